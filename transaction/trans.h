// Transaction control blocks, the transaction manager and the transaction
// model table. See transaction/README.md for the states of a block.
#pragma once

#include "runtime/seam.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "memory/memctx.h"
#include "memory/xlist.h"
#include "runtime/adaptive_mutex.h"

struct Thd;
struct LockOwner;

// A callback of a command or transaction end: fn(data, ok).
typedef void (*TransCbFn)(void* data, bool ok);
struct TransCb {
    TransCb* next;
    TransCbFn fn;
    void* data;
    int32_t level;  // a deferred index delete: the savepoint level of its command
};

struct TransCtl {
    int32_t ctl_id;          // block number, 1, 2, ...; never changes
    int32_t undo_kept;       // reset undo head kept for the slot's next log (0 none); kept while pooled
    void* undo;              // undo log handle; non-null while undo is held
    uint32_t undo_kept_gen;  // the undo tables' generation undo_kept belongs to
    // The last unit of the slot's last log (undo_end_trans), kept with the
    // head for the next log's first block: unit number (0 none), its block's
    // space and number, and where the next log goes on writing in it (0:
    // from the start, no reader following anything there; else after the
    // earlier logs' items, which readers may still follow).
    int32_t undo_kept_unit, undo_kept_space, undo_kept_blk, undo_kept_used;
    // Where each transaction of the slot keeps its undo log (undo points
    // here while it is held): no allocation at every first change.
    alignas(8) unsigned char undo_place[48];
    uint32_t iso_level;      // 0 read only, 1 read committed, 2 repeatable read, 3 serializable
    LinkMem mem;             // per-transaction memory over tran_mem[ctl_id % 4]
    XList list_link;         // active list while active, free list while pooled
    XList rtrans_link;
    XList hash_link;
    XList main_link;
    XList thread_list;       // Thd::trans_link of the threads bound here
    int64_t begin_xpos;      // redo put position at begin
    int64_t cmd_undo_pos;    // newest undo address, -1 at begin
    uint64_t snap_low;
    uint64_t snap_high;
    uint64_t l_tid;          // 0 while idle
    uint64_t r_tid;
    uint16_t r_nid;
    int16_t gts_state;
    uint32_t curr_cid;
    uint8_t snap_inline[128];
    uint8_t* snap_bits;
    uint32_t snap_len;
    uint64_t check_tid;
    uint64_t start_clock;
    uint64_t commit_clock;
    uint64_t snap_clock;
    int64_t start_t;
    int64_t last_cmd_t;
    uint8_t no_begin_rec;
    uint8_t cmd_read_only;
    uint8_t read_only;
    uint8_t implicit;
    uint8_t active;
    uint8_t in_command;
    uint8_t remote_flag;
    uint8_t stub_node_dead;
    uint8_t is_proxy;        // a proxy: r_nid and r_tid name its root (transaction/rtrans.cpp)
    uint8_t proxy_undone;    // a proxy its root rolled back whole (action 5): its end commits nothing
    // Under the operation lock: a root whose commit action went out to its
    // proxies is no longer killed (the kill would undo a commit some copies
    // hold), and one a kill has claimed posts no commit.
    uint8_t commit_posted;
    uint8_t kill_claimed;
    // A proxy of a dead root that told another survivor it had not
    // committed: a late commit of its root no longer commits it (it ends
    // as the survivors decide, end_dead_root_proxy).
    uint8_t commit_barred;
    // A proxy marked prepared by a replica change its root flagged
    // (proxy_prepared_with_change, transaction/rtrans.h), not by a prepare:
    // a later change not flagged takes the mark back.
    uint8_t prep_by_change;
    // A read-only command's statement clock not drawn yet: its first read
    // draws it (tm_command_reads), once its tables are open and locked.
    uint8_t stmt_clock_due;
    // A root: the changes it sent flagged so (root_prepares_with_change).
    uint16_t prep_with_num;
    int16_t sync_err;
    int32_t modify_count;
    int32_t savepoint_level;
    void* savepoints;
    XList lock_owner_list;   // LockOwner::trans_link, newest first
    struct LockConv* lock_convs;  // conversions of its object locks, newest first (note_lock_conversion)
    void* row_nums;
    uint8_t row_nums_undoing;  // a rollback took the counts and is undoing the rows
    void* row_nums_landing;    // counts its commit applied, rows not visible yet (row_nums_landed)
    TransCb* on_commit_list;
    TransCb* on_abort_list;
    TransCb* on_cmd_ok_list;
    TransCb* on_cmd_err_list;
    TransCb* on_cmd_end_list;
    TransCb* on_idx_delay_list;
    TransCb* on_idx_commit_list;  // deferred index deletes of ended commands, run after the commit record
    TransCb* on_precommit_list;  // checks run at commit before anything is written
    TransCb* on_visible_list;    // run once the commit is visible to every reader (the end of the commit)
    void* rstubs;            // remote stubs (empty on one node)
    void* modify_stubs;
    TransCtl* parent;
    TransCtl* child;
    int32_t rtrans_sent, want_sync, modify_sent, rtrans_done, done_sync, modify_done;
    // Row changes of this transaction waiting for their answer on the node
    // of a major copy (cluster/rfc_row.cpp): the store's copies may
    // acknowledge their shipment before the answer names them.
    int32_t rrow_calls;
    Thd* sync_waiter;
    Thd* rtrans_waiter;
    Thd* modify_waiter;
    int32_t rtrans_err;      // error index a proxy's commit acknowledgement reported (0: none)
    uint8_t commit_err_traced;
    int32_t done_del_idx;
    uint8_t drop_del_idx;    // deferred deletes of non-unique indexes are dropped
    int32_t sid;
    // Index entry removals and older snapshots (trans_mgr.cpp): the end
    // sequence number the snapshot was taken at, and the removal slots this
    // transaction holds in flight (a bit per slot, rm_num of them set).
    uint64_t snap_seq;
    uint64_t rm_bits[64];
    uint16_t rm_num;
};

