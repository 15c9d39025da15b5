// Helpers shared by the numeric unit tests: a handler call and the error a
// step raises.
#pragma once

#include <vector>

#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

// Calls a handler with the given argument cells; returns the result cell.
inline LMVar call(SysFunc fn, std::vector<LMVar> args) {
    SysFuncArgs a = {(int32_t)args.size(), nullptr, args.data()};
    LMVar r = {};
    fn(&a, &r);
    return r;
}

// Runs fn; the error index raised, or 0.
template <class F>
int err_of(F fn) {
    try {
        fn();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}
