// Block reads and the write-back of buffers: the write queue, libaio or the
// synchronous write-back threads, the end of a write, and the flushes.
//
// Write-ahead rule: write_buff flushes the redo log up to the buffer's redo
// position before the image is handed to the kernel, so no block reaches
// disk ahead of the redo that covers its last change.
//
// A block image goes to its file's direct descriptor when the file has one
// (see pwrite_block): a write through the page cache can be cut between two
// pages when the process is killed during it, a direct write of the image is
// not. The frames and bounce buffers are page-aligned for it. A direct write
// the file system refuses is made again through the plain descriptor, and so
// are the file's later block writes.
//
// A write succeeds only when the whole image reached the file: a short write
// (or a short asynchronous completion) is continued with the remainder, an
// interrupted one retried, anything else fails the write. A flush reports
// failure when a write it waited for failed or a file could not be synced,
// so no checkpoint is taken over data that is not on disk.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <libaio.h>
#include <sys/uio.h>
#include <sched.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "storage/block.h"
#include "storage/buff_int.h"
#include "storage/datafile.h"
#include "storage/encryptor.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/store.h"

uint64_t disk_r_n, disk_r_bytes, disk_w_n, disk_w_bytes;

// A run: up to RUN_MAX consecutive blocks of one file written by one
// vectored request (flush_blk_range). Each block image is whole in its own
// frame; the request only saves the device a flush per block.
enum { RUN_MAX = 64 };

struct WbCtl {
    XList link;         // free_wb_list or wrting_list
    uint64_t wait_mask;
    int32_t fd;
    Buffer* buf;        // the only buffer, or the run's first
    int32_t nbuf;       // 0: one buffer; else the run's length (run, iov)
    Buffer* run[RUN_MAX];
    struct iovec iov[RUN_MAX];
    char* io_buf;
    struct iocb cb;     // asynchronous request
    XList sync_link;    // synchronous request queue
    int64_t pos;
    int32_t size;
    char* data;
    int32_t plain_fd;   // the file's plain descriptor; fd when the write is not direct
    DataFile* file;     // the file written
};

struct WbWaiter {
    Thd* thd;
    int32_t expected;
    int32_t done;
};

static XList free_wb_list, wrting_list, sync_io_list;
static pthread_mutex_t free_wb_spin = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t wb_pool_spin = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t sync_io_spin = PTHREAD_MUTEX_INITIALIZER;
static sem_t wb_pool_sema, wb_run_sema;
static io_context_t aio_ctx;
static bool aio_ok;
static WbWaiter wb_waiters[64];
static volatile bool b_kill_wbd;
static volatile int32_t wbd_num;
static volatile int32_t awbd_num;  // running asynchronous reapers
static bool io_ready;
// Writes that failed (counted at their end); a flush compares it before and
// after its writes.
static uint64_t wb_fail_n;

bool buff_io_is_async() { return aio_ok; }

void sem_wait_ms(sem_t* s, int ms) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += (long)ms * 1000000;
    ts.tv_sec += ts.tv_nsec / 1000000000;
    ts.tv_nsec %= 1000000000;
    sem_timedwait(s, &ts);
}

// Takes the oldest queued synchronous write; null when none is queued.
static WbCtl* take_sync_io() {
    WbCtl* w = nullptr;
    pthread_mutex_lock(&sync_io_spin);
    if (!xlist_empty(&sync_io_list)) {
        XList* l = sync_io_list.prev;
        xlist_remove(l);
        w = XLIST_ENTRY(l, WbCtl, sync_link);
    }
    pthread_mutex_unlock(&sync_io_spin);
    return w;
}

static WbCtl* new_wbctl() {
    WbCtl* w = (WbCtl*)mc_alloc0(g_mem, sizeof(WbCtl));
    // Page-aligned, so that an enciphered copy can be written directly.
    // Not zeroed: it is only ever a copy's target, and zeroing made the
    // buffers of every control resident at start (12 MiB at the defaults).
    char* mem = (char*)mc_alloc(g_mem, (uint32_t)g_lblk_size + DIO_ALIGN);
    w->io_buf = mem + (DIO_ALIGN - (uintptr_t)mem % DIO_ALIGN) % DIO_ALIGN;
    return w;
}

void init_buff_io() {
    pthread_mutex_init(&free_wb_spin, nullptr);
    pthread_mutex_init(&wb_pool_spin, nullptr);
    pthread_mutex_init(&sync_io_spin, nullptr);
    xlist_init(&free_wb_list);
    xlist_init(&wrting_list);
    xlist_init(&sync_io_list);
    int n = max_write_back_num < 1 ? 1 : max_write_back_num;
    sem_init(&wb_run_sema, 0, 0);
    sem_init(&wb_pool_sema, 0, n);
    memset(wb_waiters, 0, sizeof wb_waiters);
    b_kill_wbd = false;
    aio_ok = false;
    if (datafile_use_aio) {
        memset(&aio_ctx, 0, sizeof aio_ctx);
        int rc = io_setup(n, &aio_ctx);
        if (rc == 0)
            aio_ok = true;
        else
            reg_sys_trace("IO_ERR", "io_setup(%d) failed(%d): data blocks are written by synchronous write-back threads",
                          n, rc);
    }
    for (int i = 0; i < n + 16; i++) xlist_append(&free_wb_list, &new_wbctl()->link);
    io_ready = true;
}

