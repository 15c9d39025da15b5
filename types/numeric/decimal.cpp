// DECIMAL constant tables, the word-level magnitude routines and the base-10000
// working number used by the fast division.
#include "types/numeric/decimal.h"

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/numeric/decimal_int.h"

namespace {

// Computes the powers of ten as constants, carries out multiplication, division and decimal shifts
// on little-endian 32-bit words, and turns decimal text into groups of four digits. The tables are
// filled at compile time and never change. ldigit_shift10 scales up large steps by handing a row
// of e10n to ldigit_mul, and divides with e10ui. On the text side, set_var_from_str collects digit
// values, has alloc_var supply the block, fills it, and ends with strip_var; the block then
// belongs to the NumericVar until free_var or the next alloc_var.
constexpr u128 pow10_at(int k) {
    u128 r = 1;
    for (int i = 0; i < k; i++) r *= 10;
    return r;
}

struct Pow10Tab {
    u128 v[39];
    constexpr Pow10Tab() : v() {
        for (int k = 0; k < 39; k++) v[k] = pow10_at(k);
    }
};
constexpr Pow10Tab kPow10;

struct WordTab {
    uint32_t w[39][4];
    // With half set, row k holds 5 * 10^(k-1): row 3 is 500, half of 1000. Row 0 is zero because
    // half of 1 is no integer.
    constexpr WordTab(bool half) : w() {
        for (int k = 0; k < 39; k++) {
            u128 x = half ? (k == 0 ? 0 : pow10_at(k - 1) * 5) : pow10_at(k);
            for (int i = 0; i < 4; i++) w[k][i] = (uint32_t)(x >> (32 * i));
        }
    }
};
constexpr WordTab kE10n(false);
constexpr WordTab kE5n(true);

}  // namespace

const u128 dec_pow10[39] = {
#define P(k) kPow10.v[k]
    P(0),  P(1),  P(2),  P(3),  P(4),  P(5),  P(6),  P(7),  P(8),  P(9),
    P(10), P(11), P(12), P(13), P(14), P(15), P(16), P(17), P(18), P(19),
    P(20), P(21), P(22), P(23), P(24), P(25), P(26), P(27), P(28), P(29),
    P(30), P(31), P(32), P(33), P(34), P(35), P(36), P(37), P(38)
#undef P
};

// An array cannot be initialised from another array, so these macros spell out each word of the
// constexpr tables.
#define W4(t, k) {t.w[k][0], t.w[k][1], t.w[k][2], t.w[k][3]}
#define ROW39(t)                                                                           \
    W4(t, 0), W4(t, 1), W4(t, 2), W4(t, 3), W4(t, 4), W4(t, 5), W4(t, 6), W4(t, 7),         \
        W4(t, 8), W4(t, 9), W4(t, 10), W4(t, 11), W4(t, 12), W4(t, 13), W4(t, 14),          \
        W4(t, 15), W4(t, 16), W4(t, 17), W4(t, 18), W4(t, 19), W4(t, 20), W4(t, 21),        \
        W4(t, 22), W4(t, 23), W4(t, 24), W4(t, 25), W4(t, 26), W4(t, 27), W4(t, 28),        \
        W4(t, 29), W4(t, 30), W4(t, 31), W4(t, 32), W4(t, 33), W4(t, 34), W4(t, 35),        \
        W4(t, 36), W4(t, 37), W4(t, 38)
const uint32_t e10n[39][4] = {ROW39(kE10n)};
const uint32_t e5n[39][4] = {ROW39(kE5n)};
#undef ROW39
#undef W4

const uint32_t e10ui[10] = {1,      10,      100,      1000,      10000,
                            100000, 1000000, 10000000, 100000000, 1000000000};

const int32_t byte_num_prec_tab[17] = {0,  3,  5,  8,  10, 13, 15, 17, 20,
                                       22, 25, 27, 29, 32, 34, 37, 39};

// Indexed by the digit count p: 999 needs 10 bits, so entry 3 is 2 bytes. Entry 0 still gives one
// byte.
const int32_t prec_byte_num_tab[39] = {1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                       6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                       11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};

// Counts the powers of ten not above m: 999 passes 1, 10 and 100 and gives 3. Zero gives 0, and
// values from 10^38 up give 39.
int dec_digits(u128 m) {
    int n = 0;
    while (n < 39 && m >= dec_pow10[n]) n++;
    return n;
}

