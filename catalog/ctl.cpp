// The control file: header, tablespace section, loss and damage checks.
//
// Stop state of the header:
//   0 (new file) --boot creates or recovers the database--> 1 (running)
//   1 --close_redo_log / close_ctl--> 3 (closed cleanly)
//   3 --next start--> 1; a start that finds 1 replays the redo log.
// Invariants:
//   1. Both files are written by one thread at a time (ctl_op_lock), header
//      first, and reach the disk before the write returns (O_DSYNC).
//   2. A write or truncation that fails stops the server (status 3): the
//      in-memory header could no longer be trusted to match the disk.
//   3. The CRC is always checked at load; a stored 0 is no escape (only
//      debug_flag bit 3 is).
#include "catalog/ctl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/mount.h"
#include "charset/codec.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "storage/datafile.h"
#include "storage/space.h"

CtlVar g_ctl_var;
int32_t ctl_hfile[ctl_file_num] = {-1, -1};
bool b_ctl_opened;

static char* ctl_path[ctl_file_num];
static int64_t ctl_rpos = 128;  // read cursor of load_space_info in file 0

enum { CTL_HEAD = 128, CLOCK_BACK_MAX = 864000 };

namespace {
struct CtlGuard {
    CtlGuard() { pthread_mutex_lock(&ctl_op_lock); }
    ~CtlGuard() { pthread_mutex_unlock(&ctl_op_lock); }
};
}  // namespace

[[noreturn]] void fatal_file_error(const char* what, const char* path, int64_t offset, int err) {
    reg_sys_event("SYS_ERR", "SYSTEM", "", "%s failed: file(%s) offset(%lld) errno(%d)", what, path ? path : "",
                  (long long)offset, err);
    printf("%s failed: file(%s) offset(%lld) errno(%d)\r\n", what, path ? path : "", (long long)offset, err);
    sys_exit(3);
}

static int open_ctl_file(const char* path, int extra) {
    int flags = O_RDWR | O_DSYNC | extra;
    int fd = open(path, flags | O_NOATIME, 0660);
    if (fd < 0 && errno == EPERM) fd = open(path, flags, 0660);
    return fd;
}

// Writes n bytes at off whole: short writes continue, EINTR retries. False
// with errno set on any other failure.
static bool write_at(int fd, const void* buf, size_t n, int64_t off) {
    const char* p = (const char*)buf;
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w, n -= (size_t)w, off += w;
    }
    return true;
}

static ssize_t read_at(int fd, void* buf, size_t n, int64_t off) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, (char*)buf + got, n - got, off + (int64_t)got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

static void fresh_header(CtlVar* h) {
    memset(h, 0, sizeof *h);
    h->format = CTL_FORMAT;
    memcpy(h->magic, "LumoDB 1", 8);
    memcpy(h->version, "2.0.0", 5);
    h->next_tid = 1;
    h->first_t = h->last_t = (int64_t)time(nullptr);
    h->crc = crc(h, protected_data_size);
}

void create_ctl(const char* path) {
    int fd = open(path, O_RDWR | O_CREAT | O_DSYNC, 0660);
    if (fd < 0) fatal_file_error("create control file", path, 0, errno);
    CtlVar h;
    fresh_header(&h);
    if (!write_at(fd, &h, sizeof h, 0)) fatal_file_error("write control file", path, 0, errno);
    close(fd);
}

void check_ctl_file_lose(const char* main_path, const char* bak_path) {
    int m = open_ctl_file(main_path, 0);
    int b = open_ctl_file(bak_path, 0);
    if (m >= 0 && b < 0) {
        b = open(bak_path, O_RDWR | O_CREAT | O_TRUNC | O_DSYNC, 0660);
        if (b < 0) fatal_file_error("create control file", bak_path, 0, errno);
        struct stat st;
        if (fstat(m, &st) != 0) fatal_file_error("stat control file", main_path, 0, errno);
        char buf[8192];
        for (int64_t off = 0; off < st.st_size;) {
            ssize_t r = read_at(m, buf, sizeof buf, off);
            if (r <= 0) fatal_file_error("read control file", main_path, off, r < 0 ? errno : EIO);
            if (!write_at(b, buf, (size_t)r, off)) fatal_file_error("write control file", bak_path, off, errno);
            off += r;
        }
    } else if (m < 0 && b >= 0) {
        close(b);
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "database control file is found to be missing");
        printf("database control file is found to be missing\r\n");
        sys_exit(3);
    }
    if (m >= 0) close(m);
    if (b >= 0) close(b);
}

char* ctl_os_path(int32_t i) {
    static const char* names[ctl_file_num] = {"LUMO.CTL", "CTL.BAK"};
    if (i < 0 || i >= ctl_file_num) return nullptr;
    const char* dir = g_cata_dir ? g_cata_dir : "/CATA";
    char db[1024];
    snprintf(db, sizeof db, "%s/%s", dir, names[i]);
    return db_path_to_os_path(db);
}

