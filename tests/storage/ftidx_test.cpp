// Full-text indexes on one node: vocabularies compiled and loaded, the
// splitting rules, the let store (appends, the 33rd position and the
// rotation, deleted items, the prefix scan, splits up to the full let),
// replay of records 62 to 69 onto wiped pages, malformed records and
// payloads, and at index level a brute-force comparison of the lets with
// the texts inserted and deleted through many let splits.
#include "tests/storage/bt_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"
#include "storage/index/idx_kinds.h"
#include "storage/index/let_form.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"

using namespace bt;

namespace {

int rec_type(const std::vector<uint8_t>& b) { return b[0] | b[1] << 8; }

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Words of a list as (text, occurrences), sorted.
std::vector<std::pair<std::string, int>> words_of(Word* w) {
    std::vector<std::pair<std::string, int>> out;
    for (; w; w = w->next) out.push_back({std::string(w->text, w->len), w->occurs});
    std::sort(out.begin(), out.end());
    return out;
}
std::vector<std::string> texts_in_order(Word* w) {
    std::vector<std::string> out;
    for (; w; w = w->next) out.push_back(std::string(w->text, w->len));
    return out;
}

struct Env : testing::Test {
    void SetUp() override {
        se::open_db();
        install_types();
        mkdir("LVOCA", 0770);
    }
    void TearDown() override { se::close_db(); }
    VocableTable* voc(const std::string& name, const std::string& list) {
        write_file("LVOCA/" + name + ".TXT", list);
        compile_vocable_table(name.c_str(), false);
        return load_vocable_table_of(name.c_str());
    }
};

// ---- vocabularies ----

using Voc = Env;

TEST_F(Voc, CompilesOneUpperCasedWordAndTheJumpTableOfItsPrefixes) {
    VocableTable* v = voc("CASES", "abc ABC\tAbc\r\n");
    ASSERT_TRUE(v);
    ASSERT_EQ(1, v->word_num);
    EXPECT_EQ("ABC", std::string(v->words[0].p, v->words[0].len));
    VocableTable* w = voc("HEADS", "ab abc");
    ASSERT_TRUE(w);
    // Heads: empty prefix, A, AB (word 0), ABC (word 1); head 0 has one child A.
    ASSERT_EQ(4, w->head_num);
    EXPECT_EQ(1, w->heads[0].nkids);
    int a = voc_child(w, 0, 'A'), ab = voc_child(w, a, 'B'), abc = voc_child(w, ab, 'C');
    ASSERT_GT(a, 0);
    EXPECT_EQ(-1, w->heads[a].word);
    EXPECT_EQ(0, w->heads[ab].word);
    EXPECT_EQ(1, w->heads[abc].word);
    EXPECT_EQ(-1, voc_child(w, 0, 'B'));
    // The cache answers a name in another letter case.
    EXPECT_EQ(w, load_vocable_table_of("heads"));
}

TEST_F(Voc, WordLimitsAndTheEndOfTheList) {
    std::string list = std::string(1024, 'x') + " " + std::string(1025, 'y') + std::string(" k\0m \0 n", 9);
    VocableTable* v = voc("LIMITS", list);
    ASSERT_TRUE(v);
    std::vector<std::string> w;
    for (int i = 0; i < v->word_num; i++) w.push_back(std::string(v->words[i].p, v->words[i].len));
    // The 1025-byte word is dropped; the NUL after k ends that word, the one
    // after a separator ends the list.
    EXPECT_EQ((std::vector<std::string>{"K", "M", std::string(1024, 'X')}), w);
}

TEST_F(Voc, Refusals) {
    write_file("LVOCA/SEPS.TXT", " \t\r\n  ");
    write_file("LVOCA/NOVOC.TXT", "a");
    write_file("LVOCA/TITLE26.VOC", std::string("S\x1a\0\0\0", 5) + "LumoDBMS Vocable File 1.0X");
    struct Case {
        const char* name;
        bool compile;
        int err;
    } cases[] = {
        {"SEPS", true, 1206},        // separators only
        {"MISSING", true, 1062},     // no word list
        {"MISSING", false, 1064},    // no compiled file
        {"TITLE26", false, 1065},    // a 26-byte title
        {"../SEPS", true, ERR_DATA_FORMAT},  // not an identifier
        {"a/b", false, ERR_DATA_FORMAT},
    };
    for (auto& c : cases) {
        int err = st::err_of([&] {
            if (c.compile)
                compile_vocable_table(c.name, false);
            else if (!load_vocable_table_of(c.name))
                lm_raise0();
        });
        EXPECT_EQ(c.err, err) << c.name;
    }
    // A link in the directory to a file elsewhere is not followed.
    write_file("outside.TXT", "secret");
    ASSERT_EQ(0, symlink("../outside.TXT", "LVOCA/LINKED.TXT"));
    EXPECT_EQ(ERR_DATA_FORMAT, st::err_of([] { compile_vocable_table("LINKED", false); }));
}

TEST_F(Voc, CountsBeyondTheFileAreRefusedAndBadReferencesEndTheTables) {
    auto file = [](std::initializer_list<int32_t> head, const std::string& text, const std::string& tail) {
        std::string f = std::string("S\x19\0\0\0", 5) + "LumoDBMS Vocable File 1.0";
        for (int32_t v : head) f.append((const char*)&v, 4);
        return f + text + tail;
    };
    auto i32s = [](std::initializer_list<int32_t> vs) {
        std::string t;
        for (int32_t v : vs) t.append((const char*)&v, 4);
        return t;
    };
    std::string len3("\x03\x00", 2);
    // Counts that ask for more bytes than the file has left: refused before
    // their arrays are made.
    write_file("LVOCA/SHORT.VOC", file({5, 3}, "ABC", len3));  // five lengths, one present
    write_file("LVOCA/HUGETEXT.VOC", file({60000000, 1000000000}, "", ""));
    write_file("LVOCA/HUGEKIDS.VOC", file({1, 3}, "ABC", len3 + i32s({200000000})));
    write_file("LVOCA/HUGEHEADS.VOC", file({1, 3}, "ABC", len3 + i32s({0, 50000000})));
    for (const char* name : {"SHORT", "HUGETEXT", "HUGEKIDS", "HUGEHEADS"})
        EXPECT_EQ(1065, st::err_of([&] {
                      if (!load_vocable_table_of(name)) lm_raise0();
                  }))
            << name;
    // One word and a child naming head 9 of a table of two heads, the second
    // claiming 5 children of the one there is.
    write_file("LVOCA/BADKID.VOC",
               file({1, 3}, "ABC", len3 + i32s({1, (int32_t)('A' | 9u << 8), 2, -1, 1, 0, 5})));
    VocableTable* v = load_vocable_table_of("BADKID");
    ASSERT_TRUE(v);
    EXPECT_EQ(1, v->word_num);
    EXPECT_LE(v->head_num, 1);
    // No walk leaves the arrays: nothing matches.
    EXPECT_EQ(nullptr, split_text_by_voc_tab("ABC", 3, v, VOC_LONGEST, true));
}

// ---- splitting ----

using Split = Env;

TEST_F(Split, ByVocabulary) {
    VocableTable* latin = voc("LATIN", "ab abc 12");
    VocableTable* cjk = voc("CJK", "中国 中国人 人民");
    ASSERT_TRUE(latin && cjk);
    struct Case {
        VocableTable* v;
        std::string text;
        int mode;
        std::vector<std::string> want;  // text order (not counted)
    } cases[] = {
        {latin, "abcd", 4, {}},                       // the match is followed by a letter
        {latin, "abc d", 4, {"ABC"}},                 // kept upper-cased
        {latin, "ab_x aBc.", 4, {"AB", "ABC"}},       // '_' and '.' may follow a match
        {latin, "12 123 1.2", 4, {"12"}},             // numbers match whole runs only
        {latin, "zz abcd", 8, {"ZZ", "ABCD"}},        // Latin runs, not looked up
        {latin, "7.5 x", 16, {"7.5"}},                // number runs
        {cjk, "中国人民", 4, {"中国人", "人民"}},      // longest, past the shortest
        {cjk, "中国人民", 2, {"中国", "中国人", "人民"}},
        {cjk, "中国人民", 1, {"中国", "人民"}},        // shortest
        {cjk, "国民", 4, {}},                         // no word starts there
        {cjk, std::string("人民\0中国", 13), 4, {"人民"}},  // a NUL ends the split
    };
    for (auto& c : cases) {
        Word* w = split_text_by_voc_tab(c.text.data(), (int)c.text.size(), c.v, c.mode, false);
        EXPECT_EQ(c.want, texts_in_order(w)) << c.text << " mode " << c.mode;
        free_words(w);
    }
    // Counted: each word once with its occurrences.
    const char* t = "abc ab Abc, ABC";
    Word* w = split_text_by_voc_tab(t, (int)strlen(t), latin, 4, true);
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"AB", 1}, {"ABC", 3}}), words_of(w));
    free_words(w);
}

