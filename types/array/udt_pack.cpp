// Packed user-defined type values (udt_pack.h draws the format): length,
// packing, unpacking into views, member access, comparison, the SQL "="
// and "<>" of user-defined types, the text form and the member checks.
#define LM_CALL_UP  // the procedural objects are an upper layer's (runtime/seam.h)
#include "types/array/udt_pack.h"

#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/array/stored_form.h"
#include "types/core/cast.h"
#include "types/core/registry.h"
#include "types/core/udt.h"
#include "types/numeric/decimal.h"

namespace {

enum { ERR_SUBSCRIPT_RANGE = 1042, ERR_STR_TOO_LONG = 963 };

[[noreturn]] void bad_image() {
    lm_raise(3, ERR_DATA_FORMAT);
    lm_raise0();
}

// Fields go through memcpy as they may lie at odd addresses: an object's total starts at byte 3.
// They are unsigned and in the machine's own byte order, so no width yields a negative offset.
int64_t rdw(const char* p, int w) {
    if (w == 1) return (uint8_t)p[0];
    if (w == 2) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void wrw(char* p, int w, int64_t v) {
    if (w == 1) {
        p[0] = (char)(uint8_t)v;
    } else if (w == 2) {
        uint16_t x = (uint16_t)v;
        memcpy(p, &x, 2);
    } else {
        uint32_t x = (uint32_t)v;
        memcpy(p, &x, 4);
    }
}

int head_of(int32_t kind) { return kind == UDT_OBJECT ? object_head_len : varray_head_len; }

// The view of an object a member cell holds.
bool member_view(const UdtView* owner, const LMVar* cell, UdtView& out) {
    if (!udt_holds_object(cell)) return false;
    // An owner's view_of comes first, so members of an unpacked value go through view_is_view,
    // while a null one falls back on pls_obj_view. An object that gives no view raises; false is
    // kept for NULL and plain values.
    UdtViewFn fn = owner && owner->view_of ? owner->view_of : nullptr;
    if (!fn) {
        // The procedural objects give their views; without them no object exists.
        bool (*pls)(void*, UdtView*) = pls_obj_view;
        if (!pls) lm_raise(3, ERR_NO_SUPPORT);
        fn = pls;
    }
    if (!fn(cell->value.ptr, &out)) lm_raise(3, ERR_NO_SUPPORT);
    if (!out.view_of && owner) out.view_of = owner->view_of;
    return true;
}

// The deleted mark counts for nested tables alone. Length, packing and comparison skip cells by
// this one test and must agree on it, or the bytes written would not match the length computed.
bool live(const UdtView* v, int i) {
    return !(v->kind == UDT_NESTED_TAB && (v->members[i].flags2 & UDT_MEMBER_DELETED));
}

int64_t member_len(const UdtView* v, int i) {
    const LMVar* c = &v->members[i];
    if (var_is_null(c)) return 0;
    UdtView sub;
    if (member_view(v, c, sub)) return get_udt_len(&sub);
    return c->len;
}

int live_count(const UdtView* v) {
    int n = 0;
    for (int i = 0; i < v->count; i++) n += live(v, i);
    return n;
}

// Finds again, from the length alone, the width get_udt_len settled on. This works because a wider
// layout is tried just when the narrower one is too long: with w 2 the total is above 255, with w
// 4 above 65534. A limit changed here must change in get_udt_len and stored_form too.
int width_for(int64_t total) { return total < 256 ? 1 : total < 65535 ? 2 : 4; }

}  // namespace

bool udt_holds_object(const LMVar* v) {
    if (var_is_null(v) || !(v->flags & VAR_DESC) || !v->value.ptr) return false;
    int32_t k;
    // The first four bytes of the pointed object are read as its kind, so kind must stay the first
    // field of UdtView: unpack_udt_view puts pointers to views in member cells.
    memcpy(&k, v->value.ptr, 4);
    return k == UDT_OBJECT || k == UDT_VARRAY || k == UDT_NESTED_TAB;
}

// ---- length and packing ---------------------------------------------------------------

int get_udt_len(const UdtView* v) {
    if (!v || (v->kind != UDT_OBJECT && v->kind != UDT_VARRAY && v->kind != UDT_NESTED_TAB)) return 0;
    int64_t sum = 0;
    int c = 0;
    for (int i = 0; i < v->count; i++) {
        if (!live(v, i)) continue;
        sum += member_len(v, i);
        c++;
    }
    int h = head_of(v->kind);
    // There are c fields of w bytes, the total and c - 1 offsets, and an empty value still has its
    // total. Members of 4 bytes, NULL and 10 bytes make an object of 3 + 3 + 14 = 20 bytes. Three
    // members of 250 bytes together would give 3 + 3 + 250 = 256, too long for w 1, so the length
    // becomes 3 + 6 + 250 = 259.
    int cw = c > 1 ? c : 1;
    int64_t t1 = h + cw + sum;
    if (t1 <= 255) return (int)t1;
    int64_t t2 = h + 2 * (int64_t)cw + sum;
    if (t2 <= 65534) return (int)t2;
    int64_t t4 = h + 4 * (int64_t)cw + sum;
    if (t4 > INT32_MAX) lm_raise(3, ERR_DATA_LEN);
    return (int)t4;
}

void pack_udt_data(const UdtView* v, char* out, int len) {
    // A len passed in must be what get_udt_len gives for the same view: it decides the field width
    // and is written as the total.
    if (!len) len = get_udt_len(v);
    int w = width_for(len);
    int h = head_of(v->kind);
    int c = live_count(v);
    if (v->kind == UDT_OBJECT) {
        out[0] = (char)w;
        int16_t c16 = (int16_t)c;
        memcpy(out + 1, &c16, 2);
    } else {
        out[0] = (char)((v->kind == UDT_VARRAY ? 0x10 : 0x20) + w);
        memcpy(out + 1, &v->elem_type, 4);
        memcpy(out + 5, &c, 4);
    }
    wrw(out + h, w, len);
    char* offs = out + h + w;
    char* data = out + h + w * (c > 1 ? c : 1);
    int64_t at = 0;
    int k = 0;
    for (int i = 0; i < v->count; i++) {
        if (!live(v, i)) continue;
        // Written before the member's bytes, the offset is where the member starts. Lengths 4,
        // NULL, 10 give offsets 4 and 4, and udt_member reads the middle member as 4 - 4 = 0
        // bytes. A NULL thus keeps its field though it adds no data.
        if (k > 0) wrw(offs + w * (k - 1), w, at);
        const LMVar* cell = &v->members[i];
        UdtView sub;
        if (var_is_null(cell)) {
        } else if (member_view(v, cell, sub)) {
            int n = get_udt_len(&sub);
            pack_udt_data(&sub, data + at, n);
            at += n;
        } else {
            memcpy(data + at, var_data(cell), cell->len);
            at += cell->len;
        }
        k++;
    }
}

// ---- checking and member access -----------------------------------------------------------

void udt_check(const char* p, int64_t avail, UdtPacked& u) {
    if (!p || avail < 1) bad_image();
    u.base = p;
    u.width = p[0] & 15;
    u.kind = (uint8_t)p[0] >> 4;
    if ((u.width != 1 && u.width != 2 && u.width != 4) || u.kind > 2) bad_image();
    u.head = u.kind ? varray_head_len : object_head_len;
    // The count and the total lie within these first bytes, so they are read after this test.
    if (avail < u.head + u.width) bad_image();
    if (u.kind) {
        memcpy(&u.elem, p + 1, 4);
        memcpy(&u.count, p + 5, 4);
    } else {
        int16_t c;
        memcpy(&c, p + 1, 2);
        u.elem = 0;
        u.count = c;
    }
    if (u.count < 0) bad_image();
    u.total = rdw(p + u.head, u.width);
    // The count comes from the bytes themselves, so the offset table is shown to fit within total,
    // and total within avail, before the loop walks it. Bytes past total are accepted. An object
    // of 3 members with w 1 needs a total of at least 3 + 3 = 6.
    int64_t fixed = u.head + (int64_t)u.width * (u.count > 1 ? u.count : 1);
    if (u.total > avail || u.total < fixed) bad_image();
    u.data = p + fixed;
    u.data_len = u.total - fixed;
    int64_t prev = 0;
    for (int i = 1; i < u.count; i++) {
        // Field 0 is the total, so member i's offset is field i. Offsets may repeat (a NULL
        // member) but not fall or pass data_len, which lets udt_member subtract neighbours without
        // a test. A nested packed member is not looked into here; it is checked when it is read in
        // its turn.
        int64_t o = rdw(p + u.head + u.width * i, u.width);
        if (o < prev || o > u.data_len) bad_image();
        prev = o;
    }
}

const char* udt_member(const UdtPacked& u, int i, int64_t& len) {
    const char* offs = u.base + u.head + u.width;
    // i must be from 0 to count - 1, as it is not tested here. The last member has no offset after
    // it and runs to the end of the data area.
    int64_t from = i == 0 ? 0 : rdw(offs + u.width * (i - 1), u.width);
    int64_t to = i + 1 < u.count ? rdw(offs + u.width * i, u.width) : u.data_len;
    len = to - from;
    return u.data + from;
}

namespace {

void fill_member(const char* p, int64_t n, LMVar* cell) {
    // An object the cell owns is released first, since the lines below overwrite the pointer to
    // it.
    if ((cell->flags2 & VAR_OWN_OBJ) && (cell->flags & VAR_DESC)) ResetVar(cell);
    if (n <= 0) return SetNull(cell);
    if (n <= 8) {
        cell->value.u8 = 0;
        memcpy(cell->value.bytes, p, (size_t)n);
        set_inline(cell, (uint32_t)n);
        return;
    }
    // Referenced in place: the packed value must outlive the cell.
    SetRef(cell, p, (uint32_t)n);
}

void field(const char* data, int len, int index, LMVar* cell, bool from1) {
    UdtPacked u;
    udt_check(data, len, u);
    // Collections count from 1 and raise on a subscript out of range; object attributes count from
    // 0 and give NULL. A nested table's index is a place among the packed members, where deleted
    // ones are gone: with the second of three cells deleted, index 2 finds the third.
    int i = from1 ? index - 1 : index;
    if (i < 0 || i >= u.count) {
        if (from1) lm_raise(3, ERR_SUBSCRIPT_RANGE, index);
        return SetNull(cell);
    }
    int64_t n;
    const char* p = udt_member(u, i, n);
    fill_member(p, n, cell);
}

}  // namespace

void get_object_field(const char* data, int len, int index, LMVar* cell) { field(data, len, index, cell, false); }
void get_varray_field(const char* data, int len, int index, LMVar* cell) { field(data, len, index, cell, true); }
void get_ttable_field(const char* data, int len, int index, LMVar* cell) { field(data, len, index, cell, true); }

int32_t get_udt_type(const char* data) {
    // The byte is read without udt_check, so data must hold at least one. A kind above 2 gives 0.
    int k = (uint8_t)data[0] >> 4;
    return k == 0 ? UDT_OBJECT : k == 1 ? UDT_VARRAY : k == 2 ? UDT_NESTED_TAB : 0;
}

int32_t get_udt_member_count(const char* data, int len) {
    if ((uint8_t)data[0] >= 0x30) return 0;
    UdtPacked u;
    udt_check(data, len, u);
    return u.count;
}

// ---- unpacking into views ----------------------------------------------------------------

namespace {

TType* member_type(TType* type, const UdtPacked& u, int i) {
    if (!type) return nullptr;
    if (u.kind == 0) {
        if (type->type_id != UDT_OBJECT) return nullptr;
        auto* o = (TObject*)type;
        return i < o->attr_num ? o->attrs[i].type : nullptr;
    }
    if (type->type_id == UDT_VARRAY) return ((TVarray*)type)->elem;
    if (type->type_id == UDT_NESTED_TAB) return ((TTable*)type)->elem;
    return nullptr;
}

bool is_udt_type(TType* t) {
    return t && (t->type_id == UDT_OBJECT || t->type_id == UDT_VARRAY || t->type_id == UDT_NESTED_TAB);
}

bool view_is_view(void* obj, UdtView* out) {
    *out = *(UdtView*)obj;
    return true;
}

}  // namespace

UdtView* unpack_udt_view(const char* data, int len, TType* type) {
    UdtPacked u;
    udt_check(data, len, u);
    int32_t kind = u.kind == 0 ? UDT_OBJECT : u.kind == 1 ? UDT_VARRAY : UDT_NESTED_TAB;
    // An object's bytes hold no member types, so a matching type is required. A collection is
    // unpacked without a type too: its members are then plain bytes, typed later by elem_type in
    // view_member_type.
    if (kind == UDT_OBJECT && (!type || type->type_id != UDT_OBJECT || ((TObject*)type)->attr_num != u.count))
        return nullptr;
    auto* v = (UdtView*)mc_alloc0(curr_mem(), sizeof(UdtView));
    v->kind = kind;
    v->elem_type = u.elem;
    v->count = u.count;
    v->view_of = view_is_view;
    v->members = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(u.count > 0 ? u.count : 1)));
    if (kind == UDT_OBJECT) {
        auto* o = (TObject*)type;
        auto** types = (TType**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType*) * (size_t)(u.count > 0 ? u.count : 1)));
        for (int i = 0; i < u.count; i++) types[i] = o->attrs[i].type;
        v->member_types = types;
    } else {
        v->elem = member_type(type, u, 0);
    }
    for (int i = 0; i < u.count; i++) {
        int64_t n;
        const char* p = udt_member(u, i, n);
        LMVar* cell = &v->members[i];
        if (n <= 0) continue;
        TType* mt = member_type(type, u, i);
        if (is_udt_type(mt)) {
            UdtView* sub = unpack_udt_view(p, (int)n, mt);
            if (!sub) continue;  // an unreadable nested value leaves the member NULL
            // The view is lent to the cell: VAR_OWN_OBJ is not set, and the memory is that of the
            // context current at the call.
            cell->value.ptr = sub;
            cell->len = 8;
            cell->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
            continue;
        }
        SetData(cell, p, (uint32_t)n);
    }
    return v;
}

