// Execution jobs: the job registry, the job base with its row streams and
// the control messages between jobs (kinds 55 to 60).
//
// A parallel or distributed plan runs as execution jobs: fragments of the
// plan, each run once as a task on one processing element (a node and one
// of its local units), streaming rows to the jobs of the next step. Every
// node keeps a registry of the jobs that live on it, keyed by (query id,
// step, unit); the messages between jobs (data, end of data, credit, start,
// cancel receipt, error) address a job by that key. cluster/jobs/ejob.cpp
// holds the registry and the message handlers, cluster/jobs/eje_base.cpp
// the job base.
//
// The collector (sql/exec/ej_collect.cpp) reaches the registry and the job
// base through weak references (runtime/seam.h): it refuses with
// ERR_NO_SUPPORT when they are not linked in. The class layouts are read by
// the message handlers, the collector and the job classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/seam.h"

struct MsgBuff;
struct SRow;
struct Thd;
struct MemCtx;
struct Eval;
struct LMVar;
struct PE;  // cluster/clu_config.h
template <class T>
struct XVector;

// ---- messages and constants ---------------------------------------------------

enum {
    MSG_EJE_DATA = 55,
    MSG_EJE_END = 56,
    MSG_EJE_RPT = 57,
    MSG_EJE_SIG = 58,
    MSG_EJE_CANCEL_RESP = 59,
    MSG_EJE_ERR = 60,
};

// Signal codes of kind 58.
enum { EJ_SIG_START = 11, EJ_SIG_NONE = 12 };

// Error indexes the job layer records: a job cancelled (level 3), a node of
// the query died (level 3), the waiting thread killed (level 4).
enum { EJ_ERR_CANCELLED = 11, EJ_ERR_NODE_LOST = 1125, EJ_ERR_KILLED = 1 };

// Thread states of the job waits (Thd::state); a woken thread gets 1.
enum { THD_ST_EJ_INPUT = 21, THD_ST_EJ_CREDIT = 22, THD_ST_EJ_CANCEL = 23 };

// Distribution modes (DataEj::eje_mode): where eject_srow sends a row.
enum EjMode : uint8_t {
    EJM_DROP = 0,          // nowhere
    EJM_KEY_HASH = 1,      // one output by the hash of the key expressions
    EJM_COL_HASH = 2,      // one output by the hash of the first key-count columns
    EJM_ROW_HASH = 3,      // one output by the hash of the whole stored row
    EJM_ALL = 4,           // every output
    EJM_ROTATE = 5,        // one output after the other
    EJM_SINGLE = 6,        // the one output to the single target
    EJM_ALL_HASH = 7,      // every output, with the key hash
    EJM_ROTATE_HASH = 8,   // one output after the other, with the key hash
    EJM_COL_HASH_NULL_ALL = 9,  // as 2; every output when all hashed columns are NULL
    EJM_MODE_NUM = 10,
};
// Whether a mode's items carry a hash (the reader uses get_srow(input, hash)).
inline bool ej_mode_hashed(int mode) {
    return mode == 1 || mode == 2 || mode == 3 || mode == 7 || mode == 8 || mode == 9;
}

// Layouts of kinds 55 to 60 (little-endian, offsets from the datagram start).
#pragma pack(push, 1)
struct MsgEjeData {  // kind 55: row items follow up to head.len
    MsgHead head;
    uint64_t query_id;
    uint16_t src_step;
    uint16_t aim_step;
    uint16_t out_no;     // the source job's output pipe
    uint8_t src_lpu;
    uint8_t aim_lpu;
    uint16_t aim_input;  // 1-based
};
struct MsgEjeEnd {  // kind 56
    MsgHead head;
    uint64_t query_id;
    uint16_t src_step;
    uint16_t aim_step;
    uint8_t src_lpu;
    uint8_t aim_lpu;
    uint16_t aim_input;
    uint8_t early_end;
    uint8_t spare[7];
};
struct MsgEjeRpt {  // kind 57: one credit back, or the pipe closed
    MsgHead head;
    uint64_t query_id;
    uint16_t step;       // the credited (source) job
    uint16_t out_no;
    uint8_t lpu;
    uint8_t closed;
    uint8_t spare[2];
};
struct MsgEjeSig {  // kind 58
    MsgHead head;
    uint64_t query_id;
    uint16_t step;
    uint8_t spare1[2];
    uint8_t lpu;
    uint8_t spare2[3];
    int32_t code;
    uint8_t spare3[4];
};
struct MsgEjeCancelResp {  // kind 59
    MsgHead head;
    uint64_t query_id;
    uint64_t receipt_id;
};
struct MsgEjeErr {  // kind 60
    MsgHead head;
    uint64_t query_id;
    uint16_t step;       // the failing job
    uint16_t aim_step;
    uint8_t aim_lpu;
    uint8_t level;
    int16_t index;
};
#pragma pack(pop)
static_assert(sizeof(MsgEjeData) == 42 && sizeof(MsgEjeEnd) == 48 && sizeof(MsgEjeRpt) == 40 &&
                  sizeof(MsgEjeSig) == 48 && sizeof(MsgEjeCancelResp) == 40 && sizeof(MsgEjeErr) == 40,
              "job message layouts");
