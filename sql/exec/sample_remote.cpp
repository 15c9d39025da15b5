// The sampling and index sides of ANALYZE for another node's stores: the
// pipe stubs of the cluster layer above, weak here (runtime/seam.h).
#define LM_CALL_UP
#include "cluster/rfc.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/exec/tab_scan.h"

SampleStream* sample_tablets_there(uint16_t node, int32_t ncols, const int32_t* type_ids, Eval** exprs,
                                   int32_t interval, int32_t mode, const Tablet* tablets, int32_t count) {
    if (!rpc_sample_tablets_at) lm_raise(3, ERR_NO_SUPPORT);
    return rpc_sample_tablets_at(node, ncols, type_ids, exprs, interval, mode, tablets, count);
}

SampleStream* idx_analyze_there(uint16_t node, const char* request, int32_t length) {
    if (!rpc_idx_analyze_at) lm_raise(3, ERR_NO_SUPPORT);
    return rpc_idx_analyze_at(node, request, length);
}
