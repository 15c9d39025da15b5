// FLUSH_MODIFY_LOG(): the change-capture layer's flush, reached from the
// method table below it.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "capture/modi_log.h"
#include "runtime/error.h"
#include "types/string/str_handlers.h"

void flush_modify_log_fn(SysFuncArgs* args, LMVar* result) {
    if (!flush_modify_log) lm_raise(3, ERR_NO_SUPPORT);  // a program linked without change capture
    flush_modify_log(args, result);
}
