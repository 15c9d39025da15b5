// Partitioned tables over the in-memory catalog: the catalog rows as the
// partition DDL writes them, loaded by the table open; routing of rows and
// keys; the pruning and name tests of the scans.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cache.h"
#include "catalog/partition.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "tests/catalog/table_fixture.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// Builds partitioned tables as catalog rows, opens them, and compares the loaded partition data
// and the answers of the routing and pruning functions with expected values. The fixture's helpers
// write the rows and make the records and keys; the rows must be in place before a table is
// opened, because the open reads them. Routing returns one partition number or -1, the condition
// and name tests answer for one partition at a time, and clipping sets one bit per partition. The
// smallest integer, the one after it and the largest are reserved as NULL and the two markers, so
// no case can use them as data.
enum { NUL = INT32_MIN };  // a NULL integer in the case tables

struct Parti : OpenedTables {
    // A partitioned table of INTEGER columns A, B (and more) with one
    // SYS_PARTIS row per bound text (an empty text writes no PARTI_VAL).
    void parted(int32_t id, const std::string& name, int type, const std::string& keys,
                const std::vector<std::string>& vals, const Cells& extra = {}, int ncols = 2) {
        std::vector<std::string> cols = {"A", "B", "C"};
        // The name list holds three entries, so a larger ncols would add columns with empty names.
        cols.resize((size_t)ncols);
        Cells cells = {{"PARTI_TYPE", std::to_string(type)},
                       {"PARTI_NUM", std::to_string(vals.size())},
                       {"PARTI_KEY", keys},
                       {"GSTO_NO", "0"}};
        // Extra cells follow the defaults, so a caller may give a column a second time; GAP relies
        // on its PARTI_NUM of 2 counting instead of the 1 derived from vals.
        cells.insert(cells.end(), extra.begin(), extra.end());
        make(id, name, cols, cells);
        for (size_t p = 0; p < vals.size(); p++) partition(id, (int)p, "P" + std::to_string(p), vals[p]);
    }
    // Without gstos the store number is id * 100 + p + 1 in decimal text, so partition 0 of table
    // 700 gets 70001. A table with sub-partitions passes packed binary numbers instead.
    void partition(int32_t id, int p, const std::string& name, const std::string& val, bool online = true,
                   const std::string& gstos = "") {
        Cells c = {{"DB_ID", "1"},
                   {"TABLE_ID", std::to_string(id)},
                   {"PARTI_NO", std::to_string(p)},
                   {"PARTI_NAME", name},
                   {"GSTO_NOS", gstos.empty() ? std::to_string(id * 100 + p + 1) : gstos},
                   {"ONLINE", online ? "1" : "0"}};
        // The column is left out instead of being stored empty; the HASH tables, which have no
        // bounds, depend on this.
        if (!val.empty()) c.push_back({"PARTI_VAL", val});
        fx.table("SYS_PARTIS").add(c);
    }
    // Cells given as NUL, and columns beyond the end of vals, stay as make_record leaves them,
    // which the cases count on being NULL. vals must not be longer than the table's field count,
    // as the index is not checked.
    Record* rec(Table* t, std::vector<int> vals) {
        Record* r = make_record(curr_mem(), t->field_num);
        for (size_t i = 0; i < vals.size(); i++)
            if (vals[i] != NUL) set_i4(&rec_cells(r)[i], vals[i]);
        return r;
    }
    // A key of integer cells; MINV / MAXV stand for the markers.
    static constexpr int MINV = INT32_MIN + 1, MAXV = INT32_MAX;
    Key* key(std::vector<int> vals) {
        // The zeroed memory matters: bound 0 marks an ordinary value, and a NUL entry keeps bound
        // 0 with an untouched value, which sets it apart from both markers.
        Key* k = (Key*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) + sizeof(KeyCell) * vals.size()));
        k->num = (int32_t)vals.size();
        for (size_t i = 0; i < vals.size(); i++) {
            KeyCell& c = k->cells[i];
            c.type_id = TYPE_I4;
            c.val = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
            // A marker sets only the bound, -1 below all values and 1 above them; its value cell
            // stays unset.
            if (vals[i] == MINV) c.bound = -1;
            else if (vals[i] == MAXV) c.bound = 1;
            else if (vals[i] != NUL) set_i4(c.val, vals[i]);
        }
        return k;
    }
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    // Callers therefore assert on the pointer themselves before they use it.
    Table* open_ok(const char* name) {
        Table* t = open(name);
        EXPECT_NE(nullptr, t) << name;
        return t;
    }
};

