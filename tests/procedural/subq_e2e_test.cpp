// Sub-queries inside procedural expressions, over the wire against the real
// executable: scalar sub-queries (no row is NULL, two rows an error the
// body can catch), EXISTS, IN, ANY and ALL with their three-valued results,
// binds from the body's variables, and the implicit cursor's attributes
// left as the last statement set them. Each block writes its answer into
// the request parameter :r (CHAR); a failed block answers "E<code>". One
// server for the program; each test its own tables.
#include <gtest/gtest.h>

#include <string>

#include "links/native.h"
#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"

namespace {

struct Case {
    const char* block;
    const char* expect;  // the text of :r, "-" NULL, "E<code>" an error, "" :r not set
};

class SubqE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    SubqE2E() : ServerTest("e2e_plsubq_") {
        set_password("GUEST", "guest pw");
        share_server();
    }
    void boot(std::initializer_list<const char*> setup) {
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        for (const char* s : setup) {
            Reply rep = run_block(dba, s);
            ASSERT_EQ(rep.error, "") << s;
        }
    }
    void check(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) {
            Reply rep = run_block(dba, cases[i].block);
            EXPECT_EQ(rep.answer, cases[i].expect) << cases[i].block << "\n" << rep.error;
            if (rep.answer.rfind("connection lost", 0) == 0) {
                ADD_FAILURE() << srv.out();
                return;
            }
        }
        EXPECT_EQ(run_block(dba, "BEGIN :r := 'alive'; END;").answer, "alive");
    }
};

TEST_F(SubqE2E, SubQueriesInExpressions) {
    ASSERT_NO_FATAL_FAILURE(boot({"CREATE TABLE SQ (ID INTEGER, NAME VARCHAR(20))",
                                  "INSERT INTO SQ VALUES (1, 'one')", "INSERT INTO SQ VALUES (2, 'two')",
                                  "INSERT INTO SQ VALUES (3, NULL)", "CREATE TABLE SQN (ID INTEGER)",
                                  "INSERT INTO SQN VALUES (1)", "INSERT INTO SQN VALUES (NULL)"}));
    const Case cases[] = {
        // Scalar sub-queries: a value, no row NULL, a variable as a bind,
        // in a larger expression, and SELECT without FROM as assignments.
        {"DECLARE n INTEGER; BEGIN n := (SELECT COUNT(*) FROM SQ); :r := n; END;", "3"},
        {"DECLARE s VARCHAR(20) := 'x'; BEGIN s := (SELECT NAME FROM SQ WHERE ID = 9); :r := NVL(s, 'null'); END;",
         "null"},
        {"DECLARE k INTEGER := 2; BEGIN :r := (SELECT NAME FROM SQ WHERE ID = k) || '/' || "
         "((SELECT MAX(ID) FROM SQ WHERE ID < k) + 10); END;",
         "two/11"},
        {"DECLARE m INTEGER; BEGIN SELECT (SELECT MAX(ID) FROM SQ) INTO m; :r := m; END;", "3"},
        // Two rows: an error of the statement, which the body's handlers see.
        {"DECLARE s VARCHAR(20); BEGIN s := (SELECT NAME FROM SQ); :r := 'no'; END;", "E16031"},
        {"DECLARE s VARCHAR(20); BEGIN s := (SELECT NAME FROM SQ); :r := 'no'; "
         "EXCEPTION WHEN OTHERS THEN :r := 'caught'; END;",
         "caught"},
        // EXISTS and NOT EXISTS as conditions and as values.
        {"DECLARE k INTEGER := 2; BEGIN IF EXISTS (SELECT 1 FROM SQ WHERE ID = k) THEN :r := 'yes'; "
         "ELSE :r := 'no'; END IF; END;",
         "yes"},
        {"DECLARE k INTEGER := 7; BEGIN IF NOT EXISTS (SELECT 1 FROM SQ WHERE ID = k) THEN :r := 'none'; END IF; END;",
         "none"},
        {"DECLARE b BOOLEAN; BEGIN b := (EXISTS (SELECT 1 FROM SQ WHERE ID > 5)); "
         ":r := CASE WHEN b THEN 't' WHEN NOT b THEN 'f' END; END;",
         "f"},
        // IN and NOT IN are three-valued: a NULL probe, or no match beside
        // a NULL of the sub-query, is unknown and takes neither branch.
        {"DECLARE k INTEGER := 1; BEGIN IF k IN (SELECT ID FROM SQ) THEN :r := 'in'; END IF; END;", "in"},
        {"DECLARE k INTEGER; b BOOLEAN; BEGIN b := (k IN (SELECT ID FROM SQ)); "
         ":r := CASE WHEN b IS NULL THEN 'unknown' END; END;",
         "unknown"},
        {"DECLARE b BOOLEAN := TRUE; BEGIN SELECT 5 IN (SELECT ID FROM SQN) INTO b FROM SQ WHERE ID = 1; "
         ":r := CASE WHEN b IS NULL THEN 'unknown' END; END;",
         "unknown"},
        {"DECLARE TYPE rt IS RECORD (b BOOLEAN); rec rt; BEGIN "
         "SELECT 5 IN (SELECT ID FROM SQN) INTO rec FROM SQ WHERE ID = 1; "
         ":r := CASE WHEN rec.b IS NULL THEN 'unknown' END; END;",
         "unknown"},
        {"DECLARE k INTEGER := 5; BEGIN IF k NOT IN (SELECT ID FROM SQN) THEN :r := 'not in'; "
         "ELSIF k IN (SELECT ID FROM SQN) THEN :r := 'in'; ELSE :r := 'neither'; END IF; END;",
         "neither"},
        {"DECLARE k INTEGER := 5; BEGIN IF k > ALL (SELECT ID FROM SQ) THEN :r := 'above'; END IF; END;", "above"},
        {"DECLARE k INTEGER := 2; BEGIN IF k < ANY (SELECT ID FROM SQ) THEN :r := 'below one'; END IF; END;",
         "below one"},
        // Run at each evaluation, seeing the rows of the moment.
        {"DECLARE i INTEGER := 0; BEGIN WHILE (SELECT COUNT(*) FROM SQ) < 5 LOOP i := i + 1; "
         "INSERT INTO SQ VALUES (10 + i, 'added'); END LOOP; :r := i; END;",
         "2"},
        // SQL%ROWCOUNT and SQL%FOUND still speak of the last statement.
        {"BEGIN UPDATE SQ SET NAME = 'again' WHERE ID > 10; "
         "IF (SELECT COUNT(*) FROM SQ WHERE ID = 99) = 0 THEN :r := SQL%ROWCOUNT || "
         "CASE WHEN SQL%FOUND THEN 'f' ELSE 'nf' END; END IF; END;",
         "2f"},
        // An error inside the sub-query is catchable and leaves the body's
        // stack as it was: the loop goes on.
        {"DECLARE n INTEGER := 0; BEGIN FOR i IN 1 .. 3 LOOP BEGIN n := n + (SELECT 10 / (ID - 1) FROM SQ WHERE ID = i); "
         "EXCEPTION WHEN OTHERS THEN n := n + 100; END; END LOOP; :r := n; END;",
         "115"},
        // Analysis errors are compile errors: nothing of the block runs.
        {"DECLARE n INTEGER; BEGIN :r := 'ran'; n := (SELECT NOSUCH FROM SQ); END;", "E19212"},
        {"DECLARE n INTEGER; BEGIN :r := 'ran'; n := (SELECT 1 FROM NOSUCH); END;", "E19212"},
    };
    check(cases, sizeof cases / sizeof *cases);

}

