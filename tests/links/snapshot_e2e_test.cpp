// Snapshot refresh end to end: the local server is booted inside this
// process (as its executable does, on a new database of its own) so that
// do_snapshot, which no statement reaches, runs on one of its task threads
// inside a transaction; the source server is a second server of the build
// reached over a native link. Statements go over the wire through the
// client library. The process ends without the local server's shutdown.
#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cscan.h"
#include "catalog/snapshot.h"
#include "catalog/table_mgr.h"
#include "links/db_link.h"
#include "links/native.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "storage/index/btidx.h"
#include "sql/exec/idx_scan.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/inproc_server.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {


TestServer* g_remote = nullptr;
// The ODBC driver manager's configuration (the scripted test driver), set
// before the server first reaches it: the manager keeps what it read.
std::string g_odbc_dir;

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Every row, "v1,v2;v1,v2;" ("-" for NULL), or "E<code>".
std::string rows(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return run_error(res);
    std::string out;
    int n = dl_get_col_num(res);
    while (Record* row = n > 0 ? dl_next_record(res) : nullptr) {
        for (int i = 0; i < n; i++) {
            LMVar* c = &rec_cells(row)[i];
            if (i) out += ",";
            if (var_is_null(c))
                out += "-";
            else if (dl_get_col_typeid(res, i) == 5)
                out += std::to_string(c->value.i4);
            else
                out += std::string(var_data(c), c->len);
        }
        out += ";";
    }
    if (!res->ok) out += run_error(res);
    return out;
}

int64_t local_now_us() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

// One snapshot to register: its table, mode, planned start and period, and
// its sources (link, query).
struct Snap {
    const char* name;
    const char* table;  // null: a table id that does not exist
    int mode;
    int64_t start_t;
    int period;
    std::vector<std::pair<const char*, const char*>> sources;
};

class SnapshotE2E : public testing::Test {
  protected:
    static bool up;
    static RDBC* loc;
    static RDBC* rem;
    static int port;

    static void SetUpTestSuite() {
        if (up) return;
        // The source server goes at the program's end.
        inproc_at_end([] {
            if (g_remote) g_remote->remove();
        });
#ifdef LM_FAKE_ODBC_PATH
        char tmpl[] = "/tmp/lm_snap_odbc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_odbc_dir = tmpl;
        {
            std::ofstream(g_odbc_dir + "/odbcinst.ini") << "[LmFake]\nDriver = " LM_FAKE_ODBC_PATH "\n";
            std::ofstream(g_odbc_dir + "/odbc.ini") << "[FAKE]\nDriver = LmFake\n";
        }
        setenv("ODBCSYSINI", g_odbc_dir.c_str(), 1);
        setenv("ODBCINI", (g_odbc_dir + "/odbc.ini").c_str(), 1);
        setenv("LM_FAKE_ODBC_DIR", g_odbc_dir.c_str(), 1);
        inproc_at_end([] {
            std::string cmd = "rm -rf '" + g_odbc_dir + "'";
            if (system(cmd.c_str()) != 0) fprintf(stderr, "%s failed\n", cmd.c_str());
        });
#endif
        ASSERT_NO_FATAL_FAILURE(inproc_boot("links_snap_", "", &port));
        loc = dl_login("127.0.0.1", (short)port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0, true,
                       true);
        ASSERT_NE(loc, nullptr);
        // The source server, its command log on.
        g_remote = new TestServer;
        g_remote->from_template = true;
        g_remote->make("e2e_snap_src_", "reg_command = true;");
        ASSERT_TRUE(g_remote->start()) << g_remote->out();
        rem = dl_login("127.0.0.1", (short)g_remote->port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr, nullptr, 0,
                       true, true);
        ASSERT_NE(rem, nullptr) << g_remote->out();
        std::string target = "SYSTEM@127.0.0.1:" + std::to_string(g_remote->port);
        for (std::string sql : {"CREATE DATABASE LINK RL CONNECT TO '" + target + "' USER 'SYSDBA' IDENTIFIED BY 'SYSDBA'",
                                std::string("CREATE DATABASE LINK DEAD CONNECT TO 'SYSTEM@127.0.0.1:1' USER 'u' "
                                            "IDENTIFIED BY 'p'"),
                                std::string("CREATE DATABASE LINK OD FOR SQLServer USER 'u' IDENTIFIED BY 'p' "
                                            "USING 'dsn'")})
            ASSERT_EQ(run(loc, sql), "") << sql;
        up = true;
    }