TEST_F(Parti, RangeLoadsAndRoutesRows) {
    // The lower-case word must load as the same marker as MAXVALUES; the bound of 1 checked below
    // proves it.
    parted(700, "R", 1, "A", {"10", "20", "maxvalues"});
    parted(701, "R2", 1, "A", {"10", "20"});
    // One bound text carries a value per key column, with a blank allowed after the comma, while a
    // single MAXVALUES stands for both columns.
    parted(702, "RAB", 1, "A,B", {"5, 10", "MAXVALUES"});
    Table* t = open_ok("R");
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(3, t->parti.parti_num);
    EXPECT_EQ(1, t->parti.parti_key_num);
    EXPECT_EQ(0, t->parti.parti_keys[0]);
    EXPECT_TRUE(t->fields[0].in_key);
    EXPECT_EQ(70001u, t->gsto_nos[0]);
    EXPECT_EQ(70003u, t->gsto_nos[2]);
    EXPECT_STREQ("P1", t->parti.parti_names[1]);
    EXPECT_EQ(0, t->parti.parti_vals[0]->cells[0].bound);
    EXPECT_EQ(10, t->parti.parti_vals[0]->cells[0].val->value.i4);
    EXPECT_EQ(1, t->parti.parti_vals[2]->cells[0].bound);
    EXPECT_TRUE(var_is_null(t->parti.parti_vals[2]->cells[0].val));
    // One bit per partition: three online partitions give binary 111.
    EXPECT_EQ(0x07, t->parti.parti_online[0]);
    Table* t2 = open_ok("R2");
    Table* tab = open_ok("RAB");
    ASSERT_TRUE(t2 && tab);
    // Upper bounds are exclusive: 10 is not below 10, so it goes to partition 1. NULL sorts above
    // the numbers, so it reaches a MAXVALUES partition or, as in R2, none (-1). Key columns
    // compare from left to right: (4, 99) is below (5, 10) by its first column alone, while (5,
    // 10) equals the bound and moves on.
    struct Case {
        Table* t;
        std::vector<int> row;
        int want;
    } cases[] = {
        {t, {9}, 0},          {t, {10}, 1},  {t, {20}, 2},       {t, {1000000}, 2}, {t, {NUL}, 2},
        {t2, {19}, 1},        {t2, {20}, -1}, {t2, {NUL}, -1},
        {tab, {5, 9}, 0},     {tab, {5, 10}, 1}, {tab, {4, 99}, 0}, {tab, {6, 0}, 1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.want, get_parti_no(c.t, rec(c.t, c.row))) << c.t->head.name << " " << c.row[0];
        // A table without sub-partitions answers 0, not -1, even for a row that no partition
        // takes.
        EXPECT_EQ(0, get_subparti_no(c.t, rec(c.t, c.row)));
    }
}

TEST_F(Parti, ListWithAndWithoutDefault) {
    parted(710, "L", 2, "A", {"1", "3", "7", "OTHERVALUES"});
    parted(711, "L2", 2, "A", {"1", "3", "7"});
    parted(712, "L3", 2, "A", {"othervalues"});
    Table* l = open_ok("L");
    Table* l2 = open_ok("L2");
    Table* l3 = open_ok("L3");
    ASSERT_TRUE(l && l2 && l3);
    // The default entry of a LIST table is stored with the same bound value as MAXVALUES, so the
    // table type decides what it means.
    EXPECT_EQ(1, l->parti.parti_vals[3]->cells[0].bound);
    // A value that is not listed, or NULL, falls to the default: 4 gives partition 3 in L but -1
    // in L2, which has no default.
    struct Case {
        Table* t;
        int v, want;
    } cases[] = {{l, 3, 1}, {l, 4, 3}, {l, 1, 0}, {l, 7, 2}, {l, NUL, 3}, {l2, 4, -1}, {l2, 7, 2}, {l3, 42, 0}};
    for (auto& c : cases) EXPECT_EQ(c.want, get_parti_no(c.t, rec(c.t, {c.v}))) << c.t->head.name << " " << c.v;
}

