// Loading the constraints of an opened table from SYS_CONSTRAINTS: its own
// rows, the foreign keys of other tables that refer to it, and the scans of
// the referenced side.
#include <cstring>

#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/table_seams.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "sql/analyse.h"
#include "sql/plan.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// A null on either side is no match, even when both are null, so a row without a name never counts
// as a duplicate.
bool name_is(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

// A NULL or empty action column reads as 0 and becomes 'n', the letter that load_check_fkey treats
// as needing no scan.
char action_of(CScan* s, const char* column) {
    char c = get_field_char(s, column);
    return c ? c : 'n';
}

CheckFKey* find_check_fkey(Table* t, const char* name) {
    for (List* c = t->constraints; c; c = c->next) {
        Constraint* k = (Constraint*)c->datum.ptr;
        if (k->kind == CONS_CHECK_FKEY && name_is(k->name, name)) return (CheckFKey*)k;
    }
    return nullptr;
}

// The name alone is not enough here: the list of a referenced table holds entries from several
// referring tables, so the referring table's id must match too.
FkeyCons* find_fkey_cons(Table* t, int32_t fk_table_id, const char* name) {
    for (List* c = t->constraints; c; c = c->next) {
        Constraint* k = (Constraint*)c->datum.ptr;
        if (k->kind == CONS_FKEY && ((FkeyCons*)k)->fk_table_id == fk_table_id && name_is(k->name, name))
            return (FkeyCons*)k;
    }
    return nullptr;
}

// Gives an entry its own array in its own table's context, so that the two entries of one foreign
// key share no memory. One spare zeroed element is allocated: two columns take 12 bytes, and n = 0
// still asks for 4.
int32_t* copy_cols(MemCtx* mem, const int32_t* cols, int32_t n) {
    int32_t* out = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)(n + 1)));
    memcpy(out, cols, sizeof(int32_t) * (size_t)n);
    return out;
}

// The partner of a foreign key, without an object lock; null when it
// cannot be opened.
Table* open_partner(int32_t db, int32_t id) {
    try {
        // Only LMEx1 becomes null; any other exception type passes through to the caller.
        return open_table(db, id, LOCK_NONE);
    } catch (LMEx1&) {
        return nullptr;
    }
}

// One foreign key row in plain form. The strings are copies in the context current at reading, so
// they outlast the scan's step to the next row; either is null when its column is NULL.
struct FkRow {
    char* name;
    char* define;
    int32_t table_id, ref_table_id;
    bool enable, valid, deferrable, initdeferred;
    char match_type, delete_action, update_action;
};

// Needs a current row, so a successful next() must come first.
FkRow read_fk_row(CScan* s) {
    FkRow r{};
    r.name = get_field_str(s, "CONS_NAME");
    r.define = get_field_str(s, "DEFINE");
    r.table_id = get_field_i4(s, "TABLE_ID");
    r.ref_table_id = get_field_i4(s, "REF_TABLE_ID");
    r.enable = get_field_bool(s, "ENABLE");
    r.valid = get_field_bool(s, "VALID");
    r.deferrable = get_field_bool(s, "DEFERRABLE");
    r.initdeferred = get_field_bool(s, "INITDEFERRED");
    r.match_type = get_field_char(s, "MATCH_TYPE");
    if (!r.match_type) r.match_type = 'U';
    r.delete_action = action_of(s, "DELETE_ACTION");
    r.update_action = action_of(s, "UPDATE_ACTION");
    return r;
}

