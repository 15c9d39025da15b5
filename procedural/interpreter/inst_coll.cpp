// Records and collections: the INIT and constructor instructions, COUNT and
// the navigation instructions, member reads and writes, the pointer
// instructions, DELETE, EXISTS, EXTEND, LIMIT and TRIM, and the session
// variable instructions.
//
// A collection operand is a cell holding a collection reference (VAR_DESC
// and the value's tag); a NULL cell is an uninitialised collection; a
// non-NULL cell without a reference "holds no collection". Reads leave
// borrowed views, except that a result taken from a collection its own cell
// owned (a function's result subscripted at once) is copied before that
// collection is freed. Errors of the value layer are dispatched like the
// instructions' own.
#include <cstring>
#include <string>

#include "memory/memctx.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "session/user_vars.h"
#include "types/core/ttype.h"
#include "types/numeric/decimal.h"
#include "types/string/strconv.h"

namespace {

enum { ERR_SUBSCRIPT = 1042, ERR_STR_TOO_LONG = 963 };

LMVar* at(Run& r, int k) { return &r.stack[r.sp - 1 - k]; }  // k 0 the top

PlsObj* coll_of(const LMVar* c, int32_t tag) {
    if (var_is_null(c) || !(c->flags & VAR_DESC) || !c->value.ptr) return nullptr;
    PlsObj* o = (PlsObj*)c->value.ptr;
    return o->tag == tag ? o : nullptr;
}
bool in_pkg(const LMVar* c) { return c->flags2 & PV_PKG; }
bool owns(const LMVar* c) { return (c->flags & VAR_DESC) && (c->flags2 & VAR_OWN_OBJ); }
int32_t i4(const LMVar* c) { return c->value.i4; }

// The result res replaces the collection cell c: copied first when c owns
// the collection res may point into.
void put(Run& r, LMVar* c, LMVar& res) {
    if (owns(c) && !var_is_null(&res) && (res.flags & (VAR_OUT_LINE | VAR_DESC)) && !(res.buf && res.value.ptr == res.buf)) {
        LMVar copy{};
        CopyVar(r.ex->mem, &copy, &res);
        res = copy;
    }
    // A view carries no mark of the member it shows but where its value
    // lives.
    res.flags2 &= (uint8_t)(VAR_OWN_OBJ | (uint8_t)PV_PKG);
    ReleaseVar(c);
    *c = res;
}

// Replaces the cells from `from` up to the top by res in cell `from`.
int finish(Run& r, int32_t from, LMVar& res) {
    LMVar* c = &r.stack[from];
    for (int32_t i = r.sp - 1; i > from; i--) ReleaseVar(&r.stack[i]);
    put(r, c, res);
    r.sp = from + 1;
    r.ip = r.next;
    return PL_NEXT;
}

int fail_keep(Run& r, int32_t idx, int32_t arg) {
    pl_fail(r, idx, arg);
    return PL_DISPATCH;
}

// Marks o as a value of the catalogue type the instruction at ip makes
// (image.h); nothing when it makes a value of a type of the block.
void stamp_site(const Run& r, int32_t ip, PlsObj* o) {
    if (const PlTypeSite* s = get_type_site(r.proc, ip)) pls_stamp(o, s->db, s->type_id);
}

// Makes the composite value of an INIT instruction into the variable.
int init_var(Run& r, const int32_t* w, int32_t op) {
    LMVar* c = pl_resolve(r, w[1]);
    int32_t ip = r.ip;
    r.ip = r.next;
    if (!c) return PL_NEXT;
    bool pkg = w[1] > PL_LOCAL_MAX || in_pkg(c);
    PlsObj* o;
    switch (op) {
    case 299: o = make_pls_tab(-1, pkg, w[2]); break;
    case 300: o = make_pls_itab(w[3], pkg, w[2]); break;
    case 301: o = make_pls_record(w[2], pkg); break;
    case 302: o = make_pls_object(w[2], pkg); break;
    default: o = make_pls_varray(w[2], pkg, w[3]); break;
    }
    stamp_site(r, ip, o);
    ReleaseVar(c);
    pv_own(c, o, pkg);
    return PL_NEXT;
}

// BUILD_TAB, BUILD_VARRAY, BUILD_REC, BUILD_ITAB: the NUM values on top
// moved (or copied) into a new value, which takes the first operand's cell.
int build(Run& r, const int32_t* w, int32_t op) {
    int32_t num = op == 306 ? w[1] : op == 308 ? w[2] : w[1];
    int32_t first = r.sp - num;
    if (num == 0) {
        if (!pl_push_check(r)) return PL_DISPATCH;
        memset((void*)&r.stack[r.sp], 0, sizeof(LMVar));
        r.sp++;
    }
    PlsObj* o;
    switch (op) {
    case 304:
        o = make_pls_tab(-1, false, w[2]);
        tab_append(o, num, false);
        for (int32_t i = 0; i < num; i++) pv_store(nth_tab_member(o, i + 1), &r.stack[first + i], 0);
        break;
    case 308:
        o = make_pls_varray(w[1], false, w[3]);
        try {
            varray_append(o, num, false);
        } catch (LMEx1&) {
            free_obj(o);
            throw;
        }
        for (int32_t i = 0; i < num; i++) pv_store(nth_varray_member(o, i + 1), &r.stack[first + i], 0);
        break;
    case 306:
        o = make_pls_record(num, false);
        for (int32_t i = 0; i < num; i++) pv_store(&pls_fields((PlsRecord*)o)[i], &r.stack[first + i], 0);
        break;
    default:
        o = make_pls_itab(w[3], false, w[2]);
        for (int32_t i = 0; i < num; i++) append_itab_with_data(o, &r.stack[first + i], false);
        break;
    }
    stamp_site(r, r.ip, o);
    LMVar res{};
    pv_own(&res, o, false);
    if (num == 0) first = r.sp - 1;
    return finish(r, first, res);
}

// BUILD_OBJCET FN: FN attribute values, then FN type numbers, become one
// object in the first operand's cell.
int build_object(Run& r, const int32_t* w) {
    int32_t n = w[1];
    if (n < 0 || n > PLS_OBJ_MAX_ATTR || r.sp - 2 * n < r.base) lm_raise(3, 172);
    if (n == 0) {
        if (!pl_push_check(r)) return PL_DISPATCH;
        memset((void*)&r.stack[r.sp], 0, sizeof(LMVar));
        r.sp++;
    }
    int32_t first = n == 0 ? r.sp - 1 : r.sp - 2 * n;
    PlsObject* o = (PlsObject*)make_pls_object(n, false);
    stamp_site(r, r.ip, (PlsObj*)o);
    for (int32_t i = 0; i < n; i++) {
        LMVar* tn = &r.stack[first + n + i];
        o->attr_tags[i] = var_is_null(tn) ? 0 : i4(tn);
        pv_store(o->attrs[i], &r.stack[first + i], 0);
    }
    LMVar res{};
    pv_own(&res, (PlsObj*)o, false);
    return finish(r, first, res);
}

// COUNT, FIRST, LAST, NEXT, PREV, FIRST_AT of the three kinds.
int navigate(Run& r, int32_t op) {
    int kind = op <= 316 ? PLS_TAB : op <= 322 ? PLS_ITAB : PLS_VARRAY;
    int f = (op - 311) % 6;  // 0 COUNT, 1 FIRST, 2 FIRST_AT, 3 LAST, 4 NEXT, 5 PREV
    int32_t args = (f == 2 || f == 4 || f == 5) ? 1 : 0;
    int32_t from = r.sp - 1 - args;
    LMVar* c = &r.stack[from];
    LMVar* a = args ? at(r, 0) : nullptr;
    PlsObj* o = coll_of(c, kind);
    LMVar res{};
    bool null_coll = var_is_null(c);
    if (f == 0) {
        if (!o) {
            if (kind == PLS_TAB || (kind == PLS_VARRAY && !null_coll)) return fail_keep(r, ERR_FUNC_10119, 0);
            return finish(r, from, res);
        }
        int32_t n = kind == PLS_TAB ? ((PlsTab*)o)->count : kind == PLS_ITAB ? ((PlsITab*)o)->count
                                                                               : ((PlsVarray*)o)->count;
        set_i4(&res, n);
        return finish(r, from, res);
    }
    if (null_coll || (a && var_is_null(a) && f != 2)) return finish(r, from, res);
    if (!o) {
        if (kind == PLS_ITAB) return finish(r, from, res);
        return fail_keep(r, ERR_FUNC_10119, 0);
    }
    switch (kind * 10 + f) {
    case PLS_TAB * 10 + 1: tab_first(o, &res); break;
    case PLS_TAB * 10 + 2: tab_first_at(o, a, &res); break;
    case PLS_TAB * 10 + 3: tab_last(o, &res); break;
    case PLS_TAB * 10 + 4: tab_next(o, i4(a), &res); break;
    case PLS_TAB * 10 + 5: tab_prev(o, i4(a), &res); break;
    case PLS_VARRAY * 10 + 1: varray_first(o, &res); break;
    case PLS_VARRAY * 10 + 2: varray_first_at(o, a, &res); break;
    case PLS_VARRAY * 10 + 3: varray_last(o, &res); break;
    case PLS_VARRAY * 10 + 4: varray_next(o, i4(a), &res); break;
    case PLS_VARRAY * 10 + 5: varray_prev(o, i4(a), &res); break;
    case PLS_ITAB * 10 + 1: itab_first(o, &res); break;
    case PLS_ITAB * 10 + 2:
        if (!var_is_null(a)) itab_first_at(o, a, &res);
        break;
    case PLS_ITAB * 10 + 3: itab_last(o, &res); break;
    case PLS_ITAB * 10 + 4: itab_next(o, a, &res); break;
    default: itab_prev(o, a, &res); break;
    }
    return finish(r, from, res);
}

// A value that fits member type elem under modifier mod (a CHAR's length
// in characters, a NUMERIC's precision and scale): 0 or the error.
int32_t member_check(Run& r, LMVar* v, int32_t elem, int32_t mod) {
    if (var_is_null(v) || mod <= 0) return 0;
    if (elem == TYPE_CHAR) {
        const CharSet* cs = r.thd->charset;
        int bytes = cs ? strnlen(cs, var_data(v), (int)v->len, mod) : mod;
        if (bytes < (int)v->len) return ERR_STR_TOO_LONG;
    }
    if (elem == TYPE_NUM) {
        int16_t s = (int16_t)(mod & 0xFFFF);
        const uint8_t* d = (const uint8_t*)var_data(v);
        if (s != -1 && check_numeric(d, (int)v->len, mod) != DEC_OK) return ERR_DATA_LEN;
    }
    return 0;
}

// GET_TAB_MEMBER, GET_VARRAY_MEMBER, GET_ITAB_MEMBER, GET_ITAB_UDT_MEMBER.
int get_member(Run& r, int32_t op) {
    int32_t from = r.sp - 2;
    LMVar* c = &r.stack[from];
    LMVar* k = at(r, 0);
    LMVar res{};
    if (op == 346 && var_is_null(k)) return fail_keep(r, ERR_TYPE_17098, 0);
    if (op == 337 || op == 343) {
        PlsObj* o = coll_of(c, PLS_ITAB);
        if (!o || var_is_null(k)) return finish(r, from, res);
        if (op == 337) get_itab_member(o, k, &res);
        else get_itab_udt_member(o, k, &res);
        return finish(r, from, res);
    }
    int kind = op == 335 ? PLS_TAB : PLS_VARRAY;
    if (var_is_null(c) || var_is_null(k)) return finish(r, from, res);
    PlsObj* o = coll_of(c, kind);
    if (!o) return fail_keep(r, ERR_FUNC_10119, 0);
    if (kind == PLS_TAB) get_pls_tab_member(o, i4(k), &res);
    else get_pls_varray_member(o, i4(k), &res);
    return finish(r, from, res);
}

// SET_TAB_MEMBER, SET_VARRAY_MEMBER, SET_ITAB_MEMBER: collection, key, value.
int set_member(Run& r, int32_t op, const int32_t* w) {
    int32_t from = r.sp - 3;
    LMVar* c = &r.stack[from];
    LMVar* k = &r.stack[from + 1];
    LMVar* v = &r.stack[from + 2];
    int kind = op == 336 ? PLS_TAB : op == 347 ? PLS_VARRAY : PLS_ITAB;
    PlsObj* o = coll_of(c, kind);
    int32_t err = 0;
    // An assignment into an uninitialised collection, or with a NULL
    // subscript, is an error as the reads are: dropping the value while
    // the statement succeeds would be a wrong answer.
    if (!o) err = ERR_FUNC_10119;
    else if (var_is_null(k)) err = ERR_TYPE_17098;
    else if (kind != PLS_ITAB) err = member_check(r, v, kind == PLS_TAB ? ((PlsTab*)o)->elem_type : ((PlsVarray*)o)->elem_type, w[1]);
    if (err) return fail_keep(r, err, 0);
    int mode = in_pkg(c) ? 1 : 0;
    if (kind == PLS_TAB) set_tab_member(o, i4(k), v, mode);
    else if (kind == PLS_VARRAY) set_varray_member(o, i4(k), v, mode);
    else set_itab_member(o, k, v, mode);
    pl_clear_range(r, from, r.sp);
    r.sp = from;
    r.ip = r.next;
    return PL_NEXT;
}

// GET_ITAB_REC_MEMBER .. GET_ITAB_ITAB_MEMBER: the member made when missing.
int get_itab_container_op(Run& r, int32_t op, const int32_t* w) {
    int32_t from = r.sp - 2;
    LMVar* c = &r.stack[from];
    LMVar* k = at(r, 0);
    LMVar res{};
    PlsObj* o = coll_of(c, PLS_ITAB);
    // The member is made for a store into it: with a NULL subscript the
    // store would be dropped while the statement succeeds.
    if (o && var_is_null(k)) return fail_keep(r, ERR_TYPE_17098, 0);
    if (!o) return finish(r, from, res);
    static const int kinds[] = {PLS_RECORD, PLS_OBJECT, PLS_VARRAY, PLS_TAB, PLS_ITAB};
    int kind = kinds[op - 338];
    int a = w[1], b = (op == 340 || op == 342) ? w[2] : 0;
    get_itab_container(o, in_pkg(c), kind, a, b, k, &res);
    // A container made for the store is a value of the element type.
    int32_t db, id;
    if ((res.flags & VAR_DESC) && res.value.ptr && !pls_stamp_of((PlsObj*)res.value.ptr, &db, &id))
        stamp_site(r, r.ip, (PlsObj*)res.value.ptr);
    return finish(r, from, res);
}

// GET_REC_MEMBER, GET_OBJ_MEMBER.
int get_field(Run& r, int32_t op, const int32_t* w) {
    int32_t from = r.sp - 1;
    LMVar* c = &r.stack[from];
    LMVar res{};
    int32_t fno = w[1];
    if (op == 348) {
        PlsObj* o = coll_of(c, PLS_RECORD);
        if (o && fno >= 0 && fno < ((PlsRecord*)o)->field_count) pv_view(&res, &pls_fields((PlsRecord*)o)[fno]);
    } else {
        PlsObj* o = coll_of(c, PLS_OBJECT);
        PlsObject* ob = (PlsObject*)o;
        if (ob && fno >= 0 && fno < ob->attr_count && ob->attrs[fno]) pv_view(&res, ob->attrs[fno]);
        else if (!var_is_null(c) && !(c->flags & VAR_DESC)) return pl_not_supported(r);  // a packed object value
    }
    res.flags2 &= (uint8_t)~PV_ASSIGNED;
    return finish(r, from, res);
}

// SET_REC_MEMBER, SET_OBJ_MEMBER: container, value.
int set_field(Run& r, int32_t op, const int32_t* w) {
    int32_t from = r.sp - 2;
    LMVar* c = &r.stack[from];
    LMVar* v = &r.stack[from + 1];
    int32_t fno = w[1];
    LMVar* f = nullptr;
    if (op == 349) {
        PlsObj* o = coll_of(c, PLS_RECORD);
        // A field of no record (an element that is NULL, a NULL record):
        // as for an object's attribute, the value is not dropped while the
        // statement succeeds.
        if (!o) return fail_keep(r, ERR_FUNC_10119, 0);
        if (fno >= 0 && fno < ((PlsRecord*)o)->field_count) f = &pls_fields((PlsRecord*)o)[fno];
    } else {
        PlsObject* ob = (PlsObject*)coll_of(c, PLS_OBJECT);
        // An attribute of no object (a NULL attribute or element of object
        // type): dropping the value while the statement succeeds would be a
        // wrong answer.
        if (!ob) return fail_keep(r, ERR_FUNC_10119, 0);
        if (fno >= 0 && fno < ob->attr_count) f = ob->attrs[fno];
    }
    if (f) {
        pv_store(f, v, in_pkg(c) ? 1 : 0);
        if (op == 349) f->flags2 |= PV_ASSIGNED;
    }
    pl_clear_range(r, from, r.sp);
    r.sp = from;
    r.ip = r.next;
    return PL_NEXT;
}

// The pointer instructions: a pointer cell (flags 0x0A, len 0) to a cell.
void make_ptr(LMVar* c, LMVar* target) {
    ReleaseVar(c);
    c->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    c->value.ptr = target;
}

int ptr_op(Run& r, int32_t op, const int32_t* w) {
    if (op == 329) {
        LMVar* v = pl_resolve(r, w[1]);
        LMVar* c = &r.stack[r.sp++];
        memset((void*)c, 0, sizeof *c);
        c->flags = VAR_NOT_NULL | VAR_OUT_LINE;
        c->value.ptr = v;
        r.ip = r.next;
        return pl_push_check(r) ? PL_NEXT : PL_DISPATCH;
    }
    if (op == 333 || op == 334) {
        LMVar* c = at(r, 0);
        LMVar* f = nullptr;
        if (op == 333) {
            PlsObj* o = coll_of(c, PLS_RECORD);
            if (o && w[1] >= 0 && w[1] < ((PlsRecord*)o)->field_count) f = &pls_fields((PlsRecord*)o)[w[1]];
        } else {
            PlsObject* ob = (PlsObject*)coll_of(c, PLS_OBJECT);
            if (ob && w[1] >= 0 && w[1] < ob->attr_count) f = ob->attrs[w[1]];
        }
        if (!f || owns(c)) {
            ReleaseVar(c);
        } else {
            f->flags2 = (uint8_t)((f->flags2 & ~PV_PKG) | (c->flags2 & PV_PKG));
            make_ptr(c, f);
        }
        r.ip = r.next;
        return PL_NEXT;
    }
    int32_t from = r.sp - 2;
    LMVar* c = &r.stack[from];
    LMVar* k = at(r, 0);
    LMVar* target = nullptr;
    // The pointer is stored through (an INTO target): as for a store into
    // the member, a NULL subscript is an error, not a value dropped while
    // the statement succeeds.
    if (op == 331) {
        PlsObj* o = coll_of(c, PLS_ITAB);
        if (o && var_is_null(k)) return fail_keep(r, ERR_TYPE_17098, 0);
        if (o && !owns(c)) target = get_itab_member_addr(o, k, in_pkg(c));
    } else if (!var_is_null(c)) {
        int kind = op == 330 ? PLS_TAB : PLS_VARRAY;
        PlsObj* o = coll_of(c, kind);
        if (!o) return fail_keep(r, ERR_FUNC_10119, 0);
        if (var_is_null(k)) return fail_keep(r, ERR_TYPE_17098, 0);
        int32_t i = i4(k);
        int32_t last = kind == PLS_TAB ? ((PlsTab*)o)->last : ((PlsVarray*)o)->last;
        if (i < 1 || i > last) return fail_keep(r, ERR_SUBSCRIPT, i);
        target = kind == PLS_TAB ? nth_tab_member(o, i) : &pls_members((PlsVarray*)o)[i - 1];
        if (owns(c)) target = nullptr;
    }
    ReleaseVar(k);
    r.sp = from + 1;
    if (target) {
        target->flags2 = (uint8_t)((target->flags2 & ~PV_PKG) | (c->flags2 & PV_PKG));
        make_ptr(c, target);
    } else {
        ReleaseVar(c);
    }
    r.ip = r.next;
    return PL_NEXT;
}

// DELETE, EXISTS, EXTEND, LIMIT, TRIM.
int method(Run& r, int32_t op, const int32_t* w) {
    int32_t args;
    switch (op) {
    case 356: case 358: case 361: case 363: case 366: case 371: case 373: case 375: case 377: case 380: case 382:
    case 385: case 389:
        args = 1;
        break;
    case 357: case 362: case 364: case 367: case 374: case 381: case 383: case 386:
        args = 2;
        break;
    default:
        args = 0;
        break;
    }
    int32_t from = r.sp - 1 - args;
    LMVar* c = &r.stack[from];
    LMVar* a1 = args >= 1 ? &r.stack[from + 1] : nullptr;
    LMVar* a2 = args >= 2 ? &r.stack[from + 2] : nullptr;
    bool any_null = var_is_null(c) || (a1 && var_is_null(a1)) || (a2 && var_is_null(a2));
    LMVar res{};
    int kind = (op >= 355 && op <= 368) || op == 370 || op == 371 ? PLS_TAB
             : (op >= 369 && op <= 375 && op != 370 && op != 371) ? PLS_ITAB : PLS_VARRAY;
    PlsObj* o = coll_of(c, kind);
    bool pkg = in_pkg(c);
    // EXISTS never fails.
    if (op == 358 || op == 375 || op == 377) {
        bool b = false;
        if (o && !any_null) {
            b = op == 358 ? tab_member_exist(o, i4(a1)) : op == 375 ? itab_member_exist(o, a1)
                                                                     : varray_member_exist(o, i4(a1));
        }
        set_bool(&res, b);
        return finish(r, from, res);
    }
    if (op == 368 || op == 369) return finish(r, from, res);  // no limit
    if (op == 387) {
        if (o) set_i4(&res, ((PlsVarray*)o)->limit);
        return finish(r, from, res);
    }
    if (kind == PLS_ITAB) {  // DEL_ITAB_MEMBER*
        if (o && !any_null) del_itab_member(o, a1, a2);
        return finish(r, from, res);
    }
    if (any_null) {
        // DELETE, EXTEND, TRIM of a NULL collection or with a NULL argument do nothing.
        return finish(r, from, res);
    }
    if (!o) {
        if (op == 376) return finish(r, from, res);
        if (op == 370) return finish(r, from, res);
        return fail_keep(r, ERR_FUNC_10119, 0);
    }
    PlsTab* t = (PlsTab*)o;
    PlsVarray* v = (PlsVarray*)o;
    int32_t n = a1 ? i4(a1) : 1;
    switch (op) {
    case 355: del_tab_member(o, 1, t->last); break;
    case 356: del_tab_member1(o, n); break;
    case 357: del_tab_member(o, n, i4(a2)); break;
    case 376: del_varray_member(o); break;
    case 370: tab_trim(o, 1); break;
    case 371:
        if (n < 0) return fail_keep(r, ERR_DATA_LEN, n);
        if (n > t->last) return fail_keep(r, ERR_SUBSCRIPT, n);
        tab_trim(o, n);
        break;
    case 388:
        if (v->last > 0) varray_trim(o, 1);  // an empty varray trims nothing
        break;
    case 389:
        if (n < 0) return fail_keep(r, ERR_DATA_LEN, n);
        if (n > v->last) return fail_keep(r, ERR_SUBSCRIPT, n);
        varray_trim(o, n);
        break;
    default: {
        // EXTEND: 359..367 nested tables, 378..386 varrays.
        bool tab = op <= 367;
        int f = tab ? op - 359 : op - 378;  // 0 one, 1 R, 2 N, 3 N_COPY, 4 NR, 5 NR_COPY, 6 OBJ, 7 NOBJ, 8 NOBJ_COPY
        bool counted = f == 2 || f == 3 || f == 4 || f == 5 || f == 7 || f == 8;
        bool copy = f == 3 || f == 5 || f == 8;
        if (!counted) n = 1;
        if (n < 0) return fail_keep(r, ERR_DATA_LEN, n);
        if (!tab && counted && (int64_t)n > (int64_t)v->limit - v->last) return fail_keep(r, ERR_SUBSCRIPT, n);
        int32_t i = copy ? i4(a2) : 0;
        int32_t last = tab ? t->last : v->last;
        if (copy && (i < 1 || i > last)) return fail_keep(r, ERR_SUBSCRIPT, i);
        int32_t fn = (f == 1 || f == 4 || f == 5 || f >= 6) ? w[1] : 0;
        if (f == 6 || f == 7) {
            // New objects of FN NULL attributes.
            if (fn < 0 || fn > PLS_OBJ_MAX_ATTR) lm_raise(3, 172);
            if (tab) tab_append(o, n, pkg);
            else varray_append(o, n, pkg);
            for (int32_t k = 1; k <= n; k++) {
                LMVar* cell = tab ? nth_tab_member(o, last + k) : nth_varray_member(o, last + k);
                ReleaseVar(cell);
                PlsObj* no = make_pls_object(fn, pkg);
                stamp_site(r, r.ip, no);
                pv_own(cell, no, pkg);
            }
        } else if (copy) {
            if (tab) tab_append_copy(o, n, i, pkg);
            else varray_append_copy(o, n, i, pkg);
        } else if (f == 1 || f == 4) {
            if (tab) tab_append_r(o, fn, n, pkg);
            else varray_append_r(o, fn, n, pkg);
        } else {
            if (tab) tab_append(o, n, pkg);
            else varray_append(o, n, pkg);
        }
        break;
    }
    }
    return finish(r, from, res);
}

// SET_SESS_VAR: value, name, type; GET_SESS_VAR: name -> value.
int sess_var(Run& r, int32_t op) {
    // The operands are cells of this frame's operand stack, never below it.
    if (r.sp - (op == 390 ? 3 : 1) < r.base) lm_raise(3, 172);
    if (op == 390) {
        int32_t from = r.sp - 3;
        LMVar* v = &r.stack[from];
        LMVar* name = &r.stack[from + 1];
        LMVar* type = &r.stack[from + 2];
        std::string n(var_data(name), name->len);
        update_variable(n.c_str(), v, var_is_null(type) ? 0 : i4(type));
        pl_clear_range(r, from, r.sp);
        r.sp = from;
        r.ip = r.next;
        return PL_NEXT;
    }
    int32_t from = r.sp - 1;
    LMVar* name = &r.stack[from];
    LMVar res{};
    SessionVarEntry* e =
        r.dbc ? get_session_var(r.dbc, var_data(name), (int)name->len, 0) : nullptr;
    if (e && !var_is_null(&e->value)) CopyVar(r.ex->mem, &res, &e->value);
    ReleaseVar(name);
    *name = res;
    r.ip = r.next;
    return PL_NEXT;
}

// Makes the thread's current context the call memory while a step runs, so
// every value a step makes lives as long as the call's variables.
struct CallMem {
    Thd* t;
    MemCtx* saved;
    CallMem(Run& r) : t(r.thd), saved(r.thd->curr_mem) { t->curr_mem = r.ex->mem; }
    ~CallMem() { t->curr_mem = saved; }
};

}  // namespace

