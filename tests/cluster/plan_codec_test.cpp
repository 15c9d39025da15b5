// The plan and expression codecs of call messages: every expression tag and
// operator kind written, read back and written again gives the same bytes
// (and, where it can be computed here, the same value); malformed messages
// raise ERR_DATA_FORMAT and never crash; what a message cannot carry is
// refused before it is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "cluster/codec/plan_codec.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/ej_collect.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/sublink.h"
#include "sql/exec/tab_scan.h"
#include "sql/query.h"
#include "types/core/cast.h"
#include "types/core/registry.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs fn and turns an LMEx into the error index it left on the current thread. Other exception
// types are not caught and go on to the test framework, so they count as a failure of the test and
// not as a refusal.
template <class F>
int error_of(F fn) {
    try {
        fn();
    } catch (const LMEx&) {
        return curr_thd()->err_index;
    }
    // The literal 0, not err_index, is returned here, so an error caught in an earlier call cannot
    // be taken for one of this call.
    return 0;
}

// The payload a writer built, joined over its buffers.
Bytes encode(const std::function<void(MsgWriter&)>& put) {
    // Writes one message with put and returns its payload without the buffer heads. An error
    // raised by put goes on to the caller, which is how the refusal tests see it through error_of.
    MsgWriter w;
    w.begin(46);
    // Operators and sublinks are named inside a message by their index in a table kept outside the
    // writer. It has to be emptied before each message, or the indexes would depend on what was
    // written before and two encodings of one tree would not compare equal.
    msg_objs_reset();
    try {
        put(w);
    } catch (...) {
        // A refusal can come halfway through a tree, with part of the message already built. The
        // writer gives that part up before the error is passed on.
        w.discard();
        throw;
    }
    MsgBuff* m = w.close();
    Bytes out;
    for (MsgBuff* b = m; b; b = b->next) {
        // Each buffer of the chain begins with its own head of CALL_HEAD bytes, and head.len
        // counts that head too. The head is therefore skipped at the front and subtracted from the
        // length, in every buffer and not just the first.
        const uint8_t* p = b->data() + CALL_HEAD;
        out.insert(out.end(), p, p + (b->head.len - CALL_HEAD));
    }
    // close() handed the chain over to this function, so it is freed here, after the payload has
    // been copied out.
    free_udp_buff(m);
    return out;
}

// Reads one structure from the bytes: every byte used, references resolved.
template <class T>
T decode(const Bytes& b, const std::function<T(MsgReader&)>& get) {
    // The steps have a fixed order: empty the object table, read the structure, then resolve the
    // references. Resolving last allows an expression to name an operator whose reading is not
    // finished yet, such as the HAVING of a sort group that names the group's own output.
    MsgReader r(b.data(), (int32_t)b.size());
    msg_objs_reset();
    T v = get(r);
    msg_objs_finish();
    // Bytes left over mean that the reader and the message disagree on the layout. Without this
    // check a count changed to a smaller value could pass as a good read. It raises the same error
    // as the codec, so callers test for one code.
    if (r.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
    return v;
}

// Plain functions, so that they can be passed to decode. The result type has to be spelled out
// there, as in decode<Eval*>(b, get_e): with it given, the function pointer converts to
// std::function, while deduction from a function pointer would not compile.
Eval* get_e(MsgReader& r) { return msg_get_eval(r); }
Scan* get_p(MsgReader& r) { return msg_get_plan(r); }

// Turns a cell into text that two cells can be compared by. The length in front keeps an empty
// text ("0:") apart from NULL. A binary value shows as its raw bytes, so an INT gives "4:" and
// four bytes that need not be printable.
std::string cell_text(const LMVar& v) {
    if (var_is_null(&v)) return "NULL";
    return std::to_string(v.len) + ":" + std::string(var_data(&v), v.len);
}

// Fixture with small builders for expression and operator trees. Nodes are allocated in the
// current thread's memory context and the tests do not free them one by one. Operators are made
// with placement new in that memory, so their destructors do not run.
class PlanCodec : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The builders below look up types, operators, methods and aggregates by name or id, so
        // the registry has to be filled before any test body runs.
        init_type_system();
        // The static local makes the shared area start once per process, even if the suite is set
        // up again, for example when the tests are repeated. The comma expression is there to give
        // the initializer a value.
        static bool sga = (init_sga_mgr(64), true);
        (void)sga;
    }
    void SetUp() override {
        mem = curr_mem();
        curr_thd()->work_area_size = 0;
    }
    MemCtx* mem = nullptr;

    // Builds a constant of any type from its text form. CHAR takes the text as it is and other
    // types go through the cast from CHAR, so "1.00" becomes a NUMERIC. A null text leaves the
    // cell zeroed, which is a NULL of the given type. Both working cells are released before the
    // return.
    Eval* konst(const char* text, TypeID type) {
        LMVar c{};
        if (text) {
            LMVar s{};
            SetData(&s, text, (uint32_t)strlen(text));
            if (type == TYPE_CHAR)
                CopyVar(mem, &c, &s);
            else
                EXPECT_TRUE(convert_data(&s, TYPE_CHAR, &c, type, -1)) << text;
            ReleaseVar(&s);
        }
        Eval* e = make_const_node(mem, &c, type);
        ReleaseVar(&c);
        return e;
    }
    // Sets the result type on nodes whose maker is not given one, such as operators, MAX or
    // COALESCE. The type is part of the record, and the round trip compares it after reading.
    Eval* typed(Eval* e, TypeID t) {
        e->type = t;
        return e;
    }
    Eval* i4(int v) { return konst(std::to_string(v).c_str(), TYPE_I4); }
    // Copies the arguments into an array in the memory context. An empty list still gets one
    // zeroed slot, so the size asked for is not zero and the result can be used as an array with
    // count 0.
    Eval** list(std::initializer_list<Eval*> l) {
        auto** a = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (l.size() ? l.size() : 1)));
        int i = 0;
        for (Eval* e : l) a[i++] = e;
        return a;
    }
    // A null arg means a method without arguments: the array then holds one null entry, but the
    // count passed is 0, so the entry is not part of the signature.
    Method* method(const char* name, TType* arg) {
        TType* a[1] = {arg};
        return get_method(name, a, arg ? 1 : 0, true);
    }
    // A table scan rebuilt by ids: never opened by these tests.
    SeqScan* seq(int ncols, uint16_t step = 3) {
        // The outputs are the current-row columns 0 to ncols-1, all INT. Plans with two inputs
        // pass their own step numbers, so that a reader which mixed up the two children would
        // show.
        Eval** t = (Eval**)mc_alloc0(mem, sizeof(Eval*) * ncols);
        for (int i = 0; i < ncols; i++) t[i] = make_field_val_col(mem, i, TYPE_I4);
        return new (mc_alloc0(mem, sizeof(SeqScan)))
            SeqScan(mem, 1, 1234, t, ncols, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, false, step, 0);
    }
    // Builds key items that are both an array and a linked list, since the codec's users go
    // through them either way. Direction and null order alternate so that both settings travel:
    // items({1, 0}) gives column 1 with direction 1 and nulls last, then column 0 with direction
    // -1 and nulls first.
    CmpItem* items(std::initializer_list<int> cols) {
        auto* k = (CmpItem*)mc_alloc0(mem, (uint32_t)(sizeof(CmpItem) * cols.size()));
        int i = 0;
        for (int c : cols) {
            k[i].column = c;
            k[i].direction = i % 2 ? -1 : 1;
            k[i].type = TYPE_I4;
            k[i].compare = get_type(TYPE_I4)->cmp;
            k[i].nulls_first = (uint8_t)(i % 2);
            // The list must end in a null at the last item; the tests of the window groups check
            // that the reader rebuilds these links inside its own array.
            k[i].next = i + 1 < (int)cols.size() ? &k[i + 1] : nullptr;
            i++;
        }
        return k;
    }
    // Looks up aggregates over an INT argument. The names have to exist in the registry for that
    // type.
    Aggre** aggrs(std::initializer_list<const char*> names) {
        auto** a = (Aggre**)mc_alloc0(mem, (uint32_t)(sizeof(Aggre*) * names.size()));
        int i = 0;
        for (const char* n : names) {
            a[i] = get_aggregate(n, get_type(TYPE_I4));
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in
            // a function that returns one. A missing aggregate is reported and leaves a null in
            // the array.
            EXPECT_TRUE(a[i]) << n;
            i++;
        }
        return a;
    }
};

