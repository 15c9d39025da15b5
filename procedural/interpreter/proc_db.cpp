// The database of the routine running on this thread, for services that
// treat text of a user database's procedure in that database's character
// set. Kept apart so that a test may supply its own.
#include "catalog/routine.h"
#include "procedural/interpreter/interp.h"
#include "runtime/thd.h"

int32_t pls_curr_proc_db_id() {
    Thd* t = curr_thd();
    if (!t || t->pl_mode != 2 || !t->pl_exec.proc) return 0;
    return t->pl_exec.proc->head.db_id;
}
