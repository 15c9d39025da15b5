// Global stores after a node's death and their repair, on node 1 of three
// (the master of the group): node death marks the dead node's copies
// invalid and picks the major copy by change number; the repair pass copies
// the major over invalid copies on alive nodes (the store shipping is a
// double here, one record of which fails) and goes on past the failing
// record. The doubles define replicate_store and the mirror call to other
// nodes, so this file keeps an executable of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/store.h"
#include "tests/storage/store_env.h"

namespace {
struct Ship {
    uint32_t store;
    uint16_t node;
    uint32_t targ;
};
std::vector<Ship> g_ships;
uint32_t g_fail_store;  // shipping this store raises
int g_mirror_calls;
// What node 2 answers of a store of its: whether it has the store, its
// change number and the store's own state, and whether node 2 is still
// starting (it then refuses the change number). A store not listed gets no
// answer.
struct Remote {
    bool held;
    uint64_t lsn;
    int state;
    bool starting = false;
    uint32_t gsto = 0;  // the global store it is a copy of
};
std::map<uint32_t, Remote> g_remote;
}  // namespace

uint64_t rfc_get_store_lsn(uint16_t node, uint32_t store_no) {
    auto it = g_remote.find(store_no);
    if (node != 2 || it == g_remote.end()) lm_raise(3, ERR_NO_SUPPORT);
    if (it->second.starting) lm_raise(3, ERR_NO_MAJOR);
    return it->second.held ? it->second.lsn : 0;
}

bool rfc_get_store(int32_t node, uint32_t store_no, Store& out) {
    memset(&out, 0, sizeof out);
    auto it = g_remote.find(store_no);
    if (node != 2 || it == g_remote.end()) return false;
    if (!it->second.held) return true;
    out.store_no = store_no;
    out.gsto_no = it->second.gsto;
    out.store_flags = (uint8_t)(it->second.state << 5);
    return true;
}

// The mirror information a repaired record sends to its copy nodes: no
// node but this one runs here, so the call only counts.
int32_t rfc_set_store_mirror(int32_t, uint32_t, int32_t, const uint16_t*, const uint32_t*, uint64_t) {
    g_mirror_calls++;
    return 1;
}

uint32_t replicate_store(uint32_t store_no, uint16_t node, uint32_t targ_store, bool& sent) {
    g_ships.push_back({store_no, node, targ_store});
    if (store_no == g_fail_store) lm_raise(7, ERR_BLK_ERROR, 1, (int)store_no, 0);
    sent = true;
    // A copy here received whole: the major's number, a copy again.
    Store* from = get_store(store_no);
    Store* to = targ_store ? get_store(targ_store) : nullptr;
    if (from && to && to->gsto_no == from->gsto_no) {
        to->lsn = from->lsn;
        set_store_state(targ_store, COPY_COPY);
    }
    return targ_store ? targ_store : 900 + node;
}

