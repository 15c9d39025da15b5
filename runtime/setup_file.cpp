// Small setup files replaced whole (setup_file.h).
#include "runtime/setup_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "memory/memctx.h"

namespace {

// Loops because one write may take only part: of 100 bytes, if 60 go out, the next pass sends 40
// from p + 60.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A zero return sets no errno, so EIO gives the caller a reason.
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}
}  // namespace

bool replace_setup_file(const char* path, const char* text, size_t len) {
    size_t pl = strlen(path);
    // Room for ".tmp" and the terminator; the buffer later holds the directory name too.
    char* tmp = (char*)mc_alloc_size(curr_mem(), pl + 8);
    snprintf(tmp, pl + 8, "%s.tmp", path);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    // Synced before the rename, so path never names data still unwritten.
    bool ok = fd >= 0 && write_all(fd, text, len) && fsync(fd) == 0;
    int err = errno;
    // A close error counts only when nothing failed earlier, keeping the first errno.
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp, path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp);
        mc_free(tmp);
        errno = err;
        return false;
    }
    // The rename itself must survive a crash.
    memcpy(tmp, path, pl + 1);
    char* slash = strrchr(tmp, '/');
    const char* dir = ".";
    if (slash) {
        *slash = 0;
        // "/a.ini" gives "/", "conf/a.ini" gives "conf", "a.ini" stays ".".
        dir = slash == tmp ? "/" : tmp;
    }
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || fsync(dfd) != 0) ok = false;
    err = errno;
    if (dfd >= 0) close(dfd);
    mc_free(tmp);
    errno = err;
    return ok;
}
