// Column statistics over the in-memory catalog: the HISTOGRAM text written
// by record_result reads back as written (values it cannot carry left out),
// the rates and the distinct-count estimate, no values kept for an
// enciphered table; the ANALYZE merge over sorted streams (counts, MCV
// ties, the 300 b sample rule, an error that ends the analysis after the
// columns already written); fast index analysis; the interval and pipe
// choices; and the registration table with its two checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/analyze.h"
#include "catalog/analyze_auto.h"
#include "catalog/col_stats.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/lmvar.h"

namespace {

// A sorted sample stream of INTEGER values (pipe 54 form when counts is
// set, pipe 55 form otherwise).
struct StreamBytes {
    std::string b;
    void u8(uint8_t v) { b.append((const char*)&v, 1); }
    void u64(uint64_t v) { b.append((const char*)&v, 8); }
    void values(const std::vector<int32_t>& vals) {
        for (int32_t v : vals) {
            uint16_t l = 4;
            b.append((const char*)&l, 2);
            b.append((const char*)&v, 4);
        }
        uint16_t z = 0;
        b.append((const char*)&z, 2);
    }
};

struct ColStats : TableTest {
    int32_t saved_db = 0;
    void SetUp() override {
        TableTest::SetUp();
        saved_db = curr_thd()->db_id;
        curr_thd()->db_id = 1;
    }
    void TearDown() override {
        curr_thd()->db_id = saved_db;
        TableTest::TearDown();
    }
    // T(V INTEGER, S VARCHAR(100)).
    Table* make(int32_t id) {
        table_row(id, "ST" + std::to_string(id), 2);
        column(id, 0, "V", "INTEGER", {});
        column(id, 1, "S", "CHAR", {{"SCALE", "100"}, {"VARYING", "1"}});
        return load(id, "ST" + std::to_string(id));
    }
    FxCell cell(int32_t id, int32_t col, const char* column) {
        FxTable& c = fx.table("SYS_COLUMNS");
        for (size_t r : c.find("TABLE_ID", id))
            if (c.get_i(r, "COL_NO") == col) return c.rows[r][(size_t)c.col(column)];
        return FxCell{};
    }
    std::string text(int32_t id, int32_t col, const char* column) {
        FxCell c = cell(id, col, column);
        return c.null ? "NULL" : c.s;
    }
    double num(int32_t id, int32_t col, const char* column) {
        FxCell c = cell(id, col, column);
        return c.null ? -1 : std::stod(c.s);
    }
};

LMVar int_cell(int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    return c;
}
LMVar text_cell(const char* s) {
    LMVar c{};
    SetData(&c, s, (uint32_t)strlen(s));
    return c;
}

TEST_F(ColStats, HistogramTextReadsBackAsWritten) {
    Table* t = make(700);
    ASSERT_NE(t, nullptr);
    McvEntry e[2] = {};
    e[0] = McvEntry{4, 0, 0.25, int_cell(10)};
    e[1] = McvEntry{2, 4, 0.125, int_cell(20)};
    McvTab mcv{2, 2, e};
    char hm[sizeof(Histo) + 3 * sizeof(LMVar)] = {};
    Histo* h = (Histo*)hm;
    h->count = 3;
    h->vals[0] = int_cell(1);
    h->vals[1] = int_cell(15);
    h->vals[2] = int_cell(99);
    LMVar mx = int_cell(99), mn = int_cell(1);
    record_result(t, 0, &mx, &mn, 16, 5, 16, 1, 3, &mcv, h);
    EXPECT_EQ(text(700, 0, "HISTOGRAM"), "2 [{10,0.25},{20,0.125}],3 [1,15,99]");
    EXPECT_EQ(text(700, 0, "MAX_VAL"), "99");
    EXPECT_EQ(text(700, 0, "MIN_VAL"), "1");
    // Text values: the ones holding a comma, a brace or a bracket are left
    // out of both lists.
    McvEntry s[3] = {};
    s[0] = McvEntry{3, 0, 0.5, text_cell("a,b")};
    s[1] = McvEntry{2, 3, 0.25, text_cell("x y")};
    s[2] = McvEntry{1, 5, 0.125, text_cell("{z}")};
    McvTab smcv{3, 3, s};
    char hs[sizeof(Histo) + 4 * sizeof(LMVar)] = {};
    Histo* sh = (Histo*)hs;
    sh->count = 4;
    sh->vals[0] = text_cell("[p");
    sh->vals[1] = text_cell("q");
    sh->vals[2] = text_cell("r]");
    sh->vals[3] = text_cell("t");
    LMVar smx = text_cell("zz"), smn = text_cell("a");
    record_result(t, 1, &smx, &smn, 8, 4, 8, 1, 0, &smcv, sh);
    EXPECT_EQ(text(700, 1, "HISTOGRAM"), "1 [{x y,0.25}],2 [q,t]");
    // Neither part: NULL.
    record_result(t, 0, &mx, &mn, 16, 5, 16, 1, 3, nullptr, nullptr);
    EXPECT_EQ(text(700, 0, "HISTOGRAM"), "NULL");
    record_result(t, 0, &mx, &mn, 16, 5, 16, 1, 3, &mcv, h);
    free_table(t);
    // Read back by the table loader: exactly what was written.
    Table* back = load(700, "ST700");
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->fields[0].mcv, nullptr);
    EXPECT_EQ(back->fields[0].mcv->count, 2);
    EXPECT_EQ(back->fields[0].mcv->vals[1].value.i4, 20);
    ASSERT_NE(back->fields[0].histogram, nullptr);
    EXPECT_EQ(back->fields[0].histogram->count, 3);
    ASSERT_NE(back->fields[1].mcv, nullptr);
    ASSERT_EQ(back->fields[1].mcv->count, 1);
    EXPECT_EQ(std::string(var_data(&back->fields[1].mcv->vals[0]), back->fields[1].mcv->vals[0].len), "x y");
    ASSERT_NE(back->fields[1].histogram, nullptr);
    EXPECT_EQ(back->fields[1].histogram->count, 2);
    free_table(back);
}

