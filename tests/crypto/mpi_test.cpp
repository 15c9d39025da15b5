// The own multiple-precision arithmetic and RSA key generation.
#include <gtest/gtest.h>

#include <cstring>

#include "sources/crypto/mpi.h"

// Checks digit-array arithmetic mostly by identities instead of stored results: a quotient is
// multiplied back and the remainder added, and a key pair must return a message raised to e and
// then to d. Numbers are arrays of 32-bit digits, lowest first, with the digit count passed
// separately, so unused high digits have to be zero.
TEST(Mpi, DivideCases) {
    DIGIT_T q[8], r[8];
    DIGIT_T zero[2] = {0, 0}, seven[2] = {7, 0};
    DIGIT_T u[2] = {7, 0};
    EXPECT_EQ(mpDivide(q, r, u, 2, zero, 2), -1);
    // q and r hold nothing defined before the refused division, so this passes reliably only if
    // that call writes zeros to both.
    EXPECT_EQ(mpSizeof(q, 2) + mpSizeof(r, 2), 0u);
    ASSERT_EQ(mpDivide(q, r, u, 2, seven, 2), 0);
    EXPECT_TRUE(q[0] == 1 && q[1] == 0 && r[0] == 0 && r[1] == 0);
    // A one-digit divisor gives what mpShortDiv gives.
    DIGIT_T big[4] = {0x89abcdef, 0x01234567, 0xfedcba98, 0x76543210};
    DIGIT_T d1[4] = {1000003, 0, 0, 0}, sq[4];
    DIGIT_T rem = mpShortDiv(sq, big, 1000003, 4);
    mpDivide(q, r, big, 4, d1, 4);
    EXPECT_EQ(memcmp(q, sq, sizeof(sq)), 0);
    EXPECT_EQ(r[0], rem);
    // Multi-digit: q * v + r == u and r < v, over divisors that need
    // normalising, the add-back step, and the full width.
    struct Case {
        DIGIT_T u[4], v[4];
    } cases[] = {
        {{0x89abcdef, 0x01234567, 0xfedcba98, 0x76543210}, {0x12345678, 0x00000003, 0, 0}},
        {{0, 0, 0, 0x80000000}, {0xffffffff, 0x80000000, 0, 0}},
        {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, {1, 0, 1, 0}},
        {{0, 0xfffffffe, 0x00008000, 0x00000000}, {0xffffffff, 0x00008000, 0, 0}},
        {{5, 6, 7, 8}, {5, 6, 7, 8}},
        {{5, 6, 7, 9}, {5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        DIGIT_T v[4];
        memcpy(v, c.v, sizeof(v));
        ASSERT_EQ(mpDivide(q, r, c.u, 4, v, 4), 0);
        EXPECT_EQ(memcmp(v, c.v, sizeof(v)), 0) << "the divisor is unchanged";
        EXPECT_LT(mpCompare(r, c.v, 4), 0);
        DIGIT_T p[8], back[4];
        mpMultiply(p, q, c.v, 4);
        // q * v cannot exceed the four-digit u, so the upper half of the eight-digit product must
        // be zero. For u = 2^128 - 1 and v = 2^64 + 1, q is 2^64 - 1 and r is 0.
        EXPECT_EQ(mpSizeof(p + 4, 4), 0u);
        mpAdd(back, p, r, 4);
        EXPECT_EQ(memcmp(back, c.u, sizeof(back)), 0);
    }
}

TEST(Mpi, SmallHelpers) {
    DIGIT_T a[2] = {0x80000001, 0x1}, b[2];
    EXPECT_EQ(mpShiftLeft(b, a, 32, 2), 0u);
    EXPECT_EQ(mpShiftLeft(b, a, 1, 2), 0u);
    // a is 0x1_80000001 and doubles to 0x3_00000002: the bit leaving the low digit enters the next
    // one, and nothing is carried out.
    EXPECT_TRUE(b[0] == 2 && b[1] == 3);
    EXPECT_EQ(mpShiftRight(b, a, 1, 2), 0x80000000u);
    DIGIT_T q, r, u[2] = {5, 1};
    // The divisor needs its top bit set: 7 is refused with both results zeroed, while 0x80000000
    // splits the same 2^32 + 5 into 2 and 5.
    EXPECT_EQ(spDivide(&q, &r, u, 7), 0xFFFFFFFFu);
    EXPECT_TRUE(q == 0 && r == 0);
    EXPECT_EQ(spDivide(&q, &r, u, 0x80000000u), 0u);
    EXPECT_TRUE(q == 2 && r == 5);
}

TEST(Mpi, TrialDivisorsAndEvenNumbersAreComposite) {
    DIGIT_T w[4] = {};
    // 3, 5, 107 and 2 are prime, yet 0 is expected for them too, so the answer 0 does not prove a
    // small number composite.
    for (DIGIT_T v : {3u, 5u, 107u, 3u * 101u, 2u, 1000000u, 4294967294u}) {
        w[0] = v;
        EXPECT_EQ(mpIsPrime(w, 4, 10), 0) << v;
    }
    // 2^127 - 1 is prime, 2^127 + 1 is not (divisible by 3).
    DIGIT_T m127[4] = {0xffffffff, 0xffffffff, 0xffffffff, 0x7fffffff};
    EXPECT_EQ(mpIsPrime(m127, 4, 10), 1);
    DIGIT_T p127[4] = {1, 0, 0, 0x80000000};
    EXPECT_EQ(mpIsPrime(p127, 4, 10), 0);
    // 2^128 - 159 is the largest prime below 2^128.
    DIGIT_T q128[4] = {0xffffff61, 0xffffffff, 0xffffffff, 0xffffffff};
    EXPECT_EQ(mpIsPrime(q128, 4, 10), 1);
}

TEST(Rsa, ExponentsModulusAndRoundTrips) {
    struct Case {
        uint32_t index;
        DIGIT_T e;
    } cases[] = {{0, 3}, {1, 5}, {3, 257}, {4, 65537}, {5, 65537}, {1000, 65537}};
    for (const Case& c : cases) {
        DIGIT_T n[8], e[8], d[8];
        ASSERT_EQ(GenerateRSAKeys(n, e, d, c.index), 0);
        EXPECT_EQ(e[0], c.e);
        EXPECT_EQ(mpSizeof(e, 8), 1u);
        EXPECT_TRUE(n[7] & 0x80000000u) << "bit 255 of the modulus";
        for (int k = 0; k < 4; k++) {
            DIGIT_T m[8], c1[8], m2[8];
            for (int i = 0; i < 8; i++) m[i] = spPseudoRand(0, 0xFFFFFFFF);
            // m is now below 2^255 and n is at least 2^255. A message not below n would come back
            // reduced modulo n and differ.
            m[7] &= 0x7fffffff;  // below the modulus
            mpModExp(c1, m, e, n, 8);
            mpModExp(m2, c1, d, n, 8);
            EXPECT_EQ(memcmp(m, m2, sizeof(m)), 0) << "index " << c.index;
        }
    }
    // Two key pairs differ.
    DIGIT_T n1[8], n2[8], e[8], d[8];
    GenerateRSAKeys(n1, e, d, 4);
    GenerateRSAKeys(n2, e, d, 4);
    EXPECT_NE(memcmp(n1, n2, sizeof(n1)), 0);
}