TEST_F(Split, ByLength) {
    struct Case {
        std::string text;
        int n;
        std::vector<std::pair<std::string, int>> want;
    } cases[] = {
        {"中国人", 2, {{"中国", 1}, {"人", 1}, {"国人", 1}}},
        {"中国人", 3, {{"中国人", 1}, {"人", 1}, {"国人", 1}}},
        {"中，国", 2, {{"中", 1}, {"国", 1}}},              // full-width punctuation separates
        {"Data data_1 x.5 3.14", 2, {{"3.14", 1}, {"DATA", 1}, {"DATA_1", 1}, {"X.5", 1}}},
        {"ab ab AB", 2, {{"AB", 3}}},
        {std::string("ab\0cd", 5), 2, {{"AB", 1}}},         // a NUL ends the text
        {"ÄÖü x", 2, {{"X", 1}, {"ÄÖÜ", 1}}},               // other multibyte runs, upper-cased
        {"", 2, {}},
        {std::string(65636, 'a') + " b", 2, {{"B", 1}}},  // a word past 16 bits of length is left out
    };
    for (auto& c : cases) {
        Word* w = split_text_by_len(c.text.data(), (int)c.text.size(), c.n, true);
        auto got = words_of(w);
        auto want = c.want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got) << c.text;
        free_words(w);
    }
    EXPECT_EQ(nullptr, split_text_by_len("abc", 3, 0, true));
}

// ---- the let store ----

