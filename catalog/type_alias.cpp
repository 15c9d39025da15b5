// Type-name aliases (types.ini).
//
// The file is a plain run of words separated by blanks, taken in pairs
// (alias, target); line structure means nothing and a final word without a
// partner is ignored. The map is built by the boot thread before any session
// exists and only read afterwards, so lookups take no lock.
#include "catalog/type_alias.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "catalog/setup_text.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"

TypeAlias* type_alias_map;

// Where types.ini is; remembered for calls without a directory (cata_mem).
static char* type_map_path;

namespace {

// Longest word the map takes; a longer one stops the start.
enum { TYPE_WORD_MAX = 255 };

// The file written when there is none: the alias padded to ten columns (or
// one blank after a longer alias), the target, CR LF.
const char default_types[] =
    "BOOL      BOOLEAN\r\n"
    "INT       INTEGER\r\n"
    "SHORT     SMALLINT\r\n"
    "LONGINT   BIGINT\r\n"
    "LONG      CLOB\r\n"
    "REAL      FLOAT\r\n"
    "DECIMAL   NUMERIC\r\n"
    "TEXT      VARCHAR\r\n"
    "NCHAR     CHAR\r\n"
    "NVARCHAR  VARCHAR\r\n"
    "NVARCHAR2 VARCHAR\r\n"
    "VARCHAR2  VARCHAR\r\n"
    "NCLOB     CLOB\r\n"
    "PLS_INTEGER INTEGER\r\n"
    "BINARY_INTEGER INTEGER\r\n"
    "BINARY_DOUBLE DOUBLE\r\n"
    "BINARY_FLOAT FLOAT\r\n"
    "RAW BINARY\r\n"
    "XMLTYPE XML\r\n";

inline char up(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool alias_eq(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (up(*a) != up(*b)) return false;
    return *a == *b;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

int open_types_file(const char* path) {
    int fd = open(path, O_RDWR | O_NOATIME);
    // O_NOATIME is refused on a file of another owner; open it plainly then.
    if (fd < 0 && errno == EPERM) fd = open(path, O_RDWR);
    if (fd >= 0) return fd;
    fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd < 0) return -1;
    if (!write_all(fd, default_types, sizeof(default_types) - 1)) {
        reg_sys_trace("TYPES", "cannot write %s: %s", path, strerror(errno));
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

void free_type_map() {
    TypeAlias* e = type_alias_map;
    type_alias_map = nullptr;
    while (e) {
        TypeAlias* next = e->next;
        mc_free(e->alias);
        mc_free(e->target);
        mc_free(e);
        e = next;
    }
}

}  // namespace

void load_type_maps(const char* dir) {
    if (dir) {
        size_t n = strlen(dir) + sizeof("/../SETUP/types.ini");
        char* path = (char*)mc_alloc(cata_mem, (uint32_t)n);
        snprintf(path, n, "%s/../SETUP/types.ini", dir);
        if (type_map_path) mc_free(type_map_path);
        type_map_path = path;
    }
    const char* path = type_map_path ? type_map_path : "../SETUP/types.ini";
    int fd = open_types_file(path);
    if (fd < 0) return;

    char* text;
    size_t len;
    SetupRead r = read_setup_fd(fd, curr_mem(), &text, &len);
    close(fd);
    if (r != SETUP_READ_OK) {
        reg_sys_trace("TYPES", "cannot read %s: %s", path, strerror(errno));
        return;
    }
    free_type_map();
    TypeAlias** tail = &type_alias_map;
    WordCursor c = word_cursor(text, len);
    const char *alias, *target;
    size_t alen, tlen;
    while (read_text(&c, &alias, &alen, nullptr) && read_text(&c, &target, &tlen, nullptr)) {
        if (alen > TYPE_WORD_MAX || tlen > TYPE_WORD_MAX) {
            // A word the map cannot hold stops the start, as for mount.ini:
            // skipping it would leave a name the user wrote untranslated.
            // The event text is cut at 127 bytes: the fault first, the path
            // last.
            reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM",
                          "types.ini: a word longer than %d bytes, startup fails (%s)",
                          (int)TYPE_WORD_MAX, path);
            sys_exit(3);
        }
        TypeAlias* e = (TypeAlias*)mc_alloc(cata_mem, sizeof(TypeAlias));
        e->next = nullptr;
        e->alias = word_dup(cata_mem, alias, alen);
        e->target = word_dup(cata_mem, target, tlen);
        *tail = e;
        tail = &e->next;
    }
    mc_free(text);
}

const char* xlateSqlType(const char* name) {
    for (TypeAlias* e = type_alias_map; e; e = e->next)
        if (alias_eq(name, e->alias)) return e->target;
    return name;
}