namespace {

// The catalogue id of an object or collection type; 0 for any other.
int32_t udt_id_of(const TType* t) {
    if (!t) return 0;
    switch ((int32_t)t->type_id) {
    case UDT_OBJECT: return ((const TObject*)t)->udt_id;
    case UDT_VARRAY: return ((const TVarray*)t)->udt_id;
    case UDT_NESTED_TAB: return ((const TTable*)t)->udt_id;
    default: return 0;
    }
}

// Whether an element type number written in a collection's header stands
// for elem: its catalogue id (or its kind, as procedural collections of
// objects record it) for a user-defined element, the built-in number else.
bool elem_tag_fits(int32_t tag, TType* elem) {
    if (!elem) return false;
    if (is_udt_type(elem)) return tag == udt_id_of(elem) || tag == (int32_t)elem->type_id;
    return tag == (int32_t)elem->type_id;
}

// The declared modifier of member i (length, bit count or precision).
int32_t member_typmod(TType* type, int i) {
    switch ((int32_t)type->type_id) {
    case UDT_OBJECT: return i < ((TObject*)type)->attr_num ? ((TObject*)type)->attrs[i].typmod : -1;
    case UDT_VARRAY: return ((TVarray*)type)->elem_typmod;
    case UDT_NESTED_TAB: return ((TTable*)type)->elem_typmod;
    default: return -1;
    }
}

}  // namespace

