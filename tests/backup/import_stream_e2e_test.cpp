// IMPORT and LOAD from a client stream over the wire, against the real
// executable, through the scripted stream client: the position exchange
// and the restart positions, text and binary rows, the per-row warnings,
// the refusals before the stream starts, the receive buffer at and around
// its capacity, the connection dropped after 10,000 rejected rows, and
// LOAD at every degree with its errors (late ones included).
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/stream_client.h"
#include "tests/support/test_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

typedef std::vector<std::string> Rows;

std::string read_err(const std::string& root) {
    FILE* f = fopen((root + "/srv.err").c_str(), "r");
    if (!f) return "";
    std::string s;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    fclose(f);
    return s.size() > 6000 ? s.substr(0, 6000) : s;
}

std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_I1: return std::to_string(v->value.i1);
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

// "E<code>" of a warning or error text, or the text itself.
std::string code_in(const std::string& e) {
    size_t end = e.find_first_of("] ");
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

std::string code_of(DBLkResult* res) { return res->ok ? "" : code_in(res->err_text ? res->err_text : ""); }

std::vector<std::string> codes(const StreamRun& run) {
    std::vector<std::string> out;
    for (const std::string& w : run.warnings()) out.push_back(code_in(w));
    return out;
}

std::string frames(const Rows& rows) {
    std::string s;
    for (const std::string& r : rows) s += import_frame(r);
    return s + stream_end();
}

// Text rows "i,<i>," for LOAD, pieces of `per` rows.
std::string load_rows(int from, int to, int per) {
    std::string s;
    Rows piece;
    for (int i = from; i <= to; i++) {
        piece.push_back(std::to_string(i) + "," + std::to_string(i % 97) + ",");
        if ((int)piece.size() == per || i == to) {
            s += load_piece(piece);
            piece.clear();
        }
    }
    return s;
}

class ImportStreamE2E : public ServerTest {
  protected:
    ImportStreamE2E() : ServerTest("e2e_imps_", "Dba pass 1") { share_server(); }
    RDBC* r = nullptr;
    void SetUp() override {
        start("max_trans_modify = 0;");
        r = login(true);
        ASSERT_NE(r, nullptr) << srv.out();
    }
    std::string code(const std::string& sql) { return code_of(dl_direct_execute(r, sql.c_str())); }
    void ok(const std::string& sql) { ASSERT_EQ(code(sql), "") << sql; }
    Rows rows(const std::string& sql, RDBC* c = nullptr) {
        Rows out;
        DBLkResult* res = dl_direct_execute(c ? c : r, sql.c_str());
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
    std::string one(const std::string& sql, RDBC* c = nullptr) {
        Rows v = rows(sql, c);
        return v.empty() ? "" : v[0];
    }
    // The statement ended with "K" and no error.
    void completed(const StreamRun& run, const std::string& what) {
        ASSERT_FALSE(run.closed) << what << read_err(srv.root) << " asked " << run.asked << " tags " << wire_tags(run.reply);
        ASSERT_FALSE(run.reply.empty()) << what;
        EXPECT_EQ(run.reply.back().tag, 'K') << what;
        EXPECT_EQ(wire_error(run.reply), "") << what;
    }
    std::string import_pos(int64_t no) {
        return one("SELECT CAST(IMPORT_POS AS VARCHAR(20)) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO = " + std::to_string(no));
    }
};

// Text rows in both import modes: fields, NULL words, the separator added
// behind a row, and one warning with the row's bytes for each bad row.
TEST_F(ImportStreamE2E, TextRowsAndWarnings) {
    const Rows sent = {"1,a", "2,b,", "3,NULL", "4,null", "5,NULLx", "6,", "7,a,b", "x,c", "9,abcdefghijkl", "10,"};
    for (const char* mode : {"1", "2"}) {
        std::string t = std::string("TXT") + mode;
        ok("CREATE TABLE " + t + " (ID INT, V VARCHAR(10))");
        ok("CREATE INDEX " + t + "_ID ON " + t + " (ID)");
        StreamRun run = run_stream(r,
                                   "IMPORT TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS "
                                   "TERMINATED BY ',' USE MODE " + mode,
                                   0, frames(sent));
        completed(run, mode);
        EXPECT_TRUE(run.asked);
        EXPECT_EQ(run.position, 0);
        EXPECT_EQ(rows("SELECT ID, V FROM " + t + " ORDER BY ID"),
                  (Rows{"1|a", "2|b", "3|-", "4|-", "5|NULLx"})) << mode;
        // "6," and "10," are one field short (a row that ends with its
        // separator is not completed); "7,a,b" has one too many; x is no
        // number; the last value is too long for its column.
        std::vector<std::string> got = codes(run);
        ASSERT_EQ(got.size(), 5u) << mode;
        EXPECT_EQ(got[0], "E22006");
        EXPECT_EQ(got[1], "E22006");
        EXPECT_EQ(got[4], "E22006");
        EXPECT_EQ(run.warning_row(0), "6,");
        EXPECT_EQ(run.warning_row(2), "x,c");
        EXPECT_EQ(run.warning_row(3), "9,abcdefghijkl");
        // The index covers every stored row.
        EXPECT_EQ(one("SELECT /*+ INDEX(" + t + " " + t + "_ID) */ COUNT(*) FROM " + t + " WHERE ID > 0"), "5");
    }
}

// Binary rows: the column bitmap over the columns that take data (a
// dropped column takes none), 2- and 4-byte lengths, NULL by bit and by
// word, and lengths that run past the frame.
TEST_F(ImportStreamE2E, BinaryRows) {
    ok("CREATE TABLE BIN (ID INT, GONE INT, V VARCHAR(10), W VARCHAR(10))");
    ok("ALTER TABLE BIN DROP COLUMN GONE");
    std::string good = binary_row({"1", "ab", "cd"}, {});
    std::string nulls = binary_row({"2", "", "NULL"}, {false, true, false});
    std::string wide = binary_row({"3", "long", ""}, {}, {false, true, true});
    std::string past = binary_row({"4", "ab", "cd"}, {});
    past[past.size() - 4] = 9;  // the last length says 9 bytes, 2 follow
    std::string tail = binary_row({"5", "ab", "cd"}, {}) + "zz";
    std::string body = import_frame(good) + import_frame(nulls) + import_frame(wide) + import_frame(past) +
                       import_frame(tail) + import_frame(std::string(1, '\0')) + stream_end();
    StreamRun run = run_stream(r, "IMPORT TABLE BIN FROM STREAM USE MODE 2", 0, body);
    completed(run, "binary");
    EXPECT_EQ(rows("SELECT ID, V, LENGTH(W) FROM BIN ORDER BY ID"), (Rows{"1|ab|2", "2|-|-", "3|long|0"}));
    EXPECT_EQ(codes(run), (std::vector<std::string>{"E22006", "E22006", "E22006"}));
}

// The position exchange and SYS_IMPORT_LOGS: a first import records its
// rows, a resumed one is told where to start and adds its own; number 0
// records nothing; REPLACE empties the table first.
TEST_F(ImportStreamE2E, RestartPositions) {
    ok("CREATE TABLE POS (ID INT, V VARCHAR(10))");
    auto rows_from = [](int a, int b) {
        Rows v;
        for (int i = a; i <= b; i++) v.push_back(std::to_string(i) + ",v");
        return v;
    };
    const char* sql = "IMPORT TABLE POS FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','";
    StreamRun a = run_stream(r, sql, 7700, frames(rows_from(1, 100)));
    completed(a, "first");
    EXPECT_EQ(a.position, 0);
    EXPECT_EQ(import_pos(7700), "100");
    StreamRun b = run_stream(r, sql, 7700, frames(rows_from(101, 150)));
    completed(b, "resumed");
    EXPECT_EQ(b.position, 100);
    EXPECT_EQ(import_pos(7700), "150");
    StreamRun m2 = run_stream(r, std::string(sql) + " USE MODE 2", 7701, frames(rows_from(1, 3)));
    completed(m2, "row mode");
    EXPECT_EQ(import_pos(7701), "3");
    ok("DELETE FROM POS WHERE ID <= 3 AND ROWNUM <= 3");
    StreamRun c = run_stream(r, sql, 0, frames(rows_from(151, 160)));
    completed(c, "unnumbered");
    EXPECT_EQ(c.position, 0);
    EXPECT_EQ(one("SELECT COUNT(*) FROM SYS_IMPORT_LOGS WHERE IMPORT_NO <= 0"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM POS"), "160");
    StreamRun d = run_stream(r, "IMPORT REPLACE TABLE POS FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS "
                                "TERMINATED BY '|' USE MODE 2",
                             0, frames({"1|x", "2|y"}));
    completed(d, "replace");
    EXPECT_EQ(rows("SELECT ID, V FROM POS ORDER BY ID"), (Rows{"1|x", "2|y"}));
}

// The built-in IMPORT_TABLE_FROM_TXT reads the same stream, row by row;
// its mode 2 empties the table first, and it returns the rows received.
TEST_F(ImportStreamE2E, BuiltInImport) {
    ok("CREATE TABLE BLT (ID INT, V VARCHAR(10))");
    ok("INSERT INTO BLT VALUES (99, 'old')");
    ok("CREATE FUNCTION I_TXT(T VARCHAR, M INTEGER, S VARCHAR, X VARCHAR) RETURN BIGINT AS LANGUAGE C NAME "
       "BLDIN_IMPORT_TABLE_FROM_TXT");
    ok("CREATE TABLE BLN (N BIGINT)");
    StreamRun run = run_stream(r, "DECLARE n BIGINT; BEGIN n := I_TXT('BLT', 2, ';', 'x'); "
                                  "INSERT INTO BLN VALUES (n); END;",
                               0, frames({"1;a", "2;b;", "bad"}));
    completed(run, "built-in");
    EXPECT_EQ(codes(run), (std::vector<std::string>{"E17003"}));  // "bad" is no number
    EXPECT_EQ(rows("SELECT ID, V FROM BLT ORDER BY ID"), (Rows{"1|a", "2|b"}));
    EXPECT_EQ(one("SELECT N FROM BLN"), "3");
}

// Refusals before the stream starts: no exchange, the error as the reply.
TEST_F(ImportStreamE2E, Refusals) {
    ok("CREATE TABLE REF (ID INT PRIMARY KEY, V VARCHAR(10))");
    ok("CREATE TABLE REFI (ID INT PRIMARY KEY, V VARCHAR(10)) ORGANIZATION INDEX");
    ok("CREATE TABLE REFP (ID INT, V VARCHAR(10)) PARTITION BY RANGE (ID) PARTITIONS (P1 VALUES LESS THAN (10))");
    ok("CREATE USER IMPU IDENTIFIED BY \"Imp pass 1\"");
    struct Case {
        const char* sql;
        const char* err;
    } cases[] = {
        {"IMPORT TABLE NOSUCH FROM STREAM", "E5021"},
        {"IMPORT TABLE SYS_TABLES FROM STREAM", "E5072"},
        {"IMPORT TABLE REF FROM STREAM USE MODE 3", "E5270"},
        {"IMPORT TABLE REFI FROM STREAM USE MODE 1", "E5268"},
        {"LOAD TABLE REFI FROM STREAM", "E19067"},
        {"LOAD TABLE NOSUCH FROM STREAM", "E5021"},
    };
    for (const Case& c : cases) {
        StreamRun run = run_stream(r, c.sql, 0, "");
        EXPECT_FALSE(run.asked) << c.sql;
        EXPECT_EQ(code_in(wire_error(run.reply)), c.err) << c.sql;
    }
    // Without the import right.
    set_password("IMPU", "Imp pass 1");
    RDBC* u = login_as("IMPU");
    ASSERT_NE(u, nullptr);
    StreamRun denied = run_stream(u, "IMPORT TABLE SYSDBA.REF FROM STREAM", 0, "");
    EXPECT_FALSE(denied.asked);
    EXPECT_EQ(code_in(wire_error(denied.reply)), "E18012");
    // Inside a trigger.
    ok("CREATE TABLE TRG (ID INT)");
    ok("CREATE TRIGGER TRG_I AFTER INSERT ON TRG FOR EACH ROW BEGIN EXECUTE IMMEDIATE "
       "'IMPORT TABLE REF FROM STREAM'; END");
    EXPECT_EQ(code("INSERT INTO TRG VALUES (1)"), "E11013");
    // A row outside every partition: a warning for that row (batch mode
    // routes it), the others stored.
    StreamRun parts = run_stream(r, "IMPORT TABLE REFP FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS "
                                    "TERMINATED BY ','",
                                 0, frames({"1,a", "50,b", "2,c"}));
    completed(parts, "partitions");
    EXPECT_EQ(codes(parts), (std::vector<std::string>{"E5247"}));
    EXPECT_EQ(one("SELECT COUNT(*) FROM REFP"), "2");
    // A unique key in row mode: the duplicate is refused, the rest stay.
    StreamRun dup = run_stream(r, "IMPORT TABLE REF FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS "
                                  "TERMINATED BY ',' USE MODE 2",
                               0, frames({"1,a", "1,b", "2,c"}));
    completed(dup, "duplicate");
    EXPECT_EQ(codes(dup).size(), 1u);
    EXPECT_EQ(rows("SELECT ID, V FROM REF ORDER BY ID"), (Rows{"1|a", "2|c"}));
}

// Object, varray and nested-table columns from the stream: a field is its
// type's constructor as the table dump writes it (quoted names, texts with
// quotes and commas, NULL members, nested values, empty collections; the
// schema and the quotes optional), in text rows through both import modes
// and LOAD, and in binary rows. A field that is no such call is one
// rejected row, and none of its text is run as SQL.
TEST_F(ImportStreamE2E, ObjectColumnsFromTheStream) {
    ok("CREATE TYPE IMP_PT AS OBJECT (N INT, S VARCHAR(10))");
    ok("CREATE TYPE IMP_VA AS VARRAY(3) OF INT");
    ok("CREATE TYPE IMP_NT AS TABLE OF IMP_PT");
    ok("CREATE TABLE IMP_SEEN (N INT)");
    ok("CREATE OR REPLACE FUNCTION IMP_F(A INT) RETURN INT AS BEGIN INSERT INTO IMP_SEEN VALUES (A); RETURN A; END;");
    const Rows good = {
        "1|\"SYSDBA\".\"IMP_PT\"(7,'a')|\"SYSDBA\".\"IMP_VA\"(1,NULL,3)|"
        "\"SYSDBA\".\"IMP_NT\"(\"SYSDBA\".\"IMP_PT\"(1,'x,y'),\"SYSDBA\".\"IMP_PT\"(NULL,'it''s'))",
        "2|imp_pt( null , NULL )|NULL|IMP_NT()",
        "3|SYSDBA.IMP_PT(-8,'')|IMP_VA()|NULL",
    };
    const Rows stored = {"1|[7,a]|[1,,3]|[[1,x,y],[,it's]]", "2|[,]|-|[]", "3|[-8,]|[]|-"};
    const Rows bad = {
        "4|IMP_VA(1)|NULL|NULL",                 // another type
        "5|IMP_PT(1)|NULL|NULL",                 // a member short
        "6|NULL|IMP_VA(1,2,3,4)|NULL",           // past the varray's limit
        "7|IMP_PT(IMP_F(5),'a')|NULL|NULL",      // an expression is never run
        "8|IMP_PT(1,'abcdefghijkl')|NULL|NULL",  // a member too long
        "9|IMP_PT(1,'a'|NULL|NULL",              // unfinished
        "10|IMP_PT(1,'a') x|NULL|NULL",          // text behind the call
        "11|OTHER.IMP_PT(1,'a')|NULL|NULL",      // another schema
        "12|IMP_PT(1,a')|NULL|NULL",             // a quote inside a bare word
    };
    const char* fields = " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY '|'";
    for (const char* mode : {"1", "2"}) {
        std::string t = std::string("IMP_OBJ") + mode;
        ok("CREATE TABLE " + t + " (ID INT, P IMP_PT, A IMP_VA, N IMP_NT)");
        Rows all = good;
        all.insert(all.end(), bad.begin(), bad.end());
        StreamRun run = run_stream(r, "IMPORT TABLE " + t + fields + " USE MODE " + mode, 0, frames(all));
        completed(run, mode);
        EXPECT_EQ(rows("SELECT ID, P, A, N FROM " + t + " ORDER BY ID"), stored) << mode;
        std::vector<std::string> got = codes(run);
        EXPECT_EQ(got.size(), bad.size()) << mode;
        // 1160 (22006) for a text that is no constructor; a member's own
        // type refuses what it cannot read (no number, too long).
        const char* want[] = {"E22006", "E22006", "E22006", "E17003", "E17090", "E22006", "E22006", "E22006", "E22006"};
        for (size_t k = 0; k < got.size() && k < bad.size(); k++) EXPECT_EQ(got[k], want[k]) << bad[k];
        // The members read back as the statement's own values.
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + t + " T WHERE P = IMP_PT(7, 'a') AND T.A(3) = 3 AND T.N(2).S = 'it''s'"),
                  "1") << mode;
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM IMP_SEEN"), "0");
    // LOAD: every field closed by its separator.
    ok("CREATE TABLE IMP_OBJ3 (ID INT, P IMP_PT, A IMP_VA, N IMP_NT)");
    Rows closed;
    for (const std::string& g : good) closed.push_back(g + "|");
    StreamRun load = run_stream(r, std::string("LOAD TABLE IMP_OBJ3") + fields + " PARALLEL 2, 2", 0,
                                load_piece(closed) + stream_end());
    completed(load, "load");
    EXPECT_TRUE(load.warnings().empty());
    EXPECT_EQ(rows("SELECT ID, P, A, N FROM IMP_OBJ3 ORDER BY ID"), stored);
    // Binary rows carry the same text.
    ok("CREATE TABLE IMP_OBJ4 (ID INT, P IMP_PT, A IMP_VA, N IMP_NT)");
    std::string body;
    for (const std::string& g : good) {
        std::vector<std::string> v;
        for (size_t at = 0, bar; at <= g.size(); at = bar + 1) {
            bar = g.find('|', at);
            if (bar == std::string::npos) bar = g.size();
            v.push_back(g.substr(at, bar - at));
        }
        body += import_frame(binary_row(v, {}));
    }
    StreamRun bin = run_stream(r, "IMPORT TABLE IMP_OBJ4 FROM STREAM USE MODE 2", 0, body + stream_end());
    completed(bin, "binary");
    EXPECT_EQ(rows("SELECT ID, P, A, N FROM IMP_OBJ4 ORDER BY ID"), stored);
}

// Frames around the receive buffer's first capacity (64 KiB) and far
// above it arrive whole; a negative frame length is refused with 1160 and
// the connection closes (its later bytes cannot be framed).
TEST_F(ImportStreamE2E, FrameLengths) {
    ok("CREATE TABLE BIG (ID INT, C CLOB)");
    const int cap = 64 * 1024;
    const int lens[] = {cap - 2, cap - 1, cap, cap + 1, 300000};
    std::string body;
    for (int i = 0; i < 5; i++) {
        std::string row = std::to_string(i) + ",";
        row += std::string((size_t)lens[i] - row.size(), (char)('a' + i));
        body += import_frame(row);
    }
    StreamRun run = run_stream(r, "IMPORT TABLE BIG FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                                  "USE MODE 2",
                               0, body + stream_end());
    completed(run, "lengths");
    EXPECT_TRUE(run.warnings().empty());
    Rows want;
    for (int i = 0; i < 5; i++) want.push_back(std::to_string(i) + "|" + std::to_string(lens[i] - 2));
    EXPECT_EQ(rows("SELECT ID, LENGTH(C) FROM BIG ORDER BY ID"), want);

    RDBC* c = connect();
    ASSERT_NE(c, nullptr);
    StreamRun bad = run_stream(c, "IMPORT TABLE BIG FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','",
                               0, import_frame("9,z") + std::string("\xff\xff\xff\xf0", 4) + "SELECT 1;");
    EXPECT_EQ(code_in(wire_error(bad.reply)), "E22006");
    // The row before the bad length stays; nothing behind it ran.
    EXPECT_EQ(one("SELECT COUNT(*) FROM BIG WHERE ID = 9"), "1");
    bool answered = false;
    try {
        DBLkResult* after = dl_direct_execute(c, "SELECT 1");
        answered = after && after->ok;
    } catch (...) {
    }
    EXPECT_FALSE(answered);
    dl_close(c);
}

// The frames are taken from the connection in large pieces, never past the
// end mark: a request sent right behind the stream, in the same writes, is
// the session's next request and is answered (a reader that took it with
// the rows would leave the client waiting: the receive time-out ends that).
// Rows of every length around the reader's block, in batch and row mode.
TEST_F(ImportStreamE2E, RequestBehindTheStreamIsAnswered) {
    ok("CREATE TABLE PIPE (ID INT, C VARCHAR(8000))");
    timeval tv{20, 0};
    ASSERT_EQ(setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    int64_t id = 0, want = 0;
    for (int mode : {1, 2}) {
        // Row mode stores row by row: fewer rows, still a few blocks.
        const int n = mode == 1 ? 30000 : 4000;
        std::string body;
        for (int i = 0; i < n; i++) {
            std::string row = std::to_string(++id) + "," + std::string((size_t)(1 + i * 37 % 200), 'x');
            if (i % 1000 == 999) row = std::to_string(id) + "," + std::string(7000, 'y');
            body += import_frame(row);
        }
        want += n;
        body += stream_end();
        body += wire_request("INSERT INTO PIPE VALUES (0, 'behind')", {});
        StreamRun run = run_stream(r,
                                   "IMPORT TABLE PIPE FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                                   "USE MODE " + std::to_string(mode),
                                   0, body);
        completed(run, "mode " + std::to_string(mode));
        EXPECT_TRUE(run.warnings().empty()) << run.warnings()[0];
        std::vector<WireMsg> next;
        try {
            wire_reply_to(r, next);
        } catch (...) {
        }
        ASSERT_FALSE(next.empty()) << "mode " << mode << ": the request behind the stream had no answer";
        EXPECT_EQ(next.back().tag, 'K');
        EXPECT_EQ(wire_error(next), "");
        want++;
        EXPECT_EQ(one("SELECT COUNT(*) FROM PIPE"), std::to_string(want));
        EXPECT_EQ(one("SELECT COUNT(*) FROM PIPE WHERE C = 'behind'"), std::to_string(mode));
        EXPECT_EQ(one("SELECT CAST(SUM(LENGTH(C)) AS BIGINT) FROM PIPE WHERE ID BETWEEN " +
                      std::to_string(id - n + 1) + " AND " + std::to_string(id)),
                  std::to_string([n] {
                      int64_t sum = 0;
                      for (int i = 0; i < n; i++) sum += i % 1000 == 999 ? 7000 : 1 + i * 37 % 200;
                      return sum;
                  }()));
    }
}

// The 10,001st rejected row drops the connection; the rows stored before
// stay and the recorded position covers every row received.
TEST_F(ImportStreamE2E, TooManyRejectedRowsDropTheConnection) {
    ok("CREATE TABLE REJ (ID INT, V VARCHAR(10))");
    Rows sent = {"1,a", "2,b", "3,c"};
    for (int i = 0; i < 10001; i++) sent.push_back("bad");
    sent.push_back("4,d");
    RDBC* c = connect();
    ASSERT_NE(c, nullptr);
    StreamRun run = run_stream(c, "IMPORT TABLE REJ FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','",
                               8800, frames(sent));
    EXPECT_TRUE(run.closed);
    EXPECT_EQ(run.warnings().size(), 10001u);
    dl_close(c);
    EXPECT_EQ(rows("SELECT ID FROM REJ ORDER BY ID"), (Rows{"1", "2", "3"}));
    EXPECT_EQ(import_pos(8800), "10004");
}

// LOAD at every degree form: every row of the stream is there, through
// every index; with an index the load builds it again.
TEST_F(ImportStreamE2E, LoadDegrees) {
    const char* degrees[] = {"", "NOPARALLEL", "PARALLEL 16", "PARALLEL 4", "PARALLEL 8, 4"};
    const int n = 20000;
    int k = 0;
    for (const char* d : degrees) {
        std::string t = "LD" + std::to_string(k++);
        ok("CREATE TABLE " + t + " (ID INT, N INT)");
        ok("CREATE INDEX " + t + "_ID ON " + t + " (ID)");
        StreamRun run = run_stream(r,
                                   "LOAD TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED "
                                   "BY ',' " + d,
                                   0, load_rows(1, n, 250) + stream_end());
        completed(run, d);
        EXPECT_TRUE(run.warnings().empty()) << d;
        EXPECT_EQ(one("SELECT COUNT(*), CAST(SUM(ID) AS VARCHAR(20)), COUNT(DISTINCT ID) FROM " + t),
                  std::to_string(n) + "|" + std::to_string((int64_t)n * (n + 1) / 2) + "|" + std::to_string(n))
            << d;
        EXPECT_EQ(one("SELECT /*+ INDEX(" + t + " " + t + "_ID) */ COUNT(*) FROM " + t + " WHERE ID > 0"),
                  std::to_string(n)) << d;
    }
}

// A numbered LOAD records the rows it loaded: the next exchange under the
// same number starts behind them and the second load adds its own; a load
// ending with a row error moves no position.
TEST_F(ImportStreamE2E, LoadRestartPositions) {
    ok("CREATE TABLE LDP (ID INT, N INT)");
    const char* sql = "LOAD TABLE LDP FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' PARALLEL 2, 2";
    StreamRun a = run_stream(r, sql, 7800, load_rows(1, 700, 250) + stream_end());
    completed(a, "first");
    EXPECT_EQ(a.position, 0);
    StreamRun b = run_stream(r, sql, 7800, load_rows(701, 750, 250) + stream_end());
    completed(b, "resumed");
    EXPECT_EQ(b.position, 700);
    EXPECT_EQ(import_pos(7800), "750");
    StreamRun c = run_stream(r, sql, 7800, load_rows(751, 800, 25) + load_piece({"x,1,"}) + stream_end());
    EXPECT_EQ(c.position, 750);
    EXPECT_EQ(c.warnings().size(), 1u);
    EXPECT_EQ(import_pos(7800), "750");
}

// A million rows at degrees 1/1 and 4 parse tasks / 8 workers.
TEST_F(ImportStreamE2E, LoadMillionRows) {
    const int n = 1000000;
    std::string body = load_rows(1, n, 1000) + stream_end();
    for (const char* d : {"NOPARALLEL", "PARALLEL 8, 4"}) {
        std::string t = std::string("LM") + (d[0] == 'N' ? "1" : "2");
        ok("CREATE TABLE " + t + " (ID INT, N INT)");
        StreamRun run = run_stream(r, "LOAD TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS "
                                      "TERMINATED BY ',' " + d,
                                   0, body);
        completed(run, d);
        EXPECT_EQ(one("SELECT COUNT(*), CAST(SUM(ID) AS VARCHAR(20)) FROM " + t),
                  std::to_string(n) + "|" + std::to_string((int64_t)n * (n + 1) / 2)) << d;
    }
}

// LOAD errors: one warning with the first error and the statement
// completes, its session usable (the rest of the stream is read and
// dropped); an error in the last piece, found after every piece was
// queued, is reported too; a damaged piece is 1160. A text row of LOAD
// takes its last field without the separator behind it, as IMPORT does.
TEST_F(ImportStreamE2E, LoadErrors) {
    ok("CREATE TABLE LE (ID INT, N INT)");
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"early", load_piece({"1,1,", "oops,"}) + load_rows(10, 5000, 100)},
        {"last piece", load_rows(10, 5000, 100) + load_piece({"2,2,", "3,x,"})},
        {"not a number", load_rows(10, 500, 100) + load_piece({"x,1,"})},
        {"row past its piece", load_rows(10, 500, 100) + [] {
             std::string p = load_piece({"4,4,"});
             p[11] = 50;  // the row's length says 50, 4 bytes follow
             return p;
         }()},
    };
    for (const Case& c : cases) {
        ok("DELETE FROM LE");
        StreamRun run = run_stream(r, "LOAD TABLE LE FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                                      "PARALLEL 4, 2",
                                   0, c.body + stream_end());
        ASSERT_FALSE(run.closed) << c.what;
        EXPECT_EQ(run.reply.back().tag, 'K') << c.what;
        EXPECT_EQ(run.warnings().size(), 1u) << c.what;
        EXPECT_EQ(one("SELECT 7"), "7") << c.what;
    }
    ok("DELETE FROM LE");
    StreamRun bare = run_stream(r, "LOAD TABLE LE FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','", 0,
                                load_piece({"5,5", "6,6,"}) + stream_end());
    completed(bare, "bare last field");
    EXPECT_EQ(bare.warnings().size(), 0u);
    EXPECT_EQ(rows("SELECT ID, N FROM LE ORDER BY ID"), (Rows{"5|5", "6|6"}));
}

// LOAD into a table with LOB columns: the values are stored on the
// session's thread (the pieces parsed there), whatever the
// degree; long values on both sides of the inline limit come back whole,
// and a bad row is the one warning.
TEST_F(ImportStreamE2E, LoadLobColumns) {
    ok("CREATE TABLE LLOB (ID INT, C CLOB, V VARCHAR(10))");
    ok("CREATE INDEX LLOB_ID ON LLOB (ID)");
    const int lens[] = {0, 1, 32767, 32768, 100000};
    Rows piece;
    std::string body;
    int64_t total = 0;
    for (int i = 1; i <= 600; i++) {
        int len = lens[i % 5];
        total += len;
        piece.push_back(std::to_string(i) + "," + std::string((size_t)len, (char)('a' + i % 26)) + ",v" +
                        std::to_string(i) + ",");
        if (piece.size() == 50) {
            body += load_piece(piece);
            piece.clear();
        }
    }
    for (const char* d : {"NOPARALLEL", "PARALLEL 4, 2"}) {
        ok("DELETE FROM LLOB");
        StreamRun run = run_stream(r, std::string("LOAD TABLE LLOB FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS "
                                                  "TERMINATED BY ',' ") + d,
                                   0, body + stream_end());
        completed(run, d);
        EXPECT_TRUE(run.warnings().empty()) << d;
        EXPECT_EQ(one("SELECT COUNT(*), CAST(SUM(LENGTH(C)) AS VARCHAR(20)), COUNT(DISTINCT ID) FROM LLOB"),
                  "600|" + std::to_string(total) + "|600") << d;
        EXPECT_EQ(one("SELECT LENGTH(C), SUBSTR(C, 32768, 1), V FROM LLOB WHERE ID = 8"), "32768|i|v8") << d;
        EXPECT_EQ(one("SELECT /*+ INDEX(LLOB LLOB_ID) */ LENGTH(C) FROM LLOB WHERE ID = 599"), "100000") << d;
        EXPECT_EQ(one("SELECT COUNT(*) FROM LLOB WHERE C IS NULL OR LENGTH(C) = 0"), "120") << d;
    }
    ok("DELETE FROM LLOB");
    StreamRun bad = run_stream(r, "LOAD TABLE LLOB FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                                  "PARALLEL 2, 2",
                               0, load_piece({"1," + std::string(40000, 'q') + ",a,", "x,y,b,"}) + stream_end());
    ASSERT_FALSE(bad.closed);
    EXPECT_EQ(bad.reply.back().tag, 'K');
    EXPECT_EQ(bad.warnings().size(), 1u);
    EXPECT_EQ(one("SELECT 7"), "7");
}

// A load of a LOB table cut short by a dropped connection, IMPORT in batch
// mode and LOAD (neither table has an index, so LOAD ends without a
// commit): every row that was stored keeps the whole value it was sent,
// also after a later load of other values into the same LOB store.
TEST_F(ImportStreamE2E, CutShortLobLoadsKeepTheirValues) {
    const int lens[] = {600, 32768, 100000};
    struct Case {
        const char* table;
        bool load;
    } cases[] = {{"CUTI", false}, {"CUTL", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.table);
        std::string t = k.table;
        ok("CREATE TABLE " + t + " (ID INT, C CLOB)");
        auto body = [&](int from, char fill) {
            std::string s;
            Rows piece;
            for (int i = from; i < from + 60; i++) {
                std::string row = std::to_string(i) + "," + std::string((size_t)lens[i % 3], fill ? fill : (char)('a' + i % 26)) + ",";
                if (!k.load) {
                    s += import_frame(row);
                    continue;
                }
                piece.push_back(row);
                if (piece.size() == 20) {
                    s += load_piece(piece);
                    piece.clear();
                }
            }
            return s;
        };
        std::string sql = std::string(k.load ? "LOAD" : "IMPORT") + " TABLE " + t +
                          " FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','";
        auto sessions = [&] { return atoi(one("SELECT COUNT(*) FROM SYS_SESSIONS").c_str()); };
        int alone = sessions();
        RDBC* c = connect();
        ASSERT_NE(c, nullptr);
        std::string req = wire_request(sql, {});
        c->send(c, req.data(), (int)req.size());
        c->flush(c);
        char tag = 0;
        c->read(c, &tag, 1);
        ASSERT_EQ(tag, '<');
        char b[8] = {};
        c->send(c, b, 8);
        c->flush(c);
        c->read(c, b, 8);
        std::string first = body(1, 0);  // no end mark: the connection drops
        c->send(c, first.data(), (int)first.size());
        c->flush(c);
        shutdown(c->sock, SHUT_RDWR);
        dl_close(c);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (sessions() > alone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(sessions(), alone);
        completed(run_stream(r, sql, 0, body(1001, 'z') + stream_end()), "second load");
        Rows got = rows("SELECT ID, LENGTH(C), SUBSTR(C, 1, 1), SUBSTR(C, LENGTH(C), 1) FROM " + t +
                        " WHERE ID < 1000 ORDER BY ID");
        // The load stops when its client's connection ends, so how many of
        // the rows sent were stored depends on when the end was noticed; each
        // one stored is whole (ORDER BY ID: no ID twice).
        ASSERT_LE(got.size(), 60u);
        int prev = 0;
        for (const std::string& row : got) {
            int i = atoi(row.c_str());
            ASSERT_GT(i, prev) << row;
            ASSERT_LE(i, 60) << row;
            prev = i;
            std::string ch(1, (char)('a' + i % 26));
            EXPECT_EQ(row, std::to_string(i) + "|" + std::to_string(lens[i % 3]) + "|" + ch + "|" + ch);
        }
        EXPECT_EQ(one("SELECT COUNT(*) FROM " + t + " WHERE ID > 1000 AND SUBSTR(C, 1, 1) = 'z'"), "60");
    }
}

}  // namespace

// Batch mode over many batches and several stores: the batches are stored
// beside the parsing thread, so rows cross between threads and stores
// fill while the next rows are parsed. Every row that is not rejected is
// there once, in the order sent, and the committed load survives a kill.
TEST_F(ImportStreamE2E, BatchModeManyBatchesSurviveAKill) {
    ok("CREATE TABLE BMB (ID INT, V VARCHAR(60))");
    const int n = 300000;
    const std::string pad(48, 'p');
    Rows sent;
    int64_t sum = 0;
    int kept = 0;
    for (int i = 1; i <= n; i++) {
        if (i % 7919 == 0) {
            sent.push_back("x" + std::to_string(i) + "," + pad);  // no number: rejected
            continue;
        }
        sent.push_back(std::to_string(i) + "," + pad);
        sum += i;
        kept++;
    }
    StreamRun run = run_stream(r,
                               "IMPORT TABLE BMB FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' "
                               "USE MODE 1",
                               0, frames(sent));
    completed(run, "batch mode");
    ASSERT_EQ(run.warnings().size(), (size_t)(n - kept));
    EXPECT_EQ(run.warning_row(0), "x7919," + pad);
    const std::string want = std::to_string(kept) + "|" + std::to_string(sum) + "|" + std::to_string(kept);
    EXPECT_EQ(one("SELECT COUNT(*), CAST(SUM(ID) AS VARCHAR(20)), COUNT(DISTINCT ID) FROM BMB"), want);
    // A full scan meets the rows in the order they were sent.
    Rows ids = rows("SELECT ID FROM BMB");
    ASSERT_EQ(ids.size(), (size_t)kept);
    int64_t prev = 0, out_of_order = 0;
    for (const std::string& s : ids) {
        int64_t v = std::stoll(s);
        out_of_order += v <= prev;
        prev = v;
    }
    EXPECT_EQ(out_of_order, 0);
    ASSERT_EQ(kill(srv.pid, SIGKILL), 0);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    r = nullptr;
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login(true);
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(one("SELECT COUNT(*), CAST(SUM(ID) AS VARCHAR(20)), COUNT(DISTINCT ID) FROM BMB"), want);
}

// Every bulk path checks every rule an INSERT checks: a repeated key, an
// orphan foreign key, a NULL in a NOT NULL column and a failed check are
// each refused by name and left out, the other rows stored; the table never
// holds a duplicate, so the next load runs as the first did.
TEST_F(ImportStreamE2E, EveryPathChecksEveryConstraint) {
    ok("CREATE TABLE KP (ID INT PRIMARY KEY)");
    ok("INSERT INTO KP VALUES (1), (2)");
    // Rows 2 to 5 break one rule each; 1 and 6 are good.
    const Rows sent = {"1,1,5", "1,2,6", "2,99,7", "3,NULL,8", "4,2,500", "6,2,9"};
    const Rows kept = {"1|1|5", "6|2|9"};
    ok("CREATE TABLE KSRC (ID INT, PID INT, V INT)");
    for (const std::string& s : sent) {
        std::string v = s;
        ok("INSERT INTO KSRC VALUES (" + v + ")");
    }
    struct Case {
        const char* name;
        std::string sql;
        bool load;  // a LOAD stream (pieces, each field closed by ',')
    } cases[] = {
        {"batch", "IMPORT TABLE %T FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' USE MODE 1", false},
        {"row", "IMPORT TABLE %T FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' USE MODE 2", false},
        {"replace", "IMPORT REPLACE TABLE %T FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','", false},
        {"load", "LOAD TABLE %T FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','", true},
        {"load parallel", "LOAD TABLE %T FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' PARALLEL 2, 2",
         true},
        {"query append", "IMPORT TABLE %T FROM SELECT ID, PID, V FROM KSRC ORDER BY ID, PID", false},
        {"query replace", "IMPORT REPLACE TABLE %T FROM SELECT ID, PID, V FROM KSRC ORDER BY ID, PID", false},
        {"insert select", "INSERT INTO %T SELECT ID, PID, V FROM KSRC", false},
    };
    int k = 0;
    for (const Case& c : cases) {
        std::string t = "KC" + std::to_string(k++);
        ok("CREATE TABLE " + t + " (ID INT PRIMARY KEY, PID INT NOT NULL REFERENCES KP, V INT CHECK (V < 100))");
        std::string sql = c.sql;
        sql.replace(sql.find("%T"), 2, t);
        for (int round = 0; round < 2; round++) {
            std::string what = std::string(c.name) + " round " + std::to_string(round);
            if (sql.find("FROM STREAM") != std::string::npos) {
                std::string body;
                if (c.load) {
                    Rows closed;
                    for (const std::string& s : sent) closed.push_back(s + ",");
                    body = load_piece(closed) + stream_end();
                } else {
                    body = frames(sent);
                }
                StreamRun run = run_stream(r, sql, 0, body);
                completed(run, what);
                // One warning per refused row, with the row and the rule.
                std::vector<std::string> w = run.warnings();
                ASSERT_EQ(w.size(), 4u) << what;
                std::vector<std::string> rows_back;
                for (size_t i = 0; i < w.size(); i++) rows_back.push_back(run.warning_row(i));
                std::sort(rows_back.begin(), rows_back.end());
                std::string tail = c.load ? "," : "";
                EXPECT_EQ(rows_back, (Rows{"1,2,6" + tail, "2,99,7" + tail, "3,NULL,8" + tail, "4,2,500" + tail}))
                    << what;
                std::string all;
                for (const std::string& x : w) all += x + "\n";
                EXPECT_NE(all.find("E13001"), std::string::npos) << all;  // the key
                EXPECT_NE(all.find("E13005"), std::string::npos) << all;  // the foreign key
                EXPECT_NE(all.find("E16005"), std::string::npos) << all;  // NOT NULL
                EXPECT_NE(all.find("E13008"), std::string::npos) << all;  // the check
            } else if (c.sql.rfind("INSERT", 0) == 0) {
                // INSERT ... SELECT is one statement: the first refused row
                // refuses it whole.
                EXPECT_NE(code(sql), "") << what;
            } else {
                DBLkResult* res = dl_direct_execute(r, sql.c_str());
                ASSERT_EQ(res->ok, 1) << what << ": " << (res->err_text ? res->err_text : "");
                std::string msgs;
                for (int i = 0; i < res->msg_num; i++) msgs += std::string(res->msgs[i]) + "\n";
                for (const char* want : {"row 2 refused", "row 3 refused", "row 4 refused", "row 5 refused",
                                         "2 rows stored, 4 rows refused"})
                    EXPECT_NE(msgs.find(want), std::string::npos) << what << ": " << msgs;
            }
            Rows want = c.sql.rfind("INSERT", 0) == 0 ? Rows{} : kept;
            EXPECT_EQ(rows("SELECT ID, PID, V FROM " + t + " ORDER BY ID"), want) << what;
            // The key's index holds exactly the stored rows.
            EXPECT_EQ(one("SELECT COUNT(*) FROM " + t + " WHERE ID >= 0"), std::to_string(want.size())) << what;
            // The second round meets the table as the first did.
            if (sql.find("REPLACE") == std::string::npos) ok("DELETE FROM " + t);
        }
    }
}
