// Test tooling: stand-ins for crypto libraries, built in variants (see
// CMakeLists.txt). Version functions answer the hexadecimal value of an
// environment variable, or the variant's default.
#include <cstdlib>
#include <cstring>
#ifdef FX_HIDE
#include <dlfcn.h>
#endif

namespace {
[[maybe_unused]] unsigned long env_ver(const char* name, unsigned long def) {
    const char* v = getenv(name);
    return v ? strtoul(v, nullptr, 16) : def;
}
}  // namespace

extern "C" {

#ifdef FX_VERSION
unsigned long OpenSSL_version_num() { return env_ver("FX_OSSL_VER", FX_VERSION); }
#endif
#ifdef FX_BABASSL
unsigned long BabaSSL_version_num() { return env_ver("FX_BABA_VER", 0); }
#endif
#ifdef FX_TONGSUO
unsigned long Tongsuo_version_num() { return env_ver("FX_TONGSUO_VER", 0); }
#endif

#ifdef FX_OSSL3_PARTIAL
// The names of the version 3 group but EVP_PKEY_fromdata_init and
// EVP_PKEY_fromdata; no RAND_bytes either.
void OSSL_PROVIDER_load() {}
void EVP_CIPHER_fetch() {}
void OSSL_PARAM_BLD_new() {}
void OSSL_PARAM_BLD_push_utf8_string() {}
void OSSL_PARAM_BLD_push_octet_string() {}
void OSSL_PARAM_BLD_push_BN() {}
void OSSL_PARAM_BLD_to_param() {}
void EVP_PKEY_CTX_new_from_name() {}
#endif

#ifdef FX_HIDE
// Preloaded: every name starting "libcrypto.so" or "libssl.so" fails to
// open, as on a machine without the library.
void* dlopen(const char* name, int flags) {
    typedef void* (*open_fn)(const char*, int);
    static open_fn real = (open_fn)dlsym(RTLD_NEXT, "dlopen");
    if (name && (strncmp(name, "libcrypto.so", 12) == 0 || strncmp(name, "libssl.so", 9) == 0)) return nullptr;
    return real(name, flags);
}
#endif

}  // extern "C"
