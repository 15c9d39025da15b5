// Virtual temporary files: seeks, frames across swap-block and chunk
// boundaries, backward reads, growth by chunks and spilling through the swap
// buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/vfile.h"
#include "tests/storage/st_support.h"
#include "types/core/lmvar.h"

int lbuff_maint_pass();

namespace {

const int64_t CHUNK = 1 << 20, SWAP = 262144;

struct VFiles : testing::Test {
    Tablespace* temp = nullptr;
    void SetUp() override {
        st::setup(8, 1, false);
        temp = st::make_space("T1", SPACE_TEMP, 16);
    }
    void TearDown() override { st::teardown(); }
};

// An SRow of one text column of n bytes of c.
SRow* text_row(int n, char c, int& len) {
    static std::vector<std::string> keep;
    keep.emplace_back(n, c);
    LMVar cell{};
    cell.flags = VAR_NOT_NULL | VAR_OUT_LINE;
    cell.value.ptr = (void*)keep.back().data();
    cell.len = (uint32_t)n;
    return make_srow(&cell, 1, len);
}

std::string cell_bytes(LMVar& c) {
    const char* p = (c.flags & VAR_OUT_LINE) ? (const char*)c.value.ptr : c.value.bytes;
    return std::string(p, c.len);
}

TEST_F(VFiles, EmptyFileAndSeekClamps) {
    VFile* f = create_vfile(false);
    char b[4];
    EXPECT_EQ(vf_read(f, b, 4), 0);
    LMVar c{};
    EXPECT_FALSE(vf_read_row1(f, &c));
    std::vector<char> fifty(50, 'z');
    vf_write(f, fifty.data(), 50);
    struct Case {
        int64_t from, off;
        int whence;
        int64_t want;
    } cases[] = {{0, 100, 0, 50}, {5, -10, 1, 0}, {0, -5, 2, 45}, {20, 3, 7, 20}};
    for (auto& k : cases) {
        vf_seek(f, k.from, 0);
        EXPECT_EQ(vf_seek(f, k.off, k.whence), k.want);
    }
    delete_vfile(f);
}

TEST_F(VFiles, WritingAWholeChunkTakesASecondOneFirst) {
    int free0 = temp->free_chunk_num;
    VFile* f = create_vfile(false);
    std::vector<char> data(CHUNK);
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7);
    EXPECT_EQ(vf_write(f, data.data(), CHUNK), CHUNK);
    EXPECT_EQ(f->capacity, 2 * CHUNK);
    EXPECT_EQ(temp->free_chunk_num, free0 - 2);
    vf_seek(f, 0, 0);
    std::vector<char> back(CHUNK);
    EXPECT_EQ(vf_read(f, back.data(), CHUNK), CHUNK);
    EXPECT_EQ(back, data);
    delete_vfile(f);
    // The freed temporary stores keep their chunks; the next file reuses them.
    EXPECT_EQ(temp->free_chunk_num, free0 - 2);
    f = create_vfile(false);
    EXPECT_EQ(vf_write(f, data.data(), CHUNK), CHUNK);
    EXPECT_EQ(temp->free_chunk_num, free0 - 2);
    delete_vfile(f);
}

