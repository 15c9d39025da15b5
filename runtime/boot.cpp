// Process entry: locale, installation and work directories, the option table
// and its parser, the banner, the running log and the boot modes.
//
// Boot modes:
//   foreground  boot_system in this process
//   background  fork; the parent prints the PID line and ends with 0, the
//               child redirects its output to stdout.txt and boots
//   daemon      fork; the child becomes the watchdog, which forks the server
//               and starts it again after every end but a final one (status
//               3), with a back-off so that a server dying at once does not
//               spin; a stop signal to the watchdog stops both.
#include "runtime/boot.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "catalog/type_alias.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/trust.h"
#include "storage/datafile.h"

// Control runs from lm_main through lm_prepare, which finds the program's directories, sorts the
// option table and parses the arguments, to one of three boot functions that all end in run_boot.
// Option handlers pass their results on in file-level state: running_mode picks the boot function,
// and the opt_ variables keep the rest. Handlers that only print or generate files call exit
// themselves, so parsing stops at them and nothing is booted. The order inside lm_prepare matters,
// because the work directory defaults to a path built from install_dir, the option look-up needs a
// sorted table, and the log is opened only once the mode is known.
static const char* const SERVER_VERSION = "LumoDB 12.0.0";
static const char* const KERNEL_VERSION = "12.10.8";

// The default serves messages raised before get_progname has run, such as a locale failure.
const char* bin_name = "server";
char install_dir[1024];
char work_dir[1024];
const char dir_separator = '/';
// Holds at most one RUN_ bit, which set_mode enforces. Zero, when no mode option was given, boots
// in the foreground just as RUN_CHILD does.
int32_t running_mode;
char* opt_start_ini;
uint8_t opt_reload_package;
uint8_t opt_key_signal;
// -1 means no log: redirect_fd then uses /dev/null and close_running_log does nothing.
int h_stdout_log = -1;
// Zero whenever no server is known to run; the handler tests for that before it sends a signal.
volatile int g_server_pid;  // read by the watchdog's stop handler

// Index of the next argument to parse. It stays on the offending argument when getopt_ returns -1,
// so that lm_prepare can print it.
int optind_ = 1;
// Value of the option being handled, set by getopt_ just before the handler runs and null for
// options that take none.
static const char* optarg_;
static int optcnt;

// Loaders of configuration files owned by layers not built yet; --init-setup
// and --init-cluster call those that are linked in. A weak reference does not
// pull its definition out of a library: when a layer lands, include its
// header here in place of its line.
void set_init_transcmt_log(bool on);

struct BootOpt;
typedef void (*BootOptFn)(const BootOpt* opt);

// One command-line option. The name is stored without dashes and must stay under 64 characters,
// the size of the buffer getopt_ copies it into. The number is what getopt_ returns on success, so
// it must differ from the codes -1, -2 and -99.
struct BootOpt {
    const char* name;
    const char* value;
    const char* help;
    int32_t has_value;
    int32_t forms;  // bit 1: "--name", bit 2: "-name"
    int32_t number;
    BootOptFn handler;
};

enum { FORM_LONG = 1, FORM_SHORT = 2, FORM_BOTH = 3 };

static void opt_print_kernel_version(const BootOpt* o);
static void opt_print_version(const BootOpt* o);
static void opt_print_help(const BootOpt* o);
static void opt_print_build_info(const BootOpt* o);
static void opt_print_start_path(const BootOpt* o);
static void opt_init_setup(const BootOpt* o);
static void opt_init_cluster(const BootOpt* o);
static void opt_init_transcmt(const BootOpt* o);
static void opt_start_db_server(const BootOpt* o);
static void opt_start_db_child(const BootOpt* o);
static void opt_start_db_daemon(const BootOpt* o);
static void opt_start_db_start_ini(const BootOpt* o);
static void opt_start_db_reload_package(const BootOpt* o);
static void opt_start_db_key_signal(const BootOpt* o);
static void opt_start_db_work_path(const BootOpt* o);

