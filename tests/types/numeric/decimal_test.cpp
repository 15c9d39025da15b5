// DECIMAL core: byte form, word routines, arithmetic, rounding, conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/error.h"
#include "types/numeric/decimal.h"
#include "types/numeric/decimal_int.h"

namespace {

// The xorshift generator of the randomized checks (fixed seeds: repeatable).
struct XorShift {
    // The state must not start at zero: shifts and xors of zero give zero, so the stream would
    // never leave it. Each seed used here is a nonzero constant.
    uint64_t x;
    uint64_t operator()() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};

// A full-width value in an array member, so it can be returned and copied by value. Byte 0 holds
// the sign bit and the scale, and the magnitude follows with its low byte first. Functions that
// take a length get DEC_LEN with it.
struct Dec {
    uint8_t b[DEC_LEN];
};

// A value from its text. The text parser takes at most 38 integer digits;
// wider integers (up to 2^128 - 1) are built directly.
Dec D(const char* s) {
    Dec d;
    // The type modifier -1 asks for no precision or scale, so the text's own scale is kept.
    int code = str2numeric(s, (int)strlen(s), d.b, -1);
    // The fallback takes integers without a point only. Its length test counts a leading minus
    // sign as well.
    if (code == DEC_OVERFLOW && strlen(s) >= 39 && !strchr(s, '.')) {
        bool neg = *s == '-';
        u128 m = 0;
        // There is no overflow check here: a text above 2^128 - 1 would wrap silently to a wrong
        // magnitude. The loop also expects plain digits after an optional minus, so no blanks,
        // plus sign or exponent.
        for (const char* p = s + neg; *p; p++) m = m * 10 + (unsigned)(*p - '0');
        dec_put(d.b, neg ? DEC_NEG : 0, m);
        return d;
    }
    // A failed EXPECT does not leave the function, so a bad literal is reported with its text and
    // the test carries on with whatever the parser left in d.
    EXPECT_EQ(code, DEC_OK) << s;
    return d;
}

// Pass la when the bytes are a shortened form; the default suits full-width buffers.
std::string S(const uint8_t* a, int la = DEC_LEN) {
    char buf[DEC_MAX_TEXT];
    numeric2str(a, la, buf);
    return buf;
}
std::string S(const Dec& d) { return S(d.b); }

// Text with the value's scale spelt out (numeric2str drops trailing zeros).
std::string SS(const uint8_t* a) { return S(a) + "/" + std::to_string(dec_scale(a)); }

// Takes a plain function pointer, so a lambda passed here cannot capture and needs its own output
// buffer. Exceptions of other types pass through and fail the test.
int err_of(void (*fn)()) {
    try {
        fn();
    } catch (LMEx& e) {
        return e.idx;
    }
    // Zero stands for "nothing was thrown", so an expected index must be nonzero to prove
    // anything.
    return 0;
}

// Packs precision into the high 16 bits and scale into the low 16: TM(5, 1) is 0x50001. A scale
// half of 0xFFFF keeps the value's own scale while the precision still applies.
int32_t TM(int p, int s) { return (p << 16) | s; }

}  // namespace

// Ties the byte layout down. For -1.5 the first byte is 0x80 | 1 (sign and scale) and the
// magnitude is 15, or 0x0F. For 256 the magnitude bytes are 00 01, low byte first. Zero still
// keeps one magnitude byte, so its shortest length is 2.
TEST(DecimalFormat, StoredForms) {
    struct Case {
        const char* text;
        int len;
        uint8_t bytes[3];
    } cases[] = {
        {"0.00", 2, {0x02, 0x00}},
        {"-1.5", 2, {0x81, 0x0F}},
        {"256", 3, {0x00, 0x00, 0x01}},
    };
    for (auto& c : cases) {
        Dec d = D(c.text);
        EXPECT_EQ(numeric_canon_len(d.b), c.len) << c.text;
        // Compares the canonical prefix only; the unused third byte of the shorter cases stays out
        // of it.
        EXPECT_EQ(0, memcmp(d.b, c.bytes, (size_t)c.len)) << c.text;
    }
    // A full form with zero top bytes reads like the cut one.
    Dec full = D("-1.5");
    uint8_t cut[2] = {0x81, 0x0F};
    EXPECT_EQ(numeric_cmp(full.b, DEC_LEN, cut, 2), 0);
    EXPECT_EQ(S(cut, 2), "-1.5");
}

TEST(DecimalFormat, EveryLengthReadsAlike) {
    // Each magnitude width from 0 to 16 bytes, read from its canonical form
    // and from every longer form padded with zero bytes.
    for (int bytes = 0; bytes <= 16; bytes++) {
        u128 m = 0;
        // The cast keeps each byte to 8 bits: at i = 13 the sum is 165 + 91 = 256, which becomes 0
        // instead of spilling into the next byte.
        for (int i = 0; i < bytes; i++) m |= (u128)(uint8_t)(0xA5 + 7 * i) << (8 * i);
        // Forces the top byte to be nonzero, or the canonical length would fall short of bytes +
        // 1. The 14-byte width needs this, since its top byte comes out as 0 above. The guard
        // avoids a negative shift at width 0.
        if (bytes) m |= (u128)0x80 << (8 * (bytes - 1));
        uint8_t full[DEC_LEN];
        dec_put(full, 3, m);
        int canon = numeric_canon_len(full);
        EXPECT_EQ(canon, bytes ? bytes + 1 : 2);
        for (int len = canon; len <= DEC_LEN; len++) {
            // Exactly len bytes on the heap, so a read past them is caught.
            std::vector<uint8_t> cut(full, full + len);
            EXPECT_TRUE(dec_mag(cut.data(), len) == m) << bytes << " " << len;
            EXPECT_EQ(S(cut.data(), len), S(full)) << bytes << " " << len;
        }
    }
}

