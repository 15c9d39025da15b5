// The mount map and the mapping of database paths to OS paths.
//
// Invariants:
//  1. Once the server runs, mappings are only appended (add_mount), never
//     changed or removed, so a mapping's texts stay valid after the lock is
//     released; only load_mount_info, at start-up, frees the map.
//  2. Every walk and every append of the map holds ctl_op_lock.
//  3. ".." never reaches an OS path: database paths are normalised before
//     they are mapped. An OS path handed out by db_path_to_os_path_checked
//     also lies inside the OS directory of its mapping once symbolic links
//     are resolved; paths from statements go through that form.
//  4. The map in memory and mount.ini agree: the file is read whole and a
//     malformed file stops the start (a word without its partner would pair
//     every later word wrongly); add_mount rewrites the file whole (temporary
//     file, fsync, rename) before the mapping joins the map, and writes no
//     word that could not be read back as one word.
#include "catalog/mount.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/setup_text.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"


PathMap* fir_mount;
char* mount_file_path;

char* g_log_dir = (char*)"/LMLOG";
char* g_cata_dir = (char*)"/CATA";
char* g_data_dir = (char*)"/DATA";
char* g_temp_dir = (char*)"/TEMP";
char* g_redo_dir = (char*)"/REDO";
char* g_back_dir = (char*)"/BACKUP";
char* g_arch_dir = (char*)"/ARCH";
char* g_undo_dir = (char*)"/UNDO";

