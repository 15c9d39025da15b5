// The index-source job of a partition build on a server booted in the test
// program, created through pipe op 43 (both halves: the stub and the
// handler on the road a remote call takes): it streams the leaf rows of
// every row its store's scan sees, deleted rows gone, NULL keys kept, in
// key order, to its input of the receiving job; malformed requests are
// refused with nothing registered. The picking operations (34: index
// entries, 35: word entries) and the preload operation (62) through the
// same road: sorted entries, their edge cases and malformed requests. The
// messages of the slot schedule: an answer counts only for a running
// schedule, an outstanding slot and from the node that slot went to; a
// malformed build request is answered with its error and builds nothing;
// one from a node that is not alive is not answered. The preparation of a
// global-partition build: the simple index routes on the reading side as
// the index it describes, malformed streams and preparations are refused
// with no file left, prepared files hold their partition's rows in key
// order, a handle is checked and taken once, by the source that streams
// its file, and a release or the death of the building node drops what a
// build left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "cluster/jobs/ibuild_ej.h"
#include "cluster/jobs/ibuild_prep.h"
#include "cluster/jobs/ibuild_sched.h"
#include "cluster/msg.h"
#include "charset/charset.h"
#include "cluster/jobs/seq_ej.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_pick.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xlist.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/query_id.h"
#include "storage/index/btlet.h"
#include "storage/index/ftidx.h"
#include "storage/row.h"
#include "storage/store_report.h"
#include "storage/vfile.h"
#include "catalog/partition.h"
#include "storage/store.h"
#include "storage/tablet.h"
#include "tests/support/cluster/test_jobs.h"
#include "tests/support/inproc_server.h"
#include "types/core/ttype.h"

namespace {

enum { SYSDBA = 1, ROWS = 40 };

uint64_t next_qid() {
    static std::atomic<uint64_t> seq{47000};
    return make_query_id((uint16_t)my_node_id, seq++);
}

int error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const LMEx&) {
        return curr_thd()->err_index;
    }
    return 0;
}

class IbuildEjInproc : public testing::Test {
protected:
    static bool up;
    static uint32_t heap_store;
    static int32_t b_type;
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_ibej_", "", nullptr));
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("CREATE TABLE IBEJ_T(A INT, B VARCHAR(20))", 0)) lm_raise0();
                      for (int i = 1; i <= ROWS; i++) {
                          std::string b = i % 10 == 3 ? "NULL" : "'b" + std::to_string(i % 13) + "'";
                          std::string s = "INSERT INTO IBEJ_T VALUES(" + std::to_string(i) + "," + b + ")";
                          if (!exec_sql(s.c_str(), 0)) lm_raise0();
                      }
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      if (!exec_sql("DELETE FROM IBEJ_T WHERE MOD(A, 7) = 0", 0)) lm_raise0();
                  }),
                  0);
        ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                      Table* t = open_table(1, "IBEJ_T", 0, -1);
                      if (!t) lm_raise0();
                      uint16_t node = 0;
                      uint32_t split = 0;
                      get_major_info(t->gsto_no, node, heap_store, split);
                      b_type = (int32_t)t->fields[1].type->type_id;
                  }),
                  0);
        ASSERT_NE(heap_store, 0u);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
};
bool IbuildEjInproc::up = false;
uint32_t IbuildEjInproc::heap_store = 0;
int32_t IbuildEjInproc::b_type = 0;

// The key of a one-column leaf row ("-" for NULL).
std::string key_of(const char* row, int len) {
    int16_t off;
    memcpy(&off, row + 10, 2);
    if (off <= 0) return "-";
    return std::string(row + off, (size_t)(len - off));
}

TEST_F(IbuildEjInproc, ASourceStreamsTheVisibleRowsInKeyOrder) {
    std::vector<std::string> got, want;
    for (int i = 1; i <= ROWS; i++)
        if (i % 7) want.push_back(i % 10 == 3 ? "-" : "b" + std::to_string(i % 13));
    // Ascending, NULL after every key.
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
        if (a == "-" || b == "-") return b == "-" && a != "-";
        return a < b;
    });
    int left = -1;
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  uint64_t q = next_qid();
                  EjResult* r = make_job<EjResult>(q, (uint16_t)2, (uint8_t)0);
                  r->inputs[0].producers = 1;
                  r->started = 1;
                  reg_ejector(r);
                  int before = ej_registered_num();
                  try {
                      XVector<Tablet> tabs;
                      tabs.add(Tablet{(uint16_t)my_node_id, heap_store});
                      int32_t col = 1, type = b_type;
                      uint16_t kt = (uint16_t)b_type;
                      EXPECT_EQ(rpc_cre_isrc_scan_ej((uint16_t)my_node_id, (uint32_t)(uint16_t)my_node_id, q, 0, 1, 1,
                                                     &col, &type, &kt, tabs, 0, 1),
                                1);
                      while (SRow* row = r->get_srow(1)) {
                          int len = 0;
                          const char* d = srow_col_data(row, 0, &len);
                          ASSERT_NE(d, nullptr);
                          got.push_back(key_of(d, len));
                      }
                      tabs.clear();
                  } catch (...) {
                      drop_job(r);
                      throw;
                  }
                  drop_job(r);
                  // The source leaves the registry once it has ended.
                  for (int i = 0; i < 500 && ej_registered_num() >= before; i++) usleep(10000);
                  left = ej_registered_num() - (before - 1);
              }),
              0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(left, 0);
}

// A full-text source: one one-item word row per distinct word of a row's
// text (the words of B, upper-cased), in word order, then row position.
TEST_F(IbuildEjInproc, AFullTextSourceStreamsWordRowsInWordOrder) {
    std::vector<std::string> want;
    for (int i = 1; i <= ROWS; i++)
        if (i % 7 && i % 10 != 3) want.push_back("B" + std::to_string(i % 13));
    std::sort(want.begin(), want.end());
    std::vector<std::string> got;
    std::vector<long long> poss;
    bool ordered = true;
    int left = -1;
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  uint64_t q = next_qid();
                  EjResult* r = make_job<EjResult>(q, (uint16_t)2, (uint8_t)0);
                  r->inputs[0].producers = 1;
                  r->started = 1;
                  reg_ejector(r);
                  int before = ej_registered_num();
                  try {
                      XVector<Tablet> tabs;
                      tabs.add(Tablet{(uint16_t)my_node_id, heap_store});
                      int32_t col = 1, type = b_type;
                      uint16_t kt = (uint16_t)b_type;
                      IsrcText text;
                      text.word_len = 2;
                      EXPECT_EQ(rpc_cre_isrc_scan_ej((uint16_t)my_node_id, (uint32_t)(uint16_t)my_node_id, q, 0, 1, 1,
                                                     &col, &type, &kt, tabs, 0, 1, ISRC_FULLTEXT, text),
                                1);
                      while (SRow* row = r->get_srow(1)) {
                          int len = 0;
                          const char* d = srow_col_data(row, 0, &len);
                          ASSERT_NE(d, nullptr);
                          ASSERT_EQ(ftl_items(d), 1);
                          ASSERT_EQ(len, 2 + ftl_wlen(d) + FT_ITEM);
                          std::string w(ftl_word(d), (size_t)ftl_wlen(d));
                          long long pos;
                          memcpy(&pos, d + 2 + w.size(), 8);
                          int16_t occ;
                          memcpy(&occ, d + 2 + w.size() + 8, 2);
                          EXPECT_EQ(occ, 1);
                          if (!got.empty() && got.back() == w && poss.back() >= pos) ordered = false;
                          got.push_back(w);
                          poss.push_back(pos);
                      }
                      tabs.clear();
                  } catch (...) {
                      drop_job(r);
                      throw;
                  }
                  drop_job(r);
                  // The source leaves the registry once it has ended (on its
                  // own thread, after the last row arrived): the next test
                  // counts the registry's jobs.
                  for (int i = 0; i < 500 && ej_registered_num() >= before; i++) usleep(10000);
                  left = ej_registered_num() - (before - 1);
              }),
              0);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(left, 0);
}

