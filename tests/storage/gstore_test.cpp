// Global stores on one node: record placement and numbering over master
// groups, chains (create, append, truncate, drop), the major-copy look-up
// and its lock-free read, crash replay of the store and global-store
// records, the load past a damaged record, the bounded node choice, the
// mount decision, the start-up drop of stores no longer used, the start
// rows, and temporary global stores.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/err_names.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/boot.h"
#include "storage/store_int.h"
#include "storage/store.h"
#include "cluster/msg.h"
#include "cluster/rbc.h"
#include "storage/store_remote.h"
#include "catalog/table.h"
#include "memory/xvector.h"
#include "storage/store_report.h"
#include "tests/storage/store_env.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

// The delayed drops asked of other nodes.
std::vector<std::pair<int32_t, uint32_t>> remote_delay_drops;
void rfc_delay_drop_store(int32_t node, uint32_t store_no) { remote_delay_drops.push_back({node, store_no}); }

namespace {

struct GStores : testing::Test {
    void SetUp() override { se::open_db(); }
    void TearDown() override { se::close_db(); }
};

GStore cached(uint32_t n) {
    GStore g;
    cache_get_gstore(n, g);
    return g;
}

TEST(GStoreLayout, NumberingAndPlacementOverGroups) {
    ASSERT_EQ(sizeof(GStore), 72u);
    for (int G : {1, 2}) {
        se::open_db(G);
        for (int g = 1; g <= G; g++) {
            // A fresh group first hands out g + 200 G; the fixed numbers
            // below it are not on the free list.
            uint32_t n = create_gstore((uint64_t)g, 1, STYPE_ROWS, 0, 0);
            EXPECT_EQ(n, (uint32_t)(g + 200 * G)) << "G=" << G;
            EXPECT_EQ(gsto_group(n, G), g);
            EXPECT_EQ(cached((uint32_t)g).next_no, (uint32_t)(g + 201 * G));
        }
        if (G == 2) {
            EXPECT_EQ(gsto_group(7, 2), 1);
            EXPECT_EQ(gsto_index(7, 2), 3u);
            EXPECT_EQ(gsto_group(8, 2), 2);
            EXPECT_EQ(gsto_index(8, 2), 3u);
        }
        // Index 113 opens block 1 of the group's space; bytes 48-59 are
        // written as zero and the CRC covers bytes 0-47.
        GStore r{};
        r.gsto_no = 1 + 113 * (uint32_t)G;
        r.obj_key = 0x500000009ull;
        r.copy_bits = 0x41;
        r.dup_mask = ~0ull;
        r.dup_store_no = 77;
        r.lsn = 5;
        save_gstore_ctl1(r, true, false);
        std::vector<char> b = se::disk_blk(1, 1);
        GStore d;
        memcpy(&d, b.data() + 12, 72);
        EXPECT_EQ(d.gsto_no, r.gsto_no);
        EXPECT_EQ(d.obj_key, r.obj_key);
        EXPECT_EQ(d.lsn, 5u);
        static const char zeros[12] = {};
        EXPECT_EQ(memcmp(b.data() + 12 + 48, zeros, 12), 0);
        EXPECT_EQ(d.crc, crc16_xmodem(0, b.data() + 12, 48));
        EXPECT_NE(d.crc, 0);
        auto rec = se::last_redo(8);
        EXPECT_EQ(rec.size(), 88u);
        se::close_db();
    }
}

TEST_F(GStores, ChainsAppendTruncateAndDrop) {
    uint64_t key = 0x100000021ull;
    GStore out;
    uint32_t h = create_gstore(key, 3, STYPE_ROWS, 0, 0);
    GStore hr = cached(h);
    EXPECT_EQ(gs_copy_num(hr), 1) << "capped at the node count";
    EXPECT_EQ(gs_state(hr, 0), COPY_MAJOR);
    EXPECT_TRUE(gs_is_head(hr));
    EXPECT_EQ(hr.head_or_tail_no, h);
    Store* hs = get_store(hr.store_nos[0]);
    ASSERT_NE(hs, nullptr);
    EXPECT_EQ(hs->gsto_no, h);
    EXPECT_EQ(store_state(hs), COPY_MAJOR);
    EXPECT_EQ(get_tail_gstore(h, nullptr), h);
    // Appending to a one-member chain changes one record twice.
    uint32_t a = append_gstore(h, h, &out);
    EXPECT_EQ(out.gsto_no, a);
    hr = cached(h);
    EXPECT_EQ(hr.head_or_tail_no, a);
    EXPECT_EQ(hr.next_no, a);
    auto r7 = se::last_redo(7);
    ASSERT_EQ(r7.size(), 304u);
    EXPECT_EQ(memcmp(r7.data() + 88, r7.data() + 160, 72), 0);
    // A stale tail creates nothing and answers the actual tail.
    uint32_t free_next = cached(1).next_no;
    memset(&out, 0, sizeof out);
    EXPECT_EQ(append_gstore(h, h, &out), a);
    EXPECT_EQ(out.gsto_no, a);
    EXPECT_EQ(cached(1).next_no, free_next);
    uint32_t b = append_gstore(h, 0, nullptr);
    EXPECT_EQ(cached(a).next_no, b);
    EXPECT_EQ(get_tail_gstore(a, nullptr), b);
    EXPECT_EQ(get_head_gstore(b, nullptr), h);
    EXPECT_EQ(get_next_gstore(h, &out), a);
    // Truncation keeps the head, emptied, and releases the rest.
    uint32_t a_store = cached(a).store_nos[0];
    hs->hot_blk_no = 3;
    truncate_gstores(h);
    hr = cached(h);
    EXPECT_EQ(hr.next_no, 0u);
    EXPECT_EQ(hr.head_or_tail_no, h);
    EXPECT_EQ(gs_copy_num(hr), 1);
    EXPECT_EQ(hs->hot_blk_no, -1);
    EXPECT_EQ(gs_copy_num(cached(a)), 0);
    EXPECT_EQ(gs_copy_num(cached(b)), 0);
    EXPECT_EQ(store_state(&store_batch_tab[0][a_store]), COPY_INVALID);
    EXPECT_EQ(cached(1).next_no, b) << "released numbers go back on the free list";
    EXPECT_EQ(cached(b).next_no, a);
    // Drop frees the numbers and puts the copies on the dropped list; a
    // repeated drop only warns.
    uint32_t h_store = hr.store_nos[0];
    drop_gstores(h, key);
    EXPECT_EQ(gs_copy_num(cached(h)), 0);
    EXPECT_EQ(cached(1).next_no, h);
    EXPECT_EQ(store_state(&store_batch_tab[0][h_store]), COPY_INVALID);
    EXPECT_EQ(store_batch_tab[0][1].head_or_tail_no, h_store);
    drop_gstores(h, key);
    EXPECT_EQ(se::trace_count("GSTO_WARNING", "ignore drop gstore"), 1);
    EXPECT_EQ(create_gstore(key, 1, STYPE_ROWS, 0, 0), h);
}

TEST_F(GStores, AFailedStatementsQueuedDropsAreForgotten) {
    // A DDL statement that failed empties the thread's delayed-drop list:
    // the chains it queued stay, and a later statement's drop does not
    // take them along.
    uint64_t key = 0x100000055ull;
    uint32_t kept = create_gstore(key, 1, STYPE_ROWS, 0, 0);
    delay_drop_gstores(kept, key);
    clear_delay_gstores();
    uint32_t gone = create_gstore(key + 1, 1, STYPE_ROWS, 0, 0);
    delay_drop_gstores(gone, key + 1);
    drop_delay_gstores();
    EXPECT_EQ(gs_copy_num(cached(kept)), 1);
    EXPECT_EQ(gs_copy_num(cached(gone)), 0);
}

TEST_F(GStores, EmptyFreeListGrowsTheGroupByAPage) {
    GStore head = cached(1);
    head.next_no = 0;
    gstore_cache_put(head, false, true);
    uint32_t n = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    EXPECT_EQ(n, 1u + 65536u);
    EXPECT_EQ(gstore_tab_pages(1), 2);
    EXPECT_EQ(cached(1).next_no, n + 1);
    EXPECT_EQ(cached(n + 1).lsn, 1u);
    GStore d;
    std::vector<char> b = se::disk_blk(1, (int32_t)(65537 / 113));
    memcpy(&d, b.data() + 12 + (65537 % 113) * 72, 72);
    EXPECT_EQ(d.gsto_no, n + 1);
}

void put_copies(uint32_t n, const uint8_t st[3], const uint16_t nodes[3], const uint32_t stores[3],
                uint8_t last_major = 0) {
    GStore r{};
    r.gsto_no = n;
    r.last_major = last_major;
    r.head_or_tail_no = n;
    r.gstore_bits = 1;
    r.lsn = 9;
    for (int i = 0; i < 3; i++) {
        gs_set_state(r, i, st[i]);
        r.node_ids[i] = nodes[i];
        r.store_nos[i] = stores[i];
    }
    gs_set_copy_num(r, 3);
    cache_set_gstore(r);
}

TEST_F(GStores, MajorInfoPicksTheMajorCopy) {
    se::set_nodes(3, 1);
    uint8_t st[3] = {2, 1, 2};
    uint16_t nodes[3] = {1, 2, 3};
    // This node's copy is a real store: a read of it looks at its state.
    Store* here = create_store(5, STYPE_ROWS, COPY_COPY, 0, 0, 0, se::data1->id);
    ASSERT_NE(here, nullptr);
    uint32_t stores[3] = {here->store_no, 20, 30};
    put_copies(5, st, nodes, stores);
    for (int mode : {0, 1, 2}) {
        gstore_pick_mode = mode;
        uint16_t node = 0;
        uint32_t store = 0, split = 9;
        get_major_info(5, node, store, split);
        EXPECT_EQ(node, 2);
        EXPECT_EQ(store, 20u);
        EXPECT_EQ(split, 0u);
        get_copy_info2(5, node, store, 0);
        EXPECT_EQ(node, 1) << "a copy on this node is read here";
        EXPECT_EQ(store, here->store_no);
    }
    // A copy here that its record holds valid but that is no copy in its
    // own state (its change failed here, before the master heard of it; an
    // old store waiting for its delayed drop; a slot of another global
    // store) is passed by for the major.
    struct Unsound {
        const char* what;
        void (*spoil)(Store*);
        void (*mend)(Store*);
    } unsound[] = {
        {"invalid here", [](Store* s) { set_state_bits(s, COPY_INVALID); },
         [](Store* s) { set_state_bits(s, COPY_COPY); }},
        {"waiting for its delayed drop", [](Store* s) { s->store_flags |= STO_DELAY_DROP; },
         [](Store* s) { s->store_flags &= (uint8_t)~STO_DELAY_DROP; }},
        {"another global store's", [](Store* s) { s->gsto_no = 6; }, [](Store* s) { s->gsto_no = 5; }},
    };
    for (const Unsound& u : unsound) {
        u.spoil(here);
        uint16_t node = 0;
        uint32_t store = 0;
        get_copy_info2(5, node, store, 1);
        EXPECT_EQ(node, 2) << u.what;
        EXPECT_EQ(store, 20u) << u.what;
        u.mend(here);
    }
    // A transaction with a part on the major's node reads its own changes
    // there: the copy here has them only once the replica sync applied them.
    auto* ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
    ctl->active = 1;
    RStub stub{nullptr, 2, 0};
    ctl->rstubs = &stub;
    TransCtl* saved = curr_thd()->curr_trans;
    curr_thd()->curr_trans = ctl;
    for (uint16_t part : {2, 3}) {
        stub.node = part;
        uint16_t node = 0;
        uint32_t store = 0;
        get_copy_info2(5, node, store, 0);
        EXPECT_EQ(node, part == 2 ? 2 : 1) << "a part on node " << part;
        EXPECT_EQ(store, part == 2 ? 20u : here->store_no) << "a part on node " << part;
    }
    // So does a proxy whose root runs on the major's node.
    ctl->rstubs = nullptr;
    ctl->is_proxy = 1;
    ctl->r_nid = 2;
    uint16_t proxy_node = 0;
    uint32_t proxy_store = 0;
    get_copy_info2(5, proxy_node, proxy_store, 0);
    EXPECT_EQ(proxy_node, 2) << "a proxy of a root on node 2";
    curr_thd()->curr_trans = saved;
    free(ctl);
    // No major copy: with no retries allowed the look-up fails with 847.
    uint8_t none[3] = {2, 3, 2};
    put_copies(6, none, nodes, stores);
    major_retry_num = 0;
    uint16_t node;
    uint32_t store, split;
    EXPECT_EQ(st::err_of([&] { get_major_info(6, node, store, split); }), ERR_NO_MAJOR);
    // A major copy on a dead node is no major copy either.
    se::nodes_tab[1].state = NODE_DEAD;
    EXPECT_EQ(st::err_of([&] { get_major_info(5, node, store, split); }), ERR_NO_MAJOR);
}

struct Race {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    int reads = 0;
};

void race_writer(void* p) {
    Race* r = (Race*)p;
    uint8_t st[3] = {1, 2, 2};
    uint16_t nodes[3] = {1, 1, 1};
    for (int i = 0; i < 20000; i++) {
        uint32_t v = i & 1 ? 100 : 200;
        uint32_t stores[3] = {v, v, v};
        put_copies(5, st, nodes, stores);
    }
    r->stop = true;
}

TEST_F(GStores, ReadersRacingAWriterNeverSeeATornRecord) {
    for (int mode : {1, 2}) {
        gstore_pick_mode = mode;
        Race r;
        uint8_t st[3] = {1, 2, 2};
        uint16_t nodes[3] = {1, 1, 1};
        uint32_t stores[3] = {100, 100, 100};
        put_copies(5, st, nodes, stores);
        st::Thread* w = st::spawn(race_writer, &r);
        while (!r.stop) {
            uint8_t num = 0, states = 0;
            uint16_t nd[3];
            uint32_t sn[3] = {0, 0, 0}, split;
            cache_pick_copy_info(5, num, states, nd, sn, split);
            if (sn[0] != sn[1] || sn[1] != sn[2]) r.torn++;
            r.reads++;
        }
        st::join(w);
        EXPECT_EQ(r.torn, 0) << "mode " << mode;
        EXPECT_GT(r.reads, 0);
    }
}

// ---- replay ----

std::vector<char> ctl_regions(int32_t space, int32_t rec_len) {
    flush_all_buffs();
    Tablespace* ts = all_spaces[space];
    int32_t per = (g_blk_size - 12) / rec_len;
    int32_t blocks = ts->chunk_num * blocks_per_chunk();
    std::vector<char> out, b(g_blk_size);
    for (int32_t i = 0; i < blocks; i++) {
        read_blk(space, i, b.data(), g_blk_size);
        out.insert(out.end(), b.begin() + 12, b.begin() + 12 + per * rec_len);
    }
    return out;
}

std::vector<char> whole_space(int32_t space) {
    flush_all_buffs();
    Tablespace* ts = all_spaces[space];
    int32_t blocks = ts->chunk_num * blocks_per_chunk();
    std::vector<char> out((size_t)blocks * g_blk_size);
    for (int32_t i = 0; i < blocks; i++) read_blk(space, i, out.data() + (size_t)i * g_blk_size, g_blk_size);
    return out;
}

void put_space(int32_t space, const std::vector<char>& img) {
    int32_t blocks = (int32_t)(img.size() / g_blk_size);
    for (int32_t i = 0; i < blocks; i++) write_blk(space, i, img.data() + (size_t)i * g_blk_size, g_blk_size);
}

int replay_one(std::vector<uint8_t>& rec) {
    uint16_t t;
    memcpy(&t, rec.data(), 2);
    void* p = rec.data();
    switch (t) {
    case 6: return redo_cre_gstore(p);
    case 7: return redo_append_gstore(p);
    case 8: return redo_save_gstore(p);
    case 10: return redo_save_gstore2(p);
    case 11: return redo_cre_store(p);
    case 12: return redo_zero_store(p);
    case 13: return redo_store_info1(p);
    case 14: return redo_store_info2(p);
    case 15: return redo_store_info3(p);
    case 16: return redo_store_lsn(p);
    case 18: return redo_copy_blk(p);
    case 83: return redo_encry_blk(p);
    case 96: return redo_cre_ov_mgr_store(p);
    }
    return -1;  // not a store record
}

struct Image {
    std::vector<char> lsys, gsys;
    std::vector<Store> stores;
    std::vector<GStore> cache;
};

Image take_image() {
    Image im;
    im.lsys = ctl_regions(se::lsys->id, 80);
    im.gsys = ctl_regions(1, 72);
    im.stores.assign(store_batch_tab[0], store_batch_tab[0] + 65536);
    for (Store& s : im.stores) s.dup_mask = 0, s.mirror_flags &= (uint8_t)~MIR_UNCHECKED;
    for (int32_t i = 0; i < 65536; i++) {
        GStore g = *cache_get_gstore(1, i);
        g.dup_mask = 0;
        g.dup_store_no = 0;
        im.cache.push_back(g);
    }
    return im;
}

void expect_same(const Image& a, const Image& b) {
    EXPECT_TRUE(a.lsys == b.lsys) << "local store control blocks";
    EXPECT_TRUE(a.gsys == b.gsys) << "global store control blocks";
    for (size_t i = 0; i < a.stores.size(); i++)
        if (memcmp(&a.stores[i], &b.stores[i], 80) != 0) {
            ADD_FAILURE() << "store " << i;
            break;
        }
    for (size_t i = 0; i < a.cache.size(); i++)
        if (memcmp(&a.cache[i], &b.cache[i], 72) != 0) {
            ADD_FAILURE() << "cached gstore index " << i;
            break;
        }
}

// A crash: the store and global-store spaces put back as lsys0 and gsys0
// were taken, everything in memory lost and loaded again from them.
void crash_back(const std::vector<char>& lsys0, const std::vector<char>& gsys0) {
    flush_all_buffs();
    yield_all_buffs();
    put_space(se::lsys->id, lsys0);
    put_space(1, gsys0);
    reset_store_tab();
    init_gstore_mgr();
    load_stores();
    sys_load_all_gstores();
}

TEST_F(GStores, ReplayRebuildsControlBlocksAndCaches) {
    std::vector<char> lsys0 = whole_space(se::lsys->id), gsys0 = whole_space(1);
    size_t mark = st::redo_log.size();
    // A mixed workload.
    uint32_t t1 = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    uint32_t t2 = create_gstore(2, 1, STYPE_LOB, 0, 0);
    append_gstore(t1, 0, nullptr);
    append_gstore(t1, 0, nullptr);
    uint32_t t3 = create_gstore(3, 1, STYPE_ROWS, 0, 0);
    drop_gstores(t2, 2);
    truncate_gstores(t1);
    encry_gstores(t3, 4);
    Store* s = create_store(0, STYPE_ROWS, 1, 0, 0, 0, se::data1->id);
    Store* s2 = create_store(0, STYPE_ROWS, 1, 0, 0, 0, 0);
    append_store(s, se::data2->id);
    zero_store(s->store_no);
    s->row_num = 12, s->lsn = 30, s->store_flags |= STO_CHANGED;
    flush_store_ctls(true);
    delay_drop_store(cached(t3).store_nos[0]);
    drop_store(s2->store_no);
    free_dropped_stores(0xFFFFFFFFu, true);
    Store* s3 = create_store(0, STYPE_ROWS, 1, 0, 0, 0, se::data1->id);
    set_store_state(s3->store_no, COPY_COPY);
    Image live = take_image();
    std::vector<std::vector<uint8_t>> recs;
    for (size_t i = mark; i < st::redo_log.size(); i++) recs.push_back(st::redo_log[i].body);
    // Crash: the spaces as they were before the workload, the memory lost.
    crash_back(lsys0, gsys0);
    for (auto& r : recs) {
        int rc = replay_one(r);  // -1: a record of the space layer (chunk bitmaps)
        if (rc != -1) {
            EXPECT_EQ(rc, 1);
        }
    }
    expect_same(take_image(), live);
    // A second replay changes nothing.
    for (auto& r : recs) replay_one(r);
    expect_same(take_image(), live);
}

#if LM_TEST_HOOKS
// The chains a test thread makes while a creation is paused.
struct Meanwhile {
    uint32_t made = 0, appended = 0;
};
void make_meanwhile(void* p) {
    Meanwhile* m = (Meanwhile*)p;
    m->made = create_gstore(0x100000032ull, 1, STYPE_ROWS, 0, 0);
    m->appended = append_gstore(m->made, 0, nullptr);
}
void make_paused(void* p) { *(uint32_t*)p = create_gstore(0x100000031ull, 1, STYPE_ROWS, 0, 0); }
#endif

// A creation paused once its copies are made (the test hook
// LM_TEST_GSTORE_CREATE_PAUSE) holds no group mutex: meanwhile a creation
// and an append of its group take the numbers behind its own, which stays
// free, cached and on disk, the record before them moved past them. A
// crash then replays to a free list that still holds it and none of the
// numbers in use; the whole replay gives what the node held.
TEST_F(GStores, ANumberBeingMadeStaysFreeWhileItsGroupGoesOn) {
#if !LM_TEST_HOOKS
    GTEST_SKIP() << "needs the test hooks of a test build";
#else
    const char* var = "LM_TEST_GSTORE_CREATE_PAUSE";
    const std::string pause = st::dir + "/create_pause";
    setenv(var, pause.c_str(), 1);
    std::vector<char> lsys0 = whole_space(se::lsys->id), gsys0 = whole_space(1);
    const size_t mark = st::redo_log.size();
    const uint32_t f0 = cached(1).next_no, f1 = cached(f0).next_no, f2 = cached(f1).next_no;
    const uint32_t f3 = cached(f2).next_no;
    test_hook_say(var, "pause");
    uint32_t paused_no = 0;
    st::Thread* a = st::spawn(make_paused, &paused_no);
    EXPECT_TRUE(st::wait_for([&] { return test_hook_word(var) == "paused"; }));
    Meanwhile m;
    st::Thread* b = st::spawn(make_meanwhile, &m);
    bool b_done = st::join_within(b, 10000);
    EXPECT_TRUE(b_done) << "the group's other creations wait for the paused one";
    const size_t mid = st::redo_log.size();
    if (b_done) {
        EXPECT_EQ(m.made, f1);
        EXPECT_EQ(m.appended, f2);
        EXPECT_EQ(cached(1).next_no, f0) << "the number being made heads the free list";
        EXPECT_EQ(gs_copy_num(cached(f0)), 0);
        EXPECT_EQ(cached(f0).next_no, f3);
        auto r7 = se::last_redo(7);
        ASSERT_EQ(r7.size(), 304u);
        GStore before;
        memcpy(&before, r7.data() + 16, 72);
        EXPECT_EQ(before.gsto_no, f0) << "the append's record moves the one before it on the list";
        EXPECT_EQ(before.next_no, f3);
    }
    test_hook_say(var, "go");
    bool a_done = st::join_within(a, 10000);
    unsetenv(var);
    if (!b_done) st::join(b);
    ASSERT_TRUE(a_done);
    EXPECT_EQ(paused_no, f0);
    EXPECT_EQ(cached(1).next_no, f3);
    Image live = take_image();
    std::vector<std::vector<uint8_t>> recs;
    for (size_t i = mark; i < st::redo_log.size(); i++) recs.push_back(st::redo_log[i].body);

    // Crash while the creation was paused: its number is free and first.
    crash_back(lsys0, gsys0);
    for (size_t i = 0; i < mid - mark; i++) replay_one(recs[i]);
    EXPECT_EQ(cached(1).next_no, f0);
    for (uint32_t n : {f1, f2}) EXPECT_EQ(gs_copy_num(cached(n)), 1) << n;
    uint32_t n = cached(1).next_no;
    for (int k = 0; k < 500 && n; k++, n = cached(n).next_no) {
        EXPECT_EQ(gs_copy_num(cached(n)), 0) << "number " << n << " is both free and in use";
        EXPECT_TRUE(n != f1 && n != f2) << n;
    }
    for (size_t i = mid - mark; i < recs.size(); i++) replay_one(recs[i]);
    expect_same(take_image(), live);
#endif
}

// A creation that fails once its number is taken (no storage node for its
// copy: 1361) gives the number to nobody: the next one takes the number
// after it.
TEST_F(GStores, AFailedCreationGivesItsNumberToNobody) {
    const uint32_t f0 = cached(1).next_no, f1 = cached(f0).next_no;
    const int32_t nodes = stosrv_num;
    stosrv_num = 0;
    EXPECT_EQ(st::err_of([] { create_gstore(0x100000033ull, 1, STYPE_ROWS, 0, 0); }), ERR_STO_ZONE_23017);
    stosrv_num = nodes;
    EXPECT_EQ(cached(1).next_no, f1);
    EXPECT_EQ(create_gstore(0x100000033ull, 1, STYPE_ROWS, 0, 0), f1);
}

// A record of a page this node has not cached yet creates the page; an
// undo item of new chains acts only while the system repairs itself.
TEST_F(GStores, ReplayMakesMissingPagesAndUndoActsOnlyWhileRepairing) {
    uint8_t r8[88] = {};
    r8[0] = 8;
    GStore g{};
    g.gsto_no = 1 + 65536 + 5;
    g.lsn = 3;
    memcpy(r8 + 16, &g, 72);
    ASSERT_EQ(gstore_tab_pages(1), 1);
    EXPECT_EQ(redo_save_gstore(r8), 1);
    EXPECT_EQ(gstore_tab_pages(1), 2);
    EXPECT_EQ(cache_get_gstore(g.gsto_no)->lsn, 3u);
    uint64_t key = 0x300000004ull;
    uint32_t h = create_gstore(key, 1, STYPE_ROWS, 0, 0);
    uint8_t item[52] = {};
    item[0] = UNDO_NEW_GSTOS;
    memcpy(item + 36, &h, 4);
    memcpy(item + 40, &key, 8);
    item[48] = 1;
    int32_t state = sys_state;
    sys_state = 1;
    undo_new_gstos(item);
    EXPECT_EQ(gs_copy_num(cached(h)), 1);
    sys_state = 5;
    undo_new_gstos(item);
    sys_state = state;
    EXPECT_EQ(gs_copy_num(cached(h)), 0);
}

// ---- faults ----

TEST_F(GStores, LoadSkipsADamagedRecordAndKeepsTheRest) {
    uint32_t a = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    uint32_t b = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    uint32_t c = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    flush_all_buffs();
    Buffer* buf = lock_space_buff(1, (int32_t)(b - 1) / 113, LOCK_X, 0);
    uint32_t junk = 7777;
    memcpy(buf->frame + 12 + ((b - 1) % 113) * 72, &junk, 4);
    unlock_buff(buf, 1, true);
    flush_all_buffs();
    init_gstore_mgr();
    sys_load_all_gstores();
    GStore g;
    EXPECT_TRUE(cache_get_gstore(a, g));
    EXPECT_FALSE(cache_get_gstore(b, g));
    EXPECT_TRUE(cache_get_gstore(c, g));
    EXPECT_EQ(cached(1).next_no, c + 1);
    EXPECT_TRUE(st::has_trace("LOAD_GSTORE", "holds record 7777"));
    EXPECT_TRUE(st::has_event("LOAD_GSTORE", "holds record 7777"));
}

TEST_F(GStores, FirstCopyChoiceIsBoundedByOneRound) {
    se::set_nodes(3, 1);
    struct Case {
        int8_t states[3];
        bool no_space;
    } cases[] = {
        {{NODE_DEAD, NODE_DEAD, NODE_DEAD}, false},  // no alive storage node
        {{NODE_ALIVE, NODE_DEAD, NODE_DEAD}, true},  // the alive one refuses
    };
    for (auto& c : cases) {
        for (int i = 0; i < 3; i++) se::nodes_tab[i].state = c.states[i];
        int32_t saved = data_space_num;
        if (c.no_space) data_space_num = 0;  // no data space: creation fails with 47
        // A node that refused for want of space is the reason the client
        // is told (47, the disk's 3018); with none alive, the placement's.
        EXPECT_EQ(st::err_of([] { create_gstore(1, 1, STYPE_ROWS, 0, 0); }),
                  c.no_space ? (int)ERR_DISK_SPACE : (int)ERR_STO_ZONE_23017);
        data_space_num = saved;
        EXPECT_EQ(pthread_mutex_trylock(&nid_sel_spin), 0) << "the node-choice mutex is released";
        pthread_mutex_unlock(&nid_sel_spin);
    }
}

// ---- mounting ----

TEST_F(GStores, MountDecidesTheMajorCopy) {
    se::set_nodes(3, 1);
    struct Slot {
        uint16_t node;
        uint8_t state;   // in the record
        uint8_t rep;     // reported by the store (127 missing)
        uint64_t lsn;
    };
    struct Case {
        const char* what;
        Slot s[3];
        uint8_t flag[3];  // recovery flag of nodes 1..3
        int8_t dead;      // node not alive, 0 none
        int32_t mcm;      // major_control_mode
        uint16_t want_node[3];
        uint8_t want[3];
        bool saved;
        const char* event;
        int mirror_calls;  // set_mirror calls for copies on live other nodes
        uint8_t last_major = 0;  // the record's: slot + 1 of its last major
    } cases[] = {
        {"equal lsns keep the order", {{1, 1, 1, 5}, {2, 2, 2, 5}, {3, 2, 2, 5}}, {0, 0, 0}, 0, 0, {1, 2, 3}, {1, 2, 2},
         false, nullptr, 0},
        {"lowest node id moves to slot 0", {{3, 1, 1, 5}, {1, 2, 2, 5}, {2, 2, 2, 5}}, {0, 0, 0}, 0, 2, {1, 3, 2},
         {1, 2, 2}, true, "has exchange copy", 2},
        {"a flagged node loses", {{1, 1, 1, 5}, {2, 2, 2, 9}, {3, 2, 2, 5}}, {0, 1, 0}, 0, 0, {1, 2, 3}, {1, 3, 2},
         true, nullptr, 2},
        {"a lower lsn falls behind", {{1, 1, 1, 5}, {2, 2, 2, 4}, {3, 2, 2, 5}}, {0, 0, 0}, 0, 0, {1, 2, 3},
         {1, 3, 2}, true, nullptr, 2},
        {"a dropped store is removed", {{1, 1, 1, 5}, {2, 2, 127, 0}, {3, 2, 2, 5}}, {0, 0, 0}, 0, 0, {1, 0, 3},
         {1, 3, 2}, true, "Clean up mismatch copy", 1},
        {"all invalid but present", {{1, 3, 1, 5}, {2, 3, 2, 7}, {3, 3, 2, 5}}, {0, 0, 0}, 0, 0, {1, 2, 3},
         {3, 1, 3}, true, "has no valid copy", 2},
        {"a dead node keeps its slot", {{1, 1, 1, 5}, {2, 2, 2, 5}, {3, 2, 2, 5}}, {0, 0, 0}, 3, 0, {1, 2, 3},
         {1, 2, 3}, true, nullptr, 1},
        // Copies that say they are invalid there (a failed replica change
        // marked them, the master never told) are not elected on their
        // numbers while the major's node is away: no major until it returns.
        {"invalid there while the major is away", {{1, 2, 3, 9}, {2, 1, 1, 10}, {3, 2, 3, 9}}, {0, 0, 0}, 2, 0,
         {1, 2, 3}, {3, 3, 3}, true, "has no copy valid there", 1},
        // The copy that says it was the major there (its node was away when
        // the record lost it) is elected over copies invalid there.
        {"the major there before the invalid ones", {{1, 3, 3, 9}, {2, 3, 1, 9}, {3, 3, 3, 9}}, {0, 0, 0}, 0, 0,
         {1, 2, 3}, {3, 1, 3}, true, "has no valid copy", 2},
        // ... unless a present copy's number shows it behind; with every
        // copy's node here the highest number is the best there is.
        {"the major there but behind", {{1, 3, 1, 5}, {2, 3, 3, 9}, {3, 3, 3, 7}}, {0, 0, 0}, 0, 0, {1, 2, 3},
         {3, 1, 3}, true, "has no valid copy", 2},
        // The record lost its major (on node 3) with no sound survivor: the
        // copy on node 1 that says it is the major there is an older major
        // that missed what node 3's took since, whatever its number says.
        // None is elected while node 3 is away; back, it is, though it says
        // it is invalid there (its start found it so in its record).
        {"an older major while the last one is away", {{1, 3, 1, 9}, {2, 3, 3, 9}, {3, 3, 1, 0}}, {0, 0, 0}, 3, 0,
         {1, 2, 3}, {3, 3, 3}, true, "has no copy valid there", 1, 3},
        {"the last major back", {{1, 3, 1, 9}, {2, 3, 3, 9}, {3, 3, 3, 9}}, {0, 0, 0}, 0, 0, {1, 2, 3}, {3, 3, 1},
         true, nullptr, 2, 3},
        // Its store gone from its node: the others' rules, the best there is.
        {"the last major's store gone", {{1, 3, 1, 9}, {2, 3, 3, 9}, {3, 3, 127, 0}}, {0, 0, 0}, 0, 0, {1, 2, 0},
         {1, 3, 3}, true, "Clean up mismatch copy", 1, 3},
    };
    static StoLsn tab[65536];
    uint32_t n = 1 + 5;  // a fixed number
    for (auto& c : cases) {
        for (int i = 0; i < 3; i++) {
            se::nodes_tab[i].repair = c.flag[i];
            se::nodes_tab[i].state = c.dead == i + 1 ? NODE_DEAD : NODE_ALIVE;
        }
        major_control_mode = c.mcm;
        uint8_t st[3];
        uint16_t nodes[3];
        uint32_t stores[3];
        memset(&tab[5], 0, sizeof tab[5]);
        for (int i = 0; i < 3; i++) {
            st[i] = c.s[i].state;
            nodes[i] = c.s[i].node;
            stores[i] = 50000 + c.s[i].node;
            tab[5].state[i] = c.s[i].rep;
            tab[5].lsn[i] = c.s[i].lsn;
        }
        put_copies(n, st, nodes, stores, c.last_major);
        // The batch is never ended: its messages for nodes 2 and 3 (no
        // transport here) stay unsent and go with the control.
        RbcCtl ctl(true, true);
        bool saved = mount_gstore(ctl, tab, cache_get_gstore(n), 5);
        GStore g = cached(n);
        EXPECT_EQ(saved, c.saved) << c.what;
        EXPECT_EQ(ctl.call_num, c.mirror_calls) << c.what;
        EXPECT_EQ(ctl.err_index, 0) << c.what;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(g.node_ids[i], c.want_node[i]) << c.what << " slot " << i;
            EXPECT_EQ(gs_state(g, i), c.want[i]) << c.what << " slot " << i;
        }
        // Kept while no major is elected, gone once one is.
        EXPECT_EQ(g.last_major, c.want[0] == 1 || c.want[1] == 1 || c.want[2] == 1 ? 0 : c.last_major) << c.what;
        if (c.event) {
            EXPECT_TRUE(st::has_event("MOUNT", c.event)) << c.what;
        }
    }
    // A real copy on this node reports its own state and lsn.
    uint32_t h = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    GStore g = cached(h);
    uint8_t state;
    uint64_t lsn;
    local_sto_lsn(h, g.store_nos[0], state, lsn);
    EXPECT_EQ(state, COPY_MAJOR);
    EXPECT_EQ(lsn, 1u);
    local_sto_lsn(h + 1, g.store_nos[0], state, lsn);
    EXPECT_EQ(state, 127) << "a store of another global store";
}

