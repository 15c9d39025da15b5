// The login handshake of a new connection: the encryption markers, the login
// text, the trust and credential checks and the first reply.
#pragma once

#include <cstdint>

struct DBC;
struct DBInfo;
struct QuotaCtl;
struct Thd;

// The parsed login text.
struct SessionParam {
    int32_t version;
    char* database;
    char* user;
    char* password;
    char* encryptor;
    char* charset;
    char* time_zone;
    char time_format[32];
    char* iso_level;
    int32_t lock_timeout;
    int32_t language;
    int32_t optimizer_mode;
    int32_t optimizer_level;
    uint8_t auto_commit;
    uint8_t strict_commit;
    uint8_t result_as_char;
    uint8_t return_rowid;
    uint8_t return_schema;
    uint8_t return_cursor_id;
    uint8_t lob_ret;
    uint8_t empty_str_as_null;
    uint8_t disable_binlog;
    int32_t compatible_mode;
    int32_t identity_mode;
    char* app_name;
    char* keyword_filter;
    char* schema;
};

// 1 when the session is now logged in, else 0 (a handshake step, a refusal or
// a release). bytes is the zero-terminated packet, changed in place.
int build_tcp_dbc(DBC* dbc, char* bytes, int length, bool locked);
// The end of a login whose database may have logon triggers, on the
// session's task with the session bound to the thread: the triggers (the
// client sees nothing they would send), then the login's reply. False when
// the login is refused: the caller releases the session without a reply.
bool finish_logon(DBC* dbc);
// Runs the logon triggers of the session's database for a login or a switch
// of database or user. True when the session may go on: they passed, or one
// failed with an error of level 3 or below and the user is an administrator
// of the database (user 1 or a holder of the DBA right), who is let in so
// that a broken trigger can be mended. A failure is written to ERROR.LOG
// with the user and the error; when the session is refused the error stays
// recorded on the thread.
bool logon_triggers_pass(DBC* dbc);
// Parses a login text (values point into text, which is changed in place).
void split_login(char* text, int length, SessionParam* param);
// The user id (1 or more) or 0.
int check_login(int32_t db_id, const char* user, const char* password, int64_t ip, uint8_t* user_attr,
                QuotaCtl* quota);
// The same over the password's digest (the session's kept login digest).
int check_login_digest(int32_t db_id, const char* user, const uint8_t* digest, int64_t ip, uint8_t* user_attr,
                       QuotaCtl* quota);
void rsa_decrypt(DBC* dbc, char* data, int length);
int do_handshake_crypto_ssl(DBC* dbc, void* context, int kind);
// "F", a 4-byte big-endian length and the text, written on a plain socket.
void send_refusal(int sock, const char* text);
void tcp_connect_exceeding(int sock, int64_t ip);
// a.b.c.d of a host-order address (out: 16 bytes).
void ip_text(int64_t ip, char* out);

// Opens a listening TCP socket of the family (AF_INET6 takes IPv4-mapped
// peers too) on host (empty: every address) and port: 0 with the socket in
// *out, 2 when the family has no socket, 1 on any other failure.
int create_server_port_v6(int family, const char* host, int port, int backlog, void* unused, int* out);
int create_server_port(int family, const char* host, int port, int backlog, void* unused, int* out);
// The client port: open it (status 3 when it cannot be made), start the
// listener and the receive threads; stop them.
void start_net_threads();
void stop_net_listen();
void stop_net_listen1();
// The client-request task: one request of a logged-in session.
void request_handler(DBC* dbc);

