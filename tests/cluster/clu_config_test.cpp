// cluster.ini: a good file, every refusal with its text, the gate lists, the
// single-node default, the template's bytes and the exit status of a refused
// start.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cluster/clu_config.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "tests/support/test_files.h"

namespace {

// Files written as a program would (fopen's mode, less the umask).
void spit(const std::string& path, const std::string& text) { write_file(path, text, 0666); }

// One KEY=value pair of the header. The value is an owned string so that a test can overwrite it
// in its own copy of the header; the key points at a literal.
struct Kv {
    const char* key;
    std::string val;
};

// The header keys in file order with working values.
std::vector<Kv> good_header() {
    // Position matters here: MissingHeaderKeys pairs entry i with its i-th text, and other tests
    // change entries by index (2 PROTOCOL, 3 MSG_PORT_NUM, 12 MY_NID, 13 CHECK_RACK). A key added
    // or moved here shifts all of these.
    return {{"MAX_NODES", "4"},    {"MASTER_GRPS", "1"},   {"PROTOCOL", "'udp'"},   {"MSG_PORT_NUM", "1"},
            {"MAX_SEND_WIN", "64"}, {"MSG_HAVE_CRC", "1"}, {"MERGE_SMALL_MSG", "0"}, {"MSG_SIZE", "16384"},
            {"TIMEOUT", "20000"},  {"RPC_WINDOW", "100"},  {"EJE_WINDOW", "1000"},  {"MAX_SHAKE_TIME", "30"},
            {"MY_NID", "0002"},    {"CHECK_RACK", "0"}};
}

// Joins the pairs in vector order onto one line, so an erased, inserted or changed entry shows up
// at the same place in the file. ADDR_TYPE is not among them; a test that wants it appends it
// after this text.
std::string header_text(const std::vector<Kv>& h) {
    // The '#' in front of the first key is only a separator.
    std::string s = "#";
    for (const Kv& kv : h) s += std::string(kv.key) + "=" + kv.val + "    ";
    return s + "\r\n";
}

// Nodes 1, 2 and 4, with 3 left out on purpose: GoodFile checks that its slot stays empty, and
// GateLists parses gate lists into it. Nodes 1 and 2 are the masters, on different racks.
const char* const kNodes =
    " NID=0001  RACK=0001  PORTS='127.0.0.1:10000'  ROLE='MSQW'  LPU=4  STORE_WEIGHT=3  STATE=DETECT;\r\n"
    " NID=0002  RACK=0002  PORTS='127.0.0.2:10000'  ROLE='MSQ'  LPU=2  STORE_WEIGHT=5  STATE=DETECT;\r\n"
    " NID=0004  RACK=0001  PORTS='127.0.0.4:11000'  ROLE='SWG'  LPU=1  STORE_WEIGHT=10  STATE=invalid;\r\n";

// Gives each test an installation tree of its own. The loader's results are globals that the tests
// read directly, so they are reset after each test as well.
class CluConfigTest : public ::testing::Test {
protected:
    TempInstall inst;
    std::string dir, setup, path;

