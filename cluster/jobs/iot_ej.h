// The scan jobs of an index-organised table: every row (IotSScanEj, 852)
// or the rows whose key lies in a list of ranges (IotIScanEj, 853) of the
// iotlets whose major copy is on the job's node.
//
// Each drives the serial index-organised scan (sql/exec/iot_scan.h) as the
// job's reader, so row visibility under the caller's transaction, the leaf
// copies and their judging, the live reads and the pass's record mark are
// the serial scan's. The reader walks each partition slot's iotlet chain
// as the serial scan does and reads the iotlets of its own node, passing
// over the others (the jobs of their nodes read them): an iotlet split
// since the plan listed the stores is read as its two halves; a listed
// store no chain led to (its major copy moved since the plan) fails the
// job with 1148 rather than leave its rows out. For each row the job's
// filter (only TRUE passes) and projections are computed over the row and
// the built row is sent by the distribution mode; end_eject follows.
#pragma once

#include <cstdint>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "runtime/seam.h"

class IotScan;
struct Key;
struct Table;

enum : uint32_t { EJ_IOT_SSCAN = 852, EJ_IOT_ISCAN = 853 };

class IotSScanEj : public DataEj {
public:
    // The table by its ids (1126 when gone, 578 when it is not
    // index-organised); the store numbers are copied.
    IotSScanEj(const EjHead& h, int32_t db_id, int32_t table_id, int32_t store_num, const uint32_t* stores);
    void execute(char* work) override;
    Table* table;
    int32_t store_num;
    uint32_t* stores;
    int32_t range_num;  // 0 here; IotIScanEj's ranges
    Key** lows;
    Key** highs;
    IotScan* op;
    // Each row carries one more column after the projections: its scan
    // position, an order of the rows every job and the serial scan share
    // (iot_ej.cpp).
    bool with_pos = false;

protected:
    // The common part; the reader is made by the caller.
    IotSScanEj(const EjHead& h, int32_t db_id, int32_t table_id, int32_t store_num, const uint32_t* stores,
               bool reader);
    void make_reader();
};

class IotIScanEj : public IotSScanEj {
public:
    // range_num (1 or more) disjoint ascending ranges of keys over the
    // table's key columns (kept as pointers: they live in the current
    // context).
    IotIScanEj(const EjHead& h, int32_t db_id, int32_t table_id, int32_t range_num, Key** lows, Key** highs,
               int32_t store_num, const uint32_t* stores);
};

// ---- creation over the pipe -------------------------------------------------
// Requests after the operation number, after the pipe job head of ops 37
// and 42 (seq_ej.h), both with the caller's transaction context:
//   op 40: i32 ranges r (1 or more), i32 key size (40 x the first low key's
//          column count + 8), r pairs of low and high keys on the pipe,
//          i32 t and t u32 store numbers, i32 database id, i32 table id;
//   op 41: i32 t and t u32 store numbers, i32 database id, i32 table id;
// both end with i32 p (1: every row carries its scan position after the
// projections; else 0).
// The table's ids travel because the rows are rebuilt in its column order.
// Both are answered with one byte 1. Every count, length and range is
// checked (578) before use; a failed build leaves no job registered.
enum { RPC_CRE_IOTISCAN_EJ = 40, RPC_CRE_IOTSSCAN_EJ = 41 };
void rpc_cre_iotiscan_ej(char* work, uint16_t node, const EjHead& h, int32_t db_id, int32_t table_id,
                         int32_t range_num, Key** lows, Key** highs, const uint32_t* stores, int32_t n);
void rpc_cre_iotsscan_ej(char* work, uint16_t node, const EjHead& h, int32_t db_id, int32_t table_id,
                         const uint32_t* stores, int32_t n);

// Registers the pipe handlers of ops 40 and 41.
void init_iot_ej_ops();

// What IotScan::run does (ejob.h's contract): the iotlets that meet the
// scan's ranges (every iotlet without ranges) grouped by the node of their
// major copy, one job per node (unit 0) through op 40 or 41, its rows to
// aim_step by mode; the number of jobs made (0 when the ranges hold no
// key). The jobs read every partition: partition key bounds only prune,
// the ranges and the filter decide every row. A partition clause, a second
// filter or a locking scan are refused with ERR_NO_SUPPORT before any job
// is made; a table gone raises 1126.
LM_UP int32_t ej_run_iot_scan(IotScan* op, char* work, uint64_t query_id, int32_t pe_num, PE* pes,
                              uint16_t aim_step, PE aim, int32_t mode, int32_t key_num, Eval** keys,
                              XVector<EjeNode>& jobs, XVector<EjeNode>* producers);
