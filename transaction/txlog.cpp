// The commit log TRANSCMT.LOG: one commit clock per transaction id, in a
// ring of 4096-byte blocks of 500 clocks (id t: block t / 500, slot t % 500,
// at file offset (block x 4096) mod file size), read and written through a
// cache of block buffers split into groups (block b in group b mod groups).
//
// A buffer's states (flags), under its group's lock:
//
//   free --find_block (miss)--> reading --read_block ok--> valid
//   reading --read fails / damaged image--> free (the caller gets the error)
//   valid --reg_trans_commit--> valid|dirty --txlog_buff_maint_daem--> +queued
//   queued --txlog_wback_daem writes it--> valid (clean) or still dirty when
//            a clock came in while the copy was on its way to the file
//   valid (clean) --eliminated below eliminate_check_tid, or a victim--> free
//
// Invariants:
//   1. A dirty or queued buffer is never a victim nor eliminated, so no
//      recorded clock leaves the cache before it is in the file.
//   2. A block counts as written only after its whole image went to the
//      file; a write that fails any other way than short or EINTR stops the
//      server (status 3) after an event naming file and offset.
//   3. A reader never gets a clock from a block whose read failed or whose
//      image is damaged: it gets ERR_STO_READ_TRANSCMT. A recorder that
//      cannot read its block stops the server: its commit is in the redo
//      log and its clock would otherwise be lost.
//   4. No group lock is held during file I/O; the write-back writes a copy
//      taken under the lock, with the buffer's change count, and leaves the
//      buffer dirty when the count moved meanwhile.
//   5. global_clock_check_tid and eliminate_check_tid only grow, in steps of
//      one block (500 ids), never past the block of the oldest active id.
#include "transaction/gts.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "memory/memctx.h"
#include "memory/xlist.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/first_start.h"
#include "transaction/trans.h"

