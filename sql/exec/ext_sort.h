// The one sorting engine: records gathered in shared-area memory, sorted in
// memory, spilled as sorted runs to a temporary file when memory runs out and
// merged two runs at a time; read back in order with a position that can be
// saved and restored. A Sort belongs to one thread at a time.
//
// States:
//   FILLING  --do_sort-->  SORTED  --sort_begin-->  READING
//   READING  --sort_begin / sort_set_scan_pos-->  READING
//   any      --cleanup_sort-->  FILLING (empty, same kind and keys)
//   any      --delete_sort-->   gone
// Invariants:
//   1. Records in memory are never moved: the in-memory sort swaps pointers.
//   2. Once spilled (SORT_SPILLED), after do_sort the whole result is one run
//      at offset 0 of `file`; `file2` is gone.
//   3. Every error raised by a sort routine first empties the sort, so it
//      can be filled again.
//   4. The key list is freed with the sort only when own_keys says the sort
//      owns it: a plan's key list serves every execution of the plan.
#pragma once

#include <cstdint>

#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "types/core/lmvar.h"

struct CmpItem;
struct MemCtx;
struct SRow;
struct VFile;

// Record kinds: 1 data record [u16 length][bytes], 2 stored row (SRow),
// 3 index row (BtLRow: i64 position, i16 length, i16 offset per key column,
// key bytes).
enum : uint32_t { SORT_DATA = 1, SORT_SROW = 2, SORT_BTROW = 3, SORT_KIND = 7, SORT_SPILLED = 8 };
enum : int32_t { SORT_MAX_REC = 65530 };
enum : int64_t { SORT_RUN_ROWS = 1ll << 30, SORT_MERGE_BUF = 2097152 };

struct SortRun {
    int64_t start;
    int64_t end;
    int32_t count;
};

struct Sort {
    uint32_t flags;       // kind, SORT_SPILLED
    int32_t run_rows;     // records in memory since the last run was written
    int64_t total_rows;
    int64_t read_offset;  // file offset of the frame of the record last read
    int64_t scan_pos;     // record last read; -1 after sort_begin
    bool owner_flag;
    SGACtl mem;
    LMVar cur;            // the record last read from the file
    CmpItem* keys;
    XVector2<void*> rows;
    XVector<SortRun> runs;
    VFile* file;
    VFile* file2;
    bool nulls_high;
    bool own_keys;        // delete_sort frees keys (a key made for this sort alone)
    int32_t pivot;        // rotating pivot counter of the in-memory sort
    int32_t last_len;     // length of the record last read from the file
    MemCtx* ctx;          // context of the Sort itself, its vectors and cur
};

struct SortPos {
    int64_t scan_pos;
    int64_t offset;
};

struct BtLRow;

Sort* create_sort(MemCtx* ctx, int kind, bool owner_flag);
int64_t sort_add_data(Sort* s, uint16_t len, char* data);
int sort_add_data_no_file(Sort* s, uint16_t len, char* data);
int64_t sort_add_srow(Sort* s, SRow* row);
int64_t sort_add_srow(Sort* s, LMVar* vals, int n);
int64_t sort_add_btrow(Sort* s, BtLRow* row);
void do_sort(Sort* s);
void sort_begin(Sort* s);
SRow* sort_next_row(Sort* s);
char* sort_next_data(Sort* s, int* len);
SortPos sort_get_scan_pos(Sort* s);
void* sort_set_scan_pos(Sort* s, SortPos pos);
void cleanup_sort(Sort* s);
void delete_sort(Sort* s);

// For the ordered aggregates: records added, whether any was, the compare
// routine of a data sort's key.
inline int64_t sort_row_count(Sort* s) { return s->total_rows; }
inline bool sort_has_data(Sort* s) { return s->total_rows > 0; }
typedef int (*CmpFunc)(const void* a, int a_len, const void* b, int b_len);
CmpFunc sort_key_cmp(Sort* s);
// The bytes of one column of a stored row (null for NULL) and their length.
const char* srow_col_data(const SRow* row, int column, int* length);
