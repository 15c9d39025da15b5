// The write path: whole images or failures (short, interrupted and empty
// writes, synchronous, asynchronous and write-through), flushes that report
// failed writes and failed syncs.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/config.h"
#include "runtime/startup.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "tests/storage/st_support.h"

namespace {

// A block image with a mark in each half, so a half-written block shows.
void mark(Buffer* b, char c) {
    memset(b->frame + 100, c, 16);
    memset(b->frame + 8000, c, 16);
}

bool disk_has(int fd, int blk, char c) {
    char disk[8192];
    if (pread(fd, disk, 8192, blk * 8192L) != 8192) return false;
    return disk[100] == c && disk[115] == c && disk[8000] == c && disk[8015] == c;
}

// Every write-back mode: a short write (or short completion) is completed,
// an interrupted one retried; a write that moves nothing fails and keeps the
// block dirty, and the flush that waited for it says so.
TEST(WritePath, WholeImagesOrFailure) {
    struct Case {
        const char* what;
        bool aio;
        std::function<void(int fd)> arm;
        bool ok;
    } cases[] = {
        {"short write", false, [](int fd) { st::short_write_fd = fd; }, true},
        {"interrupted write", false, [](int) { st::eintr_writes = 3; }, true},
        {"short completion", true, [](int fd) { st::short_aio_fd = fd; }, true},
        {"nothing written", false, [](int fd) { st::zero_write_fd = fd; }, false},
    };
    for (auto& c : cases) {
        st::setup(8, 1, c.aio);
        Tablespace* ts = st::make_space("D1", SPACE_DATA, 8);
        int fd = ts->files->fd;
        ASSERT_TRUE(flush_all_buffs()) << c.what;
        st::start_threads(false, false);
        Buffer* b = lock_space_buff(ts->id, 300, LOCK_X, LBF_NEW);
        mark(b, 'N');
        unlock_buff(b, 1, false);
        c.arm(fd);
        size_t errs = st::space_errors.size();
        EXPECT_EQ(flush_all_buffs(), c.ok) << c.what;
        st::short_write_fd = st::zero_write_fd = st::short_aio_fd = -1;
        st::eintr_writes = 0;
        EXPECT_EQ(disk_has(fd, 300, 'N'), c.ok) << c.what;
        EXPECT_EQ((b->state & BUF_DIRTY) != 0, !c.ok) << c.what;
        EXPECT_EQ(st::space_errors.size() > errs, !c.ok) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(flush_all_buffs()) << c.what;  // written once the disk works
            EXPECT_TRUE(disk_has(fd, 300, 'N')) << c.what;
        }
        st::teardown();
    }
}

// unlock_buff_wt writes the block through to its file before it returns,
// also when the kernel takes the image in pieces; when nothing can be
// written the block stays dirty and cached.
TEST(WritePath, WriteThroughReleaseReachesTheDisk) {
    st::setup(8, 1, false);
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 8);
    int fd = ts->files->fd;
    flush_all_buffs();
    st::short_write_fd = fd;
    Buffer* b = lock_space_buff(ts->id, 400, LOCK_X, LBF_NEW);
    mark(b, 'W');
    b->redo_pos = 4242;
    unlock_buff_wt(b, 1);
    EXPECT_TRUE(disk_has(fd, 400, 'W'));
    EXPECT_FALSE(b->state & BUF_DIRTY);
    EXPECT_EQ(st::redo_flush_calls.back(), 4242u);  // redo first
    st::short_write_fd = -1;
    st::zero_write_fd = fd;
    b = lock_space_buff(ts->id, 400, LOCK_X, 0);
    mark(b, 'V');
    unlock_buff_wt(b, 1);
    st::zero_write_fd = -1;
    EXPECT_TRUE(b->state & BUF_DIRTY);
    EXPECT_TRUE(b->state & BUF_WFAIL);
    EXPECT_TRUE(disk_has(fd, 400, 'W'));
    EXPECT_TRUE(flush_all_buffs());
    EXPECT_TRUE(disk_has(fd, 400, 'V'));
    st::teardown();
}

// A data file that cannot be synced fails every flush that syncs it (the
// checkpoint, the whole pool, the space) and is reported as a space error.
TEST(WritePath, FailedSyncFailsTheFlush) {
    st::setup(8, 1, false);
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 8);
    ASSERT_TRUE(flush_all_buffs());
    struct Case {
        const char* what;
        std::function<bool()> flush;
    } cases[] = {
        {"checkpoint", [] { return flush_buffs((uint32_t)sys_clock); }},
        {"all buffers", [] { return flush_all_buffs(); }},
        {"one space", [ts] { return flush_space_buffs(ts); }},
    };
    for (auto& c : cases) {
        Buffer* b = lock_space_buff(ts->id, 500, LOCK_X, 0);
        unlock_buff(b, 1, false);
        st::fail_sync_fd = ts->files->fd;
        size_t errs = st::space_errors.size();
        EXPECT_FALSE(c.flush()) << c.what;
        EXPECT_GT(st::space_errors.size(), errs) << c.what;
        st::fail_sync_fd = -1;
        EXPECT_TRUE(c.flush()) << c.what;
    }
    EXPECT_TRUE(st::has_trace("IO_ERR", "sync error"));
    st::teardown();
}

// Whether any page of block blk of the file is in the page cache.
bool cached(int fd, int blk) {
    void* m = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, blk * 8192L);
    if (m == MAP_FAILED) return true;
    unsigned char in[2] = {};
    bool any = mincore(m, 8192, in) != 0 || (in[0] & 1) || (in[1] & 1);
    munmap(m, 8192);
    return any;
}

