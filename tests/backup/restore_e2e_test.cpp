// RESTORE TABLE over the wire against a real server: BACKUP, DROP and
// RESTORE give the same rows and working indexes back (plain, compressed
// and keyed files, under another name), the refusals, and damaged files
// (cut short, a length word forged) fail with 71 and leave the database as
// it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/backup/bak_reader.h"
#include "tests/backup/backup_files.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

typedef std::vector<std::string> Rows;

std::string code_of(DBLkResult* res) {
    if (res->ok) return "";
    std::string e = res->err_text ? res->err_text : "";
    size_t end = e.find_first_of("] ");
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

// A cell as text that tells NULL from '' and keeps every byte; integers
// as numbers.
std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "<null>";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_I1: return "=" + std::to_string(v->value.i1);
    case TYPE_I2: return "=" + std::to_string(v->value.i2);
    case TYPE_I4: return "=" + std::to_string(v->value.i4);
    case TYPE_I8: return "=" + std::to_string(v->value.i8);
    default: return "=" + std::string(var_data(v), v->len);
    }
}

const char* const KEY = "Re5tore-k3y";

class RestoreE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    RestoreE2E() : ServerTest("e2e_rst_") { set_password("SYSSSO", "Sso_pass_1"); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(ini()));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
        make_backup_dir(srv.root);
    }
    // Every statement logged: the keyed ones must reach the log masked.
    virtual std::string ini() { return "reg_command = true;"; }
    std::string file(const std::string& name) const { return backup_file(srv.root, name); }
    DBLkResult* exec(const std::string& sql) { return dl_direct_execute(r, sql.c_str()); }
    std::string code(const std::string& sql) {
        DBLkResult* res = exec(sql);
        while (res->ok && dl_get_col_num(res) > 0 && dl_next_record(res)) {
        }
        return code_of(res);
    }
    void ok(const std::string& sql) { ASSERT_EQ(code(sql), "") << sql.substr(0, 300); }
    Rows rows(const std::string& sql) {
        Rows out;
        DBLkResult* res = exec(sql);
        EXPECT_EQ(res->ok, 1) << sql << ": " << (res->err_text ? res->err_text : "");
        if (!res->ok) return out;
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++) line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        return out;
    }
    // T: every column kind the round trip covers, NULL and '' in turn, a
    // primary key, a unique and a plain index, and an identity column.
    void make_table(int n) {
        ok("CREATE TABLE T (ID INT IDENTITY(1,1) PRIMARY KEY, K INT UNIQUE, V VARCHAR(60), C CHAR(6), "
           "B BIGINT, N NUMERIC(12,3), D DOUBLE, DT DATE, TS DATETIME, F BOOLEAN)");
        ok("CREATE INDEX T_V ON T(V)");
        std::string values;
        for (int i = 1; i <= n; i++) {
            std::string s = std::to_string(i);
            std::string v = i % 5 == 0 ? "NULL" : i % 5 == 1 ? "''" : "'text of row " + s + " 100% done'";
            values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(1000 + i) + "," + v + "," +
                      (i % 3 ? "'c" + s.substr(0, 4) + "'" : "NULL") + "," + std::to_string(i * 1000003LL) + "," +
                      (i % 4 ? std::to_string(i) + ".125" : "NULL") + "," + std::to_string(i) + ".5," +
                      "'2024-01-" + std::to_string(10 + i % 18) + "'," + "'2024-02-03 04:05:" +
                      std::to_string(10 + i % 40) + "'," + (i % 2 ? "TRUE" : "FALSE") + ")";
            if (i % 100 == 0 || i == n) {
                ok("INSERT INTO T (K, V, C, B, N, D, DT, TS, F) VALUES " + values);
                values.clear();
            }
        }
    }
    Rows dump() { return rows("SELECT * FROM T ORDER BY ID"); }
    // The indexes answer for every row: each key found through its index,
    // and the unique ones refuse a copy.
    void check_indexes(int n) {
        for (int i : {1, n / 2, n}) {
            EXPECT_EQ(rows("SELECT K FROM T WHERE ID = " + std::to_string(i)).size(), 1u) << i;
            EXPECT_EQ(rows("SELECT ID FROM T WHERE K = " + std::to_string(1000 + i)).size(), 1u) << i;
        }
        EXPECT_EQ(rows("SELECT ID FROM T WHERE V = 'text of row 3 100% done'").size(), 1u);
        EXPECT_EQ(code("INSERT INTO T (ID, K) VALUES (1, 5)"), "E13001");
        EXPECT_EQ(code("INSERT INTO T (K) VALUES (1002)"), "E13001");
        // Every index of the table is marked valid.
        EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID AND "
                       "T.TABLE_NAME = 'T' AND I.VALID = 0"),
                  Rows{"=0"});
    }
    // The result is read to its end, so the next statement's reply is its own.
    bool table_exists(const std::string& name) {
        DBLkResult* res = exec("SELECT COUNT(*) FROM " + name);
        while (res->ok && dl_next_record(res)) {
        }
        return res->ok;
    }
};

TEST_F(RestoreE2E, RoundTripsPlainCompressedAndKeyed) {
    const int n = 250;
    make_table(n);
    const Rows before = dump();
    ASSERT_EQ(before.size(), (size_t)n);
    struct Case {
        const char* file;
        std::string opts;
        std::string key;
    } cases[] = {
        {"p.bak", " NOCOMPRESS", ""},
        {"c.bak", "", ""},
        {"k.bak", std::string(" ENCRYPTOR IS '") + KEY + "' NOCOMPRESS", KEY},
        {"kc.bak", std::string(" ENCRYPTOR IS '") + KEY + "'", KEY},
    };
    for (const Case& c : cases) ok(std::string("BACKUP TABLE T TO '/BACKUP/") + c.file + "'" + c.opts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ok("DROP TABLE T PURGE");
        std::string sql = std::string("RESTORE TABLE T FROM '/BACKUP/") + c.file + "'";
        if (!c.key.empty()) sql += " ENCRYPTOR IS '" + c.key + "'";
        DBLkResult* res = exec(sql);
        ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "") << srv.out();
        // The last message names the table and its rows.
        ASSERT_GE(res->msg_num, 1);
        bool told = false;
        for (int i = 0; i < res->msg_num; i++) {
            std::string m = res->msgs[i];
            if (m.rfind("restore table SYSDBA.T ---", 0) == 0 && m.find(" data rows 250 success") != std::string::npos)
                told = true;
        }
        EXPECT_TRUE(told);
        EXPECT_EQ(dump(), before);
        // The identity goes on from where it stood.
        ok("INSERT INTO T (K) VALUES (5000)");
        EXPECT_EQ(rows("SELECT ID FROM T WHERE K = 5000"), Rows{"=251"});
        ok("DELETE FROM T WHERE K = 5000");
        check_indexes(n);
    }
}

