// The one adapter between the regular-expression functions and the PCRE 8.x
// library. Every compile and every search of the server goes through here, so
// that the resource limits, the offset-vector size and the meaning of each
// PCRE return code are decided in one place.
#pragma once

#include <cstdint>

struct RxPattern;

enum {
    RX_CASELESS = 0x1,
    RX_MULTILINE = 0x2,
    RX_DOTALL = 0x4,
    RX_EXTENDED = 0x8,
    RX_UTF8 = 0x800,
};

// Limits carried by every search: they bound the work of one call.
enum { RX_MATCH_LIMIT = 10000000, RX_RECURSION_LIMIT = 10000 };

// Compiles a NUL-terminated pattern; raises error 1075 with PCRE's offset and
// text when it does not compile.
RxPattern* rx_compile(const char* pattern, int options);
void rx_free(RxPattern* rx);

// Number of integers the offset vector of this pattern needs: whole match
// plus every capturing group, three slots each.
int rx_ovec_size(const RxPattern* rx);

// One search from byte offset start. Returns true on a match and fills ovec
// (rx_ovec_size entries); false when there is no match (also for a subject
// that is not valid UTF-8 in UTF-8 mode). Hitting the match or recursion
// limit, or any other failure inside the library, raises
// ERR_PCRE_RECURSIONLIMIT: a failed search is never reported as "no match".
bool rx_exec(RxPattern* rx, const char* subject, int len, int start, int* ovec);

// Releases a compiled pattern on every path out of a function.
struct RxGuard {
    RxPattern* rx = nullptr;
    ~RxGuard() { rx_free(rx); }
};
