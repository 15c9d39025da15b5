// The block buffer pool.
//
// Blocks of all tablespaces are cached in G groups (hash of space and block);
// each group has a mutex, a hash table, free headers, free frames, a dirty
// list and 32 LRU lists. A buffer header moves through these states:
//
//          alloc_free_buff                 read_buff ok / new block
//   FREE -----------------> READING (X) ---------------------------> HELD (S/X, ref>=1)
//   (head_list)               |  read failed: waiters get null              |   ^
//      ^                      v                                unlock_buff |   | lock_space_buff
//      +---------------------FREE                     (last holder, no     v   | (hit, off LRU)
//      |                                               waiters)          ON_LRU
//      |  eliminate_lru (clean) / yield_buff                                |
//      +--------------------------------------------------------------------+
//      |                                                                    | eliminate_lru (dirty)
//      |     on_buff_wb_end (EVICT set, no waiters)                         v
//      +--------------------------------------------------------- WRITING (pinned S by the write)
//
// DIRTY is orthogonal: set by the first X lock (mark_dirty), cleared when a
// write starts (write_buff's callers) or by clr_buff_dirty; a failed write
// sets it again together with WFAIL (end_buff_write).
//
// Invariants:
//  1. A header is hashed iff BUF_HASHED is set; a hashed header owns a frame
//     except while its reader waits for one (mode bits X, ref 1).
//  2. A buffer on an LRU list is unpinned, held S, or pinned by its own
//     write; a buffer held X or waited for is never on an LRU list. A
//     reader leaves the buffer on its list (lock_found) and its release
//     moves it only when the list it would go to is another one
//     (put_on_lru): a hot block (an index root) read on every core at every
//     request is not unlinked and relinked each time, which wrote the
//     headers of its neighbours and the list head on every read.
//     eliminate_lru takes a held buffer off its list and leaves it; its
//     release puts it back.
//  3. A dirty buffer is on the dirty list iff BUF_DIRTY is set.
//  4. A buffer whose last write failed (WFAIL) is never put on an LRU list and
//     never evicted, so a later read cannot fetch the stale disk image; it
//     stays dirty until a write of it succeeds or its chunk is dropped.
//  5. Waiters are served strictly in arrival order; a waiter finds its lock
//     already granted (ref and mode set by the waker) when it wakes, or null
//     when the block could not be read or was dropped. The one exception: a
//     thread that already holds the buffer gets a compatible request at once
//     (S twice), since waiting behind a queued X would wait for itself.
//  6. No group mutex is held across disk I/O or a semaphore wait; lock order:
//     buffer lock -> group mutex -> a waiting thread's private mutex.
//  7. A header is freed (yield_buff, eviction) only when nobody pins it, so a
//     thread woken from a buffer wait never finds its header reused.
#include <cstdlib>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/adaptive_mutex.h"
#include "storage/block.h"
#include "storage/buff_int.h"
#include "storage/datafile.h"
#include "storage/encryptor.h"
#include "storage/ext.h"
#include "storage/space.h"

BuffGrp* buff_grps;
int32_t buff_grp_num;
uint32_t hash_size;
sem_t buff_maint_sema;
volatile bool buff_maint_sleeping;

static char** grp_regions;

void post_wake_list(XList* wake) {
    while (!xlist_empty(wake)) {
        XList* l = wake->next;
        xlist_remove(l);
        Thd* t = XLIST_ENTRY(l, Thd, wait_link);
        sem_post(&t->sem);
    }
}

void thd_wait_sem(Thd* t) {
    sem_wait_retry(&t->sem);
}

void queue_buf_waiter(Buffer* buf, Thd* t, int mode) {
    pthread_mutex_lock(&t->mutex);
    t->state = 2;
    t->wait_mode = mode;
    t->wait_obj = ((uint64_t)(uint32_t)buf->space_id << 32) + (uint32_t)buf->blk_sn;
    t->wait_item = buf;
    xlist_insert_after(&buf->waiters, &t->wait_link);
    pthread_mutex_unlock(&t->mutex);
}

