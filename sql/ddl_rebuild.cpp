// Moving a table's rows onto brand-new global stores (ALTER TABLE ...
// REBUILD, and the column-change and security-policy paths of ALTER TABLE):
//   1. dup_temp_table: a descriptor of the old stores under a generated name;
//   2. recreate_table_stores: new stores written into the catalog rows;
//   3. transfer_table_rows: every row through the old descriptor into the
//      table by an internal IMPORT TABLE statement;
//   4. drop_table_stores: the old stores queued for the end of the statement.
// A failure leaves the table on its old stores: the statement's rollback
// puts the catalog rows back and the frame drops the new stores.
//
// The transfer keeps the NOT NULL rule: a NOT NULL column whose old values
// cannot be converted fails the statement with the conversion error rather
// than receive NULL. Names in the statement text are quoted with std_name,
// so a name holding a double quote cannot change the statement.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_rebuild.h"

#include "backup/bulk_load.h"

#include <cstdio>
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/index.h"
#include "catalog/ident.h"
#include "catalog/notice_at_commit.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "cluster/ddl_notice.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "storage/store.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    ERR_SYS_TABLE = 402,     // system table
    ERR_TEMP_TABLE = 403,    // temporary table
    ERR_BAD_KIND = 410,      // file, virtual or function table
    ERR_CANNOT_CONVERT = 75, // the conversion error of the cast rules
    STYPE_DATA = 0,
    STYPE_LOBS = 2,
    NOTICE_STORES_CHANGED = 26,
};

uint32_t tmp_name_counter = 0;

char* dup_str(MemCtx* m, const char* s) { return s ? mc_strdup(m, s) : nullptr; }

template <class T>
T* dup_arr(MemCtx* m, const T* src, int32_t n) {
    if (!src || n <= 0) return nullptr;
    T* out = (T*)mc_alloc(m, (uint32_t)(sizeof(T) * (size_t)n));
    memcpy(out, src, sizeof(T) * (size_t)n);
    return out;
}

uint64_t owner_key(int32_t db, int32_t table_id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)table_id; }

// The quoted name followed by a comma.
void add_name(XString& list, const char* name) {
    list += std_name(curr_mem(), name);
    list += ",";
}

int32_t find_col(Table* t, const char* name) {
    for (int32_t i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted && t->fields[i].name && !strcmp(t->fields[i].name, name)) return i;
    return -1;
}

// The organising index of an index-organised table copied for a copy
// descriptor: its keys and layout, and a let table of its own opened over
// the same head store, so the copy reads the old rows after the table's
// descriptor has moved to the new stores. An unpartitioned index (the only
// kind an index-organised table has).
Index* dup_row_index(MemCtx* m, Table* c, Index* k) {
    if (k->parti.parti_num > 1 || k->parti.subparti_num > 1 || !k->let_tabs) lm_raise(3, ERR_NO_SUPPORT);
    int32_t n = k->key_num > 0 ? k->key_num : 1;
    Index* x = (Index*)mc_alloc0(m, (uint32_t)(sizeof(Index) + sizeof(IndexKeyPart) * (size_t)(n - 1)));
    memcpy(x, k, sizeof(Index) + sizeof(IndexKeyPart) * (size_t)(n - 1));
    x->mem = m;
    x->table = c;
    x->name = dup_str(m, k->name);
    x->key_types = dup_arr(m, k->key_types, k->key_num + 1);
    x->parti = PartiGroup{};
    x->parti.parti_num = 1;
    x->parti.subparti_num = 1;
    x->vocable = x->filter = x->lexer = nullptr;
    for (int32_t i = 0; i < k->key_num; i++) {
        x->keys[i].expr = nullptr;
        x->keys[i].eval = nullptr;
    }
    x->let_tabs = (LetTab*)mc_alloc0(m, sizeof(LetTab));
    if (!open_index_parti(x, 0, k->let_tabs[0].head_gsto)) lm_raise(3, ERR_NO_SUPPORT);
    return x;
}

}  // namespace

