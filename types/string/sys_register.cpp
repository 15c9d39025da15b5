// The system, session, server-file, message and binary-format built-ins as
// the registries see them: a family of methods only (sys_func.h).
#include "types/core/registry.h"
#include "types/string/sys_func.h"

namespace {

// Fills one MethodDef by position for methods whose parameters fit in a comma-separated type list.
// The seventh field, which holds a MethodParamDef array, stays null, so a method needing that
// array is written out without the macro.
#define M(name, ret, argc, params, fn, opt) {name, ret, argc, params, fn, opt, nullptr, nullptr, 0}
// Leaves out MTHD_NO_FOLD, so rows that also need it, such as USERENV and SYS_CONTEXT, add it
// themselves.
constexpr int32_t ID = MTHD_SESS_ID | MTHD_LOCAL_ONLY;
// For values that move with the clock. GET_BOOT_TIME takes ID instead, since it reads a stored
// time.
constexpr int32_t NOW = MTHD_CURR_TIME | MTHD_LOCAL_ONLY | MTHD_NO_FOLD;
// For methods that act on the server or read state that can change between calls, such as files,
// the last error or the catalog.
constexpr int32_t ACT = MTHD_LOCAL_ONLY | MTHD_NO_FOLD;

// One entry per argument, in argument order, so the five entries must agree with the count of 5 in
// the FORMAT_BINARY_TO_NUMBER row. The type list that M takes has no place for the value texts
// given here.
const MethodParamDef bin_num_params[] = {
    {"BINARY", nullptr, 0}, {"INTEGER", nullptr, 1}, {"INTEGER", nullptr, 1},
    {"CHAR", ",", 0},       {"BOOLEAN", "TRUE", 0},
};

// Several names may share one handler, as USER and SESSION_USER do, and one name may appear twice
// with different argument counts, as SQLERRM does with 0 and 1. In each row the count must agree
// with the parameter list, because handlers index args without checking how many there are. The
// return type must agree with what the handler stores: get_curr_date writes 32-bit days for DATE,
// and get_curr_datetime writes 64-bit microseconds for DATETIME. A flag value of 0 suits methods
// like PI, whose result depends on nothing but the call.
const MethodDef sys_methods[] = {
    M("CURRENT_SCHEMA", "CHAR", 0, "", get_curr_schema, ID),
    M("CURRENT_USER", "CHAR", 0, "", get_curr_user, ID),
    M("USER", "CHAR", 0, "", get_curr_user, ID),
    M("SESSION_USER", "CHAR", 0, "", get_curr_user, ID),
    M("SYSTEM_USER", "CHAR", 0, "", get_sys_user, ID),
    M("CURRENT_DB", "CHAR", 0, "", get_curr_dbname, ID),
    M("CURRENT_DATABASE", "CHAR", 0, "", get_curr_dbname, ID),
    M("DATABASE", "CHAR", 0, "", get_curr_dbname, ID),
    M("CURRENT_IP", "CHAR", 0, "", get_curr_ip, ID),
    M("CURRENT_NODEID", "INTEGER", 0, "", get_curr_nodeid, ID),
    M("MAX_NODE_NUM", "INTEGER", 0, "", get_max_node_num, ID),
    M("GET_STORE_NODE_NUM", "INTEGER", 0, "", get_store_node_num, ID),
    M("GET_GATHER_NODE_NUM", "INTEGER", 0, "", get_gather_node_num, ID),
    M("GET_BOOT_TIME", "DATETIME", 0, "", get_boot_time, ID),
    M("GET_UPTIME", "BIGINT", 0, "", get_uptime, NOW),
    M("CURRENT_TIMESTAMP", "DATETIME", 0, "", get_curr_datetime, NOW),
    M("CURRENT_DATETIME", "DATETIME", 0, "", get_curr_datetime, NOW),
    M("LOCALTIME", "DATETIME", 0, "", get_curr_datetime, NOW),
    M("LOCALTIMESTAMP", "DATETIME", 0, "", get_curr_datetime, NOW),
    M("SYSDATE", "DATETIME", 0, "", get_curr_datetime, NOW),
    M("SYSDATETIME", "DATETIME", 0, "", get_curr_datetime, NOW),
    M("NOW", "DATETIME", 0, "", get_curr_datetime, NOW),
    M("CURRENT_DATE", "DATE", 0, "", get_curr_date, NOW),
    M("CURDATE", "DATE", 0, "", get_curr_date, NOW),
    M("CURRENT_TIME", "TIME", 0, "", get_curr_time, NOW),
    M("CURTIME", "TIME", 0, "", get_curr_time, NOW),
    M("SYSTIME", "TIME", 0, "", get_curr_time, NOW),
    M("UTC_TIMESTAMP", "DATETIME", 0, "", get_utctimestamp, NOW),
    M("UTC_DATE", "DATE", 0, "", get_utcdate, NOW),
    M("UTC_TIME", "TIME", 0, "", get_utctime, NOW),
    M("SYSTIMESTAMP", "DATETIME WITH TIME ZONE", 0, "", get_curr_timestamp, NOW),
    M("CLOCK_TIMESTAMP", "DATETIME WITH TIME ZONE", 0, "", get_curr_timestamp, NOW),
    M("TRANSACTION_TIMESTAMP", "DATETIME WITH TIME ZONE", 0, "", get_trans_timestamp, NOW),
    M("STATEMENT_TIMESTAMP", "DATETIME WITH TIME ZONE", 0, "", get_statement_timestamp, NOW),
    M("TIMEOFDAY", "CHAR", 0, "", time_of_day, NOW),
    M("SQLCODE", "INTEGER", 0, "", get_err_code, ACT),
    M("SQLERRM", "CHAR", 0, "", get_err_str, ACT),
    M("SQLERRM", "CHAR", 1, "INTEGER", get_err_str_by_code, ACT),
    M("VERSION", "CHAR", 0, "", get_version, 0),
    M("GET_WORK_PATH", "CHAR", 1, "INTEGER", get_work_path, ACT),
    M("GET_INSTALL_PATH", "CHAR", 1, "INTEGER", get_install_path, ACT),
    M("USERENV", "CHAR", 1, "CHAR", get_userenv, ID | MTHD_NO_FOLD),
    M("SYS_CONTEXT", "CHAR", 2, "CHAR,CHAR", sys_context, ID | MTHD_NO_FOLD),
    M("GET_TYPE_SPACE", "INTEGER", 1, "CHAR", get_type_space, ACT),
    M("PI", "DOUBLE", 0, "", get_pi, 0),
    // server files and messages
    M("FILE_EXISTS", "BOOLEAN", 1, "CHAR", file_exists, ACT),
    M("DIR_EXISTS", "BOOLEAN", 1, "CHAR", dir_exists, ACT),
    M("OS_FILE_EXISTS", "BOOLEAN", 1, "CHAR", os_file_exists, ACT),
    M("OS_PATH", "CHAR", 1, "CHAR", get_os_path, ACT),
    M("FILELEN", "BIGINT", 1, "CHAR", file_len, ACT),
    M("DROP_FILE", "BOOLEAN", 1, "CHAR", drop_file, ACT),
    M("DROP_OS_FILE", "BOOLEAN", 1, "CHAR", drop_os_file, ACT),
    M("RENAME_FILE", "BOOLEAN", 2, "CHAR,CHAR", move_file, ACT),
    M("RENAME_OS_FILE", "BOOLEAN", 2, "CHAR,CHAR", move_os_file, ACT),
    M("BACKFILE_TYPE", "CHAR", 1, "CHAR", test_backf_type, ACT),
    M("SEND_MSG", "BOOLEAN", 1, "CHAR", send_msg, ACT),
    M("WRITE_MSG", "BOOLEAN", 1, "CHAR", write_msg, ACT),
    M("PINYIN", "CHAR", 1, "CHAR", str_to_py, 0),
    M("PINYIN1", "CHAR", 1, "CHAR", str_to_py1, 0),
    // label conversions (read the catalog, so never folded)
    M("LABEL_FROM_CHAR", "BIGINT", 2, "CHAR,CHAR", str_to_label, ACT),
    M("MY_LABEL", "BIGINT", 1, "CHAR", lm_label, ACT | MTHD_SESS_ID),
    M("LABEL_TO_CHAR", "CHAR", 2, "CHAR,BIGINT", label_to_str, ACT),
    M("LABEL_STR_CMP", "INTEGER", 3, "CHAR,CHAR,CHAR", label_str_cmp, ACT),
    // packed lists and binary numbers (the list is read as bytes)
    M("FORMAT_GSTO_NOS", "CHAR", 1, "BINARY", format_gsto_nos, 0),
    M("FORMAT_GSTO_NOS", "INTEGER", 2, "BINARY,INTEGER", format_gsto_nos2, 0),
    {"FORMAT_BINARY_TO_NUMBER", "CHAR", 5, nullptr, format_binary_to_number, MTHD_TRAIL_OPT,
     bin_num_params, nullptr, 0},
};
#undef M

// Works only on a real array; given a pointer it would divide the pointer's size and yield a wrong
// count. Since the count is computed, a new row in sys_methods needs no other change here.
#define N(a) (int32_t)(sizeof(a) / sizeof(a[0]))

}  // namespace

// A const object at namespace scope is private to its source file in C++ unless declared extern,
// so the keyword is what lets other files link to the family. Only the name and the method table
// with its count are filled; the other tables are null with a count of 0.
extern const TypeFamily sysfunc_family = {
    "sysfunc", nullptr, 0, sys_methods, N(sys_methods), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
};
