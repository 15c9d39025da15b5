// ALTER TABLE ... ADD, DROP and TRUNCATE PARTITION: sub-commands 7, 8 and 9
// of ALTER TABLE, run inside its frame (sql/ddl_alter.cpp), which reloads
// the table everywhere after success and puts the catalogue back after a
// failure. And ALTER INDEX (rename, slow-modify, a partition added to an
// index partitioned by its own RANGE or LIST clause), in a frame of its own.
//
// Every per-partition catalogue row (SYS_PARTIS, SYS_LOBS, the SYS_IDX_PARTIS
// rows of local indexes) carries the partition's number; adding in the
// middle or dropping renumbers all of them in step, so that the numbers stay
// dense and slot p of the table, of each LOB column and of each local index
// is the same partition.
//
// Invariants:
//   1. Every store ADD PARTITION creates is registered with the frame and
//      the statement's undo as soon as it exists: a failed statement (or a
//      crash before its commit) leaves none behind.
//   2. DROP PARTITION only queues the partition's stores for dropping after
//      the commit: a rollback keeps them.
//   3. TRUNCATE PARTITION commits the invalid marks of the global indexes
//      (which point into every partition) before any store is cut; a cut
//      that fails marks the local indexes not valid the same way before the
//      error is reported. No index is ever valid over rows that are gone.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_alter_parti.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/notice_at_commit.h"
#include "cluster/ddl_notice.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "sql/ddl_parti.h"
#include "sql/ddl_reindex.h"
#include "sql/ddl_truncate.h"
#include "sql/dispatch.h"
#include "sql/exec_change.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/checkpoint.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    ERR_PARTI_OVERLAP = 393,     // 新分区值范围与已有分区重叠
    ERR_PARTI_KIND = 394,        // 新分区类型与已有分区不一致
    ERR_PARTI_KEY_COUNT = 395,   // 新分区键值数与已有分区不一致
    ERR_PARTI_NOT_FOUND = 399,   // 分区%s不存在
    ERR_SYS_TABLE = 402,         // 不能更改系统表%s
    ERR_TEMP_TABLE = 403,        // 不能更改临时表%s
    ERR_PARTI_DUP_NAME = 463,    // 分区名%s出现重复
    ERR_ONLY_PARTI = 1158,       // 无法删除分区表的唯一分区
    ERR_FIXED_PARTI = 1201,      // 不允许删除自动扩展分区表的固定分区
    ERR_LOCAL_INDEX_PARTI = 401, // 不能为局部分区索引增加新分区
    ERR_NO_INDEX_NAME = 516,     // 未指定索引名
    ACTION_INDEX = 12,
    AUDIT_INDEX = 8,
    AUDIT_ALTER = 26,
    NOTICE_SLOW_MODIFY = 59,
    NOTICE_INDEX_RENAME = 63,
    NOTICE_RELOAD = 26,
    MODI_ALTER_PARTI = 9,
    CLUSTER_PAUSE_US = 3000000,
};

int32_t node_count() { return &clu_node_num && clu_node_num > 0 ? clu_node_num : 1; }

