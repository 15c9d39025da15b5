// Interval aggregate states as the bytes a partial aggregation ships, their
// merges, the checks on merged images, and the division-by-zero rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/config.h"
#include "runtime/error.h"
#include "types/interval/interval_ops.h"

namespace {

std::string hex(const void* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02X", ((const uint8_t*)p)[i]);
        s += b;
    }
    return s;
}
LMVar i4(int32_t v) { LMVar c{}; set_i4(&c, v); return c; }
LMVar i8(int64_t v) { LMVar c{}; set_i8(&c, v); return c; }
int err_of(void (*fn)()) {
    try {
        fn();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

TEST(IntervalState, ImagesAndMerges) {
    // SUM of DAY: value(4) flag(1); of SECOND: sum(8) flag(1) zero(7).
    uint8_t s[16];
    tld_sum_ini(s);
    LMVar v = i4(-3);
    tld_sum(s, &v);
    tld_sum(s, nullptr);
    EXPECT_EQ(hex(s, 5), "FDFFFFFF01");
    memset(s, 0xEE, 16);
    tls_sum_ini(s);
    v = i8(5);
    tls_sum(s, &v);
    EXPECT_EQ(hex(s, 16), "05000000000000000100000000000000");

    // AVG partials (sum 3, count 2) and (sum 4, count 1) merge to 7 / 3 = 2.
    uint8_t a[16], b[16], g[16];
    tld_avg_ini(a);
    tld_avg_ini(b);
    LMVar one = i4(1), two = i4(2), four = i4(4);
    tld_avg(a, &one);
    tld_avg(a, &two);
    tld_avg(b, &four);
    EXPECT_EQ(hex(a, 16), "03000000000000000200000000000000");
    tld_avg_ini(g);
    tld_avg_merge(g, a);
    tld_avg_merge(g, b);
    tld_avg_final(g);
    LMVar r{};
    tld_avg_result(g, &r);
    EXPECT_EQ(r.value.i4, 2);
    EXPECT_EQ(r.len, 4u);

    // MIN merged from a job that saw only NULLs and one that saw HOUR 5.
    uint8_t m1[5], m2[5], mg[5];
    tlh_min_ini(m1);
    tlh_min_ini(m2);
    LMVar five = i4(5), nul{};
    tlh_min(m1, &nul);
    tlh_min(m2, &five);
    tlh_min_ini(mg);
    tlh_min_merge(mg, m1);
    tlh_min_merge(mg, m2);
    tlh_min_final(mg);
    tlh_min_result(mg, &r);
    EXPECT_EQ(r.value.i4, 5);
    tlh_min_ini(mg);
    tlh_min_result(mg, &r);
    EXPECT_TRUE(var_is_null(&r));
}

// A merge whose running sum leaves the storage range raises 380 whatever
// the order; an image that this code cannot have written raises 71.
TEST(IntervalState, RangeAndImageChecks) {
    EXPECT_EQ(err_of([] {
                  uint8_t s[5], o[5];
                  tld_sum_ini(s);
                  tld_sum_ini(o);
                  LMVar x = i4(999999999), y = i4(1);
                  tld_sum(s, &x);
                  tld_sum(o, &y);
                  tld_sum_merge(s, o);
              }),
              380);
    EXPECT_EQ(err_of([] {
                  uint8_t s[16];
                  tlds_sum_ini(s);
                  LMVar x = i8(863999999999999999LL);
                  tlds_sum(s, &x);
                  tlds_sum(s, &x);
              }),
              380);
    EXPECT_EQ(err_of([] {
                  uint8_t s[5] = {0}, o[5] = {1, 0, 0, 0, 7};
                  tld_max_merge(s, o);
              }),
              71);
    EXPECT_EQ(err_of([] {
                  uint8_t s[16] = {0}, o[16];
                  int64_t sum = 1, cnt = -1;
                  memcpy(o, &sum, 8);
                  memcpy(o + 8, &cnt, 8);
                  tld_avg_merge(s, o);
              }),
              71);
}

// A job that receives a partial state checks the whole image before a
// merge reads it: the layout's length, the flag byte, the padding, the count.
TEST(IntervalState, ShippedImageChecks) {
    struct Case {
        TypeID type;
        const char* aggr;
        const char* image;  // hex
        uint32_t shipped;
        uint32_t want;      // the length, or 71
    } cases[] = {
        {TYPE_TL_D, "SUM", "FDFFFFFF01", 5, 5},
        {TYPE_TL_D, "SUM", "FDFFFFFF01", 4, 71},
        {TYPE_TL_D, "SUM", "FDFFFFFF01", 16, 71},
        {TYPE_TL_D, "SUM", "FDFFFFFF02", 5, 71},
        {TYPE_TL_S, "SUM", "05000000000000000100000000000000", 16, 16},
        {TYPE_TL_S, "SUM", "05000000000000000100000000000000", 9, 71},
        {TYPE_TL_S, "SUM", "05000000000000000100000000000001", 16, 71},
        {TYPE_TL_H, "MIN", "0500000001", 5, 5},
        {TYPE_TL_H, "MIN", "0500000007", 5, 71},
        {TYPE_TL_D2S, "MAX", "050000000000000000", 9, 9},
        {TYPE_TL_D2S, "MAX", "0500000000000000", 8, 71},
        {TYPE_TL_D2S, "MAX", "050000000000000000", 5, 71},
        {TYPE_TL_D, "AVG", "03000000000000000200000000000000", 16, 16},
        {TYPE_TL_D, "AVG", "00000000000000000000000000000000", 16, 16},
        {TYPE_TL_D, "AVG", "030000000000000002000000000000", 15, 71},
        {TYPE_TL_D, "AVG", "01000000000000000000000000000000", 16, 71},
        {TYPE_TL_D, "AVG", "0100000000000000FFFFFFFFFFFFFFFF", 16, 71},
        {TYPE_TL_D, "COUNT", "0000000000000000", 8, 71},
        {TYPE_I4, "SUM", "0000000001", 5, 71},
    };
    for (const Case& c : cases) {
        uint8_t img[32] = {0};
        size_t n = strlen(c.image) / 2;
        for (size_t i = 0; i < n; i++) img[i] = (uint8_t)std::stoi(std::string(c.image + 2 * i, 2), nullptr, 16);
        uint32_t got = 0;
        try {
            got = interval_state_image_len(c.type, c.aggr, img, c.shipped);
        } catch (const LMEx& e) {
            got = (uint32_t)e.idx;
        }
        EXPECT_EQ(got, c.want) << c.aggr << " " << c.image << " as " << c.shipped;
    }
}

TEST(IntervalState, DivisionByZeroRule) {
    LMVar args[2] = {i4(7), i4(0)};
    SysFuncArgs a{2, nullptr, args};
    LMVar r{};
    EXPECT_EQ(err_of([] {
                  LMVar x[2] = {i4(7), i4(0)};
                  SysFuncArgs b{2, nullptr, x};
                  LMVar out{};
                  tld_div_int(&b, &out);
              }),
              5);
    // With the setting off: NULL, and notice 5 recorded on the thread.
    bool saved = error_for_division_zero;
    error_for_division_zero = false;
    clear_thd_error();
    tld_div_int(&a, &r);
    EXPECT_TRUE(var_is_null(&r));
    ErrSlot after_int;
    EXPECT_EQ(after_int.level, 1);
    EXPECT_EQ(after_int.index, 5);
    clear_thd_error();
    args[1] = i4(0);
    tld_div_tld(&a, &r);
    EXPECT_TRUE(var_is_null(&r));
    ErrSlot after_iv;
    EXPECT_EQ(after_iv.level, 1);
    EXPECT_EQ(after_iv.index, 5);
    error_for_division_zero = saved;
}

}  // namespace