TEST_F(IbuildEjInproc, MalformedRequestsAreRefused) {
    auto i32 = [](RpcPipe* p, int32_t v) { rpc_send(p, &v, 4); };
    // A request written field by field: unit, form, index kind, key count
    // and the first column as given, then the store list.
    auto raw = [&](int32_t unit, int32_t form, int32_t kind, int32_t keys, int32_t col, int32_t stores) {
        ej_pipe_call(
            (uint16_t)my_node_id, RPC_CRE_ISRC_SCAN_EJ,
            [&](RpcPipe* p) {
                uint32_t target = (uint32_t)(uint16_t)my_node_id;
                uint64_t q = next_qid(), none = 0;
                rpc_send(p, &target, 4);
                rpc_send(p, &q, 8);
                i32(p, unit);
                i32(p, 1);
                i32(p, form);
                i32(p, kind);
                rpc_send(p, &none, 8);  // no transaction
                i32(p, keys);
                for (int32_t j = 0; j < keys && j < 2; j++) {
                    i32(p, col);
                    i32(p, b_type);
                    uint16_t kt = (uint16_t)b_type;
                    rpc_send(p, &kt, 2);
                }
                i32(p, stores);
                for (int32_t j = 0; j < stores && j < 2; j++) i32(p, (int32_t)heap_store);
            },
            4);
    };
    struct Case {
        const char* what;
        int32_t unit, form, kind, keys, col, stores;
    } cases[] = {
        {"an unknown form", 0, 3, 0, 1, 1, 1},
        {"the prepared-file form of a bitmap index with a file never issued", 0, 2, 1, 1, 1, 1},
        {"an index kind without sources", 0, 1, 3, 1, 1, 1},
        {"no key column", 0, 1, 0, 0, 1, 1},
        {"more key columns than an index has", 0, 1, 0, 65, 1, 1},
        {"a negative column", 0, 1, 0, 1, -2, 1},
        {"a unit past 255", 300, 1, 0, 1, 1, 1},
        {"a negative store count", 0, 1, 0, 1, 1, -1},
    };
    for (const Case& c : cases) {
        int err = -1, before = 0, after = 0;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      before = ej_registered_num();
                      err = error_of([&] { raw(c.unit, c.form, c.kind, c.keys, c.col, c.stores); });
                      clear_thd_error();
                      after = ej_registered_num();
                  }),
                  0)
            << c.what;
        EXPECT_EQ(err, 578) << c.what;
        EXPECT_EQ(after, before) << c.what;
    }
    // A full-text request: one key column, then word length, vocabulary
    // name and LOB flag.
    auto ft = [&](int32_t keys, int32_t word_len, const std::string& voc, uint8_t lob) {
        ej_pipe_call(
            (uint16_t)my_node_id, RPC_CRE_ISRC_SCAN_EJ,
            [&](RpcPipe* p) {
                uint32_t target = (uint32_t)(uint16_t)my_node_id;
                uint64_t q = next_qid(), none = 0;
                rpc_send(p, &target, 4);
                rpc_send(p, &q, 8);
                i32(p, 0);
                i32(p, 1);
                i32(p, 1);
                i32(p, ISRC_FULLTEXT);
                rpc_send(p, &none, 8);
                i32(p, keys);
                for (int32_t j = 0; j < keys; j++) {
                    i32(p, 1);
                    i32(p, b_type);
                    uint16_t kt = (uint16_t)b_type;
                    rpc_send(p, &kt, 2);
                }
                i32(p, word_len);
                i32(p, (int32_t)voc.size());
                if (!voc.empty()) rpc_send(p, voc.data(), (int)voc.size());
                rpc_send(p, &lob, 1);
                i32(p, 1);
                i32(p, (int32_t)heap_store);
            },
            4);
    };
    struct FtCase {
        const char* what;
        int32_t keys, word_len;
        const char* voc;
        uint8_t lob;
        int want;
    } ft_cases[] = {
        {"two key columns", 2, 2, "", 0, 578},
        {"no vocabulary and no word length", 1, 0, "", 0, 578},
        {"a LOB flag of 2", 1, 2, "", 2, 578},
        {"a vocabulary name that is no identifier", 1, 0, "../V", 0, 578},
        {"a vocabulary this node has not", 1, 0, "NOSUCHVOC", 0, 1064},
    };
    for (const FtCase& c : ft_cases) {
        int err = -1, before = 0, after = 0;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      before = ej_registered_num();
                      err = error_of([&] { ft(c.keys, c.word_len, c.voc, c.lob); });
                      clear_thd_error();
                      after = ej_registered_num();
                  }),
                  0)
            << c.what;
        EXPECT_EQ(err, c.want) << c.what;
        EXPECT_EQ(after, before) << c.what;
    }
}

}  // namespace