bool same_name(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

uint64_t owner_key(Table* t) { return (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id; }

int32_t sub_count(Table* t) { return t->parti.subparti_type && t->parti.subparti_num > 0 ? t->parti.subparti_num : 1; }

bool local_parted(Index* ix) { return ix->is_local && ix->parti.parti_type != 0; }

// A test's failure point (test builds only, runtime/test_hooks.h): the
// statement fails here when LM_TEST_PARTI_FAIL names the point;
// "<point>_pause" holds the statement there instead, at the pause point of
// the file LM_TEST_PARTI_PAUSE names, for a test that kills the server
// once the file says "paused" (the statement is in the hold, past every
// store it made and their registration with the transaction).
#if LM_TEST_HOOKS
void test_fail_point(const char* point) {
    const char* v = getenv("LM_TEST_PARTI_FAIL");
    if (!v || strncmp(v, point, strlen(point))) return;
    if (!strcmp(v + strlen(point), "_pause")) {
        test_hook_pause("LM_TEST_PARTI_PAUSE", 30);
        return;
    }
    if (!v[strlen(point)]) lm_raise(3, ERR_NO_SUPPORT);
}
#else
void test_fail_point(const char*) {}
#endif

// The common opening: the table in X, not a system table (DROP and
// TRUNCATE allow the audit results, which the frame has checked), not
// temporary nor virtual.
Table* open_parted(AlterTableStmt* s, bool add) {
    int32_t db = curr_thd()->db_id;
    Table* t = open_table(db, s->name, LOCK_X, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
    if (t->head.is_sys && (add || !same_name(t->head.name, "SYS_AUDIT_RESULTS"))) lm_raise(3, ERR_SYS_TABLE, s->name);
    if (t->temp_type != TEMP_NONE || t->org_kind == 2) lm_raise(3, ERR_TEMP_TABLE, s->name);
    return t;
}

int32_t find_parti(Table* t, const char* name) {
    if (t->parti.parti_type != 0 && t->parti.parti_names)
        for (int32_t p = 0; p < t->parti.parti_num; p++)
            if (same_name(t->parti.parti_names[p], name)) return p;
    lm_raise(3, ERR_PARTI_NOT_FOUND, name);
    return -1;
}

// Every row of table with key = id (and COL_NO = col when col >= 0): the
// one numbered drop (when drop >= 0) is removed, and every PARTI_NO at or
// above from moves by delta.
void renumber(int32_t db, const char* table, const char* key, int32_t id, int32_t col, int32_t from, int32_t delta,
              int32_t drop) {
    Table* s = get_sys_table(0, table);
    if (!s) lm_raise(3, ERR_TAB_NO_EXIST, table);
    LMVar v{}, cv{};
    set_i4(&v, id);
    set_i4(&cv, col);
    CScan scan(db, s, key, &v, true);
    if (col >= 0) scan.add_key("COL_NO", &cv);
    if (!scan.begin()) return;
    while (scan.next()) {
        int32_t p = get_field_i4(&scan, "PARTI_NO");
        if (p == drop) {
            scan.remove();
            continue;
        }
        if (p < from) continue;
        Record* r = copy_current_row(&scan);
        set_field_i4(r, s, "PARTI_NO", p + delta);
        scan.update(r);
    }
}

// Sets integer columns of the row of table with key = id (and INDEX_ID =
// index when index > 0).
void set_row_ints(int32_t db, const char* table, int32_t id, int32_t index, const char* col, int32_t value,
                  const char* col2 = nullptr, int32_t value2 = 0) {
    Table* s = get_sys_table(0, table);
    if (!s) lm_raise(3, ERR_TAB_NO_EXIST, table);
    LMVar v{}, iv{};
    set_i4(&v, id);
    set_i4(&iv, index);
    CScan scan(db, s, "TABLE_ID", &v, true);
    if (index > 0) scan.add_key("INDEX_ID", &iv);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TAB_NO_EXIST, table);
    Record* r = copy_current_row(&scan);
    set_field_i4(r, s, col, value);
    if (col2) set_field_i4(r, s, col2, value2);
    scan.update(r);
}

// n new store chains of a kind, each registered for undo (invariant 1).
void new_chains(Table* t, int32_t kind, int32_t copies, int32_t n, uint32_t* out) {
    uint64_t key = owner_key(t);
    int32_t zone = t->sto_zone >= 0 ? t->sto_zone : 0;
    for (int32_t i = 0; i < n; i++) {
        out[i] = create_gstore(key, copies, kind, t->encry_id, zone);
        if (!out[i]) lm_raise(3, ERR_DISK_SPACE);
        reg_new_ddl_gstore(out[i], key);
    }
}

void put_chains(Record* r, Table* sys, const char* col, const uint32_t* chains, int32_t n, bool raw) {
    if (raw)
        set_field_data(r, sys, col, chains, 4 * n);
    else
        set_field_i4(r, sys, col, (int32_t)chains[0]);
}

// Bound order of a new value against a loaded bound: the bound's marker
// decides first; values compare by the key column's type.
int cmp_new(Table* t, const PartiKeyCols& kc, Key* v, Key* bound) {
    for (int32_t i = 0; i < kc.n; i++) {
        KeyCell* bc = bound && i < bound->num ? &bound->cells[i] : nullptr;
        if (bc && bc->bound) return -bc->bound;
        KeyCell* nc = i < v->num ? &v->cells[i] : nullptr;
        bool nn = !nc || !nc->val || var_is_null(nc->val);
        bool bn = !bc || !bc->val || var_is_null(bc->val);
        int r;
        if (nn || bn)
            r = nn == bn ? 0 : (nn ? 1 : -1);
        else {
            CmpFunc cmp = kc.types[i] ? kc.types[i]->cmp : nullptr;
            int32_t al = (int32_t)nc->val->len, bl = (int32_t)bc->val->len;
            r = cmp ? cmp(var_data(nc->val), al, var_data(bc->val), bl)
                    : (al == bl ? memcmp(var_data(nc->val), var_data(bc->val), (size_t)al) : (al < bl ? -1 : 1));
        }
        if (r) return r < 0 ? -1 : 1;
    }
    return 0;
}

void send_change(Table* t) {
    if (!t->reg_modify) return;
    Thd* thd = curr_thd();
    modi_send_ddl(MODI_ALTER_PARTI, t->head.db_id, t->head.schema_id, OBJ_TABLE, t->head.obj_id,
                  thd->sql_text ? thd->sql_text : "", nullptr, true);
}

// The global indexes after DROP and TRUNCATE PARTITION: rebuilt with
// REBUILD, else marked not valid until they are.
void global_indexes(int32_t db, int32_t table_id, bool rebuild) {
    Table* t = open_table(db, table_id, LOCK_X);
    if (!t) return;
    // Ids, not descriptors: each rebuild reopens the table.
    int32_t* ids = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(length(t->indexes) + 1)));
    int32_t n = 0;
    for (List* c = t->indexes; c; c = c->next)
        if (!((Index*)c->datum.ptr)->is_local) ids[n++] = ((Index*)c->datum.ptr)->index_id;
    if (rebuild) {
        for (int32_t i = 0; i < n; i++) rebuild_idx_by_id(db, table_id, ids[i]);
        close_table(t, 0);
        sys_checkpoint();
        return;
    }
    for (int32_t i = 0; i < n; i++) set_index_valid(db, ids[i], 0);
    close_table(t, 0);
}

}  // namespace

