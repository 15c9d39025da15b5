// lumo.ini: reading it into the parameter variables, the --start-ini
// overrides, the derived settings, the instance lock and the rewrite.
//
// Crash safety and the instance lock:
//  1. The file is never rewritten in place: save_setups writes lumo.ini.tmp,
//     syncs it and renames it over lumo.ini, so a crash leaves either the old
//     or the new file whole.
//  2. Because the rename replaces lumo.ini's inode, the instance lock lives on
//     a separate file, SETUP/lumo.lock (write lock on bytes 10..109), held
//     through h_cfg for the life of the process. A second server on the same
//     installation fails to take it and stops with status 3.
//  3. Without a lock there is no start: a lock file or a lumo.ini that can be
//     neither opened nor created stops the start with status 3.
// setup_mutex serialises rewrites; the variables are read without locks.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "runtime/config.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/analyze_auto.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/thd.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/timezone.h"

int32_t g_sys_timez = 8 * 3600;  // def_timezone's initial "GMT+08:00"
int32_t g_analyze_time = 2 * 3600;
int64_t g_chunk_size = 8LL * 1048576;
int64_t g_max_fsize;
int32_t g_cata_caps = 1;
int32_t g_datafile_flag;
int32_t g_redofile_flag;
int32_t g_use_undo_space;
int32_t g_blk_crc;
int32_t g_max_user_num = 10240;
int32_t h_cfg = -1;


namespace {

pthread_mutex_t setup_mutex = PTHREAD_MUTEX_INITIALIZER;
char setup_path[1120];  // lumo.ini; empty until load_setups ran

const char PRODUCT[] = "LumoDB 12.0.0";
const char DASHES[] = "#---------------------------------------------------------------\r\n";

bool ascii_ieq(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
        if (!x) return true;
    }
}

// Compares bytes with ASCII letters folded to upper case.
int ascii_upcmp(const char* a, const char* b) {
    for (;; a++, b++) {
        int x = (uint8_t)*a, y = (uint8_t)*b;
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y || !x) return x - y;
    }
}

// A growing text in memory for the file image.
struct Text {
    char* p = nullptr;
    size_t n = 0, cap = 0;
    ~Text() { free(p); }
    void add(const char* s, size_t k) {
        if (n + k + 1 > cap) {
            cap = (n + k + 1) * 2 + 4096;
            p = (char*)mem_checked(realloc(p, cap));
        }
        memcpy(p + n, s, k);
        n += k;
        p[n] = 0;
    }
    void add(const char* s) { add(s, strlen(s)); }
};

void write_all(int fd, const char* p, size_t n, bool* ok) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            *ok = false;
            return;
        }
        p += k;
        n -= (size_t)k;
    }
}

// The file image of all rows with their current values.
void setup_image(Text* t) {
    t->add(DASHES);
    t->add("# ");
    t->add(PRODUCT);
    t->add("\r\n");
    t->add(DASHES);
    char num[32];
    for (int32_t i = 0; i < g_var_num; i++) {
        const GlobalVar* v = &g_var[i];
        if (v->range.type == 't') {
            t->add("\r\n#");
            t->add(v->comment);
            t->add("\r\n");
            continue;
        }
        t->add("    ");
        t->add(v->name);
        t->add(" = ");
        switch (v->range.type) {
        case 'b':
            t->add(*(bool*)v->var ? "true;  " : "false;  ");
            break;
        case 'i':
            snprintf(num, sizeof(num), "%d", *(int32_t*)v->var);
            t->add(num);
            t->add(";  ");
            break;
        default:
            t->add("\"");
            t->add(*(char**)v->var ? *(char**)v->var : "");
            t->add("\";  ");
            break;
        }
        t->add(v->comment);
        t->add("\r\n");
    }
}

// Writes the image to path.tmp, syncs it and renames it over path.
bool write_setup_file(const char* path) {
    Text img;
    setup_image(&img);
    char tmp[1200];
    snprintf(tmp, sizeof(tmp), "%s.tmp", path);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return false;
    bool ok = true;
    write_all(fd, img.p, img.n, &ok);
    if (ok && fdatasync(fd) != 0) ok = false;
    close(fd);
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return false;
    }
    // Make the rename itself durable.
    char dir[1200];
    snprintf(dir, sizeof(dir), "%s", path);
    char* slash = strrchr(dir, '/');
    if (slash) {
        *slash = 0;
        int dfd = open(dir[0] ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    }
    return true;
}

