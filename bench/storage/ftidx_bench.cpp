// Full-text let inserts beside B-tree let inserts over the same entries, and
// word splitting beside a plain scan for blanks. One thread, one node, one
// let store each (64 MiB chunks): 300,000 (word, row position) entries in
// row-position order (as a table fills) over 1,000 words of 8 to 20 bytes;
// the B-tree let takes one row per entry keyed by the word, the full-text
// let appends the position to the word's row. Redo records are counted, not
// written. Splitting: 4 MB of text of ideographs and ASCII words, cut by a
// vocabulary of 100,000 words (longest matches, counted) and into grams of
// two characters, against a scan that only counts blanks.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_storage.h"
#include "bench/bench_support.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/index/btlet.h"
#include "storage/index/ftidx.h"
#include "storage/space.h"
#include "storage/store.h"
#include "types/core/ttype.h"

static uint64_t g_records;

static int cmp_bytes(const void* a, int al, const void* b, int bl) { return ft_word_cmp((const char*)a, al, (const char*)b, bl); }

static int run();
int main() {
    try {
        return run();
    } catch (LMEx& e) {
        fprintf(stderr, "error level %d index %d\n", e.level, e.idx);
        return 1;
    }
}

static std::string utf8(uint32_t c) {
    std::string s;
    s += (char)(0xE0 | (c >> 12));
    s += (char)(0x80 | ((c >> 6) & 0x3F));
    s += (char)(0x80 | (c & 0x3F));
    return s;
}

static void lets(BenchStorage& st) {
    static TType t_chr;
    t_chr.type_id = TYPE_CHAR;
    t_chr.cmp = cmp_bytes;
    sys_dtypes[TYPE_CHAR] = &t_chr;
    uint16_t kt[1] = {TYPE_CHAR};
    Store* bt = create_store(1, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, st.data1->id);
    mc_free(get_btlet_info(1, bt->store_no, 1));
    Store* ft = create_store(2, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, st.data1->id);
    mc_free(get_ftlet_info(1, ft->store_no, 1));
    std::mt19937_64 rnd(42);
    std::vector<std::string> words(1000);
    for (auto& w : words) {
        int len = 8 + (int)(rnd() % 13);
        for (int i = 0; i < len; i++) w += (char)('A' + rnd() % 26);
    }
    const int n = 300000;
    std::vector<int> pick((size_t)n);
    for (int i = 0; i < n; i++) pick[(size_t)i] = (int)(rnd() % words.size());
    auto pos = [](int i) { return (int64_t)7 << 32 | (int64_t)(i / 100) << 16 | (i % 100); };
    // B-tree leaf row: pos, length, offset 12, the word.
    char brow[64];
    uint64_t r0 = g_records;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        const std::string& w = words[(size_t)pick[(size_t)i]];
        int64_t p = pos(i);
        int16_t len = (int16_t)(12 + w.size()), off = 12;
        memcpy(brow, &p, 8);
        memcpy(brow + 8, &len, 2);
        memcpy(brow + 10, &off, 2);
        memcpy(brow + 12, w.data(), w.size());
        if (btlet_insert(bt, (BtLRow*)brow, kt, 1)) {
            fprintf(stderr, "B-tree insert refused after %d rows\n", i);
            return;
        }
    }
    double bt_ns = (double)(bench_now_ns() - t0);
    uint64_t bt_recs = g_records - r0;
    r0 = g_records;
    t0 = bench_now_ns();
    for (int i = 0; i < n; i++) {
        const std::string& w = words[(size_t)pick[(size_t)i]];
        Word x{nullptr, (char*)w.data(), (uint16_t)w.size(), 1, 0};
        if (ftlet_insert_item(ft, &x, pos(i))) {
            fprintf(stderr, "full-text insert refused after %d rows\n", i);
            return;
        }
    }
    double ft_ns = (double)(bench_now_ns() - t0);
    printf("%d entries over %zu words, row positions in table order\n", n, words.size());
    printf("  B-tree let:    %.0f inserts per s, %d pages, %llu redo records\n", 1e9 * n / bt_ns, bt->hot_blk_no + 1,
           (unsigned long long)bt_recs);
    printf("  full-text let: %.0f inserts per s, %d pages, %u word rows, %llu redo records\n", 1e9 * n / ft_ns,
           ft->hot_blk_no + 1, ftlet_get_irow_num(ft), (unsigned long long)(g_records - r0));
}

static void splitting() {
    std::mt19937_64 rnd(7);
    // 100,000 words of two to four ideographs from 3,000.
    std::string list;
    for (int i = 0; i < 100000; i++) {
        int len = 2 + (int)(rnd() % 3);
        for (int k = 0; k < len; k++) list += utf8(0x4E00 + (uint32_t)(rnd() % 3000));
        list += '\n';
    }
    mkdir("LVOCA", 0770);
    FILE* f = fopen("LVOCA/BENCHV.TXT", "wb");
    fwrite(list.data(), 1, list.size(), f);
    fclose(f);
    compile_vocable_table("BENCHV", false);
    VocableTable* v = load_vocable_table_of("BENCHV");
    if (!v) {
        fprintf(stderr, "the vocabulary does not load\n");
        return;
    }
    std::string text;
    while (text.size() < (4u << 20)) {
        int len = 1 + (int)(rnd() % 12);
        for (int k = 0; k < len; k++) text += utf8(0x4E00 + (uint32_t)(rnd() % 3000));
        text += rnd() % 3 ? " " : " word42 ";
    }
    double mb = (double)text.size() / (1 << 20);
    auto timed = [&](const char* what, auto fn) {
        double best = 1e30;
        for (int rep = 0; rep < 3; rep++) {
            int64_t t0 = bench_now_ns();
            fn();
            best = std::min(best, (double)(bench_now_ns() - t0));
        }
        printf("  %-28s %.1f MB/s\n", what, mb / (best / 1e9));
    };
    printf("splitting %.1f MB of text\n", mb);
    volatile long blanks = 0;
    timed("scan for blanks", [&] {
        long c = 0;
        for (char ch : text) c += ch == ' ';
        blanks = c;
    });
    timed("vocabulary, longest, counted", [&] {
        free_words(split_text_by_voc_tab(text.data(), (int)text.size(), v, VOC_LONGEST, true));
    });
    timed("grams of 2, counted", [&] { free_words(split_text_by_len(text.data(), (int)text.size(), 2, true)); });
}

static int run() {
    bench_init();
    BenchStorage st = bench_storage_open("ftidx_bench", BenchStorageOpts{});
    lets(st);
    splitting();
    bench_storage_close();
    return 0;
}

// ---- doubles of the services of other layers ----

uint64_t reg_redo_item(void*, int32_t) { return ++g_records; }
uint64_t reg_xgroup(XGroupItem* items) {
    for (XGroupItem* i = items; i; i = i->next) g_records++;
    return g_records;
}
uint64_t flush_redo_log(uint64_t p) { return p; }
int lock(uint64_t, int32_t, int32_t) { return 1; }
void unlock(uint64_t, int32_t) {}
void save_ctl_all() {}
void report_space_error(int32_t s, int32_t b) { fprintf(stderr, "space error %d %d\n", s, b); }
void report_store_error(Store*, int32_t) {}
void ctl_seek_space_info() {}
bool load_space_info(int32_t&, int32_t&, char*&, DataFile*&) { return false; }
