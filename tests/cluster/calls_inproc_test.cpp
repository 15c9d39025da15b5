// The remote calls, multi-node calls and the pipe on a server booted in the
// test program, through its own node (every message takes the dispatch and
// task road a remote one takes): answers and errors reach the caller, chains
// are joined before a handler reads them, a dead or unknown target is
// refused before anything is sent, stale and forged answers change nothing,
// pipes carry large streams at small and large windows, and a kill wakes a
// thread waiting on a call or a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/clu_key.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "cluster/wait_tok.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "catalog/auth.h"
#include "session/dbc.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "storage/encryptor.h"
#include "types/binary/binary.h"
#include "types/core/lmvar.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/inproc_server.h"
#include "transaction/gts.h"

namespace {

enum { OP_ECHO = 62, OP_ECHO_VAR = 95, RMC_OP_ECHO = 58, OP_HOLD = 63, RMC_OP_HOLD = 52, RPC_OP_HOLD = 11, RPC_OP_HASH = 25,
       RPC_OP_SHORT = 13 };  // numbers no operation of this build serves

// Handlers that keep their answer until the test lets them go (30 s at
// most), so that their caller waits on the call meanwhile.
std::atomic<int> held{0}, released{0};
std::atomic<bool> let_go{false};
void hold_until_let_go() {
    held++;
    for (int i = 0; i < 3000 && !let_go; i++) usleep(10 * 1000);
}
void hold_rfc(MsgReader&, MsgWriter& out, MsgBuff*) {
    hold_until_let_go();
    out.put_i4(7);
    released++;
}
void hold_rmc(MsgBuff*, const uint8_t*, int32_t, uint8_t* out, int32_t* alen) {
    hold_until_let_go();
    int32_t v = 7;
    memcpy(out, &v, 4);
    *alen = 4;
    released++;
}
// A test stream: byte i of stream s is the table's byte (i + s * 7919) mod
// its length, a prime, so that a byte lost, doubled or moved between
// message buffers shows.
struct Pattern {
    static const std::vector<uint8_t>& table() {
        static std::vector<uint8_t> t = [] {
            std::vector<uint8_t> v(1000003);
            uint64_t x = 88172645463325252ull;
            for (uint8_t& b : v) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                b = (uint8_t)(x >> 24);
            }
            return v;
        }();
        return t;
    }
    size_t at;
    explicit Pattern(int s) : at((size_t)s * 7919) {}
    void fill(uint8_t* b, int n) {
        const std::vector<uint8_t>& t = table();
        while (n > 0) {
            size_t k = std::min<size_t>((size_t)n, t.size() - at);
            memcpy(b, t.data() + at, k);
            b += k;
            n -= (int)k;
            at = (at + k) % t.size();
        }
    }
};

// Reads u64 n and n bytes, which must be stream 1 (the count of bytes that
// differ is answered), then sends n bytes of stream 2 back.
void hash_pipe(RpcPipe* p) {
    uint64_t n = 0;
    rpc_read(p, &n, 8);
    Pattern want(1), back(2);
    std::vector<uint8_t> got(65536), exp(65536);
    uint64_t bad = 0;
    for (uint64_t done = 0; done < n;) {
        int k = (int)std::min<uint64_t>(got.size(), n - done);
        rpc_read(p, got.data(), k);
        want.fill(exp.data(), k);
        if (memcmp(got.data(), exp.data(), (size_t)k) != 0)
            for (int i = 0; i < k; i++) bad += got[i] != exp[i];
        done += (uint64_t)k;
    }
    rpc_send(p, &bad, 8);
    for (uint64_t done = 0; done < n;) {
        int k = (int)std::min<uint64_t>(got.size(), n - done);
        back.fill(got.data(), k);
        rpc_send(p, got.data(), k);
        done += (uint64_t)k;
    }
}

// A short operation (served in place when it can be): its request names
// what it does, each run is counted, and so are those in place.
//   1: answers 41;  2: answers three buffers of a pattern;
//   3: waits for a lock another thread holds, answers what wait_unlock gave;
//   4: refuses in place itself, then answers 44.
std::atomic<int> short_runs{0}, short_in_place{0};
// The lock case 3 waits for; each case takes another (a holder's
// transaction may keep what it released until it ends).
std::atomic<uint64_t> short_lock{0x3A5A000000000077ull};
void short_pipe(RpcPipe* p) {
    int32_t what = 0;
    rpc_read(p, &what, 4);
    short_runs++;
    if (rpc_in_place(p)) short_in_place++;
    int32_t v = 0;
    switch (what) {
    case 1: v = 41; break;
    case 2: {
        std::vector<uint8_t> b((size_t)msg_data_size * 3);
        for (size_t i = 0; i < b.size(); i++) b[i] = (uint8_t)(i * 7);
        rpc_send(p, b.data(), (int)b.size());
        v = 42;
        break;
    }
    case 3: v = wait_unlock(short_lock, 30000); break;
    case 4:
        rpc_refuse_in_place(p);
        v = 44;
        break;
    }
    rpc_send(p, &v, 4);
}

// The remote call of the same (op_short): 1 answers 41, 3 waits for the lock.
int op_short;
void short_rfc(MsgReader& in, MsgWriter& out, MsgBuff*) {
    int32_t what = in.i4();
    short_runs++;
    if (curr_thd()->no_block) short_in_place++;
    out.put_i4(what == 3 ? wait_unlock(short_lock, 30000) : 41);
}

void hold_pipe(RpcPipe* p) {
    uint8_t first = 0;
    rpc_read(p, &first, 1);
    hold_until_let_go();
    released++;
    int32_t v = 7;
    rpc_send(p, &v, 4);
}

