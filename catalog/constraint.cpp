// Constraint entries: publishing and unlinking, foreign-key texts, the
// choice of the referenced index, and the entries that point at a closing
// table or index (sharing invariants: constraint.h).
#include "catalog/constraint.h"

#include <cstring>

#include "catalog/cache.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "types/core/ttype.h"

namespace {
bool name_is(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }
}  // namespace

// Appends without walking the list: the head cell's tail points at the last cell, and only the
// head's copy is kept current. Nothing here orders two writers, so the caller must keep them
// apart.
void publish_constraint(Table* t, Constraint* c) {
    List* cell = (List*)mc_alloc0(t->head.mem, sizeof(List));
    cell->datum.ptr = c;
    List* head = t->constraints;
    if (!head) {
        cell->tail = cell;
        __atomic_store_n(&t->constraints, cell, __ATOMIC_RELEASE);
        return;
    }
    List* last = head->tail;
    // The cell is filled before this store, so a reader following next with acquire order finds
    // its entry set.
    __atomic_store_n(&last->next, cell, __ATOMIC_RELEASE);
    head->tail = cell;
}

// In a list A, B, C, removing A makes B the head with tail C, and removing C sets A's tail to B.
// The removed cell keeps its next, so a walk standing on it can go on.
void unlink_constraint(Table* t, Constraint* c) {
    List* prev = nullptr;
    for (List* cell = t->constraints; cell; prev = cell, cell = cell->next) {
        if (cell->datum.ptr != c) continue;
        if (!prev) {
            // The new head must have the tail before it is published, since publish_constraint
            // reads it from whichever cell is first.
            if (cell->next) cell->next->tail = cell->tail;
            __atomic_store_n(&t->constraints, cell->next, __ATOMIC_RELEASE);
        } else {
            __atomic_store_n(&prev->next, cell->next, __ATOMIC_RELEASE);
            if (t->constraints->tail == cell) t->constraints->tail = prev;
        }
        // The cell and the entry stay in the table's pool: a reader may
        // still be on them.
        return;
    }
}

// The first parenthesised list names columns of fk_table, the second those of ref_table. The
// arrays are allocated from mem and belong to the caller; a return of 0 leaves both outputs null.
int32_t parse_fk_fields(MemCtx* mem, Table* fk_table, Table* ref_table, const char* text, int32_t** fk_out,
                        int32_t** ref_out) {
    *fk_out = *ref_out = nullptr;
    if (!text) return 0;
    char buf[TOKEN_BUF];
    int32_t pos = 0, count = 0;
    for (char* tok; (tok = next_token(text, pos, buf));) {
        if (!strcmp(tok, "(")) continue;
        if (!strcmp(tok, ")")) break;
        count++;
    }
    if (!count) return 0;
    int32_t* fk = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)(count + 1)));
    int32_t* ref = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)(count + 1)));
    // The first pass only counted names to size the arrays. This one starts again, and its stop at
    // ")" leaves pos where the second list begins.
    pos = 0;
    int32_t n = 0;
    for (char* tok; (tok = next_token(text, pos, buf));) {
        if (!strcmp(tok, "(")) continue;
        if (!strcmp(tok, ")")) break;
        if (n < count) fk[n++] = get_field_no(fk_table, tok);
    }
    if (ref_table) {
        n = 0;
        for (char* tok; (tok = next_token(text, pos, buf));) {
            if (!strcmp(tok, "(")) continue;
            if (!strcmp(tok, ")")) break;
            if (n < count) ref[n++] = get_field_no(ref_table, tok);
        }
    }
    bool bad = false;
    // A negative number marks a name that was not found. Without ref_table the ref array stays
    // zero and passes this test.
    for (int32_t i = 0; i < count; i++) bad = bad || fk[i] < 0 || ref[i] < 0;
    // Unfilled places hold 0, which would otherwise pass as column number 0.
    if (ref_table && n < count) bad = true;  // fewer referenced names than referencing ones
    if (bad) {
        mc_free(fk);
        mc_free(ref);
        return 0;
    }
    *fk_out = fk;
    *ref_out = ref;
    return count;
}

// An index serves when its first count key parts are exactly the referenced columns, in any order;
// further parts do no harm. Both arrays are then rearranged in place to the index's order: fk_cols
// {4,5} and ref_cols {2,1} with an index on (1,2) become {5,4} and {1,2}.
Index* pick_fk_index(Table* rt, int32_t* fk_cols, int32_t* ref_cols, int32_t count) {
    if (!rt || count < 1) return nullptr;
    auto serves = [&](Index* ix) {
        if (!ix || ix->key_num < count) return false;
        // The new order is built in scratch space so that an index that fails leaves the caller's
        // arrays intact for the next candidate. One block holds both halves, so freeing fk2 frees
        // ref2.
        int32_t* fk2 = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * 2 * (size_t)count));
        int32_t* ref2 = fk2 + count;
        // Each key part can be taken once: referenced columns {1,1} do not match an index on
        // (1,2), because part 2 stays unmarked.
        bool* marked = (bool*)mc_alloc0(curr_mem(), (uint32_t)count);
        for (int32_t i = 0; i < count; i++)
            for (int32_t j = 0; j < count; j++)
                if (!marked[j] && ix->keys[j].col_no == ref_cols[i] && !ix->keys[j].expr) {
                    marked[j] = true;
                    fk2[j] = fk_cols[i];
                    ref2[j] = ref_cols[i];
                    break;
                }
        bool all = true;
        for (int32_t j = 0; j < count; j++) all = all && marked[j];
        if (all) {
            memcpy(fk_cols, fk2, sizeof(int32_t) * (size_t)count);
            memcpy(ref_cols, ref2, sizeof(int32_t) * (size_t)count);
        }
        mc_free(fk2);
        mc_free(marked);
        return all;
    };
    if (rt->org_kind == ORG_INDEX) return serves(rt->org_index) ? rt->org_index : nullptr;
    if (rt->org_kind != ORG_HEAP) return nullptr;
    // The first index in list order that serves is taken, even if a later one would match with
    // fewer key parts.
    for (List* c = rt->indexes; c; c = c->next)
        if (serves((Index*)c->datum.ptr)) return (Index*)c->datum.ptr;
    return nullptr;
}