namespace {

enum { TB_READING = 1, TB_VALID = 2, TB_DIRTY = 4, TB_QUEUED = 8 };
// Block image layout.
enum { OFF_BLOCK = 0, OFF_COUNT = 8, OFF_LOW = 16, OFF_HIGH = 24, OFF_MAP = 32, OFF_CLOCKS = 96 };
const uint64_t BLOCK_MASK = (1ull << 56) - 1;

struct TBuff {
    XList link;      // the group's free list or dirty list
    XList wb_link;   // writing_list while queued
    TBuff* hash_next;
    uint64_t block;
    uint64_t stamp;
    uint64_t mods;   // clocks recorded since the buffer was filled
    uint32_t flags;
    uint8_t* data;
};

struct TGroup {
    pthread_rwlock_t lock;
    pthread_mutex_t io_mutex;  // waiters for a buffer being read
    pthread_cond_t io_cond;
    uint64_t io_seq;           // reads finished in the group
    uint8_t* area;
    TBuff* bufs;
    TBuff** chains;
    uint32_t nbuf;
    XList free_list;
    XList dirty_list;
    uint32_t free_num, used_num, dirty_num;
    uint64_t stamp;
};

struct RGuard {
    pthread_rwlock_t* l;
    explicit RGuard(pthread_rwlock_t* x, bool write) : l(x) {
        if (write)
            pthread_rwlock_wrlock(l);
        else
            pthread_rwlock_rdlock(l);
    }
    ~RGuard() {
        if (l) pthread_rwlock_unlock(l);
    }
};

// Releases a lock taken elsewhere (find_block's) on every path.
struct Held {
    pthread_rwlock_t* l;
    ~Held() { pthread_rwlock_unlock(l); }
};

bool init_transcmt;
int txlog_fd = -1;
int64_t txlog_size;
char* txlog_os_path;
TGroup* grps;
uint32_t grp_num;
XList writing_list = {&writing_list, &writing_list};
int32_t writing_num;
pthread_mutex_t wb_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t wb_sem, maint_sem;
volatile bool maint_stop, maint_stopped = true, wb_stop;
volatile int32_t wb_running;
// Test hooks (test builds only, runtime/test_hooks.h), set from the
// environment at start and unset in service:
//   LM_TEST_TXLOG_WRITE_FAIL  every block write fails with EIO;
//   LM_TEST_TXLOG_READ_FAIL   every block read fails with EIO ("1"), or
//                             every read while the file it names exists;
//   LM_TEST_TXLOG_BUFFS       the cache is one group of that many buffers
//                             (at least 3), so blocks leave it and are read
//                             back after a few thousand commits.
bool fail_reads, fail_writes;
char* fail_reads_file;

bool reads_fail() {
    struct stat st;
    return fail_reads || (fail_reads_file && stat(fail_reads_file, &st) == 0);
}

inline uint64_t get64(const uint8_t* p, int off) {
    uint64_t v;
    memcpy(&v, p + off, 8);
    return v;
}
inline void put64(uint8_t* p, int off, uint64_t v) { memcpy(p + off, &v, 8); }
inline bool slot_set(const uint8_t* p, uint32_t s) { return p[OFF_MAP + s / 8] & (1u << (s % 8)); }

int64_t block_offset(uint64_t b) { return (int64_t)((b * TXLOG_BLOCK) % (uint64_t)txlog_size); }

TGroup* group_of(uint64_t b) { return &grps[b % grp_num]; }
uint32_t chain_of(const TGroup* g, uint64_t b) { return (uint32_t)((b / grp_num) % g->nbuf); }

TBuff* chain_find(TGroup* g, uint64_t b) {
    for (TBuff* t = g->chains[chain_of(g, b)]; t; t = t->hash_next)
        if (t->block == b) return t;
    return nullptr;
}

void chain_unlink(TGroup* g, TBuff* t) {
    TBuff** pp = &g->chains[chain_of(g, t->block)];
    while (*pp && *pp != t) pp = &(*pp)->hash_next;
    if (*pp) *pp = t->hash_next;
    t->hash_next = nullptr;
}

void chain_link(TGroup* g, TBuff* t) {
    uint32_t c = chain_of(g, t->block);
    t->hash_next = g->chains[c];
    g->chains[c] = t;
}

void to_free(TGroup* g, TBuff* t) {
    chain_unlink(g, t);
    t->flags = 0;
    t->block = 0;
    xlist_append(&g->free_list, &t->link);
    g->free_num++;
    g->used_num--;
}

// A victim among the clean valid buffers: the chains are walked from b's,
// and the walk stops after the first chain that brings the candidates above
// two; the least recently stamped candidate wins.
TBuff* choose_victim(TGroup* g, uint64_t b) {
    TBuff* best = nullptr;
    int cand = 0;
    uint32_t start = (uint32_t)(b % g->nbuf);
    for (uint32_t k = 0; k < g->nbuf && cand <= 2; k++) {
        for (TBuff* t = g->chains[(start + k) % g->nbuf]; t; t = t->hash_next) {
            if (t->flags != TB_VALID) continue;
            cand++;
            if (!best || t->stamp < best->stamp) best = t;
        }
    }
    return best;
}

// Reads n bytes at off whole; false with errno set on failure or end of file.
bool read_at(int fd, void* buf, size_t n, int64_t off) {
    if (reads_fail()) {
        errno = EIO;
        return false;
    }
    char* p = (char*)buf;
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        p += r;
        n -= (size_t)r;
        off += r;
    }
    return true;
}

bool write_at(int fd, const void* buf, size_t n, int64_t off) {
    if (fail_writes) {
        errno = EIO;
        return false;
    }
    const char* p = (const char*)buf;
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= (size_t)w;
        off += w;
    }
    return true;
}

// Checks an image that claims block b: the count, the bitmap and the clocks
// agree. Damaged images are never handed to a reader.
bool image_sound(const uint8_t* p) {
    uint64_t w = get64(p, OFF_COUNT);
    uint32_t count = (uint32_t)(w & 0x3FF);
    if (count > TXLOG_SLOTS) return false;
    uint32_t bits = 0;
    for (int i = 0; i < 64; i++) bits += (uint32_t)__builtin_popcount(p[OFF_MAP + i]);
    if (bits != count) return false;
    // Slots 500..511: the upper half of byte 62 and byte 63.
    if ((p[OFF_MAP + 62] & 0xF0) || p[OFF_MAP + 63]) return false;
    return true;
}

void start_afresh(uint8_t* p, uint64_t b, uint64_t old_count_word) {
    uint64_t gen = (old_count_word >> 10) + 1;
    memset(p, 0, TXLOG_BLOCK);
    put64(p, OFF_BLOCK, b & BLOCK_MASK);
    put64(p, OFF_COUNT, gen << 10);
    put64(p, OFF_LOW, ~0ull);
    put64(p, OFF_HIGH, 0);
}

