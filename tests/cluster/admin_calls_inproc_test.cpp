// The storage administration calls (directories, tablespaces and data
// files, connect policy, table opens of an index build, table pre-opening)
// on a server booted in the test program: a statement ON ALL NODE, or a
// sender called directly, reaches this node through the road another node's
// call takes (request, task, handler, answer), so both halves run. The
// three-node forms are in admin_e2e_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/mount.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/cata_seams.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/rmc.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "session/trust.h"
#include "sql/dispatch.h"
#include "storage/datafile.h"
#include "storage/heap.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/support/inproc_server.h"
#include "tests/support/test_files.h"
#include "transaction/trans.h"

namespace {

// Runs fn as SYSDBA in the system database inside a transaction; the error
// index it raised, 0 when it returned.
int as_dba(const std::function<void()>& fn) {
    return on_server_in_db(SYSDBA_ID, fn);
}

int sql(const std::string& text) {
    return as_dba([&] {
        if (!exec_sql(text.c_str(), 0)) lm_raise0();
    });
}

std::string data_dir() {
    std::string out;
    on_server([&] {
        char* os = db_path_to_os_path("/DATA");
        if (os) out = os;
    });
    return out;
}

class AdminCallsInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_admin_", "", nullptr));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool AdminCallsInproc::up = false;

TEST_F(AdminCallsInproc, DirectoriesOnAllNodesKeepTheLocalRules) {
    std::string data = data_dir();
    ASSERT_FALSE(data.empty());
    // A plain file where a directory (or a parent) is named.
    std::string plain = data + "/ADM_PLAIN";
    FILE* f = fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
    struct Case {
        const char* stmt;
        int err;
        const char* dir;  // under /DATA: a directory there afterwards
        const char* gone; // under /DATA: nothing there afterwards
    } cases[] = {
        {"CREATE DIR '/DATA/ADM_D1' ON ALL NODE", 0, "ADM_D1", nullptr},
        {"CREATE DIR '/DATA/ADM_D1' ON ALL NODE", 496, "ADM_D1", nullptr},
        {"CREATE DIR '/DATA/ADM_NONE/X' ON ALL NODE", 494, nullptr, "ADM_NONE"},
        // mkdir fails with "not a directory": an error, not a success.
        {"CREATE DIR '/DATA/ADM_PLAIN/X' ON ALL NODE", ERR_PATH, nullptr, nullptr},
        {"DROP DIR '/DATA/ADM_PLAIN' ON ALL NODE", ERR_NO_SUPPORT, nullptr, nullptr},
        {"CREATE DIR '/DATA/ADM_D1/SUB' ON ALL NODE", 0, "ADM_D1/SUB", nullptr},
        {"DROP DIR '/DATA/ADM_D1' ON ALL NODE", 0, nullptr, "ADM_D1"},
        // No mapping covers the path: nothing to remove, no error.
        {"DROP DIR '/ADM_NOMAP/X' ON ALL NODE", 0, nullptr, nullptr},
        // A mapped directory's name is never removed.
        {"DROP DIR '/DATA/X/DATA' ON ALL NODE", ERR_NO_SUPPORT, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sql(c.stmt), c.err) << c.stmt;
        if (c.dir) {
            EXPECT_TRUE(is_dir(data + "/" + c.dir)) << c.stmt;
        }
        if (c.gone) {
            EXPECT_FALSE(is_dir(data + "/" + c.gone)) << c.stmt;
        }
    }
    EXPECT_TRUE(is_file(plain));
    unlink(plain.c_str());
}

TEST_F(AdminCallsInproc, AddressedCallsNameKnownAliveNodes) {
    // A node table of three: this node (1), node 2 alive in name only (its
    // calls would go nowhere; none is sent), node 3 dead.
    int err_unknown = -1, err_dead = -1, err_conn = -1, err_space = -1;
    ASSERT_TRUE(on_server([&] {
        CluNode* saved = clu_nodes;
        int32_t smax = max_node_num, snum = clu_node_num;
        CluNode fixture[3]{};
        fixture[0] = clu_nodes[0];
        for (int i = 1; i < 3; i++) {
            fixture[i] = fixture[0];
            fixture[i].node_id = (uint16_t)(i + 1);
            fixture[i].state = NODE_DEAD;
        }
        clu_nodes = fixture;
        max_node_num = clu_node_num = 3;
        auto err = [](const std::function<void()>& fn) {
            try {
                fn();
            } catch (const LMEx&) {
                int e = curr_thd()->err_index;
                clear_thd_error();
                return e;
            }
            return 0;
        };
        TFile tf{(char*)"/DATA/ADM_X.DBF", 0, 16 << 20, 0};
        err_unknown = err([] { rmc_cre_dir(4, "/DATA/ADM_U"); });
        err_dead = err([] { rmc_drop_dir(3, "/DATA/ADM_U"); });
        err_conn = err([] { rmc_alter_conn_policy(0, 0, "U", "D", 1, 1, true, 4); });
        err_space = err([&] { rmc_add_space_file(3, "MAIN", &tf); });
        clu_nodes = saved;
        max_node_num = smax;
        clu_node_num = snum;
    }));
    EXPECT_EQ(err_unknown, ERR_CLU_NOT_EXIST_NODE);
    EXPECT_EQ(err_dead, ERR_CLU_NODE_LOST);
    EXPECT_EQ(err_conn, ERR_CLU_NOT_EXIST_NODE);
    EXPECT_EQ(err_space, ERR_CLU_NODE_LOST);
}

TEST_F(AdminCallsInproc, ATablespaceOnAllNodesGetsItsFilesInOrderAndItsOverflowStore) {
    ASSERT_EQ(sql("CREATE TABLESPACE ADM_TS ON ALL NODE DATAFILE '/DATA/ADM_TS1.DBF' SIZE 16 M AUTO EXTEND OFF, "
                  "'/DATA/ADM_TS2.DBF' SIZE 16 M AUTO EXTEND OFF"),
              0);
    ASSERT_EQ(sql("ALTER TABLESPACE ADM_TS ON ALL NODE ADD DATAFILE '/DATA/ADM_TS3.DBF' SIZE 16 M AUTO EXTEND OFF"), 0);
    std::string names;
    bool own_ov = false;
    ASSERT_TRUE(on_server([&] {
        Tablespace* ts = find_tablespace("ADM_TS");
        if (!ts) return;
        for (DataFile* f = ts->files; f; f = f->next) names += std::string(f->name) + ";";
        Store* ov = ov_stores[ts->ov_seq];
        own_ov = ov && ov->space_id == ts->id;
    }));
    EXPECT_EQ(names, "/DATA/ADM_TS1.DBF;/DATA/ADM_TS2.DBF;/DATA/ADM_TS3.DBF;");
    EXPECT_TRUE(own_ov) << "the new data tablespace has no overflow store of its own";
    // A file outside the mapped directories is refused on the target too.
    EXPECT_EQ(sql("ALTER TABLESPACE ADM_TS ON ALL NODE ADD DATAFILE '/ADM_NOMAP/F.DBF' SIZE 16 M AUTO EXTEND OFF"),
              ERR_INVALID_PATH);
}

TEST_F(AdminCallsInproc, AConnectPolicyChangeReachesTheNode) {
    auto trusted = [](const char* user) {
        int r = -1;
        on_server([&] { r = check_trust("ADM_DB", user, 0x0A000005); });  // 10.0.0.5
        return r;
    };
    auto change = [](const std::function<void()>& fn) {
        int err = -1;
        on_server([&] {
            try {
                fn();
                err = 0;
            } catch (const LMEx&) {
                err = curr_thd()->err_index;
                clear_thd_error();
            }
        });
        return err;
    };
    // The test tree lets everyone in; black entries turn users away.
    ASSERT_EQ(trusted("ADM_U1"), 1);
    ASSERT_EQ(trusted("ADM_U2"), 1);
    EXPECT_EQ(change([] {
                  rmc_alter_conn_policy(0x0A000001, 0x0A0000FF, "ADM_U1", "ADM_DB", CONN_POLICY_ADD, TRUST_BLACK,
                                        false, 0);
              }),
              0);
    EXPECT_EQ(change([] {
                  rmc_alter_conn_policy(0, 0, "ADM_U2", "ADM_DB", CONN_POLICY_ADD, TRUST_BLACK, true, my_node_id);
              }),
              0);
    EXPECT_EQ(trusted("ADM_U1"), 0);
    EXPECT_EQ(trusted("ADM_U2"), 0);
    // A text sent with length 0 arrives as none: DROP ALL of the database
    // removes its entries whatever their user.
    EXPECT_EQ(change([] { rmc_alter_conn_policy(0, 0, nullptr, "ADM_DB", CONN_POLICY_DROP, TRUST_BLACK, true, 0); }),
              0);
    EXPECT_EQ(trusted("ADM_U1"), 1);
    EXPECT_EQ(trusted("ADM_U2"), 1);
}

TEST_F(AdminCallsInproc, TableOpensReachTheNodeAndGiveTheirLocksBack) {
    ASSERT_EQ(sql("CREATE TABLE ADM_T1 (A INT, B INT)"), 0);
    ASSERT_EQ(sql("CREATE INDEX ADM_T1_B ON ADM_T1 (B)"), 0);
    int32_t table = 0, index = 0;
    ASSERT_EQ(as_dba([&] {
                  Table* t = open_table(1, "ADM_T1", LOCK_IS, -1);
                  if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "ADM_T1");
                  table = t->head.obj_id;
                  Index* x = get_index(t, "ADM_T1_B");
                  if (x) index = x->index_id;
              }),
              0);
    ASSERT_GT(index, 0);
    struct Case {
        const char* what;
        std::function<void(int32_t)> call;  // with this node's id
        int err;
        int valid;  // the index's flag afterwards, -1 not checked
    } cases[] = {
        {"pre-open one table", [&](int32_t me) { rmc_open_table(&me, 1, 1, -1, table); }, 0, -1},
        {"pre-open a whole database", [&](int32_t me) { rmc_open_table(&me, 1, 1, -1, -1); }, 0, -1},
        {"open a missing table for an index build",
         [&](int32_t me) { rmc_nlock_open_table(&me, 1, 1, 999999, index, false); }, ERR_TAB_NO_EXIST, -1},
        {"flag an index of a missing table", [&](int32_t me) { rmc_set_index_valid(&me, 1, 1, 999999, index, false); },
         ERR_TAB_NO_EXIST, -1},
        {"flag an index of a table no longer cached",
         [&](int32_t me) {
             if (Table* t = (Table*)cache_get_obj(1, table)) close_table(t, 0);
             rmc_set_index_valid(&me, 1, 1, table, index, false);
         },
         0, 0},
        {"flag it valid again", [&](int32_t me) { rmc_set_index_valid(&me, 1, 1, table, index, true); }, 0, 1},
        {"open the table and its index for a build", [&](int32_t me) { rmc_nlock_open_table(&me, 1, 1, table, index, false); },
         0, 1},
    };
    for (const Case& c : cases) {
        int valid = -1;
        int err = as_dba([&] {
            c.call(my_node_id);
            Table* t = (Table*)cache_get_obj(1, table);
            Index* x = t ? get_index(t, index) : nullptr;
            valid = x ? x->valid : -2;
        });
        EXPECT_EQ(err, c.err) << c.what;
        if (c.valid >= 0) {
            EXPECT_EQ(valid, c.valid) << c.what;
        }
    }
    // The task thread that ran the opens holds no lock on the table: a
    // drop (which waits for an exclusive lock) goes through.
    EXPECT_EQ(sql("DROP TABLE ADM_T1"), 0);
}

