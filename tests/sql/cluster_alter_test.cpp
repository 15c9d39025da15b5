// ALTER CLUSTER over a cluster.ini in a temporary tree: the description
// checks, the node table and the rewritten file after an add or a drop, the
// message bytes, a failed write leaving file and table as they were; and a
// server of its own stopped by the statement.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "capture/modi.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "links/native.h"
#include "runtime/error.h"
#include "sql/ddl_cluster.h"
#include "sql/raw_nodes.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

const char* const kFile =
    "#MAX_NODES=6    MASTER_GRPS=1    PROTOCOL='udp'    MSG_PORT_NUM=1    MAX_SEND_WIN=64    MSG_HAVE_CRC=1    "
    "MERGE_SMALL_MSG=0    MSG_SIZE=16384    TIMEOUT=20000    RPC_WINDOW=100    EJE_WINDOW=1000    "
    "MAX_SHAKE_TIME=30    MY_NID=0001    CHECK_RACK=0    \r\n"
    " NID=0001  RACK=0001  PORTS='127.0.0.1:10000'  ROLE='MSQW'  LPU=4  STORE_WEIGHT=3  STATE=DETECT;\r\n"
    " NID=0002  RACK=0002  PORTS='127.0.0.2:10000'  ROLE='MSQ'  LPU=2  STORE_WEIGHT=5  STATE=DETECT;\r\n"
    " NID=0003  RACK=0001  PORTS='127.0.0.3:11000'  ROLE='SWG'  LPU=1  STORE_WEIGHT=10  STATE=DETECT;\r\n";

class CluAlter : public ::testing::Test {
protected:
    TempInstall inst;
    std::string path;

    static void SetUpTestSuite() { init_msg_buffs(); }
    void SetUp() override {
        inst.make("clu_alter_", "BIN", 0755);
        path = inst.setup + "/cluster.ini";
        write_file(path, kFile, 0666);
        CluLoadErr err;
        ASSERT_EQ(read_cluster_setups(path.c_str(), &err), CLU_LOADED) << err.text;
        clu_nodes[0].state = NODE_ALIVE;  // this node runs
        modi_node_num = 1;
        modi_srv_tab[0] = ModiSrv{3, 1};
    }
    void TearDown() override {
        modi_node_num = 0;
        memset(modi_srv_tab, 0, sizeof modi_srv_tab);
        reset_cluster_setups();
        inst.remove();
    }

    // The error index of the statement, 0 when it ran.
    static int alter(int32_t action, int32_t node, const char* describe = nullptr) {
        AlterCluStmt s{};
        s.action = action;
        s.node = node;
        s.describe = (char*)describe;
        try {
            alter_cluster(&s);
        } catch (LMEx& e) {
            clear_thd_error();
            return e.idx;
        }
        return 0;
    }
};

