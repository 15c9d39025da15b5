// Sealing of secret fields (seal.h) over the bound provider's AES-256-CBC
// and HMAC-SHA-256.
#include "sources/crypto/seal.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "sources/crypto/crypto.h"

namespace {

// Enciphers a secret and then authenticates the result, and undoes this in the reverse order.
// derive_seal_key can supply the 64-byte key that seal_secret and unseal_secret split in half.
// Random bytes come from the kernel, where an interrupted call is repeated and a short read
// continues from where it stopped.
bool random_bytes(uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = getrandom(p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

// The largest secret sealed here (the callers' fields are far below it).
enum { SECRET_MAX = 4096 };

}  // namespace

int seal_secret(const uint8_t key[SEAL_KEY_LEN], const uint8_t* in, int len, uint8_t* out) {
    if (len < 0 || len > SECRET_MAX || !lm_alg.aes_enc) return -1;
    out[0] = SEAL_VERSION;
    if (!random_bytes(out + 1, SEAL_IV_LEN)) return -1;
    uint32_t ct_len = 0;
    lm_alg.aes_enc(key, out + 1, in, (uint32_t)len, out + 1 + SEAL_IV_LEN, &ct_len, CK_AES256, CM_CBC, PAD_PKCS5);
    int n = 1 + SEAL_IV_LEN + (int)ct_len;
    // Confirms that the cipher wrote the expected length. For a 20-byte secret ct_len is 32, n is
    // 49, and 49 + 32 equals seal_len(20), which is 81.
    if (n + SEAL_MAC_LEN != seal_len(len)) return -1;
    if (crypto_hmac_sha256(key + 32, 32, out, (size_t)n, out + n) != 0) return -1;
    return n + SEAL_MAC_LEN;
}

int unseal_secret(const uint8_t key[SEAL_KEY_LEN], const uint8_t* in, int len, uint8_t* out, int room) {
    // A negative or short len gives a ct_len below 16 and is refused before in is read.
    int ct_len = len - 1 - SEAL_IV_LEN - SEAL_MAC_LEN;
    if (!in || ct_len < 16 || ct_len % 16 != 0 || ct_len > SECRET_MAX + 16 || in[0] != SEAL_VERSION ||
        !lm_alg.aes_dec)
        return -1;
    uint8_t mac[SEAL_MAC_LEN];
    if (crypto_hmac_sha256(key + 32, 32, in, (size_t)(len - SEAL_MAC_LEN), mac) != 0) return -1;
    uint8_t diff = 0;
    // Gathers the differences of all 32 bytes without leaving early, so the time does not tell
    // where the first mismatch lies.
    for (int i = 0; i < SEAL_MAC_LEN; i++) diff |= (uint8_t)(mac[i] ^ in[len - SEAL_MAC_LEN + i]);
    if (diff) return -1;
    uint8_t plain[SECRET_MAX + 16];
    uint32_t n = 0;
    lm_alg.aes_dec(key, in + 1, in + 1 + SEAL_IV_LEN, (uint32_t)ct_len, plain, &n, CK_AES256, CM_CBC, PAD_PKCS5);
    int r = -1;
    if (n <= (uint32_t)ct_len && (int)n <= room) {
        memcpy(out, plain, n);
        r = (int)n;
    }
    memset(plain, 0, sizeof plain);
    return r;
}

bool derive_seal_key(const uint8_t* secret, int len, uint8_t out[SEAL_KEY_LEN]) {
    static const char cipher_label[] = "sealed field cipher key";
    static const char mac_label[] = "sealed field mac key";
    // The labels are hashed without their closing zero byte; counting it would change every
    // derived key.
    bool ok = crypto_hmac_sha256(secret, len, (const uint8_t*)cipher_label, sizeof cipher_label - 1, out) == 0 &&
              crypto_hmac_sha256(secret, len, (const uint8_t*)mac_label, sizeof mac_label - 1, out + 32) == 0;
    if (!ok) memset(out, 0, SEAL_KEY_LEN);
    return ok;
}
