// Internals shared by the redo page pool, the registration and the writer.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "memory/xlist.h"
#include "transaction/redo.h"

struct XBuff {
    XList link;         // write list, reuse list
    XBuff* hash_next;
    uint64_t page_no;   // UINT64_MAX: in no hash chain
    int32_t pin;
    int32_t state;      // 0 being read, 1 valid unpinned, 2 valid pinned
    char* data;         // 32 KiB, page-aligned
};

// What a registrant reads and writes under x_reg_lock, in one cache line:
// the lock, the put position (xlog_put_pos), the page being filled
// (curr_xbuff) and the time of the last commit record put.
struct alignas(64) XRegLine {
    pthread_mutex_t lock;
    uint64_t put_pos;
    XBuff* curr;
    int64_t last_commit_us;
};
extern XRegLine x_reg_line;
extern pthread_mutex_t x_buff_lock;
extern pthread_mutex_t& x_reg_lock;
extern sem_t xlog_wrt_sema;
// The syncer's side of the writer (redo_writer.cpp): the end of the bytes
// handed to the kernel (the writer's own), and, under x_buff_lock, the
// waiters handed over with the end they wait for and the files written
// since the last sync.
extern uint64_t xlog_pw_pos;
extern uint64_t xsync_end;
extern XList xsync_waiters;
extern bool xsync_dirty[2];
extern sem_t xlog_sync_sema;
// Starts the syncer beside the writer (redo_writer.cpp).
void start_xlog_syncer();
// Every position at once (a new or opened log, a cut): put, written, handed.
void set_all_xpos(uint64_t pos);
extern XBuff*& curr_xbuff;
extern XList xwrt_list;
extern XList xwrt_waiters;
extern int32_t curr_arch_fn;
extern int32_t curr_arch_hfile;
extern char* cp_buff;

XBuff* new_xbuff(uint64_t page);
XBuff* pin_xbuff(uint64_t page);
void unpin_xbuff(XBuff* b);
void unpin_xbuff_locked(XBuff* b);
// Forgets every unpinned page of the pool (a reader reads it again from its
// file) and gives its memory back to the system: the pages a start wrote
// and read would stay resident otherwise until the pool turned over. The
// writer calls it too once the log has stood still for a second (after a
// load, the pages its records passed through).
void release_idle_xbuffs();
void put_bytes(uint64_t pos, const void* src, size_t n);
void put_xdata(uint64_t pos, const void* body, int32_t n);
void put_xdata0(uint64_t pos, const void* bytes, int32_t count);
int open_redo_fd(const char* path, int extra);
void forcibly_checkpoint(bool full);
void wakeup_chkpt_maint();