// The map is guarded by the control-file mutex (catalog/ctl.h).
namespace {
struct MountGuard {
    MountGuard() { pthread_mutex_lock(&ctl_op_lock); }
    ~MountGuard() { pthread_mutex_unlock(&ctl_op_lock); }
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;
};

// Longest word of mount.ini; a longer one stops the start.
enum { MOUNT_WORD_MAX = 255 };

// Gap the server writes between the two paths of a line.
const char MOUNT_GAP[] = "      ";


inline char up(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// First n bytes equal with a..z folded to A..Z.
bool prefix_eq(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (up(a[i]) != up(b[i])) return false;
    return true;
}

// Whether a mapping's database path covers path: a case-folded prefix ending
// at the end of path or before a "/"; the empty mapping covers every path
// that is empty or absolute.
bool covers(const char* map_db, const char* path) {
    size_t n = strlen(map_db);
    if (n == 0) return path[0] == 0 || path[0] == '/';
    if (strnlen(path, n) < n || !prefix_eq(map_db, path, n)) return false;
    return path[n] == 0 || path[n] == '/';
}

PathMap* find_cover(const char* path) {
    for (PathMap* m = fir_mount; m; m = m->next)
        if (covers(m->db_path, path)) return m;
    return nullptr;
}

char* concat(MemCtx* mem, const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    char* r = (char*)mc_alloc_size(mem, la + lb + 1);
    memcpy(r, a, la);
    memcpy(r + la, b, lb + 1);
    return r;
}

void free_map(PathMap* m) {
    while (m) {
        PathMap* next = m->next;
        mc_free(m->db_path);
        mc_free(m->os_path);
        mc_free(m);
        m = next;
    }
}

// A mapping that mount.ini holds: a directory of the system's own.
PathMap* new_mapping(const char* db_path, const char* os_path) {
    PathMap* m = (PathMap*)mc_alloc0(cata_mem, sizeof(PathMap));
    m->db_path = mc_strdup(cata_mem, db_path);
    m->os_path = mc_strdup(cata_mem, os_path);
    m->is_dir = m->is_sys = 1;
    return m;
}

void append_mapping(PathMap** head, PathMap* m) {
    PathMap** p = head;
    while (*p) p = &(*p)->next;
    *p = m;
}

// Resolves path to a canonical absolute path in out (PATH_MAX bytes). The
// part that exists is resolved through its links; the part that does not is
// appended as given. A link that leads nowhere, or any error other than a
// missing component, fails: where such a path would lead cannot be known.
bool canonical_path(const char* path, char* out) {
    char buf[PATH_MAX];
    char tail[PATH_MAX];
    size_t bl = strlen(path), tl = 0;
    if (bl >= sizeof buf) return false;
    memcpy(buf, path, bl + 1);
    tail[0] = 0;
    for (;;) {
        if (realpath(bl ? buf : ".", out)) break;
        if (errno != ENOENT && errno != ENOTDIR) return false;
        struct stat st;
        if (bl && lstat(buf, &st) == 0) return false;  // exists, yet does not resolve
        while (bl > 1 && buf[bl - 1] == '/') buf[--bl] = 0;
        char* slash = (char*)memrchr(buf, '/', bl);
        size_t cut = slash ? (size_t)(slash - buf) : 0;
        // Move the last component (with its "/") in front of the tail.
        const char* comp = slash ? slash + 1 : buf;
        size_t cl = bl - (size_t)(comp - buf);
        if (cl == 0) return false;
        if (tl + cl + 1 >= sizeof tail) return false;
        memmove(tail + cl + 1, tail, tl + 1);
        tail[0] = '/';
        memcpy(tail + 1, comp, cl);
        tl += cl + 1;
        if (slash && cut == 0) cut = 1;  // keep the root "/"
        bl = cut;
        buf[bl] = 0;
    }
    size_t ol = strlen(out);
    if (ol == 1 && out[0] == '/' && tl) ol = 0;  // "/" + "/x" must not give "//x"
    if (ol + tl >= PATH_MAX) return false;
    memcpy(out + ol, tail, tl + 1);
    return true;
}

// Whether os (root followed by a normalised rest) stays inside root once
// both are resolved.
// Whether the real path rpath lies in the real directory rroot (its
// trailing slashes cut here).
bool real_under(char* rroot, const char* rpath) {
    size_t rl = strlen(rroot);
    while (rl > 1 && rroot[rl - 1] == '/') rroot[--rl] = 0;
    if (rl == 1) return true;  // the root directory holds everything
    return strncmp(rpath, rroot, rl) == 0 && (rpath[rl] == 0 || rpath[rl] == '/');
}

bool stays_inside(const char* root, const char* os) {
    char rroot[PATH_MAX], rpath[PATH_MAX];
    if (!canonical_path(root, rroot) || !canonical_path(os, rpath)) return false;
    return real_under(rroot, rpath);
}

void list_map(List** out) {
    MountGuard g;
    for (PathMap* m = fir_mount; m; m = m->next) {
        PathMap* e = (PathMap*)mc_alloc0(curr_mem(), sizeof(PathMap));
        e->db_path = mc_strdup(curr_mem(), m->db_path);
        e->os_path = mc_strdup(curr_mem(), m->os_path);
        e->is_dir = m->is_dir;
        e->is_sys = m->is_sys;
        *out = lappend(*out, e);
    }
}

// What is wrong with a mount file, for the message that names it.
struct MountFault {
    int32_t line;      // 0: not tied to a line
    const char* what;  // static text
};

// Splits the text of a mount file into a new list of mappings in *head
// (cata_mem, is_dir and is_sys set). False, with the fault, when the file is
// malformed: a NUL byte, a word over MOUNT_WORD_MAX bytes, or a last word
// without its partner; *head is untouched then.
bool parse_mount_text(const char* text, size_t len, PathMap** head, MountFault* f) {
    if (const char* z = (const char*)memchr(text, 0, len)) {
        int32_t line = 1;
        for (const char* p = text; p < z; p++) line += *p == '\n';
        *f = {line, "a NUL byte"};
        return false;
    }
    PathMap* list = nullptr;
    WordCursor c = word_cursor(text, len);
    const char* w[2];
    size_t n[2];
    int32_t line[2];
    while (read_text(&c, &w[0], &n[0], &line[0])) {
        const char* what = nullptr;
        int32_t at = line[0];
        if (n[0] > MOUNT_WORD_MAX) {
            what = "a path longer than 255 bytes";
        } else if (!read_text(&c, &w[1], &n[1], &line[1])) {
            what = "a database path without its OS path";
        } else if (n[1] > MOUNT_WORD_MAX) {
            what = "a path longer than 255 bytes";
            at = line[1];
        }
        if (what) {
            *f = {at, what};
            free_map(list);
            return false;
        }
        PathMap* m = (PathMap*)mc_alloc0(cata_mem, sizeof(PathMap));
        m->db_path = word_dup(cata_mem, w[0], n[0]);
        m->os_path = word_dup(cata_mem, w[1], n[1]);
        m->is_dir = m->is_sys = 1;
        append_mapping(&list, m);
    }
    *head = list;
    return true;
}

// The event text is cut at 127 bytes: the file's own name and the fault come
// first, the full path last.
[[noreturn]] void mount_start_error(const char* path, const MountFault& f) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    char msg[600];
    if (f.line)
        snprintf(msg, sizeof msg, "%s line %d: %s, startup fails (%s)", base, (int)f.line, f.what, path);
    else
        snprintf(msg, sizeof msg, "%s: %s, startup fails (%s)", base, f.what, path);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "%s", msg);  // also printed
    sys_exit(3);
}