// Scales an array of 32-bit words, lowest word first, by a power of ten in place. The arguments
// are the words, their count and the exponent; a negative exponent divides and drops the
// remainder.
TEST(DecimalWords, Shift10) {
    uint32_t p[8] = {12345, 0, 0, 0, 0, 0, 0, 0};
    ldigit_shift10(p, 8, 0);
    EXPECT_EQ(p[0], 12345u);
    // 10^37 + 12345 divided by 10^20 gives 10^17.
    u128 v = dec_pow10[37] + 12345;
    // Copying a u128 straight into the words relies on a little-endian host, so that word 0
    // receives the low 32 bits. The other copies between words and u128 rest on the same thing.
    memcpy(p, &v, 16);
    ldigit_shift10(p, 4, -20);
    u128 r;
    memcpy(&r, p, 16);
    EXPECT_TRUE(r == dec_pow10[17]);
    // n = 4 loses what passes 128 bits; n = 8 keeps it in words 4-7.
    uint32_t a[8] = {0}, b[8] = {0};
    v = dec_pow10[30];
    memcpy(a, &v, 16);
    memcpy(b, &v, 16);
    ldigit_shift10(a, 4, 20);
    ldigit_shift10(b, 8, 20);
    // 10^30 * 10^20 is 10^50, well past 2^128 (about 3.4 * 10^38), so the high half is nonzero and
    // the two word counts must give different results.
    U256 want = mul128(dec_pow10[30], dec_pow10[20]);
    u128 lo, hi;
    memcpy(&lo, a, 16);
    EXPECT_TRUE(lo == want.lo);
    memcpy(&lo, b, 16);
    memcpy(&hi, b + 4, 16);
    EXPECT_TRUE(lo == want.lo && hi == want.hi);
}

TEST(DecimalWords, DivExact) {
    // Random 256/128 divisions checked against q * b + r == a and r < b.
    XorShift next{0x9E3779B97F4A7C15ull};
    for (int it = 0; it < 2000; it++) {
        uint32_t a[8], b[4] = {0}, q[8] = {0}, r[4] = {0};
        for (auto& w : a) w = (uint32_t)next();
        // Cycles the divisor through 1 to 4 significant words, so the single-word and multi-word
        // cases both come up.
        int bw = 1 + it % 4;
        for (int i = 0; i < bw; i++) b[i] = (uint32_t)next();
        if (it % 7 == 0) b[bw - 1] = 1;  // short top word: deep normalisation
        // Clearing the two top words also tries dividends of at most 192 bits.
        if (it % 5 == 0) a[7] = a[6] = 0;
        ASSERT_EQ(ldigit_div(a, b, q, r), 0);
        // Twelve words hold the whole product of the 8-word quotient and the 4-word divisor, so no
        // partial product writes past the end.
        uint32_t back[12] = {0};
        for (int j = 0; j < 4; j++) {
            uint64_t carry = 0;
            for (int i = 0; i < 8; i++) {
                // This sum cannot overflow 64 bits: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64
                // - 1.
                uint64_t t = (uint64_t)q[i] * b[j] + back[i + j] + carry;
                back[i + j] = (uint32_t)t;
                carry = t >> 32;
            }
            // Earlier rows reach no further than word j + 7, so this word is still zero and the
            // addition cannot wrap.
            back[j + 8] += (uint32_t)carry;
        }
        uint64_t carry = 0;
        for (int i = 0; i < 8; i++) {
            // The remainder has four words, so the upper four steps only pass the carry along.
            uint64_t t = (uint64_t)back[i] + (i < 4 ? r[i] : 0) + carry;
            back[i] = (uint32_t)t;
            carry = t >> 32;
        }
        ASSERT_EQ(0, memcmp(back, a, 32)) << it;
        u128 rv, bv;
        memcpy(&rv, r, 16);
        memcpy(&bv, b, 16);
        ASSERT_TRUE(rv < bv) << it;
    }
    // A zero divisor returns 2 and leaves quotient and remainder as they were, which the marker
    // values 7 and 9 show.
    uint32_t a[8] = {5}, z[4] = {0}, q[8] = {7}, r[4] = {9};
    EXPECT_EQ(ldigit_div(a, z, q, r), 2);
    EXPECT_EQ(q[0], 7u);
    EXPECT_EQ(r[0], 9u);
    uint32_t a0[8] = {0};
    // A zero dividend returns 0 even over a zero divisor, and the quotient is not written either.
    // A caller that relies on a zero quotient has to clear it first, as the loop above does
    // through its initialisers.
    EXPECT_EQ(ldigit_div(a0, z, q, r), 0);
    EXPECT_EQ(q[0], 7u);
}

// Digits are held in groups of four decimals. 1000.5 becomes the groups 1000 and 5000: the
// fraction is filled from the left, so .5 is 5000 ten-thousandths. first_power is 0 when the first
// group is the units group.
TEST(DecimalVar, Parse) {
    NumericVar v = {};
    set_var_from_str("1_000.5", &v);
    EXPECT_EQ(v.frac_digits, 1);
    EXPECT_EQ(v.first_power, 0);
    ASSERT_EQ(v.digit_count, 2);
    EXPECT_EQ(v.digits[0], 1000);
    EXPECT_EQ(v.digits[1], 5000);
    // Parses into the same variable again without freeing it first. A zero keeps no digit groups,
    // whatever number of decimals was written, and its power and sign go back to 0.
    set_var_from_str("0.0000", &v);
    EXPECT_EQ(v.digit_count, 0);
    EXPECT_EQ(v.first_power, 0);
    EXPECT_EQ(v.sign, 0);
    free_var(&v);
    // An underscore must stand between two digits, so a doubled one, one next to the point and a
    // leading one are refused, as is a second point. Each is reported by an exception with index
    // 71.
    for (const char* bad : {"1__0", "1._5", "_1", "1.2.3"}) {
        NumericVar w = {};
        int idx = 0;
        try {
            set_var_from_str(bad, &w);
        } catch (LMEx& e) {
            idx = e.idx;
        }
        EXPECT_EQ(idx, 71) << bad;
        // Runs after the catch, so the variable is released whether or not the parse threw.
        free_var(&w);
    }
}

