// Helpers of the integer tests: cells of each width and a handler call.
#pragma once

#include <initializer_list>

#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

inline LMVar i1v(int8_t x) { LMVar v{}; set_i1(&v, x); return v; }
inline LMVar i2v(int16_t x) { LMVar v{}; set_i2(&v, x); return v; }
inline LMVar i4v(int32_t x) { LMVar v{}; set_i4(&v, x); return v; }
inline LMVar i8v(int64_t x) { LMVar v{}; set_i8(&v, x); return v; }
inline LMVar nullv() { return LMVar{}; }
inline LMVar textv(const char* s) { LMVar v{}; SetStrVar(&v, s); return v; }

inline LMVar call(SysFunc fn, std::initializer_list<LMVar> args) {
    LMVar a[8];
    int n = 0;
    for (const LMVar& v : args) a[n++] = v;
    SysFuncArgs s{n, nullptr, a};
    LMVar r{};
    fn(&s, &r);
    return r;
}

template <class F>
int raised(F f) {
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}
