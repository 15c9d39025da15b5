// Heap stores: rows of ordinary tables kept in slotted blocks of a local
// store, each row image carrying its version stamps; the overflow stores
// that hold the tails of long rows; their redo records and replay.
//
// Heap row image (Row): bytes 0-7 before-image position (-1 none), 8-13
// writer transaction id (48-bit big-endian), 14-16 row-lock owner (low 24
// bits of the writer, big-endian), 17 zero, 18 the flags byte of the body
// (bit 0 deleted, bit 2 continues in pieces, bit 3 compressed).
//
// Row address: store << 32 | block << 16 | slot (block and slot signed
// 16-bit). The table level uses the global store number, undo items and
// redo records the local store number.
//
// Overflow position (opos): store << 32 | block << 16 | slot; store 0 means
// the row's own store. A long row keeps its first bytes then the opos of its
// first piece; each piece is its bytes then the next opos, 0 in the last.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "transaction/lock_mode.h"

struct Store;
struct Buffer;
struct Block;
struct Row;
struct SRow;
struct ROWID;
struct Tablespace;
struct TransCtl;
struct LMVar;

#define LM_HEAP_SEAM __attribute__((weak))

enum : uint8_t { ROW_DELETED = 0x01, ROW_OVERFLOW = 0x04, ROW_COMPRESSED = 0x08 };
enum { HEAP_BLK_KIND = 1, OV_RESERVE = 80, INS_NO_UNDO = 2 };

// ---- row image stamps ----
uint64_t row_bimg(const Row* r);
void set_row_bimg(Row* r, uint64_t pos);
// The writer's id: 6 bytes at offset 8, most significant first (inline:
// a scan reads it twice per row).
inline uint64_t row_tid(const Row* r) {
    const uint8_t* p = (const uint8_t*)r + 8;
    return (uint64_t)p[0] << 40 | (uint64_t)p[1] << 32 | (uint64_t)p[2] << 24 | (uint64_t)p[3] << 16 |
           (uint64_t)p[4] << 8 | p[5];
}
// Writer id and row-lock owner together.
void set_row_tid(Row* r, uint64_t tid);
inline uint8_t& row_flags(Row* r) { return ((uint8_t*)r)[18]; }
// Stored length, and the room a row always keeps: max(stored, nb + 32).
int heap_row_len(const Row* r);
int heap_rsv_len(const Row* r);

// ---- addresses ----
inline uint64_t make_rowpos(uint32_t store, int16_t blk, int16_t slot) {
    return (uint64_t)store << 32 | (uint64_t)(uint16_t)blk << 16 | (uint16_t)slot;
}
inline uint32_t pos_store(uint64_t p) { return (uint32_t)(p >> 32); }
inline int16_t pos_blk(uint64_t p) { return (int16_t)(p >> 16); }
inline int16_t pos_slot(uint64_t p) { return (int16_t)p; }

