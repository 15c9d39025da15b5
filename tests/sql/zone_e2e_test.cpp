// Storage zone statements on a server booted in this process. One node runs,
// so the test widens the node table to four storage nodes (2 to 4 alive but
// holding no store) before the zone cases, and changes the zone settings
// between cases on a task thread of the server.
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "catalog/auth.h"
#include "catalog/zone.h"
#include "cluster/member.h"
#include "cluster/rfc_call.h"
#include "memory/node.h"
#include "sql/ddl_zone.h"
#include "storage/gstore_migrate.h"
#include "sql/raw_nodes.h"
#include "cluster/clu_config.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/store.h"
#include "tests/support/inproc_server.h"
#include "tests/support/wire_rows.h"
#include "types/core/lmvar.h"

namespace {

RDBC* login(int port, const char* user, const char* password) {
    return dl_login("127.0.0.1", (short)port, "SYSTEM", user, password, "UTF8", nullptr, nullptr, 0, true, true);
}

class ZoneE2E : public testing::Test {
  protected:
    static bool up;
    static int port;
    static RDBC* dba;

    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("sql_zone_", "zone_enable = true;\r\n", &port));
        dba = login(port, "SYSDBA", "SYSDBA");
        ASSERT_NE(dba, nullptr);
        // Nodes 2 to 4 become configured, alive storage nodes in no zone,
        // storage-disabled as a node joining the cluster is.
        ASSERT_TRUE(on_server([] {
            CluNode* nodes = (CluNode*)mc_alloc0(g_mem, sizeof(CluNode) * 4);
            nodes[0] = clu_nodes[0];
            for (int i = 1; i < 4; i++) {
                nodes[i].node_id = i + 1;
                nodes[i].roles = CLU_ROLE_STORE;
                nodes[i].state = NODE_ALIVE;
                nodes[i].zone_flags = 4;
            }
            int32_t* sto = (int32_t*)mc_alloc0(g_mem, sizeof(int32_t) * 4);
            for (int i = 0; i < 4; i++) sto[i] = i + 1;
            clu_nodes = nodes;
            stosrvs = sto;
            stosrv_num = 4;
            max_node_num = 4;
            clu_node_num = 4;
        }));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }

    static int run(const std::string& sql) { return wire_run(dba, sql); }
    static std::vector<std::string> rows(const std::string& sql) { return wire_rows(dba, sql); }
    static std::string nodes_of(const char* zone) {
        std::string out;
        bool ok = on_server([&] {
            try {
                StorageZone* z = get_sto_zone(zone);
                for (int32_t i = 0; z && i < z->srv_num; i++)
                    out += (i ? "," : "") + std::to_string(z->nodes[i].node_id) + (z->nodes[i].disabled ? "d" : "");
            } catch (LMEx& e) {
                out = "E" + std::to_string(e.idx);
                clear_thd_error();
            }
        });
        EXPECT_TRUE(ok);
        return out;
    }
};
bool ZoneE2E::up = false;
int ZoneE2E::port = 0;
RDBC* ZoneE2E::dba = nullptr;

TEST_F(ZoneE2E, NodeListTexts) {
    struct Case {
        const char* text;
        const char* nodes;  // or the error index
    } cases[] = {{"(1,2,3)", "1,2,3"}, {"1,2,3;", "1,2,3"}, {"1,,2", "1,2,0"}, {"7", "7"}, {"abc", "E1349"},
                 {"", "E1349"}};
    for (const Case& c : cases) {
        std::string got;
        ASSERT_TRUE(on_server([&] {
            StorageZone* z = new_sto_zone();
            z->zone_id = 16;
            char text[32];
            snprintf(text, sizeof text, "%s", c.text);
            try {
                format_sto_str_to_list(z, text, 0);
                for (int32_t i = 0; i < z->srv_num; i++) got += (i ? "," : "") + std::to_string(z->nodes[i].node_id);
            } catch (LMEx& e) {
                got = "E" + std::to_string(e.idx);
                clear_thd_error();
            }
        }));
        EXPECT_EQ(got, c.nodes) << c.text;
    }
}

