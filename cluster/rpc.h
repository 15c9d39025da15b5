// The remote pipe: a flow-controlled, ordered byte stream between a thread on
// one node (the opener) and a task on another (the server end), over the
// message kinds 42 (open), 43 (data), 44 (receipt) and 45 (error). The
// first two bytes of a stream are its operation number; the server end ends
// with a 4-byte status, or a failure reaches the opener as an error.
//
// The opener calls rpc_begin, any mix of rpc_send and rpc_read that its
// operation fixes (rpc_flush before it reads), then rpc_stop; at an error
// boundary the thread's cleanup list aborts every pipe it still holds.
// rpc_begin, rpc_send, rpc_flush, rpc_read, rpc_stop and rpc_abort are
// declared in cluster/rfc.h, where their callers below this layer see them.
#pragma once

#include <cstdint>

#include "cluster/rfc.h"

struct MsgBuff;
struct Thd;

enum {
    RPC_OP_LOAD_GLOCKS = 1,     // the global-lock ownerships of the mirror (transaction)
    RPC_OP_LOAD_LISTENERS = 2,  // the listener table of a master (cluster)
    RPC_OP_SYNC_GSTORES = 5,    // one group's whole table of a master (storage)
    RPC_OP_GET_GSTORES = 6,     // a master's records in use (storage)
    RPC_OP_LOAD_GSTORES = 7,    // one chain of a master's records (storage)
    RPC_OP_COUNT_ROWNUM = 8,    // row counts of local stores (storage/rows)
    RPC_OP_POLL_CLU_CFG = 58,
    RPC_OP_POLL_ENCRYPTORS = 60,
    RPC_OP_TEST_SEND = 63,
    RPC_OP_RESTORE_INDEX_DEFINE = 71,
    RPC_OP_BT_FETCH = 72,  // a B-tree let's positions with their rows (cluster/pipe/pipe_scan.cpp)
    RPC_OP_GET_REPAIRS = 73,  // the repair progress of a master's records (storage)
    RPC_OP_BT_CHECK = 74,  // op 10's look-up for many keys (cluster/pipe/pipe_rowpos.cpp)
    RPC_OP_MAX = 74,
    RPC_HEAD = 44,          // data and open messages: header, initiator, id, flags
    RPC_RECEIPT_LEN = 40,
    RPC_ERR_LEN = 48,
    RPC_TEST_CHUNK_MAX = 1024,
};

typedef void (*RpcOpFn)(RpcPipe* pipe);

// Boot: the pipe table with size buckets and the message handlers.
void init_rpc_system(int size);
// The pipe operations over the executor's scans and the storage lookups
// (cluster/pipe/, above this layer: a program without them answers those
// operations "not supported"); init_rpc_system registers them.
LM_UP void init_pipe_scan();
// Registers the handler of an operation (its owner, at start).
// Registers an operation's handler at start; a number outside the table or
// held by another handler stops the start (check_op_number).
void set_rpc_op(int op, RpcOpFn fn);
// Puts fn in op's place whatever held it and returns what did: for a test
// that stands in for a handler.
RpcOpFn replace_rpc_op(int op, RpcOpFn fn);
// Sends a failure to the peer end (it does not mark this end).
void rpc_err(RpcPipe* pipe, int level, int index);
// Every end whose peer is the dead node fails with 1125; waiters wake.
void rpc_on_node_dead(uint16_t node);
// A kill of a thread waiting on a pipe (wait state 19 or 20) while it works
// for transaction tid: the end it waits on fails with level 4, ERR_ABORT
// (a failure recorded before stays) and the thread wakes; false when no end
// has it as its waiter.
bool abort_rpc_waiter(Thd* thd, uint64_t tid);
// Whether sending len more bytes ships a buffer while the end has no send
// credit, so that the send waits for a receipt (a streaming handler first
// releases its block latches).
bool rpc_send_may_wait(RpcPipe* pipe, int len);
// The peer node of an end.
uint16_t rpc_peer(const RpcPipe* pipe);
// Open ends in the table (tests and the monitor).
int rpc_open_num();

// Serving in place. An opener marks a request short (rpc_mark_short, before
// its first flush) when its work is bounded, a read of one key of a unique
// index; a receive thread then runs a short request of an operation
// registered with set_rpc_op_short itself instead of handing it to a task
// thread, when the request came whole in its open message. The operation
// runs with the thread's no_block set and must answer in one buffer: a
// lock wait, more request bytes to read, a second reply buffer, or the
// operation's own rpc_refuse_in_place, refuses before anything is sent,
// and a task serves the request from the start as usual. Served and
// refused requests are counted.
void rpc_mark_short(RpcPipe* pipe);
void set_rpc_op_short(int op);
bool rpc_in_place(const RpcPipe* pipe);
// Refuses (raises) when the end is served in place; nothing otherwise.
void rpc_refuse_in_place(RpcPipe* pipe);
extern int64_t rpc_in_place_num;
extern int64_t rpc_in_place_refused;

// Registers the operations of the layers above that are linked (upper.cpp).
void init_upper_pipe_ops();
// The master's answer to pipe operation 58 (cluster/member.cpp).
void _rpc_poll_cluster_cfg(RpcPipe* pipe);
