// Interval semantics over the wire against a fresh server: comparisons and
// BETWEEN (also the planner's merged bounds), the aggregates, arithmetic and
// its range and division errors (also with error_for_division_zero off) and
// result types, the fields, DATE_PART / DATE_TRUNC, the
// casts, date and time plus or minus an interval, and the typed result
// bytes. Each case is a statement and the first value it answers, as text
// ("E<code>" for an error, "-" for NULL).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "tests/support/test_server.h"

namespace {

std::string text_of(DBLkResult* res, Record* row, int col) {
    LMVar* c = &rec_cells(row)[col];
    if (var_is_null(c)) return "-";
    char buf[64];
    switch (dl_get_col_typeid(res, col)) {
    case 2: return c->value.u8 ? "T" : "F";
    case 5: return std::to_string(c->value.i4);
    case 6: return std::to_string(c->value.i8);
    case 9: snprintf(buf, sizeof buf, "%.17g", c->value.r8); return buf;
    default: return std::string(var_data(c), c->len);
    }
}

std::string ask(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    std::string v;
    if (res->ok && dl_get_col_num(res) > 0) {
        if (Record* row = dl_next_record(res)) {
            v = text_of(res, row, 0);
            while (dl_next_record(res)) {
            }
        }
    }
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    return v;
}

struct Case {
    const char* sql;
    const char* want;
};

class IntervalE2E : public ServerTest {
  protected:
    IntervalE2E() : ServerTest("e2e_ival_") {}
    void table(RDBC* r, const Case* c, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(ask(r, c[i].sql), c[i].want) << c[i].sql;
    }
};
#define TABLE(r, cases) table(r, cases, sizeof cases / sizeof cases[0])

// A text form of an interval expression.
#define S(e) "SELECT CAST(" e " AS VARCHAR)"

TEST_F(IntervalE2E, Semantics) {
    start();
    RDBC* r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    const Case setup[] = {
        {"CREATE TABLE iv(g INTEGER, d INTERVAL DAY, ds INTERVAL DAY TO SECOND)", ""},
        {"INSERT INTO iv VALUES(1, INTERVAL '1' DAY, INTERVAL '1 00:00:00.000001' DAY TO SECOND)", ""},
        {"INSERT INTO iv VALUES(1, INTERVAL '2' DAY, INTERVAL '0 00:00:00.000002' DAY TO SECOND)", ""},
        {"INSERT INTO iv VALUES(2, INTERVAL '-1' DAY, NULL)", ""},
        {"INSERT INTO iv VALUES(2, INTERVAL '-2' DAY, NULL)", ""},
        {"INSERT INTO iv VALUES(3, NULL, NULL)", ""},
        {"INSERT INTO iv VALUES(4, INTERVAL '5' DAY, NULL)", ""},
        {"INSERT INTO iv VALUES(4, INTERVAL '10' DAY, NULL)", ""},
        {"CREATE TABLE big(d INTERVAL DAY)", ""},
        {"INSERT INTO big VALUES(INTERVAL '999999999' DAY)", ""},
        {"INSERT INTO big VALUES(INTERVAL '1' DAY)", ""},
    };
    TABLE(r, setup);

    const Case cases[] = {
        // comparisons
        {"SELECT INTERVAL '1' DAY = INTERVAL '1' DAY", "T"},
        {"SELECT INTERVAL '1' DAY < NULL", "-"},
        {"SELECT INTERVAL '1' DAY < CAST(NULL AS INTERVAL DAY)", "-"},
        {"SELECT INTERVAL '1 01' DAY TO HOUR > INTERVAL '1 00' DAY TO HOUR", "T"},
        {"SELECT INTERVAL '25' HOUR > INTERVAL '24' HOUR", "T"},
        {"SELECT INTERVAL '1.5' SECOND <> INTERVAL '1.5' SECOND", "F"},
        {"SELECT INTERVAL '-1-2' YEAR TO MONTH <= INTERVAL '-1-1' YEAR TO MONTH", "T"},
        {"SELECT INTERVAL '7' DAY BETWEEN INTERVAL '10' DAY AND INTERVAL '5' DAY", "F"},
        {"SELECT INTERVAL '5' DAY BETWEEN INTERVAL '5' DAY AND INTERVAL '10' DAY", "T"},
        {"SELECT INTERVAL '5' DAY BETWEEN NULL AND INTERVAL '10' DAY", "-"},
        // the planner's merged bounds: BETWEEN10 and BETWEEN00 at the ends
        {"SELECT COUNT(*) FROM iv WHERE d >= INTERVAL '5' DAY AND d < INTERVAL '10' DAY", "1"},
        {"SELECT COUNT(*) FROM iv WHERE d > INTERVAL '5' DAY AND d < INTERVAL '10' DAY", "0"},
        {"SELECT COUNT(*) FROM iv WHERE d > INTERVAL '5' DAY AND d <= INTERVAL '10' DAY", "1"},
        {"SELECT COUNT(*) FROM iv WHERE d >= INTERVAL '-2' DAY AND d <= INTERVAL '10' DAY", "6"},
        // aggregates
        {S("(SELECT MIN(d) FROM iv)"), "-2"},
        {S("(SELECT MAX(d) FROM iv)"), "10"},
        {S("(SELECT SUM(d) FROM iv)"), "15"},
        {S("(SELECT AVG(d) FROM iv WHERE g = 1)"), "1"},
        {S("(SELECT AVG(d) FROM iv WHERE g = 2)"), "-1"},
        {S("(SELECT AVG(ds) FROM iv WHERE g = 1)"), "0 12:00:00.000001"},
        {S("(SELECT SUM(d) FROM iv WHERE g = 3)"), "-"},
        {S("(SELECT AVG(d) FROM iv WHERE g = 99)"), "-"},
        {S("(SELECT MIN(ds) FROM iv WHERE g = 2)"), "-"},
        {S("(SELECT SUM(d) FROM iv GROUP BY g ORDER BY g DESC LIMIT 1)"), "15"},
        {"SELECT SUM(d) FROM big", "E17028"},
        // arithmetic
        {"SELECT INTERVAL '999999999' DAY + INTERVAL '1' DAY", "E17028"},
        {"SELECT INTERVAL '-999999999' DAY - INTERVAL '1' DAY", "E17028"},
        {"SELECT INTERVAL '9999999 23' DAY TO HOUR + INTERVAL '0 1' DAY TO HOUR", "E17028"},
        {S("INTERVAL '7' DAY / 2"), "3"},
        {S("INTERVAL '-7' DAY / 2"), "-3"},
        {S("INTERVAL '10' DAY * 0.25"), "2"},
        {S("INTERVAL '10' DAY * -0.25"), "-2"},
        {S("INTERVAL '1 02' DAY TO HOUR - INTERVAL '0 03' DAY TO HOUR"), "0 23"},
        {"SELECT INTERVAL '1' DAY / 0", "E19005"},
        {"SELECT INTERVAL '1' DAY / 0.0", "E19005"},
        {"SELECT INTERVAL '1' DAY / INTERVAL '0' DAY", "E19005"},
        {"SELECT INTERVAL '7' DAY / INTERVAL '2' DAY", "3"},
        {"SELECT INTERVAL '-7' DAY / INTERVAL '2' DAY", "-3"},
        {"SELECT INTERVAL '7' SECOND / INTERVAL '2' SECOND", "3"},
        {"SELECT INTERVAL '100000000' SECOND * 2000000000", "E17028"},
        // fields
        {"SELECT EXTRACT_SECOND(INTERVAL '1.000001' SECOND)", "1.0000009999999999"},
        {"SELECT EXTRACT_SECOND(INTERVAL '-0.5' SECOND)", "-0.5"},
        {"SELECT EXTRACT_MINUTE(INTERVAL '9999999 23:59:00' DAY TO SECOND)", "59"},
        {"SELECT EXTRACT_HOUR(INTERVAL '9999999 23:59:00' DAY TO SECOND)", "23"},
        {"SELECT EXTRACT_DAY(INTERVAL '-1 02:03:04.5' DAY TO SECOND)", "-1"},
        {"SELECT EXTRACT_SECOND(INTERVAL '-1 02:03:04.5' DAY TO SECOND)", "-4.5"},
        {"SELECT EXTRACT_MONTH(INTERVAL '1-5' YEAR TO MONTH)", "5"},
        {"SELECT DATE_PART('QUARTER', INTERVAL '1-5' YEAR TO MONTH)", "2"},
        {"SELECT DATE_PART('quarter', INTERVAL '-0-4' YEAR TO MONTH)", "0"},
        {"SELECT DATE_PART('microseconds', INTERVAL '0 00:00:01.5' DAY TO SECOND)", "1500000"},
        {"SELECT DATE_PART('microsecondsxyz', INTERVAL '0 00:00:01.5' DAY TO SECOND)", "1500000"},
        {"SELECT DATE_PART('day', INTERVAL '30' HOUR)", "0"},
        {"SELECT DATE_PART('epoch', INTERVAL '1-0' YEAR TO MONTH)", "31557600"},
        {"SELECT DATE_PART('week', INTERVAL '7' DAY)", "E10069"},
        {"SELECT DATE_PART('day ', INTERVAL '7' DAY)", "E10069"},
        {"SELECT DATE_PART('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', INTERVAL '7' DAY)", "E19137"},
        {"SELECT DATE_PART(NULL, INTERVAL '7' DAY)", "-"},
        {"SELECT DATE_TRUNC('epoch', INTERVAL '7' DAY)", "E10069"},
        {S("DATE_TRUNC('hour', INTERVAL '1 02:03:04.5' DAY TO SECOND)"), "1 02:00:00"},
        {S("DATE_TRUNC('month', INTERVAL '400' DAY)"), "0"},
        {S("DATE_TRUNC('year', INTERVAL '-3-7' YEAR TO MONTH)"), "-3-00"},
        {S("DATE_TRUNC('decade', INTERVAL '-15-3' YEAR TO MONTH)"), "-10-00"},
        // casts
        {S("CAST(INTERVAL '25' HOUR AS INTERVAL DAY TO HOUR)"), "1 01"},
        {S("CAST(INTERVAL '1 01' DAY TO HOUR AS INTERVAL HOUR)"), "25"},
        {S("CAST(INTERVAL '1-6' YEAR TO MONTH AS INTERVAL YEAR)"), "1"},
        {S("CAST(INTERVAL '-1-6' YEAR TO MONTH AS INTERVAL YEAR)"), "-1"},
        {S("CAST(INTERVAL '2' YEAR AS INTERVAL MONTH)"), "24"},
        {"SELECT CAST(CAST(89478486 AS INTERVAL DAY(9)) AS INTERVAL HOUR)", "E17028"},
        {"SELECT CAST(INTERVAL '1000000' DAY(7) AS INTERVAL DAY TO MINUTE)", "E17028"},
        {"SELECT CAST(INTERVAL '10000000' HOUR(8) AS INTERVAL HOUR TO MINUTE)", "E17028"},
        {S("CAST(INTERVAL '1 00:01' DAY TO MINUTE AS INTERVAL MINUTE TO SECOND)"), "1441:00"},
        {S("CAST(INTERVAL '24:01' HOUR TO MINUTE AS INTERVAL MINUTE TO SECOND)"), "1441:00"},
        {S("CAST(INTERVAL '1.5' SECOND AS INTERVAL SECOND(9,0))"), "1"},
        {S("CAST(INTERVAL '1.500001' SECOND AS INTERVAL SECOND(9,0))"), "2"},
        {S("CAST(INTERVAL '-1.7' SECOND AS INTERVAL SECOND(9,0))"), "-1"},
        {S("CAST(INTERVAL '1.000501' SECOND AS INTERVAL SECOND(9,3))"), "1.001"},
        {S("CAST(INTERVAL '1 00:00:01.999999' DAY TO SECOND AS INTERVAL DAY TO SECOND(0))"), "1 00:00:01"},
        {"SELECT CAST(CAST(4294967301 AS BIGINT) AS INTERVAL SECOND)", "E17028"},
        {"SELECT CAST(CAST(4294967301 AS BIGINT) AS INTERVAL DAY)", "E17028"},
        {S("CAST(2.5 AS INTERVAL DAY)"), "3"},
        {S("CAST(-2.5 AS INTERVAL DAY)"), "-3"},
        {"SELECT CAST(1e12 AS INTERVAL DAY)", "E17005"},
        {S("CAST(1.5 AS INTERVAL DAY TO SECOND)"), "1 12:00:00"},
        {S("CAST(CAST(1.5 AS DOUBLE) AS INTERVAL DAY TO SECOND)"), "1 12:00:00"},
        {S("CAST(TIME '12:34:56.789' AS INTERVAL HOUR(2) TO SECOND(2))"), "12:34:56.78"},
        {"SELECT CAST(CAST(INTERVAL '1 12:00:00' DAY TO SECOND AS NUMERIC(10,2)) AS VARCHAR)", "1.5"},
        // date and time plus or minus an interval
        {"SELECT CAST(CAST('2020-01-31' AS DATE) + INTERVAL '1' MONTH AS VARCHAR)", "2020-02-29 00:00:00"},
        {"SELECT CAST(CAST('2020-03-01' AS DATE) - INTERVAL '1' DAY AS VARCHAR)", "2020-02-29 00:00:00"},
        {"SELECT CAST(CAST('2020-01-31' AS DATE) + INTERVAL '1-1' YEAR TO MONTH AS VARCHAR)", "2021-02-28 00:00:00"},
        {"SELECT CAST(TIMESTAMP '2020-01-01 10:00:00' + INTERVAL '1 02:30:00' DAY TO SECOND AS VARCHAR)",
         "2020-01-02 12:30:00"},
        {"SELECT CAST(TIMESTAMP '2020-01-01 10:00:00' - INTERVAL '11' HOUR AS VARCHAR)",
         "2019-12-31 23:00:00"},
        {"SELECT CAST(TIME '10:00:00' + INTERVAL '90' MINUTE AS VARCHAR)", "11:30:00"},
        {"SELECT CAST(DATE_ADD(CAST('2020-01-01' AS DATE), INTERVAL '31' DAY) AS VARCHAR)", "2020-02-01 00:00:00"},
    };
    TABLE(r, cases);

    // AVG of 999999999 and 1 day: the 64-bit sum holds it.
    EXPECT_EQ(ask(r, S("(SELECT AVG(d) FROM big)")), "500000000");

    // Interval by interval of one type: INTEGER (5) for the int32 types,
    // BIGINT (6) for the seconds types.
    struct Typed {
        const char* sql;
        int type;
        const char* want;
    } typed[] = {
        {"SELECT INTERVAL '7' DAY / INTERVAL '2' DAY", 5, "3"},
        {"SELECT INTERVAL '1 01' DAY TO HOUR / INTERVAL '0 02' DAY TO HOUR", 5, "12"},
        {"SELECT INTERVAL '7' SECOND / INTERVAL '2' SECOND", 6, "3"},
        {"SELECT INTERVAL '1 00:00:00' DAY TO SECOND / INTERVAL '0 00:00:00.000001' DAY TO SECOND", 6,
         "86400000000"},
    };
    for (const Typed& t : typed) {
        DBLkResult* q = dl_direct_execute(r, t.sql);
        ASSERT_TRUE(q->ok) << t.sql;
        EXPECT_EQ(dl_get_col_typeid(q, 0), t.type) << t.sql;
        Record* one = dl_next_record(q);
        ASSERT_NE(one, nullptr) << t.sql;
        EXPECT_EQ(text_of(q, one, 0), t.want) << t.sql;
        while (dl_next_record(q)) {
        }
    }

    // With error_for_division_zero off a division by zero gives NULL and
    // the notice of error 5 (a "W" reply whose text is "[E19005] ...")
    // instead of failing.
    ASSERT_EQ(ask(r, "SET error_for_division_zero TO FALSE"), "");
    for (const char* sql : {"SELECT INTERVAL '1' DAY / 0", "SELECT INTERVAL '1' DAY / 0.0",
                            "SELECT INTERVAL '1' SECOND / INTERVAL '0' SECOND"}) {
        DBLkResult* q = dl_direct_execute(r, sql);
        ASSERT_TRUE(q->ok) << sql << ": " << (q->err_text ? q->err_text : "");
        Record* one = dl_next_record(q);
        ASSERT_NE(one, nullptr) << sql;
        EXPECT_EQ(text_of(q, one, 0), "-") << sql;
        while (dl_next_record(q)) {
        }
        EXPECT_EQ(std::string(q->warn_text ? q->warn_text : "").rfind("[E19005]", 0), 0u)
            << sql << ": " << (q->warn_text ? q->warn_text : "(no notice)");
    }
    ASSERT_EQ(ask(r, "SET error_for_division_zero TO TRUE"), "");
    EXPECT_EQ(ask(r, "SELECT INTERVAL '1' DAY / 0"), "E19005");

    // Typed wire values: an INTERVAL DAY column arrives as type 18 with its
    // 4-byte count, DAY TO SECOND as 24 with 8 bytes of microseconds, both in
    // network order; the client library holds them in the cell as numbers.
    DBLkResult* res = dl_direct_execute(r, "SELECT d, ds FROM iv WHERE g = 1 ORDER BY d");
    ASSERT_TRUE(res->ok);
    ASSERT_EQ(dl_get_col_typeid(res, 0), 18);
    ASSERT_EQ(dl_get_col_typeid(res, 1), 24);
    Record* row = dl_next_record(res);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(rec_cells(row)[0].len, 4u);
    EXPECT_EQ(rec_cells(row)[0].value.i4, 1);
    EXPECT_EQ(rec_cells(row)[1].len, 8u);
    EXPECT_EQ(rec_cells(row)[1].value.i8, 0x141DD76001LL);  // one day and one microsecond
    while (dl_next_record(res)) {
    }
}

}  // namespace