struct FtLet : Env {
    Store* s = nullptr;
    void SetUp() override {
        Env::SetUp();
        s = create_store(5, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        mc_free(get_ftlet_info(1, s->store_no, 1));
    }
    int ins(const std::string& w, long long pos, int occ = 1) {
        Word x{nullptr, (char*)w.data(), (uint16_t)w.size(), (uint16_t)occ, 0};
        return ftlet_insert_item(s, &x, pos);
    }
    int del(const std::string& w, long long pos, bool in_full = false) {
        void* r = make_ft_irow(w.data(), (int)w.size(), pos, 1);
        int rc = ftlet_delete(s, r, in_full);
        mc_free(r);
        return rc;
    }
    std::vector<int64_t> scan(const std::string& w) {
        XVector1K<long long> out;
        ftlet_get_rowposs(s, w.data(), (int)w.size(), out);
        return vec(out);
    }
    // Word rows in chain order: (word, stored values).
    std::vector<std::pair<std::string, std::vector<int64_t>>> rows() {
        std::vector<std::pair<std::string, std::vector<int64_t>>> out;
        int16_t p = 1;
        int guard = 0;
        while (p >= 1 && guard++ < 1000) {
            Buffer* buf = bt_lock_page(s, p, LOCK_S);
            Block* b = (Block*)buf->frame;
            for (int i = 0; i < b->tup_num; i++) {
                char* r = blk_tup(b, i);
                if (ftl_wlen(r) == 0) continue;
                std::vector<int64_t> items;
                for (int k = 0; k < ftl_items(r); k++) items.push_back(rd64(ftl_item(r, k)));
                out.push_back({std::string(ftl_word(r), ftl_wlen(r)), items});
            }
            p = bt_next(b);
            unlock_buff(buf, 1, false);
        }
        return out;
    }
};

TEST_F(FtLet, WordOrderAndDecodedPositions) {
    EXPECT_LT(ft_word_cmp("AB", 2, "ABC", 3), 0);
    EXPECT_LT(ft_word_cmp("ABC", 3, "AC", 2), 0);
    EXPECT_LT(ft_word_cmp("", 0, "A", 1), 0);
    EXPECT_GT(ft_word_cmp("\xC0", 1, "A", 1), 0);  // bytes compare unsigned
    EXPECT_EQ(0, ft_decode(-2));
    EXPECT_EQ(1, ft_decode(-3));
    // The empty let: the 14-byte separator and the 4-byte sentinel row.
    auto root = page_img(s, 0), leaf = page_img(s, 1);
    EXPECT_EQ(FT_NODE_OF_LEAVES, ((Block*)root.data())->blk_kind & 0x7F);
    EXPECT_EQ(14, blk_tup_len((Block*)root.data(), 0));
    EXPECT_EQ(4, blk_tup_len((Block*)leaf.data(), 0));
    // A 1023-byte word keeps its length through the packed bytes.
    std::string big(1023, 'Q');
    ASSERT_EQ(0, ins(big, 9));
    EXPECT_EQ(big, rows()[0].first);
}

TEST_F(FtLet, TheThirtyThirdPositionOpensASecondRowAndLowerOnesRotate) {
    for (int i = 1; i <= 32; i++) ASSERT_EQ(0, ins("W", 10 * i));
    ASSERT_EQ(1u, rows().size());
    ASSERT_EQ(0, ins("W", 1000));  // above the row's last: a new row
    auto r = rows();
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ((std::vector<int64_t>{1000}), r[1].second);
    ASSERT_EQ(0, ins("W", 15));  // below: rotates 320 out into a row of its own
    r = rows();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(15, r[0].second[1]);
    EXPECT_EQ(310, r[0].second.back());
    EXPECT_EQ((std::vector<int64_t>{320}), r[1].second);
    EXPECT_EQ((std::vector<int64_t>{1000}), r[2].second);
    // Every position once, in order, through the scan.
    auto got = scan("W");
    std::vector<int64_t> want;
    for (int i = 1; i <= 32; i++) want.push_back(10 * i);
    want.push_back(15);
    want.push_back(1000);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got);
}

TEST_F(FtLet, DeletesMarkItemsAndScansFindPrefixes) {
    ASSERT_EQ(0, ins("DATA", 5));
    ASSERT_EQ(0, ins("DATABASE", 7));
    ASSERT_EQ(0, ins("DATE", 8));
    ASSERT_EQ(0, ins("DAT", 9));
    EXPECT_EQ((std::vector<int64_t>{5, 7}), scan("DATA"));
    EXPECT_EQ((std::vector<int64_t>{}), scan(""));
    EXPECT_EQ((std::vector<int64_t>{}), scan("DATAX"));
    EXPECT_EQ(0, del("DATA", 5));
    EXPECT_EQ(BT_NOT_FOUND, del("DATA", 5));  // already deleted
    EXPECT_EQ(BT_NOT_FOUND, del("DATA", 6));
    EXPECT_EQ((std::vector<int64_t>{7}), scan("DATA"));
    EXPECT_EQ((std::vector<int64_t>{-7}), rows()[1].second);
    // The same position again keeps both items; one delete marks one.
    ASSERT_EQ(0, ins("DATA", 5));
    EXPECT_EQ(2u, rows()[1].second.size());
    EXPECT_EQ((std::vector<int64_t>{5, 7}), scan("DATA"));
    // Position 0 deleted is stored as -2 and never scanned.
    ASSERT_EQ(0, ins("ZERO", 0));
    EXPECT_EQ(0, del("ZERO", 0));
    EXPECT_EQ((std::vector<int64_t>{-2}), rows().back().second);
    EXPECT_EQ((std::vector<int64_t>{}), scan("ZERO"));
}

