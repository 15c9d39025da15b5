// Row images: the serialised row (SRow) built from value cells, the heap row
// (Row: 18-byte prefix + SRow), the index-organised row (BRow: 24-byte prefix
// + SRow), hash-table rows, and LZ4 compression of heap rows.
//
// SRow: byte 0 = column count bits 0-1 (bits 6-7), 0x20 two-byte offsets,
// column count bit 10 (bit 4), 0x08 compressed; byte 1 = column count bits
// 2-9; then the NULL bitmap, the offset table (entry 0 = total data length,
// entry i = start of column i; 2-byte entries big-endian) and the data.
#pragma once

#include <cstdint>

struct LMVar;
struct MemCtx;
struct SGACtl;

struct SRow {
    uint8_t head[2];
};
struct Row {
    uint8_t prefix[18];
    SRow body;
};
struct BRow {
    uint8_t prefix[24];
    SRow body;
};

// A row of value cells: the column count, then one cell per column.
#if __has_include("table/record.h")
#include "table/record.h"
#else
struct Record {
    int16_t col_num;
    int16_t pad[3];
};
inline LMVar* rec_cells(Record* r) { return (LMVar*)(r + 1); }
#endif

enum { MAX_ROW_COLS = 2047, MAX_ROW_LEN = 59999, ROW_PREFIX = 18, BROW_PREFIX = 24 };

int count_vars_len(LMVar* cells, int n);
void build_srow(LMVar* cells, int n, SRow* buf, int head, int data);
SRow* make_srow(LMVar* cells, int n, int& len);
SRow* make_srow(LMVar* cells, int n, char* buf, int& len);
SRow* make_srow(LMVar* cells, int n, LMVar* out);
SRow* make_srow(MemCtx* ctx, Record* rec);
char* make_hash_row(MemCtx* ctx, Record* rec);
char* make_hash_row(SGACtl& table, Record* rec);
Row* make_heap_row(MemCtx* ctx, Record* rec, bool compress);
BRow* make_iot_row(MemCtx* ctx, Record* rec);
BRow* make_iot_row(MemCtx* ctx, BRow* old, Record* rec);
Row* row_compress(MemCtx* ctx, Row* row, int len);
void row_decompress(Row* row, LMVar* cell);
void row_decompress(SRow* row, LMVar* cell);

// The writer transaction id of a heap row (bytes 8-13, 48-bit big-endian);
// the row-lock owner after it is left as it is.
inline void set_row_writer(Row* r, uint64_t tid) {
    uint8_t* p = r->prefix + 8;
    for (int i = 5; i >= 0; i--, tid >>= 8) p[i] = (uint8_t)tid;
}

// Column count, offset width and image length of a serialised row.
int srow_cols(const SRow* row);
int32_t srow_len(const SRow* row);
int32_t row_len(const Row* row);
