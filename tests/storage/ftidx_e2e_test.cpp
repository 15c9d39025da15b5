// Full-text indexes over the wire against the real executable: the
// vocabulary statements and their refusals, CREATE INDEX ... INDEXTYPE IS
// FULLTEXT by word length and by vocabulary over an empty table and over a
// table of 100,000 rows (the lets split many times during the build), INSERT,
// UPDATE, DELETE, ROLLBACK and ROLLBACK TO SAVEPOINT on indexed tables, and a
// SIGKILL with the lets' redo replayed at the restart, after which the index
// (and its vocabulary) opens again and takes changes. The contents of the
// lets are compared with the texts by the component tests (ftidx_test), and
// queries through the full-text scan with the same rows read by LIKE.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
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

class FtIdxE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    FtIdxE2E() : ServerTest("e2e_ftidx_") {
        // GUEST logs in to be refused the vocabulary statements.
        const char* const accounts[] = {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"};
        const char* const passwords[] = {"Dba pass 1", "Sso pass 2", "Aud pass 3", "Guest pass 4"};
        for (int i = 0; i < 4; i++) set_password(accounts[i], passwords[i]);
    }
    void SetUp() override {
        // The kill below counts on every acknowledged commit.
        ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true;\r\nmax_trans_modify = 0;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    void restart() {
        bool ok = srv.start();
        if (!ok) (void)!system(("tail -n 60 '" + srv.root + "'/srv.err 1>&2").c_str());
        ASSERT_TRUE(ok) << srv.out();
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    void word_list(const std::string& name, const std::string& bytes) {
        write_file(srv.root + "/LVOCA/" + name, bytes);
    }
    // SELECT through the full-text scan against the same rows read by LIKE:
    // the index's words of B's texts are blank-separated, and a pattern word
    // matches the words it begins.
    void ft_agrees(const char* when) {
        SCOPED_TRACE(when);
        struct {
            const char* pattern;
            const char* like;
        } cases[] = {
            {"word7", "TX LIKE 'word7%'"},
            {"word7 - 中国", "TX LIKE 'word7%' AND TX NOT LIKE '%中国%'"},
            {"n5 & word1", "TX LIKE 'word1%' AND TX LIKE '% n5%'"},
            {"changed | 人民", "(TX LIKE 'changed %' OR TX LIKE '%人民%')"},
        };
        for (auto& c : cases) {
            std::string q = std::string("SELECT COUNT(*) FROM B WHERE CONTAINS(TX, '") + c.pattern + "')";
            EXPECT_NE(run(dba, "EXPLAIN " + q).find("FTIdxScan"), std::string::npos) << c.pattern;
            EXPECT_EQ(run(dba, q), run(dba, std::string("SELECT COUNT(*) FROM B WHERE ") + c.like)) << c.pattern;
        }
    }
    std::string summary() {
        return run(dba, "SELECT COUNT(*), COUNT(TX) FROM B") + "|" +
               run(dba, "SELECT COUNT(*) FROM B WHERE TX LIKE 'word7 %'") + "|" +
               run(dba, "SELECT COUNT(*), COUNT(TX) FROM V");
    }
};

// One server for the whole program: the phases below run in order on it.
TEST_F(FtIdxE2E, VocabulariesIndexesDmlAndAKill) {
    // ---- vocabularies ----
    word_list("V1.TXT", "abc ABC\tAbc\r\n中国 中国人 人民 data");
    word_list("SEPS.TXT", " \t\r\n");
    word_list("NOVOC.TXT", "x");
    word_list("T26.VOC", std::string("S\x1a\0\0\0", 5) + "LumoDBMS Vocable File 1.0X");
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"RECOMPILE VOCABLE TABLE 'V1' AUTO LOAD", ""},
        {"LOAD VOCABLE TABLE 'V1'", ""},
        {"RECOMPILE VOCABLE TABLE 'SEPS'", "E5251"},     // no word
        {"RECOMPILE VOCABLE TABLE 'MISSING'", "E5227"},  // no word list
        {"LOAD VOCABLE TABLE 'NOVOC'", "E5229"},         // never compiled
        {"LOAD VOCABLE TABLE 'T26'", "E5230"},           // a 26-byte title
        {"RECOMPILE VOCABLE TABLE '../V1'", "E17003"},   // not an identifier
        {"LOAD VOCABLE TABLE 'a/b'", "E17003"},
    };
    for (auto& c : cases) EXPECT_EQ(run(dba, c.sql), c.want) << c.sql;
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(run(guest, "LOAD VOCABLE TABLE 'V1'"), "E18012");
    EXPECT_EQ(run(guest, "RECOMPILE VOCABLE TABLE 'V1'"), "E18012");
    logout(guest);

    ASSERT_EQ(run(dba, "CREATE TABLE N(K INT)"), "");
    for (int i = 0; i < 1000; i++) ASSERT_EQ(run(dba, "INSERT INTO N VALUES(" + std::to_string(i) + ")"), "");

