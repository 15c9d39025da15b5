// RESTORE TABLE of heap tables, whose rows are packed into whole blocks in
// memory and shipped a chunk at a time into new global stores: a table of
// several chunks (rows longer than a block among them) comes back equal with
// valid indexes and stays so across a kill right after the restore's
// success; rows that alternate between two partitions land in their own
// partitions without a store per switch. Index-organised tables, whose rows go in on insert tasks, come
// back whole, and a repeated key found by a task fails the restore with its
// error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/test_hooks.h"
#include "tests/backup/bak_reader.h"
#include "tests/backup/backup_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_rows.h"

namespace {

typedef std::vector<std::string> Rows;

class RestoreBlocksE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    RestoreBlocksE2E() : ServerTest("e2e_rblk_") { share_server(); }
    // The other suites of the program start servers without the hook.
    static void TearDownTestSuite() { unsetenv("LM_TEST_IMPORT_PAUSE"); }
    void SetUp() override {
        // The hook file, in the server's working directory (its tree).
        setenv("LM_TEST_IMPORT_PAUSE", "import.hook", 1);
        // The kill test counts on every acknowledged commit.
        ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true;"));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
        make_backup_dir(srv.root);
    }
    std::string file(const std::string& name) const { return backup_file(srv.root, name); }
    void ok(const std::string& sql) { ASSERT_EQ(wire_run(r, sql), 0) << sql.substr(0, 200) << ": " << wire_last().error; }
    Rows rows(const std::string& sql) { return wire_rows(r, sql); }
    std::string one(const std::string& sql) { return wire_one(r, sql); }
    void restart() {
        r = nullptr;
        ASSERT_TRUE(srv.start()) << srv.out();
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
};

// About 2.5 MiB of rows against 1 MiB chunks: several chunks are filled,
// shipped and waited for, a row longer than a block spans blocks of the
// in-memory image, and the chunk that is not full goes out at the flush.
TEST_F(RestoreBlocksE2E, ChunksRoundTripAndSurviveAKill) {
    ok("CREATE TABLE T (ID INT PRIMARY KEY, K INT UNIQUE, S VARCHAR(20), V VARCHAR(20000))");
    ok("CREATE INDEX T_S ON T(S)");
    const int n = 4000;
    std::string values;
    for (int i = 1; i <= n; i++) {
        std::string v = i % 7 == 0   ? "NULL"
                        : i % 7 == 1 ? "''"
                        : i % 997 == 0 ? "'" + std::string(12000 + i, (char)('a' + i % 26)) + "'"
                                       : "'" + std::string(300 + i % 500, (char)('a' + i % 26)) + std::to_string(i) + "'";
        values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(i) + "," + std::to_string(100000 + i) +
                  ",'s" + std::to_string(i % 50) + "'," + v + ")";
        if (i % 200 == 0 || i == n) {
            ok("INSERT INTO T VALUES " + values);
            values.clear();
        }
    }
    const std::string dump_sql = "SELECT ID, K, S, V FROM T ORDER BY ID";
    const Rows before = rows(dump_sql);
    ASSERT_EQ(before.size(), (size_t)n);
    ok("BACKUP TABLE T TO '/BACKUP/t.bak'");
    ok("DROP TABLE T PURGE");
    ok("RESTORE TABLE T FROM '/BACKUP/t.bak'");
    auto check = [&] {
        EXPECT_EQ(rows(dump_sql), before);
        EXPECT_EQ(one("SELECT COUNT(*) FROM T"), std::to_string(n));
        for (int i : {1, 997, 1994, n / 2, n}) {
            EXPECT_EQ(one("SELECT ID FROM T WHERE K = " + std::to_string(100000 + i)), std::to_string(i)) << i;
            EXPECT_EQ(one("SELECT K FROM T WHERE ID = " + std::to_string(i)), std::to_string(100000 + i)) << i;
        }
        EXPECT_EQ(one("SELECT COUNT(*) FROM T WHERE S = 's7'"), std::to_string(n / 50));
        EXPECT_EQ(wire_run(r, "INSERT INTO T VALUES (5, 1, 's', 'x')"), 13001);
        EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                      "T.TABLE_NAME = 'T' AND I.VALID = 0"),
                  "0");
    };
    check();
    // Killed at once after the restore answered: the rows were on disk
    // before it did.
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    ASSERT_NO_FATAL_FAILURE(restart());
    check();
    // The restored stores take ordinary changes afterwards.
    ok("DELETE FROM T WHERE ID <= 10");
    ok("INSERT INTO T VALUES (" + std::to_string(n + 1) + ", 1, 's', 'after')");
    EXPECT_EQ(one("SELECT COUNT(*) FROM T"), std::to_string(n - 10 + 1));
}