// A test operation: answers the sum of its i4 arguments and the length of
// its data item (so that a chained request shows whole).
void echo_op(MsgReader& in, MsgWriter& out, MsgBuff*) {
    int32_t n = in.i4();
    int64_t sum = 0;
    for (int32_t i = 0; i < n; i++) sum += in.i4();
    int32_t len = 0;
    in.data(&len);
    if (sum < 0) lm_raise(3, ERR_DATA_FORMAT);
    out.put_u8((uint64_t)sum);
    out.put_i4(len);
}

// Answers the value cell it was sent, as it read it.
void echo_var_op(MsgReader& in, MsgWriter& out, MsgBuff*) {
    LMVar v{};
    in.var(&v);
    out.put_var(&v);
}

void rmc_echo(MsgBuff*, const uint8_t* p, int32_t len, uint8_t* out, int32_t* alen) {
    int32_t v = len >= 4 ? *(const int32_t*)p : -1;
    v += my_node_id;
    memcpy(out, &v, 4);
    *alen = 4;
}

class CallsInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_calls_", "", nullptr));
        set_rfc_op(OP_ECHO, echo_op);
        set_rmc_op(RMC_OP_ECHO, rmc_echo);
        set_rfc_op(OP_HOLD, hold_rfc);
        set_rfc_op(OP_ECHO_VAR, echo_var_op);
        set_rmc_op(RMC_OP_HOLD, hold_rmc);
        set_rpc_op(RPC_OP_HOLD, hold_pipe);
        set_rpc_op(RPC_OP_HASH, hash_pipe);
        ASSERT_EQ(replace_rpc_op(RPC_OP_SHORT, short_pipe), nullptr);
        set_rpc_op_short(RPC_OP_SHORT);
        // The highest remote call number no operation of this build serves.
        for (int op = RFC_OP_MAX; op > 0 && !op_short; op--) {
            RfcOpFn had = replace_rfc_op(op, short_rfc);
            if (!had) op_short = op;
            else replace_rfc_op(op, had);
        }
        ASSERT_GT(op_short, 0);
        set_rfc_op_short(op_short);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool CallsInproc::up = false;

TEST_F(CallsInproc, RemoteCallsAnswerRaiseAndJoinChains) {
    struct Case {
        const char* what;
        int args;        // i4 arguments 1..args
        int data_len;    // bytes of the data item
        bool negative;   // the handler raises
        int64_t sum;
        int err;
    } cases[] = {
        {"one buffer", 3, 10, false, 6, 0},
        {"a request over three buffers", 2, 20000, false, 3, 0},
        {"the handler's error comes back", 1, 0, true, 0, ERR_DATA_FORMAT},
    };
    for (const Case& c : cases) {
        int err = -1;
        int64_t sum = -1;
        int32_t len = -1;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                MsgWriter w;
                w.begin(46);
                w.put_i4(c.args);
                for (int i = 1; i <= c.args; i++) w.put_i4(c.negative ? -i : i);
                std::string d((size_t)c.data_len, 'x');
                w.put_data(d.data(), c.data_len);
                MsgBuff* r = rfc_call((uint16_t)my_node_id, OP_ECHO, w);
                MsgReader in = MsgReader::of(r);
                sum = (int64_t)in.u8();
                len = in.i4();
                free_udp_buff(r);
            });
        })) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        if (!c.err) {
            EXPECT_EQ(sum, c.sum) << c.what;
            EXPECT_EQ(len, c.data_len) << c.what;
        }
    }
}

// One thread's calls, whose answers come at once or after a hold past the
// caller's look for them: each ends with its own answer or error, a held
// one with its late answer (the sleep after a look that missed), and the
// calls after it, which sleep at once and then look again, with theirs.
TEST_F(CallsInproc, CallsAnsweredAtOnceOrAfterAHoldEachGetTheirOwnAnswer) {
    held = 0;
    released = 0;
    let_go = false;
    std::atomic<Thd*> who{nullptr};
    std::vector<std::string> got;
    std::thread caller([&] {
        on_server([&] {
            who = curr_thd();
            auto echo = [&](int32_t v, bool negative) {
                std::string out;
                int err = error_of([&] {
                    MsgWriter w;
                    w.begin(46);
                    w.put_i4(1);
                    w.put_i4(negative ? -v : v);
                    w.put_data("", 0);
                    MsgBuff* r = rfc_call((uint16_t)my_node_id, OP_ECHO, w);
                    MsgReader in = MsgReader::of(r);
                    out = std::to_string((int64_t)in.u8());
                    free_udp_buff(r);
                });
                return err ? "error " + std::to_string(err) : out;
            };
            for (int v : {5, 6}) got.push_back(echo(v, false));
            int err = error_of([&] {
                MsgWriter w;
                w.begin(46);
                MsgBuff* r = rfc_call((uint16_t)my_node_id, OP_HOLD, w);
                MsgReader in = MsgReader::of(r);
                got.push_back("held " + std::to_string(in.i4()));
                free_udp_buff(r);
            });
            if (err) got.push_back("held: error " + std::to_string(err));
            got.push_back(echo(8, true));
            for (int v : {9, 10, 11}) got.push_back(echo(v, false));
        });
    });
    bool waiting = false;
    for (int i = 0; i < 3000 && !waiting; i++) {
        Thd* t = who.load();
        waiting = t && held.load() > 0 && __atomic_load_n(&t->wait_state, __ATOMIC_SEQ_CST) == 15;
        if (!waiting) usleep(10 * 1000);
    }
    EXPECT_TRUE(waiting);
    usleep(20 * 1000);  // well past the look: the caller sleeps on its token
    let_go = true;
    caller.join();
    const std::vector<std::string> want = {"5", "6", "held 7", "error " + std::to_string(ERR_DATA_FORMAT), "9", "10",
                                           "11"};
    EXPECT_EQ(got, want);
    EXPECT_EQ(released.load(), 1);
}

