// Cast table, implicit-conversion costs and common types.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "procedural/pl_objects.h"
#include "types/core/cast.h"

#include <cstdlib>

#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "types/core/registry_int.h"
#include "types/core/seams.h"
#include "types/array/array.h"

// Answers whether one SQL type converts to another, at what implicit cost, and carries out the
// conversion. init_converts_map gathers the cast rows of the type families once and points these
// grids into them, so it has to run before any lookup. The can_convert functions consult the grids
// and then the type descriptors, while convert_data runs the cast function that was found and
// recurses through convert_ele_data for arrays. The get_common_type functions build on the same
// checks to choose one type for several inputs.
CastEntry* convertor_tab[10000];
// Indexed by source type and the element type of the target array, not by the array's own id.
CastEntry* convertor_tab_arr[10000];
// Sorted storage behind the scalar grid. The grids keep pointers into this block, so it must not
// be moved or freed while they are in use.
CastEntry* bldin_convertors;
int32_t bldin_convertor_num;
CastEntry* bldin_convertors_arr;
int32_t bldin_convertor_arr_num;


namespace {

// Implicit-conversion scores (25 minus the cost) of the listed cast pairs, per
// source type: "to:score" or "to:x" for a cast that exists but is explicit
// only. A pair missing here is never implicit, even when a cast row exists.
struct ScoreRow {
    TypeID from;
    const char* to;
};

// Scores can pass 25 or drop below zero: 30 to 2 scores 27, a cost of -2, and 33 to 2 scores -6, a
// cost of 31.
const ScoreRow score_rows[] = {
    {2, "3:24 4:23 5:22 6:21 7:20 30:16"},
    {3, "2:25 4:24 5:23 6:22 7:21 8:20 9:19 15:x 17:x 18:x 20:x 23:x 27:x 30:15"},
    {4, "2:25 3:20 5:24 6:23 7:22 8:21 9:20 15:x 17:x 18:x 20:x 23:x 27:x 30:15"},
    {5, "2:25 3:19 4:20 6:24 7:23 8:24 9:21 15:x 17:x 18:x 20:x 23:x 24:x 27:x 30:15"},
    {6, "2:25 3:18 4:19 5:20 7:25 8:23 9:24 15:x 17:x 18:x 20:x 23:x 24:x 27:x 30:15"},
    {7, "2:16 3:17 4:18 5:19 6:20 7:25 8:22 9:23 18:x 20:x 24:x 27:x 30:15"},
    {8, "3:16 4:17 5:18 6:19 7:24 9:25 24:x 27:x 30:15"},
    {9, "3:15 4:16 5:17 6:18 7:24 8:20 24:x 27:x 30:15"},
    {10, "13:25 30:15"},
    {11, "25:25 30:15"},
    {12, "30:15"},
    {13, "10:24 11:23 14:x 30:15"},
    {14, "30:15"},
    {15, "16:25 17:25 30:x"},
    {16, "15:24 16:25 17:23 30:x"},
    {17, "15:24 16:25 17:25 30:x"},
    {18, "18:25 19:25 20:25 21:25 22:25 23:25 24:25 25:25 26:25 27:25 30:x"},
    {19, "19:25 20:23 21:x 22:x 23:x 24:x 25:x 26:x 27:x 30:x"},
    {20, "19:25 20:25 21:x 22:x 23:x 24:x 25:x 26:x 27:x 30:x"},
    {21, "21:25 22:25 23:23 24:x 25:x 26:x 27:x 30:x"},
    {22, "21:24 22:25 23:23 24:x 25:x 26:x 27:x 30:x"},
    {23, "21:25 22:25 23:25 24:x 25:x 26:x 27:x 30:x"},
    {24, "7:x 24:25 25:24 26:25 27:23 30:x"},
    {25, "24:25 25:25 26:25 27:24 30:x"},
    {26, "24:24 25:23 26:25 27:22 30:x"},
    {27, "24:25 25:25 26:25 27:25 30:x"},
    {29, "30:25"},
    {30, "2:27 3:28 4:29 5:30 6:31 7:32 8:33 9:34 10:23 11:22 12:21 13:24 14:21 15:22 16:22 "
         "17:22 18:22 19:22 20:22 21:22 22:22 23:22 24:22 25:22 26:22 27:22 29:25 30:25 32:47 "
         "33:25 34:x 45:25 47:25 48:25 49:25 50:25 51:25 52:25 53:25 54:25 62:x 63:x 64:25 "
         "65:25"},
    {32, "30:22 33:22 47:21 64:21"},
    {33, "2:-6 4:-4 5:-3 6:-2 8:0 9:1 10:2 13:5 14:6 29:21 30:22 32:24 34:26 62:20 63:20"},
    {34, "33:22"},
    {45, "30:25"},
    {47, "2:25 6:25 7:25 30:25 32:25"},
    {48, "30:x"},
    {49, "30:x"},
    {50, "30:x"},
    {51, "30:x"},
    {52, "30:x"},
    {53, "30:x"},
    {54, "30:x"},
    {62, "30:x 33:20 62:25 63:25"},
    {63, "30:x 33:20 62:25 63:25"},
    {64, "30:25 32:25"},
};

// Both markers lie below the lowest listed score, so they cannot be mistaken for a real one. A new
// score has to stay within -126 to 127.
const int8_t SCORE_NONE = INT8_MIN;      // pair not listed
const int8_t SCORE_EXPLICIT = INT8_MIN + 1;
int8_t imp_score[SYS_TYPE_NUM][SYS_TYPE_NUM];

void load_scores() {
    // A byte-wise fill works only because each cell is one byte wide; a wider cell type would need
    // a loop.
    memset(imp_score, SCORE_NONE, sizeof imp_score);
    for (const ScoreRow& r : score_rows) {
        const char* p = r.to;
        // For "3:24 4:23" the first round reads 3, steps over the colon, stores 24 and skips the
        // space, leaving p at the 4. There is no syntax check, so a malformed row would be
        // misread.
        while (*p) {
            char* end;
            long to = strtol(p, &end, 10);
            p = end + 1;  // ':'
            int8_t s;
            if (*p == 'x') {
                s = SCORE_EXPLICIT;
                p++;
            } else {
                s = (int8_t)strtol(p, &end, 10);
                p = end;
            }
            imp_score[r.from][to] = s;
            while (*p == ' ') p++;
        }
    }
}

// The upper bound of 78 keeps from * 100 + to at 7878 or less, inside the 10000-entry grid.
inline bool in_scalar(TypeID t) { return t >= 1 && t <= 78; }
// Leaves a type that is not an array unchanged, so callers can pass either kind.
inline TypeID elem_of(TypeID t) { return is_array_type(t) ? t - TYPE_ARR_BASE : t; }

inline CastEntry* scalar_row(TypeID from, TypeID to) {
    return in_scalar(from) && in_scalar(to) ? convertor_tab[from * 100 + to] : nullptr;
}
// Casts from a procedural object, varray or nested table: few rows, kept
// beside the scalar grid (their kinds are above its range).
CastEntry* udt_tab[3 * 100];
// The slot is the row number in udt_tab; -1 marks a type that has no row there.
inline int udt_slot(TypeID t) {
    return t == TYPE_OBJECT ? 0 : t == TYPE_VARRAY ? 1 : t == TYPE_NESTED_TAB ? 2 : -1;
}
inline CastEntry* udt_row(TypeID from, TypeID to) {
    int s = udt_slot(from);
    return s >= 0 && in_scalar(to) ? udt_tab[s * 100 + to] : nullptr;
}
// Bounds are checked here because callers may pass ids beyond the grid, such as array types.
inline CastEntry* array_row(TypeID from, TypeID elem) {
    return from >= 0 && from < 100 && elem >= 0 && elem < 100 ? convertor_tab_arr[from * 100 + elem]
                                                              : nullptr;
}

// Concatenates the rows of every family and orders them stably by (from, to).
CastEntry* gather(bool arr, int32_t& num) {
    int total = 0;
    for (int f = 0; f < family_count(); f++)
        total += arr ? g_families[f]->arr_cast_num : g_families[f]->cast_num;
    // One spare entry keeps the request above zero bytes when no family has rows. The block comes
    // from cata_mem, not the current context, because the grids go on pointing into it.
    CastEntry* rows = (CastEntry*)mc_alloc0(cata_mem, (uint32_t)(sizeof(CastEntry) * (total + 1)));
    int n = 0;
    for (int f = 0; f < family_count(); f++) {
        const TypeFamily* fam = g_families[f];
        const CastEntry* src = arr ? fam->arr_casts : fam->casts;
        int cnt = arr ? fam->arr_cast_num : fam->cast_num;
        for (int i = 0; i < cnt; i++) rows[n++] = src[i];
    }
    // Insertion sort: stable, and the tables are small and built once.
    for (int i = 1; i < n; i++) {
        CastEntry e = rows[i];
        int j = i - 1;
        // Strictly greater, so rows of the same pair keep their family order. init_converts_map
        // depends on that to let the later family win.
        while (j >= 0 && (rows[j].from > e.from || (rows[j].from == e.from && rows[j].to > e.to))) {
            rows[j + 1] = rows[j];
            j--;
        }
        rows[j + 1] = e;
    }
    num = n;
    return rows;
}

}  // namespace

