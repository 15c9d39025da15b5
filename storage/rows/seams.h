// Services the table row operations call whose owners are not built yet,
// named and shaped as their owners will define them. Weak: an absent owner
// means "nothing to do" (no trigger fires, no index entry is kept, no LOB
// column is stored apart), except the remote row operations, whose absence
// on a node that is not the major copy's is an error (847).
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct Record;
struct Row;
struct LMVar;
struct Constraint;
struct ROWID;
template <class T>
struct XVector1K;

#define LM_ROWS_SEAM __attribute__((weak))

// Row triggers of a table (code-object catalog): true when a trigger took
// the place of the operation. Events 1 insert, 2 update, 4 delete; timing
// 3 before, 4 after; type 1 row level.
enum { TRIG_ROW = 1, TRIG_INSERT = 1, TRIG_UPDATE = 2, TRIG_DELETE = 4, TRIG_BEFORE = 3, TRIG_AFTER = 4 };
struct UpdateDescri;
LM_ROWS_SEAM bool try_run_trigger(Table* table, int type, int event, int timing, Record* nw, Record* old,
                                  bool changed_only, UpdateDescri* upd);

// Index rows of the other index kinds (index storage units): add and
// remove a row's entries. B-tree entries are storage/index/btidx.h's.
LM_ROWS_SEAM void insert_rtidx(Index* index, Record* rec, long long rowpos);
LM_ROWS_SEAM void insert_ftidx(Index* index, Record* rec, long long rowpos);
LM_ROWS_SEAM void insert_bmpidx(Index* index, Record* rec, long long rowpos);
LM_ROWS_SEAM void delete_rtidx(Index* index, Record* rec, long long rowpos);
LM_ROWS_SEAM void delete_ftidx(Index* index, Record* rec, long long rowpos);
LM_ROWS_SEAM void delete_bmpidx(Index* index, Record* rec, long long rowpos);
// The positions of the rows that conflict with rec on a unique constraint.
LM_ROWS_SEAM int get_uk_conflict_rowid(Constraint* cons, Record* rec, XVector1K<long long>& rowposs);

// Remote row operations on the node of the major copy (cluster).
LM_ROWS_SEAM int rfc_insert_heap_row(uint16_t node, uint32_t store_no, Row* row, int pctfree, ROWID& out, int flags);
LM_ROWS_SEAM int rfc_import_heap_row(uint16_t node, uint32_t store_no, Row* row, int pctfree, ROWID& out, int flags);
LM_ROWS_SEAM int rfc_update_heap_row(uint16_t node, uint32_t store_no, short block, short slot, Record* rec,
                                     int flags);
LM_ROWS_SEAM int rfc_delete_heap_row(uint16_t node, uint32_t store_no, short block, short slot, int flags);
LM_ROWS_SEAM int rfc_copy_delete_heap_row(uint16_t node, uint32_t store_no, short block, short slot, LMVar* image,
                                          int flags);
LM_ROWS_SEAM void rfc_copy_heap_ai(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out);
LM_ROWS_SEAM void rfc_copy_heap_vi(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out);

// Partitions of a table (table catalog): the partition and sub-partition
// of a row, -1 when none fits.
LM_ROWS_SEAM int get_parti_no(Table* table, Record* rec);
LM_ROWS_SEAM int get_subparti_no(Table* table, Record* rec);
