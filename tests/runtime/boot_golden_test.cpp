// The console and EVENT.LOG of the real executable over three starts of one
// installation: the first start (the database is created), a clean restart
// after Ctrl-C (SIGINT, status 4), and a restart after SIGKILL (the redo is
// rolled forward: "Repairing database"). Each equals its golden sequence in
// tests/runtime/golden/, with times, numbers and the temporary path masked.
// Checkpoint events are left out: the checkpoint thread writes them at its
// own pace. LM_UPDATE_GOLDEN=1 rewrites the golden files from this run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

std::string mask(const std::string& text, const std::string& root) {
    std::string t;
    for (char c : text)
        if (c != '\r') t += c;
    // The tree is named by two spellings (BIN/../ and the directory itself).
    std::string leaf = root.substr(root.rfind('/') + 1);
    t = std::regex_replace(t, std::regex("[^ \t\n]*" + leaf), "<ROOT>");
    t = std::regex_replace(t, std::regex("Built:[^)]*"), "Built:<time>");
    t = std::regex_replace(t, std::regex("[0-9]+"), "N");
    std::istringstream in(t);
    std::string line, out;
    while (std::getline(in, line)) {
        // The CPU list depends on the machine; checkpoints on the thread's pace.
        if (line.rfind("\tNode N:", 0) == 0 || line.find("\tCKPT ") != std::string::npos) continue;
        out += line + "\n";
    }
    return out;
}

// Stops with a signal and waits (bounded); the exit status, or -1.
int stop_with(TestServer& srv, int sig) {
    kill(srv.pid, sig);
    for (int waited = 0; waited < 60000; waited += 20) {
        int st;
        if (waitpid(srv.pid, &st, WNOHANG) == srv.pid) {
            srv.pid = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : (WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1);
        }
        usleep(20 * 1000);
    }
    return -1;
}

void check_golden(const std::string& name, const std::string& got) {
    std::string path = std::string(getenv("LM_SOURCE_DIR")) + "/tests/runtime/golden/" + name;
    if (getenv("LM_UPDATE_GOLDEN")) write_file(path, got, 0644);
    EXPECT_EQ(read_file(path), got) << name << " differs from its golden sequence";
}

TEST(BootGolden, FirstStartCleanRestartAndRepair) {
    setenv("LUMO_SYSDBA_PASSWORD", "Sysdba_1", 1);
    TestServer srv;
    srv.make("boot_golden_");
    std::string log = srv.root + "/LMLOG/EVENT.LOG";
    struct Run {
        const char* name;
        int sig;
        int status;
    } runs[] = {{"first_start", SIGINT, 4}, {"clean_restart", SIGINT, 4}, {"kill", SIGKILL, 128 + SIGKILL},
                {"repair", SIGINT, 4}};
    size_t seen = 0;  // EVENT.LOG bytes of the earlier runs
    for (const Run& r : runs) {
        ASSERT_TRUE(srv.start()) << r.name << "\n" << srv.out();
        ASSERT_EQ(stop_with(srv, r.sig), r.status) << r.name;
        std::string events = read_file(log, "");
        std::string mine = events.substr(std::min(seen, events.size()));
        seen = events.size();
        if (r.sig == SIGKILL) continue;  // what a killed server wrote is cut anywhere
        check_golden(std::string(r.name) + ".console", mask(srv.out(), srv.root));
        check_golden(std::string(r.name) + ".events", mask(mine, srv.root));
    }
    srv.remove();
}

}  // namespace