// ---- expressions ------------------------------------------------------------------

TEST_F(PlanCodec, EveryExpressionTagRoundTrips) {
    // This operator is not written with the expression, so a column of it has no object index to
    // name. The reader gives back an EV_STEP_DATA node in place of the scan reference, as the
    // read_tag of its case says. Column 2, used below, is the last of its 3 outputs.
    Scan outside(999, 0);  // an operator of another message
    outside.step = 7;
    outside.target_num = 3;
    SeqScan* sub = seq(2);
    Eval* field = make_field_val(mem, 2, TYPE_I4, 1, 2);
    auto* cmps = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
    cmps[0] = get_type(TYPE_I4)->cmp;
    // An ANY sublink of the form field = ANY (first output of sub). Its operand, output, row
    // filter and sub-plan travel in one record, and the output and the filter both refer to the
    // sub-plan sent with it.
    SubLk* sl = make_sublink(mem, LK_ANY, R_EQ, list({field}), list({make_scan_data(mem, sub, 0, TYPE_I4)}), cmps,
                             1, 1, sub, true, 70000, 0);
    sl->row_filter = make_isnul(mem, make_scan_data(mem, sub, 1, TYPE_I4));
    LMVar sep{};
    SetData(&sep, "/", 1);
    Operator* plus = get_operator("+", get_type(TYPE_I4), get_type(TYPE_I4));
    ASSERT_TRUE(plus);
    Method* abs = method("ABS", get_type(TYPE_I4));
    ASSERT_TRUE(abs);
    TypeID abs_t[1] = {TYPE_I4};
    // PI is not asserted like ABS: if the registry lacks it, its case falls back to a plain
    // constant. That is read back as EV_CONST too, so the expectation of the case holds either
    // way.
    Method* pi = method("PI", nullptr);
    // The second branch is built first because the first one links to it. Its own next stays null
    // from the zeroed allocation and ends the chain. The first condition is true, so CASE gives 1,
    // and neither the second branch nor the ELSE value 3 is chosen.
    auto* when2 = (WhenNode*)mc_alloc0(mem, sizeof(WhenNode));
    when2->cond = konst("0", TYPE_BOOL);
    when2->result = i4(2);
    auto* when1 = (WhenNode*)mc_alloc0(mem, sizeof(WhenNode));
    when1->cond = konst("1", TYPE_BOOL);
    when1->result = i4(1);
    when1->next = when2;
    // GROUPING below takes the second entry alone (bits + 1, count 1), while GROUPING_ID takes
    // both, so a record with one bit and one with several are both covered.
    uint32_t bits[2] = {2, 1};
    TypeID vin_types[2] = {TYPE_I4, TYPE_CHAR};
    Eval*** vin_rows = (Eval***)mc_alloc0(mem, sizeof(Eval**) * 2);
    vin_rows[0] = list({i4(1), konst("a", TYPE_CHAR)});
    vin_rows[1] = list({make_bool_not(mem, konst("1", TYPE_BOOL)), konst("b", TYPE_CHAR)});
    // 1 + 1 makes the second row (2, 'b'), which is the row that equals the operand (2, 'b') of
    // the row IN below; the first row, (1, 'a'), does not. The comparison therefore depends on the
    // value of this item surviving the message.
    vin_rows[1][0] = make_oper_node(mem, plus, i4(1), i4(1), nullptr);  // computed on the way
    vin_rows[1][0]->type = plus->ret->type_id;

    // One row per node kind. compute is off for nodes that need a current row, a key or an
    // operator to read from, since compute_expr gets a null context here. It is also off for
    // XMLCAST, JSON_VALUE and MEMBER OF, for which the bytes, the tag and the type are compared.
    struct Case {
        const char* what;
        Eval* e;
        bool compute;     // the value read back equals the value sent
        int32_t read_tag; // the tag read back (0: the one sent)
    } cases[] = {
        {"null expression", nullptr, false, 0},
        {"890 column of a pair's second row", make_pair_col(mem, 2, 4, TYPE_I4), false, 0},
        {"891 current-row column", field, false, 0},
        {"892 key column", make_key_row_col(mem, 1, 3, TYPE_CHAR, 1, 1), false, 0},
        {"895 PRIOR column", make_prior_col(mem, 6, TYPE_I4), false, 0},
        {"896 level-tree column", make_ltree_col(mem, 7, TYPE_I4), false, 0},
        {"897 CONNECT_BY_ROOT", make_connect_by_root(mem, 8, TYPE_CHAR), false, 0},
        {"898 SYS_CONNECT_BY_PATH", make_connect_by_path(mem, 6, &sep), false, 0},
        {"900 output of an operator not in the message", make_scan_data(mem, &outside, 2, TYPE_I4), false,
         EV_STEP_DATA},
        {"902 built-in call", make_funcall_node(mem, abs, list({i4(-5)}), 1, 0, abs_t), true, 0},
        {"902 call without arguments arrives computed", pi ? make_funcall_node(mem, pi, nullptr, 0, 0, nullptr)
                                                          : i4(0),
         true, EV_CONST},
        {"904 CAST with the (empty) date-time format", make_cast_node(mem, i4(42), TYPE_I4, TYPE_CHAR, 10), true, 0},
        {"905 XMLCAST", make_xmlcast_node(mem, konst("<a>1</a>", TYPE_CHAR), TYPE_XML, TYPE_CHAR, -1), false, 0},
        {"906 operator", typed(make_oper_node(mem, plus, i4(2), i4(3), nullptr), plus->ret->type_id), true, 0},
        {"908 boolean test", make_bool_test(mem, konst("1", TYPE_BOOL), IS_NOT_TRUE), true, 0},
        {"909 IS NULL", make_isnul(mem, konst(nullptr, TYPE_I4)), true, 0},
        {"910 IS NOT NULL", make_notnul(mem, i4(1)), true, 0},
        {"911 AND", make_bool_and(mem, konst("1", TYPE_BOOL), konst(nullptr, TYPE_BOOL)), true, 0},
        {"912 OR", make_bool_or(mem, konst("0", TYPE_BOOL), konst("1", TYPE_BOOL)), true, 0},
        {"913 NOT", make_bool_not(mem, konst("0", TYPE_BOOL)), true, 0},
        {"914 two-operand MAX", typed(make_max(mem, get_type(TYPE_I4)->cmp, i4(3), i4(9)), TYPE_I4), true, 0},
        {"915 two-operand MIN", typed(make_min(mem, get_type(TYPE_I4)->cmp, i4(3), i4(9)), TYPE_I4), true, 0},
        {"916 COALESCE", typed(make_coalesce_args(mem, list({konst(nullptr, TYPE_I4), i4(6)}), 2), TYPE_I4), true, 0},
        {"917 LEAST", typed(make_least_args(mem, get_type(TYPE_I4)->cmp, list({i4(8), i4(2), i4(5)}), 3, false), TYPE_I4), true, 0},
        {"918 GREATEST", typed(make_least_args(mem, get_type(TYPE_I4)->cmp, list({i4(8), i4(2)}), 2, true), TYPE_I4), true, 0},
        {"928 ROWNUM", make_rownum_node(mem, nullptr), false, 0},
        {"930 correlated sublink with its sub-plan, 931 its column",
         make_bool_and(mem, sl, make_isnul(mem, make_sublk_ref(mem, sl, 0))), false, 0},
        {"932 CASE", make_case_node(mem, when1, i4(3)), true, 0},
        {"933 NVL", make_nvl_node(mem, konst(nullptr, TYPE_I4), i4(4), nullptr), true, 0},
        {"934 IF", make_if_node(mem, konst("0", TYPE_BOOL), i4(1), i4(2)), true, 0},
        {"935 NULL constant", konst(nullptr, TYPE_CHAR), true, 0},
        {"935 text constant out of line", konst("a text longer than eight bytes", TYPE_CHAR), true, 0},
        {"935 NUMERIC constant", konst("1.00", TYPE_NUM), true, 0},
        {"935 DATETIME constant", konst("2026-12-28 20:30:00", TYPE_DATETIME), true, 0},
        {"938 IN list", make_in_list(mem, i4(2), TYPE_I4, list({i4(1), i4(2), i4(3)}), 3, false), true, 0},
        {"938 IN with NULL", make_in_list(mem, i4(5), TYPE_I4, list({i4(1), konst(nullptr, TYPE_I4)}), 2, false),
         true, 0},
        {"938 NOT IN with NULL, matching: FALSE",
         make_in_list(mem, i4(1), TYPE_I4, list({i4(1), konst(nullptr, TYPE_I4)}), 2, true), true, 0},
        {"938 empty IN list", make_in_list(mem, i4(1), TYPE_I4, nullptr, 0, false), true, 0},
        {"939 row IN", make_vin_rows(mem, list({i4(2), konst("b", TYPE_CHAR)}), vin_types, 2, vin_rows, 2, false),
         true, 0},
        {"940 GROUPING", make_grouping_node(mem, false, i4(1), bits + 1, 1), true, 0},
        {"941 GROUPING_ID", make_grouping_node(mem, true, i4(3), bits, 2), true, 0},
        {"949 JSON_VALUE",
         make_json_value_node(mem, TYPE_CHAR, 20, konst("{\"a\":1}", TYPE_CHAR), TYPE_CHAR, konst("$.a", TYPE_CHAR),
                              TYPE_CHAR, nullptr, konst("x", TYPE_CHAR)),
         false, 0},
        {"950 MEMBER OF", make_member_of_node(mem, i4(1), TYPE_I4, konst("[1,2]", TYPE_CHAR)), false, 0},
    };
    // Each expression is written, read and written again. Equal bytes show that the reader kept
    // everything the writer sends, but a field the writer leaves out would be missing from both.
    // That is why the tag, the type and, where possible, the computed value are checked as well.
    for (const Case& c : cases) {
        Bytes b1, b2;
        Eval* back = nullptr;
        int err = error_of([&] {
            b1 = encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, c.e); });
            back = decode<Eval*>(b1, get_e);
            b2 = encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, back); });
        });
        ASSERT_EQ(err, 0) << c.what;
        EXPECT_EQ(b1, b2) << c.what;
        // A null expression is a single 16-bit word, with no type after it, and reads back as a
        // null pointer. The loop goes on here because the checks below follow c.e and back.
        if (!c.e) {
            EXPECT_EQ(b1.size(), 2u) << c.what;
            EXPECT_EQ(back, nullptr) << c.what;
            continue;
        }
        ASSERT_TRUE(back) << c.what;
        // A read_tag of 0 stands for the tag sent. The two cases that set it are nodes that arrive
        // as something else: the column of an outside operator, and the call without arguments,
        // which the writer computes.
        EXPECT_EQ(back->tag, c.read_tag ? c.read_tag : c.e->tag) << c.what;
        EXPECT_EQ(back->type, c.e->type) << c.what;
        if (c.compute) {
            LMVar a{}, z{};
            compute_expr(c.e, &a, nullptr);
            compute_expr(back, &z, nullptr);
            EXPECT_EQ(cell_text(a), cell_text(z)) << c.what;
            // The cells are released after their text has been taken, because a long value lies
            // outside the cell.
            free_temp(&a);
            free_temp(&z);
        }
    }
}

