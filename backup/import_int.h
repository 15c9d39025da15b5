// What the two imports from a query share (import_select.cpp,
// import_transfer.cpp).
#pragma once

#include <cstdint>

struct LMVar;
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

}  // namespace bulk
