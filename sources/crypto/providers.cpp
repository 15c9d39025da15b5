// The two providers' wrapper sets and the fillers that put them into the
// operation tables. Both sets are one code over their own symbol table (the
// bodies in ops.cpp and ssl_ops.cpp); Provider<table, tongsuo> gives each its
// own functions. What differs between OpenSSL and Tongsuo:
//   - provider_load: OpenSSL 3.0 and later, Tongsuo 8.4 and later;
//   - md5 and md4 stay empty for Tongsuo (hash serves them), and Tongsuo's
//     hash tests all seven digest entries before any call;
//   - ssl_init falls back to SSL_library_init with OpenSSL before 1.1.0;
//   - a Tongsuo context made from a TLCP method is switched to TLCP;
//   - OpenSSL refuses every TLCP operation with 1433.
#include "runtime/error.h"
#include "sources/crypto/syms.h"

namespace {

// Binds one set of shared cr_ routines to a symbol table at compile time and stores the resulting
// plain function pointers in the operation tables. S supplies the library entries and TONGSUO
// settles the provider's differences, so neither has to be passed by the caller of a slot. A call
// goes from the slot to a static wrapper here and on to the cr_ routine with S in front. The
// fillers only assign pointers and look up no library entry; an operation that a provider lacks
// shows up when its slot is called, or as an empty slot.
template <CryptoSyms* S, bool TONGSUO>
struct Provider {
    static uint64_t err_str_get(uint32_t i, char* b, uint64_t n) { return cr_err_str_get(S, i, b, n); }
    static uint32_t random_bytes(uint64_t n, uint8_t* b) { return cr_random_bytes(S, n, b); }
    static uint32_t alg_init() { return cr_alg_init(S); }
    static void provider_load(void* lib_ctx, const char* name) {
        // The version is read when the slot is called, not when the table is filled, so
        // link_openssl_ver or link_tongsuo_ver must be set by then. With an older library the call
        // does nothing and reports nothing.
        if (TONGSUO ? tongsuo_ge_840(link_tongsuo_ver) : ossl_ge_300(link_openssl_ver))
            cr_provider_load(S, lib_ctx, name);
    }

    // The entry and its name travel together, here and in the method and file wrappers below. Both
    // must be changed at once, or a message would name the wrong entry.
    static uint8_t* md4(const uint8_t* d, uint64_t n, uint8_t* o) { return cr_digest(S, S->EVP_md4, "EVP_md4", d, n, o); }
    static uint8_t* md5(const uint8_t* d, uint64_t n, uint8_t* o) { return cr_digest(S, S->EVP_md5, "EVP_md5", d, n, o); }
    static uint8_t* sha1(const uint8_t* d, uint64_t n, uint8_t* o) { return cr_digest(S, S->EVP_sha1, "EVP_sha1", d, n, o); }
    static uint8_t* hash(const uint8_t* d, uint64_t n, uint8_t* o, int code) {
        void* md;
        const char* name;
        if (TONGSUO) {
            // One routine for all seven: a library lacking one of them fails
            // every code.
            for (int c = 1; c <= 7; c++) {
                // A known code whose entry the library lacks gives a null md, and name then tells
                // which entry it was.
                cr_hash_entry(S, c, &md, &name);
                if (!md) crypto_missing(name);
            }
        }
        // A false result means that the code itself is unknown, which is an error of the caller
        // and not of the library.
        if (!cr_hash_entry(S, code, &md, &name)) crypto_param_error();
        return cr_digest(S, md, name, d, n, o);
    }
    static uint8_t* hmac(const void* k, int kl, const uint8_t* d, uint64_t n, uint8_t* o, uint32_t* ol, int kind) {
        return cr_hmac(S, k, kl, d, n, o, ol, kind);
    }

    // The init slots carry no cipher kind in their arguments, so each kind needs a function of its
    // own: init<CK_AES128> and init<CK_AES256> are two functions with the same signature.
    template <int KIND>
    static CipherCtx* init(const uint8_t* k, const uint8_t* iv, int m, bool e) {
        return cr_cipher_init(S, KIND, k, iv, m, e);
    }
    static CipherCtx* pbe_md5des_init(const uint8_t* p, const uint8_t* salt, int m, bool e) {
        return cr_pbe_md5des_init(S, p, salt, m, e);
    }
    // AES is fixed by the slot, while kind, mode and padding arrive with the call. The two
    // instantiations let des_enc and aes_enc share one body.
    template <bool AES>
    static void enc(const uint8_t* k, const uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* o, uint32_t* ol,
                    int kind, int m, int pad) {
        cr_block_enc(S, AES, k, iv, in, n, o, ol, kind, m, pad);
    }
    template <bool AES>
    static void dec(const uint8_t* k, const uint8_t* iv, const uint8_t* in, uint32_t n, uint8_t* o, uint32_t* ol,
                    int kind, int m, int pad) {
        cr_block_dec(S, AES, k, iv, in, n, o, ol, kind, m, pad);
    }
    static uint8_t* rc4(const uint8_t* in, uint64_t n, const uint8_t* k, uint8_t* o) { return cr_rc4(S, in, n, k, o); }