TEST_F(PlanCodec, AReadSublinkKeepsItsPartsAndItsColumnFindsIt) {
    SeqScan* sub = seq(2);
    auto* cmps = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
    cmps[0] = get_type(TYPE_I4)->cmp;
    // A correlated scalar sublink with values that differ from the defaults (mode 7, a hash bound
    // of 70001, one key), so that a part the codec dropped would read back as zero and fail a
    // check below.
    SubLk* sl = make_sublink(mem, LK_SCALAR, R_NONE, list({make_field_val_col(mem, 0, TYPE_I4)}),
                             list({make_scan_data(mem, sub, 1, TYPE_I4)}), cmps, 1, 1, sub, true, 70001, 7);
    sl->zero_when_empty = true;
    sl->key_count = 1;
    sl->key_exprs = list({make_field_val_col(mem, 0, TYPE_I4)});
    // The order of the two AND operands matters. The sublink is written first and gets its index,
    // then its column on the right can name that index. The tree with the operands swapped is
    // refused below.
    Eval* e = make_bool_and(mem, sl, make_notnul(mem, make_sublk_ref(mem, sl, 0)));
    Bytes b = encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, e); });
    auto* back = (BinaryNode*)decode<Eval*>(b, get_e);
    auto* ref = (SubLkRef*)((UnaryNode*)back->right)->arg;
    auto* s = (SubLk*)back->left;
    // The column must point at the sublink object made by this read. A second copy of it would
    // compute its own result, apart from the one the column is read from.
    EXPECT_EQ(ref->sublk, s);
    // A column of a sublink not written before it has no index to name.
    Eval* before = make_bool_and(mem, make_notnul(mem, make_sublk_ref(mem, sl, 0)), sl);
    EXPECT_EQ(error_of([&] { encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, before); }); }), ERR_NO_SUPPORT);
    EXPECT_EQ(s->kind, LK_SCALAR);
    EXPECT_EQ(s->mode, 7);
    EXPECT_TRUE(s->correlated);
    EXPECT_TRUE(s->zero_when_empty);
    EXPECT_TRUE(s->kind9_flag);  // the hash bound above 65,535 survives
    // 70001 cut to one byte is 113. Cut to 16 bits it would be 4465, whose low byte is 113 as
    // well, so this check cannot show that the high part arrived; the flag above has to.
    EXPECT_EQ(s->kind9_byte, (uint8_t)70001);
    EXPECT_EQ(s->key_count, 1);
    ASSERT_TRUE(s->subplan);
    EXPECT_EQ(s->subplan->kind, 811);
    // The output names the sub-plan that was just read, not the one that was sent, so the
    // reference was resolved inside the message.
    EXPECT_EQ(((ScanData*)s->outputs[0])->scan, s->subplan);

    // UNIQUE compares the sub-query's rows: a handler for every output,
    // though it has no operand.
    SeqScan* sub2 = seq(2);
    // The two outputs have different types, so a reader that used one handler for both, or sized
    // the list by the operand count of 0, would fail the checks below. The sub-plan is not run, so
    // its INT columns do not matter.
    auto* ocmps = (CmpFunc*)mc_alloc0(mem, 2 * sizeof(CmpFunc));
    ocmps[0] = get_type(TYPE_I4)->cmp;
    ocmps[1] = get_type(TYPE_CHAR)->cmp;
    SubLk* u = make_sublink(mem, LK_UNIQUE, R_NONE, nullptr,
                            list({make_scan_data(mem, sub2, 0, TYPE_I4), make_scan_data(mem, sub2, 1, TYPE_CHAR)}),
                            ocmps, 0, 2, sub2, true, 0, 0);
    Bytes ub = encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, u); });
    auto* ur = (SubLk*)decode<Eval*>(ub, get_e);
    ASSERT_EQ(ur->output_count, 2);
    EXPECT_EQ(ur->cmps[0], ocmps[0]);
    EXPECT_EQ(ur->cmps[1], ocmps[1]);
}

