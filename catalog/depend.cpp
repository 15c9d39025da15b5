// Object dependencies: the rows of SYS_DEPENDS, the walk over dependants
// and the lock, close and invalidate steps DDL runs before it changes or
// drops an object.
//
// Lock order (all cluster-wide X object locks held to the end of the DDL
// transaction): the object, the tables its foreign keys refer to, the
// dependants in walk order, then, for a code object, the cached objects
// bound to it or to anything closed with it, level by level. Nothing is closed or invalidated before every
// lock is granted, so a time-out (874) leaves the caches untouched.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/depend.h"

#include <cstring>

#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/index.h"
#include "catalog/obj_state.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/pl_objects.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "sql/auth_chk.h"
#include "types/core/lmvar.h"
#include "catalog/notice_at_commit.h"

namespace {

enum { ERR_LOCK_TIMEOUT = 874 };  // 资源忙(加锁超时)
enum { NOTICE_INDEX_INVALID = 12, NOTICE_TRIGGER = 24, NOTICE_RELOAD = 26, NOTICE_CLOSE = 32 };

Table* sys_depends() {
    Table* t = get_sys_table(0, "SYS_DEPENDS");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_DEPENDS");  // 表或视图%s不存在
    return t;
}

Record* new_row() {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + CATA_ROW_MAX_COLS * sizeof(LMVar)));
    r->col_num = CATA_ROW_MAX_COLS;
    return r;
}

// Calls fn on every row with column = id; fn may remove the row.
template <typename Fn>
void walk(int32_t db, const char* column, int32_t id, bool for_change, Fn fn) {
    Table* sys = sys_depends();
    LMVar v{};
    set_i4(&v, id);
    CScan scan(db, sys, column, &v, for_change);
    if (!scan.begin()) return;
    while (scan.next())
        if (!fn(&scan)) return;
}

// The base object of a trigger by id (zeroed when unknown or without the
// code-object catalog).
ObjInfo trig_base(int32_t db, int32_t trig_id) {
    ObjInfo (*fn)(int32_t, int32_t) = get_trig_obj_info;
    return fn ? fn(db, trig_id) : ObjInfo{};
}

uint64_t obj_lock_id(int32_t db, int32_t id) { return table_obj_lock_id(db, id); }

void xlock(int32_t db, int32_t id, int32_t timeout_ms) {
    if (glock(obj_lock_id(db, id), LOCK_X, timeout_ms) == LOCK_REFUSED) lm_raise(3, ERR_LOCK_TIMEOUT);
}

// A trigger calling an object of this type holds its compiled code.
bool calls_code(int32_t type) { return type == OBJ_PROCEDURE || type == OBJ_PACKAGE || type == OBJ_UDT; }

struct Bound {
    int32_t type;
    int32_t id;
};

// The code objects being closed at one level of the walk below, and every
// id already met (the DDL's object included), so that the walk ends.
struct Roots {
    List* level;  // of Bound*
    List* seen;   // of ids
};

bool binds_any(LMDBObj* o, void* arg) {
    auto* r = (Roots*)arg;
    bool (*fn)(LMDBObj*, int32_t, int32_t) = code_binds;
    if (!fn || int_member(o->obj_id, r->seen)) return false;
    for (List* l = r->level; l; l = l->next) {
        auto* b = (Bound*)l->datum.ptr;
        if (fn(o, b->type, b->id)) return true;
    }
    return false;
}

// Locks in X what a dependency row names: the object, or the table of an
// index, or the base table (or view, when code is closed) of a trigger.
void lock_dep(int32_t db, int32_t type, const DependObj* o, int32_t timeout_ms) {
    if (o->type2 == OBJ_INDEX) {
        int32_t t = get_index_table_oid(db, o->id2);
        if (t) xlock(db, t, timeout_ms);
    } else if (o->type2 == OBJ_TRIGGER) {
        ObjInfo base = trig_base(db, o->id2);
        if (base.obj_type == OBJ_TABLE) {
            xlock(db, base.obj_id, timeout_ms);
        } else if (base.obj_type == OBJ_VIEW && calls_code(type)) {
            // The view's triggers are cached with it and leave with it:
            // no statement may be using the view then.
            if (glock(view_obj_lock_id(db, base.obj_id), LOCK_X, timeout_ms) == LOCK_REFUSED)
                lm_raise(3, ERR_LOCK_TIMEOUT);
        }
    } else {
        xlock(db, o->id2, timeout_ms);
    }
}

