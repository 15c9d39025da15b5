// Remote batch calls (kinds 52 request, 53 reply, 54 error reply): many
// small calls to many nodes, packed per node into one message, sent as soon
// as a message is nearly full, answered together, each answer handed to a
// callback the caller chose.
//
// A caller sets up an RbcCtl (usually on its stack), adds calls with
// rbc_add_call and ends with rbc_call_end, which sends what is left, waits
// until every message sent is answered or has failed, and raises the first
// recorded failure unless errors are ignored:
//
//     RbcCtl ctl(true, true);          // ordered, ignore errors
//     rbc_add_call(ctl, node, RBC_GET_LSN, arg, 32, on_answer, table);
//     rbc_call_end(ctl);
//
// The 16 head bytes of every argument travel as a token of the caller's own
// callback table (index and generation), echoed by the serving node; an
// answer reaches a callback only through an entry of the batch it belongs
// to, addressed to the node that answered, at most once. No address ever
// crosses between nodes.
#pragma once

#include <cstdint>

struct MsgBuff;

// Call ids and their serving handlers (storage registers them at start).
enum RbcID : int16_t {
    RBC_GET_LSN = 1,        // on_rbc_get_lsn
    RBC_SET_MIRROR = 2,     // on_rbc_set_mirror
    RBC_DROP_DUP = 3,       // on_rbc_drop_dup
    RBC_DROP_STORE = 4,     // on_rbc_drop_store
    RBC_SYNC_GSTORE = 5,    // on_rbc_sync_gstore (the partner master)
    RBC_RENEW_GSTORE = 6,   // on_rbc_renew_gstore
    RBC_CHK_STORE_USED = 7, // on_chk_store_used
    RBC_GET_BTLET = 8,      // on_rbc_get_btlet
    RBC_GET_BMPLET = 9,     // on_rbc_get_bmplet
    RBC_GET_FTLET = 10,     // on_rbc_get_ftlet
    RBC_ENCRY_STORE = 11,   // on_rbc_encry_store
    // An id of 1 to 11 without its handler in the program fails its
    // message with "not supported"; any other id without a handler (12 to
    // 15 are left to tests) is answered with length 0.
    RBC_ID_TABLE = 16,
};

enum {
    RBC_HEAD_LEN = 16,     // the echoed head of every argument and result
    RBC_ARG_MAX = 252,     // an argument always fits a message not yet full
    RBC_RESULT_MAX = 20 + 32768,  // the largest result a handler writes
    RBC_ERR_LEN = 40,      // bytes of an error reply
};

// A serving handler: reads the argument (arg_len bytes, 16-byte head first)
// and writes its result into res (room for RBC_RESULT_MAX bytes); returns
// the result length, the 16 head bytes included (the dispatcher copies the
// argument's head over them). Raising fails the whole message (one error
// reply, no answers).
typedef int (*RbcHandlerFn)(uint16_t node, const uint8_t* arg, int arg_len, uint8_t* res);
// Registers the handler of a call id (its owner, at start).
void set_rbc_call(int id, RbcHandlerFn fn);
// Registers what runs around the calls of each message this node serves:
// begin before the first, end after the last and before the answer leaves
// (also when a call failed the message). Storage defers there the block
// writes of the store controls the calls change to one redo flush.
void set_rbc_batch_hooks(void (*begin)(), void (*end)());

// A callback: the answering node, the result (its 16 head bytes first) and
// its length, the call id, and the context given with the call. Runs in the
// task that handles the reply, outside every lock of the batch; callbacks
// of one batch may run at once for different nodes.
typedef void (*RbcCallback)(uint16_t node, const uint8_t* res, int len, uint16_t id, void* ctx);

struct RbcCall;  // an entry of the callback table

// The batch control. Set up by the constructor on the calling thread.
struct RbcCtl {
    struct Slot {
        uint32_t sent;      // bit 31: a thread waits for this node's window
        uint32_t answered;  // bit 31: the node failed
        MsgBuff* filling;   // the message being filled, null when none
        int32_t cursor;     // its payload bytes
    };

    uint64_t tok = 0;       // the caller-thread handle: a wait token
    int32_t node_num = 0;   // slots: nodes 1..node_num
    uint32_t seq = 0;       // batch sequence; 0 once the batch ended
    uint32_t msgs_sent = 0;
    uint32_t msgs_answered = 0;
    int32_t err_level = 0;
    int32_t err_index = 0;
    bool ordered = false;   // one message in flight per node
    bool ignore_err = false;
    uint8_t wait_state = 1; // 1 running, 17 waiting for a window, 18 for the end
    int32_t busy = 0;       // replies whose callbacks run now
    Slot* slots = nullptr;
    RbcCall* calls = nullptr;  // the callback table
    int32_t call_num = 0, call_cap = 0;

    RbcCtl(bool ordered, bool ignore_errors);
    ~RbcCtl();
    RbcCtl(const RbcCtl&) = delete;
    RbcCtl& operator=(const RbcCtl&) = delete;
};

// Adds one call for node: id, the argument (len bytes, at most
// RBC_ARG_MAX; its first 16 bytes are replaced by the call's token) and
// the callback with its context (null: the answer is only counted). May
// send the node's message and wait while the node has too many in flight.
// Node 0 is traced ("RBC_CALL_ERR") and dropped; a node that is not alive
// fails its slot with 1125. The form without a callback is the one
// cluster/rfc.h declares for the layers below.
void rbc_add_call(RbcCtl& ctl, uint16_t node, int32_t id, void* arg, int32_t len, RbcCallback cb, void* ctx);
void rbc_add_call(RbcCtl& ctl, uint16_t node, int32_t id, void* arg, int32_t len);
// Sends every message still being filled, waits for every answer, ends the
// batch; raises the recorded failure unless errors are ignored.
void rbc_call_end(RbcCtl& ctl);

// The serving dispatcher (task type 5) and the answer handlers (kind 53 in a
// node-message task, kind 54 in the receive thread).
void rbc_req_handler(MsgBuff* req);
void on_msg_rbc_resp(MsgBuff* reply);
void on_msg_rbc_err(MsgBuff* msg);
// Registers the message and task handlers (the boot's transport step).
void init_rbc_system();

// Answers and calls refused: replies of no open batch or of a slot with
// nothing in flight, and call heads that name no entry of the batch (the
// monitor and tests).
extern int64_t rbc_drop_num;
extern int64_t rbc_refused_num;

// rbc_call_listens (one call per node listening on an object key, the
// listener registry's) is declared in cluster/rfc.h.

// rbc_on_node_dead (every batch's messages in flight to the dead node count
// as failed answers) is declared in cluster/rfc.h.
