// Query ids (query_id.h).
#include "sql/exec/query_id.h"

#include <atomic>

#include "runtime/log.h"

namespace {
// The node's count of executions that fanned out into jobs.
std::atomic<uint64_t> task_seed{0};
constexpr uint64_t SEQ_MASK = (uint64_t(1) << 48) - 1;
}  // namespace

uint64_t make_query_id(uint16_t node, uint64_t seq) { return (uint64_t)node << 48 | (seq & SEQ_MASK); }

uint64_t new_query_id() { return make_query_id((uint16_t)my_node_id, task_seed.fetch_add(1) + 1); }
