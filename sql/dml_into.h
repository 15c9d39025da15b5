// INTO targets of procedural code: SELECT ... INTO, RETURNING ... INTO,
// dynamic SQL with INTO and BULK COLLECT INTO.
//
// The interpreter binds its variables to a planned statement with
// set_dml_into, which checks the binding, prepares the targets and makes
// the control the thread's current one; then it runs the statement, and
// every executor that produces a result row calls dml_into once per row
// while the statement's into_num is not 0. The control belongs to the
// caller (usually its frame) and stays the thread's current one until the
// caller binds another or clears it (thd_dml_into() = nullptr).
//
// Target list (value cells, laid out per kind by the interpreter):
//   kind 0  per column: the variable, its type id, its type modifier
//   kind 1  per column: the collection variable, its kind (1004 varray,
//           1005 nested table, 1006 index-by table), element type id and
//           modifier
//   kind 2  the record variable, then per field: type id, modifier
//   kind 3  the collection-of-records variable, then per field: type id,
//           modifier
// A variable cell that is a reference (PL_VAR_REF) stands for the cell it
// points at. A variable whose second flag byte has bit 0x01 is global: an
// object stored into it is copied into the procedural global memory.
#pragma once

#include <cstdint>

struct MemCtx;
struct LMVar;
struct DMLNode;
struct Target;

enum DMLIntoKind : int32_t { INTO_VARS = 0, INTO_BULK = 1, INTO_RECORD = 2, INTO_BULK_RECORDS = 3 };

struct DMLIntoCtl {
    int32_t kind;
    int32_t count;   // result columns bound
    int32_t value;   // the caller's own value (-1: none); not read here
    LMVar* targets;
    MemCtx* mem;     // copies of objects for non-global variables
    // The running image's constant area: where a modifier word of a target
    // of a type of the block finds its descriptor (image.h pl_local_type).
    const char* consts;
};

// Checks and records the binding of count targets of the given kind to the
// node's result columns (10102 for another count, 10103 for a type that
// cannot be converted, 19214 for a missing collection); sets node->into_num.
// Collection targets are emptied first unless keep is set (a FORALL's later
// iterations append to what the earlier ones collected).
void set_dml_into(DMLIntoCtl* ctl, DMLNode* node, MemCtx* ctx, LMVar* targets, int count, int kind, int value,
                  bool keep = false, const char* consts = nullptr);
// Stores one result row (columns give each value's type id and modifier)
// into the current control's targets; nothing without a current control.
void dml_into(int count, Target* columns, LMVar* values);
// The thread's current INTO control.
DMLIntoCtl*& thd_dml_into();
struct TType;
// Whether a value of type id from is taken as it is by a target of type id
// to: the same type, or, as SQL's CAST takes it, a value held as a LOB for
// a BLOB target (SELECT ... INTO and FETCH alike).
bool taken_as_is(int32_t from, int32_t to);
// A packed object, varray or nested table (an SQL
// constructor) made a procedural value for a target of type id want_type:
// false when v is no packed value of a user-defined column type (nothing
// done). want_udt is the modifier word of an object or collection target:
// the target type's catalogue id, or for a type of the block a reference
// into consts, the running image's constant area, to its descriptor. A
// value of another type raises 1027. The value is made in mem, or in the
// package pool when global; out then owns it. A procedural value (a bound
// variable, a routine's result) is checked against the target's type all
// the way down (a type of the block by its shape), 1027 when it does not
// read as one, and left to the caller: false.
bool into_udt_value(LMVar* v, TType* col_type, int32_t want_type, int32_t want_udt, bool global, LMVar* out,
                    const char* consts = nullptr);
