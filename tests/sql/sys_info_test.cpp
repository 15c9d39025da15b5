// The server's information: SHOW replies decoded from a captured session
// (text results) and the rows of the virtual tables decoded from their
// serialised form.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/ctl.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "session/vars.h"
#include "sql/sys_info.h"
#include "sql/sys_vars.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "types/core/registry.h"

namespace {

// Checks server information in two forms: the SHOW reply, sent through a DBC whose send hook
// appends to g_out, and the serialised rows that a maker puts into the fixture's vector. The show
// helper empties g_out, runs one sender and hands the bytes to decode, while col and col_int read
// single columns of a row. Several tests first set server globals to chosen values and put the old
// ones back at their end. The listing test swaps in read and test_in hooks to play a client that
// sends the cancel byte.
std::string g_out;
int capture(DBC*, const void* p, int n) {
    g_out.append((const char*)p, (size_t)n);
    return n;
}
int no_flush(DBC*) { return 0; }

uint32_t be32_at(const std::string& s, size_t at) {
    // The casts keep a byte above 0x7F from being sign-extended into the higher bits. The bytes 00
    // 00 01 02 give 258.
    return (uint8_t)s[at] << 24 | (uint8_t)s[at + 1] << 16 | (uint8_t)s[at + 2] << 8 | (uint8_t)s[at + 3];
}

// A protocol-201 reply: column names and types, then rows of texts.
struct Reply {
    std::vector<std::string> names;
    std::vector<int> types;
    std::vector<std::vector<std::string>> rows;
};
// Walks the reply with one running offset. After the 'A' and a 4-byte column count, each column is
// a length, a name and 12 bytes whose first four are the type; each row is an 'R' and n
// length-prefixed texts. An empty reply, or one with another tag, yields an empty Reply, which the
// callers' size assertions then catch.
Reply decode(const std::string& s) {
    Reply r;
    if (s.empty() || s[0] != 'A') return r;
    uint32_t n = be32_at(s, 1);
    size_t at = 5;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t l = be32_at(s, at);
        r.names.push_back(s.substr(at + 4, l));
        at += 4 + l;
        r.types.push_back((int)be32_at(s, at));
        at += 12;
    }
    while (at < s.size() && s[at] == 'R') {
        at++;
        std::vector<std::string> row;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t l = be32_at(s, at);
            row.push_back(s.substr(at + 4, l));
            at += 4 + l;
        }
        r.rows.push_back(row);
    }
    return r;
}

// Column i of a serialised row: its bytes, or "<null>".
std::string col(SRow* row, int i) {
    // The null flags start at head[2], one bit per column with the lowest bit first, and a set bit
    // means null. Column 10 is bit 2 of head[3].
    if (row->head[2 + i / 8] & (1u << (i % 8))) return "<null>";
    int len = 0;
    uint8_t* p = srow_col_at(row, i, len);
    return std::string((const char*)p, (size_t)len);
}
// Reads a number by its stored width. Four bytes go through int32_t so that a negative value keeps
// its sign; other widths fill the low bytes of a zeroed 64-bit value, at most eight of them. The
// column must not be null, since the marker text would be read as a number.
int64_t col_int(SRow* row, int i) {
    std::string b = col(row, i);
    if (b.size() == 4) {
        int32_t v;
        memcpy(&v, b.data(), 4);
        return v;
    }
    int64_t v = 0;
    memcpy(&v, b.data(), b.size() < 8 ? b.size() : 8);
    return v;
}

class SysInfo : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        g_max_user_num = 8;
        tcp_thd_num = 1;
        init_session_mgr();
        init_dtype_tab();
    }
    DBC d{};
    XVector<SRow*> rows;
    void SetUp() override {
        memset(&d, 0, sizeof d);
        d.send = capture;
        d.flush = no_flush;
        // Version 201 with values as text is the form decode understands.
        d.version = 201;
        d.result_as_char = 1;
        d.user_id = d.curr_user_id = 1;
        d.mem = create_bin_mem(g_mem, 8192, false, 0);
        curr_thd()->dbc = &d;
        g_out.clear();
    }
    // The row pointers and the thread's pointer to d are dropped before the memory context is
    // freed, because d goes away with the fixture while the thread record stays for the next test.
    void TearDown() override {
        rows.clear();
        curr_thd()->dbc = nullptr;
        clr_bin_mem_context(d.mem);
        mc_free(d.mem);
        clear_thd_error();
    }
    Reply show(void (*fn)(DBC*)) {
        g_out.clear();
        fn(&d);
        return decode(g_out);
    }
};

