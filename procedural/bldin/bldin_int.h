// Inside the built-in procedures: the argument and OUT-value helpers every
// handler uses, and the handlers of the rows this folder implements.
//
// Argument cells. The interpreter hands a handler the routine's declared
// parameters in order. An OUT or IN OUT parameter arrives as a reference
// cell (flags PL_ARG_REF | VAR_NOT_NULL | VAR_OUT_LINE) whose pointer is the
// caller's variable cell; bl_arg follows it, so IN reads never care. An OUT
// value is written into that variable after what it owns is released, in
// the package-state pool when the variable is a package variable, else in
// the thread's current memory context.
#pragma once

#include <cstdint>

#include "types/core/lmvar.h"
#include "types/core/ttype.h"

struct PlsObj;
struct MemCtx;

// Argument i (from 0); a position past the count reads as a NULL cell.
LMVar* bl_arg(SysFuncArgs* a, int i);
inline bool bl_null(SysFuncArgs* a, int i) { return var_is_null(bl_arg(a, i)); }
// The value read as a 32-bit signed integer (the cell of an INTEGER).
int32_t bl_i4(SysFuncArgs* a, int i);
// The caller's variable behind OUT argument i; 578 when it is no reference.
LMVar* bl_out(SysFuncArgs* a, int i);
// Where a value stored into variable t must live.
MemCtx* bl_out_mem(const LMVar* t);
// Releases what t owns and stores n bytes (text or binary) / NULL / an
// object value that t then owns.
void bl_out_bytes(LMVar* t, const void* p, uint32_t n);
void bl_out_null(LMVar* t);
void bl_out_obj(LMVar* t, PlsObj* o);
// The thread's session, null for a job or a server task.
struct DBC;
DBC* bl_session();
// Text of argument i converted from the database character set to UTF-8,
// a NUL-terminated copy in the current context; null for NULL.
char* bl_utf8_arg(SysFuncArgs* a, int i, int* out_len = nullptr);
// The user whose rights a handler checks: the session's login user (a
// definer-rights wrapper must not lend its owner's rights), else the
// thread's user.
int32_t bl_asking_user();
// True when the calling user is user 1 working in the system database.
bool bl_is_sys_admin();
// Refuses unless the caller is user 1 in the system database (188 outside
// the system database, 168 for any other user).
void bl_need_sys_admin();

