// What the files of types/json share and nobody else needs: the session's
// database character set, the passage of text to and from UTF-8, and the
// two ways a function writes a JSON value as its result.
#pragma once

#include <cstdint>

#include "types/core/ttype.h"

class JsonWrapper;
class JsonDom;

// The running thread's database character set (null: UTF-8).
CharSet* json_db_charset();
// Text of cs as UTF-8, and back: a copy in the current context when a
// conversion took place (freed through *conv), else p itself.
const char* json_to_utf8(const CharSet* cs, const char* p, int n, int* out_n, char** conv);
const char* json_from_utf8(const CharSet* cs, const char* p, int n, int* out_n, char** conv);

struct JsonConvGuard {
    char* p = nullptr;
    ~JsonConvGuard();
};

// The stored text of a not-NULL JSON cell (not parsed).
class LMStdString;
void json_cell_text(LMVar* cell, LMStdString& out);
// Loads a not-NULL JSON cell into w and parses it.
void json_load_dom(LMVar* cell, JsonWrapper& w);

// A JSON result: the compact text of w stored as a JSON value (NULL for an
// empty text).
void json_wrapper_result(JsonWrapper& w, LMVar* result);
// A NUMERIC result of a JSON value coerced under typmod, in its shortest
// stored form.
void json_decimal_result(JsonWrapper& w, int32_t typmod, LMVar* result);
// A CHAR result of a JSON value: a string's characters without quotes or
// escapes, anything else its JSON text, in the database character set.
void wrapper_to_str(JsonWrapper& w, LMVar* result);
