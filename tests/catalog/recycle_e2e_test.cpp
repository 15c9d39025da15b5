// The recycle bin over the wire with enable_recycle on: DROP TABLE into the
// bin (its SYS_RECYCLEBIN rows, recycle names, 1318 on a binned table, the
// former name free again), FLASHBACK TABLE ... TO BEFORE DROP [RENAME TO]
// (rows, indexes and triggers back under the hexadecimal names, trigger
// texts rewritten), the PURGE forms with their errors and rights, a binned
// table over a restart, DROP SCHEMA CASCADE purging what it owns, the rows
// of a partitioned table and its indexes (also an index's sub-partitions),
// a synonym of a binned table, 1114 for a table the transaction reads, DROP
// DATABASE purging what it owns, statements that waited on a drop or a
// flashback.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "runtime/error.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"
#include "tests/support/wire_rows.h"

namespace {

struct Step {
    std::string sql;    // "" runs nothing
    int code;           // the statement's error code, 0 when it succeeds
    std::string query;  // then this query's rows ("" skips it)
    std::string rows;
};

class RecycleE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    RecycleE2E() : ServerTest("e2e_recycle_") { share_server(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("enable_recycle = true; ddl_timeout = 60000;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    int run(const std::string& sql) { return wire_run(dba, sql); }
    std::string rows(const std::string& sql, RDBC* r = nullptr) {
        std::string out;
        for (const std::string& row : wire_rows(r ? r : dba, sql)) out += (out.empty() ? "" : ";") + row;
        return out;
    }
    void setup(std::initializer_list<const char*> stmts) {
        for (const char* s : stmts) ASSERT_EQ(run(s), 0) << s << ": " << wire_last().error;
    }
    void run_steps(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            if (!s.sql.empty()) {
                EXPECT_EQ(run(s.sql), s.code) << s.sql << ": " << wire_last().error;
            }
            if (!s.query.empty()) {
                EXPECT_EQ(rows(s.query), s.rows) << s.sql << " / " << s.query;
            }
        }
    }
    // The recycle name of the table entry of a former name (the last one).
    std::string bin_name(const char* former) {
        std::vector<std::string> r = wire_rows(dba, std::string("SELECT RECYCLE_NAME FROM SYS_RECYCLEBIN WHERE "
                                                                "OBJECT_TYPE = 5 AND OBJECT_NAME = '") + former + "'");
        return r.empty() ? "" : r.back();
    }
};

}  // namespace

// DROP TABLE with the bin on: the entries in their order with recycle
// names, the name free for a new table, 1318 for changes of the binned
// table (reading it by its recycle name works); FLASHBACK refused while the
// name is taken (192), then back under another name with its rows, its
// indexes named by the hexadecimal part of their recycle names and its
// trigger firing from its rewritten text.
TEST_F(RecycleE2E, DropAndFlashback) {
    setup({"CREATE TABLE RT (A INT PRIMARY KEY, B VARCHAR(10))",
           "CREATE INDEX RT_B ON RT(B)",
           "CREATE TABLE RLOG (W VARCHAR(40))",
           "CREATE TRIGGER RT_T AFTER INSERT ON RT FOR EACH ROW BEGIN INSERT INTO RLOG VALUES ('ins ' || NEW.A); END;",
           "INSERT INTO RT VALUES (1, 'one')",
           "INSERT INTO RT VALUES (2, 'two')",
           "DROP TABLE RT"});
    EXPECT_EQ(rows("SELECT OBJECT_TYPE, OBJECT_TYPE_NAME, CAN_UNDROP, CAN_PURGE FROM SYS_RECYCLEBIN"),
              "5|Table|YES|YES;11|Trigger|NO|NO;10|Index|NO|YES;10|Index|NO|YES");
    EXPECT_EQ(rows("SELECT OBJECT_NAME FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE <> 10 ORDER BY OBJECT_TYPE"), "RT;RT_T");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN WHERE RECYCLE_NAME LIKE 'BIN$%' AND "
                   "RELATEDOBJ_ID = (SELECT OBJECT_ID FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 5)"),
              "4");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'RT_B'"), "0");
    std::string bin = bin_name("RT");
    ASSERT_EQ(bin.substr(0, 4), "BIN$");
    std::string q = "\"" + bin + "\"";
    std::vector<Step> steps = {
        {"", 0, ("SELECT A, B FROM " + q + " ORDER BY A"), "1|one;2|two"},
        {("INSERT INTO " + q + " VALUES (3, 'x')"), 10129, "", ""},
        {("DELETE FROM " + q), 10129, "", ""},
        {("DROP TABLE " + q), 10129, "", ""},
        {("CREATE INDEX RX ON " + q + "(B)"), 10129, "", ""},
        // The name is free again.
        {"CREATE TABLE RT (Z INT)", 0, "SELECT COUNT(*) FROM RT", "0"},
        {"FLASHBACK TABLE RT TO BEFORE DROP", 5022, "SELECT COUNT(*) FROM SYS_RECYCLEBIN", "4"},
        {"FLASHBACK TABLE NOPE TO BEFORE DROP", 5021, "", ""},
        {"FLASHBACK TABLE RT TO BEFORE DROP RENAME TO \"R\"\"X\"", 5049, "", ""},
        // A user's name stands for the user's schema.
        {"FLASHBACK TABLE SYSDBA.RT TO BEFORE DROP RENAME TO RT2", 0, "SELECT A, B FROM RT2 ORDER BY A", "1|one;2|two"},
        {"INSERT INTO RT2 VALUES (3, 'three')", 0, "SELECT W FROM RLOG", "ins 1;ins 2;ins 3"},
        {"", 0, "SELECT COUNT(*) FROM SYS_RECYCLEBIN", "0"},
        {"", 0,
         "SELECT COUNT(*) FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = 'RT2' "
         "AND I.INDEX_NAME NOT LIKE 'BIN$%' AND I.INDEX_NAME <> 'RT_B'",
         "2"},
        // The index on B still serves the rows.
        {"", 0, "SELECT A FROM RT2 WHERE B = 'two'", "2"},
    };
    run_steps(steps);
    // The trigger's name and text: the hexadecimal name after TRIGGER, the
    // new table name after ON, both quoted.
    std::vector<std::string> trig = wire_rows(dba, "SELECT TRIG_NAME, DEFINE FROM SYS_TRIGGERS WHERE TRIG_NAME NOT LIKE 'BIN$%'");
    ASSERT_EQ(trig.size(), 1u);
    std::string tname = trig[0].substr(0, trig[0].find('|'));
    EXPECT_NE(trig[0].find("TRIGGER \"" + tname + "\" AFTER INSERT ON \"RT2\" FOR EACH ROW"), std::string::npos) << trig[0];
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_OBJECTS WHERE DROPED = TRUE"), "0");
}