namespace {

struct GstoreRepair : testing::Test {
    void SetUp() override {
        se::open_db(1, 3);
        g_ships.clear();
        g_fail_store = 0;
        g_mirror_calls = 0;
        g_remote.clear();
        safely_copy_num = 2;
    }
    void TearDown() override { se::close_db(); }
    // A record of three copy slots: node, store, state each (store 0 on
    // node 1: a new local store with change number lsn).
    GStore record(uint32_t no, std::vector<std::tuple<uint16_t, uint32_t, int, uint64_t>> slots,
                  uint8_t last_major = 0) {
        GStore g;
        memset(&g, 0, sizeof g);
        g.gsto_no = no;
        g.last_major = last_major;
        g.head_or_tail_no = no;
        g.obj_key = (uint64_t)5 << 32 | no;
        g.gstore_bits = 1;
        gs_set_copy_num(g, (int)slots.size());
        for (size_t i = 0; i < slots.size(); i++) {
            auto [node, store, st, lsn] = slots[i];
            if (node == 1 && store == 0) {
                Store* s = create_store(no, STYPE_ROWS, st == COPY_INVALID ? COPY_COPY : st, 0, 0, 0, se::data1->id);
                s->lsn = lsn;
                store = s->store_no;
            }
            g.node_ids[i] = node;
            g.store_nos[i] = store;
            gs_set_state(g, (int)i, st);
        }
        g.lsn = 10;
        sys_save_gstore(g, false);
        return g;
    }
    GStore cached(uint32_t no) {
        GStore g;
        cache_get_gstore(no, g);
        return g;
    }
    void kill(int node) { se::nodes_tab[node - 1].state = 0; }
};

TEST_F(GstoreRepair, NodeDeathMarksItsCopiesAndPicksTheMajorByChangeNumber) {
    kill(3);  // gone long ago: no copy there answers
    // Major on node 1, a copy on the dying node 2.
    GStore a = record(300, {{1, 0, COPY_MAJOR, 8}, {2, 41, COPY_COPY, 0}});
    // Major on node 2; two survivors here, the second one ahead.
    GStore b = record(301, {{2, 42, COPY_MAJOR, 0}, {1, 0, COPY_COPY, 5}, {1, 0, COPY_COPY, 7}});
    // Nothing on node 2: left alone.
    GStore c = record(302, {{1, 0, COPY_MAJOR, 3}, {3, 43, COPY_COPY, 0}});
    // Node 2 held a duplicate of a record whose major is here.
    GStore d = record(303, {{1, 0, COPY_MAJOR, 4}});
    {
        GStore* e = cache_get_gstore(303u);
        e->dup_mask = 1ull << 1;
    }
    get_store(d.store_nos[0])->dup_mask = 1ull << 1;
    kill(2);
    gstore_on_node_dead(2);

    GStore ra = cached(300);
    EXPECT_EQ(gs_state(ra, 0), COPY_MAJOR);
    EXPECT_EQ(gs_state(ra, 1), COPY_INVALID);
    EXPECT_EQ(ra.node_ids[1], 2);  // kept for the repair
    EXPECT_EQ(ra.lsn, a.lsn + 1);
    GStore rb = cached(301);
    EXPECT_EQ(gs_state(rb, 0), COPY_INVALID);
    EXPECT_EQ(gs_state(rb, 1), COPY_INVALID);
    EXPECT_EQ(gs_state(rb, 2), COPY_MAJOR);
    EXPECT_EQ(se::trace_count("GstoErr2", "gsto_no:301"), 1);
    GStore rc = cached(302);
    EXPECT_EQ(rc.copy_bits, c.copy_bits);
    EXPECT_EQ(rc.lsn, c.lsn);
    EXPECT_EQ(cached(303).dup_mask, 0u);
    EXPECT_EQ(get_store(d.store_nos[0])->dup_mask, 0u);
    (void)b;
}

// The major's node dies and the survivors say what they are there: one
// that says it is invalid (a failed replica change marked it, its notice to
// the master lost) misses a change its number does not show and is never
// elected; with no trusted survivor the record keeps no major.
TEST_F(GstoreRepair, NodeDeathElectsNoSurvivorThatSaysItIsInvalidThere) {
    kill(3);
    struct Case {
        const char* what;
        std::vector<std::tuple<uint16_t, uint32_t, int, uint64_t>> slots;  // the major on node 2 first
        std::vector<int> said;  // the survivors' own states, by slot (0: as made)
        std::vector<int> want;
        bool waits;  // traced: no major until a sound copy's node returns
    } cases[] = {
        {"the only survivor invalid there", {{2, 71, COPY_MAJOR, 0}, {1, 0, COPY_COPY, 8}}, {0, COPY_INVALID},
         {COPY_INVALID, COPY_INVALID}, true},
        {"the survivor ahead invalid there",
         {{2, 72, COPY_MAJOR, 0}, {1, 0, COPY_COPY, 9}, {1, 0, COPY_COPY, 7}},
         {0, COPY_INVALID, 0},
         {COPY_INVALID, COPY_INVALID, COPY_MAJOR},
         false},
        {"the other survivor on a node dead before",
         {{2, 73, COPY_MAJOR, 0}, {1, 0, COPY_COPY, 9}, {3, 74, COPY_INVALID, 0}},
         {0, COPY_INVALID, 0},
         {COPY_INVALID, COPY_INVALID, COPY_INVALID},
         true},
        {"a sound survivor", {{2, 75, COPY_MAJOR, 0}, {1, 0, COPY_COPY, 8}}, {0, 0}, {COPY_INVALID, COPY_MAJOR},
         false},
        // Node 3 went too, its death not yet handled here: its copy, still
        // valid in the record, stays the major.
        {"no copy on a live node", {{2, 76, COPY_MAJOR, 0}, {3, 77, COPY_COPY, 0}}, {0, 0},
         {COPY_INVALID, COPY_MAJOR}, false},
    };
    uint32_t no = 340;
    for (const Case& k : cases) {
        GStore g = record(no, k.slots);
        for (size_t i = 0; i < k.said.size(); i++)
            if (k.said[i]) set_store_state(g.store_nos[i], k.said[i]);
        no++;
    }
    se::nodes_tab[1].state = 0;
    gstore_on_node_dead(2);
    no = 340;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GStore r = cached(no);
        for (size_t i = 0; i < k.want.size(); i++) EXPECT_EQ(gs_state(r, (int)i), k.want[i]) << "slot " << i;
        EXPECT_EQ(se::trace_count("GstoErr3", "gsto_no:" + std::to_string(no)), k.waits ? 1 : 0);
        // Left without a major, the record keeps which copy was its last.
        EXPECT_EQ(r.last_major, k.waits ? 1 : 0);
        no++;
    }
}

