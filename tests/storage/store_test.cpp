// Local stores: control-record placement on disk, the life cycle of a store
// slot (free list, growth, chunk reuse, delayed drop, drop, free), the load
// of the store table past a damaged record, temporary stores, the store
// redo appliers' edge cases and the maintenance cycle's error handling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/config.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "storage/encryptor.h"
#include "storage/store.h"
#include "tests/storage/store_env.h"
#include "transaction/checkpoint.h"

namespace {

struct Stores : testing::Test {
    void SetUp() override {
        se::open_db();
        max_chk_no = 7;  // the checkpoint a drop records
    }
    void TearDown() override { se::close_db(); }
    Store* make(int space = 0) { return create_store(0, STYPE_ROWS, 1, 0, 0, 0, space ? space : se::data1->id); }
};

// Store n lies in block n / 102 at 12 + (n % 102) * 80 with 8 KiB blocks;
// the in-memory duplicate mask never reaches the disk.
TEST_F(Stores, ControlRecordPlacement) {
    ASSERT_EQ(g_blk_size, 8192);
    struct Case {
        uint32_t no;
        int32_t blk, off;
    } cases[] = {{101, 0, 8092}, {102, 1, 12}, {3, 0, 252}};
    for (auto& c : cases) {
        Store buf{};
        Store* slot = &store_batch_tab[0][c.no];
        slot->row_num = 4242;
        slot->lsn = 0x1122334455667788ull;
        slot->dup_mask = ~0ull;
        save_store_ctl(slot, true, false);
        std::vector<char> b = se::disk_blk(se::lsys->id, c.blk);
        memcpy(&buf, b.data() + c.off, 80);
        EXPECT_EQ(buf.store_no, c.no);
        EXPECT_EQ(buf.row_num, 4242);
        EXPECT_EQ(buf.lsn, 0x1122334455667788ull);
        EXPECT_EQ(buf.dup_mask, 0u) << c.no;
        auto rec = se::last_redo(13);
        ASSERT_EQ(rec.size(), 96u);
        EXPECT_EQ(memcmp(rec.data() + 16, b.data() + c.off, 80), 0);
    }
    // Reserved records and absent batches are never returned.
    for (uint32_t n : {0u, 1u, 2u, 70000u}) EXPECT_EQ(get_store(n), nullptr) << n;
}

TEST_F(Stores, CreationPopsInOrderAndGrowsByOneBatch) {
    EXPECT_EQ(free_store_num, 65533);
    EXPECT_EQ(make()->store_no, 3u);
    Store* s4 = make();
    EXPECT_EQ(s4->store_no, 4u);
    EXPECT_EQ(s4->lsn, 1u);
    EXPECT_EQ(s4->hot_blk_no, -1);
    EXPECT_TRUE(s4->mirror_flags & MIR_HEAD);
    EXPECT_EQ(make()->store_no, 5u);
    EXPECT_EQ(free_store_num, 65530);
    // An empty free list: one batch of 65536 more numbers, the first of them
    // handed out.
    store_batch_tab[0][2].next_no = 0;
    free_store_num = 0;
    Store* s = make();
    EXPECT_EQ(s->store_no, 65536u);
    EXPECT_EQ(store_batch_num, 2);
    EXPECT_EQ(free_store_num, 65535);
    EXPECT_EQ(store_batch_tab[0][2].next_no, 65537u);
    EXPECT_GE((int64_t)se::lsys->chunk_num * g_chunk_size, (int64_t)g_blk_size * (131072 / 102));
}

TEST_F(Stores, ChunklessStoreWritesItsOwnRedoType) {
    size_t before = st::redo_log.size();
    Store* s = create_store(0, STYPE_ROWS, 1, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->space_id, 0);
    EXPECT_EQ(s->chunk_no, 0);
    EXPECT_EQ(get_store(s->store_no), nullptr);
    ASSERT_EQ(st::redo_log.size(), before + 1);
    uint16_t type;
    memcpy(&type, st::redo_log.back().body.data(), 2);
    EXPECT_EQ(type, 96);
    EXPECT_EQ(st::redo_log.back().body.size(), 176u);
}

TEST_F(Stores, DropRecordsCheckpointAndFreeingWaitsForIt) {
    Store* s = make();
    uint32_t no = s->store_no;
    int32_t chunk = s->chunk_no;
    drop_store(no);
    EXPECT_EQ(store_state(s), COPY_INVALID);
    EXPECT_EQ(s->row_num, 7);
    EXPECT_EQ(s->chunk_no, chunk);
    EXPECT_EQ(store_batch_tab[0][1].next_no, no);
    EXPECT_EQ(store_batch_tab[0][1].head_or_tail_no, no);
    EXPECT_EQ(dropped_store_num, 1);
    drop_store(no);  // a second drop changes nothing
    EXPECT_EQ(dropped_store_num, 1);
    free_dropped_stores(7, false);
    EXPECT_EQ(store_state(s), COPY_INVALID) << "checkpoint 7 may still be replayed";
    free_dropped_stores(8, false);
    EXPECT_EQ(store_state(s), COPY_NONE);
    EXPECT_EQ(store_batch_tab[0][2].next_no, no);
    EXPECT_EQ(store_batch_tab[0][1].next_no, 0u);
    // The slot kept its chunk: the next creation in that space reuses it.
    Store* again = make();
    EXPECT_EQ(again->store_no, no);
    EXPECT_EQ(again->chunk_no, chunk);
    // The drop-everything form frees whatever its checkpoint.
    drop_store(no);
    free_dropped_stores(0xFFFFFFFFu, true);
    EXPECT_EQ(store_batch_tab[0][2].next_no, no);
}

TEST_F(Stores, KeptChunkOfAnotherSpaceIsFreedAndAMediaErrorChunkNeverReused) {
    Store* s = make(se::data1->id);
    uint32_t no = s->store_no;
    int32_t free1 = se::data1->free_chunk_num;
    drop_store(no);
    free_dropped_stores(0xFFFFFFFFu, true);
    Store* t = make(se::data2->id);
    EXPECT_EQ(t->store_no, no);
    EXPECT_EQ(t->space_id, se::data2->id);
    EXPECT_EQ(se::data1->free_chunk_num, free1 + 1);
    EXPECT_TRUE(st::has_trace("OV_APPEND", "want space"));
    int32_t bad = t->chunk_no;
    t->mirror_flags |= MIR_MEDIA_ERROR;
    drop_store(no);
    free_dropped_stores(0xFFFFFFFFu, true);
    EXPECT_EQ(store_batch_tab[no >> 16][no & 0xFFFF].chunk_no, 0);
    Store* u = make(se::data2->id);
    EXPECT_EQ(u->store_no, no);
    EXPECT_NE(u->chunk_no, bad);
}

TEST_F(Stores, DelayedDropFallsDueInItsMinute) {
    Store* s = create_store(5, STYPE_ROWS, 1, 0, 0, 0, se::data1->id);
    my_sys_tick = 0;
    int64_t majors = get_major_num();
    delay_drop_store(s->store_no);
    EXPECT_EQ(get_major_num(), majors - 1);
    EXPECT_EQ(delay_drop_slots[16], (int32_t)s->store_no);
    EXPECT_EQ(store_state(s), COPY_COPY);
    EXPECT_TRUE(s->store_flags & STO_DELAY_DROP);
    EXPECT_EQ(store_batch_tab[0][0].next_no, s->store_no);
    drop_delay_stores(false);  // minute 0: its slot is empty
    EXPECT_EQ(store_state(s), COPY_COPY);
    my_sys_tick = 16 * 60000;
    drop_delay_stores(false);
    EXPECT_EQ(store_state(s), COPY_INVALID);
    EXPECT_EQ(store_batch_tab[0][0].next_no, 0u);
    EXPECT_EQ(store_batch_tab[0][1].next_no, s->store_no);
    EXPECT_EQ(delay_drop_num, 0);
    EXPECT_EQ(dropped_store_num, 1);
}

TEST_F(Stores, ChainsSeekAndGrowAtTheTail) {
    Store* h = make();
    Store* a = append_store(h, se::data1->id);
    Store* b = append_store(a, se::data1->id);
    EXPECT_EQ(h->head_or_tail_no, b->store_no);
    EXPECT_EQ(a->next_no, b->store_no);
    EXPECT_EQ(b->prev_no, a->store_no);
    EXPECT_EQ(b->head_or_tail_no, h->store_no);
    EXPECT_EQ(seek_store(h, 5), b);
    EXPECT_EQ(seek_store(b, -2), h);
    EXPECT_EQ(seek_store(b, -5), h);
    EXPECT_EQ(seek_store(a, 0), a);
    auto rec = se::last_redo(15);
    Store img;
    memcpy(&img, rec.data() + 16, 80);
    EXPECT_EQ(img.store_no, h->store_no);
    memcpy(&img, rec.data() + 176, 80);
    EXPECT_EQ(img.store_no, b->store_no);
    drop_stores(h->store_no);
    EXPECT_EQ(store_state(b), COPY_INVALID);
}

TEST_F(Stores, ZeroStoreEmptiesAndRaisesTheChangeNumber) {
    Store* s = make();
    s->hot_blk_no = 4;
    s->row_num = 9;
    zero_store(s->store_no);
    EXPECT_EQ(s->hot_blk_no, -1);
    EXPECT_EQ(s->row_num, 0);
    EXPECT_EQ(s->lsn, 2u);
    auto rec = se::last_redo(12);
    ASSERT_EQ(rec.size(), 20u);
    uint64_t lsn;
    memcpy(&lsn, rec.data() + 8, 8);
    EXPECT_EQ(lsn, 2u);
    std::vector<char> b = se::disk_blk(s->space_id, s->chunk_no * blocks_per_chunk());
    memcpy(&lsn, b.data(), 8);
    EXPECT_EQ(lsn, 2u);
}

TEST_F(Stores, MirrorStateAndDuplicateMask) {
    se::set_nodes(3, 1);
    Store* s = create_store(9, STYPE_ROWS, 2, 0, 0, 0, se::data1->id);
    uint16_t nodes[3] = {2, 1, 3};
    uint32_t stores[3] = {70, s->store_no, 80};
    int64_t maj = get_major_num();
    set_store_mirror(s->store_no, 1 << 2 | 1 << 0 | 3 << 4, nodes, stores, 0x6);  // slot 1 (this node) major
    EXPECT_EQ(store_state(s), COPY_MAJOR);
    EXPECT_EQ(get_major_num(), maj + 1);
    EXPECT_EQ(s->dup_mask, 0x6u);
    EXPECT_EQ(s->mirror_nid1, 2);
    EXPECT_EQ(s->mirror_sto2, 80u);
    EXPECT_EQ(s->mirror_flags & MIR_STA, 2 | 3 << 2);  // major written as copy
    EXPECT_TRUE(remove_dup_mask(s->store_no, 3));
    EXPECT_EQ(s->dup_mask, 0x2u);
    EXPECT_TRUE(remove_dup_mask(s->store_no, 0));
    EXPECT_EQ(s->dup_mask, 0u);
    EXPECT_FALSE(remove_dup_mask(60000, 1));
}

// The copy states of many stores set at once (a node's death, a batch from
// the master): inside a deferral scope a logged control write registers its
// redo and leaves its block dirty, and the outermost scope's end flushes the
// redo once; an unlogged write still goes through, as does any write after
// the scope.
TEST_F(Stores, DeferredControlWritesShareOneRedoFlush) {
    se::set_nodes(3, 1);
    Store* s[4];
    for (Store*& x : s) x = make();
    uint16_t nodes[3] = {1, 2, 3};
    auto set_all = [&](int states) {
        for (Store* x : s) {
            uint32_t stores[3] = {x->store_no, 70, 80};
            set_store_mirror(x->store_no, states, nodes, stores, 0);
        }
    };
    int w = st::pwrites;
    set_all(1 | 2 << 2 | 2 << 4);  // this node's copies major
    EXPECT_GE(st::pwrites - w, 4) << "each control written through";
    size_t flushes = st::redo_flush_calls.size(), redo = st::redo_log.size();
    w = st::pwrites;
    {
        CtlWritesDeferred outer;
        {
            CtlWritesDeferred inner;
            set_all(2 | 1 << 2 | 2 << 4);  // copies now
        }
        EXPECT_EQ(st::redo_flush_calls.size(), flushes) << "an inner scope does not flush";
        EXPECT_EQ(st::pwrites, w) << "no control block written meanwhile";
        EXPECT_GE(st::redo_log.size(), redo + 4) << "every change logged";
        int u = st::pwrites;
        save_store_ctl(s[0], false, true);  // unlogged: nothing would replay it
        EXPECT_GT(st::pwrites, u);
        flushes = st::redo_flush_calls.size();  // its block's redo went first
    }
    ASSERT_EQ(st::redo_flush_calls.size(), flushes + 1);
    EXPECT_EQ(st::redo_flush_calls.back(), 0u);  // all registered so far
    for (Store* x : s) EXPECT_EQ(store_state(x), COPY_COPY);
    w = st::pwrites;
    set_all(1 | 2 << 2 | 2 << 4);
    EXPECT_GE(st::pwrites - w, 4) << "written through again after the scope";
}

// One damaged record hides nothing after it; an all-zero slot is passed
// over quietly.
TEST_F(Stores, LoadSkipsADamagedRecordAndKeepsTheRest) {
    for (int i = 0; i < 4; i++) make();
    flush_all_buffs();
    Buffer* b = lock_space_buff(se::lsys->id, 0, LOCK_X, 0);
    uint32_t junk = 999;
    memcpy(b->frame + 12 + 4 * 80, &junk, 4);  // the slot of store 4
    unlock_buff(b, 1, true);
    flush_all_buffs();
    reload_stores();
    EXPECT_EQ(get_store(4), nullptr);
    for (uint32_t n : {3u, 5u, 6u}) EXPECT_NE(get_store(n), nullptr) << n;
    EXPECT_EQ(store_batch_tab[0][2].next_no, 7u);
    EXPECT_TRUE(st::has_trace("LOAD_STORE", "store slot 4 holds record 999"));
    EXPECT_TRUE(st::has_event("LOAD_STORE", "store slot 4 holds record 999"));
    EXPECT_EQ(se::trace_count("LOAD_STORE", "holds record"), 1);
    statistics_store_num();
    EXPECT_EQ(free_store_num, 65529);
}

TEST_F(Stores, TemporaryStoresAreAStackOfKeptChunks) {
    Store* a = create_store(0, STYPE_TMP_ROWS, 1, 0, 0, 0, -1);
    EXPECT_EQ(a->store_no, TMP_STORE_BASE);
    EXPECT_EQ(a->head_or_tail_no, a->store_no);
    EXPECT_EQ(get_store(a->store_no), a);
    Store* b = append_store(a, -1);
    EXPECT_EQ(a->head_or_tail_no, b->store_no);
    EXPECT_EQ(b->prev_no, a->store_no);
    int32_t chunk = b->chunk_no;
    size_t redo = st::redo_log.size();
    drop_stores(a->store_no);
    EXPECT_EQ(st::redo_log.size(), redo);  // temporary stores are never logged
    EXPECT_EQ(store_state(a), COPY_NONE);
    EXPECT_EQ(store_state(b), COPY_NONE);
    // The last one dropped is the next one made, with its chunk.
    Store* c = create_tmp_store(0, STYPE_TMP_ROWS, 0, 0, 0, se::temp1->id);
    EXPECT_EQ(c->store_no, b->store_no);
    EXPECT_EQ(c->chunk_no, chunk);
    Store* t = c;
    t->store_flags |= STO_CHANGED;
    save_store_ctl(t, true, true);
    EXPECT_FALSE(t->store_flags & STO_CHANGED);
    EXPECT_EQ(st::redo_log.size(), redo);
}

TEST_F(Stores, CounterFlushWritesOnlyTheCounters) {
    Store* s = make();
    s->row_num = 11;
    s->del_num = 2;
    s->lsn = 40;
    s->hot_blk_no = 3;  // not part of a counter flush
    s->store_flags |= STO_CHANGED;
    flush_store_ctls(true);
    EXPECT_FALSE(s->store_flags & STO_CHANGED);
    Store disk;
    std::vector<char> b = se::disk_blk(se::lsys->id, 0);
    memcpy(&disk, b.data() + 12 + s->store_no * 80, 80);
    EXPECT_EQ(disk.row_num, 11);
    EXPECT_EQ(disk.del_num, 2);
    EXPECT_EQ(disk.lsn, 40u);
    EXPECT_EQ(disk.hot_blk_no, -1);
    auto rec = se::last_redo(16);
    EXPECT_EQ(rec.size(), 36u);
}

// Replay edge cases of the store records.
TEST_F(Stores, ReplayEdgeCases) {
    // A drop on an empty dropped list logs store 1 twice; the later image wins.
    Store* s = make();
    drop_store(s->store_no);
    auto rec = se::last_redo(15);
    Store keep1 = store_batch_tab[0][1];
    store_batch_tab[0][1].next_no = 0;
    store_batch_tab[0][1].head_or_tail_no = 0;
    EXPECT_EQ(redo_store_info3(rec.data()), 1);
    EXPECT_EQ(store_batch_tab[0][1].next_no, s->store_no);
    EXPECT_EQ(store_batch_tab[0][1].head_or_tail_no, s->store_no);
    EXPECT_EQ(memcmp(&keep1, &store_batch_tab[0][1], 80), 0);
    // An image of a store in an absent batch creates the batch.
    uint8_t r13[96] = {};
    r13[0] = 13;
    Store img{};
    img.store_no = 65536 + 5;
    img.space_id = (uint16_t)se::data1->id;
    img.chunk_no = 3;
    memcpy(r13 + 16, &img, 80);
    EXPECT_EQ(redo_store_info1(r13), 1);
    EXPECT_EQ(store_batch_num, 2);
    ASSERT_NE(get_store(img.store_no), nullptr);
    // A counter record of a store in an absent batch is skipped.
    uint8_t r16[36] = {};
    r16[0] = 16;
    uint32_t far = 9 * 65536;
    memcpy(r16 + 16, &far, 4);
    EXPECT_EQ(redo_store_lsn(r16), 0);
    // A block copy for a store in copy state 0 changes nothing.
    Store* z = make();
    set_state_bits(z, COPY_NONE);
    std::vector<uint8_t> r18(g_blk_size + 28, 0xAB);
    r18[0] = 18;
    r18[1] = 0;
    memcpy(r18.data() + 16, &z->store_no, 4);
    int16_t blk0 = 0;
    memcpy(r18.data() + 20, &blk0, 2);
    EXPECT_EQ(redo_copy_blk(r18.data()), 1);
    std::vector<char> b = se::disk_blk(z->space_id, z->chunk_no * blocks_per_chunk());
    EXPECT_NE((uint8_t)b[100], 0xAB);
    // A re-encryption record beyond the store's last block changes nothing.
    // Within it, the block names encryptor 3 (which exists: a block naming
    // an unknown one is never written) and reaches disk with byte 11 in
    // clear.
    load_dl_func();
    load_crypto_alg();
    char dir[] = "/tmp/lm_store_encry_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string key_file = std::string(dir) + "/encryptor.key", enc_file = std::string(dir) + "/LUMO.ENC";
    encryptor_boot(key_file.c_str(), enc_file.c_str(), true);
    create_encryptor("e2", 2, "k2", 2);
    create_encryptor("e3", 2, "k3", 2);
    Store* h = make();
    h->hot_blk_no = 5;
    uint8_t r83[28] = {};
    r83[0] = 83;
    int32_t blk = 9, enc = 3;
    memcpy(r83 + 16, &h->store_no, 4);
    memcpy(r83 + 20, &blk, 4);
    memcpy(r83 + 24, &enc, 4);
    EXPECT_EQ(redo_encry_blk(r83), 0);
    blk = 0;
    memcpy(r83 + 20, &blk, 4);
    EXPECT_EQ(redo_encry_blk(r83), 1);
    b = se::disk_blk(h->space_id, h->chunk_no * blocks_per_chunk());
    EXPECT_EQ(b[11], 3);
    encryptor_reset();
    unload_dl_func();
    EXPECT_EQ(system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
}

// A replay may start before a store's drop with its control record already
// dropped or freed on disk: the image, counter and emptying records of the
// use before the drop leave the slot as it is (applied, they would bring the
// store back over pages that missed the changes skipped before them), while
// the records of the lists and of a creation are still applied.
TEST_F(Stores, ReplayKeepsARetiredSlotFromItsEarlierUse) {
    for (bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "freed" : "dropped");
        Store* s = make();
        s->lsn = 7;
        s->hot_blk_no = 3;
        save_store_ctl(s, true, false);
        std::vector<uint8_t> r13 = se::last_redo(13);
        zero_store(s->store_no);
        std::vector<uint8_t> r12 = se::last_redo(12);
        s->store_flags |= STO_CHANGED;
        flush_store_ctls(true);
        std::vector<uint8_t> r16 = se::last_redo(16);
        uint32_t no = s->store_no;
        drop_store(no);
        if (freed) free_dropped_stores(0xFFFFFFFFu, true);
        Store& slot = store_batch_tab[0][no];
        Store before = slot;
        ASSERT_EQ(slot.lsn, 0u);
        EXPECT_EQ(redo_store_info1(r13.data()), 1);
        EXPECT_EQ(redo_zero_store(r12.data()), 1);
        EXPECT_EQ(redo_store_lsn(r16.data()), 1);
        EXPECT_EQ(memcmp(&before, &slot, 80), 0);
        EXPECT_EQ(store_state(&slot), freed ? COPY_NONE : COPY_INVALID);
        // A list head's image is applied.
        std::vector<uint8_t> head(96, 0);
        head[0] = 13;
        Store keep = store_batch_tab[0][1], h = keep;
        h.next_no = 4242;
        memcpy(head.data() + 16, &h, 80);
        EXPECT_EQ(redo_store_info1(head.data()), 1);
        EXPECT_EQ(store_batch_tab[0][1].next_no, 4242u);
        store_batch_tab[0][1] = keep;
    }
    // A creation takes a retired slot into use again, and its images then
    // apply.
    Store* n = make();
    std::vector<uint8_t> r11 = se::last_redo(11);
    uint32_t no = n->store_no;
    drop_store(no);
    free_dropped_stores(0xFFFFFFFFu, true);
    EXPECT_EQ(redo_cre_store(r11.data()), 1);
    EXPECT_EQ(store_batch_tab[0][no].lsn, 1u);
    EXPECT_EQ(store_state(&store_batch_tab[0][no]), COPY_MAJOR);
}

// An error inside a maintenance cycle is caught and traced; the thread holds
// nothing afterwards and the next cycle works.
TEST_F(Stores, MaintenanceCycleSurvivesAnError) {
    Store* s = create_store(5, STYPE_ROWS, 1, 0, 0, 0, se::data1->id);
    my_sys_tick = 0;
    delay_drop_store(s->store_no);
    my_sys_tick = 16 * 60000;
    flush_all_buffs();
    yield_all_buffs();
    st::fail_read_fd = se::lsys->files->fd;  // control blocks cannot be read
    store_maint_cycle();
    st::fail_read_fd = -1;
    EXPECT_TRUE(st::has_trace("STO_MAINT", "store maintenance cycle failed"));
    EXPECT_EQ(curr_thd()->res_num, 0);
    Store* t = create_store(5, STYPE_ROWS, 1, 0, 0, 0, se::data1->id);
    delay_drop_store(t->store_no);
    my_sys_tick = 32 * 60000;
    store_maint_cycle();
    EXPECT_EQ(store_state(t), COPY_INVALID);
    EXPECT_EQ(se::trace_count("STO_MAINT", "failed"), 1);
}

}  // namespace
