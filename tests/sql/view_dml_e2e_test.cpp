// Changes through views over the wire against the real executable: INSERT,
// UPDATE and DELETE of a view reaching its base table (only the rows the
// view shows), views over views, join views (the table an INSERT or UPDATE
// reaches, the key-preserved table of a DELETE), WITH CHECK OPTION also
// through a view over a checked view, and the refusals of views that cannot
// take a change; INSTEAD OF triggers on views.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/thd.h"
#include "tests/procedural/pl_wire.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"
#include "tests/support/wire_rows.h"

namespace {

struct Step {
    const char* sql;
    int code;           // the statement's error code, 0 when it succeeds
    const char* query;  // then this query's rows ("" skips it)
    const char* rows;
};

class ViewDmlE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;

    ViewDmlE2E() : ServerTest("e2e_view_dml_") { share_server(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("support_global_tab = true;"));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    int run(const std::string& sql) { return wire_run(dba, sql); }
    // The rows of a query joined by ";".
    std::string rows(const std::string& sql) {
        std::string out;
        for (const std::string& r : wire_rows(dba, sql)) out += (out.empty() ? "" : ";") + r;
        return out;
    }
    // Whether a statement is seen queued for a lock (from session seer)
    // within 20 s.
    static bool queued(RDBC* seer) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < end;) {
            std::vector<std::string> n = wire_rows(seer, "SELECT COUNT(*) FROM SYS_LWAITERS");
            if (!n.empty() && n[0] != "0" && n[0][0] != 'E') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void setup(std::initializer_list<const char*> stmts) {
        for (const char* s : stmts) ASSERT_EQ(run(s), 0) << s << ": " << wire_last().error;
    }
    void run_steps(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            EXPECT_EQ(run(s.sql), s.code) << s.sql << ": " << wire_last().error;
            if (*s.query) {
                EXPECT_EQ(rows(s.query), s.rows) << s.sql;
            }
        }
    }
};

}  // namespace

// One-table views and views over views: the change reaches the base table,
// only rows the view shows change, columns the view leaves out take their
// defaults; computed columns, READ ONLY and grouping views refuse.
TEST_F(ViewDmlE2E, OneTableViews) {
    setup({"CREATE TABLE VT (A INT PRIMARY KEY, B VARCHAR(10), C INT DEFAULT 7)",
           "CREATE INDEX VT_B ON VT(B)",
           "INSERT INTO VT VALUES (1, 'one', 10)",
           "INSERT INTO VT VALUES (2, 'two', 20)",
           "INSERT INTO VT VALUES (200, 'big', 30)",
           "CREATE VIEW V1 AS SELECT A, B FROM VT WHERE A < 100",
           "CREATE VIEW V2 (X, Y) AS SELECT B, A FROM V1",
           "CREATE VIEW VX AS SELECT A, B, C + 1 D FROM VT",
           "CREATE VIEW VR AS SELECT A, B FROM VT WITH READ ONLY",
           "CREATE VIEW VG AS SELECT B, COUNT(*) N FROM VT GROUP BY B",
           "CREATE VIEW VD AS SELECT DISTINCT B FROM VT"});
    const char* all = "SELECT A, B, C FROM VT ORDER BY A";
    std::vector<Step> steps = {
        {"INSERT INTO V1 VALUES (3, 'three')", 0, "SELECT A, B, C FROM VT WHERE A = 3", "3|three|7"},
        {"INSERT INTO V1 (B, A) VALUES ('four', 4)", 0, "SELECT A, B, C FROM VT WHERE A = 4", "4|four|7"},
        {"INSERT INTO V1 SELECT A + 10, B FROM VT WHERE A = 1", 0, "SELECT B FROM VT WHERE A = 11", "one"},
        // The index on B follows the change made through the view.
        {"UPDATE V1 SET B = 'uno' WHERE A = 1", 0, "SELECT A FROM VT WHERE B = 'uno'", "1"},
        // Row 200 is not in the view: neither UPDATE nor DELETE reach it.
        {"UPDATE V1 SET B = 'x' WHERE B = 'big'", 0, "SELECT B FROM VT WHERE A = 200", "big"},
        {"DELETE FROM V1 WHERE A > 10", 0, all, "1|uno|10;2|two|20;3|three|7;4|four|7;200|big|30"},
        {"DELETE FROM V1 WHERE A = 4", 0, "SELECT COUNT(*) FROM VT WHERE A = 4", "0"},
        // Through a view over a view, by the outer view's column names.
        {"INSERT INTO V2 (Y, X) VALUES (5, 'five')", 0, "SELECT B, C FROM VT WHERE A = 5", "five|7"},
        {"UPDATE V2 SET X = 'cinq' WHERE Y = 5", 0, "SELECT B FROM VT WHERE A = 5", "cinq"},
        {"DELETE FROM V2 WHERE Y = 5", 0, "SELECT COUNT(*) FROM VT WHERE A = 5", "0"},
        // A computed column maps to no base column.
        {"INSERT INTO VX (A, B, D) VALUES (9, 'n', 1)", 6014, all, "1|uno|10;2|two|20;3|three|7;200|big|30"},
        {"UPDATE VX SET D = 1", 6008, "", ""},
        {"INSERT INTO VX (A, B) VALUES (9, 'nine')", 0, "SELECT C FROM VT WHERE A = 9", "7"},
        {"UPDATE VX SET B = 'neuf' WHERE A = 9 AND D = 8", 0, "SELECT B FROM VT WHERE A = 9", "neuf"},
        {"INSERT INTO V1 (Z) VALUES (1)", 16007, "", ""},
        {"INSERT INTO V1 VALUES (1)", 16002, "", ""},
        {"INSERT INTO V1 VALUES (1, 'dup')", 13001, "SELECT B FROM VT WHERE A = 1", "uno"},
        // Views that are not updatable.
        {"INSERT INTO VR VALUES (10, 'ten')", 6008, "", ""},
        {"UPDATE VR SET B = 'x'", 6008, "", ""},
        {"DELETE FROM VR", 6008, "", ""},
        {"DELETE FROM VG", 6008, "", ""},
        {"UPDATE VD SET B = 'x'", 6008, "", ""},
        {"INSERT INTO VG (B) VALUES ('x')", 6008, all, "1|uno|10;2|two|20;3|three|7;9|neuf|7;200|big|30"},
    };
    run_steps(steps);
}

// WITH CHECK OPTION: a row the view would not show is refused (939) on
// INSERT and UPDATE, also when the checked column is not the one set, also
// through a view over the checked view; a view without the option over a
// table takes such rows.
TEST_F(ViewDmlE2E, CheckOption) {
    setup({"CREATE TABLE CT (A INT PRIMARY KEY, B VARCHAR(10), C INT)",
           "INSERT INTO CT VALUES (1, 'one', 1)",
           "INSERT INTO CT VALUES (2, 'two', 2)",
           "CREATE VIEW CV AS SELECT A, B, C FROM CT WHERE A > 0 AND C < 10 WITH CHECK OPTION",
           "CREATE VIEW CW AS SELECT A, B, C FROM CV WHERE A < 50",
           "CREATE VIEW CN AS SELECT A, B FROM CT WHERE A > 0",
           "CREATE VIEW CV2 AS SELECT A, B, C FROM CT WHERE A < 50 WITH CHECK OPTION",
           "CREATE TABLE CK (A INT PRIMARY KEY)",
           "INSERT INTO CK VALUES (2)",
           "CREATE VIEW CJ AS SELECT A, B, C FROM CT JOIN CK USING (A) WHERE A > 0 WITH CHECK OPTION"});
    const char* all = "SELECT A, B, C FROM CT ORDER BY A";
    std::vector<Step> steps = {
        {"INSERT INTO CV VALUES (-1, 'neg', 1)", 6017, all, "1|one|1;2|two|2"},
        {"INSERT INTO CV VALUES (3, 'big c', 10)", 6017, all, "1|one|1;2|two|2"},
        {"INSERT INTO CV VALUES (3, 'three', 3)", 0, "SELECT B FROM CT WHERE A = 3", "three"},
        {"UPDATE CV SET A = -3 WHERE A = 3", 6017, "SELECT B FROM CT WHERE A = 3", "three"},
        {"UPDATE CV SET C = 11 WHERE A = 3", 6017, "SELECT C FROM CT WHERE A = 3", "3"},
        // The check reads columns the SET leaves alone.
        {"UPDATE CV SET B = 'trois' WHERE A = 3", 0, "SELECT B, C FROM CT WHERE A = 3", "trois|3"},
        // One failing row refuses the whole statement.
        {"UPDATE CV SET A = A - 2", 6017, all, "1|one|1;2|two|2;3|trois|3"},
        // Through a view without the option over the checked view: the
        // inner condition holds, the outer one (A < 50) is not checked.
        {"INSERT INTO CW VALUES (-2, 'n2', 2)", 6017, "SELECT COUNT(*) FROM CT WHERE A < 0", "0"},
        {"INSERT INTO CW VALUES (60, 'sixty', 6)", 0, "SELECT B, C FROM CT WHERE A = 60", "sixty|6"},
        // A column the view leaves out is NULL, which fails C < 10.
        {"INSERT INTO CW (A, B) VALUES (61, 'n61')", 6017, "SELECT COUNT(*) FROM CT WHERE A = 61", "0"},
        {"UPDATE CW SET A = -6 WHERE A = 3", 6017, "SELECT COUNT(*) FROM CT WHERE A < 0", "0"},
        // No check option: the row leaves the view.
        {"UPDATE CN SET A = -1 WHERE A = 1", 0, "SELECT B FROM CT WHERE A = -1", "one"},
        {"INSERT INTO CN VALUES (-7, 'seven')", 0, "SELECT B FROM CT WHERE A = -7", "seven"},
        // One table changed through two views: their checks must agree
        // (942), as through one view named twice.
        {"UPDATE CV, CV2 SET CV.B = 'x', CV2.C = 4 WHERE CV.A = 2 AND CV2.A = 3", 6020,
         "SELECT A, B, C FROM CT WHERE A IN (2, 3) ORDER BY A", "2|two|2;3|trois|3"},
        {"UPDATE CV X, CV Y SET X.B = 'x', Y.C = 4 WHERE X.A = 2 AND Y.A = 3", 0,
         "SELECT A, B, C FROM CT WHERE A IN (2, 3) ORDER BY A", "2|x|2;3|trois|4"},
        {"UPDATE CV, CN SET CV.C = 5, CN.B = 'y' WHERE CV.A = 2 AND CN.A = 3", 0,
         "SELECT A, B, C FROM CT WHERE A IN (2, 3) ORDER BY A", "2|x|5;3|y|4"},
        // Only one of the two views is checked: the rows reached through
        // the other meet its check too, in either order of the relations.
        // Row 4 is in CN, not in CV (its C is NULL).
        {"INSERT INTO CN VALUES (4, 'four')", 0, "SELECT A, B, C FROM CT WHERE A = 4", "4|four|-"},
        {"UPDATE CV, CN SET CV.C = 6, CN.B = 'z' WHERE CV.A = 2 AND CN.A = 4", 6017,
         "SELECT A, B, C FROM CT WHERE A IN (2, 4) ORDER BY A", "2|x|5;4|four|-"},
        {"UPDATE CN, CV SET CN.B = 'z', CV.C = 6 WHERE CN.A = 4 AND CV.A = 2", 6017,
         "SELECT A, B, C FROM CT WHERE A IN (2, 4) ORDER BY A", "2|x|5;4|four|-"},
        {"UPDATE CV, CN SET CV.C = 6, CN.A = -3 WHERE CV.A = 2 AND CN.A = 3", 6017,
         "SELECT A, B, C FROM CT WHERE A IN (2, 3) ORDER BY A", "2|x|5;3|y|4"},
        // A row that stays in the checked view passes: the check reads the
        // columns the change leaves alone.
        {"UPDATE CN, CV SET CN.B = 'w', CV.C = 6 WHERE CN.A = 3 AND CV.A = 2", 0,
         "SELECT A, B, C FROM CT WHERE A IN (2, 3) ORDER BY A", "2|x|6;3|w|4"},
        // The check read through a USING column of the join, copied to the
        // unchecked relation: one check, not two that differ.
        {"UPDATE CJ, CN SET CJ.C = 7, CN.B = 'v' WHERE CJ.A = 2 AND CN.A = 3", 0,
         "SELECT A, B, C FROM CT WHERE A IN (2, 3) ORDER BY A", "2|x|7;3|v|4"},
    };
    run_steps(steps);
}

