// Composite values: making, freeing, emptying and deep-copying records,
// objects, varrays, nested tables and index-by tables, and the one member
// store every collection routine writes through (see pl_value.h).
#include "procedural/pl_value.h"

#include <cstring>

#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value_int.h"
#include "procedural/proc_env.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/binary/binary.h"
#include "types/array/udt_pack.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

const LMVar const_null_var{};

MemCtx* pv_call_mem() {
    Thd* t = curr_thd();
    return t && t->pl_exec.mem ? t->pl_exec.mem : curr_mem();
}

MemCtx* pv_place(int mode) {
    if (mode == 1) return proc_gmem ? proc_gmem : curr_mem();
    if (mode == 2) return pv_call_mem();
    return curr_mem();
}

MemCtx* proc_gmem_or_null() { return proc_gmem; }

void pv_free_block(void* p) {
    if (!p) return;
    *(int32_t*)p = 0;
    mc_free(p);
}

void pv_own(LMVar* cell, PlsObj* obj, bool pkg) {
    memset((void*)cell, 0, sizeof *cell);
    cell->len = 8;
    cell->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    cell->flags2 = (uint8_t)(VAR_OWN_OBJ | (pkg ? PV_PKG : 0));
    cell->value.ptr = obj;
}

void pv_view(LMVar* r, const LMVar* m) {
    r->len = m->len;
    r->flags = m->flags;
    r->flags2 = (uint8_t)(m->flags2 & ~VAR_OWN_OBJ);
    r->value = m->value;
}

void pv_int_result(LMVar* r, int32_t i, bool null) {
    ReleaseVar(r);
    if (!null) set_i4(r, i);
}

// ---- making ---------------------------------------------------------------------

PlsObj* make_pls_object(int n, bool in_pkg) {
    if ((unsigned)n > (unsigned)PLS_OBJ_MAX_ATTR) lm_raise(3, ERR_UDT_17096, "OBJECT", PLS_OBJ_MAX_ATTR);
    MemCtx* m = pv_place(in_pkg ? 1 : 0);
    PlsObject* o = (PlsObject*)mc_alloc0(m, sizeof(PlsObject));
    o->tag = PLS_OBJECT;
    o->attr_count = (int16_t)n;
    o->attr_tags = (int32_t*)mc_alloc0(m, (uint32_t)(sizeof(int32_t) * (size_t)(n ? n : 1)));
    o->attrs = (LMVar**)mc_alloc0(m, (uint32_t)(sizeof(LMVar*) * (size_t)(n ? n : 1)));
    for (int i = 0; i < n; i++) o->attrs[i] = (LMVar*)mc_alloc0(m, sizeof(LMVar));
    return (PlsObj*)o;
}

PlsObj* make_pls_record(int n, bool in_pkg) {
    if (n < 0) n = 0;
    PlsRecord* r = (PlsRecord*)mc_alloc0(pv_place(in_pkg ? 1 : 0),
                                         (uint32_t)(sizeof(PlsRecord) + sizeof(LMVar) * (size_t)n));
    r->tag = PLS_RECORD;
    r->field_count = (int16_t)n;
    return (PlsObj*)r;
}

PlsObj* make_pls_varray(int n, bool in_pkg, int elem_type) {
    if (n < 0) lm_raise(3, ERR_UDT_17096, "VARRAY", 2147483647);
    // A limit comes from the program text; memory follows the limit, so it
    // is bounded like a nested table's explicit capacity.
    if (n > PLS_TAB_MAX_NEW * 10) lm_raise(3, ERR_IN_PARAM_EXCEED, PLS_TAB_MAX_NEW * 10);
    PlsVarray* v = (PlsVarray*)mc_alloc0(pv_place(in_pkg ? 1 : 0),
                                         (uint32_t)(sizeof(PlsVarray) + sizeof(LMVar) * (size_t)n));
    v->tag = PLS_VARRAY;
    v->elem_type = elem_type;
    v->limit = n;
    return (PlsObj*)v;
}

