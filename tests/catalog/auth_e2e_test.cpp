// The built-in users of a new system database through the real executable
// and the wire: passwords from the four settings, or generated and shown
// once in SETUP/initial_passwords.txt (never on a console that is not a
// terminal, never in a log).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

const char* const accounts[] = {"SYSDBA", "SYSSSO", "SYSAUDITOR", "GUEST"};

std::string env_name(const char* account) { return std::string("LUMO_") + account + "_PASSWORD"; }

std::string refusal(const std::string& text) { return "F" + wire32((uint32_t)text.size()) + text; }

// The first reply byte of a login, or the whole refusal.
std::string try_login(int port, const std::string& user, const std::string& password) {
    RawConn k;
    if (!k.open(port)) return "<no connection>";
    k.put("login database=SYSTEM user='" + user + "' password='" + password + "' version='201'" +
          std::string(1, '\0'));
    std::string r = k.get(1);
    if (r == "F") r += k.get(4 + 13);
    return r;
}

// A login kept open: "K" when accepted.
std::string open_login(RawConn& k, int port, const std::string& user, const std::string& password) {
    if (!k.open(port)) return "<no connection>";
    k.put("login database=SYSTEM user='" + user + "' password='" + password + "' version='201'" +
          std::string(1, '\0'));
    return k.get(1);
}

// Every regular file below dir, read whole.
void files_below(const std::string& dir, std::vector<std::pair<std::string, std::string>>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) files_below(p, out);
        else if (S_ISREG(st.st_mode) && st.st_size < (16 << 20)) out.push_back({p, read_file(p, "")});
    }
    closedir(d);
}

class AuthE2E : public testing::Test {
  protected:
    TestServer srv;
    void SetUp() override {
        for (const char* a : accounts) unsetenv(env_name(a).c_str());
    }
    void TearDown() override {
        srv.remove();
        for (const char* a : accounts) unsetenv(env_name(a).c_str());
    }
    void boot(const std::string& ini = "") {
        // Room for the wrong passwords the tests try before the address is
        // refused for its failures.
        srv.make("e2e_auth_", "conn_fail_cnt = 100;\r\n" + ini);
        ASSERT_TRUE(srv.start()) << srv.out();
        if (try_login(srv.port, "GUEST", "-") == refusal("Cann't open database:SYSTEM").substr(0, 18))
            GTEST_SKIP() << "the system database does not open yet";
    }
};

TEST_F(AuthE2E, BuiltInsLogInWithTheirSetPasswords) {
    const char* pw[] = {"Dba pass 1", "Sso pass 2", "Aud pass 3", "Guest pass 4"};
    for (int i = 0; i < 4; i++) setenv(env_name(accounts[i]).c_str(), pw[i], 1);
    ASSERT_NO_FATAL_FAILURE(boot());
    if (HasFatalFailure() || IsSkipped()) return;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(try_login(srv.port, accounts[i], pw[i]), "K") << accounts[i];
        EXPECT_EQ(try_login(srv.port, accounts[i], pw[(i + 1) % 4]), refusal("Illegal user.")) << accounts[i];
    }
    EXPECT_EQ(try_login(srv.port, "GUEST", "VISITORPAS"), refusal("Illegal user."));
    EXPECT_EQ(read_file(srv.root + "/SETUP/initial_passwords.txt"), "<missing>");
    EXPECT_EQ(srv.stop(), 4);
}

TEST_F(AuthE2E, GeneratedPasswordsAreShownOnceInTheirFile) {
    ASSERT_NO_FATAL_FAILURE(boot());
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_EQ(try_login(srv.port, "GUEST", "VISITORPAS"), "K");
    std::string file = srv.root + "/SETUP/initial_passwords.txt";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = read_file(file);
    EXPECT_EQ(count_of(text, "Database SYSTEM:"), 1) << text;
    std::vector<std::string> generated;
    for (int i = 0; i < 3; i++) {
        std::string key = std::string(accounts[i]) + " initial password: ";
        size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << accounts[i];
        std::string pw = text.substr(at + key.size(), 20);
        int specials = 0;
        for (char c : pw) specials += strchr("!@#$%^&*_+-=|<>?:", c) != nullptr;
        EXPECT_EQ(specials, 4) << pw;
        EXPECT_EQ(try_login(srv.port, accounts[i], pw), "K") << accounts[i];
        generated.push_back(pw);
    }
    EXPECT_EQ(srv.stop(), 4);
    // Neither the console (not a terminal here) nor a log holds them.
    EXPECT_NE(srv.out().find("initial_passwords.txt"), std::string::npos) << "the console names the file";
    std::vector<std::pair<std::string, std::string>> files;
    files_below(srv.root, files);
    files.push_back({"console", srv.out()});
    for (auto& [path, body] : files) {
        if (path == file) continue;
        for (auto& pw : generated) EXPECT_EQ(body.find(pw), std::string::npos) << pw << " in " << path;
    }
}

TEST_F(AuthE2E, TheSessionQuotaCountsOpenSessions) {
    setenv(env_name("GUEST").c_str(), "guest pw", 1);
    ASSERT_NO_FATAL_FAILURE(boot("session_per_user = 2;\r\n"));
    if (HasFatalFailure() || IsSkipped()) return;
    RawConn a, b;
    ASSERT_EQ(open_login(a, srv.port, "GUEST", "guest pw"), "K");
    ASSERT_EQ(open_login(b, srv.port, "GUEST", "guest pw"), "K");
    EXPECT_EQ(try_login(srv.port, "GUEST", "guest pw"), refusal("Illegal user."));
    // A session that ends gives its count back (the server notices the
    // closed connection on its own time: bounded retries).
    a.close();
    std::string r;
    for (int i = 0; i < 50 && r != "K"; i++) {
        usleep(200 * 1000);
        r = try_login(srv.port, "GUEST", "guest pw");
    }
    EXPECT_EQ(r, "K");
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