TEST(DecimalArith, AddSubMul) {
    // Code 0 is success, 1 a zero divisor and 2 overflow. Sums give up decimals to fit 128 bits:
    // 10^37 + 0.1111111111 keeps one, since 10^37 at scale 1 is 10^38 and at scale 2 would be
    // 10^39. A remainder takes the dividend's sign and the larger scale. A zero divisor is
    // reported even for a zero dividend.
    struct Case {
        char op;
        const char *a, *b, *want;
        int scale;
        int code;
    } cases[] = {
        {'+', "1.5", "2.25", "3.75", 2, 0},
        {'+', "-1.5", "2.25", "0.75", 2, 0},
        {'+', "1.5", "-2.25", "-0.75", 2, 0},
        {'+', "5", "-5", "0", 0, 0},
        {'+', "10000000000000000000000000000000000000", "0.1111111111",
         "10000000000000000000000000000000000000.1", 1, 0},
        {'+', "123456789012345678901234567890", "0.123456789012345",
         "123456789012345678901234567890.123456789", 9, 0},
        {'+', "170141183460469231731687303715884105728", "170141183460469231731687303715884105728",
         "", 0, 2},
        {'-', "1", "0.001", "0.999", 3, 0},
        {'*', "1.5", "2.25", "3.375", 3, 0},
        {'*', "0.001", "0.001", "0.000001", 6, 0},
        {'*', "100000000000000000000", "100000000000000000000", "", 0, 2},
        {'*', "1.0000000000000000000000000000001", "1.0000000000000000000000000000001",
         "1.0000000000000000000000000000002", 38, 0},
        {'*', "0.00000000000000000001", "0.00000000000000000001", "0", 38, 0},
        {'/', "1", "3", "0.333333", 6, 0},
        {'/', "1", "128", "0.007813", 6, 0},  // an exact tie, away from zero
        {'/', "-1", "128", "-0.007813", 6, 0},
        {'/', "1", "0.5", "2", 5, 0},  // the floor of 6 less the divisor's scale
        {'/', "10", "4", "2.5", 6, 0},
        {'/', "2", "3.000", "0.6667", 4, 0},
        {'/', "1.000000", "3", "0.33333333333", 11, 0},
        {'/', "1", "0.0003", "3333.33", 2, 0},
        {'/', "100", "7.12345678", "14.0381", 4, 0},
        {'/', "0.0000001", "3", "0.000000033333", 12, 0},
        {'/', "2", "-3", "-0.666667", 6, 0},
        {'/', "0", "5", "0", 6, 0},
        {'/', "1", "0", "", 0, 1},
        {'/', "0", "0", "", 0, 1},
        {'/', "10000000000000000000000000000000000000", "0.001", "", 0, 2},
        // A quotient is never given more than 38 decimals.
        {'/', "0.00000000000000000000000000000000000001", "3", "0", 38, 0},
        {'%', "7", "3", "1", 0, 0},
        {'%', "-7", "3", "-1", 0, 0},
        {'%', "7", "-3", "1", 0, 0},
        {'%', "7.5", "2", "1.5", 1, 0},
        {'%', "7.25", "0.5", "0.25", 2, 0},
        {'%', "0.000", "3", "0", 3, 0},
        {'%', "7", "0", "", 0, 1},
    };
    for (auto& c : cases) {
        Dec a = D(c.a), b = D(c.b);
        // Cleared for each case so that the flag tested after a failure must come from the call
        // and not from leftover bytes.
        uint8_t out[DEC_LEN] = {0};
        int code = 0;
        switch (c.op) {
        case '+': code = numeric_add(a.b, DEC_LEN, b.b, DEC_LEN, out); break;
        case '-': code = numeric_sub(a.b, DEC_LEN, b.b, DEC_LEN, out); break;
        case '*': code = numeric_mul(a.b, DEC_LEN, b.b, DEC_LEN, out); break;
        case '/': code = numeric_div(a.b, DEC_LEN, b.b, DEC_LEN, out); break;
        case '%': code = numeric_mod(a.b, DEC_LEN, b.b, DEC_LEN, out); break;
        }
        EXPECT_EQ(code, c.code) << c.a << c.op << c.b;
        if (code == 0) {
            EXPECT_EQ(S(out), c.want) << c.a << c.op << c.b;
            // Checked apart from the text, because the text drops trailing zeros and would hide a
            // wrong scale: 1 / 0.5 prints "2" but has scale 5.
            EXPECT_EQ(dec_scale(out), c.scale) << c.a << c.op << c.b;
        } else {
            // A failed operation also marks its result in the first byte, so the error can be seen
            // from the value alone, for a zero divisor as well as for overflow.
            EXPECT_TRUE(out[0] & DEC_OVF) << c.a << c.op << c.b;
        }
    }
}

// Products beyond 128 bits drop their last digits by truncation until they
// fit (never below scale 0), then down to scale 38: checked against the
// plain rule, one digit at a time, over random magnitudes and scales.
TEST(DecimalArith, WideProductsDropDigits) {
    XorShift next{0x9E3779B97F4A7C15ull};
    auto magnitude = [&]() {
        int digits = 1 + (int)(next() % 39);
        u128 m = 0;
        // With 39 digits this may wrap modulo 2^128, which does no harm: any 128-bit pattern will
        // do as a test magnitude.
        for (int i = 0; i < digits; i++) m = m * 10 + next() % 10;
        return m;
    };
    for (int it = 0; it < 20000; it++) {
        u128 ma = magnitude(), mb = magnitude();
        // Brings 39-digit magnitudes above 2^127 - 1 back to 38 digits, so the operands stay below
        // 2^127.
        if (dec_digits(ma) == 39 && ma > ~(u128)0 / 2) ma /= 10;
        if (dec_digits(mb) == 39 && mb > ~(u128)0 / 2) mb /= 10;
        int sa = (int)(next() % 39), sb = (int)(next() % 39);
        uint8_t a[DEC_LEN], b[DEC_LEN], out[DEC_LEN];
        dec_put(a, (uint8_t)sa, ma);
        dec_put(b, (uint8_t)(sb | (it & 1 ? DEC_NEG : 0)), mb);
        // The rule, digit by digit.
        U256 p = mul128(ma, mb);
        int s = sa + sb;
        // Dropping one digit at a time gives the same result as one division by a larger power of
        // ten, because truncating twice equals truncating once: 1259 / 10 / 10 and 1259 / 100 are
        // both 12. Rounding at each step would not have this property.
        while (p.hi != 0 && s > 0) {
            div256_small(&p, 10);
            s--;
        }
        // High bits that remain at scale 0 belong to the integer part, so there is nothing left to
        // drop and the product overflows.
        int want_code = p.hi != 0 ? DEC_OVERFLOW : DEC_OK;
        // A product that fits may still have too many decimals: scales 30 and 20 give 50, so 12
        // more digits go to reach 38.
        while (want_code == DEC_OK && s > DEC_MAX_PREC) {
            div256_small(&p, 10);
            s--;
        }
        int code = numeric_mul(a, DEC_LEN, b, DEC_LEN, out);
        ASSERT_EQ(code, want_code) << it;
        if (code != DEC_OK) continue;
        ASSERT_EQ(dec_scale(out), s) << it;
        ASSERT_TRUE(dec_mag(out, DEC_LEN) == p.lo) << it;
        // The sign is expected from the operand alone, even when the magnitude is zero or has been
        // cut to zero.
        ASSERT_EQ(dec_neg(out), (it & 1) != 0) << it;
    }
}

