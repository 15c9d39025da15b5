// The redo log: framing across pages and files, reading back both ways, the
// position check, the writer's cache, group, barrier and persistence cases,
// strict commit, archive copies and moves, resizing, and an injected write or
// sync failure (in a child process).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "transaction/checkpoint.h"
#include "tests/support/test_files.h"
#include "tests/support/test_thd.h"
#include "tests/transaction/tx_support.h"
#include "transaction/redo.h"
#include "transaction/redo_int.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {

std::vector<char> body_of(int n, uint16_t type = 200, char fill = 'x') {
    std::vector<char> b((size_t)n, fill);
    memcpy(b.data(), &type, 2);
    memset(b.data() + 4, 0, 4);
    return b;
}

uint64_t put(int n, uint16_t type = 200, char fill = 'x') {
    std::vector<char> b = body_of(n, type, fill);
    return reg_redo_item(b.data(), n);
}

// A thread that runs f attached as a server thread.
template <class F>
std::thread attached(F f) {
    return std::thread([f] {
        lm_test_attach_thread(9);
        f();
        lm_test_detach_thread();
    });
}

// Waits up to 120 s for every thread of ts to count itself done, then
// joins them. One never released ends the run: it cannot be joined.
void join_released(std::vector<std::thread>& ts, std::atomic<int>& done, const char* who) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (done.load() < (int)ts.size() && std::chrono::steady_clock::now() < end) usleep(1000);
    if (done.load() < (int)ts.size()) {
        ADD_FAILURE() << (int)ts.size() - done.load() << " of " << ts.size() << " threads (" << who
                      << ") were never released";
        abort();
    }
    for (auto& t : ts) t.join();
}

// Every record put (its position and fill) reads back from the files whole,
// len(fill) bytes long, once everything is flushed.
template <class Len>
void expect_whole(std::vector<std::pair<uint64_t, char>> recs, Len len) {
    flush_redo_log(0);
    std::sort(recs.begin(), recs.end());
    for (auto& [at, fill] : recs) {
        uint64_t p = at;
        char* b = (char*)read_x(1, p);
        ASSERT_NE(b, nullptr) << at;
        int n = len(fill);
        EXPECT_EQ(xnext(at, n), p) << at;
        EXPECT_EQ(std::string(b + 8, (size_t)n - 8), std::string((size_t)n - 8, fill)) << at;
        mc_free(b);
    }
}

std::string file_bytes(int phys) { return read_file(tx::os_path(phys ? "/REDO/REDO2.LOG" : "/REDO/REDO1.LOG")); }

struct Redo : testing::Test {
    void SetUp() override { tx::setup(1, 1); }
    void TearDown() override {
        data_persistence = 0;
        cache_undo_wrt = 1;
        curr_thd()->undo_wrt = 0;
        curr_thd()->dbc = nullptr;
        tx::teardown();
    }
};

TEST(RedoPosition, CheckAddsTheTwoHalves) {
    struct {
        uint64_t pos;
        uint32_t check;
    } cases[] = {{0, 0}, {7, 7}, {(5ull << 32) + 7, 12}, {0xFFFFFFFFull + (1ull << 32), 0}};
    for (auto& c : cases) EXPECT_EQ(c.check, xpos_check(c.pos)) << c.pos;
}

// A record whose leading length starts on the last byte of a page, one that
// ends exactly at a page end, one that crosses into the second file: all read
// back forward and backward, and sit on disk at their offsets.
TEST_F(Redo, FramingAcrossPagesAndFilesReadsBothWays) {
    std::vector<std::pair<uint64_t, int>> recs;
    auto add = [&](int n) { recs.push_back({put(n, 200, (char)('a' + recs.size())), n}); };
    add(32763);                 // ends at 32767
    add(100);                   // leading length split over pages 0 and 1
    add(65536 - 32871 - 4);     // ends exactly at 65536
    add(10);                    // starts a fresh page
    while (xlog_put_pos + 40000 < 1048576) add(40000);
    add(60000);                 // crosses from REDO1.LOG into REDO2.LOG
    add(20);
    ASSERT_EQ(32767u, recs[1].first);
    ASSERT_EQ(65536u, recs[3].first);
    flush_redo_log(0);
    EXPECT_GE(xlog_wrt_pos, xlog_put_pos);

    std::string f1 = file_bytes(0);
    ASSERT_EQ((size_t)1 << 20, f1.size());
    EXPECT_EQ(100, (uint8_t)f1[32767]);  // low length byte ends page 0
    EXPECT_EQ(0, (uint8_t)f1[32768]);    // high byte opens page 1
    EXPECT_EQ(g_ctl_var.last_xfn, 1);    // the first file was filled

    uint64_t pos = 0;
    for (auto& r : recs) {
        ASSERT_EQ(r.first, pos);
        char* b = (char*)read_x(1, pos);
        ASSERT_NE(b, nullptr) << r.first;
        EXPECT_EQ('a' + (&r - &recs[0]), b[r.second - 1]);
        uint32_t check;
        memcpy(&check, b + 4, 4);
        EXPECT_EQ(xpos_check(r.first), check);
        mc_free(b);
    }
    EXPECT_EQ(nullptr, read_x(1, pos));  // zeros after the end
    for (size_t i = recs.size(); i-- > 0;) {
        char* b = (char*)read_x(-1, pos);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(recs[i].first, pos);
        mc_free(b);
    }
    // Backward from a position that is not a record end: lengths differ.
    uint64_t mid = recs[1].first + 50;
    EXPECT_EQ(nullptr, read_x(-1, mid));
}

