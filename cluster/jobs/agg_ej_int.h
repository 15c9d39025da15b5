// Pieces the aggregating jobs share (agg_ej.cpp); not for other callers.
#pragma once

#include <cstdint>

struct Aggre;
struct LMVar;
struct Record;
struct SRow;
struct Thd;
class DataEj;
class Scan;

// Aggregates by their 1-based ids, each checked against the table
// (ERR_DATA_FORMAT), in the current context.
Aggre** ej_aggrs_of(const int32_t* ids, int32_t n);
// Raises the job's work-area size to the thread's counter (operators built).
void ej_take_work(DataEj* j);

// The thread's current row for the expressions over one row, restored after.
struct EjRowAsCurrent {
    Thd* t;
    SRow* srow;
    Record* rec;
    explicit EjRowAsCurrent(SRow* row);
    ~EjRowAsCurrent();
};

// The rows of a scan job whose rows carry their scan position: the job's
// projections and one more BIGINT column, the position, built, published
// as the thread's current row (the routing keys read it) and sent.
struct EjPosRow {
    LMVar* cells = nullptr;  // the projections, the position, the built row
    int n = 0;               // the projections and the position
    void open(int proj_num);
    void close();
    void send(DataEj* j, char* work, int64_t pos);
};
// A copy of a statement's expression for a job built on this node, in the
// current (the job's) context: the job may outlive the plan it came from.
// An expression that cannot be copied refuses (ERR_NO_SUPPORT).
Eval* ej_copy_expr(char* work, Eval* e);
Eval** ej_copy_exprs(char* work, Eval** list, int32_t n);
// Whether the scan being made for the operator running now is to give its
// rows' scan positions (a grouping or DISTINCT over keys that need them).
bool ej_scan_pos_wanted();

// Builds a row of n cells into the job's row cell and sends it, when
// filtered only if the job's filter is TRUE over it.
void ej_emit_cells(DataEj* j, char* work, LMVar* cells, int n, bool filtered);
// Runs a serial operator over the job's input and sends every row it
// delivers (its output cells), then ends the outputs.
void ej_drive_op(DataEj* j, Scan* op, char* work, bool filtered);

// The partial value of a state: to_cell's value, or the state's bytes.
void ej_partial_value(Aggre* a, void* state, LMVar* cell);
// A buffer for aligned copies, grown as needed.
struct EjScratch {
    char* buf = nullptr;
    uint32_t size = 0;
};
// Folds one partial value (NULL: nothing) into a state.
void ej_merge_value(Aggre* a, void* state, const LMVar* partial, EjScratch& s);
