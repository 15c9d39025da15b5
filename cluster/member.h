// Cluster membership: the handshake that admits a node, heartbeats and gate
// probes with death detection, the cluster barriers, joining and halting,
// the propagation of a node's death and the recovery every survivor runs,
// and the processing-element table.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "runtime/seam.h"

struct MsgBuff;

enum {
    CLU_PROTO_VERSION = 25001,
    ERR_CLU_NODE_LOST = 1125,  // "a cluster node failure made the task fail"
    BARR_START = 0,            // the phases of a cold start
    BARR_JOIN = 1,
    BARR_DEAD = 2,             // node-death recovery
    NODE_CODE_DEAD = 3,        // node-state notice: the node is dead
    NODE_CODE_RECOVER = 4,     // node-state notice: run the recovery
    // A handshake answer: not admitted for now, the masters of a running
    // cluster do not reach each other; the joining node asks again.
    SHAKE_MASTERS_APART = -5,
};

// The cluster's stage as this node knows it (0 before the handshake, 1
// forming, 2 running), this node's own stage (0 not joined, 1 joined, 2
// database open, 3 running) and the last handshake answer (0 none, 1 or 2
// admitted, -2 version differs, -3 MSG_SIZE differs, -4 transaction model
// differs, SHAKE_MASTERS_APART not admitted for now).
extern int32_t clu_proc_stage;
extern int32_t my_proc_stage;
extern int32_t tmp_clu_stage;
// Guards PE_TAB and PE_NUM; prefers writers.
extern pthread_rwlock_t pe_op_rwlock;

// Start-up steps: the processing-element lock, the barrier slots, the
// lost-node queue and thread, the handlers of the membership kinds.
void init_clu_pe();
void init_clu_barr();
void init_clu_lost();
// The cluster maintenance thread (heartbeats, gate probes, death detection).
void start_clu_maint();

// The handshake of a starting node; ends the process with status 3 when the
// master refuses it.
void udp_handshake();
// Returns when every alive node has reached barrier number n (0 to 2).
void cluster_barrier(int n);
// Joins the cluster (handshake, barrier 1, configuration, PE table).
void join_cluster();
// Fetches the node table from the active master (pipe operation 58).
void poll_cluster_config();
// Cluster-wide stop: every alive node stops with status 1 (restart) or 3.
void halt_cluster(bool first_option, bool immediate);

// A master marks node dead (state 3) and calls this; the survivors each run
// on_node_dead in step through barrier 2.
void report_node_lost(uint16_t node);
void broadcast_node_state_msg(uint16_t node, int code);
void on_node_dead(uint16_t node);
// Releases the threads waiting for dead nodes (every 20 ms while a death is
// handled).
void node_dead_proc_aux();
// Ends every call, pipe and batch wait on node with its death: run where the
// death is declared (the master's judgement, a death notice, the recovery's
// first step), so that no wait on a dead node outlives the declaration, even
// one inside another death's recovery or before the release thread runs.
void release_node_waiters(uint16_t node);

// The processing-element table.
void build_pe_tab();
void rebuild_pe_tab();
// A copy of the table (PE_NUM elements) in the current memory context.
struct PE;
PE* dump_pe_tab();

// The gather nodes of change capture; more than 2 ends the start (status 3).
void build_modi_node_tab();