void ddl_add_table_parti(AlterTableStmt* s) {
    Table* t = open_parted(s, true);
    int32_t db = t->head.db_id, id = t->head.obj_id;
    PartiGroup& g = t->parti;
    // 1. The value form of the table's kind (HASH never).
    if (g.parti_type == 0 || s->parti_kind != g.parti_type) lm_raise(3, ERR_PARTI_KIND);
    // 2. A new name.
    for (int32_t p = 0; p < g.parti_num; p++)
        if (g.parti_names && same_name(g.parti_names[p], s->partition)) lm_raise(3, ERR_PARTI_DUP_NAME, s->partition);
    // 3, 4. The value, within no existing partition.
    if (length(s->parti_values) != g.parti_key_num) lm_raise(3, ERR_PARTI_KEY_COUNT);
    PartiKeyCols kc;
    kc.n = g.parti_key_num;
    for (int32_t i = 0; i < kc.n; i++) {
        Field& f = t->fields[g.parti_keys[i]];
        kc.types[i] = f.type;
        kc.mods[i] = f.scale;
        kc.cols[i] = g.parti_keys[i];
    }
    Key* v = parse_parti_key(kc, s->parti_values);
    int32_t n = g.parti_num;
    int32_t p = n;
    if (g.parti_type == 1) {
        // Above the highest bound, and no MAXVALUES partition last.
        if (n > 0 && cmp_new(t, kc, v, g.parti_vals[n - 1]) <= 0) lm_raise(3, ERR_PARTI_OVERLAP);
    } else {
        // No DEFAULT partition, no partition of the same value; the new one
        // goes before the first greater value.
        for (int32_t i = 0; i < n; i++) {
            int r = cmp_new(t, kc, v, g.parti_vals[i]);
            if (r == 0 || (g.parti_vals[i] && g.parti_vals[i]->num > 0 && g.parti_vals[i]->cells[0].bound))
                lm_raise(3, ERR_PARTI_OVERLAP);
            if (r < 0 && p == n) p = i;
        }
    }
    // 6. Renumbering.
    if (p < n) {
        renumber(db, "SYS_PARTIS", "TABLE_ID", id, -1, p, 1, -1);
        for (int32_t i = 0; i < t->lob_num; i++) renumber(db, "SYS_LOBS", "TABLE_ID", id, t->lob_cols[i].col_no, p, 1, -1);
        for (List* c = t->indexes; c; c = c->next) {
            Index* ix = (Index*)c->datum.ptr;
            if (local_parted(ix)) renumber(db, "SYS_IDX_PARTIS", "INDEX_ID", ix->index_id, -1, p, 1, -1);
        }
    }
    // 7, 8. The partition's row and stores.
    int32_t ns = sub_count(t);
    bool raw = t->parti.subparti_type != 0;
    uint32_t* chains = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(4 * (size_t)ns));
    Table* sys = get_sys_table(0, "SYS_PARTIS");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_PARTIS");
    new_chains(t, STYPE_ROWS, t->copy_num, ns, chains);
    Record* r = new_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", id);
    set_field_i4(r, sys, "PARTI_NO", p);
    set_field_str(r, sys, "PARTI_NAME", s->partition);
    set_field_str(r, sys, "PARTI_VAL", parti_key2str(s->parti_values));
    put_chains(r, sys, "GSTO_NOS", chains, ns, raw);
    set_field_bool(r, sys, "ONLINE", true);
    insert_cata_row(sys, r);
    set_row_ints(db, "SYS_TABLES", id, 0, "PARTI_NUM", n + 1);
    // 9. LOB columns.
    if (t->lob_num > 0) {
        Table* lobs = get_sys_table(0, "SYS_LOBS");
        if (!lobs) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_LOBS");
        for (int32_t i = 0; i < t->lob_num; i++) {
            new_chains(t, STYPE_LOB, t->copy_num, ns, chains);
            Record* lr = new_record(lobs);
            set_field_i4(lr, lobs, "DB_ID", db);
            set_field_i4(lr, lobs, "TABLE_ID", id);
            set_field_i4(lr, lobs, "PARTI_NO", p);
            set_field_i4(lr, lobs, "COL_NO", t->lob_cols[i].col_no);
            put_chains(lr, lobs, "LOB_GSTOS", chains, ns, raw);
            insert_cata_row(lobs, lr);
        }
    }
    // 10. Local indexes.
    Table* iparts = get_sys_table(0, "SYS_IDX_PARTIS");
    if (!iparts) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_IDX_PARTIS");
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (!local_parted(ix)) continue;
        new_chains(t, STYPE_ROWS, ix->copy_num, ns, chains);
        Record* ir = new_record(iparts);
        set_field_i4(ir, iparts, "DB_ID", db);
        set_field_i4(ir, iparts, "INDEX_ID", ix->index_id);
        set_field_i4(ir, iparts, "PARTI_NO", p);
        put_chains(ir, iparts, "GSTO_NOS", chains, ns, raw);
        insert_cata_row(iparts, ir);
        set_row_ints(db, "SYS_INDEXES", id, ix->index_id, "PARTI_NUM", ix->parti.parti_num + 1);
    }
    test_fail_point("add");
    // 11, 12.
    send_change(t);
    close_table(t, 0);
}