// A word add_mount may write: read back, it must be the same one word.
bool savable_word(const char* w) {
    size_t n = strlen(w);
    if (n == 0 || n > MOUNT_WORD_MAX) return false;
    for (; *w; w++)
        if (*w == ' ' || *w == '\t' || *w == '\r' || *w == '\n') return false;
    return true;
}
}  // namespace

void load_mount_info(const char* dir) {
    char* path;
    if (dir)
        path = concat(cata_mem, dir, "/../SETUP/mount.ini");
    else if (mount_file_path)
        path = mc_strdup(cata_mem, mount_file_path);
    else
        path = mc_strdup(cata_mem, "../SETUP/mount.ini");
    if (mount_file_path != path) mc_free(mount_file_path);
    mount_file_path = path;

    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Any failure but a missing file stops the start: mappings that
        // cannot be read would be written over with the defaults.
        if (errno != ENOENT) mount_start_error(path, {0, strerror(errno)});
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0) close(fd);
        return;
    }
    char* text;
    size_t len;
    SetupRead r = read_setup_fd(fd, curr_mem(), &text, &len);
    int err = errno;
    close(fd);
    if (r != SETUP_READ_OK) mount_start_error(path, {0, r == SETUP_READ_BIG ? "larger than 16 MiB" : strerror(err)});
    PathMap* map = nullptr;
    MountFault f;
    bool ok = parse_mount_text(text, len, &map, &f);
    mc_free(text);
    if (!ok) mount_start_error(path, f);
    free_map(fir_mount);
    fir_mount = map;
}

void add_mount(const char* db_path, const char* os_path) {
    if (!savable_word(db_path) || !savable_word(os_path)) lm_raise(3, ERR_PATH);
    MountGuard g;
    if (!mount_file_path) return;
    // The file as it is now, checked as a load would check it; a missing
    // file is an empty one.
    char* text = nullptr;
    size_t len = 0;
    SetupRead r = read_setup_file(mount_file_path, curr_mem(), &text, &len);
    if (r == SETUP_READ_OPEN && errno == ENOENT) {
        r = SETUP_READ_OK;
        text = nullptr;
        len = 0;
    }
    if (r != SETUP_READ_OK) lm_raise(3, ERR_OPEN_FILE, mount_file_path);
    PathMap* file_map = nullptr;
    MountFault f;
    bool ok = parse_mount_text(text ? text : "", len, &file_map, &f);
    bool present = false;
    for (PathMap* m = file_map; m; m = m->next)
        present |= strcmp(m->db_path, db_path) == 0 && strcmp(m->os_path, os_path) == 0;
    free_map(file_map);
    if (!ok) {
        mc_free(text);
        lm_raise(3, ERR_FILE_FORMAT, mount_file_path);
    }
    if (!present) {
        // One more line: CR LF, the database path, six blanks, the OS path.
        size_t dl = strlen(db_path), ol = strlen(os_path);
        size_t nl = len + 2 + dl + sizeof(MOUNT_GAP) - 1 + ol;
        char* out = (char*)mc_alloc_size(curr_mem(), nl + 1);
        if (len) memcpy(out, text, len);
        snprintf(out + len, nl - len + 1, "\r\n%s%s%s", db_path, MOUNT_GAP, os_path);
        ok = replace_setup_file(mount_file_path, out, nl);
        mc_free(out);
        if (!ok) {
            reg_sys_trace("MOUNT", "cannot write %s: %s", mount_file_path, strerror(errno));
            mc_free(text);
            lm_raise(3, ERR_OPEN_FILE, mount_file_path);
        }
    }
    mc_free(text);
    // The file holds the mapping now: it is one of mount.ini's, as after
    // the next start's load.
    append_mapping(&fir_mount, new_mapping(db_path, os_path));
}

