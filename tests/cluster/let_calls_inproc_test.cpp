// The remote calls of B-tree lets and the build pipe on a server booted in
// the test program, through its own node (each call takes the dispatch and
// task road of a remote one, so both halves run): rows inserted and deleted
// with the let routine's answers, the let's record, key bounds and check,
// the row move of a split into two fresh global stores, a let built over
// the pipe, and malformed requests refused before anything changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cscan.h"
#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/partner.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/index/btlet.h"
#include "storage/index/bmplet.h"
#include "storage/index/btlet_build.h"
#include "storage/index/btlet_int.h"
#include "storage/index/ftidx.h"
#include "storage/index/rtlet.h"
#include "storage/index/let_form.h"
#include "storage/index/let_rbc.h"
#include "storage/index/iot.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "tests/support/cluster/own_calls.h"
#include "tests/support/cluster/test_rows.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// Builds a fixed-form key: the letter k, six zero-padded digits, then x up to the wanted width, so
// key_of(3, 10) is "k000003xxx". The padding makes byte order follow i for numbers of up to six
// digits, which the bound and split tests rely on. A width under 7 would cut digits off and make
// keys collide.
std::string key_of(int i, int width) {
    char head[16];
    snprintf(head, sizeof head, "k%06d", i);
    std::string k(head);
    k.resize((size_t)width, 'x');
    return k;
}

// The key description passed along with a key count of 1: one CHAR column. The callers pass the
// array itself, so the count beside it must stay 1 as long as the array has one element.
uint16_t kt[1] = {TYPE_CHAR};
// Tests add small offsets to this key. The offsets of different tests overlap (KEY + 30 serves two
// of them), so a let is always reached by the store or global store number that its creation
// returned, not by its key.
const uint64_t KEY = 0x1000007B1ull;  // an object key no catalog object has

// The fixture boots one server in this process and leaves it running for all the tests here.
// Stores, handler tables and node globals therefore outlive a test, and a test that replaces a
// handler or changes mirror_nid has to put it back before the next one runs.
class LetCalls : public testing::Test {
  protected:
    // Becomes true only after a boot without a fatal failure. SetUp asserts it, so after a failed
    // boot the tests fail at once instead of calling into a server that is not there.
    static bool up;
    static void SetUpTestSuite() {
        // The suite set-up can run again in the same process, for instance under --gtest_repeat.
        // The server is then still up, and a second boot is skipped.
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_lcalls_", "", nullptr));
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }

    // A fresh one-copy global store on this node whose store holds an empty let.
    static GStore new_let(uint64_t key) {
        GStore g = rfc_create_gstore(my_node_id, key, 1, STYPE_ROWS, 0, 0);
        Store* s = get_store(g.store_nos[0]);
        // EXPECT and a null check instead of ASSERT, because an ASSERT can only be used in a
        // function that returns void. With no store the root page is left out and the caller still
        // gets the GStore.
        EXPECT_NE(s, nullptr);
        if (s) btlet_init_root_page(s, true, true);
        return g;
    }
    // Row i pairs the number 1000 + i with key_of(i, width). Code that wants to delete the row
    // builds the same pair again. The return value is the let routine's own answer, brought back
    // by the call; 0 means the row went in.
    static int insert(const GStore& g, int i, int width) {
        auto r = let_row(1000 + i, key_of(i, width));
        return rfc_btlet_insert((uint16_t)my_node_id, g.store_nos[0], (BtLRow*)r.data(), kt, 1);
    }
};
bool LetCalls::up = false;

// One let is taken through a short life: keys 0 to 4 go in, key 2 comes out, key 9 goes in. The
// count and bounds tested afterwards follow from that order, so a change to the case table changes
// them too.
TEST_F(LetCalls, RowsRecordBoundsAndCheckThroughTheCalls) {
    // The body runs as a job of the server and not on the test's own thread context. An ASSERT
    // inside it leaves only the lambda; the outer ASSERT_TRUE is about the job itself.
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore g = new_let(KEY);
        uint32_t st = g.store_nos[0];
        for (int i = 0; i < 5; i++) ASSERT_EQ(0, insert(g, i, 10));
        struct Case {
            const char* what;
            bool insert;
            int key;
            int answer;
        } cases[] = {
            {"a delete of a row the let holds", false, 2, BT_OK},
            {"the same delete again", false, 2, BT_NOT_FOUND},
            {"a row never inserted", false, 77, BT_NOT_FOUND},
            {"an insert", true, 9, BT_OK},
        };
        // The cases depend on their order: the second delete of key 2 finds nothing just because
        // the first one removed it. Key 77 was never inserted, so its delete gives the same answer
        // by another way.
        for (const Case& c : cases) {
            auto r = let_row(1000 + c.key, key_of(c.key, 10));
            int a = c.insert ? rfc_btlet_insert(me, st, (BtLRow*)r.data(), kt, 1)
                             : rfc_btlet_delete(me, st, (BtLRow*)r.data(), kt, 1);
            EXPECT_EQ(c.answer, a) << c.what;
        }
        // The check returns the number of rows it walked: 5 inserted, less the deleted key 2, plus
        // the inserted key 9, makes 5 again.
        EXPECT_EQ(5, rfc_check_btlet(me, st, kt, 1));

        LMVar lo[1], hi[1];
        // The calls fill these cells in place. A zeroed cell does not carry the VAR_NOT_NULL flag,
        // so a call that wrote nothing shows up in the null tests below instead of passing on
        // leftover bytes.
        memset(lo, 0, sizeof lo);
        memset(hi, 0, sizeof hi);
        rfc_btlet_get_min_val(me, st, lo, 1);
        rfc_btlet_get_max_val(me, st, hi, 1);
        ASSERT_FALSE(var_is_null(&lo[0]));
        ASSERT_FALSE(var_is_null(&hi[0]));
        // Ten-byte keys travel out of line and arrive ending in a zero byte.
        EXPECT_EQ(key_of(0, 10), std::string(var_data(&lo[0]), lo[0].len));
        // The greatest key is 9, which came in through the case table, not through the first loop.
        // This shows that the bound is read from the let as it is now.
        EXPECT_EQ(key_of(9, 10), std::string(var_data(&hi[0]), hi[0].len));
        EXPECT_EQ(0, var_data(&hi[0])[10]);
        // A key too long for the cell sits in a buffer of its own, which the caller owns and has
        // to free. The null test covers values that travelled inside the cell.
        if (lo[0].buf) mc_free(lo[0].buf);
        if (hi[0].buf) mc_free(hi[0].buf);
        // A store this node does not have: every cell NULL.
        memset(hi, 0, sizeof hi);
        // The cell has to be zeroed before this call: it still holds the previous key's flags and
        // a pointer that was just freed. For a bound, a store the node lacks gives NULL cells,
        // whereas the row calls and the check at the end of this test raise ERR_STORE_SWITCHING
        // for the same store number.
        rfc_btlet_get_max_val(me, 0x7FFFFFF0u, hi, 1);
        EXPECT_TRUE(var_is_null(&hi[0]));

        // The record comes back in memory that the caller frees. It is kept until after the append
        // and notice calls, which take it as an argument.
        Btlet* let = rfc_get_btlet_info(me, st, 1);
        ASSERT_NE(let, nullptr);
        EXPECT_EQ(g.gsto_no, let->gsto_no);
        // An appended let and the notices for a table no node caches are
        // answered without effect.
        EXPECT_EQ(0, error_of([&] { rfc_sys_append_btlet(me, 0, 0, 0, 0, g.gsto_no, let); }));
        EXPECT_EQ(0, error_of([&] { rfc_notify_btlet_append(me, 0, 0, 0, 0, let); }));
        EXPECT_EQ(0, error_of([&] { rfc_notify_btlet_split(me, 0, 0, 0, 0, g.gsto_no, let, &g, &g); }));
        mc_free(let);

        // The row calls and the check for a store this node does not have.
        auto r = let_row(1, "a");
        EXPECT_EQ(ERR_STORE_SWITCHING, error_of([&] { rfc_btlet_insert(me, 0x7FFFFFF0u, (BtLRow*)r.data(), kt, 1); }));
        EXPECT_EQ(ERR_STORE_SWITCHING, error_of([&] { rfc_check_btlet(me, 0x7FFFFFF0u, kt, 1); }));
    }));
}

// The split is tested at its lowest level here: the row move into two stores made beforehand. The
// global store records are not advanced by this call; the test of the master's split covers that.
TEST_F(LetCalls, ASplitMovesWholeLeavesIntoTheNewStores) {
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore g = new_let(KEY + 1);
        // Wide rows: a few dozen fill a leaf, so the let has several.
        const int rows = 120;
        for (int i = 0; i < rows; i++) ASSERT_EQ(0, insert(g, i, 300));
        Store* s = get_store(g.store_nos[0]);
        ASSERT_NE(s, nullptr);
        ASSERT_GE(s->hot_blk_no, 3) << "the fixture needs several leaves";

        // Both halves go to fresh stores, and the source store is only read. That is why three row
        // counts can be compared at the end: the two halves against each other's rest, and the
        // source against the original 120.
        GStore lower = rfc_create_gstore(me, KEY + 1, 1, STYPE_ROWS, 0, 0);
        GStore upper = rfc_create_gstore(me, KEY + 1, 1, STYPE_ROWS, 0, 0);
        Btlet* let = nullptr;
        // error_of runs the lambda and gives back the number of the error it raised, or 0. The
        // record is therefore carried out through the captured variable, which stays null if the
        // call raised.
        ASSERT_EQ(0, error_of([&] { let = rfc_split_btlet(me, g.store_nos[0], lower, upper, 1, kt); }));
        ASSERT_NE(let, nullptr);
        EXPECT_EQ(upper.gsto_no, let->gsto_no);
        int lo = rfc_check_btlet(me, lower.store_nos[0], kt, 1);
        int hi = rfc_check_btlet(me, upper.store_nos[0], kt, 1);
        EXPECT_EQ(rows, lo + hi);
        EXPECT_GE(lo, rows / 2) << "the lower let takes whole leaves up to at least half";
        EXPECT_GT(hi, 0);
        // The upper let's low key is the first row the upper store holds.
        LMVar first[1];
        memset(first, 0, sizeof first);
        rfc_btlet_get_min_val(me, upper.store_nos[0], first, 1);
        // A let record begins with the u32 global store number, an i16 length at byte 4 and one
        // i16 offset for each key column from byte 6. With one column the key starts at byte 8 and
        // is |len| - 8 bytes long: a 300-byte key means a length of 308. The length can carry a
        // sign, hence abs.
        const char* lk = (const char*)let + 8;
        EXPECT_EQ(std::string(var_data(&first[0]), first[0].len), std::string(lk, (size_t)(std::abs(let->len) - 8)));
        if (first[0].buf) mc_free(first[0].buf);
        mc_free(let);
        // The old let keeps its rows until it is dropped.
        EXPECT_EQ(rows, rfc_check_btlet(me, g.store_nos[0], kt, 1));

        // A let of one leaf is not split: no record, nothing moved.
        GStore one = new_let(KEY + 2);
        ASSERT_EQ(0, insert(one, 1, 10));
        // The stores filled by the first split are passed in again on purpose. A null record means
        // no split took place, and the unchanged count in the lower store shows that no row was
        // added to it.
        Btlet* none = rfc_split_btlet(me, one.store_nos[0], lower, upper, 1, kt);
        EXPECT_EQ(nullptr, none);
        EXPECT_EQ(lo, rfc_check_btlet(me, lower.store_nos[0], kt, 1));
    }));
}

