// The cost of a "~ssl~" login's key pair (GenerateRSAKeys per second), and
// SHA-256 and AES-256-CBC throughput through the operation tables beside the
// same library functions called directly (one context reused), for short
// messages and for 1 MiB ones.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include "bench/bench_support.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/mpi.h"

namespace {

// These types restate the OpenSSL EVP signatures, with contexts and algorithm objects as plain
// void pointers. Each symbol is cast to one of them by hand, so the compiler cannot catch a wrong
// argument list.
typedef void* (*fn_new)();
typedef const void* (*fn_getter)();
typedef int (*fn_dinit)(void*, const void*, void*);
typedef int (*fn_dupd)(void*, const void*, size_t);
typedef int (*fn_dfin)(void*, unsigned char*, unsigned int*);
typedef int (*fn_cinit)(void*, const void*, void*, const unsigned char*, const unsigned char*);
typedef int (*fn_cupd)(void*, unsigned char*, int*, const unsigned char*, int);
typedef int (*fn_cfin)(void*, unsigned char*, int*);
typedef int (*fn_pad)(void*, int);

void* sym(const char* name) { return dlsym(handle_crypto, name); }

// Runs f over messages of n bytes for about a second; MB/s.
template <class F>
double mbs(size_t n, F f) {
    size_t reps = 0;
    int64_t t0 = bench_now_ns(), t;
    do {
        // The clock is read once per 64 calls, so its cost hardly shows beside a 64-byte message.
        // With 1 MiB messages one batch is 64 MiB and the run may end well past the second, which
        // is why the result divides by the time taken.
        for (int i = 0; i < 64; i++) f();
        reps += 64;
        t = bench_now_ns();
    } while (t - t0 < 1000000000);
    // The cast makes the product a double before it is scaled. For example, 16,384,000 messages of
    // 64 bytes in 1.0 s are 1000 MB/s, a MB being 2^20 bytes here.
    return (double)n * reps / (1 << 20) / ((t - t0) / 1e9);
}

}  // namespace

int main() {
    bench_init();
    load_dl_func();
    load_crypto_alg();
    load_crypto_ssl();
    init_ossl_provider();

    int keys = 0;
    int64_t t0 = bench_now_ns(), t;
    do {
        DIGIT_T n[8], e[8], d[8];
        GenerateRSAKeys(n, e, d, 4);
        keys++;
        t = bench_now_ns();
    } while (t - t0 < 2000000000);
    printf("GenerateRSAKeys: %.0f key pairs/s\n", keys / ((t - t0) / 1e9));

    void* md_ctx = ((fn_new)sym("EVP_MD_CTX_new"))();
    const void* sha256 = ((fn_getter)sym("EVP_sha256"))();
    fn_dinit dinit = (fn_dinit)sym("EVP_DigestInit_ex");
    fn_dupd dupd = (fn_dupd)sym("EVP_DigestUpdate");
    fn_dfin dfin = (fn_dfin)sym("EVP_DigestFinal_ex");
    void* c_ctx = ((fn_new)sym("EVP_CIPHER_CTX_new"))();
    const void* aes = ((fn_getter)sym("EVP_aes_256_cbc"))();
    fn_cinit cinit = (fn_cinit)sym("EVP_EncryptInit_ex");
    fn_cupd cupd = (fn_cupd)sym("EVP_EncryptUpdate");
    fn_cfin cfin = (fn_cfin)sym("EVP_EncryptFinal");
    fn_pad cpad = (fn_pad)sym("EVP_CIPHER_CTX_set_padding");
    // Both finalizers take the same arguments, so one pointer type serves whichever the library
    // exports.
    if (!cfin) cfin = (fn_cfin)sym("EVP_EncryptFinal_ex");

    uint8_t key[32] = {1, 2, 3}, iv[16] = {4, 5, 6};
    printf("%-12s %10s %12s %12s\n", "operation", "message", "table MB/s", "direct MB/s");
    for (size_t n : {(size_t)64, (size_t)1 << 20}) {
        // PKCS padding adds 1 to 16 bytes, a whole block when the length is already a multiple of
        // 16: 64 bytes become 80, which the 32 spare bytes cover.
        std::vector<uint8_t> in(n, 'x'), out(n + 32);
        uint8_t dg[64];
        double table = mbs(n, [&] { lm_alg.hash(in.data(), n, dg, 5); });
        double direct = mbs(n, [&] {
            dinit(md_ctx, sha256, nullptr);
            dupd(md_ctx, in.data(), n);
            dfin(md_ctx, dg, nullptr);
        });
        printf("%-12s %10zu %12.1f %12.1f\n", "SHA-256", n, table, direct);
        uint32_t on = 0;
        table = mbs(n, [&] {
            lm_alg.aes_enc(key, iv, in.data(), (uint32_t)n, out.data(), &on, CK_AES256, CM_CBC, PAD_PKCS5);
        });
        direct = mbs(n, [&] {
            int a = 0, b = 0;
            cinit(c_ctx, aes, nullptr, key, iv);
            cpad(c_ctx, 1);
            cupd(c_ctx, out.data(), &a, in.data(), (int)n);
            // The last block goes right behind the a bytes that the update wrote. For a 64-byte
            // message a is 64 and the final call adds 16.
            cfin(c_ctx, out.data() + a, &b);
        });
        printf("%-12s %10zu %12.1f %12.1f\n", "AES-256-CBC", n, table, direct);
    }
    return 0;
}
