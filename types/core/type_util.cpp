// Deep copy, structural equality, preset storage length, full names and
// record field look-up over type descriptors.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "charset/charset.h"
#include "types/core/seams.h"
#include "types/core/udt.h"
#include "types/numeric/decimal.h"

namespace {

// T must be the layout the descriptor was really allocated with, since sizeof(T) bytes are read
// from src. The name is duplicated so the copy does not depend on the source's memory; every other
// pointer is still shared until the caller replaces it.
template <class T>
T* copy_desc(MemCtx* ctx, const TType* src) {
    T* t = (T*)mc_alloc(ctx, sizeof(T));
    memcpy((void*)t, (const void*)src, sizeof(T));
    if (src->name) t->name = mc_strdup(ctx, src->name);
    return t;
}

// Covers three numbers with one layout; is_same_type still treats 1002 and 1003 as different,
// because it compares numbers first.
inline bool is_record(TypeID t) {
    return t == TYPE_RECORD || t == TYPE_RECORD_DECL || t == TYPE_CURSOR_ROW;
}

bool cata_eq(const char* a, const char* b) { return name_cmp(a, b, g_cata_caps != 0) == 0; }

}  // namespace

// Copies recursively through record fields, element types and cursor row types. Objects are copied
// one level deep, so the recursion stops there.
TType* clone_type(MemCtx* ctx, TType* type) {
    if (!type) return nullptr;
    TypeID id = type->type_id;
    if (id >= 0 && id <= 78) return copy_desc<TType>(ctx, type);
    if (id == TYPE_OBJECT) {
        // Name, attributes and methods stay shared with the source.
        TObject* t = (TObject*)mc_alloc(ctx, sizeof(TObject));
        memcpy((void*)t, (const void*)type, sizeof(TObject));
        return t;
    }
    if (is_record(id)) {
        const TRecord* src = (const TRecord*)type;
        // Starts zeroed and takes over only the members assigned below, so a member added to
        // TRecord needs its own line here. With no fields, the fields pointer stays null.
        TRecord* t = (TRecord*)mc_alloc0(ctx, sizeof(TRecord));
        t->tag = src->tag;
        t->type_id = id;
        t->output = src->output;
        t->name = src->name ? mc_strdup(ctx, src->name) : nullptr;
        t->field_num = src->field_num;
        if (src->field_num > 0) {
            t->fields = (TField*)mc_alloc0(ctx, (uint32_t)(sizeof(TField) * (size_t)src->field_num));
            for (int i = 0; i < src->field_num; i++) {
                const TField& f = src->fields[i];
                TField& g = t->fields[i];
                // The assignment brings over flags and modifier along with the source's pointers;
                // the next three lines replace those pointers.
                g = f;
                g.name = f.name ? mc_strdup(ctx, f.name) : nullptr;
                g.type = clone_type(ctx, f.type);
                // clone_node is a weak reference: when it is absent the copied field has no
                // default, rather than sharing the source's node.
                g.def = f.def && clone_node ? clone_node(ctx, f.def) : nullptr;
            }
        }
        return t;
    }
    if (id == TYPE_VARRAY) {
        TVarray* t = copy_desc<TVarray>(ctx, type);
        t->elem = clone_type(ctx, t->elem);
        return t;
    }
    if (id == TYPE_NESTED_TAB || id == TYPE_INDEX_TAB) {
        TTable* t = copy_desc<TTable>(ctx, type);
        t->elem = clone_type(ctx, t->elem);
        return t;
    }
    if (id == TYPE_CURSOR || id == TYPE_REFCUR) {
        TCursor* t = copy_desc<TCursor>(ctx, type);
        t->row_type = clone_type(ctx, t->row_type);
        return t;
    }
    // Other numbers, such as 10005 for INTEGER[], return the source pointer itself, so a caller
    // must not assume the result belongs to ctx.
    return type;
}

