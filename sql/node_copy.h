// Deep copy and structural equality of raw parse trees (expressions, queries, DML statements) into a
// given context (null: g_mem). A kind without a copy rule raises an internal
// error; the copy carries no source position.
#pragma once

struct MemCtx;
struct Node;

Node* clone_node(MemCtx* ctx, Node* node);

// Whether two trees describe the same thing: raw expressions, queries,
// index elements and type names field by field (a call part's arguments
// and ordering included), column references by relation and column,
// constants by value bytes; any other pair of distinct nodes is unequal.
// Source positions are ignored; nothing is allocated or raised.
bool equal(const void* a, const void* b);
