// A writer process killed during write-back leaves every block on disk as
// one whole image, old or new: a child process changes blocks and writes
// them back (checksums on; libaio and synchronous write-back in turn) until
// it is killed with SIGKILL at a random moment; the parent then checks every
// block of the file (most of them in space the file grew by). 100 kills. A
// second test stops one block write in the middle and kills the writer
// there.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/userfaultfd.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "runtime/config.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "tests/storage/st_support.h"

namespace {

const int FIRST = 128, BLOCKS = 1536;  // chunks 1 .. 12 of 1 MiB chunks

uint32_t word(uint32_t v, int blk, int i) { return v * 1000003u + (uint32_t)blk * 7919u + (uint32_t)i; }

// Version v of block blk: header, then v and blk, then words derived from
// both, so any mix of two versions shows.
void fill(char* frame, uint32_t v, int blk) {
    memset(frame, 0, 24);
    uint32_t* w = (uint32_t*)(frame + 24);
    w[0] = v;
    w[1] = (uint32_t)blk;
    for (int i = 2; i < (8192 - 24) / 4; i++) w[i] = word(v, blk, i);
}

// The child: rewrites every block in rounds and flushes, also while the pool
// evicts, until it is killed. It says on ready_fd when its first round is
// written back.
[[noreturn]] void writer(Tablespace* ts, uint32_t first_version, bool aio, int ready_fd) {
    g_blk_crc = 1;
    // The write path of its own (an I/O context does not survive a fork):
    // libaio or synchronous write-back threads, every other kill.
    datafile_use_aio = aio;
    // Several synchronous threads, as a server would run them: each direct
    // write waits for the disk, and one thread alone makes the rounds slow.
    write_back_thd_num = aio ? 1 : 4;
    init_buff_io();
    st::start_threads(true, false);
    for (uint32_t v = first_version;; v++) {
        for (int b = FIRST; b < FIRST + BLOCKS; b++) {
            Buffer* buf = lock_space_buff(ts->id, b, LOCK_X, 0);
            if (!buf) _exit(2);
            fill(buf->frame, v, b);
            unlock_buff(buf, 1, false);
        }
        flush_all_buffs();
        // Ready once a whole round is on disk: the kill then falls into a
        // later round however slow the machine is.
        char ready = 1;
        if (v == first_version && write(ready_fd, &ready, 1) != 1) _exit(3);
    }
}

// Whether the image is a whole version (or the zeros the file was made with).
bool whole(const char* img, int blk) {
    static const char zero[8192] = {};
    if (memcmp(img, zero, 8192) == 0) return true;
    std::vector<char> copy(img, img + 8192);
    if (!check_blk((Block*)copy.data())) return false;
    const uint32_t* w = (const uint32_t*)(img + 24);
    if (w[1] != (uint32_t)blk) return false;
    for (int i = 2; i < (8192 - 24) / 4; i++)
        if (w[i] != word(w[0], blk, i)) return false;
    return true;
}

// Kill tests run on a disk-backed directory: on a memory file system no
// block write is direct (the server traces that), and a kill can tear a
// block there.
const char* const NO_DISK =
    "no disk-backed directory here (/tmp and the build tree are memory file systems): writes cannot be direct";

TEST(KillDuringWriteBack, EveryBlockIsAWholeImage) {
    std::string parent = st::disk_dir();
    if (parent.empty()) GTEST_SKIP() << NO_DISK;
    Tablespace* ts = nullptr;  // 1024 frames: rounds of 1536 blocks evict too
    ASSERT_NO_FATAL_FAILURE(st::direct_space(false, parent, 4, &ts));
    if (!ts) GTEST_SKIP() << "the file system of " << st::dir << " refuses direct writes";
    // Most of the blocks lie in space the file grew by (zeros written
    // through the page cache and synced once), the rest in what its creation
    // zeroed: both are real blocks that a direct write replaces whole.
    for (int step = 0; step < 12; step++) ASSERT_TRUE(append_data_space(ts));
    ASSERT_EQ(ts->files->size, (int64_t)16 << 20);
    int fd = ts->files->fd;
    std::mt19937 rng(20261217);
    int torn = 0, written = 0;
    for (int kill_no = 0; kill_no < 100 && !torn; kill_no++) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) writer(ts, (uint32_t)kill_no * 100000u + 1, kill_no % 2 == 1, ready[1]);
        // Killed at a random moment of its next rounds.
        struct pollfd p{ready[0], POLLIN, 0};
        bool started = poll(&p, 1, 60000) == 1;
        close(ready[0]);
        close(ready[1]);
        usleep(rng() % 60000);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started) << "the writer did not start";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
        std::vector<char> img(8192);
        for (int b = FIRST; b < FIRST + BLOCKS; b++) {
            ASSERT_EQ(pread(fd, img.data(), 8192, (int64_t)b * 8192), 8192);
            if (!whole(img.data(), b)) {
                ADD_FAILURE() << "kill " << kill_no << ": block " << b << " is not a whole image";
                torn++;
            } else if (img[24] || img[25] || img[26] || img[27]) {
                written++;
            }
        }
    }
    EXPECT_EQ(torn, 0);
    EXPECT_GT(written, 0);  // the writers did reach the disk
    st::teardown();
}

