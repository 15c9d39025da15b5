// Base64 (RFC 4648 alphabet, "=" padding) in three flavours, and the CRC-16
// that guards control-file records, inter-node messages and store control
// records.
#pragma once

#include <cstddef>
#include <cstdint>

extern const char base64_table[65];
extern const uint8_t base64_lookup[128];
extern const uint32_t crctttab[256];

// Plain Base64 into a caller buffer of 4 * ceil(len / 3) + 1 bytes; returns
// the text length (NUL-terminated).
int base64_encode(const void* data, int len, char* buf);
// The same into a new buffer of the current memory context.
char* base64_encode(const void* data, int len, int* outlen);
// Plain decoding up to the text's NUL or first "="; characters outside the
// alphabet are skipped. buf holds len * 3 / 4 + 1 bytes; returns the bytes
// decoded (NUL-terminated).
int base64_decode(const char* text, int len, void* buf);
// The same into a new buffer of the current memory context; null when "="
// stands first or second in a group.
uint8_t* base64_decode(const char* text, int len, int* outlen);

// Line-broken Base64 (76 characters a line, LF only) and its strict decoder,
// which raises error 1334 on bad input.
uint64_t base64_encode_lf(const uint8_t* data, uint64_t len, char* out);
uint64_t base64_decode_lf(const char* text, uint64_t len, uint8_t* out);
uint64_t base64_encode_lf_len(const uint8_t* data, uint64_t len);
uint64_t base64_decode_lf_len(const char* data, uint64_t len);

// CRC-16/XMODEM (polynomial 0x1021, initial 0); 0 when len <= 0.
uint16_t crc(const void* data, int len);
