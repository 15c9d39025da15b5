// Placement of a new global store's copies on node 1 of five (the master of
// the group), with storage zones: the zones, the zone check and the store
// creation on other nodes are doubles, so this file keeps an executable of
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog/zone.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/store.h"
#include "tests/storage/store_env.h"

namespace {
StorageZone g_zone;       // zone 5, the only one but the free zone
ZoneNode g_members[8];
bool g_alloc = true;      // what the zone check answers
uint16_t g_refusing;      // store creation on this node fails
std::vector<uint16_t> g_created;
}  // namespace

uint32_t rfc_create_store(int32_t node, uint32_t, int32_t, int32_t, int32_t) {
    if (node == g_refusing) lm_raise(3, ERR_NODE_FAILED);
    g_created.push_back((uint16_t)node);
    return 500 + (uint32_t)node;
}
int32_t rfc_set_store_mirror(int32_t, uint32_t, int32_t, const uint16_t*, const uint32_t*, uint64_t) { return 1; }

namespace {
struct Batch {
    std::vector<uint16_t> nodes;
    std::vector<int32_t> states;
    bool local;  // a copy on node 1 was made between the posts and the answers
};
std::vector<Batch> g_batches;
std::vector<uint16_t> g_dropped;
}  // namespace

// The creation on several nodes at once, each node as rfc_create_store's
// double answers.
void rfc_create_stores(int32_t n, const int32_t nodes[], const int32_t states[], uint32_t, int32_t, int32_t,
                       uint32_t nos[], int32_t errs[], void (*local)(void*), void* arg) {
    Batch b{{}, {}, local != nullptr};
    for (int32_t i = 0; i < n; i++) b.nodes.push_back((uint16_t)nodes[i]), b.states.push_back(states[i]);
    g_batches.push_back(b);
    if (local) local(arg);
    for (int32_t i = 0; i < n; i++) {
        nos[i] = nodes[i] == g_refusing ? 0 : 500 + (uint32_t)nodes[i];
        errs[i] = nodes[i] == g_refusing ? ERR_NODE_FAILED : 0;
        if (nos[i]) g_created.push_back((uint16_t)nodes[i]);
    }
}
void rfc_delay_drop_store(int32_t node, uint32_t) { g_dropped.push_back((uint16_t)node); }
StorageZone* get_sto_zone(uint8_t n) { return n == 5 ? &g_zone : nullptr; }
bool check_zone_alloc(uint8_t n) { return g_alloc && n == 5; }