TEST_F(SysInfo, CharacterSets) {
    Reply r = show(send_charsets_info);
    ASSERT_EQ(r.rows.size(), 20u);
    EXPECT_EQ(r.names[2], "MAX_BYTES");
    EXPECT_EQ(r.rows[0][0], "gb13000");
    EXPECT_EQ(r.rows[0][1], "gb13000_bin");
    EXPECT_EQ(r.rows[17][1], "utf8_general_ci");
    EXPECT_EQ(r.rows[17][2], "3");
    EXPECT_EQ(r.rows[2][2], "4");
    EXPECT_EQ(r.rows[17][4], "");
    sys_charsets_rows_maker(d.mem, rows);
    ASSERT_EQ(rows.count, 20);
    // Both forms list the sets in the same order, so row i of one is compared with row i of the
    // other.
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(col(rows[i], 0), r.rows[i][0]);
        EXPECT_EQ(col_int(rows[i], 3), 1);
        EXPECT_EQ(col(rows[i], 4), "") << "an empty comment, not NULL";
    }
}

TEST_F(SysInfo, VariablesInTheirPlaces) {
    int params = 0;
    // Entries of g_var without a variable behind them appear in neither listing, so they are left
    // out of the expected count.
    for (int i = 0; i < g_var_num; i++) params += g_var[i].var != nullptr;
    Reply r = show(send_variable_info);
    ASSERT_EQ((int)r.rows.size(), SYS_VAR_NUM + params);
    EXPECT_EQ(r.rows[0][0], "BUILD_TIME");
    EXPECT_EQ(r.rows[3][0], "CLUSTERS");
    EXPECT_EQ(r.rows[3][1], "F");
    EXPECT_EQ(r.rows[4][2], "R/W");
    sys_vars_rows_maker(d.mem, rows);
    // The table holds the parameters first, then the server variables less two, then the session
    // variables, marked 1, 2 and 3 in column 7. With 3 parameters, rows 0 to 2 would be parameters
    // and row 3 BUILD_TIME. SHOW begins with the server variables instead.
    ASSERT_EQ(rows.count, params + SYS_VAR_NUM - 2 + SESSION_VAR_NUM);
    EXPECT_EQ(col_int(rows[0], 7), 1);
    EXPECT_EQ(col_int(rows[params], 7), 2);
    EXPECT_EQ(col(rows[params], 1), "BUILD_TIME");
    EXPECT_EQ(col(rows[params], 2), "<null>");
    for (int i = params; i < params + SYS_VAR_NUM - 2; i++) {
        EXPECT_NE(col(rows[i], 1), "MAINTENANCE_MODE");
        EXPECT_NE(col(rows[i], 1), "COPYRIGHT");
    }
    EXPECT_EQ(col_int(rows[rows.count - 1], 7), 3);
}

TEST_F(SysInfo, RunStatisticsKeepTheLockCountersWide) {
    int64_t saved_req = lock_req_n, saved_dead = dead_lock_n;
    uint64_t saved_min = min_act_trans_id, saved_tid = g_ctl_var.next_tid;
    // Both counters are beyond 32 bits: cut to 32 bits they would read 705032704 and 1, so a
    // narrow copy anywhere on the way shows.
    lock_req_n = 5000000000LL;
    dead_lock_n = 4294967297LL;
    min_act_trans_id = 0;
    g_ctl_var.next_tid = 777;
    Reply r = show(send_run_info);
    ASSERT_EQ(r.rows.size(), 1u);
    ASSERT_EQ(r.names.size(), 27u);
    EXPECT_EQ(r.names[9], "LOCK_REQ_N");
    EXPECT_EQ(r.rows[0][9], "5000000000");
    EXPECT_EQ(r.rows[0][10], "4294967297");
    EXPECT_EQ(r.rows[0][18], "777") << "MIN_TRANS_ID falls back to the counter";
    sys_run_info_maker(d.mem, rows);
    ASSERT_EQ(rows.count, 1);
    // The table has one column more than SHOW and it comes in front, so LOCK_REQ_N is column 9
    // there and column 10 here.
    EXPECT_EQ(srow_cols(rows[0]), 28);
    EXPECT_EQ(col(rows[0], 10).size(), 8u);
    EXPECT_EQ(col_int(rows[0], 10), 5000000000LL);
    EXPECT_EQ(col_int(rows[0], 11), 4294967297LL);
    EXPECT_EQ(col_int(rows[0], 19), 777);
    EXPECT_EQ(col_int(rows[0], 20), 777);
    lock_req_n = saved_req;
    dead_lock_n = saved_dead;
    min_act_trans_id = saved_min;
    g_ctl_var.next_tid = saved_tid;
}

TEST_F(SysInfo, ControlFileVariables) {
    CtlVar saved = g_ctl_var;
    int64_t saved_size = x_file_size;
    x_file_size = 1000;
    g_ctl_var.restore_xpos = 3500;
    // A position of all ones is shown as 0, and so is its file number. The restore position 3500
    // with a file size of 1000 lies in file 3500 / 1000 = 3.
    g_ctl_var.repair_xpos = (uint64_t)-1;
    g_ctl_var.chkpt_xpos = (uint64_t)-1;
    g_ctl_var.next_db_id = 9;
    g_ctl_var.chunk_size = 8388608;
    Reply r = show(send_ctl_info);
    ASSERT_EQ(r.names.size(), 9u);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][1], "0");
    EXPECT_EQ(r.rows[0][2], "3500");
    EXPECT_EQ(r.rows[0][3], "0");
    EXPECT_EQ(r.rows[0][5], "3");
    EXPECT_EQ(r.rows[0][6], "0");
    sys_ctlvars_rows_maker(d.mem, rows);
    ASSERT_EQ(srow_cols(rows[0]), 11);
    EXPECT_EQ(col_int(rows[0], 5), 3);
    EXPECT_EQ(col_int(rows[0], 9), 9);
    EXPECT_EQ(col_int(rows[0], 10), 8388608);
    g_ctl_var = saved;
    x_file_size = saved_size;
}

