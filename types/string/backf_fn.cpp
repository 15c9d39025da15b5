// BACKFILE_TYPE: what kind of backup or export file a database path holds.
// The backup layer reads the file; this layer only converts the argument.
#define LM_CALL_UP
#include "backup/bfile.h"

#include <cstring>
#include <string>

#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/string/strconv.h"
#include "types/string/sys_func.h"

void test_backf_type(SysFuncArgs* a, LMVar* r) {
    const LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    // Absent only from a program without the backup layer.
    if (!backup_file_kind) lm_raise(3, 245);
    Thd* t = curr_thd();
    CharSet* cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    int n = 0;
    char* s = strconv(curr_mem(), cs, &lm_charset_utf8_general_ci, var_data(v), (int)v->len, &n);
    std::string path(s, (size_t)n);
    const char* kind = backup_file_kind(path.c_str());
    SetStr(r, kind, (uint32_t)strlen(kind));
}
