// "~ssl~" against the real executable over loopback: logins with protocol
// versions 201 and 303 through the client library, requests and replies of
// 1 byte to over 1 MiB (crossing the 3,400-byte keystream blocks many times
// in both directions), RESULT=CHAR, a bulk parameter request, an error
// reply, three connections at once; then handshakes that come short, break
// off or carry garbage, after which the server still serves others and its
// files hold nothing of what was enciphered.
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "storage/row.h"
#include "sources/crypto/mpi.h"
#include "sources/crypto/turing.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"
#include "types/core/lmvar.h"

namespace {

const char* const kPassword = "Ssl_e2e_pw1";

class SslE2E : public ServerTest {
  protected:
    SslE2E() : ServerTest("e2e_ssl_", kPassword) {}
    RDBC* ssl_login(const char* user = "SYSDBA", const char* password = kPassword) {
        return dl_login_ssl("127.0.0.1", (short)srv.port, "SYSTEM", user, password, "UTF8", nullptr, nullptr, 0,
                            true);
    }
};

void le_words(const uint8_t* b, DIGIT_T* w) {
    for (int i = 0; i < 8; i++)
        w[i] = (DIGIT_T)b[4 * i] | (DIGIT_T)b[4 * i + 1] << 8 | (DIGIT_T)b[4 * i + 2] << 16 | (DIGIT_T)b[4 * i + 3] << 24;
}
void le_bytes(const DIGIT_T* w, uint8_t* b) {
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 4; k++) b[4 * i + k] = (uint8_t)(w[i] >> (8 * k));
}

// The client half of "~ssl~" by hand, for login texts the client library
// does not send and for packets it would never send: the enciphered packet
// of key and text under the public key the server sent.
struct RawSsl {
    RawConn k;
    uint8_t key[32];
    std::string pub;
    bool start(int port) {
        if (!k.open(port) || !k.put("~ssl~")) return false;
        pub = k.get(64);
        for (int i = 0; i < 32; i++) key[i] = (uint8_t)(rand() & 0xFF);
        key[31] &= 0x7F;
        return pub.size() == 64;
    }
    std::string packet(const std::string& text) {
        std::string msg(32 + text.size() + 1 + 2 * ((text.size() + 1) / 30) + 30 + 32, '\0');
        memcpy(msg.data(), key, 32);
        memcpy(msg.data() + 32, text.c_str(), text.size() + 1);
        int e = insert_c7(msg.data() + 32, (int)text.size() + 1);
        msg.resize((size_t)(32 + (e + 31) / 32 * 32));
        DIGIT_T ex[8], mod[8], x[8], y[8];
        le_words((const uint8_t*)pub.data(), ex);
        le_words((const uint8_t*)pub.data() + 32, mod);
        for (size_t off = 0; off < msg.size(); off += 32) {
            le_words((uint8_t*)msg.data() + off, x);
            mpModExp(y, x, ex, mod, 8);
            le_bytes(y, (uint8_t*)msg.data() + off);
        }
        return msg;
    }
    // A record of the client library over this connection, keyed with the
    // session key; the library owns the socket from here.
    RDBC* record(int version) {
        RDBC* r = (RDBC*)mc_alloc0(curr_mem(), sizeof(RDBC));
        r->read = dl_read;
        r->send = dl_send;
        r->flush = dl_flush;
        r->close = dl_close;
        r->version = version;
        r->encrypted = 1;
        r->rcipher = (TuringState*)mc_alloc0(curr_mem(), sizeof(TuringState));
        r->wcipher = (TuringState*)mc_alloc0(curr_mem(), sizeof(TuringState));
        turing_start(r->rcipher, key, 32);
        turing_start(r->wcipher, key, 32);
        timeval tv{60, 0};
        setsockopt(k.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        r->sock = k.fd;
        k.fd = -1;
        return r;
    }
};

std::string login_text(const std::string& extra, int version) {
    return std::string("login database = SYSTEM user='SYSDBA' password='") + kPassword + "' version = '" +
           std::to_string(version) + "'" + extra;
}

std::string literal_query(size_t n, char c) { return "SELECT '" + std::string(n, c) + "' AS V"; }

// The first column of the first row as its bytes, read by the client
// library (any protocol version); the error text when the statement failed.
std::string text_value(RDBC* r, const std::string& sql) {
    DBLkResult* res = dl_direct_execute(r, sql.c_str());
    if (!res->ok) return std::string("error: ") + (res->err_text ? res->err_text : "");
    std::string v = "<no row>";
    bool first = true;
    for (Record* rec; (rec = dl_next_record(res));) {
        const LMVar* c = &rec_cells(rec)[0];
        if (first) v = var_is_null(c) ? "<null>" : std::string(var_data(c), c->len);
        first = false;
    }
    return v;
}

TEST_F(SslE2E, VersionsSizesResultCharBulkErrorsAndThreeConnections) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (int version : {201, 303}) {
        SCOPED_TRACE("version " + std::to_string(version));
        RDBC* r = ssl_login();
        ASSERT_NE(r, nullptr) << srv.out();
        // Logs in again, encrypted, asking for the version: 303 answers
        // "N", four bytes and "K", all through the stream.
        ASSERT_EQ(dl_set_version(r, version), 1);
        ASSERT_NE(r->rcipher, nullptr);
        // Replies from one byte on, across the block boundaries.
        for (size_t n : {1, 339, 340, 341, 3399, 3400, 3401, 6801, 30000}) {
            EXPECT_EQ(text_value(r, literal_query(n, (char)('a' + n % 26))), std::string(n, (char)('a' + n % 26)))
                << n;
        }
        // Requests up to 1 MiB: the size is in a comment.
        for (size_t n : {1u << 12, 1u << 16, 1u << 20}) {
            std::string q = "SELECT 'seven' /*" + std::string(n - 20, 'c') + "*/";
            q.resize(n, ' ');
            EXPECT_EQ(text_value(r, q), "seven") << n;
        }
        // A one-byte request is an error reply, and the stream stays in step.
        EXPECT_EQ(text_value(r, "1").rfind("error: [E", 0), 0u);
        EXPECT_EQ(text_value(r, "SELECT 'eight'"), "eight");
        dl_close(r);
    }

