// The WITH-query jobs: a WITH query of a distributed statement kept once
// per processing element and read there by its references.
//
// On every element of the statement's list a WithQryEj receives its share
// of the WITH query's rows (the query's jobs deal them out in turn) and
// keeps their projected images in the shared area; when the shared area
// refuses one, every row kept moves to one temporary file in arrival order
// and the rest follow there. It is never run as a task: operation 24
// materialises it on the thread of that call, operation 25 drops it. A
// WithRefEj reads the rows kept on its own element, each reader from its
// own position; reads of the file are serialised per job (they seek and
// read the one file).
#pragma once

#include <cstdint>
#include <pthread.h>

#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "memory/shared_area.h"

struct VFile;
class WithQry;

enum : uint32_t { EJ_WITH_REF = 874 };

class WithQryEj : public DataEj {
public:
    // The output expressions over the rows the producers send; the job is
    // marked started (rows that arrive are only queued).
    WithQryEj(uint64_t query_id, uint16_t step, uint8_t lpu, int32_t proj_num, Eval** projs, int32_t producers);
    ~WithQryEj() override;

    // Reads input 1 to its end and keeps every projected row; raises the
    // input's error (a cancel, a producer's failure) with nothing kept.
    void prepare();
    // The image after the reader's position (-1 before the first), or null
    // at the end; a row read back from the file lies in cell until the next
    // call.
    const SRow* next_row(LMVar* cell, int64_t& position);
    int64_t row_count() const { return rows; }
    bool spilled() const { return file != nullptr; }

    uint8_t prepared = 0;

private:
    SGACtl sga{};
    const SRow** mem_rows = nullptr;
    int64_t cap = 0;
    int64_t rows = 0;
    VFile* file = nullptr;
    pthread_mutex_t file_lock = PTHREAD_MUTEX_INITIALIZER;
    void release();
};

// Sends the rows of the WithQryEj of its query, the WITH step and its own
// unit, filtered and projected; none when that job is not there.
class WithRefEj : public DataEj {
public:
    WithRefEj(const EjHead& h, uint16_t with_step);
    void execute(char* work) override;

    uint16_t with_step;
};

// The distributed WITH query of a statement over its query id and
// processing elements: the query's operator fanned out into jobs dealing
// their rows to the WITH-query jobs made on every element (operation 23),
// started, and materialised (24). When any of it fails, the operator's jobs
// are cancelled and the error passes on: the statement never reads a part.
LM_UP void ej_with_prepare(WithQry* wq, char* work, uint64_t query_id, int32_t pe_num, PE* pes);
// Drops the WITH-query jobs (25); errors of the call are dropped (a node
// that died took its jobs with it).
LM_UP void ej_with_clean(WithQry* wq, uint64_t query_id, int32_t pe_num, PE* pes);
