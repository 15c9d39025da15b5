// The active master's death judgement on a server booted in the test
// program, with a node table of three set by hand and one round of the
// membership thread run directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/udp.h"
#include "runtime/config.h"
#include "tests/support/inproc_server.h"

namespace {

class MemberInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_member_", "", nullptr));
        up = true;
    }
};
bool MemberInproc::up = false;

// The membership globals a case sets by hand, put back when it ends.
struct SavedMembership {
    CluNode* nodes = clu_nodes;
    int32_t max = max_node_num, num = clu_node_num, mirror = mirror_nid, stage = my_proc_stage, delay = node_dead_delay;
    MasterGrp grp = masters[0];
    ~SavedMembership() {
        node_dead_delay = delay;
        my_proc_stage = stage;
        mirror_nid = mirror;
        masters[0] = grp;
        clu_nodes = nodes;
        max_node_num = max;
        clu_node_num = num;
    }
};

// A node table of n nodes (2 or 3) in f, made from this server's own line:
// node 1 is this node, every node alive, store and query, heard this round,
// with no word or hold of another node; roles[i] adds to node i + 1's.
void set_nodes(CluNode* f, const SavedMembership& saved, int n, const uint32_t (&roles)[3], MasterGrp grp,
               int32_t mirror, int32_t delay) {
    for (int i = 0; i < 3; i++) {
        f[i] = saved.nodes[0];
        f[i].node_id = (uint16_t)(i + 1);
        f[i].roles = CLU_ROLE_STORE | CLU_ROLE_QUERY | roles[i];
        f[i].state = NODE_ALIVE;
        f[i].miss_beat = 0;
        f[i].view_at_ms = f[i].hold_at_ms = 0;
        f[i].view_quiet_ms = f[i].hold_quiet_ms = 0;
    }
    clu_nodes = f;
    max_node_num = clu_node_num = n;
    masters[0] = grp;
    mirror_nid = mirror;
    my_proc_stage = 1;
    node_dead_delay = delay;
}

constexpr uint32_t MASTER = CLU_ROLE_MASTER, STANDBY = CLU_ROLE_MASTER | CLU_ROLE_STANDBY;

// A heartbeat (kind 4) from node src carrying spec, answering the
// standby's ask seq (0: none).
void heartbeat_from(int src, uint16_t spec, uint32_t seq = 0) {
    MsgBuff m{};
    m.head.kind = 4;
    m.head.src = (uint16_t)src;
    m.head.kind_spec = spec;
    m.head.seq = seq;
    on_msg_heart_beat(&m);
}
// The datagrams this node sends, while a case catches them.
std::vector<MsgHead> caught;
void catch_wire(int, uint16_t, const uint8_t* bytes, size_t len) {
    MsgHead h;
    if (len < sizeof h) return;
    memcpy(&h, bytes, sizeof h);
    caught.push_back(h);
}
// A node's hold: it has not heard the active master for quiet_ms.
uint16_t hold_spec(int32_t quiet_ms) { return (uint16_t)(0xC000 | quiet_ms / 100); }

// A master resumed after a pause reads the heartbeats that waited in its
// socket; a round fell between the last one of node 2 (its standby) and the
// last one of node 3, so node 2 is one round quieter. Both gave the master
// up: with a death delay of one round, node 3's stale heartbeat must not
// count as an answer that makes node 2's silence a death.
TEST_F(MemberInproc, AResumedMasterDeclaresNobodyDeadOverAStaleHeartbeat) {
    ASSERT_TRUE(up);
    bool both_alive = false;
    int32_t deaths = -1, beat2 = -1, beat3 = -1;
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        set_nodes(fixture, saved, 3, {MASTER, STANDBY, 0}, MasterGrp{1, 2}, 2, 1);
        fixture[1].miss_beat = 1;
        clu_maint_round(2);
        both_alive = fixture[1].state == NODE_ALIVE && fixture[2].state == NODE_ALIVE;
        deaths = deading_num;
        beat2 = fixture[1].miss_beat;
        beat3 = fixture[2].miss_beat;
    }));
    // The round counted both silences and judged node 2's past the delay.
    EXPECT_EQ(beat2, 2);
    EXPECT_EQ(beat3, 1);
    EXPECT_TRUE(both_alive);
    EXPECT_EQ(deaths, 0);
}