// The caller frees *out, which is null for an empty list.
int list_to_types(List* list, TType*** out) {
    int n = length(list);
    TType** arr = n ? (TType**)mc_alloc(curr_mem(), (uint32_t)(sizeof(TType*) * n)) : nullptr;
    int i = 0;
    for (List* c = list; c; c = c->next) arr[i++] = (TType*)c->datum.ptr;
    *out = arr;
    return n;
}

// The families must already be registered, since gather reads g_families. Grids are cleared before
// filling so that a pair without a row reads as null.
void init_converts_map() {
    load_scores();
    memset(convertor_tab, 0, sizeof convertor_tab);
    memset(convertor_tab_arr, 0, sizeof convertor_tab_arr);
    memset(udt_tab, 0, sizeof udt_tab);
    bldin_convertors = gather(false, bldin_convertor_num);
    bldin_convertors_arr = gather(true, bldin_convertor_arr_num);
    // A later row replaces an earlier one of the same pair.
    for (int i = 0; i < bldin_convertor_num; i++) {
        CastEntry* e = &bldin_convertors[i];
        // A row that fits neither the 100 by 100 grid nor a udt_tab slot stays in the sorted array
        // but cannot be found by a lookup.
        if (e->from >= 0 && e->from < 100 && e->to >= 0 && e->to < 100)
            convertor_tab[e->from * 100 + e->to] = e;
        else if (udt_slot(e->from) >= 0 && in_scalar(e->to))
            udt_tab[udt_slot(e->from) * 100 + e->to] = e;
    }
    for (int i = 0; i < bldin_convertor_arr_num; i++) {
        CastEntry* e = &bldin_convertors_arr[i];
        if (e->from >= 0 && e->from < 100 && e->to >= 0 && e->to < 100)
            convertor_tab_arr[e->from * 100 + e->to] = e;
    }
}

