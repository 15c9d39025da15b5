// The algorithm wrappers both providers share: random bytes, error text,
// digests and HMAC, the DES and AES families and RC4. Each body calls the
// library only through the symbol table it is given and tests every entry of
// a task before its first library call. Library contexts and scratch
// buffers are released on every path, errors included (guards below).
#include <cstdio>
#include <cstring>

#include "runtime/error.h"
#include "sources/crypto/syms.h"

// Raises the missing-entry error with the entry's name in its text. Like the two helpers below it,
// it must not come back to its caller: family_cipher and cr_hmac would go on with an unassigned
// variable if it or crypto_param_error returned.
void crypto_missing(const char* name) {
    char text[128];
    snprintf(text, sizeof(text), "Not found function: %s", name);
    lm_raise(3, ERR_CRYPTO_DL_ERROR, text);
    throw_ex(3, ERR_CRYPTO_DL_ERROR);
}

void crypto_param_error() {
    lm_raise(3, 578);  // "参数错误"
    throw_ex(3, 578);
}

void crypto_calc_error() {
    lm_raise(3, ERR_CRYPTO_CALCULATE);
    throw_ex(3, ERR_CRYPTO_CALCULATE);
}

namespace {

// A library object freed through the given entry when the guard ends.
struct LibObj {
    void* obj;
    void* free_fn;
    LibObj(void* o, void* f) : obj(o), free_fn(f) {}
    ~LibObj() {
        // A null object, or a table without the free entry, makes the guard do nothing, so it can
        // be built straight from a library call whose result is only tested afterwards.
        if (obj && free_fn) ((fn_free)free_fn)(obj);
    }
    // Hands ownership to the caller: clearing obj keeps the destructor from freeing what is being
    // returned.
    void* release() {
        void* o = obj;
        obj = nullptr;
        return o;
    }
};

}  // namespace

uint64_t cr_err_str_get(const CryptoSyms* s, uint32_t err_idx, char* buf, uint64_t buf_len) {
    CRYPTO_NEED(s, ERR_get_error);
    CRYPTO_NEED(s, ERR_error_string_n);
    // ERR_get_error takes the oldest error off the library's queue. This happens before buf is
    // looked at, so a call with a null or zero-length buffer still consumes one entry and returns
    // 0.
    unsigned long code = CRYPTO_FN(s, ERR_get_error, fn_ERR_get_error)();
    char lib_text[2048];
    memset(lib_text, 0, sizeof(lib_text));
    CRYPTO_FN(s, ERR_error_string_n, fn_ERR_error_string_n)(code, lib_text, sizeof(lib_text));
    if (!buf || buf_len == 0) return 0;
    int n;
    if (err_idx == ERR_CRYPTO_COM_IMPL_ERROR || err_idx == ERR_CRYPTO_ALG_IMPL_ERROR ||
        err_idx == ERR_CRYPTO_SSL_IMPL_ERROR) {
        // The row's message has one %s, which takes the library's text.
        const ErrInfo* ei = get_err_info((int32_t)err_idx);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        n = snprintf(buf, buf_len, ei->msg, lib_text);
#pragma GCC diagnostic pop
    } else {
        n = snprintf(buf, buf_len, "Invalid Crypto ERROR number: %d", (int)err_idx);
    }
    if (n < 0) n = 0;
    // snprintf returns the length the full text would have had, so a cut text is reported as what
    // really fits. With buf_len 16 and a 40-character message the result is 15, the terminator not
    // counted.
    return (uint64_t)n < buf_len ? (uint64_t)n : buf_len - 1;
}

uint32_t cr_random_bytes(const CryptoSyms* s, uint64_t count, uint8_t* buf) {
    CRYPTO_NEED(s, RAND_bytes);
    // RAND_bytes reports success only as 1; every other result becomes the error code. Failure is
    // returned here, not raised, so the caller has to test it.
    return CRYPTO_FN(s, RAND_bytes, fn_RAND_bytes)(buf, (int)count) == 1 ? 0 : ERR_CRYPTO_COM_IMPL_ERROR;
}

