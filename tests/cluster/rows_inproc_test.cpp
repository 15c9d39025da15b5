// The remote row and sequence calls on a server booted in the test program,
// through its own node (every request takes the dispatch and task road a
// remote one takes, and the handler binds to the caller's transaction by
// its id): the frame's pieces on their own, each op's stub and handler
// against the local row routines, the replica report joining the caller's
// transaction, and malformed requests, built exactly as long as they claim
// (so the sanitizers see any read past them), refused before anything
// changes.
#define LM_CALL_UP
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/cscan.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rfc_row.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "sql/dispatch.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/iot.h"
#include "storage/index/iot_int.h"
#include "storage/index/let_rbc.h"
#include "storage/index/btlet_int.h"
#include "storage/row.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/cluster/test_rows.h"
#include "tests/support/inproc_server.h"
#include "transaction/lock_mode.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum : uint32_t { G_ROWS = 62001, G_MIRRORED = 62002, G_IOT = 62003 };

void put_gstore(uint32_t no, uint32_t store_no) {
    GStore g{};
    g.gsto_no = no;
    g.head_or_tail_no = no;
    g.gstore_bits = 1;
    g.node_ids[0] = (uint16_t)my_node_id;
    g.store_nos[0] = store_no;
    gs_set_state(g, 0, COPY_MAJOR);
    gs_set_copy_num(g, 1);
    g.lsn = 1;
    cache_set_gstore(g);
}

std::string cell_bytes(const LMVar& v) {
    if (var_is_null(&v)) return "<null>";
    return std::string(var_data(&v), v.len);
}

// The serialised row of an image, column 0 as an int (the bytes after the
// prefix are what a caller reads).
int32_t col0_of(const LMVar& v) {
    Row* r = (Row*)var_data(&v);
    int l = 0;
    uint8_t* d = srow_col_at(&r->body, 0, l);
    int32_t x = 0;
    memcpy(&x, d, 4);
    return x;
}

// Little-endian payload building.
struct Bytes {
    std::vector<uint8_t> b;
    template <class T>
    Bytes& put(T v) {
        uint8_t tmp[sizeof(T)];
        memcpy(tmp, &v, sizeof(T));
        b.insert(b.end(), tmp, tmp + sizeof(T));
        return *this;
    }
    Bytes& raw(const void* p, size_t n) {
        b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n);
        return *this;
    }
    // This node's identity with no transaction, and no lock time-out.
    Bytes& ident() {
        RTransInfo ri{};
        ri.node = (uint16_t)my_node_id;
        ri.iso_level = 1;
        ri.ro_command = RTRANS_WAIT_FOLLOWS;
        return raw(&ri, sizeof ri).put<int32_t>(0);
    }
};

// A MsgWriter's payload as bytes (the frame's writers, read back).
template <class F>
std::vector<uint8_t> written(F fn) {
    MsgWriter w;
    w.begin(46);
    fn(w);
    MsgBuff* m = w.close();
    MsgBuff* j = m->next ? merge_udp_buffs(m) : m;
    if (j != m) free_udp_buff(m);
    MsgReader r = MsgReader::of(j);
    std::vector<uint8_t> out(r.p, r.p + r.len);
    free_udp_buff(j);
    return out;
}

