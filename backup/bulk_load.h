// Bulk load into existing tables (import from a query, table transfer).
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct Table;

// The rows of the internal statement "IMPORT TABLE to(targets) FROM SELECT
// values FROM from;" copied into the opened table `to` through the batch
// inserter, its indexes detached during the copy and built again after it
// over the rows then in the table. with_lobs: LOB values are written into
// the table's LOB stores (a value already stored keeps its LOB otherwise).
// Runs in the caller's transaction, committing after the copy and after
// each index. Returns the rows copied. A failed copy builds the detached
// indexes again over the rows it left before the error goes on, so no
// index misses a row. Index-organised tables: 19067 before any row moves.
LM_UP int64_t import_table_for_transfer(Table* to, const char* text, bool with_lobs);
