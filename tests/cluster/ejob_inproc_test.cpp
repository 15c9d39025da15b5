// Execution jobs on a server booted in the test program, with stand-in job
// classes: every message between them takes the own-node road a remote one
// takes (msg_handler1). Rows reach the outputs each distribution mode
// names; large rows keep their place in a stream at window 1 and 8; a
// consumer that stops early closes its producers' pipes; an error reaches
// the consumer with its code; a cancel ends every job of a query (more than
// 255 too) before it returns; a dead root node's queries end; kinds 55 to
// 60 go out byte for byte as laid down; malformed messages are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "charset/hash.h"
#include "cluster/clu_config.h"
#include "cluster/ej_create.h"
#include "cluster/marshal.h"
#include "cluster/rfc_call.h"
#include "cluster/ejob.h"
#include "cluster/msg.h"
#include "cluster/rmc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/query_id.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "tests/support/cluster/test_jobs.h"
#include "tests/support/inproc_server.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto DEADLINE = std::chrono::seconds(60);

uint64_t next_qid() {
    static std::atomic<uint64_t> seq{1000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

// Waits (60 s at most) until cond holds.
template <class F>
bool eventually(F cond) {
    auto until = Clock::now() + DEADLINE;
    while (!cond()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Row i of a stream: column 0 the value (NULL when null_key), column 1
// `pad` bytes of 'a' + value % 26.
SRow* row_of(int64_t v, int pad, bool null_key, std::vector<char>& buf, int& len) {
    LMVar cells[2] = {};
    if (null_key) SetNull(&cells[0]);
    else set_i8(&cells[0], v);
    std::string p((size_t)pad, (char)('a' + v % 26));
    SetRef(&cells[1], p.data(), (uint32_t)pad);
    len = (int)buf.size();
    return make_srow(cells, 2, buf.data(), len);
}

struct GotRow {
    int64_t v;  // -1 for a NULL value
    int pad;
    bool pad_ok;
    uint32_t hash;
};

GotRow read_row(const SRow* r, uint32_t hash) {
    LMVar c0{}, c1{};
    srow_get_col(r, 0, &c0);
    srow_get_col(r, 1, &c1);
    GotRow g{var_is_null(&c0) ? -1 : c0.value.i8, (int)c1.len, true, hash};
    const char* d = var_data(&c1);
    for (uint32_t i = 0; i < c1.len; i++)
        if (d[i] != (char)('a' + (g.v < 0 ? 0 : g.v) % 26) && g.v >= 0) g.pad_ok = false;
    return g;
}

// A producer: rows 1..n (pads[i] bytes of padding each), or rows without
// end; raises "not supported" before row fail_at.
struct ProducerEj : DataEj {
    std::vector<int> pads;
    std::vector<bool> null_keys;
    int fail_at = -1;
    bool endless = false;
    std::atomic<int>* sent = nullptr;

    ProducerEj(uint64_t qid, uint16_t step, uint16_t aim, uint8_t mode, int n_pe, const PE* pes, uint32_t single,
               int key_num, Eval** keys, uint8_t l = 0)
        : DataEj(qid, step, aim, l, 1, mode, 0, n_pe, pes, single, key_num, keys, 0, nullptr, nullptr) {
        type = 990;
    }
    void execute(char* work) override {
        std::vector<char> buf(MAX_ROW_LEN + 16);
        Thd* t = curr_thd();
        for (size_t i = 0; endless || i < pads.size(); i++) {
            if (fail_at == (int)i) lm_raise(3, ERR_NO_SUPPORT);
            int len = 0;
            bool nk = i < null_keys.size() && null_keys[i];
            SRow* r = row_of((int64_t)i + 1, endless ? 20 : pads[i], nk, buf, len);
            SRow* saved = t->cur_srow;
            t->cur_srow = r;
            eject_srow(work, r, len);
            t->cur_srow = saved;
            if (sent) (*sent)++;
        }
        end_eject();
    }
};

int srow_bytes(const SRow* r) {
    const uint8_t* p = (const uint8_t*)r;
    int n = ((p[0] >> 6) & 3) | (p[1] << 2) | (((p[0] >> 4) & 1) << 10);
    int w = (p[0] & 0x20) ? 2 : 1;
    const uint8_t* offs = p + 2 + (n + 7) / 8;
    int d = n ? (w == 2 ? (offs[0] << 8) | offs[1] : offs[0]) : 0;
    return 2 + (n + 7) / 8 + n * w + d;
}

// Forwards every row of its one input (a filter that keeps all).
struct PassEj : DataEj {
    PassEj(uint64_t qid, uint16_t step, uint16_t aim, int producers, uint32_t single)
        : DataEj(qid, step, aim, 0, 1, EJM_SINGLE, 0, 0, nullptr, single, 0, nullptr, 0, nullptr, nullptr) {
        type = 875;
        open_inputs(1, &producers);
    }
    void execute(char* work) override {
        while (SRow* r = get_srow(1)) eject_srow(work, r, srow_bytes(r));
        end_eject();
    }
};

// Waits on an input nobody feeds, until an error ends it.
struct WaitEj : DataEj {
    WaitEj(uint64_t qid, uint16_t step, uint8_t l)
        : DataEj(qid, step, 0, l, 0, EJM_DROP, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr) {
        type = 991;
        int32_t one = 1;
        open_inputs(1, &one);
    }
    void execute(char*) override {
        while (get_srow(1)) {
        }
        end_eject();
    }
};

uint32_t me_pe(uint8_t lpu) { return (uint32_t)(uint16_t)my_node_id | (uint32_t)lpu << 16; }

// The results of one query: one per unit, registered, fed by `producers`.
std::vector<EjResult*> make_results(uint64_t qid, uint16_t step, int n, int producers) {
    std::vector<EjResult*> rs;
    for (int i = 0; i < n; i++) {
        EjResult* r = make_job<EjResult>(qid, step, (uint8_t)i);
        r->inputs[0].producers = producers;
        r->started = 1;
        reg_ejector(r);
        rs.push_back(r);
    }
    return rs;
}

std::vector<GotRow> drain(EjResult* r, bool hashed) {
    std::vector<GotRow> got;
    for (;;) {
        uint32_t h = 0;
        SRow* row = hashed ? r->get_srow(1, h) : r->get_srow(1);
        if (!row) return got;
        got.push_back(read_row(row, h));
    }
}

int error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const LMEx&) {
        return curr_thd()->err_index;
    }
    return 0;
}

class EjobInproc : public testing::Test {
  protected:
    static bool up;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_ejob_", "", nullptr));
        up = true;
    }
    void SetUp() override {
        ASSERT_TRUE(up);
        saved_window = eje_wind_num;
    }
    void TearDown() override { eje_wind_num = saved_window; }
    int32_t saved_window = 8;
};
bool EjobInproc::up = false;

// ---- distribution modes -----------------------------------------------------------

TEST_F(EjobInproc, EveryModeSendsRowsWhereItSays) {
    enum { N = 7, OUTS = 3 };
    for (int mode = 0; mode <= 10; mode++) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<std::vector<GotRow>> got(OUTS);
        std::vector<std::vector<int64_t>> want(OUTS);
        std::vector<uint32_t> want_hash(N + 1);
        ASSERT_TRUE(on_server([&] {
            uint64_t qid = next_qid();
            PE pes[OUTS];
            for (int i = 0; i < OUTS; i++) pes[i] = PE{(uint16_t)my_node_id, (uint8_t)i, 0};
            Eval* key = make_field_val_col(curr_mem(), 0, TYPE_I8);
            Eval* keys[1] = {key};
            auto rs = make_results(qid, 20, OUTS, 1);
            ProducerEj* p = make_job<ProducerEj>(qid, 10, 20, (uint8_t)mode, OUTS, pes, me_pe(1), 1, keys);
            p->pads.assign(N, 5);
            p->null_keys.assign(N, false);
            p->null_keys[N - 1] = true;  // the last row's key is NULL
            // The expected routing, from the same hashes.
            std::vector<char> buf(256);
            int rot = 0;
            for (int i = 0; i < N; i++) {
                int64_t v = i + 1;
                bool nk = i == N - 1;
                int len = 0;
                SRow* r = row_of(v, 5, nk, buf, len);
                LMVar c{};
                if (nk) SetNull(&c);
                else set_i8(&c, v);
                uint32_t kh = (uint32_t)key_hash(0, TYPE_I8, &c);
                uint32_t h = mode == 3 ? (uint32_t)tag_hash(0, r, len) : kh;
                want_hash[v] = h;
                int64_t w = nk ? -1 : v;
                switch (mode) {
                case 1: case 2: case 3: want[h % OUTS].push_back(w); break;
                case 4: case 7: for (auto& o : want) o.push_back(w); break;
                case 5: case 8: want[rot++ % OUTS].push_back(w); break;
                case 6: want[1].push_back(w); break;
                case 9:
                    if (nk) for (auto& o : want) o.push_back(w);
                    else want[h % OUTS].push_back(w);
                    break;
                default: break;
                }
            }
            // Run in this thread: every row fits the first message, so no
            // credit is waited for.
            p->execute(nullptr);
            bool hashed = ej_mode_hashed(mode);
            for (int i = 0; i < OUTS; i++) {
                // Mode 6 ends only its one pipe; the others see no producer.
                if (mode == 6 && i != 1) rs[i]->inputs[0].producers = 0;
                got[i] = drain(rs[i], hashed);
                drop_job(rs[i]);
            }
            delete p;
        }));
        for (int i = 0; i < OUTS; i++) {
            std::vector<int64_t> vs;
            for (auto& g : got[i]) {
                vs.push_back(g.v);
                EXPECT_TRUE(g.pad_ok);
                if (ej_mode_hashed(mode)) {
                    EXPECT_EQ(g.hash, want_hash[g.v < 0 ? (int64_t)N : g.v]) << "row " << g.v;
                }
            }
            EXPECT_EQ(vs, want[i]) << "output " << i;
        }
    }
}

