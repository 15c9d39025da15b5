// Checkpoints: the slot ring and its wrap, smooth checkpoints retiring only
// old slots, forced ones, their events and the position stored in the
// control file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/ctl.h"
#include "runtime/config.h"
#include "runtime/startup.h"
#include "tests/support/test_files.h"
#include "tests/transaction/tx_support.h"
#include "transaction/checkpoint.h"
#include "transaction/redo.h"

namespace {

struct Ckpt : testing::Test {
    void SetUp() override { tx::setup(8, 1); }
    void TearDown() override { tx::teardown(); }
};

uint64_t put(int n) {
    std::vector<char> b((size_t)n, 'c');
    uint16_t type = 200;
    memcpy(b.data(), &type, 2);
    return reg_redo_item(b.data(), n);
}

uint64_t stored_position() {
    std::string ctl = read_file(tx::os_path("/CATA/LUMO.CTL"));
    uint64_t p = 0;
    if (ctl.size() >= 48) memcpy(&p, ctl.data() + 40, 8);
    return p;
}

std::string events() { return read_file(tx::dir() + "/LMLOG/EVENT.LOG", ""); }

TEST(CkptClock, NewerAcrossTheWrap) {
    EXPECT_TRUE(clock_newer(5, 0xFFFFFFF0u));
    EXPECT_FALSE(clock_newer(0xFFFFFFF0u, 5));
    EXPECT_TRUE(clock_newer(200, 100));
}

TEST_F(Ckpt, FullRingSkipsNewSlots) {
    for (int i = 0; i < 800; i++) create_checkpoint();
    EXPECT_EQ(719u, max_chk_no);  // 718 slots in use, the ring keeps 2 free
    EXPECT_NE(std::string::npos,
              read_file(tx::dir() + "/LMLOG/TRACE.LOG", "").find("Create delay checkpoint item failure for wrapped"));
}

TEST_F(Ckpt, SmoothRetiresOnlyOldSlots) {
    checkpoint_delay = 15;
    int64_t t0 = 60 * 1000000;  // minute 1,000,000
    std::vector<uint64_t> at;
    for (int m = 0; m < 5; m++) {
        sys_time = t0 + m * 60;
        put(1000);
        at.push_back(xlog_put_pos);
        create_checkpoint();
    }
    sys_time = t0 + 16 * 60;  // slots of minutes 0 and 1 are 15 minutes old
    smoothly_checkpoint();
    EXPECT_EQ(at[1], g_ctl_var.chkpt_xpos);
    EXPECT_EQ(at[1], stored_position());
    EXPECT_EQ(3u, min_chk_no);
    EXPECT_NE(std::string::npos, events().find("CKPT1")) << events();
    smoothly_checkpoint();  // nothing older: the position stays
    EXPECT_EQ(at[1], g_ctl_var.chkpt_xpos);
}

TEST_F(Ckpt, ForcedFullCheckpointGoesToTheEnd) {
    create_checkpoint();
    put(5000);
    forcibly_checkpoint(true);
    EXPECT_EQ(xlog_put_pos, g_ctl_var.chkpt_xpos);
    EXPECT_EQ(xlog_put_pos, stored_position());
    EXPECT_EQ(min_chk_no, max_chk_no);  // every slot retired
    EXPECT_EQ(xlog_wrt_pos, xlog_put_pos);  // the redo before it is on disk
    std::string ev = events();
    EXPECT_NE(std::string::npos, ev.find("Checkpoint(")) << ev;
    // A forced non-full checkpoint within one file of the put position and
    // with no slot to retire leaves the position.
    uint64_t p = g_ctl_var.chkpt_xpos;
    put(100);
    forcibly_checkpoint(false);
    EXPECT_EQ(p, g_ctl_var.chkpt_xpos);
}

// The thread's second between smooth checkpoints starts the forced one as
// soon as the log holds more than a file past the checkpoint position, before
// the barrier (a third of a file later) would stop the writers; within a
// file it leaves the position.
TEST_F(Ckpt, AnOrdinarySecondCheckpointsALogGrownPastAFile) {
    forcibly_checkpoint(true);
    uint64_t p = g_ctl_var.chkpt_xpos;
    while (xlog_put_pos < p + (uint64_t)x_file_size / 2) put(60000);
    chkpt_maint_tick(1);
    EXPECT_EQ(p, g_ctl_var.chkpt_xpos);
    while (xlog_put_pos <= p + (uint64_t)x_file_size + 60000) put(60000);
    ASSERT_EQ(xlog_barriar, 0);
    chkpt_maint_tick(1);
    EXPECT_GT(g_ctl_var.chkpt_xpos, p + (uint64_t)x_file_size);
    EXPECT_EQ(g_ctl_var.chkpt_xpos, stored_position());
}

}  // namespace

// A block that cannot be written ends the checkpoint with its error; the
// position stays where it was (the block's changes are after it).
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include <fcntl.h>

namespace {

TEST_F(Ckpt, FailedBlockWriteKeepsTheOldPosition) {
    g_chunk_size = 1 << 20;
    size_per_chunk = 1;
    def_file_step_size = 1;
    datafile_use_aio = false;
    write_back_thd_num = 1;
    sys_clock = 100000;
    init_space_mgr();
    init_datafile_mgr();
    init_buff_mgr(4);
    init_buff_io();
    TFile f{(char*)"/DATA/CK.DBF", -1, 8 << 20, 1 << 20};
    Tablespace* ts = create_tablespace("CK", &f, 1, SPACE_DATA);
    ASSERT_NE(nullptr, ts);
    forcibly_checkpoint(true);
    uint64_t before = g_ctl_var.chkpt_xpos;

    Buffer* b = lock_space_buff(ts->id, 20, LOCK_X, LBF_NEW);
    ASSERT_NE(nullptr, b);
    put(200);  // the block's change
    unlock_buff(b, 0, true);
    int full = open("/dev/full", O_WRONLY);
    int saved = dup(ts->files->fd);
    dup2(full, ts->files->fd);
    try {
        forcibly_checkpoint(true);
        ADD_FAILURE() << "no error";
    } catch (LMEx&) {
    }
    EXPECT_EQ(before, g_ctl_var.chkpt_xpos);
    EXPECT_EQ(before, stored_position());
    dup2(saved, ts->files->fd);
    close(saved);
    close(full);
    curr_thd()->res_num = 0;
}

}  // namespace
