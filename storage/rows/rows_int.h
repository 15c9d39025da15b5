// Steps the table row operations share: finding the major copy of a row's
// global store, the table's object lock, the index maintenance passes and
// the row counter of temporary tables.
#pragma once

#include <cstdint>

#include "catalog/cscan.h"

struct Table;
struct Record;
struct Store;
struct Index;

enum {
    ERR_NO_INSERT = 371,
    ERR_NO_UPDATE = 374,
    ERR_LABEL_DELETE = 375,
    ERR_NO_DELETE = 376,
    ERR_BAD_PARTI = 429,
    ERR_BAD_ROWID = 525,
    ERR_NULL_ROWID = 540,
    ERR_NO_POSITION = 541,
    ERR_NOT_FOUND = 802,
    ERR_NO_MAJOR_COPY = 847,
    ERR_NOT_MAJOR = 1132,
    ERR_ROW_PARTI = 1142,
    ERR_ROW_SUBPARTI = 1143,
    ST_NOT_MAJOR = 1132,
    ST_FULL = 47,
    MAX_MOVE_TRIES = 100,
};

// Where the major copy of global store g is: on this node the local store
// (847 at level 7 when it is missing), elsewhere null with node and number.
struct Major {
    uint16_t node;
    uint32_t store_no;
    Store* store;
};
Major find_major(uint32_t g);

// The parts of a row address.
inline uint32_t rid_gsto(const ROWID& r) { return (uint32_t)(r.w[0] >> 32); }
inline short rid_blk(const ROWID& r) { return (short)(r.w[0] >> 16); }
inline short rid_slot(const ROWID& r) { return (short)r.w[0]; }
// The ROWID's global store is the table's: 525 otherwise.
void check_rowid_owner(Table* t, const ROWID& r);

// The table's object lock id (cluster-wide).
uint64_t table_lock_id(const Table* t);
// The S object lock of an automatically partitioned table held for a scope.
struct AutoPartiLock {
    uint64_t id = 0;
    AutoPartiLock(Table* t, bool take);
    ~AutoPartiLock();
    AutoPartiLock(const AutoPartiLock&) = delete;
    AutoPartiLock& operator=(const AutoPartiLock&) = delete;
};

// The slot of a row: 0 unpartitioned, else partition x sub-partitions +
// sub-partition (1142, 1143, or 429 for a partition that is not online).
int row_slot(Table* t, Record* rec);

// The index entries of a row: added after an insert, removed after a
// delete (states 1 and 3; an index in an online build logs the change).
void add_index_rows(Table* t, Record* rec, uint64_t rowpos, int flags);
// The index entries of a statement's rows recs[0 .. n - 1] (stored at
// pos), as add_index_rows adds them row after row: every answer and error
// the same, the first failing row's in the statement's order. A B-tree
// index's entries go let by let (insert_btidx_entries), each row's
// duplicate check after, row by row, their searches of the lets gathered
// first (gather_btidx_checks); the other kinds and the logs of
// online builds row by row. Blocks in mem.
// *checking: while row i's entries are checked (or added singly), i; -1
// otherwise, also when the call returns. An error leaves the row it met.
void add_index_rows_batched(Table* t, Record** recs, const uint64_t* pos, int n, int flags, MemCtx* mem,
                            int* checking);
void del_index_rows(Table* t, Record* rec, uint64_t rowpos);
// Removes and adds the entries of the indexes whose key reads a changed
// column of nw.
void upd_index_rows(Table* t, Record* old, Record* nw, uint64_t rowpos);
// upd_index_rows of rows 0 .. n - 1 in that order (each at pos[i], changed
// from olds[i] to nws[i]): each B-tree index takes the new entries of the
// rows whose key it reads let by let (insert_btidx_entries), then each
// row's duplicate checks run in the rows' order, counting what they would
// have counted row by row. Blocks in mem.
void upd_index_rows_batched(Table* t, Record** olds, Record** nws, const uint64_t* pos, int n, MemCtx* mem);
// Before the rows 0 .. n - 1 of a statement batch change (olds[i] to
// nws[i]): 13001 when a row's new key of a unique index equals the old key
// of a row after it that changes that key too, as the row's check would
// have found that row still holding it, row by row. The checks after the
// entries (upd_index_rows_batched) leave the rows after each row out, so
// they find every other holder of the key. A key with a NULL part holds
// nothing. Blocks in mem.
void check_later_old_keys(Table* t, Record** olds, Record** nws, int n, MemCtx* mem);

// The table and insert flags a statement's batch was opened with.
struct InsBatch;
Table* ins_batch_table(InsBatch* b);
int ins_batch_flags(InsBatch* b);

// Change capture of a table registered as a source.
bool captured(const Table* t);

// The sleep between two attempts after the store moved.
void moved_pause();

// A copy of rec's cells in mem (each value copied, its ownership flags
// kept), for a batch that keeps a row past the statement's own cells.
Record* copy_record_cells(MemCtx* mem, Record* rec);