PlsObj* make_pls_tab(int n, bool in_pkg, int elem_type) {
    if (n == -1) n = PLS_TAB_BLOCK;
    if (n > PLS_TAB_MAX_NEW) lm_raise(3, ERR_IN_PARAM_EXCEED, PLS_TAB_MAX_NEW);
    if (n < 0) n = 0;
    MemCtx* m = pv_place(in_pkg ? 1 : 0);
    PlsTab* t = (PlsTab*)mc_alloc0(m, sizeof(PlsTab));
    t->tag = PLS_TAB;
    t->elem_type = elem_type;
    t->capacity = n;
    t->block_cap = 100;
    t->blocks = (LMVar**)mc_alloc0(m, sizeof(LMVar*) * 100);
    int nb = (n + PLS_TAB_BLOCK - 1) / PLS_TAB_BLOCK;
    for (int i = 0; i < nb; i++) t->blocks[i] = (LMVar*)mc_alloc0(m, sizeof(LMVar) * PLS_TAB_BLOCK);
    return (PlsObj*)t;
}

PlsObj* make_pls_itab(int key_type, bool in_pkg, int value_type) {
    MemCtx* m = pv_place(in_pkg ? 1 : 0);
    PlsITab* t = (PlsITab*)mc_alloc0(m, sizeof(PlsITab));
    t->tag = PLS_ITAB;
    t->value_type = value_type;
    t->key_type = key_type;
    t->item_cap = 1000;
    t->cursor = -1;
    t->items = (ITabItem**)mc_alloc0(m, sizeof(ITabItem*) * 1000);
    return (PlsObj*)t;
}

// ---- the member store ----------------------------------------------------------------

static bool owns_storage(const LMVar* v) {
    return ((v->flags & VAR_DESC) && (v->flags2 & VAR_OWN_OBJ)) ||
           ((v->flags & VAR_OUT_LINE) && v->buf && v->value.ptr == v->buf);
}

// The copy rule: v's bytes into c's own buffer from m (kept and grown), or
// inline; c takes v's length, not-NULL and object bits.
static void copy_rule(MemCtx* m, LMVar* c, const LMVar* v) {
    uint32_t n = v->len;
    const char* src = var_data(v);
    if (n <= 8) {
        uint64_t tmp = 0;
        if (n) memcpy(&tmp, src, n);
        c->value.u8 = tmp;
        c->flags = (uint8_t)(v->flags & (VAR_NOT_NULL | VAR_DESC));
    } else {
        if (!c->buf || c->buf_size < n + 1 || mc_owner(c->buf) != m) {
            uint32_t cap = c->buf && mc_owner(c->buf) == m ? 2 * n + 1 : n + 1;
            char* b = (char*)mc_alloc(m, cap);
            memcpy(b, src, n);
            if (c->buf) mc_free(c->buf);
            c->buf = b;
            c->buf_size = cap;
        } else {
            memmove(c->buf, src, n);
        }
        c->buf[n] = 0;
        c->value.ptr = c->buf;
        c->flags = (uint8_t)(VAR_OUT_LINE | (v->flags & (VAR_NOT_NULL | VAR_DESC)));
    }
    c->len = n;
}

void pv_store(LMVar* c, LMVar* v, int mode, bool keep_buf) {
    if (c == v) return;
    if (var_is_null(v)) {
        ReleaseVar(c);
        return;
    }
    // The member already shows this very value (a view of it stored back):
    // releasing the member first would free what v points at.
    if ((c->flags & (VAR_OUT_LINE | VAR_DESC)) && (v->flags & (VAR_OUT_LINE | VAR_DESC)) &&
        c->value.ptr == v->value.ptr && c->len == v->len && !owns_storage(v)) {
        c->flags2 = (uint8_t)((c->flags2 & ~PV_PKG) | (mode == 1 ? PV_PKG : 0));
        return;
    }
    bool obj = (v->flags & VAR_DESC) != 0;
    // The source may be a view into the member's own buffer: copy first,
    // release after.
    if (mode == 0 && owns_storage(v)) {
        ReleaseVar(c);
        *c = *v;
        c->flags2 &= (uint8_t)~PV_PKG;
        v->flags2 &= (uint8_t)~VAR_OWN_OBJ;
        v->buf = nullptr;
        v->buf_size = 0;
        return;
    }
    MemCtx* m = pv_place(mode);
    if (obj) {
        void* copy = clone_obj(m, v->value.ptr);
        uint32_t len = v->len;
        ReleaseVar(c);
        c->len = len;
        c->value.ptr = copy;
        c->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        c->flags2 = VAR_OWN_OBJ;
    } else {
        // copy_rule keeps a buffer that fits (an index-by value's) and
        // copies before it frees; an object the member held is freed once
        // the bytes are in place.
        void* old_obj = (c->flags & VAR_DESC) && (c->flags2 & VAR_OWN_OBJ) ? c->value.ptr : nullptr;
        bool src_in_buf = c->buf && (v->flags & VAR_OUT_LINE) && (const char*)v->value.ptr >= c->buf &&
                          (const char*)v->value.ptr < c->buf + c->buf_size;
        if (!keep_buf && c->buf && !src_in_buf) {
            mc_free(c->buf);
            c->buf = nullptr;
            c->buf_size = 0;
        }
        copy_rule(m, c, v);
        c->flags2 = 0;
        if (old_obj) free_obj(old_obj);
    }
    if (mode == 1) c->flags2 |= PV_PKG;
}