// The written order is free, since lm_prepare sorts the table by name before the first look-up;
// for the same reason nothing may rely on an entry's position. Aliases are separate entries that
// share a handler, such as "version" and "v".
static BootOpt g_boot_opts[] = {
    {"kernel-version", KERNEL_VERSION, "show the kernel version info and exit.", 0, FORM_BOTH, 1, opt_print_kernel_version},
    {"version", SERVER_VERSION, "show the version info and exit.", 0, FORM_BOTH, 2, opt_print_version},
    {"help", nullptr, "show the help information and exit.", 0, FORM_LONG, 3, opt_print_help},
    {"build-info", nullptr, "show the compilation info and exit.", 0, FORM_LONG, 4, opt_print_build_info},
    {"start-path", install_dir, "show program startup path and exit.", 0, FORM_LONG, 5, opt_print_start_path},
    {"init-setup", nullptr, "generate system config files and exit.", 0, FORM_LONG, 6, opt_init_setup},
    {"init-cluster", nullptr, "generate 'cluster.ini' file template and exit.", 0, FORM_LONG, 7, opt_init_cluster},
    {"init-transcmt", nullptr, "generate TRANSCMT.LOG files and don't exit.", 0, FORM_LONG, 8, opt_init_transcmt},
    {"service", nullptr, "run the program in background mode.", 0, FORM_BOTH, 9, opt_start_db_server},
    {"child", nullptr, "run the program in foreground mode.", 0, FORM_BOTH, 10, opt_start_db_child},
    {"server", nullptr, "run the program in background mode.", 0, FORM_BOTH, 11, opt_start_db_server},
    {"start-ini", nullptr, "modify lumo.ini's options.", 1, FORM_LONG, 12, opt_start_db_start_ini},
    {"reload-package", nullptr, "reload system packages.", 0, FORM_LONG, 13, opt_start_db_reload_package},
    {"key-signal", nullptr, "replace keyboard input, current spare node as master node.", 1, FORM_LONG, 14, opt_start_db_key_signal},
    {"v", SERVER_VERSION, "show the version info and exit.", 0, FORM_SHORT, 15, opt_print_version},
    {"h", nullptr, "show the help information and exit.", 0, FORM_SHORT, 16, opt_print_help},
    {"?", nullptr, "show the help information and exit.", 0, FORM_SHORT, 17, opt_print_help},
    {"D", nullptr, "change work directory.", 1, FORM_SHORT, 18, opt_start_db_work_path},
    {"daemon", nullptr, "run the program in daemon mode.", 0, FORM_BOTH, 19, opt_start_db_daemon},
};
enum { BOOT_OPT_NUM = sizeof(g_boot_opts) / sizeof(g_boot_opts[0]) };

// Does not return. Exit status -1 reaches a parent as 255, which differs from the 3 the watchdog
// takes as final.
void fatal_error(const char* fmt, ...) {
    fprintf(stderr, " Fatal error (%s): ", bin_name);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
    fflush(stdout);
    exit(-1);
}

static void init_locale(const char* name, int category, const char* locale) {
    bool ok = setlocale(category, locale) != nullptr;
    if (!setlocale(category, "C") && !ok)
        fatal_error("could not adopt \"%s\" locale nor C locale for %s", locale, name);
}

// Keeps a pointer into argv[0] rather than a copy. "/opt/bin/server" gives "server", and a name
// without a slash is used whole.
static void get_progname(const char* argv0) {
    const char* p = strrchr(argv0, '/');
    bin_name = p ? p + 1 : argv0;
}

// Asks the kernel for the running executable, so the result does not depend on argv[0] or the
// current directory. install_dir ends up as the directory alone, without a trailing slash.
static void get_binpath() {
    ssize_t n = readlink("/proc/self/exe", install_dir, sizeof(install_dir) - 1);
    if (n <= 0) fatal_error("unable to obtain the program's installation path.");
    // readlink does not terminate the string; the size passed to it left one byte for this.
    install_dir[n] = 0;
    char* last = strrchr(install_dir, '/');
    // A completely filled buffer may mean a truncated path. It is accepted only if its last
    // component is still the program's name.
    if (n >= (ssize_t)sizeof(install_dir) - 1 && (!last || strcmp(last + 1, bin_name) != 0))
        fatal_error("the program path is too long (%s %lld).\n", "greater than", 1024LL);
    if (last) *last = 0;
}

