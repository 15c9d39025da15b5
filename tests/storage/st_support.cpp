// Test tooling for the storage tests (see st_support.h).
#include "tests/storage/st_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <pthread.h>
#include <strings.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <libaio.h>

#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "storage/buff_int.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/support/test_thd.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"


namespace st {
// Records in the order reg_redo_item took them, guarded by redo_mu. Positions rise by 64, so the
// first two records sit at 64 and 128.
std::vector<RedoRec> redo_log;
std::mutex redo_mu;
// With redo_gate set, flush_redo_log blocks until this reaches the position asked for. Raise it
// under redo_mu and notify redo_cv, or the waiter does not see the change.
uint64_t redo_written;
bool redo_gate;
std::condition_variable redo_cv;
std::vector<uint64_t> redo_flush_calls;
std::vector<std::pair<int, int>> space_errors;
std::vector<std::string> events, traces;
std::mutex log_mu;
// The I/O hooks hold a descriptor number, and -1 turns a hook off.
std::atomic<int> fail_read_fd{-1}, fail_write_fd{-1}, gate_read_fd{-1};
std::atomic<int> reads_waiting{0};
std::atomic<int> pwrites{0};
std::atomic<int> failed_pwrites{0};
std::atomic<bool> fail_io_setup{false};
std::atomic<int> short_write_fd{-1}, zero_write_fd{-1}, eintr_writes{0}, short_aio_fd{-1};
std::atomic<int> refuse_direct_fd{-1}, direct_refusals{0};
std::atomic<int> fail_sync_fd{-1};
std::string fail_sync_path;
std::vector<std::string> sync_log;
std::function<void(const RedoRec&)> on_redo;
static std::mutex gate_mu;
static std::condition_variable gate_cv;
// Guarded by gate_mu. Once true it stays true until the next setup().
static bool gate_open;
std::string dir;
static std::vector<Thread*> running;

// Reads already held are released by gate_open, and clearing gate_read_fd lets later reads skip
// the gate.
void open_read_gate() {
    std::lock_guard<std::mutex> g(gate_mu);
    gate_open = true;
    gate_read_fd = -1;
    gate_cv.notify_all();
}

static std::string read_file(const std::string& p) {
    std::string out;
    FILE* f = fopen(p.c_str(), "rb");
    // A missing file reads as empty, so the log counts built on this come out as 0.
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// The rows of the trace (or event) log that name the kind and hold the text.
static int log_count(const char* file, const std::string& kind, const std::string& part) {
    std::string log = read_file(dir + "/LMLOG/" + file);
    int rows = 0;
    size_t pos = 0;
    // A row starts at the byte 0x1e, and kind must appear in it before the first match of part.
    // For rows "A x x" and "B x", kind "A" and part "x" give 1: the second x of the first row is
    // skipped, and the B row lacks the kind.
    while ((pos = log.find(part, pos)) != std::string::npos) {
        size_t row = log.rfind("\x1e", pos);
        size_t start = row == std::string::npos ? 0 : row;
        if (log.substr(start, pos - start).find(kind) != std::string::npos) rows++;
        // Continuing from the next separator keeps a row with several matches from being counted
        // twice.
        size_t next = log.find("\x1e", pos);
        if (next == std::string::npos) break;
        pos = next;
    }
    return rows;
}

bool has_trace(const std::string& kind, const std::string& part) { return trace_count(kind, part) > 0; }
int trace_count(const std::string& kind, const std::string& part) { return log_count("TRACE.LOG", kind, part); }
bool has_event(const std::string& kind, const std::string& part) { return log_count("EVENT.LOG", kind, part) > 0; }

struct Thread {
    pthread_t id;
    void (*fn)(void*);
    void* arg;
};

static void* thread_entry(void* p) {
    Thread* t = (Thread*)p;
    // The thread context is attached and detached on the worker itself, around fn, because both
    // calls act on the calling thread.
    lm_test_attach_thread(6);
    t->fn(t->arg);
    lm_test_detach_thread();
    return nullptr;
}

// The caller owns the returned Thread. join() deletes it, and so does join_within() when it
// succeeds.
Thread* spawn(void (*fn)(void*), void* arg) {
    Thread* t = new Thread{{}, fn, arg};
    pthread_create(&t->id, nullptr, thread_entry, t);
    return t;
}

void join(Thread* t) {
    pthread_join(t->id, nullptr);
    delete t;
}

// The predicate is tested before each sleep and once more at the limit: ms = 3 gives up to four
// tests and three sleeps, and ms = 0 tests once without sleeping.
bool wait_for(const std::function<bool()>& pred, int ms) {
    for (int waited = 0; !pred(); waited++) {
        if (waited >= ms) return false;
        usleep(1000);
    }
    return true;
}

// On false the thread is still running and t still belongs to the caller, who can wait again or
// call join().
bool join_within(Thread* t, int ms) {
    struct timespec ts;
    // pthread_timedjoin_np takes an absolute CLOCK_REALTIME time, not a duration.
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (long)(ms % 1000) * 1000000;
    // tv_nsec must stay below one billion. At 10.7 s with ms = 1500 the sum is 11 s and
    // 1,200,000,000 ns, which carries to 12 s and 200,000,000 ns.
    if (ts.tv_nsec >= 1000000000) ts.tv_sec++, ts.tv_nsec -= 1000000000;
    if (pthread_timedjoin_np(t->id, nullptr, &ts) != 0) return false;
    delete t;
    return true;
}

void unstick(int space, int blk) {
    uint32_t bucket;
    BuffGrp* g = buff_grp_of(space, blk, &bucket);
    // The waiters are moved to a local list under the group's mutex and posted after it is
    // released, so a woken thread does not run straight into the held mutex.
    XList wake;
    xlist_init(&wake);
    pthread_mutex_lock(&g->mutex);
    if (Buffer* b = find_buf(g, bucket, space, blk)) fail_buf_waiters(b, &wake);
    pthread_mutex_unlock(&g->mutex);
    post_wake_list(&wake);
}

static bool lbuff_thread;

void start_threads(bool mem_thread, bool writer) {
    // Asynchronous I/O gets a single write-back thread whatever the setting. Otherwise
    // write_back_thd_num decides, with a minimum of one: 4 starts four sync_wb_daem threads, 0
    // starts one.
    int wb_threads = datafile_use_aio || write_back_thd_num < 1 ? 1 : write_back_thd_num;
    for (int i = 0; i < wb_threads; i++) running.push_back(spawn(datafile_use_aio ? async_wb_daem : sync_wb_daem, nullptr));
    if (mem_thread) running.push_back(spawn(buff_mem_maintd, nullptr));
    if (writer) running.push_back(spawn(buff_maint_daem, nullptr));
    running.push_back(spawn(lbuff_maint_daem, nullptr));
    lbuff_thread = true;
    // Let the loops mark themselves running before anyone stops them.
    usleep(20000);
}

void join_threads() {
    // Makes a second call harmless, so a test may join the threads itself before teardown() does.
    if (running.empty()) return;
    // The stop requests come before the joins, since the daemons loop until told to stop. The
    // flags are reset after the last join: earlier, a daemon could miss its stop, and if left set,
    // the next start_threads() would meet them.
    stop_buff_thds();
    stop_wb_thds();
    if (lbuff_thread) stop_lbuff_thds();
    for (Thread* t : running) join(t);
    running.clear();
    lbuff_thread = false;
    reset_wb_stop();
    reset_buff_thds_stop();
    reset_lbuff_stop();
}

std::string os_path(const char* db) {
    char* p = db_path_to_os_path(db);
    return p ? std::string(p) : std::string();
}

int64_t file_size(const std::string& path) {
    struct stat st;
    // -1 marks a path that cannot be examined, which keeps it apart from an empty file's 0.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool on_memory_fs(const std::string& path) {
    struct statfs sf{};
    // A failed statfs also gives false, so false does not prove that the path is on a disk.
    return statfs(path.c_str(), &sf) == 0 && (sf.f_type == TMPFS_MAGIC || sf.f_type == RAMFS_MAGIC);
}

// Whether path is a directory on a file system that keeps its data on a
// device.
static bool on_disk_fs(const std::string& path) {
    struct statfs sf{};
    // With an error_code the filesystem call reports trouble by returning false instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && statfs(path.c_str(), &sf) == 0 && sf.f_type != TMPFS_MAGIC &&
           sf.f_type != RAMFS_MAGIC;
}

// Tries /tmp, then the parent of LM_BIN_DIR (/build/bin gives /build). An empty result means
// neither is on a disk, and the caller has to handle that.
std::string disk_dir() {
    if (on_disk_fs("/tmp")) return "/tmp";
    const char* bin = getenv("LM_BIN_DIR");
    if (!bin) return "";
    std::error_code ec;
    std::string tree = std::filesystem::weakly_canonical(std::string(bin) + "/..", ec).string();
    return !ec && on_disk_fs(tree) ? tree : "";
}

// Builds a fresh directory, puts the settings and the doubles back to their starting state, then
// starts the managers. Call it before make_space(), and pair it with teardown().
void setup(int pool_mb, int groups, bool aio, const std::string& parent) {
    std::string tmpl = parent + "/lm_storage_XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl then holds the real directory name.
    if (!mkdtemp(tmpl.data())) abort();
    dir = tmpl;
    for (const char* d : {"/DATA", "/TEMP", "/CATA", "/LMLOG", "/SETUP", "/BIN"}) mkdir((dir + d).c_str(), 0770);
    // The mount map of this directory: /DATA, /TEMP and /CATA below it.
    {
        std::string ini;
        for (const char* d : {"/DATA", "/TEMP", "/CATA"}) ini += std::string(d) + "   " + dir + d + "\r\n";
        FILE* f = fopen((dir + "/SETUP/mount.ini").c_str(), "wb");
        fwrite(ini.data(), 1, ini.size(), f);
        // Closing writes out the buffered text, so it has to come before the map is loaded.
        fclose(f);
        load_mount_info((dir + "/BIN").c_str());
    }
    // The logs are written under ./LMLOG: run in the test's directory.
    if (chdir(dir.c_str()) != 0) abort();
    init_err_mgr();
    g_chunk_size = 1 << 20;
    size_per_chunk = 1;
    cata_parti_num = groups;
    datafile_use_aio = aio;
    max_write_back_num = 8;
    write_back_thd_num = 1;
    enable_monitor = 1;
    ena_share_sga = false;
    def_data_space_size = 8;
    def_temp_space_size = 8;
    def_file_step_size = 1;
    max_temp_space_size = -1;
    auto_extend_dfile = false;
    data_file_append_mode = 0;
    datafile_write_through = false;
    catalog_write_through = 1;
    checkpoint_delay = 15;
    g_datafile_flag = 0;
    clu_node_num = 1;
    sys_clock = 100000;
    // save_ctl_all() and teardown() walk this table and skip null slots, so stale pointers from an
    // earlier test must not remain.
    memset(all_spaces, 0, sizeof all_spaces);
    all_space_num = 1;
    data_space_num = temp_space_num = undo_space_num = 0;
    data_alloc_no = temp_alloc_no = 0;
    sys_space = undo_sys_space = nullptr;
    undo_sys_id = 257;
    // Emptying the log also restarts the positions at 64.
    redo_log.clear();
    redo_written = 0;
    redo_gate = false;
    redo_flush_calls.clear();
    space_errors.clear();
    events.clear();
    traces.clear();
    init_tmp_store_mgr();
    // Hooks are cleared before the managers start: the system reuses descriptor numbers, so a
    // leftover hook could hit an unrelated file of this test.
    fail_read_fd = fail_write_fd = gate_read_fd = -1;
    short_write_fd = zero_write_fd = short_aio_fd = fail_sync_fd = refuse_direct_fd = -1;
    direct_refusals = 0;
    fail_sync_path.clear();
    eintr_writes = 0;
    failed_pwrites = 0;
    sync_log.clear();
    on_redo = nullptr;
    gate_open = false;
    pwrites = 0;
    reset_wb_stop();
    reset_buff_thds_stop();
    // The managers start after the settings above are assigned, so they run with this test's
    // values.
    init_space_mgr();
    init_datafile_mgr();
    init_buff_mgr(pool_mb);
    init_lbuff_mgr(4);
    init_buff_io();
    curr_thd()->res_num = 0;
}

void teardown() {
    // The threads end before the data files are closed, otherwise a daemon could do I/O on a
    // closed or reused descriptor.
    join_threads();
    open_read_gate();
    fail_read_fd = fail_write_fd = -1;
    short_write_fd = zero_write_fd = short_aio_fd = fail_sync_fd = refuse_direct_fd = -1;
    direct_refusals = 0;
    fail_sync_path.clear();
    eintr_writes = 0;
    on_redo = nullptr;
    for (int i = 0; i < MAX_SPACES; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts) continue;
        // Both descriptors of each file: an open one keeps the removed
        // file's blocks allocated until the process ends.
        for (DataFile* f = ts->files; f;) {
            // The link is read first so that the walk does not touch f after it has been closed.
            DataFile* next = f->next;
            close_data_file(f);
            f = next;
        }
        ts->files = nullptr;
        all_spaces[i] = nullptr;
    }
    // Setting a closed handle to -1 keeps a later teardown from closing a reused descriptor
    // number.
    for (int32_t* h : {&h_error_log, &h_event_log, &h_trace_log})
        if (*h > 0) {
            close(*h);
            *h = -1;
        }
    // Leaves the test directory before removing it, so the process does not keep a deleted working
    // directory.
    if (chdir("/tmp") != 0) abort();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

Tablespace* make_space(const char* name, int kind, int size_mb, int max_mb, int step_mb) {
    // The path text outlives the call because the buffers are static. They are used in rotation:
    // the 65th call overwrites the first path.
    static char paths[64][256];
    static int np;
    char* path = paths[np++ % 64];
    snprintf(path, 256, "%s/%s.DBF", kind == SPACE_TEMP ? "/TEMP" : "/DATA", name);
    // Sizes go from megabytes to bytes, and a negative max_mb becomes -1. The cast comes before
    // the shift because 2048 MB is 2147483648 bytes, more than a 32-bit int holds.
    TFile f{path, max_mb < 0 ? -1 : (int64_t)max_mb << 20, (int64_t)size_mb << 20, (int64_t)step_mb << 20};
    return create_tablespace(name, &f, 1, kind);
}

// Returns 0 when fn does not throw. Exceptions other than LMEx pass through to the caller.
int err_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}

// The result comes back through ts because ASSERT_TRUE needs a void function. If the file has no
// direct descriptor, the set-up is torn down here and *ts stays null, so check it before use.
void direct_space(bool aio, const std::string& parent, int size_mb, Tablespace** ts, const char* what) {
    *ts = nullptr;
    setup(8, 1, aio, parent);
    Tablespace* t = make_space("D1", SPACE_DATA, size_mb);
    ASSERT_TRUE(flush_all_buffs()) << what;
    if (t->files->dio_fd <= 0) {
        teardown();
        return;
    }
    *ts = t;
}

}  // namespace st

