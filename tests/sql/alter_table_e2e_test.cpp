// ALTER TABLE and RENAME over the wire against the real executable: the
// frame's sub-commands, column changes that rewrite the catalogue only (and
// the refusal of those that would copy the rows), constraints switched on,
// off and dropped, renames; catalogue rows read back with SELECT, and the
// state after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

const char* const kPassword = "Dba pass 1";
typedef std::vector<std::string> Rows;

std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_BOOL:
    case TYPE_I1: return std::to_string(v->value.i1);
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

// "" for success, else "E<code>" of the error ("?<text>" when it has none).
std::string code_of(DBLkResult* res) {
    if (res->ok) return "";
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find_first_of("] ");
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

class AlterTableE2E : public ServerTest {
  protected:
    AlterTableE2E() : ServerTest("e2e_alt_", kPassword) {}
    RDBC* r = nullptr;
    void SetUp() override {
        start();
        r = login(true);
        ASSERT_NE(r, nullptr) << srv.out();
    }
    std::string code(const std::string& sql, RDBC* on = nullptr) {
        return code_of(dl_direct_execute(on ? on : r, sql.c_str()));
    }
    void ok(const std::string& sql) { ASSERT_EQ(code(sql), "") << sql; }
    Rows rows(const std::string& sql, RDBC* on = nullptr) {
        Rows out;
        DBLkResult* res = dl_direct_execute(on ? on : r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << (res->err_text ? res->err_text : "");
        if (!res->ok) return out;
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        return out;
    }
    std::string one(const std::string& sql) {
        Rows v = rows(sql);
        return v.empty() ? "" : v[0];
    }
    std::string columns(const char* table) {
        Rows v = rows(std::string("SELECT C.COL_NO, C.COL_NAME, C.TYPE_NAME, C.SCALE, C.NOT_NULL FROM SYS_COLUMNS C, "
                                  "SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND T.TABLE_NAME = '") +
                      table + "' ORDER BY 1");
        std::string out;
        for (const std::string& x : v) out += (out.empty() ? "" : " ") + x;
        return out;
    }
    // The server's error output and logs, shown when an environment variable asks.
    void show_logs() {
        if (!getenv("ALT_SHOW_LOGS")) return;
        for (const char* f : {"/srv.err", "/LMLOG/TRACE.LOG", "/LMLOG/ERROR.LOG", "/LMLOG/EVENT.LOG"}) {
            std::string cmd = "echo '== " + std::string(f) + "'; cat '" + srv.root + f + "' 2>/dev/null | tail -40";
            (void)!system(cmd.c_str());
        }
    }
    std::string store(const char* table) {
        return one(std::string("SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = '") + table + "'");
    }
};

// Sub-commands of the frame.
TEST_F(AlterTableE2E, FrameSubCommands) {
    ok("CREATE TABLE T (A INT, B VARCHAR(10))");
    ok("INSERT INTO T VALUES (1, 'x')");
    std::string cols = columns("T");
    EXPECT_EQ(code("ALTER TABLE T REOPEN"), "");
    EXPECT_EQ(columns("T"), cols);
    EXPECT_EQ(rows("SELECT A, B FROM T"), (Rows{"1|x"}));
    EXPECT_EQ(code("ALTER TABLE T DISABLE SELECT, UPDATE"), "E5171");
    std::string mask = one("SELECT ACL_MASK FROM SYS_TABLES WHERE TABLE_NAME = 'T'");
    ok("ALTER TABLE T DISABLE UPDATE, DELETE");
    EXPECT_EQ(one("SELECT ACL_MASK FROM SYS_TABLES WHERE TABLE_NAME = 'T'"), std::to_string(std::stoi(mask) & ~0xA));
    ok("ALTER TABLE T ENABLE UPDATE, DELETE");
    EXPECT_EQ(one("SELECT ACL_MASK FROM SYS_TABLES WHERE TABLE_NAME = 'T'"), mask);
    EXPECT_EQ(code("ALTER TABLE T MODIFY CONSTRAINT C1 DISABLE"), "E19067");
    EXPECT_EQ(code("ALTER TABLE SYS_TABLES REOPEN"), "E5072");
    EXPECT_EQ(code("ALTER TABLE NOSUCH REOPEN"), "E5021");
    ok("ALTER TABLE T SET OFFLINE");
    EXPECT_EQ(one("SELECT ONLINE FROM SYS_TABLES WHERE TABLE_NAME = 'T'"), "0");
    ok("ALTER TABLE T SET ONLINE");
    EXPECT_EQ(one("SELECT ONLINE FROM SYS_TABLES WHERE TABLE_NAME = 'T'"), "1");
}

// Another session's open transaction on the table makes ALTER wait, then
// fail within its wait.
TEST_F(AlterTableE2E, WaitsForAnotherTransaction) {
    ok("CREATE TABLE T (A INT)");
    RDBC* w = connect("SYSDBA", false);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(code("INSERT INTO T VALUES (1)", w), "");
    std::string got = code("ALTER TABLE T ADD B INT WAIT 500");
    EXPECT_TRUE(got == "E14011" || got == "E5263") << got;
    EXPECT_EQ(code("COMMIT", w), "");
    dl_close(w);
    ok("ALTER TABLE T ADD B INT WAIT 500");
}

// Column changes that rewrite only the catalogue, with data in the table;
// those that would copy the rows are refused with nothing changed.
TEST_F(AlterTableE2E, ColumnChanges) {
    ok("CREATE TABLE T (ID INT PRIMARY KEY, I INT, V VARCHAR(10), C CHAR(10), N NUMERIC(10,2), Z VARCHAR(10), "
       "Y INT)");
    ok("CREATE INDEX T_V ON T (V)");
    ok("INSERT INTO T VALUES (1, 5, 'abcdefgh', 'c', 1.5, NULL, 1), (2, NULL, 'x', 'd', 2.25, NULL, 2)");
    // moved: the statement gave the table new stores (its rows copied).
    struct Case {
        const char* stmt;
        const char* err;
        bool moved;
    } cases[] = {
        {"ALTER TABLE T ALTER I INTEGER", "", false},  // notice 16016, nothing changes
        {"ALTER TABLE T ALTER V VARCHAR(20)", "", false},
        {"ALTER TABLE T ALTER C CHAR(20)", "", true},
        {"ALTER TABLE T ALTER N NUMERIC(12,2)", "", true},
        {"ALTER TABLE T ALTER I BIGINT", "", true},
        {"ALTER TABLE T ADD D INT DEFAULT 7", "", true},
        {"ALTER TABLE T ALTER V VARCHAR(5)", "E16038", false},
        {"ALTER TABLE T ALTER V VARCHAR(8) FORCE", "", true},  // converts the values
        {"ALTER TABLE T ALTER Z VARCHAR(5)", "", false},  // a column NULL everywhere
        {"ALTER TABLE T ALTER Z VARCHAR(3) FORCE", "", false},
        {"ALTER TABLE T DROP COLUMN Y", "", true},
        {"ALTER TABLE T ALTER V DATE", "E16017", false},
        {"ALTER TABLE T ALTER I INT[]", "E17115", false},
        {"ALTER TABLE T DROP COLUMN I, I", "E16019", false},
        {"ALTER TABLE T DROP COLUMN NOSUCH", "E16007", false},
        {"ALTER TABLE T DROP COLUMN ID, I, V, C, N, Z, D", "E5040", false},
        {"ALTER TABLE T ADD I INT", "E16008", false},
        {"ALTER TABLE T ALTER ID DROP NOT NULL", "E13009", false},
        {"ALTER TABLE T ADD E INT", "", false},
        {"ALTER TABLE T ADD UNIQUE (ID)", "E21060", false},
        {"ALTER TABLE T ALTER I SET NOT NULL", "E16005", false},
        {"ALTER TABLE T ALTER N SET NOT NULL", "", false},
        {"ALTER TABLE T ALTER N SET DEFAULT 3.5", "", false},
        {"ALTER TABLE T ADD W INT NOT NULL", "E16005", false},
        {"ALTER TABLE T ADD W INT DEFAULT 9 NOT NULL", "", true},
    };
    for (const Case& c : cases) {
        std::string before = store("T");
        EXPECT_EQ(code(c.stmt), c.err) << c.stmt;
        EXPECT_EQ(store("T") != before, c.moved) << c.stmt;
    }
    EXPECT_EQ(columns("T"),
              "0|ID|INTEGER|-1|1 1|I|BIGINT|-1|0 2|V|CHAR|8|0 3|C|CHAR|20|0 4|N|NUMERIC|786434|1 5|Z|CHAR|3|0 "
              "6|D|INTEGER|-1|0 7|E|INTEGER|-1|0 8|W|INTEGER|-1|1");
    Rows want{"1|5|abcdefgh|c|1.5|-|7|-|9", "2|-|x|d|2.25|-|7|-|9"};
    EXPECT_EQ(rows("SELECT ID, I, V, C, CAST(N AS VARCHAR(20)), Z, D, E, W FROM T ORDER BY ID"), want);
    // The indexes cover the copied rows.
    EXPECT_EQ(rows("SELECT ID, V FROM T WHERE V = 'x'"), (Rows{"2|x"}));
    EXPECT_EQ(rows("SELECT ID FROM T WHERE ID = 1"), (Rows{"1"}));
    EXPECT_EQ(code("INSERT INTO T (ID, N) VALUES (1, 1)"), "E13001");
    ok("INSERT INTO T (ID, V) VALUES (3, 'eight ok')");
    EXPECT_EQ(one("SELECT CAST(N AS VARCHAR(20)) FROM T WHERE ID = 3"), "3.5");
    EXPECT_EQ(code("INSERT INTO T (ID, N) VALUES (4, NULL)"), "E16005");
    // A serial column takes no default.
    ok("CREATE TABLE S (ID INT IDENTITY(1, 1), A INT)");
    EXPECT_EQ(code("ALTER TABLE S ALTER ID SET DEFAULT 5"), "E5169");
    // An identity column added with a negative step yields values.
    ok("CREATE TABLE G (A INT)");
    ok("ALTER TABLE G ADD K BIGINT IDENTITY(100, -1)");
    ok("INSERT INTO G (A) VALUES (1), (2)");
    EXPECT_EQ(rows("SELECT A, K FROM G ORDER BY A"), (Rows{"1|100", "2|99"}));
    // A default that reads a sequence keeps it.
    ok("CREATE SEQUENCE SQ");
    ok("ALTER TABLE G ADD Q INT");
    ok("ALTER TABLE G ALTER Q SET DEFAULT SQ.NEXTVAL");
    EXPECT_EQ(code("DROP SEQUENCE SQ"), "E7008");

    // After a restart the catalogue gives the same table.
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rows("SELECT ID, V, CAST(N AS VARCHAR(20)), D, W FROM T ORDER BY ID"),
              (Rows{"1|abcdefgh|1.5|7|9", "2|x|2.25|7|9", "3|eight ok|3.5|7|9"}));
    EXPECT_EQ(rows("SELECT ID FROM T WHERE V = 'eight ok'"), (Rows{"3"}));
    EXPECT_EQ(code("INSERT INTO T (ID, N) VALUES (4, NULL)"), "E16005");
}

// Key constraints over an existing index read the rows first; CHECK and
// foreign keys over the rows there are.
TEST_F(AlterTableE2E, NewConstraintsMeetTheRows) {
    ok("CREATE TABLE T (A INT, B INT)");
    ok("CREATE INDEX T_A ON T (A)");
    ok("INSERT INTO T VALUES (1, 1), (1, 2), (2, 3)");
    std::string idx = "SELECT IS_PRIMARY, IS_UNIQUE FROM SYS_INDEXES WHERE INDEX_NAME = 'T_A'";
    std::string before = one(idx);
    EXPECT_EQ(code("ALTER TABLE T ADD PRIMARY KEY (A)"), "E13001");
    EXPECT_EQ(code("ALTER TABLE T ADD UNIQUE (A)"), "E13001");
    EXPECT_EQ(one(idx), before);
    ok("DELETE FROM T WHERE B = 2");
    ok("INSERT INTO T VALUES (NULL, 4)");
    EXPECT_EQ(code("ALTER TABLE T ADD PRIMARY KEY (A)"), "E16005");
    EXPECT_EQ(one(idx), before);
    ok("ALTER TABLE T ADD CONSTRAINT UA UNIQUE (A)");
    EXPECT_EQ(one(idx), "0|1");
    EXPECT_EQ(code("INSERT INTO T VALUES (1, 9)"), "E13001");
    // A new index over duplicates fails its build.
    EXPECT_EQ(code("ALTER TABLE T ADD UNIQUE (B, A)"), "");
    ok("INSERT INTO T VALUES (5, 3)");
    // The failed build leaves no store behind.
    size_t stores = rows("SHOW GSTORES").size();
    EXPECT_EQ(code("ALTER TABLE T ADD CONSTRAINT UB UNIQUE (B)"), "E13001");
    EXPECT_EQ(rows("SHOW GSTORES").size(), stores);
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_CONSTRAINTS WHERE CONS_NAME = 'UB'"), "0");
    EXPECT_EQ(code("ALTER TABLE T ADD CONSTRAINT CK CHECK (B < 3)"), "E5217");
    ok("ALTER TABLE T ADD CONSTRAINT CK CHECK (B < 10)");
    EXPECT_EQ(code("INSERT INTO T VALUES (7, 11)"), "E13008");

    ok("CREATE TABLE P (ID INT PRIMARY KEY)");
    ok("INSERT INTO P VALUES (1), (2), (5)");
    EXPECT_EQ(code("ALTER TABLE T ADD CONSTRAINT FK1 FOREIGN KEY (B) REFERENCES P(ID)"), "E13005");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_CONSTRAINTS WHERE CONS_NAME = 'FK1'"), "0");
    ok("ALTER TABLE T ADD CONSTRAINT FK1 FOREIGN KEY (A) REFERENCES P(ID)");
    EXPECT_EQ(code("INSERT INTO T VALUES (8, 1)"), "E13005");
    EXPECT_EQ(code("DELETE FROM P"), "E5058");
    // A self-referencing key over the table's own primary key.
    ok("CREATE TABLE S (ID INT PRIMARY KEY, UP INT)");
    ok("ALTER TABLE S ADD FOREIGN KEY (UP) REFERENCES S");
    ok("INSERT INTO S VALUES (1, NULL), (2, 1)");
    EXPECT_EQ(code("INSERT INTO S VALUES (3, 9)"), "E13005");
    EXPECT_EQ(code("ALTER TABLE S ADD FOREIGN KEY (UP) REFERENCES S(UP)"), "E5017");
}

TEST_F(AlterTableE2E, ConstraintsEnableDisableDrop) {
    ok("CREATE TABLE P (ID INT CONSTRAINT PK PRIMARY KEY, V INT CONSTRAINT VNN NOT NULL, W INT, "
       "CONSTRAINT UW UNIQUE (W))");
    ok("CREATE TABLE C (ID INT, PID INT CONSTRAINT FK REFERENCES P(ID))");
    ok("INSERT INTO P VALUES (1, 1, 1), (2, 2, 2)");
    ok("INSERT INTO C VALUES (1, 1)");
    auto enabled = [&](const char* name) {
        return one(std::string("SELECT ENABLE FROM SYS_CONSTRAINTS WHERE CONS_NAME = '") + name + "'");
    };
    EXPECT_EQ(code("ALTER TABLE P DROP CONSTRAINT UW, NOSUCH"), "E13010");
    EXPECT_EQ(enabled("UW"), "1");
    EXPECT_EQ(code("ALTER TABLE P DISABLE CONSTRAINT PK"), "E13096");
    ok("ALTER TABLE P DISABLE CONSTRAINT PK CASCADE");
    EXPECT_EQ(enabled("PK"), "0");
    EXPECT_EQ(enabled("FK"), "0");
    ok("INSERT INTO C VALUES (2, 9)");  // the key is off
    ok("INSERT INTO P VALUES (1, 3, 3)");  // and so is the kept index's uniqueness
    EXPECT_EQ(code("ALTER TABLE P ENABLE CONSTRAINT PK"), "E13001");
    ok("DELETE FROM P WHERE V = 3");
    ok("ALTER TABLE P ENABLE CONSTRAINT PK");
    EXPECT_EQ(code("INSERT INTO P VALUES (1, 4, 4)"), "E13001");
    EXPECT_EQ(code("ALTER TABLE C ENABLE CONSTRAINT FK"), "E13005");
    EXPECT_EQ(enabled("FK"), "0");
    ok("DELETE FROM C WHERE PID = 9");
    ok("ALTER TABLE C ENABLE CONSTRAINT FK");
    EXPECT_EQ(enabled("FK"), "1");
    // A key disabled with its index dropped cannot come back.
    ok("ALTER TABLE P DISABLE CONSTRAINT UW DROP INDEX");
    EXPECT_EQ(code("ALTER TABLE P ENABLE CONSTRAINT UW"), "E13095");
    EXPECT_EQ(code("ALTER TABLE P DROP CONSTRAINT PK"), "E13011");
    ok("ALTER TABLE P DROP CONSTRAINT PK CASCADE");
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_CONSTRAINTS WHERE CONS_NAME IN ('PK', 'FK')"), "0");
}

TEST_F(AlterTableE2E, Rename) {
    ok("CREATE TABLE T (A INT, B INT CHECK (B > 0), \"Odd \"\"name\" INT)");
    ok("CREATE INDEX T_A ON T (A)");
    ok("INSERT INTO T VALUES (1, 1, 1)");
    ok("CREATE TABLE U (X INT)");
    EXPECT_EQ(code("ALTER TABLE T RENAME TO U"), "E9005");
    EXPECT_EQ(code("ALTER TABLE T RENAME COLUMN A TO B"), "E16008");
    EXPECT_EQ(code("ALTER TABLE T RENAME COLUMN A TO A"), "E16008");
    EXPECT_EQ(code("ALTER TABLE T RENAME COLUMN NOSUCH TO Q"), "E16024");
    ok("ALTER TABLE T RENAME COLUMN A TO AA");
    ok("ALTER TABLE T RENAME COLUMN B TO BB");
    ok("ALTER TABLE T RENAME COLUMN \"Odd \"\"name\" TO \"New \"\"one\"");
    ok("ALTER TABLE T RENAME TO \"T 2\"");
    EXPECT_EQ(code("SELECT A FROM \"T 2\""), "E10049");
    auto check = [&] {
        EXPECT_NE(code("SELECT * FROM T"), "");
        EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'T'"), "0");
        EXPECT_EQ(rows("SELECT AA, BB, \"New \"\"one\" FROM \"T 2\" WHERE AA = 1"), (Rows{"1|1|1"}));
        EXPECT_EQ(one("SELECT KEYS FROM SYS_INDEXES WHERE INDEX_NAME = 'T_A'"), "\"AA\"");
        EXPECT_EQ(code("INSERT INTO \"T 2\" VALUES (2, -1, 0)"), "E13008");
    };
    check();
    // A session's temporary table is renamed in the session alone.
    ok("CREATE TEMPORARY TABLE L (K INT, M INT)");
    ok("INSERT INTO L VALUES (1, 2)");
    EXPECT_EQ(code("ALTER TABLE L RENAME COLUMN K TO M"), "E16008");
    EXPECT_EQ(code("ALTER TABLE L RENAME COLUMN X TO Y"), "E16024");
    ok("ALTER TABLE L RENAME COLUMN K TO K2");
    ok("ALTER TABLE L RENAME TO L2");
    EXPECT_EQ(rows("SELECT K2, M FROM L2"), (Rows{"1|2"}));
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    check();
}

}  // namespace