// Join views: an INSERT or UPDATE reaches one table, a DELETE its one
// key-preserved table (its key shown, and every other table joined on a
// whole unique key); the refusals 938, 213, 941, 943, 944.
TEST_F(ViewDmlE2E, JoinViews) {
    setup({"CREATE TABLE JA (A INT PRIMARY KEY, B VARCHAR(10))",
           "CREATE TABLE JB (K INT PRIMARY KEY, A INT, E VARCHAR(10))",
           "INSERT INTO JA VALUES (1, 'one')",
           "INSERT INTO JA VALUES (2, 'two')",
           "INSERT INTO JB VALUES (10, 1, 'e10')",
           "INSERT INTO JB VALUES (20, 2, 'e20')",
           "INSERT INTO JB VALUES (30, 2, 'e30')",
           "CREATE VIEW JV AS SELECT JA.A, JA.B, JB.K, JB.E FROM JA, JB WHERE JA.A = JB.A",
           "CREATE VIEW JK AS SELECT JA.B, JB.K, JB.E FROM JA, JB WHERE JA.A = JB.A",
           "CREATE VIEW JN AS SELECT JA.B, JB.E FROM JA, JB WHERE JA.A = JB.A",
           // JA's key is shown, but a JA row is in the view once per JB row.
           "CREATE VIEW JX AS SELECT JA.A, JA.B, JB.E FROM JA, JB WHERE JA.A = JB.A",
           // Joined key to key: both tables kept, both keys shown.
           "CREATE VIEW J11 AS SELECT JA.A, JB.K FROM JA, JB WHERE JA.A = JB.K",
           "CREATE VIEW JC AS SELECT JA.A, JA.B, JB.K FROM JA INNER JOIN JB ON JA.A = JB.A WITH CHECK OPTION",
           "CREATE VIEW JW AS SELECT JA.B, JB.K, JB.A BA, JB.E FROM JA, JB WHERE JA.A = JB.A AND JB.E <> JA.B "
           "WITH CHECK OPTION",
           // A derived table has no key to reach: JA rows meet it many times.
           "CREATE VIEW JD AS SELECT JA.A, JA.B, D.E FROM JA, (SELECT A, E FROM JB) D WHERE JA.A = D.A",
           // JT's key reaches JA only through a cast that maps '2' and '02'
           // to one number: a JA row meets two JT rows.
           "CREATE TABLE JT (S VARCHAR(5) PRIMARY KEY, V INT)",
           "INSERT INTO JT VALUES ('2', 1)",
           "INSERT INTO JT VALUES ('02', 2)",
           "CREATE VIEW JCAST AS SELECT JA.A, JA.B, JT.S, JT.V FROM JA, JT WHERE JA.A = CAST(JT.S AS INT)"});
    std::vector<Step> steps = {
        {"INSERT INTO JV (A, K) VALUES (3, 40)", 6016, "SELECT COUNT(*) FROM JB", "3"},
        {"INSERT INTO JV (K, E) VALUES (40, 'e40')", 0, "SELECT K, A, E FROM JB WHERE K = 40", "40|-|e40"},
        {"INSERT INTO JC (A, B) VALUES (3, 'three')", 6023, "SELECT COUNT(*) FROM JA", "2"},
        {"UPDATE JV SET E = 'joined' WHERE A = 2", 0, "SELECT K, E FROM JB ORDER BY K",
         "10|e10;20|joined;30|joined;40|e40"},
        // JA is not kept to one row per view row (JB.A is no key of JB):
        // its columns take no change through the join.
        {"UPDATE JV SET B = 'uno' WHERE K = 10", 6022, "SELECT B FROM JA WHERE A = 1", "one"},
        {"UPDATE JD SET B = 'deux' WHERE A = 2", 6022, "SELECT B FROM JA WHERE A = 2", "two"},
        {"UPDATE JC SET A = 5 WHERE K = 10", 6019, "SELECT A FROM JA ORDER BY A", "1;2"},
        {"UPDATE JC SET B = 'eins' WHERE K = 10", 6022, "SELECT B FROM JA WHERE A = 1", "one"},
        {"UPDATE JA SET B = 'eins' WHERE A = 1", 0, "", ""},
        // The check reads both tables: a column it reads cannot be set
        // (the row would leave the view), the others can.
        {"UPDATE JW SET BA = 2 WHERE K = 10", 6019, "SELECT A FROM JB WHERE K = 10", "1"},
        {"UPDATE JW SET E = 'eins' WHERE K = 10", 6019, "SELECT E FROM JB WHERE K = 10", "e10"},
        {"UPDATE JW SET K = 11 WHERE K = 10", 0, "SELECT K FROM JB WHERE A = 1", "11"},
        {"UPDATE JW SET K = 10 WHERE K = 11", 0, "SELECT K FROM JB WHERE A = 1", "10"},
        // Both keys shown, JB's rows alone kept one per view row: the rows
        // go from JB.
        {"DELETE FROM JV WHERE K = 20", 0, "SELECT K FROM JB ORDER BY K", "10;30;40"},
        {"DELETE FROM JN", 6022, "SELECT COUNT(*) FROM JB", "3"},
        {"DELETE FROM J11", 6021, "SELECT COUNT(*) FROM JB", "3"},
        // JA's key shown but not kept: no table to delete from (JA's row 2
        // would take both of its view rows).
        {"DELETE FROM JX WHERE A = 2", 6022, "SELECT A FROM JA ORDER BY A", "1;2"},
        // Only JB's key shown: the rows go from JB alone.
        {"DELETE FROM JK WHERE K = 30", 0, "SELECT K FROM JB ORDER BY K", "10;40"},
        // JA is not kept one row per view row through the cast; JT is (JA's
        // key, bare, meets one value per JT row).
        {"UPDATE JCAST SET B = 'zwei' WHERE S = '02'", 6022, "SELECT B FROM JA WHERE A = 2", "two"},
        {"DELETE FROM JCAST WHERE S = '02'", 0, "SELECT S FROM JT ORDER BY S", "2"},
    };
    run_steps(steps);
    EXPECT_EQ(rows("SELECT A FROM JA ORDER BY A"), "1;2");
}

// A view over a global temporary table takes no change (1284).
TEST_F(ViewDmlE2E, ViewOverATemporaryTable) {
    setup({"CREATE GLOBAL TEMPORARY TABLE TT (A INT)", "CREATE VIEW TV AS SELECT A FROM TT"});
    for (const char* sql : {"INSERT INTO TV VALUES (1)", "UPDATE TV SET A = 2", "DELETE FROM TV"})
        EXPECT_EQ(run(sql), 6026) << sql << ": " << wire_last().error;
}

