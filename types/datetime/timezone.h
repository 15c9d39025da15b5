// Fixed-offset time zones: "GMT" followed by a signed hh:mm offset, from
// "GMT-12:59" to "GMT+14:59". There are no named regions and no daylight
// saving rules.
#pragma once

#include <cstdint>

enum : int32_t { TIMEZ_MIN_MINUTES = -779, TIMEZ_MAX_MINUTES = 899 };

// Whether text is a valid zone text. Never raises.
bool check_timez(const char* text);
// Seconds east of UTC of a zone text; raises ERR_TIME_ERR (155) on a bad one.
int32_t timez2sec(const char* text);

// The server zone offset in seconds east of UTC, computed once from
// def_timezone when the configuration is loaded.
extern int32_t g_sys_timez;
