// Comparison and LIKE matching throughput of utf8_general_ci and
// gbk_chinese_ci (and their _bin collations) beside memcmp on the same data.
// Prints MB/s of text scanned.
//
// Data: 32,768 texts of about 48 characters, mixed Chinese and ASCII, in
// UTF-8 and the same texts in GBK. Each text is compared with a copy that
// differs only in its last character, so every comparison scans the whole
// text; LIKE runs '%<last 3 characters>' and 'prefix%' patterns.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "charset/charset.h"

namespace {

volatile int64_t g_sink;

struct Data {
    std::vector<std::string> a, b, like_suffix, like_prefix;
    size_t bytes = 0;
};

Data make_data(const CharSet* cs, unsigned seed) {
    Data d;
    srand(seed);
    const uint32_t han[] = {0x554A, 0x963F, 0x4E2D, 0x6587, 0x5B57, 0x5EA7, 0x6570, 0x636E,
                            0x5E93, 0x670D, 0x52A1, 0x5668, 0x8868, 0x540D, 0x503C, 0x884C};
    for (int i = 0; i < 32768; i++) {
        std::string s;
        std::vector<uint32_t> cps;
        for (int k = 0; k < 48; k++) {
            uint32_t cp = rand() % 3 ? han[rand() % 16] : (uint32_t)('a' + rand() % 26);
            cps.push_back(cp);
        }
        for (uint32_t cp : cps) {
            uint8_t buf[8];
            int n = cs->cset->wc_mb(cs, cp, buf, buf + 8);
            s.append((char*)buf, (size_t)n);
        }
        std::string t = s;
        t.back() ^= 1;  // differs in the last byte only
        d.a.push_back(s);
        d.b.push_back(t);
        // Suffix pattern: '%' + the last 3 characters.
        size_t pos = cs->cset->charpos(cs, s.data(), s.data() + s.size(), 45);
        d.like_suffix.push_back("%" + s.substr(pos));
        size_t pre = cs->cset->charpos(cs, s.data(), s.data() + s.size(), 40);
        d.like_prefix.push_back(s.substr(0, pre) + "%");
        d.bytes += s.size();
    }
    return d;
}

double mbps(size_t bytes, int64_t ns) { return (double)bytes / 1e6 / ((double)ns / 1e9); }

void run(const char* label, const CharSet* cs, const Data& d, int rounds) {
    int64_t t0 = bench_now_ns();
    int64_t acc = 0;
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < d.a.size(); i++)
            acc += memcmp(d.a[i].data(), d.b[i].data(), d.a[i].size());
    int64_t t_memcmp = bench_now_ns() - t0;

    t0 = bench_now_ns();
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < d.a.size(); i++)
            acc += cs->coll->strnncollsp(cs, (const uint8_t*)d.a[i].data(), d.a[i].size(),
                                         (const uint8_t*)d.b[i].data(), d.b[i].size());
    int64_t t_cmp = bench_now_ns() - t0;

    t0 = bench_now_ns();
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < d.a.size(); i++) {
            const std::string& s = d.a[i];
            const std::string& p = d.like_suffix[i];
            acc += cs->coll->wildcmp(cs, s.data(), s.data() + s.size(), p.data(),
                                     p.data() + p.size(), '\\', '_', '%');
        }
    int64_t t_like_suffix = bench_now_ns() - t0;

    t0 = bench_now_ns();
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < d.a.size(); i++) {
            const std::string& s = d.a[i];
            const std::string& p = d.like_prefix[i];
            acc += cs->coll->wildcmp(cs, s.data(), s.data() + s.size(), p.data(),
                                     p.data() + p.size(), '\\', '_', '%');
        }
    int64_t t_like_prefix = bench_now_ns() - t0;
    g_sink = acc;

    size_t total = d.bytes * (size_t)rounds;
    printf("%-18s %7.2f MB of text: memcmp %8.1f MB/s  strnncollsp %8.1f MB/s  "
           "LIKE '%%suffix' %8.1f MB/s  LIKE 'prefix%%' %8.1f MB/s\n",
           label, (double)total / 1e6, mbps(total, t_memcmp), mbps(total, t_cmp),
           mbps(total, t_like_suffix), mbps(total, t_like_prefix));
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    init_charsets();
    int rounds = argc > 1 ? atoi(argv[1]) : 10;
    Data u8 = make_data(&lm_charset_utf8_general_ci, 7);
    Data gbk = make_data(&lm_charset_gbk_chinese_ci, 7);
    run("utf8_general_ci", &lm_charset_utf8_general_ci, u8, rounds);
    run("utf8_bin", &lm_charset_utf8_bin, u8, rounds);
    run("gbk_chinese_ci", &lm_charset_gbk_chinese_ci, gbk, rounds);
    run("gbk_bin", &lm_charset_gbk_bin, gbk, rounds);
    return 0;
}
