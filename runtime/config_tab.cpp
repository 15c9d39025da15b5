// The configuration parameter table: every parameter with its variable, its
// allowed values, its access flag and its comment, in the order of lumo.ini.
// A variable's initial value is the parameter's default.
#include "runtime/config.h"
#include "memory/memctx.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Holds the server's settings as plain globals and binds each one, by address, to a row of g_var
// that carries its limits and its default as text. Other code reads the globals directly, as
// build_err_reply does with send_warning, so a read costs no table search. The globals have
// constant initialisers and hold their defaults before any code runs, while g_var is filled during
// dynamic initialisation, because its rows call make_ival_list and make_sval_list to build lists
// on the heap. A static initialiser in another source file can therefore rely on the globals but
// not on g_var. A new parameter needs a global, a row with the same default, and a matching
// G_VAR_ROWS.
int32_t listen_port = 5138;
int32_t nio_timeout = 100;
int32_t login_timeout = 30;
// The two XML limits are defined here, but their rows stand after ddl_timeout. The order of the
// globals is free, since a row finds its variable by address; only the order of the rows shows in
// the table.
int32_t xml_time_limit = 60;
int32_t xml_xpath_work = 20000000;
int32_t auth_timeout = 10;
int32_t max_unauth_per_ip = 16;
int32_t admin_conn_slots = 3;
bool use_std_nio = true;
// Seconds, from 0 to 86400 (one day), where 0 means no limit. An expiry test has to single out 0
// first, otherwise each connection would count as idle too long at once.
int32_t max_idle_time = 3600;
// The string parameters start out pointing at literals, with the const cast away. Such text must
// not be written to or freed; a new value has to replace the pointer. The row's bounds GMT-12:59
// and GMT+14:59 are ordered as offsets, not as text: '+' is 43 and '-' is 45 in ASCII, so byte by
// byte the lower bound compares greater than the upper one.
char* def_timezone = (char*)"GMT+08:00";
// The row's list holds a single string with several formats and "etc." in it, so it is a hint for
// the reader and not a set of exact values. The default itself is not equal to that entry, and an
// exact match against the list would refuse it. The row of def_charset is built the same way.
char* def_timefmt = (char*)"YYYY-MM-DD HH24:MI:SS";
char* def_charset = (char*)"GBK";
// Read by build_err_reply. When this is false, a slot of level 1 is answered as if nothing had
// happened: the single byte K if the end mark is wanted, otherwise no bytes. When it is true, the
// same slot goes out as a W reply with its text.
bool send_warning = true;
int32_t conn_fail_cnt = 3;
int32_t max_act_conn_num = 0;
int32_t max_conn_num = 1024;
int32_t session_per_user = 1000;
// Two special values that must not be mixed up: -1 turns the probes off, 0 leaves the idle time to
// the operating system. Only values from 1 up are a number of seconds, so 0 does not mean "off" or
// "no limit" here.
int32_t keepalive_idle = 0;
int32_t min_pass_len = 8;
// Limited by the list 1, 2, 3, 4. Rows with an integer list leave their range at 0 to 0, which
// says nothing: the default 2 already lies outside it. The list therefore has to be consulted
// before the range.
int32_t pass_mode = 2;
int32_t min_pass_number = 0;
int32_t min_pass_mixed_case = 0;
int32_t min_pass_special_char = 0;
bool pass_username_check = true;
bool weak_pass_dictionary = true;
char* dblink_tls_ca = (char*)"";
bool mtls_enable = false;
int32_t thd_bind_mode = 0;
int32_t task_thd_num = 16;
int32_t task_exit_wait = 300;
int32_t tcp_thd_num = 1;
int32_t rsync_thd_num = 8;
int32_t rtran_thd_num = 8;
int32_t max_parallel = 1;
int32_t cata_parti_num = 32;
int32_t cata_hash_size = 8192;
int32_t lock_hash_size = 8192;
// Megabytes, and the row allows values up to the largest int32_t. Turning it into bytes needs
// 64-bit arithmetic: the default 256 gives 268435456, but 2048 * 1048576 is 2147483648, one more
// than an int32_t can hold. The same goes for system_sga_mem.
int32_t data_buff_mem = 256;
int32_t swap_buff_mem = 128;
int32_t system_sga_mem = 128;
bool ena_share_sga = true;
int32_t xlog_buff_mem = 32;
// A number of slots that need not be a power of two. The bounds 1048576 and 134217728 are 2^20 and
// 2^27, but the row accepts what lies between them, and the default 3000000 is no power of two
// itself. A slot cannot be picked by masking with this value minus one.
int32_t max_hash_size = 3000000;
int32_t min_hash_size = 100;
int32_t max_hash_mem = 32;
int32_t hash_parti_num = 16;
// Megabytes, at most 4095. That maximum is 4293918720 bytes, which still fits an unsigned 32-bit
// number but not an int32_t; 4096 would be exactly 2^32 and wrap to 0 in 32 bits.
int32_t max_malloc_once = 512;
int32_t max_task_mem = 1024;
// More than a switch: 0 aims at all rows, 1 at the first row and a larger n at the first n rows,
// so 50 asks for a plan that is good for the first 50. Comparing only with 0 and 1 would miss the
// other values.
int32_t def_optimize_mode = 0;
bool enable_histogram = false;
int32_t def_optimize_level = 3;
bool def_nulls_first = false;
int32_t max_prepare_num = 100;
int32_t prepare_param_num = 2048;
int32_t max_cursor_num = 100;
bool prepare_reuse = true;
bool supple_prepare_sql = false;
int32_t max_loop_num = 100000;
int32_t proc_reuse_cnt = 1;
int32_t function_stack_size = 1024;
bool delay_check_unique = false;
bool str_trunc_warning = false;
bool enable_lob_in_row = true;
bool def_empty_str_as_null = false;
bool auto_use_eje = false;
// The lowest query cost that gets a parallel plan, with -1 for none at all. 0 is an ordinary
// threshold here, which a cost of 0 or more reaches, so "off" has to be tested as -1 and not as 0.
int32_t auto_eje_cast = 10000;
int32_t auto_eje_parallel = 4;
bool enable_eje_big_block = false;
int32_t para_eje_seqscan_num = 2;
bool cata_case_sensitive = false;
int32_t check_unique_mode = 2;
// Milliseconds, so the default is 2 seconds. The units differ between parameters: the network and
// login timeouts are in seconds and checkpoint_delay is in minutes, so two of these values cannot
// be compared or passed on without converting them.
int32_t ddl_timeout = 2000;
// Counted in millions of rows, with 0 for no limit. The default 10 stands for 10000000 rows. From
// 2148 up the product no longer fits an int32_t, and the row allows 10000, so the row count has to
// be computed in 64 bits.
int32_t tab_rebuild_limit = 10;
bool use_index_order = false;
// May be negative, down to -10000, as may idx_join_cost. A sum of costs that includes it can fall
// below zero, so cost code must not take it for an unsigned number.
int32_t iscan_ini_cost = 200;
int32_t idx_join_cost = 200;
bool seqscan_skip_err = false;
bool enable_find_synonym = true;
bool support_global_tab = false;
int32_t idx_delay_del_limit = 0;
bool enable_sys_name_idx = false;
bool enable_btidx_rand_scan = true;
bool enable_stream_import = true;
int32_t stream_import_error = 0;
int32_t select_table_num = 12;
int32_t def_index_row_length = 1024;
int32_t week_mode = 0;
int32_t group_concat_max_len = 1024;
int32_t max_sql_size = 2;
bool backslash_escapes = false;
bool error_for_division_zero = true;
bool auto_set_timestamp = true;
bool trim_arg_tail_blank = false;
int32_t timestamp_unit = 1;
int32_t default_copy_num = 3;
int32_t safely_copy_num = 2;
bool enable_read_copy2 = false;
int32_t max_hotspot_num = 256;
int32_t size_per_chunk = 8;
int32_t block_size = 8192;
// Percent of a block. With the default block_size of 8192 the value 15 keeps about 1228 bytes free
// (8192 * 15 / 100). The row stops at 99, so a block can never be reserved entirely.
int32_t block_pctfree = 15;
int32_t init_data_space_num = 4;
int32_t init_temp_space_num = 2;
int32_t init_undo_space_num = 2;
int32_t def_data_space_size = 256;
int32_t def_temp_space_size = 256;
int32_t def_undo_space_size = 256;
int32_t def_redo_file_size = 500;
int32_t def_file_step_size = 64;
// Here and in max_file_size the value for "no limit" is -1, not the 0 that max_task_mem or
// max_trans_modify use. It must be tested before a size is compared with the limit, because any
// size is greater than -1.
int32_t max_temp_space_size = -1;
int32_t max_file_size = -1;
bool auto_extend_dfile = false;
int32_t store_drop_delay = 16;
int32_t store_maint_span = 0;
bool enable_store_migrate = false;
bool ov_reuse = false;
int32_t index_preload_cnt = 10000;
int32_t data_file_append_mode = 0;
int32_t ioerr_report_mode = 1;
bool datafile_use_aio = true;
// According to its row, one thread is used with asynchronous I/O. As datafile_use_aio is true by
// default, the 10 matters only once that parameter is switched off.
int32_t write_back_thd_num = 10;
int32_t max_write_back_num = 32;
int32_t catalog_write_through = 2;
bool datafile_write_through = true;
bool datafile_random_access = false;
bool redo_write_through = false;
int32_t cache_undo_wrt = 1;
int32_t data_persistence = 0;
// A count of tries, not a time. At the 50 milliseconds per try given in the row, the default waits
// about 1 second in all and the maximum of 10000 about 500 seconds.
int32_t major_retry_num = 20;
int32_t gstore_pick_mode = 1;
int32_t major_control_mode = 0;
bool strictly_commit = false;
bool def_auto_commit = true;
int32_t def_iso_level = 1;
int32_t max_trans_modify = 10000;
int32_t dlock_check_delay = 3000;
int32_t checkpoint_delay = 15;
bool exit_when_redo_err = true;
bool skip_boot_rollback = false;
int32_t undo_delay_free = 3000;
// Counts missed heartbeats, not seconds. At 2 seconds each, as the row states, 30 means that a
// node is given up after about 60 seconds, and the maximum of 600 means 20 minutes.
int32_t node_dead_delay = 30;
bool enable_node_degrade = true;
int32_t transaction_model = 0;
int32_t translog_file_size = 256;
int32_t translog_buff_size = 32;
int32_t translog_buff_gnum = 32;
int32_t modify_log_parti_num = 8;
int32_t modify_log_pice_len = 100;
int32_t ignore_when_meta_err = 2;
int32_t trigger_modify_log_level = 1;
int32_t max_allow_lob_len = 10;
int32_t log_archive_mode = 0;
bool log_supplement = false;
bool enable_recycle = false;
// Its row is named reg_command, without the prefix. A search of the table by the name of the
// variable does not find it.
bool g_reg_command = false;
bool reg_ddl = false;
// lm_raise and lm_raise2 do not look at this value. They pass a message to reg_err_log whatever
// its level, notices included, so a filter by level has to sit behind that call.
int32_t error_level = 3;
int32_t errlog_size = 100;
bool trace_login = true;
bool core_dump = false;
bool is_zh = false;
int32_t slow_sql_time = 0;
bool enable_audit = false;
int32_t security_level = 0;
bool enable_analyze = true;
// The bounds 00:00:00 and 23:59:59 have a fixed width with leading zeros, so text order equals
// time order. A value without the zero breaks this: "2:00:00" compares greater than "23:59:59",
// because ':' (58) follows '3' (51) in ASCII.
char* analyze_time = (char*)"02:00:00";
int32_t analyze_threshold = 10;
int32_t analyze_mode = 1;
int32_t analyze_level = 2;
int32_t histogram_bucket = 0;
// An int32_t set of flag bits despite its name, like debug_flag. The default 1 has only the lowest
// bit set. The row allows 0 to 2147483647, which leaves 31 usable bits and keeps the sign bit
// clear. Test single bits rather than comparing with 1.
int32_t enable_monitor = 1;
int32_t debug_flag = 0;
int32_t def_identity_mode = 0;
int32_t def_group_by_mode = 0;
char* def_compatible_mode = (char*)"NONE";
int32_t def_order_by_mode = 0;
bool use_old_product_name = false;
bool use_sys_object_name = false;
bool zone_enable = false;
int32_t zone_level = 2;
int32_t free_zone_level = 1;

