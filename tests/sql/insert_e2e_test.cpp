// INSERT over the wire against the real executable: VALUES and INSERT ...
// SELECT into tables made by CREATE TABLE, the 'I' reply's bytes for
// protocols 301 and 302 with and without a serial key, a duplicate key
// refused with the row not stored (also between concurrent sessions: of two
// inserters of one key exactly one stores it), bulk parameter groups, and
// the transaction's change limit. Each test runs its own server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

const char* const PASSWORD = "Dba pass 1";

std::string code_of(const std::string& err) { return err.substr(0, err.find(']') + 1); }

// The key's 8 bytes: the cell's value word as the row holds it (host order).
std::string word64(int64_t v) { return std::string((const char*)&v, 8); }

bool is_base64(const std::string& s) {
    for (char c : s)
        if (!isalnum((unsigned char)c) && c != '+' && c != '/' && c != '=') return false;
    return true;
}

class InsertE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    InsertE2E() : ServerTest("e2e_insert_", PASSWORD) {}
    void boot(const std::string& ini = "") {
        ASSERT_NO_FATAL_FAILURE(start(ini));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    std::vector<WireMsg> ok(const std::string& text, const std::vector<std::vector<WireParam>>& groups = {}) {
        std::vector<WireMsg> reply = wire_call(r, text, groups);
        EXPECT_EQ(wire_error(reply), "") << text;
        return reply;
    }
    std::string err(const std::string& text) { return code_of(wire_error(wire_call(r, text))); }
    // The rows of a query, "a,b;" each.
    std::string rows(const std::string& text) { return wire_rows(ok(text)); }
};

// A raw session of a given protocol version: the bytes of every reply up
// to and including its final 'K', cut into messages by the 'I' form of
// that version.
struct RawSession {
    RawConn c;
    int version = 302;
    bool login(int port, int v) {
        version = v;
        if (!c.open(port)) return false;
        std::string text = "login database=SYSTEM user='SYSDBA' password='" + std::string(PASSWORD) + "' version='" +
                           std::to_string(v) + "'";
        c.put("" + text + std::string(1, '\0'));
        return c.get(6) == std::string("N\0\0\0\0K", 6);
    }
    // 'I' messages as their bodies after the tag; "K" ends; anything else
    // is returned as "?" and stops.
    std::vector<std::string> run(const std::string& sql) {
        c.put(wire_request(sql, {}));
        std::vector<std::string> out;
        std::string buf;
        size_t at = 0;
        auto need = [&](size_t n) {
            while (buf.size() < at + n) {
                // Only what is missing: a larger ask waits out the time-out.
                std::string more = c.get(at + n - buf.size(), 10000);
                if (more.empty()) return false;
                buf += more;
            }
            return true;
        };
        for (;;) {
            if (!need(1)) return out;
            char tag = buf[at];
            if (tag == 'K') return out;
            if (tag != 'I' || !need(5)) {
                out.push_back("?" + buf.substr(at));
                return out;
            }
            size_t len = 5 + ((uint8_t)buf[at + 1] << 24 | (uint8_t)buf[at + 2] << 16 | (uint8_t)buf[at + 3] << 8 |
                              (uint8_t)buf[at + 4]);
            if (version > 301) {
                if (!need(len + 4)) return out;
                bool key = buf.compare(at + len, 4, be32(0xFFFFFFFF)) != 0;
                len += 4 + (key ? 8 : 0);
            }
            if (!need(len)) return out;
            out.push_back(buf.substr(at + 1, len - 1));
            at += len;
        }
    }
};