// ---- credits, order, early end, errors ------------------------------------------------

TEST_F(EjobInproc, StreamsKeepTheirOrderUnderCredits) {
    struct Case {
        const char* what;
        int window;
        int stop_after;  // rows the consumer reads before it stops early; -1 all
        int fail_at;     // the producer's error before this row; -1 none
    } cases[] = {
        {"window 1", 1, -1, -1},
        {"window 8", 8, -1, -1},
        {"a consumer that stops early", 1, 5, -1},
        {"an error after full messages", 2, -1, 150},
        {"an error before the first message", 8, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eje_wind_num = c.window;
        std::vector<int> pads;
        // Small rows, rows of the largest small item and one byte more, and
        // rows over several buffers, interleaved.
        // A row of two columns with pad bytes is 15 + pad bytes long (two-byte
        // offsets): edge makes the largest item that fits one message.
        int big = msg_data_size + 300, edge = msg_data_size - 2 - 15;
        for (int i = 0; i < 200; i++) pads.push_back(i % 7 == 3 ? big : i % 11 == 5 ? edge : i % 13 == 6 ? edge + 1 : 30);
        std::vector<GotRow> got;
        int err = -1;
        uint64_t qid = 0;
        uint16_t pstep = 10;
        ASSERT_TRUE(on_server([&] {
            qid = next_qid();
            auto rs = make_results(qid, 20, 1, 1);
            EjResult* r = rs[0];
            ProducerEj* p = make_job<ProducerEj>(qid, pstep, 20, EJM_SINGLE, 0, nullptr, me_pe(0), 0, nullptr);
            p->pads = pads;
            p->fail_at = c.fail_at;
            reg_ejector(p);
            XVector<EjeNode> jobs;
            jobs.add(EjeNode{(uint16_t)my_node_id, pstep, 0});
            fire_ejectors(jobs, qid);
            err = error_of([&] {
                for (;;) {
                    if (c.stop_after >= 0 && (int)got.size() == c.stop_after) {
                        r->early_end = 1;
                        break;
                    }
                    SRow* row = r->get_srow(1);
                    if (!row) break;
                    got.push_back(read_row(row, 0));
                }
            });
            drop_job(r);
            jobs.clear();
        }));
        // The producer ends in every case: an early end closes its pipe.
        EXPECT_TRUE(eventually([&] { return get_data_ej(qid, pstep, 0) == nullptr; }));
        size_t want_rows = c.stop_after >= 0 ? (size_t)c.stop_after : c.fail_at >= 0 ? 0 : pads.size();
        if (c.fail_at >= 0) {
            EXPECT_EQ(err, ERR_NO_SUPPORT);
            // Rows of messages sent before the error may come first; never
            // more than were made before it.
            EXPECT_LE(got.size(), (size_t)c.fail_at);
        } else {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(got.size(), want_rows);
        }
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(got[i].v, (int64_t)i + 1) << "row order";
            EXPECT_EQ(got[i].pad, pads[i]);
            EXPECT_TRUE(got[i].pad_ok);
        }
    }
}

