// The parts of EXPLAIN below the wire: the label of every operator kind, the
// walk over operator trees built directly (levels, the cap at 200, kinds
// without a label), the VERBOSE line numbers, tips and sub-query sections,
// and the verbose printer over analysed and raw trees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog/table.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "memory/xstring.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/ops.h"
#include "sql/exec/sublink.h"
#include "sql/exec/tab_scan.h"
#include "sql/explain.h"
#include "sql/node_print.h"
#include "sql/param_pretreat.h"
#include "sql/parser.h"
#include "sql/plan_path.h"
#include "sql/plan_search.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"
#include "types/numeric/decimal.h"

namespace {

// Checks the EXPLAIN printers without a server, on operators, paths and query trees that are
// mostly built by hand. A tree goes in, the printer appends to an XString, and this helper turns
// that into a std::string for an exact comparison. The label and walk tests need only fake scans;
// the verbose tests use a fixture that keeps the sub-query list and counter across calls, as the
// printer requires. The parameter tests extend that fixture and check the rewritten tree itself as
// well as its text.
std::string text_of(XString& x) {
    char* t = flatten_text(x);
    return std::string(t, (size_t)x.length);
}

// Tells a kind without a label, where explain_label returns false, from a label that happens to be
// empty. In the first case the contents of x are ignored.
std::string label(const OpLabel& l) {
    XString x;
    bool ok = explain_label(l, x);
    return ok ? text_of(x) : "<none>";
}

// A table scan of any kind (only its record is read).
struct FakeTab : TabScan {
    // The fixed numbers match the base label in EveryKind, so scans of this type print "[(7 2)
    // cost=2,result_num=4]" throughout. A null table or index name leaves that pointer unset,
    // which is how the forms with identifiers are reached.
    FakeTab(int32_t k, const char* table, const char* index) : TabScan(k, 0) {
        step = 7;
        dispatch = 2;
        cost = 2.5;
        row_num = 3.5;
        table_id = 1001;
        index_id = 33;
        if (table) {
            tab.head.name = (char*)table;
            // The pointer leads into the object itself, so a FakeTab must not be copied: the copy
            // would go on pointing at the first one's table. The qualified name is needed because
            // the parameter hides the member.
            this->table = &tab;
        }
        if (index) {
            idx.name = (char*)index;
            this->index = &idx;
        }
    }
    Table tab{};
    Index idx{};
};

TEST(ExplainLabels, EveryKind) {
    // The part common to most labels. 2.5 prints as 2 and 3.5 as 4, so the pair shows rounding to
    // even; rounding half up would give 3 and 4.
    const char* n = "[(7 2) cost=2,result_num=4]";
    OpLabel base{};
    base.step = 7;
    base.input = 2;
    base.cost = 2.5;  // halves go to the even neighbour
    base.rows = 3.5;
    base.table_id = 1001;
    base.index_id = 33;
    struct Case {
        int32_t kind;
        bool table, index;
        int32_t jtype, setop;
        bool all;
        const char* name;
        // The spelling is compared as it stands, and the forms with names and with identifiers may
        // differ in more than the brackets (BtIdxScan and BtIdexScan, table_id for 811 but tab_id
        // for 814).
        std::string want;
    } cases[] = {
        {810, false, false, 0, 0, false, nullptr, std::string("HashScan") + n},
        {811, true, false, 0, 0, false, nullptr, std::string("SeqScan") + n + "(table=T)"},
        {811, false, false, 0, 0, false, nullptr, std::string("SeqScan") + n + "(table_id=1001)"},
        {813, true, true, 0, 0, false, nullptr, std::string("BtIdxScan") + n + "(table=T)(index=I)"},
        {813, true, false, 0, 0, false, nullptr, std::string("BtIdexScan") + n + "(tab_id=1001)(idx_id=33)"},
        {814, true, false, 0, 0, false, nullptr, std::string("BtUniScan") + n + "(table=T)"},
        {814, false, false, 0, 0, false, nullptr, std::string("BtUniScan") + n + "(tab_id=1001)"},
        {815, true, true, 0, 0, false, nullptr, std::string("RtdxScan") + n + "(table=T,index=I)"},
        {815, false, true, 0, 0, false, nullptr, std::string("RtIdxScan") + n + "(tab_id=1001,idx_id=33)"},
        {816, true, false, 0, 0, false, nullptr, std::string("TidScan") + n + "(table=T)"},
        {816, false, false, 0, 0, false, nullptr, std::string("TidScan") + n + "(tab_id=1001)"},
        {817, true, true, 0, 0, false, nullptr, std::string("FTIdxScan") + n + "(table=T,index=I)"},
        {817, true, false, 0, 0, false, nullptr, std::string("FTIdxScan") + n + "(tab_id=1001,idx_id=33)"},
        {818, true, false, 0, 0, false, nullptr, std::string("IotSeqScan") + n + "(table=T)"},
        {818, false, false, 0, 0, false, nullptr, std::string("IotSeqScan") + n + "(tab_id=1001)"},
        {819, true, false, 0, 0, false, nullptr, std::string("IotIdxScan") + n + "(table=T)"},
        {819, false, false, 0, 0, false, nullptr, std::string("IotIdxScan") + n + "(tab_id=1001)"},
        {822, true, true, 0, 0, false, nullptr, std::string("BitmapScan") + n + "(table=T)"},
        {822, true, false, 0, 0, false, nullptr, std::string("BitmapScan") + n + "(tab_id=1001)"},
        {823, false, false, 0, 0, false, "W", std::string("WithRef") + n + "(WithQry=W)"},
        {825, false, false, 0, 0, false, nullptr, std::string("NestJoin") + n},
        {825, false, false, 1, 0, false, nullptr, std::string("NestJoin Left Outer") + n},
        {825, false, false, 2, 0, false, nullptr, std::string("NestJoin Full Outer") + n},
        {825, false, false, 3, 0, false, nullptr, std::string("NestJoin") + n},
        {826, false, false, 0, 0, false, nullptr, std::string("HashJoin") + n},
        {826, false, false, 1, 0, false, nullptr, std::string("HashJoin Left Outer") + n},
        {826, false, false, 2, 0, false, nullptr, std::string("HashJoin Full Outer") + n},
        {826, false, false, 3, 0, false, nullptr, std::string("HashJoin Right Outer") + n},
        {827, false, false, 0, 0, false, nullptr, std::string("IndexJoin") + n},
        {827, false, false, 1, 0, false, nullptr, std::string("IndexJoin Left Outer") + n},
        {827, false, false, 2, 0, false, nullptr, std::string("IndexJoin") + n},
        {827, false, false, 3, 0, false, nullptr, std::string("IndexJoin Right Outer") + n},
        {828, false, false, 2, 0, false, nullptr, std::string("MergeJoin") + n},
        {829, false, false, 0, 1, true, nullptr, std::string("Union All") + n},
        {829, false, false, 0, 1, false, nullptr, std::string("Union") + n},
        {829, false, false, 0, 2, true, nullptr, std::string("Intersect") + n},
        {829, false, false, 0, 3, true, nullptr, std::string("Except") + n},
        {830, false, false, 0, 0, false, nullptr, std::string("SubQuery") + n},
        {831, false, false, 0, 0, false, nullptr, "HashLink[(7 2) cost=2,result_num=4,dir=0]"},
        {832, false, false, 0, 0, false, nullptr, "IndexLink[(7 2) cost=2,result_num=4,dir=0]"},
        {833, false, false, 0, 0, false, nullptr, std::string("SortGroup") + n},
        {834, false, false, 0, 0, false, nullptr, std::string("HashGroup") + n},
        {835, false, false, 0, 0, false, nullptr, std::string("Aggr") + n},
        {836, false, false, 0, 0, false, nullptr, std::string("Sort") + n},
        {837, false, false, 0, 0, false, nullptr, std::string("Distinct") + n},
        {838, false, false, 0, 0, false, "R@L", std::string("RemoteScan") + n + "(table=R@L)"},
        {840, true, false, 0, 0, false, nullptr, std::string("HeapScan") + n + "(table=T)"},
        {841, true, false, 0, 0, false, nullptr, std::string("TextScan") + n + "(table=T)"},
        {842, false, false, 0, 0, false, "DUAL", std::string("VTScan") + n + "(table=DUAL)"},
        {845, false, false, 0, 0, false, nullptr, "Window  "},
        {846, false, false, 0, 0, false, nullptr, "ConnectBy  "},
        {847, false, false, 0, 0, false, nullptr, "EjCollector "},
        {848, false, false, 0, 0, false, nullptr, std::string("LimitScan") + n},
        {800, true, false, 0, 0, false, nullptr, "<none>"},
        {809, true, false, 0, 0, false, nullptr, "<none>"},
        {812, true, false, 0, 0, false, nullptr, "<none>"},
        {843, true, false, 0, 0, false, nullptr, "<none>"},
    };
    for (const Case& c : cases) {
        // Starts from a fresh copy for each row so that nothing set for one kind reaches the next.
        OpLabel l = base;
        l.kind = c.kind;
        l.table = c.table ? "T" : nullptr;
        l.index = c.index ? "I" : nullptr;
        l.jtype = c.jtype;
        l.setop = c.setop;
        l.all = c.all;
        l.name = c.name;
        EXPECT_EQ(label(l), c.want) << c.kind;
    }
    OpLabel l = base;
    l.kind = 831;
    // The rows above leave dir at 0; this covers the other value, which is printed inside the
    // square brackets for the link kinds.
    l.dir = 1;
    EXPECT_EQ(label(l), "HashLink[(7 2) cost=2,result_num=4,dir=1]");
}

// The facts a label is made of come from the operators' records.
TEST(ExplainLabels, ReadFromTheOperators) {
    // One scan with both names and one with neither, so op_label must pick up the names through
    // the table and index pointers and the identifiers from the scan.
    FakeTab with(813, "T", "I"), without(813, nullptr, nullptr);
    EXPECT_EQ(label(op_label(&with)), "BtIdxScan[(7 2) cost=2,result_num=4](table=T)(index=I)");
    EXPECT_EQ(label(op_label(&without)), "BtIdexScan[(7 2) cost=2,result_num=4](tab_id=1001)(idx_id=33)");
    FakeTab a(811, "A", nullptr), b(811, "B", nullptr);
    // The last two constructor arguments are the step and the input that the label shows, here (4
    // 1). The operands carry estimates, yet the joins and the set operation print 0 because
    // nothing has computed theirs.
    NestJoin nj(nullptr, 0, nullptr, &a, &b, nullptr, nullptr, J_LEFT, false, 4, 1);
    HashJoin hj(nullptr, 0, nullptr, &a, &b, 0, nullptr, nullptr, nullptr, nullptr, J_RIGHT, 5, 2);
    SetOper so(nullptr, &a, &b, SET_UNION, true, 6, 1);
    EXPECT_EQ(label(op_label(&nj)), "NestJoin Left Outer[(4 1) cost=0,result_num=0]");
    EXPECT_EQ(label(op_label(&hj)), "HashJoin Right Outer[(5 2) cost=0,result_num=0]");
    EXPECT_EQ(label(op_label(&so)), "Union All[(6 1) cost=0,result_num=0]");
}

// The walk expects its caller to have opened the root's line, so "1   " is written first and the
// level passed is that of the root's inputs, 2.
std::string walk(Scan* root) {
    XString x;
    x += "1   ";
    form_explain_str(root, 2, x);
    return text_of(x);
}

TEST(ExplainWalk, LevelsInputsAndKindsWithoutLabel) {
    FakeTab a(811, "A", nullptr), b(811, "B", nullptr);
    // Both scans are inputs of the join, so they share level 3 and come left before right.
    HashJoin hj(nullptr, 0, nullptr, &a, &b, 0, nullptr, nullptr, nullptr, nullptr, J_INNER, 3, 1);
    LimitScan top(&hj, 0, 1, 4, 1);
    std::string sa = "SeqScan[(7 2) cost=2,result_num=4](table=A)";
    std::string sb = "SeqScan[(7 2) cost=2,result_num=4](table=B)";
    // The number is padded to 2 * level + 2 characters: 4 at level 1, 6 at level 2 and 8 at level
    // 3. The line break comes before a new line, so the text does not end in one.
    EXPECT_EQ(walk(&top), "1   LimitScan[(4 1) cost=0,result_num=0]\r\n2     HashJoin[(3 1) cost=0,result_num=0]\r\n"
                          "3       " + sa + "\r\n3       " + sb);
    EXPECT_EQ(walk(&a), "1   " + sa);
    // A kind without a label leaves the line its parent opened, and its
    // inputs are not visited.
    for (int32_t k : {800, 805, 809, 812, 843}) {
        FakeTab odd(k, "X", nullptr);
        // The limit shows result_num=4 because it takes over the 3.5 rows of its input, even
        // though that input has no label of its own.
        LimitScan l(&odd, 0, 1, 9, 1);
        EXPECT_EQ(walk(&l), "1   LimitScan[(9 1) cost=0,result_num=4]\r\n2     ") << k;
    }
    // A null root adds nothing to the line already opened.
    EXPECT_EQ(walk(nullptr), "1   ");
}

TEST(ExplainWalk, LevelsBeyond200PrintAs200) {
    FakeTab leaf(811, "L", nullptr);
    Scan* below = &leaf;
    // The nodes are placed in zeroed memory of the current memory context and are not deleted
    // here. Each limit wraps the one before, so the last one made is the root at level 1 and the
    // leaf ends up at level 205.
    for (int i = 0; i < 204; i++) below = new (mc_alloc0(curr_mem(), sizeof(LimitScan))) LimitScan(below, 0, 1, 1, 1);
    std::string got = walk(below);
    // The width at the cap is 2 * 200 + 2 = 402, of which the three digits of "200" take part.
    std::string pad200 = "200" + std::string(402 - 3, ' ');
    std::string lim = "LimitScan[(1 1) cost=0,result_num=4]";  // a limit takes its input's estimate
    std::string want = "1   " + lim;
    // The root's line is already in place, so this covers the other 203 limits. Level 199 is
    // padded to 400 characters; levels 200 to 204 all read "200" and are 402 wide, so number and
    // indentation stop growing together.
    for (int level = 2; level <= 204; level++) {
        std::string num = std::to_string(level < 200 ? level : 200);
        want += "\r\n" + num + std::string((size_t)(2 * (level < 200 ? level : 200) + 2) - num.size(), ' ') + lim;
    }
    want += "\r\n" + pad200 + "SeqScan[(7 2) cost=2,result_num=4](table=L)";
    EXPECT_EQ(got, want);
}

// The number sits at the left of a four-character column. A shorter one is filled with blanks and
// a longer one is cut, so 12345 becomes "1234" and the text after it stays aligned.
TEST(ExplainVerbose, HeadTips) {
    struct Case {
        int n;
        const char* want;
    } cases[] = {{1, "1   "}, {12, "12  "}, {9999, "9999"}, {12345, "1234"}};
    for (const Case& c : cases) {
        char b[8];
        EXPECT_STREQ(head_tips(b, c.n), c.want);
    }
}

// ---- the verbose printer --------------------------------------------------------

class VerbPrint : public testing::Test {
  protected:
    // ParamPretreat inherits this and runs it again for its own suite, so the type table is set up
    // only if it is not there yet.
    static void SetUpTestSuite() {
        if (!get_type(TYPE_I4)) init_dtype_tab();
    }
    // Filled by the printer with one entry per sub-query it names. It stays between calls of
    // verb() within a test, and a new fixture object starts it empty.
    XVector<VerbScan> scans;
    // Passed by reference and advanced by the printer, so the names go on counting from one call
    // to the next.
    int no = 1;
    void TearDown() override { scans.clear(); }