// An optional '-' and decimal digits only; a lone '-' reads as 0. Values
// outside 32 bits are refused.
bool parse_int(const char* s, int32_t* out) {
    const char* p = s;
    if (*p == '-') p++;
    if (!*p && p != s) {
        *out = 0;
        return true;
    }
    if (!*p) return false;
    int64_t v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > (int64_t)INT32_MAX + 1) return false;
    }
    if (*s == '-') v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *out = (int32_t)v;
    return true;
}

[[noreturn]] void raise_illegal(const GlobalVar* v, const char* shown_name) {
    char range[1024];
    if (v->range.type == 'i') ival_to_string(&v->range, range);
    else if (v->range.type == 's') sval_to_string(&v->range, range);
    else strcpy(range, "true|false");
    lm_raise(3, ERR_SYSVAR_ILLEGAL, shown_name, range);
    __builtin_unreachable();
}

}  // namespace

GlobalVar* find_global_var(const char* name) {
    if (!name) return nullptr;
    if (ascii_ieq(name, "g_max_loop_num")) name = "max_loop_num";
    else if (ascii_ieq(name, "empty_str_as_null")) name = "def_empty_str_as_null";
    for (int32_t i = 0; i < g_var_num; i++)
        if (g_var[i].var && ascii_ieq(g_var[i].name, name)) return &g_var[i];
    return nullptr;
}

int32_t check_bval(const char* text) {
    if (ascii_ieq(text, "true") || ascii_ieq(text, "on")) return 1;
    if (ascii_ieq(text, "false") || ascii_ieq(text, "off")) return 0;
    return -1;
}

bool check_ival(const GlobalVarRange* r, int32_t v) {
    if (!r->count) return v >= r->min && v <= r->max;
    const int32_t* list = (const int32_t*)r->list;
    for (uint32_t i = 0; i < r->count && i < VAR_LIST_MAX; i++)
        if (list[i] == v) return true;
    return false;
}

bool check_sval(const GlobalVar* v, const char* text) {
    if (strlen(text) > 128) return false;
    // lumo.ini cannot carry these inside a value: a stored text holding one
    // would be read back cut short, or as further entries, at the next start.
    // ('=' starts a value wherever it stands in a line.)
    if (strpbrk(text, "\";#=\r\n")) return false;
    if (ascii_ieq(v->name, "def_charset")) return check_charset(text);
    if (ascii_ieq(v->name, "def_timefmt")) return check_dt_fmt(text);
    if (ascii_ieq(v->name, "def_timezone")) return check_timez(text);
    if (ascii_ieq(v->name, "analyze_time")) {
        // Harmless when absent: only a program without the statistics layer
        // (the runtime's own tests) lacks it, and it has no schedule to move.
        if (alter_analyze_time) alter_analyze_time(text);
        return true;
    }
    const GlobalVarRange* r = &v->range;
    if (r->count) {
        const char* const* list = (const char* const*)r->list;
        for (uint32_t i = 0; i < r->count && i < VAR_LIST_MAX; i++)
            if (ascii_ieq(list[i], text)) return true;
        return false;
    }
    if (r->low && ascii_upcmp(text, r->low) < 0) return false;
    if (r->high && ascii_upcmp(text, r->high) > 0) return false;
    return true;
}

int32_t ival_to_string(const GlobalVarRange* r, char* buf) {
    if (!r->count) return sprintf(buf, "[%d,%d]", r->min, r->max);
    int32_t n = 0;
    buf[n++] = '{';
    const int32_t* list = (const int32_t*)r->list;
    for (uint32_t i = 0; i < r->count && i < VAR_LIST_MAX; i++)
        n += sprintf(buf + n, i ? ",%d" : "%d", list[i]);
    buf[n++] = '}';
    buf[n] = 0;
    return n;
}

int32_t sval_to_string(const GlobalVarRange* r, char* buf) {
    if (!r->count) return sprintf(buf, "[%s,%s]", r->low ? r->low : "", r->high ? r->high : "");
    int32_t n = 0;
    buf[n++] = '{';
    const char* const* list = (const char* const*)r->list;
    for (uint32_t i = 0; i < r->count && i < VAR_LIST_MAX; i++)
        n += sprintf(buf + n, i ? ",%s" : "%s", list[i]);
    buf[n++] = '}';
    buf[n] = 0;
    return n;
}

