// The session's built-in variables: one table of names that serve as login
// keys, SET and SHOW names and SYS_VARS rows, and what each name reads and
// writes in the session record.
#pragma once

#include <cstdint>

#include "memory/xvector.h"

struct DBC;
struct MemCtx;
struct SRow;

struct SessionVar {
    const char* name;
    int32_t token;       // equal tokens are synonyms
    const char* range;   // accepted values, shown in SYS_VARS
    bool read_only;
    const char* descri;  // UTF-8
};

enum { SESSION_VAR_NUM = 36 };
extern const SessionVar session_var_tab[SESSION_VAR_NUM];
extern const int32_t session_var_num;
// The session whose procedures run under the debugger (SET DEBUG_PIPE);
// changed under the list mutex of that session's receive thread.
extern DBC* g_dbg_dbc;

// 1 to 32, or 0 when the name is no session variable (ASCII case folded).
int32_t get_session_var_token(const char* name);
// SET: 1 when applied (or ENCRYPTOR); 0 for an unknown name when quiet;
// raises 68 for an unknown name otherwise, 1289 for a name that cannot be
// set, and the value errors. The value text may be upper-cased in place.
int set_session_builtin_var(DBC* dbc, const char* name, char* value, bool quiet);
// SHOW: the token when handled (a one-value result was sent, or nothing for
// DATABASE, PASSWORD and ENCRYPTOR), 0 for an unknown name and for VERSION.
int32_t show_session_builtin_var(DBC* dbc, const char* name);
// One SYS_VARS row per table row, in table order: NODEID, VAR_NAME,
// VAR_VALUE, ACCESS, IS_GLOBAL, EFFECT, RANGE, POSITION, DESCRI.
void append_session_var_rows(MemCtx* ctx, XVector<SRow*>& rows);
// 0 for ALL_ROWS (or empty), n for FIRST_ROWS(n); raises 556 otherwise.
int32_t parse_opti_mode(const char* text);
// The next word of a writable text (quoted words keep blanks and '='), or
// null at its end; advances *cursor.
char* get_next_word(char** cursor);
// 0 usable, 1 validity ended, 2 locked, 3 password expired, from the user's
// SYS_USERS row in db (0 when there is none).
int get_user_status(int32_t db, const char* user);
