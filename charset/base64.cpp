// Base64 codecs and CRC-16 (see codec.h).

#include "charset/codec.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

// Converts bytes to base64 text and back in two dialects and computes a 16-bit CRC, all driven by
// tables fixed at compile time. The base64_encode and base64_decode overloads share encode_plain
// and decode_plain, which end their output with a NUL and, when decoding, skip characters outside
// the alphabet. The _lf pair works on its own loops, breaks lines after 76 characters, writes no
// NUL and raises an error on bad input. Callers of the _lf pair supply the output buffer, which
// the two _len functions help to size.
const char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr auto make_lookup() {
    struct T {
        uint8_t v[128];
    } t{};
    for (int i = 0; i < 128; i++) t.v[i] = 255;
    // Repeats the alphabet of base64_table, which is not constexpr and so can't be read during
    // constant evaluation; the two strings must stay identical or decoding stops matching
    // encoding.
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; i++) t.v[(int)a[i]] = (uint8_t)i;
    return t;
}

constexpr auto make_crc() {
    struct T {
        uint32_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 8;
        // Bits shifted above bit 15 stay in c but don't affect the 0x8000 test, and the mask below
        // drops them. For i = 1, c reaches 0x8000 after seven shifts and the eighth gives 0x11021,
        // stored as 0x1021.
        for (int k = 0; k < 8; k++) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
        t.v[i] = c & 0xFFFF;
    }
    return t;
}

constexpr auto k_lookup = make_lookup();
constexpr auto k_crc = make_crc();

size_t encode_plain(const uint8_t* s, size_t len, char* out) {
    char* p = out;
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t v = (uint32_t)s[i] << 16 | (uint32_t)s[i + 1] << 8 | s[i + 2];
        *p++ = base64_table[v >> 18];
        *p++ = base64_table[(v >> 12) & 63];
        *p++ = base64_table[(v >> 6) & 63];
        *p++ = base64_table[v & 63];
    }
    // The remaining bits are padded with zeros on the right: the single byte 0x41 gives the values
    // 16 and 16, so "QQ==".
    if (len - i == 1) {
        *p++ = base64_table[s[i] >> 2];
        *p++ = base64_table[(s[i] & 3) << 4];
        *p++ = '=';
        *p++ = '=';
    } else if (len - i == 2) {
        *p++ = base64_table[s[i] >> 2];
        *p++ = base64_table[(s[i] & 3) << 4 | s[i + 1] >> 4];
        *p++ = base64_table[(s[i + 1] & 15) << 2];
        *p++ = '=';
    }
    *p = 0;
    return (size_t)(p - out);
}

// Decodes up to the NUL or the first "="; *bad_pad is set when that "="
// stands first or second in its group. The text's length bounds the read
// too, so a text without its NUL never runs past the buffer sized from it.
size_t decode_plain(const char* text, size_t len, uint8_t* out, bool* bad_pad) {
    uint32_t acc = 0;
    int bits = 0, in_group = 0;
    size_t n = 0;
    *bad_pad = false;
    const uint8_t* e = (const uint8_t*)text + len;
    for (const uint8_t* s = (const uint8_t*)text; s < e && *s; s++) {
        // Must come before the lookup, where "=" maps to 255 and would be skipped like any other
        // foreign character.
        if (*s == '=') {
            if (in_group < 2) *bad_pad = true;
            break;
        }
        if (*s >= 128 || k_lookup.v[*s] == 255) continue;
        acc = (acc << 6) | k_lookup.v[*s];
        bits += 6;
        in_group = (in_group + 1) & 3;
        // Bits left at the end are dropped: "QQ" carries 12 bits and yields the one byte 0x41, so
        // missing padding is accepted.
        if (bits >= 8) {
            bits -= 8;
            out[n++] = (uint8_t)(acc >> bits);
        }
    }
    out[n] = 0;
    return n;
}

}  // namespace

const uint8_t base64_lookup[128] = {
#define L(i) k_lookup.v[i]
#define L8(i) L(i), L(i + 1), L(i + 2), L(i + 3), L(i + 4), L(i + 5), L(i + 6), L(i + 7)
    L8(0), L8(8), L8(16), L8(24), L8(32), L8(40), L8(48), L8(56),
    L8(64), L8(72), L8(80), L8(88), L8(96), L8(104), L8(112), L8(120),
#undef L8
#undef L
};

const uint32_t crctttab[256] = {
#define C(i) k_crc.v[i]
#define C8(i) C(i), C(i + 1), C(i + 2), C(i + 3), C(i + 4), C(i + 5), C(i + 6), C(i + 7)
#define C64(i) C8(i), C8(i + 8), C8(i + 16), C8(i + 24), C8(i + 32), C8(i + 40), C8(i + 48), C8(i + 56)
    C64(0), C64(64), C64(128), C64(192),
#undef C64
#undef C8
#undef C
};

int base64_encode(const void* data, int len, char* buf) {
    return (int)encode_plain((const uint8_t*)data, len > 0 ? (size_t)len : 0, buf);
}