namespace {

// Reads a picking reply to its end: each entry's columns through fn.
template <class F>
void read_entries(RpcPipe* p, F fn) {
    std::vector<char> buf(70000);
    try {
        while (int32_t len = rpc_pick_next(p, buf.data(), (int32_t)buf.size())) fn((const SRow*)buf.data(), len);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

// A request written by body, then its reply's first u16: the error index
// the serving node answered, 0 when it answered.
int answer_of(uint16_t op, const std::function<void(RpcPipe*)>& body) {
    return error_of([&] {
        RpcPipe* p = rpc_begin((uint16_t)my_node_id, op);
        try {
            body(p);
            rpc_flush(p);
            int32_t v = 0;
            rpc_read(p, &v, 2);
        } catch (...) {
            rpc_abort(p);
            throw;
        }
        rpc_abort(p);
    });
}

}  // namespace

TEST_F(IbuildEjInproc, PickingOpsStreamSortedEntries) {
    std::vector<std::string> want_keys, want_words;
    for (int i = 1; i <= ROWS; i++)
        if (i % 7) {
            want_keys.push_back(i % 10 == 3 ? "-" : "b" + std::to_string(i % 13));
            if (i % 10 != 3) want_words.push_back("B" + std::to_string(i % 13));
        }
    std::sort(want_keys.begin(), want_keys.end(), [](const std::string& a, const std::string& b) {
        if (a == "-" || b == "-") return b == "-" && a != "-";
        return a < b;
    });
    std::sort(want_words.begin(), want_words.end());
    std::vector<std::string> keys, words, none;
    bool positions_ascend = true;
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  MemCtx* m = curr_mem();
                  uint16_t me = (uint16_t)my_node_id;
                  XVector<Tablet> tabs;
                  tabs.add(Tablet{me, heap_store});
                  Eval* ex[2] = {make_field_val_col(m, 1, (TypeID)b_type), make_field_val_col(m, PSEUDO_ROWPOS, TYPE_I8)};
                  TypeID kt = (TypeID)b_type;
                  try {
                      read_entries(rpc_pick_idx_data(me, 1, ex, &kt, tabs, 0, 1, nullptr), [&](const SRow* r, int) {
                          int len = 0;
                          const char* d = srow_col_data(r, 0, &len);
                          keys.push_back(d ? std::string(d, (size_t)len) : "-");
                      });
                      // No store: only the end marker.
                      read_entries(rpc_pick_idx_data(me, 1, ex, &kt, tabs, 0, 0, nullptr),
                                   [&](const SRow*, int) { none.push_back("?"); });
                      long long last = -1;
                      std::string last_word;
                      read_entries(rpc_pick_ftidx_data(me, false, nullptr, 2, ex, tabs, 0, 1, nullptr),
                                   [&](const SRow* r, int) {
                                       int len = 0, plen = 0;
                                       const char* d = srow_col_data(r, 0, &len);
                                       const char* pos = srow_col_data(r, 1, &plen);
                                       ASSERT_TRUE(d && pos && len >= 4 && plen == 8);
                                       uint16_t head[2];
                                       memcpy(head, d, 4);
                                       EXPECT_EQ(head[0], 1);  // occurrences
                                       ASSERT_EQ(head[1], len - 4);
                                       std::string w(d + 4, (size_t)head[1]);
                                       long long p;
                                       memcpy(&p, pos, 8);
                                       if (w == last_word && p <= last) positions_ascend = false;
                                       last_word = w;
                                       last = p;
                                       words.push_back(w);
                                   });
                  } catch (...) {
                      tabs.clear();
                      throw;
                  }
                  tabs.clear();
              }),
              0);
    EXPECT_EQ(keys, want_keys);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(words, want_words);
    EXPECT_TRUE(positions_ascend);
}

TEST_F(IbuildEjInproc, PreloadStartsUpToFourTasks) {
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  uint16_t me = (uint16_t)my_node_id;
                  XVector<Tablet> tabs;
                  for (int i = 0; i < 10; i++) tabs.add(Tablet{me, heap_store});
                  // A store this node has not: its task ends there, logged.
                  tabs.add(Tablet{me, 0x7FFFFFF0u});
                  try {
                      struct {
                          int32_t first, count, want;
                      } cases[] = {{0, 0, 1}, {0, 3, 3}, {0, 10, 4}, {10, 1, 1}, {0, 11, 4}};
                      for (auto& c : cases)
                          EXPECT_EQ(rpc_preload_store_block(me, tabs, c.first, c.count), c.want) << c.count;
                  } catch (...) {
                      tabs.clear();
                      throw;
                  }
                  tabs.clear();
              }),
              0);
    // The server goes on serving after the failed list.
    ASSERT_EQ(on_server_in_db(SYSDBA, [] {
                  if (!exec_sql("SELECT COUNT(*) FROM IBEJ_T", 0)) lm_raise0();
              }),
              0);
}

TEST_F(IbuildEjInproc, MalformedPickingRequestsAreRefused) {
    auto i32 = [](RpcPipe* p, int32_t v) { rpc_send(p, &v, 4); };
    // Op 34: key count, the first type id, whether the key expression is
    // absent, the store count.
    auto pick = [&](int32_t n, int32_t type, bool absent, int32_t stores) {
        return [=](RpcPipe* p) {
            uint64_t none = 0;
            rpc_send(p, &none, 8);
            rpc_send_charset(p);
            i32(p, n);
            for (int32_t j = 0; j < n && j < 2; j++) i32(p, type);
            MemCtx* m = curr_mem();
            for (int32_t j = 0; j <= n && j < 3; j++)
                rpc_send_eval(nullptr, p, absent && j == 0 ? nullptr : make_field_val_col(m, 1, (TypeID)b_type), true);
            rpc_send_eval(nullptr, p, nullptr, true);
            i32(p, stores);
        };
    };
    // Op 35: text count, LOB flag, vocabulary name, word length.
    auto ft = [&](int32_t n, uint8_t lob, const std::string& voc, int32_t word_len) {
        return [=](RpcPipe* p) {
            uint64_t none = 0;
            rpc_send(p, &none, 8);
            rpc_send_charset(p);
            i32(p, n);
            rpc_send(p, &lob, 1);
            i32(p, (int32_t)voc.size());
            if (!voc.empty()) rpc_send(p, voc.data(), (int)voc.size());
            i32(p, word_len);
            MemCtx* m = curr_mem();
            for (int32_t j = 0; j < 2; j++) rpc_send_eval(nullptr, p, make_field_val_col(m, 1, (TypeID)b_type), true);
            rpc_send_eval(nullptr, p, nullptr, true);
            i32(p, 1);
            i32(p, (int32_t)heap_store);
        };
    };
    struct Case {
        const char* what;
        uint16_t op;
        std::function<void(RpcPipe*)> body;
        int want;
    } cases[] = {
        {"no key column", OP_PICK_IDX_DATA, pick(0, b_type, false, 0), 578},
        {"more key columns than an index has", OP_PICK_IDX_DATA, pick(65, b_type, false, 0), 578},
        {"a type id that names no type", OP_PICK_IDX_DATA, pick(1, 500, false, 0), 578},
        {"an absent key expression", OP_PICK_IDX_DATA, pick(1, b_type, true, 0), 578},
        {"a negative store count", OP_PICK_IDX_DATA, pick(1, b_type, false, -1), 578},
        {"a store this node has not", OP_PICK_IDX_DATA,
         [&](RpcPipe* p) {
             pick(1, b_type, false, 1)(p);
             i32(p, 0x7FFFFFF0);
         },
         847},
        {"two texts", OP_PICK_FTIDX_DATA, ft(2, 0, "", 2), 578},
        {"a LOB flag of 2", OP_PICK_FTIDX_DATA, ft(1, 2, "", 2), 578},
        {"a vocabulary name past 128 bytes", OP_PICK_FTIDX_DATA, ft(1, 0, std::string(129, 'V'), 0), 578},
        {"a vocabulary name that is no identifier", OP_PICK_FTIDX_DATA, ft(1, 0, "../V", 0), 578},
        {"no vocabulary and no word length", OP_PICK_FTIDX_DATA, ft(1, 0, "", 0), 578},
        {"a vocabulary this node has not", OP_PICK_FTIDX_DATA, ft(1, 0, "NOSUCHVOC", 0), 1064},
        {"a negative preload count", OP_PRELOAD_STORE_BLOCK, [&](RpcPipe* p) { i32(p, -1); }, 578},
        {"a preload count past a request", OP_PRELOAD_STORE_BLOCK, [&](RpcPipe* p) { i32(p, (1 << 20) + 1); }, 578},
    };
    for (const Case& c : cases) {
        int err = -1;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      err = answer_of(c.op, c.body);
                      clear_thd_error();
                  }),
                  0)
            << c.what;
        EXPECT_EQ(err, c.want) << c.what;
    }
}