TEST(DecimalArith, MulInt) {
    uint8_t out[DEC_LEN];
    Dec a = D("1.25");
    EXPECT_EQ(numeric_mul_int64(a.b, DEC_LEN, 1000000000000000000ll, out), 0);
    EXPECT_EQ(SS(out), "1250000000000000000/2");
    Dec b = D("1.5");
    // INT64_MIN has no positive counterpart in 64 bits, so its magnitude 2^63 must be formed
    // unsigned. 15 * 2^63 at scale 1 ends in a zero decimal, which the text drops.
    EXPECT_EQ(numeric_mul_int64(b.b, DEC_LEN, INT64_MIN, out), 0);
    EXPECT_EQ(SS(out), "-13835058055282163712/1");
    Dec c = D("1000000000000000000000000000000");
    // The product passes 2^128 and the scale is already 0, so no decimals can be given up.
    EXPECT_EQ(numeric_mul_int32(c.b, DEC_LEN, 1000000000, out), 2);
}

TEST(DecimalArith, Compare) {
    // The pairs with the largest magnitude cannot be aligned in 128 bits, since (2^128 - 1) * 10
    // does not fit. The comparison has to cope with that and still order them by value.
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"1.5", "1.50", 0},
        {"-0", "0", 0},
        {"-2", "-10", 1},
        {"10000000000000000000000000000000000000", "10000000000000000000000000000000000000.5", -1},
        {"2", "-0", 1},
        {"340282366920938463463374607431768211455", "0.1", 1},
        {"-340282366920938463463374607431768211455", "-0.1", -1},
    };
    for (auto& c : cases) {
        Dec a = D(c.a), b = D(c.b);
        EXPECT_EQ(numeric_cmp(a.b, DEC_LEN, b.b, DEC_LEN), c.want) << c.a << " " << c.b;
        // The swapped call must give the opposite sign, which exercises the scale alignment on
        // either operand.
        EXPECT_EQ(numeric_cmp(b.b, DEC_LEN, a.b, DEC_LEN), -c.want) << c.a << " " << c.b;
    }
    // Built by hand so that the sign bit is surely set on a zero magnitude, whatever the parser
    // makes of "-0".
    uint8_t neg_zero[2] = {0x80, 0};
    uint8_t zero[2] = {0x00, 0};
    EXPECT_EQ(numeric_cmp(neg_zero, 2, zero, 2), 0);
    // A null pointer with length 0 sorts after a value, and two of them compare equal.
    EXPECT_EQ(numeric_cmp(nullptr, 0, zero, 2), 1);
    EXPECT_EQ(numeric_cmp(zero, 2, nullptr, 0), -1);
    EXPECT_EQ(numeric_cmp(nullptr, 0, nullptr, 0), 0);
}

TEST(DecimalArith, SqrtGcdLcmDivFast) {
    uint8_t out[DEC_LEN];
    numeric_sqrt(D("4").b, DEC_LEN, out);
    EXPECT_EQ(SS(out), "2/20");
    numeric_sqrt(D("2").b, DEC_LEN, out);
    // The root is computed to 20 decimals, the last of which is a 0 here and so is missing from
    // the text.
    EXPECT_EQ(SS(out), "1.4142135623730950488/20");
    numeric_sqrt(D("0").b, DEC_LEN, out);
    EXPECT_EQ(SS(out), "0/0");
    // Wide roots keep their value (fewer decimals fit); tiny ones are found.
    numeric_sqrt(D("1000000000000000000000000000000000000").b, DEC_LEN, out);
    EXPECT_EQ(S(out), "1000000000000000000");
    // The root is about 3.5 * 10^18; with 20 decimals its magnitude would be 3.5 * 10^38, just
    // over 2^128, so one decimal less is kept.
    numeric_sqrt(D("12345678901234567890123456789012345678").b, DEC_LEN, out);
    EXPECT_EQ(S(out).substr(0, 37), "3513641828820144253.11122238169988293");  // 38 significant digits, the last one may be off by one
    numeric_sqrt(D("340282366920938463463374607431768211455").b, DEC_LEN, out);
    EXPECT_EQ(S(out), "18446744073709551616");  // 2^64 - 2.7e-20, at 38 significant digits
    // The exact quotient is 2^127 - 0.5, rounded away from zero to 2^127. Although 28 decimals are
    // asked for, not even one more digit fits in 128 bits, so the scale comes out as 0.
    numeric_div_fast(D("340282366920938463463374607431768211455").b, D("2").b, out, 28);
    EXPECT_EQ(SS(out), "170141183460469231731687303715884105728/0");
    numeric_sqrt(D("0.00000000000000000000000000000000000001").b, DEC_LEN, out);
    EXPECT_EQ(SS(out), "0.0000000000000000001/20");
    // Both operands are brought to one scale and treated as integers: 1.5 and 0.25 become 150 and
    // 25, with gcd 25 (0.25) and lcm 150 (1.5). Results carry no sign, a gcd with zero is the
    // other operand, and an lcm with zero is zero.
    struct Case {
        const char *a, *b, *gcd, *lcm;
    } cases[] = {
        {"1.5", "0.25", "0.25", "1.5"}, {"2.4", "3.6", "1.2", "7.2"}, {"12", "-18", "6", "36"},
        {"0", "5", "5", "0"},           {"0", "0", "0", "0"},         {"4", "6", "2", "12"},
    };
    for (auto& c : cases) {
        Dec a = D(c.a), b = D(c.b);
        numeric_gcd(a.b, DEC_LEN, b.b, DEC_LEN, out);
        EXPECT_EQ(S(out), c.gcd) << c.a << " " << c.b;
        numeric_lcm(a.b, DEC_LEN, b.b, DEC_LEN, out);
        EXPECT_EQ(S(out), c.lcm) << c.a << " " << c.b;
    }
    numeric_lcm(D("4").b, DEC_LEN, D("6").b, DEC_LEN, out);
    // The lcm of two integers still carries scale 6, which the text comparison above cannot show.
    EXPECT_EQ(dec_scale(out), 6);
    // The two numbers are odd and differ by 2, so they share no factor and their lcm is the full
    // product, about 10^71. This overflow is thrown as index 73 and not returned as a code.
    EXPECT_EQ(err_of([] {
                  uint8_t o[DEC_LEN];
                  numeric_lcm(D("340282366920938463463374607431768211").b, DEC_LEN,
                              D("340282366920938463463374607431768213").b, DEC_LEN, o);
              }),
              73);
    numeric_div_fast(D("1").b, D("3").b, out, 20);
    EXPECT_EQ(SS(out), "0.33333333333333333333/20");
    // The last argument is the wanted scale, and the quotient is rounded to it: -0.66666...
    // becomes -0.6667.
    numeric_div_fast(D("-2").b, D("3").b, out, 4);
    EXPECT_EQ(SS(out), "-0.6667/4");
    numeric_div_fast(D("123456789").b, D("0.001").b, out, 2);
    EXPECT_EQ(SS(out), "123456789000/2");
}

