// Replies the session layer writes itself: one-value results (SHOW of a
// session or server variable, EXPLAIN), the cursor list of SHOW CURSORS and
// the output parameters of a statement run with a parameter block. Every
// message goes into the session's output buffer through its send operation;
// the request handler ends the reply with "K".
#pragma once

#include <cstdint>

struct CharSet;
struct DBC;
struct LMParam;
struct LMVar;

// One column entry of an "A" description, in the form of the session's
// protocol version (four names from 303 on, one name below), with the
// UTF-8 name converted to the client character set; the TypeID becomes 30
// when the session asked for results as text.
void send_col_descr(DBC* dbc, const char* name, int32_t type_id, int32_t modifier);
// "A" and the column count.
void send_descr_head(DBC* dbc, int32_t count);
// A 4-byte length and the UTF-8 text converted to the client character set.
void send_client_text(DBC* dbc, const char* text);
void send_be32(DBC* dbc, uint32_t v);
// The session's client character set, UTF-8 when it named none.
const CharSet* client_cs(DBC* d);

void send_bool_var(DBC* dbc, const char* name, bool value);
void send_int_var(DBC* dbc, const char* name, int32_t value);
void send_long_var(DBC* dbc, const char* name, int64_t value);
void send_float_var(DBC* dbc, const char* name, float value);
void send_double_var(DBC* dbc, const char* name, double value);
void send_str_var(DBC* dbc, const char* name, const char* text);
void send_lob_var(DBC* dbc, const char* name, const void* bytes, int32_t length);

// SHOW CURSORS: four columns, one row per open cursor of the session.
void send_cursors_info(DBC* dbc);
// A "P" message for each of the first count parameters of row 0 that has the
// output bit, then the rows of cursor parameters. Nothing for null params.
// A cursor parameter (type 1008) holds its cursor record's address; without
// RETURN_CURSOR_ID its rows are sent and the cursor closed, with it the
// name is sent and the cursor stays open.
void send_qry_out_params(DBC* dbc, LMParam* params, int32_t count);
// The "P" messages of a procedure call (EXECUTE, CALL): as a statement's
// above, and besides them zoned times (the value and the 2-byte zone),
// intervals (4 or 8 bytes), and BINARY, ROWID, JSON, bit strings and XML by
// their output routine; a NULL of these is the length 0; other types
// below 100 end after the type, above 99 send none. A cursor parameter
// sends one header and its name with RETURN_CURSOR_ID (the cursor stays
// open), else no "P" and its rows after the messages (the cursor closed).
void send_call_out_params(DBC* dbc, LMParam* params, int32_t count);
// The OUT values of a statement, a block or a call by the table of the
// request being answered (dbc->call_reply): the call's when the request's
// text begins with a call, else the statement's.
void send_out_params(DBC* dbc, LMParam* params, int32_t count);
// "O": a function's value, written by its type's output routine (the row
// form a query's column of the type takes, text under RESULT CHAR), else as
// its length and bytes: a value always follows the header. A cursor (1008):
// with RETURN_CURSOR_ID its name (the cursor stays open), else its rows as
// a result and the cursor closed.
//
// Of both tables, a value that an output routine writes (BLOB aside, which
// streams from its store) is produced before its header is sent, so an
// error while producing it leaves no header without its value.
void send_func_result(DBC* dbc, int32_t type_id, LMVar* value);
