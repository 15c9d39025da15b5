// The UDP transport between the nodes: one receive and one send socket per
// gate, a send window with cumulative acknowledgements and retransmission for
// every sequenced kind (14 and above), reassembly of chained messages, and
// delivery exactly once and in order per (sender, gate). Kinds below 14 go to
// the socket at once, without a sequence.
//
// Every datagram carries a MAC trailer (clu_key.h) after its length bytes; a
// receiver drops, before any dispatch, a datagram whose length, fragment
// fields, source address or MAC do not hold.
#pragma once

#include <cstddef>
#include <cstdint>

struct MsgBuff;
struct MsgHead;

enum {
    MSG_SEQ_KIND = 14,      // kinds from here on are sequenced
    MSG_WIN_SLOTS = 2048,   // window slots, indexed by sequence modulo this
    MSG_WIN_MAX = 2046,     // largest send window
    MSG_RECV_BATCH = 32,    // datagrams per receive call
    MSG_ACK_EVERY = 32,     // a delivery acknowledges at each multiple of this
    MSG_RTO_MAX = 60,       // retransmission timeout cap, ticks
    MSG_SLIP_LEN = 104,
    MSG_GATHER = 70,         // small messages for one node in one datagram
    MSG_GATHER_ITEM_MAX = 4096,  // the longest message a batch takes
};

// Whether a message, by its header, is one a batch (MSG_GATHER) may carry:
// a replica change (kind 62) or a transaction control (24) of 56 bytes at
// least, a replica acknowledgement (63) of 32, a call or its answer (46,
// 47) with its 48-byte call header, a pipe's data (43) with its 44-byte
// header and a byte, each at most MSG_GATHER_ITEM_MAX bytes.
// The senders gather only these, and the receiver refuses a batch holding
// anything else.
bool msg_gatherable(const MsgHead& h);

// The acknowledgement (kind 7), 104 bytes. up-to travels in the header's
// sequence field; the entries cover from + 1 to up-to.
#pragma pack(push, 1)
struct MsgSlip {
    uint8_t head[24];
    uint32_t from;
    uint8_t sub_kind;      // 1 answer to a duplicate, 2 regular
    uint8_t sent[32];      // send count of the received copy, bit 7 cleared
    uint8_t waited[32];    // ticks the message waited at the receiver
    uint8_t sel_num;       // selective entries (after up-to)
    uint8_t sel[10];       // 2 bits each: bit 0 received, bit 1 send again
};
#pragma pack(pop)
static_assert(sizeof(MsgSlip) == MSG_SLIP_LEN, "acknowledgement");

// Counters of the transport (the monitor view's rows).
extern int64_t total_req_resend_num;
extern int64_t send_msg_num;
extern int64_t recv_msg_num;
extern int64_t udp_drop_num;  // datagrams refused before dispatch
extern int64_t udp_key_err_num;  // of them, a MAC that failed against a known incarnation
// Whether the transport has a send control for node (false in a program
// that never opened it: a post there would be dropped).
bool udp_reaches(uint16_t node);
extern uint64_t udp_maint_time;  // the maintenance tick

// Start of the transport: controls for every node and gate, then (more than
// one node) the sockets, one receive thread per gate and the maintenance
// thread. A socket that cannot be bound stops the start with status 3.
void init_upd_comm();
// The post of a message to another node (udp_post_msg's remote half): an
// unsequenced kind leaves at once; a sequenced one claims its window slot,
// waiting while the window is full, and leaves. The transport owns the
// buffer from here on; a node that is not alive gets nothing.
void udp_post_remote(uint16_t node, MsgBuff* m);
// udp_post_msg_batched's remote half (msg.h): a single-buffer sequenced
// message of at most MSG_GATHER_ITEM_MAX bytes joins the batch gathered for
// its (node, gate), which is claimed and sent as one datagram of kind
// MSG_GATHER when the next message no longer fits, when any message is
// posted to that (node, gate) (the batch first, so the gate's posting order
// holds), when the posting thread posts anything else or flushes
// (udp_flush_batched), or at the next maintenance tick. Others go as
// udp_post_remote sends them.
void udp_post_batched(uint16_t node, MsgBuff* m);
// udp_post_msg_joined's remote half (msg.h): a single-buffer sequenced
// message of at most MSG_GATHER_ITEM_MAX bytes joins the batch still
// gathering for its (node, gate), whichever thread gathered it, and that
// batch and every other this thread gathered leave at once
// (udp_flush_batched); with no such batch it goes as udp_post_remote sends
// it. Either way it is delivered after what was posted before it on that
// (node, gate), as a post of its own would be.
void udp_post_joined(uint16_t node, MsgBuff* m);
// udp_post_msg_answer's remote half (msg.h): on a receive thread whose
// pass has datagrams left to serve, a message udp_post_batched takes joins
// its node's batch, which leaves at the end of the pass (udp_end_pass) at
// the latest; otherwise, or for a message no batch takes, it goes as
// udp_post_joined sends it.
void udp_post_answer(uint16_t node, MsgBuff* m);
// The end of a receive pass: the batches its answers joined leave.
void udp_end_pass();
// Sends one datagram at once on one gate, outside any window (heartbeats,
// probes, acknowledgements); the caller keeps the memory.
void udp_send_msg(int gate, uint16_t node, MsgHead* m);
// Transmits a buffer chain on gate (posting and retransmission).
void udp_send_buff(int gate, MsgBuff* m);
// The acknowledgement handler (kind 7).
void on_msg_slip(MsgBuff* m);
// Drops all transport state for a dead node: its windows restart at 1, the
// posters waiting for room are woken and drop their messages.
void udp_on_node_dead(uint16_t node);
// Prints the changed counters when debug printing is on.
void print_resend_num();

// ---- for tests: the transport without sockets ----

// Where datagrams go: sendto on the gate's send socket, or a test's catcher
// (the datagram and its trailer as they would leave).
typedef void (*UdpWireFn)(int gate, uint16_t node, const uint8_t* bytes, size_t len);
void udp_set_wire(UdpWireFn fn);
// Sets up the controls without sockets or threads.
void udp_init_controls();
// One received datagram: n bytes in the buffer b, from the IPv4 address and
// port (network order); more when datagrams of the same receive pass wait
// behind it (udp_end_pass ends the pass). b belongs to the transport
// afterwards.
void udp_on_datagram(MsgBuff* b, size_t n, uint32_t from_ip, uint16_t from_port, uint64_t now, bool more = false);
// One round of the maintenance thread at tick now.
void udp_maint_round(uint64_t now);
// The send control's retransmission timeout and acknowledged-through of
// (node, gate), and the receive control's delivered-through.
int udp_rto(uint16_t node, int gate);
uint32_t udp_acked(uint16_t node, int gate);
uint32_t udp_delivered(uint16_t node, int gate);
// Sets the window of every send control (tests of a full window).
void udp_set_window(int win);