// ---- the slot schedule's messages ----

namespace {

template <class T>
void put_at(uint8_t* d, size_t at, T v) {
    memcpy(d + at, &v, sizeof v);
}

// A message of kind k from node src, its bytes from offset 24 laid out by
// fill, len bytes in all.
MsgBuff* message(int k, uint16_t src, uint32_t len, const std::function<void(uint8_t*)>& fill) {
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* d = m->data();
    memset(d, 0, 512);
    d[2] = (uint8_t)k;
    m->head.src = src;
    m->head.dst = (uint16_t)my_node_id;
    m->head.len = len;
    fill(d);
    return m;
}

// The schedule's outstanding slots once they stop changing (answers
// arrive on task threads, which a loaded machine may hold for seconds: the
// wait for want ends at 30 s), with its worst error.
int32_t settled(uint64_t id, int32_t want, int32_t* level, int32_t* err) {
    for (int i = 0; i < 3000 && ibuild_test_state(id, level, err) != want; i++) usleep(10 * 1000);
    usleep(50 * 1000);
    return ibuild_test_state(id, level, err);
}

}  // namespace

TEST_F(IbuildEjInproc, AnswersCountOnlyForTheirOwnOutstandingSlot) {
    const uint16_t me = (uint16_t)my_node_id;
    const uint16_t nodes[2] = {me, me};
    struct Case {
        const char* what;
        uint16_t src;
        int id_form;  // 0 the schedule's id, 1 another generation, 2 another entry
        int32_t slot;
        uint32_t len;
        int32_t level;
        int32_t want_pending;  // of the two slots
        int32_t want_level;
    } cases[] = {
        {"a built slot", me, 0, 0, 48, 0, 1, 0},
        {"a failed slot", me, 0, 1, 48, 3, 1, 3},
        {"another generation", me, 1, 0, 48, 3, 2, 0},
        {"another entry", me, 2, 0, 48, 3, 2, 0},
        {"a node the slot was not sent to", 9, 0, 0, 48, 3, 2, 0},
        {"a slot past the schedule", me, 0, 2, 48, 3, 2, 0},
        {"a negative slot", me, 0, -1, 48, 3, 2, 0},
        {"a short answer", me, 0, 0, 44, 3, 2, 0},
        {"a level out of range", me, 0, 0, 48, 12, 1, 3},
    };
    for (const Case& c : cases) {
        uint64_t id = ibuild_test_open(2, nodes);
        uint64_t sent = c.id_form == 1 ? id + 1 : c.id_form == 2 ? id + (1ull << 32) : id;
        MsgBuff* m = message(MSG_IDX_FIN, c.src, c.len, [&](uint8_t* d) {
            put_at<uint64_t>(d, 24, sent);
            put_at<int32_t>(d, 32, c.slot);
            put_at<int32_t>(d, 36, c.level);
            put_at<int32_t>(d, 40, c.level ? ERR_DATA_FORMAT : 0);
        });
        on_msg_idx_fin(m);
        free_udp_buff(m);
        int32_t level = -1, err = -1;
        EXPECT_EQ(ibuild_test_state(id, &level, &err), c.want_pending) << c.what;
        EXPECT_EQ(level, c.want_level) << c.what;
        ibuild_test_close(id);
        EXPECT_EQ(ibuild_test_state(id, &level, &err), -1) << c.what;
    }
    // A second answer for a slot already answered changes nothing.
    uint64_t id = ibuild_test_open(2, nodes);
    for (int32_t level : {0, 3}) {
        MsgBuff* m = message(MSG_IDX_FIN, me, 48, [&](uint8_t* d) {
            put_at<uint64_t>(d, 24, id);
            put_at<int32_t>(d, 32, 0);
            put_at<int32_t>(d, 36, level);
            put_at<int32_t>(d, 40, level ? ERR_DATA_FORMAT : 0);
        });
        on_msg_idx_fin(m);
        free_udp_buff(m);
    }
    int32_t level = -1, err = -1;
    EXPECT_EQ(ibuild_test_state(id, &level, &err), 1);
    EXPECT_EQ(level, 0);
    ibuild_test_close(id);
    EXPECT_EQ(ibuild_schedules_running(), 0);
}