// VALUES with defaults and column lists, INSERT ... SELECT, and a
// duplicate key that leaves no row behind.
TEST_F(InsertE2E, ValuesSelectAndDuplicateKey) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE T (ID INTEGER PRIMARY KEY, V VARCHAR(10) DEFAULT 'd', N INTEGER NOT NULL)");
    ok("CREATE TABLE SRC (A INTEGER, B INTEGER)");
    std::vector<WireMsg> reply = ok("INSERT INTO T VALUES (1, 'a', 10), (2, DEFAULT, 20)");
    EXPECT_EQ(wire_tags(reply), "IIK");
    ok("INSERT INTO T (N, ID) VALUES (30, 3)");
    ok("INSERT INTO SRC VALUES (4, 40), (5, NULL), (6, 60)");
    EXPECT_EQ(wire_count(ok("INSERT INTO T (ID, N) SELECT A, B FROM SRC WHERE B IS NOT NULL"), 'I'), 2);
    EXPECT_EQ(rows("SELECT ID, V, N FROM T ORDER BY ID"), "1,a,10;2,d,20;3,d,30;4,d,40;6,d,60;");

    // 13001: the duplicate is refused and nothing of its statement stays.
    EXPECT_EQ(err("INSERT INTO T VALUES (2, 'x', 1)"), "[E13001]");
    EXPECT_EQ(err("INSERT INTO T VALUES (7, 'y', 1), (1, 'z', 1)"), "[E13001]");
    EXPECT_EQ(rows("SELECT ID, V FROM T WHERE V IN ('x', 'y', 'z') OR ID = 7"), "");
    // The NOT NULL column and the value errors.
    EXPECT_EQ(err("INSERT INTO T (ID) VALUES (8)"), err("INSERT INTO T VALUES (8, 'n', NULL)"));
    EXPECT_EQ(err("INSERT INTO T (ID, ID) VALUES (8, 8)"), "[E16019]");
    EXPECT_EQ(err("INSERT INTO T VALUES (8, 'n')"), "[E16002]");
    EXPECT_EQ(err("INSERT INTO T (ID, N) VALUES (8, 'abc')"), "[E19230]");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM T"), "5;");
}

// A row's unique keys are checked by its own index entries after the row
// is stored, yet the statement answers as the constraint pass in list order
// does: a duplicate key is reported ahead of a later CHECK and of the value
// checks, a failing CHECK ahead of no duplicate; a refused row leaves
// neither its row nor an entry of an index written before the refusing one.
TEST_F(InsertE2E, DuplicateKeysReportedInTheOrderOfChecks) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE K (ID INTEGER PRIMARY KEY, U INTEGER UNIQUE, C INTEGER, N INTEGER NOT NULL, CHECK (C > 0))");
    ok("INSERT INTO K VALUES (1, 1, 1, 1)");
    std::string check_err = err("INSERT INTO K VALUES (9, 9, 0, 1)");
    std::string null_err = err("INSERT INTO K VALUES (9, 9, 1, NULL)");
    ASSERT_NE(check_err, "");
    ASSERT_NE(null_err, "");
    ASSERT_NE(check_err, "[E13001]");
    struct Case {
        const char* values;
        std::string code;
    } cases[] = {
        {"(1, 2, 1, 1)", "[E13001]"},     // the primary key
        {"(2, 1, 1, 1)", "[E13001]"},     // the second key, after the first key's entry went in
        {"(1, 2, 0, 1)", "[E13001]"},     // a duplicate before a failing CHECK
        {"(2, 1, 0, 1)", "[E13001]"},
        {"(1, 2, 1, NULL)", "[E13001]"},  // before the value checks
        {"(2, 1, 1, NULL)", "[E13001]"},
        {"(3, 3, 0, 1)", check_err},
        {"(3, 3, 1, NULL)", null_err},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        EXPECT_EQ(err(std::string("INSERT INTO K VALUES ") + c.values), c.code);
        EXPECT_EQ(rows("SELECT COUNT(*), SUM(N) FROM K"), "1,1;");
        EXPECT_EQ(rows("SELECT ID FROM K WHERE ID IN (2, 3) OR U IN (2, 3)"), "");
    }
    // Within a transaction the refused statement alone is undone.
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    auto code = [&](const std::string& sql) { return code_of(wire_error(wire_call(tx, sql))); };
    EXPECT_EQ(code("INSERT INTO K VALUES (4, 4, 1, 4)"), "");
    EXPECT_EQ(code("INSERT INTO K VALUES (5, 4, 1, 5)"), "[E13001]");
    EXPECT_EQ(code("INSERT INTO K VALUES (5, 5, 1, 5)"), "");
    EXPECT_EQ(code("COMMIT"), "");
    EXPECT_EQ(rows("SELECT ID, U FROM K ORDER BY ID"), "1,1;4,4;5,5;");
    EXPECT_EQ(rows("SELECT ID FROM K WHERE U = 5"), "5;");
}