enum { EJ_DATA_HEAD = 42 };
// The form of a kind-55 buffer's items, in the common header's kind-specific
// field (0: not stated, read in the reader's form). A reader that needs the
// producer's hash refuses plain items (ERR_DATA_FORMAT) instead of misreading
// them; a plain reader takes hashed items without their hash.
enum : uint16_t { EJ_FORM_PLAIN = 1, EJ_FORM_HASHED = 2 };

// A control message of the job layer: len zeroed bytes in a buffer of gate
// (-1: any), the kind, the length and one fragment set.
MsgBuff* ej_ctl_msg(int kind, uint32_t len, int gate);
// The kind-57 receipt answering the data message whose header is h: one
// credit back to its source job's pipe, or (closed) the pipe closed.
MsgBuff* ej_rpt_msg(const MsgEjeData& h, bool closed);

// ---- the job base -----------------------------------------------------------

// The address of one job of a plan fragment.
struct EjeNode {
    uint16_t node;
    uint16_t step;
    uint8_t lpu;
};

// One input of a job: the buffers other jobs sent to it, in arrival order.
struct EjInput {
    int32_t producers;   // producers whose end of data has not arrived yet
    uint16_t read_off;
    MsgBuff* head;
    MsgBuff* tail;
    MsgBuff* reading;
    MsgBuff* retained;   // the previous buffer, alive while its rows are in use
    Thd* reader;         // the thread waiting for a row, or null
};

// One output of a job: the pipe to one target job.
struct EjOutPipe {
    uint16_t node;
    uint8_t lpu;
    uint8_t credits;
    uint16_t fill;
    uint8_t closed;
    MsgBuff* buf;
    Thd* writer;
};

// Job type codes the registry treats specially.
enum : uint32_t { EJ_WITH_QRY = 873, EJ_RESULT = 876, EJ_CHAINED = 877 };

// The base of every execution job. A job object lives in a block of a
// memory context (mc_alloc0, then placement new); `delete job` runs its
// destructor and returns the block. Every job class derives directly from
// DataEj.
class DataEj {
public:
    uint32_t type;
    uint32_t partition;     // registry stripe, set by reg_ejector
    MemCtx* own_mem;
    DataEj* reg_next;
    DataEj* chained;
    uint64_t query_id;      // top 16 bits: the node that started the query
    uint64_t receipt_id;
    uint16_t caller_node;
    uint16_t step;
    uint16_t aim_step;
    int16_t charset_no;
    uint8_t started;        // 1 once queued as a task (or never to run as one)
    uint8_t early_end;      // the job, or a producer of it, ended early
    uint8_t sub_flag;
    uint16_t aim_input;
    uint8_t lpu;
    uint8_t eje_mode;
    uint8_t err_level;
    int16_t err_idx;        // 0: no error
    // The caller's transaction (ej_set_trans): its id (0: none), the
    // enclosing transaction's id and the snapshot clock, the savepoint
    // level, command id and isolation level, the read-only marks of the
    // transaction and the command. The task binds to it (touch_proxy_trans).
    // trans_seq is the delivery stamp of the message that carried it (0 when
    // built here, not for another node): the task serves in its name, so a
    // job of a life of its root's node that has ended makes no proxy.
    uint64_t trans_id;
    uint64_t trans_words[2];
    uint32_t trans_ints[3];
    uint8_t trans_bytes[2];
    uint64_t trans_seq;
    uint32_t work_size;
    uint16_t pe_num;
    uint16_t input_num;
    uint16_t output_num;
    uint16_t key_num;
    uint16_t rotor;
    LMVar* row_cell;
    int32_t proj_num;
    LMVar* proj_cells;
    Eval** projs;
    Eval* spare_eval;
    Eval* filter;
    Eval** keys;
    EjInput* inputs;        // input n is inputs[n - 1]
    EjOutPipe* outputs;

