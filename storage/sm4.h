// The storage layer's own SM4 block cipher (128-bit key and block, 32
// rounds), in ECB and CBC modes. Its only users are the SM4 encryptor
// constructors, which nothing calls yet; the SQL functions use the crypto
// provider's SM4 instead.
#pragma once

#include <cstdint>

// Round keys: 0..31 for enciphering, 32..63 the same in reverse order.
struct Sm4Ctx {
    uint64_t sk[64];
};

// The 32 round keys of a 16-byte key.
void sm4_setkey(uint64_t sk[32], const uint8_t key[16]);
// Both directions' round keys.
void sm4_set_key(Sm4Ctx* ctx, const uint8_t key[16]);
// One block through the 32 rounds of the given keys (ctx->sk to encipher,
// ctx->sk + 32 to decipher); in and out may be the same.
void sm4_one_round(const uint64_t sk[32], const uint8_t in[16], uint8_t out[16]);
// ECB over length bytes with the enciphering keys; mode is not used.
void sm4_crypt_ecb(Sm4Ctx* ctx, int mode, int length, const uint8_t* in, uint8_t* out);
// CBC in place; the caller's IV is not changed.
void sm4_encrypt(Sm4Ctx* ctx, const uint8_t iv[16], uint8_t* data, int length);
void sm4_decrypt(Sm4Ctx* ctx, const uint8_t iv[16], uint8_t* data, int length);
// CBC: mode 1 enciphers, any other deciphers; iv is updated for chaining.
void sm4_crypt_cbc(Sm4Ctx* ctx, int mode, int length, uint8_t iv[16], const uint8_t* in, uint8_t* out);