// A unique index on a function of the row, alone or with a column, refuses
// a second row with the function's value by every path a row comes in or
// is changed, candidates compared by the function over the stored row (not
// by the column a function key part records); a NULL result conflicts with
// nothing, and a change of a column that keeps the row's own key is no
// conflict with itself.
TEST_F(InsertE2E, UniqueFunctionKeys) {
    ASSERT_NO_FATAL_FAILURE(boot());
    struct Step {
        const char* sql;
        const char* code;
    };
    struct Case {
        const char* key;
        std::vector<Step> steps;
        const char* left;  // ID,S,T by N
    } cases[] = {
        {"UPPER(S)",
         {{"INSERT INTO F VALUES (1, 'a', 'x', 1)", ""},
          {"INSERT INTO F VALUES (1, 'a', 'y', 2)", "[E13001]"},
          {"INSERT INTO F VALUES (2, 'A', 'y', 3)", "[E13001]"},
          {"INSERT INTO F SELECT 3, 'A', 'z', 4 FROM DUAL", "[E13001]"},
          {"INSERT INTO F VALUES (4, 'b', 'y', 5)", ""},
          {"UPDATE F SET S = 'B' WHERE ID = 1", "[E13001]"},
          {"UPDATE F SET S = 'A' WHERE ID = 1", ""},
          {"UPDATE F SET ID = 9 WHERE ID = 1", ""},
          {"MERGE INTO F USING (SELECT 5 I, 'B' V FROM DUAL) X ON (F.ID = X.I) "
           "WHEN NOT MATCHED THEN INSERT VALUES (X.I, X.V, 'm', 6)",
           "[E13001]"},
          {"MERGE INTO F USING (SELECT 4 I, 'a' V FROM DUAL) X ON (F.ID = X.I) WHEN MATCHED THEN UPDATE SET S = X.V",
           "[E13001]"},
          // A load leaves a refused row out (with a warning), storing the rest.
          {"IMPORT TABLE F FROM SELECT 8, 'B', 'i', 9 FROM DUAL", ""},
          {"IMPORT TABLE F FROM SELECT 8, 'C', 'i', 9 FROM DUAL", ""},
          {"INSERT INTO F VALUES (6, NULL, 'a', 7)", ""},
          {"INSERT INTO F VALUES (7, NULL, 'b', 8)", ""},
          // REPLACE takes the row out whose function value conflicts, IGNORE
          // stores nothing.
          {"REPLACE INTO F VALUES (10, 'B', 'r', 10)", ""},
          {"INSERT IGNORE INTO F VALUES (11, 'a', 'i', 11)", ""}},
         "9,A,x;6,-,a;7,-,b;8,C,i;10,B,r;"},
        {"ABS(ID)",
         {{"INSERT INTO F VALUES (-3, 'a', 'x', 1)", ""},
          {"INSERT INTO F VALUES (3, 'b', 'x', 2)", "[E13001]"},
          {"INSERT INTO F VALUES (4, 'a', 'x', 3)", ""},
          {"UPDATE F SET ID = 3 WHERE ID = 4", "[E13001]"},
          {"UPDATE F SET ID = -4 WHERE ID = 4", ""}},
         "-3,a,x;-4,a,x;"},
        {"CONCAT(S, T)",
         {{"INSERT INTO F VALUES (1, 'ab', 'c', 1)", ""},
          {"INSERT INTO F VALUES (2, 'a', 'bc', 2)", "[E13001]"},
          {"INSERT INTO F VALUES (3, 'a', 'b', 3)", ""},
          {"UPDATE F SET T = 'bc' WHERE ID = 3", "[E13001]"},
          {"UPDATE F SET S = 'ax', T = 'y' WHERE ID = 3", ""}},
         "1,ab,c;3,ax,y;"},
        {"ID, UPPER(S)",
         {{"INSERT INTO F VALUES (1, 'a', 'x', 1)", ""},
          {"INSERT INTO F VALUES (2, 'A', 'x', 2)", ""},
          {"INSERT INTO F VALUES (1, 'A', 'x', 3)", "[E13001]"},
          {"UPDATE F SET ID = 1 WHERE N = 2", "[E13001]"},
          {"INSERT INTO F VALUES (1, NULL, 'x', 4)", ""},
          {"INSERT INTO F VALUES (1, NULL, 'y', 5)", ""}},
         "1,a,x;2,A,x;1,-,x;1,-,y;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ok("CREATE TABLE F (ID INT, S VARCHAR(10), T VARCHAR(10), N INT)");
        ok(std::string("CREATE UNIQUE INDEX F_U ON F (") + c.key + ")");
        for (const Step& st : c.steps) EXPECT_EQ(err(st.sql), st.code) << st.sql;
        EXPECT_EQ(rows("SELECT ID, S, T FROM F ORDER BY N"), c.left);
        ok("DROP TABLE F");
    }

    // Rows that already carry one function value refuse the unique index.
    ok("CREATE TABLE D (ID INT, S VARCHAR(10))");
    ok("INSERT INTO D VALUES (1, 'a')");
    ok("INSERT INTO D VALUES (2, 'A')");
    EXPECT_NE(err("CREATE UNIQUE INDEX D_U ON D (UPPER(S))"), "");
    ok("UPDATE D SET S = 'b' WHERE ID = 2");
    ok("CREATE UNIQUE INDEX D_U ON D (UPPER(S))");

    // Bulk parameter groups: a group repeating an earlier group's value
    // refuses the statement.
    std::vector<std::vector<WireParam>> groups;
    groups.push_back({wire_int(3), wire_text("cdc")});
    groups.push_back({wire_int(4), wire_text("cdd")});
    groups.push_back({wire_int(5), wire_text("CDC")});
    EXPECT_EQ(code_of(wire_error(wire_call(r, "INSERT INTO D VALUES (?, ?)", groups))), "[E13001]");
    EXPECT_EQ(rows("SELECT S FROM D ORDER BY S"), "a;b;");

    // Within a transaction, a row updated or deleted earlier still has its
    // old entry until the statement's index maintenance is done with it:
    // the old key is free again, the new one taken.
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    auto code = [&](const std::string& sql) { return code_of(wire_error(wire_call(tx, sql))); };
    EXPECT_EQ(code("UPDATE D SET S = 'x' WHERE S = 'a'"), "");
    EXPECT_EQ(code("INSERT INTO D VALUES (5, 'A')"), "");
    EXPECT_EQ(code("INSERT INTO D VALUES (6, 'X')"), "[E13001]");
    EXPECT_EQ(code("DELETE FROM D WHERE S = 'b'"), "");
    EXPECT_EQ(code("INSERT INTO D VALUES (7, 'B')"), "");
    EXPECT_EQ(code("INSERT INTO D VALUES (8, 'b')"), "[E13001]");
    EXPECT_EQ(code("UPDATE D SET S = 'y' WHERE ID = 5"), "");
    EXPECT_EQ(code("UPDATE D SET S = 'a' WHERE ID = 7"), "");
    EXPECT_EQ(code("UPDATE D SET S = 'Y' WHERE ID = 1"), "[E13001]");
    EXPECT_EQ(code("COMMIT"), "");
    EXPECT_EQ(rows("SELECT ID, S FROM D ORDER BY ID"), "1,x;5,y;7,a;");
    // The updated rows' index entries carry their new values.
    EXPECT_EQ(rows("SELECT ID FROM D WHERE UPPER(S) = 'Y'"), "5;");
    EXPECT_EQ(rows("SELECT ID FROM D WHERE UPPER(S) = 'A'"), "7;");
    EXPECT_EQ(rows("SELECT ID FROM D WHERE UPPER(S) = 'B'"), "");
    EXPECT_EQ(err("INSERT INTO D VALUES (9, 'Y')"), "[E13001]");
    EXPECT_EQ(err("INSERT INTO D VALUES (9, 'B')"), "");
}

// Inserts of one primary key from several sessions: one transaction's
// second insert of its key is refused; a second session's insert of a key
// another holds uncommitted waits for that transaction and is refused
// after its commit, stored after its rollback; sessions racing over the same
// keys (long ones, so leaves split meanwhile) store each key once and are
// refused every other time.
TEST_F(InsertE2E, ConcurrentInsertsOfOneKeyStoreItOnce) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE U (K VARCHAR(600) PRIMARY KEY, W INTEGER)");
    RDBC* a = login(false);
    RDBC* b = login(false);
    ASSERT_TRUE(a && b);
    auto code = [](RDBC* s, const std::string& sql) { return code_of(wire_error(wire_call(s, sql))); };
    EXPECT_EQ(code(a, "INSERT INTO U VALUES ('own', 1)"), "");
    EXPECT_EQ(code(a, "INSERT INTO U VALUES ('own', 2)"), "[E13001]");
    EXPECT_EQ(code(a, "COMMIT"), "");
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        std::string key = commit ? "'held c'" : "'held r'";
        ASSERT_EQ(code(a, "INSERT INTO U VALUES (" + key + ", 1)"), "");
        std::future<std::string> second = std::async(std::launch::async, [&] {
            lm_test_attach_thread(12);
            std::string e = code(b, "INSERT INTO U VALUES (" + key + ", 2)");
            lm_test_detach_thread();
            return e;
        });
        EXPECT_EQ(code(a, commit ? "COMMIT" : "ROLLBACK"), "");
        ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(second.get(), commit ? "[E13001]" : "");
        EXPECT_EQ(code(b, "COMMIT"), "");
        EXPECT_EQ(rows("SELECT W FROM U WHERE K = " + key), commit ? "1;" : "2;");
    }

    enum { SESSIONS = 4, KEYS = 150 };
    std::vector<RDBC*> racers;
    for (int i = 0; i < SESSIONS; i++) {
        racers.push_back(login());
        ASSERT_NE(racers.back(), nullptr);
    }
    std::atomic<int> stored[KEYS] = {};
    std::atomic<int> other_errors{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < SESSIONS; w++)
        threads.emplace_back([&, w] {
            lm_test_attach_thread(20 + w);
            for (int i = 0; i < KEYS; i++) {
                int k = (i * 37 + w * 11) % KEYS;  // each session its own order
                std::string key = std::to_string(k);
                key.insert(0, 8 - key.size(), '0');
                key.resize(500, 'k');
                std::string e = code(racers[(size_t)w], "INSERT INTO U VALUES ('" + key + "', " +
                                                             std::to_string(10 + w) + ")");
                if (e.empty())
                    stored[k]++;
                else if (e != "[E13001]")
                    other_errors++;
            }
            lm_test_detach_thread();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(other_errors.load(), 0);
    for (int k = 0; k < KEYS; k++) EXPECT_EQ(stored[k].load(), 1) << "key " << k;
    EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT K) FROM U WHERE W >= 10"), "150,150;");
}