void add_root(List** level, int32_t type, int32_t id) {
    if (!calls_code(type)) return;
    auto* b = (Bound*)mc_alloc0(curr_mem(), sizeof(Bound));
    b->type = type;
    b->id = id;
    *level = lappend(*level, b);
}

void free_level(List* level) {
    for (List* l = level; l; l = l->next) mc_free(l->datum.ptr);
    freeList(level);
}

void close_cached(int32_t db, int32_t id);

// The cached objects whose compiled code points into the code object, or
// into anything closed because of it, leave the cache too, whatever the
// dependency rows say (a call through a synonym binds what the synonym
// named at the load, which the rows written at the creation may not name).
// Each closed object is a new starting point: its own binders, and its
// dependants by rows, which point into it. The cache is searched for one
// level only once that level is locked in X: a load that binds an object
// holds S on it until it has cached its result, so nothing binding a locked
// object can enter the cache after the search. Everything is locked before
// anything is closed.
void close_binders(int32_t db, int32_t type, int32_t id, const List* deps, int32_t timeout_ms) {
    Roots r{nullptr, lappendi(nullptr, id)};
    List* level = nullptr;
    add_root(&level, type, id);
    for (const List* d = deps; d; d = d->next) {
        auto* o = (const DependObj*)d->datum.ptr;
        if (int_member(o->id2, r.seen)) continue;
        r.seen = lappendi(r.seen, o->id2);
        add_root(&level, o->type2, o->id2);
    }
    List* closing = nullptr;     // ids of the binders
    List* bound_deps = nullptr;  // their dependants by rows (DependObj*)
    while (level) {
        r.level = level;
        List* found = cache_find_objs(db, binds_any, &r);
        List* next = nullptr;
        for (List* f = found; f; f = f->next) {
            int32_t bid = f->datum.ival;
            if (int_member(bid, r.seen)) continue;
            r.seen = lappendi(r.seen, bid);
            xlock(db, bid, timeout_ms);
            closing = lappendi(closing, bid);
            ObjInfo info = get_obj_info(db, bid);
            if (!calls_code(info.obj_type)) continue;
            add_root(&next, info.obj_type, bid);
            List* more = get_depend_list(db, bid);
            for (List* d = more; d; d = d->next) {
                auto* o = (DependObj*)d->datum.ptr;
                lock_dep(db, info.obj_type, o, timeout_ms);
                bound_deps = lappend(bound_deps, o);
                if (int_member(o->id2, r.seen)) continue;
                r.seen = lappendi(r.seen, o->id2);
                add_root(&next, o->type2, o->id2);
            }
            freeList(more);
        }
        freeList(found);
        free_level(level);
        level = next;
    }
    for (List* l = closing; l; l = l->next) close_cached(db, l->datum.ival);
    for (List* d = bound_deps; d; d = d->next) {
        auto* o = (DependObj*)d->datum.ptr;
        if (o->type2 == OBJ_TRIGGER) {
            ObjInfo base = trig_base(db, o->id2);
            if (base.obj_type == OBJ_TABLE || base.obj_type == OBJ_VIEW) close_cached(db, base.obj_id);
        }
        if (o->type2 != OBJ_INDEX) close_cached(db, o->id2);
        mc_free(o);
    }
    freeList(bound_deps);
    freeList(closing);
    freeList(r.seen);
}

// The lock step shared by the lockers, closers and invalidators.
List* lock_step(int32_t db, int32_t type, int32_t id, int32_t timeout_ms, bool lock) {
    List* deps = get_depend_list(db, id);
    List* refs = type == OBJ_TABLE ? get_ref_tab_oids(db, id) : nullptr;
    if (!lock) return deps;
    xlock(db, id, timeout_ms);
    for (List* r = refs; r; r = r->next) xlock(db, r->datum.ival, timeout_ms);
    for (List* d = deps; d; d = d->next) lock_dep(db, type, (DependObj*)d->datum.ptr, timeout_ms);
    if (calls_code(type)) close_binders(db, type, id, deps, timeout_ms);
    return deps;
}