namespace {

// Whether a checked packed value has the shape of type: its kind, its
// attribute count, its collection's element type and limit.
bool shape_fits(const UdtPacked& u, TType* type) {
    int32_t kind = u.kind == 0 ? UDT_OBJECT : u.kind == 1 ? UDT_VARRAY : UDT_NESTED_TAB;
    if (kind != (int32_t)type->type_id) return false;
    if (kind == UDT_OBJECT) return ((TObject*)type)->attr_num == u.count;
    if (kind == UDT_VARRAY) {
        auto* v = (TVarray*)type;
        return elem_tag_fits((int32_t)u.elem, v->elem) && (v->limit <= 0 || u.count <= v->limit);
    }
    return elem_tag_fits((int32_t)u.elem, ((TTable*)type)->elem);
}

// A scalar member of n bytes fitted as a stored column of its type is: a
// character string without its trailing blanks and zeros (the padding of a
// fixed-width value), a NUMERIC at its declared scale (rounded). *q and *qn
// give the fitted bytes (p itself, shorter, or a copy in the current
// context); false when a number does not take the scale.
bool fit_scalar(TType* mt, int32_t typmod, const char* p, uint32_t n, const char** q, uint32_t* qn) {
    *q = p;
    *qn = n;
    switch ((int32_t)mt->type_id) {
    // A limit of 0 means none: just the padding goes here, and stored_value_fits then refuses what
    // is still too long. A member of nothing but blanks comes down to 0 bytes and so reads back as
    // NULL.
    case TYPE_CHAR: char_stored_len(p, n, 0, qn); return true;
    case TYPE_NUM: {
        const uint8_t* u = (const uint8_t*)p;
        // A number passes as it stands when no scale is declared, when its form is bad
        // (stored_value_fits then refuses it) or when it already has the declared scale, held in
        // the low 16 bits of typmod. With scale 2 declared, 1.234 goes on to become 1.23.
        if (!numeric_typmod_scaled(typmod) || stored_form_check(mt, u, n) != STORED_OK || (u[0] & DEC_SCALE) == (typmod & 0xFFFF))
            return true;
        uint8_t out[DEC_LEN];
        if (numeric_adj_scale(u, (int)n, typmod, out) != DEC_OK) return false;
        uint32_t len = numeric_compact_len(out);
        char* c = (char*)mc_alloc(curr_mem(), len);
        memcpy(c, out, len);
        *q = c;
        *qn = len;
        return true;
    }
    default: return true;
    }
}

// The stored form of a packed value (see udt_stored_form): data itself when
// no member changed.
const char* stored_form(const char* data, int64_t len, TType* type, int64_t* out_len) {
    if (!data || len <= 0 || !is_udt_type(type)) return nullptr;
    UdtPacked u;
    udt_check(data, len, u);
    if (!shape_fits(u, type)) return nullptr;
    *out_len = u.total;
    if (u.count == 0) return data;
    struct Piece {
        const char* p;
        int64_t n;
        bool owned;  // a fitted copy of this call's
    };
    Piece* pieces = (Piece*)mc_alloc(curr_mem(), (uint32_t)(sizeof(Piece) * (size_t)u.count));
    int done = 0;
    // Releases the fitted copies and the array on the early null returns as well as at the end. n
    // refers to done, which is raised once a piece is filled, so no unfilled entry is looked at.
    struct Free {
        Piece* p;
        int& n;
        ~Free() {
            for (int i = 0; i < n; i++)
                if (p[i].owned) mc_free((void*)p[i].p);
            mc_free(p);
        }
    } release{pieces, done};
    bool changed = false;
    int64_t sum = 0;
    for (int i = 0; i < u.count; i++) {
        int64_t n;
        const char* p = udt_member(u, i, n);
        pieces[i] = Piece{p, n, false};
        done = i + 1;
        if (n <= 0) continue;  // NULL
        TType* mt = member_type(type, u, i);
        if (!mt) return nullptr;
        if (is_udt_type(mt)) {
            int64_t m;
            const char* q = stored_form(p, n, mt, &m);
            if (!q) return nullptr;
            // m is the nested value's own total, so spare bytes after it make m differ from n, and
            // this level is rewritten without them.
            pieces[i] = Piece{q, m, q != p};
        } else {
            // A scalar member is fitted, then checked, as a stored column of
            // its type is: its form, then its declared length or precision.
            int32_t tm = member_typmod(type, i);
            const char* q;
            uint32_t m;
            if (n > UINT32_MAX || !fit_scalar(mt, tm, p, (uint32_t)n, &q, &m) || !stored_value_fits(mt, tm, q, m))
                return nullptr;
            pieces[i] = Piece{q, m, q != p};
        }
        changed |= pieces[i].p != p || pieces[i].n != n;
        sum += pieces[i].n;
    }
    if (!changed) return data;
    // The same header with the members' new lengths (the width as packing
    // chooses it).
    int64_t cw = u.count > 1 ? u.count : 1;
    // The same limits as in get_udt_len, so that width_for finds the right w. Fitting can narrow
    // the fields: an object whose one member has 300 bytes, 290 of them padding, goes from 3 + 2 +
    // 300 = 305 bytes with w 2 to 3 + 1 + 10 = 14 with w 1.
    int64_t total = u.head + cw + sum;
    if (total > 255) total = u.head + 2 * cw + sum;
    if (total > 65534) total = u.head + 4 * cw + sum;
    if (total > INT32_MAX) return nullptr;
    int w = width_for(total);
    char* out = (char*)mc_alloc(curr_mem(), (uint32_t)total);
    memcpy(out, data, (size_t)u.head);
    out[0] = (char)((data[0] & 0xF0) | w);
    wrw(out + u.head, w, total);
    char* at = out + u.head + w * cw;
    int64_t off = 0;
    for (int i = 0; i < u.count; i++) {
        if (i > 0) wrw(out + u.head + w * i, w, off);
        if (pieces[i].n > 0) memcpy(at + off, pieces[i].p, (size_t)pieces[i].n);
        off += pieces[i].n > 0 ? pieces[i].n : 0;
    }
    *out_len = total;
    return out;
}

}  // namespace

