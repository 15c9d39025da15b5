// Automatic interval partitions over the in-memory catalog: the partition a
// row beyond the last bound (or in a gap) creates, its catalog rows, the
// renumbering of the partitions after it, and the load after a reopen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include "types/core/registry.h"
#include <vector>

#include "catalog/cache.h"
#include "runtime/err_names.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/memctx.h"
#include "storage/row.h"
#include "storage/store.h"
#include "tests/catalog/table_fixture.h"
#include "tests/transaction/tx_support.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/registry_int.h"
#include "types/core/ttype.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/dt_types.h"


// The stores of new partitions: numbers handed out in order (the program
// links with --allow-multiple-definition, so this one wins over the store
// layer's, which needs a master node); kinds recorded.
std::vector<int32_t> created_kinds;
uint32_t create_gstore(uint64_t, int32_t, int32_t kind, int32_t, int32_t) {
    created_kinds.push_back(kind);
    return 5000 + (uint32_t)created_kinds.size();
}

// The notices sent to the other nodes: the object, action, argument and
// value bytes of each.
struct SentNotice {
    int32_t obj, action, arg;
    std::string bytes;
};
std::vector<SentNotice> sent_notices;
void ddl_notify(int32_t, int32_t obj, int32_t action, int32_t arg, LMVar* v) {
    sent_notices.push_back({obj, action, arg, v && !var_is_null(v) ? std::string(var_data(v), v->len) : ""});
}

// The right to alter a table: its owner's.
bool sys_check_auth(int32_t, int32_t user, int32_t, int32_t, int32_t owner, int8_t, int32_t) { return user == owner; }