// Null does not mean the conversion is impossible: array targets and conversions that merely move
// the value have no entry here, yet convert_data handles them.
CastFunc convert_func(TypeID from, TypeID to) {
    CastEntry* e = scalar_row(from, to);
    if (!e) e = udt_row(from, to);
    return e ? e->fn : nullptr;
}

// The modifiers are ignored; only the type ids count. Cast rows are tried first, then array rules,
// and the descriptors come last.
bool can_convert(TypeID from, int, TypeID to, int) {
    if (scalar_row(from, to) || udt_row(from, to)) return true;
    if (is_array_type(to)) {
        if (from < 79 && array_row(from, elem_of(to))) return true;
        // Two array types convert when a cast exists between their elements.
        if (is_array_type(from) && scalar_row(elem_of(from), elem_of(to))) return true;
        if (from == TYPE_NULL || from == to) return true;
    } else {
        if (is_array_type(from) && to == TYPE_CHAR) return true;
        if (from == TYPE_NULL || from == to) return true;
    }
    TType* f = get_type(from);
    TType* t = get_type(to);
    // An array type without a descriptor of its own is judged by its element's descriptor.
    if (!t && is_array_type(to)) t = get_type(elem_of(to));
    if (!f || !t) return false;
    // A type derived from another converts to its base without needing a cast row.
    if (t->type_id == f->base_type) return true;
    if (f->is_lob && t->type_id == TYPE_BLOB) return true;
    return f->type_id == TYPE_DATETIME && t->type_id == TYPE_DATETIMEZ;
}

// Settles what the descriptors alone can decide, then falls back to the id version. A null on
// either side gives false, even when both are null.
bool can_convert(TType* from, TType* to) {
    if (from && from == to) return true;
    if (!from || !to) return false;
    if (from->type_id == to->type_id || to->type_id == from->base_type ||
        from->type_id == TYPE_NULL)
        return true;
    if (from->is_lob && to->type_id == TYPE_BLOB) return true;
    return can_convert(from->type_id, -1, to->type_id, -1);
}