TEST_F(FtLet, APositionStoredInTwoRowsLosesOneItemToADelete) {
    // An update that keeps a word stores (word, position) again before the
    // old item's delete runs; the second 32 rotates the first into a row of
    // its own.
    for (int i = 1; i <= 32; i++) ASSERT_EQ(0, ins("W", i));
    ASSERT_EQ(0, ins("W", 32));
    ASSERT_EQ(2u, rows().size());
    EXPECT_EQ(0, del("W", 32));
    auto got = scan("W");
    EXPECT_EQ(1, std::count(got.begin(), got.end(), 32));
    EXPECT_EQ(0, del("W", 32));
    got = scan("W");
    EXPECT_EQ(0, std::count(got.begin(), got.end(), 32));
}

TEST_F(FtLet, SplitsKeepTheOrderUntilTheLetIsFull) {
    std::map<std::string, std::vector<int64_t>> want;
    int i = 0, rc = 0;
    bool root_split = false;
    size_t mark = st::redo_log.size();
    for (; i < 20000; i++) {
        char w[600];
        snprintf(w, sizeof w, "W%05d", (i * 37) % 20011);
        std::string word = std::string(w) + std::string(400, 'x');
        rc = ins(word, i + 1);
        // A word whose row cannot grow answers 47 near the limit without
        // marking the let full; the mark comes with a row that fits nowhere.
        if (rc == BT_FULL && (s->mirror_flags & MIR_FULL)) break;
        ASSERT_TRUE(rc == 0 || rc == BT_FULL) << rc;
        if (rc == 0) want[word].push_back(i + 1);
        if (!root_split)
            for (size_t j = mark; j < st::redo_log.size(); j++)
                if (rec_type(st::redo_log[j].body) == 63) root_split = true;
    }
    ASSERT_TRUE(root_split);
    ASSERT_TRUE(s->mirror_flags & MIR_FULL);
    EXPECT_GE(s->hot_blk_no, bt_pages() - 10);
    EXPECT_EQ(BT_FULL, ins("A", 1));
    auto r = rows();
    for (size_t j = 1; j < r.size(); j++) {
        int c = ft_word_cmp(r[j - 1].first.data(), (int)r[j - 1].first.size(), r[j].first.data(),
                            (int)r[j].first.size());
        ASSERT_TRUE(c < 0 || (c == 0 && r[j - 1].second.back() < r[j].second.front())) << j;
    }
    for (auto& [w, poss] : want) {
        auto got = scan(w);
        ASSERT_EQ(poss, got) << w;
    }
    // A delete answers 47 too (a split may be copying the let) until it is
    // told that no split runs.
    {
        auto& [w0, p0] = *want.begin();
        EXPECT_EQ(BT_FULL, del(w0, p0.front()));
        EXPECT_EQ(p0, scan(w0));
        EXPECT_EQ(0, del(w0, p0.front(), true));
        p0.erase(p0.begin());
        EXPECT_EQ(p0, scan(w0));
    }
}

TEST_F(FtLet, LeavesWhoseFirstItemIsDeletedStillTakeTheirPositions) {
    // One word over many leaves, the first item of every row deleted as the
    // row opens: every split, and then a rebuild, makes separators from
    // deleted items.
    std::string w(300, 'D');
    std::set<int64_t> want;
    for (int p = 1; p <= 1500; p++) {
        ASSERT_EQ(0, ins(w, 10 * p));
        want.insert(10 * p);
        if (p % 32 == 1) {
            ASSERT_EQ(0, del(w, 10 * p));
            want.erase(10 * p);
        }
    }
    ASSERT_GT(s->hot_blk_no, 5);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after a rebuild" : "after splits");
        if (round == 1) {
            int hint = 0;
            for (int16_t p = 1; p >= 1;) {
                Buffer* buf = bt_lock_page(s, p, LOCK_S);
                Block* b = (Block*)buf->frame;
                hint += let_sep_size(ft_form, blk_tup(b, 0), 1);
                p = bt_next(b);
                unlock_buff(buf, 1, false);
            }
            ftlet_rebuild_nlblks(s, hint, true);
        }
        // Deletes and inserts all over the word find the leaves that hold
        // their positions.
        for (int p = 2 + round; p <= 1500; p += 7)
            if (want.erase(10 * p)) ASSERT_EQ(0, del(w, 10 * p)) << p;
        for (int p = 3 + round; p <= 1500; p += 11) {
            ASSERT_EQ(0, ins(w, 10 * p + 5));
            want.insert(10 * p + 5);
        }
        auto got = scan(w);
        std::sort(got.begin(), got.end());
        ASSERT_EQ(std::vector<int64_t>(want.begin(), want.end()), got);
        auto r = rows();
        for (size_t j = 1; j < r.size(); j++)
            ASSERT_LT(ft_decode(r[j - 1].second.back()), ft_decode(r[j].second.front())) << j;
    }
}

