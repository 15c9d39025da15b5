// Hash functions and MD5 digests (see hash.h).

#include "charset/hash.h"

#include <cstring>

// A polynomial hash whose multiplier itself changes after each byte, so the position of a byte
// matters. Only len ends the text: NUL bytes count, and an empty text gives 0.
uint64_t RSHash(const char* text, size_t len) {
    uint64_t h = 0;
    uint32_t a = 63689;
    for (size_t i = 0; i < len; i++) {
        // Both the multiplier and the byte are sign-extended. The second byte already meets a
        // negative multiplier (63689 * 378551 wraps to -1660269137 as int32_t), and a byte 0xFF
        // adds -1. Unsigned types here would change the hash values.
        h = h * (uint64_t)(int64_t)(int32_t)a + (uint64_t)(int64_t)(int8_t)text[i];
        a *= 378551u;
    }
    return h;
}

// k must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit word.
static inline uint32_t rot32(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// The key enters through a alone; the alternating xor and subtract-rotate steps then spread it
// over all three words. These are the final mixing steps of Jenkins' lookup3. Each step uses the
// result of the one before it, so their order is part of the hash.
uint32_t hash_bytes_uint32(uint32_t k) {
    uint32_t a, b, c;
    a = b = c = 0x9E735654u;
    a += k;
    c ^= b; c -= rot32(b, 14);
    a ^= c; a -= rot32(c, 11);
    b ^= a; b -= rot32(a, 25);
    c ^= b; c -= rot32(b, 16);
    a ^= c; a -= rot32(c, 4);
    b ^= a; b -= rot32(a, 14);
    c ^= b; c -= rot32(b, 24);
    return c;
}

uint32_t uint32_hash(const void* key, size_t) {
    uint32_t k;
    // Copied rather than dereferenced, since the key may be unaligned. Exactly 4 bytes are read in
    // the machine's byte order, whatever size the caller passes.
    memcpy(&k, key, 4);
    return hash_bytes_uint32(k);
}

// ---------------------------------------------------------------------------
// MD5 over a word type W. With W = uint32_t this is RFC 1321; with
// W = uint64_t every working value, the chaining words and the counts keep
// their high bits (the stored password digest depends on exactly that).

namespace {

template <class W>
struct Md5Ctx {
    // The chaining words, which become the digest once the last block has been transformed.
    W state[4];
    // The message length in bits, low word first. Bits 3 to 8 of count[0] also tell how many bytes
    // wait in buffer.
    W count[2];
    uint8_t buffer[64];
};

// The padding starts with a single 1 bit and goes on with zeros. Up to 64 bytes of it are used.
const uint8_t PADDING[64] = {0x80};

// Each bit of x chooses: y's bit where it is set, z's bit where it is clear.
template <class W>
inline W F(W x, W y, W z) { return (x & y) | (~x & z); }
// The same choice as F, with z as the selector between x and y.
template <class W>
inline W G(W x, W y, W z) { return (x & z) | (y & ~z); }
template <class W>
inline W H(W x, W y, W z) { return x ^ y ^ z; }
// With 64-bit words, ~z sets the upper half whenever z fits in 32 bits, so this round puts bits
// above 31 into the sums.
template <class W>
inline W I(W x, W y, W z) { return y ^ (x | ~z); }
// Both shifts over the full word: bits above 31 of a 64-bit word move down.
template <class W>
inline W rotl(W x, int s) { return (x << s) | (x >> (32 - s)); }

// The callers permute the four names instead of moving values between variables. In 64-bit words a
// sum may carry past bit 31, and rotl brings that carry down: bit 32 shifted right by 25 (s = 7)
// lands on bit 7, where 32-bit words would have lost it.
#define STEP(f, a, b, c, d, x, s, ac)       \
    a += f(b, c, d) + (x) + (W)(ac);        \
    a = rotl<W>(a, s);                      \
    a += b;

template <class W>
void MD5Transform(W state[4], const uint8_t block[64]) {
    W a = state[0], b = state[1], c = state[2], d = state[3];
    W x[16];
    // Words are read little-endian: bytes 01 02 03 04 give 0x04030201. The casts to uint32_t
    // before shifting keep a top byte of 0x80 or more from being sign-extended into a 64-bit W.
    for (int i = 0; i < 16; i++)
        x[i] = (W)((uint32_t)block[i * 4] | (uint32_t)block[i * 4 + 1] << 8 |
                   (uint32_t)block[i * 4 + 2] << 16 | (uint32_t)block[i * 4 + 3] << 24);
    // Four rounds of 16 steps. Step i takes word i in the first round, then (5i + 1) mod 16, (3i +
    // 5) mod 16 and 7i mod 16 in the later ones.
    STEP(F<W>, a, b, c, d, x[0], 7, 0xd76aa478) STEP(F<W>, d, a, b, c, x[1], 12, 0xe8c7b756)
    STEP(F<W>, c, d, a, b, x[2], 17, 0x242070db) STEP(F<W>, b, c, d, a, x[3], 22, 0xc1bdceee)
    STEP(F<W>, a, b, c, d, x[4], 7, 0xf57c0faf) STEP(F<W>, d, a, b, c, x[5], 12, 0x4787c62a)
    STEP(F<W>, c, d, a, b, x[6], 17, 0xa8304613) STEP(F<W>, b, c, d, a, x[7], 22, 0xfd469501)
    STEP(F<W>, a, b, c, d, x[8], 7, 0x698098d8) STEP(F<W>, d, a, b, c, x[9], 12, 0x8b44f7af)
    STEP(F<W>, c, d, a, b, x[10], 17, 0xffff5bb1) STEP(F<W>, b, c, d, a, x[11], 22, 0x895cd7be)
    STEP(F<W>, a, b, c, d, x[12], 7, 0x6b901122) STEP(F<W>, d, a, b, c, x[13], 12, 0xfd987193)
    STEP(F<W>, c, d, a, b, x[14], 17, 0xa679438e) STEP(F<W>, b, c, d, a, x[15], 22, 0x49b40821)

    STEP(G<W>, a, b, c, d, x[1], 5, 0xf61e2562) STEP(G<W>, d, a, b, c, x[6], 9, 0xc040b340)
    STEP(G<W>, c, d, a, b, x[11], 14, 0x265e5a51) STEP(G<W>, b, c, d, a, x[0], 20, 0xe9b6c7aa)
    STEP(G<W>, a, b, c, d, x[5], 5, 0xd62f105d) STEP(G<W>, d, a, b, c, x[10], 9, 0x02441453)
    STEP(G<W>, c, d, a, b, x[15], 14, 0xd8a1e681) STEP(G<W>, b, c, d, a, x[4], 20, 0xe7d3fbc8)
    STEP(G<W>, a, b, c, d, x[9], 5, 0x21e1cde6) STEP(G<W>, d, a, b, c, x[14], 9, 0xc33707d6)
    STEP(G<W>, c, d, a, b, x[3], 14, 0xf4d50d87) STEP(G<W>, b, c, d, a, x[8], 20, 0x455a14ed)
    STEP(G<W>, a, b, c, d, x[13], 5, 0xa9e3e905) STEP(G<W>, d, a, b, c, x[2], 9, 0xfcefa3f8)
    STEP(G<W>, c, d, a, b, x[7], 14, 0x676f02d9) STEP(G<W>, b, c, d, a, x[12], 20, 0x8d2a4c8a)

    STEP(H<W>, a, b, c, d, x[5], 4, 0xfffa3942) STEP(H<W>, d, a, b, c, x[8], 11, 0x8771f681)
    STEP(H<W>, c, d, a, b, x[11], 16, 0x6d9d6122) STEP(H<W>, b, c, d, a, x[14], 23, 0xfde5380c)
    STEP(H<W>, a, b, c, d, x[1], 4, 0xa4beea44) STEP(H<W>, d, a, b, c, x[4], 11, 0x4bdecfa9)
    STEP(H<W>, c, d, a, b, x[7], 16, 0xf6bb4b60) STEP(H<W>, b, c, d, a, x[10], 23, 0xbebfbc70)
    STEP(H<W>, a, b, c, d, x[13], 4, 0x289b7ec6) STEP(H<W>, d, a, b, c, x[0], 11, 0xeaa127fa)
    STEP(H<W>, c, d, a, b, x[3], 16, 0xd4ef3085) STEP(H<W>, b, c, d, a, x[6], 23, 0x04881d05)
    STEP(H<W>, a, b, c, d, x[9], 4, 0xd9d4d039) STEP(H<W>, d, a, b, c, x[12], 11, 0xe6db99e5)
    STEP(H<W>, c, d, a, b, x[15], 16, 0x1fa27cf8) STEP(H<W>, b, c, d, a, x[2], 23, 0xc4ac5665)

    STEP(I<W>, a, b, c, d, x[0], 6, 0xf4292244) STEP(I<W>, d, a, b, c, x[7], 10, 0x432aff97)
    STEP(I<W>, c, d, a, b, x[14], 15, 0xab9423a7) STEP(I<W>, b, c, d, a, x[5], 21, 0xfc93a039)
    STEP(I<W>, a, b, c, d, x[12], 6, 0x655b59c3) STEP(I<W>, d, a, b, c, x[3], 10, 0x8f0ccc92)
    STEP(I<W>, c, d, a, b, x[10], 15, 0xffeff47d) STEP(I<W>, b, c, d, a, x[1], 21, 0x85845dd1)
    STEP(I<W>, a, b, c, d, x[8], 6, 0x6fa87e4f) STEP(I<W>, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    STEP(I<W>, c, d, a, b, x[6], 15, 0xa3014314) STEP(I<W>, b, c, d, a, x[13], 21, 0x4e0811a1)
    STEP(I<W>, a, b, c, d, x[4], 6, 0xf7537e82) STEP(I<W>, d, a, b, c, x[11], 10, 0xbd3af235)
    STEP(I<W>, c, d, a, b, x[2], 15, 0x2ad7d2bb) STEP(I<W>, b, c, d, a, x[9], 21, 0xeb86d391)

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef STEP

// Four little-endian bytes per word: the low 32 bits of each.
template <class W>
void Encode(uint8_t* out, const W* words, size_t len) {
    // len counts output bytes, not words, and must be a multiple of 4.
    for (size_t i = 0, j = 0; j < len; i++, j += 4) {
        uint32_t w = (uint32_t)words[i];
        out[j] = (uint8_t)w;
        out[j + 1] = (uint8_t)(w >> 8);
        out[j + 2] = (uint8_t)(w >> 16);
        out[j + 3] = (uint8_t)(w >> 24);
    }
}

template <class W>
void MD5Update(Md5Ctx<W>* ctx, const uint8_t* input, size_t len) {
    // The fill level of buffer must be taken before the count is advanced.
    size_t index = (size_t)((ctx->count[0] >> 3) & 0x3F);
    W add = (W)((W)len << 3);
    // A sum smaller than what was added has wrapped, which carries into the high word. The bits
    // that the shift by 3 pushes out of a 32-bit word are added as len >> 29.
    if ((ctx->count[0] += add) < add) ctx->count[1]++;
    ctx->count[1] += (W)(len >> 29);
    size_t part = 64 - index;
    size_t i = 0;
    // With 60 bytes waiting and 70 arriving, part is 4: the buffer is completed and transformed,
    // one block is taken straight from the input at offset 4, and the last 2 bytes go to the start
    // of the buffer.
    if (len >= part) {
        memcpy(ctx->buffer + index, input, part);
        MD5Transform<W>(ctx->state, ctx->buffer);
        for (i = part; i + 63 < len; i += 64) MD5Transform<W>(ctx->state, input + i);
        index = 0;
    }
    memcpy(ctx->buffer + index, input + i, len - i);
}

template <class W>
void md5_digest(const void* data, size_t len, uint8_t out[16]) {
    Md5Ctx<W> ctx;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = ctx.count[1] = 0;
    MD5Update<W>(&ctx, (const uint8_t*)data, len);
    uint8_t bits[8];
    // The length must be encoded before padding, because the MD5Update calls below advance the
    // count as well.
    Encode<W>(bits, ctx.count, 8);
    size_t index = (size_t)((ctx.count[0] >> 3) & 0x3F);
    // Pads to 56 bytes modulo 64, leaving 8 for the length, and always adds at least one byte. A
    // 3-byte message gets 53 (3 + 53 + 8 = 64); with 56 bytes waiting there is no room for the
    // length, so 64 are added and a second block is filled.
    size_t pad = index < 56 ? 56 - index : 120 - index;
    MD5Update<W>(&ctx, PADDING, pad);
    MD5Update<W>(&ctx, bits, 8);
    // The length bytes completed the last block, so the state is final here. Both word types give
    // 16 bytes, as only the low halves are written.
    Encode<W>(out, ctx.state, 16);
}

}  // namespace

// The word type is the whole difference from str_md5_new; the steps and constants are shared.
void str_md5(const void* data, size_t len, uint8_t out[16]) { md5_digest<uint64_t>(data, len, out); }

void str_md5_new(const void* data, size_t len, uint8_t out[16]) {
    md5_digest<uint32_t>(data, len, out);
}
