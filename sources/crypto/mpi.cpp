// Fixed-size multiple-precision arithmetic on 32-bit digits and the 256-bit
// RSA key generator. Single-digit steps use 64-bit intermediates.
#include "sources/crypto/mpi.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#define explicit_bzero(p, n) SecureZeroMemory(p, n)
#else
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace {

typedef uint64_t DD;  // a double digit
const DD BASE = (DD)1 << 32;

// Trial divisors of mpIsPrime.
const DIGIT_T SMALL_PRIMES[] = {3,  5,  7,  11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47,
                                53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107};

// __builtin_clz is undefined for 0, so a zero digit is answered separately as 32.
int leading_zeros(DIGIT_T d) { return d ? __builtin_clz(d) : 32; }

}  // namespace

// Digits run from least significant (index 0) up. Each is read before its slot is written, so w
// may be u or v. For 0xFFFFFFFF + 1 the sum is 2^32: the digit becomes 0 and 1 is carried.
DIGIT_T mpAdd(DIGIT_T w[], const DIGIT_T u[], const DIGIT_T v[], size_t n) {
    DD carry = 0;
    for (size_t i = 0; i < n; i++) {
        DD t = (DD)u[i] + v[i] + carry;
        w[i] = (DIGIT_T)t;
        carry = t >> 32;
    }
    return (DIGIT_T)carry;
}

DIGIT_T mpSubtract(DIGIT_T w[], const DIGIT_T u[], const DIGIT_T v[], size_t n) {
    DIGIT_T borrow = 0;
    for (size_t i = 0; i < n; i++) {
        // A negative difference wraps in 64 bits and fills the high half, which is how the borrow
        // is detected: 0 - 1 stores 0xFFFFFFFF and borrows 1.
        DD t = (DD)u[i] - v[i] - borrow;
        w[i] = (DIGIT_T)t;
        borrow = (t >> 32) ? 1 : 0;
    }
    return borrow;
}

// Schoolbook product of 2 * n digits. w is cleared before the factors are read, so it must not
// overlap u or v.
int mpMultiply(DIGIT_T w[], const DIGIT_T u[], const DIGIT_T v[], size_t n) {
    mpSetZero(w, 2 * n);
    for (size_t j = 0; j < n; j++) {
        if (v[j] == 0) continue;
        DD carry = 0;
        for (size_t i = 0; i < n; i++) {
            // Cannot overflow: (2^32 - 1)^2 plus two further digits of at most 2^32 - 1 is exactly
            // 2^64 - 1.
            DD t = (DD)u[i] * v[j] + w[i + j] + carry;
            w[i + j] = (DIGIT_T)t;
            carry = t >> 32;
        }
        w[j + n] = (DIGIT_T)carry;
    }
    return 0;
}

