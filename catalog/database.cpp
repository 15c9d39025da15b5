// The database registry: SYS_DATABASES rows, their summaries (DBInfo) in the
// catalog cache, online and offline, and the removal of a dropped database.
//
// Loading a database from its row runs under the registry lock (local X on
// 0x1200000000000001) so that two threads of a node never load one database
// at once; the second finds the first one's cache entry. An offline database
// is never cached: each look-up reads its row again.
//
// Texts that do not fit DBInfo (a name of 128 bytes or more, a character set
// name of 48 or more, a time zone of 16 or more) are refused with
// NAME_TOO_LONG before anything is copied, at registration and at loading.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/database.h"

#include <cstring>
#include <strings.h>

#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cscan.h"
#include "catalog/obj_state.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "links/db_link.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/job.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "cluster/ddl_notice.h"

namespace {

enum : uint64_t { DB_REG_LOCK = 0x1200000000000001ull };
enum { DB_NAME_MAX = 128, CHARSET_NAME_MAX = 48, TIME_ZONE_MAX = 16 };

Table* sys_databases() {
    Table* t = get_sys_table(0, "SYS_DATABASES");
    if (!t) lm_raise(3, ERR_DEL_SYS_TAB, "SYS_DATABASES");
    return t;
}

const char* resolve_charset(const char* cs) {
    if (!cs || strcasecmp(cs, "DEFAULT") == 0) cs = def_charset;
    if (cs && strcasecmp(cs, "GB2312") == 0) cs = "GBK";
    return cs ? cs : "";
}

const char* resolve_tz(const char* tz) {
    if (!tz || strcasecmp(tz, "DEFAULT") == 0) tz = def_timezone;
    return tz ? tz : "";
}

void check_fits(const char* text, size_t room) {
    if (text && strlen(text) >= room) lm_raise(3, NAME_TOO_LONG, (int)room);
}

// Fills a new summary from the scan's current row (catalog memory).
DBInfo* make_info(CScan* s) {
    char* name = get_field_str(s, "DB_NAME");
    char* cs = get_field_str(s, "CHAR_SET");
    char* tz = get_field_str(s, "TIME_ZONE");
    const char* rcs = resolve_charset(cs);
    const char* rtz = resolve_tz(tz);
    check_fits(name, DB_NAME_MAX);
    check_fits(rcs, CHARSET_NAME_MAX);
    check_fits(rtz, TIME_ZONE_MAX);
    DBInfo* info = (DBInfo*)mc_alloc0(cata_mem, sizeof(DBInfo));
    info->db_online = get_field_bool(s, "ONLINE");
    strcpy(info->charset_name, rcs);
    strcpy(info->time_zone, rtz);
    info->db_id = get_field_i4(s, "DB_ID");
    if (name) strcpy(info->db_name, name);
    info->owner_id = get_field_i4(s, "USER_ID");
    info->charset = load_charset(info->charset_name);
    info->wide_charset = info->charset && info->charset->min_bytes == 2;
    info->reg_modify = get_field_bool(s, "REG_MODIFY") ? 1 : 0;
    info->encry_id = get_field_i4(s, "ENCRY_ID");
    return info;
}

// The look-up of both forms; name null means by id.
bool lookup(const char* name, int32_t db, DBInfo& out) {
    if (name ? cache_get_dbinfo(name, out) : cache_get_dbinfo(db, out)) return true;
    LoadLockGuard load_lock(DB_REG_LOCK);
    if (name ? cache_get_dbinfo(name, out) : cache_get_dbinfo(db, out)) return true;
    Table* t = sys_databases();
    LMVar key{};
    if (name)
        SetRef(&key, name, (uint32_t)strlen(name));
    else
        set_i4(&key, db);
    DBInfo* info = nullptr;
    {
        CScan scan(-1, t, name ? "DB_NAME" : "DB_ID", &key, false);
        if (scan.begin() && scan.next()) info = make_info(&scan);
    }
    if (!info) return false;
    out = *info;
    reg_listener(info->db_id, 0);
    load_sys_auths(info->db_id);
    load_all_audits(info->db_id);
    bool online = info->db_online;
    char dbname[DB_NAME_MAX];
    strcpy(dbname, info->db_name);
    if (online)
        cache_add_dbinfo(info->db_name, info);
    else
        mc_free(info);
    reg_sys_event("DB_OPEN", dbname, "", "opened(%s).", online ? "online" : "offline");
    return true;
}

// Sets ONLINE of the named row; true when a row was updated.
bool write_online(const char* name, bool online) {
    Table* t = sys_databases();
    LMVar key{};
    SetRef(&key, name, (uint32_t)strlen(name));
    CScan scan(-1, t, "DB_NAME", &key, true);
    if (!scan.begin() || !scan.next()) return false;
    Record* rec = copy_current_row(&scan);
    set_field_bool(rec, t, "ONLINE", online ? 1 : 0);
    scan.update(rec);
    return true;
}

}  // namespace

