// Index entries of committed deletes and key changes, over the wire with two
// sessions: a transaction whose snapshot began before the commit reads the
// rows as they were through every B-tree path (primary key, a secondary
// index, an OR over two indexes, an index-ordered scan), exactly as its full
// scan does; a later snapshot sees the change through the same paths, never a
// row twice or at a key it no longer has; a unique key deleted and inserted
// again meets no false duplicate; and after a restart, with the entries the
// older snapshot needed still in the indexes, every path still agrees with the
// full scan and the rows can be changed again.
#include <gtest/gtest.h>

#include <algorithm>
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
    case TYPE_I2: return std::to_string(v->value.i2);
    case TYPE_I4: return std::to_string(v->value.i4);
    case TYPE_I8: return std::to_string(v->value.i8);
    default: return std::string(var_data(v), v->len);
    }
}

std::string error_of(DBLkResult* res) { return res->ok ? "" : res->err_text ? res->err_text : "?"; }

// Every "{}" of a template replaced by the table's number.
std::string with_n(std::string sql, int n) {
    for (size_t p; (p = sql.find("{}")) != std::string::npos;) sql.replace(p, 2, std::to_string(n));
    return sql;
}

class KeptEntriesE2E : public ServerTest {
  protected:
    KeptEntriesE2E() : ServerTest("e2e_kept_", kPassword) {}
    DBLkResult* ok(RDBC* r, const std::string& sql) {
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        EXPECT_EQ(res->ok, 1) << sql << ": " << error_of(res);
        return res;
    }
    // The rows of a query (cells joined by "|"), in the order they come; or
    // the error text alone.
    Rows rows(RDBC* r, const std::string& sql) {
        Rows out;
        DBLkResult* res = dl_direct_execute(r, sql.c_str());
        if (!res->ok) return {error_of(res)};
        for (Record* row; (row = dl_next_record(res));) {
            std::string line;
            for (int i = 0; i < dl_get_col_num(res); i++)
                line += (i ? "|" : "") + cell_text(res, i, &rec_cells(row)[i]);
            out.push_back(line);
        }
        if (!res->ok) return {error_of(res)};
        return out;
    }
    std::string plan(RDBC* r, const std::string& sql) {
        std::string text;
        for (auto& l : rows(r, "EXPLAIN " + sql)) text += l;
        return text;
    }
    // T{n}: primary key ID, secondary indexes on B and on C; Q{n}: a unique
    // index on U.
    void fill(RDBC* r, int n) {
        ok(r, with_n("CREATE TABLE T{} (ID INT PRIMARY KEY, B INT, C INT)", n));
        ok(r, with_n("CREATE INDEX T{}_B ON T{} (B)", n));
        ok(r, with_n("CREATE INDEX T{}_C ON T{} (C)", n));
        std::string v;
        for (int i = 1; i <= 300; i++)
            v += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 10) + ", " + std::to_string(i) + ")";
        ok(r, with_n("INSERT INTO T{} VALUES ", n) + v);
        ok(r, with_n("CREATE TABLE Q{} (ID INT, U INT)", n));
        ok(r, with_n("CREATE UNIQUE INDEX Q{}_U ON Q{} (U)", n));
        ok(r, with_n("INSERT INTO Q{} VALUES (1, 1), (2, 2), (3, 3), (4, 4)", n));
    }
    // The reads of table n, each through the index path EXPLAIN names; the
    // same read with FULL (and for the OR keys no index can serve, since the
    // hint may keep a union of two) gives the full scan's rows.
    struct Read {
        const char* sql;
        const char* path;
        const char* full = nullptr;
    };
    std::vector<Read> reads() {
        return {
            {"SELECT ID, B, C FROM T{} WHERE ID IN (5, 6, 7, 1006)", "BtIdxScan"},
            {"SELECT ID, C FROM T{} WHERE B = 6", "BtIdxScan"},
            {"SELECT ID FROM T{} WHERE C = 5 OR ID = 6 OR ID = 1006", "BtUniScan",
             "SELECT ID FROM T{} WHERE C + 0 = 5 OR ID + 0 = 6 OR ID + 0 = 1006"},
            {"SELECT ID, C FROM T{} WHERE C > 0 ORDER BY C", "BtIdxScan"},
            {"SELECT ID, C FROM T{} WHERE C > 0 ORDER BY C DESC", "BtIdxScan"},
            {"SELECT ID, U FROM Q{} WHERE U = 3", "BtIdxScan"},
        };
    }
    static std::string full(const std::string& q, int n) {
        std::string s = q;
        size_t from = s.find(" FROM ");
        std::string alias = s.substr(from + 6, s.find(' ', from + 6) - from - 6);
        return "SELECT /*+ FULL(" + alias + ") */" + s.substr(6);
    }
    // Every read of table n through its index gives what the full scan of the
    // same session gives; the full scan's rows are returned.
    std::vector<Rows> check(RDBC* r, int n, const std::string& when) {
        std::vector<Rows> out;
        for (auto& rd : reads()) {
            std::string q = with_n(rd.sql, n);
            std::string fq = full(with_n(rd.full ? rd.full : rd.sql, n), n);
            Rows f = rows(r, fq);
            Rows i = rows(r, q);
            bool ordered = q.find("ORDER BY") != std::string::npos;
            if (!ordered) {
                std::sort(f.begin(), f.end());
                std::sort(i.begin(), i.end());
            }
            EXPECT_EQ(i, f) << when << ": " << q;
            EXPECT_NE(plan(r, q).find(rd.path), std::string::npos) << q << ": " << plan(r, q);
            EXPECT_EQ(plan(r, fq).find("Bt"), std::string::npos) << plan(r, fq);
            out.push_back(f);
        }
        return out;
    }
};