// A backup whose rows alternate between the two partitions of the restored
// table (its text made partitioned in the file), then a long run of rows of
// one partition: the alternating rows cost no store each, the run makes its
// partition the one packed into blocks (the rows queued for it first), and
// each partition holds its own rows in their order.
TEST_F(RestoreBlocksE2E, RowsAlternatingBetweenPartitions) {
    ok("CREATE TABLE PA (ID INT, P INT, V VARCHAR(400))");
    const int alternating = 60, n = alternating + 1500;
    for (int i = 1; i <= n;) {
        std::string values;
        for (int k = 0; k < 250 && i <= n; k++, i++) {
            int part = i <= alternating ? i % 2 : 1;
            std::string v = i <= alternating ? "row " + std::to_string(i) : std::string(300, (char)('a' + i % 26));
            values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(i) + "," + std::to_string(part) +
                      ",'" + v + "')";
        }
        ok("INSERT INTO PA VALUES " + values);
    }
    const Rows before = rows("SELECT ID, P, V FROM PA ORDER BY ID");
    ok("BACKUP TABLE PA TO '/BACKUP/pa.bak' NOCOMPRESS");
    ok("DROP TABLE PA PURGE");

    const std::string whole = slurp(file("pa.bak"));
    BakFile f;
    bak_parse(whole, f);
    ASSERT_GE(f.entries.size(), 3u);
    const BakEntry& e = f.entries[2];
    BakTable t = bak_table(e.raw, 3);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.rows.size(), (size_t)n);
    size_t at = t.ddl.find("PCTFREE");
    ASSERT_NE(at, std::string::npos) << t.ddl;
    std::string ddl = t.ddl.substr(0, at) +
                      "PARTITION BY RANGE (P) PARTITIONS (P0 VALUES LESS THAN (1), P1 VALUES LESS THAN (MAXVALUES))\n" +
                      t.ddl.substr(at);
    std::string p;
    auto tagged = [&](const std::string& s) {
        p += 'S';
        int32_t len = (int32_t)s.size();
        p.append((const char*)&len, 4);
        p += s;
    };
    tagged(t.charset);
    tagged(ddl);
    size_t rows_at = 1 + 4 + t.charset.size() + 1 + 4 + t.ddl.size();
    p += e.raw.substr(rows_at);
    std::string out = whole.substr(0, e.offset);
    int64_t len = (int64_t)(13 + e.name.size() + p.size());
    out.append((const char*)&len, 8);
    out += whole.substr(e.offset + 8, 5 + e.name.size());
    out += p;
    out += whole.substr(e.offset + e.length);
    spit(file("pa2.bak"), out);

    const std::string stores = "SELECT COUNT(*) FROM SYS_STORES";
    const int stores_before = std::stoi(one(stores));
    ok("RESTORE TABLE PA FROM '/BACKUP/pa2.bak'");
    EXPECT_EQ(rows("SELECT ID, P, V FROM PA ORDER BY ID"), before);
    // A handful of stores (each partition's first, the one its queued rows
    // went to, one more after a chunk), never one per switch.
    EXPECT_LT(std::stoi(one(stores)) - stores_before, 12);
    // The partitions hold their own rows: a truncate of one partition takes
    // exactly its rows.
    const int p0 = alternating / 2;
    EXPECT_EQ(one("SELECT COUNT(*) FROM PA WHERE P = 0"), std::to_string(p0));
    ok("ALTER TABLE PA TRUNCATE PARTITION P0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM PA"), std::to_string(n - p0));
    EXPECT_EQ(one("SELECT COUNT(*) FROM PA WHERE P = 1"), std::to_string(n - p0));
}

