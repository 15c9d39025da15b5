// TIME (milliseconds since midnight, inline) and TIME WITH TIME ZONE (a
// stored count of milliseconds, local time minus the zone, and the zone in
// minutes east; 6 bytes inline): handlers, casts and functions.
#pragma once

#include <cstdint>

#include "types/datetime/dt_types.h"

struct LMVar;
struct SysFuncArgs;
struct DBC;
struct XString;
struct CharSet;
struct MemCtx;
struct TType;

// ---- TIME --------------------------------------------------------------------------
// Parses the fixed layout; raises 608.
int32_t str2time(const char* text, int frac_digits);
// Writes the fixed layout; returns its length (the buffer holds 33 bytes).
int time2str(int32_t ms, char* out);
bool time_format_has_date_part(const char* fmt);
// The text of a time of day (milliseconds) by a format into r, with a blank
// and "+hh:mm" after it when zone (minutes) is given. Date elements have
// nothing to print for a time of day: TO_CHAR's raise 387; with date_format
// (DATE_FORMAT's elements) such a format, or one that does not print, gives
// NULL.
void time_text_by(LMVar* r, int32_t ms, const char* fmt, bool date_format, const int16_t* zone);

int time_cmp(const void* a, int alen, const void* b, int blen);
DT_ORDER_DECLS(time, time, time)

// The time-of-day handlers TIME (time_fn) and TIME WITH TIME ZONE (timez_fn)
// both have, under names the DATETIME and zoned units use as well; part is
// the name of the DATE_PART handler.
#define TIME_OF_DAY_FNS(part)                         \
    void get_hour(SysFuncArgs* a, LMVar* r);          \
    void get_minute(SysFuncArgs* a, LMVar* r);        \
    void get_second(SysFuncArgs* a, LMVar* r);        \
    void get_second_i4(SysFuncArgs* a, LMVar* r);     \
    void get_microsecond(SysFuncArgs* a, LMVar* r);   \
    void get_time(SysFuncArgs* a, LMVar* r);          \
    void trunc_t1(SysFuncArgs* a, LMVar* r);          \
    void round_t1(SysFuncArgs* a, LMVar* r);          \
    void trunc_t(SysFuncArgs* a, LMVar* r);           \
    void round_t(SysFuncArgs* a, LMVar* r);           \
    void part(SysFuncArgs* a, LMVar* r);

namespace time_fn {
TIME_OF_DAY_FNS(time_part)
}  // namespace time_fn

void time2sec(SysFuncArgs* a, LMVar* r);
void sec2time(SysFuncArgs* a, LMVar* r);
void make_time(SysFuncArgs* a, LMVar* r);
void make_time2(SysFuncArgs* a, LMVar* r);
void time_to_datetime(SysFuncArgs* a, LMVar* r);
void time_week_of_year(SysFuncArgs* a, LMVar* r);
void time_week_p1(SysFuncArgs* a, LMVar* r);
void time_week_p2(SysFuncArgs* a, LMVar* r);
void time_yearweek_p1(SysFuncArgs* a, LMVar* r);
void time_yearweek_p2(SysFuncArgs* a, LMVar* r);
void time_add_tl(SysFuncArgs* a, LMVar* r);
void time_sub_tl(SysFuncArgs* a, LMVar* r);
void time_add_th(SysFuncArgs* a, LMVar* r);
void time_sub_th(SysFuncArgs* a, LMVar* r);
void time_add_tmi(SysFuncArgs* a, LMVar* r);
void time_sub_tmi(SysFuncArgs* a, LMVar* r);
void time_add_day(SysFuncArgs* a, LMVar* r);
void time_sub_day(SysFuncArgs* a, LMVar* r);
void time_sub_time(SysFuncArgs* a, LMVar* r);
void time2char1(SysFuncArgs* a, LMVar* r);
void time2char(SysFuncArgs* a, LMVar* r);
void time2char2(SysFuncArgs* a, LMVar* r);

void str_to_time(LMVar* src, int frac_digits, LMVar* res);
void dt_to_time(LMVar* src, int typmod, LMVar* res);
void time_to_str(LMVar* src, int len, LMVar* res);
void time_import(char* text, int frac_digits, int length, int mode, LMVar* res);
void time_output(LMVar* v, DBC* dbc);
void time_modify(XString& out, char*& cursor, int length);
void time_restore(char* data, LMVar* res, int length, CharSet* cs);
TType* make_type_time(MemCtx* mem);

// ---- TIME WITH TIME ZONE ---------------------------------------------------------------
// Packed parse: bits 0-31 local milliseconds, 32-47 zone minutes, bit 48 zone
// present. Raises 608.
int64_t str2timez(const char* text, int frac_digits);
// Writes the standard text (buffer of 40 bytes); returns its length.
int timez2s(const char* value, char* out);
// Writes a value inline: the stored count brought into one day, the zone.
void set_timez(LMVar* res, int64_t stored, int16_t zone);

int timez_cmp(const void* a, int alen, const void* b, int blen);
DT_ORDER_DECLS(timez, tz, timez)
void timez_sub_timez(SysFuncArgs* a, LMVar* r);
void timez_add_tl(SysFuncArgs* a, LMVar* r);
void timez_sub_tl(SysFuncArgs* a, LMVar* r);
void timez_add_th(SysFuncArgs* a, LMVar* r);
void timez_sub_th(SysFuncArgs* a, LMVar* r);
void timez_add_tmi(SysFuncArgs* a, LMVar* r);
void timez_sub_tmi(SysFuncArgs* a, LMVar* r);
namespace timez_fn {
TIME_OF_DAY_FNS(timetz_part)
}  // namespace timez_fn
void timez2char1(SysFuncArgs* a, LMVar* r);
void timez2char(SysFuncArgs* a, LMVar* r);
void timez2char2(SysFuncArgs* a, LMVar* r);
void str_to_timez(LMVar* src, int frac_digits, LMVar* res);
void timez_to_str(LMVar* src, int len, LMVar* res);
void timez_import(char* text, int frac_digits, int length, int mode, LMVar* res);
void timez_output(LMVar* v, DBC* dbc);
void timez_modify(XString& out, char*& cursor, int length);
void timez_restore(char* data, LMVar* res, int length, CharSet* cs);
TType* make_type_timez(MemCtx* mem);
