// Helpers of the temporal type tests: a fake session whose compatibility
// mode and date/time format the tests choose, and error capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "runtime/error.h"

struct DBC;

// The fake session's settings; dt_session_on attaches it to the test thread.
extern int g_test_compat;
extern const char* g_test_timefmt;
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
