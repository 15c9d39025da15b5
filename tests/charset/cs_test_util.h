// Helpers of the character-set tests.
#pragma once

#include <cstring>
#include <string>

#include "charset/charset.h"

// Wraps the collation handler's calls so that tests can pass std::string and compare plain
// results. Comparisons are reduced to -1, 0 or 1, because just the sign is compared. The pointer
// from U borrows the string's memory and is valid while that string lives.
inline const uint8_t* U(const std::string& s) { return (const uint8_t*)s.data(); }

inline int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

inline int coll(const CharSet* cs, const std::string& a, const std::string& b, bool prefix = false) {
    return sign(cs->coll->strnncoll(cs, U(a), a.size(), U(b), b.size(), prefix));
}

inline int collsp(const CharSet* cs, const std::string& a, const std::string& b) {
    return sign(cs->coll->strnncollsp(cs, U(a), a.size(), U(b), b.size()));
}

inline std::string xfrm(const CharSet* cs, const std::string& s, size_t len) {
    // The filler shows which key bytes strnxfrm left unwritten.
    std::string out(len, '?');
    cs->coll->strnxfrm(cs, (uint8_t*)out.data(), len, U(s), s.size());
    return out;
}

inline void hash_of(const CharSet* cs, const std::string& s, uint64_t* a, uint64_t* b) {
    *a = 1;
    *b = 4;
    // Both hash values are read and updated, hence the fixed start.
    cs->coll->hash_sort(cs, U(s), s.size(), a, b);
}

inline int wild(const CharSet* cs, const std::string& str, const std::string& pat, int esc = '\\') {
    return cs->coll->wildcmp(cs, str.data(), str.data() + str.size(), pat.data(),
                             pat.data() + pat.size(), esc, '_', '%');
}