using namespace st;

// ---- doubles of other layers' services ----

// Undo registration without the undo log: the item goes to the redo double
// (the storage tests run one transaction at a time).
uint64_t undo_reg_item(TransCtl* ctl, void* item, int32_t len) {
    // Stamps the item before it is copied into the log: bytes 16-23 take the previous undo
    // position, 24-31 l_tid, 32-35 curr_cid. This chains the items backwards: starting from 0, an
    // item at 64 stores 0, and the next one stores 64.
    uint8_t* p = (uint8_t*)item;
    memcpy(p + 16, &ctl->cmd_undo_pos, 8);
    memcpy(p + 24, &ctl->l_tid, 8);
    memcpy(p + 32, &ctl->curr_cid, 4);
    uint64_t pos = reg_redo_item(item, len);
    ctl->cmd_undo_pos = (int64_t)pos;
    return pos;
}

// The item alone; the caller registers the change's record after it.
uint64_t undo_reg_item_then(TransCtl* ctl, void* item, int32_t len, RedoFollow*) {
    return undo_reg_item(ctl, item, len);
}

// The body is copied, so the caller may reuse its buffer at once.
uint64_t reg_redo_item(void* body, int32_t length) {
    RedoRec rec;
    {
        std::lock_guard<std::mutex> g(redo_mu);
        // An empty log counts as position 0, so the first record gets 64 and 0 is not handed out.
        uint64_t pos = (redo_log.empty() ? 0 : redo_log.back().pos) + 64;
        redo_log.push_back({pos, std::vector<uint8_t>((uint8_t*)body, (uint8_t*)body + length)});
        rec = redo_log.back();
    }
    // Runs after redo_mu is released, so the hook may lock it or register more records. It gets a
    // copy because another thread may grow the vector meanwhile.
    if (on_redo) on_redo(rec);
    return rec.pos;
}

