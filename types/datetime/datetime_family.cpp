// The date and time family's registration: type constructors and the method,
// operator, aggregate and cast tables (registry.h tells how families are
// concatenated and why their order is fixed). Changing a table here changes
// method and operator numbers.
#include "types/core/registry.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/dt_funcs.h"
#include "types/datetime/time_types.h"

namespace {

// Constructors for the family's five types, all called through the TypeMaker signature.
// make_type_date shows the pattern: create the descriptor, then hang its handlers on it. The
// tables below refer to types by name in text, so a type built here has to exist by the time those
// rows are resolved. Moving an entry changes the order in which the types are listed.
const TypeMaker datetime_makers[] = {make_type_date, make_type_time, make_type_timez, make_type_datetime,
                                     make_type_datetimez};

// Builds one MethodDef row: name, result type, argument count, argument types, handler and option
// flags, with the last three fields left empty. params is one string that lists the types
// separated by commas, so argc must equal the number of types in it: "DATE,INTEGER" goes with 2.
// The handlers read value.i4, value.i8 or value.r8 directly and write with the setter for their
// result, so ret and params have to agree with the function's code. A row that declares DATE for a
// function reading value.i8 would still compile.
#define M(name, ret, argc, params, fn, opt) {name, ret, argc, params, fn, opt, nullptr, nullptr, 0}
// Expands to the four BETWEEN rows of one type. T has to be a string literal, because the
// parameter list is made by joining adjacent literals: "DATE" gives "DATE,DATE,DATE". p is a bare
// prefix that gets the same two digits as the method name, so date_between yields date_between00,
// 01, 10 and 11, and all four functions must exist. The comma after the last row is left to the
// place of use.
#define BETWEENS(T, p)                                             \
    M("BETWEEN00", "BOOLEAN", 3, T "," T "," T, p##00, 0),         \
    M("BETWEEN01", "BOOLEAN", 3, T "," T "," T, p##01, 0),         \
    M("BETWEEN10", "BOOLEAN", 3, T "," T "," T, p##10, 0),         \
    M("BETWEEN11", "BOOLEAN", 3, T "," T "," T, p##11, 0)

// Several names may share one function, as YEAR, GETYEAR and EXTRACT_YEAR do, and one name may
// have several rows that differ in parameters. The result type can differ between near synonyms:
// for 7.25 seconds SECOND gives the integer 7, while GETSECOND gives the double 7.25. Position
// matters: the BETWEEN rows take indexes 0 to 19 and GET_FORMAT 20, so a row put before ADDDATE
// moves it from 21 to 22 and shifts everything after it. UNIX_TIMESTAMP without arguments reads
// the clock, and its row carries MTHD_CURR_TIME and MTHD_NO_FOLD.
const MethodDef datetime_methods[] = {
    BETWEENS("DATE", date_between),
    BETWEENS("DATETIME", dt_between),
    BETWEENS("TIME", time_between),
    BETWEENS("TIME WITH TIME ZONE", tz_between),
    BETWEENS("DATETIME WITH TIME ZONE", dtz_between),
    M("GET_FORMAT", "CHAR", 2, "INTEGER,CHAR", get_format, 0),


    // DATE
    M("ADDDATE", "DATE", 2, "DATE,INTEGER", date_fn::date_add_tld, 0),
    M("SUBDATE", "DATE", 2, "DATE,INTEGER", date_fn::date_sub_tld, 0),
    M("DATEDIFF", "INTEGER", 2, "DATE,DATE", date_fn::date_diff, 0),
    M("TIMESTAMPADD", "DATE", 3, "INTEGER,INTEGER,DATE", date_fn::date_timestampadd, 0),
    M("TIMESTAMPDIFF", "BIGINT", 3, "INTEGER,DATE,DATE", date_fn::date_timestampdiff, 0),
    M("MONTHS_BETWEEN", "DOUBLE", 2, "DATE,DATE", date_fn::months_between, 0),
    M("ADD_MONTHS", "DATE", 2, "DATE,NUMERIC", date_fn::add_months, 0),
    M("LAST_DAY", "DATE", 1, "DATE", date_fn::last_day, 0),
    M("NEXT_DAY", "DATE", 2, "DATE,CHAR", date_fn::next_day, 0),
    M("NEXT_DAY", "DATE", 2, "DATE,INTEGER", date_fn::next_day1, 0),
    M("TRUNC", "DATE", 1, "DATE", date_fn::trunc_t1, 0),
    M("ROUND", "DATE", 1, "DATE", date_fn::round_t1, 0),
    M("TRUNC", "DATE", 2, "DATE,CHAR", date_fn::trunc_t, 0),
    M("ROUND", "DATE", 2, "DATE,CHAR", date_fn::round_t, 0),
    M("YEAR", "INTEGER", 1, "DATE", date_fn::get_year, 0),
    M("GETYEAR", "INTEGER", 1, "DATE", date_fn::get_year, 0),
    M("EXTRACT_YEAR", "INTEGER", 1, "DATE", date_fn::get_year, 0),
    M("MONTH", "INTEGER", 1, "DATE", date_fn::get_month, 0),
    M("GETMONTH", "INTEGER", 1, "DATE", date_fn::get_month, 0),
    M("EXTRACT_MONTH", "INTEGER", 1, "DATE", date_fn::get_month, 0),
    M("DAY", "INTEGER", 1, "DATE", date_fn::get_day, 0),
    M("DAYOFMONTH", "INTEGER", 1, "DATE", date_fn::get_day, 0),
    M("EXTRACT_DAY", "INTEGER", 1, "DATE", date_fn::get_day, 0),
    M("GETDAY", "INTEGER", 1, "DATE", date_fn::get_day, 0),
    M("DATE_PART", "DOUBLE", 2, "CHAR,DATE", date_fn::date_part, 0),
    M("WEEKOFYEAR", "TINYINT", 1, "DATE", date_fn::date_week_of_year, 0),
    M("WEEK", "TINYINT", 1, "DATE", date_fn::date_week_p1, 0),
    M("WEEK", "TINYINT", 2, "DATE,INTEGER", date_fn::date_week_p2, 0),
    M("YEARWEEK", "INTEGER", 1, "DATE", date_fn::date_yearweek_p1, 0),
    M("YEARWEEK", "INTEGER", 2, "DATE,INTEGER", date_fn::date_yearweek_p2, 0),
    M("TO_DAYS", "INTEGER", 1, "DATE", date_fn::to_days, 0),
    M("TO_SECONDS", "BIGINT", 1, "DATE", date_fn::to_seconds, 0),
    M("FROM_DAYS", "DATE", 1, "INTEGER", date_fn::date_from_days, 0),
    M("UNIX_TIMESTAMP", "BIGINT", 1, "DATE", date_fn::unix_timestamp, 0),
    M("MAKEDATE", "DATE", 2, "INTEGER,INTEGER", date_fn::make_date, 0),
    M("MAKE_DATE", "DATE", 3, "INTEGER,INTEGER,INTEGER", date_fn::make_date2, 0),
    M("PERIOD_ADD", "INTEGER", 2, "INTEGER,INTEGER", date_fn::period_add, 0),
    M("PERIOD_DIFF", "INTEGER", 2, "INTEGER,INTEGER", date_fn::period_diff, 0),
    M("TO_CHAR", "CHAR", 2, "DATE,CHAR", date_fn::date2char, MTHD_FORMAT),
    M("STROF", "CHAR", 2, "DATE,CHAR", date_fn::date2char, MTHD_FORMAT),
    M("TO_NCHAR", "CHAR", 2, "DATE,CHAR", date_fn::date2char, MTHD_FORMAT),
    M("TO_CHAR", "CHAR", 1, "DATE", date_fn::date2char1, MTHD_FORMAT),
    M("STROF", "CHAR", 1, "DATE", date_fn::date2char1, MTHD_FORMAT),
    M("TO_NCHAR", "CHAR", 1, "DATE", date_fn::date2char1, MTHD_FORMAT),
    M("DATE_FORMAT", "CHAR", 2, "DATE,CHAR", date_fn::date2char2, 0),
    M("TO_LDATE", "DATE", 2, "CHAR,CHAR", date_fn::str2xdate, MTHD_FORMAT),
    M("GETDATE", "DATE", 1, "DATETIME", dt_fn::get_date, 0),
    M("DATE", "DATE", 1, "DATETIME", dt_fn::get_date, 0),
    M("GETTIME", "TIME", 1, "DATETIME", dt_fn::get_time, 0),
    M("TIME", "TIME", 1, "DATETIME", dt_fn::get_time, 0),
    M("GETHOUR", "INTEGER", 1, "DATETIME", dt_fn::get_hour, 0),
    M("EXTRACT_HOUR", "INTEGER", 1, "DATETIME", dt_fn::get_hour, 0),
    M("HOUR", "INTEGER", 1, "DATETIME", dt_fn::get_hour, 0),
    M("GETMINUTE", "INTEGER", 1, "DATETIME", dt_fn::get_minute, 0),
    M("EXTRACT_MINUTE", "INTEGER", 1, "DATETIME", dt_fn::get_minute, 0),
    M("MINUTE", "INTEGER", 1, "DATETIME", dt_fn::get_minute, 0),
    M("GETSECOND", "DOUBLE", 1, "DATETIME", dt_fn::get_second, 0),
    M("EXTRACT_SECOND", "DOUBLE", 1, "DATETIME", dt_fn::get_second, 0),
    M("SECOND", "INTEGER", 1, "DATETIME", dt_fn::get_second_i4, 0),
    M("MICROSECOND", "INTEGER", 1, "DATETIME", dt_fn::get_microsecond, 0),
    M("GETYEAR", "INTEGER", 1, "DATETIME", dt_fn::get_year, 0),
    M("EXTRACT_YEAR", "INTEGER", 1, "DATETIME", dt_fn::get_year, 0),
    M("YEAR", "INTEGER", 1, "DATETIME", dt_fn::get_year, 0),
    M("GETMONTH", "INTEGER", 1, "DATETIME", dt_fn::get_month, 0),
    M("EXTRACT_MONTH", "INTEGER", 1, "DATETIME", dt_fn::get_month, 0),
    M("MONTH", "INTEGER", 1, "DATETIME", dt_fn::get_month, 0),
    M("GETDAY", "INTEGER", 1, "DATETIME", dt_fn::get_day, 0),
    M("EXTRACT_DAY", "INTEGER", 1, "DATETIME", dt_fn::get_day, 0),
    M("DAY", "INTEGER", 1, "DATETIME", dt_fn::get_day, 0),
    M("DAYOFMONTH", "INTEGER", 1, "DATETIME", dt_fn::get_day, 0),
    M("MONTHNAME", "CHAR", 1, "DATETIME", dt_fn::get_month_name, 0),
    M("DAYNAME", "CHAR", 1, "DATETIME", dt_fn::get_day_name, 0),
    M("DAYOFYEAR", "INTEGER", 1, "DATETIME", dt_fn::get_day_of_year, 0),
    M("DAYOFWEEK", "INTEGER", 1, "DATETIME", dt_fn::get_day_of_week, 0),
    M("WEEKDAY", "INTEGER", 1, "DATETIME", dt_fn::get_week_day, 0),
    M("QUARTER", "INTEGER", 1, "DATETIME", dt_fn::get_quarter, 0),
    M("TO_SECONDS", "BIGINT", 1, "DATETIME", dt_fn::to_seconds, 0),
    M("DATE_PART", "DOUBLE", 2, "CHAR,DATETIME", dt_fn::timestamp_part, 0),
    M("TIMESTAMP", "DATETIME", 2, "DATE,TIME", dt_fn::date_add_time, 0),
    M("TIMESTAMP", "DATETIME", 1, "DATETIME", dt_fn::datetime_to_datetime, 0),
    M("ADD_MONTHS", "DATETIME", 2, "DATETIME,NUMERIC", dt_fn::add_months, 0),
    M("LAST_DAY", "DATETIME", 1, "DATETIME", dt_fn::last_day, 0),
    M("NEXT_DAY", "DATETIME", 2, "DATETIME,CHAR", dt_fn::next_day, 0),
    M("NEXT_DAY", "DATETIME", 2, "DATETIME,INTEGER", dt_fn::next_day1, 0),
    M("MONTHS_BETWEEN", "DOUBLE", 2, "DATETIME,DATETIME", dt_fn::months_between, 0),
    M("TIMESTAMPDIFF", "BIGINT", 3, "INTEGER,DATETIME,DATETIME", dt_fn::datetime_timestampdiff, 0),
    M("TIMESTAMPADD", "DATETIME", 3, "INTEGER,INTEGER,DATETIME", dt_fn::datetime_timestampadd, 0),
    M("MAKE_TIMESTAMP", "DATETIME", 6, "INTEGER,INTEGER,INTEGER,INTEGER,INTEGER,DOUBLE", dt_fn::make_timestamp, 0),
    M("OVERLAPS", "BOOLEAN", 4, "DATETIME,DATETIME,DATETIME,DATETIME", dt_fn::_overlaps, 0),
    M("ROUND", "DATETIME", 1, "DATETIME", dt_fn::round_t1, 0),
    M("ROUND", "DATETIME", 2, "DATETIME,CHAR", dt_fn::round_t, 0),
    M("TRUNC", "DATETIME", 1, "DATETIME", dt_fn::trunc_t1, 0),
    M("TRUNC", "DATETIME", 2, "DATETIME,CHAR", dt_fn::trunc_t, 0),
    M("DATE_TRUNC", "DATETIME", 2, "CHAR,DATETIME", dt_fn::timestamp_trunc, 0),
    M("TO_CHAR", "CHAR", 1, "DATETIME", dt_fn::dt2char1, MTHD_FORMAT),
    M("STROF", "CHAR", 1, "DATETIME", dt_fn::dt2char1, MTHD_FORMAT),
    M("TO_NCHAR", "CHAR", 1, "DATETIME", dt_fn::dt2char1, MTHD_FORMAT),
    M("TO_CHAR", "CHAR", 2, "DATETIME,CHAR", dt_fn::dt2char, MTHD_FORMAT),
    M("STROF", "CHAR", 2, "DATETIME,CHAR", dt_fn::dt2char, MTHD_FORMAT),
    M("TO_NCHAR", "CHAR", 2, "DATETIME,CHAR", dt_fn::dt2char, MTHD_FORMAT),
    M("DATE_FORMAT", "CHAR", 2, "DATETIME,CHAR", dt_fn::dt2char2, 0),
    M("TO_DATE", "DATETIME", 1, "CHAR", dt_fn::str2dt_p1, MTHD_FORMAT),
    M("TO_DATE", "DATETIME", 2, "CHAR,CHAR", dt_fn::str2dt_p2, MTHD_FORMAT),
    M("TO_TIMESTAMP", "DATETIME", 2, "CHAR,CHAR", dt_fn::str2dt_p2, MTHD_FORMAT),
    M("FROM_UNIXTIME", "DATETIME", 1, "NUMERIC", dt_fn::from_unixtime, 0),
    M("UNIX_TIMESTAMP", "BIGINT", 0, "", dt_fn::unix_timestamp0, MTHD_CURR_TIME | MTHD_NO_FOLD),
    M("UNIX_TIMESTAMP", "NUMERIC", 1, "DATETIME", dt_fn::unix_timestamp, 0),

    // TIME
    M("GETHOUR", "INTEGER", 1, "TIME", time_fn::get_hour, 0),
    M("EXTRACT_HOUR", "INTEGER", 1, "TIME", time_fn::get_hour, 0),
    M("HOUR", "INTEGER", 1, "TIME", time_fn::get_hour, 0),
    M("GETMINUTE", "INTEGER", 1, "TIME", time_fn::get_minute, 0),
    M("EXTRACT_MINUTE", "INTEGER", 1, "TIME", time_fn::get_minute, 0),
    M("MINUTE", "INTEGER", 1, "TIME", time_fn::get_minute, 0),
    M("GETSECOND", "DOUBLE", 1, "TIME", time_fn::get_second, 0),
    M("EXTRACT_SECOND", "DOUBLE", 1, "TIME", time_fn::get_second, 0),
    M("SECOND", "INTEGER", 1, "TIME", time_fn::get_second_i4, 0),
    M("MICROSECOND", "INTEGER", 1, "TIME", time_fn::get_microsecond, 0),
    M("TIME_TO_SEC", "INTEGER", 1, "TIME", time2sec, 0),
    M("SEC_TO_TIME", "TIME", 1, "INTEGER", sec2time, 0),
    M("MAKETIME", "TIME", 3, "INTEGER,INTEGER,INTEGER", make_time, 0),
    M("MAKE_TIME", "TIME", 3, "INTEGER,INTEGER,DOUBLE", make_time2, 0),
    M("TIME", "TIME", 1, "TIME", time_fn::get_time, 0),
    M("TIMESTAMP", "DATETIME", 1, "TIME", time_to_datetime, MTHD_CURR_TIME | MTHD_NO_FOLD),
    M("TRUNC", "TIME", 1, "TIME", time_fn::trunc_t1, 0),
    M("ROUND", "TIME", 1, "TIME", time_fn::round_t1, 0),
    M("ROUND", "TIME", 2, "TIME,CHAR", time_fn::round_t, 0),
    M("TRUNC", "TIME", 2, "TIME,CHAR", time_fn::trunc_t, 0),
    M("DATE_PART", "DOUBLE", 2, "CHAR,TIME", time_fn::time_part, 0),
    M("TO_CHAR", "CHAR", 1, "TIME", time2char1, 0),
    M("STROF", "CHAR", 1, "TIME", time2char1, 0),
    M("TO_NCHAR", "CHAR", 1, "TIME", time2char1, 0),
    M("TO_CHAR", "CHAR", 2, "TIME,CHAR", time2char, MTHD_FORMAT),
    M("STROF", "CHAR", 2, "TIME,CHAR", time2char, MTHD_FORMAT),
    M("TO_NCHAR", "CHAR", 2, "TIME,CHAR", time2char, MTHD_FORMAT),
    M("TIME_FORMAT", "CHAR", 2, "TIME,CHAR", time2char2, 0),
    M("WEEKOFYEAR", "TINYINT", 1, "TIME", time_week_of_year, MTHD_CURR_TIME | MTHD_NO_FOLD),
    M("WEEK", "TINYINT", 1, "TIME", time_week_p1, MTHD_CURR_TIME | MTHD_NO_FOLD),
    M("WEEK", "TINYINT", 2, "TIME,INTEGER", time_week_p2, MTHD_CURR_TIME | MTHD_NO_FOLD),
    M("YEARWEEK", "INTEGER", 1, "TIME", time_yearweek_p1, MTHD_CURR_TIME | MTHD_NO_FOLD),
    M("YEARWEEK", "INTEGER", 2, "TIME,INTEGER", time_yearweek_p2, MTHD_CURR_TIME | MTHD_NO_FOLD),

    // TIME WITH TIME ZONE
    M("GETHOUR", "INTEGER", 1, "TIME WITH TIME ZONE", timez_fn::get_hour, 0),
    M("EXTRACT_HOUR", "INTEGER", 1, "TIME WITH TIME ZONE", timez_fn::get_hour, 0),
    M("HOUR", "INTEGER", 1, "TIME WITH TIME ZONE", timez_fn::get_hour, 0),
    M("GETMINUTE", "INTEGER", 1, "TIME WITH TIME ZONE", timez_fn::get_minute, 0),
    M("EXTRACT_MINUTE", "INTEGER", 1, "TIME WITH TIME ZONE", timez_fn::get_minute, 0),
    M("MINUTE", "INTEGER", 1, "TIME WITH TIME ZONE", timez_fn::get_minute, 0),
    M("GETSECOND", "DOUBLE", 1, "TIME WITH TIME ZONE", timez_fn::get_second, 0),
    M("EXTRACT_SECOND", "DOUBLE", 1, "TIME WITH TIME ZONE", timez_fn::get_second, 0),
    M("SECOND", "INTEGER", 1, "TIME WITH TIME ZONE", timez_fn::get_second_i4, 0),
    M("MICROSECOND", "INTEGER", 1, "TIME WITH TIME ZONE", timez_fn::get_microsecond, 0),
    M("TIME", "TIME", 1, "TIME WITH TIME ZONE", timez_fn::get_time, 0),
    M("DATE_PART", "DOUBLE", 2, "CHAR,TIME WITH TIME ZONE", timez_fn::timetz_part, 0),
    M("TRUNC", "TIME WITH TIME ZONE", 1, "TIME WITH TIME ZONE", timez_fn::trunc_t1, 0),
    M("ROUND", "TIME WITH TIME ZONE", 1, "TIME WITH TIME ZONE", timez_fn::round_t1, 0),
    M("TRUNC", "TIME WITH TIME ZONE", 2, "TIME WITH TIME ZONE,CHAR", timez_fn::trunc_t, 0),
    M("ROUND", "TIME WITH TIME ZONE", 2, "TIME WITH TIME ZONE,CHAR", timez_fn::round_t, 0),
    M("TO_CHAR", "CHAR", 1, "TIME WITH TIME ZONE", timez2char1, 0),
    M("STROF", "CHAR", 1, "TIME WITH TIME ZONE", timez2char1, 0),
    M("TO_NCHAR", "CHAR", 1, "TIME WITH TIME ZONE", timez2char1, 0),
    M("TO_CHAR", "CHAR", 2, "TIME WITH TIME ZONE,CHAR", timez2char, MTHD_FORMAT),
    M("STROF", "CHAR", 2, "TIME WITH TIME ZONE,CHAR", timez2char, MTHD_FORMAT),
    M("TO_NCHAR", "CHAR", 2, "TIME WITH TIME ZONE,CHAR", timez2char, MTHD_FORMAT),
    M("TIME_FORMAT", "CHAR", 2, "TIME WITH TIME ZONE,CHAR", timez2char2, 0),

    // DATETIME WITH TIME ZONE text forms
    M("TO_TIMESTAMPZ", "DATETIME WITH TIME ZONE", 1, "CHAR", str2dtz_p1, MTHD_FORMAT),
    M("TO_TIMESTAMPZ", "DATETIME WITH TIME ZONE", 2, "CHAR,CHAR", str2dtz_p2, MTHD_FORMAT),
    M("TO_CHAR", "CHAR", 1, "DATETIME WITH TIME ZONE", dtz2char1, MTHD_FORMAT),
    M("STROF", "CHAR", 1, "DATETIME WITH TIME ZONE", dtz2char1, MTHD_FORMAT),
    M("TO_NCHAR", "CHAR", 1, "DATETIME WITH TIME ZONE", dtz2char1, MTHD_FORMAT),
    M("TO_CHAR", "CHAR", 2, "DATETIME WITH TIME ZONE,CHAR", dtz2char, MTHD_FORMAT),
    M("STROF", "CHAR", 2, "DATETIME WITH TIME ZONE,CHAR", dtz2char, MTHD_FORMAT),
    M("TO_NCHAR", "CHAR", 2, "DATETIME WITH TIME ZONE,CHAR", dtz2char, MTHD_FORMAT),
    M("DATE_FORMAT", "CHAR", 2, "DATETIME WITH TIME ZONE,CHAR", dtz2char2, 0),
};

// Expands to the six comparison rows of one type, both operands being T. After the handler come
// two symbols: first the operator that gives the same answer with the operands swapped, then the
// one that gives the opposite answer. For "<" these are ">" and ">=", since 2 < 5 is the same as 5
// > 2, and is false exactly when 2 >= 5 holds. A wrong symbol would describe a different condition
// from the handler's. pfx is pasted into the handler names, so date needs date_e_cmp, date_ne_cmp,
// date_l_cmp and so on.
#define CMPS(T, pfx)                                               \
    {"=", T, T, "BOOLEAN", pfx##_e_cmp, "=", "<>", 0},             \
    {"<>", T, T, "BOOLEAN", pfx##_ne_cmp, "<>", "=", 0},           \
    {"<", T, T, "BOOLEAN", pfx##_l_cmp, ">", ">=", 0},             \
    {">", T, T, "BOOLEAN", pfx##_g_cmp, "<", "<=", 0},             \
    {"<=", T, T, "BOOLEAN", pfx##_le_cmp, ">=", ">", 0},           \
    {">=", T, T, "BOOLEAN", pfx##_ge_cmp, "<=", "<", 0}

// Builds an arithmetic row. Both symbol fields that CMPS fills are null here: the rows come in one
// operand order only, with the date or time value on the left, and a sum or difference has no
// opposite operator.
#define OP(sym, l, r, ret, fn) {sym, l, r, ret, fn, nullptr, nullptr, 0}

// The first 30 rows are comparisons, six for each of the five types, and always between two values
// of the same type; there is no row for DATE against DATETIME. The arithmetic rows follow. A
// DOUBLE operand counts days with a fraction, which is why DATE plus DOUBLE results in DATETIME:
// adding 1.5 moves the value by 36 hours and a DATE could not hold the half day. DATETIME minus
// DATETIME gives a NUMERIC number of days here, so this table names no interval type; differences
// that result in an interval are in datetime_interval_ops.
const OperatorDef datetime_ops[] = {
    CMPS("DATE", date),
    CMPS("DATETIME", datetime),
    CMPS("TIME", time),
    CMPS("TIME WITH TIME ZONE", timez),
    CMPS("DATETIME WITH TIME ZONE", datetimez),
    OP("+", "DATE", "DOUBLE", "DATETIME", date_fn::date_add_day),
    OP("-", "DATE", "DOUBLE", "DATETIME", date_fn::date_sub_day),
    OP("+", "DATETIME", "DOUBLE", "DATETIME", dt_fn::datetime_add_day),
    OP("-", "DATETIME", "DOUBLE", "DATETIME", dt_fn::datetime_sub_day),
    OP("+", "DATE", "TIME", "DATETIME", dt_fn::date_add_time),
    OP("-", "DATETIME", "DATETIME", "NUMERIC", dt_fn::datetime_sub_dt_day),
    OP("+", "TIME", "DOUBLE", "TIME", time_add_day),
    OP("-", "TIME", "DOUBLE", "TIME", time_sub_day),
};

// Builds one aggregate row whose argument and result are both T. The handlers come from the
// prefix: pfx with _ini, _final, _merge and _result added, and pfx alone as the function in
// between. size is the number of bytes of running state and must agree with the state type the
// handlers work on; for DATE it is 5, the size that date_type.cpp asserts for DateOrder::State.
// Nothing in this macro checks the number, so a change to a state type has to be repeated here by
// hand.
#define AGG(name, T, pfx, size)                                                        \
    {name, T, T, pfx##_ini, pfx, pfx##_final, nullptr, pfx##_merge, pfx##_result, size, \
     AGGR_PLAIN, 0, 0, nullptr, 0}

// MAX over DATETIME is written out because its merge handler is called datetime_max_merge_wrap, a
// name that AGG cannot form from the prefix. Its other fields follow the macro's layout, so a
// change to AGG has to be copied into this row too. MIN and MAX of the same type use the same
// state size.
const AggreDef datetime_aggrs[] = {
    AGG("MIN", "DATE", date_min, 5),
    AGG("MAX", "DATE", date_max, 5),
    AGG("MIN", "DATETIME", datetime_min, 9),
    {"MAX", "DATETIME", "DATETIME", datetime_max_ini, datetime_max, datetime_max_final, nullptr,
     datetime_max_merge_wrap, datetime_max_result, 9, AGGR_PLAIN, 0, 0, nullptr, 0},
    AGG("MIN", "TIME", time_min, 5),
    AGG("MAX", "TIME", time_max, 5),
    AGG("MIN", "TIME WITH TIME ZONE", timez_min, 7),
    AGG("MAX", "TIME WITH TIME ZONE", timez_max, 7),
    AGG("MIN", "DATETIME WITH TIME ZONE", datetimez_min, 11),
    AGG("MAX", "DATETIME WITH TIME ZONE", datetimez_max, 11),
};

// Each row gives the source type, the target type, the cast function and a number. That number is
// 1 for the five casts to CHAR and for DATETIME to DATE or TIME, which keep just a part of the
// value; it is 0 for the others. Some functions serve twice: str_to_date and date_to_str are also
// the in and out handlers of the DATE descriptor, so a change to either affects both uses. There
// is no direct row from TIME to DATETIME; the TIMESTAMP method over TIME does that conversion.
const CastEntry datetime_casts[] = {
    {TYPE_CHAR, TYPE_DATE, str_to_date, 0},
    {TYPE_DATETIME, TYPE_DATE, dt_to_date, 1},
    {TYPE_BIN, TYPE_DATE, bin_to_date, 0},
    {TYPE_CHAR, TYPE_DATETIME, str_to_dt, 0},
    {TYPE_DATE, TYPE_DATETIME, date_to_dt, 0},
    {TYPE_BIN, TYPE_DATETIME, bin_to_dt, 0},
    {TYPE_DATE, TYPE_CHAR, date_to_str, 1},
    {TYPE_DATETIME, TYPE_CHAR, dt_to_str, 1},
    {TYPE_CHAR, TYPE_TIME, str_to_time, 0},
    {TYPE_DATETIME, TYPE_TIME, dt_to_time, 1},
    {TYPE_TIME, TYPE_CHAR, time_to_str, 1},
    {TYPE_CHAR, TYPE_TIMEZ, str_to_timez, 0},
    {TYPE_TIMEZ, TYPE_CHAR, timez_to_str, 1},
    {TYPE_CHAR, TYPE_DATETIMEZ, str_to_dtz, 0},
    {TYPE_DATETIME, TYPE_DATETIMEZ, dt_to_dtz, 0},
    {TYPE_BIN, TYPE_DATETIMEZ, bin_to_dtz, 0},
    {TYPE_DATETIMEZ, TYPE_CHAR, dtz_to_str, 1},
};

// Gives the number of elements as int32_t. The argument must be a real array whose definition is
// visible here; with a pointer, sizeof would measure the pointer and the count would be wrong
// without an error. Being a macro, it is still usable after the namespace closes.
#define N(arr) (int32_t)(sizeof arr / sizeof arr[0])

}  // namespace

// Rows whose operands or results are interval types. They are kept apart
// until the interval family is registered: a row naming a type that does not
// exist would resolve to a null operand type.
#define DT_ADD6(T, I, add, sub)                                      \
    M("DATE_ADD", T, 2, T "," I, add, 0), M("ADDDATE", T, 2, T "," I, add, 0), \
    M("ADDTIME", T, 2, T "," I, add, 0), M("DATE_SUB", T, 2, T "," I, sub, 0), \
    M("SUBDATE", T, 2, T "," I, sub, 0), M("SUBTIME", T, 2, T "," I, sub, 0)

// A const object has internal linkage by default in C++, so extern is needed for the interval
// registration to reach this table. DT_ADD6 is used 13 times and gives 78 of the 84 rows. The
// interval type in a row decides which function can be used, because the count is stored in that
// type's own unit: for DATETIME, datetime_add_tld multiplies by a day, datetime_add_tlh by an
// hour, and datetime_add_tlds takes microseconds. A count of 2 is 172800000000 microseconds
// through the first and 7200000000 through the second, so pairing them wrongly gives a wrong
// result and no error.
extern const MethodDef datetime_interval_methods[] = {
    DT_ADD6("TIME", "INTERVAL DAY TO SECOND", time_add_tl, time_sub_tl),
    DT_ADD6("TIME", "INTERVAL HOUR", time_add_th, time_sub_th),
    DT_ADD6("TIME", "INTERVAL MINUTE", time_add_tmi, time_sub_tmi),
    M("TIMEDIFF", "INTERVAL HOUR TO SECOND", 2, "TIME,TIME", time_sub_time, 0),
    DT_ADD6("DATE", "INTERVAL DAY", date_fn::date_add_tld, date_fn::date_sub_tld),
    DT_ADD6("DATE", "INTERVAL MONTH", date_fn::date_add_tl2, date_fn::date_sub_tl2),
    DT_ADD6("DATETIME", "INTERVAL DAY TO SECOND", dt_fn::datetime_add_tlds, dt_fn::datetime_sub_tlds),
    DT_ADD6("DATETIME", "INTERVAL DAY", dt_fn::datetime_add_tld, dt_fn::datetime_sub_tld),
    DT_ADD6("DATETIME", "INTERVAL HOUR", dt_fn::datetime_add_tlh, dt_fn::datetime_sub_tlh),
    DT_ADD6("DATETIME", "INTERVAL DAY TO MINUTE", dt_fn::datetime_add_tldm, dt_fn::datetime_sub_tldm),
    DT_ADD6("DATETIME", "INTERVAL MONTH", dt_fn::datetime_add_tl2, dt_fn::datetime_sub_tl2),
    M("TIMESTAMP", "DATETIME", 2, "DATETIME,INTERVAL HOUR TO SECOND", dt_fn::datetime_add_tlds, 0),
    M("TIMEDIFF", "INTERVAL HOUR TO SECOND", 2, "DATETIME,DATETIME", dt_fn::datetime_sub_dt, 0),
    M("OVERLAPS", "BOOLEAN", 4, "DATETIME,INTERVAL DAY TO SECOND,DATETIME,INTERVAL DAY TO SECOND",
      dt_fn::_overlaps1, 0),
    M("OVERLAPS", "BOOLEAN", 4, "DATETIME,INTERVAL YEAR TO MONTH,DATETIME,INTERVAL YEAR TO MONTH",
      dt_fn::_overlaps2, 0),
    DT_ADD6("TIME WITH TIME ZONE", "INTERVAL DAY TO SECOND", timez_add_tl, timez_sub_tl),
    DT_ADD6("TIME WITH TIME ZONE", "INTERVAL HOUR", timez_add_th, timez_sub_th),
    DT_ADD6("TIME WITH TIME ZONE", "INTERVAL MINUTE", timez_add_tmi, timez_sub_tmi),
    M("TIMEDIFF", "INTERVAL HOUR TO SECOND", 2, "TIME WITH TIME ZONE,TIME WITH TIME ZONE",
      timez_sub_timez, 0),
};
// The count is exported with the table because a declaration of an array without its bound cannot
// be measured by sizeof elsewhere. It is worked out at compile time, so new rows are counted
// without further edits.
extern const int32_t datetime_interval_method_num = N(datetime_interval_methods);

// The result type for DATE depends on the interval: DAY and YEAR TO MONTH move by whole days or
// months and stay DATE, while HOUR, DAY TO MINUTE and DAY TO SECOND can leave a time of day and
// result in DATETIME. Interval types stored alike share functions, so HOUR TO SECOND uses
// datetime_add_tlds just as DAY TO SECOND does. DATETIME minus DATETIME is absent because
// datetime_ops already defines it with a NUMERIC result; the interval form of that difference is
// the TIMEDIFF method. Swapped operands, such as an interval plus a DATE, have no row.
extern const OperatorDef datetime_interval_ops[] = {
    OP("-", "TIME", "TIME", "INTERVAL DAY TO SECOND", time_sub_time),
    OP("+", "DATE", "INTERVAL DAY", "DATE", date_fn::date_add_tld),
    OP("-", "DATE", "INTERVAL DAY", "DATE", date_fn::date_sub_tld),
    OP("+", "DATE", "INTERVAL YEAR TO MONTH", "DATE", date_fn::date_add_tl2),
    OP("-", "DATE", "INTERVAL YEAR TO MONTH", "DATE", date_fn::date_sub_tl2),
    OP("+", "DATE", "INTERVAL DAY TO SECOND", "DATETIME", date_fn::date_add_tl),
    OP("-", "DATE", "INTERVAL DAY TO SECOND", "DATETIME", date_fn::date_sub_tl),
    OP("+", "DATE", "INTERVAL DAY TO MINUTE", "DATETIME", date_fn::date_add_tldm),
    OP("-", "DATE", "INTERVAL DAY TO MINUTE", "DATETIME", date_fn::date_sub_tldm),
    OP("+", "DATE", "INTERVAL HOUR", "DATETIME", date_fn::date_add_tlh),
    OP("-", "DATE", "INTERVAL HOUR", "DATETIME", date_fn::date_sub_tlh),
    OP("-", "DATE", "DATE", "INTERVAL DAY TO SECOND", date_fn::date_sub_date),
    OP("-", "DATE", "DATETIME", "INTERVAL DAY TO SECOND", date_fn::date_sub_dt),
    OP("+", "DATETIME", "INTERVAL DAY TO SECOND", "DATETIME", dt_fn::datetime_add_tlds),
    OP("-", "DATETIME", "INTERVAL DAY TO SECOND", "DATETIME", dt_fn::datetime_sub_tlds),
    OP("+", "DATETIME", "INTERVAL HOUR TO SECOND", "DATETIME", dt_fn::datetime_add_tlds),
    OP("-", "DATETIME", "INTERVAL HOUR TO SECOND", "DATETIME", dt_fn::datetime_sub_tlds),
    OP("+", "DATETIME", "INTERVAL DAY", "DATETIME", dt_fn::datetime_add_tld),
    OP("-", "DATETIME", "INTERVAL DAY", "DATETIME", dt_fn::datetime_sub_tld),
    OP("+", "DATETIME", "INTERVAL HOUR", "DATETIME", dt_fn::datetime_add_tlh),
    OP("-", "DATETIME", "INTERVAL HOUR", "DATETIME", dt_fn::datetime_sub_tlh),
    OP("+", "DATETIME", "INTERVAL DAY TO MINUTE", "DATETIME", dt_fn::datetime_add_tldm),
    OP("-", "DATETIME", "INTERVAL DAY TO MINUTE", "DATETIME", dt_fn::datetime_sub_tldm),
    OP("+", "DATETIME", "INTERVAL YEAR TO MONTH", "DATETIME", dt_fn::datetime_add_tl2),
    OP("-", "DATETIME", "INTERVAL YEAR TO MONTH", "DATETIME", dt_fn::datetime_sub_tl2),
    OP("+", "TIME", "INTERVAL DAY TO SECOND", "TIME", time_add_tl),
    OP("-", "TIME", "INTERVAL DAY TO SECOND", "TIME", time_sub_tl),
    OP("+", "TIME", "INTERVAL HOUR", "TIME", time_add_th),
    OP("-", "TIME", "INTERVAL HOUR", "TIME", time_sub_th),
    OP("+", "TIME", "INTERVAL MINUTE", "TIME", time_add_tmi),
    OP("-", "TIME", "INTERVAL MINUTE", "TIME", time_sub_tmi),
    OP("-", "TIME WITH TIME ZONE", "TIME WITH TIME ZONE", "INTERVAL DAY TO SECOND", timez_sub_timez),
    OP("+", "TIME WITH TIME ZONE", "INTERVAL DAY TO SECOND", "TIME WITH TIME ZONE", timez_add_tl),
    OP("-", "TIME WITH TIME ZONE", "INTERVAL DAY TO SECOND", "TIME WITH TIME ZONE", timez_sub_tl),
};
// Must be taken from datetime_interval_ops itself, since a reader of the table has no other way to
// know where it ends.
extern const int32_t datetime_interval_op_num = N(datetime_interval_ops);

// The one object through which the tables in the unnamed namespace can be reached from outside;
// extern gives it external linkage in spite of const. The fields are positional: the name, then
// pairs of table and count for types, methods, operators, aggregates and casts, and a last pair
// left empty. Each count has to come from the array beside it, as a larger one would make a reader
// run past the end. The interval tables are deliberately not listed, for the reason given above
// DT_ADD6.
extern const TypeFamily datetime_family = {
    "datetime",
    datetime_makers, N(datetime_makers),
    datetime_methods, N(datetime_methods),
    datetime_ops, N(datetime_ops),
    datetime_aggrs, N(datetime_aggrs),
    datetime_casts, N(datetime_casts),
    nullptr, 0,
};