// Writes no terminating NUL; the caller uses the returned length, at most 39.
int u128_to_text(u128 m, char* buf) {
    // Two divisions by 10^19 split m into three 64-bit chunks.
    const uint64_t e19 = 10000000000000000000ull;
    char tmp[40];
    int n = 0;
    uint64_t parts[3];
    int np = 0;
    do {
        parts[np++] = (uint64_t)(m % e19);
        m /= e19;
    } while (m != 0 && np < 3);
    for (int p = 0; p < np; p++) {
        uint64_t v = parts[p];
        int cnt = 0;
        // Digits come out lowest first. Chunks below the top one are padded to 19 digits, or inner
        // zeros would vanish: 10^19 splits into 0 and 1, giving nineteen zeros and then the 1. The
        // top chunk prints at least one digit, so zero becomes "0".
        while (v != 0 || (p < np - 1 && cnt < 19) || (p == np - 1 && cnt == 0)) {
            tmp[n++] = (char)('0' + v % 10);
            v /= 10;
            cnt++;
        }
    }
    for (int i = 0; i < n; i++) buf[i] = tmp[n - 1 - i];
    return n;
}

// ---- word routines -------------------------------------------------------------

void ldigit_mul(const uint32_t* a, const uint32_t* b, uint32_t* out) {
    for (int j = 0; j < 4; j++) {
        if (b[j] == 0) continue;
        uint64_t carry = 0;
        for (int i = 0; i < 4; i++) {
            // Cannot overflow: (2^32-1)^2 plus two words of at most 2^32-1 is exactly 2^64-1.
            uint64_t t = (uint64_t)a[i] * b[j] + out[i + j] + carry;
            out[i + j] = (uint32_t)t;
            carry = t >> 32;
        }
        // out[j+4] has not been touched by this row yet; earlier rows may have
        // carried into it, so add rather than overwrite.
        uint64_t t = (uint64_t)out[j + 4] + carry;
        out[j + 4] = (uint32_t)t;
        for (int k = j + 5; k < 8 && (t >> 32); k++) {
            t = (uint64_t)out[k] + 1;
            out[k] = (uint32_t)t;
        }
    }
}

// Writes only the quotient and remainder words it computes, so callers zero q and r first. The
// dividend is tested before the divisor, so 0 / 0 returns 0, not 2.
int ldigit_div(const uint32_t* a, const uint32_t* b, uint32_t* q, uint32_t* r) {
    int m = 8;
    while (m > 0 && a[m - 1] == 0) m--;
    if (m == 0) return 0;
    int n = 4;
    while (n > 0 && b[n - 1] == 0) n--;
    if (n == 0) return 2;
    // Algorithm D below reads the divisor's second-highest word, so a one-word divisor takes plain
    // short division.
    if (n == 1) {
        uint64_t rem = 0, d = b[0];
        for (int i = m - 1; i >= 0; i--) {
            uint64_t cur = (rem << 32) | a[i];
            q[i] = (uint32_t)(cur / d);
            rem = cur % d;
        }
        if (r) r[0] = (uint32_t)rem;
        return 0;
    }
    // The dividend is smaller than the divisor: the quotient is zero, q stays as the caller set
    // it, and the dividend is the remainder.
    if (m < n) {
        if (r)
            for (int i = 0; i < m; i++) r[i] = a[i];
        return 0;
    }
    // Knuth's Algorithm D: normalise so the divisor's top bit is set.
    int s = __builtin_clz(b[n - 1]);
    // The shift can push bits out of the top dividend word, so un needs one word more than the
    // eight of a.
    uint32_t vn[4], un[9];
    for (int i = n - 1; i > 0; i--)
        vn[i] = (b[i] << s) | (s ? (uint32_t)((uint64_t)b[i - 1] >> (32 - s)) : 0);
    vn[0] = b[0] << s;
    un[m] = s ? (uint32_t)((uint64_t)a[m - 1] >> (32 - s)) : 0;
    for (int i = m - 1; i > 0; i--)
        un[i] = (a[i] << s) | (s ? (uint32_t)((uint64_t)a[i - 1] >> (32 - s)) : 0);
    un[0] = a[0] << s;
    const uint64_t B = 1ull << 32;
    for (int j = m - n; j >= 0; j--) {
        uint64_t num = ((uint64_t)un[j + n] << 32) | un[j + n - 1];
        uint64_t qhat = num / vn[n - 1];
        uint64_t rhat = num % vn[n - 1];
        // The estimate from the top two words can be too large, never too small. Testing it
        // against the next divisor word removes nearly all of the excess; once rhat reaches 2^32
        // the test can no longer succeed, and the shift of rhat would overflow.
        while (qhat >= B || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            qhat--;
            rhat += vn[n - 1];
            if (rhat >= B) break;
        }
        int64_t k = 0, t;
        for (int i = 0; i < n; i++) {
            uint64_t p = qhat * vn[i];
            t = (int64_t)un[i + j] - k - (int64_t)(p & 0xFFFFFFFFu);
            un[i + j] = (uint32_t)t;
            // k carries the product's high half plus the borrow: t >> 32 is zero or negative, so
            // subtracting it adds the borrow.
            k = (int64_t)(p >> 32) - (t >> 32);
        }
        t = (int64_t)un[j + n] - k;
        un[j + n] = (uint32_t)t;
        // A negative top word means qhat was still one too large. Adding the divisor back once
        // repairs the remainder, and the carry out of the top word cancels the borrow.
        if (t < 0) {
            qhat--;
            uint64_t c = 0;
            for (int i = 0; i < n; i++) {
                uint64_t u = (uint64_t)un[i + j] + vn[i] + c;
                un[i + j] = (uint32_t)u;
                c = u >> 32;
            }
            un[j + n] = (uint32_t)((uint64_t)un[j + n] + c);
        }
        q[j] = (uint32_t)qhat;
    }
    // The remainder was scaled by 2^s along with both operands, so it is shifted back; the
    // quotient needs no such step.
    if (r) {
        for (int i = 0; i < n; i++)
            r[i] = (un[i] >> s) | (s ? (uint32_t)((uint64_t)un[i + 1] << (32 - s)) : 0);
    }
    return 0;
}

