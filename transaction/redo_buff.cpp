// Redo files, positions and the pool of 32 KiB redo pages through which the
// stream is written and read.
//
// A page descriptor's states:
//   reuse list (1, unpinned, findable) --new_xbuff--> write list (2, pinned)
//   reuse list --pin_xbuff--> 2 (pinned by a reader)
//   not cached --pin_xbuff--> 0 (being read) --> 2
//   2 --last unpin--> reuse list (1)
// Invariants:
//   1. xlog_wrt_pos <= xlog_put_pos; every page from page(wrt) to page(put)
//      is on the write list, pinned once by it, in position order.
//   2. A page number is in the hash at most once.
//   3. x_reg_lock is taken before x_buff_lock; the writer takes only
//      x_buff_lock, so a registrant waiting for a page under x_reg_lock
//      is always served by the writer releasing written pages.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/first_start.h"
#include "transaction/redo_int.h"
#include "transaction/trans.h"

// The registration's state, in one cache line of its own: a registrant
// takes the lock, reads and moves the put position, fills the current page
// (and a commit reads and sets the last commit time) while it holds the
// line; spread over other lines beside state that other threads write
// (the written position, the writer's semaphore), each registration paid
// for two or three more cache misses inside the lock. The lock, like
// x_buff_lock, is held for a copy into the page pool at most: a waiter
// spins a moment before it sleeps.
XRegLine x_reg_line = {PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP, 0, nullptr, 0};
pthread_mutex_t& x_reg_lock = x_reg_line.lock;
uint64_t& xlog_put_pos = x_reg_line.put_pos;
XBuff*& curr_xbuff = x_reg_line.curr;
// Moved by each sync: off the line of the flags every registrant reads.
alignas(64) uint64_t xlog_wrt_pos;
// Read-mostly: written when the log opens, closes or changes size.
alignas(64) int64_t x_file_size;
int32_t xlog_hfile[2] = {-1, -1};
// Read by every registration, written when the writer starts and stops.
alignas(64) volatile uint8_t xthd_state;
// Moved by the writer when the barrier rises or falls (rarely), read by
// every change.
alignas(64) volatile uint8_t xlog_barriar;
volatile int32_t archiving_fn = -1;
int32_t curr_arch_fn = -1;
int32_t curr_arch_hfile = -1;
char* cp_buff;
alignas(64) pthread_mutex_t x_buff_lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
alignas(64) sem_t xlog_wrt_sema;
sem_t xlog_sync_sema;
uint64_t xlog_pw_pos;
uint64_t xsync_end;
XList xsync_waiters;
bool xsync_dirty[2];

void set_all_xpos(uint64_t pos) {
    xlog_put_pos = xlog_wrt_pos = xlog_pw_pos = xsync_end = pos;
    xsync_dirty[0] = xsync_dirty[1] = false;
}
XList xwrt_list;   // the write list, position order
XList xlru_queue;  // the reuse list, unpinned longest ago first
XList xwrt_waiters;
static XBuff** xhash_tab;
static XBuff* xdescs;
static uint32_t xhash_size;
static char* xpool;
static int32_t xbuff_num;
static bool redo_inited;

static int redo_flags() {
    int f = O_RDWR;
    if (redo_write_through) f |= O_DSYNC;
    return f;
}

int open_redo_fd(const char* path, int extra) {
    int fd = open(path, redo_flags() | extra | O_NOATIME, 0660);
    if (fd < 0 && errno == EPERM) fd = open(path, redo_flags() | extra, 0660);
    return fd;
}

char* redo_file_path(int32_t phys) {
    char db[512];
    snprintf(db, sizeof db, "%s/REDO%d.LOG", g_redo_dir ? g_redo_dir : "/REDO", phys + 1);
    return db_path_to_os_path(db);
}