// A partner master for the registration (op 88) that answers with the
// error the test names.
int partner_err = 0;
// These two are at file level because a handler is a plain function and cannot capture a case's
// values. A case sets the error and zeroes the counter before it starts its split; the counter
// then tells how often the registration was asked.
int partner_calls = 0;
// Never answers normally: it counts the request and raises, so the asking side receives the case's
// error number as the outcome of its registration.
void fake_partner(MsgReader&, MsgWriter&, MsgBuff*) {
    partner_calls++;
    lm_raise(3, partner_err);
}
// The rest of the partner family answered without effect while this node
// stands in for its own partner (its real handlers would wait for the
// locks the master holds here).
void quiet_partner(MsgReader&, MsgWriter&, MsgBuff*) {}
// The operations that get the empty handler. Operation 88 is put in separately, after this list,
// because it needs the handler that raises.
const int partner_ops[] = {PARTNER_OP_REG_APPEND, PARTNER_OP_REG_MODIFY, PARTNER_OP_REREG_MODIFY, PARTNER_OP_UNREG,
                           PARTNER_OP_SYNC_CREATE, PARTNER_OP_SYNC_DROP, PARTNER_OP_SYNC_SAVE,
                           PARTNER_OP_SYNC_DUPLI, PARTNER_OP_SYNC_ENCRY};

// Runs the whole split as the master does it: check the version, register with the partner, move
// the rows, publish the new records. The cases differ in where it may stop. A fresh let is made
// for each case, since a finished split changes the record it started from.
TEST_F(LetCalls, TheMasterSplitsThroughItsCall) {
    struct Case {
        const char* what;
        bool stale;       // the request names a split version already passed
        int partner_err;  // 0: no partner master
        bool split;
        int err;
    } cases[] = {
        {"a split without a partner", false, 0, true, 0},
        {"a stale version changes nothing", true, 0, false, 0},
        {"a partner that dies during the registration counts as none", false, ERR_CLU_NODE_LOST, true, 0},
        {"a partner that refuses ends the split before it is announced", false, ERR_DATA_FORMAT, false,
         ERR_DATA_FORMAT},
    };
    uint64_t key = KEY + 10;
    for (const Case& c : cases) {
        ASSERT_TRUE(on_server([&] {
            const uint16_t me = (uint16_t)my_node_id;
            GStore g = new_let(++key);
            const int rows = 120;
            for (int i = 0; i < rows; i++) ASSERT_EQ(0, insert(g, i, 300));
            GStore before{};
            rfc_get_gstore(&before, me, g.gsto_no);
            // The split version is a four-bit number that wraps, so the one after 15 is 0. The
            // comparisons below therefore use (version + 1) & 0xF and not a plain sum.
            unsigned version = (unsigned)gs_split_num(before);
            // mirror_nid belongs to the whole node, not to this test. It is kept here and written
            // back straight after the split, whether or not the split raised an error, because
            // error_of catches it.
            int saved_mirror = mirror_nid;
            partner_err = c.partner_err;
            partner_calls = 0;
            if (c.partner_err) {
                // This node stands in for its own partner master, whose
                // registration handler answers the case's error.
                for (int op : partner_ops) replace_rfc_op(op, quiet_partner);
                replace_rfc_op(88, fake_partner);
                mirror_nid = me;
            }
            // Read immediately before the split so that the difference afterwards belongs to it:
            // one id when a partner is asked, none when there is no partner or the version is
            // stale.
            uint64_t ids_before = sys_op_id_gen.load();
            int err = error_of([&] {
                // A stale request names the number after the current one, for example 0 when the
                // let is at 15. It does not match the let's version, and the call is expected to
                // return without an error and without a split.
                rfc_sys_split_btlet(me, 0, 0, 0, 0, g.gsto_no, g.gsto_no, c.stale ? (version + 1) & 0xF : version,
                                    1, 1, kt);
            });
            mirror_nid = saved_mirror;
            if (c.partner_err) {
                // The stand-ins out first: a start-up registration refuses
                // a number another handler holds.
                for (int op : partner_ops) replace_rfc_op(op, nullptr);
                replace_rfc_op(88, nullptr);
                init_rfc_let_ops();
                init_rfc_partner_ops();
                // One request and no repeat, both when the partner is lost and when it refuses. A
                // count of 0 would mean that the split never tried to register and that the case
                // proved nothing.
                EXPECT_EQ(1, partner_calls) << c.what;
            }
            // Nothing is queued here, and an id is drawn only when a partner
            // is asked.
            uint32_t ids[8];
            int32_t kinds[8];
            // Up to eight pending operations could be listed here. A count of 0 after success and
            // after failure shows that the split leaves no registered operation behind on this
            // node.
            EXPECT_EQ(0, sys_oper_list(ids, kinds, 8)) << c.what;
            EXPECT_EQ(c.partner_err ? ids_before + 1 : ids_before, sys_op_id_gen.load()) << c.what;
            EXPECT_EQ(c.err, err) << c.what;
            GStore after{};
            rfc_get_gstore(&after, me, g.gsto_no);
            // For a split that did not happen, version, successor and store number must all be as
            // before. The return leaves only this case's lambda, so the loop goes on with the next
            // case.
            if (!c.split) {
                EXPECT_EQ(version, (unsigned)gs_split_num(after)) << c.what;
                EXPECT_EQ(before.next_no, after.next_no) << c.what;
                EXPECT_EQ(before.store_nos[0], after.store_nos[0]) << c.what;
                return;
            }
            EXPECT_EQ((version + 1) & 0xF, (unsigned)gs_split_num(after)) << c.what;
            // A next_no of 0 means that no let follows. This has to be an ASSERT, because the
            // number is used right below to fetch the record of the upper let.
            ASSERT_NE(0u, after.next_no) << c.what;
            EXPECT_NE(before.store_nos[0], after.store_nos[0]) << "the lower half went to fresh copies";
            GStore upper{};
            rfc_get_gstore(&upper, me, after.next_no);
            // The lower half is counted through the let's own record, which now points to other
            // stores, and the upper half through the record chained after it. Together they must
            // hold the 120 rows put in before the split.
            int lo = rfc_check_btlet(me, after.store_nos[0], kt, 1);
            int hi = rfc_check_btlet(me, upper.store_nos[0], kt, 1);
            EXPECT_EQ(rows, lo + hi) << c.what;
            EXPECT_GT(hi, 0) << c.what;
        })) << c.what;
    }
}

TEST_F(LetCalls, ALetIsBuiltOverThePipe) {
    // All cases build into the same store. The good build comes first and its rows are counted
    // straight away; after the failing builds the content of the store is not looked at, only the
    // error number.
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore g = rfc_create_gstore(me, KEY + 3, 1, STYPE_ROWS, 0, 0);
        uint32_t st = g.store_nos[0];
        struct Case {
            const char* what;
            int rows;
            int width;
            bool bad_row;
            int err;
        } cases[] = {
            {"rows over several leaves", 200, 200, false, 0},
            {"a row whose length field disagrees", 3, 20, true, ERR_DATA_FORMAT},
            {"leaves beyond the chunk", 5 * bt_pages(), 1500, false, ERR_DISK_SPACE},
        };
        for (const Case& c : cases) {
            int err = error_of([&] {
                // The pipe's protocol is visible below: an i16 length and the row's bytes for each
                // row, a zero length as the end mark, then a u16 answer from the building side.
                RpcPipe* p = rpc_build_bt(me, st, 1, true);
                try {
                    for (int i = 0; i < c.rows; i++) {
                        auto r = let_row(i + 1, key_of(i, c.width));
                        if (c.bad_row && i == 1) {
                            int16_t wrong = (int16_t)(r.size() + 4);
                            // The row's own length field, at byte 8, is made 4 too large, while
                            // the length sent in front of the row stays true. The stream is still
                            // read in step, so what the builder refuses is the row itself and not
                            // a broken frame. It is the second row, so one good row has already
                            // gone through.
                            memcpy(r.data() + 8, &wrong, 2);
                        }
                        int16_t l = (int16_t)r.size();
                        rpc_send(p, &l, 2);
                        rpc_send(p, r.data(), (int)r.size());
                    }
                    // A length of 0 cannot belong to a row and so marks the end. The flush has to
                    // come before the read: otherwise rows could still wait in this side's buffer
                    // while both sides wait for each other.
                    int16_t end = 0;
                    rpc_send(p, &end, 2);
                    rpc_flush(p);
                    // Preset to 1, so the 0 tested below can only have come out of the pipe.
                    uint16_t done = 1;
                    rpc_read(p, &done, 2);
                    EXPECT_EQ(0, done) << c.what;
                    rpc_stop(p);
                } catch (...) {
                    // A failed build takes this way instead of rpc_stop: the pipe is given up and
                    // the error raised again, so that error_of outside still sees its number.
                    // Swallowing it here would make the failing cases look like successes.
                    rpc_abort(p);
                    throw;
                }
            });
            EXPECT_EQ(c.err, err) << c.what;
            if (!c.err) {
                EXPECT_EQ(c.rows, rfc_check_btlet(me, st, kt, 1)) << c.what;
            }
        }
    }));
}