class RowsInproc : public testing::Test {
  protected:
    static bool up;
    static Store* rows;  // the major copy of G_ROWS, alone
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_rows_", "", nullptr));
        ASSERT_TRUE(on_server([] {
            rows = create_store(G_ROWS, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
            put_gstore(G_ROWS, rows->store_no);
        }));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool RowsInproc::up = false;
Store* RowsInproc::rows = nullptr;

// ---- the frame ----

TEST_F(RowsInproc, TheCallerIdentityTravelsAndIsChecked) {
    ASSERT_TRUE(on_server([] {
        RTransInfo ri{};
        ri.tid = 0x1122334455667788ull;
        ri.parent_tid = 77;
        ri.node = (uint16_t)my_node_id;
        ri.savepoints = 3;
        ri.cid = 9;
        ri.iso_level = 2;
        ri.snap_clock = 123456789;
        auto bytes = written([&](MsgWriter& w) { put_rtrans_info(w, ri); });
        ASSERT_EQ(bytes.size(), 36u);
        EXPECT_EQ(0, memcmp(bytes.data(), &ri, 36));
        MsgReader in(bytes.data(), (int32_t)bytes.size());
        RTransInfo back = get_rtrans_info(in);
        EXPECT_EQ(0, memcmp(&back, &ri, 36));
        EXPECT_EQ(in.left(), 0);

        struct Case {
            const char* what;
            void (*spoil)(RTransInfo&);
            int err;
        } cases[] = {
            {"isolation level 4", [](RTransInfo& r) { r.iso_level = 4; }, ERR_ROW_ARG},
            {"a negative isolation level", [](RTransInfo& r) { r.iso_level = -1; }, ERR_ROW_ARG},
            {"a read-only flag of 2", [](RTransInfo& r) { r.ro_trans = 2; }, ERR_ROW_ARG},
            {"a command flag of 2", [](RTransInfo& r) { r.ro_command = 2; }, ERR_ROW_ARG},
            {"negative savepoints", [](RTransInfo& r) { r.savepoints = -1; }, ERR_ROW_ARG},
        };
        for (const Case& c : cases) {
            RTransInfo bad = ri;
            c.spoil(bad);
            MsgReader r((const uint8_t*)&bad, 36);
            EXPECT_EQ(error_of([&] { get_rtrans_info(r); }), c.err) << c.what;
        }
        // Cut short.
        MsgReader cut((const uint8_t*)&ri, 35);
        EXPECT_EQ(error_of([&] { get_rtrans_info(cut); }), ERR_DATA_FORMAT);

        // The identity of a running transaction; an autonomous one names
        // the transaction it was started under.
        tx_model->begin_trans(false);
        TransCtl* t = curr_trans();
        RTransInfo mine = rtrans_info_of(t);
        EXPECT_EQ(mine.tid, t->l_tid);
        EXPECT_EQ(mine.node, (uint16_t)my_node_id);
        EXPECT_EQ(mine.parent_tid, 0u);
        EXPECT_EQ(mine.iso_level, (int16_t)t->iso_level);
        TransCtl fake_child = *t;
        fake_child.parent = t;
        EXPECT_EQ(rtrans_info_of(&fake_child).parent_tid, t->l_tid);
        tx_model->commit_trans(t);
    }));
}

TEST_F(RowsInproc, TheReplicaReportJoinsTheTransaction) {
    ASSERT_TRUE(on_server([] {
        // 12 bytes without copies, 18 with.
        RSyncInfo none;
        EXPECT_EQ(written([&](MsgWriter& w) { put_rsync_info(w, none); }).size(), 12u);
        RSyncInfo two;
        two.count = 2;
        two.nodes[0] = (uint16_t)my_node_id;
        two.nodes[1] = (uint16_t)max_node_num;
        two.mask = 1ull << (max_node_num - 1);
        auto b2 = written([&](MsgWriter& w) { put_rsync_info(w, two); });
        ASSERT_EQ(b2.size(), 18u);
        MsgReader in(b2.data(), (int32_t)b2.size());
        RSyncInfo back = get_rsync_info(in);
        EXPECT_EQ(back.count, 2);
        EXPECT_EQ(back.nodes[0], (uint16_t)my_node_id);
        EXPECT_EQ(back.nodes[1], (uint16_t)max_node_num);
        EXPECT_EQ(back.mask, two.mask);

        struct Case {
            const char* what;
            std::vector<uint8_t> bytes;
        } bad[] = {
            {"a count of 3", Bytes().put<int32_t>(3).put<uint16_t>(4).put<uint16_t>(1).put<uint16_t>(1).put<uint64_t>(0).b},
            {"a negative count", Bytes().put<int32_t>(-1).put<uint64_t>(0).b},
            {"a node block of 6 bytes", Bytes().put<int32_t>(1).put<uint16_t>(6).put<uint16_t>(1).put<uint16_t>(0).put<uint64_t>(0).b},
            {"a node outside the table", Bytes().put<int32_t>(1).put<uint16_t>(4).put<uint16_t>(60000).put<uint16_t>(0).put<uint64_t>(0).b},
            {"a mask bit past the table", Bytes().put<int32_t>(0).put<uint64_t>(max_node_num < 64 ? 1ull << max_node_num : 0).b},
            {"cut short", Bytes().put<int32_t>(0).put<uint32_t>(0).b},
        };
        for (const Case& c : bad) {
            std::vector<uint8_t> exact(c.bytes);
            MsgReader r(exact.data(), (int32_t)exact.size());
            EXPECT_EQ(error_of([&] { get_rsync_info(r); }), ERR_DATA_FORMAT) << c.what;
        }

        // Applying: this node counts an acknowledgement but never becomes a
        // participant; the same node twice is one participant.
        tx_model->begin_trans(false);
        TransCtl* t = curr_trans();
        int before = t->want_sync;
        RSyncInfo own;
        own.count = 1;
        own.nodes[0] = (uint16_t)my_node_id;
        own.mask = 1ull << (my_node_id - 1);
        apply_rsync_info(t, own);
        EXPECT_EQ(t->want_sync, before + 2);
        EXPECT_EQ(t->rstubs, nullptr);
        t->want_sync = before;  // nothing will acknowledge them
        tx_model->commit_trans(t);
    }));
}

TEST_F(RowsInproc, UpdateValuesTravelAsTheyWereSetAndBadOnesAreRefused) {
    ASSERT_TRUE(on_server([] {
        // Cells: 0 an assigned 8-byte value, 1 unassigned, 2 an assigned
        // NULL, 3 a 9-byte value, 4 unassigned with a length and no value,
        // 5 an assigned empty value.
        Record* rec = make_record(curr_mem(), 6);
        LMVar* c = rec_cells(rec);
        set_i8(&c[0], 0x0102030405060708ll);
        c[0].flags2 |= CELL_CHANGED;
        c[2].flags2 |= CELL_CHANGED;
        const char nine[] = "ninebytes";
        c[3].flags = VAR_NOT_NULL | VAR_OUT_LINE;
        c[3].value.ptr = (void*)nine;
        c[3].len = 9;
        c[3].flags2 |= CELL_CHANGED;
        c[4].len = 5;
        c[5].flags = VAR_NOT_NULL;
        c[5].len = 0;
        c[5].flags2 |= CELL_CHANGED;
        auto bytes = written([&](MsgWriter& w) { put_rrecord(w, rec); });
        // m, E and five entries: 8 + 6 + (6 + 9) + 6 + 6 bytes of entries.
        EXPECT_EQ(bytes.size(), 4u + (6 + 8) + 6 + (6 + 9) + 6 + 6);
        MsgReader in(bytes.data(), (int32_t)bytes.size());
        Record* back = get_rrecord(in, curr_mem());
        EXPECT_EQ(in.left(), 0);
        ASSERT_EQ(back->col_num, 6);
        LMVar* b = rec_cells(back);
        EXPECT_EQ(b[0].value.i8, 0x0102030405060708ll);
        EXPECT_FALSE(b[0].flags & VAR_OUT_LINE);
        EXPECT_TRUE(b[0].flags2 & CELL_CHANGED);
        EXPECT_TRUE(var_is_null(&b[1]));
        EXPECT_FALSE(b[1].flags2 & CELL_CHANGED);
        EXPECT_TRUE(var_is_null(&b[2]));
        EXPECT_TRUE(b[2].flags2 & CELL_CHANGED);
        EXPECT_EQ(cell_bytes(b[3]), "ninebytes");
        EXPECT_TRUE(b[3].flags & VAR_OUT_LINE);
        EXPECT_TRUE(var_is_null(&b[4]));
        EXPECT_EQ(b[4].len, 5u);
        EXPECT_FALSE(var_is_null(&b[5]));
        EXPECT_EQ(b[5].len, 0u);

        auto entry = [](Bytes& x, int16_t col, uint8_t assigned, uint8_t null_mark, uint16_t n) -> Bytes& {
            x.put<int16_t>(col).put<uint8_t>(assigned).put<uint8_t>(null_mark).put<uint16_t>(n);
            for (int i = 0; i < (null_mark ? 0 : n); i++) x.put<uint8_t>('v');
            return x;
        };
        struct Case {
            const char* what;
            std::vector<uint8_t> bytes;
            int err;
        } cases[] = {
            {"a column at the count", [&] { Bytes x; x.put<int16_t>(2).put<int16_t>(1); return entry(x, 2, 1, 0, 1).b; }(), ERR_ROW_ARG},
            {"a negative column", [&] { Bytes x; x.put<int16_t>(2).put<int16_t>(1); return entry(x, -1, 1, 0, 1).b; }(), ERR_ROW_ARG},
            {"columns out of order", [&] { Bytes x; x.put<int16_t>(3).put<int16_t>(2); entry(x, 1, 1, 1, 0); return entry(x, 0, 1, 1, 0).b; }(), ERR_ROW_ARG},
            {"a column twice", [&] { Bytes x; x.put<int16_t>(3).put<int16_t>(2); entry(x, 1, 1, 1, 0); return entry(x, 1, 1, 1, 0).b; }(), ERR_ROW_ARG},
            {"more entries than columns", Bytes().put<int16_t>(1).put<int16_t>(2).b, ERR_ROW_ARG},
            {"a negative column count", Bytes().put<int16_t>(-3).put<int16_t>(0).b, ERR_ROW_ARG},
            {"a negative entry count", Bytes().put<int16_t>(3).put<int16_t>(-1).b, ERR_ROW_ARG},
            {"an assigned mark of 2", [&] { Bytes x; x.put<int16_t>(2).put<int16_t>(1); return entry(x, 0, 2, 1, 0).b; }(), ERR_ROW_ARG},
            {"a null marker of 2", [&] { Bytes x; x.put<int16_t>(2).put<int16_t>(1); return entry(x, 0, 1, 2, 0).b; }(), ERR_ROW_ARG},
            {"a value past the message", Bytes().put<int16_t>(1).put<int16_t>(1).put<int16_t>(0).put<uint8_t>(1).put<uint8_t>(0).put<uint16_t>(40).put<uint32_t>(0).b, ERR_DATA_FORMAT},
        };
        for (const Case& cs : cases) {
            std::vector<uint8_t> exact(cs.bytes);
            MsgReader r(exact.data(), (int32_t)exact.size());
            EXPECT_EQ(error_of([&] { get_rrecord(r, curr_mem()); }), cs.err) << cs.what;
        }
    }));
}

TEST_F(RowsInproc, KeyImagesTravelWithTheirDataAndBadOnesAreRefused) {
    ASSERT_TRUE(on_server([] {
        // Two columns: an inline INT and 12 bytes of text held out of line.
        LMVar v[2] = {};
        set_i4(&v[0], 41);
        const char text[] = "twelve bytes";
        SetRef(&v[1], text, 12);
        Key* key = (Key*)mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyCell) * 2);
        key->num = 2;
        key->cells[0] = {TYPE_I4, 0, &v[0]};
        key->cells[1] = {TYPE_CHAR | 0x8000, 0, &v[1]};
        auto bytes = written([&](MsgWriter& w) { put_key_image(w, key); });
        // u16, 88-byte image, u16 and 12 bytes of trailer (the inline INT adds none).
        ASSERT_EQ(bytes.size(), 2u + 88 + 2 + 12);
        MsgReader in(bytes.data(), (int32_t)bytes.size());
        Key* back = get_key_image(in, curr_mem());
        EXPECT_EQ(in.left(), 0);
        ASSERT_EQ(back->num, 2);
        EXPECT_EQ(back->cells[0].type_id, TYPE_I4);
        EXPECT_EQ(back->cells[0].val->value.i4, 41);
        EXPECT_EQ(back->cells[1].type_id, TYPE_CHAR | 0x8000);
        EXPECT_EQ(cell_bytes(*back->cells[1].val), "twelve bytes");
        // The data is used where it lies in the request.
        EXPECT_EQ((const uint8_t*)back->cells[1].val->value.ptr, bytes.data() + bytes.size() - 12);
        EXPECT_EQ(back->cells[1].val->buf, nullptr);

        // No columns: an 8-byte image.
        Key empty{};
        auto e = written([&](MsgWriter& w) { put_key_image(w, &empty); });
        EXPECT_EQ(e.size(), 10u);

        // A descriptor among the key values does not leave the node.
        LMVar lob{};
        lob.flags = VAR_NOT_NULL | VAR_DESC | VAR_OUT_LINE;
        lob.len = 8;
        Key one{};
        one.num = 1;
        one.cells[0] = {TYPE_I4, 0, &lob};
        EXPECT_EQ(error_of([&] {
                      MsgWriter w;
                      w.begin(46);
                      try {
                          put_key_image(w, &one);
                      } catch (...) {
                          w.discard();
                          throw;
                      }
                      w.discard();
                  }),
                  ERR_NO_SUPPORT);

        auto image = [](int32_t c, int32_t claimed_len, std::vector<LMVar> cells) {
            Bytes x;
            x.put<uint16_t>((uint16_t)claimed_len).put<int32_t>(c).put<int32_t>(0);
            for (LMVar& cell : cells) x.put<int32_t>(TYPE_I4).put<int32_t>(0).raw(&cell, 32);
            return x;
        };
        LMVar plain{};
        set_i4(&plain, 5);
        LMVar wide_inline = plain;
        wide_inline.len = 9;
        LMVar desc = plain;
        desc.flags |= VAR_DESC;
        LMVar outl{};
        outl.flags = VAR_NOT_NULL | VAR_OUT_LINE;
        outl.len = 4;
        struct Case {
            const char* what;
            std::vector<uint8_t> bytes;
            int err;
        } cases[] = {
            {"an image not 40c + 8 bytes", image(1, 40, {plain}).b, ERR_ROW_ARG},
            {"an image shorter than its head", Bytes().put<uint16_t>(4).put<int32_t>(0).b, ERR_ROW_ARG},
            {"33 key columns", [&] { std::vector<LMVar> cs(33, plain); return image(33, 40 * 33 + 8, cs).b; }(), ERR_ROW_ARG},
            {"a negative column count", image(-1, 0, {}).b, ERR_ROW_ARG},
            {"an inline value of 9 bytes", image(1, 48, {wide_inline}).b, ERR_ROW_ARG},
            {"a descriptor", image(1, 48, {desc}).b, ERR_ROW_ARG},
            {"trailer length unlike the cell's", image(1, 48, {outl}).put<uint16_t>(3).raw("abc", 3).b, ERR_ROW_ARG},
            {"trailer past the message", image(1, 48, {outl}).put<uint16_t>(4).raw("ab", 2).b, ERR_DATA_FORMAT},
            {"an image past the message", Bytes().put<uint16_t>(48).put<int32_t>(1).b, ERR_DATA_FORMAT},
        };
        for (const Case& cs : cases) {
            std::vector<uint8_t> exact(cs.bytes);
            MsgReader r(exact.data(), (int32_t)exact.size());
            EXPECT_EQ(error_of([&] { get_key_image(r, curr_mem()); }), cs.err) << cs.what;
        }

        // Character sets: a registered number only.
        for (int32_t k : {0, -1, (int32_t)SYS_CHARSET_NUM + 1, 22})
            EXPECT_EQ(error_of([&] { set_thd_charset_number(k); }), ERR_ROW_ARG) << k;
        void* was = set_thd_charset_number(3);
        EXPECT_EQ(((CharSet*)curr_thd()->charset)->index, 3u);
        curr_thd()->charset = (CharSet*)was;
    }));
}