    // Zeroed fields are the state of a job nobody has set up (a test's
    // stand-in job sets its own).
    DataEj() = default;
    // The common job header of every job class: stores the fields, makes the
    // projection cells, opens the outputs (mode 6: one pipe to single_pe,
    // node in bits 0 to 15 and unit in bits 16 to 23; otherwise one per
    // element of pes, in order), each with EJE_WINDOW credits. The arrays
    // live in the current memory context; pes, keys and projs are kept as
    // given (pes is copied). Inputs are the class's: open_inputs.
    LM_UP DataEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                 uint8_t eje_mode, int16_t charset_no, int pe_num, const PE* pes, uint32_t single_pe,
                 int key_num, Eval** keys, int proj_num, Eval** projs, Eval* filter);

    // Callers reach these through the object's table of operations; they
    // are seams too, so a call the compiler resolves directly stays weak.
    // The destructor frees the arrays and the own memory context.
    LM_UP virtual ~DataEj();
    LM_UP virtual void execute(char* work);
    // Frees the queued input buffers (closing the producers' streams when
    // the job ended early) and the unsent output buffers.
    LM_UP virtual void clear(char* work);
    LM_UP virtual void chain_proc(char* work, SRow* row);
    // The host's n projections handed over before anything is computed of
    // them: the chained job computes into cells those it reads and folds
    // them (true), or computes every one of them and answers false (the
    // host then builds the row for chain_proc).
    LM_UP virtual bool chain_row(char* work, Eval** projs, LMVar* cells, int n);
    LM_UP virtual void chain_over();
    LM_UP virtual void on_signal(int code);
    // Called before the job waits for a send credit of one of its outputs
    // (the thread may sleep until a consumer reads): a job reading rows in
    // place releases its block here. Nothing by default.
    LM_UP virtual void on_credit_wait();

    // The next row of input `input` (1-based), waiting for a row, the end of
    // every producer of the input or an error; null at the end. Raises the
    // job's recorded error. The row lies in a received buffer and stays
    // valid until the next call.
    LM_UP SRow* get_srow(int input);
    // The same for an input fed by a hashed mode: also the producer's hash.
    // Rows a producer sent without a hash raise ERR_DATA_FORMAT.
    LM_UP SRow* get_srow(int input, uint32_t& hash);
    // The 8-byte values of one plain item of 8 to 8 * max bytes (a length
    // not a multiple of 8, or past max values, raises ERR_DATA_FORMAT) into
    // values: their count, 0 at the end.
    LM_UP int32_t get_data(int input, long long* values, int32_t max);

    // Opens n inputs; input i waits for producers[i] ends (0: ended).
    LM_UP void open_inputs(int n, const int32_t* producers);

    // Sends one row by the distribution mode; with a chained job, hands it
    // to that job's chain_proc instead.
    LM_UP void eject_srow(char* work, SRow* row, int length);
    // Computes the projections into the projection cells, builds the row
    // into the row cell and sends it with eject_srow.
    LM_UP void eject_result(char* work);
    // One plain or hashed item on one output pipe (0-based).
    LM_UP void eject_data(int output, const void* bytes, int length);
    LM_UP void eject_data(int output, uint32_t hash, const void* bytes, int length);
    // Ends every output (or the chain): the last buffers, then end messages.
    LM_UP void end_eject();
    // A kind-60 error from every output of the last job of the chain.
    LM_UP void eject_error(int level, int index);
    LM_UP void eject_signal(int code);
    // Records error (3, index) unless the job was cancelled, and wakes its
    // waiting reader and writer. The caller holds the job's partition mutex.
    LM_UP void abort(int index);
    // Takes one credit of the pipe, waiting for it when there is none.
    LM_UP void check_flow_wind(EjOutPipe* pipe);
    // Raises the job's recorded error, if any.
    void raise_if_error() const;

    static void operator delete(void* p) { mc_free(p); }
};