// cost is meaningful only when the result is true; it stays 0 on failure too.
bool can_convert_imp(TType* from, TType* to, int& cost) {
    cost = 0;
    if (from && from == to) return true;
    if (!from || !to) return false;
    // Only the source is reduced to its element type, so an array source is scored as its element
    // would be. The target keeps its own id, and an array target is accepted only from CHAR or
    // from the identical descriptor.
    TypeID f = elem_of(from->type_id);
    TypeID t = to->type_id;
    if (f == TYPE_CHAR && (t == TYPE_ARRAY || is_array_type(t))) return true;
    if (!in_scalar(f) || !in_scalar(t)) return false;
    if (f == t || f == TYPE_NULL) return true;
    // A score alone is not enough; the cast row must exist as well. The reverse also holds, as the
    // next test rejects rows that are unlisted or explicit only.
    if (t == TYPE_NULL || !convertor_tab[f * 100 + t]) return false;
    int8_t s = imp_score[f][t];
    if (s == SCORE_NONE || s == SCORE_EXPLICIT) return false;
    // For 2 to 3 the score is 24, so the cost is 1.
    cost = 25 - s;
    return true;
}

// Turns the cost back into a score: 25 for the same type and 0 when there is no implicit
// conversion. Listed scores may themselves be 0 or negative, so existence is better tested with
// can_convert_imp.
int get_conver_core(TType* from, TType* to) {
    int cost;
    return can_convert_imp(from, to, cost) ? 25 - cost : 0;
}

// Returns 0 when the change is not offered, 1 when the target is treated as wide enough, and 2
// when the value may not fit or may lose digits.
int can_convert_alt(TypeID from, int from_typmod, TypeID to, int to_typmod) {
    if (!in_scalar(from) || !in_scalar(to)) return 0;
    // Integer digits (P - S) of a NUMERIC modifier.
    auto int_digits = [](int typmod) { return (typmod >> 16) - (typmod & 0xFFFF); };
    if (from == to) {
        if (from == TYPE_CHAR || from == TYPE_BIN)
            return (to_typmod < from_typmod || from_typmod <= 0) ? 2 : 1;
        // Both parts must be at least as wide. NUMERIC(10,2) to NUMERIC(10,4) has more scale but
        // only 6 integer digits instead of 8, so it returns 2.
        if (from == TYPE_NUM)
            return (int_digits(to_typmod) < int_digits(from_typmod) ||
                    (to_typmod & 0xFFFF) < (from_typmod & 0xFFFF))
                       ? 2
                       : 1;
        return 1;
    }
    if (from == TYPE_NULL) return 1;
    if (to == TYPE_NULL || !convertor_tab[from * 100 + to]) return 0;
    switch (from) {
    case TYPE_I1:
        if (to == TYPE_I2 || to == TYPE_I4 || to == TYPE_I8 || to == TYPE_R4 || to == TYPE_R8) return 1;
        // Each integer type has its own digit threshold, here 3. NUMERIC(4,2) leaves 2 integer
        // digits and returns 2, while NUMERIC(5,2) leaves 3 and returns 1.
        if (to == TYPE_NUM) return int_digits(to_typmod) < 3 ? 2 : 1;
        return 0;
    case TYPE_I2:
        if (to == TYPE_I1) return 2;
        if (to == TYPE_I4 || to == TYPE_I8 || to == TYPE_R4 || to == TYPE_R8) return 1;
        if (to == TYPE_NUM) return int_digits(to_typmod) < 5 ? 2 : 1;
        return 0;
    case TYPE_I4:
        if (to == TYPE_I1 || to == TYPE_I2 || to == TYPE_R4) return 2;
        if (to == TYPE_I8 || to == TYPE_R8) return 1;
        if (to == TYPE_NUM) return int_digits(to_typmod) < 10 ? 2 : 1;
        return 0;
    case TYPE_I8:
        if (to == TYPE_I1 || to == TYPE_I2 || to == TYPE_I4 || to == TYPE_R4 || to == TYPE_R8) return 2;
        if (to == TYPE_NUM) return int_digits(to_typmod) < 20 ? 2 : 1;
        return 0;
    case TYPE_NUM: {
        int p = from_typmod >> 16;
        // The precision sits in the high 16 bits, so with scale 0 the test against 0x30000 means P
        // below 3, and 0xA0000 means P below 10. Failing it gives 0 rather than 2.
        bool scale0 = (from_typmod & 0xFFFF) == 0;
        if (to == TYPE_I1) return scale0 && from_typmod < 0x30000 ? 1 : 0;
        if (to == TYPE_I2) return scale0 && from_typmod < 0x50000 ? 1 : 0;
        if (to == TYPE_I4) return scale0 && from_typmod < 0xA0000 ? 1 : 0;
        if (to == TYPE_I8) return scale0 && from_typmod < 0x140000 ? 1 : 0;
        if (to == TYPE_R4) return p < 8 ? 1 : 2;
        if (to == TYPE_R8) return p < 17 ? 1 : 2;
        return 0;
    }
    case TYPE_R4:
        if (to == TYPE_R8) return 1;
        // The range test relies on the numeric type ids running in order from TYPE_I1 to TYPE_NUM;
        // the same holds for TYPE_R8 below.
        return to >= TYPE_I1 && to <= TYPE_NUM ? 2 : 0;
    case TYPE_R8:
        return to >= TYPE_I1 && to <= TYPE_R4 ? 2 : 0;
    case TYPE_DATE:
        return to == TYPE_DATETIME ? 1 : 0;
    case TYPE_DATETIME:
        return to == TYPE_DATE ? 1 : 0;
    default:
        break;
    }
    auto in = [](TypeID x, TypeID lo, TypeID hi) { return x >= lo && x <= hi; };
    // Pairs inside one of these id groups count as wide enough whatever their modifiers are.
    if ((in(from, 16, 17) && in(to, 16, 17)) || (in(from, 19, 20) && in(to, 19, 20)) ||
        (in(from, 21, 23) && in(to, 21, 23)) || (in(from, 24, 27) && in(to, 24, 27)))
        return 1;
    if (from == TYPE_GUID && to == TYPE_CHAR && to_typmod > 128) return 1;
    if (from == TYPE_CHAR && (to == TYPE_GUID || to == TYPE_CLOB)) return 1;
    if (from == TYPE_CLOB && to == TYPE_BLOB) return 1;
    return 0;
}