    // An error from the printer becomes part of the returned text. The string lives outside the
    // try block, so what was printed before the error is kept and can be compared too.
    std::string verb(Node* n) {
        XString x;
        try {
            verb_node2str(n, x, scans, no);
        } catch (LMEx& e) {
            // 850: the error of a value without a SQL text (code 19201).
            return text_of(x) + "<error " + std::to_string(e.idx) + ">";
        }
        return text_of(x);
    }
    // Allocates from the current memory context without running a constructor. The tests set only
    // the fields they need and count on the others reading as zero or null.
    template <class T>
    T* make(NodeTag tag) {
        auto* n = (T*)mcNewNode(curr_mem(), sizeof(T), tag);
        return n;
    }
    ExprConst* i4(int32_t v) {
        auto* c = make<ExprConst>(T_ExprConst);
        c->type = get_type(TYPE_I4);
        set_i4(&c->value, v);
        return c;
    }
    // The value is left unset, and such a constant prints as NULL until a test stores something in
    // it.
    ExprConst* typed(TypeID t) {
        auto* c = make<ExprConst>(T_ExprConst);
        c->type = get_type(t);
        return c;
    }
    // A null left operand makes a unary operator, and AND, OR and NOT are made with a null name
    // because their tag alone decides the text.
    ExprOp* op(NodeTag tag, const char* name, Expr* l, Expr* r) {
        auto* o = make<ExprOp>(tag);
        o->oname = (char*)name;
        o->left = l;
        o->right = r;
        return o;
    }
    // Starts from a null list, which lappend turns into a new one; an empty set of items therefore
    // gives a null list.
    List* list(std::initializer_list<void*> items) {
        List* l = nullptr;
        for (void* p : items) l = lappend(l, p);
        return l;
    }
    Query* select(List* targets) {
        auto* q = make<Query>(T_Query);
        q->command = CMD_SELECT;
        q->targets = targets;
        return q;
    }
};

TEST_F(VerbPrint, Constants) {
    ExprConst* null_int = typed(TYPE_I4);
    ExprConst* num = typed(TYPE_NUM);
    uint8_t dec[64];
    // The text has a trailing zero that the printed value lacks: "12.50" comes back as 12.5.
    ASSERT_EQ(str2numeric("12.50", 5, dec, -1), DEC_OK);
    const int n = DEC_LEN;
    SetData(&num->value, (const char*)dec, (uint32_t)n);
    ExprConst* num_mod = typed(TYPE_NUM);
    SetData(&num_mod->value, (const char*)dec, (uint32_t)n);
    // The precision is in the upper 16 bits and the scale in the lower ones, so this value prints
    // as NUMERIC(10,2). Without it the type has no parentheses.
    num_mod->len = (10 << 16) + 2;
    TType guid_type{};
    guid_type.type_id = TYPE_GUID;
    ExprConst* guid = typed(TYPE_GUID);
    guid->type = &guid_type;
    uint8_t g[16];
    // i * 17 gives the bytes 0x00, 0x11 up to 0xFF, so a byte out of order shows at once in the
    // printed text.
    for (int i = 0; i < 16; i++) g[i] = (uint8_t)(i * 17);
    SetData(&guid->value, (const char*)g, 16);
    ExprConst* empty = typed(TYPE_CHAR);
    // A stored value of length zero is not a null: it prints as '' where the unset constant prints
    // NULL.
    SetData(&empty->value, "", 0);
    ExprConst* quote = typed(TYPE_CHAR);
    SetData(&quote->value, "O'Brien", 7);
    ExprConst* yes = typed(TYPE_BOOL);
    set_bool(&yes->value, true);
    ExprConst* big = typed(TYPE_I8);
    // Too large for 32 bits, so a printer that narrowed the value would be noticed.
    set_i8(&big->value, -9000000000LL);
    ExprConst* dbl = typed(TYPE_R8);
    set_r8(&dbl->value, 0.5);
    // Types by their identifiers alone (the printer reads nothing else).
    TType tt[7] = {};
    TypeID ids[7] = {TYPE_I1, TYPE_I2, TYPE_R4, TYPE_DATE, TYPE_TIME, TYPE_TL_Y, TYPE_TL_D2H};
    ExprConst* more[7];
    for (int i = 0; i < 7; i++) {
        // The constants point into tt, so the array has to stay in scope until the comparisons at
        // the end have run.
        tt[i].type_id = ids[i];
        more[i] = typed(ids[i]);
        more[i]->type = &tt[i];
    }
    set_i1(&more[0]->value, -5);
    set_i2(&more[1]->value, 300);
    set_r4(&more[2]->value, 1.25f);
    set_i4(&more[3]->value, 0);
    set_i4(&more[4]->value, 0);
    set_i4(&more[5]->value, 3);
    // The value counts hours: -25 is one day and one hour, negated, and prints as '-1 01'. The 3
    // above it counts years.
    set_i4(&more[6]->value, -25);
    ExprConst* bin = typed(TYPE_BIN);
    SetData(&bin->value, "ab", 2);
    struct Case {
        Node* n;
        std::string want;
    } cases[] = {
        {(Node*)null_int, " NULL "},
        {(Node*)num, "12.5 :: NUMERIC"},
        {(Node*)num_mod, "12.5 :: NUMERIC(10,2)"},
        {(Node*)guid, "'00112233445566778899AABBCCDDEEFF'"},
        {(Node*)empty, "''"},
        {(Node*)quote, "'O''Brien'"},
        {(Node*)yes, "TRUE"},
        {(Node*)big, "-9000000000"},
        {(Node*)dbl, "0.5"},
        {(Node*)more[0], "-5"},
        {(Node*)more[1], "300"},
        {(Node*)more[2], "1.25"},
        {(Node*)more[3], "TO_LDATE('1970-01-01','YYYY-MM-DD')"},
        {(Node*)more[4], "'00:00:00'"},
        {(Node*)more[5], " INTERVAL '3' YEAR"},
        {(Node*)more[6], " INTERVAL '-1 01' DAY TO HOUR"},
        // A type without a text: the error, with what came before it kept.
        {(Node*)op(T_ExprOp, "=", i4(1), bin), "(1)=(<error 850>"},
    };
    for (const Case& c : cases) EXPECT_EQ(verb(c.n), c.want);
}

TEST_F(VerbPrint, AnalysedKinds) {
    // A copy, because the name is changed on the next line and the registered type must keep its
    // own for other tests.
    TType varchar = *get_type(TYPE_CHAR);
    varchar.name = "VARCHAR";
    auto* cast = make<ExprUnary>(T_ExprCast);
    cast->arg = i4(1);
    cast->type = &varchar;
    cast->len = 20;
    auto* icast = make<ExprUnary>(T_ExprCast);
    icast->arg = i4(2);
    icast->type = get_type(TYPE_TL_D2S);
    // The length of an interval cast is printed as the precision of the seconds, where that of a
    // character type is its size.
    icast->len = 6;
    auto* desc = make<SortItem>(T_SortItem);
    desc->expr = i4(3);
    // dir below zero means descending. nulls_first is left at zero, and the expected text then
    // spells NULLS LAST out instead of omitting it.
    desc->dir = -1;
    auto* asc = make<SortItem>(T_SortItem);
    asc->expr = i4(3);
    asc->dir = 1;
    asc->nulls_first = 1;
    Method half_open{};
    // With this method the lower bound is exclusive, giving (5)>(1), and the upper one inclusive.
    // The copy without a method below prints both bounds as inclusive.
    half_open.name = "BETWEEN01";
    auto* btw = make<ExprBetween>(T_ExprBetween);
    btw->a1 = i4(5);
    btw->a2 = i4(1);
    btw->a3 = i4(9);
    btw->method = &half_open;
    auto* btw11 = make<ExprBetween>(T_ExprBetween);
    *btw11 = *btw;
    btw11->method = nullptr;
    auto* q = select(list({i4(1), i4(2)}));
    // Has both DISTINCT and a sort list, while q2 has the sort list alone; the pair shows that
    // DISTINCT is what suppresses the ORDER BY.
    q->distinct = 1;
    q->sort_items = list({asc});
    auto* q2 = select(list({i4(1)}));
    q2->sort_items = list({desc});
    struct Case {
        Node* n;
        std::string want;
    } cases[] = {
        {(Node*)cast, " CAST(1 AS VARCHAR(20))"},
        {(Node*)icast, " CAST(2 AS INTERVAL DAY TO SECOND(6))"},
        {(Node*)desc, "3 DESC  NULLS LAST"},
        {(Node*)asc, "3 ASC  NULLS FIRST"},
        {(Node*)btw, "BETWEEN (5)>(1) AND (5)<=(9)"},
        {(Node*)btw11, "BETWEEN (5)>=(1) AND (5)<=(9)"},
        {(Node*)op(T_ExprAnd, nullptr, i4(1), i4(2)), "(1 ) AND (2)"},
        {(Node*)op(T_ExprOr, nullptr, i4(1), i4(2)), "(1)OR(2)"},
        {(Node*)op(T_ExprNot, nullptr, nullptr, i4(2)), " NOT(2)"},
        {(Node*)op(T_ExprOp, "-", nullptr, i4(2)), "-(2)"},
        {(Node*)q, "SELECT  DISTINCT 1,2"},  // ORDER BY is dropped under DISTINCT
        {(Node*)q2, "SELECT 1 ORDER BY 3 DESC  NULLS LAST"},
    };
    for (const Case& c : cases) EXPECT_EQ(verb(c.n), c.want);
}

TEST_F(VerbPrint, RelationsAndSetOperations) {
    auto* t = make<Relation>(T_RTable);
    t->name = (char*)"T";
    t->alias = (char*)"X";
    // An alias equal to the table's name is left out of the text; the relation above has a
    // different one and gets its AS.
    auto* same = make<Relation>(T_RTable);
    same->name = (char*)"T";
    same->alias = (char*)"T";
    auto* sub = make<Relation>(T_RSubQry);
    sub->subq = select(list({i4(1)}));
    sub->alias = (char*)"D";
    auto* c1 = make<RelColumn>(T_RelColumn);
    c1->name = (char*)"A";
    auto* c2 = make<RelColumn>(T_RelColumn);
    // The quote inside the name must be doubled in the output, giving "B""C".
    c2->name = (char*)"B\"C";
    // One array on the stack serves both the sub-query and the join, so it has to outlive the
    // calls of verb() below.
    RelColumn* cols[] = {c1, c2};
    sub->cols = cols;
    sub->col_num = 2;
    auto* join = make<Relation>(T_RSubJoin);
    join->left = t;
    join->right = same;
    join->kind = JOIN_LEFT;
    join->join_cond = op(T_ExprOp, "=", i4(1), i4(1));
    join->alias = (char*)"J";
    join->cols = cols;
    join->col_num = 2;
    auto* setop = make<Relation>(T_RSetOp);
    setop->kind = 1;
    setop->set_all = 1;
    // The operands have no alias, so they print as bare parenthesised queries on either side of
    // the operator.
    auto* l = make<Relation>(T_RSubQry);
    l->subq = select(list({i4(1)}));
    auto* r = make<Relation>(T_RSubQry);
    r->subq = select(list({i4(2)}));
    setop->left = l;
    setop->right = r;
    // This query has neither a command nor targets; with setop filled, its text is made from the
    // two operands.
    auto* uq = make<Query>(T_Query);
    uq->setop = setop;
    auto* q = select(list({i4(7)}));
    q->from = list({t, sub});
    struct Case {
        Node* n;
        std::string want;
    } cases[] = {
        {(Node*)t, "\"T\" AS \"X\""},
        {(Node*)same, "\"T\""},
        {(Node*)sub, "(SELECT 1)as \"D\"(\"A\",\"B\"\"C\")"},
        {(Node*)join, "(\"T\" AS \"X\" LEFT JOIN \"T\" ON (1)=(1)) AS \"J\"(\"A\",\"B\"\"C\")"},
        {(Node*)uq, "(SELECT 1)UNION ALL(SELECT 2)"},
        {(Node*)q, "SELECT 7 FROM \"T\" AS \"X\",(SELECT 1)as \"D\"(\"A\",\"B\"\"C\")"},
    };
    for (const Case& c : cases) EXPECT_EQ(verb(c.n), c.want);
}

TEST_F(VerbPrint, SubLinksAreNamedAndRecorded) {
    FakeTab p1(811, "P1", nullptr), p2(811, "P2", nullptr);
    auto* scalar = make<ExprSubLink>(T_ExprSubLink);
    scalar->kind = SUBLINK_EXPR;
    scalar->subq = select(list({i4(1)}));
    // The plan root is what the printer records beside the generated name, so that the sub-query's
    // plan can be printed later under that name.
    scalar->subq->plan_root = &p1;
    scalar->name = (char*)"TOTAL";
    auto* hidden = make<ExprSubLink>(T_ExprSubLink);
    *hidden = *scalar;
    // A name of this form is not printed: the same sub-query that gets AS "TOTAL" above appears
    // without an AS.
    hidden->name = (char*)"<expr>";
    auto* all = make<ExprSubLink>(T_ExprSubLink);
    all->kind = SUBLINK_ALL;
    all->cmp = 6;
    all->operands = list({i4(4)});
    all->subq = select(list({i4(1)}));
    all->subq->plan_root = &p2;
    auto* exists = make<ExprSubLink>(T_ExprSubLink);
    exists->kind = SUBLINK_EXISTS;
    // Shares its query with the ALL sub-link. It still gets a number and an entry of its own,
    // since entries are made per sub-link printed.
    exists->subq = all->subq;

    // The fixture starts at 1; starting at 0 here shows that the first name uses the caller's
    // value as given.
    no = 0;
    EXPECT_EQ(verb((Node*)op(T_ExprAnd, nullptr, scalar, all)),
              "((SublkExpr_0) AS \"TOTAL\" ) AND ((4) <> ALL(SublkExpr_1))");
    // The entries are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(scans.count, 2);
    EXPECT_STREQ(scans[0].name, "SublkExpr_0");
    EXPECT_EQ(scans[0].scan, &p1);
    EXPECT_EQ(scans[0].kind, 1);
    EXPECT_STREQ(scans[1].name, "SublkExpr_1");
    EXPECT_EQ(scans[1].scan, &p2);
    // The counter goes on across calls.
    EXPECT_EQ(verb((Node*)hidden), "(SublkExpr_2)");
    EXPECT_EQ(verb((Node*)exists), " EXISTS (SublkExpr_3)");
    // Four sub-links were printed in three calls: 0 and 1 in the AND, then 2 and 3.
    EXPECT_EQ(no, 4);
    EXPECT_EQ(scans.count, 4);
    // Kinds without a text append nothing and record nothing.
    XVector<VerbScan> none;
    int k = 1;
    // A null node and a kind without a text both give an empty string, not a null pointer, so
    // callers can append the result without a check.
    EXPECT_STREQ(verb_strof(nullptr, none, k), "");
    EXPECT_STREQ(verb_strof((Node*)make<GroupKeyItem>(T_GroupKeyItem), none, k), "");
    EXPECT_EQ(none.count, 0);
}

// ---- VERBOSE sections ------------------------------------------------------------

TEST_F(VerbPrint, SectionsNumberSubQueriesDepthFirst) {
    // Sub-query 1 holds sub-query 3 in its own conditions; sub-query 2 comes
    // after both.
    FakeTab s3(811, "S3", nullptr), s2(811, "S2", nullptr), s1(811, "S1", nullptr), outer(811, "T", nullptr);
    // Makes an EXISTS whose query already has a plan. Only the plan root matters for the sections;
    // the target list is there to make the query complete.
    auto sub = [&](Scan* root) {
        auto* l = make<ExprSubLink>(T_ExprSubLink);
        l->kind = SUBLINK_EXISTS;
        l->subq = select(list({i4(1)}));
        l->subq->plan_root = root;
        return l;
    };
    // Stands in for the planner's path, from which the tips take their conditions: filter becomes
    // scan_filter and join_cond becomes join_filter.
    auto path = [&](Expr* filter, Expr* join) {
        auto* p = (Path*)mcNewNode(curr_mem(), sizeof(PathTabScan), T_PathTabScan);
        p->filter = filter;
        p->join_cond = join;
        return p;
    };
    s1.path = path(sub(&s3), nullptr);
    // Printing this filter names S1 and S2 as 1 and 2 before either section is written. S3 is met
    // only while the section of S1 is printed, so it gets 3.
    outer.path = path(op(T_ExprOr, nullptr, sub(&s1), sub(&s2)), op(T_ExprOp, ">", i4(1), i4(0)));
    XString x;
    int counter = 1;
    scan_verbose(nullptr, &outer, 2, 1, x, counter);
    std::string tips = "\r\n-----------------------Tips--------------------------\r\n";
    std::string t = "SeqScan[(7 2) cost=2,result_num=4](table=";
    // The section of S3 follows that of S1 at once and comes before S2, so the order is 1, 3, 2.
    // S3 and S2 have no path and show the Tips rule with nothing under it.
    EXPECT_EQ(text_of(x), "1   " + t + "T)" + tips +
                              "1   scan_filter: ( EXISTS (SublkExpr_1))OR( EXISTS (SublkExpr_2))\r\n"
                              "1   join_filter: (1)>(0)\r\n\r\n"
                              "SublkExpr_1:\r\n1   " + t + "S1)" + tips +
                              "1   scan_filter:  EXISTS (SublkExpr_3)\r\n\r\n"
                              "SublkExpr_3:\r\n1   " + t + "S3)" + tips + "\r\n"
                              "SublkExpr_2:\r\n1   " + t + "S2)" + tips + "\r\n");
    // Three names were given out from 1, so the next free number is 4.
    EXPECT_EQ(counter, 4);
}

TEST_F(VerbPrint, LineNumbersFollowPreOrder) {
    FakeTab a(811, "A", nullptr), b(811, "B", nullptr), c(811, "C", nullptr);
    NestJoin inner(nullptr, 0, nullptr, &a, &b, nullptr, nullptr, J_INNER, false, 2, 1);
    // Only this join gets a path below, so the tips should hold lines for it alone, although five
    // operators are printed.
    HashJoin top(nullptr, 0, nullptr, &inner, &c, 0, nullptr, nullptr, nullptr, nullptr, J_INNER, 3, 1);
    // A MergeJoin never writes tips; a kind without a label keeps its number.
    top.path = (Path*)mcNewNode(curr_mem(), sizeof(Path), T_PathHashJoin);
    ((Path*)top.path)->join_cond = op(T_ExprOp, "=", i4(1), i4(1));
    ((Path*)top.path)->filter = op(T_ExprOp, ">", i4(2), i4(1));
    XString x;
    int counter = 1;
    // Starting with 4 and 3 in place of 2 and 1 numbers the root 3 and makes its column eight
    // wide, as for a plan that sits inside a larger one.
    scan_verbose(nullptr, &top, 4, 3, x, counter);
    std::string t = "SeqScan[(7 2) cost=2,result_num=4](table=";
    EXPECT_EQ(text_of(x), "3       HashJoin[(3 1) cost=0,result_num=0]\r\n"
                          "4         NestJoin[(2 1) cost=0,result_num=0]\r\n"
                          "5           " + t + "A)\r\n6           " + t + "B)\r\n"
                          "7         " + t + "C)"
                          "\r\n-----------------------Tips--------------------------\r\n"
                          "3   scan_filter: (2)>(1)\r\n3   join_filter: (1)=(1)\r\n\r\n");
}

// ---- raw trees ----------------------------------------------------------------------

Node* parse_one(const char* text) {
    // Drops an error left by earlier work on this thread before parsing. Both a parser error and
    // an empty statement list give null, and of several statements only the first is returned.
    clear_thd_error();
    List* stmts = nullptr;
    if (raw_parse(text, &lm_charset_utf8_general_ci, true, &stmts) != 0 || !stmts) return nullptr;
    return (Node*)stmts->datum.ptr;
}

TEST_F(VerbPrint, RawTrees) {
    // The texts are those of the parse tree before analysis: names are quoted as written, nothing
    // is looked up in the catalog, and a SELECT puts its clauses on separate lines where an
    // analysed query stays on one. The x'0A' row shows an error partway through, with the text
    // before it kept.
    struct Case {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT A FROM T@LK X(C1, C2)", " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"@\"LK\" AS \"X\"(\"C1\",\"C2\")"},
        {"SELECT A FROM TABLE(F(1)) X", " SELECT\r\n\"A\"\r\nFROM\r\n TABLE(\"F\"(1))  AS \"X\""},
        {"SELECT A FROM (SELECT B FROM U) D(C)",
         " SELECT\r\n\"A\"\r\nFROM\r\n( SELECT\r\n\"B\"\r\nFROM\r\n\"U\") AS \"D\"(\"C\")"},
        {"SELECT COALESCE(A, 1), CAST(A AS VARCHAR(20)) FROM T",
         " SELECT\r\nCOALESCE (\"A\",1),\r\nCAST(\"A\" AS CHAR(20))\r\nFROM\r\n\"T\""},
        {"SELECT CASE A WHEN 1 THEN 2 END FROM T", " SELECT\r\n CASE  WHEN 1 THEN 2 END \r\nFROM\r\n\"T\""},
        {"SELECT A FROM T WHERE A LIKE 'x%' ESCAPE '!' AND B NOT LIKE 'y' ESCAPE '!'",
         " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWHERE ((\"A\") LIKE ('x%') ESCAPE '!' ) AND ((\"B\") NOT LIKE ('y'))"},
        {"SELECT x'0A' FROM T", " SELECT\r\n<error 850>"},
        {"SELECT A FROM T START WITH A = 1 CONNECT BY PRIOR A = B",
         " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nSTART WITH (\"A\") = (1)\r\nCONNECT BY (PRIOR \"A\") = (\"B\")"},
        {"SELECT A FROM T CONNECT BY NOCYCLE PRIOR A = B START WITH A = 1 KEEP A > 2",
         " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nCONNECT BY NOCYCLE (PRIOR \"A\") = (\"B\")\r\nSTART WITH (\"A\") = (1)"
         "\r\nKEEP (\"A\") > (2)"},
        {"SELECT SUM(A) OVER (ORDER BY B ROWS BETWEEN 2 PRECEDING AND 3 FOLLOWING) FROM T",
         " SELECT\r\n\"SUM\"(\"A\") OVER( ORDER BY \"B\"  ROWS BETWEEN 2 PRECEDING AND 3 FOLLOWING)\r\nFROM\r\n\"T\""},
        {"INSERT INTO T(A, B) VALUES (1, 2), (3, 4)", " INSERT INTO \"T\"(\"A\",\"B\") VALUES (1,2),(3,4)"},
        {"INSERT INTO T SELECT A FROM U", " INSERT INTO \"T\" ( SELECT\r\n\"A\"\r\nFROM\r\n\"U\")"},
        {"UPDATE T SET A = 1, B = DEFAULT FROM U, V WHERE T.A = U.A",
         " UPDATE \"T\" FROM \"U\",\"V\" SET \"A\"=1,\"B\"=DEFAULT WHERE (\"T\".\"A\") = (\"U\".\"A\")"},
        {"DELETE FROM T WHERE A = 1 WITH NO UNDO", " DELETE \"T\" WHERE (\"A\") = (1) WITH NO UNDO"},
        {"CREATE VIEW V(A) AS SELECT A FROM T WITH READ ONLY",
         "CREATE VIEW \"V\"(\"A\")\r\nAS\r\n SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWITH READ ONLY"},
        {"CREATE VIEW V AS SELECT A FROM T WITH CHECK OPTION",
         "CREATE VIEW \"V\"\r\nAS\r\n SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nWITH CHECK OPTION"},
        {"WITH W(X) AS (SELECT A FROM T) SELECT X FROM W",
         "WITH \"W\"(\"X\") AS ( SELECT\r\n\"A\"\r\nFROM\r\n\"T\")\r\n SELECT\r\n\"X\"\r\nFROM\r\n\"W\""},
        {"SELECT A FROM T UNION ALL CORRESPONDING BY A SELECT A FROM U",
         "( SELECT\r\n\"A\"\r\nFROM\r\n\"T\")\r\nUNION  ALL  CORRESPONDING  BY \"A\" \r\n( SELECT\r\n\"A\"\r\nFROM\r\n\"U\")"},
        // The grammar numbers the question marks of a text from 1 as it reads them.
        {"SELECT ? FROM T WHERE A IN (?, ?) LIMIT ?",
         " SELECT\r\n:1\r\nFROM\r\n\"T\"\r\nWHERE \"A\" IN (:2,:3)\r\nLIMIT :4"},
        {"SELECT A FROM T LIMIT 5 OFFSET 2 PARALLEL 4",
         " SELECT\r\n\"A\"\r\nFROM\r\n\"T\"\r\nLIMIT 5\r\nOFFSET 2 PARALLEL 4"},
    };
    for (const Case& c : cases) {
        Node* n = parse_one(c.sql);
        // Stops at a text the grammar refuses, so the printer is not given a null tree.
        ASSERT_NE(n, nullptr) << c.sql;
        EXPECT_EQ(verb(n), c.want) << c.sql;
    }
}

