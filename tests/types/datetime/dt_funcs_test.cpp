/*
 * Calls the date and datetime handlers directly through call_fn, without name lookup or casts, and
 * compares the raw result cells. Most tests walk a table of handler, arguments and wanted value,
 * and a failure prints the row index. A DATE travels as a 32-bit day number and a DATETIME as
 * 64-bit microseconds, both counted from 1970-01-01. Error rows run inside raised, which turns the
 * exception into its index. week_mode and timestamp_unit are globals the handlers read, so a test
 * that changes them puts the old value back.
 */
#include <cstring>
#include <string>

#include "runtime/config.h"
#include "runtime/err_names.h"
#include "tests/types/datetime/dt_test.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_funcs.h"
#include "types/datetime/dt_types.h"
#include "types/numeric/decimal.h"
#include "types/numeric/numeric.h"

namespace {

typedef DtFn Fn;

// Expected dates go through tm2date, so a fault in the calendar conversion shows up here as well
// as in the calendar tests.
int32_t D(int y, int m, int d) {
    tagDateTime t{};
    t.year = y, t.month = m, t.day = d;
    return tm2date(&t);
}
LMVar dc(int y, int m, int d) { return i4_cell(D(y, m, d)); }
LMVar tc(int64_t v) { return i8_cell(v); }
LMVar r8(double x) {
    LMVar v{};
    set_r8(&v, x);
    return v;
}
// Taking text keeps decimals exact: "1.9" or "253402300799.999999" reach the handler without
// passing through a double.
LMVar num(const char* text) {
    uint8_t w[DEC_LEN];
    str2numeric(text, (int)strlen(text), w, -1);
    LMVar v{};
    numeric_store(&v, w);
    return v;
}
// Gives the digits, then the scale from the masked first byte: a half stored at scale 15 reads
// "0.5@15", so a handler that changes its result scale fails the comparison.
std::string num_text(const LMVar& v) {
    char b[64];
    numeric2str((const uint8_t*)var_data(&v), (int)v.len, b);
    // The printer drops trailing zeros: the scale is shown apart.
    return std::string(b) + "@" + std::to_string(((const uint8_t*)var_data(&v))[0] & DEC_SCALE);
}
// NULL becomes the word "NULL", so one string comparison covers both outcomes. The length comes
// from the cell, not from a terminator.
std::string text(const LMVar& v) { return var_is_null(&v) ? "NULL" : std::string(var_data(&v), v.len); }

TEST(DateFunctions, MonthArithmeticAndSteps) {
    using namespace date_fn;
    // Two month rules meet in these rows. date_add_tl2 and add_months clamp to the end of the
    // target month, so 2024-01-31 plus one month is 02-29. date_timestampadd carries the excess
    // on: 02-31 is two days past 02-29 and becomes 03-02. add_months does not stick to month ends
    // either, as 02-29 plus one gives 03-29, and it drops the fraction of 1.9.
    struct Case {
        Fn fn;
        // For date_timestampadd the first cell picks the unit: 0 moves by years, 2 by months, 3 by
        // weeks. next_day searches strictly after the start, so asking for monday on Monday
        // 2024-01-01 gives 01-08. next_day1 numbers Sunday as 1.
        std::initializer_list<LMVar> args;
        // Year 0 is shown to users as -1: make_date2 takes -1 and stores year 0, and get_year
        // returns -1 for it. Short years are widened, so 24 means 2024 and period 6912 plus one
        // month is 207001.
        int32_t want;
    } cases[] = {
        {date_add_tl2, {dc(2024, 1, 31), i4_cell(1)}, D(2024, 2, 29)},
        {date_add_tl2, {dc(2023, 1, 31), i4_cell(1)}, D(2023, 2, 28)},
        {date_sub_tl2, {dc(2024, 3, 31), i4_cell(1)}, D(2024, 2, 29)},
        {add_months, {dc(2024, 2, 29), num("12")}, D(2025, 2, 28)},
        {add_months, {dc(2024, 1, 31), num("-2")}, D(2023, 11, 30)},
        {add_months, {dc(2024, 1, 15), num("1.9")}, D(2024, 2, 15)},
        {add_months, {dc(2024, 2, 29), num("1")}, D(2024, 3, 29)},
        {date_timestampadd, {i4_cell(2), i4_cell(23), dc(2024, 1, 15)}, D(2025, 12, 15)},
        {date_timestampadd, {i4_cell(2), i4_cell(1), dc(2024, 1, 31)}, D(2024, 3, 2)},
        {date_timestampadd, {i4_cell(2), i4_cell(-1), dc(2024, 1, 15)}, D(2023, 12, 15)},
        {date_timestampadd, {i4_cell(0), i4_cell(1), dc(2024, 2, 29)}, D(2025, 3, 1)},
        {date_timestampadd, {i4_cell(3), i4_cell(2), dc(2024, 1, 1)}, D(2024, 1, 15)},
        {next_day, {dc(2024, 1, 1), text_cell("monday")}, D(2024, 1, 8)},
        {next_day, {dc(2024, 1, 1), text_cell("TUES.")}, D(2024, 1, 2)},
        {next_day, {dc(2024, 1, 1), text_cell("星期三")}, D(2024, 1, 3)},
        {next_day1, {dc(2024, 1, 1), i4_cell(1)}, D(2024, 1, 7)},
        {last_day, {dc(2024, 2, 10)}, D(2024, 2, 29)},
        {date_diff, {dc(2024, 3, 1), dc(2024, 2, 28)}, 2},
        {make_date, {i4_cell(24), i4_cell(60)}, D(2024, 2, 29)},
        {make_date2, {i4_cell(-1), i4_cell(2), i4_cell(29)}, D(0, 2, 29)},
        {date_from_days, {i4_cell(366)}, D(1, 1, 1)},
        {to_days, {dc(1970, 1, 1)}, 719528},
        {get_year, {dc(0, 6, 1)}, -1},
        {period_add, {i4_cell(202412), i4_cell(1)}, 202501},
        {period_add, {i4_cell(6912), i4_cell(1)}, 207001},
        {period_diff, {i4_cell(202401), i4_cell(202312)}, 1},
        {round_t, {dc(2024, 7, 16), text_cell("MM")}, D(2024, 8, 1)},
        {trunc_t, {dc(2024, 7, 16), text_cell("YEAR")}, D(2024, 1, 1)},
        {str2xdate, {text_cell("05/06/2024"), text_cell("MM/DD/YYYY")}, D(2024, 5, 6)},
    };
    for (const Case& c : cases) {
        LMVar r = call_fn(c.fn, c.args);
        EXPECT_FALSE(var_is_null(&r));
        // The pointer difference is the row index, which identifies the case where a printed
        // function pointer would not.
        EXPECT_EQ(r.value.i4, c.want) << (&c - cases);
    }
    // Input that gives NULL instead of an error: an hour unit (5) on a date, day names that are
    // not recognised, weekday 8, day-of-year 0, month 13 and a NULL argument. Day count 365 also
    // belongs here, because 0001-01-01 is 366 and earlier counts are refused.
    struct Null {
        Fn fn;
        std::initializer_list<LMVar> args;
    } nulls[] = {
        {date_timestampadd, {i4_cell(5), i4_cell(1), dc(2024, 1, 1)}},
        {next_day, {dc(2024, 1, 1), text_cell("Tue")}},
        {next_day, {dc(2024, 1, 1), text_cell("St.")}},
        {next_day1, {dc(2024, 1, 1), i4_cell(8)}},
        {date_from_days, {i4_cell(365)}},
        {make_date, {i4_cell(2024), i4_cell(0)}},
        {period_add, {i4_cell(202413), i4_cell(1)}},
        {date_add_tld, {null_cell(), i4_cell(1)}},
    };
    for (const Null& c : nulls) {
        LMVar r = call_fn(c.fn, c.args);
        EXPECT_TRUE(var_is_null(&r)) << (&c - nulls);
    }
}

TEST(DateFunctions, DiffsPartsWeeksAndText) {
    using namespace date_fn;
    // These shortcuts read one member of the result without a NULL test, so the caller must pick
    // the one the handler writes.
    auto i8 = [](Fn f, std::initializer_list<LMVar> a) { return call_fn(f, a).value.i8; };
    auto dbl = [](Fn f, std::initializer_list<LMVar> a) { return call_fn(f, a).value.r8; };
    EXPECT_EQ(i8(date_timestampdiff, {i4_cell(2), dc(2024, 1, 31), dc(2024, 2, 29)}), 0);
    // One day short of four years, so only three whole years count.
    EXPECT_EQ(i8(date_timestampdiff, {i4_cell(0), dc(2020, 2, 29), dc(2024, 2, 28)}), 3);
    EXPECT_EQ(i8(date_timestampdiff, {i4_cell(3), dc(2024, 1, 1), dc(2024, 1, 14)}), 1);
    // The same pair gives 2 through date_diff; this handler returns the distance in microseconds.
    EXPECT_EQ(i8(date_sub_date, {dc(2024, 3, 1), dc(2024, 2, 28)}), 2 * USECS_PER_DAY);
    // Two month ends are a whole number of months apart, whatever their day numbers. Otherwise the
    // day difference is divided by 31, so the 14th to the 15th adds 1/31.
    EXPECT_EQ(dbl(months_between, {dc(2024, 3, 31), dc(2024, 2, 29)}), 1.0);
    EXPECT_NEAR(dbl(months_between, {dc(2024, 3, 15), dc(2024, 2, 14)}), 1 + 1 / 31.0, 1e-9);
    EXPECT_EQ(i8(to_seconds, {dc(1970, 1, 1)}), 62167219200LL);
    EXPECT_EQ(i8(date_add_day, {dc(2024, 1, 1), r8(1.5)}), dt_of(2024, 1, 2, 12));
    // A tenth of a day is 2 hours 24 minutes. 0.1 has no exact binary form, yet the result must
    // land on the exact microsecond.
    EXPECT_EQ(i8(date_add_day, {dc(2024, 1, 1), r8(0.1)}), dt_of(2024, 1, 1, 2, 24));
    struct Part {
        const char* unit;
        int32_t day;
        // Centuries and millennia start in years ending in 1, so 2000 is still century 20 and 2001
        // opens century 21. Sunday is 7 for isodow, and 2021-01-01 falls in week 53 of ISO year
        // 2020.
        double want;
    } parts[] = {
        {"year", D(0, 6, 1), -1},         {"century", D(2000, 1, 1), 20}, {"century", D(2001, 1, 1), 21},
        {"isodow", D(2024, 1, 7), 7},     {"epoch", D(1970, 1, 2), 86400}, {"hour", D(2024, 1, 1), 0},
        {"doy", D(2024, 12, 31), 366},    {"quarter", D(2024, 4, 1), 2},   {"week", D(2021, 1, 1), 53},
        {"millennium", D(2001, 1, 1), 3}, {"isoyear", D(2021, 1, 1), 2020},
    };
    for (const Part& p : parts) EXPECT_EQ(dbl(date_part, {text_cell(p.unit), i4_cell(p.day)}), p.want) << p.unit;
    EXPECT_EQ(raised([] { call_fn(date_part, {text_cell("timezone"), dc(2024, 1, 1)}); }), 729);
    // date_week_p1 takes its mode from this global, whereas date_week_p2 gets it as an argument. A
    // mode left behind would change the results of later tests.
    int saved_mode = week_mode;
    week_mode = 0;
    EXPECT_EQ(call_fn(date_week_p1, {dc(2024, 1, 1)}).value.i4, 0);
    week_mode = saved_mode;
    EXPECT_EQ(call_fn(date_week_p2, {dc(2024, 1, 1), i4_cell(3)}).value.i4, 1);
    // Year times 100 plus week: the day counts as week 53 of 2023, where date_week_p1 under mode 0
    // gave week 0.
    EXPECT_EQ(call_fn(date_yearweek_p1, {dc(2024, 1, 1)}).value.i4, 202353);
    int saved_unit = timestamp_unit;
    // Unit 1 counts seconds and unit 2 milliseconds, so one day is 86400 or 86400000.
    timestamp_unit = 1;
    EXPECT_EQ(i8(unix_timestamp, {dc(1970, 1, 2)}), 86400);
    timestamp_unit = 2;
    EXPECT_EQ(i8(unix_timestamp, {dc(1970, 1, 2)}), 86400000);
    timestamp_unit = saved_unit;
    EXPECT_EQ(text(call_fn(date2char, {dc(2024, 5, 6), text_cell("DD.MM.YYYY")})), "06.05.2024");
    EXPECT_EQ(text(call_fn(date2char2, {dc(2024, 5, 6), text_cell("%W %D")})), "Monday 6th");
    EXPECT_EQ(text(call_fn(date2char2, {dc(2024, 5, 6), text_cell("")})), "NULL");
    EXPECT_EQ(raised([] { call_fn(make_date2, {i4_cell(2023), i4_cell(2), i4_cell(29)}); }), ERR_DATA_LEN);
    // The same bad period, month 13, makes period_add return NULL but raises an error here.
    EXPECT_EQ(raised([] { call_fn(period_diff, {i4_cell(202413), i4_cell(1)}); }), 578);
}

// Arithmetic never stores a date the printers cannot print.
TEST(DateFunctions, ResultsBeyondYear9999Raise380) {
    using namespace date_fn;
    // Two errors separate the limits. A result after 9999-12-31 raises 380, also when rounding
    // causes it: 9999-12-16 rounded to the month would be 10000-01-01. A result below the stored
    // minimum, or an amount as large as 1e300 days or 1200001 months, raises ERR_DATA_LEN.
    struct Case {
        Fn fn;
        std::initializer_list<LMVar> args;
        int err;
    } cases[] = {
        {date_add_tld, {dc(9999, 12, 31), i4_cell(1)}, 380},
        {date_add_tl2, {dc(9999, 12, 1), i4_cell(1)}, 380},
        {add_months, {dc(9999, 12, 1), num("1")}, 380},
        {date_timestampadd, {i4_cell(4), i4_cell(1), dc(9999, 12, 31)}, 380},
        {date_timestampadd, {i4_cell(0), i4_cell(1), dc(9999, 1, 1)}, 380},
        {next_day1, {dc(9999, 12, 31), i4_cell(1)}, 380},
        {date_add_day, {dc(9999, 12, 31), r8(1)}, 380},
        {date_add_day, {dc(2024, 1, 1), r8(1e300)}, ERR_DATA_LEN},
        {date_sub_tld, {i4_cell(DATE_STORE_MIN), i4_cell(1)}, ERR_DATA_LEN},
        {date_add_tl2, {dc(2024, 1, 1), i4_cell(1200001)}, ERR_DATA_LEN},
        {make_date, {i4_cell(9999), i4_cell(400)}, 380},
        {round_t, {dc(9999, 12, 16), text_cell("MM")}, 380},
        {round_t, {dc(9999, 7, 1), text_cell("Y")}, 380},
    };
    // raised returns 0 when nothing is thrown, so a missing error shows as 0 against the wanted
    // index.
    for (const Case& c : cases) EXPECT_EQ(raised([&] { call_fn(c.fn, c.args); }), c.err) << (&c - cases);
}

TEST(DatetimeFunctions, PartsAndArithmetic) {
    using namespace dt_fn;
    // Half a second before 1970 is -500000 microseconds. Splitting it must round down, to day -1
    // and 86399500 milliseconds; division towards zero would give day 0 and a negative time.
    int64_t before = dt_of(1969, 12, 31, 23, 59, 59, 500000);
    EXPECT_EQ(call_fn(get_hour, {tc(before)}).value.i4, 23);
    EXPECT_EQ(call_fn(get_second, {tc(before)}).value.r8, 59.5);
    EXPECT_EQ(call_fn(get_date, {tc(before)}).value.i4, -1);
    EXPECT_EQ(call_fn(get_time, {tc(before)}).value.i4, 86399500);
    EXPECT_EQ(call_fn(get_year, {tc(dt_of(0, 6, 1))}).value.i4, -1);
    // The two weekday numberings differ: Thursday is 5 when Sunday counts as 1, and 3 when Monday
    // counts as 0.
    EXPECT_EQ(call_fn(get_day_of_week, {tc(0)}).value.i4, 5);
    EXPECT_EQ(call_fn(get_week_day, {tc(0)}).value.i4, 3);
    EXPECT_EQ(call_fn(get_quarter, {tc(dt_of(2024, 4, 1))}).value.i4, 2);
    EXPECT_EQ(call_fn(to_seconds, {tc(dt_of(0, 1, 1))}).value.i8, 86400);
    EXPECT_EQ(call_fn(to_seconds, {tc(0)}).value.i8, 62167219200LL);
    EXPECT_EQ(text(call_fn(get_month_name, {tc(0)})), "January");
    EXPECT_EQ(text(call_fn(get_day_name, {tc(0)})), "Thursday");
    EXPECT_EQ(call_fn(timestamp_part, {text_cell("century"), tc(dt_of(2000, 1, 1))}).value.r8, 20);
    // The millisecond part includes the seconds: 5 s and 250500 microseconds make 5250.5.
    EXPECT_EQ(call_fn(timestamp_part, {text_cell("millisecond"), tc(dt_of(2000, 1, 1, 0, 0, 5, 250500))}).value.r8, 5250.5);

    // datetime_timestampdiff cuts towards zero, so a day and 23:59 hours is 1 forwards and -1
    // backwards. make_timestamp accepts hour 24 as the next midnight, turning 2024-02-29 into
    // 03-01.
    struct Case {
        Fn fn;
        std::initializer_list<LMVar> args;
        // round_t1 rounds to the day: exactly noon goes down and one microsecond later goes up.
        // The units of round_t and trunc_t are not the same set: under MI, round_t moves January
        // 16 to February 1, while trunc_t keeps 05:06. Truncating to a week goes back to Monday,
        // so 2021-01-01 gives 2020-12-28.
        int64_t want;
    } cases[] = {
        {datetime_add_day, {tc(dt_of(2024, 1, 1)), r8(1.5)}, dt_of(2024, 1, 2, 12)},
        {datetime_add_tl2, {tc(dt_of(2024, 1, 31, 10)), i4_cell(1)}, dt_of(2024, 2, 29, 10)},
        {datetime_add_tl2, {tc(dt_of(2023, 1, 31)), i4_cell(1)}, dt_of(2023, 2, 28)},
        {add_months, {tc(dt_of(2024, 2, 29)), num("12")}, dt_of(2025, 2, 28)},
        {add_months, {tc(dt_of(2024, 1, 15)), num("-1")}, dt_of(2023, 12, 15)},
        {datetime_timestampadd, {i4_cell(2), i4_cell(1), tc(dt_of(2024, 12, 15))}, dt_of(2025, 1, 15)},
        {datetime_timestampadd, {i4_cell(2), i4_cell(12), tc(dt_of(2024, 12, 15))}, dt_of(2025, 12, 15)},
        {datetime_timestampadd, {i4_cell(2), i4_cell(1), tc(dt_of(2024, 1, 31))}, dt_of(2024, 3, 2)},
        {datetime_timestampadd, {i4_cell(0), i4_cell(1), tc(dt_of(2024, 2, 29))}, dt_of(2025, 3, 1)},
        {datetime_timestampadd, {i4_cell(5), i4_cell(-3), tc(dt_of(2024, 1, 1))}, dt_of(2023, 12, 31, 21)},
        {datetime_timestampdiff, {i4_cell(4), tc(dt_of(2024, 1, 1)), tc(dt_of(2024, 1, 2, 23, 59))}, 1},
        {datetime_timestampdiff, {i4_cell(4), tc(dt_of(2024, 1, 2, 23, 59)), tc(dt_of(2024, 1, 1))}, -1},
        {datetime_timestampdiff, {i4_cell(1), tc(dt_of(2024, 1, 15)), tc(dt_of(2024, 7, 15))}, 2},
        {next_day, {tc(dt_of(2024, 1, 1, 5)), text_cell("Mon.")}, dt_of(2024, 1, 8, 5)},
        {last_day, {tc(dt_of(2023, 2, 3, 4, 5))}, dt_of(2023, 2, 28, 4, 5)},
        {round_t1, {tc(dt_of(2024, 1, 1, 12))}, dt_of(2024, 1, 1)},
        {round_t1, {tc(dt_of(2024, 1, 1, 12, 0, 0, 1))}, dt_of(2024, 1, 2)},
        {round_t1, {tc(dt_of(1969, 12, 31, 1))}, dt_of(1969, 12, 31)},
        {round_t, {tc(dt_of(2024, 1, 16, 5)), text_cell("MM")}, dt_of(2024, 2, 1)},
        {round_t, {tc(dt_of(2024, 1, 16, 5)), text_cell("MI")}, dt_of(2024, 2, 1)},
        {round_t, {tc(dt_of(2024, 1, 16, 5, 0, 31)), text_cell("minute")}, dt_of(2024, 1, 16, 5, 1)},
        {round_t, {tc(dt_of(2024, 7, 1)), text_cell("Y")}, dt_of(2025, 1, 1)},
        {trunc_t, {tc(dt_of(2024, 1, 16, 5, 6, 7, 8)), text_cell("MI")}, dt_of(2024, 1, 16, 5, 6)},
        {trunc_t, {tc(dt_of(2024, 1, 16, 5, 6, 7, 8)), text_cell("SS")}, dt_of(2024, 1, 16, 5, 6, 7)},
        {trunc_t, {tc(dt_of(2024, 1, 16, 5, 6, 7, 8)), text_cell("hh24")}, dt_of(2024, 1, 16, 5)},
        {trunc_t, {tc(dt_of(2024, 5, 16, 5)), text_cell("syyyy")}, dt_of(2024, 1, 1)},
        {timestamp_trunc, {text_cell("week"), tc(dt_of(2021, 1, 1, 5))}, dt_of(2020, 12, 28)},
        {timestamp_trunc, {text_cell("quarter"), tc(dt_of(2024, 8, 20, 10))}, dt_of(2024, 7, 1)},
        {timestamp_trunc, {text_cell("century"), tc(dt_of(2000, 6, 1))}, dt_of(1901, 1, 1)},
        {make_timestamp, {i4_cell(2024), i4_cell(2), i4_cell(29), i4_cell(24), i4_cell(0), r8(0)}, dt_of(2024, 3, 1)},
        {make_timestamp, {i4_cell(-1), i4_cell(1), i4_cell(1), i4_cell(0), i4_cell(0), r8(0)}, dt_of(0, 1, 1)},
        {str2dt_p2, {text_cell("06.05.2024 07"), text_cell("DD.MM.YYYY HH24")}, dt_of(2024, 5, 6, 7)},
        {datetime_sub_dt, {tc(dt_of(2024, 1, 2)), tc(dt_of(2024, 1, 1, 12))}, 43200000000LL},
    };
    for (const Case& c : cases) {
        LMVar r = call_fn(c.fn, c.args);
        ASSERT_FALSE(var_is_null(&r)) << (&c - cases);
        EXPECT_EQ(r.value.i8, c.want) << (&c - cases);
    }
    EXPECT_EQ(call_fn(months_between, {tc(dt_of(2024, 3, 31)), tc(dt_of(2024, 2, 29))}).value.r8, 1.0);
    // The cast to a const reference makes the returned temporary addressable; it lives until the
    // end of the statement, long enough for the NULL test.
    EXPECT_TRUE(var_is_null(&(const LMVar&)call_fn(next_day, {tc(0), text_cell("Mo")})));
    EXPECT_TRUE(var_is_null(&(const LMVar&)call_fn(next_day1, {tc(0), i4_cell(8)})));
    EXPECT_EQ(num_text(call_fn(datetime_sub_dt_day, {tc(dt_of(2024, 1, 2)), tc(dt_of(2024, 1, 1, 12))})), "0.5@15");
    // One hour is 1/24 of a day, 0.041666..., rounded in the fifteenth decimal.
    EXPECT_EQ(num_text(call_fn(datetime_sub_dt_day, {tc(3600000000LL), tc(0)})), "0.041666666666667@15");
    EXPECT_EQ(raised([] { call_fn(trunc_t, {tc(0), text_cell("Q")}); }), 387);
    EXPECT_EQ(raised([] { call_fn(round_t, {tc(0), text_cell("Q")}); }), 387);
    // An amount this large raises ERR_DATA_LEN, not the 380 of a result that merely passes year
    // 9999.
    EXPECT_EQ(raised([] { call_fn(datetime_add_day, {tc(0), r8(36500001)}); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([] { call_fn(make_timestamp, {i4_cell(2023), i4_cell(2), i4_cell(29), i4_cell(0), i4_cell(0), r8(0)}); }),
              ERR_DATA_LEN);
    EXPECT_EQ(raised([] { call_fn(str2dt_p1, {text_cell("2024-01-01 00:00:00.1234567890123")}); }), 607);
    // Periods that only touch at an end point count as overlapping; the next line leaves a gap of
    // one.
    EXPECT_EQ(call_fn(_overlaps, {tc(1), tc(5), tc(5), tc(9)}).value.u8, 1u);
    EXPECT_EQ(call_fn(_overlaps, {tc(1), tc(4), tc(5), tc(9)}).value.u8, 0u);
}

TEST(DatetimeFunctions, ResultsBeyondYear9999Raise380) {
    using namespace dt_fn;
    // The last microsecond of year 9999, so adding a single microsecond already has to fail.
    int64_t last = DT_PRINT_MAX;
    struct Case {
        Fn fn;
        std::initializer_list<LMVar> args;
        int err;
    } cases[] = {
        {datetime_add_tlds, {tc(last), i8_cell(1)}, 380},
        {datetime_add_tld, {tc(dt_of(9999, 12, 31)), i4_cell(1)}, 380},
        {datetime_add_tl2, {tc(dt_of(9999, 12, 1)), i4_cell(1)}, 380},
        {add_months, {tc(dt_of(9999, 12, 1)), num("1")}, 380},
        {datetime_timestampadd, {i4_cell(9), i4_cell(1), tc(last)}, 380},
        {datetime_timestampadd, {i4_cell(2), i4_cell(1), tc(dt_of(9999, 12, 1))}, 380},
        {next_day1, {tc(dt_of(9999, 12, 31)), i4_cell(1)}, 380},
        {datetime_add_day, {tc(dt_of(9999, 12, 31)), r8(1)}, 380},
        {round_t1, {tc(dt_of(9999, 12, 31, 13))}, 380},
        {datetime_sub_tlds, {tc(DT_STORE_MIN), i8_cell(1)}, ERR_DATA_LEN},
        {datetime_timestampadd, {i4_cell(4), i4_cell(INT32_MIN), tc(DT_STORE_MIN)}, ERR_DATA_LEN},
    };
    // In the INT32_MIN row the day count times the microseconds of a day is about -1.9e20, beyond
    // 64 bits, so the handler must notice the overflow rather than wrap into a valid date.
    for (const Case& c : cases) EXPECT_EQ(raised([&] { call_fn(c.fn, c.args); }), c.err) << (&c - cases);
}

TEST(DatetimeFunctions, UnixTime) {
    using namespace dt_fn;
    int saved = timestamp_unit;
    struct Case {
        int unit;
        const char* n;
        // Digits finer than a microsecond are cut towards zero: -1.0000009 seconds gives -1000000,
        // where rounding would give -1000001. 253402300800 seconds is the first moment of year
        // 10000 and is refused.
        int64_t want;  // INT64_MIN: NULL
    } cases[] = {
        {1, "0", 0},
        {1, "1.5", 1500000},
        {1, "-1.0000009", -1000000},
        {1, "253402300800", INT64_MIN},
        {1, "253402300799.999999", DT_PRINT_MAX},
        {2, "1500", 1500000},
        {2, "1.5", 1500},
        {2, "253402300800000", INT64_MIN},
        {1, "99999999999999999999", INT64_MIN},
    };
    for (const Case& c : cases) {
        timestamp_unit = c.unit;
        LMVar r{};
        int err = raised([&] { r = call_fn(from_unixtime, {num(c.n)}); });
        // Rows marked this way pass with either a NULL cell or ERR_DATA_LEN.
        if (c.want == INT64_MIN) {
            if (!err) EXPECT_TRUE(var_is_null(&r)) << c.n;
            else EXPECT_EQ(err, ERR_DATA_LEN) << c.n;
        } else {
            // After an error r is still the empty cell, so comparing its value would mean nothing.
            ASSERT_EQ(err, 0) << c.n;
            EXPECT_EQ(r.value.i8, c.want) << c.n << " unit " << c.unit;
        }
    }
    timestamp_unit = 1;
    // The scale follows the unit, 6 decimals for seconds and 3 for milliseconds, so both can
    // express a single microsecond.
    EXPECT_EQ(num_text(call_fn(unix_timestamp, {tc(1000000)})), "1@6");
    timestamp_unit = 2;
    EXPECT_EQ(num_text(call_fn(unix_timestamp, {tc(1000000)})), "1000@3");
    timestamp_unit = saved;
}

}  // namespace
