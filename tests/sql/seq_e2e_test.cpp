// Sequences over the wire against the real executable: CREATE and ALTER
// SEQUENCE with their defaults, limits and option conflicts, NEXTVAL and
// CURRVAL in SELECT in their three written forms, last values per session,
// and the texts CURRVAL refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/support/wire_request.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "tests/support/test_server.h"

namespace {

// "E<code>" of a failed statement (also when the error follows the
// description), else the first value of its first row ("-" NULL, "" none).
std::string run(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    std::string v;
    if (res->ok && dl_get_col_num(res) > 0) {
        bool first = true;
        for (Record* row; (row = dl_next_record(res)); first = false) {
            if (!first) continue;
            LMVar* c = &rec_cells(row)[0];
            if (var_is_null(c)) v = "-";
            else if (dl_get_col_typeid(res, 0) == 6) v = std::to_string(c->value.i8);
            else if (dl_get_col_typeid(res, 0) == 2) v = c->value.u8 ? "T" : "F";
            else if (dl_get_col_typeid(res, 0) == 30) v = std::string(var_data(c), c->len);
            else v = std::to_string(c->value.i4);
        }
    }
    if (!res->ok) {
        std::string e = res->err_text ? res->err_text : "";
        size_t end = e.find(']');
        return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
    }
    return v;
}

class SeqE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    SeqE2E() : ServerTest("e2e_seq_") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
    }
    // Values drawn by n SELECTs of seq.NEXTVAL, joined by ","; stops at the
    // first error ("E<code>").
    std::string draw(const std::string& seq, int n) {
        std::string out;
        for (int i = 0; i < n; i++) {
            std::string v = run(dba, "SELECT " + seq + ".NEXTVAL FROM DUAL");
            out += (out.empty() ? "" : ",") + v;
            if (v[0] == 'E') break;
        }
        return out;
    }
};