uint32_t cr_alg_init(const CryptoSyms* s) {
    CRYPTO_NEED(s, OPENSSL_init_crypto);
    // Crypto error strings, all ciphers and digests, async, fork handling.
    return CRYPTO_FN(s, OPENSSL_init_crypto, fn_OPENSSL_init_crypto)(0x2010E, nullptr) == 1
               ? 0
               : ERR_CRYPTO_ALG_IMPL_ERROR;
}

// The providers loaded at boot (only the boot thread writes this), kept so
// that the shutdown can release them before it closes the library.
static void* loaded_providers[8];
// Slots below this count hold live handles. Loading appends at the end and unloading takes from
// the end, so the count and the array must change together.
static int n_loaded_providers;

void cr_provider_load(const CryptoSyms* s, void* lib_ctx, const char* name) {
    CRYPTO_NEED(s, OSSL_PROVIDER_load);
    // A loaded provider stays loaded for the life of the process.
    void* p = CRYPTO_FN(s, OSSL_PROVIDER_load, fn_OSSL_PROVIDER_load)(lib_ctx, name);
    // A failed load raises nothing and is simply not recorded. The bound keeps the index inside
    // the array.
    if (p && n_loaded_providers < 8) loaded_providers[n_loaded_providers++] = p;
}

// Releases the providers in reverse order of loading. The count drops before each slot is read, so
// it ends at 0 and a second call does nothing; a table without the unload entry raises nothing
// either.
void cr_provider_unload_all(const CryptoSyms* s) {
    while (n_loaded_providers > 0) {
        void* p = loaded_providers[--n_loaded_providers];
        if (s->OSSL_PROVIDER_unload) CRYPTO_FN(s, OSSL_PROVIDER_unload, fn_OSSL_PROVIDER_unload)(p);
    }
}

// ---- digests and HMAC ----

uint8_t* cr_digest(const CryptoSyms* s, void* md, const char* md_name, const uint8_t* data, uint64_t len,
                   uint8_t* out) {
    CRYPTO_NEED(s, EVP_MD_CTX_new);
    // md is the address of a getter such as EVP_sha256, not the digest itself. It may arrive null
    // from cr_hash_entry, and md_name is there to name it in the error.
    if (!md) crypto_missing(md_name);
    CRYPTO_NEED(s, EVP_DigestInit_ex);
    CRYPTO_NEED(s, EVP_DigestUpdate);
    CRYPTO_NEED(s, EVP_DigestFinal_ex);
    CRYPTO_NEED(s, EVP_MD_CTX_free);
    CRYPTO_NEED(s, ERR_get_error);
    CRYPTO_NEED(s, ERR_error_string_n);
    bool ok;
    {
        // The guard lives in this inner block so that the context is freed before the error text
        // is fetched and raised. The && chain stops at the first failing step, and a null context
        // already makes ok false.
        LibObj ctx(CRYPTO_FN(s, EVP_MD_CTX_new, fn_new)(), s->EVP_MD_CTX_free);
        // The getter is called here to obtain the digest. The final step is given no length
        // pointer, so the caller must know the digest size and provide that much room in out, for
        // example 32 bytes for SHA-256.
        ok = ctx.obj && CRYPTO_FN(s, EVP_DigestInit_ex, fn_EVP_DigestInit_ex)(ctx.obj, ((fn_getter)md)(), nullptr) > 0 &&
             CRYPTO_FN(s, EVP_DigestUpdate, fn_EVP_DigestUpdate)(ctx.obj, data, (size_t)len) > 0 &&
             CRYPTO_FN(s, EVP_DigestFinal_ex, fn_EVP_DigestFinal_ex)(ctx.obj, out, nullptr) > 0;
    }
    if (ok) return out;
    char text[256];
    memset(text, 0, sizeof(text));
    unsigned long e = CRYPTO_FN(s, ERR_get_error, fn_ERR_get_error)();
    CRYPTO_FN(s, ERR_error_string_n, fn_ERR_error_string_n)(e, text, sizeof(text));
    lm_raise(3, ERR_FUNC_OPENSSL_HASH, text);
    throw_ex(3, ERR_FUNC_OPENSSL_HASH);
}