// The state letter of a process (/proc/<pid>/stat), 0 when unknown.
char proc_state(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t p = line.rfind(')');
    return p != std::string::npos && p + 2 < line.size() ? line[p + 2] : 0;
}

// A writer killed while one block write is under way: the image's second
// page is not there yet (a user fault that nobody serves), so the writer
// stops at that page until it is killed. The block on disk is the old one,
// never the first page of the new image over the second of the old: neither
// a write through the page cache nor a direct write whose pages the kernel
// has to fault in while it sets the write up is made. The fault is taken
// before any write starts, so this shows that the image is resident first;
// that a direct write is not stopped between pages is shown by the page
// cache test of the write path and by the kills above.
TEST(KillDuringWriteBack, AWriteStoppedInTheMiddleLeavesTheOldImage) {
    std::string parent = st::disk_dir();
    if (parent.empty()) GTEST_SKIP() << NO_DISK;
    Tablespace* ts = nullptr;
    ASSERT_NO_FATAL_FAILURE(st::direct_space(false, parent, 16, &ts));
    if (!ts) GTEST_SKIP() << "the file system of " << st::dir << " refuses direct writes";
    int fd = ts->files->fd;
    const int blk = 300;
    int uffd = (int)syscall(SYS_userfaultfd, O_CLOEXEC);
    if (uffd < 0) {
        st::teardown();
        GTEST_SKIP() << "no user faults here (errno " << errno << ")";
    }
    close(uffd);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char* img = (char*)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (img == MAP_FAILED) _exit(2);
        memset(img, 'N', 4096);  // the first page only
        int u = (int)syscall(SYS_userfaultfd, O_CLOEXEC);
        struct uffdio_api api{UFFD_API, 0, 0};
        struct uffdio_register reg{};
        reg.range = {(uint64_t)(uintptr_t)(img + 4096), 4096};
        reg.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (u < 0 || ioctl(u, UFFDIO_API, &api) != 0 || ioctl(u, UFFDIO_REGISTER, &reg) != 0) _exit(3);
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(4);
        write_blk(ts->id, blk, img, 8192);
        _exit(5);  // never reached: the fault is never served
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // Asleep on the fault: inside the write, or before it when the image
    // is faulted in first.
    auto asleep = [pid] { return proc_state(pid) == 'S' || proc_state(pid) == 'D'; };
    for (int i = 0; i < 1000 && !asleep(); i++) usleep(10000);
    usleep(100000);
    EXPECT_TRUE(asleep()) << proc_state(pid);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    std::vector<char> disk(8192), zero(8192);
    ASSERT_EQ(pread(fd, disk.data(), 8192, (int64_t)blk * 8192), 8192);
    EXPECT_EQ(memcmp(disk.data(), zero.data(), 8192), 0) << "first byte now " << (int)disk[0];
    st::teardown();
}

}  // namespace
