// Storage encryption throughput, MB/s over 8 KiB blocks: writing (transform
// of an I/O copy, then pwrite) and reading (pread, then transform) of
// enciphered blocks beside plain ones and beside AES-256-CTR through the
// provider, all against one file in the page cache; and the own SM4 (CBC)
// beside the provider's SM4-CBC.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench/bench_support.h"
#include "sources/crypto/crypto.h"
#include "storage/block.h"
#include "storage/encryptor.h"
#include "storage/sm4.h"

namespace {

// Times each cipher by running a small lambda over and over through mbs, which turns calls into
// MB/s. The provider's functions are looked up by name at run time and cast to the pointer types
// declared here. The file passes share one descriptor, the frame and io buffers and a rotating
// block number; the write passes must come first, since the read passes need the blocks they
// leave. Everything lives in a temporary directory that is removed at the end.
typedef void* (*fn_new)();
typedef void (*fn_free)(void*);
typedef const void* (*fn_getter)();
typedef int (*fn_cinit)(void*, const void*, void*, const unsigned char*, const unsigned char*);
typedef int (*fn_cupd)(void*, unsigned char*, int*, const unsigned char*, int);

const int BLK = 8192, NBLK = 256;

// Calls f in batches of 16 until at least one second has passed, so that reading the clock weighs
// little. n is the number of bytes one call handles: 12,800 calls of 8192 bytes in one second give
// 100.
template <class F>
double mbs(size_t n, F f) {
    size_t reps = 0;
    int64_t t0 = bench_now_ns(), t;
    do {
        for (int i = 0; i < 16; i++) f();
        reps += 16;
        t = bench_now_ns();
    } while (t - t0 < 1000000000);
    return (double)n * reps / (1 << 20) / ((t - t0) / 1e9);
}

// Nothing checks the looked-up address against the type it is cast to, so each cast must match the
// provider's real signature.
void* sym(const char* name) { return dlsym(handle_crypto, name); }

}  // namespace

int main() {
    bench_init();
    load_dl_func();
    load_crypto_alg();
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/lm_encbench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string key = std::string(dir) + "/encryptor.key", enc = std::string(dir) + "/LUMO.ENC";
    encryptor_boot(key.c_str(), enc.c_str(), true);
    create_encryptor("bench", 5, "a key of some twenty characters", 31);
    std::string file = std::string(dir) + "/DATA.DBF";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // Aligned to 8 bytes because both buffers are also accessed as a Block.
    alignas(8) static char frame[BLK], io[BLK];
    // Each value is cut to one byte: i = 9 gives 286, stored as 30. The header fields are set
    // afterwards, or this fill would overwrite them.
    for (int i = 0; i < BLK; i++) frame[i] = (char)(i * 31 + 7);
    ((Block*)frame)->encryptor_id = 2;
    ((Block*)frame)->blk_stamp = 77;

    // AES-256-CTR through the provider, one context reused.
    void* ctx = ((fn_new)sym("EVP_CIPHER_CTX_new"))();
    unsigned char akey[32] = {1}, iv[16] = {2};
    ((fn_cinit)sym("EVP_EncryptInit_ex"))(ctx, ((fn_getter)sym("EVP_aes_256_ctr"))(), nullptr, akey, iv);
    fn_cupd upd = (fn_cupd)sym("EVP_EncryptUpdate");

    int blk = 0;
    // Steps through blocks 1 to 255, then 0, and keeps its place from one pass to the next. The
    // file thus stays at 256 x 8 KiB = 2 MiB.
    auto next = [&] { return (blk = (blk + 1) % NBLK); };
    double w_plain = mbs(BLK, [&] {
        int b = next();
        if (pwrite(fd, frame, BLK, (off_t)b * BLK) != BLK) abort();
    });
    double w_enc = mbs(BLK, [&] {
        int b = next();
        // The block is enciphered in place, so each round starts from a fresh copy and frame stays
        // plain.
        memcpy(io, frame, BLK);
        encrypt_blk((Block*)io, BLK, 3, b);
        if (pwrite(fd, io, BLK, (off_t)b * BLK) != BLK) abort();
    });
    double w_aes = mbs(BLK, [&] {
        int b = next(), n = 0;
        // The first 12 bytes are copied in the clear and the other 8180 are enciphered.
        memcpy(io, frame, 12);
        upd(ctx, (unsigned char*)io + 12, &n, (const unsigned char*)frame + 12, BLK - 12);
        if (pwrite(fd, io, BLK, (off_t)b * BLK) != BLK) abort();
    });
    double r_plain = mbs(BLK, [&] {
        int b = next();
        // A read past the end of the file returns fewer than 8192 bytes and aborts the run.
        if (pread(fd, io, BLK, (off_t)b * BLK) != BLK) abort();
    });
    double r_enc = mbs(BLK, [&] {
        int b = next();
        if (pread(fd, io, BLK, (off_t)b * BLK) != BLK) abort();
        ((Block*)io)->encryptor_id = 2;
        decrypt_blk((Block*)io, BLK, 3, b);
    });
    double r_aes = mbs(BLK, [&] {
        int b = next(), n = 0;
        if (pread(fd, io, BLK, (off_t)b * BLK) != BLK) abort();
        // CTR mode enciphers and deciphers with the same XOR, so the encrypt call also stands for
        // the reading side.
        upd(ctx, (unsigned char*)frame + 12, &n, (const unsigned char*)io + 12, BLK - 12);
    });
    printf("8 KiB blocks, MB/s      write    read\n");
    printf("  plain             %8.1f %8.1f\n", w_plain, r_plain);
    printf("  enciphered        %8.1f %8.1f\n", w_enc, r_enc);
    printf("  AES-256-CTR       %8.1f %8.1f\n", w_aes, r_aes);

    // SM4-CBC over 8 KiB: the own cipher and the provider's one-shot.
    uint8_t k16[16] = {0x01, 0x23, 0x45, 0x67}, iv16[16] = {}, chain[16];
    Sm4Ctx sm;
    sm4_set_key(&sm, k16);
    // The extra 32 bytes leave room for padding, which in CBC adds at most one 16-byte block.
    static uint8_t out[BLK + 32];
    double own = mbs(BLK, [&] {
        // The chain buffer is passed writable, so it is reloaded to start each round from the same
        // vector, as the provider's call does.
        memcpy(chain, iv16, 16);
        sm4_crypt_cbc(&sm, 1, BLK, chain, (const uint8_t*)frame, out);
    });
    void* pk = lm_alg.sm4_key_new();
    lm_alg.bin_to_sm4_key(k16, pk);
    double prov = mbs(BLK, [&] {
        uint64_t n = 0;
        lm_alg.sm4_cbc_encrypt(pk, iv16, (const uint8_t*)frame, BLK, out, &n);
    });
    lm_alg.sm4_key_free(pk);
    printf("SM4-CBC over 8 KiB, MB/s: own %.1f, provider %.1f\n", own, prov);

    ((fn_free)sym("EVP_CIPHER_CTX_free"))(ctx);
    close(fd);
    std::string cmd = std::string("rm -rf '") + dir + "'";
    // The exit code is 0 only if the temporary directory was removed.
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
