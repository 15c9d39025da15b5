// The sampling scan of table analysis (UASrcScan): walks the heap blocks of
// one store on this node and returns about one candidate row in every
// `interval`, computing its targets.
//
// Candidates: every row image whose body is not marked deleted, and a
// deleted one whose deleting transaction is not older than the oldest active
// transaction (someone may still see it). Rows are read without row locks
// and without a snapshot; a block is pinned only while the walk is in it.
//
// Skip pattern: P has 2k entries, 0, 1, .., k-1, k-1, k, .., 2k-2 (mean
// k - 1). Each begin draws a random cursor into P. A candidate is taken when
// the skip counter has reached P[cursor]; the counter then restarts and the
// cursor moves on (round). Row mode visits every block. Block mode also
// spends the counter on whole blocks: the first call skips P[cursor] blocks
// from block 0, and when a block's slots are used up a skip still pending is
// finished in whole blocks. A store whose row counter is below 2000 is
// always sampled in row mode.
//
// Use: set_store, then begin -> next.. (false at the end) -> stop, per store;
// init once before the first store and clean after the last.
#pragma once

#include <cstdint>

#include "sql/exec/scan.h"

class UASrcScan : public Scan {
public:
    // mode 1: row mode; any other value: block mode.
    UASrcScan(Eval** targets, int target_count, int interval, int mode);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // The store the next begin reads; it must be on this node (else 19198).
    void set_store(char* work, uint16_t node, uint32_t store_no);
    // The skip pattern entry i (0 <= i < 2 * interval).
    int32_t pattern(int32_t i) const { return i < interval_ ? i : i - 1; }
    // The walk in force after begin: 1 row mode, else block mode.
    int32_t mode_in_force(char* work);

private:
    int32_t interval_;
    int32_t mode_;
    bool next_row_mode(char* work);
    bool next_blk_mode(char* work);
    // Whether the slot just reached holds a candidate that the skip rule
    // takes; a taken row is made current and its targets computed.
    bool take_slot(char* work);
    bool finish(char* work);
};
