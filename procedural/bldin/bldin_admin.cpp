// Session control, LOB reads, statistics and analysis settings,
// maintenance and diagnostics, and the test probes.
//
// Rows that damage or expose storage and every test probe answer only to
// user 1 working in the system database, whatever the package grants; the
// check comes first, before anything is read or written.
#include <cstring>

#include "procedural/bldin/bldin_int.h"
#include "runtime/error.h"

namespace {
[[noreturn]] void not_built() {
    lm_raise(3, ERR_NO_SUPPORT);
    throw_ex(3, ERR_NO_SUPPORT);
}
[[noreturn]] void admin_not_built() {
    bl_need_sys_admin();
    not_built();
}
}  // namespace

// ---- session control --------------------------------------------------------
void bldin_kill_trans(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_kill_session(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_kill_session_trans(SysFuncArgs*, LMVar*) { admin_not_built(); }

// ---- LOB reads -------------------------------------------------------------
// The trim, instr and substr rows are empty entries by design: they read
// nothing and leave the result NULL.
void bldin_clob_getlength(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_clob_trim(SysFuncArgs*, LMVar*) {}
void bldin_clob_ltrim(SysFuncArgs*, LMVar*) {}
void bldin_clob_rtrim(SysFuncArgs*, LMVar*) {}
void bldin_clob_instr(SysFuncArgs*, LMVar*) {}
void bldin_clob_substr(SysFuncArgs*, LMVar*) {}
void bldin_clob_read(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_blob_getlength(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_blob_read(SysFuncArgs*, LMVar*) { not_built(); }

// ---- table imports (the bulk loader is not part of the server yet) ---------
void bldin_import_table_from_txt(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_import_table_from_net(SysFuncArgs*, LMVar*) { not_built(); }

// ---- statistics and analysis settings ---------------------------------------
void bldin_analyze_table(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_set_stat_info(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_set_analyze_scheme(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_set_analyze_param(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_set_analyze_optimize(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_set_analyze_columns(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_get_stat_info(SysFuncArgs*, LMVar*) { not_built(); }

// ---- maintenance and diagnostics --------------------------------------------
void dbms_file_list(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_check_index(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_migrate_store(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_invalid_store(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_get_ov_blk(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_invalid_space(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_get_time(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_format_error_backtrace(SysFuncArgs*, LMVar*) { not_built(); }
void bldin_open_table(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_eliminate_lru_buffer(SysFuncArgs*, LMVar*) { admin_not_built(); }

// ---- test probes --------------------------------------------------------------
void bldin_test_sched1(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_ping_pong1(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_ping_pong2(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_ping_pong3(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_msg_send1(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_msg_send2(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_msg_send3(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_rpc_send(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_any(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_test_function_execute(SysFuncArgs*, LMVar*) { admin_not_built(); }
