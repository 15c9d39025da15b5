// CREATE and ALTER DATABASE (ddl_database.h), from the system database, in
// the DDL frame.
//
// CREATE registers the database under the registry lock and gives it its
// built-in principals. ALTER changes one attribute while the database is
// offline (its sessions closed); the character set and time zone are
// checked as CREATE checks them, and a failure after the database went
// offline brings it back online.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_database.h"

#include <cstring>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/database.h"
#include "catalog/id.h"
#include "catalog/table.h"
#include "catalog/zone.h"
#include "charset/charset.h"
#include "cluster/ddl_notice.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/raw_nodes.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/datetime/timezone.h"

namespace {

enum {
    E_BAD_CHARSET = 860,     // 系统不支持字符集%s
    E_NO_ENCRYPTOR = 1172,   // 加密机(%s)不存在
    E_LOCK_TIMEOUT = 874,    // 资源忙(加锁超时)
    AUDIT_CLASS_DB = 2,
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    NOTICE_DB_OFFLINE = 6,
    SYSTEM_DB = 1,
};

constexpr uint64_t DB_LOCK = 0x1100000000000000ull;
constexpr uint64_t DB_DDL_LOCK = 0x1200000000000000ull;

void audit_step(const char* name, int32_t action) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t mode = find_audit_def(t->db_id, t->user_id, 0, AUDIT_CLASS_DB);
    if (mode) audit_reg(AUDIT_CLASS_DB, t->db_id, 0, 0, name, OBJ_DATABASE, action, mode);
}

bool is_default(const char* text) {
    static const char d[] = "DEFAULT";
    for (int i = 0;; i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (c != d[i]) return false;
        if (!c) return true;
    }
}

// The character set and time zone as stored: absent or DEFAULT is the
// configured default; anything else must be known.
const char* checked_charset(const char* text) {
    if (!text || is_default(text)) return def_charset;
    if (!check_charset(text)) lm_raise(3, E_BAD_CHARSET, text);
    return text;
}
const char* checked_timezone(const char* text) {
    if (!text || is_default(text)) return def_timezone;
    if (!check_timez(text)) lm_raise(3, ERR_TIME_ERR, text);  // 不正确的时区设置%s
    return text;
}

void need_system_db(int32_t action) {
    Thd* t = curr_thd();
    if (t->db_id != SYSTEM_DB) lm_raise(3, ERR_NEED_SYS_DB);  // 当前操作必须在系统库中进行
    if (!sys_check_auth || !sys_check_auth(SYSTEM_DB, t->user_id, 0, 0, 0, OBJ_DATABASE, action))
        lm_raise(3, ERR_NO_AUTH);
}

