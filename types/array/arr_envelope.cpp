// The envelope: checking, counting, offsets, the element reader and writer,
// construction and the cell form (array.h draws the layout).
#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/binary/lob_store.h"
#include "types/array/arr_int.h"
#include "types/binary/binary.h"

namespace {

// Marking it [[noreturn]] lets desc_bytes, which returns a value, end its default case with this
// call.
[[noreturn]] void bad_image() {
    lm_raise(3, ERR_DATA_FORMAT);
    lm_raise0();
}

}  // namespace

// ---- LOB bytes ----------------------------------------------------------------------------

// Only the loader load_lob_data(Blob*, LMVar*) is used for stored LOBs: a
// program may stand in its own.
const char* cell_lob_bytes(LMVar* v, int64_t* n) {
    *n = 0;
    // Only loaded here. Nothing reads through it until the next line has ruled out null cells,
    // cells without VAR_DESC and null pointers.
    const char* d = (const char*)v->value.ptr;
    if (var_is_null(v) || !(v->flags & VAR_DESC) || !d) return nullptr;
    switch ((uint8_t)d[0]) {
    case LOB_INLINE: *n = arr_rd4(d + 4); return d + 8;
    case LOB_REF:
    case LOB_OWNED: {
        const char* p;
        // The data pointer sits at byte 8 of the descriptor. memcpy reads it whatever the
        // alignment of d.
        memcpy(&p, d + 8, sizeof p);
        *n = p ? arr_rd4(d + 4) : 0;
        return p;
    }
    case LOB_STORED: {
        // Read once: the cell becomes an owned copy.
        Blob tmp;
        memcpy(&tmp, d, 16);
        LMVar c{};
        uint32_t got = load_lob_data(&tmp, &c);
        // The extra byte holds a terminator that the length does not count. It also keeps the
        // request above zero when nothing was loaded.
        char* data = (char*)mc_alloc(curr_mem(), got + 1);
        if (got) memcpy(data, var_data(&c), got);
        data[got] = 0;
        // The bytes must be copied out before this release, since var_data(&c) refers to c.
        ReleaseVar(&c);
        Blob* nb = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
        nb->kind[0] = (uint8_t)LOB_OWNED;
        nb->charset = tmp.charset;
        nb->length = got;
        nb->ptr = data;
        // tmp already holds the old descriptor, so it can go, but only if the cell owned it. A
        // pointer that a caller kept into that descriptor is dead from here on.
        if (v->flags2 & VAR_OWN_OBJ) mc_free((void*)d);
        v->value.ptr = nb;
        v->len = 16;
        // Later calls now find LOB_OWNED and take the case above, so the load is not repeated for
        // this cell.
        v->flags = VAR_NOT_NULL | VAR_DESC | VAR_OUT_LINE;
        v->flags2 |= VAR_OWN_OBJ;
        *n = got;
        return data;
    }
    default: return nullptr;
    }
}

// ---- element facts ----------------------------------------------------------------------

ElemInfo elem_info(TypeID elem) {
    ElemInfo e{};
    // The range test comes before the lookup because arr_check passes an id read straight from an
    // image.
    TType* t = elem >= 1 && elem < SYS_TYPE_NUM ? get_type(elem) : nullptr;
    if (!t) bad_image();
    e.id = elem;
    e.type = t;
    e.lob = t->is_lob != 0;
    // TYPE_NULL elements occupy no bytes. For other types a length of zero or less marks values
    // stored behind a four-byte length.
    e.len = elem == TYPE_NULL ? 0 : (int16_t)t->length;
    return e;
}

// Takes the size from the element itself where it varies, so p must stand at a present element. A
// variable value of 5 bytes occupies 9.
int32_t elem_stored_size(const char* p, const ElemInfo& e) {
    if (e.id == TYPE_NULL) return 0;
    if (e.lob || e.len <= 0) return 4 + arr_rd4(p);
    return e.len;
}

// ---- checking ---------------------------------------------------------------------------

