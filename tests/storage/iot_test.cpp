// Index-organised rows in an iotlet store: the root leaf, the size limit,
// splits that keep key order (and the rows they move found again by record
// id), the records of a split replayed onto wiped pages (twice), rollback
// of insert, update and delete, the visible versions, key counts, and the
// refusal of malformed records.
#include "tests/storage/bt_env.h"

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "catalog/cscan.h"
#include "runtime/err_names.h"
#include "storage/heap.h"
#include "storage/index/btlet_int.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/row.h"
#include "storage/store_int.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

using namespace bt;

// Undo items are read back from the registered records by position.
static void* iot_read_logged(int, uint64_t& a) {
    for (auto& r : st::redo_log)
        if (r.pos == a) {
            void* p = mc_alloc(curr_mem(), (uint32_t)r.body.size());
            memcpy(p, r.body.data(), r.body.size());
            a += r.body.size() + 4;
            return p;
        }
    return nullptr;
}

namespace {

std::set<uint64_t> visible;
bool vis(uint64_t t) { return t == 1 || visible.count(t) > 0; }
TxModel model;

struct IotTree : testing::Test {
    Store* s = nullptr;
    TransCtl* ctl = nullptr;
    const TxModel* saved = nullptr;
    uint16_t kt[1] = {TYPE_I4};
    uint64_t next_id = 1;
    void SetUp() override {
        se::open_db();
        install_types();
        undo_redo_read = iot_read_logged;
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
        tx_model = &model;
        visible = {10};
        s = create_store(77, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    }
    void TearDown() override {
        iot_undo_end();  // undo items applied one by one leave the walk's map
        tx_model = saved;
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        se::close_db();
    }
    // A row image (key, text) with the next record id.
    std::vector<char> row(int32_t key, const std::string& text) {
        Record* r = make_record(curr_mem(), 2);
        LMVar* c = rec_cells(r);
        c[0].flags = VAR_NOT_NULL;
        c[0].len = 4;
        c[0].value.i4 = key;
        SetData(&c[1], text.data(), (uint32_t)text.size());
        BRow* b = make_iot_row(curr_mem(), r);
        set_brow_rec_id(b, next_id++);
        std::vector<char> v((char*)b, (char*)b + brow_len(b));
        mc_free(b);
        ReleaseVar(&c[1]);
        mc_free(r);
        return v;
    }
    // Transaction 40, running beside 10 (ctl) and found by its id; end_writer
    // ends it.
    TransCtl* start_writer() {
        TransCtl* other = (TransCtl*)calloc(1, sizeof(TransCtl));
        other->ctl_id = 2;
        other->l_tid = 40;
        other->cmd_undo_pos = -1;
        init_link_mem(&other->mem, true, g_mem);
        trans_hash_link(other);
        model.is_active_trans = [](uint64_t t) { return t == 10 || t == 40; };
        return other;
    }
    void end_writer(TransCtl* other) {
        model.is_active_trans = nullptr;
        trans_hash_unlink(other);
        reset_link_mem(&other->mem.head);
        free(other);
    }
    int ins(int32_t key, const std::string& text, ROWID* out = nullptr) {
        auto r = row(key, text);
        ROWID rid{};
        int st = insert_iot_row(s, (BRow*)r.data(), kt, 1, rid, 0);
        if (out) *out = rid;
        return st;
    }
    // (key, deleted) of the leaf chain's rows in chain order.
    std::vector<std::pair<int32_t, bool>> leaves() {
        std::vector<std::pair<int32_t, bool>> out;
        int16_t p = 0;
        for (int guard = 0; p >= 0 && guard < 10000; guard++) {
            Buffer* buf = bt_lock_page(s, p, LOCK_S);
            Block* b = (Block*)buf->frame;
            EXPECT_EQ(IOT_LEAF, bt_kind(b)) << p;
            for (int i = 0; i < b->tup_num; i++) {
                BRow* r = (BRow*)blk_tup(b, i);
                if (brow_is_min(r)) continue;
                const char* k;
                int l;
                brow_col(r, 0, k, l);
                int32_t v;
                memcpy(&v, k, 4);
                out.push_back({v, brow_deleted(r)});
            }
            p = bt_next(b);
            unlock_buff(buf, 1, false);
            if (p < 1) break;
        }
        return out;
    }
    std::string text_of(const ROWID& r, bool visible_version) {
        LMVar v{};
        if (visible_version)
            copy_vi_brow(s, rid_blk(r), rid_slot(r), r.w[1], &v);
        else
            copy_ai_brow(s, rid_blk(r), rid_slot(r), r.w[1], &v);
        std::string out = "-";
        if (!var_is_null(&v)) {
            const char* p;
            int l;
            brow_col((BRow*)var_data(&v), 1, p, l);
            out = p ? std::string(p, (size_t)l) : "null";
        }
        ReleaseVar(&v);
        return out;
    }
    static int16_t rid_blk(const ROWID& r) { return (int16_t)(r.w[0] >> 16); }
    static int16_t rid_slot(const ROWID& r) { return (int16_t)r.w[0]; }
    std::vector<std::vector<uint8_t>> records(size_t mark, int lo, int hi) {
        std::vector<std::vector<uint8_t>> out;
        for (size_t j = mark; j < st::redo_log.size(); j++) {
            auto& b = st::redo_log[j].body;
            int t = b[0] | b[1] << 8;
            if (t >= lo && t <= hi) out.push_back(b);
        }
        return out;
    }
};

TEST_F(IotTree, FirstInsertMakesTheRootLeafAndLongRowsAreRefused) {
    ROWID rid{};
    ASSERT_EQ(IOT_OK, ins(5, "five", &rid));
    EXPECT_EQ(0, s->root_blk_no);
    EXPECT_EQ(0, s->hot_blk_no);
    EXPECT_EQ((uint64_t)77 << 32 | 1, rid.w[0]);  // block 0, slot 1
    EXPECT_EQ(1u, rid.w[1]);
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    Block* b = (Block*)buf->frame;
    EXPECT_TRUE(brow_is_min((BRow*)blk_tup(b, 0)));
    EXPECT_EQ(IOT_MIN_ROW_LEN, blk_tup_len(b, 0));
    unlock_buff(buf, 1, false);
    EXPECT_EQ(2u, iotlet_get_irow_num(s));
    // The row image limit: 1024 bytes stored, 1025 refused (268).
    std::string base;
    auto probe = row(1, "");
    int over = (int)probe.size();  // image length with an empty text
    std::string t1024(1024 - over - 1, 'a');  // one more offset byte for the long text is in the image
    auto fit = row(6, t1024);
    while ((int)fit.size() < 1024) fit = row(6, t1024 += "a");
    while ((int)fit.size() > 1024) fit = row(6, t1024.erase(t1024.size() - 1));
    ASSERT_EQ(1024, (int)fit.size());
    ROWID r2{};
    EXPECT_EQ(IOT_OK, insert_iot_row(s, (BRow*)fit.data(), kt, 1, r2, 0));
    auto big = row(7, t1024 + "a");
    ASSERT_EQ(1025, (int)big.size());
    EXPECT_EQ(CLU_REC_OVERSIZE, st::err_of([&] { insert_iot_row(s, (BRow*)big.data(), kt, 1, r2, 0); }));
}

TEST_F(IotTree, SplitsKeepKeyOrderAndMovedRowsAreFoundByRecordId) {
    ROWID first{};
    ASSERT_EQ(IOT_OK, ins(500000, "first", &first));
    std::vector<int32_t> keys;
    for (int i = 0; i < 4000; i++) keys.push_back((i * 7919) % 4001);
    size_t mark = st::redo_log.size();
    for (int32_t k : keys) ASSERT_EQ(IOT_OK, ins(k, std::string(60, 'k')));
    auto rows = leaves();
    ASSERT_EQ(4001u, rows.size());
    for (size_t i = 1; i < rows.size(); i++) ASSERT_LT(rows[i - 1].first, rows[i].first) << i;
    EXPECT_NE(0, s->root_blk_no);  // the root split at least once
    Buffer* rb = bt_lock_page(s, s->root_blk_no, LOCK_S);
    EXPECT_TRUE(bt_kind((Block*)rb->frame) == IOT_LOWER || bt_kind((Block*)rb->frame) == IOT_UPPER);
    unlock_buff(rb, 1, false);
    // Splits are logged as groups of 49, 50 and 48 records (47 for a new root).
    auto grp = records(mark, 47, 50);
    std::map<int, int> n;
    for (auto& r : grp) n[r[0]]++;
    EXPECT_GT(n[49], 10);
    EXPECT_EQ(n[49], n[50]);
    EXPECT_GE(n[47], 1);
    // The first row left block 0, slot 1 long ago: found by record id.
    EXPECT_EQ("first", text_of(first, false));
    EXPECT_EQ(IOT_OK, delete_iot_row(s, rid_blk(first), rid_slot(first), first.w[1], 0));
    EXPECT_EQ(IOT_OK, delete_iot_row(s, rid_blk(first), rid_slot(first), first.w[1], 0));  // twice: no change
    EXPECT_EQ(IOT_NOT_FOUND, delete_iot_row(s, 0, 1, 999999, 0));
    EXPECT_TRUE(leaves().back().second);
    // Key counts: a live key 1, a missing one 0, the deleted one (visible
    // delete) 0.
    for (auto c : {std::pair<int32_t, int>{17, 1}, {4001, 0}, {500000, 0}}) {
        int32_t v = c.first;
        KeyHolder k({TYPE_I4}, {i4(v)});
        EXPECT_EQ(c.second, iot_check_ukey(s, k.key(), 1)) << v;
    }
}

TEST_F(IotTree, RecordsReplayedOntoWipedPagesGiveTheSamePages) {
    size_t mark = st::redo_log.size();
    for (int i = 0; i < 2500; i++) ASSERT_EQ(IOT_OK, ins((i * 7919) % 2503, std::string(40 + i % 90, 'r')));
    ROWID rid{};
    ASSERT_EQ(IOT_OK, ins(100000, "u", &rid));
    // Record 51 carries no before-image position (after a restart no
    // reader needs the undo chain of a finished transaction): a delete
    // without undo item keeps the page comparable byte for byte.
    ASSERT_EQ(IOT_OK, delete_iot_row(s, rid_blk(rid), rid_slot(rid), rid.w[1], IOT_NO_UNDO));
    ASSERT_EQ(IOT_OK, ins(100001, "v", &rid));
    Record* nv = make_record(curr_mem(), 2);
    SetData(&rec_cells(nv)[1], "changed", 7);
    rec_cells(nv)[1].flags2 |= CELL_CHANGED;
    ASSERT_EQ(IOT_OK, update_iot_row(s, rid_blk(rid), rid_slot(rid), rid.w[1], nv, 0));
    int16_t pages = s->hot_blk_no, root = s->root_blk_no;
    uint64_t lsn = s->lsn;
    std::vector<std::vector<char>> live;
    for (int16_t p = 0; p <= pages; p++) live.push_back(page_img(s, p));
    auto recs = records(mark, 46, 54);
    typedef int (*Fn)(void*);
    std::map<int, Fn> fns = {{46, redo_iot_init},       {47, redo_iot_new_root},   {48, redo_iot_insert},
                             {49, redo_iot_split_left}, {50, redo_iot_split_right}, {51, redo_iot_mark_del},
                             {52, redo_iot_del},        {53, redo_iot_undel},      {54, redo_iot_update}};
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0) {
            for (int16_t p = 0; p <= pages; p++) {
                Buffer* buf = bt_lock_page(s, p, LOCK_X, LBF_NEW);
                memset(buf->frame, 0, (size_t)g_blk_size);
                unlock_buff(buf, 1, true);
            }
            s->hot_blk_no = -1;
            s->root_blk_no = -1;
            s->lsn = 0;
        }
        for (auto& r : recs) ASSERT_EQ(1, fns[r[0]](r.data())) << "type " << (int)r[0];
        EXPECT_EQ(pages, s->hot_blk_no);
        EXPECT_EQ(root, s->root_blk_no);
        EXPECT_EQ(lsn, s->lsn);
        for (int16_t p = 0; p <= pages; p++) {
            auto now = page_img(s, p);
            size_t at = 0;
            while (at < now.size() && now[at] == live[p][at]) at++;
            ASSERT_EQ(now.size(), at) << "pass " << pass << " page " << p << " first difference at " << at;
        }
    }
    // Replaying record 46 on the root leaf of a store clears its rows.
    Store* t = create_store(78, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    Store* keep = s;
    s = t;
    ASSERT_EQ(IOT_OK, ins(1, "a"));
    ASSERT_EQ(IOT_OK, ins(2, "b"));
    auto init = records(mark, 46, 46).back();
    uint64_t c = s->lsn + 10;
    memcpy(init.data() + 8, &c, 8);
    ASSERT_EQ(1, redo_iot_init(init.data()));
    EXPECT_TRUE(leaves().empty());
    EXPECT_EQ(1u, iotlet_get_irow_num(s));
    s = keep;
}

TEST_F(IotTree, RollbackAndVisibleVersions) {
    ROWID a{}, b{}, c{};
    // The undo items name the iotlet by its global store.
    GStore g{};
    g.gsto_no = 77;
    g.node_ids[0] = (uint16_t)my_node_id;
    g.store_nos[0] = s->store_no;
    gs_set_copy_num(g, 1);
    gs_set_state(g, 0, COPY_MAJOR);
    g.crc = gstore_crc(g);
    gstore_cache_put(g, false, true);
    ASSERT_EQ(IOT_OK, ins(1, "one", &a));
    ASSERT_EQ(IOT_OK, ins(2, "two", &b));
    ctl->l_tid = 20;
    size_t mark = st::redo_log.size();
    Record* nv = make_record(curr_mem(), 2);
    SetData(&rec_cells(nv)[1], "ONE!", 4);
    rec_cells(nv)[1].flags2 |= CELL_CHANGED;
    ASSERT_EQ(IOT_OK, update_iot_row(s, rid_blk(a), rid_slot(a), a.w[1], nv, 0));
    ASSERT_EQ(IOT_OK, delete_iot_row(s, rid_blk(b), rid_slot(b), b.w[1], 0));
    ASSERT_EQ(IOT_OK, ins(3, "three", &c));
    // Transaction 20 sees its own work; transaction 30 (20 not visible)
    // the committed versions.
    visible = {10, 20};
    EXPECT_EQ("ONE!", text_of(a, true));
    EXPECT_EQ("-", text_of(b, true));
    EXPECT_EQ("three", text_of(c, true));
    visible = {10};
    ctl->l_tid = 30;
    EXPECT_EQ("one", text_of(a, true));
    EXPECT_EQ("two", text_of(b, true));
    EXPECT_EQ("-", text_of(c, true));
    // Key counts see the running delete and insert as matches.
    KeyHolder k2({TYPE_I4}, {i4(2)}), k3({TYPE_I4}, {i4(3)});
    EXPECT_EQ(1, iot_check_ukey(s, k2.key(), 1));
    EXPECT_EQ(1, iot_check_ukey(s, k3.key(), 1));
    // Rollback of 20: its undo items newest first.
    auto items = records(mark, 110, 112);
    ASSERT_EQ(3u, items.size());
    ctl->l_tid = 20;
    typedef int (*Fn)(void*);
    std::map<int, Fn> fns = {{110, undo_iot_insert}, {111, undo_iot_update}, {112, undo_iot_mkdel}};
    for (auto it = items.rbegin(); it != items.rend(); ++it) ASSERT_EQ(1, fns[(*it)[0]](it->data()));
    visible = {10};
    ctl->l_tid = 30;
    EXPECT_EQ("one", text_of(a, false));
    EXPECT_EQ("two", text_of(b, false));
    EXPECT_EQ("one", text_of(a, true));
    EXPECT_EQ("two", text_of(b, true));
    EXPECT_EQ("-", text_of(c, true));
    auto rows = leaves();
    ASSERT_EQ(3u, rows.size());
    EXPECT_FALSE(rows[0].second);
    EXPECT_FALSE(rows[1].second);
    EXPECT_TRUE(rows[2].second);  // the undone insert stays, marked
    EXPECT_EQ(0, iot_check_ukey(s, k3.key(), 1));
    // An item whose global store is gone, or (the form of a temporary
    // store) whose store is gone, is passed over.
    auto gone = items[0];
    EXPECT_TRUE(((UndoItem*)gone.data())->pad & IOT_UNDO_GSTORE);
    uint32_t none = 999999;
    memcpy(gone.data() + 36, &none, 4);
    EXPECT_EQ(1, undo_iot_insert(gone.data()));
    ((UndoItem*)gone.data())->pad = 0;
    EXPECT_EQ(1, undo_iot_insert(gone.data()));
}

// A store a split has copied is frozen: a writer that was running at the
// split and has rolled back since (in the new stores) still stands in its
// rows. No version is judged from it, no row of it is locked, and no row
// of a leaf copied from it is trusted.
TEST_F(IotTree, AFrozenStoreGivesNoVersionLockOrTrustedCopy) {
    ROWID a{}, b{};
    ASSERT_EQ(IOT_OK, ins(1, "one", &a));
    ASSERT_EQ(IOT_OK, ins(2, "two", &b));
    ctl->l_tid = 20;
    Record* nv = make_record(curr_mem(), 2);
    SetData(&rec_cells(nv)[1], "ONE!", 4);
    rec_cells(nv)[1].flags2 |= CELL_CHANGED;
    ASSERT_EQ(IOT_OK, update_iot_row(s, rid_blk(a), rid_slot(a), a.w[1], nv, 0));
    ctl->l_tid = 30;
    EXPECT_EQ("one", text_of(a, true));
    set_store_state(s->store_no, COPY_COPY);
    visible = {10, 20};
    for (const ROWID& r : {a, b}) {
        LMVar v{};
        EXPECT_EQ(-1, copy_vi_brow(s, rid_blk(r), rid_slot(r), r.w[1], &v));
        EXPECT_TRUE(var_is_null(&v));
        ReleaseVar(&v);
        Buffer* buf = bt_lock_page(s, rid_blk(r), LOCK_S);
        uint32_t owner = brow_owner((BRow*)blk_tup((Block*)buf->frame, rid_slot(r)));
        unlock_buff(buf, 1, false);
        EXPECT_EQ(IOT_LOCK_MOVED, lock_iot_row(s, rid_blk(r), rid_slot(r), r.w[1]));
        buf = bt_lock_page(s, rid_blk(r), LOCK_S);
        EXPECT_EQ(owner, brow_owner((BRow*)blk_tup((Block*)buf->frame, rid_slot(r))));
        std::vector<uint8_t> seen(g_blk_size / 8 + 1, 0xFF), none(g_blk_size / 8 + 1, 0xFF);
        iot_judge_copy(s, (Block*)buf->frame, seen.data(), none.data());
        unlock_buff(buf, 1, false);
        EXPECT_EQ(0, seen[0]);
        EXPECT_EQ(0, none[0]);
    }
    set_store_state(s->store_no, COPY_MAJOR);
    EXPECT_EQ("ONE!", text_of(a, true));
    EXPECT_EQ(0, lock_iot_row(s, rid_blk(b), rid_slot(b), b.w[1]));
}

TEST_F(IotTree, MalformedRecordsAreStoreErrors) {
    ASSERT_EQ(IOT_OK, ins(1, "one"));
    auto before = page_img(s, 0);
    auto ok48 = records(0, 48, 48).back();
    uint64_t c = s->lsn + 100;
    auto with = [&](std::vector<uint8_t> r, int off, int16_t v) {
        memcpy(r.data() + 8, &c, 8);
        memcpy(r.data() + off, &v, 2);
        return r;
    };
    std::vector<uint8_t> r50(64, 0), r47(64, 0), r49(28, 0);
    r50[0] = 50;
    r47[0] = 47;
    r49[0] = 49;
    for (auto* r : {&r50, &r47, &r49}) {
        memcpy(r->data() + 8, &c, 8);
        memcpy(r->data() + 16, &s->store_no, 4);
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        int (*fn)(void*);
    } cases[] = {
        {"insert at a slot past the end", with(ok48, 22, 9), redo_iot_insert},
        {"insert into a page outside the chunk", with(ok48, 20, (int16_t)iot_blocks()), redo_iot_insert},
        {"insert longer than the page", with(ok48, 24, 9000), redo_iot_insert},
        {"update of an empty slot", with(ok48, 22, 7), redo_iot_update},
        {"image shorter than a header", with(r50, 22, 8), redo_iot_split_right},
        {"image longer than a page", with(with(r50, 22, 8000), 24, 800), redo_iot_split_right},
        {"new root of a leaf type", with(r47, 24, IOT_LEAF), redo_iot_new_root},
        {"split keeping more tuples than the page has", with(r49, 24, 50), redo_iot_split_left},
    };
    for (auto& cs : cases) {
        int err = st::err_of([&] { cs.fn(cs.rec.data()); });
        EXPECT_EQ(ERR_BLK_ERROR, err) << cs.what;
    }
    EXPECT_EQ(before, page_img(s, 0));
}

}  // namespace

