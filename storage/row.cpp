// Row images built from value cells, and LZ4 compression of heap rows.
#include "storage/row.h"

#include <climits>
#include <cstring>
#include <lz4.h>

#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "storage/ext.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "catalog/table.h"

// Serialises value cells into compact row images, and compresses, expands and measures those
// images. The builders work in two passes: the first sums the stored lengths, which fixes the
// offset width (two bytes from 256 data bytes up) and the allocation, and the second writes
// header, NULL bitmap, offsets and data. The cells must not change between the passes, because the
// fill does no bounds check of its own. Heap rows shaped by a table have a separate fill, since
// their columns take stored widths instead of cell lengths. Images come from the given context,
// curr_mem, a shared area or a cell's buffer.
static inline bool cell_present(const LMVar* c) {
    if (!(c->flags & VAR_NOT_NULL)) return false;
    if ((c->flags & (VAR_OUT_LINE | VAR_DESC)) && !c->value.ptr) return false;
    return true;
}

// Stored length of an object cell; -1 when it is stored as NULL.
static int count_obj_len(const LMVar* c) {
    const uint8_t* d = (const uint8_t*)c->value.ptr;
    uint32_t w0;
    memcpy(&w0, d, 4);
    if (w0 >= 80) return -1;
    uint32_t kind = d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16;
    // Kinds 42 and 43 hold their data length at byte 4 and a pointer to the data at byte 8. Their
    // stored form is an 8-byte header plus the data, so 5 data bytes count as 13. Other kinds are
    // stored as they lie, c->len bytes long.
    if (kind == 42 || kind == 43) {
        uint32_t l;
        memcpy(&l, d + 4, 4);
        return (int)l + 8;
    }
    return (int)c->len;
}

// An absent cell and an object stored as NULL both count 0, as an empty value does; the bitmap
// written by the fill is what tells them apart.
static int cell_len(const LMVar* c) {
    if (!cell_present(c)) return 0;
    if (c->flags & VAR_DESC) {
        int l = count_obj_len(c);
        return l < 0 ? 0 : l;
    }
    return (int)c->len;
}

// Writes an object cell's stored form; returns its length (-1: NULL).
static int fill_obj_col(const LMVar* c, uint8_t* dst) {
    const uint8_t* d = (const uint8_t*)c->value.ptr;
    int l = count_obj_len(c);
    if (l < 0) return -1;
    uint32_t kind = d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16;
    if (kind == 42 || kind == 43) {
        uint32_t n;
        memcpy(&n, d + 4, 4);
        const uint8_t* data;
        memcpy(&data, d + 8, sizeof data);
        // The stored header gets kind 40 and the data follows it directly, since the pointer in
        // the cell's descriptor would mean nothing inside an image.
        dst[0] = 40, dst[1] = 0, dst[2] = 0, dst[3] = 0;
        memcpy(dst + 4, &n, 4);
        if (n) memcpy(dst + 8, data, n);
        return l;
    }
    memcpy(dst, d, l);
    return l;
}

int count_vars_len(LMVar* cells, int n) {
    if (n <= 0) return 0;
    if (n > MAX_ROW_COLS) lm_raise(3, ERR_5271, n);
    // Summed in 64 bits: many long cells must not wrap to a small length.
    int64_t sum = 0;
    for (int i = 0; i < n; i++) sum += cell_len(&cells[i]);
    if (sum > MAX_ROW_LEN) lm_raise(3, ERR_REC_LEN, sum > INT32_MAX ? INT32_MAX : (int)sum, (int)MAX_ROW_LEN);
    return (int)sum;
}

// Header bytes, one bitmap bit per column rounded up to whole bytes, then the offsets: 10 columns
// with one-byte offsets need 2 + 2 + 10 = 14.
static inline int head_len(int n, int w) { return 2 + (n + 7) / 8 + n * w; }

static inline void put_off(uint8_t* offs, int i, int v, int w) {
    if (w == 2) {
        offs[2 * i] = (uint8_t)(v >> 8);
        offs[2 * i + 1] = (uint8_t)v;
    } else {
        offs[i] = (uint8_t)v;
    }
}

static inline int get_off(const uint8_t* offs, int i, int w) {
    return w == 2 ? (offs[2 * i] << 8) | offs[2 * i + 1] : offs[i];
}

