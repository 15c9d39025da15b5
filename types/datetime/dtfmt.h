// The format engine shared by the temporal types: element formats such as
// "YYYY-MM-DD HH24:MI:SS" are split into elements by one table-driven
// tokenizer; str2tm reads text by such a format, tm2str prints by it, and
// format_date prints by "%" specifiers.
#pragma once

#include <cstdint>

struct tagDateTime;
struct SysFuncArgs;
struct LMVar;

// Element codes returned by next_tfmt; 0 ends the format.
enum {
    TF_END = 0, TF_AD = 1, TF_AM = 2, TF_BC = 3, TF_DAY = 4, TF_D = 5, TF_DD = 6, TF_DDD = 7,
    TF_DY = 8, TF_HH = 9, TF_HH24 = 10, TF_J = 11, TF_MI = 12, TF_MM = 13, TF_MON = 14,
    TF_MONTH = 15, TF_PM = 16, TF_SS = 17, TF_SSSSSSSS = 23, TF_YY = 24, TF_YYY = 25,
    TF_YYYY = 26, TF_LITERAL = 27,
};

// Reads the next element at pos and advances pos past it; a literal's text
// goes into buf (32 bytes). Returns 0 at the end, at a letter or digit that
// starts no element and at a literal run of 32 bytes or more.
int next_tfmt(const char*& pos, char* buf);

// Parses text by format (null or empty: the default format) keeping
// frac_digits (0..6, anything else 6) fraction digits. Fills year, month,
// day, secs, usecs and the zone fields; false (out untouched) on failure.
bool str2tm(const char* text, const char* format, int frac_digits, tagDateTime* out);
// The same as a DATE; raises 608 with the text on failure.
int32_t str2date(const char* text, const char* format, int frac_digits);

// Bytes that tm2str / format_date may write for a format (terminator
// included): every element's longest expansion, so callers size exactly.
uint32_t tm2str_room(const char* format);
uint32_t format_date_room(const char* format);

// Prints tm by an element format (null or empty: the default format) into out,
// which holds tm2str_room(format) bytes. Raises 387 for an element it cannot
// print. Returns 0.
int tm2str(const tagDateTime* tm, char* out, const char* format);
// The same for a value with a time of day only: date elements raise 387.
int time2str(const tagDateTime* tm, char* out, const char* format);
// Prints by "%" specifiers into out (format_date_room bytes); -1 when a month
// or weekday name is asked of an out-of-range field.
int format_date(const tagDateTime* tm, char* out, const char* format);

// Whether a format prints the current time to a non-empty text; the check of
// the def_timefmt setting. Lets error 387 through.
bool check_dt_fmt(const char* format);

// The format used where none is given: the session's, else def_timefmt.
const char* dt_curr_format();

// GET_FORMAT(kind, name).
void get_format(SysFuncArgs* args, LMVar* result);

// Name tables (month_name1 "January".., week_days1 "Sunday".., week_days2 the
// Chinese weekday names in UTF-8, Sunday first).
extern const char* const month_name1[12];
extern const char* const week_days1[7];
extern const char* const week_days2[7];
