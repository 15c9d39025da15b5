// The files of an external table at CREATE TABLE (ddl_external.h).
//
// The location and the auxiliary file names are database paths named by a
// user, so they reach the operating system only through the checked
// mapping of mount.ini: ".." never climbs out of a mapping, a path no
// mapping covers or whose real path (symbolic links of its existing part
// resolved) leaves its mapped directory is refused (1389), and a path that
// reaches one of the server's own files (is_server_file) is refused (3057) whichever mapping or link leads there; a scan
// checks again what it opened (file_scan.cpp). The checks only look: no
// file is created or removed.
#include "sql/ddl_external.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <initializer_list>

#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/analyse.h"
#include "sql/raw_nodes.h"

namespace {

enum {
    E_BAD_FILE_PATH = 816,  // 文件路径%s错误
    E_EXT_NO_FILE = 885,    // 外部表文件%s不存在
    // Longest separator a scan matches (its fall-back table holds bytes).
    SEP_MAX = 255,
};

bool ends_dir(char c) { return c == ' ' || c == '/' || c == '\\'; }

// dir without its trailing blanks and slashes, "/", then name.
char* join_dir(const char* dir, const char* name) {
    size_t n = strlen(dir);
    while (n > 0 && ends_dir(dir[n - 1])) n--;
    size_t k = strlen(name);
    char* r = (char*)mc_alloc_size(curr_mem(), n + k + 2);
    memcpy(r, dir, n);
    r[n] = '/';
    memcpy(r + n + 1, name, k + 1);
    return r;
}

// The real path of os, or of its directory joined with its last name when
// os does not exist yet; empty when neither resolves.
void real_of(const char* os, char* out) {
    if (realpath(os, out)) return;
    const char* slash = strrchr(os, '/');
    out[0] = 0;
    if (!slash || !slash[1]) return;
    size_t dn = slash == os ? 1 : (size_t)(slash - os);
    if (dn >= PATH_MAX) return;
    char dir[PATH_MAX];
    memcpy(dir, os, dn);
    dir[dn] = 0;
    char rd[PATH_MAX];
    if (!realpath(dir, rd)) return;
    size_t rn = strlen(rd), ln = strlen(slash + 1);
    if (rn + 1 + ln >= PATH_MAX) return;
    memcpy(out, rd, rn);
    size_t at = rn;
    if (!(rn == 1 && rd[0] == '/')) out[at++] = '/';
    memcpy(out + at, slash + 1, ln + 1);
}

// Raises 3057 when the path reaches one of the server's own files
// (is_server_file: its logs, SETUP, its data, redo, undo, control and archive
// files wherever they are mapped, a file it holds open or a hard link to
// one).
void refuse_system_dir(const char* db_path, const char* os) {
    char real[PATH_MAX];
    real_of(os, real);
    if (!real[0] || is_server_file(os)) lm_raise(3, E_BAD_FILE_PATH, db_path);
}

}  // namespace

char* external_os_path(const char* db_path) {
    if (!db_path || !db_path[0]) lm_raise(3, E_BAD_FILE_PATH, db_path ? db_path : "");
    char* os = db_path_to_os_path_checked(db_path);
    if (!os) lm_raise(3, ERR_INVALID_PATH, db_path);
    try {
        refuse_system_dir(db_path, os);
    } catch (...) {
        mc_free(os);
        throw;
    }
    return os;
}

int check_ext_path(const char* os) {
    struct stat st;
    if (lstat(os, &st) == 0) return S_ISREG(st.st_mode) ? 0 : -2;
    if (errno != ENOENT) return -2;
    // Missing: it could be made when its directory is a directory.
    const char* slash = strrchr(os, '/');
    if (!slash || !slash[1]) return -2;
    size_t dn = slash == os ? 1 : (size_t)(slash - os);
    char* dir = (char*)mc_alloc_size(curr_mem(), dn + 1);
    memcpy(dir, os, dn);
    dir[dn] = 0;
    bool ok = stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
    mc_free(dir);
    return ok ? 1 : -2;
}

void check_external(PhysiProp* p) {
    // 1. The default directory leads every name.
    if (p->dir && p->location) {
        p->location = join_dir(p->dir, p->location);
        if (p->bad_file) p->bad_file = join_dir(p->dir, p->bad_file);
        if (p->discard_file) p->discard_file = join_dir(p->dir, p->discard_file);
        if (p->log_file) p->log_file = join_dir(p->dir, p->log_file);
    }
    bool row_file = p->file_type && strcasecmp(p->file_type, "ROW") == 0;
    // 2. The data file: a text file must exist.
    char* os = external_os_path(p->location);
    int r = check_ext_path(os);
    mc_free(os);
    if (r == -2) lm_raise(3, E_BAD_FILE_PATH, p->location);
    if (row_file) return;
    if (r > 0) lm_raise(3, E_EXT_NO_FILE, p->location);
    // 3. The auxiliary files of a text file must not exist yet.
    for (const char* f : {p->bad_file, p->discard_file, p->log_file}) {
        if (!f) continue;
        char* aux = external_os_path(f);
        int a = check_ext_path(aux);
        mc_free(aux);
        if (a == -2) lm_raise(3, E_BAD_FILE_PATH, f);
        if (a == 0) lm_raise(3, ERR_FILE_EXIST, f);
    }
    // The separators a text scan matches.
    for (const char* sep : {p->rec_delim, p->field_term}) {
        if (!sep) continue;
        size_t n = strlen(sep);
        if (n < 1 || n > SEP_MAX) lm_raise(3, ERR_NO_SUPPORT);
    }
    // 4. The value for missing fields is a constant.
    if (p->missing_value) {
        if (nodeTag(p->missing_value) != T_ConstNode) lm_raise(3, ERR_NO_SUPPORT);
        parse_const(nullptr, p->missing_value);
    }
}