// A copy shares no node with its original and writes the same bytes; a
// tree with a node the codec refuses is not copied (the caller does not
// split its job).
TEST_F(PlanCodec, DupEvalCopiesEveryNodeOrNone) {
    // The tree is c0 IN (1, 2) AND c1 IS NOT NULL. It has a list node and a single-operand node
    // under the AND, so the copy is checked on different node shapes.
    Eval* cond = make_bool_and(mem, make_in_list(mem, make_field_val_col(mem, 0, TYPE_I4), TYPE_I4,
                                                 list({i4(1), i4(2)}), 2, false),
                               make_notnul(mem, make_field_val_col(mem, 1, TYPE_CHAR)));
    // Starts as false, so the true expected after the call must come from dup_eval itself.
    bool ok = false;
    Eval* copy = dup_eval(nullptr, cond, ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(copy);
    // Pointers are compared at three depths: the root, its left child and the leaf under the right
    // child. A copy that duplicated just the upper nodes would still share a leaf and fail the
    // last of them.
    EXPECT_NE(copy, cond);
    EXPECT_NE(((BinaryNode*)copy)->left, ((BinaryNode*)cond)->left);
    EXPECT_NE(((UnaryNode*)((BinaryNode*)copy)->right)->arg, ((UnaryNode*)((BinaryNode*)cond)->right)->arg);
    // Different addresses alone could hide a lost part, so the copy must also encode to the same
    // bytes as the original.
    EXPECT_EQ(encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, copy); }),
              encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, cond); }));
    Eval* row_array = make_array_common(mem, TYPE_ARR_BASE + TYPE_I4, list({make_field_val_col(mem, 0, TYPE_I4)}), 1,
                                        TYPE_I4, false);
    // The array that depends on the row sits below the IS NOT NULL, so the refusal has to come up
    // from a child and drop the whole copy. ok still holds true from the first call and must be
    // set back.
    EXPECT_EQ(dup_eval(nullptr, make_notnul(mem, row_array), ok), nullptr);
    EXPECT_FALSE(ok);
    // The refusal is reported through ok and the null result, not as an error on the thread,
    // because the caller simply goes on without splitting its job.
    EXPECT_EQ(curr_thd()->err_index, 0);
}

// A value record carries the value, never this process's addresses or
// buffer sizes.
TEST_F(PlanCodec, AValueRecordShowsNoAddresses) {
    LMVar own{};
    // 37 bytes do not fit in the 8-byte value part of a cell, so the text lies in a separate
    // buffer whose address must stay out of the message.
    SetData(&own, "a value held in the cell's own buffer", 37);
    Eval* cases[] = {make_const_node(mem, &own, TYPE_CHAR), konst(nullptr, TYPE_CHAR)};
    ReleaseVar(&own);
    for (Eval* e : cases) {
        LMVar* v = &((ConstEval*)e)->value;
        v->buf_size = 99;  // as a reused cell keeps it
        Bytes b = encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, e); });
        // A constant record starts with 6 bytes: the tag, the type and the length of the cell
        // image, 16 bits each. The 32-byte image follows them.
        ASSERT_GE(b.size(), 6u + 32u);
        LMVar img;
        // Copied out and not read through a cast pointer, because offset 6 is not aligned for the
        // pointers and 64-bit fields of a cell.
        memcpy(&img, b.data() + 6, 32);
        EXPECT_EQ(img.buf, nullptr);
        EXPECT_EQ(img.buf_size, 0u);
        EXPECT_EQ(img.flags2, 0);
        // Neither a text out of line nor a NULL has an inline value, so this part must be zero.
        // Leftover bytes here would also make two encodings of one value differ.
        EXPECT_EQ(img.value.u8, 0u);
    }
}

// ---- operators ------------------------------------------------------------------------

