// ERROR.LOG, EVENT.LOG and TRACE.LOG, the shared row formatter, log file
// opening and rotation, and the masking of secrets in logged statements.
//
// err_mutex serialises every row, rotation and sync of the three files; it
// is a leaf lock (nothing else is taken while it is held). Time stamps and
// messages are prepared before it is taken. Nothing here raises an error:
// write failures lose the piece and are not reported.
#include "runtime/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"

int32_t h_error_log;  // 0 before init_err_mgr: not open
int32_t h_event_log;
int32_t h_trace_log;
LogClientFn g_log_client_fn;

// The error numbers SET EXCLUDE_ERRNO keeps out of the error log; owned by the
// SQL layer, all clear until it links in.
__attribute__((weak)) uint8_t g_ex_errno_tab[160];

namespace {

pthread_mutex_t err_mutex = PTHREAD_MUTEX_INITIALIZER;

const char LOG_DIR[] = "./LMLOG";

const LogFile error_log = {"./LMLOG/ERROR.LOG", "./LMLOG/ERROR_%02d_%02d_%02d_%02d_%02d_%02d", true,
                           &h_error_log};
const LogFile event_log = {"./LMLOG/EVENT.LOG", "./LMLOG/EVENT_%02d_%02d_%02d_%02d_%02d_%02d", false,
                           &h_event_log};
const LogFile trace_log = {"./LMLOG/TRACE.LOG", "./LMLOG/TRACE_%02d_%02d_%02d_%02d_%02d_%02d", false,
                           &h_trace_log};

const char UTF_MARK[3] = {(char)0xEF, (char)0xBB, (char)0xBF};

bool is_open(int32_t fd) { return fd > 0; }

bool write_all(int32_t fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

int open_rw(const char* path, int extra) {
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOATIME | extra, 0600);
    if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR | O_CLOEXEC | extra, 0600);
    if (fd == 0) {
        // Descriptor 0 counts as "not open": move it out of the way.
        int k = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = k;
    }
    return fd;
}

}  // namespace

int32_t open_log_file(const LogFile* f) {
    int fd = open_rw(f->path, 0);
    if (fd < 0) {
        mkdir(LOG_DIR, 0750);
        fd = open_rw(f->path, O_CREAT);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (f->bom && fstat(fd, &st) == 0 && st.st_size == 0) write_all(fd, UTF_MARK, 3);
    lseek(fd, 0, SEEK_END);
    return fd;
}

void rotate_log_if_full(const LogFile* f, const struct tm* now) {
    int32_t fd = *f->fd;
    struct stat st;
    if (!is_open(fd) || fstat(fd, &st) != 0) return;
    if (st.st_size < (off_t)errlog_size * 1048576) return;
    char base[128], name[160];
    snprintf(base, sizeof(base), f->rotated, now->tm_year + 1900 - 2000, now->tm_mon + 1, now->tm_mday,
             now->tm_hour, now->tm_min, now->tm_sec);
    snprintf(name, sizeof(name), "%s.LOG", base);
    for (int seq = 1; access(name, F_OK) == 0 && seq < 10000; seq++)
        snprintf(name, sizeof(name), "%s_%d.LOG", base, seq);
    close(fd);
    *f->fd = -1;
    rename(f->path, name);
    *f->fd = open_log_file(f);
}

// The server's local time: UTC shifted by the configured zone, the same
// clock sys_time and the fault trace use.
void log_now(struct tm* out) {
    time_t t = time(nullptr) + g_sys_timez;
    gmtime_r(&t, out);
}

// ---- LogRow ----

void LogRow::flush() {
    if (len && fd > 0 && !failed) {
        if (start < 0) start = lseek(fd, 0, SEEK_CUR);
        if (!write_all(fd, buf, len)) {
            failed = true;
            if (start >= 0 && ftruncate(fd, start) == 0) lseek(fd, start, SEEK_SET);
        }
    }
    len = 0;
}

void LogRow::raw(const char* s, size_t n) {
    while (n > 0) {
        if (len == sizeof(buf)) flush();
        size_t k = sizeof(buf) - len;
        if (k > n) k = n;
        memcpy(buf + len, s, k);
        len += (uint32_t)k;
        s += k;
        n -= k;
    }
}

void LogRow::text(const char* s, size_t n, bool flat) {
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        if (c == 0x1E || c == 0x1F || (flat && (c == '\r' || c == '\n' || c == '\t'))) c = ' ';
        if (len == sizeof(buf)) flush();
        buf[len++] = c;
    }
}

