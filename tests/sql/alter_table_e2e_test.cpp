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
#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/shared_tables.h"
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
    // The tests run one after another on one server: each begins without
    // the tables of SYSDBA that an earlier test left (they share names);
    // the tables moved to SYSSSO have names of their own test.
    AlterTableE2E() : ServerTest("e2e_alt_", kPassword) {
        set_password("SYSSSO", "Sso pass 1");
        share_server();
    }
    RDBC* r = nullptr;
    void SetUp() override {
        start();
        r = login(true);
        ASSERT_NE(r, nullptr) << srv.out();
        ASSERT_EQ(drop_tables_left(r), "");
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
    // The table keeps its dependency on its identity's sequence through
    // the changes that register its dependencies again.
    const std::string seq_deps =
        "SELECT COUNT(*) FROM SYS_DEPENDS WHERE OBJ_TYPE1 = 8 AND OBJ_ID2 = "
        "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'S')";
    EXPECT_EQ(one(seq_deps), "1");
    ok("ALTER TABLE S ADD B INT");
    ok("ALTER TABLE S ADD CONSTRAINT SB CHECK (B > 0)");
    ok("ALTER TABLE S DROP CONSTRAINT SB");
    EXPECT_EQ(one(seq_deps), "1");
    // It is the owner's, as CREATE TABLE registers it, also for a table of
    // a schema whose id is not its owner's.
    ok("CREATE SCHEMA SQ");
    ok("CREATE TABLE SQ.SD (ID INT IDENTITY(1, 1))");
    const std::string seq_owner =
        "SELECT OWNER_ID2 FROM SYS_DEPENDS WHERE OBJ_TYPE1 = 8 AND OBJ_ID2 = "
        "(SELECT TABLE_ID FROM SYS_TABLES WHERE TABLE_NAME = 'SD')";
    const Rows owner = rows("SELECT USER_ID FROM SYS_TABLES WHERE TABLE_NAME = 'SD'");
    ASSERT_NE(owner, rows("SELECT SCHEMA_ID FROM SYS_TABLES WHERE TABLE_NAME = 'SD'"));
    EXPECT_EQ(rows(seq_owner), owner);
    ok("ALTER TABLE SQ.SD ADD B INT");
    EXPECT_EQ(rows(seq_owner), owner);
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
    // 2040 columns at most, counted over the whole ADD list.
    std::string many;
    for (int i = 0; i < 2039; i++) many += (i ? ", C" : "C") + std::to_string(i) + " INT";
    ok("CREATE TABLE W (" + many + ")");
    EXPECT_EQ(code("ALTER TABLE W ADD X INT, Y INT"), "E5156");
    ok("ALTER TABLE W ADD X INT");
    EXPECT_EQ(code("ALTER TABLE W ADD Y INT"), "E5156");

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
    // An orphan row refuses the key, named or not, and no key is left.
    const std::string fks = "SELECT COUNT(*) FROM SYS_CONSTRAINTS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID "
                            "AND T.TABLE_NAME = 'T' AND C.CONS_TYPE = 'F'";
    for (const char* add : {"ALTER TABLE T ADD CONSTRAINT FK1 FOREIGN KEY (B) REFERENCES P(ID)",
                            "ALTER TABLE T ADD FOREIGN KEY (B) REFERENCES P(ID)", "ALTER TABLE T ADD FOREIGN KEY (B) REFERENCES P"}) {
        EXPECT_EQ(code(add), "E13005") << add;
        EXPECT_EQ(one(fks), "0") << add;
    }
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
    // Not while an open cursor of the session reads it (run() reads each
    // answer whole, the FETCH's rows too).
    for (const char* q : {"DECLARE c CURSOR FOR SELECT K2 FROM L2", "OPEN c"}) EXPECT_EQ(run(r, q), "") << q;
    EXPECT_EQ(run(r, "FETCH 1 FROM c"), "1");
    EXPECT_EQ(run(r, "ALTER TABLE L2 RENAME TO L3"), "E5232");
    EXPECT_EQ(run(r, "ALTER TABLE L2 RENAME COLUMN M TO M2"), "E5232");
    EXPECT_EQ(run(r, "CLOSE c"), "");
    ok("ALTER TABLE L2 RENAME TO L3");
    // A view over the table holds a rename back; CASCADE invalidates it. A
    // column's default stays with it under the new name.
    ok("CREATE TABLE W (A INT, D INT DEFAULT 4)");
    ok("CREATE VIEW WV AS SELECT A FROM W");
    EXPECT_EQ(code("ALTER TABLE W RENAME TO W2"), "E5025");
    EXPECT_EQ(code("ALTER TABLE W RENAME COLUMN D TO D2"), "E5025");
    EXPECT_EQ(one("SELECT VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'WV'"), "1");
    ok("ALTER TABLE W RENAME COLUMN D TO D2 CASCADE");
    EXPECT_EQ(one("SELECT VALID FROM SYS_VIEWS WHERE VIEW_NAME = 'WV'"), "0");
    ok("INSERT INTO W (A) VALUES (1)");
    EXPECT_EQ(rows("SELECT A, D2 FROM W"), (Rows{"1|4"}));
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    check();
}

