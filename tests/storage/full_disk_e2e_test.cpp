// A full disk under the real server: the database's files (LHOME) on a small
// memory file system the test mounts (root only; the test skips where no
// mount can be made). A first start that runs out of space is cleaned by the
// next start, which says what it removed and makes the database; a statement
// that needs space the disk no longer has tells the client of the disk
// (3018), and ERROR.LOG holds its row once; the server works again when
// space returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "links/native.h"
#include "tests/sql/e2e_run.h"
#include "tests/support/test_files.h"
#include "tests/support/test_server.h"

namespace {

class FullDiskE2E : public ServerTest {
  protected:
    FullDiskE2E() : ServerTest("e2e_full_disk_") {}
    std::string lhome;
    bool mounted = false;

    // LHOME of the tree on a memory file system of size bytes (again, with
    // a new size, when mounted already).
    bool size_lhome(long long size) {
        std::string opt = "size=" + std::to_string(size);
        if (!mounted) {
            mkdir(lhome.c_str(), 0770);
            mounted = mount("tmpfs", lhome.c_str(), "tmpfs", 0, opt.c_str()) == 0;
            return mounted;
        }
        return mount("tmpfs", lhome.c_str(), "tmpfs", MS_REMOUNT, opt.c_str()) == 0;
    }
    void TearDown() override {
        // The mount goes before the tree is removed.
        srv.stop();
        if (mounted) umount2(lhome.c_str(), MNT_DETACH);
        ServerTest::TearDown();
    }
};

// Fills the file system of dir with one file but for leave bytes (room for
// the redo log of the statements that follow; a data file grows by 64 MiB
// at a time); its path ("" when none).
std::string fill(const std::string& dir, off_t leave) {
    std::string path = dir + "/filler";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return "";
    static char block[1 << 16];
    memset(block, 'f', sizeof block);
    off_t size = 0;
    for (ssize_t k; (k = write(fd, block, sizeof block)) > 0;) size += k;
    bool ok = size > leave && ftruncate(fd, size - leave) == 0;
    close(fd);
    return ok ? path : "";
}

TEST_F(FullDiskE2E, AFirstStartOutOfSpaceIsCleanedAndAFullDiskIsTold) {
    ASSERT_NO_FATAL_FAILURE(make());
    srv.from_template = false;  // a real first start
    lhome = srv.root + "/LHOME";
    if (!size_lhome(12 << 20)) GTEST_SKIP() << "no tmpfs mount here (" << strerror(errno) << ")";

    // The first start runs out of space part-way.
    EXPECT_FALSE(srv.start());
    std::string first = srv.out();
    first += read_file(srv.root + "/srv.err", "");
    EXPECT_NE(first.find("3018"), std::string::npos) << first;
    // With room, the next start removes what the first one left and makes
    // the database.
    ASSERT_TRUE(size_lhome(1LL << 30));
    ASSERT_TRUE(srv.start()) << srv.out();
    EXPECT_NE(srv.out().find("left by a first start that did not finish"), std::string::npos) << srv.out();
    EXPECT_EQ(srv.out().find("already exists"), std::string::npos) << srv.out();
    EXPECT_EQ(access((srv.root + "/first_start.lst").c_str(), F_OK), -1);
    RDBC* r = login();
    ASSERT_NE(r, nullptr) << srv.out();
    EXPECT_EQ(run(r, "CREATE TABLE FD0 (N INTEGER)"), "");
    EXPECT_EQ(run(r, "INSERT INTO FD0 VALUES (7)"), "");

    // The disk fills: new tables take the data file's free chunks, then one
    // needs the file to grow, which the disk refuses.
    std::string filler = fill(lhome, 24 << 20);
    ASSERT_NE(filler, "");
    std::string failed, got;
    for (int i = 1; i <= 400 && failed.empty(); i++) {
        std::string sql = "CREATE TABLE FULL_DISK_T" + std::to_string(i) + " (N INTEGER)";
        got = run(r, sql);
        if (!got.empty()) failed = sql;
    }
    ASSERT_NE(failed, "") << "the disk never filled";
    EXPECT_EQ(got, "E3018") << failed;
    // One row of ERROR.LOG names the statement.
    std::string log = read_file(srv.root + "/LMLOG/ERROR.LOG", "");
    EXPECT_EQ(count_of(log, failed + "\x1e"), 1) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_EQ(run(r, "SELECT N FROM FD0"), "7");

    // Space returns: the server works again.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(run(r, failed), "");
    EXPECT_EQ(run(r, "INSERT INTO FD0 VALUES (8)"), "");
    EXPECT_EQ(run(r, "SELECT CAST(SUM(N) AS INTEGER) FROM FD0"), "15");
    logout(r);
    EXPECT_EQ(srv.stop(), 4);
}

}  // namespace
