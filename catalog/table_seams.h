// Services the table and index descriptors call whose owners are not built
// yet. Weak, so that the catalog links without them; callers treat an
// absent service as "nothing to do" (no default expression is parsed, no
// sequence is opened, no histogram is read, no CHECK entry is made).
#pragma once

#include <cstdint>

struct MemCtx;
struct TType;
struct Expr;
struct Sequence;
struct Table;
struct Field;

struct DBInfo;
struct Index;

// ---- opening tables ---------------------------------------------------------------
// Database registry: a database's entry from SYS_DATABASES on a cache miss.
__attribute__((weak)) bool get_db_info(int32_t db, DBInfo& out);
// Schemas: true when the schema exists (and is cached).
__attribute__((weak)) bool schema_exists(int32_t db, int32_t schema_id);
// The row hash cache is catalog/table_mgr.h's, the row-level policies
// catalog/vpd_policy.h's, the change-capture modify key capture/modi.h's, the
// triggers procedural/pl_objects.h's, the other index kinds
// storage/index/idx_kinds.h's.

// ---- indexes -------------------------------------------------------------------------
// The build routine of the B-tree index storage.
__attribute__((weak)) void build_btree_index(Index* index, Table* table, bool online, int32_t p1, int32_t p2);
// The lets of an index slot by the major copies of their stores (the
// index layer, storage/index/btidx.h; weak here so that a program of the
// catalog alone does not carry the index layer).
struct Tablet;
__attribute__((weak)) Tablet* pick_btlets(Index* index, int slot, int& count, int read_mode);
// The merge of an online B-tree build's log into the index.
__attribute__((weak)) void merge_btree_index(Index* index, Table* log, Table* table);
// Let storage: the let table of one index partition built from the store
// chain at head (one opener per index kind), its lets freed, and the parked
// split notices of one partition dropped.
__attribute__((weak)) bool open_btidx_parti(Index* index, int32_t slot, uint32_t head);
__attribute__((weak)) bool open_iot_parti(Index* index, int32_t slot, uint32_t head);
__attribute__((weak)) void free_idx_lets(Index* index, int32_t slot);

// ---- constraint checks ------------------------------------------------------------
struct Record;
struct Eval;
struct LMVar;
struct ROWID;
// B-tree lets: entries of the index with the record's key (unique check,
// the count), and whether the referenced key exists (foreign key).
__attribute__((weak)) int btidx_check_unique(Index* index, Record* rec, int32_t* cols, int32_t* key_cols, int32_t n,
                                             char flag);
__attribute__((weak)) int btidx_check_fkey(Index* index, Record* rec, int32_t* fk_cols, int32_t* ref_cols, int32_t n,
                                           char match_type);