bool read_buff(Buffer* buf, bool no_crc) {
    int32_t size = buf->is_swap ? g_lblk_size : g_blk_size;
    if (!read_blk(buf->space_id, buf->blk_sn, buf->frame, size)) return false;
    if (enable_monitor & 1) {
        __atomic_add_fetch(&disk_r_n, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&disk_r_bytes, (uint64_t)size, __ATOMIC_RELAXED);
    }
    // An enciphered image is deciphered before its checksum is tested; one
    // whose encryptor is unknown is a bad block, never plain data.
    if (!buf->is_swap && ((Block*)buf->frame)->encryptor_id != 0 &&
        !decrypt_blk((Block*)buf->frame, size, (uint16_t)buf->space_id, buf->blk_sn))
        return false;
    if (!no_crc && g_blk_crc) return check_blk((Block*)buf->frame);
    return true;
}

static void end_write(Buffer* buf, bool ok) {
    if (buf->is_swap)
        end_lbuff_write(buf, ok);
    else
        end_buff_write(buf, ok);
}

// Takes w off the writing list and completes the waiter slots named in its
// wait_mask.
static void finish_wait_slots(WbCtl* w) {
    XList wake;
    xlist_init(&wake);
    pthread_mutex_lock(&wb_pool_spin);
    xlist_remove(&w->link);
    for (int i = 0; i < 64 && w->wait_mask; i++) {
        if (!(w->wait_mask & (1ull << i))) continue;
        w->wait_mask &= ~(1ull << i);
        WbWaiter* s = &wb_waiters[i];
        if (++s->done == s->expected && s->thd) {
            s->thd->state = 1;
            sem_post(&s->thd->sem);
        }
    }
    pthread_mutex_unlock(&wb_pool_spin);
}

static void release_wbctl(WbCtl* w) {
    w->buf = nullptr;
    w->nbuf = 0;
    pthread_mutex_lock(&free_wb_spin);
    xlist_insert_after(&free_wb_list, &w->link);
    pthread_mutex_unlock(&free_wb_spin);
    sem_post(&wb_pool_sema);
}

static void serve_writes_inline();

static void finish_write(WbCtl* w, bool ok) {
    Buffer* buf = w->buf;
    if (!ok) __atomic_add_fetch(&wb_fail_n, (uint64_t)(w->nbuf ? w->nbuf : 1), __ATOMIC_SEQ_CST);
    finish_wait_slots(w);
    if (w->nbuf == 0) {
        if (!ok) report_space_error(buf->space_id, buf->blk_sn);
        end_write(buf, ok);
    } else {
        // A failed run leaves every block of it dirty: each is written again.
        for (int32_t i = 0; i < w->nbuf; i++) {
            if (!ok) report_space_error(w->run[i]->space_id, w->run[i]->blk_sn);
            end_write(w->run[i], ok);
        }
    }
    release_wbctl(w);
}

// The blocks of a run from byte done on, each written whole through fd (a
// short or refused request continued block by block).
static bool write_run_rest(WbCtl* w, int32_t fd, int64_t done) {
    int64_t bs = w->iov[0].iov_len;
    for (int32_t i = 0; i < w->nbuf; i++) {
        int64_t off = i * bs;
        if (done >= off + bs) continue;
        int64_t skip = done > off ? done - off : 0;
        if (!pwrite_all(fd, (char*)w->iov[i].iov_base + skip, bs - skip, w->pos + off + skip)) return false;
    }
    return true;
}

// Takes a free write control, waiting for one: a write-back thread frees
// one, or, with none running, this thread serves queued writes itself.
static WbCtl* take_wbctl() {
    while (sem_trywait(&wb_pool_sema) != 0) {
        bool served = aio_ok ? __atomic_load_n(&awbd_num, __ATOMIC_SEQ_CST) > 0
                             : __atomic_load_n(&wbd_num, __ATOMIC_SEQ_CST) > 0;
        if (served) {
            sem_wait_retry(&wb_pool_sema);
            break;
        }
        serve_writes_inline();
    }
    WbCtl* w = nullptr;
    pthread_mutex_lock(&free_wb_spin);
    if (!xlist_empty(&free_wb_list)) {
        XList* l = free_wb_list.prev;
        xlist_remove(l);
        w = XLIST_ENTRY(l, WbCtl, link);
    }
    pthread_mutex_unlock(&free_wb_spin);
    if (!w) w = new_wbctl();
    w->wait_mask = 0;
    w->nbuf = 0;
    return w;
}

