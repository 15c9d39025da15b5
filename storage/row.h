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

// An in-memory row of a table: the 16-bit column count and a flags word,
// then one value cell per column in column order. The table row operations
// take it as input; the value checks rewrite its cells in place.
struct Record {
    int16_t col_num;
    uint16_t flags;
    int32_t pad;
};
static_assert(sizeof(Record) == 8, "cells follow an 8-byte header");
inline LMVar* rec_cells(Record* r) { return (LMVar*)(r + 1); }
// A zeroed record of n cells (all NULL) in ctx.
Record* make_record(MemCtx* ctx, int n);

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
// A heap row shaped by the table's columns: fixed-width CHAR, BIT and
// VARBIT values padded to their stored width, NUMERIC exactly its width, an
// absent value kept as NULL with its width reserved (ERR_NULL_VAL for a
// NOT NULL column unless the table is being transferred), hidden columns
// NULL without data.
struct Table;
Row* make_heap_row(MemCtx* ctx, Table* table, Record* rec, bool compress);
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
