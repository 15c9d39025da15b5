// The XML type as the rest of the server reaches it: the descriptors, the
// casts and handlers, the SQL functions and aggregate, the XMLCAST
// evaluation, the start and stop of the XML libraries, and the query
// routines over the XPath 1.0 evaluator. No XML library type appears here:
// only xml_engine.cpp includes their headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types/core/ttype.h"

class XString;

// ---- the libraries ---------------------------------------------------------------

// Initialises the parser and the XPath evaluator for the process; a second
// call does nothing. A boot step; the query routines call it too, so a
// program that never booted (a tool, a unit test) still finds them ready.
void init_xerces();
// Releases them; the last exit step. Query routines called afterwards fail.
void terminate_xerces();

// ---- documents -------------------------------------------------------------------

// Nesting bound of a document: deeper documents are not accepted as XML.
constexpr int XML_MAX_DEPTH = 1000;
// Entity expansions one document may make before it is refused.
constexpr int XML_MAX_ENTITY_EXPANSIONS = 10000;
// Attributes one element may have: the parser's scan of a start tag grows
// with the square of its attributes.
constexpr int XML_MAX_ATTRS = 1000;
// The seconds one XML routine (a parse, a query over one document) may run
// are the setting xml_time_limit (runtime/config.h).

// True when the length bytes at text (UTF-8) form one well-formed document
// within the bounds above. No external DTD or entity is ever read: a
// reference to one expands to nothing. A document past the depth or
// attribute bound raises 1308 naming it, as every routine below does; a
// kill of the session (the thread's interrupt word) stops any of them
// within a fraction of a second with 19001, and xml_time_limit with 1308.
bool is_vaild_xmlstr(const char* text, size_t length);

// ---- query routines (UTF-8 in and out) ------------------------------------------

// One text of a result list: len bytes at data (no terminator), in the
// current memory context like the element itself.
struct SeqItem {
    int32_t len;
    char* data;
    SeqItem* next;
};

// One XMLTABLE column: its PATH text (NUL-terminated UTF-8).
struct SeqList {
    char* path;
    SeqList* next;
};

// Every routine evaluates its query with the document node as context.
// A query the evaluator cannot compile raises 1308: naming the construct
// when it is one of XQuery or XPath 2, else quoting the start of the query.
// A document that does not parse, or a failure while evaluating, gives the
// empty answer: null (length 0), false, or an empty list. Texts come back
// in the current memory context.
//
// The concatenated serialisations of all result items; null when empty.
char* lm_extract(const char* text, size_t length, const char* query, int* out_length);
char* lm_xquery(const char* text, size_t length, const char* query, int* out_length);
// Whether the query yields at least one item.
bool isNodeExists(const char* text, size_t length, const char* query);
// One serialised text per result item.
SeqItem* lm_sequence(const char* text, size_t length, const char* query);
// The texts of string(PATH) for every row item of row_query and every
// column, row after row; a row cut short by a failure is dropped.
SeqItem* lm_table(const char* text, size_t length, const char* row_query, SeqList* columns);
// The string value of the first item; null when it is empty or absent.
char* lm_extractvalue(const char* text, size_t length, const char* expression, int* out_length);
// The text of all text nodes under the root element, in document order
// (CDATA sections, comments and attributes excluded); a new NUL-terminated
// text, empty when the text does not parse.
char* lm_cast(const char* text);

// ---- the rows of the table functions ----------------------------------------------

// XMLSEQUENCE(text): one CHAR value (database set) per top-level element
// of text, in document order, in *cells (current context); the count, -1
// for a NULL text. Text, comments and instructions at the top level give
// nothing.
int32_t xml_sequence_cells(LMVar* text, LMVar** cells);
// XMLTABLE as the grammar calls it (n + 2, row query, document, then a PATH
// and a type name per column, all but the first CHAR): the values of each
// row in column order, row after row, each cast from CHAR to its column's
// type (an empty text is NULL); *cols the column count; the number of
// cells. Rows the evaluator completed before a failure are kept. Error 75
// for a type without a cast from CHAR; a type name unknown is 70.
int32_t xml_table_cells(SysFuncArgs* args, LMVar** cells, int32_t* cols);

// ---- the type --------------------------------------------------------------------

TType* make_type_xml(MemCtx* mem);
TType* make_type_xml_array(MemCtx* mem);

// Text of the database set to UTF-8, in the current context, NUL-terminated.
// wrap encloses it in <LUMO>...</LUMO> first.
char* dbcast2utf8(const char* text, int length, int* out_length, bool wrap);

// Casts (source, type modifier, result).
void str_to_xml(LMVar* src, int typmod, LMVar* result);
void clob_to_xml(LMVar* src, int typmod, LMVar* result);
void xml_to_char(LMVar* src, int typmod, LMVar* result);
void xml_to_clob(LMVar* src, int typmod, LMVar* result);
void cast_str_to_xml_array(LMVar* src, int typmod, LMVar* result);

// Descriptor slots.
void xml_output(LMVar* cell, DBC* session);
void xml_in(LMVar* src, int typmod, LMVar* result);
void xml_out(LMVar* src, int typmod, LMVar* result);
void xml_import(char* text, int unused, int length, int mode, LMVar* cell);
void xml_import_arr(char* text, int unused, int length, int mode, LMVar* cell);
void xml_restore(char* data, LMVar* cell, int length, CharSet* charset);
void xml_modify(XString& sql, char*& cursor, int length);

// ---- SQL functions ---------------------------------------------------------------

// EXTRACT and EXTRACTVALUE take (value, query); XMLQUERY and XMLEXISTS
// (query, value), as their PASSING clauses are written. A NULL query raises
// 1365, except in XMLEXISTS, where it is FALSE.
void xmltype(SysFuncArgs* args, LMVar* result);
void xml_extract(SysFuncArgs* args, LMVar* result);
void xml_extractvalue(SysFuncArgs* args, LMVar* result);
void xml_query(SysFuncArgs* args, LMVar* result);
void xml_exists(SysFuncArgs* args, LMVar* result);

// XMLCAST of an XML value to the type numbered target: result holds the
// text of the value's text nodes cast from CHAR (NULL for NULL). Errors 75
// (no cast from CHAR to the target) and those of the cast itself.
void xmlcast(TypeID target, int32_t typmod, LMVar* value, LMVar* result);

// Construction: markup written around the values as they are.
void xml_element(SysFuncArgs* args, LMVar* result);
void xml_attributes(SysFuncArgs* args, LMVar* result);
void xml_forest(SysFuncArgs* args, LMVar* result);

// XMLAGG's steps over a 32-byte state cell.
void xmlagg_ini(void* state);
void xml_agg(void* state, LMVar* value);
void xmlagg_final(void* state);
void xmlagg_concat2var(void* state, LMVar* out);
void xmlagg_merge(void* state, const void* other);
void xmlagg_result(void* state, LMVar* result);
