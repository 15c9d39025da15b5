// The general hash functions and the two MD5 digests. tag_hash decides hash
// partitioning, hash joins, grouping and IN lists, and str_md5 is the stored
// password digest: both are fixed bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

// Inline: the groupings, joins and partitioning hash a key per row.
inline int32_t tag_hash(int32_t seed, const void* key, int len) {
    const uint8_t* k = (const uint8_t*)key;
    uint32_t h = (uint32_t)seed;  // signed arithmetic with wrap-around
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t w = (uint32_t)k[i] | (uint32_t)k[i + 1] << 8 | (uint32_t)k[i + 2] << 16 |
                     (uint32_t)k[i + 3] << 24;
        h = (h * 37u) ^ w;
    }
    for (; i < len; i++) h = (h * 37u) ^ (uint32_t)(int32_t)(int8_t)k[i];
    return (int32_t)h % 1315423911;
}
// Scale-independent hash of a stored DECIMAL of len bytes (1.5 and 1.50 hash
// alike; the sign does not count).
int32_t num_hash(int32_t seed, const void* value, int len);
uint64_t RSHash(const char* text, size_t len);
uint32_t hash_bytes_uint32(uint32_t k);
uint32_t uint32_hash(const void* key, size_t size);

// The digest kept as the user catalog's password: MD5 steps computed in
// 64-bit words that are never cut back to 32 bits (so it differs from MD5).
void str_md5(const void* data, size_t len, uint8_t out[16]);
// Standard MD5.
void str_md5_new(const void* data, size_t len, uint8_t out[16]);
