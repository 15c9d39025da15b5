// Inside of the crypto binding: the symbol tables of the two providers and
// the shared bodies of their wrappers. Not for callers outside this folder.
//
// A symbol table holds plain addresses looked up with dlsym, one entry per
// library function name; the wrappers know the signatures (the fn_ types
// below, declared here from the library's documented interface). Names of
// the groups decide when a name is bound (see load.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/memctx.h"
#include "sources/crypto/crypto.h"

// libcrypto names bound for every library generation.
#define CRYPTO_SYMS_ALWAYS(X)                                                                                     \
    X(ERR_get_error) X(ERR_error_string_n) X(CRYPTO_free) X(RAND_bytes) X(EVP_DigestInit) X(EVP_DigestInit_ex)    \
    X(EVP_DigestUpdate) X(EVP_DigestFinal) X(EVP_DigestFinal_ex) X(EVP_PKEY_new) X(EVP_PKEY_set1_EC_KEY)          \
    X(EVP_CIPHER_CTX_block_size) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl)              \
    X(EVP_EncryptInit) X(EVP_EncryptUpdate) X(EVP_EncryptFinal) X(EVP_DecryptInit) X(EVP_CIPHER_CTX_set_padding)  \
    X(EVP_DecryptUpdate) X(EVP_DecryptFinal) X(X509_VERIFY_PARAM_new) X(X509_VERIFY_PARAM_set_flags)              \
    X(X509_VERIFY_PARAM_free) X(SHA1) X(MD5) X(MD4) X(HMAC) X(EVP_md4) X(EVP_md5) X(EVP_sha1) X(EVP_sha224)        \
    X(EVP_sha256) X(EVP_sha384) X(EVP_sha512) X(EVP_des_ecb) X(EVP_des_cbc) X(EVP_des_ofb) X(EVP_des_cfb64)       \
    X(EVP_des_ede3_ecb) X(EVP_des_ede3_cbc) X(EVP_des_ede3_cfb64) X(EVP_des_ede3_ofb) X(EVP_des_ede_ecb)          \
    X(EVP_des_ede_cbc) X(EVP_des_ede_cfb64) X(EVP_des_ede_ofb) X(EVP_EncryptInit_ex) X(EVP_DecryptInit_ex)        \
    X(PKCS5_PBE_keyivgen) X(EVP_aes_128_ecb) X(EVP_aes_128_cbc) X(EVP_aes_128_cfb128) X(EVP_aes_128_ofb)          \
    X(EVP_aes_192_ecb) X(EVP_aes_192_cbc) X(EVP_aes_192_cfb128) X(EVP_aes_192_ofb) X(EVP_aes_256_ecb)             \
    X(EVP_aes_256_cbc) X(EVP_aes_256_cfb128) X(EVP_aes_256_ofb) X(EVP_PKEY_CTX_ctrl) X(EVP_PKEY_CTX_new_id)       \
    X(EVP_PKEY_derive) X(EVP_PKEY_derive_init) X(RC4_set_key) X(RC4) X(EVP_rc4) X(PKCS5_pbe_set)                  \
    X(PKCS5_PBKDF2_HMAC) X(X509_ALGOR_free)

// libcrypto names of 1.1.0 and later (always for Tongsuo). The digest
// context entries hold EVP_MD_CTX_create/_destroy with an older library.
#define CRYPTO_SYMS_110(X)                                                                                        \
    X(OPENSSL_init_crypto) X(EC_GROUP_new_by_curve_name) X(EC_KEY_new) X(EC_KEY_set_group) X(EC_KEY_generate_key) \
    X(EC_GROUP_free) X(EC_KEY_new_by_curve_name) X(BN_new) X(EC_POINT_new) X(EC_KEY_free) X(BN_free)              \
    X(EC_POINT_free) X(BN_bin2bn) X(EC_POINT_set_affine_coordinates) X(BN_bn2bin)                                 \
    X(EC_POINT_get_affine_coordinates) X(EC_KEY_get0_public_key) X(EC_KEY_get0_private_key) X(BN_dup)             \
    X(EC_KEY_get0_group) X(EC_POINT_dup) X(EC_KEY_set_private_key) X(EC_KEY_set_public_key) X(EVP_sm3)           \
    X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_MD_CTX_reset) X(EVP_PKEY_CTX_new) X(EVP_PKEY_encrypt_init)         \
    X(EVP_PKEY_encrypt) X(EVP_PKEY_CTX_free) X(EVP_PKEY_free) X(EVP_PKEY_decrypt_init) X(EVP_PKEY_decrypt)        \
    X(EVP_PKEY_sign_init) X(EVP_PKEY_sign) X(d2i_ECDSA_SIG) X(ECDSA_SIG_get0_r) X(ECDSA_SIG_get0_s)               \
    X(ECDSA_SIG_free) X(EVP_PKEY_verify_init) X(ECDSA_SIG_new) X(ECDSA_SIG_set0) X(i2d_ECDSA_SIG)                 \
    X(EVP_PKEY_verify) X(CRYPTO_zalloc) X(EVP_sm4_cbc) X(BN_CTX_new) X(BN_CTX_get) X(EC_GROUP_get_curve)          \
    X(BN_bn2binpad) X(EC_GROUP_get0_generator) X(BN_CTX_free) X(BN_num_bits) X(EVP_CIPHER_CTX_reset)