// Fills an SRow at dst (zeroed by the caller) from the cells.
static void fill_srow(LMVar* cells, int n, uint8_t* p, int w, int entry0) {
    // The count is split over both bytes: 1030 columns give 0x80 (low bits 2) and 0x10 (bit 10)
    // here, and 1 in the next byte; srow_cols adds them back as 1 * 4 + 2 + 1024.
    p[0] = (uint8_t)(((n & 3) << 6) | (w == 2 ? 0x20 : 0) | (((n >> 10) & 1) << 4));
    p[1] = (uint8_t)((n >> 2) & 0xFF);
    uint8_t* bm = p + 2;
    uint8_t* offs = bm + (n + 7) / 8;
    uint8_t* data = offs + n * w;
    // Column 0 starts at 0 by definition, so its entry is free to carry the data length. Cells of
    // 3 bytes, NULL and 5 bytes give the entries 8, 3, 3.
    if (n > 0) put_off(offs, 0, entry0, w);
    int run = 0;
    for (int i = 0; i < n; i++) {
        LMVar* c = &cells[i];
        if (i >= 1) put_off(offs, i, run, w);
        if (!cell_present(c)) {
            // A NULL column adds no data but still has its offset entry, equal to the next
            // column's start. Bits are only ever set here, which is why the image must be zeroed
            // beforehand.
            bm[i / 8] |= (uint8_t)(1u << (i % 8));
            continue;
        }
        if (c->flags & VAR_DESC) {
            int l = fill_obj_col(c, data + run);
            if (l < 0) {
                bm[i / 8] |= (uint8_t)(1u << (i % 8));
                continue;
            }
            run += l;
        } else {
            memcpy(data + run, var_data(c), c->len);
            run += (int)c->len;
        }
    }
}

// count_vars_len limits the data alone; this second check covers the data together with header,
// bitmap and offsets.
static void check_len(int total, int limit = MAX_ROW_LEN) {
    if (total > limit) lm_raise(3, ERR_REC_LEN, total, limit);
}

// The caller has sized buf itself: head must equal head_len for the offset width that data
// implies, and data must be the sum from count_vars_len. The fill works out its positions again
// and does not look at head.
void build_srow(LMVar* cells, int n, SRow* buf, int head, int data) {
    if (head + data > MAX_ROW_LEN) lm_raise(3, ERR_REC_LEN, head + data, (int)MAX_ROW_LEN);
    memset(buf, 0, head + data);
    fill_srow(cells, n, (uint8_t*)buf, data >= 256 ? 2 : 1, data);
}

SRow* make_srow(LMVar* cells, int n, int& len) {
    int D = count_vars_len(cells, n);
    int w = D >= 256 ? 2 : 1;
    int total = head_len(n, w) + D;
    check_len(total);
    uint8_t* p = (uint8_t*)mc_alloc0(curr_mem(), total);
    fill_srow(cells, n, p, w, D);
    len = total;
    return (SRow*)p;
}

// On entry len is the capacity of buf, on return the image length. A missing or too small buf is
// replaced by an allocation from curr_mem, so the caller must go on with the returned pointer.
SRow* make_srow(LMVar* cells, int n, char* buf, int& len) {
    int D = count_vars_len(cells, n);
    // The data area is at least 2 bytes, and entry 0 records the padded size. One NULL column thus
    // takes 4 + 2 = 6 bytes, which srow_len also reports.
    int area = D < 2 ? 2 : D;
    int w = area >= 256 ? 2 : 1;
    int total = head_len(n, w) + area;
    check_len(total);
    uint8_t* p = (buf && len >= total) ? (uint8_t*)buf : (uint8_t*)mc_alloc(curr_mem(), total);
    memset(p, 0, total);
    fill_srow(cells, n, p, w, area);
    len = total;
    return (SRow*)p;
}