// The all-nodes form on a node that runs alone: the tree it wrote, keyed
// and compressed, brings every row and index back; the key is needed again.
TEST_F(RestoreE2E, AllNodesTableRoundTrip) {
    const int n = 250;
    make_table(n);
    const Rows before = dump();
    ok(std::string("BACKUP TABLE T TO '/BACKUP' ENCRYPTOR IS '") + KEY + "' ALL NODE");
    ok("DROP TABLE T PURGE");
    EXPECT_EQ(code("RESTORE TABLE T FROM '/BACKUP/TABLE$T' ENCRYPTOR IS 'wrong' WITH REINDEX ALL NODE"), "E2039");
    EXPECT_FALSE(table_exists("T"));
    ok(std::string("RESTORE TABLE T FROM '/BACKUP/TABLE$T' ENCRYPTOR IS '") + KEY + "' WITH REINDEX ALL NODE");
    EXPECT_EQ(dump(), before);
    check_indexes(n);
}

// The schema, user and database forms of the all-nodes restore walk the
// backup tree: a schema comes back with its tables, rows and indexes; a
// database's catalogue is applied and every user's schemas refilled; a
// schema the tree does not hold and a database that is not empty are
// refused.
TEST_F(RestoreE2E, AllNodesSchemaAndDatabaseRoundTrips) {
    for (const char* d : {"DA1", "DA2"}) ok(std::string("CREATE DATABASE ") + d);
    ok("USE DA1");
    ok("CREATE SCHEMA AS1");
    ok("CREATE TABLE AS1.T1 (ID INT PRIMARY KEY, V VARCHAR(20))");
    ok("CREATE INDEX T1_V ON AS1.T1(V)");
    ok("CREATE TABLE AS1.T2 (X INT)");
    ok("CREATE TABLE T3 (Y INT)");
    ok("INSERT INTO AS1.T1 SELECT LEVEL, 'v' || LEVEL FROM DUAL CONNECT BY LEVEL <= 150");
    ok("INSERT INTO AS1.T2 SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 30");
    ok("INSERT INTO T3 VALUES (7)");
    auto check = [&](const char* what) {
        EXPECT_EQ(rows("SELECT COUNT(*), MAX(ID) FROM AS1.T1"), (Rows{"=150|=150"})) << what;
        EXPECT_EQ(rows("SELECT ID FROM AS1.T1 WHERE V = 'v77'"), Rows{"=77"}) << what;
        EXPECT_EQ(rows("SELECT COUNT(*) FROM AS1.T2"), Rows{"=30"}) << what;
        EXPECT_EQ(code("INSERT INTO AS1.T1 VALUES (3, 'x')"), "E13001") << what;
    };
    ok("BACKUP SCHEMA AS1 TO '/BACKUP' ALL NODE");
    ok("BACKUP DATABASE TO '/BACKUP' ALL NODE");
    ok("DROP SCHEMA AS1 CASCADE");
    ok("RESTORE SCHEMA AS1 FROM '/BACKUP/SCHEMA$AS1' ALL NODE");
    check("schema");
    EXPECT_EQ(code("RESTORE SCHEMA AS9 FROM '/BACKUP/SCHEMA$AS9' ALL NODE"), "E3075");

    ok("USE DA2");
    ok("RESTORE DATABASE DA2 FROM '/BACKUP/DB$DA1' WITH REINDEX ALL NODE");
    check("database");
    EXPECT_EQ(rows("SELECT Y FROM T3"), Rows{"=7"});
    EXPECT_EQ(code("RESTORE DATABASE DA2 FROM '/BACKUP/DB$DA1' ALL NODE"), "E3112");
}

// A column of each type the backup writes, NULL and the empty value in
// turn, LOBs of 0, 32,767 and 32,768 bytes and a dropped column: the rows
// read back equal, each value compared as the bytes the client receives.
TEST_F(RestoreE2E, EveryTypeRoundTrip) {
    struct Col {
        const char* type;
        const char* value;
    } cols[] = {
        {"TINYINT", "-7"}, {"SMALLINT", "-300"}, {"INT", "123456"}, {"BIGINT", "-9000000000"},
        {"REAL", "1.5"}, {"DOUBLE", "-2.25"}, {"NUMERIC(20,4)", "12345678.1234"}, {"CHAR(5)", "'ab'"},
        {"VARCHAR(20)", "'x''y'"}, {"BINARY(4)", "'0A0B'"}, {"VARCHAR(8)", "'FF00'"}, {"BOOLEAN", "TRUE"},
        {"DATE", "'2024-02-29'"}, {"TIME", "'23:59:58'"}, {"TIME WITH TIME ZONE", "'10:11:12 +08:00'"},
        {"DATETIME", "'2024-01-02 03:04:05.123456'"}, {"DATETIME WITH TIME ZONE", "'2024-01-02 03:04:05 -05:30'"},
        {"INTERVAL YEAR TO MONTH", "INTERVAL '2-3' YEAR TO MONTH"},
        {"INTERVAL DAY TO SECOND", "INTERVAL '4 05:06:07' DAY TO SECOND"}, {"GUID", "'0123456789ABCDEF0123456789ABCDEF'"},
        {"VARBIT(16)", "B'1011'"}, {"CLOB", "'text'"}, {"BLOB", "'0102'"},
    };
    std::string ddl = "CREATE TABLE TY (ID INT, GONE INT";
    std::string list = "ID", sel = "ID";
    for (size_t i = 0; i < sizeof cols / sizeof cols[0]; i++) {
        std::string c = "C" + std::to_string(i);
        ddl += ", " + c + " " + cols[i].type;
        list += ", " + c;
        sel += ", " + c;
    }
    ok(ddl + ")");
    for (int row = 0; row < 3; row++) {
        std::string v = std::to_string(row);
        for (const Col& c : cols) {
            std::string t = c.type;
            bool text = t.find("CHAR") != std::string::npos || t == "CLOB";
            v += std::string(", ") + (row == 0 ? c.value : row == 1 ? "NULL" : text ? "''" : c.value);
        }
        ok("INSERT INTO TY (" + list + ") VALUES (" + v + ")");
    }
    ok("ALTER TABLE TY DROP COLUMN GONE");
    // LOBs on both sides of the inline limit.
    ok("CREATE TABLE TL (ID INT, C CLOB, B BLOB)");
    for (int n : {0, 32767, 32768})
        ok("INSERT INTO TL VALUES (" + std::to_string(n) + ", REPEAT('q', " + std::to_string(n) + "), NULL)");
    const Rows before = rows("SELECT " + sel + " FROM TY ORDER BY ID");
    const Rows lobs = rows("SELECT ID, LENGTH(C), CAST(SUBSTR(C, 1, 3) AS VARCHAR(3)) FROM TL ORDER BY ID");
    ASSERT_EQ(before.size(), 3u);
    ok("BACKUP TABLE TY TO '/BACKUP/ty.bak'");
    ok("BACKUP TABLE TL TO '/BACKUP/tl.bak'");
    ok("DROP TABLE TY PURGE");
    ok("DROP TABLE TL PURGE");
    ok("RESTORE TABLE TY FROM '/BACKUP/ty.bak'");
    ok("RESTORE TABLE TL FROM '/BACKUP/tl.bak'");
    EXPECT_EQ(rows("SELECT " + sel + " FROM TY ORDER BY ID"), before);
    EXPECT_EQ(rows("SELECT ID, LENGTH(C), CAST(SUBSTR(C, 1, 3) AS VARCHAR(3)) FROM TL ORDER BY ID"), lobs);
}

