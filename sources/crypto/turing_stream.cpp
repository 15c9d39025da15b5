// The keystream rule of the encrypted connection. Each 340-byte block serves
// ten times in a row before the next one is generated; both ends count every
// byte of their direction exactly once, in order, or they fall out of step.
#include "sources/crypto/turing.h"

void turing_start(TuringState* st, const uint8_t* key, int len) {
    turing_key(st, key, len);
    turing_IV(st, nullptr, 0);
    turing_gen(st, st->keystream);
    st->pos = 0;
}

void turing_apply(TuringState* st, char* bytes, int n) {
    for (int i = 0; i < n; i++) {
        bytes[i] = (char)(bytes[i] ^ st->keystream[st->pos % TURING_BLOCK]);
        if (++st->pos == TURING_REUSE) {
            turing_gen(st, st->keystream);
            st->pos = 0;
        }
    }
}
