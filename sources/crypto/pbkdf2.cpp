// PBKDF2-HMAC-SHA-512 over the bound provider's symbol table. It answers a
// status instead of raising: the login check must refuse, not fail, when the
// provider cannot compute.
#include "sources/crypto/crypto.h"
#include "runtime/err_names.h"
#include "sources/crypto/syms.h"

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
