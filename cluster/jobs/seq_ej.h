// The table scan job: the rows of a list of this node's heap stores.
//
// It drives the storage-level half of the serial table scan (USeqScan) over
// each store in turn, so that visibility under the caller's transaction,
// before images, overflow pieces and compressed rows are the serial scan's;
// a store number without a local store is passed over. A store that is no
// longer a copy this pass may read (moved since the plan listed it) fails
// the job with 1148 rather than leave its rows out. For each row the job's
// filter (only TRUE passes) and projections are computed over the row and
// the built row is sent by the distribution mode; end_eject follows.
#pragma once

#include <cstdint>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"

class USeqScan;

enum : uint32_t { EJ_SEQ_SCAN = 850 };

class SeqScanEj : public DataEj {
public:
    // The store numbers are copied into the current context.
    SeqScanEj(const EjHead& h, int32_t store_num, const uint32_t* stores);
    void execute(char* work) override;
    int32_t store_num;
    uint32_t* stores;
    USeqScan* op;
};
