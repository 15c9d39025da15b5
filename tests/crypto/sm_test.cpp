// SM2, SM3 and SM4 through the operation table: the published vectors, round
// trips, the failures that must come back as 1432 and the 32-byte fields
// with a leading zero byte. Built into crypto_alg_test (its environment
// binds the library); the Tongsuo run uses the stand-in over the system's
// OpenSSL 3.0, which lacks EVP_PKEY_set_alias_type and EVP_sm4_gcm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"

namespace {

bool tongsuo() {
    const char* e = getenv("LM_CRYPTO_EXPECT");
    return e && strncmp(e, "Tongsuo", 7) == 0;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}
std::string unhex(const char* h) {
    std::string s;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) s += (char)std::stoi(std::string(h + i, 2), nullptr, 16);
    return s;
}
const uint8_t* u8(const std::string& s) { return (const uint8_t*)s.data(); }

template <class F>
int raised(F f, std::string* text = nullptr) {
    try {
        f();
    } catch (LMEx& e) {
        if (text) *text = _curr_thd->err_text;
        return e.idx;
    }
    return 0;
}

// A generated key pair as 32 + 64 bytes.
struct Pair {
    uint8_t pri[32], pub[64];
};
Pair gen_pair() {
    Pair p;
    void* k = lm_alg.sm2_key_gen();
    void *d = nullptr, *q = nullptr;
    EXPECT_EQ(lm_alg.sm2_key_get_pri(k, &d), 0u);
    EXPECT_EQ(lm_alg.sm2_key_get_pub(k, &q), 0u);
    EXPECT_EQ(lm_alg.sm2_pri_key_to_bin(d, p.pri), 0u);
    EXPECT_EQ(lm_alg.sm2_pub_key_to_bin(q, p.pub), 0u);
    lm_alg.sm2_pri_key_free(d);
    lm_alg.sm2_pub_key_free(q);
    lm_alg.sm2_key_free(k);
    return p;
}

// SM2 keys holding the private or the public part of a pair.
struct Sm2Key {
    void* key;
    void* part;
    bool priv;
    Sm2Key(const Pair& p, bool private_part) : priv(private_part) {
        key = lm_alg.sm2_key_new();
        if (priv) {
            part = lm_alg.sm2_pri_key_new();
            EXPECT_EQ(lm_alg.bin_to_sm2_pri_key(p.pri, part), 0u);
            EXPECT_EQ(lm_alg.sm2_key_set_pri(key, part), 0u);
        } else {
            part = lm_alg.sm2_pub_key_new();
            EXPECT_EQ(lm_alg.bin_to_sm2_pub_key(p.pub, part), 0u);
            EXPECT_EQ(lm_alg.sm2_key_set_pub(key, part), 0u);
        }
    }
    ~Sm2Key() {
        if (priv) lm_alg.sm2_pri_key_free(part);
        else lm_alg.sm2_pub_key_free(part);
        lm_alg.sm2_key_free(key);
    }
};

}  // namespace