// A column's name lives on in the texts its table is loaded by (partition,
// sub-partition and cache keys, a global index's partition key), a table's
// in the synonyms that target it: a rename rewrites each, or the table or
// the synonym can no longer be read.
TEST_F(AlterTableE2E, RenameRewritesTheTextsThatNameIt) {
    ok("CREATE TABLE R (K INT, J INT, V INT) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), "
       "P2 VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (J) SUBPARTITIONS 2");
    ok("CREATE INDEX RG ON R (V) GLOBAL PARTITION BY RANGE (V) PARTITIONS (G1 VALUES LESS THAN (5), "
       "G2 VALUES LESS THAN (MAXVALUES))");
    ok("INSERT INTO R VALUES (1, 1, 1), (20, 2, 7)");
    ok("CREATE TABLE H (K INT, V INT)");
    ok("INSERT INTO H VALUES (1, 2)");
    ok("ALTER TABLE H SET CACHE BY (K)");
    ok("CREATE TABLE TS (A INT)");
    ok("INSERT INTO TS VALUES (3)");
    ok("CREATE SYNONYM SY FOR TS");
    ok("CREATE PUBLIC SYNONYM PSY FOR TS");
    // Resolved once, so a cached copy would answer for a stale target.
    EXPECT_EQ(rows("SELECT A FROM SY"), (Rows{"3"}));
    EXPECT_EQ(rows("SELECT A FROM PSY"), (Rows{"3"}));
    auto joined = [&](const char* sql) {
        std::string out;
        for (const std::string& x : rows(sql)) out += (out.empty() ? "" : " ") + x;
        return out;
    };
    struct Case {
        const char* rename;  // null: the read of the case before
        const char* read;
        const char* want;
        const char* text;  // the catalogue text, and what it holds after
        const char* text_want;
    } cases[] = {
        {"ALTER TABLE R RENAME COLUMN K TO K2", "SELECT K2 FROM R ORDER BY K2", "1 20",
         "SELECT PARTI_KEY FROM SYS_TABLES WHERE TABLE_NAME = 'R'", "\"K2\""},
        {"ALTER TABLE R RENAME COLUMN J TO J2", "SELECT J2 FROM R WHERE K2 = 20", "2",
         "SELECT SUBPARTI_KEY FROM SYS_TABLES WHERE TABLE_NAME = 'R'", "\"J2\""},
        {"ALTER TABLE R RENAME COLUMN V TO V2", "SELECT K2 FROM R WHERE V2 = 7", "20",
         "SELECT PARTI_KEY FROM SYS_INDEXES WHERE INDEX_NAME = 'RG'", "\"V2\""},
        {"ALTER TABLE H RENAME COLUMN K TO K2", "SELECT K2, V FROM H", "1|2",
         "SELECT CACHE_HASH_KEY FROM SYS_TABLES WHERE TABLE_NAME = 'H'", "\"K2\""},
        {"ALTER TABLE TS RENAME TO TS2", "SELECT A FROM SY", "3",
         "SELECT TARG_NAME FROM SYS_SYNONYMS WHERE SYNO_NAME = 'SY'", "TS2"},
        {nullptr, "SELECT A FROM PSY", "3", "SELECT TARG_NAME FROM SYS_SYNONYMS WHERE SYNO_NAME = 'PSY'", "TS2"},
    };
    for (const Case& c : cases) {
        if (c.rename) ok(c.rename);
        EXPECT_EQ(joined(c.read), c.want) << c.read;
        EXPECT_EQ(one(c.text), c.text_want) << c.text;
    }
    ok("INSERT INTO R VALUES (5, 3, 9)");
    EXPECT_EQ(joined("SELECT K2 FROM R WHERE V2 = 9"), "5");
    ok("DELETE FROM R WHERE K2 = 5");
    logout(r);
    srv.stop();
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    for (const Case& c : cases) EXPECT_EQ(joined(c.read), c.want) << c.read << " after the restart";
}