// A node that is no master serves its own data only while a master that
// counts it alive answers it: cut off from the masters, its lease lapses
// one period before the active master can declare it dead and move its
// major copies (a cut node read a value older than an acknowledged write).
TEST_F(MemberInproc, ANodeCutOffFromTheMastersStopsServingBeforeItsDeath) {
    ASSERT_TRUE(up);
    struct Case {
        const char* what;
        bool i_am_master;
        int32_t delay;
        int answer_from;  // 0: no answer; else the answering node
        int64_t after_ms;
        bool lapsed;
    } cases[] = {
        {"just answered by the active master", false, 3, 2, 0, false},
        {"answered a period and a half ago", false, 3, 2, 3000, false},
        {"silent for the delay's ticks less one", false, 3, 2, 4001, true},
        {"the standby's answer counts too", false, 3, 3, 4001, true},
        {"a longer delay, a longer lease", false, 30, 2, 57000, false},
        {"a longer delay, lapsed", false, 30, 2, 58001, true},
        {"a master keeps no lease", true, 3, 2, 10000, false},
        {"below a delay of 3 no lease", false, 2, 2, 10000, false},
    };
    std::string got;
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        for (const Case& c : cases) {
            set_nodes(fixture, saved, 3, {c.i_am_master ? MASTER : 0u, MASTER, STANDBY},
                      c.i_am_master ? MasterGrp{1, 2} : MasterGrp{2, 3}, saved.mirror, c.delay);
            heartbeat_from(c.answer_from, 0);
            bool lapsed = lease_lapsed(member_clock_ms() + c.after_ms);
            if (lapsed != c.lapsed) got += std::string(c.what) + (lapsed ? ": lapsed; " : ": held; ");
        }
    }));
    EXPECT_EQ(got, "");
}

