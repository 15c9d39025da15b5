// The buffer memory thread, the background writer, their ordered stop, and
// the pool statistics.
//
// Shutdown order (stop_buff_thds): the background writer writes every dirty
// buffer and waits for those writes; then the write-back threads stop (they
// drain their queue first); then the memory thread. Each step is idempotent,
// so stop_wb_thds and stop_buff_thds may be called in either order.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

#include "storage/boot.h"
#include "storage/buff_int.h"
#include "storage/ext.h"
#include "storage/space.h"

static volatile bool b_kill_maintd, b_maintd_stoped;
static volatile bool b_kill_buffd, b_buffd_stoped;
static volatile bool maintd_running, buffd_running;
// The background writer's nap between its looks at the oldest dirty
// buffers: they are due minutes after their first change, so a tenth of a
// second is precise enough (it was 10 ms: 100 wake-ups a second of every
// idle server). A stop posts buffd_wake and so ends the nap at once.
static constexpr int BUFFD_NAP_MS = 100;
static sem_t buffd_wake;
[[maybe_unused]] static const bool buffd_wake_made = [] { return sem_init(&buffd_wake, 0, 0) == 0; }();

// The free frames below which a group is refilled.
static int refill_trigger(const BuffGrp* g) {
    int low = g->min_blk_num;
    return low <= 256 ? 128 : low - 128;
}

// Refills one group's free frames; true when anything was done.
static bool refill_grp(int gi) {
    BuffGrp* g = &buff_grps[gi];
    int low = g->min_blk_num;
    int trigger = refill_trigger(g);
    if (g->free_blk_num >= trigger) return false;
    bool did = false;
    while (g->free_blk_num <= low + 127) {
        int lent = 0;
        if (ena_share_sga) {
            for (int k = 0; k < 10; k++) {
                char* f = (char*)borrow_sga_blk();
                if (!f) break;
                XList wake;
                xlist_init(&wake);
                pthread_mutex_lock(&g->mutex);
                g->blk_num++;
                give_frame(g, f, &wake);
                pthread_mutex_unlock(&g->mutex);
                post_wake_list(&wake);
                lent++;
            }
        }
        if (lent > 0) {
            did = true;
            continue;
        }
        if (eliminate_lru(gi, 10) == 0) break;
        did = true;
    }
    return did;
}

// Giving free frames back. A free frame's bytes are never read before the
// frame is filled again (a read or a new block overwrites all of it), so its
// pages can be dropped (MADV_DONTNEED: the next touch finds zero pages). A
// group that misses, evicts and refills all the time keeps its frames
// resident: only a group nobody looked up for a while gives its free frames
// back, so steady work never pays a page fault per frame it reuses.
// Frames are taken off blk_list in batches under the group mutex, dropped
// with it released, and handed back to waiters or to bare_frames; meanwhile
// free_blk_num does not count them, as if a miss had taken them.
enum { GIVE_BACK_BATCH = 64, GIVE_BACK_MS = 1000, IDLE_NAP_MS = 50 };

static bool room_for_bare(BuffGrp* g) {
    if (g->bare_num + GIVE_BACK_BATCH <= g->bare_cap) return true;
    int32_t cap = g->bare_cap < 1024 ? 1024 : g->bare_cap * 2;
    char** a = (char**)realloc(g->bare_frames, sizeof(char*) * (size_t)cap);
    if (!a) return false;  // they stay on blk_list, resident
    g->bare_frames = a;
    g->bare_cap = cap;
    return true;
}

static void drop_frame_pages(char** f, int n) {
    // Ascending, so that neighbouring frames (fresh ones are) go in one call.
    std::sort(f, f + n);
    for (int i = 0; i < n;) {
        int k = i + 1;
        while (k < n && f[k] == f[k - 1] + g_blk_size) k++;
        // A failure leaves the pages resident, the frames as good as before.
        madvise(f[i], (size_t)(k - i) * (size_t)g_blk_size, MADV_DONTNEED);
        i = k;
    }
}

static int give_back_grp(BuffGrp* g) {
    char* f[GIVE_BACK_BATCH];
    int total = 0;
    for (;;) {
        int n = 0;
        pthread_mutex_lock(&g->mutex);
        if (room_for_bare(g))
            while (n < GIVE_BACK_BATCH && !xlist_empty(&g->blk_list)) {
                XList* l = g->blk_list.prev;
                xlist_remove(l);
                f[n++] = (char*)l;
            }
        g->free_blk_num -= n;
        pthread_mutex_unlock(&g->mutex);
        if (n == 0) break;
        drop_frame_pages(f, n);
        XList wake;
        xlist_init(&wake);
        pthread_mutex_lock(&g->mutex);
        for (int i = 0; i < n; i++) give_bare_frame(g, f[i], &wake);
        pthread_mutex_unlock(&g->mutex);
        post_wake_list(&wake);
        total += n;
    }
    return total;
}