bool same_name(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// The one column of the selector, from the statement.
void do_alter_db(const char* name, int32_t mask, AlterdbStmt* s) {
    Table* t = get_sys_table(0, "SYS_DATABASES");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_DATABASES");
    LMVar key{};
    SetRef(&key, name, (uint32_t)strlen(name));
    CScan scan(-1, t, "DB_NAME", &key, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_DB_NO_EXIST, name);
    Record* r = new_record(t);
    switch (mask) {
    case 1: set_field_str(r, t, "DB_NAME", s->new_name); break;
    case 2: set_field_str(r, t, "CHAR_SET", checked_charset(s->charset)); break;
    case 4: set_field_str(r, t, "TIME_ZONE", checked_timezone(s->timezone)); break;
    case 8: set_field_dbstr(r, t, "COMMENTS", s->comment && *s->comment ? s->comment : nullptr); break;
    case 16: set_field_i4(r, t, "MAX_SIZE", s->max_size); break;
    case 32: set_field_i4(r, t, "MAX_USER_NUM", s->max_users); break;
    case 64: set_field_i4(r, t, "MAX_DBC_NUM", s->max_conns); break;
    case 128: set_field_i4(r, t, "MAX_TAB_NUM", s->max_tables); break;
    case 256: set_field_i4(r, t, "MAX_TRIG_NUM", s->max_triggers); break;
    case 512: set_field_i4(r, t, "MAX_VIEW_NUM", s->max_views); break;
    case 1024: set_field_i4(r, t, "MAX_SEQ_NUM", s->max_seqs); break;
    case 2048: set_field_i4(r, t, "MAX_PROC_NUM", s->max_procs); break;
    case 4096: set_field_i4(r, t, "MAX_PACK_NUM", s->max_packages); break;
    case 8192: set_field_i4(r, t, "MAX_UDT_NUM", s->max_types); break;
    case 16384: set_field_i4(r, t, "MAX_JOB_NUM", s->max_jobs); break;
    case 32768: set_field_bool(r, t, "ENABLE_ENCRY", s->encrypt); break;
    case 65536: set_field_bool(r, t, "ENABLE_POLICY", s->policy); break;
    case 131072: set_field_bool(r, t, "ENABLE_AUDIT", s->audit); break;
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
    scan.update(r);
}

}  // namespace

void ddl_cre_db(CreatedbStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    const char* name = s->name ? s->name : "";
    audit_step(name, ACTION_CREATE);
    need_system_db(ACTION_CREATE);
    const char* timezone = checked_timezone(s->timezone);
    const char* charset = checked_charset(s->charset);
    // No encryptor is registered in this build: a named one does not exist.
    if (s->encrypt_key) lm_raise(3, E_NO_ENCRYPTOR, s->encrypt_key);
    int32_t zone = check_zone_exist(s->zone);
    glock(DB_LOCK | SYSTEM_DB, LOCK_X, -1);
    DBInfo info{};
    if (get_db_info(name, info) && info.db_id > 0) {
        lm_raise(s->if_not_exists ? 1 : 3, ERR_DB_EXIST);  // 数据库已存在
        frame.commit();
        return;
    }
    int32_t id = alloc_db_id();
    reg_database(id, name, t->user_id, charset, timezone, nullptr, s->max_users, s->max_conns, s->max_size,
                 s->max_tables, s->max_views, s->max_seqs, s->max_triggers, s->max_procs, s->max_packages,
                 s->max_types, s->max_jobs, s->encrypt, s->policy, s->audit, (uint8_t)zone, 0);
    init_sys_auths(id, "SYSDBA");
    frame.commit();
}

void ddl_alter_db(AlterdbStmt* s) {
    DdlFrame frame;
    const char* name = s->name ? s->name : "";
    need_system_db(ACTION_ALTER);
    if (same_name(name, "SYSTEM")) lm_raise(3, ERR_DROP_SYS_DB);  // 不能删除系统库
    DBInfo info{};
    if (!get_db_info(name, info) || info.db_id <= 0) lm_raise(3, ERR_DB_NO_EXIST, name);  // 数据库%s不存在
    if (s->mask == 1) {
        DBInfo other{};
        if (!s->new_name || (get_db_info(s->new_name, other) && other.db_id > 0)) lm_raise(3, ERR_DB_EXIST);
    }
    // The new values are checked before the database goes offline.
    if (s->mask == 2) checked_charset(s->charset);
    if (s->mask == 4) checked_timezone(s->timezone);
    if (glock(DB_LOCK | (uint32_t)info.db_id, LOCK_X, ddl_timeout) == LOCK_REFUSED) lm_raise(3, E_LOCK_TIMEOUT);
    if (glock(DB_DDL_LOCK | (uint32_t)info.db_id, LOCK_X, ddl_timeout) == LOCK_REFUSED) lm_raise(3, E_LOCK_TIMEOUT);
    audit_step(name, ACTION_ALTER);

    // A failure while offline brings the database back online under its
    // old name before the frame rolls the row back.
    struct BackOnline {
        const char* name;
        bool armed = true;
        ~BackOnline() {
            if (!armed) return;
            ErrSlot failed;
            try {
                set_db_online_alter(name, true);
            } catch (...) {
            }
            failed.restore();
        }
    } back{name};
    set_db_online_alter(name, false);
    notify_other_nodes(info.db_id, 0, NOTICE_DB_OFFLINE, 0, nullptr);
    do_alter_db(name, s->mask, s);
    set_db_online_alter(s->mask == 1 ? s->new_name : name, true);
    back.armed = false;
    frame.commit();
}