TEST_F(RowsInproc, RowImagesFillTheCallersCell) {
    ASSERT_TRUE(on_server([] {
        auto block = [](const std::string& s) {
            Bytes x;
            x.put<uint16_t>((uint16_t)s.size()).raw(s.data(), s.size());
            return x.b;
        };
        LMVar cell{};
        auto eight = block("12345678");
        MsgReader r8(eight.data(), (int32_t)eight.size());
        get_image_block(r8, &cell);
        EXPECT_FALSE(cell.flags & VAR_OUT_LINE);
        EXPECT_EQ(cell_bytes(cell), "12345678");
        EXPECT_EQ(cell.buf, nullptr);
        auto nine = block("123456789");
        MsgReader r9(nine.data(), (int32_t)nine.size());
        get_image_block(r9, &cell);
        EXPECT_TRUE(cell.flags & VAR_OUT_LINE);
        EXPECT_EQ(cell_bytes(cell), "123456789");
        EXPECT_EQ(cell.buf_size, 10u);
        EXPECT_EQ(cell.buf[9], 0);
        char* kept = cell.buf;
        auto same = block("abcdefghi");
        MsgReader rs(same.data(), (int32_t)same.size());
        get_image_block(rs, &cell);
        EXPECT_EQ(cell.buf, kept);
        auto longer = block(std::string(30, 'z'));
        MsgReader rl(longer.data(), (int32_t)longer.size());
        get_image_block(rl, &cell);
        EXPECT_EQ(cell.buf_size, 61u);
        EXPECT_EQ(cell_bytes(cell), std::string(30, 'z'));
        auto null = block("");
        MsgReader rn(null.data(), (int32_t)null.size());
        get_image_block(rn, &cell);
        EXPECT_TRUE(var_is_null(&cell));
        EXPECT_EQ(cell.buf_size, 61u);  // the buffer stays for the next image
        // An image cut short leaves the cell as it was.
        auto cut = Bytes().put<uint16_t>(20).raw("abc", 3).b;
        MsgReader rc(cut.data(), (int32_t)cut.size());
        EXPECT_EQ(error_of([&] { get_image_block(rc, &cell); }), ERR_DATA_FORMAT);
        EXPECT_TRUE(var_is_null(&cell));
        ReleaseVar(&cell);
    }));
}

// ---- the ops, both halves ----

TEST_F(RowsInproc, HeapRowOpsRunOnTheStoresNodeInTheCallersTransaction) {
    ASSERT_TRUE(on_server([] {
        const uint16_t me = (uint16_t)my_node_id;
        const uint32_t sno = rows->store_no;
        tx_model->begin_trans(false);
        TransCtl* t = curr_trans();
        // Insert: the row lands in the store, named by its global store.
        auto r1 = heap_row(7, 70, 40, 'a');
        auto r2 = heap_row(8, 80, 300, 'b');
        ROWID id1{}, id2{};
        ASSERT_EQ(0, rfc_insert_heap_row(me, sno, (Row*)r1.data(), 10, id1, 0));
        ASSERT_EQ(0, rfc_insert_heap_row(me, sno, (Row*)r2.data(), 10, id2, 0));
        EXPECT_EQ((uint32_t)(id1.w[0] >> 32), G_ROWS);
        EXPECT_NE(id1.w[0], id2.w[0]);
        // A call to this node makes no participant and, with no copy, asks
        // for no acknowledgement.
        EXPECT_EQ(t->rstubs, nullptr);
        EXPECT_EQ(t->want_sync, 0);
        short b1 = pos_blk(id1.w[0]), s1 = pos_slot(id1.w[0]);
        short b2 = pos_blk(id2.w[0]), s2 = pos_slot(id2.w[0]);

        // Reads: the same image as the local routines give.
        LMVar here{}, there{};
        copy_vi_row(rows, b2, s2, &here);
        rfc_copy_heap_vi(me, sno, b2, s2, &there);
        EXPECT_EQ(cell_bytes(here), cell_bytes(there));
        EXPECT_EQ(col0_of(there), 8);
        rfc_copy_heap_ai(me, sno, b1, s1, &there);
        EXPECT_EQ(col0_of(there), 7);
        // A slot that holds nothing reads as NULL, and so does a block
        // outside the store's blocks in use (never one of another chunk).
        rfc_copy_heap_vi(me, sno, b1, (short)(s2 + 50), &there);
        EXPECT_TRUE(var_is_null(&there));
        for (short far : {(short)(rows->hot_blk_no + 1), (short)30000, (short)-2}) {
            rfc_copy_heap_ai(me, sno, far, 0, &there);
            EXPECT_TRUE(var_is_null(&there)) << far;
            EXPECT_EQ(rfc_delete_heap_row(me, sno, far, 0, 0), 802) << far;
        }
        // A before image needs a row in the slot (20), not a read of it.
        for (short bad_slot : {(short)-1, (short)(s2 + 50)})
            EXPECT_EQ(error_of([&] { rfc_copy_heap_bi(me, sno, b1, bad_slot, &there); }), ERR_EMP_TUP) << bad_slot;
        EXPECT_EQ(error_of([&] { rfc_copy_heap_bi(me, sno, (short)(rows->hot_blk_no + 1), 0, &there); }), ERR_EMP_TUP);
        EXPECT_EQ(error_of([&] { rfc_copy_heap_bi(me, sno, b1, s1, &there); }), 0);

        // Key checks: the rows whose first column equals the key.
        XVector1K<long long> pos;
        pos.add((long long)id1.w[0]);
        pos.add((long long)id2.w[0]);
        LMVar kv{};
        set_i4(&kv, 8);
        Key* key = (Key*)mc_alloc0(curr_mem(), sizeof(Key));
        key->num = 1;
        key->cells[0] = {TYPE_I4, 0, &kv};
        int cols[1] = {0};
        EXPECT_EQ(rfc_heap_chk_uk(me, sno, pos, 0, 2, key, cols, 1), 1);
        EXPECT_EQ(rfc_heap_chk_fk(me, sno, pos, 0, 2, key, cols, 1), 1);
        EXPECT_EQ(rfc_heap_chk_uk(me, sno, pos, 0, 1, key, cols, 1), 0);
        EXPECT_EQ(rfc_heap_chk_uk(me, sno, pos, 1, 1, key, cols, 1), 0);  // no positions
        XVector1K<long long> far;
        far.add((long long)((uint64_t)G_ROWS << 32 | (uint64_t)(uint16_t)30000 << 16));
        EXPECT_EQ(rfc_heap_chk_uk(me, sno, far, 0, 1, key, cols, 1), 0);
        far.clear();
        // A store this node does not hold is no "no conflict": look again.
        EXPECT_EQ(rfc_heap_chk_uk(me, 0x7FFFFFF0u, pos, 0, 2, key, cols, 1), -1132);
        // A position of another global store is not read here.
        XVector1K<long long> other;
        other.add((long long)((uint64_t)(G_ROWS + 1) << 32 | (id1.w[0] & 0xFFFFFFFFu)));
        EXPECT_EQ(error_of([&] { rfc_heap_chk_uk(me, sno, other, 0, 1, key, cols, 1); }), ERR_ROW_OWNER);
        other.clear();

        // Update through the new values that travel.
        Record* rec = make_record(curr_mem(), 3);
        set_i4(&rec_cells(rec)[0], 4242);
        rec_cells(rec)[0].flags2 |= CELL_CHANGED;
        EXPECT_EQ(0, rfc_update_heap_row(me, sno, b1, s1, rec, 1));
        rfc_copy_heap_vi(me, sno, b1, s1, &there);
        EXPECT_EQ(col0_of(there), 4242);
        set_i4(&kv, 4242);
        EXPECT_EQ(rfc_heap_chk_uk(me, sno, pos, 0, 2, key, cols, 1), 1);
        pos.clear();

        // Copy-delete gives the image and deletes; delete deletes.
        LMVar img{};
        EXPECT_EQ(0, rfc_copy_delete_heap_row(me, sno, b1, s1, &img, 0));
        EXPECT_EQ(col0_of(img), 4242);
        rfc_copy_heap_vi(me, sno, b1, s1, &there);
        EXPECT_TRUE(var_is_null(&there));
        EXPECT_EQ(0, rfc_delete_heap_row(me, sno, b2, s2, 0));
        // Deleted already by this transaction: a negative status (done).
        EXPECT_LT(rfc_delete_heap_row(me, sno, b2, s2, 0), 0);

        // A store the node does not hold: 847 at level 7.
        ROWID lost{};
        EXPECT_EQ(error_of([&] { rfc_insert_heap_row(me, 0x7FFFFFF0u, (Row*)r1.data(), 10, lost, 0); }),
                  ERR_ROW_STORE_GONE);
        EXPECT_EQ(error_of([&] { rfc_copy_heap_vi(me, 0x7FFFFFF0u, 0, 0, &there); }), ERR_ROW_STORE_GONE);
        EXPECT_EQ(error_of([&] { rfc_delete_heap_row(me, 0x7FFFFFF0u, 0, 0, 0); }), ERR_ROW_STORE_GONE);
        // The serving thread went back to its own block every time: this
        // thread is still on its transaction and it is still active.
        EXPECT_EQ(curr_trans(), t);
        EXPECT_TRUE(t->active);
        tx_model->commit_trans(t);
        ReleaseVar(&here);
        ReleaseVar(&there);
        ReleaseVar(&img);

        // Import runs outside any transaction.
        auto r3 = heap_row(9, 90, 20, 'c');
        ROWID id3{};
        ASSERT_EQ(0, rfc_import_heap_row(me, sno, (Row*)r3.data(), 10, id3, 0));
        LMVar got{};
        rfc_copy_heap_ai(me, sno, pos_blk(id3.w[0]), pos_slot(id3.w[0]), &got);
        EXPECT_EQ(col0_of(got), 9);
        ReleaseVar(&got);
    }));
}

// An index-organised row (an int key, a text) with its record id.
std::vector<char> iot_row(int32_t key, const std::string& text, uint64_t rec_id) {
    Record* r = make_record(curr_mem(), 2);
    LMVar* c = rec_cells(r);
    c[0].flags = VAR_NOT_NULL;
    c[0].len = 4;
    c[0].value.i4 = key;
    SetData(&c[1], text.data(), (uint32_t)text.size());
    BRow* b = make_iot_row(curr_mem(), r);
    set_brow_rec_id(b, rec_id);
    std::vector<char> v((char*)b, (char*)b + brow_len(b));
    mc_free(b);
    ReleaseVar(&c[1]);
    mc_free(r);
    return v;
}

