// The table level of index-organised tables (iot_table.cpp): rows routed to
// the iotlet of their key, updated in place or moved when the key changes,
// deleted by mark, read by ROWID; and the image order of their columns.
#pragma once

#include <cstdint>

#include "catalog/cscan.h"  // ROWID

struct Table;
struct Index;
struct Record;
struct BRow;
struct Key;
struct LMVar;
struct MemCtx;
struct Store;

ROWID insert_iot_table(Table* table, Record* record, int flags);
// Bulk load of a ready image (key columns first): no checks; a record id
// is taken when the image has none.
void import_iot_table(Table* table, BRow* row, int unused);
ROWID update_iot_table_row(Table* table, ROWID rowid, Record* old, Record* nw, int flags);
// The status of the delete mark: 0, or a positive error index.
int delete_iot_table_row(Table* table, const ROWID& rowid, int flags);
// The after (visible: the visible) image of a row into out; NULL when gone.
void load_iot_row(Table* table, const ROWID& rowid, LMVar* out, bool visible);
// The version of a row that the running transaction sees, judged on the
// live leaf (never on a copy read earlier): the row of record id rec_id,
// img a copy of its image read earlier from slot at of leaf block of
// iotlet store s of partition slot slot. Where a split moved it since, it is looked up
// where its key routes now. 1 out holds it, 0 none is visible or the row
// is gone.
// judge, when given, judges the version instead (see iot_live_version).
int read_live_iot_row(Table* table, int slot, Store* s, int16_t block, int16_t at, const BRow* img, uint64_t rec_id,
                      LMVar* out, int (*judge)(LMVar* out, void* arg) = nullptr, void* arg = nullptr);
// Locks the row of ROWID at where it lives now (at is moved there when a
// split moved it), on the node of its iotlet's major copy (remote call 103
// when that is another node): 0 locked, 1 locked after waiting for another
// holder, below 0 (IOT_LOCK_GONE, IOT_LOCK_GONE_WAITED) no iotlet holds it.
int lock_iot_table_row(Table* table, ROWID& at);


// A new row's record id: this node's number in bits 36 to 47 above the
// node's own counter, so that rows written through different nodes into one
// iotlet (whose major copy may also move between nodes) never share one.
// Rows stored before the ids carried a node have 0 there.
uint64_t iot_new_rec_id();
// The mark of a scan's pass: record ids written through this node after it
// are above it (iot_rec_after).
uint64_t iot_rec_mark();
// Whether record id id was taken on mark's node after mark was read.
inline bool iot_rec_after(uint64_t id, uint64_t mark) { return (id >> 36) == (mark >> 36) && id > mark; }

// The table column stored at each image position (current context): the
// key columns in key order, then the others in table order.
int* iot_image_order(Table* table);
// A record in image order (cells copied as they stand, current context).
Record* iot_image_record(Table* table, Record* rec);
// The values of an image as a record in table order (in ctx; values longer
// than 8 bytes stay in the image).
Record* iot_table_record(MemCtx* ctx, Table* table, const BRow* image);
// A key of the index's first n columns taken from rec (cols: the record's
// column of each key column; null: the index's own column numbers).
Key* iot_key_of(Index* index, Record* rec, const int32_t* cols, int n);
// The partition slot of a row of the table's key index.
int iot_slot(Index* index, Record* rec);