void ctx_doc_tokens1(SysFuncArgs* a, LMVar* r);
void ctx_doc_tokens2(SysFuncArgs* a, LMVar* r);
void bldin_kill_trans(SysFuncArgs* a, LMVar* r);
void bldin_kill_session(SysFuncArgs* a, LMVar* r);
void bldin_kill_session_trans(SysFuncArgs* a, LMVar* r);
void bldin_putline(SysFuncArgs* a, LMVar* r);
void dbms_parse(SysFuncArgs* a, LMVar* r);
void dbms_bind(SysFuncArgs* a, LMVar* r);
void dbms_bind_by_name(SysFuncArgs* a, LMVar* r);
void dbms_execute(SysFuncArgs* a, LMVar* r);
void dbms_exec_sql(SysFuncArgs* a, LMVar* r);
void dbms_define_column(SysFuncArgs* a, LMVar* r);
void dbms_fetch(SysFuncArgs* a, LMVar* r);
void dbms_get(SysFuncArgs* a, LMVar* r);
void dbms_close_stmt(SysFuncArgs* a, LMVar* r);
void dbms_para_name_cmp(SysFuncArgs* a, LMVar* r);
void dbms_file_list(SysFuncArgs* a, LMVar* r);
void bldin_clob_getlength(SysFuncArgs* a, LMVar* r);
void bldin_clob_trim(SysFuncArgs* a, LMVar* r);
void bldin_clob_ltrim(SysFuncArgs* a, LMVar* r);
void bldin_clob_rtrim(SysFuncArgs* a, LMVar* r);
void bldin_clob_instr(SysFuncArgs* a, LMVar* r);
void bldin_clob_substr(SysFuncArgs* a, LMVar* r);
void bldin_clob_read(SysFuncArgs* a, LMVar* r);
void bldin_blob_getlength(SysFuncArgs* a, LMVar* r);
void bldin_blob_read(SysFuncArgs* a, LMVar* r);
void bldin_raw_bit_and(SysFuncArgs* a, LMVar* r);
void bldin_raw_complement(SysFuncArgs* a, LMVar* r);
void bldin_raw_bit_or(SysFuncArgs* a, LMVar* r);
void bldin_raw_bit_xor(SysFuncArgs* a, LMVar* r);
void bldin_double2raw(SysFuncArgs* a, LMVar* r);
void bldin_float2raw(SysFuncArgs* a, LMVar* r);
void bldin_integer2raw(SysFuncArgs* a, LMVar* r);
void bldin_numeric2raw(SysFuncArgs* a, LMVar* r);
void bldin_raw2double(SysFuncArgs* a, LMVar* r);
void bldin_raw2float(SysFuncArgs* a, LMVar* r);
void bldin_raw2integer(SysFuncArgs* a, LMVar* r);
void bldin_raw2numeric(SysFuncArgs* a, LMVar* r);
void bldin_raw2nvarchar2(SysFuncArgs* a, LMVar* r);
void bldin_varchar22raw(SysFuncArgs* a, LMVar* r);
void bldin_raw2varchar2(SysFuncArgs* a, LMVar* r);
void bldin_raw_compare(SysFuncArgs* a, LMVar* r);
void bldin_raw_concat(SysFuncArgs* a, LMVar* r);
void bldin_raw_convert(SysFuncArgs* a, LMVar* r);
void bldin_raw_copys(SysFuncArgs* a, LMVar* r);
void bldin_raw_length(SysFuncArgs* a, LMVar* r);
void bldin_raw_overlay(SysFuncArgs* a, LMVar* r);
void bldin_raw_reverse(SysFuncArgs* a, LMVar* r);
void bldin_raw_substr(SysFuncArgs* a, LMVar* r);
void bldin_raw_translate(SysFuncArgs* a, LMVar* r);
void bldin_raw_transliterate(SysFuncArgs* a, LMVar* r);
void bldin_raw_xrange(SysFuncArgs* a, LMVar* r);
void bldin_analyze_table(SysFuncArgs* a, LMVar* r);
// The analysis arguments of BLDIN_ANALYZE_TABLE (2 to 5) with their
// defaults and clamps: interval (NULL 10; above 100 100; negative 1; 0
// clears), histogram buckets (NULL 0; outside 0..256 100), adaptive
// sampling (NULL or non-zero TRUE), parallel degree (NULL 1; into 1..8).
struct AnalyzeArgs {
    int32_t interval, buckets, degree;
    bool adaptive;
};
AnalyzeArgs bl_analyze_args(SysFuncArgs* a);
void bldin_set_stat_info(SysFuncArgs* a, LMVar* r);
void bldin_set_analyze_scheme(SysFuncArgs* a, LMVar* r);
void bldin_set_analyze_param(SysFuncArgs* a, LMVar* r);
void bldin_set_analyze_optimize(SysFuncArgs* a, LMVar* r);
void bldin_set_analyze_columns(SysFuncArgs* a, LMVar* r);
void bldin_get_stat_info(SysFuncArgs* a, LMVar* r);
void bldin_test_sched1(SysFuncArgs* a, LMVar* r);
void bldin_test_ping_pong1(SysFuncArgs* a, LMVar* r);
void bldin_test_ping_pong2(SysFuncArgs* a, LMVar* r);
void bldin_test_ping_pong3(SysFuncArgs* a, LMVar* r);
void bldin_test_msg_send1(SysFuncArgs* a, LMVar* r);
void bldin_test_msg_send2(SysFuncArgs* a, LMVar* r);
void bldin_test_msg_send3(SysFuncArgs* a, LMVar* r);
void bldin_test_rpc_send(SysFuncArgs* a, LMVar* r);
void bldin_test_any(SysFuncArgs* a, LMVar* r);
void bldin_test_function_execute(SysFuncArgs* a, LMVar* r);
void bldin_check_index(SysFuncArgs* a, LMVar* r);
void bldin_add_policy(SysFuncArgs* a, LMVar* r);
void bldin_drop_policy(SysFuncArgs* a, LMVar* r);
void bldin_enable_policy(SysFuncArgs* a, LMVar* r);
void bldin_import_table_from_txt(SysFuncArgs* a, LMVar* r);
void bldin_import_table_from_net(SysFuncArgs* a, LMVar* r);
void bldin_enctypt1(SysFuncArgs* a, LMVar* r);
void bldin_encrypt_lob(SysFuncArgs* a, LMVar* r);
void bldin_dectypt1(SysFuncArgs* a, LMVar* r);
void bldin_decrypt_lob(SysFuncArgs* a, LMVar* r);
void bldin_raw_hash(SysFuncArgs* a, LMVar* r);
void bldin_lob_hash(SysFuncArgs* a, LMVar* r);
void bldin_raw_hmac(SysFuncArgs* a, LMVar* r);
void bldin_lob_hmac(SysFuncArgs* a, LMVar* r);
void bldin_random_bytes(SysFuncArgs* a, LMVar* r);
void bldin_random_integer(SysFuncArgs* a, LMVar* r);
void bldin_random_number(SysFuncArgs* a, LMVar* r);
void bldin_migrate_store(SysFuncArgs* a, LMVar* r);
void bldin_migrate_storage(SysFuncArgs* a, LMVar* r);
void bldin_invalid_store(SysFuncArgs* a, LMVar* r);
void bldin_get_ov_blk(SysFuncArgs* a, LMVar* r);
void bldin_invalid_space(SysFuncArgs* a, LMVar* r);
void bldin_set_context(SysFuncArgs* a, LMVar* r);
void bldin_get_time(SysFuncArgs* a, LMVar* r);
void bldin_format_error_backtrace(SysFuncArgs* a, LMVar* r);
void bldin_open_table(SysFuncArgs* a, LMVar* r);
void bldin_eliminate_lru_buffer(SysFuncArgs* a, LMVar* r);
void bld_pre_parse(SysFuncArgs* a, LMVar* r);
// The job rows (bldin_job.cpp).
void bldin_create_job(SysFuncArgs* a, LMVar* r);
void bldin_set_str_attr(SysFuncArgs* a, LMVar* r);
void bldin_set_i4_attr(SysFuncArgs* a, LMVar* r);
void bldin_set_dt_attr(SysFuncArgs* a, LMVar* r);
void bldin_set_bool_attr(SysFuncArgs* a, LMVar* r);
void bldin_set_job_str_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_str_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_i1_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_i1_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_i2_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_i2_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_i4_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_i4_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_i8_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_i8_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_r4_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_r4_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_r8_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_r8_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_num_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_num_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_bool_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_bool_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_time_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_time_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_date_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_date_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_set_job_dt_arg_by_ord(SysFuncArgs* a, LMVar* r);
void bldin_set_job_dt_arg_by_name(SysFuncArgs* a, LMVar* r);
void bldin_run_job(SysFuncArgs* a, LMVar* r);
void bldin_get_next_runtime(SysFuncArgs* a, LMVar* r);
void bldin_get_job_next_runtime(SysFuncArgs* a, LMVar* r);
void bldin_enable_job(SysFuncArgs* a, LMVar* r);
void bldin_disable_job(SysFuncArgs* a, LMVar* r);
void bldin_drop_job(SysFuncArgs* a, LMVar* r);
// Change capture: the polling built-in's client side (bldin_capture.cpp).
void bldin_poll_modify_data(SysFuncArgs* a, LMVar* r);
