// The statistics and directory pipe operations on a server booted in the
// test program, through its own node (every pipe takes the dispatch and task
// road of a remote one): the sampling and index sides answer over the pipe
// the bytes they answer on this node; directory listings and the
// installation directory come back whole; malformed requests and paths
// leaving the mapped directories are refused.
#define LM_CALL_UP
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "catalog/analyze.h"
#include "catalog/index.h"
#include "catalog/mount.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "catalog/analyze_auto.h"
#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/msg.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rpc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "storage/index/btidx.h"
#include "storage/store.h"
#include "storage/tablet.h"
#include "tests/support/inproc_server.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

// SYSDBA is the user the database steps run as. The malformed-request cases expect ERR_BAD_FIELD
// for a bad count, type or character set and ERR_BAD_PATH for a path that is refused.
enum { SYSDBA = 1, ERR_BAD_FIELD = 578, ERR_BAD_PATH = 1389 };

// Runs fn and turns a raised LMEx into its index, so a test can compare it with an expected code;
// 0 means nothing was raised. Exceptions of other types pass through.
int error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const LMEx& e) {
        // The loops below call this many times on one thread, so the error is cleared here to keep
        // it out of the next case.
        clear_thd_error();
        return e.idx;
    }
    return 0;
}

class StatInproc : public testing::Test {
  protected:
    // Set as the last step of the suite's setup. A failed ASSERT there returns early and leaves it
    // false, and SetUp then fails each test instead of letting it run on a half-built server.
    static bool up;
    static uint32_t store;  // the table's heap store
    static uint32_t let;    // its index's let store
    static void SetUpTestSuite() {
        // A repeated run in the same process enters here again; the server is already booted and
        // the tables exist, so creating them again would fail.
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_stat_", "", nullptr));
        ASSERT_EQ(in_db([] {
                      if (!exec_sql("CREATE TABLE STAT_T(A INT, B VARCHAR(20))", 0)) lm_raise0();
                      // The loop gives A the values 0 to 8 and never NULL. B is NULL for i = 7,
                      // 14, 21, 28 and 35, and otherwise 'v0' to 'v4'; i = 12 inserts (3, 'v2').
                      // The index test relies on the total of 40 rows.
                      for (int i = 1; i <= 40; i++) {
                          std::string b = i % 7 == 0 ? "NULL" : "'v" + std::to_string(i % 5) + "'";
                          std::string s = "INSERT INTO STAT_T VALUES(" + std::to_string(i % 9) + "," + b + ")";
                          if (!exec_sql(s.c_str(), 0)) lm_raise0();
                      }
                      if (!exec_sql("CREATE INDEX STAT_IA ON STAT_T(A)", 0)) lm_raise0();
                      // Two tables with the values 1 to 30 and an index each, left without
                      // statistics here. The analysis test runs the fast call on STAT_F and the
                      // full one on STAT_A, so each call's effect shows on its own table.
                      for (const char* t : {"STAT_F", "STAT_A"}) {
                          std::string n = t;
                          if (!exec_sql(("CREATE TABLE " + n + "(A INT)").c_str(), 0)) lm_raise0();
                          if (!exec_sql(("INSERT INTO " + n + " SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 30").c_str(),
                                        0))
                              lm_raise0();
                          if (!exec_sql(("CREATE INDEX " + n + "_I ON " + n + "(A)").c_str(), 0)) lm_raise0();
                      }
                  }),
                  0);
        ASSERT_EQ(in_db([] {
                      Table* t = open_table(1, "STAT_T", 0, -1);
                      if (!t) lm_raise0();
                      uint16_t node = 0;
                      uint32_t split = 0;
                      // Fills node, store and split; only the store id is kept, because the tests
                      // name the node themselves.
                      get_major_info(t->gsto_no, node, store, split);
                      Index* ix = get_index(t, "STAT_IA");
                      if (!ix) lm_raise0();
                      int n = 0;
                      Tablet* lets = pick_btlets(ix, 0, n, 0);
                      // The tests pass a single let store, so any number of lets other than one
                      // makes the setup fail.
                      if (n != 1 || !lets) lm_raise0();
                      let = lets[0].store;
                  }),
                  0);
        ASSERT_NE(store, 0u);
        ASSERT_NE(let, 0u);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }
    // Runs fn in the database and returns its error index, 0 for success. An index of -2 is
    // reported as a timeout and still returned, so a caller that asserts 0 fails as well.
    static int in_db(const std::function<void()>& fn) {
        int idx = on_server_in_db(SYSDBA, fn);
        EXPECT_NE(idx, -2) << "the step did not end within 120 s";
        return idx;
    }
};
bool StatInproc::up = false;
uint32_t StatInproc::store = 0;
uint32_t StatInproc::let = 0;