TEST_F(Parti, HashNormalisesRowsAndKeysAlike) {
    obj_row(720, "H");
    table_row(720, "H", 2, {{"PARTI_TYPE", "3"}, {"PARTI_NUM", "4"}, {"PARTI_KEY", "S"}, {"GSTO_NO", "0"}});
    column(720, 0, "S", "CHAR", {{"SCALE", "10"}});
    column(720, 1, "N", "NUMERIC", {{"SCALE", std::to_string(20 << 16)}});
    for (int p = 0; p < 4; p++) partition(720, p, "H" + std::to_string(p), "");
    obj_row(721, "HN");
    table_row(721, "HN", 1, {{"PARTI_TYPE", "3"}, {"PARTI_NUM", "7"}, {"PARTI_KEY", "N"}, {"GSTO_NO", "0"}});
    column(721, 0, "N", "NUMERIC", {{"SCALE", std::to_string(20 << 16)}});
    for (int p = 0; p < 7; p++) partition(721, p, "N" + std::to_string(p), "");
    Table* h = open_ok("H");
    Table* hn = open_ok("HN");
    ASSERT_TRUE(h && hn);
    // HASH tables load no bound keys, so code reading parti_vals has to allow for null.
    EXPECT_EQ(nullptr, h->parti.parti_vals);
    auto text_rec = [&](const char* s) {
        Record* r = make_record(curr_mem(), 2);
        if (s) SetData(&rec_cells(r)[0], s, (uint32_t)strlen(s));
        return r;
    };
    // The hash result itself is not spelled out; the checks only require that texts differing in
    // trailing blanks land together. A NULL key is fixed to partition 0.
    int ab = get_parti_no(h, text_rec("ab"));
    EXPECT_EQ(ab, get_parti_no(h, text_rec("ab  ")));
    EXPECT_EQ(0, get_parti_no(h, text_rec(nullptr)));
    // A key holding the padded constant routes to the row's partition; text
    // equality follows the collation, so pruning keeps every partition.
    Key* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key));
    k->num = 1;
    k->cells[0].type_id = TYPE_CHAR;
    k->cells[0].val = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
    SetData(k->cells[0].val, "ab    ", 6);
    EXPECT_EQ(ab, get_parti_no(h, k));
    for (int p = 0; p < 4; p++) EXPECT_TRUE(test_parti_cond(h, &k, &k, 1, p)) << p;
    // NUMERIC bytes: trailing zero bytes drop, never below two bytes.
    auto num_part = [&](std::vector<unsigned char> bytes) {
        // The bytes go into the cell as they are, without conversion from a number, so the test
        // controls the trailing zeros exactly.
        Record* r = make_record(curr_mem(), 1);
        SetData(&rec_cells(r)[0], bytes.data(), (uint32_t)bytes.size());
        return get_parti_no(hn, r);
    };
    EXPECT_EQ(num_part({0xC1, 0x02, 0x03}), num_part({0xC1, 0x02, 0x03, 0, 0}));
    EXPECT_EQ(num_part({0xC1, 0x00}), num_part({0xC1, 0x00, 0x00}));
}