// ---- cancelling ----------------------------------------------------------------------

TEST_F(EjobInproc, CancelEndsEveryJobOfTheQuery) {
    // Producer -> pass -> result at window 1: after a few rows both jobs
    // wait (for credit or input) until the cancel ends them.
    eje_wind_num = 1;
    for (bool fired : {true, false}) {
        SCOPED_TRACE(fired ? "running jobs" : "jobs never started");
        uint64_t qid = 0;
        int before = 0, after = -1, rows = 0;
        ASSERT_TRUE(on_server([&] {
            before = ej_registered_num();
            qid = next_qid();
            auto rs = make_results(qid, 30, 1, 1);
            PassEj* f = make_job<PassEj>(qid, 20, 30, 1, me_pe(0));
            ProducerEj* p = make_job<ProducerEj>(qid, 10, 20, EJM_SINGLE, 0, nullptr, me_pe(0), 0, nullptr);
            p->endless = true;
            reg_ejector(f);
            reg_ejector(p);
            XVector<EjeNode> jobs;
            jobs.add(EjeNode{(uint16_t)my_node_id, 10, 0});
            jobs.add(EjeNode{(uint16_t)my_node_id, 20, 0});
            if (fired) {
                fire_ejectors(jobs, qid);
                for (; rows < 3; rows++) ASSERT_NE(rs[0]->get_srow(1), nullptr);
            }
            PE pe{(uint16_t)my_node_id, 0, 0};
            cancel_ejectors(jobs, 1, &pe, qid);
            // Every cancelled job has left the registry and sent its
            // receipt: nothing of the query but the result is left.
            after = ej_registered_num();
            EXPECT_EQ(get_data_ej(qid, 10, 0), nullptr);
            EXPECT_EQ(get_data_ej(qid, 20, 0), nullptr);
            drop_job(rs[0]);
            jobs.clear();
        }));
        EXPECT_EQ(after, before + 1);
    }
}

TEST_F(EjobInproc, CancelWaitsForMoreThan255Jobs) {
    enum { JOBS = 300 };
    uint64_t qid = next_qid();
    std::vector<DataEj*> js;
    std::atomic<bool> go{false};
    std::atomic<int> queued{0};
    // The jobs run one after the other: job k is queued only once job k - 1
    // has left the registry, so a cancel that stopped counting early would
    // return while most of them are still registered.
    std::thread helper([&] {
        if (!eventually([&] { return go.load(); })) return;
        for (DataEj* j : js) {
            if (!eventually([&] { return __atomic_load_n(&j->err_idx, __ATOMIC_ACQUIRE) == EJ_ERR_CANCELLED; }))
                return;
        }
        for (int k = 0; k < JOBS; k++) {
            uint16_t prev_step = (uint16_t)(40 + (k - 1) / 256);
            uint8_t prev_lpu = (uint8_t)((k - 1) % 256);
            if (k > 0 && !eventually([&] { return get_data_ej(qid, prev_step, prev_lpu) == nullptr; })) return;
            add_task(TASK_EJE, js[k], 2, js[k]->partition);
            queued++;
        }
    });
    int left = -1;
    ASSERT_TRUE(on_server([&] {
        for (int k = 0; k < JOBS; k++) {
            WaitEj* j = make_job<WaitEj>(qid, (uint16_t)(40 + k / 256), (uint8_t)(k % 256));
            j->started = 1;  // queued by the helper only
            reg_ejector(j);
            js.push_back(j);
        }
        go = true;
        XVector<EjeNode> none;
        PE pe{(uint16_t)my_node_id, 0, 0};
        cancel_ejectors(none, 1, &pe, qid);
        left = 0;
        for (int k = 0; k < JOBS; k++)
            if (get_data_ej(qid, (uint16_t)(40 + k / 256), (uint8_t)(k % 256))) left++;
    }));
    helper.join();
    EXPECT_EQ(queued.load(), JOBS);
    EXPECT_EQ(left, 0);
}

// ---- node death ------------------------------------------------------------------------

TEST_F(EjobInproc, ADeadRootNodeEndsItsQueries) {
    const uint16_t dead = 9;
    uint64_t remote_q = make_query_id(dead, 77);
    uint64_t local_q = next_qid();
    int result_err = -1;
    bool local_kept = false;
    ASSERT_TRUE(on_server([&] {
        // A job of a query started on the dead node, never started.
        WaitEj* orphan = make_job<WaitEj>(remote_q, 5, 0);
        reg_ejector(orphan);
        // A WITH-query job of that query: dropped at once.
        WaitEj* with = make_job<WaitEj>(remote_q, 6, 0);
        with->type = EJ_WITH_QRY;
        reg_ejector(with);
        // A local query's result fed from the dead node, and one that is not.
        auto rs = make_results(local_q, 50, 2, 1);
        PE from_dead{dead, 0, 0};
        rs[0]->pes = &from_dead;
        rs[0]->pes_num = 1;
        eje_on_node_dead(dead);
        EXPECT_EQ(get_data_ej(remote_q, 6, 0), nullptr);
        result_err = error_of([&] { rs[0]->get_srow(1); });
        local_kept = rs[1]->err_idx == 0;
        rs[0]->pes = nullptr;
        rs[0]->pes_num = 0;
        drop_job(rs[0]);
        drop_job(rs[1]);
    }));
    EXPECT_EQ(result_err, EJ_ERR_NODE_LOST);
    EXPECT_TRUE(local_kept);
    // The orphan ran, saw the error and left.
    EXPECT_TRUE(eventually([&] { return get_data_ej(remote_q, 5, 0) == nullptr; }));
}

// ---- killed threads ------------------------------------------------------------------------