// The whole of n bytes from a stream, then its end (the pipe's status).
std::string read_all(SampleStream* s, size_t n) {
    std::string out(n, '\0');
    // The callers pass the length of the locally built reply, so exactly the bytes to be compared
    // are read; a length of 0 skips the read.
    if (n) s->read(out.data(), (uint32_t)n);
    s->stop();
    return out;
}

// Builds the body of an op 55 request: character set, k, column count, positions, types, two fixed
// integers, the one-byte all flag, store count, stores. The column count comes from pos alone, so
// types must have the same length. One column and one store give 28 + 1 + 8 = 37 bytes.
std::string idx_request(int32_t cs, int32_t k, std::vector<int32_t> pos, std::vector<int32_t> types, bool all,
                        std::vector<int32_t> stores) {
    std::string q;
    auto put = [&](int32_t v) { q.append((const char*)&v, 4); };
    put(cs);
    put(k);
    put((int32_t)pos.size());
    for (int32_t p : pos) put(p);
    for (int32_t t : types) put(t);
    put(2);
    put(1);
    q.push_back(all ? 1 : 0);
    put((int32_t)stores.size());
    for (int32_t s : stores) put(s);
    return q;
}

int32_t utf8() { return (int32_t)lm_charset_utf8_general_ci.index; }

// Ops 54 and 55: the reply over the pipe is byte for byte the one this
// node's sides give, for several stores (one not held here) and both index
// forms; a store list that is empty answers zero counts.
TEST_F(StatInproc, StatisticsRepliesMatchThisNodesSides) {
    // An ASSERT inside this lambda leaves only the lambda. The step then still returns 0, but the
    // recorded failure fails the test.
    ASSERT_EQ(in_db([] {
                  uint16_t me = (uint16_t)my_node_id;
                  int32_t types[2] = {TYPE_I4, TYPE_CHAR};
                  Eval** ex = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*) * 2);
                  // ex[i] reads column i and must agree with types[i], since both arrays are
                  // passed side by side to the local and the remote call.
                  ex[0] = make_field_val_col(curr_mem(), 0, TYPE_I4);
                  ex[1] = make_field_val_col(curr_mem(), 1, TYPE_CHAR);
                  // With a count of 0 the same array is passed but stands for an empty store list.
                  for (int32_t count : {1, 0}) {
                      Tablet tabs[1] = {{me, store}};
                      std::string here;
                      sample_tablets(2, types, ex, 1, 1, tabs, count, here);
                      // The first byte is the overflow flag checked next, so a longer reply shows
                      // that something follows it.
                      ASSERT_GT(here.size(), 1u);
                      EXPECT_EQ(here[0], 0) << "no overflow";
                      SampleStream* s = rpc_sample_tablets_at(me, 2, types, ex, 1, 1, tabs, count);
                      EXPECT_EQ(read_all(s, here.size()), here) << count << " stores";
                  }
                  for (bool all : {true, false}) {
                      // The second store id is the one this node does not hold. With all set, the
                      // expected count stays at the 40 inserted rows, so that store adds nothing
                      // and does not make the request fail.
                      std::string q = idx_request(utf8(), 1, {0}, {TYPE_I4}, all, {(int32_t)let, 0x7FFFF0});
                      std::string here;
                      idx_analyze_here(q.data(), (int32_t)q.size(), here);
                      int64_t n = 0;
                      // The count is the first eight bytes of the reply; copying them out avoids
                      // reading an integer through a character pointer.
                      memcpy(&n, here.data(), 8);
                      EXPECT_EQ(n, all ? 40 : 2);
                      SampleStream* s = rpc_idx_analyze_at(me, q.data(), (int32_t)q.size());
                      EXPECT_EQ(read_all(s, here.size()), here) << "all " << all;
                  }
              }),
              0);
}