// OpenSSL only, 1.1.0 and later.
#define CRYPTO_SYMS_110_OSSL(X) X(EC_POINT_point2oct)

// OpenSSL 3.0 and later, OpenSSL only; OSSL_PROVIDER_load is bound for
// Tongsuo 8.4 and later too.
#define CRYPTO_SYMS_300_OSSL(X)                                                                                   \
    X(EVP_CIPHER_fetch) X(OSSL_PARAM_BLD_new) X(OSSL_PARAM_BLD_push_utf8_string)                                  \
    X(OSSL_PARAM_BLD_push_octet_string) X(OSSL_PARAM_BLD_push_BN) X(OSSL_PARAM_BLD_to_param)                      \
    X(EVP_PKEY_CTX_new_from_name) X(EVP_PKEY_fromdata_init) X(EVP_PKEY_fromdata)

// Tongsuo only.
#define CRYPTO_SYMS_TONGSUO(X) X(EVP_sm4_gcm) X(ECDSA_size) X(EVP_MD_size)

// libssl names bound for every generation.
#define SSL_SYMS_ALWAYS(X)                                                                                        \
    X(SSL_CTX_new) X(SSL_CTX_set_verify) X(SSL_CTX_free) X(SSL_CTX_load_verify_locations) X(SSL_CTX_set1_param)   \
    X(SSL_new) X(SSL_free) X(SSL_set_fd) X(SSL_accept) X(SSL_connect) X(SSL_read) X(SSL_write)                    \
    X(SSL_CTX_use_certificate_file) X(SSL_CTX_use_PrivateKey_file) X(SSL_get_current_cipher)                      \
    X(SSL_CIPHER_get_name)
// libssl, 1.1.0 and later; the method entries hold SSLv23_*_method with an
// older library.
#define SSL_SYMS_110(X) X(OPENSSL_init_ssl) X(TLS_server_method) X(TLS_client_method)
// libssl, Tongsuo only.
#define SSL_SYMS_TONGSUO(X)                                                                                       \
    X(NTLS_method) X(NTLS_server_method) X(NTLS_client_method) X(SSL_CTX_enable_ntls)                             \
    X(SSL_CTX_use_enc_certificate_file) X(SSL_CTX_use_sign_certificate_file) X(SSL_CTX_use_enc_PrivateKey_file)   \
    X(SSL_CTX_use_sign_PrivateKey_file)

#define CRYPTO_SYM_FIELD(name) void* name;

// One provider's symbol table. Both providers use this one record; each
// binds only the names of its own list and leaves the others empty.
struct CryptoSyms {
    CRYPTO_SYMS_ALWAYS(CRYPTO_SYM_FIELD)
    CRYPTO_SYMS_110(CRYPTO_SYM_FIELD)
    CRYPTO_SYMS_110_OSSL(CRYPTO_SYM_FIELD)
    void* EVP_PKEY_set_alias_type;
    void* OSSL_PROVIDER_load;
    void* OSSL_PROVIDER_unload;
    void* OSSL_PARAM_BLD_free;  // bound with the 3.0 group, not reported
    void* OSSL_PARAM_free;
    void* EVP_MD_CTX_copy_ex;  // optional: the keyed HMAC falls back to HMAC without it
    CRYPTO_SYMS_300_OSSL(CRYPTO_SYM_FIELD)
    CRYPTO_SYMS_TONGSUO(CRYPTO_SYM_FIELD)
    SSL_SYMS_ALWAYS(CRYPTO_SYM_FIELD)
    SSL_SYMS_110(CRYPTO_SYM_FIELD)
    void* SSL_library_init;
    SSL_SYMS_TONGSUO(CRYPTO_SYM_FIELD)
};

extern CryptoSyms lm_dl_openssl;
extern CryptoSyms lm_dl_tongsuo;

