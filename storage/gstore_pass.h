// The record visits the background passes over a group's global-store
// records share (the repair pass, gstore_repair.cpp, and the migration
// passes, gstore_migrate.cpp).
#pragma once

#include <cstdint>

struct GStore;

// A copy of record idx of group from the cache (all zero when it has none).
GStore gstore_read_record(int32_t group, int32_t idx);
// Whether this node is the primary or the partner master of group.
bool gstore_masters_group(int32_t group);
// Runs fn on a private copy of record idx of group under the owning
// object's cluster lock (S, 500 ms) and the group's local lock (X, 200 ms),
// both released on every path; false when a lock was refused or the record
// is gone or changed meanwhile, else fn's answer.
bool gstore_under_locks(int32_t group, int32_t idx, bool (*fn)(GStore& rec, void* arg), void* arg);
