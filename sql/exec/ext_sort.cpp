// The external sort (see ext_sort.h for its states and invariants).
#include "sql/exec/ext_sort.h"

#include <algorithm>
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/client_cancel.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "storage/vfile.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_SORT_NO_MEM = 1040 };

inline uint32_t kind_of(const Sort* s) { return s->flags & SORT_KIND; }

// The sort's vectors grow in the sort's own context, whatever is current.
struct InCtx {
    Thd* t;
    MemCtx* prev;
    explicit InCtx(MemCtx* m) : t(curr_thd()), prev(t->curr_mem) { t->curr_mem = m; }
    ~InCtx() { t->curr_mem = prev; }
};

[[noreturn]] void sort_raise(Sort* s, int level, int idx) {
    cleanup_sort(s);
    lm_raise(level, idx);
    __builtin_unreachable();
}

// Interrupt check of the run writes, do_sort and the merge pairs: 101 empties
// the sort and raises 19001; other codes are cleared and ignored.
void sort_check_cancel(Sort* s) {
    Thd* t = curr_thd();
    if (poll_client_cancel(t)) sort_raise(s, 3, ERR_ABORT);
    if (!t || !t->intr_code) return;
    int32_t code = t->intr_code;
    t->intr_code = 0;
    if (code == 101) sort_raise(s, 4, ERR_ABORT);
}

// ---- records -------------------------------------------------------------------------