// ---- shared steps of a change on a major copy ----
// Waits while the redo barrier is up; a pending interrupt raises its error.
void wait_redo_barrier();
// Block b of the store, locked in mode (flags of lock_space_buff); a block
// that cannot be had queues a store error and raises 329.
Buffer* lock_store_blk(Store* s, int16_t b, LockT mode, int32_t flags = 0);
// A locked block released on every path (lru_age as unlock_buff's). It
// follows the variable, so a path that gives the block back early or
// locks another one sets it (null: nothing to release).
struct BlkHold {
    Buffer*& buf;
    int age;
    BlkHold(Buffer*& b, int lru_age) : buf(b), age(lru_age) {}
    ~BlkHold();
    BlkHold(const BlkHold&) = delete;
    BlkHold& operator=(const BlkHold&) = delete;
};
// A redo record of a header and a body: built on the stack up to 1023
// bytes, else in the current context; zero-filled.
struct XBuf {
    uint8_t stack[1024];
    uint8_t* p;
    explicit XBuf(int len);
    ~XBuf();
    XBuf(const XBuf&) = delete;
    XBuf& operator=(const XBuf&) = delete;
};
// A row or piece carried in a redo record keeps its length in 16 bits:
// anything outside 0..32767 raises ERR_REC_LEN before a record is built.
void check_rec_body(int length);
// A block of the current context returned on every path.
struct CtxBytes {
    char* p;
    explicit CtxBytes(uint32_t n);
    ~CtxBytes();
    CtxBytes(const CtxBytes&) = delete;
    CtxBytes& operator=(const CtxBytes&) = delete;
};
// Empty heap block: kind 1, link 0xFFFE, the store's encryptor id.
void format_heap_blk(Block* b, uint8_t encry_id);
// The change mutex of a store.
pthread_mutex_t* store_chg_mutex(uint32_t store_no);
// Sets a heap store's row counters to the rows it holds: the live rows and
// those marked deleted. Only where no writer can be running on the store
// (the end of a crash recovery, a copy just received whole), since a
// running writer's rows count as committed here. True when a counter
// changed (traced "ROW_NUM"); false too for a store of another kind.
bool heap_recount_rows(Store* s);
// Recounts every major or copy heap store whose rows the roll-forward
// changed, and forgets them; the number of stores whose count was wrong.
// The recovery calls it once every unfinished transaction is settled: a
// transaction kept because its root committed may have lost its count
// records with its commit record.
int heap_recount_replayed();
// Raises the store's change number into the block (counters changed).
void bump_store_lsn(Store* s, Block* b);
// The store's allocation lock (X) held for a scope.
struct AllocLock {
    uint64_t id;
    explicit AllocLock(uint32_t store_no);
    ~AllocLock();
    AllocLock(const AllocLock&) = delete;
    AllocLock& operator=(const AllocLock&) = delete;
};
// What an inserter of rows holds for a scope to choose the block and append:
// the store's allocation lock in IX, which inserters share and an X holder
// (a copy of the store, the long-row and bulk paths, administration) still
// excludes, and the store's insertion latch, which serialises the inserters
// among themselves without a queue in the lock manager. Nothing under it
// takes another insertion latch.
struct InsertAlloc {
    uint64_t id;
    pthread_mutex_t* latch;
    bool fast;  // the IX is held beside the lock table (lock_ix_fast)
    explicit InsertAlloc(uint32_t store_no);
    ~InsertAlloc();
    InsertAlloc(const InsertAlloc&) = delete;
    InsertAlloc& operator=(const InsertAlloc&) = delete;
};
// The row with its body expanded into cell (which then owns the copy) when
// it is compressed; the row itself otherwise.
Row* expanded_row(Row* row, LMVar* cell);
// Frees the buffer of a cell that received a row image copy or an expanded
// body when the scope ends, on every path.
struct CellBufFree {
    LMVar& v;
    ~CellBufFree();
};
// The transaction's row counts of one store (its row_nums list): the
// command under way, and per savepoint level the rows inserted and deleted
// while the transaction stood at that level (levels 0 .. lvl_num - 1 held,
// the rest count 0), and the rows iotlet splits moved in (or out, below 0),
// which no level's rollback takes back: a rollback that undoes a moved
// row's change takes its share back itself (row_nums_unmove). Changed
// under the transaction's operation mutex: by threads bound to the
// transaction, and by an iotlet split of any session, which moves the
// counts of every running writer of the store it splits (row_nums_move);
// a list a commit or rollback detached is its own alone.
struct StoRowNum {
    StoRowNum* next;
    Store* store;
    uint32_t gsto_no;  // the store's global store when first counted
    int32_t ins_num;  // the command under way
    int32_t del_num;
    int32_t lvl_num;
    int32_t* lvl_ins;
    int32_t* lvl_del;
    int32_t moved_ins;  // moved by splits, of every level
    int32_t moved_del;
    uint8_t replica;  // counted on a copy (replica sync applying its major's changes)
    // Its commit moved the store's counter (row_nums_commit) and its rows
    // are not visible yet: the store's number and the next such node.
    uint32_t landing_no;
    StoRowNum* landing_next;
};
// Adds to the running command's counts of the store.
void add_trans_row_num(TransCtl* ctl, Store* s, int32_t ins, int32_t del);
// Whether the counts of e still belong to its store: false once the store
// stopped being the major copy it was (an iotlet split copied its rows,
// counted as they stood, into new stores) or its number was reused. Counts
// made on a copy stay its own while it is a copy or once it is the major.
bool row_num_store_live(const StoRowNum* e);
// Whether a commit or rollback applies the counts of e to its store: the
// store holds the rows they count while it is still a valid copy of the
// same global store, the major or not. A major said to be a copy while a
// repair ships it (or whose major role moved meanwhile) still holds the
// rows its writers changed when it was the major; leaving their counts out
// made its counter drift from its rows with writers running.
bool row_num_store_holds(const StoRowNum* e);
// An iotlet split copied the rows transaction ctl (still tid) wrote in
// store from: its counts of from go to lower, less ins inserted and del
// delete-marked rows now in upper, which go to its moved counts of upper
// (whatever levels counted them). Under the transaction's operation mutex,
// which its commit and rollback take to detach the counts they apply.
// ROWS_MOVED: moved; ROWS_AS_THEY_STAND: the transaction counts nothing of
// from (it ended, or a commit is applying its counts); ROWS_AS_BEFORE: a
// rollback took its counts and is undoing its rows, which the halves then
// count as they were before it. transaction/row_nums.cpp.
enum { ROWS_AS_THEY_STAND = 0, ROWS_MOVED = 1, ROWS_AS_BEFORE = 2 };
int row_nums_move(TransCtl* ctl, uint64_t tid, Store* from, Store* lower, Store* upper, int32_t ins, int32_t del);
// A rollback undid the change of a row (an insert: ins 1, a delete mark:
// del 1) that the transaction counted in its counts of global store from,
// and that a split has since moved into store to: the share of it the
// split moved to to goes back to from, whose level counts the rollback
// takes it out of. Nothing happens once the counts are detached.
void row_nums_unmove(TransCtl* ctl, uint32_t from, Store* to, int32_t ins, int32_t del);

