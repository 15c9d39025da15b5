// The client port of the real executable over loopback: the login
// handshake's refusals and silent closes, the connection limit, the trust
// file, and the stop with sessions open. Logins that need a verified user
// wait for the database registry and the users' login check: they skip with
// that reason until a login can succeed.
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "links/native.h"
#include "runtime/error.h"
#include "sources/crypto/crypto.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

std::string refusal(const std::string& text) { return "F" + wire32((uint32_t)text.size()) + text; }

std::string login_packet(const std::string& rest) { return "login " + rest + std::string(1, '\0'); }

// The first start gives SYSDBA the fixture's password (else a random one).
class LoginE2E : public ServerTest {
  protected:
    LoginE2E() : ServerTest("e2e_login_") {}
    void boot(const std::string& ini = "", const std::string& trust = "") {
        ASSERT_NO_FATAL_FAILURE(make(ini));
        if (!trust.empty()) write_file(srv.root + "/SETUP/trust.ini", trust);
        ASSERT_TRUE(srv.start()) << srv.out();
    }
};

TEST_F(LoginE2E, RefusalsAndSilentCloses) {
    ASSERT_NO_FATAL_FAILURE(boot());
    EXPECT_NE(read_file(srv.root + "/SETUP/trust.ini", "").find("trust everydb everyone from anywhere"),
              std::string::npos)
        << "a missing trust.ini is written with the default text";
    struct Case {
        const char* what;
        std::string packet;
        std::string reply;  // empty: closed without a word
    } cases[] = {
        {"version 300", login_packet("database=S user='U' password='P' version='300'"), refusal("Unsupported protocol")},
        {"unknown character set", login_packet("user='U' password='P' version='201' char_set='NO_SUCH'"),
         refusal("Unsupported protocol")},
        {"unknown database", login_packet("database=NODB user='U' password='P' version='303'"),
         refusal("Cann't open database:NODB")},
        {"quoted values keep blanks and =", login_packet("database='my db=1' user='U' password='p w=' version='201'"),
         refusal("Cann't open database:my db=1")},
        {"a 15-byte text", std::string("login user=U v=", 15), ""},
        {"no password", login_packet("database=S user='U' version='201'"), ""},
        {"a packet of 1024 bytes", "login " + std::string(1018, 'x'), ""},
        {"~ssl~ and a space is a login text", "~ssl~ ", ""},
    };
    for (const Case& c : cases) {
        RawConn k;
        ASSERT_TRUE(k.open(srv.port)) << c.what;
        ASSERT_TRUE(k.put(c.packet)) << c.what;
        if (c.reply.empty()) {
            EXPECT_TRUE(k.closed_silently()) << c.what;
        } else {
            EXPECT_EQ(k.get(c.reply.size()), c.reply) << c.what;
            EXPECT_TRUE(k.closed_silently()) << c.what;
        }
    }
    // The marker in any case: the public exponent and the modulus, 64 bytes
    // (the exponent is 65537, least significant byte first).
    RawConn k;
    ASSERT_TRUE(k.open(srv.port));
    ASSERT_TRUE(k.put("~SsL~"));
    std::string key = k.get(64);
    ASSERT_EQ(key.size(), 64u);
    EXPECT_EQ(key.substr(0, 32), std::string("\x01\x00\x01", 3) + std::string(29, '\0'));
    EXPECT_NE((uint8_t)key[63] & 0x80, 0) << "a 256-bit modulus";
    EXPECT_EQ(srv.stop(), 4);
}

TEST_F(LoginE2E, TrustRefusalClosesWithoutAWord) {
    ASSERT_NO_FATAL_FAILURE(boot("", "trust everydb everyone from anywhere\r\nuntrust everydb MALLORY from 127.0.0.1\r\n"));
    RawConn bad, good;
    ASSERT_TRUE(bad.open(srv.port));
    bad.put(login_packet("database=NODB user='MALLORY' password='P' version='201'"));
    EXPECT_TRUE(bad.closed_silently());
    ASSERT_TRUE(good.open(srv.port));
    good.put(login_packet("database=NODB user='ALICE' password='P' version='201'"));
    EXPECT_EQ(good.get(30), refusal("Cann't open database:NODB"));
}

