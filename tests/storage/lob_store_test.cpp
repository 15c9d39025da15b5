// LOB store layout and records on one local store with 8 KiB blocks: the
// piece geometry, the bitmap and its allocation order, release counting,
// index entries, replay of the LOB redo records (and malformed ones), a
// write's before image seen by a reader and restored by rollback, and a
// copy that refuses local changes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/store_int.h"
#include "tests/storage/store_env.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

static void* read_logged(int, uint64_t& a) {
    for (auto& r : st::redo_log)
        if (r.pos == a) {
            void* p = mc_alloc(curr_mem(), (uint32_t)r.body.size());
            memcpy(p, r.body.data(), r.body.size());
            a += r.body.size() + 4;
            return p;
        }
    return nullptr;
}
static bool reader_set = (undo_redo_read = read_logged, true);

namespace {
int unlock_waits;
}
// The lock manager's wait for a transaction's end: the holder has ended
// once it returns.
int wait_unlock(uint64_t, int) {
    unlock_waits++;
    return 1;
}

namespace {

std::set<uint64_t> visible;
// A writer that commits right after a reader first asks about it.
uint64_t commits_when_asked = 0;
bool vis(uint64_t t) {
    if (t && t == commits_when_asked) {
        commits_when_asked = 0;
        visible.insert(t);
        return false;
    }
    return visible.count(t) > 0;
}
bool active(uint64_t) { return false; }
TxModel model;

struct LobStore : testing::Test {
    TransCtl* ctl = nullptr;
    Store* s = nullptr;
    const TxModel* saved = nullptr;
    void SetUp() override {
        se::open_db();
        ASSERT_EQ(g_blk_size, 8192);
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->cmd_undo_pos = -1;
        ctl->iso_level = 1;
        ctl->l_tid = 10;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        saved = tx_model;
        model = {};
        model.is_visible_trans = vis;
        model.is_active_trans_g = active;
        tx_model = &model;
        s = create_store(9, STYPE_LOB, COPY_MAJOR, 0, 0, 0, se::data1->id);
        ASSERT_TRUE(s);
    }
    void TearDown() override {
        tx_model = saved;
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        se::close_db();
    }
    std::vector<uint8_t> blk(int b) {
        Buffer* buf = lock_store_blk(s, (int16_t)b, LOCK_S);
        std::vector<uint8_t> v((uint8_t*)buf->frame, (uint8_t*)buf->frame + g_blk_size);
        unlock_buff(buf, 1, false);
        return v;
    }
    int32_t free_count() {
        auto b = blk(0);
        int32_t v;
        memcpy(&v, b.data() + 16, 4);
        return v;
    }
    uint8_t map(int i) { return blk(0)[20 + (size_t)i]; }
};

TEST_F(LobStore, GeometryBitmapAndAllocationOrder) {
    EXPECT_EQ(lob_piece_len(), 2045);
    EXPECT_EQ(lob_payload(), 2029);
    EXPECT_EQ(lob_fanout(), 253);
    int blocks = lob_chunk_blocks();
    EXPECT_EQ(free_count(), blocks * 4 - 4);
    EXPECT_EQ(map(blocks / 2 - 1), 0xF0);
    EXPECT_EQ(blk(0)[10] & 0x7F, 17);

    uint64_t out[5];
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(s, out, 5, got), 0);
    ASSERT_EQ(got, 5);
    const uint64_t want[5] = {make_lpos(9, 1, 0), make_lpos(9, 1, 1), make_lpos(9, 1, 2), make_lpos(9, 1, 3),
                              make_lpos(9, 2, 0)};
    for (int i = 0; i < 5; i++) EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_EQ(map(0), 0x1F);
    EXPECT_EQ(free_count(), blocks * 4 - 9);

    // Releasing a piece twice counts it once.
    ASSERT_EQ(loblet_free_blks(s, &out[1], 1), 0);
    ASSERT_EQ(loblet_free_blks(s, &out[1], 1), 0);
    EXPECT_EQ(free_count(), blocks * 4 - 8);
    EXPECT_EQ(map(0), 0x1D);