namespace {

// The copy side: payloads built from the major copy's changes make the
// copy's page the same; a store that is not a copy ignores them; a bad
// payload is a store error.
TEST_F(IotTree, CopyAppliesPayloadsToIdenticalPages) {
    Store* copy = create_store(79, STYPE_ROWS, COPY_COPY, 0, 0, 0, se::data1->id);
    auto payload = [](std::initializer_list<int16_t> head, const void* row, int len) {
        std::vector<char> v;
        for (int16_t h : head) v.insert(v.end(), (char*)&h, (char*)&h + 2);
        if (row) {
            uint16_t l = (uint16_t)len;
            v.insert(v.end(), (char*)&l, (char*)&l + 2);
            v.insert(v.end(), (const char*)row, (const char*)row + len);
        }
        return v;
    };
    auto p45 = payload({0}, nullptr, 0);
    on_sync_iot(45, copy->store_no, p45.data(), (int)p45.size());
    ROWID rid{};
    for (int k : {5, 1, 9}) {
        auto r = row(k, "v" + std::to_string(k));
        ASSERT_EQ(IOT_OK, insert_iot_row(s, (BRow*)r.data(), kt, 1, rid, 0));
        auto p = payload({rid_blk(rid), rid_slot(rid), 0}, r.data(), (int)r.size());
        on_sync_iot(46, copy->store_no, p.data(), (int)p.size());
    }
    // An update and a delete of key 5 (slot 2 of block 0).
    Buffer* buf = bt_lock_page(s, 0, LOCK_S);
    std::vector<char> cur(blk_tup((Block*)buf->frame, 2), blk_tup((Block*)buf->frame, 2) + blk_tup_len((Block*)buf->frame, 2));
    unlock_buff(buf, 1, false);
    Record* nv = make_record(curr_mem(), 2);
    SetData(&rec_cells(nv)[1], "five!", 5);
    rec_cells(nv)[1].flags2 |= CELL_CHANGED;
    ASSERT_EQ(IOT_OK, update_iot_row(s, 0, 2, brow_rec_id((BRow*)cur.data()), nv, IOT_NO_UNDO));
    buf = bt_lock_page(s, 0, LOCK_S);
    std::vector<char> upd(blk_tup((Block*)buf->frame, 2), blk_tup((Block*)buf->frame, 2) + brow_len((BRow*)blk_tup((Block*)buf->frame, 2)));
    unlock_buff(buf, 1, false);
    auto p48 = payload({0, 2, IOT_NO_UNDO}, upd.data(), (int)upd.size());
    on_sync_iot(48, copy->store_no, p48.data(), (int)p48.size());
    ASSERT_EQ(IOT_OK, delete_iot_row(s, 0, 3, 3, IOT_NO_UNDO));
    auto p49 = payload({0, 3, IOT_NO_UNDO}, nullptr, 0);
    on_sync_iot(49, copy->store_no, p49.data(), (int)p49.size());
    // Same rows in the same slots, the same marks.
    Store* keep = s;
    auto major_rows = leaves();
    s = copy;
    auto copy_rows = leaves();
    s = keep;
    EXPECT_EQ(major_rows, copy_rows);
    // A major copy ignores a payload; malformed payloads are store errors.
    auto r = row(7, "x");
    auto p = payload({0, 1, 0}, r.data(), (int)r.size());
    uint32_t before = iotlet_get_irow_num(s);
    on_sync_iot(46, s->store_no, p.data(), (int)p.size());
    EXPECT_EQ(before, iotlet_get_irow_num(s));
    struct Case {
        const char* what;
        int op;
        std::vector<char> bytes;
    } cases[] = {
        {"short payload", 46, std::vector<char>(p.begin(), p.begin() + 7)},
        {"slot past the end", 46, payload({0, 40, 0}, r.data(), (int)r.size())},
        {"slot 0 (the minimum row)", 49, payload({0, 0, 0}, nullptr, 0)},
        {"page beyond those in use", 49, payload({60, 1, 0}, nullptr, 0)},
        {"row length beyond its image", 46, [&] {
             auto q = p;
             uint16_t l = 900;
             memcpy(q.data() + 6, &l, 2);
             return q;
         }()},
        {"unknown operation", 52, p},
    };
    for (auto& c : cases)
        EXPECT_EQ(ERR_BLK_ERROR, st::err_of([&] { on_sync_iot(c.op, copy->store_no, c.bytes.data(), (int)c.bytes.size()); }))
            << c.what;
    EXPECT_EQ(copy_rows, [&] {
        s = copy;
        auto v = leaves();
        s = keep;
        return v;
    }());
}

}  // namespace