void fail_buf_waiters(Buffer* buf, XList* wake) {
    while (!xlist_empty(&buf->waiters)) {
        XList* l = buf->waiters.prev;
        Thd* w = XLIST_ENTRY(l, Thd, wait_link);
        pthread_mutex_lock(&w->mutex);
        w->wait_mode = 0;
        w->state = 1;
        w->wait_obj = 0;
        w->wait_item = nullptr;
        xlist_remove(l);
        xlist_append(wake, l);
        pthread_mutex_unlock(&w->mutex);
    }
}

void mark_dirty(BuffGrp* g, Buffer* buf) {
    buf->state |= BUF_DIRTY;
    buf->dirty_clock = (uint32_t)sys_clock;
    xlist_insert_after(&g->dirty_queue, &buf->dirty_link);
    g->dirty_num++;
}

void grant_waiters(BuffGrp* g, Buffer* buf, XList* wake) {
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
        xlist_append(wake, l);
        pthread_mutex_unlock(&w->mutex);
        if (m == LOCK_X && g) {
            off_lru(g, buf);
            if (!(buf->state & BUF_DIRTY)) mark_dirty(g, buf);
        }
        buf->ref++;
        buf->state |= (uint16_t)m;
    }
}

void give_frame(BuffGrp* g, char* frame, XList* wake) {
    if (!xlist_empty(&g->blk_waiters)) {
        XList* l = g->blk_waiters.prev;
        Thd* w = XLIST_ENTRY(l, Thd, wait_link);
        pthread_mutex_lock(&w->mutex);
        w->wait_item = frame;
        w->state = 1;
        xlist_remove(l);
        xlist_append(wake, l);
        pthread_mutex_unlock(&w->mutex);
        return;
    }
    xlist_insert_after(&g->blk_list, (XList*)frame);
    g->free_blk_num++;
}

void give_bare_frame(BuffGrp* g, char* frame, XList* wake) {
    // Two givers (the memory thread and the end of the start) may both
    // have made room for a batch: past the room, the free list takes it.
    if (!xlist_empty(&g->blk_waiters) || g->bare_num >= g->bare_cap) {
        give_frame(g, frame, wake);
        return;
    }
    g->bare_frames[g->bare_num++] = frame;
    g->free_blk_num++;
}

char* take_free_frame(BuffGrp* g) {
    char* frame = nullptr;
    if (!xlist_empty(&g->blk_list)) {
        XList* f = g->blk_list.prev;
        xlist_remove(f);
        frame = (char*)f;
    } else if (g->bare_num > 0) {
        frame = g->bare_frames[--g->bare_num];
    } else if (g->fresh_num > 0) {
        frame = g->fresh_frames;
        g->fresh_frames += g_blk_size;
        g->fresh_num--;
    } else {
        return nullptr;
    }
    g->free_blk_num--;
    return frame;
}

void off_lru(BuffGrp* g, Buffer* buf) {
    if (!(buf->state & BUF_ON_LRU)) return;
    xlist_remove(&buf->lru_link);
    buf->state &= ~BUF_ON_LRU;
    g->lru_num--;
}

void put_on_lru(BuffGrp* g, Buffer* buf, int age) {
    if (buf->state & BUF_WFAIL) return;
    if (age < 0) age = 0;
    if (age > 3) age = 3;
    int idx = (g->lru_cursor + 31 - 3 * age) % LRU_LISTS;
    if (buf->state & BUF_ON_LRU) {
        if (buf->lru_list == idx) return;
        off_lru(g, buf);
    }
    xlist_insert_after(&g->lru_queues[idx], &buf->lru_link);
    buf->lru_list = (uint16_t)idx;
    buf->state |= BUF_ON_LRU;
    g->lru_num++;
}

