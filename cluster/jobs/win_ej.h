// The jobs that run one serial operator over the rows their producers send:
// window functions (win_ej.cpp), hierarchical queries (ltree_ej.cpp), the
// row source of a sub-query and LIMIT (subq_ej.cpp).
//
// The window and hierarchy jobs hold the very operator the serial plan
// runs (sql/exec/ops_analytic.h), its input an EjInputScan over the job's
// input 1: the rows, their order, the partitions and frames, the hierarchy
// rule (a row reached through two parents is attached under each; only a
// row on its own ancestor chain is a cycle, 1152 or left out with NOCYCLE;
// 1153 past the depth limit) and the errors are the serial operator's. The
// job collects every row before it sends one (no spill, as the serial
// operator) and sends the operator's rows, filtered, by its mode.
#pragma once

#include <cstdint>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "sql/exec/scan.h"

class Window;
class LevelTree;
struct WindGrp;
struct CmpItem;

// An operator's input made of a job's input: each next is the next row
// sent to it, the thread's current row (no current record); the end of
// every producer ends it. The job's recorded error (a cancel, a producer's
// failure) is raised from next.
class EjInputScan : public Scan {
public:
    EjInputScan(DataEj* job, int input);
    void init(char* work) override;
    bool begin(char* work) override;
    bool next(char* work) override;
    void stop(char*) override {}
    void clean(char*) override {}

    DataEj* job;
    int32_t input;
};

// Window functions over every row of input 1. The output row is the
// operator's: the functions' values, group after group in function order,
// then the carried columns (the projection count, when not 0, is their
// number; the projections are not computed). With one group the rows leave
// in that group's PARTITION BY / ORDER BY order, with several in arrival
// order.
class WindowEj : public DataEj {
public:
    WindowEj(const EjHead& h, Eval** carried, int32_t carried_num, int32_t group_num, WindGrp* groups,
             int32_t producers);
    void execute(char* work) override;

    Eval** carried;
    int32_t carried_num;
    int32_t group_num;
    WindGrp* groups;
    Window* op;
};

// START WITH ... CONNECT BY [NOCYCLE] over every row of input 1: the
// carried columns kept per row, the key pairs (PRIOR side, other side), the
// conditions; the output row is the projections computed over each
// hierarchy row, after the job's filter and KEEP pass.
class LevelTreeEj : public DataEj {
public:
    LevelTreeEj(const EjHead& h, Eval** carried, int32_t carried_num, Eval** prior_keys, Eval** child_keys,
                int32_t key_num, Eval* connect_by, Eval* start_with, Eval* keep, bool nocycle, int32_t producers);
    void execute(char* work) override;

    LevelTree* op;
};

// The head of an operator's job at step, sending to aim_step by mode (mode
// 6: to aim alone; otherwise to the elements).
EjHead ej_op_head(uint64_t query_id, uint16_t step, uint16_t aim_step, int32_t mode, int32_t pe_num, PE* pes,
                  PE aim, int32_t key_num, Eval** keys);