void ddl_drop_table_parti(AlterTableStmt* s) {
    Table* t = open_parted(s, false);
    int32_t db = t->head.db_id, id = t->head.obj_id;
    PartiGroup& g = t->parti;
    if (g.parti_type == 3) lm_raise(3, ERR_NO_SUPPORT);
    int32_t f = find_parti(t, s->partition);
    if (g.parti_num == 1) lm_raise(3, ERR_ONLY_PARTI);
    if (t->auto_parti_type != 0 && f == 0) lm_raise(3, ERR_FIXED_PARTI);
    uint64_t key = owner_key(t);
    int32_t ns = sub_count(t);
    // 4, 5. The data chains go after the commit (invariant 2).
    for (int32_t j = 0; j < ns; j++) delay_drop_gstores(t->gsto_nos[f * ns + j], key);
    renumber(db, "SYS_PARTIS", "TABLE_ID", id, -1, f + 1, -1, f);
    // 6. LOB columns.
    for (int32_t i = 0; i < t->lob_num; i++) {
        LobColumn& lc = t->lob_cols[i];
        for (int32_t j = 0; j < ns && lc.gsto_nos; j++) delay_drop_gstores(lc.gsto_nos[f * ns + j], key);
        renumber(db, "SYS_LOBS", "TABLE_ID", id, lc.col_no, f + 1, -1, f);
    }
    // 7. The table's row.
    if (t->auto_parti_type != 0 && t->auto_parti_no >= f)
        set_row_ints(db, "SYS_TABLES", id, 0, "PARTI_NUM", g.parti_num - 1, "AUTO_PARTI_NO", t->auto_parti_no - 1);
    else
        set_row_ints(db, "SYS_TABLES", id, 0, "PARTI_NUM", g.parti_num - 1);
    // 8. Local indexes.
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (!local_parted(ix)) continue;
        int32_t ins = ix->parti.subparti_type && ix->parti.subparti_num > 0 ? ix->parti.subparti_num : 1;
        for (int32_t j = 0; j < ins && ix->let_tabs; j++) delay_drop_gstores(ix->let_tabs[f * ins + j].head_gsto, key);
        renumber(db, "SYS_IDX_PARTIS", "INDEX_ID", ix->index_id, -1, f + 1, -1, f);
        set_row_ints(db, "SYS_INDEXES", id, ix->index_id, "PARTI_NUM", ix->parti.parti_num - 1);
    }
    // 9, 10.
    send_change(t);
    close_table(t, 0);
    global_indexes(db, id, s->rebuild_index != 0);
}

