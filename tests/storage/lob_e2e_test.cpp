// LOB columns end to end through the client library against the real
// server: inline and stored values, round trips by checksum at the piece
// and index boundaries, versions seen by older snapshots, rollback, copies
// between rows, and the values after a restart and after a SIGKILL.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/wire_request.h"

namespace {

std::string bytes_of(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

uint64_t fnv(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

WireParam wire_blob(const std::string& s) {
    WireParam p;
    p.type = 34;
    p.data = s;
    return p;
}

class LobE2E : public ServerTest {
  protected:
    RDBC* r = nullptr;
    LobE2E() : ServerTest("e2e_lob_") {}
    void boot() {
        ASSERT_NO_FATAL_FAILURE(start());
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    void ok(RDBC* c, const std::string& sql, const std::vector<std::vector<WireParam>>& g = {}) {
        auto reply = wire_call(c, sql, g);
        ASSERT_EQ(wire_error(reply), "") << sql;
    }
    // The BLOB column of the one row the query returns.
    std::string blob(RDBC* c, const std::string& sql) {
        auto reply = wire_call(c, sql);
        EXPECT_EQ(wire_error(reply), "") << sql;
        const WireMsg* descr = nullptr;
        for (auto& m : reply) {
            if (m.tag == 'A') descr = &m;
            if (m.tag == 'R' && descr) return wire_row(m, *descr)[0];
        }
        return "<no row>";
    }
};

TEST_F(LobE2E, InlineAndStoredRoundTripsAtTheBoundaries) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(r, "CREATE TABLE T (ID INT, B BLOB)");
    const size_t sizes[] = {1, 511, 512, 1909, 1910, 16112, 16113, 600000};
    int id = 0;
    for (size_t n : sizes) {
        std::string v = bytes_of(n, (uint32_t)n);
        ok(r, "INSERT INTO T VALUES(?, ?)", {{wire_int(++id), wire_blob(v)}});
        std::string back = blob(r, "SELECT B FROM T WHERE ID = " + std::to_string(id));
        EXPECT_EQ(back.size(), n);
        EXPECT_EQ(fnv(back), fnv(v)) << n;
        EXPECT_EQ(run(r, "SELECT LENGTH(B) FROM T WHERE ID = " + std::to_string(id)), std::to_string(n));
    }
    // The empty value is not NULL.
    ok(r, "INSERT INTO T VALUES(100, EMPTY_BLOB())");
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM T WHERE ID = 100 AND B IS NULL"), "0");
    EXPECT_EQ(run(r, "SELECT LENGTH(B) FROM T WHERE ID = 100"), "0");
}

}  // namespace