// A bulk load's image of a store (pipe operation 45) goes only into a
// store the active master's record names as this node's copy of that
// global store, and only into an empty one; the sender takes it as done
// only once the target wrote and synced it.
TEST_F(AdminCallsInproc, AStoreImageGoesOnlyWhereTheMasterAssignedIt) {
    uint32_t g1 = 0, g2 = 0, s1 = 0, s2 = 0;
    ASSERT_EQ(as_dba([&] {
                  GStore r{};
                  g1 = create_gstore((uint64_t)1 << 32 | 900001, 1, STYPE_ROWS, 0, 0);
                  g2 = create_gstore((uint64_t)1 << 32 | 900002, 1, STYPE_ROWS, 0, 0);
                  if (get_gstore(g1, r)) s1 = r.store_nos[0];
                  if (get_gstore(g2, r)) s2 = r.store_nos[0];
              }),
              0);
    ASSERT_NE(s1, 0u);
    ASSERT_NE(s2, 0u);
    struct Case {
        const char* what;
        uint32_t gsto, store;
        uint32_t answer;
        int16_t hot1, hot2;  // the stores' last used block afterwards
    } cases[] = {
        {"a store of another global store", g1, s2, 0, -1, -1},
        {"no store named", g1, 0, 0, -1, -1},
        {"a global store this node holds no copy of", 999999, s1, 0, -1, -1},
        {"this node's copy", g1, s1, s1, 0, -1},
        {"a copy that holds blocks already", g1, s1, 0, 0, -1},
    };
    for (const Case& c : cases) {
        uint32_t answer = 1;
        int16_t hot1 = -9, hot2 = -9;
        ASSERT_TRUE(on_server([&] {
            std::string block((size_t)g_blk_size, '\0');
            MStore ms{};
            ms.hot_blk_no = 0;
            ms.row_num = 0;
            ms.lsn = 1;
            ms.blocks = block.data();
            answer = replicate_memory_store(&ms, c.gsto, (uint16_t)my_node_id, c.store);
            hot1 = get_store(s1)->hot_blk_no;
            hot2 = get_store(s2)->hot_blk_no;
        })) << c.what;
        EXPECT_EQ(answer, c.answer) << c.what;
        EXPECT_EQ(hot1, c.hot1) << c.what;
        EXPECT_EQ(hot2, c.hot2) << c.what;
    }
}

}  // namespace
