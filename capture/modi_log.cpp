// Change-log files and partitions (see modi_log.h).
#include "capture/modi_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/modi.h"
#include "capture/modi_fno.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

// Writes captured changes to numbered data files and keeps table definitions in a metadata file
// beside them. Items enter a partition's queue through modi_log_write_item; the partition's writer
// takes them off in modi_writer_step, finds or makes the ModiLog and lets write_item place them.
// Definitions also go into a hash cache, from which cache_get_ddl_modi_log picks the one that held
// at a row's position. A failed write or sync stops the partition, and later items are dropped.
// Where both are held, a partition's list_lock is taken before a log's own lock.
// open_modify_logs_unopened must run first, as it sets up the locks and queues.
MLogParti modi_partis[MODI_PARTI_MAX];
int32_t modi_parti_num;
int64_t modi_pice_len;

static ssize_t sys_pwrite(int fd, const void* buf, size_t n, off_t pos) { return pwrite(fd, buf, n, pos); }
static int sys_fdatasync(int fd) { return fdatasync(fd); }
// Writes and syncs go through these pointers, so another function can be put in place of the
// system call, for instance to make a write fail.
ssize_t (*modi_pwrite)(int, const void*, size_t, off_t) = sys_pwrite;
int (*modi_fdatasync)(int) = sys_fdatasync;

namespace {

std::string os_dir;
// Taken only to add to the chains; lookups walk them without it.
pthread_rwlock_t meta_lock;
bool meta_lock_ready;
// Chains are picked by table id modulo 1024, with the newest definition at the head.
ModiMeta* meta_chains[1024];
pthread_mutex_t thd_no_lock = PTHREAD_MUTEX_INITIALIZER;
int next_writer_no;

const char* db_dir_name(int db, char* buf, size_t n) {
    snprintf(buf, n, "DB%08X", (unsigned)db);
    return buf;
}

// Relative names under "/MODI".
std::string data_rel(int db, unsigned parti, unsigned fno) {
    // Partition 1, file 10 gives LM_00000001_0000000A.DMF for database 0 and
    // DB00000005/DB_00000001_0000000A.DMF for database 5. get_log_last_finfo parses these names,
    // so the eight-digit fields must stay as they are.
    char b[96];
    if (db == 0)
        snprintf(b, sizeof b, "LM_%08X_%08X.DMF", parti, fno);
    else
        snprintf(b, sizeof b, "DB%08X/DB_%08X_%08X.DMF", (unsigned)db, parti, fno);
    return b;
}
std::string meta_rel(int db, unsigned parti) {
    char b[96];
    if (db == 0)
        snprintf(b, sizeof b, "META/LM_%03X.meta", parti);
    else
        snprintf(b, sizeof b, "DB%08X/META/DB_%03X.meta", (unsigned)db, parti);
    return b;
}

// mkdir -p of a directory.
void make_path(const std::string& dir) {
    // Starting at 1 skips a leading slash. For ./LHOME/LMODI it makes ., ./LHOME and ./LHOME/LMODI
    // in turn; results are ignored because an existing directory fails too, and a real failure
    // shows when a file is opened.
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0770);
}

void make_dirs(int db) {
    std::string base = modi_os_dir();
    make_path(base);
    if (db == 0) {
        mkdir((base + "/META").c_str(), 0770);
        return;
    }
    char d[16];
    std::string dir = base + "/" + db_dir_name(db, d, sizeof d);
    mkdir(dir.c_str(), 0770);
    mkdir((dir + "/META").c_str(), 0770);
}

