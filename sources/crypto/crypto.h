// The crypto provider binding. The server links no crypto library: at boot
// load_dl_func opens the first library pair that loads, finds out whether it
// is OpenSSL or Tongsuo and binds that provider's functions by name; then
// load_crypto_alg and load_crypto_ssl fill the two operation tables below
// with that provider's wrappers. All other code reaches cryptography through
// lm_alg and lm_ssl only (the AES functions with key derivation excepted,
// sources/crypto/aes_kdf.h).
//
// Everything here is written by the boot thread before any other thread
// exists and read without locks afterwards. Slot 0 of a table (err_str_get)
// empty means no provider is bound: users test it before using the table.
//
// Statuses are 0 on success, else the error index that describes the failure
// (1431, 1432, 1433); the caller decides whether to raise it. A missing
// library function raises 1434 "Not found function: <name>".
#pragma once

#include <cstddef>
#include <cstdint>

// Library objects, never looked into: a protocol method, a TLS context, a
// connection, a cipher context.
struct CryptoMethod;
struct CryptoCtx;
struct CryptoConn;
struct CipherCtx;

// Cipher kinds of the classic cipher operations (kind 4, automatic AES, is
// resolved by the caller to 6, 7 or 8).
enum {
    CK_DES = 1,
    CK_3DES_2KEY = 2,
    CK_3DES = 3,
    CK_AES = 4,
    CK_PBE_MD5_DES = 5,
    CK_AES128 = 6,
    CK_AES192 = 7,
    CK_AES256 = 8
};
// Chaining modes; only CBC and ECB are padded.
enum { CM_CBC = 0x100, CM_CFB = 0x200, CM_ECB = 0x300, CM_OFB = 0x400 };
// Padding rules of pad_data and unpad_data.
enum { PAD_PKCS5 = 0x1000, PAD_NONE = 0x2000, PAD_ZERO = 0x3000, PAD_FF = 0x4000 };

