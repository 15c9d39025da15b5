// The configuration parameters. Each parameter of lumo.ini is a global
// variable of its own name that the rest of the server reads directly (no
// lock: an int or bool change is one store, a text change swaps the pointer
// after the new text is complete). The table g_var binds the names to the
// variables; load_setups reads the file at start and save_setups rewrites it.
//
// The variable of the parameter "reg_command" is g_reg_command: the name
// reg_command is the command-log writer (runtime/cmd_log.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Range and type of one row. type: 't' section title, 'i' int32, 'b' bool
// (one byte 0 or 1), 's' text (char*). An int row with count 0 checks
// min..max; a text row with count 0 checks low..high (shown as its range).
struct GlobalVarRange {
    char type;
    int32_t min;
    int32_t max;
    const char* low;
    const char* high;
    uint32_t count;
    void* list;  // count entries: int32_t for 'i', const char* for 's'
};

// Access flags: 3 changeable while running, 5 only in the file or by
// --start-ini (next start), 0 never by SET.
enum { VAR_ACC_NONE = 0, VAR_ACC_ONLINE = 3, VAR_ACC_RESTART = 5 };

struct GlobalVar {
    const char* name;     // "" for a section title
    void* var;            // null for a section title
    GlobalVarRange range;
    const char* def;      // initial value as text (informative only)
    int32_t access;
    const char* comment;  // section title for a title row
};

enum { G_VAR_ROWS = 196, VAR_LIST_MAX = 32 };

extern GlobalVar g_var[G_VAR_ROWS];
extern int32_t g_var_num;

// Settings derived at load time.
extern int32_t g_sys_timez;      // offset of def_timezone east of UTC, seconds
extern int32_t g_analyze_time;   // analyze_time as seconds after midnight
extern int64_t g_chunk_size;     // size_per_chunk in bytes
extern int64_t g_max_fsize;      // hard file-size limit of the process, bytes
extern int32_t g_cata_caps;      // 1: catalog names are case-insensitive
extern int32_t g_datafile_flag;  // extra open flags of data files
extern int32_t g_redofile_flag;  // extra open flags of redo files
extern int32_t g_use_undo_space;
extern int32_t g_blk_crc;
extern int32_t g_max_user_num;   // size of the session table
// The instance lock file SETUP/lumo.lock, held open and write-locked on bytes
// 10..109 for the life of the process; -1 before load_setups. (lumo.ini
// itself is replaced by every rewrite, so the lock cannot live on it.)
extern int32_t h_cfg;

// Loads SETUP/lumo.ini (dir: the installation's BIN directory or null for the
// working directory), takes the instance lock, applies opt_start_ini, derives
// the internal settings and rewrites the file. Ends the process with status 3
// on a bad value, an unusable file or a second instance.
void load_setups(const char* dir);
void save_setups();
int32_t check_bval(const char* text);
bool check_ival(const GlobalVarRange* range, int32_t v);
bool check_sval(const GlobalVar* row, const char* text);
int32_t ival_to_string(const GlobalVarRange* range, char* buf);
int32_t sval_to_string(const GlobalVarRange* range, char* buf);
int32_t* make_ival_list(int32_t count, ...);
const char** make_sval_list(int32_t count, ...);
void ability_test();
void ajust_size_per_chunk(int32_t bytes);
int32_t lock_test(int fd, int type, int64_t offset, int whence, int64_t len);
int32_t lock_region(int fd, int cmd, int type, int64_t offset, int whence, int64_t len);

// Reading a setup file (lumo.ini, trust.ini, mount.ini, types.ini) whole.
// A file above SETUP_FILE_MAX is refused before anything is allocated; the
// text comes back in a block of ctx with a zero byte after its *len bytes (a
// zero byte inside the text is the caller's to refuse). On failure nothing
// is kept and errno tells why.
struct MemCtx;
enum : size_t { SETUP_FILE_MAX = (size_t)16 << 20 };
enum SetupRead { SETUP_READ_OK, SETUP_READ_OPEN, SETUP_READ_IO, SETUP_READ_BIG };
SetupRead read_setup_fd(int fd, MemCtx* ctx, char** text, size_t* len);
SetupRead read_setup_file(const char* path, MemCtx* ctx, char** text, size_t* len);