    // The whole chunk: every allocatable piece once, then none.
    std::vector<uint64_t> all((size_t)blocks * 4);
    ASSERT_EQ(loblet_alloc_blks(s, all.data(), blocks * 4, got), 0);
    EXPECT_EQ(got, blocks * 4 - 8);
    EXPECT_EQ(all[0], out[1]);
    for (int i = 0; i < got; i++) EXPECT_LT(lpos_blk(all[(size_t)i]), blocks);
    EXPECT_EQ(free_count(), 0);
    ASSERT_EQ(loblet_alloc_blks(s, all.data(), 1, got), 0);
    EXPECT_EQ(got, 0);
}

TEST_F(LobStore, UnformattedBitmapIsFormattedAtFirstAllocation) {
    zero_first_blk(s, 0);
    EXPECT_EQ(blk(0)[10] & 0x7F, 0);
    uint64_t p;
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(s, &p, 1, got), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(p, make_lpos(9, 1, 0));
    EXPECT_EQ(map(lob_chunk_blocks() / 2 - 1), 0xF0);
    EXPECT_EQ(free_count(), lob_chunk_blocks() * 4 - 5);
    EXPECT_FALSE(se::last_redo(34).empty());
}

TEST_F(LobStore, IndexEntries) {
    uint64_t p;
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(s, &p, 1, got), 0);
    ASSERT_EQ(loblet_init_meta(s, p), 0);
    uint64_t e[3] = {make_lpos(9, 5, 1), make_lpos(9, 6, 2), make_lpos(9, 7, 3)};
    ASSERT_EQ(loblet_reg_lob_idx(s, p, 250, e, 3), 0);
    uint64_t back[4] = {1, 1, 1, 1};
    ASSERT_EQ(loblet_get_lob_idx(s, p, 249, back, 4), 0);
    EXPECT_EQ(back[0], 0u);
    EXPECT_EQ(back[3], e[2]);
    uint64_t one = 0;
    ASSERT_EQ(loblet_get_lob_meta_idx(s, p, 251, one), 0);
    EXPECT_EQ(one, e[1]);
    // Past the piece's 253 entries: refused.
    EXPECT_EQ(st::err_of([&] { loblet_reg_lob_idx(s, p, 252, e, 2); }), ERR_INVALID_BLK);
    // The position of piece k of a LOB: direct, level-1, level-2, level-3.
    LobCtl c{};
    for (int k = 0; k < 8; k++) c.pieces[k] = make_lpos(9, 3, k % 4);
    uint64_t got8 = 7;
    get_lob_poss(&c, 7, &got8, 1);
    EXPECT_EQ(got8, c.pieces[7]);
}