// An idle group that owns frames borrowed from the shared area hands as
// many back: its coldest buffers are evicted (eliminate_lru, written first
// when dirty: those frames come free when the writes end, for a later
// pass), and frames go back while the group owns more than it was created
// with and keeps at least the free frames it had, so that the refill does
// not borrow them again at once. Their pages are dropped on the way.
static int return_borrowed(int gi) {
    BuffGrp* g = &buff_grps[gi];
    pthread_mutex_lock(&g->mutex);
    int excess = g->blk_num - g->base_blk_num;
    int keep = g->free_blk_num;
    pthread_mutex_unlock(&g->mutex);
    if (excess <= 0 || !ena_share_sga || sga_blk_size != g_blk_size) return 0;
    eliminate_lru(gi, excess);
    int total = 0;
    for (;;) {
        char* f[GIVE_BACK_BATCH];
        int n = 0;
        pthread_mutex_lock(&g->mutex);
        while (n < GIVE_BACK_BATCH && g->blk_num > g->base_blk_num && g->free_blk_num > keep) {
            char* x = take_free_frame(g);
            if (!x) break;
            g->blk_num--;
            f[n++] = x;
        }
        pthread_mutex_unlock(&g->mutex);
        if (n == 0) break;
        drop_frame_pages(f, n);
        take_back_sga_blks((void* const*)f, n);
        total += n;
    }
    return total;
}

int give_back_idle_frames(bool all) {
    long pg = sysconf(_SC_PAGESIZE);
    // Frames that do not cover whole pages cannot be dropped alone.
    if (pg <= 0 || g_blk_size % pg != 0) return 0;
    int total = 0;
    for (int i = 0; i < buff_grp_num; i++) {
        BuffGrp* g = &buff_grps[i];
        pthread_mutex_lock(&g->mutex);
        bool idle = all || g->visit_n == g->idle_visit_n;
        g->idle_visit_n = g->visit_n;
        bool some = !xlist_empty(&g->blk_list);
        pthread_mutex_unlock(&g->mutex);
        if (!idle) continue;
        total += return_borrowed(i);
        if (some || !xlist_empty(&g->blk_list)) total += give_back_grp(g);
    }
    give_back_idle_sga();
    return total;
}

void release_start_buffers() {
    if (!buff_grps) return;
    // One pass walks 31 of a group's 32 LRU lists and leaves its cursor on
    // the one it did not walk (the youngest, where the bitmaps are kept):
    // the second pass takes that one.
    eliminate_lru_buffers(0);
    eliminate_lru_buffers(0);
    // Dirty ones were written with the eviction mark: their frames come
    // free when the writes end.
    wait_wb_finish();
    give_back_idle_frames(true);
}

void buff_mem_maintd(void*) {
    maintd_running = true;
    Thd* t = curr_thd();
    bool did = true;
    uint32_t give_back_at = (uint32_t)sys_clock;
    for (;;) {
        if (b_kill_maintd && !did) break;
        did = false;
        if (t) t->state = 1;
        for (int i = 0; i < buff_grp_num; i++) did |= refill_grp(i);
        if (t) t->loop_num++;
        if (did) continue;
        // About once a second of having nothing else to do; the nap below
        // stays the same.
        if ((uint32_t)sys_clock - give_back_at >= GIVE_BACK_MS) {
            give_back_at = (uint32_t)sys_clock;
            give_back_idle_frames(false);
        }
        // A group short of frames that the pass could not refill (nothing
        // evictable yet, its waiters queued) is looked at again within a
        // millisecond; otherwise the thread naps until a taker posts it
        // (below the low mark, or with none free), at most IDLE_NAP_MS: an
        // idle server's thread no longer wakes a thousand times a second.
        // The flag is up before the look, so that a taker that found it
        // down had taken its frame before the look saw the group.
        __atomic_store_n(&buff_maint_sleeping, true, __ATOMIC_SEQ_CST);
        bool short_of = false;
        for (int i = 0; i < buff_grp_num && !short_of; i++) {
            BuffGrp* g = &buff_grps[i];
            pthread_mutex_lock(&g->mutex);
            short_of = g->free_blk_num < refill_trigger(g) || !xlist_empty(&g->blk_waiters);
            pthread_mutex_unlock(&g->mutex);
        }
        if (t) t->state = 0;
        sem_wait_ms(&buff_maint_sema, short_of || b_kill_maintd ? 1 : IDLE_NAP_MS);
        buff_maint_sleeping = false;
    }
    b_maintd_stoped = true;
    maintd_running = false;
    return;
}