const char* udt_stored_form(const char* data, int64_t len, TType* type, int64_t* out_len) {
    // The length goes to a local first because stored_form sets it before its last refusals;
    // *out_len stays untouched when the result is null.
    int64_t n = 0;
    const char* q = stored_form(data, len, type, &n);
    if (q) *out_len = n;
    return q;
}

// ---- comparison ---------------------------------------------------------------------------

int member_value_cmp(LMVar* a, LMVar* b, TType* type) {
    // A missing type gives 1 even for two NULLs, and a type without cmp gives 1 for two values, as
    // nothing can show them equal.
    if (!type) return 1;
    if (var_is_null(a) || var_is_null(b)) return -2;
    if (!type->cmp) return 1;
    return type->cmp(var_data(a), (int)a->len, var_data(b), (int)b->len);
}

int udt_cmp(const char* a, int alen, const char* b, int blen) {
    if (!a || !b || alen <= 0 || blen <= 0) return -2;
    if ((uint8_t)b[0] >= 0x30) return -2;
    UdtPacked x, y;
    udt_check(a, alen, x);
    udt_check(b, blen, y);
    if (x.count <= 0 || y.count <= 0) return -2;
    if (alen == x.head + x.count) return -2;
    if (x.kind != y.kind || x.count != y.count) return 1;
    int n = alen < blen ? alen : blen;
    // The bytes compared include header and offsets, so the sign tells nothing of the values'
    // order; 0 needs equal lengths and equal bytes.
    int c = memcmp(a, b, (size_t)n);
    return c ? (c < 0 ? -1 : 1) : (alen == blen ? 0 : 1);
}

