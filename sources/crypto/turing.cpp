// The Turing stream cipher (designed by QUALCOMM Incorporated) in its fast
// form, and the keystream rule its stream users share.
//
// Key set-up precomputes the keyed S-box into four 256-word tables, so that
// each keyed S-box lookup is four table reads and three XORs. The register is
// never shifted: a call of turing_gen runs 17 rounds of five steps each (85
// steps, five full turns of the 17-word register) and addresses the register
// through rolling offsets, so the words are back in natural order at return.
//
// Words are read from and written to bytes most significant byte first on
// every host.
#include "sources/crypto/turing.h"

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#define explicit_bzero(p, n) SecureZeroMemory(p, n)
#endif

#include "sources/crypto/turing_tab.h"

enum { LFSRLEN = 17 };

static inline uint32_t rotl(uint32_t w, int n) { return n ? (w << n) | (w >> (32 - n)) : w; }
static inline uint32_t byte_of(uint32_t w, int i) { return (w >> (24 - 8 * i)) & 0xFF; }
static inline uint32_t be_word(const uint8_t* b) {
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}
static inline void put_word(uint32_t w, uint8_t* b) {
    b[0] = (uint8_t)(w >> 24);
    b[1] = (uint8_t)(w >> 16);
    b[2] = (uint8_t)(w >> 8);
    b[3] = (uint8_t)w;
}

uint32_t fixedS(uint32_t w) {
    // Each step reads the byte the step before it may have changed.
    for (int i = 0; i < 4; i++) {
        uint32_t b = Sbox[byte_of(w, i)];
        int sh = 24 - 8 * i;
        w = ((w ^ rotl(Qbox[b], 8 * i)) & ~(0xFFu << sh)) | (b << sh);
    }
    return w;
}

void mixwords1(uint32_t* w, int n) {
    if (n < 2) return;
    uint32_t sum = 0;
    for (int i = 0; i < n - 1; i++) sum += w[i];
    w[n - 1] += sum;
    for (int i = 0; i < n - 1; i++) w[i] += w[n - 1];
}

void turing_key(TuringState* st, const uint8_t* key, int len) {
    // Longer keys are cut to 32 bytes, and trailing bytes that do not fill
    // a word are ignored (the published cipher refuses both).
    if (len > TURING_MAXKEY) len = TURING_MAXKEY;
    if (len < 0 || !key) len = 0;
    int words = len / 4;
    for (int i = 0; i < words; i++) st->k[i] = fixedS(be_word(key + 4 * i));
    for (int i = words; i < 8; i++) st->k[i] = 0;
    st->keylen = words;
    mixwords1(st->k, words);
    uint32_t* tab[4] = {st->s0, st->s1, st->s2, st->s3};
    for (int t = 0; t < 4; t++) {
        int sh = 24 - 8 * t;
        for (uint32_t j = 0; j < 256; j++) {
            uint32_t x = j, w = 0;
            for (int i = 0; i < words; i++) {
                x = Sbox[byte_of(st->k[i], t) ^ x];
                w ^= rotl(Qbox[x], (i + 8 * t) & 31);
            }
            tab[t][j] = (w & ~(0xFFu << sh)) | (x << sh);
        }
    }
}

// The keyed S-box of a word rotated left by 8*b bits.
static inline uint32_t keyed_s(const TuringState* st, uint32_t w, int b) {
    return st->s0[byte_of(w, b & 3)] ^ st->s1[byte_of(w, (b + 1) & 3)] ^ st->s2[byte_of(w, (b + 2) & 3)] ^
           st->s3[byte_of(w, (b + 3) & 3)];
}

void turing_IV(TuringState* st, const uint8_t* iv, int len) {
    // No caller passes an IV; one that breaks the limits could only come
    // from a programming error, and generating from it would be wrong.
    if (len < 0 || len % 4 != 0 || len + 4 * st->keylen > TURING_MAXKIV || (len > 0 && !iv) || st->keylen < 0 ||
        st->keylen > 8)
        abort();
    int i = 0;
    for (int j = 0; j < len; j += 4) st->r[i++] = fixedS(be_word(iv + j));
    for (int j = 0; j < st->keylen; j++) st->r[i++] = st->k[j];
    st->r[i++] = ((uint32_t)st->keylen << 4) | (uint32_t)(len >> 2) | 0x01020300u;
    for (int j = 0; i < LFSRLEN; i++, j++) st->r[i] = keyed_s(st, st->r[j] + st->r[i - 1], 0);
    mixwords1(st->r, LFSRLEN);
}

