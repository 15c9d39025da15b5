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
// An iotlet whose major copy lives on another node is read there: the
// scan opens pipe operation 20 (21 with the current range) to that node,
// whose serving scan reads the iotlet alone under this scan's transaction
// (locking there for a locking scan) and pass mark and streams each row's
// image and place back; filter and targets are evaluated here, as for a
// local row.
//
// With key ranges (kind 819, EXPLAIN's IotIdxScan) the planner's ranges are
// computed at each begin and merged into disjoint ascending ones; each
// range starts at the iotlet and the leaf of its start key and ends at the
// first row above its end key, so rows come range by range in key order
// within a partition slot. A range with a NULL bound reads nothing.
#pragma once

#include <cstdint>

#include "sql/exec/tab_scan.h"

struct BRow;
struct RpcPipe;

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
    // The planner's ranges computed for this execution, typed as the key
    // columns and merged into disjoint ascending ones (none: no key lies
    // in any; cells in the current context).
    KeyRanges eval_ranges(char* work, Index* key_index);
    // Makes this scan the reader of a scan job (cluster/jobs/iot_ej.h): it
    // reads the iotlets whose major copy is on this node, along the same
    // chains as the serial scan (so an iotlet split since the plan listed
    // its stores is read as its two halves), and passes over the others,
    // which the jobs of their nodes read. A listed store that is not met
    // (its major copy moved since the plan) fails the scan with 1148
    // rather than leave its rows out. Ranges come computed (count > 0,
    // the keys kept by the caller); none: every row.
    void set_job(const uint32_t* stores, int32_t store_num, Key** lows, Key** highs, int32_t count);
    // The partition slot and the iotlet (its global store) of the row last
    // read.
    int32_t read_slot(char* work);
    uint32_t read_iotlet(char* work);
    // Makes this scan the serving half of a serial scan on another node
    // (pipe operations 20 and 21): it reads the iotlet of local store
    // store alone (its major copy here), within the range [low, high] when
    // given, under the calling scan's pass mark (iot_rec_mark on that
    // node). row_image gives each row it hands out as the caller takes it.
    void set_serving(uint32_t store, uint64_t mark, Key* low, Key* high);
    const BRow* row_image(char* work, int16_t& block, int16_t& slot);
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    IKey* key_low = nullptr;  // range_num entries each
    IKey* key_high = nullptr;
    int32_t range_num = 0;
    // A job's reader (set_job): its stores (job_store_num -1: not a job's)
    // and its computed ranges.
    const uint32_t* job_stores = nullptr;
    int32_t job_store_num = -1;
    Key** job_lows = nullptr;
    Key** job_highs = nullptr;
    // The serving half of a remote serial scan (set_serving).
    uint32_t serve_store = 0;
    uint64_t serve_mark = 0;
    uint8_t serving = 0;

private:
    bool next_store(char* work);
    bool publish(char* work, int16_t blk, int16_t slot);
};