// A partition's let table reads the records of lets on other nodes with
// batched call 8; here the node asked is this one.
TEST_F(LetCalls, LetRecordsArriveByTheBatchedCall) {
    // The load works in two steps: add queues a question for a store and a position, end asks them
    // and fills the positions. The first question is the same good one in all cases; just the
    // second varies, so a single bad answer has to fail the load as a whole.
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore a = new_let(KEY + 30), b = new_let(KEY + 31);
        ASSERT_EQ(0, insert(a, 1, 10));
        ASSERT_EQ(0, insert(b, 2, 10));
        struct Case {
            const char* what;
            uint32_t b_store;  // the store asked for the second let
            uint32_t b_gsto;   // the global store the second record must name
            bool ok;
        } cases[] = {
            {"both records", b.store_nos[0], b.gsto_no, true},
            {"a record naming another global store", b.store_nos[0], b.gsto_no + 1000, false},
            {"a store the node does not have", 0x7FFFFFF0u, b.gsto_no, false},
        };
        for (const Case& c : cases) {
            // Zeroed, because positions 0 and 2 are asked for and 1 is not. Position 1 must still
            // be null afterwards, and the clean-up loop relies on null for whatever was not
            // filled.
            void* lets[3] = {};
            bool ok;
            {
                // The load lives only in this inner block. The records are read after it is gone,
                // so they must be in the memory of curr_mem() and must not depend on the load.
                RbcLetLoad load;
                ASSERT_TRUE(load.add(me, a.store_nos[0], 0, a.gsto_no, 1, 3));
                // add succeeds even for a store that does not exist and for a wrong global store
                // number. Both are noticed when the answers are taken in, which is why the result
                // is tested at end and not here.
                ASSERT_TRUE(load.add(me, c.b_store, 2, c.b_gsto, 1, 3));
                ok = load.end(curr_mem(), lets);
            }
            EXPECT_EQ(c.ok, ok) << c.what;
            if (c.ok) {
                ASSERT_NE(lets[0], nullptr);
                ASSERT_NE(lets[2], nullptr);
                EXPECT_EQ(a.gsto_no, ((Btlet*)lets[0])->gsto_no);
                EXPECT_EQ(b.gsto_no, ((Btlet*)lets[2])->gsto_no);
                EXPECT_EQ(nullptr, lets[1]) << "a position not asked for is left alone";
            }
            // Frees whatever is there, also after a failed load, where this test makes no claim
            // about which positions were filled.
            for (void* l : lets)
                if (l) mc_free(l);
        }
    }));
}

// An answer of batched call 8 comes from another node: its record is
// checked as a let record from op 52 is (its length field and its key
// offsets inside the record, in order) before the load keeps it.
TEST_F(LetCalls, BatchedLetRecordsAreCheckedLikeTheirCall) {
    // Hands hand-made replies straight to the function that takes in an answer, without a batch
    // being sent. The starting point is a true record from the single call, so each bad case
    // differs from a valid reply in one field.
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore g = new_let(KEY + 32);
        ASSERT_EQ(0, insert(g, 1, 10));
        Btlet* let = rfc_get_btlet_info(me, g.store_nos[0], 1);
        ASSERT_NE(let, nullptr);
        int len = std::abs((int)let->len);
        ASSERT_GE(len, 8);
        // A reply is RBC_LET_AT bytes of header, left zero here, followed by the record. The
        // record is copied in before it is freed, and its length was saved before that.
        std::vector<uint8_t> good(RBC_LET_AT + len, 0);
        memcpy(good.data() + RBC_LET_AT, let, (size_t)len);
        mc_free(let);
        // Overwrites the first key offset, at byte 6 of the record, in a copy of the good reply.
        // With one key column the offset list takes bytes 6 and 7, so 8 is the smallest offset
        // that points behind it. The case with 7 points into the list, the one with len + 100
        // behind the record.
        auto with_first_offset = [&](int16_t off) {
            std::vector<uint8_t> r = good;
            memcpy(r.data() + RBC_LET_AT + 6, &off, 2);
            return r;
        };
        struct Case {
            const char* what;
            std::vector<uint8_t> reply;
            bool kept;
        } cases[] = {
            {"the record as served", good, true},
            {"a key offset past the record", with_first_offset((int16_t)(len + 100)), false},
            {"a key offset inside its own offset list", with_first_offset(7), false},
        };
        for (const Case& c : cases) {
            RbcLetLoad load;
            // Fills in by hand what add would have set up: one question, expecting the record of
            // this global store.
            load.asks = (RbcLetLoad::Ask*)calloc(1, sizeof(RbcLetLoad::Ask));
            ASSERT_NE(load.asks, nullptr);
            load.num = 1;
            load.asks[0].gsto = g.gsto_no;
            std::vector<uint8_t> r = c.reply;
            int32_t at = 0;
            memcpy(r.data() + 16, &at, 4);
            RbcLetLoad::answer(me, r.data(), (int)r.size(), 0, &load);
            // A refusal has to show in two places: the load is marked as failed, and no record is
            // attached to the question. Testing the mark alone would miss a bad record that was
            // kept all the same.
            EXPECT_EQ(c.kept, !load.failed) << c.what;
            EXPECT_EQ(c.kept, load.asks[0].rec != nullptr) << c.what;
        }
    }));
}

// Requests are put together byte by byte, since the ordinary call functions would not produce
// these forms. Except for the short and empty ones, each is a valid request with one thing wrong,
// so the refusal can be traced to that one check.
TEST_F(LetCalls, MalformedRequestsAreRefused) {
    ASSERT_TRUE(on_server([&] {
        GStore g = new_let(KEY + 4);
        uint32_t st = g.store_nos[0];
        auto good_row = let_row(5, "abc");
        // A row request: charset, store, u16 L + row, 1-byte n, u16 2n + codes,
        // then the root its copies acknowledge to (u16 node, u64 id).
        auto row_req = [&](int32_t cs, const std::vector<char>& row, int16_t len_field, uint8_t n, uint16_t code_bytes,
                           uint16_t ack_node = 0, uint64_t ack_tid = 0) {
            std::vector<uint8_t> b;
            put(b, cs);
            put(b, st);
            put(b, (uint16_t)row.size());
            std::vector<char> r = row;
            // A value of 0 leaves the row's own length alone. Any other value replaces it at byte
            // 8 while the u16 in front of the row keeps the true size, so the two disagree.
            if (len_field) memcpy(r.data() + 8, &len_field, 2);
            b.insert(b.end(), r.begin(), r.end());
            put(b, n);
            put(b, code_bytes);
            // As many codes are written as code_bytes announces, so the request stays complete to
            // its last byte. With n = 1 and code_bytes = 4 there are two codes for one column, and
            // that mismatch is the defect, not a missing byte.
            for (int i = 0; i < code_bytes / 2; i++) put(b, (uint16_t)TYPE_CHAR);
            put(b, ack_node);
            put(b, ack_tid);
            return b;
        };
        auto bad_offset = good_row;
        int16_t far = 200;
        // Byte 10 holds the offset of the first key. The key is three bytes long, so an offset of
        // 200 lies well behind the end of the row, while the row's length field remains correct.
        memcpy(bad_offset.data() + 10, &far, 2);
        struct Case {
            const char* what;
            uint16_t op;
            std::vector<uint8_t> payload;
        };
        std::vector<uint8_t> trailing = row_req(1, good_row, 0, 1, 2);
        trailing.push_back(0);
        std::vector<uint8_t> short_split(40, 0);
        std::vector<uint8_t> info;
        put(info, st);
        put(info, (int32_t)40);
        std::vector<Case> cases = {
            {"a character set outside the registry", 91, row_req(99, good_row, 0, 1, 2)},
            {"a length field that disagrees with the bytes", 91, row_req(1, good_row, 40, 1, 2)},
            {"a key offset past the row", 91, row_req(1, bad_offset, 0, 1, 2)},
            {"type codes not two bytes per key column", 92, row_req(1, good_row, 0, 1, 4)},
            {"more than 32 key columns", 91, row_req(1, good_row, 0, 33, 66)},
            {"a byte after the fields", 91, trailing},
            {"acknowledgements asked for another node's root", 91, row_req(1, good_row, 0, 1, 2, 3, 77)},
            {"an acknowledgement node without a transaction", 92, row_req(1, good_row, 0, 1, 2, (uint16_t)my_node_id, 0)},
            {"a transaction without its node", 91, row_req(1, good_row, 0, 1, 2, 0, 77)},
            {"a short split request", 87, short_split},
            {"an information call for 40 key columns", 52, info},
        };
        // raw_call sends the payload under the given operation number and returns the error that
        // comes back. The row requests go to 91 and 92 alike, which read the same layout.
        for (const Case& c : cases) EXPECT_EQ(ERR_DATA_FORMAT, raw_call(c.op, c.payload)) << c.what;
        // Nothing changed: the let is still empty.
        EXPECT_EQ(0, rfc_check_btlet((uint16_t)my_node_id, st, kt, 1));
        // Replies are checked too: a split reply whose record is not as long
        // as its word says (here none at all).
        replace_rfc_op(90, [](MsgReader&, MsgWriter& out, MsgBuff*) {
            out.put_u4(12);
            out.put_u2(0);
        });
        GStore lower{}, upper{};
        EXPECT_EQ(ERR_DATA_FORMAT,
                  error_of([&] { rfc_split_btlet((uint16_t)my_node_id, st, lower, upper, 1, kt); }));
        replace_rfc_op(90, nullptr);
        init_rfc_let_ops();
        // The bitmap, full-text and index-organised splits read exactly
        // their fields.
        for (uint16_t op : {93, 96, 104, 107, 84, 86}) EXPECT_EQ(ERR_DATA_FORMAT, raw_call(op, {})) << op;
    }));
}