void arr_check(const void* image, int64_t avail, ArrHead& h) {
    const char* b = (const char*)image;
    // h is filled while the checks run, so after a raise it is only partly set and must not be
    // used.
    if (!b || avail < 16) bad_image();
    h.base = b;
    h.size = arr_rd4(b);
    h.ndim = arr_rd4(b + 4);
    h.data_off = arr_rd4(b + 8);
    h.elem = arr_rd4(b + 12);
    // The size may be smaller than avail: set_arraytype_to_blob counts the trailer in the blob's
    // length, while the image's own size leaves it out. The ndim limit must hold before the loop
    // below writes to h.dims and h.lbs.
    if (h.size < 16 || h.size > avail || h.ndim < 0 || h.ndim > ARR_MAXDIM) bad_image();
    // Four fixed words, then all dimensions, then all lower bounds, at 4 bytes each. Two
    // dimensions give 16 + 16 = 32.
    int32_t head = 16 + 8 * h.ndim;
    if (head > h.size) bad_image();
    ElemInfo e = elem_info(h.elem);
    // An array without dimensions has no items, so the product may start at 1 only when there is a
    // dimension to multiply.
    int64_t n = h.ndim ? 1 : 0;
    for (int i = 0; i < h.ndim; i++) {
        h.dims[i] = arr_rd4(b + 16 + 4 * i);
        h.lbs[i] = arr_rd4(b + 16 + 4 * (h.ndim + i));
        if (h.dims[i] < 0) bad_image();
        n *= h.dims[i];
        // Testing after each factor keeps n small enough that the next 64-bit multiplication
        // cannot overflow.
        if (n > ARR_MAX_ITEMS) bad_image();
        // The index one past the last must fit in 32 bits too. A lower bound of 2147483647 with
        // one entry gives 2147483648 and is refused.
        int64_t top = (int64_t)h.lbs[i] + h.dims[i];
        if (top > INT32_MAX) bad_image();
    }
    h.nitems = (int32_t)n;
    // A non-zero offset means that a null bitmap is present, and it must be exactly the offset
    // computed here. Ten items in one dimension give 24 + 2 = 26.
    if (h.data_off) {
        int64_t want = head + (n + 7) / 8;
        if (h.data_off != want || want > h.size) bad_image();
        h.bitmap = (const uint8_t*)b + head;
        h.data = b + h.data_off;
    } else {
        h.bitmap = nullptr;
        h.data = b + head;
    }
    // Every present element must lie inside the image, and the image must
    // end with the last one.
    const char* end = b + h.size;
    const char* p = h.data;
    // Without nulls, fixed-width data has one possible length, so a single comparison replaces the
    // walk. It also demands that an empty array carries no data.
    if (!h.bitmap && e.id != TYPE_NULL && !e.lob && e.len > 0) {
        if ((int64_t)(end - p) != n * e.len) bad_image();
        return;
    }
    for (int64_t i = 0; i < n; i++) {
        // A clear bit marks a null, for which no bytes are stored, so p stays where it is.
        if (h.bitmap && !(h.bitmap[i >> 3] & (1 << (i & 7)))) continue;
        if (e.id == TYPE_NULL) continue;
        if (e.lob || e.len <= 0) {
            if (end - p < 4) bad_image();
            int32_t l = arr_rd4(p);
            // The length is compared with the bytes left instead of being added to p first, so a
            // huge value cannot carry p past the end.
            if (l < 0 || l > end - p - 4) bad_image();
            p += 4 + l;
        } else {
            if (end - p < e.len) bad_image();
            p += e.len;
        }
    }
    if (p != end) bad_image();
}