int open_path(const std::string& path, int db, bool create) {
    int fd = open(path.c_str(), O_RDWR | O_NOATIME | O_CLOEXEC);
    // Linux refuses O_NOATIME with EPERM to a process that does not own the file, so the open is
    // tried again without it.
    if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (create) {
        // Made under a hidden name with its mode set, then linked to its
        // name: the file never shows under its name with the umask's mode.
        make_dirs(db);
        size_t slash = path.rfind('/');
        // The leading dot also keeps the temporary name from matching the prefix that
        // get_log_last_finfo looks for.
        std::string tmp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
        fd = mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        fchmod(fd, 0660);
        if (link(tmp.c_str(), path.c_str()) != 0) {
            // Made meanwhile by another opener: use that one.
            close(fd);
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        }
        // After a successful link the descriptor stays on the same file; only its second name goes
        // away.
        unlink(tmp.c_str());
        return fd;
    }
    // A file that must already exist gets one more chance after three seconds, so a caller without
    // create can block that long.
    sleep(3);
    return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

MLogParti* parti_of(unsigned p) { return &modi_partis[p % MODI_PARTI_MAX]; }

// The writer of a partition stops for good after a failed write or sync.
void stop_writer(unsigned parti, const std::string& file, int err) {
    MLogParti* p = parti_of(parti);
    // The first failure is the one kept; later ones would hide the cause.
    if (p->failed) return;
    snprintf(p->fail_file, sizeof p->fail_file, "%s", file.c_str());
    p->fail_errno = err;
    // Said before the stop is seen: whoever finds the partition stopped can
    // already read why in the event log.
    reg_sys_event("MODI", "SYSTEM", "", "change log partition %u stopped: writing %s failed (errno %d)", parti,
                  file.c_str(), err);
    reg_sys_trace("LMODI", "change log partition %u stopped: writing %s failed (errno %d)", parti, file.c_str(), err);
    // The release store pairs with the acquire load in modi_parti_failed: a thread that sees
    // failed set also sees the file name and errno stored above.
    __atomic_store_n(&p->failed, true, __ATOMIC_RELEASE);
}

// One write at a position, tried once more on failure (a short write counts
// as one); false when both failed.
bool checked_write(int fd, const void* buf, size_t n, off_t pos, int* err) {
    for (int i = 0; i < 2; i++) {
        // A short write leaves errno alone, so it is cleared first; a value still 0 afterwards is
        // reported as EIO. The second try writes the whole buffer again at the same position and
        // covers what the first one left.
        errno = 0;
        ssize_t w = fd < 0 ? -1 : modi_pwrite(fd, buf, n, pos);
        if (w == (ssize_t)n) return true;
        *err = fd < 0 ? EBADF : errno ? errno : EIO;
    }
    return false;
}

bool checked_sync(int fd, int* err) {
    for (int i = 0; i < 2; i++) {
        errno = 0;
        if (fd >= 0 && modi_fdatasync(fd) == 0) return true;
        *err = fd < 0 ? EBADF : errno ? errno : EIO;
    }
    return false;
}

// Walks the records of a file from its start. Returns the end of the last
// whole record; *ended is set when that record is the end-of-file marker.
// data_file: records must sit where their FPOS says (meta records name
// their place in the data files instead).
int64_t walk_records(int fd, int64_t size, bool data_file, bool* ended) {
    int64_t off = 0;
    *ended = false;
    while (off + MODI_REC_HEAD <= size) {
        ModiRecHead h;
        if (pread(fd, &h, sizeof h, off) != (ssize_t)sizeof h) break;
        // The marker is tested before the position check, so it counts whether or not its fpos was
        // filled in.
        if (h.action == MODI_ACT_EOF) {
            if (h.dat_len != 0) break;
            off += MODI_REC_HEAD;
            *ended = true;
            break;
        }
        // A length that is negative or runs past the end of the file marks a torn record, and the
        // walk stops in front of it. A file of 1000 bytes whose record at 900 claims to end at
        // 1100 gives 900.
        if (h.dat_len < 0 || off + MODI_REC_HEAD + (int64_t)h.dat_len > size) break;
        // Bytes that merely look like a header are caught here, since write_item stamps each data
        // record with its own offset.
        if (data_file && (int64_t)h.fpos != off) break;
        off += MODI_REC_HEAD + h.dat_len;
    }
    return off;
}

// Cuts what follows the last whole record (a crash during a write).
int64_t cut_torn_tail(int fd, const std::string& path, unsigned parti, bool data_file, bool* ended) {
    struct stat st;
    // Without a usable descriptor the log counts as empty and not ended, which also ends the
    // constructor's search for an open file.
    if (fd < 0 || fstat(fd, &st) != 0) {
        *ended = false;
        return 0;
    }
    // Whatever follows an end-of-file marker lies past the returned end and is cut as well.
    int64_t end = walk_records(fd, st.st_size, data_file, ended);
    if (end < st.st_size) {
        if (ftruncate(fd, end) != 0) {
            stop_writer(parti, path, errno);
        }
        reg_sys_event("MODI", "SYSTEM", "", "change log %s: %lld bytes of a torn last record cut at %lld",
                      path.c_str(), (long long)(st.st_size - end), (long long)end);
    }
    return end;
}

void record_max_fn(int db, unsigned parti, unsigned file_no) {
    // When two nodes share the partitions, just the node that is major for this one writes its
    // row.
    if (!parti_of(parti)->major) return;
    try {
        set_modify_log_max_fn(db, (int)parti, (int)file_no);
    } catch (const LMEx&) {
        // The error is swallowed so that logging goes on. A row that lags behind the files is made
        // good by the ModiLog constructor, which looks in the directory for a higher number.
        reg_sys_trace("LMODI", "set max file no(%d,%u,%u) failed", db, parti, file_no);
    }
}

ModiRecHead eof_marker() {
    ModiRecHead h;
    memset(&h, 0, sizeof h);
    h.action = MODI_ACT_EOF;
    return h;
}

}  // namespace