void drop_buffer(BuffGrp* g, Buffer* buf, XList* wake) {
    off_lru(g, buf);
    if (buf->state & BUF_DIRTY) {
        xlist_remove(&buf->dirty_link);
        g->dirty_num--;
    }
    xlist_remove(&buf->hash_link);
    g->bind_num--;
    char* frame = buf->frame;
    buf->state = 0;
    buf->frame = nullptr;
    xlist_insert_after(&g->head_list, &buf->hash_link);
    if (frame) give_frame(g, frame, wake);
}

static inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

BuffGrp* buff_grp_of(int32_t space_id, int32_t blk_sn, uint32_t* bucket) {
    uint32_t a = (uint32_t)space_id + 0xDEADBEEFu, b = (uint32_t)blk_sn + 0xDEADBEEFu, c = 0xDEADBEEFu;
    c ^= b, c -= rot(b, 14);
    a ^= c, a -= rot(c, 11);
    b ^= a, b -= rot(a, 25);
    c ^= b, c -= rot(b, 16);
    a ^= c, a -= rot(c, 4);
    b ^= a, b -= rot(a, 14);
    c ^= b, c -= rot(b, 24);
    uint32_t G = (uint32_t)buff_grp_num;
    if (bucket) *bucket = (c / G) % hash_size;
    return &buff_grps[c % G];
}

BuffGrp* grp_of_buf(Buffer* buf) { return buff_grp_of(buf->space_id, buf->blk_sn, nullptr); }

Buffer* bucket_find(XList* h, int32_t space_id, int32_t blk_sn) {
    for (XList* l = h->next; l != h; l = l->next) {
        Buffer* b = XLIST_ENTRY(l, Buffer, hash_link);
        if (b->space_id == space_id && b->blk_sn == blk_sn) return b;
    }
    return nullptr;
}

Buffer* find_buf(BuffGrp* g, uint32_t bucket, int32_t space_id, int32_t blk_sn) {
    return bucket_find(&g->hash_tab[bucket], space_id, blk_sn);
}

static Buffer* new_header() {
    Buffer* b = (Buffer*)mc_alloc0(g_mem, sizeof(Buffer));
    return b;
}

void spare_header(BuffGrp* g) {
    if (!xlist_empty(&g->head_list) || g->fresh_head_num == 0) return;
    Buffer* h = g->fresh_heads++;
    g->fresh_head_num--;
    xlist_insert_after(&g->head_list, &h->hash_link);
}

Buffer* find_or_spare(pthread_mutex_t* mutex, XList* bucket, XList* spare, int32_t space_id, int32_t blk_sn) {
    for (;;) {
        Buffer* b = bucket_find(bucket, space_id, blk_sn);
        if (b || !xlist_empty(spare)) return b;
        // A new header is allocated with the mutex released (it may raise);
        // meanwhile another thread may have hashed the block: look again.
        pthread_mutex_unlock(mutex);
        Buffer* h = new_header();
        pthread_mutex_lock(mutex);
        xlist_insert_after(spare, &h->hash_link);
    }
}