void write_buff(Buffer* buf, bool no_crc) {
    int32_t size = buf->is_swap ? g_lblk_size : g_blk_size;
    int32_t fd = -1;
    DataFile* file = nullptr;
    int64_t pos = get_blk_fpos(buf->space_id, buf->blk_sn, fd, &file);
    if (fd == -1) {
        // No file behind the block (or the space is out of service).
        __atomic_add_fetch(&wb_fail_n, 1, __ATOMIC_SEQ_CST);
        report_space_error(buf->space_id, buf->blk_sn);
        end_write(buf, false);
        return;
    }
    WbCtl* w = take_wbctl();
    w->fd = fd;
    w->plain_fd = fd;
    w->file = file;
    w->buf = buf;
    if (buf->redo_pos) redo_flush_to(buf->redo_pos);
    if (!buf->is_swap) {
        Block* b = (Block*)buf->frame;
        b->blk_stamp = (uint16_t)(buf->redo_pos % 65535);
        if (g_blk_crc && !no_crc) block_crc(b);
    }
    char* data = buf->frame;
    if (!buf->is_swap && ((Block*)data)->encryptor_id != 0) {
        // The cached block stays plain: the I/O copy is enciphered, so the
        // block can still be read while it is written.
        memcpy(w->io_buf, data, (size_t)size);
        data = w->io_buf;
        if (!encrypt_blk((Block*)data, size, (uint16_t)buf->space_id, buf->blk_sn)) {
            w->data = data;
            pthread_mutex_lock(&wb_pool_spin);
            xlist_insert_after(&wrting_list, &w->link);
            pthread_mutex_unlock(&wb_pool_spin);
            finish_write(w, false);
            return;
        }
    }
    w->pos = pos;
    w->size = size;
    w->data = data;
    int32_t dio_fd = direct_fd(file, data, size, pos);
    if (dio_fd > 0) {
        w->fd = dio_fd;
        prefault_image(data, size);
    }
    if (aio_ok) {
        pthread_mutex_lock(&wb_pool_spin);
        xlist_insert_after(&wrting_list, &w->link);
        pthread_mutex_unlock(&wb_pool_spin);
        io_prep_pwrite(&w->cb, w->fd, data, size, pos);
        w->cb.data = w;
        struct iocb* cbs[1] = {&w->cb};
        int rc = io_submit(aio_ctx, 1, cbs);
        if (rc != 1) {
            // A direct write the file system refuses is written here
            // through the plain descriptor; any other refusal fails.
            bool ok = rc == -EINVAL && w->fd != fd && pwrite_block(file, data, size, pos);
            finish_write(w, ok);
            return;
        }
    } else {
        pthread_mutex_lock(&wb_pool_spin);
        xlist_insert_after(&wrting_list, &w->link);
        pthread_mutex_unlock(&wb_pool_spin);
        pthread_mutex_lock(&sync_io_spin);
        xlist_insert_after(&sync_io_list, &w->sync_link);
        pthread_mutex_unlock(&sync_io_spin);
    }
    sem_post(&wb_run_sema);
    if (enable_monitor & 1) {
        __atomic_add_fetch(&disk_w_n, 1, __ATOMIC_RELAXED);
        __atomic_add_fetch(&disk_w_bytes, (uint64_t)size, __ATOMIC_RELAXED);
    }
}

