// The table of native built-in procedures and its lookup. The rows are
// constant and read without locks; the order is fixed (a lookup takes the
// first row that matches), and the names are the binding keys exactly as
// written, misspellings included: "BLDIN_RAW2VARCHAE2" and the doubled SET
// of the job attribute rows are what the package declarations name.
#include <cstring>

#include "backup/backup.h"
#include "capture/modi_fno.h"
#include "capture/modi_subs.h"
#include "procedural/bldin/bldin.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/config.h"
#include "runtime/error.h"

namespace {
struct BuildinRow {
    const char* name;
    SysFunc fn;
};

const BuildinRow buildin_funcs[BLDIN_ROWS] = {
    {"BLDIN_KILL_TRANS", bldin_kill_trans},  // 0
    {"BLDIN_KILL_SESSION", bldin_kill_session},  // 1
    {"BLDIN_KILL_SESSION_TRANS", bldin_kill_session_trans},  // 2
    {"BLDIN_PUTLINE", bldin_putline},  // 3
    {"BLDIN_PARSE", dbms_parse},  // 4
    {"BLDIN_BIND", dbms_bind},  // 5
    {"BLDIN_BIND_BY_NAME", dbms_bind_by_name},  // 6
    {"BLDIN_EXECUTE", dbms_execute},  // 7
    {"BLDIN_EXEC_SQL", dbms_exec_sql},  // 8
    {"BLDIN_DEFINE_COLUMN", dbms_define_column},  // 9
    {"BLDIN_FETCH", dbms_fetch},  // 10
    {"BLDIN_GET", dbms_get},  // 11
    {"BLDIN_CLOSE_STMT", dbms_close_stmt},  // 12
    {"BLDIN_PARA_NAME_CMP", dbms_para_name_cmp},  // 13
    {"BLDIN_FILE_LIST", dbms_file_list},  // 14
    {"BLDIN_TOKENS1", ctx_doc_tokens1},  // 15
    {"BLDIN_TOKENS2", ctx_doc_tokens2},  // 16
    {"BLDIN_CREATE_JOB", bldin_create_job},  // 17
    {"BLDIN_SET_SET_STR_ATTRIBUTE", bldin_set_str_attr},  // 18
    {"BLDIN_SET_SET_I4_ATTRIBUTE", bldin_set_i4_attr},  // 19
    {"BLDIN_SET_SET_DT_ATTRIBUTE", bldin_set_dt_attr},  // 20
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", bldin_set_bool_attr},  // 21
    {"BLDIN_SET_JOB_STR_ARG_BY_ORD", bldin_set_job_str_arg_by_ord},  // 22
    {"BLDIN_SET_JOB_STR_ARG_BY_NAME", bldin_set_job_str_arg_by_name},  // 23
    {"BLDIN_SET_JOB_I1_ARG_BY_ORD", bldin_set_job_i1_arg_by_ord},  // 24
    {"BLDIN_SET_JOB_I1_ARG_BY_NAME", bldin_set_job_i1_arg_by_name},  // 25
    {"BLDIN_SET_JOB_I2_ARG_BY_ORD", bldin_set_job_i2_arg_by_ord},  // 26
    {"BLDIN_SET_JOB_I2_ARG_BY_NAME", bldin_set_job_i2_arg_by_name},  // 27
    {"BLDIN_SET_JOB_I4_ARG_BY_ORD", bldin_set_job_i4_arg_by_ord},  // 28
    {"BLDIN_SET_JOB_I4_ARG_BY_NAME", bldin_set_job_i4_arg_by_name},  // 29
    {"BLDIN_SET_JOB_I8_ARG_BY_ORD", bldin_set_job_i8_arg_by_ord},  // 30
    {"BLDIN_SET_JOB_I8_ARG_BY_NAME", bldin_set_job_i8_arg_by_name},  // 31
    {"BLDIN_SET_JOB_R4_ARG_BY_ORD", bldin_set_job_r4_arg_by_ord},  // 32
    {"BLDIN_SET_JOB_R4_ARG_BY_NAME", bldin_set_job_r4_arg_by_name},  // 33
    {"BLDIN_SET_JOB_R8_ARG_BY_ORD", bldin_set_job_r8_arg_by_ord},  // 34
    {"BLDIN_SET_JOB_R8_ARG_BY_NAME", bldin_set_job_r8_arg_by_name},  // 35
    {"BLDIN_SET_JOB_NUM_ARG_BY_ORD", bldin_set_job_num_arg_by_ord},  // 36
    {"BLDIN_SET_JOB_NUM_ARG_BY_NAME", bldin_set_job_num_arg_by_name},  // 37
    {"BLDIN_SET_JOB_BOOL_ARG_BY_ORD", bldin_set_job_bool_arg_by_ord},  // 38
    {"BLDIN_SET_JOB_BOOL_ARG_BY_NAME", bldin_set_job_bool_arg_by_name},  // 39
    {"BLDIN_SET_JOB_TIME_ARG_BY_ORD", bldin_set_job_time_arg_by_ord},  // 40
    {"BLDIN_SET_JOB_TIME_ARG_BY_NAME", bldin_set_job_time_arg_by_name},  // 41
    {"BLDIN_SET_JOB_DATE_ARG_BY_ORD", bldin_set_job_date_arg_by_ord},  // 42
    {"BLDIN_SET_JOB_DATE_ARG_BY_NAME", bldin_set_job_date_arg_by_name},  // 43
    {"BLDIN_SET_JOB_DT_ARG_BY_ORD", bldin_set_job_dt_arg_by_ord},  // 44
    {"BLDIN_SET_JOB_DT_ARG_BY_NAME", bldin_set_job_dt_arg_by_name},  // 45
    {"BLDIN_RUN_JOB", bldin_run_job},  // 46
    {"BLDIN_GET_NEXT_RUNTIME", bldin_get_next_runtime},  // 47
    {"BLDIN_GET_JOB_NEXT_RUNTIME", bldin_get_job_next_runtime},  // 48
    {"BLDIN_ENABLE_JOB", bldin_enable_job},  // 49
    {"BLDIN_DISABLE_JOB", bldin_disable_job},  // 50
    {"BLDIN_DROP_JOB", bldin_drop_job},  // 51
    {"BLDIN_CLOB_GETLENGTH", bldin_clob_getlength},  // 52
    {"BLDIN_CLOB_TRIM", bldin_clob_trim},  // 53
    {"BLDIN_CLOB_LTRIM", bldin_clob_ltrim},  // 54
    {"BLDIN_CLOB_RTRIM", bldin_clob_rtrim},  // 55
    {"BLDIN_CLOB_INSTR", bldin_clob_instr},  // 56
    {"BLDIN_CLOB_SUBSTR", bldin_clob_substr},  // 57
    {"BLDIN_CLOB_READ", bldin_clob_read},  // 58
    {"BLDIN_BLOB_GETLENGTH", bldin_blob_getlength},  // 59
    {"BLDIN_BLOB_READ", bldin_blob_read},  // 60
    {"BLDIN_RAW_BIT_AND", bldin_raw_bit_and},  // 61
    {"BLDIN_RAW_COMPLEMENT", bldin_raw_complement},  // 62
    {"BLDIN_RAW_BIT_OR", bldin_raw_bit_or},  // 63
    {"BLDIN_RAW_BIT_XOR", bldin_raw_bit_xor},  // 64
    {"BLDIN_DOUBLE2RAW", bldin_double2raw},  // 65
    {"BLDIN_FLOAT2RAW", bldin_float2raw},  // 66
    {"BLDIN_INTEGER2RAW", bldin_integer2raw},  // 67
    {"BLDIN_NUMERIC2RAW", bldin_numeric2raw},  // 68
    {"BLDIN_RAW2DOUBLE", bldin_raw2double},  // 69
    {"BLDIN_RAW2FLOAT", bldin_raw2float},  // 70
    {"BLDIN_RAW2INTEGER", bldin_raw2integer},  // 71
    {"BLDIN_RAW2NUMERIC", bldin_raw2numeric},  // 72
    {"BLDIN_RAW2NVARCHAR2", bldin_raw2nvarchar2},  // 73
    {"BLDIN_VARCHAR22RAW", bldin_varchar22raw},  // 74
    {"BLDIN_RAW2VARCHAE2", bldin_raw2varchar2},  // 75
    {"BLDIN_RAW_COMPARE", bldin_raw_compare},  // 76
    {"BLDIN_RAW_CONCAT", bldin_raw_concat},  // 77
    {"BLDIN_RAW_CONVERT", bldin_raw_convert},  // 78
    {"BLDIN_RAW_COPYS", bldin_raw_copys},  // 79
    {"BLDIN_RAW_LENGTH", bldin_raw_length},  // 80
    {"BLDIN_RAW_OVERLAY", bldin_raw_overlay},  // 81
    {"BLDIN_RAW_REVERSE", bldin_raw_reverse},  // 82
    {"BLDIN_RAW_SUBSTR", bldin_raw_substr},  // 83
    {"BLDIN_RAW_TRANSLATE", bldin_raw_translate},  // 84
    {"BLDIN_RAW_TRANSLITERATE", bldin_raw_transliterate},  // 85
    {"BLDIN_RAW_XRANGE", bldin_raw_xrange},  // 86
    {"BLDIN_ANALYZE_TABLE", bldin_analyze_table},  // 87
    {"BLDIN_SET_STAT_INFO", bldin_set_stat_info},  // 88
    {"BLDIN_SET_ANALYZE_SCHEME", bldin_set_analyze_scheme},  // 89
    {"BLDIN_SET_ANALYZE_PARAM", bldin_set_analyze_param},  // 90
    {"BLDIN_SET_ANALYZE_OPTIMIZE", bldin_set_analyze_optimize},  // 91
    {"BLDIN_SET_ANALYZE_COLUMNS", bldin_set_analyze_columns},  // 92
    {"BLDIN_GET_STAT_INFO", bldin_get_stat_info},  // 93
    {"BLDIN_TEST_SCHED1", bldin_test_sched1},  // 94
    {"BLDIN_TEST_PING_PONG1", bldin_test_ping_pong1},  // 95
    {"BLDIN_TEST_PING_PONG2", bldin_test_ping_pong2},  // 96
    {"BLDIN_TEST_PING_PONG3", bldin_test_ping_pong3},  // 97
    {"BLDIN_TEST_MSG_SEND1", bldin_test_msg_send1},  // 98
    {"BLDIN_TEST_MSG_SEND2", bldin_test_msg_send2},  // 99
    {"BLDIN_TEST_MSG_SEND3", bldin_test_msg_send3},  // 100
    {"BLDIN_TEST_RPC_SEND", bldin_test_rpc_send},  // 101
    {"BLDIN_TEST_ANY", bldin_test_any},  // 102
    {"BLDIN_TEST_FUNCTION_EXECUTE", bldin_test_function_execute},  // 103
    {"BLDIN_CHECK_INDEX", bldin_check_index},  // 104
    {"BLDIN_IMPORT_TABLE_FROM_TXT", bldin_import_table_from_txt},  // 105
    {"BLDIN_IMPORT_TABLE_FROM_NET", bldin_import_table_from_net},  // 106
    {"BLDIN_CREATE_MODIFY_SOURCE", bldin_create_modify_source},  // 107
    {"BLDIN_DROP_MODIFY_SOURCE", bldin_drop_modify_source},  // 108
    {"BLDIN_CREATE_SUBSCRIBER", bldin_create_subscriber},  // 109
    {"BLDIN_DROP_SUBSCRIBER", bldin_drop_subscriber},  // 110
    {"BLDIN_SWITCH_FILE", bldin_switch_file},  // 111
    {"BLDIN_POLL_MODIFY_DATA", bldin_poll_modify_data},  // 112
    {"BLDIN_GET_DDL", bldin_get_ddl},  // 113
    {"BLDIN_GET_DDL_P3", bldin_get_ddl_p3},  // 114
    {"BLDIN_GET_DDL_INDEX", bldin_get_ddl_index},  // 115
    {"BLDIN_BAK_CREATE_PLAN", bldin_bak_create_plan},  // 116
    {"BLDIN_BAK_MODIFY_PLAN_STATE", bldin_bak_modify_plan_state},  // 117
    {"BLDIN_BAK_DROP_PLAN", bldin_bak_drop_plan},  // 118
    {"BLDIN_BAK_ADD_BAK_ITEM", bldin_bak_add_bak_item},  // 119
    {"BLDIN_BAK_ADD_INC_ITEM", bldin_bak_add_inc_item},  // 120
    {"BLDIN_BAK_ADD_EXP_ITEM", bldin_bak_add_exp_item},  // 121
    {"BLDIN_BAK_ADD_FILE_ITEM", bldin_bak_add_file_item},  // 122
    {"BLDIN_BAK_DROP_ITEM_BY_NO", bldin_bak_drop_item_by_no},  // 123
    {"BLDIN_BAK_DROP_ITEM_BY_OBJNAME", bldin_bak_drop_item_by_objname},  // 124
    {"BLDIN_BAK_MODIFY_PLAN_CURR_ITEM", bldin_bak_modify_plan_curr_item},  // 125
    {"BLDIN_BAK_MODIFY_ITEM_RUN_TIME", bldin_bak_modify_item_run_time},  // 126
    {"BLDIN_ENCRYPT1", bldin_enctypt1},  // 127
    {"BLDIN_ENCRYPT_LOB", bldin_encrypt_lob},  // 128
    {"BLDIN_DECRYPT1", bldin_dectypt1},  // 129
    {"BLDIN_DECRYPT_LOB", bldin_decrypt_lob},  // 130
    {"BLDIN_RAW_HASH", bldin_raw_hash},  // 131
    {"BLDIN_LOB_HASH", bldin_lob_hash},  // 132
    {"BLDIN_RAW_HMAC", bldin_raw_hmac},  // 133
    {"BLDIN_LOB_HMAC", bldin_lob_hmac},  // 134
    {"BLDIN_RANDOM_BYTES", bldin_random_bytes},  // 135
    {"BLDIN_RANDOM_INTEGER", bldin_random_integer},  // 136
    {"BLDIN_RANDOM_NUMBER", bldin_random_number},  // 137
    {"BLDIN_MIGRATE_STORE", bldin_migrate_store},  // 138
    {"BLDIN_INVALID_STORE", bldin_invalid_store},  // 139
    {"BLDIN_GET_OV_BLK", bldin_get_ov_blk},  // 140
    {"BLDIN_INVALID_SPACE", bldin_invalid_space},  // 141
    {"BLDIN_SET_CONTEXT", bldin_set_context},  // 142
    {"BLDIN_ADD_POLICY", bldin_add_policy},  // 143
    {"BLDIN_ENABLE_POLICY", bldin_enable_policy},  // 144
    {"BLDIN_DROP_POLICY", bldin_drop_policy},  // 145
    {"BLDIN_GET_TIME", bldin_get_time},  // 146
    {"BLDIN_FORMAT_ERROR_BACKTRACE", bldin_format_error_backtrace},  // 147
    {"BLDIN_DUMP_TABLE", bldin_dump_table},  // 148
    {"BLDIN_OPEN_TABLE", bldin_open_table},  // 149
    {"BLDIN_MIGRATE_STORAGE", bldin_migrate_storage},  // 150
    {"BLDIN_ELIMINATE_LRU_BUFFER", bldin_eliminate_lru_buffer},  // 151
    {"BLDIN_PRE_PARSE", bld_pre_parse},  // 152
};

bool name_eq(const char* a, const char* b) {
    if (cata_case_sensitive) return strcmp(a, b) == 0;
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return *a == *b;
}
}  // namespace

SysFunc get_buildin_func(const char* name) {
    if (!name) return nullptr;
    for (const BuildinRow& row : buildin_funcs)
        if (name_eq(row.name, name)) return row.fn;
    return nullptr;
}

const char* buildin_row_name(int32_t i) { return i >= 0 && i < BLDIN_ROWS ? buildin_funcs[i].name : nullptr; }