// Each master of a pair serves only while the other answers the probes it
// numbers and sends every round, and lapses one period before the other
// can judge it: the standby takes the active master over after
// node_dead_delay even ticks without hearing it (when the others lost it
// too; below a delay of 3 only after node_dead_delay + 5), the active
// master declares the standby dead after node_dead_delay. A heartbeat sent
// unasked reaches a master even when its own datagrams no longer reach its
// partner: it renews nothing, nor does an answer to a probe too old to be
// kept. While node 3 holds the active master (it still hears it), the
// standby cannot take over before its old limit, and the active master's
// lease holds on to node_dead_delay + 4 periods. Each counts the other's
// numbered probe as hearing it, so its count of the other starts no
// earlier than the other's lease does; the active master only while the
// standby answers its own probes.
TEST_F(MemberInproc, AMasterCutOffFromItsPartnerStopsServingBeforeItCanBeJudged) {
    ASSERT_TRUE(up);
    enum { ACTIVE, STANDBY_ROLE, PARTNER_DEAD, LONE };
    enum { NONE, NUMBERED, UNASKED, OLD_NUMBER };
    struct Case {
        const char* what;
        int role;
        int32_t delay;
        int answer;
        bool renews;       // the lease starts again at the probe's sending
        int64_t after_ms;  // past the lease's start
        int32_t hold_quiet_ms = -1;  // node 3's hold (-1: none)
        int64_t hold_age_ms = 0;     // its age when the lease is asked
        bool lapsed = false;
    } cases[] = {
        {"active, answered: held for the delay's ticks less one", ACTIVE, 3, NUMBERED, true, 4000},
        {"active, answered: lapsed past them", ACTIVE, 3, NUMBERED, true, 4001, -1, 0, true},
        {"active: an unasked heartbeat renews nothing", ACTIVE, 3, UNASKED, false, 4001, -1, 0, true},
        {"active: an answer to a probe no longer kept renews nothing", ACTIVE, 3, OLD_NUMBER, false, 4001, -1, 0, true},
        {"active below a delay of 3: held for the delay's ticks plus four", ACTIVE, 2, NUMBERED, true, 12000},
        {"active below a delay of 3: lapsed past them", ACTIVE, 2, NUMBERED, true, 12001, -1, 0, true},
        {"active below a delay of 3: a hold changes nothing", ACTIVE, 2, NUMBERED, true, 12001, 500, 0, true},
        {"active, held by node 3: held past the delay's ticks less one", ACTIVE, 3, NUMBERED, true, 4001, 500},
        {"active, held: held up to the delay's ticks plus four", ACTIVE, 3, NUMBERED, true, 14000, 500},
        {"active, held: lapsed past them", ACTIVE, 3, NUMBERED, true, 14001, 500, 0, true},
        {"active: a hold older than two and a half seconds holds nothing", ACTIVE, 3, NUMBERED, true, 4001, 500, 2600,
         true},
        {"active: a hold holds until its node's last hearing plus the delay's ticks less two", ACTIVE, 3, NUMBERED,
         true, 4001, 1500, 1400},
        {"active: a hold holds nothing past that", ACTIVE, 3, NUMBERED, true, 4001, 1500, 1600, true},
        {"standby, answered: held for the delay's ticks less one", STANDBY_ROLE, 3, NUMBERED, true, 4000},
        {"standby, answered: lapsed past them", STANDBY_ROLE, 3, NUMBERED, true, 4001, -1, 0, true},
        {"standby: an unasked heartbeat renews nothing", STANDBY_ROLE, 3, UNASKED, false, 4001, -1, 0, true},
        {"standby: a hold holds only the active master", STANDBY_ROLE, 3, NUMBERED, true, 4001, 500, 0, true},
        {"standby below a delay of 3: no lease", STANDBY_ROLE, 2, NUMBERED, true, 60000},
        {"no partner alive: no lease", PARTNER_DEAD, 3, NONE, false, 60000},
        {"a lone server keeps none", LONE, 3, NONE, false, 60000},
    };
    std::string got;
    int32_t reset[2][2] = {{-1, -1}, {-1, -1}};  // [active, standby][numbered, unnumbered]
    int32_t deaf[2][3];                          // [three nodes, a pair][probe, heartbeat, answer]
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        // The standby carries the flag; the other master of the group is
        // the active one.
        auto set_up = [&](int role, int32_t delay) {
            set_nodes(fixture, saved, role == LONE ? 1 : 3, {role == STANDBY_ROLE ? STANDBY : MASTER,
                      role == STANDBY_ROLE ? MASTER : STANDBY, 0}, MasterGrp{1, 2}, 2, delay);
            if (role == PARTNER_DEAD) fixture[1].state = NODE_DEAD;
        };
        for (const Case& c : cases) {
            set_up(c.role, c.delay);
            // The probe goes out a few milliseconds after the lease's last
            // start, so that a renewal is seen to move it.
            usleep(3000);
            int64_t start = partner_lease_start(), sent_from = member_clock_ms();
            bool probes = c.role == ACTIVE || c.role == STANDBY_ROLE;
            if (probes) clu_maint_round(1);  // an odd tick: the heartbeat and the numbered probe
            uint16_t k = partner_probe_sent();
            if (c.answer != NONE)
                heartbeat_from(2, c.answer == NUMBERED ? k : c.answer == UNASKED ? 0 : (uint16_t)(k > 16 ? k - 16 : k + 16));
            int64_t now_start = partner_lease_start();
            bool renewed = now_start != start && now_start >= sent_from && now_start <= member_clock_ms();
            if (renewed != c.renews) got += std::string(c.what) + (renewed ? ": renewed; " : ": not renewed; ");
            const int64_t asked = (probes ? now_start : member_clock_ms()) + c.after_ms;
            if (c.hold_quiet_ms >= 0) {
                heartbeat_from(3, hold_spec(c.hold_quiet_ms));
                if (fixture[2].hold_at_ms) fixture[2].hold_at_ms = asked - c.hold_age_ms;
            }
            bool lapsed = lease_lapsed(asked);
            if (lapsed != c.lapsed) got += std::string(c.what) + (lapsed ? ": lapsed; " : ": held; ");
        }
        // Each master's numbered probe counts as hearing it on the other;
        // an unnumbered one (anyone's liveness ask) does not.
        for (int role : {ACTIVE, STANDBY_ROLE}) {
            set_up(role, 3);
            for (int numbered = 0; numbered < 2; numbered++) {
                fixture[1].miss_beat = 5;
                MsgBuff m{};
                m.head.kind = 3;
                m.head.src = 2;
                m.head.kind_spec = numbered ? 7 : 0;
                on_msg_heart_detect(&m);
                reset[role == ACTIVE ? 0 : 1][numbered ? 0 : 1] = fixture[1].miss_beat;
            }
        }
        // The active master whose probes the standby has not answered for
        // more than a second and a half hears it no more (with node 3
        // alive): neither its numbered probe nor its heartbeat resets the
        // count, until it answers a probe again. In a pair it still does.
        set_up(ACTIVE, 3);
        clu_maint_round(1);
        heartbeat_from(2, partner_probe_sent());
        usleep(1600 * 1000);
        for (int pair = 0; pair < 2; pair++) {
            set_up(ACTIVE, 3);
            if (pair) fixture[2].state = NODE_DEAD;
            MsgBuff m{};
            m.head.kind = 3;
            m.head.src = 2;
            m.head.kind_spec = 7;
            fixture[1].miss_beat = 5;
            on_msg_heart_detect(&m);
            deaf[pair][0] = fixture[1].miss_beat;
            fixture[1].miss_beat = 5;
            heartbeat_from(2, 0);
            deaf[pair][1] = fixture[1].miss_beat;
        }
        set_up(ACTIVE, 3);
        fixture[1].miss_beat = 5;
        clu_maint_round(1);
        heartbeat_from(2, partner_probe_sent());
        deaf[0][2] = fixture[1].miss_beat;
    }));
    EXPECT_EQ(got, "");
    for (int r = 0; r < 2; r++) {
        EXPECT_EQ(reset[r][0], 0) << (r ? "the standby" : "the active master");
        EXPECT_EQ(reset[r][1], 5) << (r ? "the standby" : "the active master");
    }
    EXPECT_EQ(deaf[0][0], 5) << "an unanswering standby's probe";
    EXPECT_EQ(deaf[0][1], 5) << "an unanswering standby's heartbeat";
    EXPECT_EQ(deaf[0][2], 0) << "its answer to the next probe";
    EXPECT_EQ(deaf[1][0], 0) << "a pair: the standby's probe";
    EXPECT_EQ(deaf[1][1], 0) << "a pair: the standby's heartbeat";
}