// The algorithm operation table, 74 slots in this order. Slots 4-56 (SM2,
// SM3, SM4) stay empty until their operations are built; nothing calls them.
struct lm_crypto_alg_st {
    uint64_t (*err_str_get)(uint32_t err_idx, char* buf, uint64_t buf_len);  // 0
    uint32_t (*random_bytes)(uint64_t count, uint8_t* buf);
    uint32_t (*alg_init)();
    void (*provider_load)(void* lib_ctx, const char* name);
    void* (*sm2_key_gen)();  // 4
    void* (*sm2_key_new)();
    void* (*sm2_pri_key_new)();
    void* (*sm2_pub_key_new)();
    void (*sm2_key_free)(void* key);
    void (*sm2_pri_key_free)(void* pri);
    void (*sm2_pub_key_free)(void* pub);
    uint32_t (*bin_to_sm2_pri_key)(const uint8_t* bin32, void* pri);
    uint32_t (*bin_to_sm2_pub_key)(const uint8_t* bin64, void* pub);
    uint32_t (*sm2_pri_key_to_bin)(void* pri, uint8_t* out32);
    uint32_t (*sm2_pub_key_to_bin)(void* pub, uint8_t* out64);
    uint32_t (*sm2_key_get_pri)(void* key, void** pri);
    uint32_t (*sm2_key_get_pub)(void* key, void** pub);
    uint32_t (*sm2_key_set_pri)(void* key, void* pri);
    uint32_t (*sm2_key_set_pub)(void* key, void* pub);
    uint32_t (*sm2_z_digest)(void* key, const uint8_t* id, uint64_t id_len, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm2_h_digest)(const uint8_t* z, uint64_t z_len, const uint8_t* msg, uint64_t msg_len, uint8_t* out,
                             uint64_t* out_len);
    uint32_t (*sm2_encrypt)(void* key, const uint8_t* in, uint64_t len, uint8_t** out, uint64_t* out_len);
    uint32_t (*sm2_decrypt)(void* key, const uint8_t* in, uint64_t len, uint8_t** out, uint64_t* out_len);
    uint32_t (*sm2_sign)(void* key, const uint8_t* digest, uint64_t len, uint8_t** sig, uint64_t* sig_len);
    uint32_t (*sm2_verify)(void* key, const uint8_t* digest, uint64_t len, const uint8_t* sig, uint64_t sig_len);
    void* (*sm3_ctx_new)();  // 25
    void (*sm3_ctx_free)(void* ctx);
    uint32_t (*sm3_ctx_reset)(void* ctx);
    uint32_t (*sm3_digest_init)(void* ctx);
    uint32_t (*sm3_digest_update)(void* ctx, const uint8_t* data, uint64_t len);
    uint32_t (*sm3_digest_final)(void* ctx, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm3_digest)(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* out_len);
    void* (*sm4_key_new)();  // 32
    void (*sm4_key_free)(void* key);
    void* (*sm4_cbc_ctx_new)();
    void (*sm4_cbc_ctx_free)(void* ctx);
    uint32_t (*sm4_cbc_ctx_reset)(void* ctx);
    uint32_t (*bin_to_sm4_key)(const uint8_t* bin16, void* key);
    uint32_t (*sm4_cbc_encrypt_init)(void* ctx, void* key, const uint8_t* iv16);
    uint32_t (*sm4_cbc_encrypt_update)(void* ctx, const uint8_t* in, uint64_t len, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm4_cbc_encrypt_final)(void* ctx, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm4_cbc_decrypt_init)(void* ctx, void* key, const uint8_t* iv16);
    uint32_t (*sm4_cbc_decrypt_update)(void* ctx, const uint8_t* in, uint64_t len, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm4_cbc_decrypt_final)(void* ctx, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm4_cbc_encrypt)(void* key, const uint8_t* iv, const uint8_t* in, uint64_t len, uint8_t* out,
                                uint64_t* out_len);
    uint32_t (*sm4_cbc_decrypt)(void* key, const uint8_t* iv, const uint8_t* in, uint64_t len, uint8_t* out,
                                uint64_t* out_len);
    void* (*sm4_gcm_ctx_new)();  // 46
    void (*sm4_gcm_ctx_free)(void* ctx);
    uint32_t (*sm4_gcm_ctx_reset)(void* ctx);
    uint32_t (*sm4_gcm_encrypt_init)(void* ctx, void* key, const uint8_t* iv, const uint8_t* aad, uint64_t aad_len,
                                     uint64_t* out_len);
    uint32_t (*sm4_gcm_encrypt_update)(void* ctx, const uint8_t* in, uint64_t len, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm4_gcm_encrypt_final)(void* ctx, uint8_t* out, uint64_t* out_len, uint8_t* tag16);
    uint32_t (*sm4_gcm_decrypt_init)(void* ctx, void* key, const uint8_t* iv, const uint8_t* aad, uint64_t aad_len,
                                     uint64_t* out_len);
    uint32_t (*sm4_gcm_decrypt_update)(void* ctx, const uint8_t* in, uint64_t len, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm4_gcm_decrypt_final)(void* ctx, const uint8_t* tag16, uint8_t* out, uint64_t* out_len);
    uint32_t (*sm4_gcm_encrypt)(void* key, const uint8_t* iv, const uint8_t* aad, uint64_t aad_len, const uint8_t* in,
                                uint64_t len, uint8_t* out, uint64_t* out_len, uint8_t* tag16);
    uint32_t (*sm4_gcm_decrypt)(void* key, const uint8_t* iv, const uint8_t* aad, uint64_t aad_len, const uint8_t* in,
                                uint64_t len, const uint8_t* tag16, uint8_t* out, uint64_t* out_len);
    uint8_t* (*sha1)(const uint8_t* data, uint64_t len, uint8_t* out);  // 57
    uint8_t* (*md5)(const uint8_t* data, uint64_t len, uint8_t* out);
    uint8_t* (*md4)(const uint8_t* data, uint64_t len, uint8_t* out);
    // Digest by code: 1 MD4, 2 MD5, 3 SHA-1, 4 SHA-224, 5 SHA-256, 6 SHA-384,
    // 7 SHA-512; only the digest's length of out is written.
    uint8_t* (*hash)(const uint8_t* data, uint64_t len, uint8_t* out, int code);
    // HMAC with MD5 (kind 1) or SHA-1 (kind 2); null when the library failed.
    uint8_t* (*hmac)(const void* key, int key_len, const uint8_t* data, uint64_t len, uint8_t* out, uint32_t* out_len,
                     int kind);
    CipherCtx* (*des_init)(const uint8_t* key, const uint8_t* iv, int mode, bool encrypt);  // 62
    CipherCtx* (*tdes_init)(const uint8_t* key, const uint8_t* iv, int mode, bool encrypt);       // "3des_init"
    CipherCtx* (*tdes_2key_init)(const uint8_t* key, const uint8_t* iv, int mode, bool encrypt);  // "3des_2key_init"
    CipherCtx* (*pbe_md5des_init)(const uint8_t* password, const uint8_t* salt, int mode, bool encrypt);
    void (*des_enc)(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out,
                    uint32_t* out_len, int kind, int mode, int pad);
    void (*des_dec)(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out,
                    uint32_t* out_len, int kind, int mode, int pad);
    CipherCtx* (*aes128_init)(const uint8_t* key, const uint8_t* iv, int mode, bool encrypt);
    CipherCtx* (*aes192_init)(const uint8_t* key, const uint8_t* iv, int mode, bool encrypt);
    CipherCtx* (*aes256_init)(const uint8_t* key, const uint8_t* iv, int mode, bool encrypt);
    void (*aes_enc)(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out,
                    uint32_t* out_len, int kind, int mode, int pad);
    void (*aes_dec)(const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint32_t len, uint8_t* out,
                    uint32_t* out_len, int kind, int mode, int pad);
    // RC4 with the first 16 key bytes; out gets len bytes.
    uint8_t* (*rc4)(const uint8_t* in, uint64_t len, const uint8_t* key, uint8_t* out);  // 73
};

