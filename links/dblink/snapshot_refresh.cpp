// Snapshot refresh over database links (do_snapshot): every snapshot of a
// database is filled again from its source queries, run on other servers
// through their links. The caller runs it inside a
// transaction and commits or rolls back afterwards; nothing in the server
// calls it yet.
//
// A full refresh fetches every source's rows first and only then empties
// the table (a transactional DELETE) and inserts them, so a source that
// cannot be reached, fails, or answers with other columns raises before
// anything of the table changes, and the caller's rollback keeps the old
// rows. Sources are read by snapshot id (ids are unique across databases).
// A full refresh reads a source over a native or an ODBC link; an
// incremental one needs a native link (the change form and its position
// are this system's; 245 over ODBC).
//
// An incremental refresh sends each source query in its change form
// ("... FOR SNAPSHOT OF 0 AFTER  t START AT p": the rows changed since the
// source's stored positions, each behind a "+" or "-" marker) and applies
// the changes through one unique index of the table: "+" updates the row
// of that key (its key columns left as they are) or inserts a new one, "-"
// deletes the row of that key when there is one. The source's positions
// become the two numbers the reply ends with (0 when it has none) only
// after every change applied; any failure raises, and the caller's
// rollback undoes the changes already applied.
//
// Columns: the result's columns (after the marker) are the table's live
// columns in order, type for type (over ODBC, fetched in those types); a
// dropped column takes no value. The table is a heap or an index-organised
// one.
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/time.h>

#include "capture/md_scan.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "links/db_link.h"
#include "links/dblink/link.h"
#include "links/dblink/quote.h"
#include "links/native.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum {
    E_ID_TAB_NO_EXIST = 216,  // ID为%d的表或视图不存在
    E_LINK_LOGIN = 1167,      // 远程数据库连接(%s)失败
    E_REMOTE_EXEC = 1323,     // DBLINK远程执行错误(%s)
    E_SNAP_COLUMNS = 1324,    // 数据库链接错误
    E_NO_UNIQUE = 518,        // 缺少唯一性索引
    DEFAULT_PERIOD = 600,
    CELL_ASSIGNED = 0x02,  // flags2: the column is set (catalog/cscan.cpp)
};

void set_key(LMVar* v, const char* s) { SetRef(v, s, (uint32_t)strlen(s)); }

bool link_conf(int db, const char* link, LinkConf& conf);

Table* sys_tab(const char* name) {
    Table* t = get_sys_table(0, name);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    return t;
}

struct ConnGuard {
    RDBC* r = nullptr;
    ~ConnGuard() {
        if (r) dl_close(r);
    }
};

const char* remote_text(DBLkResult* res) { return res->err_text ? res->err_text : ""; }

// Whether the result's columns from skip on are the table's live columns,
// type for type.
bool snap_columns_fit(Table* table, DBLkResult* res, int skip) {
    int n = dl_get_col_num(res) - skip;
    int c = 0;
    for (int i = 0; i < table->field_num; i++) {
        if (table->fields[i].deleted) continue;
        TType* t = table->fields[i].type;
        if (c >= n || !t || (int)t->type_id != dl_get_col_typeid(res, c + skip)) return false;
        c++;
    }
    return c == n;
}

// The row's cells from skip on borrowed into rec, one per live column (a
// dropped column's cell stays empty), each marked as set.
void fill_record(Table* table, Record* rec, Record* row, int skip) {
    LMVar* to = rec_cells(rec);
    memset(to, 0, sizeof(LMVar) * (size_t)table->field_num);
    int from = skip;
    for (int c = 0; c < table->field_num; c++) {
        if (table->fields[c].deleted) continue;
        if (from >= row->col_num) break;
        // Borrowed: the fetched row keeps its bytes.
        to[c] = rec_cells(row)[from++];
        to[c].buf = nullptr;
        to[c].buf_size = 0;
        to[c].flags2 = (uint8_t)((to[c].flags2 & ~VAR_OWN_OBJ) | CELL_ASSIGNED);
    }
}

// Runs the text on a new connection of the link: its result, checked ok
// and of the table's columns (after skip marker columns).
DBLkResult* run_source(ConnGuard& c, int db, const char* link, const char* text, Table* table, int skip) {
    c.r = open_dblink(db, link);
    if (!c.r) lm_raise(3, E_LINK_LOGIN, link);
    DBLkResult* res = dl_direct_execute(c.r, text);
    if (!res->ok) lm_raise(3, E_REMOTE_EXEC, remote_text(res));
    if (!snap_columns_fit(table, res, skip)) lm_raise(3, E_SNAP_COLUMNS);
    return res;
}