void ddl_trunc_table_parti(AlterTableStmt* s) {
    Table* t = open_parted(s, false);
    int32_t db = t->head.db_id, id = t->head.obj_id;
    int32_t f = find_parti(t, s->partition);
    int32_t ns = sub_count(t);
    // Invariant 3: the global indexes are marked first, committed.
    // Every index of the table, however many: one left out would stay
    // valid over the cut rows.
    uint32_t room = (uint32_t)(sizeof(Index*) * (size_t)(length(t->indexes) + 1));
    Index** globals = (Index**)mc_alloc0(curr_mem(), room);
    Index** locals = (Index**)mc_alloc0(curr_mem(), room);
    int32_t gn = 0, ln = 0;
    for (List* c = t->indexes; c; c = c->next) {
        Index* ix = (Index*)c->datum.ptr;
        if (!ix->is_local) globals[gn++] = ix;
        if (local_parted(ix)) locals[ln++] = ix;
    }
    if (gn) mark_index_invalid_now(t, globals, gn);
    Index* cutting = nullptr;
    try {
        // 2, 3. Data and LOB chains of the partition, then (4) the local
        // indexes' slots of it.
        for (int32_t j = 0; j < ns; j++)
            if (t->gsto_nos[f * ns + j]) truncate_gstores(t->gsto_nos[f * ns + j]);
        for (int32_t i = 0; i < t->lob_num; i++) {
            LobColumn& lc = t->lob_cols[i];
            for (int32_t j = 0; j < ns && lc.gsto_nos; j++)
                if (lc.gsto_nos[f * ns + j]) truncate_gstores(lc.gsto_nos[f * ns + j]);
        }
        test_fail_point("truncate");
        for (int32_t i = 0; i < ln; i++) {
            if (node_count() > 1) usleep(CLUSTER_PAUSE_US);
            cutting = locals[i];
            truncate_index_parti(locals[i], f);
        }
    } catch (LMEx1&) {
        // The rows of the partition may be gone while a local index still
        // names them (or the other way round): every local index not yet
        // cut whole is marked not valid, committed, before the error goes on.
        chg::ErrSlot failed;
        int32_t from = 0;
        if (cutting)
            while (from < ln && locals[from] != cutting) from++;
        if (ln - from > 0) {
            try {
                mark_index_invalid_now(t, locals + from, ln - from);
            } catch (LMEx1&) {
            }
        }
        try {
            reopen_table_stores(t);
        } catch (LMEx1&) {
        }
        failed.restore();
        throw;
    }
    reopen_table_stores(t);
    send_change(t);
    close_table(t, 0);
    global_indexes(db, id, s->rebuild_index != 0);
}