void init_redo_mgr() {
    if (!redo_inited) {
        sem_init(&xlog_wrt_sema, 0, 0);
        sem_init(&xlog_sync_sema, 0, 0);
        redo_inited = true;
    }
    xlist_init(&xwrt_list);
    xlist_init(&xlru_queue);
    xlist_init(&xwrt_waiters);
    xlist_init(&xsync_waiters);
    curr_arch_hfile = -1;
    curr_arch_fn = -1;
    archiving_fn = -1;
    curr_xbuff = nullptr;
    set_all_xpos(0);
    xthd_state = 0;
    xlog_barriar = 0;
    size_t pg = (size_t)getpagesize();
    if (!cp_buff && posix_memalign((void**)&cp_buff, pg, 1 << 20) != 0) raise_mem_err(64);
    if (xpool) free(xpool);
    size_t bytes = (size_t)xlog_buff_mem << 20;
    if (posix_memalign((void**)&xpool, pg, bytes) != 0) raise_mem_err(64);
    xbuff_num = xlog_buff_mem * 32;
    xhash_size = (uint32_t)(16 * xlog_buff_mem);
    free(xhash_tab);
    xhash_tab = (XBuff**)calloc(xhash_size, sizeof(XBuff*));
    free(xdescs);
    XBuff* descs = xdescs = (XBuff*)calloc((size_t)xbuff_num, sizeof(XBuff));
    if (!xhash_tab || !descs) raise_mem_err(64);
    for (int i = 0; i < xbuff_num; i++) {
        descs[i].data = xpool + (size_t)i * XPAGE_SIZE;
        descs[i].page_no = UINT64_MAX;
        descs[i].state = 1;
        xlist_append(&xlru_queue, &descs[i].link);
    }
}

// ---- the hash --------------------------------------------------------------------

static XBuff* hash_find(uint64_t page) {
    for (XBuff* b = xhash_tab[page % xhash_size]; b; b = b->hash_next)
        if (b->page_no == page) return b;
    return nullptr;
}

static void hash_remove(XBuff* b) {
    if (b->page_no == UINT64_MAX) return;
    XBuff** p = &xhash_tab[b->page_no % xhash_size];
    while (*p && *p != b) p = &(*p)->hash_next;
    if (*p) *p = b->hash_next;
    b->hash_next = nullptr;
}

static void hash_insert(XBuff* b) {
    XBuff** h = &xhash_tab[b->page_no % xhash_size];
    b->hash_next = *h;
    *h = b;
}

// Takes the page unpinned longest ago, waiting (with x_buff_lock released)
// while every page is pinned: the writer frees written pages.
static XBuff* take_reuse_page() {
    while (xlist_empty(&xlru_queue)) {
        pthread_mutex_unlock(&x_buff_lock);
        sem_post(&xlog_wrt_sema);
        usleep(1000);
        pthread_mutex_lock(&x_buff_lock);
    }
    XBuff* b = XLIST_ENTRY(xlru_queue.next, XBuff, link);
    xlist_remove(&b->link);
    hash_remove(b);
    return b;
}

XBuff* new_xbuff(uint64_t page) {
    pthread_mutex_lock(&x_buff_lock);
    XBuff* b = hash_find(page);
    if (b) {
        // A stale cached copy of this page number (read back earlier) leaves
        // the hash; an unpinned one is taken over for the new data, one in a
        // reader's hands stays with the reader.
        hash_remove(b);
        b->page_no = UINT64_MAX;
        if (b->state == 1)
            xlist_remove(&b->link);
        else
            b = nullptr;
    }
    if (!b) b = take_reuse_page();
    b->state = 2;
    b->pin = 1;
    b->page_no = page;
    hash_insert(b);
    xlist_append(&xwrt_list, &b->link);
    pthread_mutex_unlock(&x_buff_lock);
    return b;
}

static int32_t file_no_of(uint64_t pos) { return (int32_t)(pos / (uint64_t)x_file_size); }

