// Server variables: SHOW and SET of the session variables, the node's own
// variables (sys_var_tab) and the lumo.ini parameters, looked up in that
// order, and the kind-23 message that carries a change to the other nodes.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct DBC;
struct MsgBuff;
struct VariableSetStmt;
struct VariableShowStmt;

typedef uint32_t VarToken;

struct SysVar {
    const char* name;
    VarToken token;
    uint8_t is_global;
    uint8_t read_only;
    const char* descri;  // UTF-8
};
enum { SYS_VAR_NUM = 32 };
extern const SysVar sys_var_tab[SYS_VAR_NUM];

// Node-wide switches SET changes at run time.
extern bool g_sys_maint_mode;
extern bool g_debug_print;
extern uint8_t g_ex_errno_tab[160];
LM_UP extern int32_t cluster_fault_level;
// The result set of SHOW ENCRYPTORS (sql/sys_encryptors.cpp).
void send_encryptor_info(DBC* dbc);
// The result set of SHOW GSTORES, not built yet (a server without it
// answers 19067).
LM_UP void send_gstores_info(DBC* dbc);

// The value area of a kind-23 message.
struct SetupVal {
    uint8_t b[64];
};
// Kind-23 message: header, token, 4 reserved bytes, value area (96 bytes).
enum { MSG_SETUP = 23, MSG_SETUP_LEN = 96 };

// The token of a server variable, 0 when the name is none; with for_modify
// a read-only variable raises 1289.
VarToken get_var_token(const char* name, bool for_modify);
void show_variable(DBC* dbc, const char* name);
// SET name TO value [ON NODE node]; scope 3 is a session-only form.
void set_variable(DBC* dbc, const char* name, const char* value, int32_t scope, int32_t node);
void set_variable(DBC* dbc, VariableSetStmt* stmt);
// The statement dispatcher's entries: SET and SHOW for the running thread's
// session. The grammar's session-only forms name the time zone "TIMEZONE";
// the session variable is TIME_ZONE.
void run_set_stmt(VariableSetStmt* stmt);
void run_show_stmt(VariableShowStmt* stmt);
// Sends a change to the other alive nodes: node < 0 all, node > 0 only that
// one, 0 none.
void broadcast_setup(VarToken token, const SetupVal* value, int32_t node);
void on_msg_setup(MsgBuff* m);
// Registers on_msg_setup for kind 23 (at start, with the other handlers).
void init_setup_msg();
// Excluded error numbers: n > 0 sets bit n, n < 0 clears bit -n, 0 clears
// all. Each change is an atomic bit operation, so concurrent changes of one
// byte keep each other's bits.
void change_ex_errno(int32_t n);
// SHOW EXCLUDE_ERRNO: one INTEGER column ERR_NO, one row per set bit.
void send_exclude_errno(DBC* dbc);