// Block images go to disk by direct writes, which the death of the writer
// cannot cut between pages as it can cut a copy into the page cache: after
// the write-back (libaio, synchronous threads) and the write-through release
// no page of the block is left in the page cache, and the disk has the
// image, read back through the plain descriptor.
TEST(WritePath, BlocksAreWrittenPastThePageCache) {
    struct Case {
        const char* what;
        bool aio;
        bool through;  // unlock_buff_wt instead of a flush
    } cases[] = {
        {"libaio", true, false},
        {"synchronous threads", false, false},
        {"write-through release", false, true},
    };
    std::string parent = st::disk_dir();
    if (parent.empty()) GTEST_SKIP() << "no disk-backed directory here (/tmp and the build tree are in memory)";
    for (auto& c : cases) {
        Tablespace* ts = nullptr;
        ASSERT_NO_FATAL_FAILURE(st::direct_space(c.aio, parent, 8, &ts, c.what));
        if (!ts) GTEST_SKIP() << "the test directory's file system refuses direct I/O";
        int fd = ts->files->fd;
        if (!c.through) st::start_threads(false, false);
        for (char v : {'A', 'B'}) {
            // Read the old image into the page cache first: the write must
            // leave no stale page behind for the next plain read.
            EXPECT_FALSE(disk_has(fd, 300, v)) << c.what;
            Buffer* b = lock_space_buff(ts->id, 300, LOCK_X, v == 'A' ? LBF_NEW : 0);
            mark(b, v);
            if (c.through) {
                unlock_buff_wt(b, 1);
            } else {
                unlock_buff(b, 1, false);
                ASSERT_TRUE(flush_all_buffs()) << c.what;
            }
            EXPECT_FALSE(cached(fd, 300)) << c.what << " " << v;
            EXPECT_TRUE(disk_has(fd, 300, v)) << c.what << " " << v;
        }
        st::teardown();
    }
}

// A memory file system may take O_DIRECT and still copy through its pages:
// its data files get no direct descriptor, and one trace names the folder,
// however many files it holds.
TEST(WritePath, MemoryFileSystemsAreNamedAndWrittenThroughThePageCache) {
    if (!st::on_memory_fs("/dev/shm")) GTEST_SKIP() << "no memory file system at /dev/shm";
    st::setup(8, 1, false, "/dev/shm");
    Tablespace* d1 = st::make_space("D1", SPACE_DATA, 8);
    Tablespace* d2 = st::make_space("D2", SPACE_DATA, 2);
    EXPECT_LE(d1->files->dio_fd, 0);
    EXPECT_LE(d2->files->dio_fd, 0);
    EXPECT_EQ(st::trace_count("IO_ERR", "data folder:" + st::dir + "/DATA is on a memory file system"), 1);
    // The blocks still reach the file.
    Buffer* b = lock_space_buff(d1->id, 300, LOCK_X, LBF_NEW);
    mark(b, 'M');
    unlock_buff(b, 1, false);
    ASSERT_TRUE(flush_all_buffs());
    EXPECT_TRUE(disk_has(d1->files->fd, 300, 'M'));
    st::teardown();
}

// A file whose direct writes are refused (EINVAL) gets its blocks through
// the plain descriptor: the refusal is traced once, naming the file, and the
// file's later blocks are not tried directly again, on every write path.
TEST(WritePath, ARefusedDirectWriteIsRememberedForTheFile) {
    struct Case {
        const char* what;
        bool aio;
        bool threads;  // write-back; else write_blk
    } cases[] = {
        {"write_blk", false, false},
        {"synchronous threads", false, true},
        {"libaio", true, true},
    };
    std::string parent = st::disk_dir();
    if (parent.empty()) GTEST_SKIP() << "no disk-backed directory here (/tmp and the build tree are in memory)";
    for (auto& c : cases) {
        Tablespace* ts = nullptr;
        ASSERT_NO_FATAL_FAILURE(st::direct_space(c.aio, parent, 8, &ts, c.what));
        if (!ts) GTEST_SKIP() << "the test directory's file system refuses direct I/O";
        int fd = ts->files->fd;
        if (c.threads) st::start_threads(false, false);
        st::refuse_direct_fd = fd;
        int first_refusals = 0;
        for (int blk = 300; blk < 304; blk++) {
            char v = (char)('A' + blk - 300);
            if (c.threads) {
                Buffer* b = lock_space_buff(ts->id, blk, LOCK_X, LBF_NEW);
                mark(b, v);
                unlock_buff(b, 1, false);
                ASSERT_TRUE(flush_all_buffs()) << c.what;
            } else {
                alignas(4096) static char img[8192];
                memset(img, 0, sizeof img);
                memset(img + 100, v, 16);
                memset(img + 8000, v, 16);
                ASSERT_TRUE(write_blk(ts->id, blk, img, 8192)) << c.what;
            }
            EXPECT_TRUE(disk_has(fd, blk, v)) << c.what << " " << blk;
            if (blk == 300) first_refusals = st::direct_refusals.load();
        }
        // The first block's write met the refusal (a submission, then the
        // direct write it falls back to); none after it tried again.
        EXPECT_GE(first_refusals, 1) << c.what;
        EXPECT_EQ(st::direct_refusals.load(), first_refusals) << c.what;
        EXPECT_EQ(st::trace_count("IO_ERR", "datafile:/DATA/D1.DBF direct write refused"), 1) << c.what;
        st::teardown();
    }
}

}  // namespace
