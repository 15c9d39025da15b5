// Index-organised tables over the wire against the real executable: the
// CREATE TABLE ... ORGANIZATION INDEX rules, rows read back in key order
// whatever order they came in (with leaf splits), duplicate keys, updates
// of other and of key columns (each moved row met once), full iotlets split
// (7.5 MB of rows over 1 MiB chunks, also across a stop and a kill), splits
// under a running transaction (rollback, commit, readers, a kill), delete, rollback, the row size limit, row locks, truncate and drop, and
// the rows kept after a stop and after a SIGKILL; cursors part way through
// the rows when a writer ahead of them rolls back, with and without splits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"
#include "types/core/lmvar.h"

namespace {

// The rows of a query as "v,v;v,v;..." ("-" NULL), or "E<code>" of a failed
// statement; "" for a statement without rows.
std::string run(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    std::string out;
    int n = dl_get_col_num(res);
    if (n <= 0) return out;
    bool first = true;
    for (Record* row; (row = dl_next_record(res)); first = false) {
        if (!first) out += ";";
        for (int i = 0; i < n; i++) {
            if (i) out += ",";
            LMVar* c = &rec_cells(row)[i];
            int t = dl_get_col_typeid(res, i);
            if (var_is_null(c))
                out += "-";
            else if (t == 6)
                out += std::to_string(c->value.i8);
            else if (t == 30 || t == 29 || t == 31)
                out += std::string(var_data(c), c->len);
            else
                out += std::to_string(c->value.i4);
        }
    }
    return out;
}

class IotE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    // The tests use tables of their own names: one server serves them all.
    IotE2E() : ServerTest("e2e_iot_") { share_server(); }
    void SetUp() override {
        // The kill tests count on every acknowledged commit: only a strict
        // commit waits for its redo record. Global temporary tables are
        // allowed so that their refusal as index-organised shows.
        ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true;\nsupport_global_tab = true;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // Starts the server again; on a failed start its logs are shown.
    void restart() {
        bool ok = srv.start();
        if (!ok) (void)!system(("tail -n 60 '" + srv.root + "'/srv.err 1>&2").c_str());
        ASSERT_TRUE(ok) << srv.out();
        relogin();
    }
    void relogin() {
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // The keys of a one-column query joined by ",".
    std::string keys(const std::string& sql) { return run(dba, sql); }
    // Runs the statements one by one on a session of its own, committing
    // after every `per` of them: a strict commit waits for its redo flush,
    // and one flush per row made the loads below minutes long. The rows
    // still arrive one statement at a time, in the order given; iotlet
    // splits meet the open transaction's rows.
    void load(const std::vector<std::string>& sqls, size_t per = 500) {
        RDBC* tx = login(false);
        ASSERT_NE(tx, nullptr);
        for (size_t i = 0; i < sqls.size(); i++) {
            ASSERT_EQ(run(tx, sqls[i]), "") << sqls[i];
            if (i % per == per - 1) ASSERT_EQ(run(tx, "COMMIT"), "");
        }
        ASSERT_EQ(run(tx, "COMMIT"), "");
        logout(tx);
    }
};

TEST_F(IotE2E, CreateRules) {
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"CREATE TABLE I1(A INT PRIMARY KEY, B VARCHAR(10)) ORGANIZATION INDEX", ""},
        {"CREATE TABLE I2(A INT PRIMARY KEY, B INT UNIQUE) ORGANIZATION INDEX", "E5104"},
        {"CREATE TABLE I3(A INT, B INT) ORGANIZATION INDEX", "E5120"},
        {"CREATE TABLE I4(A INT, B INT) ORGANIZATION INDEX (B, A)", ""},
        {"CREATE TABLE I5(A INT, B INT) ORGANIZATION INDEX (C)", "E16007"},
        // No kind of temporary table keeps its rows in key order.
        {"CREATE TEMPORARY TABLE I6(A INT PRIMARY KEY) ORGANIZATION INDEX", "E2030"},
        {"CREATE GLOBAL TEMPORARY TABLE I7(A INT PRIMARY KEY) ON COMMIT DELETE ROWS ORGANIZATION INDEX", "E2030"},
        {"CREATE GLOBAL TEMPORARY TABLE I8(A INT PRIMARY KEY) ON COMMIT PRESERVE ROWS ORGANIZATION INDEX", "E2030"},
        {"SELECT COUNT(*) FROM I7", "E5021"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
    // I4 is ordered by (B, A).
    ASSERT_EQ(run(dba, "INSERT INTO I4 VALUES(1, 9), (2, 3), (3, 9), (4, 1)"), "");
    EXPECT_EQ(run(dba, "SELECT A, B FROM I4"), "4,1;2,3;1,9;3,9");
    for (const Case& c : std::initializer_list<Case>{{"TRUNCATE TABLE I4", ""},
                                                     {"SELECT COUNT(*) FROM I4", "0"},
                                                     {"INSERT INTO I4 VALUES(5, 5)", ""},
                                                     {"SELECT A, B FROM I4", "5,5"},
                                                     {"DROP TABLE I4", ""},
                                                     {"SELECT COUNT(*) FROM I4", "E5021"}})
        EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
}

TEST_F(IotE2E, RowsInKeyOrderDuplicatesUpdatesAndDelete) {
    ASSERT_EQ(run(dba, "CREATE TABLE T(K INT PRIMARY KEY, V VARCHAR(200))"
                       " ORGANIZATION INDEX"),
              "");
    // Enough rows of some length for many leaf and branch splits.
    std::vector<int> ks;
    for (int i = 0; i < 3000; i++) ks.push_back(i * 7 % 3001);
    std::mt19937 rng(42);
    std::shuffle(ks.begin(), ks.end(), rng);
    std::string pad(150, 'x');
    std::vector<std::string> inserts;
    for (int k : ks) inserts.push_back("INSERT INTO T VALUES(" + std::to_string(k) + ", '" + pad + "')");
    ASSERT_NO_FATAL_FAILURE(load(inserts));
    std::vector<int> sorted = ks;
    std::sort(sorted.begin(), sorted.end());
    std::string want;
    for (size_t i = 0; i < sorted.size(); i++) want += (i ? ";" : "") + std::to_string(sorted[i]);
    EXPECT_EQ(run(dba, "SELECT K FROM T"), want);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM T"), "3000");

    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"INSERT INTO T VALUES(14, 'dup')", "E13001"},
        {"SELECT V FROM T WHERE K = 14", pad.c_str()},
        {"UPDATE T SET V = 'short' WHERE K = 14", ""},
        {"SELECT K, V FROM T WHERE K = 14", "14,short"},
        // A key change moves the row to its new place.
        {"UPDATE T SET K = 100000 WHERE K = 14", ""},
        {"SELECT K, V FROM T WHERE K = 14 OR K = 100000", "100000,short"},
        {"UPDATE T SET K = 7 WHERE K = 100000", "E13001"},
        {"DELETE FROM T WHERE K = 100000", ""},
        {"DELETE FROM T WHERE K = 100000", ""},
        {"SELECT COUNT(*) FROM T", "2999"},
        {"INSERT INTO T VALUES(14, 'again')", ""},
        {"SELECT V FROM T WHERE K = 14", "again"},
        // Moving every row fills the iotlet (one 1 MiB chunk in the test
        // server): its split moves rows of the running statement, each
        // row still moved once.
        {"UPDATE T SET K = K + 1000000", ""},
        {"SELECT COUNT(*), MIN(K), MAX(K) FROM T", "3000,1000000,1003000"},
        {"UPDATE T SET K = K - 1000000", ""},
        {"SELECT COUNT(*), MIN(K), MAX(K) FROM T", "3000,0,3000"},
        // Every row of a small table moves to a higher key, each once.
        {"CREATE TABLE S(K INT PRIMARY KEY) ORGANIZATION INDEX", ""},
        {"INSERT INTO S SELECT K FROM T WHERE K < 50", ""},
        {"UPDATE S SET K = K + 1000", ""},
        {"SELECT COUNT(*), MIN(K), MAX(K) FROM S", "50,1000,1049"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
}

TEST_F(IotE2E, RollbackRestoresRows) {
    ASSERT_EQ(run(dba, "CREATE TABLE R(K INT PRIMARY KEY, V INT) ORGANIZATION INDEX"), "");
    ASSERT_EQ(run(dba, "INSERT INTO R VALUES(1, 10), (2, 20), (3, 30)"), "");
    RDBC* s = login(false);
    ASSERT_NE(s, nullptr);
    for (const char* sql : {"INSERT INTO R VALUES(4, 40)", "UPDATE R SET V = 99 WHERE K = 1",
                            "DELETE FROM R WHERE K = 2", "UPDATE R SET K = 5 WHERE K = 3"})
        ASSERT_EQ(run(s, sql), "") << sql;
    EXPECT_EQ(run(s, "SELECT K, V FROM R"), "1,99;4,40;5,30");
    // Another session sees the committed rows only.
    EXPECT_EQ(run(dba, "SELECT K, V FROM R"), "1,10;2,20;3,30");
    ASSERT_EQ(run(s, "ROLLBACK"), "");
    EXPECT_EQ(run(s, "SELECT K, V FROM R"), "1,10;2,20;3,30");
    EXPECT_EQ(run(dba, "INSERT INTO R VALUES(4, 41)"), "");
    EXPECT_EQ(run(dba, "SELECT K, V FROM R"), "1,10;2,20;3,30;4,41");
}

TEST_F(IotE2E, RowsKeptAfterStopAndKill) {
    ASSERT_EQ(run(dba, "CREATE TABLE P(K INT PRIMARY KEY, V VARCHAR(300)) ORGANIZATION INDEX"), "");
    std::string pad(250, 'p');
    std::vector<int> ks;
    for (int i = 0; i < 1500; i++) ks.push_back((i * 37) % 1500);
    std::vector<std::string> inserts;
    for (int k : ks) inserts.push_back("INSERT INTO P VALUES(" + std::to_string(k) + ", '" + pad + "')");
    ASSERT_NO_FATAL_FAILURE(load(inserts));
    ASSERT_EQ(run(dba, "DELETE FROM P WHERE K < 10"), "");
    RDBC* open = login(false);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(run(open, "INSERT INTO P VALUES(5000, 'uncommitted')"), "");
    std::string want = run(dba, "SELECT K FROM P");
    ASSERT_EQ(run(dba, "SELECT COUNT(*) FROM P"), "1490");

    // SIGKILL: the committed rows come back by replay, the open insert not.
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    int st = 0;
    waitpid(srv.pid, &st, 0);
    srv.pid = -1;
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(run(dba, "SELECT K FROM P"), want);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM P WHERE K = 5000"), "0");
    // New rows after the restart take new record ids: they neither clash
    // with nor hide the replayed rows.
    ASSERT_EQ(run(dba, "INSERT INTO P VALUES(5001, 'after')"), "");
    ASSERT_EQ(run(dba, "UPDATE P SET V = 'x' WHERE K = 5001"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM P"), "1491");

    // A clean stop and start.
    ASSERT_GE(srv.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM P"), "1491");
    EXPECT_EQ(run(dba, "SELECT V FROM P WHERE K = 5001"), "x");
}

TEST_F(IotE2E, ManyIotletsKeepKeyOrderAndEveryRowAcrossRestarts) {
    ASSERT_EQ(run(dba, "CREATE TABLE M(K INT PRIMARY KEY, V VARCHAR(700)) ORGANIZATION INDEX"), "");
    // 12,500 rows of some 620 bytes, some 7.5 MB, fill 1 MiB chunks over a
    // dozen times: the load meets more than ten iotlet splits and far more
    // leaf splits. Each row
    // is a statement of its own; the 100,000 short rows that did so before
    // took eight minutes.
    const int n = 12500;
    std::vector<int> ks(n);
    for (int i = 0; i < (int)ks.size(); i++) ks[i] = i * 3 + 1;
    std::mt19937 rng(7);
    std::shuffle(ks.begin(), ks.end(), rng);
    std::string pad(600, 'm');
    // Far more than one chunk: the iotlet splits many times on the way.
    std::vector<std::string> inserts;
    for (int k : ks) inserts.push_back("INSERT INTO M VALUES(" + std::to_string(k) + ", '" + pad + "')");
    ASSERT_NO_FATAL_FAILURE(load(inserts));
    std::string want;
    for (int i = 0; i < (int)ks.size(); i++) want += (i ? ";" : "") + std::to_string(i * 3 + 1);
    auto check = [&](const char* when) {
        EXPECT_EQ(run(dba, "SELECT K FROM M"), want) << when;
        EXPECT_EQ(run(dba, "SELECT COUNT(*), MIN(K), MAX(K) FROM M"),
                  std::to_string(n) + ",1," + std::to_string(3 * (n - 1) + 1))
            << when;
        EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM M WHERE V = '" + pad + "'"), std::to_string(n)) << when;
        // The full scan's cost is the rows the iotlets count: the split
        // halves took the rows they hold, and the counts are kept.
        std::string plan = run(dba, "EXPLAIN SELECT K FROM M WHERE V = 'x'");
        size_t at = plan.find("IotSeqScan[");
        ASSERT_NE(at, std::string::npos) << plan;
        at = plan.find("cost=", at);
        EXPECT_EQ(plan.substr(at + 5, plan.find(',', at) - at - 5), std::to_string(n)) << when << ": " << plan;
        // About a hundred keys: each found alone, refused again as a duplicate.
        for (int i = 0; i < (int)ks.size(); i += 124) {
            std::string k = std::to_string(ks[i]);
            ASSERT_EQ(run(dba, "SELECT K FROM M WHERE K = " + k), k) << when;
            ASSERT_EQ(run(dba, "INSERT INTO M VALUES(" + k + ", 'dup')"), "E13001") << when << " " << k;
        }
    };
    check("loaded");
    // Rows keep arriving between the keys after the splits.
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(run(dba, "INSERT INTO M VALUES(" + std::to_string(ks[i] + 1) + ", 'b')"), "");
    ASSERT_EQ(run(dba, "DELETE FROM M WHERE V = 'b'"), "");
    check("between");
    ASSERT_GE(srv.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    check("after a stop");
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    int st = 0;
    waitpid(srv.pid, &st, 0);
    srv.pid = -1;
    ASSERT_NO_FATAL_FAILURE(restart());
    check("after a kill");
    // A backup of many iotlets restores whole, splitting the table it made.
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    ASSERT_EQ(run(dba, "BACKUP TABLE M TO '/BACKUP/m.bak'"), "");
    ASSERT_EQ(run(dba, "DROP TABLE M PURGE"), "");
    ASSERT_EQ(run(dba, "RESTORE TABLE M FROM '/BACKUP/m.bak'"), "");
    check("restored");
}

}  // namespace

namespace {

// A cursor's row, fetched and locked before iotlet splits copy it into a
// new store: the lock still holds, and the changes at the cursor's row
// (which name it by the ROWID it had when fetched) find it where it is now.
TEST_F(IotE2E, ACursorsRowOutlivesIotletSplits) {
    ASSERT_EQ(run(dba, "CREATE TABLE W(K INT PRIMARY KEY, V VARCHAR(700)) ORGANIZATION INDEX"), "");
    std::string pad(600, 'w');
    // The largest key lies in the upper half of every split of its
    // iotlet: each one copies it into another global store.
    const int n = 4000, top = 3 * (n - 1) + 1;
    ASSERT_EQ(run(dba, "INSERT INTO W VALUES(" + std::to_string(top) + ", 'c')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO W VALUES(" + std::to_string(top - 3) + ", 'd')"), "");
    std::string before = run(dba, "SELECT ROWIDTOCHAR(ROWID) FROM W WHERE K = " + std::to_string(top));
    RDBC* holder = connect("SYSDBA", false);
    RDBC* waiter = connect();
    ASSERT_TRUE(holder && waiter);
    setConnect(waiter, (char*)"LOCK_TIMEOUT", (char*)"300");
    ASSERT_EQ(run(holder, "DECLARE c CURSOR FOR SELECT K, V FROM W WHERE K >= " + std::to_string(top - 3) +
                              " ORDER BY K FOR UPDATE"),
              "");
    ASSERT_EQ(run(holder, "OPEN c"), "");
    ASSERT_EQ(run(holder, "FETCH 1 FROM c"), std::to_string(top - 3) + ",d");
    ASSERT_EQ(run(holder, "FETCH 1 FROM c"), std::to_string(top) + ",c");
    ASSERT_EQ(run(holder, "DECLARE d CURSOR FOR SELECT K FROM W WHERE K = " + std::to_string(top - 3) + " FOR UPDATE"),
              "");
    ASSERT_EQ(run(holder, "OPEN d"), "");
    ASSERT_EQ(run(holder, "FETCH 1 FROM d"), std::to_string(top - 3));
    // Some 2.5 MB of rows over 1 MiB chunks: the iotlet splits.
    std::vector<std::string> inserts;
    for (int i = 0; i < n - 2; i++)
        inserts.push_back("INSERT INTO W VALUES(" + std::to_string((int)(((int64_t)i * 2749) % (n - 2)) * 3 + 1) +
                          ", '" + pad + "')");
    ASSERT_NO_FATAL_FAILURE(load(inserts));
    ASSERT_NE(run(dba, "SELECT ROWIDTOCHAR(ROWID) FROM W WHERE K = " + std::to_string(top)), before);
    EXPECT_EQ(run(waiter, "UPDATE W SET V = 'w' WHERE K = " + std::to_string(top)), "E14011");
    EXPECT_EQ(run(holder, "UPDATE W SET V = 'h' WHERE CURRENT OF c"), "");
    EXPECT_EQ(run(holder, "SELECT V FROM W WHERE K = " + std::to_string(top)), "h");
    EXPECT_EQ(run(holder, "DELETE FROM W WHERE CURRENT OF d"), "");
    ASSERT_EQ(run(holder, "CLOSE c"), "");
    ASSERT_EQ(run(holder, "CLOSE d"), "");
    ASSERT_EQ(run(holder, "COMMIT"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*), MAX(K) FROM W WHERE K >= " + std::to_string(top - 3)),
              "1," + std::to_string(top));
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM W"), std::to_string(n - 1));
    EXPECT_EQ(run(dba, "SELECT V FROM W WHERE K = " + std::to_string(top)), "h");
    dl_close(holder);
    dl_close(waiter);
}

// A cursor part way through the one leaf of a table that a transaction
// changed ahead of it (in place, by insert and by delete mark): the
// changes are rolled back before the cursor reaches them, and the cursor
// then reads the committed rows only. The writer is another session (the
// reader at either isolation level) or the reader itself, back to a
// savepoint.
TEST_F(IotE2E, ACursorAfterAWritersRollbackReadsTheCommittedRows) {
    ASSERT_EQ(run(dba, "CREATE TABLE RB(K INT PRIMARY KEY, V VARCHAR(20)) ORGANIZATION INDEX"), "");
    std::string all;
    for (int k = 2; k <= 120; k += 2) {
        ASSERT_EQ(run(dba, "INSERT INTO RB VALUES(" + std::to_string(k) + ", 'c')"), "");
        all += (all.empty() ? "" : ";") + std::to_string(k) + ",c";
    }
    auto rows = [](int from, int to) {
        std::string out;
        for (int k = from; k <= to; k += 2) out += (out.empty() ? "" : ";") + std::to_string(k) + ",c";
        return out;
    };
    struct Case {
        const char* level;
        bool own;          // the reader's own changes, back to a savepoint
        std::string head;  // the rows fetched before the rollback
    } cases[] = {
        {"READ COMMITTED", false, rows(2, 60)},
        {"REPEATABLE READ", false, rows(2, 60)},
        {"READ COMMITTED", true, rows(2, 58) + ";60,u"},
    };
    for (const Case& c : cases) {
        RDBC* rd = login(false);
        RDBC* wr = c.own ? rd : login(false);
        ASSERT_TRUE(wr && rd);
        ASSERT_EQ(run(rd, std::string("SET TRANSACTION ISOLATION LEVEL ") + c.level), "");
        if (c.own) ASSERT_EQ(run(wr, "SAVEPOINT s"), "");
        ASSERT_EQ(run(wr, "UPDATE RB SET V = 'u' WHERE K >= 60"), "");
        ASSERT_EQ(run(wr, "INSERT INTO RB SELECT K + 1, 'i' FROM RB WHERE K >= 60"), "");
        ASSERT_EQ(run(wr, "DELETE FROM RB WHERE K >= 60 AND MOD(K, 8) = 0"), "");
        ASSERT_EQ(run(rd, "DECLARE c CURSOR FOR SELECT K, V FROM RB"), "");
        ASSERT_EQ(run(rd, "OPEN c"), "");
        EXPECT_EQ(run(rd, "FETCH 30 FROM c"), c.head) << c.level << c.own;
        ASSERT_EQ(run(wr, c.own ? "ROLLBACK TO SAVEPOINT s" : "ROLLBACK"), "");
        EXPECT_EQ(run(rd, "FETCH 100 FROM c"), rows(62, 120)) << c.level << c.own;
        ASSERT_EQ(run(rd, "CLOSE c"), "");
        ASSERT_EQ(run(rd, "COMMIT"), "");
        EXPECT_EQ(run(dba, "SELECT K, V FROM RB"), all) << c.level << c.own;
        if (!c.own) logout(wr);
        logout(rd);
    }
}

// A writer that commits while a read-committed cursor is open: a key it
// moved (another session's running insert when the leaf was copied, and its
// old key's delete) reads as committed once the cursor reaches it, so the
// row comes back under its new key, once.
TEST_F(IotE2E, ACursorAfterAWritersCommitReadsTheMovedKey) {
    ASSERT_EQ(run(dba, "CREATE TABLE RM(K INT PRIMARY KEY, V VARCHAR(20)) ORGANIZATION INDEX"), "");
    for (int k = 2; k <= 120; k += 2) ASSERT_EQ(run(dba, "INSERT INTO RM VALUES(" + std::to_string(k) + ", 'c')"), "");
    RDBC* rd = login(false);
    RDBC* wr = login(false);
    ASSERT_TRUE(rd && wr);
    ASSERT_EQ(run(wr, "UPDATE RM SET K = K + 1, V = 'm' WHERE K = 100"), "");
    ASSERT_EQ(run(rd, "DECLARE c CURSOR FOR SELECT K, V FROM RM WHERE K > 90"), "");
    ASSERT_EQ(run(rd, "OPEN c"), "");
    EXPECT_EQ(run(rd, "FETCH 2 FROM c"), "92,c;94,c");
    ASSERT_EQ(run(wr, "COMMIT"), "");
    EXPECT_EQ(run(rd, "FETCH 100 FROM c"), "96,c;98,c;101,m;102,c;104,c;106,c;108,c;110,c;112,c;114,c;116,c;118,c;120,c");
    ASSERT_EQ(run(rd, "CLOSE c"), "");
    logout(wr);
    logout(rd);
}

// A snapshot cursor over rows another session changes, fetched in part
// before that session rolls back: the rest of the rows are the committed
// ones, never the rolled-back images as changes (updated values, inserted
// rows, deleted rows reported deleted).
TEST_F(IotE2E, ASnapshotCursorAfterAWritersRollbackGivesTheCommittedRows) {
    ASSERT_EQ(run(dba, "CREATE TABLE SR(K INT PRIMARY KEY, V VARCHAR(20)) ORGANIZATION INDEX"), "");
    for (int k = 2; k <= 120; k += 2) ASSERT_EQ(run(dba, "INSERT INTO SR VALUES(" + std::to_string(k) + ", 'c')"), "");
    auto rows = [](int from, int to) {
        std::string out;
        for (int k = from; k <= to; k += 2) out += (out.empty() ? "" : ";") + std::to_string(k) + ",c";
        return out;
    };
    // A cursor's rows lead with their 16-byte ROWID, which is dropped.
    auto fetch = [&](RDBC* rd, const std::string& sql) {
        std::string got = run(rd, sql), out;
        for (size_t at = 0; at + 17 <= got.size();) {
            size_t end = got.find(';', at + 17);
            if (end == std::string::npos) end = got.size();
            out += (out.empty() ? "" : ";") + got.substr(at + 17, end - at - 17);
            at = end + 1;
        }
        return out;
    };
    for (const char* level : {"READ COMMITTED", "REPEATABLE READ"}) {
        RDBC* rd = login(false);
        RDBC* wr = login(false);
        ASSERT_TRUE(wr && rd);
        ASSERT_EQ(run(rd, std::string("SET TRANSACTION ISOLATION LEVEL ") + level), "");
        ASSERT_EQ(run(wr, "UPDATE SR SET V = 'u' WHERE K >= 60"), "");
        ASSERT_EQ(run(wr, "INSERT INTO SR SELECT K + 1, 'i' FROM SR WHERE K >= 60"), "");
        ASSERT_EQ(run(wr, "DELETE FROM SR WHERE K >= 60 AND MOD(K, 8) = 0"), "");
        ASSERT_EQ(run(rd, "DECLARE c CURSOR FOR SELECT K, V FROM SR FOR SNAPSHOT OF 1 AFTER 0 START AT 0"), "");
        ASSERT_EQ(run(rd, "OPEN c"), "");
        EXPECT_EQ(fetch(rd, "FETCH 30 FROM c"), rows(2, 60)) << level;
        ASSERT_EQ(run(wr, "ROLLBACK"), "");
        EXPECT_EQ(fetch(rd, "FETCH 100 FROM c"), rows(62, 120)) << level;
        ASSERT_EQ(run(rd, "CLOSE c"), "");
        ASSERT_EQ(run(rd, "COMMIT"), "");
        logout(wr);
        logout(rd);
    }
}

// The row image limit (1024 bytes: 35 bytes of prefix and layout with the
// key and a long text, then the text) and a row lock held by another
// session: the waiter gives up at its lock time-out, then goes ahead.
TEST_F(IotE2E, RowLimitAndRowLocks) {
    ASSERT_EQ(run(dba, "CREATE TABLE L(K INT PRIMARY KEY, V VARCHAR(2000)) ORGANIZATION INDEX"), "");
    EXPECT_EQ(run(dba, "INSERT INTO L VALUES(1, '" + std::string(989, 'a') + "')"), "");
    EXPECT_EQ(run(dba, "INSERT INTO L VALUES(2, '" + std::string(990, 'a') + "')"), "E3028");
    EXPECT_EQ(run(dba, "UPDATE L SET V = '" + std::string(990, 'b') + "' WHERE K = 1"), "E3028");
    EXPECT_EQ(run(dba, "SELECT K, LENGTH(V) FROM L"), "1,989");
    ASSERT_EQ(run(dba, "INSERT INTO L VALUES(3, 'c')"), "");
    RDBC* holder = connect("SYSDBA", false);
    RDBC* waiter = connect();
    ASSERT_TRUE(holder && waiter);
    setConnect(waiter, (char*)"LOCK_TIMEOUT", (char*)"300");
    ASSERT_EQ(run(holder, "SELECT K FROM L WHERE K = 3 FOR UPDATE"), "3");
    EXPECT_EQ(run(waiter, "UPDATE L SET V = 'w' WHERE K = 3"), "E14011");
    EXPECT_EQ(run(waiter, "DELETE FROM L WHERE K = 3"), "E14011");
    EXPECT_EQ(run(waiter, "UPDATE L SET V = 'w' WHERE K = 1"), "");  // another row is free
    ASSERT_EQ(run(holder, "COMMIT"), "");
    EXPECT_EQ(run(waiter, "UPDATE L SET V = 'w' WHERE K = 3"), "");
    EXPECT_EQ(run(dba, "SELECT K, V FROM L WHERE K <> 1"), "3,w");
    dl_close(holder);
    dl_close(waiter);
}

}  // namespace

namespace {

// The changes of an index-organised table between two transaction marks:
// SELECT ... FOR SNAPSHOT over many leaves gives every row once in key
// order; a key update comes back as the old key deleted and the new key
// current; EXPORT with an end mark gives a row changed after it as it was
// at the end mark.
TEST_F(IotE2E, SnapshotAndExportOfChanges) {
    auto mark = [&] { return run(dba, "SELECT TRANS_ID FROM SYS_CTL_VARS"); };
    const std::string plus("+\0", 2), minus("-\0", 2);
    ASSERT_EQ(run(dba, "CREATE TABLE I(K INT PRIMARY KEY, V VARCHAR(200)) ORGANIZATION INDEX"), "");
    std::string pad(150, 'p');
    std::vector<int> ks;
    for (int i = 0; i < 400; i++) ks.push_back(i * 37 % 401);
    std::vector<std::string> inserts;
    for (int k : ks) inserts.push_back("INSERT INTO I VALUES(" + std::to_string(k) + ", '" + pad + "')");
    ASSERT_NO_FATAL_FAILURE(load(inserts));
    std::sort(ks.begin(), ks.end());
    std::string want;
    for (int k : ks) want += plus + "," + std::to_string(k) + ";";
    EXPECT_EQ(wire_rows(wire_call(dba, "SELECT K FROM I FOR SNAPSHOT OF 1 AFTER 0 START AT 0")), want);

    std::string m1 = mark();
    ASSERT_FALSE(m1.empty());
    ASSERT_EQ(run(dba, "UPDATE I SET K = 5000 WHERE K = 1"), "");
    ASSERT_EQ(run(dba, "UPDATE I SET V = 'new' WHERE K = 2"), "");
    std::string m2 = mark();
    ASSERT_EQ(run(dba, "UPDATE I SET V = 'later' WHERE K = 2"), "");
    EXPECT_EQ(wire_rows(wire_call(dba, "SELECT K, V FROM I FOR SNAPSHOT OF 1 AFTER " + m1 + " START AT 0")),
              minus + ",1," + pad + ";" + plus + ",2,later;" + plus + ",5000," + pad + ";");

    std::vector<WireMsg> r = wire_call(dba, "EXPORT TABLE I TRANSACTION BETWEEN " + m1 + " AND " + m2);
    ASSERT_EQ(wire_error(r), "") << srv.out();
    std::vector<std::string> got;
    for (const WireMsg& m : r)
        if (m.tag == 'R') {
            std::vector<std::string> row = wire_row(m, r[0]);
            ASSERT_EQ(row.size(), 4u);
            got.push_back(row[0] + "," + row[2] + "," + row[3]);
        }
    EXPECT_EQ(got, (std::vector<std::string>{"F,-,-", "T,2,new", "T,5000," + pad}));
}

}  // namespace

namespace {

// Conditions on the key read key ranges (EXPLAIN's IotIdxScan) and give
// exactly the rows a heap twin gives: points, open and closed ranges,
// lists and unions of overlapping ranges (each row once), a prefix of a
// two-column key, NULL and empty ranges, and the changes made through them.
TEST_F(IotE2E, KeyRangesGiveTheRowsOfTheHeapTwin) {
    ASSERT_EQ(run(dba, "CREATE TABLE KR(A INT, B INT, V VARCHAR(100), PRIMARY KEY (A, B)) ORGANIZATION INDEX"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE KH(A INT, B INT, V VARCHAR(100))"), "");
    std::mt19937 rng(11);
    std::vector<std::pair<int, int>> rows;
    std::set<std::pair<int, int>> seen;
    while (rows.size() < 4000) {
        std::pair<int, int> k{(int)(rng() % 200), (int)(rng() % 1000)};
        if (seen.insert(k).second) rows.push_back(k);
    }
    std::string pad(80, 'k');
    for (size_t i = 0; i < rows.size(); i += 100) {
        std::string v;
        for (size_t j = i; j < i + 100 && j < rows.size(); j++)
            v += std::string(j > i ? "," : "") + "(" + std::to_string(rows[j].first) + ", " +
                 std::to_string(rows[j].second) + ", '" + (j % 7 ? pad : "x") + "')";
        ASSERT_EQ(run(dba, "INSERT INTO KR VALUES" + v), "");
        ASSERT_EQ(run(dba, "INSERT INTO KH VALUES" + v), "");
    }
    const char* conds[] = {
        "A = 17", "A = 17 AND B > 500", "A = 17 AND B >= 200 AND B < 600", "A BETWEEN 10 AND 20", "A > 190",
        "A >= 199", "A < 3", "A <= 0", "A >= 5 AND A <= 5", "A IN (3, 1, 2)", "A = 5 OR A = 5",
        "A BETWEEN 1 AND 4 OR A BETWEEN 3 AND 6", "A BETWEEN 1 AND 2 OR A BETWEEN 3 AND 4 OR A = 5 OR A BETWEEN 2 AND 3",
        "A = 3 OR A = 1 OR A = 2", "A > 1000", "A < 0", "A > 20 AND A < 10", "A IS NULL", "A = NULL",
        "A > 50 AND V = 'x'", "A = 9 AND B = 0", "B = 3",
    };
    std::vector<std::string> cs(std::begin(conds), std::end(conds));
    cs.push_back("A = " + std::to_string(rows[10].first) + " AND B = " + std::to_string(rows[10].second));
    for (const std::string& c : cs) {
        std::string q = " WHERE " + c + " ORDER BY A, B";
        std::string want = run(dba, "SELECT A, B, V FROM KH" + q);
        ASSERT_EQ(want.rfind("E", 0), std::string::npos) << c << " " << want;
        EXPECT_EQ(run(dba, "SELECT A, B, V FROM KR" + q), want) << c;
        EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM KR WHERE " + c), run(dba, "SELECT COUNT(*) FROM KH WHERE " + c)) << c;
    }
    // Ranges come in key order, each row once, without ORDER BY.
    EXPECT_EQ(run(dba, "SELECT A, B FROM KR WHERE A = 3 OR A = 1 OR A BETWEEN 1 AND 2"),
              run(dba, "SELECT A, B FROM KH WHERE A BETWEEN 1 AND 3 ORDER BY A, B"));
    auto plan = [&](const std::string& sql) {
        std::string text;
        for (auto& l : wire_rows(wire_call(dba, "EXPLAIN " + sql))) text += l;
        return text;
    };
    EXPECT_NE(plan("SELECT * FROM KR WHERE A = 17").find("IotIdxScan"), std::string::npos);
    EXPECT_NE(plan("SELECT * FROM KR WHERE A IN (1, 2)").find("IotIdxScan"), std::string::npos);
    EXPECT_EQ(plan("SELECT * FROM KR WHERE B = 17").find("IotIdxScan"), std::string::npos);
    // Changes through the ranges, on both twins.
    for (const char* sql : {"UPDATE %s SET V = 'u' WHERE A = 9", "DELETE FROM %s WHERE A BETWEEN 30 AND 39",
                            "UPDATE %s SET A = A + 1000 WHERE A IN (40, 41)", "DELETE FROM %s WHERE A = 1 AND B < 500"}) {
        char a[200], b[200];
        snprintf(a, sizeof a, sql, "KR");
        snprintf(b, sizeof b, sql, "KH");
        ASSERT_EQ(run(dba, a), "") << a;
        ASSERT_EQ(run(dba, b), "") << b;
    }
    EXPECT_EQ(run(dba, "SELECT A, B, V FROM KR WHERE A < 50 OR A > 999 ORDER BY A, B"),
              run(dba, "SELECT A, B, V FROM KH WHERE A < 50 OR A > 999 ORDER BY A, B"));
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM KR"), run(dba, "SELECT COUNT(*) FROM KH"));
}

}  // namespace

namespace {

// Partitioned index-organised tables: the partition keys lead the key
// (5237 otherwise), rows are routed to their partition's iotlets, and the
// queries of RANGE, LIST (with a default) and HASH tables, a partition
// clause and key changes across partitions give what heap twins give.
TEST_F(IotE2E, PartitionedTablesGiveTheRowsOfTheirHeapTwins) {
    struct Case {
        const char* sql;
        const char* want;
    } create[] = {
        {"CREATE TABLE PX(A INT, B INT, PRIMARY KEY (A, B)) ORGANIZATION INDEX PARTITION BY RANGE (B)"
         " PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (MAXVALUES))",
         "E5237"},
        {"CREATE TABLE PX(A INT, B INT, PRIMARY KEY (A, B)) ORGANIZATION INDEX PARTITION BY RANGE (A)"
         " PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (B) SUBPARTITIONS 2",
         "E5125"},
    };
    for (const Case& c : create) EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
    const char* parts[] = {
        " PARTITION BY RANGE (A) PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20),"
        " P3 VALUES LESS THAN (MAXVALUES))",
        " PARTITION BY LIST (A) PARTITIONS (P1 VALUES (1), P2 VALUES (11), P3 VALUES (OTHERVALUES))",
        " PARTITION BY HASH (A) PARTITIONS 4",
    };
    // Short rows: the statements that move rows between partitions stay
    // within an iotlet.
    std::string pad(20, 'q');
    for (int t = 0; t < 3; t++) {
        std::string io = "PI" + std::to_string(t), hp = "PH" + std::to_string(t);
        ASSERT_EQ(run(dba, "CREATE TABLE " + io + "(A INT, B INT, V VARCHAR(300), PRIMARY KEY (A, B))"
                           " ORGANIZATION INDEX" + parts[t]),
                  "")
            << parts[t];
        ASSERT_EQ(run(dba, "CREATE TABLE " + hp + "(A INT, B INT, V VARCHAR(300))"), "");
        for (int i = 0; i < 3000; i += 100) {
            std::string v;
            for (int j = i; j < i + 100; j++)
                v += std::string(j > i ? "," : "") + "(" + std::to_string(j * 7 % 30) + ", " + std::to_string(j) +
                     ", '" + (j % 3 ? pad : "s") + "')";
            ASSERT_EQ(run(dba, "INSERT INTO " + io + " VALUES" + v), "");
            ASSERT_EQ(run(dba, "INSERT INTO " + hp + " VALUES" + v), "");
        }
        for (const char* sql : {"UPDATE %s SET V = 'u' WHERE A = 11", "DELETE FROM %s WHERE A = 2 AND B < 1500",
                                "UPDATE %s SET A = A + 100 WHERE A IN (3, 10)",
                                "UPDATE %s SET A = 1 WHERE A = 25 AND B > 2000"}) {
            char a[200], b[200];
            snprintf(a, sizeof a, sql, io.c_str());
            snprintf(b, sizeof b, sql, hp.c_str());
            ASSERT_EQ(run(dba, a), "") << a;
            ASSERT_EQ(run(dba, b), "") << b;
        }
        const char* conds[] = {"A = 11", "A = 1", "A BETWEEN 5 AND 15", "A > 18", "A IN (1, 25, 103)",
                               "A = 11 AND B > 100", "V = 's'", "A >= 100"};
        for (const char* c : conds) {
            std::string q = std::string(" WHERE ") + c + " ORDER BY A, B";
            EXPECT_EQ(run(dba, "SELECT A, B, V FROM " + io + q), run(dba, "SELECT A, B, V FROM " + hp + q))
                << io << " " << c;
        }
        std::string g = " GROUP BY A ORDER BY A";
        EXPECT_EQ(run(dba, "SELECT A, COUNT(*) FROM " + io + g), run(dba, "SELECT A, COUNT(*) FROM " + hp + g)) << io;
        EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM " + io + " I, " + hp + " H WHERE I.A = H.A AND I.B = H.B AND I.V = H.V"),
                  run(dba, "SELECT COUNT(*) FROM " + hp))
            << io;
    }
    // A partition clause reads that partition only.
    EXPECT_EQ(run(dba, "SELECT COUNT(*), MIN(A), MAX(A) FROM PI0 PARTITION (P2)"),
              run(dba, "SELECT COUNT(*), MIN(A), MAX(A) FROM PH0 WHERE A >= 10 AND A < 20"));
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM PI1 PARTITION (P3)"),
              run(dba, "SELECT COUNT(*) FROM PH1 WHERE A NOT IN (1, 11)"));
    // Rows stay in their partitions across a restart.
    ASSERT_GE(srv.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(run(dba, "SELECT A, B FROM PI2 WHERE A IN (1, 7) ORDER BY A, B"),
              run(dba, "SELECT A, B FROM PH2 WHERE A IN (1, 7) ORDER BY A, B"));
    EXPECT_EQ(run(dba, "INSERT INTO PI2 VALUES(7, 1, 'dup')"), "E13001");
    EXPECT_EQ(run(dba, "INSERT INTO PI2 VALUES(1, 1, 'new')"), "");
}

// The checks of ALTER TABLE over existing rows read an index-organised
// table's rows, as the heap's.
TEST_F(IotE2E, AlterChecksReadTheRows) {
    ASSERT_EQ(run(dba, "CREATE TABLE AC(K INT PRIMARY KEY, V INT) ORGANIZATION INDEX"), "");
    ASSERT_EQ(run(dba, "INSERT INTO AC VALUES(1, NULL), (2, 3)"), "");
    EXPECT_EQ(run(dba, "ALTER TABLE AC ALTER COLUMN V SET NOT NULL"), "E16005");
    EXPECT_EQ(run(dba, "ALTER TABLE AC ADD W INT NOT NULL"), "E16005");
    ASSERT_EQ(run(dba, "UPDATE AC SET V = 4 WHERE K = 1"), "");
    EXPECT_EQ(run(dba, "ALTER TABLE AC ALTER COLUMN V SET NOT NULL"), "");
    EXPECT_EQ(run(dba, "SELECT K, V FROM AC"), "1,4;2,3");
}

// BACKUP and RESTORE of a table keep its organisation: the rows come back
// in the key index, in key order, with the key's rules, for a primary key
// and for a key list.
TEST_F(IotE2E, BackupAndRestoreKeepTheOrganisation) {
    mkdir((srv.root + "/BACKUP").c_str(), 0750);
    ASSERT_EQ(run(dba, "CREATE TABLE BP(K INT PRIMARY KEY, V VARCHAR(20)) ORGANIZATION INDEX"), "");
    ASSERT_EQ(run(dba, "CREATE TABLE BL(A INT NOT NULL, B VARCHAR(10) NOT NULL, C INT) ORGANIZATION INDEX (B, A)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO BP VALUES(3, 'c'), (1, NULL), (2, '')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO BL VALUES(1, 'x', 10), (2, 'a', NULL), (3, 'm', 30), (1, 'x', 11)"), "");
    const std::string bp = run(dba, "SELECT K, V, V IS NULL FROM BP"), bl = run(dba, "SELECT A, B, C FROM BL");
    EXPECT_EQ(bl, "2,a,-;3,m,30;1,x,10;1,x,11");
    for (const char* t : {"BP", "BL"}) {
        std::string name(t);
        ASSERT_EQ(run(dba, "BACKUP TABLE " + name + " TO '/BACKUP/" + name + ".bak'"), "");
        ASSERT_EQ(run(dba, "DROP TABLE " + name + " PURGE"), "");
        ASSERT_EQ(run(dba, "RESTORE TABLE " + name + " FROM '/BACKUP/" + name + ".bak'"), "") << name;
    }
    EXPECT_EQ(run(dba, "SELECT K, V, V IS NULL FROM BP"), bp);
    EXPECT_EQ(run(dba, "SELECT A, B, C FROM BL"), bl);
    // Still index-organised, with one key index and its rules.
    EXPECT_EQ(run(dba, "CREATE INDEX BP_V ON BP(V)"), "E5104");
    EXPECT_EQ(run(dba, "INSERT INTO BP VALUES(2, 'again')"), "E13001");
    ASSERT_EQ(run(dba, "INSERT INTO BL VALUES(0, 'b', 0)"), "");
    EXPECT_EQ(run(dba, "SELECT A, B FROM BL"), "2,a;0,b;3,m;1,x;1,x");

    // A file that repeats a key (the file is outside input) is refused as
    // an INSERT would be, and leaves no table.
    ASSERT_EQ(run(dba, "CREATE TABLE BD(K INT PRIMARY KEY, V VARCHAR(8)) ORGANIZATION INDEX"), "");
    ASSERT_EQ(run(dba, "INSERT INTO BD VALUES(1364349780, 'x'), (1633837924, 'y')"), "");
    ASSERT_EQ(run(dba, "BACKUP TABLE BD TO '/BACKUP/bd.bak' NOCOMPRESS"), "");
    {
        std::string path = srv.root + "/BACKUP/bd.bak";
        std::string bytes = read_file(path);
        // 1633837924 is 0x61626364, 1364349780 is 0x51525354.
        const std::string second("\x64\x63\x62\x61", 4), first("\x54\x53\x52\x51", 4);
        size_t at = bytes.find(second);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes.find(second, at + 1), std::string::npos);
        bytes.replace(at, 4, first);
        write_file(path, bytes);
    }
    ASSERT_EQ(run(dba, "DROP TABLE BD PURGE"), "");
    EXPECT_EQ(run(dba, "RESTORE TABLE BD FROM '/BACKUP/bd.bak'"), "E13001");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM BD"), "E5021");

    // A database restore, with and without REINDEX: the key index comes
    // back usable, since the rows themselves fill it.
    RDBC* d = login(false);
    ASSERT_NE(d, nullptr);
    for (const char* sql : {"CREATE DATABASE IOTB1", "CREATE DATABASE IOTB2", "CREATE DATABASE IOTB3", "USE IOTB1",
                            "CREATE TABLE DQ(K INT PRIMARY KEY, V VARCHAR(10)) ORGANIZATION INDEX",
                            "INSERT INTO DQ VALUES(3, 'c'), (1, 'a'), (2, NULL)",
                            "BACKUP DATABASE TO '/BACKUP/iotb1.bak'"})
        ASSERT_EQ(run(d, sql), "") << sql;
    for (const char* db : {"IOTB2", "IOTB3"}) {
        std::string name(db);
        ASSERT_EQ(run(d, "USE " + name), "");
        ASSERT_EQ(run(d, "RESTORE DATABASE " + name + " FROM '/BACKUP/iotb1.bak'" +
                             (name == "IOTB2" ? " WITH REINDEX" : "")), "") << name;
        EXPECT_EQ(run(d, "INSERT INTO DQ VALUES(1, 'z')"), "E13001") << name;
        EXPECT_EQ(run(d, "INSERT INTO DQ VALUES(0, 'z')"), "") << name;
        EXPECT_EQ(run(d, "SELECT K, V FROM DQ"), "0,z;1,a;2,-;3,c") << name;
    }
    logout(d);
}

}  // namespace

namespace {


// One transaction writing some 3 MB over 1 MiB chunks: its inserts,
// updates, delete marks and key moves are copied by iotlet splits while it
// runs (one INSERT ... SELECT splits within its statement). Readers keep
// seeing the rows as committed, a repeatable-read transaction its snapshot
// (and 372 when it changes a row the writer changed), the writer its own
// rows; ROLLBACK gives the table as before, the same work committed gives
// every row in key order.
class IotSplitTx : public IotE2E {
  protected:
    RDBC* tx = nullptr;
    std::string pad = std::string(600, 'a');
    // Each test's table of its own name, X taken by the statements below.
    std::string name;
    // "K,LENGTH(V),first letter of V" of every row in key order.
    std::string kRows;
    std::string run(RDBC* r, std::string sql) {
        std::string out;
        for (size_t i = 0; i < sql.size(); i++) {
            bool tab = sql[i] == 'X' && i > 0 && sql[i - 1] == ' ' && (i + 1 == sql.size() || !isalnum(sql[i + 1]));
            out += tab ? name : std::string(1, sql[i]);
        }
        return ::run(r, out);
    }
    void create(const char* tab) {
        name = tab;
        kRows = "SELECT K, LENGTH(V), SUBSTR(V, 1, 1) FROM X";
        ASSERT_EQ(run(dba, "CREATE TABLE X(K INT PRIMARY KEY, V VARCHAR(700)) ORGANIZATION INDEX"), "");
        std::vector<std::string> base;
        for (int i = 0; i < 1200; i++)
            base.push_back("INSERT INTO X VALUES(" + std::to_string(2 * i) + ", '" + pad + "')");
        for (std::string& q : base) q = "INSERT INTO " + name + q.substr(13);
        ASSERT_NO_FATAL_FAILURE(load(base));
    }
    // The full scan's cost: the rows the table's iotlets count.
    std::string cost() {
        std::string plan = run(dba, "EXPLAIN SELECT K FROM X WHERE V = 'x'");
        size_t at = plan.find("IotSeqScan[");
        if (at == std::string::npos) return plan;
        at = plan.find("cost=", at);
        return plan.substr(at + 5, plan.find(',', at) - at - 5);
    }
    // The global stores of the table: its iotlets.
    int iotlets() {
        return std::stoi(run(dba, "SELECT COUNT(*) FROM SYS_LGSTORES WHERE OBJ_ID = (SELECT TABLE_ID FROM"
                                  " SYS_TABLES WHERE TABLE_NAME = '" + name + "')"));
    }
    // The transaction's work on tx, left open.
    void work() {
        tx = login(false);
        ASSERT_NE(tx, nullptr);
        std::string b(600, 'b');
        for (int i = 0; i < 1800; i++)
            ASSERT_EQ(run(tx, "INSERT INTO X VALUES(" + std::to_string(2 * i + 1) + ", '" + b + "')"), "") << i;
        // Committed rows changed in place, marked deleted, moved by key.
        ASSERT_EQ(run(tx, "UPDATE X SET V = 'u' WHERE MOD(K, 10) = 0 AND K < 2400"), "");
        ASSERT_EQ(run(tx, "DELETE FROM X WHERE MOD(K, 10) = 4 AND K < 2400"), "");
        ASSERT_EQ(run(tx, "UPDATE X SET K = K + 50000 WHERE MOD(K, 10) = 6 AND K < 2400"), "");
        // Splits after those changes move the changed rows again.
        ASSERT_EQ(run(tx, "INSERT INTO X SELECT K + 100000, V FROM X WHERE K < 3600"), "");
        ASSERT_EQ(run(tx, "UPDATE X SET V = 'w' WHERE K BETWEEN 100000 AND 100099"), "");
    }
    // The rows the work gives, in key order.
    static std::string committed_rows() {
        std::map<int, std::string> m;
        for (int i = 0; i < 1200; i++) m[2 * i] = "600,a";
        for (int i = 0; i < 1800; i++) m[2 * i + 1] = "600,b";
        for (int k = 0; k < 2400; k += 2) {
            if (k % 10 == 0) m[k] = "1,u";
            if (k % 10 == 4) m.erase(k);
            if (k % 10 == 6) {
                m[k + 50000] = m[k];
                m.erase(k);
            }
        }
        std::map<int, std::string> add;
        for (auto& [k, v] : m)
            if (k < 3600) add[k + 100000] = v;
        for (auto& [k, v] : add) m[k] = k < 100100 ? "1,w" : v;
        std::string out;
        for (auto& [k, v] : m) out += (out.empty() ? "" : ";") + std::to_string(k) + "," + v;
        return out;
    }
};

TEST_F(IotSplitTx, RollbackAcrossSplitsGivesTheTableAsBefore) {
    ASSERT_NO_FATAL_FAILURE(create("XR"));
    const std::string before = run(dba, kRows);
    RDBC* rr = login(false);
    ASSERT_NE(rr, nullptr);
    ASSERT_EQ(run(rr, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
    ASSERT_EQ(run(rr, "SELECT COUNT(*) FROM X"), "1200");
    const int lets = iotlets();
    ASSERT_NO_FATAL_FAILURE(work());
    EXPECT_GE(iotlets(), lets + 2);
    const std::string want = committed_rows();
    EXPECT_EQ(run(tx, kRows), want);
    // Another session reads the committed rows through the moved ones.
    EXPECT_EQ(run(dba, kRows), before);
    EXPECT_EQ(run(dba, "SELECT V FROM X WHERE K = 20"), pad);
    EXPECT_EQ(run(rr, kRows), before);
    ASSERT_EQ(run(tx, "ROLLBACK"), "");
    EXPECT_EQ(run(tx, kRows), before);
    EXPECT_EQ(run(dba, kRows), before);
    EXPECT_EQ(cost(), "1200");
    EXPECT_EQ(run(rr, kRows), before);
    ASSERT_EQ(run(rr, "COMMIT"), "");
    // The rolled-back keys are free again; the kept ones are still unique.
    EXPECT_EQ(run(dba, "INSERT INTO X VALUES(1, 'again')"), "");
    EXPECT_EQ(run(dba, "INSERT INTO X VALUES(20, 'dup')"), "E13001");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM X WHERE K = 50006 OR K > 99999"), "0");
    logout(tx);
    logout(rr);
}

TEST_F(IotSplitTx, CommitAcrossSplitsKeepsEveryRowInKeyOrder) {
    ASSERT_NO_FATAL_FAILURE(create("XC"));
    const std::string before = run(dba, kRows);
    RDBC* rr = login(false);
    ASSERT_NE(rr, nullptr);
    ASSERT_EQ(run(rr, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), "");
    ASSERT_EQ(run(rr, "SELECT COUNT(*) FROM X"), "1200");
    ASSERT_NO_FATAL_FAILURE(work());
    ASSERT_EQ(run(tx, "COMMIT"), "");
    const std::string want = committed_rows();
    EXPECT_EQ(run(dba, kRows), want);
    EXPECT_EQ(cost(), run(dba, "SELECT COUNT(*) FROM X"));
    // The snapshot taken before still reads the old rows; changing a row
    // the committed transaction changed is refused under repeatable read
    // (372, which the client sees as 14008).
    EXPECT_EQ(run(rr, kRows), before);
    EXPECT_EQ(run(rr, "UPDATE X SET V = 'r' WHERE K = 20"), "E14008");
    ASSERT_EQ(run(rr, "ROLLBACK"), "");
    EXPECT_EQ(run(dba, "SELECT V FROM X WHERE K = 20"), "u");
    EXPECT_EQ(run(dba, "INSERT INTO X VALUES(50006, 'dup')"), "E13001");
    logout(tx);
    logout(rr);
}

// A cursor part way through the table while the transaction's splits copy
// the rows ahead of it into new stores: the cursor goes on in the old
// store, reads the committed rows while the transaction runs and, once it
// has rolled back, the committed rows only (the old store's copies still
// hold the rolled-back images).
TEST_F(IotSplitTx, ACursorOverSplitsOfARolledBackWriterReadsTheCommittedRows) {
    ASSERT_NO_FATAL_FAILURE(create("XQ"));
    const std::string before = run(dba, kRows);
    std::vector<std::string> want;
    for (size_t at = 0, end; at < before.size(); at = end + 1) {
        end = before.find(';', at);
        if (end == std::string::npos) end = before.size();
        want.push_back(before.substr(at, end - at));
    }
    auto slice = [&](size_t from, size_t to) {
        std::string out;
        for (size_t i = from; i < to && i < want.size(); i++) out += (out.empty() ? "" : ";") + want[i];
        return out;
    };
    RDBC* rd = login(false);
    ASSERT_NE(rd, nullptr);
    ASSERT_EQ(run(rd, "DECLARE c CURSOR FOR " + kRows), "");
    ASSERT_EQ(run(rd, "OPEN c"), "");
    EXPECT_EQ(run(rd, "FETCH 100 FROM c"), slice(0, 100));
    const int lets = iotlets();
    ASSERT_NO_FATAL_FAILURE(work());
    EXPECT_GE(iotlets(), lets + 2);
    EXPECT_EQ(run(rd, "FETCH 300 FROM c"), slice(100, 400));
    ASSERT_EQ(run(tx, "ROLLBACK"), "");
    EXPECT_EQ(run(rd, "FETCH 2000 FROM c"), slice(400, want.size()));
    ASSERT_EQ(run(rd, "CLOSE c"), "");
    ASSERT_EQ(run(rd, "COMMIT"), "");
    EXPECT_EQ(run(dba, kRows), before);
    logout(tx);
    logout(rd);
}

// A locking cursor part way through its first leaf while another
// transaction's inserts split that iotlet: the rows it locks after the
// split are locked where they live now, so another session's change of
// one waits for the cursor's transaction (and gives up at its time-out).
TEST_F(IotSplitTx, ALockingCursorAfterASplitLocksTheRowsWhereTheyLiveNow) {
    ASSERT_NO_FATAL_FAILURE(create("XL"));
    RDBC* rd = login(false);
    ASSERT_NE(rd, nullptr);
    ASSERT_EQ(run(rd, "DECLARE c CURSOR FOR SELECT K FROM X FOR UPDATE"), "");
    ASSERT_EQ(run(rd, "OPEN c"), "");
    EXPECT_EQ(run(rd, "FETCH 1 FROM c"), "0");
    const int lets = iotlets();
    tx = login(false);
    ASSERT_NE(tx, nullptr);
    std::string b(600, 'b');
    for (int i = 1; i <= 3000; i++)
        ASSERT_EQ(run(tx, "INSERT INTO X VALUES(" + std::to_string(-i) + ", '" + b + "')"), "") << i;
    ASSERT_EQ(run(tx, "COMMIT"), "");
    ASSERT_GE(iotlets(), lets + 1);
    EXPECT_EQ(run(rd, "FETCH 2000 FROM c").size(), run(dba, "SELECT K FROM X WHERE K > 0 AND MOD(K, 2) = 0").size());
    RDBC* waiter = connect();
    ASSERT_NE(waiter, nullptr);
    setConnect(waiter, (char*)"LOCK_TIMEOUT", (char*)"300");
    for (const char* k : {"0", "2", "200", "1000", "1600", "2000", "2398"}) EXPECT_EQ(run(waiter, std::string("UPDATE X SET V = 'z' WHERE K = ") + k), "E14011") << k;
    EXPECT_EQ(run(waiter, "UPDATE X SET V = 'z' WHERE K = -7"), "");
    ASSERT_EQ(run(rd, "CLOSE c"), "");
    ASSERT_EQ(run(rd, "COMMIT"), "");
    EXPECT_EQ(run(waiter, "UPDATE X SET V = 'z' WHERE K = 2"), "");
    ASSERT_EQ(run(waiter, "COMMIT"), "");
    EXPECT_EQ(run(dba, "SELECT K FROM X WHERE V = 'z'"), "-7;2");
    dl_close(waiter);
    logout(tx);
    logout(rd);
}

// A SIGKILL while the transaction is open after its splits: replay and the
// recovery's rollback give the committed rows, in order, and nothing of
// the transaction; the same work committed before a kill is all there.
TEST_F(IotSplitTx, KillAfterSplitsUndoesTheOpenTransaction) {
    ASSERT_NO_FATAL_FAILURE(create("XK"));
    const std::string before = run(dba, kRows);
    ASSERT_NO_FATAL_FAILURE(work());
    auto kill_and_restart = [&] {
        ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
        int st = 0;
        waitpid(srv.pid, &st, 0);
        srv.pid = -1;
        ASSERT_NO_FATAL_FAILURE(restart());
    };
    ASSERT_NO_FATAL_FAILURE(kill_and_restart());
    EXPECT_EQ(run(dba, kRows), before);
    EXPECT_EQ(run(dba, "SELECT V FROM X WHERE K = 20"), pad);
    ASSERT_NO_FATAL_FAILURE(work());
    ASSERT_EQ(run(tx, "COMMIT"), "");
    ASSERT_NO_FATAL_FAILURE(kill_and_restart());
    EXPECT_EQ(run(dba, kRows), committed_rows());
    // Record ids after the restart are new: a changed row stays one row.
    ASSERT_EQ(run(dba, "INSERT INTO X VALUES(-1, 'n')"), "");
    ASSERT_EQ(run(dba, "UPDATE X SET V = 'm' WHERE K = -1"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*), MIN(V) FROM X WHERE K < 0"), "1,m");
}

}  // namespace
