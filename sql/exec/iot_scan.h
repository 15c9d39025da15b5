// The scan of an index-organised table (kind 818, EXPLAIN's IotSeqScan):
// the iotlets of every partition slot in let order, each iotlet's leaf
// chain from block 0, so rows come in key order within a slot.
//
// A leaf is copied whole under its S lock with its next-page link, and its
// rows are handed out from the copy: a split after the copy only moves rows
// to pages right of the copied one (already read) or links a new page
// before the recorded next page whose rows were all in the copied one, so
// no row is lost or read twice. Each row is the version the transaction
// sees; a locking scan locks a row that passes the filter, reads its
// current image again and tests it once more. Rows whose record id is above
// the last one handed out when the pass began are not read, so a statement
// that moves rows to new keys never meets them again.
//
// With key ranges (kind 819, EXPLAIN's IotIdxScan) the planner's ranges are
// computed at each begin and merged into disjoint ascending ones; each
// range starts at the iotlet and the leaf of its start key and ends at the
// first row above its end key, so rows come range by range in key order
// within a partition slot. A range with a NULL bound reads nothing.
#pragma once

#include <cstdint>

#include "sql/exec/tab_scan.h"

class IotScan : public TabScan {
public:
    IotScan(MemCtx* mem, Table* table, Eval** targets, int target_num, Eval* filter, bool lock, uint16_t step);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // Restricts the scan to the rows whose key lies in one of count ranges
    // (planned bounds over the key columns).
    void set_ranges(IKey* low, IKey* high, int count);

    IKey* key_low = nullptr;  // range_num entries each
    IKey* key_high = nullptr;
    int32_t range_num = 0;

private:
    bool next_store(char* work);
    bool publish(char* work, int16_t blk, int16_t slot);
};
