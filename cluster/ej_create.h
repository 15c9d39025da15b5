// Creating execution jobs on other nodes and cancelling them: the calls
// between the node that runs a distributed plan and the nodes that hold its
// jobs (remote function calls, multi-node calls).
#pragma once

#include <cstdint>

// Multi-node call operations.
enum { RMC_CANCEL_EJECTOR = 27 };

// The canceller's record of one cancel (ejob.cpp); its address travels as
// the receipt id and comes back in every cancel receipt.
struct EjCancelReceipt;

// Operation 27 on the listed nodes (0 and nodes not alive are left out):
// each aborts the query's jobs and answers how many will send a receipt;
// the counts go into the receipt, whose answers-in flag is then set. Every
// error of the call is dropped: a node that gave no answer counts 0.
void rmc_cancel_ejector(const uint16_t* nodes, int32_t n, uint64_t query_id, EjCancelReceipt* receipt);
