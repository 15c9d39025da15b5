// Helpers shared by the XML family's files: the session's database set and
// the conversions of XML text to and from it. Included by types/xml only.
#pragma once

#include <string>

#include "types/core/ttype.h"

const CharSet* xml_db_charset();
// length bytes of the database set as a new NUL-terminated UTF-8 text
// (current context), and back.
char* xml_to_utf8(const char* text, int length, int* out_length);
char* xml_from_utf8(const char* text, int length, int* out_length);
// The stored UTF-8 text of an XML (or CLOB) cell; false for NULL or a
// descriptor of no known kind.
bool xml_cell_text(LMVar* cell, std::string& out);
// A block of the current context (such as the texts above) freed when the
// guard goes.
struct Freed {
    char* p = nullptr;
    ~Freed();
};