TEST_F(Parti, SubPartitionsFillTheirRowOfStores) {
    make(730, "RH", {"A", "B"},
         {{"PARTI_TYPE", "1"}, {"PARTI_NUM", "2"}, {"PARTI_KEY", "A"}, {"SUBPARTI_TYPE", "1"},
          {"SUBPARTI_NUM", "2"}, {"SUBPARTI_KEY", "B"}, {"GSTO_NO", "0"}});
    // Packs two store numbers as eight raw bytes in the machine's byte order. The string contains
    // zero bytes, so its length has to come from size() and not from a terminator.
    auto raw = [](uint32_t a, uint32_t b) {
        std::string s(8, '\0');
        memcpy(&s[0], &a, 4);
        memcpy(&s[4], &b, 4);
        return s;
    };
    partition(730, 0, "P0", "100", true, raw(11, 12));
    partition(730, 1, "P1", "MAXVALUES", false, raw(21, 22));
    fx.table("SYS_SUBPARTIS").add({{"DB_ID", "1"}, {"TABLE_ID", "730"}, {"SUBPARTI_NO", "0"}, {"SUBPARTI_NAME", "S0"},
                                   {"SUBPARTI_VAL", "50"}});
    fx.table("SYS_SUBPARTIS").add({{"DB_ID", "1"}, {"TABLE_ID", "730"}, {"SUBPARTI_NO", "1"}, {"SUBPARTI_NAME", "S1"},
                                   {"SUBPARTI_VAL", "MAXVALUES"}});
    Table* t = open_ok("RH");
    ASSERT_NE(nullptr, t);
    // The stores form one flat array, partition by partition: index = partition * 2 +
    // sub-partition, so P1 with S0 is at index 2 and holds 21.
    EXPECT_EQ((std::vector<uint32_t>{11, 12, 21, 22}), std::vector<uint32_t>(t->gsto_nos, t->gsto_nos + 4));
    // P1 was written offline, so only bit 0 is set.
    EXPECT_EQ(0x01, t->parti.parti_online[0]);
    EXPECT_STREQ("S1", t->parti.subparti_names[1]);
    // A = 100 is not below P0's bound and goes to P1 although that partition is offline: routing
    // does not look at the online bits. B is then routed on its own, 49 to S0 and 50 to S1.
    EXPECT_EQ(1, get_parti_no(t, rec(t, {100, 49})));
    EXPECT_EQ(0, get_subparti_no(t, rec(t, {100, 49})));
    EXPECT_EQ(1, get_subparti_no(t, rec(t, {100, 50})));
}

TEST_F(Parti, BadPartitionRowsFailTheOpen) {
    parted(740, "OUT", 1, "A", {"10", "MAXVALUES"});
    partition(740, 2, "PX", "30");  // beyond PARTI_NUM
    // One row is written while the count says two, so partition 1 has no row.
    parted(741, "GAP", 1, "A", {"10"}, {{"PARTI_NUM", "2"}});
    parted(742, "DUP", 1, "A", {"10", "20"});
    // PARTI_NO 1 now occurs twice, although both numbers are within the count.
    partition(742, 1, "PY", "20");
    parted(743, "NEG", 1, "A", {"10"});
    partition(743, -1, "PZ", "5");
    parted(744, "NOKEY", 1, "Z", {"10"});
    struct Case {
        const char* name;
        int err;
    } cases[] = {{"OUT", 422}, {"GAP", 422}, {"DUP", 422}, {"NEG", 422}, {"NOKEY", ERR_FIELD_NO_EXIST}};
    for (auto& c : cases) {
        EXPECT_EQ(c.err, raised_by([&] { open(c.name); })) << c.name;
        // A failed open must leave no half-loaded table behind in the cache.
        EXPECT_EQ(nullptr, open_cached_table(1, get_obj_info(1, 0, c.name).obj_id, LOCK_S)) << c.name;
    }
}