void init_buff_mgr(int32_t mem_mb) {
    if (mem_mb < 8) mem_mb = 8;
    int32_t G = cata_parti_num < 1 ? 1 : cata_parti_num > 256 ? 256 : cata_parti_num;
    if (buff_grps) {
        // A second set-up (tests) replaces the pool; the old one must be idle.
        for (int i = 0; i < buff_grp_num; i++) free(grp_regions[i]);
        free(grp_regions);
        for (int i = 0; i < buff_grp_num; i++) {
            free(buff_grps[i].hash_tab);
            free(buff_grps[i].bare_frames);
        }
        free(buff_grps);
    }
    buff_grp_num = G;
    uint64_t region = (uint64_t)mem_mb * (1u << 20) / (uint32_t)G;
    int32_t F = (int32_t)(region / (uint32_t)g_blk_size);
    int32_t headers = mem_mb * 128 / G + 1024;
    hash_size = 4u * (uint32_t)(mem_mb * 128 / G);
    if (hash_size == 0) hash_size = 4;
    buff_grps = (BuffGrp*)calloc(G, sizeof(BuffGrp));
    grp_regions = (char**)calloc(G, sizeof(char*));
    if (!buff_grps || !grp_regions) raise_mem_err(64);
    sem_init(&buff_maint_sema, 0, 0);
    for (int i = 0; i < G; i++) {
        BuffGrp* g = &buff_grps[i];
        init_adaptive_mutex(&g->mutex);
        xlist_init(&g->head_list);
        xlist_init(&g->blk_list);
        xlist_init(&g->dirty_queue);
        xlist_init(&g->blk_waiters);
        for (auto& q : g->lru_queues) xlist_init(&q);
        g->hash_tab = (XList*)calloc(hash_size, sizeof(XList));
        void* mem = nullptr;
        if (!g->hash_tab || posix_memalign(&mem, 4096, region) != 0) raise_mem_err(64);
        grp_regions[i] = (char*)mem;
        for (uint32_t k = 0; k < hash_size; k++) xlist_init(&g->hash_tab[k]);
        // The header records are made here but linked into head_list only
        // as they are first needed (spare_header): zeroing and linking each
        // wrote all of them, 6.8 MB of a 256 MB pool, before any block was
        // cached. A header is zeroed when it is taken (alloc_free_buff).
        g->fresh_heads = (Buffer*)mc_alloc(g_mem, (uint32_t)((size_t)headers * sizeof(Buffer)));
        g->fresh_head_num = headers;
        // The frames are not linked into blk_list here: linking writes into
        // every frame and so makes the whole pool resident at start.
        g->fresh_frames = grp_regions[i];
        g->fresh_num = F;
        g->blk_num = g->base_blk_num = g->free_blk_num = F;
        g->min_blk_num = F / 10;
    }
}

// Takes a header and a frame for (space, blk) and hashes the header; may wait
// for a frame. Group mutex held on entry and on return; the caller made sure
// of a spare header with find_or_spare.
Buffer* alloc_free_buff(BuffGrp* g, uint32_t bucket, int32_t space_id, int32_t blk_sn) {
    XList* l = g->head_list.prev;
    xlist_remove(l);
    Buffer* buf = XLIST_ENTRY(l, Buffer, hash_link);
    memset(buf, 0, sizeof(Buffer));
    buf->space_id = space_id;
    buf->blk_sn = blk_sn;
    xlist_init(&buf->waiters);
    buf->state = BUF_HASHED;
    buf->lru_age = 3;
    xlist_insert_after(&g->hash_tab[bucket], &buf->hash_link);
    g->bind_num++;
    if (char* f = take_free_frame(g)) {
        buf->frame = f;
        return buf;
    }
    Thd* t = curr_thd();
    buf->state |= LOCK_X;
    buf->ref = 1;
    pthread_mutex_lock(&t->mutex);
    t->state = 3;
    t->wait_item = nullptr;
    xlist_insert_after(&g->blk_waiters, &t->wait_link);
    pthread_mutex_unlock(&t->mutex);
    if (buff_maint_sleeping) sem_post(&buff_maint_sema);
    pthread_mutex_unlock(&g->mutex);
    thd_wait_sem(t);
    pthread_mutex_lock(&g->mutex);
    buf->frame = (char*)t->wait_item;
    t->wait_item = nullptr;
    buf->ref = 0;
    buf->state &= ~BUF_MODE;
    return buf;
}

bool push_buf_res(Buffer* buf) {
    Thd* t = curr_thd();
    if (t->res_num >= THD_RES_MAX) return false;
    t->res_stack[t->res_num].kind = RES_BUFFER;
    t->res_stack[t->res_num].ptr = buf;
    t->res_num++;
    return true;
}

void push_buf_res_or_raise(Buffer* buf) {
    if (push_buf_res(buf)) return;
    // The held-resource stack is full: give the pin back rather than hold a
    // buffer no error path could release.
    if (buf->is_swap)
        nochk_unlock_lbuff(buf, 3);
    else
        nochk_unlock_buff(buf, 3);
    lm_raise(7, ERR_FRAME_STACK_OV);
}

