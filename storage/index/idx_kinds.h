// The index kinds other than the B-tree (R-tree, full-text, bitmap) and the
// index-organised table, as the catalog, the table rows and recovery call
// them: their build, the let table of a partition, their entries of a row,
// their constraint lookups, their redo appliers and undo actions. The three
// kinds are built (storage/index/rtidx.cpp, bmpidx.cpp, ftidx.cpp; the
// bitmap redo appliers are declared in bmplet.h). Declared LM_UP
// (runtime/seam.h): a caller below this layer holds a weak reference, null in
// this build, and refuses (19067, a failed replay, a failed rollback).
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct GStore;
struct Index;
struct Record;
struct Table;

// ---- build and the let tables ----
LM_UP void build_rtree_index(Index* index, Table* table, bool online, int32_t p1, int32_t p2);
LM_UP void build_fullt_index(Index* index, Table* table, bool online, int32_t p1, int32_t p2);
LM_UP void build_bitmap_index(Index* index, Table* table, bool online, int32_t p1, int32_t p2);
// The let table of one index partition built from the store chain at head.
LM_UP bool open_rtidx_parti(Index* index, int32_t slot, uint32_t head);
LM_UP bool open_ftidx_parti(Index* index, int32_t slot, uint32_t head);
LM_UP bool open_bmpidx_parti(Index* index, int32_t slot, uint32_t head);
// Let splits noticed from other nodes, parked until the table opens: merged
// into an opened table (under the table's opening stripe), or dropped with
// one partition (storage/index/let_notice.cpp).
void merge_cached_idxlets(Table* table);
void remove_cached_idxlets(Table* table, uint32_t head);
// The let notices of the fan-out (a split or an appended let of the kind,
// the let record of let_len bytes as it arrived, checked by the caller):
// applied to the cached table's index, a split parked on a table being
// opened, nothing for a table or index not cached.
enum { LET_NOTICE_BT = 0, LET_NOTICE_RT = 1, LET_NOTICE_FT = 2, LET_NOTICE_BMP = 3 };
LM_UP void on_let_split_notice(int kind, int db, int table, int index, int slot, unsigned old_gstore,
                               const void* let, int let_len, const GStore& old, const GStore& nw);
LM_UP void on_let_append_notice(int kind, int db, int table, int index, int slot, const void* let, int let_len);
// Full-text options: filter and lexer hooks, and the vocabulary of that name
// (null with an error recorded when it cannot be loaded).
LM_UP void* load_filter(const char* name);
LM_UP void* load_lexer(const char* name);
LM_UP void* load_vocable_table(const char* name, bool flag);

// ---- entries of a row ----
LM_UP void insert_rtidx(Index* index, Record* rec, long long rowpos);
LM_UP void insert_ftidx(Index* index, Record* rec, long long rowpos);
LM_UP void insert_bmpidx(Index* index, Record* rec, long long rowpos);
LM_UP void delete_rtidx(Index* index, Record* rec, long long rowpos);
LM_UP void delete_ftidx(Index* index, Record* rec, long long rowpos);
LM_UP void delete_bmpidx(Index* index, Record* rec, long long rowpos);
// Whether two images of one row give the same bitmap entry (keys equal in
// the index's order, or both unindexed). An update that keeps the entry
// must leave it alone: the insert finds its bit already set, and the
// deferred delete of the old image would then clear it.
LM_UP bool bmpidx_same_entry(Index* index, Record* old_rec, Record* new_rec);
// Online index builds: the log row of one change (op 1 insert, 0 delete).
LM_UP Record* make_onlinelog_rec(Table* log_table, Index* index, Record* rec, long long rowpos, int op);

// ---- index-organised tables: the unique and foreign-key lookups in the
// organising index (storage/rows/iot_table.cpp; the catalog reaches them
// from below) ----
LM_UP int iot_check_unique(Index* index, Record* rec, int32_t* cols, int32_t n, int32_t flag);
LM_UP int iot_check_fkey(Index* index, Record* rec, int32_t* fk_cols, int32_t n, char match_type);

// ---- redo appliers and undo actions ----
#define LM_IDX_KIND_REDO(name) LM_UP int name(void* rec);
LM_IDX_KIND_REDO(redo_rtree_init) LM_IDX_KIND_REDO(redo_rtree_root) LM_IDX_KIND_REDO(redo_rtree_set_bound)
LM_IDX_KIND_REDO(redo_rtree_prow_insert) LM_IDX_KIND_REDO(redo_rtree_insert) LM_IDX_KIND_REDO(redo_rtree_split)
LM_IDX_KIND_REDO(redo_rtree_del) LM_IDX_KIND_REDO(redo_ft_new_init) LM_IDX_KIND_REDO(redo_ft_root)
LM_IDX_KIND_REDO(redo_ft_insert_row) LM_IDX_KIND_REDO(redo_ftlet_split1) LM_IDX_KIND_REDO(redo_ftlet_split2)
LM_IDX_KIND_REDO(redo_ft_append_item) LM_IDX_KIND_REDO(redo_ft_insert_item) LM_IDX_KIND_REDO(redo_ftlet_del_item)
#undef LM_IDX_KIND_REDO
