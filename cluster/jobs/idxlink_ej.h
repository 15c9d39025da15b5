// The index sub-query link job: the main rows of its one streamed input
// (input 1, dealt out over the jobs) decided by the serial index link,
// which reads the sub-query's table through its B-tree index for each
// batch of main rows' keys.
//
// The job holds the serial HashLink in its index form (kind 832,
// sql/exec/hash_link.h) over an adapter of its input and the sub-query's
// plan rebuilt from the request: batches of 10,000 main rows, the
// verdicts by the link's truth table (NULL keys, NOT EXISTS and UNIQUE
// keeping a row nothing matches, the COUNT rule, 960 for a second
// candidate), spill and errors are the serial operator's. A main row's
// verdict needs only the sub-query rows of its own keys, which the index
// gives every job, so the main rows may be dealt out in any way.
//
// Request (RFC 143 / RMC 15, after the head; RMC: the caller's transaction
// before the head, RFC: right after it): i32 link kind, i32 comparison,
// i32 m and m compared operands, data of m i32 compared columns, data of
// m i32 compare types, u8 shared (the equality keys are the compared
// operands), i32 e and, unless shared, e equality keys, the pair condition,
// i32 link byte (bit 16: the COUNT rule), i32 producers, i32 main-fed flag
// (1: the only form), the sub-query plan (an index scan, or a sub-query
// wrapper over one, plan codec), i32 c and data of c i32 lookup keys (the
// position in the equality-key list of the key filling index column j).
// The head's filter is the link operator's. Main-row columns are
// current-row columns, the sub-query's references to its plan.
#pragma once

#include <cstdint>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"

class BtIdxScan;
class HashLink;
class Scan;

enum : uint32_t { EJ_IDX_LINK = 866 };

class IdxLinkEj : public DataEj {
public:
    IdxLinkEj(const EjHead& h, int32_t kind, int32_t rop, int32_t m, Eval** cmp_keys, const int32_t* cmp_cols,
              const TypeID* cmp_types, bool shared, int32_t e, Eval** eq_keys, Eval* pair_cond, bool count_rule,
              int32_t producers, Scan* sub, BtIdxScan* probe, int32_t c, const int32_t* lookup);
    void execute(char* work) override;

    Scan* outer;  // the adapter of input 1
    HashLink* op;
};

void ej_put_idxlink(char* work, MsgWriter& w, int32_t kind, int32_t rop, int32_t m, Eval** cmp_keys,
                    const int32_t* cmp_cols, const TypeID* cmp_types, bool shared, int32_t e, Eval** eq_keys,
                    Eval* pair_cond, bool count_rule, int32_t producers, Scan* sub, int32_t c, const int32_t* lookup);

// Binds RFC 143 and RMC 15.
void init_idxlink_ej_ops();