// Builds the list of allowed values for an integer row. The count has to equal the number of
// values that follow: a larger one makes va_arg read arguments that were not passed, which is
// undefined, and a smaller one drops the last values. The row states the same count again in front
// of the call, and the two must agree. The caller owns the list; nothing in this file frees it, as
// the lists of g_var stay in use with the table.
int32_t* make_ival_list(int32_t count, ...) {
    // The list has VAR_LIST_MAX slots whatever the count, and calloc sets the unused ones to 0.
    // Since 0 is also a real value in lists such as 0, 1, 2, the end cannot be seen from the
    // contents. A reader has to stop at the row's count, otherwise padding would make 0 look
    // allowed where the list is 1, 2.
    int32_t* list = (int32_t*)mem_checked(calloc(VAR_LIST_MAX, sizeof(int32_t)));
    va_list ap;
    va_start(ap, count);
    for (int32_t i = 0; i < count; i++) {
        // Fetched as int32_t without any conversion, so each argument must have exactly that type.
        // The plain integer constants in the table do; a 64-bit value or a floating-point one
        // would be undefined here.
        int32_t v = va_arg(ap, int32_t);
        // Values beyond VAR_LIST_MAX are read but dropped without a message. The test protects the
        // heap block from an overrun; a list that is too long is merely cut short.
        if (i < VAR_LIST_MAX) list[i] = v;
    }
    va_end(ap);
    return list;
}

