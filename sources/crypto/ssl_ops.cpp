// The TLS wrappers both providers share: library start, contexts with their
// CA, CRL, certificate and key files, CRL checking and peer verification,
// connections, handshakes, reads and writes. Statuses are returned (0, or
// 1433), never raised; only an empty entry raises 1434.
#include "runtime/error.h"
#include "sources/crypto/syms.h"

namespace {

inline uint32_t ssl_status(int r) { return r == 1 ? 0 : ERR_CRYPTO_SSL_IMPL_ERROR; }

}  // namespace

uint32_t cr_ssl_init(const CryptoSyms* s, uint64_t openssl_ver, bool tongsuo) {
    if (!tongsuo && !ossl_ge_110(openssl_ver)) {
        CRYPTO_NEED(s, SSL_library_init);
        return (uint32_t)CRYPTO_FN(s, SSL_library_init, fn_SSL_library_init)();
    }
    CRYPTO_NEED(s, OPENSSL_init_ssl);
    // SSL error strings, fork handling, async, the library configuration,
    // all digests and all ciphers.
    return ssl_status(CRYPTO_FN(s, OPENSSL_init_ssl, fn_OPENSSL_init_ssl)(0x22014C, nullptr));
}

CryptoCtx* cr_ssl_ctx_new(const CryptoSyms* s, const CryptoMethod* method, bool tongsuo) {
    CRYPTO_NEED(s, SSL_CTX_new);
    if (tongsuo) {
        CRYPTO_NEED(s, NTLS_method);
        CRYPTO_NEED(s, NTLS_server_method);
        CRYPTO_NEED(s, NTLS_client_method);
        CRYPTO_NEED(s, SSL_CTX_enable_ntls);
    }
    CRYPTO_NEED(s, SSL_CTX_set_verify);
    void* ctx = CRYPTO_FN(s, SSL_CTX_new, fn_SSL_CTX_new)(method);
    if (!ctx) return nullptr;
    // Only a context made from one of the TLCP methods speaks TLCP.
    if (tongsuo && ((const void*)method == CRYPTO_FN(s, NTLS_method, fn_getter)() ||
                    (const void*)method == CRYPTO_FN(s, NTLS_server_method, fn_getter)() ||
                    (const void*)method == CRYPTO_FN(s, NTLS_client_method, fn_getter)()))
        CRYPTO_FN(s, SSL_CTX_enable_ntls, fn_SSL_conn)(ctx);
    // Every context starts without peer verification.
    CRYPTO_FN(s, SSL_CTX_set_verify, fn_SSL_CTX_set_verify)(ctx, 0, nullptr);
    return (CryptoCtx*)ctx;
}

void cr_ssl_ctx_free(const CryptoSyms* s, CryptoCtx* ctx) {
    CRYPTO_NEED(s, SSL_CTX_free);
    CRYPTO_FN(s, SSL_CTX_free, fn_free)(ctx);
}

uint32_t cr_ssl_ctx_load_verify(const CryptoSyms* s, CryptoCtx* ctx, const char* path) {
    CRYPTO_NEED(s, SSL_CTX_load_verify_locations);
    return ssl_status(CRYPTO_FN(s, SSL_CTX_load_verify_locations, fn_SSL_CTX_load_verify_locations)(ctx, path, nullptr));
}

uint32_t cr_ssl_ctx_enable_crl_check(const CryptoSyms* s, CryptoCtx* ctx) {
    CRYPTO_NEED(s, X509_VERIFY_PARAM_new);
    CRYPTO_NEED(s, X509_VERIFY_PARAM_set_flags);
    CRYPTO_NEED(s, SSL_CTX_set1_param);
    CRYPTO_NEED(s, X509_VERIFY_PARAM_free);
    void* param = CRYPTO_FN(s, X509_VERIFY_PARAM_new, fn_new)();
    if (!param) return ERR_CRYPTO_SSL_IMPL_ERROR;
    // 0xC: check CRLs, for the whole chain and not only the leaf.
    bool ok = CRYPTO_FN(s, X509_VERIFY_PARAM_set_flags, fn_X509_VERIFY_PARAM_set_flags)(param, 0xC) == 1 &&
              CRYPTO_FN(s, SSL_CTX_set1_param, fn_SSL_CTX_set1_param)(ctx, param) == 1;
    CRYPTO_FN(s, X509_VERIFY_PARAM_free, fn_free)(param);
    return ok ? 0 : ERR_CRYPTO_SSL_IMPL_ERROR;
}

