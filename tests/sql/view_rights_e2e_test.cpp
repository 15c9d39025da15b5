// The rights behind a view over the wire against the real executable: the
// user who reads a view needs SELECT on the view only; the routines,
// package members and object types its text calls are called with the
// view owner's rights, which are checked each time the view is read, by a
// plain statement, a prepared one and a block; a change through a view
// needs the reader's right on the view and the owner's on its table. GRANT
// and REVOKE of either side take effect at the next read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

constexpr const char* kPass = "Pass_word1";

class ViewRightsE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    ViewRightsE2E() : ServerTest("e2e_view_rights_") { share_server(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        // SYSDBA's table, routine, package and object type, made by the
        // first test of the server.
        if (wire_run(dba, "CREATE TABLE VT (N INTEGER)") != 0) return;
        for (const char* s :
             {"INSERT INTO VT VALUES (1)", "INSERT INTO VT VALUES (2)",
              "CREATE FUNCTION VF(X INTEGER) RETURN INTEGER AS BEGIN RETURN X * 10; END;",
              "CREATE PACKAGE VP AS FUNCTION G(X INTEGER) RETURN INTEGER; END;",
              "CREATE PACKAGE BODY VP AS FUNCTION G(X INTEGER) RETURN INTEGER AS BEGIN RETURN X + 100; END; END;",
              "CREATE TYPE VO AS OBJECT (X INTEGER, MEMBER FUNCTION TWICE RETURN INTEGER)",
              "CREATE TYPE BODY VO AS MEMBER FUNCTION TWICE RETURN INTEGER AS BEGIN RETURN 2 * X; END; END;"})
            ASSERT_NO_FATAL_FAILURE(run(dba, s));
    }
    void run(RDBC* r, const std::string& sql) {
        Reply rep = run_block(r, sql);
        ASSERT_EQ(rep.error, "") << sql;
    }
    RDBC* user_login(const char* user) {
        return dl_login("127.0.0.1", (short)srv.port, "SYSTEM", user, kPass, "UTF8", nullptr, nullptr, 0, true, true);
    }
    // The rows of a query joined by ";", or "E<code>" also when the error
    // comes with the rows.
    static std::string rows(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        std::string out;
        for (Record* row; res->ok && (row = dl_next_record(res));)
            out += (out.empty() ? "" : ";") + wire_cell(res, 0, &rec_cells(row)[0]);
        if (int code = wire_code(res)) return "E" + std::to_string(code);
        return out;
    }
};