// The directory that "/MODI" maps to as every path under it maps (the
// first mapping that covers it, letter case ignored), so that the files
// the writer makes are where the readers of "/MODI/..." paths look.
const char* modi_os_dir() {
    // Worked out once and then kept, so later mount changes have no effect until
    // open_modify_logs_unopened clears it.
    if (os_dir.empty()) {
        char m[4096];
        os_dir = fir_mount && mapped_dir("/MODI", m, sizeof m) ? m : "./LHOME/LMODI";
    }
    return os_dir.c_str();
}

char* modi_log_db_path(int db, unsigned parti, unsigned file_no) {
    std::string s = "/MODI/" + data_rel(db, parti, file_no);
    // The string lives in the current memory context, so it lasts no longer than that context.
    return mc_strdup(curr_mem(), s.c_str());
}

char* modi_log_os_path(int db, unsigned parti, unsigned file_no) {
    std::string s = std::string(modi_os_dir()) + "/" + data_rel(db, parti, file_no);
    return mc_strdup(curr_mem(), s.c_str());
}

int open_modi_log_file(int db, unsigned parti, unsigned file_no, bool create) {
    return open_path(std::string(modi_os_dir()) + "/" + data_rel(db, parti, file_no), db, create);
}

int open_modi_meta_file(int db, unsigned parti, bool create) {
    return open_path(std::string(modi_os_dir()) + "/" + meta_rel(db, parti), db, create);
}

