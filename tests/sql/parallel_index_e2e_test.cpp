// CREATE INDEX built by partitions (CREATE INDEX ... PARALLEL) against the
// real executable on one node: the index scans answer what the full scans
// answered before the index existed and what the row-by-row build answers,
// over several lets (1 MB chunks); uniqueness, NULL keys, an empty table, a
// local partitioned index, a bitmap index and a failed build that leaves no
// store behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

const char* const DBA_PASS = "Dba pass 1";

class ParallelIndexE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    ParallelIndexE2E() : ServerTest("e2e_pidx_", DBA_PASS) {}
    void SetUp() override {
        // index_preload_cnt 1: opening the partitioned index preloads its
        // stores' blocks (op 62 to this node).
        ASSERT_NO_FATAL_FAILURE(
            start("size_per_chunk = 1;\niscan_ini_cost = -10000;\nmax_trans_modify = 0;\nindex_preload_cnt = 1;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    std::string q(const std::string& sql) { return run(dba, sql); }
    void ok(const std::string& sql) { ASSERT_EQ(q(sql), "") << sql; }
    // Every row of a query as one text (rows by newline, columns by '|').
    std::string all(const std::string& sql) {
        DBLkResult* res = dl_direct_execute(dba, sql.c_str());
        if (!res->ok) return run_error(res);
        std::string text;
        int n = dl_get_col_num(res);
        while (Record* row = dl_next_record(res)) {
            for (int i = 0; i < n; i++) {
                LMVar* c = &rec_cells(row)[i];
                if (i) text += "|";
                if (var_is_null(c))
                    text += "-";
                else if (dl_get_col_typeid(res, i) == 5)
                    text += std::to_string(c->value.i4);
                else if (dl_get_col_typeid(res, i) == 6)
                    text += std::to_string(c->value.i8);
                else
                    text += std::string(var_data(c), c->len);
            }
            text += "\n";
        }
        return res->ok ? text : run_error(res);
    }
    // T(A, B, C) with n rows: A = i, B = i mod 97 (NULL for every 1000th
    // row), C = i mod 1013 as text.
    void fill(const char* table, int n) {
        ok(std::string("CREATE TABLE ") + table + " (A INT, B INT, C VARCHAR(20))");
        std::string values;
        for (int i = 1; i <= 1000 && i <= n; i++)
            values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + "," + std::to_string(i % 97) +
                      ",'" + std::to_string(i % 1013) + "')";
        ok(std::string("INSERT INTO ") + table + " VALUES " + values);
        for (int have = 1000; have < n; have *= 2) {
            int add = n - have < have ? n - have : have;
            std::string h = std::to_string(have);
            ok(std::string("INSERT INTO ") + table + " SELECT A + " + h + ", MOD(A + " + h + ", 97), CAST(MOD(A + " +
               h + ", 1013) AS VARCHAR(20)) FROM " + table + " WHERE A <= " + std::to_string(add));
        }
        ok(std::string("UPDATE ") + table + " SET B = NULL WHERE MOD(A, 1000) = 0");
    }
    std::string stores() { return q("SELECT COUNT(*) FROM SYS_STORES"); }
};

const char* const QUERIES[] = {
    "SELECT COUNT(*), SUM(A) FROM T WHERE B = 3",
    "SELECT COUNT(*), SUM(A) FROM T WHERE B BETWEEN 10 AND 12",
    "SELECT COUNT(*), SUM(A) FROM T WHERE B IS NULL",
    "SELECT COUNT(*), SUM(A) FROM T WHERE B = 5 AND C > '500'",
    "SELECT COUNT(*), SUM(A) FROM T WHERE B = 96 AND C <= '99'",
    "SELECT A, C FROM T WHERE B = 0 AND C < '2' ORDER BY A",
};

TEST_F(ParallelIndexE2E, PartitionBuildAnswersAsFullScansAndTheRowByRowBuild) {
    const int N = 60000;
    fill("T", N);
    std::vector<std::string> full;
    for (const char* s : QUERIES) full.push_back(all(s));
    int before = std::stoi(stores());
    ok("CREATE INDEX IX_BC ON T (B, C DESC) PARALLEL 4");
    EXPECT_NE(srv.out().find("T.IX_BC(part:0) built,index rows: " + std::to_string(N)), std::string::npos)
        << srv.out();
    // 60,000 rows of about 26 bytes fill three lets of three fifths of a
    // 1 MB chunk.
    EXPECT_GE(std::stoi(stores()) - before, 2);
    for (size_t i = 0; i < std::size(QUERIES); i++) {
        EXPECT_NE(all(std::string("EXPLAIN ") + QUERIES[i]).find("(index=IX_BC)"), std::string::npos) << QUERIES[i];
        EXPECT_EQ(all(QUERIES[i]), full[i]) << QUERIES[i];
    }
    // The reloaded let table routes new rows to their lets.
    ok("INSERT INTO T VALUES (70000, 3, 'zz'), (70001, 50, '0')");
    EXPECT_EQ(q("SELECT COUNT(*) FROM T WHERE B = 3 AND C = 'zz'"), "1");
    EXPECT_EQ(q("SELECT COUNT(*) FROM T WHERE B = 50 AND C = '0'"), "2");
    ok("DELETE FROM T WHERE A >= 70000");
    // A unique build that meets its duplicate after several lets were
    // loaded leaves none of them.
    int kept = std::stoi(stores());
    ok("INSERT INTO T VALUES (80000, 200, 'dup'), (80001, 200, 'dup')");
    EXPECT_EQ(q("CREATE UNIQUE INDEX IX_U ON T (B, C) PARALLEL 2"), "E13001");
    EXPECT_EQ(std::stoi(stores()), kept);
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'IX_U'"), "0");
    ok("DELETE FROM T WHERE A >= 80000");
    // The row-by-row build of the same index answers the same.
    ok("DROP INDEX T.IX_BC");
    ok("CREATE INDEX IX_BC ON T (B, C DESC) NOPARALLEL");
    for (size_t i = 0; i < std::size(QUERIES); i++) EXPECT_EQ(all(QUERIES[i]), full[i]) << QUERIES[i];
}

// A full-text index built by partitions answers every CONTAINS as the
// same index built row by row and as LIKE over the texts; by word length
// over several lets and by a vocabulary. Texts: a number word, a word of 37
// and the same common word in every row, with rows deleted, NULL and empty
// texts and a word repeated in its text (its occurrences counted once).
TEST_F(ParallelIndexE2E, FullTextPartitionBuildAnswersAsTheRowByRowBuild) {
    const int N = 40000;
    ok("CREATE TABLE F (A INT, TX VARCHAR(100))");
    std::string values;
    for (int i = 1; i <= 1000; i++)
        values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'w" + std::to_string(i % 500) +
                  " x" + std::to_string(i % 37) + " common')";
    ok("INSERT INTO F VALUES " + values);
    for (int have = 1000; have < N; have *= 2) {
        std::string h = std::to_string(have);
        ok("INSERT INTO F SELECT A + " + h + ", 'w' || CAST(MOD(A + " + h + ", 500) AS VARCHAR(10)) || ' x' || " +
           "CAST(MOD(A + " + h + ", 37) AS VARCHAR(10)) || ' common' FROM F WHERE A <= " +
           std::to_string(N - have < have ? N - have : have));
    }
    ok("DELETE FROM F WHERE MOD(A, 11) = 0");
    ok("INSERT INTO F VALUES (90001, NULL), (90002, ''), (90003, 'again again again zz9')");
    struct Probe {
        const char* word;
        const char* like;
    } probes[] = {
        {"w12", "TX LIKE 'w12%'"},        {"w499", "TX LIKE 'w499 %'"}, {"x3", "TX LIKE '% x3%'"},
        {"common", "TX LIKE '%common'"}, {"again", "TX LIKE 'again%'"}, {"zz9", "TX LIKE '%zz9'"},
        {"nothing", "TX LIKE 'nothing%'"},
    };
    auto answers = [&]() {
        std::vector<std::string> a;
        for (const Probe& p : probes) {
            std::string where = std::string(" FROM F WHERE CONTAINS(TX, '") + p.word + "')";
            EXPECT_NE(all("EXPLAIN SELECT COUNT(*)" + where).find("FTIdxScan"), std::string::npos) << p.word;
            a.push_back(all("SELECT COUNT(*), SUM(A)" + where));
            EXPECT_EQ(a.back(), all(std::string("SELECT COUNT(*), SUM(A) FROM F WHERE ") + p.like)) << p.word;
        }
        a.push_back(all("SELECT A FROM F WHERE CONTAINS(TX, 'w7') AND A < 3000 ORDER BY A"));
        return a;
    };
    int before = std::stoi(stores());
    ok("CREATE INDEX F_TX ON F (TX) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE PARALLEL 2");
    // Every distinct word of a row once: three a row, two for the repeated
    // text, none for NULL and empty ones.
    int live = N - N / 11;
    EXPECT_NE(srv.out().find("F.F_TX(part:0) built,index rows: " + std::to_string(3 * live + 2)), std::string::npos)
        << srv.out();
    EXPECT_GE(std::stoi(stores()) - before, 2);
    std::vector<std::string> parallel = answers();
    EXPECT_EQ(q("SELECT COUNT(*) FROM F WHERE CONTAINS(TX, 'common')"), std::to_string(live));
    EXPECT_EQ(q("SELECT COUNT(*) FROM F WHERE CONTAINS(TX, 'again')"), "1");
    // New rows reach the loaded lets.
    ok("INSERT INTO F VALUES (90004, 'w12 late')");
    EXPECT_EQ(q("SELECT COUNT(*) FROM F WHERE CONTAINS(TX, 'late')"), "1");
    ok("DELETE FROM F WHERE A = 90004");
    ok("DROP INDEX F.F_TX");
    ok("CREATE INDEX F_TX ON F (TX) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE NOPARALLEL");
    // The row-by-row build reports nothing.
    EXPECT_EQ(srv.out().find("F.F_TX(part:0) built", srv.out().find("F.F_TX(part:0) built") + 1), std::string::npos);
    EXPECT_EQ(answers(), parallel);
    ok("DROP INDEX F.F_TX");
    // By a vocabulary: its words, longest first, and the Latin runs.
    write_file(srv.root + "/LVOCA/PV.TXT", "abc\r\nabcd\r\nzz");
    ok("RECOMPILE VOCABLE TABLE 'PV'");
    ok("CREATE TABLE G (A INT, TX VARCHAR(40))");
    ok("INSERT INTO G VALUES (1, 'abcd abc'), (2, 'zz abc'), (3, NULL), (4, 'abcdabc q1')");
    ok("CREATE INDEX G_TX ON G (TX) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'PV' PARALLEL 2");
    std::vector<std::string> voc;
    for (const char* w : {"abc", "abcd", "zz", "q1"})
        voc.push_back(all(std::string("SELECT A FROM G WHERE CONTAINS(TX, '") + w + "') ORDER BY A"));
    ok("DROP INDEX G.G_TX");
    ok("CREATE INDEX G_TX ON G (TX) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'PV' NOPARALLEL");
    std::vector<std::string> voc_rows;
    for (const char* w : {"abc", "abcd", "zz", "q1"})
        voc_rows.push_back(all(std::string("SELECT A FROM G WHERE CONTAINS(TX, '") + w + "') ORDER BY A"));
    EXPECT_EQ(voc, voc_rows);
    // Row 4's runs are no vocabulary words, so no word of it begins with
    // ABC (the substring "abc" in it is no word).
    EXPECT_EQ(voc[0], "1\n2\n");
    // A CLOB column: its texts read whole, inline or from the LOB store.
    ok("CREATE TABLE L (ID INT, C CLOB)");
    ok("INSERT INTO L VALUES (1, 'short clob words'), (2, '" + std::string(3000, 'y') + " tail " +
       std::string(3000, 'z') + "'), (3, NULL), (4, 'tail words')");
    ok("CREATE INDEX L_C ON L (C) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE PARALLEL 2");
    // Six words: the runs of 3,000 letters are too long to keep.
    EXPECT_NE(srv.out().find("L.L_C(part:0) built,index rows: 6"), std::string::npos) << srv.out();
    const char* const lob_words[] = {"tail", "words", "short", "yy"};
    auto lob_rows = [&]() {
        std::vector<std::string> a;
        for (const char* w : lob_words)
            a.push_back(all(std::string("SELECT ID FROM L WHERE CONTAINS(C, '") + w + "') ORDER BY ID"));
        return a;
    };
    std::vector<std::string> lob = lob_rows();
    EXPECT_EQ(lob[0], "2\n4\n");
    ok("DROP INDEX L.L_C");
    ok("CREATE INDEX L_C ON L (C) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE NOPARALLEL");
    EXPECT_EQ(lob_rows(), lob);
}

TEST_F(ParallelIndexE2E, EdgeCases) {
    fill("T", 3000);
    ok("CREATE TABLE E (A INT)");
    ok("CREATE TABLE N (A INT)");
    ok("INSERT INTO N VALUES (NULL), (1), (NULL), (2), (NULL)");
    ok("CREATE TABLE P (A INT, B INT, C VARCHAR(20)) PARTITION BY RANGE (A) PARTITIONS (P1 VALUES LESS THAN (1000), "
       "P2 VALUES LESS THAN (2000), P3 VALUES LESS THAN (MAXVALUES))");
    ok("INSERT INTO P SELECT A, B, C FROM T");
    std::string p_full = all("SELECT COUNT(*), SUM(A) FROM P WHERE B = 7");
    const char* const bm_queries[] = {"SELECT COUNT(*), SUM(A) FROM T WHERE B = 5",
                                      "SELECT COUNT(*), SUM(A) FROM T WHERE B IN (0, 96)",
                                      "SELECT COUNT(*), SUM(A) FROM T WHERE B BETWEEN 40 AND 44"};
    std::vector<std::string> bm_full;
    for (const char* s : bm_queries) bm_full.push_back(all(s));
    int base = std::stoi(stores());
    struct Case {
        const char* sql;
        const char* want;
        const char* line;  // in the server's output afterwards, or null
    } cases[] = {
        // An empty table: nothing to load, nothing reported.
        {"CREATE INDEX E_A ON E (A) PARALLEL 3", "", nullptr},
        // Duplicates fail the unique build; NULL keys are not duplicates.
        {"CREATE UNIQUE INDEX T_C ON T (C) PARALLEL 2", "E13001", nullptr},
        {"CREATE UNIQUE INDEX N_A ON N (A) PARALLEL 2", "", "N.N_A(part:0) built,index rows: 5"},
        {"CREATE UNIQUE INDEX T_A ON T (A) PARALLEL 2", "", "T.T_A(part:0) built,index rows: 3000"},
        // PARALLEL without a number: the configured degree and sources.
        {"CREATE INDEX T_AB ON T (A, B) PARALLEL", "", "T.T_AB(part:0) built,index rows: 3000"},
        // A local index: each partition from the rows of its own.
        {"CREATE INDEX P_B ON P (B) PARALLEL 2", "", "P.P_B(part:2) built,index rows: 1001"},
        // A bitmap index: the rows whose key is NULL are not indexed.
        {"CREATE INDEX T_BM ON T (B) INDEXTYPE IS BITMAP PARALLEL 2", "", "T.T_BM(part:0) built,index rows: 2997"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(q(c.sql), c.want) << c.sql;
        if (c.line) EXPECT_NE(srv.out().find(c.line), std::string::npos) << c.sql << "\n" << srv.out();
    }
    EXPECT_EQ(srv.out().find("E.E_A(part:"), std::string::npos);
    EXPECT_EQ(q("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'T_C'"), "0");
    EXPECT_EQ(q("INSERT INTO T VALUES (5, 1, 'x')"), "E13001");
    EXPECT_EQ(q("INSERT INTO N VALUES (1)"), "E13001");
    ok("INSERT INTO N VALUES (NULL)");
    EXPECT_NE(all("EXPLAIN SELECT COUNT(*), SUM(A) FROM P WHERE B = 7").find("(index=P_B)"), std::string::npos);
    EXPECT_EQ(all("SELECT COUNT(*), SUM(A) FROM P WHERE B = 7"), p_full);
    // After a restart the partitioned index opens from its lets (its
    // stores' blocks preloaded, more than index_preload_cnt) and answers
    // the same.
    logout(dba);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr) << srv.out();
    EXPECT_NE(all("EXPLAIN SELECT COUNT(*), SUM(A) FROM P WHERE B = 7").find("(index=P_B)"), std::string::npos);
    EXPECT_EQ(all("SELECT COUNT(*), SUM(A) FROM P WHERE B = 7"), p_full);
    EXPECT_EQ(q("SELECT COUNT(*) FROM N WHERE A IS NULL"), "4");
    for (size_t i = 0; i < std::size(bm_queries); i++) {
        EXPECT_NE(all(std::string("EXPLAIN ") + bm_queries[i]).find("BitmapScan"), std::string::npos) << bm_queries[i];
        EXPECT_EQ(all(bm_queries[i]), bm_full[i]) << bm_queries[i];
    }
    // The failed unique build left no let behind: the stores are those of
    // the indexes built.
    ok("DROP INDEX T.T_A");
    ok("DROP INDEX T.T_AB");
    ok("DROP INDEX N.N_A");
    ok("DROP INDEX P.P_B");
    ok("DROP INDEX E.E_A");
    ok("DROP INDEX T.T_BM");
    EXPECT_EQ(stores(), std::to_string(base));
}

}  // namespace