// The string counterpart of make_ival_list, with the same demands on the count. The list owns
// copies of its strings, so the arguments need not outlive the call. Releasing a list would mean
// freeing each string first and then the array.
const char** make_sval_list(int32_t count, ...) {
    // Unused slots are null pointers, so unlike in the integer lists they can be told from real
    // entries. A list filled up to VAR_LIST_MAX has no null at its end, so the count still decides
    // where to stop.
    const char** list = (const char**)mem_checked(calloc(VAR_LIST_MAX, sizeof(char*)));
    va_list ap;
    va_start(ap, count);
    for (int32_t i = 0; i < count; i++) {
        const char* v = va_arg(ap, const char*);
        // strdup needs a real string, so none of the arguments may be null. The copy is made only
        // for a slot that exists; copying before the test would leak the strings that are dropped.
        if (i < VAR_LIST_MAX) list[i] = (const char*)mem_checked(strdup(v));
    }
    va_end(ap);
    return list;
}

// A row gives the name, the variable's address, the kind with its limits, the default as text, the
// access flag and the comment. The kind must match the variable: 'i' int32_t, 'b' bool, 's' char*.
// A wrong letter would make code that writes through the address use the wrong size. Ranges
// include both ends, as defaults sit on them: hash_parti_num is 16 in 16 to 256,
// def_optimize_level 3 in 0 to 3. Rows of kind 't' are section headings with no variable, so a
// loop must skip them before it follows the pointer. Flag 0 does not mark them, because
// size_per_chunk has it too.
GlobalVar g_var[G_VAR_ROWS] = {
    {"", nullptr, {'t'}, nullptr, 0, "网络侦听设置"},
    {"listen_port", &listen_port, {'i', 1024, 65535}, "5138", 5, "客户端侦听端口"},
    {"nio_timeout", &nio_timeout, {'i', 10, 10000}, "100", 5, "网络读写超时(秒)"},
    {"login_timeout", &login_timeout, {'i', 10, 300}, "30", 3, "登录超时(秒)"},
    {"auth_timeout", &auth_timeout, {'i', 1, 300}, "10", 3, "连接未登录时的最长等待(秒)"},
    {"max_unauth_per_ip", &max_unauth_per_ip, {'i', 1, 10000}, "16", 3, "每个地址未登录的连接数上限"},
    {"admin_conn_slots", &admin_conn_slots, {'i', 0, 100}, "3", 3, "为管理员保留的连接数"},
    {"use_std_nio", &use_std_nio, {'b'}, "true", 5, "使用标准侦听(select模型)"},
    {"max_idle_time", &max_idle_time, {'i', 0, 86400}, "3600", 3, "连接最大空闲时间(秒),0不限"},
    {"def_timezone", &def_timezone, {'s', 0, 0, "GMT-12:59", "GMT+14:59"}, "GMT+08:00", 3, "新建数据库和会话的缺省时区"},
    {"def_timefmt", &def_timefmt, {'s', 0, 0, nullptr, nullptr, 1, make_sval_list(1, "YYYY-MM-DD HH24:MI:SS,YYYYMMDDHH24MISS,etc.")}, "YYYY-MM-DD HH24:MI:SS", 3, "缺省日期时间格式"},
    {"def_charset", &def_charset, {'s', 0, 0, nullptr, nullptr, 1, make_sval_list(1, "UTF8,GBK,GB18030,BINARY,etc.For details see show charsets")}, "GBK", 3, "新建数据库和会话的缺省字符集"},
    {"send_warning", &send_warning, {'b'}, "true", 3, "向客户端发送警告"},
    {"conn_fail_cnt", &conn_fail_cnt, {'i', 2, 100}, "3", 3, "连续登录失败多少次后拒绝登录"},
    {"max_act_conn_num", &max_act_conn_num, {'i', 0, 1024}, "0", 5, "最大活动事务连接数,0不限"},
    {"max_conn_num", &max_conn_num, {'i', 1, 10000}, "1024", 3, "最大连接数(标准侦听)"},
    {"session_per_user", &session_per_user, {'i', 0, 10000}, "1000", 3, "每用户缺省最大连接数,0不限"},
    {"keepalive_idle", &keepalive_idle, {'i', -1, 32767}, "0", 3, "TCP保活探测前的空闲时间(秒),-1关闭,0系统缺省"},
    {"", nullptr, {'t'}, nullptr, 0, "系统安全"},
    {"min_pass_len", &min_pass_len, {'i', 2, 127}, "8", 3, "口令最小长度"},
    {"pass_mode", &pass_mode, {'i', 0, 0, nullptr, nullptr, 4, make_ival_list(4, 1, 2, 3, 4)}, "2", 3, "口令模式:1任意字符,2字母数字符号两种以上,3字母数字与特殊字符,4强口令"},
    {"min_pass_number", &min_pass_number, {'i', 0, 127}, "0", 3, "口令最少数字个数"},
    {"min_pass_mixed_case", &min_pass_mixed_case, {'i', 0, 63}, "0", 3, "口令最少大小写字母个数"},
    {"min_pass_special_char", &min_pass_special_char, {'i', 0, 127}, "0", 3, "口令最少特殊字符个数"},
    {"pass_username_check", &pass_username_check, {'b'}, "true", 3, "口令与用户名比较检查"},
    {"weak_pass_dictionary", &weak_pass_dictionary, {'b'}, "true", 3, "弱口令字典检查"},
    {"mtls_enable", &mtls_enable, {'b'}, "false", 5, "TLS与TLCP连接双向认证"},
    {"dblink_tls_ca", &dblink_tls_ca, {'s', 0, 0, nullptr, nullptr}, "", 5, "数据库链接以TLS登录时校验对端证书的CA文件,空则用~ssl~"},
    {"", nullptr, {'t'}, nullptr, 0, "系统并行度设置"},
    {"thd_bind_mode", &thd_bind_mode, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 5, "线程与CPU的绑定方式"},
    {"task_thd_num", &task_thd_num, {'i', 4, 10000}, "16", 5, "任务线程数"},
    {"task_exit_wait", &task_exit_wait, {'i', 0, 86400}, "300", 3, "停机时等待运行中任务的最长时间(秒)"},
    {"tcp_thd_num", &tcp_thd_num, {'i', 1, 32}, "1", 5, "TCP接收线程数"},
    {"rsync_thd_num", &rsync_thd_num, {'i', 1, 256}, "8", 5, "副本同步线程数"},
    {"rtran_thd_num", &rtran_thd_num, {'i', 1, 256}, "8", 5, "远程事务线程数"},
    {"max_parallel", &max_parallel, {'i', 1, 1024}, "1", 5, "单任务并行度"},
    {"cata_parti_num", &cata_parti_num, {'i', 1, 256}, "32", 5, "系统表分区数(建议为CPU核数)"},
    {"cata_hash_size", &cata_hash_size, {'i', 1024, 131072}, "8192", 5, "系统对象哈希表槽数"},
    {"lock_hash_size", &lock_hash_size, {'i', 1024, 131072}, "8192", 5, "锁管理器哈希表槽数"},
    {"", nullptr, {'t'}, nullptr, 0, "系统缓冲区设置"},
    {"data_buff_mem", &data_buff_mem, {'i', 8, 2147483647}, "256", 5, "数据缓存区大小(M)"},
    {"swap_buff_mem", &swap_buff_mem, {'i', 64, 1048576}, "128", 5, "交换缓存区大小(M)"},
    {"system_sga_mem", &system_sga_mem, {'i', 32, 2147483647}, "128", 5, "系统全局区大小(M)"},
    {"ena_share_sga", &ena_share_sga, {'b'}, "true", 5, "数据缓存区与系统全局区互借内存块"},
    {"xlog_buff_mem", &xlog_buff_mem, {'i', 1, 1024}, "32", 5, "事务日志缓存区大小(M)"},
    {"max_hash_size", &max_hash_size, {'i', 1048576, 134217728}, "3000000", 3, "哈希表最大槽数"},
    {"min_hash_size", &min_hash_size, {'i', 1, 134217728}, "100", 3, "哈希表最小槽数"},
    {"max_hash_mem", &max_hash_mem, {'i', 32, 1048576}, "32", 5, "单个哈希操作最大内存(M)"},
    {"hash_parti_num", &hash_parti_num, {'i', 16, 256}, "16", 3, "哈希操作内存不足时的分区数"},
    {"max_malloc_once", &max_malloc_once, {'i', 64, 4095}, "512", 3, "单次向系统申请内存的最大值(M)"},
    {"max_task_mem", &max_task_mem, {'i', 0, 1048576}, "1024", 3, "任务内存上限(M),0不限"},
    {"", nullptr, {'t'}, nullptr, 0, "SQL引擎设置"},
    {"def_optimize_mode", &def_optimize_mode, {'i', 0, 2147483647}, "0", 3, "优化模式:0全部行,1首行,n前n行"},
    {"enable_histogram", &enable_histogram, {'b'}, "false", 3, "优化时使用直方图"},
    {"def_optimize_level", &def_optimize_level, {'i', 0, 3}, "3", 3, "缺省优化级别(保留)"},
    {"def_nulls_first", &def_nulls_first, {'b'}, "false", 3, "缺省NULL值排在前面(保留)"},
    {"max_prepare_num", &max_prepare_num, {'i', 100, 2097152}, "100", 3, "最大预处理语句数"},
    {"prepare_param_num", &prepare_param_num, {'i', 1, 32767}, "2048", 3, "预处理语句最大参数个数"},
    {"max_cursor_num", &max_cursor_num, {'i', 0, 10000}, "100", 3, "最大游标数"},
    {"prepare_reuse", &prepare_reuse, {'b'}, "true", 3, "重用预处理语句"},
    {"supple_prepare_sql", &supple_prepare_sql, {'b'}, "false", 3, "补全预处理语句定义"},
    {"max_loop_num", &max_loop_num, {'i', 0, 2147483647}, "100000", 3, "存储过程最大循环次数,0不限"},
    {"proc_reuse_cnt", &proc_reuse_cnt, {'i', 0, 10000}, "1", 3, "过程中SQL语句重新分析前的使用次数,0从不"},
    {"function_stack_size", &function_stack_size, {'i', 100, 100000}, "1024", 5, "存储过程与函数运行栈大小"},
    {"delay_check_unique", &delay_check_unique, {'b'}, "false", 3, "唯一性检查推迟到事务结束"},
    {"str_trunc_warning", &str_trunc_warning, {'b'}, "false", 3, "超长字符串截断并警告"},
    {"enable_lob_in_row", &enable_lob_in_row, {'b'}, "true", 3, "小LOB值存于行内(保留)"},
    {"def_empty_str_as_null", &def_empty_str_as_null, {'b'}, "false", 3, "缺省空串视为NULL"},
    {"auto_use_eje", &auto_use_eje, {'b'}, "false", 3, "自动生成并行执行计划"},
    {"auto_eje_cast", &auto_eje_cast, {'i', -1, 2147483647}, "10000", 3, "自动并行计划的最小查询代价,-1不并行"},
    {"auto_eje_parallel", &auto_eje_parallel, {'i', 1, 1024}, "4", 3, "自动并行计划的并行度"},
    {"enable_eje_big_block", &enable_eje_big_block, {'b'}, "false", 3, "并行堆扫描读大块"},
    {"para_eje_seqscan_num", &para_eje_seqscan_num, {'i', 1, 128}, "2", 3, "并行堆扫描的并行路数"},
    {"cata_case_sensitive", &cata_case_sensitive, {'b'}, "false", 5, "系统对象名区分大小写"},
    {"check_unique_mode", &check_unique_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "2", 3, "唯一值检查:1不预检,2预检"},
    {"ddl_timeout", &ddl_timeout, {'i', 100, 600000}, "2000", 3, "DDL锁超时(毫秒)"},
    {"xml_time_limit", &xml_time_limit, {'i', 0, 86400}, "60", 3, "单次XML解析或查询的最长时间(秒),0不限"},
    {"xml_xpath_work", &xml_xpath_work, {'i', 0, 2147483647}, "20000000", 3, "单次XPath求值的最多步数,0不限"},
    {"tab_rebuild_limit", &tab_rebuild_limit, {'i', 0, 10000}, "10", 3, "DDL重建或复制的行数上限(百万),0不限"},
    {"use_index_order", &use_index_order, {'b'}, "false", 3, "ORDER BY使用索引顺序"},
    {"iscan_ini_cost", &iscan_ini_cost, {'i', -10000, 2147483647}, "200", 3, "索引扫描启动代价"},
    {"idx_join_cost", &idx_join_cost, {'i', -10000, 2147483647}, "200", 3, "INDEX JOIN与INDEX LINK扫描启动代价"},
    {"seqscan_skip_err", &seqscan_skip_err, {'b'}, "false", 3, "顺序扫描跳过847错误"},
    {"enable_find_synonym", &enable_find_synonym, {'b'}, "true", 3, "查找同义词"},
    {"support_global_tab", &support_global_tab, {'b'}, "false", 3, "支持全局临时表"},
    {"idx_delay_del_limit", &idx_delay_del_limit, {'i', 0, 10000000}, "0", 3, "索引延迟删除数上限(唯一索引除外),0不限"},
    {"enable_sys_name_idx", &enable_sys_name_idx, {'b'}, "false", 3, "系统对象名(表,视图)建索引"},
    {"enable_btidx_rand_scan", &enable_btidx_rand_scan, {'b'}, "true", 3, "B树索引随机扫描"},
    {"enable_stream_import", &enable_stream_import, {'b'}, "true", 3, "流式导入"},
    {"stream_import_error", &stream_import_error, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 3, "流式导入错误处理:0报错,1跳过并记录,2静默跳过"},
    {"select_table_num", &select_table_num, {'i', 1, 64}, "12", 3, "单个查询的最大表数"},
    {"def_index_row_length", &def_index_row_length, {'i', 256, 4000}, "1024", 3, "索引行最大长度"},
    {"week_mode", &week_mode, {'i', 0, 7}, "0", 3, "周数计算模式"},
    {"group_concat_max_len", &group_concat_max_len, {'i', 4, 60000}, "1024", 3, "GROUP_CONCAT()结果最大长度(字节)"},
    {"max_sql_size", &max_sql_size, {'i', 1, 1024}, "2", 3, "SQL语句最大长度(M)"},
    {"backslash_escapes", &backslash_escapes, {'b'}, "false", 3, "字符串中的反斜杠转义"},
    {"error_for_division_zero", &error_for_division_zero, {'b'}, "true", 3, "除数为0时报错"},
    {"auto_set_timestamp", &auto_set_timestamp, {'b'}, "true", 3, "插入时自动填写TIMESTAMP列"},
    {"trim_arg_tail_blank", &trim_arg_tail_blank, {'b'}, "false", 3, "去掉过程字符参数的尾部空格"},
    {"timestamp_unit", &timestamp_unit, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "1", 3, "时间戳单位:1秒,2毫秒"},
    {"", nullptr, {'t'}, nullptr, 0, "存贮子系统参数"},
    {"default_copy_num", &default_copy_num, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 1, 2, 3)}, "3", 3, "存贮体缺省副本数"},
    {"safely_copy_num", &safely_copy_num, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 1, 2, 3)}, "2", 3, "存贮体安全副本数"},
    {"enable_read_copy2", &enable_read_copy2, {'b'}, "false", 3, "读操作可使用副本"},
    {"max_hotspot_num", &max_hotspot_num, {'i', 1, 1024}, "256", 3, "插入热点数"},
    {"size_per_chunk", &size_per_chunk, {'i', 1, 64}, "8", 0, "存贮块大小(M,跟随数据库)"},
    {"block_size", &block_size, {'i', 0, 0, nullptr, nullptr, 4, make_ival_list(4, 2048, 4096, 8192, 16384)}, "8192", 3, "数据块大小(字节)"},
    {"block_pctfree", &block_pctfree, {'i', 0, 99}, "15", 3, "新表数据块预留空间(百分比)"},
    {"init_data_space_num", &init_data_space_num, {'i', 1, 32}, "4", 0, "新数据库的数据表空间数"},
    {"init_temp_space_num", &init_temp_space_num, {'i', 1, 32}, "2", 0, "新数据库的临时表空间数"},
    {"init_undo_space_num", &init_undo_space_num, {'i', 1, 32}, "2", 0, "新数据库的回滚表空间数"},
    {"def_data_space_size", &def_data_space_size, {'i', 64, 2097152}, "256", 5, "数据表空间初始大小(M)"},
    {"def_temp_space_size", &def_temp_space_size, {'i', 64, 2097152}, "256", 5, "临时表空间初始大小(M)"},
    {"def_undo_space_size", &def_undo_space_size, {'i', 64, 2097152}, "256", 5, "回滚表空间初始大小(M)"},
    {"def_redo_file_size", &def_redo_file_size, {'i', 32, 2097152}, "500", 5, "重做日志文件大小(M)"},
    {"def_file_step_size", &def_file_step_size, {'i', 64, 65536}, "64", 3, "表空间文件扩展步长(M)"},
    {"max_temp_space_size", &max_temp_space_size, {'i', -1, 2147483647}, "-1", 3, "临时表空间最大值(M),-1不限"},
    {"max_file_size", &max_file_size, {'i', -1, 2147483647}, "-1", 0, "初始化时数据或临时文件最大值(M),-1不限"},
    {"auto_extend_dfile", &auto_extend_dfile, {'b'}, "false", 3, "自动扩展数据表空间文件"},
    {"store_drop_delay", &store_drop_delay, {'i', 2, 118}, "16", 3, "本地存贮体延迟删除时间(分钟)"},
    {"store_maint_span", &store_maint_span, {'i', 0, 1000}, "0", 3, "存贮体维护间隔(毫秒),0无间隔"},
    {"enable_store_migrate", &enable_store_migrate, {'b'}, "false", 3, "自动迁移存贮单元"},
    {"ov_reuse", &ov_reuse, {'b'}, "false", 3, "重用溢出存贮"},
    {"index_preload_cnt", &index_preload_cnt, {'i', 0, 2147483647}, "10000", 3, "索引存贮预装载的最小计数,0关闭"},
    {"data_file_append_mode", &data_file_append_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "0", 3, "文件扩展时:0写入新空间,1不写"},
    {"ioerr_report_mode", &ioerr_report_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "1", 3, "数据文件I/O错误影响:0数据块,1表空间"},
    {"", nullptr, {'t'}, nullptr, 0, "存贮子系统附属参数"},
    {"datafile_use_aio", &datafile_use_aio, {'b'}, "true", 5, "异步文件I/O"},
    {"write_back_thd_num", &write_back_thd_num, {'i', 1, 128}, "10", 5, "回写线程数(异步I/O时为1)"},
    {"max_write_back_num", &max_write_back_num, {'i', 1, 256}, "32", 5, "脏块回写队列深度"},
    {"catalog_write_through", &catalog_write_through, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "2", 5, "控制信息:1立即保存,2立即直写"},
    {"datafile_write_through", &datafile_write_through, {'b'}, "true", 5, "数据文件修改直写磁盘"},
    {"datafile_random_access", &datafile_random_access, {'b'}, "false", 5, "数据文件随机访问方式打开"},
    {"redo_write_through", &redo_write_through, {'b'}, "false", 5, "重做文件直写方式打开"},
    {"cache_undo_wrt", &cache_undo_wrt, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "1", 5, "缓存回滚写入:0单独,1合并,2不写"},
    {"data_persistence", &data_persistence, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 5, "数据持久化策略"},
    {"major_retry_num", &major_retry_num, {'i', 0, 10000}, "20", 3, "查找主副本的重试次数(每次50毫秒)"},
    {"gstore_pick_mode", &gstore_pick_mode, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "1", 3, "全局存贮缓存并发:0值比较,1校验和,2加锁"},
    {"major_control_mode", &major_control_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "0", 3, "存贮体主副本:0轮换,1第一个存储节点"},
    {"", nullptr, {'t'}, nullptr, 0, "事务子系统参数"},
    {"strictly_commit", &strictly_commit, {'b'}, "false", 5, "提交等待提交记录写盘"},
    {"def_auto_commit", &def_auto_commit, {'b'}, "true", 5, "缺省自动提交"},
    {"def_iso_level", &def_iso_level, {'i', 0, 0, nullptr, nullptr, 4, make_ival_list(4, 0, 1, 2, 3)}, "1", 3, "隔离级别:0只读,1读已提交,2可重复读,3可串行化"},
    {"max_trans_modify", &max_trans_modify, {'i', 0, 2147483647}, "10000", 3, "单个事务最大修改行数,0不限"},
    {"dlock_check_delay", &dlock_check_delay, {'i', 1000, 600000}, "3000", 3, "死锁检测延迟(毫秒)"},
    {"checkpoint_delay", &checkpoint_delay, {'i', 1, 100}, "15", 5, "检查点延迟(分钟)"},
    {"exit_when_redo_err", &exit_when_redo_err, {'b'}, "true", 5, "重做恢复失败时退出"},
    {"skip_boot_rollback", &skip_boot_rollback, {'b'}, "false", 5, "启动时跳过回滚"},
    {"undo_delay_free", &undo_delay_free, {'i', 0, 86400000}, "3000", 3, "回滚项延迟释放时间(毫秒),0立即"},
    {"node_dead_delay", &node_dead_delay, {'i', 1, 600}, "30", 3, "判定节点失效的心跳丢失次数(每次2秒)"},
    {"enable_node_degrade", &enable_node_degrade, {'b'}, "true", 3, "节点降级"},
    {"transaction_model", &transaction_model, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 5, "事务模型:0按节点数(集群2,单机1),1本地时间戳,2全局时间戳"},
    {"translog_file_size", &translog_file_size, {'i', 8, 2048}, "256", 5, "事务提交日志文件大小(M)"},
    {"translog_buff_size", &translog_buff_size, {'i', 8, 512}, "32", 5, "事务提交日志缓存大小(M)"},
    {"translog_buff_gnum", &translog_buff_gnum, {'i', 8, 128}, "32", 5, "事务提交日志缓存组数"},
    {"", nullptr, {'t'}, nullptr, 0, "数据备份与同步复制"},
    {"modify_log_parti_num", &modify_log_parti_num, {'i', 1, 256}, "8", 0, "变更日志并行写通道数"},
    {"modify_log_pice_len", &modify_log_pice_len, {'i', 10, 1048576}, "100", 5, "变更日志文件分片大小(单位:M)"},
    {"ignore_when_meta_err", &ignore_when_meta_err, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "2", 3, "变更日志元信息错误处理模式(0:抛错 1:返回NULL 2:不返回)"},
    {"trigger_modify_log_level", &trigger_modify_log_level, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "1", 3, "触发器产生的变更日志记载级别(0:不记载，1:记载)"},
    {"max_allow_lob_len", &max_allow_lob_len, {'i', 1, 2048}, "10", 3, "允许记载的最大大对象大小(单位:M)"},
    {"log_archive_mode", &log_archive_mode, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 3, "归档:0不归档,1复制重做文件,2移动重做文件"},
    {"log_supplement", &log_supplement, {'b'}, "false", 3, "是否开启日志增补"},
    {"enable_recycle", &enable_recycle, {'b'}, "false", 3, "表回收站"},
    {"", nullptr, {'t'}, nullptr, 0, "系统运行(跟踪)日志参数"},
    {"reg_command", &g_reg_command, {'b'}, "false", 3, "记录SQL命令"},
    {"reg_ddl", &reg_ddl, {'b'}, "false", 3, "记录DDL命令"},
    {"error_level", &error_level, {'i', 0, 10}, "3", 3, "写入错误日志的最低级别"},
    {"errlog_size", &errlog_size, {'i', 1, 1024}, "100", 3, "日志文件切分大小(M)"},
    {"trace_login", &trace_login, {'b'}, "true", 3, "跟踪登录失败"},
    {"core_dump", &core_dump, {'b'}, "false", 5, "段错误时产生core文件"},
    {"is_zh", &is_zh, {'b'}, "false", 5, "控制台与日志信息使用中文"},
    {"slow_sql_time", &slow_sql_time, {'i', 0, 3600000}, "0", 3, "慢SQL记录阈值(毫秒),0不记录"},
    {"", nullptr, {'t'}, nullptr, 0, "安全审计参数"},
    {"enable_audit", &enable_audit, {'b'}, "false", 3, "审计"},
    {"security_level", &security_level, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 5, "安全级别"},
    {"", nullptr, {'t'}, nullptr, 0, "系统分析参数"},
    {"enable_analyze", &enable_analyze, {'b'}, "true", 3, "定时统计分析"},
    {"analyze_time", &analyze_time, {'s', 0, 0, "00:00:00", "23:59:59"}, "02:00:00", 3, "每日定时分析时间"},
    {"analyze_threshold", &analyze_threshold, {'i', 1, 100}, "10", 3, "统计分析缺省触发阈值"},
    {"analyze_mode", &analyze_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "1", 3, "缺省分析模式"},
    {"analyze_level", &analyze_level, {'i', 1, 6}, "2", 3, "缺省采样级别"},
    {"histogram_bucket", &histogram_bucket, {'i', 0, 255}, "0", 3, "缺省直方图桶数,0不建直方图"},
    {"enable_monitor", &enable_monitor, {'i', 0, 2147483647}, "1", 3, "监控统计标志位"},
    {"debug_flag", &debug_flag, {'i', 0, 2147483647}, "0", 3, "调试标志位"},
    {"", nullptr, {'t'}, nullptr, 0, "兼容性参数"},
    {"def_identity_mode", &def_identity_mode, {'i', 0, 0, nullptr, nullptr, 3, make_ival_list(3, 0, 1, 2)}, "0", 3, "自增列:1 NULL取下一值,2 0和NULL取下一值"},
    {"def_group_by_mode", &def_group_by_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "0", 3, "GROUP BY:0标准,1 MySQL方言"},
    {"def_compatible_mode", &def_compatible_mode, {'s', 0, 0, nullptr, nullptr, 4, make_sval_list(4, "NONE", "ORACLE", "MYSQL", "POSTGRESQL")}, "NONE", 3, "新连接的缺省兼容模式"},
    {"def_order_by_mode", &def_order_by_mode, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 0, 1)}, "0", 3, "ORDER BY:0宽松,1严格检查输出列"},
    {"use_old_product_name", &use_old_product_name, {'b'}, "false", 3, "报告旧产品名"},
    {"use_sys_object_name", &use_sys_object_name, {'b'}, "false", 3, "允许使用系统对象名"},
    {"", nullptr, {'t'}, nullptr, 0, "存储域"},
    {"zone_enable", &zone_enable, {'b'}, "false", 5, "存储域"},
    {"zone_level", &zone_level, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "2", 5, "存储域分配:1整域,2半域"},
    {"free_zone_level", &free_zone_level, {'i', 0, 0, nullptr, nullptr, 2, make_ival_list(2, 1, 2)}, "1", 5, "空闲域分配:1空闲域内,2所有存储节点"},
};

// Counts all rows, headings included, so it is not the number of parameters. It follows G_VAR_ROWS
// and not the rows written above: too many rows do not compile, but with too few the array ends in
// empty rows that are still counted here.
int32_t g_var_num = G_VAR_ROWS;
