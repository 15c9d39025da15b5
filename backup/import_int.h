// What the two imports from a query share (import_select.cpp,
// import_transfer.cpp).
#pragma once

#include <cstdint>

struct LMVar;
struct Record;
struct TransCtl;
struct Table;
struct Index;

namespace bulk {

// Marks a cell as a value the statement supplied, as an INSERT marks it.
void mark_filled(LMVar* v);
// Builds one index over the table's rows, its slots emptied first, with
// the index's load flag set to load_flag (1 for an import from a query, 0
// for a transfer); the index is left not valid in the descriptor when the
// build fails.
void build_one(Table* t, Index* ix, uint8_t load_flag);
// Builds every index of the table's list again after a failed copy, so
// that none misses a row the copy stored; an index whose build fails too
// stays not valid. The copy's error stays the thread's.
void rebuild_after_failure(Table* t);
// Builds every index of the table's list over its rows after a bulk load,
// one at a time, each marked not valid (committed) before its build and
// valid again after it, in an autonomous transaction: an index whose build
// fails (a duplicate key among the loaded rows) stays marked and is never
// read as complete, and the error goes on.
void build_indexes_again(Table* t);

// Whether the table has an entry a batch cannot check row by row (a
// unique key, a foreign key, a check): a load into it stores each row as
// an INSERT does (insert_checked), never through the batch inserter, whose
// rows meet their unique keys only when the indexes are built again.
bool checks_each_row(Table* t);
// One loaded row stored as an INSERT stores it, triggers aside: the value
// checks (NOT NULL, lengths), every enabled entry (unique and foreign keys,
// checks), the LOB values (lob_store false: in memory), the heap insert
// with its index entries and the deferred checks. A refused row raises
// with the entry's name put behind the error text; the caller rolls its
// command back.
void insert_checked(Table* t, Record* rec, bool lob_store = true);
// insert_checked's checks before anything of the row is written: the value
// checks and every enabled entry (but_keys: all but the unique keys, which
// a keyed batch checks at its flush), a refusal raised with the entry's
// name put behind the error text.
void check_loaded_row(Table* t, Record* rec, bool but_keys = false);

// The checked rows of one load into a heap table of a cluster, stored
// through the statement batch inserter: those for a major copy on another
// node many to a call, their index entries let by let, as INSERT ... SELECT
// stores them. The rows queued since the last settled point share one
// command. A row that fails a check before anything of it is written is
// refused at once; one that fails later (a key at the flush, its store)
// makes the whole command roll back, and its rows are stored again one by
// one, each in its own command as insert_checked stores it, so exactly the
// rows an INSERT would refuse are left out. Each refused row is named
// through the caller's function (the thread's error says why, tag is what
// the caller gave with the row). A severe error is raised after the queued
// rows' command is undone (those rows are neither stored nor counted).
struct LoadBatch;
typedef void (*LoadRefuseFn)(void* ctx, const char* tag, int32_t tag_len);
// Null when the table's rows go one by one (one node, not a heap table, LOB
// columns, change capture, triggers, a foreign key to itself).
LoadBatch* load_batch_open(Table* t, LoadRefuseFn refuse, void* ctx);
void load_batch_add(LoadBatch* b, Record* rec, const char* tag, int32_t tag_len);
// Stores or refuses every queued row.
void load_batch_flush(LoadBatch* b);
// The rows settled so far: stored (each counted as a change of the
// transaction), and refused.
int64_t load_batch_stored(const LoadBatch* b);
int64_t load_batch_refused(const LoadBatch* b);
// A loaded row's own command: ended once the row is stored and its changes
// to copies are applied (1125 when a copy's node died meanwhile: the caller
// rolls the row back), or rolled back when it was refused (the thread's
// error kept). Nothing without a transaction.
void end_row_command(TransCtl* ctl);
void undo_row_command(TransCtl* ctl, uint32_t cid);

}  // namespace bulk
