// Server file and message built-ins (sys_func.h): test, measure, remove and
// rename files on the server's machine, send a message to the client, write
// one to the trace log.
//
// Database paths are mapped only through the checked form of the mount map:
// a path whose real path (symbolic links resolved) leaves its mapping's
// directory raises 1389 instead of reaching another file. Removing and
// renaming are for the system administrator (168); so is OS_FILE_EXISTS, so
// that no user can probe the server's file system. Besides the name test
// (".SYS", ".DBF", ".CTL", ".LOG" anywhere, case ignored: 996), a path whose
// real path is a file the server has open, one of the server's own files by
// name, or lies under SETUP or one of the database's own directories is
// refused with 996; every such call is written to the command log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/mount.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/cmd_log.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "types/core/lmvar.h"
#include "types/string/strconv.h"
#include "types/string/sys_func.h"

namespace {

enum {
    ERR_NO_AUTH = 168,        // 18012
    ERR_FILE_PROTECTED = 996,  // 3118
};

CharSet* db_cs() {
    Thd* t = curr_thd();
    return t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
}

// The argument as a UTF-8 text; false for NULL.
bool utf8_arg(const LMVar* v, std::string& out) {
    if (var_is_null(v)) return false;
    int n = 0;
    char* s = strconv(curr_mem(), db_cs(), &lm_charset_utf8_general_ci, var_data(v), (int)v->len, &n);
    out.assign(s, (size_t)n);
    return true;
}

// The OS form of a database path through the checked map ("" when no
// mapping covers it); raises 1389 for a path that escapes its mapping.
std::string map_checked(const std::string& db_path) {
    char* os = db_path_to_os_path_checked(db_path.c_str());
    return os ? std::string(os) : std::string();
}

void require_dba() {
    if (curr_thd()->user_id != 1) lm_raise(3, ERR_NO_AUTH);
}

std::string upper(std::string s) {
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

// Raises 996 when p names a file of the database itself (mount.h).
void check_protected(const std::string& p) {
    if (is_server_file(p.c_str())) lm_raise(3, ERR_FILE_PROTECTED, p.c_str());
}

void log_call(const char* fn, const std::string& a, const std::string* b) {
    Thd* t = curr_thd();
    if (!t->dbc) return;
    std::string text = std::string(fn) + "('" + a + "'" + (b ? ", '" + *b + "'" : "") + ")";
    reg_command(t->dbc, text.c_str(), (int32_t)text.size());
}

}  // namespace

void file_exists(SysFuncArgs* a, LMVar* r) {
    std::string p;
    if (!utf8_arg(&a->args[0], p)) return set_bool(r, false);
    std::string os = map_checked(p);
    struct stat st;
    set_bool(r, !os.empty() && stat(os.c_str(), &st) == 0);
}

void dir_exists(SysFuncArgs* a, LMVar* r) {
    std::string p;
    if (!utf8_arg(&a->args[0], p)) return set_bool(r, false);
    set_bool(r, !map_checked(p).empty());
}

void os_file_exists(SysFuncArgs* a, LMVar* r) {
    require_dba();
    std::string p;
    if (!utf8_arg(&a->args[0], p)) return set_bool(r, false);
    struct stat st;
    set_bool(r, stat(p.c_str(), &st) == 0);
}

void get_os_path(SysFuncArgs* a, LMVar* r) {
    std::string p;
    if (!utf8_arg(&a->args[0], p)) return SetNull(r);
    std::string os = map_checked(p);
    if (os.empty()) return SetNull(r);
    SetStr(r, os.data(), (uint32_t)os.size());
}

// The size is asked of the file itself (read-only, non-blocking), so a
// read-only file has its length and a FIFO never holds the task thread.
void file_len(SysFuncArgs* a, LMVar* r) {
    const LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    std::string p(var_data(v), v->len);
    std::string os = map_checked(p);
    if (os.empty()) return SetNull(r);
    int fd = open(os.c_str(), O_RDONLY | O_NONBLOCK | O_NOATIME | O_CLOEXEC);
    if (fd < 0) fd = open(os.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return SetNull(r);
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    close(fd);
    if (!ok) return SetNull(r);
    set_i8(r, (int64_t)st.st_size);
}

void drop_file(SysFuncArgs* a, LMVar* r) {
    require_dba();
    std::string p;
    if (!utf8_arg(&a->args[0], p)) return set_bool(r, false);
    log_call("DROP_FILE", p, nullptr);
    if (p.empty()) return set_bool(r, false);
    {
        std::string up = upper(p);
        for (const char* ext : {".SYS", ".DBF", ".CTL", ".LOG"})
            if (up.find(ext) != std::string::npos) lm_raise(3, ERR_FILE_PROTECTED, p.c_str());
    }
    std::string os = map_checked(p);
    if (os.empty()) return set_bool(r, false);
    check_protected(os);
    set_bool(r, remove(os.c_str()) == 0);
}

void drop_os_file(SysFuncArgs* a, LMVar* r) {
    require_dba();
    std::string p;
    if (!utf8_arg(&a->args[0], p)) return set_bool(r, false);
    log_call("DROP_OS_FILE", p, nullptr);
    check_protected(p);
    set_bool(r, remove(p.c_str()) == 0);
}

void move_file(SysFuncArgs* a, LMVar* r) {
    require_dba();
    std::string x, y;
    if (!utf8_arg(&a->args[0], x) || !utf8_arg(&a->args[1], y)) return set_bool(r, false);
    log_call("RENAME_FILE", x, &y);
    for (const std::string* s : {&x, &y}) {
        std::string up = upper(*s);
        for (const char* ext : {".SYS", ".DBF", ".CTL", ".LOG"})
            if (up.find(ext) != std::string::npos) lm_raise(3, ERR_FILE_PROTECTED, s->c_str());
    }
    std::string ox = map_checked(x);
    if (ox.empty()) return set_bool(r, false);
    std::string oy = map_checked(y);
    if (oy.empty()) return set_bool(r, false);
    check_protected(ox);
    check_protected(oy);
    set_bool(r, rename(ox.c_str(), oy.c_str()) == 0);
}

void move_os_file(SysFuncArgs* a, LMVar* r) {
    require_dba();
    std::string x, y;
    if (!utf8_arg(&a->args[0], x) || !utf8_arg(&a->args[1], y)) return set_bool(r, false);
    log_call("RENAME_OS_FILE", x, &y);
    check_protected(x);
    check_protected(y);
    set_bool(r, rename(x.c_str(), y.c_str()) == 0);
}

// An 'M' reply on the client connection: the tag, a 4-byte big-endian
// length and the text in the client's character set.
void send_msg(SysFuncArgs* a, LMVar* r) {
    Thd* t = curr_thd();
    DBC* d = t->dbc;
    if (d && d->send) {
        const LMVar* v = &a->args[0];
        const char* text = "NULL";
        int n = 4;
        if (!var_is_null(v)) {
            text = var_data(v);
            n = (int)v->len;
            CharSet* to = t->client_charset ? (CharSet*)t->client_charset : d->client_charset;
            if (to && to != db_cs())
                text = strconv(curr_mem(), db_cs(), to, var_data(v), (int)v->len, &n);
        }
        unsigned char head[5] = {'M', (unsigned char)(n >> 24), (unsigned char)(n >> 16),
                                 (unsigned char)(n >> 8), (unsigned char)n};
        d->send(d, head, 5);
        if (n > 0) d->send(d, text, n);
        if (d->flush) d->flush(d);
    }
    set_bool(r, true);
}

void write_msg(SysFuncArgs* a, LMVar* r) {
    std::string t;
    if (!utf8_arg(&a->args[0], t)) t = "NULL";
    reg_sys_trace("PROC_WRITE", "%s", t.c_str());
    set_bool(r, true);
}