// The steps of load_setups, for the boot code and tests. Each returns 0, or
// the exit status of a refused start (3; 255 for a malformed --start-ini
// text) with the text to print in msg (empty when only logged).
// load_setup_file: lock, read or create the file, apply start_ini, derive,
// rewrite. read_setup_text: the entries of a file image.
// apply_start_ini: "name=value,..." overrides.
int32_t load_setup_file(const char* dir, const char* start_ini, char* msg, size_t cap);
int32_t read_setup_text(const char* text, size_t len);
int32_t apply_start_ini(const char* text, char* msg, size_t cap);
void derive_settings();
// Sets one parameter from text; raises error 1288 on a bad value; ignores
// unknown names.
void set_global_var(const char* name, const char* value);

// The row of a parameter (ASCII case-insensitive, aliases resolved); null
// when none.
GlobalVar* find_global_var(const char* name);

// 网络侦听设置
extern int32_t listen_port;
extern int32_t nio_timeout;
extern int32_t login_timeout;
// Seconds one XML routine may run before it stops (1308); 0 no limit.
extern int32_t xml_time_limit;
// Steps one XPath evaluation may take (node lists, contexts, document-order
// comparisons) before it stops (1308); 0 no limit.
extern int32_t xml_xpath_work;
// Guards of the client port before login: seconds a connection may take to
// log in, connections awaiting login per address, and the last connection
// slots that only a login from an address with none awaiting may take and
// only an administrator may keep.
extern int32_t auth_timeout;
extern int32_t max_unauth_per_ip;
extern int32_t admin_conn_slots;
extern bool use_std_nio;
extern int32_t max_idle_time;
extern char* def_timezone;
extern char* def_timefmt;
extern char* def_charset;
extern bool send_warning;
extern int32_t conn_fail_cnt;
extern int32_t max_act_conn_num;
extern int32_t max_conn_num;
extern int32_t session_per_user;
extern int32_t keepalive_idle;

// 系统安全
extern int32_t min_pass_len;
extern int32_t pass_mode;
extern int32_t min_pass_number;
extern int32_t min_pass_mixed_case;
extern int32_t min_pass_special_char;
extern bool pass_username_check;
extern bool weak_pass_dictionary;
extern bool mtls_enable;
// The CA file (PEM) native database links check the remote server's
// certificate against; set, they log in over TLS instead of "~ssl~".
extern char* dblink_tls_ca;

// 系统并行度设置
extern int32_t thd_bind_mode;
extern int32_t task_thd_num;
extern int32_t task_exit_wait;  // seconds the shutdown waits for running tasks
extern int32_t tcp_thd_num;
extern int32_t rsync_thd_num;
extern int32_t rtran_thd_num;
extern int32_t max_parallel;
extern int32_t cata_parti_num;
extern int32_t cata_hash_size;
extern int32_t lock_hash_size;

// 系统缓冲区设置
extern int32_t data_buff_mem;
extern int32_t swap_buff_mem;
extern int32_t system_sga_mem;
extern bool ena_share_sga;
extern int32_t xlog_buff_mem;
extern int32_t max_hash_size;
extern int32_t min_hash_size;
extern int32_t max_hash_mem;
extern int32_t hash_parti_num;
extern int32_t max_malloc_once;
extern int32_t max_task_mem;

// SQL引擎设置
extern int32_t def_optimize_mode;
extern bool enable_histogram;
extern int32_t def_optimize_level;
extern bool def_nulls_first;
extern int32_t max_prepare_num;
extern int32_t prepare_param_num;
extern int32_t max_cursor_num;
extern bool prepare_reuse;
extern bool supple_prepare_sql;
extern int32_t max_loop_num;
extern int32_t proc_reuse_cnt;
extern int32_t function_stack_size;
extern bool delay_check_unique;
extern bool str_trunc_warning;
extern bool enable_lob_in_row;
extern bool def_empty_str_as_null;
extern bool auto_use_eje;
extern int32_t auto_eje_cast;
extern int32_t auto_eje_parallel;
extern bool enable_eje_big_block;
extern int32_t para_eje_seqscan_num;
extern bool cata_case_sensitive;
extern int32_t check_unique_mode;
extern int32_t ddl_timeout;
extern int32_t tab_rebuild_limit;
extern bool use_index_order;
extern int32_t iscan_ini_cost;
extern int32_t idx_join_cost;
extern bool seqscan_skip_err;
extern bool enable_find_synonym;
extern bool support_global_tab;
extern int32_t idx_delay_del_limit;
extern bool enable_sys_name_idx;
extern bool enable_btidx_rand_scan;
extern bool enable_stream_import;
extern int32_t stream_import_error;
extern int32_t select_table_num;
extern int32_t def_index_row_length;
extern int32_t week_mode;
extern int32_t group_concat_max_len;
extern int32_t max_sql_size;
extern bool backslash_escapes;
extern bool error_for_division_zero;
extern bool auto_set_timestamp;
extern bool trim_arg_tail_blank;
extern int32_t timestamp_unit;