// ---- insertion ----
int insert_heap_row(Store* store, Row* row, int pctfree, ROWID& out, int flags);
// Formats the store's next block (record 19 unless temporary, with a fresh
// format stamp kept in the block header) and raises hot_blk_no; the block
// comes back locked X.
Buffer* new_heap_blk(Store* s);
// The same for block b, above hot_blk_no (the blocks between are left as
// they are); hot_blk_no becomes b.
Buffer* new_heap_blk_at(Store* s, int16_t b);
uint32_t next_blk_stamp();
void set_blk_stamp(Block* b, uint32_t stamp);
uint32_t blk_stamp_of(const Block* b);
void get_end_row(Store* store, short& block, short& slot);
Buffer* get_insert_buff(Store* store, int need, int pctfree, int& room, short& block);
// The room a block with rows keeps for one more under pctfree; an empty
// block takes any row that fits.
int heap_insert_room(const Block* b, int pctfree);
uint64_t xlog_reg_insert(uint64_t lsn, uint32_t store_no, int16_t block, int16_t slot, void* image, int length);
uint64_t xlog_reg_replace_tup(uint64_t lsn, uint32_t store_no, int16_t block, int16_t slot, void* image, int length);

// ---- bulk load and in-memory images ----
// An in-memory image of a store that a loader fills and then ships whole to
// the copies of a global store: the highest block in use (-1 none), the row
// count, the change number and the blocks (chunk size, contiguous, zeroed by
// the creator). The mutex guards the two counters of the copies that took
// the image or failed to.
struct MStore {
    int16_t hot_blk_no;
    int32_t row_num;
    uint64_t lsn;
    char* blocks;
    pthread_mutex_t mutex;
    int32_t done_num;
    int32_t fail_num;
};
// Import flags: store into this copy only (no copy-state check, no replica
// message); make the row durable before returning (its blocks written and
// synced, the store's row count logged) instead of at the commit of the
// thread's transaction: for a row imported for a caller on another node,
// whose commit this node never sees. The second is this node's own, never
// taken from a message; so is IMP_BATCH, a row of a batch the caller makes
// durable whole (flush_imported_batch) before anyone is told of it, or
// hands to its transaction's commit whole (note_imported_rows).
enum { IMP_THIS_COPY = 4, IMP_DURABLE_NOW = 0x10000, IMP_BATCH = 0x20000 };
// Appends a ready row image (prefix kept) without undo or redo for the row:
// 0 with out word 0 the row address; 47 with out word 0 = -1; 1132 not the
// major copy (without IMP_THIS_COPY). The image is checked first (230); the
// caller's buffer has 8 writable bytes after the reserved length. Inside a
// transaction the blocks the load filled are written and synced before its
// commit record.
int import_heap_row(Store* store, Row* row, int pctfree, ROWID& out, int flags);
// A batch's last block, kept locked X between its rows: one buffer lookup
// and release a block instead of one a row (they were a tenth of a load's
// time). Only the store's last block is kept, and only while it takes the
// next row; the caller's guard gives it back before anything that writes the
// store's blocks out (the commit's flush, flush_imported_batch), and every
// path that locks another block of the store gives it back first, so a
// loader never holds two blocks.
struct ImportKeep {
    Buffer* buf = nullptr;
    int16_t block = -1;
    void release();
    ~ImportKeep() { release(); }
};
// The same under the store's allocation lock, which the caller holds in X
// (AllocLock) across a batch of rows: one lock instead of one per row; with
// keep, the batch's last block stays locked between its rows.
int import_heap_row_held(Store* store, Row* row, int pctfree, ROWID& out, int flags, ImportKeep* keep = nullptr);
// Rows imported with IMP_BATCH into store on another thread (or counted
// once for a batch) that the running thread's transaction makes durable at
// its commit, as a row imported without the flag is.
void note_imported_rows(Store* store, int32_t rows);
// One copy's part of a load's batch, imported with IMP_THIS_COPY for a
// loader that writes every copy itself: the blocks written and synced and
// the rows' count logged now, before the loader is told (no commit of this
// node guards them). Raises 329 when a write or sync fails.
void flush_imported_batch(Store* store, int32_t rows);
// Removes from store the rows a load imported at and after (block, slot),
// which must be a row head, up to the store's end (long rows' pieces with
// them), and makes the cut durable as above; the store's change number
// becomes lsn (the one every copy of the batch takes, so that the copies'
// numbers stay equal), which must be above the store's. rows is the count of
// rows removed (0: only the change number moves): -1, with nothing changed,
// when the store's end does not hold exactly that many from there on or lsn
// is not above the store's; 0 when done. Imports only append, so the rows
// after a position are the ones imported after it.
int cut_imported_rows(Store* store, int16_t block, int16_t slot, int32_t rows, uint64_t lsn);
// Writes the dirty blocks of store's chunk and makes them durable: unless
// the data files are opened write-through, the files holding the chunk are
// synced too. False when a write or a sync failed (traced and reported as a
// space error below).
bool sync_store_blocks(Store* store);
// Appends a row to an in-memory image: 0 or 47 (out is not written).
int insert_mem_heap(MStore* ms, Row* row, int pctfree, ROWID& out);
// Copies an in-memory image into the empty local store s, one copy of the
// global store the image was built for: each block of the image becomes a
// freshly formatted block of s (its record 19 and format stamp, so a replay
// keeps it), all of them with one new change number of the store, and the
// store's dirty blocks are written and synced before the call returns (the
// rows write neither undo nor redo). 0; 47 when s already holds blocks or is
// smaller than the image; raises when a block cannot be written or synced.
int sync_mem_heap(Store* s, MStore* ms);
// One copy of a global store that an image goes to: the stream-sync task
// (do_stream_sync) copies the image there, then counts the copy done, and
// failed when it did not take it, under the image's mutex.
struct StreamSync {
    MStore* ms;
    uint32_t gsto_no;
    uint16_t node;
    uint32_t store_no;
};
void do_stream_sync(void* data);
// Queues do_stream_sync of sync on a task thread (the record lives until
// its copy is counted done).
void queue_stream_sync(StreamSync* sync);
// A row image that came from a file or a stream, checked before it is
// stored: the column count, the offset table (non-decreasing, within the
// data), the compressed length and the reserved length within 65536; avail,
// when not negative, the bytes the caller holds. Raises 230 (ERR_REC_LEN).
void check_heap_image(const Row* row, int avail);