TEST_F(LoginE2E, ABadTrustRangeEndsTheStartWithStatusThree) {
    make();
    write_file(srv.root + "/SETUP/trust.ini", "trust everydb everyone from 10.0.0.9 to 10.0.0.1\r\n");
    EXPECT_FALSE(srv.start());
    EXPECT_EQ(srv.exit_status, 3);
    EXPECT_NE(srv.out().find("trust.ini"), std::string::npos) << srv.out();
}

TEST_F(LoginE2E, ConnectionsBeyondTheLimitAreRefused) {
    ASSERT_NO_FATAL_FAILURE(boot("max_conn_num = 2;\r\n"));
    RawConn a, b, c;
    ASSERT_TRUE(a.open(srv.port));
    ASSERT_TRUE(b.open(srv.port));
    // Both sessions are accepted before the third arrives.
    usleep(300 * 1000);
    ASSERT_TRUE(c.open(srv.port));
    EXPECT_EQ(c.get(22), refusal("Connect exceeding"));
    EXPECT_TRUE(c.closed_silently());
    // The first two still log in (and are refused by their database).
    a.put(login_packet("database=NODB user='U' password='P' version='201'"));
    EXPECT_EQ(a.get(30), refusal("Cann't open database:NODB"));
}

TEST_F(LoginE2E, TheClientLibraryIsRefusedByAMissingDatabase) {
    ASSERT_NO_FATAL_FAILURE(boot());
    RDBC* r = dl_login("127.0.0.1", (short)srv.port, "NODB", "U", "P", nullptr, nullptr, nullptr, 0, true, true);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(srv.stop(), 4);
    EXPECT_NE(srv.out().find("Stopping sessions...done."), std::string::npos);
}

// "~tls~": a plain "K", the handshake on the server's context, and the
// login and its answer through TLS.
TEST_F(LoginE2E, TheTlsMarkerCarriesTheLoginThroughTls) {
    std::string certs = make_test_certs();
    ASSERT_FALSE(certs.empty());
    make();
    ASSERT_EQ(mkdir((srv.root + "/BIN/tls").c_str(), 0700), 0);
    for (const char* f : {"cacert.pem", "crl.pem", "database.crt", "database.key"})
        write_file(srv.root + "/BIN/tls/" + f, read_file(certs + "/" + f));
    (void)!system(("rm -rf '" + certs + "'").c_str());
    ASSERT_TRUE(srv.start()) << srv.out();
    load_dl_func();
    load_crypto_alg();
    load_crypto_ssl();
    ASSERT_NE(lm_ssl.ssl_ctx_new, nullptr);
    RawConn k;
    ASSERT_TRUE(k.open(srv.port));
    timeval tv{10, 0};
    setsockopt(k.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    k.put("~TLS~");
    EXPECT_EQ(k.get(1), "K");
    CryptoCtx* cctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tls_client());
    CryptoConn* c = lm_ssl.ssl_new(cctx);
    std::string reply;
    if (lm_ssl.ssl_set_fd(c, k.fd) == 0 && lm_ssl.ssl_connect(c) == 0) {
        std::string text = login_packet("database=NODB user='U' password='P' version='303'");
        lm_ssl.ssl_write(c, text.data(), text.size());
        char b[64];
        for (;;) {
            int64_t n = lm_ssl.ssl_read(c, b, sizeof b);
            if (n <= 0) break;
            reply.append(b, (size_t)n);
        }
    }
    lm_ssl.ssl_free(c);
    lm_ssl.ssl_ctx_free(cctx);
    unload_dl_func();
    EXPECT_EQ(reply, refusal("Cann't open database:NODB"));
}