namespace {

TType* view_member_type(const UdtView* v, int i) {
    if (v->kind == UDT_OBJECT) return v->member_types ? v->member_types[i] : nullptr;
    return v->elem ? v->elem : get_type(v->elem_type);
}

}  // namespace

int udt_cmp(const UdtView* a, const UdtView* b) {
    if (!a || !b) return -2;
    if (a->kind != b->kind) return 1;
    int ac = live_count(a), bc = live_count(b);
    if (a->kind == UDT_OBJECT && (ac < 1 || bc < 1)) return -2;
    int h = head_of(a->kind);
    int al = get_udt_len(a), bl = get_udt_len(b);
    // Head plus one byte per member is the length when no member has any bytes, with w 1: 3 + 2 =
    // 5 for an object of two NULLs. Such a side leaves the answer undecided.
    if (al == h + ac || bl == h + bc) return -2;
    if (ac != bc || al != bl) return 1;
    // Two empty collections get here, their length being head + 1 and not head + 0, and are equal;
    // empty objects have already given -2.
    if (ac == 0) return 0;
    int i = 0, j = 0;
    // Two cursors are needed because deleted cells may sit at different places: cells 1, deleted,
    // 2 pair with cells 1, 2 as 0 with 0 and 2 with 1. The live counts are equal by now, so
    // neither side has a live member left over.
    while (i < a->count && j < b->count) {
        if (!live(a, i)) {
            i++;
            continue;
        }
        if (!live(b, j)) {
            j++;
            continue;
        }
        LMVar* x = &a->members[i];
        LMVar* y = &b->members[j];
        UdtView sx, sy;
        int r;
        if (member_view(a, x, sx) && member_view(b, y, sy)) {
            r = udt_cmp(&sx, &sy);
        } else {
            if (x->len != y->len) return 1;
            r = member_value_cmp(x, y, view_member_type(a, i));
        }
        // The first pair that is not equal decides. A -2 ends the walk like any other result, so
        // later members are not looked at.
        if (r) return r;
        i++;
        j++;
    }
    return 0;
}