// 存贮子系统参数
extern int32_t default_copy_num;
extern int32_t safely_copy_num;
extern bool enable_read_copy2;
extern int32_t max_hotspot_num;
extern int32_t size_per_chunk;
extern int32_t block_size;
extern int32_t block_pctfree;
extern int32_t init_data_space_num;
extern int32_t init_temp_space_num;
extern int32_t init_undo_space_num;
extern int32_t def_data_space_size;
extern int32_t def_temp_space_size;
extern int32_t def_undo_space_size;
extern int32_t def_redo_file_size;
extern int32_t def_file_step_size;
extern int32_t max_temp_space_size;
extern int32_t max_file_size;
extern bool auto_extend_dfile;
extern int32_t store_drop_delay;
extern int32_t store_maint_span;
extern bool enable_store_migrate;
extern bool ov_reuse;
extern int32_t index_preload_cnt;
extern int32_t data_file_append_mode;
extern int32_t ioerr_report_mode;

// 存贮子系统附属参数
extern bool datafile_use_aio;
extern int32_t write_back_thd_num;
extern int32_t max_write_back_num;
extern int32_t catalog_write_through;
extern bool datafile_write_through;
extern bool datafile_random_access;
extern bool redo_write_through;
extern int32_t cache_undo_wrt;
extern int32_t data_persistence;
extern int32_t major_retry_num;
extern int32_t gstore_pick_mode;
extern int32_t major_control_mode;

// 事务子系统参数
extern bool strictly_commit;
extern bool def_auto_commit;
extern int32_t def_iso_level;
extern int32_t max_trans_modify;
extern int32_t dlock_check_delay;
extern int32_t checkpoint_delay;
extern bool exit_when_redo_err;
extern bool skip_boot_rollback;
extern int32_t undo_delay_free;
extern int32_t node_dead_delay;
extern bool enable_node_degrade;
extern int32_t transaction_model;
extern int32_t translog_file_size;
extern int32_t translog_buff_size;
extern int32_t translog_buff_gnum;

// 数据备份与同步复制
extern int32_t modify_log_parti_num;
extern int32_t modify_log_pice_len;
extern int32_t ignore_when_meta_err;
extern int32_t trigger_modify_log_level;
extern int32_t max_allow_lob_len;
extern int32_t log_archive_mode;
extern bool log_supplement;
extern bool enable_recycle;

// 系统运行(跟踪)日志参数
extern bool g_reg_command;
extern bool reg_ddl;
extern int32_t error_level;
extern int32_t errlog_size;
extern bool trace_login;
extern bool core_dump;
extern bool is_zh;
extern int32_t slow_sql_time;

// 安全审计参数
extern bool enable_audit;
extern int32_t security_level;

// 系统分析参数
extern bool enable_analyze;
extern char* analyze_time;
extern int32_t analyze_threshold;
extern int32_t analyze_mode;
extern int32_t analyze_level;
extern int32_t histogram_bucket;
extern int32_t enable_monitor;
extern int32_t debug_flag;

// 兼容性参数
extern int32_t def_identity_mode;
extern int32_t def_group_by_mode;
extern char* def_compatible_mode;
extern int32_t def_order_by_mode;
extern bool use_old_product_name;
extern bool use_sys_object_name;

// 存储域
extern bool zone_enable;
extern int32_t zone_level;
extern int32_t free_zone_level;

// ---- changing and showing parameters while the server runs ----
struct DBC;
struct SRow;
template <class T>
struct XVector;
// SET of a parameter: checks its access flag and the value, stores it,
// traces the change under ALT_SYSVAR and rewrites lumo.ini. False, with
// nothing changed, when no parameter has the name; raises 1287, 1288, 1289.
bool modify_setup(const char* name, const char* value);
// SHOW of one parameter as a one-value result named as given; false when
// no parameter has the name.
bool show_setup(DBC* dbc, const char* name);
// One "R" row per parameter (VAR_NAME, IS_GLOBAL, ACCESS, DESCRI), in table
// order; the caller has sent the description.
void show_setups(DBC* dbc);
// One SYS_VARS row per parameter, in table order.
void append_setup_rows(MemCtx* ctx, XVector<SRow*>& rows);