// ---- ALTER INDEX ------------------------------------------------------------------------

namespace {

// The SYS_INDEXES row of the index: name, slow-modify flag or partition
// count set on it.
void update_index_row(Table* t, Index* ix, const char* name, int32_t slow, int32_t parti_num) {
    Table* sys = get_sys_table(0, "SYS_INDEXES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_INDEXES");
    LMVar tv{}, iv{};
    set_i4(&tv, t->head.obj_id);
    set_i4(&iv, ix->index_id);
    CScan scan(t->head.db_id, sys, "TABLE_ID", &tv, true);
    scan.add_key("INDEX_ID", &iv);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_IDX_NO_EXIST, ix->name);
    Record* r = copy_current_row(&scan);
    if (name) set_field_str(r, sys, "INDEX_NAME", name);
    if (slow >= 0) set_field_bool(r, sys, "SLOW_MODIFY", slow != 0);
    if (parti_num > 0) set_field_i4(r, sys, "PARTI_NUM", parti_num);
    scan.update(r);
}

void ddl_rename_index(Table* t, Index* ix, const char* new_name) {
    if (get_index(t, new_name)) lm_raise(3, ERR_IDX_EXIST, new_name);
    update_index_row(t, ix, new_name, -1, 0);
    LMVar v{};
    SetRef(&v, (void*)new_name, (uint32_t)strlen(new_name) + 1);
    notify_at_commit(t->head.db_id, t->head.obj_id, NOTICE_INDEX_RENAME, ix->index_id, &v);
    char* old = ix->name;
    ix->name = mc_strdup(ix->mem, new_name);
    if (old) mc_free(old);
}

void ddl_set_idx_slow_modify(Table* t, Index* ix, bool on) {
    LMVar v{};
    uint8_t flag = on ? 1 : 0;
    SetRef(&v, &flag, 1);
    notify_at_commit(t->head.db_id, t->head.obj_id, NOTICE_SLOW_MODIFY, ix->index_id, &v);
    update_index_row(t, ix, nullptr, on ? 1 : 0, 0);
    ix->slow_modify = on ? 1 : 0;
}

