// Helpers of the integer tests: cells of each width (the handler call and
// the raised error come from num_support.h).
#pragma once

#include "runtime/error.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "tests/types/numeric/num_support.h"

inline LMVar i1v(int8_t x) { LMVar v{}; set_i1(&v, x); return v; }
inline LMVar i2v(int16_t x) { LMVar v{}; set_i2(&v, x); return v; }
inline LMVar i4v(int32_t x) { LMVar v{}; set_i4(&v, x); return v; }
inline LMVar i8v(int64_t x) { LMVar v{}; set_i8(&v, x); return v; }
inline LMVar nullv() { return LMVar{}; }
inline LMVar textv(const char* s) { LMVar v{}; SetStrVar(&v, s); return v; }


