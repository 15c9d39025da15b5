// What a cached object's compiled code was bound to. A call compiles to a
// pointer at the called routine (or package member, or type method), and
// the compiler lists every code object it bound in the object's requirement
// tree. That list, not the dependency rows, says what the code points into:
// a call through a synonym binds whatever the synonym named at the load,
// which may differ from what it named when the rows were written.
#include "catalog/cata_obj.h"
#include "catalog/routine.h"
#include "catalog/table.h"
#include "catalog/view.h"
#include "memory/list.h"
#include "procedural/pl_objects.h"
#include "procedural/trigger.h"
#include "sql/auth_chk.h"
#include "types/core/udt.h"

namespace {

bool tree_names(const AuthChk* a, int32_t type, int32_t id) {
    if (!a) return false;
    if (a->kind == AUTH_ALL_OF || a->kind == AUTH_ANY_OF)
        return tree_names(a->first, type, id) || tree_names(a->second, type, id);
    return a->obj_type == type && a->obj_id == id;
}

bool list_names(const List* checks, int32_t type, int32_t id) {
    for (const List* l = checks; l; l = l->next)
        if (tree_names((const AuthChk*)l->datum.ptr, type, id)) return true;
    return false;
}

bool proc_binds(const Procedure* p, int32_t type, int32_t id) { return p && list_names(p->auth_chks, type, id); }

bool triggers_bind(const List* triggers, int32_t type, int32_t id) {
    for (const List* l = triggers; l; l = l->next) {
        auto* g = (const Trigger*)l->datum.ptr;
        if (g && proc_binds(g->body, type, id)) return true;
    }
    return false;
}

}  // namespace

bool code_binds(LMDBObj* obj, int32_t type, int32_t id) {
    if (!obj) return false;
    switch (obj->obj_type) {
        case OBJ_PROCEDURE:
            return proc_binds((Procedure*)obj, type, id);
        case OBJ_PACKAGE: {
            auto* pk = (PLPackage*)obj;
            if (list_names(pk->auth_chks, type, id) || proc_binds(pk->init, type, id)) return true;
            for (List* l = pk->procs; l; l = l->next)
                if (proc_binds((Procedure*)l->datum.ptr, type, id)) return true;
            return false;
        }
        case OBJ_UDT: {
            TType* t = cached_udt_type(obj);
            if (!t || t->type_id != TYPE_OBJECT) return false;
            auto* o = (TObject*)t;
            if (list_names(o->auth_chks, type, id)) return true;
            for (int32_t i = 0; i < o->method_num; i++)
                if (proc_binds((Procedure*)o->methods[i], type, id)) return true;
            return false;
        }
        case OBJ_TABLE:
            return triggers_bind(((Table*)obj)->triggers, type, id);
        case OBJ_VIEW:
            return triggers_bind(((View*)obj)->triggers, type, id);
        default:
            return false;
    }
}