// A redo file is made with holes; the writer fills them with real zeros
// ahead of its writes (so a later sync writes no block allocation), and only
// in the file it writes: the bytes read back are the records and zeros.
TEST_F(Redo, WriterFillsTheHolesAheadOfItsWrites) {
    auto first_hole = [](int phys) {
        int fd = open(tx::os_path(phys ? "/REDO/REDO2.LOG" : "/REDO/REDO1.LOG").c_str(), O_RDONLY);
        off_t h = lseek(fd, 0, SEEK_HOLE);
        close(fd);
        return (int64_t)h;
    };
    if (first_hole(1) != 0) GTEST_SKIP() << "the file system shows no holes";
    uint64_t q = put(100, 200, 'q');
    flush_redo_log(0);
    EXPECT_EQ(first_hole(0), (int64_t)1 << 20);  // the whole (1 MB) file, not only the page written
    EXPECT_EQ(first_hole(1), 0);                 // the next file is left alone until written
    std::string f1 = file_bytes(0);
    ASSERT_EQ((size_t)1 << 20, f1.size());
    EXPECT_EQ('q', f1[q + 2 + 99]);
    EXPECT_EQ(std::string(f1.size() - (q + 104), '\0'), f1.substr(q + 104));
    char* b = (char*)read_x(1, q);
    ASSERT_NE(b, nullptr);
    mc_free(b);
    EXPECT_EQ(nullptr, read_x(1, q));  // zeros end the stream as before
}

// A file the archiver moved away is replaced by a new one, all holes: when
// the writer comes round to it again, it fills that file's holes ahead of
// its writes too (it knows the descriptor changed).
TEST_F(Redo, TheMovedFilesSuccessorGetsItsZerosAhead) {
    constexpr uint64_t MB = 1 << 20;
    auto first_hole = [](int phys) {
        int fd = open(tx::os_path(phys ? "/REDO/REDO2.LOG" : "/REDO/REDO1.LOG").c_str(), O_RDONLY);
        off_t h = lseek(fd, 0, SEEK_HOLE);
        close(fd);
        return (int64_t)h;
    };
    if (first_hole(1) != 0) GTEST_SKIP() << "the file system shows no holes";
    log_archive_mode = 2;
    uint64_t f = xlog_put_pos / MB;
    int phys = (int)(f % 2);
    while (xlog_put_pos / MB == f) put(30000);
    flush_redo_log(0);
    ASSERT_TRUE(tx::wait_for([] { return archiving_fn == -1; }));
    ASSERT_EQ(first_hole(phys), 0);  // the new file in place of the moved one
    while (xlog_put_pos / MB < f + 2) put(30000);
    put(100);
    flush_redo_log(0);
    ASSERT_TRUE(tx::wait_for([] { return archiving_fn == -1; }));
    EXPECT_EQ(first_hole(phys), (int64_t)MB);
    log_archive_mode = 0;
}