TEST_F(LobStore, ReplayOfTheRedoRecords) {
    uint64_t out[5];
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(s, out, 5, got), 0);
    std::vector<uint8_t> r36 = se::last_redo(36);
    ASSERT_EQ(r36.size(), 28u);
    // Not newer than the block: skipped.
    uint8_t before = map(0);
    r36[24] = 0x01;
    EXPECT_EQ(redo_alloc_lob(r36.data()), 1);
    EXPECT_EQ(map(0), before);
    // Newer: applied.
    uint64_t lsn = s->lsn + 5;
    memcpy(r36.data() + 8, &lsn, 8);
    EXPECT_EQ(redo_alloc_lob(r36.data()), 1);
    EXPECT_EQ(map(0), 0x01);
    EXPECT_EQ(s->lsn, lsn);

    // 34 clears the whole map but the last byte's 0xF0.
    std::vector<uint8_t> r34(20, 0);
    r34[0] = 34;
    memcpy(r34.data() + 16, &s->store_no, 4);
    EXPECT_EQ(redo_init_lob_bmp(r34.data()), 1);
    EXPECT_EQ(map(0), 0);
    EXPECT_EQ(map(lob_chunk_blocks() / 2 - 1), 0xF0);
    EXPECT_EQ(free_count(), lob_chunk_blocks() * 4 - 4);

    // 39 reapplied gives the same bytes.
    const char data[] = "piece bytes";
    int w = 0;
    uint64_t at = out[0] | 40;
    ASSERT_EQ(loblet_write_data(s, &at, 1, data, 11, w, LOB_NO_UNDO), 0);
    std::vector<uint8_t> r39 = se::last_redo(39);
    auto img = blk(1);
    EXPECT_EQ(redo_lob_data(r39.data()), 1);
    EXPECT_EQ(redo_lob_data(r39.data()), 1);
    auto img2 = blk(1);
    EXPECT_EQ(memcmp(img.data() + 12, img2.data() + 12, (size_t)g_blk_size - 12), 0);

    // A record of a missing store: nothing, 0.
    std::vector<uint8_t> gone = r39;
    uint32_t none = 0x7FFFFFF;
    memcpy(gone.data() + 16, &none, 4);
    EXPECT_EQ(redo_lob_data(gone.data()), 0);

    // Malformed records never reach a block: 329.
    struct Bad {
        int type;
        int off, width;
        int64_t value;
    } bad[] = {
        {39, 22, 2, 4},        // piece 4
        {39, 20, 2, 0},        // block 0 is the bitmap
        {39, 24, 2, 2020},     // offset + len past the payload
        {39, 26, 2, 3000},     // len past the payload
        {35, 20, 2, 30000},    // block past the chunk
        {37, 22, 2, -1},       // piece -1
        {38, 24, 4, 250},      // first + n past the entries
        {36, 22, 2, 10000},    // map byte past the map
    };
    for (auto& b : bad) {
        std::vector<uint8_t> rec(b.type == 39 ? r39 : std::vector<uint8_t>(200, 0));
        rec[0] = (uint8_t)b.type;
        memcpy(rec.data() + 16, &s->store_no, 4);
        if (b.type != 39 && b.type != 36) {
            int16_t bp[2] = {1, 0};
            memcpy(rec.data() + 20, bp, 4);
        }
        if (b.type == 38) {
            int32_t n = 10;
            memcpy(rec.data() + 28, &n, 4);
        }
        memcpy(rec.data() + b.off, &b.value, (size_t)b.width);
        EXPECT_EQ(st::err_of([&] {
                      switch (b.type) {
                      case 35: redo_init_lob_meta(rec.data()); break;
                      case 36: redo_alloc_lob(rec.data()); break;
                      case 37: redo_set_lob_ctl(rec.data()); break;
                      case 38: redo_set_lob_idx(rec.data()); break;
                      default: redo_lob_data(rec.data()); break;
                      }
                  }),
                  ERR_BLK_ERROR)
            << b.type << " at " << b.off;
    }
}

TEST_F(LobStore, BeforeImageReadAndRollbackOfAWrite) {
    uint64_t p;
    int got = 0, w = 0;
    ASSERT_EQ(loblet_alloc_blks(s, &p, 1, got), 0);
    std::vector<char> old(2029), fresh(200, 'N');
    for (size_t i = 0; i < old.size(); i++) old[i] = (char)('a' + i % 26);
    ASSERT_EQ(loblet_write_data(s, &p, 1, old.data(), 2029, w, LOB_NO_UNDO), 0);
    ASSERT_EQ(w, 2029);
    auto hdr0 = blk(1);

    // Transaction 20 writes bytes [100, 300) with a before image.
    ctl->l_tid = 20;
    uint64_t at = p | 100;
    ASSERT_EQ(loblet_write_data(s, &at, 1, fresh.data(), 200, w, 0), 0);
    std::vector<uint8_t> item = st::redo_log[st::redo_log.size() - 2].body;
    ASSERT_EQ(item[0], 109);

    // A reader that sees 10 but not 20 reads the former bytes, also from a
    // start inside the changed range; one that sees 20 reads the new ones.
    visible = {10};
    std::vector<char> buf(400);
    uint64_t from = p | 150;
    EXPECT_EQ(loblet_read_data(s, &from, 1, buf.data(), 400), 400);
    EXPECT_EQ(memcmp(buf.data(), old.data() + 150, 400), 0);
    visible = {10, 20};
    EXPECT_EQ(loblet_read_data(s, &from, 1, buf.data(), 400), 400);
    EXPECT_EQ(memcmp(buf.data(), fresh.data(), 150), 0);

    // An item that cannot be read never hands out the newer bytes: 372
    // under repeatable read and serializable, a broken store otherwise.
    visible = {10};
    auto saved_reader = undo_redo_read;
    undo_redo_read = [](int, uint64_t&) -> void* { return nullptr; };
    for (int iso : {1, 2, 3}) {
        ctl->iso_level = (uint32_t)iso;
        EXPECT_EQ(st::err_of([&] { loblet_read_data(s, &from, 1, buf.data(), 400); }), iso >= 2 ? 372 : 23) << iso;
    }
    ctl->iso_level = 1;
    undo_redo_read = saved_reader;

    // Rollback restores exactly [100, 300) and the former header.
    EXPECT_EQ(undo_lob_data(item.data()), 1);
    auto after = blk(1);
    EXPECT_EQ(memcmp(after.data() + 12, hdr0.data() + 12, 16), 0);
    EXPECT_EQ(memcmp(after.data() + 28, old.data(), 2029), 0);
}