void ldigit_shift10(uint32_t* p, int n, int k) {
    if (k == 0) return;
    if (k > 0) {
        // A factor up to 10^9 fits one word, so one pass in place is enough. A carry out of the
        // top word is dropped, so the caller must leave room.
        if (k <= 9) {
            uint64_t carry = 0, f = e10ui[k];
            for (int i = 0; i < n; i++) {
                uint64_t t = (uint64_t)p[i] * f + carry;
                p[i] = (uint32_t)t;
                carry = t >> 32;
            }
            return;
        }
        if (k > 38) k = 38;
        // ldigit_mul adds into its output while still reading its input, so the product needs a
        // zeroed buffer apart from p.
        uint32_t tmp[8] = {0};
        uint32_t lo[4] = {p[0], n > 1 ? p[1] : 0, n > 2 ? p[2] : 0, n > 3 ? p[3] : 0};
        ldigit_mul(lo, e10n[k], tmp);
        for (int i = 0; i < n && i < 8; i++) p[i] = tmp[i];
        return;
    }
    // Up to 10^9 in one pass; larger divisors by 10^8 per pass. Truncating
    // divisions compose, so the passes give the truncated quotient.
    int d = -k;
    while (d > 0) {
        // For k = -20 the passes divide by 10^8, 10^8 and 10^4. Since rem stays below div, each
        // quotient fits in 32 bits.
        int s = d > 9 ? 8 : d;
        uint64_t rem = 0, div = e10ui[s];
        for (int i = n - 1; i >= 0; i--) {
            uint64_t cur = (rem << 32) | p[i];
            p[i] = (uint32_t)(cur / div);
            rem = cur % div;
        }
        d -= s;
    }
}

// ---- NumericVar ------------------------------------------------------------------

void alloc_var(NumericVar* var, int n) {
    if (var->block) mc_free(var->block);
    var->block = (int16_t*)mc_alloc(curr_mem(), (uint32_t)(n + 1) * sizeof(int16_t));
    var->block[0] = 0;
    var->digits = var->block + 1;
    var->digit_count = n;
}

// Frees through block, since strip_var may have moved digits forward. Clearing the pointer makes a
// second call harmless.
void free_var(NumericVar* var) {
    if (var->block) mc_free(var->block);
    var->block = nullptr;
    var->digits = nullptr;
    var->digit_count = 0;
}