// ---- delete and row images ----
struct LMVar;
int delete_heap_row(Store* store, short block, short slot, int flags);
void copy_ai_row(Store* s, Buffer* buf, short slot, LMVar* out);
void copy_ai_row(Store* s, short block, short slot, LMVar* out);
// The version of the row the running transaction sees, from its chain of
// before images (1 found, 0 none, -1 an item could not be read); with
// version, the id of the transaction that wrote that version.
int copy_bi_row(Store* s, Buffer* buf, short slot, LMVar* out, uint64_t* version = nullptr);
// The newest committed older version of the row at slot (a writer no longer
// active, whatever the reader's snapshot), with its writer: 1 found, 0 none
// (out NULL), -1 the chain is broken.
int copy_ci_row(Store* s, Buffer* buf, short slot, LMVar* out, uint64_t* version);
void copy_vi_row(Store* s, short block, short slot, LMVar* out);
// Walk of a row's chain of before images from undo address a: 1 a visible
// version is in out, 0 none is, -1 an item could not be read.
int undo_read_bi_row(uint64_t a, uint64_t tid, LMVar* out);
// The same walk looking for the newest version written by a transaction id
// in [low, high); 0 at an older version or the end of the chain.
int undo_read_bi_row(uint64_t a, uint64_t tid, uint64_t low, uint64_t high, LMVar* out);
int copy_bi_row(Store* s, Buffer* buf, short slot, LMVar* out, uint64_t low, uint64_t high,
                uint64_t* version = nullptr);
