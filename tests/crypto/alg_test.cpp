// Known answers through the operation tables: digests, HMAC, DES, triple
// DES, AES in four modes, RC4, password-based DES, random bytes and error
// text, and AES with key derivation. The suite binds the system's library as
// the boot does; run with the Tongsuo stand-in on the search path
// (LM_CRYPTO_EXPECT) it checks the Tongsuo wrappers with the same answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/aes_kdf.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/syms.h"

namespace {

// The returned text is compared whole with crypto_lib_ver in AlgLoad, so an LM_CRYPTO_EXPECT value
// has to carry the exact version as well as the name, as in "Tongsuo 8.3.0".
std::string expected_lib() {
    const char* e = getenv("LM_CRYPTO_EXPECT");
    return e ? e : "OpenSSL 3.0.0";
}
// rfind with position 0 can match only at the start, so this is a prefix test: "Tongsuo 8.4.0"
// gives true whatever its version, "OpenSSL 3.0.0" gives false. Tests use it to pick an expected
// error or to skip.
bool tongsuo() { return expected_lib().rfind("Tongsuo", 0) == 0; }

// Fills lm_alg and lm_ssl once, before the first test. The tests call through these tables without
// loading anything themselves, so a failure here affects the whole suite.
class CryptoEnv : public testing::Environment {
  public:
    void SetUp() override {
        load_dl_func();
        load_crypto_alg();
        load_crypto_ssl();
        init_ossl_provider();
        // As the TLS set-up does at boot; the library then stays mapped
        // after it is closed, so its own state is freed at exit.
        lm_ssl.ssl_init();
    }
    void TearDown() override { unload_dl_func(); }
};
// Registered during static initialization, before the tests are run. googletest takes ownership of
// the object and deletes it, so nothing here may do so.
testing::Environment* const env = testing::AddGlobalTestEnvironment(new CryptoEnv);

// Writes the high half of each byte first and in lower case, so 0x1F becomes "1f". Expected values
// in the tests must be lower case too, because they are compared as text.
std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string unhex(const char* h) {
    std::string s;
    // Takes two digits at a time: "85e8" gives the bytes 0x85 and 0xE8. Testing h[i] before h[i +
    // 1] keeps the loop from reading past the terminator, an odd last digit is dropped, and a pair
    // that does not start with a hexadecimal digit makes stoi throw.
    for (size_t i = 0; h[i] && h[i + 1]; i += 2) s += (char)std::stoi(std::string(h + i, 2), nullptr, 16);
    return s;
}

// Gives a view, not a copy: the pointer holds only while the string lives unchanged. The callers
// therefore pass strings that outlast the call.
const uint8_t* bytes(const std::string& s) { return (const uint8_t*)s.data(); }

// A zero-filled 32-byte key buffer holding the given bytes, as callers pass.
struct Key {
    uint8_t b[32] = {};
    // A shorter key leaves the zeros of the initializer behind it and a longer one is cut at 32
    // bytes. The password-based DES and AES derivation tests rely on the zero filling.
    explicit Key(const std::string& s) { memcpy(b, s.data(), s.size() < 32 ? s.size() : 32); }
};

// The error a statement raises (its index), or 0; the raised text in text.
template <class F>
int raised(F f, std::string* text = nullptr) {
    // Only LMEx is turned into a number; another exception passes through and fails the test. When
    // f raises nothing, text keeps what it held before, so a caller should look at it only after a
    // nonzero result.
    try {
        f();
    } catch (LMEx& e) {
        if (text) *text = _curr_thd->err_text;
        return e.idx;
    }
    return 0;
}

}  // namespace

TEST(AlgLoad, TheExpectedProviderFillsBothTables) {
    EXPECT_EQ(crypto_lib_ver, expected_lib());
    EXPECT_NE(lm_alg.err_str_get, nullptr);
    EXPECT_NE(lm_ssl.err_str_get, nullptr);
    EXPECT_NE(lm_alg.sm2_key_gen, nullptr);
    EXPECT_NE(lm_alg.sm4_gcm_decrypt, nullptr);
    // Both sides are truth values, so this checks two directions at once: the slot must be empty
    // under Tongsuo and must be filled under OpenSSL.
    EXPECT_EQ(lm_alg.md5 == nullptr, tongsuo());
    EXPECT_EQ(lm_alg.md4 == nullptr, tongsuo());
}