int udt_cmp(const UdtView* a, const char* b, int blen) {
    if (!a || !b || blen <= 0) return -2;
    UdtPacked u;
    udt_check(b, blen, u);
    int32_t kind = u.kind == 0 ? UDT_OBJECT : u.kind == 1 ? UDT_VARRAY : UDT_NESTED_TAB;
    if (kind != a->kind) return 1;
    int ac = live_count(a);
    if (ac < 1 || u.count < 1) return -2;
    int h = head_of(a->kind);
    int al = get_udt_len(a);
    if (al == h + ac || blen == h + u.count) return -2;
    if (ac != u.count || blen != al) return 1;
    // k counts packed members while i walks the cells: deleted cells were not packed, so they move
    // i alone.
    int k = 0;
    for (int i = 0; i < a->count; i++) {
        if (!live(a, i)) continue;
        int64_t n;
        const char* p = udt_member(u, k, n);
        LMVar y{};
        fill_member(p, n, &y);
        LMVar* x = &a->members[i];
        UdtView sx;
        int r = member_view(a, x, sx) ? udt_cmp(&sx, p, (int)n) : member_value_cmp(x, &y, view_member_type(a, i));
        if (r) return r;
        k++;
    }
    return 0;
}

namespace {

int eq_answer(SysFuncArgs* args) {
    LMVar* l = &args->args[0];
    LMVar* r = &args->args[1];
    if (var_is_null(l) || var_is_null(r)) return -2;
    UdtView a, b;
    UdtView owner{};
    if (udt_holds_object(l)) {
        member_view(&owner, l, a);
        if (udt_holds_object(r)) {
            member_view(&owner, r, b);
            return udt_cmp(&a, &b);
        }
        return udt_cmp(&a, var_data(r), (int)r->len);
    }
    // The sides are swapped here, which does not matter as the callers tell apart 0, -2 and the
    // rest, not the sign.
    if (udt_holds_object(r)) {
        member_view(&owner, r, b);
        return udt_cmp(&b, var_data(l), (int)l->len);
    }
    if (l->len != r->len) return 1;
    return udt_cmp(var_data(l), (int)l->len, var_data(r), (int)r->len);
}

}  // namespace

