// The T[] descriptors of the element families and their CHAR-to-array
// casts. Each family lists its makers in its own makers table (after its
// element types, whose descriptors they read) and its casts in its own
// array-cast table (`to` is the element type).
#pragma once

#include "types/core/ttype.h"

#define LM_ARRAY_TYPE(sfx)                                              \
    TType* make_type_##sfx##_array(MemCtx* mem);                        \
    void cast_str_to_##sfx##_array(LMVar* src, int typmod, LMVar* res); \
    void sfx##_import_arr(char* text, int unused, int len, int mode, LMVar* res);

LM_ARRAY_TYPE(i1)
LM_ARRAY_TYPE(i2)
LM_ARRAY_TYPE(i4)
LM_ARRAY_TYPE(i8)
LM_ARRAY_TYPE(num)
LM_ARRAY_TYPE(r4)
LM_ARRAY_TYPE(r8)
LM_ARRAY_TYPE(date)
LM_ARRAY_TYPE(time)
LM_ARRAY_TYPE(timez)
LM_ARRAY_TYPE(datetime)
LM_ARRAY_TYPE(datetimez)
LM_ARRAY_TYPE(tly)
LM_ARRAY_TYPE(tlym)
LM_ARRAY_TYPE(tlmon)
LM_ARRAY_TYPE(tld)
LM_ARRAY_TYPE(tldh)
LM_ARRAY_TYPE(tlh)
LM_ARRAY_TYPE(tldm)
LM_ARRAY_TYPE(tlhm)
LM_ARRAY_TYPE(tlmi)
LM_ARRAY_TYPE(tlds)
LM_ARRAY_TYPE(tlhs)
LM_ARRAY_TYPE(tlms)
LM_ARRAY_TYPE(tls)
LM_ARRAY_TYPE(clob)
LM_ARRAY_TYPE(blob)
LM_ARRAY_TYPE(point)
LM_ARRAY_TYPE(lseg)
LM_ARRAY_TYPE(line)
LM_ARRAY_TYPE(box)
LM_ARRAY_TYPE(path)
LM_ARRAY_TYPE(polygon)
LM_ARRAY_TYPE(circle)
#undef LM_ARRAY_TYPE
