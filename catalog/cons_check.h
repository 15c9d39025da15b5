// Constraint checks of row changes: the routines of the entry kinds and
// the pass the table row operations run around every inserted, updated
// and deleted row, with the deferred foreign-key checks run before the
// commit record is written.
#pragma once

#include <cstdint>

#include "catalog/cscan.h"

struct Table;
struct Record;
struct Constraint;

// Each returns true when the row passes; action 'i' insert, 'u' update,
// 'd' delete. Violations raise 12, 233, 366 or 977.
bool check_ukey(Constraint* cons, Table* table, Record* nw, Record* old, char action);
bool check_fkey(Constraint* cons, Table* table, Record* nw, Record* old, char action);
bool check_val(Constraint* cons, Table* table, Record* nw, Record* old, char action);
// Kind 2, the referenced side: a delete ('d', old record) or key update
// ('u', both) of a referenced row refuses (365) or deletes, nulls,
// defaults or re-keys the referring rows by the constraint's actions.
// SET NULL and SET DEFAULT refuse a NOT NULL column that would lose its
// value (134); SET DEFAULT checks the default key against the referenced
// table (233); cascades deeper than 64 levels raise 1215.
bool on_fk_chged(Constraint* cons, Table* table, Record* nw, Record* old, char action);

// ---- the referring-row scan of a foreign key (fk_scan.cpp) ----
struct FkeyCons;
// Builds the entry's prepared scan over the referencing table, in the
// referenced table's memory, and its work-area size: a B-tree range scan
// over the referencing table's index led by foreign-key columns when it
// has one, else a full scan; both lock the rows they return, and their
// condition compares the foreign-key columns with the referenced row's old
// key read from the thread's OLD-row register. Nothing when the entry has
// its scan already.
void make_fkey_scan(Table* ref_table, FkeyCons* cons);
// Runs the entry's scan for one referenced row of ref_table (its old
// record; the scan is planned first when the entry has none, or planned
// again when an index of the child came or went since; 245 for a child the
// scan cannot serve; the caller holds the child's object lock): fn gets every referring row the
// statement sees, locked, with its position and its columns, until it
// returns false. The thread's row registers are restored on every exit.
typedef bool (*FkRowFn)(void* arg, const ROWID& rowid, Record* row);
void fk_scan_rows(Table* ref_table, FkeyCons* cons, Record* parent_old, FkRowFn fn, void* arg);

// The pass before an insert ('i') or update ('u') is stored: every enabled
// entry that is not deferred (unique entries of an update are skipped
// while delay_check_unique is on). An enabled entry that cannot be used
// (not valid, or a unique key whose index is not maintained) raises 1246.
// With at, *at names the entry a violation came from (null: none).
void check_row_constraints(Table* table, Record* nw, Record* old, char action, Constraint** at = nullptr);
// The unique entries a batched insert leaves to the duplicate check its
// B-tree index makes after the row's entry went in (a valid B-tree index
// of a heap table, unique or primary, with check_unique_mode 2), which
// finds the same rows the check before the insert would find: the pass of
// an insert without them; and, when something of the row fails before
// its entry is in, those of them that stand before entry upto (all when
// null), so that the row's answer is the one the whole pass would give.
bool ukey_checked_after(Constraint* cons);
void check_insert_constraints_but_keys(Table* table, Record* nw, Constraint** at);
// The same for an update's row that a statement batch queues: the unique
// keys checked after its entries go in at the batch's flush are left out.
void check_update_constraints_but_keys(Table* table, Record* nw, Record* old);
void check_deferred_keys(Table* table, Record* nw, Constraint* upto);
// After a row is deleted: the referenced-side entries act on the rows that
// referred to it.
void delete_row_constraints(Table* table, Record* old);
// After the row is stored at rowid: deferred foreign keys become checks
// run before the commit record is written (a violation fails the commit
// with 233 and rolls back); with delay_check_unique, the unique keys an
// update changed are checked when the statement ends.
void reg_delay_constraints(Table* table, Record* nw, Record* old, ROWID rowid, char action);
// The deferred check of one item (a transaction callback).
void delay_chk_cons(void* item, bool ok);