// Fills p with block b from the file: 0, or an errno (EBADMSG: damaged).
int read_block(uint64_t b, uint8_t* p) {
    int64_t off = block_offset(b);
    if (!read_at(txlog_fd, p, TXLOG_BLOCK, off)) {
        int e = errno ? errno : EIO;
        printf("func(%s) read block(%lld) failure\r\n", "read_tbuff", (long long)b);
        return e;
    }
    uint64_t head = get64(p, OFF_BLOCK);
    if ((head & BLOCK_MASK) != (b & BLOCK_MASK) || (head >> 56) != 0) {
        // Another block's image (or none yet): this position starts afresh.
        start_afresh(p, b, get64(p, OFF_COUNT));
        return 0;
    }
    if (!image_sound(p)) return EBADMSG;
    // A position never written reads as an empty block 0.
    if (get64(p, OFF_COUNT) == 0 && get64(p, OFF_LOW) == 0) put64(p, OFF_LOW, ~0ull);
    return 0;
}

void report_read_error(uint64_t b, int err) {
    reg_sys_trace("TXLOG", "commit log block(%lld) unusable: file(%s) offset(%lld) errno(%d)", (long long)b,
                  txlog_os_path ? txlog_os_path : "", (long long)block_offset(b), err);
}

void wait_read_done(TGroup* g, uint64_t seen) {
    pthread_mutex_lock(&g->io_mutex);
    while (__atomic_load_n(&g->io_seq, __ATOMIC_SEQ_CST) == seen) {
        struct timespec dl;
        clock_gettime(CLOCK_REALTIME, &dl);
        dl.tv_nsec += 10 * 1000 * 1000;
        if (dl.tv_nsec >= 1000000000) {
            dl.tv_sec++;
            dl.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&g->io_cond, &g->io_mutex, &dl);
    }
    pthread_mutex_unlock(&g->io_mutex);
}

void read_done(TGroup* g) {
    pthread_mutex_lock(&g->io_mutex);
    __atomic_add_fetch(&g->io_seq, 1, __ATOMIC_SEQ_CST);
    pthread_cond_broadcast(&g->io_cond);
    pthread_mutex_unlock(&g->io_mutex);
}

// Finds block b valid in the cache, reading it in when missing. On success
// the buffer is returned with the group's lock held (the write lock when
// write, else a read or write lock, as taken); on failure null with err set
// and no lock held.
TBuff* find_block(uint64_t b, bool write, TGroup*& g, int& err) {
    g = group_of(b);
    for (;;) {
        if (!write) {
            pthread_rwlock_rdlock(&g->lock);
            TBuff* t = chain_find(g, b);
            if (t && (t->flags & TB_VALID)) return t;
            pthread_rwlock_unlock(&g->lock);
        }
        pthread_rwlock_wrlock(&g->lock);
        TBuff* t = chain_find(g, b);
        if (t && (t->flags & TB_VALID)) return t;
        if (t) {  // being read by another thread
            uint64_t seen = __atomic_load_n(&g->io_seq, __ATOMIC_SEQ_CST);
            pthread_rwlock_unlock(&g->lock);
            wait_read_done(g, seen);
            continue;
        }
        if (!xlist_empty(&g->free_list)) {
            t = XLIST_ENTRY(g->free_list.next, TBuff, link);
            xlist_remove(&t->link);
            g->free_num--;
            g->used_num++;
        } else {
            t = choose_victim(g, b);
            if (!t) {
                pthread_rwlock_unlock(&g->lock);
                sem_post(&maint_sem);
                usleep(1000);
                continue;
            }
            chain_unlink(g, t);
        }
        t->block = b;
        t->flags = TB_READING;
        t->mods = 0;
        chain_link(g, t);
        pthread_rwlock_unlock(&g->lock);

        int e = read_block(b, t->data);
        pthread_rwlock_wrlock(&g->lock);
        if (e != 0) {
            to_free(g, t);
            pthread_rwlock_unlock(&g->lock);
            read_done(g);
            report_read_error(b, e);
            err = e;
            return nullptr;
        }
        t->flags = TB_VALID;
        t->stamp = __atomic_add_fetch(&g->stamp, 1, __ATOMIC_SEQ_CST);
        read_done(g);
        return t;
    }
}