// The image's bytes after the prefix that names its writer and undo.
std::string iot_body(const LMVar& v) {
    if (var_is_null(&v)) return "<null>";
    return std::string(var_data(&v) + 24, v.len - 24);
}

TEST_F(RowsInproc, IndexOrganisedImagesAreReadOnTheStoresNode) {
    ASSERT_TRUE(on_server([] {
        const uint16_t me = (uint16_t)my_node_id;
        Store* s = create_store(G_IOT, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
        put_gstore(G_IOT, s->store_no);
        iotlet_init_root_page(s);
        const uint32_t sno = s->store_no;
        uint16_t ikt[1] = {TYPE_I4};
        // Committed rows wide enough to fill several leaves.
        tx_model->begin_trans(false);
        for (int i = 0; i < 60; i++) {
            auto r = iot_row(i, std::string(300, (char)('a' + i % 26)), 500 + i);
            ROWID rid{};
            ASSERT_EQ(IOT_OK, insert_iot_row(s, (BRow*)r.data(), ikt, 1, rid, 0));
        }
        tx_model->commit_trans(curr_trans());
        ASSERT_GT(s->hot_blk_no, 1);
        int16_t blk = 0, slot = 0;
        ASSERT_TRUE(iot_find_rec(s, 540, blk, slot));
        ASSERT_GT(blk, 0);

        // An open transaction changes row 540: its own reads see the change,
        // the before image the committed text.
        tx_model->begin_trans(false);
        TransCtl* t = curr_trans();
        Record* v = make_record(curr_mem(), 2);
        SetData(&rec_cells(v)[1], "changed", 7);
        rec_cells(v)[1].flags2 |= CELL_CHANGED;
        ASSERT_EQ(IOT_OK, update_iot_row(s, blk, slot, 540, v, 0));
        LMVar here{}, there{};
        struct Case {
            const char* what;
            int op;  // 0 visible, 1 after, 2 before image
            int16_t blk, slot;
            uint64_t rec;
            std::string body;  // expected after the prefix, "" for the local routine's
        } cases[] = {
            {"visible at its place", 0, blk, slot, 540, ""},
            {"after image at its place", 1, blk, slot, 540, ""},
            {"before image at its place", 2, blk, slot, 540, ""},
            {"visible from the first leaf (the row moved right)", 0, 0, 0, 540, ""},
            {"before image from the first leaf", 2, 0, 0, 540, ""},
            {"a record id no leaf holds", 0, blk, slot, 9999, "<null>"},
            {"its after image", 1, 0, 0, 9999, "<null>"},
            {"its before image", 2, 0, 0, 9999, "<null>"},
            {"a block past the store", 1, (int16_t)(s->hot_blk_no + 1), 0, 540, "<null>"},
            {"a negative block", 2, -3, 0, 540, "<null>"},
        };
        for (const Case& c : cases) {
            int16_t b = c.blk, sl = c.slot;
            if (c.op == 0) {
                EXPECT_GE(copy_vi_brow(s, b, sl, c.rec, &here), 0) << c.what;
                rfc_copy_iot_vi(me, sno, c.blk, c.slot, c.rec, &there);
            } else if (c.op == 1) {
                copy_ai_brow(s, b, sl, c.rec, &here);
                rfc_copy_iot_ai(me, sno, c.blk, c.slot, c.rec, &there);
            } else {
                copy_bi_brow_at(s, b, sl, c.rec, &here);
                rfc_copy_iot_bi(me, sno, c.blk, c.slot, c.rec, &there);
            }
            EXPECT_EQ(cell_bytes(here), cell_bytes(there)) << c.what;
            if (!c.body.empty()) {
                EXPECT_EQ(c.body, cell_bytes(there)) << c.what;
            }
        }
        rfc_copy_iot_vi(me, sno, blk, slot, 540, &there);
        std::string now = iot_body(there);
        EXPECT_NE(now.find("changed"), std::string::npos);
        rfc_copy_iot_bi(me, sno, blk, slot, 540, &there);
        EXPECT_EQ(iot_body(there).find("changed"), std::string::npos);
        EXPECT_NE(iot_body(there).find(std::string(300, (char)('a' + 40 % 26))), std::string::npos);

        // A store a split has frozen: the visible image is refused (route
        // again), the after image still read.
        set_store_state(sno, COPY_COPY);
        EXPECT_EQ(error_of([&] { rfc_copy_iot_vi(me, sno, blk, slot, 540, &there); }), IOT_NOT_MAJOR);
        rfc_copy_iot_ai(me, sno, blk, slot, 540, &there);
        EXPECT_FALSE(var_is_null(&there));
        set_store_state(sno, COPY_MAJOR);
        // A store the node does not hold.
        EXPECT_EQ(error_of([&] { rfc_copy_iot_ai(me, 0x7FFFFFF0u, 0, 0, 540, &there); }), ERR_ROW_STORE_GONE);
        EXPECT_EQ(curr_trans(), t);
        tx_model->abort_trans(t);
        // After the rollback the committed text is back for every reader.
        rfc_copy_iot_vi(me, sno, blk, slot, 540, &there);
        EXPECT_EQ(iot_body(there).find("changed"), std::string::npos);
        ReleaseVar(&here);
        ReleaseVar(&there);
        ReleaseVar(&rec_cells(v)[1]);
    }));
}

// The row lock of a locking read of an index-organised row whose iotlet's
// major copy is on another node (here, through this node): taken there
// under the caller's transaction; a second transaction waits for it, up to
// its own lock time-out (874), or until the holder ends; a record id the
// store no longer holds and a frozen store answer as they do there.
TEST_F(RowsInproc, AnIndexOrganisedRowIsLockedOnItsIotletsNode) {
    enum : uint32_t { G_IOT_LOCK = 62030 };
    static uint32_t sno = 0;
    static int16_t blk = 0, slot = 0;
    ASSERT_TRUE(on_server([] {
        Store* s = create_store(G_IOT_LOCK, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
        put_gstore(G_IOT_LOCK, s->store_no);
        iotlet_init_root_page(s);
        sno = s->store_no;
        uint16_t ikt[1] = {TYPE_I4};
        tx_model->begin_trans(false);
        for (int i = 0; i < 5; i++) {
            auto r = iot_row(i, "lockable", 800 + i);
            ROWID rid{};
            ASSERT_EQ(IOT_OK, insert_iot_row(s, (BRow*)r.data(), ikt, 1, rid, 0));
        }
        tx_model->commit_trans(curr_trans());
        ASSERT_TRUE(iot_find_rec(s, 803, blk, slot));
    }));
    std::atomic<int> held{0}, release{0};
    std::thread holder([&] {
        EXPECT_TRUE(on_server([&] {
            const uint16_t me = (uint16_t)my_node_id;
            tx_model->begin_trans(false);
            EXPECT_EQ(rfc_lock_iot_row(me, sno, blk, slot, 803), 0);
            EXPECT_EQ(rfc_lock_iot_row(me, sno, blk, slot, 803), 0);  // already this transaction's
            EXPECT_EQ(rfc_lock_iot_row(me, sno, blk, slot, 999), IOT_LOCK_GONE);
            EXPECT_EQ(error_of([&] { rfc_lock_iot_row(me, 0x7FFFFFF0u, blk, slot, 803); }), ERR_ROW_STORE_GONE);
            held = 1;
            for (int i = 0; i < 6000 && !release; i++) usleep(10 * 1000);
            tx_model->commit_trans(curr_trans());
        }));
        held = 2;
    });
    for (int i = 0; i < 6000 && !held; i++) usleep(10 * 1000);
    ASSERT_EQ(held.load(), 1);
    // Another transaction with a lock time-out of 300 ms: 874 once it
    // has waited that long.
    EXPECT_TRUE(on_server([] {
        tx_model->begin_trans(false);
        Thd* t = curr_thd();
        int32_t keep = t->lock_wait_ms;
        t->lock_wait_ms = 300;
        EXPECT_EQ(error_of([] { rfc_lock_iot_row((uint16_t)my_node_id, sno, blk, slot, 803); }), 874);
        t->lock_wait_ms = keep;
        tx_model->abort_trans(curr_trans());
    }));
    EXPECT_EQ(held.load(), 1) << "the holder kept its lock";
    // One without a time-out waits until the holder ends (1: after a wait).
    std::atomic<int> got{-9};
    std::thread waiter([&] {
        EXPECT_TRUE(on_server([&] {
            tx_model->begin_trans(false);
            got = rfc_lock_iot_row((uint16_t)my_node_id, sno, blk, slot, 803);
            tx_model->commit_trans(curr_trans());
        }));
    });
    usleep(300 * 1000);
    EXPECT_EQ(got.load(), -9) << "no lock while the holder runs";
    release = 1;
    holder.join();
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    // A store a split froze: the caller looks for the iotlet again.
    ASSERT_TRUE(on_server([] {
        set_store_state(sno, COPY_COPY);
        tx_model->begin_trans(false);
        EXPECT_EQ(rfc_lock_iot_row((uint16_t)my_node_id, sno, blk, slot, 803), IOT_LOCK_MOVED);
        tx_model->commit_trans(curr_trans());
        set_store_state(sno, COPY_MAJOR);
    }));
}

// Ops 67 to 69 read exactly their 56 bytes.
TEST_F(RowsInproc, IndexOrganisedImageRequestsOfAnotherLengthAreRefused) {
    ASSERT_TRUE(on_server([] {
        for (int op : {67, 68, 69}) {
            Bytes full;
            full.ident().put((uint32_t)rows->store_no).put((int16_t)0).put((int16_t)0).put((uint64_t)1);
            Bytes shorter;
            shorter.ident().put((uint32_t)rows->store_no).put((int16_t)0).put((int16_t)0).put((uint32_t)1);
            Bytes longer = full;
            longer.put((uint8_t)0);
            EXPECT_EQ(raw_call((uint16_t)op, shorter.b), ERR_DATA_FORMAT) << op;
            EXPECT_EQ(raw_call((uint16_t)op, longer.b), ERR_DATA_FORMAT) << op;
            EXPECT_EQ(raw_call((uint16_t)op, full.b), 0) << op;
        }
    }));
}

TEST_F(RowsInproc, KeyChecksCompareUnderTheCharacterSetTheyCarry) {
    ASSERT_TRUE(on_server([] {
        const uint16_t me = (uint16_t)my_node_id;
        auto r = heap_row(1, 1, 4, 'a');  // text "aaaa"
        ROWID id{};
        tx_model->begin_trans(false);
        ASSERT_EQ(0, insert_heap_row(rows, (Row*)r.data(), 10, id, 0));
        XVector1K<long long> pos;
        pos.add((long long)id.w[0]);
        LMVar kv{};
        SetRef(&kv, "AAAA", 4);
        Key* key = (Key*)mc_alloc0(curr_mem(), sizeof(Key));
        key->num = 1;
        key->cells[0] = {TYPE_CHAR, 0, &kv};
        int cols[1] = {2};
        // Whatever the serving thread was left with, the set the request
        // carries decides: case-insensitive finds the row, binary does not.
        struct Case {
            int32_t request;
            int want;
        } cases[] = {
            {(int32_t)lm_charset_utf8_general_ci.index, 1},
            {(int32_t)lm_charset_utf8_bin.index, 0},
            {(int32_t)lm_charset_utf8_general_ci.index, 1},
        };
        for (const Case& c : cases)
            EXPECT_EQ(rfc_heap_chk_uk(me, rows->store_no, pos, 0, 1, key, cols, c.request), c.want) << c.request;
        pos.clear();
        tx_model->commit_trans(curr_trans());
    }));
}

TEST_F(RowsInproc, TheRowLockOfAChangeIsTakenWhereTheRowLies) {
    ASSERT_TRUE(on_server([] {
        const uint16_t me = (uint16_t)my_node_id;
        const uint32_t sno = rows->store_no;
        auto r = heap_row(3, 3, 10, 'l');
        ROWID id{};
        tx_model->begin_trans(false);
        ASSERT_EQ(0, insert_heap_row(rows, (Row*)r.data(), 10, id, 0));
        tx_model->commit_trans(curr_trans());
        short b = pos_blk(id.w[0]), sl = pos_slot(id.w[0]);

        tx_model->begin_trans(false);
        TransCtl* t = curr_trans();
        uint32_t mine = (uint32_t)(t->l_tid & 0xFFFFFF);
        uint32_t prior = 77;
        EXPECT_EQ(rfc_lock_heap_row(me, sno, b, sl, &prior), 1);
        EXPECT_NE(prior, mine);
        uint32_t again = 0;
        EXPECT_EQ(rfc_lock_heap_row(me, sno, b, sl, &again), 1);  // already this transaction's
        EXPECT_EQ(again, mine);
        {
            Buffer* buf = lock_store_blk(rows, b, LOCK_S);
            EXPECT_EQ(row_lock_owner((Row*)blk_tup((Block*)buf->frame, sl)), mine);
            unlock_buff(buf, 1, false);
        }
        rfc_unlock_heap_row(me, sno, b, sl, prior);
        {
            Buffer* buf = lock_store_blk(rows, b, LOCK_S);
            EXPECT_EQ(row_lock_owner((Row*)blk_tup((Block*)buf->frame, sl)), prior);
            unlock_buff(buf, 1, false);
        }
        // No row there, or a block past the store: nothing to lock.
        EXPECT_EQ(rfc_lock_heap_row(me, sno, b, (short)(sl + 60), nullptr), 0);
        EXPECT_EQ(rfc_lock_heap_row(me, sno, (short)(rows->hot_blk_no + 1), 0, nullptr), 0);
        // A copy that is not the major one sends the caller looking again.
        Store* copy = create_store(G_ROWS, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1);
        EXPECT_EQ(rfc_lock_heap_row(me, copy->store_no, 0, 0, nullptr), 1132);
        EXPECT_EQ(error_of([&] { rfc_lock_heap_row(me, 0x7FFFFFF0u, b, sl, nullptr); }), ERR_ROW_STORE_GONE);
        tx_model->commit_trans(t);
    }));
}

// A wait for a heap row's holder on the row's node ends at the caller's
// lock time-out (874, as on the caller's own node), and a caller without one
// waits until the holder ends.
TEST_F(RowsInproc, ARowLockWaitThereEndsAtTheCallersLockTimeOut) {
    static short b = 0, sl = 0;
    ASSERT_TRUE(on_server([] {
        auto r = heap_row(4, 4, 10, 'w');
        ROWID id{};
        tx_model->begin_trans(false);
        ASSERT_EQ(0, insert_heap_row(rows, (Row*)r.data(), 10, id, 0));
        tx_model->commit_trans(curr_trans());
        b = pos_blk(id.w[0]);
        sl = pos_slot(id.w[0]);
    }));
    std::atomic<int> held{0}, release{0};
    std::thread holder([&] {
        EXPECT_TRUE(on_server([&] {
            tx_model->begin_trans(false);
            EXPECT_EQ(rfc_lock_heap_row((uint16_t)my_node_id, rows->store_no, b, sl, nullptr), 1);
            held = 1;
            for (int i = 0; i < 1000 && !release; i++) usleep(10 * 1000);
            tx_model->commit_trans(curr_trans());
        }));
        held = 2;
    });
    for (int i = 0; i < 6000 && !held; i++) usleep(10 * 1000);
    ASSERT_EQ(held.load(), 1);
    EXPECT_TRUE(on_server([] {
        tx_model->begin_trans(false);
        Thd* t = curr_thd();
        int32_t keep = t->lock_wait_ms;
        t->lock_wait_ms = 300;
        auto from = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of([] { rfc_lock_heap_row((uint16_t)my_node_id, rows->store_no, b, sl, nullptr); }), 874);
        EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(5)) << "waited past the time-out";
        t->lock_wait_ms = keep;
        tx_model->abort_trans(curr_trans());
    }));
    EXPECT_EQ(held.load(), 1) << "the holder kept its lock";
    std::atomic<int> got{-9};
    std::thread waiter([&] {
        EXPECT_TRUE(on_server([&] {
            tx_model->begin_trans(false);
            got = rfc_lock_heap_row((uint16_t)my_node_id, rows->store_no, b, sl, nullptr);
            tx_model->commit_trans(curr_trans());
        }));
    });
    usleep(300 * 1000);
    EXPECT_EQ(got.load(), -9) << "no lock while the holder runs";
    release = 1;
    holder.join();
    waiter.join();
    EXPECT_EQ(got.load(), 1);
}