// read_xdata puts the length before the body and refuses a zero check that
// read_x lets pass; after the file changes under the cache, repin_xbuff reads
// the pages again, or clears them when nothing is archived.
TEST_F(Redo, DataReadsAndRepinnedPages) {
    put(100);
    uint64_t q = put(100, 200, 'q');
    flush_redo_log(0);
    uint64_t p = q;
    char* b = (char*)read_xdata(1, p);
    ASSERT_NE(nullptr, b);
    uint16_t len;
    memcpy(&len, b, 2);
    EXPECT_EQ(100, len);
    EXPECT_EQ(0, b[2] | b[3]);
    EXPECT_EQ('q', b[4 + 99]);
    mc_free(b);

    // Zero the record's check on disk; the cache still holds the old page.
    int fd = open(tx::os_path("/REDO/REDO1.LOG").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(4, pwrite(fd, zero, 4, (off_t)(q + 2 + 4)));
    close(fd);
    int32_t saved = log_archive_mode;
    log_archive_mode = 1;
    repin_xbuff(q);
    struct {
        int direction;
        bool as_data, found;
    } cases[] = {{1, false, true}, {1, true, false}, {0, true, true}};
    for (auto& c : cases) {
        uint64_t at = q;
        void* r = c.as_data ? read_xdata(c.direction, at) : read_x(c.direction, at);
        EXPECT_EQ(c.found, r != nullptr) << c.direction << c.as_data;
        if (r) mc_free(r);
    }
    log_archive_mode = 0;
    repin_xbuff(0);
    uint64_t start = 0;
    EXPECT_EQ(nullptr, read_x(1, start)) << "cleared pages read as the end";
    log_archive_mode = saved;
}

// After the stream passes over a file again, the bytes at its start belong to
// a position two file sizes later and fail the position check.
TEST_F(Redo, StaleRecordsFailThePositionCheck) {
    uint64_t first = put(1000);
    std::vector<uint64_t> second_pass;
    while (xlog_put_pos < 2 * 1048576 + 200000) {
        uint64_t p = put(30000);
        if (p >= 2 * 1048576) second_pass.push_back(p);
    }
    flush_redo_log(0);
    ASSERT_FALSE(second_pass.empty());
    for (uint64_t live : second_pass) {
        // Two file sizes earlier the same bytes frame a record, whose check
        // belongs to the later position.
        uint64_t p = live, stale = live - 2 * 1048576;
        void* b = read_x(1, p);
        ASSERT_NE(nullptr, b);
        mc_free(b);
        EXPECT_EQ(nullptr, read_x(1, stale)) << live;
    }
    uint64_t pos = first;
    EXPECT_EQ(nullptr, read_x(1, pos));
}

TEST_F(Redo, StrictCommitReturnsOnlyOnceItsRecordIsOnDisk) {
    Thd* t = curr_thd();
    t->dbc = (DBC*)1;  // a session, whose setting the parameter gives
    strictly_commit = true;
    tx_model->begin_trans(false);
    uint64_t tid = t->curr_trans->l_tid;
    tx_model->commit_trans(t->curr_trans);
    uint64_t end = xlog_put_pos;
    EXPECT_GE(xlog_wrt_pos, end);
    strictly_commit = false;
    // The commit record is in the file: type 80 with the id at body + 32.
    std::string f = file_bytes(0);
    bool found = false;
    for (size_t p = 0; p + 44 <= end && !found; p++) {
        uint16_t n, type;
        uint64_t l;
        memcpy(&n, f.data() + p, 2);
        memcpy(&type, f.data() + p + 2, 2);
        memcpy(&l, f.data() + p + 2 + 32, 8);
        found = n == 40 && type == XTYPE_COMMIT && l == tid;
    }
    EXPECT_TRUE(found);
}

// A sync that takes long (a busy disk) holds back no record from the files:
// records put while the syncer's fdatasync waits reach the files with the
// writer's next pass, so a killed process keeps them, while xlog_wrt_pos
// stays below them, as no sync covers them yet; once the sync ends a flush
// covers everything. (A sync the writer makes itself, before the syncer
// serves, is let through.)
TEST_F(Redo, RecordsReachTheFilesWhileASyncWaits) {
    static std::atomic<int> state;  // 0 running, 1 a sync waits, 2 let go
    state = 0;
    struct Restore {
        int (*fn)(int);
        ~Restore() {
            state = 2;
            xlog_sync_fn = fn;
        }
    } restore{xlog_sync_fn};
    xlog_sync_fn = [](int fd) {
        Thd* t = curr_thd();
        int idle = 0;
        if (t && t->thd_type == THD_XLOG_SYNC && state.compare_exchange_strong(idle, 1))
            for (int i = 0; i < 120000 && state.load() == 1; i++) usleep(1000);  // at most 120 s
        return fdatasync(fd);
    };
    auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(60); };
    uint64_t a = 0;
    for (auto end = deadline(); state.load() == 0 && std::chrono::steady_clock::now() < end;) {
        a = put(100, 200, 'a');  // until the syncer takes a sync
        usleep(2000);
    }
    ASSERT_EQ(state.load(), 1) << "no sync of the syncer";
    uint64_t b = put(100, 200, 'b');
    auto in_file = [&](uint64_t pos, char fill) {
        std::string f = file_bytes(0);
        return f.size() >= pos + 102 && f.substr(pos + 2 + 8, 92) == std::string(92, fill);
    };
    for (auto end = deadline(); !in_file(b, 'b') && std::chrono::steady_clock::now() < end;) usleep(1000);
    EXPECT_TRUE(in_file(b, 'b')) << "a record put during a sync stays out of the file";
    EXPECT_TRUE(in_file(a, 'a'));
    EXPECT_EQ(state.load(), 1);
    EXPECT_LT(xlog_wrt_pos, xnext(b, 100));
    state = 2;
    flush_redo_log(0);
    EXPECT_GE(xlog_wrt_pos, xnext(b, 100));
}

// Several sessions waiting for the disk at once share syncs (a sync covers
// every hand-over made while the last one ran), and still none returns before a
// sync covers its record: the position it waited for is below xlog_wrt_pos
// when it returns, every round.
TEST_F(Redo, GroupedWaitersReturnOnlyOnceTheirRecordsAreSynced) {
    static std::atomic<int> syncs;
    syncs = 0;
    struct Restore {
        int (*fn)(int);
        ~Restore() { xlog_sync_fn = fn; }
    } restore{xlog_sync_fn};
    xlog_sync_fn = [](int fd) {
        syncs++;
        usleep(1000);  // a slow disk, so that rounds overlap
        return fdatasync(fd);
    };
    constexpr int kThreads = 6, kRounds = 25;
    std::atomic<int> early{0}, done{0};
    std::vector<std::thread> ts;
    for (int c = 0; c < kThreads; c++)
        ts.push_back(attached([&, c] {
            for (int i = 0; i < kRounds; i++) {
                uint64_t pos = put(100, 200, (char)('a' + c));
                flush_redo_log(0);
                if (__atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST) < xnext(pos, 100)) early++;
            }
            done++;
        }));
    join_released(ts, done, "a waiter");
    EXPECT_EQ(early.load(), 0);
    EXPECT_GT(syncs.load(), 0);
}