TEST_F(Parti, PruningPerPartition) {
    parted(750, "R", 1, "A", {"10", "20", "30"});
    parted(751, "L", 2, "A", {"1", "3", "7", "OTHERVALUES"});
    obj_row(752, "H");
    table_row(752, "H", 1, {{"PARTI_TYPE", "3"}, {"PARTI_NUM", "5"}, {"PARTI_KEY", "A"}, {"GSTO_NO", "0"}});
    column(752, 0, "A", "INTEGER", {});
    for (int p = 0; p < 5; p++) partition(752, p, "H" + std::to_string(p), "");
    Table* r = open_ok("R");
    Table* l = open_ok("L");
    Table* h = open_ok("H");
    ASSERT_TRUE(r && l && h);
    // Both ends of a range are inclusive: [5, 10] keeps partition 1, which starts at 10, and [20,
    // 25] drops it, as it ends before 20. In LIST, [2, 6] keeps the entry 3 and also the default,
    // which may hold 2, 4, 5 or 6. HASH can prune only when both ends are equal.
    struct Case {
        Table* t;
        std::vector<int> low, high;
        std::vector<bool> want;
    } cases[] = {
        {r, {20}, {25}, {false, false, true}},
        {r, {5}, {10}, {true, true, false}},
        {r, {MINV}, {MAXV}, {true, true, true}},
        {r, {35}, {40}, {false, false, false}},
        {l, {2}, {6}, {false, true, false, true}},
        {l, {MINV}, {MAXV}, {true, true, true, true}},
        {h, {42}, {42}, {false, false, true, false, false}},  // 42 % 5
        {h, {42}, {43}, {true, true, true, true, true}},
        {h, {MINV}, {MAXV}, {true, true, true, true, true}},
    };
    for (auto& c : cases) {
        Key* lo = key(c.low);
        Key* hi = key(c.high);
        for (size_t p = 0; p < c.want.size(); p++)
            EXPECT_EQ(c.want[p], test_parti_cond(c.t, &lo, &hi, 1, (int)p))
                << c.t->head.name << " [" << c.low[0] << "," << c.high[0] << "] p" << p;
        // Without sub-partitions there is nothing to prune, so the answer is true even where every
        // partition was ruled out.
        EXPECT_TRUE(test_subparti_cond(c.t, &lo, &hi, 1, 0));
    }
    // A range without low cells reaches no RANGE partition; no ranges reach no HASH partition.
    Key* empty = key({});
    Key* hi = key({15});
    EXPECT_FALSE(test_parti_cond(r, &empty, &hi, 1, 0));
    EXPECT_FALSE(test_parti_cond(h, &empty, &hi, 0, 0));
}

TEST_F(Parti, ClipsMarkReachablePartitions) {
    parted(780, "R", 1, "A", {"10", "20"});
    parted(781, "L", 2, "A", {"1", "3", "7"});
    obj_row(782, "H");
    table_row(782, "H", 1, {{"PARTI_TYPE", "3"}, {"PARTI_NUM", "4"}, {"PARTI_KEY", "S"}, {"GSTO_NO", "0"}});
    column(782, 0, "S", "CHAR", {{"SCALE", "10"}});
    for (int p = 0; p < 4; p++) partition(782, p, "H" + std::to_string(p), "");
    Table* r = open_ok("R");
    Table* l = open_ok("L");
    Table* h = open_ok("H");
    ASSERT_TRUE(r && l && h);
    // Bit p stands for partition p, and the partitions from that of the low end to that of the
    // high end are marked. LIST [3, 7] runs from position 1 to 2, giving 0x06; in [2, 6] neither
    // end is listed, so all three are marked, 0x07.
    struct Case {
        Table* t;
        std::vector<int> low, high;
        uint8_t want;
    } cases[] = {
        // An end no partition holds widens the marking to the first (last)
        // partition: more partitions are read, never fewer rows.
        {r, {15}, {15}, 0x02}, {r, {5}, {25}, 0x03}, {r, {25}, {30}, 0x03}, {r, {MINV}, {MAXV}, 0x03},
        {l, {2}, {6}, 0x07},   {l, {3}, {3}, 0x02},   {l, {3}, {7}, 0x06},
    };
    for (auto& c : cases) {
        Key* lo = key(c.low);
        Key* hi = key(c.high);
        // Cleared for each case, since a bit left from the previous one would spoil the
        // comparison. One byte is enough for up to eight partitions.
        uint8_t map = 0;
        clip_partitions(c.t, &lo, &hi, 1, &map);
        EXPECT_EQ(c.want, map) << c.t->head.name << " [" << c.low[0] << "," << c.high[0] << "]";
    }
    // HASH over text: an equality marks every partition (a text equal to the
    // row's by the collation may hash elsewhere).
    auto text_key = [&](const char* s) {
        Key* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key));
        k->num = 1;
        k->cells[0].type_id = TYPE_CHAR;
        k->cells[0].val = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
        SetData(k->cells[0].val, s, (uint32_t)strlen(s));
        return k;
    };
    Key* eq = text_key("ab  ");
    uint8_t map = 0;
    clip_partitions(h, &eq, &eq, 1, &map);
    EXPECT_EQ(0x0F, map);
    Key* other = text_key("zz");
    map = 0;
    clip_partitions(h, &eq, &other, 1, &map);
    EXPECT_EQ(0x0F, map);
}

