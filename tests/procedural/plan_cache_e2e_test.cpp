// The plans that compiled routines keep for their statements, over the wire,
// as one table of cases: how often a statement is planned under
// proc_reuse_cnt 1 and 0 (an INSERT of values not counted), the audit rows
// of a kept plan's runs, a plan shared by two sessions, a plan whose table
// was dropped and made again, a plan made again after the rights changed
// (also those of a view's owner), a routine of the caller's rights run by
// two users who each have a table of the name, a statement run again
// (through a trigger) while its kept plan runs, row policies whose
// functions run while a statement is planned, a planning that failed for a
// moment (counted for its caller alone), and two sessions running one
// statement at once. The server (test builds only) writes a line for every
// planning of a routine's statement to the file LM_TEST_PLAN_LOG names, and
// fails one planning on request through the file LM_TEST_PLAN_FAIL names; a
// case counts the lines naming its table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <unistd.h>

#include "runtime/test_hooks.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"

namespace {

constexpr const char* kPass = "Pass_word1";

class PlanCacheE2E : public ServerTest {
  protected:
    PlanCacheE2E() : ServerTest("e2e_plcache_") {}
    std::string log_path, fail_path;
    RDBC* s[5] = {};  // SYSDBA, a second SYSDBA session, U1, U2, SYSAUDITOR