// Committers run the writer's pass and the sync themselves when the writer
// and the syncer are idle, racing the writer's own passes (a pump of records
// that wait for nothing keeps it busy) and each other. No waiter returns
// before a sync that began after its record was written (the sync hook
// notes how far the written bytes reached when each sync began), and every
// record reads back from the files, in order, whole. On a quiet log a
// committer syncs on its own thread.
TEST_F(Redo, CommittersOwnPassesRaceTheWriterAndReturnOnlyOnceSynced) {
    static std::atomic<uint64_t> synced_from;  // xlog_pw_pos at the start of the latest sync
    static std::atomic<int> own_syncs;         // syncs run on a committer's thread
    synced_from = 0;
    own_syncs = 0;
    struct Restore {
        int (*fn)(int);
        ~Restore() { xlog_sync_fn = fn; }
    } restore{xlog_sync_fn};
    xlog_sync_fn = [](int fd) {
        uint64_t pw = __atomic_load_n(&xlog_pw_pos, __ATOMIC_SEQ_CST);
        if (curr_thd() && curr_thd()->thd_type != THD_XLOG_SYNC && curr_thd()->thd_type != THD_XLOG_WRITE) own_syncs++;
        usleep(300);  // a slow disk, so that passes meet syncs
        int r = fdatasync(fd);
        uint64_t cur = synced_from.load();
        while (cur < pw && !synced_from.compare_exchange_weak(cur, pw)) {
        }
        return r;
    };
    // A quiet log: the committer's own thread syncs (the writer may be in
    // one of its idle passes now and then: a few tries).
    for (int i = 0; i < 50 && own_syncs.load() == 0; i++) {
        put(100, 200, 'q');
        flush_redo_log(0);
        usleep(1000);
    }
    EXPECT_GT(own_syncs.load(), 0) << "no committer synced on its own";

    constexpr int kThreads = 6, kRounds = 30;
    std::mutex m;
    std::vector<std::pair<uint64_t, char>> recs;
    std::atomic<int> early{0}, done{0};
    std::atomic<bool> pumping{true};
    std::thread pump = attached([&] {
        for (int i = 0; pumping.load() && i < 2000; i++) {
            uint64_t p = put(60, 200, 'p');
            {
                std::lock_guard<std::mutex> g(m);
                recs.push_back({p, 'p'});
            }
            sem_post(&xlog_wrt_sema);
            usleep(200);
        }
    });
    std::vector<std::thread> ts;
    for (int c = 0; c < kThreads; c++)
        ts.push_back(attached([&, c] {
            for (int i = 0; i < kRounds; i++) {
                char fill = (char)('a' + c);
                uint64_t pos = put(100, 200, fill);
                {
                    std::lock_guard<std::mutex> g(m);
                    recs.push_back({pos, fill});
                }
                flush_redo_log(0);
                if (synced_from.load() < xnext(pos, 100) ||
                    __atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST) < xnext(pos, 100))
                    early++;
            }
            done++;
        }));
    join_released(ts, done, "a waiter");
    pumping = false;
    pump.join();
    EXPECT_EQ(early.load(), 0);
    expect_whole(recs, [](char fill) { return fill == 'p' ? 60 : 100; });
}

// Strict committers (commit records whose committer waits for their sync,
// put as the end of a transaction puts them: the commit, the undo head's
// reset after it, then the wait for the reset's position) share syncs: a
// sync first writes every record put so far, or waits for the strict
// committers on their way within a bound, and a committer whose records a
// sync in progress covers rides it. One whose record is put but that never
// waits for it (the straggler here) holds no other commit back for good.
// Every committer still returns only after a sync that began once its
// records were written, and every record reads back from the files, whole.
TEST_F(Redo, GatheredStrictCommittersReturnOnlyOnceSynced) {
    static std::atomic<uint64_t> synced_from;  // xlog_pw_pos at the start of the latest sync
    synced_from = 0;
    struct Restore {
        int (*fn)(int);
        ~Restore() { xlog_sync_fn = fn; }
    } restore{xlog_sync_fn};
    xlog_sync_fn = [](int fd) {
        uint64_t pw = __atomic_load_n(&xlog_pw_pos, __ATOMIC_SEQ_CST);
        usleep(300);  // a slow disk, so that committers meet syncs
        int r = fdatasync(fd);
        uint64_t cur = synced_from.load();
        while (cur < pw && !synced_from.compare_exchange_weak(cur, pw)) {
        }
        return r;
    };
    constexpr int kThreads = 8, kRounds = 30, kThen = 24;
    std::mutex m;
    std::vector<std::pair<uint64_t, char>> recs;  // the records put after each commit
    std::atomic<int> early{0}, done{0};
    std::atomic<bool> straggling{true};
    auto commit = [&](uint64_t tid, char fill, bool waits) {
        TransCtl c = {};
        c.l_tid = tid;
        std::vector<char> then = body_of(kThen, 200, fill);
        uint64_t at = xlog_reg_trans_commit_then(&c, then.data(), kThen, true);
        {
            std::lock_guard<std::mutex> g(m);
            recs.push_back({at, fill});
        }
        if (!waits) return;
        flush_redo_log(at);
        uint64_t end = xnext(at, kThen);
        if (synced_from.load() < end || __atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST) < end) early++;
    };
    std::thread straggler = attached([&] {
        for (uint64_t i = 1; straggling.load() && i < 4000; i++) {
            commit(1000000 + i, 's', false);
            usleep(300);
        }
    });
    std::vector<std::thread> ts;
    for (int k = 0; k < kThreads; k++)
        ts.push_back(attached([&, k] {
            for (int i = 0; i < kRounds; i++) commit((uint64_t)(k + 1) * 1000 + (uint64_t)i, (char)('a' + k), true);
            done++;
        }));
    join_released(ts, done, "a strict committer");
    straggling = false;
    straggler.join();
    EXPECT_EQ(early.load(), 0);
    expect_whole(recs, [](char) { return kThen; });
}

