/*
 * Runs a step, or a raw request to the own node, and turns the LMEx it raises into the thread's
 * error index.
 */
#include "tests/support/cluster/own_calls.h"

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "cluster/rfc_call.h"
#include "runtime/error.h"
#include "runtime/thd.h"

int error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const LMEx&) {
        // Taken before the clear, since the index lives in the thread.
        int e = curr_thd()->err_index;
        clear_thd_error();
        return e;
    }
    return 0;
}

int raw_call(uint16_t op, const std::vector<uint8_t>& payload) {
    return error_of([&] {
        MsgWriter w;
        w.begin(46);
        if (!payload.empty()) w.put_any(payload.data(), (int32_t)payload.size());
        free_udp_buff(rfc_call((uint16_t)my_node_id, op, w));
    });
}