TEST(DecimalScale, Fit) {
    // Precision is tested after rounding. 99.95 at (3,1) becomes 100.0, which needs four digits
    // and overflows, while 999.95 at (5,1) becomes 1000.0 and just fits. When the precision alone
    // is broken, the rounded value is still written beside code 2.
    struct Case {
        const char* a;
        int32_t typmod;
        const char* want;  // value/scale
        int code;
    } cases[] = {
        {"1.35", TM(38, 1), "1.4/1", 0},
        {"-1.24", TM(38, 1), "-1.2/1", 0},
        {"1.25", TM(38, 1), "1.3/1", 0},
        {"-1.25", TM(38, 1), "-1.3/1", 0},
        {"2.5", TM(38, 0), "3/0", 0},
        {"1.2", TM(38, 3), "1.2/3", 0},
        {"12.5", TM(3, 1), "12.5/1", 0},
        {"99.95", TM(3, 1), "100/1", 2},
        {"999.95", TM(5, 1), "1000/1", 0},
        {"9999.95", TM(5, 1), "10000/1", 2},
        {"123456", TM(5, 0xFFFF), "123456/0", 2},
        {"1.23", TM(5, 0xFFFF), "1.23/2", 0},
        {"1000000000000000000000000000000", TM(38, 10), "", 2},
        {"1.234", -1, "1.234/3", 0},
    };
    for (auto& c : cases) {
        Dec a = D(c.a);
        uint8_t out[DEC_LEN];
        int code = numeric_adj_scale(a.b, DEC_LEN, c.typmod, out);
        EXPECT_EQ(code, c.code) << c.a;
        // An empty expectation marks a value that cannot be scaled up within 128 bits, so its
        // output is not looked at.
        if (*c.want) {
            EXPECT_EQ(SS(out), c.want) << c.a;
        }
    }
    EXPECT_EQ(check_numeric(D("99.9").b, DEC_LEN, TM(3, 1)), 0);
    // The value is measured as stored: 100.0 has magnitude 1000, four digits against the three
    // allowed.
    EXPECT_EQ(check_numeric(D("100.0").b, DEC_LEN, TM(3, 1)), 2);
    EXPECT_EQ(check_numeric(D("123456").b, DEC_LEN, -1), 0);
}

TEST(DecimalScale, RoundingFamily) {
    // Only 'r' lowers the scale to k, with 0 for a negative k; the others zero the dropped digits
    // and keep the scale, so 1.259 truncated at 2 is 1.25 at scale 3. None raises it when k
    // exceeds it. Ties in 'e' go to the even digit (1.245 to 1.24), but 1.2451 lies past the tie
    // and goes up. 'c' and 'f' follow the sign: -1.21 gives -1.2 and -1.3.
    struct Case {
        char fn;  // t trunc, r round, e round2 (ties to even), c ceil, f floor
        const char* a;
        int k;
        const char* want;
    } cases[] = {
        {'t', "1.259", 2, "1.25/3"},  {'t', "1259", -2, "1200/0"},  {'t', "1.259", -50, "0/3"},
        {'t', "1.259", 50, "1.259/3"}, {'t', "-1.259", 2, "-1.25/3"},
        {'r', "1.255", 2, "1.26/2"},  {'r', "1.245", 2, "1.25/2"},  {'r', "-1.255", 2, "-1.26/2"},
        {'r', "1250", -2, "1300/0"},  {'r', "1249", -2, "1200/0"},  {'r', "5", -1, "10/0"},
        {'r', "99.5", 0, "100/0"},    {'r', "4", -1, "0/0"},        {'r', "1.25", 5, "1.25/2"},
        {'e', "1.255", 2, "1.26/3"},  {'e', "1.245", 2, "1.24/3"},  {'e', "-1.245", 2, "-1.24/3"},
        {'e', "1.2451", 2, "1.25/4"}, {'e', "2.5", 0, "2/1"},       {'e', "3.5", 0, "4/1"},
        {'e', "1250", -2, "1200/0"},  {'e', "1350", -2, "1400/0"},  {'e', "1.25", 5, "1.25/2"},
        {'c', "1.21", 1, "1.3/2"},    {'c', "-1.21", 1, "-1.2/2"},  {'c', "15", -1, "20/0"},
        {'c', "-15", -1, "-10/0"},    {'c', "1.2", 1, "1.2/1"},
        {'f', "-1.21", 1, "-1.3/2"},  {'f', "-15", -1, "-20/0"},    {'f', "1.29", 0, "1/2"},
    };
    for (auto& c : cases) {
        Dec a = D(c.a);
        uint8_t out[DEC_LEN];
        switch (c.fn) {
        case 't': numeric_trunc(a.b, DEC_LEN, c.k, out); break;
        case 'r': numeric_round(a.b, DEC_LEN, c.k, out); break;
        case 'e': numeric_round2(a.b, DEC_LEN, c.k, out); break;
        case 'c': numeric_ceil(a.b, DEC_LEN, c.k, out); break;
        case 'f': numeric_floor(a.b, DEC_LEN, c.k, out); break;
        }
        EXPECT_EQ(SS(out), c.want) << c.fn << " " << c.a << " " << c.k;
    }
    // Rounding the largest magnitude up to a power of ten leaves 128 bits.
    uint8_t out[DEC_LEN];
    EXPECT_EQ(numeric_round(D("340282366920938463463374607431768211455").b, DEC_LEN, -1, out), 2);
    // The test goes by value, not by scale, so decimals that are all zero still count as an
    // integer.
    for (const char* s : {"1.0", "0.00", "-2.000"}) EXPECT_EQ(numeric_is_integer(D(s).b, DEC_LEN), 1);
    EXPECT_EQ(numeric_is_integer(D("1.5").b, DEC_LEN), 0);
    // Cuts toward zero and sets the scale to 0, whereas numeric_trunc keeps the scale.
    numeric_remove_dec(D("-1.59").b, DEC_LEN, out);
    EXPECT_EQ(SS(out), "-1/0");
}