void ddl_add_index_parti(AlterIndexStmt* s, Table* t, Index* ix) {
    PartiGroup& g = ix->parti;
    int32_t db = t->head.db_id;
    if (s->parti_kind != g.parti_type) lm_raise(3, ERR_PARTI_KIND);
    if (ix->is_local) lm_raise(3, ERR_LOCAL_INDEX_PARTI);
    if (s->partition)
        for (int32_t p = 0; p < g.parti_num; p++)
            if (g.parti_names && same_name(g.parti_names[p], s->partition))
                lm_raise(3, ERR_PARTI_DUP_NAME, s->partition);
    if (length(s->parti_values) != g.parti_key_num) lm_raise(3, ERR_PARTI_KEY_COUNT);
    PartiKeyCols kc;
    kc.n = g.parti_key_num;
    for (int32_t i = 0; i < kc.n; i++) {
        Field& f = t->fields[g.parti_keys[i]];
        kc.types[i] = f.type;
        kc.mods[i] = f.scale;
        kc.cols[i] = g.parti_keys[i];
    }
    Key* v = parse_parti_key(kc, s->parti_values);
    int32_t n = g.parti_num;
    int32_t p = n;
    if (g.parti_type == 1) {
        if (n > 0 && cmp_new(t, kc, v, g.parti_vals[n - 1]) <= 0) lm_raise(3, ERR_PARTI_OVERLAP);
    } else if (g.parti_type == 2) {
        for (int32_t i = 0; i < n; i++) {
            int r = cmp_new(t, kc, v, g.parti_vals[i]);
            if (r == 0 || (g.parti_vals[i] && g.parti_vals[i]->num > 0 && g.parti_vals[i]->cells[0].bound))
                lm_raise(3, ERR_PARTI_OVERLAP);
            if (r < 0 && p == n) p = i;
        }
    } else {
        lm_raise(3, ERR_PARTI_OVERLAP);
    }
    if (p < n) renumber(db, "SYS_IDX_PARTIS", "INDEX_ID", ix->index_id, -1, p, 1, -1);
    int32_t ns = g.subparti_type && g.subparti_num > 0 ? g.subparti_num : 1;
    uint32_t* chains = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(4 * (size_t)ns));
    // Registered for undo like every partition store (invariant 1).
    new_chains(t, STYPE_ROWS, ix->copy_num, ns, chains);
    Table* sys = get_sys_table(0, "SYS_IDX_PARTIS");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_IDX_PARTIS");
    Record* r = new_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "INDEX_ID", ix->index_id);
    set_field_i4(r, sys, "PARTI_NO", p);
    if (s->partition) set_field_str(r, sys, "PARTI_NAME", s->partition);
    set_field_str(r, sys, "PARTI_VAL", parti_key2str(s->parti_values));
    put_chains(r, sys, "GSTO_NOS", chains, ns, g.subparti_type != 0);
    insert_cata_row(sys, r);
    update_index_row(t, ix, nullptr, -1, n + 1);
    int32_t id = t->head.obj_id;
    close_table(t, 0);
    if (Table* again = open_table(db, id, LOCK_NONE)) {
        (void)again;
        notify_at_commit(db, id, NOTICE_RELOAD, 0, nullptr);
    }
}

}  // namespace

void ddl_alter_index(AlterIndexStmt* s) {
    DdlFrame frame;
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    if (enable_audit && sys_state == 1) {
        int64_t mode = find_audit_def(db, thd->user_id, 0, AUDIT_INDEX);
        if (mode) audit_reg(AUDIT_INDEX, db, thd->schema_id, 0, s->name, OBJ_INDEX, AUDIT_ALTER, mode);
    }
    char* text = mc_strdup(curr_mem(), s->name);
    char* dot = strrchr(text, '.');
    if (!dot || dot == text) lm_raise(3, ERR_NO_INDEX_NAME);
    *dot = 0;
    const char* index_name = dot + 1;
    Table* t = open_table(db, text, LOCK_X, ddl_lock_wait(s->wait));
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, text);
    if (t->head.is_sys) lm_raise(3, ERR_SYS_TABLE, text);
    if (t->temp_type == TEMP_LOCAL || t->org_kind == 2) lm_raise(3, ERR_TEMP_TABLE, text);
    if (t->dropped) lm_raise(3, ERR_RECYCLE_DDL);
    if (!sys_check_auth(db, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE,
                        ACTION_INDEX))
        lm_raise(3, ERR_NO_AUTH);
    Index* ix = t->org_kind == ORG_INDEX && t->org_index ? nullptr : get_index(t, index_name);
    if (!ix) lm_raise(3, ERR_IDX_NO_EXIST, index_name);
    struct SchemaBack {
        Thd* t;
        int32_t schema;
        ~SchemaBack() { t->schema_id = schema; }
    } back{thd, thd->schema_id};
    thd->schema_id = t->head.schema_id;
    switch (s->action) {
    case 7: ddl_add_index_parti(s, t, ix); break;
    case 17:
    case 18: ddl_set_idx_slow_modify(t, ix, s->action == 17); break;
    case 22: ddl_rename_index(t, ix, s->new_name); break;
    default: break;
    }
    frame.commit();
}
