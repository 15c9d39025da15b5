// Data files: creation, opening, growth, truncation and the path checks.
#include "storage/datafile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "storage/ext.h"
#include "storage/first_start.h"
#include "storage/space.h"

static pthread_mutex_t dfile_mutex = PTHREAD_MUTEX_INITIALIZER;

static const int64_t MB = 1 << 20;

void init_datafile_mgr() {
    pthread_mutex_init(&dfile_mutex, nullptr);
}

bool pwrite_all(int fd, const void* data, int64_t n, int64_t pos) {
    const char* p = (const char*)data;
    while (n > 0) {
        ssize_t w = pwrite(fd, p, (size_t)n, pos);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w, pos += w, n -= w;
    }
    return true;
}

bool dio_aligned(const void* data, int64_t n, int64_t pos) {
    return n > 0 && ((uintptr_t)data | (uint64_t)n | (uint64_t)pos) % DIO_ALIGN == 0;
}

void prefault_image(const void* data, int64_t n) {
    const volatile char* p = (const volatile char*)data;
    for (int64_t i = 0; i < n; i += DIO_ALIGN) (void)p[i];
}

void note_dio_refused(DataFile* file, int err) {
    if (__atomic_exchange_n(&file->dio_refused, 1, __ATOMIC_RELAXED)) return;
    reg_sys_trace("IO_ERR", "datafile:%s direct write refused(errno:%d): its blocks are written through the page cache",
                  file->name, err);
}

int32_t direct_fd(const DataFile* file, const void* data, int64_t n, int64_t pos) {
    if (file->dio_fd <= 0 || __atomic_load_n(&file->dio_refused, __ATOMIC_RELAXED)) return -1;
    return dio_aligned(data, n, pos) ? file->dio_fd : -1;
}

bool pwrite_block(DataFile* file, const void* data, int64_t n, int64_t pos) {
    int32_t dio_fd = direct_fd(file, data, n, pos);
    if (dio_fd > 0) {
        prefault_image(data, n);
        for (;;) {
            ssize_t w = pwrite(dio_fd, data, (size_t)n, pos);
            if (w == n) return true;
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EINVAL) return false;
            if (w < 0) {
                note_dio_refused(file, errno);
                break;
            }
            // A short direct write (the disk filled): the rest is written
            // below, as a buffered write would continue it.
            if (w == 0) return false;
            data = (const char*)data + w, n -= w, pos += w;
            break;
        }
    }
    return pwrite_all(file->fd, data, n, pos);
}