// Writes n buffers taken for flushing that hold consecutive plain blocks of
// one file from pos on (fd, file: get_blk_fpos of the first) with one
// request, under the write-ahead rule for the highest redo position among
// them; each ends as write_buff's does (end_write).
static void write_run(Buffer** bufs, int32_t n, int32_t fd, DataFile* file, int64_t pos) {
    if (n == 1) {
        write_buff(bufs[0], false);
        return;
    }
    int32_t size = g_blk_size;
    WbCtl* w = take_wbctl();
    w->fd = fd;
    w->plain_fd = fd;
    w->file = file;
    w->buf = bufs[0];
    w->nbuf = n;
    uint64_t redo = 0;
    for (int32_t i = 0; i < n; i++)
        if (bufs[i]->redo_pos > redo) redo = bufs[i]->redo_pos;
    if (redo) redo_flush_to(redo);
    bool direct = true;
    for (int32_t i = 0; i < n; i++) {
        Buffer* buf = bufs[i];
        Block* b = (Block*)buf->frame;
        b->blk_stamp = (uint16_t)(buf->redo_pos % 65535);
        if (g_blk_crc) block_crc(b);
        w->run[i] = buf;
        w->iov[i].iov_base = buf->frame;
        w->iov[i].iov_len = (size_t)size;
        if (direct_fd(file, buf->frame, size, pos + (int64_t)i * size) <= 0) direct = false;
    }
    w->pos = pos;
    w->size = n * size;
    w->data = nullptr;
    if (direct) {
        w->fd = direct_fd(file, bufs[0]->frame, size, pos);
        for (int32_t i = 0; i < n; i++) prefault_image(bufs[i]->frame, size);
    }
    pthread_mutex_lock(&wb_pool_spin);
    xlist_insert_after(&wrting_list, &w->link);
    pthread_mutex_unlock(&wb_pool_spin);
    if (aio_ok) {
        io_prep_pwritev(&w->cb, w->fd, w->iov, n, pos);
        w->cb.data = w;
        struct iocb* cbs[1] = {&w->cb};
        int rc = io_submit(aio_ctx, 1, cbs);
        if (rc != 1) {
            bool ok = rc == -EINVAL && w->fd != fd && write_run_rest(w, fd, 0);
            finish_write(w, ok);
            return;
        }
    } else {
        pthread_mutex_lock(&sync_io_spin);
        xlist_insert_after(&sync_io_list, &w->sync_link);
        pthread_mutex_unlock(&sync_io_spin);
    }
    sem_post(&wb_run_sema);
    if (enable_monitor & 1) {
        __atomic_add_fetch(&disk_w_n, (uint64_t)n, __ATOMIC_RELAXED);
        __atomic_add_fetch(&disk_w_bytes, (uint64_t)n * (uint64_t)size, __ATOMIC_RELAXED);
    }
}

void end_buff_write(Buffer* buf, bool ok) {
    BuffGrp* g = grp_of_buf(buf);
    XList wake;
    xlist_init(&wake);
    buf->dirty_clock = (uint32_t)sys_clock;
    pthread_mutex_lock(&g->mutex);
    if (ok) {
        buf->state &= ~BUF_WFAIL;
    } else {
        // The disk image is stale: keep the block dirty and in the pool.
        buf->state |= BUF_WFAIL;
        off_lru(g, buf);
        if (!(buf->state & BUF_DIRTY)) mark_dirty(g, buf);
    }
    if (buf->ref > 0) buf->ref--;
    if (buf->ref > 0) {
        buf->state &= ~(BUF_EVICT | BUF_FLUSHING);
    } else {
        buf->state &= ~BUF_MODE;
        if (!xlist_empty(&buf->waiters)) {
            off_lru(g, buf);
            buf->state &= ~(BUF_EVICT | BUF_FLUSHING);
            grant_waiters(g, buf, &wake);
        } else if ((buf->state & BUF_EVICT) && !(buf->state & BUF_WFAIL)) {
            buf->state &= ~(BUF_EVICT | BUF_FLUSHING);
            drop_buffer(g, buf, &wake);
        } else {
            buf->state &= ~(BUF_EVICT | BUF_FLUSHING);
            put_on_lru(g, buf, buf->lru_age);
        }
    }
    pthread_mutex_unlock(&g->mutex);
    post_wake_list(&wake);
}

void on_buff_wb_end(Buffer* buf) { end_buff_write(buf, true); }

// Outcome of an asynchronous write that completed with res: the whole image,
// or a part whose remainder is written here.
static bool aio_write_done(WbCtl* w, long res) {
    if (res == w->size) return true;
    if (w->nbuf) {
        if (res == -EINVAL && w->fd != w->plain_fd) {
            note_dio_refused(w->file, EINVAL);
            return write_run_rest(w, w->plain_fd, 0);
        }
        if (res <= 0 || res > w->size) return false;
        return write_run_rest(w, w->plain_fd, res);
    }
    if (res == -EINVAL && w->fd != w->plain_fd) {
        // The file system refused the direct write.
        note_dio_refused(w->file, EINVAL);
        return pwrite_all(w->plain_fd, w->data, w->size, w->pos);
    }
    if (res <= 0 || res > w->size) return false;
    return pwrite_all(w->plain_fd, w->data + res, w->size - res, w->pos + res);
}

static void finish_aio_event(struct io_event* e) {
    WbCtl* w = (WbCtl*)e->data;
    finish_write(w, aio_write_done(w, (long)e->res));
}

static void sync_write(WbCtl* w) {
    if (w->nbuf) {
        bool ok = true;
        int64_t bs = w->iov[0].iov_len;
        for (int32_t i = 0; i < w->nbuf && ok; i++) ok = pwrite_block(w->file, w->iov[i].iov_base, bs, w->pos + i * bs);
        finish_write(w, ok);
        return;
    }
    finish_write(w, pwrite_block(w->file, w->data, w->size, w->pos));
}

