// Older snapshots and index reads, over the wire with three sessions: after
// another session commits a DELETE and key changes, a REPEATABLE READ,
// SERIALIZABLE or READ ONLY transaction that began before reads through
// every index path (B-tree equality, range, index order, unique look-up,
// union, index join, index link, bitmap, full-text, R-tree, a prepared plan
// made before the changes) exactly the rows its full scan reads, which are the
// rows it read before; while a deleter is in flight such a snapshot reads
// the table whole and a read-committed session still takes the index; a
// snapshot begun after the commits takes the indexes again. A prepared
// plan whose table sits deep in sub-queries, derived tables, views,
// synonyms, joins, set operations or WITH queries is made again after DDL
// on that table and for such a snapshot, as one whose table it reads
// directly. A read already
// planned or running through an index when the changes commit (a cursor
// declared before them, a cursor over an index join or link fetched
// part-way) fails with the serialisation failure instead of missing rows,
// and the same read run again in the transaction gives the rows; under read
// committed it runs on. A hash-key plan kept from read committed reads the
// rows, not the cache, once the open transaction reads from a snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "links/native.h"
#include "storage/row.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

const char* const kPassword = "Dba pass 1";
typedef std::vector<std::string> Rows;

std::string cell_text(DBLkResult* res, int col, LMVar* v) {
    if (var_is_null(v)) return "-";
    switch (dl_get_col_typeid(res, col)) {
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

std::string error_of(DBLkResult* res) { return res->ok ? "" : res->err_text ? res->err_text : "?"; }

// Every "{}" of a template replaced by the round's number.
std::string with_n(std::string sql, int n) {
    for (size_t p; (p = sql.find("{}")) != std::string::npos;) sql.replace(p, 2, std::to_string(n));
    return sql;
}

// The index operators EXPLAIN names; a full-scan read shows none of them.
const char* const kIndexOps[] = {"BtIdxScan", "BtUniScan",  "IndexJoin", "IndexLink",
                                 "BitmapScan", "FTIdxScan", "RtdxScan"};

bool has_index_op(const std::string& plan) {
    for (const char* op : kIndexOps)
        if (plan.find(op) != std::string::npos) return true;
    return false;
}

// A read through an index path (EXPLAIN shows `path`) and the same read
// through full scans; ordered reads compare in order.
struct Read {
    const char* sql;
    const char* path;
    const char* full;
    bool ordered;
};

const Read kReads[] = {
    {"SELECT ID, B FROM T{} WHERE B = 5", "BtIdxScan", "SELECT /*+ FULL(T{}) */ ID, B FROM T{} WHERE B = 5", false},
    {"SELECT ID FROM T{} WHERE C BETWEEN 4 AND 12", "BtIdxScan",
     "SELECT /*+ FULL(T{}) */ ID FROM T{} WHERE C BETWEEN 4 AND 12", false},
    {"SELECT ID, C FROM T{} WHERE C > 0 ORDER BY C", "BtIdxScan",
     "SELECT /*+ FULL(T{}) */ ID, C FROM T{} WHERE C > 0 ORDER BY C", true},
    {"SELECT ID, C FROM T{} WHERE ID = 6", "BtIdxScan", "SELECT ID, C FROM T{} WHERE ID + 0 = 6", false},
    {"SELECT ID FROM T{} WHERE C = 5 OR B = 0", "BtUniScan", "SELECT ID FROM T{} WHERE C + 0 = 5 OR B + 0 = 0",
     false},
    {"SELECT d.K, t.C FROM D{} d, T{} t WHERE t.ID = d.K", "IndexJoin",
     "SELECT d.K, t.C FROM D{} d, T{} t WHERE t.ID + 0 = d.K", false},
    {"SELECT d.K FROM D{} d WHERE EXISTS (SELECT 1 FROM T{} t WHERE t.C = d.K)", "IndexLink",
     "SELECT d.K FROM D{} d WHERE EXISTS (SELECT 1 FROM T{} t WHERE t.C + 0 = d.K)", false},
    {"SELECT ID FROM T{} WHERE G = 5", "BitmapScan", "SELECT ID FROM T{} WHERE G + 0 = 5", false},
    {"SELECT ID FROM T{} WHERE CONTAINS(W, 'alpha')", "FTIdxScan",
     "SELECT /*+ FULL(T{}) */ ID FROM T{} WHERE CONTAINS(W, 'alpha')", false},
    {"SELECT ID FROM T{} WHERE X && CAST('(3,3),(12,12)' AS BOX)", "RtdxScan",
     "SELECT /*+ FULL(T{}) */ ID FROM T{} WHERE X && CAST('(3,3),(12,12)' AS BOX)", false},
};

// The read kept as a prepared plan, and the same read whole.
const char* const kPrepare = "PREPARE P{} AS SELECT ID, C FROM T{} WHERE C IN (5, 6, 10, 6000)";
const char* const kPreparedFull = "SELECT ID, C FROM T{} WHERE C + 0 IN (5, 6, 10, 6000)";

// Prepared reads of T two levels deep or more (a derived table inside a
// sub-query; a view reached through a synonym inside a sub-query), named
// Q{} and R{}, and the same reads whole.
struct DeepRead {
    const char* prepare;
    const char* full;
};
const DeepRead kDeep[] = {
    {"PREPARE Q{} AS SELECT K FROM D{} WHERE K IN (SELECT ID FROM (SELECT ID FROM T{} WHERE C IN (5, 6, 10, 12)) s)",
     "SELECT K FROM D{} WHERE K IN (SELECT ID FROM T{} WHERE C + 0 IN (5, 6, 10, 12))"},
    {"PREPARE R{} AS SELECT K FROM D{} WHERE K IN (SELECT ID FROM VS{} WHERE C IN (5, 6, 10, 12))",
     "SELECT K FROM D{} WHERE K IN (SELECT ID FROM T{} WHERE C + 0 IN (5, 6, 10, 12))"},
};
const char* const kDeepNames[] = {"?Q{}", "?R{}"};

// Every index path is forced where it can serve.
const char* const kIni = "iscan_ini_cost = -10000;\nuse_index_order = true;\nidx_join_cost = -10000;";

// The rows of a prepared call's reply, cells joined by "|".
Rows call_rows(RDBC* r, const std::string& call) {
    Rows out;
    std::vector<WireMsg> reply = wire_call(r, call);
    std::string err = wire_error(reply);
    if (!err.empty()) return {err};
    std::string all = wire_rows(reply);
    for (size_t at = 0, end; (end = all.find(';', at)) != std::string::npos; at = end + 1) {
        std::string row = all.substr(at, end - at);
        std::replace(row.begin(), row.end(), ',', '|');
        out.push_back(row);
    }
    return out;
}

class SnapshotIndexE2E : public ServerTest {
  protected:
    SnapshotIndexE2E() : ServerTest("e2e_snapidx_", kPassword) { share_server(); }
    void ok(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << error_of(res);
    }
    // The rows of a query (cells joined by "|"), in the order they come; or
    // the error text alone.
    Rows rows(RDBC* r, const std::string& sql) {
        Rows out;
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (!res->ok) return {error_of(res)};
        if (dl_get_col_num(res) == 0) return out;  // no rows follow
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        if (!res->ok) return {error_of(res)};
        return out;
    }
    // A cursor statement through the raw protocol: its rows as "a,b;..."
    // or its error's code ("[E14008]").
    std::string cur(RDBC* r, const std::string& sql) {
        std::vector<WireMsg> m = wire_call(r, sql);
        std::string e = wire_error(m);
        return e.empty() ? wire_rows(m) : e.substr(0, e.find(']') + 1);
    }
    std::string plan(RDBC* r, const std::string& sql) {
        std::string text;
        for (auto& l : rows(r, "EXPLAIN " + sql)) text += l;
        return text;
    }
    // T{n}: primary key ID, B-tree indexes on B and (unique) C, a bitmap
    // index on G, a full-text index on W; D{n}: the keys the joins probe.
    // A session whose snapshot transaction at level begins now, with the
    // prepared read.
    RDBC* snapshot_session(int n, const std::string& level) {
        RDBC* r = login(false);
        if (!r) return nullptr;
        ok(r, "SET TRANSACTION ISOLATION LEVEL " + level);
        EXPECT_EQ(wire_error(wire_call(r, with_n(kPrepare, n))), "");
        for (const DeepRead& d : kDeep) EXPECT_EQ(wire_error(wire_call(r, with_n(d.prepare, n))), "") << d.prepare;
        rows(r, with_n(kReads[1].sql, n));
        return r;
    }
    // The changes of the first test, which every read of kReads sees.
    void change(RDBC* r, int n) {
        ok(r, with_n("DELETE FROM T{} WHERE ID = 5", n));
        ok(r, with_n("UPDATE T{} SET ID = 5006, B = 0, C = 5006, G = 6, W = 'beta', X = '(9000,9000),(9001,9001)' "
                     "WHERE ID = 6", n));
        ok(r, with_n("UPDATE T{} SET C = 6000, W = 'gamma', X = '(9000,9000),(9001,9001)' WHERE ID = 10", n));
    }
    void fill(RDBC* r, int n) {
        ok(r, with_n("CREATE TABLE T{} (ID INT PRIMARY KEY, B INT, C INT, G INT, W VARCHAR(40), X BOX)", n));
        ok(r, with_n("CREATE INDEX T{}_B ON T{} (B)", n));
        ok(r, with_n("CREATE UNIQUE INDEX T{}_C ON T{} (C)", n));
        ok(r, with_n("CREATE INDEX T{}_G ON T{} (G) INDEXTYPE IS BITMAP", n));
        ok(r, with_n("CREATE INDEX T{}_W ON T{} (W) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE", n));
        ok(r, with_n("CREATE INDEX T{}_X ON T{} (X) INDEXTYPE IS RTREE", n));
        std::string v;
        for (int i = 1; i <= 3000; i++) {
            std::string c = std::to_string(i), c1 = std::to_string(i + 1);
            v += (i > 1 ? ", (" : "(") + c + ", " + std::to_string(i % 10) + ", " + c + ", " + std::to_string(i % 7) +
                 ", '" + (i % 5 == 0 ? "alpha" : "beta") + " word', '(" + c + "," + c + "),(" + c1 + "," + c1 + ")')";
        }
        ok(r, with_n("INSERT INTO T{} VALUES ", n) + v);
        ok(r, with_n("CREATE TABLE D{} (K INT)", n));
        ok(r, with_n("INSERT INTO D{} VALUES (5), (6), (10), (12), (5006)", n));
        ok(r, with_n("CREATE VIEW VT{} AS SELECT ID, C FROM T{}", n));
        ok(r, with_n("CREATE SYNONYM VS{} FOR VT{}", n));
    }
    // Every read of round n, through its index path and whole; the index
    // read must give the full scan's rows. The full scans' rows are returned.
    // index: whether the index paths must be taken (false: they must not);
    // the full-scan forms are shown to take none when they must.
    std::vector<Rows> check(RDBC* r, int n, const std::string& when, bool index) {
        std::vector<Rows> out;
        for (const Read& rd : kReads) {
            std::string q = with_n(rd.sql, n), fq = with_n(rd.full, n);
            Rows f = rows(r, fq), i = rows(r, q);
            if (!rd.ordered) {
                std::sort(f.begin(), f.end());
                std::sort(i.begin(), i.end());
            }
            EXPECT_EQ(i, f) << when << ": " << q;
            std::string p = plan(r, q);
            EXPECT_EQ(p.find(rd.path) != std::string::npos, index) << when << ": " << q << "\n" << p;
            if (index) EXPECT_FALSE(has_index_op(plan(r, fq))) << fq << "\n" << plan(r, fq);
            out.push_back(f);
        }
        // Plans kept since the session prepared them (before the changes,
        // with the index).
        Rows pr = call_rows(r, with_n("?P{}", n)), pf = rows(r, with_n(kPreparedFull, n));
        std::sort(pr.begin(), pr.end());
        std::sort(pf.begin(), pf.end());
        EXPECT_EQ(pr, pf) << when << ": the prepared read";
        out.push_back(pf);
        for (size_t k = 0; k < std::size(kDeep); k++) {
            Rows dr = call_rows(r, with_n(kDeepNames[k], n)), df = rows(r, with_n(kDeep[k].full, n));
            std::sort(dr.begin(), dr.end());
            std::sort(df.begin(), df.end());
            EXPECT_EQ(dr, df) << when << ": " << with_n(kDeep[k].prepare, n);
        }
        return out;
    }
};

TEST_F(SnapshotIndexE2E, OlderSnapshotsReadThroughIndexesAsTheFullScan) {
    start(kIni);
    RDBC* w = login();
    ASSERT_NE(w, nullptr) << srv.out();
    const char* levels[] = {"REPEATABLE READ", "SERIALIZABLE", "READ ONLY"};
    for (int n = 0; n < 3; n++) {
        std::string level = levels[n];
        fill(w, n);
        RDBC* old = snapshot_session(n, level);
        RDBC* deleter = login(false);
        ASSERT_TRUE(old && deleter);
        std::vector<Rows> before = check(old, n, level + ", before", true);
        // A delete, a change of the primary, B-tree, bitmap, full-text and
        // R-tree keys, and a unique key moved away.
        change(w, n);
        EXPECT_EQ(check(old, n, level + ", after the commits", false), before) << level;
        // A deleter in flight: the older snapshot still reads whole, a
        // read-committed session takes the index; a snapshot begun while
        // the deleter is in flight still sees the row after its commit.
        ok(deleter, with_n("DELETE FROM T{} WHERE ID = 12", n));
        EXPECT_EQ(check(old, n, level + ", a deleter in flight", false), before) << level;
        EXPECT_NE(plan(w, with_n(kReads[0].sql, n)).find("BtIdxScan"), std::string::npos);
        RDBC* mid = snapshot_session(n, level);
        ASSERT_TRUE(mid);
        ok(deleter, "COMMIT");
        EXPECT_EQ(check(old, n, level + ", after the second commit", false), before) << level;
        std::vector<Rows> seen = check(mid, n, level + ", begun before the second commit", false);
        EXPECT_EQ(seen[1], (Rows{"11", "12", "4", "7", "8", "9"})) << level;
        ok(old, "COMMIT");
        // A snapshot begun after the commits takes the indexes again and
        // sees the changes.
        ok(old, "SET TRANSACTION ISOLATION LEVEL " + level);
        std::vector<Rows> now = check(old, n, level + ", a later snapshot", true);
        EXPECT_EQ(now[0].size(), 299u);
        EXPECT_EQ(now[3], Rows{});
        EXPECT_EQ(now[5], (Rows{"10|6000", "5006|5006"}));
        ok(old, "COMMIT");
        logout(old);
        logout(mid);
        logout(deleter);
    }
}

// DDL on an object that a prepared plan reads two levels deep or more: the
// table renamed away and another renamed in under its name, or dropped
// (then the call fails as the statement does); a view that a table's DDL
// would refuse is replaced; a synonym the plan's names go through is
// dropped and made again, or replaced, pointing at another table (at any
// depth, the top included). The next call reads what the statement reads
// now. (A table made afresh changes the privileges, which makes every plan
// again.)
TEST_F(SnapshotIndexE2E, PreparedPlansFollowDdlDeepInTheirQuery) {
    start(kIni);
    RDBC* w = login();
    ASSERT_NE(w, nullptr) << srv.out();
    // E{}: the table changed, rows 1 and 2; N{}: the table renamed in
    // under its name, rows 4 and 5; F{}, SE{} (a synonym of E{}) and SS{}
    // (a synonym of SE{}) reach E{}. A view case has VE{} (a view of E{}) and SV{} (a synonym of VE{}).
    const char* const shapes[] = {
        "SELECT K FROM D{} WHERE K IN (SELECT ID FROM (SELECT ID FROM E{} WHERE ID > 0) s)",
        "SELECT K FROM D{} WHERE K IN (SELECT K2 FROM F{} WHERE K2 IN (SELECT ID FROM E{}))",
        "SELECT K FROM D{} WHERE K IN (SELECT K2 FROM F{} WHERE K2 IN (SELECT ID FROM SE{}))",
        "SELECT K FROM D{} WHERE K IN (SELECT e.ID FROM E{} e JOIN F{} f ON e.ID = f.K2)",
        "SELECT K FROM D{} WHERE K IN (SELECT ID FROM E{} UNION SELECT 0 FROM DUAL)",
        "SELECT K FROM D{} WHERE K IN (WITH W AS (SELECT ID FROM E{}) SELECT ID FROM W)",
        "SELECT (SELECT MAX(ID) FROM (SELECT ID FROM E{}) s) FROM DUAL",
    };
    const char* const view_shapes[] = {
        "SELECT K FROM D{} WHERE K IN (SELECT ID FROM (SELECT ID FROM VE{}) s)",
        "SELECT K FROM D{} WHERE K IN (SELECT K2 FROM F{} WHERE K2 IN (SELECT ID FROM SV{}))",
    };
    struct Case {
        const char* sql;
        bool view;
        const char* ddl[2];
    };
    std::vector<Case> cases;
    for (const char* shape : shapes) {
        cases.push_back({shape, false, {"ALTER TABLE E{} RENAME TO EOLD{}", "ALTER TABLE N{} RENAME TO E{}"}});
        cases.push_back({shape, false, {"DROP TABLE E{}", "COMMIT"}});
    }
    for (const char* shape : {"SELECT ID FROM SE{}", "SELECT K FROM D{} WHERE K IN (SELECT ID FROM SE{})",
                              "SELECT K FROM D{} WHERE K IN (SELECT K2 FROM F{} WHERE K2 IN (SELECT ID FROM SE{}))",
                              "SELECT K FROM D{} WHERE K IN (SELECT ID FROM (SELECT ID FROM SV{}) s)",
                              "SELECT K FROM D{} WHERE K IN (SELECT ID FROM SS{})"}) {
        cases.push_back({shape, false, {"DROP SYNONYM SE{}", "CREATE SYNONYM SE{} FOR N{}"}});
        cases.push_back({shape, false, {"CREATE OR REPLACE SYNONYM SE{} FOR N{}", "COMMIT"}});
    }
    for (const char* shape : view_shapes)
        cases.push_back({shape, true, {"CREATE OR REPLACE VIEW VE{} AS SELECT ID + 3 AS ID FROM E{}", "COMMIT"}});
    int n = 100;
    for (const Case& c : cases) {
        std::string sql = with_n(c.sql, n), label = sql + " / " + c.ddl[0];
        ok(w, with_n("CREATE TABLE D{} (K INT)", n));
        ok(w, with_n("INSERT INTO D{} VALUES (1), (2), (3), (4), (5)", n));
        ok(w, with_n("CREATE TABLE F{} (K2 INT)", n));
        ok(w, with_n("INSERT INTO F{} VALUES (1), (2), (3), (4), (5)", n));
        ok(w, with_n("CREATE TABLE E{} (ID INT)", n));
        ok(w, with_n("INSERT INTO E{} VALUES (1), (2)", n));
        ok(w, with_n("CREATE TABLE N{} (ID INT)", n));
        ok(w, with_n("INSERT INTO N{} VALUES (4), (5)", n));
        ok(w, with_n("CREATE SYNONYM SE{} FOR E{}", n));
        ok(w, with_n("CREATE SYNONYM SS{} FOR SE{}", n));
        if (c.view || strstr(c.sql, "SV{}")) {
            ok(w, with_n("CREATE VIEW VE{} AS SELECT ID FROM SE{}", n));
            ok(w, with_n("CREATE SYNONYM SV{} FOR VE{}", n));
        }
        ASSERT_EQ(wire_error(wire_call(w, with_n("PREPARE A{} AS ", n) + sql)), "") << label;
        Rows before = call_rows(w, with_n("?A{}", n)), want = rows(w, sql);
        std::sort(before.begin(), before.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(before, want) << label;
        ok(w, with_n(c.ddl[0], n));
        ok(w, with_n(c.ddl[1], n));
        Rows after = call_rows(w, with_n("?A{}", n));
        want = rows(w, sql);
        std::sort(after.begin(), after.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(after, want) << label;
        n++;
    }
}

// A synonym a prepared statement reaches a multi-table INSERT's target, a
// sequence, a function or a package through, re-pointed (replaced, or
// dropped and made again) at another object: the next call uses the new
// one, as a table's synonym already makes it.
TEST_F(SnapshotIndexE2E, PreparedPlansFollowSynonymsOfTargetsSequencesAndRoutines) {
    start(kIni);
    RDBC* w = login();
    ASSERT_NE(w, nullptr) << srv.out();
    struct Case {
        const char* sql;        // prepared as P{}
        const char* check;      // what the call did, read after it
        const char* repoint;    // the synonym made to point at the second object
        Rows first, second;     // the check after the first and after the second call
    } cases[] = {
        {"INSERT ALL INTO SI{} VALUES (ID) INTO J{} VALUES (ID) SELECT ID FROM E{}",
         "SELECT 'I1', COUNT(*) FROM I1{} UNION ALL SELECT 'I2', COUNT(*) FROM I2{}",
         "CREATE OR REPLACE SYNONYM SI{} FOR I2{}", {"I1|2", "I2|0"}, {"I1|2", "I2|2"}},
        {"INSERT ALL INTO SI{} VALUES (ID) SELECT ID FROM E{}",
         "SELECT 'I1', COUNT(*) FROM I1{} UNION ALL SELECT 'I2', COUNT(*) FROM I2{}",
         "DROP SYNONYM SI{}; CREATE SYNONYM SI{} FOR I2{}", {"I1|2", "I2|0"}, {"I1|2", "I2|2"}},
        {"SELECT SQ{}.NEXTVAL FROM DUAL", nullptr, "CREATE OR REPLACE SYNONYM SQ{} FOR Q2{}", {"1"}, {"1000"}},
        {"SELECT SF{}() FROM DUAL", nullptr, "CREATE OR REPLACE SYNONYM SF{} FOR F2{}", {"1"}, {"2"}},
        {"SELECT SK{}.G() FROM DUAL", nullptr, "CREATE OR REPLACE SYNONYM SK{} FOR K2{}", {"1"}, {"2"}},
    };
    int n = 300;
    for (const Case& c : cases) {
        for (const char* ddl : {"CREATE TABLE E{} (ID INT)", "INSERT INTO E{} VALUES (1), (2)",
                                "CREATE TABLE I1{} (ID INT)", "CREATE TABLE I2{} (ID INT)", "CREATE TABLE J{} (ID INT)",
                                "CREATE SYNONYM SI{} FOR I1{}", "CREATE SEQUENCE Q1{} START WITH 1",
                                "CREATE SEQUENCE Q2{} START WITH 1000", "CREATE SYNONYM SQ{} FOR Q1{}",
                                "CREATE FUNCTION F1{} RETURN INT AS BEGIN RETURN 1; END",
                                "CREATE FUNCTION F2{} RETURN INT AS BEGIN RETURN 2; END",
                                "CREATE SYNONYM SF{} FOR F1{}",
                                "CREATE PACKAGE K1{} AS FUNCTION G RETURN INT; END",
                                "CREATE PACKAGE BODY K1{} AS FUNCTION G RETURN INT AS BEGIN RETURN 1; END; END",
                                "CREATE PACKAGE K2{} AS FUNCTION G RETURN INT; END",
                                "CREATE PACKAGE BODY K2{} AS FUNCTION G RETURN INT AS BEGIN RETURN 2; END; END",
                                "CREATE SYNONYM SK{} FOR K1{}"})
            ok(w, with_n(ddl, n));
        std::string sql = with_n(c.sql, n);
        ASSERT_EQ(wire_error(wire_call(w, with_n("PREPARE P{} AS ", n) + sql)), "") << sql;
        auto run = [&]() {
            if (!c.check) return call_rows(w, with_n("?P{}", n));
            EXPECT_EQ(wire_error(wire_call(w, with_n("?P{}", n))), "") << sql;
            Rows r = rows(w, with_n(c.check, n));
            std::sort(r.begin(), r.end());
            return r;
        };
        EXPECT_EQ(run(), c.first) << sql;
        std::string repoint = with_n(c.repoint, n);
        for (size_t at = 0, end; at < repoint.size(); at = end + 2) {
            end = repoint.find("; ", at);
            if (end == std::string::npos) end = repoint.size();
            ok(w, repoint.substr(at, end - at));
        }
        EXPECT_EQ(run(), c.second) << sql << " / " << repoint;
        n++;
    }
    // A name that reached a public synonym because the schema had no
    // object of it: a view made in the schema under the name hides the
    // synonym (a table or a sequence of the name is refused, 9016 and
    // 9005), and the next call reads the view, at the top and deep.
    ok(w, "CREATE TABLE PT1 (ID INT)");
    ok(w, "INSERT INTO PT1 VALUES (1)");
    ok(w, "CREATE TABLE PT2 (ID INT)");
    ok(w, "INSERT INTO PT2 VALUES (2)");
    ok(w, "CREATE TABLE D300 (K INT)");
    ok(w, "INSERT INTO D300 VALUES (1), (2)");
    struct Shadow {
        const char* sql;
        const char* ddl;
    } shadows[] = {
        {"SELECT ID FROM PS1", "CREATE VIEW PS1 AS SELECT ID FROM PT2"},
        {"SELECT K FROM D300 WHERE K IN (SELECT ID FROM (SELECT ID FROM PS2) s)",
         "CREATE VIEW PS2 AS SELECT ID FROM PT2"},
    };
    int k = 1;
    for (const Shadow& c : shadows) {
        std::string id = std::to_string(k++);
        ok(w, "CREATE PUBLIC SYNONYM PS" + id + " FOR PT1");
        ASSERT_EQ(wire_error(wire_call(w, "PREPARE S" + id + " AS " + c.sql)), "") << c.sql;
        EXPECT_EQ(call_rows(w, "?S" + id), Rows{"1"}) << c.sql;
        ok(w, c.ddl);
        EXPECT_EQ(call_rows(w, "?S" + id), Rows{"2"}) << c.sql << " / " << c.ddl;
    }
}

// Reads planned, or running, through an index before another session's
// changes commit. Each cursor is declared (planned with its index) before
// the changes and opened after them: the open fails with 14008, the same
// read run again gives the rows the snapshot read before. A cursor over an
// index join or an index link of two outer batches (10,000 rows probe key
// 1, the last one key 7), opened and fetched part-way before the key-7
// row is deleted, fails at its second batch; under read committed it runs
// on without that row.
TEST_F(SnapshotIndexE2E, RunningIndexReadsNeverMissRows) {
    start(kIni);
    RDBC* w = login();
    ASSERT_NE(w, nullptr) << srv.out();
    const int nreads = (int)(sizeof kReads / sizeof kReads[0]);
    struct PartWay {
        const char* sql;
        const char* path;
        const char* first;  // the first row fetched
        const char* last;   // the row of the last outer row
    } part_way[] = {
        {"SELECT d.K, t.C FROM E{} d, T{} t WHERE t.ID = d.K", "IndexJoin", "1,1;", "7|7"},
        {"SELECT d.K FROM E{} d WHERE EXISTS (SELECT 1 FROM T{} t WHERE t.C = d.K)", "IndexLink", "1;", "7"},
    };
    const char* levels[] = {"REPEATABLE READ", "SERIALIZABLE", "READ ONLY", "READ COMMITTED"};
    for (int l = 0; l < 4; l++) {
        int n = 10 + l;
        std::string level = levels[l];
        bool snapshot = l < 3;
        fill(w, n);
        ok(w, with_n("CREATE TABLE E{} (K INT)", n));
        ok(w, with_n("INSERT INTO E{} SELECT 1 FROM T{} a, T{} b WHERE a.ID + 0 <= 100 AND b.ID + 0 <= 100", n));
        ok(w, with_n("INSERT INTO E{} VALUES (7)", n));
        RDBC* r = login(false);
        ASSERT_TRUE(r);
        ok(r, "SET TRANSACTION ISOLATION LEVEL " + level);
        std::vector<Rows> before;
        for (int i = 0; i < nreads; i++) {
            Rows f = rows(r, with_n(kReads[i].full, n));
            if (!kReads[i].ordered) std::sort(f.begin(), f.end());
            before.push_back(f);
            std::string q = with_n(kReads[i].sql, n);
            ASSERT_NE(plan(r, q).find(kReads[i].path), std::string::npos) << level << ": " << q;
            EXPECT_EQ(cur(r, "DECLARE C" + std::to_string(i) + " CURSOR FOR " + q), "") << q;
        }
        for (int i = 0; i < 2; i++) {
            std::string q = with_n(part_way[i].sql, n);
            ASSERT_NE(plan(r, q).find(part_way[i].path), std::string::npos) << level << ": " << q;
            EXPECT_EQ(cur(r, "DECLARE P" + std::to_string(i) + " CURSOR FOR " + q), "") << q;
            EXPECT_EQ(cur(r, "OPEN P" + std::to_string(i)), "") << q;
            EXPECT_EQ(cur(r, "FETCH 1 FROM P" + std::to_string(i)), part_way[i].first) << level << ": " << q;
        }
        change(w, n);
        ok(w, with_n("DELETE FROM T{} WHERE ID = 7", n));
        if (!snapshot) {
            // Read committed reads the current entries and rows.
            for (int i = 0; i < 2; i++) {
                std::string c = "P" + std::to_string(i);
                std::string got = cur(r, "FETCH " + c);
                EXPECT_EQ(std::count(got.begin(), got.end(), ';'), 9999) << level << ": " << part_way[i].sql;
            }
            ok(r, "COMMIT");
            logout(r);
            continue;
        }
        for (int i = 0; i < nreads; i++) {
            std::string c = "C" + std::to_string(i), q = with_n(kReads[i].sql, n);
            std::string got = cur(r, "OPEN " + c);
            if (got.empty()) got = cur(r, "FETCH " + c);
            EXPECT_EQ(got, "[E14008]") << level << ": " << q;
            cur(r, "CLOSE " + c);
            Rows again = rows(r, q);
            if (!kReads[i].ordered) std::sort(again.begin(), again.end());
            EXPECT_EQ(again, before[i]) << level << ": " << q << ", run again";
        }
        for (int i = 0; i < 2; i++) {
            std::string q = with_n(part_way[i].sql, n);
            std::string got = cur(r, "FETCH P" + std::to_string(i));
            EXPECT_EQ(got, "[E14008]") << level << ": " << q;
            cur(r, "CLOSE P" + std::to_string(i));
            Rows again = rows(r, q);
            EXPECT_EQ(again.size(), 10001u) << level << ": " << q << ", run again";
            EXPECT_EQ(std::count(again.begin(), again.end(), std::string(part_way[i].last)), 1) << level << ": " << q;
        }
        ok(r, "COMMIT");
        logout(r);
    }
}

// Cursors reading through an index, over an index join and an index link
// of two outer batches (10,000 rows probe key 1, the last one key 2999),
// fetched part-way when another session deletes rows and inserts them again
// under the same keys with other values, and commits: the rest of a
// snapshot's read gives the rows the snapshot reads whole, or fails with
// 14008, and run again the read gives those rows; under read committed the
// cursors run on and meet the new values.
TEST_F(SnapshotIndexE2E, CursorsThroughAnIndexWhileAnotherSessionDeletesAndInsertsAgain) {
    start(kIni);
    RDBC* w = login();
    ASSERT_NE(w, nullptr) << srv.out();
    struct Read {
        const char* sql;
        const char* path;
        const char* full;  // the same rows without the index
    } reads[] = {
        {"SELECT d.K, t.C FROM E{} d, RI{} t WHERE t.ID = d.K", "IndexJoin",
         "SELECT /*+ FULL(t) */ d.K, t.C FROM E{} d, RI{} t WHERE t.ID + 0 = d.K"},
        {"SELECT d.K FROM E{} d WHERE EXISTS (SELECT 1 FROM RI{} t WHERE t.C = d.K)", "IndexLink",
         "SELECT d.K FROM E{} d WHERE EXISTS (SELECT 1 FROM RI{} t WHERE t.C + 0 = d.K)"},
    };
    const char* levels[] = {"REPEATABLE READ", "SERIALIZABLE", "READ ONLY", "READ COMMITTED"};
    auto split = [](const std::string& text) {
        Rows out;
        for (size_t at = 0, end; (end = text.find(';', at)) != std::string::npos; at = end + 1) {
            std::string row = text.substr(at, end - at);
            std::replace(row.begin(), row.end(), ',', '|');
            out.push_back(row);
        }
        return out;
    };
    for (int l = 0; l < 4; l++) {
        int n = 30 + l;
        std::string level = levels[l];
        ok(w, with_n("CREATE TABLE RI{} (ID INT PRIMARY KEY, C INT)", n));
        ok(w, with_n("CREATE INDEX RI{}_C ON RI{} (C)", n));
        std::string v;
        for (int i = 1; i <= 3000; i++) v += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
        ok(w, with_n("INSERT INTO RI{} VALUES ", n) + v);
        ok(w, with_n("CREATE TABLE E{} (K INT)", n));
        ok(w, with_n("INSERT INTO E{} SELECT 1 FROM RI{} a, RI{} b WHERE a.ID + 0 <= 100 AND b.ID + 0 <= 100", n));
        ok(w, with_n("INSERT INTO E{} VALUES (2999)", n));
        RDBC* r = login(false);
        ASSERT_TRUE(r);
        ok(r, "SET TRANSACTION ISOLATION LEVEL " + level);
        Rows before[2], got[2];
        for (int i = 0; i < 2; i++) {
            before[i] = rows(r, with_n(reads[i].full, n));
            std::sort(before[i].begin(), before[i].end());
            ASSERT_EQ(before[i].size(), 10001u) << level << ": " << reads[i].full;
            std::string q = with_n(reads[i].sql, n), c = "RC" + std::to_string(i);
            ASSERT_NE(plan(r, q).find(reads[i].path), std::string::npos) << level << ": " << q;
            EXPECT_EQ(cur(r, "DECLARE " + c + " CURSOR FOR " + q), "") << q;
            EXPECT_EQ(cur(r, "OPEN " + c), "") << q;
            got[i] = split(cur(r, "FETCH 1 FROM " + c));
            ASSERT_EQ(got[i].size(), 1u) << level << ": " << q;
        }
        // A key both reads probe again, and the key of their last outer row.
        ok(w, with_n("DELETE FROM RI{} WHERE ID IN (1, 2999)", n));
        ok(w, with_n("INSERT INTO RI{} VALUES (1, 1), (2999, 7999)", n));
        for (int i = 0; i < 2; i++) {
            std::string q = with_n(reads[i].sql, n), c = "RC" + std::to_string(i);
            std::string rest = cur(r, "FETCH " + c);
            cur(r, "CLOSE " + c);
            if (l == 3) {
                // Read committed reads the current entries and rows.
                EXPECT_EQ(rest.find("[E"), std::string::npos) << level << ": " << q << ": " << rest.substr(0, 80);
                Rows more = split(rest);
                EXPECT_EQ(std::count(more.begin(), more.end(), std::string(i ? "2999" : "2999|7999")), i ? 0 : 1)
                    << level << ": " << q;
                continue;
            }
            if (rest != "[E14008]") {
                Rows all = got[i], more = split(rest);
                all.insert(all.end(), more.begin(), more.end());
                std::sort(all.begin(), all.end());
                EXPECT_EQ(all, before[i]) << level << ": " << q << ", the rest of the cursor";
            }
            Rows again = rows(r, q);
            std::sort(again.begin(), again.end());
            EXPECT_EQ(again, before[i]) << level << ": " << q << ", run again";
        }
        ok(r, "COMMIT");
        logout(r);
    }
}

// A plan kept with the hash-key path, made under read committed, run after
// the session's open transaction turned to a snapshot level: the cache,
// built after another session's delete, lacks a row that snapshot still
// reads. The table has no index, so no removal is counted and the plan is
// kept; its scan reads the rows instead of the cache.
TEST_F(SnapshotIndexE2E, KeptHashPathServesNoSnapshot) {
    start(kIni);
    RDBC* w = login();
    RDBC* r = login(false);
    ASSERT_TRUE(w && r) << srv.out();
    std::string v;
    for (int i = 1; i <= 20; i++) v += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'v" + std::to_string(i) + "')";
    ok(w, "CREATE TABLE H (K INT, V VARCHAR(20))");
    ok(w, "INSERT INTO H VALUES " + v);
    ok(r, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
    EXPECT_EQ(rows(r, "SELECT COUNT(*) FROM SYSDBA.DUAL"), Rows{"1"});  // the transaction begins
    ok(w, "DELETE FROM H WHERE K = 7");
    ok(w, "ALTER TABLE H SET CACHE BY (K)");  // built without the row
    const char* q = "SELECT V FROM H WHERE K = 7";
    ASSERT_NE(plan(r, q).find("HashScan"), std::string::npos) << plan(r, q);
    EXPECT_EQ(wire_error(wire_call(r, std::string("PREPARE HP AS ") + q)), "");
    ok(r, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    EXPECT_EQ(rows(r, "SELECT V FROM H WHERE K + 0 = 7"), Rows{"v7"});
    EXPECT_EQ(wire_rows(wire_call(r, "?HP")), "v7;");
    EXPECT_EQ(rows(r, q), Rows{"v7"});
    ok(r, "COMMIT");
    ok(r, "SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
    EXPECT_EQ(wire_rows(wire_call(r, "?HP")), "");
}

// The key look-ups the server makes for itself (a foreign key's check of
// its child rows) read the index as it stands for a snapshot too: they have
// no other path, and a removal of the child table's entries since the
// snapshot began must not fail them.
TEST_F(SnapshotIndexE2E, ForeignKeyLookUpsServeSnapshots) {
    start(kIni);
    RDBC* w = login();
    RDBC* s = login(false);
    ASSERT_TRUE(w && s) << srv.out();
    ok(w, "CREATE TABLE FP (ID INT PRIMARY KEY)");
    ok(w, "CREATE TABLE FC (ID INT PRIMARY KEY, PID INT REFERENCES FP(ID))");
    ok(w, "CREATE INDEX FC_P ON FC(PID)");
    ok(w, "INSERT INTO FP VALUES (1), (2), (3)");
    ok(w, "INSERT INTO FC VALUES (97, 3), (98, 2), (99, 2)");
    for (const char* level : {"REPEATABLE READ", "SERIALIZABLE"}) {
        ok(s, std::string("SET TRANSACTION ISOLATION LEVEL ") + level);
        EXPECT_EQ(rows(s, "SELECT COUNT(*) FROM FP"), Rows{"3"}) << level;  // the snapshot begins
        ok(w, "DELETE FROM FC WHERE ID = 99");
        ok(w, "INSERT INTO FC VALUES (99, 2)");
        // A parent without children goes; one with a child is refused by the
        // key, not by the snapshot check.
        ok(s, "DELETE FROM FP WHERE ID = 1");
        Rows refused = rows(s, "DELETE FROM FP WHERE ID = 2");
        ASSERT_EQ(refused.size(), 1u) << level;
        EXPECT_EQ(refused[0].find("14008"), std::string::npos) << level << ": " << refused[0];
        ok(s, "ROLLBACK");
    }
}

}  // namespace
