// The pipe expression format and the remote update-scans on a server booted
// in the test program, through its own node (every pipe takes the dispatch
// and task road of a remote one): values, keys and expressions come back
// computing what they computed before; malformed requests are refused
// before anything is read from a store; the scans of a table's store stream
// its rows (filtered, by position, with no targets, stopped early) and end
// with the pipe's status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/bootstrap.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "catalog/table_mgr.h"
#include "catalog/index.h"
#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/msg.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/rfc.h"
#include "cluster/rpc.h"
#include "cluster/sync/dsync.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/null_dbc.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/rowpos.h"
#include "sql/exec/hash_scan.h"
#include "sql/exec/scan.h"
#include "sql/exec/vt_scan.h"
#include "memory/xvector.h"
#include "storage/index/btidx.h"
#include "storage/index/btlet.h"
#include "storage/heap.h"
#include "types/binary/binary.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "catalog/cscan.h"
#include "storage/store.h"
#include "tests/support/inproc_server.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

namespace {

enum { OP_ECHO = 56, SYSDBA = 1 };  // a number no operation of this build serves

// Test operation: what kind says, read and written back (0 value record,
// 1 key, 2 expression, 3 the character-set switch answering its index).
void echo_op(RpcPipe* p) {
    uint8_t kind = 0;
    rpc_read(p, &kind, 1);
    if (kind == 0) {
        LMVar v{};
        rpc_read_var(p, &v);
        rpc_send_var(p, &v);
    } else if (kind == 1) {
        rpc_send_key(p, rpc_read_key(p));
    } else if (kind == 2) {
        rpc_send_eval(nullptr, p, rpc_read_eval(p), true);
    } else {
        rpc_read_charset(p);
        uint32_t id = curr_thd()->charset->index;
        rpc_send(p, &id, 4);
    }
}

int error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const LMEx& e) {
        clear_thd_error();
        return e.idx;
    }
    return 0;
}

class PipeScan : public testing::Test {
  protected:
    static bool up;
    static uint32_t store;  // the local store of table T's first chain
    static void SetUpTestSuite() {
        if (up) return;
        ASSERT_NO_FATAL_FAILURE(inproc_boot("clu_pscan_", "", nullptr));
        ASSERT_TRUE(on_server([] { set_rpc_op(OP_ECHO, echo_op); }));
        ASSERT_EQ(in_db([] {
                      if (!exec_sql("CREATE TABLE PSCAN_T(A INT, B VARCHAR(40))", 0)) lm_raise0();
                      for (int i = 1; i <= 6; i++) {
                          std::string b = i == 4 ? "NULL" : "'" + std::string(5 * i, (char)('a' + i)) + "'";
                          std::string s = "INSERT INTO PSCAN_T VALUES(" + std::to_string(i) + "," + b + ")";
                          if (!exec_sql(s.c_str(), 0)) lm_raise0();
                      }
                      if (!exec_sql("CREATE INDEX PSCAN_IA ON PSCAN_T(A)", 0)) lm_raise0();
                  }),
                  0);
        ASSERT_EQ(in_db([] {
                      Table* t = open_table(1, "PSCAN_T", 0, -1);
                      if (!t) lm_raise0();
                      uint16_t node = 0;
                      uint32_t split = 0;
                      get_major_info(t->gsto_no, node, store, split);
                  }),
                  0);
        ASSERT_NE(store, 0u);
        up = true;
    }
    void SetUp() override { ASSERT_TRUE(up); }

    // Runs fn in database 1 as SYSDBA inside a transaction, committed after
    // (rolled back when fn raises); the error index raised, else 0.
    static int in_db(const std::function<void()>& fn) {
        int idx = on_server_in_db(SYSDBA, fn);
        EXPECT_NE(idx, -2) << "the step did not end within 120 s";
        return idx;
    }

    // Reads a scan's rows: (A, B or "<null>") each, up to the end marker;
    // marks: ops 22 and 24 send a row mark and a flag behind each row.
    // published: ops 18 and 19 send the published row behind the targets
    // (its length, image, writer and position), checked to be there.
    static std::vector<std::string> read_rows(RpcPipe* p, int n, bool marks, bool published = false) {
        std::vector<std::string> out;
        std::vector<char> img;
        for (;;) {
            uint16_t len = 0;
            rpc_read(p, &len, 2);
            if (!len) break;
            img.resize(len);
            rpc_read(p, img.data(), len);
            std::string r;
            for (int i = 0; i < n; i++) {
                LMVar c{};
                srow_get_col(img.data(), i, &c);
                if (i) r += ",";
                if (var_is_null(&c)) r += "<null>";
                else if (c.len == 4 && i == 0) r += std::to_string(c.value.i4);
                else r += std::string(var_data(&c), c.len);
            }
            if (!n) r = "#" + std::to_string(len);
            if (published) {
                uint16_t rlen = 0;
                rpc_read(p, &rlen, 2);
                std::vector<char> row(rlen);
                rpc_read(p, row.data(), rlen);
                uint64_t writer = 0;
                int64_t at = 0;
                rpc_read(p, &writer, 8);
                rpc_read(p, &at, 8);
                // The whole stored row: its first column is the row's A.
                LMVar a{};
                if (rlen) srow_get_col(row.data(), 0, &a);
                if (!rlen || at == 0 || writer == 0 || (n && std::to_string(a.value.i4) != r.substr(0, r.find(','))))
                    r += "|published row missing";
            }
            if (marks) {
                uint64_t mark = 0;
                uint8_t flag = 9;
                rpc_read(p, &mark, 8);
                rpc_read(p, &flag, 1);
                r += flag == 1 ? "|del" : "";
            }
            out.push_back(r);
        }
        return out;
    }
};
bool PipeScan::up = false;
uint32_t PipeScan::store = 0;

Eval** cols(int n) {
    Eval** t = (Eval**)mc_alloc0(curr_mem(), sizeof(Eval*) * 2);
    t[0] = make_field_val_col(curr_mem(), 0, TYPE_I4);
    t[1] = make_field_val_col(curr_mem(), 1, TYPE_CHAR);
    (void)n;
    return t;
}

Eval* int_const(int v) {
    LMVar c{};
    set_i4(&c, v);
    return make_const_node(curr_mem(), &c, TYPE_I4);
}

// A > v over the current row.
Eval* a_gt(int v) {
    Operator* op = get_operator(">", get_type(TYPE_I4), get_type(TYPE_I4));
    return make_oper_node(curr_mem(), op, make_field_val_col(curr_mem(), 0, TYPE_I4), int_const(v), nullptr);
}

// Computes e over the row (a, b) (b null when null).
std::string eval_on(Eval* e, int a, const char* b) {
    LMVar cells[2]{};
    set_i4(&cells[0], a);
    if (b) SetData(&cells[1], b, (uint32_t)strlen(b));
    int len = 0;
    SRow* row = make_srow(cells, 2, len);
    Thd* t = curr_thd();
    SRow* saved = t->cur_srow;
    t->cur_srow = row;
    LMVar r{};
    compute_expr(e, &r, nullptr);
    t->cur_srow = saved;
    std::string out = var_is_null(&r) ? "<null>" : std::string(var_data(&r), r.len);
    free_temp(&r);
    return out;
}

RpcPipe* echo(uint8_t kind) {
    RpcPipe* p = rpc_begin((uint16_t)my_node_id, OP_ECHO);
    rpc_send(p, &kind, 1);
    return p;
}