// A group: a type-84 mark, its records, a type-85 mark (as the writer
// frames it); the position of the first mark.
uint64_t reg_xgroup(XGroupItem* items) {
    uint8_t mark[28] = {};
    mark[0] = 84;
    uint64_t begin = reg_redo_item(mark, 28);
    // On an empty log, two items give the mark 64, the items 128 and 192, and the end mark 256; 64
    // is returned. An empty list still yields both marks.
    for (XGroupItem* i = items; i; i = i->next) reg_redo_item(i->body, get_xsize(i->body));
    mark[0] = 85;
    reg_redo_item(mark, 28);
    return begin;
}

uint64_t flush_redo_log(uint64_t pos) {
    std::unique_lock<std::mutex> g(redo_mu);
    // Recorded before the wait, so a test can see that a flush was asked for while it is still
    // blocked.
    redo_flush_calls.push_back(pos);
    // Waiting releases redo_mu, so other threads can go on registering records. A flush to 128
    // with redo_written at 64 blocks until it reaches 128.
    if (redo_gate) redo_cv.wait(g, [&] { return redo_written >= pos; });
    return pos;
}

void forcibly_checkpoint(bool) { traces.push_back("CHECKPOINT|"); }
// Grants at once, but a pending interrupt ends the call as the lock
// manager's does (outside a rollback).
int lock(uint64_t, int32_t, int32_t) {
    if (!intr_deferred()) check_lock_intr();
    return 1;
}
void unlock(uint64_t, int32_t) {}
int glock(uint64_t, int32_t, int32_t) { return 1; }
void gunlock(uint64_t, int32_t) {}