// Builds the image into a cell: up to 8 bytes inside the cell's value, longer ones in its reusable
// buffer. The source cells must not point into out, which is cleared, and perhaps reallocated,
// before they are read.
SRow* make_srow(LMVar* cells, int n, LMVar* out) {
    int D = count_vars_len(cells, n);
    int w = D >= 256 ? 2 : 1;
    // An image without data gets one spare zero byte. It is counted in out->len but not in entry
    // 0, so srow_len gives one less than out->len.
    int total = head_len(n, w) + D + (w == 1 && D == 0 ? 1 : 0);
    check_len(total);
    uint8_t* p;
    if (total <= 8) {
        memset(out->value.bytes, 0, 8);
        out->flags &= (uint8_t)~VAR_OUT_LINE;
        p = (uint8_t*)out->value.bytes;
    } else {
        if (!out->buf) {
            out->buf = (char*)mc_alloc(curr_mem(), total + 1);
            out->buf_size = total + 1;
        } else if (out->buf_size < (uint32_t)total + 1) {
            // Growing to twice the need spares a reallocation when the next rows are slightly
            // longer; the extra byte keeps a zero after the image.
            out->buf = (char*)mc_realloc(mc_owner(out->buf), out->buf, 2 * total + 1);
            out->buf_size = 2 * total + 1;
        }
        memset(out->buf, 0, total + 1);
        out->value.ptr = out->buf;
        out->flags |= VAR_OUT_LINE;
        p = (uint8_t*)out->buf;
    }
    fill_srow(cells, n, p, w, D);
    out->flags |= VAR_NOT_NULL;
    out->len = total;
    return (SRow*)p;
}

// Uses the same 2-byte minimum for the data area as the buffer variant. No length is returned; for
// a record with columns srow_len recovers it from the image.
SRow* make_srow(MemCtx* ctx, Record* rec) {
    int n = rec->col_num;
    LMVar* cells = rec_cells(rec);
    int D = count_vars_len(cells, n);
    int area = D < 2 ? 2 : D;
    int w = area >= 256 ? 2 : 1;
    int total = head_len(n, w) + area;
    check_len(total);
    uint8_t* p = (uint8_t*)mc_alloc0(ctx, total);
    fill_srow(cells, n, p, w, area);
    return (SRow*)p;
}

// A prefix of `pre` bytes followed by the SRow of the record's cells.
static uint8_t* make_prefixed(MemCtx* ctx, Record* rec, int pre, int limit, int& total, int room = 0) {
    int n = rec->col_num;
    LMVar* cells = rec_cells(rec);
    int D = count_vars_len(cells, n);
    int w = D >= 256 ? 2 : 1;
    total = pre + head_len(n, w) + D;
    check_len(total, limit);
    // room can enlarge the allocation beyond the image, but total stays the image length, which is
    // what callers must pass on.
    uint8_t* p = (uint8_t*)mc_alloc0(ctx, (uint32_t)(total > room ? total : room));
    fill_srow(cells, n, p + pre, w, D);
    return p;
}

// The 12 prefix bytes are left zero and come on top of the row limit, so a row of MAX_ROW_LEN
// bytes still fits.
char* make_hash_row(MemCtx* ctx, Record* rec) {
    int total;
    return (char*)make_prefixed(ctx, rec, 12, MAX_ROW_LEN + 12, total);
}

char* make_hash_row(SGACtl& table, Record* rec) {
    int n = rec->col_num;
    LMVar* cells = rec_cells(rec);
    int D = count_vars_len(cells, n);
    int w = D >= 256 ? 2 : 1;
    int total = 12 + head_len(n, w) + D;
    check_len(total, MAX_ROW_LEN + 12);
    uint8_t* p = (uint8_t*)alloc_sga_mem(table, total);
    if (!p) return nullptr;  // the shared area refused: the caller spills
    // fill_srow relies on zeroed memory for its bitmap, so the shared memory is cleared
    // explicitly.
    memset(p, 0, total);
    fill_srow(cells, n, p + 12, w, D);
    return (char*)p;
}

Row* make_heap_row(MemCtx* ctx, Record* rec, bool compress) {
    int total;
    // Room for the reserved length (at least nb + 32) and the 8 bytes that
    // the cutting of a long row overwrites for a moment, zeroed.
    int rsv = ROW_PREFIX + 2 + (rec->col_num + 7) / 8 + 2 * rec->col_num + count_vars_len(rec_cells(rec), rec->col_num);
    int min = (rec->col_num + 7) / 8 + 32;
    // One 4-byte column gives rsv = 18 + 2 + 1 + 2 + 4 = 27 and min = 33, so 41 bytes are
    // allocated for an image of 26.
    uint8_t* p = make_prefixed(ctx, rec, ROW_PREFIX, MAX_ROW_LEN, total, (rsv > min ? rsv : min) + 8);
    memset(p, 0xFF, 8);
    return compress ? row_compress(ctx, (Row*)p, total) : (Row*)p;
}

