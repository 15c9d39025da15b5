// The redo log: one endless stream of framed records, held in two files
// (REDO1.LOG, REDO2.LOG) alternately, written by one writer thread.
//
// Framing: a record with an n-byte body (1..65535) is n, the body, n again
// (both lengths 16-bit little-endian); body bytes 0-1 are the type, bytes 4-7
// the position check (the two 32-bit halves of the record's position added).
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct TransCtl;
struct MemCtx;

enum { XPAGE_SIZE = 32768, XCACHE_MAX = 2043 };

// The common header of the records of storage units (little-endian); the
// writer of each record type lays out what follows.
#pragma pack(push, 1)
struct XItem {
    uint16_t type;
    uint16_t unused;
    uint32_t check;      // set by registration
    uint64_t change_no;  // change number of the block change
    uint32_t store_no;
    int16_t blk_no;      // block within the store
    int16_t slot;        // row slot in the block
    int16_t len;         // length of the data that follows
};
#pragma pack(pop)
static_assert(sizeof(XItem) == 26, "storage record header");

// Part of the registration's cache line (redo_int.h).
extern uint64_t& xlog_put_pos;
extern uint64_t xlog_wrt_pos;
extern int64_t x_file_size;
extern int32_t xlog_hfile[2];
extern volatile uint8_t xthd_state;
extern volatile uint8_t xlog_barriar;
extern volatile int32_t archiving_fn;

inline uint32_t xpos_check(uint64_t pos) { return (uint32_t)(pos + (pos >> 32)); }

void init_redo_mgr();
void create_redo_log();
void open_redo_log(uint64_t pos);
void set_curr_xpos(uint64_t pos);
void set_redo_size(int32_t megabytes);
void close_redo_log();

uint64_t reg_redo_item(void* body, int32_t length);
// Two records one thread registers back to back (an undo item and the
// change it undoes), in one take of the registration lock: the stream holds
// them adjacent, in this order, each with its own position (pos[0], pos[1];
// 0 where reg_redo_item would give 0), which the caller stamps on the
// buffers each covers, as for two calls of reg_redo_item. False, with
// nothing registered, where the two must go one by one (a thread caching
// undo data, a length out of range).
bool reg_redo_pair(void* first, int32_t n1, void* second, int32_t n2, uint64_t pos[2]);
struct XGroupItem {
    XGroupItem* next;
    void* body;
};
uint64_t reg_xgroup(XGroupItem* items);
int32_t get_xsize(const void* body);
void xlog_reg_trans_commit(TransCtl* ctl, bool wait);
// The commit record of a local transaction that does not wait for it, with
// the record `then` (n bytes) put right after it in the same take of the
// registration lock; returns then's position, as reg_redo_item would.
// The undo head's reset, which must follow the commit, goes this way.
// strict: the committer waits for the record's sync next (flush_redo_log).
uint64_t xlog_reg_trans_commit_then(TransCtl* ctl, void* then, int32_t n, bool strict = false);
// A proxy whose commit record is registered and must be on disk before its
// root hears of the commit: the writer or the syncer hands it to
// on_rtrans_commited (transaction/rtrans.h) once every record registered
// before this call is written (synced), through its rtrans_link. False
// when no one will: the record is as written as it will be (no redo, no
// writer running), or synced by this call (may_sync: the caller may wait
// for a sync, and none ran).
bool xlog_hand_back_written(TransCtl* ctl, bool may_sync);
// A commit time read back from the redo: the next commit records are given
// later times (a clock set back across a restart keeps the stream's order).
void redo_seen_commit_time(int64_t us);
// At every opening of the log, from its end: the next commit records are
// given times past the latest commit read back before end and past the
// control file's last save.
void redo_seed_commit_time(uint64_t end);
LM_UP uint64_t flush_redo_log(uint64_t pos);

// Reading: count bytes forward (direction > 0) or the count bytes ending at
// pos (direction <= 0); pos moves by count.
void read_xbytes(int direction, int32_t count, uint64_t& pos, void* buf);
// One record (body in a block of the current context, freed by the caller),
// or null at the end of the readable stream.
void* read_x(int direction, uint64_t& pos);
// As read_x, with the 16-bit length and two unused bytes before the body; a
// stored check of 0 passes only with direction 0.
void* read_xdata(int direction, uint64_t& pos);
// After restore replaced the redo files: cached pages from pos on are read
// again (cleared when nothing is archived or the file cannot be opened).
void repin_xbuff(uint64_t pos);

// The online redo file of a physical file number (0, 1) as an OS path in the
// current context; archive paths come from the mount map (build_arch_path).
char* redo_file_path(int32_t phys);

void xlog_wrt_daem(void*);
void xlog_sync_daem(void*);
void xlog_arch_daem(void*);

// The stream position past the record at pos with a body of n bytes.
inline uint64_t xnext(uint64_t pos, int32_t n) { return pos + (uint64_t)n + 4; }

// The sync call of the writer (fdatasync; tests replace it to inject a
// failure).
extern int (*xlog_sync_fn)(int fd);