TEST_F(IbuildEjInproc, MalformedBuildRequestsAreAnsweredWithTheirError) {
    const uint16_t me = (uint16_t)my_node_id;
    // A request of one key column whose fields are then spoiled one by one.
    struct Case {
        const char* what;
        uint16_t src;
        std::function<void(uint8_t*, uint32_t&)> spoil;
        bool answered;
        int32_t err = ERR_DATA_FORMAT;
    } cases[] = {
        {"shorter than its head", me, [](uint8_t*, uint32_t& len) { len = 100; }, true},
        {"no key", me, [](uint8_t* d, uint32_t&) { put_at<int32_t>(d, 112, 0); }, true},
        {"65 keys", me, [](uint8_t* d, uint32_t&) { put_at<int32_t>(d, 112, 65); }, true},
        {"one byte past its fields", me, [](uint8_t*, uint32_t& len) { len += 1; }, true},
        {"a name of 129 bytes", me,
         [](uint8_t* d, uint32_t& len) {
             put_at<uint16_t>(d, 122, 129);
             len += 129;
         },
         true},
        {"an R-tree index", me, [](uint8_t* d, uint32_t&) { put_at<int32_t>(d, 92, 1); }, true},
        {"no sources", me, [](uint8_t* d, uint32_t&) { put_at<int32_t>(d, 108, 0); }, true},
        {"no head let", me, [](uint8_t* d, uint32_t&) { put_at<uint32_t>(d, 100, 0); }, true},
        {"a flag of 2", me, [](uint8_t* d, uint32_t&) { d[96] = 2; }, true},
        {"a negative column", me, [](uint8_t* d, uint32_t&) { put_at<int32_t>(d, 128, -1); }, true},
        {"no such character set", me, [](uint8_t* d, uint32_t&) { put_at<int32_t>(d, 76, 99999); }, true},
        {"a transaction rooted outside the table", me,
         [](uint8_t* d, uint32_t&) {
             put_at<uint64_t>(d, 40, 77);
             put_at<uint16_t>(d, 56, 999);
         },
         true},
        {"a full-text index of two keys", me,
         [](uint8_t* d, uint32_t& len) {
             put_at<int32_t>(d, 92, 2);
             put_at<int32_t>(d, 112, 2);
             len += 10;
         },
         true},
        {"prepared files and a table partition's stores", me,
         [](uint8_t* d, uint32_t& len) {
             put_at<uint16_t>(d, 126, 1);
             put_at<uint16_t>(d, 138, 1);
             len += 12;
         },
         true},
        {"a bitmap index's prepared file that was never issued", me,
         [](uint8_t* d, uint32_t& len) {
             put_at<int32_t>(d, 92, 3);
             put_at<uint32_t>(d, 104, 0);
             put_at<uint16_t>(d, 126, 1);
             put_at<uint16_t>(d, 138, 1);
             len += 12;
         },
         true, 578},
        {"a prepared file of node 0", me,
         [](uint8_t* d, uint32_t& len) {
             put_at<uint32_t>(d, 104, 0);
             put_at<uint16_t>(d, 126, 1);
             len += 12;
         },
         true},
        {"a prepared file whose handle no node issued", me,
         [](uint8_t* d, uint32_t& len) {
             put_at<uint32_t>(d, 104, 0);
             put_at<uint16_t>(d, 126, 1);
             put_at<uint16_t>(d, 138, 1);
             put_at<uint64_t>(d, 142, 0x0001000700000005ull);
             len += 12;
         },
         true, 578},
        // A node that is not alive gets no answer and nothing is built.
        {"from a node not alive", 9, [](uint8_t*, uint32_t&) {}, false},
    };
    for (const Case& c : cases) {
        const uint16_t nodes[1] = {c.src};
        uint64_t id = ibuild_test_open(1, nodes);
        uint32_t len = 128 + 10;
        MsgBuff* m = message(MSG_BLD_IDX, c.src, len, [&](uint8_t* d) {
            put_at<uint64_t>(d, 24, id);
            put_at<int32_t>(d, 76, (int32_t)lm_charset_utf8_general_ci.index);
            put_at<uint32_t>(d, 100, 1);
            put_at<uint32_t>(d, 104, 1);
            put_at<int32_t>(d, 108, 1);
            put_at<int32_t>(d, 112, 1);
            put_at<int32_t>(d, 132, TYPE_I4);
            c.spoil(d, len);
        });
        m->head.len = len;
        EXPECT_EQ(on_server_in_db(SYSDBA, [&] { on_msg_bld_idx(m); }), 0) << c.what;
        free_udp_buff(m);
        int32_t level = -1, err = -1;
        EXPECT_EQ(settled(id, c.answered ? 0 : 1, &level, &err), c.answered ? 0 : 1) << c.what;
        if (c.answered) {
            EXPECT_EQ(level, 3) << c.what;
            EXPECT_EQ(err, c.err) << c.what;
        }
        ibuild_test_close(id);
    }
    EXPECT_EQ(ibuild_schedules_running(), 0);
}

// ---- the preparation of a global-partition build ----

