// The Turing stream cipher and the keystream rule of its stream users (the
// encrypted client connection "~ssl~" at both ends, database links, backup
// files).
//
// A state is allocated zeroed by its user, keyed once (turing_key, then
// turing_IV), and then yields 340-byte keystream blocks (turing_gen). The
// stream users go through turing_start and turing_apply, which keep the
// position `pos` and the current block `keystream`; the cipher routines never
// touch those two fields. No global state: states on different threads are
// independent. A state holds key material: its owner wipes it (turing_wipe)
// before freeing it.
#pragma once

#include <cstdint>

enum { TURING_BLOCK = 340, TURING_REUSE = 3400, TURING_MAXKEY = 32, TURING_MAXKIV = 48 };

extern "C" {

struct TuringState {
    int32_t keylen;  // key words in k, 0..8
    uint32_t k[8];
    uint32_t r[17];  // the shift register, in natural order between calls
    uint32_t s0[256], s1[256], s2[256], s3[256];  // the keyed S-box, one table per byte position
    int32_t pos;  // keystream position of the stream user, 0..3399
    uint8_t keystream[TURING_BLOCK];
};

// Loads a key: above 32 bytes the first 32 are used, otherwise the length is
// rounded down to whole 4-byte words (0 or less: no key words).
void turing_key(TuringState* st, const uint8_t* key, int len);
// Loads the IV (null when len is 0) and the key words into the register. An
// IV whose length is not a multiple of 4, or that with the key exceeds 48
// bytes, is a programming error: the process aborts.
void turing_IV(TuringState* st, const uint8_t* iv, int len);
// Writes the next 340 keystream bytes to out; returns 340.
int turing_gen(TuringState* st, uint8_t* out);
// The unkeyed S-box of a word, and the key and register mixing.
uint32_t fixedS(uint32_t w);
void mixwords1(uint32_t* w, int n);

// Keys a zeroed state: turing_key with the key, an empty IV, the first block,
// position 0.
void turing_start(TuringState* st, const uint8_t* key, int len);
// XORs n bytes in place with the keystream: byte pos % 340 of the current
// block, the block renewed every 3400 bytes. Enciphering and deciphering are
// the same operation.
void turing_apply(TuringState* st, char* bytes, int n);
// Overwrites the whole state (key words, tables, register, block) with zeros
// in a way the compiler keeps.
void turing_wipe(TuringState* st);

}  // extern "C"
