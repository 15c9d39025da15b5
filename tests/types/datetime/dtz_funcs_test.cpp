/*
 * Checks the functions on datetimes with a time zone by calling them directly through call_fn. A
 * value holds an instant in UTC and its zone in minutes; Z builds one from a local time, and show
 * turns a result back into local time with the zone appended. The first test covers arithmetic,
 * differences and range errors. The second covers field extraction and the functions that depend
 * on the global def_timezone, which it replaces and restores at the end.
 */
#include <cstring>
#include <string>

#include "runtime/config.h"
#include "runtime/err_names.h"
#include "tests/types/datetime/dt_test.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtz_funcs.h"

namespace {

typedef DtFn Fn;

// A zoned value from its local wall-clock time and zone.
LMVar Z(int64_t local, int zone) {
    LMVar v{};
    // Local time minus the offset is the instant: 10:00 at 480 is stored as 02:00 UTC. The cast
    // matters because 480 * 60000000 does not fit in 32 bits.
    set_dtz(&v, local - (int64_t)zone * 60000000, (int16_t)zone);
    return v;
}
// "local time @zone" of a zoned result.
std::string show(const LMVar& v) {
    if (var_is_null(&v)) return "NULL";
    int64_t inst;
    int16_t z;
    get_dtz(&v, &inst, &z);
    tagDateTime t{};
    // Adds the offset that Z took away, so expected texts read as wall-clock time.
    dt2tm(inst + (int64_t)z * 60000000, &t);
    char b[64];
    snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%06d@%d", t.year, t.month, t.day, t.secs / 3600,
             t.secs / 60 % 60, t.secs % 60, t.usecs, z);
    return b;
}
LMVar r8(double x) {
    LMVar v{};
    set_r8(&v, x);
    return v;
}