namespace {

// The bytes a descriptor refers to: its kind, data and their count.
const char* desc_bytes(const char* d, int64_t room, int64_t& avail) {
    if (room < 8 || d[1] || d[2]) bad_image();
    int32_t n = arr_rd4(d + 4);
    if (n < 0) bad_image();
    switch ((uint8_t)d[0]) {
    case LOB_INLINE:
        // The smaller of the claimed length and the room counts. arr_check then refuses an image
        // whose own size exceeds it.
        avail = n < room - 8 ? n : room - 8;
        return d + 8;
    case LOB_REF:
    case LOB_OWNED: {
        if (room < 16) bad_image();
        const char* p;
        memcpy(&p, d + 8, sizeof p);
        // A null data pointer raises here, whereas cell_lob_bytes answers it with nullptr and a
        // count of 0.
        if (!p) bad_image();
        avail = n;
        return p;
    }
    case LOB_STORED: {
        if (room < 16) bad_image();
        Blob tmp;
        memcpy(&tmp, d, 16);
        // Read into a cell of the current context; only what was read counts.
        LMVar c{};
        uint32_t got = load_lob_data(&tmp, &c);
        // Fewer than 16 bytes cannot hold the fixed header. The value must be out of line because
        // the returned pointer outlives the local c; for the same reason c is not released here.
        if (got < 16 || !(c.flags & VAR_OUT_LINE)) bad_image();
        avail = got;
        return (const char*)c.value.ptr;
    }
    default: bad_image();
    }
}

}  // namespace

// A null descriptor gives nullptr and a damaged image raises. hp may be null: the check then fills
// a local head, so it is never skipped.
const ArrayType* arr_of_desc(const void* desc, ArrHead* hp) {
    if (!desc) return nullptr;
    int64_t avail = 0;
    const char* p = desc_bytes((const char*)desc, 1 << 30, avail);
    ArrHead h;
    arr_check(p, avail, hp ? *hp : h);
    return (const ArrayType*)p;
}

// The result points into the cell's data and is not a copy, so the cell must outlive both it and
// the head. A null cell gives nullptr, a malformed one raises, and a LOB_STORED cell is itself
// changed by the call.
const ArrayType* arr_of_cell(LMVar* v, ArrHead* hp) {
    if (var_is_null(v)) return nullptr;
    if (!(v->flags & (VAR_DESC | VAR_OUT_LINE)) || !v->value.ptr) bad_image();
    const char* d = (const char*)v->value.ptr;
    int64_t avail = 0;
    const char* p;
    if ((v->flags & VAR_DESC) && (uint8_t)d[0] == LOB_STORED) {
        // Read once and keep: the cell becomes a private copy.
        p = cell_lob_bytes(v, &avail);
        if (!p) bad_image();
    } else {
        // A descriptor cell's length is 16 for the pointer kinds; an inline
        // descriptor's cell length bounds its data.
        int64_t room = (v->flags & VAR_DESC) && (uint8_t)d[0] != LOB_INLINE ? 16 : (int64_t)v->len;
        p = desc_bytes(d, room, avail);
    }
    ArrHead h;
    arr_check(p, avail, hp ? *hp : h);
    return (const ArrayType*)p;
}

// ---- counting and offsets ------------------------------------------------------------

int ArrayGetNItemsSafe(int ndim, const int* dims) {
    if (ndim <= 0) return 0;
    int64_t prod = 1;
    for (int i = 0; i < ndim; i++) {
        if (dims[i] < 0) arr_error("数组大小(%d)超过了最大允许数量(%d)", dims[i], ARR_MAX_ITEMS);
        prod *= dims[i];
        // Testing at every step catches products that would look valid once cut to 32 bits: 65536
        // by 65536 is 4294967296, whose low 32 bits are 0.
        if (prod != (int64_t)(int32_t)prod) arr_error("数组大小(%d)超过了最大允许数量(%d)", (int)(int32_t)prod, ARR_MAX_ITEMS);
    }
    if ((uint32_t)prod > (uint32_t)ARR_MAX_ITEMS) arr_error("数组大小(%d)超过了最大允许数量(%d)", (int)prod, ARR_MAX_ITEMS);
    return (int)prod;
}

int ArrayGetNItems(int ndim, const int* dims) { return ArrayGetNItemsSafe(ndim, dims); }

// Returns true or raises, so there is no false result to handle. The tested sum is the index one
// past the last.
bool ArrayCheckBoundsSafe(int ndim, const int* dims, const int* lbs) {
    for (int i = 0; i < ndim; i++) {
        int64_t s = (int64_t)lbs[i] + dims[i];
        if (s < INT32_MIN || s > INT32_MAX) arr_error("数组下边界过大(%d)", lbs[i]);
    }
    return true;
}

