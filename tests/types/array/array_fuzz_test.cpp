// Random and mutated inputs to the text parser, the restore of stored
// arrays and the packed user-defined values: every input is accepted or
// refused with an error (71 for a bad image), never read outside its bytes
// (the run is clean under the address sanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "types/array/array.h"
#include "types/array/udt_pack.h"
#include "charset/charset.h"
#include "types/core/registry.h"
#include "types/string/char_type.h"

// Runs three groups of entry points against 10,000 inputs each, drawn from generators with fixed
// seeds, so the same sequence comes back on every run. A round starts from a well-formed seed and
// edits it, or in the two binary tests sometimes swaps it for random bytes. The calls run inside
// outcome, which turns a thrown LMEx into its index, and that index must belong to the small set
// the test allows. Accepted values are also read back, so a wrong length or offset let through by
// the first call shows up in the second.
int dbc_send(DBC*, const void*, int n) { return n; }

namespace {

class ArrayFuzz : public testing::Test {
  protected:
    static void SetUpTestSuite() { init_type_system(); }
};

const int ROUNDS = 10000;

// The error index of f, or 0.
template <class F>
int outcome(F f) {
    // Only LMEx becomes an index; any other exception passes through and fails the test.
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}

TEST_F(ArrayFuzz, TextParser) {
    std::mt19937 rng(7);
    const char alphabet[] = "{}[]:=,\"\\ 0123456789-+NULnulx\t";
    const char* seeds[] = {"{1,2,3}", "[0:2]={1,2,3}", "{{1,2},{3,4}}", "{\"a\\\"b\",NULL}", "{}"};
    TypeID elems[] = {TYPE_I4, TYPE_CHAR, TYPE_NUM};
    for (int i = 0; i < ROUNDS; i++) {
        std::string s = seeds[rng() % 5];
        int edits = 1 + (int)(rng() % 4);
        for (int k = 0; k < edits; k++) {
            // The position may equal the length: for "{}" it is 0, 1 or 2. At 2 an insert appends,
            // while the replace and erase cases must check the bound and leave the text alone.
            size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
            // The subtraction keeps the literal's closing zero byte out of the draw.
            char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
            case 0: s.insert(at, 1, c); break;
            case 1: if (at < s.size()) s[at] = c; break;
            default: if (at < s.size()) s.erase(at, 1); break;
            }
        }
        LMVar t{}, r{};
        SetRef(&t, s.data(), (uint32_t)s.size());
        TypeID e = elems[rng() % 3];
        int err = outcome([&] {
            array_inout(&t, e, &r);
            // A null result holds no array, so only a real one is printed.
            if (!var_is_null(&r)) {
                LMVar out{};
                array_to_str(&r, &out);
                ReleaseVar(&out);
            }
        });
        EXPECT_TRUE(err == 0 || err == ERR_ARR_NORMAL || err == ERR_DATA_FORMAT || err == ERR_DATA_LEN || err == 609 ||
                    err == 71)
            << s << " " << err;
        // The release stands outside the lambda so that it also runs after a throw; r starts
        // zeroed for that case.
        ReleaseVar(&r);
    }
}