// The frame's checks, the sub-commands that switch partitions on and off
// and rebuild the heap, and the session's own identity after a failure.
TEST_F(AlterTableE2E, FrameChecksAndPartitionSwitches) {
    // Global temporary tables are switched on at the start.
    logout(r);
    srv.stop();
    std::string ini = srv.root + "/SETUP/lumo.ini";
    write_file(ini, read_file(ini, "") + "support_global_tab = true;\r\n");
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr);
    ok("CREATE TABLE T (A INT PRIMARY KEY, B VARCHAR(10))");
    ok("CREATE INDEX T_B ON T (B)");
    ok("INSERT INTO T VALUES (1, 'x'), (2, 'y')");
    ok("CREATE VIEW VT AS SELECT A FROM T");
    EXPECT_EQ(code("ALTER TABLE T SET OFFLINE"), "E5025");
    EXPECT_EQ(one("SELECT ONLINE FROM SYS_TABLES WHERE TABLE_NAME = 'T'"), "1");
    EXPECT_EQ(code("ALTER TABLE VT ADD C INT"), "E5021");
    // Read by an open cursor of the session.
    for (const char* q : {"DECLARE c CURSOR FOR SELECT A FROM T ORDER BY A", "OPEN c"}) EXPECT_EQ(run(r, q), "") << q;
    EXPECT_EQ(run(r, "FETCH 1 FROM c"), "1");
    EXPECT_EQ(run(r, "ALTER TABLE T ADD C INT"), "E5233");
    EXPECT_EQ(run(r, "CLOSE c"), "");
    // A kept instance of a global temporary table.
    ok("CREATE GLOBAL TEMPORARY TABLE G (A INT) ON COMMIT PRESERVE ROWS");
    ok("INSERT INTO G VALUES (1)");
    EXPECT_EQ(code("ALTER TABLE G ADD C INT"), "E5263");
    EXPECT_EQ(code("ALTER TABLE G RENAME TO G2"), "E5263");
    // Another session's instance holds a rename back until it ends.
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(code("INSERT INTO G VALUES (2)", other), "");
    logout(r);
    r = login(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(code("ALTER TABLE G RENAME TO G2"), "E5263");
    dl_close(other);
    ok("ALTER TABLE G RENAME TO G2");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM G2"), (Rows{"0"}));

    // REBUILD HEAP moves the rows and the indexes onto new stores.
    std::string before = store("T");
    ok("ALTER TABLE T REBUILD HEAP");
    EXPECT_NE(store("T"), before);
    EXPECT_EQ(rows("SELECT A, B FROM T ORDER BY A"), (Rows{"1|x", "2|y"}));
    EXPECT_EQ(rows("SELECT A FROM T WHERE B = 'y'"), (Rows{"2"}));
    EXPECT_EQ(code("INSERT INTO T VALUES (1, 'z')"), "E13001");

    // A partition taken offline is left out of reads until it is back.
    ok("CREATE TABLE R (K INT, V INT) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), "
       "P2 VALUES LESS THAN (MAXVALUES))");
    ok("INSERT INTO R VALUES (1, 1), (20, 2)");
    const std::string p1 = "SELECT P.ONLINE FROM SYS_PARTIS P, SYS_TABLES T WHERE P.TABLE_ID = T.TABLE_ID AND "
                           "T.TABLE_NAME = 'R' AND P.PARTI_NAME = 'P1'";
    ok("ALTER TABLE R SET PARTITION P1 OFFLINE");
    EXPECT_EQ(one(p1), "0");
    EXPECT_EQ(rows("SELECT K FROM R"), (Rows{"20"}));
    EXPECT_EQ(code("ALTER TABLE R SET PARTITION NOSUCH OFFLINE"), "E5047");
    ok("ALTER TABLE R SET PARTITION P1 ONLINE");
    EXPECT_EQ(one(p1), "1");
    EXPECT_EQ(rows("SELECT K FROM R ORDER BY K"), (Rows{"1", "20"}));
    ok("ALTER TABLE R REBUILD HEAP");
    EXPECT_EQ(rows("SELECT K, V FROM R PARTITION (P2)"), (Rows{"20|2"}));
    // A partition key column keeps its type and stays, even where the
    // change would only rewrite the catalogue.
    ok("CREATE TABLE RS (S VARCHAR(10), V INT) PARTITION BY LIST (S) PARTITIONS (PA VALUES ('a'), "
       "PO VALUES (OTHERVALUES))");
    for (const char* bad : {"ALTER TABLE RS ALTER S VARCHAR(20)", "ALTER TABLE R ALTER K BIGINT"})
        EXPECT_EQ(code(bad), "E5279") << bad;
    EXPECT_EQ(code("ALTER TABLE RS DROP COLUMN S"), "E5076");
    EXPECT_EQ(one("SELECT C.SCALE FROM SYS_COLUMNS C, SYS_TABLES T WHERE C.TABLE_ID = T.TABLE_ID AND "
                  "T.TABLE_NAME = 'RS' AND C.COL_NAME = 'S'"),
              "10");

    // A failed ALTER of another user's table leaves the session its own
    // user and schema; the new owner reads the table in its own schema.
    ok("CREATE TABLE O (A INT)");
    ok("INSERT INTO O VALUES (1)");
    ok("ALTER TABLE O OWNER TO SYSSSO");
    EXPECT_EQ(code("ALTER TABLE SYSSSO.O ADD B INT NOT NULL"), "E16005");
    EXPECT_EQ(one("SELECT USER"), "SYSDBA");
    ok("CREATE TABLE AFTER_FAIL (A INT)");
    EXPECT_EQ(one("SELECT S.SCHEMA_NAME FROM SYS_TABLES T, SYS_SCHEMAS S WHERE T.SCHEMA_ID = S.SCHEMA_ID AND "
                  "T.TABLE_NAME = 'AFTER_FAIL'"),
              "SYSDBA");
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr);
    EXPECT_EQ(rows("SELECT A FROM O", sso), (Rows{"1"}));
    logout(sso);
}

