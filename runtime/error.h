// Error raising. Every error of the server is a row of the error table,
// addressed by its number; lm_raise records it on the calling thread, logs it
// and throws LMEx1 (levels up to 3) or LMEx2 (above 3). Level 1 (notice) only
// records and returns.
//
// Levels: 1 notice, 2 user exception, 3 error, 4 abort, 5 deadlock victim,
// 7 system error, 8 network, 9 memory; 0 rethrows the recorded error.
//
// Row names: runtime/err_names.h (ERR_DATA_LEN = 73, ...).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/err_names.h"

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

enum { ERR_TAB_ROWS = 1447, ERR_TAB4ORCL_ROWS = 5, ERR_TEXT_MAX = 255 };

// The table (generated, runtime/err_tab.cpp) and the five alias names used by
// exception look-ups of the procedural language.
extern const ErrInfo err_info_tab[ERR_TAB_ROWS];
extern const ErrInfo err_info_tab4orcl[ERR_TAB4ORCL_ROWS];

// One further error of a statement collected by the parser or the compiler;
// the entries of Thd::parse_errors are chained through next, in the order
// they were added, and live in the thread's own context.
struct ParseError {
    ParseError* next;
    int32_t code;
    int32_t pos;   // source position: line << 16 | column, from 0; 0 none
    char* text;
};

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

// Clears the thread's error slot and parse-error list (the request handler
// does this before each request).
void clear_thd_error();

// A copy of the thread's error slot (level, index, code and text), taken
// when made and put back by restore(): the error of a failed step survives
// the clean-up after it, and a probe that may record errors leaves the
// caller's slot as it was.
struct ErrSlot {
    int32_t level, index, code;
    char text[ERR_TEXT_MAX + 1];
    ErrSlot();
    void restore() const;
};

// The client reply of the recorded error: "E" (or "W" for a notice), a
// 4-byte big-endian length N, then N bytes: the text and a zero byte. The
// text is "[E<code> L<line> C<col>] " (or "[E<code>] " without a source
// position), the message, and per parse error "\r\n\t" with its own prefix
// and text. With end_mark the request's closing byte "K" follows. Returns
// the length in bytes and stores a block of the current memory context in
// *out; a notice that is not to be sent (send_warning off) gives only the
// "K" (or nothing). The session's send routine sends the bytes.
size_t build_err_reply(char** out, bool end_mark);

// The source position the parser or compiler is at, packed as line << 16 |
// column with the line counted from 1 and the column from 0, so that 0 is
// left to mean "no position" and the first character of a text (line 1,
// column 1 as printed) keeps its position.
int32_t get_src_pos();
void set_src_pos(int32_t pos);
inline int32_t src_pos_line(int32_t pos) { return (int32_t)((uint32_t)pos >> 16); }
inline int32_t src_pos_col(int32_t pos) { return (pos & 0xFFFF) + 1; }

// fdatasync of ERROR.LOG under its mutex; false when the log is not open.
// (The SQL function FLUSH_ERROR_LOG answers with it.)
bool sync_error_log();