// The loop runs all seven codes under either provider, although Tongsuo leaves the separate md4
// and md5 slots empty. So hash() must serve codes 1 and 2 without those slots.
TEST(AlgDigest, SevenDigestsOfEmptyAndAbc) {
    struct Case {
        int code;
        const char* empty;
        const char* abc;
    } cases[] = {
        {1, "31d6cfe0d16ae931b73c59d7e0c089c0", "a448017aaf21d8525fc10ae87aa6729d"},
        {2, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
        {3, "da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {4, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
         "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {5, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {6,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {7,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const Case& c : cases) {
        for (const char* in : {"", "abc"}) {
            uint8_t out[64];
            // The fill pattern makes a write beyond the digest visible: for code 2 the first 16
            // bytes must hold the digest and the other 48 must still be 0xA5.
            memset(out, 0xA5, sizeof(out));
            ASSERT_EQ(lm_alg.hash((const uint8_t*)in, strlen(in), out, c.code), out);
            // Two hexadecimal digits stand for one byte, so the table needs no length column: the
            // 40 digits of code 3 give 20 bytes.
            size_t n = strlen(c.empty) / 2;
            EXPECT_EQ(hex(out, n), *in ? c.abc : c.empty) << c.code;
            for (size_t i = n; i < sizeof(out); i++) ASSERT_EQ(out[i], 0xA5) << "code " << c.code << " wrote past its length";
        }
    }
    uint8_t out[64];
    // cases[2] is the row with code 3, and cases[1] below the one with code 2. Reordering the
    // table would break these two lookups.
    EXPECT_EQ(hex(lm_alg.sha1((const uint8_t*)"abc", 3, out), 20), cases[2].abc);
    // The md5 slot is a null pointer under Tongsuo, so it must not be called there.
    if (!tongsuo()) {
        EXPECT_EQ(hex(lm_alg.md5((const uint8_t*)"abc", 3, out), 16), cases[1].abc);
    }
    // 0 and 8 are the direct neighbours of the accepted range 1 to 7.
    for (int code : {0, 8, -1}) EXPECT_EQ(raised([&] { lm_alg.hash((const uint8_t*)"a", 1, out, code); }), 578) << code;
}

TEST(AlgDigest, HmacWithMd5AndSha1) {
    struct Case {
        std::string key, data;
        // Kind 1 yields a 16-byte MAC and kind 2 a 20-byte one; 3 is the first value past them and
        // is refused at the end of the test.
        int kind;
        const char* mac;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", 1, "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", 1, "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(20, '\x0b'), "Hi There", 2, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", 2, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        uint32_t n = 0;
        ASSERT_EQ(lm_alg.hmac(c.key.data(), (int)c.key.size(), bytes(c.data), c.data.size(), out, &n, c.kind), out);
        EXPECT_EQ(n, c.kind == 1 ? 16u : 20u);
        EXPECT_EQ(hex(out, n), c.mac);
    }
    uint8_t out[64];
    uint32_t n = 0;
    EXPECT_EQ(raised([&] { lm_alg.hmac("k", 1, (const uint8_t*)"d", 1, out, &n, 3); }), 578);
}

namespace {

// One block through the encrypt slot of its family without padding.
std::string encrypt_block(int kind, int mode, const std::string& key, const std::string& iv, const std::string& in) {
    // DES keys of 8, 16 or 24 bytes and AES keys of 16, 24 or 32 all fit this buffer; the kind
    // tells the cipher how much of it to use.
    Key k(key);
    uint8_t out[64];
    uint32_t n = 0;
    // The choice of slot rests on the order of the kind constants: those of AES with a key size
    // must not be lower than CK_AES128, and the DES ones must stay below it.
    bool aes = kind >= CK_AES128;
    (aes ? lm_alg.aes_enc : lm_alg.des_enc)(k.b, bytes(iv), bytes(in), (uint32_t)in.size(), out, &n, kind, mode,
                                            PAD_NONE);
    return hex(out, n);
}

}  // namespace

// For one key size the CFB and OFB rows hold the same answer. Both modes encrypt the IV and
// combine the result with the first block, so a single block cannot tell them apart.
TEST(AlgCipher, KnownAnswersOfDesTripleDesAndAes) {
    const std::string aes_pt = unhex("00112233445566778899aabbccddeeff");
    const std::string aes_iv = unhex("f0e0d0c0b0a090807060504030201000");
    const std::string k128 = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string k192 = unhex("000102030405060708090a0b0c0d0e0f1011121314151617");
    const std::string k256 = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string des_pt = unhex("0123456789abcdef");
    const std::string des_iv = unhex("1234567890abcdef");
    // The ECB rows carry an IV although the mode does not use one, because the slots refuse a null
    // IV even for ECB (see BadArgumentsAndBadCiphertexts).
    struct Case {
        int kind, mode;
        std::string key, iv, in;
        const char* out;
    } cases[] = {
        {CK_DES, CM_ECB, unhex("133457799bbcdff1"), des_iv, des_pt, "85e813540f0ab405"},
        {CK_3DES, CM_CBC, unhex("0123456789abcdef23456789abcdef01456789abcdef0123"), des_iv, des_pt, "92b5ea146f930370"},
        {CK_3DES_2KEY, CM_CBC, unhex("0123456789abcdef23456789abcdef01"), des_iv, des_pt, "86196ad7386f6238"},
        {CK_AES128, CM_ECB, k128, aes_iv, aes_pt, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {CK_AES128, CM_CBC, k128, aes_iv, aes_pt, "66a7c7e8345231489751de073316adad"},
        {CK_AES128, CM_CFB, k128, aes_iv, aes_pt, "7713dea835935b512a69374e0898fed5"},
        {CK_AES128, CM_OFB, k128, aes_iv, aes_pt, "7713dea835935b512a69374e0898fed5"},
        {CK_AES192, CM_ECB, k192, aes_iv, aes_pt, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {CK_AES192, CM_CBC, k192, aes_iv, aes_pt, "2b82485254f26990b3d93602f0e5a8f3"},
        {CK_AES192, CM_CFB, k192, aes_iv, aes_pt, "e3230abce1270d5e5d7113010963297c"},
        {CK_AES192, CM_OFB, k192, aes_iv, aes_pt, "e3230abce1270d5e5d7113010963297c"},
        {CK_AES256, CM_ECB, k256, aes_iv, aes_pt, "8ea2b7ca516745bfeafc49904b496089"},
        {CK_AES256, CM_CBC, k256, aes_iv, aes_pt, "9200cd8d239680cb5a69e65440326314"},
        {CK_AES256, CM_CFB, k256, aes_iv, aes_pt, "f1913c51a24f6dfebf4bcc990e78fae0"},
        {CK_AES256, CM_OFB, k256, aes_iv, aes_pt, "f1913c51a24f6dfebf4bcc990e78fae0"},
    };
    for (const Case& c : cases) EXPECT_EQ(encrypt_block(c.kind, c.mode, c.key, c.iv, c.in), c.out) << c.kind << "/" << c.mode;
    // CFB and OFB part ways from the second block on.
    std::string two = aes_pt + aes_pt;
    // From the second block on, CFB feeds back the ciphertext and OFB the key stream. This would
    // fail if both mode numbers led to the same cipher.
    EXPECT_NE(encrypt_block(CK_AES128, CM_CFB, k128, aes_iv, two), encrypt_block(CK_AES128, CM_OFB, k128, aes_iv, two));
}

// Encrypts and decrypts with the same arguments, so it shows that the two directions agree, not
// that the output is the standard one; the known answers above cover that.
TEST(AlgCipher, RoundTripsUnderEveryKindModeAndPadding) {
    const std::string text = "thirteen char";  // 13 bytes, ends in no zero byte
    const std::string iv = "0123456789abcdef";
    // CK_AES is absent because it names no key size and is refused. For CK_PBE_MD5_DES the IV
    // argument serves as the salt.
    for (int kind : {CK_DES, CK_3DES_2KEY, CK_3DES, CK_PBE_MD5_DES, CK_AES128, CK_AES192, CK_AES256}) {
        bool aes = kind >= CK_AES128;
        auto enc = aes ? lm_alg.aes_enc : lm_alg.des_enc;
        auto dec = aes ? lm_alg.aes_dec : lm_alg.des_dec;
        for (int mode : {CM_CBC, CM_CFB, CM_ECB, CM_OFB}) {
            for (int pad : {PAD_PKCS5, PAD_ZERO, PAD_FF}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " mode " << mode << " pad " << pad);
                Key key("a key of thirty-two bytes exactly");
                uint8_t ct[64], pt[64];
                uint32_t n = 0, m = 0;
                enc(key.b, bytes(iv), bytes(text), (uint32_t)text.size(), ct, &n, kind, mode, pad);
                bool padded = mode == CM_CBC || mode == CM_ECB;
                // 13 bytes pad up to 16 for either block size, as two DES blocks or one AES block.
                // CFB and OFB work as streams, so there the length stays 13 whatever the padding
                // argument says.
                EXPECT_EQ(n, padded ? 16u : (uint32_t)text.size());
                dec(key.b, bytes(iv), ct, n, pt, &m, kind, mode, pad);
                EXPECT_EQ(std::string((char*)pt, m), text);
            }
        }
    }
}

TEST(AlgCipher, PasswordDesKeysFromTheZeroFilledPassword) {
    // The key and IV that MD5 iterated 1000 times over "abc" and 21 zero
    // bytes, then the salt, gives (PKCS #5 v1.5).
    const std::string salt = unhex("0102030405060708");
    Key pw("abc");
    // The derivation gives 16 bytes: the first 8 are the DES key here and the last 8 the IV below.
    // Plain DES with these two must then give the same ciphertext as the password kind.
    Key derived(unhex("b69f7ac89584a365"));
    const std::string iv = unhex("14b922f282b7b664");
    const std::string text = "sixteen byte txt";
    uint8_t a[64], b[64];
    uint32_t na = 0, nb = 0;
    // The salt travels in the IV argument; the real IV comes out of the derivation.
    lm_alg.des_enc(pw.b, bytes(salt), bytes(text), 16, a, &na, CK_PBE_MD5_DES, CM_CBC, PAD_PKCS5);
    lm_alg.des_enc(derived.b, bytes(iv), bytes(text), 16, b, &nb, CK_DES, CM_CBC, PAD_PKCS5);
    EXPECT_EQ(hex(a, na), hex(b, nb));
    // The text already fills two 8-byte blocks, so PKCS #5 padding adds a whole further block: 16
    // + 8 = 24.
    EXPECT_EQ(na, 24u);
}

TEST(AlgCipher, Rc4UsesTheFirstSixteenKeyBytes) {
    const std::string key = unhex("0102030405060708090a0b0c0d0e0f10");
    uint8_t zeros[16] = {}, out[16];
    // RC4 combines its key stream with the input by exclusive or, so a zero input makes the output
    // the key stream itself.
    EXPECT_EQ(hex(lm_alg.rc4(zeros, 16, bytes(key), out), 16), "9ac7cc9a609d1ef7b2932899cde41b97");
    std::string longer = key + "ignored bytes";
    uint8_t out2[16];
    lm_alg.rc4(zeros, 16, bytes(longer), out2);
    // Only the bytes after the sixteenth differ between the two keys, so equal output shows that
    // they play no part.
    EXPECT_EQ(memcmp(out, out2, 16), 0);
    EXPECT_EQ(raised([&] { lm_alg.rc4(zeros, 16, nullptr, out); }), 578);
}

TEST(AlgCipher, BadArgumentsAndBadCiphertexts) {
    Key key("k");
    const uint8_t iv[16] = {1};
    uint8_t in[32] = {}, out[64];
    uint32_t n = 0;
    EXPECT_EQ(raised([&] { lm_alg.des_enc(key.b, iv, in, 8, out, &n, CK_DES, 0x500, PAD_PKCS5); }), 578);
    // CK_AES gives no key size and is refused; the next line passes a DES kind to the AES slot,
    // which is refused as well.
    EXPECT_EQ(raised([&] { lm_alg.aes_enc(key.b, iv, in, 8, out, &n, CK_AES, CM_CBC, PAD_PKCS5); }), 578);
    EXPECT_EQ(raised([&] { lm_alg.aes_enc(key.b, iv, in, 8, out, &n, CK_DES, CM_CBC, PAD_PKCS5); }), 578);
    // ECB has no use for an IV, yet a null pointer is refused. Callers without an IV must still
    // pass some buffer, as ecb256 does with the key.
    EXPECT_EQ(raised([&] { lm_alg.des_enc(key.b, nullptr, in, 8, out, &n, CK_DES, CM_ECB, PAD_PKCS5); }), 578);
    EXPECT_EQ(raised([&] { lm_alg.aes_dec(key.b, nullptr, in, 16, out, &n, CK_AES128, CM_ECB, PAD_PKCS5); }), 578);
    // Not a whole number of blocks.
    EXPECT_EQ(raised([&] { lm_alg.aes_dec(key.b, iv, in, 13, out, &n, CK_AES128, CM_CBC, PAD_PKCS5); }), 1409);
    // A ciphertext under another key: its padding does not verify, and the
    // decryption says so rather than return a wrongly cut text.
    const char* text = "some secret text";
    uint8_t ct[64];
    uint32_t cn = 0;
    // The 16-byte text gains a full block of padding, so cn is 32, which the 64-byte buffer holds.
    lm_alg.aes_enc(key.b, iv, (const uint8_t*)text, 16, ct, &cn, CK_AES128, CM_CBC, PAD_PKCS5);
    Key other("another key");
    // A wrong key can by chance produce valid padding, but key, IV and text are all fixed here, so
    // the outcome is the same on every run.
    EXPECT_EQ(raised([&] { lm_alg.aes_dec(other.b, iv, ct, cn, out, &n, CK_AES128, CM_CBC, PAD_PKCS5); }), 1409);
    // 12 bytes are not a whole number of 8-byte blocks and PAD_NONE adds nothing. On encryption
    // this raises 578, whereas the 13-byte ciphertext above raises 1409.
    EXPECT_EQ(raised([&] { lm_alg.des_enc(key.b, iv, in, 12, out, &n, CK_DES, CM_CBC, PAD_NONE); }), 578);
}

TEST(AlgMisc, RandomBytesAndErrorText) {
    uint8_t a[32] = {}, b[32] = {};
    EXPECT_EQ(lm_alg.random_bytes(sizeof(a), a), 0u);
    EXPECT_EQ(lm_ssl.random_bytes(sizeof(b), b), 0u);
    // Two draws of 32 random bytes practically cannot be equal. Both buffers start as zeros, so
    // this also catches calls that report success without writing.
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    EXPECT_EQ(lm_alg.random_bytes(0, a), 0u);
    char text[128];
    uint64_t n = lm_alg.err_str_get(1500, text, sizeof(text));
    EXPECT_EQ(std::string(text), "Invalid Crypto ERROR number: 1500");
    // The returned length leaves out the terminating zero.
    EXPECT_EQ(n, strlen(text));
    lm_alg.err_str_get(1431, text, sizeof(text));
    // Only the text up to the opening parenthesis is compared; what follows it is left unchecked.
    EXPECT_EQ(std::string(text).rfind("密码通用实现错误(", 0), 0u) << text;
    // An 8-byte buffer has room for 7 characters and the terminator, so the message is cut to
    // "Invalid" and the return value counts what was written, not the full length.
    EXPECT_EQ(lm_alg.err_str_get(1500, text, 8), 7u);
    EXPECT_EQ(std::string(text), "Invalid");
}

TEST(AlgMisc, Pbkdf2WithSha512KnownAnswer) {
    if (tongsuo()) GTEST_SKIP() << "the stand-in library has no PBKDF2";
    uint8_t out[64];
    const uint8_t salt[] = {'s', 'a', 'l', 't'};
    ASSERT_EQ(crypto_pbkdf2_sha512("password", 8, salt, 4, 1, out, 64), 0u);
    EXPECT_EQ(hex(out, 64),
              "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
              "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce");
    // Same input with two iterations instead of one. A different result shows that the count
    // reaches the derivation; the first 8 bytes are enough for that.
    ASSERT_EQ(crypto_pbkdf2_sha512("password", 8, salt, 4, 2, out, 64), 0u);
    EXPECT_EQ(hex(out, 8), "e1d9c16aa681708a");
}

TEST(AlgProvider, TlcpIsRefusedByOpenSslAndMissingUnderTheStandIn) {
    std::string text;
    EXPECT_EQ(raised([] { lm_ssl.ssl_method_get_tlcp_server(); }, &text), tongsuo() ? 1434 : 1433);
    EXPECT_NE(text.find(tongsuo() ? "Not found function: NTLS_server_method"
                                  : "Unsupported TLCP protocol for OpenSSL implementation"),
              std::string::npos)
        << text;
    // A null connection has no cipher name, and asking for it must not raise under either
    // provider.
    EXPECT_EQ(lm_ssl.get_current_cipher_name(nullptr), nullptr);
    // Tongsuo tests its TLCP entries before it makes any context, so the
    // stand-in (which has none) cannot make one; OpenSSL makes a TLS one.
    CryptoCtx* ctx = nullptr;
    // Both calls sit inside the lambda, so an error from getting the method would be caught just
    // like one from making the context.
    EXPECT_EQ(raised([&] { ctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tls_server()); }, &text),
              tongsuo() ? 1434 : 0);
    if (tongsuo()) EXPECT_NE(text.find("Not found function: NTLS_method"), std::string::npos) << text;
    else EXPECT_NE(ctx, nullptr);
    // ctx is still null when the creation raised, so there is something to free only under
    // OpenSSL.
    if (ctx) lm_ssl.ssl_ctx_free(ctx);
}

namespace {

// Builds the parameters of one openssl_aes_enc or openssl_aes_dec call and owns the input text.
// p.input points into data, so an object must stay where it was built: the pointer in a copy would
// still refer to the first object's text.
struct Aes {
    AesCryptParam p;
    std::string data;
    explicit Aes(const std::string& key, const std::string& in) : data(in) {
        memset(&p, 0, sizeof(p));
        // Copied without a length check, so the key must fit p.key. The memset before it leaves
        // zeros behind a shorter key and makes mode, IV and derivation absent until they are set.
        memcpy(p.key, key.data(), key.size());
        p.key_len = (uint32_t)key.size();
        p.input = bytes(data);
        p.input_len = (uint32_t)data.size();
        p.pad_mode = PAD_PKCS5;
    }
    // Returns the object so that settings can be chained, as in a.mode(m).p.iv = iv. Only the
    // pointer is stored, so the name must outlive the call.
    Aes& mode(const char* m) {
        p.mode_name = m;
        p.mode_name_len = (int32_t)strlen(m);
        return *this;
    }
    // info means different things by name: for PBKDF2 it is the iteration count as text, for HKDF
    // the context. A null salt or info is accepted.
    Aes& kdf(const char* name, const char* salt, const char* info) {
        p.kdf_name = name;
        p.kdf_name_len = (int32_t)strlen(name);
        p.salt = salt;
        p.info = info;
        return *this;
    }
    std::string enc() {
        uint32_t n = 0;
        uint8_t* r = openssl_aes_enc(&p, &n);
        std::string s = hex(r, n);
        // The result comes from the memory context and belongs to the caller, so it is released
        // here once its text form is made. When the encryption raises, this line is not reached.
        mc_free(r);
        return s;
    }
};

// AES-256-ECB of data under a raw 32-byte key, through the table.
std::string ecb256(const std::string& key, const std::string& data) {
    Key k(key);
    uint8_t out[64];
    uint32_t n = 0;
    // The key doubles as the IV argument only because a null one is refused; ECB does not use its
    // value.
    lm_alg.aes_enc(k.b, k.b, bytes(data), (uint32_t)data.size(), out, &n, CK_AES256, CM_ECB, PAD_PKCS5);
    return hex(out, n);
}

}  // namespace

TEST(AlgAesKdf, UnderTheTongsuoProviderEveryCallIsRefused) {
    if (!tongsuo()) GTEST_SKIP() << "OpenSSL provider";
    std::string text;
    // No mode, IV or derivation is set, so even the plainest request is refused under this
    // provider.
    EXPECT_EQ(raised([] { Aes("k", "data").enc(); }, &text), 1434);
    EXPECT_NE(text.find("Not found function: EVP_CIPHER_CTX_block_size"), std::string::npos) << text;
}

TEST(AlgAesKdf, ModesAndIvRules) {
    if (tongsuo()) GTEST_SKIP() << "OpenSSL provider only";
    const std::string data = "sixteen byte txt";
    // No mode, no IV: AES-128-ECB with the zero-filled key.
    Key k("key");
    uint8_t ref[64];
    uint32_t rn = 0;
    lm_alg.aes_enc(k.b, k.b, bytes(data), 16, ref, &rn, CK_AES128, CM_ECB, PAD_PKCS5);
    // The three key bytes are followed by zeros up to the 16 that AES-128 reads, so the table call
    // with the same zero-filled key must give the same bytes.
    EXPECT_EQ(Aes("key", data).enc(), hex(ref, rn));
    const uint8_t iv[16] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8_t zero_first[16] = {0, 9, 9, 9};
    // The rows show that a mode name matches in either case but only as a whole: one letter less
    // or more is refused. CBC needs an IV, and one with a zero first byte counts as missing. The
    // 16-byte text gives 32 bytes with padding and 16 in the stream modes.
    struct Case {
        const char* mode;
        const uint8_t* iv;
        int err;
        uint32_t len;  // result bytes
    } cases[] = {
        {"aes-256-cbc", iv, 0, 32},       {"AES-192-cfb", iv, 0, 16},       {"AES-128-OFB", iv, 0, 16},
        {"AES-256-CB", iv, 578, 0},       {"AES-256-CBCX", iv, 578, 0},     {"AES-128-CBC", nullptr, 578, 0},
        {"AES-128-CBC", zero_first, 578, 0}, {"AES-128-ECB", zero_first, 0, 32},
    };
    for (const Case& c : cases) {
        Aes a("key", data);
        a.mode(c.mode).p.iv = c.iv;
        std::string out;
        EXPECT_EQ(raised([&] { out = a.enc(); }), c.err) << c.mode;
        // out stays empty when enc() raises, which matches the length 0 of the refused rows.
        // Otherwise two digits make one byte.
        EXPECT_EQ(out.size() / 2, c.len) << c.mode;
    }
    // ECB with an IV whose first byte is zero runs as with no IV at all.
    Aes ecb("key", data);
    ecb.mode("AES-128-ECB").p.iv = zero_first;
    EXPECT_EQ(ecb.enc(), hex(ref, rn));
}

// The derived key is not visible from outside, so each row is checked through its effect:
// encrypting with the derivation must equal plain AES-256-ECB under the expected key. The first
// two rows share a key, which shows that a null info means 1000 iterations; " 65535" shows that a
// leading blank is allowed.
TEST(AlgAesKdf, DerivedKeysMatchPbkdf2AndHkdfWithSha512) {
    if (tongsuo()) GTEST_SKIP() << "OpenSSL provider only";
    const std::string data = "data to encrypt!";
    struct Case {
        const char* kdf;
        const char* salt;
        const char* info;
        const char* key;  // the derived key (computed independently)
    } cases[] = {
        {"pbkdf2_hmac", "NaCl", "1000", "59d62d1bf15c7f129728ca2c3308b5297643e8f95c68d4e25c1567942be8657d"},
        {"PBKDF2", "NaCl", nullptr, "59d62d1bf15c7f129728ca2c3308b5297643e8f95c68d4e25c1567942be8657d"},
        {"pbkdf2", nullptr, " 65535", "23553bd4600fba01c2eceb58905fe514d8f561811b4bcc49eacf228ef40c94db"},
        {"hkdf", "NaCl", "context", "99c43bab37fbe2f09fdc86966f17a9f9580e22106ceb0cf5dcd8aac6976bc401"},
        {"HKDF", nullptr, nullptr, "8fbb65b27077de0fa5dd27b87afaa784375bc108b661b915b15392a0e042d5d4"},
    };
    for (const Case& c : cases) {
        Aes a("secret key", data);
        a.mode("AES-256-ECB").kdf(c.kdf, c.salt, c.info);
        EXPECT_EQ(a.enc(), ecb256(unhex(c.key), data)) << c.kdf << " " << (c.info ? c.info : "");
    }
    // Iteration counts outside 1000..65535 (a text starting with a letter
    // reads as 0) are refused.
    for (const char* count : {"999", "65536", "abc", "-1000"}) {
        Aes a("secret key", data);
        a.kdf("pbkdf2", "NaCl", count);
        EXPECT_EQ(raised([&] { a.enc(); }), 578) << count;
    }
    // A name that selects neither derivation leaves the key as it is.
    Aes plain("secret key", data), other("secret key", data);
    plain.mode("AES-256-ECB");
    other.mode("AES-256-ECB").kdf("scrypt", "NaCl", nullptr);
    // An unknown derivation name raises nothing, so equal ciphertexts are the sign that the key
    // was used unchanged.
    EXPECT_EQ(plain.enc(), other.enc());
}

TEST(AlgAesKdf, DecryptionGivesTheTextBackOrRaises) {
    if (tongsuo()) GTEST_SKIP() << "OpenSSL provider only";
    const std::string data = "a text of some twenty-nine ch";
    // The first byte must not be zero, or the IV would count as absent and CBC would be refused.
    const uint8_t iv[16] = {1, 2, 3};
    for (const char* mode : {"AES-128-CBC", "AES-192-CFB", "AES-256-OFB", "AES-128-ECB"}) {
        Aes a("key", data);
        a.mode(mode).kdf("hkdf", "s", "i").p.iv = iv;
        uint32_t n = 0, m = 0;
        uint8_t* ct = openssl_aes_enc(&a.p, &n);
        bool stream = strstr(mode, "CFB") || strstr(mode, "OFB");
        // 29 bytes pad up to 32 in CBC and ECB; CFB and OFB keep the 29.
        EXPECT_EQ(n, stream ? data.size() : 32u) << mode;
        // The length is given explicitly because ciphertext may contain zero bytes, which would
        // otherwise end the string early.
        Aes d("key", std::string((char*)ct, n));
        d.mode(mode).kdf("hkdf", "s", "i").p.iv = iv;
        uint8_t* pt = openssl_aes_dec(&d.p, &m);
        EXPECT_EQ(std::string((char*)pt, m), data) << mode;
        mc_free(pt);
        // Only the padded modes can notice a wrong key, through padding that does not verify. CFB
        // and OFB would return other bytes without an error.
        if (!stream) {
            Aes wrong("other key", std::string((char*)ct, n));
            wrong.mode(mode).kdf("hkdf", "s", "i").p.iv = iv;
            EXPECT_EQ(raised([&] { openssl_aes_dec(&wrong.p, &m); }), 1409) << mode;
        }
        mc_free(ct);
    }
}

namespace {
// Returning 0 is how these OpenSSL functions report failure. The parameter lists must keep
// matching the real ones, since the stubs are called through the same table entries.
int failing_pbkdf2(const char*, int, const unsigned char*, int, int, const void*, int, unsigned char*) { return 0; }
int failing_derive(void*, unsigned char*, size_t*) { return 0; }
}  // namespace

TEST(AlgAesKdf, AFailingDerivationRaisesInsteadOfUsingTheRawKey) {
    if (tongsuo()) GTEST_SKIP() << "OpenSSL provider only";
    struct Case {
        void** entry;
        void* stub;
        const char* kdf;
    } cases[] = {
        {&lm_dl_openssl.PKCS5_PBKDF2_HMAC, (void*)failing_pbkdf2, "pbkdf2"},
        {&lm_dl_openssl.EVP_PKEY_derive, (void*)failing_derive, "hkdf"},
    };
    for (const Case& c : cases) {
        // The entry is shared by the whole process, so the real function has to be put back before
        // the next test. The check below is an EXPECT, not an ASSERT, because an early return
        // would leave the stub in place.
        void* real = *c.entry;
        *c.entry = c.stub;
        Aes a("secret key", "data");
        a.kdf(c.kdf, "NaCl", nullptr);
        EXPECT_EQ(raised([&] { a.enc(); }), 1409) << c.kdf;
        *c.entry = real;
    }
}
