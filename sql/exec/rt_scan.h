// The R-tree index scan: the rows whose indexed geometric column stands in a
// spatial relation to a value. The planned search key (RKey) becomes a list
// of search rectangles at each begin; the R-tree lets give the positions of
// the boxes that meet them; the rows are fetched one global store at a time
// through the embedded positional heap scan, whose filter (the table's whole
// condition, the spatial one included) decides on each row. The rectangles
// only narrow the candidates: each is a superset of what its condition can
// accept, so no matching row is ever left out.
//
// No R-tree let holds rows yet: the planner offers no R-tree path, and a
// program without the R-tree let services refuses the scan (19067).
#pragma once

#include <cstdint>

#include "sql/exec/idx_scan.h"

struct Rect;

// A planned search key (316): a combination (both sub-keys set: kind 5 their
// AND, any other kind their OR) or a leaf (the search kind of its operator,
// 1 left of, 2 right of, 3 above, 4 below, 5 contained in or meeting, 6
// overlapping, and the value it compares the column with).
enum : int32_t { RKEY_TAG = 316, RKEY_AND = 5, RKEY_OR = 6 };
struct RKey {
    int32_t tag;  // RKEY_TAG
    int32_t kind;
    RKey* left;
    RKey* right;
    Eval* value;  // leaves
};

// Unbounded sides of a search rectangle: the lowest and highest finite doubles.
constexpr double kRectLow = -1.7976931348623157e308;
constexpr double kRectHigh = 1.7976931348623157e308;

// The search rectangles of a key for this execution (allocated in the
// current context, none when the count is 0). A NULL value gives none; an
// AND keeps the overlap of every pair of its sides' rectangles that meet.
int compute_scan_key(RKey* key, Rect** out, char* work);

// The positions are fetched one global store at a time (with or without
// FOR UPDATE), each from its major copy.
class RtIdxScan : public PosListScan {
public:
    RKey* key = nullptr;

    RtIdxScan(MemCtx* mem, Index* index, Eval** targets, int target_num, IKey* plow, IKey* phigh, int pkey_num,
              IKey* slow, IKey* shigh, int skey_num, RKey* key, Eval* filter, Eval* filter2, bool lock,
              uint16_t step, uint16_t dispatch);

protected:
    void collect(char* work, Table* t, XVector1K<LPos>& out) override;
};
