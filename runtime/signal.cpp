// Stop and fault signals. The stop handler only records the signal for the
// boot thread; the fault handler writes the fault trace and the EXCEPTION
// event and ends the process with status 1. Neither takes a lock.
//
// Every thread runs its fault handler on an alternate signal stack of its
// own (set up by set_signal_handler, released by release_signal_stack), so a
// thread that overflows its stack still leaves its trace. The fault handler
// calls only async-signal-safe routines: open, write, close, time, _exit and
// its own number formatting (backtrace is primed at start, so it loads
// nothing when it runs).
#include "runtime/startup.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"

volatile int recv_signal;  // sig_atomic_t

void on_signal_term(int sig) {
    recv_signal = sig;
}

namespace {

// A fixed buffer filled with texts and numbers, without the C library's
// formatting (not async-signal-safe).
struct SafeText {
    char buf[512];
    size_t n = 0;
    void add(const char* s) {
        while (*s && n < sizeof(buf)) buf[n++] = *s++;
    }
    void num(int64_t v, int width = 0) {
        char d[24];
        int k = 0;
        bool neg = v < 0;
        uint64_t u = neg ? (uint64_t)0 - (uint64_t)v : (uint64_t)v;
        do {
            d[k++] = (char)('0' + u % 10);
            u /= 10;
        } while (u);
        while (k < width) d[k++] = '0';
        if (neg && n < sizeof(buf)) buf[n++] = '-';
        while (k > 0 && n < sizeof(buf)) buf[n++] = d[--k];
    }
    void pad(const char* s, size_t width) {
        size_t start = n;
        add(s);
        size_t used = n - start;
        size_t rest = used + 2 > width ? 2 : width - used;
        while (rest-- > 0 && n < sizeof(buf)) buf[n++] = ' ';
    }
    void write_to(int fd) const {
        size_t off = 0;
        while (off < n) {
            ssize_t k = write(fd, buf + off, n - off);
            if (k <= 0) return;
            off += (size_t)k;
        }
    }
};

// "YYYY-MM-DD HH:MM:SS" of the server's local time, the clock the logs use
// (time(nullptr) + g_sys_timez).
void add_local_time(SafeText* t) {
    int64_t secs = (int64_t)time(nullptr) + g_sys_timez;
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
    t->num(y, 4);
    t->add("-");
    t->num(m, 2);
    t->add("-");
    t->num(d, 2);
    t->add(" ");
    t->num(rem / 3600, 2);
    t->add(":");
    t->num(rem / 60 % 60, 2);
    t->add(":");
    t->num(rem % 60, 2);
}

// The trace's closing lines: build stamp, processor and the time.
void write_trace_tail(int fd) {
    SafeText t;
    t.add("program build time ");
    t.add(g_build_stamp);
    t.add(", Arch: ");
#if defined(__aarch64__)
    t.add("aarch64");
#else
    t.add("x86_64");
#endif
    t.add("\r\nEnd of stack trace(");
    add_local_time(&t);
    t.add(") \r\n\r\n");
    t.write_to(fd);
}

// The EXCEPTION event of the faulting thread, in the event log's row layout,
// written with one write to the descriptor the log has open.
void write_exception_event(const Thd* thd) {
    int fd = h_event_log;
    if (fd <= 0 || !thd) return;
    static const char* const texts[] = {nullptr, nullptr, "Net Listener error.", "Net manage thread error.",
                                        nullptr, "Buffer manage thread error.", "Disk writer thread error.",
                                        "Redo Log writer thread error.", nullptr, "Task thread error."};
    int type = thd->thd_type;
    SafeText t;
    t.num(my_node_id);
    t.add(" \x1f\t");
    t.pad("EXCEPTION", 12);
    t.add("\x1f\t");
    add_local_time(&t);
    t.add("  \x1f\t");
    t.pad("SYSTEM", 10);
    t.add("\x1f\t");
    t.pad("", 10);
    t.add("\x1f\t");
    if (type < (int)(sizeof(texts) / sizeof(texts[0])) && texts[type]) {
        t.add(texts[type]);
    } else {
        t.add("Exception (Thread type:");
        t.num(type);
        t.add(")");
    }
    t.add("\x1e\r\n");
    t.write_to(fd);
}

// The alternate signal stack of the calling thread; null until it has one.
thread_local void* alt_stack;
const size_t ALT_STACK_SIZE = 256 * 1024;  // room for backtrace under the sanitizers

void ensure_signal_stack() {
    if (alt_stack) return;
    void* p = malloc(ALT_STACK_SIZE);
    if (!p) return;  // the thread runs without one: a fault still ends the process
    stack_t ss = {};
    ss.ss_sp = p;
    ss.ss_size = ALT_STACK_SIZE;
    if (sigaltstack(&ss, nullptr) != 0) {
        free(p);
        return;
    }
    alt_stack = p;
}

const int fault_signals[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS};

}  // namespace

void release_signal_stack() {
    if (!alt_stack) return;
    stack_t ss = {};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    free(alt_stack);
    alt_stack = nullptr;
}

void exception_handle(int sig) {
    (void)sig;
    int fd = open("exception_stack.trc", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd >= 0) {
        void* frames[32];
        int n = backtrace(frames, 32);
        backtrace_symbols_fd(frames, n, fd);
        write_trace_tail(fd);
        close(fd);
    }
    write_exception_event(_curr_thd);
    // The thread's state cannot be trusted after a fault: it never goes on
    // serving, whatever its type.
    _exit(1);
}

void set_signal_handler() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : fault_signals) sigaddset(&set, s);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    if (core_dump) {
        // The system's default action (a core file), SIGILL included, which
        // the start-up had bound to the stop handler.
        sa.sa_handler = SIG_DFL;
        for (int s : fault_signals) sigaction(s, &sa, nullptr);
        return;
    }
    ensure_signal_stack();
    sa.sa_handler = exception_handle;
    sa.sa_flags = SA_ONSTACK;
    for (int s : fault_signals) sigaction(s, &sa, nullptr);
}
