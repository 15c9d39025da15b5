// External tables over the wire, against the real executable: CREATE TABLE
// ... ORGANIZATION EXTERNAL over a text file or a file of framed stored
// rows in a mapped directory, read by the normal executor (filters, joins,
// COUNT(*)); the text rules (a byte-order mark, missing and extra fields,
// empty fields, rows a column refuses, a separator whose bytes repeat, a
// last row without its separator); broken frames (inside the file and at
// its end) and rows that are no stored rows of the table; the paths a user may name (never outside the
// mapped directories, through a link leaving them, into the database's own
// directories, nor without the directory right, and no file made by a
// refused statement); a file replaced by a link, or a directory on its way,
// after the table was made; the table is the session's own and read-only;
// PARALLEL reads it through a job as serially.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

class ExternalTableE2E : public ServerTest {
  protected:
    RDBC* dba = nullptr;
    ExternalTableE2E() : ServerTest("e2e_exttab_") { share_server(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start());
        dba = login();
        ASSERT_NE(dba, nullptr) << srv.out();
        mkdir(dir().c_str(), 0770);
    }
    // The OS directory of the database path /BACKUP/EXT the tests use.
    std::string dir() const { return srv.root + "/BACKUP/EXT"; }
    void write(const std::string& name, const std::string& bytes) const { write_file(dir() + "/" + name, bytes); }
    static bool exists(const std::string& os) {
        struct stat st;
        return lstat(os.c_str(), &st) == 0;
    }
    std::vector<std::string> rows(const std::string& sql, RDBC* r = nullptr) { return wire_rows(r ? r : dba, sql); }
};

// A stored row: the column count in the first two bytes, the NULL map, the
// one-byte offset table (entry 0 the data length, entry i the start of
// column i), then the data.
std::string srow(const std::vector<std::optional<std::string>>& cols) {
    size_t n = cols.size();
    std::string data;
    std::vector<uint8_t> starts;
    std::string nulls((n + 7) / 8, '\0');
    for (size_t i = 0; i < n; i++) {
        starts.push_back((uint8_t)data.size());
        if (cols[i]) data += *cols[i];
        else nulls[i / 8] = (char)(nulls[i / 8] | (1 << (i % 8)));
    }
    std::string r;
    r += (char)((n & 3) << 6);
    r += (char)((n >> 2) & 0xFF);
    r += nulls;
    r += (char)data.size();
    for (size_t i = 1; i < n; i++) r += (char)starts[i];
    return r + data;
}

std::string i4(int32_t v) { return std::string((const char*)&v, 4); }

// [u16 L][row][u16 L], host order; trail_delta makes the trailing length wrong.
std::string frame(const std::string& row, int trail_delta = 0) {
    uint16_t l = (uint16_t)row.size(), t = (uint16_t)(row.size() + trail_delta);
    return std::string((const char*)&l, 2) + row + std::string((const char*)&t, 2);
}