// The model table: the model number and thirteen operations.
struct TxModel {
    int32_t model;
    void (*init_trans)(TransCtl* ctl, bool read_only);
    void (*begin_trans)(bool read_only);
    void (*commit_trans)(TransCtl* ctl);
    void (*rollback_trans)(TransCtl* ctl);
    void (*abort_trans)(TransCtl* ctl);
    void (*clean_trans)(TransCtl* ctl);
    void (*inactive_trans)(TransCtl* ctl);
    void (*begin_command)(bool read_only);
    void (*end_command)();
    void (*rollback_cmd)(uint32_t cid);
    bool (*is_active_trans_g)(uint64_t tid);
    bool (*is_active_trans)(uint64_t tid);
    bool (*is_visible_trans)(uint64_t tid);
};

extern const TxModel tx_lts;
extern const TxModel* tx_model;

enum { trans_hash_size = 4096, ACT_MASK_BYTES = 1 << 20 };

// Rows of the error table raised here that have no name there.
enum {
    ERR_NO_ROOT_TRANS = 38,     // 14025
    ERR_KILL_CURR_TRANS = 45,   // 14026
    ERR_RO_TRANS_CMD = 849,     // 19200
    ERR_REDO_OPEN = 851,        // 3080
    ERR_REDO_SIZE = 852,        // 3081
    ERR_NODE_FAIL = 1125,       // 22001
};

// Manager state.
extern LineMutex trans_act_lock;  // .m; alone on its lines, as it moves between cores
extern LineMutex trans_op_lock[256];
extern pthread_mutex_t trans_maint_lock;
extern uint8_t* act_trans_masks;
extern uint64_t min_act_trans_id;
extern int32_t act_trans_num;
extern XList active_trans_list;
extern int32_t free_ctl_num;
extern bool trans_mgr_ready;

inline pthread_mutex_t* trans_op_mutex(TransCtl* ctl) { return &trans_op_lock[ctl->ctl_id & 0xFF].m; }

void init_trans_mgr(int ignored);
// Selects the model by transaction_model: 1 local timestamps, 2 global
// timestamps; anything else stops the start with a message.
void init_trans_model();
void enable_new_trans(bool on);
bool new_trans_enabled();

// The pool. take_trans_ctl gives a block ready for use by a thread or
// session; give_trans_ctl takes it back, first releasing any lock it still
// owns (traced).
TransCtl* take_trans_ctl();
void give_trans_ctl(TransCtl* ctl);
// Binds a thread to a block (its thread_list) and makes it current.
void bind_trans_thd(Thd* thd, TransCtl* ctl);
void unbind_trans_thd(Thd* thd);
// Gives the calling thread its own block when it has none.
TransCtl* thd_own_trans(Thd* thd);