TEST_F(PipeScan, ValuesKeysAndExpressionsComeBackComputingTheSame) {
    ASSERT_EQ(in_db([] {
                  MemCtx* m = curr_mem();
                  // Values: NULL, inline, out of line, and short data held out
                  // of line, which arrives inline.
                  std::string long_text(3000, 'x');
                  LMVar vals[4]{};
                  set_i8(&vals[1], -77);
                  SetData(&vals[2], long_text.data(), (uint32_t)long_text.size());
                  static const char shorty[] = "abc";
                  SetRef(&vals[3], shorty, 3);
                  for (LMVar& v : vals) {
                      RpcPipe* p = echo(0);
                      rpc_send_var(p, &v);
                      rpc_flush(p);
                      LMVar back{};
                      rpc_read_var(p, &back);
                      rpc_stop(p);
                      EXPECT_EQ(var_is_null(&back), var_is_null(&v));
                      EXPECT_EQ(back.len, v.len);
                      if (!var_is_null(&v)) {
                          EXPECT_EQ(memcmp(var_data(&back), var_data(&v), v.len), 0);
                      }
                      if (back.len <= 8) {
                          EXPECT_FALSE(back.flags & VAR_OUT_LINE);
                      }
                  }
                  // A key with a MIN marker, a value and a descending column.
                  Key* k = (Key*)mc_alloc0(m, sizeof(Key) + 3 * sizeof(KeyCell));
                  k->num = 3;
                  k->cells[0] = {TYPE_I4, -1, nullptr};
                  k->cells[1] = {TYPE_CHAR, 0, &vals[2]};
                  k->cells[2] = {TYPE_I8 | 0x8000, 0, &vals[1]};
                  RpcPipe* p = echo(1);
                  rpc_send_key(p, k);
                  rpc_flush(p);
                  Key* kb = rpc_read_key(p);
                  rpc_stop(p);
                  ASSERT_EQ(kb->num, 3);
                  EXPECT_EQ(kb->cells[0].bound, -1);
                  EXPECT_EQ(kb->cells[1].val->len, 3000u);
                  EXPECT_EQ(kb->cells[2].type_id, TYPE_I8 | 0x8000);
                  EXPECT_EQ(kb->cells[2].val->value.i8, -77);

                  // Expressions over the current row, computed before and
                  // after the trip on the same rows.
                  LMVar sep{};
                  SetData(&sep, "/", 1);
                  Eval* in_elems[3] = {int_const(2), int_const(5), nullptr};
                  LMVar nul{};
                  in_elems[2] = make_const_node(m, &nul, TYPE_I4);
                  WhenNode* w = (WhenNode*)mc_alloc0(m, sizeof(WhenNode));
                  w->cond = a_gt(3);
                  w->result = make_field_val_col(m, 1, TYPE_CHAR);
                  Eval* exprs[] = {
                      nullptr,
                      a_gt(2),
                      make_bool_and(m, a_gt(1), make_notnul(m, make_field_val_col(m, 1, TYPE_CHAR))),
                      make_bool_not(m, make_isnul(m, make_field_val_col(m, 1, TYPE_CHAR))),
                      make_in_list(m, make_field_val_col(m, 0, TYPE_I4), TYPE_I4, in_elems, 2, false),
                      make_in_list(m, make_field_val_col(m, 0, TYPE_I4), TYPE_I4, in_elems, 3, true),
                      make_case_node(m, w, make_const_node(m, &sep, TYPE_CHAR)),
                      make_cast_node(m, make_field_val_col(m, 0, TYPE_I4), TYPE_I4, TYPE_CHAR, 20),
                  };
                  for (Eval* e : exprs) {
                      RpcPipe* q = echo(2);
                      rpc_send_eval(nullptr, q, e, true);
                      rpc_flush(q);
                      Eval* back = rpc_read_eval(q);
                      rpc_stop(q);
                      if (!e) {
                          EXPECT_EQ(back, nullptr);
                          continue;
                      }
                      ASSERT_NE(back, nullptr);
                      EXPECT_EQ(back->tag, e->tag);
                      for (int a : {1, 2, 4, 5})
                          for (const char* b : {(const char*)"bb", (const char*)nullptr})
                              EXPECT_EQ(eval_on(back, a, b), eval_on(e, a, b)) << "tag " << e->tag << " a=" << a;
                  }
                  // An operator without a number is refused before it is sent.
                  OperEval* bad = (OperEval*)a_gt(1);
                  bad->op_no = 0;
                  RpcPipe* q = echo(2);
                  EXPECT_EQ(error_of([&] { rpc_send_eval(nullptr, q, bad, true); }), (int)ERR_PEXPR_OPER);
                  rpc_abort(q);
                  // The character set travels as its registry number.
                  RpcPipe* c = echo(3);
                  rpc_send_charset(c);
                  rpc_flush(c);
                  uint32_t id = 0;
                  rpc_read(c, &id, 4);
                  rpc_stop(c);
                  EXPECT_EQ(id, curr_thd()->charset ? curr_thd()->charset->index : 18u);
              }),
              0);
}

// Raw requests: the error each gets from the serving node, the request
// written by fill after the operation number.
int raw(uint16_t op, const std::function<void(RpcPipe*)>& fill) {
    return error_of([&] {
        RpcPipe* p = rpc_begin((uint16_t)my_node_id, op);
        try {
            fill(p);
            rpc_flush(p);
            uint8_t b;
            for (int i = 0; i < 1 << 20; i++) rpc_read(p, &b, 1);
        } catch (...) {
            rpc_abort(p);
            throw;
        }
        rpc_stop(p);
    });
}

template <class T>
void put(RpcPipe* p, T v) {
    rpc_send(p, &v, sizeof v);
}

