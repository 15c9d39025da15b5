// GET LOB against the real executable: a stored BLOB and CLOB fetched by
// the locator a LOB_RET session receives, piece by piece (65536 stored
// bytes at most, a CLOB cut only between characters), and every locator
// that names no LOB the session may read refused as invalid (3116): a
// block past the chunk, an unknown store, a store of another kind, a
// forged id, another user's table. The locator keeps working in another
// session of a user with the right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "charset/codec.h"
#include "links/native.h"
#include "runtime/big_endian.h"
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

WireParam wire_blob(const std::string& s) {
    WireParam p;
    p.type = 34;
    p.data = s;
    return p;
}

std::string read_n(RDBC* r, size_t n) {
    std::string s(n, '\0');
    if (n) r->read(r, s.data(), (int)n);
    return s;
}
uint32_t u32(const std::string& s) { return get_be32((const uint8_t*)s.data()); }

// One GET LOB reply read raw: the description's body, the pieces (stored
// bytes covered, data), whether the stream ended with its 0, or the error.
struct Fetch {
    std::string error;
    std::string descr;
    std::vector<std::pair<uint32_t, std::string>> pieces;
    bool ended = false;
    std::string data() const {
        std::string d;
        for (auto& p : pieces) d += p.second;
        return d;
    }
};

Fetch fetch(RDBC* r, const std::string& locator, int64_t offset, int64_t limit) {
    Fetch f;
    std::string req = wire_request("GET LOB '" + locator + "' OFFSET " + std::to_string(offset) + " LIMIT " +
                                       std::to_string(limit),
                                   {});
    r->send(r, req.data(), (int)req.size());
    r->flush(r);
    for (;;) {
        char tag = 0;
        r->read(r, &tag, 1);
        switch (tag) {
        case 'A': {
            std::string n = read_n(r, 4);
            f.descr = n;
            for (uint32_t i = 0; i < u32(n); i++) {
                std::string l = read_n(r, 4);
                f.descr += l + read_n(r, u32(l)) + read_n(r, 12);
            }
            break;
        }
        case 'R':
            for (;;) {
                uint32_t count = u32(read_n(r, 4));
                if (!count) {
                    f.ended = true;
                    break;
                }
                uint32_t len = u32(read_n(r, 4));
                f.pieces.push_back({count, read_n(r, len)});
            }
            break;
        case 'E':
        case 'F': {
            std::string l = read_n(r, 4);
            std::string t = read_n(r, u32(l));
            if (f.error.empty()) f.error = t.substr(0, t.find(']') + 1);
            break;
        }
        case 'K':
            return f;
        default:
            f.error = std::string("unknown tag ") + tag;
            return f;
        }
    }
}

// The 8-byte id of a locator and a locator of another id (same kind).
uint64_t id_of(const std::string& loc) {
    std::string b = loc.substr(1, 12);
    if (loc[0] == 'C' && b[11] != '=') b[11] = '=';
    uint8_t raw[12] = {};
    base64_decode(b.data(), 12, raw);
    uint64_t id;
    memcpy(&id, raw, 8);
    return id;
}
std::string locator_of(char kind, uint64_t id) {
    char text[16] = {};
    base64_encode(&id, 8, text);
    return std::string(1, kind) + text + " 1";
}

class LobFetchE2E : public ServerTest {
  protected:
    LobFetchE2E() : ServerTest("e2e_lobget_", "Dba pass 1") { set_password("GUEST", "Guest_pass1"); }
    // The locator of the LOB column of the one row the query returns.
    std::string locator(RDBC* r, const std::string& sql) {
        EXPECT_EQ(run(r, "SET LOB_RET ON"), "");
        std::vector<WireMsg> reply = wire_call(r, sql);
        EXPECT_EQ(wire_error(reply), "") << sql;
        for (size_t i = 0; i + 1 < reply.size(); i++)
            if (reply[i].tag == 'A' && reply[i + 1].tag == 'R') return wire_row(reply[i + 1], reply[i])[0];
        return "";
    }
};