// Dropping a leading group lowers first_power so the others keep their weight; dropping a trailing
// one does not. Groups 0, 12, 0 with first_power 1 become 12 with first_power 0. A zero loses its
// sign.
void strip_var(NumericVar* var) {
    while (var->digit_count > 0 && var->digits[0] == 0) {
        var->digits++;
        var->digit_count--;
        var->first_power--;
    }
    while (var->digit_count > 0 && var->digits[var->digit_count - 1] == 0) var->digit_count--;
    if (var->digit_count == 0) {
        var->first_power = 0;
        var->sign = 0;
    }
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the first character it did not consume, leaving the caller to judge what follows the
// number. var must be fit for alloc_var.
const char* set_var_from_str(const char* text, NumericVar* var) {
    const char* cp = text;
    int sign = 0;
    if (*cp == '+') cp++;
    else if (*cp == '-') {
        sign = 0x4000;
        cp++;
    }
    if (!is_digit(*cp) && !(*cp == '.' && is_digit(cp[1]))) lm_raise(3, ERR_DATA_FORMAT);
    size_t tlen = strlen(text);
    // dstr holds digit values 0 to 9, not characters.
    char* dstr = (char*)mc_alloc(curr_mem(), (uint32_t)tlen + 16);
    int nd = 4;  // four leading zeros give room to align the first group
    memset(dstr, 0, 4);
    int dpos = -1, frac = 0;
    bool point = false;
    while (*cp) {
        if (is_digit(*cp)) {
            dstr[nd++] = (char)(*cp++ - '0');
            if (!point) dpos++;
            else frac++;
        } else if (*cp == '.') {
            if (point || cp[1] == '_') {
                mc_free(dstr);
                lm_raise(3, ERR_DATA_FORMAT);
            }
            point = true;
            cp++;
        } else if (*cp == '_') {
            if (!is_digit(cp[1])) {
                mc_free(dstr);
                lm_raise(3, ERR_DATA_FORMAT);
            }
            cp++;
        } else {
            break;
        }
    }
    if (*cp == 'e' || *cp == 'E') {
        const char* ep = cp + 1;
        bool eneg = false;
        if (*ep == '+') ep++;
        else if (*ep == '-') {
            eneg = true;
            ep++;
        }
        long long ev = 0;
        while (is_digit(*ep)) {
            // Accumulation stops once ev reaches 10^10, which prevents overflow yet still fails
            // the range check below.
            if (ev < 10000000000ll) ev = ev * 10 + (*ep - '0');
            ep++;
        }
        if (eneg) ev = -ev;
        if (ev > 1073741823 || ev < -1073741823) {
            mc_free(dstr);
            lm_raise(3, ERR_DATA_LEN);
        }
        // The exponent only moves the point: 1.5e3 raises dpos from 0 to 3, and frac, which would
        // be -2, becomes 0.
        dpos += (int)ev;
        frac = frac - (int)ev;
        if (frac < 0) frac = 0;
        cp = ep;
    }
    // Digits start at dstr[4]; dpos is the decimal position of the first one.
    int ndig = nd - 4;
    // fp is dpos / 4 rounded down, also for negatives, and pad is 0 to 3 zeros that fill the first
    // group. 12345.678 has dpos 4, so fp is 1, pad 3 and count 3: groups 1, 2345, 6780. For .5,
    // dpos -1 gives fp -1 and the group 5000.
    int fp = dpos >= 0 ? dpos / 4 : -((-dpos + 3) / 4);
    int pad = (fp + 1) * 4 - (dpos + 1);
    int count = (ndig + pad + 3) / 4;
    if (count < 0) count = 0;
    alloc_var(var, count);
    const char* src = dstr + 4 - pad;
    for (int i = 0; i < count; i++) {
        int v = 0;
        for (int j = 0; j < 4; j++) {
            int pos = i * 4 + j;  // position in the padded string
            // Positions past the last digit read as zero, filling the final group on the right.
            int d = (pos < ndig + pad) ? src[pos] : 0;
            v = v * 10 + d;
        }
        var->digits[i] = (int16_t)v;
    }
    var->sign = sign;
    var->first_power = fp;
    var->frac_digits = frac;
    mc_free(dstr);
    strip_var(var);
    return cp;
}