// Row-major order, the last subscript moving fastest. With dims {2,3}, bounds {1,1} and subs {2,3}
// the offset is 2 * 1 + 1 * 3 = 5. The subscripts are not checked against the bounds here.
int ArrayGetOffset(int n, const int* dims, const int* lbs, const int* subs) {
    int off = 0, scale = 1;
    for (int i = n - 1; i >= 0; i--) {
        off += (subs[i] - lbs[i]) * scale;
        scale *= dims[i];
    }
    return off;
}

// Takes zero-based subscripts and ready multipliers such as those of mda_get_prod: {1,2} with
// {3,1} gives 5.
int ArrayGetOffset0(int n, const int* subs, const int* scale) {
    int off = 0;
    for (int i = 0; i < n; i++) off += subs[i] * scale[i];
    return off;
}

// Each product is the number of items that one step in that dimension passes over. Lengths {2,3,4}
// give {12,4,1}; lengths[0] has no influence.
void mda_get_prod(int n, const int* lengths, int* products) {
    if (n <= 0) return;
    products[n - 1] = 1;
    for (int i = n - 2; i >= 0; i--) products[i] = products[i + 1] * lengths[i + 1];
}

// Both ends are inclusive, so 2 to 4 spans 3.
void mda_get_range(int n, int* spans, const int* starts, const int* ends) {
    for (int i = 0; i < n; i++) spans[i] = ends[i] - starts[i] + 1;
}

// Computes how many items to skip when a slice moves on in dimension j after its inner dimensions
// have run out. For rows of 4 items (prod {4,1}) and a slice with span {2,2}, dist[0] is 4 - 1 - 1
// = 2, the two unread items of the row.
void mda_get_offset_values(int n, int* dist, const int* prod, const int* span) {
    if (n <= 0) return;
    dist[n - 1] = 0;
    for (int j = n - 2; j >= 0; j--) {
        dist[j] = prod[j] - 1;
        for (int k = j + 1; k < n; k++) dist[j] -= (span[k] - 1) * prod[k];
    }
}

// Counts like an odometer and returns the outermost dimension that moved, or -1 once everything
// has wrapped to zero. With span {2,3}, {0,2} becomes {1,0} and returns 0, while {1,2} becomes
// {0,0} and returns -1. No span may be zero, as each is a divisor.
int mda_next_tuple(int n, int* curr, const int* span) {
    if (n <= 0) return -1;
    curr[n - 1] = (curr[n - 1] + 1) % span[n - 1];
    int i;
    for (i = n - 1; i && curr[i] == 0; i--) curr[i - 1] = (curr[i - 1] + 1) % span[i - 1];
    if (i) return i;
    if (curr[0]) return 0;
    return -1;
}

// A null src marks all count items as present. Bits are both set and cleared, so the target range
// needs no zeroing, and bits outside it keep their value.
void array_bitmap_copy(uint8_t* dst, int doff, const uint8_t* src, int soff, int count) {
    for (int i = 0; i < count; i++) {
        int d = doff + i;
        bool set = !src || (src[(soff + i) >> 3] & (1 << ((soff + i) & 7)));
        if (set)
            dst[d >> 3] |= (uint8_t)(1 << (d & 7));
        else
            dst[d >> 3] &= (uint8_t) ~(1 << (d & 7));
    }
}

// ---- the element reader and writer ---------------------------------------------------

int32_t elem_write_size(const LMVar* v, const ElemInfo& e) {
    if (e.id == TYPE_NULL) return 0;
    if (v->flags & VAR_DESC) {
        const char* d = (const char*)v->value.ptr;
        // The count comes from the descriptor, so sizing an element does not load a stored LOB.
        return 4 + (d ? arr_rd4(d + 4) : 0);
    }
    if (e.lob || e.len <= 0) return 4 + (int32_t)(var_is_null(v) ? 0 : v->len);
    return e.len;
}