// The standby takes its silent active master over past node_dead_delay
// when every other node it counts alive has just said (in its answer to
// the standby's ask) that it has not heard the active master for
// node_dead_delay less one periods either, or when no other node is alive
// (a pair: nobody's word could settle a cut between the two); otherwise
// only past node_dead_delay + 5, so that a cut between the two masters
// alone, which the others do not see, is left to the active master's
// judgement of the standby (it comes first, and the others stop answering
// the standby). The active master judges its standby past node_dead_delay
// only while node 3 holds it (says it still hears it): without that the
// others may have given the standby their word, and it takes over at the
// delay too.
TEST_F(MemberInproc, OneMasterJudgesTheOtherAtTheDelayOnlyWhereTheOtherCannot) {
    ASSERT_TRUE(up);
    enum { BOTH, THREE_DEAD, TWO, THREE_MASTER };  // node 3: alive, dead, a cluster of two, or a master too
    struct Case {
        const char* what;
        bool standby;      // this node's role, the other master's silent
        int32_t delay;
        int16_t silent;    // this node's count of the other master's silence
        int32_t quiet_ms;  // node 3's word (standby) or hold (active): how long it has not heard the active master (-1: none)
        int64_t age_ms;    // the word's age
        int nodes;
        bool due;
    } cases[] = {
        {"the others lost it for the delay's ticks less one: due past the delay", true, 3, 4, 4000, 0, BOTH, true},
        {"the others heard it within them: not yet", true, 3, 4, 3900, 0, BOTH, false},
        {"not past the delay: not yet", true, 3, 3, 60000, 0, BOTH, false},
        {"a word older than two and a half seconds counts for nothing", true, 3, 4, 60000, 3000, BOTH, false},
        {"an answer without a word", true, 3, 4, -1, 0, BOTH, false},
        {"a hold is no word", true, 3, 4, -2, 0, BOTH, false},
        {"below a delay of 3 no quick take-over", true, 2, 3, 60000, 0, BOTH, false},
        {"past the old limit without the others' word", true, 3, 9, -1, 0, BOTH, true},
        {"a longer delay: the others' quiet scales with it", true, 10, 11, 17900, 0, BOTH, false},
        {"a longer delay: due once they lost it that long", true, 10, 11, 18000, 0, BOTH, true},
        {"node 3 dead, a pair: due past the delay", true, 3, 4, -1, 0, THREE_DEAD, true},
        {"a cluster of two: due past the delay", true, 3, 4, -1, 0, TWO, true},
        {"a pair: not before the delay", true, 3, 3, -1, 0, TWO, false},
        {"a pair below a delay of 3: the old limit", true, 2, 3, -1, 0, TWO, false},
        {"active, held by node 3: due past the delay", false, 3, 4, 500, 0, BOTH, true},
        {"active, held: not before the delay", false, 3, 3, 500, 0, BOTH, false},
        {"active without a hold: not due, the standby may take over", false, 3, 4, -1, 0, BOTH, false},
        {"active: a stale hold counts for nothing", false, 3, 4, 500, 2600, BOTH, false},
        {"active: a word to the standby is no hold", false, 3, 4, -3, 0, BOTH, false},
        {"active in a pair: due past the delay on the silence alone", false, 3, 4, -1, 0, THREE_DEAD, true},
        {"active below a delay of 3: due on the silence alone", false, 2, 3, -1, 0, BOTH, true},
        {"active beside masters only (none gives a hold): due on the silence alone", false, 3, 4, -1, 0, THREE_MASTER,
         true},
        {"standby beside another master: no pair, the old limit", true, 3, 4, -1, 0, THREE_MASTER, false},
    };
    std::string got;
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        for (const Case& c : cases) {
            // This node (1) and node 2 the masters.
            set_nodes(fixture, saved, c.nodes == TWO ? 2 : 3, {c.standby ? STANDBY : MASTER, c.standby ? MASTER : STANDBY, 0},
                      MasterGrp{1, 2}, 2, c.delay);
            if (c.nodes == THREE_DEAD) fixture[2].state = NODE_DEAD;
            if (c.nodes == THREE_MASTER) fixture[2].roles |= CLU_ROLE_MASTER;
            if (c.nodes != TWO) {
                // The standby's word answers its latest ask (an odd tick
                // with its active master silent asks node 3).
                uint32_t ask = 0;
                if (c.standby) {
                    fixture[1].miss_beat = 2;
                    clu_maint_round(1);
                    ask = standby_ask_sent();
                }
                // -2: a hold sent to the standby, -3: a word sent to the active master.
                uint16_t spec = c.quiet_ms == -2 ? hold_spec(100) : c.quiet_ms == -3 ? (uint16_t)0x8000 : c.quiet_ms < 0 ? 0
                                : c.standby ? (uint16_t)(0x8000 | c.quiet_ms / 100) : hold_spec(c.quiet_ms);
                heartbeat_from(3, spec, ask);
                fixture[2].view_at_ms -= c.age_ms;
                fixture[2].hold_at_ms -= c.age_ms;
            }
            fixture[1].miss_beat = c.silent;
            bool due = c.standby ? standby_judgement_due(2, c.delay + 5) : partner_judgement_due(2);
            if (due != c.due) got += std::string(c.what) + (due ? ": due; " : ": not due; ");
        }
    }));
    EXPECT_EQ(got, "");
}

