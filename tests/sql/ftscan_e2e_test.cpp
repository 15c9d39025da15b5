// The full-text index scan over the wire against the real executable. Table
// F carries a full-text index on TX over generated texts; every pattern of
// the table runs through CONTAINS on F, and its rows must be those a
// brute-force word match gives over F's rows as a full read returns them
// (the index's words: blank-separated Latin words and numbers upper-cased,
// a pattern word matching every word it begins; CJK runs by their grams of
// two characters). EXPLAIN must show the full-text scan. The table is
// checked after committed changes, after rolled-back ones (whose words stay
// in the lets), beside another session's uncommitted change, inside a
// transaction seeing its own changes, and after a restart. The document
// tokens of a vocabulary come through the built-in token rows. One server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/procedural/pl_wire.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_rows.h"

namespace {

using Rows = std::set<int>;

Rows And(const Rows& a, const Rows& b) {
    Rows r;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}
Rows Or(const Rows& a, const Rows& b) {
    Rows r = a;
    r.insert(b.begin(), b.end());
    return r;
}
Rows Minus(const Rows& a, const Rows& b) {
    Rows r;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(r, r.end()));
    return r;
}
// a & [b]: the rows of a when no row holds b.
Rows AndOpt(const Rows& a, const Rows& b) { return b.empty() ? a : And(a, b); }

bool ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

// The texts of a table as a full read gives them, and the brute-force
// word match over them.
struct Texts {
    std::map<int, std::string> rows;
    Rows W(const std::string& w) const {
        Rows r;
        for (auto& [id, tx] : rows) {
            size_t i = 0;
            while (i < tx.size()) {
                size_t j = tx.find(' ', i);
                if (j == std::string::npos) j = tx.size();
                std::string tok = tx.substr(i, j - i);
                i = j + 1;
                bool hit = ascii(tok) ? upper(tok).rfind(w, 0) == 0 : tok.find(w) != std::string::npos;
                if (!tok.empty() && hit) {
                    r.insert(id);
                    break;
                }
            }
        }
        return r;
    }
};

// Blank-separated words; "中国人民" and "人民" are CJK runs.
const char* const kWords[] = {"alpha", "beta",  "gamma", "delta", "data",    "database",
                              "table", "7",     "70",    "007",   "中国人民", "人民"};