// ---- parameter pre-treatment -----------------------------------------------------

// Raw trees made by hand: the grammar numbers its own question marks, so
// anonymous markers (131, kind 0) only come from trees built elsewhere.
class ParamPretreat : public VerbPrint {
  protected:
    // Kind 0 is an anonymous marker. The source range is one character long, as a question mark
    // would be, and offsets and positions get the same numbers so a test can check that they are
    // carried over.
    Node* marker(int32_t kind = 0, const char* name = nullptr, int32_t pos = 0) {
        auto* p = make<ParamNode>(T_ParamNode);
        p->kind = kind;
        p->name = (char*)name;
        p->start_off = pos;
        p->end_off = pos + 1;
        p->start_pos = pos;
        p->end_pos = pos + 1;
        return (Node*)p;
    }
    Node* name(const char* n) {
        auto* i = make<Ident>(T_Ident);
        i->name = (char*)n;
        return (Node*)i;
    }
    Node* eq(Node* l, Node* r) {
        auto* o = make<OperNode>(T_OperNode);
        o->op = (char*)"=";
        o->left = l;
        o->right = r;
        return (Node*)o;
    }
    Node* target(Node* v) {
        auto* t = make<TargetElNode>(T_TargetElNode);
        t->value = v;
        return (Node*)t;
    }
    // Hides the select() of the base fixture: that one builds an analysed query, this one a raw
    // statement over table T. A null condition or limit leaves the clause out.
    SelectStmt* select(Node* item, Node* where, Node* limit) {
        auto* s = make<SelectStmt>((NodeTag)409);
        auto* t = make<TabNode>(T_TabNode);
        t->name = (char*)"T";
        s->targets = lappend(nullptr, target(item));
        s->from = lappend(nullptr, t);
        s->where = where;
        s->limit = limit;
        return s;
    }
    // Besides returning the number, it checks that the marker has become a placeholder identifier
    // without a name.
    static int number(Node* n) {
        EXPECT_EQ(nodeTag(n), T_Ident);
        auto* i = (Ident*)n;
        EXPECT_EQ(i->kind, IDENT_PLACEHOLDER);
        EXPECT_EQ(i->name, nullptr);
        return i->number;
    }
    // Uses node2str, the plain printer, and not the verbose one that verb() calls.
    std::string main_text(Node* n) {
        XString x;
        node2str(n, x);
        return text_of(x);
    }
};

