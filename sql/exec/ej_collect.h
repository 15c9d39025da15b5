// The collector of execution jobs (kind 847): the root of a plan that runs
// as parallel or distributed jobs. It never opens its child: begin asks the
// child to fan out into jobs (the child's run), starts them, and next reads
// the rows the top jobs send to a local result job, decodes each into the
// child's output cells and computes the collector's targets over them.
//
// The job layer it runs over (cluster/ejob.h) is reached through weak
// references: init refuses with ERR_NO_SUPPORT in a program without it. The
// planner places the collector (sql/plan_eje.cpp).
#pragma once

#include <cstdint>

#include "sql/exec/scan.h"

class EjCollector : public Scan {
public:
    Scan* child;

    // n targets over the child's output columns, kept by the caller.
    EjCollector(Scan* child, int32_t n, Eval** targets);

    // A new execution: a fresh query id and processing elements for up to
    // the child's degree.
    void init(char* work) override;
    // The same with the caller's query id and processing elements, taken as
    // they are (several fan-outs of one statement share them).
    void init(char* work, uint64_t query_id, int32_t pe_num, PE* pes);
    bool begin(char* work) override;
    bool next(char* work) override;
    void pause(char* work) override;
    void stop(char* work) override;
    void clean(char* work) override;

    // The query id and processing elements of the current execution.
    uint64_t query_id(char* work);
    int32_t pe_count(char* work);
    const PE* pe_array(char* work);
};

// The operator a sub-query wrapper stands for when it passes its plan's
// columns on unchanged (no filter, no stop condition), else s itself.
Scan* ej_pass_through(Scan* s);
// Whether grouping or DISTINCT keys of these expressions' types can be
// equal (the one equality rule) while their bytes differ: text under its
// collation, NUMERIC scales, floating -0.0, ... Then the value a group
// shows is its first row's in the serial scan's order, which the jobs know
// only from each row's scan position. Integers, booleans and the unzoned
// date and time types are equal exactly when their bytes are.
bool ej_keys_need_pos(Eval** keys, int32_t k);
// Whether the jobs of scan s can tell each row's scan position (its place
// in the serial scan's read order): the table, index-organised, B-tree
// index, file and virtual-table scans.
bool ej_scan_gives_pos(const Scan* s);
// The type of output column i of a job-making operator (its target's, or
// for a set operation its left input's), 0 when unknown.
int32_t ej_out_type(Scan* op, int32_t i);

// The WITH queries of a statement whose root is a collector over a
// parallel plan (degree 2 or more): prepare materialises each one on the
// collector's processing elements before any row is read (a failure
// cancels the query's jobs and raises; ERR_NO_SUPPORT without the job
// layer); clean drops them, after the last row or an error. Any other root
// does nothing: its WITH queries are the serial ones.
struct List;
void ej_with_qrys_prepare(Scan* root, char* work, List* with_qrys);
void ej_with_qrys_clean(Scan* root, char* work, List* with_qrys);