void LogRow::text(const char* s) {
    if (s) text(s, strlen(s));
}

void LogRow::blanks(int n) {
    static const char sp[] = "                                ";
    while (n > 0) {
        int k = n < 32 ? n : 32;
        raw(sp, (size_t)k);
        n -= k;
    }
}

void LogRow::pad(const char* s, int width) {
    size_t n = s ? strlen(s) : 0;
    text(s ? s : "", n);
    int rest = width - (int)n;
    blanks(rest < 2 ? 2 : rest);
}

void LogRow::fmt(const char* f, ...) {
    char tmp[256];
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(tmp, sizeof(tmp), f, ap);
    va_end(ap);
    if (n < 0) return;
    raw(tmp, (size_t)n < sizeof(tmp) ? (size_t)n : sizeof(tmp) - 1);
}

void LogRow::time(const struct tm* t) {
    fmt("%04d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min,
        t->tm_sec);
}

namespace {

struct SqlSink {
    LogRow* row;
    bool flat;
};

void sql_put(void* ctx, const char* p, size_t k) {
    SqlSink* s = (SqlSink*)ctx;
    s->row->text(p, k, s->flat);
}

}  // namespace

bool LogRow::sql(const char* s, size_t n, bool flat) {
    if (!s) return false;
    n = utf8_prefix(s, n, 16384);
    SqlSink sink = {this, flat};
    return mask_sql_secrets(s, n, sql_put, &sink);
}

const char log_row_separator[] = "\x1e\r\n";
const char log_col_separator[] = "\x1f\t";
const char g_log_time_format[] = "YYYY-MM-DD HH24:MI:SS";

void LogRow::end() {
    raw(log_row_separator, LOG_ROW_SEPARATOR_LEN);
    flush();
}

size_t utf8_prefix(const char* s, size_t n, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < n; i++) {
        if (((uint8_t)s[i] & 0xC0) != 0x80) {
            if (chars == max_chars) return i;
            chars++;
        }
    }
    return n;
}

// ---- masking of secrets ----

namespace {

bool word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || (uint8_t)c >= 0x80;
}

bool word_is(const char* p, size_t n, const char* w) {
    size_t m = strlen(w);
    if (m != n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = p[i];
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c != w[i]) return false;
    }
    return true;
}

bool word_starts(const char* p, size_t n, const char* w) {
    size_t m = strlen(w);
    return n >= m && word_is(p, m, w);
}

bool word_has(const char* p, size_t n, const char* w) {
    size_t m = strlen(w);
    for (size_t i = 0; i + m <= n; i++)
        if (word_is(p + i, m, w)) return true;
    return false;
}

// Functions whose string arguments may carry keys or secret data.
bool crypto_func(const char* p, size_t n) {
    return word_has(p, n, "ENCRYPT") || word_has(p, n, "DECRYPT") || word_has(p, n, "HMAC") ||
           word_starts(p, n, "SM2_") || word_starts(p, n, "SM4") || word_starts(p, n, "AES") ||
           word_starts(p, n, "DES") || word_starts(p, n, "CRYPTO") || word_starts(p, n, "RSA");
}

enum Tok { T_SPACE, T_WORD, T_STR, T_QIDENT, T_OTHER };

