// Proxy transactions and their control actions on a server booted in the
// test program, through its own node: a root of this node whose stub names
// this node, and a proxy of that root made in the proxy table, so that every
// control message and acknowledgement takes the dispatch, line and task
// road a message from another node takes. Commit waits for the proxies,
// rollbacks reach them, a message of another root changes nothing, an
// acknowledgement counts only from a stub that awaits one, a proxy commit
// that fails still answers and the root raises its error; kills, node death
// and the remote transaction calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "tests/support/inproc_server.h"
#include "transaction/redo.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {

// What the proxy's callbacks saw.
std::atomic<int> committed, aborted, cmd_errs;
std::atomic<uint64_t> put_at_commit;

void on_commit_cb(void*, bool) {
    put_at_commit = __atomic_load_n(&xlog_put_pos, __ATOMIC_SEQ_CST);
    usleep(100 * 1000);  // the root must wait for this, however long it takes
    committed++;
}
void on_abort_cb(void*, bool) { aborted++; }
void on_cmd_err_cb(void*, bool) { cmd_errs++; }
void failing_cmd_ok(void*, bool) { lm_raise(3, ERR_DATA_FORMAT); }
std::atomic<int> precommits;
void counting_precommit(void*, bool) { precommits++; }
// Long enough that a message served out of turn is answered before it ends.
void slow_cmd_err(void*, bool) {
    usleep(100 * 1000);
    cmd_errs++;
}

void reset_seen() {
    committed = aborted = cmd_errs = 0;
    put_at_commit = 0;
}

uint16_t me() { return (uint16_t)my_node_id; }

void add_stub(TransCtl* r, uint16_t node, uint16_t state = 0) {
    pthread_mutex_lock(trans_op_mutex(r));
    RStub* s = take_rstub();
    s->node = node;
    s->state = state;
    s->next = (RStub*)r->rstubs;
    r->rstubs = s;
    pthread_mutex_unlock(trans_op_mutex(r));
}

// A root on the running thread's own block (writing unless read_only) whose
// stub names this node.
TransCtl* begin_root(bool read_only = false) {
    tx_model->begin_trans(read_only);
    TransCtl* r = curr_trans();
    add_stub(r, me());
    return r;
}

// Rolls the root back; the commit after it ends the emptied transaction, as
// a failed statement's end does.
void roll_back_root(TransCtl* r) {
    tx_model->rollback_trans(r);
    tx_model->commit_trans(r);
}

// Binds the thread to the proxy of (node, tid) (made when missing) and runs
// fn there.
template <class F>
TransCtl* on_proxy(uint16_t node, uint64_t tid, F fn, uint32_t cid = 1, int level = 0) {
    touch_table_proxy(node, tid, 0, level, cid, 1, false, false, 0);
    TransCtl* p = curr_trans();
    fn();
    rebind_own_trans();
    return p;
}

// A proxy of the root on this node with an abort callback and, when asked,
// a counted deferred step (its prepare then has a step to run).
TransCtl* aborting_proxy(TransCtl* r, bool precommit, void (*cmd_err)(void*, bool) = nullptr) {
    return on_proxy(me(), r->l_tid, [&] {
        on_trans_abort(on_abort_cb, nullptr);
        if (precommit) on_trans_precommit(counting_precommit, nullptr);
        if (cmd_err) on_cmd_err(cmd_err, nullptr);
    });
}

// The proxy of the root with commit, abort and command-error callbacks.
TransCtl* proxy_of(TransCtl* r) {
    return on_proxy(me(), r->l_tid, [] {
        on_trans_commit(on_commit_cb, nullptr);
        on_trans_abort(on_abort_cb, nullptr);
        on_cmd_err(on_cmd_err_cb, nullptr);
    });
}

// Posts a control message as if node src had sent it.
void forge(uint16_t src, uint64_t tid, int action, int arg, uint64_t clock = 0) {
    MsgBuff* m = alloc_udp_lbuff(0);
    MsgRTrans* c = (MsgRTrans*)m->data();
    memset(c, 0, sizeof *c);
    m->head.kind = MSG_RTRANS;
    m->head.src = src;
    m->head.len = sizeof(MsgRTrans);
    c->action = action;
    c->arg = arg;
    c->tid = tid;
    c->commit_clock = clock;
    deliver_rtrans_msg(m);
}

template <class F>
int error_of(F fn) {
    try {
        fn();
    } catch (const LMEx&) {
        int e = curr_thd()->err_index;
        clear_thd_error();
        return e;
    }
    return 0;
}

// Ends the root and whatever proxy of it is left.
void end_root(TransCtl* r) {
    uint64_t t = r->l_tid;
    drop_rtrans_stubs(r);
    if (r->active) tx_model->abort_trans(r);
    abort_proxy_trans(me(), t);
}

std::string trace_text() {
    std::ifstream f(inproc_root() + "/LMLOG/TRACE.LOG", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class RTransInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("rtrans_", "", nullptr));
        up = true;
    }
    void SetUp() override {
        ASSERT_TRUE(up);
        reset_seen();
    }
};
bool RTransInproc::up = false;