void save_mount() {
    static const char* const defaults[8][2] = {
        {"/LMLOG", "./LMLOG"},       {"/CATA", "./LHOME/CATA"}, {"/DATA", "./LHOME/DATA"},
        {"/TEMP", "./LHOME/TEMP"},   {"/REDO", "./LHOME/REDO"}, {"/BACKUP", "./BACKUP"},
        {"/ARCH", "./LHOME/ARCH"},   {"/UNDO", "./LHOME/UNDO"},
    };
    for (auto& d : defaults) add_mount(d[0], d[1]);
}

char* find_path_map(const char* db_path) {
    MountGuard g;
    for (PathMap* m = fir_mount; m; m = m->next)
        if (strcmp(m->db_path, db_path) == 0) return m->os_path;
    return nullptr;
}

PathMap* find_dir(const char* path) {
    MountGuard g;
    return find_cover(path);
}

bool mapped_dir(const char* db_path, char* out, size_t size) {
    MountGuard g;
    PathMap* m = db_path ? find_cover(db_path) : nullptr;
    if (!m || size == 0) return false;
    // Joined as db_path_to_os_path joins a path under the mapping.
    int n = snprintf(out, size, "%s%s", m->os_path, db_path + strlen(m->db_path));
    return n >= 0 && (size_t)n < size;
}

const char* normalized_db_path(const char* path) {
    size_t len = strlen(path);
    if (len < 2) return path;
    bool dots = false;
    for (size_t i = 0; i + 1 < len && !dots; i++)
        dots = path[i] == '.' && (path[i + 1] == '.' || path[i + 1] == '/');
    if (!dots) return path;

    // Stack of components as (start, length) into path; at most one
    // component per two bytes of the path.
    struct Comp {
        const char* s;
        size_t n;
    };
    Comp* stack = (Comp*)mc_alloc_size(curr_mem(), sizeof(Comp) * (len / 2 + 2));
    size_t top = 0;
    for (const char* p = path; *p;) {
        const char* e = strchr(p, '/');
        if (!e) e = p + strlen(p);
        size_t n = (size_t)(e - p);
        if (n == 0 || (n == 1 && p[0] == '.')) {
            // empty or "." : dropped
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (top == 0) {
                mc_free(stack);
                lm_raise(3, ERR_INVALID_PATH, path);
            }
            top--;
        } else {
            stack[top++] = {p, n};
        }
        p = *e ? e + 1 : e;
    }
    size_t out_len = 0;
    for (size_t i = 0; i < top; i++) out_len += stack[i].n + 1;
    char* r = (char*)mc_alloc_size(curr_mem(), out_len + 1);
    char* w = r;
    for (size_t i = 0; i < top; i++) {
        *w++ = '/';
        memcpy(w, stack[i].s, stack[i].n);
        w += stack[i].n;
    }
    *w = 0;
    mc_free(stack);
    return r;
}

namespace {
// Maps a normalised path: the OS path (current context) and, in *root, the
// OS directory of the covering mapping (it belongs to the map); null when no
// mapping covers it.
char* map_normalised(const char* norm, const char** root) {
    MountGuard g;
    PathMap* m = find_cover(norm);
    if (!m) return nullptr;
    *root = m->os_path;  // stays valid: mappings are never removed (1)
    return concat(curr_mem(), m->os_path, norm + strlen(m->db_path));
}

char* map_db_path_to_os(const char* path, bool checked) {
    if (!path) return nullptr;
    const char* norm = normalized_db_path(path);
    const char* root = nullptr;
    char* os = map_normalised(norm, &root);
    // The directory a mapping names may itself be a link; only what lies
    // below it is checked.
    bool escapes = checked && os && strcmp(os, root) != 0 && !stays_inside(root, os);
    if (norm != path) mc_free((void*)norm);
    if (escapes) {
        reg_sys_trace("MOUNT", "path %s leaves its directory %s", path, root);
        mc_free(os);
        lm_raise(3, ERR_INVALID_PATH, path);
    }
    return os;
}
}  // namespace

