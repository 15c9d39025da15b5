// Session and configuration reads of the numeric types.
#include "types/numeric/numeric_sess.h"

#include "runtime/err_names.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/seams.h"


// Finds the running thread's session on each call; without a thread or session the mode is
// COMPAT_NONE, and division by zero raises at level 3 or 1 by configuration.
DBC* numeric_curr_dbc() {
    Thd* t = curr_thd();
    return t ? t->dbc : nullptr;
}

int numeric_compat_mode() {
    DBC* dbc = numeric_curr_dbc();
    if (!dbc) return COMPAT_NONE;
    return dbc_compat_mode(dbc);
}

void numeric_div_zero() {
    lm_raise(error_for_division_zero ? 3 : 1, ERR_DIV_ZERO);
}
