// Bulk load into existing tables (import from a query, table transfer).
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct Table;
struct List;
struct SelectStmt;
struct ImportStmt;

// The IMPORT statement (tag 746): the query form, the stream form
// (import_table_from_stream) and LOAD run between two commits, after the
// import right (42) is checked (168); RESTORE goes to do_restore
// (restore.h). 1273 inside a trigger.
LM_UP void do_import(ImportStmt* stmt);
// The stream form of IMPORT: rows received from the session's client into
// the table (the current database). import_mode 1 stores through the batch
// inserter, 2 inserts row by row through the heap insert; append_mode 2
// empties the table first; separator 0 means binary rows. Returns the rows
// received (rejected ones included). Also the body of the built-ins
// IMPORT_TABLE_FROM_TXT and IMPORT_TABLE_FROM_NET (import mode 2).
LM_UP int64_t import_table_from_stream(const char* table, int32_t append_mode, int32_t import_mode, char separator);
// The rows of the query copied into the table (the current database),
// opened X with append mode 2 (REPLACE: emptied first, bulk-loaded, its
// indexes built again), else IX (rows inserted with their index entries);
// columns: the target column names, or null for the columns an INSERT
// without a list fills. Returns the rows copied. 1273 inside a trigger, 245
// with enable_stream_import off; 191, 1318, 402, 410 for the table; 135 for
// a query that reads the table; 112, 220 and 90 for the column mapping.
int64_t import_table_from_select(const char* table, int32_t append_mode, List* columns, SelectStmt* query,
                                 bool lob_store);

// The rows of the internal statement "IMPORT TABLE to(targets) FROM SELECT
// values FROM from;" copied into the opened table `to` through the batch
// inserter, its indexes detached during the copy and built again after it
// over the rows then in the table. with_lobs: LOB values are written into
// the table's LOB stores (a value already stored keeps its LOB otherwise).
// Runs in the caller's transaction (the bulk-loaded rows are durable at its
// commit). Returns the rows copied. A failed copy builds the detached
// indexes again over the rows it left before the error goes on, so no
// index misses a row. Index-organised tables: 19067 before any row moves.
LM_UP int64_t import_table_for_transfer(Table* to, const char* text, bool with_lobs);