TEST_F(PipeScan, MalformedRequestsAreRefused) {
    uint32_t sto = store;
    auto cs = [](RpcPipe* p) { put<uint32_t>(p, 18); };
    auto no_trans = [](RpcPipe* p) { put<uint64_t>(p, 0); };
    LMVar desc{};
    desc.flags = VAR_NOT_NULL | VAR_DESC;
    desc.len = 16;
    LMVar huge{};
    huge.flags = VAR_NOT_NULL | VAR_OUT_LINE;
    huge.len = 0xFFFFFFF0u;
    LMVar wide_inline{};
    wide_inline.flags = VAR_NOT_NULL;
    wide_inline.len = 9;
    struct Case {
        const char* what;
        uint16_t op;
        std::function<void(RpcPipe*)> fill;
        int err;
    } cases[] = {
        {"descriptor cell", OP_ECHO, [&](RpcPipe* p) { put<uint8_t>(p, 0); rpc_send(p, &desc, 32); }, ERR_PEXPR_BAD},
        {"negative length", OP_ECHO, [&](RpcPipe* p) { put<uint8_t>(p, 0); rpc_send(p, &huge, 32); }, ERR_PEXPR_BAD},
        {"inline above 8", OP_ECHO, [&](RpcPipe* p) { put<uint8_t>(p, 0); rpc_send(p, &wide_inline, 32); },
         ERR_PEXPR_BAD},
        {"key of 33 columns", OP_ECHO, [](RpcPipe* p) { put<uint8_t>(p, 1); put<uint16_t>(p, 33); }, ERR_PEXPR_BAD},
        {"key count negative", OP_ECHO, [](RpcPipe* p) { put<uint8_t>(p, 1); put<uint16_t>(p, 0xFFFF); },
         ERR_PEXPR_BAD},
        {"key bound 2", OP_ECHO,
         [](RpcPipe* p) { put<uint8_t>(p, 1); put<uint16_t>(p, 1); put<uint16_t>(p, TYPE_I4); put<int16_t>(p, 2); },
         ERR_PEXPR_BAD},
        {"unknown code", OP_ECHO, [](RpcPipe* p) { put<uint8_t>(p, 2); put<uint16_t>(p, 777); put<uint16_t>(p, 5); },
         ERR_PEXPR_BAD},
        {"key column past its count", OP_ECHO,
         [](RpcPipe* p) {
             put<uint8_t>(p, 2);
             put<uint16_t>(p, EV_KEY_COL);
             put<uint16_t>(p, TYPE_I4);
             put<int16_t>(p, 2);
             put<int16_t>(p, 2);
             put<int32_t>(p, 0);
             put<int32_t>(p, 0);
         },
         ERR_PEXPR_BAD},
        {"IN count negative", OP_ECHO,
         [](RpcPipe* p) {
             put<uint8_t>(p, 2);
             put<uint16_t>(p, EV_IN);
             put<uint16_t>(p, TYPE_BOOL);
             put<uint8_t>(p, 0);
             put<int32_t>(p, TYPE_I4);
             put<uint32_t>(p, 0);  // no operand
             put<int32_t>(p, -3);
         },
         ERR_PEXPR_BAD},
        // Comparing nodes of a type without a compare handler: the
        // evaluator would call a null compare.
        {"MAX of no type", OP_ECHO,
         [](RpcPipe* p) {
             put<uint8_t>(p, 2);
             put<uint16_t>(p, EV_MAX);
             put<uint16_t>(p, 999);
             LMVar null{};
             for (int i = 0; i < 2; i++) {
                 put<uint16_t>(p, EV_CONST);
                 put<uint16_t>(p, TYPE_I4);
                 rpc_send(p, &null, 32);
             }
         },
         ERR_PEXPR_BAD},
        {"GREATEST of no type", OP_ECHO,
         [](RpcPipe* p) {
             put<uint8_t>(p, 2);
             put<uint16_t>(p, EV_GREATEST);
             put<uint16_t>(p, 0);
             put<uint16_t>(p, 0);  // no items
         },
         ERR_PEXPR_BAD},
        {"row IN column of no type", OP_ECHO,
         [](RpcPipe* p) {
             put<uint8_t>(p, 2);
             put<uint16_t>(p, EV_VIN);
             put<uint16_t>(p, TYPE_BOOL);
             put<uint8_t>(p, 0);
             put<uint16_t>(p, 1);
             put<int32_t>(p, 999);
             put<uint32_t>(p, 0);  // no operand
             put<int32_t>(p, 0);
         },
         ERR_PEXPR_BAD},
        // Absent operands (code 0) where the evaluator computes one.
        {"AND of nothing", OP_ECHO,
         [](RpcPipe* p) {
             put<uint8_t>(p, 2);
             put<uint16_t>(p, EV_AND);
             put<uint16_t>(p, TYPE_BOOL);
             put<uint32_t>(p, 0);
             put<uint32_t>(p, 0);
         },
         ERR_PEXPR_BAD},
        {"NOT of nothing", OP_ECHO,
         [](RpcPipe* p) {
             put<uint8_t>(p, 2);
             put<uint16_t>(p, EV_NOT);
             put<uint16_t>(p, TYPE_BOOL);
             put<uint32_t>(p, 0);
         },
         ERR_PEXPR_BAD},
        {"character set 0", OP_ECHO, [](RpcPipe* p) { put<uint8_t>(p, 3); put<uint32_t>(p, 0); }, ERR_PEXPR_BAD},
        {"character set 99", OP_ECHO, [](RpcPipe* p) { put<uint8_t>(p, 3); put<uint32_t>(p, 99); }, ERR_PEXPR_BAD},
        {"op 18 unknown store", 18, [&](RpcPipe* p) { no_trans(p); cs(p); put<uint32_t>(p, 0x7FFFFFF0u); }, 847},
        {"op 18 negative target count", 18,
         [&](RpcPipe* p) { no_trans(p); cs(p); put<uint32_t>(p, sto); put<int16_t>(p, -1); }, ERR_PEXPR_BAD},
        {"op 19 negative position count", 19,
         [&](RpcPipe* p) { no_trans(p); cs(p); put<uint32_t>(p, sto); put<int16_t>(p, 0); put<int32_t>(p, -5); },
         ERR_PEXPR_BAD},
        {"op 19 position of another store", 19,
         [&](RpcPipe* p) {
             no_trans(p);
             cs(p);
             put<uint32_t>(p, sto);
             put<int16_t>(p, 0);
             put<int32_t>(p, 1);
             put<uint64_t>(p, make_lpos((uint16_t)my_node_id, sto + 1, 0u, 0u));
         },
         ERR_PEXPR_BAD},
        {"op 18 charset 25", 18, [&](RpcPipe* p) { no_trans(p); put<uint32_t>(p, 25); }, ERR_PEXPR_BAD},
        {"op 9 ncols 33", 9,
         [&](RpcPipe* p) {
             cs(p);
             put<uint32_t>(p, sto);
             put<uint16_t>(p, 0);
             put<uint16_t>(p, 0);
             put<int16_t>(p, 33);
         },
         ERR_PEXPR_BAD},
        {"op 10 key of 40 columns", 10, [&](RpcPipe* p) { cs(p); put<uint32_t>(p, sto); put<uint16_t>(p, 40); },
         ERR_PEXPR_BAD},
        {"op 15 key of 40 columns", 15, [&](RpcPipe* p) { cs(p); put<uint32_t>(p, sto); put<uint16_t>(p, 40); },
         ERR_PEXPR_BAD},
        {"op 52 is not served", 52, [](RpcPipe*) {}, 245},
    };
    ASSERT_TRUE(on_server([&] {
        for (auto& c : cases) EXPECT_EQ(raw(c.op, c.fill), c.err) << c.what;
    }));
}

// A LOB-form value travels with its body, in the pipe's value records and in
// the call marshalling alike, whatever form its descriptor has here: a
// stored LOB's body is read from its store first; the reader builds an
// owned descriptor over its own copy, the character set kept. An object
// value does not travel (19067); a LOB record no writer sends is 578.
TEST_F(PipeScan, LobValuesTravelWithTheirBodies) {
    struct Case {
        const char* what;
        char form;
        uint32_t n;
        uint8_t charset;
    } cases[] = {
        {"stored in a LOB store", LOB_STORED, 30000, 0},
        {"owned", LOB_OWNED, 9, 0},
        {"referenced, over several buffers", LOB_REF, 20000, 0},
        {"inline in its descriptor", LOB_INLINE, 5, 0},
        {"empty", LOB_OWNED, 0, 0},
        {"a CLOB keeps its character set", LOB_OWNED, 40, 7},
    };
    ASSERT_EQ(in_db([] {
                  if (!exec_sql("CREATE TABLE PSCAN_L(A INT, B BLOB)", 0)) lm_raise0();
              }),
              0);
    for (const Case& c : cases) {
        std::string body(c.n, 0);
        for (uint32_t i = 0; i < c.n; i++) body[i] = (char)('a' + (i * 7) % 23);
        std::string by_pipe = "unset", by_call = "unset";
        int pipe_cs = -1, call_cs = -1;
        EXPECT_EQ(in_db([&] {
                      LMVar cell{};
                      Blob stored{};
                      if (c.form == LOB_STORED) {
                          Table* t = open_table(1, "PSCAN_L", 0, -1);
                          if (!t) lm_raise0();
                          ASSERT_EQ(t->lob_num, 1);
                          LobCtl ctl;
                          create_lob(ctl, t->lob_cols[0].gsto_no, body.data(), (int)c.n, 0);
                          stored.kind[0] = (uint8_t)LOB_STORED;
                          stored.length = c.n;
                          stored.lob_id = lob_id(ctl);
                          cell.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
                          cell.len = 16;
                          cell.value.ptr = &stored;
                      } else if (c.form == LOB_INLINE) {
                          char* blk = (char*)mc_alloc0(curr_mem(), 16 + c.n);
                          ((Blob*)blk)->kind[0] = (uint8_t)LOB_INLINE;
                          ((Blob*)blk)->length = c.n;
                          memcpy(blk + 8, body.data(), c.n);
                          cell.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
                          cell.len = 16;
                          cell.value.ptr = blk;
                      } else if (c.form == LOB_REF) {
                          set_lob_ref(&cell, body.data(), c.n);
                      } else {
                          set_lob_owned(&cell, body.data(), c.n);
                      }
                      lob_of(&cell)->charset = c.charset;
                      // The pipe: the echo operation reads the record and
                      // writes back what it read.
                      RpcPipe* p = rpc_begin((uint16_t)my_node_id, OP_ECHO);
                      uint8_t kind = 0;
                      rpc_send(p, &kind, 1);
                      rpc_send_var(p, &cell);
                      rpc_flush(p);
                      LMVar back{};
                      rpc_read_var(p, &back);
                      rpc_stop(p);
                      Blob* b = lob_of(&back);
                      ASSERT_NE(b, nullptr);
                      EXPECT_EQ(blob_kind(b), LOB_OWNED);
                      by_pipe.assign(b->ptr, b->length);
                      pipe_cs = b->charset;
                      ReleaseVar(&back);
                      // The call marshalling, writer to reader.
                      MsgWriter w;
                      w.begin(46);
                      w.put_var(&cell);
                      MsgBuff* m = merge_udp_buffs(w.close());
                      MsgReader in = MsgReader::of(m);
                      LMVar got{};
                      in.var(&got);
                      b = lob_of(&got);
                      ASSERT_NE(b, nullptr);
                      by_call.assign(b->ptr, b->length);
                      call_cs = b->charset;
                      ReleaseVar(&got);
                      free_udp_buff(m);
                      if (c.form != LOB_INLINE && c.form != LOB_STORED) ReleaseVar(&cell);
                  }),
                  0)
            << c.what;
        EXPECT_TRUE(by_pipe == body) << c.what << ": " << by_pipe.size() << " bytes by the pipe";
        EXPECT_TRUE(by_call == body) << c.what << ": " << by_call.size() << " bytes by the call";
        EXPECT_EQ(pipe_cs, c.charset) << c.what;
        EXPECT_EQ(call_cs, c.charset) << c.what;
    }
    int object = -1;
    ASSERT_TRUE(on_server([&] {
        object = error_of([] {
            int32_t obj[8] = {1001};
            LMVar cell{};
            cell.flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
            cell.len = sizeof obj;
            cell.value.ptr = obj;
            RpcPipe* p = rpc_begin((uint16_t)my_node_id, OP_ECHO);
            try {
                rpc_send_var(p, &cell);
            } catch (...) {
                rpc_abort(p);
                throw;
            }
            rpc_stop(p);
        });
    }));
    EXPECT_EQ(object, (int)ERR_NO_SUPPORT);
    // Records no writer sends: each cell, then a descriptor, then no body.
    auto record = [](uint32_t cell_len, uint8_t flags, uint8_t kind, uint32_t n, uint64_t word) {
        return [=](RpcPipe* p) {
            put<uint8_t>(p, 0);
            LMVar img{};
            img.flags = flags;
            img.len = cell_len;
            rpc_send(p, &img, 32);
            Blob d{};
            d.kind[0] = kind;
            d.length = n;
            d.lob_id = word;
            rpc_send(p, &d, 16);
        };
    };
    const uint8_t lob = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
    struct Bad {
        const char* what;
        std::function<void(RpcPipe*)> fill;
    } bad[] = {
        {"an address", record(16, lob, LOB_OWNED, 4, 0x7fff0000)},
        {"a stored LOB's id", record(16, lob, LOB_STORED, 4, 77)},
        {"a referenced form", record(16, lob, LOB_REF, 4, 0)},
        {"a body above 64 MiB", record(16, lob, LOB_OWNED, (64u << 20) + 1, 0)},
        {"a cell of 24 bytes", record(24, lob, LOB_OWNED, 4, 0)},
        {"a descriptor cell held inline", record(16, VAR_NOT_NULL | VAR_DESC, LOB_OWNED, 4, 0)},
    };
    ASSERT_TRUE(on_server([&] {
        for (auto& b : bad) EXPECT_EQ(raw(OP_ECHO, b.fill), (int)ERR_PEXPR_BAD) << b.what;
    }));
}

