// One bound parameter of the running request, as the request reader leaves
// them in the thread's `params` (param_num entries per group).
#pragma once

#include <cstdint>

#include "types/core/lmvar.h"

struct LMParam {
    int32_t type;     // TypeID of the bound value
    int32_t io_kind;  // in / out / in-out
    char* name;       // null for positional parameters
    LMVar value;
};