TEST_F(CallsInproc, UnservedOpsAndDeadTargetsAreRefused) {
    struct Case {
        const char* what;
        uint16_t node;
        uint16_t op;
        int err;
    } cases[] = {
        {"an operation no layer serves", (uint16_t)my_node_id, 0, ERR_NO_SUPPORT},
        {"an operation past the table", (uint16_t)my_node_id, 900, ERR_NO_SUPPORT},
        {"node 0", 0, OP_ECHO, ERR_CLU_NODE_LOST},
        {"a node not in the table", 7, OP_ECHO, ERR_CLU_NODE_LOST},
    };
    for (const Case& c : cases) {
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                MsgWriter w;
                w.begin(46);
                w.put_i4(0);
                free_udp_buff(rfc_call(c.node, c.op, w));
            });
        })) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}

// An operation number has one handler: the boot above registered every
// layer's operations, and a second handler for a number (or a number past
// the table) stops the start with its reason on the console, so that two
// owners never serve each other's calls; the same handler again changes
// nothing.
TEST_F(CallsInproc, AnOperationNumberHasOneHandler) {
    set_rfc_op(OP_ECHO, echo_op);
    struct Case {
        const char* what;
        int op;
        const char* text;
    } cases[] = {
        {"the full-text let split's number", 107, "remote call operation 107 is registered twice, by two handlers"},
        {"a free number taken by the test", OP_ECHO, "remote call operation 62 is registered twice"},
        {"a number past the table", RFC_OP_MAX + 1, "is outside the table"},
        {"a negative number", -1, "is outside the table"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(
            {
                dup2(2, 1);
                set_rfc_op(c.op, hold_rfc);
            },
            testing::ExitedWithCode(3), c.text)
            << c.what;
    // The multi-node call and pipe tables keep the same rule.
    struct Other {
        const char* what;
        void (*take)();
        const char* text;
    } others[] = {
        {"the DDL notice's multi-node call", [] { set_rmc_op(34, hold_rmc); },
         "multi-node call operation 34 is registered twice"},
        {"a multi-node call past the table", [] { set_rmc_op(RMC_OP_MAX + 1, hold_rmc); }, "is outside the table"},
        {"the store sync's pipe", [] { set_rpc_op(RPC_OP_SYNC_GSTORES, hold_pipe); },
         "pipe operation 5 is registered twice"},
        {"a pipe past the table", [] { set_rpc_op(RPC_OP_MAX + 1, hold_pipe); }, "is outside the table"},
    };
    for (const Other& c : others)
        EXPECT_EXIT(
            {
                dup2(2, 1);
                c.take();
            },
            testing::ExitedWithCode(3), c.text)
            << c.what;
}

// The pseudo-clock calls: 159 hands out the clock master's next global
// value, 160 tells a node's value; a raise through 160 counts only from the
// other node of the clock pair (this node has none), and trailing bytes are
// refused.
TEST_F(CallsInproc, TheClockCallsHandOutAndTellTheGlobalValue) {
    auto call = [](uint16_t op, const std::string& args, uint64_t& v) {
        return error_of([&] {
            MsgWriter w;
            w.begin(46);
            if (!args.empty()) w.put_any(args.data(), (int32_t)args.size());
            MsgBuff* r = rfc_call((uint16_t)my_node_id, op, w);
            MsgReader in = MsgReader::of(r);
            v = in.u8();
            free_udp_buff(r);
        });
    };
    uint64_t before = 0, a = 0, b = 0, told = 0, x = 0;
    std::string raise(8, '\0');
    uint64_t high = current_global_pesudo_clock() + 1000000;
    memcpy(raise.data(), &high, 8);
    int errs[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(on_server([&] {
        before = current_global_pesudo_clock();
        EXPECT_EQ(call(159, "", a), 0);
        EXPECT_EQ(call(159, "", b), 0);
        EXPECT_EQ(call(160, "", told), 0);
        errs[0] = call(159, "x", x);
        errs[1] = call(160, raise, x);
        errs[2] = call(160, "abcd", x);
        errs[3] = call(160, raise + "x", x);
    }));
    EXPECT_GT(a, before);
    EXPECT_EQ(b, a + 1);
    EXPECT_GE(told, b);
    for (int e : errs) EXPECT_EQ(e, ERR_DATA_FORMAT);
    EXPECT_LT(current_global_pesudo_clock(), high);  // the refused raise changed nothing
}

TEST_F(CallsInproc, AReaderRefusesLengthsPastTheMessage) {
    uint8_t p[6] = {5, 0, 'a', 'b', 'c', 'd'};  // a data item of 5 bytes, 4 there
    int err = -1;
    ASSERT_TRUE(on_server([&] {
        err = error_of([&] {
            MsgReader r(p, sizeof p);
            r.data();
        });
    }));
    EXPECT_EQ(err, ERR_DATA_FORMAT);
    int err2 = -1;
    ASSERT_TRUE(on_server([&] {
        err2 = error_of([&] {
            MsgWriter w;
            w.begin(46);
            std::string big(70000, 'b');
            try {
                w.put_data(big.data(), (int32_t)big.size());
            } catch (...) {
                w.discard();
                throw;
            }
            w.discard();
        });
    }));
    EXPECT_EQ(err2, ERR_DATA_FORMAT);
}

TEST_F(CallsInproc, MultiNodeCallsCollectAnswersAndRefuseDeadTargets) {
    int32_t got[2] = {-1, -1};
    int err = -1;
    ASSERT_TRUE(on_server([&] {
        err = error_of([&] {
            int32_t me = my_node_id;
            int32_t v = 40;
            rmc_call(&me, 1, RMC_OP_ECHO, &v, 4, got, 4, 4, RMC_STRICT);
        });
    }));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got[0], 40 + my_node_id);
    // A strict call with a node that is not alive sends nothing and raises.
    int strict = -1, notice = -1;
    ASSERT_TRUE(on_server([&] {
        int32_t ids[2] = {my_node_id, 9};
        strict = error_of([&] { rmc_call(ids, 2, RMC_OP_ECHO, nullptr, 0, nullptr, 0, 0, RMC_STRICT); });
        notice = error_of([&] { rmc_call(ids, 2, RMC_OP_ECHO, nullptr, 0, nullptr, 0, 0, RMC_NOTICE); });
    }));
    EXPECT_EQ(strict, ERR_CLU_NODE_LOST);
    EXPECT_EQ(notice, 0);  // the live target answered; the left-out one is dropped
    // An empty target list returns at once.
    int empty = -1;
    ASSERT_TRUE(on_server([&] { empty = error_of([&] { rmc_call(nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, RMC_STRICT); }); }));
    EXPECT_EQ(empty, 0);
    // An operation nobody serves is answered with the error, not left waiting.
    int unserved = -1;
    ASSERT_TRUE(on_server([&] {
        int32_t me = my_node_id;
        unserved = error_of([&] { rmc_call(&me, 1, 57, nullptr, 0, nullptr, 0, 0, RMC_STRICT); });
    }));
    EXPECT_EQ(unserved, ERR_NO_SUPPORT);
    // The cluster administration calls on one node.
    NodeLoad load{};
    bool answered = false;
    ASSERT_TRUE(on_server([&] {
        int32_t me = my_node_id;
        rmc_get_node_load(&me, 1, &load, &answered);
    }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(load.cpu, 50);
}

// A target declared dead while a call waits on it: a bounded question (the
// nodes' load of the node views) goes on without it, the target counted as
// not answered; a strict call fails with 22001. The death is played by the
// release of the waits on this node's id while its handler holds the answer.
TEST_F(CallsInproc, ATargetThatDiesDuringACallEndsItsWait) {
    for (bool bounded : {true, false}) {
        SCOPED_TRACE(bounded ? "bounded" : "strict");
        held = 0;
        released = 0;
        let_go = false;
        std::atomic<Thd*> who{nullptr};
        std::atomic<int> err{-1};
        bool answered = true;
        std::thread caller([&] {
            ASSERT_TRUE(on_server([&] {
                who = curr_thd();
                err = error_of([&] {
                    int32_t me = my_node_id, got = 0;
                    if (bounded)
                        rmc_call_within(&me, 1, RMC_OP_HOLD, nullptr, 0, &got, 4, 4, 30000, &answered);
                    else
                        rmc_call(&me, 1, RMC_OP_HOLD, nullptr, 0, &got, 4, 4, RMC_STRICT);
                });
            }));
        });
        bool waiting = false;
        for (int i = 0; i < 3000 && !waiting; i++) {
            Thd* t = who.load();
            waiting = t && held.load() > 0 && __atomic_load_n(&t->wait_state, __ATOMIC_SEQ_CST) == 16;
            if (!waiting) usleep(10 * 1000);
        }
        EXPECT_TRUE(waiting);
        if (waiting) rmc_on_node_dead((uint16_t)my_node_id);
        else let_go = true;
        caller.join();
        EXPECT_EQ(released.load(), 0) << "woken by the answer, not by the death";
        EXPECT_EQ(err.load(), bounded ? 0 : ERR_CLU_NODE_LOST);
        if (bounded) EXPECT_FALSE(answered);
        let_go = true;
        for (int i = 0; i < 3000 && released.load() == 0; i++) usleep(10 * 1000);
    }
}

TEST_F(CallsInproc, StaleAndForgedTokensFindNothing) {
    uint64_t tok = wait_tok_open();
    wait_tok_close(tok);
    EXPECT_FALSE(wait_tok_wake(tok));       // closed: stale
    EXPECT_FALSE(wait_tok_wake(tok ^ 2));   // another generation
    EXPECT_FALSE(wait_tok_wake(~0ull));     // no such slot
    uint64_t live = wait_tok_open();
    EXPECT_TRUE(wait_tok_wake(live));
    EXPECT_TRUE(wait_tok_timedwait(live, 1000));
    wait_tok_close(live);
}

TEST_F(CallsInproc, PipesCarryLongStreamsAtEveryWindow) {
    struct Case {
        int window;
        int64_t mb;
    } cases[] = {{2, 8}, {8, 32}, {63, 100}};
    for (const Case& c : cases) {
        int saved = rpc_wind_num;
        rpc_wind_num = c.window;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                RpcPipe* p = rpc_begin((uint16_t)my_node_id, RPC_OP_TEST_SEND);
                std::vector<char> chunk(1024, 'p');
                int32_t n = 1024;
                for (int64_t i = 0; i < c.mb * 1024; i++) {
                    rpc_send(p, &n, 4);
                    rpc_send(p, chunk.data(), n);
                }
                int32_t end = 0;
                rpc_send(p, &end, 4);
                rpc_stop(p);
            });
        })) << c.window;
        rpc_wind_num = saved;
        EXPECT_EQ(err, 0) << "window " << c.window;
    }
    // A chunk length outside 0 to 1024 fails the stream at the reader.
    int bad = -1;
    ASSERT_TRUE(on_server([&] {
        bad = error_of([&] {
            RpcPipe* p = rpc_begin((uint16_t)my_node_id, RPC_OP_TEST_SEND);
            int32_t n = 4096;
            rpc_send(p, &n, 4);
            rpc_stop(p);
        });
    }));
    EXPECT_EQ(bad, ERR_NO_SUPPORT);
    // An operation with no handler fails, and nothing stays open.
    int none = -1;
    ASSERT_TRUE(on_server([&] {
        none = error_of([&] {
            RpcPipe* p = rpc_begin((uint16_t)my_node_id, 52);
            rpc_stop(p);
        });
    }));
    EXPECT_EQ(none, ERR_NO_SUPPORT);
    // The serving end closes just after its answer left (a busy machine
    // lets the opener see the answer first): nothing stays open (10 s).
    for (int i = 0; i < 1000 && rpc_open_num() != 0; i++) usleep(10 * 1000);
    EXPECT_EQ(rpc_open_num(), 0);
}

