// Server variables, SHOW and SET (see sys_vars.h).
//
// Rights: SET of a server variable or of a lumo.ini parameter changes the
// whole node, so only SYSDBA of the system database (database 1, user 1)
// may do it; an administrator of another database gets 168.
//
// The switches are single words or bytes written and read without locks;
// g_ex_errno_tab is changed by atomic bit operations because SET on several
// sessions and kind-23 messages may change one byte at once.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/sys_vars.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "sources/crypto/crypto.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/results.h"
#include "session/thd_status.h"
#include "session/vars.h"
#include "sql/raw_nodes.h"
#include "sql/sys_info.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

// Resolves a variable name for SHOW and SET and carries changed settings to the other nodes. Both
// statements offer the name to the session layer first, then look it up in the sorted table, and
// treat what is left as a setup parameter. The token found there selects the case in show_variable
// or set_variable; some settings are then packed into a 64-byte area and posted by
// broadcast_setup. On the receiving node on_msg_setup checks the value again and stores it without
// posting it further, so a change cannot circulate.
bool g_sys_maint_mode;
bool g_debug_print;
// A bitmap of 160 * 8 = 1280 bits, one per error number, which is why the accepted numbers end at
// 1279.
uint8_t g_ex_errno_tab[160];
int32_t cluster_fault_level;
extern int64_t g_trace_print;

// These numbers travel between nodes in setup messages, so changing one changes the message
// format. None is 0: that value means "not found" in get_var_token and "named parameter" in
// broadcast_setup.
enum {
    TK_MAINT_MODE = 2, TK_SERVER_INFO = 3, TK_VERSION = 4, TK_VERSION_NUM = 5, TK_DB_INFO = 6,
    TK_THD_STATUS = 7, TK_DATA_TYPES = 8, TK_METHODS = 9, TK_OPERATORS = 10, TK_CHARSETS = 11,
    TK_MEM_STATUS = 12, TK_OS_TYPE = 13, TK_MACHINE_TYPE = 14, TK_RUN_INFO = 15, TK_CTL_VARS = 16,
    TK_GSTORES = 17, TK_CLUSTERS = 18, TK_SYS_VARS = 19, TK_DEBUG_PRINT = 20, TK_CATA_CAPS = 21,
    TK_EXCLUDE_ERRNO = 22, TK_TRACE_PRINT = 23, TK_ENCRYPTORS = 24, TK_COPYRIGHT = 27,
    TK_BUILD_TIME = 28, TK_MSG_TIMEOUT = 29, TK_MSG_TIMEOUT_ALL = 30, TK_DB_KERNEL = 31,
    TK_CLUSTER_FAULT_LEVEL = 32, TK_INSTALL_PATH = 33, TK_WORK_PATH = 34, TK_CRYPTO_LIB = 35,
};