void set_rec_member(PlsObj* rec, int i, LMVar* v, int mode) {
    if (!rec) lm_raise(3, ERR_FUNC_10119);
    PlsRecord* r = (PlsRecord*)rec;
    if (i < 0 || i >= r->field_count) return;
    pv_store(&pls_fields(r)[i], v, mode);
    pls_fields(r)[i].flags2 |= PV_ASSIGNED;
}

void pv_cell_copy(MemCtx* ctx, LMVar* t, const LMVar* s) {
    uint8_t deleted = s->flags2 & PV_DELETED;
    memset((void*)t, 0, sizeof *t);
    if (!var_is_null(s)) {
        if (s->flags & VAR_DESC) {
            t->len = s->len;
            t->value.ptr = clone_obj(ctx, s->value.ptr);
            t->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
            t->flags2 = VAR_OWN_OBJ;
        } else {
            copy_rule(ctx, t, s);
        }
    }
    t->flags2 |= deleted;
    if (ctx == proc_gmem_or_null()) t->flags2 |= PV_PKG;
}

// ---- freeing, emptying, copying -------------------------------------------------------

static void free_lob(void* p) {
    Blob* b = (Blob*)p;
    if (blob_kind(b) == LOB_OWNED && b->ptr) mc_free((void*)b->ptr);
    pv_free_block(b);
}

void free_obj(void* p) {
    if (!p) return;
    switch (*(int32_t*)p) {
    case PLS_OBJECT: {
        PlsObject* o = (PlsObject*)p;
        for (int i = 0; i < o->attr_count; i++)
            if (o->attrs[i]) {
                ReleaseVar(o->attrs[i]);
                mc_free(o->attrs[i]);
            }
        mc_free(o->attr_tags);
        mc_free(o->attrs);
        pv_free_block(o);
        return;
    }
    case PLS_RECORD: {
        PlsRecord* r = (PlsRecord*)p;
        for (int i = 0; i < r->field_count; i++) ReleaseVar(&pls_fields(r)[i]);
        pv_free_block(r);
        return;
    }
    case PLS_VARRAY: {
        PlsVarray* v = (PlsVarray*)p;
        for (int i = 0; i < v->last; i++) ReleaseVar(&pls_members(v)[i]);
        pv_free_block(v);
        return;
    }
    case PLS_TAB: {
        PlsTab* t = (PlsTab*)p;
        for (int i = 1; i <= t->last; i++) ReleaseVar(tab_slot(t, i));
        int nb = (t->capacity + PLS_TAB_BLOCK - 1) / PLS_TAB_BLOCK;
        for (int i = 0; i < nb; i++) mc_free(t->blocks[i]);
        mc_free(t->blocks);
        pv_free_block(t);
        return;
    }
    case PLS_ITAB: {
        PlsITab* t = (PlsITab*)p;
        for (int i = 0; i < t->count; i++) free_item(t->items[i]);
        mc_free(t->items);
        pv_free_block(t);
        return;
    }
    default:
        break;
    }
    int32_t k = blob_kind((Blob*)p);
    if (k == LOB_STORED || k == LOB_INLINE || k == LOB_REF || k == LOB_OWNED) free_lob(p);
}

