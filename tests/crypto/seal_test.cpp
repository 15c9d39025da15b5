// Sealing of secret fields: round trips of every length class, refusal of
// every damaged byte and of another key, the layout checked with the bare
// cipher and digest (the stored dblink seals depend on it), and the key
// derived from a shared secret.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sources/crypto/crypto.h"
#include "sources/crypto/seal.h"

namespace {

class Seal : public ::testing::Test {
  protected:
    uint8_t key[SEAL_KEY_LEN];
    // The provider is bound by alg_test.cpp's environment (one executable).
    void SetUp() override {
        for (int i = 0; i < SEAL_KEY_LEN; i++) key[i] = (uint8_t)(i * 11 + 3);
    }
};

// HMAC-SHA-256 from the bare digest (independent of the provider's HMAC).
void hmac_by_hand(const uint8_t* k32, const uint8_t* msg, size_t len, uint8_t out[32]) {
    std::vector<uint8_t> buf(64 + len + 32);
    for (int i = 0; i < 64; i++) buf[(size_t)i] = (uint8_t)((i < 32 ? k32[i] : 0) ^ 0x36);
    memcpy(buf.data() + 64, msg, len);
    uint8_t inner[32];
    lm_alg.hash(buf.data(), 64 + len, inner, 5);
    for (int i = 0; i < 64; i++) buf[(size_t)i] = (uint8_t)((i < 32 ? k32[i] : 0) ^ 0x5c);
    memcpy(buf.data() + 64, inner, 32);
    lm_alg.hash(buf.data(), 96, out, 5);
}

TEST_F(Seal, RoundTripsAndTheLayoutIsVersionIvCbcAndMac) {
    for (int len : {0, 1, 15, 16, 17, 63, 64, 200}) {
        std::string secret;
        for (int i = 0; i < len; i++) secret += (char)('a' + i % 26);
        std::vector<uint8_t> sealed((size_t)seal_len(len));
        int n = seal_secret(key, (const uint8_t*)secret.data(), len, sealed.data());
        ASSERT_EQ(n, seal_len(len)) << len;
        EXPECT_EQ(sealed[0], SEAL_VERSION);
        // The MAC is HMAC-SHA-256 under the last 32 key bytes over the rest.
        uint8_t mac[32];
        hmac_by_hand(key + 32, sealed.data(), (size_t)n - 32, mac);
        EXPECT_EQ(memcmp(mac, sealed.data() + n - 32, 32), 0) << len;
        // The body is AES-256-CBC (PKCS#5) under the first 32 with the IV.
        std::vector<uint8_t> plain((size_t)n);
        uint32_t pl = 0;
        lm_alg.aes_dec(key, sealed.data() + 1, sealed.data() + 17, (uint32_t)(n - 49), plain.data(), &pl, CK_AES256,
                       CM_CBC, PAD_PKCS5);
        EXPECT_EQ(std::string((char*)plain.data(), pl), secret) << len;
        std::vector<uint8_t> out((size_t)len + 1);
        EXPECT_EQ(unseal_secret(key, sealed.data(), n, out.data(), len), len);
        EXPECT_EQ(std::string((char*)out.data(), (size_t)len), secret);
        // Too little room is a refusal, not a cut secret.
        if (len > 0) EXPECT_EQ(unseal_secret(key, sealed.data(), n, out.data(), len - 1), -1);
        // A fresh IV each time.
        std::vector<uint8_t> again((size_t)n);
        ASSERT_EQ(seal_secret(key, (const uint8_t*)secret.data(), len, again.data()), n);
        EXPECT_NE(memcmp(again.data(), sealed.data(), (size_t)n), 0);
    }
}

TEST_F(Seal, EveryDamagedByteAndAnotherKeyAreRefused) {
    const char secret[] = "a key of the encryptor list";
    int len = (int)strlen(secret);
    std::vector<uint8_t> sealed((size_t)seal_len(len));
    int n = seal_secret(key, (const uint8_t*)secret, len, sealed.data());
    ASSERT_GT(n, 0);
    uint8_t out[64];
    for (int i = 0; i < n; i++) {
        std::vector<uint8_t> bad = sealed;
        bad[(size_t)i] ^= 0x01;
        EXPECT_EQ(unseal_secret(key, bad.data(), n, out, sizeof out), -1) << i;
    }
    EXPECT_EQ(unseal_secret(key, sealed.data(), n - 1, out, sizeof out), -1);
    EXPECT_EQ(unseal_secret(key, sealed.data(), n - 16, out, sizeof out), -1);
    EXPECT_EQ(unseal_secret(key, sealed.data(), 49, out, sizeof out), -1);
    EXPECT_EQ(unseal_secret(key, nullptr, n, out, sizeof out), -1);
    uint8_t other[SEAL_KEY_LEN];
    memcpy(other, key, sizeof other);
    other[40] ^= 0x80;
    EXPECT_EQ(unseal_secret(other, sealed.data(), n, out, sizeof out), -1);
    EXPECT_EQ(seal_secret(key, (const uint8_t*)secret, -1, sealed.data()), -1);
}

TEST_F(Seal, TheKeyOfASharedSecretIsTwoLabelledMacs) {
    uint8_t secret[32], a[SEAL_KEY_LEN], b[SEAL_KEY_LEN];
    for (int i = 0; i < 32; i++) secret[i] = (uint8_t)(200 - i);
    ASSERT_TRUE(derive_seal_key(secret, 32, a));
    ASSERT_TRUE(derive_seal_key(secret, 32, b));
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    uint8_t want[32];
    static const char l1[] = "sealed field cipher key", l2[] = "sealed field mac key";
    hmac_by_hand(secret, (const uint8_t*)l1, sizeof l1 - 1, want);
    EXPECT_EQ(memcmp(a, want, 32), 0);
    hmac_by_hand(secret, (const uint8_t*)l2, sizeof l2 - 1, want);
    EXPECT_EQ(memcmp(a + 32, want, 32), 0);
    EXPECT_NE(memcmp(a, a + 32, 32), 0);
    secret[0] ^= 1;
    ASSERT_TRUE(derive_seal_key(secret, 32, b));
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
}

// The keyed form (the key's pads digested once, each message from copies)
// gives the HMAC the bare digest gives, for every message length around the
// digest's 64-byte block and a datagram's, with one object reused across
// messages and set again to another key; a key longer than a block is
// refused and leaves nothing to compute with.
TEST_F(Seal, TheKeyedMacIsHmacSha256) {
    std::vector<uint8_t> msg(9000);
    for (size_t i = 0; i < msg.size(); i++) msg[i] = (uint8_t)(i * 31 + 7);
    HmacSha256Key k;
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(crypto_hmac_sha256_key(k, key, 32), 0u);
        for (size_t n : {(size_t)0, (size_t)1, (size_t)55, (size_t)56, (size_t)63, (size_t)64, (size_t)65,
                         (size_t)119, (size_t)128, (size_t)8200, msg.size()}) {
            uint8_t got[32], want[32], once[32];
            ASSERT_EQ(crypto_hmac_sha256_keyed(k, msg.data(), n, got), 0u) << n;
            hmac_by_hand(key, msg.data(), n, want);
            EXPECT_EQ(memcmp(got, want, 32), 0) << n;
            ASSERT_EQ(crypto_hmac_sha256(key, 32, msg.data(), n, once), 0u);
            EXPECT_EQ(memcmp(got, once, 32), 0) << n;
        }
        key[0] ^= 0x55;
    }
    uint8_t long_key[65] = {};
    uint8_t out[32];
    EXPECT_NE(crypto_hmac_sha256_key(k, long_key, 65), 0u);
    EXPECT_NE(crypto_hmac_sha256_keyed(k, msg.data(), 10, out), 0u);
    crypto_hmac_sha256_drop(k);
}

}  // namespace