int64_t get_mlog_file_len(int db, int parti, int file_no) {
    struct stat st;
    std::string p = std::string(modi_os_dir()) + "/" + data_rel(db, (unsigned)parti, (unsigned)file_no);
    return stat(p.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
}

// Finds the highest file number of a partition by listing the directory, and sets size to that
// file's length. Returns -1 with size 0 when the directory or a matching file is missing.
int get_log_last_finfo(int db, unsigned parti, long long& size) {
    size = 0;
    char d[16];
    std::string dir = std::string(modi_os_dir()) + (db ? std::string("/") + db_dir_name(db, d, sizeof d) : "");
    DIR* dp = opendir(dir.c_str());
    if (!dp) return -1;
    char prefix[32];
    snprintf(prefix, sizeof prefix, "%s%08X_", db ? "DB_" : "LM_", parti);
    size_t pl = strlen(prefix);
    int best = -1;
    while (dirent* e = readdir(dp)) {
        const char* n = e->d_name;
        if (strncasecmp(n, prefix, pl) != 0) continue;
        const char* dot = strchr(n + pl, '.');
        // Exactly eight characters must stand between the prefix and the dot:
        // LM_00000001_0000000A.DMF passes and gives file 10.
        if (!dot || dot - (n + pl) != 8) continue;
        unsigned v = 0;
        if (sscanf(n + pl, "%8X", &v) != 1) continue;
        if ((int)v > best) {
            struct stat st;
            std::string p = dir + "/" + n;
            // A file that vanished since it was listed is passed over, so best and size still
            // describe the same file.
            if (stat(p.c_str(), &st) != 0) continue;
            best = (int)v;
            size = st.st_size;
        }
    }
    closedir(dp);
    return best;
}

bool modi_parti_failed(int parti, const char** file, int* err) {
    MLogParti* p = parti_of((unsigned)parti);
    // The name and errno are read only after this acquire load has seen the stop; before that they
    // may be half written.
    if (!__atomic_load_n(&p->failed, __ATOMIC_ACQUIRE)) return false;
    if (file) *file = p->fail_file;
    if (err) *err = p->fail_errno;
    return true;
}

// ---- ModiLog ----------------------------------------------------------------

ModiLog::ModiLog(int db_, unsigned parti_, unsigned file_no_) : db(db_), parti(parti_), file_no(file_no_), offset(0) {
    pthread_mutex_init(&lock, nullptr);
    // A crash may have left files past the recorded number: continue the
    // newest one.
    long long sz = 0;
    int last = get_log_last_finfo(db, parti, sz);
    // If the row says 3 but the directory holds file 5, writing goes on in 5.
    if (last > (int)file_no) file_no = (unsigned)last;
    for (;;) {
        std::string path = std::string(modi_os_dir()) + "/" + data_rel(db, parti, file_no);
        dfd = open_modi_log_file(db, parti, file_no, true);
        bool ended = false;
        offset = cut_torn_tail(dfd, path, parti, true, &ended);
        if (dfd < 0) stop_writer(parti, path, errno ? errno : ENOENT);
        // An ended file takes no more records, so the loop moves to the next number. A file just
        // made is empty and has no marker, which stops the loop.
        if (!ended) break;
        // The file was closed before the next one was recorded.
        close(dfd);
        dfd = -1;
        file_no++;
        record_max_fn(db, parti, file_no);
    }
    std::string mpath = std::string(modi_os_dir()) + "/" + meta_rel(db, parti);
    mfd = open_modi_meta_file(db, parti, true);
    if (mfd < 0) {
        stop_writer(parti, mpath, errno ? errno : ENOENT);
        return;
    }
    bool ended = false;
    int64_t mend = cut_torn_tail(mfd, mpath, parti, false, &ended);
    int64_t off = 0;
    // Replay runs in file order, so each later definition lands in front of the earlier ones in
    // its chain, as the lookup needs.
    while (off + MODI_REC_HEAD <= mend) {
        ModiRecHead h;
        if (pread(mfd, &h, sizeof h, off) != (ssize_t)sizeof h) break;
        ModiData* d = (ModiData*)mc_alloc0(modi_mem, (uint32_t)(sizeof(ModiData) + (size_t)h.dat_len));
        d->h = h;
        if (pread(mfd, d->dat(), (size_t)h.dat_len, off + MODI_REC_HEAD) == (ssize_t)h.dat_len) {
            // The partition is set from this log, since cache lookups compare it with the
            // partition of the row.
            d->h.parti_no = (uint8_t)parti;
            cache_add_ddl_modi_log(d);
        }
        // The cache has copied what it needs, so the item can go.
        mc_free(d);
        off += MODI_REC_HEAD + h.dat_len;
    }
}

// Ends the current data file with a marker and goes on in the next number, even if the file is
// still empty. On a stopped or closed log it only reports the present number.
void ModiLog::end_segment(int& db_out, unsigned& file_no_out) {
    pthread_mutex_lock(&lock);
    int err = 0;
    ModiRecHead m = eof_marker();
    m.fno = (int32_t)file_no;
    m.fpos = (uint64_t)offset;
    std::string path = std::string(modi_os_dir()) + "/" + data_rel(db, parti, file_no);
    if (!parti_of(parti)->failed && !closed) {
        if (!checked_write(dfd, &m, sizeof m, offset, &err)) stop_writer(parti, path, err);
        if (dfd >= 0) close(dfd);
        file_no++;
        record_max_fn(db, parti, file_no);
        dfd = open_modi_log_file(db, parti, file_no, true);
        offset = 0;
        if (dfd < 0) stop_writer(parti, std::string(modi_os_dir()) + "/" + data_rel(db, parti, file_no), errno);
    }
    db_out = db;
    file_no_out = file_no;
    pthread_mutex_unlock(&lock);
}

// Places one item in the current data file and, when due, ends that file. The caller keeps
// ownership of the item, but its header is filled in here. On a stopped or closed log the item is
// dropped without an error.
void ModiLog::write_item(ModiData* item) {
    pthread_mutex_lock(&lock);
    MLogParti* p = parti_of(parti);
    int err = 0;
    std::string path = std::string(modi_os_dir()) + "/" + data_rel(db, parti, file_no);
    if (p->failed || closed) {
        pthread_mutex_unlock(&lock);
        return;
    }
    ModiRecHead& h = item->h;
    // A flush item leaves no record: it syncs the file. Because the queue keeps its order, every
    // item queued before it has been handled by then.
    if (h.action == MODI_ACT_FLUSH) {
        if (!checked_sync(dfd, &err))
            stop_writer(parti, path, err);
        else if (h.src_nid == (uint16_t)my_node_id)
            last_flush = h.tran_id;
        pthread_mutex_unlock(&lock);
        return;
    }
    // The position is stamped before the write, so the data record, its copy in the metadata file
    // and the cached definition all carry the same place.
    h.fno = (int32_t)file_no;
    h.fpos = (uint64_t)offset;
    h.rsv0 = 0;
    h.rsv1 = 0;
    size_t n = MODI_REC_HEAD + (size_t)h.dat_len;
    // Header and body are written as one block starting at h, which relies on the body lying
    // directly behind the header in ModiData.
    if (!checked_write(dfd, &h, n, offset, &err)) {
        // Nothing past the last whole record stays behind.
        if (dfd >= 0 && ftruncate(dfd, offset) != 0) {
        }
        stop_writer(parti, path, err);
        pthread_mutex_unlock(&lock);
        return;
    }
    offset += (int64_t)n;
    if (h.action == MODI_ACT_META_CREATE || h.action == MODI_ACT_META_ALTER) {
        std::string mpath = std::string(modi_os_dir()) + "/" + meta_rel(db, parti);
        struct stat st;
        off_t mend = mfd >= 0 && fstat(mfd, &st) == 0 ? st.st_size : 0;
        // A definition is appended to the metadata file and synced at once, and enters the cache
        // only after both have worked, so the cache never holds one from here that the file lacks.
        if (!checked_write(mfd, &h, n, mend, &err) || !checked_sync(mfd, &err)) {
            if (mfd >= 0 && ftruncate(mfd, mend) != 0) {
            }
            stop_writer(parti, mpath, err);
            pthread_mutex_unlock(&lock);
            return;
        }
        cache_add_ddl_modi_log(item);
    }
    // A log shared by all databases has db below 1, so dropping database 7 does not close it; only
    // a log that belongs to the dropped database ends here.
    bool drop_db = h.action == MODI_ACT_DROP_DB && h.db_id == db;
    // The size is tested after the write, so a record is never split and a file may pass the limit
    // by part of its last record. With a limit of 1048576, a 200-byte record at 1048500 moves
    // offset to 1048700, and the file is ended.
    if (drop_db || offset >= modi_pice_len || h.action == MODI_ACT_SWITCH) {
        ModiRecHead m = eof_marker();
        if (!checked_write(dfd, &m, sizeof m, offset, &err)) {
            stop_writer(parti, path, err);
            pthread_mutex_unlock(&lock);
            return;
        }
        close(dfd);
        dfd = -1;
        if (drop_db) {
            if (mfd >= 0) close(mfd);
            mfd = -1;
            // From here on write_item and end_segment leave this log alone, though the object
            // itself still exists.
            closed = true;
        } else {
            file_no++;
            offset = 0;
            dfd = open_modi_log_file(db, parti, file_no, true);
            if (dfd < 0)
                stop_writer(parti, std::string(modi_os_dir()) + "/" + data_rel(db, parti, file_no), errno);
            record_max_fn(db, parti, file_no);
        }
    }
    pthread_mutex_unlock(&lock);
}

// ---- partitions ---------------------------------------------------------------

ModiLog* get_modify_log(int db, int parti) {
    MLogParti* p = parti_of((unsigned)parti);
    pthread_mutex_lock(&p->list_lock);
    // A db 0 log takes the items of all databases, so the list is searched only without one.
    ModiLog* l = p->db0_log;
    if (!l)
        for (l = p->logs; l && l->db != db; l = l->next) {
        }
    if (!l) {
        try {
            // The row is recorded first, because open_modi_parti_logs finds the logs to open by
            // their rows.
            record_max_fn(db, (unsigned)parti, 0);
            l = new ModiLog(db, (unsigned)parti, 0);
        } catch (...) {
            pthread_mutex_unlock(&p->list_lock);
            throw;
        }
        l->next = p->logs;
        p->logs = l;
    }
    pthread_mutex_unlock(&p->list_lock);
    return l;
}

// The log of a database in a partition when it exists (never creates one).
static ModiLog* find_modify_log(int db, int parti) {
    MLogParti* p = parti_of((unsigned)parti);
    pthread_mutex_lock(&p->list_lock);
    ModiLog* l = p->db0_log;
    if (!l)
        for (l = p->logs; l && l->db != db; l = l->next) {
        }
    pthread_mutex_unlock(&p->list_lock);
    return l;
}

// Called by open_modify_logs before the writers start, which is why it fills the lists without
// list_lock.
void open_modi_parti_logs(MLogParti* p, int parti) {
    List* rows = modify_log_rows(parti);
    for (List* c = rows; c; c = c->next) {
        // The upper half of the value is the database and the lower half the file number:
        // 0x0000000500000003 opens file 3 of database 5.
        int db = (int)(c->datum.lval >> 32);
        ModiLog* l = new ModiLog(db, (unsigned)parti, (unsigned)(uint32_t)c->datum.lval);
        if (db < 1) {
            p->db0_log = l;
        } else {
            l->next = p->logs;
            p->logs = l;
        }
    }
}

// The queue takes over the item: modi_writer_step frees it, so the caller must not touch it after
// this call. The semaphore is posted once the item is linked in, so a woken writer finds it.
void modi_log_write_item(ModiData* item) {
    MLogParti* p = parti_of(item->h.parti_no);
    item->next = nullptr;
    pthread_mutex_lock(&p->queue_lock);
    if (p->q_tail)
        p->q_tail->next = item;
    else
        p->q_head = item;
    p->q_tail = item;
    pthread_mutex_unlock(&p->queue_lock);
    sem_post(&p->sema);
}

// A partition's writer naps WRITER_NAP_MS between looks at an empty queue,
// and after IDLE_SYNC_PASSES of them (about 10 s with nothing to write)
// syncs its open logs.
enum { WRITER_NAP_MS = 100, IDLE_SYNC_PASSES = 100 };

// Empties the queue of one partition and returns how many items it took. The queue lock is held
// just to unlink an item, so sessions can go on adding while the writer is busy with the disk.
int modi_writer_step(int parti) {
    MLogParti* p = parti_of((unsigned)parti);
    int n = 0;
    for (;;) {
        pthread_mutex_lock(&p->queue_lock);
        ModiData* item = p->q_head;
        if (item) {
            p->q_head = item->next;
            // An emptied queue must clear the tail too, or the next item would be hung on one that
            // has been freed.
            if (!p->q_head) p->q_tail = nullptr;
        }
        pthread_mutex_unlock(&p->queue_lock);
        if (!item) break;
        n++;
        try {
            ModiLog* l = nullptr;
            pthread_mutex_lock(&p->list_lock);
            l = p->db0_log;
            if (!l)
                for (l = p->logs; l && l->db != item->h.db_id; l = l->next) {
                }
            bool drop = false;
            if (l && item->h.action == MODI_ACT_DROP_DB && l->db == item->h.db_id && l != p->db0_log) {
                // Out of the list: the log ends with this item.
                ModiLog** pp = &p->logs;
                while (*pp != l) pp = &(*pp)->next;
                *pp = l->next;
            } else if (!l && item->h.action == MODI_ACT_DROP_DB) {
                // With no log for the dropped database there is nothing to end, and making files
                // for it now would be pointless.
                drop = true;
            }
            pthread_mutex_unlock(&p->list_lock);
            if (!drop) {
                // get_modify_log takes list_lock itself, so it may be called only after the unlock
                // above.
                if (!l) l = get_modify_log(item->h.db_id, parti);
                l->write_item(item);
            }
        } catch (const LMEx&) {
            // A failed item is given up and freed below, which keeps the writer thread running for
            // the items after it.
            reg_sys_trace("LMODI", "write item of partition %d failed", parti);
        }
        mc_free(item);
    }
    // The count rises only on passes that found nothing and is not reset by busy ones. With 100
    // passes of 100 ms each, an idle partition syncs about every 10 seconds.
    if (n == 0 && ++p->idle % IDLE_SYNC_PASSES == 0) {
        pthread_mutex_lock(&p->list_lock);
        // A shared log is visited alone; otherwise the whole list is walked.
        for (ModiLog* l = p->db0_log ? p->db0_log : p->logs; l; l = l == p->db0_log ? nullptr : l->next) {
            int err = 0;
            pthread_mutex_lock(&l->lock);
            if (l->dfd >= 0 && !p->failed && !checked_sync(l->dfd, &err))
                stop_writer((unsigned)parti, std::string(modi_os_dir()) + "/" + data_rel(l->db, l->parti, l->file_no),
                            err);
            pthread_mutex_unlock(&l->lock);
        }
        pthread_mutex_unlock(&p->list_lock);
    }
    return n;
}

static void modi_log_wrt_daem(Thd*) {
    pthread_mutex_lock(&thd_no_lock);
    // Each writer thread takes the next number as its partition, so the number of threads must
    // match modi_parti_num.
    int parti = next_writer_no++;
    pthread_mutex_unlock(&thd_no_lock);
    MLogParti* p = parti_of((unsigned)parti);
    for (;;) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // Every item posts the semaphore: the time-out only paces the idle
        // sync below (IDLE_SYNC_PASSES).
        ts.tv_nsec += WRITER_NAP_MS * 1000000L;
        // The nanoseconds must stay below one second or sem_timedwait fails with EINVAL. From
        // 950000000 the nap gives 1050000000, which becomes one more second and 50000000.
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        // The result is not needed, as the queue is looked at either way. One pass can take
        // several items, so posts left over lead to passes that find the queue empty.
        sem_timedwait(&p->sema, &ts);
        modi_writer_step(parti);
    }
}