void clr_obj(PlsObj* p) {
    if (!p) return;
    switch (p->tag) {
    case PLS_OBJECT: {
        PlsObject* o = (PlsObject*)p;
        for (int i = 0; i < o->attr_count; i++)
            if (o->attrs[i]) ReleaseVar(o->attrs[i]);
        return;
    }
    case PLS_RECORD: {
        PlsRecord* r = (PlsRecord*)p;
        for (int i = 0; i < r->field_count; i++) ReleaseVar(&pls_fields(r)[i]);
        return;
    }
    case PLS_VARRAY: {
        PlsVarray* v = (PlsVarray*)p;
        for (int i = 0; i < v->last; i++) ReleaseVar(&pls_members(v)[i]);
        v->count = v->last = 0;
        return;
    }
    case PLS_TAB: {
        PlsTab* t = (PlsTab*)p;
        if (t->last == 0) return;
        for (int i = 1; i <= t->last; i++) ReleaseVar(tab_slot(t, i));
        int nb = (t->capacity + PLS_TAB_BLOCK - 1) / PLS_TAB_BLOCK;
        for (int i = 1; i < nb; i++) {
            mc_free(t->blocks[i]);
            t->blocks[i] = nullptr;
        }
        if (!t->blocks[0]) t->blocks[0] = (LMVar*)mc_alloc0(mc_owner(t->blocks), sizeof(LMVar) * PLS_TAB_BLOCK);
        t->count = t->last = 0;
        t->capacity = PLS_TAB_BLOCK;
        return;
    }
    case PLS_ITAB: {
        PlsITab* t = (PlsITab*)p;
        for (int i = 0; i < t->count; i++) {
            free_item(t->items[i]);
            t->items[i] = nullptr;
        }
        t->count = 0;
        t->cursor = 0;
        return;
    }
    default:
        return;
    }
}

static void* clone_lob(MemCtx* ctx, Blob* b) {
    int32_t k = blob_kind(b);
    if (k == LOB_STORED) {
        Blob* c = (Blob*)mc_alloc(ctx, sizeof(Blob));
        memcpy(c, b, sizeof(Blob));
        return c;
    }
    if (k == LOB_INLINE) {
        uint32_t n = (uint32_t)(8 + (b->length > 8 ? b->length : 8));
        Blob* c = (Blob*)mc_alloc(ctx, n);
        memcpy(c, b, n);
        return c;
    }
    if (k == LOB_REF || k == LOB_OWNED) {
        char* data = (char*)mc_alloc(ctx, b->length + 1);
        if (b->length) memcpy(data, b->ptr, b->length);
        data[b->length] = 0;
        Blob* c = (Blob*)mc_alloc0(ctx, sizeof(Blob));
        c->kind[0] = (uint8_t)LOB_OWNED;
        c->charset = b->charset;
        c->length = b->length;
        c->ptr = data;
        return c;
    }
    return nullptr;
}