// The TLS and TLCP operation table, 27 slots in this order.
struct lm_crypto_ssl_st {
    uint64_t (*err_str_get)(uint32_t err_idx, char* buf, uint64_t buf_len);
    uint32_t (*random_bytes)(uint64_t count, uint8_t* buf);
    uint32_t (*ssl_init)();
    CryptoCtx* (*ssl_ctx_new)(const CryptoMethod* method);
    void (*ssl_ctx_free)(CryptoCtx* ctx);
    uint32_t (*ssl_ctx_load_ca_crt_pem_file)(CryptoCtx* ctx, const char* path);
    uint32_t (*ssl_ctx_load_ca_crl_pem_file)(CryptoCtx* ctx, const char* path);
    uint32_t (*ssl_ctx_enable_crl_check)(CryptoCtx* ctx);
    uint32_t (*ssl_ctx_enable_peer_verify)(CryptoCtx* ctx);
    CryptoConn* (*ssl_new)(CryptoCtx* ctx);
    void (*ssl_free)(CryptoConn* conn);
    uint32_t (*ssl_set_fd)(CryptoConn* conn, int fd);
    uint32_t (*ssl_accept)(CryptoConn* conn);
    uint32_t (*ssl_connect)(CryptoConn* conn);
    int64_t (*ssl_read)(CryptoConn* conn, void* buf, uint64_t len);
    int64_t (*ssl_write)(CryptoConn* conn, const void* data, uint64_t len);
    const char* (*get_current_cipher_name)(CryptoConn* conn);
    const CryptoMethod* (*ssl_method_get_tls_server)();
    const CryptoMethod* (*ssl_method_get_tls_client)();
    uint32_t (*ssl_ctx_use_crt_pem_file)(CryptoCtx* ctx, const char* path);
    uint32_t (*ssl_ctx_use_key_pem_file)(CryptoCtx* ctx, const char* path);
    const CryptoMethod* (*ssl_method_get_tlcp_server)();
    const CryptoMethod* (*ssl_method_get_tlcp_client)();
    uint32_t (*ssl_ctx_use_sign_crt_pem_file)(CryptoCtx* ctx, const char* path);
    uint32_t (*ssl_ctx_use_sign_key_pem_file)(CryptoCtx* ctx, const char* path);
    uint32_t (*ssl_ctx_use_enc_crt_pem_file)(CryptoCtx* ctx, const char* path);
    uint32_t (*ssl_ctx_use_enc_key_pem_file)(CryptoCtx* ctx, const char* path);
};