void free_deps(List* deps) {
    for (List* d = deps; d; d = d->next) mc_free(d->datum.ptr);
    freeList(deps);
}

void close_cached(int32_t db, int32_t id) {
    if (LMDBObj* o = (LMDBObj*)cache_get_obj(db, id)) close_obj(o);
}

// Detaches and reloads one trigger of its cached base object and tells the
// other nodes to do the same.
void reopen_trigger(int32_t db, int32_t trig_id, const ObjInfo& base) {
    if (LMDBObj* o = (LMDBObj*)cache_get_obj(db, base.obj_id)) {
        // Harmless when absent: CREATE TRIGGER is refused, so no trigger is attached to reload.
        if (close_trigger) close_trigger(o, trig_id);
        if (open_trigger) open_trigger(o, trig_id);
    }
    notify_at_commit(db, base.obj_id, NOTICE_TRIGGER, trig_id, nullptr);
}

void invalidate_one(int32_t db, DependObj* o, bool notify, bool set_invalid) {
    switch (o->type2) {
        case OBJ_TABLE:
            if (o->type1 == OBJ_PROCEDURE || o->type1 == OBJ_PACKAGE || o->type1 == OBJ_UDT) {
                LMDBObj* c = (LMDBObj*)cache_get_obj(db, o->id2);
                if (c && c->obj_type == OBJ_TABLE) close_table((Table*)c, 0);
                notify_at_commit(db, o->id2, NOTICE_CLOSE, 0, nullptr);
            }
            break;
        case OBJ_PROCEDURE:
        case OBJ_PACKAGE:
        case OBJ_UDT:
            close_cached(db, o->id2);
            set_obj_valid(db, o->type2, o->id2, false);
            if (notify) notify_at_commit(db, o->id2, NOTICE_RELOAD, 0, nullptr);
            break;
        case OBJ_VIEW:
            close_cached(db, o->id2);
            if (set_invalid) set_obj_valid(db, o->type2, o->id2, false);
            if (notify) notify_at_commit(db, o->id2, NOTICE_RELOAD, 0, nullptr);
            break;
        case OBJ_INDEX: {
            int32_t t = get_index_table_oid(db, o->id2);
            set_index_valid(db, o->id2, 0);
            LMDBObj* c = (LMDBObj*)cache_get_obj(db, t);
            if (c && c->obj_type == OBJ_TABLE)
                if (Index* ix = get_index((Table*)c, o->id2)) ix->valid = 0;
            notify_at_commit(db, t, NOTICE_INDEX_INVALID, o->id2, nullptr);
            break;
        }
        case OBJ_TRIGGER: {
            // Marked invalid only when asked, as a view is: a trigger is not
            // compiled again at its next use, so a mark left by a change it
            // survives (a column added to its table, a routine it calls
            // replaced) would refuse its table's changes until ALTER TRIGGER
            // ... RECOMPILE. Reopened below, it is compiled now and its table
            // compiles it again when it loads; one that no longer compiles
            // is invalid in the cache (compile_loaded).
            close_cached(db, o->id2);
            if (set_invalid) set_obj_valid(db, OBJ_TRIGGER, o->id2, false);
            if (notify) notify_at_commit(db, o->id2, NOTICE_RELOAD, 0, nullptr);
            ObjInfo base = trig_base(db, o->id2);
            if (base.obj_type == OBJ_TABLE || base.obj_type == OBJ_VIEW) reopen_trigger(db, o->id2, base);
            break;
        }
        default:
            break;
    }
}

bool invalidates(int32_t type1) {
    return type1 == OBJ_TABLE || type1 == OBJ_PROCEDURE || type1 == OBJ_SEQUENCE || type1 == OBJ_VIEW ||
           type1 == OBJ_PACKAGE || type1 == OBJ_UDT;
}

}  // namespace