TEST_F(ArrayFuzz, RestoredImages) {
    std::mt19937 rng(11);
    const char* seeds[] = {"{1,NULL,3}", "{{1,2},{3,4}}", "{}", "[5:6]={7,8}"};
    std::vector<std::string> images;
    for (const char* s : seeds) {
        LMVar t{}, r{};
        SetRef(&t, s, (uint32_t)strlen(s));
        array_inout(&t, TYPE_I4, &r);
        const ArrayType* a = arr_of_cell(&r);
        // The image is the envelope plus the 16 bytes that follow it, the same span a stored array
        // has. The string keeps its own copy of them.
        images.emplace_back((const char*)a, (size_t)ARR_SIZE(a) + 16);
    }
    LMVar t{}, r{};
    SetRef(&t, "{ab,NULL,\"c d\"}", 15);
    array_inout(&t, TYPE_CHAR, &r);
    images.emplace_back((const char*)arr_of_cell(&r), (size_t)ARR_SIZE(arr_of_cell(&r)) + 16);
    for (int i = 0; i < ROUNDS; i++) {
        std::string img = images[rng() % images.size()];
        // About a quarter of the rounds use pure noise of 0 to 63 bytes; the others stay close to
        // a valid image and so get past the first header checks more often.
        if (rng() % 4 == 0) {
            img.resize(rng() % 64);
            for (char& c : img) c = (char)rng();
        } else {
            int flips = 1 + (int)(rng() % 3);
            for (int k = 0; k < flips && !img.empty(); k++) img[rng() % img.size()] = (char)rng();
            // The cut leaves between 0 and size - 1 bytes, so the lengths inside the image can
            // promise more than is there.
            if (rng() % 5 == 0 && !img.empty()) img.resize(rng() % img.size());
        }
        // A private heap copy of exactly the bytes, so a read past them is seen.
        std::vector<char> bytes(img.begin(), img.end());
        LMVar cell{};
        int err = outcome([&] {
            array_restore_ref(bytes.data(), &cell, (int)bytes.size(), nullptr);
            if (!var_is_null(&cell)) {
                LMVar out{};
                array_to_str(&cell, &out);
                ReleaseVar(&out);
            }
        });
        EXPECT_TRUE(err == 0 || err == ERR_DATA_FORMAT || err == ERR_ARR_NORMAL) << err;
        ReleaseVar(&cell);
        // CHAR[] stored in another character set is converted as it is read.
        LMVar conv{};
        err = outcome([&] { str_restore_array(bytes.data(), &conv, (int)bytes.size(), &lm_charset_gbk_chinese_ci); });
        EXPECT_TRUE(err == 0 || err == ERR_DATA_FORMAT || err == ERR_ARR_NORMAL) << err;
        ReleaseVar(&conv);
    }
}

TEST_F(ArrayFuzz, PackedValues) {
    std::mt19937 rng(13);
    // Lengths are given explicitly because the images contain zero bytes, where a string built
    // from the bare literal would end.
    std::vector<std::string> seeds = {std::string("\x01\x02\x00\x0d\x04\x01\x00\x00\x00\x02\x00\x00\x00", 13),
                                      std::string("\x11\x05\x00\x00\x00\x00\x00\x00\x00\x0a", 10),
                                      std::string("\x21\x05\x00\x00\x00\x02\x00\x00\x00\x12\x04\x01\x00\x00\x00\x02\x00\x00", 18)};
    for (int i = 0; i < ROUNDS; i++) {
        std::string img = seeds[rng() % seeds.size()];
        if (rng() % 4 == 0) {
            // At least one byte is kept here and in the cut below, so an image is never empty and
            // the modulo by its size stays defined.
            img.resize(1 + rng() % 40);
            for (char& c : img) c = (char)rng();
        } else {
            int flips = 1 + (int)(rng() % 3);
            for (int k = 0; k < flips; k++) img[rng() % img.size()] = (char)rng();
            if (rng() % 5 == 0) img.resize(1 + rng() % img.size());
        }
        std::vector<char> bytes(img.begin(), img.end());
        int err = outcome([&] {
            int n = get_udt_member_count(bytes.data(), (int)bytes.size());
            // The loop runs one past the last member on purpose: with a count of 2 it asks for
            // fields 0, 1 and 2.
            for (int k = 0; k <= n; k++) {
                LMVar m{};
                get_object_field(bytes.data(), (int)bytes.size(), k, &m);
                if (!var_is_null(&m)) {
                    // Reading every byte of the member makes the sanitizer notice a length that
                    // reaches past the image; volatile keeps the compiler from dropping the reads.
                    volatile char sink = 0;
                    for (uint32_t j = 0; j < m.len; j++) sink = (char)(sink ^ var_data(&m)[j]);
                }
            }
            UdtView* v = unpack_udt_view(bytes.data(), (int)bytes.size(), nullptr);
            (void)v;
            // The other side is always the intact first seed, whatever kind of value was damaged.
            udt_cmp(bytes.data(), (int)bytes.size(), seeds[0].data(), (int)seeds[0].size());
        });
        EXPECT_TRUE(err == 0 || err == ERR_DATA_FORMAT) << err;
    }
}

}  // namespace