bool ctl_image_valid(const void* img, int64_t n) {
    if (!img || n < (int64_t)sizeof(CtlVar)) return false;
    CtlVar h;
    memcpy(&h, img, sizeof h);
    return h.format == CTL_FORMAT && memcmp(h.magic, "LumoDB 1", 8) == 0 && h.chunk_size == g_chunk_size &&
           h.stop_state != CTL_NEW && h.crc == crc(&h, protected_data_size);
}

static void build_paths() {
    for (int i = 0; i < ctl_file_num; i++) {
        char* os = ctl_os_path(i);
        if (!os) fatal_file_error("map control file path", "/CATA", 0, ENOENT);
        ctl_path[i] = mc_strdup(cata_mem, os);
        mc_free(os);
    }
}

bool load_ctl() {
    if (!b_ctl_opened) {
        build_paths();
        check_ctl_file_lose(ctl_path[0], ctl_path[1]);
        for (int i = 0; i < ctl_file_num; i++) {
            int fd = open_ctl_file(ctl_path[i], 0);
            if (fd < 0) {
                create_ctl(ctl_path[i]);
                fd = open_ctl_file(ctl_path[i], 0);
                if (fd < 0) fatal_file_error("open control file", ctl_path[i], 0, errno);
            }
            ctl_hfile[i] = fd;
        }
        b_ctl_opened = true;
    }
    CtlVar h;
    ssize_t r = read_at(ctl_hfile[0], &h, sizeof h, 0);
    if (r != (ssize_t)sizeof h) memset((char*)&h + (r > 0 ? r : 0), 0, sizeof h - (size_t)(r > 0 ? r : 0));
    g_ctl_var = h;
    printf("%s", get_xmsg("Perform control file checksum...", false));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "%s", "Perform control file checksum...");
    if (!(debug_flag & 8) && (r != (ssize_t)sizeof h || h.crc != crc(&h, protected_data_size))) {
        printf("failed.\r\n");
        reg_sys_event("SYS_START_ERR", "SYSTEM", "",
                      "do control file crc-check failed, it's recommended to get valid information from CTL.BAK file");
        sys_exit(3);
    }
    printf("%s", get_xmsg("ok.\r\n", false));
    fflush(stdout);
    if ((int64_t)time(nullptr) + CLOCK_BACK_MAX < g_ctl_var.last_t) {
        printf("computer system time error\r\n");
        reg_sys_event("SYS_START_ERR", "SYSTEM", "", "computer system time error");
        sys_exit(3);
    }
    if (g_ctl_var.chunk_size != 0) {
        if ((int64_t)g_ctl_var.chunk_size != g_chunk_size) ajust_size_per_chunk(g_ctl_var.chunk_size);
    } else {
        g_ctl_var.chunk_size = (int32_t)g_chunk_size;
    }
    return g_ctl_var.stop_state != CTL_NEW;
}

// The tablespace section in a growing buffer of the current context.
namespace {
struct Section {
    char* buf = nullptr;
    size_t len = 0, cap = 0;
    void raw(const void* p, size_t n) {
        if (len + n > cap) {
            size_t c = cap ? cap * 2 : 4096;
            while (c < len + n) c *= 2;
            buf = (char*)(buf ? mc_realloc(curr_mem(), buf, (uint32_t)c) : mc_alloc(curr_mem(), (uint32_t)c));
            cap = c;
        }
        memcpy(buf + len, p, n);
        len += n;
    }
    void token(const char* s) {
        int32_t n = (int32_t)strlen(s);
        raw("S", 1);
        raw(&n, 4);
        raw(s, (size_t)n);
    }
    ~Section() {
        if (buf) mc_free(buf);
    }
};
}  // namespace

static void build_section(Section& s) {
    s.token("<TABLESPACES>");
    pthread_mutex_lock(&space_cata_lock);
    for (int i = 0; i < MAX_SPACES; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts || ts->kind == SPACE_GSYS) continue;
        s.token("<TABLESPACE>");
        int32_t id = ts->media_error ? -(int32_t)ts->id : (int32_t)ts->id;
        s.raw(&id, 4);
        s.raw(&ts->kind, 4);
        s.token(ts->name ? ts->name : "");
        for (DataFile* f = ts->files; f; f = f->next) {
            s.token("<FILE>");
            s.token(f->name ? f->name : "");
            int64_t v[3] = {f->size, f->maximum, f->step};
            s.raw(v, sizeof v);
            s.token("</FILE>");
        }
        s.token("</TABLESPACE>");
    }
    pthread_mutex_unlock(&space_cata_lock);
    s.token("</TABLESPACES>");
}

static void write_header(int i, const CtlVar& h) {
    if (!write_at(ctl_hfile[i], &h, sizeof h, 0)) fatal_file_error("write control file", ctl_path[i], 0, errno);
}

static void write_section(int i, const Section& s) {
    if (!write_at(ctl_hfile[i], s.buf, s.len, CTL_HEAD))
        fatal_file_error("write control file", ctl_path[i], CTL_HEAD, errno);
    int64_t end = CTL_HEAD + (int64_t)s.len;
    while (ftruncate(ctl_hfile[i], end) != 0)
        if (errno != EINTR) fatal_file_error("truncate control file", ctl_path[i], end, errno);
}