TEST(AlgSm3, PublishedDigestsAndTheContextForm) {
    struct Case {
        std::string in;
        const char* digest;
    } cases[] = {
        {"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
        {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {"abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
         "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    };
    for (const Case& c : cases) {
        uint8_t out[32];
        uint64_t n = 0;
        ASSERT_EQ(lm_alg.sm3_digest(u8(c.in), c.in.size(), out, &n), 0u);
        EXPECT_EQ(n, 32u);
        EXPECT_EQ(hex(out, 32), c.digest) << c.in;
        // The same bytes fed in two pieces.
        void* ctx = lm_alg.sm3_ctx_new();
        size_t half = c.in.size() / 2;
        ASSERT_EQ(lm_alg.sm3_digest_init(ctx), 0u);
        ASSERT_EQ(lm_alg.sm3_digest_update(ctx, u8(c.in), half), 0u);
        ASSERT_EQ(lm_alg.sm3_digest_update(ctx, u8(c.in) + half, c.in.size() - half), 0u);
        ASSERT_EQ(lm_alg.sm3_digest_final(ctx, out, &n), 0u);
        EXPECT_EQ(hex(out, 32), c.digest);
        lm_alg.sm3_ctx_free(ctx);
    }
}

TEST(AlgSm4, CbcOfTheStandardVectorAndItsFailures) {
    std::string k = unhex("0123456789abcdeffedcba9876543210");
    uint8_t iv[16] = {};
    void* key = lm_alg.sm4_key_new();
    ASSERT_EQ(lm_alg.bin_to_sm4_key(u8(k), key), 0u);
    uint8_t out[64], back[64];
    uint64_t n = 0, m = 0;
    // One block under a zero IV is the ECB example, then a whole padding block.
    ASSERT_EQ(lm_alg.sm4_cbc_encrypt(key, iv, u8(k), 16, out, &n), 0u);
    ASSERT_EQ(n, 32u);
    EXPECT_EQ(hex(out, 16), "681edf34d206965e86b3e94f536e4246");
    ASSERT_EQ(lm_alg.sm4_cbc_decrypt(key, iv, out, n, back, &m), 0u);
    EXPECT_EQ(std::string((char*)back, m), k);
    // The empty input gives one padding block and back.
    ASSERT_EQ(lm_alg.sm4_cbc_encrypt(key, iv, out, 0, out, &n), 0u);
    EXPECT_EQ(n, 16u);
    ASSERT_EQ(lm_alg.sm4_cbc_decrypt(key, iv, out, n, back, &m), 0u);
    EXPECT_EQ(m, 0u);
    // A length that is not whole blocks, or bad padding: 1432, output untouched.
    memset(back, 0xAB, sizeof(back));
    m = 99;
    EXPECT_EQ(lm_alg.sm4_cbc_decrypt(key, iv, out, 15, back, &m), 1432u);
    out[15] ^= 0x55;
    EXPECT_EQ(lm_alg.sm4_cbc_decrypt(key, iv, out, 16, back, &m), 1432u);
    EXPECT_EQ(m, 99u);
    EXPECT_EQ(back[0], 0xAB);
    lm_alg.sm4_key_free(key);
}

TEST(AlgSm4, GcmIsRefusedByOpenSsl30) {
    std::string text;
    void* key = lm_alg.sm4_key_new();
    uint8_t iv[12] = {}, in[16] = {}, out[32], tag[16];
    uint64_t n = 0;
    int e = raised([&] { lm_alg.sm4_gcm_encrypt(key, iv, nullptr, 0, in, 16, out, &n, tag); }, &text);
    if (tongsuo()) {
        EXPECT_EQ(e, 1434);  // the stand-in's library has no EVP_sm4_gcm
        EXPECT_NE(text.find("Not found function: EVP_sm4_gcm"), std::string::npos) << text;
    } else {
        EXPECT_EQ(e, 1432);
        EXPECT_NE(text.find("Unsupported SM4 GCM algorithm for current OpenSSL implementation"), std::string::npos)
            << text;
        EXPECT_EQ(raised([&] { lm_alg.sm4_gcm_ctx_new(); }), 1432);
    }
    lm_alg.sm4_key_free(key);
}

TEST(AlgSm2, SignVerifyEncryptDecrypt) {
    Pair p = gen_pair();
    Sm2Key pri(p, true), pub(p, false);
    uint8_t z[32], e[32];
    uint64_t n = 0;
    ASSERT_EQ(lm_alg.sm2_z_digest(pub.key, (const uint8_t*)"1234567812345678", 16, z, &n), 0u);
    ASSERT_EQ(lm_alg.sm2_h_digest(z, 32, (const uint8_t*)"message", 7, e, &n), 0u);
    EXPECT_EQ(n, 32u);
    if (tongsuo()) {
        // The stand-in's OpenSSL 3.0 has no alias type: the library key
        // cannot be made the Tongsuo way.
        uint8_t* sig = nullptr;
        uint64_t sl = 0;
        std::string text;
        EXPECT_EQ(raised([&] { lm_alg.sm2_sign(pri.key, e, 32, &sig, &sl); }, &text), 1434);
        EXPECT_NE(text.find("EVP_PKEY_set_alias_type"), std::string::npos);
        return;
    }
    uint8_t* sig = nullptr;
    uint64_t sl = 0;
    ASSERT_EQ(lm_alg.sm2_sign(pri.key, e, 32, &sig, &sl), 0u);
    ASSERT_EQ(sl, 64u);
    EXPECT_EQ(lm_alg.sm2_verify(pub.key, e, 32, sig, 64), 0u);
    uint8_t e2[32];
    memcpy(e2, e, 32);
    e2[0] ^= 1;
    EXPECT_EQ(lm_alg.sm2_verify(pub.key, e2, 32, sig, 64), 1432u);
    sig[40] ^= 0x10;
    EXPECT_EQ(lm_alg.sm2_verify(pub.key, e, 32, sig, 64), 1432u);
    mc_free(sig);

    const char* msg = "a secret of some length";
    uint8_t *ct = nullptr, *pt = nullptr;
    uint64_t cl = 0, pl = 0;
    ASSERT_EQ(lm_alg.sm2_encrypt(pub.key, (const uint8_t*)msg, strlen(msg), &ct, &cl), 0u);
    ASSERT_EQ(lm_alg.sm2_decrypt(pri.key, ct, cl, &pt, &pl), 0u);
    EXPECT_EQ(std::string((char*)pt, pl), msg);
    mc_free(pt);
    pt = nullptr;
    ct[cl - 1] ^= 1;
    EXPECT_EQ(lm_alg.sm2_decrypt(pri.key, ct, cl, &pt, &pl), 1432u);
    EXPECT_EQ(pt, nullptr);
    mc_free(ct);
}

TEST(AlgSm2, ZDigestRulesAndKeysWithoutParts) {
    Pair p = gen_pair();
    Sm2Key pub(p, false);
    uint8_t z[32];
    uint64_t n = 0;
    std::string id(8191, 'i');
    EXPECT_EQ(lm_alg.sm2_z_digest(pub.key, u8(id), 8190, z, &n), 0u);
    EXPECT_EQ(raised([&] { lm_alg.sm2_z_digest(pub.key, u8(id), 8191, z, &n); }), 1431);
    void* bare = lm_alg.sm2_key_new();
    EXPECT_EQ(raised([&] { lm_alg.sm2_z_digest(bare, u8(id), 1, z, &n); }), 1431);
    void* d = (void*)1;
    EXPECT_EQ(lm_alg.sm2_key_get_pri(bare, &d), 1432u);
    EXPECT_EQ(d, (void*)1);
    lm_alg.sm2_key_free(bare);
    // A point off the curve.
    uint8_t off[64];
    memcpy(off, p.pub, 64);
    off[63] ^= 1;
    void* q = lm_alg.sm2_pub_key_new();
    EXPECT_EQ(lm_alg.bin_to_sm2_pub_key(off, q), 1432u);
    lm_alg.sm2_pub_key_free(q);
}

TEST(AlgSm2, FieldsWithALeadingZeroByteArePadded) {
    // A private key below 2^248 goes in and comes out as 32 bytes.
    uint8_t small[32] = {}, back[32];
    small[31] = 7;
    void* d = lm_alg.sm2_pri_key_new();
    ASSERT_EQ(lm_alg.bin_to_sm2_pri_key(small, d), 0u);
    ASSERT_EQ(lm_alg.sm2_pri_key_to_bin(d, back), 0u);
    EXPECT_EQ(hex(back, 32), hex(small, 32));
    lm_alg.sm2_pri_key_free(d);
    if (tongsuo()) return;
    // About one signature in 128 has r or s below 2^248: each verifies, and
    // none of 10,000 fails.
    Pair p = gen_pair();
    Sm2Key pri(p, true), pub(p, false);
    uint8_t e[32];
    memset(e, 0x5A, 32);
    int leading_zero = 0;
    for (int i = 0; i < 10000; i++) {
        uint8_t* sig = nullptr;
        uint64_t sl = 0;
        ASSERT_EQ(lm_alg.sm2_sign(pri.key, e, 32, &sig, &sl), 0u) << i;
        if (sig[0] == 0 || sig[32] == 0) {
            leading_zero++;
            EXPECT_EQ(lm_alg.sm2_verify(pub.key, e, 32, sig, 64), 0u);
        }
        mc_free(sig);
    }
    EXPECT_GE(leading_zero, 1);
}
