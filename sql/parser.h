// The parser driver: psql_yyparse (generated from sql/gram.y by
// tools/gen_sql_parser.py) over the token stream base_yylex, and the
// recording of syntax errors.
#pragma once

#include <cstdint>

#include "sql/lexer.h"

struct List;
struct Thd;
struct DBC;

// 0: accepted (perhaps after errors that error rules absorbed); 1: abandoned
// after a syntax error; 2: the parser stacks could not grow ("memory
// exhausted"). The statement list is stored through result.
int psql_yyparse(List** result, LexInfo* info);

// The next token with the one-token look-ahead that merges UNION JOIN and
// DOUBLE PRECISION and reclassifies PARALLEL, ACCOUNT and REVERSE.
int base_yylex(PSQL_YYSTYPE* value, PSQL_YYLTYPE* location, LexInfo* info);

// Records a syntax error (error 1009 with the message) at the offending
// token.
void base_yyerror(LexInfo* info, const char* message);

// Sets the thread's error location (offsets and packed positions).
void set_err_location(Thd* t, int32_t start_off, int32_t end_off, int32_t start_pos, int32_t end_pos);

// The session's keyword filter (",WORD,WORD,") or null; owned by the session
// layer.
__attribute__((weak)) const char* dbc_keyword_filter(DBC* dbc);

// Parses a text of the given character set (client: a client request) into
// its statement list. Returns psql_yyparse's result; the thread's DML flag
// is cleared afterwards and the placeholder counter starts at 0.
int raw_parse(const char* text, const CharSet* charset, bool client, List** result);