// Moves the logs in each active partition's list to a new data file. list_lock is held meanwhile,
// so no log can be added or unlinked during the walk.
void modi_inc_segment() {
    for (int j = 0; j < modi_parti_num; j++) {
        MLogParti* p = &modi_partis[j];
        if (!p->active) continue;
        pthread_mutex_lock(&p->list_lock);
        for (ModiLog* l = p->logs; l; l = l->next) {
            int db = 0;
            unsigned fno = 0;
            l->end_segment(db, fno);
            reg_sys_trace("LMODI", "part %d switch to new file(DB_%d_%d.DMF) on cluster booting", j, db, (int)fno);
        }
        pthread_mutex_unlock(&p->list_lock);
    }
}

void open_modify_logs_unopened() {
    // The lock is made once and kept when the logs are opened again, while the partitions below
    // are set up anew each time.
    if (!meta_lock_ready) {
        pthread_rwlockattr_t a;
        pthread_rwlockattr_init(&a);
        pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&meta_lock, &a);
        pthread_rwlockattr_destroy(&a);
        meta_lock_ready = true;
    }
    // Kept within 1 to 256, so that partition numbers run to 255 at most and fit the 8-bit
    // parti_no of a record.
    modi_parti_num = modify_log_parti_num < 1 ? 1 : modify_log_parti_num > 256 ? 256 : modify_log_parti_num;
    // The setting is in MiB: 64 becomes 67108864 bytes.
    modi_pice_len = (int64_t)modify_log_pice_len << 20;
    int index = 0;
    for (int i = 0; i < modi_node_num; i++)
        if (modi_srv_tab[i].node == (uint16_t)my_node_id) index = i;
    // "/MODI": the mount map's directory, else ./LHOME/LMODI, mounted.
    os_dir.clear();
    const char* dir = modi_os_dir();
    make_path(dir);
    if (fir_mount && !find_dir("/MODI")) {
        try {
            add_mount("/MODI", dir);
        } catch (const LMEx&) {
            reg_sys_trace("LMODI", "mount /MODI failed");
        }
    }
    for (int j = 0; j < modi_parti_num; j++) {
        MLogParti* p = &modi_partis[j];
        pthread_mutex_init(&p->queue_lock, nullptr);
        pthread_mutex_init(&p->list_lock, nullptr);
        sem_init(&p->sema, 0, 0);
        p->q_head = p->q_tail = nullptr;
        p->logs = p->db0_log = nullptr;
        // Only a pair of nodes has a peer: index 0 gets entry 1 and index 1 gets entry 0.
        p->peer = modi_node_num == 2 ? modi_srv_tab[(index + 1) % 2].node : 0;
        bool peer_alive = p->peer && clu_nodes && p->peer <= max_node_num && clu_nodes[p->peer - 1].state == NODE_ALIVE;
        // With a live peer the partitions are split by parity: the node at index 1 is major for 1,
        // 3, 5 and the one at index 0 for 0, 2, 4. Without one, this node is major for all of
        // them.
        p->major = !p->peer || !peer_alive || (index % 2) == (j % 2);
        p->failed = false;
        p->fail_errno = 0;
        p->fail_file[0] = 0;
        p->active = false;
    }
}

