// The row-policy rows of the built-in table: adding and dropping a
// row-level policy (the policy catalogue checks names, the object and the
// caller's right, and runs each as its own DDL transaction), and the enable
// entry, which only answers TRUE.
#include <cstring>

#include "catalog/vpd_policy.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace {

enum { ERR_ARG_EMPTY = 1179 };  // 过程函数参数均不能为空

// Text argument i, refused with 1179 when NULL or empty.
char* text_arg(SysFuncArgs* a, int i) {
    int n = 0;
    char* s = bl_null(a, i) ? nullptr : bl_utf8_arg(a, i, &n);
    if (!s || n <= 0 || !s[0]) lm_raise(3, ERR_ARG_EMPTY);
    return s;
}

bool flag_arg(SysFuncArgs* a, int i) {
    LMVar* v = bl_arg(a, i);
    return !var_is_null(v) && v->len > 0 && var_data(v)[0] != 0;
}

}  // namespace

void bldin_add_policy(SysFuncArgs* a, LMVar* r) {
    char* texts[6];
    for (int i = 0; i < 6; i++) texts[i] = text_arg(a, i);
    cata_cre_vpd_policy(texts[2], texts[0], texts[1], texts[3], texts[4], texts[5], flag_arg(a, 6), flag_arg(a, 7));
    set_bool(r, true);
}

void bldin_drop_policy(SysFuncArgs* a, LMVar* r) {
    char* texts[3];
    for (int i = 0; i < 3; i++) texts[i] = text_arg(a, i);
    drop_vpd_policy_by_name(curr_thd()->db_id, texts[0], texts[1], texts[2]);
    set_bool(r, true);
}

void bldin_enable_policy(SysFuncArgs*, LMVar* r) { set_bool(r, true); }