TEST_F(PlanCodec, EveryOperatorKindRoundTrips) {
    // Builds one plan per name in the list below. An unknown name gives null, which the loop
    // reports with ASSERT_TRUE, so a new kind needs both a branch here and an entry in that list.
    auto plan = [&](const char* what) -> Scan* {
        std::string w = what;
        if (w == "811") {
            // Key ranges: a bounded, an open low and an open high column.
            auto* lo = (IKey*)mc_alloc0(mem, 64);
            auto* hi = (IKey*)mc_alloc0(mem, 64);
            lo->num = 2;
            lo->cols[0] = i4(1);
            // IKEY_MIN and IKEY_MAX stand in the array in place of expression pointers. The writer
            // has to recognise them before it follows the pointer, and the reader has to put the
            // same markers back.
            lo->cols[1] = IKEY_MIN;
            hi->num = 2;
            hi->cols[0] = i4(9);
            hi->cols[1] = IKEY_MAX;
            Eval** t = list({make_field_val_col(mem, 0, TYPE_I4)});
            return new (mc_alloc0(mem, sizeof(SeqScan)))
                SeqScan(mem, 2, 77, t, 1, lo, hi, 1, nullptr, nullptr, 0, make_notnul(mem, t[0]),
                        make_isnul(mem, t[0]), true, 4, 5);
        }
        if (w == "825") {
            // The two inputs have different step numbers and column counts, and the join reads a
            // column of each, so a reference bound to the wrong child changes the second encoding.
            Scan* o = seq(2, 1);
            Scan* i = seq(1, 2);
            return new (mc_alloc0(mem, sizeof(NestJoin)))
                NestJoin(mem, 2, list({make_scan_data(mem, o, 1, TYPE_I4), make_scan_data(mem, i, 0, TYPE_I4)}), o, i,
                         make_isnul(mem, make_scan_data(mem, i, 0, TYPE_I4)), nullptr, J_LEFT, true, 3, 1);
        }
        if (w == "826") {
            Scan* o = seq(2, 1);
            Scan* i = seq(2, 2);
            return new (mc_alloc0(mem, sizeof(HashJoin)))
                HashJoin(mem, 1, list({make_scan_data(mem, o, 0, TYPE_I4)}), o, i, 1,
                         list({make_scan_data(mem, o, 1, TYPE_I4)}), list({make_scan_data(mem, i, 1, TYPE_I4)}),
                         nullptr, make_notnul(mem, make_scan_data(mem, o, 0, TYPE_I4)), J_FULL, 3, 2);
        }
        if (w == "829 nested in 829") {
            // One set operation is the left input of another. Both have the same kind, so they can
            // be told apart just by their object indexes and by the differing operation, flag and
            // step.
            Scan* a = new (mc_alloc0(mem, sizeof(SetOper))) SetOper(mem, seq(1), seq(1), SET_EXCEPT, true, 2, 0);
            return new (mc_alloc0(mem, sizeof(SetOper))) SetOper(mem, a, seq(1), SET_UNION, false, 3, 1);
        }
        if (w == "830 with ROWNUM") {
            Scan* c = seq(1);
            // Both ROWNUM nodes, one in the outputs and one in the stop condition, are made
            // without an owner. The checks after the loop require that each names the sub-query
            // after the read.
            return new (mc_alloc0(mem, sizeof(SubQry)))
                SubQry(mem, c, 2, list({make_scan_data(mem, c, 0, TYPE_I4), make_rownum_node(mem, nullptr)}),
                       nullptr, make_rownum_node(mem, nullptr), 4, 0);
        }
        if (w == "833") {
            Scan* c = seq(3);
            Eval** t = list({make_scan_data(mem, c, 0, TYPE_I4), make_scan_data(mem, c, 1, TYPE_I4),
                             make_scan_data(mem, c, 2, TYPE_I4), make_scan_data(mem, c, 2, TYPE_I4)});
            bool* d = (bool*)mc_alloc0(mem, 2);
            d[1] = true;
            auto** ao = (CmpItem**)mc_alloc0(mem, sizeof(CmpItem*) * 2);
            // The first aggregate has an order item and the second has none, since ao[1] stays
            // null; the flags in d differ too, false and true. Per-aggregate data that the codec
            // swapped or shifted would therefore change the bytes.
            ao[0] = items({3});
            auto* g = new (mc_alloc0(mem, sizeof(SortGroup))) SortGroup(
                mem, c, 1, 0, 2, t, items({0}), aggrs({"COUNT", "SUM"}), d, 12.5, 4, 1, ao, nullptr, 1);
            // Set after construction because the expression needs the address of the operator it
            // belongs to. On reading, it names an operator that is still being built.
            g->having = make_notnul(mem, make_scan_data(mem, g, 1, TYPE_I8));  // its own output
            return g;
        }
        if (w == "833 without aggregates") {
            // With no aggregates the arrays are null and the count is 0, so the writer must go by
            // the count and not touch the pointers.
            Scan* c = seq(1);
            return new (mc_alloc0(mem, sizeof(SortGroup))) SortGroup(
                mem, c, 1, 0, 0, list({make_scan_data(mem, c, 0, TYPE_I4)}), items({0}), nullptr, nullptr, 1, 4, 1,
                nullptr, nullptr, 0);
        }
        if (w == "834") {
            Scan* c = seq(2);
            auto* kt = (TypeID*)mc_alloc0(mem, 4);
            kt[0] = TYPE_I4;
            return new (mc_alloc0(mem, sizeof(HashGroup)))
                HashGroup(mem, c, 1, 0, 1, list({make_scan_data(mem, c, 0, TYPE_I4), make_scan_data(mem, c, 1, TYPE_I4)}),
                          kt, nullptr, aggrs({"MAX"}), 100, 5, 0, nullptr);
        }
        if (w == "835") {
            Scan* c = seq(2);
            bool* d = (bool*)mc_alloc0(mem, 2);
            d[0] = true;
            return new (mc_alloc0(mem, sizeof(Aggr)))
                Aggr(mem, c, list({make_scan_data(mem, c, 0, TYPE_I4), make_scan_data(mem, c, 1, TYPE_I4)}), 2,
                     aggrs({"SUM", "MIN"}), d, 6, 0, nullptr, 0, nullptr);
        }
        if (w == "836") {
            Scan* c = seq(2);
            return new (mc_alloc0(mem, sizeof(OrderBy)))
                OrderBy(mem, c, 2, list({make_scan_data(mem, c, 1, TYPE_I4), make_scan_data(mem, c, 0, TYPE_I4)}),
                        items({1, 0}), 1, true, false, true, 2, 1);
        }
        if (w == "837") {
            Scan* c = seq(2);
            return new (mc_alloc0(mem, sizeof(Distinct)))
                Distinct(mem, c, list({make_scan_data(mem, c, 0, TYPE_I4), make_scan_data(mem, c, 1, TYPE_I4)}), 2, 64,
                         3, 0, 1);
        }
        if (w == "846") {
            Scan* c = seq(2);
            Eval** f = list({make_scan_data(mem, c, 0, TYPE_I4), make_scan_data(mem, c, 1, TYPE_I4)});
            return new (mc_alloc0(mem, sizeof(LevelTree))) LevelTree(
                c, f, 2, list({make_prior_col(mem, HIER_COLS, TYPE_I4)}), list({make_ltree_col(mem, HIER_COLS + 1, TYPE_I4)}),
                1, konst("1", TYPE_BOOL), make_isnul(mem, make_ltree_col(mem, HIER_COLS, TYPE_I4)), nullptr,
                items({HIER_COLS}), list({make_ltree_col(mem, HIER_COLS, TYPE_I4)}), 1, nullptr, true, 4, 0);
        }
        if (w == "847") {
            Scan* c = seq(1);
            return new (mc_alloc0(mem, sizeof(EjCollector))) EjCollector(c, 1, list({make_scan_data(mem, c, 0, TYPE_I4)}));
        }
        if (w == "848") return new (mc_alloc0(mem, sizeof(LimitScan))) LimitScan(seq(1), 0, 5, 6, 1);
        return nullptr;
    };
    // The names start with the operator kind. The longer ones pick special shapes of a kind and
    // are compared again after the round trip for their extra checks.
    const char* kinds[] = {"811", "825", "826", "829 nested in 829", "830 with ROWNUM", "833", "833 without aggregates",
                           "834", "835", "836", "837", "846", "847", "848"};
    for (const char* k : kinds) {
        Scan* op = plan(k);
        ASSERT_TRUE(op) << k;
        Bytes b1, b2;
        Scan* back = nullptr;
        int err = error_of([&] {
            b1 = encode([&](MsgWriter& w) { msg_put_plan(nullptr, w, op); });
            back = decode<Scan*>(b1, get_p);
            // As with the expressions, the plan is encoded a second time from the copy that was
            // read. The fields common to all operators are then compared directly, because a field
            // missing from both encodings would not show in the bytes.
            b2 = encode([&](MsgWriter& w) { msg_put_plan(nullptr, w, back); });
        });
        ASSERT_EQ(err, 0) << k;
        EXPECT_EQ(b1, b2) << k;
        EXPECT_EQ(back->kind, op->kind) << k;
        EXPECT_EQ(back->step, op->step) << k;
        EXPECT_EQ(back->dispatch, op->dispatch) << k;
        EXPECT_EQ(back->target_num, op->target_num) << k;
        if (std::string(k) == "830 with ROWNUM") {
            auto* q = (SubQry*)back;
            EXPECT_EQ(((RownumNode*)q->targets[1])->scan, q);
            EXPECT_EQ(((RownumNode*)q->stop_cond)->scan, q);
        }
        if (std::string(k) == "833") {
            auto* g = (SortGroup*)back;
            // An expression inside an operator naming that operator's output.
            EXPECT_EQ(((ScanData*)((UnaryNode*)g->having)->arg)->scan, g);
            // Compare with the HAVING above: the outputs of the group name its input, while its
            // HAVING names the group itself. Both kinds of reference must point at the operators
            // of this read.
            EXPECT_EQ(((ScanData*)g->targets[0])->scan, g->input);
            // A compare function is an address of the process and cannot travel. The reader must
            // find it again from the type of the key item.
            EXPECT_EQ(g->key_order->compare, get_type(TYPE_I4)->cmp);
        }
    }
}

// ---- keys, window groups, grouping cores ------------------------------------------------

TEST_F(PlanCodec, AnEmptyKeyListIsOneWordAndLeavesTheOutputs) {
    Bytes b = encode([&](MsgWriter& w) { msg_put_ikeys(nullptr, w, nullptr, nullptr, 0); });
    // One 32-bit zero, the key count, and nothing for the two missing bounds.
    EXPECT_EQ(b, (Bytes{0, 0, 0, 0}));
    // The test object's own address serves as a pointer that is easy to recognise and is not
    // followed. If the reader wrote to the outputs, even a null, the comparison below would fail.
    IKey* lo = (IKey*)this;
    IKey* hi = (IKey*)this;
    MsgReader r(b.data(), (int32_t)b.size());
    EXPECT_EQ(msg_get_ikeys(r, &lo, &hi), 0);
    EXPECT_EQ(lo, (IKey*)this);
    EXPECT_EQ(hi, (IKey*)this);
}