    // ---- over empty tables, then rows arrive ----
    ASSERT_EQ(run(dba, "CREATE TABLE E(X VARCHAR(2000), Y INT)"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX EX ON E(X) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), "");
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES(NULL, 1)"), "");
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES('', 2)"), "");
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES('data data base 中国人民 3.14', 3)"), "");
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES('" + std::string(1500, 'q') + " short', 4)"), "");  // a word too long to keep
    EXPECT_EQ(run(dba, "UPDATE E SET X = 'other words' WHERE Y = 3"), "");
    EXPECT_EQ(run(dba, "DELETE FROM E WHERE Y IN (1, 2, 4)"), "");
    EXPECT_EQ(run(dba, "SELECT X FROM E"), "other words");
    // A CLOB column's text is read whole, stored inline or in the LOB store.
    ASSERT_EQ(run(dba, "CREATE TABLE L(ID INT, C CLOB)"), "");
    ASSERT_EQ(run(dba, "INSERT INTO L VALUES(1, 'short clob words')"), "");
    ASSERT_EQ(run(dba, "INSERT INTO L VALUES(2, '" + std::string(3000, 'y') + " tail " + std::string(3000, 'z') + "')"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX LC ON L(C) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), "");
    EXPECT_EQ(run(dba, "INSERT INTO L VALUES(3, '" + std::string(2000, 'w') + " more')"), "");
    EXPECT_EQ(run(dba, "UPDATE L SET C = 'replaced text' WHERE ID = 2"), "");
    EXPECT_EQ(run(dba, "DELETE FROM L WHERE ID IN (1, 3)"), "");
    EXPECT_EQ(run(dba, "SELECT ID FROM L"), "2");
    // A vocabulary that does not load leaves no index behind.
    ASSERT_EQ(run(dba, "CREATE TABLE V(ID INT, TX VARCHAR(400))"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX VX ON V(TX) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'NOVOC'"), "E5229");
    ASSERT_EQ(run(dba, "INSERT INTO V SELECT K, 'data 中国人民 abcd ' || K FROM N"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX VX ON V(TX) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'V1'"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX VX ON V(TX) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'V1'"), "E12008");

    // A partitioned table: its local index keeps one let table per partition.
    ASSERT_EQ(run(dba, "CREATE TABLE P(K INT, V VARCHAR(40)) PARTITION BY HASH (K) PARTITIONS 3"), "");
    ASSERT_EQ(run(dba, "INSERT INTO P SELECT K, 'v' || MOD(K, 4) || ' 人民' FROM N"), "");
    ASSERT_EQ(run(dba, "CREATE INDEX PV ON P(V) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), "");
    EXPECT_EQ(run(dba, "UPDATE P SET V = 'w 中国' WHERE K < 100"), "");
    EXPECT_EQ(run(dba, "DELETE FROM P WHERE V LIKE 'v1 %'"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM P"), "775");

    // Global partitions by K, which the key does not hold, built by
    // partitions (PARALLEL: each partition's texts split, routed and sorted
    // first, by word length or by this node's vocabulary) and row by row:
    // each answers as LIKE, also after an update moves rows between words.
    ASSERT_EQ(run(dba, "DROP INDEX P.PV"), "");
    const std::string gparts = " GLOBAL PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (300), P2 VALUES LESS "
                               "THAN (700), P3 VALUES LESS THAN (MAXVALUES))";
    struct GCase {
        const char* split;
        const char* how;
    } gcases[] = {
        {"FOR EVERY 2 VOCABLE", " PARALLEL"},
        {"USING VOCABLE TABLE 'V1'", " PARALLEL"},
        {"FOR EVERY 2 VOCABLE", ""},
        {"USING VOCABLE TABLE 'V1'", ""},
    };
    for (const GCase& g : gcases) {
        SCOPED_TRACE(std::string(g.split) + g.how);
        size_t from = srv.out().size();
        ASSERT_EQ(run(dba, std::string("CREATE INDEX PG ON P(V) INDEXTYPE IS FULLTEXT ") + g.split + gparts + g.how), "");
        // Row by row prints no partition line.
        EXPECT_EQ(srv.out().find("P.PG(part:2) built,index rows: ", from) != std::string::npos, *g.how != 0);
        for (const char* step : {"", "UPDATE P SET V = 'v3 人民' WHERE K BETWEEN 250 AND 750 AND V = 'v2 人民'"}) {
            if (*step) ASSERT_EQ(run(dba, step), "");
            struct {
                const char* pattern;
                const char* like;
            } qs[] = {{"人民", "V LIKE '%人民%'"}, {"v2", "V LIKE 'v2 %'"}, {"v3", "V LIKE 'v3 %'"}};
            // The vocabulary knows the one word of these texts.
            for (auto& q : qs) {
                if (g.split[0] == 'U' && q.pattern[0] == 'v') continue;
                // The table is small: the hint keeps the index in the plan.
                std::string f = std::string("SELECT /*+ INDEX(P PG) */ COUNT(*), SUM(K) FROM P WHERE CONTAINS(V, '") +
                                q.pattern + "')";
                EXPECT_NE(run(dba, "EXPLAIN " + f).find("FTIdxScan"), std::string::npos) << f;
                EXPECT_EQ(run(dba, f), run(dba, std::string("SELECT COUNT(*), SUM(K) FROM P WHERE ") + q.like))
                    << step << ": " << f;
            }
        }
        ASSERT_EQ(run(dba, "DROP INDEX P.PG"), "");
    }

    // ---- 100,000 rows, then the index ----
    ASSERT_EQ(run(dba, "CREATE TABLE B(ID INT, TX VARCHAR(200))"), "");
    ASSERT_EQ(run(dba, "INSERT INTO B SELECT a.K * 1000 + b.K, 'word' || MOD(b.K, 50) || ' 中国 n' || a.K "
                       "FROM N a, N b WHERE a.K < 100"),
              "");
    std::string before = summary();
    ASSERT_EQ(before, "100000,100000|2000|1000,1000");
    ASSERT_EQ(run(dba, "CREATE INDEX BX ON B(TX) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE"), "");
    EXPECT_EQ(summary(), before);
    ft_agrees("after the build");

    // DML keeps the indexes; a rolled-back transaction and a savepoint leave
    // the committed rows.
    EXPECT_EQ(run(dba, "UPDATE B SET TX = 'changed ' || ID WHERE ID < 3000"), "");
    EXPECT_EQ(run(dba, "DELETE FROM B WHERE MOD(ID, 10) = 1"), "");
    EXPECT_EQ(run(dba, "INSERT INTO B SELECT 200000 + K, 'new 人民' FROM N"), "");
    EXPECT_EQ(run(dba, "UPDATE V SET TX = NULL WHERE ID < 10"), "");
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    EXPECT_EQ(run(tx, "DELETE FROM B WHERE TX LIKE 'word7 %'"), "");
    EXPECT_EQ(run(tx, "INSERT INTO B VALUES(-1, 'word7 again')"), "");
    EXPECT_EQ(run(tx, "UPDATE V SET TX = 'abc' WHERE ID = 20"), "");
    EXPECT_EQ(run(tx, "ROLLBACK"), "");
    EXPECT_EQ(run(tx, "UPDATE B SET TX = 'word7 x' WHERE ID = 5"), "");
    EXPECT_EQ(run(tx, "SAVEPOINT S1"), "");
    EXPECT_EQ(run(tx, "DELETE FROM B WHERE ID < 50000"), "");
    EXPECT_EQ(run(tx, "DELETE FROM V"), "");
    EXPECT_EQ(run(tx, "ROLLBACK TO SAVEPOINT S1"), "");
    EXPECT_EQ(run(tx, "COMMIT"), "");
    logout(tx);
    std::string after = summary();
    EXPECT_EQ(after, "91000,91000|1941|1000,990");
    ft_agrees("after DML, a rollback and a savepoint");

    // SIGKILL with a transaction open: the lets' records are replayed at the
    // restart, the open change is gone and the indexes go on taking changes;
    // the vocabulary index opens again with its vocabulary.
    RDBC* open_tx = login(false);
    ASSERT_NE(open_tx, nullptr);
    EXPECT_EQ(run(open_tx, "INSERT INTO B SELECT 300000 + K, 'killed ' || K FROM N"), "");
    EXPECT_EQ(run(open_tx, "DELETE FROM B WHERE TX LIKE 'word9 %'"), "");
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    int st = 0;
    waitpid(srv.pid, &st, 0);
    srv.pid = -1;
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(summary(), after);
    ft_agrees("after the kill");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM B WHERE TX LIKE 'killed%'"), "0");
    EXPECT_EQ(run(dba, "DELETE FROM B WHERE TX = 'new 人民'"), "");
    EXPECT_EQ(run(dba, "INSERT INTO B VALUES(7, 'word7 back')"), "");
    EXPECT_EQ(run(dba, "UPDATE V SET TX = 'data data' WHERE ID = 30"), "");
    EXPECT_EQ(run(dba, "DELETE FROM V WHERE ID > 900"), "");
    EXPECT_EQ(run(dba, "DROP INDEX B.BX"), "");
    EXPECT_EQ(run(dba, "CREATE INDEX BX ON B(TX) INDEXTYPE IS FULLTEXT FOR EVERY 3 VOCABLE"), "");
    ASSERT_GE(srv.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(run(dba, "INSERT INTO B VALUES(8, 'word8 中国人')"), "");
    EXPECT_EQ(run(dba, "DELETE FROM B WHERE ID = 8"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM B"), "90000");  // ID 8 had a row of its own too
    // TRUNCATE empties the index with the table; it takes rows again.
    EXPECT_EQ(run(dba, "TRUNCATE TABLE E"), "");
    EXPECT_EQ(run(dba, "INSERT INTO E VALUES('z y', 5)"), "");
    EXPECT_EQ(run(dba, "DELETE FROM E WHERE Y = 5"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM E"), "0");
}

}  // namespace