char* db_path_to_os_path(const char* path) { return map_db_path_to_os(path, false); }

bool inside_mapping(const char* db_path, const char* real) {
    const char* norm = normalized_db_path(db_path);
    const char* root = nullptr;
    char* os = map_normalised(norm, &root);
    if (norm != db_path) mc_free((void*)norm);
    if (!os) return false;
    mc_free(os);
    char rroot[PATH_MAX];
    if (!canonical_path(root, rroot)) return false;
    return real_under(rroot, real);
}

char* db_path_to_os_path_checked(const char* path) { return map_db_path_to_os(path, true); }

char* os_path_to_db_path(const char* path) {
    if (!path) return nullptr;
    MountGuard g;
    for (PathMap* m = fir_mount; m; m = m->next) {
        size_t n = strlen(m->os_path);
        if (strnlen(path, n) < n || !prefix_eq(m->os_path, path, n)) continue;
        char c = path[n];
        if (c == 0 || c == '/' || c == '\\') return concat(curr_mem(), m->db_path, path + n);
    }
    return nullptr;
}

char* make_path_name(const char* dir, const char* name) {
    size_t dl = strlen(dir);
    if (dl && dir[dl - 1] == '/') return concat(curr_mem(), dir, name);
    char* r = (char*)mc_alloc_size(curr_mem(), dl + strlen(name) + 2);
    memcpy(r, dir, dl);
    r[dl] = '/';
    strcpy(r + dl + 1, name);
    return r;
}

List* get_dirs(const char* path) {
    if (!path || path[0] != '/') return nullptr;
    List* out = nullptr;
    char* p = mc_strdup(curr_mem(), path);
    size_t n = strlen(p);
    if (n > 1) {
        if (p[n - 1] == '/') p[--n] = 0;
        if (n >= 2 && p[n - 1] == '.' && p[n - 2] == '.') {
            // "..": drop it and the component before it, as if a "/" stood
            // before the dots (/a/b.. is /a).
            n -= 2;
            if (n && p[n - 1] == '/') n--;
            if (n == 0) {
                mc_free(p);
                return nullptr;  // above the root
            }
            while (n && p[n - 1] != '/') n--;
            if (n > 1) n--;  // the "/" before the dropped component
            p[n] = 0;
        } else if (n >= 1 && p[n - 1] == '.') {
            n--;
            if (n && p[n - 1] == '/') n--;
            if (n == 0) n = 1;  // "/." is the root
            p[n] = 0;
        }
    }
    if (strcmp(p, "/") == 0) {
        mc_free(p);
        list_map(&out);
        return out;
    }
    char* os;
    try {
        os = db_path_to_os_path_checked(p);
    } catch (...) {
        mc_free(p);
        throw;
    }
    mc_free(p);
    if (!os) return nullptr;
    // The listed directory itself is not followed when it is a link.
    int dfd = open(os, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = dfd >= 0 ? fdopendir(dfd) : nullptr;
    if (!d && dfd >= 0) close(dfd);
    if (!d) {
        mc_free(os);
        return nullptr;
    }
    try {
        while (struct dirent* de = readdir(d)) {
            if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
            PathMap* e = (PathMap*)mc_alloc0(curr_mem(), sizeof(PathMap));
            e->os_path = make_path_name(os, de->d_name);
            struct stat st;
            e->is_dir = lstat(e->os_path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
            e->db_path = os_path_to_db_path(e->os_path);
            snprintf(e->name, sizeof e->name, "%s", de->d_name);
            out = lappend(out, e);
        }
    } catch (...) {
        closedir(d);
        throw;
    }
    closedir(d);
    mc_free(os);
    return out;
}

namespace {
// Identity of a file, to tell whether a file in a tree is one the server has
// open.
struct FileId {
    dev_t dev;
    ino_t ino;
};

// The regular files the process holds open (data, redo, control and undo
// files, logs), in *ids (current context); returns the count.
size_t open_file_ids(FileId** ids) {
    size_t n = 0, cap = 64;
    FileId* v = (FileId*)mc_alloc_size(curr_mem(), cap * sizeof(FileId));
    DIR* d = opendir("/proc/self/fd");
    if (d) {
        while (struct dirent* de = readdir(d)) {
            int fd = atoi(de->d_name);
            struct stat st;
            if (de->d_name[0] < '0' || de->d_name[0] > '9' || fd == dirfd(d)) continue;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (n == cap) {
                cap *= 2;
                v = (FileId*)mc_realloc_size(curr_mem(), v, cap * sizeof(FileId));
            }
            v[n++] = {st.st_dev, st.st_ino};
        }
        closedir(d);
    }
    *ids = v;
    return n;
}

// Walks the tree below the open directory dfd without following links. With
// remove false it looks for a file in ids and returns EBUSY when it finds
// one; with remove true it removes every entry, depth first, and stops at the
// first failure. Returns 0 or an errno value, with the entry's name in
// failed. Takes ownership of dfd.
int walk_tree(int dfd, const FileId* ids, size_t n_ids, bool remove, char* failed, size_t failed_len) {
    DIR* d = fdopendir(dfd);
    if (!d) {
        int e = errno;
        close(dfd);
        return e;
    }
    rewinddir(d);  // dfd may share its offset with a walk done before
    int err = 0;
    while (!err) {
        errno = 0;
        struct dirent* de = readdir(d);
        if (!de) {
            err = errno;
            break;
        }
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
        } else if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd(d), de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            err = sub < 0 ? errno : walk_tree(sub, ids, n_ids, remove, failed, failed_len);
            if (!err && remove && unlinkat(dirfd(d), de->d_name, AT_REMOVEDIR) != 0) err = errno;
        } else if (remove) {
            if (unlinkat(dirfd(d), de->d_name, 0) != 0) err = errno;
        } else {
            for (size_t i = 0; i < n_ids && !err; i++)
                if (ids[i].dev == st.st_dev && ids[i].ino == st.st_ino) err = EBUSY;
        }
        if (err && !failed[0]) snprintf(failed, failed_len, "%s", de->d_name);
    }
    closedir(d);
    return err;
}

// Whether the real path of inner is dir or lies below it.
bool real_inside(const char* dir, const char* inner) {
    char rd[PATH_MAX], ri[PATH_MAX];
    if (!canonical_path(dir, rd) || !canonical_path(inner, ri)) return false;
    size_t n = strlen(rd);
    if (n == 1) return true;
    return strncmp(ri, rd, n) == 0 && (ri[n] == 0 || ri[n] == '/');
}
}  // namespace