// Converts nothing, so the cell must already hold a value of the element type, and dst must have
// room for it. The return value is the number of bytes written, by which construct_md_array
// advances.
int ArrayCastAndSet(LMVar* v, const ElemInfo& e, char* dst) {
    if (e.id == TYPE_NULL) return 0;
    if (v->flags & VAR_DESC) {
        int64_t n64;
        // This may turn a LOB_STORED cell into an owned copy, so the caller's cell can change.
        const char* src = cell_lob_bytes(v, &n64);
        int32_t n = src ? (int32_t)n64 : 0;
        arr_wr4(dst, n);
        if (n) memcpy(dst + 4, src, (size_t)n);
        return 4 + n;
    }
    if (e.lob || e.len <= 0) {
        int32_t n = var_is_null(v) ? 0 : (int32_t)v->len;
        arr_wr4(dst, n);
        if (n) memcpy(dst + 4, var_data(v), (size_t)n);
        return 4 + n;
    }
    // A value shorter than the element is padded with zero bytes and a longer one is cut. Two
    // bytes in a 4-byte element leave two zeros.
    uint32_t have = v->len < (uint32_t)e.len ? v->len : (uint32_t)e.len;
    memcpy(dst, var_data(v), have);
    if (have < (uint32_t)e.len) memset(dst + have, 0, (size_t)(e.len - have));
    return e.len;
}

int fetch_att(const char* p, const ElemInfo& e, LMVar* v) {
    // The value pointer is about to be overwritten, which would lose a descriptor that the cell
    // owns.
    if ((v->flags2 & VAR_OWN_OBJ) && (v->flags & VAR_DESC)) ResetVar(v);
    if (e.id == TYPE_NULL) {
        SetNull(v);
        return 0;
    }
    if (e.lob) {
        int32_t n = arr_rd4(p);
        // Four bytes for the length, n for the data and one for the terminator.
        char* copy = (char*)mc_alloc(curr_mem(), (uint32_t)n + 5);
        memcpy(copy, p, (size_t)n + 4);
        copy[n + 4] = 0;
        Blob* b = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
        b->kind[0] = (uint8_t)LOB_REF;
        b->length = (uint32_t)n;
        b->ptr = copy + 4;
        v->value.ptr = b;
        v->len = 16;
        v->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        v->flags2 |= VAR_OWN_OBJ;
        return 4 + n;
    }
    if (e.len <= 0) {
        int32_t n = arr_rd4(p);
        SetStr(v, p + 4, (uint32_t)n);
        return 4 + n;
    }
    if (e.len <= 8) {
        // Clearing all eight bytes first leaves no remains of an earlier value beside a shorter
        // one.
        v->value.u8 = 0;
        memcpy(v->value.bytes, p, (size_t)e.len);
        set_inline(v, (uint32_t)e.len);
    } else {
        SetData(v, p, (uint32_t)e.len);
    }
    return e.len;
}

// ---- construction ---------------------------------------------------------------------

ArrayType* create_array_envelope(int ndim, const int* dims, const int* lbs, int size, TypeID elem, int data_off) {
    // The zeroed memory matters: every bitmap bit starts out as null, and construct_md_array sets
    // only those of present elements. The trailer lies behind the array and is not part of its
    // stored size.
    char* a = (char*)mc_alloc0(curr_mem(), (uint32_t)size + ARR_TRAILER);
    arr_wr4(a, size);
    arr_wr4(a + 4, ndim);
    arr_wr4(a + 8, data_off);
    arr_wr4(a + 12, elem);
    for (int i = 0; i < ndim; i++) {
        arr_wr4(a + 16 + 4 * i, dims[i]);
        arr_wr4(a + 16 + 4 * (ndim + i), lbs[i]);
    }
    return (ArrayType*)a;
}

ArrayType* construct_empty_array(TypeID elem) { return create_array_envelope(0, nullptr, nullptr, 16, elem, 0); }

void set_arraytype_to_blob(const ArrayType* a, LMVar* v) {
    if ((v->flags2 & VAR_OWN_OBJ) && (v->flags & VAR_DESC)) ResetVar(v);
    Blob* b = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
    b->kind[0] = (uint8_t)LOB_REF;
    b->length = (uint32_t)ARR_SIZE(a) + ARR_TRAILER;
    // The array is not copied, so it must live as long as the cell refers to it.
    b->ptr = (const char*)a;
    v->value.ptr = b;
    v->len = 16;
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    v->flags2 |= VAR_OWN_OBJ;
}

