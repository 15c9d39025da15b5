// The calendar shared by every temporal type: the proleptic Gregorian calendar
// with astronomical year numbering (year 0 is 1 BC), days counted from
// 1970-01-01, and the broken-down form tagDateTime through which text input,
// text output and the field functions pass.
#pragma once

#include <cstdint>

struct tagDateTime {
    int32_t year;      // astronomical year
    int32_t month;     // 1..12
    int32_t day;       // 1..31
    int32_t weekday;   // 0 Sunday .. 6 Saturday
    int32_t yday;      // day of year, 1..366
    int32_t secs;      // seconds of day, 0..86399
    int32_t usecs;     // microseconds, 0..999999
    int16_t zone;      // minutes east of UTC
    uint8_t has_zone;  // whether the zone offset was given
};

// DATE range: -109998-01-01 .. 9999-12-31.
enum : int32_t { DATE_MIN_DAYS = -40895472, DATE_MAX_DAYS = 2932896 };

extern const int32_t mtod[2][13];
extern const int32_t month_days[13];
extern const int32_t month_days_rn[13];

inline bool is_leap_year(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
inline int32_t days_of_year(int32_t y) { return is_leap_year(y) ? 366 : 365; }
inline int32_t month_len(int32_t y, int32_t m) { return (is_leap_year(y) ? month_days_rn : month_days)[m]; }

// Raises 608 above year 9999 and below -110000-01-01.
void date2tm(int32_t days, tagDateTime* out);
// The same without the display limit (for messages about such values).
void days2tm(int32_t days, tagDateTime* out);
int32_t tm2date(const tagDateTime* tm);
int32_t days_from_00(int32_t year, int32_t month, int32_t day);
void make_date_from_days(tagDateTime* out, int32_t n);
int32_t week_day(int32_t daynr, bool sunday_first);
int32_t week_of_year(const tagDateTime* tm, int32_t flags, int32_t* out_year);
int32_t calc_week_mode(int32_t mode);
int32_t date2j(int32_t y, int32_t m, int32_t d);
int32_t j2day(int32_t j);
void j2date(int32_t j, int32_t* y, int32_t* m, int32_t* d);
int32_t date2isoweek(int32_t y, int32_t m, int32_t d);
int32_t date2isoyear(int32_t y, int32_t m, int32_t d);
void isoweek2date(int32_t week, int32_t* year, int32_t* month, int32_t* day);
int32_t ym_to_mon(int32_t period);
int32_t mon_to_ym(int32_t months);
int32_t month_diff(const tagDateTime* a, const tagDateTime* b);

// Week-mode flags of week_of_year.
enum { WEEK_MONDAY_FIRST = 1, WEEK_YEAR = 2, WEEK_FIRST_WEEKDAY = 4 };
