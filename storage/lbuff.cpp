// Swap buffers: a second, small pool of 256 KB buffers for the swap blocks of
// temporary stores, so that spills never push table and index blocks out of
// the block pool. It reuses the Buffer header, lock modes and waiter protocol
// of the block pool under one mutex, lbuff_spin, with a single LRU queue.
// States are those of the block pool (buff_pool.cpp).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "memory/memctx.h"
#include "storage/buff_int.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/store.h"

int32_t g_lblk_size = 262144;

static pthread_mutex_t lbuff_spin = PTHREAD_MUTEX_INITIALIZER;
static XList* lhash_tab;
static uint32_t lhash_size;
static XList lhead_list, lblk_list, ldirty_queue, llru_queue, lblk_waiters;
static char* lfresh;      // frames never handed out yet start here
static int32_t lfresh_num;
static int32_t lbuff_num, lfree_num, min_free_num;
static sem_t lbuff_maint_sema;
static volatile bool lbuff_maint_sleeping;
static volatile bool lb_kill_buffd, lb_buffd_stoped, lbuffd_running;
static char* lframes;

static Buffer* lnew_header() { return (Buffer*)mc_alloc0(g_mem, sizeof(Buffer)); }

// A swap buffer whose write failed is written again after this pause (ms of
// sys_clock), not on every pass of the swap-buffer thread.
enum { LBUF_RETRY_MS = 1000 };

// The space of a swap block is out of service (absent or flagged).
static bool lspace_lost(Buffer* buf) { return get_space(buf->space_id) == nullptr; }

void init_lbuff_mgr(int32_t mem_mb) {
    if (mem_mb < 1) mem_mb = 1;
    lhash_size = (uint32_t)mem_mb * 128;
    free(lhash_tab);
    free(lframes);
    lhash_tab = (XList*)calloc(lhash_size, sizeof(XList));
    lbuff_num = (int32_t)((int64_t)mem_mb * (1 << 20) / g_lblk_size);
    void* mem = nullptr;
    if (!lhash_tab || posix_memalign(&mem, 4096, (size_t)lbuff_num * g_lblk_size) != 0) raise_mem_err(64);
    lframes = (char*)mem;
    pthread_mutex_init(&lbuff_spin, nullptr);
    sem_init(&lbuff_maint_sema, 0, 0);
    for (uint32_t i = 0; i < lhash_size; i++) xlist_init(&lhash_tab[i]);
    xlist_init(&lhead_list);
    xlist_init(&lblk_list);
    xlist_init(&ldirty_queue);
    xlist_init(&llru_queue);
    xlist_init(&lblk_waiters);
    for (uint32_t i = 0; i < lhash_size; i++) xlist_append(&lhead_list, &lnew_header()->hash_link);
    // Frames are handed out from lfresh until each has held a block once;
    // linking them all here would make the whole pool resident at start.
    lfresh = lframes;
    lfresh_num = lbuff_num;
    lfree_num = lbuff_num;
    min_free_num = lbuff_num / 10;
}

// A frame from the free list, else one never used yet, else null (lbuff_spin held).
static char* ltake_free_frame() {
    if (!xlist_empty(&lblk_list)) {
        XList* f = lblk_list.prev;
        xlist_remove(f);
        return (char*)f;
    }
    if (lfresh_num == 0) return nullptr;
    char* f = lfresh;
    lfresh += g_lblk_size;
    lfresh_num--;
    return f;
}

static uint32_t lbucket(int32_t space_id, int32_t blk) {
    int32_t h = (int32_t)((uint32_t)space_id * 37u ^ (uint32_t)blk);
    int32_t r = h % 1048583;
    return (uint32_t)r % lhash_size;
}

static Buffer* lfind(uint32_t bucket, int32_t space_id, int32_t blk) {
    return bucket_find(&lhash_tab[bucket], space_id, blk);
}

static void lmark_dirty(Buffer* buf) {
    buf->state |= BUF_DIRTY;
    buf->dirty_clock = (uint32_t)sys_clock;
    xlist_insert_after(&ldirty_queue, &buf->dirty_link);
}

