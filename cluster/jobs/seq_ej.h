// The table scan job: the rows of a list of this node's heap stores.
//
// It drives the storage-level half of the serial table scan (USeqScan) over
// each store in turn, so that visibility under the caller's transaction,
// before images, overflow pieces and compressed rows are the serial scan's;
// a store number without a local store is passed over. A store that is no
// longer a copy this pass may read (moved since the plan listed it) fails
// the job with 1148 rather than leave its rows out. A store shipped here
// whole after the job's clock (only this node knows the image's stamp) has
// no version of its rows that old: it is read whole from another valid
// copy through the pipe, as the serial scan passes by a node that refuses
// it (pick_copy_past); twice refused there too, the job fails with the
// retryable 372. For each row the job's
// filter (only TRUE passes) and projections are computed over the row and
// the built row is sent by the distribution mode; end_eject follows.
//
// Given a block range per store, the job reads only those blocks of it
// (USeqScan::set_block_range), the last range of a store open to its end.
// The jobs one request makes on a node share one list of such pieces
// (SeqPieces) and each takes the next piece not yet taken until none is
// left, so that a job whose pieces went faster (blocks in the buffer pool,
// fewer rows, more of a core) reads more of them instead of waiting idle
// for the slowest at the end.
// Rows are read in place (their block stays locked between rows, let go
// before a wait for a send credit), except under a chained job.
//
// Given a rank per store (the store's place in the serial scan's order of
// every store of the table), each row carries one more column after the
// projections: its scan position, BIGINT rank << 40 | the row's block << 16
// | its slot, so that a job grouping the rows of several scans can tell
// which row the serial scan reads first.
#pragma once

#include <cstdint>
#include <functional>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"

class USeqScan;
struct SeqPieces;

enum : uint32_t { EJ_SEQ_SCAN = 850 };

class SeqScanEj : public DataEj {
public:
    // The store numbers (and ranks and block ranges, when given: first
    // block, last block or -1 for the store's end) are copied into the
    // current context.
    SeqScanEj(const EjHead& h, int32_t store_num, const uint32_t* stores, const uint32_t* ranks = nullptr,
              const int16_t* blk_from = nullptr, const int16_t* blk_to = nullptr);
    // A job of shared pieces (its own list empty): it takes a reference.
    SeqScanEj(const EjHead& h, SeqPieces* shared);
    ~SeqScanEj() override;
    void execute(char* work) override;
    void on_credit_wait() override;
    SeqPieces* pieces = nullptr;
    int32_t store_num;
    uint32_t* stores;
    uint32_t* ranks;     // null: no position column
    int16_t* blk_from;   // null: every store whole
    int16_t* blk_to;
    USeqScan* op;
    char* walk_work = nullptr;  // set while execute walks
};

// ---- creation over the pipe -------------------------------------------------
// Requests after the operation number (host order): the pipe job head
// (single target as u16 node, u8 unit, u8 spare; u64 query id; u16 step,
// target step, target input, character set; u32 mode; i32 n, i32 4n and n
// targets of 4 bytes; i32 k and k key expressions; i32 m and m output
// expressions; the filter), then
//   op 37: the caller's transaction context, i32 t and t u32 store numbers,
//          i32 r (0, or t: the stores' ranks follow, r u32, each below
//          2^20, and every row carries its scan position); answered with
//          the i32 number of jobs made (units 0, 1, ...): the larger of
//          para_eje_seqscan_num and the targets on this node, at most one
//          per store or per SEQ_SPLIT_BLOCKS blocks of the stores, whichever
//          is more; the stores' blocks are cut in even runs (pieces, up to
//          SEQ_PIECES_PER_JOB a job), which the jobs take in turn as each
//          finishes its last, so that one store may be read by several jobs;
//   op 42: i32 table id, i32 kind (1 framed file, 2 text file, else a
//          virtual table), i32 p (1: every row carries its scan position,
//          its ordinal in the serial scan's read order, after the
//          projections; else 0); answered with i32 1. A table gone raises
//          1126.
// Every count, length and range is checked (578) before use; a failed
// build leaves no job registered.
enum { RPC_CRE_SEQSCAN_EJ = 37, RPC_CRE_VTSCAN_EJ = 42 };
struct EjHead;
int32_t rpc_cre_seqscan_ej(char* work, uint16_t node, const EjHead& h, const uint32_t* stores, int32_t n,
                           const uint32_t* ranks = nullptr);
int32_t rpc_cre_vtscan_ej(char* work, uint16_t node, const EjHead& h, int32_t table_id, int32_t kind,
                          bool pos = false);
// Registers the two handlers.
void init_seq_ej_ops();

// The frame the other scan-job requests share with ops 37 and 42 (the
// index-scan jobs, idx_ej.h): the pipe job head written and read (every
// field checked, 578), the caller's transaction context read, and a call
// that answers answer_len bytes (1 or 4); each job is built under
// ej_build_own (cluster/ej_create.h).
struct RpcPipe;
struct SyncTransId;
class DataEj;
void ej_pipe_send_head(char* work, RpcPipe* p, const EjHead& h);
void ej_pipe_read_head(RpcPipe* p, EjHead& h);
void ej_pipe_read_trans(RpcPipe* p, SyncTransId& id);
int32_t ej_pipe_call(uint16_t node, uint16_t op, const std::function<void(RpcPipe*)>& fill, int answer_len);