void* clone_obj(MemCtx* ctx, void* p) {
    if (!p) return nullptr;
    switch (*(int32_t*)p) {
    case PLS_OBJECT: {
        PlsObject* o = (PlsObject*)p;
        int n = o->attr_count;
        PlsObject* c = (PlsObject*)mc_alloc0(ctx, sizeof(PlsObject));
        c->tag = PLS_OBJECT;
        c->attr_count = (int16_t)n;
        c->attr_tags = (int32_t*)mc_alloc0(ctx, (uint32_t)(sizeof(int32_t) * (size_t)(n ? n : 1)));
        c->attrs = (LMVar**)mc_alloc0(ctx, (uint32_t)(sizeof(LMVar*) * (size_t)(n ? n : 1)));
        c->type_db = o->type_db;
        c->type_id = o->type_id;
        for (int i = 0; i < n; i++) {
            c->attr_tags[i] = o->attr_tags[i];
            c->attrs[i] = (LMVar*)mc_alloc0(ctx, sizeof(LMVar));
            if (o->attrs[i]) pv_cell_copy(ctx, c->attrs[i], o->attrs[i]);
        }
        return c;
    }
    case PLS_RECORD: {
        PlsRecord* r = (PlsRecord*)p;
        PlsRecord* c = (PlsRecord*)mc_alloc0(ctx, (uint32_t)(sizeof(PlsRecord) + sizeof(LMVar) * (size_t)r->field_count));
        c->tag = PLS_RECORD;
        c->field_count = r->field_count;
        for (int i = 0; i < r->field_count; i++) pv_cell_copy(ctx, &pls_fields(c)[i], &pls_fields(r)[i]);
        return c;
    }
    case PLS_VARRAY: {
        PlsVarray* v = (PlsVarray*)p;
        uint32_t size = (uint32_t)(sizeof(PlsVarray) + sizeof(LMVar) * (size_t)v->limit);
        PlsVarray* c = (PlsVarray*)mc_alloc0(ctx, size);
        *c = *v;
        // Members are cells of their own even for fixed-size element types:
        // a cell may still carry a buffer (a value stored through a view).
        for (int i = 0; i < v->last; i++) pv_cell_copy(ctx, &pls_members(c)[i], &pls_members(v)[i]);
        return c;
    }
    case PLS_TAB: {
        PlsTab* t = (PlsTab*)p;
        PlsTab* c = (PlsTab*)mc_alloc0(ctx, sizeof(PlsTab));
        *c = *t;
        int nb = (t->last + PLS_TAB_BLOCK - 1) / PLS_TAB_BLOCK;
        if (nb < 1) nb = 1;
        if (c->block_cap < nb) c->block_cap = nb;
        c->blocks = (LMVar**)mc_alloc0(ctx, (uint32_t)(sizeof(LMVar*) * (size_t)c->block_cap));
        for (int i = 0; i < nb; i++) c->blocks[i] = (LMVar*)mc_alloc0(ctx, sizeof(LMVar) * PLS_TAB_BLOCK);
        c->capacity = nb * PLS_TAB_BLOCK;
        for (int i = 1; i <= t->last; i++) pv_cell_copy(ctx, tab_slot(c, i), tab_slot(t, i));
        return c;
    }
    case PLS_ITAB: {
        PlsITab* t = (PlsITab*)p;
        PlsITab* c = (PlsITab*)mc_alloc0(ctx, sizeof(PlsITab));
        *c = *t;
        c->items = (ITabItem**)mc_alloc0(ctx, (uint32_t)(sizeof(ITabItem*) * (size_t)t->item_cap));
        for (int i = 0; i < t->count; i++) {
            ITabItem* it = (ITabItem*)mc_alloc0(ctx, sizeof(ITabItem));
            pv_cell_copy(ctx, &it->key, &t->items[i]->key);
            it->key.flags2 &= (uint8_t)~PV_PKG;
            pv_cell_copy(ctx, &it->value, &t->items[i]->value);
            c->items[i] = it;
        }
        return c;
    }
    default:
        return clone_lob(ctx, (Blob*)p);
    }
}

// ---- the services the SQL executors' INTO targets use -------------------------

PlsObj* make_pl_record(int field_count, bool global) { return make_pls_record(field_count, global); }

LMVar* pls_rec_field(PlsObj* record, int i) {
    PlsRecord* r = (PlsRecord*)record;
    if (!r || r->tag != PLS_RECORD || i < 0 || i >= r->field_count) lm_raise(3, ERR_FUNC_10119);
    return &pls_fields(r)[i];
}

PlsObj* append_set_new_rec(PlsObj* coll, int, int field_count, bool global) {
    if (!coll) lm_raise(3, ERR_FUNC_10119);
    switch (coll->tag) {
    case PLS_VARRAY: {
        PlsVarray* v = (PlsVarray*)coll;
        int before = v->count;
        PlsObj* r = varray_append_r(coll, field_count, 1, global);
        return v->count > before ? r : nullptr;
    }
    case PLS_TAB: return tab_append_r(coll, field_count, 1, global);
    case PLS_ITAB: return itab_append_r(coll, field_count, global);
    default: return nullptr;
    }
}