void reg_depend(int32_t db, int32_t type1, int32_t owner1, int32_t id1, int32_t type2, int32_t owner2, int32_t id2) {
    if (id1 == id2) return;
    Table* sys = sys_depends();
    {
        LMVar a{}, b{};
        set_i4(&a, id1);
        set_i4(&b, id2);
        CScan scan(db, sys, "OBJ_ID1", &a, false);
        scan.add_key("OBJ_ID2", &b);
        if (scan.begin()) return;
    }
    Record* r = new_row();
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "OBJ_TYPE1", type1);
    set_field_i4(r, sys, "OWNER_ID1", owner1);
    set_field_i4(r, sys, "OBJ_ID1", id1);
    set_field_i4(r, sys, "OBJ_TYPE2", type2);
    set_field_i4(r, sys, "OWNER_ID2", owner2);
    set_field_i4(r, sys, "OBJ_ID2", id2);
    insert_cata_row(sys, r);
}

bool check_depend(int32_t db, int32_t id) {
    bool found = false;
    walk(db, "OBJ_ID1", id, false, [&](CScan*) { return !(found = true); });
    return found;
}

bool check_user_depend(int32_t db, int32_t user) {
    bool found = false;
    walk(db, "OWNER_ID1", user, false, [&](CScan* s) {
        found = get_field_i4(s, "OWNER_ID2") != user;
        return !found;
    });
    return found;
}

bool check_tab_depend(int32_t db, int32_t id) {
    bool found = false;
    walk(db, "OBJ_ID1", id, false, [&](CScan* s) {
        int32_t t = get_field_i4(s, "OBJ_TYPE2");
        found = t == OBJ_TABLE || t == OBJ_INDEX;
        return !found;
    });
    return found;
}

List* get_depend_list(int32_t db, int32_t id) {
    Table* sys = sys_depends();
    List* result = nullptr;
    List* seen = nullptr;  // ids already in the result
    List* frontier = lappendi(nullptr, id);
    while (frontier) {
        List* next = nullptr;
        CScan scan(db, sys, nullptr, nullptr, false);
        if (scan.begin()) {
            while (scan.next()) {
                int32_t id1 = get_field_i4(&scan, "OBJ_ID1"), id2 = get_field_i4(&scan, "OBJ_ID2");
                if (id2 == id || !int_member(id1, frontier) || int_member(id2, seen)) continue;
                DependObj* o = (DependObj*)mc_alloc0(curr_mem(), sizeof(DependObj));
                o->type1 = get_field_i4(&scan, "OBJ_TYPE1");
                o->id1 = id1;
                o->type2 = get_field_i4(&scan, "OBJ_TYPE2");
                o->id2 = id2;
                result = lappend(result, o);
                seen = lappendi(seen, id2);
                if (o->type2 != OBJ_TABLE && o->type2 != OBJ_INDEX) next = lappendi(next, id2);
            }
        }
        freeList(frontier);
        frontier = next;
    }
    freeList(seen);
    return result;
}

List* get_depends_on(int32_t db, int32_t id) {
    List* out = nullptr;
    walk(db, "OBJ_ID2", id, false, [&](CScan* s) {
        auto* d = (DependOn*)mc_alloc0(curr_mem(), sizeof(DependOn));
        d->type = get_field_i4(s, "OBJ_TYPE1");
        d->owner = get_field_i4(s, "OWNER_ID1");
        d->id = get_field_i4(s, "OBJ_ID1");
        out = lappend(out, d);
        return true;
    });
    return out;
}

void remove_depend(int32_t db, int32_t id) {
    walk(db, "OBJ_ID2", id, true, [](CScan* s) {
        s->remove();
        return true;
    });
}

void remove_depend(int32_t db, int32_t id, List* keep_types) {
    walk(db, "OBJ_ID2", id, true, [keep_types](CScan* s) {
        if (!int_member(get_field_i4(s, "OBJ_TYPE1"), keep_types)) s->remove();
        return true;
    });
}

void remove_depended(int32_t db, int32_t id, bool all) {
    walk(db, "OBJ_ID1", id, true, [all](CScan* s) {
        if (all || get_field_i4(s, "OBJ_TYPE1") != OBJ_TABLE || get_field_i4(s, "OBJ_TYPE2") != OBJ_TABLE) s->remove();
        return true;
    });
}