// With no write-back thread serving the queue (not started yet, or already
// stopped), the waiting thread completes the queued writes itself, so that a
// flush never waits for a thread that is not there.
static void serve_writes_inline() {
    if (!io_ready) return;
    if (aio_ok) {
        if (__atomic_load_n(&awbd_num, __ATOMIC_SEQ_CST) > 0) return;
        struct io_event events[8];
        for (;;) {
            pthread_mutex_lock(&wb_pool_spin);
            bool busy = !xlist_empty(&wrting_list);
            pthread_mutex_unlock(&wb_pool_spin);
            if (!busy) return;
            struct timespec to = {0, 10 * 1000000};
            int n = io_getevents(aio_ctx, 1, 8, events, &to);
            if (n < 0) return;
            for (int i = 0; i < n; i++) finish_aio_event(&events[i]);
        }
    }
    if (__atomic_load_n(&wbd_num, __ATOMIC_SEQ_CST) > 0) return;
    for (;;) {
        WbCtl* w = take_sync_io();
        if (!w) return;
        sync_write(w);
    }
}

void wait_wb_finish() {
    if (!io_ready) return;  // the write path was never set up: nothing in flight
    serve_writes_inline();
    Thd* t = curr_thd();
    int slot = -1;
    while (slot < 0) {
        pthread_mutex_lock(&wb_pool_spin);
        for (int i = 0; i < 64; i++)
            if (!wb_waiters[i].thd) {
                slot = i;
                wb_waiters[i].thd = t;
                wb_waiters[i].expected = wb_waiters[i].done = 0;
                break;
            }
        pthread_mutex_unlock(&wb_pool_spin);
        if (slot < 0) usleep(5000);
    }
    pthread_mutex_lock(&wb_pool_spin);
    int n = 0;
    for (XList* l = wrting_list.next; l != &wrting_list; l = l->next) {
        XLIST_ENTRY(l, WbCtl, link)->wait_mask |= 1ull << slot;
        n++;
    }
    wb_waiters[slot].expected = n;
    if (n > 0) t->state = 26;
    pthread_mutex_unlock(&wb_pool_spin);
    if (n > 0) thd_wait_sem(t);
    pthread_mutex_lock(&wb_pool_spin);
    wb_waiters[slot].thd = nullptr;
    pthread_mutex_unlock(&wb_pool_spin);
}

static void run_sync_wb() {
    __atomic_add_fetch(&wbd_num, 1, __ATOMIC_SEQ_CST);
    Thd* t = curr_thd();
    for (;;) {
        WbCtl* w = take_sync_io();
        if (!w) {
            if (b_kill_wbd) break;
            if (t) t->state = 0;
            sem_wait_ms(&wb_run_sema, 10);
            continue;
        }
        if (t) {
            t->state = 1;
            t->loop_num++;
        }
        sync_write(w);
    }
    __atomic_sub_fetch(&wbd_num, 1, __ATOMIC_SEQ_CST);
}

void sync_wb_daem(void*) {
    run_sync_wb();
    return;
}

void async_wb_daem(void*) {
    if (!aio_ok) {
        // io_setup failed at start: serve the synchronous queue instead.
        run_sync_wb();
        return;
    }
    __atomic_add_fetch(&awbd_num, 1, __ATOMIC_SEQ_CST);
    Thd* t = curr_thd();
    struct io_event events[8];
    while (!b_kill_wbd) {
        // A bounded wait lets the stop flag be seen without a completion.
        struct timespec to = {0, 10 * 1000000};
        int n = io_getevents(aio_ctx, 1, 8, events, &to);
        if (n < 0) {
            sem_wait_ms(&wb_run_sema, 5);
            continue;
        }
        if (t) {
            t->state = n > 0 ? 1 : 0;
            t->loop_num++;
        }
        for (int i = 0; i < n; i++) finish_aio_event(&events[i]);
    }
    // Reap what is still in flight so that no buffer stays pinned.
    for (;;) {
        pthread_mutex_lock(&wb_pool_spin);
        bool busy = !xlist_empty(&wrting_list);
        pthread_mutex_unlock(&wb_pool_spin);
        if (!busy) break;
        struct timespec to = {0, 10 * 1000000};
        int n = io_getevents(aio_ctx, 1, 8, events, &to);
        for (int i = 0; i < n; i++) finish_aio_event(&events[i]);
        if (n < 0) break;
    }
    __atomic_sub_fetch(&awbd_num, 1, __ATOMIC_SEQ_CST);
    return;
}

static bool wb_stopped;

void stop_wb_thds() {
    // The background writer's last flush needs the write-back threads.
    stop_buff_writer();
    if (wb_stopped || !io_ready) return;
    b_kill_wbd = true;
    sem_post(&wb_run_sema);
    while (__atomic_load_n(&wbd_num, __ATOMIC_SEQ_CST) > 0 || __atomic_load_n(&awbd_num, __ATOMIC_SEQ_CST) > 0)
        usleep(10000);
    wb_stopped = true;
}

void reset_wb_stop() {
    wb_stopped = false;
    b_kill_wbd = false;
}