TEST_F(CallsInproc, ThePollStreamListsTheNodeTable) {
    int32_t first = -1, end = -1;
    ASSERT_TRUE(on_server([&] {
        RpcPipe* p = rpc_begin((uint16_t)my_node_id, RPC_OP_POLL_CLU_CFG);
        rpc_flush(p);
        uint8_t entry[4 + 4 + 4 + 4 + 8];
        rpc_read(p, &first, 4);
        rpc_read(p, entry + 4, (int)sizeof entry - 4);
        for (int g = 0; g < msg_gate_num; g++) {
            uint8_t gate[6];
            rpc_read(p, gate, 6);
        }
        rpc_read(p, &end, 4);
        rpc_stop(p);
    }));
    EXPECT_EQ(first, my_node_id);
    EXPECT_EQ(end, 0);
}

// The encryptor copy (multi-node operation 51) through the dispatcher: the
// key sealed under the cluster key is unsealed and the encryptor created
// under the master's id; a damaged seal or another cluster key is refused
// with the encryptor error and creates nothing.
TEST_F(CallsInproc, TheEncryptorCopyCarriesItsKeySealed) {
    uint8_t k1[CLU_KEY_LEN], k2[CLU_KEY_LEN];
    for (int i = 0; i < CLU_KEY_LEN; i++) k1[i] = (uint8_t)(i + 9), k2[i] = (uint8_t)(i + 10);
    set_cluster_key(k1);
    int32_t me = my_node_id, before = -1, after = -1, id_of = -1;
    int flipped = -1, other_key = -1, ok = -1;
    ASSERT_TRUE(on_server([&] {
        before = encryptor_count();
        uint16_t id = (uint16_t)(before + 1);
        uint8_t p[RMC_ENCRYPTOR_CALL_MAX];
        int32_t n = make_encryptor_call(p, id, "copy51", 6, "sealed-key-51", 13);
        EXPECT_EQ(std::string((const char*)p, (size_t)n).find("sealed-key-51"), std::string::npos);
        std::vector<uint8_t> bad(p, p + n);
        bad[(size_t)n - 5] ^= 0x20;
        flipped = error_of([&] { rmc_call(&me, 1, 51, bad.data(), n, nullptr, 0, 0, RMC_STRICT); });
        set_cluster_key(k2);
        other_key = error_of([&] { rmc_call(&me, 1, 51, p, n, nullptr, 0, 0, RMC_STRICT); });
        set_cluster_key(k1);
        ok = error_of([&] { rmc_call(&me, 1, 51, p, n, nullptr, 0, 0, RMC_STRICT); });
        after = encryptor_count();
        id_of = get_encryptor_id("copy51", 6);
    }));
    EXPECT_EQ(flipped, ERR_ENCRYPTOR_ERR);
    EXPECT_EQ(other_key, ERR_ENCRYPTOR_ERR);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(id_of, before + 1);
}

