// Packed store lists and binary values printed as numbers (sys_func.h).
// Items are read in host byte order from offset 0.
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/string/sys_func.h"

namespace {

enum { ERR_LEN_INVALID = 578 };  // 10034

template <typename T>
T load(const char* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

void put(LMVar* r, const std::string& s) { SetStr(r, s.data(), (uint32_t)s.size()); }

}  // namespace

void format_gsto_nos(SysFuncArgs* a, LMVar* r) {
    const LMVar* v = &a->args[0];
    if (var_is_null(v)) return SetNull(r);
    const char* d = var_data(v);
    uint32_t n = v->len / 4;
    std::string s;
    for (uint32_t i = 0; i < n; i++) {
        if (i) s += ',';
        s += std::to_string(load<int32_t>(d + 4 * i));
    }
    put(r, s);
}

void format_gsto_nos2(SysFuncArgs* a, LMVar* r) {
    const LMVar* v = &a->args[0];
    const LMVar* ix = &a->args[1];
    if (var_is_null(v) || var_is_null(ix)) return SetNull(r);
    int32_t i = ix->value.i4;
    int64_t n = v->len / 4;
    if (i < 0 || i >= n) return SetNull(r);
    set_i4(r, load<int32_t>(var_data(v) + 4 * (int64_t)i));
}

// Only items lying wholly inside the data are counted: with a step smaller
// than the item size the last start may lie near the end, and reading it
// whole would pass the value's last byte.
void format_binary_to_number(SysFuncArgs* a, LMVar* r) {
    const LMVar* d = &a->args[0];
    if (var_is_null(d) || d->len == 0) return SetNull(r);
    int32_t size = a->argc > 1 && !var_is_null(&a->args[1]) ? a->args[1].value.i4 : 4;
    if (size == 0) return lm_raise(3, ERR_LEN_INVALID);
    int32_t step = a->argc > 2 && !var_is_null(&a->args[2]) ? a->args[2].value.i4 : size;
    if (step == 0) return lm_raise(3, ERR_LEN_INVALID);
    std::string sep;
    if (a->argc > 3 && !var_is_null(&a->args[3])) {
        if (a->args[3].len > 127) return lm_raise(3, ERR_LEN_INVALID);
        sep.assign(var_data(&a->args[3]), a->args[3].len);
    }
    bool uns = a->argc > 4 && !var_is_null(&a->args[4]) && a->args[4].value.u8 != 0;
    int64_t len = d->len;
    int64_t count = len / step;
    if (count <= 0) return put(r, "");
    // Items beyond the data's end are not read: the last whole item bounds
    // the count (an unknown item size still raises at the first item).
    if (size > 0 && size <= len && (size == 1 || size == 2 || size == 4 || size == 8)) {
        int64_t whole = (len - size) / step + 1;
        if (whole < count) count = whole;
    } else if (size == 1 || size == 2 || size == 4 || size == 8) {
        return put(r, "");
    }
    const char* p = var_data(d);
    std::string s;
    for (int64_t k = 0; k < count; k++) {
        const char* at = p + k * step;
        switch (size) {
        case 1: s += std::to_string((int)(int8_t)*at); break;
        case 2:
            if (uns) s += std::to_string(load<uint16_t>(at));
            else s += std::to_string(load<int16_t>(at));
            break;
        case 4: s += std::to_string(load<uint32_t>(at)); break;
        case 8: s += std::to_string(load<uint64_t>(at)); break;
        default: return lm_raise(3, ERR_LEN_INVALID);
        }
        if (k + 1 < count) s += sep;
    }
    put(r, s);
}
