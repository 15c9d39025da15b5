// Digests and AES of character values: MD5 and MD5_OLD (the own routines),
// SHA, SHA1, SHA2 and STANDARD_HASH (the provider's hash operation), and
// AES_ENCRYPT and AES_DECRYPT (the provider's AES with optional key
// derivation). Inputs are the values' bytes as stored, without conversion.
#include <cstring>

#include "charset/hash.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "sources/crypto/aes_kdf.h"
#include "sources/crypto/crypto.h"
#include "types/string/str_handlers.h"

namespace {

void to_hex(const uint8_t* d, int n, bool upper, char* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < n; i++) {
        // The high half of the byte goes first, so 0xAF gives 'A' then 'F'. No terminator is
        // written, and out needs 2 * n bytes.
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
}

void hex_result(LMVar* r, const uint8_t* d, int n, bool upper) {
    // Exactly enough for the longest digest used here, 64 bytes as 128 digits, so n must not
    // exceed 64.
    char text[128];
    to_hex(d, n, upper, text);
    SetData(r, text, (uint32_t)(2 * n));
}

// Callers depend on this not returning: they go on to use the argument or index they have just
// tested.
[[noreturn]] void param_error() {
    lm_raise(3, 578);
    throw_ex(3, 578);
}

void need_provider() {
    if (!lm_alg.hash) {
        lm_raise(3, ERR_CRYPTO_ALG_IMPL_ERROR, "No valid crypto algorithm implementation");
        throw_ex(3, ERR_CRYPTO_ALG_IMPL_ERROR);
    }
}

bool equal_fold(const char* a, size_t n, const char* word) {
    // Comparing lengths first lets a be unterminated cell bytes and rules out a mere prefix: "SHA"
    // does not match "SHA1". Only ASCII letters are folded.
    if (strlen(word) != n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        char w = word[i];
        if (w >= 'a' && w <= 'z') w = (char)(w - 'a' + 'A');
        if (c != w) return false;
    }
    return true;
}

// A zero-terminated copy of a cell's text in the current context.
const char* z_copy(const LMVar* v) {
    char* p = (char*)mc_alloc(curr_mem(), v->len + 1);
    memcpy(p, var_data(v), v->len);
    p[v->len] = 0;
    return p;
}

}  // namespace

void str_to_md5(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    uint8_t d[16];
    str_md5_new(var_data(x), x->len, d);
    hex_result(r, d, 16, true);
}

void str_to_md5_old(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    uint8_t d[16];
    str_md5(var_data(x), x->len, d);
    hex_result(r, d, 16, true);
}

void lm_str_sha1(SysFuncArgs* a, LMVar* r) {
    LMVar* x = &a->args[0];
    if (var_is_null(x)) return SetNull(r);
    // Asked for only after the NULL test, so a NULL input gives NULL even with no provider
    // present.
    need_provider();
    uint8_t d[64];
    lm_alg.hash((const uint8_t*)var_data(x), x->len, d, 3);
    hex_result(r, d, 20, false);
}

void lm_str_sha2(SysFuncArgs* a, LMVar* r) {
    LMVar *x = &a->args[0], *bits = &a->args[1];
    if (var_is_null(x) || var_is_null(bits)) return SetNull(r);
    int64_t n = bits->value.i8;
    // A length of 0 selects the 256-bit digest.
    if (n == 0) n = 256;
    int code;
    switch (n) {
    case 224: code = 4; break;
    case 256: code = 5; break;
    case 384: code = 6; break;
    case 512: code = 7; break;
    // Any other length yields NULL, not an error, and does so before the provider is checked.
    default: return SetNull(r);
    }
    need_provider();
    uint8_t d[64];
    lm_alg.hash((const uint8_t*)var_data(x), x->len, d, code);
    // Bits to bytes: 224 gives 28 bytes, shown as 56 digits.
    hex_result(r, d, (int)(n / 8), false);
}