void start_modi_threads() {
    // Reset before the threads are made, so that the first writer takes partition 0.
    next_writer_no = 0;
    set_thd_loop(THD_MODI_LOG, modi_log_wrt_daem);
    set_thd_loop(THD_MODI_MSG, [](Thd*) { modi_msg_handle_daem(); });
    make_modi_srv_thds(modi_parti_num);
    __atomic_store_n(&modi_srv_started, 1, __ATOMIC_RELEASE);
}

void open_modify_logs(bool threads) {
    open_modify_logs_unopened();
    for (int j = 0; j < modi_parti_num; j++) {
        MLogParti* p = &modi_partis[j];
        open_modi_parti_logs(p, j);
        p->active = true;
    }
    if (threads)
        start_modi_threads();
    else
        __atomic_store_n(&modi_srv_started, 1, __ATOMIC_RELEASE);
}

// ---- metadata cache --------------------------------------------------------------

void cache_add_ddl_modi_log(ModiData* item) {
    // Text part: uint32 T, T bytes, uint16 B, then the object block.
    const uint8_t* p = item->dat();
    int64_t len = item->h.dat_len, at = 0;
    auto need = [&](int64_t n) { return at + n <= len; };
    uint32_t t = 0;
    if (!need(4)) return;
    memcpy(&t, p, 4);
    // With a text of 20 bytes, the block length sits at bytes 24 and 25 and the object block
    // starts at 26.
    at = 4 + (int64_t)t;
    uint16_t b = 0;
    if (!need(2)) return;
    memcpy(&b, p + at, 2);
    at += 2;
    if (b <= 8 || !need(b)) return;
    int64_t end = at + b;
    // Copies the next n bytes and moves on, but refuses to read past the object block, so a wrong
    // length inside it cannot reach beyond the item.
    auto rd = [&](void* out, int64_t n) {
        if (at + n > end) return false;
        memcpy(out, p + at, (size_t)n);
        at += n;
        return true;
    };
    int32_t ids[3];
    uint16_t nl = 0, cols = 0;
    // The block opens with the database, schema and table ids, followed by the length of the table
    // name.
    if (!rd(ids, 12) || !rd(&nl, 2) || at + nl > end) return;
    MemCtx* mem = modi_mem;
    ModiMeta* m = (ModiMeta*)mc_alloc0(mem, sizeof(ModiMeta));
    m->db_id = ids[0];
    m->schema_id = ids[1];
    m->table_id = ids[2];
    // One zeroed byte more than the name ends the string, which is stored without a terminator.
    m->name = (char*)mc_alloc0(mem, nl + 1u);
    rd(m->name, nl);
    if (!rd(&cols, 2)) return;
    m->col_num = cols;
    m->col_names = (char**)mc_alloc0(mem, (uint32_t)sizeof(char*) * (cols + 1u));
    for (int i = 0; i < cols; i++) {
        uint16_t no = 0, cl = 0;
        if (!rd(&no, 2) || !rd(&cl, 2) || at + cl > end) return;
        char* name = (char*)mc_alloc0(mem, cl + 1u);
        rd(name, cl);
        // Names are placed by their column number, not by their order in the block. A number
        // outside the table is ignored, and a column without an entry stays null.
        if (no < cols) m->col_names[no] = name;
    }
    m->parti = item->h.parti_no;
    m->fno = item->h.fno;
    m->fpos = item->h.fpos;
    pthread_rwlock_wrlock(&meta_lock);
    ModiMeta** chain = &meta_chains[(uint32_t)m->table_id % 1024];
    m->next = *chain;
    // The entry is complete, next link included, before the release store makes it the head, so a
    // lookup that runs without the lock never meets a half-filled one.
    __atomic_store_n(chain, m, __ATOMIC_RELEASE);
    pthread_rwlock_unlock(&meta_lock);
}

