// The native link: a client of this server's own wire protocol. A connection
// record (RDBC) logs in plain, with the RSA-keyed stream ("~ssl~") or over
// TLS ("~tls~"), sends statements as client requests and reads their replies
// into a DBLkResult whose rows are fetched one at a time. The tests and the
// SQL runner speak to the server through it too.
#pragma once

#include <cstdint>

struct CharSet;
struct CryptoConn;
struct CryptoCtx;
struct LMVar;
struct Record;
struct TuringState;
struct RDBC;

typedef int (*RdbcIoFn)(RDBC* r, void* buf, int n);
typedef int (*RdbcSendFn)(RDBC* r, const void* buf, int n);
typedef int (*RdbcFlushFn)(RDBC* r);
// Supplies the next chunk of a LOB the server asks for by its 8-byte
// locator (a parameter of type 44 holds it): sets *data and returns the
// chunk's length; 0 ends the LOB; below 0 stops answering without the end
// mark (the caller has broken off; the reply is read as it comes).
typedef int (*DlLobSource)(void* arg, const uint8_t locator[8], const char** data);

struct RDBC {
    RdbcIoFn read;
    RdbcSendFn send;
    RdbcFlushFn flush;
    int (*close)(RDBC* r);
    CharSet* charset;
    char* host;
    char* database;
    char* user;
    char* password;
    char* charset_name;
    char* time_zone;
    char* iso_level;
    int32_t lock_timeout;
    uint64_t addr;  // IPv4 in the low 32 bits; all ones until resolved
    uint16_t port;
    int32_t sock;
    uint8_t encrypted;
    uint8_t auto_commit;
    int32_t version;  // protocol version asked at login; 0: 201
    uint8_t srv_exp[32];
    uint8_t srv_mod[32];
    TuringState* rcipher;
    TuringState* wcipher;
    // "~tls~": the CA file the server's certificate is checked against
    // (null for a login that is not TLS), and the connection's TLS state
    // once the handshake is done; the byte stream then goes through it.
    char* tls_ca;
    CryptoCtx* tls_ctx;
    CryptoConn* tls;
    char* command;
    int32_t param_num;      // parameters per row of the prepared command
    int32_t param_groups;   // rows of them (0 or 1: one)
    void* params;           // param_num * rows DlParam pointers, row by row
    char buf[2048];
    int32_t buffered;
    // Received bytes not read yet: a reply of many small fields (one 'I'
    // per inserted row) is read a buffer at a time, not a call per field.
    // Raw (still enciphered) bytes: dl_read deciphers what it hands out.
    char rbuf[16384];
    int32_t rpos;
    int32_t rlen;
    // Answers the server's 'S' requests for streamed LOB parameters; none
    // set: the request fails and the connection is closed (the server
    // cannot be answered in step).
    DlLobSource lob_source;
    void* lob_arg;
    // The request sent last begins with a call (EXECUTE, EXEC or CALL, not
    // IMMEDIATE; the server's rule, sql_call_request): every OUT value of
    // its reply comes in the call's table of "P" values (zoned times,
    // intervals, BINARY, ROWID, JSON, bit strings and XML with their values,
    // a cursor with one header before its name) rather than a statement's.
    // Any other request (a call by its bare name, a prepared "?name", a call
    // after another statement) is read by the statement's table. Set by
    // dl_direct_execute and dl_execute from the text they send.
    uint8_t call_reply;
    // Set by dl_wait_unbounded: while a reply is awaited, wake_fd (above 0)
    // turning readable runs on_wake on the waiting thread (the SQL runner
    // sends its cancel from there); over TLS it is looked at between the
    // slices of the TLS read's wait.
    int32_t wake_fd;
    void (*on_wake)(RDBC* r);
    // Set: each informational message ('M': output-package lines, progress)
    // and each notice ('W') of a reply is handed over as it arrives, in
    // order, instead of being kept in the result (text ends at its zero).
    void (*on_message)(RDBC* r, char tag, const char* text, int len);
};