// The hash of a row for modes 1, 7 and 8: key_hash chained from 0 over the
// key expressions' values computed on the current row.
LM_UP uint32_t ej_keys_hash(Eval** keys, int n, char* work);
// The hash of a stored row for modes 2 and 9 (its first n columns, each
// column's bytes; a NULL column contributes nothing; all_null tells whether
// every hashed column was NULL) and for mode 3 (the whole row image).
// types: the key expressions whose types the columns have (null: the
// columns' bytes).
LM_UP uint32_t ej_cols_hash(const SRow* row, int length, int n, Eval** types, bool* all_null);
LM_UP uint32_t ej_row_hash(const SRow* row, int length);

// The local receiver of a collector: one input, never run as a task. When a
// node holding one of its jobs or processing elements dies it is aborted
// with error 1125.
class EjResult : public DataEj {
public:
    XVector<EjeNode>* jobs;
    int32_t pes_num;
    PE* pes;

    // Type EJ_RESULT, no own memory context, no output, one input whose
    // producer count the collector sets; error fields 0, not started.
    LM_UP EjResult(uint64_t query_id, uint16_t step, uint8_t lpu);
};

// ---- the registry -------------------------------------------------------------

// Enters a job under its key; a second job of an equal key hides the first
// until it leaves.
LM_UP void reg_ejector(DataEj* job);
// Removes a job; one that is not registered is ignored.
LM_UP void unreg_ejector(DataEj* job);
// Sends the start signal to every job of the list, in list order.
LM_UP void fire_ejectors(XVector<EjeNode>& jobs, uint64_t query_id);
// Cancels every job of the query on the alive nodes named by the list and by
// the n processing elements, and returns when every cancelled running job
// has finished.
LM_UP void cancel_ejectors(XVector<EjeNode>& jobs, int n, PE* pes, uint64_t query_id);
// Aborts (1125) every job of a query started on the dead node, and every
// result job fed from it; cancels stop counting on it.
LM_UP void eje_on_node_dead(uint16_t node);

// Builds the registry and the cancel-receipt list and registers the
// handlers of kinds 55 to 60, of RMC operation 27 and of task types 8 and 11.
// At boot, before the transport delivers messages; again is harmless.
LM_UP void init_eject_system();
// The mutex of a registry partition (DataEj::partition): the job's flow
// control fields are changed under it.
pthread_mutex_t* ej_partition_mutex(uint32_t partition);
// Taken only around the set-up of an index join's inner scan.
extern pthread_mutex_t eje_mutex;
// The registered job of a key, or null.
DataEj* get_data_ej(uint64_t query_id, uint16_t step, uint8_t lpu);
// The local start signal: a registered job not started is queued as a task.
void on_fire_ejector(uint64_t query_id, uint16_t step, uint8_t lpu);
// Posts a kind-59 cancel receipt.
void send_cancel_receipt(uint16_t node, uint64_t query_id, uint64_t receipt_id);
// RMC operation 27 on this node: drops the query's jobs not started, aborts
// (11) the started ones, which will send a cancel receipt to node; returns
// how many will.
int32_t on_cancel_ejector(uint64_t query_id, uint16_t node, uint64_t receipt_id);
// The handlers of kinds 55 (takes the buffer) and 56 to 60.
void deliver_eje_data(MsgBuff* m);
void on_msg_eje_end(MsgEjeEnd* m);
void on_msg_eje_recpt(MsgEjeRpt* m);
void on_msg_eje_signal(MsgEjeSig* m);
void on_msg_eje_cancel_resp(MsgEjeCancelResp* m);
void on_msg_eje_error(MsgEjeErr* m);
// A killed thread (transaction/kill.cpp): the job wait it is in ends with
// the abort error (level 4, 1), or its cancel wait ends (the transaction id,
// when not 0, must be the thread's current transaction's).
LM_UP void abort_eje_waiter(Thd* thd, uint64_t trans_id);
LM_UP void abort_eje_cancel_waiter(Thd* thd, uint64_t trans_id);
// The life of a job as a task (task type 8): work area, transaction
// binding, execute, leaving the registry, the cancel receipt, clear, delete.
void run_ej_task(DataEj* job);
// Jobs registered now (a test's and the monitor's count).
int32_t ej_registered_num();

