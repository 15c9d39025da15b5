// The store comparator: reads the trees of stopped nodes (node n is
// roots[n - 1]) and checks that every global store's valid copies (copy
// state major or copy) hold the same rows slot by slot, transaction stamps
// aside, that each valid heap copy's row counter equals the live rows it
// holds, and that no node holds two local stores of one global store (tests/support/cluster/store_compare.h says what is compared). Each
// tree is copied first and read by the store dumper (cluster_store_dump in
// LM_BIN_DIR: the server's start-up up to the opened database, the redo
// rolled forward in the copy), so the trees themselves are left as they
// were. Every dump has a deadline (600 s).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct StoreComparison {
    bool ok = false;          // every tree was read
    std::string error;        // why not
    int gstores = 0;          // global stores with a local store on some node
    int compared = 0;         // of them, with two or more valid copies
    std::map<uint32_t, int> copies;   // valid copies of each global store
    std::map<uint32_t, int> invalid;  // copies in another state (broken, none)
    std::vector<std::string> differences;  // one line per pair of copies that differ
    std::vector<std::string> miscounts;    // valid copies whose row counter is not their rows
    std::vector<std::string> doubled;      // global stores with two local stores on one node
    // Every problem found: the differences, miscounts, doubled stores and
    // the invalid copies of global stores not in allowed_invalid.
    std::vector<std::string> problems(const std::vector<uint32_t>& allowed_invalid = {}) const;
};

StoreComparison compare_stopped_nodes(const std::vector<std::string>& roots);
