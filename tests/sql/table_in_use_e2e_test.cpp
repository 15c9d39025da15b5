// A permanent table that an open cursor reads, against the real executable:
// the cursor's session may neither drop, truncate, index nor guard it by a
// row policy (refused before anything changes, and the cursor reads on),
// another session's DROP and TRUNCATE wait for the cursor's lock no longer than ddl_timeout, and
// once the cursor is closed the table goes for every session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

class InUseE2E : public ServerTest {
  protected:
    InUseE2E() : ServerTest("e2e_inuse_", "Dba pass 1") {}
    RDBC* login(bool auto_commit = true) {
        RDBC* r = ServerTest::login(auto_commit);
        EXPECT_NE(r, nullptr) << srv.out();
        return r;
    }
    struct Step {
        const char* sql;
        const char* want;
    };
    void steps(RDBC* r, std::initializer_list<Step> list, const std::string& label = "") {
        for (const Step& s : list) EXPECT_EQ(run(r, s.sql), s.want) << label << ": " << s.sql;
    }
    // A write that would wait for a block an open cursor keeps: a block
    // wait has no time-out of its own, so the statement runs on a thread
    // with a deadline and a wait past it ends the program with a failure.
    void bounded(RDBC* r, const char* sql, const char* want, const std::string& label) {
        auto done = std::async(std::launch::async, [&] {
            lm_test_attach_thread(1);  // the client library allocates in the thread's context
            std::string got = run(r, sql);
            lm_test_detach_thread();
            return got;
        });
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << label << ": " << sql << " waited for a block the cursor keeps";
            abort();  // the future's end would wait for it for ever
        }
        EXPECT_EQ(done.get(), want) << label << ": " << sql;
    }
};

