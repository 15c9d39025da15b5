// The remote calls, multi-node calls and the pipe on a server booted in the
// test program, through its own node (every message takes the dispatch and
// task road a remote one takes): answers and errors reach the caller, chains
// are joined before a handler reads them, a dead or unknown target is
// refused before anything is sent, stale and forged answers change nothing,
// and pipes carry large streams at small and large windows.
#include <gtest/gtest.h>

#include <cstring>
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
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/encryptor.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/inproc_server.h"
#include "transaction/gts.h"

namespace {

enum { OP_ECHO = 150, RMC_OP_ECHO = 58 };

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
    ASSERT_TRUE(on_server([&] {
        int32_t me = my_node_id;
        rmc_get_node_load(&me, 1, &load);
    }));
    EXPECT_EQ(load.cpu, 50);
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