// A bitmap leaf row of one CHAR key: {row position, map 0, length, offset,
// key}.
std::vector<char> bmp_row(int64_t pos, const std::string& key) {
    // The header takes 20 bytes, so the offset is always 20 and a key "k" makes a row of 21 bytes.
    // The map at bytes 8 to 15 stays zero from the vector's initial value. Damaging bytes 16 and
    // 17 later changes the length field and nothing else.
    int len = 20 + (int)key.size();
    std::vector<char> r((size_t)len, 0);
    memcpy(r.data(), &pos, 8);
    int16_t l = (int16_t)len, o = 20;
    memcpy(r.data() + 16, &l, 2);
    memcpy(r.data() + 18, &o, 2);
    memcpy(r.data() + 20, key.data(), key.size());
    return r;
}

// Bitmap, full-text and R-tree rows through their calls: the let routine's
// answers come back, and a word keeps the occurrence count its caller had.
TEST_F(LetCalls, OtherLetKindsRowsThroughTheCalls) {
    // Three lets of different kinds are filled through their calls, then read directly from their
    // pages, and at last offered malformed requests. The later parts depend on the rows that the
    // case table left behind.
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore b = rfc_create_gstore(my_node_id, KEY + 10, 1, STYPE_ROWS, 0, 0);
        GStore f = rfc_create_gstore(my_node_id, KEY + 11, 1, STYPE_ROWS, 0, 0);
        GStore r = rfc_create_gstore(my_node_id, KEY + 12, 1, STYPE_ROWS, 0, 0);
        // The records are thrown away at once: the calls are made for what they do to a fresh
        // store, as in OtherKind::init. The R-tree store needs no such step before its first
        // insert.
        mc_free(get_bmplet_info(me, b.store_nos[0], 1));
        mc_free(get_ftlet_info(me, f.store_nos[0], 1));
        // The cases are closures that run later, in table order, against the same three stores.
        // The bitmap positions 130 and 131 lie in the same group of 64, which starts at 128, so
        // the second insert meets the row of the first, and the delete of 130 leaves 131 in place.
        struct Case {
            const char* what;
            std::function<int()> call;
            int answer;
        } cases[] = {
            {"a bitmap row", [&] { auto x = bmp_row(130, "k"); return rfc_bmplet_insert(me, b.store_nos[0], (BmpLRow*)x.data(), kt, 1); }, BT_OK},
            {"a second position of its base", [&] { auto x = bmp_row(131, "k"); return rfc_bmplet_insert(me, b.store_nos[0], (BmpLRow*)x.data(), kt, 1); }, BT_OK},
            {"a bitmap delete", [&] { auto x = bmp_row(130, "k"); return rfc_bmplet_delete(me, b.store_nos[0], (BmpLRow*)x.data(), kt, 1); }, BT_OK},
            {"a word occurring five times", [&] {
                 // The word is 4 bytes long and occurs 5 times at row position 700. The 5 is
                 // looked for in the stored row further down.
                 Word w{nullptr, (char*)"WORD", 4, 5, 0};
                 return rfc_ftlet_insert_item(me, f.store_nos[0], &w, 700);
             }, BT_OK},
            {"a word deleted", [&] {
                 Word w{nullptr, (char*)"GONE", 4, 1, 0};
                 EXPECT_EQ(BT_OK, rfc_ftlet_insert_item(me, f.store_nos[0], &w, 800));
                 // A delete takes a finished index row, not a Word. It is built from the same word
                 // and row position 800 as the insert above, so it names that entry. The row is
                 // freed before the answer is returned.
                 void* x = make_ft_irow("GONE", 4, 800, 1);
                 int a = rfc_ftlet_delete(me, f.store_nos[0], x);
                 mc_free(x);
                 return a;
             }, BT_OK},
            {"an R-tree entry", [&] {
                 RtLRow e{Rect{1, 2, 3, 4}, 4242};
                 return rfc_rtlet_insert(me, r.store_nos[0], &e);
             }, BT_OK},
            {"a row for a store this node lacks", [&] {
                 RtLRow e{Rect{1, 2, 3, 4}, 1};
                 // The answer column holds an error number in this case: the lambda returns what
                 // the call raised, so one comparison serves both kinds of outcome.
                 return error_of([&] { rfc_rtlet_insert(me, 0x7FFFFFF0u, &e); });
             }, ERR_STORE_SWITCHING},
            {"an R-tree entry removed", [&] {
                 // Puts in an entry of its own and removes it again, so that row position 4242
                 // stays the single entry of the R-tree let. The count of 1 below depends on it.
                 RtLRow e{Rect{5, 5, 6, 6}, 777};
                 EXPECT_EQ(BT_OK, rfc_rtlet_insert(me, r.store_nos[0], &e));
                 return rfc_rtlet_delete(me, r.store_nos[0], &e);
             }, BT_OK},
            {"the same removal again", [&] {
                 RtLRow e{Rect{5, 5, 6, 6}, 777};
                 return rfc_rtlet_delete(me, r.store_nos[0], &e);
             }, BT_NOT_FOUND},
            {"a removal for a store this node lacks", [&] {
                 RtLRow e{Rect{1, 2, 3, 4}, 1};
                 return error_of([&] { rfc_rtlet_delete(me, 0x7FFFFFF0u, &e); });
             }, ERR_STORE_SWITCHING},
        };
        for (const Case& c : cases) EXPECT_EQ(c.answer, c.call()) << c.what;
        // The word's row holds the count the caller had.
        Store* fs = get_store(f.store_nos[0]);
        // The few words here fit on page 1, the first leaf, so no chain has to be followed. The
        // rows are read in the page's frame, so the count is copied out before the shared lock is
        // given up.
        Buffer* buf = bt_lock_page(fs, 1, LOCK_S);
        Block* blk = (Block*)buf->frame;
        // Starts at -1 so that a missing word can be told from a stored count of 0.
        int occurs = -1;
        for (int i = 0; i < blk->tup_num; i++) {
            char* row = blk_tup(blk, i);
            // The word begins after a two-byte head. An item is an 8-byte row position followed by
            // a 16-bit count, so the count sits at byte 8 of item 0.
            if (ftl_wlen(row) == 4 && memcmp(row + 2, "WORD", 4) == 0) occurs = rd16(ftl_item(row, 0) + 8);
        }
        unlock_buff(buf, 1, false);
        EXPECT_EQ(occurs, 5);
        XVector1K<long long> found;
        Rect all{0, 0, 10, 10};
        rtlet_get_rowposs(get_store(r.store_nos[0]), 1, &all, found);
        ASSERT_EQ(found.count, 1);
        EXPECT_EQ(found[0], 4242);

        // Malformed requests change nothing. Each ends with the root its
        // copies acknowledge to (u16 node, u64 id), which must be the
        // asking node's.
        auto bmp_req = [&](int16_t len_field, uint16_t an = 0, uint64_t at = 0) {
            // Three parts of the request can be bent: the row's length field, where 0 means leave
            // it as it is, and the node and transaction of the acknowledgement. The true row is 21
            // bytes long, so a field of 40 contradicts it.
            std::vector<uint8_t> q;
            put(q, (int32_t)1);
            put(q, b.store_nos[0]);
            auto x = bmp_row(200, "z");
            if (len_field) memcpy(x.data() + 16, &len_field, 2);
            put(q, (uint16_t)x.size());
            q.insert(q.end(), x.begin(), x.end());
            put(q, (uint8_t)1);
            put(q, (uint16_t)2);
            put(q, (uint16_t)TYPE_CHAR);
            put(q, an);
            put(q, at);
            return q;
        };
        // The word's length appears twice in the request, and the number of letters sent is a
        // third value. With 3, 4 and 3 the letters match the first length and the second
        // disagrees; with 1024 all three agree and the size alone is refused.
        auto ft_req = [&](uint16_t w, uint16_t again, size_t bytes, uint16_t occurs, uint16_t an = 0, uint64_t at = 0) {
            std::vector<uint8_t> q;
            put(q, (int32_t)1);
            put(q, f.store_nos[0]);
            put(q, w);
            put(q, again);
            for (size_t i = 0; i < bytes; i++) q.push_back('A');
            put(q, (int64_t)900);
            put(q, occurs);
            put(q, an);
            put(q, at);
            return q;
        };
        auto ftdel_req = [&](uint8_t head0, uint16_t an = 0, uint64_t at = 0) {
            std::vector<uint8_t> q;
            put(q, (int32_t)1);
            put(q, f.store_nos[0]);
            void* x = make_ft_irow("WORD", 4, 700, 1);
            // The whole row is 16 bytes: a two-byte head, the four letters, an 8-byte position and
            // a 2-byte count. Byte 0 is then replaced: 0x01 goes with the one item the row has, 2
            // claims a second item for which there are no bytes.
            std::vector<uint8_t> row((uint8_t*)x, (uint8_t*)x + 16);
            mc_free(x);
            row[0] = head0;
            put(q, (uint16_t)row.size());
            q.insert(q.end(), row.begin(), row.end());
            put(q, an);
            put(q, at);
            return q;
        };
        auto rt_req = [&](uint16_t size, double x1, double x2, uint16_t an = 0, uint64_t at = 0) {
            std::vector<uint8_t> q;
            put(q, r.store_nos[0]);
            put(q, size);
            RtLRow e{Rect{x1, 0, x2, 1}, 5};
            const uint8_t* p = (const uint8_t*)&e;
            // An entry is 40 bytes, four doubles for the box and an 8-byte row position. With size
            // 39 just 39 bytes are sent, so the announced size and the data agree and the size
            // itself is wrong. The upper limit of 40 keeps the copy inside e.
            q.insert(q.end(), p, p + (size < 40 ? size : 40));
            put(q, an);
            put(q, at);
            return q;
        };
        // Gives 2 for node 1, 3 for node 2 and 1 for node 3, so it differs from this node's
        // number. A request that this node sends may not name it as the root's node.
        const uint16_t me2 = (uint16_t)(me % 3 + 1);  // a node that does not ask
        struct Bad {
            const char* what;
            uint16_t op;
            std::vector<uint8_t> payload;
        } bad[] = {
            {"a bitmap row whose length field disagrees", 97, bmp_req(40)},
            {"a word of no bytes", 108, ft_req(0, 0, 0, 1)},
            {"a word whose two lengths differ", 108, ft_req(3, 4, 3, 1)},
            {"a word over 1023 bytes", 108, ft_req(1024, 1024, 1024, 1)},
            {"a word that occurs no time", 108, ft_req(3, 3, 3, 0)},
            {"a word row claiming two items", 109, ftdel_req(2)},
            {"an R-tree entry of 39 bytes", 102, rt_req(39, 0, 1)},
            {"a box whose bounds are reversed", 102, rt_req(40, 5, 1)},
            {"a box of no number", 102, rt_req(40, std::nan(""), 1)},
            {"an R-tree removal of 39 bytes", 85, rt_req(39, 0, 1)},
            {"a removal whose box is reversed", 85, rt_req(40, 5, 1)},
            {"a bitmap row acknowledged to another node's root", 97, bmp_req(0, me2, 77)},
            {"a bitmap delete naming a node without a transaction", 98, bmp_req(0, me, 0)},
            {"a word acknowledged to another node's root", 108, ft_req(3, 3, 3, 1, me2, 77)},
            {"a word with a transaction without its node", 108, ft_req(3, 3, 3, 1, 0, 77)},
            {"a word delete acknowledged to another node's root", 109, ftdel_req(0x01, me2, 77)},
            {"an R-tree entry acknowledged to another node's root", 102, rt_req(40, 0, 1, me2, 77)},
            {"an R-tree removal naming a node without a transaction", 85, rt_req(40, 0, 1, me, 0)},
        };
        for (const Bad& c : bad) EXPECT_EQ(ERR_DATA_FORMAT, raw_call(c.op, c.payload)) << c.what;
        // The same vector is used for both searches, so the count of the first is taken back
        // before the second.
        found.count = 0;
        // Wider than the first search, so that an entry added by one of the bad boxes would also
        // be found. A single hit means that just the entry of row position 4242 is there.
        Rect wide{-100, -100, 100, 100};
        rtlet_get_rowposs(get_store(r.store_nos[0]), 1, &wide, found);
        EXPECT_EQ(found.count, 1);
    }));
}

