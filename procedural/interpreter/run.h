// Inside the interpreter: the registers of one invocation and the contract
// between the dispatch loop (exec_core.cpp) and the instruction families
// (one source file each). Not for use outside procedural/interpreter/.
//
// A family step runs the instruction at r.ip whose width is r.next - r.ip
// and returns what the loop does next:
//   PL_NEXT      continue at r.ip (the step has set it; r.next by default)
//   PL_DISPATCH  an error is recorded on the thread (pl_fail) or a user
//                exception set; dispatch with resume index r.resume
//   PL_END       the run ends (r.result_done says whether result is set)
//   PL_YIELD     PIPE_ROW of a function read as a table handed its row to
//                the reader: the loop returns with the registers kept, and
//                the reader resumes it at r.ip (pipe_fetch, exec_core.cpp)
// Errors a step throws (lm_raise) leave the invocation: the loop restores the
// thread state of entry and lets them pass.
#pragma once

#include <cstdint>

#include "procedural/interpreter/interp.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

struct DBC;

enum { PL_NEXT = 0, PL_DISPATCH = 1, PL_END = 2, PL_YIELD = 3 };

struct Run {
    Thd* thd;
    Executor* ex;
    DBC* dbc;
    // registers
    int32_t* code;
    char* consts;
    Procedure* proc;
    ExecFrame* frame;
    LMVar* stack;
    int32_t ip, next, resume;
    int32_t level, base, sp;
    int32_t entry_level, entry_base, depth;
    int32_t stack_limit;     // a push reaching this cell index fails with 6
    int32_t exc_state, exc_code;
    char exc_text[256];
    LMVar ret;
    SysFuncArgs sysargs;
    LMVar* result;
    int32_t goto_count, rep_count;
    uint8_t cursor_end;
    // The function flag at each open ATRAN_BEGIN of this invocation (a bit
    // each, innermost lowest), put back by its ATRAN_POP.
    uint64_t atran_flags;
    int32_t atran_depth;
    // saved at entry
    int32_t save_user, save_schema;
    struct SRow* save_srow;
    struct Record* save_record;
    uint8_t save_func, save_pl_mode;
    uint8_t ended;           // the thread state of entry is restored
    // The local temporary tables the body's own statements made in this
    // invocation (db << 32 | table id), dropped when it ends, on every exit
    // (pl_drop_made_temps).
    List* made_temps;
    // PIPE_ROW: the row type of the site last read (its code and index) and
    // the words of its description, read again only at another site; the
    // rows sent since the client was last polled.
    int32_t* pipe_code;
    int32_t pipe_ip;
    int32_t pipe_words;
    TType* pipe_type;
    uint8_t pipe_rows;
    // A function read as a table (TABLE(f(...))): each PIPE ROW moves its
    // row into pipe_sink and yields; pipe_exit is the exit target of the
    // site that yielded last, where a reader's stop sends the function.
    LMVar* pipe_sink;
    int32_t pipe_exit;
};

// A statement the body runs is analysed as a running routine's: a named
// placeholder without a value of its name takes the value at its position
// (EXECUTE IMMEDIATE ... USING and OPEN ... FOR ... USING bind by position).
struct AnalyseAsRun {
    Thd* t;
    uint8_t mode;
    explicit AnalyseAsRun(Thd* thd) : t(thd), mode(thd->analyse_mode) { thd->analyse_mode = 2; }
    ~AnalyseAsRun() { t->analyse_mode = mode; }
};

// flags bit of a reference cell: the value is the address of another cell.
enum : uint8_t { PL_VAR_REF = 0x04 };
// flags2 bit of a package variable's cell: its data lives in proc_gmem.
enum : uint8_t { PL_VAR_PKG = 0x01 };
// flags2 bit of a cursor variable's cell: its value is the session's Cursor
// (or null after CLOSE), never data of its own, so it is passed on as the
// pointer and never copied byte by byte (a function's RETURN of a cursor).
// Apart from the bits the record, collection and object cells use.
enum : uint8_t { PL_VAR_CURSOR = 0x10 };

// Drops the local temporary tables of r.made_temps the session still
// lists; never raises (the error of a failed run stays the thread's).
void pl_drop_made_temps(Run& r);

// Records the error on the thread (level 3) and asks for dispatch from the
// next instruction.
int pl_fail(Run& r, int32_t idx, ...);
// Publishes the registers to the Executor and the current frame, before
// anything that may re-enter the interpreter or inspect it.
void pl_publish(Run& r);
// The type of parameter p from the type word pushed beside a procedural
// bind's value: a type id, or a local type word (image.h) of a collection
// of a type of the block, whose descriptor p then carries for the analysis.
struct LMParam;
void pl_set_bind_type(Run& r, LMParam* p, int32_t word);
// Clears a cell: owned buffer or object freed, all bytes zero.
inline void pl_clear(LMVar* v) { ReleaseVar(v); }
void pl_clear_range(Run& r, int32_t from, int32_t to);
// A push: the new cell is stack[sp - 1]; false when the stack is full
// (error 6 recorded: return PL_DISPATCH).
bool pl_push_check(Run& r);
// The cell of a variable address, a reference followed once; null when a
// reference has no target. Throws on a package that cannot be used.
LMVar* pl_resolve(Run& r, int32_t addr);
// Restores the thread state saved at entry (user, schema, function flag).
void pl_restore_identity(Run& r);
// The cell of package variable addr in the session's instance of the
// package, the instance made (and $INIT run) first when there is none.
// Publishes the registers first: callers resolve before they pop.
LMVar* pl_package_cell(Run& r, int32_t addr);

// A deep copy of the object or LOB descriptor obj in mem (clone_obj; without
// the collections layer LOB descriptors only, anything else 19067 thrown).
void* pl_clone_desc(struct MemCtx* mem, void* obj);

// Families.
int pl_step_call(Run& r, int32_t op);    // calls and transactions
int pl_step_value(Run& r, int32_t op);   // constants, loads, stores, conversion
int pl_step_arith(Run& r, int32_t op);   // arithmetic, logic, COALESCE/LEAST/GREATEST
int pl_step_cmp(Run& r, int32_t op);     // value comparisons and generic tests
int pl_step_jump(Run& r, int32_t op);    // jumps, loop control
int pl_step_sql(Run& r, int32_t op);     // SQL statements, the implicit cursor's attributes
int pl_step_cursor(Run& r, int32_t op);  // OPEN, FETCH, CLOSE, named cursors' attributes
int pl_step_coll(Run& r, int32_t op);    // records, collections, session variables
int pl_step_array(Run& r, int32_t op);   // BUILD_ARRAY, ARRAY_MEMBER_TYPE_CONVERT
int pl_step_json(Run& r, int32_t op);    // JSON_VALUE, MEMBER_OF
int pl_pipe_row(Run& r);                 // PIPE_ROW (its width is its own)
// A reader's stop of a function read as a table: the block frames above the
// function's own are left and the run goes on at the exit target of the
// site that yielded, as a client's stop does.
void pl_pipe_stop(Run& r);
// A refused instruction whose subsystem is not built: error 19067.
int pl_not_supported(Run& r);
