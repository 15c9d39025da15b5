// Stop and fault signals. The stop handler only records the signal for the
// boot thread; the fault handler writes the fault trace and ends the process
// with status 1. Neither takes a lock.
#include "runtime/startup.h"

#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/boot.h"
#include "runtime/config.h"

volatile int recv_signal;  // sig_atomic_t

void on_signal_term(int sig) {
    recv_signal = sig;
}

// Writes "program build time ..." and "End of stack trace(...)" lines; only
// async-signal-safe calls, the date taken from the clock thread's sys_time.
static void write_trace_tail(int fd) {
    char buf[256];
    int n = snprintf(buf, sizeof(buf), "program build time %s, Arch: %s\r\n", g_build_stamp,
#if defined(__aarch64__)
                     "aarch64"
#else
                     "x86_64"
#endif
    );
    if (n > 0) (void)!write(fd, buf, (size_t)n);
    int64_t secs = sys_time;
    int64_t days = secs / 86400, rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        days--;
    }
    // Civil date from days since 1970-01-01.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2);
    n = snprintf(buf, sizeof(buf), "End of stack trace(%04d-%02d-%02d %02d:%02d:%02d) \r\n\r\n", (int)y, (int)m, (int)d,
                 (int)(rem / 3600), (int)(rem / 60 % 60), (int)(rem % 60));
    if (n > 0) (void)!write(fd, buf, (size_t)n);
}

void exception_handle(int sig) {
    int fd = open("exception_stack.trc", O_WRONLY | O_CREAT | O_APPEND, 0660);
    if (fd >= 0) {
        void* frames[32];
        int n = backtrace(frames, 32);
        backtrace_symbols_fd(frames, n, fd);
        write_trace_tail(fd);
        close(fd);
    }
    // The thread's state cannot be trusted after a fault: it never goes on
    // serving, whatever its type.
    sys_exit(1);
}

void set_signal_handler() {
    static const int faults[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS};
    sigset_t set;
    sigemptyset(&set);
    for (int s : faults) sigaddset(&set, s);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (core_dump) return;
    struct sigaction sa = {};
    sa.sa_handler = exception_handle;
    sigemptyset(&sa.sa_mask);
    for (int s : faults) sigaction(s, &sa, nullptr);
}