// Pipe operation 60 through the pipe dispatcher: the list this node sends
// (keys sealed) reads back on it unchanged.
TEST_F(CallsInproc, TheEncryptorListStreamsSealed) {
    uint8_t k1[CLU_KEY_LEN];
    for (int i = 0; i < CLU_KEY_LEN; i++) k1[i] = (uint8_t)(i + 9);
    set_cluster_key(k1);
    int32_t before = -1, after = -1;
    int err = -1;
    ASSERT_TRUE(on_server([&] {
        before = encryptor_count();
        err = error_of([&] {
            RpcPipe* p = rpc_begin((uint16_t)my_node_id, 60);
            rpc_flush(p);
            read_encryptor_list([](void* pp, void* bytes, int32_t len) { rpc_read((RpcPipe*)pp, bytes, len); }, p);
            rpc_stop(p);
        });
        after = encryptor_count();
    }));
    EXPECT_EQ(err, 0);
    EXPECT_GE(before, 1);
    EXPECT_EQ(after, before);
}

}  // namespace

// A kill of the caller's transaction (the session kill's road), or its
// client's cancel ('.' on the session's socket), wakes a thread that waits
// for a remote call's answer, a multi-node call's answers, a pipe's data or
// a pipe's send credit with the abort error, while the serving side still
// holds its answer; a kill naming another transaction leaves it waiting;
// the late answer finds nothing and no pipe stays open.
TEST_F(CallsInproc, AKillOrACancelWakesAThreadWaitingOnACallOrAPipe) {
    struct Case {
        const char* what;
        uint16_t wait_state;
        std::function<void()> call;
    } cases[] = {
        {"a remote call's answer", 15,
         [] {
             MsgWriter w;
             w.begin(46);
             free_udp_buff(rfc_call((uint16_t)my_node_id, OP_HOLD, w));
         }},
        {"a multi-node call's answers", 16,
         [] {
             int32_t me = my_node_id, got = 0;
             rmc_call(&me, 1, RMC_OP_HOLD, nullptr, 0, &got, 4, 4, RMC_STRICT);
         }},
        {"a pipe's data", 19,
         [] {
             RpcPipe* p = rpc_begin((uint16_t)my_node_id, RPC_OP_HOLD);
             try {
                 uint8_t first = 0;
                 rpc_send(p, &first, 1);
                 rpc_flush(p);
                 int32_t v = 0;
                 rpc_read(p, &v, 4);
             } catch (const LMEx&) {
                 rpc_abort(p);  // as the statement's error boundary does
                 throw;
             }
             rpc_stop(p);
         }},
        {"a pipe's send credit", 20,
         [] {
             RpcPipe* p = rpc_begin((uint16_t)my_node_id, RPC_OP_HOLD);
             try {
                 std::vector<char> bulk(40 * 8192, 'k');  // past a window of 2
                 rpc_send(p, bulk.data(), (int)bulk.size());
             } catch (const LMEx&) {
                 rpc_abort(p);
                 throw;
             }
             rpc_stop(p);
         }},
    };
    int saved = rpc_wind_num;
    rpc_wind_num = 2;
    for (int cancel = 0; cancel < 2; cancel++)
    for (const Case& c : cases) {
        SCOPED_TRACE(cancel ? "the client's cancel" : "a kill");
        held = 0;
        released = 0;
        let_go = false;
        std::atomic<Thd*> who{nullptr};
        std::atomic<uint64_t> tid{0};
        std::atomic<int> err{-1};
        // The client's side of a session: the caller serves it while it
        // waits (a socket pair in place of its connection).
        int sv[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        alignas(TcpDBC) static char raw[sizeof(TcpDBC)];
        memset(raw, 0, sizeof raw);
        TcpDBC* client = (TcpDBC*)raw;
        client->dbc.conn_type = CONN_TCP;
        client->dbc.alive = 1;
        client->dbc.state = DBC_BUSY;
        client->dbc.test_in = tcp_test_in;
        client->sock = sv[0];
        std::thread caller([&] {
            on_server_in_db(SYSDBA_ID, [&] {
                TransCtl* t = curr_trans();
                tid = t ? t->l_tid : 0;
                Thd* me = curr_thd();
                DBC* own = me->dbc;
                if (cancel) me->dbc = &client->dbc;
                who = me;
                err = error_of(c.call);
                me->dbc = own;
            });
        });
        bool waiting = false;
        for (int i = 0; i < 3000 && !waiting; i++) {
            Thd* t = who.load();
            waiting = t && held.load() > 0 && __atomic_load_n(&t->wait_state, __ATOMIC_SEQ_CST) == c.wait_state;
            if (!waiting) usleep(10 * 1000);
        }
        EXPECT_TRUE(waiting) << c.what;
        if (waiting && cancel) {
            EXPECT_EQ(write(sv[1], ".", 1), 1);
        } else if (waiting) {
            EXPECT_FALSE(abort_remote_waiter(who.load(), tid.load() + 1)) << c.what;
            kill_trans_thd(who.load(), tid.load());
        }
        caller.join();
        close(sv[0]);
        close(sv[1]);
        EXPECT_EQ(released.load(), 0) << c.what << ": woken by the kill, not by the answer";
        EXPECT_EQ(err.load(), ERR_ABORT) << c.what;
        let_go = true;
        for (int i = 0; i < 3000 && (released.load() == 0 || rpc_open_num() != 0); i++) usleep(10 * 1000);
        EXPECT_EQ(rpc_open_num(), 0) << c.what;
    }
    rpc_wind_num = saved;
    // The call road still serves after the late answers were dropped.
    int32_t me = my_node_id, v = 40, got = 0;
    ASSERT_TRUE(on_server([&] { rmc_call(&me, 1, RMC_OP_ECHO, &v, 4, &got, 4, 4, RMC_STRICT); }));
    EXPECT_EQ(got, 40 + my_node_id);
}

// A LOB value travels with its body whatever the form of its descriptor
// (owned, referenced, inline in the descriptor), through a chain of buffers
// when it is long, and comes back as a descriptor over the receiver's own
// copy with its character set; an object value is refused before sending.
TEST_F(CallsInproc, ALobValueTravelsWithItsBody) {
    struct Case {
        const char* what;
        char form;
        uint32_t n;
        uint8_t charset;
    } cases[] = {
        {"owned, in one buffer", LOB_OWNED, 9, 0},
        {"referenced, over three buffers", LOB_REF, 20000, 0},
        {"inline in its descriptor", LOB_INLINE, 5, 0},
        {"inline, its cell counting the data (an array's)", 'L', 30, 0},
        {"empty", LOB_OWNED, 0, 0},
        {"a CLOB keeps its character set", LOB_OWNED, 40, 7},
    };
    for (const Case& c : cases) {
        std::string body(c.n, 0);
        for (uint32_t i = 0; i < c.n; i++) body[i] = (char)('a' + i % 23);
        std::string got = "unset";
        int charset = -1, err = -1;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                LMVar cell{};
                if (c.form == LOB_INLINE || c.form == 'L') {
                    char* blk = (char*)mc_alloc0(curr_mem(), 16 + c.n);
                    Blob* b = (Blob*)blk;
                    b->kind[0] = (uint8_t)LOB_INLINE;
                    b->length = c.n;
                    memcpy(blk + 8, body.data(), c.n);
                    cell.len = c.form == 'L' ? 8 + c.n : 16;
                    cell.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
                    cell.value.ptr = blk;
                } else if (c.form == LOB_REF) {
                    set_lob_ref(&cell, body.data(), c.n);
                } else {
                    set_lob_owned(&cell, body.data(), c.n);
                }
                lob_of(&cell)->charset = c.charset;
                MsgWriter w;
                w.begin(46);
                w.put_var(&cell);
                MsgBuff* r = rfc_call((uint16_t)my_node_id, OP_ECHO_VAR, w);
                MsgReader in = MsgReader::of(r);
                LMVar back{};
                in.var(&back);
                Blob* b = lob_of(&back);
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(blob_kind(b), LOB_OWNED);
                got.assign(b->ptr, b->length);
                charset = b->charset;
                free_udp_buff(r);
            });
        })) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(got, body) << c.what;
        EXPECT_EQ(charset, c.charset) << c.what;
    }
    int object = -1;
    ASSERT_TRUE(on_server([&] {
        object = error_of([&] {
            int32_t obj[8] = {1001};
            LMVar cell{};
            cell.len = 16;
            cell.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
            cell.value.ptr = obj;
            MsgWriter w;
            w.begin(46);
            try {
                w.put_var(&cell);
            } catch (...) {
                w.discard();
                throw;
            }
            w.discard();
        });
    }));
    EXPECT_EQ(object, ERR_NO_SUPPORT);
}

