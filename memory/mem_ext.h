// Services of other subsystems that the memory layer calls: error raising
// and the configuration parameters.
#pragma once

#include <cstdint>

#include "runtime/error.h"

#include "runtime/err_names.h"
// Rows without a name of their own.
enum {
    ERR_MALLOC_ONCE = 569,   // "单次内存分配申请超过最大限额(%dM)"
};

#include "runtime/config.h"