// A partitioned table's bin rows: its partitions and sub-partitions (31)
// after the table, then per index its partitions (33) and its own row (10);
// all of them come back with FLASHBACK. A synonym of
// the table stops reaching it while it is binned and reaches it again after.
TEST_F(RecycleE2E, PartitionsAndSynonyms) {
    setup({"CREATE TABLE PT (ID INT, N INT) PARTITION BY RANGE (ID) PARTITIONS (P1 VALUES LESS THAN (100), P2 "
           "VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (ID) SUBPARTITIONS 2",
           "CREATE INDEX PT_ID ON PT (ID)",
           "CREATE INDEX PT_N ON PT (N) GLOBAL PARTITION BY RANGE (N) PARTITIONS (G1 VALUES LESS THAN (50), G2 "
           "VALUES LESS THAN (MAXVALUES))",
           "INSERT INTO PT VALUES (1, 10)",
           "INSERT INTO PT VALUES (200, 60)",
           "CREATE SYNONYM PTS FOR PT"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM PTS"), "2");
    EXPECT_EQ(rows("SELECT (SELECT COUNT(*) FROM SYS_PARTIS P, SYS_TABLES T WHERE P.TABLE_ID = T.TABLE_ID AND "
                   "T.TABLE_NAME = 'PT') + (SELECT COUNT(*) FROM SYS_SUBPARTIS P, SYS_TABLES T WHERE P.TABLE_ID = "
                   "T.TABLE_ID AND T.TABLE_NAME = 'PT') FROM DUAL"),
              "4");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_IDX_PARTIS P, SYS_INDEXES I WHERE P.INDEX_ID = I.INDEX_ID AND "
                   "I.INDEX_NAME IN ('PT_ID', 'PT_N')"),
              "4");
    ASSERT_EQ(run("DROP TABLE PT"), 0) << wire_last().error;
    // The kinds in their order, each run of one kind counted: the table,
    // its four partition rows, then per index its two partitions and its
    // own row.
    std::vector<std::string> kinds = wire_rows(dba, "SELECT OBJECT_TYPE FROM SYS_RECYCLEBIN");
    std::string runs;
    for (size_t i = 0; i < kinds.size();) {
        size_t j = i;
        while (j < kinds.size() && kinds[j] == kinds[i]) j++;
        runs += (runs.empty() ? "" : ";") + kinds[i] + "x" + std::to_string(j - i);
        i = j;
    }
    EXPECT_EQ(runs, "5x1;31x4;33x2;10x1;33x2;10x1");
    EXPECT_NE(run("SELECT COUNT(*) FROM PTS"), 0);
    ASSERT_EQ(run("FLASHBACK TABLE PT TO BEFORE DROP"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN"), "0");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM PTS"), "2");
    EXPECT_EQ(rows("SELECT ID FROM PT WHERE N = 60"), "200");
    ASSERT_EQ(run("INSERT INTO PT VALUES (300, 70)"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM PT PARTITION (P2)"), "2");
    // The tests that follow start with an empty bin and no such names.
    ASSERT_EQ(run("DROP SYNONYM PTS"), 0) << wire_last().error;
    ASSERT_EQ(run("DROP TABLE PT PURGE"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN"), "0");
}

// Two drops of one name: PURGE TABLE takes the first entry, FLASHBACK the
// last; PURGE by recycle name; the PURGE INDEX errors; PURGE RECYCLEBIN and
// DBA_RECYCLEBIN with their rights.
TEST_F(RecycleE2E, Purge) {
    setup({"CREATE TABLE PT (A INT PRIMARY KEY, B INT)", "INSERT INTO PT VALUES (1, 1)", "CREATE INDEX PT_B ON PT(B)",
           "DROP TABLE PT", "CREATE TABLE PT (A INT PRIMARY KEY, B INT)", "INSERT INTO PT VALUES (2, 2)",
           "DROP TABLE PT", "CREATE TABLE PT (A INT PRIMARY KEY, B INT)", "INSERT INTO PT VALUES (3, 3)",
           "DROP TABLE PT"});
    std::string pk_bin = rows("SELECT RECYCLE_NAME FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 10 AND OBJECT_NAME <> 'PT_B' "
                              "AND RELATEDOBJ_ID = (SELECT MIN(OBJECT_ID) FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 5)");
    std::string last_bin = bin_name("PT");
    std::vector<Step> steps = {
        {"PURGE INDEX PT_B", 5035, "", ""},
        {"PURGE INDEX PT.NOPE", 12007, "", ""},
        {"PURGE INDEX NOPE.PT_B", 5021, "", ""},
        {("PURGE INDEX PT." + pk_bin), 12015, "SELECT COUNT(*) FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 10",
         "4"},
        // The first drop's PT_B goes, its table stays in the bin.
        {"PURGE INDEX PT.PT_B", 0, "SELECT COUNT(*) FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 10", "3"},
        // The first entry: the first drop (rows 1).
        {"PURGE TABLE PT", 0, "SELECT COUNT(*) FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 5", "2"},
        // By recycle name: exactly the last drop.
        {("PURGE TABLE " + last_bin), 0, "SELECT COUNT(*) FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 5", "1"},
        {"FLASHBACK TABLE PT TO BEFORE DROP", 0, "SELECT A FROM PT", "2"},
        {"PURGE TABLE PT", 5021, "", ""},
        {"DROP TABLE PT", 0, "", ""},
        {"CREATE USER RU IDENTIFIED BY 'Pass_word1'", 0, "", ""},
        {"GRANT CREATE TABLE TO RU", 0, "", ""},
    };
    run_steps(steps);
    RDBC* ru = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "RU", "Pass_word1", "UTF8", nullptr, nullptr, 0, true,
                        true);
    ASSERT_NE(ru, nullptr);
    EXPECT_EQ(wire_run(ru, "CREATE TABLE RUT (A INT)"), 0) << wire_last().error;
    EXPECT_EQ(wire_run(ru, "DROP TABLE RUT"), 0) << wire_last().error;
    EXPECT_EQ(wire_run(ru, "PURGE DBA_RECYCLEBIN"), 18012);
    // Another user's bin is not this one's.
    EXPECT_EQ(wire_run(ru, "PURGE TABLE PT"), 5021);
    EXPECT_EQ(wire_run(ru, "PURGE RECYCLEBIN"), 0) << wire_last().error;
    dl_close(ru);
    EXPECT_EQ(rows("SELECT OBJECT_NAME FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 5"), "PT");
    EXPECT_EQ(run("PURGE DBA_RECYCLEBIN"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN"), "0");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'BIN$%'"), "0");
    EXPECT_EQ(wire_run_after_close(dba, "DROP USER RU CASCADE"), 0) << wire_last().error;
}

// A binned table survives a restart and comes back; DROP SCHEMA CASCADE
// takes the binned tables of the schema and their entries.
TEST_F(RecycleE2E, RestartAndSchemaDrop) {
    setup({"CREATE TABLE KT (A INT)", "INSERT INTO KT VALUES (7)", "DROP TABLE KT",
           "CREATE SCHEMA RS", "CREATE TABLE RS.ST (A INT)", "DROP TABLE RS.ST"});
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(rows("SELECT OBJECT_NAME FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 5 ORDER BY 1"), "KT;ST");
    EXPECT_EQ(run("FLASHBACK TABLE KT TO BEFORE DROP"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT A FROM KT"), "7");
    // The flashback runs in the table's schema; the statement after it in
    // the same request runs where the session is.
    EXPECT_EQ(run("CREATE TABLE RS.ST2 (A INT)"), 0) << wire_last().error;
    EXPECT_EQ(run("DROP TABLE RS.ST2"), 0) << wire_last().error;
    EXPECT_EQ(run("FLASHBACK TABLE RS.ST2 TO BEFORE DROP; CREATE TABLE AFTER_FB (A INT)"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT S.SCHEMA_NAME FROM SYS_TABLES T, SYS_SCHEMAS S WHERE T.SCHEMA_ID = S.SCHEMA_ID AND "
                   "T.TABLE_NAME IN ('ST2', 'AFTER_FB') ORDER BY T.TABLE_NAME"),
              "SYSDBA;RS");
    EXPECT_EQ(run("DROP SCHEMA RS CASCADE"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN"), "0");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'BIN$%'"), "0");
    EXPECT_EQ(run("DROP TABLE KT PURGE"), 0) << wire_last().error;
    EXPECT_EQ(run("DROP TABLE AFTER_FB PURGE"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN"), "0");
}

// A binned table keeps its dependency on the type of an object column: the
// type cannot be dropped under it (17025, as under a live table), FLASHBACK
// brings the table back with the column readable, and once the table is
// purged the type may go.
TEST_F(RecycleE2E, ObjectColumnTypeStaysWithTheBinnedTable) {
    setup({"CREATE TYPE RB_P AS OBJECT (X INTEGER, S VARCHAR(20))", "CREATE TABLE RB_T (ID INT, P RB_P)",
           "INSERT INTO RB_T VALUES (1, RB_P(7, 'seven'))", "DROP TABLE RB_T"});
    std::vector<Step> steps = {
        {"DROP TYPE RB_P", 17025, "SELECT COUNT(*) FROM SYS_TYPES WHERE TYPE_NAME = 'RB_P'", "1"},
        {"FLASHBACK TABLE RB_T TO BEFORE DROP", 0, "SELECT ID, P FROM RB_T", "1|[7,seven]"},
        {"DROP TYPE RB_P", 17025, "", ""},
        {"DROP TABLE RB_T", 0, "", ""},
        {"PURGE TABLE RB_T", 0, "", ""},
        {"DROP TYPE RB_P", 0, "SELECT COUNT(*) FROM SYS_TYPES WHERE TYPE_NAME = 'RB_P'", "0"},
    };
    run_steps(steps);
}

// A statement that waited on the table lock of a DROP into the bin (also
// one followed by a new table of the name, which committed after the
// statement began and so is not its to see) or of a FLASHBACK answers that
// the name it gave is no table, instead of reading the binned or restored
// table's rows. A reader's open transaction holds the table's lock,
// the DDL waits for it, and the statement looks the name up while the
// table is still there and queues behind the DDL; each wait is seen in
// SYS_LWAITERS before the next step.
TEST_F(RecycleE2E, WaitersOnTheDropLookTheNameUpAgain) {
    RDBC* holder = login(false);
    RDBC* ddl = login(false);
    RDBC* other = login();
    ASSERT_TRUE(holder && ddl && other);
    struct Case {
        const char* what;
        std::vector<std::string> before;  // committed first
        std::string held;                 // the holder's read ("%BIN%": the recycle name of WT)
        std::string ddl;                  // committed by its own request
        std::string waiter;
        std::string rows;                 // of the waiter, or its error
    } cases[] = {
        {"select after drop", {"CREATE TABLE WT (A INT)", "INSERT INTO WT VALUES (1)"}, "SELECT COUNT(*) FROM WT",
         "DROP TABLE WT; COMMIT", "SELECT A FROM WT", "E5021"},
        {"update after drop", {"CREATE TABLE WT (A INT)", "INSERT INTO WT VALUES (1)"}, "SELECT COUNT(*) FROM WT",
         "DROP TABLE WT; COMMIT", "UPDATE WT SET A = 2", "E5021"},
        {"select after drop and create", {"CREATE TABLE WT (A INT)", "INSERT INTO WT VALUES (1)"},
         "SELECT COUNT(*) FROM WT", "DROP TABLE WT; CREATE TABLE WT (A INT); INSERT INTO WT VALUES (2); COMMIT",
         "SELECT A FROM WT", "E5021"},
        {"select of the recycle name after flashback",
         {"CREATE TABLE WT (A INT)", "INSERT INTO WT VALUES (1)", "DROP TABLE WT"},
         "SELECT COUNT(*) FROM \"%BIN%\"", "FLASHBACK TABLE WT TO BEFORE DROP; COMMIT",
         "SELECT A FROM \"%BIN%\"", "E5021"},
    };
    auto waiters = [&](const char* n) {
        bool seen = false;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !seen && std::chrono::steady_clock::now() < end;) {
            seen = rows("SELECT COUNT(*) FROM SYS_LWAITERS") == n;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seen;
    };
    // The rows of a query, the error of a statement as "E<code>".
    auto later = [](RDBC* r, std::string sql, bool query) {
        return std::async(std::launch::async, [r, sql, query] {
            lm_test_attach_thread(9);
            std::string out;
            try {
                if (!query) {
                    if (int code = wire_run(r, sql)) out = "E" + std::to_string(code);
                } else {
                    for (const std::string& row : wire_rows(r, sql)) out += (out.empty() ? "" : ";") + row;
                }
            } catch (const LMEx&) {
                clear_thd_error();
                out = "client error";
            }
            lm_test_detach_thread();
            return out;
        });
    };
    for (const Case& c : cases) {
        for (const std::string& s : c.before) ASSERT_EQ(run(s), 0) << c.what << ": " << s << ": " << wire_last().error;
        std::string bin = bin_name("WT");
        auto named = [&](std::string sql) {
            if (size_t at = sql.find("%BIN%"); at != std::string::npos) sql.replace(at, 5, bin);
            return sql;
        };
        ASSERT_EQ(wire_rows(holder, named(c.held)).size(), 1u) << c.what;
        std::future<std::string> d = later(ddl, c.ddl, false);
        bool ddl_waits = waiters("1");
        EXPECT_TRUE(ddl_waits) << c.what << ": the DDL does not wait for the reader";
        std::future<std::string> w = later(other, named(c.waiter), c.waiter.rfind("SELECT", 0) == 0);
        EXPECT_TRUE(ddl_waits && waiters("2")) << c.what << ": the statement does not wait behind the DDL";
        // Committed on every path, so that neither request is left waiting.
        EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << c.what;
        ASSERT_EQ(d.wait_for(std::chrono::seconds(120)), std::future_status::ready) << c.what;
        ASSERT_EQ(w.wait_for(std::chrono::seconds(120)), std::future_status::ready) << c.what;
        EXPECT_EQ(d.get(), "") << c.what;
        EXPECT_EQ(w.get(), c.rows) << c.what;
        ASSERT_EQ(run("DROP TABLE IF EXISTS WT PURGE"), 0) << wire_last().error;
        ASSERT_EQ(run("PURGE RECYCLEBIN"), 0) << wire_last().error;
    }
}

// An index with its own sub-partitions leaves one bin row per sub-partition
// (34) after its partition rows (33), all back with FLASHBACK. A table the
// running transaction reads (a procedural block's open cursor) is not
// dropped (1114) and nothing reaches the bin. DROP DATABASE takes its
// binned tables and their bin rows with it.
TEST_F(RecycleE2E, IndexSubpartitionsUsedTableAndDropDatabase) {
    setup({"CREATE TABLE SPX (ID INT, N INT) PARTITION BY RANGE (ID) PARTITIONS (P1 VALUES LESS THAN (100), P2 "
           "VALUES LESS THAN (MAXVALUES))",
           "CREATE INDEX SPX_N ON SPX (N) GLOBAL PARTITION BY RANGE (N) PARTITIONS (G1 VALUES LESS THAN (50), G2 "
           "VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (N) SUBPARTITIONS 2",
           "INSERT INTO SPX VALUES (1, 10), (200, 60)", "DROP TABLE SPX"});
    EXPECT_EQ(rows("SELECT OBJECT_TYPE FROM SYS_RECYCLEBIN"), "5;31;31;33;33;34;34;10");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN WHERE OBJECT_TYPE = 34 AND OBJECT_NAME = 'SPX_N' AND "
                   "RECYCLE_NAME LIKE 'BIN$%'"),
              "2");
    ASSERT_EQ(run("FLASHBACK TABLE SPX TO BEFORE DROP"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN"), "0");
    EXPECT_EQ(rows("SELECT ID FROM SPX WHERE N = 60"), "200");
    ASSERT_EQ(run("DROP TABLE SPX PURGE"), 0) << wire_last().error;

    setup({"CREATE TABLE UT (A INT)", "INSERT INTO UT VALUES (1)"});
    for (const char* block : {"DECLARE CURSOR C IS SELECT A FROM UT; BEGIN OPEN C; EXECUTE IMMEDIATE 'DROP TABLE UT'; END;",
                              "BEGIN FOR R IN (SELECT A FROM UT) LOOP EXECUTE IMMEDIATE 'DROP TABLE UT'; END LOOP; END;"}) {
        EXPECT_EQ(run(block), 5232) << block << ": " << wire_last().error;
        EXPECT_EQ(rows("SELECT A FROM UT"), "1") << block;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN"), "0") << block;
    }
    ASSERT_EQ(run("DROP TABLE UT PURGE"), 0) << wire_last().error;

    ASSERT_EQ(run("CREATE DATABASE RD1"), 0) << wire_last().error;
    std::string db = rows("SELECT DB_ID FROM SYS_DATABASES WHERE DB_NAME = 'RD1'");
    RDBC* d = login();
    ASSERT_NE(d, nullptr);
    for (const char* sql : {"USE RD1", "CREATE TABLE DT (A INT)", "CREATE INDEX DT_A ON DT (A)", "DROP TABLE DT"})
        ASSERT_EQ(wire_run(d, sql), 0) << sql << ": " << wire_last().error;
    logout(d);
    std::string bin_rows = "SELECT COUNT(*) FROM SYS_RECYCLEBIN WHERE DB_ID = " + db;
    std::string bin_tables = "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME LIKE 'BIN$%' AND DB_ID = " + db;
    EXPECT_EQ(rows(bin_rows), "2");
    EXPECT_EQ(rows(bin_tables), "1");
    ASSERT_EQ(run("DROP DATABASE RD1"), 0) << wire_last().error;
    EXPECT_EQ(rows(bin_rows), "0");
    EXPECT_EQ(rows(bin_tables), "0");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_RECYCLEBIN"), "0");
}