void make_tmp_table_name(char* buf, size_t size) {
    uint32_t rnd = next_rand_name_num();
    uint32_t n = __atomic_add_fetch(&tmp_name_counter, 1, __ATOMIC_RELAXED);
    snprintf(buf, size, "%s_S%u%u%u", "ALT_TMP_", rnd, (uint32_t)sys_time, n);
}

Table* dup_temp_table(Table* t, bool with_lobs) {
    MemCtx* m = create_link_mem(curr_mem(), false);
    Table* c = (Table*)mc_alloc0(m, sizeof(Table));
    c->head.obj_type = 5;
    c->head.db_id = t->head.db_id;
    c->head.obj_id = t->head.obj_id;
    c->head.schema_id = t->head.schema_id;
    c->head.owner_id = t->head.owner_id;
    c->head.mem = m;
    char name[64];
    make_tmp_table_name(name, sizeof name);
    c->head.name = mc_strdup(m, name);
    c->org_kind = t->org_kind;
    c->acl_mask = ACL_READ;
    // Built here, not from the catalogue: a name lookup finds it in the
    // session's list instead of closing it as a stale instance.
    c->proc_built = 1;
    c->field_num = t->field_num;
    c->fields = (Field*)mc_alloc0(m, (uint32_t)(sizeof(Field) * (size_t)(t->field_num + 1)));
    for (int32_t i = 0; i < t->field_num; i++) {
        Field& f = c->fields[i];
        f = t->fields[i];
        f.name = dup_str(m, t->fields[i].name);
        f.type_name = dup_str(m, t->fields[i].type_name);
        f.def_text = dup_str(m, t->fields[i].def_text);
        // Nothing of the old descriptor's pool survives in the copy.
        f.def_val = nullptr;
        f.serial_seq = nullptr;
        f.max_val = f.min_val = nullptr;
        f.histogram = nullptr;
        f.mcv = nullptr;
    }
    c->parti = t->parti;
    int32_t pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    c->parti.parti_keys = dup_arr(m, t->parti.parti_keys, t->parti.parti_key_num);
    c->parti.subparti_keys = dup_arr(m, t->parti.subparti_keys, t->parti.subparti_key_num);
    c->parti.parti_names = nullptr;
    c->parti.subparti_names = nullptr;
    c->parti.parti_vals = nullptr;
    c->parti.subparti_vals = nullptr;
    c->parti.parti_online = dup_arr(m, t->parti.parti_online, (pn + 7) / 8);
    c->lob_num = t->lob_num;
    c->encry_id = t->encry_id;
    c->charset_id = t->charset_id;
    c->copy_num = t->copy_num;
    c->pctfree = t->pctfree;
    if (t->org_kind == ORG_HEAP) {
        c->gsto_no = t->gsto_no;
        c->gsto_nos = pn * sn > 1 ? dup_arr(m, t->gsto_nos, pn * sn) : &c->gsto_no;
    }
    // The old LOB stores, for a move that gives the table new ones (the
    // copy reads the values there, and they are dropped after it); a copy
    // that keeps them carries none, the rows' values staying where they are.
    if (with_lobs && t->lob_num > 0 && t->lob_cols) {
        c->lob_cols = dup_arr(m, t->lob_cols, t->lob_num);
        for (int32_t i = 0; i < t->lob_num; i++)
            c->lob_cols[i].gsto_nos = pn * sn > 1 ? dup_arr(m, t->lob_cols[i].gsto_nos, pn * sn)
                                                  : &c->lob_cols[i].gsto_no;
    } else {
        c->lob_num = 0;
    }
    if (t->org_kind == ORG_INDEX && t->org_index) c->org_index = dup_row_index(m, c, t->org_index);
    c->record_num = t->record_num;
    // One row count per slot, as the planner reads them for a partitioned
    // table.
    if (pn * sn > 1 && t->parti_rows && t->parti_rows != &t->record_num)
        c->parti_rows = dup_arr(m, t->parti_rows, pn * sn);
    else
        c->parti_rows = &c->record_num;
    return c;
}