TEST_F(FtLet, RecordsReplayedTwiceOntoWipedPagesGiveTheSamePages) {
    for (int i = 0; i < 1200; i++) {
        char w[64];
        snprintf(w, sizeof w, "K%03d", i % 15);
        ASSERT_EQ(0, ins(std::string(w) + std::string(900, 'y'), (i * 7919) % 50000 + 1));
    }
    for (int i = 0; i < 1200; i += 5) {
        char w[64];
        snprintf(w, sizeof w, "K%03d", i % 15);
        ASSERT_EQ(0, del(std::string(w) + std::string(900, 'y'), (i * 7919) % 50000 + 1));
    }
    ASSERT_GT(s->hot_blk_no, 5);
    int16_t pages = s->hot_blk_no;
    uint64_t lsn = s->lsn;
    std::vector<std::vector<char>> live;
    for (int16_t p = 0; p <= pages; p++) live.push_back(page_img(s, p));
    std::vector<std::vector<uint8_t>> recs;
    std::set<int> seen;
    for (auto& r : st::redo_log) {
        int t = rec_type(r.body);
        if (t >= 62 && t <= 69 && rdu32(r.body.data() + 16) == s->store_no) recs.push_back(r.body), seen.insert(t);
    }
    EXPECT_EQ((std::set<int>{62, 63, 64, 65, 66, 67, 68, 69}), seen);
    typedef int (*Fn)(void*);
    Fn fns[] = {redo_ft_new_init,  redo_ft_root,        redo_ft_insert_row,  redo_ftlet_split1,
                redo_ftlet_split2, redo_ft_append_item, redo_ft_insert_item, redo_ftlet_del_item};
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0) {
            for (int16_t p = 0; p <= pages; p++) {
                Buffer* buf = bt_lock_page(s, p, LOCK_X, LBF_NEW);
                memset(buf->frame, 0, (size_t)g_blk_size);
                unlock_buff(buf, 1, true);
            }
            s->hot_blk_no = -1;
            s->lsn = 0;
        }
        for (auto& r : recs) ASSERT_EQ(1, fns[rec_type(r) - 62](r.data()));
        EXPECT_EQ(pages, s->hot_blk_no);
        EXPECT_EQ(lsn, s->lsn);
        for (int16_t p = 0; p <= pages; p++) ASSERT_EQ(live[p], page_img(s, p)) << "pass " << pass << " page " << p;
    }
}

TEST_F(FtLet, ADeleteReplayedOverADeletedItemLeavesItDeleted) {
    ASSERT_EQ(0, ins("K", 1));
    ASSERT_EQ(0, del("K", 1));
    ASSERT_EQ((std::vector<int64_t>{-3}), rows()[0].second);
    // A record newer than the page marking the same item again: stored -v-2
    // of a deleted item would bring position 1 back.
    BtRedo r(69, s->lsn + 5, s->store_no, 28);
    wr16(r.p + 20, 1);
    wr16(r.p + 22, 1);
    wr16(r.p + 24, 0);
    ASSERT_EQ(1, redo_ftlet_del_item(r.p));
    EXPECT_EQ((std::vector<int64_t>{-3}), rows()[0].second);
    EXPECT_EQ((std::vector<int64_t>{}), scan("K"));
}