static void loff_lru(Buffer* buf) {
    if (!(buf->state & BUF_ON_LRU)) return;
    xlist_remove(&buf->lru_link);
    buf->state &= ~BUF_ON_LRU;
}

static void lput_lru(Buffer* buf) {
    if (buf->state & (BUF_ON_LRU | BUF_WFAIL)) return;
    xlist_insert_after(&llru_queue, &buf->lru_link);
    buf->state |= BUF_ON_LRU;
}

// Grant scan of the swap pool: waiters are posted at once.
static void lgrant(Buffer* buf) {
    while (!xlist_empty(&buf->waiters)) {
        XList* l = buf->waiters.prev;
        Thd* w = XLIST_ENTRY(l, Thd, wait_link);
        int m = w->wait_mode;
        if (m + (buf->state & BUF_MODE) > 2) break;
        pthread_mutex_lock(&w->mutex);
        w->wait_obj = 0;
        w->wait_item = nullptr;
        w->state = 1;
        xlist_remove(l);
        pthread_mutex_unlock(&w->mutex);
        if (m == LOCK_X && !(buf->state & BUF_DIRTY)) lmark_dirty(buf);
        buf->ref++;
        buf->state |= (uint16_t)m;
        sem_post(&w->sem);
    }
}

static void lgive_frame(char* frame) {
    if (!xlist_empty(&lblk_waiters)) {
        XList* l = lblk_waiters.prev;
        Thd* w = XLIST_ENTRY(l, Thd, wait_link);
        pthread_mutex_lock(&w->mutex);
        w->wait_item = frame;
        w->state = 1;
        xlist_remove(l);
        pthread_mutex_unlock(&w->mutex);
        sem_post(&w->sem);
        return;
    }
    xlist_insert_after(&lblk_list, (XList*)frame);
    lfree_num++;
}

// Fails the waiters of a buffer being dropped and posts them at once.
static void fail_waiters_now(Buffer* buf) {
    XList wake;
    xlist_init(&wake);
    fail_buf_waiters(buf, &wake);
    post_wake_list(&wake);
}

static void ldrop(Buffer* buf) {
    loff_lru(buf);
    if (buf->state & BUF_DIRTY) xlist_remove(&buf->dirty_link);
    xlist_remove(&buf->hash_link);
    char* frame = buf->frame;
    buf->state = 0;
    buf->frame = nullptr;
    xlist_insert_after(&lhead_list, &buf->hash_link);
    if (frame) lgive_frame(frame);
}

