// The keyed table scan: finds the first row of a heap or index-organised
// table whose given columns equal given values, so that a change can be
// applied to it. An index-organised table is read by its own scan, over
// the key range when the bound index is its key index.
//
// The key values become one AND of equality terms (the type's "=", the
// catalogue text equality for CHAR, IS NULL for a NULL value); a CHAR key
// matches only its exact bytes, whatever case rule catalogue names follow. The index whose leading key columns match the given columns
// longest (first in the table's list on a tie) gives a B-tree equality range
// over those columns; without one the table is read sequentially. Either
// way the filter holds every term. The row found is held with its address;
// update and remove change that row. rekey points the same scan at other
// key values, so a caller matching many rows builds it once.
#pragma once

#include <cstdint>

#include "catalog/cscan.h"  // ROWID

struct Table;
struct Index;
struct IKey;
struct Eval;
struct ConstEval;
struct LMVar;
struct Record;
struct MemCtx;
struct SRow;
class Scan;

class MDScan {
public:
    // key_columns: key_count column numbers of table; key_values: the values
    // they must equal (a NULL cell: the column must be NULL). lock_flag
    // locks the row read, as a statement's scan for change does. db is not
    // used.
    MDScan(int db, Table* table, int key_count, int* key_columns, LMVar* key_values, bool lock_flag);
    ~MDScan();
    MDScan(const MDScan&) = delete;
    MDScan& operator=(const MDScan&) = delete;
    // Runs the scan and holds the first matching row (its values and
    // address become the current ones); true when there is one.
    bool scan_begin();
    // The key values of the next scan_begin: the constants of the filter
    // and of the index range take them (the operator reads them at each
    // begin). False, and nothing changed, when a value is NULL where the
    // built one was not or the other way round (its term is of another
    // kind): the caller builds a new scan then.
    bool rekey(LMVar* key_values);
    // Writes new_values over the held row, undone with the transaction;
    // where the row is afterwards.
    ROWID update(Record* new_values);
    // Deletes the held row: 0, or -1338 when this transaction deleted it
    // already; nothing (0) without a held row.
    int remove();

    // ---- state ----
    MemCtx* mem = nullptr;     // own context: everything below
    IKey* key = nullptr;       // the equality range (with an index)
    IKey* key_high = nullptr;
    int32_t key_len = 0;       // the leading index columns bound
    int32_t value_num = 0;     // columns + the row address
    int32_t row_pos = -1;
    SRow* kept = nullptr;      // the held row's image
    LMVar* values = nullptr;   // the held row's columns, then its ROWID
    ROWID rowid{};
    Eval* filter = nullptr;
    Scan* op = nullptr;
    int32_t work_size = 0;
    char* work = nullptr;
    bool lock = false;
    Table* table = nullptr;
    Index* index = nullptr;    // null: sequential scan

    // The found row's values as a record of the current context, borrowing
    // the cells' buffers (nothing owned).
    Record* old_record();

private:
    int key_count_ = 0;
    int* key_cols_ = nullptr;   // copies of the key, for the exact text check
    LMVar* key_vals_ = nullptr;
    ConstEval** term_consts_ = nullptr;  // per key column: its "=" constant (null: IS NULL)
    ConstEval** range_consts_ = nullptr; // per bound index key part: its range constant
    void build_op();
    bool read_first();
};