// OWNER TO, then reads of the moved table and of the catalogue, several
// times in one server: every pass gives the same answers.
TEST_F(AlterTableE2E, OwnerToRepeated) {
    std::string ssso = one("SELECT SCHEMA_ID FROM SYS_SCHEMAS WHERE SCHEMA_NAME = 'SYSSSO'");
    ASSERT_NE(ssso, "");
    for (int i = 0; i < 6; i++) {
        std::string t = "O" + std::to_string(i);
        ok("CREATE TABLE " + t + " (A INT)");
        ok("INSERT INTO " + t + " VALUES (1)");
        ok("ALTER TABLE " + t + " OWNER TO SYSSSO");
        EXPECT_EQ(one("SELECT SCHEMA_ID FROM SYS_TABLES WHERE TABLE_NAME = '" + t + "'"), ssso) << t;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM SYSSSO." + t), (Rows{"1"})) << t;
        EXPECT_EQ(code("SELECT COUNT(*) FROM SYSDBA." + t), "E5021") << t;
        EXPECT_EQ(rows("SELECT T.TABLE_NAME, S.SCHEMA_NAME FROM SYS_TABLES T, SYS_SCHEMAS S WHERE "
                       "T.SCHEMA_ID = S.SCHEMA_ID AND T.TABLE_NAME IN ('" + t + "', 'NOSUCH')"),
                  (Rows{t + "|SYSSSO"}))
            << t;
    }
    // After a restart the moved tables are read from the catalogue alone.
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 6; i++) {
        std::string t = "O" + std::to_string(i);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM SYSSSO." + t), (Rows{"1"})) << t;
        EXPECT_EQ(code("SELECT COUNT(*) FROM SYSDBA." + t), "E5021") << t;
    }
    show_logs();
}