TEST_F(RowsInproc, ACopyOfTheStoreCountsOneAcknowledgementInTheCaller) {
    ASSERT_TRUE(on_server([] {
        Store* major = create_store(G_MIRRORED, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
        Store* copy = create_store(G_MIRRORED, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1);
        major->mirror_nid1 = (uint16_t)my_node_id;
        major->mirror_sto1 = copy->store_no;
        major->mirror_flags = (uint8_t)((major->mirror_flags & ~MIR_STA) | COPY_COPY);
        tx_model->begin_trans(false);
        TransCtl* t = curr_trans();
        auto r = heap_row(1, 1, 10, 'm');
        ROWID id{};
        ASSERT_EQ(0, rfc_insert_heap_row((uint16_t)my_node_id, major->store_no, (Row*)r.data(), 10, id, 0));
        // The copy on this node: one acknowledgement, no participant.
        EXPECT_EQ(t->want_sync, 1);
        EXPECT_EQ(t->rstubs, nullptr);
        EXPECT_EQ(0, rfc_delete_heap_row((uint16_t)my_node_id, major->store_no, pos_blk(id.w[0]), pos_slot(id.w[0]), 0));
        EXPECT_EQ(t->want_sync, 2);
        // The commit waits for both and they arrive.
        tx_model->commit_trans(t);
    }));
}

TEST_F(RowsInproc, MalformedRowRequestsAreRefusedBeforeAnyChange) {
    ASSERT_TRUE(on_server([] {
        const uint32_t sno = rows->store_no;
        int16_t before = rows->hot_blk_no;
        auto good = heap_row(5, 5, 30, 'q');
        int n = row_len((Row*)good.data()) + 8;
        auto with_row = [&](int len) {
            Bytes x;
            x.ident().put<uint32_t>(sno).put<uint16_t>((uint16_t)len).raw(good.data(), (size_t)len);
            return x.put<int16_t>(10).put<int16_t>(0).b;
        };
        // A 1-column key check request with the given map and positions.
        auto chk = [&](int32_t cs, int32_t npos, uint16_t map_len) {
            Bytes x;
            x.ident().put<int32_t>(cs).put<uint32_t>(sno).put<int32_t>(npos);
            for (int i = 0; i < (npos > 0 ? npos : 0); i++) x.put<uint64_t>((uint64_t)G_ROWS << 32 | 1);
            LMVar v{};
            set_i4(&v, 1);
            x.put<uint16_t>(48).put<int32_t>(1).put<int32_t>(0).put<int32_t>(TYPE_I4).put<int32_t>(0).raw(&v, 32);
            x.put<uint16_t>(map_len);
            for (int i = 0; i < map_len / 4; i++) x.put<int32_t>(0);
            return x.b;
        };
        // An index-organised insert of a row of one int key and a text, cut
        // by cut bytes, with k key columns of type code kt and record id rec.
        auto iot_ins = [&](int cut, uint8_t k, uint16_t kt, uint64_t rec) {
            auto r = iot_row(5, "five", rec);
            Bytes x;
            x.ident().put<int32_t>(1).put<uint32_t>(sno).put<int16_t>(0).put<uint16_t>((uint16_t)(r.size() + cut));
            x.raw(r.data(), r.size() + cut).put<uint8_t>(k).put<uint16_t>((uint16_t)(2 * k));
            for (int i = 0; i < k; i++) x.put<uint16_t>(kt);
            return x.b;
        };
        // An index-organised key check of a one-column key over cols entry columns.
        auto iot_chk = [&](int16_t cols) {
            Bytes x;
            LMVar v{};
            set_i4(&v, 1);
            x.ident().put<int32_t>(1).put<uint32_t>(sno);
            x.put<uint16_t>(48).put<int32_t>(1).put<int32_t>(0).put<int32_t>(TYPE_I4).put<int32_t>(0).raw(&v, 32);
            return x.put<int16_t>(cols).b;
        };
        struct Case {
            const char* what;
            uint16_t op;
            std::vector<uint8_t> payload;
            int err;
        } cases[] = {
            {"an insert whose row is shorter than its header says", 76, with_row(n - 1), ERR_ROW_ARG},
            {"an insert whose row is cut inside its header", 76, with_row(ROW_PREFIX + 1), ERR_ROW_ARG},
            {"an insert with bytes after its fields", 76, [&] { auto b = with_row(n); b.push_back(0); return b; }(), ERR_DATA_FORMAT},
            {"an insert without its flags", 76, [&] { auto b = with_row(n); b.resize(b.size() - 2); return b; }(), ERR_DATA_FORMAT},
            {"an insert with a free-space share of 101", 76,
             Bytes().ident().put<uint32_t>(sno).put<uint16_t>((uint16_t)n).raw(good.data(), (size_t)n).put<int16_t>(101).put<int16_t>(0).b, ERR_ROW_ARG},
            // A node that sends no lock time-out after the identity.
            {"an identity without the time-out's mark", 76,
             [&] {
                 auto b = with_row(n);
                 b[27] = 0;
                 b.erase(b.begin() + 36, b.begin() + 40);
                 return b;
             }(), ERR_DATA_FORMAT},
            {"an identity of another node", 76,
             [&] { auto b = with_row(n); uint16_t other = (uint16_t)(my_node_id + 1); memcpy(b.data() + 16, &other, 2); return b; }(), ERR_ROW_ARG},
            {"an update of a column outside the record", 78,
             Bytes().ident().put<uint32_t>(sno).put<int16_t>(0).put<int16_t>(0).put<int16_t>(3).put<int16_t>(1)
                 .put<int16_t>(3).put<uint8_t>(1).put<uint8_t>(1).put<uint16_t>(0).put<int16_t>(0).b, ERR_ROW_ARG},
            {"a key check with a negative position count", 70, chk(1, -1, 4), ERR_ROW_ARG},
            {"a key check with more positions than bytes", 70,
             Bytes().ident().put<int32_t>(1).put<uint32_t>(sno).put<int32_t>(1000).b, ERR_DATA_FORMAT},
            {"a key check with a map unlike its key", 70, chk(1, 1, 8), ERR_ROW_ARG},
            {"a key check under character set 0", 71, chk(0, 1, 4), ERR_ROW_ARG},
            {"a key check under character set 22", 71, chk(22, 1, 4), ERR_ROW_ARG},
            {"a read cut short", 64, Bytes().ident().put<uint32_t>(sno).put<int16_t>(0).b, ERR_DATA_FORMAT},
            {"a read of a store of another kind", 64, [&] {
                 Store* lob = create_store(G_ROWS + 7, STYPE_LOB, COPY_MAJOR, 0, 0, 0, -1);
                 return Bytes().ident().put<uint32_t>(lob->store_no).put<int16_t>(0).put<int16_t>(0).b;
             }(), ERR_ROW_OWNER},
            {"an index-organised insert whose row is shorter than its header says", 77, iot_ins(-1, 1, TYPE_I4, 9), ERR_ROW_ARG},
            {"an index-organised insert of more key columns than its row has", 77, iot_ins(0, 3, TYPE_I4, 9), ERR_ROW_ARG},
            {"an index-organised insert of a key type no one knows", 77, iot_ins(0, 1, 900, 9), ERR_ROW_ARG},
            {"an index-organised insert without a record id", 77, iot_ins(0, 1, TYPE_I4, 0), ERR_ROW_ARG},
            {"an index-organised insert with bytes after its fields", 77,
             [&] { auto b = iot_ins(0, 1, TYPE_I4, 9); b.push_back(0); return b; }(), ERR_DATA_FORMAT},
            {"an index-organised key check of no entry columns", 72, iot_chk(0), ERR_ROW_ARG},
            {"an index-organised key check of 33 entry columns", 73, iot_chk(33), ERR_ROW_ARG},
            {"an index-organised update of a column outside the record", 79,
             Bytes().ident().put<uint32_t>(sno).put<int16_t>(0).put<int16_t>(0).put<int16_t>(0).put<uint64_t>(9)
                 .put<int16_t>(2).put<int16_t>(1).put<int16_t>(2).put<uint8_t>(1).put<uint8_t>(1).put<uint16_t>(0).b,
             ERR_ROW_ARG},
        };
        for (const Case& c : cases) EXPECT_EQ(raw_call(c.op, c.payload), c.err) << c.what;
        EXPECT_EQ(rows->hot_blk_no, before);
        // A well-formed request after them is served.
        EXPECT_EQ(raw_call(76, with_row(n)), 0);
    }));
}

TEST_F(RowsInproc, SequenceRangesAreDrawnOnTheNodeOfTheirRow) {
    ASSERT_TRUE(on_server([] {
        bind_thd_db(1);
        curr_thd()->schema_id = 1;
        curr_thd()->user_id = SYSDBA_ID;
        DBC* d = new_null_dbc(curr_mem());
        d->db_id = 1;
        curr_thd()->dbc = d;
        tx_model->begin_trans(false);
        bool made = exec_sql("CREATE SEQUENCE RROWS_SEQ START WITH 1 INCREMENT BY 1 CACHE 10", 0);
        std::string why = made ? "" : curr_thd()->err_text;
        clear_thd_error();
        if (TransCtl* c = curr_trans()) tx_model->commit_trans(c);
        ASSERT_TRUE(made) << why;
        Sequence* s = open_sequence(1, 1, "RROWS_SEQ", LOCK_NONE);
        ASSERT_NE(s, nullptr);
        uint16_t node = 0;
        uint32_t store = 0, split = 0;
        get_major_info((uint32_t)(s->row_addr >> 32), node, store, split);
        ASSERT_EQ(node, (uint16_t)my_node_id);
        short b = pos_blk(s->row_addr), sl = pos_slot(s->row_addr);
        int64_t a = -1, c = -1;
        EXPECT_EQ(rfc_alloc_seq_cache(node, store, b, sl, a), 0);
        EXPECT_EQ(rfc_alloc_seq_cache(node, store, b, sl, c), 0);
        EXPECT_GT(c, a);  // no value twice
        EXPECT_EQ(rfc_reset_seq_curval(node, store, b, sl, 1, 1), 0);
        int64_t r = -1;
        EXPECT_EQ(rfc_alloc_seq_cache(node, store, b, sl, r), 0);
        EXPECT_EQ(r, 1);
        // Every failure is raised, never taken as a range: no store here,
        // no sequence row at that slot.
        int64_t untouched = 55;
        EXPECT_EQ(error_of([&] { rfc_alloc_seq_cache(node, 0x7FFFFFF0u, b, sl, untouched); }), ERR_ROW_STORE_GONE);
        EXPECT_EQ(error_of([&] { rfc_reset_seq_curval(node, 0x7FFFFFF0u, b, sl, 1, 1); }), ERR_ROW_STORE_GONE);
        EXPECT_NE(error_of([&] { rfc_alloc_seq_cache(node, store, b, (short)(sl + 100), untouched); }), 0);
        EXPECT_EQ(untouched, 55);
        // A dead or unknown node is raised too.
        EXPECT_EQ(error_of([&] { rfc_alloc_seq_cache(9, store, b, sl, untouched); }), ERR_CLU_NODE_LOST);
        curr_thd()->dbc = nullptr;
        free_null_dbc(d);
    }));
}


// ---- index-organised halves over build pipe 30 ----

enum : uint32_t { G_IOT_FROM = 62010, G_IOT_TO = 62011 };
uint16_t iot_kt[1] = {TYPE_I4};

Store* fresh_iotlet(uint32_t g) {
    Store* s = create_store(g, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
    put_gstore(g, s->store_no);
    iotlet_init_root_page(s);
    return s;
}

// The record ids of the rows of s the running transaction sees, with the
// text (after its four-byte length) of each.
std::vector<std::pair<uint64_t, std::string>> seen_rows(Store* s) {
    std::vector<std::pair<int16_t, int16_t>> at;
    std::vector<uint64_t> ids;
    struct Arg {
        std::vector<std::pair<int16_t, int16_t>>* at;
        std::vector<uint64_t>* ids;
    } a{&at, &ids};
    iot_each_leaf(
        s,
        [](void* x, Block* b, int16_t page) {
            auto* y = (Arg*)x;
            for (int i = 0; i < b->tup_num; i++) {
                BRow* r = iot_slot_row(b, i);
                if (!r || brow_is_min(r)) continue;
                y->at->push_back({page, (int16_t)i});
                y->ids->push_back(brow_rec_id(r));
            }
            return false;
        },
        &a);
    std::vector<std::pair<uint64_t, std::string>> out;
    for (size_t i = 0; i < ids.size(); i++) {
        LMVar v{};
        int16_t b = at[i].first, sl = at[i].second;
        copy_vi_brow(s, b, sl, ids[i], &v);
        if (!var_is_null(&v)) {
            // The text as its first letter, its length and a hash: short
            // enough to print.
            std::string body = iot_body(v);
            out.push_back({ids[i], body.substr(body.size() > 11 ? 11 : 0, 1) + std::to_string(body.size()) + "#" +
                                       std::to_string(std::hash<std::string>{}(body) % 100000)});
        }
        ReleaseVar(&v);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A half sent through pipe 30 (here to this node, which serves it as another
// node would) while a transaction has inserted, updated and delete-marked
// rows: the new store reads as the old one for that transaction and for the
// others, and the transaction's rollback, which reaches both by the undo
// items that name each, leaves none of its changes in either.
TEST_F(RowsInproc, AnIotletHalfTravelsWithItsWritersUndo) {
    for (bool commit : {false, true}) {
        ASSERT_TRUE(on_server([commit] {
            const uint16_t me = (uint16_t)my_node_id;
            Store* from = fresh_iotlet(G_IOT_FROM + (commit ? 2 : 0));
            tx_model->begin_trans(false);
            for (int i = 0; i < 40; i++) {
                auto r = iot_row(i * 2, std::string(300, (char)('a' + i % 26)), 700 + i);
                ROWID rid{};
                ASSERT_EQ(IOT_OK, insert_iot_row(from, (BRow*)r.data(), iot_kt, 1, rid, 0));
            }
            tx_model->commit_trans(curr_trans());
            ASSERT_GT(from->hot_blk_no, 1) << "the fixture needs several leaves";
            auto committed = seen_rows(from);

            tx_model->begin_trans(false);
            TransCtl* t = curr_trans();
            for (int i = 0; i < 3; i++) {
                auto r = iot_row(i * 2 + 1, "new" + std::to_string(i), 800 + i);
                ROWID rid{};
                ASSERT_EQ(IOT_OK, insert_iot_row(from, (BRow*)r.data(), iot_kt, 1, rid, 0));
            }
            int16_t blk = 0, slot = 0;
            ASSERT_TRUE(iot_find_rec(from, 705, blk, slot));
            Record* v = make_record(curr_mem(), 2);
            for (const char* text : {"changed once", "changed twice"}) {
                SetData(&rec_cells(v)[1], text, (uint32_t)strlen(text));
                rec_cells(v)[1].flags2 |= CELL_CHANGED;
                ASSERT_TRUE(iot_find_rec(from, 705, blk, slot));
                ASSERT_EQ(IOT_OK, update_iot_row(from, blk, slot, 705, v, 0));
            }
            ASSERT_TRUE(iot_find_rec(from, 707, blk, slot));
            ASSERT_EQ(IOT_OK, delete_iot_row(from, blk, slot, 707, 0));
            auto mine = seen_rows(from);
            ASSERT_EQ(committed.size() + 2, mine.size());

            Store* to = fresh_iotlet(G_IOT_TO + (commit ? 3 : 0));
            std::vector<IotMovedRow> moved;
            iot_collect_rows(from, moved);
            ASSERT_EQ(0, error_of([&] { iot_send_rows(me, to->store_no, moved, iot_kt, 1); }));
            EXPECT_EQ(mine, seen_rows(to)) << "the writer reads its own changes in the new store";
            // The before image of the twice-updated row is the committed one.
            ASSERT_TRUE(iot_find_rec(to, 705, blk, slot));
            LMVar bi{};
            copy_bi_brow_at(to, blk, slot, 705, &bi);
            EXPECT_EQ(iot_body(bi).find("changed"), std::string::npos);
            EXPECT_EQ(iot_body(bi).size(), 4 + 4 + 300 + 3u) << iot_body(bi).size();
            ReleaseVar(&bi);

            EXPECT_EQ(curr_trans(), t);
            if (commit)
                tx_model->commit_trans(t);
            else
                tx_model->abort_trans(t);
            // Every reader now sees the writer's end in both stores.
            const auto& want = commit ? mine : committed;
            tx_model->begin_trans(false);
            EXPECT_EQ(want, seen_rows(from));
            auto after = seen_rows(to);
            std::string diff;
            for (auto& x : after)
                if (std::find(want.begin(), want.end(), x) == want.end())
                    diff += " +" + std::to_string(x.first) + ":" + x.second;
            for (auto& x : want)
                if (std::find(after.begin(), after.end(), x) == after.end())
                    diff += " -" + std::to_string(x.first) + ":" + x.second;
            EXPECT_EQ("", diff) << (commit ? "the commit" : "the rollback") << " reached the moved rows";
            tx_model->commit_trans(curr_trans());
            EXPECT_EQ((int32_t)want.size(), to->row_num) << "the new store's count after the writer's end";
            ReleaseVar(&rec_cells(v)[1]);
        })) << (commit ? "commit" : "rollback");
    }
}

// A row whose writer ended between the split's look and its identity read
// travels with marker -1, never the stream's end marker 0: the rows after
// it still arrive, and it is stored as a row of no running transaction.
TEST_F(RowsInproc, ARowWhoseWriterEndedTravelsAsEnded) {
    ASSERT_TRUE(on_server([] {
        const uint16_t me = (uint16_t)my_node_id;
        Store* to = fresh_iotlet(G_IOT_TO + 1);
        RpcPipe* p = rpc_begin(me, RPC_BUILD_IOT);
        int err = error_of([&] {
            try {
                uint8_t head[7];
                memcpy(head, &to->store_no, 4);
                head[4] = 1;
                memcpy(head + 5, &iot_kt[0], 2);
                rpc_send(p, head, 7);
                for (int i = 0; i < 2; i++) {
                    IotMovedRow m;
                    auto r = iot_row(i, "row" + std::to_string(i), 900 + i);
                    set_brow_tid((BRow*)r.data(), 0x7FFFFFF0ull);
                    m.img.assign(r.data(), r.size());
                    m.w = i == 0 ? 0x7FFFFFF0ull : 0;  // a writer no transaction table knows
                    iot_send_moved_writer(p, me, m);
                    int16_t l = (int16_t)r.size();
                    rpc_send(p, &l, 2);
                    rpc_send(p, r.data(), l);
                }
                int16_t end = 0;
                rpc_send(p, &end, 2);
                rpc_flush(p);
                uint16_t done = 1;
                rpc_read(p, &done, 2);
                EXPECT_EQ(0, done);
            } catch (...) {
                rpc_abort(p);
                throw;
            }
            rpc_stop(p);
        });
        ASSERT_EQ(0, err);
        auto rows = seen_rows(to);
        ASSERT_EQ(2u, rows.size());
        int16_t blk = 0, slot = 0;
        ASSERT_TRUE(iot_find_rec(to, 900, blk, slot));
        LMVar ai{};
        copy_ai_brow(to, blk, slot, 900, &ai);
        EXPECT_EQ(1u, brow_writer((const BRow*)var_data(&ai)));
        ReleaseVar(&ai);
    }));
}

// Build streams of pipe 30 that no split sends are refused before the
// store or an undo log changes; rows beyond the chunk answer 47 (the rows
// do not fit), not a damaged store.
TEST_F(RowsInproc, IotBuildStreamsAreChecked) {
    ASSERT_TRUE(on_server([] {
        const uint16_t me = (uint16_t)my_node_id;
        Store* to = fresh_iotlet(G_IOT_TO + 2);
        auto item = [](uint16_t kind, int len, uint64_t rec, int rec_at) {
            std::string it((size_t)len, '\0');
            memcpy(it.data(), &kind, 2);
            if (rec_at) memcpy(it.data() + rec_at, &rec, 8);
            return it;
        };
        const std::string ins = item(110, 52, 950, 44), other = item(110, 52, 951, 44);
        std::string mark = item(112, 68, 950, 60);
        uint64_t same = IOT_TX_SAME, bad = 77;
        memcpy(mark.data() + 36, &same, 8);
        std::string bad_mark = mark;
        memcpy(bad_mark.data() + 36, &bad, 8);
        struct Case {
            const char* what;
            uint32_t store;
            int16_t marker;
            std::vector<std::string> undo;
            int rows;     // rows sent (key order), -1: two rows out of order
            int err;
            int16_t item_sp = 0;  // the items' savepoint level (the writer's is 0)
        } cases[] = {
            {"a store this node does not hold", 0x7FFFFFF0u, -1, {}, 1, 847},
            {"a marker below -1", 0, -2, {}, 1, ERR_DATA_FORMAT},
            {"an undo item of another row", 0, 5, {other}, 1, ERR_DATA_FORMAT},
            {"an insert's item after another item", 0, 5, {mark, ins}, 1, ERR_DATA_FORMAT},
            {"a delete mark whose version before is neither", 0, 5, {bad_mark}, 1, ERR_DATA_FORMAT},
            {"an item of another kind", 0, 5, {item(104, 52, 950, 44)}, 1, ERR_DATA_FORMAT},
            {"an item's savepoint level above its writer's", 0, 5, {ins}, 1, ERR_DATA_FORMAT, 1},
            {"a negative savepoint level of an item", 0, 5, {ins}, 1, ERR_DATA_FORMAT, -1},
            {"rows out of key order", 0, -1, {}, -1, ERR_DATA_FORMAT},
            {"rows beyond the chunk", 0, -1, {}, 8 * iot_blocks(), ERR_DISK_SPACE},
        };
        for (const Case& c : cases) {
            int16_t hot = to->hot_blk_no;
            int err = error_of([&] {
                RpcPipe* p = rpc_begin(me, RPC_BUILD_IOT);
                try {
                    uint8_t head[7];
                    uint32_t st = c.store ? c.store : to->store_no;
                    memcpy(head, &st, 4);
                    head[4] = 1;
                    memcpy(head + 5, &iot_kt[0], 2);
                    rpc_send(p, head, 7);
                    int n = c.rows < 0 ? 2 : c.rows;
                    for (int i = 0; i < n; i++) {
                        int key = c.rows < 0 ? 10 - i : i;
                        auto r = iot_row(key, std::string(c.rows > 100 ? 900 : 10, 'r'), 950 + (uint64_t)i);
                        int16_t m = i == 0 ? c.marker : -1;
                        rpc_send(p, &m, 2);
                        if (m > 0) {
                            uint64_t id = 0x7FFFFFF1ull;
                            uint8_t w[16] = {};
                            memcpy(w, &id, 8);
                            rpc_send(p, w, 16);
                            int16_t u = (int16_t)c.undo.size();
                            rpc_send(p, &u, 2);
                            for (const std::string& it : c.undo) {
                                uint16_t l = (uint16_t)it.size();
                                rpc_send(p, &l, 2);
                                rpc_send(p, it.data(), l);
                                uint16_t root = (uint16_t)m;
                                rpc_send(p, &root, 2);
                                uint8_t iw[16];
                                memcpy(iw, w, 16);
                                memcpy(iw + 8, &c.item_sp, 2);
                                rpc_send(p, iw, 16);
                                if (it[0] == 112) {
                                    rpc_send(p, &root, 2);
                                    rpc_send(p, w, 16);
                                }
                            }
                        }
                        int16_t l = (int16_t)r.size();
                        rpc_send(p, &l, 2);
                        rpc_send(p, r.data(), l);
                    }
                    int16_t end = 0;
                    rpc_send(p, &end, 2);
                    rpc_flush(p);
                    uint16_t done = 1;
                    rpc_read(p, &done, 2);
                    rpc_stop(p);
                } catch (...) {
                    rpc_abort(p);
                    throw;
                }
            });
            EXPECT_EQ(c.err, err) << c.what;
            if (c.err != ERR_DISK_SPACE) {
                EXPECT_EQ(hot, to->hot_blk_no) << c.what << ": the store was not touched";
            }
        }
    }));
}


// The row move of an iotlet's split asked of its node (86) and the split
// asked of the group's master (84), here through this node: whole leaves
// go to the lower let until it holds half of the rows, the upper let's
// record is its first row's key, the old store is frozen (1132) only once
// both halves hold their rows; a let of one leaf is not divided (no
// record), and a request whose split count moved on changes nothing.
TEST_F(RowsInproc, AnIotletSplitsThroughItsCalls) {
    ASSERT_TRUE(on_server([] {
        const uint16_t me = (uint16_t)my_node_id;
        const uint64_t key = 0x1000008B1ull;
        GStore g = rfc_create_gstore(me, key, 1, STYPE_ROWS, 0, 0);
        Store* s = get_store(g.store_nos[0]);
        ASSERT_NE(s, nullptr);
        iotlet_init_root_page(s);
        tx_model->begin_trans(false);
        for (int i = 0; i < 60; i++) {
            auto r = iot_row(i, std::string(300, 'k'), 1000 + i);
            ROWID rid{};
            ASSERT_EQ(IOT_OK, insert_iot_row(s, (BRow*)r.data(), iot_kt, 1, rid, 0));
        }
        tx_model->commit_trans(curr_trans());
        const uint32_t tuples = iotlet_get_irow_num(s);
        GStore lower = rfc_create_gstore(me, key, 1, STYPE_ROWS, 0, 0);
        GStore upper = rfc_create_gstore(me, key, 1, STYPE_ROWS, 0, 0);
        Btlet* let = nullptr;
        ASSERT_EQ(0, error_of([&] { let = rfc_split_iotlet(me, g.store_nos[0], lower, upper, 1, iot_kt); }));
        ASSERT_NE(let, nullptr);
        EXPECT_EQ(upper.gsto_no, let->gsto_no);
        mc_free(let);
        Store* lo = get_store(lower.store_nos[0]);
        Store* hi = get_store(upper.store_nos[0]);
        ASSERT_TRUE(lo && hi);
        EXPECT_EQ(tuples, iotlet_get_irow_num(lo) + iotlet_get_irow_num(hi));
        EXPECT_GE(iotlet_get_irow_num(lo), tuples / 2);
        EXPECT_EQ(60, lo->row_num + hi->row_num);
        EXPECT_EQ(COPY_COPY, store_state(s)) << "the old store is frozen once the halves are built";

        GStore one = rfc_create_gstore(me, key, 1, STYPE_ROWS, 0, 0);
        Store* os = get_store(one.store_nos[0]);
        iotlet_init_root_page(os);
        EXPECT_EQ(nullptr, rfc_split_iotlet(me, one.store_nos[0], lower, upper, 1, iot_kt));
        EXPECT_EQ(COPY_MAJOR, store_state(os));

        // The master's split of a request whose split count moved on.
        GStore now{};
        rfc_get_gstore(&now, me, one.gsto_no);
        EXPECT_EQ(0, error_of([&] {
            rfc_sys_split_iotlet(me, 0, 0, 0, 0, one.gsto_no, one.gsto_no, (gs_split_num(now) + 1) & 0xF, 1, 1,
                                 iot_kt);
        }));
        GStore after{};
        rfc_get_gstore(&after, me, one.gsto_no);
        EXPECT_EQ(now.store_nos[0], after.store_nos[0]);
        EXPECT_EQ(now.next_no, after.next_no);
    }));
}

// The index-organised row calls on the iotlet's node (here this node, which
// serves them as another node would), in the caller's transaction: an
// insert, the key checks (the row counts once, a missing key not at all),
// an update in place, a second insert of a unique key refused by the
// insert itself (its table-level check passed before the first row was
// stored) while a key that is not unique takes two rows,
// a copy-delete that hands back the image it deleted, a delete of a row
// that is gone; the rollback leaves the store as it was.
TEST_F(RowsInproc, IndexOrganisedRowOpsRunOnTheStoresNode) {
    ASSERT_TRUE(on_server([] {
        const uint16_t me = (uint16_t)my_node_id;
        Store* s = fresh_iotlet(G_IOT_FROM + 7);
        const uint32_t sno = s->store_no;
        auto key = [](int32_t v, LMVar& cell) {
            auto* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyCell));
            k->num = 1;
            set_i4(&cell, v);
            k->cells[0].type_id = TYPE_I4;
            k->cells[0].val = &cell;
            return k;
        };
        int32_t cs = charset_number_of(nullptr);
        tx_model->begin_trans(false);
        ROWID rid{};
        for (int i = 0; i < 20; i++) {
            auto r = iot_row(i * 10, "row " + std::to_string(i), 900 + i);
            ASSERT_EQ(0, rfc_insert_iot_row(me, sno, (BRow*)r.data(), iot_kt, 1, rid, IOT_UNIQUE_KEY));
        }
        EXPECT_EQ(rid.w[1], 919u);
        EXPECT_EQ((uint32_t)(rid.w[0] >> 32), G_IOT_FROM + 7);
        LMVar c{};
        EXPECT_EQ(1, rfc_iot_chk_uk(me, sno, key(190, c), 1, cs));
        EXPECT_EQ(0, rfc_iot_chk_fk(me, sno, key(191, c), 1, cs));
        // In place: the image keeps its key and takes the new text.
        Record* v = make_record(curr_mem(), 2);
        SetData(&rec_cells(v)[1], "changed", 7);
        rec_cells(v)[1].flags2 |= CELL_CHANGED;
        EXPECT_EQ(0, rfc_update_iot_row(me, sno, (short)(rid.w[0] >> 16), (short)rid.w[0], 919, v, 0));
        // The same key again: the insert of a unique key refuses it; a key
        // that is not unique takes a second row.
        auto again = iot_row(190, "twice", 950);
        EXPECT_EQ(ERR_DUP_VAL_ON_INDEX, error_of([&] {
                      rfc_insert_iot_row(me, sno, (BRow*)again.data(), iot_kt, 1, rid, IOT_UNIQUE_KEY);
                  }));
        auto other = iot_row(180, "twice", 951);
        EXPECT_EQ(0, rfc_insert_iot_row(me, sno, (BRow*)other.data(), iot_kt, 1, rid, 0));
        EXPECT_EQ(2, rfc_iot_chk_uk(me, sno, key(180, c), 1, cs));
        LMVar img{};
        EXPECT_EQ(0, rfc_copy_delete_iot_row(me, sno, 0, 0, 919, &img, 0));
        EXPECT_NE(iot_body(img).find("changed"), std::string::npos);
        ReleaseVar(&img);
        EXPECT_EQ(0, rfc_iot_chk_uk(me, sno, key(190, c), 1, cs));
        EXPECT_EQ(802, rfc_copy_delete_iot_row(me, sno, 0, 0, 4444, &img, 0));
        EXPECT_TRUE(var_is_null(&img));
        EXPECT_EQ(802, rfc_delete_iot_row(me, sno, 0, 0, 4444, 0));
        EXPECT_EQ(0, rfc_delete_iot_row(me, sno, 0, 0, 905, 0));
        EXPECT_EQ(seen_rows(s).size(), 19u);
        tx_model->abort_trans(curr_trans());
        EXPECT_TRUE(seen_rows(s).empty());
        // Batch call 8 of kind 1 answers the iotlet's let entry (a node
        // that keeps no copy opens the table with it); another kind fails.
        {
            auto* arg = new RbcArg{};
            auto* reply = new RbcArg{};
            int16_t kind = 1, keys = 1;
            int32_t at = 3;
            memcpy(arg->b + 16, &kind, 2);
            memcpy(arg->b + 18, &keys, 2);
            memcpy(arg->b + 20, &at, 4);
            memcpy(arg->b + 24, &sno, 4);
            Btlet* want = get_iotlet_info(me, sno, 1);
            int wlen = std::abs((int)rd16((const char*)want + 4));
            EXPECT_EQ(on_rbc_get_btlet(me, arg, reply), RBC_LET_AT + wlen);
            EXPECT_EQ(0, memcmp(reply->b + RBC_LET_AT, want, (size_t)wlen));
            mc_free(want);
            kind = 2;
            memcpy(arg->b + 16, &kind, 2);
            EXPECT_EQ(on_rbc_get_btlet(me, arg, reply), RBC_FAIL_LEN);
            delete arg;
            delete reply;
        }
        // A store no longer the major copy is not "no such key".
        set_store_state(sno, COPY_COPY);
        EXPECT_EQ(-1132, rfc_iot_chk_uk(me, sno, key(190, c), 1, cs));
        EXPECT_EQ(1132, rfc_delete_iot_row(me, sno, 0, 0, 905, 0));
        set_store_state(sno, COPY_MAJOR);
    }));
}

}  // namespace