bool holds_buf(Thd* t, Buffer* buf) {
    for (int i = t->res_num - 1; i >= 0; i--)
        if (t->res_stack[i].kind == RES_BUFFER && t->res_stack[i].ptr == buf) return true;
    return false;
}

bool pop_buf_res(Buffer* buf) {
    Thd* t = curr_thd();
    for (int i = t->res_num - 1; i >= 0; i--) {
        if (t->res_stack[i].kind == RES_BUFFER && t->res_stack[i].ptr == buf) {
            memmove(&t->res_stack[i], &t->res_stack[i + 1], sizeof(ThdRes) * (t->res_num - i - 1));
            t->res_num--;
            return true;
        }
    }
    return false;
}

// Locks a buffer found in the hash for mode; the group mutex is held on
// entry and released on return. False when the wait was failed (the block
// was dropped).
static bool lock_found(BuffGrp* g, Buffer* buf, Thd* t, LockT mode) {
    // A reader leaves the buffer on its list (invariant 2).
    if (mode != LOCK_S) off_lru(g, buf);
    // Queued requests are served in arrival order: a new request also
    // waits when others wait already, so a waiting X is not overtaken by
    // later S requests. A thread that holds the buffer already is granted
    // by the compatibility test alone: queued behind an X that waits for
    // its own pin it would never wake.
    if (mode + (buf->state & BUF_MODE) > 2 || (!xlist_empty(&buf->waiters) && !holds_buf(t, buf))) {
        off_lru(g, buf);
        queue_buf_waiter(buf, t, mode);
        pthread_mutex_unlock(&g->mutex);
        thd_wait_sem(t);
        return t->wait_mode > 0;
    }
    buf->ref++;
    buf->state |= (uint16_t)mode;
    if (mode == LOCK_X && !(buf->state & BUF_DIRTY)) mark_dirty(g, buf);
    pthread_mutex_unlock(&g->mutex);
    return true;
}

Buffer* lock_space_buff(int32_t space_id, int32_t blk_sn, LockT mode, int32_t flags) {
    if (flags & LBF_NEW) mode = LOCK_X;
    uint32_t bucket;
    BuffGrp* g = buff_grp_of(space_id, blk_sn, &bucket);
    Thd* t = curr_thd();
    XList wake;
    xlist_init(&wake);
    pthread_mutex_lock(&g->mutex);
    g->visit_n++;
    spare_header(g);
    Buffer* buf = find_or_spare(&g->mutex, &g->hash_tab[bucket], &g->head_list, space_id, blk_sn);
    if (buf) {
        if (!lock_found(g, buf, t, mode)) return nullptr;
        if (!(flags & LBF_NO_PUSH)) push_buf_res_or_raise(buf);
        return buf;
    }
    buf = alloc_free_buff(g, bucket, space_id, blk_sn);
    if (flags & LBF_NEW) {
        buf->ref = 1;
        buf->state |= LOCK_X;
        mark_dirty(g, buf);
        if (g->free_blk_num < g->min_blk_num && buff_maint_sleeping) sem_post(&buff_maint_sema);
        pthread_mutex_unlock(&g->mutex);
        memset(buf->frame, 0, g_blk_size);
    } else {
        buf->state |= LOCK_X;
        buf->ref = 1;
        g->blk_r_n++;
        pthread_mutex_unlock(&g->mutex);
        bool ok = read_buff(buf, flags & LBF_NO_CRC);
        pthread_mutex_lock(&g->mutex);
        buf->ref = 0;
        buf->state &= ~BUF_MODE;
        if (!ok) {
            fail_buf_waiters(buf, &wake);
            drop_buffer(g, buf, &wake);
            pthread_mutex_unlock(&g->mutex);
            post_wake_list(&wake);
            return nullptr;
        }
        buf->ref = 1;
        buf->state |= (uint16_t)mode;
        if (mode == LOCK_X) {
            if (!(buf->state & BUF_DIRTY)) mark_dirty(g, buf);
        } else {
            grant_waiters(g, buf, &wake);
        }
        if (g->free_blk_num < g->min_blk_num && buff_maint_sleeping) sem_post(&buff_maint_sema);
        pthread_mutex_unlock(&g->mutex);
    }
    post_wake_list(&wake);
    if (!(flags & LBF_NO_PUSH)) push_buf_res_or_raise(buf);
    return buf;
}