// ---- the iotlet split ----

namespace {

// One local iotlet per let entry, routed as the table level routes: a row
// goes to the last iotlet whose first key is strictly below its key.
struct Lets {
    struct Let {
        int32_t low;  // INT32_MIN for the minimum entry
        Store* s;
        uint32_t gsto;
    };
    std::vector<Let> lets;
    uint32_t next_gsto = 100;
    size_t route(int32_t key) const {
        size_t at = 0;
        for (size_t i = 1; i < lets.size(); i++)
            if (lets[i].low < key) at = i;
        return at;
    }
    GStore record(Store* s, uint32_t gsto) {
        GStore g{};
        g.gsto_no = gsto;
        g.node_ids[0] = (uint16_t)my_node_id;
        g.store_nos[0] = s->store_no;
        gs_set_copy_num(g, 1);
        gs_set_state(g, 0, COPY_MAJOR);
        return g;
    }
    Store* fresh(uint32_t gsto) { return create_store(gsto, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id); }
    // Splits the iotlet of store from into fresh stores of global stores
    // lo_g and up_g: {the lower, the upper}.
    std::pair<Store*, Store*> split(Store* from, uint32_t lo_g, uint32_t up_g, const uint16_t* kt) {
        Store* lo = fresh(lo_g);
        Store* up = fresh(up_g);
        GStore glo = record(lo, lo_g), gup = record(up, up_g);
        mc_free(split_iotlet(0, from->store_no, glo, gup, 1, kt));
        return {lo, up};
    }
};

int32_t key_of_let(const Btlet* let) {
    KView v = letview(let);
    const char* p;
    int l;
    v.col(0, 1, p, l);
    int32_t k = 0;
    if (p && l == 4) memcpy(&k, p, 4);
    return k;
}

}  // namespace

