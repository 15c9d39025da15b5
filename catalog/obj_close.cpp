// Closing a cached object by its kind, and the undo of an object opened by a
// transaction that rolled back.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/obj_state.h"
#include "catalog/sequence.h"
#include "catalog/view.h"
#include "procedural/pl_objects.h"

void close_obj(LMDBObj* obj) {
    if (!obj) return;
    switch (obj->obj_type) {
        case OBJ_TABLE:
            close_table((Table*)obj, 0);
            break;
        case OBJ_PROCEDURE:
            // Harmless when absent: CREATE PROCEDURE is refused, so no routine is cached.
            if (close_procedure) close_procedure(obj);
            break;
        case OBJ_SEQUENCE:
            close_sequence((Sequence*)obj);
            break;
        case OBJ_VIEW:
            close_view((View*)obj);
            break;
        case OBJ_PACKAGE:
            // Harmless when absent: no package is cached.
            if (close_package) close_package(obj);
            break;
        case OBJ_UDT:
            // Harmless when absent: no user-defined type is cached.
            if (close_udt) close_udt(obj);
            break;
        default:  // triggers live with their table; other kinds are not cached objects
            break;
    }
}

void undo_open_obj(const UndoOpenObj* item) {
    close_obj((LMDBObj*)cache_get_obj(item->db_id, item->obj_id));
}
