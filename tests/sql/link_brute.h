// The verdict of a sub-query link over one outer row by brute force, for the
// operator tests of the hash link and its index forms: rows are (key,
// value) pairs, the key on column 0 compared by the one equality rule (a
// NULL key has no candidate), the comparison on column 1 in three values.
#pragma once

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "sql/exec/scan.h"

namespace {

const int NUL = INT32_MIN;

// "" and deliver, or the error the link raises ("E960"). zero_when_empty:
// a single-value comparison without a candidate compares with 0 (COUNT).
[[maybe_unused]] std::string brute(SubLkT kind, ROp op, std::pair<int, int> o,
                                   const std::vector<std::pair<int, int>>& sub, bool& deliver,
                                   bool zero_when_empty = false) {
    auto cmp = [&](int a, int b) -> int {  // 1 TRUE, 0 FALSE, -1 UNKNOWN
        if (a == NUL || b == NUL) return -1;
        int c = a < b ? -1 : a > b;
        switch (op) {
            case R_EQ: return c == 0;
            case R_GT: return c > 0;
            case R_LT: return c < 0;
            case R_NE: return c != 0;
            default: return 0;
        }
    };
    std::vector<std::pair<int, int>> cand;
    if (o.first != NUL)
        for (auto& s : sub)
            if (s.first == o.first) cand.push_back(s);
    deliver = false;
    switch (kind) {
        case LK_EXISTS: deliver = !cand.empty(); break;
        case LK_NOT_EXISTS: deliver = cand.empty(); break;
        case LK_ANY:
            for (auto& s : cand) deliver = deliver || cmp(o.second, s.second) == 1;
            break;
        case LK_ALL:
            deliver = true;
            for (auto& s : cand) deliver = deliver && cmp(o.second, s.second) == 1;
            break;
        case LK_SINGLE:
            // The single row of the sub-query: a second one fails, whatever
            // the two compare.
            if (cand.size() > 1) return "E960";
            if (cand.empty()) {
                deliver = zero_when_empty && cmp(o.second, 0) == 1;
                break;
            }
            deliver = cmp(o.second, cand[0].second) == 1;
            break;
        case LK_EXISTS_OP:
            if (cand.size() > 1) return "E960";
            deliver = cand.size() == 1;
            break;
        case LK_UNIQUE: deliver = cand.size() <= 1; break;
        default: break;
    }
    return "";
}

}  // namespace