// An iotlet of one leaf is not divided: no entry, nothing written into the
// new stores, the old store still the major copy and not reported damaged.
TEST_F(IotTree, AnIotletOfOneLeafIsNotSplit) {
    for (int k = 0; k < 5; k++) ASSERT_EQ(IOT_OK, ins(k, "one"));
    Lets L;
    Store* lo = L.fresh(77);
    Store* up = L.fresh(300);
    GStore glo = L.record(lo, 77), gup = L.record(up, 300);
    Btlet* let = nullptr;
    EXPECT_EQ(0, st::err_of([&] { let = split_iotlet(0, s->store_no, glo, gup, 1, kt); }));
    EXPECT_EQ(nullptr, let);
    EXPECT_EQ(-1, lo->hot_blk_no);
    EXPECT_EQ(-1, up->hot_blk_no);
    EXPECT_EQ(COPY_MAJOR, store_state(s));
    EXPECT_EQ(IOT_OK, ins(9, "still here"));
}

TEST_F(IotTree, FullIotletsSplitInTwoKeepingKeyOrderAndEveryRow) {
    Lets L;
    L.lets.push_back({INT32_MIN, s, 77});
    std::vector<int32_t> keys;
    for (int i = 0; i < 20000; i++) keys.push_back((int32_t)(((int64_t)i * 7919) % 20011));
    std::string pad(100, 'p');
    int splits = 0;
    for (int32_t k : keys) {
        for (int tries = 0;; tries++) {
            ASSERT_LT(tries, 3) << k;
            size_t at = L.route(k);
            auto r = row(k, pad);
            ROWID rid{};
            int st = insert_iot_row(L.lets[at].s, (BRow*)r.data(), kt, 1, rid, 0);
            if (st == IOT_OK) break;
            ASSERT_EQ(IOT_FULL, st) << k;
            Lets::Let old = L.lets[at];
            Store* lo = L.fresh(old.gsto);
            uint32_t ng = L.next_gsto++;
            Store* up = L.fresh(ng);
            GStore glo = L.record(lo, old.gsto), gup = L.record(up, ng);
            Btlet* let = split_iotlet(0, old.s->store_no, glo, gup, 1, kt);
            ASSERT_NE(nullptr, let);
            splits++;
            // The old store is no longer the major copy: inserts into it answer 1132.
            ROWID r2{};
            EXPECT_EQ(IOT_NOT_MAJOR, insert_iot_row(old.s, (BRow*)r.data(), kt, 1, r2, 0));
            L.lets[at].s = lo;
            L.lets.insert(L.lets.begin() + (long)at + 1, {key_of_let(let), up, ng});
            mc_free(let);
        }
    }
    ASSERT_GE(splits, 3);
    // Every iotlet: leaves in key order, every key inside its let's range,
    // block 0 of the first the minimum row, of the others a real row equal
    // to the let key; the let entry read back from the store is the same.
    std::set<int32_t> seen;
    int32_t prev = INT32_MIN;
    for (size_t i = 0; i < L.lets.size(); i++) {
        s = L.lets[i].s;
        Btlet* e = get_iotlet_info(0, s->store_no, 1);
        if (i == 0)
            EXPECT_TRUE(letview(e).is_min());
        else
            EXPECT_EQ(L.lets[i].low, key_of_let(e)) << i;
        mc_free(e);
        auto rows = leaves();
        ASSERT_FALSE(rows.empty()) << i;
        if (i > 0) EXPECT_EQ(L.lets[i].low, rows.front().first) << i;
        for (auto& r : rows) {
            ASSERT_LT(prev, r.first) << i;
            prev = r.first;
            // The let key itself routes to the iotlet before (the tie-break),
            // so look-ups of a key read both.
            EXPECT_EQ(i > 0 && r.first == L.lets[i].low ? i - 1 : i, L.route(r.first)) << r.first;
            seen.insert(r.first);
        }
        // Each key is found again through the descent of its iotlet.
        for (auto& r : rows) {
            KeyHolder k({TYPE_I4}, {i4(r.first)});
            ASSERT_EQ(1, iot_check_ukey(s, k.key(), 1)) << r.first;
        }
    }
    EXPECT_EQ(std::set<int32_t>(keys.begin(), keys.end()), seen);
}