// Signatures of the library functions the wrappers call.
typedef unsigned long (*fn_ERR_get_error)();
typedef void (*fn_ERR_error_string_n)(unsigned long, char*, size_t);
typedef int (*fn_RAND_bytes)(unsigned char*, int);
typedef int (*fn_OPENSSL_init_crypto)(uint64_t, const void*);
typedef int (*fn_OPENSSL_init_ssl)(uint64_t, const void*);
typedef int (*fn_SSL_library_init)();
typedef void* (*fn_OSSL_PROVIDER_load)(void*, const char*);
typedef int (*fn_OSSL_PROVIDER_unload)(void*);
typedef const void* (*fn_getter)();  // EVP_sha1, EVP_aes_128_cbc, TLS_server_method, ...
typedef void* (*fn_new)();           // EVP_MD_CTX_new, EVP_CIPHER_CTX_new, X509_VERIFY_PARAM_new
typedef void (*fn_free)(void*);      // EVP_MD_CTX_free, EVP_CIPHER_CTX_free, SSL_free, ...
typedef int (*fn_EVP_DigestInit_ex)(void*, const void*, void*);
typedef int (*fn_EVP_DigestUpdate)(void*, const void*, size_t);
typedef int (*fn_EVP_DigestFinal_ex)(void*, unsigned char*, unsigned int*);
typedef int (*fn_EVP_MD_CTX_copy_ex)(void*, const void*);
typedef unsigned char* (*fn_HMAC)(const void*, const void*, int, const unsigned char*, size_t, unsigned char*,
                                  unsigned int*);
typedef int (*fn_EVP_CipherInit_ex)(void*, const void*, void*, const unsigned char*, const unsigned char*);
typedef int (*fn_EVP_EncryptInit)(void*, const void*, const unsigned char*, const unsigned char*);
typedef int (*fn_EVP_CipherUpdate)(void*, unsigned char*, int*, const unsigned char*, int);
typedef int (*fn_EVP_CipherFinal)(void*, unsigned char*, int*);
typedef int (*fn_EVP_CIPHER_CTX_set_padding)(void*, int);
typedef int (*fn_EVP_CIPHER_CTX_block_size)(const void*);
typedef void* (*fn_PKCS5_pbe_set)(int, int, const unsigned char*, int);
typedef int (*fn_PKCS5_PBE_keyivgen)(void*, const char*, int, void*, const void*, const void*, int);
typedef int (*fn_PKCS5_PBKDF2_HMAC)(const char*, int, const unsigned char*, int, int, const void*, int,
                                    unsigned char*);
typedef void* (*fn_EVP_PKEY_CTX_new_id)(int, void*);
typedef int (*fn_EVP_PKEY_derive_init)(void*);
typedef int (*fn_EVP_PKEY_CTX_ctrl)(void*, int, int, int, int, void*);
typedef int (*fn_EVP_PKEY_derive)(void*, unsigned char*, size_t*);
typedef int (*fn_X509_VERIFY_PARAM_set_flags)(void*, unsigned long);
typedef void* (*fn_SSL_CTX_new)(const void*);
typedef void (*fn_SSL_CTX_set_verify)(void*, int, void*);
typedef int (*fn_SSL_CTX_load_verify_locations)(void*, const char*, const char*);
typedef int (*fn_SSL_CTX_set1_param)(void*, void*);
typedef void* (*fn_SSL_new)(void*);
typedef int (*fn_SSL_set_fd)(void*, int);
typedef int (*fn_SSL_conn)(void*);  // SSL_accept, SSL_connect, SSL_CTX_enable_ntls
typedef int (*fn_SSL_io)(void*, void*, int);  // SSL_read, SSL_write
typedef int (*fn_SSL_CTX_use_file)(void*, const char*, int);
typedef const void* (*fn_SSL_get_current_cipher)(const void*);
typedef const char* (*fn_SSL_CIPHER_get_name)(const void*);

