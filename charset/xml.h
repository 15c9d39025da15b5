// A minimal XML parser and the character-set definition reader built on it.
// The parser reports elements and attributes by their dotted path
// ("charsets.charset.collation.name") to enter, value and leave handlers.
// The server itself reads no definition file: its character sets are the
// compiled-in registry. A parser and a definition record belong to one
// caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "charset/charset.h"

struct XmlParser;
typedef int (*XmlHandler)(XmlParser* p, const char* text, size_t len);

struct XmlParser {
    char errstr[128];
    char attr[128];  // path of the open elements and the attribute being read
    char* attrend;   // its terminating NUL
    const char* beg;
    const char* cur;
    const char* end;
    void* user_data;
    XmlHandler enter;
    XmlHandler value;
    XmlHandler leave_xml;
};

void lm_xml_parser_create(XmlParser* p);
void lm_xml_parser_free(XmlParser* p);
void lm_xml_set_enter_handler(XmlParser* p, XmlHandler h);
void lm_xml_set_value_handler(XmlParser* p, XmlHandler h);
void lm_xml_set_leave_handler(XmlParser* p, XmlHandler h);
void lm_xml_set_user_data(XmlParser* p, void* data);
// 0 on success, 1 on error (message in lm_xml_error_string).
int lm_xml_parse(XmlParser* p, const char* text, size_t len);
const char* lm_xml_error_string(XmlParser* p);
size_t lm_xml_error_pos(XmlParser* p);
size_t lm_xml_error_lineno(XmlParser* p);

// A character-set definition being read: the buffers behind the CharSet it
// fills, and the callback that receives each finished collation.
struct CsLoader {
    char csname[32];
    char name[32];
    char comment[64];
    char tailoring[128];
    size_t tailoring_len;
    uint8_t ctype[257];
    uint8_t to_lower[256];
    uint8_t to_upper[256];
    uint8_t sort_order[256];
    uint16_t tab_to_uni[256];
    CharSet cs;
    int (*add_collation)(CharSet* cs);
};

// Vocabulary entry of a definition path.
struct CsFileSec {
    int state;
    const char* str;
};

// false on success, true on failure.
bool lm_parse_charset_xml(const char* text, size_t len, CsLoader* loader);
const CsFileSec* cs_file_sec(const char* path, size_t len);
int cs_enter(XmlParser* p, const char* path, size_t len);
int cs_value(XmlParser* p, const char* text, size_t len);
int cs_leave(XmlParser* p, const char* path, size_t len);
// Blank-separated hexadecimal numbers into at most size bytes.
void fill_uchar(uint8_t* dst, size_t size, const char* text, size_t len);