class FtScanE2E : public ServerTest {
  protected:
    FtScanE2E() : ServerTest("e2e_ftscan_") { share_server(); }
    RDBC* r = nullptr;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start("max_trans_modify = 0;"));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    void ok(RDBC* s, const std::string& sql) {
        ASSERT_EQ(wire_run(s, sql), 0) << sql << ": " << wire_last().error;
    }
    void ok(const std::string& sql) { ok(r, sql); }
    std::string plan(const std::string& sql) {
        std::string text;
        for (auto& l : wire_rows(r, "EXPLAIN " + sql)) text += l;
        return text;
    }
    Texts texts(RDBC* s) {
        Texts t;
        for (auto& line : wire_rows(s, "SELECT ID, TX FROM F")) {
            size_t bar = line.find('|');
            std::string tx = line.substr(bar + 1);
            t.rows[std::stoi(line.substr(0, bar))] = tx == "-" ? "" : tx;
        }
        return t;
    }
    // The rows of a query, or its one error "E<code>" (also one raised
    // while the rows are sent).
    static std::vector<std::string> fetch(RDBC* s, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(s, sql.c_str());
        if (int code = wire_code(res)) return {"E" + std::to_string(code)};
        std::vector<std::string> out;
        for (Record* row; (row = dl_next_record(res));) out.push_back(wire_cell(res, 0, &rec_cells(row)[0]));
        if (int code = wire_code(res)) return {"E" + std::to_string(code)};
        return out;
    }
    static Rows ids(const std::vector<std::string>& lines) {
        Rows out;
        for (auto& l : lines) out.insert(l[0] == 'E' ? -std::stoi(l.substr(1)) : std::stoi(l));
        return out;
    }
    // Every pattern of the table through the index against the brute force
    // over the rows session s sees.
    void check_patterns(RDBC* s, const char* when) {
        SCOPED_TRACE(when);
        Texts t = texts(s);
        ASSERT_GT(t.rows.size(), 1000u);
        auto W = [&](const char* w) { return t.W(w); };
        struct Case {
            const char* pattern;
            std::function<Rows()> want;
        } cases[] = {
            {"alpha", [&] { return W("ALPHA"); }},
            {"alpha & beta", [&] { return And(W("ALPHA"), W("BETA")); }},
            {"alpha , beta", [&] { return And(W("ALPHA"), W("BETA")); }},
            {"alpha | beta", [&] { return Or(W("ALPHA"), W("BETA")); }},
            {"alpha - beta", [&] { return Minus(W("ALPHA"), W("BETA")); }},
            {"alpha ^ beta", [&] { return Minus(W("ALPHA"), W("BETA")); }},
            // One level for & , | ^ from the left; - looser than all.
            {"alpha | beta & gamma", [&] { return And(Or(W("ALPHA"), W("BETA")), W("GAMMA")); }},
            {"alpha & beta | gamma", [&] { return Or(And(W("ALPHA"), W("BETA")), W("GAMMA")); }},
            {"alpha - beta & gamma", [&] { return Minus(W("ALPHA"), And(W("BETA"), W("GAMMA"))); }},
            {"alpha & beta - gamma", [&] { return Minus(And(W("ALPHA"), W("BETA")), W("GAMMA")); }},
            {"alpha - beta - gamma", [&] { return Minus(Minus(W("ALPHA"), W("BETA")), W("GAMMA")); }},
            {"alpha ^ beta , gamma", [&] { return And(Minus(W("ALPHA"), W("BETA")), W("GAMMA")); }},
            {"(alpha | beta) - (gamma | delta)",
             [&] { return Minus(Or(W("ALPHA"), W("BETA")), Or(W("GAMMA"), W("DELTA"))); }},
            {"alpha - (beta - gamma)", [&] { return Minus(W("ALPHA"), Minus(W("BETA"), W("GAMMA"))); }},
            // Optional words.
            {"alpha & [zzz]", [&] { return AndOpt(W("ALPHA"), W("ZZZ")); }},
            {"alpha & [beta]", [&] { return AndOpt(W("ALPHA"), W("BETA")); }},
            {"[zzz] & alpha", [&] { return And(W("ZZZ"), W("ALPHA")); }},
            {"[beta] & alpha", [&] { return And(W("BETA"), W("ALPHA")); }},
            {"(alpha & [zzz]) - beta", [&] { return Minus(AndOpt(W("ALPHA"), W("ZZZ")), W("BETA")); }},
            {"gamma - (beta & [zzz])", [&] { return Minus(W("GAMMA"), AndOpt(W("BETA"), W("ZZZ"))); }},
            {"zzz | beta", [&] { return Or(W("ZZZ"), W("BETA")); }},
            {"zzz", [&] { return W("ZZZ"); }},
            // A word finds the words it begins; an integer is its decimal
            // text; a keyword is a word; CJK by grams.
            {"data", [&] { return W("DATA"); }},
            {"databas", [&] { return W("DATABAS"); }},
            {"007", [&] { return W("7"); }},
            {"70", [&] { return W("70"); }},
            {"table", [&] { return W("TABLE"); }},
            {"select | table", [&] { return Or(W("SELECT"), W("TABLE")); }},
            {"中国", [&] { return W("中国"); }},
            {"人民 - alpha", [&] { return Minus(W("人民"), W("ALPHA")); }},
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.pattern);
            std::string q = std::string("SELECT ID FROM F WHERE CONTAINS(TX, '") + c.pattern + "')";
            if (s == r) {
                EXPECT_NE(plan(q).find("FTIdxScan"), std::string::npos) << plan(q);
            }
            EXPECT_EQ(ids(fetch(s, q)), c.want());
        }
        // Two patterns are both answered; another condition still filters.
        EXPECT_EQ(ids(fetch(s, "SELECT ID FROM F WHERE CONTAINS(TX, 'alpha') AND CONTAINS(TX, 'beta | gamma')")),
                  And(W("ALPHA"), Or(W("BETA"), W("GAMMA"))));
        Rows low;
        for (int id : W("DELTA"))
            if (id < 1500) low.insert(id);
        EXPECT_EQ(ids(fetch(s, "SELECT ID FROM F WHERE ID < 1500 AND CONTAINS(TX, 'delta')")), low);
    }
};

