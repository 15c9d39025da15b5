// Throughput of PINYIN and PINYIN1 over 1 MB of Chinese text in UTF-8 and
// GBK sessions, beside UPPER over the same text. Prints MB/s of source text.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "charset/charset.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/string/str_handlers.h"
#include "types/string/strconv.h"
#include "types/string/sys_func.h"

namespace {

// About 1 MB of Chinese characters (UTF-8).
std::string make_utf8() {
    const char* line = "\xE4\xB8\xAD\xE5\x9B\xBD\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93\xE7\xB3\xBB\xE7\xBB"
                       "\x9F\xE6\x9F\xA5\xE8\xAF\xA2\xE6\xB1\x89\xE5\xAD\x97\xE6\x8B\xBC\xE9\x9F\xB3";
    std::string s;
    while (s.size() < (1 << 20)) s += line;
    return s;
}

double run(const char* name, const char* set, SysFunc fn, LMVar* arg, double bytes, int reps) {
    SysFuncArgs a{1, nullptr, arg};
    LMVar r;
    memset(&r, 0, sizeof r);
    fn(&a, &r);  // warm up
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < reps; i++) fn(&a, &r);
    double sec = (bench_now_ns() - t0) / 1e9;
    double mbs = bytes * reps / (1 << 20) / sec;
    printf("%-8s %-6s %9.1f MB/s\n", name, set, mbs);
    ReleaseVar(&r);
    return mbs;
}

void bench_set(CharSet* cs, const char* label, const std::string& u8) {
    curr_thd()->charset = cs;
    int n = 0;
    char* t = strconv(curr_mem(), &lm_charset_utf8_general_ci, cs, u8.data(), (int)u8.size(), &n);
    printf("%s text: %d bytes\n", label, n);
    LMVar arg;
    memset(&arg, 0, sizeof arg);
    SetData(&arg, t, (uint32_t)n);
    run("PINYIN", label, str_to_py, &arg, n, 20);
    run("PINYIN1", label, str_to_py1, &arg, n, 20);
    run("UPPER", label, str_upper, &arg, n, 20);
}

}  // namespace

int main() {
    bench_init();
    std::string u8 = make_utf8();
    bench_set(&lm_charset_utf8_general_ci, "UTF-8", u8);
    bench_set(&lm_charset_gbk_chinese_ci, "GBK", u8);
    return 0;
}