TEST_F(FtLet, MalformedRecordsAndPayloadsAreStoreErrors) {
    ASSERT_EQ(0, ins("K", 1));
    auto before = page_img(s, 1);
    auto item_rec = [&](uint16_t type, int16_t page, int16_t slot, int16_t item) {
        BtRedo r(type, 900, s->store_no, type == 69 ? 28 : 44);
        wr16(r.p + 20, page);
        wr16(r.p + 22, slot);
        wr16(r.p + 24, item);
        wr64(r.p + 28, 2);
        return std::vector<uint8_t>(r.p, r.p + r.len);
    };
    std::vector<std::vector<uint8_t>> bad = {
        item_rec(67, 1, 5, 0),    // slot beyond the rows
        item_rec(68, 0, 0, 0),    // a non-leaf page
        item_rec(69, 300, 0, 0),  // page beyond the chunk
        item_rec(69, 1, 0, 0),    // the sentinel row holds no item
    };
    void* row = make_ft_irow("M", 1, 3, 1);
    uint8_t* r = let_rec_insert(ft_form, 900, s->store_no, 1, 1, row, 13);
    wr32(r + 24, 12);  // the record's length disagrees with the row's
    bad.push_back(std::vector<uint8_t>(r, r + 45));
    mc_free(r);
    uint8_t sep[14] = {};
    r = let_rec_root(ft_form, 900, s->store_no, sep, 14, sep, 14);
    wr32(r + 20, 5000);  // separators longer than a page
    bad.push_back(std::vector<uint8_t>(r, r + 60));
    mc_free(r);
    r = bt_rec_split1(900, s->store_no, 1, 2, 50, 65);  // keeps more rows than the page has
    bad.push_back(std::vector<uint8_t>(r, r + 28));
    mc_free(r);
    typedef int (*Fn)(void*);
    Fn fns[] = {redo_ft_new_init,  redo_ft_root,        redo_ft_insert_row,  redo_ftlet_split1,
                redo_ftlet_split2, redo_ft_append_item, redo_ft_insert_item, redo_ftlet_del_item};
    for (size_t i = 0; i < bad.size(); i++)
        EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { fns[rec_type(bad[i]) - 62](bad[i].data()); })) << i;
    EXPECT_EQ(before, page_img(s, 1));

    // The copy side: applied on a copy, refused when malformed, ignored on
    // the major copy.
    char p35[16];
    wr16(p35, 1);
    wr16(p35 + 2, 1);
    wr16(p35 + 4, 1);  // position 4 goes after position 1
    wr64(p35 + 6, 4);
    wr16(p35 + 14, 1);
    on_sync_ftlet(35, s->store_no, p35, 16);
    EXPECT_EQ(before, page_img(s, 1));
    set_state_bits(s, COPY_COPY);
    EXPECT_EQ(BT_NOT_MAJOR, ins("K", 2));
    on_sync_ftlet(35, s->store_no, p35, 16);
    EXPECT_EQ((std::vector<int64_t>{1, 4}), rows()[0].second);
    char p40[6];
    wr16(p40, 1);
    wr16(p40 + 2, 1);
    wr16(p40 + 4, 1);
    on_sync_ftlet(40, s->store_no, p40, 6);
    EXPECT_EQ((std::vector<int64_t>{1, -6}), rows()[0].second);
    std::vector<char> p34(6 + 13);
    wr16(p34.data(), 1);
    wr16(p34.data() + 2, 2);
    wr16(p34.data() + 4, 13);
    memcpy(p34.data() + 6, row, 13);
    on_sync_ftlet(34, s->store_no, p34.data(), (int)p34.size());
    ASSERT_EQ(2u, rows().size());
    EXPECT_EQ("M", rows()[1].first);
    auto copy_before = page_img(s, 1);
    auto six = [](int page, int slot, int item) {
        std::vector<char> v(16, 0);
        wr16(v.data(), (int16_t)page);
        wr16(v.data() + 2, (int16_t)slot);
        wr16(v.data() + 4, (int16_t)item);
        return v;
    };
    std::vector<std::pair<int, std::vector<char>>> badp = {
        {35, six(1, 9, 0)},              // slot beyond the rows
        {36, six(0, 0, 0)},              // a non-leaf page
        {40, six(900, 0, 0)},            // page beyond the chunk
        {35, std::vector<char>(10)},     // shorter than its fields
        {99, six(1, 1, 0)},
    };
    auto long34 = p34;
    wr16(long34.data() + 4, 40);  // row longer than the payload
    badp.push_back({34, long34});
    auto wrong34 = p34;
    wrong34[6 + 0] = 3;  // three items claimed in a 13-byte row
    badp.push_back({34, wrong34});
    std::vector<char> p37(64, 0);
    wr32(p37.data(), 81);  // more path integers than a path holds
    wr16(p37.data() + 4, 324);
    badp.push_back({37, p37});
    for (size_t i = 0; i < badp.size(); i++)
        EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] {
                      on_sync_ftlet(badp[i].first, s->store_no, badp[i].second.data(), (int)badp[i].second.size());
                  }))
            << i;
    EXPECT_EQ(copy_before, page_img(s, 1));
    mc_free(row);
}

// ---- index level ----

struct FtIdx : Env {
    Table tab{};
    Index* ix = nullptr;
    MemCtx* mem = nullptr;
    TransCtl* ctl = nullptr;
    LetTab lets[1] = {};

    void SetUp() override {
        Env::SetUp();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->l_tid = 0x1234;
        ctl->cmd_undo_pos = -1;
        ctl->active = 1;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        init_ov_mgr();
        init_table_mgr();
        mem = create_link_mem(g_mem, false);
    }
    void TearDown() override {
        init_table_mgr();
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        clear_link_mem(mem);
        Env::TearDown();
    }
    void make_index(bool temp, VocableTable* v, int word_len) {
        memset(lets, 0, sizeof lets);
        ix = (Index*)mc_alloc0(mem, sizeof(Index) + sizeof(IndexKeyPart) * 2);
        ix->db_id = 1;
        ix->table_id = 10;
        ix->index_id = 22;
        ix->name = (char*)"FX";
        ix->table = &tab;
        ix->mem = mem;
        ix->index_type = IDX_FULLTEXT;
        ix->key_num = 1;
        ix->key_types = (uint16_t*)mc_alloc0(mem, 8);
        ix->keys[0].col_no = 0;
        ix->keys[0].type_id = TYPE_CHAR;
        ix->key_types[0] = TYPE_CHAR;
        ix->valid = 1;
        ix->copy_num = 1;
        ix->let_tabs = lets;
        ix->vocable = v;
        ix->word_len = word_len;
        tab.head.db_id = 1;
        tab.head.obj_id = 10;
        tab.temp_type = temp ? TEMP_LOCAL : 0;
        tab.indexes = mc_lcons(mem, ix, nullptr);
        uint32_t head = create_gstore(1ull << 32 | 10, 1, temp ? STYPE_TMP_ROWS : STYPE_ROWS, 0, 0);
        ASSERT_TRUE(open_ftidx_parti(ix, 0, head));
        ASSERT_EQ(1, lets[0].let_num);
        if (!temp) add_opened_table(&tab);
    }
    Record* rec(const Col& text) {
        Record* r = make_record(curr_mem(), 1);
        LMVar* v = &rec_cells(r)[0];
        if (text) SetData(v, text->data(), (uint32_t)text->size()), v->len = (uint32_t)text->size(), v->flags |= VAR_NOT_NULL;
        return r;
    }
    void free_rec(Record* r) {
        ReleaseVar(&rec_cells(r)[0]);
        mc_free(r);
    }
    void ins(const Col& text, long long pos) {
        Record* r = rec(text);
        try {
            insert_ftidx(ix, r, pos);
        } catch (...) {
            free_rec(r);
            throw;
        }
        free_rec(r);
    }
    void del(const Col& text, long long pos) {
        Record* r = rec(text);
        delete_ftidx(ix, r, pos);
        free_rec(r);
    }
    void run_deferred() {
        std::vector<TransCb*> cbs;
        for (TransCb* cb = ctl->on_idx_delay_list; cb; cb = cb->next) cbs.insert(cbs.begin(), cb);
        for (TransCb* cb : cbs) cb->fn(cb->data, true);
        ctl->on_idx_delay_list = nullptr;
    }
    // The live positions the lets hold under word (and its longer words),
    // over the lets a scan would visit, sorted.
    std::vector<int64_t> probe(const std::string& w) {
        int count = 0;
        Tablet* t = pick_ftlets(ix, 0, w.c_str(), count, 0);
        std::vector<int64_t> all;
        for (int i = 0; i < count; i++) {
            XVector1K<long long> out;
            ftlet_get_rowposs(get_store(t[i].store), w.data(), (int)w.size(), out);
            for (auto p : vec(out)) all.push_back(p);
        }
        if (t) mc_free(t);
        std::sort(all.begin(), all.end());
        return all;
    }
};

