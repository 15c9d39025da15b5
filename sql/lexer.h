// The SQL lexer and the keyword table: the text of one request to the tokens
// of the grammar, one token per call of next_token. The parser reads tokens
// through base_yylex (sql/parser.h), never from next_token directly.
#pragma once

#include <cstdint>

struct Thd;
struct CharSet;

// The semantic value of a token or grammar symbol: 8 bytes.
union PSQL_YYSTYPE {
    int32_t ival;
    uint8_t flag;
    char* str;
    struct Node* node;
    struct List* list;
    void* ptr;
};

// The location of a token or symbol: byte offsets from the start of the text
// and packed positions (line << 16 | column, the line from 1 and the column
// from 0, so that no real position is 0).
struct PSQL_YYLTYPE {
    int32_t start_off;
    int32_t start_pos;
    int32_t end_off;
    int32_t end_pos;
};

// The scanner state of one parse (64 bytes). The caller zeroes it and sets
// thd, client, charset, text, token and cursor (both to the text).
struct LexInfo {
    Thd* thd;
    uint8_t client;           // 1: a client request (a double quote in MYSQL mode opens a string)
    uint8_t stmt_tokens;      // tokens of the current statement so far (at most 3 counted); base_yylex's
    uint8_t index_stmt;       // the statement is CREATE [UNIQUE] INDEX or REINDEX (1), may be (2)
    uint8_t name_next;        // the last token was REINDEX, '.' or PARTITION: a name comes next
    const CharSet* charset;   // the character set of the text
    const char* text;         // ends at its first zero byte
    const char* token;        // first byte of the token returned last
    const char* cursor;       // where the next scan begins
    int32_t prev_start_pos;   // start position of the token before the last one
    int32_t prev_end_pos;     // end position of the token before the last one
    int32_t start_pos;        // start position of the token returned last
    int32_t end_pos;          // end position of the token returned last (the cursor's)
};
static_assert(sizeof(LexInfo) == 64, "LexInfo is 64 bytes");

// Next token of the text: its grammar token code (0 at the end), value and
// location. Lexical errors are raised at level 3.
int next_token(LexInfo* info, PSQL_YYSTYPE* value, PSQL_YYLTYPE* loc);

// One entry of the keyword table.
struct ScanKeyword {
    const char* text;   // upper case
    int32_t token;
    int32_t reserved;
};

enum { SCAN_KEYWORD_NUM = 613 };
extern const ScanKeyword ScanKeywords[SCAN_KEYWORD_NUM];
// Entries in use; set by init_lexer_keyword at start-up.
extern int32_t keyword_num;

void init_lexer_keyword();
// The rows of SYS_KEYWORDS (KEYWORD, IS_RESERVED), one per entry in use, in
// table order, made in ctx.
struct MemCtx;
struct SRow;
template <class T>
struct XVector;
void sys_keywords(MemCtx* ctx, XVector<SRow*>& rows);
// The entry of a folded identifier (ASCII letters compared ignoring case),
// or null.
const ScanKeyword* scan_keyword_lookup(const char* text);

// How an unquoted name is folded under the running session's compatibility
// mode: to upper case (no mode, ORACLE), to lower case (POSTGRESQL) or not
// at all (MYSQL). A printer that writes a name unquoted asks the same rule,
// so that the text reads back as the name it printed.
enum IdentFold : int32_t { FOLD_UPPER = 0, FOLD_LOWER = 1, FOLD_NONE = 2 };
IdentFold ident_fold(Thd* t);
