// Constraint checks of row changes.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/cons_check.h"

#include <cstring>

#include "catalog/constraint.h"
#include "catalog/table.h"
#include "catalog/table_seams.h"
#include "storage/index/idx_kinds.h"
#include "storage/rows/table_row.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_CHECK_VIOLATED = 366, ERR_FK_UNUSABLE = 977, ASSIGNED = 0x02 };

LMVar* cell(Record* r, int32_t col) { return &rec_cells(r)[col]; }

// An update changed the column: assigned, not null, and different from the
// old value by the column type's comparison.
bool changed(Table* t, Record* nw, Record* old, int32_t col) {
    if (col < 0 || col >= t->field_num || col >= nw->col_num) return false;
    LMVar* n = cell(nw, col);
    if (!(n->flags2 & ASSIGNED) || var_is_null(n)) return false;
    CmpFunc cmp = t->fields[col].type ? t->fields[col].type->cmp : nullptr;
    if (!cmp) return false;
    if (!old || col >= old->col_num) return true;
    LMVar* o = cell(old, col);
    if (var_is_null(o)) return true;
    return cmp(var_data(o), (int)o->len, var_data(n), (int)n->len) != 0;
}

bool any_changed(Table* t, Record* nw, Record* old, const int32_t* cols, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (changed(t, nw, old, cols[i])) return true;
    return false;
}

bool func_key(Index* x) {
    for (int32_t k = 0; x && k < x->key_num; k++)
        if (x->keys[k].expr) return true;
    return false;
}

// An update changed a column the unique key reads: a key column, or a
// column a function key part reads.
bool ukey_changed(Table* t, Record* nw, Record* old, UKeyCons* u) {
    Index* x = u->index;
    if (!func_key(x)) return any_changed(t, nw, old, u->key_cols, u->key_num);
    for (int32_t k = 0; k < x->key_num; k++) {
        IndexKeyPart* p = &x->keys[k];
        if (!p->expr) {
            if (changed(t, nw, old, p->col_no)) return true;
            continue;
        }
        for (int32_t j = 0; j < p->ref_num && j < 8; j++)
            if (changed(t, nw, old, p->ref_cols[j])) return true;
    }
    return false;
}

// The unique index behind the entry is maintained only while it is valid:
// an index that failed to open (or is being rebuilt invalid) cannot tell
// whether a key exists.
bool usable(Constraint* c) {
    if (!c->valid) return false;
    if (c->kind == CONS_UKEY) {
        UKeyCons* u = (UKeyCons*)c;
        return u->index && u->index->valid > 0;
    }
    return true;
}

void refuse_unusable(Constraint* c) {
    lm_raise(3, ERR_CONS_VALID, c->name ? c->name : "");  // 约束%s已失效
}

// MATCH FULL: all null or none; false (no lookup) when a null column ends
// the check under the other match types.
bool nulls_allow_lookup(CheckFKey* fk, Record* r) {
    int32_t nulls = 0;
    for (int32_t i = 0; i < fk->key_num; i++) {
        bool null = var_is_null(cell(r, fk->fk_cols[i]));
        if (fk->match_type == 'F' && i > 0 && null != (nulls > 0)) lm_raise(3, ERR_FK);  // 违反外键约束
        nulls += null;
    }
    return fk->match_type == 'F' || nulls == 0;
}

void bind_ref_index(Table* t, CheckFKey* fk) {
    if (__atomic_load_n(&fk->ref_index, __ATOMIC_ACQUIRE)) return;
    bool ok = false;
    try {
        ok = load_check_fkey(t, fk);
    } catch (LMEx1&) {
        ok = false;
    }
    if (!ok) lm_raise(3, ERR_FK_UNUSABLE, fk->head.name ? fk->head.name : "");  // 因主表不存在,外键约束%s不可用
}

bool refers_to_itself(Table* t, CheckFKey* fk, Record* r) {
    if (t->head.obj_id != fk->ref_table_id) return false;
    for (int32_t i = 0; i < fk->key_num; i++) {
        LMVar* a = cell(r, fk->fk_cols[i]);
        LMVar* b = cell(r, fk->ref_cols[i]);
        CmpFunc cmp = t->fields[fk->fk_cols[i]].type->cmp;
        if (var_is_null(a) || var_is_null(b) || !cmp || cmp(var_data(a), (int)a->len, var_data(b), (int)b->len))
            return false;
    }
    return true;
}