// Messages of the replica sync posted to this node, kept instead of applied.
std::vector<MsgBuff*> synced;
// Keeping a message means owning it: the buffers collected here must be given back with
// free_udp_buff, which the test does after reading their headers.
void keep_sync(MsgBuff* m) { synced.push_back(m); }

// A let change call made in a transaction has the let's copies acknowledge
// to it: to a root of this node by its id, to a proxy (a pipe request's,
// whose root is elsewhere) by the proxy's own id, which then counts them
// and waits for them as for its own participants' copies; the answer names
// what was asked, which the caller's transaction then waits for. Here each
// let has one copy, on this node, whose messages are kept.
TEST_F(LetCalls, ChangeCallsAreAcknowledgedToTheCallersTransaction) {
    // Compares three counts for each let kind and each sort of caller: messages sent to the copy,
    // messages that ask for an acknowledgement, and acknowledgements the transaction expects. If
    // the last two differed, a commit would wait for ever or would not wait for a copy.
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore t = new_let(KEY + 30);
        GStore b = rfc_create_gstore(my_node_id, KEY + 31, 1, STYPE_ROWS, 0, 0);
        GStore f = rfc_create_gstore(my_node_id, KEY + 32, 1, STYPE_ROWS, 0, 0);
        GStore r = rfc_create_gstore(my_node_id, KEY + 33, 1, STYPE_ROWS, 0, 0);
        mc_free(get_bmplet_info(me, b.store_nos[0], 1));
        mc_free(get_ftlet_info(me, f.store_nos[0], 1));
        // Raised with each call, so the 12 calls use the numbers 0 to 11. Every insert is thus a
        // new entry: another key, word or box, and for the bitmap let a position in another group
        // of 64.
        int serial = 0;
        struct Kind {
            const char* what;
            uint32_t store;
            std::function<int(int)> call;
        } kinds[] = {
            {"B-tree", t.store_nos[0], [&](int i) {
                 auto x = let_row(5000 + i, key_of(i, 10));
                 return rfc_btlet_insert(me, t.store_nos[0], (BtLRow*)x.data(), kt, 1);
             }},
            {"bitmap", b.store_nos[0], [&](int i) {
                 auto x = bmp_row(64 * (100 + i), "k" + std::to_string(i));
                 return rfc_bmplet_insert(me, b.store_nos[0], (BmpLRow*)x.data(), kt, 1);
             }},
            {"full-text", f.store_nos[0], [&](int i) {
                 std::string w = "W" + std::to_string(i);
                 Word word{nullptr, (char*)w.c_str(), (uint16_t)w.size(), 1, 0};
                 return rfc_ftlet_insert_item(me, f.store_nos[0], &word, 900 + i);
             }},
            {"R-tree", r.store_nos[0], [&](int i) {
                 RtLRow e{Rect{(double)i, 0, (double)i, 1}, 6000 + i};
                 return rfc_rtlet_insert(me, r.store_nos[0], &e);
             }},
        };
        enum Who { NONE, ROOT, PROXY };
        for (const Kind& k : kinds)
            for (Who who : {NONE, ROOT, PROXY}) {
                SCOPED_TRACE(std::string(k.what) + (who == NONE ? ", no transaction" : who == ROOT ? ", a root" : ", a proxy"));
                Store* s = get_store(k.store);
                ASSERT_NE(s, nullptr);
                // The store's real mirror fields are changed for the length of one call. The flags
                // are saved whole, because the change touches just the two low bits.
                uint8_t flags = s->mirror_flags;
                s->mirror_nid1 = me;
                s->mirror_sto1 = 0x7FFFFFF1u;  // a copy store no node has: its messages are kept
                // The two low bits hold the state of the first mirror. They are cleared and set to
                // COPY_COPY, and the remaining bits stay as they were. With the node and store
                // number above, the let now appears to have a second copy to keep up to date.
                s->mirror_flags = (uint8_t)((flags & ~3) | COPY_COPY);
                set_msg_handler(MSG_DSYNC, keep_sync);
                TransCtl* ctl = nullptr;
                // The made-up root id includes the serial number, so the proxies of the different
                // rounds do not share a root.
                uint64_t want_token = 0, fake_root = 0x5EED00 + (uint64_t)serial;
                if (who == ROOT) {
                    // A root transaction starts on this node, and the copies must answer to its
                    // r_tid. The proxy branch below uses l_tid instead, the proxy's own id,
                    // because the root it belongs to is taken to be elsewhere.
                    tx_model->begin_trans(false);
                    ctl = curr_trans();
                    want_token = ctl->r_tid;
                } else if (who == PROXY) {
                    touch_table_proxy(me, fake_root, 0, 0, 1, 1, false, false, 0);
                    ctl = curr_trans();
                    want_token = ctl->l_tid;
                }
                // The difference is measured instead of the total, so acknowledgements that
                // starting the transaction may already have asked for do not count. Without a
                // transaction there is nothing to count and both values stay 0.
                int before = ctl ? ctl->want_sync : 0;
                int answer = -1;
                int err = error_of([&] { answer = k.call(serial++); });
                int want = ctl ? ctl->want_sync - before : 0;
                // Handler and mirror fields are put back right after the call, ahead of any
                // ASSERT. If a check left the lambda earlier, the server would go on keeping its
                // sync messages and the let would keep a copy that does not exist.
                set_msg_handler(MSG_DSYNC, deliver_dsync_data);
                s->mirror_nid1 = 0;
                s->mirror_sto1 = 0;
                s->mirror_flags = flags;
                if (ctl) {
                    // No copy will ever acknowledge, because its messages were kept. The expected
                    // and received counts are set to 0 so that ending the transaction has nothing
                    // to wait for.
                    ctl->want_sync = ctl->done_sync = 0;
                    drop_rtrans_stubs(ctl);
                }
                if (who == ROOT) {
                    tx_model->rollback_trans(ctl);
                    tx_model->commit_trans(ctl);
                } else if (who == PROXY) {
                    // The thread gets its own transaction back before the proxy is ended by its
                    // root's node and id. In the other order the thread would still be bound to
                    // the proxy being aborted.
                    rebind_own_trans();
                    abort_proxy_trans(me, fake_root);
                }
                int acked = 0;
                for (MsgBuff* m : synced) {
                    MsgSync* h = (MsgSync*)m->data();
                    // A message without this bit is a change that nobody waits for. That is the
                    // expected form of all messages when the call was made outside a transaction.
                    if (!(h->op & SYNC_ACK_BIT)) continue;
                    acked++;
                    EXPECT_EQ(h->ack_node, me);
                    EXPECT_EQ(h->token, want_token);
                }
                int sent = (int)synced.size();
                // The buffers are given back and the list emptied before the first ASSERT of the
                // round. Messages left over would be counted in the next round.
                for (MsgBuff* m : synced) free_udp_buff(m);
                synced.clear();
                ASSERT_EQ(0, err);
                EXPECT_EQ(BT_OK, answer);
                EXPECT_GT(sent, 0) << "no change reached the copy";
                // Every acknowledgement asked is one the caller waits for.
                EXPECT_EQ(acked, who == NONE ? 0 : sent);
                // The caller's side of the balance: what the answer added to want_sync equals what
                // the messages asked for. Outside a transaction both are 0.
                EXPECT_EQ(want, acked);
            }
    }));
}

