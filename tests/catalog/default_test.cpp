// Default clauses checked against their column's type and planned: the
// analyser and the planner are played by small doubles that say what the
// clause analyses to, so the rules of the check itself are what is tested.
#include <gtest/gtest.h>

#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "sql/exec/eval.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "tests/catalog/table_fixture.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {
// The doubles below read their answers from g. A test assigns the whole struct, so members missing
// from its braces fall back to these defaults: an INTEGER constant that casts and is not NULL.
struct Analysed {
    NodeTag tag = T_ExprConst;
    TType** type = &SysTypeI4;
    bool param = false, castable = true, null = false;
} g;
// The value written must fit the type: true for BOOLEAN, 1 for every other type. The node is
// allocated as an ExprConst even when g.tag names another kind.
Expr* analysed() {
    ExprConst* e = (ExprConst*)mc_alloc0(curr_mem(), sizeof(ExprConst));
    e->tag = g.tag;
    e->type = *g.type;
    if (e->type == SysTypeBool)
        set_bool(&e->value, true);
    else
        set_i4(&e->value, 1);
    return e;
}
}  // namespace

// Defined outside the unnamed namespace, like the doubles after it, so that the catalog code links
// to it. A parameter shows only through the count left in ctx, not in the returned node.
Expr* parse_expr(Query* ctx, Node*) {
    if (g.param) ctx->param_count = 1;
    return analysed();
}
Query* parse_select(Query*, SelectStmt*, PrepareType, List*) {
    Query* q = (Query*)mc_alloc0(curr_mem(), sizeof(Query));
    q->targets = lappend(nullptr, analysed());
    return q;
}
Expr* cast_expr(Expr* e, TType*, int) { return g.castable ? e : nullptr; }
// Ignores the expression it is given. With g.null the variable stays value-initialised, which
// stands for a NULL result.
Eval* plan_expr(MemCtx* mem, Expr*) {
    LMVar v{};
    if (!g.null) set_i4(&v, 1);
    return make_const_node(mem, &v, TYPE_I4);
}

namespace {

struct Defaults : TableTest {};

TEST_F(Defaults, ClausesCheckedAgainstTheType) {
    struct Case {
        const char* what;
        NodeTag raw_tag;
        const char* type_name;
        Analysed a;
        // 0 means nothing was raised. The last two cases differ only in their tag: the same NULL
        // result raises 407 for a constant and passes for tag 227.
        int err;
    } cases[] = {
        {"constant", T_ConstNode, "INTEGER", {}, 0},
        {"sub-query", T_SubLinkNode, "INTEGER", {}, ERR_SYS_19245},
        {"parameter", T_ConstNode, "INTEGER", {T_ExprConst, &SysTypeI4, true}, ERR_TAB_5265},
        {"no such system type", T_ConstNode, "NOSUCH", {}, 406},
        {"no cast", T_ConstNode, "INTEGER", {T_ExprConst, &SysTypeChar, false, false}, 407},
        {"constant that is NULL", T_ConstNode, "INTEGER", {T_ExprConst, &SysTypeI4, false, true, true}, 407},
        {"function call not evaluated", T_ConstNode, "INTEGER", {(NodeTag)227, &SysTypeI4, false, true, true}, 0},
    };
    for (const Case& c : cases) {
        g = c.a;
        // Sized for the larger use: the same memory is tagged as a constant or as a sub-query, and
        // the check may read it as either.
        ConstNode* raw = (ConstNode*)mc_alloc0(curr_mem(), sizeof(SubLinkNode));
        raw->type = c.raw_tag;
        raw->kind = CONST_INT;
        raw->val.ival = 1;
        Typenam tn{};
        tn.name = (char*)c.type_name;
        tn.typmod = -1;
        EXPECT_EQ(c.err, raised_by([&] { check_default_expr(1, &tn, (Node*)raw); })) << c.what;
    }
    g = {};
    EXPECT_EQ(nullptr, check_default_expr(1, nullptr, nullptr));
}

TEST_F(Defaults, StoredTextOfBooleanConstantsIsTheAnalysedOne) {
    ConstNode* raw = (ConstNode*)mc_alloc0(curr_mem(), sizeof(ConstNode));
    raw->type = T_ConstNode;
    raw->kind = CONST_INT;
    raw->val.ival = 1;
    g = {T_ExprConst, &SysTypeBool};
    // The raw node holds 1 both times, so a text other than "1" can only come from the analysed
    // value.
    EXPECT_STRNE("1", default_to_str((Node*)raw, analysed()));
    g = {T_ExprConst, &SysTypeI4};
    EXPECT_STREQ("1", default_to_str((Node*)raw, analysed()));
}

TEST_F(Defaults, PlannedDefaultIsComputedPerRow) {
    g = {};
    Eval* e = parse_default_val(curr_mem(), "1", SysTypeI4, -1);
    ASSERT_NE(nullptr, e);
    LMVar v{};
    compute_expr(e, &v, nullptr);
    EXPECT_EQ(1, v.value.i4);
}

}  // namespace