namespace {

// New chains in place of the ones a per-partition catalogue row names in
// column col: one integer, or the raw array of one u32 per sub-partition
// when raw (a sub-partitioned owner). The old chains are queued for the
// end of the statement when drop_old; the new ones are registered with the
// statement's frame, so a failure leaves the row and the old chains as
// they were.
// The storage zone a chain was made in, so that its replacement stays
// there (0 when the chain is unknown).
int32_t chain_zone(uint32_t old) {
    GStore g{};
    if (!old || !get_gstore(old, g)) return 0;
    return g.zone_id & 0x7f;
}

void renew_slot_chains(CScan& scan, Table* sys, const char* col, bool raw, int32_t type, int32_t copies,
                       int32_t encry_id, uint64_t key, bool drop_old) {
    int32_t len = get_field_len(&scan, col);
    int32_t n = raw ? len / 4 : 1;
    if (n < 1 || (raw && len != 4 * n)) lm_raise(3, ERR_TAB_NO_EXIST, sys->head.name);
    uint32_t* old = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(4 * (size_t)n));
    if (raw)
        memcpy(old, get_field_bin(&scan, col), 4 * (size_t)n);
    else
        old[0] = (uint32_t)get_field_i4(&scan, col);
    uint32_t* chains = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(4 * (size_t)n));
    for (int32_t i = 0; i < n; i++) {
        chains[i] = create_gstore(key, copies, type, encry_id, chain_zone(old[i]));
        if (!chains[i]) lm_raise(3, ERR_DISK_SPACE);
        reg_new_ddl_gstore(chains[i], key);
    }
    Record* r = copy_current_row(&scan);
    if (raw)
        set_field_data(r, sys, col, chains, 4 * n);
    else
        set_field_i4(r, sys, col, (int32_t)chains[0]);
    scan.update(r);
    if (drop_old)
        for (int32_t i = 0; i < n; i++)
            if (old[i]) delay_drop_gstores(old[i], key);
}

// Every per-partition row of owner in table (SYS_PARTIS by TABLE_ID,
// SYS_IDX_PARTIS by INDEX_ID) gets new chains.
void renew_parti_rows(int32_t db, const char* table, const char* key_col, int32_t owner, bool raw, int32_t copies,
                      int32_t encry_id, uint64_t key, bool drop_old) {
    Table* sys = get_sys_table(0, table);
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, table);
    LMVar v{};
    set_i4(&v, owner);
    CScan scan(db, sys, key_col, &v, true);
    if (scan.begin())
        while (scan.next())
            renew_slot_chains(scan, sys, "GSTO_NOS", raw, STYPE_DATA, copies, encry_id, key, drop_old);
}

}  // namespace