// A record without a major whose copies are all invalid in it (its major's
// node died with no sound survivor) elects, once the copies can say what
// they are, by the death's rule: the copy that says it is the major there,
// level with every number present; none while such a copy's node is away
// and those here say they are invalid; with every node here and none
// sound, the highest number. A record that knows its last major elects it
// alone, and none while its node is away. The others are then repaired
// from the copy elected.
TEST_F(GstoreRepair, ARecordWithNoMajorElectsTheCopyThatIsSoundThere) {
    struct Case {
        const char* what;
        std::vector<std::tuple<uint16_t, uint32_t, int, uint64_t>> slots;  // all invalid in the record
        std::vector<int> said;
        int major;               // the slot elected, -1 none
        uint8_t last_major = 0;  // the record's: slot + 1 of its last major
        std::map<uint32_t, Remote> remote = {};  // node 2's answers, by store
    } cases[] = {
        {"the major there back", {{1, 0, COPY_INVALID, 9}, {1, 0, COPY_INVALID, 8}}, {COPY_MAJOR, COPY_INVALID}, 0},
        {"behind a plain copy there",
         {{1, 0, COPY_INVALID, 5}, {1, 0, COPY_INVALID, 9}},
         {COPY_COPY, COPY_MAJOR},
         1},
        {"invalid there, the major's node away",
         {{1, 0, COPY_INVALID, 9}, {3, 81, COPY_INVALID, 0}},
         {COPY_INVALID, 0},
         -1},
        {"the major there behind one invalid there, a node away",
         {{1, 0, COPY_INVALID, 5}, {1, 0, COPY_INVALID, 9}, {3, 82, COPY_INVALID, 0}},
         {COPY_MAJOR, COPY_INVALID, 0},
         -1},
        {"none sound, every node here", {{1, 0, COPY_INVALID, 7}, {1, 0, COPY_INVALID, 9}}, {COPY_INVALID, COPY_INVALID},
         1},
        // The record lost its last major (slot 1) with no sound survivor:
        // the copy that says it is the major there is an older major that
        // missed what the last one took, its number level or not.
        {"an older major back, the last one away",
         {{1, 0, COPY_INVALID, 9}, {3, 83, COPY_INVALID, 0}},
         {COPY_MAJOR, 0},
         -1,
         2},
        {"the last major back beside an older one level with it",
         {{1, 0, COPY_INVALID, 9}, {1, 0, COPY_INVALID, 9}},
         {COPY_MAJOR, COPY_INVALID},
         1,
         2},
        // Node 2 is serving unless it refuses the change number: a store
        // gone from it is no copy; one on a node still starting is waited
        // for until its number comes, as is a node that does not answer.
        {"a copy held valid whose store is gone from its node, the major there beside it",
         {{2, 91, COPY_COPY, 0}, {1, 0, COPY_INVALID, 9}},
         {0, COPY_MAJOR},
         1,
         0,
         {{91, {false, 0, 0}}}},
        {"the last major's store gone from its node",
         {{2, 92, COPY_INVALID, 0}, {1, 0, COPY_INVALID, 9}},
         {0, COPY_MAJOR},
         1,
         1,
         {{92, {false, 0, 0}}}},
        {"a copy held valid on a node still starting",
         {{2, 93, COPY_COPY, 0}, {1, 0, COPY_INVALID, 9}},
         {0, COPY_MAJOR},
         -1,
         0,
         {{93, {true, 4, COPY_COPY, true}}}},
        {"the last major on a node still starting",
         {{2, 94, COPY_INVALID, 0}, {1, 0, COPY_INVALID, 9}},
         {0, COPY_MAJOR},
         -1,
         1,
         {{94, {true, 4, COPY_MAJOR, true}}}},
        {"the last major's node not answering",
         {{2, 95, COPY_INVALID, 0}, {1, 0, COPY_INVALID, 9}},
         {0, COPY_MAJOR},
         -1,
         1},
        // A store at change number 0 (nothing written to it) answers 0,
        // here as on a serving node.
        {"an empty store on a serving node beside the major there",
         {{2, 96, COPY_INVALID, 0}, {1, 0, COPY_INVALID, 9}},
         {0, COPY_MAJOR},
         1,
         0,
         {{96, {true, 0, COPY_COPY}}}},
        {"an empty store here beside the major there",
         {{1, 0, COPY_INVALID, 0}, {1, 0, COPY_INVALID, 9}},
         {COPY_COPY, COPY_MAJOR},
         1},
        // A store's one copy is its major again once its node serves.
        {"one copy, empty, on a serving node", {{2, 97, COPY_INVALID, 0}}, {0}, 0, 0, {{97, {true, 0, COPY_COPY}}}},
        {"one copy on a node still starting", {{2, 98, COPY_INVALID, 0}}, {0}, -1, 0, {{98, {true, 4, COPY_COPY, true}}}},
        {"one copy whose store is gone from its node", {{2, 99, COPY_INVALID, 0}}, {0}, -1, 0, {{99, {false, 0, 0}}}},
    };
    kill(3);
    uint32_t no = 350;
    std::vector<GStore> made;
    for (const Case& k : cases) {
        GStore g = record(no++, k.slots, k.last_major);
        for (size_t i = 0; i < k.said.size(); i++)
            if (k.said[i]) set_store_state(g.store_nos[i], k.said[i]);
        for (auto [store, answer] : k.remote) {
            answer.gsto = g.gsto_no;
            g_remote[store] = answer;
        }
        made.push_back(g);
    }
    repair_gstores();
    no = 350;
    for (size_t c = 0; c < made.size(); c++, no++) {
        const Case& k = cases[c];
        SCOPED_TRACE(k.what);
        GStore r = cached(no);
        std::vector<Ship> from;
        for (const Ship& x : g_ships)
            for (int i = 0; i < gs_copy_num(made[c]); i++)
                if (x.store == made[c].store_nos[i]) from.push_back(x);
        if (k.major < 0) {
            EXPECT_EQ(r.copy_bits, made[c].copy_bits);
            EXPECT_EQ(r.last_major, k.last_major);
            EXPECT_TRUE(from.empty());
            EXPECT_EQ(repair_mark(no).flag, REP_WAITING);
            continue;
        }
        EXPECT_EQ(r.last_major, 0);
        // Every other copy here is shipped from the elected one; all are
        // valid after (a repaired first slot takes the major's place).
        for (int i = 0; i < gs_copy_num(r); i++) {
            EXPECT_EQ(gs_state(r, i), i == 0 ? COPY_MAJOR : COPY_COPY) << "slot " << i;
            if (i == k.major) continue;
            ASSERT_EQ(from.size(), 1u);
            EXPECT_EQ(from[0].store, made[c].store_nos[k.major]);
            EXPECT_EQ(from[0].targ, made[c].store_nos[i]);
        }
    }
}