    // Must assign the err_str_get slot, as crypto_pbkdf2_sha512 and its neighbours take an empty
    // one to mean that no provider is bound.
    static void fill_alg(lm_crypto_alg_st* t) {
        t->err_str_get = err_str_get;
        t->random_bytes = random_bytes;
        t->alg_init = alg_init;
        t->provider_load = provider_load;
        t->sha1 = sha1;
        // An empty slot is the only sign that the operation is not offered, so a caller has to
        // test md5 and md4 before using them.
        t->md5 = TONGSUO ? nullptr : md5;
        t->md4 = TONGSUO ? nullptr : md4;
        t->hash = hash;
        t->hmac = hmac;
        t->des_init = init<CK_DES>;
        t->tdes_init = init<CK_3DES>;
        t->tdes_2key_init = init<CK_3DES_2KEY>;
        t->pbe_md5des_init = pbe_md5des_init;
        t->des_enc = enc<false>;
        t->des_dec = dec<false>;
        t->aes128_init = init<CK_AES128>;
        t->aes192_init = init<CK_AES192>;
        t->aes256_init = init<CK_AES256>;
        t->aes_enc = enc<true>;
        t->aes_dec = dec<true>;
        t->rc4 = rc4;
        // The SM2, SM3 and SM4 slots are filled from sm_ops.cpp. This is a plain if, so both
        // loaders are compiled into both instantiations and must be declared, though only one can
        // run.
        if (TONGSUO) load_sm_alg_tongsuo(t);
        else load_sm_alg_openssl(t);
    }

    // ---- TLS and TLCP ----

    static uint32_t ssl_init() { return cr_ssl_init(S, link_openssl_ver, TONGSUO); }
    static CryptoCtx* ssl_ctx_new(const CryptoMethod* m) { return cr_ssl_ctx_new(S, m, TONGSUO); }
    static void ssl_ctx_free(CryptoCtx* c) { cr_ssl_ctx_free(S, c); }
    static uint32_t load_verify(CryptoCtx* c, const char* p) { return cr_ssl_ctx_load_verify(S, c, p); }
    static uint32_t enable_crl_check(CryptoCtx* c) { return cr_ssl_ctx_enable_crl_check(S, c); }
    static uint32_t enable_peer_verify(CryptoCtx* c) { return cr_ssl_ctx_enable_peer_verify(S, c); }
    static CryptoConn* ssl_new(CryptoCtx* c) { return cr_ssl_new(S, c); }
    static void ssl_free(CryptoConn* c) { cr_ssl_free(S, c); }
    static uint32_t ssl_set_fd(CryptoConn* c, int fd) { return cr_ssl_set_fd(S, c, fd); }
    static uint32_t ssl_accept(CryptoConn* c) { return cr_ssl_accept(S, c); }
    static uint32_t ssl_connect(CryptoConn* c) { return cr_ssl_connect(S, c); }
    static int64_t ssl_read(CryptoConn* c, void* b, uint64_t n) { return cr_ssl_read(S, c, b, n); }
    static int64_t ssl_write(CryptoConn* c, const void* d, uint64_t n) { return cr_ssl_write(S, c, d, n); }
    static const char* cipher_name(CryptoConn* c) { return cr_cipher_name(S, c); }
    static const CryptoMethod* tls_server() { return cr_method(S->TLS_server_method, "TLS_server_method"); }
    static const CryptoMethod* tls_client() { return cr_method(S->TLS_client_method, "TLS_client_method"); }
    // The library entry is handed over directly instead of the table, which lets one routine load
    // certificates, keys and the TLCP pairs below.
    static uint32_t use_crt(CryptoCtx* c, const char* p) {
        return cr_ssl_ctx_use_file(S->SSL_CTX_use_certificate_file, "SSL_CTX_use_certificate_file", c, p);
    }
    static uint32_t use_key(CryptoCtx* c, const char* p) {
        return cr_ssl_ctx_use_file(S->SSL_CTX_use_PrivateKey_file, "SSL_CTX_use_PrivateKey_file", c, p);
    }