inline uint16_t rd16(const void* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline int16_t rd16s(const void* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Bytes a record occupies (kind 1: its prefix and data).
inline int rec_len(uint32_t kind, const void* r) {
    if (kind == SORT_DATA) return 2 + rd16(r);
    if (kind == SORT_SROW) return srow_len((const SRow*)r);
    int16_t l = rd16s((const char*)r + 8);
    return l < 0 ? -l : l;
}

// Column i of a stored row: its bytes and length, false for NULL.
inline bool srow_col(const uint8_t* p, int i, const uint8_t*& data, int& len) {
    int n = ((p[0] >> 6) & 3) | (p[1] << 2) | (((p[0] >> 4) & 1) << 10);
    if (i < 0 || i >= n || (p[2 + i / 8] & (1u << (i % 8)))) return false;
    int w = (p[0] & 0x20) ? 2 : 1;
    const uint8_t* offs = p + 2 + (n + 7) / 8;
    auto off = [&](int k) { return w == 2 ? (offs[2 * k] << 8) | offs[2 * k + 1] : offs[k]; };
    int start = i == 0 ? 0 : off(i);
    int end = i + 1 < n ? off(i + 1) : off(0);
    data = offs + n * w + start;
    len = end - start;
    return true;
}

int cmp_srows(const Sort* s, const uint8_t* a, const uint8_t* b) {
    for (const CmpItem* k = s->keys; k; k = k->next) {
        const uint8_t *da = nullptr, *db = nullptr;
        int la = 0, lb = 0;
        bool na = !srow_col(a, k->column, da, la), nb = !srow_col(b, k->column, db, lb);
        if (na && nb) continue;
        if (na || nb) {
            int r = na ? 1 : -1;  // the NULL one larger
            if (s->nulls_high) return k->direction > 0 ? r : -r;
            return k->nulls_first ? -r : r;
        }
        int r = k->compare(da, la, db, lb);
        if (r) return k->direction > 0 ? r : -r;
    }
    return 0;
}

// Index rows: key columns from the offsets behind the 10-byte head; a column
// with an offset below 1 reaches the compare routine as a null pointer.
int cmp_btrows(const Sort* s, const uint8_t* a, const uint8_t* b) {
    auto col = [](const uint8_t* r, const CmpItem* k, const uint8_t*& d, int& l) {
        int16_t off = rd16s(r + 10 + 2 * k->column);
        int16_t end = k->next ? rd16s(r + 12 + 2 * k->column) : rd16s(r + 8);
        int o = off < 0 ? -off : off, e = end < 0 ? -end : end;
        l = e - o;
        d = off < 1 ? nullptr : r + o;
    };
    for (const CmpItem* k = s->keys; k; k = k->next) {
        const uint8_t *da, *db;
        int la, lb;
        col(a, k, da, la);
        col(b, k, db, lb);
        int r = k->compare(da, la, db, lb);
        if (r) return k->direction > 0 ? r : -r;
    }
    return 0;
}

inline int cmp_recs(const Sort* s, const void* a, const void* b) {
    switch (kind_of(s)) {
    case SORT_DATA:
        return s->keys->compare((const char*)a + 2, rd16(a), (const char*)b + 2, rd16(b));
    case SORT_SROW:
        return cmp_srows(s, (const uint8_t*)a, (const uint8_t*)b);
    default:
        return cmp_btrows(s, (const uint8_t*)a, (const uint8_t*)b);
    }
}

// ---- the in-memory sort ----------------------------------------------------------------

// One comparison per record kind, chosen once per sort.
struct CmpData {
    const Sort* s;
    CmpFunc f;
    int operator()(const void* a, const void* b) const {
        return f((const char*)a + 2, rd16(a), (const char*)b + 2, rd16(b));
    }
};
struct CmpSrow {
    const Sort* s;
    int operator()(const void* a, const void* b) const { return cmp_srows(s, (const uint8_t*)a, (const uint8_t*)b); }
};
struct CmpBtrow {
    const Sort* s;
    int operator()(const void* a, const void* b) const { return cmp_btrows(s, (const uint8_t*)a, (const uint8_t*)b); }
};

template <class C>
void quicksort(Sort* s, void** v, int64_t lo, int64_t hi, const C& cmp) {
    while (lo < hi) {
        void* pivot = v[lo + s->pivot * (hi - lo) / 4];
        s->pivot = s->pivot == 2 ? 3 : s->pivot == 3 ? 1 : 2;
        int64_t i = lo, j = hi;
        for (;;) {
            while (i < hi && cmp(v[i], pivot) < 0) i++;
            while (j > lo && cmp(v[j], pivot) > 0) j--;
            if (j < i) break;
            void* t = v[i];
            v[i] = v[j];
            v[j] = t;
            i++;
            j--;
            if (i >= j) break;
        }
        if (lo < j) quicksort(s, v, lo, j, cmp);
        lo = i;
    }
}

void quicksort(Sort* s, void** v, int64_t lo, int64_t hi) {
    switch (kind_of(s)) {
    case SORT_DATA:
        quicksort(s, v, lo, hi, CmpData{s, s->keys->compare});
        break;
    case SORT_SROW:
        quicksort(s, v, lo, hi, CmpSrow{s});
        break;
    default:
        quicksort(s, v, lo, hi, CmpBtrow{s});
        break;
    }
}

// The in-memory sort runs over {key prefix, record} entries: the prefix is the
// first key item's value normalised to an unsigned integer whose order is the
// records' order under that item (direction and NULL placement included), so
// most comparisons are one integer compare. The entries are sorted by prefix
// alone; records whose prefixes tie are then put in order by the quicksort
// with the full comparison, unless the prefix says everything (an exact prefix).
// A key without a known integer comparator sorts with the quicksort alone.
struct SortEnt {
    uint64_t key;
    void* rec;
};

struct PrefixPlan {
    int width = 0;        // bytes of the signed integer key, 0 without a prefix
    bool exact = false;   // equal prefixes mean equal records
    bool desc = false;    // kind 2: descending first item
    bool null_last = false;
};

int int_width(const CmpItem* k) {
    if (!k || !k->compare) return 0;
    static const TypeID ids[] = {TYPE_I1, TYPE_I2, TYPE_I4, TYPE_I8};
    static const int widths[] = {1, 2, 4, 8};
    for (int i = 0; i < 4; i++) {
        if (k->type != ids[i]) continue;
        TType* t = get_type(ids[i]);
        return t && t->cmp == k->compare ? widths[i] : 0;
    }
    return 0;
}

PrefixPlan prefix_plan(const Sort* s) {
    PrefixPlan p;
    const CmpItem* k = s->keys;
    uint32_t kind = kind_of(s);
    if (kind == SORT_BTROW || !(p.width = int_width(k))) return PrefixPlan{};
    if (kind == SORT_DATA) {
        p.exact = true;
        return p;
    }
    p.desc = k->direction <= 0;
    p.null_last = s->nulls_high ? k->direction > 0 : !k->nulls_first;
    // Eight-byte values fill the prefix, so a NULL may tie with the extreme value.
    p.exact = !k->next && p.width < 8;
    return p;
}

// The signed value of w bytes, its order kept in an unsigned integer.
inline uint64_t ordered_bits(const void* d, int w) {
    int64_t v;
    switch (w) {
    case 1: v = *(const int8_t*)d; break;
    case 2: v = rd16s(d); break;
    case 4: {
        int32_t x;
        memcpy(&x, d, 4);
        v = x;
        break;
    }
    default: memcpy(&v, d, 8); break;
    }
    return (uint64_t)v ^ (1ull << 63);
}

// The prefix of a record; false when the record is too short for the key width.
inline bool rec_prefix(const Sort* s, const PrefixPlan& p, const void* r, uint64_t& key) {
    if (kind_of(s) == SORT_DATA) {
        if (rd16(r) < p.width) return false;
        key = ordered_bits((const char*)r + 2, p.width);
        // Narrow values in the low 32 bits, so the radix passes skip the rest.
        if (p.width < 8) key = (key - (1ull << 63) + (1ull << 31)) & 0xffffffffull;
        return true;
    }
    const uint8_t* d;
    int len;
    if (!srow_col((const uint8_t*)r, s->keys->column, d, len)) {
        key = p.null_last ? ~0ull : 0;
        return true;
    }
    if (len < p.width) return false;
    uint64_t u = ordered_bits(d, p.width);
    if (p.width < 8) {
        // Values take 1 .. 2^32 and leave 0 and ~0 to NULL.
        u = (u - (1ull << 63) + (1ull << 31)) & 0xffffffffull;
        if (p.desc) u = 0xffffffffull - u;
        key = u + 1;
    } else {
        key = p.desc ? ~u : u;
    }
    return true;
}

// Least-significant-digit radix sort of the entries by prefix, 11 bits a
// pass; a digit that every entry shares costs no pass. Returns the array
// that holds the result (a or tmp).
SortEnt* radix_sort(MemCtx* ctx, SortEnt* a, SortEnt* tmp, int32_t n) {
    enum { BITS = 11, BUCKETS = 1 << BITS, DIGITS = (64 + BITS - 1) / BITS };
    uint32_t* count = (uint32_t*)mc_alloc0(ctx, sizeof(uint32_t) * BUCKETS * DIGITS);
    for (int32_t i = 0; i < n; i++) {
        uint64_t k = a[i].key;
        for (int d = 0; d < DIGITS; d++) count[d * BUCKETS + ((k >> (d * BITS)) & (BUCKETS - 1))]++;
    }
    for (int d = 0; d < DIGITS; d++) {
        uint32_t* c = count + d * BUCKETS;
        if (c[(a[0].key >> (d * BITS)) & (BUCKETS - 1)] == (uint32_t)n) continue;
        uint32_t sum = 0;
        for (int b = 0; b < BUCKETS; b++) {
            uint32_t t = c[b];
            c[b] = sum;
            sum += t;
        }
        for (int32_t i = 0; i < n; i++) tmp[c[(a[i].key >> (d * BITS)) & (BUCKETS - 1)]++] = a[i];
        SortEnt* t = a;
        a = tmp;
        tmp = t;
    }
    mc_free(count);
    return a;
}

// The entries of the records in memory with their prefixes; null when a
// record is too short for the key's width (the sort then goes without).
SortEnt* prefix_entries(Sort* s, const PrefixPlan& plan, int32_t n) {
    SortEnt* ent = (SortEnt*)mc_alloc_size(s->ctx, (size_t)n * sizeof(SortEnt));
    for (int32_t i = 0; i < n; i++) {
        ent[i].rec = s->rows[i];
        if (!rec_prefix(s, plan, ent[i].rec, ent[i].key)) {
            mc_free(ent);
            return nullptr;
        }
    }
    return ent;
}

void sort_in_memory(Sort* s) {
    int32_t n = s->rows.count;
    if (n < 2) return;
    s->pivot = 2;
    PrefixPlan plan = prefix_plan(s);
    SortEnt* ent = plan.width ? prefix_entries(s, plan, n) : nullptr;
    void** flat = nullptr;
    if (!ent) {
        // No prefix: the quicksort with the full comparison over all records.
        flat = (void**)mc_alloc_size(s->ctx, (size_t)n * sizeof(void*));
        for (int32_t i = 0; i < n; i++) flat[i] = s->rows[i];
        quicksort(s, flat, 0, n - 1);
        for (int32_t i = 0; i < n; i++) s->rows[i] = flat[i];
        mc_free(flat);
        return;
    }
    if (n < 1024) {
        std::sort(ent, ent + n, [](const SortEnt& a, const SortEnt& b) { return a.key < b.key; });
    } else {
        SortEnt* tmp = (SortEnt*)mc_alloc_size(s->ctx, (size_t)n * sizeof(SortEnt));
        if (radix_sort(s->ctx, ent, tmp, n) == tmp) std::swap(ent, tmp);
        mc_free(tmp);
    }
    if (plan.exact) {
        for (int32_t i = 0; i < n; i++) s->rows[i] = ent[i].rec;
        mc_free(ent);
        return;
    }
    // Runs of equal prefixes are ordered by the full comparison.
    flat = (void**)mc_alloc_size(s->ctx, (size_t)n * sizeof(void*));
    int32_t group = 0;
    for (int32_t i = 0; i < n; i++) {
        if (ent[i].key != ent[group].key) {
            if (i - group > 1) quicksort(s, flat, group, i - 1);
            group = i;
        }
        flat[i] = ent[i].rec;
    }
    if (n - group > 1) quicksort(s, flat, group, n - 1);
    mc_free(ent);
    for (int32_t i = 0; i < n; i++) s->rows[i] = flat[i];
    mc_free(flat);
}

// ---- runs ------------------------------------------------------------------------------

void write_rec(Sort* s, VFile* f, const void* r) {
    uint32_t kind = kind_of(s);
    int len = rec_len(kind, r);
    if (kind == SORT_DATA) {
        vf_write(f, r, len);
        return;
    }
    uint16_t l16 = (uint16_t)len;
    vf_write(f, &l16, 2);
    vf_write(f, r, len);
}

void make_files(Sort* s) {
    bool ok = true;
    try {
        s->file = create_vfile(true);
        s->file2 = create_vfile(true);
    } catch (LMEx1&) {
        ok = false;
    }
    if (!ok || !s->file || !s->file2) sort_raise(s, 3, ERR_CRE_SORT_FILE);
    vf_seek(s->file, 0, 0);
}

// Writes the records in memory, sorted, as one run at the end of file.
void local_sort(Sort* s) {
    sort_check_cancel(s);
    sort_in_memory(s);
    if (!(s->flags & SORT_SPILLED) && !s->file) make_files(s);
    SortRun run{};
    run.start = vf_seek(s->file, 0, 2);
    for (int32_t i = 0; i < s->rows.count; i++) write_rec(s, s->file, s->rows[i]);
    run.end = s->file->position;
    run.count = s->run_rows;
    {
        InCtx in(s->ctx);
        s->runs.add(run);
    }
    s->flags |= SORT_SPILLED;
    s->run_rows = 0;
    reset_sga_mems(s->mem);
    s->rows.clear();
}

// One input run of a merge, read through its own buffer.
struct RunReader {
    VFile* f;
    int64_t off;       // file offset of the next frame
    int64_t end;
    int32_t left;      // records not yet taken
    char* buf;
    int64_t buf_off;   // file offset of buf[0]
    int64_t buf_len;
    const char* rec;   // current record (frame start), or null

    void open(VFile* file, const SortRun& r, char* b) {
        f = file;
        off = r.start;
        end = r.end;
        left = r.count;
        buf = b;
        buf_off = 0;
        buf_len = 0;
        rec = nullptr;
    }
    // Takes the next record; false when the run is done.
    bool take() {
        rec = nullptr;
        if (left <= 0 || off >= end) return false;
        auto have = [&](int64_t o, int64_t n) { return o >= buf_off && o + n <= buf_off + buf_len; };
        if (!have(off, 2) || !have(off, 2 + rd16(buf + (off - buf_off)))) {
            int64_t n = end - off < SORT_MERGE_BUF ? end - off : SORT_MERGE_BUF;
            vf_seek(f, off, 0);
            if (vf_read(f, buf, n) != n) lm_raise(7, ERR_BLK_ERROR, 0, 0, 0);
            buf_off = off;
            buf_len = n;
        }
        rec = buf + (off - buf_off);
        off += 2 + rd16(rec);
        left--;
        return true;
    }
};

// The record a frame holds (kind 1: the frame itself).
inline const void* frame_rec(uint32_t kind, const char* frame) { return kind == SORT_DATA ? frame : frame + 2; }

// Copies n bytes from the current position of from to that of to.
void copy_vfile_seg(VFile* to, VFile* from, int64_t n) {
    char piece[8192];
    while (n > 0) {
        int64_t k = n < (int64_t)sizeof piece ? n : (int64_t)sizeof piece;
        if (vf_read(from, piece, k) != k) lm_raise(7, ERR_BLK_ERROR, 0, 0, 0);
        vf_write(to, piece, k);
        n -= k;
    }
}

void merge_pass(Sort* s, VFile* in, VFile* out) {
    uint32_t kind = kind_of(s);
    XVector<SortRun> old = s->runs;
    s->runs = XVector<SortRun>{};
    vf_seek(in, 0, 0);
    vf_seek(out, 0, 0);
    InCtx in_ctx(s->ctx);
    for (int32_t k = 0; k + 1 < old.count; k += 2) {
        sort_check_cancel(s);
        char* b1 = (char*)mc_alloc_size(s->ctx, SORT_MERGE_BUF);
        char* b2 = (char*)mc_alloc_size(s->ctx, SORT_MERGE_BUF);
        SortRun res{out->position, 0, old[k].count + old[k + 1].count};
        RunReader a, b;
        a.open(in, old[k], b1);
        b.open(in, old[k + 1], b2);
        a.take();
        b.take();
        while (a.rec || b.rec) {
            // The output sits in another file, so a read never moves it.
            RunReader* r;
            if (a.rec && b.rec)
                r = cmp_recs(s, frame_rec(kind, a.rec), frame_rec(kind, b.rec)) < 0 ? &a : &b;
            else
                r = a.rec ? &a : &b;
            vf_write(out, r->rec, 2 + rd16(r->rec));
            r->take();
        }
        res.end = out->position;
        s->runs.add(res);
        vf_release_buff(in);
        vf_release_buff(out);
        mc_free(b1);
        mc_free(b2);
    }
    if (old.count % 2) {
        const SortRun& r = old[old.count - 1];
        SortRun res{out->position, 0, r.count};
        vf_seek(in, r.start, 0);
        copy_vfile_seg(out, in, r.end - r.start);
        res.end = out->position;
        s->runs.add(res);
    }
    old.clear();
    vf_seek(in, 0, 0);
    vf_seek(out, 0, 0);
}

void release_cur(Sort* s) {
    if (s->cur.buf) mc_free(s->cur.buf);
    s->cur = LMVar{};
}

// Reads the frame at off into cur; the record's pointer.
void* read_frame(Sort* s, int64_t off) {
    vf_seek(s->file, off, 0);
    s->read_offset = off;
    uint16_t len;
    if (vf_read(s->file, &len, 2) != 2) lm_raise(7, ERR_BLK_ERROR, 0, 0, 0);
    s->last_len = len;
    uint32_t kind = kind_of(s);
    // Kind 1 keeps its prefix in front of the data, as in memory.
    int need = kind == SORT_DATA ? len + 2 : len;
    char* dst;
    if (need < 9) {
        s->cur.value.u8 = 0;
        dst = s->cur.value.bytes;
        s->cur.flags = VAR_NOT_NULL;
    } else {
        if (!s->cur.buf || s->cur.buf_size < (uint32_t)need + 1) {
            uint32_t room = s->cur.buf ? 2 * (uint32_t)need + 1 : (uint32_t)need + 1;
            if (s->cur.buf) mc_free(s->cur.buf);
            s->cur.buf = (char*)mc_alloc(s->ctx, room);
            s->cur.buf_size = room;
        }
        dst = s->cur.buf;
        dst[need] = 0;
        s->cur.value.ptr = dst;
        s->cur.flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
    s->cur.len = (uint32_t)need;
    char* body = dst;
    if (kind == SORT_DATA) {
        memcpy(dst, &len, 2);
        body += 2;
    }
    if (len && vf_read(s->file, body, len) != len) lm_raise(7, ERR_BLK_ERROR, 0, 0, 0);
    return dst;
}

// The next record, or null at the end.
void* next_rec(Sort* s) {
    if (s->scan_pos >= s->total_rows) return nullptr;
    s->scan_pos++;
    if (s->scan_pos >= s->total_rows) {
        release_cur(s);
        s->scan_pos = s->total_rows;
        return nullptr;
    }
    if (!(s->flags & SORT_SPILLED)) return s->rows[(int32_t)s->scan_pos];
    int64_t off = s->scan_pos == 0 ? 0 : s->read_offset + 2 + s->last_len;
    return read_frame(s, off);
}

// Allocates room for a record, writing a run first when memory is used up.
// Bump allocation in the shared-area block being filled, as alloc_sga_mem
// does it, without a call per record; null when the block is full.
inline void* sga_bump(SGACtl& m, int len) {
    int32_t a = (int32_t)(((uint32_t)len + 7) & ~7u);
    if (!m.current || a >= max_sga_mlen || m.offset + a > sga_buff_len) return nullptr;
    char* p = (char*)m.current + sizeof(SGABlk) + m.offset;
    m.offset += a;
    return p;
}

void* rec_room(Sort* s, int len) {
    if (s->run_rows < SORT_RUN_ROWS)
        if (void* p = sga_bump(s->mem, len)) return p;
    if (s->run_rows >= SORT_RUN_ROWS) local_sort(s);
    void* p = alloc_sga_mem(s->mem, len);
    if (!p) {
        if (s->run_rows == 0) sort_raise(s, 3, ERR_SORT_NO_MEM);
        local_sort(s);
        p = alloc_sga_mem(s->mem, len);
        if (!p) sort_raise(s, 3, ERR_SORT_NO_MEM);
    }
    return p;
}

int64_t keep_rec(Sort* s, void* p) {
    if (s->rows.count == s->rows.capacity) {
        InCtx in(s->ctx);
        s->rows.add(p);
    } else {
        s->rows.add(p);
    }
    s->run_rows++;
    s->total_rows++;
    return s->run_rows;
}

}  // namespace

Sort* create_sort(MemCtx* ctx, int kind, bool owner_flag) {
    Sort* s = (Sort*)mc_alloc0(ctx, sizeof(Sort));
    s->flags = (uint32_t)kind & SORT_KIND;
    s->owner_flag = owner_flag;
    s->ctx = ctx;
    s->scan_pos = -1;
    InCtx in(ctx);
    init_sga_ctl(s->mem);
    return s;
}

int64_t sort_add_data(Sort* s, uint16_t len, char* data) {
    if (len > SORT_MAX_REC) sort_raise(s, 3, SORT_OBJ_OVERSIZE);
    char* p = (char*)rec_room(s, len + 2);
    memcpy(p, &len, 2);
    memcpy(p + 2, data, len);
    return keep_rec(s, p);
}

int sort_add_data_no_file(Sort* s, uint16_t len, char* data) {
    if (len > SORT_MAX_REC) sort_raise(s, 3, SORT_OBJ_OVERSIZE);
    if (s->run_rows >= SORT_RUN_ROWS) return 0;
    char* p = (char*)sga_bump(s->mem, len + 2);
    if (!p) p = (char*)alloc_sga_mem(s->mem, len + 2);
    if (!p) return 0;
    memcpy(p, &len, 2);
    memcpy(p + 2, data, len);
    keep_rec(s, p);
    return 1;
}

int64_t sort_add_srow(Sort* s, SRow* row) {
    int len = srow_len(row);
    if (len > SORT_MAX_REC) sort_raise(s, 3, SORT_OBJ_OVERSIZE);
    void* p = rec_room(s, len);
    memcpy(p, row, (size_t)len);
    return keep_rec(s, p);
}

int64_t sort_add_srow(Sort* s, LMVar* vals, int n) {
    int data = count_vars_len(vals, n);
    int w = data < 256 ? 1 : 2;
    int head = 2 + (n + 7) / 8 + n * w;
    if (data > SORT_MAX_REC) sort_raise(s, 3, SORT_OBJ_OVERSIZE);
    void* p = rec_room(s, head + data);
    build_srow(vals, n, (SRow*)p, head, data);
    return keep_rec(s, p);
}

int64_t sort_add_btrow(Sort* s, BtLRow* row) {
    int len = rec_len(SORT_BTROW, row);
    void* p = rec_room(s, len);
    memcpy(p, row, (size_t)len);
    return keep_rec(s, p);
}

void do_sort(Sort* s) {
    sort_check_cancel(s);
    if (!(s->flags & SORT_SPILLED)) {
        sort_in_memory(s);
        return;
    }
    if (s->run_rows > 0 || s->rows.count > 0) local_sort(s);
    s->rows.clear();
    free_sga_mems(s->mem);
    if (s->runs.count > 1) {
        VFile *in = s->file, *out = s->file2;
        while (s->runs.count > 1) {
            merge_pass(s, in, out);
            VFile* t = in;
            in = out;
            out = t;
        }
        s->file = in;
        s->file2 = out;
    }
    delete_vfile(s->file2);
    s->file2 = nullptr;
    vf_seek(s->file, 0, 0);
    vf_release_buff(s->file);
}

void sort_begin(Sort* s) {
    if (s->file) vf_seek(s->file, 0, 0);
    release_cur(s);
    s->scan_pos = -1;
    s->read_offset = 0;
    s->last_len = 0;
}

SRow* sort_next_row(Sort* s) { return (SRow*)next_rec(s); }

char* sort_next_data(Sort* s, int* len) {
    char* r = (char*)next_rec(s);
    if (!r) return nullptr;
    *len = rd16(r);
    return r + 2;
}

SortPos sort_get_scan_pos(Sort* s) { return SortPos{s->scan_pos, s->read_offset}; }

void* sort_set_scan_pos(Sort* s, SortPos pos) {
    if (pos.scan_pos < 0 || pos.scan_pos >= s->total_rows) {
        s->scan_pos = pos.scan_pos;
        release_cur(s);
        return nullptr;
    }
    s->scan_pos = pos.scan_pos;
    if (!(s->flags & SORT_SPILLED)) return s->rows[(int32_t)pos.scan_pos];
    return read_frame(s, pos.offset);
}

void cleanup_sort(Sort* s) {
    release_cur(s);
    s->rows.clear();
    s->runs.clear();
    free_sga_mems(s->mem);
    if (s->file) delete_vfile(s->file);
    if (s->file2) delete_vfile(s->file2);
    s->file = s->file2 = nullptr;
    s->flags &= SORT_KIND;
    s->run_rows = 0;
    s->total_rows = 0;
    s->read_offset = 0;
    s->scan_pos = -1;
    s->owner_flag = false;
    s->nulls_high = false;
    s->last_len = 0;
}

void delete_sort(Sort* s) {
    if (!s) return;
    cleanup_sort(s);
    if (s->own_keys)
        for (CmpItem* k = s->keys; k;) {
            CmpItem* next = k->next;
            mc_free(k);
            k = next;
        }
    s->keys = nullptr;
    mc_free(s);
}

CmpFunc sort_key_cmp(Sort* s) { return s->keys ? s->keys->compare : nullptr; }

const char* srow_col_data(const SRow* row, int column, int* length) {
    const uint8_t* d;
    if (!srow_col((const uint8_t*)row, column, d, *length)) return nullptr;
    return (const char*)d;
}
