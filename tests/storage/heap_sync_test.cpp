// Heap replica appliers: a workload on a major copy whose every shipped
// change is applied at once to a second store of the same global store (the
// senders are doubles that call the appliers), after which both stores hold
// the same rows slot by slot, transaction stamps aside; then a table of
// messages that do not fit the copy, each refused before anything changes.
// The doubles define the senders, so this file keeps an executable of its
// own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "cluster/rfc.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "tests/storage/store_env.h"
#include "tests/support/cluster/test_rows.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {
Store* g_copy;  // where the doubles apply what the major ships
int g_acks;     // acknowledgements asked for
}  // namespace

// ---- sender doubles: the loopback of a copy on this node ----
void sync_heap_insert(Store*, short block, short slot, Row* row, int len, int flags, bool ack) {
    std::vector<char> img((char*)row, (char*)row + len);
    g_acks += ack;
    on_sync_insert_heap(g_copy, block, slot, (Row*)img.data(), len, curr_trans()->curr_cid, flags);
}
void sync_heap_insert_ov(Store*, short block, short slot, char* piece, int len, bool last) {
    g_acks += last;
    on_sync_insert_heap_ov(g_copy, block, slot, piece, len);
}
void sync_heap_update(Store*, short block, short slot, Record* rec, int flags) {
    g_acks++;
    on_sync_part_update(g_copy, block, slot, rec, curr_trans()->curr_cid, flags);
}
void sync_heap_replace(Store*, short block, short slot, Row* row, int len, int flags) {
    g_acks++;
    std::vector<char> img((size_t)len + 8, 0);
    memcpy(img.data(), row, (size_t)len);
    on_sync_replace_row(g_copy, block, slot, (Row*)img.data(), len, curr_trans()->curr_cid, flags);
}
void sync_heap_delete(Store*, short block, short slot, int flags) {
    g_acks++;
    on_sync_delete_heap_row(g_copy, block, slot, curr_trans()->curr_cid, flags);
}
void sync_heap_import(Store*, short block, short slot, Row* row, int len, int flags) {
    std::vector<char> img((char*)row, (char*)row + len);
    on_sync_import_heap(g_copy, block, slot, (Row*)img.data(), len, flags);
}
void sync_heap_import_ov(Store*, short block, short slot, void* piece, int len, int flags) {
    on_sync_import_heap_ov(g_copy, block, slot, piece, len, flags);
}
void sync_set_seq_val(Store*, short block, short slot, int64_t v, int64_t min) {
    on_sync_set_seq_val(g_copy, block, slot, v, min);
}

