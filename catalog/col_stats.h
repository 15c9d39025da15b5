// Column statistics read by the planner: the histogram and the list of most
// common values, parsed from the HISTOGRAM text of SYS_COLUMNS.
#pragma once

#include <cstdint>

#include "runtime/seam.h"
#include "types/core/lmvar.h"

struct Table;

enum { MCV_MAX = 256 };

// Bucket bounds in ascending order.
struct Histo {
    int32_t count;
    LMVar vals[1];  // count cells
};

struct ColumnMcv {
    int32_t count;
    LMVar vals[MCV_MAX];
    double freqs[MCV_MAX];
};

// Parses "n [{v,f},...],m [b,...]" (an absent part is "0") into the
// column's mcv and histogram (the text is changed in place). A text that
// does not parse, or a value that no longer converts to the column's type,
// drops both lists with a STATIS trace line.
void load_mcv_histogram(Table* table, char* text, int32_t col);
// Repeat rates derived from the table's unique and primary-key indexes: a
// one-column key repeats once per value; a key of n columns whose other
// n - 1 columns have known counts gives the last one its count.
void compute_field_repeat(Table* table);

// ---- automatic analysis (not built yet: nothing is registered) ----
// Re-times the automatic analysis when the analyze_time parameter changes.
LM_UP void alter_analyze_time(const char* text);
// The table leaves the registration table.
LM_UP void unreg_statis(int32_t db, int32_t table_id);
