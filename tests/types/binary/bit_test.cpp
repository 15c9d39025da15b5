// Bit strings on their own: the partial-state images of the aggregates as
// bytes, their merges and the checks on truncated or malformed images and
// values, BIT_OR in every order and merge shape, and the slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory/xstring.h"
#include "runtime/error.h"
#include "types/binary/binary.h"
#include "types/core/registry.h"

// Calls the bit string slots, casts and aggregate functions directly and compares their results
// byte by byte as hex. Text goes through bits into the stored form, then through a cast or into an
// aggregate state; a state is written out as an image, merged into another state and read as a
// result. Each state needs its ini call before other use. Malformed input must end in an LMEx,
// whose index err_of returns.
static std::string sent;
int dbc_send(DBC*, const void* b, int n) {
    sent.append((const char*)b, (size_t)n);
    return n;
}
bool dbc_result_as_text(DBC*) { return false; }

void bit_import(char*, int, int, int, LMVar*);
void bit_modify(XString&, char*&, int);
void bit_restore(char*, LMVar*, int, CharSet*);
void str_to_bit(LMVar*, int, LMVar*);
int bit_cmp(const void*, int, const void*, int);
void agg_bit_or_ini(void*);
void agg_bit_or_impl(void*, LMVar*);
void agg_bit_or2var(void*, LMVar*);
void agg_bit_or_merge(void*, const void*);
void agg_bit_or_result(void*, LMVar*);
void bit_min_ini(void*);
void bit_min(void*, LMVar*);
void bit_min_merge(void*, const void*);
void bit_min_result(void*, LMVar*);
uint32_t bit_state_image_len(const void*, uint32_t);