TEST_F(ParamPretreat, NumbersMarkersInWalkOrder) {
    // One marker each in the target list, the condition and the limit, so the numbers reveal the
    // order in which the clauses are visited.
    SelectStmt* s = select(marker(), eq(name("A"), marker()), marker());
    Node* root = (Node*)s;
    int next = 0, depth = 0;
    // The root goes in by reference because it may itself be a marker and be replaced; here it is
    // a statement and must stay the same node. next holds the next free number, so it ends as the
    // count when it starts at 0.
    pretreat_qry_params(root, next, depth);
    EXPECT_EQ(root, (Node*)s);
    EXPECT_EQ(next, 3);
    // The depth must be back at 0, since the same variable is passed to the next call.
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(number((Node*)((TargetElNode*)s->targets->datum.ptr)->value), 0);
    EXPECT_EQ(number(((OperNode*)s->where)->right), 1);
    EXPECT_EQ(number(s->limit), 2);
    std::string text = main_text(root);
    size_t a = text.find(":0"), b = text.find(":1"), c = text.find(":2");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c) << text;
    EXPECT_EQ(text.find('?'), std::string::npos) << text;

    // A second call continues the numbering; named markers stay as they are.
    Node* named = marker(1, "X");
    SelectStmt* s2 = select(marker(), eq(name("B"), named), nullptr);
    root = (Node*)s2;
    pretreat_qry_params(root, next, depth);
    // Only the anonymous marker took a number, so next goes from 3 to 4 although the statement
    // holds two markers.
    EXPECT_EQ(next, 4);
    EXPECT_EQ(number((Node*)((TargetElNode*)s2->targets->datum.ptr)->value), 3);
    EXPECT_EQ(((OperNode*)s2->where)->right, named);
    EXPECT_NE(main_text(root).find(":X"), std::string::npos) << main_text(root);
}

