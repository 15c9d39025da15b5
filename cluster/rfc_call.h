// Remote function calls (kinds 46 request, 47 reply, 48 error): one
// operation on one node, the caller blocked until the answer is back. The
// caller's handle in the request is an opaque wait token (cluster/wait_tok.h)
// checked when the answer arrives, with the answering node.
#pragma once

#include <cstdint>

#include "cluster/marshal.h"

// 161 and 162: the chains of a bulk load (rfc_gstore.cpp).
enum { RFC_OP_MAX = 162 };

// A handler reads its arguments from in and writes its results to out.
typedef void (*RfcOpFn)(MsgReader& in, MsgWriter& out, MsgBuff* req);
// Registers the handler of an operation (its owner, at start). A number
// outside the table, or one another handler holds already, stops the start
// with the reason on the console (the same handler again changes nothing).
void set_rfc_op(int op, RfcOpFn fn);
// Puts fn in op's place whatever held it and returns what did (null: none):
// for a test that stands in for a peer's handler and puts it back.
RfcOpFn replace_rfc_op(int op, RfcOpFn fn);
// Marks op short: a request of it that arrives whole on a receive thread is
// served there, without the hand-over to a task thread, with the thread's
// no_block set (cluster/rpc.h says what refuses); a refused run sends
// nothing and a task serves the request again. The handler must change
// nothing that a second run would get wrong before it may refuse.
void set_rfc_op_short(int op);
extern int64_t rfc_in_place_num;
extern int64_t rfc_in_place_refused;

struct BinMem;
struct CharSet;
struct MemCtx;
struct Thd;
// A request served in place on a receive thread (a short remote call here,
// a short pipe request in rpc.cpp): while it lives the thread runs in its
// own memory context with no_block set; its end gives the thread back its
// memory context, character set, remote flag and lock time-out, clears the
// interrupt and error fields the run may have left, and resets the
// context, whatever the outcome.
class InPlaceRun {
  public:
    InPlaceRun(Thd* t, BinMem* place);
    ~InPlaceRun();
    InPlaceRun(const InPlaceRun&) = delete;
    InPlaceRun& operator=(const InPlaceRun&) = delete;

  private:
    Thd* t_;
    BinMem* place_;
    MemCtx* mem_;
    CharSet* cs_;
    uint8_t in_remote_;
    int32_t lock_wait_ms_;
};
// The check of every call table's registration (remote calls, multi-node
// calls, pipe operations): stops the start with the reason on the console
// and in the event log when op is outside 0..max or another handler holds
// it (taken), since two owners on one number would each have the other's
// calls served by the wrong handler, in a way no peer can see.
void check_op_number(const char* table, int op, int max, bool taken);
// The message and task handlers, and the operations this layer serves.
void init_rfc_system();
// The global-store owner calls (rfc_gstore.cpp) and the store calls
// (rfc_store.cpp); init_rfc_system registers them.
void init_rfc_gstore_ops();
void init_rfc_store_ops();

// The flags an error answer carries beside its level and index (an older
// peer sends none and reads none). RFC_ERR_ASK_AGAIN: the handler refused
// the request at once, before it waited for anything or changed anything,
// and the same request may be sent again later; its level and index stay
// what an older caller reads.
enum { RFC_ERR_ASK_AGAIN = 1 };
// Gives the error answer of the request this thread serves the flags (the
// handler calls it before it raises; a request that is answered gets none).
void set_rfc_err_flags(uint32_t flags);

// Sends the request w (begun with kind 46 and its arguments written) to
// node as operation op and waits; the joined reply, which the caller frees
// with free_udp_buff. Raises 1125 before sending when the node is 0 or not
// alive and when it dies before answering, or the level and index of the
// handler's error; an error answer carrying one of the flags unless gives
// null instead, with nothing raised or recorded.
MsgBuff* rfc_call(uint16_t node, uint16_t op, MsgWriter& w, uint32_t unless = 0);

// rfc_call in two halves, for a caller that asks several nodes at once:
// rfc_call_post sends the request (raising, with nothing sent, as
// rfc_call does before sending) and rfc_call_take waits for its answer
// (the reply, or the error rfc_call raises). The record lives with the
// caller from the post to the take. A posted call is answered before the
// thread makes any other call to that node: a post to a node waits first
// for the answers of the thread's untaken calls to it, which their takes
// then hand back (so the node serves one call of the thread at a time, in
// the order posted). One left untaken is taken when its record ends (its
// answer or error dropped), so that no answer of it is still on its way
// when the thread goes on.
struct Thd;
struct RfcWait {
    uint16_t node;      // 0 once answered
    Thd* thd;           // the caller (a kill finds its wait by it)
    MsgBuff* reply;
    int32_t err_level;
    int32_t err_index;
    uint32_t err_flags;  // an error answer's RFC_ERR_* bits
};
struct RfcPosted {
    RfcWait wait{};
    uint64_t tok = 0;   // 0: nothing posted, already taken, or answered before its take (settled)
    uint16_t prev_state = 0;  // the caller's wait state before, once marked
    bool marked = false;      // the caller's wait state names the call
    bool settled = false;     // answered before its take (wait.reply, or the error in wait)
    uint16_t to = 0;          // the node asked
    RfcPosted* next_open = nullptr;  // the thread's other untaken calls
    RfcPosted() = default;
    RfcPosted(const RfcPosted&) = delete;
    RfcPosted& operator=(const RfcPosted&) = delete;
    ~RfcPosted();
    // Posted and not yet taken (its answer may already be in, settled by a
    // later post to the same node): rfc_call_take is still owed.
    bool untaken() const { return tok || settled; }
};
// mark: the caller's wait state names the call from before the send (as a
// lone call's does), not only while the answer is taken.
void rfc_call_post(RfcPosted& p, uint16_t node, uint16_t op, MsgWriter& w, bool mark = false);
MsgBuff* rfc_call_take(RfcPosted& p, uint32_t unless = 0);

struct Thd;
// Whether thd works for transaction tid now (its current block's l_tid; 0
// for a thread without a transaction): the test of every kill of a waiter.
bool thd_works_for(const Thd* thd, uint64_t tid);
// Ends thd's wait for a remote call's answer with level 4, ERR_ABORT.
bool abort_rfc_waiter(Thd* thd, uint64_t tid);

// The dispatcher (task type 3) and the answer handlers.
void rfc_req_handler(MsgBuff* m);
void deliver_rfc_res(MsgBuff* m);
void on_msg_rfc_err(MsgBuff* m);
