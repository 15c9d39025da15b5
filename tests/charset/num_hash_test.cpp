// num_hash: the hash of a stored DECIMAL does not depend on its scale.

#include <gtest/gtest.h>

#include "charset/hash.h"

namespace {

TEST(NumHash, ScaleAndSignIndependent) {
    const uint8_t one_5[] = {0x01, 15};             // 1.5
    const uint8_t one_50[] = {0x02, 150};           // 1.50
    const uint8_t neg_1_5[] = {0x81, 15};           // -1.5
    const uint8_t long_form[] = {0x01, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t two[] = {0x00, 2};
    int32_t h = num_hash(7, one_5, sizeof one_5);
    EXPECT_EQ(num_hash(7, one_50, sizeof one_50), h);
    EXPECT_EQ(num_hash(7, neg_1_5, sizeof neg_1_5), h);
    EXPECT_EQ(num_hash(7, long_form, sizeof long_form), h);
    EXPECT_NE(num_hash(7, two, sizeof two), h);
    // Digits beyond the ninth decimal do not change the hash:
    // 1.0000000001 (scale 10) hashes as 1.
    const uint8_t tiny[] = {0x0A, 0x01, 0xE4, 0x0B, 0x54, 0x02};  // 10000000001
    const uint8_t one[] = {0x00, 1};
    EXPECT_EQ(num_hash(7, tiny, sizeof tiny), num_hash(7, one, sizeof one));
}

}  // namespace
