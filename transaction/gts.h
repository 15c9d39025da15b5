// The global-timestamp model's services: pseudo clocks, the commit log
// TRANSCMT.LOG with its block cache, and the clock check that lets readers
// skip the commit log for ids every snapshot sees.
#pragma once

#include <cstdint>

#include "runtime/test_hooks.h"

struct TransCtl;
struct TxModel;
struct XList;

// ---- pseudo clocks (clock.cpp) ----
// Clock value = global value x 256 + sub-tick. reuse: a value of the current
// local block may do (start clocks); otherwise a fresh block (commit clocks).
bool alloc_pesudo_clock(uint64_t& clock, bool reuse);
// The ticks alloc_pesudo_clock counts blocks by, and the wait of a commit's
// acknowledgement on a cluster: until no block requested before its commit
// clock came can serve a start clock of any node (12 ticks after it came).
uint64_t pesudo_clock_ticks();
void wait_out_start_blocks(uint64_t clock_came);
// A commit message of a root brought its commit clock here: every start
// clock this node takes from now on lies above it (as above the clocks of
// the transactions that ended here), so a statement begun here after the
// root's answer reads the commit. A root whose every live node got its
// commit and acknowledged it owes no wait_out_start_blocks.
void gts_commit_clock_arrived(uint64_t clock);
uint64_t request_global_pesudo_clock();
#if LM_TEST_HOOKS
// Test builds: called when a block's answer has come, before it is taken
// (a test holds an answer there as a slow node would); and the callers
// waiting in alloc_pesudo_clock for a request under way.
extern void (*clock_answer_test_hook)();
int clock_callers_waiting_for_test();
#endif
// The first clock this run had from the clock master (0 before any): above
// every clock handed out before this node started, so above every commit
// clock of its transactions from before a crash, whose commit-log entries
// may be lost with it.
extern uint64_t restart_clock_floor;
// At the start, once the node runs in its cluster: the next fresh clock
// sets restart_clock_floor, and one is fetched now.
void arm_restart_clock_floor();
uint64_t current_global_pesudo_clock();
void save_global_pesudo_clock();
// The cluster's clock calls: 159 (the next global value, served by the
// clock master, the active master of the first group), 160 (a node's value;
// with a value, the clock master's partner raises its counter to it first)
// and message 41 (the master's mirror update). Registered before the join.
void reg_pesudo_clock_calls();
// On a master of the first group with its partner alive: takes the
// partner's value when it is larger ("modify global pesudo clock from %lld
// to %lld").
void rfc_sync_global_pesudo_clock();
// Posts message 41 with value to node.
void sync_global_pesudo_clock(int32_t node, uint64_t value);
// Ticks of 100 microseconds. Local blocks expire 10 ticks after they were
// requested, by the monotonic clock once the local clock thread runs; until
// then time stands still at this value (tools and component tests). The
// thread sets it once, at its start.
extern volatile uint64_t internal_time;
void local_pesudo_clock_daem(void*);

// ---- the commit log (txlog.cpp) ----
enum { TXLOG_BLOCK = 4096, TXLOG_SLOTS = 500 };
// Builds the cache from translog_buff_size and translog_buff_gnum and sizes
// the file from translog_file_size.
void init_txlog_system();
void set_init_transcmt_log(bool on);
void create_txlog_file();
void open_txlog_file();
void close_txlog_file();
// Records tid's commit clock; a second clock for one id is refused with a
// warning. A block that cannot be read or written stops the server
// (status 3): a commit must never lose its clock.
void reg_trans_commit(uint64_t tid, uint64_t clock);
// tid's commit clock, 0 when none is recorded. A block that cannot be read
// or is damaged raises ERR_STO_READ_TRANSCMT; never a stale or zero clock.
void get_trans_commit_clock(uint64_t tid, uint64_t& clock);
// The check_tid of the oldest active transaction, or global_clock_check_tid.
uint64_t get_min_check_tid();
// Advances global_clock_check_tid, block by block, over blocks whose highest
// clock is below min_clock, never past the oldest active transaction's block.
void modify_clock_check_tid(uint64_t min_clock);
void init_global_clock_check_tid(uint64_t tid);
void init_eliminate_check_tid(uint64_t tid);
extern uint64_t global_clock_check_tid;
// Rows copied from another node's blocks (a copy filled whole: a repair, a
// new copy) come without their history. Under the global-timestamp model
// they are stamped with the writer image_stamp_begin gives: an id of this
// node, active until image_stamp_end records its commit clock, a fresh one
// taken once every block is here (above every commit the blocks hold). A
// snapshot from before that clock that meets such a row has no version of
// it to read and fails with a serialisation error; later snapshots and read
// committed see the rows. 1 (committed before every snapshot) under the
// local-timestamp model and without a cluster.
// image_stamp_end with filled false (a fill that failed) records no clock;
// false when no clock could be had: the copy must not be used then.
uint64_t image_stamp_begin();
bool image_stamp_end(uint64_t stamp, bool filled, uint32_t store_no = 0);
// Whether the local store store_no was filled whole at a clock at or above
// the running statement's or snapshot's clock: its rows' versions before
// that clock stayed on the sender, so such a read takes the major copy.
// Also true of every store for a clock at or below a fill the record of
// recent fills has let go (which store it was is no longer known).
bool image_newer_than_snapshot(uint32_t store_no);
extern uint64_t eliminate_check_tid;
// The fresh id mark of this start (0 until the boot sets it): every id below
// it is of an earlier run. Their commit clocks may have been lost in a
// crash (a lost entry reads 0), so a snapshot older than
// restart_clock_floor cannot judge such an id without its clock.
extern uint64_t boot_tid_mark;
// Thread loops (types 39 and 40) and their stop steps.
void txlog_buff_maint_daem(void*);
void txlog_wback_daem(void*);
// Starts both threads (types 39 and 40).
void start_txlog_thds();
void stop_txlog_buff_maint_thds();
void stop_txlog_wback_thds();
// Test tooling: writes every dirty block and drops every clean one from the
// cache (the threads must not run); the number of blocks written.
int txlog_flush_all_for_test();

// ---- clock check (clock_check.cpp) ----
void init_trans_check_maint();
// The clock-check message handlers alone, before the node joins a cluster.
void reg_trans_clock_handlers();
// The start clock of the oldest transaction rooted here, 0 when none.
uint64_t get_min_main_trans_clock();
uint64_t get_min_active_clock();
void trans_check_clock_maint_daem(void*);
// One step of the poll (states 0, 1, 2); the daemon runs one per 1.5 s.
void trans_clock_check_step();
// The poll's entry update with a node's report (1: no root transaction).
uint64_t chk_clock_update(uint64_t entry, uint64_t report);
// Handling of one answer (message 12) of node with poll number seq.
void on_trans_clock_answer(int node, uint64_t report, uint32_t seq);
extern uint32_t check_seq_number;
extern int32_t trans_check_state;

// ---- the model (trans_gts.cpp) ----
extern const TxModel tx_gts;
// Active transactions rooted here, newest first (under trans_act_lock).
extern XList main_trans_list;
// A read committed (or level 0) transaction's statement clock, let go: its
// reads judge the live state again (a command's end, its rollback, its
// first write). Nothing for other levels, proxies and the other model.
void gts_drop_stmt_clock(TransCtl* ctl);
// How long a snapshot reader waits for a transaction in its committing state
// before it gives up with a serialisation failure (ms).
extern int32_t gts_commit_wait_ms;
