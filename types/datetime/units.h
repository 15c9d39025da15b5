// Calendar units named in text arguments: the short vocabulary of
// get_datetime_unit, the long one of DecodeUints, the interval part and
// truncation routines shared with the interval types, the truncation of a
// zoned datetime, the field check of the timestamp constructors and the DATE
// units of TRUNC and ROUND.
#pragma once

#include <cstdint>

struct LMVar;
struct tagDateTime;

// Type codes of DecodeUints.
enum { UNITS = 17, UNKNOWN_FIELD = 31 };
// Unit codes of the long vocabulary.
enum {
    DTK_TZ = 4, DTK_EPOCH = 11, DTK_SECOND = 18, DTK_MINUTE = 19, DTK_HOUR = 20, DTK_DAY = 21,
    DTK_WEEK = 22, DTK_MONTH = 23, DTK_QUARTER = 24, DTK_YEAR = 25, DTK_DECADE = 26,
    DTK_CENTURY = 27, DTK_MILLENNIUM = 28, DTK_MILLISEC = 29, DTK_MICROSEC = 30, DTK_JULIAN = 31,
    DTK_DOW = 32, DTK_DOY = 33, DTK_TZ_HOUR = 34, DTK_TZ_MINUTE = 35, DTK_ISOYEAR = 36,
    DTK_ISODOW = 37,
};

// "YEAR" 0, "MONTH" 2, "DAY" 4, "HOUR" 5, "MINUTE" 6, "SECOND" 7, else -1.
// Trims blanks at both ends in place.
int get_datetime_unit(char* text);
// Looks a lower-case word up; writes the unit code (0 on a miss) and returns
// UNITS or UNKNOWN_FIELD. The field index is accepted for callers' sake.
int DecodeUints(int field, const char* lowtoken, int* val);
// The unit code of a unit-text argument: NULL or empty text gives -1 (the
// caller answers NULL); over 32 bytes raises 607; a word that is no unit
// raises 729.
int unit_of_text(const LMVar* unit);

void interval_part_common(LMVar* result, int type, int val, int32_t years, int32_t months,
                          int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                          int32_t usecs, const char* unit_text);
void interval_trunc_common(int type, int val, int32_t* years, int32_t* months, int32_t* days,
                           int32_t* hours, int32_t* minutes, int32_t* seconds, int32_t* usecs,
                           const char* unit_text);
// args[0] the unit text, args[1] a DATETIME WITH TIME ZONE value.
void timestamptz_trunc_common(LMVar* args, LMVar* result, int32_t result_zone_secs,
                              int32_t trunc_zone_secs);
// Truncates a broken-down time by a unit code (DATE_TRUNC); 729 with the
// text for a unit it does not handle.
void trunc_tm_by_unit(int code, tagDateTime* tm, const char* text);
tagDateTime make_timestamp_common(int32_t year, int32_t month, int32_t day, int32_t hour,
                                  int32_t minute, double second);

// TRUNC and ROUND of a DATE by a unit text: the resulting day number.
int32_t date_trunc_unit(int32_t days, const char* unit, int len);
int32_t date_round_unit(int32_t days, const char* unit, int len);
