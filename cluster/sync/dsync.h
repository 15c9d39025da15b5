// Replica data synchronisation: the dsync message (kind 62) that carries one
// physical change of a store's major copy to its other copies and to the
// nodes building a duplicate of it, the acknowledgement (kind 63), the
// sending frame that every sync_ sender builds its message with, the
// reader its receiver decodes it with, and the lines and data-sync threads
// that apply what arrives, store by store in the major copy's order.
//
// A sender (sync_heap_insert, sync_store_ctl, ...) runs on the node of the
// major copy inside the storage unit's serialisation of the store:
//
//     SyncWriter w(store, SYNC_OP_..., txn, ack);
//     if (!w.sending()) return;       // no copy or duplicate node to tell
//     w.trans_id();                   // transactional ops
//     w.u2(block); w.u2(slot); w.row(image, len); ...
//     w.post();
//
// A receiver (_sync_...) is called by the data-sync thread with the merged
// message and its length; it reads with SyncReader, whose every read is
// checked against that length (a short or malformed payload raises
// ERR_DATA_FORMAT, level 7, and the thread takes its error path: the copy is
// marked broken, SYNC_ERR traced, the sender still acknowledged).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cluster/msg.h"

struct Block;
struct Store;
struct Thd;
struct TransCtl;

// Kind 61, the system sync message, relays ALTER CLUSTER (sql/ddl_cluster.h).
enum {
    MSG_DSYNC = 62,      // a change of a store's major copy
    MSG_DSYNC_ACK = 63,  // its acknowledgement
};

// Op numbers of kind 62 (bits 0-14 of the op field; bit 15 asks for an
// acknowledgement). 0, 1, 5 and 11 to 15 are not used by kind 62; op 1 is
// the ALTER CLUSTER change of kind 61; op 2 is the barrier marker, which
// never leaves its node and is never decoded from a received message. A
// reader that does not know an op (57 before the runs) drops the message
// without an acknowledgement, so the sender's commit never counts it.
enum SyncOp {
    SYNC_OP_ALTER_SYSTEM = 1,
    SYNC_OP_BARRIER = 2,
    SYNC_OP_STORE_CTL = 3,
    SYNC_OP_BLOCK_DATA = 4,
    SYNC_OP_HEAP_INSERT = 6,
    SYNC_OP_HEAP_INSERT_OV = 7,
    SYNC_OP_HEAP_UPDATE = 8,
    SYNC_OP_HEAP_REPLACE = 9,
    SYNC_OP_HEAP_DELETE = 10,
    SYNC_OP_HEAP_IMPORT = 16,
    SYNC_OP_HEAP_IMPORT_OV = 17,
    SYNC_OP_SET_SEQ_VAL = 18,
    SYNC_OP_BTLET_INIT = 19,
    SYNC_OP_BTLET_CONVERT_FORMAT = 20,
    SYNC_OP_BTLET_INSERT = 21,
    SYNC_OP_BTLET_SPLIT_INSERT = 22,
    SYNC_OP_BTLET_SPLIT1 = 23,
    SYNC_OP_BTLET_SPLIT2 = 24,
    SYNC_OP_BTLET_DELETE = 25,
    SYNC_OP_LOB_ALLOC_INFO = 52,
    SYNC_OP_LOB_INIT_META = 53,
    SYNC_OP_LOB_SAVE_CTL = 54,
    SYNC_OP_LOB_SET_IDX = 55,
    SYNC_OP_LOB_WRITE_DATA = 56,
    SYNC_OP_BMPLET_INIT = 26,
    SYNC_OP_BMPLET_INSERT = 27,
    SYNC_OP_BMPLET_SPLIT_INSERT = 28,
    SYNC_OP_BMPLET_SPLIT1 = 29,
    SYNC_OP_BMPLET_SPLIT2 = 30,
    SYNC_OP_BMPLET_SET_BIT = 31,
    SYNC_OP_BMPLET_CLR_BIT = 32,
    SYNC_OP_FTLET_INIT = 33,
    SYNC_OP_FTLET_INSERT_ROW = 34,
    SYNC_OP_FTLET_APPEND_ITEM = 35,
    SYNC_OP_FTLET_INSERT_ITEM = 36,
    SYNC_OP_FTLET_SPLIT_INSERT = 37,
    SYNC_OP_FTLET_SPLIT1 = 38,
    SYNC_OP_FTLET_SPLIT2 = 39,
    SYNC_OP_FTLET_DELETE_ITEM = 40,
    SYNC_OP_RT_INIT = 41,
    SYNC_OP_RT_INSERT = 42,
    SYNC_OP_RT_SET_BOUND = 43,
    SYNC_OP_RT_SPLIT = 44,
    SYNC_OP_IOT_INIT = 45,
    SYNC_OP_IOT_INSERT = 46,
    SYNC_OP_IOT_SPLIT_INSERT = 47,
    SYNC_OP_IOT_UPDATE = 48,
    SYNC_OP_IOT_DELETE = 49,
    SYNC_OP_IOT_IMPORT = 50,
    SYNC_OP_IOT_SPLIT_IMPORT = 51,
    // A run of row inserts (op 6's rows, each acknowledged with the run),
    // one transaction's, in the order they were made (SyncRunScope).
    SYNC_OP_HEAP_INSERT_RUN = 57,
    SYNC_OP_MAX = 57,
};
enum : uint16_t { SYNC_ACK_BIT = 0x8000, SYNC_OP_MASK = 0x7FFF };

