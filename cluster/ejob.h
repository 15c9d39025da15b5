// Execution jobs, as far as the executor's collector of job rows
// (sql/exec/ej_collect.h) reaches them.
//
// A parallel or distributed plan runs as execution jobs: fragments of the
// plan, each run once as a task on one processing element (a node and one
// of its local units), streaming rows to the jobs of the next step. Every
// node keeps a registry of the jobs that live on it, keyed by (query id,
// step, unit); the messages between jobs (data, end of data, credit, start,
// cancel, error) address a job by that key.
//
// None of this is built yet. The routines below are declared here, in the
// folder that will own the job registry and the job base with its row
// streams (alloc_work_pe beside the processing-element table, in
// clu_config.h), and nothing in the tree defines them:
// they are seams (runtime/seam.h, seams.txt). A caller refuses with
// ERR_NO_SUPPORT while any of them is unbound, before it builds anything;
// the registry's routines, the job base's members and alloc_work_pe come
// together, so one test of them all tells whether the layer is there. The class layouts are the job layer's; a caller reads only the
// fields named in its comments.
#pragma once

#include <cstdint>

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

// The base of every execution job.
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
    uint64_t trans_id;
    uint64_t trans_words[2];
    uint32_t trans_ints[3];
    uint8_t trans_bytes[2];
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

    // Callers reach these through the object's table of operations; they
    // are seams too, so a call the compiler resolves directly stays weak.
    LM_UP virtual ~DataEj();
    LM_UP virtual void execute(char* work);
    // Frees the queued input buffers (closing the producers' streams when
    // the job ended early) and the unsent output buffers.
    LM_UP virtual void clear(char* work);
    LM_UP virtual void chain_proc(char* work, SRow* row);
    LM_UP virtual void chain_over();
    LM_UP virtual void on_signal(int code);

    // The next row of input `input` (1-based), waiting for a row, the end of
    // every producer of the input or an error; null at the end. Raises the
    // job's recorded error. The row lies in a received buffer and stays
    // valid until the next call.
    LM_UP SRow* get_srow(int input);
};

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
// Node-death clean-up of execution jobs. Not built yet (a seam).
LM_UP void eje_on_node_dead(uint16_t node);
