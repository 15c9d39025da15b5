// The table-function scan: TABLE(expr) in FROM. The expression is a
// collection (a nested table or a varray), a single object, or the call of
// a PIPELINED function; each element, object or piped row is one row of the
// relation, filtered and projected like the rows of a stored table.
// Serial, own node.
//
// A collection is computed once per pass (begin) and walked in subscript
// order, deleted members passed over; with element-members set (records
// or objects) a NULL member is passed over and the others give their
// fields as the columns; otherwise the member is the one column
// COLUMN_VALUE. A PIPELINED function is entered at begin and pulled a row
// at a time by next; a pass that ends early (LIMIT, an error above, a
// join that has what it needs) stops the function at stop or clean, as a
// client's stop would.
#pragma once

#include "sql/exec/scan.h"

struct FuncCall;

struct Method;
struct Procedure;
struct TType;

// The XML table functions as TABLE(...) operands: XMLSEQUENCE(text) and
// XMLTABLE(n + 2, row query, document, PATH and type name per column) make
// a nested table of objects, one per row, whose attributes are the row's
// values (COLUMN_VALUE CHAR for XMLSEQUENCE; the COLUMNS for XMLTABLE).
extern Method xmlsequence_method;
extern Method xmltable_method;

class FuncTScan : public Scan {
public:
    // call: the planned operand; kind: its type's kind (1001 object, 1004
    // varray, 1005 nested table); obj_elems: the elements' members are the
    // columns; col_num: the relation's columns (the element record's
    // cells). pipe, pipe_args, pipe_argc: the PIPELINED function the
    // operand calls and its planned arguments (pipe null otherwise);
    // pipe_call: the call, whose rights_user it is entered as.
    FuncTScan(MemCtx* mem, Eval* call, int32_t kind, bool obj_elems, int32_t col_num, Eval** targets,
              int target_num, Eval* filter, uint16_t step);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;
    // As a job (sql/exec/ej_run_ops.cpp): the collection computed here and
    // streamed by one job of this node.
    int32_t run(char* work, uint64_t query_id, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim, int32_t mode,
                int32_t key_num, Eval** keys, XVector<EjeNode>& jobs, XVector<EjeNode>* producers) override;

    Eval* call;
    int32_t call_kind;
    uint8_t obj_elems;
    int32_t col_num;
    Procedure* pipe = nullptr;
    Eval** pipe_args = nullptr;
    int32_t pipe_argc = 0;
    FuncCall* pipe_call = nullptr;
    // The operand's type: a value in its packed form (a constructor's, a
    // column's) is unpacked into a collection or object to walk.
    TType* coll_type = nullptr;

private:
    bool present(char* work, LMVar* member);
    void release(char* work);
};