// The waiters a sync releases are woken as a group: the releaser wakes the
// first, which wakes the rest by their bits on one shared word. With more
// committers than bits (40 threads, 32 bits: some share one) and syncs slow
// enough to gather large groups, every waiter still returns, none before a
// sync that began after its record was written, and a shared bit never
// ends a wait that is not released.
TEST_F(Redo, GroupsWokenTogetherReturnOnlyOnceSyncedAndNoneIsLeftAsleep) {
    static std::atomic<uint64_t> synced_from;  // xlog_pw_pos at the start of the latest sync
    static std::atomic<int> syncs;
    static std::atomic<int> delay_us;
    struct Restore {
        int (*fn)(int);
        ~Restore() { xlog_sync_fn = fn; }
    } restore{xlog_sync_fn};
    xlog_sync_fn = [](int fd) {
        uint64_t pw = __atomic_load_n(&xlog_pw_pos, __ATOMIC_SEQ_CST);
        syncs++;
        usleep((useconds_t)delay_us.load());
        int r = fdatasync(fd);
        uint64_t cur = synced_from.load();
        while (cur < pw && !synced_from.compare_exchange_weak(cur, pw)) {
        }
        return r;
    };
    struct Case {
        int threads, rounds, sync_us;
    } cases[] = {{3, 40, 200}, {40, 10, 1000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.threads);
        synced_from = 0;
        syncs = 0;
        delay_us = k.sync_us;
        std::atomic<int> early{0}, done{0};
        std::vector<std::thread> ts;
        for (int c = 0; c < k.threads; c++)
            ts.push_back(attached([&, c] {
                for (int i = 0; i < k.rounds; i++) {
                    uint64_t end = xnext(put(100, 200, (char)('a' + c % 26)), 100);
                    flush_redo_log(0);
                    if (synced_from.load() < end || __atomic_load_n(&xlog_wrt_pos, __ATOMIC_SEQ_CST) < end) early++;
                }
                done++;
            }));
        join_released(ts, done, "a waiter");
        EXPECT_EQ(early.load(), 0);
        // Groups formed: far fewer syncs than commits.
        if (k.threads > 32) {
            EXPECT_LT(syncs.load(), k.threads * k.rounds / 4);
        }
    }
}

// A commit record's time is taken under the lock that orders the stream and
// never goes back: a roll-forward to a time stops at the first commit past
// it, and every commit after that one is later still.
TEST_F(Redo, CommitTimesRiseInStreamOrder) {
    uint64_t from = xlog_put_pos;
    // Four committers at once: a time taken before the ordering lock would
    // come out of order where two of them meet.
    tx::Worker w[4];
    for (tx::Worker& x : w)
        x.start([] {
            for (int i = 0; i < 50; i++) {
                tx_model->begin_trans(false);
                tx_model->commit_trans(curr_thd()->curr_trans);
            }
        });
    for (tx::Worker& x : w) ASSERT_EQ(x.join(), 0);
    int64_t last = 0;
    int commits = 0;
    for (uint64_t p = from;;) {
        void* rec = read_x(1, p);
        if (!rec) break;
        uint16_t type;
        int64_t when;
        memcpy(&type, rec, 2);
        memcpy(&when, (char*)rec + 8, 8);
        mc_free(rec);
        if (type != XTYPE_COMMIT) continue;
        EXPECT_GT(when, last) << "commit " << commits;
        last = when;
        commits++;
    }
    EXPECT_EQ(commits, 200);
}

// A clock set back across a clean restart (no roll-forward reads the last
// run's commits): the next run's commits still get later times. Each run is
// a child of its own, as each start is a process of its own.
TEST(RedoRestart, CommitTimesRiseAcrossACleanRestart) {
    char tmpl[] = "/tmp/lm_txclock_XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::string where = home + "/db", last = home + "/last";
    mkdir(where.c_str(), 0770);
    auto last_commit_time = [] {
        uint64_t p = xlog_put_pos;
        for (;;) {
            void* rec = read_x(-1, p);
            if (!rec) return (int64_t)0;
            uint16_t type;
            int64_t when;
            memcpy(&type, rec, 2);
            memcpy(&when, (char*)rec + 8, 8);
            mc_free(rec);
            if (type == XTYPE_COMMIT) return when;
        }
    };
    auto commit_one = [] {
        tx_model->begin_trans(false);
        tx_model->commit_trans(curr_thd()->curr_trans);
    };
    auto stop_cleanly = [] {
        Thd* t = curr_thd();
        if (t->curr_trans != t->own_trans) bind_trans_thd(t, t->own_trans);
        tm_clean_trans(t->own_trans);
        close_redo_log();
        close_ctl();
    };
    // The last run: its clock an hour ahead of the next one's.
    int st = tx::in_child([&] {
        tx::setup_in(where, 1, 1, true);
        redo_seen_commit_time(((int64_t)time(nullptr) + g_sys_timez + 3600) * 1000000);
        commit_one();
        write_file(last, std::to_string(last_commit_time()));
        stop_cleanly();
    });
    ASSERT_EQ(st, 0);
    int64_t before = std::stoll(read_file(last, "0"));
    ASSERT_GT(before, 0);
    // The next run commits after a clean start.
    st = tx::in_child([&] {
        tx::setup_in(where, 1, 1, false);
        commit_one();
        int64_t after = last_commit_time();
        stop_cleanly();
        _exit(after > before ? 0 : 1);
    });
    EXPECT_EQ(st, 0) << "a commit after the restart took a time before the last run's";
    std::filesystem::remove_all(home);
}