    void SetUp() override {
        inst.make("clu_cfg_", "BIN", 0755);
        dir = inst.root;
        setup = inst.setup;
        // Only the name is made here; no file exists until load() writes one.
        // SingleNodeWithoutFile depends on that.
        path = setup + "/cluster.ini";
    }
    void TearDown() override {
        reset_cluster_setups();
        inst.remove();
    }
    // Replaces the file and reads it in one step. Nothing is reset in between, so a test that
    // loads several times runs each load over the globals the last one left, after a refusal too.
    int32_t load(const std::string& text, CluLoadErr* err) {
        spit(path, text);
        return read_cluster_setups(path.c_str(), err);
    }
};

// The address in network byte order, which is how a gate holds it; ports are compared through
// htons or ntohs for the same reason.
uint32_t ip_of(const char* dotted) { return inet_addr(dotted); }

TEST_F(CluConfigTest, GoodFile) {
    CluLoadErr err;
    // A token whose key is not NID ends the node section.
    ASSERT_EQ(load(header_text(good_header()) + kNodes + "OTHER=1\r\n NID=0003 junk", &err), CLU_LOADED) << err.text;
    EXPECT_EQ(max_node_num, 4);
    // The header says 'udp' in lower case, so the protocol name is matched without regard to case.
    EXPECT_EQ(clu_protocol, CLU_PROTO_UDP);
    EXPECT_EQ(msg_gate_num, 1);
    EXPECT_EQ(max_send_win, 64);
    EXPECT_EQ(msg_have_crc, 1);
    EXPECT_EQ(max_msg_size, 16384);
    // The data part is 200 bytes less than MSG_SIZE: 16384 gives 16184.
    EXPECT_EQ(msg_data_size, 16384 - 200);
    EXPECT_EQ(msg_timeout, 20000);
    // The file asks for windows of 100 and 1000. Values this large are brought down, to 63 and
    // 255, and the file still loads, while values that are too small (1 and 0 in Refusals) refuse
    // it.
    EXPECT_EQ(rpc_wind_num, 63);
    EXPECT_EQ(eje_wind_num, 255);
    EXPECT_EQ(max_shake_time, 30);
    EXPECT_EQ(clu_addr_type, CLU_ADDR_IPV4);  // left out: the node lines follow
    EXPECT_EQ(my_node_id, 2);
    // The highest node number counts, not the number of node lines: three lines ending at NID 4
    // give 4. It is not MAX_NODES either, as the template test shows with MAX_NODES 32 and a count
    // of 3.
    EXPECT_EQ(clu_node_num, 4);
    EXPECT_EQ(sto_zones_num, 1);

    // A node's record sits at its number less one, so slot 0 is node 1 and slot 3 is node 4,
    // whatever the gaps between them.
    EXPECT_EQ(clu_nodes[0].node_id, 1);
    EXPECT_EQ(clu_nodes[0].roles, CLU_ROLE_MASTER | CLU_ROLE_STORE | CLU_ROLE_QUERY | CLU_ROLE_WORK);
    EXPECT_EQ(clu_nodes[0].gates[0].ip, ip_of("127.0.0.1"));
    EXPECT_EQ(clu_nodes[0].gates[0].port, htons(10000));
    EXPECT_EQ(clu_nodes[0].lpu, 4);
    EXPECT_EQ(clu_nodes[0].state, NODE_DETECT);
    // The second master starts as standby; this node is alive.
    EXPECT_EQ(clu_nodes[1].roles, CLU_ROLE_MASTER | CLU_ROLE_STANDBY | CLU_ROLE_STORE | CLU_ROLE_QUERY);
    EXPECT_EQ(clu_nodes[1].rack, 2);
    EXPECT_EQ(clu_nodes[1].state, NODE_ALIVE);
    // No line names node 3: its slot keeps the number 0 and the state INVALID, which is how a gap
    // in the table looks.
    EXPECT_EQ(clu_nodes[2].node_id, 0);
    EXPECT_EQ(clu_nodes[2].state, NODE_INVALID);
    EXPECT_EQ(clu_nodes[3].roles, CLU_ROLE_STORE | CLU_ROLE_WORK | CLU_ROLE_GATHER);
    EXPECT_EQ(clu_nodes[3].store_weight, 10);
    // Read from STATE=invalid, so the state word may be in lower case too.
    EXPECT_EQ(clu_nodes[3].state, NODE_INVALID);

    EXPECT_EQ(masters[0].primary, 1);
    EXPECT_EQ(masters[0].partner, 2);
    EXPECT_EQ(active_master(0), 1);
    // This node is 2, one of the two masters, so its mirror is the other one. With no second
    // master it is 0, as in the single-node test.
    EXPECT_EQ(mirror_nid, 1);
    // The nodes with S in their ROLE, in order of node number. Node 4 is listed although its state
    // is INVALID.
    ASSERT_EQ(stosrv_num, 3);
    EXPECT_EQ(stosrvs[0], 1);
    EXPECT_EQ(stosrvs[1], 2);
    EXPECT_EQ(stosrvs[2], 4);
    EXPECT_EQ(stosrv_rnum, 3);

    // A primary with the standby marker hands the group to its partner.
    clu_nodes[0].roles |= CLU_ROLE_STANDBY;
    // Node 2 still has the STANDBY bit it got at load, so with both masters marked the partner is
    // the answer. It follows the role bits as they are now, with no reload.
    EXPECT_EQ(active_master(0), 2);
}

TEST_F(CluConfigTest, MissingHeaderKeys) {
    // Entry i is the text expected when header key i is absent. The texts are compared byte for
    // byte, so the double space before MERGE_SMALL_MSG counts.
    static const char* const missing[] = {
        "cluster.ini format error,missing MAX_NODES.",
        "cluster.ini format error,missing MASTER_GRPS after MAX_NODES.",
        "cluster.ini format error,missing PROTOCOL after MASTER_GRPS.",
        "cluster.ini format error,missing MSG_PORT_NUM after PROTOCOL.",
        "cluster.ini format error,missing MAX_SEND_WIN after MSG_PORT_NUM.",
        "cluster.ini format error,missing MSG_HAVE_CRC after MAX_SEND_WIN.",
        "cluster.ini format error,missing  MERGE_SMALL_MSG after MSG_HAVE_CRC.",
        "cluster.ini format error,missing MSG_SIZE after MERGE_SMALL_MSG.",
        "cluster.ini format error,missing TIMEOUT after MSG_SIZE.",
        "cluster.ini format error,missing RPC_WINDOW after TIMEOUT.",
        "cluster.ini format error,missing EJE_WINDOW after RPC_WINDOW.",
        "cluster.ini format error,missing MAX_SHAKE_TIME after EJE_WINDOW.",
        "cluster.ini format error,missing MY_NID after MAX_SHAKE_TIME.",
        "cluster.ini format error,missing CHECK_RACK after MY_NID.",
    };
    for (size_t i = 0; i < std::size(missing); i++) {
        std::vector<Kv> h = good_header();
        // The loader meets the following key where it expects this one, so the text names the
        // absent key and the one before it. For i = 3 it finds MAX_SEND_WIN and reports
        // MSG_PORT_NUM missing after PROTOCOL.
        h.erase(h.begin() + (long)i);
        CluLoadErr err;
        EXPECT_EQ(load(header_text(h) + kNodes, &err), CLU_REFUSED) << i;
        EXPECT_STREQ(err.text, missing[i]);
        EXPECT_FALSE(err.trace);
    }
}

TEST_F(CluConfigTest, Refusals) {
    const std::string H = header_text(good_header());
    // A good header with one value replaced. A key that is not in the header changes nothing; the
    // case then fails, because the file is not refused for the reason it expects.
    auto with = [](const char* key, const char* val) {
        std::vector<Kv> h = good_header();
        for (Kv& kv : h)
            if (!strcmp(kv.key, key)) kv.val = val;
        return header_text(h);
    };
    // An IB header: two more keys go in at index 4, right after MSG_PORT_NUM, which is set to 2.
    // Three devices then break the device limit, while two pass it and reach the refusal of IB
    // itself, so the order of these two checks is tested as well.
    auto ib = [](const char* dev) {
        std::vector<Kv> h = good_header();
        h[2].val = "IB";
        h[3].val = "2";
        h.insert(h.begin() + 4, {{"MSG_DEV_NUM", dev}, {"MSG_THD_NUM", "4"}});
        return header_text(h);
    };
    // Two complete master lines, which a case puts before a third master to go over the limit of
    // two.
    const std::string n1 = " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='MSQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n";
    const std::string n2 = " NID=2 RACK=2 PORTS='127.0.0.2:10000' ROLE='MSQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n";
    struct Case {
        std::string text;
        const char* want;
        // The value expected in err.trace. It is true for the node numbers 0 and 5 and for rack
        // 25. Rack 25 is also above MAX_NODES, but the fixed limit of 24 is checked first and
        // gives the text; rack 5 passes that one and fails on MAX_NODES = 4.
        bool trace;
    } cases[] = {
        {with("MASTER_GRPS", "2") + kNodes, "cluster.ini format error,MASTER_GRPS only be 1.", false},
        {with("PROTOCOL", "TCP") + kNodes, "cluster.ini format error,PROTOCOL cannot be set to  TCP,supports only{UDP,IB}",
         false},
        {with("MSG_PORT_NUM", "17") + kNodes,
         "cluster.ini format error,MSG_PORT_NUM canot be set to 17,must between [1,16].", false},
        {with("MSG_PORT_NUM", "0") + kNodes,
         "cluster.ini format error,MSG_PORT_NUM canot be set to 0,must between [1,16].", false},
        {ib("3") + kNodes,
         "cluster.ini format error,MSG_DEV_NUM cannot be set to 3,supports only {1,2} and <= MSG_PORT_NUM.", false},
        {ib("2") + kNodes, "cluster.ini format error,PROTOCOL IB is not supported by this build,use UDP.", false},
        {with("TIMEOUT", "9") + kNodes, "cluster.ini format error,TIMEOUT cannot be set to 9,must be at least 10.", false},
        {with("RPC_WINDOW", "1") + kNodes, "cluster.ini format error,RPC_WINDOW cannot be set to 1,must be at least 2.",
         false},
        {with("EJE_WINDOW", "0") + kNodes, "cluster.ini format error,EJE_WINDOW cannot be set to 0,must be at least 1.",
         false},
        {with("MSG_SIZE", "70000") + kNodes, "cluster.ini format error,MSG_SIZE cannot be set to 70000,must between [1K,64K].",
         false},
        {with("MSG_SIZE", "1023") + kNodes, "cluster.ini format error,MSG_SIZE cannot be set to 1023,must between [1K,64K].",
         false},
        {with("MAX_NODES", "0") + kNodes,
         "cluster.ini format error,MAX_NODES cannot be set to 0,must between [1,65535].", false},
        {H + "ADDR_TYPE='IPV6'\r\n" + kNodes,
         "cluster.ini format error,ADDR_TYPE cannot be set to  IPV6,supports only{DOMAIN,IPV4}", false},
        {H + "RACK=1\r\n", "cluster.ini format error,missing ADDR_TYPE after CHECK_RACK.", false},
        {H, "cluster.ini format error,missing ADDR_TYPE after CHECK_RACK.", false},
        {H + " NID=5 RACK=1", "Node number mast between 1 and 4.", true},
        {H + " NID=0 RACK=1", "Node number mast between 1 and 4.", true},
        {H + " NID=1 PORTS='127.0.0.1:10000'", "cluster.ini node info format error, missing RACK.", false},
        {H + " NID=1 RACK=25", "Rack number mast between 1 and 24.", true},
        {H + " NID=1 RACK=5", "cluster.ini node info format error, RACK  number cannot be greater than MAX_NODES.",
         false},
        {H + " NID=1 RACK=1 ROLE='M'", "cluster.ini node info format error,missing PORTS after RACK.", false},
        // Unquoted, the value ends at the colon.
        {H + " NID=1 RACK=1 PORTS=127.0.0.1:10000 ROLE='M'",
         "cluster.ini node info format error,PORTS define format error.", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000,127.0.0.1:10001' ROLE='M'",
         "cluster.ini node info format error,PORTS define format error.", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:1023'",
         "cluster.ini format error,PORT cannot be set to 1023,must between [1024,65000].", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:65001/1'",
         "cluster.ini format error,PORT(reuse) cannot be set to 65001,must between [1024,65000].", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000' LPU=1",
         "cluster.ini node info format error,missing ROLE after PORTS.", false},
        {H + n1 + n2 + " NID=3 RACK=1 PORTS='127.0.0.3:10000' ROLE='M'",
         "cluster.ini node info format error,master cannot exceed 2.", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='M' STORE_WEIGHT=3",
         "cluster.ini node info format error,missing  LPU after ROLE.", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='M' LPU=1 STATE=DETECT",
         "cluster.ini node info format error,missing STORE_WEIGHT after LPU.", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='M' LPU=1 STORE_WEIGHT=11",
         "cluster.ini node info format error,STORE_WEIGHT must between [1,10].", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='M' LPU=1 STORE_WEIGHT=0",
         "cluster.ini node info format error,STORE_WEIGHT must between [1,10].", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='M' LPU=1 STORE_WEIGHT=1;",
         "cluster.ini node info format error,missing STATE after STORE_WEIGHT.", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='M' LPU=1 STORE_WEIGHT=1 STATE=ALIVE",
         "cluster.ini node info format error,STATE must be 'INVALID' or 'DETECT'.", false},
        {H + " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='SQW' LPU=1 STORE_WEIGHT=1 STATE=DETECT;",
         "cluster.ini node info format error,missing master node .", false},
        {with("CHECK_RACK", "1") + " NID=1 RACK=1 PORTS='127.0.0.1:10000' ROLE='M' LPU=1 STORE_WEIGHT=1 STATE=DETECT;\r\n"
                                   " NID=2 RACK=1 PORTS='127.0.0.2:10000' ROLE='M' LPU=1 STORE_WEIGHT=1 STATE=DETECT;",
         "cluster.ini node info format error,master nodes must be distributed on defferent racks.", false},
        // This node's record must lie inside the table.
        {with("MY_NID", "9") + kNodes, "cluster.ini format error,MY_NID cannot be set to 9,must between [1,4].", false},
        // A quote met while reading a key fails the read.
        {"#MAX_NODES=4 'MASTER_GRPS'=1", "cluster.ini format error,missing MASTER_GRPS after MAX_NODES.", false},
        // A value that overruns the reader's buffer fails the read.
        {"#MAX_NODES='" + std::string(5000, '1') + "'", "cluster.ini format error,missing MAX_NODES.", false},
    };
    // The expected text doubles as the label of a failed case. Most cases break off right after
    // the fault, since the loader stops at the first one it meets.
    for (const Case& c : cases) {
        CluLoadErr err;
        EXPECT_EQ(load(c.text, &err), CLU_REFUSED) << c.want;
        EXPECT_STREQ(err.text, c.want);
        EXPECT_EQ(err.trace, c.trace) << c.want;
    }
}

// The masters, nodes 1 and 2, are on racks 1 and 2. Node 4 shares rack 1 with node 1 but is no
// master, so CHECK_RACK does not mind it. The refusal for two masters on one rack is among the
// Refusals.
TEST_F(CluConfigTest, CheckRackPassesOnDifferentRacks) {
    std::vector<Kv> h = good_header();
    h[13].val = "1";
    CluLoadErr err;
    EXPECT_EQ(load(header_text(h) + kNodes, &err), CLU_LOADED) << err.text;
}

TEST_F(CluConfigTest, GateLists) {
    struct Case {
        // The gate count a list has to match exactly: 5000/2 and one more port make 3, while
        // 5000/4 under a count of 2 is refused.
        int32_t gates;
        const char* text;
        // Checks the list without storing it. A range then counts as one gate, so 5000/4 passes
        // with a count of 1 and fails with 4, the reverse of a real parse.
        bool only_check;
        bool ok;
    } cases[] = {
        {4, "10.0.0.1:5000/4", false, true},
        {2, "10.0.0.1:5000/4", false, false},
        {2, "10.0.0.1:5000,10\x01" "0\x01" "0\x01" "2:6000", false, true},
        {3, "10.0.0.1:5000/2,10.0.0.2:6000", false, true},
        {1, "10.0.0.1:5000/40", false, false},   // more gates than a record has
        {16, "10.0.0.1:5000/16", false, true},
        {1, "10.0.0.1:5000/4", true, true},      // checking counts the range as one gate
        {4, "10.0.0.1:5000/4", true, false},
        {1, "10.0.0.1:80", true, false},         // a bad port refuses, the server runs on
        {1, "10.0.0.1", false, false},
    };
    for (const Case& c : cases) {
        CluLoadErr err;
        // Loaded anew for each case, so that the gates an earlier case stored for node 3 are gone;
        // the check for a zero address below relies on it.
        ASSERT_EQ(load(header_text(good_header()) + kNodes, &err), CLU_LOADED) << err.text;
        // Set after the load, which puts the header's MSG_PORT_NUM of 1 into it.
        msg_gate_num = c.gates;
        // The parser takes a writable buffer, so it gets a copy of the literal. It must hand the
        // text back unchanged, for accepted and refused lists alike, with each '\1' still in
        // place.
        std::string text = c.text;
        EXPECT_EQ(parse_node_ports(3, text.data(), c.only_check), c.ok) << c.text;
        EXPECT_EQ(text, c.text);
        if (c.only_check) {
            EXPECT_EQ(clu_nodes[2].gates[0].ip, 0u) << c.text;
        }
    }
    // host:port/n fills n gates with consecutive ports; '\1' stands for '.'.
    CluLoadErr err;
    ASSERT_EQ(load(header_text(good_header()) + kNodes, &err), CLU_LOADED);
    msg_gate_num = 3;
    // The literal is split after each \x01 because a hex escape takes in all the hex digits that
    // follow: written together, \x010 would be one character. The list gives 2 + 1 gates, matching
    // the count of 3.
    char list[] = "10.0.0.1:5000/2,10\x01" "0\x01" "0\x01" "2:6000";
    ASSERT_TRUE(parse_node_ports(3, list, false));
    const CluGate* g = clu_nodes[2].gates;
    EXPECT_EQ(g[0].ip, ip_of("10.0.0.1"));
    EXPECT_EQ(g[1].ip, ip_of("10.0.0.1"));
    EXPECT_EQ(g[2].ip, ip_of("10.0.0.2"));
    EXPECT_EQ(ntohs(g[0].port), 5000);
    // The second gate of the range: the same address, with the port one higher than 5000.
    EXPECT_EQ(ntohs(g[1].port), 5001);
    EXPECT_EQ(ntohs(g[2].port), 6000);
}

// With no file at the path the loader answers CLU_SINGLE and builds a table of one node, which is
// alive and is master, store, query and work node at once.
TEST_F(CluConfigTest, SingleNodeWithoutFile) {
    int32_t saved = max_parallel;
    // A value chosen to be recognised: it must come back both as the node's lpu and as the number
    // of PE_TAB entries. The saved value is put back because other tests share this global.
    max_parallel = 6;
    CluLoadErr err;
    ASSERT_EQ(read_cluster_setups(path.c_str(), &err), CLU_SINGLE);
    max_parallel = saved;
    EXPECT_EQ(my_node_id, 1);
    EXPECT_EQ(max_node_num, 1);
    EXPECT_EQ(clu_node_num, 1);
    EXPECT_EQ(mirror_nid, 0);
    EXPECT_EQ(clu_nodes[0].node_id, 1);
    EXPECT_EQ(clu_nodes[0].roles, CLU_ROLE_MASTER | CLU_ROLE_STORE | CLU_ROLE_QUERY | CLU_ROLE_WORK);
    EXPECT_EQ(clu_nodes[0].state, NODE_ALIVE);
    EXPECT_EQ(clu_nodes[0].lpu, 6);
    EXPECT_GT(clu_nodes[0].join_time, 0);
    EXPECT_EQ(masters[0].primary, 1);
    EXPECT_EQ(masters[0].partner, 0);
    EXPECT_EQ(active_master(0), 1);
    ASSERT_EQ(stosrv_num, 1);
    EXPECT_EQ(stosrvs[0], 1);
    ASSERT_EQ(PE_NUM, 6);
    // One entry for each unit of the only node: units 0 to 5, all on node 1.
    for (int32_t i = 0; i < PE_NUM; i++) {
        EXPECT_EQ(PE_TAB[i].node_id, 1);
        EXPECT_EQ(PE_TAB[i].unit, i);
    }
    EXPECT_EQ(max_msg_size, 8192);
    EXPECT_EQ(msg_buff_num, 2048);
}

TEST_F(CluConfigTest, TemplateBytesAndReadBack) {
    char saved[sizeof(work_dir)];
    memcpy(saved, work_dir, sizeof(saved));
    // The generator takes no path and works below the global work_dir, so that is pointed at a
    // fresh directory for the call. The whole array is saved first and put back before anything
    // else uses it.
    snprintf(work_dir, sizeof(work_dir), "%s/W", dir.c_str());
    ASSERT_EQ(mkdir(work_dir, 0755), 0);  // SETUP below it does not exist yet
    gen_cluster_template();
    memcpy(work_dir, saved, sizeof(saved));
    const std::string got = read_file(dir + "/W/SETUP/cluster.ini.temp");
    EXPECT_EQ(got,
              "#MAX_NODES=32    MASTER_GRPS=1    PROTOCOL='UDP'    MSG_PORT_NUM=1    MAX_SEND_WIN=128 \r\n "
              "MSG_HAVE_CRC=0    MERGE_SMALL_MSG=0    MSG_SIZE=32768    TIMEOUT=10000    RPC_WINDOW=8 \r\n "
              "EJE_WINDOW=8    MAX_SHAKE_TIME=1200    MY_NID=0001    CHECK_RACK=0  ADDR_TYPE='IPV4'\r\n\r\n"
              " NID=0001  RACK=0001  PORTS='127.0.0.1:10000'  ROLE='MSQW'  LPU=1  STORE_WEIGHT=3  STATE=DETECT;\r\n"
              " NID=0002  RACK=0001  PORTS='127.0.0.1:10000'  ROLE='MSQW'  LPU=1  STORE_WEIGHT=3  STATE=DETECT;\r\n"
              " NID=0003  RACK=0001  PORTS='127.0.0.1:10000'  ROLE='SQWG'  LPU=1  STORE_WEIGHT=3  STATE=DETECT;\r\n");

    // The template is a file the loader accepts.
    CluLoadErr err;
    // Its three nodes share one rack and one address. Two masters on a rack are accepted because
    // the template sets CHECK_RACK to 0.
    ASSERT_EQ(load(got, &err), CLU_LOADED) << err.text;
    EXPECT_EQ(clu_node_num, 3);
    EXPECT_EQ(my_node_id, 1);
    // The template's MY_NID is 1 and its masters are nodes 1 and 2, so the mirror is 2.
    EXPECT_EQ(mirror_nid, 2);
    EXPECT_EQ(clu_nodes[2].roles, CLU_ROLE_STORE | CLU_ROLE_QUERY | CLU_ROLE_WORK | CLU_ROLE_GATHER);
}

// A loaded table written back and read again gives the same table; under
// DOMAIN the host names are written, not the addresses.
TEST_F(CluConfigTest, SaveRoundTrip) {
    std::vector<Kv> h = good_header();
    // Two gates a node. Node 1 gives them as a range, localhost:10000/2, and node 2 as two
    // entries, so both forms go through the save.
    h[3].val = "2";
    h[12].val = "1";
    std::string text = header_text(h) + "ADDR_TYPE='DOMAIN'\r\n" +
                       " NID=1 RACK=1 PORTS='localhost:10000/2' ROLE='MSQW' LPU=3 STORE_WEIGHT=3 STATE=DETECT;\r\n"
                       " NID=2 RACK=2 PORTS='localhost:10010,localhost:10020' ROLE='MGS' LPU=1 STORE_WEIGHT=2 "
                       "STATE=INVALID;\r\n";
    CluLoadErr err;
    int32_t st = load(text, &err);
    // A host name that does not give exactly one address is refused with this text. Only this
    // refusal skips the test; a different one fails at the assertion below.
    if (st == CLU_REFUSED && !strcmp(err.text, "cluster.ini node info format error,PORTS define format error."))
        GTEST_SKIP() << "localhost does not resolve to exactly one IPv4 address here";
    ASSERT_EQ(st, CLU_LOADED) << err.text;
    // The gate made by the range keeps the host name as well; the save needs it to write the name
    // and not the address.
    ASSERT_STREQ(clu_nodes[0].gates[1].host, "localhost");
    save_cluster_setups();
    const std::string first = read_file(path);
    // The saved form is not the form read: the range is written out as two entries, and the
    // numbers are padded to four digits.
    EXPECT_NE(first.find(" NID=0001  RACK=0001  PORTS='localhost:10000,localhost:10001'  ROLE='MSQW'  LPU=3  "
                         "STORE_WEIGHT=3  STATE=DETECT;\r\n"),
              std::string::npos)
        << first;
    // Read as 'MGS'. Roles are held as bits, so the order of the letters in the file is lost and
    // the save writes them in its own.
    EXPECT_NE(first.find("ROLE='MSG'"), std::string::npos) << first;
    ASSERT_EQ(read_cluster_setups(path.c_str(), &err), CLU_LOADED) << err.text;
    EXPECT_EQ(clu_addr_type, CLU_ADDR_DOMAIN);
    EXPECT_EQ(msg_gate_num, 2);
    EXPECT_EQ(ntohs(clu_nodes[1].gates[1].port), 10020);
    EXPECT_EQ(clu_nodes[1].state, NODE_DETECT);  // always written DETECT
    save_cluster_setups();
    // The first save has already put everything into the written form, so a second load and save
    // must give the same bytes.
    EXPECT_EQ(read_file(path), first);
}

TEST_F(CluConfigTest, DetectOwnNode) {
    char host[256];
    ASSERT_EQ(gethostname(host, sizeof(host)), 0);
    struct hostent* he = gethostbyname(host);
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list[0]) GTEST_SKIP() << "the host name does not resolve";
    struct in_addr a;
    memcpy(&a, he->h_addr_list[0], 4);
    // inet_ntoa returns a static buffer that its next call overwrites, hence the copy into a
    // string.
    std::string mine = inet_ntoa(a);
    std::vector<Kv> h = good_header();
    // In place of a number, this makes the loader find its own node by comparing the gates'
    // addresses with this machine's.
    h[12].val = "detect";
    // Node 1's address comes from a block reserved for documentation, which no machine should
    // have, so only node 2 can match, and only when ip2 is this machine's address.
    auto file = [&](const std::string& ip2) {
        return header_text(h) +
               " NID=1 RACK=1 PORTS='192.0.2.1:10000' ROLE='MSQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n"
               " NID=2 RACK=1 PORTS='" +
               ip2 + ":10000' ROLE='MSQW' LPU=1 STORE_WEIGHT=3 STATE=DETECT;\r\n";
    };
    CluLoadErr err;
    ASSERT_EQ(load(file(mine), &err), CLU_LOADED) << err.text;
    EXPECT_EQ(my_node_id, 2);
    EXPECT_EQ(mirror_nid, 1);
    EXPECT_EQ(clu_nodes[1].state, NODE_ALIVE);

