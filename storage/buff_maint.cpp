// The buffer memory thread, the background writer, their ordered stop, and
// the pool statistics.
//
// Shutdown order (stop_buff_thds): the background writer writes every dirty
// buffer and waits for those writes; then the write-back threads stop (they
// drain their queue first); then the memory thread. Each step is idempotent,
// so stop_wb_thds and stop_buff_thds may be called in either order.
#include <cerrno>
#include <ctime>
#include <unistd.h>

#include "storage/buff_int.h"
#include "storage/ext.h"
#include "storage/space.h"

static volatile bool b_kill_maintd, b_maintd_stoped;
static volatile bool b_kill_buffd, b_buffd_stoped;
static volatile bool maintd_running, buffd_running;

// Refills one group's free frames; true when anything was done.
static bool refill_grp(int gi) {
    BuffGrp* g = &buff_grps[gi];
    int low = g->min_blk_num;
    int trigger = low <= 256 ? 128 : low - 128;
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

void buff_mem_maintd(void*) {
    maintd_running = true;
    Thd* t = curr_thd();
    bool did = true;
    for (;;) {
        if (b_kill_maintd && !did) break;
        did = false;
        if (t) t->state = 1;
        for (int i = 0; i < buff_grp_num; i++) did |= refill_grp(i);
        if (t) t->loop_num++;
        if (did) continue;
        buff_maint_sleeping = true;
        if (t) t->state = 0;
        sem_wait_ms(&buff_maint_sema, 1);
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
        usleep(10000);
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
