// The table level of row changes and reads: insert, update and delete of
// one row of a table (permission, triggers, constraint pass, value checks,
// the store chosen and the row placed on the node of its major copy, index
// entries, change capture, deferred checks), reads of one row by ROWID and
// row counts. DML, every catalog writer and the loaders call these.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

#include "catalog/cscan.h"  // ROWID, insert_table_row

struct Table;
struct Record;
struct Row;
struct Block;
struct LMVar;
struct Store;
struct MemCtx;

// Insert flags passed down to the store level (which reads its own bits).
enum : int32_t {
    INS_REPLACE = 0x100,    // delete the rows that conflict on a unique key
    INS_IGNORE = 0x200,     // any other constraint error: store nothing
    INS_NO_UK_CHECK = 0x400 // B-tree entries without their unique check
};

// The lock stamp of a heap row: the 24-bit number of the transaction that
// locked it (0: none) and the lock its waiters wait on. The stamp is busy
// for me when another running transaction holds it: a stamp left by a
// transaction that only wrote the row and whose write is its own, or by
// one that ended, holds nothing.
uint32_t row_lock_owner(const Row* row);
void set_row_lock_owner(Row* row, uint32_t owner);
inline uint64_t row_lock_id(uint32_t owner) { return 8ull << 60 | owner; }
bool row_lock_busy(const Row* row, uint32_t me);
// The row in a heap block's slot, or null when the slot holds none that can
// be locked (past the last slot, deleted, an overflow piece, or empty).
Row* live_slot_row(Block* b, short slot);

// ROWID word 0 of "no row stored" and "row ignored" (word 1 0xFFFFFFFFFFFF / 0).
inline ROWID null_rowid() { return ROWID{{~0ull, 0xFFFFFFFFFFFFull}}; }
inline ROWID ignored_rowid() { return ROWID{{~0ull, 0}}; }

// ---- insertion ----
// insert_table_row is declared in catalog/cscan.h.
ROWID insert_heap_table(Table* table, Record* record, int flags);

// ---- the batched inserts of one statement ----
// A statement that stores many rows (INSERT ... SELECT) into a heap table
// sends the rows whose store's major copy lies on another node in batches,
// one multi-row call per batch of one store instead of a call per row.
// insert_table_row_batched does all of insert_table_row's checks at once;
// a row it queues answers queued_rowid(), and its index entries, change
// capture, deferred checks and done call (with the row's values and ROWID)
// follow at the latest at ins_batch_flush, which the statement calls
// before it ends. An error stops the statement: ins_batch_drop forgets the
// queued rows (the statement's undo takes back those stored) and leaves the
// batch empty, usable again after that undo. Null from
// ins_batch_open: the table's rows go one by one (not a heap table, a
// temporary table, triggers, a foreign key to the table itself, the
// replace or ignore flags, or no remote calls in the program).
struct InsBatch;
typedef void (*InsDoneFn)(void* ctx, Record* rec, const ROWID& rowid);
InsBatch* ins_batch_open(Table* table, int flags, InsDoneFn done, void* done_ctx);
ROWID insert_table_row_batched(InsBatch* batch, Record* record);
ROWID insert_heap_table_batched(InsBatch* batch, Record* record);
void ins_batch_flush(InsBatch* batch);
// True when the batch's rows take their index entries at the flush in a
// cluster and their unique keys are checked there, after each entry, not
// before the row is stored (check_insert_constraints_but_keys).
bool ins_batch_checks_keys(InsBatch* batch);
// True once a flush of the batch failed: the statement ends with its error
// (a later flush does nothing).
bool ins_batch_failed(InsBatch* batch);
// After a failed flush: the place, among the rows queued since the batch's
// last flush (as they came), of the row whose index entries' check raised;
// -1 when the error was no one row's (its store, a let, the steps after).
int ins_batch_failed_row(InsBatch* batch);
void ins_batch_drop(InsBatch* batch);
// A statement that lets its batch fly goes on reading and queueing rows
// while the other nodes store the batch flushed before (its steps after the
// store come when that batch lands, at the next flush at the latest): the
// statement's error paths land it first (ins_batch_land), so that an
// error of its rows, which came before, is the one raised. Without the
// split calls in the program the batch does not fly.
void ins_batch_let_fly(InsBatch* batch);
// True while a flushed batch's calls are in flight (and no flush failed).
bool ins_batch_in_flight(InsBatch* batch);
// The batch in flight landed: its answers taken, its rows' steps after the
// store done (raising as a flush raises); the current batch stays queued.
void ins_batch_land(InsBatch* batch);
inline ROWID queued_rowid() { return ROWID{{~0ull - 1, 0}}; }
inline bool is_queued(const ROWID& r) { return r.w[0] == ~0ull - 1 && r.w[1] == 0; }

// Bulk load of a ready heap row image (loaders, restore, rebuild): no
// checks, triggers or LOB step; the image is checked (230) and stored at
// the chain tail of its slot without undo or redo; index entries as an
// insert keeps them, without the unique check.
void import_heap_table(Table* table, Row* row, int flags);

// ---- online index builds ----
struct Index;
// The log row of one change while the index is built online (op 1 the
// row's new values, op 0 its old ones), in the current context, ready for
// insert_heap_table(log_table, rec, 0): NODEID the own node, INDEX_ID,
// OP, ROWPOS, then the index's partition, sub-partition and key columns.
Record* make_onlinelog_rec(Table* log_table, Index* index, Record* rec, long long rowpos, int op);