// Reads a page from the online file or the archive. False when the page
// lies in an archived file that cannot be opened: zeros there would read as
// the end of the log and hide every record after them.
static bool read_page(XBuff* b) {
    uint64_t pos = b->page_no * XPAGE_SIZE;
    int32_t f = file_no_of(pos);
    int fd = -1;
    int32_t cur = g_ctl_var.last_xfn;
    if (log_archive_mode == 0 || f == cur || f == cur - 1 || f >= cur) {
        fd = xlog_hfile[f % 2];
    } else {
        while (archiving_fn == f) usleep(1000);
        pthread_mutex_lock(&x_reg_lock);
        if (curr_arch_fn != f) {
            if (curr_arch_hfile >= 0) close(curr_arch_hfile);
            curr_arch_hfile = -1;
            char* p = build_arch_path(log_archive_mode, f);
            if (p) {
                curr_arch_hfile = open_redo_fd(p, 0);
                mc_free(p);
            }
            curr_arch_fn = curr_arch_hfile >= 0 ? f : -1;
        }
        fd = curr_arch_hfile;
        pthread_mutex_unlock(&x_reg_lock);
    }
    int64_t off = (int64_t)(pos % (uint64_t)x_file_size);
    size_t got = 0;
    while (fd >= 0 && got < XPAGE_SIZE) {
        ssize_t r = pread(fd, b->data + got, XPAGE_SIZE - got, off + (int64_t)got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (size_t)r;
    }
    if (fd < 0) {
        reg_sys_trace("ARCH_ERR", "读取归档文件失败,文件号 %d,pos %ld,当前文件号 %d", f, (long)pos, cur);
        return false;
    }
    if (got < XPAGE_SIZE) memset(b->data + got, 0, XPAGE_SIZE - got);
    return true;
}

XBuff* pin_xbuff(uint64_t page) {
    pthread_mutex_lock(&x_buff_lock);
    for (;;) {
        XBuff* b = hash_find(page);
        if (!b) break;
        if (b->state == 0) {
            // Another thread is reading it: wait for that read.
            pthread_mutex_unlock(&x_buff_lock);
            usleep(200);
            pthread_mutex_lock(&x_buff_lock);
            continue;
        }
        b->pin++;
        if (b->state == 1) {
            xlist_remove(&b->link);
            b->state = 2;
        }
        pthread_mutex_unlock(&x_buff_lock);
        return b;
    }
    XBuff* b = take_reuse_page();
    b->state = 0;
    b->pin = 1;
    b->page_no = page;
    hash_insert(b);
    pthread_mutex_unlock(&x_buff_lock);
    if (!read_page(b)) {
        pthread_mutex_lock(&x_buff_lock);
        hash_remove(b);
        b->page_no = UINT64_MAX;
        b->pin = 0;
        b->state = 1;
        xlist_append(&xlru_queue, &b->link);
        pthread_mutex_unlock(&x_buff_lock);
        int32_t f = file_no_of(page * XPAGE_SIZE);
        char* p = build_arch_path(log_archive_mode, f);
        reg_sys_event("ARCH_ERR", "SYSTEM", "", "redo archive file %d (%s) cannot be opened", f, p ? p : "");
        printf("redo archive file %d (%s) cannot be opened\r\n", f, p ? p : "");
        if (p) mc_free(p);
        lm_raise(7, ERR_OPEN_FILE);
    }
    pthread_mutex_lock(&x_buff_lock);
    b->state = 2;
    pthread_mutex_unlock(&x_buff_lock);
    return b;
}

void unpin_xbuff_locked(XBuff* b) {
    if (--b->pin > 0) return;
    b->state = 1;
    xlist_append(&xlru_queue, &b->link);
}

void release_idle_xbuffs() {
    pthread_mutex_lock(&x_buff_lock);
    for (XList* l = xlru_queue.next; l != &xlru_queue; l = l->next) {
        XBuff* b = XLIST_ENTRY(l, XBuff, link);
        // Never filled, or forgotten by an earlier call: nothing resident.
        if (b->page_no == UINT64_MAX) continue;
        hash_remove(b);
        b->page_no = UINT64_MAX;
        // Unpinned and forgotten: no one reads these bytes until the page
        // is taken again and filled, so zero pages serve as well.
        madvise(b->data, XPAGE_SIZE, MADV_DONTNEED);
    }
    pthread_mutex_unlock(&x_buff_lock);
}

void unpin_xbuff(XBuff* b) {
    pthread_mutex_lock(&x_buff_lock);
    unpin_xbuff_locked(b);
    pthread_mutex_unlock(&x_buff_lock);
}

// ---- putting bytes (x_reg_lock held) ------------------------------------------------

void put_bytes(uint64_t pos, const void* src, size_t n) {
    const char* s = (const char*)src;
    while (n > 0) {
        uint64_t page = pos / XPAGE_SIZE;
        uint32_t off = (uint32_t)(pos % XPAGE_SIZE);
        if (!curr_xbuff || curr_xbuff->page_no != page) curr_xbuff = new_xbuff(page);
        size_t k = XPAGE_SIZE - off;
        if (k > n) k = n;
        memcpy(curr_xbuff->data + off, s, k);
        s += k, n -= k, pos += k;
        if (pos % XPAGE_SIZE == 0) curr_xbuff = nullptr;  // the page is full
    }
}

void put_xdata(uint64_t pos, const void* body, int32_t n) {
    uint16_t len = (uint16_t)n;
    put_bytes(pos, &len, 2);
    put_bytes(pos + 2, body, (size_t)n);
    put_bytes(pos + 2 + (uint64_t)n, &len, 2);
}

void put_xdata0(uint64_t pos, const void* bytes, int32_t count) { put_bytes(pos, bytes, (size_t)count); }

// ---- files -------------------------------------------------------------------------

// The page of the put position holds the stream's bytes before it: read them
// back, so that a write widened to whole OS pages rewrites them unchanged.
static void load_curr_page(uint64_t pos) {
    curr_xbuff = new_xbuff(pos / XPAGE_SIZE);
    int64_t off = (int64_t)(pos % (uint64_t)x_file_size) / XPAGE_SIZE * XPAGE_SIZE;
    ssize_t r = pread(xlog_hfile[file_no_of(pos) % 2], curr_xbuff->data, XPAGE_SIZE, off);
    size_t got = r > 0 ? (size_t)r : 0;
    if (got < XPAGE_SIZE) memset(curr_xbuff->data + got, 0, XPAGE_SIZE - got);
}

static void start_writer() {
    load_curr_page(xlog_put_pos);
    xthd_state = 1;
    start_xlog_syncer();
    start_xlog_wrt_thd();
    usleep(10 * 1000);
}

void create_redo_log() {
    x_file_size = (int64_t)def_redo_file_size << 20;
    int made = 0;
    for (int i = 0; i < 2; i++) {
        char* p = redo_file_path(i);
        if (!p) fatal_file_error("map redo file path", "/REDO", 0, ENOENT);
        if (access(p, F_OK) == 0) {
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "file(%s) already exists,boot failed", p);
            printf("file(%s) already exists,boot failed\r\n", p);
            sys_exit(3);
        }
        first_start_made(p);
        int fd = open_redo_fd(p, O_CREAT | O_EXCL);
        if (fd < 0 || ftruncate(fd, x_file_size) != 0 || fsync(fd) != 0) {
            if (fd >= 0) close(fd);
            unlink(p);
            for (int j = 0; j < made; j++) {
                close(xlog_hfile[j]);
                xlog_hfile[j] = -1;
                char* q = redo_file_path(j);
                if (q) unlink(q), mc_free(q);
            }
            mc_free(p);
            lm_raise(3, ERR_CRE_FILE, "REDO");
        }
        xlog_hfile[i] = fd;
        made++;
        mc_free(p);
    }
    // The new files and their directory reach the disk before anything
    // records them.
    char* dir = db_path_to_os_path(g_redo_dir ? g_redo_dir : "/REDO");
    if (dir) {
        int dfd = open(dir, O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) fsync(dfd), close(dfd);
        mc_free(dir);
    }
    set_all_xpos(0);
    start_writer();
    redo_seed_commit_time(0);
}