namespace {

struct GstorePlace : testing::Test {
    void SetUp() override {
        se::open_db(1, 5);
        gstore_synced_kinds = ~0u;  // every kind keeps its copies in step
        zone_enable = true;
        g_alloc = true;
        g_refusing = 0;
        g_created.clear();
        g_batches.clear();
        g_dropped.clear();
        memset(&g_zone, 0, sizeof g_zone);
        g_zone.zone_id = 5;
        g_zone.nodes = g_members;
    }
    void TearDown() override {
        zone_enable = false;
        for (auto& n : se::nodes_tab) n.state = n.node_id ? NODE_ALIVE : n.state;
        se::close_db();
    }
    // Zone 5 holds these members ("-" before a node: disabled).
    void members(const std::vector<int>& nodes) {
        g_zone.srv_num = (int32_t)nodes.size();
        for (size_t i = 0; i < nodes.size(); i++)
            g_members[i] = ZoneNode{(uint16_t)(nodes[i] < 0 ? -nodes[i] : nodes[i]), (uint8_t)(nodes[i] < 0), 0};
    }
    GStore place(uint8_t zone, int copies) {
        GStore g;
        memset(&g, 0, sizeof g);
        g.gsto_no = 300;
        g.zone_id = zone;
        sys_create_gstore_copys(g, copies, STYPE_ROWS, true);
        return g;
    }
};

// Nodes 2 to 5 only: node 1's stores would be made in this process.
TEST_F(GstorePlace, CopiesStayInTheirZone) {
    struct Case {
        const char* what;
        std::vector<int> zone;
        int copies;
        uint16_t dead, refusing;
        std::set<uint16_t> nodes;  // where the copies are
        int invalid;               // slots left invalid
    } cases[] = {
        {"three copies in a zone of three", {2, 4, 5}, 3, 0, 0, {2, 4, 5}, 0},
        {"two members, three copies wanted: slot 3 invalid", {3, 5}, 3, 0, 0, {3, 5}, 1},
        {"one member, two copies wanted", {4}, 2, 0, 0, {4}, 1},
        {"disabled and dead members take none", {2, -3, 4, 5}, 2, 5, 0, {2, 4}, 0},
        {"a member refusing the store is passed over", {2, 3}, 1, 0, 2, {3}, 0},
    };
    for (const Case& c : cases) {
        members(c.zone);
        g_refusing = c.refusing;
        if (c.dead) se::nodes_tab[c.dead - 1].state = NODE_DEAD;
        GStore g = place(5, c.copies);
        if (c.dead) se::nodes_tab[c.dead - 1].state = NODE_ALIVE;
        std::set<uint16_t> got;
        int invalid = 0;
        for (int i = 0; i < c.copies; i++) {
            if (gs_state(g, i) == COPY_INVALID) invalid++;
            else got.insert(g.node_ids[i]);
        }
        EXPECT_EQ(got, c.nodes) << c.what;
        EXPECT_EQ(invalid, c.invalid) << c.what;
        EXPECT_EQ(gs_copy_num(g), c.copies) << c.what;
        EXPECT_EQ(gs_state(g, 0), COPY_MAJOR) << c.what;
    }
}

TEST_F(GstorePlace, FirstCopiesGoRoundTheZone) {
    members({3, 4, 5});
    std::vector<uint16_t> firsts;
    for (int i = 0; i < 6; i++) firsts.push_back(place(5, 1).node_ids[0]);
    std::vector<uint16_t> round(firsts.begin(), firsts.begin() + 3);
    std::sort(round.begin(), round.end());
    EXPECT_EQ(round, (std::vector<uint16_t>{3, 4, 5}));
    EXPECT_TRUE(std::equal(firsts.begin(), firsts.begin() + 3, firsts.begin() + 3));
}

TEST_F(GstorePlace, AnEmptyOrUnusableZoneRefusesBeforeAnyCopy) {
    for (const std::vector<int>& zone : {std::vector<int>{}, std::vector<int>{-2, -3}}) {
        members(zone);
        int err = 0;
        try {
            place(5, 2);
        } catch (const LMEx&) {
            err = curr_thd()->err_index;
            clear_thd_error();
        }
        EXPECT_EQ(err, ERR_STO_ZONE_23017) << zone.size() << " members";
    }
    EXPECT_TRUE(g_created.empty());
}

// Zones off, or a zone the check refuses (the free zone under
// free_zone_level 2): every storage node may take a copy.
TEST_F(GstorePlace, WithoutAZoneEveryStorageNodeServes) {
    members({4});
    for (bool zones : {false, true}) {
        zone_enable = zones;
        g_alloc = !zones;
        std::set<uint16_t> seen;
        for (int i = 0; i < 20; i++) {
            GStore g = place(5, 3);
            for (int s = 0; s < 3; s++) seen.insert(g.node_ids[s]);
        }
        EXPECT_GE(seen.size(), 4u) << (zones ? "zone refused" : "zones off");
    }
}

// Without a zone the copies are made on their nodes at once, one batch a
// store. A node refusing a further copy has it placed again elsewhere; a
// node refusing the first copy has the copies made beside it dropped and
// the first copy placed on the next candidate. Node 3 refuses in half the
// rounds, so its place in the draw varies.
TEST_F(GstorePlace, WithoutAZoneTheCopiesAreMadeAtOnce) {
    zone_enable = false;
    int first_refused = 0;
    for (int round = 0; round < 40; round++) {
        g_refusing = round % 2 ? 3 : 0;
        g_batches.clear();
        g_dropped.clear();
        GStore g = place(0, 3);
        // A further copy placed again may draw the refusing node on each of
        // its attempts and stay invalid, as one placed alone may.
        std::set<uint16_t> nodes;
        for (int i = 0; i < 3; i++) {
            if (i > 0 && g_refusing && gs_state(g, i) == COPY_INVALID) {
                EXPECT_EQ(g.store_nos[i], 0u) << "round " << round << " slot " << i;
                continue;
            }
            EXPECT_EQ(gs_state(g, i), i == 0 ? COPY_MAJOR : COPY_COPY) << "round " << round << " slot " << i;
            EXPECT_NE(g.store_nos[i], 0u) << "round " << round << " slot " << i;
            if (g_refusing) EXPECT_NE(g.node_ids[i], g_refusing) << "round " << round;
            EXPECT_TRUE(nodes.insert(g.node_ids[i]).second) << "round " << round << ": two copies on one node";
        }
        ASSERT_FALSE(g_batches.empty());
        const Batch& b = g_batches[0];
        // Every copy of the store went in the first batch: the other nodes'
        // requests and the copy on node 1, if any.
        EXPECT_EQ(b.nodes.size() + (b.local ? 1 : 0), 3u) << "round " << round;
        bool major_refused = false;
        for (size_t i = 0; i < b.nodes.size(); i++)
            if (b.nodes[i] == g_refusing && (b.states[i] & 3) == COPY_MAJOR) major_refused = true;
        if (!major_refused) {
            EXPECT_TRUE(g_dropped.empty()) << "round " << round;
            continue;
        }
        first_refused++;
        // The further copies made on other nodes beside the refused first
        // one are dropped, and nothing else.
        std::vector<uint16_t> made;
        for (uint16_t n : b.nodes)
            if (n != g_refusing) made.push_back(n);
        std::sort(made.begin(), made.end());
        std::vector<uint16_t> dropped = g_dropped;
        std::sort(dropped.begin(), dropped.end());
        EXPECT_EQ(dropped, made) << "round " << round;
    }
    EXPECT_GT(first_refused, 0);
}

}  // namespace