TEST_F(LobFetchE2E, PiecesOfABlobAndOfAClob) {
    start();
    RDBC* s = login();
    ASSERT_TRUE(s) << srv.out();
    ASSERT_EQ(run(s, "CREATE TABLE L (ID INT, B BLOB, C CLOB)"), "");
    std::string v = bytes_of(100000, 7);
    // A CLOB whose first 65536 bytes end inside a three-byte character.
    std::string text = std::string(65535, 'a') + "\xE4\xB8\xAD\xE6\x96\x87";
    ASSERT_EQ(wire_error(wire_call(s, "INSERT INTO L VALUES (1, ?, ?)", {{wire_blob(v), wire_text(text)}})), "");
    std::string b = locator(s, "SELECT B FROM L");
    ASSERT_EQ(b.substr(0, 1), "B") << b;

    Fetch f = fetch(s, b, 0, 200000);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.pieces.size(), 2u);
    EXPECT_EQ(f.pieces[0].first, 65536u);
    EXPECT_EQ(f.pieces[0].second.size(), 65536u);
    EXPECT_EQ(f.pieces[1].first, 34464u);
    EXPECT_TRUE(f.ended);
    EXPECT_TRUE(f.data() == v);
    EXPECT_NE(f.descr.find("LOBDATA"), std::string::npos);
    // A range inside the value.
    f = fetch(s, b, 99990, 100);
    ASSERT_EQ(f.pieces.size(), 1u);
    EXPECT_TRUE(f.data() == v.substr(99990)) << f.data().size();
    // Length 0: the description, "R" and the end only.
    f = fetch(s, b, 0, 0);
    EXPECT_EQ(f.error, "");
    EXPECT_TRUE(f.pieces.empty());
    EXPECT_TRUE(f.ended);

    std::string c = locator(s, "SELECT C FROM L");
    ASSERT_EQ(c.substr(0, 1), "C") << c;
    f = fetch(s, c, 0, 1000000);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.pieces.size(), 2u);
    EXPECT_EQ(f.pieces[0].first, 65535u);  // the cut character waits
    EXPECT_EQ(f.pieces[1].first, 6u);
    EXPECT_EQ(f.pieces[1].second, "\xE4\xB8\xAD\xE6\x96\x87");
    EXPECT_NE(f.descr.find("CLOBDATA"), std::string::npos);

    // Another session of a user with the right reads the same locator.
    RDBC* o = login();
    ASSERT_TRUE(o);
    EXPECT_TRUE(fetch(o, b, 0, 200000).data() == v);
}

TEST_F(LobFetchE2E, LocatorsThatNameNoReadableLob) {
    start();
    RDBC* s = login();
    ASSERT_TRUE(s) << srv.out();
    ASSERT_EQ(run(s, "CREATE TABLE L (ID INT, B BLOB)"), "");
    ASSERT_EQ(run(s, "CREATE TABLE H (ID INT)"), "");
    ASSERT_EQ(wire_error(wire_call(s, "INSERT INTO L VALUES (1, ?)", {{wire_blob(bytes_of(20000, 3))}})), "");
    std::string b = locator(s, "SELECT B FROM L");
    uint64_t id = id_of(b);
    ASSERT_EQ(fetch(s, b, 0, 10).error, "");
    uint64_t heap = std::stoull(run(s, "SELECT GSTO_NO FROM SYS_TABLES WHERE TABLE_NAME = 'H'"));
    uint64_t low = id & 0xFFFFFFFFull;
    struct Case {
        const char* what;
        std::string loc;
    } cases[] = {
        {"block past the chunk", locator_of('B', (id & ~0xFFFF0000ull) | 0xFFFF0000ull)},
        {"piece above 3", locator_of('B', (id & ~0xF000ull) | 0x5000ull)},
        {"offset above 2047", locator_of('B', (id & ~0xFFFull) | 0xFFFull)},
        {"unknown store", locator_of('B', (0x7FFF0ull << 32) | low)},
        {"a heap store", locator_of('B', (heap << 32) | low)},
        {"not Base64", "B!!!!!!!!!!!= 1"},
        {"too short", "B"},
        {"no kind", "X" + b.substr(1)},
    };
    for (const Case& c : cases) EXPECT_EQ(fetch(s, c.loc, 0, 10).error, "[E3116]") << c.what;
    // The session is still there.
    EXPECT_EQ(run(s, "SELECT COUNT(*) FROM L"), "1");

    // A user without a right on the table.
    RDBC* g = login_as("GUEST");
    ASSERT_TRUE(g) << srv.out();
    EXPECT_EQ(fetch(g, b, 0, 10).error, "[E3116]");
    EXPECT_TRUE(fetch(g, b, 0, 10).pieces.empty());
}

}  // namespace