Buffer* lock_space_lbuff(int32_t space_id, int32_t blk, LockT mode, int32_t flags) {
    if (flags & LBF_NEW) mode = LOCK_X;
    Thd* t = curr_thd();
    uint32_t bucket = lbucket(space_id, blk);
    pthread_mutex_lock(&lbuff_spin);
    Buffer* buf = find_or_spare(&lbuff_spin, &lhash_tab[bucket], &lhead_list, space_id, blk);
    if (buf) {
        loff_lru(buf);
        // Arrival order, except for a thread that holds the buffer already
        // (see the block pool).
        if (mode + (buf->state & BUF_MODE) > 2 || (!xlist_empty(&buf->waiters) && !holds_buf(t, buf))) {
            queue_buf_waiter(buf, t, mode);
            pthread_mutex_unlock(&lbuff_spin);
            thd_wait_sem(t);
            if (t->wait_mode <= 0) return nullptr;
        } else {
            buf->ref++;
            buf->state |= (uint16_t)mode;
            if (mode == LOCK_X && !(buf->state & BUF_DIRTY)) lmark_dirty(buf);
            pthread_mutex_unlock(&lbuff_spin);
        }
        push_buf_res_or_raise(buf);
        return buf;
    }
    XList* hl = lhead_list.prev;
    xlist_remove(hl);
    buf = XLIST_ENTRY(hl, Buffer, hash_link);
    memset(buf, 0, sizeof(Buffer));
    buf->space_id = space_id;
    buf->blk_sn = blk;
    buf->is_swap = 1;
    buf->state = BUF_HASHED;
    xlist_init(&buf->waiters);
    xlist_insert_after(&lhash_tab[bucket], &buf->hash_link);
    if (char* f = ltake_free_frame()) {
        lfree_num--;
        if (lfree_num < min_free_num && lbuff_maint_sleeping) sem_post(&lbuff_maint_sema);
        buf->frame = f;
    } else {
        if (lbuff_maint_sleeping) sem_post(&lbuff_maint_sema);
        buf->state |= LOCK_X;
        buf->ref = 1;
        pthread_mutex_lock(&t->mutex);
        t->state = 3;
        t->wait_item = nullptr;
        xlist_insert_after(&lblk_waiters, &t->wait_link);
        pthread_mutex_unlock(&t->mutex);
        pthread_mutex_unlock(&lbuff_spin);
        thd_wait_sem(t);
        pthread_mutex_lock(&lbuff_spin);
        buf->frame = (char*)t->wait_item;
        t->wait_item = nullptr;
    }
    buf->ref = 0;
    buf->lru_age = 3;
    buf->state &= ~BUF_MODE;
    if (flags & LBF_NEW) {
        buf->ref = 1;
        buf->state |= (uint16_t)mode;
        lmark_dirty(buf);
        pthread_mutex_unlock(&lbuff_spin);
        memset(buf->frame, 0, g_lblk_size);
    } else {
        buf->ref = 1;
        buf->state |= LOCK_X;
        pthread_mutex_unlock(&lbuff_spin);
        bool ok = read_buff(buf, true);
        pthread_mutex_lock(&lbuff_spin);
        buf->ref = 0;
        buf->state &= ~BUF_MODE;
        if (!ok) {
            fail_waiters_now(buf);
            ldrop(buf);
            pthread_mutex_unlock(&lbuff_spin);
            return nullptr;
        }
        buf->ref = 1;
        buf->state |= (uint16_t)mode;
        if (mode == LOCK_X)
            lmark_dirty(buf);
        else
            lgrant(buf);
        pthread_mutex_unlock(&lbuff_spin);
    }
    push_buf_res_or_raise(buf);
    return buf;
}

static void lrelease(Buffer* buf) {
    pthread_mutex_lock(&lbuff_spin);
    if (buf->ref > 0) buf->ref--;
    if (buf->ref == 0) {
        buf->state &= ~BUF_MODE;
        if (!xlist_empty(&buf->waiters))
            lgrant(buf);
        else
            lput_lru(buf);
    }
    pthread_mutex_unlock(&lbuff_spin);
}

void unlock_lbuff(Buffer* buf, int32_t lru_age) {
    if (!buf) return;
    if (!pop_buf_res(buf)) {
        Thd* t = curr_thd();
        reg_sys_trace("UNLK_LBUF_ERR", "Thd(%d) Not owned(space=%d blk=%d)", t ? (int)t->os_tid : 0,
                      buf->space_id, buf->blk_sn);
        return;
    }
    buf->redo_pos = 1;
    buf->lru_age = (uint16_t)lru_age;
    lrelease(buf);
}

void nochk_unlock_lbuff(Buffer* buf, int32_t) {
    if (buf) lrelease(buf);
}

int chg_lbuff_lock(Buffer* buf, LockT m) {
    Thd* t = curr_thd();
    pthread_mutex_lock(&lbuff_spin);
    int held = buf->state & BUF_MODE;
    if (held == LOCK_S && m == LOCK_X) {
        if (buf->ref > 1) {
            buf->ref--;
            queue_buf_waiter(buf, t, LOCK_X);
            pthread_mutex_unlock(&lbuff_spin);
            thd_wait_sem(t);
            return 1;
        }
        buf->ref = 1;
        buf->state = (uint16_t)((buf->state & ~BUF_MODE) | LOCK_X);
        if (!(buf->state & BUF_DIRTY)) lmark_dirty(buf);
    } else if (held == LOCK_X && m == LOCK_S) {
        buf->ref = 1;
        buf->state = (uint16_t)((buf->state & ~BUF_MODE) | LOCK_S);
        lgrant(buf);
    }
    pthread_mutex_unlock(&lbuff_spin);
    return 0;
}