TEST(RedoLimit, StopsBeforeTheFirstCommitPastIt) {
    // Records as the stream holds them: begin (79: time at 16, tid at 40)
    // and commit (80: time at 8, 0 when an earlier build wrote it; tid at 32).
    struct Rec {
        uint16_t type;
        int64_t time;
        uint64_t tid;
        uint32_t len = 48;  // the record's length (a begin holds 48 bytes, a commit 40)
    };
    auto make = [](const Rec& r) {
        std::vector<char> b(48, 0);
        memcpy(b.data(), &r.type, 2);
        memcpy(b.data() + (r.type == XTYPE_BEGIN ? 16 : 8), &r.time, 8);
        memcpy(b.data() + (r.type == XTYPE_BEGIN ? 40 : 32), &r.tid, 8);
        return b;
    };
    struct Case {
        const char* what;
        uint64_t stop_time, stop_tid;
        std::vector<Rec> recs;
        int stop;  // index of the record stopped at, -1 for none
    } cases[] = {
        {"a commit at the time", 100, 0, {{79, 50, 1}, {80, 99, 1}, {79, 60, 2}, {80, 100, 2}}, 3},
        {"a begin past the time does not stop", 100, 0, {{79, 150, 2}, {80, 99, 1}, {80, 160, 2}}, 2},
        {"no limit", 0, 0, {{79, 50, 1}, {80, 500, 1}}, -1},
        {"an untimed commit after a begin past the time", 100, 0, {{79, 50, 1}, {80, 0, 1}, {79, 120, 2}, {80, 0, 2}}, 3},
        {"an untimed commit with no begin before it", 100, 0, {{80, 0, 1}}, -1},
        {"the number: the first commit above it", 0, 5, {{79, 1, 6}, {79, 2, 5}, {80, 3, 5}, {80, 4, 6}}, 3},
        {"the number: a commit at it passes", 0, 5, {{80, 9, 5}, {80, 9, 4}}, -1},
        // Records too short for their fields hold no time or number.
        {"a commit too short for its fields", 100, 3, {{80, 200, 9, 39}, {80, 200, 9, 40}}, 1},
        {"a begin too short for its time", 100, 0, {{79, 150, 1, 47}, {80, 0, 1}, {79, 150, 1}, {80, 0, 1}}, 3},
    };
    for (const Case& c : cases) {
        RedoLimit l;
        l.stop_time = c.stop_time;
        l.stop_tid = c.stop_tid;
        int stop = -1;
        for (size_t i = 0; i < c.recs.size() && stop < 0; i++) {
            std::vector<char> b = make(c.recs[i]);
            if (redo_limit_reached(l, b.data(), c.recs[i].len)) stop = (int)i;
        }
        EXPECT_EQ(stop, c.stop) << c.what;
    }
}

TEST_F(Redo, ReadOnlyTransactionWritesNothing) {
    uint64_t before = xlog_put_pos;
    tx_model->begin_trans(true);
    EXPECT_TRUE(curr_thd()->curr_trans->no_begin_rec);
    tx_model->commit_trans(curr_thd()->curr_trans);
    EXPECT_EQ(before, xlog_put_pos);
}

TEST_F(Redo, NoRedoPersistenceOnlyAdvancesPositions) {
    data_persistence = 2;
    uint64_t before = xlog_put_pos;
    EXPECT_EQ(0u, put(100));
    EXPECT_EQ(before + 104, xlog_put_pos);
    tx_model->begin_trans(false);
    tx_model->commit_trans(curr_thd()->curr_trans);  // begin and commit records
    EXPECT_EQ(before + 104 + 52 + 44, xlog_put_pos);
    flush_redo_log(0);
}

// Undo-data records cached by the undo log reach the stream together with the
// change that follows (check 0), or never with cache_undo_wrt 2.
TEST_F(Redo, CachedUndoRecordsJoinTheNextChange) {
    struct Case {
        int mode;
        bool kept;
    } cases[] = {{1, true}, {2, false}};
    for (const Case& c : cases) {
        cache_undo_wrt = c.mode;
        uint64_t start = xlog_put_pos;
        curr_thd()->undo_wrt = 1;
        EXPECT_EQ(0u, put(50, 201));
        curr_thd()->undo_wrt = 0;
        uint64_t change = put(60, 202);
        EXPECT_EQ(c.kept ? start + 54 : start, change) << c.mode;
        flush_redo_log(0);
        uint64_t pos = start;
        if (c.kept) {
            char* u = (char*)read_x(1, pos);
            ASSERT_NE(nullptr, u);
            uint32_t check;
            memcpy(&check, u + 4, 4);
            EXPECT_EQ(0u, check);
            mc_free(u);
        }
        char* b = (char*)read_x(1, pos);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(202, *(uint16_t*)b);
        mc_free(b);
    }
}

