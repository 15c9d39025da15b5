// Internals shared by the table loader and the table closer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

// The op_mutex2 stripe of a table id.
pthread_mutex_t* op_stripe(int32_t table_id);
struct StripeGuard {
    pthread_mutex_t* m;
    explicit StripeGuard(pthread_mutex_t* mm) : m(mm) { pthread_mutex_lock(m); }
    ~StripeGuard() { pthread_mutex_unlock(m); }
    StripeGuard(const StripeGuard&) = delete;
    StripeGuard& operator=(const StripeGuard&) = delete;
};

struct Table;
struct Field;
struct LMVar;
// A catalog text converted to the column's type into out (data in the
// table's pool); false when it does not convert.
bool cell_from_text(Table* table, Field* field, const char* text, size_t n, LMVar* out);

struct CScan;
// Queues the stores a partition row's GSTO_NOS names for dropping at the end
// of the transaction: one INTEGER, or with sub-partitions subparti_num 32-bit
// numbers in host order (only as many as the row holds).
void queue_parti_stores(CScan* scan, bool sub, int32_t subparti_num, uint64_t owner);

struct Query;
struct Expr;
struct Eval;
struct MemCtx;
// An analysed catalog expression (default, CHECK, function key) planned
// into mem, with the thread's context and work-area count restored.
Eval* plan_catalog_expr(MemCtx* mem, Expr* e);
// A fresh analysis context whose only FROM item is the table, with one
// column entry per column (deleted ones hidden), in the current context.
Query* table_anal_ctx(Table* table);

// Resolves a comma-separated list of quoted column names (a KEYS or
// PARTI_KEY text) into column numbers in the table's pool; error 220 for a
// name that is no column.
int32_t* resolve_columns(Table* table, const char* text, int32_t* count);