// A database restore keeps what it stored of a table a crash cut short: a
// kill once the first chunk of a table with a CLOB column is on disk leaves
// no row whose CLOB value is missing (the values are stored without undo,
// so no rollback takes them back, and their redo is durable before the
// chunk goes out).
TEST_F(RestoreBlocksE2E, KillInADatabaseRestoreKeepsTheRowsLobs) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "test hooks are compiled into test builds only";
    ok("CREATE DATABASE DL1");
    ok("CREATE DATABASE DL2");
    ok("USE DL1");
    ok("CREATE TABLE L (ID INT, PAD VARCHAR(2000), C CLOB)");
    const int n = 1200;
    for (int i = 1; i <= n;) {
        std::string values;
        for (int k = 0; k < 50 && i <= n; k++, i++)
            values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(i) + ",'" +
                      std::string(1200, (char)('a' + i % 26)) + "','" + std::string(3000, (char)('A' + i % 26)) + "')";
        ok("INSERT INTO L VALUES " + values);
    }
    ok("BACKUP DATABASE TO '/BACKUP/dl.bak'");
    ok("USE DL2");
    const std::string hook = srv.root + "/import.hook";
    spit(hook, "pause");
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(wire_run(other, "USE DL2"), 0);
    std::thread th([&] {
        lm_test_attach_thread(10);
        try {
            dl_direct_execute(other, "RESTORE DATABASE DL2 FROM '/BACKUP/dl.bak'");
        } catch (...) {  // the server is killed under it
        }
        lm_test_detach_thread();
    });
    struct JoinAtEnd {
        std::thread& t;
        ~JoinAtEnd() {
            if (t.joinable()) t.join();
        }
    } join_th{th};
    for (int i = 0; i < 3000 && slurp(hook) != "paused"; i++) usleep(10000);
    ASSERT_EQ(slurp(hook), "paused");
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    th.join();
    spit(hook, "");
    ASSERT_NO_FATAL_FAILURE(restart());
    ok("USE DL2");
    const std::string kept = one("SELECT COUNT(*) FROM L WHERE ID > 0");
    EXPECT_GT(std::stoi(kept), 0) << "the first chunk's rows stay";
    EXPECT_EQ(one("SELECT COUNT(*) FROM L WHERE C IS NULL OR LENGTH(C) <> 3000"), "0") << kept << " rows kept";
    EXPECT_EQ(one("SELECT COUNT(*) FROM L WHERE SUBSTR(C, 1, 1) <> SUBSTR(UPPER(PAD), 1, 1)"), "0");
}

// An index-organised table restored on the insert tasks, under a number key
// (rows spread over every task) and a text key (one task): the same ordered
// rows and key lookups as before, several iotlets split while the tasks
// insert, the key enforced afterwards; a file that repeats a key at its end
// fails with the task's unique-key error and leaves no table.
TEST_F(RestoreBlocksE2E, IndexOrganisedTablesOnTasks) {
    struct Case {
        const char* key_type;
        std::string (*key)(int);
    } cases[] = {
        {"INT", [](int i) { return std::to_string(i); }},
        {"VARCHAR(20)", [](int i) { return "'k" + std::to_string(i) + "'"; }},
    };
    const int n = 6000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_type);
        ok(std::string("CREATE TABLE IO (ID ") + c.key_type +
           " PRIMARY KEY, N INT, W VARCHAR(300)) ORGANIZATION INDEX");
        std::string values;
        for (int i = 1; i <= n; i++) {
            // Keys in a scattered order, so that every iotlet fills while
            // the tasks insert into it.
            int k = (int)((i * 7919LL) % n) + 1;
            values += std::string(values.empty() ? "" : ",") + "(" + c.key(k) + "," + std::to_string(k % 13) + ",'" +
                      std::string(200 + k % 80, (char)('a' + k % 26)) + "')";
            if (i % 200 == 0 || i == n) {
                // One row a statement past a split refusal (a statement's own
                // rows keep an iotlet from splitting).
                if (wire_run(r, "INSERT INTO IO VALUES " + values) == 19067) {
                    for (size_t at = 0, end; at < values.size(); at = end + 1) {
                        end = values.find("'),(", at);
                        end = end == std::string::npos ? values.size() : end + 2;
                        ok("INSERT INTO IO VALUES " + values.substr(at, end - at));
                    }
                }
                values.clear();
            }
        }
        const std::string dump = "SELECT ID, N, W FROM IO ORDER BY ID";
        const Rows before = rows(dump);
        ASSERT_EQ(before.size(), (size_t)n);
        ok("BACKUP TABLE IO TO '/BACKUP/io.bak' NOCOMPRESS");
        ok("DROP TABLE IO PURGE");
        ok("RESTORE TABLE IO FROM '/BACKUP/io.bak'");
        EXPECT_EQ(rows(dump), before);
        EXPECT_EQ(one("SELECT COUNT(*) FROM IO"), std::to_string(n));
        for (int k : {1, 2, n / 3, n - 1, n}) {
            EXPECT_EQ(one("SELECT N FROM IO WHERE ID = " + c.key(k)), std::to_string(k % 13)) << k;
        }
        EXPECT_EQ(wire_run(r, "INSERT INTO IO VALUES (" + c.key(5) + ", 1, 'x')"), 13001);

        // The first row record once more at the end of the rows.
        const std::string whole = slurp(file("io.bak"));
        BakFile f;
        bak_parse(whole, f);
        ASSERT_GE(f.entries.size(), 3u);
        const BakEntry& e = f.entries[2];
        BakTable t = bak_table(e.raw, 3);
        ASSERT_TRUE(t.ok);
        size_t rows_at = 1 + 4 + t.charset.size() + 1 + 4 + t.ddl.size();
        int64_t first_len;
        memcpy(&first_len, e.raw.data() + rows_at, 8);
        size_t tail = 8 + 4 + (t.index_count > 0 ? 1 + 4 + t.index_text.size() : 0);
        std::string p = e.raw.substr(0, e.raw.size() - tail) + e.raw.substr(rows_at, 8 + (size_t)first_len) +
                        e.raw.substr(e.raw.size() - tail);
        std::string out = whole.substr(0, e.offset);
        int64_t len = (int64_t)(13 + e.name.size() + p.size());
        out.append((const char*)&len, 8);
        out += whole.substr(e.offset + 8, 5 + e.name.size());
        out += p;
        out += whole.substr(e.offset + e.length);
        spit(file("io2.bak"), out);
        ok("DROP TABLE IO PURGE");
        EXPECT_EQ(wire_run(r, "RESTORE TABLE IO FROM '/BACKUP/io2.bak'"), 13001) << wire_last().error;
        EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'IO'"), "0");
    }
}