TEST_F(RTransInproc, CommitReachesTheProxyAndWaitsForIt) {
    // A strict proxy's record is synced by its line's thread when nothing
    // waits on the line behind it, else by the syncer: the answer follows
    // the sync either way.
    struct Case {
        const char* what;
        bool strict, line_busy;
    } cases[] = {{"plain commit", false, false},
                 {"strict commit: answered once the proxy's record is written", true, false},
                 {"strict commit, a message queued on the proxy's line behind it", true, true}};
    for (const Case& c : cases) {
        reset_seen();
        bool left = true, root_active = true;
        uint64_t written = 0;
        ASSERT_TRUE(on_server([&] {
            TransCtl* r = begin_root();
            uint64_t t = r->l_tid;
            proxy_of(r);
            if (c.strict) {
                // The root's commit sends the session's strict setting; a
                // task thread has none, so the step is made by hand.
                send_rtrans_ctls(r, RTRANS_COMMIT, 1);
                if (c.line_busy) {
                    // While the proxy's commit callback holds the line, a
                    // commit of a root unknown here (answered, the answer
                    // counted by no one) queues on the same line.
                    usleep(20 * 1000);
                    forge(me(), t + (uint64_t)rtrans_line_num, RTRANS_COMMIT, 1);
                }
                wait_rtrans_acks(r);
                written = __atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST);
                drop_rtrans_stubs(r);
            }
            tx_model->commit_trans(r);
            root_active = r->active;
            left = find_proxy_trans(me(), t) != nullptr;
        })) << c.what;
        EXPECT_EQ(committed.load(), 1) << c.what;
        EXPECT_EQ(aborted.load(), 0) << c.what;
        EXPECT_FALSE(left) << c.what;
        EXPECT_FALSE(root_active) << c.what;
        if (c.strict) EXPECT_GE(written, put_at_commit.load() + 40) << c.what;
    }
}

TEST_F(RTransInproc, EveryActionButAbortAnswersForAnUnknownRoot) {
    struct Case {
        int action, arg;
    } cases[] = {{RTRANS_PREPARE, 0},     {RTRANS_COMMIT, 0},      {RTRANS_CREATE_SP, 1},     {RTRANS_RELEASE_SP, 0},
                 {RTRANS_ROLLBACK, 0},    {RTRANS_ROLLBACK_SP, 1}, {RTRANS_ROLLBACK_CMD, 1}};
    for (const Case& c : cases) {
        int32_t sent = -1, done = -1;
        ASSERT_TRUE(on_server([&] {
            TransCtl* r = begin_root();  // no proxy of it exists
            send_rtrans_ctls(r, c.action, c.arg);
            wait_rtrans_acks(r);
            sent = r->rtrans_sent;
            done = r->rtrans_done;
            end_root(r);
        })) << "action " << c.action;
        EXPECT_EQ(sent, 1) << "action " << c.action;
        EXPECT_EQ(done, 1) << "action " << c.action;
    }
}

TEST_F(RTransInproc, RollbacksReachTheProxy) {
    enum Kind { TRANS, TRANS_RO, SAVEPOINT, COMMAND };
    struct Case {
        const char* what;
        Kind kind;
        int aborted, cmd_errs, committed;
    } cases[] = {
        {"ROLLBACK undoes the proxy; the commit that ends the root removes it", TRANS, 1, 0, 0},
        {"a root that wrote nothing here still undoes its proxies (its end would commit them)", TRANS_RO, 1, 0, 0},
        {"ROLLBACK TO SAVEPOINT takes the proxy back to the level", SAVEPOINT, 0, 1, 1},
        {"a failed command is undone on the proxy", COMMAND, 0, 1, 1},
    };
    for (const Case& c : cases) {
        reset_seen();
        bool kept_after_rollback = false, left = true;
        int level_after = -1;
        ASSERT_TRUE(on_server([&] {
            TransCtl* r = begin_root(c.kind == TRANS_RO);
            uint64_t t = r->l_tid;
            TransCtl* p = proxy_of(r);
            switch (c.kind) {
            case TRANS:
            case TRANS_RO: tx_model->rollback_trans(r); break;
            case SAVEPOINT:
                create_savepoint("S1");
                on_proxy(me(), t, [] { on_cmd_err(on_cmd_err_cb, nullptr); }, 1, 1);
                create_savepoint("S2");
                rollback_trans_to("S1");
                level_after = p->savepoint_level;
                break;
            case COMMAND: tx_model->rollback_cmd(r->curr_cid); break;
            }
            kept_after_rollback = find_proxy_trans(me(), t) == p;
            tx_model->commit_trans(r);
            left = find_proxy_trans(me(), t) != nullptr;
        })) << c.what;
        EXPECT_TRUE(kept_after_rollback) << c.what;
        EXPECT_FALSE(left) << c.what;
        EXPECT_EQ(aborted.load(), c.aborted) << c.what;
        EXPECT_GE(cmd_errs.load(), c.cmd_errs) << c.what;
        EXPECT_EQ(committed.load(), c.committed) << c.what;
        if (c.kind == SAVEPOINT) EXPECT_EQ(level_after, 1) << c.what;
    }
}