// Rows of a running transaction move as they stand: writer, delete mark
// and record id are the row's own bytes. The splitting transaction's rows
// count as they were before it (none: it inserted them all), its own
// counts going with them into each half. The transaction's undo items, written before the split,
// then undo its rows where the split put them and leave the old store be.
TEST_F(IotTree, ASplitMovesRowsOfARunningTransactionAsTheyStand) {
    GStore g77{};
    g77.gsto_no = 77;
    g77.node_ids[0] = (uint16_t)my_node_id;
    g77.store_nos[0] = s->store_no;
    gs_set_copy_num(g77, 1);
    gs_set_state(g77, 0, COPY_MAJOR);
    g77.crc = gstore_crc(g77);
    gstore_cache_put(g77, false, true);
    size_t mark = st::redo_log.size();
    std::vector<ROWID> rids(400);
    for (int k = 0; k < 400; k++) ASSERT_EQ(IOT_OK, ins(k, std::string(150, 'x'), &rids[k]));
    ASSERT_EQ(IOT_OK, delete_iot_row(s, rid_blk(rids[7]), rid_slot(rids[7]), rids[7].w[1], 0));
    model.is_active_trans = [](uint64_t t) { return t == 10; };
    struct Seen {
        std::vector<std::tuple<uint64_t, uint64_t, bool>> rows;  // record id, writer, deleted
    };
    auto stand = [&](Store* st) {
        Seen seen;
        auto look = [](void* a, Block* b, int16_t) {
            for (int i = 0; i < b->tup_num; i++) {
                BRow* r = (BRow*)blk_tup(b, i);
                if (!brow_is_min(r)) ((Seen*)a)->rows.emplace_back(brow_rec_id(r), brow_writer(r), brow_deleted(r));
            }
            return false;
        };
        iot_each_leaf(st, look, &seen);
        return seen.rows;
    };
    auto before = stand(s);
    Lets L;
    Store* lo = L.fresh(77);
    Store* up = L.fresh(200);
    GStore glo = L.record(lo, 77), gup = L.record(up, 200);
    Btlet* let = split_iotlet(0, s->store_no, glo, gup, 1, kt);
    mc_free(let);
    auto a = stand(lo), b = stand(up);
    EXPECT_FALSE(a.empty());
    EXPECT_FALSE(b.empty());
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(before, a);
    EXPECT_EQ(0, lo->row_num + up->row_num);
    // Its counts went with its rows: 399 live at its commit, each half's
    // share with it.
    int32_t lo_change = 0, up_change = 0;
    for (StoRowNum* e = (StoRowNum*)ctl->row_nums; e; e = e->next) {
        ASSERT_TRUE(e->store == lo || e->store == up);
        (e->store == lo ? lo_change : up_change) += row_nums_change(ctl, e, nullptr);
    }
    EXPECT_EQ(399, lo_change + up_change);
    EXPECT_GT(up_change, 0);
    EXPECT_GT(lo_change, 0);
    EXPECT_EQ(COPY_COPY, store_state(s));

    // The records the split saves: 77 (split once) now the lower half,
    // chained to 200, the upper half.
    glo.gstore_bits = (uint8_t)((glo.gstore_bits & 0x0F) | 1 << 4);
    glo.next_no = 200;
    for (GStore* g : {&glo, &gup}) {
        g->lsn = 5;
        g->crc = gstore_crc(*g);
        gstore_cache_put(*g, false, true);
    }
    auto items = records(mark, 110, 112);
    ASSERT_EQ(401u, items.size());
    typedef int (*Fn)(void*);
    std::map<int, Fn> fns = {{110, undo_iot_insert}, {111, undo_iot_update}, {112, undo_iot_mkdel}};
    for (auto it = items.rbegin(); it != items.rend(); ++it) ASSERT_EQ(1, fns[(*it)[0]](it->data()));
    auto undone = stand(lo), ub = stand(up);
    undone.insert(undone.end(), ub.begin(), ub.end());
    ASSERT_EQ(before.size(), undone.size());
    for (auto& [id, writer, deleted] : undone) {
        EXPECT_TRUE(deleted) << id;
        EXPECT_EQ(1u, writer) << id;
    }
    EXPECT_EQ(before, stand(s));  // the old store untouched
}

