// Sort keys must order exactly as the comparison they stand for: indexes and
// sorts store keys and compare them with memcmp, while the executor compares
// values with strnncollsp. One property run per collation over random texts
// mixing the pieces that tell collations apart: letter case, trailing blanks
// and control bytes, valid multi-byte characters of every length and bytes
// that form no character.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cs_test_util.h"

namespace {

// One random piece of text for cs: ASCII, a blank, a valid multi-byte
// character of the set, or a stray high byte.
std::string piece(const CharSet* cs, std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return (char)std::uniform_int_distribution<int>(lo, hi)(rng); };
    bool mb = cs->cset->ismbchar != nullptr;
    switch (std::uniform_int_distribution<int>(0, mb ? 9 : 5)(rng)) {
        case 0: return std::string(1, pick('a', 'e'));
        case 1: return std::string(1, pick('A', 'E'));
        case 2: return std::string(1, " \t\x01"[rng() % 3]);
        case 3: return std::string(1, pick(0x20, 0x7E));
        case 4: return std::string(1, pick(0x80, 0xFF));
        case 5: return std::string(1, (char)(rng() & 0xFF));
        default: break;
    }
    // Multi-byte: keep drawing until the set accepts a character of the
    // drawn shape (two bytes, or the GB18030 four-byte form).
    for (;;) {
        std::string s;
        uint32_t r = rng() % 4;
        if (std::string(cs->charset_name) == "utf8") {
            uint32_t cp = r == 0 ? 0x80 + rng() % 0x780
                        : r == 1 ? 0x800 + rng() % 0xF800
                        : r == 2 ? 0x10000 + rng() % 0x100000
                                 : 0xC0 + rng() % 0x40;  // Latin letters with diacritics
            uint8_t buf[8];
            int n = cs->cset->wc_mb(cs, cp, buf, buf + sizeof buf);
            if (n > 0) return std::string((const char*)buf, n);
            continue;
        }
        s.push_back(pick(0x81, 0xFE));
        if (r == 3) {
            s.push_back(pick(0x30, 0x39));
            s.push_back(pick(0x81, 0xFE));
            s.push_back(pick(0x30, 0x39));
        } else {
            s.push_back(r == 0 ? pick(0x40, 0x7E) : pick(0x80, 0xFE));
        }
        if (cs->cset->ismbchar(cs, s.data(), s.data() + s.size()) == s.size()) return s;
        if (r != 3 || std::string(cs->charset_name).rfind("gb", 0) != 0) {
            if (cs->cset->ismbchar(cs, s.data(), s.data() + 2) == 2) return s.substr(0, 2);
        }
    }
}

std::string random_text(const CharSet* cs, std::mt19937& rng) {
    std::string s;
    int n = (int)(rng() % 7);
    for (int i = 0; i < n; i++) s += piece(cs, rng);
    return s;
}

}  // namespace

TEST(SortKeys, KeysOrderAsComparisons) {
    for (int i = 0; i < SYS_CHARSET_NUM; i++) {
        const CharSet* cs = sys_charsets[i];
        // Big5 sort keys weigh two-byte characters by stroke group while its
        // comparison orders them by code: the two orders differ by design.
        if (cs->coll->strnxfrm == nullptr || std::string(cs->collate_name) == "big5_chinese_ci")
            continue;
        std::mt19937 rng(1234 + i);
        std::vector<std::string> texts;
        for (int k = 0; k < 160; k++) texts.push_back(random_text(cs, rng));
        texts.push_back("");
        texts.push_back(" ");
        // Single-byte sets: keys of the room strnxfrmlen gives for the longest
        // text (what callers will size); multi-byte sets: keys of ample room.
        size_t longest = 0;
        for (const std::string& t : texts) longest = std::max(longest, t.size());
        size_t room = cs->cset->ismbchar ? 96 : cs->coll->strnxfrmlen(cs, longest);
        ASSERT_LE(room, 96u) << cs->collate_name;
        std::vector<std::string> keys;
        for (const std::string& t : texts) keys.push_back(xfrm(cs, t, room));
        for (size_t a = 0; a < texts.size(); a++) {
            for (size_t b = 0; b < texts.size(); b++) {
                int c = collsp(cs, texts[a], texts[b]);
                int k = sign(memcmp(keys[a].data(), keys[b].data(), keys[a].size()));
                EXPECT_EQ(c, k) << cs->collate_name << " " << testing::PrintToString(texts[a])
                                << " vs " << testing::PrintToString(texts[b]);
                // The byte collations hash trailing blanks that their
                // comparison pads away; the others hash equal texts alike.
                if (c == 0 && !(cs->state & CS_BINSORT)) {
                    uint64_t h1, h2, g1, g2;
                    hash_of(cs, texts[a], &h1, &h2);
                    hash_of(cs, texts[b], &g1, &g2);
                    EXPECT_EQ(h1, g1) << cs->collate_name << " equal texts hash alike: "
                                      << testing::PrintToString(texts[a]) << " vs "
                                      << testing::PrintToString(texts[b]);
                }
            }
        }
    }
}

// Hash values are pinned: hash joins and partitions on different nodes must
// agree, so a change of the fold, of the weights hashed or of the blanks
// dropped shows here.
TEST(SortKeys, HashValuesPinned) {
    struct Case {
        const CharSet* cs;
        std::string text;
        uint64_t nr1, nr2;
    } cases[] = {
        {&lm_charset_bin, "a ", 191364, 10},                      // trailing blank hashed
        {&lm_charset_latin1, "Ab  ", 148626, 10},                 // weights, blanks dropped
        {&lm_charset_utf8_general_ci, "\xC3\xA9x  ", 10106294760u, 16},  // low byte first
        {&lm_charset_utf8_general_ci, "\xF0\x9F\x98\x80", 409413, 10},  // weighs 0xFFFF
        {&lm_charset_gbk_chinese_ci, "\xB0\xA1" "a", 66282074, 13},     // rank weight 0x8CCC
        {&lm_charset_gb18030_chinese_ci, "\x81\x30\x81\x30 ", 15126800602u, 16},
    };
    for (const Case& c : cases) {
        uint64_t a, b;
        hash_of(c.cs, c.text, &a, &b);
        EXPECT_EQ(a, c.nr1) << c.cs->collate_name << " " << testing::PrintToString(c.text);
        EXPECT_EQ(b, c.nr2) << c.cs->collate_name << " " << testing::PrintToString(c.text);
    }
}
