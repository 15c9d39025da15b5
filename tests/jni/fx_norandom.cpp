// Preloaded into a Java process (test tooling): the kernel's generator does
// not answer and /dev/urandom does not open, so that lmssl's getKey meets a
// machine without a random source. Every other open passes through.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

extern "C" {

ssize_t getrandom(void*, size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (path && !strcmp(path, "/dev/urandom")) {
        errno = ENOENT;
        return -1;
    }
    static int (*next)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    return next(path, flags, mode);
}

}