// A schema made by statement, then ALTER of a table in it, several times.
TEST_F(AlterTableE2E, AlterInNewSchemaRepeated) {
    for (int i = 0; i < 6; i++) {
        std::string s = "S" + std::to_string(i);
        ok("CREATE SCHEMA " + s);
        ok("CREATE TABLE " + s + ".X (A INT)");
        ok("ALTER TABLE " + s + ".X ADD B INT");
        EXPECT_EQ(rows("SELECT T.TABLE_NAME, S.SCHEMA_NAME FROM SYS_TABLES T, SYS_SCHEMAS S WHERE "
                       "T.SCHEMA_ID = S.SCHEMA_ID AND T.TABLE_NAME IN ('X') AND S.SCHEMA_NAME = '" + s + "'"),
                  (Rows{"X|" + s}))
            << s;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM " + s + ".X"), (Rows{"0"})) << s;
    }
    show_logs();
}

// OWNER TO after an ALTER that failed waiting for another session's
// transaction, several times.
TEST_F(AlterTableE2E, OwnerToAfterFailedWaitRepeated) {
    for (int i = 0; i < 4; i++) {
        std::string t = "T" + std::to_string(i), o = "O" + std::to_string(i);
        ok("CREATE TABLE " + t + " (A INT)");
        RDBC* w = connect("SYSDBA", false);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(code("INSERT INTO " + t + " VALUES (1)", w), "");
        std::string got = code("ALTER TABLE " + t + " ADD B INT WAIT 500");
        EXPECT_TRUE(got == "E14011" || got == "E5263") << got;
        EXPECT_EQ(code("COMMIT", w), "");
        dl_close(w);
        ok("ALTER TABLE " + t + " ADD B INT WAIT 500");
        ok("CREATE TABLE " + o + " (A INT)");
        ok("INSERT INTO " + o + " VALUES (1)");
        ok("ALTER TABLE " + o + " OWNER TO SYSSSO");
        EXPECT_EQ(rows("SELECT T.TABLE_NAME, S.SCHEMA_NAME FROM SYS_TABLES T, SYS_SCHEMAS S WHERE "
                       "T.SCHEMA_ID = S.SCHEMA_ID AND T.TABLE_NAME IN ('" + o + "', '" + t + "') ORDER BY 1"),
                  (Rows{o + "|SYSSSO", t + "|SYSDBA"}))
            << o;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM SYSSSO." + o), (Rows{"1"})) << o;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM " + t), (Rows{"1"})) << t;
    }
    show_logs();
}