// The records of the other let kinds made on the let's node (ops 56 to 58)
// equal the ones the let routines make here.
TEST_F(LetCalls, OtherLetKindsRecordsThroughTheCalls) {
    // The rows are put in with the local routines and not through calls, so a difference between
    // the two records can come only from the way the record was fetched.
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore b = rfc_create_gstore(my_node_id, KEY + 20, 1, STYPE_ROWS, 0, 0);
        GStore f = rfc_create_gstore(my_node_id, KEY + 21, 1, STYPE_ROWS, 0, 0);
        GStore r = rfc_create_gstore(my_node_id, KEY + 22, 1, STYPE_ROWS, 0, 0);
        mc_free(get_bmplet_info(me, b.store_nos[0], 1));
        mc_free(get_ftlet_info(me, f.store_nos[0], 1));
        auto x = bmp_row(640, "kk");
        ASSERT_EQ(BT_OK, bmplet_insert(get_store(b.store_nos[0]), (BmpLRow*)x.data(), kt, 1));
        Word w{nullptr, (char*)"WORD", 4, 2, 0};
        ASSERT_EQ(BT_OK, ftlet_insert_item(get_store(f.store_nos[0]), &w, 700));
        RtLRow e{Rect{1, 2, 3, 4}, 4242};
        RtLRow e2{Rect{-5, 0, 2, 9}, 4243};
        // Asked before the first entry goes in: an empty R-tree let already has a record that
        // names its global store. It is freed before the inserts, and the later cases fetch a new
        // one.
        Rtlet* empty = rfc_get_rtlet_info(me, r.store_nos[0]);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->gsto_no, r.gsto_no);
        mc_free(empty);
        ASSERT_EQ(BT_OK, rtlet_insert(get_store(r.store_nos[0]), &e));
        ASSERT_EQ(BT_OK, rtlet_insert(get_store(r.store_nos[0]), &e2));
        auto bytes = [](const void* let, int len) { return std::string((const char*)let, (size_t)len); };
        struct Case {
            const char* what;
            std::function<void*()> here, there;
        } cases[] = {
            {"a bitmap let", [&] { return (void*)get_bmplet_info(me, b.store_nos[0], 1); },
             [&] { return (void*)rfc_get_bmplet_info(me, b.store_nos[0], 1); }},
            {"a full-text let", [&] { return get_ftlet_info(me, f.store_nos[0], 1); },
             [&] { return rfc_get_ftlet_info(me, f.store_nos[0]); }},
            {"an R-tree let", [&] { return (void*)get_rtlet_info(me, r.store_nos[0]); },
             [&] { return (void*)rfc_get_rtlet_info(me, r.store_nos[0]); }},
        };
        for (const Case& c : cases) {
            void* a = c.here();
            void* z = c.there();
            ASSERT_NE(z, nullptr) << c.what;
            // The length is the i16 at byte 4 in all three record kinds and may be negative, hence
            // abs. Both lengths are taken, so records of different size also fail the comparison.
            int la = std::abs((int)*(int16_t*)((char*)a + 4)), lz = std::abs((int)*(int16_t*)((char*)z + 4));
            EXPECT_EQ(bytes(a, la), bytes(z, lz)) << c.what;
            mc_free(a);
            mc_free(z);
        }
        // The bound encloses both entries: xmin is the smaller of 1 and -5, ymax the greater of 4
        // and 9. One number from each side shows that neither entry alone made up the box.
        Rtlet* rl = rfc_get_rtlet_info(me, r.store_nos[0]);
        EXPECT_EQ(rl->bound.xmin, -5);
        EXPECT_EQ(rl->bound.ymax, 9);
        mc_free(rl);
        // A store this node does not have.
        EXPECT_EQ(ERR_STORE_SWITCHING, error_of([&] { rfc_get_rtlet_info(me, 0x7FFFFFF0u); }));
        EXPECT_EQ(ERR_STORE_SWITCHING, error_of([&] { rfc_get_ftlet_info(me, 0x7FFFFFF0u); }));
        auto req = [](uint32_t store, std::vector<int32_t> more, size_t extra) {
            std::vector<uint8_t> q;
            put(q, store);
            for (int32_t m : more) put(q, m);
            for (size_t i = 0; i < extra; i++) q.push_back(0);
            return q;
        };
        // The key counts 0 and 33 lie just outside the range of 1 to 32. The other three requests
        // have a field too few or something too many, so they fail because a handler must use up
        // its payload exactly.
        struct Bad {
            const char* what;
            uint16_t op;
            std::vector<uint8_t> payload;
        } bad[] = {
            {"a bitmap let of no key column", 56, req(b.store_nos[0], {0}, 0)},
            {"a bitmap let of 33 key columns", 56, req(b.store_nos[0], {33}, 0)},
            {"a bitmap request without its key count", 56, req(b.store_nos[0], {}, 0)},
            {"a full-text request with a byte after it", 57, req(f.store_nos[0], {}, 1)},
            {"an R-tree request with a key count", 58, req(r.store_nos[0], {1}, 0)},
        };
        for (const Bad& c : bad) EXPECT_EQ(ERR_DATA_FORMAT, raw_call(c.op, c.payload)) << c.what;
    }));
}

// Every tuple of a let's leaves, in chain order from page 1.
std::vector<std::string> leaf_tuples(Store* s) {
    std::vector<std::string> out;
    // Follows the leaf chain until a next number that is not positive. The second counter limits
    // the walk to the pages of a chunk, so a chain that ran in a circle would end the loop and
    // show up as wrong rows instead of hanging the test.
    for (int16_t p = 1, walked = 0; p > 0 && walked < bt_pages(); walked++) {
        Buffer* buf = bt_lock_page(s, p, LOCK_S);
        Block* b = bt_blk(buf);
        for (int i = 0; i < b->tup_num; i++)
            if (bt_slot_used(b, i)) out.emplace_back(bt_row(b, i), (size_t)blk_tup_len(b, i));
        // The next page number is read while the page is still locked. The tuples were copied into
        // strings, so nothing points into the frame once the lock is gone.
        p = bt_next(b);
        unlock_buff(buf, 1, false);
    }
    return out;
}

// A bitmap or a full-text let of several leaves, filled through the let
// routine.
struct OtherKind {
    // Gives the bitmap and the full-text kind one face, so that the split and pipe tests can be
    // written once. The records are passed as void*, because both begin alike: the global store
    // number at byte 0 and the length at byte 4.
    const char* what;
    bool bmp;
    void init(Store* s) const {
        if (bmp)
            mc_free(get_bmplet_info((uint16_t)my_node_id, s->store_no, 1));
        else
            mc_free(get_ftlet_info((uint16_t)my_node_id, s->store_no, 1));
    }
    // Row i gets its own 300-byte key and, for the bitmap let, its own group of 64 positions, so
    // rows do not merge into one another. The wide keys make 120 rows spread over several leaves.
    // A failed insert leaves the function, and callers wrap it so that they stop as well.
    void fill(Store* s, int rows) const {
        init(s);
        for (int i = 0; i < rows; i++) {
            std::string k = key_of(i, 300);
            if (bmp) {
                auto r = bmp_row((int64_t)i * 64, k);
                ASSERT_EQ(BT_OK, bmplet_insert(s, (BmpLRow*)r.data(), kt, 1));
            } else {
                Word w{nullptr, k.data(), (uint16_t)k.size(), 1, 0};
                ASSERT_EQ(BT_OK, ftlet_insert_item(s, &w, 100 + i));
            }
        }
    }
    const LetForm& form() const { return bmp ? bmp_form : ft_form; }
    void* split(uint32_t store, GStore& lo, GStore& up) const {
        const uint16_t me = (uint16_t)my_node_id;
        return bmp ? (void*)rfc_split_bmplet(me, store, lo, up, 1, kt) : rfc_split_ftlet(me, store, lo, up);
    }
    // Fetches the record with the local routine, not through a call. The split test uses it as an
    // independent value to hold against the record that the call returned.
    void* info(uint32_t store) const {
        const uint16_t me = (uint16_t)my_node_id;
        return bmp ? (void*)get_bmplet_info(me, store, 1) : get_ftlet_info(me, store, 1);
    }
};
const OtherKind other_kinds[] = {{"a bitmap let", true}, {"a full-text let", false}};

// The row move of a split on the let's node (96, 107): whole leaves, the
// lower let at least half of the rows, the upper record from the upper
// let's first row; a let of one leaf is not divided.
TEST_F(LetCalls, OtherLetKindsSplitThroughTheirCalls) {
    uint64_t key = KEY + 40;
    for (const OtherKind& k : other_kinds) {
        ASSERT_TRUE(on_server([&] {
            const uint16_t me = (uint16_t)my_node_id;
            GStore g = rfc_create_gstore(me, ++key, 1, STYPE_ROWS, 0, 0);
            Store* s = get_store(g.store_nos[0]);
            ASSERT_NO_FATAL_FAILURE(k.fill(s, 120));
            ASSERT_GE(s->hot_blk_no, 3) << k.what << ": the fixture needs several leaves";
            // Taken before the split, as the list that both halves together must reproduce.
            std::vector<std::string> all = leaf_tuples(s);
            GStore lower = rfc_create_gstore(me, key, 1, STYPE_ROWS, 0, 0);
            GStore upper = rfc_create_gstore(me, key, 1, STYPE_ROWS, 0, 0);
            void* let = nullptr;
            ASSERT_EQ(0, error_of([&] { let = k.split(g.store_nos[0], lower, upper); })) << k.what;
            ASSERT_NE(let, nullptr) << k.what;
            EXPECT_EQ(upper.gsto_no, *(uint32_t*)let) << k.what;
            std::vector<std::string> lo = leaf_tuples(get_store(lower.store_nos[0]));
            std::vector<std::string> hi = leaf_tuples(get_store(upper.store_nos[0]));
            EXPECT_GE(lo.size(), all.size() / 2) << k.what;
            EXPECT_GT(hi.size(), 0u) << k.what;
            std::vector<std::string> both = lo;
            // The halves are joined with the lower one first and are not sorted. Equality with the
            // old list therefore proves more than completeness: no row of the upper let comes
            // before one of the lower let.
            both.insert(both.end(), hi.begin(), hi.end());
            EXPECT_EQ(all, both) << k.what << ": every row once, in order";
            // The record is made anew from the rows in the upper store. If the split had built its
            // record from another row than the first one moved there, the two would differ.
            void* rec = k.info(upper.store_nos[0]);
            int len = std::abs((int)*(int16_t*)((char*)rec + 4));
            EXPECT_EQ(std::string((char*)rec, (size_t)len), std::string((char*)let, (size_t)len)) << k.what;
            mc_free(rec);
            mc_free(let);
            // One leaf: no record, nothing moved.
            GStore one = rfc_create_gstore(me, ++key, 1, STYPE_ROWS, 0, 0);
            // One row makes one leaf, and there is no whole leaf to give away. The split gets the
            // two stores that are already filled, so a stray move would change the rows read from
            // the lower one.
            ASSERT_NO_FATAL_FAILURE(k.fill(get_store(one.store_nos[0]), 1));
            EXPECT_EQ(nullptr, k.split(one.store_nos[0], lower, upper)) << k.what;
            EXPECT_EQ(lo, leaf_tuples(get_store(lower.store_nos[0]))) << k.what;
        })) << k.what;
    }
}