BRow* make_iot_row(MemCtx* ctx, Record* rec) {
    int total;
    uint8_t* p = make_prefixed(ctx, rec, BROW_PREFIX, MAX_ROW_LEN, total);
    memset(p + 6, 0xFF, 8);
    return (BRow*)p;
}

// Completes rec from the old row, then builds the new image. The old body must be uncompressed, as
// its offsets are read directly. rec is changed in place, and its long values point into old
// afterwards, so old must outlive that use of rec.
BRow* make_iot_row(MemCtx* ctx, BRow* old, Record* rec) {
    const uint8_t* s = (const uint8_t*)&old->body;
    int n_old = srow_cols(&old->body);
    int w = (s[0] & 0x20) ? 2 : 1;
    const uint8_t* bm = s + 2;
    const uint8_t* offs = bm + (n_old + 7) / 8;
    const uint8_t* data = offs + n_old * w;
    int total = n_old > 0 ? get_off(offs, 0, w) : 0;
    LMVar* cells = rec_cells(rec);
    for (int i = 0; i < rec->col_num && i < n_old; i++) {
        LMVar* c = &cells[i];
        // A cell that has a value keeps it, and a NULL cell with bit 0x02 in flags2 stays NULL;
        // the other NULL cells take the old column's value.
        if ((c->flags & VAR_NOT_NULL) || (c->flags2 & 0x02)) continue;
        if (bm[i / 8] & (1u << (i % 8))) continue;
        int start = i == 0 ? 0 : get_off(offs, i, w);
        // A column ends where the next one starts, and the last ends at the total length. With
        // entries 8, 3, 3 the third column runs from 3 to 8.
        int end = i + 1 < n_old ? get_off(offs, i + 1, w) : total;
        int l = end - start;
        if (l < 0) l = 0;
        const uint8_t* v = data + start;
        if (l > 8) {
            c->value.ptr = (void*)v;
            c->flags |= VAR_OUT_LINE;
        } else if (c->flags & VAR_OUT_LINE && c->value.ptr) {
            memcpy(c->value.ptr, v, l);
        } else {
            memset(c->value.bytes, 0, 8);
            memcpy(c->value.bytes, v, l);
            c->flags &= (uint8_t)~VAR_OUT_LINE;
        }
        c->flags |= VAR_NOT_NULL;
        c->len = (uint32_t)l;
    }
    return make_iot_row(ctx, rec);
}