// The 'I' reply byte by byte, one ROWID text of 24 characters per row;
// then for protocols above 301 the key column, and the generated key as the
// key cell's 8-byte value word in host order when the table has a serial
// primary key (-1 and no key without one).
struct ReplyCase {
    int version;
    const char* sql;
    std::vector<std::string> tails;  // after the length word and the ROWID text
};

void check_replies(int port, const std::vector<ReplyCase>& cases) {
    for (const ReplyCase& c : cases) {
        RawSession s;
        ASSERT_TRUE(s.login(port, c.version)) << c.version;
        std::vector<std::string> got = s.run(c.sql);
        ASSERT_EQ(got.size(), c.tails.size()) << c.sql << ": " << (got.empty() ? "" : got.back());
        std::vector<std::string> ids;
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_GE(got[i].size(), 28u) << c.sql;
            EXPECT_EQ(got[i].substr(0, 4), be32(24)) << c.sql;
            std::string rowid = got[i].substr(4, 24);
            EXPECT_TRUE(is_base64(rowid) && rowid.substr(22) == "==") << rowid;
            ids.push_back(rowid);
            EXPECT_EQ(got[i].substr(28), c.tails[i]) << c.sql << " row " << i;
        }
        for (size_t i = 1; i < ids.size(); i++) EXPECT_NE(ids[i], ids[i - 1]) << c.sql;
    }
}