// Scans for -D ahead of the real parsing, and the first match wins. Both "-D/data/x" and
// "-D=/data/x" give "/data/x". The directory must already exist; it is not created here.
static void get_workpath(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strlen(a) <= 2 || strncmp(a, "-D", 2) != 0) continue;
        const char* v = a + 2;
        if (*v == '=') v++;
        if (*v == '.') fatal_error("'-D' cannot use relative path.\n");
        if (strlen(v) > 1023) fatal_error("the program path is too long (%s %lld).\n", "greater than", 1024LL);
        if (!strchr(v, '/')) fatal_error("program path format error.\n");
        struct stat st;
        if (stat(v, &st) != 0) fatal_error("directory does not exist(%s).\n", v);
        snprintf(work_dir, sizeof(work_dir), "%s", v);
        return;
    }
    // Without -D the work directory is the parent of the program's directory: "/opt/lumo/bin"
    // gives "/opt/lumo/bin/..". The cut to 1020 bytes leaves room for the four bytes of "/..", its
    // terminator included.
    size_t n = strlen(install_dir);
    if (n > sizeof(work_dir) - 4) n = sizeof(work_dir) - 4;
    memcpy(work_dir, install_dir, n);
    memcpy(work_dir + n, "/..", 4);
}

static int opt_compare(const void* a, const void* b) {
    return strcmp(((const BootOpt*)a)->name, ((const BootOpt*)b)->name);
}

static void qsort_boot_opts() { qsort(g_boot_opts, BOOT_OPT_NUM, sizeof(BootOpt), opt_compare); }

