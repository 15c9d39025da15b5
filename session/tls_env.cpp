// The TLS and TLCP server contexts (see tls_env.h).
#include "session/tls_env.h"

#include "runtime/config.h"
#include "runtime/log.h"
#include "sources/crypto/crypto.h"

// Builds one server-side crypto context for TLS and one for TLCP through the function pointers in
// lm_ssl and publishes each in a global. Each init function creates its context and passes it,
// with a table of loaders and paths, to load_ctx_files, which reports problems only as events.
// Callers therefore learn of a failed creation from a null global, not from a return value. The
// free functions reset the globals, so they may follow an init that failed or was skipped.
CryptoCtx* tls_ctx;
CryptoCtx* tlcp_ctx;

const char* const g_tls_ca_crt = "BIN/tls/cacert.pem";
const char* const g_tls_ca_crl = "BIN/tls/crl.pem";
const char* const g_tls_crt = "BIN/tls/database.crt";
const char* const g_tls_key = "BIN/tls/database.key";
const char* const g_tlcp_ca_crt = "BIN/tlcp/cacert.pem";
const char* const g_tlcp_ca_crl = "BIN/tlcp/crl.pem";
const char* const g_tlcp_sign_crt = "BIN/tlcp/database-sign.crt";
const char* const g_tlcp_sign_key = "BIN/tlcp/database-sign.key";
const char* const g_tlcp_enc_crt = "BIN/tlcp/database-enc.crt";
const char* const g_tlcp_enc_key = "BIN/tlcp/database-enc.key";

namespace {

#define START_EVENT(...) reg_sys_event("SYS_START", "SYSTEM", "", __VA_ARGS__)

typedef uint32_t (*UseFileFn)(CryptoCtx*, const char*);

// A certificate or key file of a protocol and the operation that loads it.
struct CtxFile {
    // Returns 0 on success; load_ctx_files logs any other value as a failed load.
    UseFileFn op;
    const char* what;  // "certificate" or "key", for the event
    const char* path;
};

// Loads the CA chain, the revocation list (switching its check on), the
// protocol's own files and, under mtls_enable, peer verification into a new
// context. Each failure is one event, and the context stays in use.
void load_ctx_files(CryptoCtx* ctx, const char* proto, const char* ca_crt, const char* ca_crl, const CtxFile* files,
                    int n_files) {
    if (lm_ssl.ssl_ctx_load_ca_crt_pem_file(ctx, ca_crt) != 0)
        START_EVENT("Load %s protocol CA certificate chian file(%s) failed", proto, ca_crt);
    // The check is switched on only after the list has loaded, so an unreadable crl.pem gives one
    // event, not two.
    if (lm_ssl.ssl_ctx_load_ca_crl_pem_file(ctx, ca_crl) != 0)
        START_EVENT("Load %s protocol CA certificate revocation list chain file(%s) failed", proto, ca_crl);
    else if (lm_ssl.ssl_ctx_enable_crl_check(ctx) != 0)
        START_EVENT("Enable %s protocol CA certificate revocation list check failed", proto);
    // A failure does not end the loop: if both TLS files are unreadable, two events name them
    // separately.
    for (int i = 0; i < n_files; i++)
        if (files[i].op(ctx, files[i].path) != 0)
            START_EVENT("Load %s protocol database %s file(%s) failed", proto, files[i].what, files[i].path);
    if (mtls_enable && lm_ssl.ssl_ctx_enable_peer_verify(ctx) != 0)
        START_EVENT("Enable %s protocol peer certificate verify failed", proto);
}

}  // namespace

void init_tls_env() {
    (void)lm_ssl.ssl_init();
    // Filled at call time because the loaders are read from lm_ssl, which must be bound before
    // this runs.
    const CtxFile files[] = {{lm_ssl.ssl_ctx_use_crt_pem_file, "certificate", g_tls_crt},
                             {lm_ssl.ssl_ctx_use_key_pem_file, "key", g_tls_key}};
    tls_ctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tls_server());
    if (!tls_ctx) {
        START_EVENT("Init %s protocol context failed", "SSL/TLS");
        return;
    }
    load_ctx_files(tls_ctx, "SSL/TLS", g_tls_ca_crt, g_tls_ca_crl, files, 2);
}

void init_tlcp_env() {
    // Leaves before tlcp_ctx is assigned, so it keeps its initial null.
    if (link_tongsuo_ver == 0) {
        START_EVENT("Init %s protocol context skipped", "TLCP");
        return;
    }
    // TLCP uses separate certificate and key pairs for signing and encryption, hence four rows;
    // the count passed to load_ctx_files must match.
    const CtxFile files[] = {{lm_ssl.ssl_ctx_use_sign_crt_pem_file, "certificate", g_tlcp_sign_crt},
                             {lm_ssl.ssl_ctx_use_sign_key_pem_file, "key", g_tlcp_sign_key},
                             {lm_ssl.ssl_ctx_use_enc_crt_pem_file, "certificate", g_tlcp_enc_crt},
                             {lm_ssl.ssl_ctx_use_enc_key_pem_file, "key", g_tlcp_enc_key}};
    tlcp_ctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tlcp_server());
    if (!tlcp_ctx) {
        START_EVENT("Init %s protocol environment failed", "TLCP");
        return;
    }
    load_ctx_files(tlcp_ctx, "TLCP", g_tlcp_ca_crt, g_tlcp_ca_crl, files, 4);
}

void free_tls_env() {
    if (tls_ctx) lm_ssl.ssl_ctx_free(tls_ctx);
    // Clearing the pointer makes a repeated call harmless.
    tls_ctx = nullptr;
}

void free_tlcp_env() {
    if (tlcp_ctx) lm_ssl.ssl_ctx_free(tlcp_ctx);
    tlcp_ctx = nullptr;
}