TEST_F(InsertE2E, ReplyBytesWithoutAKey) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE NK (ID INTEGER PRIMARY KEY, V INTEGER)");
    check_replies(srv.port, {{302, "INSERT INTO NK VALUES (1, 1), (2, 2)", {be32(0xFFFFFFFF), be32(0xFFFFFFFF)}},
                             {301, "INSERT INTO NK VALUES (3, 3)", {""}}});
    EXPECT_EQ(rows("SELECT ID FROM NK ORDER BY ID"), "1;2;3;");
}

// The generated key as the cell's value word whatever the key column's
// type: INTEGER sign-extended, a descending BIGINT with its sign, NUMERIC
// converted to a BIGINT word (its own word would be a memory address).
TEST_F(InsertE2E, ReplyBytesWithASerialKey) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE KI (V INTEGER, ID INTEGER IDENTITY(5, 1) PRIMARY KEY)");
    ok("CREATE TABLE KB (ID BIGINT IDENTITY(-3, -1) PRIMARY KEY, V INTEGER)");
    ok("CREATE TABLE KN (V INTEGER, W INTEGER, ID NUMERIC(20) IDENTITY(9000000000, 1) PRIMARY KEY)");
    check_replies(srv.port, {{302, "INSERT INTO KI (V) VALUES (1), (2), (3)",
                              {be32(1) + word64(5), be32(1) + word64(6), be32(1) + word64(7)}},
                             {301, "INSERT INTO KI (V) VALUES (4)", {""}},
                             {302, "INSERT INTO KB (V) VALUES (1), (2)", {be32(0) + word64(-3), be32(0) + word64(-4)}},
                             {302, "INSERT INTO KN (V) VALUES (1)", {be32(2) + word64(9000000000)}}});
    EXPECT_EQ(rows("SELECT ID, V FROM KI ORDER BY V"), "5,1;6,2;7,3;8,4;");
    EXPECT_EQ(rows("SELECT ID, V FROM KB ORDER BY V"), "-3,1;-4,2;");
    EXPECT_EQ(rows("SELECT V FROM KN WHERE ID = 9000000000"), "1;");

    // The client library reads the key bytes of the newer protocols: the
    // statement after each INSERT is still in step. Key 75 holds the byte
    // of the end tag 'K', which a reader that skips unknown bytes stops at.
    ok("CREATE TABLE KK (ID INTEGER IDENTITY(75, 1) PRIMARY KEY, V INTEGER)");
    ok("CREATE TABLE NS (V INTEGER)");
    int32_t count = 0;
    for (int v : {302, 303}) {
        ASSERT_EQ(dl_set_version(r, v), 1) << v;
        for (const char* sql : {"INSERT INTO KK (V) VALUES (10), (11)", "INSERT INTO NS VALUES (1), (2)"}) {
            DBLkResult* res = dl_direct_execute(r, sql);
            ASSERT_TRUE(res->ok) << v << " " << sql << " " << (res->err_text ? res->err_text : "");
            EXPECT_EQ(res->insert_count, 2) << v << " " << sql;
        }
        count += 2;
        DBLkResult* res = dl_direct_execute(r, "SELECT COUNT(*) FROM KK");
        ASSERT_TRUE(res->ok) << v << " " << (res->err_text ? res->err_text : "");
        Record* row = dl_next_record(res);
        ASSERT_NE(row, nullptr) << v;
        EXPECT_EQ(rec_cells(row)[0].value.i4, count) << v;
        while (dl_next_record(res)) {
        }
    }
}