// The entry takes over fk and ref as they are, so the caller must not free them afterwards; the
// name is copied into the table's context.
CheckFKey* new_check_fkey(Table* t, const FkRow& r, bool valid, Table* rt, Index* ix, int32_t n, int32_t* fk,
                          int32_t* ref) {
    CheckFKey* e = (CheckFKey*)mc_alloc0(t->head.mem, sizeof(CheckFKey));
    e->head.kind = CONS_CHECK_FKEY;
    e->head.enable = r.enable;
    e->head.valid = valid;
    // Deferral needs all three: a heap table, DEFERRABLE and INITDEFERRED. A deferrable key that
    // is not initially deferred starts as immediate.
    e->head.deferred = t->org_kind == ORG_HEAP && r.deferrable && r.initdeferred;
    e->head.name = mc_strdup(t->head.mem, r.name);
    e->ref_table_id = rt->head.obj_id;
    e->ref_org_kind = rt->org_kind;
    e->key_num = n;
    e->fk_cols = fk;
    e->ref_cols = ref;
    e->ref_index = ix;
    e->match_type = r.match_type;
    return e;
}

// The counterpart kept on the referenced table, allocated in that table's context. The arrays come
// as ref, then fk, the reverse of new_check_fkey; both have the same type, so the compiler will
// not notice a swap.
FkeyCons* new_fkey_cons(Table* rt, const FkRow& r, bool valid, Table* ft, int32_t n, int32_t* ref, int32_t* fk) {
    FkeyCons* e = (FkeyCons*)mc_alloc0(rt->head.mem, sizeof(FkeyCons));
    e->head.kind = CONS_FKEY;
    e->head.enable = r.enable;
    e->head.valid = valid;
    e->head.name = mc_strdup(rt->head.mem, r.name);
    e->fk_table_id = ft->head.obj_id;
    e->fk_table = ft;
    e->key_num = n;
    e->ref_cols = ref;
    e->fk_cols = fk;
    e->delete_action = r.delete_action;
    e->update_action = r.update_action;
    return e;
}

// Column numbers outside 0 to field_num - 1 are skipped rather than written past the field array.
void mark_in_key(Table* t, const int32_t* cols, int32_t n) {
    for (int32_t i = 0; i < n; i++)
        if (cols[i] >= 0 && cols[i] < t->field_num) t->fields[cols[i]].in_key = 1;
}

// A CHECK row whose condition is no boolean: VALID false, committed apart
// from the transaction that opened the table.
void mark_check_invalid(Table* t, const char* name) {
    // The autonomous transaction must be popped on both paths, otherwise the caller would go on
    // working inside it after an error.
    begin_autonomous_trans();
    try {
        set_cons_valid(t->head.db_id, t->head.obj_id, name, false);
    } catch (LMEx&) {
        pop_autonomous_trans();
        throw;
    }
    pop_autonomous_trans();
}

