// The index join job: the rows of its one streamed input (input 2, the
// outer rows, dealt out over the jobs) joined with a B-tree index scan the
// job runs itself, as the serial index join does.
//
// The job holds the serial IndexJoin (sql/exec/idx_join.h) over an adapter
// of its input and the index scan rebuilt from the request, so batches of
// 10,000 outer rows, one index pass per batch over the batch's keys, the
// equality rule of the join keys, the join condition, the filter and the
// batch bound (1040) are the serial operator's. Join kinds: inner, and
// right (every outer row kept, the index side NULL); left and full keep
// index rows no job sees whole and are refused (19067), as serially.
//
// Request (RFC 141 / RMC 13, after the head; RMC: the caller's transaction
// before the head, RFC: right after it): the index scan (plan codec,
// kind 813), i32 n and n index key expressions, i32 k, k inner keys (over
// the index rows), k outer keys, the join condition, i32 join kind, i32
// outer producers. The head's projections are the joined row. In every
// expression a column of the index scan is a reference to the scan in the
// message, any other column one of the outer row's.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"

class BtIdxScan;
class IndexJoin;
class Scan;

enum : uint32_t { EJ_IDX_JOIN = 863 };

class IdxJoinEj : public DataEj {
public:
    IdxJoinEj(const EjHead& h, BtIdxScan* inner, int32_t key_count, Eval** key_exprs, int32_t k, Eval** inner_keys,
              Eval** outer_keys, Eval* join_cond, int32_t jtype, int32_t producers);
    void execute(char* work) override;

    BtIdxScan* inner;
    Scan* outer;  // the adapter of input 2
    IndexJoin* op;
    int32_t jtype;
};

// Writes the fields after the head (RFC: the transaction identity first).
void ej_put_idxjoin(char* work, MsgWriter& w, Scan* inner, int32_t n, Eval** key_exprs, int32_t k, Eval** inner_keys,
                    Eval** outer_keys, Eval* join_cond, int32_t jtype, int32_t producers);

// ej_run.cpp's head and input runs, for the creators kept beside their
// jobs: the head of an operator's jobs (the input its parent's jobs take),
// and one input run with the operator's step as its target (a sub-query
// wrapper passing its plan's columns run as its plan).
EjHead ej_run_head(uint64_t q, uint16_t step, uint16_t aim_step, int32_t mode, int32_t pe_num, PE* pes, PE aim,
                   int32_t key_num, Eval** keys, int32_t proj_num, Eval** projs, Eval* filter);
int32_t ej_run_input(Scan* in, uint16_t side, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t step, PE aim,
                     int32_t mode, int32_t k, Eval** keys, XVector<EjeNode>& jobs);

// The operator input made of a job's input (the index join's and the
// index link's): its columns are the current-row columns the listed
// expressions read (bound step references), each with one type (else
// ERR_DATA_FORMAT), computed from each received row; those nodes become
// references to the input's columns.
Scan* ej_input_cells(DataEj* j, int input, std::initializer_list<std::pair<Eval**, int32_t>> lists);

// Refuses (ERR_NO_SUPPORT) a null entry of list[0 .. n) or one that reads a
// step reference, a pair column or the columns of a scan other than a and
// b: what a job's message cannot carry (b may be null).
void ej_check_sides(Eval** list, int32_t n, Scan* a, Scan* b);

// Binds RFC 141 and RMC 13.
void init_idxjoin_ej_ops();
