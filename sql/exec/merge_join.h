// The merge join: two inputs sorted ascending on their join keys walked in
// step. The inner input is a sort (it serves label and rewind, and for a
// full or right join mark and marked): an equal-key group of inner rows is re-read
// through rewind for every outer row of the same key. No planner path
// builds it: the planner has no cost for a merge join nor a path that
// yields both inputs sorted on the keys, so it stays an operator of its own
// (built by hand, as the tests do) rather than a plan chosen on a guess.
//
// States of the walk (one call of next may pass several):
//   START -> CMP (compare the current outer and inner rows)
//   CMP -> ADV_INNER (inner smaller, or its key NULL) | ADV_OUTER (outer
//     smaller, its key NULL, or the inner input done) | GROUP (equal keys:
//     the outer keys saved, the inner position labelled)
//   GROUP -> GROUP (next inner row of the same key) -> NEXT_OUTER (group
//     done: a left or full join delivers the outer row null-extended when
//     no pair of the group passed the join filter; an outer row of the same
//     key rewinds the inner input into GROUP again)
//   outer input done -> DONE, or for a full or right join TAIL (the inner
//     rows never marked, the outer side null).
// Invariants:
//   1. A NULL key never matches; such rows come out only null-extended.
//   2. Every outer row of a left or full join comes out at least once.
//   3. Every inner row of a full or right join comes out at least once: a
//      right join is the full join without the unmatched outer rows.
//
// Join kinds: 0 inner, 1 left, 2 full, 3 right (the inner sort marks rows
// for kinds 2 and 3); any other kind is refused with 19067.
#pragma once

#include "sql/exec/ops.h"

typedef int (*MergeCmp)(const void* inner, int inner_len, const void* outer, int outer_len);

constexpr int32_t K_MERGE_JOIN = 828;

class MergeJoin : public Scan {
public:
    MergeJoin(MemCtx* mem, int n, Eval** targets, Scan* outer, Scan* inner, int key_count, Eval** outer_keys,
              Eval** inner_keys, MergeCmp* cmps, Eval* join_filter, Eval* filter, JType jtype);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;

    Scan* outer;
    Scan* inner;
    int32_t key_count;
    Eval** outer_keys;
    Eval** inner_keys;
    MergeCmp* cmps;
    JType jtype;
};