// The text rules of one file, a filter and a join over it, and the
// separator whose first bytes repeat.
TEST_F(ExternalTableE2E, TextFiles) {
    write("T1.TXT", std::string("\xEF\xBB\xBF") +
                        "1,ab  ,10,101\n"      // the mark skipped, blanks cut, BIT 101
                        "2,,,\n"               // empty fields: NULL
                        "3\n"                  // missing fields: NULL
                        "4,d,40,1,extra,more\n"  // text after the last column ignored
                        "5,e,12x,1\n"          // BIGINT 12x: the row is skipped
                        "6,f,60,1021\n"        // a bit 2: the row is skipped
                        "7,g,70,0\n"
                        "8,last");             // the file's end ends the last row
    ASSERT_EQ(run(dba, "CREATE TABLE T1 (ID INTEGER, NAME VARCHAR(20), BIG BIGINT, B VARBIT(8)) "
                       "ORGANIZATION EXTERNAL (DEFAULT DIR '/BACKUP/EXT' ACCESS PARAMETERS (RECORDS DELIMITED BY "
                       "'\n' FIELDS TERMINATED BY ',') LOCATION 'T1.TXT')"),
              "");
    EXPECT_EQ(rows("SELECT ID, NAME, BIG FROM T1 ORDER BY ID"),
              (std::vector<std::string>{"1|ab|10", "2|-|-", "3|-|-", "4|d|40", "7|g|70", "8|last|-"}));
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM T1 WHERE B IS NULL"), "3");
    EXPECT_EQ(run(dba, "SELECT LENGTH(NAME) FROM T1 WHERE ID = 1"), "2");
    auto bits = rows("SELECT B FROM T1 WHERE ID = 1");
    ASSERT_EQ(bits.size(), 1u);
    EXPECT_EQ(bits[0], std::string("\0\0\0\3\5", 5));
    // A filter and a join with a stored table.
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM T1 WHERE BIG > 10 AND NAME <> 'x'"), "2");
    EXPECT_EQ(run(dba, "SELECT MAX(BIG) FROM T1 WHERE NAME < 'g'"), "40");
    ASSERT_EQ(run(dba, "CREATE TABLE EXT_JOIN (ID INTEGER, TAG VARCHAR(8))"), "");
    ASSERT_EQ(run(dba, "INSERT INTO EXT_JOIN VALUES (1, 'one'), (4, 'four'), (9, 'nine')"), "");
    EXPECT_EQ(rows("SELECT J.TAG, T.BIG FROM T1 T JOIN EXT_JOIN J ON J.ID = T.ID ORDER BY J.ID"),
              (std::vector<std::string>{"one|10", "four|40"}));
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM EXT_JOIN J WHERE EXISTS (SELECT 1 FROM T1 WHERE T1.ID = J.ID)"), "2");
    // The last row grows with the file.
    FILE* f = fopen((dir() + "/T1.TXT").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fputs(",80,1\n", f);
    fclose(f);
    EXPECT_EQ(run(dba, "SELECT BIG FROM T1 WHERE ID = 8"), "80");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM T1"), "6");
    // The scan shows in EXPLAIN with its table's name.
    std::string plan;
    for (const std::string& r : rows("EXPLAIN SELECT * FROM T1 WHERE ID > 1")) plan += r + "\n";
    EXPECT_NE(plan.find("TextScan"), std::string::npos) << plan;
    EXPECT_NE(plan.find("table=T1"), std::string::npos) << plan;

    // The separator a, a, b met after text ending in a.
    write("T2.TXT", "1,xaaab2,yaaab3,zaab");
    ASSERT_EQ(run(dba, "CREATE TABLE T2 (ID INTEGER, NAME VARCHAR(8)) ORGANIZATION EXTERNAL (ACCESS PARAMETERS "
                       "(RECORDS DELIMITED BY 'aab' FIELDS TERMINATED BY ',') LOCATION '/BACKUP/EXT/T2.TXT')"),
              "");
    EXPECT_EQ(rows("SELECT ID, NAME FROM T2"), (std::vector<std::string>{"1|xa", "2|ya", "3|z"}));
    // The defaults: rows end with a new line, fields with a blank.
    write("T3.TXT", "1 a\n2 b\n");
    ASSERT_EQ(run(dba, "CREATE TABLE T3 (ID INTEGER, NAME VARCHAR(8)) ORGANIZATION EXTERNAL (LOCATION "
                       "'/BACKUP/EXT/T3.TXT')"),
              "");
    EXPECT_EQ(rows("SELECT NAME FROM T3 ORDER BY ID"), (std::vector<std::string>{"a", "b"}));
    // A file gone is an empty table.
    ASSERT_EQ(unlink((dir() + "/T3.TXT").c_str()), 0);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM T3"), "0");
}

// Framed rows: a record cut short at the file's end ends the data, a broken
// frame inside the file fails the statement (3011), a row that is no stored
// row of the table is skipped, missing columns are NULL and extra ones
// ignored.
TEST_F(ExternalTableE2E, FramedRowFiles) {
    std::string cut = frame(srow({i4(3), std::string("three")}));
    write("R1.ROW", frame(srow({i4(1), std::string("one")})) + frame(srow({i4(2), std::nullopt})) +
                        cut.substr(0, cut.size() - 3));
    ASSERT_EQ(run(dba, "CREATE TABLE R1 (ID INTEGER, NAME VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW DEFAULT DIR "
                       "'/BACKUP/EXT' LOCATION 'R1.ROW')"),
              "");
    EXPECT_EQ(rows("SELECT ID, NAME FROM R1"), (std::vector<std::string>{"1|one", "2|-"}));
    EXPECT_EQ(run(dba, "SELECT NAME FROM R1 WHERE ID = 1"), "one");
    write("R1B.ROW", frame(srow({i4(1), std::string("one")})) + frame(srow({i4(3), std::string("three")}), -1) +
                         frame(srow({i4(4), std::string("four")})));
    write("R1Z.ROW", frame(srow({i4(1), std::string("one")})) + std::string("\0\0", 2) +
                         frame(srow({i4(4), std::string("four")})));
    for (const char* t : {"R1B", "R1Z"}) {
        ASSERT_EQ(run(dba, std::string("CREATE TABLE ") + t + " (ID INTEGER, NAME VARCHAR(20)) ORGANIZATION EXTERNAL "
                           "(TYPE ROW DEFAULT DIR '/BACKUP/EXT' LOCATION '" + t + ".ROW')"),
                  "");
        EXPECT_EQ(run(dba, std::string("SELECT COUNT(*) FROM ") + t), "E3011") << t;
    }
    std::string plan;
    for (const std::string& r : rows("EXPLAIN SELECT * FROM R1")) plan += r + "\n";
    EXPECT_NE(plan.find("HeapScan"), std::string::npos) << plan;
    EXPECT_NE(plan.find("table=R1"), std::string::npos) << plan;

    std::string offsets_out = srow({i4(5), std::string("five")});
    offsets_out[3] = (char)200;  // the data length beyond the frame
    write("R2.ROW", frame(srow({i4(1), std::string("a"), std::string("extra column")})) +
                        frame(srow({std::string("\1\2"), std::string("short int")})) + frame(offsets_out) +
                        frame(srow({i4(6)})) + frame(std::string("\x08\x00", 2)) +  // compressed: not read
                        frame(srow({i4(7), std::string("seven")})));
    ASSERT_EQ(run(dba, "CREATE TABLE R2 (ID INTEGER, NAME VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW LOCATION "
                       "'/BACKUP/EXT/R2.ROW')"),
              "");
    EXPECT_EQ(rows("SELECT ID, NAME FROM R2"), (std::vector<std::string>{"1|a", "6|-", "7|seven"}));

    // A LOB column would name a LOB store, a JSON column a document: they
    // read as NULL. A NUMERIC is read when its form is sound.
    std::string blob16(16, '\x7f');
    write("R3.ROW", frame(srow({i4(1), blob16, blob16, std::string("\x02\xd2\x04", 3)})) +
                        frame(srow({i4(2), blob16, blob16, std::string("\x3f\x01", 2)})) +  // scale 63
                        frame(srow({i4(3), std::nullopt, std::nullopt, std::string("\x00\x07", 2)})));
    ASSERT_EQ(run(dba, "CREATE TABLE R3 (ID INTEGER, C CLOB, J JSON, N NUMERIC(10, 2)) ORGANIZATION EXTERNAL "
                       "(TYPE ROW LOCATION '/BACKUP/EXT/R3.ROW')"),
              "");
    EXPECT_EQ(rows("SELECT ID, CAST(N AS VARCHAR(20)) FROM R3 WHERE C IS NULL AND J IS NULL"),
              (std::vector<std::string>{"1|12.34", "3|7"}));
    // Values outside the ranges their types store: the row is skipped.
    auto i2 = [](int16_t v) { return std::string((const char*)&v, 2); };
    auto i8 = [](int64_t v) { return std::string((const char*)&v, 8); };
    std::string b1(1, '\1'), b2(1, '\2');
    write("R5.ROW", frame(srow({i4(1), b1, i4(0), i8(0), i4(0) + i2(0)})) +
                        frame(srow({i4(2), b2, i4(0), i8(0), i4(0) + i2(0)})) +              // BOOLEAN 2
                        frame(srow({i4(3), b1, i4(36000000), i8(0), i4(0) + i2(0)})) +       // day too far
                        frame(srow({i4(4), b1, i4(0), i8(INT64_MAX), i4(0) + i2(0)})) +      // instant too far
                        frame(srow({i4(5), b1, i4(0), i8(0), i4(90000000) + i2(0)})) +       // past 24:00
                        frame(srow({i4(6), b1, i4(0), i8(0), i4(0) + i2(2000)})) +           // zone
                        frame(srow({i4(7), b1, i4(-37243047), i8(0), i4(86400000) + i2(-779)})));
    ASSERT_EQ(run(dba, "CREATE TABLE R5 (ID INTEGER, B BOOLEAN, D DATE, T DATETIME, Z TIME WITH TIME ZONE) "
                       "ORGANIZATION EXTERNAL (TYPE ROW LOCATION '/BACKUP/EXT/R5.ROW')"),
              "");
    EXPECT_EQ(rows("SELECT ID FROM R5"), (std::vector<std::string>{"1", "7"}));
    // A row file may be missing: an empty table.
    ASSERT_EQ(run(dba, "CREATE TABLE R4 (ID INTEGER) ORGANIZATION EXTERNAL (TYPE ROW LOCATION '/BACKUP/EXT/NO.ROW')"),
              "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM R4"), "0");
    EXPECT_FALSE(exists(dir() + "/NO.ROW"));
}