TransCtl* get_trans_ctl(uint64_t tid);
void reset_trans_ctl(TransCtl* ctl);
// The running thread's current transaction (null when it has none).
TransCtl* curr_trans();

void on_cmd_ok(TransCbFn fn, void* data);
void on_cmd_err(TransCbFn fn, void* data);
void on_cmd_end(TransCbFn fn, void* data);
void on_cmd_idx_delay(TransCbFn fn, void* data);
void on_trans_commit(TransCbFn fn, void* data);
void on_trans_abort(TransCbFn fn, void* data);
// on_trans_abort with a copy of the record (size bytes) in the transaction's
// memory, made and registered under the transaction's operation mutex, so
// that an abort run from another thread sees it whole. No transaction:
// nothing.
void on_trans_abort_copy(TransCbFn fn, const void* record, size_t size);
// A check run at commit before anything is written (deferred constraints,
// the flush of bulk-loaded blocks): an error it raises rolls the
// transaction back and reaches the committer. One registered by a callback
// of the last command's end (which runs at commit) still runs before the
// commit record.
void on_trans_precommit(TransCbFn fn, void* data);
// A callback of a committed transaction run once its changes are visible to
// every reader (it has left the active set), after the commit callbacks: a
// counter that tells readers to look again is moved here, so that a reader
// that sees it moved finds what it was moved for.
void on_trans_visible(TransCbFn fn, void* data);
void do_all_on_visible(TransCtl* ctl);
void do_all_on_cmd_ok(TransCtl* ctl);
void do_all_on_cmd_err();
void do_all_on_commit(TransCtl* ctl);
// The deferred index deletes of a committing transaction, run once its
// commit record is registered: a kill before that record then finds every
// index entry of the rows the recovery's rollback brings back.
void do_all_on_idx_commit(TransCtl* ctl);
// Deferred index deletes after a rollback to savepoint level (0: all of
// them): the commands at that level and above are undone, their deletes
// dropped. After a release to level, the deletes above it belong to it.
void drop_idx_commit_from(TransCtl* ctl, int32_t level);
void relevel_idx_commit(TransCtl* ctl, int32_t level);
void do_all_on_precommit(TransCtl* ctl);

// Index entry removals and older snapshots. An index gives every reader
// the entries of the current keys only: a committed DELETE or key change
// removes the old entries at its commit, while a snapshot that began
// before that commit still reads the old row version. Such a snapshot must
// not read the table through an index; it reads it whole instead.
// Each table (a slot of a small table hashed by its ids; a collision only
// refuses more) counts the transactions in flight that removed or re-keyed
// entries of its indexes (an index built later leaves out the rows whose
// delete its builder sees: their deleter counted too), and keeps the end sequence number of
// the last of them to end (raised at every end, rollbacks too). Memory
// only: after a restart no older snapshot exists.
//
// note_index_removal: the running transaction removes or re-keys entries
// of the table's indexes, now or at its commit (counted once per
// transaction and slot; without a transaction the horizon is raised at
// once).
void note_index_removal(int32_t db_id, int32_t table_id);
// Whether the running transaction reads from a snapshot (any level but
// read committed) that may miss a removal of the table's index entries: a
// remover other than itself is in flight, or one ended after its snapshot
// was taken. Before its transaction begins, only removers in flight count
// (the snapshot it will take sees every ended one). Read committed: false,
// at the cost of one comparison; under a statement's clock (a cluster's
// read-only statement) true once a remover began its commit after the
// statement began.
bool snapshot_misses_removals(int32_t db_id, int32_t table_id);
// Whether the running transaction reads from a snapshot (any level but
// read committed, or read committed under a statement's clock).
bool reads_from_snapshot();
// Called by the models under trans_act_lock: the snapshot's sequence
// number at begin, the raised horizons at the end.
void rm_snapshot_taken(TransCtl* ctl);
void rm_trans_ended(TransCtl* ctl);
// A committing remover raises its tables' horizons before its deferred
// deletes run (it stays in flight until rm_trans_ended): a read committed
// statement's clock, which ignores removers in flight, sees them from here.
void rm_removals_committing(TransCtl* ctl);