TEST_F(EjobInproc, AKilledThreadLeavesItsJobWait) {
    // A reader waiting for input nobody sends, and a canceller waiting for
    // a receipt that never comes (its job was marked started but is never
    // run): a kill ends both waits.
    for (bool cancel_wait : {false, true}) {
        SCOPED_TRACE(cancel_wait ? "waiting for cancel receipts" : "waiting for input");
        std::atomic<Thd*> waiter{nullptr};
        int err = -1;
        uint64_t qid = next_qid();
        std::thread killer([&] {
            int want = cancel_wait ? THD_ST_EJ_CANCEL : THD_ST_EJ_INPUT;
            if (!eventually([&] { Thd* t = waiter.load(); return t && t->state == want; })) return;
            kill_trans_thd(waiter.load(), 0);
        });
        ASSERT_TRUE(on_server([&] {
            auto rs = make_results(qid, 20, 1, 1);
            WaitEj* stuck = nullptr;
            if (cancel_wait) {
                stuck = make_job<WaitEj>(qid, 5, 0);
                stuck->started = 1;  // aborted by the cancel, never run: no receipt
                reg_ejector(stuck);
            }
            waiter = curr_thd();
            err = error_of([&] {
                if (cancel_wait) {
                    XVector<EjeNode> none;
                    PE pe{(uint16_t)my_node_id, 0, 0};
                    cancel_ejectors(none, 1, &pe, qid);
                } else {
                    rs[0]->get_srow(1);
                }
            });
            drop_job(rs[0]);
            if (stuck) drop_job(stuck);
        }));
        killer.join();
        // The input wait raises the abort error; the cancel wait returns.
        EXPECT_EQ(err, cancel_wait ? 0 : ERR_ABORT);
    }
}

// ---- layouts ---------------------------------------------------------------------------

std::mutex cap_mu;
std::vector<std::vector<uint8_t>> captured;

void capture(MsgBuff* m) {
    std::lock_guard<std::mutex> l(cap_mu);
    for (MsgBuff* b = m; b; b = b->next) captured.emplace_back(b->data(), b->data() + b->head.len);
}
void capture_take(MsgBuff* m) {
    capture(m);
    free_udp_buff(m);
}

// The real handlers back (the same checks ejob.cpp's make).
void restore_handlers() {
    set_msg_handler(55, deliver_eje_data);
    set_msg_handler(56, [](MsgBuff* m) {
        if (m->head.len >= sizeof(MsgEjeEnd)) on_msg_eje_end((MsgEjeEnd*)m->data());
    });
    set_msg_handler(57, [](MsgBuff* m) {
        if (m->head.len >= sizeof(MsgEjeRpt)) on_msg_eje_recpt((MsgEjeRpt*)m->data());
    });
    set_msg_handler(58, [](MsgBuff* m) {
        if (m->head.len >= sizeof(MsgEjeSig)) on_msg_eje_signal((MsgEjeSig*)m->data());
    });
    set_msg_handler(59, [](MsgBuff* m) {
        if (m->head.len >= sizeof(MsgEjeCancelResp)) on_msg_eje_cancel_resp((MsgEjeCancelResp*)m->data());
    });
    set_msg_handler(60, [](MsgBuff* m) {
        if (m->head.len >= sizeof(MsgEjeErr)) on_msg_eje_error((MsgEjeErr*)m->data());
    });
}

// Expected bytes: the kind at 2, sender and target at 6 and 8, the length
// at 16, then the fields from 24 on.
struct Want {
    std::vector<uint8_t> b;
    explicit Want(int kind, uint32_t len) : b(len, 0) {
        b[2] = (uint8_t)kind;
        put(6, 2, (uint64_t)(uint16_t)my_node_id);
        put(8, 2, (uint64_t)(uint16_t)my_node_id);
        put(16, 4, len);
    }
    Want& put(int off, int w, uint64_t v) {
        for (int i = 0; i < w; i++) b[(size_t)off + i] = (uint8_t)(v >> (8 * i));
        return *this;
    }
    Want& bytes(int off, const std::string& s) {
        memcpy(&b[(size_t)off], s.data(), s.size());
        return *this;
    }
};

// The transport's own bytes (CRC, gates, send count, fragments, sequence)
// are left out of the comparison.
void expect_layout(const std::vector<uint8_t>& got, const Want& want, const char* what) {
    ASSERT_EQ(got.size(), want.b.size()) << what;
    for (size_t i = 0; i < got.size(); i++) {
        bool transport = i < 2 || (i >= 3 && i < 6) || (i >= 10 && i < 16) || (i >= 20 && i < 24);
        if (!transport) {
            EXPECT_EQ(got[i], want.b[i]) << what << " byte " << i;
        }
    }
}

TEST_F(EjobInproc, MessagesMatchTheirLayoutsByteForByte) {
    const uint64_t Q = 0x0102030405060708ull;
    int big = msg_data_size + 10;
    {
        std::lock_guard<std::mutex> l(cap_mu);
        captured.clear();
    }
    ASSERT_TRUE(on_server([&] {
        set_msg_handler(55, capture_take);
        for (int k = 56; k <= 60; k++) set_msg_handler(k, capture);
        // A job at step 3, unit 2, feeding input 1 of step 5 on unit 4.
        ProducerEj* j = make_job<ProducerEj>(Q, 3, 5, EJM_SINGLE, 0, nullptr, me_pe(4), 0, nullptr, 2);
        j->eject_data(0, "abc", 3);
        std::string row((size_t)big, 'r');
        j->eject_data(0, row.data(), big);  // the pending buffer first, then the large row
        j->early_end = 1;
        j->end_eject();
        XVector<EjeNode> jobs;
        jobs.add(EjeNode{(uint16_t)my_node_id, 7, 3});
        fire_ejectors(jobs, Q);
        send_cancel_receipt((uint16_t)my_node_id, Q, 0x1122334455667788ull);
        j->eject_error(3, 1125);
        // Data for no job: answered with a closing receipt.
        MsgBuff* d = alloc_udp_lbuff(0);
        memset(d->data(), 0, 48);
        MsgEjeData* dh = (MsgEjeData*)d->data();
        dh->head.kind = 55;
        dh->head.len = 42;
        dh->head.src = (uint16_t)my_node_id;
        dh->query_id = Q;
        dh->src_step = 9;
        dh->aim_step = 11;
        dh->out_no = 6;
        dh->src_lpu = 1;
        dh->aim_lpu = 2;
        dh->aim_input = 1;
        deliver_eje_data(d);
        restore_handlers();
        jobs.clear();
        delete j;
    }));
    std::lock_guard<std::mutex> l(cap_mu);
    ASSERT_EQ(captured.size(), 8u);
    auto data_head = [&](Want& w) {
        w.put(24, 8, Q).put(32, 2, 3).put(34, 2, 5).put(36, 2, 0).put(38, 1, 2).put(39, 1, 4).put(40, 2, 1);
    };
    Want small(55, 47);
    data_head(small);
    small.put(42, 2, 3).bytes(44, "abc");
    expect_layout(captured[0], small, "kind 55");
    int first_piece = msg_data_size - 2;
    Want first(55, 44 + (uint32_t)first_piece);
    data_head(first);
    first.put(42, 2, (uint64_t)big).bytes(44, std::string((size_t)first_piece, 'r'));
    expect_layout(captured[1], first, "kind 55, first buffer of a large row");
    Want rest(55, 42 + (uint32_t)(big - first_piece));
    data_head(rest);
    rest.bytes(42, std::string((size_t)(big - first_piece), 'r'));
    expect_layout(captured[2], rest, "kind 55, second buffer");
    Want end(56, 48);
    end.put(24, 8, Q).put(32, 2, 3).put(34, 2, 5).put(36, 1, 2).put(37, 1, 4).put(38, 2, 1).put(40, 1, 1);
    expect_layout(captured[3], end, "kind 56");
    Want sig(58, 48);
    sig.put(24, 8, Q).put(32, 2, 7).put(36, 1, 3).put(40, 4, 11);
    expect_layout(captured[4], sig, "kind 58");
    Want cr(59, 40);
    cr.put(24, 8, Q).put(32, 8, 0x1122334455667788ull);
    expect_layout(captured[5], cr, "kind 59");
    Want err(60, 40);
    err.put(24, 8, Q).put(32, 2, 3).put(34, 2, 5).put(36, 1, 4).put(37, 1, 3).put(38, 2, 1125);
    expect_layout(captured[6], err, "kind 60");
    Want rpt(57, 40);
    rpt.put(24, 8, Q).put(32, 2, 9).put(34, 2, 6).put(36, 1, 1).put(37, 1, 1);
    expect_layout(captured[7], rpt, "kind 57");
}