TEST_F(RestoreE2E, UnderAnotherNameAndRefusals) {
    make_table(20);
    const Rows before = dump();
    ok("BACKUP TABLE T TO '/BACKUP/t.bak'");
    ok(std::string("BACKUP TABLE T TO '/BACKUP/k.bak' ENCRYPTOR IS '") + KEY + "'");
    ok("RESTORE TABLE T RENAME TO \"T 2\" FROM '/BACKUP/t.bak'");
    EXPECT_EQ(rows("SELECT * FROM \"T 2\" ORDER BY ID"), before);
    ok("CREATE SCHEMA S2");
    // (A table of another schema may not share the name of SYSDBA.T here.)
    ok("RESTORE TABLE SYSDBA.T RENAME TO S2.T3 FROM '/BACKUP/t.bak'");
    EXPECT_EQ(rows("SELECT * FROM S2.T3 ORDER BY ID"), before);

    ok("CREATE TABLE Z (A INT)");
    ok("INSERT INTO Z VALUES (7)");
    ASSERT_EQ(symlink(file("t.bak").c_str(), file("link.bak").c_str()), 0);
    // An account without the RESTORE right restores nothing.
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr);
    EXPECT_EQ(code_of(dl_direct_execute(sso, "RESTORE TABLE SYSDBA.T RENAME TO SYSDBA.Q FROM '/BACKUP/t.bak'")),
              "E18012");
    struct Case {
        std::string sql, want;
    } cases[] = {
        {"RESTORE TABLE T FROM '/BACKUP/t.bak'", ""},                    // T exists: its definition fails
        {"RESTORE TABLE T RENAME TO Z FROM '/BACKUP/t.bak'", ""},        // Z exists
        {"RESTORE TABLE T RENAME TO Q FROM '/BACKUP/k.bak'", "E2039"},   // keyed file, no key
        {"RESTORE TABLE T RENAME TO Q FROM '/BACKUP/k.bak' ENCRYPTOR IS 'wrong'", "E2039"},
        {"RESTORE TABLE NOSUCH FROM '/BACKUP/t.bak'", "E21068"},
        {"RESTORE TABLE T RENAME TO Q FROM '/BACKUP/none.bak'", "E3075"},
        {"RESTORE TABLE T RENAME TO Q FROM '/NO_MAPPING/t.bak'", "E3120"},    // paths through the mount map
        {"RESTORE TABLE T RENAME TO Q FROM '/BACKUP/../LHOME/t.bak'", "E3120"},
        {"RESTORE TABLE T RENAME TO Q FROM '/BACKUP/link.bak'", "E3120"},
        {"RESTORE TABLE T RENAME TO Q FROM '/DATA/t.bak'", "E3120"},
        {"RESTORE TABLE A.B.C FROM '/BACKUP/t.bak'", "E5043"},
        {"RESTORE TABLE T RENAME TO \"" + std::string(130, 'x') + "\" FROM '/BACKUP/t.bak'", ""},
        {"RESTORE SYSTEM FROM '/BACKUP/t.bak'", "E3076"},  // not a system backup
        {"RESTORE TABLE T RENAME TO Q FROM '/BACKUP/t.bak' ALL NODE", "E3075"},  // no META.INFO under a file
        {"RESTORE SCHEMA SYSDBA FROM '/BACKUP/t.bak' ALL NODE", "E3075"},  // a file, not a tree
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string got = code(c.sql);
        if (c.want.empty()) EXPECT_NE(got, "");
        else EXPECT_EQ(got, c.want);
    }
    // Nothing changed: the existing tables keep their rows, no Q was made.
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(rows("SELECT * FROM Z"), Rows{"=7"});
    EXPECT_FALSE(table_exists("Q"));
    // The key of a keyed restore is never written to a log in clear.
    ok(std::string("RESTORE TABLE T RENAME TO Q FROM '/BACKUP/k.bak' ENCRYPTOR IS '") + KEY + "'");
    EXPECT_EQ(rows("SELECT * FROM Q ORDER BY ID"), before);
    DIR* d = opendir((srv.root + "/LMLOG").c_str());
    ASSERT_NE(d, nullptr);
    int masked = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string text = slurp(srv.root + "/LMLOG/" + e->d_name);
        EXPECT_EQ(text.find(KEY), std::string::npos) << e->d_name;
        for (size_t at = 0; (at = text.find("RESTORE TABLE T RENAME TO Q FROM '/BACKUP/k.bak' ENCRYPTOR IS '******'", at)) != std::string::npos; at++)
            masked++;
    }
    closedir(d);
    EXPECT_GE(masked, 1);
}

