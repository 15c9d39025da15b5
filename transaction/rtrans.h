// Proxy transactions and the remote-transaction control messages (message
// kind 24): the proxy table that finds this node's proxy of a root
// transaction of another node, the binding of a serving thread to it, the
// root's stubs (the nodes that hold its proxies or acknowledged its replica
// data), the control actions with their sending, the per-line queues on the
// receiving node and their server threads.
#pragma once

#include <cstdint>


struct TransCtl;
struct MsgBuff;

// The control message: the 24-byte header, then these fields (56 bytes).
#pragma pack(push, 1)
struct MsgRTrans {
    uint8_t head[24];
    int32_t action;
    int32_t arg;
    int32_t thread_id;
    int32_t pad;
    uint64_t tid;
    uint64_t commit_clock;
};
#pragma pack(pop)
static_assert(sizeof(MsgRTrans) == 56, "control message");

// The actions. An acknowledgement (12) carries 1, or the negated error index
// of a proxy commit that failed after its proxy left the table (the root
// raises it).
enum {
    RTRANS_PREPARE = 1,
    RTRANS_COMMIT = 2,
    RTRANS_CREATE_SP = 3,
    RTRANS_RELEASE_SP = 4,
    RTRANS_ROLLBACK = 5,
    RTRANS_ROLLBACK_SP = 6,
    RTRANS_ROLLBACK_CMD = 7,
    RTRANS_CHECK_ROOT = 8,
    RTRANS_ABORT = 9,
    RTRANS_REPORT_ROOT = 10,
    RTRANS_REPORT_PROXY = 11,
    RTRANS_ACK = 12,
    RTRANS_MODI_ACK = 13,
    RTRANS_LINE_MAX = 32
};

// A remote stub: a node that holds a proxy of a transaction, or a change-log
// node that must confirm its commit. State: 0 nothing outstanding, 1 a
// message awaits its acknowledgement, 2 acknowledged.
//
// A root's stub also records whether the node can be left out of the
// prepare round (send_rtrans_prepares): by_changes is set while everything
// that reached the node for the transaction was a replica change the root
// asked the node to be prepared with (flagged, acknowledgements asked) or a
// let change, which makes no proxy; prepped counts the acknowledgements
// that said the node's proxy is prepared. Anything else (a row call, a pipe
// or job, a change another node made or one not flagged, a stub made
// without a word of its use) clears by_changes for good; a stub an
// acknowledgement made before the answer that names its node keeps it
// only when the acknowledgement says prepared (it stands for a flagged
// change, which the answer then counts). A zeroed stub is prepared as ever.
struct RStub {
    RStub* next;
    uint16_t node;
    uint16_t state;
    uint8_t by_changes;
    uint32_t flagged;
    uint32_t prepped;
};

// What reached a stub's node (create_rtrans_stub_as).
enum StubUse {
    STUB_PROXY = 0,       // work that may leave a proxy there to prepare
    STUB_LET = 1,         // a let change: no proxy made by it
    STUB_PREPARE_WITH = 2 // a replica change flagged to prepare with it
};

extern int32_t rtrans_line_num;

// Proxy table and lines; starts one server thread per line.
void init_trans_proxy(int proxy_hash_size, int line_count);
void send_rtrans_ctl(uint16_t node, uint64_t tid, int action, int arg, int thread_id);
// Serves a control message: an acknowledgement is counted by the
// delivering thread, and so is the prepare of a proxy with nothing left to
// run while its line is idle (rtrans_in_place_num counts those); any other
// goes to its line.
void deliver_rtrans_msg(MsgBuff* m);
extern int64_t rtrans_in_place_num;
// The redo writer hands back a proxy whose deferred (strict) commit record
// is on disk; its line's thread ends it and acknowledges.
void on_rtrans_commited(TransCtl* ctl);
// Task type 24: a rollback action (5, 6, 7) and the messages of the same
// transaction that arrived behind it.
void rtran_rollback_handler(MsgBuff* m);