// Returns false when no route exists, leaving it to the caller to report. The order matters: an
// explicit cast row takes precedence over the array rules and over the plain move at the end.
bool convert_data(LMVar* src, TypeID from, LMVar* dst, TypeID to, int typmod) {
    CastEntry* row = scalar_row(from, to);
    if (!row) row = udt_row(from, to);
    if (CastEntry* e = row) {
        e->fn(src, typmod, dst);
        return true;
    }
    if (is_array_type(to)) {
        if (is_array_type(from)) return convert_ele_data(src, from, dst, to, typmod);
        // A row made for array targets is preferred to the scalar cast to the element type.
        CastEntry* e = array_row(from, elem_of(to));
        if (!e) e = scalar_row(from, elem_of(to));
        if (!e) return false;
        e->fn(src, typmod, dst);
        return true;
    }
    if (is_array_type(from) && to == TYPE_CHAR) {
        cast_any_array_to_str(src, typmod, dst);
        return true;
    }
    // Different types may share the move only when the target is the source's base type, whose
    // values need no change.
    if (from != to && from != elem_of(to)) {
        if (from > 79 || to > 79) return false;
        TType* f = get_type(from);
        TType* t = get_type(to);
        if (!f || !t || t->type_id != f->base_type) return false;
    }
    // The value moves: the result takes the source's fields and buffer.
    *dst = *src;
    // Ownership has passed to dst, so the source must forget the buffer or both cells would
    // release it. The old fields of dst are overwritten without a release, so dst must not own a
    // buffer on entry.
    src->buf = nullptr;
    src->buf_size = 0;
    src->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    return true;
}

