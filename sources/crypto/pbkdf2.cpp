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