// The gstore notice (kind 25) on the group's active master: op 4 marks the
// named node's copy invalid; op 6 marks only the sender's copies; a node
// that is not the group's active master, a copy already invalid, a node
// without a copy and a short message change nothing.
TEST_F(GStores, TheGstoreNoticeMarksOnlyWhatItMay) {
    se::set_nodes(3, 1);
    // Node 3 is not alive: a marked record's new mirror information goes
    // to no other node (this test has no transport to carry it), and node
    // 3's copy turns invalid with it.
    se::nodes_tab[2].state = NODE_DEAD;
    struct Case {
        const char* what;
        uint32_t op;
        uint16_t from;
        uint16_t named;     // op 4: the node named
        uint32_t len;       // total length (0: the op's own)
        int16_t master;     // active master of the group
        uint8_t want[3];    // copy states of gstore A after the notice
        uint32_t store = 50002;  // the store the notice names
    } cases[] = {
        {"op 4 marks the named node's copy", 4, 2, 2, 0, 1, {1, 3, 3}},
        {"op 4 for a copy already invalid", 4, 2, 3, 0, 1, {1, 2, 3}},
        {"op 4 for a node without a copy", 4, 2, 4, 0, 1, {1, 2, 2}},
        {"op 4 off the group's active master", 4, 2, 2, 0, 2, {1, 2, 2}},
        {"op 4 too short", 4, 2, 2, 40, 1, {1, 2, 2}},
        {"op 4 for a store the record does not name there", 4, 2, 2, 0, 1, {1, 2, 2}, 50009},
        {"op 6 marks the sender's copy", 6, 2, 0, 0, 1, {1, 3, 3}},
        {"op 6 never another node's copy", 6, 4, 0, 0, 1, {1, 2, 2}},
    };
    const uint32_t A = 6;
    for (const Case& c : cases) {
        uint8_t st[3] = {COPY_MAJOR, COPY_COPY, (uint8_t)(c.named == 3 ? COPY_INVALID : COPY_COPY)};
        uint16_t nodes[3] = {1, 2, 3};
        uint32_t stores[3] = {50001, 50002, 50003};
        put_copies(A, st, nodes, stores);
        uint64_t lsn = cached(A).lsn;
        se::masters_tab[0] = {c.master, 0};
        alignas(8) uint8_t raw[sizeof(MsgBuff) + 64] = {};
        MsgBuff* m = (MsgBuff*)raw;
        m->head.kind = MSG_GSTO_NOT;
        m->head.src = c.from;
        uint8_t* p = m->data();
        memcpy(p + 24, &c.op, 4);
        uint32_t store = c.store;
        if (c.op == 4) {
            memcpy(p + 32, &A, 4);
            memcpy(p + 36, &c.named, 2);
            memcpy(p + 40, &store, 4);
            m->head.len = c.len ? c.len : 44;
        } else {
            memcpy(p + 32, &A, 4);
            memcpy(p + 36, &store, 4);
            m->head.len = 40;
        }
        int32_t left = space_error_msg_num = 5;
        on_msg_gsto_not(m);
        se::masters_tab[0] = {1, 0};
        GStore g = cached(A);
        bool marked = false;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(gs_state(g, i), c.want[i]) << c.what << " slot " << i;
            if (gs_state(g, i) != st[i]) marked = true;
        }
        EXPECT_EQ(g.lsn, marked ? lsn + 1 : lsn) << c.what;
        if (c.op == 6) {
            EXPECT_EQ(space_error_msg_num, left - 1) << c.what;
            EXPECT_TRUE(st::has_trace("GSTO_NOTI", marked ? "batch:1,notify:1" : "batch:1,notify:0")) << c.what;
        }
    }
}

