// The Czech collations.

#include <gtest/gtest.h>

#include "cs_test_util.h"

namespace {

const CharSet* l2 = &lm_charset_latin2_czech_ci;
const CharSet* w1250 = &lm_charset_cp1250_czech_ci;

TEST(Czech, Latin2Order) {
    struct Case {
        std::string a, b;
        int r;
    } cases[] = {
        {"cha", "hz", 1},       // ch sorts after h
        {"ch", "i", -1},
        {"c", "d", -1},
        {"Cha", "cha", 1},      // equal until the case level
        {"word ", "word", 0},   // trailing space ignored
        {"a b", "a b", 0},
        {"a b", "ab", -1},      // white space weighs 2, below every letter
        {"\xE1", "a", 1},       // accent on level 2
        {"\xE1", "b", -1},
        {"", "", 0},
        {"a", "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collsp(l2, c.a, c.b), c.r) << c.a << " / " << c.b;
        EXPECT_EQ(collsp(l2, c.b, c.a), -c.r) << c.b << " / " << c.a;
    }
    // Cha and cha agree on levels 1 and 2: their keys differ first after
    // the two level ends.
    std::string k1 = xfrm(l2, "Cha", 40), k2 = xfrm(l2, "cha", 40);
    size_t i = 0;
    while (k1[i] == k2[i]) i++;
    int level_ends = 0;
    for (size_t j = 0; j < i; j++)
        if (k1[j] == 1) level_ends++;
    EXPECT_EQ(level_ends, 2);
    EXPECT_EQ(coll(l2, "chx", "ch", true), 0);
}

TEST(Czech, Cp1250Order) {
    EXPECT_EQ(collsp(w1250, "ch", "h"), 1);
    EXPECT_EQ(collsp(w1250, "ch", "i"), -1);
    EXPECT_EQ(collsp(w1250, "Ch", "ch"), -1);  // differ on level 2 only
    EXPECT_EQ(collsp(w1250, "abc  ", "abc"), 0);
    std::string kc = xfrm(w1250, "Ch", 8), kl = xfrm(w1250, "ch", 8);
    EXPECT_EQ(kc[0], kl[0]);  // level 1 equal
    EXPECT_NE(kc[1], kl[1]);
    // A key of 3 bytes for "ab" writes exactly 3 bytes.
    char buf[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(w1250->coll->strnxfrm(w1250, (uint8_t*)buf, 3, (const uint8_t*)"ab", 2), 3u);
    EXPECT_EQ(buf[3], '#');
}

TEST(Czech, LikeRanges) {
    char mn[8], mx[8];
    size_t mnl, mxl;
    EXPECT_EQ(w1250->coll->like_range(w1250, "ch%", 3, '\\', '_', '%', 8, mn, mx, &mnl, &mxl), 0);
    EXPECT_EQ(std::string(mn, 8), "ch      ");
    EXPECT_EQ(std::string(mx, 8), std::string("ih\xFF\xFF\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(mnl, 8u);
    EXPECT_EQ(mxl, 8u);
    EXPECT_EQ(w1250->coll->like_range(w1250, "%", 1, '\\', '_', '%', 4, mn, mx, &mnl, &mxl), 1);
    EXPECT_EQ(l2->coll->like_range(l2, "ab%", 3, '\\', '_', '%', 5, mn, mx, &mnl, &mxl), 0);
    EXPECT_EQ(std::string(mn, 5), "ab   ");
    EXPECT_EQ(std::string(mx, 5), "ab999");
    // c may begin "ch": the prefix stops before it.
    l2->coll->like_range(l2, "abc%", 4, '\\', '_', '%', 5, mn, mx, &mnl, &mxl);
    EXPECT_EQ(std::string(mn, 5), "ab   ");
}

}  // namespace