void fatal_txlog(const char* what, uint64_t b, int err) {
    fatal_file_error(what, txlog_os_path ? txlog_os_path : "TRANSCMT.LOG", block_offset(b), err);
}

char* txlog_path() {
    char db[512];
    snprintf(db, sizeof db, "%s/TRANSCMT.LOG", g_redo_dir ? g_redo_dir : "/REDO");
    return db_path_to_os_path(db);
}

int open_txlog(const char* p, int extra) {
    int fd = open(p, O_RDWR | O_NOATIME | extra, 0660);
    if (fd < 0 && errno == EPERM) fd = open(p, O_RDWR | extra, 0660);
    return fd;
}

void remember_path(const char* p) {
    if (txlog_os_path) mc_free(txlog_os_path);
    txlog_os_path = p ? mc_strdup(g_mem, p) : nullptr;
}

void free_cache() {
    if (!grps) return;
    for (uint32_t i = 0; i < grp_num; i++) {
        TGroup* g = &grps[i];
        pthread_rwlock_destroy(&g->lock);
        pthread_mutex_destroy(&g->io_mutex);
        pthread_cond_destroy(&g->io_cond);
        free(g->area);
        free(g->bufs);
        free(g->chains);
    }
    free(grps);
    grps = nullptr;
    grp_num = 0;
    xlist_init(&writing_list);
    writing_num = 0;
}

uint64_t id_bound() {
    uint64_t m = __atomic_load_n(&min_act_trans_id, __ATOMIC_SEQ_CST);
    return m ? m : next_trans_id();
}

}  // namespace

uint64_t global_clock_check_tid;
uint64_t eliminate_check_tid;
uint64_t boot_tid_mark;

void init_global_clock_check_tid(uint64_t tid) { __atomic_store_n(&global_clock_check_tid, tid, __ATOMIC_SEQ_CST); }
void init_eliminate_check_tid(uint64_t tid) { __atomic_store_n(&eliminate_check_tid, tid, __ATOMIC_SEQ_CST); }

void init_txlog_system() {
    txlog_size = (int64_t)translog_file_size << 20;
#if LM_TEST_HOOKS
    const char* rf = getenv("LM_TEST_TXLOG_READ_FAIL");
    fail_reads = rf && strcmp(rf, "1") == 0;
    if (fail_reads_file) free(fail_reads_file);
    fail_reads_file = rf && !fail_reads ? strdup(rf) : nullptr;
    fail_writes = getenv("LM_TEST_TXLOG_WRITE_FAIL") != nullptr;
#endif
    free_cache();
    uint32_t gn = translog_buff_gnum > 0 ? (uint32_t)translog_buff_gnum : 1;
    uint32_t per_mb = translog_buff_size > 0 ? (uint32_t)translog_buff_size / gn : 0;
    if (per_mb < 1) per_mb = 1;
    uint32_t nbuf = per_mb * 256;
#if LM_TEST_HOOKS
    if (const char* nb = getenv("LM_TEST_TXLOG_BUFFS")) {
        uint32_t v = 0;
        std::from_chars(nb, nb + strlen(nb), v);
        gn = 1;
        nbuf = v < 3 ? 3 : v > 4096 ? 4096 : v;
    }
#endif
    grps = (TGroup*)calloc(gn, sizeof(TGroup));
    if (!grps) raise_mem_err(64);
    grp_num = gn;
    long pg = sysconf(_SC_PAGESIZE);
    for (uint32_t i = 0; i < gn; i++) {
        TGroup* g = &grps[i];
        pthread_rwlockattr_t a;
        pthread_rwlockattr_init(&a);
        // Writers (recorders, eviction) must not starve behind a stream of
        // readers.
        pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&g->lock, &a);
        pthread_rwlockattr_destroy(&a);
        pthread_mutex_init(&g->io_mutex, nullptr);
        pthread_cond_init(&g->io_cond, nullptr);
        g->nbuf = nbuf;
        if (posix_memalign((void**)&g->area, (size_t)(pg > 0 ? pg : 4096), (size_t)nbuf * TXLOG_BLOCK) != 0)
            raise_mem_err(64);
        g->bufs = (TBuff*)calloc(nbuf, sizeof(TBuff));
        g->chains = (TBuff**)calloc(nbuf, sizeof(TBuff*));
        if (!g->bufs || !g->chains) raise_mem_err(64);
        xlist_init(&g->free_list);
        xlist_init(&g->dirty_list);
        for (uint32_t k = 0; k < nbuf; k++) {
            TBuff* t = &g->bufs[k];
            t->data = g->area + (size_t)k * TXLOG_BLOCK;
            xlist_append(&g->free_list, &t->link);
        }
        g->free_num = nbuf;
    }
    sem_init(&wb_sem, 0, 0);
    sem_init(&maint_sem, 0, 0);
    xlist_init(&writing_list);
    writing_num = 0;
    maint_stop = false;
    wb_stop = false;
}