namespace {

enum { OP_SINDEX_ECHO = 56, NULLV = 0x7fffffff, PREP_ROWS = 60 };

// A range-partitioned and a hash-partitioned global index over GP_T.
void make_gp_table() {
    static bool made = false;
    if (made) return;
    if (!exec_sql("CREATE TABLE GP_T(A INT, B INT, C VARCHAR(20))", 0)) lm_raise0();
    for (int i = 1; i <= PREP_ROWS; i++) {
        std::string b = i % 11 == 0 ? "NULL" : std::to_string(i % 30);
        std::string s = "INSERT INTO GP_T VALUES(" + std::to_string(i) + "," + b + ",'c" + std::to_string(i % 7) + "')";
        if (!exec_sql(s.c_str(), 0)) lm_raise0();
    }
    if (!exec_sql("CREATE INDEX GP_R ON GP_T (B) GLOBAL PARTITION BY RANGE (B) PARTITIONS (R1 VALUES LESS THAN (10), "
                  "R2 VALUES LESS THAN (20), R3 VALUES LESS THAN (MAXVALUES))",
                  0))
        lm_raise0();
    if (!exec_sql("CREATE INDEX GP_H ON GP_T (C) GLOBAL PARTITION BY HASH (A) PARTITIONS 3", 0)) lm_raise0();
    // A list index over a table of GP_T's columns with no rows: GP_T's rows
    // fit none of its partitions but two.
    if (!exec_sql("CREATE TABLE GP_U(A INT, B INT, C VARCHAR(20))", 0)) lm_raise0();
    if (!exec_sql("CREATE INDEX GP_L ON GP_U (B) GLOBAL PARTITION BY LIST (B) PARTITIONS (L3 VALUES (3), L5 VALUES "
                  "(5))",
                  0))
        lm_raise0();
    made = true;
}

// The test op: a simple index, then i32 column, i32 n and n values of that
// column (NULLV: NULL); answers the rebuilt descriptor's shape and the
// partition it routes each value to.
void sindex_echo(RpcPipe* p) {
    Index* ix = rpc_read_simple_index(p);
    int32_t col = 0, n = 0;
    rpc_read(p, &col, 4);
    rpc_read(p, &n, 4);
    std::vector<int32_t> out = {ix->key_num, ix->parti.parti_type, ix->parti.parti_num, ix->parti.parti_key_num,
                                ix->parti.subparti_type, ix->keys[0].col_no, ix->keys[0].eval ? 1 : 0,
                                ix->table->field_num};
    Record* rec = make_record(curr_mem(), ix->table->field_num);
    for (int32_t i = 0; i < n; i++) {
        int32_t v = 0;
        rpc_read(p, &v, 4);
        memset(rec_cells(rec), 0, sizeof(LMVar) * (size_t)rec->col_num);
        if (v != NULLV) set_i4(&rec_cells(rec)[col], v);
        out.push_back(get_parti_no(ix, rec));
    }
    rpc_send(p, out.data(), (int)(4 * out.size()));
}

Table* gp_table() {
    Table* t = open_table(1, "GP_T", 0, -1);
    if (!t) lm_raise0();
    return t;
}

// Every leaf row of a prepared file, in file order.
std::vector<std::string> file_rows(VFile* f) {
    std::vector<std::string> rows;
    vf_seek(f, 0, 0);
    for (;;) {
        uint16_t len = 0;
        if (vf_read(f, &len, 2) != 2) break;
        std::string r(len, '\0');
        vf_read(f, r.data(), len);
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

TEST_F(IbuildEjInproc, TheSimpleIndexRoutesAsTheIndexItDescribes) {
    ASSERT_EQ(on_server_in_db(SYSDBA, [] { set_rpc_op(OP_SINDEX_ECHO, sindex_echo); }), 0);
    struct Case {
        const char* index;
        int32_t col;
        std::vector<int32_t> values;
    } cases[] = {
        // Around each bound, and NULL, which a range group places above them.
        {"GP_R", 1, {-5, 0, 9, 10, 19, 20, 1000, NULLV}},
        // A hash group sends no bounds; NULL hashes as no bytes.
        {"GP_H", 0, {1, 2, 3, 17, 100, -4, NULLV}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> got, want;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      make_gp_table();
                      Table* t = gp_table();
                      Index* ix = get_index(t, c.index);
                      if (!ix) lm_raise0();
                      want = {ix->key_num, ix->parti.parti_type, ix->parti.parti_num, ix->parti.parti_key_num, 0,
                              ix->keys[0].col_no, 0, t->field_num};
                      Record* rec = make_record(curr_mem(), t->field_num);
                      for (int32_t v : c.values) {
                          memset(rec_cells(rec), 0, sizeof(LMVar) * (size_t)rec->col_num);
                          if (v != NULLV) set_i4(&rec_cells(rec)[c.col], v);
                          want.push_back(get_parti_no(ix, rec));
                      }
                      RpcPipe* p = rpc_begin((uint16_t)my_node_id, OP_SINDEX_ECHO);
                      try {
                          rpc_send_simple_index(p, ix, t);
                          int32_t n = (int32_t)c.values.size();
                          rpc_send(p, &c.col, 4);
                          rpc_send(p, &n, 4);
                          rpc_send(p, c.values.data(), 4 * n);
                          rpc_flush(p);
                          got.resize(want.size());
                          rpc_read(p, got.data(), (int)(4 * got.size()));
                      } catch (...) {
                          rpc_abort(p);
                          throw;
                      }
                      rpc_stop(p);
                  }),
                  0)
            << c.index;
        EXPECT_EQ(got, want) << c.index;
    }

    // Streams written field by field, spoiled one field at a time.
    struct Stream {
        int32_t cols = 3, keys = 1, key_col = 1, ptype = 3, pkeys = 1, pkey = 0, pnum = 3, stype = 0;
        uint8_t desc = 0;
        int8_t refs = 0;
        int32_t bound_cols = 1;
    };
    auto write = [](RpcPipe* p, const Stream& s) {
        auto i32 = [&](int32_t v) { rpc_send(p, &v, 4); };
        i32(s.cols);
        for (int32_t i = 0; i < s.cols && i < 3; i++) i32(TYPE_I4);
        i32(s.keys);
        for (int32_t j = 0; j < s.keys && j < 2; j++) {
            uint16_t kt = TYPE_I4;
            rpc_send(p, &kt, 2);
        }
        for (int32_t j = 0; j < s.keys && j < 2; j++) {
            uint8_t rec[56] = {};
            memcpy(rec, &s.key_col, 4);
            int32_t ty = TYPE_I4;
            memcpy(rec + 4, &ty, 4);
            rec[34] = s.desc;
            rec[35] = (uint8_t)s.refs;
            rpc_send(p, rec, 56);
            rpc_send_eval(nullptr, p, nullptr, false);
        }
        i32(s.ptype);
        i32(s.pkeys);
        for (int32_t i = 0; i < s.pkeys && i < 2; i++) i32(s.pkey);
        i32(s.pnum);
        if (s.ptype == 1) {
            // One bound key of bound_cols cells, each the value 5.
            uint16_t n = (uint16_t)s.bound_cols;
            rpc_send(p, &n, 2);
            for (int32_t i = 0; i < s.bound_cols; i++) {
                uint16_t type = TYPE_I4, mark = 0;
                rpc_send(p, &type, 2);
                rpc_send(p, &mark, 2);
                LMVar v{};
                set_i4(&v, 5);
                rpc_send_var(p, &v);
            }
        }
        i32(s.stype);
        i32(0);  // the echo's column and count
        i32(0);
    };
    struct Bad {
        const char* what;
        std::function<void(Stream&)> spoil;
        int want;
    } bads[] = {
        {"a well-formed stream", [](Stream&) {}, 0},
        {"a range group of one bound", [](Stream& s) { s.ptype = 1, s.pnum = 1; }, 0},
        {"no column", [](Stream& s) { s.cols = 0; }, 578},
        {"more columns than a table has", [](Stream& s) { s.cols = 40000; }, 578},
        {"no key", [](Stream& s) { s.keys = 0; }, 578},
        {"65 keys", [](Stream& s) { s.keys = 65; }, 578},
        {"a key column past the table's", [](Stream& s) { s.key_col = 3; }, 578},
        {"a descending flag of 2", [](Stream& s) { s.desc = 2; }, 578},
        {"an expression over 8 columns", [](Stream& s) { s.refs = 8; }, 578},
        {"an unpartitioned group", [](Stream& s) { s.ptype = 0; }, 578},
        {"a partition type of 4", [](Stream& s) { s.ptype = 4; }, 578},
        {"no partition key", [](Stream& s) { s.pkeys = 0; }, 578},
        {"33 partition keys", [](Stream& s) { s.pkeys = 33; }, 578},
        {"a partition key past the table's", [](Stream& s) { s.pkey = 3; }, 578},
        {"no partition", [](Stream& s) { s.pnum = 0; }, 578},
        {"more partitions than a table has", [](Stream& s) { s.pnum = (1 << 20) + 1; }, 578},
        {"a bound of 33 cells", [](Stream& s) { s.ptype = 1, s.pnum = 1, s.bound_cols = 33; }, 578},
        {"a sub-partition type of 5", [](Stream& s) { s.stype = 5; }, 578},
    };
    for (const Bad& b : bads) {
        Stream st;
        b.spoil(st);
        int err = -1;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      err = answer_of(OP_SINDEX_ECHO, [&](RpcPipe* p) { write(p, st); });
                      clear_thd_error();
                  }),
                  0)
            << b.what;
        EXPECT_EQ(err, b.want) << b.what;
    }
}