TEST_F(GstoreRepair, RepairCopiesTheMajorOverInvalidCopiesAndGoesOnPastAFailure) {
    // Node 2 is back: its invalid copies are repaired in place.
    GStore a = record(310, {{1, 0, COPY_MAJOR, 8}, {2, 51, COPY_INVALID, 0}});
    GStore bad = record(311, {{1, 0, COPY_MAJOR, 8}, {2, 52, COPY_INVALID, 0}});
    GStore b = record(312, {{1, 0, COPY_MAJOR, 8}, {2, 53, COPY_INVALID, 0}});
    // Node 3 stays dead: a copy there is moved to a node chosen anew (the
    // only alive one without a copy of it is 2).
    GStore c = record(313, {{1, 0, COPY_MAJOR, 8}, {3, 54, COPY_INVALID, 0}});
    // Healthy: nothing to do.
    GStore d = record(314, {{1, 0, COPY_MAJOR, 8}, {2, 55, COPY_COPY, 0}});
    kill(3);
    g_fail_store = bad.store_nos[0];
    repair_gstores();

    GStore ra = cached(310), rb = cached(312), rbad = cached(311), rc = cached(313), rd = cached(314);
    EXPECT_EQ(gs_state(ra, 1), COPY_COPY);
    EXPECT_EQ(ra.store_nos[1], 51u);
    EXPECT_GT(ra.lsn, a.lsn);
    EXPECT_EQ(gs_state(rb, 1), COPY_COPY);  // after the failing record
    EXPECT_EQ(rbad.copy_bits, bad.copy_bits);
    EXPECT_EQ(se::trace_count("REPGSTO", "repair of gstore 311 failed"), 1);
    EXPECT_EQ(se::trace_count("REPGSTO", "Repaire gstore 310 from(1,"), 1);
    EXPECT_EQ(rc.node_ids[1], 2);
    EXPECT_EQ(rc.store_nos[1], 902u);
    EXPECT_EQ(gs_state(rc, 1), COPY_COPY);
    EXPECT_EQ(rd.copy_bits, d.copy_bits);
    EXPECT_EQ(rd.lsn, d.lsn);
    EXPECT_GT(g_mirror_calls, 0);  // the repaired copies' nodes are told
    std::vector<uint32_t> shipped;
    for (auto& s : g_ships) shipped.push_back(s.store);
    EXPECT_EQ(shipped, (std::vector<uint32_t>{a.store_nos[0], bad.store_nos[0], b.store_nos[0], c.store_nos[0]}));
}