// Sets one parameter from text; raises error 1288 on a bad value. Unknown
// names are ignored.
void set_global_var(const char* name, const char* value) {
    GlobalVar* v = find_global_var(name);
    if (!v) return;
    switch (v->range.type) {
    case 'i': {
        int32_t x;
        if (!parse_int(value, &x) || !check_ival(&v->range, x)) raise_illegal(v, name);
        *(int32_t*)v->var = x;
        break;
    }
    case 'b': {
        int32_t b = check_bval(value);
        if (b < 0) raise_illegal(v, name);
        *(bool*)v->var = b == 1;
        break;
    }
    case 's': {
        if (!check_sval(v, value)) raise_illegal(v, name);
        // The old text may still be read by another thread: it is kept.
        *(char**)v->var = mc_strdup(g_mem, value);
        break;
    }
    }
}

void save_setups() {
    pthread_mutex_lock(&setup_mutex);
    if (setup_path[0]) write_setup_file(setup_path);
    pthread_mutex_unlock(&setup_mutex);
}

namespace {

// Ends the start on a bad parameter: the event, then status 3.
int32_t bad_parameter(const char* name, const char* value) {
    reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "system parameter(%s=%s) error,startup fails", name, value);
    return 3;
}

// One entry read from the file; false when setting it failed.
bool set_entry(const char* name, const char* value, int32_t* status) {
    try {
        set_global_var(name, value);
        return true;
    } catch (LMEx&) {
        *status = bad_parameter(name, value);
        return false;
    }
}

}  // namespace

int32_t read_setup_text(const char* p, size_t n) {
    enum { NAME_MAX_LEN = 63, VALUE_MAX_LEN = 255 };
    char name[NAME_MAX_LEN + 1], value[VALUE_MAX_LEN + 1];
    size_t nl = 0, vl = 0;
    bool in_value = false, in_quotes = false, name_long = false, value_long = false;
    int32_t status = 0;
    for (size_t i = 0; i < n && p[i]; i++) {
        char c = p[i];
        if (c == '=') {
            in_value = true;
            vl = 0;
            value_long = false;
            continue;
        }
        if (c == '"') {
            in_quotes = !in_quotes;
            continue;
        }
        if (c == ' ' && !in_quotes) continue;
        if (c == '\r' || c == '#' || c == ';') {
            name[nl] = 0;
            value[vl] = 0;
            // A name over 63 bytes names no parameter; a value over 255
            // bytes fits none and is refused like any bad value.
            if (nl && vl && !name_long) {
                if (value_long) {
                    GlobalVar* v = find_global_var(name);
                    if (v) {
                        try {
                            raise_illegal(v, name);
                        } catch (LMEx&) {
                            return bad_parameter(name, value);
                        }
                    }
                } else if (!set_entry(name, value, &status)) {
                    return status;
                }
            }
            while (i < n && p[i] && p[i] != '\n') i++;
            if (i < n && !p[i]) break;
            nl = vl = 0;
            in_value = in_quotes = name_long = value_long = false;
            continue;
        }
        if (in_value) {
            if (vl < VALUE_MAX_LEN) value[vl++] = c;
            else value_long = true;
        } else {
            if (nl < NAME_MAX_LEN) name[nl++] = c;
            else name_long = true;
        }
    }
    return 0;
}

int32_t apply_start_ini(const char* text, char* msg, size_t cap) {
    if (!text) return 0;
    enum { NAME_MAX_LEN = 63, VALUE_MAX_LEN = 255 };
    if (strchr(text, ' ')) {
        snprintf(msg, cap, "option '--start-ini' format error, %s.\n", "cannot contain the character ' '");
        return 255;
    }
    const char* p = text;
    for (;;) {
        const char* end = strchr(p, ',');
        if (!end) end = p + strlen(p);
        const char* eq = (const char*)memchr(p, '=', (size_t)(end - p));
        size_t nl = eq ? (size_t)(eq - p) : (size_t)(end - p);
        size_t vl = eq ? (size_t)(end - eq - 1) : 0;
        if (!nl || !vl) {
            snprintf(msg, cap, "option '--start-ini' format error.\n");
            return 255;
        }
        if (nl > NAME_MAX_LEN) {
            snprintf(msg, cap, "option '--start-ini' format error, %s(%s%d).\n", "the option name is too long",
                     "greater than ", NAME_MAX_LEN + 1);
            return 255;
        }
        if (vl > VALUE_MAX_LEN) {
            snprintf(msg, cap, "option '--start-ini' format error, %s(%s%d).\n", "the option value is too long",
                     "greater than ", VALUE_MAX_LEN + 1);
            return 255;
        }
        char name[NAME_MAX_LEN + 1], value[VALUE_MAX_LEN + 1];
        memcpy(name, p, nl);
        name[nl] = 0;
        memcpy(value, eq + 1, vl);
        value[vl] = 0;
        int32_t status = 0;
        if (!set_entry(name, value, &status)) return status;
        if (!*end) break;
        p = end + 1;
    }
    return 0;
}