// Malformed requests, written straight to the pipe, end with the error and
// never with a reply.
TEST_F(StatInproc, MalformedRequestsAreRefused) {
    auto i4 = [](std::string& q, int32_t v) { q.append((const char*)&v, 4); };
    // A well-formed request of 37 bytes. The store count case cuts its last 8, the count and the
    // single store, and appends a count of 0x7FFFFFFF with no stores behind it.
    std::string good_idx = idx_request(utf8(), 1, {0}, {TYPE_I4}, true, {1});
    std::string path = "/DATA/../..";
    // The body holds the raw bytes sent after the op number. Sample bodies are well formed up to
    // the value under test, so the refusal comes from that value. Directory bodies are eight zero
    // bytes, the path length and the path; the path with a zero inside is built with an explicit
    // length of 7, or it would end at the zero.
    struct Case {
        const char* what;
        uint16_t op;
        std::string body;
        int err;
    } cases[] = {
        {"sample: column count below 0", 54, [&] { std::string q; i4(q, utf8()); i4(q, -1); return q; }(),
         ERR_BAD_FIELD},
        {"sample: column count past a table's", 54,
         [&] { std::string q; i4(q, utf8()); i4(q, 1 << 20); return q; }(), ERR_BAD_FIELD},
        {"sample: a type without an order", 54,
         [&] { std::string q; i4(q, utf8()); i4(q, 1); i4(q, 987654); return q; }(), ERR_BAD_FIELD},
        {"sample: unknown character set", 54, [&] { std::string q; i4(q, 0); i4(q, 0); return q; }(),
         ERR_BAD_FIELD},
        {"sample: store count below 0", 54,
         [&] { std::string q; i4(q, utf8()); i4(q, 0); i4(q, 1); i4(q, 1); i4(q, -5); return q; }(),
         ERR_BAD_FIELD},
        {"index: unknown character set", 55, idx_request(99, 1, {0}, {TYPE_I4}, true, {1}), ERR_BAD_FIELD},
        {"index: no key columns", 55, idx_request(utf8(), 0, {}, {}, true, {1}), ERR_BAD_FIELD},
        {"index: more columns than keys", 55, idx_request(utf8(), 1, {0, 0}, {TYPE_I4, TYPE_I4}, true, {1}),
         ERR_BAD_FIELD},
        {"index: store count past the limit", 55,
         good_idx.substr(0, good_idx.size() - 8) + std::string("\xff\xff\xff\x7f", 4), ERR_BAD_FIELD},
        {"dirs: length below 0", 69, [&] { std::string q(8, '\0'); i4(q, -1); return q; }(), ERR_BAD_FIELD},
        {"dirs: length past a path's", 69, [&] { std::string q(8, '\0'); i4(q, 100000); return q; }(),
         ERR_BAD_FIELD},
        {"dirs: a .. component", 69,
         [&] { std::string q(8, '\0'); i4(q, (int32_t)path.size()); return q + path; }(), ERR_BAD_PATH},
        {"dirs: a zero inside the path", 69,
         [&] { std::string q(8, '\0'); i4(q, 7); return q + std::string("/DA\0TA/", 7); }(), ERR_BAD_PATH},
        {"dirs: not from the root", 69, [&] { std::string q(8, '\0'); i4(q, 4); return q + "DATA"; }(),
         ERR_BAD_PATH},
    };
    ASSERT_TRUE(on_server([&] {
        for (const Case& c : cases) {
            int err = error_of([&] {
                // Opened outside the try block, because there is no pipe to abort if opening it
                // raises.
                RpcPipe* p = rpc_begin((uint16_t)my_node_id, c.op);
                try {
                    rpc_send(p, c.body.data(), (int)c.body.size());
                    // The request has to leave the send buffer before the read below waits for an
                    // answer to it.
                    rpc_flush(p);
                    char b;
                    // Reading one byte waits for the server's verdict; a refusal is expected to
                    // surface here as an exception.
                    rpc_read(p, &b, 1);
                    // The request may wait for more: nothing must come back.
                    ADD_FAILURE() << c.what << ": a reply";
                } catch (...) {
                    // Ends the pipe on the error path, then the rethrow hands the error to
                    // error_of. rpc_stop stands after the try block, so the pipe is never both
                    // stopped and aborted.
                    rpc_abort(p);
                    throw;
                }
                rpc_stop(p);
            });
            EXPECT_EQ(err, c.err) << c.what;
        }
    }));
}