List* get_ref_tab_oids(int32_t db, int32_t table_id) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    if (!sys) return nullptr;
    LMVar tv{};
    set_i4(&tv, table_id);
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    List* out = nullptr;
    if (!scan.begin()) return nullptr;
    while (scan.next())
        if (get_field_char(&scan, "CONS_TYPE") == 'F') out = lappendi(out, get_field_i4(&scan, "REF_TABLE_ID"));
    return out;
}

void reg_proc_depend_items(int32_t db, AuthChk* checks, int32_t type2, int32_t owner2, int32_t id2) {
    if (!checks) return;
    if (checks->kind == AUTH_ALL_OF || checks->kind == AUTH_ANY_OF) {
        reg_proc_depend_items(db, checks->first, type2, owner2, id2);
        reg_proc_depend_items(db, checks->second, type2, owner2, id2);
        return;
    }
    if (checks->obj_type == OBJ_FIELD || checks->obj_type == OBJ_VIEW_FIELD || checks->obj_id == 0) return;
    auto* cached = (LMDBObj*)cache_get_obj(db, checks->obj_id);
    if (cached && cached->is_sys) return;
    reg_depend(db, checks->obj_type, checks->owner_id, checks->obj_id, type2, owner2, id2);
}

void rebuild_tab_depends(int32_t db, int32_t owner, int32_t table_id) {
    Table* cons = get_sys_table(0, "SYS_CONSTRAINTS");
    if (!cons) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_CONSTRAINTS");  // 表或视图%s不存在
    // The tables this table refers to, and those referring to it.
    auto fk_ids = [&](const char* key, const char* out) {
        LMVar v{};
        set_i4(&v, table_id);
        CScan scan(db, cons, key, &v, false);
        List* ids = nullptr;
        if (scan.begin())
            while (scan.next()) {
                int32_t other = get_field_i4(&scan, out);
                if (get_field_char(&scan, "CONS_TYPE") == 'F' && !int_member(other, ids)) ids = lappendi(ids, other);
            }
        return ids;
    };
    List* referred = fk_ids("TABLE_ID", "REF_TABLE_ID");
    walk(db, "OBJ_ID2", table_id, true, [referred](CScan* s) {
        if (!int_member(get_field_i4(s, "OBJ_ID1"), referred)) s->remove();
        return true;
    });
    for (List* r = referred; r; r = r->next) {
        ObjInfo o = get_obj_info(db, r->datum.ival);
        reg_depend(db, OBJ_TABLE, o.user_id, r->datum.ival, OBJ_TABLE, owner, table_id);
    }
    List* referring = fk_ids("REF_TABLE_ID", "TABLE_ID");
    walk(db, "OBJ_ID1", table_id, true, [referring](CScan* s) {
        if (get_field_i4(s, "OBJ_TYPE2") == OBJ_TABLE && !int_member(get_field_i4(s, "OBJ_ID2"), referring))
            s->remove();
        return true;
    });
    for (List* r = referring; r; r = r->next) {
        ObjInfo o = get_obj_info(db, r->datum.ival);
        reg_depend(db, OBJ_TABLE, owner, table_id, OBJ_TABLE, o.user_id, r->datum.ival);
    }
    freeList(referred);
    freeList(referring);
    // The sequences of the identity columns, what the column defaults and
    // the CHECK conditions use, from their texts, and the types of the
    // columns that are still there (a type stays while a column holds its
    // values).
    LMVar tv{};
    set_i4(&tv, table_id);
    List* defaults = nullptr;
    List* checks = nullptr;
    List* types = nullptr;
    List* serials = nullptr;
    if (Table* cols = get_sys_table(0, "SYS_COLUMNS")) {
        CScan scan(db, cols, "TABLE_ID", &tv, false);
        if (scan.begin())
            while (scan.next()) {
                if (char* d = get_field_str(&scan, "DEF_VAL")) defaults = lappend(defaults, d);
                if (get_field_bool(&scan, "DELETED")) continue;
                if (char* n = get_field_str(&scan, "TYPE_NAME")) types = lappend(types, n);
                int32_t seq = get_field_bool(&scan, "IS_SERIAL") ? get_field_i4(&scan, "SERIAL_ID") : 0;
                if (seq > 0) serials = lappendi(serials, seq);
            }
    }
    for (List* q = serials; q; q = q->next) reg_depend(db, OBJ_SEQUENCE, 1, q->datum.ival, OBJ_TABLE, owner, table_id);
    freeList(serials);
    if (!reg_def_constraint_depend || !reg_chk_constraint_depend || !reg_col_type_depend) return;
    {
        CScan scan(db, cons, "TABLE_ID", &tv, false);
        if (scan.begin())
            while (scan.next())
                if (get_field_char(&scan, "CONS_TYPE") == 'C')
                    if (char* d = get_field_str(&scan, "DEFINE")) checks = lappend(checks, d);
    }
    for (List* d = defaults; d; d = d->next) reg_def_constraint_depend(db, owner, table_id, (const char*)d->datum.ptr);
    for (List* c = checks; c; c = c->next) reg_chk_constraint_depend(db, table_id, (const char*)c->datum.ptr);
    for (List* t = types; t; t = t->next) reg_col_type_depend(db, owner, table_id, (const char*)t->datum.ptr);
}