// Batch calls 6 and 3 on a caching node: a renewed record replaces an
// older cached one but never a record of a group this node masters; the
// duplicate-mask drop takes one node's bit or, with node 0, the whole mask;
// an argument too short for its fields fails the call.
TEST_F(GStores, RenewAndDuplicateDropOnACachingNode) {
    se::set_nodes(3, 1);
    const uint32_t A = 7;
    uint8_t st[3] = {COPY_MAJOR, COPY_COPY, COPY_COPY};
    uint16_t nodes[3] = {1, 2, 3};
    uint32_t stores[3] = {50001, 50002, 50003};
    put_copies(A, st, nodes, stores);
    uint8_t arg[16 + 72] = {}, res[RBC_RESULT_MAX];
    GStore newer = cached(A);
    newer.lsn += 5;
    newer.store_nos[1] = 60002;
    memcpy(arg + 16, &newer, 72);
    on_rbc_renew_gstore(2, arg, (int)sizeof arg, res);
    EXPECT_EQ(cached(A).store_nos[1], 50002u) << "a record of a group this node masters";
    se::masters_tab[0] = {2, 0};
    on_rbc_renew_gstore(2, arg, (int)sizeof arg, res);
    EXPECT_EQ(cached(A).store_nos[1], 60002u);
    EXPECT_NE(st::err_of([&] { on_rbc_renew_gstore(2, arg, 40, res); }), 0);
    se::masters_tab[0] = {1, 0};
    struct Case {
        uint16_t node;
        uint64_t want;
    } cases[] = {{2, 0x5}, {0, 0}};
    for (const Case& c : cases) {
        cache_get_gstore(A)->dup_mask = 0x7;
        uint8_t d[24] = {};
        int16_t sub = 3;
        memcpy(d + 16, &sub, 2);
        memcpy(d + 18, &c.node, 2);
        memcpy(d + 20, &A, 4);
        EXPECT_EQ(on_rbc_drop_dup(2, d, 24, res), 16);
        EXPECT_EQ(cache_get_gstore(A)->dup_mask, c.want) << c.node;
    }
    uint8_t d[24] = {};
    EXPECT_NE(st::err_of([&] { on_rbc_drop_dup(2, d, 20, res); }), 0);
}