// ---- the root's side ----
// A node that control messages go to: listed and alive (this node serves
// itself, the own-node road).
bool rtrans_node_alive(uint16_t node);
// Posts action to every stub of the transaction's rstubs whose node is
// alive (counted in rtrans_sent before any is posted; no lock is held while
// posting). wait_rtrans_acks then sleeps (wait kind 24) until rtrans_done
// reaches rtrans_sent; a kill ends the wait with ERR_ABORT unless the
// transaction's commit was posted (mark_commit_posted).
void send_rtrans_ctls(TransCtl* ctl, int32_t action, int32_t arg);
void wait_rtrans_acks(TransCtl* ctl);
// Before a wait for acknowledgements sleeps (the controls' or, replica
// true, the copies' or a stub node's death): looks for their end first
// (look_before_sleep), since an answer that comes within LOOK_US costs less
// than the sleep and the wake-up. Whether to look follows the thread: a
// look that missed makes its next wait sleep at once, a sleep that the
// answers ended within LOOK_US of its start (ack_slept_since) turns the
// look on again. True when the look saw the end.
bool look_for_acks(TransCtl* ctl, bool replica);
void ack_slept_since(int64_t start);
// Records node as holding a proxy of ctl (or having replica data to
// acknowledge) unless it is this node or already recorded, and adds
// expected to the replica acknowledgements the commit waits for.
void create_rtrans_stub(TransCtl* ctl, uint16_t node, int32_t expected);
// The same, saying what reached the node (StubUse): a flagged change
// counts its expected acknowledgements in the stub's flagged.
void create_rtrans_stub_as(TransCtl* ctl, uint16_t node, int32_t expected, StubUse use);
// A row call to node that asked its proxy there to be prepared with the
// call (asked: counted in the stub's flagged before the call leaves) and
// whose answer said it is (said: counted in prepped). The stub exists.
void count_stub_prepare(TransCtl* ctl, uint16_t node, bool asked, bool said);
// Whether the running thread's change, about to be sent to the copies,
// asks them to be prepared with it: a root of this node under the
// global-timestamp model whose transaction commits with the command under
// way (an autocommit statement), for its first PREPARE_WITH_MAX changes
// (a long statement's later changes go without, so that the copies are not
// held prepared, making their readers wait, for the statement's whole
// run). Counts the change when it does; a call of several changes (a
// multi-row call) counts them all and asks only while all lie within the
// first PREPARE_WITH_MAX.
bool root_prepares_with_change(TransCtl* ctl, int32_t changes = 1);
enum { PREPARE_WITH_MAX = 64 };
// The copy's side: the bound proxy p applied a change; asked: the change
// was flagged. Flagged, and with nothing left to run (no participants, no
// deferred check or command callback), p is marked prepared as the prepare
// round would (the acknowledgement then says so: true). Not flagged, a
// proxy prepared so by an earlier change is no longer: its root prepares
// it in the round.
bool proxy_prepared_with_change(TransCtl* p, bool asked);
// The prepare round of a root's commit: action 1 to every live stub but
// those left out (RStub: by_changes, and every flagged acknowledgement
// said prepared), which count as acknowledged; rtrans_prep_skip_num counts
// the stubs left out.
void send_rtrans_prepares(TransCtl* ctl, int32_t arg);
extern int64_t rtrans_prep_skip_num;
// Whether node holds a stub of ctl (a proxy or replica data to
// acknowledge), under its operation lock.
bool has_rtrans_stub(TransCtl* ctl, uint16_t node);
// Whether node holds a stub of ctl whose last control it acknowledged.
bool rtrans_stub_acknowledged(TransCtl* ctl, uint16_t node);
// Gives a root's remote stubs back to the pool (under its operation lock).
void drop_rtrans_stubs(TransCtl* ctl);
// Acknowledgement 12 from node for root tid: counts only for a stub of that
// node that awaits one (state 1); arg other than 1 is a proxy's failure.
void on_proxy_resp(uint16_t node, uint64_t tid, int32_t arg);
// Root side of action 13.
void on_modi_srv_resp(uint16_t node, uint64_t tid);
// One replica acknowledgement of transaction tid's data-sync messages;
// prepared: it said the node's proxy is prepared (counted in the stub).
void on_dsync_resp(uint16_t node, uint64_t tid, bool prepared = false);
// A change-capture server node resumed: every active root of this node
// gets a modify stub for it.
void add_modi_srv_stub(uint16_t node);
// Action 8 at the root: when no active root tid has a stub of proxy_node,
// tells that node to abort its proxy (action 9).
void check_rtrans_alive(uint16_t proxy_node, uint64_t tid);

// ---- the proxy's side (a root of another node) ----
// Binds the running thread to the transaction of a remote request: the root
// itself when root_node is this node (nothing when it is not active), else
// the proxy of (root_node, root_tid), made when missing.
void touch_proxy_trans(uint16_t root_node, uint64_t root_tid, uint64_t outer_root_tid, int savepoint_level,
                       uint32_t command_id, int iso_level, bool begin_read_only, bool command_read_only,
                       uint64_t snap_clock);
// The proxy-table half of touch_proxy_trans, whatever the root's node (the
// own-node road of the tests makes a proxy of a root here with it).
void touch_table_proxy(uint16_t root_node, uint64_t root_tid, uint64_t outer_root_tid, int savepoint_level,
                       uint32_t command_id, int iso_level, bool begin_read_only, bool command_read_only,
                       uint64_t snap_clock);