// Takes a dirty buffer for its write (S, flushing, off the dirty queue),
// waiting for an X holder first; false when there is nothing to write.
// Group mutex held on entry and exit (dropped while waiting).
static bool claim_for_flush(BuffGrp* g, Buffer* buf, const char* who) {
    Thd* t = curr_thd();
    if (buf->state & LOCK_X) {
        int32_t space_id = buf->space_id, blk_sn = buf->blk_sn;
        queue_buf_waiter(buf, t, LOCK_S);
        pthread_mutex_unlock(&g->mutex);
        thd_wait_sem(t);
        pthread_mutex_lock(&g->mutex);
        // Not granted: the block was dropped (its chunk freed, its read
        // failed) and the header may already serve another block.
        if (t->wait_mode <= 0 || !(buf->state & BUF_HASHED) || buf->space_id != space_id || buf->blk_sn != blk_sn)
            return false;
        buf->ref--;
        if (buf->ref == 0) {
            buf->state &= ~BUF_MODE;
            if (!(buf->state & BUF_DIRTY)) {
                XList wake;
                xlist_init(&wake);
                if (!xlist_empty(&buf->waiters)) {
                    off_lru(g, buf);
                    grant_waiters(g, buf, &wake);
                    pthread_mutex_unlock(&g->mutex);
                    reg_sys_trace(who, "flush buff wakeup thd space_id:%d,blk_sn:%d,state:%d,ref:%d", buf->space_id,
                                  buf->blk_sn, (int)buf->state, (int)buf->ref);
                    post_wake_list(&wake);
                    pthread_mutex_lock(&g->mutex);
                } else {
                    put_on_lru(g, buf, buf->lru_age);
                }
                return false;
            }
        } else if (!(buf->state & BUF_DIRTY)) {
            return false;
        }
    }
    if (!(buf->state & BUF_DIRTY)) return false;
    xlist_remove(&buf->dirty_link);
    buf->state &= ~BUF_DIRTY;
    g->dirty_num--;
    buf->ref++;
    buf->state |= (uint16_t)LOCK_S | BUF_FLUSHING;
    g->blk_w_n++;
    return true;
}

bool flush_one_buff(BuffGrp* g, Buffer* buf, const char* who) {
    if (!claim_for_flush(g, buf, who)) return false;
    pthread_mutex_unlock(&g->mutex);
    write_buff(buf, false);
    pthread_mutex_lock(&g->mutex);
    return true;
}

// Writes the dirty buffers of one group oldest first; with `clock` only those
// dirtied at or before it. Bounded by the count at the start, so that writes
// that fail and put their buffer back on the list do not loop.
static void flush_grp(BuffGrp* g, bool by_clock, uint32_t clock, const char* who) {
    pthread_mutex_lock(&g->mutex);
    int budget = g->dirty_num;
    while (budget-- > 0 && !xlist_empty(&g->dirty_queue)) {
        Buffer* b = XLIST_ENTRY(g->dirty_queue.prev, Buffer, dirty_link);
        if (by_clock && (int32_t)(b->dirty_clock - clock) > 0) break;
        if (!flush_one_buff(g, b, who)) {
            // Not written (it turned clean while we waited): nothing to do.
        }
    }
    pthread_mutex_unlock(&g->mutex);
}

// ---- block changes registered ahead of their block ----
//
// A slot is 0 (free), AHEAD_BUSY (claimed, its registration in progress),
// AHEAD_NONE (claimed, nothing registered) or a held position. Claims are
// rare (control images, first pages), so a fixed table of slots on their own
// cache lines, probed from a per-thread start, is enough.
namespace {
constexpr int AHEAD_SLOTS = 128;
constexpr uint64_t AHEAD_BUSY = ~0ull, AHEAD_NONE = ~0ull - 1;
struct alignas(64) AheadSlot {
    uint64_t v;
};
AheadSlot ahead_slots[AHEAD_SLOTS];
thread_local int32_t ahead_start = -1;
}  // namespace

void (*change_ahead_hook)(uint64_t pos);

ChangeAhead::ChangeAhead() {
    if (ahead_start < 0) {
        static int32_t next_start;
        ahead_start = __atomic_fetch_add(&next_start, 1, __ATOMIC_RELAXED) % AHEAD_SLOTS;
    }
    for (;;) {
        for (int i = 0; i < AHEAD_SLOTS; i++) {
            int32_t k = (ahead_start + i) % AHEAD_SLOTS;
            uint64_t free_v = 0;
            // Sequentially consistent: the claim is visible to a checkpoint
            // that sees the put position past the record registered after it.
            if (__atomic_load_n(&ahead_slots[k].v, __ATOMIC_RELAXED) == 0 &&
                __atomic_compare_exchange_n(&ahead_slots[k].v, &free_v, AHEAD_BUSY, false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_RELAXED)) {
                slot = k;
                return;
            }
        }
        sched_yield();  // more holders than slots: one ends within a block lock
    }
}