// The standby numbers its asks and an answer carries the number back: its
// word is as old as the ask it answers. What waited in the standby's socket
// while it stood still (paused past the death delay) answers asks sent
// before: neither its word nor the answer itself counts, so the standby
// neither takes over on the others' stale word that they lost the active
// master, nor reads them as still answering it (and take over instead of
// stopping). The answering node carries the number back.
TEST_F(MemberInproc, AStandbyCountsAnAnswerOnlyAsFreshAsTheAskItAnswers) {
    ASSERT_TRUE(up);
    enum { LATEST, NONE, NOT_SENT, BEFORE_PAUSE };
    struct Case {
        const char* what;
        int ask;
        bool counts;
    } cases[] = {
        {"an answer to the latest ask", LATEST, true},
        {"an answer without a number", NONE, false},
        {"an answer to an ask not sent", NOT_SENT, false},
        {"an answer to an ask sent before a pause of three seconds", BEFORE_PAUSE, false},
    };
    std::string got;
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        for (const Case& c : cases) {
            // This node (1) the standby, node 2 its silent active master.
            set_nodes(fixture, saved, 3, {STANDBY, MASTER, 0}, MasterGrp{1, 2}, 2, 3);
            fixture[1].miss_beat = 2;
            clu_maint_round(1);
            const uint32_t k = standby_ask_sent();
            if (c.ask == BEFORE_PAUSE) usleep(3000 * 1000);
            fixture[1].miss_beat = 4;
            fixture[2].miss_beat = 5;
            // Node 3 has not heard the active master for a minute.
            heartbeat_from(3, (uint16_t)(0x8000 | 600), c.ask == NONE ? 0 : c.ask == NOT_SENT ? k + 8 : k);
            const bool due = standby_judgement_due(2, 8), answered = fixture[2].miss_beat == 0;
            if (due != c.counts) got += std::string(c.what) + (due ? ": due; " : ": not due; ");
            if (answered != c.counts) got += std::string(c.what) + (answered ? ": answered; " : ": not answered; ");
        }
    }));
    EXPECT_EQ(got, "");
    // A node that is no master answers the standby's ask with its number.
    uint32_t echoed = 0;
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        set_nodes(fixture, saved, 3, {0, MASTER, STANDBY}, MasterGrp{2, 3}, saved.mirror, 3);
        if (!cluster_key_loaded()) {
            uint8_t key[CLU_KEY_LEN];
            for (int i = 0; i < CLU_KEY_LEN; i++) key[i] = (uint8_t)(i * 5 + 3);
            set_cluster_key(key);
        }
        heartbeat_from(2, 0);  // the active master heard just now: the answer gives no word of losing it
        MsgBuff m{};
        m.head.kind = 3;
        m.head.src = 3;
        m.head.seq = 77;
        caught.clear();
        udp_set_wire(catch_wire);
        on_msg_heart_detect(&m);
        udp_set_wire(nullptr);
        for (const MsgHead& h : caught)
            if (h.kind == 4 && h.dst == 3) echoed = h.seq;
    }));
    EXPECT_EQ(echoed, 77u);
}