TEST_F(ParamPretreat, RowInListRowByRowAndTheTopNodeReplaced) {
    auto* in = make<RowInListNode>(T_RowInListNode);
    // The left side is (A, ?) and each of the two rows holds two markers, five in all. Visiting
    // the rows column by column would give r1 the numbers 1 and 3 instead of 1 and 2.
    in->row = lappend(lappend(nullptr, name("A")), marker());
    List* r1 = lappend(lappend(nullptr, marker()), marker());
    List* r2 = lappend(lappend(nullptr, marker()), marker());
    in->rows = lappend(lappend(nullptr, r1), r2);
    Node* root = (Node*)in;
    int next = 0, depth = 0;
    pretreat_qry_params(root, next, depth);
    // The left operands first, then the values row by row.
    EXPECT_EQ(number((Node*)in->row->next->datum.ptr), 0);
    EXPECT_EQ(number((Node*)r1->datum.ptr), 1);
    EXPECT_EQ(number((Node*)r1->next->datum.ptr), 2);
    EXPECT_EQ(number((Node*)r2->datum.ptr), 3);
    EXPECT_EQ(number((Node*)r2->next->datum.ptr), 4);

    // A marker passed in is replaced through the reference, its source
    // positions kept.
    Node* m = marker(0, nullptr, 17);
    // A second pointer, so that m still leads to the old node once top has been replaced.
    Node* top = m;
    next = 7;
    pretreat_qry_params(top, next, depth);
    ASSERT_NE(top, m);
    EXPECT_EQ(number(top), 7);
    EXPECT_EQ(((Ident*)top)->start_off, 17);
    // The marker covered 17 to 18; the new node must keep that range even though its text ":7" is
    // longer than one character.
    EXPECT_EQ(((Ident*)top)->end_pos, 18);
    EXPECT_EQ(next, 8);
    EXPECT_EQ(main_text(top), ":7");
}

