// Throughput of LIKE '%abc%', UPPER and SUBSTR over 1 MB of text, in UTF-8
// and in GBK sessions. Prints MB/s of source text processed.
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "charset/charset.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/string/str_handlers.h"
#include "types/string/strconv.h"

namespace {

// About 1 MB of mixed Chinese and ASCII UTF-8 text, "abc" only at the end.
std::string make_utf8() {
    const char* words[] = {"\xE4\xB8\xAD\xE6\x96\x87", "data ", "\xE5\xAD\x97\xE7\xAC\xA6", "Lumo ",
                           "\xE6\x9F\xA5\xE8\xAF\xA2 ", "xyz "};
    std::string s;
    // The size is tested before each word, so the text ends on a whole word: 31775 rounds of 33
    // bytes make 1048575, one byte short, and one more word gives 1048581.
    for (int i = 0; s.size() < (1 << 20); i++) s += words[i % 6];
    s += "abc";
    return s;
}

void cell(LMVar* c, const std::string& s) {
    memset(c, 0, sizeof *c);
    SetData(c, s.data(), (uint32_t)s.size());
}

double run(const char* name, const char* set, SysFunc fn, LMVar* args, int argc, double bytes, int reps) {
    SysFuncArgs a{argc, nullptr, args};
    LMVar r;
    memset(&r, 0, sizeof r);
    // This call is left out of the timing; r is reused by every later call and released once after
    // the last.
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
    std::string text(t, n);
    printf("%s text: %d bytes\n", label, n);
    LMVar args[3];
    cell(&args[0], text);
    cell(&args[1], "%abc%");
    memset(&args[2], 0, sizeof args[2]);
    run("LIKE", label, str_like, args, 3, n, 20);
    run("UPPER", label, str_upper, args, 1, n, 20);
    int64_t chars = cs->cset->numchars(cs, text.data(), text.data() + n);
    // The start position counts characters, not bytes: the UTF-8 text has 667280, so SUBSTR starts
    // at 333640. These two calls overwrite the cells LIKE used, so LIKE must run first.
    set_i4(&args[1], (int32_t)(chars / 2));
    set_i4(&args[2], 100000);
    run("SUBSTR", label, str_substr3, args, 3, n, 20);
}

}  // namespace

int main() {
    bench_init();
    std::string u8 = make_utf8();
    bench_set(&lm_charset_utf8_general_ci, "UTF-8", u8);
    // Chinese characters take two bytes here against three in UTF-8, and n counts converted bytes,
    // so equal MB/s means more characters per second in GBK.
    bench_set(&lm_charset_gbk_chinese_ci, "GBK", u8);
    return 0;
}
