// Remote update-scans over the pipe (pipe_scan.cpp): the stubs are declared
// in cluster/rfc.h, where the scan operators below this layer see them.
#pragma once

#include <cstdint>

#include "cluster/rpc.h"
#include "memory/xvector.h"

struct RpcPipe;

// The transaction context a pipe request that acts inside the caller's
// transaction begins with; records node as a proxy of the transaction.
// read_once (a committed, non-locking read): when the caller is a root at
// read committed or below with no proxy on node yet, the context asks for a proxy that ends with
// the request instead (PIPE_READ_ONCE), and node is not recorded, so the
// transaction's commit sends nothing there.
void rpc_send_trans_ctx(RpcPipe* pipe, uint16_t node, bool read_once = false);
// The mark of such a context, in its ro_begin byte.
constexpr uint8_t PIPE_READ_ONCE = 2;
// A context that names a transaction ends with the calling thread's lock
// time-out.
// The serving side: reads that context and binds the task thread to the
// caller's transaction and its lock time-out for the request, and back to
// its own block and time-out when the guard ends.
struct SyncTransId;
struct PipeTransBind {
    explicit PipeTransBind(RpcPipe* pipe);
    ~PipeTransBind();
    PipeTransBind(const PipeTransBind&) = delete;
    PipeTransBind& operator=(const PipeTransBind&) = delete;

  private:
    void bind(const SyncTransId& id);
    struct TransCtl* read_proxy_ = nullptr;  // a proxy of this request alone
    bool bound_ = false;
    bool waits_ = false;
    int32_t own_wait_ms_ = 0;
};
// The serving thread's replica report of the change it just made (u32 n,
// n u16 nodes, u64 duplicate mask), sent after a change's status
// (pipe_heap.cpp).
void send_sync_report(RpcPipe* p);
// Takes the serving node's report over into the caller's transaction
// (apply_rsync_info): each node becomes a node of the transaction and one
// acknowledgement from each is waited for at the commit.
void take_sync_report(RpcPipe* p);

// Row-position replies (pipe_rowpos.cpp), shared by the lookups of every let
// kind: u32 n, then n 8-byte positions.
void pipe_send_positions(RpcPipe* p, XVector1K<long long>& v);
// Appends the positions of a reply to out; nothing is appended when the
// reply fails.
void pipe_read_positions(RpcPipe* p, XVector1K<long long>& out);

// Opens a pipe of op to node, runs body on it and closes it; a body that
// raises aborts the pipe first.
template <class F>
void pipe_call(uint16_t node, uint16_t op, F body) {
    RpcPipe* p = rpc_begin(node, op);
    try {
        body(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

// Runs fn with a position vector that is freed on every path.
template <class F>
void with_positions(F fn) {
    XVector1K<long long> v;
    try {
        fn(v);
    } catch (...) {
        v.clear();
        throw;
    }
    v.clear();
}

// init_pipe_scan (cluster/rpc.h) registers the handlers of pipe operations
// 9, 10, 12, 74 (pipe_rowpos.cpp), 18, 19, 22, 23, 24, 36, 72 and 46 to 51 (pipe_heap.cpp).
// Registers the B-tree row-position lookups, ops 9, 10, 12 and 74 (pipe_rowpos.cpp).
void init_pipe_rowpos();
// Registers the heap row operations, ops 46 to 51 (pipe_heap.cpp).
void init_pipe_heap();
// Registers the LOB piece operations, ops 31 to 33 (pipe_lob.cpp).
void init_pipe_lob();
// Registers the full-text let records and the bitmap, R-tree and full-text
// row-position lookups, ops 14 to 17 (pipe_lets.cpp).
void init_pipe_lets();
// Build pipe 30, a half of an index-organised let's split for a copy on
// this node (pipe_iot.cpp; registered by init_pipe_lets).
void _rpc_build_iot(RpcPipe* p);
// The serial scan of an iotlet for another node's scan (ops 20 and 21).
void init_pipe_iot();
// Registers the statistics and directory operations, ops 54, 55, 69 and 70
// (pipe_stat.cpp).
void init_pipe_stat();