// A descriptor cell that did not come from the writer is refused: another
// form (an address or a LOB id of the sender's), a body past the message, a
// descriptor of another size.
TEST_F(CallsInproc, AMalformedLobCellIsRefused) {
    auto cell_bytes = [](uint16_t desc_size, int kind, uint64_t word, uint32_t length, uint32_t sent) {
        std::vector<uint8_t> b;
        LMVar img{};
        img.len = 16;
        img.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        put<uint16_t>(b, 32);
        b.insert(b.end(), (uint8_t*)&img, (uint8_t*)&img + 32);
        Blob d{};
        d.kind[0] = (uint8_t)kind;
        d.length = length;
        d.lob_id = word;
        put<uint16_t>(b, desc_size);
        b.insert(b.end(), (uint8_t*)&d, (uint8_t*)&d + 16);
        b.insert(b.end(), sent, (uint8_t)'z');
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int err;
    } cases[] = {
        {"the writer's form", cell_bytes(16, LOB_OWNED, 0, 4, 4), 0},
        {"a stored LOB's id", cell_bytes(16, LOB_STORED, 77, 4, 4), ERR_DATA_FORMAT},
        {"an address", cell_bytes(16, LOB_REF, 0x7f0000001000ull, 4, 4), ERR_DATA_FORMAT},
        {"a body past the message", cell_bytes(16, LOB_OWNED, 0, 5000, 10), ERR_DATA_FORMAT},
        {"a descriptor of 8 bytes", cell_bytes(8, LOB_OWNED, 0, 4, 4), ERR_DATA_FORMAT},
        {"a length past 2 GB", cell_bytes(16, LOB_OWNED, 0, 0x90000000u, 4), ERR_DATA_FORMAT},
    };
    for (const Case& c : cases) {
        int err = -1;
        std::string got;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                MsgReader r(c.bytes.data(), (int32_t)c.bytes.size());
                LMVar v{};
                r.var(&v);
                Blob* b = lob_of(&v);
                if (b) got.assign(b->ptr, b->length);
            });
        })) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        if (!c.err) EXPECT_EQ(got, "zzzz") << c.what;
    }
}