struct SessionGuard {
    LinkSession* s = nullptr;
    LinkResult* r = nullptr;
    ~SessionGuard() {
        delete r;
        delete s;
    }
};

// One source's rows over an ODBC link: the driver's columns, as many as
// the table's live ones, are fetched in those columns' types (the ODBC
// fetch forms convert them), so no type is compared.
void fetch_odbc(const LinkConf& conf, const char* link, const char* query, Table* table, XVector<Record*>& rows) {
    int live = 0;
    for (int i = 0; i < table->field_num; i++)
        if (!table->fields[i].deleted) live++;
    Field* fields = (Field*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Field) * (size_t)(live > 0 ? live : 1)));
    for (int i = 0, k = 0; i < table->field_num; i++)
        if (!table->fields[i].deleted) fields[k++] = table->fields[i];
    SessionGuard g;
    g.s = open_link_session(conf, link);
    g.r = g.s->DirectExcute((char*)query);
    if (!g.r) lm_raise(3, E_REMOTE_EXEC, "");
    auto* f = dynamic_cast<FDBResult*>(g.r);
    if (!f) lm_raise(3, ERR_NO_SUPPORT);
    if (!g.r->ResultIsOk()) lm_raise(3, E_REMOTE_EXEC, g.r->GetErrInfo() ? g.r->GetErrInfo() : "");
    if (g.r->GetFieldNumber() != live) lm_raise(3, E_SNAP_COLUMNS);
    f->SetFieldParam(live, fields, nullptr);
    while (Record* row = g.r->GetNextRecord()) rows.add(row);
    if (!g.r->ResultIsOk()) lm_raise(3, E_REMOTE_EXEC, g.r->GetErrInfo() ? g.r->GetErrInfo() : "");
}

// One source's rows, fetched whole into the current context.
void fetch_source(int db, const char* link, const char* query, Table* table, XVector<Record*>& rows) {
    LinkConf conf{};
    if (!link_conf(db, link, conf)) lm_raise(3, E_LINK_LOGIN, link);
    if (conf.type != DBLINK_NATIVE) return fetch_odbc(conf, link, query, table, rows);
    ConnGuard c;
    DBLkResult* res = run_source(c, db, link, query, table, 0);
    while (Record* row = dl_next_record(res)) rows.add(row);
    if (!res->ok) lm_raise(3, E_REMOTE_EXEC, remote_text(res));
}

void full_refresh(int db, int32_t snap_id, Table* table) {
    XVector<Record*> rows;
    {
        LMVar sv{};
        set_i4(&sv, snap_id);
        CScan src(0, sys_tab("SYS_SNAPSRCS"), "SNAPSHOT_ID", &sv, false);
        if (src.begin())
            while (src.next()) {
                char* link = get_field_str(&src, "DBLINK_NAME");
                char* query = get_field_str(&src, "QUERY_STR");
                fetch_source(db, link ? link : "", query ? query : "", table, rows);
            }
    }
    // Every source answered: the old rows go, in the caller's transaction.
    char* schema = get_schema_name(db, table->head.schema_id);
    char* qs = quote_ident(curr_mem(), schema ? schema : "");
    char* qt = quote_ident(curr_mem(), table->head.name ? table->head.name : "");
    size_t room = strlen(qs) + strlen(qt) + 16;
    char* del = (char*)mc_alloc(curr_mem(), (uint32_t)room);
    snprintf(del, room, "DELETE FROM %s.%s", qs, qt);
    if (!exec_sql(del, 0)) lm_raise0();
    Record* rec = make_record(curr_mem(), table->field_num);
    for (int32_t i = 0; i < rows.count; i++) {
        fill_record(table, rec, rows[i], 0);
        insert_table_row(table, rec, 0);
    }
}

// The index that matches a change row to a local row: a unique index on
// one hidden serial column at once; else the primary key (100 + (10 - k) x
// 10 for k key parts) over any other unique index ((10 - k) x 10), at most
// nine plain columns, the first met on a tie. 518 when there is none.
Index* change_index(Table* table) {
    Index* best = nullptr;
    int best_score = -1;
    // An index-organised table's key index is kept apart from the list.
    List own{};
    own.datum.ptr = table->org_index;
    own.next = table->indexes;
    for (List* c = table->org_index ? &own : table->indexes; c; c = c->next) {
        auto* ix = (Index*)c->datum.ptr;
        if (!ix || ix->index_type != IDX_BTREE || !(ix->is_unique || ix->is_primary) || ix->key_num < 1) continue;
        bool plain = true;
        for (int k = 0; k < ix->key_num; k++)
            if (ix->keys[k].expr || ix->keys[k].col_no < 0 || ix->keys[k].col_no >= table->field_num) plain = false;
        if (!plain) continue;
        if (ix->key_num == 1) {
            const Field& f = table->fields[ix->keys[0].col_no];
            if (ix->is_unique && f.hidden && f.is_serial && f.serial_seq) return ix;
        }
        if (ix->key_num > 9) continue;
        int score = (10 - ix->key_num) * 10 + (ix->is_primary ? 100 : 0);
        if (score > best_score) {
            best = ix;
            best_score = score;
        }
    }
    if (!best) lm_raise(3, E_NO_UNIQUE);
    return best;
}