// The transaction context of a pipe request names a root node and the
// fields copied into the proxy: a root outside the node table, a field out
// of its range, or a root here that is no active transaction is refused
// before the request binds to anything (it would make a proxy no root ever
// ends, or run the scan in the serving thread's own transaction).
TEST_F(PipeScan, ForgedTransactionContextsAreRefused) {
    uint32_t sto = store;
    struct Case {
        const char* what;
        uint16_t node;
        uint64_t tid;
        int16_t iso, sp;
        uint8_t ro;
    } cases[] = {
        {"root node 0", 0, 77, 1, 0, 0},
        {"root node past the table", (uint16_t)(max_node_num + 1), 77, 1, 0, 0},
        {"isolation level 4", (uint16_t)max_node_num, 77, 4, 0, 0},
        {"isolation level -1", (uint16_t)max_node_num, 77, -1, 0, 0},
        {"savepoint level -1", (uint16_t)max_node_num, 77, 1, -1, 0},
        {"read-only flag 2", (uint16_t)max_node_num, 77, 1, 0, 2},
        {"no such transaction here", (uint16_t)my_node_id, 0x7FFFFFFFFFFFull, 1, 0, 0},
    };
    ASSERT_TRUE(on_server([&] {
        for (const Case& k : cases) {
            SyncTransId id{};
            id.r_tid = k.tid;
            id.r_node = k.node;
            id.iso_level = k.iso;
            id.sp_level = k.sp;
            id.ro_begin = k.ro;
            // The rest is a whole scan request, which the old serving side
            // ran.
            EXPECT_EQ(raw(18,
                          [&](RpcPipe* p) {
                              rpc_send(p, &id, (int)sizeof id);
                              put<uint32_t>(p, 18);
                              put<uint32_t>(p, sto);
                              put<int16_t>(p, 0);
                              rpc_send_eval(nullptr, p, nullptr, true);
                              for (int i = 0; i < 3; i++) put<uint8_t>(p, 0);
                          }),
                      (int)ERR_PEXPR_BAD)
                << k.what;
            EXPECT_EQ(find_proxy_trans(k.node, k.tid), nullptr) << k.what << ": a refused context made a proxy";
        }
    }));
}