LockOwner* inc_lock_ref(uint64_t id);
void dec_lock_ref(uint64_t id);
// Moves the running transaction's referenced object lock id to a holder that
// never ends: it is kept past the session, until the process ends (a table
// that only the next start can drop stays closed to every session until
// then). False when the transaction does not hold it. A request that would
// wait for a parked lock is refused at once (glock), and the waits queued
// when it is parked end, since nothing would ever grant them.
bool park_lock_ref(uint64_t id);
// Whether ctl is the holder of the parked locks.
bool parked_trans(const TransCtl* ctl);
void free_trans_locks(TransCtl* ctl);
// A look-up that reads catalog objects only for the length of a statement
// (a debugger's breakpoint, resolved and kept by its identity) gives back
// the object locks it took: lock_mark() names the running transaction's
// newest lock owner by creation (null: none) and the moment of the mark,
// and release_shared_locks_since(mark) releases the shared (S, IS) object
// locks taken after it that no plan references. Locks held before the mark,
// raised by the look-up or of other modes stay to the transaction's end,
// as does everything when the mark's owner is no longer among the
// transaction's owners.
struct LockMark {
    LockOwner* owner;
    uint64_t seq;  // lock_seq_now() when the mark was taken
};
LockMark lock_mark();
void release_shared_locks_since(const LockMark& mark);
// The same for every mode: a statement refused before it touched a row (a
// write in a read-only command) gives back the object locks its analysis
// took, which would otherwise block other sessions to the transaction's end,
// and takes a lock held before the mark and raised since back to the mode
// it had at the mark.
void release_locks_since(const LockMark& mark);
// Work served for no transaction (a remote call whose caller had not begun
// one) takes its locks in the serving thread's own transaction, which no
// commit or rollback ever ends: such work gives back, when it ends, every
// lock (of the table and cluster-wide) made after seq (lock_seq_now() when
// it began) that no plan references, else each would stay held for the
// thread's life.
void release_unbound_locks_since(uint64_t seq);
// Around work that may run without a begun transaction on this thread (a
// LOB read whole by the start or a catalog look-up): without one, the locks
// the work takes are given back at the scope's end, as
// release_unbound_locks_since; within one they stay the transaction's.
class UnboundLockScope {
  public:
    UnboundLockScope();
    ~UnboundLockScope();
    UnboundLockScope(const UnboundLockScope&) = delete;
    UnboundLockScope& operator=(const UnboundLockScope&) = delete;

  private:
    bool unbound_ = false;
    uint64_t seq_ = 0;
};
// An object lock (gid) of transaction ctl raised from mode `from`, for
// release_locks_since.
void note_lock_conversion(TransCtl* ctl, uint64_t gid, int32_t from);

void begin_autonomous_trans();
bool pop_autonomous_trans();
int32_t wait_sync_finish(TransCtl* ctl);
uint16_t get_org_trans_info(uint64_t& tid, int32_t& sp_level, uint32_t& cid, int32_t& iso);
int64_t get_trans_min_xpos(int64_t& start);

void redo_reg_begin_trans(TransCtl* ctl);
void undo_reg_cmd_begin(TransCtl* ctl);
void xlog_reg_row_num(uint64_t tid, uint32_t store_id, int32_t rows, int32_t change);

// Per-store row counts of a transaction (row_nums, nodes of storage/heap.h).
struct StoRowNum;
// End of a command, and a new savepoint: the command's counts go to the
// current level.
void row_nums_end_cmd(TransCtl* ctl);
// Rollback of the running command: its inserted rows count as inserted and
// deleted at the current level.
void row_nums_undo_cmd(TransCtl* ctl);
// Release: the command's counts and levels to + 1 .. old fold into level to.
void row_nums_release(TransCtl* ctl, int to, int old);
// Rollback to level k from old: the rows inserted since count as inserted
// and deleted at level k (its net change becomes 0).
void row_nums_rollback_to(TransCtl* ctl, int k, int old);
// Net change of one node over the command and levels 0 .. savepoint_level
// (deleted: the deleted rows of the same).
int32_t row_nums_change(TransCtl* ctl, StoRowNum* e, int32_t* deleted);
// Commit: each store's row count and deleted count take the transaction's
// change (record 77); rollback: every inserted row becomes a deleted one.
// Both empty the list.
void row_nums_commit(TransCtl* ctl);
void row_nums_rollback(TransCtl* ctl);
// A commit moves its stores' counters before its rows are visible (the
// commit record comes first; the transaction leaves the active set only
// after its other nodes acknowledged). From the counter's change until
// the transaction's end (row_nums_landed, called by both models'
// inactive_trans once the rows are visible, and by reset_trans_ctl for a
// transaction that ended otherwise) the store is landing: a count read of
// it then may hold rows no read sees yet. row_count_landing is true for a
// store that may be landing (a slot of store numbers: a store sharing a
// slot with a landing one is taken as landing too); a reader that read
// the counter first and then finds the store not landing read only
// changes whose rows are visible.
void row_nums_landed(TransCtl* ctl);
bool row_count_landing(uint32_t store_no);
// Whether a commit may apply the counts with its commit record
// (tm_commit_record) instead of in its prologue: a transaction that writes
// a commit record and counts no temporary store (whose counts go before its
// rows are emptied).
bool row_nums_defer(TransCtl* ctl);
// Replay of record 77 (the store's row count set to the recorded one) and
// its undo (the recorded change taken back); a missing store is skipped.
int redo_set_row_num(void* rec);
int undo_set_row_num(void* item);