// ---- update and delete ----
// Returns where the row is after the change (a row that no longer fits in
// its place moves).
ROWID update_table_row(Table* table, ROWID rowid, Record* old, Record* nw, bool check, int flags);
ROWID update_heap_table_row(Table* table, ROWID rowid, Record* old, Record* nw, int flags);
// The batched updates of one statement, as the batched inserts: a row whose
// major copy lies on another node and that stays in its partition answers
// upd_queued_rowid(); its index entries, capture, deferred checks and done
// call (its ROWID before and where it is after the change) come at the
// latest at upd_batch_flush. Null from upd_batch_open: row by row (not a
// heap table, a temporary or labelled table, triggers, a table other rows
// or its own rows reference, or no remote calls in the program).
struct UpdBatch;
typedef void (*UpdDoneFn)(void* ctx, const ROWID& before, const ROWID& after);
UpdBatch* upd_batch_open(Table* table, int flags, UpdDoneFn done, void* done_ctx);
ROWID update_table_row_batched(UpdBatch* batch, ROWID rowid, Record* old, Record* nw);
void upd_batch_flush(UpdBatch* batch);
void upd_batch_drop(UpdBatch* batch);
inline ROWID upd_queued_rowid() { return ROWID{{~0ull - 2, 0}}; }
inline bool is_upd_queued(const ROWID& r) { return r.w[0] == ~0ull - 2 && r.w[1] == 0; }
// 0, or -1338 when this transaction already deleted the row.
int delete_table_row(Table* table, ROWID rowid, Record* row, int flags);
// The batched deletes of one statement, as the batched inserts above: a
// row whose major copy lies on another node answers DEL_QUEUED, and what
// follows its delete (index entries, capture, the foreign keys that
// reference it) and its done call with its status (0, or -1338) come at
// the latest at del_batch_flush. Null from del_batch_open: the rows go one
// by one (not a heap table, a temporary or labelled table, triggers, a
// table other rows reference, or no remote calls in the program).
struct DelBatch;
enum { DEL_QUEUED = 0x40000000 };
typedef void (*DelDoneFn)(void* ctx, int status);
DelBatch* del_batch_open(Table* table, int flags, DelDoneFn done, void* done_ctx);
int delete_table_row_batched(DelBatch* batch, ROWID rowid, Record* row);
void del_batch_flush(DelBatch* batch);
void del_batch_drop(DelBatch* batch);
// Locks the row at rowid for a change of the transaction, as a locking
// scan locks each row it delivers: waits while another active transaction
// holds it (the statement's lock time-out, 874), and above read committed
// refuses a row written by a transaction the snapshot does not see (372).
// False when the position holds no row or the row is deleted. A heap row
// whose major copy lies on this node (looked for again while its store
// moves), here or on the node of its major copy; any other 19067, before
// anything is written. *prior (when given)
// takes the row's lock stamp before the call.
bool lock_table_row(Table* table, const ROWID& rowid, uint32_t* prior = nullptr);
// Gives back the lock of a row lock_table_row locked for a change that did
// not happen: the stamp prior goes back unless this transaction held the
// row before (prior is its own), so the row is as free as it was.
void unlock_table_row(Table* table, const ROWID& rowid, uint32_t prior);
// Their work on the node of the row's major copy, s (the remote row lock
// runs it there under the caller's proxy): 1 locked, 0 no live row (or a
// deleted one), 1132 s is not the major copy.
int lock_heap_row_at(Store* s, short block, short slot, uint32_t* prior);
void unlock_heap_row_at(Store* s, short block, short slot, uint32_t prior);

// ---- reads by ROWID ----
// The after image (newest version) and the visible image (the version the
// transaction's snapshot sees) of a row into out; a slot without a row
// gives NULL. 540 for the null ROWID, 525 when the ROWID's global store is
// not the table's, 541 for a table whose rows cannot be read by position.
void load_table_ai_row(Table* table, ROWID rowid, LMVar* out);
void load_table_vi_row(Table* table, ROWID rowid, LMVar* out);
// The after image as a record of the table's columns (current context,
// values referenced in a copy of the image); null when the slot holds no
// row or the row is marked deleted.
Record* load_table_ai_row(Table* table, const ROWID& rowid);
// The values of a stored heap row image (uncompressed or not) as a record
// of n cells in ctx; a value stays in the image it was read from.
LM_UP Record* row_to_record(MemCtx* ctx, Row* image, int n);

// ---- value checks ----
void check_insert_record(Table* table, Record* record);
// True when no changed column has a variable-length type.
bool check_update_record(Table* table, Record* record);

// ---- counts ----
int get_store_rownum(Store* store, bool mine);
LM_UP int64_t get_table_row_num(Table* table, bool mine, bool lock);
int64_t get_table_row_num(int db_id, int table_id, bool mine);
// The rows the running transaction sees in the table by its stores'
// counters (as get_table_row_num mine), or -1 when they cannot tell now: a
// commit moved a counter and its rows are not visible yet, on this node or
// on the node of the store, or a counter lost count.
LM_UP int64_t settled_table_row_num(Table* table);

// ---- hot-spot rings ----
// One ring per (sub-)partition slot when HOTSPOT_NUM >= 2: the last n
// global stores of the slot's chain and a counter that picks among them.
struct HotRing {
    int32_t n;
    uint32_t counter;
    uint32_t gstos[1];  // n entries
};
// Builds the table's rings (in its pool) from the chains, a chain shorter
// than hotspot_num first grown to that many stores (the error of
// append_gstore when it cannot grow).
void build_insert_ctls(Table* table);
// The ring of one (sub-)partition slot (null for a slot without a store).
HotRing* build_parti_insert_ctl(Table* table, int slot);
// Refills every existing ring from the current chains; counters kept.
void rebuild_insert_ctls(Table* table);
