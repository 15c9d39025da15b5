// Snapshot refresh over native links (do_snapshot): every snapshot of a
// database is filled again from its source queries, run on other servers
// of this system through their links. The caller runs it inside a
// transaction and commits or rolls back afterwards; nothing in the server
// calls it yet.
//
// A full refresh fetches every source's rows first and only then empties
// the table (a transactional DELETE) and inserts them, so a source that
// cannot be reached, fails, or answers with other columns raises before
// anything of the table changes, and the caller's rollback keeps the old
// rows. Sources are read by snapshot id (ids are unique across databases).
// Only native links serve a snapshot (245 for another type). The
// incremental refresh needs the source servers' change form of a query,
// not built yet: a snapshot in that mode raises 19067.
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "links/db_link.h"
#include "links/dblink/link.h"
#include "links/dblink/quote.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "storage/row.h"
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
    DEFAULT_PERIOD = 600,
    CELL_ASSIGNED = 0x02,  // flags2: the column is set (catalog/cscan.cpp)
};

void set_key(LMVar* v, const char* s) { SetRef(v, s, (uint32_t)strlen(s)); }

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

// Whether the result's columns are the table's, type for type.
bool snap_columns_fit(Table* table, DBLkResult* res) {
    if (dl_get_col_num(res) != table->field_num) return false;
    for (int i = 0; i < table->field_num; i++) {
        TType* t = table->fields[i].type;
        if (!t || (int)t->type_id != dl_get_col_typeid(res, i)) return false;
    }
    return true;
}

// One source's rows, fetched whole into the current context.
void fetch_source(int db, const char* link, const char* query, Table* table, XVector<Record*>& rows) {
    ConnGuard c;
    c.r = open_dblink(db, link);
    if (!c.r) lm_raise(3, E_LINK_LOGIN, link);
    DBLkResult* res = dl_direct_execute(c.r, query);
    if (!res->ok) lm_raise(3, E_REMOTE_EXEC, res->err_text ? res->err_text : "");
    if (!snap_columns_fit(table, res)) lm_raise(3, E_SNAP_COLUMNS);
    while (Record* row = dl_next_record(res)) rows.add(row);
    if (!res->ok) lm_raise(3, E_REMOTE_EXEC, res->err_text ? res->err_text : "");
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
        Record* row = rows[i];
        LMVar* to = rec_cells(rec);
        memset(to, 0, sizeof(LMVar) * (size_t)table->field_num);
        for (int c = 0; c < table->field_num && c < row->col_num; c++) {
            // Borrowed: the fetched row keeps its bytes.
            to[c] = rec_cells(row)[c];
            to[c].buf = nullptr;
            to[c].buf_size = 0;
            to[c].flags2 = (uint8_t)((to[c].flags2 & ~VAR_OWN_OBJ) | CELL_ASSIGNED);
        }
        insert_table_row(table, rec, 0);
    }
}

int64_t local_now_us() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

}  // namespace

RDBC* open_dblink(int db, const char* link) {
    LinkConf conf{};
    bool is_public;
    int32_t owner;
    {
        LMVar nv{};
        set_key(&nv, link);
        Table* links = get_sys_table(0, "SYS_DBLINKS");
        if (!links) return nullptr;
        CScan scan(db, links, "DBLK_NAME", &nv, false);
        if (!scan.begin() || !scan.next()) return nullptr;
        is_public = get_field_bool(&scan, "IS_PUBLIC");
        owner = get_field_i4(&scan, "OWNER_ID");
        if (!is_public && owner != curr_thd()->user_id) lm_raise(3, ERR_NO_AUTH);
        conf.type = get_field_i4(&scan, "DB_TYPE");
        if (conf.type != DBLINK_NATIVE) lm_raise(3, ERR_NO_SUPPORT);
        conf.link_name = (char*)link;
        conf.host = get_field_str(&scan, "IP");
        conf.port = get_field_i4(&scan, "PORT");
        conf.rdb_name = get_field_str(&scan, "RDB_NAME");
        conf.user = get_field_str(&scan, "USER_NAME");
        int32_t plen = cata_test_null(&scan, "PASSWORD") ? 0 : get_field_len(&scan, "PASSWORD");
        if (plen > 0) {
            conf.sealed_pwd = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)plen);
            memcpy(conf.sealed_pwd, get_field_bin(&scan, "PASSWORD"), (size_t)plen);
            conf.sealed_len = plen;
        }
    }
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
        if (mode == 1) lm_raise(3, ERR_NO_SUPPORT);
        MemCtx* saved = t->curr_mem;
        MemCtx* scratch = create_bin_mem(saved, 16384, false, 103);
        t->curr_mem = scratch;
        try {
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