// Drops one pin (steps 3 to 6 of a release).
static void release_pin(Buffer* buf, int age, bool mark) {
    BuffGrp* g = grp_of_buf(buf);
    XList wake;
    xlist_init(&wake);
    pthread_mutex_lock(&g->mutex);
    if (buf->ref > 0) buf->ref--;
    if (buf->ref > 0) {
        pthread_mutex_unlock(&g->mutex);
        return;
    }
    if (mark && cluster_node_num() <= 3 && (buf->state & BUF_MODE) == LOCK_X && buf->frame)
        buf->frame[10] = (char)(buf->frame[10] | 0x80);
    buf->state &= ~BUF_MODE;
    if (!xlist_empty(&buf->waiters))
        grant_waiters(g, buf, &wake);
    else
        put_on_lru(g, buf, age < buf->lru_age ? age : buf->lru_age);
    pthread_mutex_unlock(&g->mutex);
    post_wake_list(&wake);
}

void unlock_buff(Buffer* buf, int32_t lru_age, bool) {
    if (!buf) return;
    if (!pop_buf_res(buf)) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", buf->space_id, buf->blk_sn);
        return;
    }
    buf->lru_age = (uint16_t)lru_age;
    // Every X release marks (buffer.h): a store's false would hide its change
    // from the next incremental backup.
    release_pin(buf, lru_age, true);
}

void unlock_buff_unmarked(Buffer* buf, int32_t lru_age) {
    if (!buf) return;
    if (!pop_buf_res(buf)) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", buf->space_id, buf->blk_sn);
        return;
    }
    buf->lru_age = (uint16_t)lru_age;
    release_pin(buf, lru_age, false);
}

void nochk_unlock_buff(Buffer* buf, int32_t lru_age) {
    if (!buf) return;
    release_pin(buf, lru_age, false);
}

void unlock_buff_wt(Buffer* buf, int32_t lru_age) {
    if (!buf) return;
    if (!pop_buf_res(buf)) {
        reg_sys_trace("UNLK_BUF_ERR", "Not owned(space=%d blk=%d)", buf->space_id, buf->blk_sn);
        return;
    }
    buf->lru_age = (uint16_t)lru_age;
    if ((buf->state & BUF_MODE) == LOCK_X) {
        BuffGrp* g = grp_of_buf(buf);
        pthread_mutex_lock(&g->mutex);
        if (cluster_node_num() <= 3) buf->frame[10] = (char)(buf->frame[10] | 0x80);
        if (buf->state & BUF_DIRTY) {
            xlist_remove(&buf->dirty_link);
            buf->state &= ~BUF_DIRTY;
            g->dirty_num--;
        }
        pthread_mutex_unlock(&g->mutex);
        if (buf->redo_pos) redo_flush_to(buf->redo_pos);
        bool ok;
        if (((Block*)buf->frame)->encryptor_id != 0) {
            // As the write-back does: an enciphered copy goes to disk.
            // Page-aligned, so that it is written directly (pwrite_block).
            char* mem = (char*)mc_alloc(curr_mem(), (uint32_t)g_blk_size + DIO_ALIGN);
            char* copy = mem + (DIO_ALIGN - (uintptr_t)mem % DIO_ALIGN) % DIO_ALIGN;
            memcpy(copy, buf->frame, (size_t)g_blk_size);
            ok = encrypt_blk((Block*)copy, g_blk_size, (uint16_t)buf->space_id, buf->blk_sn) &&
                 write_blk(buf->space_id, buf->blk_sn, copy, g_blk_size);
            mc_free(mem);
        } else {
            ok = write_blk(buf->space_id, buf->blk_sn, buf->frame, g_blk_size);
        }
        pthread_mutex_lock(&g->mutex);
        if (!ok) {
            // Not on disk: keep it dirty and in the pool (see invariant 4).
            if (!(buf->state & BUF_DIRTY)) mark_dirty(g, buf);
            buf->state |= BUF_WFAIL;
        } else {
            buf->state &= ~BUF_WFAIL;
        }
        pthread_mutex_unlock(&g->mutex);
    }
    release_pin(buf, lru_age, false);
}

