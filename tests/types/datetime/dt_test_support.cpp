#include "tests/types/datetime/dt_test.h"

#include "runtime/thd.h"

int g_test_compat = 0;
const char* g_test_timefmt = nullptr;

// Strong definitions of the session services the temporal types read.
int32_t dbc_compat_mode(DBC*) { return g_test_compat; }
const char* dbc_time_format(DBC*) { return g_test_timefmt; }

namespace {
char fake_dbc[64];
}

void dt_session_on() { curr_thd()->dbc = (DBC*)fake_dbc; }
void dt_session_off() {
    curr_thd()->dbc = nullptr;
    g_test_compat = 0;
    g_test_timefmt = nullptr;
}