void ability_test() {
    static const struct {
        int res;
        const char* fmt;
        bool mib;
    } lims[] = {
        {RLIMIT_NOFILE, "\tFile number:     hard limit=%d,soft limit=%d\r\n", false},
        {RLIMIT_FSIZE, "\tFile size(M):    hard limit=%d,soft limit=%d\r\n", true},
        {RLIMIT_DATA, "\tData memory(M):  hard limit=%d,soft limit=%d\r\n", true},
        {RLIMIT_RSS, "\tResident(M):     hard limit=%d,soft limit=%d\r\n", true},
        {RLIMIT_AS, "\tProc's total memory(M): hard limit=%d,soft limit=%d\r\n", true},
    };
    printf("%s", get_xmsg("Resource limit:\r\n", false));
    for (const auto& l : lims) {
        struct rlimit rl;
        if (getrlimit(l.res, &rl) != 0) continue;
        auto shown = [&](rlim_t v) -> int {
            if (v == RLIM_INFINITY) return -1;
            return (int)(l.mib ? v / 1048576 : v);
        };
        printf(l.fmt, shown(rl.rlim_max), shown(rl.rlim_cur));
        if (l.res == RLIMIT_FSIZE)
            g_max_fsize = rl.rlim_max == RLIM_INFINITY ? INT64_MAX : (int64_t)rl.rlim_max;
        rl.rlim_cur = rl.rlim_max;
        setrlimit(l.res, &rl);
    }
    // Core files only when asked for: they hold the whole memory of the
    // server, data and secrets included.
    if (core_dump) {
        struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &rl) != 0) {
            getrlimit(RLIMIT_CORE, &rl);
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_CORE, &rl);
        }
    }
}

void derive_settings() {
    g_cata_caps = !cata_case_sensitive;
    g_use_undo_space = 1;
    g_blk_crc = 0;
    ability_test();
    if (datafile_use_aio) write_back_thd_num = 1;
    g_datafile_flag = (datafile_write_through ? 0x1000 : 0) + (datafile_use_aio ? 0x2000 : 0);
    g_redofile_flag = redo_write_through ? 0x1000 : 0;
    if (system_sga_mem < max_hash_mem) max_hash_mem = system_sga_mem;
    if (use_std_nio && g_max_user_num > 1024) g_max_user_num = 1024;
    if (def_timezone) {
        try {
            g_sys_timez = timez2sec(def_timezone);
        } catch (LMEx&) {
        }
    }
    int h = 0, m = 0, s = 0;
    if (analyze_time && sscanf(analyze_time, "%d:%d:%d", &h, &m, &s) >= 2) g_analyze_time = h * 3600 + m * 60 + s;
    g_chunk_size = (int64_t)size_per_chunk * 1048576;
}

namespace {

int32_t refuse(char* msg, size_t cap, const char* fmt, const char* arg) {
    snprintf(msg, cap, fmt, arg);
    return 3;
}

// A refusal told through the event log (which also puts it on the console):
// msg stays empty so that it is not printed twice.
int32_t refuse_event(char* msg, const char* fmt, const char* arg) {
    msg[0] = 0;
    reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", fmt, arg);
    return 3;
}

}  // namespace

SetupRead read_setup_fd(int fd, MemCtx* ctx, char** text, size_t* len) {
    struct stat st;
    if (fstat(fd, &st) != 0) return SETUP_READ_IO;
    if (st.st_size < 0 || (uint64_t)st.st_size > SETUP_FILE_MAX) {
        errno = EFBIG;
        return SETUP_READ_BIG;
    }
    // The size is a hint: a file that grows while read is followed, within
    // the limit.
    size_t cap = (size_t)st.st_size + 1, n = 0;
    char* buf = (char*)mc_alloc_size(ctx, cap);
    for (;;) {
        if (n + 1 >= cap) {
            if (cap > SETUP_FILE_MAX) {
                mc_free(buf);
                errno = EFBIG;
                return SETUP_READ_BIG;
            }
            cap = cap * 2 > SETUP_FILE_MAX + 1 ? SETUP_FILE_MAX + 2 : cap * 2;
            buf = (char*)mc_realloc_size(ctx, buf, cap);
        }
        ssize_t k = read(fd, buf + n, cap - n - 1);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            int e = errno;
            mc_free(buf);
            errno = e;
            return SETUP_READ_IO;
        }
        if (k == 0) break;
        n += (size_t)k;
    }
    buf[n] = 0;
    *text = buf;
    *len = n;
    return SETUP_READ_OK;
}

