// The active master's death judgement on a server booted in the test
// program, with a node table of three set by hand and one round of the
// membership thread run directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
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
        CluNode* saved = clu_nodes;
        int32_t smax = max_node_num, snum = clu_node_num, smirror = mirror_nid, sstage = my_proc_stage;
        int32_t sdelay = node_dead_delay;
        MasterGrp sgrp = masters[0];
        CluNode fixture[3]{};
        fixture[0] = clu_nodes[0];
        fixture[0].roles = CLU_ROLE_MASTER | CLU_ROLE_STORE | CLU_ROLE_QUERY;
        fixture[0].state = NODE_ALIVE;
        for (int i = 1; i < 3; i++) {
            fixture[i] = fixture[0];
            fixture[i].node_id = (uint16_t)(i + 1);
            fixture[i].roles = CLU_ROLE_STORE | CLU_ROLE_QUERY;
        }
        fixture[1].roles |= CLU_ROLE_MASTER | CLU_ROLE_STANDBY;
        fixture[1].miss_beat = 1;
        fixture[2].miss_beat = 0;
        clu_nodes = fixture;
        max_node_num = clu_node_num = 3;
        masters[0] = MasterGrp{1, 2};
        mirror_nid = 2;
        my_proc_stage = 1;
        node_dead_delay = 1;
        clu_maint_round(2);
        both_alive = fixture[1].state == NODE_ALIVE && fixture[2].state == NODE_ALIVE;
        deaths = deading_num;
        beat2 = fixture[1].miss_beat;
        beat3 = fixture[2].miss_beat;
        node_dead_delay = sdelay;
        my_proc_stage = sstage;
        mirror_nid = smirror;
        masters[0] = sgrp;
        clu_nodes = saved;
        max_node_num = smax;
        clu_node_num = snum;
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
        CluNode* saved = clu_nodes;
        int32_t smax = max_node_num, snum = clu_node_num, sstage = my_proc_stage, sdelay = node_dead_delay;
        MasterGrp sgrp = masters[0];
        CluNode fixture[3]{};
        for (const Case& c : cases) {
            fixture[0] = saved[0];
            for (int i = 1; i < 3; i++) {
                fixture[i] = fixture[0];
                fixture[i].node_id = (uint16_t)(i + 1);
            }
            for (int i = 0; i < 3; i++) fixture[i].roles = CLU_ROLE_STORE | CLU_ROLE_QUERY;
            fixture[1].roles |= CLU_ROLE_MASTER;
            fixture[2].roles |= CLU_ROLE_MASTER | CLU_ROLE_STANDBY;
            if (c.i_am_master) fixture[0].roles |= CLU_ROLE_MASTER;
            clu_nodes = fixture;
            max_node_num = clu_node_num = 3;
            masters[0] = c.i_am_master ? MasterGrp{1, 2} : MasterGrp{2, 3};
            my_proc_stage = 1;
            node_dead_delay = c.delay;
            MsgBuff m{};
            m.head.kind = 4;
            m.head.src = (uint16_t)c.answer_from;
            on_msg_heart_beat(&m);
            bool lapsed = lease_lapsed(member_clock_ms() + c.after_ms);
            if (lapsed != c.lapsed) got += std::string(c.what) + (lapsed ? ": lapsed; " : ": held; ");
        }
        node_dead_delay = sdelay;
        my_proc_stage = sstage;
        masters[0] = sgrp;
        clu_nodes = saved;
        max_node_num = smax;
        clu_node_num = snum;
    }));
    EXPECT_EQ(got, "");
}