TEST_F(IbuildEjInproc, PreparedFilesHoldTheirPartitionsRowsInKeyOrder) {
    // The rows of each range partition of GP_R: B below 10, below 20, the
    // rest with the NULLs.
    size_t want[3] = {0, 0, 0};
    for (int i = 1; i <= PREP_ROWS; i++) want[i % 11 == 0 ? 2 : i % 30 < 10 ? 0 : i % 30 < 20 ? 1 : 2]++;
    std::vector<std::vector<std::string>> got(3);
    int32_t held_before = -1, held_after = -1, held_mid = -1;
    std::vector<size_t> empty_sizes;
    int unrouted = -1;
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  make_gp_table();
                  Table* t = gp_table();
                  Index* ix = get_index(t, "GP_R");
                  if (!ix) lm_raise0();
                  XVector<Tablet> tabs;
                  collect_tab_store(t, tabs);
                  held_before = prep_files_held();
                  uint64_t group = next_qid();
                  uint64_t h[3] = {};
                  RpcPipe* p = rpc_prepare_idx_data((uint16_t)my_node_id, group, ix, t, 0, 3, tabs, 0, tabs.count);
                  rpc_read(p, h, 24);
                  rpc_stop(p);
                  held_mid = prep_files_held() - held_before;
                  for (int z = 0; z < 3; z++) {
                      VFile* f = prep_file_take(h[z], 1);
                      got[(size_t)z] = file_rows(f);
                      delete_vfile(f);
                  }
                  // An empty store list still gives a file per partition.
                  p = rpc_prepare_idx_data((uint16_t)my_node_id, group, ix, t, 1, 2, tabs, 0, 0);
                  rpc_read(p, h, 16);
                  rpc_stop(p);
                  for (int z = 0; z < 2; z++) {
                      VFile* f = prep_file_take(h[z], 1);
                      empty_sizes.push_back(file_rows(f).size());
                      delete_vfile(f);
                  }
                  // A row no list partition takes fails the preparation,
                  // as the index insert refuses it, and leaves no file.
                  Table* u = open_table(1, "GP_U", 0, -1);
                  Index* il = u ? get_index(u, "GP_L") : nullptr;
                  if (!il) lm_raise0();
                  unrouted = error_of([&] {
                      RpcPipe* lp = rpc_prepare_idx_data((uint16_t)my_node_id, group, il, t, 0, 2, tabs, 0, tabs.count);
                      try {
                          rpc_read(lp, h, 16);
                      } catch (...) {
                          rpc_abort(lp);
                          throw;
                      }
                      rpc_stop(lp);
                  });
                  clear_thd_error();
                  held_after = prep_files_held();
                  tabs.clear();
              }),
              0);
    EXPECT_EQ(unrouted, 1142) << "a row no partition takes";
    EXPECT_EQ(held_mid, 3);
    EXPECT_EQ(held_after, held_before);
    EXPECT_EQ(empty_sizes, (std::vector<size_t>{0, 0}));
    const uint16_t kt = TYPE_I4;
    for (int z = 0; z < 3; z++) {
        EXPECT_EQ(got[(size_t)z].size(), want[z]) << "partition " << z;
        for (size_t i = 1; i < got[(size_t)z].size(); i++) {
            alignas(8) char a[256], b[256];
            memcpy(a, got[(size_t)z][i - 1].data(), got[(size_t)z][i - 1].size());
            memcpy(b, got[(size_t)z][i].data(), got[(size_t)z][i].size());
            EXPECT_LE(bt_cmp_lrows((const BtLRow*)a, (const BtLRow*)b, &kt, 1), 0) << "partition " << z << " row " << i;
        }
    }
}

TEST_F(IbuildEjInproc, PreparedFileHandlesAreCheckedAndTakenOnce) {
    struct Case {
        const char* what;
        uint64_t (*spoil)(uint64_t);
        int32_t keys;
        int32_t kind = 0;
    } cases[] = {
        {"a handle of another node", [](uint64_t h) -> uint64_t { return h ^ (3ull << 48); }, 1},
        {"another generation", [](uint64_t h) -> uint64_t { return h + 1; }, 1},
        {"an entry not in use", [](uint64_t h) -> uint64_t { return h + (100ull << 32); }, 1},
        {"an entry past the registry", [](uint64_t h) -> uint64_t { return h | (0xFFFFull << 32); }, 1},
        {"generation 0", [](uint64_t h) -> uint64_t { return h & ~0xFFFFFFFFull; }, 1},
        {"another key count", [](uint64_t h) -> uint64_t { return h; }, 2},
        {"a B-tree file taken for a bitmap index", [](uint64_t h) -> uint64_t { return h; }, 1, 1},
    };
    int32_t held_before = -1, held_end = -1, dropped = -1, late = -1;
    std::vector<int> errs;
    int taken = -1, again = -1;
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  make_gp_table();
                  Table* t = gp_table();
                  Index* ix = get_index(t, "GP_R");
                  if (!ix) lm_raise0();
                  XVector<Tablet> tabs;
                  collect_tab_store(t, tabs);
                  held_before = prep_files_held();
                  uint64_t group = next_qid();
                  uint64_t h[2] = {};
                  RpcPipe* p = rpc_prepare_idx_data((uint16_t)my_node_id, group, ix, t, 0, 2, tabs, 0, tabs.count);
                  rpc_read(p, h, 16);
                  rpc_stop(p);
                  for (const Case& c : cases) {
                      errs.push_back(error_of([&] { prep_file_take(c.spoil(h[0]), c.keys, c.kind); }));
                      clear_thd_error();
                  }
                  taken = error_of([&] { delete_vfile(prep_file_take(h[0], 1)); });
                  again = error_of([&] { prep_file_take(h[0], 1); });
                  clear_thd_error();
                  // The release drops what the group left: the second file.
                  rpc_release_idx_data((uint16_t)my_node_id, group);
                  dropped = error_of([&] { prep_file_take(h[1], 1); });
                  clear_thd_error();
                  // Once the build's final release has ended the group, a
                  // preparation of it that arrives late is refused and
                  // leaves no file.
                  rpc_release_idx_data((uint16_t)my_node_id, group, true);
                  late = error_of([&] {
                      RpcPipe* lp = rpc_prepare_idx_data((uint16_t)my_node_id, group, ix, t, 0, 1, tabs, 0, tabs.count);
                      uint64_t lh = 0;
                      try {
                          rpc_read(lp, &lh, 8);
                      } catch (...) {
                          rpc_abort(lp);
                          throw;
                      }
                      rpc_stop(lp);
                  });
                  clear_thd_error();
                  held_end = prep_files_held();
                  tabs.clear();
              }),
              0);
    for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(errs[i], 578) << cases[i].what;
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(again, 578) << "a handle already taken";
    EXPECT_EQ(dropped, 578) << "a handle its release dropped";
    EXPECT_EQ(late, ERR_ABORT) << "a preparation of an ended group";
    EXPECT_EQ(held_end, held_before);
}

