// Plans, expressions, index keys, window groups and grouping cores inside
// inter-node call messages: the writers append one structure to a message
// being built (MsgWriter, cluster/marshal.h), the readers rebuild it on the
// receiving node in the current memory context.
//
// Layouts: host byte order, no padding; i16/i32/u16/u32 fields; a data field
// is a u16 byte count and the bytes; a value record is what
// MsgWriter::put_var writes (pointer and capacity fields zero). An
// expression is i16 tag (0: none, nothing follows), i16 result type, then
// the tag's fields (expr_codec.cpp lists them); an operator is i32 kind,
// i16 serial index, u16 rebuilt mark 1, u16 step, u16 dispatch step, then
// the kind's fields (plan_codec.cpp).
//
// Operators and sublinks written in one message are numbered in the order
// written (their serial index, below MSG_OBJ_MAX), so that a column
// reference can name the operator or sublink it reads; the reader resolves
// a reference to an object it has not rebuilt yet once that object is
// rebuilt. The object table is the thread's: the writer and the reader of
// one message call msg_objs_reset first, and a reader calls
// msg_objs_finish after the message's last structure, which refuses a
// reference to an object the message never held.
//
// A writer refuses (ERR_NO_SUPPORT, before the message is sent) a plan with
// more than MSG_OBJ_MAX operators and sublinks, an operator kind or an
// expression tag it has no layout for, and a value it cannot carry (a LOB
// descriptor). A reader trusts nothing: every count, index, length,
// registry number (operators, methods, aggregates), type id, character set
// (1 to SYS_CHARSET_NUM, or 0 for none), key column and range-function
// number is checked against the message and against the table it indexes,
// and anything else, an unknown tag or kind included, raises ERR_DATA_FORMAT
// at level 3; nothing is used before it is checked.
//
// The job-creation frame (cluster/ej_create.h) reaches the object table and
// the expression entry points through weak references (runtime/seam.h), so
// a program without this library refuses a job head that holds an
// expression (ERR_NO_SUPPORT) rather than send it.
#pragma once

#include <cstdint>

#include "cluster/marshal.h"
#include "runtime/seam.h"
#include "sql/exec/eval.h"
#include "types/core/ttype.h"

class Scan;
struct IKey;
struct WindGrp;
struct GroupingCore;

enum : int32_t {
    MSG_OBJ_MAX = 128,     // operators and sublinks of one message
    MSG_NEST_MAX = 1000,   // nesting of expressions and operators read from one message
    EV_STEP_DATA = 900,    // output column of an operator that is not in the message
};

// Tag 900: column `column` of the rows of the operator with step `step`,
// which runs elsewhere (the job that reads this expression binds it to its
// input). The evaluator does not compute it.
struct StepData : Eval {
    int32_t column;
    uint16_t step;
};

// The range-compare functions of window ORDER BY keys, by number: 0 none
// (the key type's own compare), 1 to 8 the cross-type compares of RANGE
// frame bounds.
enum : int32_t { RANGE_FUNC_NUM = 9 };
extern const CmpFunc range_func[RANGE_FUNC_NUM];

// The thread's object table.
LM_UP void msg_objs_reset();
LM_UP void msg_objs_finish();

// An expression tree (a null one as the single i16 0).
LM_UP void msg_put_eval(char* work, MsgWriter& w, Eval* e);
LM_UP Eval* msg_get_eval(MsgReader& r);
// i32 n, then n expressions.
void msg_put_evals(char* work, MsgWriter& w, Eval** list, int32_t n);
// Reads an i32 count (at most `max`) and that many expressions; null for 0.
Eval** msg_get_evals(MsgReader& r, int32_t& n, int32_t max = 65535);

// A deep copy of e in the current memory context (a job made from one
// request takes its own copy of the request's expressions): written and
// read back through this codec, so every tag it carries is copied. Null
// with ok false when the tree holds a node the codec refuses; the caller
// then makes one job over the original rather than split. Resets the
// thread's object table: not while a message is being written or read.
LM_UP Eval* dup_eval(char* work, Eval* e, bool& ok);

void msg_put_plan(char* work, MsgWriter& w, Scan* op);
// Enters op in the writer's object table before its plan is written, so
// that expressions written ahead of it (a job head's) refer to it; its
// plan, written later in the message, takes that index.
void msg_objs_hold(Scan* op);
Scan* msg_get_plan(MsgReader& r);

// One key: i32 n, then per column i32 -1 (no lower bound), 1 (no upper
// bound) or 0 and the bound's expression.
void msg_put_ikey(char* work, MsgWriter& w, IKey* key);
// i32 count; for count > 0 i32 w (the first start key's columns), then per
// range its start key and its end key. Keys longer than w are refused.
void msg_put_ikeys(char* work, MsgWriter& w, IKey* start, IKey* end, int32_t count);
// A key-range list as msg_put_ikeys wrote it; count 0 leaves the outputs
// untouched. Every key holds at most w columns, w at most max_cols.
int32_t msg_get_ikeys(MsgReader& r, IKey** start, IKey** end, int32_t max_cols = 1024);

// The window groups of a window operator: PARTITION BY and ORDER BY keys
// (type, direction, column, NULL order, range-function number, the
// functions set again on receipt from the type and the number), the
// group's expressions and its functions (aggregates by registry number).
void msg_put_wingrp(char* work, MsgWriter& w, WindGrp* g);
void msg_get_wingrp(MsgReader& r, WindGrp* g);

// count cores (the count is the caller's field): per core i32 c, data of c
// i32 column numbers, i32 s, data of s i32 per-set column counts.
void msg_put_grping_cores(MsgWriter& w, int32_t count, GroupingCore* cores);
// Reads count cores; every column number below key_count, every set count
// at most c.
GroupingCore* msg_get_grping_cores(MsgReader& r, int32_t count, int32_t key_count);