// Sorted by name, a-z folded to A-Z, in byte order.
const SysVar sys_var_tab[SYS_VAR_NUM] = {
    {"BUILD_TIME", TK_BUILD_TIME, 1, 1, "程序构建时间"},
    {"CATA_CAPS", TK_CATA_CAPS, 1, 1, "大小写是否敏感，与lumo.ini中cata_case_sensitive取值相反"},
    {"CHARSETS", TK_CHARSETS, 1, 1, "系统支持的字符集列表"},
    {"CLUSTERS", TK_CLUSTERS, 0, 1, "集群信息，类似sys_clusters系统表"},
    {"CLUSTER_FAULT_LEVEL", TK_CLUSTER_FAULT_LEVEL, 1, 0, "集群错误级别，大于0时表示只读"},
    {"COPYRIGHT", TK_COPYRIGHT, 1, 1, "版权信息"},
    {"CRYPTO_LIB", TK_CRYPTO_LIB, 1, 1, "当前链接密码库"},
    {"CTL_VARS", TK_CTL_VARS, 0, 1, "当前节点控制信息"},
    {"DATA_TYPES", TK_DATA_TYPES, 1, 1, "系统支持的数据类型列表"},
    {"DB_INFO", TK_DB_INFO, 1, 1, "当前库信息"},
    {"DB_KERNEL", TK_DB_KERNEL, 1, 1, "内核版本"},
    {"DEBUG_PRINT", TK_DEBUG_PRINT, 1, 0, "是否启用调试信息打印"},
    {"ENCRYPTORS", TK_ENCRYPTORS, 0, 1, "当前节点加密机列表(仅全局系统安全员可查看)"},
    {"EXCLUDE_ERRNO", TK_EXCLUDE_ERRNO, 1, 0, "不记入ERROR.LOG的错误号"},
    {"GSTORES", TK_GSTORES, 0, 1, "全局存储信息"},
    {"INSTALL_PATH", TK_INSTALL_PATH, 1, 1, "数据版安装路径"},
    {"MACHINE_TYPE", TK_MACHINE_TYPE, 1, 1, "当前数据库运行机器CPU架构"},
    {"MAINTENANCE_MODE", TK_MAINT_MODE, 1, 0, "是否维护模式"},
    {"MEM_STATUS", TK_MEM_STATUS, 1, 1, "内存使用情况"},
    {"METHODS", TK_METHODS, 1, 1, "系统内置函数列表"},
    {"MSG_TIMEOUT", TK_MSG_TIMEOUT, 1, 1, "当前节点消息超时重发时间"},
    {"MSG_TIMEOUT_ALL", TK_MSG_TIMEOUT_ALL, 1, 1, "集群节点消息超时重发时间"},
    {"OPERATORS", TK_OPERATORS, 1, 1, "系统内置操作符"},
    {"OS_TYPE", TK_OS_TYPE, 1, 1, "当前数据库运行操作系统名"},
    {"RUN_INFO", TK_RUN_INFO, 1, 1, "系统运行信息"},
    {"SERVER_INFO", TK_SERVER_INFO, 1, 1, "当前节点TCP监听服务端口"},
    {"SYS_VARS", TK_SYS_VARS, 1, 1, "系统变量列表，类似sys_vars系统表"},
    {"THD_STATUS", TK_THD_STATUS, 1, 1, "线程状态信息"},
    {"TRACE_PRINT", TK_TRACE_PRINT, 1, 0, "是否打印跟踪信息"},
    {"VERSION", TK_VERSION, 1, 1, "数据版本信息"},
    {"VERSION_NUM", TK_VERSION_NUM, 1, 1, "数据数字版本信息"},
    {"WORK_PATH", TK_WORK_PATH, 1, 1, "数据版工作路径"},
};

