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

// The pass before an insert ('i') or update ('u') is stored: every enabled
// entry that is not deferred (unique entries of an update are skipped
// while delay_check_unique is on). An enabled entry that cannot be used
// (not valid, or a unique key whose index is not maintained) raises 1246.
void check_row_constraints(Table* table, Record* nw, Record* old, char action);
// After the row is stored at rowid: deferred foreign keys become checks
// run before the commit record is written (a violation fails the commit
// with 233 and rolls back); with delay_check_unique, the unique keys an
// update changed are checked when the statement ends.
void reg_delay_constraints(Table* table, Record* nw, Record* old, ROWID rowid, char action);
// The deferred check of one item (a transaction callback).
void delay_chk_cons(void* item, bool ok);
