/*
 * Stands in for the client session and builds the cells that the date and time tests pass around.
 * The session services defined here ignore their DBC argument and answer from globals a test sets,
 * while sent bytes pile up in one string. A test attaches the session, chooses settings, and
 * detaches it, which also resets them.
 */
#include "tests/types/datetime/dt_test.h"

#include <cstring>

#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"

int g_test_compat = 0;
const char* g_test_timefmt = nullptr;
bool g_test_as_text = false;
static std::string g_sent;

std::string take_sent() {
    std::string s;
    // Swapping with an empty string clears the buffer, so the next take sees only newer bytes.
    s.swap(g_sent);
    return s;
}
int dbc_send(DBC*, const void* bytes, int count) {
    g_sent.append((const char*)bytes, count);
    return count;
}
bool dbc_result_as_text(DBC*) { return g_test_as_text; }

LMVar text_cell(const char* s) {
    LMVar v{};
    SetRef(&v, s, (uint32_t)strlen(s));
    return v;
}
LMVar i4_cell(int32_t x) {
    LMVar v{};
    set_i4(&v, x);
    return v;
}
LMVar i8_cell(int64_t x) {
    LMVar v{};
    set_i8(&v, x);
    return v;
}
LMVar null_cell() { return LMVar{}; }

LMVar call_fn(DtFn fn, std::initializer_list<LMVar> in) {
    LMVar args[7] = {};
    int n = 0;
    for (const LMVar& v : in) args[n++] = v;
    SysFuncArgs fa{n, nullptr, args};
    // Starts out the same as null_cell, so a handler that writes nothing returns NULL.
    LMVar r{};
    fn(&fa, &r);
    return r;
}

int64_t dt_of(int y, int m, int d, int h, int mi, int s, int us) {
    tagDateTime t{};
    t.year = y, t.month = m, t.day = d, t.secs = h * 3600 + mi * 60 + s, t.usecs = us;
    return tm2dt(&t);
}

// Strong definitions of the session services the temporal types read.
int32_t dbc_compat_mode(DBC*) { return g_test_compat; }
const char* dbc_time_format(DBC*) { return g_test_timefmt; }

namespace {
// Only the address matters: it gives the thread a non-null session pointer.
char fake_dbc[64];
}

void dt_session_on() { curr_thd()->dbc = (DBC*)fake_dbc; }
void dt_session_off() {
    curr_thd()->dbc = nullptr;
    g_test_compat = 0;
    g_test_timefmt = nullptr;
    g_test_as_text = false;
}