// Each master of a pair serves only while the other answers the probes it
// numbers and sends every round, and lapses one period before the other
// can judge it: the standby takes the active master over after
// node_dead_delay even ticks without hearing it (when the others lost it
// too; below a delay of 3 only after node_dead_delay + 5), the active
// master declares the standby dead after node_dead_delay. A heartbeat sent unasked
// reaches a master even when its own datagrams no longer reach its partner:
// it renews nothing, nor does an answer to a probe too old to be kept. Each
// counts the other's numbered probe as hearing it, so its count of the
// other starts no earlier than the other's lease does.
TEST_F(MemberInproc, AMasterCutOffFromItsPartnerStopsServingBeforeItCanBeJudged) {
    ASSERT_TRUE(up);
    enum { ACTIVE, STANDBY, PARTNER_DEAD, LONE };
    enum { NONE, NUMBERED, UNASKED, OLD_NUMBER };
    struct Case {
        const char* what;
        int role;
        int32_t delay;
        int answer;
        bool renews;       // the lease starts again at the probe's sending
        int64_t after_ms;  // past the lease's start
        bool lapsed;
    } cases[] = {
        {"active, answered: held for the delay's ticks less one", ACTIVE, 3, NUMBERED, true, 4000, false},
        {"active, answered: lapsed past them", ACTIVE, 3, NUMBERED, true, 4001, true},
        {"active: an unasked heartbeat renews nothing", ACTIVE, 3, UNASKED, false, 4001, true},
        {"active: an answer to a probe no longer kept renews nothing", ACTIVE, 3, OLD_NUMBER, false, 4001, true},
        {"active below a delay of 3: held for the delay's ticks plus four", ACTIVE, 2, NUMBERED, true, 12000, false},
        {"active below a delay of 3: lapsed past them", ACTIVE, 2, NUMBERED, true, 12001, true},
        {"standby, answered: held for the delay's ticks less one", STANDBY, 3, NUMBERED, true, 4000, false},
        {"standby, answered: lapsed past them", STANDBY, 3, NUMBERED, true, 4001, true},
        {"standby: an unasked heartbeat renews nothing", STANDBY, 3, UNASKED, false, 4001, true},
        {"standby below a delay of 3: no lease", STANDBY, 2, NUMBERED, true, 60000, false},
        {"no partner alive: no lease", PARTNER_DEAD, 3, NONE, false, 60000, false},
        {"a lone server keeps none", LONE, 3, NONE, false, 60000, false},
    };
    std::string got;
    int32_t reset[2][2] = {{-1, -1}, {-1, -1}};  // [active, standby][numbered, unnumbered]
    ASSERT_TRUE(on_server([&] {
        CluNode* saved = clu_nodes;
        int32_t smax = max_node_num, snum = clu_node_num, smirror = mirror_nid, sstage = my_proc_stage;
        int32_t sdelay = node_dead_delay;
        MasterGrp sgrp = masters[0];
        CluNode fixture[3]{};
        auto set_up = [&](int role, int32_t delay) {
            fixture[0] = saved[0];
            for (int i = 1; i < 3; i++) {
                fixture[i] = fixture[0];
                fixture[i].node_id = (uint16_t)(i + 1);
            }
            for (int i = 0; i < 3; i++) {
                fixture[i].roles = CLU_ROLE_STORE | CLU_ROLE_QUERY;
                fixture[i].state = NODE_ALIVE;
                fixture[i].miss_beat = 0;
            }
            fixture[0].roles |= CLU_ROLE_MASTER;
            fixture[1].roles |= CLU_ROLE_MASTER;
            // The standby carries the flag; the other master of the group
            // is the active one.
            fixture[role == STANDBY ? 0 : 1].roles |= CLU_ROLE_STANDBY;
            if (role == PARTNER_DEAD) fixture[1].state = NODE_DEAD;
            clu_nodes = fixture;
            max_node_num = clu_node_num = role == LONE ? 1 : 3;
            masters[0] = MasterGrp{1, 2};
            mirror_nid = 2;
            my_proc_stage = 1;
            node_dead_delay = delay;
        };
        for (const Case& c : cases) {
            set_up(c.role, c.delay);
            // The probe goes out a few milliseconds after the lease's last
            // start, so that a renewal is seen to move it.
            usleep(3000);
            int64_t start = partner_lease_start(), sent_from = member_clock_ms();
            bool probes = c.role == ACTIVE || c.role == STANDBY;
            if (probes) clu_maint_round(1);  // an odd tick: the heartbeat and the numbered probe
            uint16_t k = partner_probe_sent();
            if (c.answer != NONE) {
                MsgBuff m{};
                m.head.kind = 4;
                m.head.src = 2;
                m.head.kind_spec = c.answer == NUMBERED ? k : c.answer == UNASKED ? 0 : (uint16_t)(k > 16 ? k - 16 : k + 16);
                on_msg_heart_beat(&m);
            }
            int64_t now_start = partner_lease_start();
            bool renewed = now_start != start && now_start >= sent_from && now_start <= member_clock_ms();
            if (renewed != c.renews) got += std::string(c.what) + (renewed ? ": renewed; " : ": not renewed; ");
            bool lapsed = lease_lapsed((probes ? now_start : member_clock_ms()) + c.after_ms);
            if (lapsed != c.lapsed) got += std::string(c.what) + (lapsed ? ": lapsed; " : ": held; ");
        }
        // Each master's numbered probe counts as hearing it on the other;
        // an unnumbered one (anyone's liveness ask) does not.
        for (int role : {ACTIVE, STANDBY}) {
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
        node_dead_delay = sdelay;
        my_proc_stage = sstage;
        mirror_nid = smirror;
        masters[0] = sgrp;
        clu_nodes = saved;
        max_node_num = smax;
        clu_node_num = snum;
    }));
    EXPECT_EQ(got, "");
    for (int r = 0; r < 2; r++) {
        EXPECT_EQ(reset[r][0], 0) << (r ? "the standby" : "the active master");
        EXPECT_EQ(reset[r][1], 5) << (r ? "the standby" : "the active master");
    }
}

// The standby takes its silent active master over past node_dead_delay
// when every other node it counts alive has just said (in its answer to
// the standby's ask) that it has not heard the active master for
// node_dead_delay less one periods either; otherwise only past
// node_dead_delay + 5, so that a cut between the two masters alone, which
// the others do not see, is left to the active master's judgement of the
// standby (it comes first, and the others stop answering the standby).
TEST_F(MemberInproc, TheStandbyTakesOverAtTheDelayOnlyWhenTheOthersLostTheActiveMasterToo) {
    ASSERT_TRUE(up);
    struct Case {
        const char* what;
        int32_t delay;
        int16_t silent;    // the standby's count of the active master's silence
        int32_t quiet_ms;  // node 3's word: how long it has not heard it (-1: an answer without one)
        int64_t word_age_ms;
        bool node3_alive;
        bool due;
    } cases[] = {
        {"the others lost it for the delay's ticks less one: due past the delay", 3, 4, 4000, 0, true, true},
        {"the others heard it within them: not yet", 3, 4, 3900, 0, true, false},
        {"not past the delay: not yet", 3, 3, 60000, 0, true, false},
        {"a word older than two and a half seconds counts for nothing", 3, 4, 60000, 3000, true, false},
        {"an answer without a word", 3, 4, -1, 0, true, false},
        {"below a delay of 3 no quick take-over", 2, 3, 60000, 0, true, false},
        {"no other node alive: the old limit", 3, 4, 60000, 0, false, false},
        {"past the old limit without the others' word", 3, 9, -1, 0, true, true},
        {"a longer delay: the others' quiet scales with it", 10, 11, 17900, 0, true, false},
        {"a longer delay: due once they lost it that long", 10, 11, 18000, 0, true, true},
    };
    std::string got;
    ASSERT_TRUE(on_server([&] {
        CluNode* saved = clu_nodes;
        int32_t smax = max_node_num, snum = clu_node_num, smirror = mirror_nid, sstage = my_proc_stage;
        int32_t sdelay = node_dead_delay;
        MasterGrp sgrp = masters[0];
        CluNode fixture[3]{};
        for (const Case& c : cases) {
            fixture[0] = saved[0];
            for (int i = 1; i < 3; i++) {
                fixture[i] = fixture[0];
                fixture[i].node_id = (uint16_t)(i + 1);
            }
            for (int i = 0; i < 3; i++) {
                fixture[i].roles = CLU_ROLE_STORE | CLU_ROLE_QUERY;
                fixture[i].state = NODE_ALIVE;
                fixture[i].miss_beat = 0;
                fixture[i].view_at_ms = 0;
                fixture[i].view_quiet_ms = 0;
            }
            // This node (1) the standby, node 2 the active master.
            fixture[0].roles |= CLU_ROLE_MASTER | CLU_ROLE_STANDBY;
            fixture[1].roles |= CLU_ROLE_MASTER;
            if (!c.node3_alive) fixture[2].state = NODE_DEAD;
            clu_nodes = fixture;
            max_node_num = clu_node_num = 3;
            masters[0] = MasterGrp{1, 2};
            mirror_nid = 2;
            my_proc_stage = 1;
            node_dead_delay = c.delay;
            MsgBuff m{};
            m.head.kind = 4;
            m.head.src = 3;
            m.head.kind_spec = c.quiet_ms < 0 ? 0 : (uint16_t)(0x8000 | c.quiet_ms / 100);
            on_msg_heart_beat(&m);
            fixture[2].view_at_ms -= c.word_age_ms;
            fixture[1].miss_beat = c.silent;
            bool due = standby_judgement_due(2, c.delay + 5);
            if (due != c.due) got += std::string(c.what) + (due ? ": due; " : ": not due; ");
        }
        node_dead_delay = sdelay;
        my_proc_stage = sstage;
        mirror_nid = smirror;
        masters[0] = sgrp;
        clu_nodes = saved;
        max_node_num = smax;
        clu_node_num = snum;
    }));
    EXPECT_EQ(got, "");
}

}  // namespace