// Pairs registered in one take while other threads register pairs and
// single records and the writer writes: the stream read back from the files
// is gapless, every record whole with the check of its position, and each
// pair's second record follows its first at once.
TEST_F(Redo, PairsStayAdjacentAmongConcurrentRegistrants) {
    uint64_t start = xlog_put_pos;
    // Some 700 KB: within the test log's first file (read back from it).
    constexpr int kThreads = 6, kRounds = 150;
    struct Rec {
        uint64_t at;
        int n;
        char fill;
    };
    std::mutex m;
    std::vector<Rec> recs;
    std::vector<std::pair<uint64_t, uint64_t>> pairs;  // first, second
    std::atomic<int> done{0};
    std::vector<std::thread> ts;
    for (int c = 0; c < kThreads; c++)
        ts.push_back(attached([&, c] {
            for (int i = 0; i < kRounds; i++) {
                // Sizes that put records across page ends now and then.
                int n1 = 44 + (i * 37 + c * 11) % 300, n2 = 40 + (i * 53 + c * 7) % 2000;
                char f1 = (char)('a' + c), f2 = (char)('A' + c);
                if (i % 3 == 2) {
                    uint64_t p = put(n1, 200, f1);
                    std::lock_guard<std::mutex> g(m);
                    recs.push_back({p, n1, f1});
                    continue;
                }
                std::vector<char> a = body_of(n1, 200, f1), b = body_of(n2, 201, f2);
                uint64_t pos[2];
                bool ok = reg_redo_pair(a.data(), n1, b.data(), n2, pos);
                std::lock_guard<std::mutex> g(m);
                EXPECT_TRUE(ok);
                recs.push_back({pos[0], n1, f1});
                recs.push_back({pos[1], n2, f2});
                pairs.push_back({pos[0], pos[1]});
                if (i % 16 == 0) sem_post(&xlog_wrt_sema);
            }
            done++;
        }));
    for (auto& t : ts) t.join();
    ASSERT_EQ(kThreads, done.load());
    for (auto& [first, second] : pairs) {
        auto it = std::find_if(recs.begin(), recs.end(), [&](const Rec& r) { return r.at == first; });
        ASSERT_NE(it, recs.end());
        EXPECT_EQ(xnext(first, it->n), second) << first;
    }
    flush_redo_log(0);
    release_idle_xbuffs();  // read back from the files, not the pool
    std::sort(recs.begin(), recs.end(), [](const Rec& x, const Rec& y) { return x.at < y.at; });
    uint64_t pos = start;
    for (const Rec& r : recs) {
        ASSERT_EQ(r.at, pos) << "a gap or an overlap";
        char* b = (char*)read_x(1, pos);
        ASSERT_NE(b, nullptr) << r.at;
        EXPECT_EQ(xnext(r.at, r.n), pos);
        uint32_t check;
        memcpy(&check, b + 4, 4);
        EXPECT_EQ(xpos_check(r.at), check);
        EXPECT_EQ(std::string(b + 8, (size_t)r.n - 8), std::string((size_t)r.n - 8, r.fill)) << r.at;
        mc_free(b);
    }
    EXPECT_EQ(xlog_put_pos, pos);
}

// A pair where one record at a time is the rule: nothing registered, the
// caller goes one by one; without redo both lengths still count.
TEST_F(Redo, PairFallsBackOrOnlyCounts) {
    std::vector<char> a = body_of(50, 200), b = body_of(60, 201);
    uint64_t pos[2] = {1, 1};
    struct Case {
        int persistence;
        uint8_t undo_wrt;
        int n1;
        bool registered;
        uint64_t advance;
    } cases[] = {
        {0, 1, 50, false, 0},           // the thread caches undo data
        {0, 0, 4, false, 0},            // a length no record has
        {0, 0, 50, true, 50 + 60 + 8},
        {2, 0, 50, true, 50 + 60 + 8},  // no redo: positions only (last: see TearDown)
    };
    for (const Case& c : cases) {
        data_persistence = c.persistence;
        curr_thd()->undo_wrt = c.undo_wrt;
        uint64_t before = xlog_put_pos;
        EXPECT_EQ(c.registered, reg_redo_pair(a.data(), c.n1, b.data(), 60, pos)) << c.persistence;
        EXPECT_EQ(before + c.advance, xlog_put_pos);
        if (c.registered && c.persistence == 0) {
            EXPECT_EQ(before, pos[0]);
            EXPECT_EQ(before + 54, pos[1]);
        } else {
            EXPECT_EQ(0u, pos[0]);
            EXPECT_EQ(0u, pos[1]);
        }
    }
    flush_redo_log(0);
}

TEST_F(Redo, GroupOfThreeIsFramedByMarkers) {
    std::vector<char> a = body_of(28, 43), b = body_of(28, 43), c = body_of(28, 43);
    XGroupItem i3{nullptr, c.data()}, i2{&i3, b.data()}, i1{&i2, a.data()};
    uint64_t begin = reg_xgroup(&i1);
    EXPECT_EQ(begin + 28 + 96 + 28, xlog_put_pos);
    flush_redo_log(0);
    uint64_t pos = begin;
    char* m = (char*)read_x(1, pos);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(XTYPE_GRP_BEGIN, *(uint16_t*)m);
    EXPECT_EQ(96u, *(uint32_t*)(m + 20));
    mc_free(m);
    for (int i = 0; i < 3; i++) mc_free(read_x(1, pos));
    m = (char*)read_x(1, pos);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(XTYPE_GRP_END, *(uint16_t*)m);
    mc_free(m);
}

