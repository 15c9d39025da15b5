// The jobs that start the row streams of a distributed plan or thin them
// out: row sources over an executor scan of this node (the rows of an
// external or log file table, framed or text, and of a virtual table),
// and the one-input jobs that filter, limit, or project with ROWNUM and a
// stop condition.
//
// A row source drives the serial scan operator of its kind (init, begin,
// next.., stop, clean) over its own work area, so that the rows, the file
// rules (read-only, no link followed, inside the mapped directories, every
// framed row checked) and the conversions are the serial scan's: serial
// and parallel reads agree. For each row the scan publishes, the job's
// filter (only TRUE passes) and then its projections are computed and the
// built row is sent by the distribution mode. The one-input jobs forward
// the input rows themselves (FilterEj, LimitScanEj) or build rows from
// them (SubQryEj). Every job ends its outputs with end_eject. Each takes
// the common job head of the creation frame (cluster/ej_create.h).
#pragma once

#include <cstdint>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"

class Scan;
struct FileTable;

// Job type codes.
enum : uint32_t {
    EJ_HEAP_SCAN = 857,
    EJ_TEXT_SCAN = 858,  // also the virtual-table scan
    EJ_SUB_QRY = 872,
    EJ_FILTER = 875,
    EJ_LIMIT_SCAN = 878,
};

// A row source over a scan operator built in the current memory context;
// the operator's slice of the work area is reserved from the thread's
// counter, and work_size covers it.
class OpScanEj : public DataEj {
public:
    Scan* op;
    // Each row carries one more column after the projections: its scan
    // position, the BIGINT ordinal of the row in the operator's read order.
    bool with_pos = false;
    void execute(char* work) override;

protected:
    OpScanEj(const EjHead& h, uint32_t type);
    void set_op(Scan* s);
};

// The records of a framed-row file table.
class HeapScanEj : public OpScanEj {
public:
    HeapScanEj(const EjHead& h, FileTable* table);
    FileTable* table;
};

// The rows of a text file table.
class TextScanEj : public OpScanEj {
public:
    TextScanEj(const EjHead& h, FileTable* table);
    FileTable* table;
    int32_t col_num;
};

// The rows of a virtual table (its id, 101 to 179).
class VTScanEj : public OpScanEj {
public:
    VTScanEj(const EjHead& h, int32_t table_id);
    int32_t table_id;
};

// The rows of input 1 that satisfy the filter, forwarded as they came.
class FilterEj : public DataEj {
public:
    FilterEj(const EjHead& h, int32_t producers);
    void execute(char* work) override;
};

// Rows offset + 1 to offset + limit of input 1 (every row after the
// offset for a limit below 0), forwarded as they came; reading stops
// (early end) at the first row past them.
class LimitScanEj : public DataEj {
public:
    LimitScanEj(const EjHead& h, int32_t offset, int32_t limit, int32_t producers);
    void execute(char* work) override;
    int32_t offset;
    int32_t limit;
    int32_t read = 0;
};

// Each row of input 1 projected; the filter decides which go out, ROWNUM
// reads the number the next row sent will carry, and a row that fails the
// filter while the stop condition fails too ends the reading (early end).
class SubQryEj : public DataEj {
public:
    // Points the ROWNUM nodes of the projections, the filter and the stop
    // condition at the job's row number.
    SubQryEj(const EjHead& h, Eval* stop_cond, int32_t producers);
    void execute(char* work) override;
    Eval* stop_cond;
    int32_t rownum = 1;
};