    // A bulk parameter request of over 1 MiB, and a reply of over 1 MiB.
    RDBC* r = ssl_login();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(dl_direct_execute(r, "CREATE TABLE BULK_T (ID INT PRIMARY KEY, S VARCHAR(300))")->ok);
    std::vector<std::vector<WireParam>> groups;
    const int rows = 4000;
    for (int i = 1; i <= rows; i++) groups.push_back({wire_int(i), wire_text(std::string(280, (char)('A' + i % 26)))});
    std::vector<WireMsg> bulk = wire_call(r, "INSERT INTO BULK_T VALUES (?, ?)", groups);
    EXPECT_EQ(wire_count(bulk, 'I'), rows) << wire_error(bulk);
    EXPECT_EQ(wire_error(bulk), "");
    std::vector<WireMsg> all = wire_call(r, "SELECT ID, S FROM BULK_T ORDER BY ID");
    ASSERT_EQ(wire_count(all, 'R'), rows) << wire_error(all);
    size_t bytes = 0;
    for (const WireMsg& m : all) bytes += m.body.size();
    EXPECT_GT(bytes, (size_t)1 << 20);
    EXPECT_EQ(wire_rows({all.front(), all[1], all.back()}).substr(0, 2), "1,");
    dl_close(r);

    // RESULT=CHAR: the value comes as its text, not as 4 binary bytes.
    for (const char* extra : {"", " result = 'CHAR'"}) {
        RawSsl s;
        ASSERT_TRUE(s.start(srv.port));
        ASSERT_TRUE(s.k.put(s.packet(login_text(extra, 201))));
        RDBC* c = s.record(201);
        char k = 0;
        dl_read(c, &k, 1);
        ASSERT_EQ(k, 'K');
        std::vector<WireMsg> reply = wire_call(c, "SELECT CAST(12345 AS INT)");
        std::string body;
        for (const WireMsg& m : reply)
            if (m.tag == 'R') body = m.body;
        if (*extra) EXPECT_NE(body.find("12345"), std::string::npos) << wire_tags(reply);
        else EXPECT_NE(body.find(std::string("\0\0\x30\x39", 4)), std::string::npos) << wire_tags(reply);
        dl_close(c);
    }