bool fk_lookup(CheckFKey* fk, Record* r) {
    int found = 0;
    // Index-organised tables are refused at CREATE TABLE, so the iot_ lookups are never needed; the B-tree lookups
    // are linked with the server.
    if (fk->ref_org_kind == ORG_HEAP && btidx_check_fkey)
        found = btidx_check_fkey(fk->ref_index, r, fk->fk_cols, fk->ref_cols, fk->key_num, fk->match_type);
    else if (fk->ref_org_kind == ORG_INDEX && iot_check_fkey)
        found = iot_check_fkey(fk->ref_index, r, fk->fk_cols, fk->key_num, fk->match_type);
    else
        return false;
    if (!found) lm_raise(3, ERR_FK);  // 违反外键约束
    return true;
}

int unique_count(UKeyCons* u, Record* r) {
    // As above: no index-organised table exists.
    if (u->org_kind == ORG_HEAP && btidx_check_unique)
        return btidx_check_unique(u->index, r, u->key_cols, u->key_cols, u->key_num, 0);
    if (u->org_kind == ORG_INDEX && iot_check_unique) return iot_check_unique(u->index, r, u->key_cols, u->key_num, 0);
    return 0;
}

struct DelayItem {
    Constraint* cons;
    Table* table;
    ROWID rowid;
};

void add_delay_item(Table* t, Constraint* c, ROWID rowid, bool at_commit) {
    TransCtl* tr = curr_trans();
    if (!tr) return;
    DelayItem* it = (DelayItem*)mc_alloc0(&tr->mem.head, sizeof(DelayItem));
    it->cons = c;
    it->table = t;
    it->rowid = rowid;
    if (at_commit)
        on_trans_precommit(delay_chk_cons, it);
    else
        on_cmd_ok(delay_chk_cons, it);
}

}  // namespace

bool check_ukey(Constraint* c, Table* t, Record* nw, Record* old, char action) {
    if (check_unique_mode != 2) return true;
    UKeyCons* u = (UKeyCons*)c;
    if (action == 'u') {
        // A function key that reads a changed column may keep its value
        // (UPPER of 'a' and of 'A'), and the row's own entry, which a check
        // here cannot tell from another row's, carries it: the row's new
        // entry checks the key (an update re-keys every index whose key
        // reads a changed column), knowing its own position.
        if (func_key(u->index)) return true;
        if (!any_changed(t, nw, old, u->key_cols, u->key_num)) return true;
    } else if (action != 'i') {
        return true;
    }
    if (unique_count(u, nw)) lm_raise(3, ERR_DUP_VAL_ON_INDEX);  // 违反唯一值约束
    return true;
}

bool check_fkey(Constraint* c, Table* t, Record* nw, Record* old, char action) {
    if (action == 'd') return true;
    CheckFKey* fk = (CheckFKey*)c;
    if (!nulls_allow_lookup(fk, nw)) return true;
    bind_ref_index(t, fk);
    if (refers_to_itself(t, fk, nw)) return true;
    if (action == 'u' && !any_changed(t, nw, old, fk->fk_cols, fk->key_num)) return true;
    return fk_lookup(fk, nw);
}

bool check_val(Constraint* c, Table* t, Record* nw, Record* old, char action) {
    CheckCons* k = (CheckCons*)c;
    if (action == 'u') {
        bool assigned = false;
        for (int32_t i = 0; i < k->col_num && !assigned; i++)
            assigned = k->cols[i] >= 0 && k->cols[i] < nw->col_num && (cell(nw, k->cols[i])->flags2 & ASSIGNED);
        if (!assigned) return true;
    } else if (action != 'i') {
        lm_raise(3, ERR_CHECK_VIOLATED);  // 违反值检查约束
    }
    if (!k->expr) return false;
    LMVar result{};
    eval_over_record(k->expr, nw, &result);
    bool fails = !var_is_null(&result) && result.value.u8 == 0;
    ReleaseVar(&result);
    if (fails) lm_raise(3, ERR_CHECK_VIOLATED);
    return true;
}

