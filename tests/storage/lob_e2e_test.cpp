// LOB columns end to end through the client library against the real
// server: inline and stored values, round trips by checksum at the piece
// and index boundaries, versions seen by older snapshots, rollback, copies
// between rows, and the values after a restart and after a SIGKILL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <future>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "memory/memctx.h"
#include <cstring>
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
    // The tests that start with strict commits (for those that kill the
    // server) share one server, each with a table of its own name.
    LobE2E() : ServerTest("e2e_lob_") { share_server(); }
    void boot() {
        ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true;"));
        r = login();
        ASSERT_NE(r, nullptr) << srv.out();
    }
    // The server's error output (its sanitiser reports), for a failure.
    std::string srv_err() {
        std::string e, path = srv.root + "/srv.err";
        if (FILE* f = fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) e.append(buf, n);
            fclose(f);
        }
        return e.size() > 4000 ? e.substr(e.size() - 4000) : e;
    }
    void ok(RDBC* c, const std::string& sql, const std::vector<std::vector<WireParam>>& g = {}) {
        std::vector<WireMsg> reply;
        try {
            reply = wire_call(c, sql, g);
        } catch (...) {
            FAIL() << sql << ": the connection ended\n" << srv_err();
        }
        ASSERT_EQ(wire_error(reply), "") << sql;
    }
    // The BLOB column of the one row the query returns.
    std::string blob(RDBC* c, const std::string& sql) {
        std::vector<WireMsg> reply;
        try {
            reply = wire_call(c, sql);
        } catch (...) {
            ADD_FAILURE() << sql << ": the connection ended\n" << srv_err();
            return "<no reply>";
        }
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
    ok(r, "CREATE TABLE T_INLINE (ID INT, B BLOB)");
    const size_t sizes[] = {1, 511, 512, 1909, 1910, 16112, 16113, 600000};
    int id = 0;
    for (size_t n : sizes) {
        std::string v = bytes_of(n, (uint32_t)n);
        ok(r, "INSERT INTO T_INLINE VALUES(?, ?)", {{wire_int(++id), wire_blob(v)}});
        std::string back = blob(r, "SELECT B FROM T_INLINE WHERE ID = " + std::to_string(id));
        EXPECT_EQ(back.size(), n);
        EXPECT_EQ(fnv(back), fnv(v)) << n;
        EXPECT_EQ(run(r, "SELECT LENGTH(B) FROM T_INLINE WHERE ID = " + std::to_string(id)), std::to_string(n));
    }
    // The empty value is not NULL.
    ok(r, "INSERT INTO T_INLINE VALUES(100, EMPTY_BLOB())");
    EXPECT_EQ(run(r, "SELECT COUNT(*) FROM T_INLINE WHERE ID = 100 AND B IS NULL"), "0");
    EXPECT_EQ(run(r, "SELECT LENGTH(B) FROM T_INLINE WHERE ID = 100"), "0");
    // In locator mode a stored value arrives as its locator ("B", the LOB
    // id in Base64, a blank, the length), an inline one as 'b' and its bytes.
    ok(r, "SET LOB_RET TO TRUE");
    std::string loc = blob(r, "SELECT B FROM T_INLINE WHERE ID = 8");
    EXPECT_EQ(loc.size(), 20u) << loc;
    EXPECT_EQ(loc.substr(0, 1), "B");
    EXPECT_EQ(loc.substr(12), "= 600000");
    EXPECT_EQ(blob(r, "SELECT B FROM T_INLINE WHERE ID = 2"), "b" + bytes_of(511, 511));
}

