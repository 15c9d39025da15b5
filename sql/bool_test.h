// The IS [NOT] TRUE / FALSE / UNKNOWN codes, shared by the raw tree the
// grammar builds and the executor's boolean-test node.
#pragma once

#include <cstdint>

enum BoolTestType : int32_t {
    IS_TRUE = 0, IS_NOT_TRUE = 1, IS_FALSE = 2, IS_NOT_FALSE = 3, IS_UNKNOWN = 4, IS_NOT_UNKNOWN = 5
};