    // Both nodes now have documentation addresses. No node matches, and the load is refused; it
    // does not fall back to a default number.
    EXPECT_EQ(load(file("192.0.2.2"), &err), CLU_REFUSED);
    EXPECT_STREQ(err.text, "cluster.ini node info format error,detect this machine's node number failed.");
}

// Runs the start-up step in a child process and checks how it ended.
void expect_load_status(const std::string& bin, int status) {
    // Output still buffered would be copied into the child and written a second time if the child
    // ends through exit, so it is flushed before the fork.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        load_cluster_setups(bin.c_str());
        // Reached only when the step returns. _exit leaves out the exit handlers and the stream
        // flush that belong to the test process, of which the child is a copy.
        _exit(0);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    // A child ended by a signal has no exit status, so this must hold before the status is
    // compared.
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), status);
}

// The start-up step itself: a refused file ends the process with status 3,
// a good one returns.
TEST_F(CluConfigTest, LoadEndsTheProcessOnError) {
    struct Case {
        std::string text;
        int status;
    } cases[] = {
        {"#MAX_NODES=4 MASTER_GRPS=3", 3},
        {header_text(good_header()) + kNodes, 0},
    };
    // The start-up step is handed the installation's BIN directory, not the path of the file as
    // read_cluster_setups is.
    const std::string bin = dir + "/BIN";
    for (const Case& c : cases) {
        spit(path, c.text);
        expect_load_status(bin, c.status);
    }
    // A file that cannot be read and written is refused too.
    if (geteuid() != 0) {
        // The file still holds the good text of the last case, so only its mode can cause the
        // refusal: it can be read but not written. Root is not bound by the mode bits, which is
        // why the check is left out for it.
        chmod(path.c_str(), 0400);
        expect_load_status(bin, 3);
    }
}

}  // namespace