// One result column. `name` is its select-list name (the alias or the
// column's own name); `display` the name as the server sent it: the display
// name "schema.table.column%name" of protocols up to 302, and for 303 on the
// four parts (schema, table, column, select-list name; null when absent).
struct DBLkColumn {
    char* name;
    char* display;
    char* parts[4];
    int32_t type_id;
    int32_t typmod;
    int32_t flags;
};

struct DBLkResult {
    RDBC* conn;
    uint8_t ok;
    uint8_t at_end;
    int32_t col_num;
    void** columns;  // [0] the count, [1..n] the columns
    char* err_text;
    char* warn_text; // the text of a notice ("W") of the statement, or null
    int32_t kind;    // 0 none, 1 insert, 2 rows, 3 update count, 4 delete count
    int32_t update_count;
    int32_t delete_count;
    uint8_t insert_reply[28];  // the last 'I' reply's first bytes
    int32_t insert_count;      // 'I' replies read (one per stored row)
    // Of the last 'I' reply above protocol 301: the key column (-1: none)
    // and the key, the 8-byte value word of its cell (host order).
    int32_t insert_key_col;
    int64_t insert_key;
    int64_t first_num;
    int64_t second_num;
    int32_t param_count;       // parameters a PREPARE described ('$')
    // OUT parameters ('P') by their index in the request's parameter row:
    // out_num slots; a slot whose type is 0 was not sent. Fixed-width values
    // are in host order, NUMERIC as its decimal text, CHAR as its text; a
    // cursor (1008) handed over by name holds the name as text, a zoned
    // time its value then its zone in host order, other values their bytes
    // as sent.
    int32_t out_num;
    int32_t* out_types;
    LMVar* out_vals;
    // The return value of a function ('O'): its type (0: none was sent).
    // The value is decoded as a row's column of that type is (NUMERIC as
    // its decimal, DATETIME in microseconds), an interval as its number in
    // host order, a cursor (1008) handed over by name as the name. While
    // the session sends results as text the type is CHAR (30) and the value
    // its text.
    int32_t ret_type;
    LMVar* ret_val;
    // Informational messages ('M') in arrival order.
    int32_t msg_num;
    char** msgs;
    // Index + 1 of the cursor parameter whose first "P" header came last
    // (a statement's reply repeats the header before the cursor's name).
    int32_t cursor_head;
};

enum { DL_KIND_NONE = 0, DL_KIND_INSERT = 1, DL_KIND_ROWS = 2, DL_KIND_UPDATE = 3, DL_KIND_DELETE = 4 };
enum { DL_SEND_DIRECT = 1024 };  // a piece above this bypasses the send buffer
enum { DL_MAX_TEXT = 1 << 20 };   // longest column name or error text accepted

RDBC* dl_login(const char* host, short port, const char* database, const char* user, const char* password,
               const char* charset, const char* time_zone, const char* iso_level, int lock_timeout,
               bool auto_commit, bool flag);
// dl_login with the encrypted handshake ("~ssl~"), so that the login text
// never travels in the clear; one attempt, since every refused attempt counts
// against the client's address (a mistyped password would otherwise close
// the address for a while).
RDBC* dl_login_ssl(const char* host, short port, const char* database, const char* user, const char* password,
                   const char* charset, const char* time_zone, const char* iso_level, int lock_timeout,
                   bool auto_commit);
// dl_login over TLS ("~tls~"): the server's certificate must chain to the
// CA in ca_file (PEM). One attempt, like dl_login_ssl. Needs the crypto
// library's TLS table bound (load_crypto_ssl); null on any failure, a
// failed certificate check included.
RDBC* dl_login_tls(const char* host, short port, const char* database, const char* user, const char* password,
                   const char* charset, const char* time_zone, const char* iso_level, int lock_timeout,
                   bool auto_commit, const char* ca_file);