// Binary search, valid only after qsort_boot_opts and with the same strcmp order, in which "?" and
// "D" sort before the lower-case names. Among the 19 entries "help" is found by probing 9
// (init-transcmt), 4 (daemon) and 6 (help).
static const BootOpt* find_boot_opt(const char* name) {
    int lo = 0, hi = BOOT_OPT_NUM - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = strcmp(name, g_boot_opts[mid].name);
        if (c == 0) return &g_boot_opts[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Returns the option number, -99 at the end of the arguments, -1 for an
// illegal argument, -2 for an option that needs a value and got none.
static int getopt_(int argc, char** argv) {
    if (optind_ >= argc) return -99;
    const char* a = argv[optind_];
    if (a[0] != '-') return -1;
    char name[64];
    const char* p;
    int form;
    if (a[1] == '-') {
        form = FORM_LONG;
        p = a + 2;
    } else {
        form = FORM_SHORT;
        p = a + 1;
    }
    size_t n;
    // The value of -D may follow without a separator, so the name is cut after one letter;
    // otherwise "-D/data" would be looked up as "D/data".
    if (form == FORM_SHORT && p[0] == 'D') {
        n = 1;
    } else {
        // The name ends at '=' or at the end of the argument. A bare "-" or "--" gives length 0
        // and is illegal; 63 is the longest name that fits with its terminator.
        n = strcspn(p, "=");
        if (n == 0 || n > 63) return -1;
    }
    memcpy(name, p, n);
    name[n] = 0;
    const BootOpt* o = find_boot_opt(name);
    // A known name with the wrong number of dashes is illegal too: "-help" is refused because
    // "help" has only the long form.
    if (!o || !(o->forms & form)) return -1;
    const char* rest = p + n;
    if (o->has_value) {
        if (name[0] == 'D' && name[1] == 0) {
            optarg_ = *rest == '=' ? rest + 1 : rest;
        } else if (*rest == '=') {
            optarg_ = rest + 1;
        } else {
            // "--start-ini X" takes the following argument as its value, whatever it looks like.
            // The skip here and the increment below together move past both.
            if (optind_ + 1 >= argc) return -2;
            optind_++;
            optarg_ = argv[optind_];
        }
    } else {
        // An option without a value refuses one, so "--child=1" is illegal.
        if (*rest == '=') return -1;
        optarg_ = nullptr;
    }
    // Advanced before the handler is called, so parsing goes on with the next argument once it
    // returns.
    optind_++;
    try {
        o->handler(o);
    } catch (LMEx& e) {
        // Handlers such as --init-setup run loaders that can throw. The error ends the process
        // here with its code, or with its index when no details are recorded.
        const ErrInfo* ei = get_err_info(e.idx);
        fatal_error("E%lld occurred, see 'ERROR.LOG' for more information.\n", (long long)(ei ? ei->code : e.idx));
    }
    return o->number;
}

// optcnt is argc and counts the program name, so 3 or more means that something besides this
// option was given.
static void info_alone(const BootOpt* o) {
    if (optcnt >= 3) fatal_error("the option '%s%s' must appear alone.\n", (o->forms & FORM_SHORT) ? "-" : "--", o->name);
}

static void opt_print_kernel_version(const BootOpt* o) {
    info_alone(o);
    printf("%s\n", o->value);
    exit(0);
}

static void opt_print_version(const BootOpt* o) {
    info_alone(o);
    printf("Version: %s\n", o->value);
    exit(0);
}

static void opt_print_build_info(const BootOpt* o) {
    info_alone(o);
    printf("Build Time: %s\n", g_build_stamp);
    exit(0);
}

static void opt_print_start_path(const BootOpt* o) {
    info_alone(o);
    printf("%s\n", install_dir);
    exit(0);
}

static void opt_print_help(const BootOpt* o) {
    info_alone(o);
    static const struct {
        const char* head;
        const char* label;
        const char* text;
    } rows[] = {
        {"General options:", "--help |-h |-?", "Print the help information and exit.\n"},
        {nullptr, "--version |-v", "Show the version info and exit.\n"},
        {nullptr, "--kernel-version", "Show the kernel version info and exit.\n"},
        {nullptr, "--build-info", "Show the compilation info and exit.\n"},
        {nullptr, "--start-path", "Show program startup path and exit.\n"},
        {"\nBoot options:", "--child |-child", "Run the program in foreground mode.\n"},
        {nullptr, "--server |-server", "Run the program in background mode.\n"},
        {nullptr, "--daemon |-daemon", "Run the program in daemon mode.\n"},
        {"\nInit options:", "--init-setup", "Generate system config files and exit.\n"},
        {nullptr, "--init-cluster", "Generate 'cluster.ini' template and exit.\n"},
        {nullptr, "--init-transcmt", "Generate TRANSCMT.LOG files and don't exit.\n"},
        {nullptr, "--reload-package", "Reload system packages.\n"},
        {nullptr, "--key-signal=[value]", "Replace keyboard input, make current spare node as master node.\n"},
        {nullptr, "--start-ini=[key=value,..]", "Modify lumo.ini's options.\n"},
        {nullptr, "- D=[path]", "Change work directory.\n"},
    };
    printf("Usage:\n");
    printf("%-8s%s [options ...]\n\n", "", bin_name);
    for (const auto& r : rows) {
        if (r.head) printf("%s\n", r.head);
        printf("  %-28s%s", r.label, r.text);
    }
    printf("\n");
    exit(0);
}

// Any bit other than the requested one is a conflict. Giving the same mode twice passes, as do
// --service and --server together, since both set RUN_SERVER.
static void set_mode(int bit) {
    if (running_mode & ~bit)
        fatal_error("the options %s conflict with each other.\n", "'--child', '--server' or '--daemon'");
    running_mode |= bit;
}

static void opt_start_db_child(const BootOpt*) { set_mode(RUN_CHILD); }
static void opt_start_db_server(const BootOpt*) { set_mode(RUN_SERVER); }
static void opt_start_db_daemon(const BootOpt*) { set_mode(RUN_DAEMON); }
static void opt_start_db_start_ini(const BootOpt*) { opt_start_ini = strdup(optarg_); }
static void opt_start_db_reload_package(const BootOpt*) { opt_reload_package = 1; }
// Only the exact value "a" sets the flag; any other is accepted and ignored.
static void opt_start_db_key_signal(const BootOpt*) {
    if (strcmp(optarg_, "a") == 0) opt_key_signal = 1;
}
// Empty because get_workpath has already taken the value. The table entry is still needed, or
// getopt_ would reject -D as illegal.
static void opt_start_db_work_path(const BootOpt*) {}

// A thread record for the set-up modes, whose current context is the general
// pool (the loaders allocate from curr_mem()).
static void attach_setup_thread() {
    Thd* t = (Thd*)mem_checked(calloc(1, sizeof(Thd)));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = 1;
    t->curr_mem = g_mem;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
}

static void opt_init_setup(const BootOpt*) {
    // The files go where the loaders read them: the installation's SETUP,
    // beside the program's directory (not under the -D work directory).
    static const char* const files[] = {"lumo.ini", "trust.ini", "types.ini", "mount.ini"};
    char setup[2100];
    snprintf(setup, sizeof(setup), "%s/../SETUP", install_dir);
    // All four files are checked before anything is created, so one existing file stops the set-up
    // with the others untouched.
    for (const char* f : files) {
        char path[2200];
        snprintf(path, sizeof(path), "%s/%s", setup, f);
        if (access(path, F_OK) == 0) fatal_error("'%s' already exists.\n", path);
    }
    // The loaders below need this order: the memory manager first, then a thread record whose
    // current context points at its pool.
    init_ctl_mgr();
    init_mem_mgr();
    attach_setup_thread();
    if (chdir(work_dir) != 0) fatal_error("directory does not exist(%s).\n", work_dir);
    if (!check_dir(setup)) fatal_error("Cann't create directory:'%s'.\n", setup);
    load_setups(install_dir);
    load_type_maps(install_dir);
    load_trust_info(install_dir);
    load_mount_info(install_dir);
    try {
        save_mount();
    } catch (const LMEx&) {
        fatal_error("cannot write %s.\n", mount_file_path);
    }
    exit(0);
}

static void opt_init_cluster(const BootOpt*) {
    init_mem_mgr();
    gen_cluster_template();
    exit(0);
}

// Unlike the other --init options this one returns, so parsing and the boot continue.
static void opt_init_transcmt(const BootOpt*) {
    set_init_transcmt_log(true);
}

// The format must consume exactly six ints, in the order year, month, day, hour, minute, second; a
// translated message has to keep them. tm counts years from 1900 and months from 0, so 124 and 0
// print as 2024 and 01.
static void print_local_time(const char* fmt) {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    printf(fmt, tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

void print_boot_info() {
    printf(get_xmsg("%s (Built:%s)\r\n", false), SERVER_VERSION, g_build_stamp);
    print_local_time(get_xmsg("Start at: %04d-%02d-%02d %02d:%02d:%02d\r\n", false));
    fflush(stdout);
}

// Does nothing in foreground mode, where output stays on the terminal. The descriptor is opened
// before any fork, so the background child, the watchdog and its servers inherit it.
void open_running_log(const char* name) {
    if (!(running_mode & (RUN_SERVER | RUN_DAEMON))) return;
    char path[2100];
    snprintf(path, sizeof(path), "%s/%s", install_dir, name);
    // Linux refuses O_NOATIME to a process that neither owns the file nor has the privilege for
    // it, hence the second try without the flag. If that fails too, h_stdout_log stays negative
    // and the output goes to /dev/null.
    int fd = open(path, O_RDWR | O_CREAT | O_NOATIME | O_APPEND, 0660);
    if (fd < 0) fd = open(path, O_RDWR | O_CREAT | O_APPEND, 0660);
    if (fd >= 0) lseek(fd, 0, SEEK_END);
    h_stdout_log = fd;
}

// Puts descriptor target on the running log, or on /dev/null without one:
// descriptors 0, 1 and 2 always stay open, so no data file is ever given one.
static void redirect_fd(int target, int log_fd) {
    if (log_fd >= 0) {
        dup2(log_fd, target);
        return;
    }
    int nul = open("/dev/null", O_RDWR);
    // If target was closed, open may return target itself. It is then already in place, and
    // closing it would undo the work.
    if (nul >= 0 && nul != target) {
        dup2(nul, target);
        close(nul);
    }
}

void dup2_runing_log() {
    // Text still buffered belongs to the old destination and must leave before the descriptors are
    // switched.
    fflush(stdout);
    fflush(stderr);
    redirect_fd(0, -1);
    redirect_fd(1, h_stdout_log);
    redirect_fd(2, h_stdout_log);
    // Output to a file is fully buffered by default; line buffering gets each line into the log as
    // it is finished.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // lm_prepare printed the banner before the redirection, so it is repeated here for the log.
    if (h_stdout_log >= 0) print_boot_info();
}

// Closes only the extra descriptor. Descriptors 1 and 2 are duplicates and keep writing to the
// log. Resetting to -1 makes a second call harmless.
void close_running_log() {
    if (h_stdout_log >= 0) {
        fflush(stdout);
        close(h_stdout_log);
        h_stdout_log = -1;
    }
}

static void run_boot() {
    try {
        boot_system(install_dir, work_dir);
    } catch (LMEx& e) {
        // An error no service caught while starting is fatal and final.
        const ErrInfo* ei = get_err_info(e.idx);
        fprintf(stderr, "E%lld occurred, see 'ERROR.LOG' for more information.\n", (long long)(ei ? ei->code : e.idx));
        fflush(stderr);
        // Status 3 tells the watchdog to give up; with another status it would start the server
        // again and meet the same error.
        sys_exit(3);
    }
}

static void boot_with_foreground_mode() { run_boot(); }

static void print_forked(pid_t pid) {
    printf(get_xmsg("Start database process PID=%d,output redirects to file stdout.txt.\n", false), (int)pid);
    fflush(stdout);
}

static void boot_with_background_mode() {
    // Buffered text would otherwise be copied by fork and could be printed by both processes.
    fflush(stdout);
    pid_t pid = fork();
    if (pid > 0) {
        print_forked(pid);
        exit(0);
    }
    // Detached from the starting terminal: its hang-up does not reach us.
    if (pid == 0) setsid();
    // Reached by the child, and also by the original process when fork failed: it then boots the
    // server itself, still in its old session.
    dup2_runing_log();
    run_boot();
}

// Uses only kill and _exit, which may be called from a signal handler. The test for a positive pid
// matters, since kill with 0 would signal the whole process group.
static void on_watchdog_term(int) {
    if (g_server_pid > 0) kill(g_server_pid, SIGTERM);
    _exit(0);
}

static void boot_with_daemon_mode() {
    fflush(stdout);
    pid_t pid = fork();
    if (pid > 0) {
        // The PID shown here is the watchdog's, not that of the server it forks.
        print_forked(pid);
        exit(0);
    }
    if (pid == 0) setsid();
    dup2_runing_log();
    struct sigaction sa = {};
    sa.sa_handler = on_watchdog_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);
    int delay = 0;
    for (;;) {
        // Stop signals stay blocked across the fork so that the new server's
        // pid is recorded before the handler can run.
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGABRT);
        sigprocmask(SIG_BLOCK, &set, &old);
        time_t started = time(nullptr);
        pid_t srv = fork();
        if (srv == 0) {
            // Default actions come back before the mask is lifted, so a stop signal arriving now
            // cannot run the watchdog's handler inside the server.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGABRT, SIG_DFL);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            run_boot();
        }
        if (srv < 0) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            run_boot();
        }
        // A stop signal that came since the block is still pending. It is delivered when the mask
        // is restored below, and the handler then finds this pid.
        g_server_pid = srv;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        int st = 0;
        // A signal can interrupt the wait while the server still runs; only EINTR repeats it.
        while (waitpid(srv, &st, 0) < 0 && errno == EINTR) {}
        // Reaped: the id may be given to another process now, which a stop
        // signal must never reach.
        g_server_pid = 0;
        // Only a normal exit with status 3 ends the watchdog. A server killed by a signal, or
        // ending with any other status including 0, is started again.
        if (WIFEXITED(st) && WEXITSTATUS(st) == 3) exit(0);
        // Takes the previous delay and the server's lifetime in whole seconds, so the next pause
        // can depend on both.
        delay = watchdog_restart_delay(delay, (int64_t)(time(nullptr) - started));
        sleep((unsigned)delay);
    }
}

// Leaves the mode, directories, option variables and log ready for the boot functions. The program
// name is set before get_binpath, which compares it with the path it reads.
void lm_prepare(int argc, char** argv) {
    init_locale("LC_COLLATE", LC_COLLATE, "");
    init_locale("LC_CTYPE", LC_CTYPE, "");
    init_locale("LC_MONETARY", LC_MONETARY, "C");
    init_locale("LC_NUMERIC", LC_NUMERIC, "C");
    init_locale("LC_TIME", LC_TIME, "C");
    init_xmsg_htab();
    get_progname(argv[0]);
    get_binpath();
    get_workpath(argc, argv);
    qsort_boot_opts();
    optcnt = argc;
    for (;;) {
        // Each pass handles one option and runs its handler. Positive results need no action here,
        // because the handler has already stored what it found.
        int rc = getopt_(argc, argv);
        if (rc == -99) break;
        if (rc == -2) fatal_error("Try \"%s%c%s --help\" for more information.\n", install_dir, dir_separator, bin_name);
        if (rc == -1) fatal_error("illegal option (%s)\n", argv[optind_]);
    }
    print_boot_info();
    open_running_log("stdout.txt");
}

int lm_main(int argc, char** argv) {
    lm_prepare(argc, argv);
    if (running_mode & RUN_SERVER)
        boot_with_background_mode();
    else if (running_mode & RUN_DAEMON)
        boot_with_daemon_mode();
    else
        boot_with_foreground_mode();
    return 0;
}