TEST_F(EjobInproc, HashedItemsCarryTheirHash) {
    const uint64_t Q = next_qid();
    {
        std::lock_guard<std::mutex> l(cap_mu);
        captured.clear();
    }
    ASSERT_TRUE(on_server([&] {
        set_msg_handler(55, capture_take);
        set_msg_handler(56, capture);
        PE pe{(uint16_t)my_node_id, 1, 0};
        ProducerEj* j = make_job<ProducerEj>(Q, 3, 5, EJM_ALL_HASH, 1, &pe, 0, 0, nullptr);
        j->eject_data(0, 0xA1B2C3D4u, "xyz", 3);
        j->end_eject();
        restore_handlers();
        delete j;
    }));
    std::lock_guard<std::mutex> l(cap_mu);
    ASSERT_EQ(captured.size(), 2u);
    Want w(55, 51);
    w.put(24, 8, Q).put(32, 2, 3).put(34, 2, 5).put(38, 1, 0).put(39, 1, 1).put(40, 2, 1);
    w.put(42, 4, 0xA1B2C3D4u).put(46, 2, 3).bytes(48, "xyz");
    expect_layout(captured[0], w, "hashed kind 55");
}

// A reader that needs the producer's hash over a producer that sends none
// is refused, never fed misread or no rows; a plain reader takes every row
// of a hashed stream. A large row (several buffers) is among them.
TEST_F(EjobInproc, AReaderOfTheOtherFormGetsEveryRowOrAnError) {
    enum { ROWS = 300 };
    struct Case {
        uint8_t mode;
        bool hashed_reader;
        int err;  // of the read; 0: every row in order
    } cases[] = {
        {EJM_ROTATE, true, ERR_DATA_FORMAT},   {EJM_ALL, true, ERR_DATA_FORMAT},
        {EJM_SINGLE, true, ERR_DATA_FORMAT},   {EJM_ROTATE_HASH, false, 0},
        {EJM_ALL_HASH, true, 0},               {EJM_ROTATE, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.hashed_reader ? ", hashed reader" : ", plain reader"));
        std::vector<GotRow> got;
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            uint64_t qid = next_qid();
            PE pe{(uint16_t)my_node_id, 0, 0};
            auto rs = make_results(qid, 20, 1, 1);
            ProducerEj* p = make_job<ProducerEj>(qid, 10, 20, c.mode, 1, &pe, me_pe(0), 0, nullptr);
            // Many one-column rows share a buffer (misread, the first item
            // passed for an empty row that swallowed the next ones), then a
            // large row and a few more. Four messages at most: within the
            // window, so no credit is waited for.
            std::vector<char> buf(MAX_ROW_LEN + 16);
            for (int i = 1; i <= ROWS; i++) {
                int len = (int)buf.size();
                SRow* r;
                if (i == ROWS - 2) {
                    r = row_of(i, msg_data_size + 50, false, buf, len);
                } else {
                    LMVar cell{};
                    set_i8(&cell, i);
                    r = make_srow(&cell, 1, buf.data(), len);
                }
                curr_thd()->cur_srow = r;
                p->eject_srow(nullptr, r, len);
            }
            curr_thd()->cur_srow = nullptr;
            p->end_eject();
            err = error_of([&] { got = drain(rs[0], c.hashed_reader); });
            drop_job(rs[0]);
            delete p;
        }));
        EXPECT_EQ(err, c.err);
        if (c.err) continue;
        ASSERT_EQ(got.size(), (size_t)ROWS);
        for (int i = 0; i < ROWS; i++) {
            EXPECT_EQ(got[(size_t)i].v, i + 1);
            EXPECT_TRUE(got[(size_t)i].pad_ok);
        }
    }
}

// ---- malformed messages ---------------------------------------------------------------

MsgBuff* data_msg(uint64_t qid, uint16_t aim_step, uint16_t input, const std::vector<uint8_t>& items,
                  uint16_t src_step = 1, uint16_t out_no = 0) {
    MsgBuff* m = alloc_udp_lbuff(0);
    memset(m->data(), 0, EJ_DATA_HEAD);
    MsgEjeData* h = (MsgEjeData*)m->data();
    h->head.kind = 55;
    h->head.frag_cnt = 1;
    h->head.src = (uint16_t)my_node_id;
    h->head.len = (uint32_t)(EJ_DATA_HEAD + items.size());
    h->query_id = qid;
    h->src_step = src_step;
    h->aim_step = aim_step;
    h->out_no = out_no;
    h->aim_input = input;
    memcpy(m->data() + EJ_DATA_HEAD, items.data(), items.size());
    return m;
}

std::vector<uint8_t> item(const std::vector<uint8_t>& row, int claimed_len = -1) {
    uint16_t n = (uint16_t)(claimed_len >= 0 ? claimed_len : (int)row.size());
    std::vector<uint8_t> out = {(uint8_t)n, (uint8_t)(n >> 8)};
    out.insert(out.end(), row.begin(), row.end());
    return out;
}

