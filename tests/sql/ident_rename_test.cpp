// Renaming a column inside raw expression trees and clearing outer-join
// marks of an ON condition.
#include <gtest/gtest.h>

#include <string>

#include "memory/list.h"
#include "memory/node.h"
#include "runtime/config.h"
#include "sql/expr_walk.h"
#include "sql/raw_nodes.h"

namespace {

// The node keeps the caller's pointer rather than a copy, so the text must outlive the node.
Node* name(const char* n) {
    auto* id = (Ident*)newNode(sizeof(Ident), T_Ident);
    id->name = (char*)n;
    return (Node*)id;
}

Node* call(const char* f, Node* arg) {
    auto* id = (Ident*)name(f);
    id->kind = IDENT_CALL;
    id->args = lappend(nullptr, arg);
    return (Node*)id;
}

// The operator text is set only for OPER_OP; the other kinds carry null there and are told apart
// by kind alone.
OperNode* oper(int32_t kind, Node* l, Node* r, int32_t outer = 0) {
    auto* o = (OperNode*)newNode(sizeof(OperNode), T_OperNode);
    o->kind = kind;
    o->op = (char*)(kind == OPER_OP ? "=" : nullptr);
    o->left = l;
    o->right = r;
    o->outer = outer;
    return o;
}

const char* nm(Node* n) { return ((Ident*)n)->name; }

TEST(IdentRename, RenamesPlainNamesOnly) {
    // EXPECT_EQ on these names compares addresses, not text, so it passes only when the node holds
    // this very array.
    char c[] = "C";
    Node* a1 = name("A");
    Node* a2 = name("A");
    Node* b = name("B");
    Node* in_call = name("A");
    auto* btw = (BetweenNode*)newNode(sizeof(BetweenNode), T_BetweenNode);
    btw->arg = name("A");
    btw->low = call("F", in_call);
    btw->high = name("a");
    auto* nul = oper(OPER_IS_NULL, name("A"), nullptr);
    // The node b hangs under two comparisons, so the walk can reach one node by more than one
    // path.
    Node* tree = (Node*)oper(OPER_AND, (Node*)oper(OPER_OP, a1, b),
                             (Node*)oper(OPER_AND, (Node*)oper(OPER_OP, b, a2), (Node*)oper(OPER_OR, (Node*)btw, (Node*)nul)));
    // The flag is global; the EXPECT checks don't leave the test on failure, so the restore at the
    // end is still reached.
    int32_t saved = g_cata_caps;
    g_cata_caps = 0;
    chg_ident_name(tree, "A", c);
    EXPECT_EQ(nm(a1), c);
    EXPECT_EQ(nm(a2), c);
    EXPECT_STREQ(nm(b), "B");
    EXPECT_EQ(nm(btw->arg), c);
    EXPECT_STREQ(nm(btw->high), "a");    // case-sensitive catalog
    EXPECT_STREQ(nm(in_call), "A");      // calls are not entered
    EXPECT_EQ(nm(nul->left), c);
    // By now the plain "A" names read "C", so "a" is the one name outside the call left to match,
    // and only when case is ignored.
    g_cata_caps = 1;
    chg_ident_name(tree, "A", c);
    EXPECT_EQ(nm(btw->high), c);
    g_cata_caps = saved;
}

TEST(IdentRename, ClearsOuterJoinMarksOfAndOrOnly) {
    auto* xy = oper(OPER_OP, name("X"), name("Y"), 1);
    auto* pq = oper(OPER_OP, name("P"), name("Q"), 3);
    auto* r = oper(OPER_OP, name("R"), name("S"), 1);
    // NOT holds its operand on the right with a null left; r below it keeps its mark of 1.
    auto* cond = oper(OPER_AND, (Node*)xy, (Node*)oper(OPER_OR, (Node*)pq, (Node*)oper(OPER_NOT, nullptr, (Node*)r)));
    chg_ora_join_attr((Node*)cond);
    EXPECT_EQ(xy->outer, 0);
    EXPECT_EQ(pq->outer, 0);
    EXPECT_EQ(r->outer, 1);
}

}  // namespace