// The LobCtl's versions: a reader that cannot see the last saver reads the
// former length; a walk that meets an item of another kind raises.
TEST_F(LobStore, LobCtlBeforeImageAndForeignItem) {
    uint64_t p;
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(s, &p, 1, got), 0);
    LobCtl c{};
    c.undo_pos = -1;
    c.pieces[0] = p;
    c.piece_num = 1;
    c.length = 100;
    ASSERT_EQ(loblet_save_lob_ctl(s, &c, LOB_NO_UNDO), 0);
    ctl->l_tid = 20;
    c.length = 50;
    ASSERT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);
    visible = {10};
    LobCtl r{};
    ASSERT_EQ(loblet_open_lob(s, p, r, false), 0);
    EXPECT_EQ(r.length, 100u);
    visible = {10, 20};
    ASSERT_EQ(loblet_open_lob(s, p, r, false), 0);
    EXPECT_EQ(r.length, 50u);

    // The undo position now names a piece's item (kind 109): foreign.
    uint64_t at = p | 200;
    int w = 0;
    ctl->l_tid = 30;
    ASSERT_EQ(loblet_write_data(s, &at, 1, "xyz", 3, w, 0), 0);
    uint64_t data_item = st::redo_log[st::redo_log.size() - 2].pos;
    ASSERT_EQ(st::redo_log[st::redo_log.size() - 2].body[0], 109);
    Buffer* buf = lock_store_blk(s, (int16_t)lpos_blk(p), LOCK_X);
    memcpy((uint8_t*)buf->frame + 12 + lpos_piece(p) * lob_piece_len() + 16, &data_item, 8);
    unlock_buff(buf, 3, false);
    visible = {10};
    for (int iso : {1, 2}) {
        ctl->iso_level = (uint32_t)iso;
        EXPECT_EQ(st::err_of([&] { loblet_open_lob(s, p, r, false); }), iso >= 2 ? 372 : 23) << iso;
    }
    ctl->iso_level = 1;
}

// A writer that saved the LobCtl and wrote a piece twice commits while a
// reader walks its versions: the reader gets the version before that
// writer, never the writer's first, intermediate one.
TEST_F(LobStore, WriterCommittingDuringTheWalkHidesItsOwnVersions) {
    uint64_t p;
    int got = 0, w = 0;
    ASSERT_EQ(loblet_alloc_blks(s, &p, 1, got), 0);
    LobCtl c{};
    c.undo_pos = -1;
    c.pieces[0] = p;
    c.piece_num = 1;
    c.length = 100;
    ASSERT_EQ(loblet_save_lob_ctl(s, &c, LOB_NO_UNDO), 0);
    uint64_t data = p | 200;  // past the LobCtl's bytes
    ASSERT_EQ(loblet_write_data(s, &data, 1, std::string(100, 'a').data(), 100, w, LOB_NO_UNDO), 0);
    ctl->l_tid = 20;
    for (uint32_t len : {50u, 70u}) {
        c.length = len;
        ASSERT_EQ(loblet_save_lob_ctl(s, &c, 0), 0);
        ASSERT_EQ(loblet_write_data(s, &data, 1, std::string(100, len == 50 ? 'b' : 'c').data(), 100, w, 0), 0);
    }
    visible = {10};
    commits_when_asked = 20;
    LobCtl r{};
    ASSERT_EQ(loblet_open_lob(s, p, r, false), 0);
    EXPECT_EQ(r.length, 100u);
    visible = {10};
    commits_when_asked = 20;
    std::vector<char> buf(100);
    EXPECT_EQ(loblet_read_data(s, &data, 1, buf.data(), 100), 100);
    EXPECT_EQ(std::string(buf.data(), 100), std::string(100, 'a'));
    commits_when_asked = 0;
}

// The holder field keeps 24 bits of the claiming transaction's id: a second
// writer still waits for a holder whose id is above 2^24.
uint64_t active_id;
bool active_one(uint64_t t) { return t == active_id; }