// ---- the distributed forms of the operators (cluster/jobs/ej_run.cpp) -------------
// What Scan::run does for the table scan and the aggregation: the jobs made
// on the processing elements (rows to aim_step on aim, or on pes by mode),
// appended to jobs (and to producers, those that feed the target); the
// number of those producers. A form the jobs do not cover yet (a
// partition clause, a second filter, an aggregate with an ORDER BY or
// further arguments of its own) is refused with ERR_NO_SUPPORT before any
// job is made.
class SeqScan;
class Aggr;
LM_UP int32_t ej_run_seq_scan(SeqScan* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
LM_UP int32_t ej_run_aggr(Aggr* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step,
                          PE aim, int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                          XVector<EjeNode>* producers);
class HashGroup;
class Distinct;
LM_UP int32_t ej_run_hash_group(HashGroup* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                                uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                                XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
LM_UP int32_t ej_run_distinct(Distinct* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
class HashGrouping;
LM_UP int32_t ej_run_grouping(HashGrouping* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
class HashJoin;
class NestJoin;
class SetOper;
class OrderBy;
// The joins, sub-query links, set operations and sorts (a nested-loop
// right or full join is one job; the others one job per element, a sort
// with its merge on the first; a link whose sides cannot meet by key hash,
// NOT IN among them, has every sub-query row sent to every job). The operator's inputs are run by them with its own step as the
// target; a sub-query wrapper that passes its plan's columns on unchanged
// is run as that plan. Refused with ERR_NO_SUPPORT before any job is made
// when an expression reads a column of an operator other than the inputs,
// or holds a node the codec does not carry.
LM_UP int32_t ej_run_hash_join(HashJoin* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                               uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                               XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
LM_UP int32_t ej_run_nest_join(NestJoin* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                               uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                               XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
LM_UP int32_t ej_run_set_oper(SetOper* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
class IndexJoin;
class LimitScan;
class FuncTScan;
// A table function's collection (a VARRAY or nested table) computed here
// and streamed by one job on this node's unit 0 (a PIPELINED function or
// a single object is refused).
LM_UP int32_t ej_run_func_t(FuncTScan* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                            uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                            XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
// LIMIT and OFFSET: every input row to one job on this node's unit 0,
// which ends early past the count (its input's jobs stop, nothing is
// cancelled).
LM_UP int32_t ej_run_limit(LimitScan* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                           uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                           XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
// The index join: the outer rows dealt out over one job per element, each
// running the inner index scan over its batches' keys (inner and right
// joins; refused otherwise).
LM_UP int32_t ej_run_idx_join(IndexJoin* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
class HashLink;
// The index link: the main rows dealt out over one job per element, each
// reading the sub-query's table through its index (the main-fed form).
LM_UP int32_t ej_run_idx_link(HashLink* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
LM_UP int32_t ej_run_hash_link(HashLink* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                               uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                               XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
LM_UP int32_t ej_run_order_by(OrderBy* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
// A job's expressions read its input rows as the current row: a column of
// another step's rows (as the plan codec rebuilds it) becomes that column
// of the current row, in place.
void ej_bind_step_data(Eval* e);
// The window, hierarchy and WITH-reference operators (cluster/jobs/win_ej.cpp,
// ltree_ej.cpp, with_ej.cpp): the input's jobs send every row to one job
// on the first element (the reference jobs: one per element, no input); a
// form the job does not cover (ORDER SIBLINGS BY) is refused with
// ERR_NO_SUPPORT before any job is made.
class Window;
class LevelTree;
class WithRef;
LM_UP int32_t ej_run_window(Window* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step,
                            PE aim, int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                            XVector<EjeNode>* producers);
LM_UP int32_t ej_run_ltree(LevelTree* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step,
                           PE aim, int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                           XVector<EjeNode>* producers);
LM_UP int32_t ej_run_with_ref(WithRef* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
