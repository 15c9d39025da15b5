// Reading every stored row of a table inside a statement (the checks of
// ALTER TABLE and ALTER DOMAIN over existing rows, the rows of a table
// backup): a serial scan, of the heap or of an index-organised table, in a
// memory context of its own, the caller's context and work area restored on
// every exit.
#pragma once

#include <cstdint>

struct LMVar;
struct Table;

// fn gets the cells of every row (in column order) until it returns false.
typedef bool (*RowFn)(void* arg, LMVar* cells);
void scan_rows(Table* t, RowFn fn, void* arg);
// Whether the table holds a row.
bool table_has_rows(Table* t);
// Whether some row holds NULL in the column.
bool col_has_null(Table* t, int32_t col);
