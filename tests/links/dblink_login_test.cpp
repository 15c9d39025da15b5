// The native link session against a server of the build: it logs in over
// "~ssl~" (the record says so), runs a statement, and its result reports
// remote errors without raising; with a CA file set it logs in over TLS and
// refuses a server whose certificate another CA signed (1167).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "links/dblink/link.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

class LumoSessionTest : public ServerTest {
  protected:
    LumoSessionTest() : ServerTest("e2e_lumosess_") {}
};

TEST_F(LumoSessionTest, LoginIsEncryptedAndResultsReportErrors) {
    // The server serves "~tls~" with a certificate of the first CA.
    std::string certs = make_test_certs(), other = make_test_certs();
    ASSERT_FALSE(certs.empty());
    ASSERT_FALSE(other.empty());
    make();
    ASSERT_EQ(mkdir((srv.root + "/BIN/tls").c_str(), 0700), 0);
    for (const char* f : {"cacert.pem", "crl.pem", "database.crt", "database.key"})
        write_file(srv.root + "/BIN/tls/" + f, read_file(certs + "/" + f));
    ASSERT_TRUE(srv.start()) << srv.out();
    auto* s = new (mc_alloc0(curr_mem(), sizeof(LumoSession))) LumoSession();
    ASSERT_TRUE(s->Login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "utf8_general_ci"));
    ASSERT_NE(s->conn, nullptr);
    EXPECT_EQ(s->conn->encrypted, 1);
    // The DSN form does nothing on a native session.
    EXPECT_TRUE(s->Login((char*)"dsn", (char*)"u", (char*)"p", "utf8_general_ci", 2));
    LinkResult* r = s->DirectExcute((char*)"SELECT 1 FROM DUAL");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->ResultIsOk());
    EXPECT_EQ(r->GetFieldNumber(), 1);
    EXPECT_NE(r->GetNextRecord(), nullptr);
    EXPECT_EQ(r->GetNextRecord(), nullptr);
    EXPECT_EQ(r->GetNextRecord(), nullptr);  // after the end: no read, no wait
    EXPECT_EQ(r->GetEffectNum(), 1);
    delete r;
    r = s->DirectExcute((char*)"SELECT * FROM NO_SUCH_TABLE");
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->ResultIsOk());
    EXPECT_EQ(r->GetErrInfo(), nullptr);
    EXPECT_EQ(r->GetNextRecord(), nullptr);
    delete r;
    delete s;
    // A wrong password: no connection, no raise.
    auto* bad = new (mc_alloc0(curr_mem(), sizeof(LumoSession))) LumoSession();
    EXPECT_FALSE(bad->Login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "wrong", "utf8_general_ci"));
    EXPECT_EQ(bad->DirectExcute((char*)"SELECT 1 FROM DUAL"), nullptr);
    delete bad;

    // TLS: the CA setting switches the login; the record carries the TLS
    // stream, not the "~ssl~" cipher.
    load_dl_func();
    load_crypto_alg();
    load_crypto_ssl();
    ASSERT_NE(lm_ssl.ssl_ctx_new, nullptr);
    std::string ca = certs + "/cacert.pem", wrong_ca = other + "/cacert.pem";
    dblink_tls_ca = (char*)ca.c_str();
    auto* tls = new (mc_alloc0(curr_mem(), sizeof(LumoSession))) LumoSession();
    ASSERT_TRUE(tls->Login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "utf8_general_ci"));
    EXPECT_NE(tls->conn->tls, nullptr);
    EXPECT_EQ(tls->conn->encrypted, 0);
    r = tls->DirectExcute((char*)"SELECT 'over tls' FROM DUAL");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->ResultIsOk());
    EXPECT_NE(r->GetNextRecord(), nullptr);
    delete r;
    delete tls;

    // A certificate the configured CA did not sign fails the handshake, and
    // opening the link says so with 1167 (naming the link).
    dblink_tls_ca = (char*)wrong_ca.c_str();
    auto* refused = new (mc_alloc0(curr_mem(), sizeof(LumoSession))) LumoSession();
    EXPECT_FALSE(refused->Login("127.0.0.1", (short)srv.port, "SYSTEM", "SYSDBA", "SYSDBA", "utf8_general_ci"));
    delete refused;
    std::string keys = srv.root + "/keys";
    ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((keys + "/BIN").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((keys + "/SETUP").c_str(), 0700), 0);
    snprintf(install_dir, sizeof install_dir, "%s/BIN", keys.c_str());
    uint8_t key[LINK_KEY_LEN];
    ASSERT_TRUE(link_key(key, true));
    uint8_t sealed[LINK_SEALED_MAX];
    LinkConf conf{};
    conf.link_name = (char*)"L_TLS";
    conf.type = 1;
    conf.port = srv.port;
    conf.host = (char*)"127.0.0.1";
    conf.rdb_name = (char*)"SYSTEM";
    conf.user = (char*)"SYSDBA";
    conf.sealed_len = link_seal(key, "SYSDBA", 6, sealed);
    conf.sealed_pwd = sealed;
    int code = 0;
    try {
        delete open_link_session(conf, "L_TLS");
    } catch (LMEx&) {
        code = curr_thd()->err_code;
        clear_thd_error();
    }
    EXPECT_EQ(code, 21059);  // 1167
    dblink_tls_ca = (char*)"";
    unload_dl_func();
    (void)!system(("rm -rf '" + certs + "' '" + other + "'").c_str());
}

}  // namespace