// Counts a declared death once per incarnation of the node (deading_num);
// false when it was counted already.
bool count_node_death(uint16_t node);
bool node_alive(int32_t id);
// Whether this node may read its own copies that are not sure to be
// current. Not while it may have missed changes: its membership rounds
// stopped for pause_gap_ms() or longer (the process was paused or starved;
// the copies' majors may have gone on without it, or their changes wait
// unread), and from such a gap until a heartbeat heard after it plus
// PAUSE_SETTLE_MS, time for what waited in its sockets to be applied or for
// a notice of its death to stop it. Reads then go to the major copies.
LM_UP bool copies_current();
enum { PAUSE_GAP_MS = 2500, PAUSE_GAP_SHORT_MS = 1500, PAUSE_SETTLE_MS = 3000 };
// The gap between two rounds that counts as standing still: PAUSE_GAP_MS,
// or PAUSE_GAP_SHORT_MS with a node_dead_delay of 1, where the active
// master declares a node dead 2 s after its last heartbeat came: a pause
// of 2 to 2.5 s then ended with this node declared dead, its copies left
// behind, and no gap noticed (it read an older value than one acknowledged
// meanwhile).
int64_t pause_gap_ms();
// The lease of a node on its own data, at now (the monotonic milliseconds
// of member_clock_ms). A node that is no master: lapsed when no master that
// counts it alive has answered it for node_dead_delay even ticks less one
// (node_dead_delay 3 or more), before the active master can have declared
// it dead; the standby likewise, on the active master's answers to its
// numbered probes. The active master with a standby alive: lapsed when the
// standby has answered none of its numbered probes sent in the last
// node_dead_delay even ticks less one (node_dead_delay 3 or more; below,
// node_dead_delay + 4), before the standby can have taken over; with a
// delay of 3 or more it is held up to node_dead_delay + 4 while another
// node holds it (partner_judgement_due), the standby then unable to take
// over before its old limit.
// Lapsed, it serves no client statement and reads no copy of its own
// (copies_current, wait_member_current) until it is answered again, or it
// learns it was replaced and stops (status 2) to rejoin.
bool lease_lapsed(int64_t now);
int64_t member_clock_ms();
// Before a client's statement: a node that stood still serves none until a
// node that counts it alive has been heard PAUSE_SETTLE_MS or more after
// the gap (a master answers only the nodes it counts alive; what waited in
// the sockets through the pause is older), or none is alive in its view. Its own major copies too may be
// behind: the others may have declared it dead and moved them. Declared
// dead, it hears no one and stops (status 2) meanwhile; ERR_CLU_NODE_LOST
// when neither happened within the time its death detection takes.
LM_UP void wait_member_current();
// What membership asks of the layers above it (cluster/node_dead.cpp): a
// gather node still joining, and the local count of active sessions.
bool gnode_joining();
int32_t local_act_sessions();
// The open (db, user not both 0) or active (both 0) sessions of this node.
int32_t local_sessions(int32_t db, int32_t user);
// This node's load for operation 3.
struct NodeLoad local_node_load();
// A joined node's first notice: the encryptors and the node table from the
// master.
void poll_joined_node_state();
// stosrv_rnum from the storage list and the node states.
void recount_storage_nodes();
// Re-resolves the host names of a node's gates.
void reload_domain_ip(int32_t id);
// The multi-node operations other layers own (46, 48), registered at start.
void register_upper_rmc_ops();
// Hands a pause or resume request to the change-capture write-lock thread;
// false when change capture is not linked.
bool deliver_wlock_upper(MsgBuff* req);

// ---- for tests ----
// One round of the maintenance thread at its tick t.
void clu_maint_round(int64_t t);
// Whether the standby's judgement of its active master id is due at this
// round's count: past limit (node_dead_delay + 5), or past node_dead_delay
// when every other node it counts alive said within the last rounds that
// it has not heard the active master for node_dead_delay less one periods
// (node_dead_delay 3 or more).
bool standby_judgement_due(int32_t id, int32_t limit);
// Whether the active master's judgement of its standby id is due at this
// round's count: past node_dead_delay, and (node_dead_delay 3 or more, with
// a node alive that is no master) only while such a node holds it:
// says in its latest heartbeat that it still hears it, within the bound
// that leaves the standby no take-over at the delay meanwhile.
bool partner_judgement_due(int32_t id);
// The hold a node that is no master puts in its heartbeat to the active
// master now (0: none).
uint16_t member_hold_report();
// The number of the standby's last ask to the other nodes (0: none).
uint32_t standby_ask_sent();
// The number of a master's last probe to its partner (0: none).
uint16_t partner_probe_sent();
// Where a master's lease runs from (partner_answered_ms).
int64_t partner_lease_start();
// The handlers of the membership kinds.
void on_msg_port_detect(MsgBuff* m);
void on_msg_port_res(MsgBuff* m);
void on_msg_heart_detect(MsgBuff* m);
void on_msg_heart_beat(MsgBuff* m);
void on_msg_handshake(MsgBuff* m);
void on_msg_shake_ack(MsgBuff* m);
void on_msg_stat_notify(MsgBuff* m);
void on_msg_barr_in(MsgBuff* m);
void on_msg_barr_out(MsgBuff* m);
void on_msg_halt_notify(MsgBuff* m);
void on_msg_halt_request(MsgBuff* m);
// Even ticks of silence after which a node that is no master stops itself
// (status 2): neither master answers its liveness probes, so it was
// declared dead or is cut off.
int32_t master_silence_limit();