// Also reached from convert_data, and calls it back for each element. Unlike the move there, the
// identical-type path copies and leaves src intact.
bool convert_ele_data(LMVar* src, TypeID from, LMVar* dst, TypeID to, int typmod) {
    if (from == to || to == TYPE_ARRAY) {
        CopyVar(curr_mem(), dst, src);
        return true;
    }
    // Element by element: each present element cast to the target's element
    // type with the caller's modifier; a NULL result is a NULL element.
    if (var_is_null(src)) {
        SetNull(dst);
        return true;
    }
    TypeID fe = from % TYPE_ARR_BASE, te = to % TYPE_ARR_BASE;
    ArrHead h;
    const ArrayType* a = arr_of_cell(src, &h);
    // The header stored in the value must agree with the declared element type. A source declared
    // as plain TYPE_ARRAY carries no element type, so there the header alone decides.
    if (from != TYPE_ARRAY && h.elem != fe) return false;
    fe = h.elem;
    LMVar* cells;
    bool* nulls;
    int n;
    deconstruct_array(a, &cells, &nulls, &n);
    // At least one entry is allocated so an empty array still gets valid pointers. Zeroed cells
    // also make the release loop below workable for elements skipped as NULL.
    LMVar* out = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
    bool* onull = (bool*)mc_alloc0(curr_mem(), (uint32_t)(n > 0 ? n : 1));
    for (int i = 0; i < n; i++) {
        if (nulls[i]) {
            onull[i] = true;
            continue;
        }
        // Possible when a TYPE_ARRAY source turns out to hold the target's element type already.
        if (fe == te) {
            CopyVar(curr_mem(), &out[i], &cells[i]);
        } else if (!convert_data(&cells[i], fe, &out[i], te, typmod)) {
            // A type without a descriptor is named "UDT" in the message.
            TType* x = get_type(fe);
            TType* y = get_type(te);
            lm_raise(3, ERR_TYPE_CONVER, x ? x->name : "UDT", y ? y->name : "UDT");
        }
        onull[i] = var_is_null(&out[i]);
    }
    // The dimensions and lower bounds come from the source header, so the result keeps its shape.
    ArrayType* r = construct_md_array(out, onull, h.ndim, h.dims, h.lbs, te);
    // Released only after the new array has been built from them. Where convert_data moved a
    // buffer from cells[i] to out[i], it cleared the source's pointer, so releasing both frees it
    // once.
    for (int i = 0; i < n; i++) {
        ReleaseVar(&cells[i]);
        ReleaseVar(&out[i]);
    }
    set_arraytype_to_blob(r, dst);
    return true;
}

// ---- common types ------------------------------------------------------------------

namespace {
inline bool is_int(TypeID t) { return t >= TYPE_I1 && t <= TYPE_I8; }
}

// The rules run from most to least specific, and the first match wins. Null means no common type,
// except that a null argument simply yields the other one.
TType* get_common_type(TType* a, TType* b) {
    if (!a) return b;
    if (!b) return a;
    TypeID at = a->type_id, bt = b->type_id;
    if (at == bt) return a;
    if (bt == a->base_type) return b;
    if (at == b->base_type) return a;
    // Two types derived from the same base meet at that base; a base_type of 0 means there is
    // none.
    if (a->base_type != 0 && a->base_type == b->base_type) return get_type(a->base_type);
    if (at == TYPE_NULL) return b;
    if (bt == TYPE_NULL) return a;
    // Text gives way to the other type, but next to any integer the result is widened to TYPE_I8,
    // so CHAR with TYPE_I1 gives TYPE_I8.
    if (at == TYPE_CHAR) return is_int(bt) ? get_type(TYPE_I8) : b;
    if (bt == TYPE_CHAR) return is_int(at) ? get_type(TYPE_I8) : a;
    if (at == TYPE_BOOL && bt < 10) return a;
    if (bt == TYPE_BOOL && at < 10) return b;
    if ((at == TYPE_BIT || at == TYPE_VARBIT) && (bt == TYPE_BIT || bt == TYPE_VARBIT))
        return get_type(TYPE_VARBIT);
    // The higher type id wins, provided the lower type converts to it. The opposite direction is
    // not tried.
    if (bt < at && can_convert(b, a)) return a;
    if (at < bt && can_convert(a, b)) return b;
    return nullptr;
}

TType* get_common_type(TType* const* types, int n) {
    if (n <= 0) return nullptr;
    TType* r = types[0];
    for (int i = 1; i < n; i++) {
        r = get_common_type(r, types[i]);
        if (!r) return nullptr;
    }
    // The fold only compares neighbours with the running result, so every input is checked again
    // against the final type. A null entry passes through the fold but fails here if another entry
    // has a type.
    for (int i = 0; i < n; i++)
        if (types[i] != r && !can_convert(types[i], r)) return nullptr;
    return r;
}

TType* get_common_type(List* types) {
    TType** arr;
    int n = list_to_types(types, &arr);
    TType* r = get_common_type(arr, n);
    if (arr) mc_free(arr);
    return r;
}

