// PCRE adapter: compile, search with limits, release.
#include "types/string/str_regex_pcre.h"

#include <pcre.h>

#include "memory/memctx.h"
#include "runtime/error.h"

struct RxPattern {
    pcre* re;
    pcre_extra extra;  // match and recursion limits, set for every search
    int ovec_n;
};

RxPattern* rx_compile(const char* pattern, int options) {
    const char* err = nullptr;
    int erroff = 0;
    pcre* re = pcre_compile(pattern, options, &err, &erroff, nullptr);
    if (!re)
        lm_raise(3, 1075 /* 正则表达式错误(%d:%s) */, erroff, err ? err : "");
    RxPattern* rx;
    try {
        rx = (RxPattern*)mc_alloc0(curr_mem(), sizeof(RxPattern));
    } catch (...) {
        pcre_free(re);
        throw;
    }
    rx->re = re;
    rx->extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    rx->extra.match_limit = RX_MATCH_LIMIT;
    rx->extra.match_limit_recursion = RX_RECURSION_LIMIT;
    int groups = 0;
    if (pcre_fullinfo(re, nullptr, PCRE_INFO_CAPTURECOUNT, &groups) != 0 || groups < 0)
        groups = 0;
    rx->ovec_n = (groups + 1) * 3;
    return rx;
}

void rx_free(RxPattern* rx) {
    if (!rx) return;
    pcre_free(rx->re);
    mc_free(rx);
}

int rx_ovec_size(const RxPattern* rx) { return rx->ovec_n; }

bool rx_exec(RxPattern* rx, const char* subject, int len, int start, int* ovec) {
    int rc = pcre_exec(rx->re, &rx->extra, subject, len, start, 0, ovec, rx->ovec_n);
    // 0 means the vector was too small for every group: still a match (the
    // vector is sized from the capture count, so this does not happen).
    if (rc >= 0) return true;
    if (rc == PCRE_ERROR_NOMATCH || rc == PCRE_ERROR_BADUTF8 || rc == PCRE_ERROR_BADUTF8_OFFSET)
        return false;
    // Limits and internal failures: the search did not finish.
    lm_raise(3, 1436 /* ERR_PCRE_RECURSIONLIMIT */);
    return false;
}