int64_t pread_retry(int fd, void* buf, int64_t n, int64_t pos) {
    for (;;) {
        ssize_t r = pread(fd, buf, (size_t)n, pos);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

bool sync_parent_dir(const char* os_path) {
    char dir[PATH_MAX];
    if (snprintf(dir, sizeof dir, "%s", os_path) >= (int)sizeof dir) return false;
    char* slash = strrchr(dir, '/');
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else if (slash == dir)
        dir[1] = 0;
    else
        *slash = 0;
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

static void cut_trailing_sep(char* p) {
    size_t n = strlen(p);
    if (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[n - 1] = 0;
}

bool check_dir(const char* path) {
    char buf[PATH_MAX];
    snprintf(buf, sizeof buf, "%s", path);
    cut_trailing_sep(buf);
    struct stat st;
    if (stat(buf, &st) == 0) return true;
    return mkdir(buf, 0770) == 0;
}

// The canonical form of the longest existing prefix of an OS path, with the
// remaining components appended (they do not exist yet, so they cannot be
// links). False when no prefix resolves.
static bool canonical_prefix(const char* os, char* out) {
    // A path too long to hold is refused rather than checked cut short.
    char buf[PATH_MAX], tail[PATH_MAX] = "", real[PATH_MAX], t[PATH_MAX];
    if (snprintf(buf, sizeof buf, "%s", os) >= (int)sizeof buf) return false;
    for (;;) {
        if (realpath(buf, real)) return snprintf(out, PATH_MAX, "%s%s", real, tail) < PATH_MAX;
        char* slash = strrchr(buf, '/');
        if (!slash) {
            if (!realpath(".", real)) return false;
            return snprintf(out, PATH_MAX, "%s/%s%s", real, buf, tail) < PATH_MAX;
        }
        if (snprintf(t, sizeof t, "%s%s", slash, tail) >= (int)sizeof t) return false;
        memcpy(tail, t, sizeof tail);
        if (slash == buf) return snprintf(out, PATH_MAX, "%s", tail) < PATH_MAX;
        *slash = 0;
    }
}

char* map_db_path(const char* db_path) {
    if (!db_path || !*db_path) return nullptr;
    // No component may climb out of its directory.
    for (const char* p = db_path; *p;) {
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') q++;
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return nullptr;
        p = *q ? q + 1 : q;
    }
    char* os = db_path_to_os_path(db_path);
    if (!os) return nullptr;
    // The directory the first component maps to is the root the path must
    // stay in once links are resolved.
    char first[PATH_MAX];
    size_t i = 0;
    if (db_path[0] == '/' || db_path[0] == '\\') first[i++] = '/';
    for (size_t k = i; db_path[k] && db_path[k] != '/' && db_path[k] != '\\' && i < sizeof first - 1; k++)
        first[i++] = db_path[k];
    first[i] = 0;
    char* root = db_path_to_os_path(first);
    if (!root) return os;
    char rroot[PATH_MAX], rpath[PATH_MAX];
    if (!canonical_prefix(root, rroot) || !canonical_prefix(os, rpath)) return nullptr;
    size_t rl = strlen(rroot);
    while (rl > 1 && rroot[rl - 1] == '/') rroot[--rl] = 0;
    if (strncmp(rpath, rroot, rl) != 0 || (rpath[rl] != 0 && rpath[rl] != '/')) {
        reg_sys_trace("SPACE", "path %s leaves its directory %s", db_path, rroot);
        return nullptr;
    }
    return os;
}

bool check_db_dir(const char* path) {
    char* os = map_db_path(path);
    if (!os) lm_raise(3, ERR_PATH, path);
    return check_dir(os);
}

int check_path(const char* path) {
    char* os = map_db_path(path);
    if (!os) return -2;
    struct stat st;
    if (lstat(os, &st) == 0) return -1;
    int fd = open(os, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOATIME, 0660);
    if (fd < 0) return -2;
    close(fd);
    unlink(os);
    return 1;
}

int check_path_error(const char* path) {
    char* os = db_path_to_os_path(path);
    if (!os) return -2;
    struct stat st;
    if (stat(os, &st) != 0) return -1;
    return 0;
}

int32_t file_blocks(int64_t size) {
    int64_t b = size / g_blk_size;
    return b > INT32_MAX ? INT32_MAX : (int32_t)b;
}

static int64_t fd_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return st.st_size;
}

// Gives [from, to) of the file real, zeroed blocks: a full disk shows here
// and never at a later block write. (A range reserved by the file system
// without writing it is not used: its conversion on the first write let a
// killed writer leave a block half old, half new.) The zeros go in pieces
// of a megabyte and one fdatasync puts them on disk. For a file that takes
// direct writes (direct) and a range of whole DIO_ALIGN units they go to the
// device without the page cache, through a direct descriptor of the file's
// own without the write-through flag. Through the page cache the kernel
// takes and clears a page for every 4 KB of zeros and copies them in: a
// load of 3 million rows into 3 copies spent about half a second of CPU a
// node so, on its statement's path and its row calls'. A direct write the
// file system refuses (EINVAL) hands the rest to the page cache, as does a
// short one. Otherwise the zeros go through a
// descriptor of the file's own without the write-through flag: a data
// file's descriptors may be opened O_DSYNC, and 8 KB synchronous writes made
// a 64 MB step 8,192 waits for the disk. A killed writer leaves no torn
// block either way: no block past the file's recorded size is recorded as
// part of the file before the sync.
static bool reserve_zeroed(int fd, int64_t from, int64_t to, bool direct) {
    if (to <= from) return true;
    enum : int64_t { PIECE = 1 << 20 };
    int64_t piece = to - from < PIECE ? to - from : PIECE;
    char* block = (char*)mc_alloc0(curr_mem(), (uint32_t)(piece + DIO_ALIGN));
    char* zero = (char*)(((uintptr_t)block + DIO_ALIGN - 1) & ~(uintptr_t)(DIO_ALIGN - 1));
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    bool ok = true;
    int64_t pos = from;
    if (direct && from % DIO_ALIGN == 0 && to % DIO_ALIGN == 0) {
        int dfd = open(self, O_WRONLY | O_DIRECT | O_CLOEXEC | O_NOATIME);
        if (dfd < 0 && errno == EPERM) dfd = open(self, O_WRONLY | O_DIRECT | O_CLOEXEC);
        while (dfd >= 0 && pos < to) {
            int64_t n = to - pos < piece ? to - pos : piece;
            ssize_t w = pwrite(dfd, zero, (size_t)n, pos);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno == EINVAL) break;  // refused: the page cache takes the rest
            if (w <= 0) {
                ok = false;
                break;
            }
            pos += w;
            if (w < n) break;  // a short write: the page cache takes the rest
        }
        if (dfd >= 0) close(dfd);
    }
    int wfd = -1;
    if (ok && pos < to) {
        wfd = open(self, O_WRONLY | O_CLOEXEC | O_NOATIME);
        if (wfd < 0 && errno == EPERM) wfd = open(self, O_WRONLY | O_CLOEXEC);
    }
    int out = wfd >= 0 ? wfd : fd;  // no /proc: the file's own descriptor
    while (ok && pos < to) {
        int64_t n = to - pos < piece ? to - pos : piece;
        ok = pwrite_all(out, zero, n, pos);
        pos += n;
    }
    mc_free(block);
    if (ok) ok = fdatasync(out) == 0;
    if (wfd >= 0) close(wfd);
    return ok;
}

int lm_append_file(int fd, int64_t length, bool direct) {
    int64_t cur = fd_size(fd);
    if (cur < 0) return -1;
    if (length <= cur) return 0;
    if (length - cur > 134217728 && data_file_append_mode) return ftruncate(fd, length) == 0 ? 0 : -1;
    if (reserve_zeroed(fd, cur, length, direct)) return 0;
    // A growth the disk cannot hold gives back what it wrote: the last free
    // bytes of a full disk stay for the redo log, whose writes the server
    // cannot do without.
    int err = errno;
    if (ftruncate(fd, cur) != 0) reg_sys_trace("APPEND_FILE", "truncate back to %lld failed(errno:%d)", (long long)cur, errno);
    errno = err;
    return -1;
}

// Removes the files of the first n definitions (creation failed midway).
void delete_files(TFile* files, int n) {
    for (int i = 0; i < n; i++) {
        char* os = db_path_to_os_path(files[i].path);
        if (os) unlink(os);
    }
}

int create_data_files(TFile* files, int n) {
    int64_t chunk = g_chunk_size;
    int made = 0;
    for (int i = 0; i < n; i++) {
        TFile* f = &files[i];
        if (f->size < 0) f->size = (int64_t)def_data_space_size * MB;
        if (f->size < chunk) {
            if (f->maximum > 0 && f->maximum < chunk) {
                delete_files(files, made);
                lm_raise(3, ERR_FILE_TOO_SMALL, f->path, (int)(chunk / MB));
            }
            f->size = chunk;
        }
        f->size = f->size / chunk * chunk;
        if (f->step < 0) f->step = (int64_t)def_file_step_size * MB;
        if (f->step < chunk) f->step = chunk;
        f->step = f->step / chunk * chunk;
        char* os = map_db_path(f->path);
        if (!os) {
            delete_files(files, made);
            lm_raise(3, ERR_PATH, f->path);
        }
        struct stat st;
        if (lstat(os, &st) == 0) {
            delete_files(files, made);
            lm_raise(3, ERR_FILE_EXIST, f->path);
        }
        try {
            first_start_made(os);
        } catch (LMEx1&) {
            delete_files(files, made);
            throw;
        }
        int fd = open(os, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOATIME, 0660);
        if (fd < 0) {
            delete_files(files, made);
            lm_raise(3, ERR_CRE_FILE, f->path);
        }
        bool ok = true;
        if (f->size != 0) {
            ok = ftruncate(fd, f->size) == 0 && reserve_zeroed(fd, 0, f->size, false);
        }
        // The file and its directory entry are on disk before anything
        // records the file.
        if (ok) ok = fsync(fd) == 0 && sync_parent_dir(os);
        if (!ok) {
            close(fd);
            unlink(os);
            delete_files(files, made);
            lm_raise(3, ERR_DISK_SPACE);
        }
        close(fd);
        made++;
    }
    return made;
}

// Whether the open file lives on a memory file system (tmpfs, ramfs).
static bool on_memory_fs(int fd) {
    struct statfs sf;
    if (fstatfs(fd, &sf) != 0) return false;
    return sf.f_type == TMPFS_MAGIC || sf.f_type == RAMFS_MAGIC;
}

// Traces once per folder that the data files in the folder holding os_path
// are on a memory file system and written through the page cache. The
// folders already named are kept in a short list; past its end a folder is
// named again, which costs only a line.
static void note_memory_fs(const char* os_path) {
    enum { NOTED = 16 };
    static char* noted[NOTED];
    char folder[PATH_MAX];
    const char* slash = strrchr(os_path, '/');
    size_t len = !slash ? 0 : slash == os_path ? 1 : (size_t)(slash - os_path);
    if (len >= sizeof folder) len = sizeof folder - 1;
    if (len) memcpy(folder, os_path, len);
    else folder[len++] = '.';
    folder[len] = 0;
    bool seen = false;
    pthread_mutex_lock(&dfile_mutex);
    int i = 0;
    for (; i < NOTED && noted[i] && !seen; i++) seen = strcmp(noted[i], folder) == 0;
    if (!seen && i < NOTED) noted[i] = strdup(folder);
    pthread_mutex_unlock(&dfile_mutex);
    if (!seen)
        reg_sys_trace("IO_ERR",
                      "data folder:%s is on a memory file system: its blocks are written through the page cache and "
                      "a killed writer can leave one half written",
                      folder);
}

DataFile* open_data_file(const char* path, int64_t maximum, int64_t step, int flags) {
    // Files already recorded (or just made through the checked path) are
    // opened where the mount map puts them.
    char* os = db_path_to_os_path(path);
    if (!os) return nullptr;
    int fd = open(os, flags | O_RDWR | O_NOATIME, 0660);
    if (fd < 0 && errno == EPERM) fd = open(os, flags | O_RDWR, 0660);  // not the owner: no O_NOATIME
    if (fd == -1) return nullptr;
    // A second descriptor for the block writes (pwrite_block); reads and
    // every other write keep the plain one. The kernel keeps the two
    // coherent: a direct write first writes back and then drops the cached
    // pages of its range, so a later read through the plain descriptor reads
    // the new image.
    // A memory file system may take O_DIRECT and still copy through its
    // pages, which a fatal signal cuts as it cuts any buffered write: no
    // direct descriptor there, so that nothing claims a protection it lacks.
    int dio_fd = -1;
    if (on_memory_fs(fd)) {
        note_memory_fs(os);
    } else {
        dio_fd = open(os, flags | O_RDWR | O_DIRECT | O_NOATIME, 0660);
        if (dio_fd < 0 && errno == EPERM) dio_fd = open(os, flags | O_RDWR | O_DIRECT, 0660);
        if (dio_fd < 0)
            reg_sys_trace("IO_ERR",
                          "datafile:%s cannot be opened for direct I/O(errno:%d): its blocks are written through the "
                          "page cache",
                          path, errno);
    }
    DataFile* f = (DataFile*)mc_alloc0(cata_mem, sizeof(DataFile));
    f->name = mc_strdup(cata_mem, path);
    f->fd = fd;
    f->dio_fd = dio_fd;
    f->size = fd_size(fd);
    f->maximum = maximum;
    f->step = step;
    return f;
}

int64_t append_data_file(DataFile* file, int32_t n) {
    int64_t cur = fd_size(file->fd);
    int64_t target = n ? (int64_t)n * MB : cur + file->step;
    if (file->maximum > 0) {
        if (file->size >= file->maximum) return 0;
        if (target > file->maximum) target = file->maximum;
    }
    lm_append_file(file->fd, target, file->dio_fd > 0 && !file->dio_refused);
    file->size = fd_size(file->fd);
    file->blocks = file_blocks(file->size);
    if (fdatasync(file->fd) != 0) {
        // Growth that is not on disk is no growth.
        reg_sys_trace("APPEND_FILE", "datafile:%s sync after extension failed(errno:%d)", file->name, errno);
        return 0;
    }
    int64_t added = file->size - cur;
    if (added < file->step)
        reg_sys_trace("APPEND_FILE", "datafile:%s append insufficient  extended size %ld", file->name,
                      (long)added);
    return added;
}

void trunc_data_file(DataFile* file, int32_t n) {
    if (ftruncate(file->fd, (int64_t)n * MB) != 0)
        reg_sys_trace("APPEND_FILE", "datafile:%s truncate failed", file->name);
    file->size = fd_size(file->fd);
    file->blocks = file_blocks(file->size);
    if (fdatasync(file->fd) != 0)
        reg_sys_trace("APPEND_FILE", "datafile:%s sync after truncation failed(errno:%d)", file->name, errno);
}

int chg_data_file_attr(DataFile* file, TFile* def) {
    if (def->size > file->size) {
        bool ok = lm_append_file(file->fd, def->size) == 0 && fdatasync(file->fd) == 0;
        file->size = fd_size(file->fd);
        if (!ok) {
            reg_sys_trace("APPEND_FILE", "datafile:%s extension to %ld failed", file->name, (long)def->size);
            return 0;
        }
    }
    if (def->maximum < 0)
        file->maximum = -1;
    else if (def->maximum == 0) {
        if (file->maximum > 0 && file->maximum < file->size) file->maximum = file->size;
    } else
        file->maximum = def->maximum > file->size ? def->maximum : file->size;
    if (def->step >= 0) file->step = def->step;
    return 1;
}

void close_data_file(DataFile* file) {
    if (!file) return;
    close(file->fd);
    if (file->dio_fd > 0) close(file->dio_fd);
    mc_free(file->name);
    mc_free(file);
}

DataFile* create_data_file(const char* path, int64_t size, int64_t maximum, int64_t step, int flags) {
    char* os = map_db_path(path);
    if (!os) return nullptr;
    int fd = open(os, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOATIME, 0660);
    if (fd == -1) return nullptr;
    bool ok = ftruncate(fd, size) == 0;
    close(fd);
    if (!ok) {
        unlink(os);
        return nullptr;
    }
    return open_data_file(path, maximum, step, flags);
}

void delete_data_file(DataFile* file) {
    if (!file) return;
    char* os = db_path_to_os_path(file->name);
    close(file->fd);
    if (file->dio_fd > 0) close(file->dio_fd);
    if (os) unlink(os);
    mc_free(file->name);
    mc_free(file);
}
