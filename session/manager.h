// Session management: finding, counting, killing and closing sessions by id,
// database or all at once, the dead-session sweep, and the changes a user's
// sessions take when the user is altered.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

#include "types/core/lmvar.h"

struct DBC;
struct QuotaCtl;

// A package's state in one session (made by the procedural interpreter):
// in bucket package_id % 32 of the session's package_states. A package of
// the system database used from a session of another database is keyed with
// PKG_KEY_SYS_DB added to its id.
enum { PKG_KEY_SYS_DB = 1 << 18, PKG_SYS_DB_ID = 1 };
struct PackageState {
    PackageState* next;
    int32_t package_id;
    int32_t count;
    LMVar* vars;  // count cells
};

DBC* find_dbc(int32_t session_id);
// Runs fn with the lock of session_id's part of the session table held and
// the session (null when no session has that id). A session leaves the
// table under that lock before anything of it is released, so what fn
// writes into the session is seen by its release.
void with_listed_dbc(int32_t session_id, void (*fn)(DBC* session, void* arg), void* arg);
// The database of an open session, read under the session table's lock; -1
// when no session has that id.
int32_t get_dbc_db(int32_t session_id);
// The number of active sessions on every live node of the cluster
// (cluster/member.cpp; this node's alone when it runs as a single node).
LM_UP int32_t count_active_sessions();
// The open sessions of database db (of user in it when user is not 0) on
// every live node, the calling session left out.
LM_UP int32_t count_active_sessions(int32_t db, int32_t user);
// The server's request count (kept while bit 0x10 of enable_monitor is set)
// and its counts of bytes read from and sent to clients; only grow, read and
// added to with relaxed atomics (session/net_io.cpp).
extern int64_t all_req_num;
extern int64_t net_r_n;
extern int64_t net_w_n;
// Busy sessions and sessions whose transaction is active.
LM_UP int get_act_sess_num();
// Open sessions of a database (and user, when not 0), null sessions included.
LM_UP int get_act_sess_num(int32_t db, int32_t user);
void kill_session(int32_t session_id);
void kill_session_trans(int32_t session_id);
void close_dbc(int32_t session_id);
// Stops the statement that the thread serving session record d (session id
// sid) runs: its interrupt word is set and a lock wait ended. Takes
// thd_que_lock; called with no session-list mutex held.
void interrupt_dbc(DBC* d, int32_t sid);
void close_all_dbcs(int32_t db);
void close_all_dbcs(DBC* keep);
// Every 30 s: closes sessions idle beyond max_idle_time and connections that
// have not logged in within login_timeout.
void clear_dead_dbc();
// The same, as the scheduler's system job calls it.
LM_UP void clear_dead_dbc(void* args);
void alter_user_dbc(int32_t db, int32_t user, const char* name, const QuotaCtl* quota);
void set_dbcs_policy(int32_t db, int32_t user, int64_t policy);
void set_dbcs_encry(int32_t db, int32_t user, int32_t id);
// Drops that package's state in every session of the database (the package
// was recompiled or dropped); a system-database package's state goes from
// the sessions of every database.
void remove_package_instances(int32_t db, int32_t package_id);
// The session's debugger tracer released (session/dbc_trace.cpp).
void stop_session_trace(DBC* d);
// Drops every package state of one session (its release).
void free_package_instances(DBC* dbc);
// Holds new client requests in the pending list (false) during a node's
// death recovery, and lets them run again (true; the recovery then moves
// the held ones to the task queue). A request of a session whose
// transaction is active is never held.
LM_UP void enable_net_trans(bool on);
// Whether a new request may start a task now (the transaction manager's
// switch for new transactions too).
bool net_trans_enabled();