namespace {

struct Interval : OpenedTables {
    static void SetUpTestSuite() {
        OpenedTables::SetUpTestSuite();
        init_type_system_for(type_families, type_family_num);
    }
    void interval_table(int32_t id, const char* name, const char* type, int auto_type, int span, const char* first) {
        obj_row(id, name);
        table_row(id, name, 2,
                  {{"PARTI_TYPE", "1"}, {"PARTI_NUM", "1"}, {"PARTI_KEY", "D"}, {"GSTO_NO", "0"},
                   {"AUTO_PARTI_TYPE", std::to_string(auto_type)}, {"AUTO_PARTI_SPAN", std::to_string(span)},
                   {"AUTO_PARTI_NO", "0"}});
        column(id, 0, "ID", "INTEGER", {});
        column(id, 1, "D", type, {});
        fx.table("SYS_PARTIS").add({{"DB_ID", "1"}, {"TABLE_ID", std::to_string(id)}, {"PARTI_NO", "0"},
                                    {"PARTI_NAME", "P0"}, {"PARTI_VAL", first}, {"ONLINE", "1"},
                                    {"GSTO_NOS", std::to_string(4000 + id)}});
    }
    // Routes a row under the table's extension lock in S, as a writer does.
    int route(Table* t, LMVar v) {
        Record* r = make_record(curr_mem(), 2);
        rec_cells(r)[1] = v;
        uint64_t lid = 0xC000000000000000ull | (uint64_t)1 << 32 | (uint32_t)t->head.obj_id;
        glock(lid, LOCK_S, -1);
        int p = -2;
        int err = raised_by([&] { p = get_parti_no(t, r); });
        gunlock(lid, LOCK_S);
        return err ? -1000 - err : p;
    }
    LMVar date(const char* s) {
        LMVar v{};
        set_i4(&v, str2date(s, nullptr, 0));
        return v;
    }
    std::vector<std::string> names(Table* t) {
        std::vector<std::string> out;
        for (int p = 0; p < t->parti.parti_num; p++) out.push_back(t->parti.parti_names[p]);
        return out;
    }
    std::string stored_val(int32_t table, int parti_no) {
        FxTable& pt = fx.table("SYS_PARTIS");
        for (size_t r : pt.find("TABLE_ID", table))
            if (pt.get_i(r, "PARTI_NO") == parti_no) return pt.rows[r][pt.col("PARTI_VAL")].s;
        return "";
    }
};

TEST_F(Interval, MonthPartitionsAreCreatedAndInsertedBeforeLaterOnes) {
    interval_table(900, "EV", "DATE", 2, 1, "'2024-02-01'");
    Table* t = open("EV");
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, route(t, date("2024-01-31")));
    // Beyond the last bound: a partition up to the first month start above.
    EXPECT_EQ(1, route(t, date("2024-05-17")));
    EXPECT_EQ((std::vector<std::string>{"P0", "EXT_PART_19875"}), names(t));
    EXPECT_EQ("'2024-06-01'", stored_val(900, 1));
    // In the gap before it: a partition inserted there, the later one renumbered.
    EXPECT_EQ(1, route(t, date("2024-03-10")));
    EXPECT_EQ((std::vector<std::string>{"P0", "EXT_PART_19814", "EXT_PART_19875"}), names(t));
    EXPECT_EQ("'2024-04-01'", stored_val(900, 1));
    EXPECT_EQ("'2024-06-01'", stored_val(900, 2));
    // Inside an automatic partition's interval: no new partition.
    EXPECT_EQ(2, route(t, date("2024-05-31")));
    EXPECT_EQ(3, t->parti.parti_num);
    EXPECT_EQ(0x07, t->parti.parti_online[0]);
    EXPECT_EQ((std::vector<uint32_t>{4900, 5002, 5001}), std::vector<uint32_t>(t->gsto_nos, t->gsto_nos + 3));
    EXPECT_EQ(-1000 - 1142, route(t, LMVar{}));
    EXPECT_EQ(3, t->parti.parti_num);
    // The catalog rows load the same partitions.
    close_table(t, 0);
    t = open("EV");
    ASSERT_NE(nullptr, t);
    EXPECT_EQ((std::vector<std::string>{"P0", "EXT_PART_19814", "EXT_PART_19875"}), names(t));
    EXPECT_EQ(2, route(t, date("2024-05-01")));
    EXPECT_EQ(3, t->parti.parti_num);
    // 2024-04-01 lies below the interval of the partition ending at 06-01: a
    // partition up to 05-01 goes in before it.
    EXPECT_EQ(2, route(t, date("2024-04-01")));
    EXPECT_EQ((std::vector<std::string>{"P0", "EXT_PART_19814", "EXT_PART_19844", "EXT_PART_19875"}), names(t));
}

// Two writers with one date beyond the last bound: whichever extends
// first, the other finds the partition made and reuses it.
TEST_F(Interval, TwoWritersMakeOnePartition) {
    interval_table(920, "EV2", "DATE", 2, 1, "'2024-02-01'");
    Table* t = open("EV2");
    ASSERT_NE(nullptr, t);
    std::atomic<int> ready{0};
    std::atomic<int> got[2] = {{-5}, {-5}};
    tx::Worker w[2];
    for (int i = 0; i < 2; i++)
        w[i].start([&, i] {
            ready++;
            tx::wait_for([&] { return ready.load() == 2; });
            got[i] = route(t, date("2024-05-17"));
        });
    EXPECT_EQ(0, w[0].join());
    EXPECT_EQ(0, w[1].join());
    EXPECT_EQ(1, got[0].load());
    EXPECT_EQ(1, got[1].load());
    EXPECT_EQ(2, t->parti.parti_num);
    size_t rows = fx.table("SYS_PARTIS").find("TABLE_ID", 920).size();
    EXPECT_EQ(2u, rows);
}