extern lm_crypto_alg_st lm_alg;
extern lm_crypto_ssl_st lm_ssl;

// The opened libraries (null when none) and the provider's versions: major in
// bits 28-31, minor 20-27, patch 12-19. link_tongsuo_ver non-zero selects the
// Tongsuo provider everywhere.
extern void* handle_crypto;
extern void* handle_ssl;
extern uint64_t link_openssl_ver;
extern uint64_t link_tongsuo_ver;
// "OpenSSL 3.0.0" or "Tongsuo 8.4.0": the server variable CRYPTO_LIB.
extern char crypto_lib_ver[64];

// Boot: opens the library pair, detects the provider, binds its symbols.
void load_dl_func();
void load_crypto_alg();
void load_crypto_ssl();
void load_crypto_alg_openssl(lm_crypto_alg_st* t);
void load_crypto_alg_tongsuo(lm_crypto_alg_st* t);
void load_crypto_ssl_openssl(lm_crypto_ssl_st* t);
void load_crypto_ssl_tongsuo(lm_crypto_ssl_st* t);
// Boot, after the task pool: loads the "legacy" and "default" providers of a
// version 3 library (DES, MD4 and RC4 live in the legacy one).
void init_ossl_provider();
// Shutdown, after the TLS contexts are freed: closes both libraries.
void unload_dl_func();

// Block padding of the classic ciphers. pad_data writes the input and its
// padding to out (room: input length plus one block); unpad_data shortens
// *out_len to the data without padding. Both return 1, or 0 when refused.
int pad_data(const uint8_t* in, int len, uint8_t* out, uint32_t* out_len, int kind, int mode);
int unpad_data(const uint8_t* data, int len, uint32_t* out_len, int kind, int mode);

// PBKDF2-HMAC-SHA-512 through the bound provider (the stored password
// verifiers). 0 on success; 1434 when no provider or entry is bound, 1409
// when the library refuses.
uint32_t crypto_pbkdf2_sha512(const void* pass, int pass_len, const uint8_t* salt, int salt_len, int iterations,
                              uint8_t* out, int out_len);
// HMAC-SHA-256 through the bound provider: 0, or 1434 / 1409 as above.
uint32_t crypto_hmac_sha256(const void* key, int key_len, const uint8_t* data, size_t len, uint8_t out[32]);
// HMAC-SHA-256 of many messages under one key (the cluster's datagram MAC):
// the digest states after the key's inner and outer pads are made once, and
// each message starts from copies of them, instead of the library looking
// the algorithms up and setting the key again for every message. One
// HmacSha256Key serves one thread at a time. crypto_hmac_sha256_key needs a
// key of at most 64 bytes; it and crypto_hmac_sha256_keyed answer 0, or
// 1434 / 1409 as above (a key that failed to set leaves the object empty).
struct HmacSha256Key {
    void* inner = nullptr;
    void* outer = nullptr;
    void* work = nullptr;
};
uint32_t crypto_hmac_sha256_key(HmacSha256Key& k, const void* key, int key_len);
uint32_t crypto_hmac_sha256_keyed(HmacSha256Key& k, const uint8_t* data, size_t len, uint8_t out[32]);
void crypto_hmac_sha256_drop(HmacSha256Key& k);