void recreate_table_stores(int32_t db, int32_t table_id, int32_t index_id, int32_t encry_id, bool with_lobs) {
    const char* sys_name = index_id ? "SYS_INDEXES" : "SYS_TABLES";
    Table* sys = get_sys_table(0, sys_name);
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, sys_name);
    LMVar tv{}, iv{};
    set_i4(&tv, table_id);
    int32_t copies = 0;
    // The table's own sub-partitioning: its partitions' chains, its LOB
    // chains and those of its local indexes are arrays when it has any.
    bool table_sub = false;
    uint64_t key = owner_key(db, table_id);
    {
        CScan scan(db, sys, "TABLE_ID", &tv, true);
        if (index_id) {
            set_i4(&iv, index_id);
            scan.add_key("INDEX_ID", &iv);
        }
        if (scan.begin() && scan.next()) {
            copies = get_field_i4(&scan, "COPY_NUM");
            if (get_field_i4(&scan, "PARTI_TYPE") != 0) {
                // The rows' chains are in the per-partition rows.
                table_sub = get_field_i4(&scan, "SUBPARTI_TYPE") != 0;
                if (index_id) {
                    renew_parti_rows(db, "SYS_IDX_PARTIS", "INDEX_ID", index_id, table_sub, copies, encry_id, key,
                                     false);
                } else {
                    renew_parti_rows(db, "SYS_PARTIS", "TABLE_ID", table_id, table_sub, copies, encry_id, key, false);
                }
            } else {
                int32_t zone = chain_zone((uint32_t)get_field_i4(&scan, "GSTO_NO"));
                uint32_t g = create_gstore(key, copies, STYPE_DATA, encry_id, zone);
                if (!g) lm_raise(3, ERR_DISK_SPACE);
                reg_new_ddl_gstore(g, key);
                Record* r = new_record(sys);
                set_field_i4(r, sys, "GSTO_NO", (int32_t)g);
                scan.update(r);
            }
        }
    }
    // The indexes of a heap table are built again over the moved rows into
    // stores of their own: the old index stores stay whole until the
    // statement commits, so a failure or a crash before it finds the old
    // rows and their old entries together.
    if (!index_id) {
        Table* idx = get_sys_table(0, "SYS_INDEXES");
        if (!idx) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_INDEXES");
        struct Parted {
            int32_t id, copies;
            bool raw;
        };
        Parted* parted = nullptr;
        int32_t nparted = 0, room = 0;
        {
            CScan is(db, idx, "TABLE_ID", &tv, true);
            if (is.begin())
                while (is.next()) {
                    int32_t ic = get_field_i4(&is, "COPY_NUM");
                    if (ic <= 0) ic = copies;
                    if (get_field_i4(&is, "PARTI_TYPE") != 0) {
                        // Its slots' chains are in SYS_IDX_PARTIS, renewed
                        // once this scan is closed.
                        if (nparted == room) {
                            room = room ? room * 2 : 8;
                            Parted* more = (Parted*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Parted) * (size_t)room));
                            if (nparted) memcpy(more, parted, sizeof(Parted) * (size_t)nparted);
                            parted = more;
                        }
                        bool local = get_field_bool(&is, "IS_LOCAL");
                        bool raw = get_field_i4(&is, "SUBPARTI_TYPE") != 0 || (local && table_sub);
                        parted[nparted++] = Parted{get_field_i4(&is, "INDEX_ID"), ic, raw};
                        continue;
                    }
                    uint32_t old = (uint32_t)get_field_i4(&is, "GSTO_NO");
                    if (!old) continue;
                    uint32_t g = create_gstore(key, ic, STYPE_DATA, encry_id, chain_zone(old));
                    if (!g) lm_raise(3, ERR_DISK_SPACE);
                    reg_new_ddl_gstore(g, key);
                    Record* r = new_record(idx);
                    set_field_i4(r, idx, "GSTO_NO", (int32_t)g);
                    is.update(r);
                    delay_drop_gstores(old, key);
                }
        }
        for (int32_t i = 0; i < nparted; i++)
            renew_parti_rows(db, "SYS_IDX_PARTIS", "INDEX_ID", parted[i].id, parted[i].raw, parted[i].copies, encry_id,
                             key, true);
    }
    if (!with_lobs) return;
    Table* lobs = get_sys_table(0, "SYS_LOBS");
    if (!lobs) return;
    CScan ls(db, lobs, "TABLE_ID", &tv, true);
    if (!ls.begin()) return;
    while (ls.next()) renew_slot_chains(ls, lobs, "LOB_GSTOS", table_sub, STYPE_LOBS, copies, encry_id, key, false);
}

char* make_transfer_text(Table* from, Table* to) {
    XString targets, selects;
    for (int32_t i = 0; i < to->field_num; i++) {
        Field& f = to->fields[i];
        if (f.deleted || f.is_virtual || !f.name) continue;
        int32_t k = find_col(from, f.name);
        if (k >= 0) {
            Field& o = from->fields[k];
            bool ok = o.type && f.type && can_convert(o.type->type_id, o.scale, f.type->type_id, f.scale);
            add_name(targets, f.name);
            if (ok) {
                add_name(selects, f.name);
            } else if (f.not_null) {
                // NULL would break the column's rule: the statement fails
                // and the table stays on its old stores.
                lm_raise(3, ERR_CANNOT_CONVERT, o.type ? o.type->name : "", f.type ? f.type->name : "");
            } else {
                selects += "null,";
            }
        } else if (f.def_text && *f.def_text) {
            add_name(targets, f.name);
            selects += f.def_text;
            selects += ",";
        }
    }
    char* tl = targets.length ? targets.tostr() : mc_strdup(curr_mem(), ",");
    char* sl = selects.length ? selects.tostr() : mc_strdup(curr_mem(), ",");
    tl[strlen(tl) - 1] = 0;
    sl[strlen(sl) - 1] = 0;
    char* tn = std_name(curr_mem(), to->head.name);
    char* fn = std_name(curr_mem(), from->head.name);
    size_t n = strlen(tl) + strlen(sl) + strlen(tn) + strlen(fn) + 64;
    char* text = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    snprintf(text, n, "IMPORT TABLE %s(%s) FROM SELECT %s FROM %s;", tn, tl, sl, fn);
    return text;
}