// The datagram header's kind-specific field (MsgHead::kind_spec), which the
// dsync message and its acknowledgement otherwise leave 0 and a receiver
// that does not know these bits ignores:
//   kind 62, SYNC_SPEC_PREPARE: the root asks the copy to be prepared with
//     this change (its autocommit statement commits next); the copy marks
//     its proxy prepared once the change is applied, when nothing is left
//     to run there (proxy_prepared_with_change, transaction/rtrans.h);
//   kind 63, SYNC_SPEC_PREPARED: the acknowledged change left the proxy
//     prepared, so the root leaves the node out of its prepare round when
//     every change it flagged there was so acknowledged. An acknowledgement
//     without it (a failed apply, a proxy with work left, a node that does
//     not know the bit) keeps the node in the round;
//   both kinds, SYNC_SPEC_WAITER: the acknowledgement goes to a sender's
//     own wait on the acknowledgement node (SyncCopyWait; the token is the
//     wait's), not to a transaction.
enum : uint16_t { SYNC_SPEC_PREPARE = 0x0001, SYNC_SPEC_PREPARED = 0x0001, SYNC_SPEC_WAITER = 0x0002 };

#pragma pack(push, 1)
// The dsync message viewed through its 56-byte header; the payload starts
// at byte 56. Every buffer of a chain repeats the header with its own
// length; the copies for mirror 2 and duplicates change the target store
// number in their first buffer only.
struct MsgSync {
    MsgHead head;        // kind 62; len = 56 + the payload bytes of this buffer
    uint16_t ack_node;   // transactional ops: R_NODE of the sender's transaction
    uint16_t op;         // bits 0-14 op, bit 15 acknowledgement asked for
    uint32_t cursor;     // payload cursor: 0 as sent, advanced by the reader
    uint32_t gsto_no;    // global store of the changed store
    uint32_t targ_sto;   // the copy's local store number, 0 for a duplicate node
    uint64_t src_lsn;    // the major store's change number when built
    uint64_t token;      // transactional ops: R_TRANSID of the sender's transaction
    uint8_t* payload() { return (uint8_t*)this + sizeof(MsgSync); }
};
static_assert(sizeof(MsgSync) == 56, "dsync header");

// The acknowledgement: the token of the acknowledged message. The
// acknowledging node is the header's source.
struct MsgSyncAck {
    MsgHead head;        // kind 63, len 32
    uint64_t token;
};
static_assert(sizeof(MsgSyncAck) == 32, "dsync acknowledgement");

