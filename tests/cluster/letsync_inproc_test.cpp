// Bitmap, full-text and R-tree let replica ops on a server booted in the
// test program, through its own node: a let store whose mirror copy is a
// second store on this node gets every change by the real senders, the local
// dispatcher, the lines and the receivers, as a copy on another node would.
// A workload of each kind with page splits (bits set and cleared, items
// appended, rotated in and marked deleted, boxes widened, entries deleted)
// leaves both stores holding the same pages; a duplicate of a let store
// follows the major too; malformed payloads, built exactly as long as they
// claim, mark the copy broken and change nothing.
#define LM_CALL_UP
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/index/bmplet.h"
#include "storage/index/btlet.h"
#include "storage/index/ftidx.h"
#include "storage/index/iot.h"
#include "storage/index/rtlet.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "tests/support/cluster/local_pair.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/inproc_server.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// Every pair in these tests is made under one of these numbers, which SetUpTestSuite registers
// once with put_local_pair_gstore. The enum is fixed to uint32_t, the width gsto_no is given in.
enum : uint32_t { G_BMP = 62001, G_FT = 62002, G_RT = 62003, G_IOT = 62004 };

// Every page 0 .. the highest in use, without the header's change number,
// redo stamp and release mark (a duplicate, being temporary, is never
// stamped; the content is what must agree).
std::vector<std::vector<char>> pages_of(Store* s, int top) {
    // Callers run this inside on_server, since it takes page locks. The result has top + 1
    // entries, so top 0 still reads page 0.
    std::vector<std::vector<char>> out;
    for (int pg = 0; pg <= top; pg++) {
        // One page is locked at a time, so the list is a single consistent picture only while
        // nobody writes to the store. The comparing callers pass sync_barrier_for first for that
        // reason.
        Buffer* buf = lock_store_blk(s, pg, LOCK_S);
        std::vector<char> v(buf->frame, buf->frame + g_blk_size);
        unlock_buff(buf, 1, false);
        // Bytes 0 to 9 are blanked whole. Byte 10 loses just its top bit, so a difference in its
        // low seven bits still fails the comparison.
        memset(v.data(), 0, 10);
        v[10] = (char)(v[10] & 0x7F);
        out.push_back(v);
    }
    return out;
}

// An ASSERT in here leaves this function alone, and the calling test goes on with its next line.
// The stores may differ in size after a failure, so the highest page numbers are compared before
// any page is read.
void expect_same_pages(Store* a, Store* b, const char* what) {
    ASSERT_EQ(a->hot_blk_no, b->hot_blk_no) << what;
    std::vector<std::vector<char>> x, y;
    ASSERT_TRUE(on_server([&] {
        x = pages_of(a, a->hot_blk_no);
        y = pages_of(b, b->hot_blk_no);
    }));
    ASSERT_EQ(x.size(), y.size()) << what;
    // Comparing to a bool keeps a failure down to the kind and page number, where EXPECT_EQ would
    // print the bytes of both pages. All pages are checked, so one run names each page that
    // differs.
    for (size_t i = 0; i < x.size(); i++) EXPECT_TRUE(x[i] == y[i]) << what << ": page " << i;
}

// The zero-padded number comes first, so byte order follows number order and the fill only sets
// the width: wide(3, 220, 'W') is 00000003 and 212 letters W. A size under 8 would cut digits off
// and could make two numbers equal.
std::string wide(int i, int size, char fill) {
    char head[16];
    snprintf(head, sizeof head, "%08d", i);
    std::string k(head);
    k.resize((size_t)size, fill);
    return k;
}

// A bitmap leaf row of one CHAR key: {row position, map 0, length, offset,
// key}.
std::vector<char> bmp_row(int64_t pos, const std::string& key) {
    // The header is 20 bytes: position in 0 to 7, map in 8 to 15, total length in 16 and 17, key
    // offset in 18 and 19. The key "key" gives a 23-byte row. The vector starts zeroed, which is
    // what leaves the map 0.
    int len = 20 + (int)key.size();
    std::vector<char> r((size_t)len, 0);
    memcpy(r.data(), &pos, 8);
    int16_t l = (int16_t)len, o = 20;
    memcpy(r.data() + 16, &l, 2);
    memcpy(r.data() + 18, &o, 2);
    memcpy(r.data() + 20, key.data(), key.size());
    return r;
}

// Key types for the bitmap calls, passed with a count of 1 to match the single key that bmp_row
// writes.
uint16_t kt[1] = {TYPE_CHAR};