void own_rows(Table* t, Table* sys) {
    int32_t db = t->head.db_id, id = t->head.obj_id;
    LMVar tv{};
    set_i4(&tv, id);
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    if (!scan.begin()) return;
    // begin() has already copied out all matching rows, so the VALID update made inside this loop
    // does not disturb the walk.
    while (scan.next()) {
        if (get_field_i4(&scan, "TABLE_ID") != id) continue;
        char type = get_field_char(&scan, "CONS_TYPE");
        char* define = get_field_str(&scan, "DEFINE");
        char* name = get_field_str(&scan, "CONS_NAME");
        bool enable = get_field_bool(&scan, "ENABLE");
        bool valid = get_field_bool(&scan, "VALID");
        if (type == 'C') {
            // Without the SQL layer the condition cannot be planned: an
            // entry that is not valid refuses the row changes (1246) rather
            // than let them pass unchecked, and the row is not marked.
            Constraint* c = &make_check_val(t, define)->head;
            c->enable = enable;
            c->name = mc_strdup(t->head.mem, name);
            publish_constraint(t, c);
            // The entry's validity comes from make_check_val; the VALID value read from the row is
            // used only for keys of type P and U.
            if (!c->valid) mark_check_invalid(t, name);
        } else if (type == 'P' || type == 'U') {
            Index* ix = find_puk_index(t, define);
            // Without a matching index the key gets no entry, and the remaining rows are still
            // loaded.
            if (!ix) continue;
            UKeyCons* u = make_check_ukey(t, name, ix);
            u->head.enable = enable;
            u->head.valid = valid;
            publish_constraint(t, &u->head);
        } else if (type == 'F') {
            FkRow r = read_fk_row(&scan);
            if (find_check_fkey(t, r.name)) continue;
            Table* rt = open_partner(db, r.ref_table_id);
            // The second look-up is needed because opening the partner can load its constraints,
            // and referring_rows there may already have published this same entry on t.
            if (!rt || find_check_fkey(t, r.name)) continue;
            int32_t *fk, *ref;
            int32_t n = parse_fk_fields(t->head.mem, t, rt, r.define, &fk, &ref);
            if (!n) continue;
            // This call may reorder fk and ref to follow the index, so it has to run before the
            // arrays are stored or copied.
            Index* ix = pick_fk_index(rt, fk, ref, n);
            if (!ix) {
                mc_free(fk);
                mc_free(ref);
                continue;
            }
            // From here the entry owns fk and ref, which is why only the failure branch above
            // frees them.
            publish_constraint(t, &new_check_fkey(t, r, r.valid, rt, ix, n, fk, ref)->head);
            mark_in_key(t, fk, n);
            // The partner may already hold its side from its own load; otherwise it is added with
            // copies in the partner's context, since fk and ref belong to t.
            if (!find_fkey_cons(rt, id, r.name))
                publish_constraint(rt, &new_fkey_cons(rt, r, r.valid, t, n, copy_cols(rt->head.mem, ref, n),
                                                      copy_cols(rt->head.mem, fk, n))
                                            ->head);
        }
    }
}

// The mirror of own_rows: t is now the referenced table and ft the one holding the foreign key. A
// self-referring key that own_rows has published on t is found by name and id and skipped.
void referring_rows(Table* t, Table* sys) {
    int32_t db = t->head.db_id, id = t->head.obj_id;
    LMVar tv{};
    set_i4(&tv, id);
    CScan scan(db, sys, "REF_TABLE_ID", &tv, false);
    if (!scan.begin()) return;
    while (scan.next()) {
        FkRow r = read_fk_row(&scan);
        // Rows that are not valid are passed over here, whereas own_rows publishes them with their
        // flag.
        if (!r.valid || find_fkey_cons(t, r.table_id, r.name)) continue;
        Table* ft = open_partner(db, r.table_id);
        if (!ft || find_fkey_cons(t, r.table_id, r.name)) continue;
        int32_t *fk, *ref;
        int32_t n = parse_fk_fields(t->head.mem, ft, t, r.define, &fk, &ref);
        if (!n) continue;
        mark_in_key(ft, fk, n);
        // The referenced index orders the arrays the new entry holds too.
        Index* ix = find_check_fkey(ft, r.name) ? nullptr : pick_fk_index(t, fk, ref, n);
        publish_constraint(t, &new_fkey_cons(t, r, true, ft, n, ref, fk)->head);
        // With no index, or with the check entry already on ft, only the referenced side is
        // published.
        if (ix)
            publish_constraint(ft, &new_check_fkey(ft, r, true, t, ix, n, copy_cols(ft->head.mem, fk, n),
                                                   copy_cols(ft->head.mem, ref, n))
                                        ->head);
    }
}

// Runs after both loaders because it walks the lists they fill. The fk_scan test keeps a scan from
// being built twice when both tables of a key come through here.
void prepare_scans(Table* t) {
    for (List* c = t->constraints; c; c = c->next) {
        Constraint* k = (Constraint*)c->datum.ptr;
        if (k->kind == CONS_CHECK_FKEY) {
            Table* rt = open_partner(t->head.db_id, ((CheckFKey*)k)->ref_table_id);
            for (List* d = rt ? rt->constraints : nullptr; d; d = d->next) {
                Constraint* f = (Constraint*)d->datum.ptr;
                if (f->kind == CONS_FKEY && ((FkeyCons*)f)->fk_table_id == t->head.obj_id && !((FkeyCons*)f)->fk_scan)
                    make_fkey_scan(rt, (FkeyCons*)f);
            }
        } else if (k->kind == CONS_FKEY && !((FkeyCons*)k)->fk_scan) {
            make_fkey_scan(t, (FkeyCons*)k);
        }
    }
}

}  // namespace