TEST_F(LobStore, SecondWriterWaitsForAHolderAbove24Bits) {
    uint64_t p;
    int got = 0;
    ASSERT_EQ(loblet_alloc_blks(s, &p, 1, got), 0);
    LobCtl c{};
    c.undo_pos = -1;
    c.pieces[0] = p;
    c.piece_num = 1;
    ASSERT_EQ(loblet_save_lob_ctl(s, &c, LOB_NO_UNDO), 0);
    model.is_active_trans_g = active_one;
    visible = {10};
    const uint64_t first = (1ull << 24) + 5, second = (1ull << 24) + 9;
    ctl->l_tid = first;
    LobCtl r{};
    ASSERT_EQ(loblet_open_lob(s, p, r, true), 0);
    EXPECT_EQ(r.holder[2], 5);
    EXPECT_EQ(r.holder[0], 0);
    // The first writer is active: the second waits once for it, then
    // claims the LOB.
    active_id = first;
    unlock_waits = 0;
    ctl->l_tid = second;
    ASSERT_EQ(loblet_open_lob(s, p, r, true), 0);
    EXPECT_EQ(unlock_waits, 1);
    EXPECT_EQ(r.holder[2], 9);
    // A holder that is no longer active is passed over without a wait.
    active_id = 0;
    ctl->l_tid = first;
    ASSERT_EQ(loblet_open_lob(s, p, r, true), 0);
    EXPECT_EQ(unlock_waits, 1);
    model.is_active_trans_g = active;
}

// With no major copy a LOB neither opens as empty nor reads short: 847.
TEST_F(LobStore, NoMajorCopyRaises) {
    major_retry_num = 1;
    const uint64_t ids[] = {make_lpos(4000, 1, 0), make_lpos(TMP_STORE_BASE + 77, 1, 0)};
    for (uint64_t id : ids) {
        LobCtl c;
        EXPECT_EQ(st::err_of([&] { open_lob(c, id, false); }), 847) << id;
        char b[4];
        EXPECT_EQ(st::err_of([&] { read_lob(id, 0, b, 4); }), 847) << id;
    }
}