// True means the code is known, not that the library has the digest: *entry can still be null,
// which cr_digest then reports under *name. For an unknown code both outputs stay untouched.
bool cr_hash_entry(const CryptoSyms* s, int code, void** entry, const char** name) {
    switch (code) {
    case 1: *entry = s->EVP_md4, *name = "EVP_md4"; return true;
    case 2: *entry = s->EVP_md5, *name = "EVP_md5"; return true;
    case 3: *entry = s->EVP_sha1, *name = "EVP_sha1"; return true;
    case 4: *entry = s->EVP_sha224, *name = "EVP_sha224"; return true;
    case 5: *entry = s->EVP_sha256, *name = "EVP_sha256"; return true;
    case 6: *entry = s->EVP_sha384, *name = "EVP_sha384"; return true;
    case 7: *entry = s->EVP_sha512, *name = "EVP_sha512"; return true;
    }
    return false;
}

uint8_t* cr_hmac(const CryptoSyms* s, const void* key, int key_len, const uint8_t* data, uint64_t len, uint8_t* out,
                 uint32_t* out_len, int kind) {
    // Both digest getters are required even though kind selects only one of them: 1 takes MD5, 2
    // takes SHA-1, and another kind raises 578.
    CRYPTO_NEED(s, HMAC);
    CRYPTO_NEED(s, EVP_md5);
    CRYPTO_NEED(s, EVP_sha1);
    const void* md;
    if (kind == 1) md = CRYPTO_FN(s, EVP_md5, fn_getter)();
    else if (kind == 2) md = CRYPTO_FN(s, EVP_sha1, fn_getter)();
    else crypto_param_error();
    unsigned int n = out_len ? *out_len : 0;
    unsigned char* r = CRYPTO_FN(s, HMAC, fn_HMAC)(md, key, key_len, data, (size_t)len, out, &n);
    // A null result is handed back instead of raised, and *out_len then keeps the value the caller
    // put there.
    if (r && out_len) *out_len = n;
    return r;
}

// ---- block ciphers ----