// Damaged files: cut at every 4 KiB boundary (and inside the table entry),
// or with a length word forged to -1 or 2^31 - 1; each ends in an error (71
// once the table entry is reached) and leaves no table behind, and a whole
// file restores afterwards.
TEST_F(RestoreE2E, DamagedFilesChangeNothing) {
    make_table(300);
    const Rows before = dump();
    ok("BACKUP TABLE T TO '/BACKUP/p.bak' NOCOMPRESS");
    ok("BACKUP TABLE T TO '/BACKUP/c.bak'");
    ok("DROP TABLE T PURGE");
    for (const char* name : {"p.bak", "c.bak"}) {
        SCOPED_TRACE(name);
        const std::string whole = slurp(file(name));
        BakFile f;
        bak_parse(whole, f);
        ASSERT_EQ(f.entries.size(), 3u);
        const BakEntry& e = f.entries[2];
        const uint64_t payload = e.offset + 13 + e.name.size();
        ASSERT_GT(whole.size(), 8192u);
        std::vector<uint64_t> cuts;
        for (uint64_t at = 4096; at < whole.size(); at += 4096) cuts.push_back(at);
        for (uint64_t at : {payload + 3, payload + 40, (uint64_t)whole.size() - 9, (uint64_t)whole.size() - 1})
            cuts.push_back(at);
        for (uint64_t at : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(at));
            spit(file("bad.bak"), whole.substr(0, at));
            std::string got = code("RESTORE TABLE T FROM '/BACKUP/bad.bak'");
            if (at > payload) EXPECT_EQ(got, "E17003");
            else EXPECT_NE(got, "");
            EXPECT_FALSE(table_exists("T"));
        }
    }
    // Forged length words in the plain file: the definition text's 32-bit
    // length, the first row's 64-bit length, and a value's 4-byte length.
    const std::string whole = slurp(file("p.bak"));
    BakFile f;
    bak_parse(whole, f);
    const BakEntry& e = f.entries[2];
    const uint64_t payload = e.offset + 13 + e.name.size();
    BakTable t = bak_table(e.raw, 10);
    ASSERT_TRUE(t.ok);
    const uint64_t ddl_len = payload + 1 + 4 + t.charset.size() + 1;
    const uint64_t row_len = ddl_len + 4 + t.ddl.size();
    int64_t first_row = 0;
    memcpy(&first_row, whole.data() + row_len, 8);
    ASSERT_GT(first_row, 0);
    // The first row's ID is NOT NULL with a 2-byte length after the 3-byte bitmap.
    const uint64_t value_len = row_len + 8 + 3;
    struct Forge {
        uint64_t at;
        int width;
        int64_t value;
    } forges[] = {
        {ddl_len, 4, -1}, {ddl_len, 4, 0x7FFFFFFF}, {row_len, 8, -1}, {row_len, 8, 0x7FFFFFFF},
        {value_len, 2, -1}, {value_len, 2, 0x7FFF},
    };
    for (const Forge& g : forges) {
        SCOPED_TRACE("forged at " + std::to_string(g.at) + " to " + std::to_string(g.value));
        std::string bad = whole;
        memcpy(&bad[g.at], &g.value, (size_t)g.width);
        spit(file("bad.bak"), bad);
        EXPECT_EQ(code("RESTORE TABLE T FROM '/BACKUP/bad.bak'"), "E17003");
        EXPECT_FALSE(table_exists("T"));
    }
    ok("RESTORE TABLE T FROM '/BACKUP/c.bak'");
    EXPECT_EQ(dump(), before);
    check_indexes(300);
}

// A forged definition or index text that holds other statements, or names
// another table, is refused before it runs.
TEST_F(RestoreE2E, ForgedTextsDoNotRun) {
    ok("CREATE TABLE T (ID INT)");
    ok("INSERT INTO T VALUES (1)");
    ok("CREATE INDEX T_I ON T(ID)");
    ok("BACKUP TABLE T TO '/BACKUP/p.bak' NOCOMPRESS");
    ok("DROP TABLE T PURGE");
    const std::string whole = slurp(file("p.bak"));
    BakFile f;
    bak_parse(whole, f);
    const BakEntry& e = f.entries[2];
    BakTable t = bak_table(e.raw, 1);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.index_count, 1);
    // Rebuilds the file with the table entry's texts replaced.
    auto forge = [&](const std::string& ddl, const std::string& index_text) {
        std::string p;
        auto tagged = [&](const std::string& s) {
            p += 'S';
            int32_t n = (int32_t)s.size();
            p.append((const char*)&n, 4);
            p += s;
        };
        tagged(t.charset);
        tagged(ddl);
        size_t rows_at = 1 + 4 + t.charset.size() + 1 + 4 + t.ddl.size();
        size_t rows_end = e.raw.size() - (4 + 1 + 4 + t.index_text.size());
        p += e.raw.substr(rows_at, rows_end - rows_at);
        int32_t count = 1;
        p.append((const char*)&count, 4);
        tagged(index_text);
        std::string out = whole.substr(0, e.offset);
        int64_t len = (int64_t)(13 + e.name.size() + p.size());
        out.append((const char*)&len, 8);
        out += whole.substr(e.offset + 8, 5 + e.name.size());
        out += p;
        return out;
    };
    struct Case {
        std::string ddl, index_text;
    } cases[] = {
        {"CREATE TABLE %s (ID INT); CREATE TABLE EVIL (A INT);\n", t.index_text},
        {"CREATE TABLE EVIL (ID INT);\n", t.index_text},
        {"DROP TABLE Z;\n", t.index_text},
        {t.ddl, "CREATE INDEX \"E\" ON \"SYSDBA\".\"Z\"(\"A\");\n"},
        {t.ddl, "CREATE TABLE \"EVIL\" (\"A\" INT);\n"},
    };
    ok("CREATE TABLE Z (A INT)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ddl + c.index_text);
        spit(file("bad.bak"), forge(c.ddl, c.index_text));
        EXPECT_EQ(code("RESTORE TABLE T FROM '/BACKUP/bad.bak'"), "E17003");
        EXPECT_FALSE(table_exists("T"));
        EXPECT_FALSE(table_exists("EVIL"));
        EXPECT_TRUE(table_exists("Z"));
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_INDEXES WHERE INDEX_NAME = 'E'"), Rows{"=0"});
    // The file rebuilt with its own texts restores.
    spit(file("good.bak"), forge(t.ddl, t.index_text));
    ok("RESTORE TABLE T FROM '/BACKUP/good.bak'");
    EXPECT_EQ(rows("SELECT ID FROM T WHERE ID = 1").size(), 1u);
}