// The copy side of the replica messages: each change lands on a copy with
// the same redo record as the major copy's; op 56 with flags 2 writes no
// undo item and leaves the piece's undo position at -1; a store that is not
// a copy ignores them; a malformed payload of each operation is 329.
TEST_F(LobStore, ReplicaAppliersOnACopy) {
    set_store_state(s->store_no, COPY_COPY);
    const uint32_t g = s->gsto_no, no = s->store_no;
    auto le = [](std::string& b, uint64_t v, int width) {
        for (int i = 0; i < width; i++) b.push_back((char)(v >> (8 * i)));
    };
    const std::string id(36, '\0');
    // 52: map byte 0 and the free count.
    std::string m52;
    le(m52, 4000, 4), le(m52, 0, 4), le(m52, 0x1F, 1);
    on_sync_lob(52, g, no, m52.data(), (int)m52.size());
    EXPECT_EQ(map(0), 0x1F);
    EXPECT_EQ(free_count(), 4000);
    EXPECT_EQ(se::last_redo(36).size(), 28u);
    // 56 with flags 2: the bytes, no undo item, undo position -1.
    uint64_t at = make_lpos(g, 1, 2, 100);
    std::string m56 = id;
    le(m56, LOB_NO_UNDO, 4), le(m56, at, 8), le(m56, 5, 2);
    m56 += "hello";
    size_t before = st::redo_log.size();
    ctl->l_tid = 44;
    on_sync_lob(56, g, no, m56.data(), (int)m56.size());
    EXPECT_EQ(st::redo_log.size(), before + 1) << "an undo item was written";
    auto b1 = blk(1);
    const uint8_t* piece2 = b1.data() + 12 + 2 * lob_piece_len();
    int64_t undo;
    memcpy(&undo, piece2, 8);
    EXPECT_EQ(undo, -1);
    EXPECT_EQ(piece2[13], 44);
    EXPECT_EQ(std::string((const char*)piece2 + 16 + 100, 5), "hello");
    // Without flags 2 the before image is kept for the bound transaction.
    std::string m56u = id;
    le(m56u, 0, 4), le(m56u, at, 8), le(m56u, 2, 2);
    m56u += "HE";
    on_sync_lob(56, g, no, m56u.data(), (int)m56u.size());
    b1 = blk(1);
    memcpy(&undo, b1.data() + 12 + 2 * lob_piece_len(), 8);
    EXPECT_NE(undo, -1);
    EXPECT_EQ(st::redo_log[st::redo_log.size() - 2].body[0], 109);
    // 53, 55, 54: an index piece, two entries, a LobCtl.
    uint64_t ip = make_lpos(g, 3, 1);
    std::string m53;
    le(m53, ip, 8);
    on_sync_lob(53, g, no, m53.data(), (int)m53.size());
    std::string m55;
    le(m55, ip, 8), le(m55, 7, 4), le(m55, 2, 4), le(m55, 16, 2), le(m55, 111, 8), le(m55, 222, 8);
    on_sync_lob(55, g, no, m55.data(), (int)m55.size());
    uint64_t e[2];
    set_store_state(no, COPY_MAJOR);
    ASSERT_EQ(loblet_get_lob_idx(s, ip, 7, e, 2), 0);
    EXPECT_EQ(e[0], 111u);
    EXPECT_EQ(e[1], 222u);
    set_store_state(no, COPY_COPY);
    LobCtl c{};
    c.pieces[0] = make_lpos(g, 4, 0);
    c.length = 77;
    c.piece_num = 1;
    std::string m54 = id;
    le(m54, LOB_NO_UNDO, 2), le(m54, 120, 2);
    m54.append((const char*)&c, 120);
    on_sync_lob(54, g, no, m54.data(), (int)m54.size());
    auto b4 = blk(4);
    LobCtl back;
    memcpy(&back, b4.data() + 12 + 16, 120);
    EXPECT_EQ(back.length, 77u);
    EXPECT_EQ(back.undo_pos, -1);
    EXPECT_EQ(back.trans_id[5], 44);
    EXPECT_EQ(se::last_redo(37).size(), 144u);

    // Malformed payloads: 329, nothing changed.
    std::string bad52 = m52.substr(0, 4);
    le(bad52, 9999, 4), le(bad52, 1, 1);
    std::string bad55 = m55;
    bad55[16] = 24;  // byte count not 8 n
    std::string bad56 = m56;
    bad56[36 + 12] = (char)0xF0;  // len past the piece
    std::string bad54 = m54;
    bad54[38] = 100;  // LobCtl length not 120
    struct Bad {
        int op;
        std::string msg;
        int err;
    } bad[] = {{52, bad52, ERR_BLK_ERROR}, {52, m52.substr(0, 5), ERR_BLK_ERROR}, {54, bad54, ERR_BLK_ERROR},
               {55, bad55, ERR_BLK_ERROR}, {56, bad56, ERR_BLK_ERROR}, {56, m56.substr(0, 40), ERR_BLK_ERROR},
               {53, std::string(8, '\0'), ERR_INVALID_BLK}, {57, m52, ERR_BLK_ERROR}};
    for (auto& b : bad)
        EXPECT_EQ(st::err_of([&] { on_sync_lob(b.op, g, no, b.msg.data(), (int)b.msg.size()); }), b.err) << b.op;
    // Of another global store: 847.
    EXPECT_EQ(st::err_of([&] { on_sync_lob(52, g + 1, no, m52.data(), (int)m52.size()); }), 847);
    // Not a copy: ignored.
    set_store_state(no, COPY_MAJOR);
    std::string other;
    le(other, 1, 4), le(other, 0, 4), le(other, 0xFF, 1);
    on_sync_lob(52, g, no, other.data(), (int)other.size());
    EXPECT_EQ(map(0), 0x1F);
}

TEST_F(LobStore, CopyRefusesLocalChanges) {
    set_store_state(s->store_no, COPY_COPY);
    uint64_t p = make_lpos(9, 1, 0);
    int got = 5, w = 5;
    EXPECT_EQ(loblet_alloc_blks(s, &p, 1, got), 1132);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(loblet_free_blks(s, &p, 1), 1132);
    EXPECT_EQ(loblet_init_meta(s, p), 1132);
    EXPECT_EQ(loblet_write_data(s, &p, 1, "x", 1, w, 0), 1132);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(map(0), 0);
}

}  // namespace
