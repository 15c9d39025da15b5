// Stored passwords (salted, iterated verifiers), trusted client addresses and
// the random initial passwords of the built-in users.
#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include "catalog/auth.h"
#include "charset/codec.h"
#include "charset/hash.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sources/crypto/crypto.h"

namespace {

// A stored count outside this range is damage or tampering: such a value
// would refuse every login or stall each one for minutes.
constexpr uint32_t PASS_ITER_MIN = 1;
constexpr uint32_t PASS_ITER_MAX = 10000000;

uint32_t read_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Differences are OR-ed together with no early return, so the running time does not show where the
// first unequal byte lies.
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
    uint8_t d = 0;
    for (size_t i = 0; i < n; i++) d |= (uint8_t)(a[i] ^ b[i]);
    return d == 0;
}

// The length is tested before any byte is read, so a shorter value is never overrun; stored itself
// must not be null.
bool is_verifier(const uint8_t* stored, int32_t len) {
    if (len != PASS_VERIFIER_LEN || stored[0] != PASS_VERIFIER_VERSION) return false;
    uint32_t n = read_le32(stored + 1);
    return n >= PASS_ITER_MIN && n <= PASS_ITER_MAX;
}

}  // namespace

void pass_digest(const char* password, uint8_t out[PASS_DIGEST_LEN]) {
    str_md5(password, strlen(password), out);
}

// Layout: version at byte 0, iteration count at 1-4, salt from 5, hash from 21. The check reads
// the same offsets, so both must change together.
void make_pass_verifier(const uint8_t digest[PASS_DIGEST_LEN], uint8_t out[PASS_VERIFIER_LEN]) {
    out[0] = PASS_VERIFIER_VERSION;
    uint32_t n = PASS_ITERATIONS;
    // Low byte first, matching read_le32: a count of 10000 (0x2710) is written as 10 27 00 00 in
    // hex.
    for (int i = 0; i < 4; i++) out[1 + i] = (uint8_t)(n >> (8 * i));
    uint8_t* salt = out + 5;
    if (!lm_alg.random_bytes || lm_alg.random_bytes(PASS_SALT_LEN, salt) != 0) {
        explicit_bzero(out, PASS_VERIFIER_LEN);
        lm_raise(3, ERR_CRYPTO_CALCULATE);
    }
    if (crypto_pbkdf2_sha512(digest, PASS_DIGEST_LEN, salt, PASS_SALT_LEN, (int)n, out + 21, PASS_HASH_LEN) != 0) {
        explicit_bzero(out, PASS_VERIFIER_LEN);
        lm_raise(3, ERR_CRYPTO_CALCULATE);
    }
}

bool is_pass_stored(const uint8_t* stored, int32_t len) {
    return stored && (len == PASS_DIGEST_LEN || is_verifier(stored, len));
}

// The length selects the format: a bare digest is compared directly, while a verifier has its hash
// recomputed from its own stored salt and count, so values made with another PASS_ITERATIONS still
// check.
bool check_pass_verifier(const uint8_t* stored, int32_t len, const uint8_t digest[PASS_DIGEST_LEN]) {
    if (!stored) return false;
    if (len == PASS_DIGEST_LEN) return same_bytes(stored, digest, PASS_DIGEST_LEN);
    if (!is_verifier(stored, len)) return false;
    uint8_t hash[PASS_HASH_LEN];
    uint32_t st = crypto_pbkdf2_sha512(digest, PASS_DIGEST_LEN, stored + 5, PASS_SALT_LEN, (int)read_le32(stored + 1),
                                       hash, PASS_HASH_LEN);
    bool ok = st == 0 && same_bytes(hash, stored + 21, PASS_HASH_LEN);
    explicit_bzero(hash, sizeof hash);
    return ok;
}

// ---- trusted addresses -------------------------------------------------------------

namespace {
uint32_t host_addr(const char* text) { return ntohl(inet_addr(text)); }

void parse_item(char* item, IpRange* r) {
    char* dash = strchr(item, '-');
    if (dash) {
        *dash = 0;
        r->low = host_addr(item);
        r->high = host_addr(dash + 1);
        *dash = '-';
    } else {
        r->low = r->high = host_addr(item);
    }
}
}  // namespace

void parse_ip_areas(TrustIps* out, const char* text) {
    memset(out, 0, sizeof *out);
    if (!text || !*text || !strcasecmp(text, "ANY")) return;
    // Set before any item is parsed: a text such as "ab" yields no range, and ip_admitted then
    // refuses every address.
    out->restricted = true;
    // Items beyond the fourth are ignored: they could only widen the list.
    size_t n = strlen(text);
    char buf[256];
    if (n >= sizeof buf) n = sizeof buf - 1;
    memcpy(buf, text, n);
    buf[n] = 0;
    int k = 0;
    char* p = buf;
    for (char* comma; k < 4 && (comma = strchr(p, ',')) != nullptr; p = comma + 1) {
        *comma = 0;
        parse_item(p, &out->r[k++]);
    }
    if (k < 4 && strlen(p) >= 3) parse_item(p, &out->r[k]);
}

bool ip_admitted(const TrustIps* ips, uint32_t addr) {
    if (!ips->restricted) return true;
    // An unknown address cannot be shown to lie in a range.
    if (addr == 0) return false;
    for (const IpRange& r : ips->r)
        if (r.low != 0 && r.low <= addr && addr <= r.high) return true;
    return false;
}