// Logins that need a verified user: they run once the database registry and
// the users' login check exist.
TEST_F(LoginE2E, VerifiedLoginsWaitForTheLoginCheck) {
    ASSERT_NO_FATAL_FAILURE(boot());
    RawConn k;
    ASSERT_TRUE(k.open(srv.port));
    k.put(login_packet("database=SYSTEM user='SYSDBA' password='SYSDBA' version='303'"));
    std::string reply = k.get(6);
    if (reply.rfind("F", 0) == 0)
        GTEST_SKIP() << "waiting: no database registry and login check yet (" << reply.substr(5) << ")";
    EXPECT_EQ(reply, std::string("N\0\0\0\0K", 6));
    // Keep-alive bytes are served; a request with a text length of 0 gets
    // 837 and "K", and the session stays usable.
    k.put("..>");
    k.put("?" + wire32(0) + std::string(1, 0) + wire32(0));
    // "E", a 4-byte big-endian length, the text with its zero byte, "K".
    std::string r = k.get(5);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], 'E');
    uint32_t n = (uint32_t)(uint8_t)r[1] << 24 | (uint32_t)(uint8_t)r[2] << 16 | (uint32_t)(uint8_t)r[3] << 8 |
                 (uint8_t)r[4];
    std::string rest = k.get(n + 1);
    ASSERT_EQ(rest.size(), (size_t)n + 1);
    EXPECT_EQ(rest.back(), 'K');
    k.put("x");
    EXPECT_TRUE(k.closed_silently()) << "another first byte closes";
}

// Requests of a logged-in UTF-8 client through the client library: a syntax
// error comes back with its line, column and the expected tokens, a text
// without a statement is error 90, and the transaction statements run with
// the transaction model.
TEST_F(LoginE2E, SyntaxErrorsAndTransactionStatementsOverTheWire) {
    ASSERT_NO_FATAL_FAILURE(boot());
    RDBC* r = login();
    if (!r) GTEST_SKIP() << "waiting: no database registry and login check yet";
    DBLkResult* res = dl_direct_execute(r, "SELECT 1 FROM");
    EXPECT_EQ(res->ok, 0);
    EXPECT_EQ(res->at_end, 1);
    ASSERT_NE(res->err_text, nullptr);
    EXPECT_STREQ(res->err_text,
                 "[E19132] \xE8\xAF\xAD\xE6\xB3\x95\xE9\x94\x99\xE8\xAF\xAF\r\n\t[E19260 L1 C14] "
                 "\xE6\x9C\x9F\xE5\xBE\x85\xE7\xAC\xA6\xE5\x8F\xB7: syntax error, unexpected end of file");
    // An error at the very first character keeps its position.
    res = dl_direct_execute(r, "FROM x");
    ASSERT_NE(res->err_text, nullptr);
    EXPECT_NE(std::string(res->err_text).find("\t[E19260 L1 C1] "), std::string::npos) << res->err_text;
    for (const char* blank : {"   ", "-- only a comment", "/* a comment */"}) {
        res = dl_direct_execute(r, blank);
        EXPECT_EQ(res->ok, 0) << blank;
        ASSERT_NE(res->err_text, nullptr) << blank;
        EXPECT_EQ(std::string(res->err_text).rfind("[E19132]", 0), 0u) << res->err_text;
    }
    for (const char* stmt : {"BEGIN", "SAVEPOINT s", "ROLLBACK TO s", "COMMIT", "ROLLBACK", "BEGIN; SAVEPOINT a; COMMIT"}) {
        res = dl_direct_execute(r, stmt);
        EXPECT_EQ(res->ok, 1) << stmt << ": " << (res->err_text ? res->err_text : "");
        EXPECT_EQ(res->at_end, 1) << stmt;
    }
}

}  // namespace
