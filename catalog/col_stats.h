// Column statistics read by the planner: the histogram and the list of most
// common values, parsed from the HISTOGRAM text of SYS_COLUMNS.
#pragma once

#include <cstdint>

#include "runtime/seam.h"
#include "types/core/lmvar.h"

struct Table;
struct XString;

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

// The MCV list while a column is analysed: up to capacity entries, most
// frequent first; pos is the value's first position in the sorted sample.
struct McvEntry {
    int32_t count;
    int32_t pos;
    double freq;
    LMVar value;
};
struct McvTab {
    int32_t capacity;
    int32_t count;
    McvEntry* entries;  // capacity entries
};

// Parses "n [{v,f},...],m [b,...]" (an absent part is "0") into the
// column's mcv and histogram (the text is changed in place). A text that
// does not parse, or a value that no longer converts to the column's type,
// drops both lists with a STATIS trace line.
void load_mcv_histogram(Table* table, char* text, int32_t col);
// The same parse into mcv and histo (in the table's pool) without touching
// the column; false when the text was dropped (both null then).
struct ColumnMcv;
bool parse_stats_text(Table* table, int32_t col, char* text, ColumnMcv*& mcv, Histo*& histo);
// Repeat rates derived from the table's unique and primary-key indexes: a
// one-column key repeats once per value; a key of n columns whose other
// n - 1 columns have known counts gives the last one its count.
void compute_field_repeat(Table* table);

// Writes one column's statistics row of SYS_COLUMNS (found by TABLE_ID in
// the thread's database and COL_NO; none: nothing is written) in the
// caller's transaction: MAX_VAL and MIN_VAL as UTF-8 texts (a null bound
// keeps the old text), NON_NULL_RATE n / R, REPET_RATE and DISPERSION (exact
// with interval 1, else estimated from d, f and the table's row count), and
// HISTOGRAM from the MCV list and the histogram (NULL when neither). A value
// whose text holds a comma, a brace or a bracket is left out of both lists,
// so the text always reads back as written. A table bound to an encryptor
// or under a label policy keeps no values: MAX_VAL, MIN_VAL and HISTOGRAM
// are NULL.
void record_result(Table* table, int32_t col, LMVar* max, LMVar* min, int64_t n, int64_t d, int64_t rows,
                   int32_t interval, int32_t f, McvTab* mcv, Histo* histo);
// Appends the histogram part "m [b1,...]" ("0" without bounds).
void record_histo_result(Table* table, int32_t col, Histo* histo, XString& out);
// True when the table's statistics may keep no column values.
bool stats_hide_values(const Table* table);
// The text of a value as the statistics store it (CHAR conversion, at most
// 500 bytes cut at a character boundary, ended at a zero byte), in the
// current context; null when it cannot be converted.
char* stats_value_text(Table* table, int32_t col, LMVar* value);

// Reloads the statistics of every column from SYS_COLUMNS and the row count
// from the stores; reg_table_stat_cfg the analysis policy of SYS_TABLES;
// reget_table_col_cfg every column's ANA_FLAG. The new values are built
// apart and published together; the lists they replace stay in the
// descriptor's pool (freed with it), since a reader of the shared
// descriptor may still hold them. A COL_NO outside the table stops the
// reload with the ATTR_ERR trace.
void reget_table_stats(Table* table);
void reget_table_stat_cfg(Table* table);
void reget_table_col_cfg(Table* table);

