// Sealing of secret fields: a short secret (a stored password, a key that
// travels between nodes) enciphered and authenticated under a 64-byte key,
// whose first 32 bytes are the AES-256 key and the last 32 the MAC key.
//
// The sealed form: a version byte (1), a random 16-byte IV, the AES-256-CBC
// ciphertext with PKCS#5 padding, and an HMAC-SHA-256 over all before it
// (32 bytes). The MAC is checked, in constant time, before anything is
// deciphered, so a damaged seal or one made under another key is refused and
// never yields garbage. Stored seals (SYS_DBLINKS.PASSWORD) rely on this
// layout: it does not change.
#pragma once

#include <cstdint>

enum { SEAL_KEY_LEN = 64, SEAL_VERSION = 1, SEAL_IV_LEN = 16, SEAL_MAC_LEN = 32 };

// The sealed length of a secret of n bytes.
constexpr int seal_len(int n) { return 1 + SEAL_IV_LEN + (n / 16 + 1) * 16 + SEAL_MAC_LEN; }

// Seals len bytes of in into out (room seal_len(len)); the sealed length, or
// -1 when len is negative or the kernel's generator or the crypto provider
// failed.
int seal_secret(const uint8_t key[SEAL_KEY_LEN], const uint8_t* in, int len, uint8_t* out);
// Unseals len bytes of in into out (room bytes); the secret's length, or -1
// for a bad seal (version, length, MAC) or a secret longer than room.
int unseal_secret(const uint8_t key[SEAL_KEY_LEN], const uint8_t* in, int len, uint8_t* out, int room);

// The sealing key of a shared secret (the cluster key): the AES key is
// HMAC-SHA-256 of the secret over one fixed label, the MAC key over another,
// so that the secret itself never keys both. False when the provider cannot
// compute.
bool derive_seal_key(const uint8_t* secret, int len, uint8_t out[SEAL_KEY_LEN]);
