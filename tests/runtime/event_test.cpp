// Event centre: reporting order, a failing handler, and the choice between a
// tablespace and a block media error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/store.h"

namespace {

std::vector<std::string> seen;
int fail_kind;

void record(SysEvent* ev) {
    char buf[64];
    switch (ev->kind) {
    case EV_OLD_TRANS: snprintf(buf, sizeof(buf), "old %llu", (unsigned long long)ev->u.old_trans.tid); break;
    case EV_XLOG_REWIND: snprintf(buf, sizeof(buf), "rewind"); break;
    case EV_NODE_DEAD: snprintf(buf, sizeof(buf), "dead %d", ev->u.node_dead.node); break;
    case EV_STORE_ERR:
        snprintf(buf, sizeof(buf), "store %u/%u %d", ev->u.store.gsto_no, ev->u.store.sto_no, ev->u.store.code);
        break;
    case EV_DSYNC_ERR:
        snprintf(buf, sizeof(buf), "dsync %u/%u %d %d", ev->u.dsync.gsto_no, ev->u.dsync.sto_no, ev->u.dsync.code,
                 ev->u.dsync.arg);
        break;
    default: snprintf(buf, sizeof(buf), "%d %d/%d", ev->kind, ev->u.space.space, ev->u.space.block); break;
    }
    seen.push_back(buf);
    if (ev->kind == fail_kind) lm_raise(3, 1);
}

class EventCentre : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        init_event_center();
        for (int k = 1; k <= EV_KIND_MAX; k++) set_event_handler(k, record);
    }
    void SetUp() override {
        seen.clear();
        fail_kind = 0;
        process_events();
        seen.clear();
    }
};

}  // namespace

TEST_F(EventCentre, QueuedEventsAreHandledInOnePassInReportingOrder) {
    report_old_trans(77);
    report_xlog_rewind();
    report_node_dead(3);
    report_block_error(4, 9);
    Store st = {};
    st.store_no = 12;
    st.gsto_no = 5;
    report_store_error(&st, 40);
    report_dsync_error(&st, 41, 2);
    process_events();
    EXPECT_EQ(seen, (std::vector<std::string>{"old 77", "rewind", "dead 3", "8 4/9", "store 5/12 40", "dsync 5/12 41 2"}));
    EXPECT_EQ(events_head, nullptr);
    EXPECT_EQ(events_tail, nullptr);
}

TEST_F(EventCentre, AFailingHandlerDropsItsEventAndLeavesTheRestQueued) {
    fail_kind = EV_XLOG_REWIND;
    report_old_trans(1);
    report_xlog_rewind();
    report_old_trans(2);
    EXPECT_THROW(process_events(), LMEx);
    EXPECT_EQ(seen, (std::vector<std::string>{"old 1", "rewind"}));
    process_events();
    EXPECT_EQ(seen, (std::vector<std::string>{"old 1", "rewind", "old 2"}));
}

TEST_F(EventCentre, MediaErrorMarksTheSpaceOrTheBlock) {
    // A space of two files of 100 blocks each; the first chunk holds
    // g_chunk_size / g_blk_size blocks. Data files are named by database
    // paths: /EVT is mapped to a temporary directory that holds only the
    // first file.
    char root[] = "/tmp/lm_event_XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::string top = root;
    ASSERT_EQ(mkdir((top + "/BIN").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/SETUP").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((top + "/data").c_str(), 0700), 0);
    load_mount_info((top + "/BIN").c_str());
    add_mount("/EVT", (top + "/data").c_str());
    int fd = open((top + "/data/file1").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    DataFile f2 = {};
    f2.name = (char*)"/EVT/file2";
    f2.blocks = 100;
    DataFile f1 = {};
    f1.name = (char*)"/EVT/file1";
    f1.blocks = 100;
    f1.next = &f2;
    static Tablespace ts;
    ts.files = &f1;
    ts.id = 7;
    all_spaces[7] = &ts;
    int save_mode = ioerr_report_mode;
    int64_t save_chunk = g_chunk_size;
    int32_t save_blk = g_blk_size;
    g_blk_size = 8192;
    g_chunk_size = 10 * 8192;
    struct Case {
        int mode;
        uint8_t media_error;
        int block;
        const char* want;  // "" when nothing is queued
    } cases[] = {
        {1, 0, 50, "2 7/50"},    // mode 1: the whole space
        {0, 0, 50, "8 7/50"},    // mode 0: the block
        {0, 0, 5, "2 7/5"},      // in the first chunk: the whole space
        {0, 0, 150, "2 7/150"},  // its file's path fails the check
        {0, 0, 200, ""},         // beyond the last file
        {1, 1, 50, ""},          // already marked failed
    };
    for (const Case& c : cases) {
        seen.clear();
        ioerr_report_mode = c.mode;
        ts.media_error = c.media_error;
        report_space_error(7, c.block);
        process_events();
        std::string got = seen.empty() ? "" : seen[0];
        EXPECT_EQ(got, c.want) << c.mode << " " << c.block;
    }
    report_space_error(8, 1);  // no such space
    process_events();
    all_spaces[7] = nullptr;
    ioerr_report_mode = save_mode;
    g_chunk_size = save_chunk;
    g_blk_size = save_blk;
    std::string rm = "rm -rf " + top;
    ASSERT_EQ(system(rm.c_str()), 0);
}

namespace {

long rss_kib() {
    FILE* f = fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
    if (f) fclose(f);
    return kib;
}

}  // namespace

// What a burst of work freed into the C heap goes back to the kernel once
// the server is idle: not while a task runs or before 5 idle seconds, and
// then without touching what is still held. The blocks come from the C
// library's own allocator (this test program's allocator is the sanitizer's,
// which the server's trim does not concern).
TEST(IdleHeap, FreedMemoryGoesBackOnceIdle) {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    auto c_malloc = (void* (*)(size_t))dlsym(libc, "malloc");
    auto c_free = (void (*)(void*))dlsym(libc, "free");
    ASSERT_TRUE(c_malloc && c_free);
    std::vector<void*> blocks;
    for (int i = 0; i < 24 << 10; i++) {
        void* p = c_malloc(4000);
        ASSERT_NE(p, nullptr);
        memset(p, 1, 4000);
        blocks.push_back(p);
    }
    // Held above the freed blocks, so that the heap cannot give them back
    // by lowering its top.
    char* held = (char*)c_malloc(64);
    memset(held, 7, 64);
    for (void* p : blocks) c_free(p);
    long freed = rss_kib();

    int64_t now = 1000000;
    __atomic_store_n(&task_running_num, 1, __ATOMIC_SEQ_CST);
    EXPECT_FALSE(trim_idle_heap(now));
    __atomic_store_n(&task_running_num, 0, __ATOMIC_SEQ_CST);
    EXPECT_FALSE(trim_idle_heap(now + 4));
    EXPECT_GT(rss_kib(), freed - 16 * 1024);
    EXPECT_TRUE(trim_idle_heap(now + 5));
    long trimmed = rss_kib();
    EXPECT_LT(trimmed, freed - 48 * 1024) << freed << " KiB before, " << trimmed << " after";
    // A task seen again starts the idle time again.
    __atomic_store_n(&task_running_num, 1, __ATOMIC_SEQ_CST);
    EXPECT_FALSE(trim_idle_heap(now + 10));
    __atomic_store_n(&task_running_num, 0, __ATOMIC_SEQ_CST);
    EXPECT_FALSE(trim_idle_heap(now + 12));
    for (int i = 0; i < 64; i++) EXPECT_EQ(held[i], 7);
    c_free(held);
    dlclose(libc);
}