TEST_F(GstoreRepair, ARepairedFirstSlotBecomesTheMajor) {
    // No major: the copy ahead by change number is made major first, then
    // the invalid first slot is copied from it and takes the major's place.
    GStore a = record(320, {{2, 61, COPY_INVALID, 0}, {1, 0, COPY_COPY, 9}, {1, 0, COPY_COPY, 4}});
    repair_gstores();
    GStore r = cached(320);
    EXPECT_EQ(gs_state(r, 0), COPY_MAJOR);
    EXPECT_EQ(gs_state(r, 1), COPY_COPY);
    // The copy behind the chosen one became invalid and, its node being
    // alive, is copied again in place.
    EXPECT_EQ(gs_state(r, 2), COPY_COPY);
    ASSERT_EQ(g_ships.size(), 2u);
    EXPECT_EQ(g_ships[0].store, a.store_nos[1]);
    EXPECT_EQ(g_ships[0].node, 2);
    EXPECT_EQ(g_ships[1].node, 1);
    EXPECT_EQ(g_ships[1].targ, a.store_nos[2]);
}

TEST_F(GstoreRepair, ACopyHeldValidThatIsNotIsRepairedWhenTheNextPassFindsItSo) {
    // Both copies here, valid in their records: what each copy says of
    // itself decides. Seen once, a finding may be a change in flight; seen
    // again at the next check (unchanged, or a copy still below the number
    // its major had at the first), the copy is made invalid in its record
    // and the repair pass after it ships the major over it.
    struct Case {
        const char* what;
        int copy_state;     // the copy's own state (3: a failed change marked it)
        uint64_t copy_lsn;  // its change number (the major's is 7)
        bool missing;       // its store is gone
        bool major_moves;   // the major changes between the passes
        bool repaired;
        uint64_t copy_next = 0;  // the copy's number at the second pass (0: unchanged)
    } cases[] = {
        {"invalid here, number equal", COPY_INVALID, 7, false, false, true},
        {"behind its major", COPY_COPY, 5, false, false, true},
        {"store missing", COPY_COPY, 7, true, false, true},
        // Still below the number its major had at the first pass, while
        // both move: it lags, its table written all along.
        {"lagging while both move", COPY_COPY, 5, false, true, true, 6},
        // It reached that number: what it lacked was in flight.
        {"behind by a change in flight while its major moves", COPY_COPY, 5, false, true, false, 7},
        {"healthy", COPY_COPY, 7, false, false, false},
    };
    uint32_t no = 330;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_ships.clear();
        GStore g = record(no, {{1, 0, COPY_MAJOR, 7}, {1, 0, COPY_COPY, k.copy_lsn}});
        if (k.copy_state == COPY_INVALID) set_store_state(g.store_nos[1], COPY_INVALID);
        if (k.missing) {
            GStore* e = cache_get_gstore(no);
            e->store_nos[1] = g.store_nos[1] = 4000 + no;
        }
        check_held_copies();
        repair_gstores();
        // Ships from this case's major (a store made missing above stays
        // missing, the double making none, and is shipped to each pass).
        auto ships = [&] {
            std::vector<Ship> v;
            for (const Ship& x : g_ships)
                if (x.store == g.store_nos[0]) v.push_back(x);
            return v;
        };
        EXPECT_TRUE(ships().empty());
        EXPECT_EQ(cached(no).copy_bits, g.copy_bits);
        EXPECT_EQ(repair_mark(no).flag, k.repaired || k.major_moves ? REP_SUSPECT : REP_DONE);
        if (k.major_moves) get_store(g.store_nos[0])->lsn++;
        if (k.copy_next) get_store(g.store_nos[1])->lsn = k.copy_next;
        check_held_copies();
        repair_gstores();
        GStore r = cached(no);
        EXPECT_EQ(gs_state(r, 0), COPY_MAJOR);
        EXPECT_EQ(gs_state(r, 1), COPY_COPY);
        if (k.repaired) {
            ASSERT_EQ(ships().size(), 1u);
            EXPECT_EQ(ships()[0].targ, g.store_nos[1]);
            EXPECT_EQ(se::trace_count("REPGSTO", ("gstore " + std::to_string(no) + ": copy").c_str()), 1);
            EXPECT_EQ(repair_mark(no).flag, REP_DONE);
            EXPECT_GT(repair_mark(no).clock, 0);
        } else {
            EXPECT_TRUE(ships().empty());
            EXPECT_EQ(r.lsn, g.lsn);
        }
        no++;
    }
}

}  // namespace