// A cursor's own plan and a cursor over a prepared SELECT, in sessions with
// and without AUTO_COMMIT (the DDL statement first commits the session's
// open transaction; the cursor's hold on its table outlives that commit),
// and a table that only a scalar sub-query of the select list reads; then
// the rows of an open cursor's blocks changed while it is open.
TEST_F(InUseE2E, OpenCursorKeepsItsTable) {
    start("ddl_timeout = 200;");
    struct Case {
        const char* label;
        bool auto_commit;
        const char* declare;
        const char* rows[3];  // what each FETCH 1 reads
    } cases[] = {
        {"own plan", true, "DECLARE c CURSOR FOR SELECT K FROM T ORDER BY K", {"1", "2", "3"}},
        {"own plan, open transaction", false, "DECLARE c CURSOR FOR SELECT K FROM T ORDER BY K", {"1", "2", "3"}},
        {"prepared", true, "DECLARE c CURSOR FOR p", {"1", "2", "3"}},
        {"scalar sub-query", true, "DECLARE c CURSOR FOR SELECT (SELECT MAX(K) FROM T) FROM U", {"3", "3", "3"}},
        {"prepared sub-query", false, "DECLARE c CURSOR FOR q", {"3", "3", "3"}},
    };
    for (const Case& c : cases) {
        RDBC* s = login(c.auto_commit);
        RDBC* other = login();
        ASSERT_TRUE(s && other);
        steps(s, {{"CREATE TABLE T (K INT PRIMARY KEY)", ""},
                  {"INSERT INTO T VALUES (1)", ""},
                  {"INSERT INTO T VALUES (2)", ""},
                  {"INSERT INTO T VALUES (3)", ""},
                  {"CREATE TABLE U (X INT)", ""},
                  {"INSERT INTO U SELECT K FROM T", ""},
                  {"COMMIT", ""},
                  {"PREPARE p AS SELECT K FROM T ORDER BY K", ""},
                  {"PREPARE q AS SELECT (SELECT MAX(K) FROM T) FROM U", ""},
                  {c.declare, ""},
                  {"OPEN c", ""}},
              c.label);
        EXPECT_EQ(run(s, "FETCH 1 FROM c"), c.rows[0]) << c.label;
        steps(s,
              {{"DROP TABLE T", "E5232"},
               {"TRUNCATE TABLE T", "E5234"},
               {"CREATE INDEX I ON T (K)", "E5233"},
               {"BEGIN LM_POLICY.ADD_POLICY('SYSDBA', 'T', 'TP1', 'SYSDBA', 'F', 'SELECT'); END;", "E5233"},
               {"SELECT COUNT(*) FROM T", "3"}},
              c.label);
        EXPECT_EQ(run(s, "FETCH 1 FROM c"), c.rows[1]) << c.label;
        // Another session waits for the cursor's lock, then gives up.
        steps(other,
              {{"DROP TABLE T", "E14011"}, {"TRUNCATE TABLE T", "E14012"}, {"SELECT COUNT(*) FROM T", "3"}},
              c.label);
        EXPECT_EQ(run(s, "FETCH 1 FROM c"), c.rows[2]) << c.label;
        steps(s, {{"CLOSE c", ""}, {"COMMIT", ""}}, c.label);
        // Closed, the cursor holds nothing: the other session's DROP goes
        // through and the table is gone for the cursor's session too.
        steps(other, {{"DROP TABLE T", ""}, {"SELECT COUNT(*) FROM T", "E5021"}}, c.label);
        steps(s, {{"SELECT COUNT(*) FROM T", "E5021"}, {"DEALLOCATE p", ""}, {"DEALLOCATE q", ""}, {"DROP TABLE U", ""}},
              c.label);
        logout(s);
        logout(other);
    }

    // A cursor over a hash join of a table with itself, whose probing side
    // reads rows where they lie in their block, over DISTINCT or over UNION
    // ALL, which pass on their input's rows as they come, keeps no block
    // between fetches: the cursor's own session deletes rows of that block,
    // another session changes one, and neither waits.
    RDBC* s = login(false);
    RDBC* other = login();
    ASSERT_TRUE(s && other);
    steps(s, {{"CREATE TABLE SJ (ID INT PRIMARY KEY, MGR INT)", ""},
              {"INSERT INTO SJ VALUES (1, 0)", ""},
              {"INSERT INTO SJ VALUES (2, 1)", ""},
              {"INSERT INTO SJ VALUES (3, 1)", ""},
              {"INSERT INTO SJ VALUES (4, 1)", ""},
              {"COMMIT", ""},
              {"DECLARE u CURSOR FOR SELECT E.ID, M.ID FROM SJ E INNER JOIN SJ M ON E.MGR = M.ID FOR UPDATE", ""},
              {"OPEN u", ""},
              {"FETCH 1 FROM u", "2"}},
          "self-join");
    bounded(s, "DELETE FROM SJ WHERE ID = 3", "", "self-join");
    bounded(s, "DELETE FROM SJ WHERE ID = 2", "", "self-join");
    steps(s, {{"CLOSE u", ""},
              {"ROLLBACK", ""},
              {"DECLARE r CURSOR FOR SELECT E.ID, M.ID FROM SJ E INNER JOIN SJ M ON E.MGR = M.ID", ""},
              {"OPEN r", ""},
              {"FETCH 1 FROM r", "2"}},
          "self-join");
    bounded(other, "UPDATE SJ SET MGR = 2 WHERE ID = 4", "", "self-join");
    steps(s, {{"FETCH 1 FROM r", "3"}, {"CLOSE r", ""}, {"COMMIT", ""}}, "self-join");
    const char* streams[] = {"SELECT DISTINCT MGR FROM SJ", "SELECT ID FROM SJ UNION ALL SELECT ID FROM SJ"};
    for (const char* q : streams) {
        steps(s, {{(std::string("DECLARE d CURSOR FOR ") + q).c_str(), ""},
                  {"OPEN d", ""},
                  {"FETCH 1 FROM d", q[7] == 'D' ? "0" : "1"}},
              q);
        bounded(other, "UPDATE SJ SET MGR = 0 WHERE ID = 1", "", q);
        bounded(s, "DELETE FROM SJ WHERE ID = 4", "", q);
        steps(s, {{"CLOSE d", ""}, {"ROLLBACK", ""}}, q);
    }
    steps(s, {{"DROP TABLE SJ", ""}}, "self-join");

    // A probing row with several partners, paused after the first: the
    // rest of its bucket is matched on its own key, not on the bytes of
    // the block it came from, which another session changes meanwhile.
    steps(s, {{"CREATE TABLE HO (K VARCHAR(8))", ""},
              {"CREATE TABLE HI (K VARCHAR(8), N INT)", ""},
              {"INSERT INTO HO VALUES ('aa'), ('b1'), ('b2'), ('b3'), ('b4'), ('b5'), ('b6'), ('b7')", ""},
              {"INSERT INTO HI VALUES ('aa', 1), ('aa', 2), ('aa', 3)", ""},
              {"COMMIT", ""}},
          "probe keys");
    const char* probe = "SELECT /*+ USE_HASH(o, i) */ i.N FROM HO o, HI i WHERE o.K = i.K";
    std::string p = run(s, std::string("EXPLAIN ") + probe);
    EXPECT_NE(p.find("HashJoin"), std::string::npos) << p;
    EXPECT_LT(p.find("table=HO"), p.find("table=HI")) << "HO must be the probing side\n" << p;
    steps(s, {{(std::string("DECLARE h CURSOR FOR ") + probe).c_str(), ""}, {"OPEN h", ""}}, "probe keys");
    std::string got = run(s, "FETCH 1 FROM h");
    bounded(other, "UPDATE HO SET K = 'zzzzzzzz'", "", "probe keys");
    for (int i = 0; i < 3; i++) got += run(s, "FETCH 1 FROM h");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, "123");
    steps(s, {{"CLOSE h", ""}, {"COMMIT", ""}, {"DROP TABLE HO", ""}, {"DROP TABLE HI", ""}}, "probe keys");
    logout(s);
    logout(other);
}

// DROP SCHEMA ... CASCADE looks at every table of the schema before it
// drops any: one that a cursor reads refuses the whole statement.
TEST_F(InUseE2E, SchemaOfATableInUseStays) {
    start();
    RDBC* s = login();
    ASSERT_TRUE(s);
    steps(s, {{"CREATE SCHEMA S1", ""},
              {"CREATE TABLE S1.A (K INT)", ""},
              {"CREATE TABLE S1.T (K INT)", ""},
              {"INSERT INTO S1.T VALUES (1)", ""},
              {"DECLARE c CURSOR FOR SELECT K FROM S1.T", ""},
              {"OPEN c", ""},
              {"DROP SCHEMA S1 CASCADE", "E5232"},
              {"SELECT COUNT(*) FROM S1.A", "0"},
              {"FETCH 1 FROM c", "1"},
              {"CLOSE c", ""},
              {"DROP SCHEMA S1 CASCADE", ""},
              {"SELECT COUNT(*) FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'S1'", "0"}});
}

}  // namespace