// SYSDBA's views over SYSDBA's routine, package member and object type,
// read by a user holding SELECT on the views and no right on what they
// call; the same user calling them directly is refused.
TEST_F(ViewRightsE2E, AViewCallsWithItsOwnersRights) {
    for (const char* s :
         {"CREATE USER VU IDENTIFIED BY 'Pass_word1'", "CREATE VIEW V_T AS SELECT N R FROM VT", "CREATE VIEW V_F AS SELECT VF(N) R FROM VT",
          "CREATE VIEW V_P AS SELECT VP.G(N) R FROM VT", "CREATE VIEW V_O AS SELECT VO(N).TWICE() R FROM VT",
          "CREATE VIEW V_C AS SELECT VO(N).X R FROM VT WHERE VF(N) > 15",
          // A view over a view: the inner view's calls are its owner's.
          "CREATE VIEW V_V AS SELECT R FROM V_F"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* vu = user_login("VU");
    ASSERT_NE(vu, nullptr);
    struct Case {
        const char* view;
        const char* rows;
    } cases[] = {
        {"V_T", "1;2"}, {"V_F", "10;20"}, {"V_P", "101;102"}, {"V_O", "2;4"}, {"V_C", "2"}, {"V_V", "10;20"},
    };
    for (const Case& c : cases) {
        std::string q = std::string("SELECT R FROM SYSDBA.") + c.view + " ORDER BY R";
        EXPECT_EQ(rows(vu, q), "E18012") << q;
        ASSERT_NO_FATAL_FAILURE(run(dba, std::string("GRANT SELECT ON VIEW ") + c.view + " TO VU"));
        EXPECT_EQ(rows(vu, q), c.rows) << q;
        // Also from a block and through a prepared statement.
        Reply rep = run_block(vu, std::string("DECLARE n INTEGER; BEGIN SELECT MAX(R) INTO n FROM SYSDBA.") +
                                      c.view + "; :r := n; END;");
        std::string all = c.rows, last = all.substr(all.rfind(';') + 1);  // the greatest: rows are ordered
        EXPECT_EQ(rep.answer, last) << c.view << ": " << rep.error;
        EXPECT_EQ(rows(vu, std::string("PREPARE VQ AS ") + q), "") << q;
        EXPECT_EQ(rows(vu, "?VQ"), c.rows) << q;
        ASSERT_NO_FATAL_FAILURE(run(dba, std::string("REVOKE SELECT ON VIEW ") + c.view + " FROM VU"));
        EXPECT_EQ(rows(vu, "?VQ"), "E18012") << q;
        EXPECT_EQ(rows(vu, q), "E18012") << q;
        EXPECT_EQ(wire_run(vu, "DEALLOCATE VQ"), 0) << wire_last().error;
    }
    // A change through a view: the reader's rights on the view (UPDATE, and
    // SELECT for what it reads), the owner's on its table.
    EXPECT_EQ(wire_run(vu, "UPDATE SYSDBA.V_T SET R = R + 10 WHERE R = 2"), 18012);
    ASSERT_NO_FATAL_FAILURE(run(dba, "GRANT SELECT, UPDATE ON VIEW V_T TO VU"));
    EXPECT_EQ(wire_run(vu, "UPDATE SYSDBA.V_T SET R = R + 10 WHERE R = 2"), 0) << wire_last().error;
    EXPECT_EQ(rows(dba, "SELECT N FROM VT ORDER BY N"), "1;12");
    ASSERT_NO_FATAL_FAILURE(run(dba, "UPDATE VT SET N = 2 WHERE N = 12"));
    ASSERT_NO_FATAL_FAILURE(run(dba, "REVOKE SELECT, UPDATE ON VIEW V_T FROM VU"));
    // Called directly, the user's own right is wanted.
    for (const char* q : {"SELECT SYSDBA.VF(1) FROM DUAL", "SELECT SYSDBA.VP.G(1) FROM DUAL",
                          "SELECT SYSDBA.VO(1).TWICE() FROM DUAL"})
        EXPECT_EQ(rows(vu, q), "E18012") << q;
    dl_close(vu);
}

// A view of another user over SYSDBA's table, routine and type: its
// readers are refused once the owner's right is taken back, and let in
// again when it is given back.
TEST_F(ViewRightsE2E, TheOwnersRightIsCheckedAtEachRead) {
    for (const char* s : {"CREATE USER VW IDENTIFIED BY 'Pass_word1'", "CREATE USER VR IDENTIFIED BY 'Pass_word1'",
                          "GRANT CREATE VIEW TO VW", "GRANT SELECT ON VT TO VW WITH GRANT OPTION",
                          "GRANT EXECUTE ON VF TO VW WITH GRANT OPTION", "GRANT EXECUTE ON VO TO VW WITH GRANT OPTION"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* vw = user_login("VW");
    ASSERT_NE(vw, nullptr);
    for (const char* s : {"CREATE VIEW W_F AS SELECT SYSDBA.VF(N) R FROM SYSDBA.VT",
                          "CREATE VIEW W_O AS SELECT SYSDBA.VO(N).TWICE() R FROM SYSDBA.VT",
                          "GRANT SELECT ON VIEW W_F TO VR", "GRANT SELECT ON VIEW W_O TO VR"})
        ASSERT_NO_FATAL_FAILURE(run(vw, s));
    RDBC* vr = user_login("VR");
    ASSERT_NE(vr, nullptr);
    struct Step {
        const char* by_dba;  // run before the reads ("" none)
        const char* w_f;     // VR's rows of W_F
        const char* w_o;     // and of W_O
    } steps[] = {
        {"", "10;20", "2;4"},
        {"REVOKE EXECUTE ON VF FROM VW", "E18012", "2;4"},
        {"REVOKE EXECUTE ON VO FROM VW", "E18012", "E18012"},
        {"GRANT EXECUTE ON VF TO VW", "10;20", "E18012"},
        {"GRANT EXECUTE ON VO TO VW", "10;20", "2;4"},
        {"REVOKE SELECT ON VT FROM VW", "E18012", "E18012"},
        {"GRANT SELECT ON VT TO VW", "10;20", "2;4"},
    };
    for (const Step& s : steps) {
        if (*s.by_dba) {
            ASSERT_NO_FATAL_FAILURE(run(dba, s.by_dba));
        }
        EXPECT_EQ(rows(vr, "SELECT R FROM VW.W_F ORDER BY R"), s.w_f) << s.by_dba;
        EXPECT_EQ(rows(vr, "SELECT R FROM VW.W_O ORDER BY R"), s.w_o) << s.by_dba;
    }
    // The reader's own right on the view is still wanted.
    ASSERT_NO_FATAL_FAILURE(run(vw, "REVOKE SELECT ON VIEW W_F FROM VR"));
    EXPECT_EQ(rows(vr, "SELECT R FROM VW.W_F ORDER BY R"), "E18012");
    dl_close(vr);
    dl_close(vw);
}

// A right on a view passes on its owner's rights on other users' objects:
// granting it, by the owner or by a DBA, needs the owner to hold each of
// them WITH GRANT OPTION; the owner reads its own view without any grant
// on it and without the option.
TEST_F(ViewRightsE2E, AViewIsGrantedOnlyWithTheOwnersGrantOptions) {
    for (const char* s : {"CREATE USER GW IDENTIFIED BY 'Pass_word1'", "CREATE USER GR IDENTIFIED BY 'Pass_word1'",
                          "GRANT CREATE VIEW TO GW", "GRANT SELECT ON VT TO GW",
                          "GRANT EXECUTE ON VF TO GW WITH GRANT OPTION"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* gw = user_login("GW");
    ASSERT_NE(gw, nullptr);
    for (const char* s : {"CREATE VIEW G_T AS SELECT N R FROM SYSDBA.VT", "CREATE VIEW G_F AS SELECT SYSDBA.VF(2) R FROM DUAL"})
        ASSERT_NO_FATAL_FAILURE(run(gw, s));
    EXPECT_EQ(rows(gw, "SELECT R FROM G_T ORDER BY R"), "1;2");
    EXPECT_EQ(wire_run(gw, "GRANT SELECT ON VIEW G_T TO GR"), 18012);
    EXPECT_EQ(wire_run(dba, "GRANT SELECT ON VIEW GW.G_T TO GR"), 18012);
    ASSERT_NO_FATAL_FAILURE(run(gw, "GRANT SELECT ON VIEW G_F TO GR"));
    RDBC* gr = user_login("GR");
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(rows(gr, "SELECT R FROM GW.G_T ORDER BY R"), "E18012");
    EXPECT_EQ(rows(gr, "SELECT R FROM GW.G_F"), "20");
    // A view of another user held WITH GRANT OPTION answers for what its
    // own query reads.
    for (const char* s : {"CREATE VIEW VTV AS SELECT N FROM VT", "GRANT SELECT ON VIEW VTV TO GW WITH GRANT OPTION"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    ASSERT_NO_FATAL_FAILURE(run(gw, "CREATE VIEW G_V AS SELECT N R FROM SYSDBA.VTV"));
    ASSERT_NO_FATAL_FAILURE(run(gw, "GRANT SELECT ON VIEW G_V TO GR"));
    EXPECT_EQ(rows(gr, "SELECT R FROM GW.G_V ORDER BY R"), "1;2");
    ASSERT_NO_FATAL_FAILURE(run(dba, "GRANT SELECT ON VT TO GW WITH GRANT OPTION"));
    ASSERT_NO_FATAL_FAILURE(run(gw, "GRANT SELECT ON VIEW G_T TO GR"));
    EXPECT_EQ(rows(gr, "SELECT R FROM GW.G_T ORDER BY R"), "1;2");
    dl_close(gr);
    dl_close(gw);
}

// A right to change rows through a view passes on the owner's change of
// what the view reaches: the owner needs that change WITH GRANT OPTION on
// the table, through the owner's own views down to it, or on another user's
// view it reaches, whose owner answers for the rest; a column grant is
// checked as the whole view's. A view that does not compile (made with
// FORCE) is granted nothing until it does.
TEST_F(ViewRightsE2E, AChangeThroughAViewIsGrantedOnlyWithTheOwnersGrantOptions) {
    for (const char* s :
         {"CREATE USER CO IDENTIFIED BY 'Pass_word1'", "CREATE USER CR IDENTIFIED BY 'Pass_word1'",
          "GRANT CREATE VIEW TO CO", "CREATE TABLE CT1 (N INTEGER)", "INSERT INTO CT1 VALUES (1)",
          "INSERT INTO CT1 VALUES (2)", "GRANT SELECT, INSERT, UPDATE ON CT1 TO CO WITH GRANT OPTION",
          "GRANT DELETE ON CT1 TO CO", "CREATE VIEW SV AS SELECT N FROM CT1",
          "GRANT SELECT, DELETE ON VIEW SV TO CO WITH GRANT OPTION"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* co = user_login("CO");
    ASSERT_NE(co, nullptr);
    for (const char* s :
         {"CREATE VIEW C1 AS SELECT N FROM SYSDBA.CT1", "CREATE VIEW C2 AS SELECT N FROM C1",
          "CREATE VIEW C3 AS SELECT N FROM SYSDBA.SV", "CREATE FORCE VIEW CF AS SELECT N FROM SYSDBA.CT2"})
        ASSERT_NO_FATAL_FAILURE(run(co, s));
    struct Case {
        const char* grant;
        int code;
    } cases[] = {
        {"GRANT SELECT, INSERT, UPDATE ON VIEW C1 TO CR", 0},
        {"GRANT DELETE ON VIEW C1 TO CR", 18012},
        {"GRANT ALL ON VIEW C1 TO CR", 18012},
        {"GRANT UPDATE(N) ON C1 TO CR", 0},
        {"GRANT INSERT ON VIEW C2 TO CR", 0},
        {"GRANT DELETE ON VIEW C2 TO CR", 18012},
        {"GRANT SELECT, DELETE ON VIEW C3 TO CR", 0},
        {"GRANT INSERT ON VIEW C3 TO CR", 18012},
        {"GRANT UPDATE(N) ON C3 TO CR", 18012},
        {"GRANT SELECT ON VIEW CF TO CR", 6013},
    };
    for (const Case& c : cases) EXPECT_EQ(wire_run(co, c.grant), c.code) << c.grant << ": " << wire_last().error;
    RDBC* cr = user_login("CR");
    ASSERT_NE(cr, nullptr);
    EXPECT_EQ(wire_run(cr, "DELETE FROM CO.C1"), 18012);
    EXPECT_EQ(wire_run(cr, "DELETE FROM CO.C3 WHERE N = 2"), 0) << wire_last().error;
    EXPECT_EQ(rows(dba, "SELECT N FROM CT1 ORDER BY N"), "1");
    // Once the forced view compiles, its reads are checked as any view's.
    for (const char* s : {"CREATE TABLE CT2 (N INTEGER)", "INSERT INTO CT2 VALUES (7)", "GRANT SELECT ON CT2 TO CO"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    EXPECT_EQ(wire_run(co, "GRANT SELECT ON VIEW CF TO CR"), 6013);
    ASSERT_NO_FATAL_FAILURE(run(co, "ALTER VIEW CF RECOMPILE"));
    EXPECT_EQ(wire_run(co, "GRANT SELECT ON VIEW CF TO CR"), 18012);
    EXPECT_EQ(rows(cr, "SELECT N FROM CO.CF"), "E18012");
    ASSERT_NO_FATAL_FAILURE(run(dba, "GRANT SELECT ON CT2 TO CO WITH GRANT OPTION"));
    EXPECT_EQ(wire_run(co, "GRANT SELECT ON VIEW CF TO CR"), 0) << wire_last().error;
    EXPECT_EQ(rows(cr, "SELECT N FROM CO.CF"), "7");
    dl_close(cr);
    dl_close(co);
}

// A change through a join view reaches only the table the join keeps to
// one row per view row (UPDATE, DELETE) or the table of the columns named
// (INSERT): the owner needs the change WITH GRANT OPTION there, SELECT WITH
// GRANT OPTION on the table only read; a grant option held on columns
// covers the view's columns of that table, not its others. A WITH query
// of the view is followed to the table it reads.
TEST_F(ViewRightsE2E, AChangeThroughAJoinViewAsksOnlyWhatItReaches) {
    for (const char* s :
         {"CREATE USER KO IDENTIFIED BY 'Pass_word1'", "CREATE USER KR IDENTIFIED BY 'Pass_word1'",
          "GRANT CREATE VIEW TO KO", "CREATE TABLE KE (ENO INTEGER PRIMARY KEY, DNO INTEGER, A INTEGER)",
          "CREATE TABLE KD (DNO INTEGER PRIMARY KEY, DNAME VARCHAR(10))", "INSERT INTO KD VALUES (1, 'd1')",
          "INSERT INTO KE VALUES (10, 1, 0)", "INSERT INTO KE VALUES (11, 1, 0)",
          "GRANT SELECT, INSERT, UPDATE, DELETE ON KE TO KO WITH GRANT OPTION",
          "GRANT SELECT ON KD TO KO WITH GRANT OPTION", "CREATE TABLE KC (K INTEGER PRIMARY KEY, A INTEGER, B INTEGER)",
          "INSERT INTO KC VALUES (1, 0, 0)", "GRANT SELECT ON KC TO KO WITH GRANT OPTION",
          "GRANT UPDATE(A) ON KC TO KO WITH GRANT OPTION"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* ko = user_login("KO");
    ASSERT_NE(ko, nullptr);
    for (const char* s : {"CREATE VIEW KV AS SELECT e.ENO, e.A, d.DNAME FROM SYSDBA.KE e JOIN SYSDBA.KD d "
                          "ON e.DNO = d.DNO",
                          "CREATE VIEW KW AS SELECT K, A, B FROM SYSDBA.KC",
                          "CREATE VIEW KQ AS WITH Q AS (SELECT DNO, DNAME FROM SYSDBA.KD) SELECT DNO, DNAME FROM Q"})
        ASSERT_NO_FATAL_FAILURE(run(ko, s));
    struct Case {
        const char* grant;
        int code;
    } cases[] = {
        {"GRANT SELECT, UPDATE, DELETE ON VIEW KV TO KR", 0},
        {"GRANT UPDATE(A) ON KV TO KR", 0},
        {"GRANT INSERT ON VIEW KV TO KR", 18012},  // DNAME would go into KD
        {"GRANT UPDATE(A) ON KW TO KR", 0},
        {"GRANT UPDATE(B) ON KW TO KR", 18012},
        {"GRANT UPDATE ON VIEW KW TO KR", 18012},
        {"GRANT SELECT ON VIEW KQ TO KR", 0},
        {"GRANT UPDATE ON VIEW KQ TO KR", 18012},  // through the WITH query to KD
    };
    for (const Case& c : cases) EXPECT_EQ(wire_run(ko, c.grant), c.code) << c.grant << ": " << wire_last().error;
    dl_close(ko);
}

// A grantee's change through a view needs its own right on the view (or on
// the columns set, for a column grant) and the owner's rights on what the
// change reaches: the change on the table or the columns behind the view's
// columns set, for a join view's DELETE on the table it keeps to one row
// per view row, SELECT on what is only read. A right not granted, on the
// view or behind it, still refuses.
TEST_F(ViewRightsE2E, AGrantedChangeThroughAViewNeedsOnlyWhatItReaches) {
    for (const char* s :
         {"CREATE USER NO IDENTIFIED BY 'Pass_word1'", "CREATE USER NR IDENTIFIED BY 'Pass_word1'",
          "GRANT CREATE VIEW TO NO", "CREATE TABLE NE (ENO INTEGER PRIMARY KEY, DNO INTEGER, A INTEGER)",
          "CREATE TABLE ND (DNO INTEGER PRIMARY KEY, DNAME VARCHAR(10))", "INSERT INTO ND VALUES (1, 'd1')",
          "INSERT INTO NE VALUES (10, 1, 0)", "INSERT INTO NE VALUES (11, 1, 0)", "INSERT INTO NE VALUES (12, 1, 0)",
          "GRANT SELECT, INSERT, UPDATE, DELETE ON NE TO NO WITH GRANT OPTION",
          "GRANT SELECT ON ND TO NO WITH GRANT OPTION", "CREATE TABLE NC (K INTEGER PRIMARY KEY, A INTEGER, B INTEGER)",
          "INSERT INTO NC VALUES (1, 0, 0)", "GRANT SELECT ON NC TO NO WITH GRANT OPTION",
          "GRANT UPDATE(A) ON NC TO NO WITH GRANT OPTION"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* no = user_login("NO");
    ASSERT_NE(no, nullptr);
    for (const char* s : {"CREATE VIEW NV AS SELECT e.ENO, e.A, d.DNAME FROM SYSDBA.NE e JOIN SYSDBA.ND d "
                          "ON e.DNO = d.DNO",
                          "CREATE VIEW NW AS SELECT K, A, B FROM SYSDBA.NC",
                          "CREATE VIEW NX AS SELECT ENO, DNO, A FROM SYSDBA.NE",
                          "GRANT SELECT, UPDATE, DELETE ON VIEW NV TO NR", "GRANT UPDATE(A) ON NW TO NR",
                          "GRANT UPDATE(A) ON NX TO NR"})
        ASSERT_NO_FATAL_FAILURE(run(no, s));
    RDBC* nr = user_login("NR");
    ASSERT_NE(nr, nullptr);
    struct Case {
        const char* change;  // by NR
        int code;
    } cases[] = {
        {"UPDATE NO.NV SET A = 1 WHERE ENO = 10", 0},
        {"DELETE FROM NO.NV WHERE ENO = 11", 0},
        {"UPDATE NO.NV SET DNAME = 'x'", 18012},  // ND is only the owner's to read
        {"INSERT INTO NO.NV (ENO, A) VALUES (13, 0)", 18012},
        {"UPDATE NO.NW SET A = 2", 0},
        {"UPDATE NO.NW SET B = 2", 18012},
        {"UPDATE NO.NX SET A = A + 1", 18012},  // reads A: no SELECT
        {"UPDATE NO.NX SET A = 3", 0},
        {"UPDATE NO.NX SET DNO = 2", 18012},
        {"DELETE FROM NO.NX", 18012},
    };
    for (const Case& c : cases) EXPECT_EQ(wire_run(nr, c.change), c.code) << c.change << ": " << wire_last().error;
    EXPECT_EQ(rows(dba, "SELECT ENO || ':' || DNO || ':' || A FROM NE ORDER BY ENO"), "10:1:3;12:1:3");
    EXPECT_EQ(rows(dba, "SELECT K || ':' || A || ':' || B FROM NC"), "1:2:0");
    // The owner's rights stand behind the grantee's.
    ASSERT_NO_FATAL_FAILURE(run(dba, "REVOKE SELECT ON ND FROM NO"));
    EXPECT_EQ(wire_run(nr, "UPDATE NO.NV SET A = 4 WHERE ENO = 10"), 18012);
    EXPECT_EQ(wire_run(nr, "UPDATE NO.NX SET A = 4"), 0) << wire_last().error;
    ASSERT_NO_FATAL_FAILURE(run(dba, "REVOKE UPDATE(A) ON NC FROM NO"));
    EXPECT_EQ(wire_run(nr, "UPDATE NO.NW SET A = 4"), 18012);
    EXPECT_EQ(rows(dba, "SELECT ENO || ':' || A FROM NE ORDER BY ENO"), "10:4;12:4");
    EXPECT_EQ(rows(dba, "SELECT A FROM NC"), "2");
    dl_close(nr);
    dl_close(no);
}

// The owner's rights behind a view are checked wherever the view stands:
// on the right of a join, inside a derived table of a join, and for a
// change through it, also what its WHERE reads. A DBA's view over a table
// that only a DBA may read is read with the DBA's rights.
TEST_F(ViewRightsE2E, TheOwnersRightsHoldEverywhereAViewIsUsed) {
    for (const char* s :
         {"CREATE TABLE JT1 (A INTEGER)", "INSERT INTO JT1 VALUES (1)", "CREATE TABLE JT2 (B INTEGER)",
          "INSERT INTO JT2 VALUES (2)", "CREATE TABLE JT3 (N INTEGER)", "INSERT INTO JT3 VALUES (2)",
          "INSERT INTO JT3 VALUES (3)", "CREATE TABLE JS (K INTEGER)", "INSERT INTO JS VALUES (2)",
          "CREATE USER JO IDENTIFIED BY 'Pass_word1'", "CREATE USER JR IDENTIFIED BY 'Pass_word1'",
          "GRANT CREATE VIEW TO JO", "GRANT SELECT ON JT2 TO JO WITH GRANT OPTION",
          "GRANT SELECT, UPDATE, DELETE ON JT3 TO JO WITH GRANT OPTION", "GRANT SELECT ON JS TO JO WITH GRANT OPTION",
          "GRANT SELECT(A) ON JT1 TO JR", "CREATE VIEW JSESS AS SELECT COUNT(*) C FROM SYS_SESSIONS",
          "GRANT SELECT ON VIEW JSESS TO JR"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* jo = user_login("JO");
    ASSERT_NE(jo, nullptr);
    for (const char* s : {"CREATE VIEW J2 AS SELECT B FROM SYSDBA.JT2",
                          "CREATE VIEW J3 AS SELECT N FROM SYSDBA.JT3 WHERE N IN (SELECT K FROM SYSDBA.JS)",
                          "GRANT SELECT(B) ON J2 TO JR", "GRANT SELECT, UPDATE, DELETE ON VIEW J3 TO JR"})
        ASSERT_NO_FATAL_FAILURE(run(jo, s));
    RDBC* jr = user_login("JR");
    ASSERT_NE(jr, nullptr);
    EXPECT_EQ(rows(jr, "SELECT C - C FROM SYSDBA.JSESS"), "0");
    EXPECT_EQ(rows(jr, "SELECT COUNT(*) FROM SYS_SESSIONS"), "E18012");

    const char* joins[] = {
        "SELECT B FROM JO.J2",
        "SELECT J2.B FROM SYSDBA.JT1 JOIN JO.J2 ON 1 = 1",
        "SELECT D.B FROM SYSDBA.JT1 JOIN (SELECT B FROM JO.J2) D ON 1 = 1",
        "SELECT D.B FROM SYSDBA.JT1 JOIN (SELECT JT1.A, J2.B FROM SYSDBA.JT1 JOIN JO.J2 ON 1 = 1) D ON 1 = 1",
        "SELECT D.B FROM SYSDBA.JT1 JOIN (SELECT A + 1 B FROM SYSDBA.JT1 WHERE A IN (SELECT B - 1 FROM JO.J2)) D ON 1 = 1",
    };
    for (const char* q : joins) EXPECT_EQ(rows(jr, q), "2") << q;
    ASSERT_NO_FATAL_FAILURE(run(dba, "REVOKE SELECT ON JT2 FROM JO"));
    for (const char* q : joins) EXPECT_EQ(rows(jr, q), "E18012") << q;

    EXPECT_EQ(rows(jr, "SELECT N FROM JO.J3"), "2");
    ASSERT_NO_FATAL_FAILURE(run(dba, "REVOKE SELECT ON JS FROM JO"));
    EXPECT_EQ(rows(jr, "SELECT N FROM JO.J3"), "E18012");
    EXPECT_EQ(wire_run(jr, "DELETE FROM JO.J3"), 18012);
    EXPECT_EQ(wire_run(jr, "UPDATE JO.J3 SET N = 0"), 18012);
    EXPECT_EQ(rows(dba, "SELECT N FROM JT3 ORDER BY N"), "2;3");
    dl_close(jr);
    dl_close(jo);
}

// A change through a view picks its rows by what the view's query reads:
// the ON conditions of its joins and the WHERE of a derived table in it
// need the owner's SELECT too, on the table or on the columns read, also
// where the change itself is granted.
TEST_F(ViewRightsE2E, TheRowsAChangeThroughAViewPicksAreTheOwnersToRead) {
    for (const char* s :
         {"CREATE USER PO IDENTIFIED BY 'Pass_word1'", "GRANT CREATE VIEW TO PO",
          "CREATE TABLE PE (ENO INTEGER PRIMARY KEY, DNO INTEGER, A INTEGER, SECRET INTEGER)",
          "CREATE TABLE PD (DNO INTEGER PRIMARY KEY)", "INSERT INTO PD VALUES (1)",
          "INSERT INTO PE VALUES (1, 1, 0, 1)", "INSERT INTO PE VALUES (2, 1, 0, 0)",
          "INSERT INTO PE VALUES (3, 1, 0, 1)", "INSERT INTO PE VALUES (4, 1, 0, 0)",
          "GRANT SELECT, UPDATE, DELETE ON PE TO PO WITH GRANT OPTION", "GRANT SELECT ON PD TO PO WITH GRANT OPTION"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* po = user_login("PO");
    ASSERT_NE(po, nullptr);
    for (const char* s :
         {"CREATE VIEW PJ0 AS SELECT e.ENO, e.A FROM SYSDBA.PE e JOIN SYSDBA.PD d ON e.DNO = d.DNO",
          "CREATE VIEW PJ1 AS SELECT e.ENO, e.A FROM SYSDBA.PE e JOIN SYSDBA.PD d ON e.DNO = d.DNO AND e.SECRET = 1",
          "CREATE VIEW PV0 AS SELECT K FROM (SELECT ENO K FROM SYSDBA.PE WHERE DNO = 1) D",
          "CREATE VIEW PV1 AS SELECT K FROM (SELECT ENO K FROM SYSDBA.PE WHERE SECRET = 1) D",
          "CREATE VIEW PV2 AS SELECT K FROM (SELECT e.ENO K FROM SYSDBA.PE e JOIN SYSDBA.PD d "
          "ON e.DNO = d.DNO AND e.SECRET = 1) D"})
        ASSERT_NO_FATAL_FAILURE(run(po, s));
    // PO keeps the change on PE and may read all of it but SECRET.
    ASSERT_NO_FATAL_FAILURE(run(dba, "REVOKE SELECT ON PE FROM PO"));
    ASSERT_NO_FATAL_FAILURE(run(dba, "GRANT SELECT(ENO, DNO, A) ON PE TO PO"));
    struct Case {
        const char* change;  // by PO
        int code;
    } cases[] = {
        {"DELETE FROM SYSDBA.PE WHERE SECRET = 1", 18012},
        {"DELETE FROM PJ1", 18012},
        {"UPDATE PJ1 SET A = 5", 18012},
        {"DELETE FROM PV1", 18012},
        {"DELETE FROM PV2", 18012},
        {"UPDATE PJ0 SET A = 5 WHERE ENO = 1", 0},
        {"DELETE FROM PJ0 WHERE ENO = 2", 0},
        {"DELETE FROM PV0 WHERE K = 4", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(wire_run(po, c.change), c.code) << c.change << ": " << wire_last().error;
    EXPECT_EQ(rows(dba, "SELECT ENO || ':' || A FROM PE ORDER BY ENO"), "1:5;3:0");
    dl_close(po);
}

// An invoker's-rights function named in a view's text runs as the view's
// owner: a user who owns no right on SYSDBA's table cannot have it granted
// by making SYSDBA read the view (plain, as a table function, through a
// block), nor through a trigger of his own table that SYSDBA fills; the
// same function called directly runs with its caller's rights.
TEST_F(ViewRightsE2E, AnInvokersRightsFunctionInAViewRunsAsTheViewsOwner) {
    for (const char* s : {"CREATE TABLE HT5 (N INTEGER)", "INSERT INTO HT5 VALUES (5)",
                          "CREATE USER HU1 IDENTIFIED BY 'Pass_word1'", "CREATE USER HU3 IDENTIFIED BY 'Pass_word1'",
                          "GRANT CREATE VIEW, CREATE PROCEDURE, CREATE TABLE, CREATE TRIGGER TO HU1"})
        ASSERT_NO_FATAL_FAILURE(run(dba, s));
    RDBC* hu1 = user_login("HU1");
    RDBC* hu3 = user_login("HU3");
    ASSERT_NE(hu1, nullptr);
    ASSERT_NE(hu3, nullptr);
    for (const char* s :
         {"CREATE FUNCTION F_G RETURN INT AUTHID CURRENT_USER AS BEGIN "
          "EXECUTE IMMEDIATE 'GRANT SELECT ON SYSDBA.HT5 TO HU3'; RETURN 1; END;",
          "CREATE FUNCTION F_N RETURN INT AUTHID CURRENT_USER AS n INT; BEGIN "
          "EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM SYSDBA.HT5' INTO n; RETURN n; END;",
          "CREATE VIEW V_G AS SELECT F_G() A FROM DUAL", "GRANT SELECT ON VIEW V_G TO PUBLIC",
          "CREATE VIEW V_N AS SELECT F_N() A FROM DUAL", "GRANT SELECT ON VIEW V_N TO PUBLIC",
          "CREATE TABLE HT (N INTEGER)", "GRANT INSERT ON HT TO PUBLIC",
          "CREATE TRIGGER HT_G AFTER INSERT ON HT FOR EACH ROW DECLARE x INT; BEGIN x := F_G(); END;"})
        ASSERT_NO_FATAL_FAILURE(run(hu1, s));
    const char* reads[] = {"SELECT A FROM HU1.V_G", "SELECT A FROM (SELECT A FROM HU1.V_G) D",
                           "INSERT INTO HU1.HT VALUES (1)"};
    for (const char* q : reads) {
        EXPECT_NE(rows(dba, q), "1") << q;
        EXPECT_EQ(rows(hu3, "SELECT N FROM SYSDBA.HT5"), "E18012") << "granted by " << q;
    }
    Reply rep = run_block(dba, "DECLARE n INT; BEGIN SELECT A INTO n FROM HU1.V_G; :r := n; END;");
    EXPECT_NE(rep.error, "");
    EXPECT_EQ(rows(hu3, "SELECT N FROM SYSDBA.HT5"), "E18012") << "granted by a block";
    // Whose rights the function reads with, through the view and directly.
    EXPECT_EQ(rows(dba, "SELECT A FROM HU1.V_N"), "E18012");
    EXPECT_EQ(rows(dba, "SELECT A FROM (SELECT A FROM HU1.V_N) D"), "E18012");
    EXPECT_EQ(rows(dba, "SELECT HU1.F_N() FROM DUAL"), "1");
    // The legitimate call: the invoker's own rights make the grant.
    EXPECT_EQ(rows(dba, "SELECT HU1.F_G() FROM DUAL"), "1");
    EXPECT_EQ(rows(hu3, "SELECT N FROM SYSDBA.HT5"), "5");
    dl_close(hu3);
    dl_close(hu1);
}

}  // namespace