TEST_F(SysInfo, ClusterNodesAndTheirGates) {
    CluNode nodes[2] = {};
    CluNode* saved_nodes = clu_nodes;
    int32_t saved_num = clu_node_num, saved_gates = msg_gate_num, saved_me = my_node_id;
    // The global points at a local array from here on, so it has to be put back before the test
    // returns.
    clu_nodes = nodes;
    clu_node_num = 2;
    msg_gate_num = 2;
    my_node_id = 1;
    for (int i = 0; i < 2; i++) {
        nodes[i].node_id = i + 1;
        // Node 2 is not alive: no call goes out for its figures (there is
        // no transport in this program).
        nodes[i].state = i == 0 ? 2 : 4;
        for (int j = 0; j < 2; j++) {
            nodes[i].gates[j].ip = htonl(0x0A000005 + (uint32_t)i);
            nodes[i].gates[j].port = htons((uint16_t)(5400 + j));
            // The second gate is down on both nodes, yet only the one of node 2 is marked, since
            // my_node_id is 1.
            nodes[i].gates[j].up = j == 0;
        }
    }
    Reply r = show(send_cluster_info);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][2], "10.0.0.5:5400,10.0.0.5:5401") << "this node's gates are never marked";
    EXPECT_EQ(r.rows[1][2], "10.0.0.6:5400,10.0.0.6:5401(invalid)");
    EXPECT_EQ(r.rows[0][10], "25001");
    sys_clusters_rows_maker(d.mem, rows);
    ASSERT_EQ(rows.count, 2);
    EXPECT_EQ(srow_cols(rows[0]), 15);
    EXPECT_EQ(col_int(rows[1], 3), 5400);
    clu_nodes = saved_nodes;
    clu_node_num = saved_num;
    msg_gate_num = saved_gates;
    my_node_id = saved_me;
}

TEST_F(SysInfo, MemoryStatusIsOneRow) {
    Reply r = show(send_mem_state);
    ASSERT_EQ(r.names.size(), 12u);
    EXPECT_EQ(r.names[0], "BUFF_SIZE");
    ASSERT_EQ(r.rows.size(), 1u);
    sys_mem_status_maker(d.mem, rows);
    ASSERT_EQ(rows.count, 1);
    ASSERT_EQ(srow_cols(rows[0]), 14);
    EXPECT_EQ(col(rows[0], 2).size(), 8u);
    // BUFF_SIZE is column 0 of the reply and column 2 of the table row, whose 8-byte figure must
    // print as the same text.
    EXPECT_EQ(std::to_string(col_int(rows[0], 2)), r.rows[0][0]);
}

}  // namespace

// SHOW METHODS and SHOW OPERATORS flush every 200 rows and stop there when
// the client has sent the cancel byte; without it every record is listed.
namespace {
int g_reads = 0;
int one_waiting(DBC*) { return 1; }
int none_waiting(DBC*) { return 0; }
// Supplies the dot that the listings take as the cancel byte, and counts how often they ask for
// it.
int read_dot(DBC*, void* p, int n) {
    g_reads++;
    memset(p, '.', (size_t)n);
    return n;
}
}  // namespace

TEST_F(SysInfo, ListingsStopAtTheCancelByte) {
    // The counts are copied into the cases below, so the tables must be filled first; a filled
    // table is not built again.
    if (buildin_op_num == 0) init_buildin_ops();
    if (buildin_mthd_num == 0) init_buildin_mthds();
    struct Case {
        void (*fn)(DBC*);
        int32_t records;
        size_t cols;
    } cases[] = {{send_method_info, buildin_mthd_num, 6}, {send_operator_info, buildin_op_num, 5},
                 {send_datatype_info, 0, 4}};
    for (const Case& c : cases) {
        d.read = read_dot;
        d.test_in = none_waiting;
        Reply all = show(c.fn);
        ASSERT_EQ(all.names.size(), c.cols);
        // A record count of 0 means the case has no count to compare with.
        if (c.records) EXPECT_EQ(all.rows.size(), (size_t)c.records);
        d.test_in = one_waiting;
        g_reads = 0;
        Reply cut = show(c.fn);
        // The full listing sets the expectation. With 450 rows the cut one ends at 200 after one
        // read; with 150 it is complete and nothing is read; with exactly 200 it is complete but
        // the byte is still read once.
        size_t want = all.rows.size() > 200 ? 200 : all.rows.size();
        EXPECT_EQ(cut.rows.size(), want);
        EXPECT_EQ(g_reads, all.rows.size() >= 200 ? 1 : 0);
    }
}
