// The list of the files a first start makes (storage/first_start.h).
//
// Invariants:
// 1. A path is on the list, synced, before its file is created, so every
//    file a first start leaves behind is on the list.
// 2. The list exists from the first file of a first start until the control
//    file records the database; a start that finds it and no database
//    removes what it names and begins again.
// 3. Only regular files are removed (a symbolic link or a directory named on
//    the list is left alone), and only from a list the server's own user
//    wrote and nobody else may change.
#include "storage/first_start.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "storage/datafile.h"

namespace {

const char LIST[] = "./first_start.lst";
const off_t LIST_MAX = 1 << 20;
int list_fd = -1;

[[noreturn]] void refuse(const char* why) {
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s: %s, boot failed", LIST, why);
    printf("%s: %s, boot failed\r\n", LIST, why);
    fflush(stdout);
    sys_exit(3);
}

void say(const char* path) {
    reg_sys_event("SYS_START", "SYSTEM", "", "removed %s, left by a first start that did not finish", path);
    printf("removed %s, left by a first start that did not finish\r\n", path);
}

// The files of an unfinished first start, removed (invariant 3).
void remove_leftovers() {
    struct stat st;
    if (lstat(LIST, &st) != 0) {
        if (errno == ENOENT) return;
        refuse(strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) refuse("not a regular file");
    if (st.st_uid != geteuid() || (st.st_mode & 022)) refuse("not the server's own file");
    if (st.st_size > LIST_MAX) refuse("longer than a first start writes");
    int fd = open(LIST, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) refuse(strerror(errno));
    static char text[LIST_MAX + 1];
    size_t got = 0;
    while (got < (size_t)LIST_MAX) {
        ssize_t k = read(fd, text + got, (size_t)LIST_MAX - got);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
            close(fd);
            refuse(strerror(errno));
        }
        if (k == 0) break;
        got += (size_t)k;
    }
    close(fd);
    text[got] = 0;
    // A line cut short by the stop (no newline yet) names no file made: its
    // file is created only after the whole line is on disk.
    for (char* line = text; char* nl = (char*)memchr(line, '\n', got - (size_t)(line - text)); line = nl + 1) {
        *nl = 0;
        size_t n = (size_t)(nl - line);
        if (n == 0 || n >= PATH_MAX || strlen(line) != n) continue;
        if (lstat(line, &st) == 0 && S_ISREG(st.st_mode) && unlink(line) == 0) say(line);
    }
    fflush(stdout);
    if (unlink(LIST) != 0 || !sync_parent_dir(LIST)) refuse(strerror(errno));
}

}  // namespace

void first_start_begin() {
    remove_leftovers();
    list_fd = open(LIST, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (list_fd < 0 || fsync(list_fd) != 0 || !sync_parent_dir(LIST)) refuse(strerror(errno));
}

void first_start_made(const char* os_path) {
    if (list_fd < 0 || !os_path) return;
    char line[PATH_MAX + 1];
    size_t n = strlen(os_path);
    if (n == 0 || n >= PATH_MAX) lm_raise(3, ERR_CRE_FILE);
    memcpy(line, os_path, n);
    line[n++] = '\n';
    const char* p = line;
    while (n > 0) {
        ssize_t k = write(list_fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) lm_raise(3, k < 0 && errno == ENOSPC ? ERR_DISK_SPACE : ERR_CRE_FILE);
        p += k;
        n -= (size_t)k;
    }
    if (fdatasync(list_fd) != 0) lm_raise(3, errno == ENOSPC ? ERR_DISK_SPACE : ERR_CRE_FILE);
}

void first_start_done() {
    if (list_fd < 0) return;
    close(list_fd);
    list_fd = -1;
    if (unlink(LIST) == 0) sync_parent_dir(LIST);
}
