// AES with key derivation: the AES encryption built-ins of the character type
// fill one AesCryptParam and call these, not the lm_alg table. They exist for
// the OpenSSL provider only and always use its symbol table, so under
// Tongsuo they raise 1434 "Not found function: EVP_CIPHER_CTX_block_size".
#pragma once

#include <cstdint>

struct CipherCtx;

// The caller zeroes the block before filling it.
struct AesCryptParam {
    uint8_t key[32];          // key text, at most 32 bytes, the rest zero
    uint32_t key_len;
    const uint8_t* iv;        // null when the caller has none (else 16 bytes)
    const uint8_t* input;
    uint32_t input_len;
    const char* mode_name;    // "AES-128-CBC" ..., or null
    uint32_t chain_mode;      // out: 0x100 CBC, 0x200 CFB, 0x300 ECB, 0x400 OFB
    uint32_t kind;            // out: 6, 7, 8 for AES-128, -192, -256
    int32_t mode_name_len;    // 0: no mode given (AES-128-ECB)
    uint32_t pad_mode;        // pad_data rule; the built-ins set 0x1000
    const char* kdf_name;     // "hkdf", "pbkdf2_hmac" (or a leading part), or null
    int32_t kdf_name_len;
    const char* salt;         // salt text of either derivation, or null
    const char* info;         // HKDF info, or the PBKDF2 iteration count as text
};

// Derives the key when asked, resolves the mode (writing chain_mode and
// kind) and returns a cipher context initialised for the direction.
CipherCtx* openssl_cipher_ctx_init(AesCryptParam* p, bool encrypt);
// The result bytes in a block of the current memory context, and their count.
uint8_t* openssl_aes_enc(AesCryptParam* p, uint32_t* out_len);
uint8_t* openssl_aes_dec(AesCryptParam* p, uint32_t* out_len);