// Finds the definition a row was written under. The caller gets a pointer to the shared cache
// entry, not a copy.
ModiMeta* cache_get_ddl_modi_log(const ModiRecHead* row) {
    ModiMeta* m = __atomic_load_n(&meta_chains[(uint32_t)row->obj_id % 1024], __ATOMIC_ACQUIRE);
    for (; m; m = m->next) {
        if (m->table_id != row->obj_id || m->db_id != row->db_id || m->parti != row->parti_no) continue;
        // The chain runs from newest to oldest, so the first entry not later than the row is the
        // right one. With definitions at file 2 position 100 and file 3 position 0, a row at file
        // 2 position 500 skips the second and gets the first.
        if (m->fno < row->fno || (m->fno == row->fno && m->fpos <= row->fpos)) return m;
    }
    return nullptr;
}

// ---- FLUSH_MODIFY_LOG ------------------------------------------------------------

void flush_modify_log(SysFuncArgs*, LMVar* result) {
    set_bool(result, false);
    bool gather = false;
    for (int i = 0; i < modi_node_num; i++)
        if (modi_srv_tab[i].node == (uint16_t)my_node_id) gather = true;
    if (!gather || !__atomic_load_n(&modi_srv_started, __ATOMIC_ACQUIRE)) return;
    Thd* thd = curr_thd();
    int db = thd ? thd->db_id : 0;
    for (int j = 0; j < modi_parti_num; j++)
        if (modi_parti_failed(j, nullptr, nullptr)) return;  // a stopped writer never gets there
    // The autonomous transaction's commit hands the marker to the log.
    begin_autonomous_trans();
    uint64_t tid = 0;
    try {
        modi_send_ddl(MODI_ACT_FLUSH, db, 0, 0, 0, thd && thd->sql_text ? thd->sql_text : "", nullptr, false);
        // Both values are read before the pop, after which curr_trans no longer gives the
        // autonomous transaction.
        tid = curr_trans() ? curr_trans()->l_tid : 0;
        bool sent = curr_trans() && curr_trans()->modify_stubs;
        pop_autonomous_trans();
        if (!sent) return;  // the database is not captured: no marker comes
    } catch (...) {
        tx_model->rollback_trans(curr_trans());
        pop_autonomous_trans();
        throw;
    }
    // True is set ahead of the wait and taken back if a partition stops or is too slow.
    set_bool(result, true);
    usleep(100000);
    for (int j = 0; j < modi_parti_num; j++) {
        // The writer makes the log when the marker reaches it; this session
        // never makes one (that would commit its open work).
        ModiLog* l = nullptr;
        for (int waits = 0; !(l = find_modify_log(db, j)) || __atomic_load_n(&l->last_flush, __ATOMIC_ACQUIRE) < tid;
             waits++) {
            // Each partition gets ten naps of 100 ms, about one second, before the call gives up.
            // With four partitions and the first nap above, that makes some 4.1 seconds at most.
            if (waits == 10 || modi_parti_failed(j, nullptr, nullptr)) {
                set_bool(result, false);
                return;
            }
            usleep(100000);
        }
    }
}