// The end of the token at s[i]; its kind in *kind.
size_t scan_token(const char* s, size_t n, size_t i, Tok* kind) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) i++;
        *kind = T_SPACE;
        return i;
    }
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
        while (i < n && s[i] != '\n') i++;
        *kind = T_SPACE;
        return i;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
        i += 2;
        while (i + 1 < n && !(s[i] == '*' && s[i + 1] == '/')) i++;
        *kind = T_SPACE;
        return i + 2 < n ? i + 2 : n;
    }
    if (c == '\'' || c == '"') {
        char q = c;
        i++;
        while (i < n) {
            if (s[i] == q) {
                if (i + 1 < n && s[i + 1] == q) {
                    i += 2;
                    continue;
                }
                i++;
                break;
            }
            i++;
        }
        *kind = q == '\'' ? T_STR : T_QIDENT;
        return i;
    }
    if (word_char(c)) {
        // A prefixed literal (N'..', X'..', E'..') is one string token.
        size_t j = i;
        while (j < n && word_char(s[j])) j++;
        if (j < n && s[j] == '\'' && j - i == 1) {
            Tok k;
            size_t e = scan_token(s, n, j, &k);
            *kind = T_STR;
            return e;
        }
        *kind = T_WORD;
        return j;
    }
    *kind = T_OTHER;
    return i + 1;
}

void put_masked(Tok kind, void (*put)(void*, const char*, size_t), void* ctx) {
    if (kind == T_STR) put(ctx, "'******'", 8);
    else if (kind == T_QIDENT) put(ctx, "\"******\"", 8);
    else put(ctx, "******", 6);
}

}  // namespace

bool mask_sql_secrets(const char* s, size_t n, void (*put)(void* ctx, const char* p, size_t k), void* ctx) {
    bool secret_param = false;
    enum { NONE, AFTER_IDENTIFIED, MASK_ANY, MASK_LITERAL, AFTER_ENCRYPTOR } state = NONE;
    const char* prev_word = nullptr;  // the last word, for "name (" calls
    size_t prev_len = 0;
    int crypto_depth = 0;  // > 0 inside the argument list of a crypto function
    int depth = 0;
    size_t i = 0;
    while (i < n) {
        Tok kind;
        size_t e = scan_token(s, n, i, &kind);
        const char* p = s + i;
        size_t k = e - i;
        bool masked = false;
        if (kind == T_SPACE) {
            put(ctx, p, k);
            i = e;
            continue;
        }
        if (kind == T_WORD) {
            if (state == AFTER_IDENTIFIED) {
                state = word_is(p, k, "BY") ? MASK_ANY : NONE;
            } else if (state == MASK_ANY) {
                masked = true;
                state = NONE;
            } else if (state == MASK_LITERAL) {
                if (!word_is(p, k, "BY")) state = NONE;
            } else if (state == AFTER_ENCRYPTOR) {
                // CREATE ENCRYPTOR 'name' BY key, and the key form of
                // BACKUP, EXPORT and RESTORE: ENCRYPTOR IS 'key'.
                if (word_is(p, k, "BY") || word_is(p, k, "IS")) state = MASK_ANY;
            }
            if (!masked && state == NONE) {
                if (word_is(p, k, "IDENTIFIED")) state = AFTER_IDENTIFIED;
                else if (word_is(p, k, "PASSWORD")) state = MASK_LITERAL;
                else if (word_is(p, k, "ENCRYPTOR")) state = AFTER_ENCRYPTOR;
            }
            prev_word = p;
            prev_len = k;
        } else if (kind == T_STR || kind == T_QIDENT) {
            if (state == MASK_ANY || state == MASK_LITERAL || crypto_depth > 0) masked = true;
            if (state != AFTER_ENCRYPTOR) state = NONE;
            prev_word = nullptr;
        } else {
            char c = *p;
            bool secret_place = state == MASK_ANY || state == MASK_LITERAL || crypto_depth > 0;
            if (secret_place && (c == '?' || (c == ':' && e < n && word_char(s[e])))) secret_param = true;
            if (c == '(') {
                depth++;
                if (crypto_depth == 0 && prev_word && crypto_func(prev_word, prev_len)) crypto_depth = depth;
            } else if (c == ')') {
                if (crypto_depth == depth) crypto_depth = 0;
                if (depth > 0) depth--;
            }
            if (!(state == MASK_LITERAL && c == '=') && state != AFTER_ENCRYPTOR) state = NONE;
            prev_word = nullptr;
        }
        if (masked) put_masked(kind, put, ctx);
        else put(ctx, p, k);
        i = e;
    }
    return secret_param;
}

