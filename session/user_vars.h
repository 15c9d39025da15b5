// User variables of a session (@name) and its context values (namespace,
// attribute) -> text. Both live in the session's memory and die with it;
// only the task thread serving the session touches them, so nothing is
// locked. Names and keys match without regard to ASCII case.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

#include "types/core/lmvar.h"

struct DBC;

struct SessionVarEntry {
    SessionVarEntry* next;
    char* name;         // as first given
    uint8_t type_letter;  // 'S', 'F', 'R', 'I' from the SQL functions; 0 otherwise
    int32_t type_id;
    LMVar value;
};

struct ContextEntry {
    ContextEntry* next;
    char* name_space;
    char* attribute;
    char* value;
};

// The entry whose name is exactly the first len bytes of name, or null.
LM_UP SessionVarEntry* get_session_var(DBC* dbc, const char* name, int len, char type_letter);
// That entry with its value released (a new one at the head when absent).
LM_UP SessionVarEntry* create_session_var(DBC* dbc, const char* name, int len);
int del_session_var(DBC* dbc, const char* name, int len);
LM_UP void del_all_session_var(DBC* dbc);
// Stores value into @name of the running thread's session.
void update_variable(const char* name, const LMVar* value, int32_t type_id);
void set_session_context(DBC* dbc, const char* name_space, const char* attribute, const char* value);
ContextEntry* get_session_context(DBC* dbc, const char* name_space, const char* attribute);