// Runs on the server thread. The values come from i alone, so a row can be built again later: i =
// 5 gives position 64 + 65 % 64 = 65 and key number 185 % 97 = 88 at 200 bytes. The varying
// widths, 200 to 680 bytes, fill leaves unevenly.
void bitmap_work(Store* s, int rows) {
    for (int i = 0; i < rows; i++) {
        // Four keys per 64-position base: a row, then set bits.
        auto r = bmp_row(64 * (i / 4) + (i * 13) % 64, wide((i * 37) % 97, 200 + (i % 5) * 120, 'b'));
        int rc = bmplet_insert(s, (BmpLRow*)r.data(), kt, 1);
        // A full let ends the inserts without failing the test, and the deletes below still run.
        // What went in by then is what the two stores are compared on.
        if (rc == BT_FULL) break;
        ASSERT_EQ(0, rc);
    }
    // Each third row is rebuilt with the same formulas as above, so key and position match what
    // was inserted. The result is not asserted, since after an early BT_FULL this loop also names
    // rows that never went in.
    for (int i = 0; i < rows; i += 3) {
        auto r = bmp_row(64 * (i / 4) + (i * 13) % 64, wide((i * 37) % 97, 200 + (i % 5) * 120, 'b'));
        bmplet_delete(s, (BmpLRow*)r.data(), kt, 1);
    }
}

// The Word points into w without copying it, so w must live until the insert returns; the
// temporaries passed by the callers do. The insert's own result code is handed back for the caller
// to judge.
int ft_ins(Store* s, const std::string& w, long long pos, int occ) {
    Word x{nullptr, (char*)w.data(), (uint16_t)w.size(), (uint16_t)occ, 0};
    return ftlet_insert_item(s, &x, pos);
}

void fulltext_work(Store* s, int words) {
    // Forty positions per word in a scattered order: rows fill to 32 items,
    // lower positions rotate into full rows, long words split pages.
    for (int j = 0; j < 40; j++)
        for (int w = 0; w < words; w++) {
            // Since 29 and 40 share no factor, the forty rounds give a word forty different
            // positions. Word 3 gets 1003 in round 0, then 1293, 1183 and so on, up and down. Word
            // widths run from 40 to 400 bytes.
            int rc = ft_ins(s, wide(w, 40 + (w % 7) * 60, 'W'), 1000 + (j * 29) % 40 * 10 + w, 1 + j % 3);
            // Unlike bitmap_work, a full let ends the whole workload here, the deletes included.
            if (rc == BT_FULL) return;
            ASSERT_EQ(0, rc);
        }
    for (int w = 0; w < words; w += 2) {
        std::string word = wide(w, 40 + (w % 7) * 60, 'W');
        // The position must be one the word really received: word 2 loses 1000 + 20 + 2 = 1022,
        // which the round with (j * 29) % 40 == 2 inserted. The row is allocated by make_ft_irow
        // and has to be freed here after the delete.
        void* r = make_ft_irow(word.data(), (int)word.size(), 1000 + 10 * (w % 40) + w, 1);
        ftlet_delete(s, r, false);
        mc_free(r);
    }
}

void rtree_work(Store* s, int entries) {
    std::vector<RtLRow> in;
    for (int i = 0; i < entries; i++) {
        // The multipliers scatter the corners over 0 to 999 while staying repeatable. Entry 1 has
        // its corner at 919, 729 and side 2, so its box ends at 921, 731, and its row position is
        // 101.
        double x = (i * 7919) % 1000, y = (i * 104729) % 1000, d = 1 + i % 9;
        RtLRow e{Rect{x, y, x + d, y + d}, 100 + i};
        int rc = rtlet_insert(s, &e);
        if (rc == BT_FULL) break;
        ASSERT_EQ(0, rc);
        // Entries are remembered only after a successful insert, so the deletes below have both
        // box and position at hand and can insist on 0 even when the let filled up early.
        in.push_back(e);
    }
    for (size_t i = 0; i < in.size(); i += 5) ASSERT_EQ(0, rtlet_delete(s, &in[i]));
}

