// The general hash functions and the two MD5 digests. tag_hash decides hash
// partitioning, hash joins, grouping and IN lists, and str_md5 is the stored
// password digest: both are fixed bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

int32_t tag_hash(int32_t seed, const void* key, int len);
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
