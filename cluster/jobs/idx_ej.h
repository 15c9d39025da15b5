// The index-scan jobs: rows read by row position, the positions found by a
// B-tree range over the index's lets, and the distributed B-tree scan they
// make together.
//
//   BtRowposEj  searches the key ranges of this node's B-tree lets (its
//               store list) and sends each 64-bit global position found to
//               the fetch job chosen by the position's store and block, so
//               every position of one block reaches the same fetch job; the
//               positions of one fetch job travel BT_POS_BATCH to an item.
//   BtreeScanEj reads global positions from input 1, turns them into the
//               copies to read (sorted, each once) and fetches the rows
//               node run by node run through the positional heap scan (on
//               this node, or through the pipe on the node of the copy).
//   IdxScanEj   fetches the rows at a list of this node's local positions
//               (the positions a bitmap, full-text or row-id scan found).
//
// Every fetch goes through the storage half of the serial scans
// (USeqScan's positional pass), so visibility under the caller's
// transaction, before images, overflow pieces and compressed rows are the
// serial scans'; a store that is no longer a copy this pass may read fails
// the job with 1148, a position in a store this node does not hold is
// passed over. For each row the job's filter (only TRUE passes) and its
// projections are computed over the row and the built row is sent by the
// distribution mode; end_eject follows. When an error passes through a
// job, the block its fetch holds is released on that path before the error
// goes on (a job that failed never keeps writers of that block waiting).
// With the server's debug printing on, each job prints its step, unit,
// target step, mode and count (positions sent, rows fetched, rows sent)
// at its end.
#pragma once

#include <cstdint>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "memory/xvector.h"
#include "runtime/seam.h"
#include "sql/exec/rowpos.h"

class USeqScan;
struct Key;
struct Table;
struct Index;

enum : uint32_t { EJ_IDX_SCAN = 851, EJ_BT_ROWPOS = 854, EJ_BT_SCAN = 858 };
enum { BT_POS_BATCH = 128 };

class BtRowposEj : public DataEj {
public:
    // key_cols: the index's key-column count (the let search's); ranges:
    // range_num low and high keys (copied as pointers: they live in the
    // current context); idx_filter: tested on index entries; the store
    // numbers are copied.
    BtRowposEj(const EjHead& h, int32_t key_cols, int32_t range_num, Key** lows, Key** highs, Eval* idx_filter,
               int32_t store_num, const uint32_t* stores);
    void execute(char* work) override;
    int32_t key_cols;
    int32_t range_num;
    Key** lows;
    Key** highs;
    Eval* idx_filter;
    int32_t store_num;
    uint32_t* stores;
};

// The output pipe of a global position among n: by its store and block.
uint32_t bt_rowpos_pipe(uint64_t pos, uint32_t n);

// Flags of a B-tree fetch job. BT_SCAN_CHECK_SNAPSHOT: once every position
// came in (every entry of the scan read), a job on the caller's node checks
// the caller's snapshot against removals of the table's entries
// (check_snapshot_entries: 14008 rather than fewer rows), as the serial
// scan does after its read. BT_SCAN_WITH_POS: each row carries one more
// column, its scan position: its global position (store, block, slot),
// whichever copy the job read. Within a store that is the order the serial
// fetch reads its sorted list in; the serial fetch orders the stores of a
// table of several by the copies it picks (and a list of more than 1,024
// positions from a random start), which no job sees.
enum { BT_SCAN_CHECK_SNAPSHOT = 1, BT_SCAN_WITH_POS = 2 };

class BtreeScanEj : public DataEj {
public:
    // The head's filter is the fetch's (tested on each stored row);
    // job_filter is tested on the row before it is sent. The table and the
    // index are looked up now: 1126 for a table gone, 1127 for an index.
    BtreeScanEj(const EjHead& h, Eval* job_filter, int32_t db_id, int32_t table_id, int32_t index_id,
                int32_t producers, int32_t flags = 0);
    void execute(char* work) override;
    Table* table;
    Index* index;
    USeqScan* fetch;
    int32_t read_mode;
    int32_t flags;
};