TEST_F(EjobInproc, MalformedMessagesAreRefused) {
    std::vector<char> buf(256);
    int len = 0;
    SRow* good = row_of(1, 4, false, buf, len);
    std::vector<uint8_t> row((uint8_t*)good, (uint8_t*)good + len);
    std::vector<uint8_t> lying = row;
    lying[2 + 1] = 200;  // offsets that run past the row
    struct Case {
        const char* what;
        std::vector<uint8_t> items;
        int err;  // of the result's read
    } reads[] = {
        {"a good row", item(row), 0},
        {"an item longer than the message", item(row, (int)row.size() + 40), ERR_DATA_FORMAT},
        {"a cut item length", {7}, ERR_DATA_FORMAT},
        {"a row whose offsets run past it", item(lying), ERR_DATA_FORMAT},
        {"a row shorter than its header", item({0x80, 0x00}), ERR_DATA_FORMAT},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.what);
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            auto rs = make_results(q, 20, 1, 1);
            msg_handler1(data_msg(q, 20, 1, c.items));
            rs[0]->inputs[0].producers = 0;  // the end: the read stops after the items
            err = error_of([&] {
                while (rs[0]->get_srow(1)) {
                }
            });
            drop_job(rs[0]);
        }));
        EXPECT_EQ(err, c.err);
    }
    // Indexes out of range: data for input 0 or 2 of a one-input job gets a
    // closing receipt; a receipt for a pipe the job lacks, short control
    // messages and an error without an index change nothing else.
    ASSERT_TRUE(on_server([&] {
        uint64_t q = next_qid();
        auto rs = make_results(q, 20, 1, 1);
        ProducerEj* p = make_job<ProducerEj>(q, 1, 20, EJM_SINGLE, 0, nullptr, me_pe(0), 0, nullptr);
        reg_ejector(p);
        msg_handler1(data_msg(q, 20, 2, item(row)));
        EXPECT_EQ(p->outputs[0].closed, 1) << "input 2 of a one-input job";
        p->outputs[0].closed = 0;
        msg_handler1(data_msg(q, 20, 0, item(row)));
        EXPECT_EQ(p->outputs[0].closed, 1) << "input 0";
        uint8_t credits = p->outputs[0].credits;
        MsgBuff* r = alloc_udp_lbuff(0);
        memset(r->data(), 0, 40);
        MsgEjeRpt* rp = (MsgEjeRpt*)r->data();
        rp->head.kind = 57;
        rp->head.len = 40;
        rp->query_id = q;
        rp->step = 1;
        rp->out_no = 3;  // the job has one pipe
        msg_handler1(r);
        EXPECT_EQ(p->outputs[0].credits, credits);
        for (int k = 56; k <= 60; k++) {
            MsgBuff* s = alloc_udp_lbuff(0);
            memset(s->data(), 0, 48);
            s->head.kind = (uint8_t)k;
            s->head.len = 30;  // shorter than every control message
            MsgEjeEnd* e = (MsgEjeEnd*)s->data();
            e->query_id = q;
            e->aim_step = 20;
            e->aim_input = 1;
            msg_handler1(s);
        }
        EXPECT_EQ(rs[0]->inputs[0].producers, 1);
        EXPECT_EQ(rs[0]->err_idx, 0);
        MsgBuff* e = alloc_udp_lbuff(0);
        memset(e->data(), 0, 40);
        MsgEjeErr* em = (MsgEjeErr*)e->data();
        em->head.kind = 60;
        em->head.len = 40;
        em->query_id = q;
        em->aim_step = 20;
        em->level = 3;
        em->index = 0;
        msg_handler1(e);
        EXPECT_NE(rs[0]->err_idx, 0) << "an error without an index still ends the job";
        drop_job(rs[0]);
        unreg_ejector(p);
        delete p;
        // Operation 27 with a cut payload is answered with an error.
        int32_t me = my_node_id;
        uint8_t payload[8] = {};
        int32_t got = 0;
        EXPECT_EQ(error_of([&] { rmc_call(&me, 1, RMC_CANCEL_EJECTOR, payload, 8, &got, 4, 4, RMC_STRICT); }),
                  ERR_DATA_FORMAT);
    }));
}

TEST_F(EjobInproc, AnErrorMessageOfAnyLevelFailsTheRead) {
    // A level outside 2 to 9 (a notice would only be recorded, and the read
    // would end as if the input had ended) is taken as an error.
    for (int level : {0, 1, 3, 4, 200}) {
        SCOPED_TRACE("level " + std::to_string(level));
        int err = -1;
        ASSERT_TRUE(on_server([&] {
            uint64_t q = next_qid();
            auto rs = make_results(q, 20, 1, 1);
            MsgBuff* e = alloc_udp_lbuff(0);
            memset(e->data(), 0, 40);
            MsgEjeErr* em = (MsgEjeErr*)e->data();
            em->head.kind = 60;
            em->head.len = 40;
            em->query_id = q;
            em->aim_step = 20;
            em->level = (uint8_t)level;
            em->index = (int16_t)ERR_NO_SUPPORT;
            msg_handler1(e);
            err = error_of([&] { rs[0]->get_srow(1); });
            drop_job(rs[0]);
        }));
        EXPECT_EQ(err, (int)ERR_NO_SUPPORT);
    }
}

// ---- the collector over the job layer ------------------------------------------------------

// The collector's child: its run makes one producer job per processing
// element on this node, each sending `rows` rows (the second one fails
// before row fail_at when that is not -1).
class FanOut : public Scan {
  public:
    int rows = 0;
    int fail_at = -1;
    FanOut() : Scan(900, sizeof(ScanWork)) {
        target_num = 2;
        step = 5;
        degree = 2;
    }
    int32_t run(char*, uint64_t qid, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode, int32_t,
                Eval**, XVector<EjeNode>& jobs, XVector<EjeNode>*) override {
        for (int k = 0; k < pe_num; k++) {
            uint32_t single = (uint32_t)aim.node_id | (uint32_t)aim.unit << 16;
            ProducerEj* p = make_job<ProducerEj>(qid, step, aim_step, (uint8_t)mode, 0, nullptr, single, 0, nullptr,
                                                 pes[k].unit);
            p->pads.assign((size_t)rows, 12);
            if (k == 1) p->fail_at = fail_at;
            reg_ejector(p);
            jobs.add(EjeNode{pes[k].node_id, step, pes[k].unit});
        }
        return pe_num;
    }
};