TEST_F(PlanCodec, WindowGroupsCarryRangeFunctionsByNumber) {
    // A range function is an address too, so it is sent as its number in range_func. The loop goes
    // through every number, including 0, which means the plain compare of the key's type.
    for (int fn = 0; fn < RANGE_FUNC_NUM; fn++) {
        WindGrp g{};
        // Expression 0 is the partition key, 1 is the order key and 2 is the argument of LAG. The
        // numbers in keys and in arg_col refer to these positions.
        g.exprs = list({i4(1), i4(2), konst("x", TYPE_CHAR)});
        g.expr_count = 3;
        g.part_count = 1;
        g.order_count = 1;
        g.keys = items({0, 1});
        // The range function belongs to the order key, which comes after the one partition key in
        // the array.
        g.keys[1].range_fn = fn;
        g.key_types = (TypeID*)mc_alloc0(mem, 8);
        g.key_types[0] = g.key_types[1] = TYPE_I4;
        g.fun_count = 2;
        g.funs = (WindFun*)mc_alloc0(mem, sizeof(WindFun) * 2);
        g.funs[0].kind = WIN_LAG;
        g.funs[0].arg_col = 2;
        // With -1 the default of LAG does not come from a column; the constant set below is used.
        // Its 30 bytes are too long for the cell, so it must travel with its body.
        g.funs[0].default_col = -1;
        g.funs[0].offset = 1;
        LMVar d{};
        SetData(&d, "a default of more than 8 bytes", 30);
        CopyVar(mem, &g.funs[0].const_default, &d);
        ReleaseVar(&d);
        g.funs[1].kind = WIN_AGGR;
        g.funs[1].arg_col = 1;
        g.funs[1].default_col = -1;
        g.funs[1].aggre = get_aggregate("SUM", get_type(TYPE_I4));
        g.funs[1].frame_flags = 5;
        g.funs[1].start_bound = make_oper_node(mem, get_operator("-", get_type(TYPE_I4), get_type(TYPE_I4)),
                                               make_scan_data(mem, nullptr, 0, TYPE_I4), i4(1), nullptr);
        g.funs[1].start_bound = nullptr;
        g.funs[1].start_off = i4(1);
        WindGrp back{};
        Bytes b1 = encode([&](MsgWriter& w) { msg_put_wingrp(nullptr, w, &g); });
        // msg_get_wingrp fills a structure given to it and has no result that decode could return,
        // so the lambda returns a dummy 0.
        decode<int>(b1, [&](MsgReader& r) {
            msg_get_wingrp(r, &back);
            return 0;
        });
        Bytes b2 = encode([&](MsgWriter& w) { msg_put_wingrp(nullptr, w, &back); });
        EXPECT_EQ(b1, b2) << fn;
        // Stops the test before keys[1] is used if the reader did not get two keys.
        ASSERT_EQ(back.part_count + back.order_count, 2);
        CmpItem& k = back.keys[1];
        EXPECT_EQ(k.compare, get_type(TYPE_I4)->cmp) << fn;
        // For number 0 the range compare must be the key's own compare function and not null, so
        // that users of the key can call it without asking which case they have.
        EXPECT_EQ(k.range_cmp, fn ? range_func[fn] : k.compare) << fn;
        // The links must run inside the array that was just built, with a null at its end. A link
        // copied from the sender would point into its memory.
        EXPECT_EQ(back.keys[0].next, &back.keys[1]);
        EXPECT_EQ(k.next, nullptr);
        EXPECT_EQ(cell_text(back.funs[0].const_default), "30:a default of more than 8 bytes");
        // The same pointer is expected because aggregates are registry entries, and the reader
        // looks the entry up again; it does not make a copy.
        EXPECT_EQ(back.funs[1].aggre, g.funs[1].aggre);
    }
}

TEST_F(PlanCodec, GroupingCoresRoundTrip) {
    // The columns are out of order (2, 0, 1), so a reader that sorted or renumbered them would
    // fail, and the last set entry is 0, which must be accepted. The second core has other counts,
    // so mixing up the two would show.
    int32_t cols0[3] = {2, 0, 1}, sets0[3] = {3, 1, 0};
    int32_t cols1[1] = {1}, sets1[1] = {1};
    GroupingCore cores[2] = {{3, 3, cols0, sets0}, {1, 1, cols1, sets1}};
    Bytes b = encode([&](MsgWriter& w) { msg_put_grping_cores(w, 2, cores); });
    // The reader is told the number of cores, 2, and a limit one above the highest column number,
    // here 3 for the columns 0 to 2.
    GroupingCore* back = decode<GroupingCore*>(b, [&](MsgReader& r) { return msg_get_grping_cores(r, 2, 3); });
    for (int i = 0; i < 2; i++) {
        // Both counts are asserted before the loops, which use the sent counts to index the arrays
        // that were read.
        ASSERT_EQ(back[i].col_count, cores[i].col_count);
        ASSERT_EQ(back[i].set_count, cores[i].set_count);
        for (uint32_t j = 0; j < cores[i].col_count; j++) EXPECT_EQ(back[i].cols[j], cores[i].cols[j]);
        for (int j = 0; j < cores[i].set_count; j++) EXPECT_EQ(back[i].set_cols[j], cores[i].set_cols[j]);
    }
}

// ---- what a writer refuses ------------------------------------------------------------

TEST_F(PlanCodec, AWriterRefusesWhatAMessageCannotCarry) {
    Scan* deep = seq(1);
    // Checks the limit of the object table from both sides. One scan under 128 limit operators
    // makes 129 objects, one too many. The chain below, with 127 limits, makes 128 and fills the
    // table exactly.
    for (int i = 0; i < MSG_OBJ_MAX; i++) deep = new (mc_alloc0(mem, sizeof(LimitScan))) LimitScan(deep, 0, 1, 1, 0);
    Scan* fits = seq(1);
    for (int i = 0; i < MSG_OBJ_MAX - 1; i++) fits = new (mc_alloc0(mem, sizeof(LimitScan))) LimitScan(fits, 0, 1, 1, 0);
    Scan no_layout(827, 0);
    auto* kt = (TypeID*)mc_alloc0(mem, 4);
    kt[0] = TYPE_I4;
    int32_t cols[1] = {0}, sets[2] = {1, 0};
    GroupingCore core{1, 2, cols, sets};
    Scan* c = seq(1);
    Scan* gsets = new (mc_alloc0(mem, sizeof(HashGrouping)))
        HashGrouping(mem, c, 1, 0, 0, list({make_scan_data(mem, c, 0, TYPE_I4)}), kt, nullptr, nullptr, 1, &core, 1, 2, 0,
                     nullptr);
    // The two arrays differ in where their elements come from. This one has constants and can be
    // computed before sending, while the other needs a column of the current row, which the sender
    // does not have.
    Eval* arr = make_array_common(mem, TYPE_ARR_BASE + TYPE_I4, list({i4(4), i4(5)}), 2, TYPE_I4, false);
    Eval* row_array = make_array_common(mem, TYPE_ARR_BASE + TYPE_I4, list({make_field_val_col(mem, 0, TYPE_I4)}), 1,
                                        TYPE_I4, false);
    struct Case {
        const char* what;
        std::function<void(MsgWriter&)> put;
        int err;
    } cases[] = {
        {"128 operators fit", [&](MsgWriter& w) { msg_put_plan(nullptr, w, fits); }, 0},
        {"129 operators", [&](MsgWriter& w) { msg_put_plan(nullptr, w, deep); }, ERR_NO_SUPPORT},
        {"a kind without a layout", [&](MsgWriter& w) { msg_put_plan(nullptr, w, &no_layout); }, ERR_NO_SUPPORT},
        {"grouping sets", [&](MsgWriter& w) { msg_put_plan(nullptr, w, gsets); }, ERR_NO_SUPPORT},
        {"an array built from the row", [&](MsgWriter& w) { msg_put_eval(nullptr, w, row_array); }, ERR_NO_SUPPORT},
        // Computed here, its value is a descriptor, which travels with its body.
        {"an array of constants", [&](MsgWriter& w) { msg_put_eval(nullptr, w, arr); }, 0},
    };
    // A result of 0 means that the message was written. Every case begins with an empty object
    // table, because encode resets it, so the 128 operators of one case do not count against the
    // next.
    for (const Case& k : cases) EXPECT_EQ(error_of([&] { encode(k.put); }), k.err) << k.what;
}