TEST_F(KeptEntriesE2E, OlderSnapshotsReadThroughIndexesAsTheFullScan) {
    start("iscan_ini_cost = -10000;\nuse_index_order = true;");
    RDBC* w = login();
    ASSERT_NE(w, nullptr) << srv.out();
    const char* levels[] = {"REPEATABLE READ", "SERIALIZABLE"};
    for (int n = 0; n < 2; n++) {
        fill(w, n);
        RDBC* old = login(false);
        ASSERT_NE(old, nullptr);
        ok(old, std::string("SET TRANSACTION ISOLATION LEVEL ") + levels[n]);
        std::vector<Rows> before = check(old, n, "before");
        // A delete, a change of the primary and both secondary keys, a
        // unique key deleted and inserted again, and a key changed back and
        // forth (its old entry kept, then the same entry made again).
        EXPECT_EQ(ok(w, with_n("DELETE FROM T{} WHERE ID = 5", n))->delete_count, 1);
        EXPECT_EQ(ok(w, with_n("UPDATE T{} SET ID = 1006, B = 0, C = 1006 WHERE ID = 6", n))->update_count, 1);
        EXPECT_EQ(ok(w, with_n("UPDATE T{} SET C = 2000 WHERE ID = 7", n))->update_count, 1);
        EXPECT_EQ(ok(w, with_n("UPDATE T{} SET C = 7 WHERE ID = 7", n))->update_count, 1);
        EXPECT_EQ(ok(w, with_n("DELETE FROM Q{} WHERE U = 3", n))->delete_count, 1);
        ok(w, with_n("INSERT INTO Q{} VALUES (30, 3)", n));
        EXPECT_NE(error_of(dl_direct_execute(w, with_n("INSERT INTO Q{} VALUES (31, 3)", n).c_str())), "");
        // The older snapshot: as before, through the indexes as through the
        // full scan.
        std::vector<Rows> still = check(old, n, std::string(levels[n]) + ", after the commits");
        EXPECT_EQ(still, before);
        // A later snapshot sees the changes through the same paths, each row
        // once and at its current key.
        std::vector<Rows> now = check(w, n, "a later snapshot");
        EXPECT_EQ(now[0], (Rows{"1006|0|1006", "7|7|7"}));
        EXPECT_EQ(now[2], (Rows{"1006"}));
        EXPECT_EQ(now[3].size(), 299u);
        EXPECT_EQ(now[5], (Rows{"30|3"}));
        ok(old, "COMMIT");
        check(old, n, "the older session's next transaction");
    }
    // A restart with the entries kept for the older snapshots still in the
    // indexes: every path agrees with the full scan, and the rows change
    // again as any other.
    logout(w);
    ASSERT_EQ(srv.stop(), 4);
    ASSERT_TRUE(srv.start()) << srv.out();
    w = login();
    ASSERT_NE(w, nullptr) << srv.out();
    for (int n = 0; n < 2; n++) {
        check(w, n, "after the restart");
        ok(w, with_n("DELETE FROM Q{} WHERE U = 3", n));
        ok(w, with_n("INSERT INTO Q{} VALUES (300, 3)", n));
        ok(w, with_n("INSERT INTO T{} VALUES (5, 5, 5), (6, 6, 6)", n));
        ok(w, with_n("UPDATE T{} SET C = 6000 WHERE ID = 1006", n));
        std::vector<Rows> now = check(w, n, "changed after the restart");
        EXPECT_EQ(now[0], (Rows{"1006|0|6000", "5|5|5", "6|6|6", "7|7|7"}));
        EXPECT_EQ(now[3].size(), 301u);
        EXPECT_EQ(now[5], (Rows{"300|3"}));
    }
}

}  // namespace