// Until replica sync keeps a store type's copies in step, a store made in a
// multi-node cluster gets one copy (traced); a type whose changes reach
// every copy gets the copies asked.
TEST_F(GStores, OneCopyUntilTheCopiesAreKeptInStep) {
    se::set_nodes(3, 1);
    // Nodes 2 and 3 are listed but not alive: every copy is placed here
    // (this test has no transport to ask them), the rule counts the nodes.
    se::nodes_tab[1].state = se::nodes_tab[2].state = NODE_DEAD;
    uint32_t saved = gstore_synced_kinds;
    gstore_synced_kinds = 0;
    uint32_t one = create_gstore(1, 3, STYPE_ROWS, 0, 0);
    EXPECT_EQ(gs_copy_num(cached(one)), 1);
    EXPECT_EQ(cached(one).node_ids[1], 0);
    EXPECT_TRUE(st::has_trace("GSTO_ONE_COPY", "gets 1 copy of 3"));
    // Rows stores get their copies once heap and B-tree changes both reach
    // every copy; the kinds DDL tells apart stay limited until theirs do.
    gstore_synced_kinds = 1u << GSK_HEAP;
    EXPECT_EQ(gs_copy_num(cached(create_gstore(1, 3, STYPE_ROWS, 0, 0))), 1);
    gstore_synced_kinds = 1u << GSK_HEAP | 1u << GSK_BTREE;
    EXPECT_EQ(gs_copy_num(cached(create_gstore(1, 3, STYPE_ROWS, 0, 0))), 3);
    EXPECT_EQ(gs_copy_num(cached(create_gstore(1, 3, STYPE_LOB, 0, 0))), 1) << "LOB changes are not shipped";
    struct Case {
        int kind;
        int want;
    } cases[] = {{GSK_HEAP, 3}, {GSK_BTREE, 3}, {GSK_BITMAP, 1}, {GSK_FTEXT, 1}, {GSK_RTREE, 1}, {GSK_IOT, 1},
                 {GSK_LOB, 1}};
    for (const Case& c : cases) EXPECT_EQ(gstore_copy_limit(3, c.kind), c.want) << c.kind;
    gstore_synced_kinds = saved;
    se::set_nodes(1, 1);
    EXPECT_EQ(gstore_copy_limit(3, GSK_BITMAP), 1);
    EXPECT_EQ(gstore_copy_limit(3, GSK_HEAP), 1) << "one node holds one copy";
}

