// The heap benchmark's in-memory redo log and its undo reads. Kept apart
// from the heap header, which declares the undo reader weak: defined here
// they are strong and win over the undo log's own.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "memory/memctx.h"

std::vector<std::vector<char>> g_log;
static std::mutex g_log_mu;

// Records are kept (positions 1, 2, ...) so that undo items can be read back.
uint64_t reg_redo_item(void* body, int32_t len) {
    std::lock_guard<std::mutex> g(g_log_mu);
    g_log.emplace_back((char*)body, (char*)body + len);
    return g_log.size();
}
void* read_undo_item(uint64_t& a, uint64_t) {
    if (a < 1 || a > g_log.size()) return nullptr;
    auto& b = g_log[a - 1];
    void* p = mc_alloc(curr_mem(), (uint32_t)b.size());
    memcpy(p, b.data(), b.size());
    return p;
}
// Undo items go to the same log.
struct TransCtl;
struct RedoFollow;
uint64_t undo_reg_item(TransCtl*, void* item, int32_t len) { return reg_redo_item(item, len); }
// The item alone; the caller registers the change's record after it.
uint64_t undo_reg_item_then(TransCtl* c, void* item, int32_t len, RedoFollow*) { return undo_reg_item(c, item, len); }