// Final pass of the writer: every dirty buffer, then wait and sync.
static void write_all_dirty() {
    for (int i = 0; i < buff_grp_num; i++) {
        BuffGrp* g = &buff_grps[i];
        pthread_mutex_lock(&g->mutex);
        int budget = g->dirty_num;
        while (budget-- > 0 && !xlist_empty(&g->dirty_queue)) {
            Buffer* b = XLIST_ENTRY(g->dirty_queue.prev, Buffer, dirty_link);
            flush_one_buff(g, b, "buff_maint_daem");
        }
        pthread_mutex_unlock(&g->mutex);
    }
    wait_wb_finish();
    flush_all_spaces();
}

void buff_maint_daem(void*) {
    buffd_running = true;
    Thd* t = curr_thd();
    uint32_t period = (uint32_t)checkpoint_delay * 60000u - 30000u;
    for (;;) {
        if (b_kill_buffd) {
            write_all_dirty();
            break;
        }
        uint32_t now = (uint32_t)sys_clock;
        if (t) t->state = 1;
        int handled = 0;
        for (int i = 0; i < buff_grp_num; i++) {
            BuffGrp* g = &buff_grps[i];
            pthread_mutex_lock(&g->mutex);
            int budget = g->dirty_num;
            while (budget-- > 0 && !xlist_empty(&g->dirty_queue)) {
                Buffer* b = XLIST_ENTRY(g->dirty_queue.prev, Buffer, dirty_link);
                uint32_t dc = b->dirty_clock;
                if (!(now > dc + period && now >= dc)) break;
                flush_one_buff(g, b, "buff_maint_daem");
                handled++;
            }
            pthread_mutex_unlock(&g->mutex);
        }
        if (t) t->loop_num++;
        if (handled) continue;
        if (t) t->state = 0;
        sem_wait_ms(&buffd_wake, BUFFD_NAP_MS);
    }
    b_buffd_stoped = true;
    buffd_running = false;
    return;
}

void stop_buff_writer() {
    if (b_kill_buffd) {
        while (buffd_running && !b_buffd_stoped) usleep(10000);
        return;
    }
    b_kill_buffd = true;
    if (buffd_running) {
        sem_post(&buffd_wake);
        while (!b_buffd_stoped) usleep(10000);
    } else {
        // No writer thread (never started): make the final flush here.
        write_all_dirty();
        b_buffd_stoped = true;
    }
}

void stop_buff_thds() {
    stop_buff_writer();
    stop_wb_thds();
    b_kill_maintd = true;
    if (maintd_running && buff_grps) {
        sem_post(&buff_maint_sema);
        while (!b_maintd_stoped) usleep(10000);
    }
}

void reset_buff_thds_stop() {
    b_kill_maintd = false;
    b_maintd_stoped = false;
    b_kill_buffd = false;
    b_buffd_stoped = false;
}

void* shrink_buff_mem() {
    if (!buff_grps) return nullptr;
    int best = 0;
    for (int i = 1; i < buff_grp_num; i++)
        if (buff_grps[i].blk_num > buff_grps[best].blk_num) best = i;
    BuffGrp* g = &buff_grps[best];
    pthread_mutex_lock(&g->mutex);
    if (g->blk_num <= g->base_blk_num) {
        pthread_mutex_unlock(&g->mutex);
        return nullptr;
    }
    char* frame = take_free_frame(g);
    if (frame) {
        if (g->free_blk_num < g->min_blk_num && buff_maint_sleeping) sem_post(&buff_maint_sema);
    } else {
        Thd* t = curr_thd();
        if (buff_maint_sleeping) sem_post(&buff_maint_sema);
        pthread_mutex_lock(&t->mutex);
        t->state = 3;
        t->wait_item = nullptr;
        xlist_insert_after(&g->blk_waiters, &t->wait_link);
        pthread_mutex_unlock(&t->mutex);
        pthread_mutex_unlock(&g->mutex);
        thd_wait_sem(t);
        pthread_mutex_lock(&g->mutex);
        frame = (char*)t->wait_item;
        t->wait_item = nullptr;
    }
    g->blk_num--;
    pthread_mutex_unlock(&g->mutex);
    return frame;
}

int eliminate_lru_buffers(int32_t n) {
    int G = buff_grp_num;
    int limit = n <= 0 ? 0 : (n + G - 1) / G;
    int sum = 0;
    for (int i = 0; i < G; i++) sum += eliminate_lru(i, limit);
    return sum;
}

void get_buffer_info(int32_t& total, int32_t& free_n, int32_t& dirty, int32_t& lru) {
    total = free_n = dirty = lru = 0;
    for (int i = 0; i < buff_grp_num; i++) {
        total += buff_grps[i].blk_num;
        free_n += buff_grps[i].free_blk_num;
        dirty += buff_grps[i].dirty_num;
        lru += buff_grps[i].lru_num;
    }
}

uint64_t get_buff_rn() {
    uint64_t s = 0;
    for (int i = 0; i < buff_grp_num; i++) s += buff_grps[i].visit_n;
    return s;
}
