// B-tree indexes over lets on one node: index rows through many let splits
// (the master path and the temporary-table path), routing of deletes over
// equal keys at let boundaries, the row length limit, the unique and
// foreign-key checks over heap rows (an insert's check also where the
// entries of its key reach back over leaves), deferred deletes and their
// limit, and a partition whose let table could not be loaded.
#include "tests/storage/bt_env.h"

#include <map>

#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet_int.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/trans.h"

using namespace bt;

namespace {

struct BtIdx : testing::Test {
    Table tab{};
    Index* ix = nullptr;
    MemCtx* mem = nullptr;
    TransCtl* ctl = nullptr;
    LetTab lets[1] = {};
    uint32_t head = 0;

    void SetUp() override {
        se::open_db();
        install_types();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->l_tid = 0x1234;
        ctl->cmd_undo_pos = -1;
        ctl->active = 1;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        init_ov_mgr();
        init_table_mgr();
        mem = create_link_mem(g_mem, false);
    }
    void TearDown() override {
        init_table_mgr();
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        clear_link_mem(mem);
        se::close_db();
    }
    // An index of one CHAR key column (or INTEGER, INTEGER) on column 0 (1).
    void make_index(bool chr, bool temp, bool unique) {
        ix = (Index*)mc_alloc0(mem, sizeof(Index) + sizeof(IndexKeyPart) * 2);
        ix->db_id = 1;
        ix->table_id = 10;
        ix->index_id = 20;
        ix->name = (char*)"IX";
        ix->table = &tab;
        ix->mem = mem;
        ix->key_num = chr ? 1 : 2;
        ix->key_types = (uint16_t*)mc_alloc0(mem, 8);
        for (int j = 0; j < ix->key_num; j++) {
            ix->keys[j].col_no = j;
            ix->keys[j].type_id = chr ? TYPE_CHAR : TYPE_I4;
            ix->key_types[j] = (uint16_t)ix->keys[j].type_id;
        }
        ix->valid = 1;
        ix->is_unique = unique;
        ix->copy_num = 1;
        ix->let_tabs = lets;
        tab.head.db_id = 1;
        tab.head.obj_id = 10;
        tab.temp_type = temp ? TEMP_LOCAL : 0;
        tab.indexes = mc_lcons(mem, ix, nullptr);
        head = create_gstore(1ull << 32 | 10, 1, temp ? STYPE_TMP_ROWS : STYPE_ROWS, 0, 0);
        ASSERT_TRUE(open_btidx_parti(ix, 0, head));
        ASSERT_EQ(1, lets[0].let_num);
        if (!temp) add_opened_table(&tab);
    }
    Record* rec(const std::vector<Col>& cols) {
        Record* r = make_record(curr_mem(), (int)cols.size());
        for (size_t j = 0; j < cols.size(); j++) {
            LMVar* v = &rec_cells(r)[j];
            if (cols[j]) SetData(v, cols[j]->data(), (uint32_t)cols[j]->size()), v->len = (uint32_t)cols[j]->size(),
                                                                               v->flags |= VAR_NOT_NULL;
        }
        return r;
    }
    void free_rec(Record* r) {
        for (int j = 0; j < r->col_num; j++) ReleaseVar(&rec_cells(r)[j]);
        mc_free(r);
    }
    void ins(const std::vector<Col>& cols, long long pos, bool check = false) {
        Record* r = rec(cols);
        try {
            insert_btidx(ix, r, pos, check);
        } catch (...) {
            free_rec(r);
            throw;
        }
        free_rec(r);
    }
    void del_now(const std::vector<Col>& cols, long long pos) {
        Record* r = rec(cols);
        delete_btidx_immediate(ix, r, pos);
        free_rec(r);
    }
    // Every let's counted rows, let by let.
    std::vector<std::vector<std::pair<int64_t, std::vector<char>>>> all_lets() {
        std::vector<std::vector<std::pair<int64_t, std::vector<char>>>> out;
        int n = 0;
        Tablet* t = pick_btlets(ix, 0, n, 0);
        for (int i = 0; i < n; i++) out.push_back(chain(get_store(t[i].store)));
        mc_free(t);
        return out;
    }
};

std::string ckey(int i) {
    char head[16];
    snprintf(head, sizeof head, "%07d", i);
    std::string k(head);
    k.resize(900, 'k');
    return k;
}

TEST_F(BtIdx, ManyLetSplitsKeepEveryRowInTheLetOfItsKey) {
    for (bool temp : {false, true}) {
        SCOPED_TRACE(temp ? "temporary table" : "permanent table");
        lets[0] = {};
        make_index(true, temp, false);
        std::map<std::string, std::vector<long long>> want;
        for (int i = 0; i < 2400; i++) {
            int k = (i * 7919) % 997;
            ins({str(ckey(k))}, 100 + i);
            want[ckey(k)].push_back(100 + i);
        }
        ASSERT_GE(lets[0].let_num, 4);
        // Lets in chain order with ascending low keys; each let's rows lie
        // between its low key and the next let's.
        auto per = all_lets();
        size_t total = 0;
        for (int i = 0; i < lets[0].let_num; i++) {
            void* l = lets[0].lets[i];
            if (i == 0) {
                EXPECT_EQ(0, rd16((char*)l + 6));
            } else {
                ASSERT_NE(0, rd16((char*)l + 6));
                std::string low((char*)l + 8, (size_t)(rd16((char*)l + 4) - 8));
                ASSERT_FALSE(per[i].empty());
                std::string first(per[i].front().second.data() + 12, per[i].front().second.size() - 12);
                EXPECT_EQ(low, first);
                std::string last(per[i - 1].back().second.data() + 12, per[i - 1].back().second.size() - 12);
                EXPECT_LE(last, low);
            }
            total += per[i].size();
        }
        EXPECT_EQ(2400u, total);
        // Deletes find every row, also where equal keys straddle a boundary.
        int deleted = 0;
        for (auto& [k, poss] : want)
            for (size_t j = 0; j < poss.size(); j += 2, deleted++) del_now({str(k)}, poss[j]);
        total = 0;
        for (auto& l : all_lets()) total += l.size();
        EXPECT_EQ(2400u - (size_t)deleted, total);
        // A delete of a row that is not there ends silently.
        del_now({str(ckey(5))}, 1);
        if (!temp) init_table_mgr();
    }
}

TEST_F(BtIdx, IndexRowLengthIsBoundedByTheParameter) {
    make_index(true, false, false);
    int key = def_index_row_length - 12;
    EXPECT_EQ(0, st::err_of([&] { ins({str(std::string((size_t)key, 'a'))}, 5); }));
    EXPECT_EQ(ERR_IDX_DATA, st::err_of([&] { ins({str(std::string((size_t)key + 1, 'b'))}, 6); }));
    EXPECT_EQ(1u, all_lets()[0].size());
}

TEST_F(BtIdx, ALetTableThatCouldNotLoadRefusesToRoute) {
    make_index(false, false, false);
    EXPECT_FALSE(open_btidx_parti(ix, 0, 999999));  // no such chain
    EXPECT_EQ(0, lets[0].let_num);
    EXPECT_EQ(nullptr, lets[0].lets);
    EXPECT_EQ(ERR_NO_MAJOR, st::err_of([&] { ins({i4(1), i4(2)}, 7); }));
    EXPECT_EQ(ERR_NO_MAJOR, st::err_of([&] { del_now({i4(1), i4(2)}, 7); }));
    // The next open loads it again.
    EXPECT_TRUE(open_btidx_parti(ix, 0, head));
    ins({i4(1), i4(2)}, 7);
    EXPECT_EQ(1u, all_lets()[0].size());
}

// A key delete whose let's major copy lies on a node that is not alive is
// refused before anything is written (the major lookup's 847 after its
// retries; a node found dead after the lookup: the lets looked up again,
// then 1125), never skipped with its entry left behind; once the major copy
// is back the delete runs.
TEST_F(BtIdx, ADeleteInALetOfANodeNotAliveIsRefused) {
    make_index(false, false, false);
    ins({i4(1), i4(2)}, 7);
    int n = 0;
    Tablet* t = pick_btlets(ix, 0, n, 0);
    ASSERT_EQ(1, n);
    uint32_t gsto = get_store(t[0].store)->gsto_no;
    mc_free(t);
    GStore g{}, kept{};
    ASSERT_TRUE(get_gstore(gsto, g));
    kept = g;
    for (int i = 0; i < 3; i++)
        if (gs_state(g, i) == COPY_MAJOR) g.node_ids[i] = 2;  // no node 2 lives here
    cache_set_gstore(g);
    int e = st::err_of([&] { del_now({i4(1), i4(2)}, 7); });
    EXPECT_TRUE(e == ERR_NO_MAJOR || e == ERR_NODE_FAILED) << e;
    cache_set_gstore(kept);
    EXPECT_EQ(1u, all_lets()[0].size());  // nothing deleted
    del_now({i4(1), i4(2)}, 7);
    EXPECT_EQ(0u, all_lets()[0].size());
}

TEST_F(BtIdx, DeferredDeletesOfNonUniqueIndexesStopAtTheLimit) {
    make_index(false, false, false);
    for (int i = 0; i < 6; i++) ins({i4(i), i4(0)}, 10 + i);
    int32_t old = idx_delay_del_limit;
    idx_delay_del_limit = 3;
    for (int i = 0; i < 6; i++) {
        Record* r = rec({i4(i), i4(0)});
        delete_btidx(ix, r, 10 + i);
        free_rec(r);
    }
    ASSERT_EQ(6u, all_lets()[0].size());  // nothing before the command ends
    int items = 0;
    std::vector<TransCb*> cbs;
    for (TransCb* cb = ctl->on_idx_delay_list; cb; cb = cb->next) cbs.insert(cbs.begin(), cb);
    for (TransCb* cb : cbs) cb->fn(cb->data, true), items++;
    idx_delay_del_limit = old;
    EXPECT_EQ(6, items);
    EXPECT_EQ(2u, all_lets()[0].size());  // the first four ran, the rest were dropped
    EXPECT_EQ(1, ctl->drop_del_idx);
}

TEST_F(BtIdx, UniqueAndForeignKeyChecksCountLiveRows) {
    make_index(false, false, true);
    uint32_t hg = create_gstore(1ull << 32 | 11, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t hs, split;
    get_major_info(hg, node, hs, split);
    Store* heap = get_store(hs);
    auto put_row = [&](int a, int b) {
        Record* r = rec({i4(a), i4(b)});
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID id{};
        insert_heap_row(heap, row, 0, id, 0);
        mc_free(row);
        long long pos = (long long)id.w[0];
        free_rec(r);
        return pos;
    };
    long long p1 = put_row(1, 1);
    ins({i4(1), i4(1)}, p1, true);  // its own entry only: no conflict
    long long p2 = put_row(1, 1);
    EXPECT_EQ(ERR_DUP_VAL_ON_INDEX, st::err_of([&] { ins({i4(1), i4(1)}, p2, true); }));
    auto rows = all_lets()[0];
    ASSERT_EQ(1u, rows.size());  // the failed entry is gone
    EXPECT_EQ(p1, rows[0].first);
    long long p3 = put_row(1, 2);
    ins({i4(1), i4(2)}, p3, true);
    int cols[2] = {0, 1};
    Record* r = rec({i4(1), i4(1)});
    EXPECT_EQ(1, btidx_check_unique(ix, r, cols, cols, 2, 0));
    EXPECT_EQ(1, btidx_check_fkey(ix, r, cols, cols, 2, 0));
    free_rec(r);
    r = rec({i4(1), i4(9)});
    EXPECT_EQ(0, btidx_check_fkey(ix, r, cols, cols, 2, 0));
    free_rec(r);
    // The conflict search leaves its candidates to the caller.
    UKeyCons u{};
    u.index = ix;
    u.key_num = 2;
    u.key_cols = cols;
    r = rec({i4(1), i4(2)});
    XVector1K<long long> cand;
    EXPECT_EQ(1, get_uk_conflict_rowid(&u.head, r, cand));
    ASSERT_EQ(1, cand.count);
    EXPECT_EQ(p3, cand[0]);
    cand.clear();
    free_rec(r);
    ix->valid = 0;
    r = rec({i4(5), i4(5)});
    EXPECT_EQ(ERR_INDEX_INVALID, st::err_of([&] { btidx_check_unique(ix, r, cols, cols, 2, 0); }));
    free_rec(r);
}

// The duplicate check of an insert counts the entries of its key that stand
// before its own. Entries whose heap rows carry another key (an updated
// row's old entry not yet deleted) count for nothing but lengthen the run,
// so the live entry may stand just before the new one, further back in its
// leaf, or on an earlier leaf (the new one going in after splits).
TEST_F(BtIdx, AnInsertsCheckFindsTheLiveEntryOfItsKeyWhereverTheRunStarts) {
    make_index(true, false, true);
    uint32_t hg = create_gstore(1ull << 32 | 11, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t hs, split;
    get_major_info(hg, node, hs, split);
    Store* heap = get_store(hs);
    auto put_row = [&](const std::string& k) {
        Record* r = rec({str(k)});
        Row* row = make_heap_row(curr_mem(), r, false);
        ROWID id{};
        insert_heap_row(heap, row, 0, id, 0);
        mc_free(row);
        free_rec(r);
        return (long long)id.w[0];
    };
    long long stale = put_row(ckey(1));  // its entries below carry other keys
    // Stale entries before the live one and between it and the new one
    // (a leaf holds about eight of these keys).
    struct Case {
        int before, between;
    } cases[] = {{0, 0}, {3, 2}, {0, 20}, {20, 0}, {20, 20}};
    int k = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " before, " << c.between << " between");
        std::string key = ckey(k++);
        for (int i = 0; i < c.before; i++) ins({str(key)}, stale);
        long long live = put_row(key);
        ins({str(key)}, live, true);  // stale entries only: no conflict
        for (int i = 0; i < c.between; i++) ins({str(key)}, stale);
        long long dup = put_row(key);
        EXPECT_EQ(ERR_DUP_VAL_ON_INDEX, st::err_of([&] { ins({str(key)}, dup, true); }));
        size_t lives = 0, dups = 0;
        for (auto& l : all_lets())
            for (auto& [pos, row] : l) lives += pos == live, dups += pos == dup;
        EXPECT_EQ(1u, lives);
        EXPECT_EQ(0u, dups);  // the refused entry is gone
        // The next key goes in beside them.
        long long next = put_row(ckey(k));
        EXPECT_NO_THROW(ins({str(ckey(k))}, next, true));
        k++;
    }
}

}  // namespace
