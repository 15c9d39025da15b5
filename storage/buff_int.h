// Internals shared by the buffer-pool files (pool, I/O, maintenance, swap).
#pragma once

#include "runtime/thd.h"
#include "storage/buffer.h"

// Threads woken under a mutex are collected on a local list (through their
// wait_link) and posted after the mutex is released, oldest first.
void post_wake_list(XList* wake);
// Waits on the calling thread's semaphore, retrying when interrupted.
void thd_wait_sem(Thd* t);
// Waits on s for at most ms milliseconds (the background threads' nap).
void sem_wait_ms(sem_t* s, int ms);
// Queues the thread as a waiter of buf (at the head of its waiters) for
// mode; caller holds the mutex that guards buf.
void queue_buf_waiter(Buffer* buf, Thd* t, int mode);
// Fails every waiter of a buffer that is being dropped (their lock call
// returns null), oldest first, moving them to wake. Caller holds the mutex
// that guards buf.
void fail_buf_waiters(Buffer* buf, XList* wake);
// The calling thread's held-resource stack: push records buf (false when the
// stack is full); pop removes it, false when it is not there.
bool push_buf_res(Buffer* buf);
bool pop_buf_res(Buffer* buf);
// Pushes buf; when the stack is full, releases the pin just taken and raises
// ERR_FRAME_STACK_OV.
void push_buf_res_or_raise(Buffer* buf);
// Whether the thread's held-resource stack records buf.
bool holds_buf(Thd* t, Buffer* buf);
// Grant scan: grants the oldest compatible waiters in arrival order and moves
// them to wake. Caller holds the guarding mutex.
void grant_waiters(BuffGrp* g, Buffer* buf, XList* wake);
// Hands a frame to the oldest frame waiter (moved to wake) or the free list.
void give_frame(BuffGrp* g, char* frame, XList* wake);
// Hands a frame whose memory was given back to the oldest frame waiter
// (moved to wake) or to the group's bare frames (blk_list when they have
// no room left).
void give_bare_frame(BuffGrp* g, char* frame, XList* wake);
// A free frame of the group (group mutex held), or null when it has none;
// free_blk_num goes down by one when one is given.
char* take_free_frame(BuffGrp* g);
void mark_dirty(BuffGrp* g, Buffer* buf);
void put_on_lru(BuffGrp* g, Buffer* buf, int age);
void off_lru(BuffGrp* g, Buffer* buf);
// Unhashes a buffer and frees its header and frame (group mutex held).
void drop_buffer(BuffGrp* g, Buffer* buf, XList* wake);
BuffGrp* grp_of_buf(Buffer* buf);
// Hash look-up of a block in its group (group mutex held); null if absent.
Buffer* find_buf(BuffGrp* g, uint32_t bucket, int32_t space_id, int32_t blk_sn);
Buffer* bucket_find(XList* bucket, int32_t space_id, int32_t blk_sn);
// Look-up before a miss (the mutex guarding bucket and spare held): the
// cached buffer, or null with at least one header on the spare list. Making
// a spare header releases the mutex, so the look-up is repeated after it and
// two threads missing one block never hash two copies.
// Puts one of the group's header records never used yet on head_list when
// that list is empty (group mutex held); call it before find_or_spare.
void spare_header(BuffGrp* g);
Buffer* find_or_spare(pthread_mutex_t* mutex, XList* bucket, XList* spare, int32_t space_id, int32_t blk_sn);
// Takes a header and a frame for a block and hashes the header; may wait
// for a frame. Group mutex held on entry and on return.
Buffer* alloc_free_buff(BuffGrp* g, uint32_t bucket, int32_t space_id, int32_t blk_sn);
// End of a block write; ok false keeps the buffer dirty and unevictable.
void end_buff_write(Buffer* buf, bool ok);
void end_lbuff_write(Buffer* buf, bool ok);
// Flush step for one dirty buffer (group mutex held, released around the
// wait and the write). Returns true when a write was started.
bool flush_one_buff(BuffGrp* g, Buffer* buf, const char* who);
// Stops the background writer (its final flush first); idempotent.
void stop_buff_writer();