TEST_F(Redo, BarrierRisesWhenTheLogOutrunsTheCheckpoint) {
    EXPECT_EQ(0, xlog_barriar);
    while (xlog_put_pos < 1048576 * 4 / 3 + 10000) put(30000);
    flush_redo_log(0);
    flush_redo_log(0);  // a pass after the put position passed the limit
    EXPECT_EQ(1, xlog_barriar);
    forcibly_checkpoint(false);  // more than a file behind: jumps to the end
    EXPECT_EQ(xlog_put_pos, g_ctl_var.chkpt_xpos);
    put(10);
    flush_redo_log(0);
    EXPECT_EQ(0, xlog_barriar);
}

TEST_F(Redo, NewSizeTakesEffect) {
    set_redo_size(1);  // unchanged: nothing
    EXPECT_EQ(1048576, x_file_size);
    put(100);
    set_redo_size(2);
    EXPECT_EQ(2 * 1048576, x_file_size);
    struct stat st;
    ASSERT_EQ(0, stat(tx::os_path("/REDO/REDO2.LOG").c_str(), &st));
    EXPECT_EQ(2 * 1048576, st.st_size);
    EXPECT_EQ(xlog_put_pos, g_ctl_var.chkpt_xpos);  // forced full checkpoint
}

TEST_F(Redo, FilledFilesAreArchivedByCopyOrMove) {
    for (int mode : {1, 2}) {
        log_archive_mode = mode;
        int64_t file_no = (int64_t)(xlog_put_pos / 1048576);
        while (xlog_put_pos / 1048576 == (uint64_t)file_no) put(30000);
        flush_redo_log(0);
        ASSERT_TRUE(tx::wait_for([] { return archiving_fn == -1; }));
        char* p = build_arch_path(mode, (int32_t)file_no);
        ASSERT_NE(nullptr, p);
        std::string arch = p;
        mc_free(p);
        char want[64];
        snprintf(want, sizeof want, "/REDO_M%d_N%03d_%05d.ARH", mode, (int)my_node_id, (int)file_no);
        EXPECT_NE(std::string::npos, arch.find(want)) << arch;
        std::string a = read_file(arch);
        EXPECT_EQ((size_t)1 << 20, a.size()) << mode;
        std::string online = file_bytes((int)(file_no % 2));
        EXPECT_EQ((size_t)1 << 20, online.size());
        if (mode == 1) {
            EXPECT_EQ(a, online);
        }
    }
    log_archive_mode = 0;
}

// A failed write or sync stops the server: no strict commit returns. Each
// case runs whole in a child (the writer thread must exist there).
TEST(RedoFailure, FailedWriteOrSyncStopsWithStatusThree) {
    struct Case {
        const char* what;
        bool fail_sync;
        int sessions;  // committing at once (a group for the syncer)
    } cases[] = {{"write", false, 1}, {"fdatasync", true, 1}, {"fdatasync of a group", true, 4}};
    char tmpl[] = "/tmp/lm_txfail_XXXXXX";
    std::string home = mkdtemp(tmpl);
    std::string marker = home + "/returned", where = home + "/dir";
    for (const Case& c : cases) {
        int st = tx::in_child([&] {
            tx::setup(1, 1);
            write_file(where, tx::dir());
            if (c.fail_sync) {
                xlog_sync_fn = [](int) {
                    errno = EIO;
                    return -1;
                };
            } else {
                int full = open("/dev/full", O_WRONLY);
                dup2(full, xlog_hfile[0]);
            }
            strictly_commit = true;
            auto commit = [&] {
                curr_thd()->dbc = (DBC*)1;
                tx_model->begin_trans(false);
                tx_model->commit_trans(curr_thd()->curr_trans);
                write_file(marker, "commit returned");
            };
            std::vector<std::thread> others;
            for (int i = 1; i < c.sessions; i++)
                others.emplace_back([&] {
                    lm_test_attach_thread(9);
                    commit();
                });
            commit();
            for (auto& t : others) t.join();
        });
        EXPECT_EQ(3, st) << c.what;
        EXPECT_EQ("<missing>", read_file(marker)) << c.what;
        std::string d = read_file(where, "");
        if (!d.empty()) std::filesystem::remove_all(d);
    }
    std::filesystem::remove_all(home);
}

}  // namespace

namespace {

// The pages of the pool given back after a start are forgotten, not lost:
// the records already written read back from the files both ways, and the
// log goes on into the released pages.
TEST_F(Redo, ReleasedPagesReadBackFromTheFiles) {
    std::vector<std::pair<uint64_t, int>> recs;
    auto add = [&](int n) { recs.push_back({put(n, 200, (char)('a' + recs.size() % 26)), n}); };
    for (int i = 0; i < 12; i++) add(9000 + 1000 * i);
    flush_redo_log(0);
    release_idle_xbuffs();
    for (int i = 0; i < 6; i++) add(20000);
    flush_redo_log(0);
    uint64_t pos = 0;
    for (size_t i = 0; i < recs.size(); i++) {
        ASSERT_EQ(recs[i].first, pos);
        char* b = (char*)read_x(1, pos);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ((char)('a' + i % 26), b[recs[i].second - 1]) << i;
        mc_free(b);
    }
    EXPECT_EQ(nullptr, read_x(1, pos));
    release_idle_xbuffs();
    for (size_t i = recs.size(); i-- > 0;) {
        char* b = (char*)read_x(-1, pos);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(recs[i].first, pos);
        EXPECT_EQ((char)('a' + i % 26), b[recs[i].second - 1]) << i;
        mc_free(b);
    }
}

}  // namespace