// Streams arrive intact in both directions at windows 2, 8 and 63: 100 MB
// of a pattern to the serving end, which checks every byte, and as much of
// another pattern back, checked by the opener.
TEST_F(CallsInproc, PipesCarryEveryByteIntactBothWays) {
    int saved = rpc_wind_num;
    for (int window : {2, 8, 63}) {
        rpc_wind_num = window;
        uint64_t bad_there = ~0ull, bad_here = ~0ull;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                const uint64_t n = 100ull << 20;
                RpcPipe* p = rpc_begin((uint16_t)my_node_id, RPC_OP_HASH);
                Pattern out(1), in(2);
                std::vector<uint8_t> b(65536 + 7), e(65536 + 7);
                rpc_send(p, &n, 8);
                // Odd sizes, so that writes straddle the message buffers.
                for (uint64_t done = 0; done < n;) {
                    int k = (int)std::min<uint64_t>(65536 + 7, n - done);
                    out.fill(b.data(), k);
                    rpc_send(p, b.data(), k);
                    done += (uint64_t)k;
                }
                rpc_flush(p);
                rpc_read(p, &bad_there, 8);
                bad_here = 0;
                for (uint64_t done = 0; done < n;) {
                    int k = (int)std::min<uint64_t>(4093, n - done);
                    rpc_read(p, b.data(), k);
                    in.fill(e.data(), k);
                    if (memcmp(b.data(), e.data(), (size_t)k) != 0)
                        for (int i = 0; i < k; i++) bad_here += b[i] != e[i];
                    done += (uint64_t)k;
                }
                rpc_stop(p);
            });
        })) << window;
        EXPECT_EQ(err, 0) << "window " << window;
        EXPECT_EQ(bad_there, 0u) << "window " << window;
        EXPECT_EQ(bad_here, 0u) << "window " << window;
    }
    rpc_wind_num = saved;
}

// Value cells through a call: a NULL cell goes as its 34 bytes without the
// out-of-line flag its sender left on it, an inline value as 34 bytes, a
// 9-byte string as 34 + 2 + 9 and comes back out of line ending in a zero
// byte, and 8 bytes the sender held out of line come back inline.
TEST_F(CallsInproc, ValueCellsTravelInTheirShortestForm) {
    struct Case {
        const char* what;
        uint8_t flags;
        std::string data;  // out-of-line bytes ("" with flags 0x08: inline i4 7)
        int32_t wire;
        bool null_back, out_back;
    } cases[] = {
        {"a NULL cell left out of line", VAR_OUT_LINE, "", 34, true, false},
        {"an inline value", VAR_NOT_NULL, "", 34, false, false},
        {"9 bytes", VAR_NOT_NULL | VAR_OUT_LINE, "ninebytes", 45, false, true},
        {"8 bytes out of line", VAR_NOT_NULL | VAR_OUT_LINE, "eightbyt", 44, false, false},
    };
    for (const Case& c : cases) {
        int32_t wire = -1;
        bool null_back = false, out_back = false;
        std::string back;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                LMVar cell{};
                cell.flags = c.flags;
                if (c.flags & VAR_OUT_LINE) {
                    cell.len = (uint32_t)c.data.size();
                    cell.value.ptr = (void*)c.data.data();
                } else if (c.flags & VAR_NOT_NULL) {
                    cell.len = 4;
                    cell.value.i4 = 7;
                }
                MsgWriter w;
                w.begin(46);
                w.put_var(&cell);
                wire = (int32_t)w.close()->head.len - CALL_HEAD;  // rfc_call closes it again
                MsgBuff* r = rfc_call((uint16_t)my_node_id, OP_ECHO_VAR, w);
                MsgReader in = MsgReader::of(r);
                LMVar v{};
                in.var(&v);
                null_back = var_is_null(&v);
                out_back = (v.flags & VAR_OUT_LINE) != 0;
                if (!null_back) back.assign(var_data(&v), v.len + (out_back ? 1 : 0));
                free_udp_buff(r);
            });
        })) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(wire, c.wire) << c.what;
        EXPECT_EQ(null_back, c.null_back) << c.what;
        EXPECT_EQ(out_back, c.out_back) << c.what;
        if (c.out_back) EXPECT_EQ(back, c.data + std::string(1, '\0')) << c.what;
        else if (!c.data.empty()) EXPECT_EQ(back, c.data) << c.what;
    }
}

