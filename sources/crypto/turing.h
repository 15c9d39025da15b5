// The stream cipher of the encrypted client connection ("~ssl~") and the
// keystream rule both ends apply with it.
//
// The cipher itself (turing_key, turing_IV, turing_gen and their tables) is
// not part of this build: its published tables are not available here. The
// three routines are declared weak so that the server links without them;
// turing_ready() tells whether they are present, and every "~ssl~" path
// refuses cleanly when they are not (no stand-in cipher is ever used).
#pragma once

#include <cstdint>

enum { TURING_BLOCK = 340, TURING_REUSE = 3400 };

struct TuringState {
    int32_t keylen;
    uint32_t k[8];
    uint32_t r[17];
    uint32_t s0[256], s1[256], s2[256], s3[256];
    int32_t pos;  // keystream position of the stream user, 0..3399
    uint8_t keystream[TURING_BLOCK];
};

__attribute__((weak)) void turing_key(TuringState* st, const uint8_t* key, int len);
__attribute__((weak)) void turing_IV(TuringState* st, const uint8_t* iv, int len);
__attribute__((weak)) int turing_gen(TuringState* st, uint8_t* out);

// True when the cipher routines are linked.
inline bool turing_ready() { return turing_key && turing_IV && turing_gen; }

// Keys a zeroed state: turing_key with the key, an empty IV, the first block,
// position 0. The caller has checked turing_ready().
void turing_start(TuringState* st, const uint8_t* key, int len);
// XORs n bytes in place with the keystream: byte pos % 340 of the current
// block, the block renewed every 3400 bytes.
void turing_apply(TuringState* st, char* bytes, int n);