// The last lines of the trace log (why a copy was marked broken).
std::string trace_tail() {
    // A log that cannot be opened gives an empty string and not a failure, as this only feeds a
    // failure message. The cut at 3000 bytes may fall in the middle of a line.
    std::ifstream f(inproc_root() + "/LMLOG/TRACE.LOG", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string t = ss.str();
    return t.size() > 3000 ? t.substr(t.size() - 3000) : t;
}

// All tests of the suite share one booted server and the four global stores. The flag is set as
// the last step of the setup, so a boot that fails halfway leaves it false and SetUp fails every
// test before it touches a server.
class LetSyncInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        // gtest calls this again in the same process when a run is repeated; the server is then
        // already up and must not be booted twice.
        if (up) return;
        // A fatal failure inside a called function ends just that function. The macro passes it
        // on, so the steps below do not run without a server.
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_letsync_", "", nullptr));
        ASSERT_GT(dsync_line_num(), 0);
        put_local_pair_gstore(G_BMP);
        put_local_pair_gstore(G_FT);
        put_local_pair_gstore(G_RT);
        put_local_pair_gstore(G_IOT);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool LetSyncInproc::up = false;

// The let's creation is kept apart from its workload so that a test can put a step between them,
// as the duplicate test does. Both functions are called inside on_server with the major store.
struct Kind {
    const char* what;
    uint32_t gsto;
    std::function<void(Store*)> init;
    std::function<void(Store*)> work;
};

std::vector<Kind> kinds() {
    // The bitmap and full-text lets are set up by their info calls, whose result the caller must
    // free. The R-tree needs no such call: rtree_work inserts straight into the new store.
    return {
        {"bitmap", G_BMP, [](Store* s) { mc_free(get_bmplet_info((uint16_t)my_node_id, s->store_no, 1)); },
         [](Store* s) { bitmap_work(s, 400); }},
        {"full-text", G_FT, [](Store* s) { mc_free(get_ftlet_info((uint16_t)my_node_id, s->store_no, 1)); },
         [](Store* s) { fulltext_work(s, 60); }},
        {"R-tree", G_RT, [](Store*) {}, [](Store* s) { rtree_work(s, 1500); }},
    };
}

TEST_F(LetSyncInproc, AWorkloadWithSplitsLeavesTheSamePages) {
    for (const Kind& k : kinds()) {
        Pair p{};
        ASSERT_TRUE(on_server([&] {
            p = make_pair_of(k.gsto);
            k.init(p.major);
            k.work(p.major);
        })) << k.what;
        // Changes reach the copy through the lines after the workload has returned. Without this
        // wait the pages could be compared while some are still on their way.
        ASSERT_TRUE(sync_barrier_for(30)) << k.what;
        // Guards the test itself: a workload that stayed on a few pages would match without a
        // split ever having been sent.
        EXPECT_GT(p.major->hot_blk_no, 4) << k.what << ": the workload splits pages";
        EXPECT_EQ(store_state(p.copy), COPY_COPY) << k.what;
        EXPECT_EQ(p.copy->root_blk_no, p.major->root_blk_no) << k.what;
        expect_same_pages(p.major, p.copy, k.what);
    }
}

// A duplicate built over pipe operation 4 (to this node) holds the major's
// pages and, being in the store's duplicate mask, then follows every let
// change through its global store (target store 0), though let changes
// carry no transaction; so does the leaf image an R-tree delete ships.
TEST_F(LetSyncInproc, ADuplicateFollowsTheMajorsLetChanges) {
    for (const Kind& k : kinds()) {
        Pair p{};
        int built = -1;
        ASSERT_TRUE(on_server([&] {
            p = make_pair_of(k.gsto);
            k.init(p.major);
            // The duplicate is built before the workload runs. Built afterwards, it would match
            // through the build alone and would say nothing about following later changes.
            built = build_store_dup(p.major->store_no, (uint16_t)my_node_id);
        })) << k.what;
        ASSERT_EQ(built, 1) << k.what;
        GStore g;
        // The record is read after the build, because the duplicate's store number is taken from
        // it and not from the build's return value.
        ASSERT_TRUE(cache_get_gstore(k.gsto, g));
        Store* dup = get_store(g.dup_store_no);
        ASSERT_NE(dup, nullptr) << k.what;
        ASSERT_TRUE(on_server([&] { k.work(p.major); })) << k.what;
        ASSERT_TRUE(sync_barrier_for(30)) << k.what;
        EXPECT_EQ(store_state(dup), COPY_COPY) << k.what;
        expect_same_pages(p.major, dup, k.what);
        // Takes the duplicate out of the major's mask once the comparison is done, before the loop
        // goes on to the next kind.
        p.major->dup_mask = 0;
    }
}

// ---- index-organised lets ----

// An index-organised row (key, text) with its record id.
std::vector<char> iot_row(int32_t key, const std::string& text, uint64_t rec_id) {
    // Must run on a server thread, as it allocates from curr_mem(). The finished row is copied
    // into a vector, so the caller holds plain bytes that need no mc_free and outlive the memory
    // used here.
    Record* r = make_record(curr_mem(), 2);
    LMVar* c = rec_cells(r);
    c[0].flags = VAR_NOT_NULL;
    c[0].len = 4;
    c[0].value.i4 = key;
    SetData(&c[1], text.data(), (uint32_t)text.size());
    BRow* b = make_iot_row(curr_mem(), r);
    // The record id is stamped on the packed row, not on the record it was made from. The workload
    // below finds rows again by this id.
    set_brow_rec_id(b, rec_id);
    std::vector<char> v((char*)b, (char*)b + brow_len(b));
    mc_free(b);
    // The text held by the cell is released before the record that contains the cell; the other
    // way round would read the cell after it was freed.
    ReleaseVar(&c[1]);
    mc_free(r);
    return v;
}

// Every slot of every page, a leaf row without its before-image position,
// writer and lock owner (the copy's rows are its proxy transaction's and
// its undo items its own).
std::vector<std::string> iot_slots(Store* s) {
    std::vector<std::string> out;
    for (int pg = 0; pg <= s->hot_blk_no; pg++) {
        Buffer* buf = lock_store_blk(s, pg, LOCK_S);
        Block* b = (Block*)buf->frame;
        // The top bit of the kind byte is masked off here as in pages_of, both for this test and
        // for the text that is compared.
        bool leaf = (b->blk_kind & 0x7F) == IOT_LEAF;
        out.push_back(std::to_string(pg) + ": kind " + std::to_string(b->blk_kind & 0x7F) + " rows " +
                      std::to_string(b->tup_num));
        for (int i = 0; i < b->tup_num; i++) {
            std::string r(blk_tup(b, i), (size_t)blk_tup_len(b, i));
            // Blanks bytes 6 to 23 of a leaf row, so bytes 0 to 5 and the contents from 24 on are
            // still compared. Rows under 24 bytes and rows of other pages are compared whole.
            if (leaf && r.size() >= 24) std::fill(r.begin() + 6, r.begin() + 24, '\0');
            // The page/slot prefix ends in a colon, which the test uses to cut the place out of a
            // failing entry.
            out.push_back(std::to_string(pg) + "/" + std::to_string(i) + ":" + r);
        }
        unlock_buff(buf, 1, false);
    }
    return out;
}

TEST_F(LetSyncInproc, AnIndexOrganisedWorkloadLeavesTheSameRows) {
    Pair p{};
    uint16_t ikt[1] = {TYPE_I4};
    std::vector<std::pair<int16_t, int16_t>> at;  // block, slot of each row by key
    ASSERT_TRUE(on_server([&] {
        p = make_pair_of(G_IOT);
        // A rollback finds an index-organised row through the global
        // store's record: it names these two stores.
        GStore g;
        ASSERT_TRUE(cache_get_gstore(G_IOT, g));
        g.store_nos[0] = p.major->store_no;
        g.store_nos[1] = p.copy->store_no;
        cache_set_gstore(g);
        // Committed: wide rows that split leaves, then updates and deletes
        // of some of them.
        tx_model->begin_trans(false);
        for (int i = 0; i < 200; i++) {
            // 401 is prime, so the 200 keys are all different and arrive out of order: row 1 has
            // key 37, 210 letters b and record id 1001. The later batches use keys from 1000 and
            // from 2000, so they never meet these.
            auto r = iot_row((i * 37) % 401, std::string(150 + (i % 7) * 60, (char)('a' + i % 26)), 1000 + i);
            ROWID rid{};
            ASSERT_EQ(IOT_OK, insert_iot_row(p.major, (BRow*)r.data(), ikt, 1, rid, 0));
        }
        tx_model->commit_trans(curr_trans());
        tx_model->begin_trans(false);
        for (int i = 0; i < 200; i += 3) {
            int16_t blk, slot;
            // Rows are found by record id, because splits and earlier deletes may have moved them
            // since they were inserted.
            ASSERT_TRUE(iot_find_rec(p.major, 1000 + i, blk, slot));
            // Of the 67 rows visited, the 33 with odd i are deleted and the 34 with even i get a
            // five-byte text in place of a wide one.
            if (i % 2) {
                ASSERT_EQ(IOT_OK, delete_iot_row(p.major, blk, slot, 1000 + i, 0));
            } else {
                Record* v = make_record(curr_mem(), 2);
                SetData(&rec_cells(v)[1], "short", 5);
                ASSERT_EQ(IOT_OK, update_iot_row(p.major, blk, slot, 1000 + i, v, 0));
                // The cell's text goes first and the record after it, the same order as in
                // iot_row.
                ReleaseVar(&rec_cells(v)[1]);
                mc_free(v);
            }
        }
        tx_model->commit_trans(curr_trans());
        // Rolled back: its rows leave both copies.
        tx_model->begin_trans(false);
        for (int i = 0; i < 40; i++) {
            auto r = iot_row(1000 + i, std::string(300, 'r'), 5000 + i);
            ROWID rid{};
            ASSERT_EQ(IOT_OK, insert_iot_row(p.major, (BRow*)r.data(), ikt, 1, rid, 0));
        }
        tx_model->rollback_trans(curr_trans());
        tx_model->commit_trans(curr_trans());
        // Bulk-loaded rows travel outside any transaction.
        for (int i = 0; i < 60; i++) {
            auto r = iot_row(2000 + i, std::string(400, 'i'), 9000 + i);
            ROWID rid{};
            ASSERT_EQ(IOT_OK, import_iot_row(p.major, (BRow*)r.data(), ikt, 1, rid));
        }
    }));
    ASSERT_TRUE(sync_barrier_for(30));
    EXPECT_GT(p.major->hot_blk_no, 4) << "the workload splits pages";
    // A copy marked broken makes the row comparison pointless, so the test stops here and prints
    // the end of the trace log with the failure.
    ASSERT_EQ(store_state(p.copy), COPY_COPY) << trace_tail();
    EXPECT_EQ(p.copy->hot_blk_no, p.major->hot_blk_no);
    EXPECT_EQ(p.copy->root_blk_no, p.major->root_blk_no);
    std::vector<std::string> a, b;
    ASSERT_TRUE(on_server([&] {
        a = iot_slots(p.major);
        b = iot_slots(p.copy);
    }));
    // The loop below indexes b by the length of a, so unequal lengths must end the test first.
    ASSERT_EQ(a.size(), b.size());
    // Prints just the part before the colon, such as 3/12 for page 3 slot 12, as the row itself is
    // binary.
    for (size_t i = 0; i < a.size(); i++) EXPECT_TRUE(a[i] == b[i]) << a[i].substr(0, a[i].find(':'));
}

// ---- lookups through the cluster pipe ----

std::vector<long long> sorted(XVector1K<long long>& v) {
    std::vector<long long> out;
    for (int32_t i = 0; i < v.count; i++) out.push_back(v[i]);
    // The vector is emptied for its next use: the lookups below share two vectors, and leftovers
    // of one would be counted in the next. Sorting the result makes the order of the answers
    // irrelevant.
    v.clear();
    std::sort(out.begin(), out.end());
    return out;
}

// A raw pipe request to this node, written by fill after the operation
// number: the error the serving node answers.
int raw_pipe(uint16_t op, const std::function<void(RpcPipe*)>& fill) {
    return error_of([&] {
        RpcPipe* p = rpc_begin((uint16_t)my_node_id, op);
        try {
            fill(p);
            rpc_flush(p);
            uint8_t b;
            // Reading is what brings the serving node's error up as an exception here. The limit
            // of 1048576 bytes ends the loop if the node keeps answering instead.
            for (int i = 0; i < 1 << 20; i++) rpc_read(p, &b, 1);
        } catch (...) {
            // A pipe that failed is aborted, and the exception goes on so that error_of can return
            // its number. rpc_stop is reached only when nothing was thrown.
            rpc_abort(p);
            throw;
        }
        rpc_stop(p);
    });
}

// Sends the raw bytes of v, so the type sets the width in the request. Literals therefore name it:
// send<uint16_t> writes two bytes where a bare number would write an int.
template <class T>
void send(RpcPipe* p, T v) {
    rpc_send(p, &v, sizeof v);
}

// R-tree and full-text lookups answered by the let's node through the pipe
// (its own node here, both halves run) equal the local ones; malformed
// requests are refused before the let is touched.
TEST_F(LetSyncInproc, OtherLetLookupsThroughThePipe) {
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        Store* rt = create_store(G_RT, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
        Store* ft = create_store(G_FT, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
        mc_free(get_ftlet_info(me, ft->store_no, 1));
        rtree_work(rt, 300);
        fulltext_work(ft, 20);
        // The first box covers an inner area and the second a strip along the right edge, so one
        // request carries two rectangles.
        Rect rects[2] = {{100, 100, 600, 400}, {900, 0, 1000, 1000}};
        XVector1K<long long> here, there;
        rtlet_get_rowposs(rt, 2, rects, here);
        rpc_get_rt_rowposs(me, rt->store_no, 2, rects, there);
        std::vector<long long> want = sorted(here);
        EXPECT_GT(want.size(), 10u);
        EXPECT_EQ(sorted(there), want);
        // Has to repeat the width that fulltext_work gives word 3, 40 + 180 = 220 bytes, or the
        // lookup would ask for a different word.
        std::string w = wide(3, 40 + 3 * 60, 'W');
        ftlet_get_rowposs(ft, w.data(), (int)w.size(), here);
        rpc_get_ft_rowposs(me, ft->store_no, w.data(), (int)w.size(), there);
        want = sorted(here);
        EXPECT_GT(want.size(), 30u) << "a word of forty positions, one deleted";
        EXPECT_EQ(sorted(there), want);
        // A prefix answers every word it begins.
        ftlet_get_rowposs(ft, "0000000", 7, here);
        // Seven zeros begin words 0 to 9 of the twenty; words 10 to 19 start with 0000001.
        rpc_get_ft_rowposs(me, ft->store_no, "0000000", 7, there);
        EXPECT_EQ(sorted(there), sorted(here));
        EXPECT_EQ(847, error_of([&] { rpc_get_rt_rowposs(me, 0x7FFFFFF0u, 1, rects, there); }));
        // The vector was emptied by sorted just above, so a count of 0 shows that the refused
        // lookup added nothing.
        EXPECT_EQ(there.count, 0);

        // Requests 16 and 17 start with this eight-byte zero, while 14 starts directly with its
        // count. Leaving it out would shift all later fields, and the refusal would come for the
        // wrong reason.
        auto no_trans = [](RpcPipe* p) { send<uint64_t>(p, 0); };
        // One bad request: fill writes what follows the operation number, and err is the number
        // the node must answer. The format cases use stores that exist, so the malformed field is
        // what gets refused.
        struct Bad {
            const char* what;
            uint16_t op;
            std::function<void(RpcPipe*)> fill;
            int err;
        } bad[] = {
            {"rectangles past the limit", 16, [&](RpcPipe* p) { no_trans(p); send(p, rt->store_no); send<uint32_t>(p, 5000); }, ERR_DATA_FORMAT},
            {"a rectangle of no number", 16, [&](RpcPipe* p) {
                 no_trans(p);
                 send(p, rt->store_no);
                 send<uint32_t>(p, 1);
                 // Any ordered comparison with NaN is false, so a test for a minimum above its
                 // maximum would let this box pass. It needs its own case beside the reversed one.
                 send(p, Rect{std::nan(""), 0, 1, 1});
             }, ERR_DATA_FORMAT},
            {"a rectangle whose bounds are reversed", 16, [&](RpcPipe* p) {
                 no_trans(p);
                 send(p, rt->store_no);
                 send<uint32_t>(p, 1);
                 send(p, Rect{5, 0, 1, 1});
             }, ERR_DATA_FORMAT},
            {"a word of no bytes", 17, [&](RpcPipe* p) { no_trans(p); send<uint32_t>(p, 18); send(p, ft->store_no); send<uint16_t>(p, 0); }, ERR_DATA_FORMAT},
            {"a word over 1023 bytes", 17, [&](RpcPipe* p) { no_trans(p); send<uint32_t>(p, 18); send(p, ft->store_no); send<uint16_t>(p, 2000); }, ERR_DATA_FORMAT},
            {"more let stores than a slot holds", 14, [&](RpcPipe* p) { send<uint32_t>(p, 100000); }, ERR_DATA_FORMAT},
            {"a let store this node lacks", 14, [&](RpcPipe* p) { send<uint32_t>(p, 1); send<uint32_t>(p, 0x7FFFFFF0u); }, 847},
        };
        // raw_pipe begins a new pipe for each case, so a refused request leaves nothing behind for
        // the next.
        for (const Bad& b : bad) EXPECT_EQ(b.err, raw_pipe(b.op, b.fill)) << b.what;
    }));
}