// Schema and user restores: a schema taken out of a larger backup (its name
// in another case selects it), put into another schema, a user backup and a
// database backup restored whole; a table that exists is reported and
// passed over; a damaged entry ends the restore and leaves no table of it.
TEST_F(RestoreE2E, SchemaAndUserRestores) {
    ok("CREATE SCHEMA S1");
    ok("CREATE SCHEMA S2");
    ok("CREATE TABLE S1.A (ID INT PRIMARY KEY, V VARCHAR(40))");
    ok("CREATE INDEX A_V ON S1.A(V)");
    ok("CREATE TABLE S1.B (K INT, W VARCHAR(10))");
    ok("CREATE TABLE S2.C (X INT UNIQUE)");
    std::string va, vb, vc;
    for (int i = 1; i <= 400; i++) {
        va += std::string(va.empty() ? "" : ",") + "(" + std::to_string(i) + "," +
              (i % 7 ? "'a" + std::to_string(i) + "'" : "NULL") + ")";
        if (i <= 30) vb += std::string(vb.empty() ? "" : ",") + "(" + std::to_string(i) + ",'')";
        if (i <= 5) vc += std::string(vc.empty() ? "" : ",") + "(" + std::to_string(i * 11) + ")";
    }
    ok("INSERT INTO S1.A VALUES " + va);
    ok("INSERT INTO S1.B VALUES " + vb);
    ok("INSERT INTO S2.C VALUES " + vc);
    auto dump_all = [&](const std::string& s1, const std::string& s2) {
        Rows out = rows("SELECT * FROM " + s1 + ".A ORDER BY ID");
        for (const std::string& r : rows("SELECT * FROM " + s1 + ".B ORDER BY K")) out.push_back(r);
        if (!s2.empty())
            for (const std::string& r : rows("SELECT * FROM " + s2 + ".C ORDER BY X")) out.push_back(r);
        return out;
    };
    const Rows before = dump_all("S1", "S2");
    const Rows before_s1 = dump_all("S1", "");
    ok("BACKUP SCHEMA S1 TO '/BACKUP/s1.bak' NOCOMPRESS");
    ok("BACKUP USER SYSDBA TO '/BACKUP/u.bak'");
    ok(std::string("BACKUP USER SYSDBA TO '/BACKUP/uk.bak' ENCRYPTOR IS '") + KEY + "'");
    ok("BACKUP DATABASE TO '/BACKUP/db.bak'");
    auto drop_all = [&] {
        ok("DROP TABLE S1.A PURGE");
        ok("DROP TABLE S1.B PURGE");
        ok("DROP TABLE S2.C PURGE");
        ok("DROP SCHEMA S1 CASCADE");
    };
    auto has_msg = [](DBLkResult* res, const std::string& head, const std::string& tail) {
        for (int i = 0; i < res->msg_num; i++) {
            std::string m = res->msgs[i];
            if (m.rfind(head, 0) == 0 && m.find(tail) != std::string::npos) return true;
        }
        return false;
    };
    drop_all();

    // One schema out of the user backup, named in another case: S1 is made
    // again, S2.C stays away.
    DBLkResult* res = exec("RESTORE SCHEMA s1 FROM '/BACKUP/u.bak'");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "") << srv.out();
    EXPECT_TRUE(has_msg(res, "restore table S1.A ---", " data rows 400 success"));
    EXPECT_TRUE(has_msg(res, "restore table S1.B ---", " data rows 30 success"));
    EXPECT_EQ(dump_all("S1", ""), before_s1);
    EXPECT_FALSE(table_exists("S2.C"));
    EXPECT_EQ(rows("SELECT V FROM S1.A WHERE ID = 398"), Rows{"=a398"});
    EXPECT_EQ(rows("SELECT ID FROM S1.A WHERE V = 'a12'"), Rows{"=12"});
    EXPECT_EQ(code("INSERT INTO S1.A VALUES (3, 'x')"), "E13001");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_INDEXES WHERE VALID = 0"), Rows{"=0"});

    // Into another schema, made on the way; the messages name the entries.
    res = exec("RESTORE SCHEMA S1 RENAME TO S3 FROM '/BACKUP/s1.bak'");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    EXPECT_TRUE(has_msg(res, "restore table S1.A ---", " data rows 400 success"));
    EXPECT_EQ(dump_all("S3", ""), before_s1);

    // Tables that exist are reported with their definition's error and
    // passed over; the one that does not (S2.C) is restored.
    res = exec("RESTORE USER SYSDBA FROM '/BACKUP/u.bak'");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    EXPECT_TRUE(has_msg(res, "restore table \"S1\".\"A\" ---", " failed,"));
    EXPECT_TRUE(has_msg(res, "restore table \"S1\".\"B\" ---", " failed,"));
    EXPECT_TRUE(has_msg(res, "restore table S2.C ---", " data rows 5 success"));
    EXPECT_EQ(dump_all("S1", "S2"), before);
    EXPECT_EQ(code("INSERT INTO S2.C VALUES (22)"), "E13001");

    // A database backup given to a user restore: every table entry of it.
    drop_all();
    ok("RESTORE USER SYSDBA FROM '/BACKUP/db.bak'");
    EXPECT_EQ(dump_all("S1", "S2"), before);

    // A keyed user backup, with and without its key.
    drop_all();
    struct Case {
        std::string sql, want;
    } cases[] = {
        {"RESTORE SCHEMA NOPE FROM '/BACKUP/u.bak'", "E3121"},
        {"RESTORE SCHEMA S1 FROM '/BACKUP/uk.bak'", "E2039"},
        {"RESTORE SCHEMA S1 FROM '/BACKUP/uk.bak' ENCRYPTOR IS 'wrong'", "E2039"},
        {"RESTORE SCHEMA S1 FROM '/BACKUP/none.bak'", "E3075"},
        {"RESTORE SCHEMA S1 FROM '/LHOME/u.bak'", "E3120"},
        {"RESTORE SCHEMA S1 RENAME TO A.B FROM '/BACKUP/u.bak'", "E5043"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(code(c.sql), c.want);
    }
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr);
    EXPECT_EQ(code_of(dl_direct_execute(sso, "RESTORE USER SYSDBA FROM '/BACKUP/u.bak'")), "E18012");
    EXPECT_FALSE(table_exists("S1.A"));
    EXPECT_FALSE(table_exists("S2.C"));
    ok(std::string("RESTORE USER SYSDBA FROM '/BACKUP/uk.bak' ENCRYPTOR IS '") + KEY + "'");
    EXPECT_EQ(dump_all("S1", "S2"), before);

    // A file cut inside the rows of its second table entry: the first
    // table stays restored, the second is not left half made.
    drop_all();
    const std::string whole = slurp(file("s1.bak"));
    BakFile f;
    bak_parse(whole, f);
    ASSERT_EQ(f.entries.size(), 5u);  // header, attributes, $USER_TABLES, A, B
    const BakEntry& b = f.entries[4];
    ASSERT_GT(b.length, 200u);
    spit(file("cut.bak"), whole.substr(0, b.offset + b.length - 20));
    EXPECT_EQ(code("RESTORE SCHEMA S1 FROM '/BACKUP/cut.bak'"), "E17003");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM S1.A"), Rows{"=400"});
    EXPECT_FALSE(table_exists("S1.B"));
}