ArrayType* copy_envelope(const ArrayType* a) {
    // The stored size excludes the trailer, which stays zero from the allocation.
    int32_t n = ARR_SIZE(a);
    char* c = (char*)mc_alloc0(curr_mem(), (uint32_t)n + ARR_TRAILER);
    memcpy(c, a, (size_t)n);
    return (ArrayType*)c;
}

ArrayType* construct_md_array(LMVar* cells, const bool* nulls, int ndim, const int* dims, const int* lbs, TypeID elem) {
    ElemInfo e = elem_info(elem);
    if (ndim < 0) arr_error("无效的数组维度值(%d)", ndim);
    if (ndim > ARR_MAXDIM) arr_error("数组维度(%d)超过了最大允许值(%d)", ndim, ARR_MAXDIM);
    int n = ArrayGetNItemsSafe(ndim, dims);
    ArrayCheckBoundsSafe(ndim, dims, lbs);
    // An array with any zero dimension becomes one with no dimensions, and the given bounds are
    // dropped.
    if (n < 1) return construct_empty_array(elem);
    int64_t total = 0;
    bool has_nulls = false;
    // The first pass only measures. Null elements add no bytes but call for a bitmap.
    for (int i = 0; i < n; i++) {
        if ((nulls && nulls[i]) || var_is_null(&cells[i])) {
            has_nulls = true;
            continue;
        }
        total += elem_write_size(&cells[i], e);
        if (total > ARR_MAX_DATA) arr_error("数组大小(%d)超过了最大允许值(%d)", (int)total, ARR_MAX_DATA);
    }
    int head = 16 + 8 * ndim;
    // Three 4-byte elements in one dimension, one of them null: the head is 24, the bitmap 1 byte,
    // so the data starts at 25 and the size is 25 + 8 = 33.
    int off = has_nulls ? head + (n + 7) / 8 : 0;
    int size = (has_nulls ? off : head) + (int)total;
    ArrayType* a = create_array_envelope(ndim, dims, lbs, size, elem, off);
    char* p = (char*)a + (has_nulls ? off : head);
    uint8_t* bm = has_nulls ? (uint8_t*)a + head : nullptr;
    for (int i = 0; i < n; i++) {
        // Must skip the same cells as the first pass, since the buffer was sized from it.
        if ((nulls && nulls[i]) || var_is_null(&cells[i])) continue;
        if (bm) bm[i >> 3] |= (uint8_t)(1 << (i & 7));
        p += ArrayCastAndSet(&cells[i], e, p);
    }
    return a;
}

// Null cells are still found without a nulls array, because construct_md_array also tests each
// cell.
ArrayType* construct_array(LMVar* cells, int n, TypeID elem) {
    int lb = 1;
    return construct_md_array(cells, nullptr, 1, &n, &lb, elem);
}

void deconstruct_array(const ArrayType* a, LMVar** cells, bool** nulls, int* count) {
    // The caller receives the cells and must release them, as contain_common and shuffle_n do.
    // Null elements stay as zeroed cells.
    ArrHead h;
    arr_check(a, ARR_SIZE(a), h);
    ElemInfo e = elem_info(h.elem);
    int n = h.nitems;
    *cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (n > 0 ? n : 1)));
    if (nulls) *nulls = (bool*)mc_alloc0(curr_mem(), (uint32_t)(n > 0 ? n : 1));
    *count = n;
    const char* p = h.data;
    for (int i = 0; i < n; i++) {
        // A caller that passes no nulls array declares that it cannot handle nulls, so the first
        // one raises.
        if (h.bitmap && !(h.bitmap[i >> 3] & (1 << (i & 7)))) {
            if (!nulls) arr_error("此内容中不允许空数组元素");
            (*nulls)[i] = true;
            continue;
        }
        p += fetch_att(p, e, &(*cells)[i]);
    }
}