// Flattens a listing into strings that compare with ==, and names the differing entry on failure.
// An entry /DATA mapped to /x/data with both flags set becomes "/DATA|/x/data|TT", the directory
// flag first and the system flag second. A missing db_path falls back to the name, a missing
// os_path to an empty string.
std::vector<std::string> rows_of(List* l) {
    std::vector<std::string> out;
    for (List* c = l; c; c = c->next) {
        auto* e = (PathMap*)c->datum.ptr;
        out.push_back(std::string(e->db_path ? e->db_path : e->name) + "|" + (e->os_path ? e->os_path : "") + "|" +
                      (e->is_dir ? "T" : "F") + (e->is_sys ? "T" : "F"));
    }
    return out;
}

// Ops 69 and 70: the root's mappings and a directory's entries come back as
// get_dirs lists them here; a link inside a mapping that leaves it is
// refused by the serving node; the installation directory comes back
// zero-terminated.
TEST_F(StatInproc, DirectoriesAndInstallDirComeBackWhole) {
    ASSERT_TRUE(on_server([] {
        uint16_t me = (uint16_t)my_node_id;
        std::vector<std::string> root = rows_of(get_dirs("/"));
        // Without this, two empty listings would compare equal and prove nothing.
        ASSERT_FALSE(root.empty());
        EXPECT_EQ(rows_of(rpc_get_dirs(me, "/")), root);
        // The last two characters are the flags, so every mapping of the root must be both a
        // directory and a system one.
        for (const std::string& r : root) EXPECT_EQ(r.substr(r.size() - 2), "TT") << r;
        std::vector<std::string> data = rows_of(get_dirs("/DATA"));
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(rows_of(rpc_get_dirs(me, "/DATA")), data);
        char os[1024];
        ASSERT_TRUE(mapped_dir("/DATA", os, sizeof os));
        std::string link = std::string(os) + "/stat_out";
        // Removes a link left by an interrupted run, which would make symlink fail because the
        // name exists.
        unlink(link.c_str());
        ASSERT_EQ(symlink("/tmp", link.c_str()), 0);
        // The path has no .. component, so it can only be refused by following the link. error_of
        // catches the LMEx, which lets the unlink below run.
        EXPECT_EQ(error_of([&] { rpc_get_dirs(me, "/DATA/stat_out"); }), ERR_BAD_PATH);
        unlink(link.c_str());
        char* dir = rpc_get_install_dir(me);
        ASSERT_NE(dir, nullptr);
        EXPECT_STREQ(dir, install_dir);
        // The returned string belongs to the caller, who frees it.
        mc_free(dir);
    }));
}

// The largest value of table t's column A as the table's statistics hold
// it, "-" when it was never analysed.
std::string max_of_a(const char* t) {
    std::string out = "?";
    int idx = on_server_in_db(SYSDBA, [&] {
        Table* tab = open_table(1, t, 0, -1);
        if (!tab) lm_raise0();
        // fields[0] is column A; both a missing value and a NULL one count as never analysed.
        LMVar* v = tab->fields[0].max_val;
        out = v && !var_is_null(v) ? std::to_string(v->value.i4) : "-";
    });
    return idx == 0 ? out : "<error " + std::to_string(idx) + ">";
}

// Returns 0 when the table can't be opened, since the step's error index is dropped; callers must
// check for a positive id.
int32_t table_id(const char* t) {
    int32_t id = 0;
    on_server_in_db(SYSDBA, [&] {
        Table* tab = open_table(1, t, 0, -1);
        if (!tab) lm_raise0();
        id = tab->head.obj_id;
    });
    return id;
}

