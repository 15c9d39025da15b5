// Migration of global stores: the balance plan of a pass and its per-copy
// decisions as tables of cases, and migrate_gstore on node 1 of three (the
// master of the group) with the store shipping a double, one store of
// which fails to copy. The doubles define replicate_store and the mirror
// call to other nodes, so this file keeps an executable of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/gstore_migrate.h"
#include "storage/store.h"
#include "tests/storage/store_env.h"

namespace {
uint32_t g_fail_store;  // copying this store yields nothing
int g_ships;
}  // namespace

int32_t rfc_set_store_mirror(int32_t, uint32_t, int32_t, const uint16_t*, const uint32_t*, uint64_t) { return 1; }

// Stands in for the shipping of a store. Each call is counted, a failing one too, so an unchanged
// g_ships proves that no copy was attempted. A failure returns 0 and leaves sent untouched;
// success returns 900 plus the node, so a copy shipped to node 3 must appear in its record as
// store 903.
uint32_t replicate_store(uint32_t store_no, uint16_t node, uint32_t, bool& sent) {
    g_ships++;
    if (store_no == g_fail_store) return 0;
    sent = true;
    return 900 + node;
}

namespace {

// The arguments are not in the order of MigMember's fields: the two flags come last here so that
// they can default, but second and third in the aggregate.
MigMember member(uint16_t node, int32_t weight, int32_t stores, int32_t majors, bool storage = true,
                 bool emptying = false) {
    return MigMember{node, storage, emptying, weight, stores, majors};
}

TEST(MigratePlan, APassMovesOnlyWhatIsOffItsTarget) {
    struct Case {
        const char* what;
        std::vector<MigMember> members;
        int32_t share, groups;
        bool needed;
        // Copies held minus the target by weight, so a negative value means room. With 120 stores
        // on weights 5, 5 and 0 the targets are 60, 60 and 0, and holdings of 50, 50 and 20 give
        // -10, -10 and 20. A node being emptied has target 0 whatever its weight: 30 stores over
        // the other two make 15 each.
        std::vector<int32_t> sto_dev;  // per member, when needed
        std::vector<uint16_t> cand;
    } cases[] = {
        {"every node within 5 % of its target",
         {member(1, 3, 100, 34), member(2, 3, 102, 33), member(3, 3, 98, 33)}, 1, 1, false, {}, {}},
        {"no storage node", {member(1, 3, 100, 30, false), member(2, 3, 10, 3, false)}, 1, 1, false, {}, {}},
        {"no store at all", {member(1, 3, 0, 0), member(2, 3, 0, 0)}, 1, 1, false, {}, {}},
        {"no weight", {member(1, 0, 50, 5), member(2, 0, 50, 5)}, 1, 1, false, {}, {}},
        {"a node of weight 0 holding copies gives them all away",
         {member(1, 5, 50, 20), member(2, 5, 50, 20), member(3, 0, 20, 10)}, 1, 1, true, {-10, -10, 20}, {1, 2}},
        {"a new node with weight takes from the others",
         {member(1, 2, 60, 20), member(2, 2, 60, 20), member(3, 2, 0, 0)}, 1, 1, true, {20, 20, -40}, {3}},
        {"the node being emptied deviates by all it holds",
         {member(1, 1, 10, 5), member(2, 1, 10, 5), member(3, 1, 10, 5, true, true)}, 1, 1, true, {-5, -5, 10},
         {1, 2}},
        {"this node masters one group of two: half the deviation",
         {member(1, 2, 60, 20), member(2, 2, 60, 20), member(3, 2, 0, 0)}, 1, 2, true, {10, 10, -20}, {3}},
    };
    for (const Case& c : cases) {
        // The plan only points at this array, so the deviations are read from it after the call,
        // at index node - 1.
        MigBalance bal[8] = {};
        MigPlan p{};
        p.bal = bal;
        p.nodes = 8;
        bool needed = plan_migration(p, c.members.data(), (int32_t)c.members.size(), c.share, c.groups);
        EXPECT_EQ(needed, c.needed) << c.what;
        // A case that needs no pass has an empty sto_dev, so going on after a mismatch would index
        // past its end.
        if (!needed || !c.needed) continue;
        for (size_t i = 0; i < c.members.size(); i++)
            EXPECT_EQ(bal[c.members[i].node - 1].sto_dev, c.sto_dev[i]) << c.what << " node " << c.members[i].node;
        EXPECT_EQ(std::vector<uint16_t>(p.cand, p.cand + p.ncand), c.cand) << c.what;
    }
}

TEST(MigratePlan, AccumulatorsSpreadTheMovesAndTargetsNeverHoldACopy) {
    struct Case {
        int32_t ratio;
        int moves_of_ten;
    } cases[] = {{1000, 10}, {500, 5}, {250, 2}, {0, 0}, {-300, 0}};
    for (const Case& c : cases) {
        // Made anew for each ratio, because the accumulator inside it carries over from call to
        // call. Ratios are in thousandths: 250 over ten calls adds up to 2500, which gives two
        // whole moves.
        MigBalance b{};
        b.sto_ratio = c.ratio;
        int moves = 0;
        for (int i = 0; i < 10; i++) moves += mig_take_move(b, false);
        EXPECT_EQ(moves, c.moves_of_ten) << c.ratio;
    }
    // A major copy moves on the major ratio; its store ratio is spent too.
    MigBalance b{};
    b.maj_ratio = 1000;
    b.sto_ratio = 1000;
    EXPECT_TRUE(mig_take_move(b, true));
    EXPECT_EQ(b.sto_acc, 0);

    MigBalance bal[4] = {};
    bal[1].sto_dev = -3;  // node 2
    bal[2].sto_dev = -1;  // node 3
    bal[3].sto_dev = -2;  // node 4, no major room
    bal[3].maj_dev = 1;
    MigPlan p{};
    p.bal = bal;
    p.nodes = 4;
    // Node 4 has no room for a major, yet it stays a candidate, since maj_dev counts only when a
    // major copy is placed.
    p.cand[0] = 2, p.cand[1] = 3, p.cand[2] = 4;
    p.ncand = 3;
    GStore r;
    memset(&r, 0, sizeof r);
    r.node_ids[0] = 1;
    r.node_ids[1] = 2;
    EXPECT_EQ(mig_pick_target(p, r, false), 3);  // 2 holds a copy
    EXPECT_EQ(mig_pick_target(p, r, false), 4);  // the start moved on
    EXPECT_EQ(mig_pick_target(p, r, true), 0);   // no node under its major target
    // The move is booked on both sides: node 3 goes from -1 to 0 stores and from 0 to 1 majors,
    // node 1 from 0 to -1 stores.
    mig_note_moved(p, 1, 3, true);
    EXPECT_EQ(bal[2].sto_dev, 0);
    EXPECT_EQ(bal[2].maj_dev, 1);
    EXPECT_EQ(bal[0].sto_dev, -1);
}

struct GstoreMigrate : testing::Test {
    void SetUp() override {
        se::open_db(1, 3);
        g_fail_store = 0;
        g_ships = 0;
    }
    void TearDown() override { se::close_db(); }
    // Each slot is node, store and state. Store 0 on node 1 asks for a real local store; any other
    // number is only written into the record.
    GStore record(uint32_t no, std::vector<std::tuple<uint16_t, uint32_t, int>> slots) {
        GStore g;
        memset(&g, 0, sizeof g);
        g.gsto_no = no;
        g.head_or_tail_no = no;
        g.obj_key = (uint64_t)5 << 32 | no;
        g.gstore_bits = 1;
        gs_set_copy_num(g, (int)slots.size());
        for (size_t i = 0; i < slots.size(); i++) {
            auto [node, store, st] = slots[i];
            if (node == 1 && store == 0) store = create_store(no, STYPE_ROWS, st, 0, 0, 0, se::data1->id)->store_no;
            g.node_ids[i] = node;
            g.store_nos[i] = store;
            gs_set_state(g, (int)i, st);
        }
        g.lsn = 10;
        sys_save_gstore(g, false);
        return g;
    }
    // Reads the record back from the cache, so the checks see what was stored and not the caller's
    // own copy.
    GStore cached(uint32_t no) {
        GStore g;
        cache_get_gstore(no, g);
        return g;
    }
};

TEST_F(GstoreMigrate, ACopyMovesAFailedCopyChangesNothingADeadTargetIsRefused) {
    GStore a = record(320, {{1, 0, COPY_MAJOR}, {2, 61, COPY_COPY}});
    // The call works on a copy, which keeps a as the state before the move.
    GStore g = a;
    EXPECT_EQ(migrate_gstore(g, 1, 3), MIG_MOVED);
    GStore ra = cached(320);
    EXPECT_EQ(ra.node_ids[1], 3);
    EXPECT_EQ(ra.store_nos[1], 903u);
    EXPECT_EQ(gs_state(ra, 1), COPY_COPY);
    EXPECT_EQ(ra.lsn, a.lsn + 1);
    EXPECT_EQ(se::trace_count("MIGRATE_STORE", "gsto=320 src_nid=2 src_sto=61 targ_nid=3 targ_sto=903"), 1);

    GStore b = record(321, {{1, 0, COPY_MAJOR}, {2, 62, COPY_COPY}});
    // Set only now because create_store chose the number inside record. It is the major's store,
    // the source of the shipping, although the slot being moved is the one on node 2.
    g_fail_store = b.store_nos[0];
    g = b;
    EXPECT_EQ(migrate_gstore(g, 1, 3), MIG_FAILED);
    GStore rb = cached(321);
    EXPECT_EQ(rb.node_ids[1], 2);
    EXPECT_EQ(rb.store_nos[1], 62u);
    EXPECT_EQ(rb.lsn, b.lsn);

    // Taken after the failed copy, which was counted too; the refusal below must come before any
    // shipping.
    int ships = g_ships;
    se::nodes_tab[2].state = 0;  // node 3 dies
    g = cached(320);
    EXPECT_EQ(migrate_gstore(g, 0, 3), MIG_REFUSED);
    EXPECT_EQ(g_ships, ships);
}

}  // namespace
