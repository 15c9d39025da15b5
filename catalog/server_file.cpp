// The server's own files, for the statements that let a user name a file
// (mount.h): the file built-ins and external tables must never reach a data,
// redo, control or log file, SETUP or a file the server holds open, whatever
// name, link or hard link leads there.
#include <dirent.h>
#include <pthread.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "catalog/mount.h"
#include "memory/memctx.h"

namespace {

// Descriptors a scan opened to read a user's file (mark_user_read): one bit
// per descriptor number; a higher number is never marked, so counts as the
// server's (a refusal, never a miss).
enum { USER_FD_MAX = 65536 };
std::atomic<uint64_t> user_fds[USER_FD_MAX / 64];
pthread_mutex_t user_fds_mutex = PTHREAD_MUTEX_INITIALIZER;

bool user_read(int fd) {
    return fd >= 0 && fd < USER_FD_MAX && (user_fds[fd / 64].load() >> (fd % 64) & 1);
}

// Whether real (a real path) lies in the real path of the OS directory dir.
bool under(const char* real, const char* dir) {
    if (!dir || !dir[0]) return false;
    char buf[PATH_MAX];
    if (!realpath(dir, buf)) return false;
    size_t n = strlen(buf);
    if (strncmp(real, buf, n) != 0) return false;
    return real[n] == 0 || real[n] == '/' || (n == 1 && buf[0] == '/');
}

bool under_db_dir(const char* real, const char* db_dir) {
    if (!db_dir) return false;
    char* os = db_path_to_os_path(db_dir);
    bool r = os && under(real, os);
    mc_free(os);
    return r;
}

// Whether the server holds the file (device, inode) open on a descriptor
// other than skip and the marked ones: every data, redo, control and log
// file it uses is among them, so a hard link is caught as well.
bool server_has_open(dev_t dev, ino_t ino, int skip) {
    user_reads_lock();
    struct Unlock {
        ~Unlock() { user_reads_unlock(); }
    } unlock;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return false;
    int dfd = dirfd(d);
    bool hit = false;
    char link[64];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        if (fd == skip || fd == dfd || user_read(fd)) continue;
        snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        struct stat st;
        if (stat(link, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_dev == dev && st.st_ino == ino) {
            hit = true;
            break;
        }
    }
    closedir(d);
    return hit;
}

bool has_own_suffix(const char* p) {
    for (const char* ext : {".SYS", ".DBF", ".CTL", ".LOG"})
        if (strcasestr(p, ext)) return true;
    return false;
}

// The checks on a real path once the file's identity is known (st null:
// the file does not exist).
bool own_real(const char* real, const struct stat* st, int skip) {
    if (has_own_suffix(real)) return true;
    const char* slash = strrchr(real, '/');
    const char* base = slash ? slash + 1 : real;
    if (!strcasecmp(base, "LUMO.ENC") || !strcasecmp(base, "TRANSCMT.LOG") || !strcasecmp(base, "PESUDO.CLK"))
        return true;
    if (st && server_has_open(st->st_dev, st->st_ino, skip)) return true;
    if (mount_file_path) {
        const char* s = strrchr(mount_file_path, '/');
        if (s) {
            size_t n = (size_t)(s - mount_file_path);
            char* setup = (char*)mc_alloc_size(curr_mem(), n + 1);
            memcpy(setup, mount_file_path, n);
            setup[n] = 0;
            bool in = under(real, setup);
            mc_free(setup);
            if (in) return true;
        }
    }
    for (const char* dir : {g_cata_dir, g_data_dir, g_redo_dir, g_arch_dir, g_undo_dir, g_log_dir})
        if (under_db_dir(real, dir)) return true;
    return false;
}

// The real path of p, or of its directory joined with its last name when p
// itself does not exist yet; p itself when neither resolves.
void real_of(const char* p, char* out) {
    if (realpath(p, out)) return;
    const char* slash = strrchr(p, '/');
    char dir[PATH_MAX];
    const char* name = slash ? slash + 1 : p;
    size_t dn = !slash ? 0 : slash == p ? 1 : (size_t)(slash - p);
    if (dn >= PATH_MAX) dn = 0;
    memcpy(dir, slash ? p : ".", slash ? dn : 1);
    dir[slash ? dn : 1] = 0;
    char rd[PATH_MAX];
    if (realpath(dir, rd) && strlen(rd) + 1 + strlen(name) < PATH_MAX) {
        snprintf(out, PATH_MAX, "%s%s%s", rd, strcmp(rd, "/") ? "/" : "", name);
        return;
    }
    snprintf(out, PATH_MAX, "%s", p);
}

}  // namespace

bool is_server_file(const char* os) {
    if (has_own_suffix(os)) return true;
    char real[PATH_MAX];
    real_of(os, real);
    struct stat st;
    return own_real(real, stat(real, &st) == 0 ? &st : nullptr, -1);
}

bool is_server_fd(int fd, char* real) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, real, PATH_MAX - 1);
    struct stat st;
    if (n <= 0 || fstat(fd, &st) != 0) return true;
    real[n] = 0;
    return own_real(real, &st, fd);
}

void user_reads_lock() { pthread_mutex_lock(&user_fds_mutex); }
void user_reads_unlock() { pthread_mutex_unlock(&user_fds_mutex); }

void mark_user_read(int fd, bool on) {
    if (fd < 0 || fd >= USER_FD_MAX) return;
    uint64_t bit = (uint64_t)1 << (fd % 64);
    if (on)
        user_fds[fd / 64].fetch_or(bit);
    else
        user_fds[fd / 64].fetch_and(~bit);
}