void report_space_error(int32_t space, int32_t blk) {
    std::lock_guard<std::mutex> g(log_mu);
    space_errors.push_back({space, blk});
}
void report_store_error(Store*, int32_t) {}
void rnt_invalid_copy(int32_t gsto, int32_t node, int32_t sto) {
    std::lock_guard<std::mutex> g(log_mu);
    traces.push_back("INVALID_COPY|" + std::to_string(gsto) + "," + std::to_string(node) + "," + std::to_string(sto));
}

// The control file: the spaces saved by the last save_ctl_all.
struct CtlSpace {
    int id, kind;
    std::string name;
    struct F {
        std::string name;
        int64_t max, step;
    };
    std::vector<F> files;
};
static std::vector<CtlSpace> ctl_spaces;
static size_t ctl_pos;

void save_ctl_all() {
    {
        std::lock_guard<std::mutex> g(log_mu);
        // Shares the log with the file syncs, so a test can check the order of the two.
        sync_log.push_back("ctl");
    }
    ctl_spaces.clear();
    for (int i = 0; i < MAX_SPACES; i++) {
        Tablespace* ts = all_spaces[i];
        if (!ts || ts->kind == SPACE_GSYS) continue;
        // A space with a media error is saved under its negated id, 5 as -5, and load_space_info()
        // returns it that way.
        CtlSpace c{ts->media_error ? -ts->id : ts->id, ts->kind, ts->name, {}};
        for (DataFile* f = ts->files; f; f = f->next) c.files.push_back({f->name, f->maximum, f->step});
        ctl_spaces.push_back(c);
    }
}
void ctl_seek_space_info() { ctl_pos = 0; }
// Call ctl_seek_space_info() first, then repeat this until it returns false. The name and files
// are allocated from the current memory context, and DataFile fields other than name, maximum,
// step and next stay zero.
bool load_space_info(int32_t& id, int32_t& kind, char*& name, DataFile*& files) {
    if (ctl_pos >= ctl_spaces.size()) return false;
    CtlSpace& c = ctl_spaces[ctl_pos++];
    id = c.id;
    kind = c.kind;
    name = mc_strdup(curr_mem(), c.name.c_str());
    files = nullptr;
    // Appending through the address of the last link keeps the files in their saved order.
    DataFile** tail = &files;
    for (auto& f : c.files) {
        DataFile* d = (DataFile*)mc_alloc0(curr_mem(), sizeof(DataFile));
        d->name = mc_strdup(curr_mem(), f.name.c_str());
        d->maximum = f.max;
        d->step = f.step;
        *tail = d;
        tail = &d->next;
    }
    return true;
}