TEST_F(EjobInproc, TheCollectorReadsRealJobs) {
    struct Case {
        const char* what;
        int rows;
        int stop_after;  // -1: read to the end
        int fail_at;
        size_t want_rows;
        int want_err;
    } cases[] = {
        {"every row", 300, -1, -1, 600, 0},
        {"a stop after a few rows cancels the rest", 5000, 3, -1, 3, 0},
        {"an error in one job reaches the statement", 300, -1, 100, 0, ERR_NO_SUPPORT},
    };
    eje_wind_num = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t got = 0;
        int err = -1, before = -1, after = -2;
        ASSERT_TRUE(on_server([&] {
            before = ej_registered_num();
            Thd* t = curr_thd();
            t->work_area_size = 0;
            MemCtx* mem = curr_mem();
            FanOut* child = new (mc_alloc0(mem, sizeof(FanOut))) FanOut();
            child->rows = c.rows;
            child->fail_at = c.fail_at;
            Eval** targets = (Eval**)mc_alloc0(mem, sizeof(Eval*));
            targets[0] = make_scan_data(mem, child, 0, TYPE_I8);
            EjCollector* coll = new (mc_alloc0(mem, sizeof(EjCollector))) EjCollector(child, 1, targets);
            std::vector<char> work((size_t)t->work_area_size + 8);
            err = error_of([&] {
                // Two units of this node, whatever the table holds.
                PE* pes = (PE*)mc_alloc0(mem, 2 * sizeof(PE));
                pes[0] = PE{(uint16_t)my_node_id, 0, 0};
                pes[1] = PE{(uint16_t)my_node_id, 1, 0};
                coll->init(work.data(), next_qid(), 2, pes);
                coll->begin(work.data());
                while ((c.stop_after < 0 || (int)got < c.stop_after) && coll->next(work.data())) got++;
                coll->stop(work.data());
            });
            coll->clean(work.data());
            after = ej_registered_num();
        }));
        EXPECT_EQ(err, c.want_err);
        if (!c.want_err) {
            EXPECT_EQ(got, c.want_rows);
        }
        // A stop cancels the jobs and waits for their receipts, which they
        // send once out of the registry: none is left when the operator lets
        // go. Jobs that ended on their own (every row read, or an error)
        // leave the registry after their last message, which the operator
        // may read first: they leave it soon after.
        if (c.stop_after >= 0) EXPECT_EQ(after, before);
        else EXPECT_TRUE(eventually([&] { return ej_registered_num() == before; }));
    }
}

// ---- creation requests ------------------------------------------------------------------

enum { OP_MAKE = 51, RMC_OP_MAKE = 57 };  // numbers no operation of this build serves

// The stand-in kind's fields after the head: i32 rows, i32 the unit whose
// build fails (-1 none), i32 a byte count the build allocates first.
DataEj* build_made(MsgReader& r, EjHead& h, void*) {
    int32_t rows = r.i4();
    int32_t fail_unit = r.i4();
    int32_t scratch = r.i4();
    if (scratch > 0) mc_alloc(curr_mem(), (uint32_t)scratch);
    if (fail_unit == h.lpu) lm_raise(3, ERR_NO_SUPPORT);
    ProducerEj* j = ej_new<ProducerEj>(h.query_id, h.step, h.aim_step, h.eje_mode, h.pe_num, h.pes, h.single_pe,
                                       h.key_num, h.keys, h.lpu);
    j->pads.assign((size_t)rows, 10);
    return j;
}

void rfc_make(MsgReader& in, MsgWriter&, MsgBuff*) {
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    ej_build(in, h, EJ_RFC, build_made, nullptr);
}

void rmc_make(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t* alen) {
    MsgReader r(p, len);
    EjHead h;
    ej_get_head_targets(r, h, EJ_RMC);
    ej_build_local(r, h, build_made, nullptr);
    *alen = 0;
}

EjHead head_of(uint64_t qid, int n, const PE* pes) {
    EjHead h{};
    h.single_pe = me_pe(0);
    h.query_id = qid;
    h.step = 10;
    h.aim_step = 20;
    h.lpu = 3;
    h.aim_input = 1;
    h.eje_mode = EJM_SINGLE;
    h.pe_num = n;
    h.pes = pes;
    return h;
}

void make_request(MsgWriter& w, int kind, const EjHead& h, int rows, int fail_unit, int scratch = 0) {
    w.begin(kind);
    ej_put_head(nullptr, w, h, kind == 46 ? EJ_RFC : EJ_RMC);
    w.put_i4(rows);
    w.put_i4(fail_unit);
    w.put_i4(scratch);
}

class EjCreate : public EjobInproc {
  protected:
    void SetUp() override {
        EjobInproc::SetUp();
        set_rfc_op(OP_MAKE, rfc_make);
        set_rmc_op(RMC_OP_MAKE, rmc_make);
    }
};

TEST_F(EjCreate, RequestsBuildIdleJobsThatRunWhenFired) {
    std::vector<GotRow> got;
    bool idle = false, own_ctx = false, distinct = false;
    ASSERT_TRUE(on_server([&] {
        uint64_t qid = next_qid();
        auto rs = make_results(qid, 20, 1, 3);
        // One job by the single-node call, two by the multi-node call.
        MsgWriter w;
        PE dest{(uint16_t)my_node_id, 3, 0};
        make_request(w, 46, head_of(qid, 0, nullptr), 4, -1);
        rfc_cre_job(dest, OP_MAKE, w);
        PE pes[2] = {{(uint16_t)my_node_id, 0, 0}, {(uint16_t)my_node_id, 2, 0}};
        MsgWriter w2;
        make_request(w2, 49, head_of(qid, 2, pes), 4, -1);
        rmc_cre_job(pes, 2, RMC_OP_MAKE, w2);
        DataEj* a = get_data_ej(qid, 10, 3);
        DataEj* b = get_data_ej(qid, 10, 0);
        DataEj* c = get_data_ej(qid, 10, 2);
        ASSERT_TRUE(a && b && c);
        idle = !a->started && !b->started && !c->started;
        own_ctx = a->own_mem && b->own_mem && c->own_mem;
        distinct = b->own_mem != c->own_mem && b->outputs[0].node == (uint16_t)my_node_id;
        XVector<EjeNode> jobs;
        for (uint8_t l : {3, 0, 2}) jobs.add(EjeNode{(uint16_t)my_node_id, 10, l});
        fire_ejectors(jobs, qid);
        got = drain(rs[0], false);
        drop_job(rs[0]);
        jobs.clear();
    }));
    EXPECT_TRUE(idle);
    EXPECT_TRUE(own_ctx);
    EXPECT_TRUE(distinct);
    EXPECT_EQ(got.size(), 12u);
}