TEST_F(GStores, StartDropsAStoreNoGlobalStoreNames) {
    uint32_t h = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    uint32_t keep = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    GStore g = cached(h);
    uint32_t orphan = g.store_nos[0];
    Store* other = create_store(h, STYPE_ROWS, 1, 0, 0, 0, se::data1->id);
    g.store_nos[0] = other->store_no;  // the record now names another store
    cache_set_gstore(g);
    statistics_store_num();
    drop_noused_stores();
    EXPECT_EQ(store_state(&store_batch_tab[0][orphan]), COPY_INVALID);
    EXPECT_EQ(store_state(other), COPY_MAJOR);
    EXPECT_FALSE(other->mirror_flags & MIR_UNCHECKED);
    EXPECT_EQ(store_state(get_store(cached(keep).store_nos[0])), COPY_MAJOR);
}

// The start rows on an existing database: stores and global stores are
// loaded and mounted, with their console lines and events.
TEST_F(GStores, StartRowsOfAnExistingDatabase) {
    uint32_t h = create_gstore(1, 1, STYPE_ROWS, 0, 0);
    flush_all_buffs();
    reset_store_tab();
    init_gstore_mgr();
    testing::internal::CaptureStdout();
    store_open_database(true);
    store_boot_after_redo();
    store_boot_drops();
    store_boot_gstores();
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"Load all local stores...ok.", "Load all gstores...ok.", "Mount all gstore...ok."})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
    for (const char* ev : {"Load all local stores...done.", "Master Load all gstores...done.", "Mount all gstore...done."})
        EXPECT_TRUE(st::has_event("SYS_START", ev)) << ev;
    GStore g = cached(h);
    EXPECT_EQ(gs_state(g, 0), COPY_MAJOR);
    EXPECT_EQ(get_major_num(), 1);
    uint16_t node;
    uint32_t store, split;
    get_major_info(h, node, store, split);
    EXPECT_EQ(store, g.store_nos[0]);
}

