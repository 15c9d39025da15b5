// The index-source job of a partition build on a server booted in the test
// program, created through pipe op 43 (both halves: the stub and the
// handler on the road a remote call takes): it streams the leaf rows of
// every row its store's scan sees, deleted rows gone, NULL keys kept, in
// key order, to its input of the receiving job; malformed requests are
// refused with nothing registered.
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
#include "cluster/jobs/seq_ej.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/exec/ext_sort.h"
#include "sql/exec/query_id.h"
#include "storage/index/ftidx.h"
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
    ASSERT_EQ(on_server_in_db(SYSDBA, [&] {
                  uint64_t q = next_qid();
                  EjResult* r = make_job<EjResult>(q, (uint16_t)2, (uint8_t)0);
                  r->inputs[0].producers = 1;
                  r->started = 1;
                  reg_ejector(r);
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
              }),
              0);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(ordered);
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
        {"the spill-file form", 0, 2, 0, 1, 1, 1},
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
