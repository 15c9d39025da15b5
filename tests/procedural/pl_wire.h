// Anonymous blocks over the wire for the procedural end-to-end tests: a
// block runs with the request parameter :r (CHAR, OUT) first, and its
// answer is read back as text.
#pragma once

#include <string>
#include <vector>

#include "links/native.h"

// The error code of a failed reply ("E19212"), else "?" and the text.
std::string error_code(const char* text);

struct Reply {
    std::string answer;  // the text of :r, "-" NULL, "E<code>" an error, "" :r not set
    std::string error;   // the whole error text
    std::vector<std::string> msgs;
    DBLkResult* res = nullptr;
};

// Runs block with the parameters (the first is :r, CHAR, NULL) and reads
// the answer.
Reply run_block(RDBC* r, const std::string& block, std::vector<DlParam> extra = {});

// A statement sent as it is: the text of the first column of the first
// row ("" when there is none), or "E<code>".
std::string first_text(RDBC* r, const char* sql);

// The reply of a procedure call as its raw bytes, read by the call's table:
// P messages (index, type, then a value for the types the table gives one,
// a cursor's name), an O with its value, an error's text, the closing K.
// A read that fails ends it with "!", a length beyond 1 MiB (the reader
// lost step) with "?".
std::string call_reply_bytes(RDBC* r);
// The bytes as lower-case hexadecimal.
std::string hex_of(const std::string& s);