// An insert task that has not started (it waits for a thread of the pool)
// gets no rows and is not waited for: with every task but the first held
// from starting, the restore ends, and the table comes back whole and
// ordered; the held tasks leave once they run.
TEST_F(RestoreBlocksE2E, IndexOrganisedRowsGoOnlyToStartedTasks) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks";
    ok("CREATE TABLE IH (ID INT PRIMARY KEY, W VARCHAR(40)) ORGANIZATION INDEX");
    const int n = 3000;  // past every queue's room, wherever a key hashes
    std::string values;
    for (int i = 1; i <= n; i++) {
        int k = (int)((i * 7919LL) % n) + 1;
        values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(k) + ",'w" + std::to_string(k) + "')";
        if (i % 200 == 0) {
            ok("INSERT INTO IH VALUES " + values);
            values.clear();
        }
    }
    const std::string dump = "SELECT ID, W FROM IH ORDER BY ID";
    const Rows before = rows(dump);
    ASSERT_EQ(before.size(), (size_t)n);
    ok("BACKUP TABLE IH TO '/BACKUP/ih.bak' NOCOMPRESS");
    ok("DROP TABLE IH PURGE");

    const std::string hook = srv.root + "/import.hook";
    spit(hook, "hold");
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    int rc = -1;
    std::atomic<bool> done{false};
    std::thread th([&] {
        lm_test_attach_thread(10);
        rc = wire_run(other, "RESTORE TABLE IH FROM '/BACKUP/ih.bak'");
        lm_test_detach_thread();
        done = true;
    });
    // The held tasks wait 60 s at most: well past this deadline.
    for (int i = 0; i < 3000 && !done; i++) usleep(10000);
    EXPECT_TRUE(done) << "the restore waited for a task that had not started";
    EXPECT_EQ(slurp(hook), "hold");
    spit(hook, "");  // the held tasks go on whatever happened
    th.join();
    dl_close(other);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rows(dump), before);
    EXPECT_EQ(wire_run(r, "INSERT INTO IH VALUES (5, 'x')"), 13001);
}

// A load of a few rows, with every insert task held from starting: the rows
// wait in the queue of the first task to start, and the restore waits for
// that task rather than ending with the rows never inserted.
TEST_F(RestoreBlocksE2E, FewRowsWaitForTheFirstTaskToStart) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "needs the test hooks";
    ok("CREATE TABLE IF5 (ID INT PRIMARY KEY, W VARCHAR(10)) ORGANIZATION INDEX");
    ok("INSERT INTO IF5 VALUES (3,'c'),(1,'a'),(5,'e'),(2,'b'),(4,'d')");
    const std::string dump = "SELECT ID, W FROM IF5 ORDER BY ID";
    const Rows before = rows(dump);
    ASSERT_EQ(before.size(), 5u);
    ok("BACKUP TABLE IF5 TO '/BACKUP/if5.bak' NOCOMPRESS");
    ok("DROP TABLE IF5 PURGE");

    const std::string hook = srv.root + "/import.hook";
    spit(hook, "holdall");
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    int rc = -1;
    std::atomic<bool> done{false};
    std::thread th([&] {
        lm_test_attach_thread(10);
        rc = wire_run(other, "RESTORE TABLE IF5 FROM '/BACKUP/if5.bak'");
        lm_test_detach_thread();
        done = true;
    });
    // Past the first row's 50 ms wait for the tasks: the rows are queued.
    for (int i = 0; i < 100 && !done; i++) usleep(10000);
    EXPECT_FALSE(done) << "the restore ended before any task took its rows";
    spit(hook, "");
    th.join();
    dl_close(other);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rows(dump), before);
}

}  // namespace