TEST(DecimalConv, TextIn) {
    // Code 4 is malformed text and 2 overflow. An exponent shifts the scale: 1.5E-3 has scale 1 +
    // 3 = 4, and 1.234e2 has 3 - 2 = 1. Blank text, a lone minus and an "e" at the very end are
    // accepted. Rounding comes before the precision test, so 0.995 at (2,2) becomes 1.00 and
    // overflows. Without a modifier, 38 nines and .5 may round up to 10^38.
    struct Case {
        const char* text;
        int32_t typmod;
        const char* want;  // value/scale
        int code;
    } cases[] = {
        {"  -12.50  ", -1, "-12.5/2", 0},
        {".5", -1, "0.5/1", 0},
        {"5.", -1, "5/0", 0},
        {"0001.10", -1, "1.1/2", 0},
        {"-0", -1, "0/0", 0},
        {"+-1", -1, "-1/0", 0},
        {"-+1", -1, "", 4},
        {"1.2.3", -1, "", 4},
        {"abc", -1, "", 4},
        {"1 2", -1, "", 4},
        {"1ex", -1, "", 4},
        {"1e5x", -1, "", 4},
        {"1.5e3", -1, "1500/0", 0},
        {"1.5E-3", -1, "0.0015/4", 0},
        {"1.234e2", -1, "123.4/1", 0},
        {"1e38", -1, "100000000000000000000000000000000000000/0", 0},
        {"1e39", -1, "", 2},
        {"1e-37", -1, "0.0000000000000000000000000000000000001/37", 0},
        {"1e-38", -1, "", 2},
        {"1.5e", -1, "1.5/1", 0},
        {"", -1, "0/0", 0},
        {"   ", -1, "0/0", 0},
        {"-", -1, "0/0", 0},
        {"12345678901234567890123456789012345678", -1,
         "12345678901234567890123456789012345678/0", 0},
        {"123456789012345678901234567890123456789", -1, "", 2},
        {"0.000000000000000000000000000000000000015", -1,
         "0.00000000000000000000000000000000000002/38", 0},
        {"99999999999999999999999999999999999999.5", -1,
         "100000000000000000000000000000000000000/0", 0},
        {"99999999999999999999999999999999999999.5", TM(38, 0), "", 2},
        {"1.25", TM(5, 1), "1.3/1", 0},
        {"-1.25", TM(5, 1), "-1.3/1", 0},
        {"12345.6", TM(5, 1), "", 2},
        {"1234.56", TM(5, 1), "1234.6/1", 0},
        {"9999.96", TM(5, 1), "", 2},
        {"1.2", TM(2, 2), "", 2},
        {"0.125", TM(2, 2), "0.13/2", 0},
        {"0.995", TM(2, 2), "", 2},
        {"0.005", TM(10, 2), "0.01/2", 0},
        {"123e-5", TM(10, 2), "0/2", 0},
        {"12.5", TM(10, 2), "12.5/2", 0},
        // A scale half of 0xFFFF keeps the text's scale; the precision holds.
        {"1.2345", TM(10, 0xFFFF), "1.2345/4", 0},
        {"12345678901", TM(10, 0xFFFF), "", 2},
        {"1.23456789012345678901234567890123456789", TM(38, 0xFFFF),
         "1.2345678901234567890123456789012345679/37", 0},
        // Scaling up to the type modifier is checked against 128 bits.
        {"123456789012345678901234567890", 38 /* scale 38, no precision */, "", 2},
    };
    for (auto& c : cases) {
        uint8_t out[DEC_LEN];
        int code = str2numeric(c.text, (int)strlen(c.text), out, c.typmod);
        EXPECT_EQ(code, c.code) << "'" << c.text << "'";
        if (code == 0) {
            EXPECT_EQ(SS(out), c.want) << "'" << c.text << "'";
        }
    }
}

TEST(DecimalConv, TextOut) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"1.50", "1.5"},   {"2.000", "2"}, {"-0.05", "-0.05"},
                 {"0.5", "0.5"},    {"100", "100"}, {"0.00", "0"}};
    for (auto& c : cases) EXPECT_EQ(S(D(c.in)), c.out);
    // The longest magnitude, 39 digits, with a sign gives 40 characters. The returned length
    // leaves out the terminating zero, so the buffer needs room for at least 41.
    uint8_t big[DEC_LEN];
    big[0] = DEC_NEG;
    memset(big + 1, 0xFF, 16);
    char buf[DEC_MAX_TEXT];
    EXPECT_EQ(numeric2str(big, DEC_LEN, buf), 40);
    EXPECT_STREQ(buf, "-340282366920938463463374607431768211455");
}