TEST_F(FtIdx, LetsMatchTheTextsThroughManyLetSplitsInsertsAndDeletes) {
    for (bool temp : {false, true}) {
        SCOPED_TRACE(temp ? "temporary" : "master path");
        make_index(temp, nullptr, 2);
        // Long words fill lets quickly: many let splits.
        // Mostly distinct long words, and one word every row has, whose
        // rows straddle let boundaries.
        auto text_of = [](int i) {
            std::string t = "common ";
            for (int k = 0; k < 3; k++) {
                char w[32];
                snprintf(w, sizeof w, "w%05d", (i * 3 + k) % 5000);
                t += std::string(w) + std::string(700, 'q') + " ";
            }
            return t;
        };
        std::map<std::string, std::set<int64_t>> want;
        auto add_want = [&](const std::string& t, int64_t pos, bool add) {
            Word* w = split_text_by_len(t.data(), (int)t.size(), 2, true);
            for (Word* x = w; x; x = x->next) {
                std::string k(x->text, x->len);
                if (add)
                    want[k].insert(pos);
                else
                    want[k].erase(pos);
            }
            free_words(w);
        };
        for (int i = 1; i <= 2000; i++) {
            ins(text_of(i), i);
            add_want(text_of(i), i, true);
        }
        EXPECT_GT(lets[0].let_num, 3);
        for (int i = 1; i <= 2000; i += 3) {
            del(text_of(i), i);
            add_want(text_of(i), i, false);
        }
        if (!temp) run_deferred();
        for (auto& [w, poss] : want) {
            std::vector<int64_t> exp(poss.begin(), poss.end());
            ASSERT_EQ(exp, probe(w)) << w;
        }
        init_table_mgr();
    }
}

TEST_F(FtIdx, TextsWithoutWordsVocabularyAndDeferredDeletes) {
    VocableTable* v = voc("IDXV", "data base 中国 中国人 人民");
    ASSERT_TRUE(v);
    make_index(false, v, 0);
    ins(std::nullopt, 1);
    ins(std::string(""), 2);
    ins(std::string("data data DATA base"), 3);
    ins(std::string("中国人民"), 4);
    EXPECT_EQ((std::vector<int64_t>{}), probe("data"));
    EXPECT_EQ((std::vector<int64_t>{3}), probe("DATA"));  // kept upper-cased: one word of any case
    EXPECT_EQ((std::vector<int64_t>{4}), probe("中国人"));
    EXPECT_EQ((std::vector<int64_t>{4}), probe("人民"));
    // The one word row of data counts its three occurrences... once.
    del(std::string("data data DATA base"), 3);
    EXPECT_EQ((std::vector<int64_t>{3}), probe("BASE"));  // deferred to the command end
    run_deferred();
    EXPECT_EQ((std::vector<int64_t>{}), probe("BASE"));
    EXPECT_EQ((std::vector<int64_t>{}), probe("DATA"));
    del(std::nullopt, 1);  // nothing to delete
    del(std::string("中国人民"), 99);  // a position never stored ends quietly
    run_deferred();
    EXPECT_EQ((std::vector<int64_t>{4}), probe("人民"));
}

TEST_F(FtIdx, LobCellsInRowFormGiveTheirWords) {
    make_index(false, nullptr, 2);
    Field f{};
    f.is_lob = 1;
    tab.fields = &f;
    tab.field_num = 1;
    // The bytes a row image or a scanned row holds: an inline descriptor.
    auto row_form = [](const std::string& t) {
        std::string b(8, '\0');
        b[0] = (char)LOB_INLINE;
        uint32_t n = (uint32_t)t.size();
        memcpy(&b[4], &n, 4);
        return b + t;
    };
    ins(row_form("clob words"), 7);
    EXPECT_EQ((std::vector<int64_t>{7}), probe("CLOB"));
    EXPECT_EQ((std::vector<int64_t>{7}), probe("WORDS"));
    del(row_form("clob words"), 7);
    run_deferred();
    EXPECT_EQ((std::vector<int64_t>{}), probe("CLOB"));
    EXPECT_EQ((std::vector<int64_t>{}), probe("WORDS"));
    init_table_mgr();
}