// A rollback is never cut short by an interrupt: with a cancel pending
// (and the allocation lock taken for each item of an iotlet named by its
// global store) every item is undone, and the cancel is still pending
// after it.
TEST_F(IotTree, ARollbackUndoesEveryItemWhileAnInterruptIsPending) {
    GStore g{};
    g.gsto_no = 77;
    g.node_ids[0] = (uint16_t)my_node_id;
    g.store_nos[0] = s->store_no;
    gs_set_copy_num(g, 1);
    gs_set_state(g, 0, COPY_MAJOR);
    g.crc = gstore_crc(g);
    gstore_cache_put(g, false, true);
    std::vector<ROWID> rids(6);
    for (int k = 0; k < 6; k++) ASSERT_EQ(IOT_OK, ins(k, "old", &rids[k]));
    ctl->l_tid = 20;
    ctl->cmd_undo_pos = -1;
    Record* nv = make_record(curr_mem(), 2);
    SetData(&rec_cells(nv)[1], "new", 3);
    rec_cells(nv)[1].flags2 |= CELL_CHANGED;
    for (int k : {0, 1, 2}) ASSERT_EQ(IOT_OK, update_iot_row(s, rid_blk(rids[k]), rid_slot(rids[k]), rids[k].w[1], nv, 0));
    for (int k : {3, 4, 5}) ASSERT_EQ(IOT_OK, delete_iot_row(s, rid_blk(rids[k]), rid_slot(rids[k]), rids[k].w[1], 0));
    for (int k = 6; k < 9; k++) ASSERT_EQ(IOT_OK, ins(k, "ins"));
    curr_thd()->intr_code = INTR_ABORT;
    undo_trans(ctl);
    EXPECT_EQ(INTR_ABORT, curr_thd()->intr_code);
    curr_thd()->intr_code = 0;
    visible = {10};
    ctl->l_tid = 30;
    for (int k = 0; k < 6; k++) EXPECT_EQ("old", text_of(rids[k], false)) << k;
    auto rows = leaves();
    ASSERT_EQ(9u, rows.size());
    for (int k = 0; k < 9; k++) EXPECT_EQ(k >= 6, rows[k].second) << k;
}

// Another running transaction's counts of the split store go with its
// rows as the splitter's do: each half counts its rows as they were before
// it, and its commit or its rollback then leaves each half's count at the
// half's live rows.
TEST_F(IotTree, ASplitMovesTheCountsOfEveryRunningTransaction) {
    init_trans_mgr(0);  // the split finds the writer by its id
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit);
        Store* old = create_store(commit ? 78 : 79, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        s = old;
        ctl->row_nums = nullptr;
        TransCtl* other = start_writer();
        // Transaction 40 inserts every third row, 10 (the splitter) the rest.
        for (int k = 0; k < 300; k++) {
            curr_thd()->curr_trans = k % 3 ? ctl : other;
            ASSERT_EQ(IOT_OK, ins(k, std::string(150, 'o')));
        }
        curr_thd()->curr_trans = ctl;
        Lets L;
        auto [lo, up] = L.split(old, commit ? 300 : 302, commit ? 301 : 303, kt);
        EXPECT_EQ(0, lo->row_num + up->row_num);  // nothing of 10 or 40 counted before them
        int32_t moved = 0;
        for (StoRowNum* e = (StoRowNum*)other->row_nums; e; e = e->next) {
            EXPECT_TRUE(e->store == lo || e->store == up);
            moved += row_nums_change(other, e, nullptr);
        }
        EXPECT_EQ(100, moved);
        auto live = [&](Store* st) {
            s = st;
            int n = 0;
            for (auto& r : leaves()) n += !r.second;
            return n;
        };
        if (commit) {
            row_nums_commit(other);
            row_nums_commit(ctl);
            EXPECT_EQ(live(lo), lo->row_num);
            EXPECT_EQ(live(up), up->row_num);
            EXPECT_EQ(300, lo->row_num + up->row_num);
        } else {
            row_nums_rollback(other);
            row_nums_rollback(ctl);
            EXPECT_EQ(0, lo->row_num);
            EXPECT_EQ(0, up->row_num);
        }
        end_writer(other);
    }
}

// A store that counts no rows though it holds some (made by a build that
// did not count iotlet rows) is counted from its leaves; a set count stays.
TEST_F(IotTree, AnUncountedStoreIsCountedFromItsLeaves) {
    std::vector<ROWID> rids(60);
    for (int k = 0; k < 60; k++) ASSERT_EQ(IOT_OK, ins(k, "r", &rids[k]));
    for (int k : {3, 4})
        ASSERT_EQ(IOT_OK, delete_iot_row(s, rid_blk(rids[k]), rid_slot(rids[k]), rids[k].w[1], 0));
    struct Case {
        int32_t count;    // before
        bool running;     // the writer (transaction 10) still runs
        int32_t want;
    } cases[] = {
        {0, false, 58},  // committed: the live rows
        {0, true, 0},    // running: its inserts out, deleted since or not
        {7, false, 7},   // a count already set
    };
    for (const Case& c : cases) {
        model.is_active_trans = c.running ? +[](uint64_t t) { return t == 10; } : nullptr;
        s->row_num = c.count;
        iot_recount_rows(s);
        EXPECT_EQ(c.want, s->row_num) << c.count << " " << c.running;
    }
}

TEST_F(IotTree, EveryLocalCopyOfEachHalfIsFilled) {
    int st = IOT_OK;
    for (int k = 0; st == IOT_OK; k++) {
        st = ins(k, std::string(200, 'c'));
        ASSERT_TRUE(st == IOT_OK || st == IOT_FULL) << k;
    }
    Store* old = s;
    auto all = leaves();
    Lets L;
    Store* lo0 = L.fresh(77);
    Store* lo1 = L.fresh(77);
    Store* up = L.fresh(300);
    GStore glo = L.record(lo0, 77), gup = L.record(up, 300);
    glo.node_ids[1] = (uint16_t)my_node_id;
    glo.store_nos[1] = lo1->store_no;
    gs_set_copy_num(glo, 2);
    gs_set_state(glo, 1, COPY_COPY);
    Btlet* let = split_iotlet(0, old->store_no, glo, gup, 1, kt);
    mc_free(let);
    s = lo0;
    auto a = leaves();
    s = lo1;
    EXPECT_EQ(a, leaves());
    s = up;
    auto b = leaves();
    EXPECT_GT(a.size(), 10u);
    EXPECT_GT(b.size(), 10u);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(all, a);
    // A copy on a node that is not alive is passed over: the live copies
    // are built.
    s = old;
    Store* x = L.fresh(400);
    GStore gx = L.record(x, 400);
    gx.node_ids[1] = (uint16_t)(my_node_id + 1);
    gx.store_nos[1] = 999;
    gs_set_copy_num(gx, 2);
    gs_set_state(gx, 1, COPY_COPY);
    set_store_state(lo0->store_no, COPY_MAJOR);
    EXPECT_EQ(0, st::err_of([&] { mc_free(split_iotlet(0, lo0->store_no, gx, gup, 1, kt)); }));
    EXPECT_GT(x->hot_blk_no, 0);
}