TEST_F(FtScanE2E, PatternsGiveTheRowsOfABruteForceMatch) {
    ok("CREATE TABLE F (ID INT PRIMARY KEY, TX VARCHAR(200))");
    ok("CREATE INDEX FX ON F (TX) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    // Texts of three to five words; every 23rd row NULL, every 29th empty.
    std::string v;
    unsigned seed = 7;
    for (int i = 0; i < 3000; i++) {
        std::string tx;
        if (i % 23 == 0) {
            tx = "NULL";
        } else if (i % 29 == 0) {
            tx = "''";
        } else {
            int n = 3 + i % 3;
            for (int k = 0; k < n; k++) {
                seed = seed * 1103515245u + 12345u;
                tx += (k ? " " : "") + std::string(kWords[(seed >> 16) % 12]);
            }
            tx = "'" + tx + "'";
        }
        v += (v.empty() ? "(" : ", (") + std::to_string(i) + ", " + tx + ")";
        if (v.size() > 8000 || i == 2999) {
            ok("INSERT INTO F VALUES " + v);
            v.clear();
        }
    }
    if (HasFatalFailure()) return;
    check_patterns(r, "as loaded");
    if (HasFatalFailure()) return;

    // NULL and empty patterns give no row; unparsable ones are error 90
    // with nothing of them run.
    EXPECT_EQ(fetch(r, "SELECT ID FROM F WHERE CONTAINS(TX, '')").size(), 0u);
    EXPECT_EQ(fetch(r, "SELECT ID FROM F WHERE CONTAINS(TX, CAST(NULL AS VARCHAR(10)))").size(), 0u);
    for (const char* bad : {"alpha &", "& alpha", "(alpha", "alpha beta", "alpha; DROP TABLE F",
                            "alpha'; DROP TABLE F; --", "alpha )", "[alpha | beta]", "'unended", " "}) {
        SCOPED_TRACE(bad);
        std::string lit = bad;
        for (size_t at = 0; (at = lit.find('\'', at)) != std::string::npos; at += 2) lit.insert(at, "'");
        EXPECT_EQ(fetch(r, "SELECT ID FROM F WHERE CONTAINS(TX, '" + lit + "')"),
                  std::vector<std::string>{"E19132"});
    }
    EXPECT_EQ(wire_one(r, "SELECT COUNT(*) FROM F"), "3000");

    // Committed changes: words moved, rows gone, rows added.
    ok("UPDATE F SET TX = 'alpha beta gamma' WHERE MOD(ID, 41) = 1");
    ok("UPDATE F SET TX = 'delta 中国人民' WHERE MOD(ID, 43) = 2");
    ok("UPDATE F SET TX = NULL WHERE MOD(ID, 47) = 3");
    ok("DELETE FROM F WHERE MOD(ID, 37) = 4");
    ok("INSERT INTO F VALUES (5000, 'alpha 7 table'), (5001, 'databases 70'), (5002, 'beta')");
    if (HasFatalFailure()) return;
    check_patterns(r, "after committed changes");

    // Rolled-back changes leave their words in the lets: the rows keep
    // their texts, and no row is lost to a word it no longer holds.
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    ok(tx, "UPDATE F SET TX = 'beta gamma' WHERE MOD(ID, 5) = 0 AND CONTAINS(TX, 'alpha')");
    ok(tx, "INSERT INTO F VALUES (6000, 'alpha zzz'), (6001, 'beta zzz')");
    ok(tx, "DELETE FROM F WHERE MOD(ID, 7) = 0");
    // The transaction sees its own changes through the index.
    check_patterns(tx, "inside the transaction");
    // Another session sees the committed rows meanwhile.
    check_patterns(r, "beside an uncommitted change");
    ok(tx, "ROLLBACK");
    check_patterns(r, "after the rollback");
    EXPECT_EQ(fetch(r, "SELECT ID FROM F WHERE CONTAINS(TX, 'zzz')").size(), 0u);

    // A savepoint rolled back inside a committed transaction.
    ok(tx, "UPDATE F SET TX = 'gamma delta' WHERE ID = 5000");
    ok(tx, "SAVEPOINT S1");
    ok(tx, "UPDATE F SET TX = 'zzz' WHERE CONTAINS(TX, 'gamma')");
    ok(tx, "ROLLBACK TO SAVEPOINT S1");
    ok(tx, "COMMIT");
    logout(tx);
    check_patterns(r, "after a savepoint");

    // DML and FOR UPDATE driven by the scan take the rows it gives.
    Texts t = texts(r);
    std::vector<std::string> want;
    for (int id : Minus(t.W("GAMMA"), t.W("ALPHA"))) want.push_back(std::to_string(id));
    EXPECT_EQ(fetch(r, "SELECT ID FROM F WHERE CONTAINS(TX, 'gamma - alpha') ORDER BY ID FOR UPDATE"), want);
    ok("UPDATE F SET TX = TX || ' marked' WHERE CONTAINS(TX, 'gamma - alpha')");
    EXPECT_EQ(wire_one(r, "SELECT COUNT(*) FROM F WHERE TX LIKE '% marked'"), std::to_string(want.size()));
    ok("DELETE FROM F WHERE CONTAINS(TX, 'marked & delta')");
    if (HasFatalFailure()) return;
    check_patterns(r, "after DML through the scan");

    // A restart opens the index again with the same words.
    ASSERT_GE(srv.stop(), 0);
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login();
    ASSERT_NE(r, nullptr);
    check_patterns(r, "after a restart");
    ok("DROP TABLE F");
}

// A CLOB column's texts are matched as they are stored (inline or in the
// LOB store); a hint refusing the table's indexes reads the table, where
// CONTAINS is the text function.
TEST_F(FtScanE2E, ClobTextsAndHints) {
    ok("CREATE TABLE L (ID INT, C CLOB)");
    ok("CREATE INDEX LC ON L (C) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    ok("INSERT INTO L VALUES (1, 'short clob words'), (2, '" + std::string(3000, 'y') + " tail " +
       std::string(3000, 'z') + "'), (3, 'tail end')");
    std::string q = "SELECT /*+ INDEX(L LC) */ ID FROM L WHERE CONTAINS(C, 'tail - end') ORDER BY ID";
    EXPECT_NE(plan(q).find("FTIdxScan"), std::string::npos) << plan(q);
    EXPECT_NE(plan(q).find("(table=L,index=LC)"), std::string::npos) << plan(q);
    EXPECT_EQ(fetch(r, q), std::vector<std::string>{"2"});
    EXPECT_EQ(fetch(r, "SELECT /*+ INDEX(L LC) */ ID FROM L WHERE CONTAINS(C, 'clob & word') ORDER BY ID"),
              std::vector<std::string>{"1"});
    std::string full = "SELECT /*+ FULL(L) */ ID FROM L WHERE CONTAINS(C, 'tail') ORDER BY ID";
    EXPECT_EQ(plan(full).find("FTIdxScan"), std::string::npos) << plan(full);
    ok("DROP TABLE L");
}

// A few rows under a full-text index, as a first table is: the index
// answers CONTAINS however small the table, so every pattern form gives the
// rows its meaning gives and a malformed pattern is the syntax error.
TEST_F(FtScanE2E, SmallTableOperators) {
    ok("CREATE TABLE FS (ID INT, TXT VARCHAR(100))");
    ok("CREATE INDEX FSX ON FS (TXT) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    ok("INSERT INTO FS VALUES (1, 'apple banana'), (2, 'apple cherry'), (3, 'banana cherry'), (4, 'apple'), "
       "(5, NULL)");
    const struct {
        const char* pattern;
        std::vector<std::string> want;
    } cases[] = {
        {"APPLE", {"1", "2", "4"}},
        {"APPLE & BANANA", {"1"}},
        {"APPLE , BANANA", {"1"}},
        {"APPLE | CHERRY", {"1", "2", "3", "4"}},
        {"APPLE ^ BANANA", {"2", "4"}},
        {"APPLE - BANANA", {"2", "4"}},
        {"APPLE & [CHERRY]", {"2"}},
        {"APPLE & [KIWI]", {"1", "2", "4"}},
        {"CHERRY - APPLE & BANANA", {"2", "3"}},
        {"APPLE & & (", {"E19132"}},
        {"APPLE BANANA", {"E19132"}},
    };
    // Every path gives the index's answer: the full-text scan, a full scan
    // (FULL), another index's path, either side of a join, and a CONTAINS
    // the full-text path cannot take (inside CASE).
    ok("CREATE INDEX FSI ON FS (ID)");
    ok("CREATE TABLE FSK (ID INT)");
    ok("INSERT INTO FSK VALUES (1), (2), (3), (4), (5)");
    const char* forms[] = {
        "SELECT ID FROM FS WHERE CONTAINS(TXT, '%') ORDER BY ID",
        "SELECT /*+ INDEX(FS FSX) */ ID FROM FS WHERE CONTAINS(TXT, '%') ORDER BY ID",
        "SELECT /*+ FULL(FS) */ ID FROM FS WHERE CONTAINS(TXT, '%') ORDER BY ID",
        "SELECT /*+ INDEX(FS FSI) */ ID FROM FS WHERE ID > 0 AND CONTAINS(TXT, '%') ORDER BY ID",
        "SELECT K.ID FROM FSK K JOIN FS ON K.ID = FS.ID WHERE CONTAINS(FS.TXT, '%') ORDER BY 1",
        "SELECT /*+ FULL(FS) */ K.ID FROM FS, FSK K WHERE FS.ID = K.ID AND CONTAINS(FS.TXT, '%') ORDER BY 1",
        "SELECT ID FROM FS WHERE CASE WHEN CONTAINS(TXT, '%') THEN 1 ELSE 0 END = 1 ORDER BY ID",
    };
    for (const char* form : forms)
        for (auto& c : cases) {
            std::string q = form;
            q.replace(q.find('%'), 1, c.pattern);
            EXPECT_EQ(fetch(r, q), c.want) << q;
        }
    // An optional word whose index entries no row a reader sees still
    // holds (a row updated or deleted in the reader's own transaction, a
    // rolled-back insert) is gone without on every path, as the scan has
    // it; beside the uncommitted change another session still sees it.
    RDBC* tx = login(false);
    ASSERT_NE(tx, nullptr);
    ok(tx, "INSERT INTO FS VALUES (6, 'apple plum')");
    ok(tx, "ROLLBACK");
    ok(tx, "UPDATE FS SET TXT = 'apple grape' WHERE ID = 2");
    ok(tx, "DELETE FROM FS WHERE ID = 3");
    const struct {
        RDBC* session;
        const char* pattern;
        std::vector<std::string> want;
    } stale[] = {
        {tx, "APPLE & [CHERRY]", {"1", "2", "4"}},
        {tx, "APPLE & [GRAPE]", {"2"}},
        {tx, "APPLE & [PLUM]", {"1", "2", "4"}},
        {r, "APPLE & [CHERRY]", {"2"}},
        {r, "APPLE & [GRAPE]", {"1", "2", "4"}},
        {r, "APPLE & [PLUM]", {"1", "2", "4"}},
    };
    for (const char* form : forms)
        for (auto& c : stale) {
            std::string q = form;
            q.replace(q.find('%'), 1, c.pattern);
            EXPECT_EQ(fetch(c.session, q), c.want) << q << (c.session == tx ? " (in the transaction)" : "");
        }
    ok(tx, "ROLLBACK");
    logout(tx);
    ok("DROP TABLE FSK");
    ok("DROP TABLE FS");
}

// A partitioned table's local index (one let table per partition, those the
// partition key cannot reach left unread), and the scan as one side of a
// join.
TEST_F(FtScanE2E, PartitionsAndJoins) {
    ok("CREATE TABLE P (K INT, V VARCHAR(60)) PARTITION BY RANGE (K) PARTITIONS (P1 VALUES LESS THAN (1000), "
       "P2 VALUES LESS THAN (2000), P3 VALUES LESS THAN (MAXVALUES))");
    ok("CREATE INDEX PV ON P (V) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE");
    ok("CREATE TABLE G (K INT PRIMARY KEY, W INT)");
    std::string v, g;
    for (int i = 0; i < 3000; i++) {
        std::string tx = std::string(i % 3 ? "red" : "blue") + (i % 5 ? " round" : " square") + (i % 7 ? "" : " big");
        v += (v.empty() ? "(" : ", (") + std::to_string(i) + ", '" + tx + "')";
        if (i % 2 == 0) g += (g.empty() ? "(" : ", (") + std::to_string(i) + ", " + std::to_string(i % 10) + ")";
        if (v.size() > 8000 || i == 2999) {
            ok("INSERT INTO P VALUES " + v);
            v.clear();
        }
        if (g.size() > 8000 || i == 2999) {
            ok("INSERT INTO G VALUES " + g);
            g.clear();
        }
    }
    if (HasFatalFailure()) return;
    auto want = [](auto keep) {
        Rows r;
        for (int i = 0; i < 3000; i++)
            if (keep(i)) r.insert(i);
        return r;
    };
    struct Case {
        const char* sql;
        std::function<bool(int)> keep;
    } cases[] = {
        {"SELECT K FROM P WHERE CONTAINS(V, 'blue & big')", [](int i) { return i % 3 == 0 && i % 7 == 0; }},
        {"SELECT K FROM P WHERE K >= 1000 AND K < 2000 AND CONTAINS(V, 'square - blue')",
         [](int i) { return i >= 1000 && i < 2000 && i % 5 == 0 && i % 3 != 0; }},
        {"SELECT K FROM P WHERE K < 1500 AND CONTAINS(V, 'red & big')",
         [](int i) { return i < 1500 && i % 3 != 0 && i % 7 == 0; }},
        {"SELECT P.K FROM P, G WHERE P.K = G.K AND G.W = 4 AND CONTAINS(P.V, 'big | square')",
         [](int i) { return i % 2 == 0 && i % 10 == 4 && (i % 7 == 0 || i % 5 == 0); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_NE(plan(c.sql).find("FTIdxScan"), std::string::npos) << plan(c.sql);
        EXPECT_EQ(ids(fetch(r, c.sql)), want(c.keep));
    }
    ok("DROP TABLE P");
    ok("DROP TABLE G");
}

// A document split by a vocabulary into a nested table of (word, offset,
// length) for every occurrence, or (word, count, length) for every distinct
// word, appended after the members the table holds; an unknown vocabulary
// or a NULL document appends nothing.
TEST_F(FtScanE2E, DocumentTokens) {
    write_file(srv.root + "/LVOCA/TOKV.TXT", "abc data 中国 中国人 人民");
    ok("RECOMPILE VOCABLE TABLE 'TOKV' AUTO LOAD");
    ok("CREATE OR REPLACE PACKAGE TOKP AS\n"
       "  TYPE TR IS RECORD (W VARCHAR(200), P INT, L INT, X INT);\n"
       "  TYPE TT IS TABLE OF TR;\n"
       "  PROCEDURE T1(V VARCHAR, D VARCHAR, T IN OUT TT, M INT);\n"
       "  PROCEDURE T2(V VARCHAR, D VARCHAR, T IN OUT TT, M INT);\n"
       "END TOKP;");
    ok("CREATE OR REPLACE PACKAGE BODY TOKP AS\n"
       "  PROCEDURE T1(V VARCHAR, D VARCHAR, T IN OUT TT, M INT) AS LANGUAGE C NAME BLDIN_TOKENS1;\n"
       "  PROCEDURE T2(V VARCHAR, D VARCHAR, T IN OUT TT, M INT) AS LANGUAGE C NAME BLDIN_TOKENS2;\n"
       "END TOKP;");
    if (HasFatalFailure()) return;
    auto tokens = [&](const std::string& calls) {
        std::string b = "DECLARE T TOKP.TT; S VARCHAR(2000) := ''; BEGIN " + calls +
                        " FOR I IN 1 .. T.COUNT LOOP S := S || T(I).W || ':' || T(I).P || ':' || T(I).L ||"
                        " CASE WHEN T(I).X IS NULL THEN '' ELSE '!' END || ';'; END LOOP; :r := S || '.'; END;";
        Reply rep = run_block(r, b);
        return rep.error.empty() ? rep.answer : rep.error;
    };
    // Every occurrence in document order, at its byte offset: DATA twice,
    // the longest word at 中 and then 人民 (mode 4).
    EXPECT_EQ(tokens("TOKP.T1('TOKV', 'data abc data 中国人民', T, 4);"),
              "DATA:0:4;ABC:5:3;DATA:9:4;中国人:14:9;人民:20:6;.");
    // Each distinct word once with its count (in the splitter's order).
    std::string two = tokens("TOKP.T2('TOKV', 'data abc data data 中国', T, 4);");
    std::vector<std::string> got;
    for (size_t i = 0, j; (j = two.find(';', i)) != std::string::npos; i = j + 1) got.push_back(two.substr(i, j - i));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"ABC:1:3", "DATA:3:4", "中国:1:6"})) << two;
    // Appended after what the table holds.
    EXPECT_EQ(tokens("TOKP.T1('TOKV', 'abc', T, 4); TOKP.T1('TOKV', 'data', T, 4);"), "ABC:0:3;DATA:0:4;.");
    // Nothing appended, nothing raised.
    EXPECT_EQ(tokens("TOKP.T1('NOPE', 'data abc', T, 4);"), ".");
    EXPECT_EQ(tokens("TOKP.T1('TOKV', NULL, T, 4);"), ".");
    ok("DROP PACKAGE TOKP");
}

}  // namespace
