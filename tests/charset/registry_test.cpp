// The registry: numbering, name look-ups, the descriptors' fixed fields.

#include <gtest/gtest.h>

#include <string>

#include "charset/charset.h"

namespace {

// Checks the global table of character set descriptors: the place and fixed fields of its entries,
// look-ups by index and name, and the relations same_encoding and charset_holds. The fixture calls
// init_charsets once before its first test; the tests then share the descriptors and only read
// them. Both relations are compared with what the descriptors do, by running mb_wc or wc_mb of
// both sides over the same input.
struct RegistryTest : ::testing::Test {
    static void SetUpTestSuite() { init_charsets(); }
};

// Row i describes index i + 1, so a collation inserted in the middle renumbers those after it. The
// number field cannot replace the index because it repeats: 28 belongs to the Chinese collations
// of gb13000, gb18030, gb18030_2022 and gbk alike.
TEST_F(RegistryTest, NumberedInFixedOrder) {
    struct Row {
        const char* csname;
        const char* collname;
        uint32_t number, state, minb, maxb;
        uint16_t max_sort;
    } rows[] = {
        {"gb13000", "gb13000_bin", 87, 0x11, 1, 2, 0xFF},
        {"gb13000", "gb13000_chinese_ci", 28, 0x61, 1, 2, 0xFF},
        {"gb18030", "gb18030_chinese_ci", 28, 0x61, 1, 4, 0xFF},
        {"gb18030", "gb18030_bin", 87, 0x11, 1, 4, 0xFF},
        {"gb18030_2022", "gb18030_2022_chinese_ci", 28, 0x61, 1, 4, 0xFF},
        {"gb18030_2022", "gb18030_2022_bin", 87, 0x11, 1, 4, 0xFF},
        {"gbk", "gbk_chinese_ci", 28, 0x61, 1, 2, 0xFF},
        {"gbk", "gbk_bin", 87, 0x11, 1, 2, 0xFF},
        {"gb2312", "gb2312_chinese_ci", 24, 0x21, 1, 2, 0xFF},
        {"gb2312", "gb2312_bin", 86, 0x11, 1, 2, 0xFF},
        {"big5", "big5_chinese_ci", 1, 0x61, 1, 2, 0xFF},
        {"big5", "big5_bin", 84, 0x11, 1, 2, 0xFF},
        {"binary", "binary", 63, 0x31, 1, 1, 0xFF},
        {"latin2", "latin2_czech_cs", 2, 0x441, 1, 1, 0x00},
        {"latin1", "latin1_swedish_ci", 8, 0x21, 1, 1, 0xFF},
        {"latin1", "latin1_bin", 47, 0x11, 1, 1, 0xFF},
        {"latin1", "latin1_german2_ci", 31, 0x41, 1, 1, 0xF7},
        {"utf8", "utf8_general_ci", 33, 0xE1, 1, 3, 0xFFFF},
        {"utf8", "utf8_bin", 83, 0x91, 1, 3, 0xFF},
        {"cp1250", "cp1250_czech_cs", 34, 0x441, 1, 1, 0x00},
    };
    // The loop reads rows[i] up to SYS_CHARSET_NUM, so a table of another length has to stop the
    // test here.
    ASSERT_EQ(sizeof rows / sizeof rows[0], (size_t)SYS_CHARSET_NUM);
    for (uint32_t i = 0; i < SYS_CHARSET_NUM; i++) {
        const CharSet* cs = sys_charsets[i];
        ASSERT_NE(cs, nullptr);
        // Indexes start at 1, which leaves 0 free to mean no charset.
        EXPECT_EQ(cs->index, i + 1);
        EXPECT_EQ(get_charset(cs->index), cs);
        EXPECT_STREQ(cs->charset_name, rows[i].csname);
        EXPECT_STREQ(cs->collate_name, rows[i].collname);
        EXPECT_EQ(cs->number, rows[i].number) << cs->collate_name;
        EXPECT_EQ(cs->state, rows[i].state) << cs->collate_name;
        EXPECT_EQ(cs->min_bytes, rows[i].minb);
        EXPECT_EQ(cs->max_bytes, rows[i].maxb) << cs->collate_name;
        EXPECT_EQ(cs->max_sort_char, rows[i].max_sort) << cs->collate_name;
        EXPECT_EQ(cs->pad_char, cs == &lm_charset_bin ? 0x00 : 0x20);
        EXPECT_STREQ(cs->comment, "");
        // Every operation callers use is present.
        EXPECT_TRUE(cs->cset->numchars && cs->cset->charpos && cs->cset->well_formed_len &&
                    cs->cset->mb_wc && cs->cset->wc_mb && cs->cset->strntoull && cs->cset->strntod);
        EXPECT_TRUE(cs->coll->strnncoll && cs->coll->strnncollsp && cs->coll->like_range &&
                    cs->coll->wildcmp && cs->coll->strnxfrm && cs->coll->hash_sort);
    }
    EXPECT_EQ(sys_charsets[SYS_CHARSET_NUM], nullptr);
    EXPECT_EQ(get_charset(0), nullptr);
    EXPECT_EQ(get_charset(21), nullptr);
}

// A bare set name finds the set's _bin collation, or binary itself: gbk gives index 8, not 7.
// latin2 and cp1250 have no _bin entry, so they need the full collation name. In the form
// set.collation both halves must belong together, so gbk.utf8_bin fails although each half exists.
TEST_F(RegistryTest, LookupByName) {
    struct Case {
        const char* name;
        int load_index;  // 0: null
        bool check;
    } cases[] = {
        {"gbk", 8, true},
        {"GBK", 8, true},
        {"GBK_CHINESE_CI", 7, true},
        {"Utf8.Utf8_General_Ci", 18, true},
        {"UTF8", 19, true},
        {"latin1", 16, true},
        {"binary", 13, true},
        {"utf8.", 0, false},
        {".utf8_bin", 0, false},
        {"gbk.utf8_bin", 0, false},
        {"latin2", 0, false},
        {"cp1250", 0, false},
        {"latin2_czech_cs", 14, true},
        {"latin2_czech_ci", 0, false},
        {"cp1250_czech_cs", 20, true},
        {"gb13000", 1, true},
        {"gb18030_2022", 6, true},
        {"nosuch", 0, false},
    };
    for (const Case& c : cases) {
        CharSet* cs = load_charset(c.name);
        EXPECT_EQ(cs ? (int)cs->index : 0, c.load_index) << c.name;
        EXPECT_EQ(check_charset(c.name), c.check) << c.name;
    }
    // gb13000 shares its encoding with gb18030 but must come back as its own descriptor, limited
    // to two bytes instead of four.
    EXPECT_EQ(load_charset("gb13000")->max_bytes, 2u);
    EXPECT_EQ(load_charset(nullptr), nullptr);
    EXPECT_FALSE(check_charset(nullptr));
}

TEST_F(RegistryTest, OverlongNamesAreUnknown) {
    std::string n127 = "utf8." + std::string(122, 'x');
    ASSERT_EQ(n127.size(), 127u);
    EXPECT_EQ(load_charset(n127.c_str()), nullptr);  // looked up, not found
    std::string gbk127 = "gbk" + std::string(124, ' ');
    EXPECT_EQ(load_charset(gbk127.c_str()), nullptr);
    // The first 14 characters spell a real collation, so a look-up comparing only a prefix would
    // wrongly succeed.
    std::string n128 = "gbk_chinese_ci" + std::string(114, 'x');
    ASSERT_EQ(n128.size(), 128u);
    EXPECT_EQ(load_charset(n128.c_str()), nullptr);
    EXPECT_FALSE(check_charset(n128.c_str()));
}

// Collations of one set share its bytes; other sets convert. For every
// pair named alike, every one- and two-byte text reads as the same
// characters through either descriptor.
TEST_F(RegistryTest, SameEncodingGroupsTheCollationsOfOneSet) {
    // Registry index -> group: gb13000 is GB18030 behind a two-byte limit.
    const int group[SYS_CHARSET_NUM + 1] = {0, 1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 8, 8, 9, 9, 10};
    // Slot 0 of group is filler for the one-based index. Indexes 1 and 4 are both in group 1 and
    // must share an encoding; 4 and 5 are in groups 1 and 2 and must not, although both are
    // GB18030 by name.
    for (uint32_t i = 1; i <= SYS_CHARSET_NUM; i++)
        for (uint32_t j = 1; j <= SYS_CHARSET_NUM; j++) {
            const CharSet* a = get_charset(i);
            const CharSet* b = get_charset(j);
            ASSERT_EQ(same_encoding(a, b), group[i] == group[j]) << a->collate_name << " " << b->collate_name;
            if (!same_encoding(a, b) || i == j) continue;
            for (uint32_t v = 0; v < 0x10000; v++) {
                uint8_t in[2] = {(uint8_t)(v >> 8), (uint8_t)v};
                // Values below 0x100 are read as one byte, from in + 1, the rest as two: 0x41
                // gives 41, 0x8130 gives 81 30.
                const uint8_t* s = v < 0x100 ? in + 1 : in;
                uint32_t wa = 0, wb = 0;
                int na = a->cset->mb_wc(a, &wa, s, in + 2);
                int nb = b->cset->mb_wc(b, &wb, s, in + 2);
                // The codes must agree even when nothing decodes, so both descriptors refuse the
                // same bytes in the same way.
                ASSERT_EQ(na, nb) << a->collate_name << " " << b->collate_name << " " << v;
                if (na > 0) ASSERT_EQ(wa, wb) << a->collate_name << " " << b->collate_name << " " << v;
            }
        }
    EXPECT_FALSE(same_encoding(nullptr, &lm_charset_utf8_bin));
}

// A reader holds a stored set only when every code point the stored set can
// encode, the reader can encode too (the planner bounds a converted text
// column only then: a dropped character makes two stored texts read the
// same). One set of each encoding, every character of the Basic
// Multilingual Plane and a sample above it.
TEST_F(RegistryTest, CharsetHoldsWhatItCanEncodeWhole) {
    const CharSet* sets[] = {&lm_charset_gb18030_chinese_ci, &lm_charset_gb18030_2022_bin, &lm_charset_gbk_bin,
                             &lm_charset_gb2312_bin, &lm_charset_big5_bin, &lm_charset_bin,
                             &lm_charset_latin2_czech_ci, &lm_charset_latin1, &lm_charset_utf8_bin,
                             &lm_charset_cp1250_czech_ci};
    for (const CharSet* r : sets)
        for (const CharSet* st : sets) {
            bool whole = true;
            uint32_t lost = 0;
            // Every code point up to U+FFFF is tried, then one in 17. The scan stops at the first
            // loss, which the failure message names.
            for (uint32_t cp = 1; cp < 0x110000 && whole; cp += cp < 0x10000 ? 1 : 17) {
                if (cp >= 0xD800 && cp < 0xE000) continue;  // surrogates are no characters
                // Eight bytes are more than these sets need for a code point below 0x110000, so a
                // result of 0 or less means no such character, not lack of room.
                uint8_t b[8];
                if (st->cset->wc_mb(st, cp, b, b + sizeof b) <= 0) continue;
                if (r->cset->wc_mb(r, cp, b, b + sizeof b) <= 0) {
                    whole = false;
                    lost = cp;
                }
            }
            // The check runs one way: a true answer must be backed by the scan, while false for a
            // pair that loses nothing passes. The fixed pairs below keep charset_holds from always
            // answering false.
            if (charset_holds(r, st))
                EXPECT_TRUE(whole) << r->collate_name << " reading " << st->collate_name << " loses U+" << std::hex
                                   << lost;
        }
    EXPECT_TRUE(charset_holds(&lm_charset_gbk_bin, &lm_charset_gbk_chinese_ci));
    EXPECT_TRUE(charset_holds(&lm_charset_utf8_general_ci, &lm_charset_gbk_bin));
    EXPECT_TRUE(charset_holds(&lm_charset_gb18030_chinese_ci, &lm_charset_utf8_general_ci));
    // The relation has a direction: utf8 can read stored gbk, but not the other way round.
    EXPECT_FALSE(charset_holds(&lm_charset_gbk_chinese_ci, &lm_charset_utf8_general_ci));
    EXPECT_FALSE(charset_holds(&lm_charset_latin1, &lm_charset_gbk_bin));
    EXPECT_FALSE(charset_holds(nullptr, &lm_charset_utf8_bin));
}

}  // namespace