namespace {

// The global store record of a local major copy, put into the cache as a
// split saves it (split count, next in the chain).
void put_gstore(uint32_t gsto, Store* st, int split, uint32_t next) {
    GStore g{};
    g.gsto_no = gsto;
    g.node_ids[0] = (uint16_t)my_node_id;
    g.store_nos[0] = st->store_no;
    gs_set_copy_num(g, 1);
    gs_set_state(g, 0, COPY_MAJOR);
    g.gstore_bits = (uint8_t)((g.gstore_bits & 0x0F) | split << 4);
    g.next_no = next;
    g.lsn = 5 + (uint64_t)split;
    g.crc = gstore_crc(g);
    gstore_cache_put(g, false, true);
}

}  // namespace

// A statement or a savepoint rolled back after splits moved rows that
// earlier statements of the transaction wrote: each store's count is its
// live rows at the commit that follows. Two splits (the upper half split
// again) move rows of both levels and delete marks into other iotlets; the
// rollback finds them in the iotlets the splits made, walking no other.
TEST_F(IotTree, EachStoreCountsItsRowsAfterAPartialRollbackAcrossSplits) {
    for (bool savepoint : {true, false}) {
        SCOPED_TRACE(savepoint);
        uint32_t base = savepoint ? 500 : 600;
        Store* first = create_store(base, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        s = first;
        ctl->row_nums = nullptr;
        ctl->cmd_undo_pos = -1;
        ctl->savepoint_level = 0;
        put_gstore(base, first, 0, 0);
        // The first statement: even keys; then (after a savepoint) the
        // second: odd keys and delete marks of some even ones.
        ctl->curr_cid = 1;
        std::vector<ROWID> even(200);
        for (int k = 0; k < 200; k++) ASSERT_EQ(IOT_OK, ins(2 * k, std::string(150, 'e'), &even[k]));
        row_nums_end_cmd(ctl);
        if (savepoint) {
            ctl->savepoint_level = 1;
            undo_reg_savepoint(ctl);
        }
        ctl->curr_cid = 2;
        for (int k = 0; k < 200; k++) ASSERT_EQ(IOT_OK, ins(2 * k + 1, std::string(150, 'o')));
        for (int k = 0; k < 200; k += 7)
            ASSERT_EQ(IOT_OK, delete_iot_row(s, rid_blk(even[k]), rid_slot(even[k]), even[k].w[1], 0));
        // Split, then split the upper half again: base, base + 1, base + 2.
        Lets L;
        auto [lo, up] = L.split(first, base, base + 1, kt);
        put_gstore(base, lo, 1, base + 1);
        put_gstore(base + 1, up, 0, 0);
        auto [up_lo, up_up] = L.split(up, base + 1, base + 2, kt);
        put_gstore(base + 1, up_lo, 1, base + 2);
        // The iotlets after those the splits made hold none of the rows and
        // are not walked: here one on another node, which no walk reaches.
        put_gstore(base + 2, up_up, 0, base + 3);
        GStore far = L.record(up_up, base + 3);
        far.node_ids[0] = (uint16_t)(my_node_id + 1);
        far.crc = gstore_crc(far);
        gstore_cache_put(far, false, true);
        if (savepoint) {
            undo_trans_to(ctl, 1);
            row_nums_rollback_to(ctl, 1, 1);
        } else {
            undo_cmd(ctl, 2);
            row_nums_undo_cmd(ctl);
        }
        row_nums_commit(ctl);
        int32_t total = 0;
        for (Store* st : {lo, up_lo, up_up}) {
            s = st;
            int32_t live = 0;
            for (auto& r : leaves()) {
                live += !r.second;
                EXPECT_EQ(r.first % 2 == 1, r.second) << r.first;  // the odd keys' inserts undone, the marks too
            }
            EXPECT_GT(live, 0);
            EXPECT_EQ(live, st->row_num) << st->store_no;
            EXPECT_GE(st->del_num, 0) << st->store_no;  // an estimate, never below none
            total += st->row_num;
        }
        EXPECT_EQ(200, total);
    }
}

// A writer whose rollback took its counts and is undoing its rows while
// a split copies them: each half counts the rows as the rollback leaves
// them, its undone inserts out.
TEST_F(IotTree, ASplitDuringARollbackCountsTheRowsAsTheRollbackLeavesThem) {
    init_trans_mgr(0);  // the split finds the writer by its id
    put_gstore(77, s, 0, 0);
    // Committed rows of transaction 5: counted by the split from the leaves.
    ctl->l_tid = 5;
    for (int k = 0; k < 300; k += 3) ASSERT_EQ(IOT_OK, ins(k, std::string(150, 'c')));
    ctl->row_nums = nullptr;
    ctl->l_tid = 10;
    TransCtl* other = start_writer();
    size_t mark = st::redo_log.size();
    curr_thd()->curr_trans = other;
    for (int k = 0; k < 300; k++)
        if (k % 3) ASSERT_EQ(IOT_OK, ins(k, std::string(150, 'r')));
    // 40 rolls back: its counts taken, half of its rows undone.
    row_nums_rollback(other);
    auto items = records(mark, 110, 112);
    ASSERT_EQ(200u, items.size());
    for (size_t i = items.size(); i-- > 100;) ASSERT_EQ(1, undo_iot_insert(items[i].data()));
    // Transaction 10 splits the store meanwhile.
    curr_thd()->curr_trans = ctl;
    Lets L;
    auto [lo, up] = L.split(s, 77, 310, kt);
    put_gstore(77, lo, 1, 310);
    put_gstore(310, up, 0, 0);
    curr_thd()->curr_trans = other;
    for (size_t i = 100; i-- > 0;) ASSERT_EQ(1, undo_iot_insert(items[i].data()));
    curr_thd()->curr_trans = ctl;
    for (Store* st : {lo, up}) {
        s = st;
        int32_t live = 0;
        for (auto& r : leaves()) live += !r.second;
        EXPECT_EQ(live, st->row_num) << st->store_no;
    }
    EXPECT_EQ(100, lo->row_num + up->row_num);
    end_writer(other);
}

// The undo of an update always puts the row's image of before it back,
// although another transaction filled the page after the update shrank
// the row: a tuple replaced by a shorter image keeps its bytes, so the
// room of the longest image stays with the row, through a transaction's
// updates of it and their undo.
TEST_F(IotTree, UndoOfAnUpdatePutsTheRowBackOnAPageFilledMeanwhile) {
    put_gstore(77, s, 0, 0);
    const std::string big(900, 'B');
    struct Case {
        std::vector<std::string> updates;  // transaction 20's texts, in order
    } cases[] = {
        {{"s"}},                          // shrunk once
        {{"s", std::string(400, 'm')}},   // shrunk, then grown less than before
        {{std::string(600, 'm'), "s"}},   // shrunk twice
    };
    int32_t key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updates.size());
        ctl->l_tid = 10;
        ROWID a{};
        ASSERT_EQ(IOT_OK, ins(key, big, &a));
        ctl->l_tid = 20;
        size_t mark = st::redo_log.size();
        for (const std::string& text : c.updates) {
            Record* nv = make_record(curr_mem(), 2);
            SetData(&rec_cells(nv)[1], text.data(), (uint32_t)text.size());
            rec_cells(nv)[1].flags2 |= CELL_CHANGED;
            ASSERT_EQ(IOT_OK, update_iot_row(s, rid_blk(a), rid_slot(a), a.w[1], nv, 0));
        }
        auto items = records(mark, 111, 111);
        ASSERT_EQ(c.updates.size(), items.size());
        // Transaction 30 fills the row's page with short rows.
        ctl->l_tid = 30;
        int16_t page = rid_blk(a);
        for (int32_t k = key + 1;; k++) {
            Buffer* buf = bt_lock_page(s, page, LOCK_S);
            int free_size = bt_blk(buf)->free_size;
            unlock_buff(buf, 1, false);
            auto r = row(k, "f");
            if ((int)r.size() + 16 >= free_size) break;
            ROWID rid{};
            ASSERT_EQ(IOT_OK, insert_iot_row(s, (BRow*)r.data(), kt, 1, rid, 0));
            ASSERT_EQ(page, rid_blk(rid));
        }
        ctl->l_tid = 20;
        for (auto it = items.rbegin(); it != items.rend(); ++it) ASSERT_EQ(1, undo_iot_update(it->data()));
        ctl->l_tid = 30;
        EXPECT_EQ(big, text_of(a, false));
        key += 10000;
    }
}