TEST_F(ParamPretreat, NestingDeeperThan2048Raises) {
    struct Case {
        // The marker is a level too: 2047 PRIOR nodes and the marker make 2048, which is still
        // accepted, and one more node goes over the limit.
        int priors;  // PRIOR nodes above a marker: one level each
        bool raises;
    } cases[] = {{2047, false}, {2048, true}};
    for (const Case& c : cases) {
        Node* m = marker();
        Node* root = m;
        // Builds the chain from the inside out, so the marker ends up at the very bottom.
        for (int i = 0; i < c.priors; i++) {
            auto* p = make<PriorNode>(T_PriorNode);
            p->arg = root;
            root = (Node*)p;
        }
        // Both are declared anew for each case, so whatever an error leaves in depth does not
        // count against the next one.
        int next = 0, depth = 0;
        clear_thd_error();
        bool raised = false;
        try {
            pretreat_qry_params(root, next, depth);
        } catch (LMEx& e) {
            raised = true;
            EXPECT_EQ(e.idx, 1215);
            ErrSlot slot;
            // The slot gives the code and text of the error just raised, which are apart from the
            // index carried by the exception; the text must name the operation and the limit.
            EXPECT_EQ(slot.code, 19231);
            EXPECT_NE(std::string(slot.text).find("pretreat params"), std::string::npos) << slot.text;
            EXPECT_NE(std::string(slot.text).find("2048"), std::string::npos) << slot.text;
        }
        EXPECT_EQ(raised, c.raises) << c.priors;
        // The marker lies below the limit, so when the error comes it has not been numbered and
        // next is still 0.
        EXPECT_EQ(next, c.raises ? 0 : 1) << c.priors;
        // The error stays with the thread after it is caught, so it is dropped before the next
        // test runs.
        clear_thd_error();
    }
}

}  // namespace