// ---- malformed payloads ----

template <class T>
void put(std::vector<uint8_t>& v, T x) {
    // The write offset is taken before the vector grows. Copying by memcpy allows a field to start
    // at any byte, as payload fields are packed without padding.
    size_t at = v.size();
    v.resize(at + sizeof x);
    memcpy(v.data() + at, &x, sizeof x);
}

// Packs two bytes per value in host order, so i16s({1, 1, 64}) is six bytes: page 1, slot 1, bit
// 64.
std::vector<uint8_t> i16s(std::initializer_list<int16_t> f) {
    std::vector<uint8_t> v;
    for (int16_t x : f) put(v, x);
    return v;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> image(const std::vector<char>& row) {
    std::vector<uint8_t> v;
    // The length written is the true size of the bytes that follow. A case built with this is
    // therefore wrong inside the row or around it, not in this prefix.
    put(v, (uint16_t)row.size());
    v.insert(v.end(), row.begin(), row.end());
    return v;
}

std::vector<uint8_t> path_of(int32_t n, uint16_t bytes, int32_t fill) {
    std::vector<uint8_t> v;
    // Count and byte length are separate arguments so that they can disagree: path_of(2, 4, 0)
    // claims two entries and carries one. path_of(81, 324, 0) agrees with itself, 81 * 4 = 324,
    // and is wrong only by its count.
    put(v, n);
    put(v, bytes);
    for (int i = 0; i < bytes / 4; i++) put(v, fill);
    return v;
}

// Applies a message held in exactly the bytes it claims.
void apply_exact(uint16_t op, uint32_t gsto, uint32_t targ, const std::vector<uint8_t>& payload) {
    uint32_t len = (uint32_t)(sizeof(MsgSync) + payload.size());
    // The block is exactly as long as the message, so a read past the claimed end leaves the
    // allocation, where a memory checker can see it. A larger buffer would hide such a read.
    uint8_t* buf = (uint8_t*)malloc(len);
    MsgSync* h = (MsgSync*)buf;
    memset(h, 0, sizeof *h);
    h->head.kind = MSG_DSYNC;
    h->head.src = (uint16_t)my_node_id;
    h->head.dst = (uint16_t)my_node_id;
    h->head.len = len;
    h->op = op;
    h->gsto_no = gsto;
    h->targ_sto = targ;
    // An empty vector may return a null pointer from data(), which memcpy must not be given even
    // for zero bytes.
    if (!payload.empty()) memcpy(buf + sizeof(MsgSync), payload.data(), payload.size());
    // The message goes straight to the receiver's code on the calling thread, past senders and
    // lines, so its effect can be checked as soon as the call returns.
    apply_dsync_msg(h, len);
    free(buf);
}

TEST_F(LetSyncInproc, MalformedPayloadsMarkTheCopyBroken) {
    Pair b{}, f{}, r{}, t{};
    std::vector<char> irow;
    ASSERT_TRUE(on_server([&] {
        t = make_pair_of(G_IOT);
        irow = iot_row(7, "seven", 77);
        ROWID rid{};
        uint16_t ikt[1] = {TYPE_I4};
        ASSERT_EQ(IOT_OK, import_iot_row(t.major, (BRow*)irow.data(), ikt, 1, rid));
        b = make_pair_of(G_BMP);
        f = make_pair_of(G_FT);
        r = make_pair_of(G_RT);
        mc_free(get_bmplet_info((uint16_t)my_node_id, b.major->store_no, 1));
        mc_free(get_ftlet_info((uint16_t)my_node_id, f.major->store_no, 1));
        // Position 133 is bit 5 of the row with base 128. The bit cases below aim at this row.
        auto row = bmp_row(128 + 5, "key");
        ASSERT_EQ(0, bmplet_insert(b.major, (BmpLRow*)row.data(), kt, 1));
        ASSERT_EQ(0, ft_ins(f.major, "WORD", 500, 1));
        // The word's row now has items 0 and 1. The item cases depend on that: item 2 does not
        // exist, and position 600 lies between the two stored ones.
        ASSERT_EQ(0, ft_ins(f.major, "WORD", 700, 1));
        RtLRow e{Rect{1, 1, 2, 2}, 42};
        ASSERT_EQ(0, rtlet_insert(r.major, &e));
    }));
    // The copies must hold these rows before the first case, or a case could be refused for a
    // missing row and not for its malformed payload.
    ASSERT_TRUE(sync_barrier_for(30));
    // The bitmap row sits in leaf 1 slot 1 (after the minimum row), the word
    // row likewise; the R-tree's first leaf is its root.
    const int16_t rt_leaf = r.major->root_blk_no;
    // A complete and valid row of 25 bytes. The cases that use it are wrong in what surrounds it.
    auto brow = bmp_row(256, "other");
    // Ten bytes end before the row's length and offset fields at 16 to 19, so the row has to be
    // refused before those are read.
    std::vector<char> short_brow(brow.begin(), brow.begin() + 10);
    // A leaf entry is 40 bytes, four doubles of box and an eight-byte position; the cases with 39
    // and 31 bytes are one short of an entry and of a box.
    std::vector<char> entry(40, 0), box(32, 0);
    std::vector<char> ftrow;
    {
        void* w = make_ft_irow("ZED", 3, 900, 1);
        ftrow.assign((char*)w, (char*)w + ftl_len(w));
        mc_free(w);
    }
    std::vector<uint8_t> big_image = i16s({3});
    // The claimed length is matched by as many bytes, so the payload holds together and the block
    // size is the limit being passed.
    put(big_image, (uint16_t)(g_blk_size + 8));
    big_image.resize(big_image.size() + g_blk_size + 8, 0);
    put(big_image, (uint16_t)0);
    auto item = [](int16_t pg, int16_t slot, int16_t it, int64_t pos, int16_t occ) {
        // A well-formed item payload is 16 bytes: three two-byte fields, the eight-byte position
        // and the two-byte count. Cutting it to 15 takes one byte off the count.
        std::vector<uint8_t> v = i16s({pg, slot, it});
        put(v, pos);
        put(v, occ);
        return v;
    };
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    auto with_lsn = [](std::vector<uint8_t> v) {
        // Closes an R-tree payload with an eight-byte change number. One case leaves it off on
        // purpose.
        put(v, (uint64_t)9);
        return v;
    };
    // The identity of no transaction (the thread's own), node this node.
    std::vector<uint8_t> ident(36, 0);
    {
        uint16_t node = (uint16_t)my_node_id;
        // The node goes into bytes 16 and 17 of the 36. The case cut to 30 bytes still has the
        // node but lacks the end.
        memcpy(ident.data() + 16, &node, 2);
    }
    // The pair names the copy to be hit, and gsto must be the number that pair was made under.
    // Apart from the flaw in its name, a payload is kept plausible, as with the path of 82
    // entries, which is even so that the limit is tested and not the parity.
    struct Case {
        const char* what;
        uint16_t op;
        Pair* pair;
        uint32_t gsto;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"bitmap init with bytes after it", SYNC_OP_BMPLET_INIT, &b, G_BMP, i16s({0})},
        {"bitmap insert whose row runs past the payload", SYNC_OP_BMPLET_INSERT, &b, G_BMP,
         i16s({1, 2}) + i16s({(int16_t)brow.size()}) + std::vector<uint8_t>(brow.begin(), brow.begin() + 8)},
        {"bitmap insert of a row shorter than its own length", SYNC_OP_BMPLET_INSERT, &b, G_BMP,
         i16s({1, 2}) + image(short_brow)},
        {"bitmap insert with bytes after the row", SYNC_OP_BMPLET_INSERT, &b, G_BMP,
         i16s({1, 2}) + image(brow) + i16s({0})},
        {"bitmap split insert with a path of 81 entries", SYNC_OP_BMPLET_SPLIT_INSERT, &b, G_BMP,
         path_of(81, 324, 0) + i16s({1, 1}) + image(brow) + i16s({1})},
        {"bitmap split insert whose byte count disagrees", SYNC_OP_BMPLET_SPLIT_INSERT, &b, G_BMP,
         path_of(2, 4, 0) + i16s({1, 1}) + image(brow) + i16s({1})},
        {"bitmap page image longer than a block", SYNC_OP_BMPLET_SPLIT2, &b, G_BMP, big_image},
        {"bitmap bit number 64", SYNC_OP_BMPLET_SET_BIT, &b, G_BMP, i16s({1, 1, 64})},
        {"bitmap bit number -1", SYNC_OP_BMPLET_CLR_BIT, &b, G_BMP, i16s({1, 1, -1})},
        {"bitmap bit of a slot the leaf lacks", SYNC_OP_BMPLET_SET_BIT, &b, G_BMP, i16s({1, 9, 3})},
        {"bitmap bit cut short", SYNC_OP_BMPLET_SET_BIT, &b, G_BMP, i16s({1, 1})},
        {"full-text insert row cut inside the row", SYNC_OP_FTLET_INSERT_ROW, &f, G_FT,
         i16s({1, 2, (int16_t)ftrow.size()}) + std::vector<uint8_t>(ftrow.begin(), ftrow.begin() + 4)},
        {"full-text item op 15 bytes long", SYNC_OP_FTLET_APPEND_ITEM, &f, G_FT, cut(item(1, 1, 1, 600, 1), 15)},
        {"full-text item op 17 bytes long", SYNC_OP_FTLET_APPEND_ITEM, &f, G_FT, item(1, 1, 1, 600, 1) + i16s({0})},
        {"full-text append at another place than the row gives", SYNC_OP_FTLET_APPEND_ITEM, &f, G_FT,
         item(1, 1, 0, 600, 1)},
        {"full-text rotation at another place than the row gives", SYNC_OP_FTLET_INSERT_ITEM, &f, G_FT,
         item(1, 1, 1, 400, 1)},
        {"full-text delete of an item the row lacks", SYNC_OP_FTLET_DELETE_ITEM, &f, G_FT, i16s({1, 1, 2})},
        {"full-text split insert with a path of 81 entries", SYNC_OP_FTLET_SPLIT_INSERT, &f, G_FT,
         path_of(81, 324, 0) + i16s({1, 1}) + image(ftrow)},
        {"full-text page image longer than a block", SYNC_OP_FTLET_SPLIT2, &f, G_FT, big_image},
        {"R-tree insert of an entry of 39 bytes", SYNC_OP_RT_INSERT, &r, G_RT,
         with_lsn(i16s({rt_leaf, 1}) + image(std::vector<char>(39, 0)))},
        {"R-tree insert at another slot than the leaf's count", SYNC_OP_RT_INSERT, &r, G_RT,
         with_lsn(i16s({rt_leaf, 5}) + image(entry))},
        {"R-tree insert without its change number", SYNC_OP_RT_INSERT, &r, G_RT, i16s({rt_leaf, 1}) + image(entry)},
        {"R-tree bound with a box of 31 bytes", SYNC_OP_RT_SET_BOUND, &r, G_RT,
         with_lsn(i16s({rt_leaf, 0}) + image(std::vector<char>(31, 0)))},
        {"R-tree split with an odd path", SYNC_OP_RT_SPLIT, &r, G_RT,
         with_lsn(path_of(3, 12, -1) + i16s({rt_leaf}) + image(entry))},
        {"R-tree split with a path of 82 entries", SYNC_OP_RT_SPLIT, &r, G_RT,
         with_lsn(path_of(82, 328, -1) + i16s({rt_leaf}) + image(entry))},
        {"R-tree init over a let that has a root", SYNC_OP_RT_INIT, &r, G_RT, with_lsn(i16s({5}) + image(entry))},
        {"index-organised init with bytes after it", SYNC_OP_IOT_INIT, &t, G_IOT, i16s({1, 0})},
        {"index-organised insert shorter than its identity", SYNC_OP_IOT_INSERT, &t, G_IOT, cut(ident, 30)},
        {"index-organised insert with bytes between row and identity", SYNC_OP_IOT_INSERT, &t, G_IOT,
         i16s({0, 2, 0}) + image(irow) + i16s({0}) + ident},
        {"index-organised delete of the first leaf's minimum row", SYNC_OP_IOT_DELETE, &t, G_IOT,
         i16s({0, 0, 0}) + ident},
        {"index-organised update of a slot past the leaf", SYNC_OP_IOT_UPDATE, &t, G_IOT,
         i16s({0, 2, 0}) + image(irow) + ident},
        {"index-organised import of a row whose length field disagrees", SYNC_OP_IOT_IMPORT, &t, G_IOT,
         i16s({0, 2}) + image(std::vector<char>(irow.begin(), irow.end() - 1))},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<char>> before, after;
        ASSERT_TRUE(on_server([&] {
            // The cases of one kind share a copy, and the case before left it COPY_INVALID.
            // Without this reset the state check below would pass on that leftover.
            set_state_bits(c.pair->copy, COPY_COPY);
            // Taken in the same server call as the apply, directly before it, so the two pictures
            // differ by this one message.
            before = pages_of(c.pair->copy, c.pair->copy->hot_blk_no);
            apply_exact(c.op, c.gsto, c.pair->copy->store_no, c.payload);
        })) << c.what;
        EXPECT_EQ(store_state(c.pair->copy), COPY_INVALID) << c.what;
        // The highest page is read again here, so an op that made the copy grow would change the
        // number of pages and fail the comparison too.
        ASSERT_TRUE(on_server([&] { after = pages_of(c.pair->copy, c.pair->copy->hot_blk_no); }));
        EXPECT_TRUE(after == before) << c.what;
    }
    // Well-formed ops still apply once the copy is back in step.
    ASSERT_TRUE(on_server([&] {
        set_state_bits(b.copy, COPY_COPY);
        // Same route and same helper as the refused messages, with bit 9 in place of 64. That the
        // copy stays COPY_COPY shows that the refusals came from the payloads and not from
        // applying a message by hand.
        apply_exact(SYNC_OP_BMPLET_SET_BIT, G_BMP, b.copy->store_no, i16s({1, 1, 9}));
    }));
    EXPECT_EQ(store_state(b.copy), COPY_COPY);
}

}  // namespace