SetupRead read_setup_file(const char* path, MemCtx* ctx, char** text, size_t* len) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SETUP_READ_OPEN;
    SetupRead r = read_setup_fd(fd, ctx, text, len);
    int e = errno;
    close(fd);
    errno = e;
    return r;
}

int32_t load_setup_file(const char* dir, const char* start_ini, char* msg, size_t cap) {
    msg[0] = 0;
    char setup_dir[1100], lock_path[1120], path[1120];
    if (dir && *dir) snprintf(setup_dir, sizeof(setup_dir), "%s/../SETUP", dir);
    else snprintf(setup_dir, sizeof(setup_dir), "../SETUP");
    snprintf(path, sizeof(path), "%s/lumo.ini", setup_dir);
    snprintf(lock_path, sizeof(lock_path), "%s/lumo.lock", setup_dir);

    // The instance lock first: nothing is read or written without it. A
    // process that holds it already (a second load) keeps its descriptor:
    // closing another descriptor of the file would drop the lock.
    if (h_cfg < 0) {
        int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return refuse(msg, cap, "Can not open or create file:%s.\r\n", "lumo.lock");
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 10;
        fl.l_len = 100;
        if (fcntl(fd, F_SETLK, &fl) != 0) {
            close(fd);
            snprintf(msg, cap, "%s", get_xmsg("Another instance is running.", false));
            return 3;
        }
        h_cfg = fd;
    }
    snprintf(setup_path, sizeof(setup_path), "%s", path);

    struct stat st;
    if (stat(path, &st) != 0) {
        if (!write_setup_file(path)) return refuse(msg, cap, "Can not open or create file:%s.\r\n", "lumo.ini");
    } else {
        int cfd = open(path, O_RDONLY | O_CLOEXEC | O_NOATIME);
        if (cfd < 0) cfd = open(path, O_RDONLY | O_CLOEXEC);
        // A file that cannot be read to its end is never taken, nor rewritten
        // with what was read of it.
        char* text = nullptr;
        size_t len = 0;
        SetupRead r = cfd < 0 ? SETUP_READ_OPEN : read_setup_fd(cfd, g_mem, &text, &len);
        if (cfd >= 0) close(cfd);
        if (r == SETUP_READ_BIG) return refuse_event(msg, "File '%s' is larger than 16 MiB.", path);
        if (r != SETUP_READ_OK) return refuse_event(msg, get_xmsg("Cann't open file:'%s'.", false), path);
        // A zero byte would end the reading there and drop every later
        // setting, which the rewrite would then make permanent.
        if (memchr(text, 0, len)) {
            mc_free(text);
            return refuse_event(msg, "File '%s' holds a zero byte.", path);
        }
        struct TextFree {
            char* p;
            ~TextFree() { mc_free(p); }
        } text_free{text};
        int32_t status = read_setup_text(text, len);
        if (status) return status;
    }
    int32_t status = apply_start_ini(start_ini, msg, cap);
    if (status) return status;
    derive_settings();
    save_setups();
    return 0;
}

void ajust_size_per_chunk(int32_t bytes) {
    if ((int64_t)size_per_chunk * 1048576 == bytes) return;
    size_per_chunk = bytes / 1048576;
    g_chunk_size = (int64_t)size_per_chunk * 1048576;
    save_setups();
    reg_sys_trace("ALT_SYSVAR", "Reset system variable size_per_chunk to initial value %d", size_per_chunk);
}

int32_t lock_test(int fd, int type, int64_t offset, int whence, int64_t len) {
    struct flock fl = {};
    fl.l_type = (short)type;
    fl.l_whence = (short)whence;
    fl.l_start = offset;
    fl.l_len = len;
    if (fcntl(fd, F_GETLK, &fl) < 0) return -1;
    return fl.l_type == F_UNLCK ? 0 : fl.l_pid;
}

int32_t lock_region(int fd, int cmd, int type, int64_t offset, int whence, int64_t len) {
    struct flock fl = {};
    fl.l_type = (short)type;
    fl.l_whence = (short)whence;
    fl.l_start = offset;
    fl.l_len = len;
    return fcntl(fd, cmd, &fl);
}
