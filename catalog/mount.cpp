// The mount map and the mapping of database paths to OS paths.
//
// Invariants:
//  1. Once the server runs, mappings are only appended (add_mount), never
//     changed or removed, so a mapping's texts stay valid after the lock is
//     released; only load_mount_info, at start-up, frees the map.
//  2. Every walk and every append of the map holds mount_lock.
//  3. An OS path handed out by db_path_to_os_path lies inside the OS
//     directory of the mapping that produced it once "..", "." and symbolic
//     links are resolved: the database path is normalised first (so ".."
//     never reaches the OS path), and a path whose existing part resolves
//     through a link to a place outside the mapped directory is refused.
#include "catalog/mount.h"
#include "catalog/ctl.h"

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

#include "catalog/type_alias.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"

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
#define mount_lock ctl_op_lock

namespace {
struct MountGuard {
    MountGuard() { pthread_mutex_lock(&mount_lock); }
    ~MountGuard() { pthread_mutex_unlock(&mount_lock); }
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;
};

// Longest word of mount.ini; a longer one makes its pair unusable.
enum { MOUNT_WORD_MAX = 255 };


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
    char* r = (char*)mc_alloc(mem, (uint32_t)(la + lb + 1));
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

PathMap* new_mapping(const char* db_path, const char* os_path, bool from_file) {
    PathMap* m = (PathMap*)mc_alloc0(cata_mem, sizeof(PathMap));
    m->db_path = mc_strdup(cata_mem, db_path);
    m->os_path = mc_strdup(cata_mem, os_path);
    m->is_dir = m->is_sys = from_file ? 1 : 0;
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
bool stays_inside(const char* root, const char* os) {
    char rroot[PATH_MAX], rpath[PATH_MAX];
    if (!canonical_path(root, rroot) || !canonical_path(os, rpath)) return false;
    size_t rl = strlen(rroot);
    while (rl > 1 && rroot[rl - 1] == '/') rroot[--rl] = 0;
    if (rl == 1) return true;  // the root directory holds everything
    return strncmp(rpath, rroot, rl) == 0 && (rpath[rl] == 0 || rpath[rl] == '/');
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

void free_listing(List* l) {
    for (List* c = l; c; c = c->next) {
        PathMap* e = (PathMap*)c->datum.ptr;
        mc_free(e->db_path);
        mc_free(e->os_path);
        mc_free(e);
    }
    freeList(l);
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

    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fd = open(path, O_WRONLY | O_CREAT, 0660);
        if (fd >= 0) close(fd);
        return;
    }
    free_map(fir_mount);
    fir_mount = nullptr;
    // Words are taken in pairs (database path, OS path); a last word without
    // a partner is ignored, and so is a pair with an overlong word.
    for (;;) {
        char* db = read_text(fd);
        char* os = db ? read_text(fd) : nullptr;
        if (!os) {
            mc_free(db);
            break;
        }
        if (strlen(db) > MOUNT_WORD_MAX || strlen(os) > MOUNT_WORD_MAX)
            reg_sys_trace("MOUNT", "%s: a path of more than %d bytes, mapping ignored", path,
                          (int)MOUNT_WORD_MAX);
        else
            append_mapping(&fir_mount, new_mapping(db, os, true));
        mc_free(db);
        mc_free(os);
    }
    close(fd);
}

void add_mount(const char* db_path, const char* os_path) {
    MountGuard g;
    if (!mount_file_path) return;
    append_mapping(&fir_mount, new_mapping(db_path, os_path, false));
    int fd = open(mount_file_path, O_WRONLY | O_APPEND);
    if (fd < 0) return;
    char* line = (char*)mc_alloc(curr_mem(), (uint32_t)(strlen(db_path) + strlen(os_path) + 9));
    int n = sprintf(line, "\r\n%s      %s", db_path, os_path);
    // A failed write leaves the mapping in memory only, like a file that
    // does not open.
    ssize_t w = write(fd, line, (size_t)n);
    (void)w;
    close(fd);
    mc_free(line);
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
    Comp* stack = (Comp*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Comp) * (len / 2 + 2)));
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
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)out_len + 1);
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

char* db_path_to_os_path(const char* path) {
    if (!path) return nullptr;
    const char* norm = normalized_db_path(path);
    char* os = nullptr;
    const char* root = nullptr;
    const char* rest = nullptr;
    {
        MountGuard g;
        PathMap* m = find_cover(norm);
        if (m) {
            rest = norm + strlen(m->db_path);
            os = concat(curr_mem(), m->os_path, rest);
            root = m->os_path;  // stays valid: mappings are never removed (1)
        }
    }
    // The directory a mapping names may itself be a link; only what lies
    // below it is checked.
    if (os && *rest && !stays_inside(root, os)) {
        reg_sys_trace("MOUNT", "path %s leaves its directory %s", path, root);
        mc_free(os);
        os = nullptr;
    }
    if (norm != path) mc_free((void*)norm);
    return os;
}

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
    char* r = (char*)mc_alloc(curr_mem(), (uint32_t)(dl + strlen(name) + 2));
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
    char* os = db_path_to_os_path(p);
    mc_free(p);
    if (!os) return nullptr;
    DIR* d = opendir(os);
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

void drop_dir(const char* path) {
    char* os = db_path_to_os_path(path);
    if (!os) return;
    List* entries = get_dirs(path);
    for (List* c = entries; c; c = c->next) {
        PathMap* e = (PathMap*)c->datum.ptr;
        if (e->is_dir) {
            if (e->db_path) drop_dir(e->db_path);
        } else {
            unlink(e->os_path);
        }
    }
    free_listing(entries);
    rmdir(os);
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