// The clauses and paths CREATE refuses, none leaving a file behind; the
// directory right; the table is the session's and never written.
// PARALLEL over a session's external table: one job on this node reads
// the file with a copy of the table's definition, and gives the serial
// rows (text rules and framed rows alike, under a grouping and a join);
// a broken frame fails the statement as serially.
TEST_F(ExternalTableE2E, ParallelScansReadAsTheSerialScan) {
    std::string text = "\xEF\xBB\xBF";
    for (int i = 1; i <= 400; i++)
        text += i % 50 == 7 ? "x" + std::to_string(i) + ",bad;" : std::to_string(i) + (i % 9 ? ",n" + std::to_string(i % 6) : "") + ";";
    write("PT.TXT", text);
    ASSERT_EQ(run(dba, "CREATE TABLE PT (ID INTEGER, NAME VARCHAR(8)) ORGANIZATION EXTERNAL (ACCESS PARAMETERS "
                       "(RECORDS DELIMITED BY ';' FIELDS TERMINATED BY ',') LOCATION '/BACKUP/EXT/PT.TXT')"),
              "");
    std::string framed;
    for (int i = 1; i <= 300; i++)
        framed += frame(srow({i4(i), i % 11 ? std::optional<std::string>("r" + std::to_string(i % 4)) : std::nullopt}));
    write("PR.ROW", framed);
    ASSERT_EQ(run(dba, "CREATE TABLE PR (ID INTEGER, NAME VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW LOCATION "
                       "'/BACKUP/EXT/PR.ROW')"),
              "");
    write("PB.ROW", frame(srow({i4(1), std::string("one")})) + frame(srow({i4(2), std::string("two")}), -1) +
                        frame(srow({i4(3), std::string("three")})));
    ASSERT_EQ(run(dba, "CREATE TABLE PB (ID INTEGER, NAME VARCHAR(20)) ORGANIZATION EXTERNAL (TYPE ROW LOCATION "
                       "'/BACKUP/EXT/PB.ROW')"),
              "");
    struct Case {
        const char* sql;
        size_t rows;  // the serial answer's
    } cases[] = {
        {"SELECT ID, NAME FROM PT WHERE ID > 350 OR NAME IS NULL", 86},
        {"SELECT NAME, COUNT(*), SUM(ID) FROM PT GROUP BY NAME", 8},
        {"SELECT ID, NAME FROM PR WHERE ID < 40 OR NAME IS NULL", 63},
        {"SELECT NAME, COUNT(*), MAX(ID) FROM PR GROUP BY NAME", 5},
        {"SELECT PT.ID, PR.NAME FROM PT, PR WHERE PR.ID = PT.ID AND PT.NAME = 'n1'", 48},
        {"SELECT COUNT(*) FROM PB", 1},
    };
    for (const Case& c : cases) {
        auto serial = rows(c.sql);
        std::sort(serial.begin(), serial.end());
        EXPECT_EQ(serial.size(), c.rows) << c.sql;
        std::string plan;
        for (const std::string& r : rows(std::string("EXPLAIN ") + c.sql + " PARALLEL 4")) plan += r + "\n";
        EXPECT_NE(plan.find("EjCollector"), std::string::npos) << c.sql << "\n" << plan;
        for (int degree : {2, 4}) {
            auto got = rows(std::string(c.sql) + " PARALLEL " + std::to_string(degree));
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, serial) << c.sql << " PARALLEL " << degree;
        }
    }
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM PB"), "E3011");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM PR PARALLEL 2"), "300");
}