TEST_F(IbuildEjInproc, MalformedPreparationsAreRefusedAndLeaveNoFile) {
    struct Req {
        int32_t form = 1;
        uint64_t group = 1;
        int32_t kind = 0, keys = 1, extra = 0, extra_col = 0, first = 0, count = 3, stores = 1;
        int32_t pos_type = TYPE_I8;  // of the row-position expression
        bool pos_absent = false;
    };
    auto write = [](RpcPipe* p, const Req& r, Index* ix, Table* t, uint32_t store) {
        auto i32 = [&](int32_t v) { rpc_send(p, &v, 4); };
        i32(r.form);
        rpc_send(p, &r.group, 8);
        uint64_t none = 0;
        rpc_send(p, &none, 8);
        rpc_send_charset(p);
        i32(r.kind);
        i32(r.keys);
        i32(r.extra);
        for (int32_t i = 0; i < r.extra && i < 2; i++) i32(r.extra_col);
        MemCtx* m = curr_mem();
        for (int32_t i = 0; i < r.keys && i < 2; i++) rpc_send_eval(nullptr, p, make_field_val_col(m, 1, TYPE_I4), true);
        rpc_send_eval(nullptr, p, r.pos_absent ? nullptr : make_field_val_col(m, -3, (TypeID)r.pos_type), true);
        for (int32_t i = 0; i < r.extra && i < 2; i++)
            rpc_send_eval(nullptr, p, make_field_val_col(m, 0, TYPE_I4), true);
        rpc_send_simple_index(p, ix, t);
        i32(r.first);
        i32(r.count);
        i32(r.stores);
        for (int32_t i = 0; i < r.stores && i < 2; i++) i32((int32_t)store);
    };
    struct Case {
        const char* what;
        std::function<void(Req&)> spoil;
        int want;
    } cases[] = {
        {"a well-formed request", [](Req&) {}, 0},
        {"one extra column", [](Req& r) { r.extra = 1; }, 0},
        {"a form of 3", [](Req& r) { r.form = 3; }, 578},
        {"group 0", [](Req& r) { r.group = 0; }, 578},
        {"an index kind of 3", [](Req& r) { r.kind = 3; }, 578},
        {"no key", [](Req& r) { r.keys = 0; }, 578},
        {"a key count other than the index's", [](Req& r) { r.keys = 2; }, 578},
        {"no row-position expression", [](Req& r) { r.pos_absent = true; }, 578},
        {"a row position that is no BIGINT", [](Req& r) { r.pos_type = TYPE_I4; }, 578},
        {"an extra column past the table's", [](Req& r) { r.extra = 1, r.extra_col = 99; }, 578},
        {"65 extra columns", [](Req& r) { r.extra = 65; }, 578},
        {"a negative first partition", [](Req& r) { r.first = -1; }, 578},
        {"no partition", [](Req& r) { r.count = 0; }, 578},
        {"257 partitions", [](Req& r) { r.count = 257; }, 578},
        {"partitions past the index's", [](Req& r) { r.first = 2, r.count = 2; }, 578},
        {"a negative store count", [](Req& r) { r.stores = -1; }, 578},
    };
    for (const Case& c : cases) {
        int err = -1;
        int32_t before = -1, after = -1;
        ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                      make_gp_table();
                      Table* t = gp_table();
                      Index* ix = get_index(t, "GP_R");
                      if (!ix) lm_raise0();
                      uint16_t node = 0;
                      uint32_t store = 0, split = 0;
                      get_major_info(t->gsto_no, node, store, split);
                      Req r;
                      c.spoil(r);
                      before = prep_files_held();
                      err = answer_of(RPC_PREPARE_IDX_DATA, [&](RpcPipe* p) { write(p, r, ix, t, store); });
                      clear_thd_error();
                      // A well-formed request's files go with its group.
                      if (r.form == 1 && r.group) prep_files_drop((uint16_t)my_node_id, r.group);
                      after = prep_files_held();
                  }),
                  0)
            << c.what;
        EXPECT_EQ(err, c.want) << c.what;
        EXPECT_EQ(after, before) << c.what;
    }
}

TEST_F(IbuildEjInproc, APreparedFileStreamsThroughItsSourceOnce) {
    size_t want = 0;
    for (int i = 1; i <= PREP_ROWS; i++) want += i % 11 != 0 && i % 30 < 10;
    size_t got = 0;
    int again = -1, left = -1;
    int32_t held_before = -1, held_end = -1, held_dead = -1;
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  make_gp_table();
                  Table* t = gp_table();
                  Index* ix = get_index(t, "GP_R");
                  if (!ix) lm_raise0();
                  XVector<Tablet> tabs;
                  collect_tab_store(t, tabs);
                  held_before = prep_files_held();
                  uint64_t h = 0;
                  RpcPipe* p =
                      rpc_prepare_idx_data((uint16_t)my_node_id, next_qid(), ix, t, 0, 1, tabs, 0, tabs.count);
                  rpc_read(p, &h, 8);
                  rpc_stop(p);
                  tabs.clear();
                  uint64_t q = next_qid();
                  EjResult* r = make_job<EjResult>(q, (uint16_t)2, (uint8_t)0);
                  r->inputs[0].producers = 1;
                  r->started = 1;
                  reg_ejector(r);
                  int before = ej_registered_num();
                  try {
                      EXPECT_EQ(rpc_cre_isrc_file_ej((uint16_t)my_node_id, (uint32_t)(uint16_t)my_node_id, q, 0, 1, 1,
                                                     ix->key_types, h),
                                1);
                      while (r->get_srow(1)) got++;
                      // The handle was taken: a second source for it is refused.
                      again = error_of([&] {
                          rpc_cre_isrc_file_ej((uint16_t)my_node_id, (uint32_t)(uint16_t)my_node_id, next_qid(), 0, 1,
                                               1, ix->key_types, h);
                      });
                      clear_thd_error();
                  } catch (...) {
                      drop_job(r);
                      throw;
                  }
                  drop_job(r);
                  for (int i = 0; i < 500 && ej_registered_num() >= before; i++) usleep(10000);
                  left = ej_registered_num() - (before - 1);
                  held_end = prep_files_held();
                  // The files a build of a node that died left go with it.
                  VFile* f = create_vfile(false);
                  if (f->next) xlist_remove((XList*)f);
                  prep_file_put(f, 2, 5, 1);
                  ibuild_on_node_dead(2);
                  held_dead = prep_files_held();
              }),
              0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(again, 578);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(held_end, held_before);
    EXPECT_EQ(held_dead, held_before);
}
