#include <stdlib.h>
#include <string.h>

#include "links/native.h"
#include "tests/support/test_server.h"

namespace {

std::string env_name(const std::string& user) { return "LUMO_" + user + "_PASSWORD"; }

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

void ServerTest::start(const std::string& ini) {
    ASSERT_NO_FATAL_FAILURE(make(ini));
    ASSERT_TRUE(srv.start()) << srv.out();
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
    srv.remove();
    for (const auto& p : passwords_) unsetenv(env_name(p.first).c_str());
}