// The change marker of a row: '+', '-', or 0 for any other (or NULL) cell.
// The source sends it as the sign and a zero byte.
char change_marker(Record* row) {
    if (row->col_num < 1) return 0;
    LMVar* m = &rec_cells(row)[0];
    if (var_is_null(m) || m->len < 1 || m->len > 2) return 0;
    const char* d = var_data(m);
    if (m->len == 2 && d[1] != 0) return 0;
    return d[0] == '+' || d[0] == '-' ? d[0] : 0;
}

// The look-up of one source's change rows: one keyed scan, built for the
// first row and pointed at each next row's key (a new one only when a key
// value's NULL-ness changes), released on every way out.
struct LookUp {
    MDScan* scan = nullptr;
    void drop() {
        if (!scan) return;
        scan->~MDScan();
        mc_free(scan);
        scan = nullptr;
    }
    MDScan* at(Table* table, int nk, int* cols, LMVar* keys) {
        if (scan && scan->rekey(keys)) return scan;
        drop();
        void* p = mc_alloc(curr_mem(), sizeof(MDScan));
        try {
            scan = new (p) MDScan(0, table, nk, cols, keys, true);
        } catch (...) {
            mc_free(p);
            throw;
        }
        return scan;
    }
    ~LookUp() { drop(); }
};

// Applies one source's change rows; positions[0] and [1] become the
// reply's two numbers once every row applied.
void apply_changes(DBLkResult* res, Table* table, Index* ix, int64_t positions[2]) {
    int nk = ix->key_num;
    int* cols = (int*)mc_alloc(curr_mem(), (uint32_t)(sizeof(int) * (size_t)nk));
    LMVar* keys = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)nk));
    for (int k = 0; k < nk; k++) cols[k] = ix->keys[k].col_no;
    Record* rec = make_record(curr_mem(), table->field_num);
    LookUp look;
    while (Record* row = dl_next_record(res)) {
        // A row that is neither an insert nor a delete cannot be applied;
        // passing over it would move the stored position past it for good.
        char mark = change_marker(row);
        if (!mark) lm_raise(3, E_SNAP_COLUMNS);
        fill_record(table, rec, row, 1);
        for (int k = 0; k < nk; k++) keys[k] = rec_cells(rec)[cols[k]];
        MDScan& found = *look.at(table, nk, cols, keys);
        bool there = found.scan_begin();
        if (mark == '-') {
            if (there) found.remove();
            continue;
        }
        if (!there) {
            insert_table_row(table, rec, 0);
            continue;
        }
        // The key stays as the row has it. The update is the table's own
        // (undo kept), so the caller's rollback restores the row.
        for (int k = 0; k < nk; k++) rec_cells(rec)[cols[k]].flags2 &= (uint8_t)~CELL_ASSIGNED;
        update_table_row(table, found.rowid, found.old_record(), rec, false, 0);
    }
    if (!res->ok) lm_raise(3, E_REMOTE_EXEC, remote_text(res));
    positions[0] = res->first_num;
    positions[1] = res->second_num;
}

void incremental_refresh(int db, int32_t snap_id, Table* table) {
    if (table->org_kind != ORG_HEAP && table->org_kind != ORG_INDEX) lm_raise(3, ERR_NO_SUPPORT);
    Index* ix = change_index(table);
    LMVar sv{};
    set_i4(&sv, snap_id);
    Table* srcs = sys_tab("SYS_SNAPSRCS");
    CScan src(0, srcs, "SNAPSHOT_ID", &sv, true);
    if (!src.begin()) return;
    while (src.next()) {
        int64_t pos[2] = {get_field_i8(&src, "LAST_TRANS_ID"), get_field_i8(&src, "LAST_SYNC_POS")};
        char* link = get_field_str(&src, "DBLINK_NAME");
        char* query = get_field_str(&src, "QUERY_STR");
        if (!query) query = (char*)"";
        // No server of this system sets a server id: 0.
        size_t room = strlen(query) + 96;
        char* text = (char*)mc_alloc(curr_mem(), (uint32_t)room);
        snprintf(text, room, "%s FOR SNAPSHOT OF %d AFTER  %lld START AT %lld", query, 0, (long long)pos[0],
                 (long long)pos[1]);
        {
            ConnGuard c;
            DBLkResult* res = run_source(c, db, link ? link : "", text, table, 1);
            apply_changes(res, table, ix, pos);
        }
        Record* rec = copy_current_row(&src);
        set_field_i8(rec, srcs, "LAST_TRANS_ID", pos[0]);
        set_field_i8(rec, srcs, "LAST_SYNC_POS", pos[1]);
        src.update(rec);
    }
}