// q and r both need room for udigits digits and must not overlap u or v, as they are cleared
// first. Returns -1 for a zero divisor, with q and r left zero. The short cases are settled before
// the long division, which needs a divisor of at least two digits.
int mpDivide(DIGIT_T q[], DIGIT_T r[], const DIGIT_T u[], size_t udigits, DIGIT_T v[], size_t vdigits) {
    mpSetZero(q, udigits);
    mpSetZero(r, udigits);
    size_t m = mpSizeof(u, udigits);
    size_t k = mpSizeof(v, vdigits);
    if (k == 0) return -1;
    if (k == 1) {
        r[0] = mpShortDiv(q, u, v[0], udigits);
        return 0;
    }
    if (m < k) {
        mpSetEqual(r, u, udigits);
        return 0;
    }
    if (m == k) {
        int c = mpCompare(u, v, k);
        if (c < 0) {
            mpSetEqual(r, u, udigits);
            return 0;
        }
        if (c == 0) {
            q[0] = 1;
            return 0;
        }
    }
    // Knuth's Algorithm D: normalise so the divisor's top bit is set, make
    // each quotient digit from the top two remainder digits, correct it by
    // the second divisor digit, multiply and subtract, add back when the
    // estimate was one too large.
    DIGIT_T un[2 * MP_MAX_DIGITS + 2];
    DIGIT_T vn[2 * MP_MAX_DIGITS + 1];
    // Shift that brings the divisor's top bit to bit 31, e.g. 31 for a top digit of 1. With s = 0
    // the complementary shift by 32 would be undefined, hence the separate branches below.
    int s = leading_zeros(v[k - 1]);
    for (size_t i = k - 1; i > 0; i--) vn[i] = s ? (v[i] << s) | (v[i - 1] >> (32 - s)) : v[i];
    vn[0] = v[0] << s;
    // The dividend gains one digit for the bits shifted out of its top.
    un[m] = s ? u[m - 1] >> (32 - s) : 0;
    for (size_t i = m - 1; i > 0; i--) un[i] = s ? (u[i] << s) | (u[i - 1] >> (32 - s)) : u[i];
    un[0] = u[0] << s;
    // One quotient digit per pass, highest first: m = 8 and k = 4 give jj = 4 down to 0.
    for (size_t jj = m - k + 1; jj-- > 0;) {
        DD num = ((DD)un[jj + k] << 32) | un[jj + k - 1];
        DD qhat = num / vn[k - 1];
        DD rhat = num % vn[k - 1];
        while (qhat >= BASE || qhat * vn[k - 2] > ((rhat << 32) | un[jj + k - 2])) {
            qhat--;
            rhat += vn[k - 1];
            // Once rhat needs more than 32 bits the test above can no longer hold, and rhat << 32
            // would lose bits.
            if (rhat >= BASE) break;
        }
        int64_t borrow = 0, t;
        for (size_t i = 0; i < k; i++) {
            DD p = qhat * vn[i];
            t = (int64_t)un[i + jj] - borrow - (int64_t)(p & 0xFFFFFFFF);
            un[i + jj] = (DIGIT_T)t;
            // t >> 32 is negative when the digit went below zero, so subtracting it raises the
            // borrow. With un = 0, no borrow and a low product half of 1, t is -1, the digit
            // becomes 0xFFFFFFFF and the borrow grows by 1.
            borrow = (int64_t)(p >> 32) - (t >> 32);
        }
        t = (int64_t)un[jj + k] - borrow;
        un[jj + k] = (DIGIT_T)t;
        q[jj] = (DIGIT_T)qhat;
        // A negative top means qhat was still one too large: give one divisor back. The carry out
        // of this addition cancels the wrapped top digit.
        if (t < 0) {
            q[jj]--;
            DD carry = 0;
            for (size_t i = 0; i < k; i++) {
                DD a = (DD)un[i + jj] + vn[i] + carry;
                un[i + jj] = (DIGIT_T)a;
                carry = a >> 32;
            }
            un[jj + k] += (DIGIT_T)carry;
        }
    }
    // Only the remainder is shifted back; scaling both operands by 2^s leaves the quotient
    // unchanged.
    for (size_t i = 0; i < k; i++) r[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
    return 0;
}

// The division works in local buffers, so r may be the same array as u or v; mpGcd relies on this.
// r receives vdigits digits, and vdigits must not exceed udigits.
int mpModulo(DIGIT_T r[], const DIGIT_T u[], size_t udigits, DIGIT_T v[], size_t vdigits) {
    DIGIT_T qq[2 * MP_MAX_DIGITS];
    DIGIT_T rr[2 * MP_MAX_DIGITS];
    mpDivide(qq, rr, u, udigits, v, vdigits);
    mpSetEqual(r, rr, vdigits);
    return 0;
}

// The double-length product is kept in p, so a may be x or y, as in the squarings of mpModExp.
int mpModMult(DIGIT_T a[], const DIGIT_T x[], const DIGIT_T y[], DIGIT_T m[], size_t n) {
    DIGIT_T p[2 * MP_MAX_DIGITS];
    mpMultiply(p, x, y, n);
    mpModulo(a, p, 2 * n, m, n);
    return 0;
}

// Square and multiply. For e = 5 (binary 101) y starts as x, becomes x^2, then x^4 * x = x^5. x is
// read throughout, so y must be a different array, and x should already be below m because e = 1
// returns it unreduced.
int mpModExp(DIGIT_T y[], const DIGIT_T x[], const DIGIT_T e[], DIGIT_T m[], size_t n) {
    if (n == 0) return -1;
    size_t top = mpSizeof(e, n);
    mpSetEqual(y, x, n);
    if (top == 0) return 0;  // callers never pass a zero exponent
    int bit = 31 - leading_zeros(e[top - 1]);
    // Left to right from the bit below the highest set one.
    for (size_t i = top; i-- > 0;) {
        // The highest set bit is already accounted for by y = x, so the top digit starts one bit
        // lower; the other digits use all 32 bits.
        for (int b = (i == top - 1 ? bit : 32) - 1; b >= 0; b--) {
            mpModMult(y, y, y, m, n);
            if ((e[i] >> b) & 1) mpModMult(y, y, x, m, n);
        }
    }
    return 0;
}

// Extended Euclid that keeps only the coefficient of u, as a magnitude. Its sign alternates with
// each step and is tracked in odd. The result is an inverse only if u and v have no common factor,
// which is not checked here.
int mpModInv(DIGIT_T inv[], const DIGIT_T u[], DIGIT_T v[], size_t n) {
    DIGIT_T u1[MP_MAX_DIGITS], u3[MP_MAX_DIGITS], v1[MP_MAX_DIGITS], v3[MP_MAX_DIGITS];
    DIGIT_T t1[MP_MAX_DIGITS], t3[MP_MAX_DIGITS], q[MP_MAX_DIGITS], w[2 * MP_MAX_DIGITS];
    mpSetDigit(u1, 1, n);
    mpSetEqual(u3, u, n);
    mpSetZero(v1, n);
    mpSetEqual(v3, v, n);
    bool odd = false;
    while (mpSizeof(v3, n) != 0) {
        mpDivide(q, t3, u3, n, v3, n);
        mpMultiply(w, q, v1, n);
        mpAdd(t1, u1, w, n);
        mpSetEqual(u1, v1, n);
        mpSetEqual(v1, t1, n);
        mpSetEqual(u3, v3, n);
        mpSetEqual(v3, t3, n);
        odd = !odd;
    }
    // An odd step count means the coefficient is negative, so it is taken from v. For u = 3, v = 7
    // three steps leave u1 = 2, giving 7 - 2 = 5, and 3 * 5 = 15 = 1 mod 7.
    if (odd) mpSubtract(inv, v, u1, n);
    else mpSetEqual(inv, u1, n);
    return 0;
}

int mpGcd(DIGIT_T g[], const DIGIT_T x[], const DIGIT_T y[], size_t n) {
    DIGIT_T xx[MP_MAX_DIGITS], yy[MP_MAX_DIGITS];
    mpSetEqual(xx, x, n);
    mpSetEqual(yy, y, n);
    mpSetEqual(g, yy, n);
    while (mpSizeof(xx, n) != 0) {
        // g saves the divisor before the remainder replaces it in xx. For x = 12, y = 18, g
        // becomes 12, then 6, and the loop ends with xx = 0.
        mpSetEqual(g, xx, n);
        mpModulo(xx, yy, n, xx, n);
        mpSetEqual(yy, g, n);
    }
    return 0;
}

// Returns 0 for a composite and 1 for a number that passes t rounds, which makes it a probable
// prime. Trial division comes first because it is far cheaper than a modular power.
int mpIsPrime(DIGIT_T w[], size_t n, size_t t) {
    if (!(w[0] & 1)) return 0;
    for (DIGIT_T p : SMALL_PRIMES)
        if (mpShortMod(w, p, n) == 0) return 0;
    // Rabin-Miller: w - 1 = 2^a * m with m odd.
    DIGIT_T w1[MP_MAX_DIGITS], m[MP_MAX_DIGITS], b[MP_MAX_DIGITS], z[MP_MAX_DIGITS];
    mpShortSub(w1, w, 1, n);
    if (mpSizeof(w1, n) == 0) return 0;
    size_t a = 0;
    while (w1[a / 32] == 0) a += 32;
    // w1 is non-zero here, so a digit with a set bit exists. For w = 113, w1 = 112 = 2^4 * 7,
    // giving a = 4 and m = 7.
    a += (size_t)__builtin_ctz(w1[a / 32]);
    mpSetEqual(m, w1, n);
    for (size_t left = a; left > 0;) {
        // mpShiftRight refuses shifts of 32 or more, so a larger one is split: 40 becomes 31 and
        // 9.
        size_t s = left > 31 ? 31 : left;
        mpShiftRight(m, m, s, n);
        left -= s;
    }
    for (size_t round = 0; round < t; round++) {
        mpSetZero(b, n);
        do {
            b[0] = spPseudoRand(2, 0xFFFFFFFF);
        } while (mpCompare(b, w, n) >= 0);
        mpModExp(z, b, m, w, n);
        for (size_t j = 0;;) {
            if ((j == 0 && mpShortCmp(z, 1, n) == 0) || mpCompare(z, w1, n) == 0) break;  // round passes
            // Reaching 1 by squaring something other than w - 1 shows a square root of 1 that no
            // prime modulus has.
            if (j > 0 && mpShortCmp(z, 1, n) == 0) return 0;
            // After a - 1 squarings without meeting w - 1 the base proves w composite.
            if (++j >= a) return 0;
            mpModMult(z, z, z, w, n);
        }
    }
    return 1;
}

int mpCompare(const DIGIT_T a[], const DIGIT_T b[], size_t n) {
    for (size_t i = n; i-- > 0;) {
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return -1;
    }
    return 0;
}

// Count of significant digits, without leading zeros; 0 means the number is zero, and callers use
// it as that test.
size_t mpSizeof(const DIGIT_T a[], size_t n) {
    while (n > 0 && a[n - 1] == 0) n--;
    return n;
}

void mpSetZero(DIGIT_T a[], size_t n) {
    if (n) memset(a, 0, n * sizeof(DIGIT_T));
}

void mpSetEqual(DIGIT_T a[], const DIGIT_T b[], size_t n) {
    if (n && a != b) memmove(a, b, n * sizeof(DIGIT_T));
}

void mpSetDigit(DIGIT_T a[], DIGIT_T d, size_t n) {
    mpSetZero(a, n);
    if (n) a[0] = d;
}

// Returns the bits pushed out of the top digit: 0x80000001 shifted by 1 leaves 2 and returns 1. A
// shift of 32 or more returns 0 and does not write a.
DIGIT_T mpShiftLeft(DIGIT_T a[], const DIGIT_T b[], size_t x, size_t n) {
    if (x >= 32) return 0;
    DIGIT_T carry = 0;
    for (size_t i = 0; i < n; i++) {
        DIGIT_T d = b[i];
        a[i] = x ? (d << x) | carry : d;
        carry = x ? d >> (32 - x) : 0;
    }
    return carry;
}

// Works from the top digit down, so it can run in place. The bits leaving each digit enter the top
// of the next lower one; the final ones are returned left-aligned.
DIGIT_T mpShiftRight(DIGIT_T a[], const DIGIT_T b[], size_t x, size_t n) {
    if (x >= 32) return 0;
    DIGIT_T carry = 0;
    for (size_t i = n; i-- > 0;) {
        DIGIT_T d = b[i];
        a[i] = x ? (d >> x) | carry : d;
        carry = x ? d << (32 - x) : 0;
    }
    return carry;
}

DIGIT_T mpShortAdd(DIGIT_T w[], const DIGIT_T u[], DIGIT_T d, size_t n) {
    // The added digit enters as the first carry.
    DD carry = d;
    for (size_t i = 0; i < n; i++) {
        DD t = (DD)u[i] + carry;
        w[i] = (DIGIT_T)t;
        carry = t >> 32;
    }
    return (DIGIT_T)carry;
}

DIGIT_T mpShortSub(DIGIT_T w[], const DIGIT_T u[], DIGIT_T d, size_t n) {
    // d is subtracted as the first borrow; after digit 0 the borrow is only 0 or 1.
    DIGIT_T borrow = d;
    for (size_t i = 0; i < n; i++) {
        DD t = (DD)u[i] - borrow;
        w[i] = (DIGIT_T)t;
        borrow = (t >> 32) ? 1 : 0;
    }
    return borrow;
}

DIGIT_T mpShortDiv(DIGIT_T q[], const DIGIT_T u[], DIGIT_T d, size_t n) {
    if (d == 0 || n == 0) return 0;
    DD r = 0;
    for (size_t i = n; i-- > 0;) {
        // r is below d, so the quotient of each step fits one digit. Dividing 2^32 by 10 gives
        // digits 0 and 429496729, remainder 6.
        DD t = (r << 32) | u[i];
        q[i] = (DIGIT_T)(t / d);
        r = t % d;
    }
    return (DIGIT_T)r;
}

DIGIT_T mpShortMod(const DIGIT_T a[], DIGIT_T d, size_t n) {
    if (d == 0) return 0;
    DD r = 0;
    for (size_t i = n; i-- > 0;) r = ((r << 32) | a[i]) % d;
    return (DIGIT_T)r;
}

int mpShortCmp(const DIGIT_T a[], DIGIT_T d, size_t n) {
    if (n == 0) return 0;
    if (mpSizeof(a, n) > 1) return 1;
    return a[0] > d ? 1 : (a[0] < d ? -1 : 0);
}

int spMultiply(DIGIT_T p[2], DIGIT_T x, DIGIT_T y) {
    DD t = (DD)x * y;
    p[0] = (DIGIT_T)t;
    p[1] = (DIGIT_T)(t >> 32);
    return 0;
}

// v must have its top bit set, else q and r are zeroed and 0xFFFFFFFF is returned. Otherwise the
// result is the quotient's high digit, 0 or 1, because a 64-bit number divided by at least 2^31
// stays below 2^33.
DIGIT_T spDivide(DIGIT_T* q, DIGIT_T* r, const DIGIT_T u[2], DIGIT_T v) {
    if (!(v & 0x80000000u)) {
        *q = *r = 0;
        return 0xFFFFFFFFu;
    }
    DD t = ((DD)u[1] << 32) | u[0];
    DD qq = t / v;
    *q = (DIGIT_T)qq;
    *r = (DIGIT_T)(t % v);
    return (DIGIT_T)(qq >> 32);
}

namespace {

#ifdef _WIN32
// The system's preferred generator; false when it does not answer.
bool kernel_random(void* buf, size_t n) {
    return BCryptGenRandom(nullptr, (PUCHAR)buf, (ULONG)n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}
#else
// Fills buf from the kernel's generator; a machine without it reads
// /dev/urandom. False when neither answers: key generation never falls back
// to a predictable source.
bool kernel_random(void* buf, size_t n) {
    char* p = (char*)buf;
    while (n > 0) {
        // The call may be interrupted or deliver fewer bytes than asked, so the loop continues
        // from where it stopped; the device read below fills only what remains.
        ssize_t got = getrandom(p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        p += got;
        n -= (size_t)got;
    }
    if (n == 0) return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && n > 0) {
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        p += got;
        n -= (size_t)got;
    }
    if (fd >= 0) close(fd);
    return n == 0;
}
#endif

}  // namespace

// Pool and counter belong to the thread, so no lock is needed. Returns -1 without touching out
// when the kernel gives no random bytes.
int spPseudoRandChecked(DIGIT_T lower, DIGIT_T upper, DIGIT_T* out) {
    // Digits are drawn in batches; each is wiped once handed out.
    thread_local DIGIT_T pool[64];
    thread_local unsigned left = 0;
    if (left == 0) {
        if (!kernel_random(pool, sizeof(pool))) return -1;
        left = 64;
    }
    DIGIT_T r = pool[--left];
    pool[left] = 0;
    // The draw scaled to 0..upper, added to lower modulo 2^32.
    *out = lower + (DIGIT_T)((double)r / 4294967295.0 * upper);
    return 0;
}

DIGIT_T spPseudoRand(DIGIT_T lower, DIGIT_T upper) {
    DIGIT_T r;
    // This form has no way to report failure, so it ends the process rather than return a
    // predictable digit.
    if (spPseudoRandChecked(lower, upper, &r) != 0) abort();
    return r;
}

int GenRsaPrime(DIGIT_T p[], size_t n) {
    for (size_t i = 0; i < n; i++) p[i] = spPseudoRand(0, 0xFFFFFFFF);
    // Setting the top two bits keeps p at or above 0.75 * 2^(32n); the low bit makes it odd, and
    // steps of 2 keep it so.
    p[n - 1] |= 0xC0000000u;
    p[0] |= 1;
    while (!mpIsPrime(p, n, 10)) {
        mpShortAdd(p, p, 2, n);
        // The top bit started set, so it can be clear only after the addition wrapped around.
        if (!(p[n - 1] & 0x80000000u)) return -1;  // ran past 2^(32n)
    }
    return 0;
}

namespace {

// A prime of 4 digits with gcd(p - 1, e) = 1; p1 gets p - 1.
int rsa_prime(DIGIT_T p[4], DIGIT_T p1[4], const DIGIT_T e[8]) {
    DIGIT_T g[4];
    do {
        if (GenRsaPrime(p, 4) != 0) return -1;
        mpShortSub(p1, p, 1, 4);
        // Reads just the low 4 digits of e, enough because every exponent used fits in one digit.
        // A prime that shares a factor with e is discarded and a new one drawn.
        mpGcd(g, p1, e, 4);
    } while (mpShortCmp(g, 1, 4) != 0);
    return 0;
}

}  // namespace

// An index of 5 or more selects 65537. On -1 neither n nor d has been written.
int GenerateRSAKeys(DIGIT_T n[8], DIGIT_T e[8], DIGIT_T d[8], uint32_t index) {
    static const DIGIT_T exponents[] = {3, 5, 17, 257, 65537};
    mpSetDigit(e, index < 5 ? exponents[index] : 65537, 8);
    DIGIT_T p[8] = {}, q[8] = {}, p1[8] = {}, q1[8] = {}, phi[8] = {};
    int rc = -1;
    if (rsa_prime(p, p1, e) == 0 && rsa_prime(q, q1, e) == 0) {
        // p and q are at least 0.75 * 2^128, so the modulus has bit 255 set.
        mpMultiply(n, p, q, 4);
        mpMultiply(phi, p1, q1, 4);
        // The inverse exists because rsa_prime made both p - 1 and q - 1 coprime to e.
        mpModInv(d, e, phi, 8);
        rc = 0;
    }
    // The factors and phi would give the private key away.
    explicit_bzero(p, sizeof(p));
    // A plain memset of arrays that are not read again could be optimised away; this call is not.
    // The wiping also runs when generation failed.
    explicit_bzero(q, sizeof(q));
    explicit_bzero(p1, sizeof(p1));
    explicit_bzero(q1, sizeof(q1));
    explicit_bzero(phi, sizeof(phi));
    return rc;
}
