// Error raising. Every error of the server is a row of the error table,
// addressed by its number; lm_raise records it on the calling thread, logs it
// and throws LMEx1 (levels up to 3) or LMEx2 (above 3). Level 1 (notice) only
// records and returns.
//
// Levels: 1 notice, 2 user exception, 3 error, 4 abort, 5 deadlock victim,
// 7 system error, 8 network, 9 memory; 0 rethrows the recorded error.
#pragma once

#include <cstdint>

struct LMEx {
    int32_t level;
    int32_t idx;
};
struct LMEx1 : LMEx {};
struct LMEx2 : LMEx {};

// One row of the error table.
struct ErrInfo {
    int32_t index;
    const char* name;  // "" when the row has no name
    int32_t code;
    const char* msg;   // UTF-8 printf-style format
};

enum { ERR_TAB_ROWS = 1447 };

void lm_raise(int32_t level, int32_t idx, ...);
void lm_raise2(int32_t level, int32_t idx);
[[noreturn]] void lm_raise0();
[[noreturn]] void throw_ex(int32_t level, int32_t idx);
void set_error(int32_t level, int32_t idx, ...);
void add_parse_error(int32_t idx, ...);
void add_compile_error(int32_t idx, const char* text);

const ErrInfo* get_err_info(int32_t idx);
const ErrInfo* get_sys_err_info(const char* name);
const ErrInfo* get_sys_err_info4orcl(const char* name);
const ErrInfo* get_sys_err_info_by_code(int32_t code);