// The sub-query's rights are the block's: a user without SELECT on the
// table is refused before anything of the block runs, and a stored
// procedure reads it with its owner's rights.
TEST_F(SubqE2E, RightsAndStoredRoutines) {
    ASSERT_NO_FATAL_FAILURE(boot({"CREATE TABLE SQR (ID INTEGER)", "INSERT INTO SQR VALUES (4)",
                                  "CREATE TABLE SQLOG (N INTEGER)"}));
    Reply made = run_block(dba,
                           "CREATE PROCEDURE SQ_LOG(LO IN INTEGER) AS N INTEGER; BEGIN "
                           "N := (SELECT COUNT(*) FROM SQR WHERE ID >= LO); INSERT INTO SQLOG VALUES (N); END;");
    ASSERT_EQ(made.error, "");
    ASSERT_EQ(run_block(dba, "GRANT EXECUTE ON SQ_LOG TO GUEST").error, "");
    RDBC* guest = login_as("GUEST");
    ASSERT_NE(guest, nullptr);
    const char* logged = "DECLARE n INTEGER; BEGIN SELECT SUM(N) INTO n FROM SQLOG; :r := NVL(n, -1); END;";
    Reply refused = run_block(guest, "DECLARE n INTEGER; BEGIN EXECUTE SYSDBA.SQ_LOG(1); "
                                     "n := (SELECT COUNT(*) FROM SYSDBA.SQR); :r := n; END;");
    EXPECT_EQ(refused.answer, "E18012") << refused.error;
    EXPECT_EQ(run_block(dba, logged).answer, "-1");
    Reply ran = run_block(guest, "EXECUTE SYSDBA.SQ_LOG(1)");
    EXPECT_EQ(ran.error, "");
    EXPECT_EQ(run_block(dba, logged).answer, "1");
}

}  // namespace