    // TLCP needs Tongsuo: OpenSSL raises 1433 for every TLCP operation.
    [[noreturn]] static void no_tlcp() {
        lm_raise(3, ERR_CRYPTO_SSL_IMPL_ERROR, "Unsupported TLCP protocol for OpenSSL implementation");
        throw_ex(3, ERR_CRYPTO_SSL_IMPL_ERROR);
    }
    // The slot is filled for OpenSSL as well, so a caller gets the error from the call itself and
    // needs no null test.
    static const CryptoMethod* tlcp_server() {
        if (!TONGSUO) no_tlcp();
        return cr_method(S->NTLS_server_method, "NTLS_server_method");
    }
    static const CryptoMethod* tlcp_client() {
        if (!TONGSUO) no_tlcp();
        return cr_method(S->NTLS_client_method, "NTLS_client_method");
    }
// Takes the table field and the message text from one argument, so they cannot differ.
// TLCP_FILE_OP(use_enc_key, SSL_CTX_use_enc_PrivateKey_file) makes use_enc_key, which passes
// S->SSL_CTX_use_enc_PrivateKey_file and the same name as a string. TLCP keeps separate signing
// and encryption pairs, hence four operations.
#define TLCP_FILE_OP(op, entry)                                                    \
    static uint32_t op(CryptoCtx* c, const char* p) {                              \
        if (!TONGSUO) no_tlcp();                                                   \
        return cr_ssl_ctx_use_file(S->entry, #entry, c, p);                        \
    }
    TLCP_FILE_OP(use_sign_crt, SSL_CTX_use_sign_certificate_file)
    TLCP_FILE_OP(use_sign_key, SSL_CTX_use_sign_PrivateKey_file)
    TLCP_FILE_OP(use_enc_crt, SSL_CTX_use_enc_certificate_file)
    TLCP_FILE_OP(use_enc_key, SSL_CTX_use_enc_PrivateKey_file)
#undef TLCP_FILE_OP

    static void fill_ssl(lm_crypto_ssl_st* t) {
        // The first two slots repeat those of the algorithm table, so TLS code can report errors
        // and draw random bytes from this table alone.
        t->err_str_get = err_str_get;
        t->random_bytes = random_bytes;
        t->ssl_init = ssl_init;
        t->ssl_ctx_new = ssl_ctx_new;
        t->ssl_ctx_free = ssl_ctx_free;
        t->ssl_ctx_load_ca_crt_pem_file = load_verify;
        t->ssl_ctx_load_ca_crl_pem_file = load_verify;  // the CRL file as the file location
        t->ssl_ctx_enable_crl_check = enable_crl_check;
        t->ssl_ctx_enable_peer_verify = enable_peer_verify;
        t->ssl_new = ssl_new;
        t->ssl_free = ssl_free;
        t->ssl_set_fd = ssl_set_fd;
        t->ssl_accept = ssl_accept;
        t->ssl_connect = ssl_connect;
        t->ssl_read = ssl_read;
        t->ssl_write = ssl_write;
        t->get_current_cipher_name = cipher_name;
        t->ssl_method_get_tls_server = tls_server;
        t->ssl_method_get_tls_client = tls_client;
        t->ssl_ctx_use_crt_pem_file = use_crt;
        t->ssl_ctx_use_key_pem_file = use_key;
        t->ssl_method_get_tlcp_server = tlcp_server;
        t->ssl_method_get_tlcp_client = tlcp_client;
        t->ssl_ctx_use_sign_crt_pem_file = use_sign_crt;
        t->ssl_ctx_use_sign_key_pem_file = use_sign_key;
        t->ssl_ctx_use_enc_crt_pem_file = use_enc_crt;
        t->ssl_ctx_use_enc_key_pem_file = use_enc_key;
    }
};

using OpenSsl = Provider<&lm_dl_openssl, false>;
using Tongsuo = Provider<&lm_dl_tongsuo, true>;

}  // namespace

// The template is local to this file, so these four functions are the way to it from outside. Each
// one fixes the table and the provider flag as a pair.
void load_crypto_alg_openssl(lm_crypto_alg_st* t) { OpenSsl::fill_alg(t); }
void load_crypto_alg_tongsuo(lm_crypto_alg_st* t) { Tongsuo::fill_alg(t); }
void load_crypto_ssl_openssl(lm_crypto_ssl_st* t) { OpenSsl::fill_ssl(t); }
void load_crypto_ssl_tongsuo(lm_crypto_ssl_st* t) { Tongsuo::fill_ssl(t); }