static inline void put_be16(uint8_t* p, int v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
static inline int get_be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Compresses what follows the first 20 bytes (prefix and SRow head), which stay readable as they
// are. On success the input row is freed and a new one returned; otherwise the input comes back
// untouched, so callers must use only the result. len is the image length, not the allocated size,
// and at most MAX_ROW_LEN, so that L fits its 16-bit field.
Row* row_compress(MemCtx* ctx, Row* row, int len) {
    int L = len - 20;
    if (L <= 0) return row;
    int bound = LZ4_compressBound(L);
    uint8_t* out = (uint8_t*)mc_alloc0(ctx, bound + 36);
    const uint8_t* src = (const uint8_t*)row;
    int K = LZ4_compress_default((const char*)src + 20, (char*)out + 28, L, bound);
    // The compressed form is kept only when it, with its 8 extra header bytes, is below 80 percent
    // of the original: for L = 1000, K = 791 passes and 792 does not.
    if (K <= 0 || K > 0xFFFF || !((float)(K + 8) / (float)L < 0.8f)) {
        mc_free(out);
        return row;
    }
    memcpy(out, src, 20);
    out[18] |= 0x08;
    put_be16(out + 20, K);
    put_be16(out + 22, L);
    mc_free(row);
    return (Row*)out;
}

// Expands a compressed row into the cell's buffer, which must not hold the row itself. The caller
// sees to the cell's VAR_NOT_NULL flag and len, which stay unchanged here.
void row_decompress(Row* row, LMVar* cell) {
    const uint8_t* r = (const uint8_t*)row;
    int K = get_be16(r + 20), L = get_be16(r + 22);
    uint32_t need = (uint32_t)L + 21;
    if (!cell->buf) {
        cell->buf = (char*)mc_alloc(curr_mem(), need);
        cell->buf_size = need;
    } else if (cell->buf_size < need) {
        cell->buf = (char*)mc_realloc(mc_owner(cell->buf), cell->buf, 2 * L + 41);
        cell->buf_size = 2 * L + 41;
    }
    char* b = cell->buf;
    // The output is capped at L bytes and must reach exactly L. The cell's value is switched to
    // the buffer only after this check.
    if (LZ4_decompress_safe((const char*)r + 28, b + 20, K, L) != L) lm_raise(7, ERR_REC_LEN, K, L);
    b[L + 20] = 0;
    memcpy(b, r, 20);
    // With the compressed bit cleared, srow_len reads the expanded image through its offset table
    // again.
    b[18] = (char)(b[18] & ~0x08);
    cell->value.ptr = b;
    cell->flags |= VAR_OUT_LINE;
}

// The same layout without the 18-byte prefix: K at byte 2, L at byte 4, the stream at byte 10. An
// expanded image of at most 8 bytes goes through tmp into the cell's value, a longer one into its
// buffer.
void row_decompress(SRow* row, LMVar* cell) {
    const uint8_t* r = (const uint8_t*)row;
    int K = get_be16(r + 2), L = get_be16(r + 4);
    char tmp[8];
    char* dst;
    if (L + 2 <= 8) {
        dst = tmp;
    } else {
        uint32_t need = (uint32_t)L + 3;
        if (!cell->buf) {
            cell->buf = (char*)mc_alloc(curr_mem(), need);
            cell->buf_size = need;
        } else if (cell->buf_size < need) {
            cell->buf = (char*)mc_realloc(mc_owner(cell->buf), cell->buf, 2 * (L + 2) + 1);
            cell->buf_size = 2 * (L + 2) + 1;
        }
        dst = cell->buf;
        dst[L + 2] = 0;
    }
    if (LZ4_decompress_safe((const char*)r + 10, dst + 2, K, L) != L) lm_raise(7, ERR_REC_LEN, K, L);
    dst[0] = (char)(r[0] & ~0x08);
    dst[1] = (char)r[1];
    if (dst == tmp) {
        memset(cell->value.bytes, 0, 8);
        memcpy(cell->value.bytes, tmp, L + 2);
        cell->flags &= (uint8_t)~VAR_OUT_LINE;
    } else {
        cell->value.ptr = dst;
        cell->flags |= VAR_OUT_LINE;
    }
}

int srow_cols(const SRow* row) {
    const uint8_t* p = row->head;
    return p[1] * 4 + (p[0] >> 6) + ((p[0] >> 4) & 1) * 1024;
}

int32_t srow_len(const SRow* row) {
    const uint8_t* p = row->head;
    // A compressed body is 2 head bytes, 8 header bytes and K stream bytes; its offset table lies
    // inside the stream and cannot be read here.
    if (p[0] & 0x08) return 10 + get_be16(p + 2);
    int n = srow_cols(row);
    // Without columns there is no offset table, hence no entry 0 to read.
    if (n == 0) return 2;
    int w = (p[0] & 0x20) ? 2 : 1;
    const uint8_t* offs = p + 2 + (n + 7) / 8;
    return head_len(n, w) + get_off(offs, 0, w);
}

int32_t row_len(const Row* row) { return ROW_PREFIX + srow_len(&row->body); }

Record* make_record(MemCtx* ctx, int n) {
    if (n < 0 || n > MAX_ROW_COLS) lm_raise(3, ERR_5271, n);
    Record* r = (Record*)mc_alloc0(ctx, (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)n));
    r->col_num = (int16_t)n;
    return r;
}

// ---- heap rows shaped by a table's columns ----

enum { T_NUMERIC = 7, T_CHAR = 30, T_BIT = 62, T_VARBIT = 63 };

