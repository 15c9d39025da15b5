// An object, varray or nested-table field of a client stream's row: the
// call of its type's constructor as the table dump writes it,
//
//   "SCH"."T"(1,'it''s',NULL,"SCH"."U"(2.5,'2024-01-31'))
//
// read by a parser of its own, never as SQL: the field comes from outside,
// and an expression would run whatever functions or sub-queries it names.
// The name (the schema optional; quoted exactly, unquoted under the
// catalog's case rule) must be the column's type, or the declared type of
// the member it fills. A member is NULL (any case, unquoted), a nested
// constructor, a quoted text ('' for a quote) or a bare word up to the next
// ',' or ')' (numbers); quoted and bare words go through the member type's
// own import routine as a text field would. The members are fitted as a
// constructor fits them and packed; the row check then reads the value as
// every stored value is read (udt_stored_form). Anything else is 1160.
#include <cstring>

#include "backup/stream_int.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/array/udt_pack.h"
#include "types/core/lmvar.h"
#include "types/core/seams.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

constexpr int32_t ERR_STREAM_FORMAT = 1160;
// Types nest only as deep as their definitions.
constexpr int MAX_DEPTH = 64;

[[noreturn]] void bad() { lm_raise(3, ERR_STREAM_FORMAT); }

struct Reader {
    const char* p;
    const char* end;

    void blanks() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
    }
    bool at(char c) {
        blanks();
        return p < end && *p == c;
    }
    void expect(char c) {
        if (!at(c)) bad();
        p++;
    }
};

bool ascii_eq(const char* a, size_t n, const char* b, bool fold) {
    if (strlen(b) != n) return false;
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (fold) {
            if (x >= 'a' && x <= 'z') x = (char)(x - 32);
            if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        }
        if (x != y) return false;
    }
    return true;
}

// One name part: "quoted" ("" for a quote; a dot in it is the catalogue's
// \x01) or a bare identifier. Whether it names `want`.
bool name_part(Reader& r, const char* want) {
    r.blanks();
    if (r.p < r.end && *r.p == '"') {
        r.p++;
        const char* w = want ? want : "";
        bool same = want != nullptr;
        for (;;) {
            if (r.p >= r.end) bad();
            char c = *r.p++;
            if (c == '"') {
                if (r.p >= r.end || *r.p != '"') break;
                r.p++;
            }
            if (c == '.') c = '\x01';
            if (same && *w == c) w++;
            else same = false;
        }
        return same && *w == 0;
    }
    const char* s = r.p;
    while (r.p < r.end && ((*r.p >= 'A' && *r.p <= 'Z') || (*r.p >= 'a' && *r.p <= 'z') || (*r.p >= '0' && *r.p <= '9') ||
                           *r.p == '_' || *r.p == '$' || *r.p == '#' || (unsigned char)*r.p >= 0x80))
        r.p++;
    if (r.p == s) bad();
    return want && ascii_eq(s, (size_t)(r.p - s), want, g_cata_caps != 0);
}

int32_t schema_of(const TType* t) {
    switch (t->type_id) {
    case TYPE_OBJECT: return ((const TObject*)t)->schema_id;
    case TYPE_VARRAY: return ((const TVarray*)t)->schema_id;
    default: return ((const TTable*)t)->schema_id;
    }
}

// [schema.]name of type t, then '('. The schema's name is looked up only
// when the text names one.
void ctor_name(Reader& r, TType* t) {
    const char* save = r.p;
    bool named = name_part(r, t->name);
    if (r.at('.')) {
        r.p = save;
        char* schema = get_schema_name(curr_thd()->db_id, schema_of(t));
        bool schema_ok = schema && name_part(r, schema);
        if (schema) mc_free(schema);
        if (!schema_ok) bad();
        r.expect('.');
        named = name_part(r, t->name);
    }
    if (!named) bad();
    r.expect('(');
}

bool udt_kind(const TType* t) {
    return t && (t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTED_TAB);
}

void set_bytes(LMVar* cell, char* p, int len) {
    cell->len = (uint32_t)len;
    cell->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    cell->value.ptr = p;
    cell->buf = p;
    cell->buf_size = (uint32_t)len;
}

void read_value(Reader& r, TType* t, LMVar* out, int depth);