// The master's split asked through its call (93, 104): the let's record
// gets the next split version and fresh copies, a new let follows it, and
// every row is in one of the two.
TEST_F(LetCalls, OtherLetKindsMastersSplitThroughTheirCalls) {
    uint64_t key = KEY + 50;
    for (const OtherKind& k : other_kinds) {
        ASSERT_TRUE(on_server([&] {
            const uint16_t me = (uint16_t)my_node_id;
            GStore g = rfc_create_gstore(me, ++key, 1, STYPE_ROWS, 0, 0);
            Store* s = get_store(g.store_nos[0]);
            ASSERT_NO_FATAL_FAILURE(k.fill(s, 120));
            std::vector<std::string> all = leaf_tuples(s);
            GStore before{};
            rfc_get_gstore(&before, me, g.gsto_no);
            unsigned version = (unsigned)gs_split_num(before);
            int err = error_of([&] {
                // The bitmap split also takes a key count and key types, which the full-text split
                // does without. The version passed is the current one; the test of the B-tree
                // split covers a stale version.
                if (k.bmp)
                    rfc_sys_split_bmplet(me, 0, 0, 0, 0, g.gsto_no, g.gsto_no, version, 1, 1, kt);
                else
                    rfc_sys_split_ftlet(me, 0, 0, 0, 0, g.gsto_no, g.gsto_no, version, 1);
            });
            ASSERT_EQ(0, err) << k.what;
            GStore after{}, upper{};
            rfc_get_gstore(&after, me, g.gsto_no);
            EXPECT_EQ((version + 1) & 0xF, (unsigned)gs_split_num(after)) << k.what;
            ASSERT_NE(0u, after.next_no) << k.what;
            EXPECT_NE(before.store_nos[0], after.store_nos[0]) << k.what;
            rfc_get_gstore(&upper, me, after.next_no);
            // The lower half is read from the let's new store and the upper from the let chained
            // behind it. The plain joining again demands the original order across both.
            std::vector<std::string> both = leaf_tuples(get_store(after.store_nos[0]));
            std::vector<std::string> hi = leaf_tuples(get_store(upper.store_nos[0]));
            both.insert(both.end(), hi.begin(), hi.end());
            EXPECT_EQ(all, both) << k.what;
        })) << k.what;
    }
}

// The build pipes of the other kinds (29, 28) take the leaf rows of a let
// and rebuild it; a row that is not one of the kind's rows is refused.
TEST_F(LetCalls, OtherLetKindsAreBuiltOverTheirPipes) {
    uint64_t key = KEY + 60;
    for (const OtherKind& k : other_kinds) {
        ASSERT_TRUE(on_server([&] {
            const uint16_t me = (uint16_t)my_node_id;
            GStore src = rfc_create_gstore(me, ++key, 1, STYPE_ROWS, 0, 0);
            // The input is taken from the leaves of a real let, so the rows have exactly the form
            // the pipe expects and are already in key order. The target is another store, which
            // the good case fills before the damaged one runs.
            ASSERT_NO_FATAL_FAILURE(k.fill(get_store(src.store_nos[0]), 120));
            std::vector<std::string> rows = leaf_tuples(get_store(src.store_nos[0]));
            GStore dst = rfc_create_gstore(me, ++key, 1, STYPE_ROWS, 0, 0);
            struct Case {
                const char* what;
                int bad_at;  // the row whose length field is damaged; -1 none
                int err;
            } cases[] = {
                {"the let's rows", -1, 0},
                {"a row whose length disagrees", 5, ERR_DATA_FORMAT},
            };
            for (const Case& c : cases) {
                int err = error_of([&] {
                    RpcPipe* p = rpc_build_let(k.form(), me, dst.store_nos[0], 1, true);
                    try {
                        for (size_t i = 0; i < rows.size(); i++) {
                            // A copy, because one row is damaged and the list is still needed,
                            // both for the comparison and for the next case. A bitmap row here is
                            // 20 + 300 = 320 bytes long; adding 1 to the low byte of that field
                            // makes it claim 321, while the length sent ahead stays 320.
                            std::string r = rows[i];
                            // A bitmap row's i16 length sits at 16; a word
                            // row's word length in its first two bytes.
                            if ((int)i == c.bad_at) r[k.bmp ? 16 : 1] = (char)(r[k.bmp ? 16 : 1] + 1);
                            int16_t l = (int16_t)r.size();
                            rpc_send(p, &l, 2);
                            rpc_send(p, r.data(), (int)r.size());
                        }
                        int16_t end = 0;
                        rpc_send(p, &end, 2);
                        rpc_flush(p);
                        uint16_t done = 1;
                        rpc_read(p, &done, 2);
                        EXPECT_EQ(0, done) << c.what;
                        rpc_stop(p);
                    } catch (...) {
                        rpc_abort(p);
                        throw;
                    }
                });
                EXPECT_EQ(c.err, err) << k.what << ": " << c.what;
                if (!c.err) {
                    EXPECT_EQ(rows, leaf_tuples(get_store(dst.store_nos[0]))) << k.what;
                    void* a = k.info(src.store_nos[0]);
                    void* b = k.info(dst.store_nos[0]);
                    // The same first row: the same record but for the store.
                    int la = std::abs((int)*(int16_t*)((char*)a + 4));
                    // The first four bytes are left out: they hold the global store number, which
                    // differs between source and target. Everything from the length field on must
                    // be equal.
                    EXPECT_EQ(std::string((char*)a + 4, (size_t)la - 4), std::string((char*)b + 4, (size_t)la - 4));
                    mc_free(a);
                    mc_free(b);
                }
            }
        })) << k.what;
    }
}

// Every entry's row position in an R-tree let, sorted.
std::vector<long long> rt_positions(Store* s) {
    // The search box reaches from -1e9 to 1e9 on both axes, far beyond the boxes these tests
    // insert, so the search returns all of them. The result is sorted, because the order of an
    // R-tree search depends on how the entries fell onto the pages.
    XVector1K<long long> found;
    Rect all{-1e9, -1e9, 1e9, 1e9};
    rtlet_get_rowposs(s, 1, &all, found);
    std::vector<long long> v;
    for (int32_t i = 0; i < found.count; i++) v.push_back(found[i]);
    found.clear();
    std::sort(v.begin(), v.end());
    return v;
}

// Scatters boxes in a repeatable way: for i = 30 the corner is (110, 630) and the box is 1 wide
// and 2 high. The row positions 10000 + i are all different, so a lost or doubled entry shows in
// the sorted list.
void fill_rtlet(Store* s, int n) {
    for (int i = 0; i < n; i++) {
        double x = (i * 37) % 1000, y = (i * 91) % 700;
        RtLRow e{Rect{x, y, x + 1 + i % 5, y + 2}, 10000 + i};
        ASSERT_EQ(BT_OK, rtlet_insert(s, &e));
    }
}

// An R-tree let's split through its calls: the row move on the let's node
// (101) gives every entry to one of the halves and the upper record the
// box of its half; the master's split (99) advances the let's version and
// chains the new let after it.
TEST_F(LetCalls, RtreeLetsSplitThroughTheirCalls) {
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore g = rfc_create_gstore(me, KEY + 70, 1, STYPE_ROWS, 0, 0);
        Store* s = get_store(g.store_nos[0]);
        ASSERT_NO_FATAL_FAILURE(fill_rtlet(s, 1200));
        ASSERT_GE(s->hot_blk_no, 4) << "the fixture needs several leaves";
        std::vector<long long> all = rt_positions(s);
        ASSERT_EQ(all.size(), 1200u);
        GStore lower = rfc_create_gstore(me, KEY + 70, 1, STYPE_ROWS, 0, 0);
        GStore upper = rfc_create_gstore(me, KEY + 70, 1, STYPE_ROWS, 0, 0);
        Rtlet* let = nullptr;
        ASSERT_EQ(0, error_of([&] { let = rfc_split_rtlet(me, g.store_nos[0], lower, upper); }));
        ASSERT_NE(let, nullptr);
        EXPECT_EQ(let->gsto_no, upper.gsto_no);
        std::vector<long long> lo = rt_positions(get_store(lower.store_nos[0]));
        std::vector<long long> hi = rt_positions(get_store(upper.store_nos[0]));
        // Just that neither half is empty is asked, not a share of at least one half as with the
        // ordered kinds. That all entries are there is shown by the sorted comparison below.
        EXPECT_FALSE(lo.empty());
        EXPECT_FALSE(hi.empty());
        std::vector<long long> both = lo;
        both.insert(both.end(), hi.begin(), hi.end());
        std::sort(both.begin(), both.end());
        EXPECT_EQ(all, both);
        // The box is worked out again from the entries in the upper store and compared byte for
        // byte with the one the call returned. A box too small would hide entries from searches;
        // one too large would not match either.
        Rtlet* up = get_rtlet_info(me, upper.store_nos[0]);
        EXPECT_EQ(0, memcmp(&up->bound, &let->bound, sizeof(Rect)));
        mc_free(up);
        mc_free(let);

        GStore m = rfc_create_gstore(me, KEY + 71, 1, STYPE_ROWS, 0, 0);
        // The second let is filled by the same function with the same count, so it holds the same
        // row positions, and the list taken from the first let can serve as the expected result
        // here.
        ASSERT_NO_FATAL_FAILURE(fill_rtlet(get_store(m.store_nos[0]), 1200));
        GStore before{};
        rfc_get_gstore(&before, me, m.gsto_no);
        unsigned version = (unsigned)gs_split_num(before);
        ASSERT_EQ(0, error_of([&] { rfc_sys_split_rtlet(me, 0, 0, 0, 0, m.gsto_no, m.gsto_no, version, 1); }));
        GStore after{}, next{};
        rfc_get_gstore(&after, me, m.gsto_no);
        EXPECT_EQ((version + 1) & 0xF, (unsigned)gs_split_num(after));
        ASSERT_NE(0u, after.next_no);
        rfc_get_gstore(&next, me, after.next_no);
        both = rt_positions(get_store(after.store_nos[0]));
        hi = rt_positions(get_store(next.store_nos[0]));
        both.insert(both.end(), hi.begin(), hi.end());
        std::sort(both.begin(), both.end());
        EXPECT_EQ(all, both);
        for (uint16_t op : {99, 101}) EXPECT_EQ(ERR_DATA_FORMAT, raw_call(op, {})) << op;
    }));
}

