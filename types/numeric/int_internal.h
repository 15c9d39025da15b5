// Helpers shared by the integer unit's files.
#pragma once

#include <cstdint>

#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/integer.h"

struct XString;

// Raised for values out of range and for bad text or bytes.
[[noreturn]] inline void int_out_of_range() {
    lm_raise(3, ERR_DATA_LEN);
    __builtin_unreachable();
}
[[noreturn]] inline void int_bad_format() {
    lm_raise(3, ERR_DATA_FORMAT);
    __builtin_unreachable();
}

inline bool any_null(const SysFuncArgs* a, int n) {
    for (int i = 0; i < n; i++)
        if (var_is_null(&a->args[i])) return true;
    return false;
}

// Appends text to a change-record builder.
void int_xs_append(XString& out, const char* text);

// Writes the decimal text of v as a CHAR result.
void int_text_result(int64_t v, LMVar* r);