// A short request (a pipe's or a remote call's) that arrives on a receive
// thread is served there (no hand-over to a task thread); whatever would
// make that thread wait or send more than one buffer goes to a task
// instead, which answers from the start: the opener reads one whole answer
// either way. (The own node's
// post dispatches in the posting thread, which plays the receive thread.)
TEST_F(CallsInproc, AShortRequestIsServedInPlaceUnlessItWouldWait) {
    // For case 3 another thread holds the lock it waits for, until the
    // refusal of its in-place run was counted (30 s at most).
    std::atomic<int> holding{0};
    std::atomic<bool> let_lock_go{false};

    struct Case {
        int32_t what;
        bool mark;     // the opener marks the request short (false: a remote call)
        int in_place;  // runs in place (0 or 1)
        int runs;      // runs in all: a refused one runs again in a task
        int32_t answer;
    } cases[] = {
        {1, true, 1, 1, 41},
        {1, false, 0, 1, 41},  // not marked: a task serves it
        {2, true, 1, 2, 42},   // a second reply buffer
        {3, true, 1, 2, -1},   // a lock wait: the task waits until the lock is freed
        {4, true, 1, 2, 44},   // the operation's own refusal
        {1, false, 1, 1, 41},  // the remote call, in place
        {3, false, 1, 2, -1},  // the remote call's lock wait
    };
    int i = 0;
    for (const Case& k : cases) {
        std::thread holder, releaser;
        bool rfc = i++ >= 5;
        int64_t* served = rfc ? &rfc_in_place_num : &rpc_in_place_num;
        int64_t* refusals = rfc ? &rfc_in_place_refused : &rpc_in_place_refused;
        int runs0 = short_runs, place0 = short_in_place;
        int64_t served0 = *served, refused0 = *refusals;
        bool refused = k.runs == 2;
        if (k.what == 3) {
            holding = 0;
            let_lock_go = false;
            short_lock++;
            holder = std::thread([&] {
                ASSERT_TRUE(on_server([&] {
                    EXPECT_EQ(lock(short_lock, LOCK_X, 1000), LOCK_GRANTED);
                    holding = 1;
                    for (int i = 0; i < 3000 && !let_lock_go; i++) usleep(10 * 1000);
                    unlock(short_lock, LOCK_X);
                }));
            });
            for (int i = 0; i < 3000 && !holding; i++) usleep(10 * 1000);
            if (holding.load() != 1) {
                let_lock_go = true;
                holder.join();
                FAIL() << "the lock was not taken";
            }
            releaser = std::thread([&, refusals, refused0] {
                for (int i = 0; i < 3000 && __atomic_load_n(refusals, __ATOMIC_RELAXED) == refused0; i++)
                    usleep(10 * 1000);
                let_lock_go = true;
            });
        }
        int32_t got = -1;
        int err = -1;
        std::vector<uint8_t> body;
        ASSERT_TRUE(on_server([&] {
            err = error_of([&] {
                MsgBuff* r = nullptr;
                RpcPipe* p = nullptr;
                {
                    AsReceiveThread as_receiver;
                    if (rfc) {
                        MsgWriter w;
                        w.begin(46);
                        w.put_i4(k.what);
                        r = rfc_call((uint16_t)my_node_id, (uint16_t)op_short, w);
                    } else {
                        p = rpc_begin((uint16_t)my_node_id, RPC_OP_SHORT);
                        if (k.mark) rpc_mark_short(p);
                        rpc_send(p, &k.what, 4);
                        rpc_flush(p);
                    }
                }
                if (rfc) {
                    MsgReader in = MsgReader::of(r);
                    got = in.i4();
                    free_udp_buff(r);
                    return;
                }
                if (k.what == 2) {
                    body.resize((size_t)msg_data_size * 3);
                    rpc_read(p, body.data(), (int)body.size());
                }
                rpc_read(p, &got, 4);
                rpc_stop(p);
            });
        })) << k.what;
        EXPECT_EQ(err, 0) << k.what;
        EXPECT_EQ(got, k.answer) << k.what;
        EXPECT_EQ(short_in_place - place0, k.in_place) << k.what;
        EXPECT_EQ(short_runs - runs0, k.runs) << k.what;
        EXPECT_EQ(*served - served0, k.in_place && !refused ? 1 : 0) << k.what;
        EXPECT_EQ(*refusals - refused0, refused ? 1 : 0) << k.what;
        bool pattern = true;
        for (size_t i = 0; i < body.size(); i++) pattern = pattern && body[i] == (uint8_t)(i * 7);
        EXPECT_TRUE(pattern) << "the task's answer alone reached the opener";
        let_lock_go = true;
        if (releaser.joinable()) releaser.join();
        if (holder.joinable()) holder.join();
    }
    for (int i = 0; i < 1000 && rpc_open_num() != 0; i++) usleep(10 * 1000);
    EXPECT_EQ(rpc_open_num(), 0);
}