void end_lbuff_write(Buffer* buf, bool ok) {
    buf->dirty_clock = (uint32_t)sys_clock;
    bool lost = !ok && lspace_lost(buf);
    pthread_mutex_lock(&lbuff_spin);
    if (ok) {
        buf->state &= ~BUF_WFAIL;
    } else {
        buf->state |= BUF_WFAIL;
        loff_lru(buf);
        if (!(buf->state & BUF_DIRTY)) lmark_dirty(buf);
    }
    if (buf->ref > 0) buf->ref--;
    if (buf->ref > 0) {
        buf->state &= ~(BUF_EVICT | BUF_FLUSHING);
    } else if (lost) {
        // The space is out of service: the swap block can never be written;
        // drop it so its frame comes back, failing its waiters.
        fail_waiters_now(buf);
        ldrop(buf);
    } else {
        buf->state &= ~BUF_MODE;
        if (!xlist_empty(&buf->waiters)) {
            loff_lru(buf);
            buf->state &= ~(BUF_EVICT | BUF_FLUSHING);
            lgrant(buf);
        } else if ((buf->state & BUF_EVICT) && !(buf->state & BUF_WFAIL)) {
            buf->state &= ~(BUF_EVICT | BUF_FLUSHING);
            ldrop(buf);
        } else {
            buf->state &= ~(BUF_EVICT | BUF_FLUSHING);
            lput_lru(buf);
        }
    }
    pthread_mutex_unlock(&lbuff_spin);
}

void on_lbuff_wb_end(Buffer* buf) { end_lbuff_write(buf, true); }

void yield_store_lbuffs(Store* store) {
    Thd* t = curr_thd();
    int32_t step = g_lblk_size / g_blk_size;
    int32_t first = store->chunk_no * blocks_per_chunk();
    int32_t n = g_chunk_size / g_lblk_size;
    for (int i = 0; i < n; i++) {
        int32_t blk = first + i * step;
        uint32_t bucket = lbucket(store->space_id, blk);
        pthread_mutex_lock(&lbuff_spin);
        Buffer* buf = lfind(bucket, store->space_id, blk);
        if (buf) {
            loff_lru(buf);
            bool mine = true;
            if (buf->ref > 0 || !xlist_empty(&buf->waiters)) {
                // Pinned (held, read or written): wait until every pin is
                // gone, as an X request, before the header is freed.
                queue_buf_waiter(buf, t, LOCK_X);
                pthread_mutex_unlock(&lbuff_spin);
                thd_wait_sem(t);
                pthread_mutex_lock(&lbuff_spin);
                mine = t->wait_mode > 0;  // else dropped meanwhile
                if (mine) {
                    buf->ref = 0;
                    buf->state &= ~BUF_MODE;
                    loff_lru(buf);
                }
            }
            if (mine) {
                fail_waiters_now(buf);
                ldrop(buf);
            }
        }
        pthread_mutex_unlock(&lbuff_spin);
    }
}