// Null equals nothing, not even another null.
bool is_same_type(TType* a, TType* b) {
    if (!a || !b) return false;
    TypeID x = a->type_id, y = b->type_id;
    // The generic ARRAY type matches an array of any element type, but 10005 against 10006 is
    // unequal.
    if (x != y)
        return (is_array_type(x) && y == TYPE_ARRAY) || (is_array_type(y) && x == TYPE_ARRAY);
    if (x <= 78 || a == b) return true;
    // Objects compare by the address of their attribute list, which clone_type shares, so a clone
    // equals its source.
    if (x == TYPE_OBJECT) return ((TObject*)a)->attrs == ((TObject*)b)->attrs;
    if (is_record(x)) {
        TRecord *r = (TRecord*)a, *s = (TRecord*)b;
        if (r->field_num != s->field_num) return false;
        // Fields are matched by position; their names and modifiers play no part.
        for (int i = 0; i < r->field_num; i++) {
            const TField &f = r->fields[i], &g = s->fields[i];
            if (f.flags[0] != g.flags[0] || f.flags[1] != g.flags[1]) return false;
            if (!is_same_type(f.type, g.type)) return false;
        }
        return true;
    }
    if (x == TYPE_VARRAY) {
        TVarray *v = (TVarray*)a, *w = (TVarray*)b;
        return v->elem_typmod == w->elem_typmod && v->limit == w->limit &&
               is_same_type(v->elem, w->elem);
    }
    if (x == TYPE_NESTED_TAB || x == TYPE_INDEX_TAB) {
        TTable *v = (TTable*)a, *w = (TTable*)b;
        return v->elem_typmod == w->elem_typmod && v->key_type == w->key_type &&
               is_same_type(v->elem, w->elem);
    }
    if (x == TYPE_CURSOR || x == TYPE_REFCUR) {
        TType *r = ((TCursor*)a)->row_type, *s = ((TCursor*)b)->row_type;
        // A cursor without a row type matches any cursor of the same number.
        return !r || !s || is_same_type(r, s);
    }
    return false;
}

int get_preset_dlen(TType* type, int typmod) {
    switch (type->type_id) {
    case TYPE_NUM: {
        int prec = typmod >> 16;
        // Modifier 655362 (10 << 16 | 2) gives precision 10; -1 shifts to -1 and takes the 17-byte
        // default. The range test also keeps the table index valid.
        return prec >= 0 && prec <= 38 ? prec_byte_num_tab[prec] + 1 : 17;
    }
    case TYPE_CHAR: {
        Thd* t = curr_thd();
        int per = t && t->charset ? (int)t->charset->max_bytes : 4;
        // CHAR(10) without a thread character set presets 10 * 4 = 40 bytes; a modifier of -1 or 0
        // counts as one character.
        return (typmod > 1 ? typmod : 1) * per;
    }
    // Bits round up to whole bytes: 12 bits give 19 / 8 = 2, plus 4, so 6.
    case TYPE_BIT: return (typmod + 7) / 8 + 4;
    case TYPE_VARBIT: return 4;
    default: return type->length >= 0 ? type->length : 0;
    }
}

// Ownership differs by branch: the default case returns the descriptor's own name, which must not
// be freed or changed, while the others return a new buffer from the current context.
char* get_type_full_name(TType* type) {
    int schema;
    switch (type->type_id) {
    case TYPE_OBJECT: schema = ((TObject*)type)->schema_id; break;
    case TYPE_VARRAY: schema = ((TVarray*)type)->schema_id; break;
    case TYPE_NESTED_TAB: schema = ((TTable*)type)->schema_id; break;
    default: return (char*)type->name;
    }
    Thd* t = curr_thd();
    char* s = get_schema_name ? get_schema_name(t ? t->db_id : 0, schema) : nullptr;
    const char* n = type->name ? type->name : "";
    size_t sl = s ? strlen(s) : 0, nl = strlen(n);
    // The 2 extra bytes hold the dot and the terminator: "S" and "T1" need 5.
    char* full = (char*)mc_alloc(curr_mem(), (uint32_t)(sl + nl + 2));
    if (sl) memcpy(full, s, sl);
    full[sl] = '.';
    memcpy(full + sl + 1, n, nl + 1);
    if (s) mc_free(s);
    return full;
}

// On a match the type_id member carries the field's index, not a type number. Index 0 is also the
// not-found value, so callers tell the two apart by the type pointer.
DType get_field_dtype(TRecord* record, const char* name) {
    if (record && record->fields) {
        for (int i = 0; i < record->field_num; i++) {
            const TField& f = record->fields[i];
            if (f.name && cata_eq(f.name, name)) return DType{i, f.type, f.typmod};
        }
    }
    return DType{0, nullptr, 0};
}