void set_init_transcmt_log(bool on) { init_transcmt = on; }

void create_txlog_file() {
    char* p = txlog_path();
    if (p && access(p, F_OK) != 0) first_start_made(p);
    int fd = p ? open_txlog(p, O_CREAT) : -1;
    remember_path(p);
    if (p) mc_free(p);
    if (fd < 0) lm_raise(3, ERR_STO_CREATE_TRANSCMT);
    if (ftruncate(fd, txlog_size) != 0 || fsync(fd) != 0) {
        close(fd);
        lm_raise(3, ERR_STO_CLEAR_TRANSCMT);
    }
    if (txlog_fd >= 0) close(txlog_fd);
    txlog_fd = fd;
}

void open_txlog_file() {
    char* p = txlog_path();
    int fd = p ? open_txlog(p, 0) : -1;
    remember_path(p);
    if (fd < 0) {
        if (tx_model->model == 2 && !init_transcmt) {
            if (p) mc_free(p);
            lm_raise(7, ERR_STO_OPEN_TRANSCMT);
        }
        if (p) mc_free(p);
        create_txlog_file();
        return;
    }
    if (p) mc_free(p);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size != txlog_size) {
        close(fd);
        lm_raise(7, ERR_STO_READ_TRANSCMT);
    }
    if (txlog_fd >= 0) close(txlog_fd);
    txlog_fd = fd;
}

void close_txlog_file() {
    if (txlog_fd >= 0) close(txlog_fd);
    txlog_fd = -1;
}

void reg_trans_commit(uint64_t tid, uint64_t clock) {
    uint64_t b = tid / TXLOG_SLOTS;
    uint32_t s = (uint32_t)(tid % TXLOG_SLOTS);
    TGroup* g;
    int err = 0;
    TBuff* t = find_block(b, true, g, err);
    if (!t) fatal_txlog("read commit log", b, err);
    Held lk{&g->lock};
    t->stamp = __atomic_add_fetch(&g->stamp, 1, __ATOMIC_SEQ_CST);
    uint8_t* p = t->data;
    if (slot_set(p, s)) {
        printf("%s warning\r\n", "set_commit_clock");
        return;
    }
    put64(p, OFF_CLOCKS + 8 * (int)s, clock);
    p[OFF_MAP + s / 8] |= (uint8_t)(1u << (s % 8));
    put64(p, OFF_COUNT, get64(p, OFF_COUNT) + 1);
    if (clock > get64(p, OFF_HIGH)) put64(p, OFF_HIGH, clock);
    if (clock < get64(p, OFF_LOW)) put64(p, OFF_LOW, clock);
    t->mods++;
    if (!(t->flags & TB_DIRTY)) {
        t->flags |= TB_DIRTY;
        xlist_append(&g->dirty_list, &t->link);
        g->dirty_num++;
    }
}

void get_trans_commit_clock(uint64_t tid, uint64_t& clock) {
    uint64_t b = tid / TXLOG_SLOTS;
    uint32_t s = (uint32_t)(tid % TXLOG_SLOTS);
    TGroup* g;
    int err = 0;
    clock = 0;
    TBuff* t = find_block(b, false, g, err);
    if (!t) lm_raise(3, ERR_STO_READ_TRANSCMT);
    Held lk{&g->lock};
    clock = get64(t->data, OFF_CLOCKS + 8 * (int)s);
    __atomic_store_n(&t->stamp, __atomic_add_fetch(&g->stamp, 1, __ATOMIC_SEQ_CST), __ATOMIC_RELAXED);
}

