// The hash-key path against the real executable: a table cached by its key
// column answers an equality on it through HashScan with the rows a full
// scan gives (two keys of one 32-bit hash separated by the condition, a
// parameter hashed anew per execution), never for FOR UPDATE or UPDATE;
// another session's open insert never shows; after a change the table takes
// its other paths and answers from its rows; a restart builds the cache
// again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "charset/hash.h"
#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

// Two INTEGER keys whose stored bytes hash alike: the hash of a 4-byte
// value is the value modulo 1315423911.
std::pair<int32_t, int32_t> hash_twins() { return {1000, 1000 + 1315423911}; }

class HashScanE2E : public ServerTest {
  protected:
    HashScanE2E() : ServerTest("e2e_hash_") {}
    std::string rows(RDBC* r, const std::string& sql) {
        std::vector<WireMsg> m = wire_call(r, sql);
        std::string e = wire_error(m);
        return e.empty() ? wire_rows(m) : "E:" + e;
    }
    // The rows of a prepared statement's execution, sorted.
    std::string exec_sorted(RDBC* r, const std::string& name, int32_t key) {
        std::vector<WireMsg> m = wire_call(r, "?" + name, {{wire_int(key)}});
        std::string e = wire_error(m);
        if (!e.empty()) return "E:" + e;
        std::vector<std::string> v;
        std::string all = wire_rows(m);
        for (size_t at = 0, end; (end = all.find(';', at)) != std::string::npos; at = end + 1)
            v.push_back(all.substr(at, end - at + 1));
        std::sort(v.begin(), v.end());
        std::string out;
        for (auto& x : v) out += x;
        return out;
    }
    bool hashed(RDBC* r, const std::string& sql) {
        return run(r, "EXPLAIN " + sql).find("HashScan") != std::string::npos;
    }
};

TEST_F(HashScanE2E, LookUpsEqualTheScanAndStaleCachesAreNotRead) {
    start();
    RDBC* s = login();
    ASSERT_TRUE(s) << srv.out();
    auto [a, b] = hash_twins();
    ASSERT_EQ(tag_hash(0, &a, 4), tag_hash(0, &b, 4));
    std::string A = std::to_string(a), B = std::to_string(b);
    ASSERT_EQ(run(s, "CREATE TABLE H (K INT, V VARCHAR(20))"), "");
    std::string ins = "INSERT INTO H VALUES (5, 'dup'), (" + A + ", 'ta'), (" + B + ", 'tb'), (NULL, 'null')";
    for (int i = 0; i < 100; i++) ins += ", (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')";
    ASSERT_EQ(run(s, ins), "");
    ASSERT_EQ(run(s, "ALTER TABLE H SET CACHE BY (K)"), "");

    // The rows of each look-up equal those of the condition read by a scan
    // (K + 0 is no hash-key equality).
    struct Case {
        std::string cond, scan_cond;
    } cases[] = {
        {"K = 5", "K + 0 = 5"},
        {"5 = K", "K + 0 = 5"},
        {"K = 99", "K + 0 = 99"},
        {"K = 1000000", "K + 0 = 1000000"},
        {"K = " + A, "K + 0 = " + A},
        {"K = " + B, "K + 0 = " + B},
        {"K = 5 AND V = 'dup'", "K + 0 = 5 AND V = 'dup'"},
    };
    for (const Case& c : cases) {
        std::string q = "SELECT K, V FROM H WHERE " + c.cond + " ORDER BY V";
        EXPECT_TRUE(hashed(s, q)) << q << "\n" << run(s, "EXPLAIN " + q);
        EXPECT_FALSE(hashed(s, "SELECT K, V FROM H WHERE " + c.scan_cond));
        std::string want = rows(s, "SELECT K, V FROM H WHERE " + c.scan_cond + " ORDER BY V");
        EXPECT_EQ(rows(s, q), want) << q;
    }
    EXPECT_EQ(rows(s, "SELECT V FROM H WHERE K = " + A), "ta;");
    // One plan, executions with other parameter values.
    ASSERT_EQ(wire_error(wire_call(s, "PREPARE P1 AS SELECT V FROM H WHERE K = ?", {{wire_int(a)}})), "");
    struct Param {
        int32_t key;
        const char* want;
    } params[] = {{a, "ta;"}, {b, "tb;"}, {5, "dup;v5;"}, {-1, ""}, {a, "ta;"}};
    for (const Param& p : params) EXPECT_EQ(exec_sorted(s, "P1", p.key), p.want) << p.key;
    // Rows that are locked or changed are read as they stand.
    EXPECT_FALSE(hashed(s, "SELECT V FROM H WHERE K = 5 FOR UPDATE"));
    EXPECT_FALSE(hashed(s, "UPDATE H SET V = 'x' WHERE K = 5"));
    EXPECT_FALSE(hashed(s, "DELETE FROM H WHERE K = 5"));
    ASSERT_EQ(run(s, "CREATE TABLE ONE (X INT)"), "");
    const char* merge = "MERGE INTO H USING ONE ON (H.K = 5) WHEN MATCHED THEN UPDATE SET V = 'm'";
    EXPECT_NE(run(s, std::string("EXPLAIN ") + merge).substr(0, 1), "E") << run(s, std::string("EXPLAIN ") + merge);
    EXPECT_FALSE(hashed(s, merge));

    // Another session's open insert: never seen, and the cache is stale.
    RDBC* o = login(false);
    ASSERT_TRUE(o);
    ASSERT_EQ(run(o, "INSERT INTO H VALUES (5, 'open')"), "");
    EXPECT_FALSE(hashed(s, "SELECT V FROM H WHERE K = 5"));
    EXPECT_EQ(rows(s, "SELECT V FROM H WHERE K = 5 ORDER BY V"), "dup;v5;");
    ASSERT_EQ(run(o, "ROLLBACK"), "");
    // A committed change is read from the rows.
    ASSERT_EQ(run(s, "UPDATE H SET V = 'new' WHERE K = 6"), "");
    EXPECT_EQ(rows(s, "SELECT V FROM H WHERE K = 6"), "new;");
    // The plan made while the cache was current reads the rows too.
    EXPECT_EQ(exec_sorted(s, "P1", 6), "new;");
    EXPECT_EQ(exec_sorted(s, "P1", 5), "dup;v5;");
    logout(o);

    // The next load builds the cache again, with the change.
    logout(s);
    EXPECT_EQ(4, srv.stop());
    ASSERT_TRUE(srv.start()) << srv.out();
    s = login();
    ASSERT_TRUE(s);
    EXPECT_EQ(rows(s, "SELECT V FROM H WHERE K = 6"), "new;");
    EXPECT_TRUE(hashed(s, "SELECT V FROM H WHERE K = 6"));
}

}  // namespace
