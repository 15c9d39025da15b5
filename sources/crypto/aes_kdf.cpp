// AES with key derivation (HKDF or PBKDF2 with SHA-512) over the OpenSSL
// symbol table. A derivation that was asked for and accepted always replaces
// the key: a failing derivation raises 1409, so the cipher never runs with
// the raw key text in place of a derived one.
#include "sources/crypto/aes_kdf.h"

#include <cstring>

#include "runtime/error.h"
#include "sources/crypto/syms.h"

namespace {

// Encrypts and decrypts AES data with a key that is used as given or first derived from the
// caller's text. Both entry points go through openssl_cipher_ctx_init, which chooses the key and
// mode and writes chain_mode and kind back into the parameter block; they must call it before
// reading those fields to decide on padding. Library functions are reached through a symbol table,
// and each function asks for the symbols it needs before it creates anything. Guard objects
// release contexts and buffers when a step raises.
#define S (&lm_dl_openssl)

struct AesMode {
    const char* name;
    uint32_t kind;
    uint32_t chain;
};

// The first row is the default when no mode name is given, so the order matters. Only the ECB and
// CBC rows get padding, and only the ECB rows work without an IV.
const AesMode aes_mode_table[] = {
    {"AES-128-ECB", CK_AES128, CM_ECB}, {"AES-192-ECB", CK_AES192, CM_ECB}, {"AES-256-ECB", CK_AES256, CM_ECB},
    {"AES-128-CBC", CK_AES128, CM_CBC}, {"AES-192-CBC", CK_AES192, CM_CBC}, {"AES-256-CBC", CK_AES256, CM_CBC},
    {"AES-128-CFB", CK_AES128, CM_CFB}, {"AES-192-CFB", CK_AES192, CM_CFB}, {"AES-256-CFB", CK_AES256, CM_CFB},
    {"AES-128-OFB", CK_AES128, CM_OFB}, {"AES-192-OFB", CK_AES192, CM_OFB}, {"AES-256-OFB", CK_AES256, CM_OFB},
};

inline char fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// True when the name's characters within len, up to its end, are a leading
// part of the keyword (case-insensitive).
bool selects(const char* name, int32_t len, const char* keyword) {
    size_t kw = strlen(keyword);
    for (int32_t i = 0; i < len && name[i]; i++) {
        if ((size_t)i >= kw || fold(name[i]) != keyword[i]) return false;
    }
    return true;
}

// Reads n bytes of both texts without looking for a terminator, so the caller must have compared
// the lengths first.
bool equal_fold(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Base-10 with leading spaces and a sign; stops at the first non-digit
// ("abc" reads 0). Saturates far outside the accepted range.
int64_t read_count(const char* s) {
    while (*s == ' ') s++;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+') s++;
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        if (v < 100000000) v = v * 10 + (*s - '0');
    return neg ? -v : v;
}

// Frees the key context on every way out, a raised error included; a null pointer is left alone.
// Do not copy it, since both copies would free the same context.
struct PkeyCtx {
    void* p;
    ~PkeyCtx() {
        if (p) CRYPTO_FN(S, EVP_PKEY_CTX_free, fn_free)(p);
    }
};

// HKDF-SHA-512 over the key text into out (32 bytes).
void derive_hkdf(const AesCryptParam* a, uint8_t out[32]) {
    CRYPTO_NEED(S, EVP_PKEY_derive_init);
    CRYPTO_NEED(S, EVP_PKEY_derive);
    CRYPTO_NEED(S, EVP_sha512);
    CRYPTO_NEED(S, EVP_PKEY_CTX_free);
    CRYPTO_NEED(S, EVP_PKEY_CTX_new_id);
    CRYPTO_NEED(S, EVP_PKEY_CTX_ctrl);
    // The library's HKDF controls: -1 any key type, the derive operation
    // (1024, and 2048 from version 3 on, which renumbered it), 4099 digest,
    // 4100 salt, 4101 key, 4102 info.
    const int op = ossl_ge_300(link_openssl_ver) ? 2048 : 1024;
    PkeyCtx ctx{CRYPTO_FN(S, EVP_PKEY_CTX_new_id, fn_EVP_PKEY_CTX_new_id)(1036, nullptr)};
    if (!ctx.p) crypto_calc_error();
    fn_EVP_PKEY_CTX_ctrl ctrl = CRYPTO_FN(S, EVP_PKEY_CTX_ctrl, fn_EVP_PKEY_CTX_ctrl);
    const char* salt = a->salt ? a->salt : "";
    // In and out: the room in the buffer before the call, the length written after it. That is why
    // the result is also compared with 32.
    size_t n = 32;
    // The order is needed: initialise, set the digest, salt, optional info and key, then derive.
    // The chain stops at the first failure. OpenSSL reports failure here as 0 or a negative
    // number, hence the tests for at least 1 instead of non-zero.
    bool ok = CRYPTO_FN(S, EVP_PKEY_derive_init, fn_EVP_PKEY_derive_init)(ctx.p) >= 1 &&
              ctrl(ctx.p, -1, op, 4099, 0, (void*)CRYPTO_FN(S, EVP_sha512, fn_getter)()) >= 1 &&
              ctrl(ctx.p, -1, op, 4100, (int)strlen(salt), (void*)salt) >= 1 &&
              (!a->info || ctrl(ctx.p, -1, op, 4102, (int)strlen(a->info), (void*)a->info) >= 1) &&
              ctrl(ctx.p, -1, op, 4101, (int)a->key_len, (void*)a->key) >= 1 &&
              CRYPTO_FN(S, EVP_PKEY_derive, fn_EVP_PKEY_derive)(ctx.p, out, &n) >= 1;
    if (!ok || n != 32) crypto_calc_error();
}

// PBKDF2-HMAC-SHA-512 over the key text into out (32 bytes).
void derive_pbkdf2(const AesCryptParam* a, uint8_t out[32]) {
    CRYPTO_NEED(S, EVP_sha512);
    CRYPTO_NEED(S, PKCS5_PBKDF2_HMAC);
    // For this derivation info carries the iteration count as text, where HKDF takes it as its
    // info input. Without it 1000 is used; "999", "65536" and "abc", which reads as 0, are
    // refused.
    int64_t count = a->info ? read_count(a->info) : 1000;
    if (count < 1000 || count > 65535) crypto_param_error();
    const char* salt = a->salt ? a->salt : "";
    int r = CRYPTO_FN(S, PKCS5_PBKDF2_HMAC, fn_PKCS5_PBKDF2_HMAC)(
        (const char*)a->key, (int)a->key_len, (const unsigned char*)salt, (int)strlen(salt), (int)count,
        CRYPTO_FN(S, EVP_sha512, fn_getter)(), 32, out);
    if (r != 1) crypto_calc_error();
}

// Owns the cipher context from openssl_cipher_ctx_init, so the later steps of both entry points
// can raise without leaking it.
struct CipherGuard {
    void* ctx;
    ~CipherGuard() {
        if (ctx) CRYPTO_FN(S, EVP_CIPHER_CTX_free, fn_free)(ctx);
    }
};

}  // namespace

CipherCtx* openssl_cipher_ctx_init(AesCryptParam* a, bool encrypt) {
    // Always 32 bytes, enough for AES-256; the smaller kinds need only 16 or 24 of them. key may
    // point into this array, so it has to live until cr_cipher_init returns.
    uint8_t derived[32];
    const uint8_t* key = a->key;
    if (a->kdf_name) {
        if (selects(a->kdf_name, a->kdf_name_len, "hkdf")) {
            derive_hkdf(a, derived);
            key = derived;
        } else if (selects(a->kdf_name, a->kdf_name_len, "pbkdf2_hmac")) {
            derive_pbkdf2(a, derived);
            key = derived;
        }
    }
    const AesMode* mode = &aes_mode_table[0];
    // Only a length of 0 selects the default. A name that is given must match a row in full
    // length, ignoring case; no leading part is accepted here, unlike the derivation name.
    if (a->mode_name_len != 0) {
        mode = nullptr;
        for (const AesMode& m : aes_mode_table) {
            if (a->mode_name && (size_t)a->mode_name_len == strlen(m.name) &&
                equal_fold(a->mode_name, m.name, strlen(m.name))) {
                mode = &m;
                break;
            }
        }
        if (!mode) crypto_param_error();
    }
    // Stored for the callers, which read both fields after this function to pad or unpad.
    a->chain_mode = mode->chain;
    a->kind = mode->kind;
    // An IV that is null or starts with a zero byte counts as not given. That is accepted for ECB
    // alone, which uses no IV, so the block passed there merely fills the argument.
    if (!a->iv || a->iv[0] == 0) {
        if (mode->chain != CM_ECB) crypto_param_error();
        static const uint8_t zero_iv[16] = {};
        return cr_cipher_init(S, (int)mode->kind, key, zero_iv, (int)mode->chain, encrypt);
    }
    return cr_cipher_init(S, (int)mode->kind, key, a->iv, (int)mode->chain, encrypt);
}

uint8_t* openssl_aes_enc(AesCryptParam* a, uint32_t* out_len) {
    CRYPTO_NEED(S, EVP_CIPHER_CTX_block_size);
    CRYPTO_NEED(S, EVP_CIPHER_CTX_set_padding);
    CRYPTO_NEED(S, EVP_EncryptUpdate);
    CRYPTO_NEED(S, EVP_EncryptFinal);
    CRYPTO_NEED(S, EVP_CIPHER_CTX_free);
    CipherGuard ctx{openssl_cipher_ctx_init(a, true)};
    // Padding adds at most one 16-byte block, so this is room enough. The sum is formed in 64 bits
    // because a length near the 32-bit limit would wrap.
    CryptoBuf scratch((uint64_t)a->input_len + 16);
    bool padded = a->chain_mode == CM_CBC || a->chain_mode == CM_ECB;
    const uint8_t* data = a->input;
    uint32_t data_len = a->input_len;
    // The library's own padding is off because pad_data applies the mode asked for in pad_mode;
    // leaving both on would pad twice. CFB and OFB work on any length, so their input goes in
    // unchanged.
    bool ok = CRYPTO_FN(S, EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(ctx.ctx, 0) == 1;
    if (ok && padded) {
        ok = pad_data(a->input, (int)a->input_len, scratch.p, &data_len, (int)a->kind, (int)a->pad_mode) == 1;
        data = scratch.p;
    }
    int bs = CRYPTO_FN(S, EVP_CIPHER_CTX_block_size, fn_EVP_CIPHER_CTX_block_size)(ctx.ctx);
    // Sized from the unpadded length plus one block: 16 bytes in ECB become 32 after padding, and
    // 16 + 16 holds them. For the stream modes the library reports a block size of 1.
    CryptoBuf out((uint64_t)a->input_len + (uint64_t)(bs > 0 ? bs : 16));
    // Failures of the earlier steps are collected in ok and raised here, before the cipher touches
    // the data.
    if (!ok || !cr_update_final(S, ctx.ctx, true, out.p, data, data_len, out_len)) crypto_calc_error();
    return out.keep();
}

uint8_t* openssl_aes_dec(AesCryptParam* a, uint32_t* out_len) {
    CRYPTO_NEED(S, EVP_CIPHER_CTX_block_size);
    CRYPTO_NEED(S, EVP_CIPHER_CTX_set_padding);
    CRYPTO_NEED(S, EVP_DecryptUpdate);
    CRYPTO_NEED(S, EVP_DecryptFinal);
    CRYPTO_NEED(S, EVP_CIPHER_CTX_free);
    CipherGuard ctx{openssl_cipher_ctx_init(a, false)};
    bool ok = CRYPTO_FN(S, EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(ctx.ctx, 0) == 1;
    int bs = CRYPTO_FN(S, EVP_CIPHER_CTX_block_size, fn_EVP_CIPHER_CTX_block_size)(ctx.ctx);
    CryptoBuf out((uint64_t)a->input_len + (uint64_t)(bs > 0 ? bs : 16));
    uint32_t n = 0;
    ok = ok && cr_update_final(S, ctx.ctx, false, out.p, a->input, a->input_len, &n);
    // Mirrors the encryption: only the padded modes are unpadded, in place, and n shrinks from the
    // decrypted length to the length of the text.
    if (ok && (a->chain_mode == CM_CBC || a->chain_mode == CM_ECB))
        ok = unpad_data(out.p, (int)n, &n, (int)a->kind, (int)a->pad_mode) == 1;
    // A failed cipher step and bad padding raise the same error. The caller's out_len is written
    // only after this point, so it keeps its old value on failure.
    if (!ok) crypto_calc_error();
    *out_len = n;
    // Hands the buffer over to the caller, who has to free it from then on.
    return out.keep();
}