uint64_t get_min_check_tid() {
    pthread_mutex_lock(&trans_act_lock.m);
    uint64_t v = xlist_empty(&active_trans_list)
                     ? __atomic_load_n(&global_clock_check_tid, __ATOMIC_SEQ_CST)
                     : XLIST_ENTRY(active_trans_list.prev, TransCtl, list_link)->check_tid;
    pthread_mutex_unlock(&trans_act_lock.m);
    return v;
}

void modify_clock_check_tid(uint64_t min_clock) {
    if (!grps) return;
    uint8_t* tmp = nullptr;
    for (;;) {
        uint64_t cur = __atomic_load_n(&global_clock_check_tid, __ATOMIC_SEQ_CST);
        uint64_t i = cur / TXLOG_SLOTS;
        if (i >= id_bound() / TXLOG_SLOTS) break;
        uint64_t high = 0;
        bool known = false;
        TGroup* g = group_of(i);
        pthread_rwlock_rdlock(&g->lock);
        TBuff* t = chain_find(g, i);
        if (t && (t->flags & TB_VALID)) {
            high = get64(t->data, OFF_HIGH);
            known = true;
        }
        pthread_rwlock_unlock(&g->lock);
        if (!known) {
            if (!tmp && posix_memalign((void**)&tmp, 4096, TXLOG_BLOCK) != 0) break;
            // A block that cannot be read or is damaged stops the advance:
            // its clocks are unknown, not low.
            if (!read_at(txlog_fd, tmp, TXLOG_BLOCK, block_offset(i))) {
                report_read_error(i, errno);
                break;
            }
            uint64_t head = get64(tmp, OFF_BLOCK);
            if ((head & BLOCK_MASK) == (i & BLOCK_MASK) && (head >> 56) == 0) {
                if (!image_sound(tmp)) {
                    report_read_error(i, EBADMSG);
                    break;
                }
                high = get64(tmp, OFF_HIGH);
            }
        }
        if (high >= min_clock) break;
        // Another caller (the clock-check thread and the notice handler)
        // may have moved it meanwhile: it never goes back.
        __atomic_compare_exchange_n(&global_clock_check_tid, &cur, (i + 1) * TXLOG_SLOTS, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST);
    }
    free(tmp);
}

// ---- the maintenance and write-back threads ----------------------------------