TEST_F(SeqE2E, DefinitionsAndValues) {
    struct Case {
        const char* options;
        const char* create;  // "" or "E<code>"
        int n;
        const char* values;
    } cases[] = {
        {"", "", 3, "1,2,3"},
        {"INCREMENT BY -1", "", 3, "-1,-2,-3"},
        {"MINVALUE 5 MAXVALUE 5 START WITH 5", "E7015", 0, ""},
        {"MINVALUE 1 MAXVALUE 10 CYCLE CACHE 11", "E7012", 0, ""},
        {"MINVALUE 1 MAXVALUE 3 NOCYCLE", "", 4, "1,2,3,E7011"},
        {"MINVALUE 1 MAXVALUE 10 NOCYCLE CACHE 5", "", 11, "1,2,3,4,5,6,7,8,9,10,E7011"},
        {"MINVALUE 1 MAXVALUE 10 START WITH 9 CYCLE CACHE 3", "", 6, "9,10,1,2,3,4"},
        {"MAXVALUE 100000000000000000000000000000 START WITH 9223372036854775806", "", 3,
         "9223372036854775806,9223372036854775807,E7011"},
        {"START WITH 9223372036854775803 CACHE 20", "", 6,
         "9223372036854775803,9223372036854775804,9223372036854775805,9223372036854775806,"
         "9223372036854775807,E7011"},
        {"START WITH 1 START WITH 2", "E7017", 0, ""},
        {"MAXVALUE 10 NOMAXVALUE", "E7016", 0, ""},
        {"CACHE 5 NOCACHE", "E7016", 0, ""},
        {"CYCLE NOCYCLE", "E7016", 0, ""},
        {"INCREMENT BY 0", "E7013", 0, ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        std::string name = "Q" + std::to_string(k++);
        EXPECT_EQ(c.create, run(dba, "CREATE SEQUENCE " + name + " " + c.options)) << c.options;
        if (c.n) {
            EXPECT_EQ(c.values, draw(name, c.n)) << c.options;
        }
    }
    // IF NOT EXISTS over an existing name: a notice, nothing changed.
    EXPECT_EQ("", run(dba, "CREATE SEQUENCE IF NOT EXISTS Q0 START WITH 50"));
    EXPECT_EQ("E9005", run(dba, "CREATE SEQUENCE Q0"));
    EXPECT_EQ("4", draw("Q0", 1));
    EXPECT_EQ("E7003", run(dba, "CREATE SEQUENCE \"$X\""));
    // ALTER: the next value comes from the new start.
    EXPECT_EQ("", run(dba, "ALTER SEQUENCE Q0 START WITH 100"));
    EXPECT_EQ("100,101", draw("Q0", 2));
    EXPECT_EQ("E7002", run(dba, "ALTER SEQUENCE NOSUCH START WITH 1"));
}

TEST_F(SeqE2E, NextvalFormsAndLastValues) {
    ASSERT_EQ("", run(dba, "CREATE SEQUENCE S CACHE 20"));
    EXPECT_EQ("E7019", run(dba, "SELECT S.CURRVAL FROM DUAL"));
    EXPECT_EQ("E7019", run(dba, "SELECT CURRVAL('S') FROM DUAL"));
    EXPECT_EQ("1", run(dba, "SELECT S.NEXTVAL FROM DUAL"));
    EXPECT_EQ("2", run(dba, "SELECT NEXTVAL('S') FROM DUAL"));
    EXPECT_EQ("3", run(dba, "SELECT NEXTVAL('SYSDBA.S') FROM DUAL"));
    EXPECT_EQ("3", run(dba, "SELECT S.CURRVAL FROM DUAL"));
    // Another session has its own last value and shares the batch.
    RDBC* other = login();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ("E7019", run(other, "SELECT CURRVAL('S') FROM DUAL"));
    EXPECT_EQ("4", run(other, "SELECT S.NEXTVAL FROM DUAL"));
    EXPECT_EQ("4", run(other, "SELECT CURRVAL('SYSDBA.S') FROM DUAL"));
    EXPECT_EQ("3", run(dba, "SELECT CURRVAL('S') FROM DUAL"));
    logout(other);

    std::string long_schema(128, 'A');
    struct Case {
        std::string text;
        const char* want;
    } texts[] = {{"''", "E7003"}, {"'.S'", "E4008"}, {"'NOSUCH.S'", "E4002"}, {"'NOSEQ'", "E7002"},
                 {"'" + long_schema + ".S'", "E19077"}};
    for (const Case& c : texts) EXPECT_EQ(c.want, run(dba, "SELECT CURRVAL(" + c.text + ") FROM DUAL")) << c.text;
    EXPECT_EQ("-", run(dba, "SELECT NEXTVAL(NULL, 5) FROM DUAL"));
    EXPECT_EQ('E', run(dba, "SELECT NOSEQ.NEXTVAL FROM DUAL")[0]) << "no such name";
    // The session is still in step after the errors.
    EXPECT_EQ("5", run(dba, "SELECT S.NEXTVAL FROM DUAL"));
}

// CURRVAL is computed with its row: after the same row's NEXTVAL it reads
// that row's value, in every written form and in a prepared statement run
// again. column.NEXTVAL draws from the column's own sequence.
TEST_F(SeqE2E, CurrvalFollowsTheRowsNextval) {
    ASSERT_EQ("", run(dba, "CREATE SEQUENCE S"));
    ASSERT_EQ("", run(dba, "CREATE TABLE R (ID INT IDENTITY, V INT)"));
    for (int i = 1; i <= 3; i++) ASSERT_EQ("", run(dba, "INSERT INTO R(V) VALUES(" + std::to_string(i) + ")"));
    struct Case {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT S.NEXTVAL, CURRVAL('S') FROM R ORDER BY V", "1,1;2,2;3,3;"},
        {"SELECT NEXTVAL('S'), S.CURRVAL, CURRVAL('SYSDBA.S') FROM DUAL", "4,4,4;"},
        {"SELECT CURRVAL('S') FROM DUAL", "4;"},
        {"SELECT ID.NEXTVAL FROM R WHERE V = 1", "4;"},
        {"SELECT R.ID.NEXTVAL, V FROM R WHERE V = 2", "5,2;"},
    };
    for (const Case& c : cases) {
        std::vector<WireMsg> reply = wire_call(dba, c.sql);
        EXPECT_EQ(c.rows, wire_rows(reply)) << c.sql << " " << wire_error(reply);
    }
    // The serial column's next insert continues after the values drawn.
    EXPECT_EQ("", run(dba, "INSERT INTO R(V) VALUES(4)"));
    EXPECT_EQ("6", run(dba, "SELECT ID FROM R WHERE V = 4"));
    EXPECT_EQ("E7004", run(dba, "SELECT V.NEXTVAL FROM R"));
    // A prepared CURRVAL reads the session's value at each call.
    EXPECT_EQ("", wire_error(wire_call(dba, "PREPARE C1 AS SELECT CURRVAL('S') FROM DUAL")));
    for (const char* want : {"5", "6"}) {
        EXPECT_EQ(want, run(dba, "SELECT S.NEXTVAL FROM DUAL"));
        EXPECT_EQ(std::string(want) + ";", wire_rows(wire_call(dba, "?C1")));
    }
}

// Serial columns: rows inserted without the column get 1, 2, 3 (one 'I'
// reply each); a rolled-back insert leaves a gap; TRUNCATE restarts both
// the ascending and the descending column; the hidden sequence cannot be
// dropped by name and goes with its table.
TEST_F(SeqE2E, SerialColumns) {
    ASSERT_EQ("", run(dba, "CREATE TABLE T (ID INT IDENTITY PRIMARY KEY, D BIGINT IDENTITY(-1, -1), V INT)"));
    for (int i = 1; i <= 3; i++) {
        DBLkResult* res = dl_direct_execute(dba, ("INSERT INTO T(V) VALUES(" + std::to_string(i * 10) + ")").c_str());
        ASSERT_EQ(res->ok, 1) << (res->err_text ? res->err_text : "");
        EXPECT_EQ(res->insert_count, 1);
    }
    EXPECT_EQ("3", run(dba, "SELECT MAX(ID) FROM T"));
    EXPECT_EQ("-3", run(dba, "SELECT MIN(D) FROM T"));
    EXPECT_EQ("", run(dba, "BEGIN"));
    EXPECT_EQ("", run(dba, "INSERT INTO T(V) VALUES(40)"));
    EXPECT_EQ("", run(dba, "ROLLBACK"));
    EXPECT_EQ("", run(dba, "INSERT INTO T(V) VALUES(50)"));
    EXPECT_EQ("5", run(dba, "SELECT ID FROM T WHERE V = 50")) << "the rolled-back row's value is not given again";
    // TRUNCATE restarts serial columns under MySQL compatibility.
    EXPECT_EQ("", run(dba, "SET COMPATIBLE_MODE TO MYSQL"));
    EXPECT_EQ("", run(dba, "TRUNCATE TABLE T"));
    EXPECT_EQ("", run(dba, "SET COMPATIBLE_MODE TO NONE"));
    EXPECT_EQ("", run(dba, "INSERT INTO T(V) VALUES(60)"));
    EXPECT_EQ("1", run(dba, "SELECT ID FROM T"));
    EXPECT_EQ("-1", run(dba, "SELECT D FROM T"));
    std::string seq = run(dba, "SELECT SEQ_NAME FROM SYS_SEQUENCES S, SYS_COLUMNS C, SYS_TABLES B WHERE "
                               "S.SEQ_ID = C.SERIAL_ID AND C.TABLE_ID = B.TABLE_ID AND B.TABLE_NAME = 'T' AND C.COL_NO = 0");
    ASSERT_EQ(0u, seq.rfind("$SYS_SEQ_", 0)) << seq;
    EXPECT_EQ("E7007", run(dba, "DROP SEQUENCE SYSDBA.\"" + seq + "\""));
    EXPECT_EQ("", run(dba, "DROP TABLE T"));
    EXPECT_EQ("", run(dba, "SELECT SEQ_NAME FROM SYS_SEQUENCES WHERE SEQ_NAME = '" + seq + "'"));
}

}  // namespace
