// Loading the crypto library at boot and binding its symbols.
//
// The candidates are tried in a fixed order; the first pair whose libcrypto
// and libssl both open decides the provider: Tongsuo when the library
// answers a non-zero Tongsuo (or BabaSSL) version, OpenSSL otherwise. No
// setting chooses it. Every step writes a SYS_START event; a start without a
// library fails with 1434 "Load openssl lib failed".
//
// Names the library lacks leave their entries empty; the wrapper that needs
// one raises 1434 when it is called. Only the names of a generation's own
// group are reported at load (the 3.0 group of OpenSSL 3, OSSL_PROVIDER_load
// of Tongsuo 8.4), with one event per name and one console line.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "sources/crypto/syms.h"

lm_crypto_alg_st lm_alg;
lm_crypto_ssl_st lm_ssl;
void* handle_crypto;
void* handle_ssl;
uint64_t link_openssl_ver;
uint64_t link_tongsuo_ver;
char crypto_lib_ver[64];
CryptoSyms lm_dl_openssl;
CryptoSyms lm_dl_tongsuo;

static_assert(sizeof(lm_crypto_alg_st) == 74 * sizeof(void*), "lm_alg has 74 slots");
static_assert(sizeof(lm_crypto_ssl_st) == 27 * sizeof(void*), "lm_ssl has 27 slots");

namespace {

struct SymRow {
    const char* name;
    size_t off;
};

#define SYM_ROW(name) {#name, offsetof(CryptoSyms, name)},
const SymRow crypto_always[] = {CRYPTO_SYMS_ALWAYS(SYM_ROW)};
const SymRow crypto_110[] = {CRYPTO_SYMS_110(SYM_ROW)};
const SymRow crypto_110_ossl[] = {CRYPTO_SYMS_110_OSSL(SYM_ROW)};
const SymRow crypto_300_ossl[] = {SYM_ROW(OSSL_PROVIDER_load) CRYPTO_SYMS_300_OSSL(SYM_ROW)};
const SymRow crypto_tongsuo[] = {CRYPTO_SYMS_TONGSUO(SYM_ROW) SYM_ROW(EVP_PKEY_set_alias_type)};
const SymRow ssl_always[] = {SSL_SYMS_ALWAYS(SYM_ROW)};
const SymRow ssl_110[] = {SSL_SYMS_110(SYM_ROW)};
const SymRow ssl_tongsuo[] = {SSL_SYMS_TONGSUO(SYM_ROW)};
#undef SYM_ROW

#define ROWS(a) a, sizeof(a) / sizeof(a[0])

const char* const candidates[][2] = {
    {"libcrypto.so.1.1", "libssl.so.1.1"},
    {"libcrypto.so.3", "libssl.so.3"},
    {"libcrypto.so.1.0.0", "libssl.so.1.0.0"},
    {"libcrypto.so", "libssl.so"},
};

const char* const LOAD_FAILED_LINE = "Failed to load some encryption functions. Check EVENT.LOG for more information.\r\n";

void event(const char* format, const char* arg) {
    reg_sys_event("SYS_START", "SYSTEM", "", format, arg);
}

[[noreturn]] void dl_error(const char* text) {
    lm_raise(3, ERR_CRYPTO_DL_ERROR, text);
    throw_ex(3, ERR_CRYPTO_DL_ERROR);
}

// The libssl names by their prefix; all others live in libcrypto.
bool in_libssl(const char* name) {
    return strncmp(name, "SSL_", 4) == 0 || strncmp(name, "SSLv23_", 7) == 0 || strncmp(name, "TLS_", 4) == 0 ||
           strncmp(name, "NTLS_", 5) == 0 || strcmp(name, "OPENSSL_init_ssl") == 0;
}

void*& entry(CryptoSyms* s, size_t off) { return *(void**)((char*)s + off); }

void* lookup(const char* name) { return dlsym(in_libssl(name) ? handle_ssl : handle_crypto, name); }

// Binds a group; returns how many of its names the library lacks, each
// reported when report is set.
int bind_group(CryptoSyms* s, const SymRow* rows, size_t n, bool report) {
    int missing = 0;
    for (size_t i = 0; i < n; i++) {
        void* f = lookup(rows[i].name);
        entry(s, rows[i].off) = f;
        if (!f) {
            missing++;
            if (report) event("Load function %s failed", rows[i].name);
        }
    }
    return missing;
}

// Binds name into the entry at off; a library that lacks it fails the start
// with the bare name as the text.
void bind_required(CryptoSyms* s, const char* name, size_t off) {
    void* f = lookup(name);
    if (!f) dl_error(name);
    entry(s, off) = f;
}

// Version 3 libraries export some functions only under their new names
// (the old ones became macros); one entry serves both names.
void bind_renamed(CryptoSyms* s) {
    if (!s->EVP_CIPHER_CTX_block_size) s->EVP_CIPHER_CTX_block_size = lookup("EVP_CIPHER_CTX_get_block_size");
    s->EVP_MD_CTX_copy_ex = lookup("EVP_MD_CTX_copy_ex");
    if (!s->EVP_MD_size && s == &lm_dl_tongsuo) s->EVP_MD_size = lookup("EVP_MD_get_size");
}

void say_load_failed() {
    fputs(get_xmsg(LOAD_FAILED_LINE, false), stdout);
    fflush(stdout);
}

void load_dl_openssl() {
    CryptoSyms* s = &lm_dl_openssl;
    uint64_t v = link_openssl_ver;
    bind_group(s, ROWS(crypto_always), false);
    bind_renamed(s);
    if (!ossl_ge_110(v)) {
        bind_required(s, "EVP_MD_CTX_create", offsetof(CryptoSyms, EVP_MD_CTX_new));
        bind_required(s, "EVP_MD_CTX_destroy", offsetof(CryptoSyms, EVP_MD_CTX_free));
    } else {
        bind_group(s, ROWS(crypto_110), false);
        bind_group(s, ROWS(crypto_110_ossl), false);
    }
    if (ossl_ge_110(v) && !ossl_ge_300(v)) s->EVP_PKEY_set_alias_type = lookup("EVP_PKEY_set_alias_type");
    bool incomplete = false;
    if (ossl_ge_300(v)) {
        incomplete = bind_group(s, ROWS(crypto_300_ossl), true) > 0;
        s->OSSL_PROVIDER_unload = lookup("OSSL_PROVIDER_unload");
        s->OSSL_PARAM_BLD_free = lookup("OSSL_PARAM_BLD_free");
        s->OSSL_PARAM_free = lookup("OSSL_PARAM_free");
    }
    bind_group(s, ROWS(ssl_always), false);
    if (!ossl_ge_110(v)) {
        bind_required(s, "SSLv23_server_method", offsetof(CryptoSyms, TLS_server_method));
        bind_required(s, "SSLv23_client_method", offsetof(CryptoSyms, TLS_client_method));
        s->SSL_library_init = lookup("SSL_library_init");
        if (!s->SSL_library_init) {
            event("Load function %s failed", "SSL_library_init");
            say_load_failed();
            return;
        }
    } else {
        bind_group(s, ROWS(ssl_110), false);
    }
    if (incomplete) say_load_failed();
}

void load_dl_tongsuo() {
    CryptoSyms* s = &lm_dl_tongsuo;
    bind_group(s, ROWS(crypto_always), false);
    bind_group(s, ROWS(crypto_110), false);
    bind_group(s, ROWS(crypto_tongsuo), false);
    bind_renamed(s);
    bind_group(s, ROWS(ssl_always), false);
    bind_group(s, ROWS(ssl_110), false);
    bind_group(s, ROWS(ssl_tongsuo), false);
    if (tongsuo_ge_840(link_tongsuo_ver)) {
        s->OSSL_PROVIDER_load = lookup("OSSL_PROVIDER_load");
        s->OSSL_PROVIDER_unload = lookup("OSSL_PROVIDER_unload");
        if (!s->OSSL_PROVIDER_load) {
            event("Load function %s failed", "OSSL_PROVIDER_load");
            say_load_failed();
        }
    }
}

void open_library_pair() {
    for (const auto& pair : candidates) {
        handle_crypto = dlopen(pair[0], RTLD_LAZY);
        if (!handle_crypto) {
            event("%s not found", pair[0]);
            continue;
        }
        event("%s has been found", pair[0]);
        handle_ssl = dlopen(pair[1], RTLD_LAZY);
        if (handle_ssl) {
            event("%s has been found", pair[1]);
            return;
        }
        event("%s not found", pair[1]);
        dlclose(handle_crypto);
        handle_crypto = nullptr;
    }
    dl_error("Load openssl lib failed");
}

typedef unsigned long (*fn_version)();

}  // namespace

