// System and session information built-ins: names of the current user,
// schema and database, node facts, clocks, the last error, the version, node
// paths, USERENV, SYS_CONTEXT, GET_TYPE_SPACE and PI (sys_func.h).
//
// Clocks read gettimeofday at each call; local time is UTC plus the server
// zone g_sys_timez taken from def_timezone at start. The session's
// TIME_ZONE is shown by USERENV but never enters a computation.
#include "types/string/sys_func.h"

#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/database.h"
#include "catalog/mount.h"
#include "catalog/schema.h"
#include "catalog/type_alias.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "capture/modi.h"
#include "memory/memctx.h"
#include "procedural/interpreter/interp.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/user_vars.h"
#include "sql/analyse.h"
#include "sql/raw_nodes.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"
#include "types/string/strconv.h"

namespace {

enum {
    ERR_LEN_INVALID = 578,        // 10034
    ERR_USERENV_KEY = 1223,       // 19235
};
const int64_t USEC_DAY = 86400000000LL;

Thd* thd() { return curr_thd(); }
// Yields null both without a thread and on a thread without a session. The built-ins that need a
// session test for this and answer NULL.
DBC* sess() { return curr_thd() ? curr_thd()->dbc : nullptr; }
// Falls back to UTF-8 when there is no thread or the thread has no set, so callers can use the
// result without a null check.
CharSet* db_cs() {
    Thd* t = thd();
    return t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
}

// A UTF-8 name as a CHAR value of the current database's set.
void put_name(LMVar* r, const char* name) {
    // A missing name becomes NULL, while an empty one stays an empty text.
    if (!name) return SetNull(r);
    strconv(&lm_charset_utf8_general_ci, db_cs(), name, (int)strlen(name), r);
}

// Stores the bytes as they are, without the character set conversion that put_name does.
void put_text(LMVar* r, const char* s) { SetStr(r, s, (uint32_t)strlen(s)); }

// Both values come from one clock reading, so they differ by exactly the zone: with g_sys_timez
// 28800, local is 28800000000 microseconds ahead of utc.
void now(int64_t* local, int64_t* utc) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    *utc = (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
    *local = ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

// Whole days since 1970-01-01: 90061000000 us (1 day, 1 h, 1 min, 1 s) gives day 1.
int32_t day_of(int64_t us) { return (int32_t)(us / USEC_DAY); }
// Milliseconds since midnight: the same 90061000000 us gives 90061000 - 86400000 = 3661000.
int32_t ms_of_day(int64_t us) { return (int32_t)(us / 1000 - (us / USEC_DAY) * 86400000LL); }

int64_t boot_time() {
    // Node ids count from 1 and index the array at id - 1. Without a node table or with an id out
    // of range the result is 0, which get_uptime then subtracts like any other start time.
    if (!clu_nodes || my_node_id < 1 || my_node_id > max_node_num) return 0;
    return clu_nodes[my_node_id - 1].join_time;
}

bool key_is(const char* key, int len, const char* name) {
    // Comparing lengths first means the key needs no terminating NUL and a mere prefix such as
    // "LANG" never matches "LANGUAGE".
    if ((int)strlen(name) != len) return false;
    for (int i = 0; i < len; i++)
        if (toupper((unsigned char)key[i]) != toupper((unsigned char)name[i])) return false;
    // The casts to unsigned char above are required because toupper is undefined for negative char
    // values, which bytes from 0x80 up can be.
    return true;
}

// USERENV's look-up; NULL for a NULL key or no session.
void userenv(const LMVar* k, LMVar* r) {
    DBC* d = sess();
    if (!d || var_is_null(k)) return SetNull(r);
    const char* key = var_data(k);
    int len = (int)k->len;
    char buf[160];
    const char* cs = d->db_charset ? d->db_charset->charset_name : db_cs()->charset_name;
    if (key_is(key, len, "SESSIONID") || key_is(key, len, "SID")) {
        snprintf(buf, sizeof buf, "%d", d->session_id);
    } else if (key_is(key, len, "CURRENT_USER") || key_is(key, len, "SESSION_USER")) {
        // An empty user name is answered with NULL. A present one goes straight to the cell, so
        // the size of buf does not limit it.
        if (!d->user_name[0]) return SetNull(r);
        return put_text(r, d->user_name);
    } else if (key_is(key, len, "CURRENT_USERID") || key_is(key, len, "SESSION_USERID")) {
        snprintf(buf, sizeof buf, "%d", d->curr_user_id);
    } else if (key_is(key, len, "LANG")) {
        snprintf(buf, sizeof buf, "%s", cs);
    } else if (key_is(key, len, "LANGUAGE")) {
        snprintf(buf, sizeof buf, "%s.%s", d->time_zone, cs);
    } else if (key_is(key, len, "PID")) {
        snprintf(buf, sizeof buf, "%d", lm_pid);
    } else if (key_is(key, len, "IP_ADDRESS")) {
        memset(buf, 0, 32);
        // The cast to TcpDBC is valid only for a TCP connection. Others format address 0 here,
        // whereas get_curr_ip gives them an empty text.
        ip_to_str(d->conn_type == CONN_TCP ? (uint32_t)((TcpDBC*)d)->peer_ip : 0, buf);
    } else if (key_is(key, len, "ISDBA")) {
        Thd* t = thd();
        // The mask has its 23 low bits set and is passed by address. The user counts as DBA only
        // if all 23 are still set after a successful check; user id 1 short-circuits the check.
        uint64_t mask = 0x7FFFFF;
        bool dba = d->curr_user_id == 1 ||
                   (check_auth(t->db_id, t->user_id, 0, 0, &mask) && (mask & 0x7FFFFF) == 0x7FFFFF);
        snprintf(buf, sizeof buf, "%s", dba ? "TRUE" : "FALSE");
    } else {
        // The key is copied because its bytes carry a length and need not end in a NUL, which
        // c_str() guarantees.
        std::string shown(key, (size_t)len);
        lm_raise(3, ERR_USERENV_KEY, shown.c_str());
        return;
    }
    put_text(r, buf);
}

// Indexed from 0 for Sunday, and the months below from 0 for January. time_of_day relies on this
// order.
const char* const week_abbr[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_abbr[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void get_curr_schema(SysFuncArgs*, LMVar* r) {
    Thd* t = thd();
    DBC* d = sess();
    // A session implies a thread, so testing d first makes it valid to read t->db_id.
    if (!d || !t->db_id) return SetNull(r);
    char* name = get_schema_name(t->db_id, d->schema_id);
    // An id that names no schema is looked up as a user id. If that fails too, put_name turns the
    // null into NULL.
    if (!name) name = get_user_name(t->db_id, d->schema_id);
    put_name(r, name);
}

void get_curr_user(SysFuncArgs*, LMVar* r) {
    DBC* d = sess();
    if (!d) return SetNull(r);
    put_name(r, d->user_name);
}

void get_sys_user(SysFuncArgs*, LMVar* r) {
    DBC* d = sess();
    if (!d) return SetNull(r);
    // The login name is a separate field from the user_name that get_curr_user shows, so the two
    // can differ.
    put_name(r, d->login_user_name);
}

void get_curr_dbname(SysFuncArgs*, LMVar* r) {
    Thd* t = thd();
    if (!t->db_id) return SetNull(r);
    DBInfo info{};
    // A database that cannot be looked up gives an empty text; only the absence of a current
    // database gives NULL.
    put_name(r, get_db_info(t->db_id, info) ? info.db_name : "");
}

void get_curr_ip(SysFuncArgs*, LMVar* r) {
    DBC* d = sess();
    if (!d) return SetNull(r);
    char buf[32] = {0};
    // The buffer starts zeroed, so a connection that is not TCP yields an empty text.
    if (d->conn_type == CONN_TCP) ip_to_str((uint32_t)((TcpDBC*)d)->peer_ip, buf);
    put_text(r, buf);
}

void get_curr_nodeid(SysFuncArgs*, LMVar* r) { set_i4(r, my_node_id); }
void get_max_node_num(SysFuncArgs*, LMVar* r) { set_i4(r, max_node_num); }
void get_store_node_num(SysFuncArgs*, LMVar* r) { set_i4(r, stosrv_num); }
void get_gather_node_num(SysFuncArgs*, LMVar* r) { set_i4(r, modi_node_num); }
void get_boot_time(SysFuncArgs*, LMVar* r) { set_i8(r, boot_time()); }
// Uses the shared sys_time_us counter instead of a fresh clock reading, and drops the fraction:
// 2500000 us of uptime gives 2.
void get_uptime(SysFuncArgs*, LMVar* r) { set_i8(r, (sys_time_us - boot_time()) / 1000000); }

void get_curr_datetime(SysFuncArgs*, LMVar* r) {
    int64_t l, u;
    now(&l, &u);
    // A DATETIME travels as 64-bit microseconds, a DATE as 32-bit days and a TIME as 32-bit
    // milliseconds; the setter has to match the type registered for the method.
    set_i8(r, l);
}
void get_curr_date(SysFuncArgs*, LMVar* r) {
    int64_t l, u;
    now(&l, &u);
    set_i4(r, day_of(l));
}
void get_curr_time(SysFuncArgs*, LMVar* r) {
    int64_t l, u;
    now(&l, &u);
    set_i4(r, ms_of_day(l));
}
void get_utctimestamp(SysFuncArgs*, LMVar* r) {
    int64_t l, u;
    now(&l, &u);
    set_i8(r, u);
}
void get_utcdate(SysFuncArgs*, LMVar* r) {
    int64_t l, u;
    now(&l, &u);
    set_i4(r, day_of(u));
}
void get_utctime(SysFuncArgs*, LMVar* r) {
    int64_t l, u;
    now(&l, &u);
    set_i4(r, ms_of_day(u));
}
void get_curr_timestamp(SysFuncArgs*, LMVar* r) {
    int64_t l, u;
    now(&l, &u);
    // The value is the UTC instant with the zone beside it in minutes, so 28800 seconds becomes
    // 480. Passing local time here would count the zone twice.
    set_dtz(r, u, (int16_t)(g_sys_timez / 60));
}

// The transaction's and the statement's start times are local whole
// seconds; a thread without a transaction reads the clock.
void get_trans_timestamp(SysFuncArgs*, LMVar* r) {
    TransCtl* c = thd()->curr_trans;
    int64_t s = c && c->start_t ? c->start_t : sys_time;
    // The zone is taken off to get back to UTC: local second 100000 with zone 28800 gives 71200
    // seconds, stored as 71200000000 us with offset 480.
    set_dtz(r, (s - g_sys_timez) * 1000000, (int16_t)(g_sys_timez / 60));
}
void get_statement_timestamp(SysFuncArgs*, LMVar* r) {
    TransCtl* c = thd()->curr_trans;
    // Differs from the transaction form only in reading last_cmd_t, the time of the latest
    // command.
    int64_t s = c && c->last_cmd_t ? c->last_cmd_t : sys_time;
    set_dtz(r, (s - g_sys_timez) * 1000000, (int16_t)(g_sys_timez / 60));
}

void time_of_day(SysFuncArgs*, LMVar* r) {
    int64_t l, u;
    now(&l, &u);
    tagDateTime tm{};
    dt2tm(l, &tm);
    int64_t sec = tm.secs;
    int64_t usec = tm.usecs;
    char zone[64];
    // Upper-casing works in place, so it is done on a copy that leaves the shared def_timezone
    // untouched; a zone text beyond 63 bytes is cut.
    snprintf(zone, sizeof zone, "%s", def_timezone ? def_timezone : "");
    for (char* p = zone; *p; p++) *p = (char)toupper((unsigned char)*p);
    char buf[128];
    // The double modulo folds a negative weekday into 0..6, for example -1 into 6, and the next
    // line maps an invalid month to January, so neither table is read out of bounds.
    int wd = ((tm.weekday % 7) + 7) % 7;
    int mon = tm.month >= 1 && tm.month <= 12 ? tm.month - 1 : 0;
    // secs counts from midnight, so 3661 prints as 01:01:01. With a 63-byte zone the usual line is
    // 95 bytes, which fits buf and makes n the true length.
    int n = snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d.%06d %04d %s", week_abbr[wd],
                     month_abbr[mon], tm.day, (int)(sec / 3600), (int)(sec % 3600 / 60),
                     (int)(sec % 60), (int)usec, tm.year, zone);
    SetStr(r, buf, (uint32_t)n);
}

// Inside an exception handler SQLCODE and SQLERRM tell of the error it
// handles until it ends, also in the handler's own SQL statements (which
// start with the thread's error cleared) and after them.
void get_err_code(SysFuncArgs*, LMVar* r) {
    Thd* t = thd();
    int32_t code;
    const char* text;
    // code and text are read only after pl_handled_error returns true; otherwise the thread's own
    // error decides, and no error gives 0.
    if (pl_handled_error(t, &code, &text)) return set_i4(r, code);
    set_i4(r, t->err_level > 0 ? t->err_code : 0);
}

void get_err_str(SysFuncArgs*, LMVar* r) {
    Thd* t = thd();
    int32_t code;
    const char* text;
    if (pl_handled_error(t, &code, &text)) return put_name(r, text[0] ? text : "System running normally.");
    // Without an error the text is NULL although SQLCODE gives 0; the fixed sentence appears only
    // for an error with an empty text.
    if (t->err_level <= 0) return SetNull(r);
    put_name(r, t->err_text[0] ? t->err_text : "System running normally.");
}

// The recorded text answers only for the recorded error (code 0 or equal to
// the recorded code); any other code shows the error table's own text, so
// an unrelated earlier error never answers for another code.
void get_err_str_by_code(SysFuncArgs* a, LMVar* r) {
    Thd* t = thd();
    if (!sess()) return SetNull(r);
    const LMVar* v = &a->args[0];
    int32_t c = var_is_null(v) ? 0 : v->value.i4;
    // The unsigned cast rejects negative codes in the same test, as -1 becomes 4294967295. What
    // remains fits the five digits printed below.
    if ((uint32_t)c > 99999) return SetNull(r);
    int32_t rec_code;
    const char* rec_text;
    bool recorded = pl_handled_error(t, &rec_code, &rec_text);
    if (!recorded) {
        recorded = t->err_level > 0;
        rec_code = t->err_code;
        rec_text = t->err_text;
    }
    // Code 0, which a NULL argument also becomes, asks for the recorded error and stays 0 when
    // there is none.
    if (c == 0) c = recorded ? rec_code : 0;
    const char* text = nullptr;
    // A recorded text shorter than 2 bytes gives way to the error table's message and is used only
    // if the table has no entry.
    if (recorded && c == rec_code && strlen(rec_text) >= 2) text = rec_text;
    if (!text) {
        const ErrInfo* e = get_sys_err_info_by_code(c);
        text = e ? e->msg : (recorded && c == rec_code ? rec_text : "");
    }
    int n = 0;
    char* conv = strconv(curr_mem(), &lm_charset_utf8_general_ci, db_cs(), text, (int)strlen(text), &n);
    // The prefix, as in "ERR-00860: ", takes 11 bytes and the NUL one more, so 21 leaves spare
    // room: a 10-byte text gets 31 bytes and fills 21.
    size_t room = (size_t)n + 21;
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)room);
    int len = snprintf(buf, room, "ERR-%05d: %.*s", c, n, conv);
    SetStr(r, buf, (uint32_t)(len < (int)room ? len : (int)room - 1));
    mc_free(buf);
}

void get_version(SysFuncArgs*, LMVar* r) { put_text(r, "LumoDB 12.0.0"); }

static void node_dir(SysFuncArgs* a, LMVar* r, bool work) {
    const LMVar* v = &a->args[0];
    int32_t n = var_is_null(v) ? 0 : v->value.i4;
    // A NULL argument was turned into 0 above and is refused here like any other number outside
    // 1..max_node_num.
    if (n <= 0 || n > max_node_num) {
        lm_raise(3, ERR_CLU_NOT_EXIST_NODE, n);
        return;
    }
    char* dir = work ? cata_work_dir((uint16_t)n) : cata_install_dir((uint16_t)n);
    put_text(r, dir ? dir : "");
}
void get_work_path(SysFuncArgs* a, LMVar* r) { node_dir(a, r, true); }
void get_install_path(SysFuncArgs* a, LMVar* r) { node_dir(a, r, false); }

void get_userenv(SysFuncArgs* a, LMVar* r) { userenv(&a->args[0], r); }

void sys_context(SysFuncArgs* a, LMVar* r) {
    DBC* d = sess();
    const LMVar* ns = &a->args[0];
    if (!d || var_is_null(ns)) return SetNull(r);
    // This namespace shares USERENV's look-up, so an unknown key raises an error there, while an
    // unknown attribute of another namespace gives NULL below.
    if (key_is(var_data(ns), (int)ns->len, "USERENV")) return userenv(&a->args[1], r);
    const LMVar* at = &a->args[1];
    if (var_is_null(at)) return SetNull(r);
    std::string n(var_data(ns), ns->len), k(var_data(at), at->len);
    ContextEntry* e = get_session_context(d, n.c_str(), k.c_str());
    if (!e) return SetNull(r);
    // An entry that exists without a value gives an empty text, distinct from the NULL for a
    // missing entry.
    put_text(r, e->value ? e->value : "");
}

void get_type_space(SysFuncArgs* a, LMVar* r) {
    const LMVar* v = &a->args[0];
    if (var_is_null(v) || v->len == 0) return SetNull(r);
    if (v->len > 128) {
        lm_raise(3, ERR_LEN_INVALID);
        return;
    }
    // One byte more than the value, for the NUL that the parser's C string needs.
    char* text = (char*)mc_alloc(curr_mem(), v->len + 1);
    memcpy(text, var_data(v), v->len);
    text[v->len] = 0;
    auto* def = (ColumnDef*)parse_type_define(xlateSqlType(text));
    int32_t typmod = -1;
    TType* ty = parse_typenam(thd()->db_id, def->type, &typmod);
    int space = 0;
    // Unresolved, LOB and varying types keep space at 0. A typmod written in the definition wins
    // over the one parse_typenam returned.
    if (ty && !ty->is_lob && !def->type->varying) space = get_preset_dlen(ty, def->type->typmod >= 0 ? def->type->typmod : typmod);
    mc_free(text);
    set_i4(r, space);
}

void get_pi(SysFuncArgs*, LMVar* r) { set_r8(r, 3.141592653589793); }

// DBTS: the transaction id as an 8-byte ROWVERSION value. Registered once
// the ROWVERSION type exists.
void get_dbts(SysFuncArgs*, LMVar* r) {
    TransCtl* c = thd()->curr_trans;
    // Outside a transaction the value is 0, not NULL.
    set_i8(r, c ? (int64_t)c->l_tid : 0);
}