// A sorted stream of rows held in a vector.
struct VecStream {
    std::vector<std::vector<char>> rows;
    size_t at = 0;
    static void* next(void* ctx) {
        VecStream* v = (VecStream*)ctx;
        return v->at < v->rows.size() ? v->rows[v->at++].data() : nullptr;
    }
};

std::vector<char> one_item(const std::string& w, int64_t pos, int occ) {
    void* r = make_ft_irow(w.data(), (int)w.size(), pos, occ);
    std::vector<char> v((char*)r, (char*)r + 2 + w.size() + 10);
    mc_free(r);
    return v;
}

TEST_F(FtIdx, StreamedBuildGathersRowsOf24AndEqualsTheRowByRowBuild) {
    auto word = [](int i) {
        char w[32];
        snprintf(w, sizeof w, "S%04d", (i * 13) % 3001);
        return std::string(w) + std::string(500, 'R');  // as the length split upper-cases it
    };
    const int N = 12000;
    std::map<std::string, std::set<int64_t>> want;
    for (int i = 0; i < N; i++) want[word(i)].insert(i + 1);
    for (int i = 1; i <= 30; i++) want["THIRTY"].insert(100000 + i);
    // Three streams, each in word then position order.
    VecStream vs[3];
    int k = 0;
    for (auto& [w, poss] : want)
        for (auto p : poss) vs[k++ % 3].rows.push_back(one_item(w, p, w == "THIRTY" ? 200 : 1));
    for (auto& v : vs)
        std::sort(v.rows.begin(), v.rows.end(), [](const std::vector<char>& a, const std::vector<char>& b) {
            int c = ft_word_cmp(ftl_word(a.data()), ftl_wlen(a.data()), ftl_word(b.data()), ftl_wlen(b.data()));
            return c ? c < 0 : rd64(ftl_item((void*)a.data(), 0)) < rd64(ftl_item((void*)b.data(), 0));
        });
    make_index(false, nullptr, 2);
    FtStream st[3] = {{VecStream::next, &vs[0]}, {VecStream::next, &vs[1]}, {VecStream::next, &vs[2]}};
    build_ftidx_streams(ix, 0, st, 3);
    ASSERT_GE(lets[0].let_num, 3);
    EXPECT_EQ(0, rd16((char*)lets[0].lets[0] + 6));  // the first let has no low key
    std::map<std::string, std::vector<std::vector<int64_t>>> rows_of_word;
    for (int i = 0; i < lets[0].let_num; i++) {
        uint16_t node;
        uint32_t store, split;
        get_major_info(rd32(lets[0].lets[i]), node, store, split);
        Store* ls = get_store(store);
        // Every let announces the word of its first row, and the first let
        // starts with the sentinel.
        Buffer* buf = bt_lock_page(ls, 1, LOCK_S);
        char* first = blk_tup((Block*)buf->frame, 0);
        std::string fw(ftl_word(first), ftl_wlen(first));
        unlock_buff(buf, 1, false);
        void* l = lets[0].lets[i];
        EXPECT_EQ(fw, std::string((char*)l + 8, (size_t)(rd16((char*)l + 4) - 8))) << i;
        EXPECT_EQ(i == 0, fw.empty()) << i;
        int16_t p = 1;
        while (p >= 1) {
            buf = bt_lock_page(ls, p, LOCK_S);
            Block* b = (Block*)buf->frame;
            for (int j = 0; j < b->tup_num; j++) {
                char* r = blk_tup(b, j);
                if (!ftl_wlen(r)) continue;
                std::vector<int64_t> items;
                for (int m = 0; m < ftl_items(r); m++) items.push_back(rd64(ftl_item(r, m)));
                rows_of_word[std::string(ftl_word(r), ftl_wlen(r))].push_back(items);
                if (ftl_wlen(r) == 6) {
                    EXPECT_EQ(FT_OCC_CAP, rd16(ftl_item(r, 0) + 8));  // 200 occurrences capped
                }
            }
            p = bt_next(b);
            unlock_buff(buf, 1, false);
        }
    }
    // 30 positions of one word: rows of 24 and 6.
    ASSERT_EQ(2u, rows_of_word["THIRTY"].size());
    EXPECT_EQ(24u, rows_of_word["THIRTY"][0].size());
    EXPECT_EQ(6u, rows_of_word["THIRTY"][1].size());
    std::map<std::string, std::vector<int64_t>> streamed;
    for (auto& [w, poss] : want) {
        streamed[w] = probe(w);
        ASSERT_EQ(std::vector<int64_t>(poss.begin(), poss.end()), streamed[w]) << w;
    }
    // Rows keep arriving after the build; then the same rows row by row.
    ins(std::string("THIRTY"), 5);
    EXPECT_EQ(31u, probe("THIRTY").size());
    init_table_mgr();
    make_index(false, nullptr, 2);
    for (auto& [w, poss] : want)
        for (auto p : poss) ins(w, p);
    for (auto& [w, poss] : streamed) ASSERT_EQ(poss, probe(w)) << w;
    init_table_mgr();
}

}  // namespace
