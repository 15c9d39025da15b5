// Kept rows of the operators (ops.h declares RowTab). Private to sql/exec.
#pragma once

#include "sql/exec/ops.h"

struct RowEnt {
    RowEnt* next;
    uint32_t hash;
    int32_t ncols;
    uint8_t matched;   // joins: the row found a partner; INTERSECT: seen on the right
    int64_t cnt[2];    // set operations: copies seen on the left and on the right
    LMVar cells[];     // ncols copied cells, then the caller's extra bytes
};

inline char* rt_extra(RowEnt* e) { return (char*)&e->cells[e->ncols]; }

void rt_init(RowTab* t, uint32_t nbuckets);
void rt_free(RowTab* t);
MemCtx* rt_mem(RowTab* t);
// A new entry pushed at the head of its bucket (the table grows as it fills).
RowEnt* rt_add(RowTab* t, uint32_t hash, const LMVar* cells, int n, int extra);
// A new entry outside the buckets (sorted rows).
RowEnt* rt_new(RowTab* t, uint32_t hash, const LMVar* cells, int n, int extra);

// Whether the table has reached the hash memory budget (max_hash_mem MB,
// never below 2000 entries): the operator goes to partition files.
bool rt_full(const RowTab* t);
// The columns of a stored row image into n cells (long values referenced).
void rt_image_cells(const void* image, LMVar* cells, int n);

// The key hash of a row under the one equality rule.
uint32_t row_hash(const LMVar* cells, const TypeID* types, int n);
bool rows_equal(const LMVar* a, const LMVar* b, const TypeID* types, int n, bool nulls_equal);
// Output cells referring to kept cells (nothing copied).
void ref_cells(LMVar* out, const LMVar* src, int n);
void null_cells(LMVar* out, int n);