TEST_F(GStores, TemporaryGlobalStores) {
    uint32_t t = create_gstore(1, 1, STYPE_TMP_ROWS, 0, 0);
    EXPECT_EQ(t, TMP_STORE_BASE);
    GStore* g = get_tmp_gstore(t);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->head_or_tail_no, t);
    EXPECT_GE(g->store_nos[0], TMP_STORE_BASE);
    uint16_t node;
    uint32_t store, split;
    get_major_info(t, node, store, split);
    EXPECT_EQ(store, g->store_nos[0]);
    uint32_t a = append_gstore(t, t, nullptr);
    EXPECT_EQ(get_tmp_gstore(t)->next_no, a);
    truncate_gstores(t);
    EXPECT_EQ(get_tmp_gstore(a), nullptr);
    EXPECT_EQ(get_tmp_gstore(t)->head_or_tail_no, t);
    EXPECT_TRUE(check_gstore_obj_key(t, 1));
    drop_gstores(t, 1);
    EXPECT_EQ(get_tmp_gstore(t), nullptr);
}

// A record a split replaces gives up every copy it names, an invalid one
// too: its store is still on its node (one back from a death and not
// repaired yet) and would otherwise stay there claiming its old state.
TEST_F(GStores, AReplacedRecordDelayDropsItsInvalidCopiesToo) {
    se::set_nodes(3, 1);
    uint8_t st[3] = {COPY_MAJOR, COPY_INVALID, COPY_NONE};
    uint16_t nodes[3] = {2, 3, 0};
    uint32_t stores[3] = {50002, 50003, 0};
    put_copies(8, st, nodes, stores);
    GStore g = cached(8);
    remote_delay_drops.clear();
    sys_delay_drop_gstore_copys(g);
    EXPECT_EQ(remote_delay_drops, (std::vector<std::pair<int32_t, uint32_t>>{{2, 50002}, {3, 50003}}));
}

}  // namespace