// The members of an object, varray or nested table as the packed and the
// JSON forms read them: cells in order, shown (not owned), a nested
// table's deleted slots marked as their cells are, made contiguous in the
// current context where the value keeps them apart; an object's member
// types from its attributes' type numbers. Records and index-by tables
// have no such form.
bool pls_obj_view(void* p, UdtView* out) {
    if (!p || !out) return false;
    auto* o = (PlsObj*)p;
    *out = UdtView{};
    auto shown = [](LMVar* c, const LMVar* from) {
        if (from) *c = *from;
        c->buf = nullptr;
        c->buf_size = 0;
        c->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    };
    switch (o->tag) {
    case PLS_OBJECT: {
        auto* ob = (PlsObject*)o;
        int n = ob->attr_count;
        LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
        TType** types = (TType**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType*) * (size_t)(n > 0 ? n : 1)));
        for (int i = 0; i < n; i++) {
            shown(&cells[i], ob->attrs[i]);
            types[i] = ob->attr_tags ? get_type((TypeID)ob->attr_tags[i]) : nullptr;
        }
        out->kind = UDT_OBJECT;
        out->count = n;
        out->members = cells;
        out->member_types = types;
        return true;
    }
    case PLS_VARRAY: {
        auto* v = (PlsVarray*)o;
        out->kind = UDT_VARRAY;
        out->elem_type = (TypeID)v->elem_type;
        out->count = v->last;
        out->members = pls_members(v);
        return true;
    }
    case PLS_TAB: {
        auto* t = (PlsTab*)o;
        int n = t->last;
        LMVar* cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (size_t)(n > 0 ? n : 1)));
        for (int i = 0; i < n; i++) shown(&cells[i], tab_slot(t, i + 1));
        out->kind = UDT_NESTED_TAB;
        out->elem_type = (TypeID)t->elem_type;
        out->count = n;
        out->members = cells;
        return true;
    }
    default:
        return false;
    }
}

// ---- from the packed form ------------------------------------------------------------------

namespace {

bool is_udt_kind(const TType* t) {
    return t && (t->type_id == PLS_OBJECT || t->type_id == PLS_VARRAY || t->type_id == PLS_TAB);
}

// The type number a member cell of an object records: the catalogue id of
// an object or collection type, else the built-in number.
int32_t member_tag(const TType* t) {
    if (!t) return 0;
    switch (t->type_id) {
    case PLS_OBJECT: return ((const TObject*)t)->udt_id;
    case PLS_VARRAY: return ((const TVarray*)t)->udt_id;
    case PLS_TAB: return ((const TTable*)t)->udt_id;
    default: return (int32_t)t->type_id;
    }
}

PlsObj* unpack_value(bool in_pkg, const char* data, int64_t len, TType* type);

// One member's bytes into cell: none is NULL; a member of an object or
// collection type its own unpacked value (NULL when it does not read as
// that type); other bytes copied.
void unpack_member(bool in_pkg, LMVar* cell, const char* p, int64_t n, TType* type) {
    if (n <= 0) return;
    if (is_udt_kind(type)) {
        PlsObj* sub = unpack_value(in_pkg, p, n, type);
        if (sub) pv_own(cell, sub, in_pkg);
        return;
    }
    LMVar v{};
    SetRef(&v, p, (uint32_t)n);
    pv_store(cell, &v, in_pkg ? 1 : 0);
}

PlsObj* unpack_value(bool in_pkg, const char* data, int64_t len, TType* type) {
    UdtPacked u;
    udt_check(data, len, u);
    if (u.kind == 0) {
        if (type->type_id != PLS_OBJECT) return nullptr;
        auto* t = (TObject*)type;
        if (u.count != t->attr_num) return nullptr;
        auto* o = (PlsObject*)make_pls_object(u.count, in_pkg);
        pls_stamp((PlsObj*)o, t->udt_db, t->udt_id);
        try {
            for (int i = 0; i < u.count; i++) {
                o->attr_tags[i] = member_tag(t->attrs[i].type);
                int64_t n;
                const char* p = udt_member(u, i, n);
                unpack_member(in_pkg, o->attrs[i], p, n, t->attrs[i].type);
            }
        } catch (LMEx1&) {
            free_obj(o);
            throw;
        }
        return (PlsObj*)o;
    }
    bool varray = u.kind == 1;
    if (type->type_id != (varray ? PLS_VARRAY : PLS_TAB)) return nullptr;
    TType* elem = varray ? ((TVarray*)type)->elem : ((TTable*)type)->elem;
    int32_t tag = elem ? member_tag(elem) : (int32_t)u.elem;
    PlsObj* c = varray ? make_pls_varray(((TVarray*)type)->limit, in_pkg, tag) : make_pls_tab(-1, in_pkg, tag);
    if (varray) pls_stamp(c, ((TVarray*)type)->udt_db, ((TVarray*)type)->udt_id);
    else pls_stamp(c, ((TTable*)type)->udt_db, ((TTable*)type)->udt_id);
    try {
        if (varray) varray_append(c, u.count, in_pkg);
        else tab_append(c, u.count, in_pkg);
        for (int i = 0; i < u.count; i++) {
            int64_t n;
            const char* p = udt_member(u, i, n);
            LMVar* cell = varray ? nth_varray_member(c, i + 1) : nth_tab_member(c, i + 1);
            unpack_member(in_pkg, cell, p, n, elem);
        }
    } catch (LMEx1&) {
        free_obj(c);
        throw;
    }
    return c;
}

}  // namespace

