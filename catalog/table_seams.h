// Services the table and index descriptors call whose owners are not built
// yet. Weak, so that the catalog links without them; callers treat an
// absent service as "nothing to do" (no default expression is parsed, no
// sequence is opened, no histogram is read, no CHECK entry is made).
#pragma once

#include <cstdint>

struct MemCtx;
struct TType;
struct Expr;
struct Sequence;
struct Table;
struct Field;

// Column defaults at run time: the catalog text of a default parsed and
// analysed against the column's type (needs the SQL parser and analyser).
__attribute__((weak)) Expr* parse_default_val(MemCtx* mem, const char* text, TType* type, int32_t scale);
// Sequences of the catalog access core: a serial column's sequence by id.
__attribute__((weak)) Sequence* open_sequence(int32_t db, int32_t seq_id);
// Column statistics: the HISTOGRAM text parsed into the column's histogram
// and most-common-values list.
__attribute__((weak)) void load_mcv_histogram(Table* table, Field* field, const char* text);
// Constraint checks: a CHECK entry made from a check text (needs the parser).
__attribute__((weak)) void* make_check_val(Table* table, const char* text);