// ---- the three logs ----

void init_err_mgr() {
    h_error_log = h_event_log = h_trace_log = -1;
    h_error_log = open_log_file(&error_log);
    h_event_log = open_log_file(&event_log);
    h_trace_log = open_log_file(&trace_log);
}

namespace {

void level_word(int32_t level, char out[16]) {
    const char* w = nullptr;
    switch (level) {
    case 1: w = "NOTICE  "; break;
    case 2: w = "USEREX  "; break;
    case 3: w = "ERROR   "; break;
    case 4: w = "ABORT   "; break;
    case 5: w = "DLOCK   "; break;
    case 7: w = "SYSEX   "; break;
    case 8: w = "NETER   "; break;
    case 9: w = "MEMER   "; break;
    }
    if (w) {
        strcpy(out, w);
        return;
    }
    int n = snprintf(out, 16, "L%02d", level);
    while (n < 8) out[n++] = ' ';
    out[n] = 0;
}

bool err_logged(int32_t level, int32_t number) {
    if (number == 11) return false;
    if (number >= 1 && number <= 1279 && (g_ex_errno_tab[number / 8] >> (number % 8) & 1)) return false;
    int32_t threshold = level == 1 ? 3 : (level == 2 || level == 3) ? 2 : 1;
    return error_level >= threshold;
}

uint64_t fnv(uint64_t h, const char* s) {
    for (; s && *s; s++) h = (h ^ (uint8_t)*s) * 1099511628211ULL;
    return h;
}

// The last row of ERROR.LOG (under err_mutex): a thread that raises the same
// error at the same level with the same text for the same statement within
// a minute (a
// refusal raised where it happened and again by the caller that gives up, a
// retry loop on a full disk) writes one row, not one row per raise with the
// statement's text each time.
struct LastRow {
    const Thd* thd = nullptr;
    int32_t level = 0, number = 0;
    uint64_t hash = 0;
    int64_t at = 0;  // monotonic seconds
} last_err_row;
const int64_t REPEAT_WINDOW_S = 60;

int64_t mono_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec;
}

}  // namespace

void reg_err_log(int32_t level, int32_t number, int32_t code, const char* text) {
    if (!is_open(h_error_log) || !err_logged(level, number)) return;
    struct tm now;
    log_now(&now);
    Thd* t = _curr_thd;
    LogClient cl;
    bool sess = t && t->dbc && g_log_client_fn && g_log_client_fn(t->dbc, &cl);
    char word[16];
    level_word(level, word);
    uint64_t hash = fnv(fnv(14695981039346656037ULL, text), t ? t->sql_text : nullptr);

    int64_t at = mono_s();
    pthread_mutex_lock(&err_mutex);
    if (t && t->sql_text && last_err_row.thd == t && last_err_row.level == level && last_err_row.number == number &&
        last_err_row.hash == hash && at - last_err_row.at < REPEAT_WINDOW_S) {
        pthread_mutex_unlock(&err_mutex);
        return;
    }
    last_err_row = LastRow{t, level, number, hash, at};
    rotate_log_if_full(&error_log, &now);
    LogRow row(h_error_log);
    row.fmt("%d", my_node_id);
    row.sep();
    row.raw(word, strlen(word));
    row.sep();
    row.fmt("%d", number);
    row.sep();
    row.fmt("%d", code);
    row.sep();
    row.time(&now);
    row.blanks(2);
    row.sep();
    if (sess) {
        row.pad(cl.ip, 18);
        row.sep();
        row.pad(cl.user, 12);
        row.sep();
        if (t->db_id) {
            char id[24];
            snprintf(id, sizeof(id), "%d", t->db_id);
            row.pad(id, 18);
        } else {
            row.blanks(18);
        }
        row.sep();
        row.text(text);
        row.sep();
        // The statement on one line: CR, LF and TAB become blanks.
        if (t->sql_text) row.sql(t->sql_text, strlen(t->sql_text), true);
    } else {
        for (int i = 0; i < 3; i++) {
            row.blanks(19);
            row.sep();
        }
        row.text(text);
        row.sep();
    }
    row.end();
    pthread_mutex_unlock(&err_mutex);
}