namespace {

// The four cipher getters of a kind, by chaining mode CBC, CFB, ECB, OFB.
struct CipherFamily {
    // Byte offsets into CryptoSyms instead of function pointers, so one constant table serves
    // whichever symbol table a call passes in.
    size_t off[4];
    const char* name[4];
};

// Offset and name come from the same macro argument, so the name reported as missing is the entry
// that was tested. The arguments must follow the order CBC, CFB, ECB, OFB, because family_cipher
// indexes by it.
#define CF_ROW(a, b, c, d) \
    {{offsetof(CryptoSyms, a), offsetof(CryptoSyms, b), offsetof(CryptoSyms, c), offsetof(CryptoSyms, d)}, {#a, #b, #c, #d}}
// family_of picks rows by position, and the numbers at the row ends are kinds, not indexes: kind 6
// is at index 3. A row inserted in the middle means changing family_of too.
const CipherFamily families[] = {
    CF_ROW(EVP_des_cbc, EVP_des_cfb64, EVP_des_ecb, EVP_des_ofb),                          // 1 DES
    CF_ROW(EVP_des_ede_cbc, EVP_des_ede_cfb64, EVP_des_ede_ecb, EVP_des_ede_ofb),          // 2 two keys
    CF_ROW(EVP_des_ede3_cbc, EVP_des_ede3_cfb64, EVP_des_ede3_ecb, EVP_des_ede3_ofb),      // 3 three keys
    CF_ROW(EVP_aes_128_cbc, EVP_aes_128_cfb128, EVP_aes_128_ecb, EVP_aes_128_ofb),         // 6
    CF_ROW(EVP_aes_192_cbc, EVP_aes_192_cfb128, EVP_aes_192_ecb, EVP_aes_192_ofb),         // 7
    CF_ROW(EVP_aes_256_cbc, EVP_aes_256_cfb128, EVP_aes_256_ecb, EVP_aes_256_ofb),         // 8
};
#undef CF_ROW

// Password-based DES shares the plain DES row, since only the way its key is made differs. An
// unlisted kind gives null, which cr_cipher_init turns into 578.
const CipherFamily* family_of(int kind) {
    switch (kind) {
    case CK_DES: case CK_PBE_MD5_DES: return &families[0];
    case CK_3DES_2KEY: return &families[1];
    case CK_3DES: return &families[2];
    case CK_AES128: return &families[3];
    case CK_AES192: return &families[4];
    case CK_AES256: return &families[5];
    }
    return nullptr;
}

// Reads the pointer stored at the given byte offset of the table; off must come from offsetof on a
// pointer member.
void* entry_at(const CryptoSyms* s, size_t off) { return *(void* const*)((const char*)s + off); }

// All four modes of the family must be present, even though a call uses one, so a missing entry is
// reported whatever mode was asked for.
void need_family(const CryptoSyms* s, const CipherFamily* f) {
    for (int i = 0; i < 4; i++)
        if (!entry_at(s, f->off[i])) crypto_missing(f->name[i]);
}

// The library cipher of a family for a chaining mode; 578 for another mode.
const void* family_cipher(const CryptoSyms* s, const CipherFamily* f, int mode) {
    int i;
    switch (mode) {
    case CM_CBC: i = 0; break;
    case CM_CFB: i = 1; break;
    case CM_ECB: i = 2; break;
    case CM_OFB: i = 3; break;
    default: crypto_param_error();
    }
    return ((fn_getter)entry_at(s, f->off[i]))();
}

// Block size in bytes, 8 for the DES kinds and 16 for AES. The 0 for an unknown kind makes
// pad_data and unpad_data refuse before they divide by it or compare with it.
int block_size_of(int kind) {
    switch (kind) {
    case 1: case 2: case 3: case 5: return 8;
    case 4: case 6: case 7: case 8: return 16;
    }
    return 0;
}

// CBC and ECB work on whole blocks and need padding. CFB and OFB act as stream modes: 5 bytes in
// give 5 bytes out, and the pad argument of the block calls is not used.
bool padded_mode(int mode) { return mode == CM_CBC || mode == CM_ECB; }

// A new cipher context under a guard; 1409 when the library makes none.
void* new_cipher_ctx(const CryptoSyms* s) {
    // Returns the bare pointer; each caller puts it into a LibObj at once, so that a later raise
    // frees it.
    void* c = CRYPTO_FN(s, EVP_CIPHER_CTX_new, fn_new)();
    if (!c) crypto_calc_error();
    return c;
}

}  // namespace

CipherCtx* cr_cipher_init(const CryptoSyms* s, int kind, const uint8_t* key, const uint8_t* iv, int mode,
                          bool encrypt) {
    const CipherFamily* f = family_of(kind);
    // family_of does return a row for the password-based kind, but its key must first be derived
    // from password and salt, so it is refused here and belongs to cr_pbe_md5des_init.
    if (!f || kind == CK_PBE_MD5_DES) crypto_param_error();
    CRYPTO_NEED(s, EVP_CIPHER_CTX_new);
    need_family(s, f);
    CRYPTO_NEED(s, EVP_EncryptInit_ex);
    CRYPTO_NEED(s, EVP_DecryptInit_ex);
    CRYPTO_NEED(s, EVP_CIPHER_CTX_free);
    // ECB reads no IV, but callers always hand one over.
    if (!key || !iv) crypto_param_error();
    LibObj ctx(new_cipher_ctx(s), s->EVP_CIPHER_CTX_free);
    const void* cipher = family_cipher(s, f, mode);
    fn_EVP_CipherInit_ex init = encrypt ? CRYPTO_FN(s, EVP_EncryptInit_ex, fn_EVP_CipherInit_ex)
                                        : CRYPTO_FN(s, EVP_DecryptInit_ex, fn_EVP_CipherInit_ex);
    // No lengths are passed: the library reads as many key bytes as the cipher defines, 16 for
    // AES-128 and 24 for three-key DES, so the caller's buffer must hold them.
    if (init(ctx.obj, cipher, nullptr, key, iv) == 0) crypto_calc_error();
    // The context leaves the guard and belongs to the caller, who must free it with
    // EVP_CIPHER_CTX_free, as cr_block_enc does through its own guard.
    return (CipherCtx*)ctx.release();
}

CipherCtx* cr_pbe_md5des_init(const CryptoSyms* s, const uint8_t* password, const uint8_t* salt, int mode,
                              bool encrypt) {
    CRYPTO_NEED(s, EVP_CIPHER_CTX_new);
    CRYPTO_NEED(s, PKCS5_pbe_set);
    need_family(s, &families[0]);
    CRYPTO_NEED(s, PKCS5_PBE_keyivgen);
    CRYPTO_NEED(s, EVP_md5);
    CRYPTO_NEED(s, EVP_CIPHER_CTX_free);
    if (!password || !salt) crypto_param_error();
    LibObj ctx(new_cipher_ctx(s), s->EVP_CIPHER_CTX_free);
    // pbeWithMD5AndDES-CBC (10), 1000 iterations, the first 8 salt bytes. The
    // parameter block is freed again when the library provides the routine.
    struct AlgorParams {
        // Mirrors the two leading pointers of the library's X509_ALGOR, just enough to reach the
        // parameter; the order of the members matters.
        void* algorithm;
        void* parameter;
    };
    LibObj algor(CRYPTO_FN(s, PKCS5_pbe_set, fn_PKCS5_pbe_set)(10, 1000, salt, 8), s->X509_ALGOR_free);
    if (!algor.obj) crypto_calc_error();
    // The password is always 24 bytes: the zero bytes after a shorter text
    // are part of it (callers pass a zero-filled 32-byte buffer).
    char pass[24];
    // Reads 24 bytes whatever the text length, so password must point to at least that many.
    memcpy(pass, password, sizeof(pass));
    const void* cipher = family_cipher(s, &families[0], mode);
    // Borrowed from algor and not owned here: algor has to stay alive until the key derivation
    // below is done.
    void* param = ((AlgorParams*)algor.obj)->parameter;
    // Derives key and IV from password, salt and iteration count with MD5 and sets up ctx with
    // them, so no separate init call follows. The final argument fixes the direction, 1 for
    // encryption.
    int r = CRYPTO_FN(s, PKCS5_PBE_keyivgen, fn_PKCS5_PBE_keyivgen)(
        ctx.obj, pass, (int)sizeof(pass), param, cipher, CRYPTO_FN(s, EVP_md5, fn_getter)(), encrypt ? 1 : 0);
    if (r == 0) crypto_calc_error();
    return (CipherCtx*)ctx.release();
}

namespace {

// For the password-based kind, key carries the password and iv the salt; for the other kinds they
// are what their names say.
CipherCtx* init_by_kind(const CryptoSyms* s, bool aes, int kind, const uint8_t* key, const uint8_t* iv, int mode,
                        bool encrypt) {
    bool des_kind = kind == CK_DES || kind == CK_3DES_2KEY || kind == CK_3DES || kind == CK_PBE_MD5_DES;
    bool aes_kind = kind == CK_AES128 || kind == CK_AES192 || kind == CK_AES256;
    // The caller's family flag must agree with the kind, so an AES kind passed to the DES entry
    // point raises 578, and the reverse.
    if (aes ? !aes_kind : !des_kind) crypto_param_error();
    if (kind == CK_PBE_MD5_DES) return cr_pbe_md5des_init(s, key, iv, mode, encrypt);
    return cr_cipher_init(s, kind, key, iv, mode, encrypt);
}

}  // namespace

// Does not test its four entries for null; callers have to do so first. *out_len is set after the
// update and again after the final step, so after a failed final step it holds the update's count
// alone.
bool cr_update_final(const CryptoSyms* s, void* ctx, bool encrypt, uint8_t* out, const uint8_t* in, uint32_t len,
                     uint32_t* out_len) {
    fn_EVP_CipherUpdate update = encrypt ? CRYPTO_FN(s, EVP_EncryptUpdate, fn_EVP_CipherUpdate)
                                         : CRYPTO_FN(s, EVP_DecryptUpdate, fn_EVP_CipherUpdate);
    fn_EVP_CipherFinal final = encrypt ? CRYPTO_FN(s, EVP_EncryptFinal, fn_EVP_CipherFinal)
                                       : CRYPTO_FN(s, EVP_DecryptFinal, fn_EVP_CipherFinal);
    int n1 = 0, n2 = 0;
    if (update(ctx, out, &n1, in, (int)len) != 1) return false;
    *out_len = (uint32_t)n1;
    // The final output goes right behind the n1 bytes already written. With library padding off,
    // CBC and ECB fail here when the input was not a whole number of blocks.
    if (final(ctx, out + n1, &n2) != 1) return false;
    *out_len = (uint32_t)(n1 + n2);
    return true;
}

void cr_block_enc(const CryptoSyms* s, bool aes, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                  uint32_t len, uint8_t* out, uint32_t* out_len, int kind, int mode, int pad) {
    CRYPTO_NEED(s, EVP_CIPHER_CTX_set_padding);
    CRYPTO_NEED(s, EVP_EncryptUpdate);
    CRYPTO_NEED(s, EVP_EncryptFinal);
    CRYPTO_NEED(s, EVP_CIPHER_CTX_free);
    // Room for the worst case, a full extra block: 16 bytes under AES pad to 32. The caller's out
    // needs the same room in the padded modes.
    CryptoBuf scratch((uint64_t)len + (aes ? 16 : 8));
    LibObj ctx(init_by_kind(s, aes, kind, key, iv, mode, true), s->EVP_CIPHER_CTX_free);
    // The library's own padding is switched off because pad_data supplies the scheme that was
    // asked for; leaving it on would add a second padding.
    bool ok = CRYPTO_FN(s, EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(ctx.obj, 0) == 1;
    const uint8_t* data = in;
    uint32_t data_len = len;
    if (ok && padded_mode(mode)) {
        // An unknown scheme returns 0 and ends in the calculation error below, while unpadded
        // input of uneven length raises 578 from inside pad_data.
        ok = pad_data(in, (int)len, scratch.p, &data_len, kind, pad) == 1;
        data = scratch.p;
    }
    if (!ok || !cr_update_final(s, ctx.obj, true, out, data, data_len, out_len)) crypto_calc_error();
}

void cr_block_dec(const CryptoSyms* s, bool aes, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                  uint32_t len, uint8_t* out, uint32_t* out_len, int kind, int mode, int pad) {
    CRYPTO_NEED(s, EVP_CIPHER_CTX_set_padding);
    CRYPTO_NEED(s, EVP_DecryptUpdate);
    CRYPTO_NEED(s, EVP_DecryptFinal);
    CRYPTO_NEED(s, EVP_CIPHER_CTX_free);
    if (aes && (!key || !iv)) crypto_param_error();
    LibObj ctx(init_by_kind(s, aes, kind, key, iv, mode, false), s->EVP_CIPHER_CTX_free);
    // Decrypts straight into out, so out needs room for all len bytes, padding included, and not
    // just for the text.
    bool ok = CRYPTO_FN(s, EVP_CIPHER_CTX_set_padding, fn_EVP_CIPHER_CTX_set_padding)(ctx.obj, 0) == 1 &&
              cr_update_final(s, ctx.obj, false, out, in, len, out_len);
    if (ok) {
        // Only shortens *out_len; the padding bytes themselves stay in out behind the reported
        // length.
        if (padded_mode(mode)) ok = unpad_data(out, (int)*out_len, out_len, kind, pad) == 1;
    }
    if (!ok) crypto_calc_error();
}

// RC4 combines the data with a key stream, so the same call encrypts and decrypts and the output
// is as long as the input.
uint8_t* cr_rc4(const CryptoSyms* s, const uint8_t* in, uint64_t len, const uint8_t* key, uint8_t* out) {
    CRYPTO_NEED(s, EVP_CIPHER_CTX_new);
    CRYPTO_NEED(s, EVP_rc4);
    CRYPTO_NEED(s, EVP_CIPHER_CTX_free);
    CRYPTO_NEED(s, EVP_EncryptInit);
    CRYPTO_NEED(s, EVP_EncryptUpdate);
    CRYPTO_NEED(s, EVP_EncryptFinal);
    if (!in || !out || !key) crypto_param_error();
    LibObj ctx(new_cipher_ctx(s), s->EVP_CIPHER_CTX_free);
    // The cipher's default key length, 16 bytes, from the start of key.
    int n1 = 0, n2 = 0;
    // The null argument is the IV, which RC4 does not have.
    bool ok = CRYPTO_FN(s, EVP_EncryptInit, fn_EVP_EncryptInit)(ctx.obj, CRYPTO_FN(s, EVP_rc4, fn_getter)(), key,
                                                                 nullptr) == 1 &&
              CRYPTO_FN(s, EVP_EncryptUpdate, fn_EVP_CipherUpdate)(ctx.obj, out, &n1, in, (int)len) == 1 &&
              CRYPTO_FN(s, EVP_EncryptFinal, fn_EVP_CipherFinal)(ctx.obj, out + n1, &n2) == 1;
    if (!ok) crypto_calc_error();
    return out;
}

// ---- padding ----

int pad_data(const uint8_t* in, int len, uint8_t* out, uint32_t* out_len, int kind, int mode) {
    int bs = block_size_of(kind);
    if (!in || len < 0 || !out_len || !out || bs == 0) return 0;
    // Always 1 to bs, never 0: for AES, 13 bytes get 3 and 16 bytes get a whole block of 16. The
    // counted schemes rely on this, since their last byte must always be padding.
    int n = bs - len % bs;
    switch (mode) {
    case PAD_PKCS5:
    case PAD_ZERO:
    case PAD_FF:
        // memmove, so in and out may overlap or be the same buffer.
        memmove(out, in, (size_t)len);
        if (mode == PAD_PKCS5) {
            // Each added byte holds the count: 5 bytes of DES data get 03 03 03.
            memset(out + len, n, (size_t)n);
        } else if (mode == PAD_ZERO) {
            memset(out + len, 0, (size_t)n);
        } else {
            // Filler first and the count in the last byte: 5 bytes of DES data get FF FF 03. When
            // n is 1 no filler is written, only the count.
            memset(out + len, 0xFF, (size_t)n - 1);
            out[len + n - 1] = (uint8_t)n;
        }
        *out_len = (uint32_t)(len + n);
        return 1;
    case PAD_NONE:
        // Unpadded data must already be whole blocks; otherwise this raises instead of returning
        // 0.
        if (len % bs != 0) crypto_param_error();
        memmove(out, in, (size_t)len);
        *out_len = (uint32_t)len;
        return 1;
    }
    *out_len = (uint32_t)(len + n);
    // For an unknown mode nothing is written to out, though *out_len already holds the padded
    // size; only the return value tells the caller.
    return 0;
}

// Works out the length without the padding and leaves the data unchanged. 0 means refused, and
// *out_len then keeps its earlier value.
int unpad_data(const uint8_t* data, int len, uint32_t* out_len, int kind, int mode) {
    int bs = block_size_of(kind);
    if (!data || len < 0 || !out_len || bs == 0) return 0;
    switch (mode) {
    case PAD_PKCS5:
    case PAD_FF: {
        // The last byte c counts the padding: 1 to a block and within the
        // data, and every padding byte before it is c (or 0xFF), so a wrong
        // key or damaged data is refused instead of cutting the text.
        if (len == 0) return 0;
        int c = data[len - 1];
        if (c < 1 || c > bs || c > len) return 0;
        uint8_t fill = mode == PAD_PKCS5 ? (uint8_t)c : 0xFF;
        // Checks the bytes between the text and the count. For 8 bytes ending in 03 03 03, c is 3,
        // indexes 5 and 6 are compared, and the length becomes 5; with c equal to 1 the loop does
        // not run.
        for (int i = len - c; i < len - 1; i++)
            if (data[i] != fill) return 0;
        *out_len = (uint32_t)(len - c);
        return 1;
    }
    // This scheme stores no count, so all trailing zero bytes are dropped, and data of zeros alone
    // gives length 0, which is still a success.
    case PAD_ZERO:
        while (len > 0 && data[len - 1] == 0) len--;
        *out_len = (uint32_t)len;
        return 1;
    case PAD_NONE:
        *out_len = (uint32_t)len;
        return 1;
    }
    return 0;
}