    void boot() {
        set_password("U1", kPass);
        set_password("U2", kPass);
        set_password("SYSAUDITOR", "Aud pass 3");
        ASSERT_NO_FATAL_FAILURE(make("enable_audit = true;\r\n"));
        log_path = srv.root + "/plan.log";
        fail_path = srv.root + "/plan.fail";
        setenv("LM_TEST_PLAN_LOG", log_path.c_str(), 1);
        setenv("LM_TEST_PLAN_FAIL", fail_path.c_str(), 1);
        bool up = srv.start();
        unsetenv("LM_TEST_PLAN_LOG");
        unsetenv("LM_TEST_PLAN_FAIL");
        ASSERT_TRUE(up) << srv.out();
        s[0] = login();
        s[1] = login();
        ASSERT_NE(s[0], nullptr) << srv.out();
        for (const char* q : {"CREATE USER U1 IDENTIFIED BY 'Pass_word1'",
                              "CREATE USER U2 IDENTIFIED BY 'Pass_word1'", "GRANT CREATE TABLE TO U1",
                              "GRANT CREATE PROCEDURE TO U1", "GRANT CREATE TABLE TO U2"}) {
            Reply rep = run_block(s[0], q);
            ASSERT_EQ(rep.error, "") << q;
        }
        s[2] = login_as("U1");
        s[3] = login_as("U2");
        ASSERT_NE(s[2], nullptr);
        s[4] = login_as("SYSAUDITOR");
        ASSERT_NE(s[3], nullptr);
        ASSERT_NE(s[4], nullptr);
    }
    // Waits, for at most half a minute, until the server's uptime goes past
    // the value read first.
    bool clock_moved() {
        const char* q = "SELECT CAST(GET_UPTIME() AS VARCHAR(20))";
        std::string first = first_text(s[0], q);
        for (int i = 0; i < 600; i++) {
            usleep(50 * 1000);
            std::string now = first_text(s[0], q);
            if (now.empty() || now[0] == 'E') return false;
            if (std::stoll(now) > std::stoll(first)) return true;
        }
        return false;
    }
    std::string log_text() {
        std::ifstream in(log_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Lines of the planning log that name the word.
    int plannings(const std::string& word) {
        std::ifstream in(log_path);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(word) != std::string::npos) n++;
        return n;
    }
};

// A statement sent as it is: the first value of a SELECT, "" for any
// other statement, or "E<code>".
std::string statement(RDBC* r, const std::string& text) {
    if (text.rfind("SELECT", 0) == 0) return first_text(r, text.c_str());
    DBLkResult* res = dl_direct_execute(r, text.c_str());
    return res->ok ? "" : error_code(res->err_text);
}

struct Step {
    int who;             // index into s; -1: the server's clock moves on (below);
                         // -2: the next planning for reuse of a statement holding text fails
    const char* text;    // a block or statement; the answer of :r
    const char* expect;  // "" nothing set, "E<code>" an error
    int planned = -1;    // when set, the plannings of the case's statement so far
};

struct Case {
    const char* name;
    const char* word;  // the table the counted statement names
    Step steps[16];
    int planned;       // plannings of the statement naming word after the steps
};

TEST_F(PlanCacheE2E, PlansKeptAndMadeAgain) {
    if (!LM_TEST_HOOKS) GTEST_SKIP() << "the planning log is in test builds only";
    ASSERT_NO_FATAL_FAILURE(boot());
    const Case cases[] = {
        {"proc_reuse_cnt 1: planned again at the second run",
         "TR1",
         {{0, "SET PROC_REUSE_CNT TO 1", ""},
          {0, "CREATE TABLE TR1 (K INT PRIMARY KEY, V INT)", ""},
          {0, "INSERT INTO TR1 VALUES (1, 0)", ""},
          {0, "CREATE PROCEDURE PR1(A INT) AS BEGIN UPDATE TR1 SET V = V + A WHERE K = 1; END;", ""},
          {-1, nullptr, nullptr},
          {0, "EXECUTE PR1(2)", ""},
          {0, "EXECUTE PR1(3)", ""},
          {0, "DECLARE X INT; BEGIN SELECT V INTO X FROM TR1; :r := X; END;", "5"}},
         3},  // two runs, and the block's own SELECT
        {"an INSERT of values is not counted",
         "TI1",
         {{0, "CREATE TABLE TI1 (K INT)", ""},
          {0, "CREATE PROCEDURE PI1(A INT) AS BEGIN INSERT INTO TI1 VALUES (A); END;", ""},
          {-1, nullptr, nullptr},
          {0, "EXECUTE PI1(1)", ""},
          {0, "EXECUTE PI1(2)", ""},
          {0, "EXECUTE PI1(3)", ""},
          {0, "SELECT CAST(SUM(K) AS VARCHAR(10)) FROM TI1", "6"}},
         1},
        {"every run of a kept plan is audited",
         "TA0",
         {{0, "CREATE TABLE TA0 (K INT)", ""},
          {0, "CREATE PROCEDURE PA0(A INT) AS BEGIN INSERT INTO TA0 VALUES (A); END;", ""},
          {4, "AUDIT INSERT ON SYSDBA.TA0", ""},
          {-1, nullptr, nullptr},
          {0, "EXECUTE PA0(1)", ""},
          {0, "EXECUTE PA0(2)", ""},
          {1, "EXECUTE PA0(3)", ""},
          // The runs after the first (which also opens and compiles the routine).
          {4, "SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM SYSAUDITOR.SYS_AUDIT_RESULTS WHERE OBJ_NAME = 'TA0' AND "
              "SQL_TEXT IN ('EXECUTE PA0(2)', 'EXECUTE PA0(3)')",
           "2"}},
         1},
        {"proc_reuse_cnt 0: planned once",
         "TR0",
         {{0, "SET PROC_REUSE_CNT TO 0", ""},
          {0, "CREATE TABLE TR0 (K INT PRIMARY KEY, V INT)", ""},
          {0, "INSERT INTO TR0 VALUES (1, 0)", ""},
          {0, "CREATE PROCEDURE PR0(A INT) AS BEGIN UPDATE TR0 SET V = V + A WHERE K = 1; END;", ""},
          {-1, nullptr, nullptr},
          {0, "EXECUTE PR0(2)", ""},
          {0, "EXECUTE PR0(3)", ""},
          {0, "EXECUTE PR0(4)", ""},
          {0, "SELECT CAST(V AS VARCHAR(10)) FROM TR0", "9"}},
         1},
        {"two sessions share one plan",
         "TS0",
         {{0, "CREATE TABLE TS0 (K INT PRIMARY KEY, V VARCHAR(10))", ""},
          {0, "INSERT INTO TS0 VALUES (1, 'one')", ""},
          {0, "CREATE PROCEDURE PS0(K1 INT, R OUT VARCHAR) AS BEGIN SELECT V INTO R FROM TS0 WHERE K = K1; END;",
           ""},
          {-1, nullptr, nullptr},
          {0, "EXECUTE PS0(1, :r)", "one"},
          {1, "EXECUTE PS0(1, :r)", "one"},
          {1, "EXECUTE PS0(2, :r)", "E19009"}},
         1},
        {"a table dropped and made again: planned again",
         "TD0",
         {{0, "CREATE TABLE TD0 (K INT)", ""},
          {0, "INSERT INTO TD0 VALUES (1)", ""},
          {-1, nullptr, nullptr},
          {0, "DECLARE N INT; S VARCHAR(20) := ''; BEGIN FOR I IN 1 .. 2 LOOP "
              "SELECT COUNT(*) INTO N FROM TD0; S := S || N; "
              "EXECUTE IMMEDIATE 'DROP TABLE TD0'; EXECUTE IMMEDIATE 'CREATE TABLE TD0 (K INT, L INT)'; "
              "EXECUTE IMMEDIATE 'INSERT INTO TD0 VALUES (1, 1)'; EXECUTE IMMEDIATE 'INSERT INTO TD0 VALUES (2, 2)'; "
              "END LOOP; :r := S; END;",
           "12"}},
         2},
        {"rights changed since the plan was made: planned again",
         "TG0",
         {{0, "CREATE TABLE TG0 (K INT)", ""},
          {0, "INSERT INTO TG0 VALUES (7)", ""},
          {0, "CREATE PROCEDURE PG0(R OUT VARCHAR) AUTHID CURRENT_USER AS BEGIN SELECT K INTO R FROM SYSDBA.TG0; "
              "END;",
           ""},
          {0, "GRANT EXECUTE ON PG0 TO U1", ""},
          {0, "GRANT SELECT ON TG0 TO U1", ""},
          {-1, nullptr, nullptr},
          {2, "EXECUTE SYSDBA.PG0(:r)", "7"},
          {2, "EXECUTE SYSDBA.PG0(:r)", "7", 1},
          // Any change of rights in the database: made again.
          {0, "GRANT SELECT ON TR0 TO U2", ""},
          {2, "EXECUTE SYSDBA.PG0(:r)", "7", 2},
          // The routine's own requirements, checked at the call, refuse it
          // before its body runs: there is nothing to plan.
          {0, "REVOKE SELECT ON TG0 FROM U1", ""},
          {2, "EXECUTE SYSDBA.PG0(:r)", "E18012"}},
         2},
        {"a right taken from a view's owner: planned again, and refused",
         "VVW",
         {{0, "CREATE TABLE TVW (K INT)", ""},
          {0, "INSERT INTO TVW VALUES (8)", ""},
          {0, "GRANT SELECT ON TVW TO U1", ""},
          {0, "GRANT CREATE VIEW TO U1", ""},
          {2, "CREATE VIEW VVW AS SELECT K FROM SYSDBA.TVW", ""},
          {0, "CREATE PROCEDURE PVW(R OUT VARCHAR) AS BEGIN SELECT K INTO R FROM U1.VVW; END;", ""},
          {-1, nullptr, nullptr},
          {0, "EXECUTE PVW(:r)", "8"},
          {0, "EXECUTE PVW(:r)", "8"},
          {0, "REVOKE SELECT ON TVW FROM U1", ""},
          {0, "EXECUTE PVW(:r)", "E18012"}},
         2},
        {"caller's rights: each user reads the own table",
         "\"TU\"",
         {{2, "CREATE TABLE TU (V VARCHAR(10))", ""},
          {2, "INSERT INTO TU VALUES ('u1')", ""},
          {2, "GRANT SELECT ON TU TO PUBLIC", ""},
          {2, "CREATE PROCEDURE PT(R OUT VARCHAR) AUTHID CURRENT_USER AS BEGIN SELECT V INTO R FROM TU; END;", ""},
          {2, "GRANT EXECUTE ON PT TO PUBLIC", ""},
          {3, "CREATE TABLE TU (V VARCHAR(10))", ""},
          {3, "INSERT INTO TU VALUES ('u2')", ""},
          {-1, nullptr, nullptr},
          {2, "EXECUTE PT(:r)", "u1"},
          {3, "EXECUTE U1.PT(:r)", "u2"},
          {2, "EXECUTE PT(:r)", "u1"},
          {3, "EXECUTE U1.PT(:r)", "u2"}},
         2},
        {"a statement run again while its kept plan runs plans for that run",
         "TQ0",
         {{0, "CREATE TABLE TQ0 (K INT)", ""},
          {0, "CREATE PROCEDURE PQ0(N INT) AS BEGIN INSERT INTO TQ0 VALUES (N); END;", ""},
          {0, "CREATE TRIGGER TRQ0 AFTER INSERT ON TQ0 FOR EACH ROW BEGIN IF NEW.K > 0 THEN PQ0(NEW.K - 1); "
              "END IF; END;",
           ""},
          {-1, nullptr, nullptr},
          {0, "EXECUTE PQ0(3)", ""},
          {1, "EXECUTE PQ0(2)", ""},
          {0, "SELECT CAST(COUNT(*) AS VARCHAR(10)) || '/' || CAST(SUM(K) AS VARCHAR(10)) FROM TQ0", "4/8"}},
         3},  // the kept plan, and the inner runs PQ0(2) and PQ0(1) (a trigger does not run inside itself)
        {"a row policy's predicate is made for each run, never shared by the callers of a definer's routine",
         "TP0",
         {{0, "CREATE TABLE TP0 (OWNER VARCHAR(20), K INT)", ""},
          {0, "INSERT INTO TP0 VALUES ('U1', 1), ('U2', 2), ('U2', 3)", ""},
          {0, "CREATE TABLE TPR (K INT)", ""},
          {0, "CREATE FUNCTION FP0 RETURN VARCHAR AS BEGIN RETURN 'OWNER = ''' || "
              "SYS_CONTEXT('USERENV', 'SESSION_USER') || ''''; END;",
           ""},
          {0, "BEGIN LM_POLICY.ADD_POLICY('SYSDBA', 'TP0', 'RP0', 'SYSDBA', 'FP0', 'SELECT'); END;", ""},
          {0, "CREATE PROCEDURE PP0 AS BEGIN INSERT INTO TPR SELECT K FROM TP0; END;", ""},
          {0, "GRANT EXECUTE ON PP0 TO U1", ""},
          {0, "GRANT EXECUTE ON PP0 TO U2", ""},
          {-1, nullptr, nullptr},
          {2, "EXECUTE SYSDBA.PP0", ""},
          {3, "EXECUTE SYSDBA.PP0", ""},
          {2, "EXECUTE SYSDBA.PP0", ""},
          {0, "SELECT CAST(COUNT(*) AS VARCHAR(10)) || '/' || CAST(SUM(K) AS VARCHAR(10)) FROM TPR", "4/7"}},
         3},
        {"a SELECT INTO from a table under a row policy (FP0 above) reads its row",
         "TW0",
         {{0, "CREATE TABLE TW0 (OWNER VARCHAR(20), K INT)", ""},
          {0, "INSERT INTO TW0 VALUES ('SYSDBA', 5), ('U1', 6)", ""},
          {0, "BEGIN LM_POLICY.ADD_POLICY('SYSDBA', 'TW0', 'RW0', 'SYSDBA', 'FP0', 'SELECT'); END;", ""},
          {0, "DECLARE X INT; BEGIN SELECT K INTO X FROM TW0; :r := X; END;", "5"},
          {0, "DECLARE X INT; BEGIN EXECUTE IMMEDIATE 'SELECT K FROM TW0' INTO X; :r := X; END;", "5"}},
         1},
        {"a row policy's function running dynamic SQL while a statement of a routine is planned",
         "TX0",
         {{0, "CREATE TABLE TX0 (K INT)", ""},
          {0, "INSERT INTO TX0 VALUES (7), (0)", ""},
          {0, "CREATE TABLE TX1 (K INT)", ""},
          {0, "INSERT INTO TX1 VALUES (1)", ""},
          // Two statements, so that the second's memory takes what the
          // first's left.
          {0, "CREATE FUNCTION FX0 RETURN VARCHAR AS N INT; M INT; BEGIN "
              "EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM TX1' INTO N; "
              "EXECUTE IMMEDIATE 'SELECT COUNT(*) FROM TX1 WHERE K IN (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12) "
              "AND K IS NOT NULL' INTO M; RETURN 'K > ' || (N - M); END;",
           ""},
          {0, "BEGIN LM_POLICY.ADD_POLICY('SYSDBA', 'TX0', 'RX0', 'SYSDBA', 'FX0', 'SELECT'); END;", ""},
          {0, "CREATE PROCEDURE PX0(R OUT VARCHAR) AS X INT; BEGIN SELECT K INTO X FROM TX0; R := X; END;", ""},
          {0, "EXECUTE PX0(:r)", "7"},
          {1, "EXECUTE PX0(:r)", "7"},
          {0, "DECLARE X INT; BEGIN SELECT COUNT(*) INTO X FROM TX0; :r := X; END;", "1"}},
         3},
        {"a planning that failed for a moment: planned for reuse again at the next run",
         "TE0",
         {{0, "SET PROC_REUSE_CNT TO 0", ""},
          {0, "CREATE TABLE TE0 (K INT PRIMARY KEY, V INT)", ""},
          {0, "INSERT INTO TE0 VALUES (1, 10)", ""},
          {0, "CREATE PROCEDURE PE0(R OUT VARCHAR) AS BEGIN SELECT V INTO R FROM TE0 WHERE K = 1; END;", ""},
          {-1, nullptr, nullptr},
          {-2, "TE0", nullptr},
          {0, "EXECUTE PE0(:r)", "10", 1},  // failed, then planned for this run
          {0, "EXECUTE PE0(:r)", "10", 2},  // planned for reuse, and kept
          {0, "EXECUTE PE0(:r)", "10", 2}},
         2},
        {"one caller's failed plannings never make another caller plan per run",
         "TK0",
         {{0, "CREATE TABLE TK0 (K INT PRIMARY KEY, V INT)", ""},
          {0, "INSERT INTO TK0 VALUES (1, 10)", ""},
          {0, "GRANT SELECT ON TK0 TO PUBLIC", ""},
          {0, "CREATE PROCEDURE PK0(R OUT VARCHAR) AUTHID CURRENT_USER AS BEGIN "
              "SELECT V INTO R FROM SYSDBA.TK0 WHERE K = 1; END;",
           ""},
          {0, "GRANT EXECUTE ON PK0 TO PUBLIC", ""},
          {-1, nullptr, nullptr},
          {-2, "TK0", nullptr},
          {2, "EXECUTE SYSDBA.PK0(:r)", "10", 1},  // failed, then planned for this run
          {-2, "TK0", nullptr},
          {2, "EXECUTE SYSDBA.PK0(:r)", "10", 2},  // failed again: U1 plans its next run for that run
          {3, "EXECUTE SYSDBA.PK0(:r)", "10", 3},  // U2 plans for reuse at once
          {3, "EXECUTE SYSDBA.PK0(:r)", "10", 3},
          {2, "EXECUTE SYSDBA.PK0(:r)", "10", 3},
          {2, "EXECUTE SYSDBA.PK0(:r)", "10", 4}},
         4},
        {"a session variable's value is read at each run, in each session",
         "TV0",
         {{0, "CREATE TABLE TV0 (K INT, V VARCHAR(10))", ""},
          {0, "INSERT INTO TV0 VALUES (1, 'one'), (2, 'two')", ""},
          {0, "CREATE PROCEDURE PV0(R OUT VARCHAR) AS BEGIN SELECT V INTO R FROM TV0 WHERE K = @x; END;", ""},
          {-1, nullptr, nullptr},
          {0, "BEGIN SET @x = 1; END;", ""},
          {0, "EXECUTE PV0(:r)", "one"},
          {0, "BEGIN SET @x = 2; END;", ""},
          {0, "EXECUTE PV0(:r)", "two"},
          {1, "BEGIN SET @x = 1; END;", ""},
          {1, "EXECUTE PV0(:r)", "one"}},
         3},
        {"a session's time format is part of the plan's key",
         "TF0",
         {{0, "CREATE TABLE TF0 (D DATE, V VARCHAR(10))", ""},
          {0, "INSERT INTO TF0 VALUES ('2020-02-01', 'feb'), ('2020-01-02', 'jan')", ""},
          {0, "CREATE PROCEDURE PF0(R OUT VARCHAR) AS BEGIN SELECT V INTO R FROM TF0 WHERE D = "
              "CAST('2020-02-01' AS DATE); END;",
           ""},
          {-1, nullptr, nullptr},
          {0, "EXECUTE PF0(:r)", "feb"},
          {1, "SET TIME_FORMAT TO 'YYYY-DD-MM'", ""},
          {1, "EXECUTE PF0(:r)", "jan"},
          {0, "EXECUTE PF0(:r)", "feb"},
          {1, "SET TIME_FORMAT TO 'YYYY-MM-DD HH24:MI:SS'", ""}},
         2},
    };
    for (const Case& c : cases) {
        for (const Step& st : c.steps) {
            if (!st.text && st.who >= 0) break;
            if (st.who == -2) {
                std::ofstream(fail_path) << st.text << "\n";
                continue;
            }
            if (st.who < 0) {
                // A plan made in the clock tick (5 ms) that an object it
                // reads was loaded in counts as outdated at its next use:
                // the counts below are of plans made after the tick. The
                // server's clock has moved on once its uptime (in seconds)
                // is past what it was read as here.
                ASSERT_TRUE(clock_moved()) << c.name;
                continue;
            }
            std::string text = st.text;
            if (text.rfind("CREATE", 0) == 0 || text.rfind("INSERT", 0) == 0 || text.rfind("SELECT", 0) == 0) {
                EXPECT_EQ(statement(s[st.who], st.text), st.expect) << c.name << ": " << st.text;
                continue;
            }
            Reply rep = run_block(s[st.who], st.text);
            EXPECT_EQ(rep.answer, st.expect) << c.name << ": " << st.text << "\n" << rep.error;
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
            if (st.planned >= 0) {
                EXPECT_EQ(plannings(c.word), st.planned) << c.name << ": " << st.text;
            }
        }
        EXPECT_EQ(plannings(c.word), c.planned) << c.name << "\n" << log_text();
    }

    // Two sessions running one statement at once: each run takes the kept
    // plan, or plans for itself while the other runs it, and under
    // proc_reuse_cnt 1 plans are retired while the other session may still
    // run them. Every sum must come out right.
    for (const char* q :
         {"CREATE TABLE TC (K INT PRIMARY KEY, V INT)",
          "BEGIN FOR I IN 1 .. 50 LOOP INSERT INTO TC VALUES (I, I); END LOOP; END;",
          "CREATE PROCEDURE PC(N INT, R OUT VARCHAR) AS S INT := 0; X INT; BEGIN FOR I IN 1 .. N LOOP "
          "SELECT V INTO X FROM TC WHERE K = MOD(I, 50) + 1; S := S + X; END LOOP; R := S; END;"})
        ASSERT_EQ(run_block(s[0], q).error, "") << q;
    for (const char* reuse : {"1", "0"}) {
        ASSERT_EQ(run_block(s[0], std::string("SET PROC_REUSE_CNT TO ") + reuse).error, "");
        std::string got[2];
        std::thread runs[2];
        std::atomic<int> done{0};
        for (int i = 0; i < 2; i++)
            runs[i] = std::thread([this, &got, &done, i] {
                // The client library allocates in the thread's memory context.
                lm_test_attach_thread(1);
                if (RDBC* c = connect()) {
                    got[i] = run_block(c, "EXECUTE PC(2000, :r)").answer;
                    dl_close(c);
                }
                lm_test_detach_thread();
                done++;
            });
        // A run that hangs fails the case; stopping the server ends its
        // connection, so the thread can be joined.
        for (int w = 0; w < 3000 && done < 2; w++) usleep(100 * 1000);
        if (done < 2) {
            ADD_FAILURE() << "the runs of PC did not end in 300 s, proc_reuse_cnt " << reuse;
            srv.stop();
        }
        for (auto& t : runs) t.join();
        if (done < 2) return;
        for (int i = 0; i < 2; i++) EXPECT_EQ(got[i], "51000") << "proc_reuse_cnt " << reuse << ", session " << i;
    }
}

}  // namespace