List* get_depend_list(int32_t db, int32_t type, int32_t id, int32_t timeout_ms, bool lock) {
    return lock_step(db, type, id, timeout_ms, lock);
}

void lock_depend_objs(int32_t db, int32_t type, int32_t id, int32_t timeout_ms) {
    free_deps(lock_step(db, type, id, timeout_ms, true));
}

void close_depend_objs(int32_t db, int32_t type, int32_t id, int32_t timeout_ms, bool lock, bool notify, int32_t) {
    List* deps = lock_step(db, type, id, timeout_ms, lock);
    for (List* d = deps; d; d = d->next) {
        DependObj* o = (DependObj*)d->datum.ptr;
        if (o->type2 == OBJ_TABLE || o->type2 == OBJ_INDEX) {
            if (type == OBJ_PROCEDURE || type == OBJ_PACKAGE) {
                close_cached(db, o->id2);
                continue;
            }
            if (o->type1 != OBJ_UDT) continue;
        }
        if (o->type2 == OBJ_TRIGGER && calls_code(type)) {
            // A trigger is cached with its table and holds the code it
            // calls, which leaves the cache now: the table (locked in X
            // above) leaves it too, and its next open compiles the trigger
            // again.
            ObjInfo base = trig_base(db, o->id2);
            if (base.obj_type == OBJ_TABLE || base.obj_type == OBJ_VIEW) close_cached(db, base.obj_id);
        }
        close_cached(db, o->id2);
        if (notify) notify_at_commit(db, o->id2, NOTICE_RELOAD, 0, nullptr);
    }
    free_deps(deps);
}

void invalidate_depend_list(int32_t db, List* deps, bool notify, bool set_invalid) {
    for (List* d = deps; d; d = d->next) {
        DependObj* o = (DependObj*)d->datum.ptr;
        if (invalidates(o->type1)) invalidate_one(db, o, notify, set_invalid);
    }
    free_deps(deps);
}

void invalidate_depend_objs(int32_t db, int32_t type, int32_t id, int32_t timeout_ms, bool lock, bool notify,
                            bool set_invalid) {
    invalidate_depend_list(db, lock_step(db, type, id, timeout_ms, lock), notify, set_invalid);
}

void ddl_notify_reopen_trig(int32_t db, int32_t id) {
    List* deps = get_depend_list(db, id);
    for (List* d = deps; d; d = d->next) {
        DependObj* o = (DependObj*)d->datum.ptr;
        if (o->type2 != OBJ_TRIGGER) continue;
        ObjInfo base = trig_base(db, o->id2);
        if (base.obj_id != id && (base.obj_type == OBJ_TABLE || base.obj_type == OBJ_VIEW))
            reopen_trigger(db, o->id2, base);
    }
    free_deps(deps);
}