void standard_hash(SysFuncArgs* a, LMVar* r) {
    if (a->argc > 2) param_error();
    if (a->argc < 1 || var_is_null(&a->args[0])) return SetNull(r);
    static const struct {
        const char* name;
        int code, len;
    } methods[] = {{"SHA1", 3, 20}, {"SHA256", 5, 32}, {"SHA384", 6, 48}, {"SHA512", 7, 64}, {"MD5", 2, 16}};
    // With one argument the index stays at the first entry, SHA1.
    int m = 0;
    if (a->argc == 2) {
        LMVar* meth = &a->args[1];
        m = -1;
        // A NULL method name skips the loop, so m stays -1 and is refused like an unknown name.
        for (int i = 0; i < 5 && !var_is_null(meth); i++)
            if (equal_fold(var_data(meth), meth->len, methods[i].name)) {
                m = i;
                break;
            }
        if (m < 0) param_error();
    }
    need_provider();
    // The text up to its first zero byte.
    LMVar* x = &a->args[0];
    // Five bytes 'a', 'b', 0, 'c', 'd' are digested as two here, whereas lm_str_sha1 digests all
    // five.
    size_t len = strnlen(var_data(x), x->len);
    uint8_t d[64];
    lm_alg.hash((const uint8_t*)var_data(x), len, d, methods[m].code);
    hex_result(r, d, methods[m].len, false);
}

// Reads the AES arguments into p (the caller zeroed it).
void get_aes_param(int argc, LMVar* args, AesCryptParam* p) {
    // Input, mode name, IV and KDF name are borrowed from the argument cells, so those must
    // outlive p; only the key, salt and info are copied.
    p->input = (const uint8_t*)var_data(&args[0]);
    p->input_len = args[0].len;
    // A 40-byte key is cut to its first 32 bytes. A 10-byte key keeps length 10, and the rest of
    // p->key stays zero from the caller's memset.
    p->key_len = args[1].len < 32 ? args[1].len : 32;
    memcpy(p->key, var_data(&args[1]), p->key_len);
    p->pad_mode = PAD_PKCS5;
    if (argc >= 3 && !var_is_null(&args[2])) {
        p->mode_name = var_data(&args[2]);
        p->mode_name_len = (int32_t)args[2].len;
    }
    // An IV under 16 bytes counts as absent, leaving the pointer null.
    if (argc >= 4 && !var_is_null(&args[3]) && args[3].len >= 16) p->iv = (const uint8_t*)var_data(&args[3]);
    if (argc >= 5) {
        LMVar* k = &args[4];
        // Unlike the other optional arguments, a KDF name that is present may not be NULL.
        if (var_is_null(k) || k->len < 4 ||
            !(equal_fold(var_data(k), k->len, "hkdf") || equal_fold(var_data(k), k->len, "pbkdf2_hmac")))
            param_error();
        p->kdf_name = var_data(k);
        p->kdf_name_len = (int32_t)k->len;
    }
    if (argc >= 6 && !var_is_null(&args[5])) p->salt = z_copy(&args[5]);
    if (argc >= 7 && !var_is_null(&args[6])) p->info = z_copy(&args[6]);
}

namespace {

void aes_run(SysFuncArgs* a, LMVar* r, bool enc) {
    if (a->argc < 2 || a->argc > 7) param_error();
    if (var_is_null(&a->args[0]) || var_is_null(&a->args[1])) return SetNull(r);
    need_provider();
    AesCryptParam p;
    // get_aes_param sets only what was supplied, so absent options must already read as null or
    // zero.
    memset(&p, 0, sizeof(p));
    get_aes_param(a->argc, a->args, &p);
    uint32_t n = 0;
    uint8_t* out = enc ? openssl_aes_enc(&p, &n) : openssl_aes_dec(&p, &n);
    // The result has to be stored before the output buffer is wiped and freed below.
    SetData(r, out, n);
    // The derived or raw key and the plaintext leave no copy behind.
    memset(p.key, 0, sizeof(p.key));
    if (!enc) memset(out, 0, n);
    mc_free(out);
}

}  // namespace

void aes_encrypt(SysFuncArgs* a, LMVar* r) { aes_run(a, r, true); }
void aes_decrypt(SysFuncArgs* a, LMVar* r) { aes_run(a, r, false); }
