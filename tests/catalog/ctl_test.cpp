// The control file: header bytes, the tablespace section, the loss check, the
// CRC and clock checks (each fatal case in a child process) and the stop
// states.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "charset/codec.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "tests/support/test_files.h"

namespace {

struct CtlTest : testing::Test {
    TempInstall inst;
    std::string cata;
    void SetUp() override {
        inst.make("ctl", "BIN");
        cata = inst.root + "/CATA";
        ASSERT_EQ(0, mkdir(cata.c_str(), 0700));
        write_file(inst.setup + "/mount.ini", "/CATA " + cata + "\n");
        load_mount_info(inst.bin.c_str());
    }
    void TearDown() override {
        close_ctl();
        inst.remove();
    }
    std::string main_path() { return cata + "/LUMO.CTL"; }
    std::string bak_path() { return cata + "/CTL.BAK"; }
    // Loads in a child; the child's exit status (0 when load_ctl returned).
    int load_in_child() {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            load_ctl();
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    void patch(const std::string& path, off_t off, const void* bytes, size_t n) {
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ((ssize_t)n, pwrite(fd, bytes, n, off));
        close(fd);
    }
};

TEST_F(CtlTest, FirstStartWritesFreshHeaderInBothFiles) {
    EXPECT_FALSE(load_ctl());
    for (const std::string& p : {main_path(), bak_path()}) {
        std::string s = read_file(p);
        ASSERT_EQ(128u, s.size()) << p;
        int32_t format;
        memcpy(&format, s.data(), 4);
        EXPECT_EQ(12100080, format);
        EXPECT_EQ("LumoDB 1", s.substr(4, 8));
        EXPECT_EQ(std::string("2.0.0\0\0\0", 8), s.substr(12, 8));
        uint64_t tid;
        memcpy(&tid, s.data() + 32, 8);
        EXPECT_EQ(1u, tid);
        uint16_t c;
        memcpy(&c, s.data() + 112, 2);
        EXPECT_EQ(crc(s.data(), 112), c);
    }
    EXPECT_EQ(g_chunk_size, g_ctl_var.chunk_size);
}

TEST_F(CtlTest, SectionHoldsTokensAndReadsBack) {
    load_ctl();
    Tablespace ts = {};
    ts.kind = SPACE_DATA;
    ts.name = (char*)"MAIN";
    ts.id = 3;
    DataFile f2 = {nullptr, (char*)"/DATA/B.DBF", -1, 2048, -1, 64, 0};
    DataFile f1 = {&f2, (char*)"/DATA/A.DBF", -1, 1024, 4096, 128, 0};
    ts.files = &f1;
    all_spaces[3] = &ts;
    save_ctl_all();
    all_spaces[3] = nullptr;

    std::string want;
    auto tok = [&](const char* t) {
        int32_t n = (int32_t)strlen(t);
        want += 'S';
        want.append((char*)&n, 4);
        want += t;
    };
    auto raw = [&](const void* p, size_t n) { want.append((const char*)p, n); };
    int32_t id = 3, kind = SPACE_DATA;
    tok("<TABLESPACES>");
    tok("<TABLESPACE>");
    raw(&id, 4);
    raw(&kind, 4);
    tok("MAIN");
    for (DataFile* f : {&f1, &f2}) {
        tok("<FILE>");
        tok(f->name);
        raw(&f->size, 8);
        raw(&f->maximum, 8);
        raw(&f->step, 8);
        tok("</FILE>");
    }
    tok("</TABLESPACE>");
    tok("</TABLESPACES>");
    for (const std::string& p : {main_path(), bak_path()}) EXPECT_EQ(want, read_file(p).substr(128)) << p;

    ctl_seek_space_info();
    int32_t rid, rkind;
    char* name;
    DataFile* files;
    ASSERT_TRUE(load_space_info(rid, rkind, name, files));
    EXPECT_EQ(3, rid);
    EXPECT_EQ(SPACE_DATA, rkind);
    EXPECT_STREQ("MAIN", name);
    ASSERT_TRUE(files && files->next && !files->next->next);
    EXPECT_STREQ("/DATA/B.DBF", files->next->name);
    EXPECT_EQ(2048, files->next->size);
    EXPECT_EQ(-1, files->next->maximum);
    EXPECT_EQ(64, files->next->step);
    EXPECT_FALSE(load_space_info(rid, rkind, name, files));

    // A section cut inside the second file: the first file still reads, the
    // missing sizes read as 0, and the enumeration then ends.
    ASSERT_EQ(0, truncate(main_path().c_str(), 128 + (off_t)want.size() - 60));
    ctl_seek_space_info();
    ASSERT_TRUE(load_space_info(rid, rkind, name, files));
    EXPECT_FALSE(load_space_info(rid, rkind, name, files));
}

TEST_F(CtlTest, LostBackupIsCopiedLostMainStops) {
    load_ctl();
    g_ctl_var.next_tid = 777;
    save_ctl();
    close_ctl();
    ASSERT_EQ(0, unlink(bak_path().c_str()));
    EXPECT_FALSE(load_ctl());
    EXPECT_EQ(read_file(main_path()), read_file(bak_path()));
    EXPECT_EQ(777u, g_ctl_var.next_tid);
    close_ctl();

    ASSERT_EQ(0, unlink(main_path().c_str()));
    EXPECT_EQ(3, load_in_child());
}

TEST_F(CtlTest, DamagedHeaderStopsUnlessDebugFlag) {
    load_ctl();
    close_ctl();
    struct Case {
        const char* what;
        off_t off;
        std::string bytes;
        int debug;
        int status;
    } cases[] = {
        {"flipped byte", 40, "\x01", 0, 3},
        {"zeroed crc", 112, std::string("\0\0", 2), 0, 3},
        {"flipped byte, debug flag 8", 40, "\x01", 8, 0},
    };
    std::string good = read_file(main_path());
    for (const Case& c : cases) {
        write_file(main_path(), good);
        patch(main_path(), c.off, c.bytes.data(), c.bytes.size());
        debug_flag = c.debug;
        EXPECT_EQ(c.status, load_in_child()) << c.what;
    }
    debug_flag = 0;
}

TEST_F(CtlTest, ClockTenDaysBehindStops) {
    load_ctl();
    close_ctl();
    CtlVar h = g_ctl_var;
    h.last_t = (int64_t)time(nullptr) + 864000 + 100;
    h.crc = crc(&h, 112);
    patch(main_path(), 0, &h, 128);
    EXPECT_EQ(3, load_in_child());
}

// The last-save time never goes back, the close's save included: the
// commit times of the next start are seeded from it. A clock set back
// within the tolerated ten days leaves the stored time as it was.
TEST_F(CtlTest, LastSaveTimeNeverGoesBack) {
    load_ctl();
    int64_t ahead = (int64_t)time(nullptr) + 3600;
    g_ctl_var.last_t = ahead;
    save_ctl();
    EXPECT_EQ(ahead, g_ctl_var.last_t);
    close_ctl();
    EXPECT_EQ(ahead, g_ctl_var.last_t);
    load_ctl();
    EXPECT_EQ(ahead, g_ctl_var.last_t);
}

// A write that fails stops the process (status 3): the header on disk could
// no longer be trusted to match memory.
TEST_F(CtlTest, FailedWriteStops) {
    load_ctl();
    EXPECT_EQ(3, [&] {
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            int full = open("/dev/full", O_WRONLY);
            dup2(full, ctl_hfile[1]);
            save_ctl();
            _exit(0);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }());
}

TEST_F(CtlTest, StopStatesAndTransactionIdMove) {
    EXPECT_FALSE(load_ctl());
    close_ctl();  // a database never started stays new
    EXPECT_FALSE(load_ctl());
    g_ctl_var.stop_state = CTL_RUNNING;
    save_ctl();
    close_ctl();
    EXPECT_TRUE(load_ctl());
    EXPECT_EQ(CTL_CLOSED, g_ctl_var.stop_state);

    struct {
        uint64_t from, to;
    } moves[] = {{1, 2000}, {999, 2000}, {1000, 3000}, {123456, 125000}};
    for (auto& m : moves) {
        g_ctl_var.next_tid = m.from;
        EXPECT_EQ(m.to, ctl_advance_tid()) << m.from;
    }
}

}  // namespace

namespace {

// Transactions take their ids from the header's next_tid without the
// control-file lock, while a save writes the header: every header written
// must carry the checksum of its own bytes (one that did not failed the
// next start's check after a kill, in the multi-node crash loop).
TEST(CtlSave, HeadersWrittenWhileTransactionIdsAdvanceKeepTheirChecksum) {
    TempInstall inst;
    inst.make("ctlrace", "BIN");
    std::string cata = inst.root + "/CATA";
    ASSERT_EQ(0, mkdir(cata.c_str(), 0700));
    write_file(inst.setup + "/mount.ini", "/CATA " + cata + "\n");
    load_mount_info(inst.bin.c_str());
    load_ctl();
    std::atomic<bool> stop{false};
    std::thread ids([&] {
        while (!stop.load()) __atomic_add_fetch(&g_ctl_var.next_tid, 1, __ATOMIC_SEQ_CST);
    });
    int bad = 0;
    for (int i = 0; i < 400 && bad == 0; i++) {
        if (i % 2) save_ctl();
        else
            save_ctl_all();
        for (const char* name : {"/LUMO.CTL", "/CTL.BAK"}) {
            std::string s = read_file(cata + name);
            uint16_t c = 0;
            if (s.size() >= 128) memcpy(&c, s.data() + 112, 2);
            if (s.size() < 128 || crc(s.data(), 112) != c) bad++;
        }
    }
    stop = true;
    ids.join();
    EXPECT_EQ(bad, 0) << "a header whose checksum is not that of its bytes";
    close_ctl();
    inst.remove();
}

}  // namespace