void restore_part_bi(Row* row, const uint8_t* item);
// Rollback of the heap items (called by the undo dispatch with the item).
int undo_heap_insert(void* item);
int undo_heap_delete(void* item);

// ---- update ----
struct Record;
// Changed mark of a record's cell (second flags byte).
enum : uint8_t { CELL_CHANGED = 0x02 };
int update_heap_row(Store* store, short block, short slot, Record* rec, int flags);
int replace_heap_row(Store* store, short block, Buffer*& buffer, short slot, Row* image, int flags, bool ship);
uint64_t xlog_reg_part_update(uint64_t lsn, uint64_t tid, uint32_t cid, uint32_t store_no, int16_t block,
                              int16_t slot, uint64_t bimg, Record* rec);
uint64_t undo_reg_part_update(int64_t addr, Row* row, Record* rec, uint32_t cid);
uint64_t undo_reg_heap_replace(int64_t addr, Row* old, uint32_t cid);
int undo_heap_replace(void* item);
int undo_heap_part_update(void* item);
uint8_t* srow_col_at(SRow* row, int i, int& len);

// ---- key checks ----
struct Key;
template <class T>
struct XVector1K;
struct Index;
// A row matches key by its columns, or, with by (an index with a function
// key part), by the index's key computed for the row (idx_row_key).
bool check_key(Row* row, Key* key, int* columns, Index* by = nullptr);
int heap_check_ukey(Store* s, XVector1K<long long>& positions, int from, int to, Key* key, int* columns,
                    Index* by = nullptr);
int heap_check_fkey(Store* s, XVector1K<long long>& positions, int from, int to, Key* key, int* columns);

// ---- overflow stores ----
extern Store* ov_stores[32];
extern Store* tmp_ov_stores[32];
void init_ov_mgr();
void init_ov_mgr4new_space(Tablespace* ts);
Buffer* append_ov(Store* s);
Buffer* alloc_ov(Store* s, Buffer* held, long long& opos);
long long insert_ov(Store* s, char* data, int len);
void replace_ov(Store* s, Buffer* main, Buffer* first, long long opos, char* data, int len, bool fresh);
int copy_ov_data(Store* s, long long opos, char* dst, int len);
void delete_ov(Store* s, long long opos);
void free_ov_blks(unsigned store_no, short block);
uint64_t xlog_reg_insert_ov(uint64_t lsn, uint32_t main_no, uint32_t hold_no, int16_t block, int16_t slot,
                            void* piece, int length);
uint64_t xlog_reg_replace_ov(uint64_t lsn, uint32_t main_no, uint32_t hold_no, int16_t block, int16_t slot,
                             void* piece, int length);
