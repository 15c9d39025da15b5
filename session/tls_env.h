// The TLS and TLCP server contexts: made once at boot from the bound crypto
// provider (after the task pool, before the session manager) and freed at
// shutdown after every connection is closed, before the libraries are. A
// client that opens with "~tls~" or "~tlcp~" is served through them.
//
// Nothing here stops the start: each problem is a SYS_START event, and a
// context whose files failed to load stays in use (its handshakes fail).
#pragma once

struct CryptoCtx;

extern CryptoCtx* tls_ctx;   // null when making it failed
extern CryptoCtx* tlcp_ctx;  // null when skipped (no Tongsuo) or failed

// The certificate and key files, relative to the working directory.
extern const char* const g_tls_ca_crt;
extern const char* const g_tls_ca_crl;
extern const char* const g_tls_crt;
extern const char* const g_tls_key;
extern const char* const g_tlcp_ca_crt;
extern const char* const g_tlcp_ca_crl;
extern const char* const g_tlcp_sign_crt;
extern const char* const g_tlcp_sign_key;
extern const char* const g_tlcp_enc_crt;
extern const char* const g_tlcp_enc_key;

void init_tls_env();
void init_tlcp_env();
void free_tls_env();
void free_tlcp_env();
