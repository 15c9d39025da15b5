// PBKDF2-HMAC-SHA-512 over the bound provider's symbol table. It answers a
// status instead of raising: the login check must refuse, not fail, when the
// provider cannot compute.
#include <cstring>

#include "sources/crypto/crypto.h"
#include "runtime/err_names.h"
#include "sources/crypto/syms.h"

// Computes keyed hashes straight from a provider's symbol table: Tongsuo's when link_tongsuo_ver
// is nonzero, OpenSSL's otherwise. For many messages under one key, crypto_hmac_sha256_key hashes
// the two key pads once into contexts, crypto_hmac_sha256_keyed copies those contexts for each
// message, and crypto_hmac_sha256_drop frees them. The key call must succeed before a keyed call,
// and one key object must not serve two calls at the same time, since each overwrites its work
// context.
uint32_t crypto_pbkdf2_sha512(const void* pass, int pass_len, const uint8_t* salt, int salt_len, int iterations,
                              uint8_t* out, int out_len) {
    if (!lm_alg.err_str_get) return ERR_CRYPTO_DL_ERROR;
    const CryptoSyms* s = link_tongsuo_ver ? &lm_dl_tongsuo : &lm_dl_openssl;
    if (!s->PKCS5_PBKDF2_HMAC || !s->EVP_sha512) return ERR_CRYPTO_DL_ERROR;
    const void* md = CRYPTO_FN(s, EVP_sha512, fn_getter)();
    int r = CRYPTO_FN(s, PKCS5_PBKDF2_HMAC, fn_PKCS5_PBKDF2_HMAC)((const char*)pass, pass_len, salt, salt_len,
                                                                  iterations, md, out_len, out);
    return r == 1 ? 0 : ERR_CRYPTO_CALCULATE;
}

uint32_t crypto_hmac_sha256(const void* key, int key_len, const uint8_t* data, size_t len, uint8_t out[32]) {
    if (!lm_alg.err_str_get) return ERR_CRYPTO_DL_ERROR;
    const CryptoSyms* s = link_tongsuo_ver ? &lm_dl_tongsuo : &lm_dl_openssl;
    if (!s->HMAC || !s->EVP_sha256) return ERR_CRYPTO_DL_ERROR;
    const void* md = CRYPTO_FN(s, EVP_sha256, fn_getter)();
    unsigned int n = 0;
    unsigned char* r = CRYPTO_FN(s, HMAC, fn_HMAC)(md, key, key_len, data, len, out, &n);
    return r && n == 32 ? 0 : ERR_CRYPTO_CALCULATE;
}

void crypto_hmac_sha256_drop(HmacSha256Key& k) {
    const CryptoSyms* s = link_tongsuo_ver ? &lm_dl_tongsuo : &lm_dl_openssl;
    // The three pointers must be null or live on entry, because crypto_hmac_sha256_key drops the
    // old contents before it builds new ones. They are null afterwards, so a second drop does
    // nothing.
    void** all[] = {&k.inner, &k.outer, &k.work};
    for (void** c : all) {
        if (*c && s->EVP_MD_CTX_free) CRYPTO_FN(s, EVP_MD_CTX_free, fn_free)(*c);
        *c = nullptr;
    }
}

uint32_t crypto_hmac_sha256_key(HmacSha256Key& k, const void* key, int key_len) {
    crypto_hmac_sha256_drop(k);
    if (!lm_alg.err_str_get) return ERR_CRYPTO_DL_ERROR;
    const CryptoSyms* s = link_tongsuo_ver ? &lm_dl_tongsuo : &lm_dl_openssl;
    if (!s->EVP_MD_CTX_new || !s->EVP_MD_CTX_free || !s->EVP_MD_CTX_copy_ex || !s->EVP_DigestInit_ex ||
        !s->EVP_DigestUpdate || !s->EVP_DigestFinal_ex || !s->EVP_sha256)
        return ERR_CRYPTO_DL_ERROR;
    // HMAC replaces a key longer than SHA-256's 64-byte block by its digest. That step is not done
    // here, so such a key is refused.
    if (key_len < 0 || key_len > 64) return ERR_CRYPTO_CALCULATE;
    const void* md = CRYPTO_FN(s, EVP_sha256, fn_getter)();
    uint8_t pad[64];
    bool ok = true;
    for (int half = 0; half < 2 && ok; half++) {
        // The context is stored in k before it is tested, so the drop below frees it whichever
        // later step fails.
        void* c = CRYPTO_FN(s, EVP_MD_CTX_new, fn_new)();
        (half ? k.outer : k.inner) = c;
        memset(pad, half ? 0x5c : 0x36, sizeof pad);
        for (int i = 0; i < key_len; i++) pad[i] ^= ((const uint8_t*)key)[i];
        ok = c && CRYPTO_FN(s, EVP_DigestInit_ex, fn_EVP_DigestInit_ex)(c, md, nullptr) > 0 &&
             CRYPTO_FN(s, EVP_DigestUpdate, fn_EVP_DigestUpdate)(c, pad, sizeof pad) > 0;
    }
    memset(pad, 0, sizeof pad);
    // work is made last, so a non-null work means that inner and outer are ready too; the keyed
    // call tests nothing else.
    k.work = ok ? CRYPTO_FN(s, EVP_MD_CTX_new, fn_new)() : nullptr;
    if (!k.work) {
        crypto_hmac_sha256_drop(k);
        return ERR_CRYPTO_CALCULATE;
    }
    return 0;
}

uint32_t crypto_hmac_sha256_keyed(HmacSha256Key& k, const uint8_t* data, size_t len, uint8_t out[32]) {
    if (!k.work) return ERR_CRYPTO_DL_ERROR;
    const CryptoSyms* s = link_tongsuo_ver ? &lm_dl_tongsuo : &lm_dl_openssl;
    auto copy = CRYPTO_FN(s, EVP_MD_CTX_copy_ex, fn_EVP_MD_CTX_copy_ex);
    auto update = CRYPTO_FN(s, EVP_DigestUpdate, fn_EVP_DigestUpdate);
    auto final = CRYPTO_FN(s, EVP_DigestFinal_ex, fn_EVP_DigestFinal_ex);
    uint8_t inner[32];
    unsigned int n = 0, m = 0;
    // Only the copy in work is advanced. inner and outer keep the state just after their pads and
    // serve the next message unchanged.
    bool ok = copy(k.work, k.inner) > 0 && update(k.work, data, len) > 0 && final(k.work, inner, &n) > 0 && n == 32 &&
              copy(k.work, k.outer) > 0 && update(k.work, inner, 32) > 0 && final(k.work, out, &m) > 0 && m == 32;
    return ok ? 0 : ERR_CRYPTO_CALCULATE;
}
