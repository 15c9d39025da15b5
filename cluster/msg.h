// Inter-node message buffers: the local prefix, the datagram header, the
// message kinds, the buffer pools, the post and the first- and second-level
// dispatch. On a node that runs alone every message goes to the own node and
// is dispatched in the posting thread; the UDP transport to other nodes is
// not built yet (a post to another node drops the message as for a node
// that is not alive).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/seam.h"

struct MemCtx;
// The pool of the message buffers (its size shows in the monitor view).
// Weak: the view reaches it without the cluster layer in its link.
extern MemCtx* msg_mem __attribute__((weak));
// Bytes of the region the buffers made at start lie in (taken with calloc,
// not from msg_mem): the MSG_MEM monitor counts them with msg_mem's.
extern int64_t msg_made_bytes __attribute__((weak));

// The datagram header (little-endian, 24 bytes).
#pragma pack(push, 1)
struct MsgHead {
    uint16_t crc;        // CRC-16/XMODEM of the datagram when enabled, else 0
    uint8_t kind;
    uint8_t gates;       // low 4 bits chosen gate, high 4 bits the gate used
    uint8_t send_cnt;
    uint8_t spare;
    uint16_t src;
    uint16_t dst;
    uint16_t kind_spec;
    uint16_t frag_cnt;
    uint16_t frag_idx;
    uint32_t len;        // this datagram's bytes, header included
    uint32_t seq;        // window sequence; 0 for unsequenced kinds and the own node
};
#pragma pack(pop)
static_assert(sizeof(MsgHead) == 24, "message header");

// Buffer origins.
enum { MSG_FROM_POOL = 1, MSG_FROM_MEMORY = 2, MSG_MERGED = 3 };

// A message buffer: a 48-byte local prefix, then the datagram.
struct MsgBuff {
    MsgBuff* q_next;     // task or handler queue link
    MsgBuff* free_next;  // free list or thread cache link
    MsgBuff* next;       // next buffer of the same message; a chain is released whole
    uint8_t origin;
    uint8_t in_flight;
    uint8_t send_cnt;
    uint8_t gate;        // chosen gate (low 4 bits)
    uint8_t home_gate;   // free list the buffer returns to
    uint8_t pad[3];
    uint64_t recv_seq;   // delivery stamp (msg_life_stamp), 0 for own posts
    uint8_t pad2[8];
    MsgHead head;        // the datagram starts here

    uint8_t* data() { return (uint8_t*)&head; }
};
static_assert(offsetof(MsgBuff, head) == 48, "message prefix");

// Deliveries ordered against the deaths of peers. A request a peer sent in
// one life may wait here (a queued task, a replica line) until that peer has
// died and joined again; nothing in it names the life it came from, and the
// dead-root check passes once the node is alive again. So every delivery
// takes a stamp from one local count (msg_handler1), and so does each
// reset of a peer's transport (udp_on_node_dead: its death or a new
// incarnation, before anything of the new one is delivered). A message
// stamped before its root's node last went is of a life of that node that
// ended.
uint64_t msg_life_stamp();
// Stamps node's going (after its transport was reset), once per life of
// the node (incarn, the life that went): the later resets of the same death
// (its recovery) leave the stamp of its first notice.
void note_node_gone(uint16_t node, int64_t incarn);
// The message the running thread serves, for the life checks below; the
// one it served before is put back at the end (a nested serve).
struct ServingMsg {
    uint64_t prev;
    explicit ServingMsg(const MsgBuff* m);
    explicit ServingMsg(uint64_t recv_seq);  // a stamp kept from the message
    ~ServingMsg();
};
// The stamp of the message the running thread serves (0: none), kept by
// work queued in its name (a job) and served later under ServingMsg.
uint64_t serving_msg_stamp();
// Whether the message the running thread serves was delivered before node
// last went here (false when the thread serves none or node never went).
bool serving_msg_before_gone(uint16_t node);

// Message kinds used by the services built so far.
enum {
    MSG_RTRANS = 24,     // remote-transaction control
    MSG_MODI_DAT = 64,   // change item
    MSG_MODI_CTL = 65,   // change-capture commit or undo control
    MSG_MODI_CFM = 66,   // change-capture commit confirmation
};

// How msg_handler1 treats a kind.
enum MsgMode {
    MSG_AT_ONCE = 1,   // handler runs in the calling thread; the buffer is released after
    MSG_TAKES = 2,     // handler runs in the calling thread and takes the buffer
    MSG_TASK2 = 3,     // queued as a node-message task; msg_handler2 runs it
    MSG_DROP = 4,      // released unread
};
typedef void (*MsgHandlerFn)(MsgBuff* m);

extern int64_t lmsg_buff_num;
extern int64_t smsg_buff_num;

// Creates the message pool and the large buffers; sets msg_data_size.
void init_msg_buffs();
MsgBuff* alloc_udp_lbuff(int gate);
void free_udp_buff(MsgBuff* m);
void udp_post_msg(uint16_t node, MsgBuff* m);
// Posts a small message that may share one datagram with others to the
// same node (replica changes and their acknowledgements): it leaves at the
// latest when this thread posts anything else or calls udp_flush_batched,
// or within a tick of the transport, and the posting order of its gate
// holds. To this node it is dispatched at once, as udp_post_msg does.
void udp_post_msg_batched(uint16_t node, MsgBuff* m);
// Posts a message that is not to wait (a call, its answer, a transaction
// control) as udp_post_msg does, except that when a batch is gathering for
// node (this thread's replica changes for a call's caller, or another
// thread's) the message rides in it (kind 70): one datagram instead of two.
// The batch leaves, with every other this thread gathered, before this
// returns; the receiver dispatches the message after what the batch held
// before it, as if it had come on its own.
void udp_post_msg_joined(uint16_t node, MsgBuff* m);
// Posts the answer a receive thread served in place: while datagrams of
// the thread's receive pass wait to be served, it joins the batch gathered
// for node, which leaves when the pass ends; otherwise it goes as
// udp_post_msg_joined sends it. A pass of several requests from one node is
// answered in one datagram.
void udp_post_msg_answer(uint16_t node, MsgBuff* m);
// Sends the batches this thread added to (before it waits for what answers
// them). Weak for the layers below: a program without the transport has
// nothing gathered.
void udp_flush_batched() LM_UP;
// The handler of a batch (kind 70): each message in it, checked, goes to
// its kind's dispatch in order; acknowledgements of replica changes are
// counted at once.
void on_msg_batch(MsgBuff* m);
// Registers the handler of a message kind (by its owner, at start).
void set_msg_handler(int kind, MsgHandlerFn fn);
// Registers, for a kind queued as a task, the owner's try of serving a
// message in the dispatching thread instead: true when it took the message
// (served it, or queued it itself), false to queue it as usual.
typedef bool (*MsgInPlaceFn)(MsgBuff* m);
void set_msg_in_place(int kind, MsgInPlaceFn fn);
int msg_kind_mode(int kind);
void msg_handler1(MsgBuff* m);
void msg_handler2(MsgBuff* m);
// One merged buffer for a chain; the caller keeps and releases the chain.
MsgBuff* merge_udp_buffs(MsgBuff* m);
// Header bytes in front of each buffer's payload when a chain is merged.
int msg_merge_head_size(int kind);
// CRC-16/XMODEM.
uint16_t msg_crc16(const uint8_t* p, size_t n);