// A database restore into an empty database: the catalogue of the backup
// (schemas, tables, indexes, a view, an identity's sequence) and every
// table's rows come back; the indexes are rebuilt with REINDEX and left not
// valid without it; a database that is not empty is refused; a file cut
// inside its catalogue leaves the target empty.
TEST_F(RestoreE2E, DatabaseRestores) {
    for (const char* d : {"D1", "D2", "D3", "D4", "D5", "D6"}) ok(std::string("CREATE DATABASE ") + d);
    ok("USE D1");
    ok("CREATE SCHEMA S1");
    ok("CREATE TABLE S1.A (ID INT IDENTITY(1,1) PRIMARY KEY, V VARCHAR(30), K INT UNIQUE)");
    ok("CREATE INDEX A_V ON S1.A(V)");
    ok("CREATE TABLE B (X INT, Y VARCHAR(10))");
    std::string va, vb;
    for (int i = 1; i <= 300; i++) {
        va += std::string(va.empty() ? "" : ",") + "(" + (i % 9 ? "'v" + std::to_string(i) + "'" : "NULL") + "," +
              std::to_string(i * 3) + ")";
        if (i <= 20) vb += std::string(vb.empty() ? "" : ",") + "(" + std::to_string(i) + ",'')";
    }
    ok("INSERT INTO S1.A (V, K) VALUES " + va);
    ok("INSERT INTO B VALUES " + vb);
    ok("CREATE VIEW S1.AV AS SELECT ID, K FROM S1.A WHERE K > 870");
    auto dump_db = [&] {
        Rows out = rows("SELECT * FROM S1.A ORDER BY ID");
        for (const std::string& r : rows("SELECT * FROM B ORDER BY X")) out.push_back(r);
        for (const std::string& r : rows("SELECT * FROM S1.AV ORDER BY ID")) out.push_back(r);
        return out;
    };
    const Rows before = dump_db();
    ASSERT_EQ(before.size(), 300u + 20u + 10u);
    ok("BACKUP DATABASE TO '/BACKUP/d1.bak'");
    ok("BACKUP DATABASE TO '/BACKUP/d1p.bak' NOCOMPRESS");

    ok("USE D2");
    DBLkResult* res = exec("RESTORE DATABASE D2 FROM '/BACKUP/d1.bak' WITH REINDEX");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "") << srv.out();
    bool told = false;
    for (int i = 0; i < res->msg_num; i++) {
        std::string m = res->msgs[i];
        told |= m.rfind("restore table S1.A ---", 0) == 0 && m.find(" data rows 300 success") != std::string::npos;
    }
    EXPECT_TRUE(told);
    EXPECT_EQ(dump_db(), before);
    EXPECT_EQ(rows("SELECT ID FROM S1.A WHERE K = 450"), Rows{"=150"});
    EXPECT_EQ(rows("SELECT K FROM S1.A WHERE V = 'v151'"), Rows{"=453"});
    EXPECT_EQ(code("INSERT INTO S1.A (V, K) VALUES ('x', 3)"), "E13001");
    // The identity goes on, and new objects take ids past the restored ones.
    ok("INSERT INTO S1.A (V, K) VALUES ('new', 5000)");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM S1.A WHERE K = 5000 AND ID > 300"), Rows{"=1"});
    ok("CREATE TABLE C (Z INT)");
    ok("INSERT INTO C VALUES (1)");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM B"), Rows{"=20"});
    // Not empty any more.
    EXPECT_EQ(code("RESTORE DATABASE D2 FROM '/BACKUP/d1.bak'"), "E3112");

    // Without REINDEX the indexes stay not valid (and unused); the rows are
    // all there.
    ok("USE D3");
    ok("RESTORE DATABASE D3 FROM '/BACKUP/d1p.bak'");
    EXPECT_EQ(rows("SELECT COUNT(*), MAX(K) FROM S1.A"), Rows{"=300|=900"});
    EXPECT_EQ(rows("SELECT ID FROM S1.A WHERE K = 450"), Rows{"=150"});

    // A file cut inside its catalogue, or keyed without the key: nothing of
    // it stays, and the whole file restores afterwards.
    ok("USE D4");
    const std::string whole = slurp(file("d1p.bak"));
    BakFile f;
    bak_parse(whole, f);
    ASSERT_GE(f.entries.size(), 4u);
    ASSERT_EQ(f.entries[2].name, "$SYS_TABLES");
    const BakEntry& sys = f.entries[2];
    for (uint64_t at : {sys.offset + sys.length / 2, sys.offset + sys.length - 3}) {
        SCOPED_TRACE(at);
        std::string cut = whole.substr(0, at);
        // The entry's length word still promises the whole entry.
        spit(file("cut.bak"), cut);
        EXPECT_EQ(code("RESTORE DATABASE D4 FROM '/BACKUP/cut.bak'"), "E17003");
        EXPECT_FALSE(table_exists("S1.A"));
        EXPECT_FALSE(table_exists("B"));
    }
    // A backup whose catalogue holds a user with an id of the system's own
    // range (above the built-in ones, below the first user id): no backup
    // of this server holds one, so the restore is refused with 71, and the
    // catalogue rows applied before it are rolled back.
    {
        std::string forged = whole;
        uint64_t at = sys.offset + 13 + sys.name.size();
        for (int p = 0; p < 2 + 1; p++) {
            // Positions 0 and 1 (SYS_DATABASES, SYS_SCHEMAS) passed over.
            int32_t n = 0;
            memcpy(&n, forged.data() + at + 4, 4);
            at += 8;
            if (p == 2) break;
            for (int i = 0; i < n; i++) {
                int64_t len = 0;
                memcpy(&len, forged.data() + at, 8);
                at += 8 + (uint64_t)len;
            }
        }
        // The first SYS_USERS row: the bitmap width is the one that parses
        // the row exactly; DB_ID and USER_ID follow it.
        int64_t len = 0;
        memcpy(&len, forged.data() + at, 8);
        const char* row = forged.data() + at + 8;
        int bm = 0;
        for (int cols = 1; cols < 100 && !bm; cols++) {
            int64_t off = (cols + 3) / 4;
            for (int k = 0; k < cols && off <= len; k++) {
                int bits = ((uint8_t)row[k / 4] >> (2 * (k % 4))) & 3;
                if (bits & 1) continue;
                if (bits & 2) {
                    int32_t l4 = 0;
                    memcpy(&l4, row + off, 4);
                    off += 4 + l4;
                } else {
                    uint16_t l2 = 0;
                    memcpy(&l2, row + off, 2);
                    off += 2 + l2;
                }
            }
            if (off == len) bm = (cols + 3) / 4;
        }
        ASSERT_GT(bm, 0);
        int32_t uid = 0;
        memcpy(&uid, row + bm + 6 + 2, 4);
        ASSERT_LE(uid, 10);
        uid = 50;
        memcpy(&forged[(size_t)(at + 8 + bm + 6 + 2)], &uid, 4);
        spit(file("user.bak"), forged);
        EXPECT_EQ(code("RESTORE DATABASE D4 FROM '/BACKUP/user.bak'"), "E17003");
        EXPECT_FALSE(table_exists("S1.A"));
    }
    RDBC* sso = login_as("SYSSSO");
    ASSERT_NE(sso, nullptr);
    EXPECT_EQ(code_of(dl_direct_execute(sso, "RESTORE DATABASE SYSTEM FROM '/BACKUP/d1.bak'")), "E18012");
    ok("RESTORE DATABASE D4 FROM '/BACKUP/d1.bak' WITH REINDEX");
    EXPECT_EQ(dump_db(), before);

    // A row that does not decode (its first column marked NULL, so its
    // bytes no longer fit) is reported and passed over; the other rows and
    // tables come back, and the statement ends with 822.
    ok("USE D5");
    const BakEntry* be = nullptr;
    for (const BakEntry& e : f.entries)
        if (e.name == "SYSDBA.B") be = &e;
    ASSERT_NE(be, nullptr);
    BakTable bt = bak_table(be->raw, 2);
    ASSERT_TRUE(bt.ok);
    const uint64_t first_row = be->offset + 13 + be->name.size() + 1 + 4 + bt.charset.size() + 1 + 4 + bt.ddl.size();
    std::string bad = whole;
    bad[(size_t)(first_row + 8)] |= 1;
    spit(file("badrow.bak"), bad);
    res = exec("RESTORE DATABASE D5 FROM '/BACKUP/badrow.bak' WITH REINDEX");
    EXPECT_EQ(code_of(res), "E17089");
    bool skipped = false;
    for (int i = 0; i < res->msg_num; i++) skipped |= std::string(res->msgs[i]).find("SYSDBA.B row 1 skipped") != std::string::npos;
    EXPECT_TRUE(skipped);
    EXPECT_EQ(rows("SELECT COUNT(*), MIN(X) FROM B"), Rows{"=19|=2"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM S1.A"), Rows{"=300"});

    // A file cut inside the rows of a table: 71, and that table is left
    // empty rather than half filled.
    ok("USE D6");
    const BakEntry* ae = nullptr;
    for (const BakEntry& e : f.entries)
        if (e.name == "S1.A") ae = &e;
    ASSERT_NE(ae, nullptr);
    spit(file("cutrows.bak"), whole.substr(0, ae->offset + ae->length - 200));
    EXPECT_EQ(code("RESTORE DATABASE D6 FROM '/BACKUP/cutrows.bak'"), "E17003");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM S1.A"), Rows{"=0"});
}

// A database backup brings its users, roles, memberships and grants; the
// restore makes them only as far as the restoring user (SYSDBA here) could
// in a statement: DB_ADMIN and database rights come back, a security right
// only SYSSSO grants is passed over with a message, a password not in the
// verifier form this server writes is dropped, and every principal and
// grant made is in the event log.
TEST_F(RestoreE2E, DatabaseRestorePrincipals) {
    for (const char* d : {"D7", "D8", "D9", "D10"}) ok(std::string("CREATE DATABASE ") + d);
    ok("USE D7");
    for (const char* u : {"RU1", "RU2", "RU3"}) ok(std::string("CREATE USER ") + u + " IDENTIFIED BY 'abcdefg1'");
    ok("CREATE ROLE RR");
    ok("CREATE TABLE SYSDBA.TS (Y INT)");
    ok("INSERT INTO SYSDBA.TS VALUES (7)");
    ok("GRANT SELECT ON SYSDBA.TS TO RR");
    ok("GRANT ROLE RR TO RU1");
    ok("GRANT CREATE TABLE TO RU1");
    ok("GRANT ROLE DB_ADMIN TO RU2");
    auto into = [&](const char* db, const char* user, const char* pass) {
        return dl_login("127.0.0.1", (short)srv.port, db, user, pass, "UTF8", nullptr, nullptr, 0, true, true);
    };
    // One attempt only: every refused attempt counts against the address.
    auto refused = [&](const char* db, const char* user, const char* pass) {
        RDBC* c = dl_login_ssl("127.0.0.1", (short)srv.port, db, user, pass, "UTF8", nullptr, nullptr, 0, true);
        if (c) dl_close(c);
        return c == nullptr;
    };
    RDBC* sso = into("D7", "SYSSSO", "Sso_pass_1");
    ASSERT_NE(sso, nullptr);
    EXPECT_EQ(code_of(dl_direct_execute(sso, "GRANT SSO TO RU3")), "");
    dl_close(sso);
    ok("BACKUP DATABASE TO '/BACKUP/d7.bak' NOCOMPRESS");

    ok("USE D8");
    DBLkResult* res = exec("RESTORE DATABASE D8 FROM '/BACKUP/d7.bak' WITH REINDEX");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "") << srv.out();
    std::string msgs;
    for (int i = 0; i < res->msg_num; i++) msgs += std::string(res->msgs[i]) + "\n";
    EXPECT_NE(msgs.find("to RU3 skipped: only SYSSSO grants security rights"), std::string::npos) << msgs;
    EXPECT_EQ(msgs.find("RU1 skipped"), std::string::npos) << msgs;
    auto one = [&](RDBC* c, const std::string& sql) {
        DBLkResult* q = dl_direct_execute(c, sql.c_str());
        std::string out = q->ok ? "" : code_of(q);
        for (Record* row; q->ok && (row = dl_next_record(q));) out += cell_text(q, 0, &rec_cells(row)[0]);
        return out;
    };
    {
        RDBC* u1 = into("D8", "RU1", "abcdefg1");
        ASSERT_NE(u1, nullptr);
        // Through the restored role, and the restored database right.
        EXPECT_EQ(one(u1, "SELECT Y FROM SYSDBA.TS"), "=7");
        EXPECT_EQ(code_of(dl_direct_execute(u1, "CREATE TABLE RU1.NEWT (A INT)")), "");
        // No administrator rights: those came with DB_ADMIN to RU2 only.
        EXPECT_EQ(code_of(dl_direct_execute(u1, "CREATE USER RU4 IDENTIFIED BY 'abcdefg1'")), "E18012");
        dl_close(u1);
    }
    {
        RDBC* u2 = into("D8", "RU2", "abcdefg1");
        ASSERT_NE(u2, nullptr);
        EXPECT_EQ(code_of(dl_direct_execute(u2, "CREATE USER RU4 IDENTIFIED BY 'abcdefg1'")), "");
        dl_close(u2);
    }
    // The event log is read from the system database.
    ok("USE SYSTEM");
    for (const char* e : {"user RU1 restored", "role RR restored", "role DB_ADMIN to RU2 granted", "role RR to RU1 granted"})
        EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_STR = '") + e + "'"), Rows{"=1"}) << e;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM SYS_EVENT_LOG WHERE EVENT_STR LIKE 'grant % to RU3 restored'"), Rows{"=0"});

    // The SYS_USERS row of a user: its name followed closely by its
    // verifier (85 bytes, version 1, 100,000 rounds); the verifier's offset.
    const std::string whole_file = slurp(file("d7.bak"));
    auto verifier_of = [&](const std::string& bytes, const std::string& user) {
        for (size_t p = bytes.find(user); p != std::string::npos; p = bytes.find(user, p + 1)) {
            const std::string tag("\x55\x00\x01\xa0\x86\x01\x00", 7);
            size_t q = bytes.find(tag, p);
            if (q != std::string::npos && q < p + 16) return q + 2;
        }
        return std::string::npos;
    };
    // A backup holding two users of one name ends with 18002, and nothing
    // of the first reaches the caches: no login as RU1 afterwards.
    {
        std::string twice = whole_file;
        size_t v = verifier_of(twice, "RU2");
        ASSERT_NE(v, std::string::npos);
        size_t name = twice.rfind("RU2", v);
        twice[name + 2] = '1';
        spit(file("twice.bak"), twice);
        ok("USE D10");
        EXPECT_EQ(code("RESTORE DATABASE D10 FROM '/BACKUP/twice.bak'"), "E18002");
        EXPECT_TRUE(refused("D10", "RU1", "abcdefg1"));
    }

    // RU1's verifier with a work factor of 1: RU1 comes back without a
    // password and cannot log in; the others are as they were.
    std::string whole = whole_file;
    size_t at = verifier_of(whole, "RU1");
    ASSERT_NE(at, std::string::npos);
    at += 1;
    whole[at] = 1;
    whole[at + 1] = 0;
    whole[at + 2] = 0;
    spit(file("cheap.bak"), whole);
    ok("USE D9");
    res = exec("RESTORE DATABASE D9 FROM '/BACKUP/cheap.bak'");
    ASSERT_TRUE(res->ok) << (res->err_text ? res->err_text : "");
    bool told = false;
    for (int i = 0; i < res->msg_num; i++) told |= std::string(res->msgs[i]).find("user RU1 restored without its password") == 0;
    EXPECT_TRUE(told);
    RDBC* u2 = into("D9", "RU2", "abcdefg1");
    EXPECT_NE(u2, nullptr);
    if (u2) dl_close(u2);
    EXPECT_TRUE(refused("D9", "RU1", "abcdefg1"));

    // The RESTORE right alone is not enough: only the database's owner or its
    // user 1 writes catalogue rows as they stand (168, before the file or the
    // database's contents are looked at).
    ok("USE D7");
    ok("GRANT RESTORE TO RU2");
    RDBC* restorer = into("D7", "RU2", "abcdefg1");
    ASSERT_NE(restorer, nullptr);
    EXPECT_EQ(code_of(dl_direct_execute(restorer, "RESTORE DATABASE D7 FROM '/BACKUP/d7.bak'")), "E18012");
    EXPECT_EQ(code_of(dl_direct_execute(restorer, "RESTORE DATABASE D7 FROM '/BACKUP/no_such.bak'")), "E18012");
    // The owner is recorded by its id in the system database: a user of D7
    // whose id happens to be the same is not the owner.
    DBLkResult* who = dl_direct_execute(restorer, "SELECT CURRENT_USERID");
    Record* row = who->ok ? dl_next_record(who) : nullptr;
    ASSERT_NE(row, nullptr);
    std::string id = cell_text(who, 0, &rec_cells(row)[0]);
    if (!id.empty() && id[0] == '=') id.erase(0, 1);
    ok("USE SYSTEM");
    ok("SET MAINTENANCE_MODE ON");
    ok("UPDATE SYS_DATABASES SET USER_ID = " + id + " WHERE DB_NAME = 'D7'");
    ok("SET MAINTENANCE_MODE OFF");
    dl_close(restorer);  // maintenance mode ended the other sessions
    restorer = into("D7", "RU2", "abcdefg1");
    ASSERT_NE(restorer, nullptr);
    EXPECT_EQ(code_of(dl_direct_execute(restorer, "RESTORE DATABASE D7 FROM '/BACKUP/no_such.bak'")), "E18012");
    dl_close(restorer);
}