// Only builds the entry in the table's pool; it takes part in checks once it is put on the
// constraint list. valid is a snapshot of the index's state at this moment.
UKeyCons* make_check_ukey(Table* t, const char* name, Index* ix) {
    UKeyCons* u = (UKeyCons*)mc_alloc0(t->head.mem, sizeof(UKeyCons));
    u->head.kind = CONS_UKEY;
    u->head.enable = 1;
    u->head.valid = ix->valid > 0;
    u->head.name = mc_strdup(t->head.mem, name);
    u->index = ix;
    u->org_kind = t->org_kind;
    u->key_num = ix->key_num;
    u->key_cols = (int32_t*)mc_alloc0(t->head.mem, (uint32_t)(sizeof(int32_t) * (size_t)(ix->key_num + 1)));
    for (int32_t i = 0; i < ix->key_num; i++) u->key_cols[i] = ix->keys[i].col_no;
    return u;
}

// Removes one entry per call, the first that matches, so a table with two foreign keys to rt needs
// two calls. An entry whose fk_table is null is passed over.
void remove_fkey_cons(Table* rt, int32_t fk_table_id) {
    for (List* c = rt->constraints; c; c = c->next) {
        Constraint* k = (Constraint*)c->datum.ptr;
        if (k->kind == CONS_FKEY && ((FkeyCons*)k)->fk_table && ((FkeyCons*)k)->fk_table->head.obj_id == fk_table_id) {
            unlink_constraint(rt, k);
            return;
        }
    }
}

// The dependence is recorded on the referencing side, so the walk goes from this table's CONS_FKEY
// entries to each referencing table and looks there for a check bound to ix. A check whose
// ref_index is still null does not count.
bool have_fk_depend(Index* ix) {
    Table* t = ix->table;
    for (List* c = t ? t->constraints : nullptr; c; c = c->next) {
        Constraint* k = (Constraint*)c->datum.ptr;
        if (k->kind != CONS_FKEY) continue;
        LMDBObj* o = (LMDBObj*)cache_get_obj(ix->db_id, ((FkeyCons*)k)->fk_table_id);
        if (!o || o->obj_type != OBJ_TABLE) continue;
        for (List* d = ((Table*)o)->constraints; d; d = d->next) {
            Constraint* f = (Constraint*)d->datum.ptr;
            if (f->kind == CONS_CHECK_FKEY && ((CheckFKey*)f)->ref_index == ix) return true;
        }
    }
    return false;
}

void drop_index_constraint(Table* t, Index* ix) {
    for (List* c = t->constraints; c; c = c->next) {
        Constraint* k = (Constraint*)c->datum.ptr;
        if (k->kind == CONS_UKEY && ((UKeyCons*)k)->index == ix) {
            unlink_constraint(t, k);
            return;
        }
    }
}

// Partner tables hold pointers into t, either fk_table or a ref_index that belongs to t. Their
// entries are unlinked here so that row changes on a partner no longer follow them; t's own list
// is left as it is.
void close_table_constraints(Table* t) {
    int32_t db = t->head.db_id;
    for (List* c = t->constraints; c; c = c->next) {
        Constraint* k = (Constraint*)c->datum.ptr;
        int32_t partner_id;
        if (k->kind == CONS_CHECK_FKEY)
            partner_id = ((CheckFKey*)k)->ref_table_id;
        else if (k->kind == CONS_FKEY)
            partner_id = ((FkeyCons*)k)->fk_table_id;
        else
            continue;
        if (partner_id == t->head.obj_id) continue;  // a self-reference goes with the table
        LMDBObj* o = (LMDBObj*)cache_get_obj(db, partner_id);
        if (!o || o->obj_type != OBJ_TABLE) continue;
        Table* p = (Table*)o;
        for (List* d = p->constraints; d;) {
            Constraint* f = (Constraint*)d->datum.ptr;
            // The step comes before the unlink, so the walk does not depend on the removed cell.
            d = d->next;
            // Matches the opposite kind by pointer, not by id. An unbound check holds no pointer
            // into t and stays. Every match goes, so one visit clears all such entries of a
            // partner joined by several foreign keys.
            bool back = (k->kind == CONS_CHECK_FKEY && f->kind == CONS_FKEY && ((FkeyCons*)f)->fk_table == t) ||
                        (k->kind == CONS_FKEY && f->kind == CONS_CHECK_FKEY && ((CheckFKey*)f)->ref_index &&
                         ((CheckFKey*)f)->ref_index->table == t);
            if (back) unlink_constraint(p, f);
        }
    }
}