// An added LOB column gets its LOB stores, so a value too long for the row
// is written; a failure after they were made leaves none of them.
TEST_F(AlterTableE2E, AddedLobColumnHasItsStores) {
    ok("CREATE TABLE LB (A INT)");
    ok("INSERT INTO LB VALUES (1), (1)");
    ok("CREATE TABLE LR (K INT) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), "
       "P2 VALUES LESS THAN (MAXVALUES))");
    ok("INSERT INTO LR VALUES (1), (20)");
    ok("CREATE TABLE LS (K INT, J INT) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (10), "
       "P2 VALUES LESS THAN (MAXVALUES)) SUBPARTITION BY HASH (J) SUBPARTITIONS 2");
    ok("INSERT INTO LS VALUES (1, 1), (1, 2), (20, 1), (20, 2)");
    size_t stores = rows("SHOW GSTORES").size();
    EXPECT_EQ(code("ALTER TABLE LB ADD L CLOB, CONSTRAINT UA UNIQUE (A)"), "E13001");
    EXPECT_EQ(rows("SHOW GSTORES").size(), stores);
    const std::string lobs = "SELECT COUNT(*) FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = T.TABLE_ID AND "
                             "T.TABLE_NAME = ";
    EXPECT_EQ(one(lobs + "'LB'"), "0");
    ok("ALTER TABLE LB ADD L CLOB");
    ok("ALTER TABLE LR ADD L BLOB");
    EXPECT_EQ(one(lobs + "'LB'"), "1");
    EXPECT_EQ(one(lobs + "'LR'"), "2");  // one per partition
    ok("ALTER TABLE LS ADD L CLOB");
    EXPECT_EQ(one(lobs + "'LS'"), "2");  // each holding its sub-partitions' stores
    ok("UPDATE LB SET L = REPEAT('x', 20000)");
    ok("UPDATE LS SET L = REPEAT('y', 20000 + K + J)");
    ok("UPDATE LR SET L = CAST(REPEAT('ab', 40000) AS BLOB)");
    auto check = [&] {
        EXPECT_EQ(rows("SELECT LENGTH(L) FROM LB"), (Rows{"20000", "20000"}));
        EXPECT_EQ(rows("SELECT K, LENGTH(L) FROM LR ORDER BY K"), (Rows{"1|40000", "20|40000"}));
        EXPECT_EQ(rows("SELECT K, J, LENGTH(L) FROM LS ORDER BY K, J"),
                  (Rows{"1|1|20002", "1|2|20003", "20|1|20021", "20|2|20022"}));
    };
    check();
    // REBUILD HEAP moves the LOB stores with the rows.
    std::string lob_store = "SELECT L.LOB_GSTOS FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = T.TABLE_ID AND "
                            "T.TABLE_NAME = 'LB'";
    std::string before = one(lob_store);
    ok("ALTER TABLE LB REBUILD HEAP");
    EXPECT_NE(one(lob_store), before);
    check();
    // Partitioned, and sub-partitioned: every slot's LOB chains are new.
    for (const char* t : {"LR", "LS"}) {
        std::string each = "SELECT L.PARTI_NO, L.LOB_GSTOS FROM SYS_LOBS L, SYS_TABLES T WHERE L.TABLE_ID = "
                           "T.TABLE_ID AND T.TABLE_NAME = '" + std::string(t) + "' ORDER BY 1";
        Rows old_lobs = rows(each);
        ASSERT_EQ(old_lobs.size(), 2u) << t;
        ok(std::string("ALTER TABLE ") + t + " REBUILD HEAP");
        Rows new_lobs = rows(each);
        ASSERT_EQ(new_lobs.size(), 2u) << t;
        for (size_t i = 0; i < 2; i++) EXPECT_NE(new_lobs[i], old_lobs[i]) << t;
    }
    check();
    EXPECT_EQ(rows("SELECT K, J FROM LS PARTITION (P2) ORDER BY J"), (Rows{"20|1", "20|2"}));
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
        std::string t = "T" + std::to_string(i), o = "OW" + std::to_string(i);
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