// The identity of the sender's current transaction, carried by every
// transactional op (at the start of the heap and LOB payloads). A receiver
// hands its fields, R_NODE first, to touch_proxy_trans (transaction/rtrans.h).
struct SyncTransId {
    uint64_t r_tid;      // R_TRANSID
    uint64_t parent_tid; // R_TRANSID of the transaction it is nested in, 0 none
    uint16_t r_node;     // R_NODE
    int16_t sp_level;    // savepoint level
    uint32_t curr_cid;   // CURR_CID
    int16_t iso_level;
    uint8_t ro_begin;    // the transaction began read only
    uint8_t ro_cmd;      // the command is read only
    uint64_t snap_clock;
};
static_assert(sizeof(SyncTransId) == 36, "transaction identity");
#pragma pack(pop)

// The last sync targets of the running thread: what its last sender chose.
// A remote row operation made for another node returns it to the caller,
// whose transaction learns which nodes received the change.
struct SyncTargets {
    uint8_t count;       // 0 to 2
    uint16_t nodes[2];   // 0 when there is no such target
    uint64_t dup_mask;   // transactional senders only
    // Kept beside them and cleared by every sender; nothing reads them.
    uint8_t x_count;
    uint16_t x_nodes[2];
};
SyncTargets& last_sync_targets();

// The acknowledgements a thread serving a remote request asked for while
// the tally was open on it (SyncTallyScope): per node, the transactional
// messages sent there (touched) and the acknowledgements asked of it. Such
// a thread acts in another node's transaction, whose root alone counts the
// acknowledgements (they go to its node): a request that makes many changes
// hands the tally back, and the root adds it to what its commit waits for.
struct SyncTally {
    uint64_t touched;      // bit n - 1: node n got a transactional message
    uint32_t asked[64];    // asked[n - 1]: acknowledgements asked of node n
};
// The running thread's open tally, or null.
SyncTally* sync_tally();
// Adds one message to node n (and, with ack, one asked acknowledgement) to
// the open tally; nothing without one.
void sync_tally_add(uint16_t node, bool ack);
// Opens a cleared tally on the running thread for its lifetime (an outer
// one is put back after it).
struct SyncTallyScope {
    SyncTallyScope();
    ~SyncTallyScope();
    SyncTally tally;
    SyncTallyScope(const SyncTallyScope&) = delete;
    SyncTallyScope& operator=(const SyncTallyScope&) = delete;

  private:
    SyncTally* outer_;
};

// A let change that a thread makes for a transaction rooted on another node
// (the let row calls 91 and 92): while the scope lives, the let senders
// that ask for an acknowledgement have it go to that root (node, id), and
// the open tally (SyncTallyScope) records what was asked, which the reply
// hands back to the root.
struct SyncAckToScope {
    SyncAckToScope(uint16_t node, uint64_t tid);
    ~SyncAckToScope();
    SyncAckToScope(const SyncAckToScope&) = delete;
    SyncAckToScope& operator=(const SyncAckToScope&) = delete;

  private:
    uint16_t node_;
    uint64_t tid_;
};

// A row call its root asked to be prepared with (RFC_SPEC_PREPARE,
// cluster/rfc_row.h): while the scope lives, the serving proxy's row
// changes ask their copies to be prepared with them too.
struct SyncPrepareWithScope {
    explicit SyncPrepareWithScope(bool on);
    ~SyncPrepareWithScope();
    SyncPrepareWithScope(const SyncPrepareWithScope&) = delete;
    SyncPrepareWithScope& operator=(const SyncPrepareWithScope&) = delete;

  private:
    bool outer_;
};

// A plain copy's run of changes that each found it below the number they
// carry (cluster/sync/dsync_line.cpp says why that means a lost change and
// which changes are judged). changes 0: no run.
struct CopyShortRun {
    uint32_t gsto_no = 0;
    int64_t since = 0;     // seconds of the run's first change
    uint32_t changes = 0;  // its changes
    uint64_t least = 0;    // its smallest shortfall
    uint64_t after = 0;    // the copy's number after its last change
};
const int64_t COPY_SHORT_SECS = 60;
const uint32_t COPY_SHORT_CHANGES = 20;
// One judged change applied to a plain copy of global store gsto_no: the
// copy's number before and after it, the number it carried, the time in
// seconds; steps: a change of one or more steps (a let's split), else of
// one. A change that finds the copy level or ahead, or that did not move it
// by its steps alone, ends the run; a run cut by a move of the copy's own
// (after the last change, before this one) or of another store begins
// anew. True when the run has lasted COPY_SHORT_SECS and
// COPY_SHORT_CHANGES: the copy lost a change.
bool copy_short_step(CopyShortRun& r, uint32_t gsto_no, uint64_t before, uint64_t after, uint64_t src_lsn,
                     int64_t now, bool steps = false);