// The R-tree build pipe (27) writes the leaves it is sent from page 0 and
// builds the levels above them; a count outside a page, a box of unordered
// numbers and leaves beyond the chunk end the build.
TEST_F(LetCalls, AnRtreeLetIsBuiltOverThePipe) {
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        GStore g = rfc_create_gstore(me, KEY + 72, 1, STYPE_ROWS, 0, 0);
        // The entries a page can hold: the block size less a 24-byte header, divided by 40 bytes
        // an entry. A block of 8192 bytes would give 204. The second case sends one more than that
        // in a single leaf.
        const int per_page = (g_blk_size - 24) / 40;
        // Entry i covers the height from i to i + 1 and has row position 500 + i. Both the last
        // position and the upper edge of the whole let can therefore be computed from the number
        // of entries.
        auto entry = [](int i, double x1, double x2) { return RtLRow{Rect{x1, (double)i, x2, (double)i + 1}, 500 + i}; };
        struct Case {
            const char* what;
            int leaves, per_leaf;
            bool reversed_box;
            int err;
        } cases[] = {
            {"three leaves", 3, 150, false, 0},
            {"a leaf of more entries than a page holds", 1, per_page + 1, false, ERR_DATA_FORMAT},
            {"a box whose bounds are reversed", 2, 10, true, ERR_DATA_FORMAT},
            {"leaves beyond the chunk", bt_pages() + 1, 1, false, ERR_DISK_SPACE},
        };
        for (const Case& c : cases) {
            int err = error_of([&] {
                RpcPipe* p = rpc_build_rt(me, g.store_nos[0], true);
                try {
                    int at = 0;
                    for (int l = 0; l < c.leaves; l++) {
                        // Here the count goes ahead of a leaf and not of a row: the entries follow
                        // without a length of their own, since each has 40 bytes. A count of 0
                        // ends the stream.
                        int16_t e = (int16_t)c.per_leaf;
                        rpc_send(p, &e, 2);
                        for (int j = 0; j < c.per_leaf; j++, at++) {
                            // The reversed box, from 9 to 5, is placed in the second leaf. The
                            // first leaf is correct, so the refusal comes after the build has
                            // already taken in entries.
                            RtLRow r = entry(at, c.reversed_box && l == 1 ? 9 : 1, 5);
                            rpc_send(p, &r, 40);
                        }
                    }
                    int16_t end = 0;
                    rpc_send(p, &end, 2);
                    rpc_flush(p);
                    uint16_t done = 1;
                    rpc_read(p, &done, 2);
                    EXPECT_EQ(0, done) << c.what;
                    rpc_stop(p);
                } catch (...) {
                    rpc_abort(p);
                    throw;
                }
            });
            EXPECT_EQ(c.err, err) << c.what;
            if (!c.err) {
                std::vector<long long> got = rt_positions(get_store(g.store_nos[0]));
                // Three leaves of 150 make 450 entries with the positions 500 to 949. The last one
                // has i = 449 and reaches up to 450, which is the upper edge expected in the let's
                // record.
                ASSERT_EQ(got.size(), (size_t)(c.leaves * c.per_leaf)) << c.what;
                EXPECT_EQ(got.front(), 500);
                EXPECT_EQ(got.back(), 500 + c.leaves * c.per_leaf - 1);
                Rtlet* rec = get_rtlet_info(me, g.store_nos[0]);
                EXPECT_EQ(rec->bound.ymax, (double)(c.leaves * c.per_leaf));
                mc_free(rec);
            }
        }
    }));
}

// A full let of wide words (its chunk full) splits in two.
TEST_F(LetCalls, AFullLetOfWideWordsSplits) {
    ASSERT_TRUE(on_server([&] {
        const uint16_t me = (uint16_t)my_node_id;
        for (bool bmp : {false, true}) {
            GStore g = rfc_create_gstore(me, KEY + 80 + bmp, 1, STYPE_ROWS, 0, 0);
            Store* s = get_store(g.store_nos[0]);
            OtherKind k{"wide", bmp};
            k.init(s);
            int rows = 0;
            // Has no fixed number of rows: it inserts until the let reports BT_FULL, so it fits
            // any block and chunk size. The limit of 100000 ends the test if that answer never
            // comes.
            for (;; rows++) {
                char head[32];
                // The remainder is taken before the sum, so the numbers run from 10000 to 29999
                // and have five digits throughout: 10000, 17919, 25838, 13757. They do not repeat
                // within the first 20000 rows and arrive out of order, so pages split in the
                // middle as well as at the end. A key is 206 bytes long.
                snprintf(head, sizeof head, "w%d", 10000 + rows * 7919 % 20000);
                std::string w = std::string(head) + std::string(200, 'Y');
                int r;
                if (bmp) {
                    auto x = bmp_row((int64_t)rows * 64, w);
                    r = bmplet_insert(s, (BmpLRow*)x.data(), kt, 1);
                } else {
                    Word wd{nullptr, w.data(), (uint16_t)w.size(), 1, 0};
                    r = ftlet_insert_item(s, &wd, 100 + rows);
                }
                if (r == BT_FULL) break;
                ASSERT_EQ(BT_OK, r) << rows;
                ASSERT_LT(rows, 100000);
            }
            GStore lower = rfc_create_gstore(me, KEY + 80, 1, STYPE_ROWS, 0, 0);
            GStore upper = rfc_create_gstore(me, KEY + 80, 1, STYPE_ROWS, 0, 0);
            void* let = nullptr;
            // Asks that dividing a full let raises no error; how the rows are shared out is
            // checked by the tests with fewer rows. The record is freed if there is one.
            EXPECT_EQ(0, error_of([&] { let = k.split(g.store_nos[0], lower, upper); })) << bmp << " rows " << rows;
            if (let) mc_free(let);
        }
    }));
}

// An index-organised let's split through the master's call (84): registered
// with a live partner master as a B-tree let's split (op 88), so that a
// take-over would finish it; a partner that dies during the registration
// counts as none, one that refuses ends the split before anything is
// announced or saved, the old store the major copy again.
TEST_F(LetCalls, AnIotletSplitRegistersWithThePartner) {
    struct Case {
        const char* what;
        int partner_err;  // 0: no partner master
        bool split;
    } cases[] = {
        {"no partner", 0, true},
        {"a partner that dies during the registration", ERR_CLU_NODE_LOST, true},
        {"a partner that refuses", ERR_DATA_FORMAT, false},
    };
    uint64_t key = KEY + 60;
    // The key here is a four-byte integer, unlike the CHAR key of the other tests. It has to agree
    // with cell 0 of the records built below.
    uint16_t ikt[1] = {TYPE_I4};
    for (const Case& c : cases) {
        ASSERT_TRUE(on_server([&] {
            const uint16_t me = (uint16_t)my_node_id;
            GStore g = rfc_create_gstore(me, ++key, 1, STYPE_ROWS, 0, 0);
            Store* s = get_store(g.store_nos[0]);
            ASSERT_NE(s, nullptr);
            iotlet_init_root_page(s);
            // The rows live in the leaves themselves, so 60 of them with 300 bytes of text each
            // make 18000 bytes of text. That spreads the let over more than one leaf, without
            // which there would be nothing to split.
            for (int i = 0; i < 60; i++) {
                Record* r = make_record(curr_mem(), 2);
                LMVar* v = rec_cells(r);
                v[0].flags = VAR_NOT_NULL;
                v[0].len = 4;
                // The integer key is stored in the cell itself, so flags, length and value are set
                // by hand. The text in the second cell goes through SetData and is released with
                // ReleaseVar before the record goes.
                v[0].value.i4 = i;
                std::string text(300, 'p');
                SetData(&v[1], text.data(), (uint32_t)text.size());
                BRow* b = make_iot_row(curr_mem(), r);
                set_brow_rec_id(b, 2000 + (uint64_t)i);
                ROWID rid{};
                ASSERT_EQ(IOT_OK, import_iot_row(s, b, ikt, 1, rid));
                mc_free(b);
                ReleaseVar(&v[1]);
                mc_free(r);
            }
            GStore before{};
            rfc_get_gstore(&before, me, g.gsto_no);
            int saved_mirror = mirror_nid;
            partner_err = c.partner_err;
            partner_calls = 0;
            if (c.partner_err) {
                for (int op : partner_ops) replace_rfc_op(op, quiet_partner);
                replace_rfc_op(88, fake_partner);
                mirror_nid = me;
            }
            int err = error_of([&] {
                // The version just read is passed, so the request is current and the outcome
                // depends on the partner alone. The key type list is the integer one that the rows
                // were imported with.
                rfc_sys_split_iotlet(me, 0, 0, 0, 0, g.gsto_no, g.gsto_no, (unsigned)gs_split_num(before), 1, 1, ikt);
            });
            mirror_nid = saved_mirror;
            if (c.partner_err) {
                // The stand-ins out first: a start-up registration refuses
                // a number another handler holds.
                for (int op : partner_ops) replace_rfc_op(op, nullptr);
                replace_rfc_op(88, nullptr);
                init_rfc_let_ops();
                init_rfc_partner_ops();
                EXPECT_EQ(1, partner_calls) << c.what;
            }
            GStore after{};
            rfc_get_gstore(&after, me, g.gsto_no);
            if (c.split) {
                // Covers the case of the lost partner too: the error its handler raised must not
                // reach the caller, and the split goes through as it does without a partner.
                EXPECT_EQ(0, err) << c.what;
                EXPECT_NE(0u, after.next_no) << c.what;
                EXPECT_NE(before.store_nos[0], after.store_nos[0]) << c.what;
            } else {
                EXPECT_EQ(c.partner_err, err) << c.what;
                EXPECT_EQ(before.next_no, after.next_no) << c.what;
                EXPECT_EQ(before.store_nos[0], after.store_nos[0]) << c.what;
                // The unchanged record is not enough. The record still names the old store, so
                // that store must have returned to the major state, or the let would be left
                // without a major copy to work on.
                EXPECT_EQ(COPY_MAJOR, store_state(s)) << c.what << ": the old store is the major copy again";
            }
        })) << c.what;
    }
}

}  // namespace