    // Three connections at once, each with its own keys and streams.
    std::atomic<int> good{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 3; t++)
        ts.emplace_back([&, t] {
            lm_test_attach_thread(9);
            RDBC* c = ssl_login();
            if (!c) {
                lm_test_detach_thread();
                return;
            }
            int ok = 0;
            try {
                for (int i = 0; i < 15; i++) {
                    size_t n = 1000 + 700 * (size_t)i + (size_t)t;
                    DBLkResult* res = dl_direct_execute(c, literal_query(n, (char)('k' + t)).c_str());
                    Record* rec = res->ok ? dl_next_record(res) : nullptr;
                    if (rec) ok++;
                    while (rec) rec = dl_next_record(res);
                }
            } catch (const LMEx&) {
            }
            clear_thd_error();
            dl_close(c);
            lm_test_detach_thread();
            if (ok == 15) good++;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(good.load(), 3);
}

// Packets that break the handshake, and a connection that breaks off: each
// such connection is dropped, the next login of the same client works, and
// nothing that travelled enciphered lands in the server's files.
TEST_F(SslE2E, BadInputDropsTheConnectionAndTheServerGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string secret = "QZX_SECRET_MARKER_81";
    struct Case {
        const char* what;
        int kind;  // 0: the packet after the key; 1: garbage after the login; 2: a message cut off
        std::string (*packet)(RawSsl&, const std::string&);
    } cases[] = {
        {"a 39-byte key packet", 0, [](RawSsl& s, const std::string&) { return s.packet(login_text("", 201)).substr(0, 39); }},
        {"a login of the wrong length", 0,
         [](RawSsl& s, const std::string& m) { return s.packet(login_text(" app_name = '" + m + "'", 201)).substr(0, 70); }},
        {"a login text that is no login", 0, [](RawSsl& s, const std::string& m) { return s.packet("hello " + m); }},
        {"a second marker", 0, [](RawSsl&, const std::string&) { return std::string("~tls~"); }},
        {"garbage after the login", 1, nullptr},
        {"a request cut off in the middle", 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawSsl s;
        ASSERT_TRUE(s.start(srv.port));
        if (c.kind == 0) {
            ASSERT_TRUE(s.k.put(c.packet(s, secret)));
            EXPECT_TRUE(s.k.closed_silently(30000));
        } else {
            ASSERT_TRUE(s.k.put(s.packet(login_text("", 201))));
            RDBC* r = s.record(201);
            char k = 0;
            dl_read(r, &k, 1);
            ASSERT_EQ(k, 'K');
            if (c.kind == 1) {
                // Enciphered, so that the server reads exactly these bytes.
                std::string junk = "G" + secret + std::string(3000, '\x5a');
                dl_send(r, junk.data(), (int)junk.size());
                dl_flush(r);
            } else {
                // A request that announces 10,000 bytes of text and sends 400.
                std::string req = "?" + wire32(10000) + "SELECT '" + secret + "'" + std::string(380, ' ');
                dl_send(r, req.data(), (int)req.size());
                dl_flush(r);
            }
            timeval tv{30, 0};
            setsockopt(r->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char b;
            if (c.kind == 1) EXPECT_LE(recv(r->sock, &b, 1, 0), 0) << "the server drops it";
            dl_close(r);  // the client leaves in the middle
        }
        // The same client logs in again at once.
        RDBC* again = ssl_login();
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(wire_rows(wire_call(again, "SELECT 'five'")), "five;");
        dl_close(again);
    }
    // A wrong password over "~ssl~" is the ordinary refusal, enciphered.
    RawSsl s;
    ASSERT_TRUE(s.start(srv.port));
    ASSERT_TRUE(s.k.put(s.packet("login database = SYSTEM user='SYSDBA' password='" + secret + "' version = '201'")));
    RDBC* r = s.record(201);
    char f[18] = {};
    dl_read(r, f, 18);
    EXPECT_EQ(std::string(f, 18), "F" + wire32(13) + "Illegal user.");
    dl_close(r);

    EXPECT_EQ(srv.stop(), 4);
    std::string cmd = "grep -rlaF '" + secret + "' '" + srv.root + "' --exclude-dir=BIN";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::string found;
    while (fgets(line, sizeof line, p)) found += line;
    pclose(p);
    EXPECT_EQ(found, "") << "files that hold enciphered text in the clear";
}

}  // namespace