// The notice an extension sends, applied as another node that holds the
// table open applies it (here a second table of the same definition): the
// same partition at the same place, which its writers then route into.
// Bytes that are not a whole notice change nothing; one told again only
// traces.
TEST_F(Interval, AnExtensionIsToldToTheOtherNodes) {
    interval_table(930, "EN", "DATE", 2, 1, "'2024-02-01'");
    interval_table(931, "EN2", "DATE", 2, 1, "'2024-02-01'");
    Table* t = open("EN");
    Table* u = open("EN2");
    ASSERT_NE(nullptr, t);
    ASSERT_NE(nullptr, u);
    sent_notices.clear();
    EXPECT_EQ(1, route(t, date("2024-05-17")));
    ASSERT_EQ(1u, sent_notices.size());
    EXPECT_EQ(930, sent_notices[0].obj);
    EXPECT_EQ(73, sent_notices[0].action);
    const std::string b = sent_notices[0].bytes;
    for (size_t k = 0; k < b.size(); k++) EXPECT_FALSE(on_ext_parti_notice(2, 1, 931, b.data(), (uint32_t)k)) << k;
    std::string no_zero = b;
    no_zero[10 + names(t)[1].size()] = 'X';
    std::string long_list = b + std::string(4, '\0');
    for (const std::string& bad : {no_zero, long_list})
        EXPECT_FALSE(on_ext_parti_notice(2, 1, 931, bad.data(), (uint32_t)bad.size()));
    EXPECT_EQ(1, u->parti.parti_num);

    EXPECT_TRUE(on_ext_parti_notice(2, 1, 931, b.data(), (uint32_t)b.size()));
    EXPECT_EQ(names(t), names(u));
    ASSERT_EQ(2, u->parti.parti_num);
    EXPECT_EQ(t->gsto_nos[1], u->gsto_nos[1]);
    EXPECT_EQ(1, route(u, date("2024-05-02")));
    EXPECT_EQ(2, u->parti.parti_num);
    EXPECT_TRUE(on_ext_parti_notice(2, 1, 931, b.data(), (uint32_t)b.size()));
    EXPECT_EQ(2, u->parti.parti_num);
}

TEST_F(Interval, HourPartitionsOnDatetime) {
    interval_table(910, "EH", "DATETIME", 4, 6, "'2024-01-01 00:00:00'");
    Table* t = open("EH");
    ASSERT_NE(nullptr, t);
    LMVar v{};
    set_i8(&v, str2dt("2024-01-01 13:30:00", nullptr, 6));
    EXPECT_EQ(1, route(t, v));
    int64_t bound = str2dt("2024-01-01 18:00:00", nullptr, 6);
    EXPECT_EQ("EXT_PART_" + std::to_string(bound / 1000000), names(t)[1]);
    EXPECT_EQ(bound, t->parti.parti_vals[1]->cells[0].val->value.i8);
}

TEST_F(Interval, PartitionsGoOfflineAndStayOffAtTheNextLoad) {
    interval_table(790, "ONOFF", "DATE", 2, 1, "'2024-02-01'");
    fx.table("SYS_PARTIS").add({{"DB_ID", "1"}, {"TABLE_ID", "790"}, {"PARTI_NO", "1"}, {"PARTI_NAME", "P1"},
                                {"PARTI_VAL", "'2024-03-01'"}, {"ONLINE", "1"}, {"GSTO_NOS", "4791"}});
    fx.table("SYS_TABLES").rows.back()[fx.table("SYS_TABLES").col("PARTI_NUM")] = FxCell{false, 2, ""};
    int32_t saved = curr_thd()->user_id;
    curr_thd()->user_id = 7;  // the owner
    EXPECT_EQ(0, raised_by([&] { set_parti_online(1, "ONOFF", "P1", false); }));
    EXPECT_EQ(ERR_PART_EXIST, raised_by([&] { set_parti_online(1, "ONOFF", "p1", false); }));
    EXPECT_EQ(ERR_TAB_NO_EXIST, raised_by([&] { set_parti_online(1, "NOPE", "P1", false); }));
    curr_thd()->user_id = 8;
    EXPECT_EQ(ERR_NO_AUTH, raised_by([&] { set_parti_online(1, "ONOFF", "P0", false); }));
    curr_thd()->user_id = saved;
    Table* t = open("ONOFF");
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0x01, t->parti.parti_online[0]);
}

}  // namespace