TEST_F(ZoneE2E, WhoMayRunAndTheSetting) {
    ASSERT_EQ(run("CREATE USER ZU IDENTIFIED BY 'Zu_pass_1'"), 0) << wire_last().error;
    RDBC* u = login(port, "ZU", "Zu_pass_1");
    ASSERT_NE(u, nullptr);
    // The administrator check comes before the setting and the statement.
    for (const char* sql : {"CREATE ZONE ZX NODE '2'", "ALTER ZONE FREE_ZONE ALTER COMMENT 'x'", "DROP ZONE NOPE"})
        EXPECT_EQ(wire_run(u, sql), 23010) << sql;
    dl_close(u);
    ASSERT_TRUE(on_server([] { zone_enable = false; }));
    for (const char* sql : {"CREATE ZONE ZX NODE '2'", "ALTER ZONE FREE_ZONE ALTER COMMENT 'x'", "DROP ZONE NOPE"})
        EXPECT_EQ(run(sql), 23014) << sql;
    // So is a zone named by a new schema or user.
    EXPECT_EQ(run("CREATE SCHEMA ZS ZONE BY FREE_ZONE"), 23014);
    EXPECT_EQ(run("CREATE USER ZV IDENTIFIED BY 'Zv_pass_1' ZONE BY FREE_ZONE"), 23014);
    ASSERT_TRUE(on_server([] { zone_enable = true; }));
    EXPECT_EQ(run("CREATE SCHEMA ZS ZONE BY NOPE"), 23008);
    ASSERT_EQ(run("CREATE SCHEMA ZS ZONE BY FREE_ZONE"), 0) << wire_last().error;
    EXPECT_EQ(run("DROP SCHEMA ZS"), 0) << wire_last().error;
    // DROP USER asks every live node for the user's sessions: the nodes this
    // test made up cannot answer, so they are out of the count meanwhile.
    ASSERT_TRUE(on_server([] { clu_node_num = 1; }));
    EXPECT_EQ(wire_run_after_close(dba, "DROP USER ZU"), 0) << wire_last().error;
    ASSERT_TRUE(on_server([] { clu_node_num = 4; }));
}