TEST_F(Parti, ClipsByName) {
    parted(760, "C", 1, "A", {"10", "20", "MAXVALUES"});
    Table* t = open_ok("C");
    ASSERT_NE(nullptr, t);
    // The list keeps the bare pointers, so the names have to outlive the clip; the string literals
    // used here do.
    auto clip = [&](int kind, std::vector<const char*> names) {
        PartiClip* c = (PartiClip*)mc_alloc0(curr_mem(), sizeof(PartiClip));
        c->kind = kind;
        for (const char* n : names) c->names = lappend(c->names, (void*)n);
        return c;
    };
    // The setting is global to the process; the loop uses only non-fatal checks, so the restore
    // after it is reached even when a case fails.
    bool saved = cata_case_sensitive;
    // Kind 0 restricts partitions by name, and with an empty list it matches none. Kind 1 names
    // sub-partitions, so it lets every partition pass, as does a null clip.
    struct Case {
        bool sensitive;
        PartiClip* clip;
        std::vector<bool> want;
    } cases[] = {
        {false, clip(0, {"P0", "P2"}), {true, false, true}},
        {false, clip(0, {"p1"}), {false, true, false}},
        {true, clip(0, {"p1"}), {false, false, false}},
        {false, clip(0, {}), {false, false, false}},
        {false, clip(1, {"P0"}), {true, true, true}},
        {false, nullptr, {true, true, true}},
    };
    for (auto& c : cases) {
        cata_case_sensitive = c.sensitive;
        for (size_t p = 0; p < 3; p++) EXPECT_EQ(c.want[p], test_parti_name(t, (int)p, c.clip)) << p;
    }
    cata_case_sensitive = saved;
    // The roles are reversed for sub-partitions: a kind 0 clip does not restrict them, while a
    // kind 1 clip with an unmatched name does.
    EXPECT_TRUE(test_subparti_name(t, 0, clip(0, {"X"})));
    EXPECT_FALSE(test_subparti_name(t, 0, clip(1, {"X"})));
}

TEST_F(Parti, IndexKeysCompareMarkers) {
    parted(770, "IX", 1, "A", {"10", "MAXVALUES"});
    Table* t = open_ok("IX");
    ASSERT_NE(nullptr, t);
    // The index is put together by hand, with only the table, a copy of its partition data and the
    // sub-partition count filled in.
    Index* ix = (Index*)mc_alloc0(curr_mem(), sizeof(Index));
    ix->table = t;
    ix->parti = t->parti;
    ix->parti.subparti_num = 1;
    // The upper marker is not below even a MAXVALUES bound, so it finds no partition (-1). NULL
    // lies between the two: above 10 but below MAXVALUES, hence partition 1.
    struct Case {
        std::vector<int> k;
        int want;
    } cases[] = {{{MAXV}, -1}, {{MINV}, 0}, {{9}, 0}, {{10}, 1}, {{NUL}, 1}};
    for (auto& c : cases) EXPECT_EQ(c.want, get_parti_no(ix, key(c.k))) << c.k[0];
    EXPECT_EQ(0, get_subparti_no1(ix, key({5})));
    // The same index also routes a whole table row, and has to agree with the key {10} above.
    EXPECT_EQ(1, get_parti_no(ix, rec(t, {10})));
}

}  // namespace
