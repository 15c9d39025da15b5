// Query ids of the execution jobs of one statement execution: every node
// keys its job registry by the same 64-bit id, so ids made on different
// nodes must never meet. The node's id takes bits 48 to 63, a per-node
// counter of 48 bits the rest (it wraps within its 48 bits, never into the
// node's).
#pragma once

#include <cstdint>

// The id of a new execution on this node.
uint64_t new_query_id();
// The id of counter value seq on node `node`.
uint64_t make_query_id(uint16_t node, uint64_t seq);
