// A Java client logs in to the real server over "~ssl~" with lmssl doing all
// its cryptography (com.lumo.tarnajdbc.SSLLogin), runs its statements and a
// wrong password; the Java program reports "N passed, M failed" and its exit
// status is the verdict. Its socket reads have deadlines of their own.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_server.h"

namespace {

const char* const kPassword = "Jni_login_pw1";

class JniLogin : public ServerTest {
  protected:
    JniLogin() : ServerTest("e2e_jni_", kPassword) {}
};

TEST_F(JniLogin, JavaClientLogsInOverSslWithLmssl) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::string cmd = std::string(LM_JAVA " -Djava.library.path=" LM_LMSSL_DIR " -cp " LM_CLASSES
                                  " com.lumo.tarnajdbc.SSLLogin ") +
                      std::to_string(srv.port) + " " + kPassword + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out << srv.out();
    EXPECT_NE(out.find(" passed, 0 failed"), std::string::npos) << out;
}

}  // namespace