namespace {

std::string hex(const LMVar& v) {
    std::string s;
    char b[4];
    for (uint32_t i = 0; i < v.len; i++) {
        // Without the cast, a byte such as 0xFF could be sign-extended and no longer print as two
        // digits.
        snprintf(b, sizeof b, "%02X", (uint8_t)var_data(&v)[i]);
        s += b;
    }
    return s;
}
// Builds the stored form: a four-byte bit count, high byte first, then the bits in as few bytes as
// hold them. Empty text bypasses the import and is the zero count alone.
LMVar bits(const char* text) {
    LMVar v{};
    std::string t = text;
    if (t.empty()) {
        SetData(&v, "\0\0\0\0", 4);
        return v;
    }
    bit_import(t.data(), -1, (int)t.size(), 0, &v);
    return v;
}
// Returns 0 when nothing is thrown, so a check that stops firing shows up as a mismatch.
template <class F>
int err_of(F f) {
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

TEST(BitString, SlotsAndCasts) {
    LMVar v = bits("101100111");
    // Nine bits need two bytes. The spare bits are at the top of the first one: 1 01100111 is
    // stored as 01 67.
    EXPECT_EQ(hex(v), "000000090167");
    XString sql;
    char* cur = var_data(&v);
    bit_modify(sql, cur, (int)v.len);
    EXPECT_STREQ(sql.tostr(), "b'101100111'");
    LMVar r{};
    // A length of 0 gives an empty bit string, whereas the -1 used below keeps all bits.
    bit_to_bit(&v, 0, &r);
    EXPECT_EQ(hex(r), "00000000");
    LMVar s = bits("10110");
    bit_to_varbit(&s, -1, &r);
    EXPECT_EQ(hex(r), "0000000516");
    LMVar t{};
    SetData(&t, "101", 3);
    str_to_bit(&t, -1, &r);
    // Without a length the result has the full width of 60000 bits: 7500 bytes after the four-byte
    // count. No spare bits are left, so 101 starts at the top of the first byte.
    ASSERT_EQ(r.len, 4u + 7500u);
    EXPECT_EQ((uint8_t)var_data(&r)[4], 0xA0);  // 101 then zeros
    EXPECT_EQ(bit_cmp(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(bit_cmp(nullptr, 0, var_data(&s), 5), 1);
    EXPECT_EQ(err_of([] {
                  char f[] = "10a";
                  LMVar x{};
                  bit_import(f, -1, 3, 0, &x);
              }),
              1368);
    // Stored bytes whose count does not hold the bit count.
    EXPECT_EQ(err_of([] {
                  LMVar x{};
                  char b[] = {0, 0, 0, 9, 1};
                  bit_restore(b, &x, 5, nullptr);
              }),
              71);
    // Three bytes cannot even hold the four-byte bit count.
    EXPECT_EQ(err_of([] {
                  LMVar x{};
                  char b[] = {0, 0, 0};
                  bit_restore(b, &x, 3, nullptr);
              }),
              71);
}

TEST(BitString, AggregateImagesAndMerges) {
    alignas(8) uint8_t st[32] = {0}, g[32] = {0};
    agg_bit_or_ini(st);
    LMVar img{};
    agg_bit_or2var(st, &img);
    EXPECT_EQ(hex(img), std::string(32, '0'));  // a NULL state: the head alone
    LMVar v = bits("10110");
    agg_bit_or_impl(st, &v);
    agg_bit_or2var(st, &img);
    // The image is a 16-byte head and then the stored value. The head starts with the value's size
    // in bytes, low byte first, while the value's own bit count has its high byte first.
    EXPECT_EQ(hex(img), "05000000" "00" "0000000000000000000000" "0000000516");
    // 16 + 5 = 21 bytes; with only 20 available the same image is refused.
    EXPECT_EQ(bit_state_image_len(var_data(&img), 21), 21u);
    EXPECT_EQ(err_of([&] { bit_state_image_len(var_data(&img), 20); }), 71);

    // BIT_OR of B'1', B'10', B'100000000': every order of steps and every
    // split into two merged partial states gives one answer.
    const char* in[3] = {"1", "10", "100000000"};
    int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::string want;
    for (auto& p : perm)
        for (int split = 0; split <= 3; split++) {
            alignas(8) uint8_t a[32] = {0}, b[32] = {0};
            agg_bit_or_ini(a);
            agg_bit_or_ini(b);
            for (int i = 0; i < 3; i++) {
                LMVar x = bits(in[p[i]]);
                // The first split values go to a and the rest to b. Splits 0 and 3 leave one state
                // empty, so merging a NULL image is covered too.
                agg_bit_or_impl(i < split ? a : b, &x);
            }
            LMVar ia{}, ib{}, res{};
            agg_bit_or2var(a, &ia);
            agg_bit_or2var(b, &ib);
            // g is reused in each round and must be reset, or the earlier result would leak into
            // the next.
            agg_bit_or_ini(g);
            agg_bit_or_merge(g, var_data(&ia));
            agg_bit_or_merge(g, var_data(&ib));
            agg_bit_or_result(g, &res);
            // The first round sets the value the others must match; the check after the loops pins
            // it to fixed bytes.
            if (want.empty()) want = hex(res);
            EXPECT_EQ(hex(res), want);
        }
    EXPECT_EQ(want, "000000090100");  // B'100000000'

    // MIN of an empty and a filled partial state.
    alignas(8) uint8_t m1[32] = {0}, m2[32] = {0}, mg[32] = {0};
    bit_min_ini(m1);
    bit_min_ini(m2);
    LMVar one = bits("1"), zero_one = bits("01");
    // The larger value goes in first, so the minimum has to be replaced by the second step.
    bit_min(m2, &zero_one);
    bit_min(m2, &one);
    LMVar i1{}, i2{}, res{};
    // The minimum states are written with the BIT_OR image function, so both aggregates must keep
    // the same state layout.
    agg_bit_or2var(m1, &i1);
    agg_bit_or2var(m2, &i2);
    bit_min_ini(mg);
    bit_min_merge(mg, var_data(&i1));
    bit_min_merge(mg, var_data(&i2));
    bit_min_result(mg, &res);
    EXPECT_EQ(hex(res), "0000000101");

    // Images that this code cannot have written.
    EXPECT_EQ(err_of([] {
                  alignas(8) uint8_t s[32] = {0}, im[21] = {5, 0, 0, 0, 0};
                  // Bytes 16 to 19 are the bit count and byte 20 is the only data byte, although
                  // nine bits need two.
                  im[16] = 0, im[19] = 9, im[20] = 1;  // 9 bits in 1 byte
                  agg_bit_or_merge(s, im);
              }),
              71);
    EXPECT_EQ(err_of([] {
                  // The head announces no value, but its fifth byte is 08 where the images above
                  // have 00.
                  alignas(8) uint8_t s[32] = {0}, im[16] = {0, 0, 0, 0, 0x08};
                  agg_bit_or_merge(s, im);
              }),
              71);
    EXPECT_EQ(err_of([] {
                  // Bytes 5 to 15 are zero in the images written above; here byte 5 is 7.
                  alignas(8) uint8_t s[32] = {0}, im[21] = {5, 0, 0, 0, 0, 7};
                  agg_bit_or_merge(s, im);
              }),
              71);
}

}  // namespace