// Bulk parameter groups: one 'I' per group and no 'U'; a group that
// fails answers 'U' with the groups done before it, then the error.
TEST_F(InsertE2E, BulkParameterGroups) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE B (ID INTEGER PRIMARY KEY, V INTEGER)");
    std::vector<std::vector<WireParam>> groups;
    for (int g = 1; g <= 5; g++) groups.push_back({wire_int(g), wire_int(g * 10)});
    std::vector<WireMsg> reply = ok("INSERT INTO B VALUES (?, ?)", groups);
    EXPECT_EQ(wire_tags(reply), "IIIIIK");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM B"), "5;");

    // The fourth group repeats a key.
    groups.clear();
    for (int id : {11, 12, 13, 1, 15}) groups.push_back({wire_int(id), wire_int(0)});
    reply = wire_call(r, "INSERT INTO B VALUES (?, ?)", groups);
    std::string tags = wire_tags(reply);
    ASSERT_EQ(tags.substr(0, 5), "IIIUE") << tags;
    EXPECT_EQ(reply[3].body, be32(3));
    EXPECT_EQ(code_of(wire_error(reply)), "[E13001]");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM B WHERE ID > 10"), "0;");
}

// INSERT ALL / FIRST over a DISTINCT or set-operation source: the branches
// read the source's rows as the plain query gives them, so each target
// holds what the equivalent INSERT ... SELECT over the source stores. A
// branch naming something outside the source's select list is refused.
TEST_F(InsertE2E, MultiTableFromDistinctAndSetOperations) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok("CREATE TABLE U (A INTEGER, B INTEGER)");
    ok("CREATE TABLE W (A INTEGER, B INTEGER)");
    ok("INSERT INTO U VALUES (1, 10), (1, 10), (2, 20), (2, 21), (3, NULL), (NULL, NULL), (NULL, NULL)");
    ok("INSERT INTO W VALUES (2, 20), (4, 40), (4, 40)");
    for (const char* t : {"V1", "V2", "P1", "P2"}) ok(std::string("CREATE TABLE ") + t + " (X INTEGER, Y INTEGER)");
    const std::string uw = "SELECT A, B FROM U UNION SELECT A, B FROM W";
    struct Case {
        std::string multi, into_p1, into_p2;
    } cases[] = {
        {"INSERT ALL WHEN A >= 2 THEN INTO V1 VALUES (A, B) WHEN B IS NULL THEN INTO V2 (X) VALUES (A) "
         "SELECT DISTINCT A, B FROM U",
         "SELECT DISTINCT A, B FROM U WHERE A >= 2", "SELECT A, NULL FROM (SELECT DISTINCT A, B FROM U) WHERE B IS NULL"},
        {"INSERT FIRST WHEN A > 1 THEN INTO V1 VALUES (A, B) ELSE INTO V2 VALUES (A, B) " + uw,
         "SELECT * FROM (" + uw + ") WHERE A > 1", "SELECT * FROM (" + uw + ") WHERE A <= 1 OR A IS NULL"},
        {"INSERT ALL INTO V1 INTO V2 (X) VALUES (A + 100) SELECT A, B FROM U INTERSECT SELECT A, B FROM W",
         "SELECT A, B FROM U INTERSECT SELECT A, B FROM W", "SELECT A + 100, NULL FROM W WHERE A = 2"},
        {"INSERT ALL WHEN B IS NOT NULL THEN INTO V1 VALUES (A, B * 2) SELECT A, B FROM U EXCEPT SELECT A, B FROM W",
         "SELECT A, B * 2 FROM (SELECT A, B FROM U EXCEPT SELECT A, B FROM W) WHERE B IS NOT NULL", ""},
        {"INSERT ALL INTO V1 VALUES (K, K + 1) SELECT DISTINCT A * 2 AS K FROM U",
         "SELECT K, K + 1 FROM (SELECT DISTINCT A * 2 AS K FROM U)", ""},
        {"INSERT ALL WHEN A = 2 THEN INTO V1 SELECT A, B FROM U UNION ALL SELECT A, B FROM W",
         "SELECT A, B FROM U WHERE A = 2 UNION ALL SELECT A, B FROM W WHERE A = 2", ""},
        {"INSERT ALL WHEN EXISTS (SELECT 1 FROM W WHERE W.A = K) THEN INTO V2 (X) VALUES (K) "
         "SELECT DISTINCT A AS K FROM U",
         "", "SELECT DISTINCT A, NULL FROM U WHERE A IN (SELECT A FROM W)"},
    };
    const char* all = "SELECT X, Y FROM ";
    const char* order = " ORDER BY X NULLS FIRST, Y NULLS FIRST";
    for (const Case& c : cases) {
        for (const char* t : {"V1", "V2", "P1", "P2"}) ok(std::string("DELETE FROM ") + t);
        ok(c.multi);
        if (!c.into_p1.empty()) ok("INSERT INTO P1 " + c.into_p1);
        if (!c.into_p2.empty()) ok("INSERT INTO P2 " + c.into_p2);
        EXPECT_NE(rows(std::string(all) + "V1" + order) + rows(std::string(all) + "V2" + order), "") << c.multi;
        EXPECT_EQ(rows(std::string(all) + "V1" + order), rows(std::string(all) + "P1" + order)) << c.multi;
        EXPECT_EQ(rows(std::string(all) + "V2" + order), rows(std::string(all) + "P2" + order)) << c.multi;
    }
    // B is not in the DISTINCT source's select list; U is not a name there.
    for (const char* s : {"INSERT ALL INTO V1 VALUES (A, B) SELECT DISTINCT A FROM U",
                          "INSERT ALL WHEN U.B > 0 THEN INTO V1 (X) VALUES (A) SELECT A FROM U UNION SELECT A FROM W"}) {
        std::string e = err(s);
        EXPECT_NE(e, "") << s;
        EXPECT_NE(e, "[E19067]") << s;
    }
}

// max_trans_modify 2: three changes pass, the fourth of the transaction is
// refused and its statement leaves nothing.
TEST_F(InsertE2E, ChangeLimit) {
    ASSERT_NO_FATAL_FAILURE(boot("max_trans_modify = 2;"));
    ok("CREATE TABLE C (A INTEGER)");
    ok("INSERT INTO C VALUES (1), (2), (3)");
    std::string e = wire_error(wire_call(r, "INSERT INTO C VALUES (4), (5), (6), (7)"));
    EXPECT_EQ(code_of(e), "[E14024]");
    EXPECT_NE(e.find("2"), std::string::npos) << e;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM C"), "3;");
}

}  // namespace
