// Session built-in variables (vars.h): the name table, SET and SHOW by token,
// the SYS_VARS rows, the login text's word splitter and the optimizer mode.
#include "session/vars.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "catalog/cscan.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/net_int.h"
#include "session/results.h"
#include "session/thd_status.h"
#include "storage/row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/datetime/timezone.h"
#include "types/string/strconv.h"

// Turns a variable name into a token through one table and dispatches on that token to change,
// send or list session settings. SET and SHOW share the token numbers, so a table row, its cases
// in the two switches and its session field belong together. Some settings are mirrored into the
// running Thd or the transaction record, and both copies have to change together. Bad values leave
// through lm_raise, which the code counts on not returning, so checks stand ahead of the writes
// they protect.
DBC* g_dbg_dbc;

static const char* const CS_RANGE = "UTF8,GBK,GB18030,BINARY,etc.For details see show charsets";
static const char* const ISO_RANGE = "{READ COMMITTE,REPEATABLE READ,SERIALIZABLE}";
static const char* const TF = "{true,false}";
static const char* const VER_RANGE = "{201,301,302,303}";

// 36 rows carry the tokens 1 to 32, because SESSION_USER, CLIENT_ENCODING, SESSION_ISO_LEVEL and
// CURRENT_SCHEMA repeat the token of an earlier row. A new row needs SESSION_VAR_NUM raised with
// it: if the array were longer than its rows, the last entries would have a null name, which the
// lookup passes to strcasecmp. SET refuses by token in its switch, so a new row that must not be
// set needs a case there too.
const SessionVar session_var_tab[SESSION_VAR_NUM] = {
    {"DATABASE", 1, "", false, "库名"},
    {"USER", 2, "", false, "用户名"},
    {"SESSION_USER", 2, "", false, "同USER"},
    {"PASSWORD", 3, "", false, "密码"},
    {"ENCRYPTOR", 4, "", false, "加密字(预留暂未使用)"},
    {"CHAR_SET", 5, CS_RANGE, false, "字符集,默认使用lumo.ini的def_charset"},
    {"CLIENT_ENCODING", 5, CS_RANGE, false, "CHAR_SET"},
    {"TIME_ZONE", 6, "[GMT-12:59,GMT+14:59]", false, "时区,默认使用lumo.ini的def_timezone(预留暂未使用)"},
    {"TIME_FORMAT", 7, "YYYY-MM-DD HH24:MI:SS,YYYYMMDDHH24MISS,etc.", false,
     "时间格式,默认使用lumo.ini的def_timefmt"},
    {"ISO_LEVEL", 8, ISO_RANGE, false, "事务隔离级别,默认使用lumo.ini的def_iso_level"},
    {"SESSION_ISO_LEVEL", 8, ISO_RANGE, false, "同ISO_LEVEL"},
    {"LOCK_TIMEOUT", 9, "", false, "加锁超时时间(单位:ms,0表示无限等候,预留暂未使用)"},
    {"AUTO_COMMIT", 10, TF, false, "是否自动提交,默认使用lumo.ini的def_auto_commit"},
    {"STRICT_COMMIT", 11, TF, false, "是否严格提交,默认使用lumo.ini的strictly_commit"},
    {"VERSION", 12, VER_RANGE, true, "协议版本,默认使用201"},
    {"DRIVER_VERSION", 13, VER_RANGE, true, "用于查看通讯协议版本"},
    {"RESULT", 14, "{CHAR}", false, "按字符串返回数据字段类型值,默认按类型返回"},
    {"LANGUAGE", 15, "", false, "存储过程语言(预留暂未使用)"},
    {"RETURN_ROWID", 16, TF, false, "无统计的查询是否返回ROWID,默认false不返回"},
    {"RETURN_SCHEMA", 17, TF, false, "是否返回模式名,默认false不返回"},
    {"RETURN_CURSOR_ID", 18, TF, false, "是否游标方式取结果集,默认false直接返回结果集"},
    {"LOB_RET", 19, "{DESCRIPTOR,true,false}", false, "是否描述符方式取大对象数据,默认false直接返回数据"},
    {"EMPTY_STR_AS_NULL", 20, TF, false, "是否将空串作空值处理,默认使用lumo.ini的empty_str_as_null"},
    {"OPTIMIZER_MODE", 21, "{FIRST_ROWS(N),ALL_ROWS}", false, "优化模式,默认使用lumo.ini的def_optimize_mode"},
    {"COMPATIBLE_MODE", 22, "{NONE,ORACLE,MYSQL,POSTGRESQL}", false, "兼容模式"},
    {"FILTER_POLICY", 23, "{0,1,2,3}", false,
     "当前会话安全策略标志(0/1:忽略高密级,0表示聚合查询不忽略;2/3:读取高密级报错,2表示聚合查询不报错)"},
    {"TRANS_READONLY", 24, TF, false, "当前会话是否只执行只读事务"},
    {"SCHEMA", 25, "", false, "当前会话的默认模式(连接串上设置无效)"},
    {"CURRENT_SCHEMA", 25, "", false, "同SCHEMA"},
    {"DEBUG_PIPE", 26, "", false, "将当前会话设置为调试会话(预留暂未使用)"},
    {"CURSORS", 27, "", true, "当前会话上游标信息"},
    {"SESSION_CMDSTR", 28, "", true, "当前会话正在执行的SQL语句"},
    {"DISABLE_BINLOG", 29, TF, false, "当前会话禁用binlog日志记载"},
    {"IDENTITY_MODE", 30, "{DEFAULT,NULL_AS_AUTO_INCREMENT,ZERO_AS_AUTO_INCREMENT}", false,
     "自增列模式(0:DEFAULT;1:NULL值自增; 2:0和NULL值自增)"},
    {"APP_NAME", 31, "", false, "客户端应用程序名"},
    {"KEYWORD_FILTER", 32, "", false, "列表中关键字做标识符处理"},
};
const int32_t session_var_num = SESSION_VAR_NUM;