// A node that is no master holds the active master (says in its heartbeat
// how long it has not heard it) only while it has given no word that it
// lost it, which the standby may still weigh, for HOLD_GAP_MS: so a hold
// and such a word never overlap.
TEST_F(MemberInproc, ANodeHoldsTheActiveMasterOnlyLongAfterItsLastWordOfLosingIt) {
    ASSERT_TRUE(up);
    uint16_t before = 1, after = 1, low_delay = 1, dead_master = 1;
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        // This node (1) no master, node 2 the active master, node 3 the standby.
        set_nodes(fixture, saved, 3, {0, MASTER, STANDBY}, MasterGrp{2, 3}, saved.mirror, 3);
        heartbeat_from(2, 0);
        before = member_hold_report();
        node_dead_delay = 2;
        low_delay = member_hold_report();
        node_dead_delay = 3;
        fixture[1].state = NODE_DEAD;
        dead_master = member_hold_report();
        fixture[1].state = NODE_ALIVE;
        // The standby's ask, answered with a word that counts as lost: with
        // a delay of 1 any silence does.
        node_dead_delay = 1;
        MsgBuff m{};
        m.head.kind = 3;
        m.head.src = 3;
        on_msg_heart_detect(&m);
        node_dead_delay = 3;
        after = member_hold_report();
    }));
    EXPECT_EQ(before & 0xC000, 0xC000) << before;
    EXPECT_LE(before & 0x3fff, 10) << "heard just now";
    EXPECT_EQ(low_delay, 0) << "below a delay of 3 there is no quick take-over to hold off";
    EXPECT_EQ(dead_master, 0) << "no hold for a master counted dead";
    EXPECT_EQ(after, 0) << "a hold right after a word of losing the active master";
}