int64_t local_now_us() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

}  // namespace

namespace {

// The link's definition from its SYS_DBLINKS row (168 for another user's
// private link); false when there is no such link.
bool link_conf(int db, const char* link, LinkConf& conf) {
    LMVar nv{};
    set_key(&nv, link);
    Table* links = get_sys_table(0, "SYS_DBLINKS");
    if (!links) return false;
    CScan scan(db, links, "DBLK_NAME", &nv, false);
    if (!scan.begin() || !scan.next()) return false;
    bool is_public = get_field_bool(&scan, "IS_PUBLIC");
    int32_t owner = get_field_i4(&scan, "OWNER_ID");
    if (!is_public && owner != curr_thd()->user_id) lm_raise(3, ERR_NO_AUTH);
    conf.type = get_field_i4(&scan, "DB_TYPE");
    conf.link_name = (char*)link;
    conf.host = get_field_str(&scan, "IP");
    conf.port = get_field_i4(&scan, "PORT");
    conf.rdb_name = get_field_str(&scan, "RDB_NAME");
    conf.user = get_field_str(&scan, "USER_NAME");
    conf.connect = get_field_str(&scan, "CONNECT_STR");
    int32_t plen = cata_test_null(&scan, "PASSWORD") ? 0 : get_field_len(&scan, "PASSWORD");
    if (plen > 0) {
        conf.sealed_pwd = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)plen);
        memcpy(conf.sealed_pwd, get_field_bin(&scan, "PASSWORD"), (size_t)plen);
        conf.sealed_len = plen;
    }
    return true;
}

}  // namespace

RDBC* open_dblink(int db, const char* link) {
    LinkConf conf{};
    if (!link_conf(db, link, conf)) return nullptr;
    if (conf.type != DBLINK_NATIVE) lm_raise(3, ERR_NO_SUPPORT);
    // The native session's login (over "~ssl~"), its connection kept.
    LinkSession* s = open_link_session(conf, link);
    auto* lumo = static_cast<LumoSession*>(s);
    RDBC* r = lumo->conn;
    lumo->conn = nullptr;
    delete s;
    return r;
}

void do_snapshot(int db) {
    Thd* t = curr_thd();
    CScan snaps(db, sys_tab("SYS_SNAPSHOTS"), nullptr, nullptr, true);
    if (!snaps.begin()) return;
    while (snaps.next()) {
        int32_t snap_id = get_field_i4(&snaps, "SNAPSHOT_ID");
        int32_t table_id = get_field_i4(&snaps, "TABLE_ID");
        int64_t start_t = get_field_i8(&snaps, "START_T");
        int32_t period = get_field_i4(&snaps, "PERIOD");
        int32_t mode = get_field_i4(&snaps, "REFRESH_MODE");
        uint64_t lock_id = 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)snap_id;
        lock(lock_id, LOCK_X, -1);
        Table* table = open_table(db, table_id, LOCK_IX);
        if (!table) lm_raise(3, E_ID_TAB_NO_EXIST, table_id);
        MemCtx* saved = t->curr_mem;
        MemCtx* scratch = create_bin_mem(saved, 16384, false, 103);
        t->curr_mem = scratch;
        try {
            if (mode == 1)
                incremental_refresh(db, snap_id, table);
            else
                full_refresh(db, snap_id, table);
        } catch (...) {
            t->curr_mem = saved;
            clr_bin_mem_context(scratch);
            mc_free(scratch);
            throw;
        }
        t->curr_mem = saved;
        clr_bin_mem_context(scratch);
        mc_free(scratch);
        int64_t now = local_now_us();
        int64_t p = period > 0 ? period : DEFAULT_PERIOD;
        if (start_t <= now) start_t += ((now - start_t) / p + 1) * p;
        Record* rec = copy_current_row(&snaps);
        set_field_i8(rec, sys_tab("SYS_SNAPSHOTS"), "START_T", start_t);
        snaps.update(rec);
        unlock(lock_id, LOCK_X);
    }
}