    void SetUp() override { ASSERT_TRUE(up); }

    static int table_id(const char* name) {
        return atoi(run(loc, std::string("SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = '") + name + "'").c_str());
    }

    // Registers the snapshots and refreshes database SYSTEM as user (in one
    // transaction, committed when keep and the refresh succeeded, else
    // rolled back and ended): the error index, 0 when none. after (may be empty) runs
    // in the transaction after the refresh.
    int refresh(const std::vector<Snap>& snaps, bool keep, int32_t user = SYSDBA_ID,
                std::function<void()> after = nullptr) {
        std::vector<int> ids;
        for (const Snap& s : snaps) ids.push_back(s.table ? table_id(s.table) : 999999);
        int code = -1;
        bool done = on_server([&] {
            Thd* t = curr_thd();
            bind_thd_db(1);
            DBC* saved = t->dbc;
            DBC* d = new_null_dbc(curr_mem());
            d->db_id = 1;
            t->dbc = d;
            t->user_id = SYSDBA_ID;
            t->schema_id = 1;
            tx_model->begin_trans(false);
            try {
                for (size_t i = 0; i < snaps.size(); i++) {
                    const Snap& s = snaps[i];
                    int32_t id = reg_snapshot(1, 1, s.name, ids[i], s.start_t, s.period, s.mode);
                    for (auto& src : s.sources) reg_snap_source(1, id, src.first, src.second);
                }
                t->user_id = user;
                do_snapshot(1);
                t->user_id = SYSDBA_ID;
                if (after) after();
                code = 0;
                if (keep)
                    tx_model->commit_trans(curr_trans());
                else
                    tx_model->abort_trans(curr_trans());
            } catch (LMEx& e) {
                code = e.idx;
                clear_thd_error();
                // Ended, not only undone: a rolled-back transaction keeps
                // its locks (the row of SYS_DATABASES its snapshot id came
                // from among them) until it ends, and the next refresh,
                // on another task thread, would wait for them for ever.
                if (TransCtl* c = curr_trans()) tx_model->abort_trans(c);
            }
            t->user_id = SYSDBA_ID;
            t->dbc = saved;
            free_null_dbc(d);
        });
        EXPECT_TRUE(done) << "the refresh did not end within 120 s";
        return code;
    }
};
bool SnapshotE2E::up = false;
RDBC* SnapshotE2E::loc = nullptr;
RDBC* SnapshotE2E::rem = nullptr;
int SnapshotE2E::port = 0;

// The snapshot's START_T and its sources' positions, read in the caller's
// transaction.
struct SnapState {
    int64_t start_t = -1;
    std::string positions;  // "trans,sync;" per source
};
SnapState read_snap(const char* name) {
    SnapState st;
    LMVar key{};
    SetRef(&key, name, (uint32_t)strlen(name));
    CScan scan(1, get_sys_table(0, "SYS_SNAPSHOTS"), "SNAPSHOT_NAME", &key, false);
    if (!scan.begin() || !scan.next()) return st;
    st.start_t = get_field_i8(&scan, "START_T");
    LMVar id{};
    set_i4(&id, get_field_i4(&scan, "SNAPSHOT_ID"));
    CScan src(0, get_sys_table(0, "SYS_SNAPSRCS"), "SNAPSHOT_ID", &id, false);
    if (src.begin())
        while (src.next())
            st.positions += std::to_string(get_field_i8(&src, "LAST_TRANS_ID")) + "," +
                            std::to_string(get_field_i8(&src, "LAST_SYNC_POS")) + ";";
    return st;
}