// A joining node asks both masters each round: once one admits it, the
// other's refusal for now (the masters do not reach each other) in the same
// round leaves the admission; the refusal alone is a refusal, and an
// admission after it admits.
TEST_F(MemberInproc, AJoiningNodeKeepsAnAdmissionOverTheOtherMastersRefusal) {
    ASSERT_TRUE(up);
    std::string got;
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        const int32_t stage = tmp_clu_stage;
        // This node (3) joins; nodes 1 and 2 are the masters.
        set_nodes(fixture, saved, 3, {MASTER, STANDBY, 0}, MasterGrp{1, 2}, saved.mirror, 3);
        auto ack = [](int src, int32_t st) {
            alignas(8) uint8_t bytes[sizeof(MsgBuff) + 64] = {};
            MsgBuff* m = (MsgBuff*)bytes;
            m->head.kind = 6;
            m->head.src = (uint16_t)src;
            m->head.len = sizeof(MsgHead) + 12;
            memcpy(m->data() + 0x18, &st, 4);  // stage; the incarnation at 0x1c stays 0
            on_msg_shake_ack(m);
        };
        struct Case {
            const char* what;
            std::vector<std::pair<int, int32_t>> acks;
            int32_t want;
        } cases[] = {
            {"admitted by 2, then refused by 1", {{2, 2}, {1, SHAKE_MASTERS_APART}}, 2},
            {"refused by 1, then admitted by 2", {{1, SHAKE_MASTERS_APART}, {2, 2}}, 2},
            {"refused by 1 alone", {{1, SHAKE_MASTERS_APART}}, SHAKE_MASTERS_APART},
        };
        for (const Case& c : cases) {
            tmp_clu_stage = 0;
            for (auto [src, st] : c.acks) ack(src, st);
            if (tmp_clu_stage != c.want) got += std::string(c.what) + ": " + std::to_string(tmp_clu_stage) + "; ";
        }
        tmp_clu_stage = stage;
    }));
    EXPECT_EQ(got, "");
}

// A node reads its own copies only while its membership rounds keep going:
// after a gap it reads the major copies until the cluster was heard again
// and what waited in its sockets was applied. With a death delay of 1 the
// active master declares a node dead 2 s after its last heartbeat, so a
// gap of 1.7 s already counts; with a longer delay such a round is only
// late. (A node paused for 2 s with a delay of 1 came back declared dead
// and read its own copy, older than a value acknowledged meanwhile.)
TEST_F(MemberInproc, ANodeReadsItsOwnCopiesOnlyWhileItsRoundsKeepGoing) {
    ASSERT_TRUE(up);
    bool late = false, paused = true;
    ASSERT_TRUE(on_server([&] {
        SavedMembership saved;
        CluNode fixture[3]{};
        // A node that is no master; node 2, the active master, answers it.
        auto set_up = [&](int32_t delay) {
            set_nodes(fixture, saved, 3, {0, MASTER, STANDBY}, MasterGrp{2, 3}, saved.mirror, delay);
        };
        set_up(3);
        clu_maint_round(1);  // an earlier case's last round may be long past
        heartbeat_from(2, 0);
        usleep(1600 * 1000);
        set_up(3);
        clu_maint_round(1);
        heartbeat_from(2, 0);
        usleep(1600 * 1000);
        set_up(3);
        clu_maint_round(1);
        heartbeat_from(2, 0);
        late = copies_current();
        usleep(1700 * 1000);
        set_up(1);
        clu_maint_round(1);
        heartbeat_from(2, 0);
        paused = copies_current();
    }));
    EXPECT_TRUE(late) << "rounds 1.6 s apart with a death delay of 3";
    EXPECT_FALSE(paused) << "a round 1.7 s after the last with a death delay of 1";
}

}  // namespace