namespace {

// The rows of a store, slot by slot: for a row its joined image after the
// stamps (bytes 17 on, the overflow bit of the flags aside, since a copy
// cuts a long replacement into its own overflow store), for a piece of a
// long insert its bytes, and the deleted mark.
std::vector<std::string> store_rows(Store* s) {
    std::vector<std::string> out;
    for (int16_t b = 0; b <= s->hot_blk_no; b++) {
        Buffer* buf = lock_store_blk(s, b, LOCK_S);
        Block* k = (Block*)buf->frame;
        for (int i = 0; i < k->tup_num; i++) {
            uint32_t e = *blk_slot(k, i);
            std::string r = std::to_string(b) + "/" + std::to_string(i) + ":";
            if (e & SLOT_OVERFLOW) {
                r += "piece:" + std::string(blk_tup(k, i), (size_t)blk_tup_len(k, i));
            } else if (blk_tup_len(k, i) > 0) {
                LMVar v{};
                copy_ai_row(s, buf, (short)i, &v);
                std::string img(var_data(&v), v.len);
                if (v.buf) mc_free(v.buf);
                img[18] = (char)(img[18] & ~ROW_OVERFLOW);
                r += (img[18] & ROW_DELETED ? "del:" : "row:") + img.substr(17);
            }
            out.push_back(r);
        }
        unlock_buff(buf, 1, false);
    }
    return out;
}

int raised(const std::function<void()>& f) {
    try {
        f();
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}

struct HeapSync : testing::Test {
    TransCtl* ctl = nullptr;
    Store *major = nullptr, *copy = nullptr;
    void SetUp() override {
        se::open_db();
        ctl = (TransCtl*)calloc(1, sizeof(TransCtl));
        ctl->ctl_id = 1;
        ctl->l_tid = 0x51;
        ctl->cmd_undo_pos = -1;
        ctl->active = 1;
        init_link_mem(&ctl->mem, false, g_mem);
        curr_thd()->curr_trans = ctl;
        init_ov_mgr();
        major = create_store(90, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, se::data1->id);
        copy = create_store(90, STYPE_ROWS, COPY_COPY, 0, 0, 0, se::data2->id);
        ASSERT_NE(major->store_no & 127, copy->store_no & 127);
        g_copy = copy;
        g_acks = 0;
    }
    void TearDown() override {
        xlog_barriar = 0;
        curr_thd()->intr_code = 0;
        g_copy = nullptr;
        curr_thd()->curr_trans = nullptr;
        reset_link_mem(&ctl->mem.head);
        free(ctl);
        se::close_db();
    }
    ROWID insert(std::vector<char>& row, int flags = 0) {
        ROWID id{};
        EXPECT_EQ(0, insert_heap_row(major, (Row*)row.data(), 10, id, flags));
        return id;
    }
    std::vector<char> blk(Store* s, int16_t b) {
        Buffer* buf = lock_store_blk(s, b, LOCK_S);
        std::vector<char> v((char*)buf->frame, (char*)buf->frame + g_blk_size);
        unlock_buff(buf, 1, false);
        return v;
    }
};

TEST_F(HeapSync, WorkloadLeavesEqualCopies) {
    std::vector<ROWID> ids;
    for (int i = 0; i < 40; i++) {
        auto r = heap_row(i, 1000 + i, 150 + i, (char)('a' + i % 26));
        ids.push_back(insert(r));
    }
    auto longrow = heap_row(-1, -1, 3 * g_blk_size, 'L');  // a head and pieces
    ids.push_back(insert(longrow));
    // A partial update of the two fixed-width columns, one of them to NULL.
    Record* rec = make_record(curr_mem(), 3);
    set_i4(&rec_cells(rec)[0], 777);
    rec_cells(rec)[0].flags2 |= CELL_CHANGED;
    rec_cells(rec)[1].flags2 |= CELL_CHANGED;
    EXPECT_EQ(0, update_heap_row(major, pos_blk(ids[3].w[0]), pos_slot(ids[3].w[0]), rec, 1));
    // A text grown past its place: a replacement, the second one with its
    // tail moved into the overflow store.
    Record* r2 = make_record(curr_mem(), 3);
    std::string grown(400, 'G'), huge((size_t)2 * g_blk_size, 'H');
    for (auto [k, txt] : {std::pair{5, &grown}, std::pair{6, &huge}}) {
        memset(rec_cells(r2), 0, 3 * sizeof(LMVar));
        rec_cells(r2)[2].flags = VAR_NOT_NULL | VAR_OUT_LINE;
        rec_cells(r2)[2].value.ptr = (void*)txt->data();
        rec_cells(r2)[2].len = (uint32_t)txt->size();
        rec_cells(r2)[2].flags2 |= CELL_CHANGED;
        EXPECT_EQ(0, update_heap_row(major, pos_blk(ids[k].w[0]), pos_slot(ids[k].w[0]), r2, 1));
    }
    EXPECT_EQ(0, delete_heap_row(major, pos_blk(ids[7].w[0]), pos_slot(ids[7].w[0]), 0));
    // A bulk-load row after them.
    auto imp = heap_row(99, 99, 60, 'I');
    ROWID iid{};
    EXPECT_EQ(0, import_heap_row(major, (Row*)imp.data(), 10, iid, 0));

    EXPECT_EQ(copy->hot_blk_no, major->hot_blk_no);
    EXPECT_EQ(store_rows(copy), store_rows(major));
    EXPECT_EQ(copy->lsn, major->lsn);
    EXPECT_EQ(copy->row_num, major->row_num);
    // One acknowledgement per row change (the long row asks once).
    EXPECT_EQ(g_acks, 41 + 1 + 2 + 1);
    // The copy's rows carry the applying transaction and its undo items.
    Buffer* buf = lock_store_blk(copy, pos_blk(ids[7].w[0]), LOCK_S);
    Row* del = (Row*)blk_tup((Block*)buf->frame, pos_slot(ids[7].w[0]));
    EXPECT_EQ(row_tid(del), ctl->l_tid);
    EXPECT_NE(row_bimg(del), ~0ull);
    unlock_buff(buf, 1, false);
    int copies = 0;
    for (StoRowNum* e = (StoRowNum*)ctl->row_nums; e; e = e->next)
        if (e->store == copy) {
            copies++;
            EXPECT_EQ(e->ins_num, 41);
            EXPECT_EQ(e->del_num, 1);
        }
    EXPECT_EQ(copies, 1);
    // The commit counts them on the copy as on the major, which a copy made
    // the major serves from.
    row_nums_commit(ctl);
    EXPECT_EQ(major->row_num, 41);
    EXPECT_EQ(copy->row_num, major->row_num);
}

TEST_F(HeapSync, SequenceValuesFollowTheMajor) {
    // A 12-column row with the sequence columns 8 bytes wide.
    LMVar c[12] = {};
    for (int i = 0; i < 12; i++) set_i8(&c[i], i);
    int8_t cyc = 0;
    int32_t cache = 10;
    c[IS_CYCLE_FNO].len = 1, memcpy(c[IS_CYCLE_FNO].value.bytes, &cyc, 1);
    c[CACHE_VAL_FNO].len = 4, memcpy(c[CACHE_VAL_FNO].value.bytes, &cache, 4);
    set_i8(&c[MAX_VAL_FNO], 1000);
    set_i8(&c[MIN_VAL_FNO], 1);
    set_i8(&c[CURR_VAL_FNO], 1);
    set_i8(&c[STEP_VAL_FNO], 1);
    int len = 0;
    SRow* body = make_srow(c, 12, len);
    std::vector<char> row((size_t)len + ROW_PREFIX + 64, 0);
    memset(row.data(), 0xFF, 8);
    memcpy(row.data() + ROW_PREFIX, body, (size_t)len);
    mc_free(body);
    ROWID id = insert(row, INS_NO_UNDO);
    int64_t start = 0;
    ASSERT_EQ(0, alloc_seq_cache(major, pos_blk(id.w[0]), pos_slot(id.w[0]), start));
    ASSERT_EQ(0, reset_seq_curval(major, pos_blk(id.w[0]), pos_slot(id.w[0]), 500, 7));
    EXPECT_EQ(store_rows(copy), store_rows(major));
    EXPECT_EQ(copy->lsn, major->lsn);
    EXPECT_EQ(se::last_redo(29).size(), 40u);
}

TEST_F(HeapSync, InsertBeyondTheLastBlockFormatsOnlyThatBlock) {
    auto r = heap_row(1, 1, 50, 'x');
    std::vector<char> before = blk(copy, 4);
    on_sync_insert_heap(copy, 5, 0, (Row*)r.data(), heap_rsv_len((Row*)r.data()), 1, 0);
    EXPECT_EQ(copy->hot_blk_no, 5);
    EXPECT_EQ(blk(copy, 4), before);
    std::vector<char> b5 = blk(copy, 5);
    Block* k = (Block*)b5.data();
    EXPECT_EQ(k->tup_num, 1);
    EXPECT_EQ(k->own18, (int16_t)0xFFFE);
    EXPECT_EQ(row_tid((Row*)blk_tup(k, 0)), ctl->l_tid);
}

// Messages that do not fit the copy: each raises and leaves the copy as it
// was; a copy in another state ignores a well-formed one.
TEST_F(HeapSync, RefusedMessagesChangeNothing) {
    auto r = heap_row(5, 6, 40, 'r');
    ROWID id = insert(r);
    int16_t b = pos_blk(id.w[0]), s = pos_slot(id.w[0]);
    auto other = heap_row(1, 2, 40, 'o');
    int olen = heap_rsv_len((Row*)other.data());
    auto cell_rec = [](int col, int len) {
        Record* rec = make_record(curr_mem(), 3);
        LMVar* c = &rec_cells(rec)[col];
        static char bytes[64] = "0123456789abcdef0123456789abcdef";
        c->flags = VAR_NOT_NULL | (len > 8 ? VAR_OUT_LINE : 0);
        if (len > 8)
            c->value.ptr = bytes;
        else
            memcpy(c->value.bytes, bytes, (size_t)len);
        c->len = (uint32_t)len;
        c->flags2 |= CELL_CHANGED;
        return rec;
    };
    struct Case {
        const char* name;
        std::function<void()> apply;
        int err;
    } cases[] = {
        {"partial update longer than its 4-byte column",
         [&] { on_sync_part_update(copy, b, s, cell_rec(0, 8), 1, 0); }, ERR_ROW_SIZE},
        {"partial update of a column the row lacks",
         [&] {
             Record* rec = make_record(curr_mem(), 5);
             set_i4(&rec_cells(rec)[4], 1);
             rec_cells(rec)[4].flags2 |= CELL_CHANGED;
             on_sync_part_update(copy, b, s, rec, 1, 0);
         },
         ERR_ROW_NO},
        {"update of an empty slot", [&] { on_sync_part_update(copy, b, (short)(s + 3), cell_rec(0, 4), 1, 0); },
         ERR_EMP_TUP},
        {"delete at a negative slot", [&] { on_sync_delete_heap_row(copy, b, -1, 1, 0); }, ERR_EMP_TUP},
        {"insert beyond the chunk",
         [&] { on_sync_insert_heap(copy, (short)(g_chunk_size / g_blk_size), 0, (Row*)other.data(), olen, 1, 0); },
         ERR_INVALID_BLK},
        {"piece at a negative block", [&] { on_sync_insert_heap_ov(copy, -2, 0, other.data(), 30); },
         ERR_INVALID_BLK},
        {"replacement shorter than its image",
         [&] { on_sync_replace_row(copy, b, s, (Row*)other.data(), olen - 10, 1, 0); }, ERR_REC_LEN},
        {"sequence value at a plain row", [&] { on_sync_set_seq_val(copy, b, s, 1, 2); }, ERR_EMP_TUP},
        // A row or piece the major placed at another slot than the copy's
        // next: the copy is not in step with its major.
        {"insert at a slot the copy's block has filled",
         [&] { on_sync_insert_heap(copy, b, s, (Row*)other.data(), olen, 1, 0); }, ERR_DATA_FORMAT},
        {"insert past the copy's next slot",
         [&] { on_sync_insert_heap(copy, b, (short)(s + 2), (Row*)other.data(), olen, 1, 0); }, ERR_DATA_FORMAT},
        {"insert into a block above the last, past its first slot",
         [&] { on_sync_insert_heap(copy, (short)(copy->hot_blk_no + 1), 1, (Row*)other.data(), olen, 1, 0); },
         ERR_DATA_FORMAT},
        {"bulk-loaded row past the copy's next slot",
         [&] { on_sync_import_heap(copy, b, (short)(s + 2), (Row*)other.data(), olen, 0); }, ERR_DATA_FORMAT},
        {"piece at the slot of a row", [&] { on_sync_insert_heap_ov(copy, b, s, other.data(), 30); },
         ERR_DATA_FORMAT},
        {"run whose second row skips a slot",
         [&] {
             auto second = other;
             SyncInsRow run[2] = {{b, (int16_t)(s + 1), 0, (uint16_t)olen, (Row*)other.data()},
                                  {b, (int16_t)(s + 3), 0, (uint16_t)olen, (Row*)second.data()}};
             on_sync_insert_heap_run(copy, run, 2, 1);
         },
         ERR_DATA_FORMAT},
    };
    auto rows = store_rows(copy);
    uint64_t lsn = copy->lsn;
    int16_t hot = copy->hot_blk_no;
    size_t redo = st::redo_log.size();
    for (auto& c : cases) {
        EXPECT_EQ(raised(c.apply), c.err) << c.name;
        EXPECT_EQ(store_rows(copy), rows) << c.name;
        EXPECT_EQ(copy->lsn, lsn) << c.name;
        EXPECT_EQ(copy->hot_blk_no, hot) << c.name;
        EXPECT_EQ(st::redo_log.size(), redo) << c.name;
    }
    // A value that fits is written, a shorter one padded with zero bytes.
    EXPECT_EQ(0, raised([&] { on_sync_part_update(copy, b, s, cell_rec(0, 2), 1, 0); }));
    Buffer* buf = lock_store_blk(copy, b, LOCK_S);
    int l;
    uint8_t* col = srow_col_at(&((Row*)blk_tup((Block*)buf->frame, s))->body, 0, l);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(std::string((char*)col, 4), std::string("01\0\0", 4));
    unlock_buff(buf, 1, false);
    // The major copy and a broken copy ignore well-formed changes.
    for (int st : {COPY_MAJOR, COPY_INVALID}) {
        set_state_bits(copy, st);
        auto before = store_rows(copy);
        EXPECT_EQ(0, raised([&] { on_sync_delete_heap_row(copy, b, s, 1, 0); }));
        EXPECT_EQ(0, raised([&] { on_sync_insert_heap(copy, b, 0, (Row*)other.data(), olen, 1, 0); }));
        EXPECT_EQ(store_rows(copy), before);
    }
}

// A change waiting at the redo barrier is ended by an interrupt with its
// error, before it writes anything.
TEST_F(HeapSync, InterruptedBarrierWaitRaises) {
    auto r = heap_row(5, 6, 40, 'r');
    int len = heap_rsv_len((Row*)r.data());
    xlog_barriar = 1;
    curr_thd()->intr_code = INTR_ABORT;
    EXPECT_EQ(raised([&] { on_sync_insert_heap(copy, 0, 0, (Row*)r.data(), len, 1, 0); }), ERR_ABORT);
    xlog_barriar = 0;
    EXPECT_EQ(copy->hot_blk_no, -1);
}

}  // namespace

namespace {

TEST_F(HeapSync, AMajorShippedFromWhileItsWritersRunCountsTheirRows) {
    // A repair ships the major's store to a copy with the store said to be a
    // copy meanwhile; the writers that changed it as the major commit then,
    // and their rows, which the store holds, are counted there as on the
    // copy that received them.
    for (int i = 0; i < 5; i++) {
        auto r = heap_row(i, i, 40, 'r');
        insert(r);
    }
    set_store_state(major->store_no, COPY_COPY);
    row_nums_commit(ctl);
    EXPECT_EQ(major->row_num, 5);
    EXPECT_EQ(copy->row_num, 5);
}

}  // namespace
