// Functions and operators over DATETIME WITH TIME ZONE.
#pragma once

// Declares the handlers for zoned values, which share one signature: an argument block in, a
// result cell out. Both structs are used only through pointers here, so forward declarations are
// enough.
struct LMVar;
struct SysFuncArgs;

// Expands to a full prototype including its semicolon, which is why the entries below stand side
// by side without separators. It is undefined at the end so the name does not reach including
// files.
#define DT_FN(name) void name(SysFuncArgs* a, LMVar* r);
namespace dtz_fn {
DT_FN(datetimez_add_day) DT_FN(datetimez_sub_day) DT_FN(datetimez_add_tld) DT_FN(datetimez_sub_tld)
DT_FN(datetimez_add_tlh) DT_FN(datetimez_sub_tlh) DT_FN(datetimez_add_tldm) DT_FN(datetimez_sub_tldm)
DT_FN(datetimez_add_tl) DT_FN(datetimez_sub_tl) DT_FN(datetimez_add_tl2) DT_FN(datetimez_sub_tl2)
DT_FN(add_months) DT_FN(datetimez_timestampadd) DT_FN(datetimez_sub_t) DT_FN(dtz_diff_day)
DT_FN(dtz_diff_tlhs) DT_FN(months_between) DT_FN(datetimez_timestampdiff) DT_FN(_overlaps)
DT_FN(_overlaps1) DT_FN(get_date) DT_FN(get_time) DT_FN(get_year) DT_FN(get_month) DT_FN(get_day)
DT_FN(get_hour) DT_FN(get_minute) DT_FN(get_second) DT_FN(get_second_i4) DT_FN(get_microsecond)
DT_FN(get_week_day) DT_FN(get_day_name) DT_FN(get_quarter) DT_FN(to_days) DT_FN(to_seconds)
DT_FN(lm_sys_extract_utc) DT_FN(timestamptz_part) DT_FN(trunc_t1) DT_FN(trunc_t) DT_FN(round_t1)
DT_FN(round_t) DT_FN(timestamptz_trunc) DT_FN(timestamptz_trunc_zone) DT_FN(last_day)
DT_FN(next_day1) DT_FN(next_day) DT_FN(make_timestamptz) DT_FN(make_timestamptz_at_timezone)
}  // namespace dtz_fn
#undef DT_FN