TEST(DecimalConv, Floats) {
    uint8_t out[DEC_LEN];
    EXPECT_EQ(r82numeric(1e-39, out, -1), 0);
    EXPECT_EQ(SS(out), "0/0");
    // Between 2^-126 and 1e-37 the first digit lies beyond scale 38: the
    // value is rounded at scale 38.
    EXPECT_EQ(r82numeric(5e-38, out, -1), 0);
    EXPECT_EQ(SS(out), "0.00000000000000000000000000000000000005/38");
    EXPECT_EQ(r82numeric(-1.2e-38, out, -1), 0);
    EXPECT_EQ(SS(out), "-0.00000000000000000000000000000000000001/38");
    // The shortest decimal is expected, not the binary value spelt out: the double nearest 0.1 is
    // slightly more than 0.1.
    EXPECT_EQ(r82numeric(0.1, out, -1), 0);
    EXPECT_EQ(SS(out), "0.1/1");
    EXPECT_EQ(r82numeric(123.456, out, TM(5, 2)), 0);
    EXPECT_EQ(SS(out), "123.46/2");
    EXPECT_EQ(r82numeric(NAN, out, -1), 4);
    EXPECT_EQ(r82numeric(INFINITY, out, -1), 2);
    EXPECT_EQ(r82numeric(1e300, out, -1), 2);
    // The float has to be converted at its own precision; the same value read with a double's
    // digits would start 0.100000001.
    EXPECT_EQ(r42numeric(0.1f, out, -1), 0);
    EXPECT_EQ(SS(out), "0.1/1");
    EXPECT_EQ(r42numeric(-INFINITY, out, -1), 2);
    EXPECT_DOUBLE_EQ(numeric2r8(D("-12.5").b, DEC_LEN), -12.5);
    EXPECT_FLOAT_EQ(numeric2r4(D("0.1").b, DEC_LEN), 0.1f);
}

TEST(DecimalConv, Integers) {
    // Values are rounded half away from zero before the range test: 127.5 becomes 128 and no
    // longer fits one byte, while -128.4 becomes -128 and does.
    struct Case {
        int width;
        const char* a;
        int64_t want;
        int code;
    } cases[] = {
        {8, "1.5", 2, 0},      {8, "-2.5", -3, 0},   {8, "-0.4", 0, 0},
        {1, "127.5", 0, 2},    {1, "-128.4", -128, 0}, {2, "32768", 0, 2},
        {2, "-32768", -32768, 0}, {4, "2147483647", 2147483647, 0}, {4, "2147483648", 0, 2},
        {8, "9223372036854775808", 0, 2}, {8, "-9223372036854775808", INT64_MIN, 0},
        {8, "340282366920938463463374607431768211455", 0, 2},
    };
    for (auto& c : cases) {
        Dec a = D(c.a);
        // Starts at a value that no case expects, so a conversion that never sets its code fails
        // the check.
        int code = -1;
        int64_t v = c.width == 8   ? numeric2i8(a.b, DEC_LEN, &code)
                    : c.width == 4 ? numeric2i4(a.b, DEC_LEN, &code)
                    : c.width == 2 ? numeric2i2(a.b, DEC_LEN, &code)
                                   : numeric2i1(a.b, DEC_LEN, &code);
        EXPECT_EQ(code, c.code) << c.a;
        if (code == 0) {
            EXPECT_EQ(v, c.want) << c.a;
        }
    }
    // The result is the integer part cut toward zero, not a 0 or 1: 0.9 gives 0, and -1.2 gives
    // -1.
    EXPECT_EQ(numeric2bool(D("0.9").b, DEC_LEN), 0);
    EXPECT_EQ(numeric2bool(D("-1.2").b, DEC_LEN), -1);
    EXPECT_EQ(numeric2bool(D("2").b, DEC_LEN), 2);

    uint8_t out[DEC_LEN];
    EXPECT_EQ(i82numeric(INT64_MIN, out, -1), 0);
    EXPECT_EQ(SS(out), "-9223372036854775808/0");
    EXPECT_EQ(i82numeric(100000, out, TM(5, 0)), 2);
    // This is 2^32 + 5. Cut to 32 bits it would be 5 and pass the five-digit limit, so the
    // precision must be tested on all 64 bits.
    EXPECT_EQ(i82numeric(4294967301ll, out, TM(5, 0)), 2);
    EXPECT_EQ(i42numeric(12, out, TM(5, 2)), 0);
    EXPECT_EQ(SS(out), "12/2");
    // 1000 at scale 2 needs six digits against five. With a nonzero scale this overflow is thrown
    // as index 1340, while the scale 0 cases above return 2.
    EXPECT_EQ(err_of([] {
                  uint8_t o[DEC_LEN];
                  i82numeric(1000, o, TM(5, 2));
              }),
              1340);
}