// Indexed by compatible_mode, so the order has to match the numbers SET assigns: ORACLE 1, MYSQL
// 2, POSTGRESQL 3, and 0 for the rest.
static const char* const compatible_map_str[] = {"NONE", "ORACLE", "MYSQL", "POSTGRESQL"};

enum {
    ERR_BOOL_VALUE = 559,
    ERR_INT_VALUE = 560,
    ERR_NO_DATABASE = 603,
    ERR_ISO_LEVEL = 1123,
    ERR_LANGUAGE = 558,
    ERR_BAD_VAR = 556,
    ERR_TRANS_FIRST = 965,
    ERR_TRANS_CHANGED = 1119,
    ERR_NO_USER = 498,
    ERR_ADMIN_RIGHTS = 913,
};

int32_t get_session_var_token(const char* name) {
    if (!name) return 0;
    // A linear search that returns the token and not the row, so synonyms cannot be told apart
    // afterwards: CHAR_SET and CLIENT_ENCODING both give 5. Callers keep the name as typed for
    // messages and results.
    for (const SessionVar& v : session_var_tab)
        if (!strcasecmp(v.name, name)) return v.token;
    return 0;
}

// Works in place and changes the bytes a to z only, so the bytes of multi-byte UTF-8 characters
// stay as they are. A null pointer is accepted.
static void upper_ascii(char* s) {
    for (; s && *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
}

// "TRUE"/"ON" 1, "FALSE"/"OFF" 0, anything else error 559.
static bool bool_value(const char* v) {
    if (!strcasecmp(v, "TRUE") || !strcasecmp(v, "ON")) return true;
    if (!strcasecmp(v, "FALSE") || !strcasecmp(v, "OFF")) return false;
    lm_raise(3, ERR_BOOL_VALUE);
    return false;
}

// Decimal digits only (the empty text is 0); a value beyond 32 bits is no
// integer of the variable either.
static int32_t digits_value(const char* v) {
    int64_t n = 0;
    for (const char* p = v; *p; p++) {
        if (*p < '0' || *p > '9') lm_raise(3, ERR_INT_VALUE);
        n = n * 10 + (*p - '0');
        // Tested after each digit, so n never exceeds 2147483647 * 10 + 9 and cannot overflow 64
        // bits however long the text is. 2147483647 passes; 2147483648 raises at its tenth digit.
        if (n > INT32_MAX) lm_raise(3, ERR_INT_VALUE);
    }
    return (int32_t)n;
}

// Returns the row count as the mode itself, so 0 means ALL_ROWS. FIRST_ROWS and FIRST_ROWS() give
// 1, FIRST_ROWS(10) gives 10, and FIRST_ROWS(0) is the same as ALL_ROWS.
int32_t parse_opti_mode(const char* text) {
    if (!strncasecmp(text, "FIRST_ROWS", 10)) {
        char rest[10];
        int n = 0;
        // Copies what follows the ten letters of the keyword without its parentheses. At most nine
        // characters are looked at, which leaves room for the terminator in rest[10]; later ones
        // are ignored.
        for (const char* p = text + 10; *p && p < text + 19; p++)
            if (*p != '(' && *p != ')') rest[n++] = *p;
        rest[n] = 0;
        if (n == 0) return 1;
        const char* p = rest;
        while (*p == ' ') p++;
        bool neg = *p == '-';
        if (neg) p++;
        // Reading stops at the first character that is no digit, so "(20 x)" gives 20 and text
        // without a leading number gives 0.
        int64_t v = 0;
        while (*p >= '0' && *p <= '9' && v < INT32_MAX) v = v * 10 + (*p++ - '0');
        if (v > INT32_MAX) v = INT32_MAX;
        return (int32_t)(neg ? -v : v);
    }
    if (!*text || !strcasecmp(text, "ALL_ROWS")) return 0;
    lm_raise(3, ERR_BAD_VAR);
    return 0;
}

// Splits in place: separators and the end of each word are overwritten with zero bytes, so the
// words point into the caller's text and live as long as it does. From "USER=bob PASSWORD='a b'"
// successive calls return USER, bob, PASSWORD and a b. As '=' and blank are both plain separators,
// a caller cannot tell from the result which one stood there.
char* get_next_word(char** cursor) {
    char* p = *cursor;
    while (*p == '=' || *p == ' ') *p++ = 0;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* w;
    // A quoted word ends at the next quote or at the end of the text; there is no escape for a
    // quote inside it. Two adjacent quotes give an empty word, which differs from the null
    // returned at the end.
    if (*p == '\'') {
        w = ++p;
        while (*p && *p != '\'') p++;
    } else {
        w = p;
        while (*p && *p != '=' && *p != ' ') p++;
    }
    // Steps over the delimiter only when there is one. At the end of the text the cursor stays on
    // the terminator, and the next call returns null.
    if (*p) *p++ = 0;
    *cursor = p;
    return w;
}

// ---- SET USER --------------------------------------------------------------

int get_user_status(int32_t db, const char* user) {
    // The table description is fetched with database 0, while the scan below reads the rows of db.
    Table* t = get_sys_table(0, "SYS_USERS");
    if (!t || !user) return 0;
    LMVar name{};
    SetData(&name, user, (uint32_t)strlen(user));
    int status = 0;
    try {
        CScan scan(db, t, "USER_NAME", &name, false);
        // The first matching row decides. The tests run in a fixed order, so a user who is both
        // past the validity end and locked is reported as 1, not 2.
        if (scan.begin() && scan.next()) {
            // No end of validity written: valid without end.
            if (!cata_test_null(&scan, "UNTIL_TIME") && get_field_i8(&scan, "UNTIL_TIME") < sys_time_us) status = 1;
            else if (get_field_bool(&scan, "LOCKED")) status = 2;
            else if (get_field_bool(&scan, "EXPIRED")) status = 3;
        }
    } catch (...) {
        // The key cell has to be released on both ways out, since the scan and the field reads may
        // raise.
        ReleaseVar(&name);
        throw;
    }
    ReleaseVar(&name);
    return status;
}

// ALL_RIGHTS covers bits 0 to 62 and LOW_RIGHTS bits 0 to 22, so the bits 28 and 30 tested below
// belong to the first mask but not to the second.
constexpr uint64_t ALL_RIGHTS = 0x7FFFFFFFFFFFFFFFull, LOW_RIGHTS = 0x7FFFFF;

// The database-level rights of mask that the user holds.
static uint64_t held_rights(int32_t db, int32_t user, uint64_t mask) {
    // check_auth works on left in place, and the bits it clears are the rights found. With mask 6
    // and 2 remaining, the result is 4.
    uint64_t left = mask;
    check_auth(db, user, 0, 0, &left);
    return mask & ~left;
}

// Runs the checks of a switch of the login user to target (uid) and raises
// when the switch is not allowed.
static void check_user_switch(DBC* d, int32_t db, int32_t uid) {
    // Users 2 and 3 are refused as targets for every login user, themselves included. The ids 1, 2
    // and 3 have rules of their own below; other login users take the general path.
    if (uid == 2 || uid == 3) lm_raise(3, ERR_NO_AUTH);
    const uint64_t bit28 = 1ull << 28, bit30 = 1ull << 30;
    // The rules are measured from the login user, not from curr_user_id. set_user leaves user_id
    // alone, so a second SET USER is judged like the first and switches do not build on each
    // other.
    int32_t login = d->user_id;
    // Login users 2 and 3 may each switch only to a user that holds one particular right, bit 30
    // for 2 and bit 28 for 3. They return here and skip the administrative check at the end.
    if (login == 2) {
        if (!held_rights(db, uid, bit30)) lm_raise(3, ERR_NO_AUTH);
        return;
    }
    if (login == 3) {
        if (!held_rights(db, uid, bit28)) lm_raise(3, ERR_NO_AUTH);
        return;
    }
    if (login != 1) {
        // Any one of the low 23 rights is enough here; the result is a mask and is only tested for
        // being non-zero.
        if (!held_rights(db, login, LOW_RIGHTS)) lm_raise(3, ERR_NO_AUTH);
        // A user may only become a user that holds nothing it does not hold
        // itself, and never the first user: else SET USER would be a way to
        // rights the login user was never granted.
        if (uid == 1) lm_raise(3, ERR_NO_AUTH);
        uint64_t target = held_rights(db, uid, ALL_RIGHTS);
        // Subset test: every right of the target must also be held by the login user. If the
        // target holds 5 and the login user only 4 of it, 4 differs from 5 and the switch is
        // refused.
        if ((held_rights(db, login, target) & target) != target) lm_raise(3, ERR_NO_AUTH);
    }
    // Reached by login user 1 and by ordinary users. A target holding bit 28 or 30 is refused even
    // when the login user holds the same bits, but going back to the login user itself passes.
    if (uid != login && held_rights(db, uid, bit28 | bit30)) lm_raise(3, ERR_ADMIN_RIGHTS);
}

// Everything that may refuse the switch runs before the first write, so a refused SET USER leaves
// the old user fully in place. The name may be upper-cased in the caller's buffer.
static void set_user(DBC* d, char* name) {
    if (strlen(name) > 127) lm_raise(3, NAME_TOO_LONG, 128);
    if (!cata_case_sensitive) upper_ascii(name);
    Thd* t = curr_thd();
    int32_t db = t ? t->db_id : d->db_id;
    int32_t uid = get_user_id(db, name);
    if (uid < 1) lm_raise(3, ERR_NO_USER, name);
    switch (get_user_status(db, name)) {
    case 1: lm_raise(3, ERR_18062); break;
    case 2: lm_raise(3, ERR_18063); break;
    case 3: lm_raise(3, ERR_18064); break;
    default: break;
    }
    check_user_switch(d, db, uid);
    // Both are looked up before the lock is taken, so the mutex covers plain field writes only and
    // the four values change as one for a reader holding it.
    int64_t policy = cache_get_usr_policy(db, name);
    int32_t encry = cache_get_usr_encry_id(db, name);
    {
        // The session manager reads these fields under the list mutex.
        NetGuard g(&net_mutex[d->thread_no]);
        snprintf(d->user_name, sizeof d->user_name, "%s", name);
        // The switch also resets the default schema to the user's own id, dropping an earlier SET
        // SCHEMA. SHOW SCHEMA falls back to a user name for such an id.
        d->curr_user_id = d->schema_id = uid;
        d->policy = policy;
        d->encry_id = encry;
    }
    if (t) t->user_id = t->schema_id = uid;
}

// ---- SET ---------------------------------------------------------------------

static void need_database() {
    // Passing this check also proves that curr_thd() is not null, which set_schema relies on when
    // it uses the Thd without a test.
    Thd* t = curr_thd();
    if (!t || t->db_id == 0) lm_raise(3, ERR_NO_DATABASE);
}

static void set_trans_readonly(DBC* d, const char* value) {
    // Parsed before the transaction is looked at, so a bad value raises even when the session has
    // no transaction and the call would change nothing.
    bool on = bool_value(value);
    TransCtl* t = d->trans;
    if (!t) return;
    // The request being run is the transaction's command 1: any command
    // before it means a statement already ran in this transaction.
    if (t->active && t->curr_cid > 1) lm_raise(3, ERR_TRANS_FIRST);
    // Only switching on is refused after changes; switching off passes this test whatever
    // modify_count is.
    if (on && t->modify_count > 0) lm_raise(3, ERR_TRANS_CHANGED);
    t->read_only = on ? 1 : 0;
}

static void set_schema(DBC* d, const char* value) {
    need_database();
    Thd* t = curr_thd();
    int32_t id;
    // DEFAULT goes back to the schema of the current user, which after SET USER is the user
    // switched to and not the login user.
    if (!strcasecmp(value, "DEFAULT")) {
        id = d->curr_user_id;
    } else {
        // Empty text is turned into id 0 without a lookup and then raises like an unknown schema.
        // Both copies of the id are written only after this check.
        id = *value ? get_schema_id(t->db_id, value) : 0;
        if (id <= 0) lm_raise(3, SCHEMA_NOT_EXIST, value);
    }
    d->schema_id = id;
    t->schema_id = id;
}

static void set_keyword_filter(DBC* d, const char* value) {
    // An empty value keeps the list already set; it does not clear it.
    if (!*value) return;
    size_t n = strlen(value);
    // The list is stored with a comma at both ends, so each entry, the first and last included,
    // has one on either side: DATE,TIME becomes ,DATE,TIME, and needs 9 + 3 bytes with the
    // terminator. The new text is built before the old one is freed, so a failing allocation
    // leaves the old list usable.
    char* f = (char*)mc_alloc_size(d->mem ? d->mem : curr_mem(), n + 3);
    snprintf(f, n + 3, ",%s,", value);
    if (d->keyword_filter) mc_free(d->keyword_filter);
    d->keyword_filter = f;
}

static void set_debug_pipe(DBC* d, const char* value) {
    // Unlike the other switches this one raises no error on odd text: whatever is not TRUE or ON
    // counts as off.
    bool on = !strcasecmp(value, "TRUE") || !strcasecmp(value, "ON");
    NetGuard g(&net_mutex[d->thread_no]);
    if (on) g_dbg_dbc = d;
    else g_dbg_dbc = nullptr;
}

int set_session_builtin_var(DBC* d, const char* name, char* value, bool quiet) {
    int32_t tok = get_session_var_token(name);
    if (tok == 0) {
        // With quiet set, an unknown name is reported by the result alone, so the caller can go on
        // with other names. Errors in the value of a known name raise in either case.
        if (quiet) return 0;
        lm_raise(3, ERR_SESSION_VAR, name);
    }
    // The literal is never written to: upper_ascii stops at its terminator at once. From here on
    // the cases can rely on a non-null value.
    if (!value) value = (char*)"";
    switch (tok) {
    case 1: case 3: case 12: case 13: case 27: case 28:
        lm_raise(3, ERR_SYSVAR_CANNOT_MODIFY, name);
        break;
    case 2: set_user(d, value); break;
    case 4: break;
    case 5: {
        upper_ascii(value);
        if (!check_charset(value)) lm_raise(3, ERR_NO_CHAR_SET, value);
        CharSet* cs = load_charset(value);
        if (!cs) lm_raise(3, ERR_NO_CHAR_SET, value);
        snprintf(d->charset_name, sizeof d->charset_name, "%s", value);
        d->client_charset = cs;
        // The running Thd keeps its own charset pointer. It is updated only when it serves this
        // session, so setting a variable on another session does not change the charset of the
        // calling thread.
        if (Thd* t = curr_thd(); t && t->dbc == d) t->client_charset = cs;
        break;
    }
    case 6:
        need_database();
        upper_ascii(value);
        // The length is tested first, so snprintf below cannot cut the zone short and store a text
        // that was never checked.
        if (strlen(value) >= sizeof d->time_zone || !check_timez(value)) lm_raise(3, ERR_TIME_ERR, value);
        snprintf(d->time_zone, sizeof d->time_zone, "%s", value);
        break;
    case 7:
        need_database();
        if (strlen(value) > 31) lm_raise(3, ERR_NO_DATABASE);
        snprintf(d->time_format, sizeof d->time_format, "%s", value);
        break;
    case 8: {
        int32_t n = digits_value(value);
        if (n > 3) lm_raise(3, ERR_ISO_LEVEL);
        // Takes the number, not the name: 0 is READ ONLY, 1 READ COMMITTED, 2 REPEATABLE READ and
        // 3 SERIALIZABLE, as SHOW prints them. A transaction object already there follows at once,
        // and a level from 1 to 3 also clears a read_only flag set through TRANS_READONLY.
        d->iso_level = n;
        if (d->trans) {
            d->trans->iso_level = (uint32_t)n;
            d->trans->read_only = n == 0;
        }
        break;
    }
    case 9: d->lock_timeout = digits_value(value); break;
    case 10: d->auto_commit = bool_value(value); break;
    case 11: d->strict_commit = bool_value(value); break;
    // Text other than CHAR raises no error and goes back to results by type.
    case 14: d->result_as_char = !strcasecmp(value, "CHAR"); break;
    case 15:
        if (!strcasecmp(value, "PL/SQL")) d->language = 0;
        else if (!strcasecmp(value, "TSQL")) lm_raise(3, ERR_NOT_SUPPORT_TSQL);
        else lm_raise(3, ERR_LANGUAGE, value);
        break;
    case 16: d->return_rowid = bool_value(value); break;
    case 17: d->return_schema = bool_value(value); break;
    case 18: d->return_cursor_id = bool_value(value); break;
    case 19: d->lob_ret = bool_value(value); break;
    case 20: d->empty_str_as_null = bool_value(value); break;
    case 21: d->optimizer_mode = parse_opti_mode(value); break;
    case 22:
        // An unknown name raises no error and selects 0, the same as NONE.
        d->compatible_mode = !strcasecmp(value, "ORACLE") ? 1 : !strcasecmp(value, "MYSQL") ? 2
                           : !strcasecmp(value, "POSTGRESQL") ? 3 : 0;
        break;
    case 23: d->filter_policy = digits_value(value); break;
    case 24: set_trans_readonly(d, value); break;
    case 25: set_schema(d, value); break;
    case 26: set_debug_pipe(d, value); break;
    case 29: d->disable_binlog = bool_value(value); break;
    case 30:
        if (!strcasecmp(value, "NULL_AS_AUTO_INCREMENT")) d->identity_mode = 1;
        else if (!strcasecmp(value, "ZERO_AS_AUTO_INCREMENT")) d->identity_mode = 2;
        else if (!strcasecmp(value, "DEFAULT_IDENTITY_MODE") || !strcasecmp(value, "DEFAULT")) d->identity_mode = 0;
        else lm_raise(3, ERR_INVALID_IDENTITY_MODE, value);
        break;
    case 31:
        // The buffer is zeroed first so no tail of a longer earlier name remains; the precision
        // keeps at most 127 bytes of the new one.
        memset(d->app_name, 0, sizeof d->app_name);
        snprintf(d->app_name, sizeof d->app_name, "%.127s", value);
        break;
    case 32: set_keyword_filter(d, value); break;
    default: break;
    }
    return 1;
}

// ---- SHOW ----------------------------------------------------------------------

int32_t show_session_builtin_var(DBC* d, const char* name) {
    int32_t tok = get_session_var_token(name);
    // VERSION gives 0 like an unknown name, while DRIVER_VERSION, token 13, sends the version.
    if (tok == 0 || tok == 12) return 0;
    Thd* t = curr_thd();
    // The thread's database comes first; the session's own is the fallback when there is no Thd or
    // it has none set.
    int32_t db = t && t->db_id ? t->db_id : d->db_id;
    char text[64];
    switch (tok) {
    case 1: case 3: case 4: break;
    case 2: {
        // The names returned here and for SCHEMA are allocated blocks that this function has to
        // free after sending.
        char* user = get_user_name(db, d->curr_user_id);
        if (!user) lm_raise(3, ERR_SESSION_VAR, name);
        send_str_var(d, name, user);
        mc_free(user);
        break;
    }
    case 5: send_str_var(d, name, d->charset_name); break;
    case 6: send_str_var(d, name, d->time_zone); break;
    case 7: send_str_var(d, name, d->time_format); break;
    case 8: {
        static const char* const iso[] = {"READ ONLY", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
        if (d->iso_level >= 0 && d->iso_level <= 3) send_str_var(d, name, iso[d->iso_level]);
        break;
    }
    case 9: send_int_var(d, name, d->lock_timeout); break;
    case 10: send_bool_var(d, name, d->auto_commit); break;
    case 11: send_bool_var(d, name, d->strict_commit); break;
    case 13: send_int_var(d, name, d->version); break;
    case 14: send_str_var(d, name, d->result_as_char ? "CHAR" : "DEFAULT"); break;
    case 15: send_str_var(d, name, d->language == 1 ? "TSQL" : "PL/SQL"); break;
    case 16: send_bool_var(d, name, d->return_rowid); break;
    case 17: send_bool_var(d, name, d->return_schema); break;
    case 18: send_bool_var(d, name, d->return_cursor_id); break;
    case 19: send_bool_var(d, name, d->lob_ret); break;
    case 20: send_bool_var(d, name, d->empty_str_as_null); break;
    case 21:
        // The inverse of parse_opti_mode: 0 prints ALL_ROWS, 10 prints FIRST_ROWS(10). The longest
        // text, with -2147483648, takes 24 bytes with its terminator.
        if (d->optimizer_mode) snprintf(text, sizeof text, "FIRST_ROWS(%d)", d->optimizer_mode);
        else snprintf(text, sizeof text, "ALL_ROWS");
        send_str_var(d, name, text);
        break;
    case 22:
        // A mode outside 0 to 3 is shown as NONE, so the index never leaves the array.
        send_str_var(d, name, compatible_map_str[d->compatible_mode >= 0 && d->compatible_mode <= 3 ? d->compatible_mode : 0]);
        break;
    case 23: send_int_var(d, name, d->filter_policy); break;
    case 24: send_bool_var(d, name, d->trans && d->trans->read_only); break;
    case 25: {
        char* s = get_schema_name(db, d->schema_id);
        // The id may be that of a user, as after SET USER, so a user name is tried when no schema
        // has it. If neither is found, an empty text is sent.
        if (!s) s = get_user_name(db, d->schema_id);
        send_str_var(d, name, s ? s : "");
        if (s) mc_free(s);
        break;
    }
    case 26: send_bool_var(d, name, g_dbg_dbc == d); break;
    case 27: send_cursors_info(d); break;
    case 28: send_conn_sql_cmd(d); break;
    case 29: send_bool_var(d, name, d->disable_binlog); break;
    case 30:
        send_str_var(d, name, d->identity_mode == 1 ? "NULL_AS_AUTO_INCREMENT"
                              : d->identity_mode == 2 ? "ZERO_AS_AUTO_INCREMENT" : "DEFAULT");
        break;
    case 31: send_str_var(d, name, d->app_name); break;
    // Shown as stored, with the commas that SET put around the list.
    case 32: send_str_var(d, name, d->keyword_filter ? d->keyword_filter : ""); break;
    default: break;
    }
    return tok;
}

// ---- SYS_VARS rows ---------------------------------------------------------------

void append_session_var_rows(MemCtx* ctx, XVector<SRow*>& rows) {
    enum { COLS = 9 };
    // One scratch record, a header followed by nine cells, is refilled for every variable. It
    // comes from the current context, while the rows handed out are made in ctx.
    Record* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * COLS));
    rec->col_num = COLS;
    LMVar* c = rec_cells(rec);
    Thd* t = curr_thd();
    const CharSet* db_cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    try {
        for (const SessionVar& v : session_var_tab) {
            // Clears the cells of the previous row before they are filled again.
            for (int i = 0; i < COLS; i++) ResetVar(&c[i]);
            set_i4(&c[0], my_node_id);
            SetData(&c[1], v.name, (uint32_t)strlen(v.name));
            // VAR_VALUE is null in every row; the current value is obtained through SHOW.
            SetNull(&c[2]);
            const char* access = v.read_only ? "R" : "R/W";
            SetData(&c[3], access, (uint32_t)strlen(access));
            set_bool(&c[4], false);
            set_i4(&c[5], 3);
            SetData(&c[6], v.range, (uint32_t)strlen(v.range));
            set_i4(&c[7], 3);
            int n = 0;
            // Descriptions are kept as UTF-8 and converted to the database's charset, or left in
            // UTF-8 when the thread has none. The text is freed before make_srow runs, so the cell
            // must not depend on it.
            char* d = strconv(curr_mem(), &lm_charset_utf8_general_ci, db_cs, v.descri, (int)strlen(v.descri), &n);
            SetData(&c[8], d, (uint32_t)n);
            mc_free(d);
            rows.add(make_srow(ctx, rec));
        }
    } catch (const LMEx&) {
        // The scratch record is released here as well as on the normal way out. Rows added before
        // the failure stay in the caller's vector.
        for (int i = 0; i < COLS; i++) ReleaseVar(&c[i]);
        mc_free(rec);
        throw;
    }
    for (int i = 0; i < COLS; i++) ReleaseVar(&c[i]);
    mc_free(rec);
}