void* unpack_udt_data(bool in_pkg, const char* data, int len, TType* type) {
    if (!data || len <= 0 || !is_udt_kind(type)) return nullptr;
    return unpack_value(in_pkg, data, len, type);
}

// ---- fitting a procedural value to a type -----------------------------------------------------

namespace {

// Whether a member cell may be read as a member of type t: a value of an
// object or collection type must be NULL or such a value that fits t in
// turn; any other type takes no procedural object.
bool cell_fits(const LMVar* cell, TType* t, int depth);

// A recorded type number against the type: the catalogue id of a type of
// the catalog, the kind of a local one, the number of a built-in type.
bool tag_fits(int32_t tag, TType* t) {
    int32_t want = member_tag(t);
    return want ? tag == want : tag == (int32_t)t->type_id;
}

// The catalogue type a target type names: false for a type of the block.
bool catalog_type_of(const TType* t, int32_t* db, int32_t* id) {
    switch (t->type_id) {
    case PLS_OBJECT: *db = ((const TObject*)t)->udt_db, *id = ((const TObject*)t)->udt_id; break;
    case PLS_VARRAY: *db = ((const TVarray*)t)->udt_db, *id = ((const TVarray*)t)->udt_id; break;
    case PLS_TAB: *db = ((const TTable*)t)->udt_db, *id = ((const TTable*)t)->udt_id; break;
    default: return false;
    }
    return *id > 0;
}

// Whether an object of the catalogue type (db, id) is a value of the object
// type want: the type itself or one under it (a subtype's attributes begin
// with its supertype's).
bool object_type_under(int32_t db, int32_t id, int32_t want_db, int32_t want_id) {
    if (db == want_db && id == want_id) return true;
    TType* sub = get_udt(id, db);
    if (!sub || sub->type_id != PLS_OBJECT) return false;
    for (TObject* s = ((TObject*)sub)->super; s; s = s->super)
        if (s->udt_id == want_id && s->udt_db == want_db) return true;
    return false;
}

bool value_fits(const PlsObj* o, TType* type, int depth) {
    if (!o || !is_udt_kind(type) || o->tag != (int32_t)type->type_id || depth > 64) return false;
    // A target of the catalog takes values made as that type (an object
    // also values of a type under it); two types of one shape are two
    // types. A value of a type of the block records none and is judged by
    // its shape below.
    int32_t want_db = 0, want_id = 0, db = 0, id = 0;
    bool catalog = catalog_type_of(type, &want_db, &want_id);
    bool stamped = pls_stamp_of(o, &db, &id);
    if (catalog) {
        if (!stamped) return false;
        if (o->tag == PLS_OBJECT ? !object_type_under(db, id, want_db, want_id) : db != want_db || id != want_id)
            return false;
    }
    switch (o->tag) {
    case PLS_OBJECT: {
        auto* ob = (const PlsObject*)o;
        auto* t = (TObject*)type;
        // A value of the type has its attributes, one of a type under it
        // more of them after these.
        if (catalog ? ob->attr_count < t->attr_num : ob->attr_count != t->attr_num) return false;
        for (int i = 0; i < t->attr_num; i++) {
            TType* at = t->attrs[i].type;
            if (!at) return false;
            const LMVar* cell = ob->attrs[i];
            if (!cell || var_is_null(cell)) continue;
            // A value records the type each attribute was built as where
            // it was built from values (0: not recorded). The attributes of
            // a value made as its type are stored as their types; an
            // unrecorded scalar of any other value could be of any type and
            // is refused.
            int32_t tag = ob->attr_tags ? ob->attr_tags[i] : 0;
            if (tag ? !tag_fits(tag, at) : !catalog && !is_udt_kind(at)) return false;
            if (!cell_fits(cell, at, depth)) return false;
        }
        return true;
    }
    case PLS_VARRAY:
    case PLS_TAB: {
        bool varray = o->tag == PLS_VARRAY;
        TType* elem = varray ? ((TVarray*)type)->elem : ((TTable*)type)->elem;
        if (!elem) return false;
        int32_t tag = varray ? ((const PlsVarray*)o)->elem_type : ((const PlsTab*)o)->elem_type;
        // A collection of objects may record its element's kind only; its
        // members are then checked one by one.
        if (tag != (int32_t)elem->type_id && !tag_fits(tag, elem)) return false;
        if (varray) {
            auto* v = (PlsVarray*)o;
            int32_t limit = ((TVarray*)type)->limit;
            if (limit > 0 && v->last > limit) return false;
            for (int i = 0; i < v->last; i++)
                if (!cell_fits(&pls_members(v)[i], elem, depth)) return false;
            return true;
        }
        auto* tb = (PlsTab*)o;
        for (int i = 1; i <= tb->last; i++)
            if (!cell_fits(tab_slot(tb, i), elem, depth)) return false;
        return true;
    }
    default:
        return false;
    }
}

bool cell_fits(const LMVar* cell, TType* t, int depth) {
    if (!cell || var_is_null(cell)) return true;
    bool obj = (cell->flags & VAR_DESC) != 0 && cell->value.ptr;
    if (!is_udt_kind(t)) return !obj;
    return obj && value_fits((const PlsObj*)cell->value.ptr, t, depth + 1);
}

}  // namespace