// A file whose id counter is below the ids its own rows use (here lowered by
// hand before the backup): the restored database's counter passes them, so a
// new user never gets a restored user's id.
TEST_F(RestoreE2E, DatabaseRestoreRaisesTheCountersPastTheRestoredIds) {
    for (const char* d : {"D11", "D12"}) ok(std::string("CREATE DATABASE ") + d);
    ok("USE D11");
    for (const char* u : {"RX1", "RX2"}) ok(std::string("CREATE USER ") + u + " IDENTIFIED BY 'abcdefg1'");
    ok("USE SYSTEM");
    ok("SET MAINTENANCE_MODE ON");
    ok("UPDATE SYS_DATABASES SET MAX_USER_ID = 101 WHERE DB_NAME = 'D11'");
    ok("SET MAINTENANCE_MODE OFF");
    ok("USE D11");
    ok("BACKUP DATABASE TO '/BACKUP/d11.bak' NOCOMPRESS");
    ok("USE D12");
    ok("RESTORE DATABASE D12 FROM '/BACKUP/d11.bak'");
    ok("CREATE USER RX3 IDENTIFIED BY 'abcdefg1'");
    // Each of the three logs in as a principal of its own.
    std::set<std::string> ids;
    for (const char* u : {"RX1", "RX2", "RX3"}) {
        RDBC* c = dl_login("127.0.0.1", (short)srv.port, "D12", u, "abcdefg1", "UTF8", nullptr, nullptr, 0, true, true);
        ASSERT_NE(c, nullptr) << u;
        DBLkResult* q = dl_direct_execute(c, "SELECT CURRENT_USERID");
        ASSERT_TRUE(q->ok) << u;
        Record* row = dl_next_record(q);
        ASSERT_NE(row, nullptr);
        ids.insert(cell_text(q, 0, &rec_cells(row)[0]));
        dl_close(c);
    }
    EXPECT_EQ(ids.size(), 3u);
}