void reg_database(int32_t db_id, const char* name, int32_t owner, const char* charset, const char* time_zone,
                  const char* comment, int32_t max_user_num, int32_t max_dbc_num, int32_t max_size,
                  int32_t max_tab_num, int32_t max_view_num, int32_t max_seq_num, int32_t max_trig_num,
                  int32_t max_proc_num, int32_t max_pack_num, int32_t max_udt_num, int32_t max_job_num,
                  bool enable_encry, bool enable_policy, bool enable_audit, uint8_t sto_zone, int32_t encry_id) {
    int64_t now = sys_time_us;
    const char* cs = (!charset || strcasecmp(charset, "DEFAULT") == 0) ? def_charset : charset;
    const char* tz = (!time_zone || strcasecmp(time_zone, "DEFAULT") == 0) ? def_timezone : time_zone;
    check_fits(name, DB_NAME_MAX);
    check_fits(resolve_charset(cs), CHARSET_NAME_MAX);
    check_fits(resolve_tz(tz), TIME_ZONE_MAX);
    Table* t = sys_databases();
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", db_id);
    set_field_str(r, t, "DB_NAME", name);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_str(r, t, "CHAR_SET", cs);
    set_field_str(r, t, "TIME_ZONE", tz);
    set_field_i4(r, t, "MAX_USER_NUM", max_user_num);
    set_field_i4(r, t, "MAX_DBC_NUM", max_dbc_num);
    set_field_i4(r, t, "MAX_SIZE", max_size);
    set_field_i4(r, t, "MAX_TAB_NUM", max_tab_num);
    set_field_i4(r, t, "MAX_VIEW_NUM", max_view_num);
    set_field_i4(r, t, "MAX_SEQ_NUM", max_seq_num);
    set_field_i4(r, t, "MAX_TRIG_NUM", max_trig_num);
    set_field_i4(r, t, "MAX_PROC_NUM", max_proc_num);
    set_field_i4(r, t, "MAX_PACK_NUM", max_pack_num);
    set_field_i4(r, t, "MAX_UDT_NUM", max_udt_num);
    set_field_i4(r, t, "MAX_JOB_NUM", max_job_num);
    set_field_i4(r, t, "MAX_PACK_ID", 1024);
    set_field_i4(r, t, "MAX_OBJ_ID", 0x100000);
    set_field_i4(r, t, "MAX_USER_ID", 1);
    set_field_bool(r, t, "ENABLE_ENCRY", enable_encry);
    set_field_bool(r, t, "ENABLE_POLICY", enable_policy);
    set_field_bool(r, t, "ENABLE_AUDIT", enable_audit);
    if (comment && *comment) set_field_dbstr(r, t, "COMMENTS", comment);
    set_field_i8(r, t, "CREATE_TIME", now);
    set_field_i8(r, t, "MODIFY_TIME", now);
    set_field_bool(r, t, "ONLINE", 1);
    set_field_bool(r, t, "DROPED", 0);
    set_field_i4(r, t, "ENCRY_ID", encry_id);
    set_field_i4(r, t, "STO_ZONE", sto_zone);
    insert_cata_row(t, r);
}

bool get_db_info(const char* name, DBInfo& out) { return name && lookup(name, 0, out); }

bool get_db_info(int32_t db, DBInfo& out) { return lookup(nullptr, db, out); }

// ONLINE of the named database written, the node's sessions of it closed
// (before the write too when it goes offline) and its summary dropped.
// db: the database's id, 0 for an unknown name (then nothing is done).
static bool switch_online(const char* name, bool online, int32_t& db) {
    DBInfo info{};
    db = 0;
    if (!name || !get_db_info(name, info)) return false;
    db = info.db_id;
    if (!online && close_all_dbcs) close_all_dbcs(db);
    bool done = write_online(name, online);
    if (close_all_dbcs) close_all_dbcs(db);
    cache_del_dbinfo(db);
    return done;
}

bool set_database_online(const char* name, bool online) {
    int32_t db;
    bool done = switch_online(name, online, db);
    if (!db) return false;
    cache_remove_all_auths(db);
    cache_remove_db_audit(db);
    close_all_objs(db);
    return done;
}

bool set_db_online_alter(const char* name, bool online) {
    int32_t db;
    return switch_online(name, online, db);
}

bool drop_database(int32_t db) {
    notify_other_nodes(db, 0, 7, 0, nullptr);
    drop_all_objs(db);
    drop_all_auths(db);
    drop_all_audits(db);
    cache_rmv_db_schemas(db);
    drop_all_schemas(db);
    drop_all_job(db);
    drop_db_recycle_objs(db);
    drop_all_db_link(db);
    CScan scan(db, sys_databases(), nullptr, nullptr, true);
    if (scan.begin() && scan.next()) scan.remove();
    return true;
}