// Calls 126 and 127 run the full and the fast analysis on the serving node
// (the statistics appear); the report (op 57) and the unregistration (128)
// are taken; malformed payloads and reports are refused.
TEST_F(StatInproc, AnalysisCallsRunOnTheServingNode) {
    uint16_t me = (uint16_t)my_node_id;
    int32_t fast = table_id("STAT_F"), full = table_id("STAT_A");
    ASSERT_GT(fast, 0);
    ASSERT_GT(full, 0);
    // Establishes that neither table has statistics yet, so the values seen after the calls must
    // come from them.
    EXPECT_EQ(max_of_a("STAT_F"), "-");
    EXPECT_EQ(max_of_a("STAT_A"), "-");
    ASSERT_TRUE(on_server([&] {
        // This is call 127 and the next line is call 126, with one and two flags after four
        // integers. The statistics are read right after both return, without waiting, so the
        // analysis has to be finished by then.
        rfc_fast_analyze_indexes(me, 1, fast, 2, 1, true);
        rfc_auto_analyze_table(me, 1, full, 1, 1, true, true);
    }));
    EXPECT_EQ(max_of_a("STAT_F"), "30");
    EXPECT_EQ(max_of_a("STAT_A"), "30");

    std::string report;
    auto put = [&](const void* v, size_t n) { report.append((const char*)v, n); };
    int32_t one = 1, db = 1, level = 0, policy = 2, period = 0, threshold = 5;
    uint64_t lsn = 10, rows = 100;
    // The report is a record count followed by the records, packed field by field: 4 bytes for the
    // count and 40 for the one record, 44 in all.
    put(&one, 4);
    put(&db, 4);
    put(&full, 4);
    put(&lsn, 8);
    put(&rows, 8);
    put(&policy, 4);
    put(&period, 4);
    put(&threshold, 4);
    put(&level, 4);
    ASSERT_TRUE(on_server([&] {
        EXPECT_EQ(error_of([&] { rpc_reg_statis_tab(me, report.data(), (int32_t)report.size()); }), 0);
        // Follows the report, which names the same table, so the unregistration has an entry to
        // act on.
        EXPECT_EQ(error_of([&] { rfc_unreg_statis(me, 1, full); }), 0);
        // The caller refuses a report whose count does not match its bytes.
        EXPECT_EQ(error_of([&] { rpc_reg_statis_tab(me, report.data(), (int32_t)report.size() - 1); }), 99);
    }));

    // A payload of call 126 is 16 bytes and two flags, 18 in all; one of call 127 is 16 bytes and
    // one flag, 17 in all. The length cases miss that by one byte, while the flag cases have the
    // right length and a flag that is neither 0 nor 1.
    struct Call {
        const char* what;
        uint16_t op;
        std::string payload;
        int err;
    } calls[] = {
        {"126 short", 126, std::string(17, '\0'), 71},
        {"126 flag 2", 126, std::string(16, '\0') + std::string("\2\0", 2), 71},
        {"127 long", 127, std::string(18, '\0'), 71},
        {"127 flag 3", 127, std::string(16, '\0') + "\3", 71},
        {"128 short", 128, std::string(4, '\0'), 71},
    };
    ASSERT_TRUE(on_server([&] {
        for (const Call& c : calls) {
            int err = error_of([&] {
                MsgWriter w;
                w.begin(46);
                w.put_any(c.payload.data(), (int32_t)c.payload.size());
                // A call that is answered returns a buffer the caller must free; a refused one
                // raises before there is a buffer to free.
                free_udp_buff(rfc_call(me, c.op, w));
            });
            EXPECT_EQ(err, c.err) << c.what;
        }
        // The values lie just outside the range at both ends, -1 and 65537. Only the count is
        // sent, so the refusal has to come before any record is read.
        for (int32_t n : {-1, (1 << 16) + 1}) {
            int err = error_of([&] {
                RpcPipe* p = rpc_begin(me, 57);
                try {
                    rpc_send(p, &n, 4);
                    rpc_flush(p);
                    char b;
                    rpc_read(p, &b, 1);
                } catch (...) {
                    rpc_abort(p);
                    throw;
                }
                rpc_stop(p);
            });
            EXPECT_EQ(err, ERR_BAD_FIELD) << n;
        }
    }));
}

}  // namespace
