// The TLS server context over certificates made by the openssl command: what
// loads, the event of each file that does not, and real handshakes through
// the context over a socket pair (cipher, data, mutual authentication).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "runtime/config.h"
#include "runtime/log.h"
#include "session/tls_env.h"
#include "sources/crypto/crypto.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

std::string certs;  // CA, server and client files, made once

void make_certs() { certs = make_test_certs(); ASSERT_FALSE(certs.empty()); }

struct Result {
    bool accepted = false;
    std::string cipher, echoed;
};

// One connection through the server context: the server side accepts, reads
// four bytes and writes them back; the client offers a certificate when
// given one. Every socket wait is bounded.
Result handshake(CryptoCtx* server_ctx, const std::string& client_crt = "", const std::string& client_key = "") {
    Result r;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return r;
    timeval tv{10, 0};
    for (int fd : sv) {
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    std::thread server([&] {
        CryptoConn* c = lm_ssl.ssl_new(server_ctx);
        if (c && lm_ssl.ssl_set_fd(c, sv[0]) == 0 && lm_ssl.ssl_accept(c) == 0) {
            r.accepted = true;
            const char* name = lm_ssl.get_current_cipher_name(c);
            r.cipher = name ? name : "";
            char buf[4];
            if (lm_ssl.ssl_read(c, buf, 4) == 4) lm_ssl.ssl_write(c, buf, 4);
        }
        if (c) lm_ssl.ssl_free(c);
        shutdown(sv[0], SHUT_RDWR);
    });
    CryptoCtx* cctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tls_client());
    if (!client_crt.empty()) {
        lm_ssl.ssl_ctx_use_crt_pem_file(cctx, client_crt.c_str());
        lm_ssl.ssl_ctx_use_key_pem_file(cctx, client_key.c_str());
    }
    CryptoConn* c = lm_ssl.ssl_new(cctx);
    if (lm_ssl.ssl_set_fd(c, sv[1]) == 0 && lm_ssl.ssl_connect(c) == 0 && lm_ssl.ssl_write(c, "ping", 4) == 4) {
        char buf[4];
        if (lm_ssl.ssl_read(c, buf, 4) == 4) r.echoed.assign(buf, 4);
    }
    lm_ssl.ssl_free(c);
    lm_ssl.ssl_ctx_free(cctx);
    shutdown(sv[1], SHUT_RDWR);
    server.join();
    close(sv[0]);
    close(sv[1]);
    return r;
}

class TlsEnv : public testing::Test {
  protected:
    TempCwd cwd;

    static void SetUpTestSuite() {
        // As in the server: a peer that closed first is an error, not a signal.
        signal(SIGPIPE, SIG_IGN);
        make_certs();
        load_dl_func();
        load_crypto_alg();
        load_crypto_ssl();
    }
    static void TearDownTestSuite() {
        unload_dl_func();
        std::string cmd = "rm -rf '" + certs + "'";
        (void)!system(cmd.c_str());
    }

    // A work directory with the given server files under BIN/tls and its own
    // logs.
    void SetUp() override { cwd.enter("tls_env_"); }
    void install(std::initializer_list<const char*> files) {
        ASSERT_EQ(mkdir("LMLOG", 0700), 0);
        ASSERT_EQ(mkdir("BIN", 0700), 0);
        ASSERT_EQ(mkdir("BIN/tls", 0700), 0);
        for (const char* f : files) write_file(std::string("BIN/tls/") + f, read_file(certs + "/" + f));
        init_err_mgr();
    }
    void TearDown() override {
        free_tls_env();
        mtls_enable = false;
        cwd.leave();
    }
    std::string events() { return read_file("LMLOG/EVENT.LOG", ""); }
};

const std::initializer_list<const char*> all_files = {"cacert.pem", "crl.pem", "database.crt", "database.key"};

}  // namespace

TEST_F(TlsEnv, AllFilesLoadAndAClientGetsACipher) {
    install(all_files);
    init_tls_env();
    ASSERT_NE(tls_ctx, nullptr);
    EXPECT_EQ(events().find("SSL/TLS"), std::string::npos) << events();
    // Without mutual authentication no client certificate is asked for.
    Result r = handshake(tls_ctx);
    EXPECT_TRUE(r.accepted);
    EXPECT_FALSE(r.cipher.empty());
    EXPECT_EQ(r.echoed, "ping");
}

TEST_F(TlsEnv, AMissingRevocationListIsOneEventAndTheRestLoads) {
    install({"cacert.pem", "database.crt", "database.key"});
    init_tls_env();
    std::string ev = events();
    EXPECT_EQ(count_of(ev, "SSL/TLS"), 1) << ev;
    EXPECT_EQ(count_of(ev, "Load SSL/TLS protocol CA certificate revocation list chain file(BIN/tls/crl.pem) failed"), 1)
        << ev;
    EXPECT_EQ(handshake(tls_ctx).echoed, "ping");
}

TEST_F(TlsEnv, WithoutFilesEachIsAnEventAndHandshakesFail) {
    install({});
    init_tls_env();
    ASSERT_NE(tls_ctx, nullptr) << "the context stays in use";
    std::string ev = events();
    for (const char* f : {"Load SSL/TLS protocol CA certificate chian file(BIN/tls/cacert.pem) failed",
                          "Load SSL/TLS protocol CA certificate revocation list chain file(BIN/tls/crl.pem) failed",
                          "Load SSL/TLS protocol database certificate file(BIN/tls/database.crt) failed",
                          "Load SSL/TLS protocol database key file(BIN/tls/database.key) failed"})
        EXPECT_EQ(count_of(ev, f), 1) << f << "\n" << ev;
    EXPECT_FALSE(handshake(tls_ctx).accepted);
}

TEST_F(TlsEnv, MutualAuthenticationWantsACertificateOfTheCa) {
    install(all_files);
    mtls_enable = true;
    init_tls_env();
    EXPECT_FALSE(handshake(tls_ctx).accepted);
    Result r = handshake(tls_ctx, certs + "/client.crt", certs + "/client.key");
    EXPECT_TRUE(r.accepted);
    EXPECT_EQ(r.echoed, "ping");
}

TEST_F(TlsEnv, TlcpIsSkippedWithOpenSsl) {
    install({});
    init_tlcp_env();
    EXPECT_EQ(tlcp_ctx, nullptr);
    EXPECT_EQ(count_of(events(), "Init TLCP protocol context skipped"), 1);
    free_tlcp_env();
}