namespace {

// Global store g's record naming a copy on another node, which no walk of
// this node reaches.
void put_remote_gstore(uint32_t g, Store* st, uint32_t next) {
    put_gstore(g, st, 0, next);
    GStore rec{};
    ASSERT_TRUE(get_gstore(g, rec));
    rec.node_ids[0] = (uint16_t)(my_node_id + 1);
    rec.crc = gstore_crc(rec);
    gstore_cache_put(rec, false, true);
}

}  // namespace

// The split count an item keeps has four bits. After sixteen or more
// splits of its iotlet the count names a run too short (or none), and the
// rows went to iotlets past it: the rollback maps the rest of the chain
// once and goes to each row from the map, never searching the chain again
// per item. Here nine splits' iotlets stand between the named one and the
// one holding most rows; once the first item is undone, one of them moves
// to another node, which a search per item would reach.
TEST_F(IotTree, AWrappedSplitCountMapsTheChainOnceForTheWholeRollback) {
    for (int splits : {16, 17}) {
        SCOPED_TRACE(splits);
        uint32_t base = (uint32_t)(700 + 100 * (splits - 16));
        Store* first = create_store(base, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        s = first;
        ctl->row_nums = nullptr;
        ctl->cmd_undo_pos = -1;
        put_gstore(base, first, 0, 0);
        size_t mark = st::redo_log.size();
        for (int k = 0; k < 200; k++) ASSERT_EQ(IOT_OK, ins(k, std::string(150, 'w')));
        auto items = records(mark, 110, 112);
        ASSERT_EQ(200u, items.size());
        Lets L;
        auto [lo, up] = L.split(first, base, base + 10, kt);
        // base, the iotlets of later splits (empty), then the upper half.
        put_gstore(base, lo, splits & 0xF, base + 1);
        std::vector<Store*> between;
        for (uint32_t g = base + 1; g < base + 10; g++) {
            between.push_back(L.fresh(g));
            put_gstore(g, between.back(), 0, g + 1);
        }
        put_gstore(base + 10, up, 0, 0);
        ASSERT_EQ(1, undo_iot_insert(items.back().data()));
        put_remote_gstore(base + 5, between[4], base + 6);
        EXPECT_EQ(0, st::err_of([&] {
            for (size_t i = items.size() - 1; i-- > 0;) ASSERT_EQ(1, undo_iot_insert(items[i].data()));
        }));
        for (Store* st : {lo, up}) {
            s = st;
            auto rows = leaves();
            EXPECT_FALSE(rows.empty());
            for (auto& r : rows) EXPECT_TRUE(r.second) << r.first;
        }
        iot_undo_end();
    }
}

// The undo of a row a split moved gives its share back to the counts of
// the global store it was counted in, even while another split of that
// global store's copy has marked the copy as left and not yet moved the
// counts on: each store counts its rows at the commit.
TEST_F(IotTree, AnUndoDuringASplitOfTheCountingCopyGivesTheMovedShareBack) {
    const uint32_t base = 900;
    Store* first = create_store(base, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
    s = first;
    ctl->row_nums = nullptr;
    put_gstore(base, first, 0, 0);
    ctl->curr_cid = 1;
    for (int k = 0; k < 100; k++) ASSERT_EQ(IOT_OK, ins(k, std::string(150, 'a')));
    row_nums_end_cmd(ctl);
    ctl->curr_cid = 2;
    size_t mark = st::redo_log.size();
    for (int k = 100; k < 200; k++) ASSERT_EQ(IOT_OK, ins(k, std::string(150, 'b')));
    auto items = records(mark, 110, 112);
    ASSERT_EQ(100u, items.size());
    Lets L;
    auto [lo, up] = L.split(first, base, base + 1, kt);
    put_gstore(base, lo, 1, base + 1);
    put_gstore(base + 1, up, 0, 0);
    // The failed command's undo: the second row's while lo is being split.
    ASSERT_EQ(1, undo_iot_insert(items[99].data()));
    set_store_state(lo->store_no, COPY_COPY);
    ASSERT_EQ(1, undo_iot_insert(items[98].data()));
    set_store_state(lo->store_no, COPY_MAJOR);
    for (size_t i = 98; i-- > 0;) ASSERT_EQ(1, undo_iot_insert(items[i].data()));
    row_nums_undo_cmd(ctl);
    row_nums_commit(ctl);
    int32_t total = 0;
    for (Store* st : {lo, up}) {
        s = st;
        int32_t live = 0;
        for (auto& r : leaves()) live += !r.second;
        EXPECT_EQ(live, st->row_num) << st->store_no;
        total += st->row_num;
    }
    EXPECT_EQ(100, total);
}

// A transaction's counts of a store whose slot another global store's copy
// took since go to that copy, not to the counts left of the dropped one.
TEST_F(IotTree, CountsOfAReusedStoreSlotGoToItsNewGlobalStore) {
    ctl->row_nums = nullptr;
    add_trans_row_num(ctl, s, 3, 0);
    row_nums_end_cmd(ctl);
    int32_t before = s->row_num;
    s->gsto_no += 1000;  // the slot reused by another global store's copy
    add_trans_row_num(ctl, s, 2, 0);
    row_nums_commit(ctl);
    EXPECT_EQ(before + 2, s->row_num);
}