TEST_F(CluAlter, DescriptionsAreCheckedBeforeAnythingChanges) {
    const char* ok_tail = " PORTS='127.0.0.4:10000' ROLE='SQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT";
    struct Case {
        int32_t node;
        std::string describe;
        int idx;
    } cases[] = {
        {0, std::string("RACK=1") + ok_tail, 1134},
        {7, std::string("RACK=1") + ok_tail, 1134},  // above MAX_NODES
        {2, "RACK=1 PORTS='127.0.0.2:10000' ROLE='MSQ' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1161},
        {4, "RACK=1 PORTS='127.0.0.4:10000' ROLE='MSQ' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1134},  // M beyond 2
        {4, "RACK=1 PORTS='127.0.0.4:10000' ROLE='SS' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1134},
        {4, "RACK=1 PORTS='127.0.0.4:10000' ROLE='SX' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1134},
        {4, "RACK=1 PORTS='127.0.0.4:10000' ROLE='S' LPU=1 STORE_WEIGHT=0 STATE=DETECT", 1134},
        {4, "RACK=1 PORTS='127.0.0.4:10000' ROLE='S' LPU=1 STORE_WEIGHT=11 STATE=DETECT", 1134},
        {4, "RACK=1 PORTS='127.0.0.4:70000' ROLE='S' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1134},  // bad port
        {4, "PORTS='127.0.0.4:10000' RACK=1 ROLE='S' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1134},  // out of order
        {4, "RACK=0 PORTS='127.0.0.4:10000' ROLE='S' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1134},
        {4, "RACK=25 PORTS='127.0.0.4:10000' ROLE='S' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1134},
        {4, "RACK=1 PORTS='127.0.0.4:10000' ROLE='S' LPU=1 STORE_WEIGHT=3", 1134},  // STATE missing
        // A second capture node must differ in parity from node 3.
        {5, "RACK=1 PORTS='127.0.0.5:10000' ROLE='SG' LPU=1 STORE_WEIGHT=3 STATE=DETECT", 1134},
    };
    for (const Case& c : cases) EXPECT_EQ(alter(CLU_ALT_ADD, c.node, c.describe.c_str()), c.idx) << c.describe;
    EXPECT_EQ(read_file(path), kFile);
    EXPECT_EQ(clu_nodes[3].node_id, 0);
    EXPECT_EQ(clu_node_num, 3);
}

TEST_F(CluAlter, AddWritesTheNodeLineAndTheLists) {
    // Keys in any case; a comment and other characters between items.
    ASSERT_EQ(alter(CLU_ALT_ADD, 4,
                    "rack=2 ; the rack\n ports = \"127.0.0.4:10000\" , role='SQWG' lpu=2 store_weight=4 state=detect"),
              0);
    const CluNode& n = clu_nodes[3];
    EXPECT_EQ(n.node_id, 4);
    EXPECT_EQ(n.rack, 2);
    EXPECT_EQ(n.roles, (uint32_t)(CLU_ROLE_STORE | CLU_ROLE_QUERY | CLU_ROLE_WORK | CLU_ROLE_GATHER));
    EXPECT_EQ(n.state, NODE_INVALID);  // until it joins
    EXPECT_EQ(clu_node_num, 4);
    EXPECT_EQ(stosrvs[stosrv_num - 1], 4);
    EXPECT_EQ(modi_node_num, 2);
    std::string text = read_file(path);
    EXPECT_NE(text.find(" NID=0004  RACK=0002  PORTS='127.0.0.4:10000'  ROLE='SQWG'  LPU=2  STORE_WEIGHT=4  "
                        "STATE=DETECT;\r\n"),
              std::string::npos)
        << text;
    CluLoadErr err;
    EXPECT_EQ(read_cluster_setups(path.c_str(), &err), CLU_LOADED) << err.text;  // the next start reads it
}

TEST_F(CluAlter, DropTakesTheNodeOutUnlessItRuns) {
    clu_nodes[1].state = NODE_ALIVE;
    EXPECT_EQ(alter(CLU_ALT_DROP, 2), ERR_CLU_ONLINE_NODE);
    EXPECT_EQ(alter(CLU_ALT_DROP, 6), 0);  // no such node: nothing
    EXPECT_EQ(read_file(path), kFile);
    ASSERT_EQ(alter(CLU_ALT_DROP, 3), 0);
    EXPECT_EQ(clu_nodes[2].node_id, 0);
    for (int32_t i = 0; i < stosrv_num; i++) EXPECT_NE(stosrvs[i], 3);
    EXPECT_EQ(modi_node_num, 0);
    EXPECT_EQ(read_file(path).find("NID=0003"), std::string::npos);
}

TEST_F(CluAlter, AFailedWriteLeavesFileAndTable) {
    // A directory in the way of the temporary file fails the write, as a
    // full disk would (root may write anywhere, so modes prove nothing).
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
    EXPECT_EQ(alter(CLU_ALT_ADD, 4, "RACK=1 PORTS='127.0.0.4:10000' ROLE='S' LPU=1 STORE_WEIGHT=3 STATE=DETECT"),
              ERR_OPEN_FILE);
    EXPECT_EQ(alter(CLU_ALT_DROP, 3), ERR_OPEN_FILE);
    rmdir((path + ".tmp").c_str());
    EXPECT_EQ(read_file(path), kFile);
    EXPECT_EQ(clu_nodes[3].node_id, 0);
    EXPECT_EQ(clu_nodes[2].node_id, 3);
    EXPECT_EQ(clu_node_num, 3);
    EXPECT_EQ(modi_node_num, 1);
}

TEST_F(CluAlter, MessageBytes) {
    const char* text = "RACK=1 PORTS='127.0.0.4:10000' ROLE='S' LPU=1 STORE_WEIGHT=3 STATE=DETECT";
    AlterCluStmt s{};
    s.action = CLU_ALT_ADD;
    s.node = 4;
    s.describe = (char*)text;
    MsgBuff* m = build_alt_msg(&s);
    const uint8_t* d = m->data();
    uint16_t src, op, len;
    uint32_t total, wpos;
    int32_t action, node;
    memcpy(&src, d + 6, 2);
    memcpy(&total, d + 0x10, 4);
    memcpy(&op, d + 0x1a, 2);
    memcpy(&wpos, d + 0x1c, 4);
    memcpy(&action, d + 56, 4);
    memcpy(&node, d + 60, 4);
    memcpy(&len, d + 64, 2);
    EXPECT_EQ(d[2], 61);
    EXPECT_EQ(src, 1);
    EXPECT_EQ(op & 0x7FFF, 1);
    EXPECT_EQ(wpos, 0u);
    EXPECT_EQ(action, 1);
    EXPECT_EQ(node, 4);
    EXPECT_EQ(len, strlen(text) + 1);
    EXPECT_EQ(std::string((const char*)d + 66), text);
    EXPECT_EQ(d[66 + strlen(text)], 0);
    EXPECT_EQ(total, 56u + 8 + 2 + len);
    free_udp_buff(m);
}

// A change another node sends counts only when that node is a configured
// master that runs; one that fails here changes nothing. This node, not a
// master, does not start a change the others would drop.
TEST_F(CluAlter, AReceivedChangeCountsOnlyFromARunningMaster) {
    const char* text = "RACK=1 PORTS='127.0.0.4:10000' ROLE='S' LPU=1 STORE_WEIGHT=3 STATE=DETECT";
    auto receive = [&](uint16_t src, int32_t node) {
        AlterCluStmt s{};
        s.action = CLU_ALT_ADD;
        s.node = node;
        s.describe = (char*)text;
        MsgBuff* m = build_alt_msg(&s);
        m->head.src = src;
        on_msg_sys_sync(m);
        free_udp_buff(m);
    };
    struct Case {
        const char* what;
        uint16_t src;
        bool src_alive;
        int32_t node;
        bool added;
    } cases[] = {
        {"from a node that is no master", 3, true, 4, false},
        {"from a master that does not run", 2, false, 4, false},
        {"from a node not configured", 6, true, 4, false},
        {"from a running master", 2, true, 4, true},
        // Node 4 is there now: the change fails, is logged and reported to
        // node 2 (which no transport reaches here), and nothing changes.
        {"a change that fails here", 2, true, 4, true},
    };
    for (const Case& c : cases) {
        clu_nodes[1].state = c.src_alive ? NODE_ALIVE : NODE_DEAD;
        clu_nodes[2].state = c.src_alive ? NODE_ALIVE : NODE_DEAD;
        receive(c.src, c.node);
        EXPECT_EQ(clu_nodes[3].node_id, c.added ? 4 : 0) << c.what;
        EXPECT_EQ(clu_node_num, c.added ? 4 : 3) << c.what;
    }
    EXPECT_NE(read_file(path).find("NID=0004"), std::string::npos);
    // A failure report from another node is taken (logged) and changes nothing.
    int32_t report[4] = {CLU_ALT_ADD, 4, 3, 1161};
    MsgBuff* r = alloc_udp_lbuff(0);
    memset(r->data(), 0, ALT_MSG_HEAD + 16);
    r->data()[2] = MSG_SYS_SYNC;
    uint32_t total = ALT_MSG_HEAD + 16;
    uint16_t op = SYS_SYNC_REPORT;
    memcpy(r->data() + 0x10, &total, 4);
    memcpy(r->data() + 0x1a, &op, 2);
    memcpy(r->data() + ALT_MSG_HEAD, report, 16);
    r->head.src = 2;
    on_msg_sys_sync(r);
    free_udp_buff(r);
    EXPECT_EQ(clu_node_num, 4);

    // Not a master here, with another node running: refused before
    // anything changes.
    clu_nodes[0].roles &= ~(uint32_t)CLU_ROLE_MASTER;
    clu_nodes[1].state = NODE_ALIVE;
    EXPECT_EQ(alter(CLU_ALT_DROP, 3), ERR_NO_SUPPORT);
    EXPECT_EQ(clu_nodes[2].node_id, 3);
}

// Stopping its own node ends the server with status 2 after a checkpoint;
// another node cannot be reached and is refused before anything is sent.
class CluAlterServer : public ServerTest {
protected:
    CluAlterServer() : ServerTest("e2e_clu_alter_") {}
};

TEST_F(CluAlterServer, SetOwnNodeOfflineStopsTheServer) {
    ASSERT_NO_FATAL_FAILURE(start());
    RDBC* r = connect();
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(wire_run(r, "ALTER CLUSTER SET NODE 2 OFFLINE"), 22002);  // one node: MAX_NODES is 1
    EXPECT_EQ(wire_run(r, "ALTER CLUSTER DROP NODE 1"), 22010);
    try {
        wire_run(r, "ALTER CLUSTER SET NODE 1 OFFLINE");  // the session ends with the server
    } catch (...) {
        clear_thd_error();
    }
    int st = 0;
    pid_t got = 0;
    for (int i = 0; i < 3000 && got == 0; i++) {
        got = waitpid(srv.pid, &st, WNOHANG);
        if (got == 0) usleep(20000);
    }
    dl_close(r);
    ASSERT_EQ(got, srv.pid) << "the server did not stop within 60 s\n" << srv.out();
    srv.pid = -1;
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 2) << srv.out();
}

}  // namespace