int chg_buff_lock(Buffer* buf, LockT m) {
    BuffGrp* g = grp_of_buf(buf);
    Thd* t = curr_thd();
    XList wake;
    xlist_init(&wake);
    pthread_mutex_lock(&g->mutex);
    int held = buf->state & BUF_MODE;
    if (held == LOCK_S && m == LOCK_X) {
        off_lru(g, buf);
        if (buf->ref > 1) {
            buf->ref--;
            if (buf->ref == 0) buf->state &= ~BUF_MODE;
            queue_buf_waiter(buf, t, LOCK_X);
            pthread_mutex_unlock(&g->mutex);
            thd_wait_sem(t);
            return 1;
        }
        buf->ref = 1;
        buf->state = (uint16_t)((buf->state & ~BUF_MODE) | LOCK_X);
        if (!(buf->state & BUF_DIRTY)) mark_dirty(g, buf);
        pthread_mutex_unlock(&g->mutex);
        return 0;
    }
    if (held == LOCK_X && m == LOCK_S) {
        buf->ref = 1;
        buf->state = (uint16_t)((buf->state & ~BUF_MODE) | LOCK_S);
        grant_waiters(g, buf, &wake);
        pthread_mutex_unlock(&g->mutex);
        post_wake_list(&wake);
        return 0;
    }
    reg_sys_trace("CHGERR", "chang buff lock except space_id:%d,blk_sn:%d,state:%d,ref:%d", buf->space_id,
                  buf->blk_sn, (int)buf->state, (int)buf->ref);
    pthread_mutex_unlock(&g->mutex);
    return 0;
}

Buffer* lock_cached_space_buff(int32_t space_id, int32_t blk_sn, LockT mode) {
    uint32_t bucket;
    BuffGrp* g = buff_grp_of(space_id, blk_sn, &bucket);
    Thd* t = curr_thd();
    pthread_mutex_lock(&g->mutex);
    Buffer* buf = find_buf(g, bucket, space_id, blk_sn);
    if (!buf) {
        pthread_mutex_unlock(&g->mutex);
        return nullptr;
    }
    g->visit_n++;
    if (!lock_found(g, buf, t, mode)) return nullptr;
    push_buf_res_or_raise(buf);
    return buf;
}

bool check_buff_ischg(int32_t space_id, int32_t blk_sn, LockT, uint64_t change_no) {
    uint32_t bucket;
    BuffGrp* g = buff_grp_of(space_id, blk_sn, &bucket);
    pthread_mutex_lock(&g->mutex);
    Buffer* buf = find_buf(g, bucket, space_id, blk_sn);
    bool r = buf && buf->frame && *(uint64_t*)buf->frame != change_no;
    pthread_mutex_unlock(&g->mutex);
    return r;
}

void yield_buff(int32_t space_id, int32_t blk_sn) {
    uint32_t bucket;
    BuffGrp* g = buff_grp_of(space_id, blk_sn, &bucket);
    Thd* t = curr_thd();
    XList wake;
    xlist_init(&wake);
    pthread_mutex_lock(&g->mutex);
    Buffer* buf = find_buf(g, bucket, space_id, blk_sn);
    if (!buf) {
        pthread_mutex_unlock(&g->mutex);
        return;
    }
    off_lru(g, buf);
    if (buf->ref > 0 || !xlist_empty(&buf->waiters)) {
        // Pinned: held, being read, being written, or granted to a flush
        // that waited for its holder. Wait as an X request, which is granted
        // only when every pin is gone; then the header can be freed.
        queue_buf_waiter(buf, t, LOCK_X);
        pthread_mutex_unlock(&g->mutex);
        thd_wait_sem(t);
        pthread_mutex_lock(&g->mutex);
        if (t->wait_mode <= 0) {
            // Dropped meanwhile (a failed read, another yield).
            pthread_mutex_unlock(&g->mutex);
            return;
        }
        buf->ref = 0;
        buf->state &= ~BUF_MODE;
        off_lru(g, buf);
    }
    // Waiters of a dropped block are failed rather than left hanging.
    fail_buf_waiters(buf, &wake);
    drop_buffer(g, buf, &wake);
    pthread_mutex_unlock(&g->mutex);
    post_wake_list(&wake);
}