TEST(DecimalArith, AgreesWithPlainIntegerArithmetic) {
    // Operands of at most 15 digits and scale 0..6: every exact result fits
    // __int128 after aligning, so a direct computation is the reference.
    XorShift next{0x853C49E6748FEA9Bull};
    // Writes the same number twice, as decimal bytes and as a signed unscaled integer v with scale
    // s, so that -1.25 is v = -125 and s = 2.
    auto make = [&](uint8_t* out, __int128* v, int* s) {
        *s = (int)(next() % 7);
        int64_t m = (int64_t)(next() % 1000000000000000ull);
        if (next() & 1) m = -m;
        *v = m;
        dec_put(out, (uint8_t)(*s | (m < 0 ? DEC_NEG : 0)), (u128)(m < 0 ? -m : m));
    };
    auto value_of = [](const uint8_t* d, int* s) {
        *s = dec_scale(d);
        __int128 m = (__int128)dec_mag(d, DEC_LEN);
        return dec_neg(d) ? -m : m;
    };
    for (int it = 0; it < 5000; it++) {
        uint8_t a[DEC_LEN], b[DEC_LEN], out[DEC_LEN];
        __int128 va, vb;
        int sa, sb, so;
        make(a, &va, &sa);
        make(b, &vb, &sb);
        int s = sa > sb ? sa : sb;
        // Both values move to the larger scale, at most 10^15 * 10^6 = 10^21, far inside __int128.
        // Sum, difference, order and remainder can then be read off plain integers.
        __int128 aa = va * (__int128)dec_pow10[s - sa], bb = vb * (__int128)dec_pow10[s - sb];

        ASSERT_EQ(numeric_add(a, DEC_LEN, b, DEC_LEN, out), 0);
        __int128 r = value_of(out, &so);
        ASSERT_EQ(so, s);
        ASSERT_TRUE(r == aa + bb) << it;
        ASSERT_EQ(numeric_sub(a, DEC_LEN, b, DEC_LEN, out), 0);
        ASSERT_TRUE(value_of(out, &so) == aa - bb) << it;
        ASSERT_EQ(numeric_mul(a, DEC_LEN, b, DEC_LEN, out), 0);
        // The product stays below 10^30 at a scale of at most 12, so no digits are dropped and
        // equality must be exact.
        ASSERT_TRUE(value_of(out, &so) == va * vb && so == sa + sb) << it;
        int c = numeric_cmp(a, DEC_LEN, b, DEC_LEN);
        ASSERT_EQ(c, aa < bb ? -1 : (aa > bb ? 1 : 0)) << it;
        // The remainder and the quotient are skipped for a zero divisor, on which the reference %
        // would be undefined.
        if (vb == 0) continue;
        ASSERT_EQ(numeric_mod(a, DEC_LEN, b, DEC_LEN, out), 0);
        // The built-in % also takes the dividend's sign, which makes it a valid reference here.
        ASSERT_TRUE(value_of(out, &so) == aa % bb && so == s) << it;
        // Division: the quotient at scale n, rounded half away from zero.
        ASSERT_EQ(numeric_div(a, DEC_LEN, b, DEC_LEN, out), 0);
        __int128 q = value_of(out, &so);
        // q / 10^so against a / b: |q * b - a * 10^so * 10^(sb - sa)| <= |b| / 2.
        int e = so + sb - sa;  // exponent applied to a's magnitude
        ASSERT_GE(e, 0);
        // Keeps the reference itself exact: 10^15 * 10^22 is 10^37, below the __int128 limit of
        // about 1.7 * 10^38.
        ASSERT_LE(e, 22);
        __int128 lhs = q * vb;
        __int128 rhs = va;
        for (int i = 0; i < e; i++) rhs *= 10;
        __int128 diff = lhs - rhs;
        if (diff < 0) diff = -diff;
        __int128 half = vb < 0 ? -vb : vb;
        ASSERT_TRUE(2 * diff <= half) << it;
        // Ties go away from zero: the remainder exactly half means |q| rounded up.
        if (2 * diff == half && diff != 0) {
            ASSERT_TRUE((q < 0 ? -lhs : lhs) > (rhs < 0 ? -rhs : rhs)) << it;
        }
    }
}

namespace {

bool u256_less(const U256& a, const U256& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }

U256 u256_sub(const U256& a, const U256& b) {  // a >= b
    U256 r;
    r.lo = a.lo - b.lo;
    // The low halves wrap when a.lo is the smaller, and the borrow is then taken from the high
    // half.
    r.hi = a.hi - b.hi - (a.lo < b.lo ? 1 : 0);
    return r;
}

// a * 10^e for e <= 38 as a 256-bit value (a < 2^128).
U256 scale_up(u128 a, int e) { return mul128(a, dec_pow10[e]); }

}  // namespace

TEST(DecimalArith, WideDivisionIsCorrectlyRounded) {
    // Wide operands take the 64-bit-divisor and the word-division paths; the
    // quotient q at scale n must satisfy |q * b - a * 10^(n + sb - sa)| <= b / 2.
    XorShift next{0x2545F4914F6CDD1Dull};
    int checked = 0;
    for (int it = 0; it < 4000; it++) {
        // The random power of ten varies the length of the operands from 1 to 38 digits; without
        // it nearly all would be close to full width.
        u128 ma = ((u128)next() << 64 | next()) % dec_pow10[1 + next() % 38];
        u128 mb = ((u128)next() << 64 | next()) % dec_pow10[1 + next() % 38];
        if (mb == 0) mb = 7;
        int sa = (int)(next() % 39), sb = (int)(next() % 39);
        uint8_t a[DEC_LEN], b[DEC_LEN], out[DEC_LEN];
        dec_put(a, (uint8_t)sa, ma);
        dec_put(b, (uint8_t)sb, mb);
        int code = numeric_div(a, DEC_LEN, b, DEC_LEN, out);
        // Overflowing quotients are passed over, as they leave no value to compare.
        if (code != 0) continue;
        int n = dec_scale(out);
        ASSERT_LE(n, 38);
        int e = n + sb - sa;
        if (e < 0 || e > 38) continue;  // the reference below scales a up only
        u128 q = dec_mag(out, DEC_LEN);
        U256 qb = mul128(q, mb), ae = scale_up(ma, e);
        U256 diff = u256_less(qb, ae) ? u256_sub(ae, qb) : u256_sub(qb, ae);
        // Doubles the difference instead of halving the divisor, which would lose a bit when mb is
        // odd. The top bit of the low half is carried into the high half.
        U256 twice = {diff.lo << 1, (diff.hi << 1) | (diff.lo >> 127)};
        // A quotient that had to drop decimals to fit 128 bits (it is then
        // above 2^128 / 10) is truncated after rounding: off by less than 1.
        if (q > (~(u128)0) / 10) {
            ASSERT_TRUE(u256_less(diff, U256{mb, 0})) << it;
            continue;
        }
        // Reads as twice <= mb, so an exact tie is accepted in either direction.
        ASSERT_FALSE(u256_less(U256{mb, 0}, twice))
            << it << " " << S(a) << " / " << S(b) << " = " << S(out) << " n=" << n;
        checked++;
    }
    // Guards against an empty pass: so many draws are skipped above that the loop could otherwise
    // succeed with hardly any quotient tested.
    EXPECT_GT(checked, 1000);
}