TEST_F(ColStats, RatesAndTheDistinctEstimate) {
    Table* t = make(701);
    ASSERT_NE(t, nullptr);
    LMVar mx = int_cell(9), mn = int_cell(0);
    record_result(t, 0, &mx, &mn, 1000, 10, 1000, 1, 0, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(num(701, 0, "REPET_RATE"), 100);
    EXPECT_DOUBLE_EQ(num(701, 0, "DISPERSION"), 10);
    EXPECT_DOUBLE_EQ(num(701, 0, "NON_NULL_RATE"), 1);
    // Sampled: every distinct value seen at most twice (f = d) estimates the
    // non-null rows of the table; otherwise d n / ((n - f) + f n / N).
    t->record_num = 4000;
    record_result(t, 0, &mx, &mn, 500, 50, 1000, 2, 50, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(num(701, 0, "REPET_RATE"), 0);
    EXPECT_DOUBLE_EQ(num(701, 0, "DISPERSION"), 2000);
    record_result(t, 0, &mx, &mn, 500, 50, 1000, 2, 10, nullptr, nullptr);
    EXPECT_NEAR(num(701, 0, "DISPERSION"), 50.0 * 500 / (490 + 10 * 500.0 / 2000), 1e-5);  // the fixture keeps 6 decimals
    // An enciphered table keeps counts and rates but no values.
    t->encry_id = 3;
    McvEntry e[1] = {McvEntry{4, 0, 0.5, int_cell(10)}};
    McvTab mcv{1, 1, e};
    record_result(t, 0, &mx, &mn, 1000, 10, 1000, 1, 0, &mcv, nullptr);
    EXPECT_EQ(text(701, 0, "MAX_VAL"), "NULL");
    EXPECT_EQ(text(701, 0, "MIN_VAL"), "NULL");
    EXPECT_EQ(text(701, 0, "HISTOGRAM"), "NULL");
    EXPECT_DOUBLE_EQ(num(701, 0, "DISPERSION"), 10);
    free_table(t);
}

// x = 5 three times, y = 7 twice, over two streams: d = 2 and f = 1 (x left
// the low-frequency count at its third occurrence).
TEST_F(ColStats, MergeCountsDistinctAndLowFrequencyValues) {
    Table* t = make(702);
    ASSERT_NE(t, nullptr);
    t->record_num = 100;
    StreamBytes a, b;
    a.u8(0);
    b.u8(0);
    a.u64(3), a.u64(3), a.values({5, 5, 7});
    b.u64(2), b.u64(2), b.values({5, 7});
    BytesStream sa(a.b.data(), (uint32_t)a.b.size()), sb(b.b.data(), (uint32_t)b.b.size());
    SampleStream* streams[2] = {&sa, &sb};
    int32_t col = 0;
    analyze_columns_from(t, &col, 1, 2, 1, 0, false, streams, 2);
    EXPECT_EQ(text(702, 0, "MIN_VAL"), "5");
    EXPECT_EQ(text(702, 0, "MAX_VAL"), "7");
    EXPECT_NEAR(num(702, 0, "DISPERSION"), 2.0 * 5 / ((5 - 1) + 1 * 5.0 / 100), 1e-5);
    EXPECT_EQ(text(702, 0, "HISTOGRAM"), "NULL") << "no buckets";
    free_table(t);
}

// b = 2: 600 sampled rows get an MCV list and a histogram, 599 neither.
TEST_F(ColStats, TheSampleMustHold300RowsPerBucket) {
    Table* t = make(703);
    ASSERT_NE(t, nullptr);
    t->record_num = 1000;
    for (int rows : {600, 599}) {
        std::vector<int32_t> vals;
        for (int i = 0; i < rows; i++) vals.push_back(i < 10 ? 3 : i < 15 ? 4 : i);  // 10 threes, 5 fours
        StreamBytes a;
        a.u8(0);
        a.u64((uint64_t)rows), a.u64((uint64_t)rows), a.values(vals);
        BytesStream s(a.b.data(), (uint32_t)a.b.size());
        SampleStream* streams[1] = {&s};
        int32_t col = 0;
        analyze_columns_from(t, &col, 1, 1, 1, 2, false, streams, 1);
        std::string h = text(703, 0, "HISTOGRAM");
        if (rows == 600) {
            EXPECT_EQ(h.rfind("2 [{3,0.0167},{4,0.00833}],3 [", 0), 0u) << h;
        } else {
            EXPECT_EQ(h, "NULL");
        }
    }
    free_table(t);
}

TEST_F(ColStats, AnErrorEndsTheAnalysisAfterTheColumnsWritten) {
    Table* t = make(704);
    ASSERT_NE(t, nullptr);
    StreamBytes a;
    a.u8(0);
    a.u64(2), a.u64(2), a.values({1, 2});
    a.u64(2), a.u64(2);  // the second column's values never come
    BytesStream s(a.b.data(), (uint32_t)a.b.size());
    SampleStream* streams[1] = {&s};
    int32_t cols[2] = {0, 0};
    bool raised = false;
    try {
        analyze_columns_from(t, cols, 2, 1, 1, 0, false, streams, 1);
    } catch (LMEx&) {
        raised = true;
        clear_thd_error();
    }
    EXPECT_TRUE(raised) << "never reported as success";
    EXPECT_EQ(text(704, 0, "MAX_VAL"), "2") << "the column before the error is written";
    free_table(t);
}

// The descriptor takes what the rows say; a COL_NO beyond the columns
// stops the reload after the rows before it, the row count unchanged (the
// fixture's table level counts no rows).
TEST_F(ColStats, ReloadTakesTheRowsAndStopsAtAForeignColumn) {
    Table* t = make(706);
    ASSERT_NE(t, nullptr);
    LMVar mx = int_cell(99), mn = int_cell(1);
    McvEntry e[1] = {McvEntry{4, 0, 0.5, int_cell(10)}};
    McvTab mcv{1, 1, e};
    record_result(t, 0, &mx, &mn, 1000, 10, 1000, 1, 0, &mcv, nullptr);
    t->record_num = 5;
    reget_table_stats(t);
    EXPECT_EQ(t->record_num, 0);
    EXPECT_DOUBLE_EQ(t->fields[0].dispersion, 10);
    EXPECT_DOUBLE_EQ(t->fields[0].repet_rate, 100);
    ASSERT_NE(t->fields[0].max_val, nullptr);
    EXPECT_EQ(t->fields[0].max_val->value.i4, 99);
    ASSERT_NE(t->fields[0].mcv, nullptr);
    EXPECT_EQ(t->fields[0].mcv->count, 1);
    t->record_num = 7;
    column(706, 2, "EXTRA", "INTEGER", {});
    record_result(t, 0, &mx, &mn, 1000, 20, 1000, 1, 0, nullptr, nullptr);
    reget_table_stats(t);
    EXPECT_DOUBLE_EQ(t->fields[0].dispersion, 20) << "the rows before the foreign one";
    EXPECT_EQ(t->fields[0].mcv, nullptr);
    EXPECT_EQ(t->record_num, 7) << "not reloaded after the ATTR_ERR stop";
    free_table(t);
}

// The analysis settings reload from SYS_TABLES and SYS_COLUMNS.
TEST_F(ColStats, SettingsReload) {
    Table* t = make(707);
    ASSERT_NE(t, nullptr);
    FxTable& tabs = fx.table("SYS_TABLES");
    size_t row = tabs.find("TABLE_ID", 707)[0];
    tabs.rows[row][(size_t)tabs.col("ANA_POLICY")] = FxCell{false, 2 | 4, ""};
    tabs.rows[row][(size_t)tabs.col("ANA_PERIOD")] = FxCell{false, 30, ""};
    reget_table_stat_cfg(t);
    EXPECT_EQ(t->ana_policy, 6);
    EXPECT_EQ(t->ana_period, 30);
    FxTable& cols = fx.table("SYS_COLUMNS");
    for (size_t r : cols.find("TABLE_ID", 707))
        if (cols.get_i(r, "COL_NO") == 1) cols.rows[r][(size_t)cols.col("ANA_FLAG")] = FxCell{false, 2, ""};
    reget_table_col_cfg(t);
    EXPECT_EQ(t->fields[1].ana_flag, 2);
    EXPECT_EQ(t->fields[0].ana_flag, 0);
    free_table(t);
}

TEST(AnalyzeChoices, McvTiesIntervalAndPipes) {
    McvEntry e[2] = {};
    McvTab m{2, 0, e};
    gather_track_list(&m, 0, 2);   // value a, twice
    gather_track_list(&m, 2, 3);   // b, three times: ahead of a
    gather_track_list(&m, 5, 2);   // c, twice: a (met earlier) keeps the slot
    ASSERT_EQ(m.count, 2);
    EXPECT_EQ(e[0].pos, 2);
    EXPECT_EQ(e[1].pos, 0);
    gather_track_list(&m, 7, 4);  // d replaces the last and moves to the front
    EXPECT_EQ(e[0].pos, 7);
    EXPECT_EQ(e[1].pos, 2);

    int32_t saved = data_buff_mem;
    data_buff_mem = 256;
    int32_t k = 4;
    adjust_rate(k, 1, 100);  // budget 179 MB, data 800 MB
    EXPECT_EQ(k, 5);
    k = 4;
    adjust_rate(k, 2, 100);
    EXPECT_EQ(k, 4);
    data_buff_mem = saved;

    XVector<Tablet> v;
    for (int i = 0; i < 4; i++) v.add(Tablet{1, (uint32_t)i});  // 2c tablets on node 1
    for (int i = 0; i < 5; i++) v.add(Tablet{2, (uint32_t)i});  // 2c + 1 on node 2
    XVector<TabletSlice> s;
    plan_pipes(v, 2, s);
    ASSERT_EQ(s.count, 4);
    EXPECT_EQ(s[0].count, 4);
    EXPECT_EQ(s[1].count, 2);
    EXPECT_EQ(s[2].count, 2);
    EXPECT_EQ(s[3].count, 1);
    EXPECT_EQ(s[3].first, 8);
    v.clear();
    s.clear();
}

// 100 index entries of 10 distinct values, interval 1: DISPERSION 10 and
// REPET_RATE 1 x 10 / (0 + 10) x 10 = 10; without all-rows only the bounds.
TEST_F(ColStats, FastIndexAnalysis) {
    Table* t = make(705);
    ASSERT_NE(t, nullptr);
    char im[sizeof(Index) + sizeof(IndexKeyPart)] = {};
    Index* ix = (Index*)im;
    ix->key_num = 1;
    ix->keys[0].col_no = 0;
    for (bool all : {false, true}) {
        StreamBytes a, b;
        std::vector<int32_t> va, vb;
        for (int i = 0; i < 60; i++) va.push_back(i / 6);        // 0..9, six each
        for (int i = 0; i < 40; i++) vb.push_back(i / 4 + 1);    // 1..10, four each
        a.u64(60), a.values(va);
        b.u64(40), b.values(vb);
        BytesStream sa(a.b.data(), (uint32_t)a.b.size()), sb(b.b.data(), (uint32_t)b.b.size());
        SampleStream* streams[2] = {&sa, &sb};
        fast_analyze_from(t, ix, 1, all, streams, 2);
        EXPECT_EQ(text(705, 0, "MIN_VAL"), "0");
        EXPECT_EQ(text(705, 0, "MAX_VAL"), "10");
        if (!all) {
            EXPECT_EQ(text(705, 0, "DISPERSION"), "NULL");
        } else {
            EXPECT_DOUBLE_EQ(num(705, 0, "DISPERSION"), 11);
            EXPECT_DOUBLE_EQ(num(705, 0, "REPET_RATE"), 9);  // u = 100 / 11 = 9
        }
    }
    // Exactly 10 distinct values over 100 entries.
    StreamBytes c;
    std::vector<int32_t> vc;
    for (int i = 0; i < 100; i++) vc.push_back(i / 10);
    c.u64(100), c.values(vc);
    BytesStream sc(c.b.data(), (uint32_t)c.b.size());
    SampleStream* one[1] = {&sc};
    fast_analyze_from(t, ix, 1, true, one, 1);
    EXPECT_DOUBLE_EQ(num(705, 0, "DISPERSION"), 10);
    EXPECT_DOUBLE_EQ(num(705, 0, "REPET_RATE"), 10);
    free_table(t);
}

// Threshold 10 over 1000 rows: 100 changes queue nothing, 101 queue a full
// analysis; a busy entry is not queued twice; a fast period; a smaller
// report keeps the latest values; a zero counter registers nothing;
// unregistered tables are gone; the daily time.
TEST(AutoAnalysis, RegistrationAndChecks) {
    init_statis_analyze_mgr(1024, false);
    auto queued = [] {
        AnalyzeTask t[16];
        return std::vector<AnalyzeTask>(t, t + analyze_queue_peek(t, 16));
    };
    auto drain = [] {
        while (AnalyzeTask* t = take_analyze_task()) mc_free(t);
    };
    drain();
    int64_t saved_time = sys_time;
    sys_time = 1000000;
    sys_reg_statis(1, 1, 900, 5000, 1000, 2, 0, 10, 0);
    sys_reg_statis(1, 1, 900, 5100, 1000, 2, 0, 10, 0);
    check_tables_immediate(nullptr);
    EXPECT_TRUE(queued().empty()) << "100 changes of 1000 rows";
    sys_reg_statis(1, 1, 900, 5101, 1000, 2, 0, 10, 0);
    check_tables_immediate(nullptr);
    auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].table, 900);
    EXPECT_FALSE(q[0].fast);
    EXPECT_TRUE(q[0].threshold);
    EXPECT_EQ(q[0].interval, 16) << "level 0: analyze_level 2";
    sys_reg_statis(1, 1, 900, 9000, 1000, 2, 0, 10, 0);
    check_tables_immediate(nullptr);
    EXPECT_EQ(queued().size(), 1u) << "busy";
    drain();
    // Fast analysis every 30 minutes (policy bit 4), level 6 reads all.
    sys_reg_statis(1, 1, 901, 10, 10, 4 | 64, 30, 0, 6);
    check_tables_immediate(nullptr);
    EXPECT_TRUE(queued().empty());
    sys_time += 1801;
    check_tables_immediate(nullptr);
    q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(q[0].fast);
    EXPECT_EQ(q[0].mode, 2);
    EXPECT_EQ(q[0].interval, 1);
    drain();
    // A report with counter 0 registers nothing; the master's stream form.
    std::string rep;
    int32_t n = 1, db = 1, table = 902, pol = 2, per = 0, thr = 0, lvl = 0;
    uint64_t lsn = 0, rows = 5;
    rep.append((char*)&n, 4).append((char*)&db, 4).append((char*)&table, 4).append((char*)&lsn, 8);
    rep.append((char*)&rows, 8).append((char*)&pol, 4).append((char*)&per, 4).append((char*)&thr, 4);
    rep.append((char*)&lvl, 4);
    reg_statis_from(rep.data(), (uint32_t)rep.size(), 1);
    sys_reg_statis(1, 1, 902, 1, 0, 2, 0, 10, 0);  // base 1 / 0 rows
    sys_reg_statis(1, 1, 902, 2, 0, 2, 0, 10, 0);
    check_tables_immediate(nullptr);
    EXPECT_EQ(queued().size(), 1u) << "the first report made the entry, not the zero one";
    drain();
    // Unregistered: nothing is queued for it any more.
    sys_unreg_statis(1, 900);
    sys_unreg_statis(1, 901);
    sys_unreg_statis(1, 902);
    // Daily at 02:00: a server started at 10:00 runs the next day at 02:00;
    // moving the time to 23:00 at 22:00 runs it at 23:00 that day.
    bool saved_enable = enable_analyze;
    enable_analyze = true;
    int64_t day = 86400 * 200;
    alter_analyze_time("02:00:00");
    g_schedule_time = 0;
    sys_reg_statis(1, 1, 903, 7, 7, 1, 0, 0, 0);
    sys_time = day + 10 * 3600;
    check_tables_timer(nullptr);
    EXPECT_EQ(g_schedule_time, day + 2 * 3600);
    sys_time = day + 86400 + 2 * 3600 - 1;
    check_tables_timer(nullptr);
    EXPECT_TRUE(queued().empty());
    sys_time = day + 86400 + 2 * 3600;
    check_tables_timer(nullptr);
    EXPECT_EQ(queued().size(), 1u);
    drain();
    sys_unreg_statis(1, 903);
    sys_reg_statis(1, 1, 904, 7, 7, 1, 0, 0, 0);
    sys_time = day + 3 * 86400 + 22 * 3600;
    alter_analyze_time("23:00:00");
    check_tables_timer(nullptr);
    EXPECT_TRUE(queued().empty());
    sys_time = day + 3 * 86400 + 23 * 3600 + 30;
    check_tables_timer(nullptr);
    EXPECT_EQ(queued().size(), 1u);
    drain();
    sys_unreg_statis(1, 904);
    enable_analyze = saved_enable;
    sys_time = saved_time;
}

}  // namespace