// A full refresh copies every row of every source in place of the old
// rows and moves a due START_T past the present in steps of the period (600
// for 0); a failure leaves the old rows, whatever the cause.
TEST_F(SnapshotE2E, FullRefreshCopiesEverySourceOrKeepsTheOldRows) {
    ASSERT_EQ(run(rem, "CREATE TABLE T (ID INT, NAME VARCHAR(20))"), "");
    ASSERT_EQ(run(rem, "INSERT INTO T VALUES (1, 'a'), (2, 'b'), (3, NULL)"), "");
    ASSERT_EQ(run(loc, "CREATE TABLE S (ID INT, NAME VARCHAR(20))"), "");
    ASSERT_EQ(run(loc, "INSERT INTO S VALUES (9, 'old')"), "");
    const char* all = "SELECT * FROM T";
    const char* one = "SELECT ID, NAME FROM T WHERE ID = 1";

    struct Case {
        const char* what;
        Snap snap;
        int32_t user;
        int want;  // error index, 0 none
    } cases[] = {
        {"a link that cannot log in", {"F1", "S", 2, 0, 0, {{"RL", all}, {"DEAD", all}}}, SYSDBA_ID, 1167},
        {"a link that does not exist", {"F2", "S", 2, 0, 0, {{"RL", all}, {"NOLINK", all}}}, SYSDBA_ID, 1167},
        {"a failing source query", {"F3", "S", 0, 0, 0, {{"RL", all}, {"RL", "SELECT * FROM NOPE"}}}, SYSDBA_ID, 1323},
        {"other columns", {"F4", "S", 2, 0, 0, {{"RL", "SELECT ID FROM T"}}}, SYSDBA_ID, 1324},
        {"other column types", {"F5", "S", 2, 0, 0, {{"RL", "SELECT NAME, ID FROM T"}}}, SYSDBA_ID, 1324},
        {"an ODBC link without its data source", {"F6", "S", 2, 0, 0, {{"OD", all}}}, SYSDBA_ID, 1323},
        {"another user's private link", {"F7", "S", 2, 0, 0, {{"RL", all}}}, GUEST_ID, 168},
        {"no table", {"F8", nullptr, 2, 0, 0, {{"RL", all}}}, SYSDBA_ID, 216},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refresh({c.snap}, true, c.user), c.want) << c.what;
        EXPECT_EQ(rows(loc, "SELECT * FROM S"), "9,old;") << c.what;
    }

    int64_t now = local_now_us();
    int64_t due = now - 1000000, later = now + 3600000000LL;
    SnapState st_due, st_later;
    std::vector<Snap> good = {{"FULL", "S", 2, due, 0, {{"RL", all}, {"RL", one}}},
                              {"LATER", "S", 0, later, 1000, {}}};
    ASSERT_EQ(refresh(good, true, SYSDBA_ID, [&] {
                  st_due = read_snap("FULL");
                  st_later = read_snap("LATER");
              }),
              0);
    // Both snapshots refresh the table in turn: the second has no source.
    EXPECT_EQ(rows(loc, "SELECT * FROM S ORDER BY 1"), "");
    EXPECT_GT(st_due.start_t, now);
    EXPECT_LE(st_due.start_t, local_now_us() + 600);
    EXPECT_EQ((st_due.start_t - due) % 600, 0);
    EXPECT_EQ(st_due.positions, "0,0;0,0;");
    EXPECT_EQ(st_later.start_t, later);
    // Without the empty one, the copy stays.
    ASSERT_EQ(on_server([] {
                  bind_thd_db(1);
                  tx_model->begin_trans(false);
                  drop_snapshot(1, "LATER");
                  tx_model->commit_trans(curr_trans());
              }),
              true);
    ASSERT_EQ(refresh({}, true), 0);
    EXPECT_EQ(rows(loc, "SELECT * FROM S ORDER BY 1, 2"), "1,a;1,a;2,b;3,-;");
    std::string log = slurp(g_remote->root + "/LMLOG/COMMAND.LOG");
    EXPECT_NE(log.find(one), std::string::npos);
}