void drop_dir(const char* path) {
    char* os = db_path_to_os_path_checked(path);
    if (!os) return;
    // A mapped directory, or a directory that holds one, is never dropped:
    // the mappings added since the start (not yet flagged as the system's)
    // are directories of the server all the same.
    bool sys = false;
    {
        MountGuard g;
        for (PathMap* m = fir_mount; m && !sys; m = m->next) sys = real_inside(os, m->os_path);
    }
    if (sys) {
        mc_free(os);
        lm_raise(3, ERR_INVALID_PATH, path);
    }
    int dfd = open(os, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        int e = errno;
        mc_free(os);
        if (e == ENOENT) return;  // nothing to drop
        lm_raise(3, ERR_DROP_DFILE, path);
    }
    FileId* ids;
    size_t n_ids = open_file_ids(&ids);
    char failed[NAME_MAX + 1] = "";
    int err = walk_tree(dup(dfd), ids, n_ids, false, failed, sizeof failed);
    mc_free(ids);
    if (!err) err = walk_tree(dfd, nullptr, 0, true, failed, sizeof failed);
    else close(dfd);
    if (!err && rmdir(os) != 0) err = errno;
    if (err) {
        reg_sys_trace("MOUNT", "drop %s: %s %s", path, failed[0] ? failed : os, strerror(err));
        mc_free(os);
        lm_raise(3, ERR_DROP_DFILE, path);
    }
    mc_free(os);
}

char* build_arch_path(int32_t mode, int32_t number) {
    char* dir = db_path_to_os_path(g_arch_dir);
    if (!dir) return nullptr;
    char name[64];
    snprintf(name, sizeof name, "REDO_M%d_N%03d_%05d.ARH", (int)mode, (int)my_node_id, (int)number);
    char* r = make_path_name(dir, name);
    mc_free(dir);
    return r;
}
