// Built-in functions and operators over DATE (date_fn) and DATETIME (dt_fn).
// Several SQL functions share a handler name between the two types; the
// namespaces keep them apart.
#pragma once

#include <cstdint>

struct LMVar;
struct SysFuncArgs;
struct tagDateTime;

// Range checks of arithmetic results: above 9999-12-31 23:59:59.999999 the
// value could be stored but never printed (error 380); below -99998-01-01
// ERR_DATA_LEN.
int32_t check_date_result(int64_t days);
int64_t check_dt_result(int64_t value);
// The weekday (0 Sunday .. 6 Saturday) named by NEXT_DAY's text, or -1.
// st_saturday: "St." also names Saturday (the DATETIME forms; DATE refuses it).
int next_day_target(const LMVar* name, bool st_saturday);
// The DATE_PART fields shared by DATE and DATETIME (date fields of tm).
bool date_field_part(int code, const tagDateTime* tm, double* out);

// Moves tm by count months (the caller bounds count), lowering the day to
// the end of a shorter month; a year outside -99999..9999 raises 380.
void tm_add_months(tagDateTime* tm, int64_t count);

// MONTHS_BETWEEN of two broken-down times: whole months when the days match
// or both are the last of their month, otherwise with the days and seconds
// as parts of a 31-day month.
double tm_months_between(const tagDateTime* x, const tagDateTime* y);
// TIMESTAMPDIFF in years (unit 0), quarters (1) or months (2).
int64_t tm_month_units(const tagDateTime* t1, const tagDateTime* t2, int32_t unit);

// Returns a NULL result when any of the first n arguments is NULL.
#define DT_NULL_ARGS(n)                               \
    for (int i_ = 0; i_ < (n); i_++)                  \
        if (var_is_null(&a->args[i_])) return SetNull(r);

#define DT_FN(name) void name(SysFuncArgs* a, LMVar* r);
namespace date_fn {
DT_FN(date_add_tld) DT_FN(date_sub_tld) DT_FN(date_add_tl2) DT_FN(date_sub_tl2)
DT_FN(date_add_tl) DT_FN(date_sub_tl) DT_FN(date_add_tldm) DT_FN(date_sub_tldm)
DT_FN(date_add_tlh) DT_FN(date_sub_tlh) DT_FN(date_add_day) DT_FN(date_sub_day)
DT_FN(date_sub_date) DT_FN(date_sub_dt) DT_FN(date_diff) DT_FN(date_timestampadd)
DT_FN(date_timestampdiff) DT_FN(months_between) DT_FN(add_months) DT_FN(last_day)
DT_FN(next_day) DT_FN(next_day1) DT_FN(trunc_t1) DT_FN(round_t1) DT_FN(trunc_t) DT_FN(round_t)
DT_FN(get_year) DT_FN(get_month) DT_FN(get_day) DT_FN(date_part) DT_FN(date_week_of_year)
DT_FN(date_week_p1) DT_FN(date_week_p2) DT_FN(date_yearweek_p1) DT_FN(date_yearweek_p2)
DT_FN(to_days) DT_FN(to_seconds) DT_FN(date_from_days) DT_FN(unix_timestamp) DT_FN(make_date)
DT_FN(make_date2) DT_FN(period_add) DT_FN(period_diff) DT_FN(date2char) DT_FN(date2char1)
DT_FN(date2char2) DT_FN(str2xdate)
}  // namespace date_fn

namespace dt_fn {
DT_FN(get_date) DT_FN(get_time) DT_FN(get_hour) DT_FN(get_minute) DT_FN(get_second)
DT_FN(get_second_i4) DT_FN(get_microsecond) DT_FN(get_year) DT_FN(get_month) DT_FN(get_day)
DT_FN(get_month_name) DT_FN(get_day_name) DT_FN(get_day_of_year) DT_FN(get_day_of_week)
DT_FN(get_week_day) DT_FN(get_quarter) DT_FN(to_seconds) DT_FN(timestamp_part)
DT_FN(datetime_add_day) DT_FN(datetime_sub_day) DT_FN(date_add_time) DT_FN(datetime_to_datetime)
DT_FN(datetime_add_tlds) DT_FN(datetime_sub_tlds) DT_FN(datetime_add_tld) DT_FN(datetime_sub_tld)
DT_FN(datetime_add_tlh) DT_FN(datetime_sub_tlh) DT_FN(datetime_add_tldm) DT_FN(datetime_sub_tldm)
DT_FN(datetime_add_tl2) DT_FN(datetime_sub_tl2) DT_FN(datetime_sub_dt_day) DT_FN(datetime_sub_dt)
DT_FN(add_months) DT_FN(last_day) DT_FN(next_day) DT_FN(next_day1) DT_FN(months_between)
DT_FN(datetime_timestampdiff) DT_FN(datetime_timestampadd) DT_FN(make_timestamp)
DT_FN(_overlaps) DT_FN(_overlaps1) DT_FN(_overlaps2) DT_FN(round_t1) DT_FN(round_t)
DT_FN(trunc_t1) DT_FN(trunc_t) DT_FN(timestamp_trunc) DT_FN(dt2char1) DT_FN(dt2char)
DT_FN(dt2char2) DT_FN(str2dt_p1) DT_FN(str2dt_p2) DT_FN(from_unixtime) DT_FN(unix_timestamp0)
DT_FN(unix_timestamp)
}  // namespace dt_fn
#undef DT_FN