// An incremental refresh sends the change form of each query and applies
// "+" (update by key, or insert) and "-" (delete by key) through the
// table's unique index; a failure part-way rolls every change back; a
// table without a unique index cannot be refreshed so.
TEST_F(SnapshotE2E, IncrementalRefreshAppliesTheChangesByKey) {
    ASSERT_EQ(run(rem, "CREATE TABLE IT (ID INT PRIMARY KEY, V VARCHAR(10), W INT)"), "");
    for (const char* sql : {"INSERT INTO IT VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3), (5, 'e', 5)",
                            "DELETE FROM IT WHERE ID IN (3, 5)"})
        ASSERT_EQ(run(rem, sql), "") << sql;
    ASSERT_EQ(run(loc, "CREATE TABLE I1 (ID INT PRIMARY KEY, V VARCHAR(10), W INT)"), "");
    ASSERT_EQ(run(loc, "INSERT INTO I1 VALUES (2, 'old', 0), (3, 'gone', 0), (7, 'keep', 7)"), "");
    ASSERT_EQ(run(loc, "CREATE TABLE I2 (ID INT, V VARCHAR(10), W INT)"), "");
    ASSERT_EQ(run(loc, "CREATE INDEX I2_ID ON I2 (ID)"), "");
    const char* q = "SELECT * FROM IT";

    // Failures leave the table as it was.
    struct Case {
        const char* what;
        Snap snap;
        int want;
    } cases[] = {
        {"no unique index", {"N1", "I2", 1, 0, 0, {{"RL", q}}}, 518},
        {"a later source fails", {"N2", "I1", 1, 0, 0, {{"RL", q}, {"DEAD", q}}}, 1167},
        {"columns of another table", {"N3", "I1", 1, 0, 0, {{"RL", "SELECT ID, V FROM IT"}}}, 1324},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refresh({c.snap}, true), c.want) << c.what;
        EXPECT_EQ(rows(loc, "SELECT * FROM I1 ORDER BY 1"), "2,old,0;3,gone,0;7,keep,7;") << c.what;
    }

    int64_t due = local_now_us() - 1000;
    SnapState st;
    ASSERT_EQ(refresh({{"INC", "I1", 1, due, 0, {{"RL", q}}}}, true, SYSDBA_ID, [&] { st = read_snap("INC"); }),
              0);
    // 1 is new, 2 updated, 3 deleted, 5 (deleted there, never here) changes
    // nothing, 7 (not among the changes) stays.
    EXPECT_EQ(rows(loc, "SELECT * FROM I1 ORDER BY 1"), "1,a,1;2,b,2;7,keep,7;");
    EXPECT_GT(st.start_t, due);
    EXPECT_EQ((st.start_t - due) % 600, 0);
    // The reply ends with the position reached, kept for the next refresh.
    EXPECT_GT(atoll(st.positions.c_str()), 0) << st.positions;
    std::string log = slurp(g_remote->root + "/LMLOG/COMMAND.LOG");
    EXPECT_NE(log.find("SELECT * FROM IT FOR SNAPSHOT OF 0 AFTER  0 START AT 0"), std::string::npos) << log;
    // A second refresh changes nothing more.
    ASSERT_EQ(refresh({}, true), 0);
    EXPECT_EQ(rows(loc, "SELECT * FROM I1 ORDER BY 1"), "1,a,1;2,b,2;7,keep,7;");
}

// The next refresh asks from the position the last one kept: a change it
// already applied is not sent again (a local edit of that row stays), and a
// change committed by a transaction open during a refresh arrives at the
// next one, with every change committed after that transaction began.
TEST_F(SnapshotE2E, IncrementalRefreshStartsAtTheKeptPosition) {
    ASSERT_EQ(run(rem, "CREATE TABLE PT (ID INT PRIMARY KEY, V VARCHAR(10))"), "");
    ASSERT_EQ(run(rem, "INSERT INTO PT VALUES (1, 'a'), (2, 'b')"), "");
    // The same changes into a heap table and into an index-organised one.
    ASSERT_EQ(run(loc, "CREATE TABLE P1 (ID INT PRIMARY KEY, V VARCHAR(10))"), "");
    ASSERT_EQ(run(loc, "CREATE TABLE P2 (ID INT PRIMARY KEY, V VARCHAR(10)) ORGANIZATION INDEX"), "");
    const char* q = "SELECT * FROM PT";
    auto both = [&](const std::string& want) {
        EXPECT_EQ(rows(loc, "SELECT * FROM P1 ORDER BY 1"), want);
        EXPECT_EQ(rows(loc, "SELECT * FROM P2 ORDER BY 1"), want);
    };
    SnapState st1, st2, st3;
    ASSERT_EQ(refresh({{"POS", "P1", 1, 0, 0, {{"RL", q}}}, {"POSI", "P2", 1, 0, 0, {{"RL", q}}}}, true,
                      SYSDBA_ID, [&] { st1 = read_snap("POS"); }),
              0);
    both("1,a;2,b;");
    int64_t p1 = atoll(st1.positions.c_str());
    ASSERT_GT(p1, 0) << st1.positions;
    EXPECT_EQ(st1.positions, std::to_string(p1) + "," + std::to_string(p1) + ";");

    // A local edit that a second "+" of row 1 would overwrite.
    ASSERT_EQ(run(loc, "UPDATE P1 SET V = 'here' WHERE ID = 1"), "");
    ASSERT_EQ(run(loc, "UPDATE P2 SET V = 'here' WHERE ID = 1"), "");
    RDBC* open = dl_login("127.0.0.1", (short)g_remote->port, "SYSTEM", "SYSDBA", "SYSDBA", "UTF8", nullptr,
                          nullptr, 0, false, true);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(run(open, "INSERT INTO PT VALUES (3, 'c')"), "");
    ASSERT_EQ(run(rem, "UPDATE PT SET V = 'bb' WHERE ID = 2"), "");
    ASSERT_EQ(run(rem, "DELETE FROM PT WHERE ID = 1"), "");
    ASSERT_EQ(refresh({}, true, SYSDBA_ID, [&] { st2 = read_snap("POS"); }), 0);
    // The changes committed after the open transaction began wait with it:
    // below the position nothing is left out.
    both("1,here;2,b;");
    int64_t p2 = atoll(st2.positions.c_str());
    EXPECT_GE(p2, p1) << st2.positions;
    std::string log = slurp(g_remote->root + "/LMLOG/COMMAND.LOG");
    std::string asked = "SELECT * FROM PT FOR SNAPSHOT OF 0 AFTER  " + std::to_string(p1) + " START AT " +
                        std::to_string(p1);
    EXPECT_NE(log.find(asked), std::string::npos) << asked;

    ASSERT_EQ(run(open, "COMMIT"), "");
    dl_close(open);
    // Another transaction of the source's own (a background one) may hold
    // the mark back for a while: the refresh is asked again, at most 50
    // times.
    const std::string want = "2,bb;3,c;";
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(refresh({}, true, SYSDBA_ID, [&] { st3 = read_snap("POS"); }), 0);
        if (rows(loc, "SELECT * FROM P1 ORDER BY 1") == want && rows(loc, "SELECT * FROM P2 ORDER BY 1") == want)
            break;
        usleep(100000);
    }
    both(want);
    EXPECT_GE(atoll(st3.positions.c_str()), p2) << st3.positions;
}

