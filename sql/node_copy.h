// Deep copy and structural equality of raw parse trees: every kind the
// grammar builds (expressions, queries, DML, DDL, procedural statements),
// described once in node_copy.cpp for both routines.
#pragma once

struct MemCtx;
struct Node;

// A copy of the tree in ctx (null: g_mem): every field of every node, texts
// and lists included; the copy carries no source position. A kind without a
// rule (analysed, planned, executor nodes) raises an internal error (172).
Node* clone_node(MemCtx* ctx, Node* node);

// Whether two trees describe the same thing. Raw expressions, queries, index
// elements and type names compare the fields that tell them apart (a call
// part's arguments and ordering included, so f(a) and f(b) differ); statement
// kinds compare every field; column references by relation and column,
// constants by value bytes; a NULL literal equals no other constant. Any
// other pair of distinct nodes is unequal. Source positions are ignored;
// nothing is allocated or raised.
bool equal(const void* a, const void* b);