// One member of type mt (modifier tm) into cell.
void read_member(Reader& r, TType* mt, int32_t tm, LMVar* cell, int depth) {
    r.blanks();
    if (r.p >= r.end) bad();
    if (udt_kind(mt) && *r.p != '\'') {
        const char* s = r.p;
        Reader probe{r.p, r.end};
        if (probe.p + 4 <= probe.end && ascii_eq(probe.p, 4, "NULL", true)) {
            probe.p += 4;
            if (probe.at(',') || probe.at(')')) {
                r.p = probe.p;
                return;  // stays NULL
            }
        }
        r.p = s;
        return read_value(r, mt, cell, depth + 1);
    }
    // A quoted text or a bare word, NUL-terminated for the import routine.
    char* text = nullptr;
    int64_t n = 0;
    if (*r.p == '\'') {
        // The closing quote first, so that the copy is the text's size.
        const char* q = ++r.p;
        int64_t size = 0;
        for (;; size++) {
            if (q >= r.end) bad();
            if (*q++ == '\'') {
                if (q >= r.end || *q != '\'') break;
                q++;
            }
        }
        text = (char*)mc_alloc_size(curr_mem(), (size_t)size + 1);
        while (r.p < q - 1) {
            char c = *r.p++;
            if (c == '\'') r.p++;  // the second quote of a doubled one
            text[n++] = c;
        }
        r.p = q;
    } else {
        const char* s = r.p;
        while (r.p < r.end && *r.p != ',' && *r.p != ')' && *r.p != '(' && *r.p != '\'') r.p++;
        const char* e = r.p;
        while (e > s && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) e--;
        n = e - s;
        if (n == 0) bad();
        if (n == 4 && ascii_eq(s, 4, "NULL", true)) return;
        text = (char*)mc_alloc_size(curr_mem(), (size_t)n + 1);
        memcpy(text, s, (size_t)n);
    }
    text[n] = 0;
    if (!mt || !mt->import) bad();
    mt->import(text, tm, (int)n, 1, cell);
    // The cell may refer to the text: the member keeps a copy of its own.
    if (!var_is_null(cell) && (cell->flags & VAR_OUT_LINE) && cell->value.ptr != cell->buf) {
        LMVar own{};
        CopyVar(curr_mem(), &own, cell);
        ReleaseVar(cell);
        *cell = own;
    }
    mc_free(text);
}

void read_value(Reader& r, TType* t, LMVar* out, int depth) {
    if (depth > MAX_DEPTH || !udt_kind(t)) bad();
    ctor_name(r, t);
    bool object = t->type_id == TYPE_OBJECT;
    auto* obj = object ? (TObject*)t : nullptr;
    TType* elem = object ? nullptr : t->type_id == TYPE_VARRAY ? ((TVarray*)t)->elem : ((TTable*)t)->elem;
    int32_t etm = object ? 0 : t->type_id == TYPE_VARRAY ? ((TVarray*)t)->elem_typmod : ((TTable*)t)->elem_typmod;
    // Members as they come: an object has its attribute count, a varray
    // its limit; a nested table grows with its text (each member takes at
    // least two bytes of it).
    int32_t room = object ? obj->attr_num : t->type_id == TYPE_VARRAY ? ((TVarray*)t)->limit : 8;
    if (room < 1) room = 1;
    LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)room));
    int32_t n = 0;
    struct Free {
        LMVar** c;
        int32_t* n;
        ~Free() {
            for (int32_t i = 0; i < *n; i++) ReleaseVar(&(*c)[i]);
            mc_free(*c);
        }
    } release{&cells, &n};
    if (!r.at(')')) {
        for (;;) {
            if (n == room) {
                if (object || t->type_id == TYPE_VARRAY) bad();  // more than the type holds
                int32_t more = room * 2;
                auto* grown = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)more));
                memcpy(grown, cells, sizeof(LMVar) * (size_t)n);
                mc_free(cells);
                cells = grown;
                room = more;
            }
            TType* mt = object ? obj->attrs[n].type : elem;
            int32_t tm = object ? obj->attrs[n].typmod : etm;
            n++;
            read_member(r, mt, tm, &cells[n - 1], depth);
            if (r.at(',')) {
                r.p++;
                continue;
            }
            break;
        }
    }
    r.expect(')');
    if (object && n != obj->attr_num) bad();
    UdtView v{};
    TType** types = nullptr;
    if (object) {
        types = (TType**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType*) * (size_t)(n > 0 ? n : 1)));
        for (int32_t i = 0; i < n; i++) types[i] = obj->attrs[i].type;
        v.kind = UDT_OBJECT;
        v.elem_type = (TypeID)obj->udt_id;
        v.member_types = types;
    } else {
        v.kind = t->type_id == TYPE_VARRAY ? UDT_VARRAY : UDT_NESTED_TAB;
        v.elem_type = (TypeID)packed_elem_tag(elem);
        v.elem = elem;
    }
    v.count = n;
    v.members = cells;
    check_udt_value(&v, t);
    int len = get_udt_len(&v);
    if (len <= 0) bad();
    char* p = (char*)mc_alloc(curr_mem(), (uint32_t)len);
    pack_udt_data(&v, p, len);
    if (types) mc_free(types);
    ReleaseVar(out);
    set_bytes(out, p, len);
}

}  // namespace

namespace bulk {

void import_udt_field(TType* type, const char* text, int64_t len, LMVar* cell) {
    Reader r{text, text + len};
    read_value(r, type, cell, 0);
    r.blanks();
    if (r.p != r.end) bad();
}

}  // namespace bulk