#ifdef LM_FAKE_ODBC_PATH
void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A full refresh reads its source over an ODBC link too (the scripted test
// driver as the data source), each column fetched in the table's type; an
// incremental one needs a native link.
TEST_F(SnapshotE2E, FullRefreshOverAnOdbcLink) {
    ASSERT_FALSE(g_odbc_dir.empty());
    const std::string& dir = g_odbc_dir;
    spit(dir + "/script.txt",
         "connect ok\ntable OT\ncol ID 4 INTEGER 10 0\ncol NAME 12 VARCHAR 20 0\nrow 1|abc\nrow 2|\\N\n"
         "table ONE\ncol ID 4 INTEGER 10 0\nrow 1\nfail NOPE no such table\n");
    ASSERT_EQ(run(loc, "CREATE DATABASE LINK OL FOR PostgreSQL USER 'ru' IDENTIFIED BY 'rpw' USING 'FAKE'"), "");
    ASSERT_EQ(run(loc, "CREATE TABLE SO (ID INT PRIMARY KEY, NAME VARCHAR(20))"), "");
    ASSERT_EQ(run(loc, "INSERT INTO SO VALUES (9, 'old')"), "");
    const char* q = "SELECT * FROM \"OT\"";
    struct Case {
        const char* what;
        Snap snap;
        int want;
    } cases[] = {
        {"a failing source query", {"O1", "SO", 2, 0, 0, {{"OL", "SELECT * FROM \"NOPE\""}}}, 1323},
        {"other columns", {"O2", "SO", 2, 0, 0, {{"OL", "SELECT * FROM \"ONE\""}}}, 1324},
        {"an incremental refresh", {"O3", "SO", 1, 0, 0, {{"OL", q}}}, 245},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refresh({c.snap}, true), c.want) << c.what;
        EXPECT_EQ(rows(loc, "SELECT * FROM SO ORDER BY 1"), "9,old;") << c.what;
    }
    EXPECT_EQ(refresh({{"OF", "SO", 2, 0, 0, {{"OL", q}}}}, true), 0);
    EXPECT_EQ(rows(loc, "SELECT * FROM SO ORDER BY 1"), "1,abc;2,-;");
    std::string calls = slurp(dir + "/calls.log");
    EXPECT_NE(calls.find("CONNECT FAKE ru rpw"), std::string::npos) << calls;
    EXPECT_NE(calls.find(std::string("EXEC ") + q), std::string::npos) << calls;
    ASSERT_EQ(on_server([] {
                  bind_thd_db(1);
                  tx_model->begin_trans(false);
                  drop_snapshot(1, "OF");
                  tx_model->commit_trans(curr_trans());
              }),
              true);
}
#endif

}  // namespace