uint64_t ChangeAhead::hold(uint64_t pos) {
    uint64_t v = __atomic_load_n(&ahead_slots[slot].v, __ATOMIC_RELAXED);
    bool held = v != AHEAD_BUSY && v != AHEAD_NONE;
    if (pos && !(held && v < pos))
        __atomic_store_n(&ahead_slots[slot].v, pos, __ATOMIC_SEQ_CST);  // the lowest of its records
    else if (!held)
        __atomic_store_n(&ahead_slots[slot].v, AHEAD_NONE, __ATOMIC_SEQ_CST);
    if (change_ahead_hook) change_ahead_hook(pos);
    return pos;
}

ChangeAhead::~ChangeAhead() { __atomic_store_n(&ahead_slots[slot].v, 0, __ATOMIC_SEQ_CST); }

uint64_t held_redo_floor(uint64_t q) {
    uint64_t low = q;
    for (int k = 0; k < AHEAD_SLOTS; k++) {
        uint64_t v;
        while ((v = __atomic_load_n(&ahead_slots[k].v, __ATOMIC_SEQ_CST)) == AHEAD_BUSY) sched_yield();
        if (v != 0 && v != AHEAD_NONE && v < low) low = v;
    }
    return low;
}

static uint64_t failed_writes() { return __atomic_load_n(&wb_fail_n, __ATOMIC_SEQ_CST); }

bool flush_buffs(uint32_t clock) {
    uint64_t failed = failed_writes();
    for (int i = 0; i < buff_grp_num; i++) flush_grp(&buff_grps[i], true, clock, "flush_buffs");
    wait_wb_finish();
    bool synced = flush_all_spaces();
    return synced && failed_writes() == failed;
}

bool flush_all_buffs() {
    uint64_t failed = failed_writes();
    for (int i = 0; i < buff_grp_num; i++) flush_grp(&buff_grps[i], false, 0, "flush_all_buffs");
    wait_wb_finish();
    bool synced = flush_all_spaces();
    return synced && failed_writes() == failed;
}

// Writes the dirty blocks first .. first + n - 1 of the space. Consecutive
// plain blocks of one file go as runs of up to RUN_MAX blocks in one
// request each; a block that is X-locked, enciphered or a file's last
// before another ends the run and goes alone, and the run is written
// before any wait for an X holder, so no block of a run waits on another's
// holder.
static void flush_blk_range(Tablespace* ts, int32_t first, int32_t n, const char* who) {
    Buffer* run[RUN_MAX];
    int32_t rn = 0, run_fd = -1;
    DataFile* run_file = nullptr;
    int64_t run_pos = 0;
    auto write_pending = [&]() {
        if (rn > 0) write_run(run, rn, run_fd, run_file, run_pos);
        rn = 0;
    };
    for (int32_t b = first; b < first + n; b++) {
        uint32_t bucket;
        BuffGrp* g = buff_grp_of(ts->id, b, &bucket);
        pthread_mutex_lock(&g->mutex);
        XList* h = &g->hash_tab[bucket];
        Buffer* found = nullptr;
        for (XList* l = h->next; l != h; l = l->next) {
            Buffer* buf = XLIST_ENTRY(l, Buffer, hash_link);
            if (buf->space_id == ts->id && buf->blk_sn == b) {
                found = buf;
                break;
            }
        }
        if (!found || !(found->state & BUF_DIRTY)) {
            pthread_mutex_unlock(&g->mutex);
            write_pending();
            continue;
        }
        bool plain = !found->is_swap && ((Block*)found->frame)->encryptor_id == 0;
        if (!plain || (found->state & LOCK_X)) {
            pthread_mutex_unlock(&g->mutex);
            write_pending();
            pthread_mutex_lock(&g->mutex);
            // Looked up again: the mutex was dropped.
            for (XList* l = h->next; l != h; l = l->next) {
                Buffer* buf = XLIST_ENTRY(l, Buffer, hash_link);
                if (buf->space_id == ts->id && buf->blk_sn == b) {
                    if (buf->state & BUF_DIRTY) flush_one_buff(g, buf, who);
                    break;
                }
            }
            pthread_mutex_unlock(&g->mutex);
            continue;
        }
        bool claimed = claim_for_flush(g, found, who);
        pthread_mutex_unlock(&g->mutex);
        if (!claimed) {
            write_pending();
            continue;
        }
        int32_t fd = -1;
        DataFile* file = nullptr;
        int64_t pos = get_blk_fpos(ts->id, b, fd, &file);
        if (rn > 0 && (fd != run_fd || file != run_file || pos != run_pos + (int64_t)rn * g_blk_size || rn == RUN_MAX))
            write_pending();
        if (fd == -1) {
            write_buff(found, false);  // no file behind the block: fails it as write_buff does
            continue;
        }
        if (rn == 0) {
            run_fd = fd;
            run_file = file;
            run_pos = pos;
        }
        run[rn++] = found;
    }
    write_pending();
}