TEST_F(ZoneE2E, ZonesTakeAndGiveBackFreeNodes) {
    // Nodes in no zone join the free zone; node 5 is beyond the table.
    for (int n = 2; n <= 4; n++) ASSERT_EQ(run("ALTER ZONE FREE_ZONE ADD NODE " + std::to_string(n)), 0) << n;
    EXPECT_EQ(nodes_of("FREE_ZONE"), "1,2,3,4");
    EXPECT_EQ(rows("SELECT SRV_NUM FROM SYS_STO_ZONES WHERE ZONE_ID = 0"), std::vector<std::string>{"4"});
    EXPECT_EQ(run("ALTER ZONE FREE_ZONE ADD NODE 5"), 17001);

    struct Case {
        const char* sql;
        int code;
    } refused[] = {{"CREATE ZONE Z1 NODE ''", 23005},
                   {"CREATE ZONE Z1 NODE '0'", 23003},
                   {"CREATE ZONE Z1 NODE '2,5'", 23003},
                   {"DROP ZONE NOPE", 23008},
                   {"ALTER ZONE NOPE ADD NODE 2", 23008},
                   {"ALTER ZONE FREE_ZONE RENAME FZ", 18012},
                   {"DROP ZONE FREE_ZONE", 18012}};
    for (const Case& c : refused) EXPECT_EQ(run(c.sql), c.code) << c.sql;

    // Half-zone rules (the default): the free zone keeps more nodes.
    ASSERT_EQ(run("CREATE ZONE Z1 NODE '(2,3)' COMMENT 'two'"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT ZONE_ID, SRV_NUM, COMMENTS, IS_SYS FROM SYS_STO_ZONES WHERE ZONE_NAME = 'Z1'"),
              std::vector<std::string>{"16|2|two|0"});
    EXPECT_EQ(nodes_of("FREE_ZONE"), "1,4");
    EXPECT_EQ(run("CREATE ZONE Z1 NODE '4'"), 9005);
    EXPECT_EQ(run("CREATE ZONE Z2 NODE '2'"), 23009);
    EXPECT_EQ(run("CREATE ZONE Z2 NODE '1,4'"), 23005);  // would empty the free zone

    // A node leaves its zone only disabled, and a zone keeps a usable node.
    EXPECT_EQ(run("ALTER ZONE Z1 DROP NODE 2"), 23016);
    EXPECT_EQ(run("ALTER ZONE Z1 DROP NODE 4"), 23013);
    ASSERT_EQ(run("ALTER ZONE Z1 DISABLE NODE 2"), 0) << wire_last().error;
    EXPECT_EQ(run("ALTER ZONE Z1 DISABLE NODE 2"), 0);  // already so: nothing
    EXPECT_EQ(run("ALTER ZONE Z1 DISABLE NODE 3"), 23005);
    EXPECT_EQ(nodes_of("Z1"), "2d,3");
    ASSERT_EQ(run("ALTER ZONE Z1 DROP NODE 2"), 0) << wire_last().error;
    EXPECT_EQ(nodes_of("Z1"), "3");
    EXPECT_EQ(nodes_of("FREE_ZONE"), "1,2,4");
    EXPECT_EQ(rows("SELECT SRV_NUM FROM SYS_STO_ZONES WHERE ZONE_NAME = 'Z1'"), std::vector<std::string>{"1"});

    // Renames and comments; the free zone takes a comment only.
    EXPECT_EQ(run("ALTER ZONE Z1 RENAME FREE_ZONE"), 9005);
    ASSERT_EQ(run("ALTER ZONE Z1 RENAME Z9"), 0) << wire_last().error;
    ASSERT_EQ(run("ALTER ZONE Z9 ALTER COMMENT 'nine'"), 0) << wire_last().error;
    ASSERT_EQ(run("ALTER ZONE FREE_ZONE ALTER COMMENT 'spare nodes'"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT ZONE_NAME, COMMENTS FROM SYS_STO_ZONES ORDER BY ZONE_ID"),
              (std::vector<std::string>{"FREE_ZONE|spare nodes", "Z9|nine"}));

    // DROP gives the nodes back.
    ASSERT_EQ(run("DROP ZONE Z9"), 0) << wire_last().error;
    EXPECT_EQ(nodes_of("Z9"), "E1352");
    EXPECT_EQ(nodes_of("FREE_ZONE"), "1,2,3,4");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_STO_ZONES"), std::vector<std::string>{"1"});

    // Whole-zone rules: a node leaves the free zone only disabled there.
    ASSERT_TRUE(on_server([] { zone_level = 1; }));
    EXPECT_EQ(run("CREATE ZONE Z3 NODE '4'"), 23016);
    ASSERT_EQ(run("ALTER ZONE FREE_ZONE DISABLE NODE 4"), 0) << wire_last().error;
    ASSERT_EQ(run("CREATE ZONE Z3 NODE '4'"), 0) << wire_last().error;
    EXPECT_EQ(nodes_of("Z3"), "4");
    EXPECT_EQ(nodes_of("FREE_ZONE"), "1,2,3");
    ASSERT_TRUE(on_server([] { zone_level = 2; }));
    // A failed statement leaves no row behind.
    EXPECT_EQ(run("CREATE ZONE Z4 NODE '3,7'"), 23003);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_STO_ZONES WHERE ZONE_NAME = 'Z4'"), std::vector<std::string>{"0"});
}

// A statement forwarded to the active master (here this node, through the
// road a remote call takes) runs there as its caller: the master checks the
// caller again, its error comes back, an absent master or a node that is no
// longer the active master fails the statement instead of ending it quietly.
TEST_F(ZoneE2E, ForwardedStatementsRunOnTheMasterAsTheirCaller) {
    struct Case {
        const char* what;
        int32_t user;
        std::function<void()> call;
        int err;
        const char* nodes;  // of zone FZ1 afterwards
    };
    auto create = [](const char* name, const char* nodes) {
        auto* s = (CreateZoneStmt*)newNode(sizeof(CreateZoneStmt), T_CreateZoneStmt);
        s->name = (char*)name;
        s->nodes = (char*)nodes;
        rfc_create_sto_zone(my_node_id, s);
    };
    auto alter = [](uint8_t action, const char* name, int32_t node, const char* comment) {
        auto* s = (AlterZoneStmt*)newNode(sizeof(AlterZoneStmt), T_AlterZoneStmt);
        s->action = action;
        s->name = (char*)name;
        s->node = node;
        s->comment = (char*)comment;
        rfc_alter_sto_zone(my_node_id, s);
    };
    auto drop_to = [](int32_t node, const char* name) {
        auto* s = (DropZoneStmt*)newNode(sizeof(DropZoneStmt), T_DropZoneStmt);
        s->name = (char*)name;
        rfc_drop_sto_zone(node, s);
    };
    Case cases[] = {
        {"create as the administrator", SYSDBA_ID, [&] { create("FZ1", "2"); }, 0, "2"},
        {"the master's error comes back", SYSDBA_ID, [&] { create("FZ1", "3"); }, OBJ_EXIST, "2"},
        {"a caller without the right, checked on the master", 77, [&] { create("FZ2", "3"); },
         ERR_STO_ZONE_23010, "2"},
        {"alter: add a node", SYSDBA_ID, [&] { alter(1, "FZ1", 3, nullptr); }, 0, "2,3"},
        {"alter: a null comment arrives null", SYSDBA_ID, [&] { alter(3, "FZ1", 0, nullptr); }, 0, "2,3"},
        {"no active master", SYSDBA_ID, [&] { drop_to(0, "FZ1"); }, ERR_CLU_NODE_LOST, "2,3"},
        {"the active master is down", SYSDBA_ID,
         [&] {
             clu_nodes[3].state = NODE_DEAD;
             try {
                 drop_to(4, "FZ1");
             } catch (...) {
                 clu_nodes[3].state = NODE_ALIVE;
                 throw;
             }
             clu_nodes[3].state = NODE_ALIVE;
         },
         ERR_CLU_NODE_LOST, "2,3"},
        {"the serving node is no longer the active master", SYSDBA_ID,
         [&] {
             MasterGrp saved = masters[0];
             masters[0].primary = 2;
             masters[0].partner = 0;
             try {
                 // Sent here; here is not the master the request names.
                 MsgWriter w;
                 w.begin(46);
                 w.put_i4(SYSDBA_ID);
                 w.put_i4(1);
                 w.put_i4(4);
                 w.put_any("FZ1", 4);
                 free_udp_buff(rfc_call((uint16_t)my_node_id, 155, w));
             } catch (...) {
                 masters[0] = saved;
                 throw;
             }
             masters[0] = saved;
         },
         ERR_CLU_NODE_LOST, "2,3"},
        {"drop", SYSDBA_ID, [&] { drop_to(my_node_id, "FZ1"); }, 0, "E1352"},
    };
    for (const Case& c : cases) {
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            Thd* t = curr_thd();
            int32_t saved_user = t->user_id, saved_db = t->db_id;
            t->user_id = c.user;
            t->db_id = 1;
            try {
                c.call();
                err = 0;
            } catch (const LMEx& e) {
                err = e.idx;
                clear_thd_error();
            }
            t->user_id = saved_user;
            t->db_id = saved_db;
        })) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(nodes_of("FZ1"), c.nodes) << c.what;
    }
}