// Turns the connected socket of r into a TLS stream: sends "~tls~", reads
// the server's "K" and runs the handshake, checking the server's
// certificate against ca_file (null: not checked, for a caller that says so
// to its user). Every later read and send of r goes through TLS. DL_TLS_OK,
// or the step that failed.
enum { DL_TLS_OK = 0, DL_TLS_NO_LIBRARY, DL_TLS_BAD_CA, DL_TLS_REFUSED, DL_TLS_HANDSHAKE };
int dl_start_tls(RDBC* r, const char* ca_file);
int dl_reconnect(RDBC* r);
// Replies are awaited without the read deadline (nio_timeout), so a
// statement may run as long as the server works on it; TCP keep-alive
// probes (after 30 s of silence, every 10 s, three unanswered) end the link
// when the server's host or the network is gone, and a server that closes
// ends it at once. With wake_fd above 0, a wait for the server also
// watches that descriptor and calls on_wake on the waiting thread when it
// turns readable (over TLS within 100 ms); on_wake may send on the record.
void dl_wait_unbounded(RDBC* r, int wake_fd, void (*on_wake)(RDBC* r));
// The keep-alive probes above on a connected socket.
void dl_keep_alive(int sock);
// Logs in again asking for protocol version (201, 301, 302 or 303); 1 on
// success.
int dl_set_version(RDBC* r, int32_t version);
int dl_read(RDBC* r, void* buffer, int n);
int dl_send(RDBC* r, const void* data, int n);
int dl_flush(RDBC* r);
int dl_close(RDBC* r);
int dl_recv_int(RDBC* r);
void lm_encrypt_buff(RDBC* r, char* bytes, int n);
void lm_decrypt_buff(RDBC* r, char* bytes, int n);
// Spreads n bytes of login text into 32-byte blocks (30 text bytes and two
// 0x07 each) in place; returns the new length, n + 2 * (n / 30).
int insert_c7(char* text, int n);
// Writes the login text of the record into out (room: size); its length, or
// -1 when it does not fit or a value could add login keys (a quote or a byte
// below 0x20).
int dl_login_text(const RDBC* r, char* out, int size);

// A prepared parameter of dl_execute: its type id, its length (0: NULL)
// and its bytes, fixed-size values in host order as a row cell holds them
// (dl_execute puts them in network order); its name (null: none) and
// direction bits count in the first row only.
struct DlParam {
    int32_t type;
    int32_t len;
    char* data;
    char* name;
    int32_t kind;
};

DBLkResult* dl_direct_execute(RDBC* r, const char* text);
// Sends the record's command with its parameters as the request's
// parameter block (one row, or r->param_groups rows for a bulk execution)
// and reads the reply. A parameter the server would refuse (a type the
// block does not carry, a length its type does not have) raises 570 before
// anything is sent.
DBLkResult* dl_execute(RDBC* r);
void dl_clr_command(RDBC* r);
// Changes one link setting (CHAR_SET, ISO_LEVEL, TIME_ZONE, LOCK_TIMEOUT,
// AUTO_COMMIT; any case) on the record and on the remote server. Values go
// into the statement as string literals with their quotes doubled, so no
// value can end the literal and add SQL of its own.
void setConnect(RDBC* r, char* key, char* value);
const char* dl_get_col_type_name(DBLkResult* res, int i);
// A result read back from a spill file (host byte order): its description,
// then its rows one at a time. A file that ends early ends the reading with
// ok 0 and the text "result file truncated".
DBLkResult* lm_result_from_file(int fd);
Record* file_next_record(int fd, DBLkResult* res);
DBLkResult* recv_results(RDBC* r);
// The OUT value of request parameter i ('P'), or null when none came.
LMVar* dl_get_out_param(DBLkResult* res, int i, int32_t* type);
Record* dl_next_record(DBLkResult* res);
Record* recv_record(RDBC* r, int32_t col_num, void** columns);
int dl_get_col_num(DBLkResult* res);
const char* dl_get_col_name(DBLkResult* res, int i);
int dl_get_col_typeid(DBLkResult* res, int i);