void udt_e_cmp(SysFuncArgs* args, LMVar* r) {
    int c = eq_answer(args);
    if (c == -2) return SetNull(r);
    set_bool(r, c == 0);
}

void udt_ne_cmp(SysFuncArgs* args, LMVar* r) {
    int c = eq_answer(args);
    // An undecided answer is NULL here as in udt_e_cmp, so <> is not the plain opposite of =:
    // without this line -2 would come out as true.
    if (c == -2) return SetNull(r);
    set_bool(r, c != 0);
}

Operator* get_udt_operator(const char* symbol, TType* left, TType* right) {
    // The kinds are compared, not the catalogue ids: two different object types still get the
    // operator, an object and a varray do not.
    if (!symbol || !left || !right || left->type_id != right->type_id) return nullptr;
    if (strcmp(symbol, "=") != 0 && strcmp(symbol, "<>") != 0) return nullptr;
    for (int i = 0; i < buildin_op_num; i++) {
        Operator* o = buildin_ops[i];
        if (strcmp(o->name, symbol) == 0 && strcmp(o->left_name, "UDT_TYPE_NAME") == 0) return o;
    }
    return nullptr;
}

// ---- text form ------------------------------------------------------------------------------

bool udt2str(const UdtView* v, XString& out) {
    out += "[";
    bool first = true;
    for (int i = 0; i < v->count; i++) {
        if (!live(v, i)) continue;
        if (!first) out += ",";
        first = false;
        LMVar* c = &v->members[i];
        // The comma is already out, so a NULL leaves an empty place: 1, NULL, 'ab' gives [1,,ab].
        if (var_is_null(c)) continue;
        UdtView sub;
        if (member_view(v, c, sub)) {
            if (!udt2str(&sub, out)) return false;
            continue;
        }
        TType* t = view_member_type(v, i);
        LMVar src{}, txt{};
        CopyVar(curr_mem(), &src, c);
        bool ok = !t || t->type_id == TYPE_CHAR ? (CopyVar(curr_mem(), &txt, &src), true)
                                                 : convert_data(&src, t->type_id, &txt, TYPE_CHAR, -1);
        if (ok && !var_is_null(&txt)) out.append(var_data(&txt), txt.len);
        ReleaseVar(&src);
        ReleaseVar(&txt);
        if (!ok) return false;
    }
    out += "]";
    return true;
}