char* base64_encode(const void* data, int len, int* outlen) {
    size_t n = len > 0 ? (size_t)len : 0;
    // Enough for the full groups, one padded group and the NUL: 1 byte needs 5 and gets 5, 4 bytes
    // need 9 and get 9.
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)(4 * (n / 3) + 5));
    size_t r = encode_plain((const uint8_t*)data, n, buf);
    if (outlen) *outlen = (int)r;
    return buf;
}

// Ignores misplaced padding and returns what was decoded before it. buf needs one byte beyond the
// decoded data for the NUL.
int base64_decode(const char* text, int len, void* buf) {
    bool bad;
    return (int)decode_plain(text, len > 0 ? (size_t)len : 0, (uint8_t*)buf, &bad);
}

// Returns null on misplaced padding, leaving *outlen untouched; otherwise the result is a block
// from the current memory context.
uint8_t* base64_decode(const char* text, int len, int* outlen) {
    size_t n = len > 0 ? (size_t)len : 0;
    uint8_t* buf = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)((n + 3) / 4 * 3 + 1));
    bool bad;
    size_t r = decode_plain(text, n, buf, &bad);
    if (bad) {
        mc_free(buf);
        return nullptr;
    }
    if (outlen) *outlen = (int)r;
    return buf;
}

uint64_t base64_encode_lf(const uint8_t* data, uint64_t len, char* out) {
    char* p = out;
    char* line_end = out + 76;
    uint32_t acc = 0;
    int pos = 2;
    for (uint64_t i = 0; i < len; i++) {
        acc |= (uint32_t)data[i] << (pos * 8);
        if (--pos < 0) {
            *p++ = base64_table[(acc >> 18) & 63];
            *p++ = base64_table[(acc >> 12) & 63];
            *p++ = base64_table[(acc >> 6) & 63];
            *p++ = base64_table[acc & 63];
            pos = 2;
            acc = 0;
        }
        // p moves in steps of four, so it meets line_end exactly. Input of exactly 57 bytes
        // therefore ends with a newline.
        if (p >= line_end) {
            *p++ = '\n';
            line_end = p + 76;
        }
    }
    // pos is 1 after one leftover byte and 0 after two, which decides between two "=" and one.
    if (pos != 2) {
        *p++ = base64_table[(acc >> 18) & 63];
        *p++ = base64_table[(acc >> 12) & 63];
        *p++ = pos == 0 ? base64_table[(acc >> 6) & 63] : '=';
        *p++ = '=';
    }
    return (uint64_t)(p - out);
}

uint64_t base64_decode_lf(const char* text, uint64_t len, uint8_t* out) {
    uint8_t* p = out;
    uint32_t acc = 0;
    int pos = 0, end = 0;
    for (uint64_t i = 0; i < len; i++) {
        uint8_t c = (uint8_t)text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        uint32_t b;
        if (c == '=') {
            if (!end) {
                // The first "=" fixes how many bytes its group yields: after two characters one
                // byte, after three two bytes. Padding then counts as zero bits, so that the group
                // still fills up to four.
                if (pos == 2) {
                    end = 1;
                } else if (pos == 3) {
                    end = 2;
                } else {
                    lm_raise(3, ERR_BASE64_DEC_ERROR, "解码序列出现意外字符\"=\"");
                }
            }
            b = 0;
        } else {
            // The range tests must precede the lookup, since the table has just 128 entries.
            if (c == 0 || c > 126 || base64_lookup[c] == 255)
                lm_raise(3, ERR_BASE64_DEC_ERROR, "解码序列出现无效字符");
            b = base64_lookup[c];
        }
        acc = (acc << 6) | b;
        if (++pos == 4) {
            *p++ = (uint8_t)(acc >> 16);
            if (end == 0 || end > 1) *p++ = (uint8_t)(acc >> 8);
            if (end == 0 || end > 2) *p++ = (uint8_t)acc;
            acc = 0;
            pos = 0;
        }
    }
    // Unlike decode_plain, an incomplete last group is an error: "QQ" without its padding is
    // refused.
    if (pos) lm_raise(3, ERR_BASE64_DEC_ERROR, "无效的结束序列");
    return (uint64_t)(p - out);
}

// Exact length, one newline per 57 full input bytes: 58 bytes give 1 + 80 = 81.
uint64_t base64_encode_lf_len(const uint8_t*, uint64_t len) { return len / 57 + 4 * ((len + 2) / 3); }

// Counts line breaks and padding as data, so the result can exceed what decoding returns: "QQ=="
// gives 3 for one byte.
uint64_t base64_decode_lf_len(const char*, uint64_t len) { return len * 3 / 4; }

// Starts from 0 and takes the high bit first, with no final inversion; an empty or negative length
// gives 0.
uint16_t crc(const void* data, int len) {
    uint32_t c = 0;
    const uint8_t* s = (const uint8_t*)data;
    for (int i = 0; i < len; i++) c = ((c << 8) & 0xFFFF) ^ crctttab[((c >> 8) ^ s[i]) & 0xFF];
    return (uint16_t)c;
}