TEST_F(LobE2E, VersionsRollbackAndCopiesBetweenRows) {
    ASSERT_NO_FATAL_FAILURE(boot());
    RDBC* a = login(false);
    RDBC* b = login(false);
    ASSERT_TRUE(a && b);
    ok(b, "CREATE TABLE T_VERSIONS (ID INT, B BLOB)");
    std::string v1 = bytes_of(5000, 1), v2 = bytes_of(7000, 2), v3 = bytes_of(3000, 3);
    ok(b, "INSERT INTO T_VERSIONS VALUES(1, ?)", {{wire_blob(v1)}});
    ok(b, "COMMIT");

    // A repeatable-read reader that began before the update keeps the old
    // bytes; the writer reads its own.
    ok(a, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_VERSIONS WHERE ID = 1")), fnv(v1));
    ok(b, "UPDATE T_VERSIONS SET B = ? WHERE ID = 1", {{wire_blob(v2)}});
    EXPECT_EQ(fnv(blob(b, "SELECT B FROM T_VERSIONS WHERE ID = 1")), fnv(v2));
    ok(b, "COMMIT");
    EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_VERSIONS WHERE ID = 1")), fnv(v1));
    EXPECT_EQ(run(a, "SELECT LENGTH(B) FROM T_VERSIONS WHERE ID = 1"), "5000");
    ok(a, "COMMIT");
    EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_VERSIONS WHERE ID = 1")), fnv(v2));

    // Rollback restores the bytes and the length.
    ok(b, "UPDATE T_VERSIONS SET B = ? WHERE ID = 1", {{wire_blob(v3)}});
    EXPECT_EQ(run(b, "SELECT LENGTH(B) FROM T_VERSIONS WHERE ID = 1"), "3000");
    ok(b, "ROLLBACK");
    EXPECT_EQ(run(b, "SELECT LENGTH(B) FROM T_VERSIONS WHERE ID = 1"), "7000");
    EXPECT_EQ(fnv(blob(b, "SELECT B FROM T_VERSIONS WHERE ID = 1")), fnv(v2));

    // INSERT ... SELECT gives each row its own LOB: changing one leaves the
    // other.
    ok(b, "INSERT INTO T_VERSIONS SELECT 2, B FROM T_VERSIONS WHERE ID = 1");
    ok(b, "UPDATE T_VERSIONS SET B = ? WHERE ID = 2", {{wire_blob("0123456789")}});
    ok(b, "COMMIT");
    EXPECT_EQ(blob(b, "SELECT B FROM T_VERSIONS WHERE ID = 2"), "0123456789");
    EXPECT_EQ(run(b, "SELECT LENGTH(B) FROM T_VERSIONS WHERE ID = 2"), "10");
    EXPECT_EQ(fnv(blob(b, "SELECT B FROM T_VERSIONS WHERE ID = 1")), fnv(v2));
    // A short stored value grows back past the inline limit in place.
    ok(b, "UPDATE T_VERSIONS SET B = ? WHERE ID = 2", {{wire_blob(v1)}});
    EXPECT_EQ(fnv(blob(b, "SELECT B FROM T_VERSIONS WHERE ID = 2")), fnv(v1));
    // NULL stays NULL.
    ok(b, "UPDATE T_VERSIONS SET B = NULL WHERE ID = 2");
    ok(b, "COMMIT");
    EXPECT_EQ(run(b, "SELECT COUNT(*) FROM T_VERSIONS WHERE B IS NULL"), "1");
}

TEST_F(LobE2E, CommittedLobsSurviveKillAndRestart) {
    ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true;"));
    RDBC* a = login(false);
    ASSERT_TRUE(a);
    ok(a, "CREATE TABLE T_KILL (ID INT, B BLOB)");
    ok(a, "COMMIT");
    std::vector<std::string> vals;
    for (int i = 0; i < 4; i++) {
        vals.push_back(bytes_of(3000 + 20000 * (size_t)i, 10 + i));
        ok(a, "INSERT INTO T_KILL VALUES(?, ?)", {{wire_int(i), wire_blob(vals.back())}});
    }
    ok(a, "COMMIT");
    // Open at the kill: an update of row 0 and a new row 9.
    ok(a, "UPDATE T_KILL SET B = ? WHERE ID = 0", {{wire_blob(bytes_of(40000, 99))}});
    ok(a, "INSERT INTO T_KILL VALUES(9, ?)", {{wire_blob(bytes_of(9000, 98))}});
    kill(srv.pid, SIGKILL);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    logout(a);
    ASSERT_TRUE(srv.start()) << srv.out();
    a = login(false);
    ASSERT_TRUE(a);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_KILL WHERE ID = " + std::to_string(i))), fnv(vals[(size_t)i])) << i;
    EXPECT_EQ(run(a, "SELECT COUNT(*) FROM T_KILL WHERE ID = 9"), "0");
    // The store goes on after the restart.
    std::string more = bytes_of(50000, 77);
    ok(a, "INSERT INTO T_KILL VALUES(5, ?)", {{wire_blob(more)}});
    ok(a, "COMMIT");
    EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_KILL WHERE ID = 5")), fnv(more));
}

TEST_F(LobE2E, ClobLengthsAndValuesOverARestart) {
    ASSERT_NO_FATAL_FAILURE(boot());
    ok(r, "CREATE TABLE T_CLOB (ID INT, C CLOB)");
    // Multi-byte characters: 3 bytes each in UTF-8.
    std::string text;
    for (int i = 0; i < 400; i++) text += "\xE4\xB8\xAD";
    WireParam c;
    c.type = 32;
    c.data = text;
    ok(r, "INSERT INTO T_CLOB VALUES(5, ?)", {{c}});
    ok(r, "INSERT INTO T_CLOB VALUES(900, ?)", {{c}});
    EXPECT_EQ(run(r, "SELECT LENGTHB(C) FROM T_CLOB WHERE ID = 5"), "1200");
    EXPECT_EQ(run(r, "SELECT LENGTH(C) FROM T_CLOB WHERE ID = 5"), "400");

    logout(r);
    ASSERT_GE(srv.stop(), 0);
    ASSERT_TRUE(srv.start()) << srv.out();
    r = login();
    ASSERT_TRUE(r);
    EXPECT_EQ(blob(r, "SELECT C FROM T_CLOB WHERE ID = 900"), text);
    EXPECT_EQ(run(r, "SELECT LENGTH(C) FROM T_CLOB WHERE ID = 900"), "400");
}

// A second writer of one LOB waits for the first to end and then writes;
// a serializable writer whose snapshot began before another writer's
// commit gets 372 (the row and its LOB keep the committed bytes).
TEST_F(LobE2E, SecondWriterWaitsAndSerializableConflicts) {
    ASSERT_NO_FATAL_FAILURE(boot());
    RDBC* a = login(false);
    ASSERT_TRUE(a);
    ok(a, "CREATE TABLE T_WRITERS (ID INT, B BLOB)");
    std::string v1 = bytes_of(5000, 1), v2 = bytes_of(9000, 2), v3 = bytes_of(4000, 3);
    ok(a, "INSERT INTO T_WRITERS VALUES(1, ?)", {{wire_blob(v1)}});
    ok(a, "COMMIT");

    RDBC* b = connect("SYSDBA", false);
    ASSERT_TRUE(b);
    ok(a, "UPDATE T_WRITERS SET B = ? WHERE ID = 1", {{wire_blob(v2)}});
    std::atomic<bool> done{false};
    auto second = std::async(std::launch::async, [&] {
        lm_test_attach_thread(1);
        std::string e;
        try {
            e = wire_error(wire_call(b, "UPDATE T_WRITERS SET B = ? WHERE ID = 1", {{wire_blob(v3)}}));
            if (e.empty()) e = wire_error(wire_call(b, "COMMIT"));
        } catch (...) {
            e = "the connection ended";
        }
        lm_test_detach_thread();
        done = true;
        return e;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(done) << "the second writer did not wait";
    ok(a, "COMMIT");
    if (second.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the second writer never ended";
        abort();  // the future's end would wait for it for ever
    }
    EXPECT_EQ(second.get(), "");
    dl_close(b);
    EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_WRITERS WHERE ID = 1")), fnv(v3));
    ok(a, "COMMIT");

    // Serializable: the snapshot is taken by the first read, another
    // session then commits a new value; the serializable update fails.
    RDBC* s = login(false);
    ASSERT_TRUE(s);
    ok(s, "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE");
    EXPECT_EQ(fnv(blob(s, "SELECT B FROM T_WRITERS WHERE ID = 1")), fnv(v3));
    ok(a, "UPDATE T_WRITERS SET B = ? WHERE ID = 1", {{wire_blob(v1)}});
    ok(a, "COMMIT");
    std::string e = wire_error(wire_call(s, "UPDATE T_WRITERS SET B = ? WHERE ID = 1", {{wire_blob(v2)}}));
    EXPECT_NE(e.find("[E14008]"), std::string::npos) << e;
    ok(s, "ROLLBACK");
    EXPECT_EQ(fnv(blob(s, "SELECT B FROM T_WRITERS WHERE ID = 1")), fnv(v1));
}

// 10 MB values: a round trip by checksum, an update in place to another 10
// MB value, and a SIGKILL while a 10 MB update is being written: after the
// restart the row holds the old or the new value, never a mix.
TEST_F(LobE2E, TenMegabyteValuesAndAKillDuringTheirWrite) {
    ASSERT_NO_FATAL_FAILURE(start("strictly_commit = true;"));
    RDBC* a = login();
    ASSERT_TRUE(a);
    ok(a, "CREATE TABLE T_TEN (ID INT, B BLOB)");
    const size_t ten = 10u << 20;
    std::string old_v = bytes_of(ten, 41), new_v = bytes_of(ten, 42), other = bytes_of(ten, 43);
    ok(a, "INSERT INTO T_TEN VALUES(1, ?)", {{wire_blob(old_v)}});
    EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_TEN WHERE ID = 1")), fnv(old_v));
    EXPECT_EQ(run(a, "SELECT LENGTH(B) FROM T_TEN WHERE ID = 1"), std::to_string(ten));

    // Sent, not waited for: the kill lands somewhere in the write or the
    // commit; the check below holds wherever it lands.
    RDBC* w = login();
    ASSERT_TRUE(w);
    std::string req = wire_request("UPDATE T_TEN SET B = ? WHERE ID = 1", {{wire_blob(new_v)}});
    std::string ins = wire_request("INSERT INTO T_TEN VALUES(2, ?)", {{wire_blob(other)}});
    RDBC* w2 = login();
    ASSERT_TRUE(w2);
    w->send(w, req.data(), (int)req.size());
    w->flush(w);
    w2->send(w2, ins.data(), (int)ins.size());
    w2->flush(w2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(srv.pid, SIGKILL);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    logout(w);
    logout(w2);
    logout(a);
    ASSERT_TRUE(srv.start()) << srv.out();
    a = login();
    ASSERT_TRUE(a);
    uint64_t h = fnv(blob(a, "SELECT B FROM T_TEN WHERE ID = 1"));
    EXPECT_TRUE(h == fnv(old_v) || h == fnv(new_v)) << "a torn value";
    std::string n2 = run(a, "SELECT COUNT(*) FROM T_TEN WHERE ID = 2");
    if (n2 == "1")
        EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_TEN WHERE ID = 2")), fnv(other));
    else
        EXPECT_EQ(n2, "0");
    // The LOB is written again in place after the restart.
    ok(a, "UPDATE T_TEN SET B = ? WHERE ID = 1", {{wire_blob(other)}});
    EXPECT_EQ(fnv(blob(a, "SELECT B FROM T_TEN WHERE ID = 1")), fnv(other));
}

// The chunks a client streams for one LOB parameter, or a chunk header
// announced past the server's bound (sent raw, then the source breaks off).
struct Stream {
    std::vector<std::string> chunks;
    size_t next = 0;
    RDBC* conn = nullptr;
    uint32_t raw_header = 0;
    uint8_t asked[8] = {};
    int requests = 0;
};

int stream_source(void* arg, const uint8_t locator[8], const char** data) {
    Stream* s = (Stream*)arg;
    if (s->next == 0) {
        memcpy(s->asked, locator, 8);
        s->requests++;
    }
    if (s->raw_header) {
        char b[4] = {(char)(s->raw_header >> 24), (char)(s->raw_header >> 16), (char)(s->raw_header >> 8),
                     (char)s->raw_header};
        s->conn->send(s->conn, b, 4);
        return -1;
    }
    if (s->next == s->chunks.size()) {
        s->next = 0;
        return 0;
    }
    const std::string& c = s->chunks[s->next++];
    *data = c.data();
    return (int)c.size();
}

// Runs sql with an integer parameter and a streamed LOB (type 44, the
// locator "LOCATOR1"), in that order or the stream first; the server's
// error text, or "".
std::string exec_stream(RDBC* r, const std::string& sql, int32_t id, Stream& s, bool stream_first = false) {
    s.conn = r;
    r->lob_source = stream_source;
    r->lob_arg = &s;
    r->command = mc_strdup(curr_mem(), sql.c_str());
    DlParam** p = (DlParam**)mc_alloc0(curr_mem(), 2 * sizeof(DlParam*));
    p[0] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
    p[0]->type = 5;
    p[0]->len = 4;
    p[0]->data = (char*)mc_alloc(curr_mem(), 4);
    memcpy(p[0]->data, &id, 4);
    p[1] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
    p[1]->type = 44;
    p[1]->len = 8;
    p[1]->data = (char*)mc_alloc(curr_mem(), 8);
    memcpy(p[1]->data, "LOCATOR1", 8);
    if (stream_first) std::swap(p[0], p[1]);
    r->params = p;
    r->param_num = 2;
    r->param_groups = 1;
    std::string e;
    try {
        DBLkResult* res = dl_execute(r);
        if (!res->ok) e = res->err_text ? res->err_text : "?";
    } catch (...) {
        e = "the connection ended";
    }
    dl_clr_command(r);
    return e;
}

std::vector<std::string> cut(const std::string& v, size_t step) {
    std::vector<std::string> out;
    for (size_t at = 0; at < v.size(); at += step) out.push_back(v.substr(at, step));
    return out;
}

// The client stream: the server asks for the LOB by its locator; an empty
// stream, one chunk and many chunks round trip; an update streams into the
// row's own LOB and leaves exactly the bytes sent; a chunk past the bound
// ends the statement with 57 and closes that connection only.
TEST_F(LobE2E, ClientStreamAndItsBounds) {
    ASSERT_NO_FATAL_FAILURE(start("max_sql_size = 1;"));
    r = login();
    ASSERT_TRUE(r);
    ok(r, "CREATE TABLE T (ID INT, B BLOB)");
    std::string one = bytes_of(16113, 5), many = bytes_of(300000, 6), shorter = bytes_of(2500, 7);
    struct Case {
        int id;
        std::string value;
        size_t step;
    } cases[] = {{1, "", 1}, {2, one, one.size()}, {3, many, 7001}};
    for (auto& c : cases) {
        Stream s;
        if (!c.value.empty()) s.chunks = cut(c.value, c.step);
        ASSERT_EQ(exec_stream(r, "INSERT INTO T VALUES(?, ?)", c.id, s), "") << c.id;
        EXPECT_EQ(s.requests, 1);
        EXPECT_EQ(std::string((char*)s.asked, 8), "LOCATOR1");
        EXPECT_EQ(run(r, "SELECT LENGTH(B) FROM T WHERE ID = " + std::to_string(c.id)),
                  c.value.empty() ? "0" : std::to_string(c.value.size()))
            << c.id;
        if (!c.value.empty())
            EXPECT_EQ(fnv(blob(r, "SELECT B FROM T WHERE ID = " + std::to_string(c.id))), fnv(c.value)) << c.id;
    }
    // Streamed into the longer LOB of row 3: exactly the bytes sent remain.
    Stream u;
    u.chunks = cut(shorter, 1000);
    ASSERT_EQ(exec_stream(r, "UPDATE T SET B = ? WHERE ID = ?", 3, u, true), "");
    EXPECT_EQ(run(r, "SELECT LENGTH(B) FROM T WHERE ID = 3"), std::to_string(shorter.size()));
    EXPECT_EQ(fnv(blob(r, "SELECT B FROM T WHERE ID = 3")), fnv(shorter));

    // A chunk announced past max_sql_size (1 MB): 57, then the connection
    // closes; another session goes on.
    RDBC* other = login();
    ASSERT_TRUE(other);
    Stream bad;
    bad.raw_header = (1u << 20) + 1;
    std::string e = exec_stream(r, "INSERT INTO T VALUES(?, ?)", 9, bad);
    EXPECT_NE(e.find("[E5005]"), std::string::npos) << e;
    bool closed = false;
    try {
        run(r, "SELECT 1");
    } catch (...) {
        closed = true;
    }
    EXPECT_TRUE(closed) << "the connection stayed open";
    EXPECT_EQ(run(other, "SELECT COUNT(*) FROM T WHERE ID = 9"), "0");
    EXPECT_EQ(fnv(blob(other, "SELECT B FROM T WHERE ID = 2")), fnv(one));
}

// Temporary tables keep their LOB columns in a private LOB store: inline
// and stored values, an update in place and a rollback, in a global
// temporary table and a session-local one; another session sees none of it.
TEST_F(LobE2E, TemporaryTablesWithLobColumns) {
    ASSERT_NO_FATAL_FAILURE(start("support_global_tab = true;"));
    RDBC* a = login(false);
    ASSERT_TRUE(a);
    ok(a, "CREATE GLOBAL TEMPORARY TABLE G (ID INT, B BLOB) ON COMMIT PRESERVE ROWS");
    ok(a, "CREATE TEMPORARY TABLE L (ID INT, B BLOB) ON COMMIT PRESERVE ROWS");
    ok(a, "COMMIT");
    std::string small = bytes_of(300, 1), big = bytes_of(40000, 2), big2 = bytes_of(25000, 3);
    for (const char* t : {"G", "L"}) {
        SCOPED_TRACE(t);
        std::string tab = t;
        ok(a, "INSERT INTO " + tab + " VALUES(1, ?)", {{wire_blob(small)}});
        ok(a, "INSERT INTO " + tab + " VALUES(2, ?)", {{wire_blob(big)}});
        ok(a, "COMMIT");
        EXPECT_EQ(fnv(blob(a, "SELECT B FROM " + tab + " WHERE ID = 1")), fnv(small));
        EXPECT_EQ(fnv(blob(a, "SELECT B FROM " + tab + " WHERE ID = 2")), fnv(big));
        ok(a, "UPDATE " + tab + " SET B = ? WHERE ID = 2", {{wire_blob(big2)}});
        EXPECT_EQ(fnv(blob(a, "SELECT B FROM " + tab + " WHERE ID = 2")), fnv(big2));
        ok(a, "ROLLBACK");
        EXPECT_EQ(fnv(blob(a, "SELECT B FROM " + tab + " WHERE ID = 2")), fnv(big));
        EXPECT_EQ(run(a, "SELECT LENGTH(B) FROM " + tab + " WHERE ID = 2"), std::to_string(big.size()));
    }
    RDBC* b = login();
    ASSERT_TRUE(b);
    EXPECT_EQ(run(b, "SELECT COUNT(*) FROM G"), "0");
}

}  // namespace