// Stored bytes of column i (-1: NULL without data, the hidden columns).
static int table_col_len(Table* t, LMVar* c, int i) {
    // Cells beyond the table's fields have no Field: they get width 0 when absent and their own
    // length otherwise.
    Field* f = i < t->field_num ? &t->fields[i] : nullptr;
    if (f && f->is_virtual) return -1;
    int width = f ? f->preset_len : 0;
    if (!cell_present(c)) {
        // Deleted columns and a table being transferred are exempt from the NOT NULL rule. Virtual
        // columns have returned before it.
        if (f && (f->not_null || f->is_serial) && !f->deleted && !t->transferring)
            lm_raise(3, ERR_NULL_VAL, f->name);
        return width;
    }
    if (c->flags & VAR_DESC) return cell_len(c);
    int l = (int)c->len;
    int type = f && f->type ? f->type->type_id : 0;
    // Padding only widens: a value longer than the preset width keeps its full length. The type
    // test comes first because f may be null, in which case type is 0.
    if ((type == T_CHAR || type == T_BIT || type == T_VARBIT) && f->scale > 0 && !f->varying)
        return l > width ? l : width;
    if (type == T_NUMERIC && width > 0) return width;
    return l;
}

Row* make_heap_row(MemCtx* ctx, Table* t, Record* rec, bool compress) {
    int n = rec->col_num;
    if (n > MAX_ROW_COLS) lm_raise(3, ERR_5271, n);
    LMVar* cells = rec_cells(rec);
    // Widths first (they decide the offsets' size and the NOT NULL rule
    // holds before anything is allocated), kept for the fill.
    int stack[64];
    int* wid = n <= 64 ? stack : (int*)mc_alloc(curr_mem(), (uint32_t)(sizeof(int) * (size_t)n));
    // Releases the widths on each way out, also when an exception leaves the function; the stack
    // array must not be passed to mc_free.
    struct FreeWid {
        int* p;
        int* s;
        ~FreeWid() {
            if (p != s) mc_free(p);
        }
    } fw{wid, stack};
    int64_t D = 0;
    for (int i = 0; i < n; i++) {
        wid[i] = table_col_len(t, &cells[i], i);
        // A width of -1 marks a column without data and must not reduce the sum.
        if (wid[i] > 0) D += wid[i];
    }
    if (D > MAX_ROW_LEN) lm_raise(3, ERR_REC_LEN, D > INT32_MAX ? INT32_MAX : (int)D, (int)MAX_ROW_LEN);
    int w = D >= 256 ? 2 : 1;
    int total = ROW_PREFIX + head_len(n, w) + (int)D;
    check_len(total);
    int rsv = total, min = ROW_PREFIX + (n + 7) / 8 + 32;
    uint8_t* p = (uint8_t*)mc_alloc0(ctx, (uint32_t)((rsv > min ? rsv : min) + 8));
    memset(p, 0xFF, 8);
    uint8_t* s = p + ROW_PREFIX;
    s[0] = (uint8_t)(((n & 3) << 6) | (w == 2 ? 0x20 : 0) | (((n >> 10) & 1) << 4));
    s[1] = (uint8_t)((n >> 2) & 0xFF);
    uint8_t* bm = s + 2;
    uint8_t* offs = bm + (n + 7) / 8;
    uint8_t* data = offs + n * w;
    if (n > 0) put_off(offs, 0, (int)D, w);
    int run = 0;
    for (int i = 0; i < n; i++) {
        LMVar* c = &cells[i];
        if (i >= 1) put_off(offs, i, run, w);
        if (wid[i] < 0 || !cell_present(c)) {
            bm[i / 8] |= (uint8_t)(1u << (i % 8));
            // An absent value still moves the next column's start by its reserved width: a NULL of
            // width 4 before a 10-byte value gives the entries 14 and 4.
            if (wid[i] > 0) run += wid[i];
            continue;
        }
        if (c->flags & VAR_DESC) {
            // An object stored as NULL was measured as 0 bytes, so setting its bit is enough and
            // run stays in step.
            if (fill_obj_col(c, data + run) < 0) bm[i / 8] |= (uint8_t)(1u << (i % 8));
        } else {
            // The copy is limited to the width, which cuts a NUMERIC longer than its column. A
            // shorter value leaves zero bytes behind it: 2 bytes in a width of 10 are followed by
            // 8 zeros.
            int l = (int)c->len < wid[i] ? (int)c->len : wid[i];
            memcpy(data + run, var_data(c), (size_t)l);
        }
        run += wid[i];
    }
    return compress ? row_compress(ctx, (Row*)p, total) : (Row*)p;
}