// A proxy that serves one committed, non-locking read request at read
// committed or below and ends with it: made outside the table (so that two such requests of one root at
// once never share it), bound to the running thread, begun read only with
// the request's snapshot clock. Its root keeps no stub of it, so the root's
// commit posts nothing to this node. end_read_proxy ends it, rebinds the
// thread to its own block and gives the block back; it never raises (a
// proxy that wrote or locked anything, which a read request cannot, is
// rolled back and traced).
TransCtl* begin_read_proxy(uint16_t root_node, uint64_t root_tid, int savepoint_level, uint32_t command_id,
                           int iso_level, uint64_t snap_clock);
void end_read_proxy(TransCtl* p);
// touch_table_proxy makes no proxy of a root whose node is dead here (a
// request queued before the death and served after it): it raises 1125
// instead. Whether the running thread's last such raise was that refusal,
// cleared by the asking (a replica change refused so is no change the copy
// missed: its root never committed, since a commit waits for every copy).
bool take_dead_root_refusal();
// The root ids of node n's proxies in this node's table, read bucket by
// bucket under each bucket's mutex (the death's sweep: a proxy being made
// is either seen here or refused); their number.
template <class T> struct XVector;
int proxies_of_node(uint16_t n, XVector<uint64_t>& out);
// Like touch_table_proxy but never makes a proxy: false when none exists,
// or when the request was delivered before its root's node last went.
bool try_touch_proxy_trans(uint16_t root_node, uint64_t root_tid, int savepoint_level, uint32_t command_id,
                           int iso_level, bool begin_read_only, bool command_read_only, uint64_t snap_clock);
// The proxy of (root_node, root_tid), null when none (the pointer is only a
// hint once the bucket mutex is released).
TransCtl* find_proxy_trans(uint16_t root_node, uint64_t root_tid);
// Rebinds the running thread to its own block.
void rebind_own_trans();
// Control actions on the proxy of (n, t); each acknowledges but abort.
void prepare_proxy_trans(uint16_t n, uint64_t t);
void commit_proxy_trans(uint16_t n, uint64_t t, bool strict, uint64_t commit_clock);
// Commits the bound proxy; false when its acknowledgement waits for the
// deferred (strict) commit record.
bool commit_proxy_trans(TransCtl* ctl, bool strict);
void abort_proxy_trans(uint16_t n, uint64_t t);
// A root that dies while it posts its commit leaves some of its proxies
// committed and others not; the survivors end them alike. Whether this
// node committed its proxy of (n, t), with the commit clock it used (the
// other survivors' question, remote call 16 with a root node).
bool proxy_commit_seen(uint16_t n, uint64_t t, uint64_t* clock);
// Ends this node's proxy of the dead root (n, t): committed with the same
// clock when one of the peers committed its own proxy of it, else rolled
// back. True when it committed; false too when there is no such proxy.
bool end_dead_root_proxy(uint16_t n, uint64_t t, const uint16_t* peers, int npeers);
// A root (or a proxy with participants of its own) whose commit is posted:
// this node remembers it among its own last commits with proxies, so that
// a proxy's node that restarts while the cluster runs can ask whether its
// unfinished proxy's root committed (call 16 naming this node as the
// root's: proxy_commit_seen answers from the same remembering).
void note_root_commit(uint64_t tid, uint64_t clock);
// Node n's death is handled here: the commits remembered of its roots are
// dropped at its next run's first proxy commit (its root ids may repeat).
void proxy_commits_stale(uint16_t n);
void rollback_proxy_trans(uint16_t n, uint64_t t);
void rollback_proxy_trans_cmd(uint16_t n, uint64_t t, uint32_t cid);
void proxy_create_savepoint(uint16_t n, uint64_t t, int level);
void proxy_release_savepoint(uint16_t n, uint64_t t, int level);
void rollback_proxy_trans_to(uint16_t n, uint64_t t, int level);
// Ownership reports for the global deadlock check (actions 10 and 11).
void report_mtrans_res(uint16_t waiter_node, int thread_id, uint16_t asking_node, uint64_t tid);
void report_xtrans_res(uint16_t waiter_node, int thread_id, uint16_t root_node, uint64_t root_tid);

// Stubs come from one shared pool and go back to it; never freed.
RStub* take_rstub();
void give_rstubs(RStub* list);
// Waits (kind 25) until every change-log node that got the commit control
// has acknowledged it, then gives the stubs back.
void wait_modify_finish(TransCtl* ctl);
