// Procedural code run inside a read-only command, over the wire against the
// real executable: a package's initialisation, a function's SELECT ... FOR
// UPDATE and its FOR UPDATE cursor, each reached from a client's SELECT, are
// refused (19200) in a read-only transaction and at isolation level 0
// before they write or lock, while code that only reads runs; in a
// read-write transaction such a write makes the transaction a writing one,
// which ROLLBACK undoes and COMMIT keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/procedural/pl_wire.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

class ReadOnlyE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    ReadOnlyE2E() : ServerTest("e2e_plro_") { share_server(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(""));
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        if (wire_run(dba, "CREATE TABLE RO_LOG (N INTEGER)") != 0) return;  // made by an earlier test
        for (const char* s :
             {"CREATE TABLE RO_ONE (N INTEGER)", "INSERT INTO RO_ONE VALUES (5)",
              // The initialisation of RW writes, that of RR only reads.
              "CREATE PACKAGE RW AS V INTEGER; FUNCTION F RETURN INTEGER; END;",
              "CREATE PACKAGE BODY RW AS FUNCTION F RETURN INTEGER AS BEGIN RETURN V; END; "
              "BEGIN V := 1; INSERT INTO RO_LOG VALUES (1); END;",
              "CREATE PACKAGE RR AS V INTEGER; FUNCTION F RETURN INTEGER; END;",
              "CREATE PACKAGE BODY RR AS FUNCTION F RETURN INTEGER AS BEGIN RETURN V; END; "
              "BEGIN SELECT N INTO V FROM RO_ONE; END;",
              "CREATE FUNCTION LOCK_INTO RETURN INTEGER AS V INTEGER; BEGIN "
              "SELECT N INTO V FROM RO_ONE FOR UPDATE; RETURN V; END;",
              "CREATE FUNCTION LOCK_CUR RETURN INTEGER AS CURSOR C IS SELECT N FROM RO_ONE FOR UPDATE; "
              "V INTEGER; BEGIN OPEN C; FETCH C INTO V; CLOSE C; RETURN V; END;",
              "CREATE FUNCTION READS RETURN INTEGER AS V INTEGER; BEGIN SELECT N INTO V FROM RO_ONE; "
              "RETURN V; END;"}) {
            Reply rep = run_block(dba, s);
            ASSERT_EQ(rep.error, "") << s;
        }
    }
    std::string logged() { return wire_one(dba, "SELECT COUNT(*) FROM RO_LOG"); }
    // The first cell of the one row of a query, or "E<code>" also when the
    // error comes with the rows.
    static std::string answer(RDBC* r, const char* sql) {
        DBLkResult* res = dl_direct_execute(r, sql);
        std::vector<std::string> rows;
        for (Record* row; res->ok && (row = dl_next_record(res));)
            rows.push_back(wire_cell(res, 0, &rec_cells(row)[0]));
        if (int code = wire_code(res)) return "E" + std::to_string(code);
        return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
    }
};

// Each query in a fresh session (a package initialises once per session),
// in both kinds of read-only transaction: what writes or locks is refused
// with nothing written, what reads runs, and the session goes on.
TEST_F(ReadOnlyE2E, WritesOfCodeInAReadOnlyCommandAreRefused) {
    struct Case {
        const char* query;
        const char* expect;
    } cases[] = {
        {"SELECT RW.F() FROM DUAL", "E19200"},
        {"SELECT LOCK_INTO() FROM DUAL", "E19200"},
        {"SELECT LOCK_CUR() FROM DUAL", "E19200"},
        {"BEGIN INSERT INTO RO_LOG VALUES (2); END;", "E19200"},
        {"SELECT RR.F() FROM DUAL", "5"},
        {"SELECT READS() FROM DUAL", "5"},
    };
    for (const char* mode : {"SET TRANSACTION ISOLATION LEVEL READ ONLY", "SET TRANSACTION READ ONLY"}) {
        for (const Case& c : cases) {
            RDBC* r = login(false);
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(wire_run(r, mode), 0) << mode << ": " << wire_last().error;
            EXPECT_EQ(answer(r, c.query), c.expect) << mode << ": " << c.query;
            EXPECT_EQ(wire_one(r, "SELECT N FROM RO_ONE"), "5") << mode << ": " << c.query;
            logout(r);
            EXPECT_EQ(logged(), "0") << mode << ": " << c.query;
        }
    }
    // Nothing was left locked either.
    EXPECT_EQ(wire_run(dba, "UPDATE RO_ONE SET N = 5"), 0) << wire_last().error;
}

// In a read-write transaction the write of a package's initialisation,
// reached from a SELECT, is the transaction's own: ROLLBACK undoes it and
// COMMIT keeps it, for other sessions to see.
TEST_F(ReadOnlyE2E, AWriteFromASelectMakesAWritingTransaction) {
    RDBC* r = login(false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(answer(r, "SELECT RW.F() FROM DUAL"), "1");
    EXPECT_EQ(wire_one(r, "SELECT COUNT(*) FROM RO_LOG"), "1");
    EXPECT_EQ(logged(), "0");
    ASSERT_EQ(wire_run(r, "ROLLBACK"), 0) << wire_last().error;
    EXPECT_EQ(logged(), "0");
    logout(r);

    r = login(false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(answer(r, "SELECT RW.F() FROM DUAL"), "1");
    ASSERT_EQ(wire_run(r, "COMMIT"), 0) << wire_last().error;
    EXPECT_EQ(logged(), "1");
    logout(r);
    ASSERT_EQ(wire_run(dba, "DELETE FROM RO_LOG"), 0) << wire_last().error;
}

// A write refused in a read-only transaction takes no lock first: another
// session can still lock the table in SHARE mode, which a kept row
// exclusive lock would block.
TEST_F(ReadOnlyE2E, ARefusedWriteHoldsNoLock) {
    struct Case {
        const char* write;
        const char* table;
    } cases[] = {
        {"BEGIN INSERT INTO RO_LOG VALUES (2); END;", "RO_LOG"},
        {"BEGIN EXECUTE IMMEDIATE 'INSERT INTO RO_LOG VALUES (3)'; END;", "RO_LOG"},
        // Reached from a client's SELECT: a package's initialisation, a
        // function's SELECT ... FOR UPDATE and its FOR UPDATE cursor.
        {"SELECT RW.F() FROM DUAL", "RO_LOG"},
        {"SELECT LOCK_INTO() FROM DUAL", "RO_ONE"},
        {"SELECT LOCK_CUR() FROM DUAL", "RO_ONE"},
    };
    for (const Case& c : cases) {
        RDBC* r = login(false);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(wire_run(r, "SET TRANSACTION READ ONLY"), 0) << wire_last().error;
        EXPECT_EQ(answer(r, c.write), "E19200") << c.write;
        std::string lock = std::string("LOCK TABLE ") + c.table + " IN SHARE MODE NOWAIT";
        EXPECT_EQ(wire_run(dba, lock.c_str()), 0) << c.write << ": " << wire_last().error;
        EXPECT_EQ(wire_run(dba, "COMMIT"), 0) << wire_last().error;
        logout(r);
    }
    EXPECT_EQ(logged(), "0");
}

}  // namespace