// ---- malformed messages -----------------------------------------------------------------

// Little builder of crafted messages.
struct B {
    // Values are appended as they lie in memory, in the byte order of the host and without
    // padding. Each call returns the builder, so a chain can end in .b, which copies the bytes out
    // before the temporary is gone.
    Bytes b;
    B& i2(int16_t v) { return put(&v, 2); }
    B& u2(uint16_t v) { return put(&v, 2); }
    B& i4(int32_t v) { return put(&v, 4); }
    B& u1(uint8_t v) { return put(&v, 1); }
    B& put(const void* p, size_t n) {
        b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n);
        return *this;
    }
    // The 12-byte start of an operator record: the kind in 4 bytes, the object index in 2, then
    // the rebuilt mark, which must be 1, and two more 16-bit words.
    B& op(int32_t kind, int16_t index) { return i4(kind).i2(index).u2(1).u2(1).u2(0); }
    // A well-formed INT constant of 38 bytes, with the layout that the value record test reads. It
    // serves as a valid operand, so that a case can be wrong in another place.
    B& i4_const(int32_t v) {
        LMVar c{};
        c.flags = VAR_NOT_NULL;
        c.len = 4;
        c.value.i4 = v;
        i2(EV_CONST).i2(TYPE_I4).u2(32);
        return put(&c, 32);
    }
};

// Each message must raise ERR_DATA_FORMAT and no other error. Several cases sit just beyond a
// limit: object indexes run from 0 to 127, so 128 is the first bad one, and an operator with one
// output has column 0 but no column 1.
TEST_F(PlanCodec, MalformedMessagesRaiseAndNeverCrash) {
    struct Case {
        const char* what;
        Bytes msg;
        bool plan;
    } cases[] = {
        {"an unknown expression tag", B().i2(990).i2(TYPE_I4).b, false},
        {"an object tag the reader has no layout for", B().i2(EV_REC_MEMBER).i2(TYPE_I4).b, false},
        {"an unknown operator kind", B().op(812, 0).b, true},
        {"a kind whose jobs come later (index scan)", B().op(813, 0).b, true},
        {"object index 128", B().op(K_LIMIT, 128).b, true},
        {"a rebuilt mark other than 1", B().i4(K_LIMIT).i2(0).u2(2).u2(0).u2(0).b, true},
        {"an operator reference to an index never filled", B().i2(EV_SCAN_DATA).i2(TYPE_I4).i2(5).i2(0).b, false},
        {"an operator reference past the table", B().i2(EV_SCAN_DATA).i2(TYPE_I4).i2(200).i2(0).b, false},
        {"a sublink reference with index -1", B().i2(EV_SUBLK_REF).i2(TYPE_I4).i2(-1).i2(0).b, false},
        {"a column past the operator's outputs",
         B().op(K_LIMIT, 0).op(K_EJ_COLLECTOR, 1).op(811, 2).i4(1).i4(5).i4(1).i2(EV_CUR_COL).i2(TYPE_I4).i2(0).i4(0)
             .i2(0).i4(0).i4(0).i4(0).i4(0).i2(0).i2(0).u1(0).i4(1).i2(EV_SCAN_DATA).i2(TYPE_I4).i2(2).i2(1).i4(0)
             .i4(1).u2(0).b,
         true},
        {"two operators with one index", B().op(K_LIMIT, 0).op(K_LIMIT, 0).b, true},
        {"a type id no descriptor has", B().i2(EV_MAX).i2(9999).i4_const(1).i4_const(2).b, false},
        {"a character set past the registry",
         B().i2(EV_CUR_COL).i2(TYPE_CHAR).i2(0).i4(0).i2(0).i4(SYS_CHARSET_NUM + 1).i4(0).b, false},
        {"a pair column of side 3", B().i2(EV_PAIR_COL).i2(TYPE_I4).i2(0).u2(3).b, false},
        {"a pair column -1", B().i2(EV_PAIR_COL).i2(TYPE_I4).i2(-1).u2(1).b, false},
        {"a key column past the key", B().i2(EV_KEY_COL).i2(TYPE_I4).i2(3).i2(3).i4(0).i4(0).i4(0).b, false},
        {"an operator number 0", B().i2(EV_OPER).i2(TYPE_I4).i2(0).i4_const(1).i4_const(2).i2(0).b, false},
        {"a method number past the table", B().i2(EV_FUNCALL).i2(TYPE_I4).i2(0).i2(32000).i2(1).i4(0).i4_const(1).b,
         false},
        {"a missing operand", B().i2(EV_AND).i2(TYPE_BOOL).i2(0).i2(0).b, false},
        {"a list count past the message", B().i2(EV_COALESCE).i2(TYPE_I4).i2(30000).i4_const(1).b, false},
        {"IN with more NULL items than items",
         B().i2(EV_IN).i2(TYPE_BOOL).u1(0).i4(TYPE_I4).i4_const(1).i4(1).i4(2).b, false},
        {"a constant narrower than its type",
         [] {
             B x;
             LMVar c{};
             c.flags = VAR_NOT_NULL;
             // A value of TYPE_I8 takes 8 bytes, but the cell claims 2. Taking the length on trust
             // would leave later code reading a wide value from a short one.
             c.len = 2;
             x.i2(EV_CONST).i2(TYPE_I8).u2(32).put(&c, 32);
             return x.b;
         }(),
         false},
        {"an inline constant longer than its cell",
         [] {
             B x;
             LMVar c{};
             c.flags = VAR_NOT_NULL;
             // The cell claims 254 bytes, but it is not marked as having a body out of line and
             // none follows it. Reading that many bytes from the 32-byte image would run past it.
             c.len = 254;
             x.i2(EV_CONST).i2(TYPE_CHAR).u2(32).put(&c, 32);
             return x.b;
         }(),
         false},
        {"an aggregate number 0",
         B().op(K_AGGR, 0).op(K_LIMIT, 1).op(811, 2).i4(1).i4(5).i4(0).i4(0).i4(0).i2(0).i2(0).u1(0).i4(0).i4(0)
             .u2(0).i4(1).i4(0).i4(1).i4_const(1).u2(4).i4(0).b,
         true},
        {"a compare item with range function 9",
         [] {
             B x;
             // An ORDER BY over a table scan, with one constant output and one key item of 48
             // bytes. Everything before the item is meant to be read without an error, so that the
             // reader gets as far as the item.
             x.op(K_ORDER_BY, 0).op(811, 1).i4(1).i4(5).i4(0).i4(0).i4(0).i2(0).i2(0).u1(0).i4(1).i4_const(1).i4(1)
                 .u2(48);
             // The image is zeroed and then given four words at offset 8 (0, 1, the INT type, 0)
             // and the range function number at offset 40. The number would index the function
             // table, so the reader must check it first.
             uint8_t item[48] = {};
             int32_t v[4] = {0, 1, TYPE_I4, 0};
             memcpy(item + 8, v, 16);
             int32_t fn = 9;
             memcpy(item + 40, &fn, 4);
             return x.put(item, 48).i4(0).u1(0).u1(0).u2(0).b;
         }(),
         true},
        {"a key longer than the list's width",
         B().op(811, 0).i4(1).i4(5).i4(0).i4(1).i4(1).i4(2).i4(-1).i4(-1).i4(1).i4(1).b, true},
        {"nesting past the bound",
         [] {
             B x;
             // Each NOT adds one level in 4 bytes, a tag and a type, and its operand follows
             // directly. The chain does end in a valid constant, so its depth is the one thing
             // wrong with it. The bound keeps a small message from using up the stack of a
             // recursive reader.
             for (int i = 0; i < MSG_NEST_MAX + 1; i++) x.i2(EV_NOT).i2(TYPE_BOOL);
             return x.i4_const(1).b;
         }(),
         false},
    };
    for (const Case& c : cases) {
        int err = error_of([&] {
            // The plan flag picks the reader, because operator records and expression records
            // start differently: with a 32-bit kind or with a 16-bit tag.
            if (c.plan)
                decode<Scan*>(c.msg, get_p);
            else
                decode<Eval*>(c.msg, get_e);
        });
        EXPECT_EQ(err, ERR_DATA_FORMAT) << c.what;
    }
}

