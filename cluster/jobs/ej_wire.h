// The fixed-size fields of the job pipes' requests and answers, read and
// written in host order, and the refusal of a malformed one.
#pragma once

#include "cluster/pipe/pexpr.h"
#include "cluster/rpc.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

namespace ej_wire {

inline void bad(bool ok) {
    if (!ok) lm_raise(3, ERR_PEXPR_BAD);
}

template <class T>
T get(RpcPipe* p) {
    T v{};
    rpc_read(p, &v, (int)sizeof v);
    return v;
}

template <class T>
void put(RpcPipe* p, T v) {
    rpc_send(p, &v, (int)sizeof v);
}

}  // namespace ej_wire