namespace {

// Queues for write-back the dirty blocks below block end, and full ones.
void queue_dirty(uint64_t end) {
    for (uint32_t k = 0; k < grp_num; k++) {
        TGroup* g = &grps[k];
        XList picked;
        xlist_init(&picked);
        int n = 0;
        {
            RGuard lk(&g->lock, true);
            for (XList* l = g->dirty_list.next; l != &g->dirty_list; l = l->next) {
                TBuff* t = XLIST_ENTRY(l, TBuff, link);
                if (t->flags & TB_QUEUED) continue;
                uint32_t count = (uint32_t)(get64(t->data, OFF_COUNT) & 0x3FF);
                if (t->block < end || count >= TXLOG_SLOTS) {
                    t->flags |= TB_QUEUED;
                    xlist_append(&picked, &t->wb_link);
                    n++;
                }
            }
        }
        if (n == 0) continue;
        pthread_mutex_lock(&wb_spin);
        while (!xlist_empty(&picked)) {
            XList* l = picked.next;
            xlist_remove(l);
            xlist_append(&writing_list, l);
        }
        writing_num += n;
        pthread_mutex_unlock(&wb_spin);
        sem_post(&wb_sem);
    }
}

// Drops the clean blocks below end, from eliminate_check_tid on; a block
// still dirty, queued or being read ends the pass.
void eliminate_blocks(uint64_t end) {
    for (;;) {
        uint64_t i = __atomic_load_n(&eliminate_check_tid, __ATOMIC_SEQ_CST) / TXLOG_SLOTS;
        if (i >= end) return;
        TGroup* g = group_of(i);
        {
            RGuard lk(&g->lock, true);
            TBuff* t = chain_find(g, i);
            if (t) {
                if (t->flags != TB_VALID) return;
                to_free(g, t);
            }
        }
        __atomic_store_n(&eliminate_check_tid, (i + 1) * TXLOG_SLOTS, __ATOMIC_SEQ_CST);
    }
}

void maint_pass() {
    // Every id below the next id's block has been given, so a dirty block
    // there is written even while a transaction active in it may still
    // record a clock (invariant 4 keeps such a change dirty for the next
    // pass). Read committed readers record no clock, so behind a long
    // snapshot such blocks may never fill: kept dirty, they would take
    // every buffer and leave recorders no victim.
    queue_dirty(next_trans_id() / TXLOG_SLOTS);
    uint64_t end = id_bound() / TXLOG_SLOTS;
    uint64_t c = get_min_check_tid() / TXLOG_SLOTS;
    eliminate_blocks(c < end ? c : end);
}

// Writes one queued buffer; false when the list was empty.
bool write_one(uint8_t* copy) {
    pthread_mutex_lock(&wb_spin);
    if (xlist_empty(&writing_list)) {
        pthread_mutex_unlock(&wb_spin);
        return false;
    }
    TBuff* t = XLIST_ENTRY(writing_list.next, TBuff, wb_link);
    xlist_remove(&t->wb_link);
    writing_num--;
    pthread_mutex_unlock(&wb_spin);
    uint64_t b = t->block;
    TGroup* g = group_of(b);
    uint64_t mods;
    {
        RGuard lk(&g->lock, false);
        memcpy(copy, t->data, TXLOG_BLOCK);
        mods = t->mods;
    }
    if (!write_at(txlog_fd, copy, TXLOG_BLOCK, block_offset(b))) {
        reg_sys_trace("WBACK_TBLOCK", "write back transaction log block(%ld) failure!!!", (long)b);
        fatal_txlog("write commit log", b, errno ? errno : EIO);
    }
    RGuard lk(&g->lock, true);
    t->flags &= ~(uint32_t)TB_QUEUED;
    if (t->mods == mods) {
        t->flags &= ~(uint32_t)TB_DIRTY;
        xlist_remove(&t->link);
        g->dirty_num--;
    }
    return true;
}

void timed_sem_wait(sem_t* s, int ms) {
    struct timespec dl;
    clock_gettime(CLOCK_REALTIME, &dl);
    dl.tv_nsec += (long)ms * 1000000;
    while (dl.tv_nsec >= 1000000000) {
        dl.tv_sec++;
        dl.tv_nsec -= 1000000000;
    }
    while (sem_timedwait(s, &dl) != 0 && errno == EINTR) {
    }
}

}  // namespace

void txlog_buff_maint_daem(void*) {
    while (!maint_stop) {
        maint_pass();
        timed_sem_wait(&maint_sem, 50);
    }
    maint_stopped = true;
}

void txlog_wback_daem(void*) {
    uint8_t* copy = nullptr;
    if (posix_memalign((void**)&copy, 4096, TXLOG_BLOCK) != 0) raise_mem_err(64);
    while (!wb_stop) {
        if (!write_one(copy)) timed_sem_wait(&wb_sem, 20);
    }
    free(copy);
    __atomic_sub_fetch(&wb_running, 1, __ATOMIC_SEQ_CST);
}

void start_txlog_thds() {
    maint_stop = false;
    wb_stop = false;
    maint_stopped = false;
    __atomic_store_n(&wb_running, 1, __ATOMIC_SEQ_CST);
    start_txlog_server_thds();
}

void stop_txlog_buff_maint_thds() {
    maint_stop = true;
    sem_post(&maint_sem);
    while (!maint_stopped) usleep(10 * 1000);
}

void stop_txlog_wback_thds() {
    wb_stop = true;
    sem_post(&wb_sem);
    while (__atomic_load_n(&wb_running, __ATOMIC_SEQ_CST) > 0) usleep(10 * 1000);
}

int txlog_flush_all_for_test() {
    uint8_t* copy = nullptr;
    if (posix_memalign((void**)&copy, 4096, TXLOG_BLOCK) != 0) return -1;
    queue_dirty(~0ull);
    int n = 0;
    while (write_one(copy)) n++;
    free(copy);
    for (uint32_t k = 0; k < grp_num; k++) {
        TGroup* g = &grps[k];
        RGuard lk(&g->lock, true);
        for (uint32_t j = 0; j < g->nbuf; j++)
            if (g->bufs[j].flags == TB_VALID) to_free(g, &g->bufs[j]);
    }
    return n;
}