int pl_step_coll(Run& r, int32_t op) {
    const int32_t* w = r.code + r.ip;
    CallMem guard(r);
    try {
        switch (op) {
        case 299: case 300: case 301: case 302: case 303: return init_var(r, w, op);
        case 304: case 305: case 306: case 308: return build(r, w, op);
        case 309: {
            if (!pl_push_check(r)) return PL_DISPATCH;
            PlsObj* o = make_pls_record(w[1], false);
            LMVar* c = &r.stack[r.sp++];
            pv_own(c, o, false);
            r.ip = r.next;
            return PL_NEXT;
        }
        case 310: {
            if (!pl_push_check(r)) return PL_DISPATCH;
            PlsObj* o = make_pls_object(w[1], false);
            LMVar* c = &r.stack[r.sp++];
            memset((void*)c, 0, sizeof *c);
            pv_own(c, o, false);
            r.ip = r.next;
            return PL_NEXT;
        }
        case 307: return build_object(r, w);
        case 335: case 337: case 343: case 346: return get_member(r, op);
        case 336: case 344: case 347: return set_member(r, op, w);
        case 338: case 339: case 340: case 341: case 342: return get_itab_container_op(r, op, w);
        case 345: return pl_not_supported(r);
        case 348: case 350: return get_field(r, op, w);
        case 349: case 351: return set_field(r, op, w);
        case 390: case 391: return sess_var(r, op);
        default: break;
        }
        if (op >= 311 && op <= 328) return navigate(r, op);
        if (op >= 329 && op <= 334) return ptr_op(r, op, w);
        if (op >= 355 && op <= 389) return method(r, op, w);
        return pl_not_supported(r);
    } catch (LMEx1&) {
        // The value layer's errors dispatch to the block's handlers; the
        // operand cells stay where they are.
        r.exc_state = r.thd->err_level;
        r.exc_code = r.thd->err_code;
        r.exc_text[0] = 0;
        return PL_DISPATCH;
    }
}