TEST_F(RTransInproc, SavepointLevelsFollowTheRoot) {
    struct Step {
        const char* what;
        int op;  // 0 create, 1 release, 2 rollback to
        const char* name;
        int proxy_level;
    } steps[] = {
        {"SAVEPOINT S1", 0, "S1", 1},        {"SAVEPOINT S2", 0, "S2", 2},
        {"RELEASE SAVEPOINT S2", 1, "S2", 1}, {"SAVEPOINT S3", 0, "S3", 2},
        {"ROLLBACK TO S1", 2, "S1", 1},      {"RELEASE SAVEPOINT S1", 1, "S1", 0},
    };
    int levels[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_TRUE(on_server([&] {
        TransCtl* r = begin_root();
        TransCtl* p = proxy_of(r);
        for (int i = 0; i < 6; i++) {
            if (steps[i].op == 0) create_savepoint(steps[i].name);
            if (steps[i].op == 1) release_savepoint(steps[i].name);
            if (steps[i].op == 2) rollback_trans_to(steps[i].name);
            levels[i] = p->savepoint_level;
        }
        tx_model->commit_trans(r);
    }));
    for (int i = 0; i < 6; i++) EXPECT_EQ(levels[i], steps[i].proxy_level) << steps[i].what;
    EXPECT_EQ(committed.load(), 1);
}

TEST_F(RTransInproc, ControlFromAnotherRootIsRefused) {
    // The same root id from node 2: commit, abort, rollback and a savepoint
    // level, each of which would end or change the proxy of this node's root.
    struct Case {
        int action, arg;
    } cases[] = {{RTRANS_COMMIT, 0}, {RTRANS_ABORT, 0}, {RTRANS_CREATE_SP, 7}, {RTRANS_ROLLBACK, 0}};
    for (const Case& c : cases) {
        reset_seen();
        bool kept = false;
        int level = -1;
        ASSERT_TRUE(on_server([&] {
            TransCtl* r = begin_root();
            uint64_t t = r->l_tid;
            TransCtl* p = proxy_of(r);
            forge(2, t, c.action, c.arg);
            // This root's own message runs after the forged one on the
            // transaction's line (a forged rollback runs on a task: its
            // pending entry is keyed by its own node).
            send_rtrans_ctls(r, RTRANS_CREATE_SP, 1);
            wait_rtrans_acks(r);
            usleep(50 * 1000);
            kept = find_proxy_trans(me(), t) == p && p->active;
            level = p->savepoint_level;
            tx_model->commit_trans(r);
        })) << "action " << c.action;
        EXPECT_TRUE(kept) << "action " << c.action;
        EXPECT_EQ(level, 1) << "action " << c.action;
        EXPECT_EQ(aborted.load(), 0) << "action " << c.action;
        EXPECT_EQ(committed.load(), 1) << "action " << c.action;
    }
}

TEST_F(RTransInproc, AcknowledgementsCountOnlyFromStubsThatAwaitThem) {
    struct Case {
        const char* what;
        uint16_t from;
        int32_t done_after;
    } cases[] = {
        {"a node that holds no stub", 2, 0},
        {"a stub node that was sent nothing", 3, 0},
        {"the awaited stub", 0, 1},
        {"the same stub again", 0, 1},
    };
    int32_t seen[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(on_server([&] {
        tx_model->begin_trans(false);
        TransCtl* r = curr_trans();
        add_stub(r, 3, 0);
        add_stub(r, me(), 1);
        pthread_mutex_lock(trans_op_mutex(r));
        r->rtrans_sent = 1;
        r->rtrans_done = 0;
        pthread_mutex_unlock(trans_op_mutex(r));
        for (int i = 0; i < 4; i++) {
            on_proxy_resp(cases[i].from ? cases[i].from : me(), r->l_tid, 1);
            seen[i] = r->rtrans_done;
        }
        end_root(r);
    }));
    for (int i = 0; i < 4; i++) EXPECT_EQ(seen[i], cases[i].done_after) << cases[i].what;
}

TEST_F(RTransInproc, AFailedProxyCommitStillAnswersAndTheRootRaisesIt) {
    int err = -1;
    bool root_active = true, left = true;
    ASSERT_TRUE(on_server([&] {
        TransCtl* r = begin_root();
        uint64_t t = r->l_tid;
        TransCtl* p = proxy_of(r);
        on_proxy(me(), t, [] { on_cmd_ok(failing_cmd_ok, nullptr); });
        (void)p;
        err = error_of([&] { tx_model->commit_trans(r); });
        root_active = r->active;
        left = find_proxy_trans(me(), t) != nullptr;
    }));
    EXPECT_EQ(err, ERR_DATA_FORMAT);
    EXPECT_FALSE(root_active);  // the root ended all the same
    EXPECT_FALSE(left);
    EXPECT_EQ(aborted.load(), 1);  // the proxy was rolled back
    EXPECT_EQ(committed.load(), 0);
}

TEST_F(RTransInproc, OldTransactionKillsAskTheRootsNodeAndPassOverFailures) {
    // A proxy of (node 2, R), node 2 not reachable, older than a root of
    // this node whose own id happens to be R: the checkpoint's kill asks
    // node 2 (and fails) instead of killing this node's R, and returns.
    bool made = false, root_alive = false, proxy_left = false;
    ASSERT_TRUE(on_server([&] {
        for (int attempt = 0; attempt < 5 && !made; attempt++) {
            uint64_t r_id = next_trans_id() + 1;
            TransCtl* p = on_proxy(2, r_id, [] {});
            TransCtl* root = take_trans_ctl();
            bind_trans_thd(curr_thd(), root);
            tx_model->begin_trans(false);
            rebind_own_trans();  // the root runs on no thread
            if (root->l_tid == r_id && p->begin_xpos < root->begin_xpos) {
                made = true;
                kill_old_transs((uint64_t)p->begin_xpos);
                root_alive = root->active && root->l_tid == r_id;
                proxy_left = find_proxy_trans(2, r_id) == p;
            }
            bind_trans_thd(curr_thd(), root);
            if (root->active) tx_model->abort_trans(root);
            rebind_own_trans();
            give_trans_ctl(root);
            abort_proxy_trans(2, r_id);
        }
    }));
    if (!made) GTEST_SKIP() << "other transactions took the ids in between";
    EXPECT_TRUE(root_alive);
    EXPECT_TRUE(proxy_left);  // left for the clean-up job
    EXPECT_NE(trace_text().find("kill of old transaction"), std::string::npos);
}

TEST_F(RTransInproc, NodeDeathCountsWhatTheDeadNodeOwedAndEndsItsProxies) {
    int32_t done = -1, sync_result = -1;
    bool proxy_left = true;
    ASSERT_TRUE(on_server([&] {
        tx_model->begin_trans(false);
        TransCtl* r = curr_trans();
        add_stub(r, 2, 1);  // awaits an acknowledgement from node 2
        pthread_mutex_lock(trans_op_mutex(r));
        r->rtrans_sent = 1;
        r->rtrans_done = 0;
        pthread_mutex_unlock(trans_op_mutex(r));
        TransCtl* p = on_proxy(2, 4242, [] { on_trans_abort(on_abort_cb, nullptr); });
        (void)p;
        trans_on_node_dead(2);
        done = r->rtrans_done;
        proxy_left = find_proxy_trans(2, 4242) != nullptr;
        // The replica wait of a root whose stub node died does not sleep.
        mark_dead_proxy(2);
        r->want_sync = 1;
        r->done_sync = 0;
        sync_result = wait_sync_finish(r);
        r->stub_node_dead = 0;
        end_root(r);
    }));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(proxy_left);
    EXPECT_EQ(aborted.load(), 1);
    EXPECT_EQ(sync_result, ERR_NODE_FAIL);
}

// A copy's sender that still saw node 2 alive answers after this node's
// recovery marked the dead node's stubs: the acknowledgement node 2 owes is
// recorded late, and the replica wait must end without it (it once slept
// until the node came back, every insert of the cluster behind it).
TEST_F(RTransInproc, AnAcknowledgementOwedByANodeAlreadyDeadEndsTheReplicaWait) {
    bool alive = true, marked = false;
    int32_t sync_result = -1;
    ASSERT_TRUE(on_server([&] {
        alive = rtrans_node_alive(2);
        tx_model->begin_trans(false);
        TransCtl* r = curr_trans();
        mark_dead_proxy(2);  // the recovery's marking, before the stub exists
        create_rtrans_stub(r, 2, 1);
        marked = r->stub_node_dead != 0;
        // Asked only when marked: an unmarked wait would sleep for good.
        if (marked) sync_result = wait_sync_finish(r);
        r->stub_node_dead = 0;
        r->want_sync = r->done_sync = 0;
        end_root(r);
    }));
    ASSERT_FALSE(alive) << "node 2 must not be alive in the test server";
    EXPECT_TRUE(marked);
    EXPECT_EQ(sync_result, ERR_NODE_FAIL);
}

// What a proxy's commit callback saw: the commit clock it was given.
std::atomic<uint64_t> clock_at_commit;
void on_commit_clock_cb(void*, bool) {
    clock_at_commit = curr_trans() ? curr_trans()->commit_clock : 0;
    committed++;
}

// A root that dies while it posts its commit: some survivors committed
// their proxies, others never got the commit. Each survivor ends its proxy
// as the others did: committed, with the same clock, when one of them
// committed it (asked through remote call 16, here of this node, whose own
// proxy of the same root committed before), else rolled back.
TEST_F(RTransInproc, ADeadRootsProxyEndsAsItsOtherProxiesDid) {
    struct Case {
        const char* what;
        bool peer_ended, peer_undone;  // the peer's proxy ended by the commit action (after a rollback)
        int committed, aborted;
    } cases[] = {
        {"a peer committed its proxy: this one commits with the peer's clock", true, false, 1, 0},
        {"no peer committed: this one is rolled back", false, false, 0, 1},
        {"a peer's proxy was rolled back whole, then ended: this one is rolled back", true, true, 0, 1},
    };
    uint64_t root_id = 777000111;
    for (const Case& c : cases) {
        reset_seen();
        clock_at_commit = 0;
        const uint64_t t = ++root_id, clock = 900000 + t % 1000;
        bool ended = false, left = true, seen_after = false;
        uint64_t seen_clock = 0;
        ASSERT_TRUE(on_server([&] {
            if (c.peer_ended) {
                // The peer's proxy of (node 2, t): committed by the root's
                // commit action, which the peer remembers (not when the root
                // had rolled it back: that commit only ends it).
                on_proxy(2, t, [] {});
                if (c.peer_undone) forge(2, t, RTRANS_ROLLBACK, 0);
                forge(2, t, RTRANS_COMMIT, 0, clock);
                for (int i = 0; i < 200 && find_proxy_trans(2, t); i++) usleep(10 * 1000);
            }
            // This survivor's proxy of the same root, which never got the
            // commit.
            on_proxy(2, t, [] {
                on_trans_commit(on_commit_clock_cb, nullptr);
                on_trans_abort(on_abort_cb, nullptr);
            });
            const uint16_t peers[] = {me()};
            ended = end_dead_root_proxy(2, t, peers, 1);
            left = find_proxy_trans(2, t) != nullptr;
            seen_after = proxy_commit_seen(2, t, &seen_clock);
        })) << c.what;
        const bool peer_committed = c.peer_ended && !c.peer_undone;
        EXPECT_EQ(ended, peer_committed) << c.what;
        EXPECT_FALSE(left) << c.what;
        EXPECT_EQ(committed.load(), c.committed) << c.what;
        EXPECT_EQ(aborted.load(), c.aborted) << c.what;
        // A survivor that committed answers the others' question too.
        EXPECT_EQ(seen_after, peer_committed) << c.what;
        if (peer_committed) {
            EXPECT_EQ(clock_at_commit.load(), clock) << c.what;
            EXPECT_EQ(seen_clock, clock) << c.what;
        }
    }
}

// A survivor that told another it had not committed its proxy of a dead
// root keeps to it: the root's commit arriving late (this node had not
// noticed the death yet) does not commit that proxy, which then ends as
// the survivors decided (rolled back, as the asker rolled back its own).
TEST_F(RTransInproc, ASurvivorsNoStaysTrueWhenTheCommitArrivesLate) {
    reset_seen();
    const uint64_t t = 777100222;
    bool answered = true, left_after_commit = false, ended = true, left = true;
    ASSERT_TRUE(on_server([&] {
        on_proxy(2, t, [] {
            on_trans_commit(on_commit_clock_cb, nullptr);
            on_trans_abort(on_abort_cb, nullptr);
        });
        answered = proxy_commit_seen(2, t, nullptr);
        forge(2, t, RTRANS_COMMIT, 0, 900123);
        // Nothing is to happen: give the late commit time to be handled.
        for (int i = 0; i < 30 && find_proxy_trans(2, t); i++) usleep(10 * 1000);
        left_after_commit = find_proxy_trans(2, t) != nullptr;
        ended = end_dead_root_proxy(2, t, nullptr, 0);
        left = find_proxy_trans(2, t) != nullptr;
    }));
    EXPECT_FALSE(answered);
    EXPECT_TRUE(left_after_commit);
    EXPECT_FALSE(ended);
    EXPECT_FALSE(left);
    EXPECT_EQ(committed.load(), 0);
    EXPECT_EQ(aborted.load(), 1);
}

TEST_F(RTransInproc, RemoteTransactionCallsThroughTheOwnNode) {
    struct Seen {
        int stubs_after_self = -1, stubs_after_two = -1;
        bool unknown_committed = true, recorded = false, dead_node_answer = true;
        int kill_unknown = -1;
        bool proxy_left = true;
    } s;
    ASSERT_TRUE(on_server([&] {
        TransCtl* r = begin_root();  // one stub: this node
        uint64_t t = r->l_tid;
        auto count = [&] {
            int n = 0;
            for (RStub* x = (RStub*)r->rstubs; x; x = x->next) n++;
            return n;
        };
        rfc_create_rtrans_stub(me(), t, me());  // the root's node itself: nothing
        s.stubs_after_self = count();
        rfc_create_rtrans_stub(me(), t, 2);
        rfc_create_rtrans_stub(me(), t, 2);  // once only
        s.stubs_after_two = count();
        uint64_t id = 987654321;
        s.unknown_committed = rfc_chk_mtrans_commit(me(), id);
        rfc_set_mtrans_commit(me(), id);
        s.recorded = rfc_chk_mtrans_commit(me(), id);
        s.dead_node_answer = rfc_chk_mtrans_commit(9, id);  // no such node: false
        s.kill_unknown = error_of([&] { rfc_kill_root_trans(me(), 123456789); });
        proxy_of(r);
        rfc_kill_proxy_trans(me(), t);  // the requesting node's proxy of t
        s.proxy_left = find_proxy_trans(me(), t) != nullptr;
        end_root(r);
    }));
    EXPECT_EQ(s.stubs_after_self, 1);
    EXPECT_EQ(s.stubs_after_two, 2);
    EXPECT_FALSE(s.unknown_committed);
    EXPECT_TRUE(s.recorded);
    EXPECT_FALSE(s.dead_node_answer);
    EXPECT_EQ(s.kill_unknown, ERR_NO_ROOT_TRANS);
    EXPECT_FALSE(s.proxy_left);
    EXPECT_EQ(aborted.load(), 1);
}

TEST_F(RTransInproc, KillOfARootAbortsItsProxy) {
    bool root_active = true, proxy_left = true;
    ASSERT_TRUE(on_server([&] {
        TransCtl* root = take_trans_ctl();
        bind_trans_thd(curr_thd(), root);
        tx_model->begin_trans(false);
        add_stub(root, me());
        uint64_t t = root->l_tid;
        rebind_own_trans();
        TransCtl* p = on_proxy(me(), t, [] { on_trans_abort(on_abort_cb, nullptr); });
        (void)p;
        kill_root_trans(t);
        root_active = root->active;
        proxy_left = find_proxy_trans(me(), t) != nullptr;
        if (root->active) {
            bind_trans_thd(curr_thd(), root);
            tx_model->abort_trans(root);
            rebind_own_trans();
        }
        give_trans_ctl(root);
        abort_proxy_trans(me(), t);
    }));
    EXPECT_FALSE(root_active);
    EXPECT_FALSE(proxy_left);
    EXPECT_EQ(aborted.load(), 1);
}

// A kill that meets a commit already posted to the proxies would undo the
// root and abort the proxies that had not committed yet, while others kept
// the commit: such a root is not killed, and its commit ends whole.
TEST_F(RTransInproc, ARootWhoseCommitWasPostedIsNotKilled) {
    bool root_active = false, proxy_left = false, posted = false;
    ASSERT_TRUE(on_server([&] {
        TransCtl* root = take_trans_ctl();
        bind_trans_thd(curr_thd(), root);
        tx_model->begin_trans(false);
        add_stub(root, me());
        uint64_t t = root->l_tid;
        rebind_own_trans();
        proxy_of(root);
        posted = mark_commit_posted(root);
        kill_root_trans(t);
        root_active = root->active && root->l_tid == t;
        proxy_left = find_proxy_trans(me(), t) != nullptr;
        bind_trans_thd(curr_thd(), root);
        if (root->active) tx_model->commit_trans(root);
        rebind_own_trans();
        give_trans_ctl(root);
        abort_proxy_trans(me(), t);
    }));
    EXPECT_TRUE(posted);
    EXPECT_TRUE(root_active);
    EXPECT_TRUE(proxy_left);
    EXPECT_EQ(aborted.load(), 0);
    EXPECT_EQ(committed.load(), 1);  // the commit went on to its end
}

// A proxy that called another node: that node acts in a proxy of the
// proxy (here, through the own node, a proxy of (this node, the proxy's
// id)), which the proxy keeps as its own participant. The root's commit and
// rollback reach it through the proxy, the proxy answers only once it
// answered, the copies' acknowledgements for the proxy's id count on the
// proxy; a proxy whose root died ends its participant as it ends itself.
TEST_F(RTransInproc, AProxyCarriesItsEndToTheProxiesOfItsCalls) {
    enum Kind { COMMIT, ROLLBACK, DEAD_ROOT_COMMITTED, DEAD_ROOT_UNDECIDED };
    struct Case {
        const char* what;
        Kind kind;
        int committed, aborted;
    } cases[] = {
        {"the root's commit reaches the proxy of the proxy before the root's commit ends", COMMIT, 1, 0},
        {"the root's rollback undoes the proxy of the proxy; the root's end removes it", ROLLBACK, 0, 1},
        {"the middle's root died and a peer committed: the proxy of the proxy commits too", DEAD_ROOT_COMMITTED, 1, 0},
        {"the middle's root died and no peer committed: the proxy of the proxy is aborted", DEAD_ROOT_UNDECIDED, 0, 1},
    };
    uint64_t dead_root = 778000333;
    for (const Case& c : cases) {
        reset_seen();
        bool middle_left = true, inner_left = true, kept_after_rollback = false;
        int32_t counted = -1;
        ASSERT_TRUE(on_server([&] {
            const bool dead = c.kind == DEAD_ROOT_COMMITTED || c.kind == DEAD_ROOT_UNDECIDED;
            TransCtl* r = dead ? nullptr : begin_root();
            const uint16_t root_node = dead ? 2 : me();
            const uint64_t t = dead ? ++dead_root : r->l_tid;
            if (c.kind == DEAD_ROOT_COMMITTED) {
                // A peer's proxy of the same dead root, committed by it.
                on_proxy(2, t, [] {});
                forge(2, t, RTRANS_COMMIT, 0, 900777);
                for (int i = 0; i < 200 && find_proxy_trans(2, t); i++) usleep(10 * 1000);
            }
            // The middle proxy, which called this node: its participant.
            TransCtl* mid = on_proxy(root_node, t, [] {});
            const uint64_t mt = mid->l_tid;
            add_stub(mid, me());
            // One copy acknowledgement its participant's change asked for:
            // it comes to this node for the middle proxy's id.
            pthread_mutex_lock(trans_op_mutex(mid));
            mid->want_sync++;
            pthread_mutex_unlock(trans_op_mutex(mid));
            on_dsync_resp(me(), mt);
            counted = mid->done_sync;
            on_proxy(me(), mt, [] {
                on_trans_commit(on_commit_cb, nullptr);
                on_trans_abort(on_abort_cb, nullptr);
            });
            switch (c.kind) {
            case COMMIT: tx_model->commit_trans(r); break;
            case ROLLBACK:
                tx_model->rollback_trans(r);
                kept_after_rollback = find_proxy_trans(me(), mt) != nullptr;
                tx_model->commit_trans(r);
                break;
            case DEAD_ROOT_COMMITTED:
            case DEAD_ROOT_UNDECIDED: {
                const uint16_t peers[] = {me()};
                end_dead_root_proxy(2, t, peers, c.kind == DEAD_ROOT_COMMITTED ? 1 : 0);
                break;
            }
            }
            middle_left = find_proxy_trans(root_node, t) != nullptr;
            // The root's commit waited for the participant; the end of a
            // dead root's proxy only posts to it (its callbacks run after it
            // left the table).
            for (int i = 0; dead && i < 300 && committed.load() + aborted.load() == 0; i++) usleep(10 * 1000);
            inner_left = find_proxy_trans(me(), mt) != nullptr;
            if (inner_left) abort_proxy_trans(me(), mt);
        })) << c.what;
        EXPECT_EQ(counted, 1) << c.what;
        EXPECT_FALSE(middle_left) << c.what;
        EXPECT_FALSE(inner_left) << c.what;
        if (c.kind == ROLLBACK) EXPECT_TRUE(kept_after_rollback) << c.what;
        EXPECT_EQ(committed.load(), c.committed) << c.what;
        EXPECT_EQ(aborted.load(), c.aborted) << c.what;
    }
}

// The middle node killed: the root here stops waiting for its answer, and
// this node's proxy of the middle's proxy (its root's node now dead, no
// survivor that committed it) is rolled back by the node-death step.
TEST_F(RTransInproc, TheMiddleOfAProxyOfAProxyKilled) {
    int32_t done = -1;
    bool inner_left = true;
    ASSERT_TRUE(on_server([&] {
        tx_model->begin_trans(false);
        TransCtl* r = curr_trans();
        add_stub(r, 2, 1);  // the middle, on node 2, awaits the commit's answer
        pthread_mutex_lock(trans_op_mutex(r));
        r->rtrans_sent = 1;
        r->rtrans_done = 0;
        pthread_mutex_unlock(trans_op_mutex(r));
        // The middle proxy's id on node 2 names this node's proxy of it.
        on_proxy(2, 5151, [] {
            on_trans_commit(on_commit_cb, nullptr);
            on_trans_abort(on_abort_cb, nullptr);
        });
        trans_on_node_dead(2);
        done = r->rtrans_done;
        inner_left = find_proxy_trans(2, 5151) != nullptr;
        mark_dead_proxy(2);
        r->stub_node_dead = 0;
        end_root(r);
    }));
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(inner_left);
    EXPECT_EQ(committed.load(), 0);
    EXPECT_EQ(aborted.load(), 1);
}

// A step of a proxy's commit that can fail runs at the prepare: the proxy
// answers "no" with its error, and stays, to be rolled back with the whole
// transaction (nothing was committed anywhere).
TEST_F(RTransInproc, APrepareRunsTheProxysFailingStepsAndAnswersNo) {
    int32_t no = 0;
    bool kept = false, left = true;
    ASSERT_TRUE(on_server([&] {
        TransCtl* r = begin_root();
        uint64_t t = r->l_tid;
        on_proxy(me(), t, [] {
            on_trans_abort(on_abort_cb, nullptr);
            on_trans_precommit(failing_cmd_ok, nullptr);
        });
        send_rtrans_ctls(r, RTRANS_PREPARE, 0);
        wait_rtrans_acks(r);
        no = r->rtrans_err;
        r->rtrans_err = 0;
        kept = find_proxy_trans(me(), t) != nullptr;
        roll_back_root(r);
        left = find_proxy_trans(me(), t) != nullptr;
    }));
    EXPECT_EQ(no, ERR_DATA_FORMAT);
    EXPECT_TRUE(kept);
    EXPECT_FALSE(left);
    EXPECT_EQ(aborted.load(), 1);
}

// A prepare of a proxy with nothing left to run only marks it prepared: the
// thread that delivers it does so and answers, without the hand-over to the
// line's thread. A proxy with a step to run, or a prepare that arrives while
// an earlier message of its transaction is still served, takes the line.
TEST_F(RTransInproc, APrepareWithNothingToRunIsAnsweredAsItArrivesAndOnlyThen) {
    enum Kind { BARE, PRECOMMIT, BEHIND_ROLLBACK };
    struct Case {
        const char* what;
        Kind kind;
        bool in_place;
    } cases[] = {
        {"nothing left to run: prepared and answered as it is delivered", BARE, true},
        {"a deferred step to run: the line runs it, then answers", PRECOMMIT, false},
        {"behind a command rollback of the same transaction still running: after it", BEHIND_ROLLBACK, false},
    };
    for (const Case& c : cases) {
        reset_seen();
        precommits = 0;
        int64_t before = __atomic_load_n(&rtrans_in_place_num, __ATOMIC_SEQ_CST);
        int32_t done_at_once = -1;
        int errs_when_answered = -1;
        int16_t state = -1;
        ASSERT_TRUE(on_server([&] {
            TransCtl* r = begin_root();
            uint64_t t = r->l_tid;
            TransCtl* p = aborting_proxy(r, c.kind == PRECOMMIT, c.kind == BEHIND_ROLLBACK ? slow_cmd_err : nullptr);
            if (c.kind == BEHIND_ROLLBACK) forge(me(), t, RTRANS_ROLLBACK_CMD, 1);
            send_rtrans_ctls(r, RTRANS_PREPARE, 0);
            pthread_mutex_lock(trans_op_mutex(r));
            done_at_once = r->rtrans_done;
            pthread_mutex_unlock(trans_op_mutex(r));
            wait_rtrans_acks(r);
            errs_when_answered = cmd_errs.load();
            state = p->gts_state;
            roll_back_root(r);
        })) << c.what;
        EXPECT_EQ(__atomic_load_n(&rtrans_in_place_num, __ATOMIC_SEQ_CST) - before, c.in_place ? 1 : 0) << c.what;
        if (c.in_place) EXPECT_EQ(done_at_once, 1) << c.what;
        if (c.kind != BEHIND_ROLLBACK) EXPECT_EQ(state, 2) << c.what;
        if (c.kind == PRECOMMIT) EXPECT_EQ(precommits.load(), 1) << c.what;
        if (c.kind == BEHIND_ROLLBACK) EXPECT_EQ(errs_when_answered, 1) << c.what;
    }
}

}  // namespace

namespace {

// The copy's side of a change its root flagged (an autocommit statement's):
// the proxy is marked prepared once the change is applied, only when its
// prepare would only mark it; a later change without the flag takes the
// mark back, but never a mark the prepare round set.
TEST_F(RTransInproc, AFlaggedChangePreparesAProxyWithNothingLeftToRun) {
    enum Step { FLAGGED, PLAIN, ROUND };
    struct Case {
        const char* what;
        bool precommit;            // the proxy has a deferred step to run
        std::vector<Step> steps;
        bool last_says_prepared;   // what the last change's acknowledgement says
        int16_t state;             // gts_state at the end
    } cases[] = {
        {"a flagged change", false, {FLAGGED}, true, 2},
        {"a flagged change, a deferred step left", true, {FLAGGED}, false, 0},
        {"a change without the flag", false, {PLAIN}, false, 0},
        {"flagged, then one without the flag: taken back", false, {FLAGGED, PLAIN}, false, 0},
        {"flagged, the round's prepare, then one without: kept", false, {FLAGGED, ROUND, PLAIN}, false, 2},
        {"flagged twice", false, {FLAGGED, FLAGGED}, true, 2},
    };
    for (const Case& c : cases) {
        bool said = false;
        int16_t state = -1;
        ASSERT_TRUE(on_server([&] {
            TransCtl* r = begin_root();
            TransCtl* p = aborting_proxy(r, c.precommit);
            for (Step s : c.steps) {
                if (s == ROUND) {
                    send_rtrans_ctls(r, RTRANS_PREPARE, 0);
                    wait_rtrans_acks(r);
                    continue;
                }
                said = proxy_prepared_with_change(p, s == FLAGGED);
            }
            state = p->gts_state;
            roll_back_root(r);
        })) << c.what;
        EXPECT_EQ(said, c.last_says_prepared) << c.what;
        EXPECT_EQ(state, c.state) << c.what;
    }
    // A root's own block is never prepared so (its changes applied on a
    // copy here bind to it).
    bool said = true;
    ASSERT_TRUE(on_server([&] {
        TransCtl* r = begin_root();
        said = proxy_prepared_with_change(r, true);
        roll_back_root(r);
    }));
    EXPECT_FALSE(said);
}

// The root's prepare round leaves out a node only when everything that
// reached it was a flagged change or a let change and every flagged
// change's acknowledgement said prepared; such a node counts as answered.
TEST_F(RTransInproc, ThePrepareRoundLeavesOutOnlyNodesPreparedByTheirChanges) {
    struct Case {
        const char* what;
        uint8_t by_changes;
        uint32_t flagged, prepped;
        bool asked;  // the node still gets the prepare
    } cases[] = {
        {"every flagged change acknowledged prepared", 1, 2, 2, false},
        {"only let changes reached it", 1, 0, 0, false},
        {"one acknowledgement did not say prepared", 1, 2, 1, true},
        {"something else reached it too", 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        int64_t skipped0 = __atomic_load_n(&rtrans_prep_skip_num, __ATOMIC_SEQ_CST);
        int64_t in_place0 = __atomic_load_n(&rtrans_in_place_num, __ATOMIC_SEQ_CST);
        int32_t sent = -1;
        uint16_t stub_state = 0;
        ASSERT_TRUE(on_server([&] {
            TransCtl* r = begin_root();
            RStub* s = (RStub*)r->rstubs;
            s->by_changes = c.by_changes;
            s->flagged = c.flagged;
            s->prepped = c.prepped;
            on_proxy(me(), r->l_tid, [] { on_trans_abort(on_abort_cb, nullptr); });
            send_rtrans_prepares(r, 0);
            sent = r->rtrans_sent;
            wait_rtrans_acks(r);
            stub_state = s->state;
            roll_back_root(r);
        })) << c.what;
        EXPECT_EQ(sent, c.asked ? 1 : 0) << c.what;
        EXPECT_EQ(stub_state, 2) << c.what << ": answered either way";
        EXPECT_EQ(__atomic_load_n(&rtrans_prep_skip_num, __ATOMIC_SEQ_CST) - skipped0, c.asked ? 0 : 1) << c.what;
        EXPECT_EQ(__atomic_load_n(&rtrans_in_place_num, __ATOMIC_SEQ_CST) - in_place0, c.asked ? 1 : 0) << c.what;
    }
    // What reached a node, as the senders record it: a flagged change and
    // its prepared acknowledgement leave the node out; a row call or a
    // change without the flag to the same node puts it back for good. The
    // acknowledgement of a change a row call made may come before the
    // call's answer names its node (ack_first): one that says prepared
    // stands for a flagged change there, one that does not keeps the node
    // in the round.
    struct Use {
        const char* what;
        std::vector<StubUse> uses;
        bool ack_first;
        bool said;  // the acknowledgement says prepared
        uint8_t by_changes;
        uint32_t flagged, prepped;
    } uses[] = {
        {"a flagged change", {STUB_PREPARE_WITH}, false, true, 1, 1, 1},
        {"a let change, then a flagged one", {STUB_LET, STUB_PREPARE_WITH}, false, true, 1, 1, 1},
        {"a flagged change, then a row call", {STUB_PREPARE_WITH, STUB_PROXY}, false, true, 0, 1, 1},
        {"a row call, then a flagged change", {STUB_PROXY, STUB_PREPARE_WITH}, false, true, 0, 1, 1},
        {"the prepared acknowledgement before the answer", {STUB_PREPARE_WITH}, true, true, 1, 1, 1},
        {"an unprepared acknowledgement before the answer", {STUB_PREPARE_WITH}, true, false, 0, 1, 0},
        {"the prepared acknowledgement first, then a row call", {STUB_PREPARE_WITH, STUB_PROXY}, true, true, 0, 1,
         1},
    };
    const uint16_t other = (uint16_t)(me() == 2 ? 3 : 2);
    for (const Use& u : uses) {
        uint8_t by = 9;
        uint32_t flagged = 9, prepped = 9;
        ASSERT_TRUE(on_server([&] {
            tx_model->begin_trans(false);
            TransCtl* r = curr_trans();
            // Each flagged change asks for an acknowledgement, which says
            // prepared.
            for (StubUse use : u.uses) {
                const bool flagged_change = use == STUB_PREPARE_WITH;
                if (flagged_change && u.ack_first) on_dsync_resp(other, r->l_tid, u.said);
                create_rtrans_stub_as(r, other, flagged_change ? 1 : 0, use);
                if (flagged_change && !u.ack_first) on_dsync_resp(other, r->l_tid, u.said);
            }
            RStub* s = (RStub*)r->rstubs;
            by = s->by_changes;
            flagged = s->flagged;
            prepped = s->prepped;
            // The other node is not in this one's table: nothing waits for it.
            r->want_sync = r->done_sync = 0;
            r->stub_node_dead = 0;
            roll_back_root(r);
        })) << u.what;
        EXPECT_EQ(by, u.by_changes) << u.what;
        EXPECT_EQ(flagged, u.flagged) << u.what;
        EXPECT_EQ(prepped, u.prepped) << u.what;
    }
}

}  // namespace
