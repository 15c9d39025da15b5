// The session record of a client connection (DBC, embedded at the start of a
// TcpDBC), the receive threads' session lists and the fixed TCP pool.
//
// A record's life:
//   free (state 0, on free_tcp_list, or never used: zero, past the pool's
//   fresh mark, handed out in order before the list's records)
//     --create_tcp_dbc (listener)--> on dbc_list[thread_no], handshake
//     --build_tcp_dbc ok--> idle (2) <-> probed (3) --request marker--> busy (4)
//     --build_tcp_dbc ok, logon triggers due--> busy (4, logon_pending)
//     --finish_logon on its task: the triggers, then the reply--> idle
//     --request_handler reply, set_state(2)--> idle
//     --close / net_error / failed read / session manager-->
//     delete_tcp_dbc or free_tcp_dbc --> free list.
// Invariants:
//   1. A record is never used, or on the free list, or on exactly one list
//      of thread thread_no, or on no list while its owner finishes it.
//   2. conn_num counts the records on the receive threads' lists.
//   3. In state 4 only the task thread touches the socket; otherwise only the
//      receive thread does, or, while the record is parked, the task that
//      parked it, having claimed it under the list's mutex (state 4 while
//      its receive waits, at most the park's short time-out).
//   4. Whatever fails inside a release, the record goes back to the pool with
//      its socket closed and its cipher state and memory freed.
#pragma once

#include "runtime/seam.h"

#include <pthread.h>

#include <cstdint>

#include "catalog/quota.h"
#include "memory/xlist.h"

struct CharSet;
struct MemCtx;
struct TransCtl;
struct CryptoConn;
struct TuringState;
struct List;
struct Cursor;


enum DbcState { DBC_FREE = 0, DBC_LOGGING = 1, DBC_IDLE = 2, DBC_PROBED = 3, DBC_BUSY = 4 };
enum { CONN_TCP = 1, CONN_NULL = 3 };
enum { CRYPT_NONE = 0, CRYPT_RSA = 1, CRYPT_TLS = 2, CRYPT_TLCP = 3 };
enum { CLOSE_REQ = 10, DBC_BUF_SIZE = 2048, NET_THD_MAX = 64 };

struct DBC;
typedef int (*DbcReadFn)(DBC* dbc, void* dst, int len);
typedef int (*DbcSendFn)(DBC* dbc, const void* src, int len);
typedef void (*DbcStateFn)(DBC* dbc, int state);
// Bytes waiting to be read; 0 none; below 0 when the peer has closed its
// side and nothing more will come.
typedef int (*DbcTestFn)(DBC* dbc);
typedef int (*DbcFlushFn)(DBC* dbc);
typedef void (*DbcCloseFn)(DBC* dbc);

struct DBC {
    int32_t rec_kind;  // 2 in every session record
    XList pool_link;
    XList list_link;   // next null: on no list
    DbcReadFn read;
    DbcSendFn send;
    DbcStateFn set_state;
    DbcTestFn test_in;
    DbcFlushFn flush;
    DbcCloseFn close;
    uint8_t result_as_char;
    uint8_t return_schema;
    uint8_t return_rowid;
    uint8_t return_cursor_id;
    uint8_t lob_ret;
    uint8_t empty_str_as_null;
    // The request being answered was sent as text whose first statement is
    // a call (sql_call_request): every OUT value of its reply goes by the
    // call's table (send_out_params), the one the client reads it by.
    uint8_t call_reply;
    int32_t compatible_mode;
    CharSet* client_charset;
    CharSet* db_charset;
    char time_format[32];
    int32_t db_id;
    int32_t user_id;
    int32_t curr_user_id;
    int32_t schema_id;
    uint8_t user_attr;
    int32_t conn_type;
    int32_t session_id;
    int64_t login_time;
    int64_t visit_time;
    MemCtx* mem;
    QuotaCtl quota;
    int32_t thread_no;
    int32_t slot_no;
    int32_t language;
    int32_t optimizer_mode;
    int32_t optimizer_level;
    uint8_t logged_in;
    uint8_t state;
    uint8_t close_req;
    uint8_t alive;
    // Logged in, its database's logon triggers still to run on its task,
    // which then sends the login's reply (the record is busy meanwhile).
    uint8_t logon_pending;
    // Set by the task as the reply of the request goes out (its work, a
    // commit included, is done), cleared when the session is busy with its
    // next request: a busy session so marked is not counted active (a
    // SHUTDOWN sent once a COMMIT's reply came found it still busy).
    uint8_t answered;
    int32_t version;
    char* keyword_filter;
    char login_user_name[128];
    char user_name[128];
    // Digest of the login password (never its text): the database switch
    // checks a password against it.
    uint8_t password[32];
    char app_name[128];
    char charset_name[32];
    char time_zone[32];
    void* session_vars;
    void* context_list;
    // Dynamic SQL statements opened by procedural code (procedural/bldin),
    // in the session's memory; cleared when the session record is reused.
    void* dyn_stmts;
    int32_t encry_id;
    int64_t policy;
    int32_t filter_policy;
    void* package_states[32];
    XList prepares;
    List* open_tables;  // the session's temporary tables (cells from cata_mem)
    // Of them, the ones marked drop_released (mark_temp_released), so the
    // end of a request walks the list only when one waits to be dropped.
    int32_t temps_released;
    XList cursors;
    // The cursor a cursor value named last (sql/cursor.cpp): asked again for
    // the same one, the list is not walked. Cleared when it leaves the list.
    Cursor* cursor_hit;
    void* tracer;
    TransCtl* trans;
    int32_t iso_level;
    int32_t lock_timeout;
    uint8_t auto_commit;
    uint8_t strict_commit;
    uint8_t disable_binlog;
    int32_t identity_mode;
    void* seq_cache;
    int32_t crypt_kind;
    CryptoConn* ssl;
    uint32_t rsa_d[8];
    uint32_t rsa_n[8];
    TuringState* turing_in;
    TuringState* turing_out;
    // Values the type layer keeps per session.
    int64_t last_insert_id;
    uint8_t prng_seeded;
    uint64_t prng_state[4];
    // The rows the last statement produced and whether there was one.
    int32_t row_count;
    uint8_t found;
};