TEST(DatetimeZFunctions, Arithmetic) {
    using namespace dtz_fn;
    LMVar v = Z(dt_of(2024, 5, 6, 10), 480);
    // 1.5 days is 36 hours, and 0.000001 day is 0.0864 seconds. Two month rules stand side by
    // side: datetimez_add_tl2 moves 31 January to the last day of February, while
    // datetimez_timestampadd with unit 2 carries the two surplus days over to 2 March. last_day
    // keeps the time of day. round_t1 leaves exact noon on the same day and goes up one
    // microsecond later.
    struct Case {
        Fn fn;
        std::initializer_list<LMVar> args;
        const char* want;
    } cases[] = {
        {datetimez_add_day, {v, r8(1.5)}, "2024-05-07 22:00:00.000000@480"},
        {datetimez_sub_day, {v, r8(0.000001)}, "2024-05-06 09:59:59.913600@480"},
        {datetimez_add_tlh, {v, i4_cell(-11)}, "2024-05-05 23:00:00.000000@480"},
        {datetimez_add_tl2, {Z(dt_of(2024, 1, 31, 10), 480), i4_cell(1)}, "2024-02-29 10:00:00.000000@480"},
        // Months move on the calendar of the value's own zone: the first of
        // March at 02:00 +08:00 stays the first of the month.
        {datetimez_add_tl2, {Z(dt_of(2024, 3, 1, 2), 480), i4_cell(1)}, "2024-04-01 02:00:00.000000@480"},
        {datetimez_sub_tl2, {Z(dt_of(2024, 3, 1, 2), 480), i4_cell(1)}, "2024-02-01 02:00:00.000000@480"},
        {datetimez_timestampadd, {i4_cell(2), i4_cell(1), Z(dt_of(2024, 1, 31, 10), 480)}, "2024-03-02 10:00:00.000000@480"},
        {datetimez_timestampadd, {i4_cell(2), i4_cell(-12), Z(dt_of(2024, 1, 15), 480)}, "2023-01-15 00:00:00.000000@480"},
        {datetimez_timestampadd, {i4_cell(8), i4_cell(1), v}, "NULL"},
        {last_day, {Z(dt_of(2024, 2, 3, 4), -300)}, "2024-02-29 04:00:00.000000@-300"},
        {trunc_t, {Z(dt_of(2024, 2, 3, 4, 5, 6), 480), text_cell("MI")}, "2024-02-03 04:05:00.000000@480"},
        {round_t, {Z(dt_of(2024, 2, 3, 4, 5, 6), 480), text_cell("MI")}, "2024-02-01 00:00:00.000000@480"},
        {round_t1, {Z(dt_of(2024, 2, 3, 12), 480)}, "2024-02-03 00:00:00.000000@480"},
        {round_t1, {Z(dt_of(2024, 2, 3, 12, 0, 0, 1), 480)}, "2024-02-04 00:00:00.000000@480"},
        // NEXT_DAY takes the weekday of the value's own local date: Tuesday
        // 01:00 at +08:00 (Monday in UTC) moves to the next Tuesday.
        {next_day, {Z(dt_of(2024, 5, 7, 1), 480), text_cell("Tuesday")}, "2024-05-14 01:00:00.000000@480"},
        {next_day, {Z(dt_of(2024, 5, 7, 1), 480), text_cell("Wednesday")}, "2024-05-08 01:00:00.000000@480"},
        {next_day, {Z(dt_of(2024, 5, 7, 1), 480), text_cell("st.")}, "2024-05-11 01:00:00.000000@480"},
        {next_day, {v, text_cell("Sat")}, "NULL"},
        {next_day1, {v, i4_cell(8)}, "NULL"},
    };
    // The message is the row's index, since a function pointer would not identify the case.
    for (const Case& c : cases) EXPECT_EQ(show(call_fn(c.fn, c.args)), c.want) << (&c - cases);

    // Same wall-clock time as v but eight hours later as an instant, which is why datetimez_sub_t
    // gives -8 hours.
    LMVar utc = Z(dt_of(2024, 5, 6, 10), 0);
    EXPECT_EQ(call_fn(datetimez_sub_t, {v, utc}).value.i8, -8 * 3600000000LL);
    EXPECT_EQ(call_fn(dtz_diff_tlhs, {v, utc}).value.i8, 0);
    EXPECT_EQ(call_fn(dtz_diff_day, {v, utc}).value.i4, 0);
    // One hour apart, yet one day: the calendar dates are compared. The second value is negative,
    // so its day number has to be rounded down to -1; cutting toward zero would put both in day 0.
    EXPECT_EQ(call_fn(dtz_diff_day, {Z(dt_of(1970, 1, 1, 0, 30), 0), Z(dt_of(1969, 12, 31, 23, 30), 0)}).value.i4, 1);
    // Two month ends, or two equal days of the month, give a whole number and the time of day is
    // ignored. Otherwise a day counts as 1/31 of a month.
    EXPECT_EQ(call_fn(months_between, {Z(dt_of(2024, 3, 31), 0), Z(dt_of(2024, 2, 29), 0)}).value.r8, 1.0);
    EXPECT_EQ(call_fn(months_between, {Z(dt_of(2024, 3, 15, 12), 0), Z(dt_of(2024, 2, 15), 0)}).value.r8, 1.0);
    EXPECT_NEAR(call_fn(months_between, {Z(dt_of(2024, 3, 16), 0), Z(dt_of(2024, 3, 15), 0)}).value.r8, 1 / 31.0, 1e-12);
    // Counts completed units from the second argument to the third: one day short of a year is 0
    // years, and a later start gives a negative count.
    EXPECT_EQ(call_fn(datetimez_timestampdiff, {i4_cell(0), Z(dt_of(2023, 6, 15), 0), Z(dt_of(2024, 6, 14), 0)}).value.i8, 0);
    EXPECT_EQ(call_fn(datetimez_timestampdiff, {i4_cell(4), Z(dt_of(2023, 6, 15), 0), Z(dt_of(2023, 6, 13), 0)}).value.i8, -2);
    // Periods that merely touch count as overlapping, and a period may be given with its end
    // first.
    EXPECT_EQ(call_fn(_overlaps, {Z(1, 0), Z(2, 0), Z(2, 0), Z(3, 0)}).value.u8, 1u);
    EXPECT_EQ(call_fn(_overlaps, {Z(2, 0), Z(1, 0), Z(0, 0), Z(3, 0)}).value.u8, 1u);

    // About 3.15e18 microseconds still fits in 64 bits, so it is the size of the interval that is
    // refused, not an overflow.
    EXPECT_EQ(raised([] { call_fn(datetimez_add_tl, {Z(0, 0), i8_cell(36500001LL * USECS_PER_DAY)}); }), ERR_DATA_LEN);
    // Results whose local time lies beyond 9999-12-31 are refused, not stored.
    LMVar last = Z(dt_of(9999, 12, 31, 12), 480);
    // Even if 1440 is counted in minutes it is a full day, enough to pass the end of the calendar
    // from noon on its last day.
    for (Fn f : {datetimez_add_tld, datetimez_add_tlh, datetimez_add_tldm})
        EXPECT_EQ(raised([&] { call_fn(f, {last, i4_cell(24 * 60)}); }), 380);
    EXPECT_EQ(raised([&] { call_fn(datetimez_add_day, {last, r8(1)}); }), 380);
    EXPECT_EQ(raised([&] { call_fn(datetimez_add_tl2, {last, i4_cell(1)}); }), 380);
    EXPECT_EQ(raised([&] { call_fn(datetimez_timestampadd, {i4_cell(4), i4_cell(1), last}); }), 380);
    EXPECT_EQ(raised([&] { call_fn(next_day1, {last, i4_cell(1)}); }), 380);
    EXPECT_EQ(raised([&] { call_fn(datetimez_add_tl, {last, i8_cell(USECS_PER_DAY)}); }), 380);
}

