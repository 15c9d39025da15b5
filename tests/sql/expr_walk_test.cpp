// Walks and copies of analysed expressions: visit order, stopping rules,
// the GROUP BY flag, rewrites that drop conjuncts, query-level relevancy,
// and deep copies that leave their source as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "sql/expr_walk.h"
#include "sql/query.h"

namespace {

template <class T>
T* mk(NodeTag tag, const char* name = nullptr) {
    auto* e = (T*)newNode(sizeof(T), tag);
    e->name = (char*)name;
    return e;
}

Query* query(Query* parent = nullptr) {
    auto* q = (Query*)newNode(sizeof(Query), T_Query);
    q->parent = parent;
    q->scope = q;
    return q;
}

Expr* col(Query* q, const char* n) {
    auto* f = mk<ExprField>((NodeTag)T_ExprField, n);
    f->qry = q;
    return f;
}

Expr* num(const char* n) { return mk<ExprConst>(T_ExprConst, n); }

Expr* op(int32_t tag, Expr* l, Expr* r, const char* n = nullptr) {
    auto* o = mk<ExprOp>((NodeTag)tag, n);
    o->left = l;
    o->right = r;
    return o;
}

Expr* unary(int32_t tag, Expr* a, const char* n = nullptr) {
    auto* u = mk<ExprUnary>((NodeTag)tag, n);
    u->arg = a;
    return u;
}

Expr* aggr(Expr* arg, const char* n) {
    auto* it = (AggrItem*)newNode(sizeof(AggrItem), T_AggrItem);
    it->arg = arg;
    auto* r = mk<AggrRef>(T_AggrRef, n);
    r->item = it;
    it->ref = r;
    return r;
}

List* list(std::initializer_list<void*> xs) {
    List* l = nullptr;
    for (void* x : xs) l = lappend(l, x);
    return l;
}

std::string name_of(Expr* e) { return e->name ? e->name : std::to_string(e->tag); }

// Visit recorders.
uint8_t record(Expr* e, void* out, void*) {
    auto* s = (std::string*)out;
    if (!s->empty()) *s += " ";
    *s += name_of(e);
    return 1;
}

int8_t record_check(Expr* e, void* out, void* stop_at) {
    record(e, out, nullptr);
    return stop_at && name_of(e) == (const char*)stop_at ? 0 : -1;
}

// A tree holding most kinds with children, named so that the order shows.
struct Sample {
    Query* q = query();
    Expr* root;
    Sample() {
        auto* btw = mk<ExprBetween>(T_ExprBetween, "between");
        btw->a1 = col(q, "b1");
        btw->a2 = col(q, "b2");
        btw->a3 = col(q, "b3");
        auto* when = mk<ExprWhen>((NodeTag)T_ExprWhen, "when");
        when->cond = col(q, "w");
        when->result = num("r");
        auto* cs = mk<ExprCase>((NodeTag)T_ExprCase, "case");
        cs->whens = list({when});
        cs->else_expr = unary(T_ExprCast, col(q, "e"), "cast");
        auto* in = mk<ExprIn>(T_ExprIn, "in");
        in->arg = col(q, "i");
        in->values = list({num("v1"), num("v2")});
        auto* sum = aggr(op(T_ExprOp, col(q, "s"), num("2"), "times"), "sum");
        root = op(T_ExprAnd, op(T_ExprAnd, btw, cs, "and2"), op(T_ExprOr, in, op(T_ExprOp, sum, num("1"), "+"), "or"),
                  "and1");
    }
};

TEST(ExprWalk, PruneWalkVisitsEveryKindInOrder) {
    Sample s;
    std::string seen;
    traver_expr(s.root, record, &seen, nullptr);
    EXPECT_EQ(seen, "and1 and2 between b2 b1 b3 case when w r cast e or in i v1 v2 + sum times s 2 1");
}

TEST(ExprWalk, PruneWalkSkipsChildrenOnZero) {
    Query* q = query();
    Query* sub = query(q);
    sub->targets = list({col(sub, "t")});
    sub->where = col(sub, "inner");
    auto* sl = mk<ExprSubLink>(T_ExprSubLink, "exists");
    sl->subq = sub;
    Expr* root = op(T_ExprOr, col(q, "a"), sl, "or");
    std::string seen;
    traver_expr(
        root,
        [](Expr* e, void* out, void*) -> uint8_t {
            record(e, out, nullptr);
            return e->tag != T_ExprSubLink;
        },
        &seen, nullptr);
    EXPECT_EQ(seen, "or a exists");
    seen.clear();
    traver_expr(root, record, &seen, nullptr);
    EXPECT_EQ(seen, "or a exists t inner");
}

TEST(ExprWalk, CheckWalk) {
    Sample s;
    struct Case {
        const char* stop_at;
        int32_t flag;
        int8_t result;
        const char* seen;
    } cases[] = {
        // casts and WHEN branches are not questions of their own
        {nullptr, 0, -1, "and1 and2 between b2 b1 b3 case w r e or in i v1 v2 + sum times s 2 1"},
        // flag 1 does not enter aggregates
        {nullptr, 1, -1, "and1 and2 between b2 b1 b3 case w r e or in i v1 v2 + sum 1"},
        // the first stop ends the whole walk
        {"b1", 0, 0, "and1 and2 between b2 b1"},
        {"s", 0, 0, "and1 and2 between b2 b1 b3 case w r e or in i v1 v2 + sum times s"},
    };
    for (const Case& c : cases) {
        std::string seen;
        EXPECT_EQ(traver_check_expr(s.root, record_check, &seen, (void*)c.stop_at, c.flag), c.result);
        EXPECT_EQ(seen, c.seen) << (c.stop_at ? c.stop_at : "-") << " flag " << c.flag;
    }
    std::string seen;
    EXPECT_EQ(traver_check_expr(nullptr, record_check, &seen, nullptr, 0), -1);
    EXPECT_EQ(seen, "");
}

TEST(ExprWalk, CheckWalkPassesSubLinkTargetsWithoutEnteringThem) {
    Query* q = query();
    Query* sub = query(q);
    sub->targets = list({op(T_ExprOp, col(sub, "t1"), col(sub, "t2"), "+")});
    sub->where = op(T_ExprOp, col(sub, "w1"), col(q, "outer"), "=");
    sub->connect_by = col(sub, "cb");
    auto* sl = mk<ExprSubLink>(T_ExprSubLink, "in");
    sl->operands = list({col(q, "x")});
    sl->subq = sub;
    std::string seen;
    EXPECT_EQ(traver_check_expr(sl, record_check, &seen, nullptr, 0), -1);
    EXPECT_EQ(seen, "in x + = w1 outer");
}

TEST(ExprWalk, WindowPartsUnderTheGroupByFlag) {
    Query* q = query();
    auto* w = mk<ExprWindow>(T_ExprWindow, "win");
    w->arg = col(q, "arg");
    w->partition = list({col(q, "p")});
    auto* si = (SortItem*)newNode(sizeof(SortItem), T_SortItem);
    si->expr = col(q, "o");
    w->order = list({si});
    std::string seen;
    // flag 0: a zero from the argument stops at once
    EXPECT_EQ(traver_check_expr(w, record_check, &seen, (void*)"arg", 0), 0);
    EXPECT_EQ(seen, "win arg");
    // flag 1: it passes over to the next part
    seen.clear();
    EXPECT_EQ(traver_check_expr(w, record_check, &seen, (void*)"arg", 1), -1);
    EXPECT_EQ(seen, "win arg p o");
    seen.clear();
    EXPECT_EQ(traver_check_expr(w, record_check, &seen, (void*)"o", 1), 0);
}

TEST(ExprWalk, LongChainsDoNotDeepenTheStack) {
    Query* q = query();
    Expr* chain = col(q, "last");
    for (int i = 0; i < 200000; i++) chain = op(T_ExprAnd, col(q, "c"), chain);
    int64_t n = 0;
    traver_expr(
        chain, [](Expr*, void* c, void*) -> uint8_t { return ++*(int64_t*)c, 1; }, &n, nullptr);
    EXPECT_EQ(n, 400001);
    std::string seen;
    EXPECT_EQ(traver_check_expr(chain, [](Expr* e, void*, void*) -> int8_t { return e->name ? 7 : -1; }, nullptr,
                                nullptr, 0),
              7);
}

// Rewrite callback: drops nodes named "drop", replaces "old" by a new node.
Expr* rewrite(Expr* e, void* q, void*) {
    if (!e->name) return e;
    std::string n = e->name;
    if (n == "drop") return nullptr;
    if (n == "old") return col((Query*)q, "new");
    return e;
}

TEST(ExprWalk, RewriteDropsConjunctsAndReplacesNodes) {
    Query* q = query();
    struct Case {
        Expr* in;
        const char* out;  // prune-walk record of the result, "" for null
    } cases[] = {
        {op(T_ExprAnd, col(q, "a"), col(q, "drop"), "and"), "a"},
        {op(T_ExprOr, col(q, "drop"), col(q, "b"), "or"), "b"},
        {op(T_ExprAnd, col(q, "drop"), col(q, "drop"), "and"), ""},
        {op(T_ExprAnd, col(q, "a"), op(T_ExprAnd, col(q, "drop"), col(q, "old"), "and2"), "and"), "and a new"},
        {op(T_ExprOp, col(q, "old"), op(T_ExprNot, nullptr, col(q, "old"), "not"), "="), "= new not new"},
        {col(q, "drop"), ""},
    };
    for (const Case& c : cases) {
        Expr* r = traver_modify_expr(c.in, rewrite, q, nullptr);
        std::string seen;
        if (r) traver_expr(r, record, &seen, nullptr);
        EXPECT_EQ(seen, c.out);
    }
}

TEST(ExprWalk, RewriteReachesAggregateAndWindowOrdering) {
    Query* q = query();
    auto* sum = (AggrRef*)aggr(col(q, "old"), "sum");
    auto* si = (SortItem*)newNode(sizeof(SortItem), T_SortItem);
    si->expr = col(q, "old");
    sum->item->order = list({si});
    EXPECT_EQ(traver_modify_expr(sum, rewrite, q, nullptr), sum);
    EXPECT_STREQ(sum->item->arg->name, "new");
    EXPECT_STREQ(si->expr->name, "new");
}

TEST(ExprWalk, Relevancy) {
    Query* outer = query();
    Query* q = query(outer);
    auto sublink = [&](Expr* where) {
        Query* sub = query(q);
        sub->where = where;
        auto* sl = mk<ExprSubLink>(T_ExprSubLink);
        sl->subq = sub;
        return (Expr*)sl;
    };
    auto* in = mk<ExprIn>(T_ExprIn);
    in->arg = col(q, "x");
    in->values = list({col(outer, "o")});
    struct Case {
        Expr* e;
        int32_t bits;
    } cases[] = {
        {nullptr, 0},
        {num("1"), 0},
        {col(q, "a"), 1},
        {op(T_ExprOp, col(q, "a"), col(outer, "b")), 3},
        {aggr(col(outer, "b"), "sum"), 2},
        {in, 1},  // the value list is not examined
        // a sub-link: only this level and the levels enclosing it count
        {sublink(col(q, "a")), 1},
        {sublink(op(T_ExprOp, col(q, "a"), col(outer, "b"))), 3},
    };
    Expr* own = sublink(nullptr);
    ((ExprSubLink*)own)->subq->where = col(((ExprSubLink*)own)->subq, "own");
    EXPECT_EQ(qry_expr_relevancy(q, own), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(qry_expr_relevancy(q, c.e), c.bits) << (c.e ? c.e->tag : 0);
    }
}

TEST(ExprCopy, DeepCopySharesReferencesAndLeavesTheSource) {
    Sample s;
    std::string before;
    traver_expr(s.root, record, &before, nullptr);
    Expr* c = Copy_Expr(s.root);
    ASSERT_NE(c, s.root);
    std::string after;
    traver_expr(c, record, &after, nullptr);
    EXPECT_EQ(after, before);
    // Every inner node is new; references and constants are shared.
    std::vector<Expr*> src, dst;
    auto collect = [](Expr* e, void* v, void*) -> uint8_t { return ((std::vector<Expr*>*)v)->push_back(e), 1; };
    traver_expr(s.root, collect, &src, nullptr);
    traver_expr(c, collect, &dst, nullptr);
    ASSERT_EQ(src.size(), dst.size());
    for (size_t i = 0; i < src.size(); i++) {
        bool shared = src[i]->tag == T_ExprField || src[i]->tag == T_ExprConst;
        EXPECT_EQ(src[i] == dst[i], shared) << name_of(src[i]);
    }
    // Rewriting the copy (aggregate argument included) leaves the source.
    traver_modify_expr(
        c, [](Expr* e, void*, void*) -> Expr* { return e->tag == T_ExprField ? num("k") : e; }, nullptr, nullptr);
    std::string again;
    traver_expr(s.root, record, &again, nullptr);
    EXPECT_EQ(again, before);
}

TEST(ExprCopy, RowInListsSubLinksAndWindowOrdering) {
    Query* q = query();
    Expr* c1 = num("1");
    Expr* c2 = num("2");
    auto* vin = mk<ExprVIn>(T_ExprVIn);
    vin->args = list({col(q, "a"), col(q, "b")});
    vin->rows = list({list({c1, c2}), list({num("3"), num("4")})});
    auto* vc = (ExprVIn*)Copy_Expr(vin);
    ASSERT_NE(vc, vin);
    EXPECT_NE(vc->rows, vin->rows);
    EXPECT_NE(vc->rows->datum.ptr, vin->rows->datum.ptr);
    EXPECT_EQ(nth(0, (List*)vc->rows->datum.ptr), c1);
    EXPECT_EQ(nth(1, (List*)vc->rows->datum.ptr), c2);

    Query* sub = query(q);
    sub->targets = list({op(T_ExprOp, col(sub, "t"), num("1"))});
    sub->where = op(T_ExprOp, col(sub, "w"), col(q, "a"));
    auto* sl = mk<ExprSubLink>(T_ExprSubLink);
    sl->subq = sub;
    auto* sc = (ExprSubLink*)Copy_Expr(sl);
    ASSERT_NE(sc->subq, sub);
    EXPECT_NE(sc->subq->where, sub->where);
    EXPECT_NE(sc->subq->targets->datum.ptr, sub->targets->datum.ptr);

    auto* w = mk<ExprWindow>(T_ExprWindow);
    auto* si = (SortItem*)newNode(sizeof(SortItem), T_SortItem);
    si->expr = op(T_ExprOp, col(q, "o"), num("1"));
    si->dir = -1;
    w->order = list({si});
    auto* wc = (ExprWindow*)Copy_Expr(w);
    auto* sc2 = (SortItem*)wc->order->datum.ptr;
    EXPECT_NE(sc2, si);
    EXPECT_NE(sc2->expr, si->expr);
    EXPECT_EQ(sc2->dir, -1);
}

TEST(ExprCopy, UncopyableKindRaises) {
    Expr* odd = (Expr*)newNode(sizeof(Expr) + 16, T_ExprInsertWhen);
    EXPECT_THROW(Copy_Expr(op(T_ExprAnd, col(query(), "a"), odd)), LMEx);
}

TEST(ExprCopy, ShallowCopy) {
    Query* q = query();
    Expr* sum = op(T_ExprOp, col(q, "a"), col(q, "b"), "+");
    auto* d = (ExprOp*)dup_expr(curr_mem(), sum);
    ASSERT_NE(d, sum);
    EXPECT_EQ(d->left, ((ExprOp*)sum)->left);
    EXPECT_STREQ(d->name, "+");
    Expr* star = (Expr*)newNode(sizeof(Expr), T_ExprCountStar);
    EXPECT_EQ(dup_expr(curr_mem(), star), star);
}

}  // namespace