TEST_F(ExternalTableE2E, PathsRightsAndWrites) {
    write("P.TXT", "1\n");
    write("P.OUT", "");
    std::string outside = srv.root + "/outside_ext";
    mkdir(outside.c_str(), 0770);
    unlink((dir() + "/OUT").c_str());
    ASSERT_EQ(symlink(outside.c_str(), (dir() + "/OUT").c_str()), 0);
    unlink((dir() + "/LINK.TXT").c_str());
    ASSERT_EQ(symlink((dir() + "/P.TXT").c_str(), (dir() + "/LINK.TXT").c_str()), 0);
    const std::string head = "CREATE TABLE PX (ID INTEGER) ORGANIZATION EXTERNAL (";
    struct Case {
        std::string clause;
        std::string code;
    } cases[] = {
        {"LOCATION '/BACKUP/EXT/MISSING.TXT')", "E2027"},
        {"ACCESS PARAMETERS (RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ',' LOGFILE '/BACKUP/EXT/P.OUT') "
         "LOCATION '/BACKUP/EXT/P.TXT')",
         "E3012"},
        {"LOCATION '/NOMAP/P.TXT')", "E3120"},
        {"LOCATION 'P.TXT')", "E3120"},
        {"LOCATION '/BACKUP/../../P.TXT')", "E3120"},
        {"TYPE ROW LOCATION '/BACKUP/EXT/OUT/NEW.ROW')", "E3120"},
        {"TYPE ROW LOCATION '/DATA/NEW.ROW')", "E3057"},
        {"TYPE ROW LOCATION '/BACKUP/../REDO/NEW.ROW')", "E3057"},
        {"TYPE ROW LOCATION '/CATA/NEW.ROW')", "E3057"},
        {"LOCATION '/BACKUP/EXT/LINK.TXT')", "E3057"},
        {"LOCATION '/BACKUP/EXT')", "E3057"},
        {"TYPE ROW LOCATION '/BACKUP/EXT/NODIR/NEW.ROW')", "E3057"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(dba, head + c.clause), c.code) << c.clause;
    EXPECT_FALSE(exists(outside + "/NEW.ROW"));
    EXPECT_FALSE(exists(srv.root + "/LHOME/DATA/NEW.ROW"));
    EXPECT_FALSE(exists(srv.root + "/LHOME/REDO/NEW.ROW"));
    EXPECT_EQ(run(dba, "CREATE TABLE PX (ID INTEGER PRIMARY KEY) ORGANIZATION EXTERNAL (LOCATION "
                       "'/BACKUP/EXT/P.TXT')"),
              "E2025");
    EXPECT_EQ(run(dba, "CREATE TABLE PX (ID INTEGER) ORGANIZATION EXTERNAL (LOCATION '/BACKUP/EXT/P.TXT') "
                       "PARTITION BY HASH (ID) PARTITIONS 2"),
              "E2026");
    // A default directory ending in two slashes and a blank.
    ASSERT_EQ(run(dba, "CREATE TABLE PX (ID INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/BACKUP/EXT// ' "
                       "LOCATION 'P.TXT')"),
              "");
    EXPECT_EQ(run(dba, "SELECT ID FROM PX"), "1");
    // Never written, never in the catalog, never another session's.
    EXPECT_EQ(run(dba, "INSERT INTO PX VALUES (2)"), "E5036");
    EXPECT_EQ(run(dba, "UPDATE PX SET ID = 3"), "E5038");
    EXPECT_EQ(run(dba, "TRUNCATE TABLE PX"), "E5077");
    EXPECT_EQ(run(dba, "CREATE INDEX PX_I ON PX (ID)").substr(0, 1), "E");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SYS_TABLES WHERE TABLE_NAME = 'PX'"), "0");
    RDBC* other = connect();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(run(other, "SELECT COUNT(*) FROM PX"), "E5021");
    dl_close(other);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM PX"), "1");
    EXPECT_EQ(run(dba, "DROP TABLE PX"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM PX"), "E5021");

    // A user with the table right alone is refused; with the directory
    // right the table is made.
    ASSERT_EQ(run(dba, "CREATE USER EXT_U IDENTIFIED BY 'Ext_pass1'"), "");
    ASSERT_EQ(run(dba, "GRANT CREATE TABLE TO EXT_U"), "");
    RDBC* u = dl_login("127.0.0.1", (short)srv.port, "SYSTEM", "EXT_U", "Ext_pass1", "UTF8", nullptr, nullptr, 0,
                       true, true);
    ASSERT_NE(u, nullptr);
    const std::string make_row = "CREATE TABLE UX (ID INTEGER) ORGANIZATION EXTERNAL (TYPE ROW LOCATION "
                                 "'/BACKUP/EXT/U.ROW')";
    EXPECT_EQ(run(u, make_row), "E18012");
    ASSERT_EQ(run(dba, "GRANT CREATE ANY DIR TO EXT_U"), "");
    EXPECT_EQ(run(u, make_row), "");
    EXPECT_EQ(run(u, "SELECT COUNT(*) FROM UX"), "0");
    EXPECT_FALSE(exists(dir() + "/U.ROW"));
    dl_close(u);
    unlink((dir() + "/OUT").c_str());
    unlink((dir() + "/LINK.TXT").c_str());
}

// The first regular file of an OS directory, "" when it has none.
std::string first_file(const std::string& d) {
    DIR* dir = opendir(d.c_str());
    if (!dir) return "";
    std::string r;
    while (dirent* e = readdir(dir)) {
        struct stat st;
        std::string p = d + "/" + e->d_name;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            r = p;
            break;
        }
    }
    closedir(dir);
    return r;
}

// The server's own files are refused however they are reached: its logs,
// a name of its files, a hard link to a data or redo file it holds open,
// at CREATE and again at each scan when such a link takes the place of the
// table's file later.
TEST_F(ExternalTableE2E, ServerFilesRefused) {
    const std::string head = "CREATE TABLE SF (ID INTEGER) ORGANIZATION EXTERNAL (";
    write("S.TXT", "1\n");
    EXPECT_EQ(run(dba, head + "TYPE ROW LOCATION '/LMLOG/NEW.ROW')"), "E3057");
    EXPECT_EQ(run(dba, head + "TYPE ROW LOCATION '/BACKUP/EXT/NEW.DBF.ROW')"), "E3057");
    ASSERT_EQ(run(dba, head + "LOCATION '/BACKUP/EXT/S.TXT')"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SF"), "1");
    for (const char* sub : {"/LHOME/DATA", "/LHOME/REDO"}) {
        std::string own = first_file(srv.root + sub);
        ASSERT_FALSE(own.empty()) << sub;
        std::string hard = dir() + "/H.TXT";
        unlink(hard.c_str());
        ASSERT_EQ(link(own.c_str(), hard.c_str()), 0) << own;
        EXPECT_EQ(run(dba, "CREATE TABLE SH (ID INTEGER) ORGANIZATION EXTERNAL (LOCATION '/BACKUP/EXT/H.TXT')"),
                  "E3057")
            << own;
        // The table's file replaced by the link after CREATE.
        ASSERT_EQ(rename(hard.c_str(), (dir() + "/S.TXT").c_str()), 0);
        EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SF"), "E3057") << own;
        unlink((dir() + "/S.TXT").c_str());
        write("S.TXT", "1\n");
    }
    // Two scans of one file at once do not refuse each other.
    ASSERT_EQ(run(dba, "CREATE TABLE SG (ID INTEGER) ORGANIZATION EXTERNAL (LOCATION '/BACKUP/EXT/S.TXT')"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM SF A, SG B WHERE A.ID = B.ID"), "1");
    EXPECT_EQ(run(dba, "DROP TABLE SF"), "");
    EXPECT_EQ(run(dba, "DROP TABLE SG"), "");
}

// What lies on the way to a table's file is looked at again at each scan:
// its file replaced by a link inside the mapping reads nothing, a link
// leading out of the mapping, in the file's place or the directory's, is
// refused.
TEST_F(ExternalTableE2E, LinksPutInTheWayLater) {
    std::string sub = dir() + "/SUB";
    mkdir(sub.c_str(), 0770);
    write_file(sub + "/S.TXT", "1\n2\n");
    ASSERT_EQ(run(dba, "CREATE TABLE S1 (ID INTEGER) ORGANIZATION EXTERNAL (LOCATION '/BACKUP/EXT/SUB/S.TXT')"), "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM S1"), "2");
    std::string outside = srv.root + "/outside_sub";
    mkdir(outside.c_str(), 0770);
    write_file(outside + "/S.TXT", "7\n8\n9\n");
    // The file itself a link: not followed, also when it stays inside;
    // refused when it leads out of the mapping.
    ASSERT_EQ(rename((sub + "/S.TXT").c_str(), (sub + "/S.OLD").c_str()), 0);
    ASSERT_EQ(symlink((sub + "/S.OLD").c_str(), (sub + "/S.TXT").c_str()), 0);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM S1"), "0");
    ASSERT_EQ(unlink((sub + "/S.TXT").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/S.TXT").c_str(), (sub + "/S.TXT").c_str()), 0);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM S1"), "E3120");
    // The directory a link out of the mapping.
    ASSERT_EQ(unlink((sub + "/S.TXT").c_str()), 0);
    ASSERT_EQ(rename(sub.c_str(), (dir() + "/SUB.OLD").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), sub.c_str()), 0);
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM S1"), "E3120");
    unlink(sub.c_str());
}

// What a scan opened is what was checked: while the directory on the way
// flips between one inside the mapping and a link out of it, no scan ever
// reads the file outside. (Before the scan judged its descriptor, a flip
// between the check of the path and the open read it.)
TEST_F(ExternalTableE2E, DirectoryFlippedDuringScans) {
    std::string in = dir() + "/FLIP_IN", out = srv.root + "/outside_flip", sub = dir() + "/FLIP";
    mkdir(in.c_str(), 0770);
    mkdir(out.c_str(), 0770);
    write_file(in + "/F.TXT", "1\n2\n");
    write_file(out + "/F.TXT", "7\n8\n9\n");
    unlink(sub.c_str());
    ASSERT_EQ(symlink(in.c_str(), sub.c_str()), 0);
    ASSERT_EQ(run(dba, "CREATE TABLE FL (ID INTEGER) ORGANIZATION EXTERNAL (LOCATION '/BACKUP/EXT/FLIP/F.TXT')"),
              "");
    EXPECT_EQ(run(dba, "SELECT COUNT(*) FROM FL"), "2");
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        std::string tmp = sub + ".tmp";
        for (bool to_out = true; !stop.load(); to_out = !to_out) {
            unlink(tmp.c_str());
            if (symlink((to_out ? out : in).c_str(), tmp.c_str()) != 0) break;
            if (rename(tmp.c_str(), sub.c_str()) != 0) break;
        }
    });
    int outside_read = 0;
    for (int i = 0; i < 400; i++) {
        std::string r = run(dba, "SELECT COUNT(*) FROM FL");
        if (r != "2" && r != "E3120") outside_read++;
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(outside_read, 0);
    unlink(sub.c_str());
    EXPECT_EQ(run(dba, "DROP TABLE FL"), "");
}

}  // namespace