void load_constraints(Table* t) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    if (!sys) return;
    // Scans are restricted to the table's own database: CScan adds a DB_ID key when the id is
    // above zero.
    own_rows(t, sys);
    referring_rows(t, sys);
    prepare_scans(t);
}

// Fills an existing entry in place from its row, found by table id and name. Each false return
// happens before the first write to e, so a failed call leaves it unchanged.
bool load_check_fkey(Table* t, CheckFKey* e) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    if (!sys) return false;
    LMVar tv{}, nv{};
    set_i4(&tv, t->head.obj_id);
    SetRef(&nv, e->head.name, (uint32_t)strlen(e->head.name));
    CScan scan(t->head.db_id, sys, "TABLE_ID", &tv, false);
    scan.add_key("CONS_NAME", &nv);
    if (!scan.begin() || !scan.next()) return false;
    FkRow r = read_fk_row(&scan);
    Table* rt = open_partner(t->head.db_id, r.ref_table_id);
    if (!rt) return false;
    int32_t *fk, *ref;
    // Parsed into the current context as scratch; the entries receive copies, and the scratch
    // arrays are freed at the end.
    int32_t n = parse_fk_fields(curr_mem(), t, rt, r.define, &fk, &ref);
    if (!n) return false;
    Index* ix = pick_fk_index(rt, fk, ref, n);
    if (!ix) {
        mc_free(fk);
        mc_free(ref);
        return false;
    }
    e->ref_table_id = r.ref_table_id;
    e->ref_org_kind = rt->org_kind;
    e->key_num = n;
    e->fk_cols = copy_cols(t->head.mem, fk, n);
    e->ref_cols = copy_cols(t->head.mem, ref, n);
    // Stored last with release order: a thread that reads ref_index with acquire and finds it set
    // also sees the column arrays and key_num written above.
    __atomic_store_n(&e->ref_index, ix, __ATOMIC_RELEASE);
    FkeyCons* f = new_fkey_cons(rt, r, r.valid, t, n, copy_cols(rt->head.mem, ref, n), copy_cols(rt->head.mem, fk, n));
    // Both actions must be 'n' or 'N'. With 'n' for delete and another letter for update, plain is
    // false and a scan is built.
    bool plain = (f->delete_action == 'n' || f->delete_action == 'N') && (f->update_action == 'n' || f->update_action == 'N');
    // Built before publishing, so the entry does not appear in the partner's list without the scan
    // it needs.
    if (!plain) make_fkey_scan(rt, f);
    publish_constraint(rt, &f->head);
    mc_free(fk);
    mc_free(ref);
    return true;
}

// Does nothing when the system table, the name or the row is missing, and reports none of these.
// It works in the current transaction, which is why mark_check_invalid opens its own around it.
void set_cons_valid(int32_t db, int32_t table_id, const char* name, bool valid) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    if (!sys || !name) return;
    LMVar tv{}, nv{};
    set_i4(&tv, table_id);
    SetRef(&nv, name, (uint32_t)strlen(name));
    // The last argument asks for a row lock, so the row cannot be changed by others between this
    // read and the update.
    CScan scan(db, sys, "TABLE_ID", &tv, true);
    scan.add_key("CONS_NAME", &nv);
    if (!scan.begin() || !scan.next()) return;
    // Starting from a copy of the row keeps the other columns as they are; only VALID is replaced.
    Record* rec = copy_current_row(&scan);
    set_field_bool(rec, sys, "VALID", valid);
    scan.update(rec);
}