// Rows of SYS_TRANS (one per active transaction), made in mem.
struct SRow;
template <class T> struct XVector;
LM_UP void sys_trans_rows_maker(MemCtx* mem, XVector<SRow*>& rows);

// The lock on a transaction's own id: kind 8, the low 24 bits of the id.
inline uint64_t trans_lock_id(uint64_t tid) { return (1ull << 63) | (tid & 0xFFFFFF); }

// The next transaction id to be given (the control file's counter).
uint64_t next_trans_id();
// The change mark of the running transaction's reads on this node: every
// transaction id below it has ended before the mark was taken and is seen
// by the running transaction as it ended (committed or undone), so a reader
// of the row versions written below it has seen every one it ever will.
// The oldest active id (the next id to be given when none is active); for a
// snapshot (any level but read committed), no more than the oldest active
// id at its begin.
uint64_t tm_change_mark();

// Redo record bodies written by the manager.
#pragma pack(push, 1)
struct XTransBegin {   // type 79, 48 bytes
    uint16_t type;
    uint16_t pad;
    uint32_t check;
    uint8_t hdr[8];
    int64_t time_us;
    uint16_t r_nid;
    uint8_t pad2[6];
    uint64_t r_tid;
    uint64_t l_tid;
};
struct XRowNum {       // type 77, 40 bytes
    uint16_t type;
    uint16_t pad;
    uint32_t check;
    uint8_t hdr[8];
    uint64_t tid;
    uint32_t pad2;
    uint32_t store_id;
    int32_t rows;
    int32_t change;
};
struct XCmdBegin {     // type 101, 36 bytes
    uint16_t type;
    uint16_t pad;
    uint32_t check;
    uint8_t hdr[8];
    int64_t prev_undo;
    uint64_t l_tid;
    uint32_t cid;
};
#pragma pack(pop)
static_assert(sizeof(XTransBegin) == 48 && sizeof(XRowNum) == 40 && sizeof(XCmdBegin) == 36, "record sizes");

enum { XTYPE_ROW_NUM = 77, XTYPE_BEGIN = 79, XTYPE_COMMIT = 80, XTYPE_GRP_BEGIN = 84, XTYPE_GRP_END = 85,
       XTYPE_CMD_BEGIN = 101 };