// The store holding a piece: s for store part 0 or s's own number; 847 when missing.
Store* ov_holder(Store* s, uint32_t part);

// ---- replay (record body as registered) ----
int redo_new_heap_blk(void* rec);
int redo_blk_link0(void* rec);
int redo_blk_link(void* rec);
int redo_insert(void* rec);
int redo_replace_tup(void* rec);
int redo_part_update(void* rec);
// Applies {column, length (-1 NULL)} pairs with their values to a row in place.
void apply_col_pairs(Row* row, const uint8_t* pairs, int count, const uint8_t* values);
int redo_heap_mkdel(void* rec);
int redo_heap_undel(void* rec);
int redo_vacuum_blk(void* rec);
int redo_insert_ov(void* rec);
int redo_replace_ov(void* rec);
int redo_init_ov_store(void* rec);
int redo_append_ov(void* rec);
int redo_del_ov(void* rec);
int redo_free_ov_blk(void* rec);

// ---- sequence values (rows of SYS_SEQUENCES, changed in place) ----
// Column numbers of a sequence row; they follow the catalog table.
extern int IS_CYCLE_FNO, CACHE_VAL_FNO, CURR_VAL_FNO, MAX_VAL_FNO, MIN_VAL_FNO, STEP_VAL_FNO;
// Reserves the next batch of the sequence whose row is at block/slot of the
// major copy: 0 with start = the batch's first value; 1132 not the major
// copy; 1204 the sequence has run past its bound (row unchanged); 802 no
// sequence row there. A null store raises 847, a block that cannot be
// locked 329. Logged as record 29, never undone.
int alloc_seq_cache(Store* store, short block, short slot, int64_t& start);
// Writes value into the row's current value and min_value into its
// minimum (the three-argument form writes value into both).
int reset_seq_curval(Store* store, short block, short slot, int64_t value, int64_t min_value);
int reset_seq_curval(Store* store, short block, short slot, int64_t value);
int redo_set_seq_val(void* rec);

// ---- replica appliers: the copy side of a major copy's changes
// (heap_sync.cpp; the sequence values heap_seq.cpp). The store is the local
// copy the message names; a store not in copy state 2 ignores the change.
// Rows are stamped with the running transaction (the proxy the receiver
// bound the thread to), which also owns their undo items (none with flags
// bit 1) and the store lock (IX). A message that does not fit the copy
// (block outside the chunk, slot without a row, column not in the row, a
// value longer than its column, a length beyond the image, an inserted row
// or piece named at another slot than the one the copy's block gives it
// next) raises before anything is written. ----
struct Record;
void on_sync_insert_heap(Store* s, short block, short slot, Row* row, int len, unsigned cmd, int flags);
// One row of a run of inserts (replica op 57).
struct SyncInsRow {
    int16_t block, slot, flags;
    uint16_t len;
    Row* row;
};
// The rows of a run in order; every row's length, block and slot are
// checked before the first is placed, so a run that does not fit the copy
// places none.
void on_sync_insert_heap_run(Store* s, const SyncInsRow* rows, uint32_t n, unsigned cmd);
void on_sync_insert_heap_ov(Store* s, short block, short slot, void* piece, int len);
void on_sync_import_heap(Store* s, short block, short slot, Row* row, int len, int flags);
void on_sync_import_heap_ov(Store* s, short block, short slot, void* piece, int len, int flags);
// row has len bytes and 8 bytes of room after them.
void on_sync_replace_row(Store* s, short block, short slot, Row* row, int len, unsigned cmd, int flags);
void on_sync_part_update(Store* s, short block, short slot, Record* rec, unsigned cmd, int flags);
void on_sync_delete_heap_row(Store* s, short block, short slot, unsigned cmd, int flags);
void on_sync_set_seq_val(Store* s, short block, short slot, long long first, long long second);

// Replica senders (sync_heap_*, sync_set_seq_val): cluster/rfc.h.
#define LM_HEAP_SEAM __attribute__((weak))

// ---- undo log (transaction layer) ----
// The item at an undo address, in a block of the current context (the
// caller frees it), or null; the address may be moved as the undo log says.
LM_HEAP_SEAM void* read_undo_item(uint64_t& address, uint64_t tid);