bool sync_error_log() {
    pthread_mutex_lock(&err_mutex);
    bool open = is_open(h_error_log);
    if (open) fdatasync(h_error_log);
    pthread_mutex_unlock(&err_mutex);
    return open;
}

namespace {

// Formats a message into buf (cap bytes), cut at a character boundary.
void format_cut(char* buf, size_t cap, const char* format, va_list ap) {
    buf[0] = 0;
    if (!format) return;
    int n = vsnprintf(buf, cap, format, ap);
    if (n < 0) {
        buf[0] = 0;
        return;
    }
    if ((size_t)n >= cap) {
        size_t k = cap - 1;
        while (k > 0 && ((uint8_t)buf[k] & 0xC0) == 0x80) k--;
        buf[k] = 0;
    }
}

}  // namespace

void reg_sys_event(const char* kind, const char* db_name, const char* obj_name, const char* format, ...) {
    // A refused start also says why on the console (stdout.txt in the
    // detached modes), even before the event log is open.
    bool start_err = kind && strcmp(kind, "SYS_START_ERR") == 0;
    if (!start_err && !is_open(h_event_log)) return;
    char msg[128];
    va_list ap;
    va_start(ap, format);
    format_cut(msg, sizeof(msg), format, ap);
    va_end(ap);
    if (start_err) {
        printf("%s\r\n", msg);
        fflush(stdout);
        if (!is_open(h_event_log)) return;
    }
    struct tm now;
    log_now(&now);

    pthread_mutex_lock(&err_mutex);
    rotate_log_if_full(&event_log, &now);
    LogRow row(h_event_log);
    row.fmt("%d ", my_node_id);
    row.sep();
    row.pad(kind, 12);
    row.sep();
    row.time(&now);
    row.blanks(2);
    row.sep();
    if (db_name) row.pad(db_name, 10);
    else row.blanks(10);
    row.sep();
    if (obj_name) row.pad(obj_name, 10);
    else row.blanks(10);
    row.sep();
    row.text(msg);
    row.end();
    pthread_mutex_unlock(&err_mutex);
}

void reg_sys_trace(const char* kind, const char* format, ...) {
    if (!is_open(h_trace_log)) return;
    struct tm now;
    log_now(&now);
    char msg[256];
    va_list ap;
    va_start(ap, format);
    format_cut(msg, sizeof(msg), format, ap);
    va_end(ap);
    int32_t db_id = _curr_thd ? _curr_thd->db_id : 0;

    pthread_mutex_lock(&err_mutex);
    rotate_log_if_full(&trace_log, &now);
    LogRow row(h_trace_log);
    row.fmt("%d ", my_node_id);
    row.sep();
    if (db_id) {
        char id[24];
        snprintf(id, sizeof(id), "%d", db_id);
        row.pad(id, 10);
    } else {
        row.blanks(10);
    }
    row.sep();
    row.pad(kind, 12);
    row.sep();
    row.time(&now);
    row.blanks(2);
    row.sep();
    row.text(msg);
    row.end();
    pthread_mutex_unlock(&err_mutex);
}

void debug_printf(const char* tag, const char* format, ...) {
    char line[200] = {0};
    size_t n = strlen(tag);
    if (n > 197) n = 197;
    memcpy(line, tag, n);
    line[n++] = ' ';
    // At most 160 bytes of text, and never past the line's 200 bytes.
    size_t room = sizeof(line) - n;
    va_list ap;
    va_start(ap, format);
    format_cut(line + n, room < 161 ? room : 161, format, ap);
    va_end(ap);
    printf("%s\r\n", line);
    // The console may be a file (fully buffered): the line is seen now.
    fflush(stdout);
}
