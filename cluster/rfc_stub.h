// The shared pieces of the remote global-store and store calls
// (rfc_gstore.cpp, rfc_store.cpp, rfc_let.cpp, ...): the refusal of a
// routine that is not linked, the check that a request holds nothing after
// its fields, the store number another node may name and the master group
// of a global store, the call that hands the joined reply to a reader, and
// the post and take of a call in two halves whose record the caller keeps.
#pragma once

#include <cstdint>

#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rfc_call.h"
#include "cluster/udp.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "storage/store.h"

namespace rfc_stub {

template <class F>
void need(F* fn) {
    if (!fn) lm_raise(3, ERR_NO_SUPPORT);
}

// A request carries nothing after its fields.
inline void end_of(const MsgReader& in) {
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
}

// A store or global-store number another node may name: not 0, not
// temporary (a temporary store lives only in its own node's memory).
inline uint32_t store_no(MsgReader& in) {
    uint32_t n = in.u4();
    if (n == 0 || n >= TMP_STORE_BASE) lm_raise(3, ERR_DATA_FORMAT);
    return n;
}

// The 1-based master group of global store n.
inline int32_t group_of_no(uint32_t n) { return (int32_t)((n - 1) % (uint32_t)master_grp_num) + 1; }

// The checks of send before anything is sent: w is given back when they
// refuse.
inline void check_reach(int32_t node, MsgWriter& w) {
    // A program without the cluster's tables (a test of a lower layer) has no
    // node to ask: refused as before the calls existed, not taken for a lost
    // master that its caller would ask again and again.
    // Likewise a program whose message transport does not reach the node
    // (no send control for it): a request posted there would be dropped
    // and its caller would wait for ever.
    if (!clu_nodes || !masters ||
        (node >= 1 && node <= max_node_num && node != my_node_id && clu_nodes[node - 1].node_id == node &&
         clu_nodes[node - 1].state == NODE_ALIVE && !udp_reaches((uint16_t)node))) {
        w.discard();
        lm_raise(3, ERR_NO_SUPPORT);
    }
    if (node < 1 || node > 0xFFFF) {
        w.discard();
        lm_raise(3, ERR_CLU_NODE_LOST);
    }
}

// Sends w as op to node and waits: the joined reply, which the caller
// frees; null for an error answer that carries one of the flags unless
// (rfc_call).
inline MsgBuff* send(int32_t node, uint16_t op, MsgWriter& w, uint32_t unless = 0) {
    check_reach(node, w);
    return rfc_call((uint16_t)node, op, w, unless);
}

// Sends w as op to node and hands the joined reply to read, freeing it on
// every path.
template <class R>
void call(int32_t node, uint16_t op, MsgWriter& w, R read) {
    MsgBuff* r = send(node, op, w);
    try {
        MsgReader in = MsgReader::of(r);
        read(in);
    } catch (...) {
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
}

// Builds a request (the writer given back on a failure before it is sent),
// calls node and hands the reply to read.
template <class B, class R>
void build_call(uint16_t node, uint16_t op, B build, R read) {
    MsgWriter w;
    w.begin(46);
    try {
        build(w);
    } catch (...) {
        w.discard();
        throw;
    }
    call(node, op, w, read);
}

inline void no_reply(MsgReader&) {}

// A call in two halves (op 2's, op 105's) keeps its record C from its post
// to its take: a structure in the caller's memory context holding the
// call's RfcPosted as `posted` and what its answer is read with. The record
// ends (destroyed, then freed) when its post raises or its take is done,
// whatever the take raised; a record that ends untaken waits for its answer
// and drops it (~RfcPosted).
template <class C>
void end_posted(C* c) {
    c->~C();
    mc_free(c);
}

// Sends w as op to node on c's record (refused, with w given back, as send
// refuses); c is ended when that raises.
template <class C>
C* post(C* c, uint16_t node, uint16_t op, MsgWriter& w) {
    try {
        check_reach(node, w);
        rfc_call_post(c->posted, node, op, w);
    } catch (...) {
        end_posted(c);
        throw;
    }
    return c;
}

// The take of c's call: from its construction on, c ends with the guard,
// and the answer that take() waits for is freed before it.
template <class C>
class PostedAnswer {
  public:
    explicit PostedAnswer(C* c) : c_(c) {}
    ~PostedAnswer() {
        free_udp_buff(m_);
        end_posted(c_);
    }
    PostedAnswer(const PostedAnswer&) = delete;
    PostedAnswer& operator=(const PostedAnswer&) = delete;
    MsgReader take() {
        m_ = rfc_call_take(c_->posted);
        return MsgReader::of(m_);
    }

  private:
    C* c_;
    MsgBuff* m_ = nullptr;
};

}  // namespace rfc_stub