// Frames that straddle swap-block boundaries and the chunk boundary read
// back intact, forwards, by position and backwards.
TEST_F(VFiles, FramesAcrossBoundariesForwardsAndBackwards) {
    for (bool keep : {false, true}) {
        VFile* f = create_vfile(keep);
        std::vector<char> fill(3 * SWAP - 100, 'f');
        vf_write(f, fill.data(), (int64_t)fill.size());
        std::vector<SRow*> rows;
        std::vector<int64_t> pos;
        for (int i = 0; i < 7; i++) {
            int l;
            rows.push_back(text_row(50000 + i, (char)('a' + i), l));
            pos.push_back(vf_write_srow(f, rows.back()));
        }
        auto crosses = [&](int64_t edge) {
            for (size_t i = 0; i < pos.size(); i++)
                if (pos[i] < edge && pos[i] + srow_len(rows[i]) + 4 > edge) return true;
            return false;
        };
        EXPECT_TRUE(crosses(3 * SWAP));
        EXPECT_TRUE(crosses(CHUNK));
        LMVar c{};
        vf_seek(f, pos[0], 0);
        for (SRow* r : rows) {
            ASSERT_TRUE(vf_read_row(f, &c));
            EXPECT_EQ(cell_bytes(c), std::string((char*)r, srow_len(r)));
        }
        EXPECT_FALSE(vf_read_row(f, &c));
        ASSERT_TRUE(vf_pread_row(f, pos[5], &c));
        EXPECT_EQ(c.len, (uint32_t)srow_len(rows[5]));
        vf_seek(f, 0, 2);
        for (int i = 6; i >= 0; i--) {
            ASSERT_TRUE(vf_back_read_row(f, &c));
            EXPECT_EQ(cell_bytes(c), std::string((char*)rows[i], srow_len(rows[i])));
        }
        EXPECT_EQ(f->position, pos[0]);
        EXPECT_EQ(vf_skip_row(f, pos[0], 1), pos[1]);
        EXPECT_EQ(vf_skip_row(f, pos[6], -1), pos[5]);
        EXPECT_EQ(vf_skip_row(f, f->size, 1), -1);
        vf_release_buff(f);
        delete_vfile(f);
    }
}

TEST_F(VFiles, ShortImagesAreInlineLongerOnesInTheCellBuffer) {
    VFile* f = create_vfile(false);
    int l;
    LMVar one{};
    set_i1(&one, 9);
    SRow* tiny = make_srow(&one, 1, l);  // 5 bytes
    int64_t p8 = vf_write_srow1(f, tiny);
    SRow* nine = text_row(5, 'n', l);    // 9 bytes
    int64_t p9 = vf_write_srow1(f, nine);
    LMVar c{};
    ASSERT_TRUE(vf_pread_row(f, p8, &c));
    EXPECT_FALSE(c.flags & VAR_OUT_LINE);
    EXPECT_EQ(c.len, 5u);
    ASSERT_TRUE(vf_pread_row(f, p9, &c));
    EXPECT_TRUE(c.flags & VAR_OUT_LINE);
    EXPECT_EQ(c.len, 9u);
    EXPECT_EQ(((char*)c.value.ptr)[9], 0);
    delete_vfile(f);
}

// More data than the swap pool holds: the swap thread writes blocks out and
// reads bring them back.
TEST_F(VFiles, SpillBeyondTheSwapPool) {
    st::start_threads(false, false);
    VFile* f = create_vfile(false);
    const int64_t total = 6 * CHUNK;  // 24 swap blocks through 16 frames
    std::vector<uint32_t> piece(SWAP / 4 / 4);
    for (int64_t off = 0; off < total; off += (int64_t)piece.size() * 4) {
        for (size_t i = 0; i < piece.size(); i++) piece[i] = (uint32_t)(off / 4 + i);
        ASSERT_EQ(vf_write(f, piece.data(), (int64_t)piece.size() * 4), (int64_t)piece.size() * 4);
    }
    vf_seek(f, 0, 0);
    for (int64_t off = 0; off < total; off += (int64_t)piece.size() * 4) {
        ASSERT_EQ(vf_read(f, piece.data(), (int64_t)piece.size() * 4), (int64_t)piece.size() * 4);
        ASSERT_EQ(piece[0], (uint32_t)(off / 4));
        ASSERT_EQ(piece.back(), (uint32_t)(off / 4 + piece.size() - 1));
    }
    delete_vfile(f);
}

int lbuff_frees() {
    int frames, free_n, size;
    get_swap_mem_info(frames, free_n, size);
    return free_n;
}