// Register word i as seen after z steps.
#define OFF(z, i) (((z) + (i)) % LFSRLEN)

static inline __attribute__((always_inline)) void step(uint32_t* R, int z) {
    uint32_t r0 = R[OFF(z, 0)];
    R[OFF(z, 0)] = R[OFF(z, 15)] ^ R[OFF(z, 4)] ^ (r0 << 8) ^ Multab[r0 >> 24];
}

// One round after z steps: 20 bytes of keystream into out.
static inline __attribute__((always_inline)) void round(const TuringState* st, uint32_t* R, int z, uint8_t* out) {
    step(R, z);
    uint32_t a = R[OFF(z + 1, 16)], b = R[OFF(z + 1, 13)], c = R[OFF(z + 1, 6)], d = R[OFF(z + 1, 1)],
             e = R[OFF(z + 1, 0)];
    e += a + b + c + d;
    a += e, b += e, c += e, d += e;
    a = keyed_s(st, a, 0), b = keyed_s(st, b, 1), c = keyed_s(st, c, 2), d = keyed_s(st, d, 3), e = keyed_s(st, e, 0);
    e += a + b + c + d;
    a += e, b += e, c += e, d += e;
    step(R, z + 1);
    step(R, z + 2);
    step(R, z + 3);
    a += R[OFF(z + 4, 14)];
    b += R[OFF(z + 4, 12)];
    c += R[OFF(z + 4, 8)];
    d += R[OFF(z + 4, 1)];
    e += R[OFF(z + 4, 0)];
    put_word(a, out);
    put_word(b, out + 4);
    put_word(c, out + 8);
    put_word(d, out + 12);
    put_word(e, out + 16);
    step(R, z + 4);
}

int turing_gen(TuringState* st, uint8_t* out) {
    uint32_t* R = st->r;
    round(st, R, 0, out);
    round(st, R, 5, out + 20);
    round(st, R, 10, out + 40);
    round(st, R, 15, out + 60);
    round(st, R, 3, out + 80);
    round(st, R, 8, out + 100);
    round(st, R, 13, out + 120);
    round(st, R, 1, out + 140);
    round(st, R, 6, out + 160);
    round(st, R, 11, out + 180);
    round(st, R, 16, out + 200);
    round(st, R, 4, out + 220);
    round(st, R, 9, out + 240);
    round(st, R, 14, out + 260);
    round(st, R, 2, out + 280);
    round(st, R, 7, out + 300);
    round(st, R, 12, out + 320);
    return TURING_BLOCK;
}

#undef OFF

// ---- the stream rule ---------------------------------------------------------
// Each 340-byte block serves ten times in a row (3400 bytes) before the next
// one is generated; both ends count every byte of their direction exactly
// once, in order, or they fall out of step. Peers and stored files depend on
// this exact rule.

void turing_start(TuringState* st, const uint8_t* key, int len) {
    turing_key(st, key, len);
    turing_IV(st, nullptr, 0);
    turing_gen(st, st->keystream);
    st->pos = 0;
}

void turing_apply(TuringState* st, char* bytes, int n) {
    // Byte by byte in effect; in runs that end where the keystream offset
    // wraps (every 340 bytes), so the inner loop is a plain XOR. 3400 is a
    // multiple of 340, so a run never crosses the point of the next block.
    int pos = st->pos;
    while (n > 0) {
        int off = pos % TURING_BLOCK;
        int run = TURING_BLOCK - off < n ? TURING_BLOCK - off : n;
        const uint8_t* ks = st->keystream + off;
        for (int i = 0; i < run; i++) bytes[i] = (char)(bytes[i] ^ ks[i]);
        bytes += run;
        n -= run;
        pos += run;
        if (pos == TURING_REUSE) {
            turing_gen(st, st->keystream);
            pos = 0;
        }
    }
    st->pos = pos;
}

void turing_wipe(TuringState* st) {
    if (st) explicit_bzero(st, sizeof *st);
}
