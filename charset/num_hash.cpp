// num_hash: a hash of a stored DECIMAL that does not depend on its scale.
// Kept apart from hash.cpp so that only its callers link the DECIMAL core.

#include <cstring>

#include "charset/hash.h"

// DECIMAL magnitude routine of the numeric types (multiplies the n-word
// magnitude at p by 10^k, or divides by 10^-k when k < 0).
void ldigit_shift10(uint32_t* p, int n, int k);

int32_t num_hash(int32_t seed, const void* value, int len) {
    const uint8_t* v = (const uint8_t*)value;
    uint32_t words[5] = {0, 0, 0, 0, 0};
    int mag = len - 1;
    if (mag > 16) mag = 16;  // a stored value never holds more than 16 bytes
    if (mag < 0) mag = 0;
    for (int i = 0; i < mag; i++) words[i / 4] |= (uint32_t)v[1 + i] << (8 * (i % 4));
    int scale = v[0] & 0x3F;
    if (scale != 9) ldigit_shift10(words, 5, 9 - scale);
    int top = 0;
    for (int i = 4; i >= 1; i--)
        if (words[i]) {
            top = i;
            break;
        }
    uint8_t buf[20];
    for (int i = 0; i <= top; i++) {
        buf[i * 4] = (uint8_t)words[i];
        buf[i * 4 + 1] = (uint8_t)(words[i] >> 8);
        buf[i * 4 + 2] = (uint8_t)(words[i] >> 16);
        buf[i * 4 + 3] = (uint8_t)(words[i] >> 24);
    }
    return tag_hash(seed, buf, 4 * (top + 1));
}
