// The parse entries: texts to raw statement lists (the rest of the
// analyser's entry points come with the analyser).
#pragma once

struct List;
struct DBC;
struct CharSet;

// A client request's text in the session's character set (the thread's
// client character set; def_charset without one). Raises error 90 when the
// text yields no statement or records a parse error, 1277 for a session
// whose procedural dialect is TSQL.
List* parse_request(DBC* session, const char* text);
// The character set a client's request text is read in.
const CharSet* request_charset();
// An internal UTF-8 text. The caller's error position and parse-error list
// survive a successful call.
List* parse_str(const char* text, bool in_trigger, int dialect);

// The session's procedural dialect (the LANGUAGE setting; 1 is TSQL); owned
// by the session layer.
__attribute__((weak)) int dbc_pl_dialect(DBC* session);