// A zone task that would empty a node still available in its zone ends
// (1360, logged) without moving anything, and clears the running flag.
TEST_F(ZoneE2E, AZoneTaskRefusingToEmptyAnAvailableNodeEndsAndClearsTheFlag) {
    std::string before = nodes_of("FREE_ZONE");
    int32_t queued = -1;
    ASSERT_TRUE(on_server([&] {
        LMVar args[2] = {};
        SetRef(&args[0], "FREE_ZONE", 9);
        set_i4(&args[1], 1);
        b_migrating = 1;  // as BLDIN_MIGRATE_STORAGE sets it
        queued = migrate_zone_store(args);
    }));
    EXPECT_GE(queued, 0);
    bool cleared = false;
    for (int i = 0; i < 600 && !cleared; i++) {
        ASSERT_TRUE(on_server([&] { cleared = b_migrating == 0; }));
        if (!cleared) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(cleared);
    EXPECT_EQ(nodes_of("FREE_ZONE"), before);
}

TEST_F(ZoneE2E, NumbersRunOutAt126) {
    StorageZone* held[STO_ZONE_MAX] = {};
    ASSERT_TRUE(on_server([&] {
        StorageZone* dummy = new_sto_zone();
        for (int n = 16; n < STO_ZONE_MAX; n++)
            if (!storage_zones[n]) storage_zones[n] = held[n] = dummy;
    }));
    EXPECT_EQ(run("CREATE ZONE ZFULL NODE '2'"), 23004);
    ASSERT_TRUE(on_server([&] {
        for (int n = 16; n < STO_ZONE_MAX; n++)
            if (held[n]) storage_zones[n] = nullptr;
    }));
}

// The copies of a store in a zone go to the zone's members only: here
// nodes 2 and 3 are alive but make no store, so a table in their zones is
// refused before any row of it is written. (Copies kept in their zone on
// real nodes: cluster/admin_e2e_test.cpp.)
TEST_F(ZoneE2E, AZoneWhoseMembersMakeNoStoreHoldsNoTable) {
    // Two zones beside the free zone under the whole-zone rules: a node
    // joins one only after it is disabled in the free zone.
    ASSERT_TRUE(on_server([] { zone_level = 1; }));
    for (int n : {2, 3}) {
        std::string node = std::to_string(n);
        run("ALTER ZONE FREE_ZONE ADD NODE " + node);  // may be there already
        run("ALTER ZONE FREE_ZONE DISABLE NODE " + node);
        ASSERT_EQ(run("CREATE ZONE ZS" + node + " NODE '" + node + "'"), 0) << wire_last().error;
    }
    EXPECT_EQ(run("CREATE TABLE ZH(A INT, B VARCHAR(10)) PARTITION BY HASH(A) PARTITIONS 4 ZONE BY LOCAL"), 23017)
        << wire_last().error;
    EXPECT_EQ(run("CREATE TABLE ZP(A INT PRIMARY KEY, B INT) ZONE BY ZS2"), 23017) << wire_last().error;
    EXPECT_TRUE(rows("SELECT TABLE_NAME FROM SYS_TABLES WHERE TABLE_NAME IN ('ZH', 'ZP')").empty());
    // A table without a zone is placed as before.
    ASSERT_EQ(run("CREATE TABLE ZF(A INT)"), 0) << wire_last().error;
    EXPECT_EQ(run("INSERT INTO ZF VALUES (1)"), 0) << wire_last().error;
    EXPECT_EQ(run("DROP TABLE ZF"), 0);
    for (const char* z : {"ZS2", "ZS3"}) EXPECT_EQ(run(std::string("DROP ZONE ") + z), 0) << wire_last().error;
    ASSERT_TRUE(on_server([] { zone_level = 2; }));
}

}  // namespace