void load_dl_func() {
    open_library_pair();
    void* f = dlsym(handle_crypto, "OpenSSL_version_num");
    if (!f) f = dlsym(handle_crypto, "SSLeay");
    if (!f) dl_error("Get openssl version failed");
    void* t = dlsym(handle_crypto, "BabaSSL_version_num");
    if (!t) t = dlsym(handle_crypto, "Tongsuo_version_num");
    link_openssl_ver = ((fn_version)f)();
    link_tongsuo_ver = t ? ((fn_version)t)() : 0;

    bool tongsuo = link_tongsuo_ver != 0;
    const char* name = tongsuo ? "Tongsuo" : "OpenSSL";
    uint32_t v = (uint32_t)(tongsuo ? link_tongsuo_ver : link_openssl_ver);
    unsigned major = v >> 28, minor = (v >> 20) & 0xff, patch = (v >> 12) & 0xff;
    printf("Load %s library, version number: %u.%u.%u\r\n", name, major, minor, patch);
    fflush(stdout);
    char text[96];
    snprintf(text, sizeof(text), "Load %s library, version %u.%u.%u", name, major, minor, patch);
    event("%s", text);
    snprintf(crypto_lib_ver, sizeof(crypto_lib_ver), "%s %u.%u.%u", name, major, minor, patch);
    if (tongsuo) load_dl_tongsuo();
    else load_dl_openssl();
}

void load_crypto_alg() {
    if (link_tongsuo_ver) load_crypto_alg_tongsuo(&lm_alg);
    else load_crypto_alg_openssl(&lm_alg);
}

void load_crypto_ssl() {
    if (link_tongsuo_ver) load_crypto_ssl_tongsuo(&lm_ssl);
    else load_crypto_ssl_openssl(&lm_ssl);
}

void init_ossl_provider() {
    lm_alg.provider_load(nullptr, "legacy");
    lm_alg.provider_load(nullptr, "default");
}

void unload_dl_func() {
    cr_provider_unload_all(link_tongsuo_ver ? &lm_dl_tongsuo : &lm_dl_openssl);
    if (handle_crypto) dlclose(handle_crypto);
    if (handle_ssl) dlclose(handle_ssl);
    handle_crypto = handle_ssl = nullptr;
}