// ---- I/O interposition: the test binary's pread/pwrite/io_setup win over
// the C library's, so chosen reads and writes can fail or wait. ----

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t off) {
    if (fd == fail_read_fd) {
        errno = EIO;
        return -1;
    }
    if (fd == gate_read_fd) {
        std::unique_lock<std::mutex> g(gate_mu);
        // Lets a test wait until a read is really held at the gate before it goes on.
        reads_waiting++;
        gate_cv.wait(g, [] { return gate_open; });
        reads_waiting--;
        // Tested again after the wait, so a test can hold a read, set fail_read_fd and then open
        // the gate to make that same read fail.
        if (fd == fail_read_fd) {
            errno = EIO;
            return -1;
        }
    }
    // Goes straight to the kernel, since calling pread here would call this function again.
    return syscall(SYS_pread64, fd, buf, n, off);
}

// Whether fd is the file a write hook names by its plain descriptor: data
// files are opened a second time for direct block writes.
static bool hooked(int fd, int hook) {
    if (hook < 0) return false;
    if (fd == hook) return true;
    struct stat a, b;
    // Device and inode together identify a file, so two descriptors opened separately on it still
    // match.
    return fstat(fd, &a) == 0 && fstat(hook, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a write to fd is a direct write that refuse_direct_fd refuses.
static bool refused_direct(int fd) {
    // Writes through the plain descriptor of the same file lack O_DIRECT and pass.
    if (!hooked(fd, refuse_direct_fd) || !(fcntl(fd, F_GETFL) & O_DIRECT)) return false;
    direct_refusals++;
    return true;
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    if (refused_direct(fd)) {
        errno = EINVAL;
        return -1;
    }
    if (hooked(fd, fail_write_fd)) {
        failed_pwrites++;
        errno = EIO;
        return -1;
    }
    // Each EINTR uses up one count, so 2 interrupts two writes. The second test takes the count
    // atomically, so two threads cannot both claim the last one.
    if (eintr_writes > 0 && eintr_writes-- > 0) {
        errno = EINTR;
        return -1;
    }
    if (hooked(fd, zero_write_fd)) return 0;
    // Counted before shortening: a halved 8192-byte write still counts once, while failed,
    // interrupted and zero writes do not.
    if (n == 8192) pwrites++;
    // A single byte is not cut, so a caller that loops over the remainder still finishes.
    if (hooked(fd, short_write_fd)) n = n > 1 ? n / 2 : n;
    return syscall(SYS_pwrite64, fd, buf, n, off);
}

extern "C" int io_submit(io_context_t ctx, long nr, struct iocb* ios[]) {
    // The whole batch is checked before anything is changed or submitted. Errors come back as
    // negative values, as libaio callers expect, not through errno.
    for (long i = 0; i < nr; i++)
        if (refused_direct((int)ios[i]->aio_fildes)) return -EINVAL;  // none submitted
    for (long i = 0; i < nr; i++)
        if (hooked((int)ios[i]->aio_fildes, short_aio_fd) && ios[i]->u.c.nbytes > 1) ios[i]->u.c.nbytes /= 2;
    long r = syscall(SYS_io_submit, (unsigned long)ctx, nr, ios);
    // The raw system call returns -1 and sets errno, so the result is converted to libaio's form.
    return r < 0 ? -errno : (int)r;
}

// The path of an open descriptor (for the sync log).
static std::string fd_path(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    // readlink adds no terminating zero, so the length it returns sets the end of the string.
    return n > 0 ? std::string(path, n) : std::string();
}

static int logged_sync(int fd, long nr) {
    std::string path = fd_path(fd);
    {
        std::lock_guard<std::mutex> g(log_mu);
        // Logged before the failure test, so syncs made to fail appear in the log too.
        sync_log.push_back("sync " + path);
    }
    // The path form also catches a file opened later, whose descriptor is not known in advance. It
    // must equal the path that /proc reports.
    if (fd == fail_sync_fd || (!fail_sync_path.empty() && path == fail_sync_path)) {
        errno = EIO;
        return -1;
    }
    return (int)syscall(nr, fd);
}

extern "C" int fsync(int fd) { return logged_sync(fd, SYS_fsync); }
extern "C" int fdatasync(int fd) { return logged_sync(fd, SYS_fdatasync); }

extern "C" int io_setup(int nr, io_context_t* ctx) {
    if (fail_io_setup) return -EAGAIN;
    long r = syscall(SYS_io_setup, nr, ctx);
    return r < 0 ? -errno : 0;
}