// Raises 1434 "Not found function: <name>" when the entry is empty.
[[noreturn]] void crypto_missing(const char* name);
#define CRYPTO_NEED(S, f)                     \
    do {                                      \
        if (!(S)->f) crypto_missing(#f);      \
    } while (0)
// The entry f of table S as a function of type T.
#define CRYPTO_FN(S, f, T) ((T)(S)->f)

// A block of the current memory context, freed when the guard ends unless
// kept. Sizes are counted in 64 bits, so an input near 4 GiB plus a block
// is refused (569) rather than wrapped.
struct CryptoBuf {
    uint8_t* p;
    explicit CryptoBuf(uint64_t n) {
        if (n > MC_MAX_REQUEST) mc_check_size(UINT32_MAX);
        p = (uint8_t*)mc_alloc(curr_mem(), (uint32_t)n);
    }
    ~CryptoBuf() { mc_free(p); }
    uint8_t* keep() {
        uint8_t* r = p;
        p = nullptr;
        return r;
    }
};

// SM2, SM3 and SM4 into slots 4 to 56 (sm_ops.cpp).
void load_sm_alg_openssl(lm_crypto_alg_st* t);
void load_sm_alg_tongsuo(lm_crypto_alg_st* t);

// The version thresholds.
inline bool ossl_ge_110(uint64_t v) { return (v & 0xffffffffu) > 0x100fffffu; }
inline bool ossl_ge_111(uint64_t v) { return (v & 0xffffffffu) > 0x10100fffu; }
inline bool ossl_ge_300(uint64_t v) { return (v & 0xffffffffu) > 0x2fffffffu; }
inline bool tongsuo_ge_840(uint64_t v) { return (v & 0xffffffffu) > 0x803fffffu; }

// ---- wrapper bodies shared by both providers (ops.cpp, ssl_ops.cpp) ----
// Each takes its provider's symbol table; the provider files give them their
// openssl_/tongsuo_ names and put them into the tables.
[[noreturn]] void crypto_param_error();  // 578
[[noreturn]] void crypto_calc_error();   // 1409
uint64_t cr_err_str_get(const CryptoSyms* s, uint32_t err_idx, char* buf, uint64_t buf_len);
uint32_t cr_random_bytes(const CryptoSyms* s, uint64_t count, uint8_t* buf);
uint32_t cr_alg_init(const CryptoSyms* s);
void cr_provider_load(const CryptoSyms* s, void* lib_ctx, const char* name);
// Releases the providers cr_provider_load loaded (shutdown, before the
// library is closed).
void cr_provider_unload_all(const CryptoSyms* s);
// One digest with the digest getter held in entry md (its name for errors).
uint8_t* cr_digest(const CryptoSyms* s, void* md, const char* md_name, const uint8_t* data, uint64_t len,
                   uint8_t* out);
// The getter entry of a hash code (1..7) and its name; false for another code.
bool cr_hash_entry(const CryptoSyms* s, int code, void** entry, const char** name);
uint8_t* cr_hmac(const CryptoSyms* s, const void* key, int key_len, const uint8_t* data, uint64_t len, uint8_t* out,
                 uint32_t* out_len, int kind);
CipherCtx* cr_cipher_init(const CryptoSyms* s, int kind, const uint8_t* key, const uint8_t* iv, int mode,
                          bool encrypt);
CipherCtx* cr_pbe_md5des_init(const CryptoSyms* s, const uint8_t* password, const uint8_t* salt, int mode,
                              bool encrypt);
void cr_block_enc(const CryptoSyms* s, bool aes, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                  uint32_t len, uint8_t* out, uint32_t* out_len, int kind, int mode, int pad);
void cr_block_dec(const CryptoSyms* s, bool aes, const uint8_t* key, const uint8_t* iv, const uint8_t* in,
                  uint32_t len, uint8_t* out, uint32_t* out_len, int kind, int mode, int pad);
// EVP_EncryptUpdate/Final (or Decrypt) over in into out; *out_len follows
// each step. False when a step fails.
bool cr_update_final(const CryptoSyms* s, void* ctx, bool encrypt, uint8_t* out, const uint8_t* in, uint32_t len,
                     uint32_t* out_len);
uint8_t* cr_rc4(const CryptoSyms* s, const uint8_t* in, uint64_t len, const uint8_t* key, uint8_t* out);

uint32_t cr_ssl_init(const CryptoSyms* s, uint64_t openssl_ver, bool tongsuo);
CryptoCtx* cr_ssl_ctx_new(const CryptoSyms* s, const CryptoMethod* method, bool tongsuo);
void cr_ssl_ctx_free(const CryptoSyms* s, CryptoCtx* ctx);
uint32_t cr_ssl_ctx_load_verify(const CryptoSyms* s, CryptoCtx* ctx, const char* path);
uint32_t cr_ssl_ctx_enable_crl_check(const CryptoSyms* s, CryptoCtx* ctx);
uint32_t cr_ssl_ctx_enable_peer_verify(const CryptoSyms* s, CryptoCtx* ctx);
CryptoConn* cr_ssl_new(const CryptoSyms* s, CryptoCtx* ctx);
void cr_ssl_free(const CryptoSyms* s, CryptoConn* conn);
uint32_t cr_ssl_set_fd(const CryptoSyms* s, CryptoConn* conn, int fd);
uint32_t cr_ssl_accept(const CryptoSyms* s, CryptoConn* conn);
uint32_t cr_ssl_connect(const CryptoSyms* s, CryptoConn* conn);
int64_t cr_ssl_read(const CryptoSyms* s, CryptoConn* conn, void* buf, uint64_t len);
int64_t cr_ssl_write(const CryptoSyms* s, CryptoConn* conn, const void* data, uint64_t len);
const char* cr_cipher_name(const CryptoSyms* s, CryptoConn* conn);
// The method getter held in entry (its name for errors).
const CryptoMethod* cr_method(void* entry, const char* name);
// SSL_CTX_use_*_file(ctx, path, PEM) through the entry held in f.
uint32_t cr_ssl_ctx_use_file(void* f, const char* f_name, CryptoCtx* ctx, const char* path);