void udt_restore(char* data, LMVar* r, int len, CharSet*) {
    SetData(r, data, (uint32_t)(len > 0 ? len : 0));
}

void udt_output(LMVar* value, DBC* dbc) {
    // This cell is sent even when no text was made, as for a packed value, whose bytes alone do
    // not give its members' types.
    LMVar t{};
    UdtView v;
    UdtView owner{};
    // The text grows with the value: nothing is cut, whatever its length.
    if (udt_holds_object(value) && member_view(&owner, value, v)) {
        XString s;
        if (udt2str(&v, s)) {
            char* text = s.tostr();
            SetStr(&t, text, (uint32_t)strlen(text));
            mc_free(text);
        }
    }
    SysTypeChar->output(&t, dbc);
    ReleaseVar(&t);
}

void udt_output_as(LMVar* value, TType* type, DBC* dbc) {
    if (var_is_null(value) || (value->flags & VAR_DESC) || value->len == 0 || !is_udt_type(type))
        return udt_output(value, dbc);
    // A packed value (a stored column, a constructor of a statement) prints
    // through its type, which gives its members' types.
    LMVar t{};
    UdtView* v = unpack_udt_view(var_data(value), (int)value->len, type);
    if (v) {
        XString s;
        if (udt2str(v, s)) {
            char* text = s.tostr();
            SetStr(&t, text, (uint32_t)strlen(text));
            mc_free(text);
        }
    }
    SysTypeChar->output(&t, dbc);
    ReleaseVar(&t);
}

// ---- member checks ---------------------------------------------------------------------------

void check_udt_member(LMVar* cell, TypeID type, int typmod) {
    if (var_is_null(cell) || (type != TYPE_CHAR && type != TYPE_NUM)) return;
    if (type == TYPE_CHAR) {
        if (cell->flags & VAR_DESC) return;
        char* p = var_data(cell);
        uint32_t n;
        // n is the length without padding, k that of the first typmod characters. For 'abcd' and
        // two blanks with typmod 3, n is 4 and the 2 blanks are cleared; k is 3, so the d is
        // cleared too and the length ends at 3. The bytes change in place, so the cell's buffer
        // must be writable.
        uint32_t k = char_stored_len(p, cell->len, typmod, &n);
        if (n < cell->len) memset(p + n, 0, cell->len - n);
        cell->len = n;
        if (k < n) {
            memset(p + k, 0, n - k);
            cell->len = k;
            // The cell is already cut at this point, so with str_trunc_warning set the caller goes
            // on with the shortened text.
            if (str_trunc_warning)
                set_error(1, ERR_STR_TOO_LONG);
            else
                lm_raise(3, ERR_STR_TOO_LONG);
        }
        return;
    }
    CastFunc fit = convert_func(TYPE_NUM, TYPE_NUM);
    if (!fit) lm_raise(3, ERR_NO_SUPPORT);
    LMVar out{};
    fit(cell, typmod, &out);
    // A NULL result is taken as a number that does not fit typmod, and raises before the cell is
    // changed. ReleaseVar comes last because SetData reads out's bytes.
    if (var_is_null(&out)) lm_raise(3, ERR_DATA_LEN);
    SetData(cell, var_data(&out), out.len);
    ReleaseVar(&out);
}

void check_udt_value(const UdtView* v, TType* type) {
    if (!v || !type) return;
    for (int i = 0; i < v->count; i++) {
        LMVar* c = &v->members[i];
        if (var_is_null(c)) continue;
        // mt stays null for cells beyond the type's attributes and for a type that does not match
        // the view; those members are left as they are.
        TType* mt = nullptr;
        if (v->kind == UDT_OBJECT && type->type_id == UDT_OBJECT && i < ((TObject*)type)->attr_num)
            mt = ((TObject*)type)->attrs[i].type;
        else if (type->type_id == UDT_VARRAY)
            mt = ((TVarray*)type)->elem;
        else if (type->type_id == UDT_NESTED_TAB)
            mt = ((TTable*)type)->elem;
        if (!mt) continue;
        int tm = member_typmod(type, i);
        UdtView sub;
        if (member_view(v, c, sub))
            check_udt_value(&sub, mt);
        else
            check_udt_member(c, mt->type_id, tm);
    }
}