// Always settles on a type when both are given: TYPE_I1 with TYPE_I2 becomes TYPE_I8, and any
// differing pair with a non-numeric member becomes CHAR, after NULL has given way.
TType* get_common_type_for_if_ifnull(TType* a, TType* b) {
    if (!a) return b;
    if (!b) return a;
    TypeID at = a->type_id, bt = b->type_id;
    if (at == bt) return a;
    if (at == TYPE_NULL) return b;
    if (bt == TYPE_NULL) return a;
    if (at < TYPE_I1 || at > TYPE_R8 || bt < TYPE_I1 || bt > TYPE_R8) return get_type(TYPE_CHAR);
    if (is_int(at) && is_int(bt)) return get_type(TYPE_I8);
    if (at == TYPE_R4 || at == TYPE_R8 || bt == TYPE_R4 || bt == TYPE_R8) return get_type(TYPE_R8);
    return get_type(TYPE_NUM);
}

// Once the second type is an array, only the first two entries decide and later ones are not
// examined. With two or more entries, the first two must not be null.
TType* get_common_array_type(TType* const* types, int n) {
    if (n < 2) return n == 1 ? types[0] : nullptr;
    TypeID first = types[0]->type_id, second = types[1]->type_id;
    if (!is_array_type(second)) return get_common_type(types, n);
    // NUMERIC[] wins from either position: returned here when second, and by the final return when
    // first.
    if (second == TYPE_ARR_BASE + TYPE_NUM) return get_type(TYPE_ARR_BASE + TYPE_NUM);
    if (first != TYPE_ARR_BASE + TYPE_NUM) {
        if (second >= TYPE_ARR_BASE + TYPE_I1 && second <= TYPE_ARR_BASE + TYPE_I8)
            return get_type(TYPE_ARR_BASE + TYPE_I4);
        // 10067 is kept with CHAR[]: no element type 67 exists, so it never
        // matches a registered descriptor.
        if ((second == TYPE_ARR_BASE + TYPE_CHAR || second == 10067) &&
            (first < TYPE_ARR_BASE + TYPE_I1 || first > TYPE_ARR_BASE + TYPE_NUM))
            return get_type(TYPE_ARR_BASE + TYPE_CHAR);
    }
    return types[0];
}

namespace {

// The type is chosen by the caller; this derives the modifier to go with it. A null common type is
// passed on in r.type, so callers have to test that field.
DType common_dtype(DType& a, DType& b, TType* common) {
    DType r;
    r.type_id = 0;
    r.type = common;
    TypeID ct = common ? common->type_id : 0;
    TypeID at = a.type ? a.type->type_id : a.type_id;
    TypeID bt = b.type ? b.type->type_id : b.type_id;
    if (ct == TYPE_NUM) {
        // Scale 6 stands in for a missing modifier. NUMERIC(10,2) with NUMERIC(12,4) starts at 2,
        // rises to 4 and ends as 0x260004, which is precision 38 and scale 4.
        int s = a.typmod >= 1 ? (a.typmod & 0xFFFF) : 6;
        if (at == TYPE_NUM) {
            if (b.typmod < 1) {
                if (s < 6) s = 6;
            } else if ((b.typmod & 0xFFFF) > s) {
                s = b.typmod & 0xFFFF;
            }
        } else if (bt == TYPE_NUM && b.typmod >= 1) {
            s = b.typmod & 0xFFFF;
        }
        r.typmod = 0x260000 + s;
    } else if (ct == TYPE_CHAR) {
        // A side that is not CHAR is counted as 32 characters: with an integer, CHAR(20) becomes
        // 32 and CHAR(50) stays 50. A CHAR side without a positive length makes the result -1,
        // whatever the other side is.
        int la = at == TYPE_CHAR ? a.typmod : 32;
        int lb = bt == TYPE_CHAR ? b.typmod : 32;
        if ((at == TYPE_CHAR && a.typmod < 1) || (bt == TYPE_CHAR && b.typmod < 1))
            r.typmod = -1;
        else
            r.typmod = la > lb ? la : lb;
    } else {
        r.typmod = a.typmod > b.typmod ? a.typmod : b.typmod;
    }
    return r;
}

}  // namespace

DType get_common_dtype(DType& a, DType& b) {
    return common_dtype(a, b, get_common_type(a.type, b.type));
}

DType get_common_dtype_for_if_ifnull(DType& a, DType& b) {
    return common_dtype(a, b, get_common_type_for_if_ifnull(a.type, b.type));
}