void open_redo_log(uint64_t pos) {
    for (int i = 0; i < 2; i++) {
        char* p = redo_file_path(i);
        int fd = p ? open_redo_fd(p, 0) : -1;
        if (p) mc_free(p);
        if (fd < 0) {
            if (i == 1) close(xlog_hfile[0]), xlog_hfile[0] = -1;
            lm_raise(7, ERR_REDO_OPEN);
        }
        struct stat st;
        fstat(fd, &st);
        if (x_file_size == 0) x_file_size = st.st_size;
        if (st.st_size != x_file_size || x_file_size <= 0 || x_file_size % (1 << 20) != 0) {
            close(fd);
            if (i == 1) close(xlog_hfile[0]), xlog_hfile[0] = -1;
            lm_raise(7, ERR_REDO_SIZE);
        }
        xlog_hfile[i] = fd;
    }
    set_all_xpos(pos);
    start_writer();
    // Whether the last run stopped cleanly or not, its commits came before
    // this run's: their times are the floor of this run's.
    redo_seed_commit_time(pos);
}

void set_curr_xpos(uint64_t pos) {
    pthread_mutex_lock(&x_reg_lock);
    pthread_mutex_lock(&x_buff_lock);
    // Pages of the write list beyond the new position are dropped with it.
    while (!xlist_empty(&xwrt_list)) {
        XBuff* b = XLIST_ENTRY(xwrt_list.next, XBuff, link);
        xlist_remove(&b->link);
        unpin_xbuff_locked(b);
    }
    curr_xbuff = nullptr;
    // Under the lock the writer reads the positions with (redo_writer.cpp).
    set_all_xpos(pos);
    pthread_mutex_unlock(&x_buff_lock);
    load_curr_page(pos);
    pthread_mutex_unlock(&x_reg_lock);
}

void set_redo_size(int32_t megabytes) {
    int64_t size = (int64_t)megabytes << 20;
    if (size == x_file_size || size <= 0) return;
    pthread_mutex_lock(&x_reg_lock);
    flush_redo_log(0);
    x_file_size = size;
    for (int i = 0; i < 2; i++) {
        while (ftruncate(xlog_hfile[i], size) != 0)
            if (errno != EINTR) fatal_file_error("resize redo file", "REDO", size, errno);
        if (xlog_sync_fn(xlog_hfile[i]) != 0) fatal_file_error("sync redo file", "REDO", size, errno);
    }
    pthread_mutex_unlock(&x_reg_lock);
    forcibly_checkpoint(true);
}

