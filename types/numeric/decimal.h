// DECIMAL: the exact fixed-point number behind NUMERIC.
//
// Byte form (stored in rows, held in value cells, shipped between nodes):
//   byte 0      flag byte: bits 0-5 scale (0..38 in valid values), bit 6 the
//               overflow marker (set only on an arithmetic result that did not
//               fit or a division by zero), bit 7 the sign (1 negative)
//   bytes 1..n  unsigned magnitude, little-endian, 1 to 16 bytes
// value = (-1)^sign * magnitude / 10^scale. Every reader takes a pointer and
// the total length (2..17) and ignores zero bytes at the top of the magnitude,
// so a full 17-byte form and a shortened one read alike.
//
// The routines here write the full 17-byte working form (flag byte then the
// 16-byte magnitude) into a caller buffer, which may be one of the inputs, and
// report their outcome with a small result code:
//   DEC_OK 0, DEC_DIV_ZERO 1, DEC_OVERFLOW 2 (the low 128 bits are kept and the
//   overflow marker is set), DEC_NAN 4 (text that is no number).
// Only numeric_lcm and the integer-to-DECIMAL conversions raise errors.
//
// Type modifier: (precision << 16) | scale, -1 none; a scale half of 0xFFFF
// leaves the value's own scale (the precision is still checked).
#pragma once

#include <cstdint>

enum { DEC_LEN = 17, DEC_MAX_PREC = 38, DEC_MAX_TEXT = 42 };
enum { DEC_OK = 0, DEC_DIV_ZERO = 1, DEC_OVERFLOW = 2, DEC_NAN = 4 };
enum : uint8_t { DEC_SCALE = 0x3F, DEC_OVF = 0x40, DEC_NEG = 0x80 };

// ---- constant tables ---------------------------------------------------------
extern const uint32_t e10n[39][4];   // 10^k, k = 0..38, four LE words
extern const uint32_t e5n[39][4];    // half a unit of the k-th place (0 for k = 0)
extern const uint32_t e10ui[10];     // 10^k, k = 0..9
extern const int32_t byte_num_prec_tab[17];  // digits of 2^(8n) - 1
extern const int32_t prec_byte_num_tab[39];  // magnitude bytes for 10^p - 1

// ---- word-level magnitude routines (32-bit words, least significant first) ---
// out (8 words, zeroed by the caller) += a (4 words) * b (4 words).
void ldigit_mul(const uint32_t* a, const uint32_t* b, uint32_t* out);
// q = a / b, r = a mod b (r may be null); a 8 words, b 4, q 8, r 4. Returns 2
// for a zero divisor (nothing written); a zero dividend writes nothing.
int ldigit_div(const uint32_t* a, const uint32_t* b, uint32_t* q, uint32_t* r);
// The n-word magnitude at p times 10^k (k > 0, at most 38) or divided by
// 10^-k with truncation (k < 0).
void ldigit_shift10(uint32_t* p, int n, int k);

// ---- base-10000 working number, used by numeric_div_fast ---------------------
struct NumericVar {
    int digit_count;
    int first_power;   // digit i stands for 10000^(first_power - i)
    int sign;          // 0 or 0x4000 (negative)
    int frac_digits;
    int16_t* block;    // owned allocation in the current memory context
    int16_t* digits;   // first digit, inside block; block[0] is a carry spare
};
void alloc_var(NumericVar* var, int n);
void free_var(NumericVar* var);
void strip_var(NumericVar* var);
// Parses plain decimal text (optional sign, underscores between digits,
// exponent); raises 71 on malformed text and 73 on an exponent too large.
const char* set_var_from_str(const char* text, NumericVar* var);

// ---- arithmetic and comparison -----------------------------------------------
int numeric_add(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out);
int numeric_sub(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out);
int numeric_mul(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out);
int numeric_mul_int64(const uint8_t* a, int la, int64_t k, uint8_t* out);
int numeric_mul_int32(const uint8_t* a, int la, int32_t k, uint8_t* out);
int numeric_div(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out);
// Quotient of two 17-byte values rounded half away from zero to `digits`
// decimals (then at most 38 significant digits); b must not be zero.
void numeric_div_fast(const uint8_t* a, const uint8_t* b, uint8_t* out, int digits);
int numeric_mod(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out);
// -1, 0, 1; a null pointer is NULL, which sorts after every value.
int numeric_cmp(const uint8_t* a, int la, const uint8_t* b, int lb);
void numeric_sqrt(const uint8_t* a, int la, uint8_t* out);
void numeric_gcd(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out);
void numeric_lcm(const uint8_t* a, int la, const uint8_t* b, int lb, uint8_t* out);

// ---- scale, rounding, precision ----------------------------------------------
int numeric_adj_scale(const uint8_t* a, int la, int32_t typmod, uint8_t* out);
// Whether a NUMERIC modifier declares a scale (-1 and a scale of 0xFFFF
// leave it free).
inline bool numeric_typmod_scaled(int32_t typmod) { return typmod != -1 && (typmod & 0xFFFF) != 0xFFFF; }
// The length of the compact form a column keeps of a 17-byte value d: the
// flag byte and the magnitude up to its highest non-zero byte; the sign of a
// zero is cleared in d.
uint32_t numeric_compact_len(uint8_t* d);
int check_numeric(const uint8_t* a, int la, int32_t typmod);
int numeric_trunc(const uint8_t* a, int la, int k, uint8_t* out);
// Half away from zero; the scale becomes k (0 when k < 0). Returns 2 only when
// rounding a value near 2^128 up to a power of ten leaves 128 bits.
int numeric_round(const uint8_t* a, int la, int k, uint8_t* out);
int numeric_round2(const uint8_t* a, int la, int k, uint8_t* out);
int numeric_ceil(const uint8_t* a, int la, int k, uint8_t* out);
int numeric_floor(const uint8_t* a, int la, int k, uint8_t* out);
int numeric_is_integer(const uint8_t* a, int la);
void numeric_remove_dec(const uint8_t* a, int la, uint8_t* out);

// ---- conversions ---------------------------------------------------------------
int str2numeric(const char* text, int len, uint8_t* out, int32_t typmod);
// At most 41 characters plus the NUL; returns the length.
int numeric2str(const uint8_t* a, int la, char* buf);
double numeric2r8(const uint8_t* a, int la);
float numeric2r4(const uint8_t* a, int la);
int r82numeric(double x, uint8_t* out, int32_t typmod);
int r42numeric(float x, uint8_t* out, int32_t typmod);
int64_t numeric2i8(const uint8_t* a, int la, int* code);
int32_t numeric2i4(const uint8_t* a, int la, int* code);
int32_t numeric2i2(const uint8_t* a, int la, int* code);
int32_t numeric2i1(const uint8_t* a, int la, int* code);
int numeric2bool(const uint8_t* a, int la);
int i82numeric(int64_t v, uint8_t* out, int32_t typmod);
int i42numeric(int32_t v, uint8_t* out, int32_t typmod);
int i22numeric(int16_t v, uint8_t* out, int32_t typmod);
int i12numeric(int8_t v, uint8_t* out, int32_t typmod);

// Canonical stored length of a working value: 1 + index of the highest
// non-zero magnitude byte + 1, or 2 for zero.
int numeric_canon_len(const uint8_t* a);