TEST(DatetimeZFunctions, FieldsAndZones) {
    using namespace dtz_fn;
    LMVar v = Z(dt_of(2024, 5, 6, 10), 480);
    EXPECT_EQ(call_fn(get_hour, {v}).value.i4, 10);
    EXPECT_EQ(call_fn(get_date, {v}).value.i4, (int32_t)(dt_of(2024, 5, 6) / USECS_PER_DAY));
    EXPECT_EQ(call_fn(lm_sys_extract_utc, {v}).value.i8, dt_of(2024, 5, 6, 2));
    // 19849 days * 86400 + 36000 seconds: the expected number is built from the local 10:00, not
    // from 02:00 UTC.
    EXPECT_EQ(call_fn(timestamptz_part, {text_cell("epoch"), v}).value.r8, 1714989600.0);
    EXPECT_EQ(call_fn(timestamptz_part, {text_cell("timezone"), v}).value.r8, 28800.0);
    EXPECT_EQ(call_fn(timestamptz_part, {text_cell("Hour"), v}).value.r8, 10.0);
    // Half a second before 1970 is a negative instant, so the fields must be taken by rounding
    // down to give 59 and 59.5.
    LMVar w = Z(dt_of(1969, 12, 31, 23, 59, 59, 500000), 0);
    EXPECT_EQ(call_fn(get_minute, {w}).value.i4, 59);
    EXPECT_EQ(call_fn(get_second, {w}).value.r8, 59.5);
    LMVar m = Z(dt_of(2024, 1, 1), -330);
    // -330 minutes splits into -5 hours and -30 minutes; both parts carry the sign.
    EXPECT_EQ(call_fn(timestamptz_part, {text_cell("timezone_hour"), m}).value.r8, -5.0);
    EXPECT_EQ(call_fn(timestamptz_part, {text_cell("timezone_minute"), m}).value.r8, -30.0);
    // There is no year 0 in the output: the internal year 0 is reported as -1.
    EXPECT_EQ(call_fn(get_year, {Z(dt_of(0, 3, 1), 0)}).value.i4, -1);
    EXPECT_EQ(call_fn(timestamptz_part, {text_cell("century"), Z(dt_of(0, 3, 1), 0)}).value.r8, -1.0);
    EXPECT_EQ(raised([&] { call_fn(timestamptz_part, {text_cell("fortnight"), v}); }), 729);
    EXPECT_EQ(raised([&] { call_fn(trunc_t, {v, text_cell("MINUTES")}); }), 387);
    // The temporary result lives until the end of this statement, so its text must be copied
    // within it.
    std::string day(var_data(&(const LMVar&)call_fn(get_day_name, {v})), 6);
    EXPECT_EQ(day, "Monday");

    // Later tests share this global, so it is put back at the end of the test.
    char* saved = def_timezone;
    def_timezone = (char*)"GMT+08:00";
    LMVar u = Z(dt_of(2024, 5, 6, 20), 0);
    // 20:00 UTC is already 04:00 on 7 May at +08:00, so the day starts on the 7th.
    EXPECT_EQ(show(call_fn(timestamptz_trunc, {text_cell("day"), u})), "2024-05-07 00:00:00.000000@480");
    // The zone argument keeps its sign inverted: midnight eight hours behind UTC.
    LMVar tz = call_fn(timestamptz_trunc_zone, {text_cell("day"), u, text_cell("GMT+08:00")});
    int64_t inst;
    int16_t z;
    get_dtz(&tz, &inst, &z);
    // Read as eight hours behind UTC, 20:00 UTC is noon on 6 May, and midnight there is 08:00 UTC.
    // The result still carries the default zone.
    EXPECT_EQ(inst, dt_of(2024, 5, 6, 8));
    EXPECT_EQ(z, 480);
    LMVar mk = call_fn(make_timestamptz, {i4_cell(2024), i4_cell(5), i4_cell(6), i4_cell(10), i4_cell(0), r8(0)});
    get_dtz(&mk, &inst, &z);
    EXPECT_EQ(inst, dt_of(2024, 5, 6, 2));
    EXPECT_EQ(z, 480);
    mk = call_fn(make_timestamptz_at_timezone,
              {i4_cell(2024), i4_cell(5), i4_cell(6), i4_cell(10), i4_cell(0), r8(0), text_cell("GMT+08:00")});
    get_dtz(&mk, &inst, &z);
    // The inverted sign applies here too: 10:00 plus eight hours is 18:00 UTC, where the default
    // zone above gave 02:00.
    EXPECT_EQ(inst, dt_of(2024, 5, 6, 18));
    // The hour of a zone needs two digits.
    EXPECT_EQ(raised([] {
                  call_fn(make_timestamptz_at_timezone, {i4_cell(2024), i4_cell(5), i4_cell(6), i4_cell(10), i4_cell(0),
                                                      r8(0), text_cell("GMT+8:00")});
              }),
              155);
    def_timezone = saved;
}

}  // namespace
