// Null sessions: a session record without a connection for work that runs
// SQL or procedures without a client (jobs, the first-start script, remote
// work). What it is sent disappears; it has no input. Its maker binds it,
// links it into dbc_null_list[thread_no] under net_mutex[thread_no], runs the
// work, unlinks it under the same mutex and releases it (free_null_dbc): its
// close does nothing, so the session manager never ends it.
#pragma once

struct DBC;
struct MemCtx;
struct Thd;

extern DBC null_conn;

DBC* new_null_dbc(MemCtx* ctx);
// The setup of new_null_dbc on the process-wide null_conn, without a memory
// context or sequence cache of its own.
void init_null_dbc();
// Releases a null session made by new_null_dbc as a client session's end
// does (release_dbc_trans): its cursors and prepared statements, its
// transaction (undo ended), its temporary tables, its locks and block; then
// its package instances, its memory and the record. No request end runs in
// a job, so this is where what a job left open is closed.
void free_null_dbc(DBC* dbc);
int null_send(DBC* dbc, const void* bytes, int length);
int null_flush(DBC* dbc);
void null_close(DBC* dbc);
int null_test_in(DBC* dbc);

// A null session bound to the thread for the scope's life, in database db:
// made, linked, made the thread's, and on every exit the thread's session
// and statement text restored, the session unlinked and released. A null
// session is no client connection, so it never counts against
// max_conn_num.
struct NullSessionScope {
    explicit NullSessionScope(Thd* t, int db);
    ~NullSessionScope();
    NullSessionScope(const NullSessionScope&) = delete;
    NullSessionScope& operator=(const NullSessionScope&) = delete;
    Thd* thd;
    DBC* dbc;
    DBC* saved;
    char* saved_sql;
};