bool pls_value_fits(void* obj, TType* type) { return value_fits((const PlsObj*)obj, type, 0); }

void pls_stamp(PlsObj* obj, int32_t db, int32_t id) {
    if (!obj || id <= 0) return;
    switch (obj->tag) {
    case PLS_OBJECT: ((PlsObject*)obj)->type_db = db, ((PlsObject*)obj)->type_id = id; break;
    case PLS_VARRAY: ((PlsVarray*)obj)->type_db = db, ((PlsVarray*)obj)->type_id = id; break;
    case PLS_TAB: ((PlsTab*)obj)->type_db = db, ((PlsTab*)obj)->type_id = id; break;
    default: break;
    }
}

bool pls_stamp_of(const PlsObj* obj, int32_t* db, int32_t* id) {
    if (!obj) return false;
    switch (obj->tag) {
    case PLS_OBJECT: *db = ((const PlsObject*)obj)->type_db, *id = ((const PlsObject*)obj)->type_id; break;
    case PLS_VARRAY: *db = ((const PlsVarray*)obj)->type_db, *id = ((const PlsVarray*)obj)->type_id; break;
    case PLS_TAB: *db = ((const PlsTab*)obj)->type_db, *id = ((const PlsTab*)obj)->type_id; break;
    default: return false;
    }
    return *id > 0;
}

void pls_tag_object(PlsObj* obj, TType* type) {
    if (!obj || obj->tag != PLS_OBJECT || !type || type->type_id != PLS_OBJECT) return;
    auto* o = (PlsObject*)obj;
    auto* t = (TObject*)type;
    // A constructor's SELF is a new object of its type.
    if (!o->type_id) pls_stamp(obj, t->udt_db, t->udt_id);
    if (o->attr_count != t->attr_num || !o->attr_tags) return;
    for (int i = 0; i < t->attr_num; i++)
        if (!o->attr_tags[i]) o->attr_tags[i] = member_tag(t->attrs[i].type);
}