// ---- the sending frame ----

// Builds one dsync message of a store's major copy and posts it to every
// qualifying copy (mirror nodes alive and not in copy state 3) and, for
// transactional ops and those built with dups, to every node of the
// store's duplicate mask.
// Transactional ops add the nodes to the transaction's RSTUBS and count the
// acknowledgement asked for in WANT_SYNC. Fixed-width fields never straddle
// two buffers; byte strings continue in new buffers as far as they need.
class SyncWriter {
public:
    // dups: a non-transactional op that the nodes building a duplicate of
    // the store must see as well (a duplicate that missed it would differ
    // from the major copy); transactional ops always reach them.
    // ack without txn: a change that carries no transaction (a let page's)
    // but that the running transaction made; its copies acknowledge it to
    // that transaction's root, whose commit waits for them as for its
    // rows, so that no copy can take over as the major copy without a
    // change whose commit was acknowledged (a root of this node, or the
    // root a SyncAckToScope names; with neither nothing is asked).
    SyncWriter(Store* s, int op, bool txn, bool ack, bool dups = false);
    ~SyncWriter();  // releases a chain that was not posted
    SyncWriter(const SyncWriter&) = delete;
    SyncWriter& operator=(const SyncWriter&) = delete;

    // False when nothing is to be sent (the writer then holds no buffer).
    bool sending() const { return first_ != nullptr; }

    void u1(uint8_t v) { fixed(&v, 1); }
    void u2(uint16_t v) { fixed(&v, 2); }
    void u4(uint32_t v) { fixed(&v, 4); }
    void u8(uint64_t v) { fixed(&v, 8); }
    void i2(int16_t v) { fixed(&v, 2); }
    void i4(int32_t v) { fixed(&v, 4); }
    void i8(int64_t v) { fixed(&v, 8); }
    // A byte string, cut at any byte over as many buffers as it needs.
    void bytes(const void* p, uint32_t n);
    // A row image: u16 length, then the bytes (n must be at most 65535).
    void row(const void* p, uint32_t n);
    // The 36-byte identity of the running thread's current transaction.
    void trans_id();
    // Closes the chain and posts it and its copies; the writer is spent.
    void post();

    int targets() const { return tcount_; }
    uint16_t target(int i) const { return i >= 0 && i < tcount_ ? tnodes_[i] : 0; }

    // Asks every target to acknowledge the message to wait (SyncCopyWait)
    // on this node instead of a transaction; called before the payload, so
    // that every buffer repeats it.
    void ack_to_wait(uint64_t token);

    // For a message kept open over several changes (a run): whether n more
    // payload bytes still fit the first buffer, whether the store's
    // mirrors and duplicate nodes would still choose this writer's targets,
    // the payload offset the next field takes, and a u16 written again at
    // payload offset at of the first buffer (the run's count).
    bool fits(uint32_t n) const;
    bool same_targets(const Store* s) const;
    uint32_t at() const { return cursor_; }
    void patch_u2(uint32_t at, uint16_t v);

    // The closed chain and the targets it goes to, taken out of the writer
    // (spent afterwards): a run closed under its lock is posted after it.
    struct Posting {
        MsgBuff* built = nullptr;
        int tcount = 0;
        uint16_t tnodes[2] = {0, 0};
        uint32_t tstores[2] = {0, 0};
        uint64_t dup_mask = 0;
        Posting() = default;
        Posting(Posting&& o) noexcept;
        Posting& operator=(Posting&& o) noexcept;
        ~Posting();  // releases a chain that was not sent
        void send();  // as post() sends; the posting is spent
    };
    Posting close();

private:
    void fixed(const void* p, uint32_t n);
    void next_buffer();
    MsgSync* cur() { return (MsgSync*)cur_->data(); }

