// The contents of a local store as its copies must agree on them, slot by
// slot, with the transaction stamps aside: what the store comparator checks
// between the copies of a global store, one text per slot as the server's
// each_store_slot gives them (storage/store_digest.cpp says what a text
// holds; the master's check compares their digest between live copies).
#pragma once

#include <string>
#include <vector>

#include "storage/store.h"

inline std::vector<std::string> store_slots(Store* s) {
    std::vector<std::string> out;
    each_store_slot(
        s, [](const char* t, size_t n, void* arg) { ((std::vector<std::string>*)arg)->emplace_back(t, n); }, &out);
    return out;
}

// The first slot two copies disagree on ("" when they hold the same).
inline std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() || i < b.size(); i++) {
        std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
        if (x != y) return x.substr(0, x.find(':')) + " vs " + y.substr(0, y.find(':'));
    }
    return "";
}