struct TcpDBC {
    DBC dbc;
    int64_t peer_ip;  // host order
    int32_t sock;     // 0 when closed
    int32_t out_len;
    // A reply that outgrew buf goes on in this larger block of the
    // session's context (TCP_STREAM_SIZE bytes; null otherwise), written
    // when full and at the flush that ends the reply, then freed.
    char* stream;
    int32_t stream_len;
    int32_t stream_used;  // the most bytes the block has held: what its wipe clears
    int32_t in_pos;
    int32_t in_len;
    // What the client sent behind its request (its cancel '.' or keep-alive
    // bytes), moved out of buf before the reply overwrites it: read before
    // the socket, counted by tcp_test_in, dropped when the next packet of
    // an idle session is read.
    uint8_t early_pos;
    uint8_t early_len;
    char early[8];
    // Before login: the monotonic second the connection was accepted at
    // (auth_timeout counts from it), and whether it took one of the last
    // admin_conn_slots slots, which only an administrator's login keeps.
    uint8_t kept_slot;
    // Set by the receive thread when the client's stream ended during a
    // request (its statement was interrupted); not watched again meanwhile.
    uint8_t peer_gone;
    // The task that served the session's last request watches its socket
    // for the next one (listener.cpp, park_for_next): set by that task while
    // the session is busy, cleared by whoever takes the session next (that
    // task, or the release), or by the task itself before the session turns
    // idle when it gives the park up (park_ends_with_request). While the
    // session is idle and parked the receive thread neither watches nor
    // reads its socket, and the end of the request does not wake it.
    uint8_t parked;
    // The socket's receive time-out is the park's short wait (set once by
    // the first park_for_next): a read inside a request waits on through
    // such time-outs up to the network time-out (tcp_read_some, tcp_peek).
    uint8_t short_rcv;
    // The session's last request came within a parked task's spin (or so
    // soon after the reply that a spin would have caught it): its next wait
    // looks for the bytes without sleeping first (park_receive).
    uint8_t spin_next;
    int64_t accept_mono;
    char buf[DBC_BUF_SIZE];
};

// Process-wide state (guarded as noted).
extern XList dbc_list[NET_THD_MAX];        // net_mutex[i]
extern XList act_dbc_list[NET_THD_MAX];    // net_mutex[i]
extern XList dbc_null_list[NET_THD_MAX];   // net_mutex[i]
extern pthread_mutex_t net_mutex[NET_THD_MAX];
// Wakes receive thread i from its poll: a session of its list became idle or
// was linked, so its socket must be watched from now on.
void wake_recv_thd(int i);
// The descriptor receive thread i polls for those wake-ups, made at the
// thread's first call; drain_recv_wake empties it.
int recv_wake_fd(int i);
void drain_recv_wake(int i);
// A busy session whose task only waits for its next request (the short
// wait after a reply, listener.cpp): busy so that no other thread touches
// its socket, but idle in the sense of the active-session count.
bool dbc_awaits_next(const DBC* d);
// Called by a parked session's own task as its request ends, before the
// session turns idle: when tasks wait in the queue the park ends here (the
// task's thread is wanted, and the session goes back to its receive
// thread as any other's), with no claim and no list mutex; true when it
// ended. The task then leaves the record alone (listener.cpp, client_task).
bool park_ends_with_request(TcpDBC* t);
LM_UP extern MemCtx* net_mem;