// INSTEAD OF triggers on a join view take INSERT (VALUES and a SELECT
// reading the view itself) and UPDATE with the view's rows as NEW and OLD;
// a statement-level one takes the whole statement; a grouping view with a
// trigger takes the change its rows cannot; a disabled trigger takes the
// change and does nothing; dropped, the view maps the change onto its
// table; the creation refusals; the triggers come back after a restart.
TEST_F(ViewDmlE2E, InsteadOfTriggers) {
    setup({"CREATE TABLE IA (A INT PRIMARY KEY, B VARCHAR(10))",
           "CREATE TABLE IB (K INT PRIMARY KEY, A INT, E VARCHAR(10))",
           "CREATE TABLE ILOG (WHAT VARCHAR(40))",
           "INSERT INTO IA VALUES (1, 'one')",
           "INSERT INTO IB VALUES (10, 1, 'e10')",
           "CREATE VIEW IV AS SELECT IA.A, IA.B, IB.K, IB.E FROM IA, IB WHERE IA.A = IB.A",
           "CREATE VIEW IG AS SELECT A, COUNT(*) N FROM IB GROUP BY A",
           "CREATE VIEW IR AS SELECT A, B FROM IA WITH READ ONLY",
           "CREATE TRIGGER IV_INS INSTEAD OF INSERT ON IV FOR EACH ROW BEGIN "
           "INSERT INTO IA VALUES (NEW.A, NEW.B); INSERT INTO IB VALUES (NEW.K, NEW.A, NEW.E); END;",
           // The body's own statements (a DELETE, an INSERT) answer nothing
           // to the client: the reads after each statement see their rows.
           "CREATE TRIGGER IV_UPD INSTEAD OF UPDATE ON IV FOR EACH ROW BEGIN "
           "DELETE FROM ILOG WHERE WHAT = 'gone'; "
           "UPDATE IA SET B = NEW.B WHERE A = OLD.A; UPDATE IB SET E = NEW.E WHERE K = OLD.K; "
           "INSERT INTO ILOG VALUES ('upd ' || OLD.B || '>' || NEW.B); END;",
           "CREATE TRIGGER IG_UPD INSTEAD OF UPDATE ON IG BEGIN INSERT INTO ILOG VALUES ('stmt upd'); END;"});
    std::vector<Step> steps = {
        {"INSERT INTO IV VALUES (2, 'two', 20, 'e20')", 0, "SELECT A, B, K, E FROM IV ORDER BY A",
         "1|one|10|e10;2|two|20|e20"},
        {"INSERT INTO IV (K, A, B, E) SELECT K + 1, A + 2, B, E FROM IV WHERE A = 1", 0,
         "SELECT A, B, K FROM IV ORDER BY A", "1|one|10;2|two|20;3|one|11"},
        {"UPDATE IV SET B = 'uno', E = 'x' WHERE A = 1", 0, "SELECT B, E FROM IV WHERE A = 1", "uno|x"},
        {"UPDATE IV SET B = 'deux' WHERE K > 15", 0, "SELECT B FROM IA ORDER BY A", "uno;deux;one"},
        {"UPDATE IG SET N = 5", 0, "SELECT WHAT FROM ILOG ORDER BY WHAT", "stmt upd;upd one>uno;upd two>deux"},
        // No trigger for the event: the grouping view still refuses.
        {"DELETE FROM IG", 6008, "SELECT COUNT(*) FROM IB", "3"},
        // Creation refusals: not INSTEAD OF on a view, a WHEN condition, a
        // view with an option, INSTEAD OF on a table, a built-in view.
        {"CREATE TRIGGER IV_B BEFORE INSERT ON IV FOR EACH ROW BEGIN NULL; END;", 5197, "", ""},
        {"CREATE TRIGGER IV_W INSTEAD OF INSERT ON IV FOR EACH ROW WHEN (NEW.A > 0) BEGIN NULL; END;", 11015, "", ""},
        {"CREATE TRIGGER IR_B AFTER INSERT ON IR FOR EACH ROW BEGIN NULL; END;", 5196, "", ""},
        {"CREATE TRIGGER IA_I INSTEAD OF INSERT ON IA FOR EACH ROW BEGIN NULL; END;", 11011, "", ""},
        {"CREATE TRIGGER DT_I INSTEAD OF INSERT ON DBA_TABLES FOR EACH ROW BEGIN NULL; END;", 5195, "", ""},
        // INSTEAD OF DELETE: each row the statement selects is OLD, and
        // the session goes on reading and changing other tables.
        {"CREATE TRIGGER IV_D INSTEAD OF DELETE ON IV FOR EACH ROW BEGIN "
         "DELETE FROM IB WHERE K = OLD.K; INSERT INTO ILOG VALUES ('del ' || OLD.B || ' ' || OLD.K); END;", 0,
         "SELECT TRIG_NAME, TRIG_TIME, TRIG_EVENT, TRIG_TYPE FROM SYS_TRIGGERS WHERE TRIG_NAME LIKE 'I%' ORDER BY TRIG_NAME",
         "IG_UPD|2|2|2;IV_D|2|4|1;IV_INS|2|1|1;IV_UPD|2|2|1"},
        {"DELETE FROM IV WHERE K <> 10", 0, "SELECT A, K FROM IV ORDER BY A", "1|10"},
        {"INSERT INTO ILOG VALUES ('after')", 0, "SELECT A, B FROM IA ORDER BY A", "1|uno;2|deux;3|one"},
        {"DELETE FROM ILOG WHERE WHAT = 'after'", 0, "SELECT WHAT FROM ILOG WHERE WHAT LIKE 'del%' ORDER BY WHAT",
         "del deux 20;del one 11"},
        {"CREATE TRIGGER IG_DEL INSTEAD OF DELETE ON IG BEGIN INSERT INTO ILOG VALUES ('stmt del'); END;", 0, "",
         ""},
        {"DELETE FROM IG WHERE A = 1", 0, "SELECT COUNT(*) FROM ILOG WHERE WHAT = 'stmt del'", "1"},
        {"DROP TRIGGER IG_DEL", 0, "SELECT K FROM IB ORDER BY K", "10"},
        // A disabled trigger takes the change and does nothing.
        {"ALTER TRIGGER IV_INS DISABLE", 0, "", ""},
        {"INSERT INTO IV VALUES (4, 'four', 40, 'e40')", 0, "SELECT COUNT(*) FROM IA", "3"},
        {"ALTER TRIGGER IV_INS ENABLE", 0, "", ""},
        // Without its UPDATE trigger the join view maps the change onto IB
        // (IA is not kept to one row per view row).
        {"DROP TRIGGER IV_UPD", 0, "", ""},
        {"UPDATE IV SET E = 'eins' WHERE A = 1", 0, "SELECT E FROM IB WHERE K = 10", "eins"},
        {"UPDATE IV SET B = 'eins' WHERE A = 1", 6022, "SELECT B FROM IA WHERE A = 1", "uno"},
    };
    run_steps(steps);
    // The view's triggers are loaded with it after a restart.
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    dba = login();
    ASSERT_NE(dba, nullptr);
    EXPECT_EQ(run("INSERT INTO IV VALUES (5, 'five', 50, 'e50')"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT A, B, K, E FROM IV WHERE A = 5"), "5|five|50|e50");
}

// A PREPARE naming views no statement has opened yet: the first open
// compiles each view, whose throwaway analysis must leave the PREPARE's
// collected audit events alone (they took cells of the compilation's
// context, and the next event appended crashed the server).
TEST_F(ViewDmlE2E, PrepareOpensAView) {
    setup({"CREATE TABLE PO (A INT PRIMARY KEY, B INT)", "INSERT INTO PO VALUES (1, 10)",
           "CREATE VIEW POV AS SELECT A, B FROM PO", "CREATE VIEW POW AS SELECT A, B FROM POV WHERE A > 0"});
    for (const char* text : {"PREPARE PO_S AS SELECT B FROM POW", "PREPARE PO_U AS UPDATE POV SET B = B + 1 WHERE A = 1"})
        ASSERT_EQ(wire_error(wire_call(dba, text)), "") << text;
    for (const char* name : {"?PO_U", "?PO_U"}) EXPECT_EQ(wire_error(wire_call(dba, name)), "") << name;
    EXPECT_EQ(rows("SELECT B FROM POW"), "12");
}

// A prepared INSERT, UPDATE and DELETE on a view its INSTEAD OF triggers take run
// more than once: the plan outlives the statement that made it.
TEST_F(ViewDmlE2E, PreparedInsteadOf) {
    setup({"CREATE TABLE PA (A INT PRIMARY KEY, B VARCHAR(10))",
           "CREATE TABLE PB (K INT PRIMARY KEY, A INT)",
           "CREATE VIEW PV AS SELECT PA.A, PA.B, PB.K FROM PA, PB WHERE PA.A = PB.A",
           "CREATE TRIGGER PV_INS INSTEAD OF INSERT ON PV FOR EACH ROW BEGIN "
           "INSERT INTO PA VALUES (NEW.A, NEW.B); INSERT INTO PB VALUES (NEW.K, NEW.A); END;",
           "CREATE TRIGGER PV_UPD INSTEAD OF UPDATE ON PV FOR EACH ROW BEGIN "
           "UPDATE PA SET B = NEW.B WHERE A = OLD.A; END;"});
    for (const char* text : {"PREPARE PV_I AS INSERT INTO PV SELECT COUNT(*) + 1, 'new', COUNT(*) + 10 FROM PA",
                             "PREPARE PV_U AS UPDATE PV SET B = B || '+'"})
        ASSERT_EQ(wire_error(wire_call(dba, text)), "") << text;
    for (const char* name : {"?PV_I", "?PV_I", "?PV_U", "?PV_U"})
        EXPECT_EQ(wire_error(wire_call(dba, name)), "") << name;
    EXPECT_EQ(rows("SELECT A, B, K FROM PV ORDER BY A"), "1|new++|10;2|new++|11");
    // Held rows when a trigger (the third row's duplicate key) or the
    // source (the second row's value too long) fails part-way.
    EXPECT_EQ(run("INSERT INTO PV SELECT A + 2, B, K + 2 FROM PV UNION ALL SELECT 1, 'x', 99 FROM DUAL"), 13001);
    EXPECT_NE(run("UPDATE PV SET B = CASE WHEN A = 2 THEN 'far too long' ELSE 'short' END"), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM PB WHERE K = 99"), "0");
    EXPECT_EQ(rows("SELECT B FROM PA WHERE A = 2"), "new++");
    // A prepared DELETE taken by the trigger: the second run finds the row gone.
    ASSERT_EQ(run("CREATE TRIGGER PV_DEL INSTEAD OF DELETE ON PV FOR EACH ROW BEGIN "
                  "DELETE FROM PB WHERE K = OLD.K; END;"), 0) << wire_last().error;
    ASSERT_EQ(wire_error(wire_call(dba, "PREPARE PV_D AS DELETE FROM PV WHERE A = 1")), "");
    for (const char* name : {"?PV_D", "?PV_D"}) EXPECT_EQ(wire_error(wire_call(dba, name)), "") << name;
    EXPECT_EQ(rows("SELECT A, K FROM PV ORDER BY A"), "2|11");
    EXPECT_EQ(rows("SELECT A FROM PA ORDER BY A"), "1;2");
}

// RETURNING through views gives what the same change of the base table
// gives: UPDATE's OLD and NEW rows (a plain name is NEW) and computed view
// columns over them, a view over a view, a join view's unchanged table as
// the row source found it; DELETE's row before it goes; INSERT's stored
// row, also from a SELECT source, and the row an INSTEAD OF trigger is
// given. The values come back through RETURNING INTO in a block.
TEST_F(ViewDmlE2E, ReturningOldAndNew) {
    setup({"CREATE TABLE RT (A INT PRIMARY KEY, B INT)",
           "INSERT INTO RT VALUES (1, 10), (2, 20), (200, 30)",
           "CREATE VIEW RV AS SELECT A, B, A * 10 T FROM RT WHERE A < 100",
           "CREATE VIEW RV2 (Y, X) AS SELECT B, A FROM RV",
           "CREATE TABLE RJ (K INT PRIMARY KEY, A INT, E INT)",
           "INSERT INTO RJ VALUES (10, 1, 5), (11, 2, 6)",
           "CREATE VIEW RJV AS SELECT RT.A, RT.B, RJ.K, RJ.E FROM RT, RJ WHERE RT.A = RJ.A",
           "CREATE VIEW RJN AS SELECT RT.A, RT.B, RJ.K, RJ.E FROM RT INNER JOIN RJ ON RT.A = RJ.A",
           // Key to key: both tables take changes.
           "CREATE VIEW RJ11 AS SELECT RT.A, RT.B, RJ.K, RJ.E FROM RT, RJ WHERE RT.A = RJ.K",
           "CREATE TABLE RLOG (A INT, B INT)",
           "CREATE VIEW RIV AS SELECT A, B, A + B S FROM RT",
           "CREATE TRIGGER RIV_I INSTEAD OF INSERT ON RIV FOR EACH ROW BEGIN "
           "INSERT INTO RLOG VALUES (NEW.A, NEW.B); END;",
           "CREATE TRIGGER RIV_U INSTEAD OF UPDATE ON RIV FOR EACH ROW BEGIN "
           "INSERT INTO RLOG VALUES (OLD.A, NEW.B); END;",
           "CREATE TRIGGER RIV_D INSTEAD OF DELETE ON RIV FOR EACH ROW BEGIN "
           "INSERT INTO RLOG VALUES (-OLD.A, OLD.B); END;",
           // View columns computed by calls with argument lists.
           "CREATE TABLE FT (A INT PRIMARY KEY, B INT)", "INSERT INTO FT VALUES (1, -10)",
           "CREATE VIEW FV AS SELECT A, B, COALESCE(B, 0) C, CASE WHEN B > 0 THEN B ELSE 0 END P FROM FT"});
    auto block = [](const char* stmt, const char* vars) {
        return std::string("DECLARE a INT; b INT; c INT; d INT; e INT; BEGIN ") + stmt + " INTO " + vars +
               "; :r := NVL(a, -1) || ',' || NVL(b, -1) || ',' || NVL(c, -1) || ',' || NVL(d, -1) || ',' || "
               "NVL(e, -1); END;";
    };
    struct Case {
        const char* stmt;  // the change with its RETURNING list
        const char* vars;  // its INTO targets
        const char* expect;
    } cases[] = {
        {"UPDATE RV SET B = 11 WHERE A = 1 RETURNING OLD.B, NEW.B, B, RV.B", "a, b, c, d", "10,11,11,11,-1"},
        // A computed view column over each row.
        {"UPDATE RV SET A = 3 WHERE A = 2 RETURNING OLD.T, NEW.T, T, OLD.A", "a, b, c, d", "20,30,30,2,-1"},
        // Through a view over the view.
        {"UPDATE RV2 SET Y = 7 WHERE X = 1 RETURNING OLD.Y, NEW.Y, X, OLD.X", "a, b, c, d", "11,7,1,1,-1"},
        // The same change of the base table.
        {"UPDATE RT SET B = 8 WHERE A = 1 RETURNING OLD.B, NEW.B, B", "a, b, c", "7,8,8,-1,-1"},
        // A join view changing RJ: RT's columns as found, old and new alike.
        {"UPDATE RJV SET E = 9 WHERE K = 10 RETURNING OLD.E, NEW.E, OLD.B, NEW.B, B", "a, b, c, d, e",
         "5,9,8,8,8"},
        {"UPDATE RJN SET E = E + 1 WHERE K = 10 RETURNING OLD.E, E, OLD.A, A, K", "a, b, c, d, e",
         "9,10,1,1,10"},
        // Two tables named, one changed: the other's columns as found.
        {"UPDATE RT, RJ SET RJ.E = 4 WHERE RT.A = RJ.A AND RJ.K = 10 RETURNING RT.B, OLD.E, NEW.E, RJ.A",
         "a, b, c, d", "8,10,4,1,-1"},
        // DELETE: the row before it goes.
        {"DELETE FROM RV2 WHERE X = 3 RETURNING Y, X", "a, b", "20,3,-1,-1,-1"},
        {"DELETE FROM RJV WHERE K = 10 RETURNING K, E, B, A", "a, b, c, d", "10,4,8,1,-1"},
        // INSERT: the stored row, through views and from a SELECT.
        {"INSERT INTO RV (A, B) VALUES (5, 50) RETURNING A, T, B", "a, b, c", "5,50,50,-1,-1"},
        {"INSERT INTO RV2 VALUES (60, 6) RETURNING X, Y", "a, b", "6,60,-1,-1,-1"},
        {"INSERT INTO RJV (K, E) VALUES (12, 3) RETURNING K, E", "a, b", "12,3,-1,-1,-1"},
        {"INSERT INTO RT SELECT 9, 90 FROM DUAL RETURNING A, B", "a, b", "9,90,-1,-1,-1"},
        {"INSERT INTO RV (B, A) SELECT 70, 7 FROM DUAL RETURNING T, B", "a, b", "70,70,-1,-1,-1"},
        // The row an INSTEAD OF trigger takes, with a computed column.
        {"INSERT INTO RIV (A, B) VALUES (40, 4) RETURNING A, B, S", "a, b, c", "40,4,-1,-1,-1"},
        {"INSERT INTO RIV SELECT 41, 5, 0 FROM DUAL RETURNING A, B, S", "a, b, c", "41,5,0,-1,-1"},
        // The rows INSTEAD OF UPDATE and DELETE triggers take: the new row
        // keeps the columns SET leaves.
        {"UPDATE RIV SET B = 99 WHERE A = 9 RETURNING OLD.B, NEW.B, B, OLD.S, S", "a, b, c, d, e", "90,99,99,99,99"},
        {"DELETE FROM RIV WHERE A = 9 RETURNING A, B, S", "a, b, c", "9,90,99,-1,-1"},
        // OLD and NEW of one computed column in one list, either order; a
        // SET reading it, the stored value checked below.
        {"UPDATE FV SET B = 20 WHERE A = 1 RETURNING OLD.C, NEW.C, OLD.P, NEW.P", "a, b, c, d", "-10,20,0,20,-1"},
        {"UPDATE FV SET B = 30 WHERE A = 1 RETURNING NEW.C, OLD.C, NEW.P, OLD.P", "a, b, c, d", "30,20,30,20,-1"},
        {"UPDATE FV SET B = C + 1 WHERE A = 1 RETURNING NEW.C, OLD.C", "a, b", "31,30,-1,-1,-1"},
        // Refused: a join view column of the table not inserted into, two
        // tables changed, OLD at a cursor's row.
        {"INSERT INTO RJV (K, E) VALUES (13, 3) RETURNING B", "a", "E6016"},
        {"UPDATE RJ11 SET B = 0, E = 0 WHERE K = 1 RETURNING B, E", "a, b", "E19067"},
    };
    for (const Case& c : cases) {
        Reply rep = run_block(dba, block(c.stmt, c.vars));
        EXPECT_EQ(rep.answer, c.expect) << c.stmt << "\n" << rep.error;
    }
    EXPECT_EQ(rows("SELECT A, B FROM RT ORDER BY A"), "1|8;5|50;6|60;7|70;9|90;200|30");
    EXPECT_EQ(rows("SELECT K, A, E FROM RJ ORDER BY K"), "11|2|6;12|-|3");
    EXPECT_EQ(rows("SELECT A, B FROM RLOG ORDER BY A"), "-9|90;9|99;40|4;41|5");
    EXPECT_EQ(rows("SELECT A, B FROM FT"), "1|31");
}

// Views whose blocks cannot be merged into a change (ROWNUM, LIMIT, a
// sub-query in WHERE, CONNECT BY; a view over one, a join view with one
// key-preserved table) are kept whole: an UPDATE or DELETE changes exactly
// the base rows the view shows, read before the change, and nothing else.
TEST_F(ViewDmlE2E, ViewsKeptWhole) {
    setup({"CREATE TABLE WT0 (A INT PRIMARY KEY, B INT, C INT)",
           "INSERT INTO WT0 VALUES (1, 10, NULL), (2, 20, 1), (3, 30, 1), (4, 40, 2), (5, 50, 9), (6, 60, 4)",
           "CREATE TABLE WT (A INT PRIMARY KEY, B INT, C INT)", "CREATE INDEX WT_B ON WT(B)",
           "CREATE TABLE WS (X INT)", "INSERT INTO WS VALUES (2), (4), (99)",
           "CREATE TABLE WJ0 (K INT PRIMARY KEY, A INT)",
           "INSERT INTO WJ0 VALUES (100, 1), (200, 2), (300, 3), (400, 4)",
           "CREATE TABLE WJ (K INT PRIMARY KEY, A INT)",
           "CREATE VIEW WRN AS SELECT A, B, C FROM WT WHERE ROWNUM <= 3",
           "CREATE VIEW WLIM AS SELECT A, B, C FROM WT ORDER BY A DESC LIMIT 2",
           "CREATE VIEW WIN AS SELECT A, B, C FROM WT WHERE A IN (SELECT X FROM WS)",
           "CREATE VIEW WCB AS SELECT A, B, C, LEVEL L FROM WT START WITH A = 1 CONNECT BY PRIOR A = C",
           "CREATE VIEW WOVER AS SELECT A, B FROM WRN WHERE A > 1",
           "CREATE VIEW WJV AS SELECT WT.A, WT.B, WJ.K FROM WT, WJ WHERE WT.A = WJ.A AND ROWNUM <= 2",
           "CREATE VIEW WORD AS SELECT A, B, C FROM WT ORDER BY B DESC",
           "CREATE VIEW WTOP AS SELECT A, B FROM WORD WHERE ROWNUM <= 2",
           "CREATE VIEW WORD2 AS SELECT A, B FROM WORD",
           "CREATE VIEW WTOP1 AS SELECT A, B FROM WORD2 WHERE ROWNUM <= 1"});
    struct Case {
        const char* change;
        const char* shown;     // the rows the change must reach, read before it
        const char* expect;    // what `shown` gives
        const char* changed;   // the rows it reached, read after it
    } cases[] = {
        {"UPDATE WRN SET B = -1", "SELECT A FROM WRN ORDER BY A", "1;2;3", "SELECT A FROM WT WHERE B = -1 ORDER BY A"},
        {"DELETE FROM WRN WHERE A <> 2", "SELECT A FROM WRN WHERE A <> 2 ORDER BY A", "1;3",
         "SELECT A FROM WT0 WHERE A NOT IN (SELECT A FROM WT) ORDER BY A"},
        {"UPDATE WLIM SET B = -1", "SELECT A FROM WLIM ORDER BY A", "5;6", "SELECT A FROM WT WHERE B = -1 ORDER BY A"},
        {"DELETE FROM WLIM", "SELECT A FROM WLIM ORDER BY A", "5;6",
         "SELECT A FROM WT0 WHERE A NOT IN (SELECT A FROM WT) ORDER BY A"},
        {"UPDATE WIN SET B = -1", "SELECT A FROM WIN ORDER BY A", "2;4", "SELECT A FROM WT WHERE B = -1 ORDER BY A"},
        {"DELETE FROM WIN WHERE B > 25", "SELECT A FROM WIN WHERE B > 25 ORDER BY A", "4",
         "SELECT A FROM WT0 WHERE A NOT IN (SELECT A FROM WT) ORDER BY A"},
        {"UPDATE WCB SET B = -1 WHERE L = 2", "SELECT A FROM WCB WHERE L = 2 ORDER BY A", "2;3",
         "SELECT A FROM WT WHERE B = -1 ORDER BY A"},
        {"DELETE FROM WCB WHERE L >= 3", "SELECT A FROM WCB WHERE L >= 3 ORDER BY A", "4;6",
         "SELECT A FROM WT0 WHERE A NOT IN (SELECT A FROM WT) ORDER BY A"},
        {"UPDATE WOVER SET B = -1", "SELECT A FROM WOVER ORDER BY A", "2;3", "SELECT A FROM WT WHERE B = -1 ORDER BY A"},
        // The join's key-preserved table is WJ: its rows change.
        {"UPDATE WJV SET K = -K", "SELECT K FROM WJV ORDER BY K", "100;200", "SELECT -K FROM WJ WHERE K < 0 ORDER BY 1"},
        {"DELETE FROM WJV", "SELECT K FROM WJV ORDER BY K", "100;200",
         "SELECT K FROM WJ0 WHERE K NOT IN (SELECT K FROM WJ) ORDER BY K"},
        // ROWNUM counts the rows of a sorted view in its order, also
        // through a view over it and in the statement's own WHERE.
        {"DELETE FROM WTOP", "SELECT A FROM WTOP ORDER BY A", "5;6",
         "SELECT A FROM WT0 WHERE A NOT IN (SELECT A FROM WT) ORDER BY A"},
        {"UPDATE WTOP SET B = -1", "SELECT A FROM WTOP ORDER BY A", "5;6", "SELECT A FROM WT WHERE B = -1 ORDER BY A"},
        {"UPDATE WTOP1 SET B = -1", "SELECT A FROM WTOP1", "6", "SELECT A FROM WT WHERE B = -1"},
        {"DELETE FROM WORD WHERE ROWNUM <= 1", "SELECT A FROM WORD WHERE ROWNUM <= 1", "6",
         "SELECT A FROM WT0 WHERE A NOT IN (SELECT A FROM WT) ORDER BY A"},
    };
    for (const Case& c : cases) {
        setup({"DELETE FROM WT", "INSERT INTO WT SELECT * FROM WT0", "DELETE FROM WJ", "INSERT INTO WJ SELECT * FROM WJ0"});
        std::string shown = rows(c.shown);
        EXPECT_EQ(shown, c.expect) << c.change;
        EXPECT_EQ(run(c.change), 0) << c.change << ": " << wire_last().error;
        EXPECT_EQ(rows(c.changed), shown) << c.change;
        // Nothing else changed.
        EXPECT_EQ(rows("SELECT COUNT(*) FROM WT, WT0 WHERE WT.A = WT0.A AND (WT.B <> WT0.B OR WT.B IS NULL)"),
                  strncmp(c.change, "UPDATE", 6) || strstr(c.change, "WJV") ? "0" : std::to_string(std::count(shown.begin(), shown.end(), ';') + 1))
            << c.change;
    }
    // WITH CHECK OPTION tests what a row holds (B < 100, B >= 0), not where
    // it stands among the others (ROWNUM, LIMIT); a hierarchy that
    // shows a row twice refuses an UPDATE of it (19254) and deletes it
    // once; INSTEAD OF triggers take the change; RETURNING reads the new
    // and old rows, and a hierarchy's LEVEL as the source found it. A
    // checked view over a kept view tests its condition on the base row; a
    // condition holding a sub-query, which is not tested per row, refuses
    // the change (19067).
    setup({"DELETE FROM WT", "INSERT INTO WT SELECT * FROM WT0",
           "CREATE VIEW WRN100 AS SELECT A, B FROM WT WHERE ROWNUM <= 100",
           "CREATE VIEW WPOS AS SELECT A, B FROM WRN100 WHERE A > 0 WITH CHECK OPTION",
           "CREATE VIEW WINC AS SELECT A, B, C FROM WIN WHERE B < 100 WITH CHECK OPTION",
           "CREATE VIEW WSC AS SELECT A, B FROM WT WHERE A > (SELECT 1 FROM DUAL)",
           "CREATE VIEW WSCC AS SELECT A, B FROM WSC WITH CHECK OPTION",
           "CREATE VIEW WRNC AS SELECT A, B, C FROM WT WHERE ROWNUM <= 3 AND B < 100 WITH CHECK OPTION",
           "CREATE VIEW WLC AS SELECT A, B, C FROM WT WHERE B >= 0 ORDER BY A LIMIT 4 WITH CHECK OPTION",
           "CREATE VIEW WCB2 AS SELECT A, B FROM WT START WITH A IN (1, 2) CONNECT BY PRIOR A = C",
           "CREATE VIEW WRT AS SELECT A, B FROM WT WHERE ROWNUM <= 2", "CREATE TABLE WLOG (A INT, B INT)",
           "CREATE TRIGGER WRT_U INSTEAD OF UPDATE ON WRT FOR EACH ROW BEGIN INSERT INTO WLOG VALUES (OLD.A, NEW.B); END;"});
    std::vector<Step> steps = {
        {"UPDATE WRNC SET B = 500", 6017, "SELECT COUNT(*) FROM WT WHERE B = 500", "0"},
        {"UPDATE WRNC SET B = B + 1", 0, "SELECT A, B FROM WT WHERE A <= 3 ORDER BY A", "1|11;2|21;3|31"},
        {"INSERT INTO WRNC VALUES (7, 500, 0)", 6017, "SELECT COUNT(*) FROM WT WHERE A = 7", "0"},
        {"INSERT INTO WRNC VALUES (7, 70, 0)", 0, "SELECT B FROM WT WHERE A = 7", "70"},
        {"INSERT INTO WLC VALUES (8, -5, 0)", 6017, "SELECT COUNT(*) FROM WT WHERE A = 8", "0"},
        {"INSERT INTO WLC VALUES (8, 5, 0)", 0, "SELECT B FROM WT WHERE A = 8", "5"},
        {"UPDATE WLC SET B = -B WHERE A = 2", 6017, "SELECT B FROM WT WHERE A = 2", "21"},
        {"UPDATE WCB SET L = 1", 6008, "", ""},
        {"UPDATE WCB2 SET B = B + 1", 19254, "SELECT A, B FROM WT WHERE A IN (2, 4) ORDER BY A", "2|21;4|40"},
        {"DELETE FROM WCB2 WHERE A >= 4", 0, "SELECT A FROM WT ORDER BY A", "1;2;3;5;7;8"},
        {"UPDATE WRT SET B = 0", 0, "SELECT A, B FROM WLOG ORDER BY A", "1|0;2|0"},
        {"UPDATE WPOS SET A = -5 WHERE A = 5", 6017, "SELECT A FROM WT WHERE A = 5", "5"},
        {"INSERT INTO WPOS VALUES (-9, 0)", 6017, "SELECT COUNT(*) FROM WT WHERE A = -9", "0"},
        {"UPDATE WPOS SET B = 51 WHERE A = 5", 0, "SELECT B FROM WT WHERE A = 5", "51"},
        {"INSERT INTO WINC VALUES (999, 0, 0)", 19067, "SELECT COUNT(*) FROM WT WHERE A = 999", "0"},
        {"UPDATE WINC SET B = 0", 19067, "SELECT COUNT(*) FROM WT WHERE B = 0", "0"},
        {"UPDATE WSCC SET A = 0 WHERE A = 5", 19067, "SELECT A FROM WT WHERE A = 5", "5"},
    };
    run_steps(steps);
    EXPECT_EQ(rows("SELECT A, B FROM WT WHERE A <= 3 ORDER BY A"), "1|11;2|21;3|31");
    struct Ret {
        const char* block;
        const char* expect;
    } rets[] = {
        {"DECLARE a INT; b INT; c INT; BEGIN UPDATE WIN SET B = B + 1 WHERE A = 2 RETURNING OLD.B, NEW.B, B "
         "INTO a, b, c; :r := a || ',' || b || ',' || c; END;", "21,22,22"},
        {"DECLARE a INT; b INT; c INT; BEGIN UPDATE WCB SET B = 7 WHERE A = 2 RETURNING L, OLD.B, B "
         "INTO a, b, c; :r := a || ',' || b || ',' || c; END;", "2,22,7"},
        {"DECLARE a INT; b INT; BEGIN DELETE FROM WRN WHERE A = 1 RETURNING A, B INTO a, b; :r := a || ',' || b; END;",
         "1,11"},
    };
    for (const Ret& r : rets) {
        Reply rep = run_block(dba, r.block);
        EXPECT_EQ(rep.answer, r.expect) << r.block << "\n" << rep.error;
    }
    EXPECT_EQ(rows("SELECT A, B FROM WT WHERE A <= 3 ORDER BY A"), "2|7;3|31");
    // SET reads a column the view numbers: each row takes its own number,
    // also when the statement runs again from its prepared plan.
    ASSERT_EQ(run("CREATE VIEW WRNN AS SELECT ROWNUM RN, A, B FROM WT WHERE ROWNUM <= 3"), 0);
    std::string numbered = rows("SELECT RN * 100, A FROM WRNN ORDER BY RN");
    ASSERT_EQ(wire_error(wire_call(dba, "PREPARE WRNN_U AS UPDATE WRNN SET B = RN * 100")), "");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(wire_error(wire_call(dba, "?WRNN_U")), "");
        EXPECT_EQ(rows("SELECT B, A FROM WT WHERE B >= 100 ORDER BY B"), numbered);
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM WT WHERE B >= 100"), "3");
}

// WHERE CURRENT OF through a one-table view changes the cursor's row of
// its base table when the view shows it (its check option holds for the
// new row); a row the view does not show is left. A cursor not over the
// view's table answers 666 (UPDATE) or 251 (DELETE); a join view at a
// cursor needs the cursor's position in each of its tables. RETURNING INTO
// at a cursor's row binds.
TEST_F(ViewDmlE2E, AtACursorsRow) {
    setup({"CREATE TABLE KR (A INT PRIMARY KEY, B INT)",
           "INSERT INTO KR VALUES (1, 10)", "INSERT INTO KR VALUES (2, 20)", "INSERT INTO KR VALUES (200, 30)",
           "INSERT INTO KR VALUES (3, 40)",
           "CREATE TABLE KU (A INT)", "INSERT INTO KU VALUES (1)",
           "CREATE TABLE KJ (K INT PRIMARY KEY, A INT)", "INSERT INTO KJ VALUES (1, 1)",
           "CREATE VIEW KV AS SELECT A, B FROM KR WHERE A < 100",
           "CREATE VIEW KVV (X, Y) AS SELECT B, A FROM KV",
           "CREATE VIEW KVC AS SELECT A, B FROM KR WHERE B < 100 WITH CHECK OPTION",
           "CREATE VIEW KJV AS SELECT KR.A, KR.B, KJ.K FROM KR, KJ WHERE KR.A = KJ.A"});
    // A cursor FOR UPDATE lives in its transaction: no commit after each
    // statement.
    RDBC* shared = dba;
    dba = login(false);
    ASSERT_NE(dba, nullptr);
    // (An OPEN's reply is read to its end before the next request.)
    for (const char* stmt : {"DECLARE c CURSOR FOR SELECT A, B FROM KR FOR UPDATE",
                             "DECLARE u CURSOR FOR SELECT A FROM KU FOR UPDATE", "OPEN c", "OPEN u"})
        ASSERT_EQ(::run(dba, stmt), "") << stmt;
    ASSERT_EQ(rows("FETCH 1 FROM u"), "1");
    const char* none = "UPDATE KU SET A = 0 WHERE A < 0";
    const char* all = "SELECT A, B FROM KR ORDER BY A";
    std::vector<Step> steps = {
        {none, 0, "FETCH 1 FROM c", "1|10"},
        {"UPDATE KV SET B = 11 WHERE CURRENT OF c", 0, all, "1|11;2|20;3|40;200|30"},
        {"UPDATE KVV SET X = X + 1 WHERE CURRENT OF c", 0, all, "1|12;2|20;3|40;200|30"},
        {"UPDATE KVC SET B = 500 WHERE CURRENT OF c", 6017, all, "1|12;2|20;3|40;200|30"},
        {"UPDATE KJV SET K = 5 WHERE CURRENT OF c", 5143, all, "1|12;2|20;3|40;200|30"},
        {"DELETE FROM KJV WHERE CURRENT OF c", 5039, all, "1|12;2|20;3|40;200|30"},
        {"UPDATE KV SET B = 0 WHERE CURRENT OF u", 5143, all, "1|12;2|20;3|40;200|30"},
        {"DELETE FROM KV WHERE CURRENT OF u", 5039, all, "1|12;2|20;3|40;200|30"},
        {"UPDATE KR SET B = 0 WHERE CURRENT OF u", 5143, "FETCH 1 FROM c", "2|20"},
        {"DELETE FROM KVV WHERE CURRENT OF c", 0, all, "1|12;3|40;200|30"},
        // Row 200 is not in the view: neither change reaches it.
        {none, 0, "FETCH 1 FROM c", "200|30"},
        {"UPDATE KV SET B = 0 WHERE CURRENT OF c", 0, all, "1|12;3|40;200|30"},
        {"DELETE FROM KV WHERE CURRENT OF c", 0, "FETCH 1 FROM c", "3|40"},
    };
    run_steps(steps);
    Reply rep = run_block(dba, "DECLARE b INT; BEGIN DELETE FROM KV WHERE CURRENT OF c RETURNING B INTO b; :r := b; END;");
    EXPECT_EQ(rep.answer, "40") << rep.error;
    EXPECT_EQ(rows(all), "1|12;200|30");
    EXPECT_EQ(run("COMMIT"), 0);
    logout(dba);
    dba = shared;
}

// Cursors over views keep positions in the base tables behind the view's
// rows (and lock those rows); WHERE CURRENT OF such a cursor changes the
// base table, a one-table view, a join view (each table's row at the
// cursor read, its key-preserved table changed) or several tables named
// together; a view kept whole changes its row at the cursor when it shows
// it. A table the cursor reads twice takes no change at a cursor; a join
// row whose other table's row is gone is left.
TEST_F(ViewDmlE2E, CursorsOverViews) {
    setup({"CREATE TABLE QR (A INT PRIMARY KEY, B INT)", "INSERT INTO QR VALUES (1, 10), (2, 20), (3, 30)",
           "CREATE TABLE QJ (K INT PRIMARY KEY, A INT)", "INSERT INTO QJ VALUES (100, 1), (200, 2)",
           "CREATE VIEW QV AS SELECT A, B FROM QR WHERE A < 3",
           "CREATE VIEW QJV AS SELECT QR.A, QR.B, QJ.K FROM QR, QJ WHERE QR.A = QJ.A",
           "CREATE VIEW QJN AS SELECT QR.A, QR.B, QJ.K FROM QR INNER JOIN QJ ON QR.A = QJ.A",
           "CREATE VIEW QRN AS SELECT A, B FROM QR WHERE ROWNUM <= 1",
           "CREATE TABLE QE (ID INT PRIMARY KEY, MGR INT)", "INSERT INTO QE VALUES (1, 0), (2, 1)",
           "CREATE TABLE QK (K INT PRIMARY KEY, ID INT)", "INSERT INTO QK VALUES (10, 2)",
           "CREATE VIEW QSV AS SELECT E.ID, E.MGR, M.ID BOSS FROM QE E, QE M WHERE E.MGR = M.ID",
           "CREATE VIEW QKV AS SELECT QE.ID, QE.MGR, QK.K FROM QE, QK WHERE QE.ID = QK.ID"});
    RDBC* shared = dba;
    dba = login(false);
    ASSERT_NE(dba, nullptr);
    for (const char* stmt : {"DECLARE d CURSOR FOR SELECT A, B FROM QV FOR UPDATE",
                             "DECLARE j CURSOR FOR SELECT A, K FROM QJV FOR UPDATE",
                             "DECLARE n CURSOR FOR SELECT A, B FROM QRN FOR UPDATE",
                             "DECLARE s CURSOR FOR SELECT E.ID, M.ID FROM QE E INNER JOIN QE M ON E.MGR = M.ID FOR UPDATE",
                             "DECLARE g CURSOR FOR SELECT ID, K FROM QKV FOR UPDATE", "OPEN d", "OPEN j", "OPEN n",
                             "OPEN s", "OPEN g"})
        ASSERT_EQ(::run(dba, stmt), "") << stmt;
    const char* qr = "SELECT A, B FROM QR ORDER BY A";
    std::vector<Step> steps = {
        {"UPDATE QR SET B = 0 WHERE A = 0", 0, "FETCH 1 FROM d", "1|10"},
        {"UPDATE QR SET B = 11 WHERE CURRENT OF d", 0, qr, "1|11;2|20;3|30"},
        {"UPDATE QV SET B = B + 1 WHERE CURRENT OF d", 0, qr, "1|12;2|20;3|30"},
        {"UPDATE QR SET B = 0 WHERE A = 0", 0, "FETCH 1 FROM j", "1|100"},
        // QJ is the join's key-preserved table; its new value reads QR's
        // row at the cursor.
        {"UPDATE QJV SET K = K + A WHERE CURRENT OF j", 0, "SELECT K, A FROM QJ ORDER BY K", "101|1;200|2"},
        {"UPDATE QJV SET B = 0 WHERE CURRENT OF j", 6022, qr, "1|12;2|20;3|30"},
        {"UPDATE QR, QJ SET QR.B = QJ.K WHERE CURRENT OF j", 0, qr, "1|101;2|20;3|30"},
        {"UPDATE QR, QJ SET QR.B = QJ.K WHERE CURRENT OF d", 5143, qr, "1|101;2|20;3|30"},
        {"UPDATE QJN SET K = K + A WHERE CURRENT OF j", 0, "SELECT K, A FROM QJ ORDER BY K", "102|1;200|2"},
        {"UPDATE QR SET B = 0 WHERE A = 0", 0, "FETCH 1 FROM j", "2|200"},
        {"DELETE FROM QJV WHERE CURRENT OF j", 0, "SELECT K, A FROM QJ ORDER BY K", "102|1"},
        {"UPDATE QR SET B = 0 WHERE A = 0", 0, "FETCH 1 FROM n", "1|101"},
        {"UPDATE QR SET B = 5 WHERE CURRENT OF n", 0, qr, "1|5;2|20;3|30"},
        // Through a view kept whole the view's row at the cursor changes; a
        // row at the cursor the view does not show is left.
        {"UPDATE QRN SET B = 6 WHERE CURRENT OF n", 0, qr, "1|6;2|20;3|30"},
        {"UPDATE QR SET B = 0 WHERE A = 0", 0, "FETCH 1 FROM d", "2|20"},
        {"UPDATE QRN SET B = 7 WHERE CURRENT OF d", 0, qr, "1|6;2|20;3|30"},
        {"DELETE FROM QRN WHERE CURRENT OF d", 0, qr, "1|6;2|20;3|30"},
        {"DELETE FROM QRN WHERE CURRENT OF n", 0, qr, "2|20;3|30"},
        // A table the cursor reads twice has no one row at the cursor.
        {"UPDATE QR SET B = 5 WHERE A = 0", 0, "FETCH 1 FROM s", "2|1"},
        {"UPDATE QSV SET MGR = 1 WHERE CURRENT OF s", 19067, "SELECT ID, MGR FROM QE ORDER BY ID", "1|0;2|1"},
        {"UPDATE QE SET MGR = 5 WHERE CURRENT OF s", 19067, "SELECT ID, MGR FROM QE ORDER BY ID", "1|0;2|1"},
        {"DELETE FROM QE WHERE CURRENT OF s", 19067, "SELECT ID, MGR FROM QE ORDER BY ID", "1|0;2|1"},
        // The row of a join view's other table at the cursor is gone: the
        // view shows no row there, nothing changes.
        {"CLOSE s", 0, "FETCH 1 FROM g", "2|10"},
        {"DELETE FROM QE WHERE ID = 2", 0, "", ""},
        {"UPDATE QKV SET K = 11 WHERE CURRENT OF g", 0, "SELECT K, ID FROM QK", "10|2"},
        {"DELETE FROM QKV WHERE CURRENT OF g", 0, "SELECT K, ID FROM QK", "10|2"},
    };
    run_steps(steps);
    // The rows the cursors read are locked until the transaction ends.
    EXPECT_NE(wire_run(shared, "UPDATE QR SET B = 0 WHERE A = 2 NOWAIT"), 0);
    EXPECT_EQ(wire_run(shared, "UPDATE QR SET B = 33 WHERE A = 3 NOWAIT"), 0) << wire_last().error;
    EXPECT_EQ(run("COMMIT"), 0);
    logout(dba);
    dba = shared;
    EXPECT_EQ(rows("SELECT A, B FROM QR ORDER BY A"), "2|20;3|33");
}

// A change through a view kept whole locks only the rows it changes, not
// every row the view's scan read (a sort and a cut, a join, a hierarchy
// throw rows away above it), so another session can change a row the view
// did not show. A row another session holds is waited for and read again
// once that session commits: its new values feed the change, and a row
// that no longer meets the view's own conditions is left alone.
TEST_F(ViewDmlE2E, KeptViewsLockOnlyWhatTheyChange) {
    setup({"CREATE TABLE KL (A INT PRIMARY KEY, B INT, C INT)",
           "INSERT INTO KL VALUES (1, 10, 5), (2, 20, 3), (3, 30, 1), (4, 40, 4)",
           "CREATE VIEW KLS AS SELECT A, B, C FROM KL ORDER BY C LIMIT 1",
           "CREATE TABLE KS (A INT PRIMARY KEY)", "INSERT INTO KS VALUES (2)",
           "CREATE VIEW KLJ AS SELECT KL.A, KL.B FROM KL, KS WHERE KL.A = KS.A AND ROWNUM <= 10",
           "CREATE VIEW KLH AS SELECT A, B FROM KL WHERE LEVEL <= 2 START WITH A = 2 CONNECT BY PRIOR C = A",
           "CREATE VIEW KLQ AS SELECT A, B, C, B * 2 D FROM KL WHERE C > 2 AND ROWNUM <= 10",
           "CREATE VIEW KLE AS SELECT E.A, E.B FROM KL E, KL M WHERE E.C = M.A AND ROWNUM <= 10"});
    RDBC* other = dba;
    dba = login(false);
    ASSERT_NE(dba, nullptr);
    const char* kl = "SELECT A, B, C FROM KL ORDER BY A";
    struct Case {
        const char* change;    // in an open transaction
        const char* free_row;  // another session's change of a row the view did not show
        const char* held_row;  // and of the row it changed
        const char* after;     // KL once the change has committed
    } cases[] = {
        {"UPDATE KLS SET B = B + 1", "UPDATE KL SET B = 11 WHERE A = 1 NOWAIT",
         "UPDATE KL SET B = 0 WHERE A = 3 NOWAIT", "1|11|5;2|20|3;3|31|1;4|40|4"},
        {"UPDATE KLJ SET B = 21", "UPDATE KL SET B = 41 WHERE A = 4 NOWAIT",
         "UPDATE KL SET B = 0 WHERE A = 2 NOWAIT", "1|11|5;2|21|3;3|31|1;4|41|4"},
        // The hierarchy from 2 reaches 3 and then 1, which its WHERE drops.
        {"UPDATE KLH SET B = B + 100", "UPDATE KL SET B = 12 WHERE A = 1 NOWAIT",
         "UPDATE KL SET B = 0 WHERE A = 3 NOWAIT", "1|12|5;2|121|3;3|131|1;4|41|4"},
        {"DELETE FROM KLS", "UPDATE KL SET B = 13 WHERE A = 1 NOWAIT", "UPDATE KL SET B = 0 WHERE A = 3 NOWAIT",
         "1|13|5;2|121|3;4|41|4"},
        // The table joined with itself: only 4's C names a row (itself).
        {"UPDATE KLE SET B = B + 1", "UPDATE KL SET B = 14 WHERE A = 1 NOWAIT",
         "UPDATE KL SET B = 0 WHERE A = 4 NOWAIT", "1|14|5;2|121|3;4|42|4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.change), 0) << c.change << ": " << wire_last().error;
        EXPECT_EQ(wire_run(other, c.free_row), 0) << c.change << ": " << wire_last().error;
        EXPECT_NE(wire_run(other, c.held_row), 0) << c.change;
        EXPECT_EQ(run("COMMIT"), 0);
        EXPECT_EQ(rows(kl), c.after) << c.change;
    }

    // Another session holds rows 1 and 2: row 1 leaves the view (C > 2 no
    // longer holds), row 2 gets a new B, which the view's D reads. The
    // change waits for them (bounded by its WAIT) and reads them again;
    // whether it reads them before or after the other session's commit, the
    // answer is the same.
    ASSERT_EQ(run("DELETE FROM KL"), 0);
    ASSERT_EQ(run("INSERT INTO KL VALUES (1, 10, 5), (2, 20, 3), (3, 30, 1), (4, 40, 4)"), 0);
    ASSERT_EQ(run("COMMIT"), 0);
    RDBC* holder = login(false);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(wire_run(holder, "UPDATE KL SET C = 0 WHERE A = 1"), 0) << wire_last().error;
    ASSERT_EQ(wire_run(holder, "UPDATE KL SET B = 200 WHERE A = 2"), 0) << wire_last().error;
    int code = -1;
    int64_t count = -1;
    std::string err;
    std::thread waiter([&] {
        // The client library allocates in the thread's memory context.
        lm_test_attach_thread(9);
        DBLkResult* res = dl_direct_execute(dba, "UPDATE KLQ SET B = D + 1 WAIT 30000");
        code = wire_code(res);
        count = res->ok ? res->update_count : -1;
        err = wire_last().error;
        lm_test_detach_thread();
    });
    // The pause only makes it likely that the change waits for the holder;
    // the outcome is the same either way. The change's WAIT bounds the join.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
    waiter.join();
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(run("COMMIT"), 0);
    EXPECT_EQ(rows(kl), "1|10|0;2|401|3;3|30|1;4|81|4");
    logout(holder);
    logout(dba);
    dba = other;
}

// A change through a view kept whole waits for the holder of a row the
// view showed and checks the row again once the holder commits: against
// the view's conditions on it, its inner joins' conditions (the other
// table's values as the source found them), the table's row policy, and
// through a view whose conditions cannot be checked on the row alone (an
// outer join's ON condition) by the locking scan. Row 1 no
// longer belongs to the view after the holder's change (count 1), except
// under the outer join, which keeps it; a row left is not kept locked.
TEST_F(ViewDmlE2E, KeptViewsCheckTheHeldRowAgain) {
    setup({"CREATE TABLE XE (ID INT PRIMARY KEY, D INT, ACTIVE INT, OWNER VARCHAR(10), B INT)",
           "CREATE TABLE XD (D INT PRIMARY KEY, REGION VARCHAR(10))", "INSERT INTO XD VALUES (1, 'EU'), (2, 'US')",
           "CREATE FUNCTION XE_OWN RETURN VARCHAR AS BEGIN RETURN 'OWNER = ''ME'''; END;",
           "CREATE VIEW XJ AS SELECT E.ID, E.B FROM XE E JOIN XD D ON E.D = D.D WHERE D.REGION = 'EU' AND ROWNUM <= 100",
           "CREATE VIEW XO AS SELECT E.ID, E.B FROM XE E JOIN XD D ON E.D = D.D AND E.ACTIVE = 1 WHERE ROWNUM <= 100",
           "CREATE VIEW XU AS SELECT ID, B FROM XE JOIN XD USING (D) WHERE D = 1 AND ROWNUM <= 100",
           "CREATE VIEW XL AS SELECT E.ID, E.B FROM XE E LEFT JOIN XD D ON E.D = D.D AND E.ACTIVE = 1 "
           "WHERE ROWNUM <= 100",
           "CREATE VIEW XP AS SELECT ID, B FROM XE WHERE ROWNUM <= 100", "COMMIT"});
    RDBC* shared = dba;
    dba = login(false);
    ASSERT_NE(dba, nullptr);
    RDBC* holder = login(false);
    ASSERT_NE(holder, nullptr);
    const char* policy = "'SYSDBA', 'XE', 'XEP', 'SYSDBA', 'XE_OWN', 'SELECT,UPDATE,DELETE'";
    struct Case {
        bool policy;         // the table's row policy holds while the case runs
        const char* held;    // the holder's change of row 1
        const char* change;  // through the view, waiting for the holder
        int64_t count;
        const char* after;   // XE's ID|B once the change has committed
    } cases[] = {
        {false, "UPDATE XE SET D = 2 WHERE ID = 1", "UPDATE XJ SET B = 0", 1, "1|10;2|0"},
        {false, "UPDATE XE SET D = 2 WHERE ID = 1", "DELETE FROM XJ", 1, "1|10"},
        {false, "UPDATE XE SET ACTIVE = 0 WHERE ID = 1", "UPDATE XO SET B = 0", 1, "1|10;2|0"},
        {false, "UPDATE XE SET D = 2 WHERE ID = 1", "UPDATE XU SET B = 0", 1, "1|10;2|0"},
        {false, "UPDATE XE SET ACTIVE = 0 WHERE ID = 1", "UPDATE XL SET B = 0", 2, "1|0;2|0"},
        {true, "UPDATE XE SET OWNER = 'X' WHERE ID = 1", "UPDATE XP SET B = 0", 1, "1|10;2|0"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run("DELETE FROM XE"), 0) << wire_last().error;
        ASSERT_EQ(run("INSERT INTO XE VALUES (1, 1, 1, 'ME', 10), (2, 1, 1, 'ME', 20)"), 0) << wire_last().error;
        if (c.policy) ASSERT_EQ(run(std::string("BEGIN LM_POLICY.ADD_POLICY(") + policy + "); END;"), 0) << wire_last().error;
        ASSERT_EQ(run("COMMIT"), 0);
        ASSERT_EQ(wire_run(holder, c.held), 0) << c.change << ": " << wire_last().error;
        int code = -1;
        int64_t count = -1;
        std::string err;
        std::thread waiter([&] {
            // The client library allocates in the thread's memory context.
            lm_test_attach_thread(9);
            DBLkResult* res = dl_direct_execute(dba, (std::string(c.change) + " WAIT 30000").c_str());
            code = wire_code(res);
            count = !res->ok ? -1 : strncmp(c.change, "DELETE", 6) == 0 ? res->delete_count : res->update_count;
            err = wire_last().error;
            lm_test_detach_thread();
        });
        // The pause makes it likely that the change waits for the holder;
        // the answer is the same either way. The change's WAIT bounds the join.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
        waiter.join();
        EXPECT_EQ(code, 0) << c.change << ": " << err;
        EXPECT_EQ(count, c.count) << c.change;
        // Row 1, when the change left it, is free for another session.
        int probe = wire_run(holder, "UPDATE XE SET B = B WHERE ID = 1 NOWAIT");
        EXPECT_EQ(probe == 0, c.count == 1) << c.change << ": " << wire_last().error;
        EXPECT_EQ(wire_run(holder, "ROLLBACK"), 0);
        EXPECT_EQ(run("COMMIT"), 0);
        if (c.policy) ASSERT_EQ(run("BEGIN LM_POLICY.DROP_POLICY('SYSDBA', 'XE', 'XEP'); END;"), 0) << wire_last().error;
        EXPECT_EQ(rows("SELECT ID, B FROM XE ORDER BY ID"), c.after) << c.change;
    }

    // While the change waits for the row's holder, no block of the join's
    // other table stays held: the holder changes that table's row and
    // commits, and the change goes on (it would otherwise wait out its
    // WAIT for a holder that waits for the block).
    ASSERT_EQ(run("CREATE TABLE XK (A INT PRIMARY KEY, B INT)"), 0);
    ASSERT_EQ(run("INSERT INTO XK VALUES (1, 10), (2, 20), (3, 30), (4, 40)"), 0);
    ASSERT_EQ(run("CREATE TABLE XKS (A INT PRIMARY KEY, C INT)"), 0);
    ASSERT_EQ(run("INSERT INTO XKS VALUES (2, 0)"), 0);
    ASSERT_EQ(run("CREATE VIEW XKJ AS SELECT XK.A, XK.B FROM XK, XKS WHERE XK.A = XKS.A AND ROWNUM <= 10"), 0);
    ASSERT_EQ(run("COMMIT"), 0);
    ASSERT_EQ(wire_run(holder, "UPDATE XK SET B = 0 WHERE A = 2"), 0) << wire_last().error;
    int code = -1;
    std::string err;
    std::thread waiter([&] {
        lm_test_attach_thread(9);
        code = wire_code(dl_direct_execute(dba, "UPDATE XKJ SET B = B + 21 WAIT 20000"));
        err = wire_last().error;
        lm_test_detach_thread();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(wire_run(holder, "UPDATE XKS SET C = 1 WHERE A = 2"), 0) << wire_last().error;
    EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
    waiter.join();
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(run("COMMIT"), 0);
    EXPECT_EQ(rows("SELECT B FROM XK WHERE A = 2"), "21");

    // A hierarchy meets row 3 twice; the holder's change takes it out of
    // the view, so neither meeting changes it, and the second is no second
    // change (which the hierarchy refuses).
    ASSERT_EQ(run("CREATE TABLE XH (A INT PRIMARY KEY, B INT, C INT)"), 0);
    ASSERT_EQ(run("INSERT INTO XH VALUES (1, 10, 1), (2, 20, 1), (3, 30, 1)"), 0);
    ASSERT_EQ(run("CREATE VIEW XHV AS SELECT A, B FROM XH WHERE C > 0 START WITH A IN (1, 2) "
                  "CONNECT BY PRIOR A < A AND A = 3"),
              0) << wire_last().error;
    ASSERT_EQ(run("COMMIT"), 0);
    ASSERT_EQ(wire_run(holder, "UPDATE XH SET C = 0 WHERE A = 3"), 0) << wire_last().error;
    code = -1;
    int64_t count = -1;
    std::thread hier([&] {
        lm_test_attach_thread(9);
        DBLkResult* res = dl_direct_execute(dba, "UPDATE XHV SET B = B + 1 WAIT 20000");
        code = wire_code(res);
        count = res->ok ? res->update_count : -1;
        err = wire_last().error;
        lm_test_detach_thread();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
    hier.join();
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(run("COMMIT"), 0);
    EXPECT_EQ(rows("SELECT A, B FROM XH ORDER BY A"), "1|11;2|21;3|30");

    // The wait honours NOWAIT; above read committed a row changed by a
    // transaction the snapshot does not see is refused.
    ASSERT_EQ(wire_run(holder, "UPDATE XK SET B = 0 WHERE A = 2"), 0) << wire_last().error;
    EXPECT_EQ(run("UPDATE XKJ SET B = 1 NOWAIT"), 14011) << wire_last().error;
    EXPECT_EQ(run("ROLLBACK"), 0);
    EXPECT_EQ(run("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"), 0) << wire_last().error;
    EXPECT_EQ(rows("SELECT B FROM XK WHERE A = 2"), "21");
    EXPECT_EQ(wire_run(holder, "COMMIT"), 0);
    EXPECT_EQ(run("UPDATE XKJ SET B = 1"), 14008) << wire_last().error;
    EXPECT_EQ(run("ROLLBACK"), 0);
    EXPECT_EQ(rows("SELECT B FROM XK WHERE A = 2"), "0");
    EXPECT_EQ(run("COMMIT"), 0);
    logout(holder);
    logout(dba);
    dba = shared;
}

// Under the locking scan (a view whose sub-link reads the table it
// changes), a row waited for is read again once its holder commits and
// every condition is checked again, a sub-link's answer included: the
// answers a sub-link kept from before the wait (its rows read once, or
// remembered per key) are made again, so the row the holder took out of
// the view is left while the others change.
TEST_F(ViewDmlE2E, TheLockingScanChecksAWaitedRowsSubLinksAgain) {
    RDBC* shared = dba;
    dba = login(false);
    ASSERT_NE(dba, nullptr);
    RDBC* holder = login(false);
    ASSERT_NE(holder, nullptr);
    // A heap table and an index-organised one: both keep the locking scan.
    for (const char* org : {"", " ORGANIZATION INDEX"}) {
        std::string sl = *org ? "SLI" : "SL";
        auto over = [&](std::string text) {
            for (size_t at; (at = text.find("@")) != std::string::npos;) text.replace(at, 1, sl);
            return text;
        };
        for (const char* s :
             {"CREATE TABLE @ (ID INT PRIMARY KEY, ACTIVE INT, B INT)",
              "CREATE VIEW @1 AS SELECT ID, B FROM @ WHERE ID IN (SELECT ID FROM @ WHERE ACTIVE = 1)",
              "CREATE VIEW @2 AS SELECT S.ID, S.B FROM @ S WHERE EXISTS (SELECT 1 FROM @ F WHERE F.ID = S.ID AND "
              "F.ACTIVE = 1)",
              "CREATE VIEW @3 AS SELECT ID, B FROM @ WHERE (SELECT F.ACTIVE FROM @ F WHERE F.ID = @.ID) = 1",
              "CREATE VIEW @4 AS SELECT ID, B FROM @ WHERE B < (SELECT MAX(B) + 1 FROM @ WHERE ACTIVE = 1)",
              // Beside ROWNUM the sub-link is tested above the scan.
              "CREATE VIEW @5 AS SELECT ID, B FROM @ WHERE ACTIVE IN (SELECT ACTIVE FROM @ WHERE ACTIVE = 1) AND "
              "ROWNUM <= 100"}) {
            std::string text = over(s);
            if (text.rfind("CREATE TABLE", 0) == 0) text += org;
            ASSERT_EQ(run(text), 0) << text << ": " << wire_last().error;
        }
        ASSERT_EQ(run("COMMIT"), 0);
        struct Case {
            const char* held;    // the holder's change of row 2
            const char* change;  // through the view, waiting for the holder
            int64_t count;
            const char* after;   // the table's ID|B once the change has committed
        } cases[] = {
            {"UPDATE @ SET ACTIVE = 0 WHERE ID = 2", "UPDATE @1 SET B = 0", 2, "1|0;2|20;3|0"},
            {"UPDATE @ SET ACTIVE = 0 WHERE ID = 2", "DELETE FROM @1", 2, "2|20"},
            {"UPDATE @ SET ACTIVE = 0 WHERE ID = 2", "UPDATE @2 SET B = 0", 2, "1|0;2|20;3|0"},
            {"UPDATE @ SET ACTIVE = 0 WHERE ID = 2", "UPDATE @3 SET B = 0", 2, "1|0;2|20;3|0"},
            // Row 3 leaves the rows the maximum is taken over and is no
            // longer below it; rows 1 and 2 were checked before the wait.
            {"UPDATE @ SET ACTIVE = 0, B = 21 WHERE ID = 3", "UPDATE @4 SET B = 0", 2, "1|0;2|0;3|21"},
            {"UPDATE @ SET ACTIVE = 0 WHERE ID = 2", "UPDATE @5 SET B = 0", 2, "1|0;2|20;3|0"},
            {"UPDATE @ SET ACTIVE = 0 WHERE ID = 2", "DELETE FROM @5", 2, "2|20"},
        };
        for (const Case& c : cases) {
            std::string change = over(c.change);
            ASSERT_EQ(run(over("DELETE FROM @")), 0) << wire_last().error;
            ASSERT_EQ(run(over("INSERT INTO @ VALUES (1, 1, 10), (2, 1, 20), (3, 1, 30)")), 0) << wire_last().error;
            ASSERT_EQ(run("COMMIT"), 0);
            ASSERT_EQ(wire_run(holder, over(c.held)), 0) << change << ": " << wire_last().error;
            int code = -1;
            int64_t count = -1;
            std::string err;
            std::thread waiter([&] {
                // The client library allocates in the thread's memory context.
                lm_test_attach_thread(9);
                DBLkResult* res = dl_direct_execute(dba, (change + " WAIT 30000").c_str());
                code = wire_code(res);
                count = !res->ok ? -1 : change.rfind("DELETE", 0) == 0 ? res->delete_count : res->update_count;
                err = wire_last().error;
                lm_test_detach_thread();
            });
            // The holder commits once the change is seen queued for its
            // row (from a session of its own), so the change has waited.
            // The change's WAIT bounds the join.
            EXPECT_TRUE(queued(shared)) << change << ": never waited for the holder";
            EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
            waiter.join();
            EXPECT_EQ(code, 0) << change << ": " << err;
            EXPECT_EQ(count, c.count) << change;
            EXPECT_EQ(run("COMMIT"), 0);
            EXPECT_EQ(rows(over("SELECT ID, B FROM @ ORDER BY ID")), c.after) << change;
        }
    }
    logout(holder);
    logout(dba);
    dba = shared;
}

// A row a SELECT ... FOR UPDATE waited for is read again once its holder
// commits and is judged by its IN or EXISTS sub-query made again, also when
// the sub-query reads another table: the row the holder took out of the
// condition is not returned.
TEST_F(ViewDmlE2E, ASelectForUpdateChecksAWaitedRowsSubLinksAgain) {
    RDBC* shared = dba;
    dba = login(false);
    ASSERT_NE(dba, nullptr);
    RDBC* holder = login(false);
    ASSERT_NE(holder, nullptr);
    // Enough rows for the sub-queries to be worth joining to the scan.
    for (const char* s : {"CREATE TABLE QSL (ID INT PRIMARY KEY, ACTIVE INT, B INT)",
                          "CREATE TABLE QSU (ID INT PRIMARY KEY, ACTIVE INT)",
                          "BEGIN FOR i IN 1 .. 300 LOOP INSERT INTO QSL VALUES (i, 1, 0); END LOOP; "
                          "FOR i IN 1 .. 102 LOOP INSERT INTO QSU VALUES (i, 1); END LOOP; END;",
                          "COMMIT"}) {
        Reply rep = run_block(dba, s);
        ASSERT_EQ(rep.error, "") << s;
    }
    const char* selects[] = {
        "SELECT ID FROM QSL WHERE ID IN (SELECT ID FROM QSU WHERE ACTIVE = 1) AND ID <= 3 ORDER BY ID FOR UPDATE",
        "SELECT ID FROM QSL WHERE EXISTS (SELECT 1 FROM QSU WHERE QSU.ID = QSL.ID AND QSU.ACTIVE = 1) AND ID <= 3 "
        "ORDER BY ID FOR UPDATE",
    };
    for (const char* sel : selects) {
        ASSERT_EQ(wire_run(holder, "UPDATE QSU SET ACTIVE = 0 WHERE ID = 2"), 0) << wire_last().error;
        ASSERT_EQ(wire_run(holder, "UPDATE QSL SET ACTIVE = ACTIVE WHERE ID = 2"), 0) << wire_last().error;
        std::string got;
        std::thread waiter([&] {
            lm_test_attach_thread(9);
            for (const std::string& r : wire_rows(dba, std::string(sel) + " WAIT 30000"))
                got += (got.empty() ? "" : ";") + r;
            lm_test_detach_thread();
        });
        EXPECT_TRUE(queued(shared)) << sel << ": never waited for the holder";
        EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
        waiter.join();
        EXPECT_EQ(got, "1;3") << sel;
        EXPECT_EQ(run("COMMIT"), 0);
        EXPECT_EQ(wire_run(holder, "UPDATE QSU SET ACTIVE = 1 WHERE ID = 2"), 0) << wire_last().error;
        EXPECT_EQ(wire_run(holder, "COMMIT"), 0);
    }
    logout(holder);
    logout(dba);
    dba = shared;
}

// A SELECT ... FOR UPDATE through a view locks the view's base rows, also
// when the view's WHERE holds a sub-query, and one over a JOIN locks the
// joined tables' rows: it waits for the row another session holds. A view
// or derived table whose rows are no base rows is refused rather than read
// unlocked.
TEST_F(ViewDmlE2E, ASelectForUpdateThroughAViewLocksItsBaseRows) {
    RDBC* shared = dba;
    dba = login(false);
    ASSERT_NE(dba, nullptr);
    RDBC* holder = login(false);
    ASSERT_NE(holder, nullptr);
    for (const char* s : {"CREATE TABLE QVL (ID INT PRIMARY KEY, ACTIVE INT)",
                          "CREATE TABLE QVU (ID INT PRIMARY KEY, ACTIVE INT)",
                          "BEGIN FOR i IN 1 .. 5 LOOP INSERT INTO QVL VALUES (i, 1); INSERT INTO QVU VALUES (i, 1); "
                          "END LOOP; END;",
                          "CREATE VIEW QV5 AS SELECT ID, ACTIVE FROM QVL WHERE ID IN (SELECT ID FROM QVU WHERE ACTIVE = 1)",
                          "CREATE VIEW QV6 AS SELECT ID, ACTIVE FROM QVL",
                          "CREATE VIEW QVG AS SELECT ACTIVE, COUNT(*) N FROM QVL GROUP BY ACTIVE", "COMMIT"}) {
        Reply rep = run_block(dba, s);
        ASSERT_EQ(rep.error, "") << s;
    }
    for (const char* sel : {"SELECT ID FROM QV5 WHERE ID <= 3 ORDER BY ID FOR UPDATE",
                            "SELECT ID FROM QV6 WHERE ID <= 3 ORDER BY ID FOR UPDATE",
                            "SELECT QVL.ID FROM QVL JOIN QVU ON QVL.ID = QVU.ID WHERE QVL.ID <= 3 ORDER BY 1 FOR UPDATE",
                            "SELECT ID FROM (SELECT ID FROM QV5) D WHERE ID <= 3 ORDER BY ID FOR UPDATE"}) {
        ASSERT_EQ(wire_run(holder, "UPDATE QVL SET ACTIVE = ACTIVE WHERE ID = 2"), 0) << wire_last().error;
        std::string got;
        std::thread waiter([&] {
            lm_test_attach_thread(9);
            for (const std::string& r : wire_rows(dba, std::string(sel) + " WAIT 30000"))
                got += (got.empty() ? "" : ";") + r;
            lm_test_detach_thread();
        });
        EXPECT_TRUE(queued(shared)) << sel << ": never waited for the holder";
        EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
        waiter.join();
        EXPECT_EQ(got, "1;2;3") << sel;
        EXPECT_EQ(run("COMMIT"), 0);
    }
    for (const char* sel : {"SELECT ACTIVE FROM QVG FOR UPDATE",
                            "SELECT ID FROM (SELECT ID FROM QVL UNION SELECT ID FROM QVU) D FOR UPDATE"})
        EXPECT_EQ(run(sel), 19151) << sel << ": " << wire_last().error;
    EXPECT_EQ(run("COMMIT"), 0);
    logout(holder);
    logout(dba);
    dba = shared;
}

// A SELECT ... FOR UPDATE through a view kept whole (a sort and a cut,
// ROWNUM beside a condition, a join, a hierarchy, a derived table), from a
// client and through procedural code's cursor, locks the base rows the view
// shows and no others: another session changes those at once (NOWAIT) and
// is refused the shown ones. A row the select waits for is read as its
// holder committed it: left when it no longer belongs to the view (and
// then not kept locked), shown with its new values when it does.
TEST_F(ViewDmlE2E, ASelectForUpdateThroughAKeptViewLocksOnlyWhatItShows) {
    setup({"CREATE TABLE FK (A INT PRIMARY KEY, B INT, C INT)",
           "INSERT INTO FK VALUES (1, 10, 5), (2, 20, 3), (3, 30, 1), (4, 40, 4)",
           "CREATE VIEW FKS AS SELECT A, B, C FROM FK ORDER BY C LIMIT 1",
           "CREATE VIEW FKW AS SELECT A, B, C, B * 2 D FROM FK WHERE C > 2 AND ROWNUM <= 10",
           "CREATE TABLE FKT (A INT PRIMARY KEY)", "INSERT INTO FKT VALUES (2)",
           "CREATE VIEW FKJ AS SELECT FK.A, FK.B FROM FK, FKT WHERE FK.A = FKT.A AND ROWNUM <= 10",
           "CREATE VIEW FKH AS SELECT A, B FROM FK WHERE LEVEL <= 2 START WITH A = 2 CONNECT BY PRIOR C = A",
           "COMMIT"});
    RDBC* shared = dba;
    dba = login(false);
    ASSERT_NE(dba, nullptr);
    struct Case {
        const char* select;  // in an open transaction
        const char* rows;    // what it answers ("" for a block)
        const char* held;    // the rows of FK another session cannot change
    } cases[] = {
        {"SELECT A, B FROM FKS FOR UPDATE", "3|30", "3"},
        {"SELECT A, D FROM FKW WHERE B < 25 ORDER BY A FOR UPDATE", "1|20;2|40", "1,2"},
        {"SELECT A, B FROM FKJ FOR UPDATE", "2|20", "2"},
        {"SELECT A FROM FKH ORDER BY A FOR UPDATE", "2;3", "2,3"},
        {"SELECT A FROM (SELECT A, B FROM FK ORDER BY B DESC LIMIT 2) D ORDER BY A FOR UPDATE", "3;4", "3,4"},
        {"DECLARE x INT; CURSOR c IS SELECT A FROM FKS FOR UPDATE; BEGIN OPEN c; FETCH c INTO x; CLOSE c; END;", "",
         "3"},
        {"BEGIN FOR r IN (SELECT A FROM FKW WHERE A > 1 FOR UPDATE) LOOP NULL; END LOOP; END;", "", "2,4"},
    };
    for (const Case& c : cases) {
        if (*c.rows)
            EXPECT_EQ(rows(c.select), c.rows) << c.select << ": " << wire_last().error;
        else
            EXPECT_EQ(run_block(dba, c.select).error, "") << c.select;
        for (int a = 1; a <= 4; a++) {
            bool held = strchr(c.held, '0' + a) != nullptr;
            std::string probe = "UPDATE FK SET B = B WHERE A = " + std::to_string(a) + " NOWAIT";
            EXPECT_EQ(wire_run(shared, probe), held ? 14011 : 0) << c.select << ": row " << a;
        }
        EXPECT_EQ(run("COMMIT"), 0);
    }

    // The holder takes row 1 out of FKW and gives row 2 a new B; the select
    // waits for both (bounded by its WAIT).
    RDBC* holder = login(false);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(wire_run(holder, "UPDATE FK SET C = 0 WHERE A = 1"), 0) << wire_last().error;
    ASSERT_EQ(wire_run(holder, "UPDATE FK SET B = 21 WHERE A = 2"), 0) << wire_last().error;
    std::string got;
    std::thread waiter([&] {
        // The client library allocates in the thread's memory context.
        lm_test_attach_thread(9);
        for (const std::string& r : wire_rows(dba, "SELECT A, B, D FROM FKW WHERE B < 25 ORDER BY A FOR UPDATE WAIT 30000"))
            got += (got.empty() ? "" : ";") + r;
        lm_test_detach_thread();
    });
    EXPECT_TRUE(queued(shared)) << "never waited for the holder";
    EXPECT_EQ(wire_run(holder, "COMMIT"), 0) << wire_last().error;
    waiter.join();
    EXPECT_EQ(got, "2|21|42");
    EXPECT_EQ(wire_run(shared, "UPDATE FK SET B = B WHERE A = 1 NOWAIT"), 0) << wire_last().error;
    EXPECT_EQ(wire_run(shared, "UPDATE FK SET B = B WHERE A = 2 NOWAIT"), 14011);
    EXPECT_EQ(run("COMMIT"), 0);
    logout(holder);
    logout(dba);
    dba = shared;
}

namespace {

// A prepared statement called once with groups of INTEGER parameters (more
// than one group: a bulk call); the error code, 0 when it succeeded.
int call_groups(RDBC* c, const std::string& name, const std::vector<std::vector<int32_t>>& groups) {
    dl_clr_command(c);
    c->command = mc_strdup(curr_mem(), ("?" + name).c_str());
    size_t n = groups[0].size();
    c->param_num = (int32_t)n;
    c->param_groups = (int32_t)groups.size();
    auto** all = (DlParam**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DlParam*) * n * groups.size()));
    for (size_t g = 0; g < groups.size(); g++)
        for (size_t i = 0; i < n; i++) {
            auto* p = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
            p->type = 5;
            p->len = 4;
            p->data = (char*)mc_alloc(curr_mem(), 4);
            memcpy(p->data, &groups[g][i], 4);
            all[g * n + i] = p;
        }
    c->params = all;
    DBLkResult* res = dl_execute(c);
    if (res->kind == DL_KIND_ROWS && !res->at_end)
        while (dl_next_record(res)) {
        }
    int code = wire_code(res);
    dl_clr_command(c);
    return code;
}

}  // namespace

// Parameter groups through views: an INSERT and a DELETE that INSTEAD OF
// triggers take hand one row per group (and each group's source rows) to
// the row triggers; a failing group undoes the statement; changes of a
// merged view run the base table's bulk forms, its check option per row.
TEST_F(ViewDmlE2E, ParameterGroups) {
    setup({"CREATE TABLE BT (A INT PRIMARY KEY, B INT)",
           "INSERT INTO BT VALUES (1, 10), (2, 20), (3, 30)",
           "CREATE TABLE BLOG (A INT PRIMARY KEY, B INT)",
           "CREATE VIEW BIV AS SELECT A, B, A + B S FROM BT",
           "CREATE TRIGGER BIV_I INSTEAD OF INSERT ON BIV FOR EACH ROW BEGIN INSERT INTO BLOG VALUES (NEW.A, NEW.B); END;",
           "CREATE TRIGGER BIV_D INSTEAD OF DELETE ON BIV FOR EACH ROW BEGIN "
           "INSERT INTO BLOG VALUES (-OLD.A, OLD.S); END;",
           "CREATE VIEW BV AS SELECT A, B FROM BT WHERE B < 100 WITH CHECK OPTION"});
    for (const char* text : {"PREPARE BI AS INSERT INTO BIV (A, B) VALUES (?, ?)",
                             "PREPARE BD AS DELETE FROM BIV WHERE A = ?",
                             "PREPARE BU AS UPDATE BV SET B = ? WHERE A = ?",
                             "PREPARE BC AS INSERT INTO BV VALUES (?, ?)",
                             "PREPARE BX AS DELETE FROM BV WHERE A = ?"})
        ASSERT_EQ(wire_error(wire_call(dba, text)), "") << text;
    const char* log = "SELECT A, B FROM BLOG ORDER BY A";
    const char* all = "SELECT A, B FROM BT ORDER BY A";
    EXPECT_EQ(call_groups(dba, "BI", {{5, 50}, {6, 60}}), 0) << wire_last().error;
    EXPECT_EQ(rows(log), "5|50;6|60");
    // The second group's row is refused by the log's key: neither stays.
    EXPECT_EQ(call_groups(dba, "BI", {{7, 70}, {5, 51}}), 13001);
    EXPECT_EQ(rows(log), "5|50;6|60");
    EXPECT_EQ(call_groups(dba, "BD", {{1}, {2}}), 0) << wire_last().error;
    EXPECT_EQ(rows(log), "-2|22;-1|11;5|50;6|60");
    EXPECT_EQ(rows(all), "1|10;2|20;3|30");
    EXPECT_EQ(call_groups(dba, "BU", {{11, 1}, {22, 2}}), 0) << wire_last().error;
    EXPECT_EQ(call_groups(dba, "BU", {{33, 3}, {200, 1}}), 6017);
    EXPECT_EQ(call_groups(dba, "BC", {{4, 40}, {8, 800}}), 6017);
    EXPECT_EQ(call_groups(dba, "BC", {{4, 40}, {8, 80}}), 0) << wire_last().error;
    EXPECT_EQ(call_groups(dba, "BX", {{8}, {2}}), 0) << wire_last().error;
    EXPECT_EQ(rows(all), "1|11;3|30;4|40");
}
