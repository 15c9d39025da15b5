#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "links/native.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

std::string env_name(const std::string& user) { return "LUMO_" + user + "_PASSWORD"; }

// The server a test of a shared fixture left running for the next one: at
// most one, since the tests of a suite run one after another; the key it
// was started under and its lumo.ini as the start left it. The last one is
// removed when the program ends.
struct Kept {
    TestServer srv;
    std::string key, ini;
    void drop() {
        srv.remove();
        srv.root.clear();
        key.clear();
    }
    ~Kept() { drop(); }
} kept;

// True while the server runs; one that ended is reaped (pid -1).
bool running(TestServer& s) {
    int st;
    if (s.pid <= 0) return false;
    if (waitpid(s.pid, &st, WNOHANG) == 0) return true;
    s.pid = -1;
    return false;
}

std::string ini_of(const TestServer& s) { return read_file(s.root + "/SETUP/lumo.ini", ""); }

// Moves a running server's fields from one holder to another (the source no
// longer stops or removes it).
void move_server(TestServer& from, TestServer& to) {
    to.root = from.root;
    to.port = from.port;
    to.pid = from.pid;
    to.exit_status = from.exit_status;
    to.from_template = from.from_template;
    from.pid = -1;
    from.root.clear();
}

}  // namespace

ServerTest::ServerTest(const char* prefix, const char* dba_password) : prefix_(prefix) {
    passwords_.emplace_back("SYSDBA", dba_password);
}

void ServerTest::set_password(const char* user, const char* password) {
    for (auto& p : passwords_)
        if (p.first == user) {
            p.second = password;
            return;
        }
    passwords_.emplace_back(user, password);
}

const char* ServerTest::password_of(const char* user) const {
    for (const auto& p : passwords_)
        if (p.first == user) return p.second.c_str();
    return "";
}

void ServerTest::make(const std::string& ini) {
    for (const auto& p : passwords_) setenv(env_name(p.first).c_str(), p.second.c_str(), 1);
    srv.make(prefix_, ini);
    srv.from_template = true;
}

std::string ServerTest::share_key(const std::string& ini) const {
    std::string k = std::string(prefix_) + "\n" + ini;
    for (const auto& p : passwords_) k += "\n" + p.first + "=" + p.second;
    return k;
}

void ServerTest::start(const std::string& ini) {
    if (share_) {
        key_ = share_key(ini);
        // The tear-down kept it only with its lumo.ini as the start left it.
        if (kept.key == key_ && running(kept.srv)) {
            for (const auto& p : passwords_) setenv(env_name(p.first).c_str(), p.second.c_str(), 1);
            move_server(kept.srv, srv);
            ini_ = kept.ini;  // for this test's tear-down to keep it again
            kept.key.clear();
            return;
        }
        kept.drop();
    }
    ASSERT_NO_FATAL_FAILURE(make(ini));
    ASSERT_TRUE(srv.start()) << srv.out();
    if (share_) ini_ = ini_of(srv);
}

RDBC* ServerTest::connect(const char* user, bool auto_commit) const {
    // LM_TEST_TRANSPORT=~ssl~ runs a test's sessions over the encrypted login.
    const char* transport = getenv("LM_TEST_TRANSPORT");
    if (transport && !strcmp(transport, "~ssl~"))
        return dl_login_ssl("127.0.0.1", (short)srv.port, "SYSTEM", user, password_of(user), "UTF8", nullptr, nullptr,
                            0, auto_commit);
    return dl_login("127.0.0.1", (short)srv.port, "SYSTEM", user, password_of(user), "UTF8", nullptr, nullptr, 0,
                    auto_commit, true);
}

RDBC* ServerTest::login(bool auto_commit) { return login_as("SYSDBA", auto_commit); }

RDBC* ServerTest::login_as(const char* user, bool auto_commit) {
    RDBC* r = connect(user, auto_commit);
    if (r) sessions_.push_back(r);
    return r;
}

void ServerTest::logout(RDBC*& r) {
    for (RDBC*& s : sessions_)
        if (s == r) s = nullptr;
    if (r) dl_close(r);
    r = nullptr;
}

void ServerTest::TearDown() {
    for (RDBC* r : sessions_)
        if (r) dl_close(r);
    sessions_.clear();
    if (share_ && !key_.empty() && !HasFailure() && running(srv) && ini_of(srv) == ini_) {
        kept.drop();
        move_server(srv, kept.srv);
        kept.key = key_;
        kept.ini = ini_;
    }
    srv.remove();
    for (const auto& p : passwords_) unsetenv(env_name(p.first).c_str());
}