namespace {
// The pass of check_row_constraints; with defer_keys (an insert, or an
// update a statement batch queues), the unique entries whose B-tree index
// checks the key after its insert (ukey_checked_after) are left out.
void row_pass(Table* t, Record* nw, Record* old, char action, Constraint** at, bool defer_keys) {
    if (at) *at = nullptr;
    for (List* l = __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); l; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (!c->enable || c->deferred) continue;
        if (action == 'u' && c->kind == CONS_UKEY && delay_check_unique) continue;
        if (defer_keys && ukey_checked_after(c)) continue;
        if (c->kind == CONS_FKEY && action != 'u') continue;  // deletes: delete_row_constraints
        if (at) *at = c;
        if (!usable(c)) refuse_unusable(c);
        bool ok;
        switch (c->kind) {
            case CONS_FKEY: ok = on_fk_chged(c, t, nw, old, action); break;
            case CONS_UKEY: ok = check_ukey(c, t, nw, old, action); break;
            case CONS_CHECK_FKEY: ok = check_fkey(c, t, nw, old, action); break;
            case CONS_CHECK: ok = check_val(c, t, nw, old, action); break;
            default: ok = false; break;
        }
        if (!ok) lm_raise(3, ERR_CONSTRAINT);  // 违反约束
    }
    if (at) *at = nullptr;
}
}  // namespace

bool ukey_checked_after(Constraint* c) {
    if (c->kind != CONS_UKEY || check_unique_mode != 2 || !usable(c)) return false;
    UKeyCons* u = (UKeyCons*)c;
    Index* x = u->index;
    return u->org_kind == ORG_HEAP && x->index_type == IDX_BTREE && (x->valid == 1 || x->valid == 3) &&
           (x->is_primary || x->is_unique);
}

void check_row_constraints(Table* t, Record* nw, Record* old, char action, Constraint** at) {
    row_pass(t, nw, old, action, at, false);
}

void check_insert_constraints_but_keys(Table* t, Record* nw, Constraint** at) { row_pass(t, nw, nullptr, 'i', at, true); }

void check_update_constraints_but_keys(Table* t, Record* nw, Record* old) { row_pass(t, nw, old, 'u', nullptr, true); }

void check_deferred_keys(Table* t, Record* nw, Constraint* upto) {
    for (List* l = __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); l; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c == upto) return;
        if (!c->enable || c->deferred || !ukey_checked_after(c)) continue;
        check_ukey(c, t, nw, nullptr, 'i');
    }
}

void delete_row_constraints(Table* t, Record* old) {
    for (List* l = __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); l; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->kind != CONS_FKEY || !c->enable) continue;
        if (!c->valid) refuse_unusable(c);
        on_fk_chged(c, t, nullptr, old, 'd');
    }
}

void reg_delay_constraints(Table* t, Record* nw, Record* old, ROWID rowid, char action) {
    for (List* l = __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); l; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (!c->enable) continue;
        if (c->deferred && c->kind == CONS_CHECK_FKEY) {
            add_delay_item(t, c, rowid, true);
        } else if (action == 'u' && c->kind == CONS_UKEY && delay_check_unique) {
            UKeyCons* u = (UKeyCons*)c;
            if (ukey_changed(t, nw, old, u)) add_delay_item(t, c, rowid, false);
        }
    }
}

void delay_chk_cons(void* data, bool) {
    DelayItem* it = (DelayItem*)data;
    Table* t = it->table;
    Record* r = load_table_ai_row(t, it->rowid);
    if (!r) return;  // the row is gone
    Constraint* c = it->cons;
    if (c->kind == CONS_UKEY) {
        UKeyCons* u = (UKeyCons*)c;
        if (!u->index || u->index->valid <= 0) refuse_unusable(c);
        // The row itself is one of the entries with its key.
        if (unique_count(u, r) > 1) lm_raise(3, ERR_DUP_VAL_ON_INDEX);
    } else if (c->kind == CONS_CHECK_FKEY) {
        CheckFKey* fk = (CheckFKey*)c;
        if (!c->valid) refuse_unusable(c);
        if (!nulls_allow_lookup(fk, r)) return;
        bind_ref_index(t, fk);
        if (refers_to_itself(t, fk, r)) return;
        fk_lookup(fk, r);
    }
}
