// CREATE INDEX: the statement handler, the worker that CREATE TABLE and
// ALTER TABLE also call for the indexes of their key constraints, and the
// partition step that gives a new index its stores.
#pragma once

#include <cstdint>

struct IndexStmt;
struct Index;
struct Table;

// CREATE [UNIQUE] INDEX inside the DDL frame; a checkpoint follows unless
// the statement ended with the IF NOT EXISTS notice.
void ddl_cre_index(IndexStmt* stmt);
// LOAD VOCABLE TABLE and RECOMPILE VOCABLE TABLE: the DBA right, then the
// vocabulary is loaded or compiled (and loaded with AUTO LOAD).
struct LoadVocableStmt;
struct CompileVocableStmt;
void ddl_load_vocable(LoadVocableStmt* stmt);
void ddl_compile_vocable(CompileVocableStmt* stmt);

// Creates, registers and builds one index of an existing table and returns
// its descriptor (null when IF NOT EXISTS met an index of that name). With
// internal set (the key constraints of CREATE TABLE and ALTER TABLE, which
// register their constraints themselves) there is no right check, no
// "IDX_UK" constraint and nothing after the build's own bookkeeping. The
// caller runs it inside a DdlFrame: the stores it creates are dropped when
// the statement fails. Bitmap, full-text and R-tree indexes, ONLINE builds
// and partitioned layouts are refused with 19067 before anything is
// written.
Index* create_index(IndexStmt* stmt, bool internal);

// 241 when another index of the table has the key text keys (ASCII letter
// case ignored over the whole text).
void exists_index(Table* table, const char* name, const char* keys);

// Gives the index its layout (no partitions: one slot), creates its stores
// and registers them for the statement's undo. Partitioned layouts come
// with the partition support and are refused before this is reached.
void process_idx_partis(IndexStmt* stmt, Index* index);
