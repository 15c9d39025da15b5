// Helpers of the temporal type tests: a fake session whose compatibility
// mode and date/time format the tests choose, and error capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "runtime/error.h"

struct DBC;

// The fake session's settings; dt_session_on attaches it to the test thread.
extern int g_test_compat;
extern const char* g_test_timefmt;
extern bool g_test_as_text;
// The bytes the fake session was sent since the last take.
std::string take_sent();
void dt_session_on();
void dt_session_off();

// The error index raised by fn, or 0.
inline int raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}

struct LMVar;
// A cell holding a CHAR text that the cell does not own.
LMVar text_cell(const char* s);
// A fixed-width cell.
LMVar i4_cell(int32_t v);
LMVar i8_cell(int64_t v);
LMVar null_cell();

struct SysFuncArgs;
typedef void (*DtFn)(SysFuncArgs*, LMVar*);
// Calls a built-in handler on up to seven argument cells.
LMVar call_fn(DtFn fn, std::initializer_list<LMVar> in);
// The DATETIME value of a wall-clock time.
int64_t dt_of(int y, int m, int d, int h = 0, int mi = 0, int s = 0, int us = 0);