    Store* s_;
    bool txn_;
    MsgBuff* first_ = nullptr;
    MsgBuff* cur_ = nullptr;
    uint32_t cursor_ = 0;
    int tcount_ = 0;
    uint16_t tnodes_[2] = {0, 0};
    uint32_t tstores_[2] = {0, 0};
    uint64_t dup_mask_ = 0;
};

// A sender's own wait for the copies to apply a change it posts (the store
// control that ends a let's bulk build, which nothing else acknowledges):
// the message asks each target's acknowledgement with SYNC_SPEC_WAITER and
// the wait's token (SyncWriter::ack_to_wait), and the acknowledgement
// counts here, only from a node the wait asked. A copy's line applies a
// store's changes in the order they were posted, so its acknowledgement
// says that it applied every change of the store posted before.
struct SyncCopyWait {
    SyncCopyWait();   // linked, with a token of its own
    ~SyncCopyWait();  // unlinked
    uint64_t token() const { return token_; }
    void ask(uint16_t node);
    // Waits until every asked node answered or is not alive, at most ms;
    // the asked nodes alive that did not answer (bit n - 1: node n).
    uint64_t wait(int64_t ms);
    SyncCopyWait(const SyncCopyWait&) = delete;
    SyncCopyWait& operator=(const SyncCopyWait&) = delete;

  private:
    friend bool count_copy_wait(uint16_t node, uint64_t token);
    // Under the mutex of the waits' list (dsync_ack.cpp).
    uint64_t token_;
    uint64_t asked_ = 0;
    uint64_t got_ = 0;
    SyncCopyWait* next_ = nullptr;
};
// Counts an acknowledgement with SYNC_SPEC_WAITER from node for the wait of
// token on this node; false (dropped) when there is no such wait or it did
// not ask node.
bool count_copy_wait(uint16_t node, uint64_t token);

// ---- runs of row inserts ----

// While one lives on a thread, the whole-row inserts it makes (op 6 with
// its acknowledgement asked) travel as runs (op 57): one message a run per
// copy and duplicate node, one acknowledgement asked of each, instead of
// one message and one acknowledgement a row. A run is one store's and one
// transaction's, in the order the rows were made; it holds rows while each
// follows the last in the store's change number and the store's targets
// stay the same, up to one buffer. Order with every other change:
//   1. a row joins a run only under the store's change mutex, as its op-6
//      message would have been posted there;
//   2. every other sender of the store (any op, any thread) posts the open
//      run first, when its SyncWriter is built, and a row of another
//      transaction or thread closes it and opens its own;
//   3. the scope's end posts what is still open (also when the work
//      raised: the rows were made on the major copy);
//   4. a run is closed and posted under one hold of its store's run slot,
//      so the store's runs reach the transport in the order they closed.
// So each copy meets the changes of a store in the major's order, a run as
// one change of as many steps as it holds rows. The thread's replica report
// (last_sync_targets) names the targets for the row that opened a run and
// nothing for the rows that joined it: one acknowledgement owed per run.
struct SyncRunScope {
    SyncRunScope();
    ~SyncRunScope();
    SyncRunScope(const SyncRunScope&) = delete;
    SyncRunScope& operator=(const SyncRunScope&) = delete;

  private:
    bool outer_;
};
// The row of op 6 (ack asked) joins or opens the thread's run; false when
// no run scope is open or the row cannot be in a run (the caller sends it
// as op 6, whose writer posts any open run of the store first).
bool sync_run_insert(Store* s, short block, short slot, const void* row, int len, int flags);
// Rows a run holds at most (the payload's count is 16 bits).
const int SYNC_RUN_ROWS_MAX = 4096;

// The transaction identity of a transaction (the running thread's current
// one when ctl is null).
void fill_sync_trans_id(SyncTransId& id, TransCtl* ctl);

// ---- the receiving side ----