// Swap blocks whose writes fail are written again only after a pause, not
// on every pass of the swap-buffer thread; once their space is taken out of
// service they are dropped, their frames come back and a thread waiting for
// one gets the block error.
TEST_F(VFiles, FailedSwapWritesPauseAndAreDroppedWithTheirSpace) {
    VFile* f = create_vfile(false);
    std::vector<char> data(3 * SWAP, 'q');
    vf_write(f, data.data(), (int64_t)data.size());  // three dirty swap blocks
    int free0 = lbuff_frees();
    st::fail_write_fd = temp->files->fd;
    auto pass = [] {
        lbuff_maint_pass();
        wait_wb_finish();  // no write-back thread: the writes are served here
    };
    for (int i = 0; i < 50; i++) pass();
    EXPECT_EQ(st::failed_pwrites, 3);
    sys_clock += 1000;
    pass();
    EXPECT_EQ(st::failed_pwrites, 6);  // retried once the pause is over

    sys_clock += 1000;
    lbuff_maint_pass();  // three writes queued, not served yet
    int32_t blk = f->curr_store->chunk_no * blocks_per_chunk();
    int32_t space = temp->id;
    std::atomic<Thd*> thd{nullptr};
    std::atomic<bool> done{false};
    Buffer* got = (Buffer*)1;
    struct Arg {
        std::atomic<Thd*>* thd;
        std::atomic<bool>* done;
        Buffer** got;
        int32_t space, blk;
    } arg{&thd, &done, &got, space, blk};
    st::Thread* w = st::spawn(
        [](void* p) {
            Arg* a = (Arg*)p;
            *a->thd = curr_thd();
            *a->got = lock_space_lbuff(a->space, a->blk, LOCK_X, 0);
            if (*a->got) unlock_lbuff(*a->got, 1);
            *a->done = true;
        },
        &arg);
    ASSERT_TRUE(st::wait_for([&] { return thd.load() && thd.load()->state == 2; }));
    temp->media_error = 1;
    wait_wb_finish();
    ASSERT_TRUE(st::join_within(w));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(lbuff_frees(), free0 + 3);
    vf_seek(f, 0, 0);
    char b[16];
    EXPECT_EQ(st::err_of([&] { vf_read(f, b, 16); }), ERR_BLK_ERROR);
    temp->media_error = 0;
    st::fail_write_fd = -1;
    delete_vfile(f);
}

// Rewriting the middle of a temporary file, across a swap-block boundary
// and with its blocks written out and read back, keeps both ends.
TEST_F(VFiles, RewritingTheMiddleKeepsBothEnds) {
    st::start_threads(false, false);
    VFile* f = create_vfile(false);
    const int64_t total = 5 * CHUNK;  // more than the swap pool holds
    std::vector<char> data(total);
    for (int64_t i = 0; i < total; i++) data[i] = (char)(i * 31 + 7);
    ASSERT_EQ(vf_write(f, data.data(), total), total);
    const int64_t at = 2 * SWAP - 1000, n = 5000;
    std::vector<char> mid(n, 'M');
    vf_seek(f, at, 0);
    ASSERT_EQ(vf_write(f, mid.data(), n), n);
    EXPECT_EQ(f->size, total);
    memcpy(data.data() + at, mid.data(), n);
    std::vector<char> back(total);
    vf_seek(f, 0, 0);
    ASSERT_EQ(vf_read(f, back.data(), total), total);
    EXPECT_TRUE(back == data);
    delete_vfile(f);
}

// A frame write that raises (no chunk left for the file) gives the file its
// own keep_buff back and holds no swap block; a file whose first store
// cannot be made is refused.
TEST_F(VFiles, FailedWritesAndCreationsLeaveNothingHeld) {
    st::teardown();
    st::setup(8, 1, false);
    // Ten chunks that cannot grow: the allocator keeps eight back, so the
    // file gets one.
    temp = st::make_space("T1", SPACE_TEMP, 10, 10);
    VFile* f = create_vfile(false);
    std::vector<char> fill(CHUNK - 100, 'f');
    ASSERT_EQ(vf_write(f, fill.data(), (int64_t)fill.size()), (int64_t)fill.size());
    int len = 0;
    SRow* row = text_row(300, 'r', len);
    EXPECT_EQ(st::err_of([&] { vf_write_srow(f, row); }), 974);
    EXPECT_FALSE(f->keep_buff);
    EXPECT_EQ(f->held_buff, nullptr);
    EXPECT_EQ(st::err_of([&] { create_vfile(false); }), 974);
    delete_vfile(f);
}

TEST_F(VFiles, DeletedWithTheThreadsTemporaryResources) {
    VFile* f = create_vfile(false);
    Thd* t = curr_thd();
    EXPECT_EQ(t->cleanup_list.next, (XList*)f);
    f->release(f);
    EXPECT_TRUE(xlist_empty(&t->cleanup_list));
}

}  // namespace
