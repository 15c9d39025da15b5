// The JSON engine as the SQL analyser reaches it to fold constant JSON
// calls. Not built yet: the folding is skipped and the call itself is
// refused when it runs. Declared LM_UP (runtime/seam.h): a caller below this
// layer holds a weak reference, null in this build.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct LMVar;

// The scalar at path of a document coerced to the RETURNING type under the
// ON EMPTY and ON ERROR rules (cells: document, path, ERROR ON EMPTY flag,
// ON EMPTY default, ERROR ON ERROR flag, ON ERROR default).
LM_UP void json_value(LMVar* cells, int32_t doc_type, int32_t path_type, int32_t ret_type, int32_t ret_len,
                      LMVar* result);
// Whether a value is a member of a JSON value (cells: JSON operand, value,
// the value's type id as a 4-byte integer).
LM_UP void json_member_of(LMVar* cells, LMVar* result);
