// A commit that captured DDL waits for the change-log node's acknowledgement;
// on one node, before the capture service starts, the node answers at once.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "capture/modi.h"
#include "catalog/cache.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "tests/transaction/tx_support.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

// Drives capture on a single node that the suite set-up boots once: each test opens a transaction,
// sends items with the modi_ functions and ends the transaction itself. The list at modify_stubs
// links sending to ending, as it must be empty again after a commit or a rollback. The trace log
// is read back through slurp, which gives an empty string when the file cannot be opened.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Capture : ::testing::Test {
    static void SetUpTestSuite() {
        tx::setup();
        // Loaded only when no earlier suite in this process has done so.
        if (!clu_nodes) load_cluster_setups(nullptr);
        init_catalog_cache(1024);
        init_msg_buffs();
        init_trans_proxy(64, 2);
        init_modi_sender();
        modi_single_node_boot();
    }
    static void TearDownTestSuite() { tx::teardown(); }
};

TEST_F(Capture, ForcedDdlCommitIsAcknowledgedBeforeTheServiceStarts) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    // Taken before the commit, since the trace line looked up afterwards names the transaction by
    // it.
    uint64_t tid = ctl->l_tid;
    modi_send_ddl(10, 1, 1, 0, 77, "DROP TABLE T1", nullptr, true);
    ASSERT_TRUE(ctl->modify_stubs);
    EXPECT_EQ(((RStub*)ctl->modify_stubs)->node, 1);
    tx_model->commit_trans(ctl);  // returns only once the acknowledgement came
    EXPECT_EQ(ctl->modify_stubs, nullptr);
    char want[96];
    // The closing parenthesis keeps the id 12 from matching a line about 123.
    snprintf(want, sizeof want, "immediate modi resp  before modi_srv_started trans(1,%ld)", (long)tid);
    EXPECT_NE(slurp("./LMLOG/TRACE.LOG").find(want), std::string::npos);
}

TEST_F(Capture, UnregisteredDdlIsNotSentAndRollbackReleasesStubs) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    modi_send_ddl(8, 1, 1, 0, 78, "CREATE VIEW V AS SELECT 1", nullptr, false);
    EXPECT_EQ(ctl->modify_stubs, nullptr);
    modi_send_ddl(10, 1, 1, 0, 79, "DROP TABLE T2", nullptr, true);
    ASSERT_TRUE(ctl->modify_stubs);
    tx_model->rollback_trans(ctl);
    EXPECT_EQ(ctl->modify_stubs, nullptr);
    tx_model->commit_trans(ctl);
}

TEST_F(Capture, SchemaPrefixQuotesTheName) {
    EXPECT_STREQ(modi_schema_prefix("S1"), "SET SCHEMA TO \"S1\";");
    // A quote inside the name is doubled, so the text after it stays part of the name.
    EXPECT_STREQ(modi_schema_prefix("a\";DROP"), "SET SCHEMA TO \"a\"\";DROP\";");
    EXPECT_STREQ(modi_schema_prefix(nullptr), "");
}

TEST_F(Capture, LongTextChainsAndRepeatsTheHeader) {
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    MsgBuff* first = modi_new_item(10, 1, 5, 0, ctl);
    MsgBuff* cur = first;
    // With its 4-byte length the text takes msg_data_size + 104 bytes: the first buffer is filled
    // and 104 bytes go to the second.
    std::string text((size_t)msg_data_size + 100, 'x');
    uint32_t n = (uint32_t)text.size();
    modi_put_fixed(cur, &n, 4);
    modi_put_bytes(cur, text.data(), n);
    modi_close_item(cur);
    ASSERT_TRUE(first->next);
    EXPECT_EQ(first->next, cur);
    EXPECT_EQ(first->head.len, 80u + (uint32_t)msg_data_size);
    EXPECT_EQ(((MsgModiDat*)first->data())->data_cnt, 0u);
    EXPECT_EQ(((MsgModiDat*)cur->data())->data_cnt, 104u);
    // Bytes 24 to 75 are compared; data_cnt differs between the buffers (0 and 104).
    EXPECT_EQ(memcmp(first->data() + 24, cur->data() + 24, 52), 0);  // same item fields
    free_udp_buff(first);
    tx_model->commit_trans(ctl);
}

}  // namespace