// One pass of the swap-buffer thread; returns the buffers handled.
int lbuff_maint_pass() {
    int handled = 0;
    // Threads waiting for a frame are served even when the low mark rounds
    // to no frame at all (a small pool).
    if (lfree_num < min_free_num * 9 / 10 || !xlist_empty(&lblk_waiters)) {
        for (;;) {
            int found = 0;
            pthread_mutex_lock(&lbuff_spin);
            while (found < 10 && !xlist_empty(&llru_queue)) {
                Buffer* b = XLIST_ENTRY(llru_queue.prev, Buffer, lru_link);
                loff_lru(b);
                found++;
                if (b->state & (BUF_EVICT | BUF_FLUSHING)) {
                    b->state = (uint16_t)((b->state & ~BUF_FLUSHING) | BUF_EVICT);
                } else if (b->state & BUF_DIRTY) {
                    xlist_remove(&b->dirty_link);
                    b->state &= ~BUF_DIRTY;
                    b->ref++;
                    b->state |= (uint16_t)LOCK_S | BUF_EVICT;
                    pthread_mutex_unlock(&lbuff_spin);
                    write_buff(b, true);
                    pthread_mutex_lock(&lbuff_spin);
                } else {
                    ldrop(b);
                }
            }
            bool enough = lfree_num >= min_free_num && xlist_empty(&lblk_waiters);
            pthread_mutex_unlock(&lbuff_spin);
            handled += found;
            if (!found || enough) break;
        }
    }
    pthread_mutex_lock(&lbuff_spin);
    for (int k = 0; k < 32 && !xlist_empty(&ldirty_queue); k++) {
        Buffer* b = XLIST_ENTRY(ldirty_queue.prev, Buffer, dirty_link);
        if (b->state & LOCK_X) break;
        if (b->state & BUF_WFAIL) {
            if (b->ref == 0 && lspace_lost(b)) {
                // Its space is out of service: it can never be written.
                fail_waiters_now(b);
                ldrop(b);
                handled++;
                continue;
            }
            if ((uint32_t)sys_clock - b->dirty_clock < (uint32_t)LBUF_RETRY_MS) {
                // Failed not long ago: try the others first, this one later.
                xlist_remove(&b->dirty_link);
                xlist_insert_after(&ldirty_queue, &b->dirty_link);
                continue;
            }
        }
        xlist_remove(&b->dirty_link);
        b->state &= ~BUF_DIRTY;
        b->ref++;
        b->state |= (uint16_t)LOCK_S | BUF_FLUSHING;
        pthread_mutex_unlock(&lbuff_spin);
        write_buff(b, true);
        pthread_mutex_lock(&lbuff_spin);
        handled++;
    }
    pthread_mutex_unlock(&lbuff_spin);
    return handled;
}

void lbuff_maint_daem(void*) {
    lbuffd_running = true;
    Thd* t = curr_thd();
    while (!lb_kill_buffd) {
        if (t) t->state = 1;
        int n = lbuff_maint_pass();
        if (t) t->loop_num++;
        if (n) continue;
        if (t) t->state = 0;
        // With frames short, waiters queued or dirty buffers left, the next
        // pass comes within 3 ms; otherwise the thread naps until a taker
        // posts it (below the low mark, or with none free), at most 50 ms,
        // instead of waking 300 times a second on an idle server. The flag
        // is up before the look, so that a taker that found it down had
        // taken its frame before the look.
        __atomic_store_n(&lbuff_maint_sleeping, true, __ATOMIC_SEQ_CST);
        pthread_mutex_lock(&lbuff_spin);
        bool busy = lfree_num < min_free_num || !xlist_empty(&lblk_waiters) || !xlist_empty(&ldirty_queue);
        pthread_mutex_unlock(&lbuff_spin);
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_nsec += (busy || lb_kill_buffd ? 3 : 50) * 1000000L;
        ts.tv_sec += ts.tv_nsec / 1000000000;
        ts.tv_nsec %= 1000000000;
        sem_timedwait(&lbuff_maint_sema, &ts);
        lbuff_maint_sleeping = false;
    }
    lb_buffd_stoped = true;
    lbuffd_running = false;
    return;
}

void stop_lbuff_thds() {
    lb_kill_buffd = true;
    while (lbuffd_running && !lb_buffd_stoped) usleep(10000);
}

void reset_lbuff_stop() {
    lb_kill_buffd = false;
    lb_buffd_stoped = false;
}

void get_swap_mem_info(int32_t& frames, int32_t& free_n, int32_t& blk_size) {
    frames = lbuff_num;
    free_n = lfree_num;
    blk_size = g_lblk_size;
}