class IdxScanEj : public DataEj {
public:
    // Takes the positions over (their pages stay where they were made).
    // With pos_base 0 or more, each row carries one more column after the
    // projections: its scan position, pos_base + the index of its position
    // in the list (the serial fetch reads the scan's whole list in order).
    IdxScanEj(const EjHead& h, XVector1K<LPos> positions, int64_t pos_base = -1);
    void execute(char* work) override;
    XVector1K<LPos> pos;
    int64_t pos_base;
    USeqScan* fetch;
};

// ---- creation over the pipe -------------------------------------------------
// Requests after the operation number, after the pipe job head of ops 37
// and 42 (seq_ej.h):
//   op 38: i32 index key-column count (1 to 32), i32 ranges r (1 or more),
//          i32 key size (40 x the low key's column count + 8), r pairs of
//          low and high keys on the pipe, the index-entry filter, i32 t and
//          t u32 let store numbers; no transaction; answered with i32 1;
//   op 39: the caller's transaction context, i32 p and p 8-byte local
//          positions (each of this node), i64 base (-1, or the index of the
//          first position in the scan's list: every row carries its scan
//          position, base + its position's index here); answered with one
//          byte 1.
// Every count, length and range is checked (578) before use; a failed
// build leaves no job registered.
enum { RPC_CRE_BT_RPOS_EJ = 38, RPC_CRE_IDXSCAN_EJ = 39 };
int32_t rpc_cre_bt_rpos_ej(char* work, uint16_t node, const EjHead& h, int32_t key_cols, int32_t range_num,
                           Key** lows, Key** highs, Eval* idx_filter, const uint32_t* stores, int32_t n);
void rpc_cre_idxscan_ej(char* work, uint16_t node, const EjHead& h, const XVector1K<LPos>& pos, int32_t first,
                        int32_t count, bool with_pos = false);

// ---- the B-tree scan job by creation call --------------------------------------
// RFC 133: head, the job filter, the caller's transaction identity, i32
// database, table and index ids, i32 producers, i32 flags (BT_SCAN_*).
// RMC 5: the identity, head, job filter, u32 database, table and index
// ids, i32 producers, i32 flags. The destination node (RFC) or the nodes
// of the head's list (RMC) become participants of the caller's
// transaction.
enum { RFC_CRE_BT_SCAN_EJ = 133, RMC_CRE_BT_SCAN_EJ = 5 };
void ej_put_bt_scan(char* work, MsgWriter& w, const EjHead& h, EjForm form, Eval* job_filter, int32_t db_id,
                    int32_t table_id, int32_t index_id, int32_t producers, const PE* dest, int32_t flags = 0);

// Registers the pipe handlers of ops 38 and 39 and the creation handlers.
void init_idx_ej_ops();

// The distributed B-tree range scan (the operator's run): one fetch job
// (RFC 133) per processing element at step + 1, each fed by every
// position job and sending its rows to aim_step by mode; then one position
// job (op 38) per node of the lets, at step, with every range and that
// node's lets, dealing its positions to the fetch jobs by store and block.
// No let: one fetch job on this node fed by none. Every job goes on the job
// list, the fetch jobs on the producer list. The number of fetch jobs made.
class BtIdxScan;
struct BtJobLets;
LM_UP int32_t ej_run_bt_scan(BtIdxScan* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                             uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                             const BtJobLets& lets, XVector<EjeNode>& jobs, XVector<EjeNode>* producers);

// A job request's store list: i32 t (0 to 2^20, else ERR_PEXPR_BAD) and t
// store numbers, read into the statement's memory (one spare entry).
struct RpcPipe;
uint32_t* ej_read_stores(RpcPipe* p, int32_t& t);