// Operations shared by the models (called through tx_model).
void tm_begin_trans(bool read_only);
void tm_begin_command(bool read_only);
// A statement that writes (or locks rows) inside a command already begun,
// perhaps read only: refused with ERR_RO_TRANS_CMD in a read-only
// transaction or at isolation level 0, else the command counts as writing
// and the transaction becomes a writing one.
void tm_command_writes();
// A command's first read of rows, its tables open and their locks taken: a
// read committed command's statement clock (global-timestamp model on a
// cluster) is drawn here, not at the command's begin, so that a wait to
// open or lock a table does not leave it reading at a clock older than the
// commits that ended meanwhile. Nothing once drawn (a statement that has
// read keeps its clock), for a writing command, or at a snapshot level.
void tm_command_reads();
void tm_end_command();
// Whether ctl, the running thread's transaction, commits when the command
// under way ends (an implicit transaction of a session with AUTO_COMMIT on).
bool trans_commits_with_command(TransCtl* ctl);
void tm_rollback_cmd(uint32_t cid);
void tm_rollback_trans(TransCtl* ctl);
void tm_abort_trans(TransCtl* ctl);
void tm_clean_trans(TransCtl* ctl);
// A transaction's first change: the X lock on its own id and its begin record.
void take_own_lock_and_begin(TransCtl* ctl);
// The commit steps the models share: everything before the commit record
// (returns whether the commit is strict), the record itself, and the end of
// a commit of a transaction that is not active.
bool tm_commit_prologue(TransCtl* ctl);
void tm_commit_record(TransCtl* ctl, bool strict);
void tm_commit_idle(TransCtl* ctl);
// Test hook (test builds; LM_TEST_COMMIT_HOLD names a file): a committing
// transaction that wrote waits before it ends while the file exists (at
// most 60 s), and shows it by a file of the same name with ".held"
// appended: a root after its commit record and its nodes'
// acknowledgements, unless the file says "proxy"; then a proxy after its
// commit record, before its acknowledgement.
void tm_commit_hold(TransCtl* ctl, bool proxy);

// The active-id bitmap (id mod 2^23), under trans_act_lock for writers.
inline bool act_mask_test(uint64_t id) {
    return act_trans_masks[(id >> 3) % ACT_MASK_BYTES] & (1u << (id & 7));
}
inline void act_mask_set(uint64_t id) { act_trans_masks[(id >> 3) % ACT_MASK_BYTES] |= (uint8_t)(1u << (id & 7)); }
inline void act_mask_clear(uint64_t id) {
    act_trans_masks[(id >> 3) % ACT_MASK_BYTES] &= (uint8_t)~(1u << (id & 7));
}
// Hash chain membership of active blocks (trans_mgr.cpp).
void trans_hash_link(TransCtl* ctl);
void trans_hash_unlink(TransCtl* ctl);
// The committing state of an active id read under its chain's mutex: -1
// when no active block has the id.
int trans_hash_gts_state(uint64_t tid);
// Sets a block's committing state under its chain's mutex.
void trans_set_gts_state(TransCtl* ctl, int16_t state);
// Node-death recovery of transactions: the dead node marked in the stub
// lists of this node's root transactions (mark_dead_proxy: their replica
// waits then end through a barrier), its global-lock modes released, the
// lock waits on it ended, and (trans_on_node_dead) the acknowledgements it
// owed counted, the replica waits on it ended with 1125, the proxies of its
// roots here aborted and the roots of the others asked whether they live.
// Claims a root for its commit action before it is posted: false when a
// kill claimed it first (its commit must then fail before any proxy
// commits); mark_commit_posted in the commit models.
bool mark_commit_posted(TransCtl* ctl);
LM_UP void mark_dead_proxy(uint16_t node);
LM_UP void release_node_glocks(uint16_t node);
LM_UP void lock_on_node_dead(uint16_t node);
LM_UP void trans_on_node_dead(uint16_t node);
// Task threads waiting now for a lock or for acknowledgements of other nodes
// (replica, control, capture): the node-death recovery's hold of new
// transactions does not wait for them, as what they wait for from the dead
// node goes only later in the recovery.
LM_UP int32_t tasks_waiting_on_cluster();

// Kills (kill.cpp). kill_root_trans(tid) raises ERR_NO_ROOT_TRANS when no
// active root has that id, ERR_KILL_CURR_TRANS when it has an autonomous
// transaction over it; the block form never raises for a missing or idle
// one. The remote halves: the worker threads (kill_proxy_workers) and the
// proxies (kill_proxy_transs) of root tid on its stub nodes;
// kill_xtrans_thds stops this node's threads of the proxy of a root.
// kill_old_trans kills the root of a transaction of this node wherever it
// is (errors swallowed); kill_old_transs every transaction that began at
// or below pos, oldest first, giving a failing one up after a few tries.
void kill_root_trans(uint64_t tid);
void kill_root_trans(TransCtl* ctl);
void kill_trans_thds(uint64_t tid);
void kill_trans_thd(Thd* thd, uint64_t tid);
void kill_proxy_workers(uint64_t tid);
void kill_proxy_transs(uint64_t tid);
void kill_xtrans_thds(uint16_t root_node, uint64_t root_tid);
void kill_old_trans(uint64_t tid);
void kill_old_transs(uint64_t pos);
uint64_t clear_corpse_trans(void* args);