bool flush_space_buffs(Tablespace* ts) {
    if (!ts) return false;
    uint64_t failed = failed_writes();
    flush_blk_range(ts, 0, blocks_per_chunk() * ts->chunk_num, "flush_space_buffs");
    wait_wb_finish();
    bool synced = true;
    for (DataFile* f = ts->files; f; f = f->next) synced &= sync_data_file(ts, f);
    return synced && failed_writes() == failed;
}

bool flush_store_buffs(Store* store) {
    Tablespace* ts = get_space(store->space_id);
    if (!ts) return false;
    uint64_t failed = failed_writes();
    flush_blk_range(ts, store->chunk_no * blocks_per_chunk(), blocks_per_chunk(), "flush_store_buffs");
    wait_wb_finish();
    return failed_writes() == failed;
}

// Fails the buffers taken for a bulk read: their waiters get null and the
// headers and frames are freed, as after a failed read.
static void drop_loaded(Buffer** bufs, int n) {
    for (int i = 0; i < n; i++) {
        Buffer* buf = bufs[i];
        BuffGrp* g = grp_of_buf(buf);
        XList wake;
        xlist_init(&wake);
        pthread_mutex_lock(&g->mutex);
        fail_buf_waiters(buf, &wake);
        drop_buffer(g, buf, &wake);
        pthread_mutex_unlock(&g->mutex);
        post_wake_list(&wake);
    }
}

void load_store_buffs(Store* store) {
    int32_t bpc = blocks_per_chunk();
    int32_t total = store->hot_blk_no + 1;
    if (total <= 0) return;
    if (total > bpc) total = bpc;
    int32_t per_batch = (1 << 20) / g_blk_size;
    char* staging = (char*)mc_alloc(curr_mem(), 1 << 20);
    Buffer** taken = (Buffer**)mc_alloc(curr_mem(), sizeof(Buffer*) * per_batch);
    int32_t* idx_of = (int32_t*)mc_alloc(curr_mem(), sizeof(int32_t) * per_batch);
    int32_t first_blk = store->chunk_no * bpc;
    for (int32_t start = 0; start < total; start += per_batch) {
        int32_t n = total - start < per_batch ? total - start : per_batch;
        int32_t ntaken = 0, first_missing = -1;
        for (int32_t k = 0; k < n; k++) {
            int32_t blk = first_blk + start + k;
            uint32_t bucket;
            BuffGrp* g = buff_grp_of(store->space_id, blk, &bucket);
            pthread_mutex_lock(&g->mutex);
            spare_header(g);
            Buffer* b = find_or_spare(&g->mutex, &g->hash_tab[bucket], &g->head_list, store->space_id, blk);
            if (!b) {
                b = alloc_free_buff(g, bucket, store->space_id, blk);
                b->state |= LOCK_X;
                b->ref = 1;
                g->blk_r_n++;
                if (first_missing < 0) first_missing = k;
                idx_of[ntaken] = k;
                taken[ntaken++] = b;
            } else if (b->state & BUF_ON_LRU) {
                off_lru(g, b);
                b->lru_age = 1;
                b->lru_list = (uint16_t)((g->lru_cursor + 28) % LRU_LISTS);
                xlist_insert_after(&g->lru_queues[b->lru_list], &b->lru_link);
                b->state |= BUF_ON_LRU;
                g->lru_num++;
            }
            pthread_mutex_unlock(&g->mutex);
        }
        if (first_missing < 0) continue;
        int32_t cnt = n - first_missing;
        bool ok = read_blk(store->space_id, first_blk + start + first_missing, staging, cnt * g_blk_size);
        // Enciphered images are deciphered as by read_buff.
        int32_t bad = first_missing;
        for (int32_t i = 0; ok && i < ntaken; i++) {
            Block* img = (Block*)(staging + (size_t)(idx_of[i] - first_missing) * g_blk_size);
            if (img->encryptor_id != 0 &&
                !decrypt_blk(img, g_blk_size, (uint16_t)store->space_id, first_blk + start + idx_of[i]))
                ok = false, bad = idx_of[i];
        }
        if (!ok) {
            drop_loaded(taken, ntaken);
            if (report_store_error) report_store_error(store, start + bad);
            mc_free(staging);
            mc_free(taken);
            mc_free(idx_of);
            lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)store->store_no, bad);
        }
        for (int32_t i = 0; i < ntaken; i++) {
            memcpy(taken[i]->frame, staging + (size_t)(idx_of[i] - first_missing) * g_blk_size, g_blk_size);
            nochk_unlock_buff(taken[i], 3);
        }
    }
    mc_free(staging);
    mc_free(taken);
    mc_free(idx_of);
}