// The header to write, under the control-file lock: a copy of g_ctl_var
// with its checksum. Transactions advance next_tid without that lock, so
// the checksum is taken over the copy that is written, never over the
// shared header (whose next_tid may change between the checksum and the
// write: the file then failed the next start's check).
static CtlVar stamp_header() {
    int64_t now = (int64_t)time(nullptr);
    if (now > g_ctl_var.last_t) g_ctl_var.last_t = now;
    CtlVar h = g_ctl_var;
    h.next_tid = __atomic_load_n(&g_ctl_var.next_tid, __ATOMIC_SEQ_CST);
    h.crc = crc(&h, protected_data_size);
    g_ctl_var.crc = h.crc;
    return h;
}

void save_ctl() {
    if (!b_ctl_opened) return;
    CtlGuard g;
    CtlVar h = stamp_header();
    for (int i = 0; i < ctl_file_num; i++) write_header(i, h);
}

void save_ctl_all() {
    if (!b_ctl_opened) return;
    Section s;
    build_section(s);
    CtlGuard g;
    CtlVar h = stamp_header();
    for (int i = 0; i < ctl_file_num; i++) {
        write_header(i, h);
        write_section(i, s);
    }
}

void ctl_save_space_infos() {
    if (!b_ctl_opened) return;
    Section s;
    build_section(s);
    CtlGuard g;
    for (int i = 0; i < ctl_file_num; i++) write_section(i, s);
}

void ctl_seek_space_info() { ctl_rpos = CTL_HEAD; }

// Section reading: each step reads from ctl_rpos in file 0; a byte that is
// not 'S' where a token should start is left unread.
static bool next_is_token() {
    char c;
    if (read_at(ctl_hfile[0], &c, 1, ctl_rpos) != 1 || c != 'S') return false;
    return true;
}

// Reads the token at ctl_rpos (caller checked next_is_token) into a new text
// of ctx; a length beyond the file or negative ends the section (null).
static char* read_token(MemCtx* ctx) {
    int32_t n = 0;
    if (read_at(ctl_hfile[0], &n, 4, ctl_rpos + 1) != 4 || n < 0 || n > 65536) return nullptr;
    char* s = (char*)mc_alloc(ctx, (uint32_t)n + 1);
    ssize_t r = read_at(ctl_hfile[0], s, (size_t)n, ctl_rpos + 5);
    if (r != n) {
        mc_free(s);
        return nullptr;
    }
    s[n] = 0;
    ctl_rpos += 5 + n;
    return s;
}

static int64_t read_i(size_t width) {
    int64_t v = 0;
    ssize_t r = read_at(ctl_hfile[0], &v, width, ctl_rpos);
    if (r != (ssize_t)width) {
        ctl_rpos += r > 0 ? r : 0;
        return 0;
    }
    ctl_rpos += (int64_t)width;
    return width == 4 ? (int64_t)(int32_t)v : v;
}

bool load_space_info(int32_t& id, int32_t& kind, char*& name, DataFile*& files) {
    if (!b_ctl_opened) return false;
    files = nullptr;
    name = nullptr;
    for (;;) {
        if (!next_is_token()) return false;
        char* t = read_token(curr_mem());
        if (!t) return false;
        bool found = strcmp(t, "<TABLESPACE>") == 0;
        mc_free(t);
        if (found) break;
    }
    id = (int32_t)read_i(4);
    kind = (int32_t)read_i(4);
    if (next_is_token()) name = read_token(curr_mem());
    DataFile** tail = &files;
    bool any = false;
    while (next_is_token()) {
        char* t = read_token(curr_mem());
        if (!t) break;
        bool file = strcmp(t, "<FILE>") == 0;
        mc_free(t);
        if (!file) break;
        DataFile* d = (DataFile*)mc_alloc0(curr_mem(), sizeof(DataFile));
        d->fd = -1;
        if (next_is_token()) d->name = read_token(curr_mem());
        if (!d->name) d->name = mc_strdup(curr_mem(), "");
        d->size = read_i(8);
        d->maximum = read_i(8);
        d->step = read_i(8);
        *tail = d;
        tail = &d->next;
        any = true;
        if (next_is_token()) {
            char* close_tag = read_token(curr_mem());
            if (close_tag) mc_free(close_tag);
        }
    }
    return any;
}

void close_ctl() {
    if (!b_ctl_opened) return;
    if (g_ctl_var.stop_state != CTL_NEW) g_ctl_var.stop_state = CTL_CLOSED;
    save_ctl();  // its stamp keeps the last-save time from going back
    CtlGuard g;
    for (int i = 0; i < ctl_file_num; i++) {
        if (ctl_hfile[i] >= 0) close(ctl_hfile[i]);
        ctl_hfile[i] = -1;
    }
    b_ctl_opened = false;
}

uint64_t ctl_advance_tid() {
    uint64_t c = __atomic_load_n(&g_ctl_var.next_tid, __ATOMIC_SEQ_CST);
    uint64_t n = (c + 1000) / 1000 * 1000 + 1000;
    __atomic_store_n(&g_ctl_var.next_tid, n, __ATOMIC_SEQ_CST);
    return n;
}