// Every cut of a real message raises; every byte of it changed either
// reads or raises, and never crashes (the sanitizers watch).
TEST_F(PlanCodec, CutAndChangedMessagesNeverCrash) {
    // A plan of three levels, limit over sort group over scan. It has key items, an aggregate with
    // an order item, and a NOT IN filter holding a NULL, so that the cuts and changes below fall
    // into many kinds of fields.
    Scan* c = seq(3);
    Eval* f = make_in_list(mem, make_scan_data(mem, c, 0, TYPE_I4), TYPE_I4, list({i4(1), konst(nullptr, TYPE_I4)}), 2,
                           true);
    auto* d = (bool*)mc_alloc0(mem, 1);
    auto** ao = (CmpItem**)mc_alloc0(mem, sizeof(CmpItem*));
    ao[0] = items({1});
    Scan* g = new (mc_alloc0(mem, sizeof(SortGroup))) SortGroup(
        mem, c, 1, 0, 1, list({make_scan_data(mem, c, 0, TYPE_I4), make_scan_data(mem, c, 2, TYPE_I4)}), items({0}),
        aggrs({"COUNT"}), d, 3, 4, 1, ao, nullptr, 0);
    g->filter = f;
    Scan* top = new (mc_alloc0(mem, sizeof(LimitScan))) LimitScan(g, 1, 2, 5, 0);
    // A sublink with its sub-plan, a row IN, CASE, NVL and a CAST.
    SeqScan* sub = seq(2);
    auto* cmps = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc));
    cmps[0] = get_type(TYPE_I4)->cmp;
    SubLk* sl = make_sublink(mem, LK_ANY, R_EQ, list({make_field_val_col(mem, 0, TYPE_I4)}),
                             list({make_scan_data(mem, sub, 0, TYPE_I4)}), cmps, 1, 1, sub, true, 3, 0);
    TypeID vt[1] = {TYPE_I4};
    Eval*** vr = (Eval***)mc_alloc0(mem, sizeof(Eval**));
    vr[0] = list({i4(4)});
    auto* when = (WhenNode*)mc_alloc0(mem, sizeof(WhenNode));
    // The condition compares the one-column row (4) with the list ((4)). The branch result is a
    // CAST of 1 to CHAR, and the ELSE value is the NVL below, whose first argument is a NULL
    // constant.
    when->cond = make_vin_rows(mem, list({i4(4)}), vt, 1, vr, 1, false);
    when->result = make_cast_node(mem, i4(1), TYPE_I4, TYPE_CHAR, 8);
    // (No function call: a changed kind byte would name a stored routine,
    // which only a server with its catalog opens.)
    Eval* nvl = make_nvl_node(mem, konst(nullptr, TYPE_CHAR), konst("x", TYPE_CHAR), nullptr);
    // The sublink, with its sub-plan, is the left operand and the CASE is under the right one, so
    // a single message holds both operators and nested expressions.
    Eval* e = make_bool_and(mem, sl, make_notnul(mem, make_case_node(mem, when, nvl)));
    WindGrp wg{};
    wg.exprs = list({i4(1), i4(2)});
    wg.expr_count = 2;
    wg.order_count = 1;
    wg.keys = items({1});
    wg.keys[0].range_fn = 2;
    wg.fun_count = 1;
    wg.funs = (WindFun*)mc_alloc0(mem, sizeof(WindFun));
    wg.funs[0].kind = WIN_AGGR;
    wg.funs[0].arg_col = 0;
    wg.funs[0].default_col = -1;
    wg.funs[0].aggre = get_aggregate("SUM", get_type(TYPE_I4));
    int32_t cols[2] = {1, 0}, sets[2] = {2, 0};
    GroupingCore core{2, 2, cols, sets};
    // Each entry holds the bytes of a good message and the reader for them. What the reader builds
    // is dropped, because just the error code matters here.
    struct Msg {
        const char* what;
        Bytes b;
        std::function<void(MsgReader&)> get;
    } msgs[] = {
        {"plan", encode([&](MsgWriter& w) { msg_put_plan(nullptr, w, top); }), [](MsgReader& r) { msg_get_plan(r); }},
        {"expression", encode([&](MsgWriter& w) { msg_put_eval(nullptr, w, e); }), [](MsgReader& r) { msg_get_eval(r); }},
        {"window group", encode([&](MsgWriter& w) { msg_put_wingrp(nullptr, w, &wg); }),
         [](MsgReader& r) {
             WindGrp x;
             msg_get_wingrp(r, &x);
         }},
        {"grouping cores", encode([&](MsgWriter& w) { msg_put_grping_cores(w, 1, &core); }),
         [](MsgReader& r) { msg_get_grping_cores(r, 1, 2); }},
    };
    for (const Msg& m : msgs) {
        // Goes through decode, so unread bytes and unresolved references count as errors too. The
        // result is 0 or the error index.
        auto read = [&](const Bytes& b) {
            return error_of([&] {
                decode<int>(b, [&](MsgReader& r) {
                    m.get(r);
                    return 0;
                });
            });
        };
        // The untouched message has to be readable. Otherwise every cut would fail for the same
        // reason and the loops below would prove nothing.
        ASSERT_EQ(read(m.b), 0) << m.what;
        // The cuts start at length 0, so the empty message must raise as well. A cut message can
        // never be complete, so 0 is not accepted here, unlike for changed bytes.
        for (size_t n = 0; n < m.b.size(); n++)
            EXPECT_EQ(read(Bytes(m.b.begin(), m.b.begin() + (long)n)), ERR_DATA_FORMAT) << m.what << " cut at " << n;
        for (size_t i = 0; i < m.b.size(); i++)
            for (uint8_t x : {(uint8_t)0xFF, (uint8_t)0x01, (uint8_t)0x80}) {
                // Each change starts from a fresh copy, so exactly one byte differs from the good
                // message. The three masks flip all bits, the lowest bit or the highest bit: 0x02
                // becomes 0xFD, 0x03 or 0x82. The last kind can turn a small count negative or
                // make it very large.
                Bytes c = m.b;
                c[i] ^= x;
                int err = read(c);
                // A changed byte may still give a valid message, for example when it lies in the
                // value of a constant, so 0 is allowed. Any other error code is a failure: a bad
                // message has to be reported as bad format, whichever check finds it.
                EXPECT_TRUE(err == 0 || err == ERR_DATA_FORMAT) << m.what << " byte " << i << " err " << err;
            }
    }
}

}  // namespace