TEST_F(PipeScan, UpdateScansStreamTheStoreRows) {
    uint32_t sto = store;
    ASSERT_EQ(in_db([&] {
                  uint16_t me = (uint16_t)my_node_id;
                  auto b = [](int i) { return std::string(5 * i, (char)('a' + i)); };
                  // Op 18: filtered, inside the caller's transaction.
                  RpcPipe* p = rpc_useq_scan(nullptr, me, sto, 2, cols(2), a_gt(2), false, false, false);
                  uint8_t more = 0;
                  rpc_read(p, &more, 1);
                  ASSERT_EQ(more, 1);
                  EXPECT_EQ(read_rows(p, 2, false, true),
                            (std::vector<std::string>{"3," + b(3), "4,<null>", "5," + b(5), "6," + b(6)}));
                  rpc_stop(p);
                  // No targets: one image per row, none empty.
                  p = rpc_useq_scan(nullptr, me, sto, 0, nullptr, nullptr, false, false, false);
                  rpc_read(p, &more, 1);
                  std::vector<std::string> bare = read_rows(p, 0, false, true);
                  rpc_stop(p);
                  EXPECT_EQ(bare.size(), 6u);
                  for (auto& r : bare) EXPECT_NE(r, "#0");
                  // Op 19: the rows at slots 5, 1 and 3 of block 0, in that order.
                  XVector1K<LPos> pos;
                  for (uint32_t s : {5u, 1u, 3u}) pos.add(make_lpos(me, sto, 0u, s));
                  p = rpc_uidx_scan(nullptr, me, sto, 2, cols(2), &pos, 0, pos.count - 1, nullptr, false, false,
                                    false);
                  rpc_read(p, &more, 1);
                  ASSERT_EQ(more, 1);
                  EXPECT_EQ(read_rows(p, 2, false, true),
                            (std::vector<std::string>{"6," + b(6), "2," + b(2), "4,<null>"}));
                  rpc_stop(p);
                  pos.clear();
                  // Op 22 and op 24 (every mark): the rows with zero marks.
                  p = rpc_uisrc_scan(nullptr, me, sto, 1, cols(1));
                  EXPECT_EQ(read_rows(p, 1, true).size(), 6u);
                  rpc_stop(p);
                  p = rpc_usync_scan(nullptr, me, sto, 1, cols(1), 0, ~0ull, nullptr);
                  EXPECT_EQ(read_rows(p, 1, true),
                            (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
                  rpc_stop(p);
                  // Op 23: the stored images with their writers and positions,
                  // as the local stored-row scan gives them.
                  std::vector<std::string> local, remote;
                  {
                      Thd* t = curr_thd();
                      int32_t saved = t->work_area_size;
                      t->work_area_size = 0;
                      USRowScan u;
                      std::vector<char> work((size_t)t->work_area_size + 8);
                      t->work_area_size = saved;
                      u.init(work.data());
                      u.set_store(work.data(), me, sto);
                      u.begin(work.data());
                      while (u.next(work.data()))
                          local.push_back(std::string((const char*)t->cur_srow, (size_t)srow_len(t->cur_srow)) + "@" +
                                          std::to_string(t->cur_rowpos) + "/" + std::to_string(t->cur_row_ver));
                      u.stop(work.data());
                  }
                  p = rpc_usrow_scan(nullptr, me, sto);
                  for (;;) {
                      uint16_t len = 0;
                      rpc_read(p, &len, 2);
                      if (!len) break;
                      std::string img(len, '\0');
                      rpc_read(p, img.data(), len);
                      uint64_t writer = 0;
                      int64_t at = 0;
                      rpc_read(p, &writer, 8);
                      rpc_read(p, &at, 8);
                      remote.push_back(img + "@" + std::to_string(at) + "/" + std::to_string(writer));
                  }
                  uint8_t met = 9;
                  rpc_read(p, &met, 1);
                  rpc_stop(p);
                  EXPECT_EQ(local.size(), 6u);
                  EXPECT_EQ(remote, local);
                  EXPECT_EQ(met, 0);
                  // A caller that stops early aborts the pipe; the serving end
                  // ends too.
                  int open = rpc_open_num();
                  p = rpc_useq_scan(nullptr, me, sto, 2, cols(2), nullptr, false, false, false);
                  rpc_read(p, &more, 1);
                  uint16_t len = 0;
                  rpc_read(p, &len, 2);
                  EXPECT_GT(len, 0);
                  rpc_abort(p);
                  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                  while (rpc_open_num() > open && std::chrono::steady_clock::now() < until)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  EXPECT_LE(rpc_open_num(), open);
              }),
              0);
}

// Op 36: a node's own rows of a cluster-wide table, filtered there; an id
// that names no table is an error, never an empty part; the file-table
// kinds are refused.
TEST_F(PipeScan, VirtualTablePartsComeFromTheServingNode) {
    ASSERT_EQ(in_db([&] {
                  uint16_t me = (uint16_t)my_node_id;
                  // SYS_ALL_STORES' part of this node: the rows of SYS_STORES.
                  XVector<SRow*> local;
                  make_vtab_rows(curr_mem(), 116, local);
                  ASSERT_GT(local.count, 0);
                  Eval* col0 = make_field_val_col(curr_mem(), 0, TYPE_I4);
                  RpcPipe* p = rpc_vtab_uscan(nullptr, me, 152, 0, 1, &col0, nullptr);
                  std::vector<std::string> all = read_rows(p, 1, false);
                  rpc_stop(p);
                  EXPECT_EQ((int)all.size(), local.count);
                  // A filter computed on the serving node.
                  Eval* none = make_bool_and(curr_mem(), a_gt(1 << 30), a_gt(1 << 30));
                  p = rpc_vtab_uscan(nullptr, me, 152, 0, 1, &col0, none);
                  EXPECT_TRUE(read_rows(p, 1, false).empty());
                  rpc_stop(p);
                  local.clear();
                  for (auto c : {std::pair<int, int>{240, 0}, {-5, 0}, {152, 1}, {152, 2}}) {
                      int err = error_of([&] {
                          RpcPipe* q = rpc_vtab_uscan(nullptr, me, c.first, c.second, 1, &col0, nullptr);
                          try {
                              read_rows(q, 1, false);
                          } catch (...) {
                              rpc_abort(q);
                              throw;
                          }
                          rpc_stop(q);
                      });
                      EXPECT_EQ(err, c.second ? 245 : 1126) << c.first << " kind " << c.second;
                  }
              }),
              0);
}

Key* int_key(int v) {
    Key* k = (Key*)mc_alloc0(curr_mem(), sizeof(Key) + sizeof(KeyCell));
    LMVar* c = (LMVar*)mc_alloc0(curr_mem(), sizeof(LMVar));
    set_i4(c, v);
    k->num = 1;
    k->cells[0] = {TYPE_I4, 0, c};
    return k;
}

std::vector<long long> vec(XVector1K<long long>& v) {
    std::vector<long long> out;
    for (int32_t i = 0; i < v.count; i++) out.push_back(v[i]);
    v.clear();
    return out;
}

// The one let of PSCAN_T's index PSCAN_IA that holds keys 2 to 5.
void only_let(Tablet& let) {
    Table* t = open_table(1, "PSCAN_T", 0, -1);
    ASSERT_NE(t, nullptr);
    Index* ix = get_index(t, "PSCAN_IA");
    ASSERT_NE(ix, nullptr);
    XVector<Tablet> lets;
    btidx_let_ops.pick_btlets(ix, 0, int_key(2), int_key(5), lets, 0);
    ASSERT_EQ(lets.count, 1);
    let = lets[0];
    lets.clear();
}

// Ops 9 and 10: a B-tree let searched on its node answers the positions a
// local search of the let finds, in its order; the one-key lookup stops at
// the own position and says so; a store the node does not hold is 847.
TEST_F(PipeScan, LetLookupsAnswerTheLetsPositions) {
    ASSERT_EQ(in_db([] {
                  Tablet let{};
                  only_let(let);
                  if (::testing::Test::HasFatalFailure()) return;
                  uint16_t me = (uint16_t)my_node_id;
                  XVector1K<long long> here, there;
                  btlet_get_rowposs(get_store(let.store), int_key(2), int_key(5), 1, nullptr, here);
                  rpc_get_bt_rowposs(nullptr, me, let.store, int_key(2), int_key(5), 1, nullptr, there);
                  std::vector<long long> want = vec(here);
                  EXPECT_EQ(want.size(), 4u);
                  EXPECT_EQ(vec(there), want);
                  // One key: found, then stopped at its own position.
                  EXPECT_EQ(rpc_get_bt_rowposs(me, let.store, int_key(3), 1, -1, there), 0);
                  std::vector<long long> three = vec(there);
                  ASSERT_EQ(three.size(), 1u);
                  EXPECT_EQ(rpc_get_bt_rowposs(me, let.store, int_key(3), 1, three[0], there), 1);
                  vec(there);
                  EXPECT_EQ(error_of([&] {
                                rpc_get_bt_rowposs(nullptr, me, 0x7FFFFFF0u, int_key(1), int_key(2), 1, nullptr,
                                                   there);
                            }),
                            847);
                  EXPECT_EQ(there.count, 0);
                  // A key count above the limit is refused by the caller too.
                  Key* wide = (Key*)mc_alloc0(curr_mem(), sizeof(Key) + 33 * sizeof(KeyCell));
                  wide->num = 33;
                  EXPECT_EQ(error_of([&] {
                                rpc_get_bt_rowposs(nullptr, me, let.store, wide, wide, 1, nullptr, there);
                            }),
                            245);
                  // Op 72: more positions than the caller lets the let's
                  // node fetch answer op 9's positions and no pipe; within
                  // the bound the rows come with their local positions.
                  XVector1K<LPos> lpos;
                  XVector1K<long long> gpos;
                  EXPECT_EQ(rpc_bt_fetch(nullptr, me, let.store, int_key(2), int_key(5), 1, nullptr, 1, 3, 2, cols(2),
                                         nullptr, false, false, false, false, lpos, gpos),
                            nullptr);
                  EXPECT_EQ(vec(gpos), want);
                  EXPECT_EQ(lpos.count, 0);
                  RpcPipe* p = rpc_bt_fetch(nullptr, me, let.store, int_key(2), int_key(5), 1, nullptr, 1, 4, 2,
                                            cols(2), a_gt(2), false, false, false, false, lpos, gpos);
                  ASSERT_NE(p, nullptr);
                  EXPECT_EQ(gpos.count, 0);
                  EXPECT_EQ(lpos.count, 4);
                  uint8_t more = 0;
                  rpc_read(p, &more, 1);
                  ASSERT_EQ(more, 1);
                  auto b = [](int i) { return std::string(5 * i, (char)('a' + i)); };
                  EXPECT_EQ(read_rows(p, 2, false, true),
                            (std::vector<std::string>{"3," + b(3), "4,<null>", "5," + b(5)}));
                  rpc_stop(p);
                  lpos.clear();
              }),
              0);
}

// Op 12: a batch of keys answers what one range lookup per key finds, in
// the entries' order (a key twice, twice); the request carries the run of
// the first entry's node and leaves pos at the first entry of another
// node; a store the node does not hold fails the request before any key is
// looked up; a key wider than the batch's column count is refused by the
// caller.
TEST_F(PipeScan, KeyBatchAnswersEachKeysPositions) {
    ASSERT_EQ(in_db([] {
                  Tablet let{};
                  only_let(let);
                  if (::testing::Test::HasFatalFailure()) return;
                  uint16_t me = (uint16_t)my_node_id;
                  XVector1K<long long> here, there;
                  XVector2<KeyEx> batch;
                  for (int v : {2, 3, 3, 5, 9}) {
                      btlet_get_rowposs(get_store(let.store), int_key(v), int_key(v), 1, nullptr, here);
                      batch.add(KeyEx{me, let.store, int_key(v)});
                  }
                  batch.add(KeyEx{(uint16_t)(me + 1), let.store, int_key(4)});
                  std::vector<long long> want = vec(here);
                  EXPECT_EQ(want.size(), 4u);
                  int32_t pos = 0;
                  rpc_get_bt_rowposs(batch, 1, pos, there);
                  EXPECT_EQ(pos, 5);
                  EXPECT_EQ(vec(there), want);
                  batch.clear();
                  struct Case {
                      uint32_t second_store;
                      int key_cols;
                      int err;
                  } cases[] = {{0x7FFFFFF0u, 1, 847}, {let.store, 2, 245}};
                  for (const Case& c : cases) {
                      XVector2<KeyEx> b;
                      Key* k = int_key(3);
                      if (c.key_cols == 2) {
                          KeyCell cell = int_key(3)->cells[0];
                          k = (Key*)mc_alloc0(curr_mem(), sizeof(Key) + 2 * sizeof(KeyCell));
                          k->num = 2;
                          k->cells[0] = k->cells[1] = cell;
                      }
                      b.add(KeyEx{me, let.store, int_key(2)});
                      b.add(KeyEx{me, c.second_store, k});
                      int32_t at = 0;
                      EXPECT_EQ(error_of([&] { rpc_get_bt_rowposs(b, 1, at, there); }), c.err) << c.err;
                      EXPECT_EQ(there.count, 0);
                      EXPECT_EQ(at, 0);
                      b.clear();
                  }
              }),
              0);
}

// Op 74: each entry answers what op 10 answers for it alone (its positions
// up to its own, and whether the own position was met), in the entries'
// order, also past the bound of one request (several requests then); a
// store the node does not hold fails the call before anything is appended.
TEST_F(PipeScan, KeyChecksAnswerEachEntrysOneKeyLookup) {
    ASSERT_EQ(in_db([] {
                  Tablet let{};
                  only_let(let);
                  if (::testing::Test::HasFatalFailure()) return;
                  uint16_t me = (uint16_t)my_node_id;
                  XVector1K<long long> one;
                  rpc_get_bt_rowposs(me, let.store, int_key(3), 1, -1, one);
                  std::vector<long long> three = vec(one);
                  ASSERT_EQ(three.size(), 1u);
                  std::vector<KeyCheck> keys = {{let.store, int_key(3), -1},
                                                {let.store, int_key(3), three[0]},
                                                {let.store, int_key(2), -1},
                                                {let.store, int_key(9), -1}};
                  while (keys.size() < RPC_BT_CHECK_MAX + 10) keys.push_back(keys[keys.size() % 4]);
                  std::vector<std::vector<long long>> want;
                  std::vector<int> want_met;
                  for (const KeyCheck& k : keys) {
                      want_met.push_back(rpc_get_bt_rowposs(me, k.store, k.key, 1, k.own, one));
                      want.push_back(vec(one));
                  }
                  XVector1K<long long> out;
                  std::vector<int32_t> ends(keys.size());
                  std::vector<uint8_t> met(keys.size());
                  rpc_get_bt_rowposs(me, keys.data(), (int)keys.size(), 1, out, ends.data(), met.data());
                  std::vector<long long> all = vec(out);
                  int32_t from = 0;
                  for (size_t i = 0; i < keys.size(); i++) {
                      ASSERT_LE(from, ends[i]);
                      ASSERT_LE(ends[i], (int32_t)all.size());
                      EXPECT_EQ(std::vector<long long>(all.begin() + from, all.begin() + ends[i]), want[i]) << i;
                      EXPECT_EQ(met[i], want_met[i]) << i;
                      from = ends[i];
                  }
                  EXPECT_EQ(from, (int32_t)all.size());
                  EXPECT_EQ(want_met[1], 1);
                  KeyCheck bad[] = {{let.store, int_key(3), -1}, {0x7FFFFFF0u, int_key(3), -1}};
                  EXPECT_EQ(error_of([&] { rpc_get_bt_rowposs(me, bad, 2, 1, out, ends.data(), met.data()); }), 847);
                  EXPECT_EQ(out.count, 0);
              }),
              0);
}

std::string image_of(const LMVar& v) {
    return var_is_null(&v) ? "<null>" : std::string(var_data(&v), v.len);
}

// Ops 46 to 51 through the own node, inside the caller's transaction: the
// images a local read gives, an insert of a copied image read back at its
// ROWID, an update of one changed column, a delete answering the image it
// removed; each change answers an empty sync report here (no other copy).
TEST_F(PipeScan, HeapRowOperationsRunOnTheStoresNode) {
    uint32_t sto = store;
    ASSERT_EQ(in_db([&] {
                  uint16_t me = (uint16_t)my_node_id;
                  Store* s = get_store(sto);
                  ASSERT_NE(s, nullptr);
                  LMVar here{}, there{};
                  copy_ai_row(s, (short)0, (short)1, &here);
                  rpc_copy_heap_ai(me, sto, 0, 1, &there);
                  EXPECT_EQ(image_of(there), image_of(here));
                  ReleaseVar(&there);
                  rpc_copy_heap_vi(me, sto, 0, 1, &there);
                  EXPECT_EQ(image_of(there), image_of(here));
                  ReleaseVar(&there);
                  // Insert the image again; read it back where it went.
                  std::string img = image_of(here);
                  ReleaseVar(&here);
                  std::vector<char> buf(65536);
                  memcpy(buf.data(), img.data(), img.size());
                  ROWID id{{0, 0}};
                  ASSERT_EQ(rpc_insert_heap_row(me, sto, (Row*)buf.data(), 10, id, 0), 0);
                  short blk = pos_blk(id.w[0]), slot = (short)(id.w[0] & 0xFFFF);
                  EXPECT_EQ(pos_store(id.w[0]), s->gsto_no);
                  rpc_copy_heap_ai(me, sto, blk, slot, &there);
                  EXPECT_EQ(image_of(there).substr(18), img.substr(18));  // the prefix holds the writer
                  ReleaseVar(&there);
                  // Update column 1 of the new row.
                  Record* rec = make_record(curr_mem(), 2);
                  SetData(&rec_cells(rec)[1], "zz", 2);
                  rec_cells(rec)[1].flags2 |= CELL_CHANGED;
                  EXPECT_EQ(rpc_update_heap_row(me, sto, blk, slot, rec, 0), 0);
                  ReleaseVar(&rec_cells(rec)[1]);
                  rpc_copy_heap_ai(me, sto, blk, slot, &there);
                  LMVar col{};
                  srow_get_col(&((Row*)var_data(&there))->body, 1, &col);
                  EXPECT_EQ(std::string(var_data(&col), col.len), "zz");
                  std::string updated = image_of(there);
                  ReleaseVar(&there);
                  // Delete it: the reply is the image it had.
                  EXPECT_EQ(rpc_copy_delete_heap_row(me, sto, blk, slot, &there, 0), 0);
                  EXPECT_EQ(image_of(there), updated);
                  ReleaseVar(&there);
                  // Malformed requests, refused before the store is touched.
                  auto raw_heap = [&](uint16_t op, const std::function<void(RpcPipe*)>& fill) {
                      return raw(op, [&](RpcPipe* p) {
                          put<uint64_t>(p, 0);
                          put<uint32_t>(p, sto);
                          fill(p);
                      });
                  };
                  auto addr = [](int16_t b, int16_t sl) {
                      return [=](RpcPipe* p) {
                          put<int16_t>(p, b);
                          put<int16_t>(p, sl);
                      };
                  };
                  EXPECT_EQ(raw_heap(47, addr(-1, 0)), (int)ERR_PEXPR_BAD);
                  EXPECT_EQ(raw_heap(47, addr(0, -2)), (int)ERR_PEXPR_BAD);
                  EXPECT_EQ(raw_heap(47, addr(0x7000, 0)), (int)ERR_BLK_ERROR);
                  auto update = [&](uint16_t count, std::vector<uint16_t> cols) {
                      return [=](RpcPipe* p) {
                          addr(0, 1)(p);
                          put<int16_t>(p, 0);
                          put<uint16_t>(p, count);
                          put<uint16_t>(p, (uint16_t)cols.size());
                          for (uint16_t c : cols) {
                              put<uint16_t>(p, c);
                              put<uint8_t>(p, 1);
                              put<uint16_t>(p, 0);
                          }
                      };
                  };
                  EXPECT_EQ(raw_heap(50, update(2, {2})), (int)ERR_PEXPR_BAD);     // at the count
                  EXPECT_EQ(raw_heap(50, update(2, {1, 0})), (int)ERR_PEXPR_BAD);  // out of order
                  EXPECT_EQ(raw_heap(50, update(2, {0, 1, 1})), (int)ERR_PEXPR_BAD);
                  EXPECT_EQ(raw_heap(50, [&](RpcPipe* p) { addr(0, 1)(p); put<int16_t>(p, -1); }),
                            (int)ERR_PEXPR_BAD);  // negative flags
                  // An image whose header gives another length.
                  EXPECT_EQ(raw_heap(49,
                                     [&](RpcPipe* p) {
                                         put<uint32_t>(p, (uint32_t)img.size() + 4);
                                         rpc_send(p, img.data(), (int)img.size());
                                         put<uint32_t>(p, 0);
                                         put<int16_t>(p, 10);
                                         put<int16_t>(p, 0);
                                     }),
                            (int)ERR_PEXPR_BAD);
                  EXPECT_EQ(raw_heap(49, [&](RpcPipe* p) { put<uint32_t>(p, 70000); }), (int)ERR_PEXPR_BAD);
              }),
              0);
}

// The sync report of a heap row change comes from another node: a copy
// node outside the node table, or a duplicate bit past it, is refused before
// the caller's transaction records it (it would wait for that node at its
// commit). The serving side of op 51 is replaced by one that answers the
// report of each case, and put back after.
TEST_F(PipeScan, ForgedSyncReportsAreRefused) {
    struct Case {
        const char* what;
        uint32_t n;
        uint16_t nodes[2];
        uint64_t mask;
        int err;
    };
    static Case c;
    Case cases[] = {
        {"no copy", 0, {0, 0}, 0, 0},
        {"copy node past the table", 1, {(uint16_t)(max_node_num + 1), 0}, 0, ERR_DATA_FORMAT},
        {"copy node 0", 1, {0, 0}, 0, ERR_DATA_FORMAT},
        {"second copy node past the table", 2, {1, 0xFFFF}, 0, ERR_DATA_FORMAT},
        {"three copies", 3, {1, 1}, 0, ERR_DATA_FORMAT},
        {"duplicate bit past the table", 0, {0, 0}, max_node_num < 64 ? 1ull << max_node_num : 0,
         max_node_num < 64 ? ERR_DATA_FORMAT : 0},
    };
    ASSERT_TRUE(on_server([] {
        replace_rpc_op(51, [](RpcPipe* p) {
            PipeTransBind bind(p);
            uint32_t store = 0;
            int16_t addr[3];
            rpc_read(p, &store, 4);
            rpc_read(p, addr, 6);
            rpc_send(p, &c.n, 4);
            for (uint32_t i = 0; i < c.n; i++) rpc_send(p, &c.nodes[i & 1], 2);
            rpc_send(p, &c.mask, 8);
            LMVar none{};
            rpc_send_var(p, &none);
            int32_t st = 0;
            rpc_send(p, &st, 4);
        });
    }));
    uint32_t sto = store;
    for (const Case& k : cases) {
        c = k;
        EXPECT_EQ(in_db([&] {
                      LMVar cell{};
                      rpc_copy_delete_heap_row((uint16_t)my_node_id, sto, 0, 1, &cell, 0);
                      ReleaseVar(&cell);
                  }),
                  k.err)
            << k.what;
    }
    // The stand-in goes before the real handler is registered again.
    ASSERT_TRUE(on_server([] {
        replace_rpc_op(51, nullptr);
        init_pipe_heap();
    }));
}

// Op 44: one copy's part of a load, into the own copy without undo: the
// rows and bytes it took, the rows there after; bad requests refused.
TEST_F(PipeScan, ImportIntoOneCopyCountsWhatItTook) {
    uint32_t sto = store;
    ASSERT_EQ(in_db([&] {
                  uint16_t me = (uint16_t)my_node_id;
                  LMVar img{};
                  copy_ai_row(get_store(sto), (short)0, (short)2, &img);
                  ASSERT_FALSE(var_is_null(&img));
                  std::vector<char> a(img.len), b(img.len);
                  memcpy(a.data(), var_data(&img), img.len);
                  memcpy(b.data(), var_data(&img), img.len);
                  Row* rows[2] = {(Row*)a.data(), (Row*)b.data()};
                  auto count = [&] {
                      RpcPipe* p = rpc_useq_scan(nullptr, me, sto, 0, nullptr, nullptr, false, false, false);
                      uint8_t more = 0;
                      rpc_read(p, &more, 1);
                      size_t n = read_rows(p, 0, false, true).size();
                      rpc_stop(p);
                      return n;
                  };
                  size_t before = count();
                  uint32_t bytes = 0;
                  EXPECT_EQ(rpc_import_rows(me, sto, 10, rows, 2, bytes), 2u);
                  EXPECT_EQ(bytes, 2 * img.len);
                  EXPECT_EQ(count(), before + 2);
                  EXPECT_EQ(rpc_import_rows(me, sto, 10, rows, 0, bytes), 0u);
                  EXPECT_EQ(bytes, 0u);
                  std::string image(var_data(&img), img.len);
                  ReleaseVar(&img);
                  struct Case {
                      const char* what;
                      uint32_t pctfree;
                      uint16_t len;
                      int err;
                  } cases[] = {
                      {"pctfree above 100", 200, (uint16_t)image.size(), ERR_PEXPR_BAD},
                      {"a length its header does not give", 10, (uint16_t)(image.size() + 3), ERR_PEXPR_BAD},
                      {"shorter than a row prefix", 10, 4, ERR_PEXPR_BAD},
                  };
                  for (auto& c : cases) {
                      int err = raw(44, [&](RpcPipe* p) {
                          put<uint32_t>(p, sto);
                          put<uint32_t>(p, c.pctfree);
                          put<uint16_t>(p, c.len);
                          std::string body = image;
                          body.resize(c.len, '\0');
                          rpc_send(p, body.data(), c.len);
                          put<uint16_t>(p, 0);
                      });
                      EXPECT_EQ(err, c.err) << c.what;
                  }
                  EXPECT_EQ(count(), before + 2);
              }),
              0);
}

// Op 44's reply names each stored row's position, and its cut takes the
// rows after a position back to the store's end, checked first: a copy that
// took more than another is brought back to the same layout, and the rows
// imported next land where the other copies put them. A request broken
// off after some rows takes them back; the test hook caps a copy's part.
TEST_F(PipeScan, ImportAnswersPositionsAndCutTakesTheSurplusBack) {
    uint32_t src = store;
    ASSERT_EQ(in_db([] {
                  if (!exec_sql("CREATE TABLE PSCAN_CUT(A INT, B VARCHAR(40))", 0)) lm_raise0();
              }),
              0);
    ASSERT_EQ(in_db([&] {
                  uint16_t me = (uint16_t)my_node_id;
                  Table* t = open_table(1, "PSCAN_CUT", 0, -1);
                  if (!t) lm_raise0();
                  uint16_t node = 0;
                  uint32_t sto = 0, split = 0;
                  get_major_info(t->gsto_no, node, sto, split);
                  Store* s = get_store(sto);
                  ASSERT_NE(s, nullptr);
                  // 200 row images: the rows of the first table, repeated.
                  std::vector<std::string> imgs;
                  for (int i = 0; (int)imgs.size() < 200; i = (i + 1) % 6) {
                      LMVar img{};
                      copy_ai_row(get_store(src), (short)0, (short)i, &img);
                      if (!var_is_null(&img)) imgs.emplace_back(var_data(&img), img.len);
                      ReleaseVar(&img);
                  }
                  std::vector<std::vector<char>> bufs;
                  std::vector<Row*> rows;
                  for (auto& m : imgs) {
                      bufs.emplace_back(m.begin(), m.end());
                      bufs.back().resize(m.size() + 65536 + 16);
                  }
                  for (auto& b : bufs) rows.push_back((Row*)b.data());
                  std::vector<int16_t> pos(2 * 200, -1);
                  uint32_t bytes = 0;
                  ASSERT_EQ(rpc_import_rows(me, sto, 10, rows.data(), 200, bytes, pos.data()), 200u);
                  ASSERT_EQ(s->row_num, 200);
                  for (int i = 1; i < 200; i++)
                      ASSERT_TRUE(pos[2 * i] > pos[2 * i - 2] || (pos[2 * i] == pos[2 * i - 2] && pos[2 * i + 1] > pos[2 * i - 1]))
                          << "row " << i;
                  ASSERT_GT(pos[2 * 199], 0) << "the rows fill more than one block";
                  auto cut = [&](int16_t b, int16_t sl, uint32_t n, uint64_t lsn) {
                      return raw(44, [&](RpcPipe* p) {
                          put<uint32_t>(p, sto);
                          put<uint32_t>(p, 0x80000000u);
                          put<int16_t>(p, b);
                          put<int16_t>(p, sl);
                          put<uint32_t>(p, n);
                          put<uint64_t>(p, lsn);
                      });
                  };
                  int16_t b150 = pos[300], s150 = pos[301];
                  uint64_t lsn = s->lsn;
                  struct Case {
                      const char* what;
                      int16_t block, slot;
                      uint32_t rows;
                      uint64_t lsn;
                  } bad[] = {
                      {"more rows than the store's end holds", b150, s150, 51, lsn + 1},
                      {"fewer rows than the store's end holds", b150, s150, 49, lsn + 1},
                      {"a change number not above the store's", b150, s150, 50, lsn},
                      {"a slot past the block's", b150, 4000, 50, lsn + 1},
                      {"a block past the store's", (int16_t)(pos[398] + 1), 0, 1, lsn + 1},
                      {"a negative block", -1, 0, 50, lsn + 1},
                      {"a negative slot", b150, -2, 50, lsn + 1},
                  };
                  for (const Case& c : bad) {
                      EXPECT_EQ(cut(c.block, c.slot, c.rows, c.lsn), ERR_PEXPR_BAD) << c.what;
                      EXPECT_EQ(s->row_num, 200) << c.what;
                      EXPECT_EQ(s->lsn, lsn) << c.what;
                  }
                  // The surplus of a copy that took 200 where another took 150.
                  rpc_cut_imported_rows(me, sto, b150, s150, 50, lsn + 7);
                  EXPECT_EQ(s->row_num, 150);
                  EXPECT_EQ(s->lsn, lsn + 7);
                  EXPECT_EQ(s->hot_blk_no, b150);
                  // Only the change number moves.
                  rpc_cut_imported_rows(me, sto, 0, 0, 0, lsn + 8);
                  EXPECT_EQ(s->row_num, 150);
                  EXPECT_EQ(s->lsn, lsn + 8);
                  // The next rows take the places the cut rows had.
                  std::vector<int16_t> again(2 * 50, -1);
                  ASSERT_EQ(rpc_import_rows(me, sto, 10, rows.data() + 150, 50, bytes, again.data()), 50u);
                  EXPECT_TRUE(std::equal(again.begin(), again.end(), pos.begin() + 300));
                  EXPECT_EQ(s->row_num, 200);
                  // A request whose sixth row is malformed takes its five back.
                  int err = raw(44, [&](RpcPipe* p) {
                      put<uint32_t>(p, sto);
                      put<uint32_t>(p, 10);
                      for (int i = 0; i < 5; i++) {
                          put<uint16_t>(p, (uint16_t)imgs[(size_t)i].size());
                          rpc_send(p, imgs[(size_t)i].data(), (int)imgs[(size_t)i].size());
                      }
                      put<uint16_t>(p, 4);
                      rpc_send(p, "abcd", 4);
                      put<uint16_t>(p, 0);
                  });
                  EXPECT_EQ(err, ERR_PEXPR_BAD);
                  EXPECT_EQ(s->row_num, 200);
                  std::vector<int16_t> next(2 * 3, -1);
                  // The test hook: this copy's part stops after 3 rows.
                  setenv("LM_TEST_IMPORT_SHORT", "3", 1);
                  uint32_t got = rpc_import_rows(me, sto, 10, rows.data(), 10, bytes, next.data());
                  unsetenv("LM_TEST_IMPORT_SHORT");
                  EXPECT_EQ(got, 3u);
                  EXPECT_EQ(s->row_num, 203);
                  // The broken request left no trace: its rows came after row 199.
                  EXPECT_TRUE(next[0] > pos[398] || (next[0] == pos[398] && next[1] == pos[399] + 1));
              }),
              0);
}

// The loader reads a copy's reply as outside input: more rows than it sent
// and positions that do not ascend are refused.
TEST_F(PipeScan, ImportReplyIsChecked) {
    static struct Case {
        const char* what;
        uint32_t got;
        std::vector<int16_t> pos;
        int err;
    } cases[] = {
        {"two rows in order", 2, {0, 1, 0, 2}, 0},
        {"more rows than were sent", 3, {0, 1, 0, 2, 0, 3}, ERR_DATA_FORMAT},
        {"a position behind the one before", 2, {1, 0, 0, 5}, ERR_DATA_FORMAT},
        {"one position twice", 2, {0, 1, 0, 1}, ERR_DATA_FORMAT},
        {"a negative slot", 1, {0, -1}, ERR_DATA_FORMAT},
    };
    static const Case* now = nullptr;
    ASSERT_TRUE(on_server([] {
        replace_rpc_op(44, [](RpcPipe* p) {
            uint8_t b[64];
            uint32_t w[2];
            rpc_read(p, w, 8);
            for (;;) {
                uint16_t l = 0;
                rpc_read(p, &l, 2);
                if (!l) break;
                while (l) {
                    uint16_t k = l < 64 ? l : 64;
                    rpc_read(p, b, k);
                    l = (uint16_t)(l - k);
                }
            }
            uint32_t bytes = 0;
            uint64_t lsn = 9;
            rpc_send(p, &now->got, 4);
            rpc_send(p, &bytes, 4);
            rpc_send(p, now->pos.data(), (int)now->pos.size() * 2);
            rpc_send(p, &lsn, 8);
        });
    }));
    uint32_t sto = store;
    for (const Case& k : cases) {
        now = &k;
        EXPECT_EQ(in_db([&] {
                      LMVar img{};
                      copy_ai_row(get_store(sto), (short)0, (short)0, &img);
                      std::vector<char> a(var_data(&img), var_data(&img) + img.len);
                      ReleaseVar(&img);
                      Row* rows[2] = {(Row*)a.data(), (Row*)a.data()};
                      RpcPipe* p = rpc_import_rows_send((uint16_t)my_node_id, sto, 10, rows, 2);
                      uint32_t bytes = 0;
                      uint64_t lsn = 0;
                      int16_t pos[4];
                      EXPECT_EQ(rpc_import_rows_reply(p, 2, bytes, pos, &lsn), k.got);
                      EXPECT_EQ(lsn, 9u);
                  }),
                  k.err)
            << k.what;
    }
    ASSERT_TRUE(on_server([] {
        replace_rpc_op(44, nullptr);
        init_pipe_heap();
    }));
}

}  // namespace
