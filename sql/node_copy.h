// Deep copy of raw parse trees (expressions, queries, DML statements) into a
// given context (null: g_mem). A kind without a copy rule raises an internal
// error; the copy carries no source position.
#pragma once

struct MemCtx;
struct Node;

Node* clone_node(MemCtx* ctx, Node* node);
