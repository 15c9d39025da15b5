// The first and the second start of the real executable: the basic
// tablespaces of a new database with their numbers and files, the system
// tables opened, and a second start that opens what the first made (spaces,
// local and global stores) and creates nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

std::string login(const std::string& rest) { return "login " + rest + std::string(1, '\0'); }

// The initial password of a built-in user as the first start wrote it.
std::string initial_password(const std::string& root, const std::string& user) {
    std::string text = read_file(root + "/SETUP/initial_passwords.txt", "");
    std::string key = user + " initial password: ";
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t end = text.find_first_of("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

struct Boot : testing::Test {
    TestServer srv;
    void TearDown() override { srv.remove(); }
    std::string events() const { return read_file(srv.root + "/LMLOG/EVENT.LOG", ""); }
    std::string home(const char* rel) const { return srv.root + "/LHOME/" + rel; }
};

TEST_F(Boot, FirstStartCreatesTheDatabaseAndTheSecondOpensIt) {
    srv.make("boot_e2e");
    ASSERT_TRUE(srv.start()) << srv.out();
    std::string first = srv.out();
    EXPECT_TRUE(in_order(first, {"Open all system tables...ok", "All service started."})) << first;
    EXPECT_EQ(std::string::npos, first.find("Load all local stores")) << first;
    // One data, temporary and undo space each (the test's small settings),
    // numbered as a new database numbers them.
    std::string ev = events();
    for (const char* line : {"tablespace(1,GSYS1) inited.", "tablespace(258,LSYS1) inited.",
                             "tablespace(257,UNDO_SYS) inited.", "tablespace(259,DATA1) inited.",
                             "tablespace(260,TEMP1) inited.", "tablespace(261,UNDO1) inited."})
        EXPECT_NE(std::string::npos, ev.find(line)) << line;
    for (const char* f : {"CATA/GSYS1.SYS", "CATA/LSYS1.SYS", "CATA/UNDO.SYS", "DATA/DATA1.DBF", "TEMP/TEMP1.DBF",
                          "UNDO/UNDO1.DBF"})
        EXPECT_GT(file_size(home(f)), 0) << f;
    EXPECT_EQ(8 << 20, file_size(home("CATA/UNDO.SYS")));  // chunk size, at least 8 MiB
    // The system database is made once, with its built-in users.
    EXPECT_TRUE(in_order(first, {"Open all system tables...ok", "Create system database...", "ok.",
                                 "All service started."}))
        << first;
    std::string pw = initial_password(srv.root, "SYSDBA");
    ASSERT_FALSE(pw.empty());
    ASSERT_EQ(4, srv.stop());
    int64_t data_size = file_size(home("DATA/DATA1.DBF"));

    ASSERT_TRUE(srv.start()) << srv.out();
    std::string second = srv.out();
    EXPECT_TRUE(in_order(second, {"open all tablespaces...ok.", "Load all local stores...ok.",
                                  "Load all gstores...ok.", "Mount all gstore...ok.", "Open all system tables...ok",
                                  "All service started."}))
        << second;
    ev = events();
    for (const char* e : {"Load all local stores...done.", "Mount all gstore...done."})
        EXPECT_GE(count_of(ev, e), 1) << e;
    EXPECT_EQ(1, count_of(ev, "tablespace(259,DATA1) inited."));
    EXPECT_EQ(std::string::npos, second.find("Create system database")) << second;
    // SYSTEM is found again and its users answer the login check.
    struct Login {
        std::string text;
        bool accepted;
    } logins[] = {{"database=SYSTEM user='SYSDBA' password='" + pw + "' version='303'", true},
                  {"database=SYSTEM user='SYSDBA' password='wrong' version='303'", false}};
    for (const Login& l : logins) {
        RawConn c;
        ASSERT_TRUE(c.open(srv.port));
        c.put(login(l.text));
        std::string reply = c.get(6);
        if (l.accepted)
            EXPECT_EQ(reply, std::string("N\0\0\0\0K", 6)) << l.text;
        else
            EXPECT_EQ(reply.substr(0, 1), "F") << l.text;
        EXPECT_EQ(std::string::npos, reply.find("open database")) << reply;
    }
    ASSERT_EQ(4, srv.stop());
    // Every store of the system tables was found again: nothing grew.
    EXPECT_EQ(data_size, file_size(home("DATA/DATA1.DBF")));
    EXPECT_TRUE(in_order(srv.out(), {"Stopping sessions...done.", "Closing storages ...done.", "System terminated."}));
}

// A kill right after the first start: the restart repairs the database and
// finds the system database the first start committed.
TEST_F(Boot, KillAfterTheFirstStartKeepsTheSystemDatabase) {
    srv.make("boot_e2e");
    ASSERT_TRUE(srv.start()) << srv.out();
    kill(srv.pid, SIGKILL);
    waitpid(srv.pid, nullptr, 0);
    srv.pid = -1;
    ASSERT_TRUE(srv.start()) << srv.out();
    std::string out = srv.out();
    EXPECT_TRUE(in_order(out, {"Repairing database", "Rollforward repairing...ok.", "transaction will be rollbacked.",
                               "Open all system tables...ok", "All service started."}))
        << out;
    EXPECT_EQ(std::string::npos, out.find("Create system database")) << out;
    RawConn c;
    ASSERT_TRUE(c.open(srv.port));
    c.put(login("database=SYSTEM user='SYSDBA' password='" + initial_password(srv.root, "SYSDBA") + "' version='303'"));
    EXPECT_EQ(c.get(6), std::string("N\0\0\0\0K", 6));
    EXPECT_EQ(4, srv.stop());
}

TEST_F(Boot, DataFileLeftOverStopsTheFirstStartAndATempFileIsSkipped) {
    struct Case {
        const char* leftover;
        bool starts;
    } cases[] = {{"DATA/DATA1.DBF", false}, {"TEMP/TEMP1.DBF", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leftover);
        srv.make("boot_e2e", "init_temp_space_num = 2;\r\n");
        std::string dir = std::string(c.leftover).substr(0, 4);
        mkdir((srv.root + "/LHOME").c_str(), 0770);
        mkdir(home(dir.c_str()).c_str(), 0770);
        write_file(home(c.leftover), "old");
        EXPECT_EQ(c.starts, srv.start()) << srv.out();
        if (c.starts) {
            // TEMP1 skipped, TEMP2 made: the data space keeps 259, TEMP2 takes 260.
            EXPECT_NE(std::string::npos, events().find("tablespace(260,TEMP2) inited."));
            EXPECT_EQ(std::string::npos, events().find("TEMP1) inited."));
            EXPECT_EQ("old", read_file(home(c.leftover)));
            EXPECT_EQ(4, srv.stop());
        } else {
            EXPECT_EQ(3, srv.exit_status);
            EXPECT_NE(std::string::npos, srv.out().find("file(/DATA/DATA1.DBF) already exists,boot failed"))
                << srv.out();
        }
        srv.remove();
    }
}

}  // namespace