namespace {

// Values of the build.
const char PRODUCT_NAME[] = "LumoDB";
const char OLD_PRODUCT_NAME[] = "Lumo";
enum { VER_MAJOR = 12, VER_MINOR = 0, VER_PATCH = 0 };
// Separate from the version above: DB_KERNEL and VERSION_NUM are built from these three, VERSION
// from the other three.
enum { KERNEL_MAJOR = 12, KERNEL_MINOR = 10, KERNEL_PATCH = 8 };
const char COPYRIGHT_LINE[] = "Copyright (c) LumoDB developers. All rights reserved.";

// Only the 26 ASCII letters change, independent of the locale; all other values pass through.
int fold(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Signed bytes, a-z folded; a prefix sorts first.
int var_cmp(const char* a, const char* b) {
    // Folding sends letters below the underscore: S is 83 and _ is 95, so CLUSTERS sorts before
    // CLUSTER_FAULT_LEVEL. A new table row has to be placed by this order, not by that of a
    // dictionary.
    for (;; a++, b++) {
        int x = fold((signed char)*a), y = fold((signed char)*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

// "YYYY-MM-DD HH:MM:SS release" from the compiler's date and time.
void build_time(char* out, size_t cap) {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* d = __DATE__;  // "Mmm dd yyyy"
    int mon = 1;
    // Each name takes three letters of the string, so "Mar" matches at offset 6, where i is 2, and
    // gives month 3.
    for (int i = 0; i < 12; i++)
        if (!strncmp(d, months + i * 3, 3)) mon = i + 1;
    // A day below 10 is padded with a blank, which atoi skips; the year always starts at offset 7.
    int day = atoi(d + 4), year = atoi(d + 7);
    snprintf(out, cap, "%04d-%02d-%02d %s release", year, mon, day, __TIME__);
}

// The builtin tells the compiler that lm_raise does not come back, as a function marked noreturn
// requires.
[[noreturn]] void no_support() {
    lm_raise(3, ERR_NO_SUPPORT);
    __builtin_unreachable();
}

// A sender that is not linked in arrives as a null pointer and ends in the "not supported" error
// instead of a call through null.
void send_by(void (*fn)(DBC*), DBC* dbc) {
    if (!fn) no_support();
    fn(dbc);
}

// The thread's database counts only while that thread serves this very session; otherwise the
// session's own field is used.
int32_t thd_db_id(DBC* dbc) {
    Thd* t = curr_thd();
    return t && t->dbc == dbc ? t->db_id : dbc->db_id;
}

// Node-wide settings: SYSDBA of the system database only.
void check_node_admin(DBC* dbc) {
    if (thd_db_id(dbc) != 1 || dbc->curr_user_id != 1) lm_raise(3, ERR_NO_AUTH);
}

// ON/TRUE or OFF/FALSE, folded; else 559.
bool parse_onoff(const char* v) {
    char up[8];
    size_t n = strlen(v);
    // The longest accepted word has five letters, so anything of eight or more is refused without
    // being copied. The loop includes index n to bring the terminator along.
    if (n < sizeof up) {
        for (size_t i = 0; i <= n; i++) up[i] = (char)fold((unsigned char)v[i]);
        if (!strcmp(up, "TRUE") || !strcmp(up, "ON")) return true;
        if (!strcmp(up, "FALSE") || !strcmp(up, "OFF")) return false;
    }
    lm_raise(3, 559);
    __builtin_unreachable();
}

}  // namespace

// A binary search that relies on sys_var_tab being in var_cmp order; a misplaced row could not be
// found reliably. An unknown name returns 0 without an error, so that callers can try the setup
// parameters next.
VarToken get_var_token(const char* name, bool for_modify) {
    int lo = 0, hi = SYS_VAR_NUM - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = var_cmp(name, sys_var_tab[mid].name);
        if (c == 0) {
            // The read-only error comes from here, before set_variable checks the rights, so it is
            // seen by users without those rights too.
            if (for_modify && sys_var_tab[mid].read_only) lm_raise(3, ERR_SYSVAR_CANNOT_MODIFY, name);
            return sys_var_tab[mid].token;
        }
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return 0;
}

// A positive number sets its bit, a negative one clears it, and 0 empties the table. For example,
// 562 sets bit 2 of byte 70, since 562 = 70 * 8 + 2, and -562 clears it. There is no range check:
// callers must keep n within -1279 to 1279.
void change_ex_errno(int32_t n) {
    if (n > 0) {
        __atomic_fetch_or(&g_ex_errno_tab[n / 8], (uint8_t)(1u << (n % 8)), __ATOMIC_RELAXED);
    } else if (n < 0) {
        n = -n;
        __atomic_fetch_and(&g_ex_errno_tab[n / 8], (uint8_t)~(1u << (n % 8)), __ATOMIC_RELAXED);
    } else {
        // Each byte is cleared atomically, but the table as a whole is not: a bit set by another
        // session during the loop may survive.
        for (uint8_t& b : g_ex_errno_tab) __atomic_store_n(&b, 0, __ATOMIC_RELAXED);
    }
}

void send_exclude_errno(DBC* dbc) {
    send_descr_head(dbc, 1);
    send_col_descr(dbc, "ERR_NO", 5, -1);
    TType* ty = get_type((TypeID)5);
    for (int i = 0; i < 160; i++) {
        // Each byte is loaded once, so its eight bits belong to one moment. The number is rebuilt
        // as i * 8 + j; byte 70, bit 2 gives 562.
        uint8_t b = __atomic_load_n(&g_ex_errno_tab[i], __ATOMIC_RELAXED);
        for (int j = 0; j < 8; j++) {
            if (!(b >> j & 1)) continue;
            dbc->send(dbc, "R", 1);
            LMVar v{};
            set_i4(&v, i * 8 + j);
            ty->output(&v, dbc);
        }
    }
}

void show_variable(DBC* dbc, const char* name) {
    // Session variables win over server variables and setup parameters of the same name.
    if (show_session_builtin_var(dbc, name)) return;
    VarToken tk = get_var_token(name, false);
    if (!tk) {
        // Only a name unknown to the table gets here, so a table entry hides a setup parameter of
        // the same name.
        if (show_setup(dbc, name)) return;
        lm_raise(3, ERR_SESSION_VAR, name);
    }
    char text[256];
    switch (tk) {
    case TK_BUILD_TIME: build_time(text, sizeof text); send_str_var(dbc, name, text); break;
    case TK_CATA_CAPS: send_bool_var(dbc, name, g_cata_caps != 0); break;
    case TK_CHARSETS: send_by(send_charsets_info, dbc); break;
    case TK_CLUSTERS: send_by(send_cluster_info, dbc); break;
    case TK_CLUSTER_FAULT_LEVEL: send_int_var(dbc, name, cluster_fault_level); break;
    case TK_COPYRIGHT: send_str_var(dbc, name, COPYRIGHT_LINE); break;
    case TK_CRYPTO_LIB: send_str_var(dbc, name, crypto_lib_ver); break;
    case TK_CTL_VARS: send_by(send_ctl_info, dbc); break;
    case TK_DATA_TYPES: send_by(send_datatype_info, dbc); break;
    case TK_DB_INFO:
        // Database 0 has no information to show, so it is refused before the sender runs.
        if (thd_db_id(dbc) == 0) lm_raise(3, 603);
        send_by(send_db_info, dbc);
        break;
    case TK_DB_KERNEL:
        snprintf(text, sizeof text, "%d.%d.%d", KERNEL_MAJOR, KERNEL_MINOR, KERNEL_PATCH);
        send_str_var(dbc, name, text);
        break;
    case TK_DEBUG_PRINT: send_bool_var(dbc, name, g_debug_print); break;
    case TK_ENCRYPTORS:
        // Both checks must stay ahead of send_encryptor_info, which does none of its own: first
        // the system database, then the privilege.
        if (thd_db_id(dbc) != 1) lm_raise(3, ERR_NEED_SYS_DB);
        if (!sys_check_auth(1, dbc->curr_user_id, 0, 0, 0, 0, 47)) lm_raise(3, ERR_NO_AUTH);
        send_by(send_encryptor_info, dbc);
        break;
    case TK_EXCLUDE_ERRNO: send_exclude_errno(dbc); break;
    case TK_GSTORES: send_by(send_gstores_info, dbc); break;
    case TK_INSTALL_PATH: {
        char* dir = cata_install_dir(my_node_id);
        // An unknown directory is answered with empty text, not an error.
        send_str_var(dbc, name, dir ? dir : "");
        break;
    }
    case TK_MACHINE_TYPE:
#if defined(__x86_64__)
        send_str_var(dbc, name, "X86_64");
#else
        send_str_var(dbc, name, "UNKNOW");
#endif
        break;
    case TK_MAINT_MODE: send_bool_var(dbc, name, g_sys_maint_mode); break;
    case TK_MEM_STATUS: send_by(send_mem_state, dbc); break;
    case TK_METHODS: send_by(send_method_info, dbc); break;
    // Both names show the same value of this node.
    case TK_MSG_TIMEOUT:
    case TK_MSG_TIMEOUT_ALL: send_int_var(dbc, name, msg_timeout); break;
    case TK_OPERATORS: send_by(send_operator_info, dbc); break;
    case TK_OS_TYPE:
#if defined(__x86_64__)
        send_str_var(dbc, name, "LINUX64");
#else
        send_str_var(dbc, name, "UNKNOW");
#endif
        break;
    case TK_RUN_INFO: send_by(send_run_info, dbc); break;
    case TK_SERVER_INFO: send_by(send_server_info, dbc); break;
    case TK_SYS_VARS: send_by(send_variable_info, dbc); break;
    case TK_THD_STATUS: send_thds_state(dbc); break;
    case TK_TRACE_PRINT: send_long_var(dbc, name, g_trace_print); break;
    case TK_VERSION:
        snprintf(text, sizeof text, "%s %d.%d.%d", use_old_product_name ? OLD_PRODUCT_NAME : PRODUCT_NAME,
                 VER_MAJOR, VER_MINOR, VER_PATCH);
        send_str_var(dbc, name, text);
        break;
    // Major times 100000, minor times 1000, plus patch: 12.10.8 gives 1210008. Numbers stay
    // comparable as long as minor is below 100 and patch below 1000.
    case TK_VERSION_NUM: send_int_var(dbc, name, KERNEL_MAJOR * 100000 + KERNEL_MINOR * 1000 + KERNEL_PATCH); break;
    case TK_WORK_PATH: {
        char* dir = cata_work_dir(my_node_id);
        send_str_var(dbc, name, dir ? dir : "");
        break;
    }
    default: no_support();
    }
}

// A statement without a value is passed on as an empty string, because the worker below takes
// strlen of it.
void set_variable(DBC* dbc, VariableSetStmt* stmt) {
    set_variable(dbc, stmt->name, stmt->value ? stmt->value : "", stmt->scope, stmt->node);
}

namespace {
// var_cmp returns 0 on a match, so TIMEZONE in any case becomes TIME_ZONE and every other name
// passes unchanged.
const char* session_name(const char* name) { return var_cmp(name, "TIMEZONE") ? name : "TIME_ZONE"; }

DBC* stmt_session() {
    DBC* dbc = curr_thd()->dbc;
    // Internal statements run on threads without a client session.
    if (!dbc) no_support();
    return dbc;
}
}  // namespace

void run_set_stmt(VariableSetStmt* stmt) {
    // For SET the alias applies in session scope only; run_show_stmt applies it always.
    const char* name = stmt->scope == 3 ? session_name(stmt->name) : stmt->name;
    set_variable(stmt_session(), name, stmt->value ? stmt->value : "", stmt->scope, stmt->node);
}

void run_show_stmt(VariableShowStmt* stmt) { show_variable(stmt_session(), session_name(stmt->name)); }

void set_variable(DBC* dbc, const char* name, const char* value, int32_t scope, int32_t node) {
    // The session layer may upper-case the value in place: it gets a copy.
    size_t vlen = strlen(value);
    char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)vlen + 1);
    memcpy(copy, value, vlen + 1);
    // Frees the copy on every way out, including errors raised further down, which leave as
    // exceptions.
    struct Free {
        char* p;
        ~Free() { mc_free(p); }
    } free_copy{copy};
    // Scope 3 leaves the name entirely to the session layer: no rights check, no search of the
    // table and nothing sent to other nodes.
    if (scope == 3) {
        set_session_builtin_var(dbc, name, copy, false);
        return;
    }
    // A true result means the session layer took the name, so the node-wide rights below are not
    // asked for.
    if (set_session_builtin_var(dbc, name, copy, true)) return;
    memcpy(copy, value, vlen + 1);
    VarToken tk = get_var_token(name, true);
    // Zeroed because the bytes behind a short value are sent too, and because the named form
    // relies on them as terminators.
    SetupVal area{};
    // Placed before both branches, so table variables and setup parameters need the same rights.
    // Nothing node-wide has changed up to this point.
    check_node_admin(dbc);
    if (tk) {
        switch (tk) {
        // Set on this node only; unlike the debug, errno and trace settings it is not broadcast.
        case TK_MAINT_MODE: g_sys_maint_mode = parse_onoff(value); break;
        case TK_DEBUG_PRINT:
            g_debug_print = parse_onoff(value);
            area.b[0] = g_debug_print ? 1 : 0;
            broadcast_setup(tk, &area, node);
            break;
        case TK_EXCLUDE_ERRNO: {
            const char* p = value;
            while (*p == ' ') p++;
            // A minus counts only when a digit follows it directly.
            bool neg = p[0] == '-' && p[1] >= '0' && p[1] <= '9';
            if (neg) p++;
            int64_t n = 0;
            if (*p >= '0' && *p <= '9') {
                // Digits past the range only keep it out of range.
                for (; *p >= '0' && *p <= '9'; p++)
                    if (n < 100000) n = n * 10 + (*p - '0');
            }
            if (neg) n = -n;
            // The check precedes the change and the message, so a refused number touches neither
            // this node nor the others.
            if (n > 1279 || n < -1279) lm_raise(3, 380);
            change_ex_errno((int32_t)n);
            int32_t n32 = (int32_t)n;
            memcpy(area.b, &n32, 4);
            broadcast_setup(tk, &area, node);
            break;
        }
        case TK_TRACE_PRINT: {
            const char* p = value;
            while (*p == ' ') p++;
            bool neg = *p == '-';
            if (neg) p++;
            // Unsigned arithmetic keeps the accumulation and the negation defined even when the
            // digits overflow; the value then wraps.
            uint64_t n = 0;
            for (; *p >= '0' && *p <= '9'; p++) n = n * 10 + (uint64_t)(*p - '0');
            // The lowest bit is forced on: 10 becomes 11, and -4 becomes -3. on_msg_setup relies
            // on this and drops even values.
            int64_t v = (int64_t)(neg ? 0 - n : n) | 1;
            g_trace_print = v;
            memcpy(area.b, &v, 8);
            broadcast_setup(tk, &area, node);
            break;
        }
        case TK_CLUSTER_FAULT_LEVEL: {
            int64_t n = 0;
            for (const char* p = value; *p; p++) {
                if (*p < '0' || *p > '9') lm_raise(3, 560);
                n = n * 10 + (*p - '0');
                // Checked after every digit, so n cannot overflow its 64 bits: 2147483647 passes,
                // 2147483648 raises 560. Signs and blanks are refused above, and the setting
                // changes on this node only.
                if (n > INT32_MAX) lm_raise(3, 560);
            }
            cluster_fault_level = (int32_t)n;
            break;
        }
        default: no_support();
        }
        return;
    }
    // Positive node numbers must name a filled slot of the node table; 0 and negative numbers skip
    // that test.
    if (node > clu_node_num || (node >= 1 && (!clu_nodes || clu_nodes[node - 1].node_id == 0)))
        lm_raise(3, ERR_CLU_NOT_EXIST_NODE, node);
    // Name, a zero byte, value, a zero byte in the 64-byte area: a longer
    // pair cannot reach the other nodes whole, so it is refused before
    // anything changes here.
    size_t nl = strlen(name);
    // The 2 stands for both terminators: with a 64-byte area, a name of 20 bytes leaves room for a
    // value of 42, while 43 is refused.
    if (nl + vlen + 2 > sizeof area.b) lm_raise(3, 380);
    // Zero and negative numbers include this node. If another node is named, nothing changes here
    // and the parameter is only sent there.
    if (node <= 0 || node == my_node_id) {
        if (!modify_setup(name, value)) lm_raise(3, ERR_SESSION_VAR, name);
    }
    memcpy(area.b, name, nl);
    // The value starts one byte after the name; the skipped byte and the one behind the value are
    // already zero.
    memcpy(area.b + nl + 1, value, vlen);
    broadcast_setup(0, &area, node);
}

// Posts one message per chosen node. A negative node means all the others, a positive one that
// node alone, and 0 matches no i, so nothing is sent. Token 0 tells the receiver that the area
// holds a name and a value.
void broadcast_setup(VarToken token, const SetupVal* value, int32_t node) {
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (node >= 0 && i != node) continue;
        if (i == my_node_id) continue;
        // Nodes that are not alive are passed over, and nothing is kept here to send them later.
        if (!clu_nodes || clu_nodes[i - 1].state != NODE_ALIVE) continue;
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* d = m->data();
        // The whole body is cleared first, so the bytes around the token and value go out as
        // zeros.
        memset(d, 0, MSG_SETUP_LEN);
        m->head.kind = MSG_SETUP;
        m->head.src = (uint16_t)my_node_id;
        m->head.dst = (uint16_t)i;
        m->head.len = MSG_SETUP_LEN;
        // The token lies at offset 24 and the 64-byte area at 32, both in the host's byte order;
        // on_msg_setup reads the same offsets.
        memcpy(d + 24, &token, 4);
        memcpy(d + 32, value->b, sizeof value->b);
        udp_post_msg((uint16_t)i, m);
    }
}

// Returns nothing, so that a case can trace and leave in one statement.
static void drop_setup(VarToken token) { reg_sys_trace("SETUP", "kind-23 value of token %d refused", (int)token); }

void on_msg_setup(MsgBuff* m) {
    // Comes before any read, since the offsets below assume a body of full length.
    if (m->head.len < MSG_SETUP_LEN) return;
    const uint8_t* d = m->data();
    VarToken token;
    memcpy(&token, d + 24, 4);
    const uint8_t* v = d + 32;
    // Each value is checked as SET (or, for the message time-out, which SET
    // never changes, cluster.ini) checks it; one that SET could not have
    // sent is dropped and traced, and nothing changes.
    switch (token) {
    case TK_DEBUG_PRINT:
        if (v[0] > 1) return drop_setup(token);
        g_debug_print = v[0] != 0;
        break;
    case TK_EXCLUDE_ERRNO: {
        int32_t n;
        memcpy(&n, v, 4);
        // The same bounds as in set_variable; without them the number would index outside
        // g_ex_errno_tab.
        if (n < -1279 || n > 1279) return drop_setup(token);
        change_ex_errno(n);
        break;
    }
    case TK_TRACE_PRINT: {
        int64_t x;
        memcpy(&x, v, 8);
        // SET always sets the lowest bit.
        if (!(x & 1)) return drop_setup(token);
        g_trace_print = x;
        break;
    }
    case TK_MSG_TIMEOUT_ALL: {
        int32_t x;
        memcpy(&x, v, 4);
        // The transport's tick is msg_timeout / 10 microseconds: below 10
        // it would be 0 and the maintenance thread would spin.
        if (x < 10) return drop_setup(token);
        msg_timeout = x;
        break;
    }
    default: {
        // Name and value, each ended by a zero byte inside the 64 bytes.
        char name[64], value[64];
        // Finding the first zero byte inside the area proves that the name and its terminator fit
        // the local buffer.
        const uint8_t* z = (const uint8_t*)memchr(v, 0, 64);
        if (!z) return;
        size_t nl = (size_t)(z - v);
        // The search covers just what is left of the area. If the first zero was its last byte,
        // that length is 0, nothing is found and the message is dropped.
        const uint8_t* z2 = (const uint8_t*)memchr(z + 1, 0, (size_t)(v + 64 - z - 1));
        if (!z2) return;
        memcpy(name, v, nl + 1);
        // From the byte after z up to and including z2 is z2 - z bytes, so the terminator is
        // copied with the value.
        memcpy(value, z + 1, (size_t)(z2 - z));
        try {
            // The result is ignored: a name this node does not know has no effect and sends no
            // answer.
            modify_setup(name, value);
        } catch (const LMEx1&) {
            // Not reported to the sender; the error stays in this node's log.
            clear_thd_error();
        }
        break;
    }
    }
}

// Ties on_msg_setup to the message kind that broadcast_setup posts, so it has to run before values
// from other nodes can be applied.
void init_setup_msg() { set_msg_handler(MSG_SETUP, on_msg_setup); }