// The stores of a table: every member of every slot's chain by its major
// copy, empty slots skipped, sorted by node and then store number.
TEST_F(GStores, TableStoresAreListedSortedByNodeAndStore) {
    se::set_nodes(3, 1);
    struct Rec {
        uint32_t no, next;
        uint16_t major_node;
        uint32_t major_store;
    } recs[] = {{5, 6, 3, 50}, {6, 7, 1, 70}, {7, 0, 3, 20}, {8, 0, 2, 40}};
    for (const Rec& r : recs) {
        uint8_t st[3] = {0, 0, 0};
        uint16_t nodes[3] = {1, 2, 3};
        uint32_t stores[3] = {0, 0, 0};
        st[r.major_node - 1] = COPY_MAJOR;
        stores[r.major_node - 1] = r.major_store;
        put_copies(r.no, st, nodes, stores);
        GStore g;
        ASSERT_TRUE(cache_get_gstore(r.no, g));
        g.next_no = r.next;
        cache_set_gstore(g);
    }
    Table t{};
    uint32_t slots[3] = {5, 0, 8};  // three partitions, the second empty
    t.parti.parti_num = 3;
    t.parti.subparti_num = 1;
    t.gsto_nos = slots;
    XVector<Tablet> v;
    collect_tab_store(&t, v);
    ASSERT_EQ(v.count, 4);
    Tablet want[4] = {{1, 70}, {2, 40}, {3, 20}, {3, 50}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v[i].node, want[i].node) << i;
        EXPECT_EQ(v[i].store, want[i].store) << i;
    }
    v.clear();
}
