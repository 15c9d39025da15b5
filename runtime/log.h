// The server's text logs under ./LMLOG: ERROR.LOG (one row per raised error),
// EVENT.LOG (start, stop, cluster, media, backup events), TRACE.LOG
// (diagnostics of all subsystems, each with a kind word), and the command and
// slow-SQL logs (runtime/cmd_log.h). All share one row layout: columns end
// with the bytes 1F 09, rows with 1E 0D 0A; every file is rotated at
// errlog_size MiB. One row formatter (LogRow) writes every row of every log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct DBC;

extern int32_t h_error_log;
extern int32_t h_event_log;
extern int32_t h_trace_log;

// The node's number in the cluster (0 on a single node until the cluster
// layer defines it).
extern int32_t my_node_id;
// Error numbers 1..1279 excluded from ERROR.LOG by SET EXCLUDE_ERRNO: bit n
// in byte n / 8 (all clear until the SQL layer defines the table).
extern uint8_t g_ex_errno_tab[160];

// Who a log row is written for. The session layer fills it for a session
// through g_log_client_fn; while that is null, rows are written as for a
// thread without a session.
struct LogClient {
    char ip[16];         // peer IPv4 address, dotted; "127.0.0.1" when not TCP
    const char* user;    // user name (may be empty)
    int64_t db_id;       // the session's database id
    int64_t sess_id;
};
typedef bool (*LogClientFn)(DBC* dbc, LogClient* out);
extern LogClientFn g_log_client_fn;

void init_err_mgr();
void reg_err_log(int32_t level, int32_t number, int32_t code, const char* text);
void reg_sys_event(const char* kind, const char* db_name, const char* obj_name, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void reg_sys_trace(const char* kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debug_printf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The layout every log file shares, which the log tables read back: columns
// end with log_col_separator (0x1F 0x09), rows with log_row_separator (0x1E
// 0x0D 0x0A), times are written as g_log_time_format.
extern const char log_row_separator[];
extern const char log_col_separator[];
extern const char g_log_time_format[];
enum { LOG_ROW_SEPARATOR_LEN = 3, LOG_COL_SEPARATOR_LEN = 2 };

// ---- shared by the log writers ----

// One log file: its path, the name pattern of its rotated copies, whether
// it starts with a UTF-8 byte-order mark, and its descriptor.
struct LogFile {
    const char* path;
    const char* rotated;  // printf pattern of year-2000, month, day, h, m, s
    bool bom;
    int32_t* fd;
};

// Opens (creating 0600, with the byte-order mark when new) and positions at
// the end; the descriptor or -1.
int32_t open_log_file(const LogFile* f);
// Rotates the file when it holds errlog_size MiB or more. A rotated name that
// exists already gets a sequence suffix (_1, _2, ...) so that no earlier
// rotated file is replaced. Caller holds the log's mutex.
void rotate_log_if_full(const LogFile* f, const struct tm* now);
// The local time of a row.
void log_now(struct tm* out);

// The row formatter. Pieces are buffered and written to fd in large writes;
// the caller holds the log's mutex from the first piece to end(). Field
// texts have 1E and 1F replaced by blanks so that no field can forge a
// column or a row.
// A row is written whole or not at all: when a write fails part-way (a full
// disk, a file-size limit) the file is cut back to where the row began and
// the rest of the row is dropped.
struct LogRow {
    int32_t fd;
    uint32_t len;
    int64_t start = -1;  // file offset of the row's first byte, once known
    bool failed = false;
    char buf[4096];

    explicit LogRow(int32_t f) : fd(f), len(0) {}
    void raw(const char* s, size_t n);
    // A field text; flat also turns CR, LF and TAB into blanks.
    void text(const char* s, size_t n, bool flat = false);
    void text(const char* s);
    // The text, then blanks up to width, at least two.
    void pad(const char* s, int width);
    void blanks(int n);
    void fmt(const char* f, ...) __attribute__((format(printf, 2, 3)));
    // "%04d-%02d-%02d %02d:%02d:%02d"
    void time(const struct tm* t);
    // A statement text: at most 16384 characters, the literals of password
    // and key clauses masked; flat as for text(). True when a secret is a
    // bind placeholder, so the caller masks the text parameters too.
    bool sql(const char* s, size_t n, bool flat);
    void sep() { raw(log_col_separator, LOG_COL_SEPARATOR_LEN); }
    void end();    // the row end, and the rest of the buffer written out
    void flush();
};

// Writes statement text s (n bytes) with the literals of secrets masked:
// the word after IDENTIFIED BY, the literal after PASSWORD (optionally after
// "=" or BY), the key after BY of CREATE ENCRYPTOR and after ENCRYPTOR IS (BACKUP,
// EXPORT, RESTORE), and every string literal
// inside the argument list of a crypto function. Calls put for each piece.
// Returns true when such a place holds a bind placeholder ("?" or ":name").
bool mask_sql_secrets(const char* s, size_t n, void (*put)(void* ctx, const char* p, size_t k), void* ctx);

// Bytes of a UTF-8 text of n bytes that hold at most max_chars characters.
size_t utf8_prefix(const char* s, size_t n, size_t max_chars);