// Reads the payload of a merged message; every read is checked against the
// bytes that arrived and raises ERR_DATA_FORMAT (level 7) past them.
class SyncReader {
public:
    SyncReader(MsgSync* m, uint32_t len);
    uint8_t u1();
    uint16_t u2();
    uint32_t u4();
    uint64_t u8();
    int16_t i2() { return (int16_t)u2(); }
    int32_t i4() { return (int32_t)u4(); }
    int64_t i8() { return (int64_t)u8(); }
    // n bytes in place (null for n 0).
    const uint8_t* bytes(uint32_t n);
    // A row image: u16 length and its bytes (null for length 0).
    const uint8_t* row(uint16_t& len);
    void trans_id(SyncTransId& id);
    uint32_t left() const { return len_ - at_; }
    MsgSync* msg() { return m_; }

private:
    const uint8_t* take(uint32_t n);
    MsgSync* m_;
    uint32_t len_;
    uint32_t at_;
};

// A receiver: the merged message and its length (header included).
typedef void (*SyncRecvFn)(MsgSync* m, uint32_t len);
// Registers the receiver of an op (3..56); each family's source registers
// its ops from its register_sync_*_ops, called by start_dsync_server.
void set_sync_recv(int op, SyncRecvFn fn);

// Sends the acknowledgement of a received message when it asked for one
// (to this node: counted at once); prepared: the change left its proxy
// here prepared (SYNC_SPEC_PREPARED).
void sync_ack(MsgSync* m, bool prepared = false);
// Counts one acknowledgement from node for the transaction whose id is tid
// (on_dsync_resp, transaction/rtrans.h), only when the transaction expects
// that node (this node, or a node of its RSTUBS); false when dropped.
bool count_dsync_ack(uint16_t node, uint64_t tid, bool prepared = false);
// Whether transaction tid (active on this node) expects acknowledgements
// from node.
bool dsync_ack_expected(uint16_t node, uint64_t tid);
// The handler of kind 63 (a task of kind 2).
void on_dsync_ack_msg(MsgBuff* m);

// Starts min(n, 32) lines and their data-sync threads (thread type 17) and
// registers the handlers of kinds 62 and 63. Once, at boot, before the
// transport delivers messages.
void start_dsync_server(int n);
// The receive thread's handler of kind 62: queues the message on the line
// of its store and returns; the line takes the buffer.
void deliver_dsync_data(MsgBuff* m);
// The loop of a data-sync thread; never returns.
void data_sync_daem(Thd* thd);
// The number of lines (0 before start_dsync_server), and the line of a
// message's store numbers (-1 without lines).
int dsync_line_num();
int dsync_line_of(uint32_t targ_sto, uint32_t gsto_no);
// Applies one merged message as a data-sync thread does: the major-copy
// check, the dispatch by op, the error path on failure.
void apply_dsync_msg(MsgSync* m, uint32_t len);
// sync_barrier (cluster/rfc.h) with its per-line wait in seconds: true when
// every line applied what was queued before the call.
bool sync_barrier_for(int seconds);

// Messages dropped before they were applied (malformed, an op 2 that
// arrived, not from the major copy's node) and acknowledgements not counted.
extern int64_t dsync_drop_num;
extern int64_t dsync_ack_drop_num;

// A block image (op 4) of s's major copy to its copies and duplicates;
// ack: made for the running transaction (an R-tree let delete), its copies
// acknowledge it to that transaction's root as SyncWriter's ack says.
void sync_send_block(Store* s, int16_t page, Block* image, bool log, bool ack);
// Receivers of this frame: store control (op 3) and block image (op 4).
void _sync_store_ctl(MsgSync* m, uint32_t len);
void _sync_block_data(MsgSync* m, uint32_t len);

// Clears the transaction marks of the rows of a block image that came from
// another node (heap, index-organised and LOB data blocks), so that they
// carry no transaction of the sending node.
void reset_rows_trans(Store* s, int32_t block_no, void* image, uint64_t stamp = 1);

// sync_barrier, sync_on_node_dead and the senders are declared in
// cluster/rfc.h, which the storage units include.