// The session's STRICT_COMMIT and AUTO_COMMIT settings (false for no
// session).
LM_UP bool dbc_strict_commit(DBC* dbc);
LM_UP bool dbc_auto_commit(DBC* dbc);
extern TcpDBC* tcp_pool;
extern int32_t tcp_pool_size;
extern XList free_tcp_list;                // tcp_pool_spin
extern pthread_mutex_t tcp_pool_spin;
extern int32_t session_seed;               // tcp_pool_spin
extern int64_t conn_num;                   // atomic add and subtract only
extern volatile int32_t enable_listen;

void init_session_mgr();
void create_tcp_pool(int32_t count);
TcpDBC* create_tcp_dbc(int sock, int64_t ip);
void delete_tcp_dbc(TcpDBC* tcp);
// Ends the session's transaction on the calling thread, whose own binding is
// restored: its cursors and prepared statements closed, an active
// transaction aborted, its temporary tables closed (their stores dropped),
// its locks freed; and returns the block to the pool. Errors are traced,
// never passed on. The end of both client and null sessions.
void release_dbc_trans(DBC* dbc);
void free_tcp_dbc(TcpDBC* tcp);
void set_dbc_state(DBC* dbc, int state);
void set_dbc_state1(DBC* dbc, int state);
int tcp_test_in(DBC* dbc);
// Bytes waiting to be read, 0 when none or when the peer has closed: what a
// reply's cancel check asks between its rows. A client socket's count is
// one look (test_in also polls for the peer's end, which such a check does
// not need: an ended peer sends no cancel byte either).
int dbc_input_waiting(DBC* dbc);
void tcp_close(DBC* dbc);
void tcp_close1(DBC* dbc);
[[noreturn]] void net_error(const char* text);
void enable_net_listen(bool on);

// Links a new record to its receive thread's list (caller: the listener).
void link_tcp_dbc(TcpDBC* tcp);
// Unlinks a record from its list (caller holds net_mutex[thread_no]); nothing
// when it is on no list.
void unlink_dbc_locked(DBC* dbc);
// Closes every TCP session (shutdown, "Stopping sessions...").
void close_all_dbcs();
// The session of the calling thread, or null.
DBC* curr_dbc();
// The session's keyword filter (",WORD,WORD,") or null, for the lexer.
const char* dbc_keyword_filter(DBC* dbc);

// Stream operations of a TCP session (installed by create_tcp_dbc).
int tcp_send(DBC* dbc, const void* src, int len);
int tcp_flush(DBC* dbc);
int tcp_read(DBC* dbc, void* dst, int len);
// Copies up to len of the bytes that tcp_read would return next without
// taking them (those kept from behind the request, the buffer's, then the
// socket's, waiting for the first when none is there); 0 when the session
// cannot look ahead (not a plain TCP session, enciphered, closed) or its
// peer ended: the caller then reads as usual and meets the error there.
int tcp_peek(DBC* dbc, void* dst, int len);
// Writes all of len bytes on the connection's write path (plain socket or the
// provider connection); false on a failure.
bool tcp_write_all(TcpDBC* tcp, const void* src, int len);
// Frees the stream block of a large reply (wiped first), if there is one;
// its bytes are not sent.
void tcp_drop_stream(TcpDBC* tcp);
// Reads at most len bytes once (plain socket or provider); the count, 0 at
// end of stream, below 0 on an error.
int tcp_read_some(TcpDBC* tcp, void* dst, int len);
// For a busy TLS session's own task: takes the cancel and keep-alive bytes
// a client sent while its request runs, without waiting (the socket is put
// in non-blocking mode for the reads, so a record not yet whole stays
// where it is). True when a cancel '.' came. A byte that is neither is
// kept in front of the session's next read.
bool tcp_take_tls_cancel(TcpDBC* tcp);
// Adds n (when above 0) to the server's count of bytes read from clients; a
// receive outside tcp_read_some calls it for what it got.
void count_net_read(long n);
void encrypt_buff(DBC* dbc, char* buf, int len);
void decrypt_buff(DBC* dbc, char* buf, int len);
// Makes both cipher states of an RSA connection from the 32-byte key (both
// or neither: an allocation failure raises and leaves none).
void init_turing_key(DBC* dbc, const uint8_t* key, int len);