uint32_t cr_ssl_ctx_enable_peer_verify(const CryptoSyms* s, CryptoCtx* ctx) {
    CRYPTO_NEED(s, SSL_CTX_set_verify);
    // Verify the peer, and fail a peer that presents no certificate.
    CRYPTO_FN(s, SSL_CTX_set_verify, fn_SSL_CTX_set_verify)(ctx, 3, nullptr);
    return 0;
}

CryptoConn* cr_ssl_new(const CryptoSyms* s, CryptoCtx* ctx) {
    CRYPTO_NEED(s, SSL_new);
    return (CryptoConn*)CRYPTO_FN(s, SSL_new, fn_SSL_new)(ctx);
}

void cr_ssl_free(const CryptoSyms* s, CryptoConn* conn) {
    CRYPTO_NEED(s, SSL_free);
    CRYPTO_FN(s, SSL_free, fn_free)(conn);
}

uint32_t cr_ssl_set_fd(const CryptoSyms* s, CryptoConn* conn, int fd) {
    CRYPTO_NEED(s, SSL_set_fd);
    return ssl_status(CRYPTO_FN(s, SSL_set_fd, fn_SSL_set_fd)(conn, fd));
}

uint32_t cr_ssl_accept(const CryptoSyms* s, CryptoConn* conn) {
    CRYPTO_NEED(s, SSL_accept);
    return ssl_status(CRYPTO_FN(s, SSL_accept, fn_SSL_conn)(conn));
}

uint32_t cr_ssl_connect(const CryptoSyms* s, CryptoConn* conn) {
    CRYPTO_NEED(s, SSL_connect);
    return ssl_status(CRYPTO_FN(s, SSL_connect, fn_SSL_conn)(conn));
}

int64_t cr_ssl_read(const CryptoSyms* s, CryptoConn* conn, void* buf, uint64_t len) {
    CRYPTO_NEED(s, SSL_read);
    return CRYPTO_FN(s, SSL_read, fn_SSL_io)(conn, buf, (int)len);
}

int64_t cr_ssl_write(const CryptoSyms* s, CryptoConn* conn, const void* data, uint64_t len) {
    CRYPTO_NEED(s, SSL_write);
    return CRYPTO_FN(s, SSL_write, fn_SSL_io)(conn, (void*)data, (int)len);
}

const char* cr_cipher_name(const CryptoSyms* s, CryptoConn* conn) {
    CRYPTO_NEED(s, SSL_get_current_cipher);
    CRYPTO_NEED(s, SSL_CIPHER_get_name);
    if (!conn) return nullptr;
    const void* cipher = CRYPTO_FN(s, SSL_get_current_cipher, fn_SSL_get_current_cipher)(conn);
    return cipher ? CRYPTO_FN(s, SSL_CIPHER_get_name, fn_SSL_CIPHER_get_name)(cipher) : nullptr;
}

const CryptoMethod* cr_method(void* entry, const char* name) {
    if (!entry) crypto_missing(name);
    return (const CryptoMethod*)((fn_getter)entry)();
}

uint32_t cr_ssl_ctx_use_file(void* f, const char* f_name, CryptoCtx* ctx, const char* path) {
    if (!f) crypto_missing(f_name);
    return ssl_status(((fn_SSL_CTX_use_file)f)(ctx, path, 1));  // 1: PEM
}