// Code runs with its owner's rights: a file whose routine names an officer as
// its owner (here set by hand before the backup) cannot bring it back for
// the database's administrator, and nothing of the catalogue stays.
TEST_F(RestoreE2E, DatabaseRestoreRefusesCodeOwnedByAnOfficer) {
    for (const char* d : {"D13", "D14"}) ok(std::string("CREATE DATABASE ") + d);
    ok("USE D13");
    ok("CREATE TABLE TO1 (A INT)");
    ok("CREATE PROCEDURE PO1 AS BEGIN NULL; END;");
    ok("USE SYSTEM");
    ok("SET MAINTENANCE_MODE ON");
    ok("UPDATE SYS_PROCEDURES SET USER_ID = 2 WHERE PROC_NAME = 'PO1'");
    ASSERT_EQ(rows("SELECT USER_ID FROM SYS_PROCEDURES WHERE PROC_NAME = 'PO1'"), Rows{"=2"});
    ok("SET MAINTENANCE_MODE OFF");
    ok("USE D13");
    ok("BACKUP DATABASE TO '/BACKUP/d13.bak' NOCOMPRESS");
    ok("USE D14");
    EXPECT_EQ(code("RESTORE DATABASE D14 FROM '/BACKUP/d13.bak'"), "E18012");
    EXPECT_EQ(code("SELECT COUNT(*) FROM TO1"), "E5021");
}

}  // namespace