void close_redo_log() {
    if (!(xthd_state & 1)) return;
    __atomic_or_fetch(&xthd_state, (uint8_t)0x80, __ATOMIC_SEQ_CST);
    sem_post(&xlog_wrt_sema);
    while (xthd_state != 0) usleep(10 * 1000);
    while (archiving_fn != -1) usleep(10 * 1000);
    for (int i = 0; i < 2; i++) {
        if (xlog_hfile[i] < 0) continue;
        if (ftruncate(xlog_hfile[i], x_file_size) != 0) fatal_file_error("truncate redo file", "REDO", x_file_size, errno);
        close(xlog_hfile[i]);
        xlog_hfile[i] = -1;
    }
    if (curr_arch_hfile >= 0) close(curr_arch_hfile);
    curr_arch_hfile = -1;
    curr_arch_fn = -1;
    g_ctl_var.stop_state = CTL_CLOSED;
    g_ctl_var.chkpt_xpos = xlog_put_pos;
    save_ctl();
    if (curr_xbuff) unpin_xbuff(curr_xbuff);
    curr_xbuff = nullptr;
    xthd_state = 0;
}

// ---- reading -----------------------------------------------------------------------

void read_xbytes(int direction, int32_t count, uint64_t& pos, void* buf) {
    uint64_t from = direction > 0 ? pos : pos - (uint64_t)count;
    char* d = (char*)buf;
    uint64_t p = from;
    int32_t left = count;
    while (left > 0) {
        XBuff* b = pin_xbuff(p / XPAGE_SIZE);
        uint32_t off = (uint32_t)(p % XPAGE_SIZE);
        int32_t k = XPAGE_SIZE - (int32_t)off;
        if (k > left) k = left;
        memcpy(d, b->data + off, (size_t)k);
        unpin_xbuff(b);
        d += k, p += (uint64_t)k, left -= k;
    }
    pos = direction > 0 ? pos + (uint64_t)count : from;
}

// One framed record in a block of the current context, with prefix bytes
// before the body. A stored position check of 0 passes only where zero_ok
// (records written before their position was known carry 0).
static void* read_frame(int direction, uint64_t& pos, int prefix, bool zero_ok) {
    uint16_t first, second;
    uint64_t p = pos;
    if (direction <= 0 && p < 2) return nullptr;
    read_xbytes(direction, 2, p, &first);
    if (first == 0) return nullptr;
    if (direction <= 0 && p < (uint64_t)first + 2) return nullptr;
    char* block = (char*)mc_alloc(curr_mem(), (uint32_t)first + (uint32_t)prefix);
    char* body = block + prefix;
    read_xbytes(direction, first, p, body);
    read_xbytes(direction, 2, p, &second);
    if (second != first) {
        mc_free(block);
        return nullptr;
    }
    if (direction != 0 && first >= 8) {
        uint32_t check;
        memcpy(&check, body + 4, 4);
        uint64_t rec = direction > 0 ? pos : p;
        if ((check != 0 || !zero_ok) && check != xpos_check(rec)) {
            mc_free(block);
            return nullptr;
        }
    }
    if (prefix) {
        memcpy(block, &first, 2);
        memset(block + 2, 0, (size_t)prefix - 2);
    }
    pos = p;
    return block;
}

void* read_x(int direction, uint64_t& pos) { return read_frame(direction, pos, 0, true); }

void* read_xdata(int direction, uint64_t& pos) { return read_frame(direction, pos, 4, direction == 0); }

// Restore replaces the redo files while the log is closed: every cached page
// from the position on is read again from its file, or cleared when nothing
// is archived or its file cannot be opened. The writer is stopped then, so
// nobody holds x_reg_lock, which an archive read takes under x_buff_lock.
void repin_xbuff(uint64_t pos) {
    uint64_t from = pos / XPAGE_SIZE;
    pthread_mutex_lock(&x_buff_lock);
    for (uint32_t h = 0; h < xhash_size; h++) {
        for (XBuff* b = xhash_tab[h]; b; b = b->hash_next) {
            if (b->page_no < from) continue;
            if (log_archive_mode == 0 || !read_page(b)) memset(b->data, 0, XPAGE_SIZE);
        }
    }
    pthread_mutex_unlock(&x_buff_lock);
}