TEST_F(EjCreate, AFailedBuildLeavesNothingBehind) {
    int64_t grew = -1;
    int rfc_err = 0, rmc_err = 0;
    bool first_gone = false;
    ASSERT_TRUE(on_server([&] {
        BinMem* pool = (BinMem*)ej_job_pool();
        // Warm the pool once, then 100 failing builds of 200 KB each: a
        // context left behind would keep every one.
        for (int i = 0; i <= 100; i++) {
            if (i == 1) grew = pool->held;
            MsgWriter w;
            PE dest{(uint16_t)my_node_id, 3, 0};
            make_request(w, 46, head_of(next_qid(), 0, nullptr), 1, 3, 200000);
            rfc_err = error_of([&] { rfc_cre_job(dest, OP_MAKE, w); });
        }
        grew = pool->held - grew;
        // The multi-node form: the second unit fails, the first job goes.
        uint64_t qid = next_qid();
        PE pes[2] = {{(uint16_t)my_node_id, 0, 0}, {(uint16_t)my_node_id, 2, 0}};
        MsgWriter w;
        make_request(w, 49, head_of(qid, 2, pes), 1, 2);
        rmc_err = error_of([&] { rmc_cre_job(pes, 2, RMC_OP_MAKE, w); });
        first_gone = get_data_ej(qid, 10, 0) == nullptr && get_data_ej(qid, 10, 2) == nullptr;
    }));
    EXPECT_EQ(rfc_err, ERR_NO_SUPPORT);
    EXPECT_EQ(rmc_err, ERR_NO_SUPPORT);
    EXPECT_TRUE(first_gone);
    EXPECT_LT(grew, 4 * 1024 * 1024) << "bytes the failed builds kept";
}

TEST_F(EjCreate, BadHeadsAreAnsweredWithAnError) {
    struct Case {
        const char* what;
        std::function<void(MsgWriter&)> write;  // after kind 46
    };
    auto head = [](MsgWriter& w, int32_t mode, int16_t charset, uint16_t input, int32_t n, uint16_t bytes) {
        w.put_u2((uint16_t)my_node_id);
        w.put_u1(0);
        w.put_u1(0);
        w.put_u8(next_qid());
        w.put_u2(10);
        w.put_u2(20);
        w.put_u1(3);
        w.put_u2(input);
        w.put_i2(charset);
        w.put_i4(mode);
        w.put_i4(n);
        w.put_u2(bytes);
        for (int i = 0; i < n && bytes; i++) {
            w.put_u2((uint16_t)my_node_id);
            w.put_u2(0);
        }
    };
    auto tail = [](MsgWriter& w, int32_t keys, int32_t projs, uint8_t flag) {
        w.put_i4(keys);
        w.put_i4(projs);
        w.put_u1(flag);
        w.put_i2(0);  // no filter
        w.put_i4(1);
        w.put_i4(-1);
        w.put_i4(0);
    };
    Case cases[] = {
        {"a mode above 9", [&](MsgWriter& w) { head(w, 12, 0, 1, 0, 0), tail(w, 0, 0, 0); }},
        {"a character set outside the table", [&](MsgWriter& w) { head(w, 6, 99, 1, 0, 0), tail(w, 0, 0, 0); }},
        {"target input 0 for a job with an output", [&](MsgWriter& w) { head(w, 6, 0, 0, 0, 0), tail(w, 0, 0, 0); }},
        {"a target list whose length is not 4 per element", [&](MsgWriter& w) { head(w, 4, 0, 1, 2, 4), tail(w, 0, 0, 0); }},
        {"a negative target count", [&](MsgWriter& w) { head(w, 4, 0, 1, -1, 0), tail(w, 0, 0, 0); }},
        {"a key count past the message", [&](MsgWriter& w) { head(w, 6, 0, 1, 0, 0), tail(w, 100000, 0, 0); }},
        {"a negative output count", [&](MsgWriter& w) { head(w, 6, 0, 1, 0, 0), tail(w, 0, -5, 0); }},
        {"a presence flag other than 0 or 1", [&](MsgWriter& w) { head(w, 6, 0, 1, 0, 0), tail(w, 0, 0, 7); }},
        {"a head cut short", [&](MsgWriter& w) { w.put_u2((uint16_t)my_node_id); w.put_u1(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = -1, before = -1, after = -2;
        ASSERT_TRUE(on_server([&] {
            before = ej_registered_num();
            MsgWriter w;
            w.begin(46);
            c.write(w);
            PE dest{(uint16_t)my_node_id, 3, 0};
            err = error_of([&] { rfc_cre_job(dest, OP_MAKE, w); });
            after = ej_registered_num();
        }));
        EXPECT_EQ(err, ERR_DATA_FORMAT);
        EXPECT_EQ(after, before);
    }
}

TEST_F(EjCreate, AHeadWithExpressionsNeedsTheCodec) {
    int err = -1;
    DataEj* made = nullptr;
    int keys = -1;
    ASSERT_TRUE(on_server([&] {
        uint64_t qid = next_qid();
        Eval* key = make_field_val_col(curr_mem(), 0, TYPE_I8);
        EjHead h = head_of(qid, 0, nullptr);
        h.key_num = 1;
        h.keys = &key;
        MsgWriter w;
        w.begin(46);
        err = error_of([&] {
            ej_put_head(nullptr, w, h, EJ_RFC);
            w.put_i4(1);
            w.put_i4(-1);
            w.put_i4(0);
            PE dest{(uint16_t)my_node_id, 3, 0};
            rfc_cre_job(dest, OP_MAKE, w);
        });
        if (err) w.discard();
        made = get_data_ej(qid, 10, 3);
        if (made) {
            keys = made->key_num;
            drop_job(made);
        }
    }));
    if (err) {
        // Without the expression codec the request is refused before it is
        // sent: no job.
        EXPECT_EQ(err, ERR_NO_SUPPORT);
        EXPECT_EQ(made, nullptr);
    } else {
        EXPECT_EQ(keys, 1);
    }
}

}  // namespace
