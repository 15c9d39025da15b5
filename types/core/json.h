// JSON_VALUE and MEMBER OF as the SQL analyser (folding constant calls),
// the expression evaluator and the procedural interpreter call them; their
// syntax is the grammar's own, so they are no registry rows. Defined in
// types/json/json_query.cpp.
#pragma once

#include <cstdint>

struct LMVar;

// The scalar at path of a document coerced to the RETURNING type under the
// ON EMPTY and ON ERROR rules (cells: document, path, ERROR ON EMPTY flag,
// ON EMPTY default, ERROR ON ERROR flag, ON ERROR default).
void json_value(LMVar* cells, int32_t doc_type, int32_t path_type, int32_t ret_type, int32_t ret_len,
                      LMVar* result);
// Whether a value is a member of a JSON value (cells: JSON operand, value,
// the value's type id as a 4-byte integer).
void json_member_of(LMVar* cells, LMVar* result);