// The iterator checks no bounds itself, so the head must come from arr_check.
void arr_iter_init(ArrIter& it, const ArrHead& h) {
    it.p = h.data;
    it.bm = h.bitmap;
    it.i = 0;
}

// A null element returns nullptr and uses up an index but no bytes. The end is not signalled, so
// callers count to nitems.
const char* arr_iter_next(ArrIter& it, const ElemInfo& e) {
    int i = it.i++;
    if (it.bm && !(it.bm[i >> 3] & (1 << (i & 7)))) return nullptr;
    const char* p = it.p;
    it.p += elem_stored_size(p, e);
    return p;
}

// Variable-length results point into the image, which must stay in place. Short fixed-width ones
// point into out itself, so a copied ElemBytes would still refer to the original's buffer.
void elem_bytes(const char* p, const ElemInfo& e, ElemBytes& out) {
    if (e.id == TYPE_NULL) {
        out.p = out.buf;
        out.len = 0;
        return;
    }
    if (e.lob || e.len <= 0) {
        out.len = arr_rd4(p);
        out.p = p + 4;
        return;
    }
    // Fixed-width values are copied out so that comparators read them
    // aligned.
    out.len = e.len;
    if (e.len <= (int)sizeof out.buf) {
        memcpy(out.buf, p, (size_t)e.len);
        out.p = out.buf;
    } else {
        char* c = (char*)mc_alloc(curr_mem(), (uint32_t)e.len);
        memcpy(c, p, (size_t)e.len);
        out.p = c;
    }
}

// ---- dimension built-ins -------------------------------------------------------------

namespace {

// nullptr stands for both a missing and a null argument, while a damaged array raises.
const ArrayType* arg_array(SysFuncArgs* a, int i, ArrHead& h) {
    if (i >= a->argc) return nullptr;
    return arr_of_cell(&a->args[i], &h);
}

bool dim_arg(SysFuncArgs* a, const ArrHead& h, int& d) {
    // Dimensions are numbered from 1. A missing, null or out-of-range number gives false, which
    // the callers turn into a null result.
    if (a->argc < 2 || var_is_null(&a->args[1])) return false;
    d = a->args[1].value.i4;
    return d >= 1 && d <= h.ndim;
}

}  // namespace

void get_arr_dims(SysFuncArgs* a, LMVar* r) {
    ArrHead h;
    if (!arg_array(a, 0, h) || h.ndim < 1) return SetNull(r);
    // Two bounds of at most 11 characters and three signs make 25 characters per dimension, so 26
    // each leaves room for six dimensions and the terminator.
    char buf[6 * 26 + 1];
    int k = 0;
    for (int i = 0; i < h.ndim; i++)
        k += snprintf(buf + k, sizeof buf - (size_t)k, "[%d:%d]", h.lbs[i], (int)((int64_t)h.lbs[i] + h.dims[i] - 1));
    SetStr(r, buf, (uint32_t)k);
}

void get_arr_n_dims(SysFuncArgs* a, LMVar* r) {
    ArrHead h;
    int d;
    if (!arg_array(a, 0, h) || h.ndim < 1 || !dim_arg(a, h, d)) return SetNull(r);
    set_i4(r, h.dims[d - 1]);
}

void get_arr_all_dims(SysFuncArgs* a, LMVar* r) {
    ArrHead h;
    // An empty array gives 0 here, where the other dimension functions give null.
    if (!arg_array(a, 0, h)) return SetNull(r);
    set_i4(r, h.nitems);
}

void get_arr_upper_dims(SysFuncArgs* a, LMVar* r) {
    ArrHead h;
    int d;
    if (!arg_array(a, 0, h) || h.ndim < 1 || !dim_arg(a, h, d)) return SetNull(r);
    // A lower bound of 3 with 4 entries gives 6.
    set_i4(r, (int32_t)((int64_t)h.lbs[d - 1] + h.dims[d - 1] - 1));
}

void get_arr_lower_dims(SysFuncArgs* a, LMVar* r) {
    ArrHead h;
    int d;
    if (!arg_array(a, 0, h) || h.ndim < 1 || !dim_arg(a, h, d)) return SetNull(r);
    set_i4(r, h.lbs[d - 1]);
}
