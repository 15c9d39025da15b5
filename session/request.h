// The parameter block that follows a request's statement text.
#pragma once

#include <cstdint>

#include "types/core/lmvar.h"

struct DBC;
struct TType;

struct LMParam {
    int32_t type;      // TypeID
    int32_t kind;      // direction bits; 2: sent back after the statement
    char* name;        // UTF-8 or null
    int32_t data_len;  // as sent
    LMVar value;
    // A procedural bind of a collection whose declared type the statement's
    // analysis reads: of a type its block declares with record elements
    // (its fields, which no type id names), or one bound whole for the
    // statement to subscript per row (`:1(ID).F`, its elements' types);
    // living as long as the routine's image. Null otherwise.
    TType* decl_type;
};

enum { PARAM_OUT = 2, MAX_PARAM_VALUES = 3276800 };

// The number of statements of the client request this thread runs, 0
// outside a request: what a statement may send elsewhere (remote DML)
// depends on whether other statements share its request.
int32_t request_stmt_count();
// The position the request's change answer reached (SELECT ... FOR
// SNAPSHOT, alone in its request): sent as 'T' and the mark twice (64-bit,
// big-endian) right before the reply's end mark 'K', after any notice,
// since the client reads the numbers and the end mark as one. Forgotten
// at the next request; a request that fails sends none.
void set_reply_position(uint64_t mark);

// The array of groups x count parameters (row-major) in the current memory
// context, or null when the header word is 0 (then both outputs are 0).
LMParam* net_read_params(DBC* dbc, int32_t* count, int32_t* groups);
// Reads rows 1 and later into the array whose row 0 is filled; the array
// grows as the entries arrive and is returned (it may have moved).
LMParam* read_bulk_params(DBC* dbc, int32_t groups, int32_t count, LMParam* params);
// Drops the connection (net_error) on a type the block does not carry or a
// length that does not fit the type.
void pre_check_data_len(LMParam* param, int32_t length);