void transfer_table_rows(Table* from, Table* to, bool with_lobs) {
    if (!import_table_for_transfer) lm_raise(3, ERR_NO_SUPPORT);
    char* text = make_transfer_text(from, to);
    begin_autonomous_trans();
    add_temp_table(from);
    try {
        import_table_for_transfer(to, text, with_lobs);
    } catch (LMEx& e) {
        Thd* thd = curr_thd();
        reg_sys_trace("ALT_TAB", "rebuild table(%s) data failed,error(%d,%s)", to->head.name, e.idx,
                      thd ? thd->err_text : "");
        remove_temp_table(from);
        if (to->temp_type == TEMP_NONE) drop_table_stores(to, with_lobs);
        try {
            tx_model->rollback_trans(curr_trans());
        } catch (LMEx1&) {
        }
        pop_autonomous_trans();
        throw;
    }
    remove_temp_table(from);
    pop_autonomous_trans();
}

void drop_table_stores(Table* t, bool with_lobs) {
    uint64_t key = owner_key(t->head.db_id, t->head.obj_id);
    int32_t pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    if (t->org_kind == ORG_INDEX) {
        Index* ix = t->org_index;
        if (!ix || !ix->let_tabs) return;
        for (int32_t i = 0; i < ix->parti.parti_num * ix->parti.subparti_num; i++)
            if (ix->let_tabs[i].head_gsto) delay_drop_gstores(ix->let_tabs[i].head_gsto, key);
    } else {
        for (int32_t i = 0; i < pn * sn; i++)
            if (t->gsto_nos && t->gsto_nos[i]) delay_drop_gstores(t->gsto_nos[i], key);
    }
    if (!with_lobs) return;
    for (int32_t l = 0; l < t->lob_num && t->lob_cols; l++) {
        LobColumn& c = t->lob_cols[l];
        int32_t per = pn * (sn >= 2 ? sn : 1);
        for (int32_t i = 0; i < per; i++) {
            uint32_t g = pn * sn > 1 ? (c.gsto_nos ? c.gsto_nos[i] : 0) : c.gsto_no;
            if (g) delay_drop_gstores(g, key);
        }
    }
}

void rebuild_table_store(AlterTableStmt* s) {
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    // The transfer is the bulk loader's internal import: without it nothing
    // is changed.
    if (!import_table_for_transfer) lm_raise(3, ERR_NO_SUPPORT);
    Table* t = open_table(db, s->name, LOCK_X, ddl_lock_wait(s->wait));
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
    if (t->head.is_sys) lm_raise(3, ERR_SYS_TABLE, s->name);
    if (t->temp_type != TEMP_NONE) lm_raise(3, ERR_TEMP_TABLE, s->name);
    if (t->org_kind > ORG_INDEX) lm_raise(3, ERR_BAD_KIND, s->name);
    Table* temp = dup_temp_table(t, true);
    int32_t table_id = t->head.obj_id;
    int32_t index_id = t->org_kind == ORG_INDEX && t->org_index ? t->org_index->index_id : 0;
    recreate_table_stores(db, table_id, index_id, temp->encry_id, true);
    close_table(t, 0);
    Table* fresh = open_table(db, table_id, 0);
    if (!fresh) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
    notify_at_commit(db, table_id, NOTICE_STORES_CHANGED, 1, nullptr);
    transfer_table_rows(temp, fresh, true);
    drop_table_stores(temp, true);
}