static void clr_dirty_locked(BuffGrp* g, Buffer* buf) {
    if ((buf->state & 0x70) == BUF_DIRTY) {
        buf->state &= ~(BUF_DIRTY | BUF_WFAIL);
        xlist_remove(&buf->dirty_link);
        g->dirty_num--;
    }
}

void clr_buff_dirty(int32_t space_id, int32_t blk_sn) {
    uint32_t bucket;
    BuffGrp* g = buff_grp_of(space_id, blk_sn, &bucket);
    pthread_mutex_lock(&g->mutex);
    Buffer* buf = find_buf(g, bucket, space_id, blk_sn);
    if (buf) clr_dirty_locked(g, buf);
    pthread_mutex_unlock(&g->mutex);
}

void clr_buff_dirty(Buffer* buf) {
    BuffGrp* g = grp_of_buf(buf);
    pthread_mutex_lock(&g->mutex);
    clr_dirty_locked(g, buf);
    pthread_mutex_unlock(&g->mutex);
}

void clr_undo_buff(int32_t& space_id, int32_t& blk_sn) {
    Buffer* buf = lock_space_buff(space_id, blk_sn, LOCK_S, LBF_NO_CRC | LBF_NO_PUSH);
    if (!buf) {
        space_id = blk_sn = 0;
        return;
    }
    clr_buff_dirty(buf);
    int32_t a, b;
    memcpy(&a, buf->frame + 24, 4);
    memcpy(&b, buf->frame + 28, 4);
    nochk_unlock_buff(buf, 3);
    space_id = a;
    blk_sn = b;
}

int eliminate_lru(int32_t group, int32_t n) {
    if (n < 0 || group < 0 || group >= buff_grp_num) return 0;
    BuffGrp* g = &buff_grps[group];
    XList wake;
    xlist_init(&wake);
    int count = 0;
    pthread_mutex_lock(&g->mutex);
    for (int lists = 0; lists < 31;) {
        XList* q = &g->lru_queues[g->lru_cursor];
        while ((n == 0 || count < n) && !xlist_empty(q)) {
            Buffer* b = XLIST_ENTRY(q->prev, Buffer, lru_link);
            off_lru(g, b);
            // Held by a reader (invariant 2): left off the lists; its
            // release puts it back.
            if (!(b->state & (BUF_EVICT | BUF_FLUSHING)) && (b->ref > 0 || !xlist_empty(&b->waiters))) continue;
            count++;
            if (b->state & (BUF_EVICT | BUF_FLUSHING)) {
                b->state = (uint16_t)((b->state & ~BUF_FLUSHING) | BUF_EVICT);
            } else if (b->state & BUF_DIRTY) {
                xlist_remove(&b->dirty_link);
                b->state &= ~BUF_DIRTY;
                g->dirty_num--;
                b->ref++;
                b->state |= (uint16_t)LOCK_S | BUF_EVICT;
                g->blk_w_n++;
                pthread_mutex_unlock(&g->mutex);
                write_buff(b, false);
                pthread_mutex_lock(&g->mutex);
            } else {
                drop_buffer(g, b, &wake);
            }
        }
        if (n != 0 && count >= n) break;
        if (xlist_empty(q)) {
            g->lru_cursor = (g->lru_cursor + 1) % LRU_LISTS;
            lists++;
        }
    }
    pthread_mutex_unlock(&g->mutex);
    post_wake_list(&wake);
    return count;
}
