// The procedural interpreter's entry points and its per-thread frame.
//
// call_user_func runs one compiled routine on the calling thread. Calls made
// by the routine (CALL, PACK_CALL, LCALL) push frames and continue in the
// same loop; only a call back from SQL, a native built-in or a package
// initialiser nests a new invocation, which continues above the published
// stack top and frame level of the thread's Executor (runtime/thd.h).
#pragma once

#include <cstdint>

struct AuthChk;
struct List;
struct LMVar;
struct Procedure;
struct Thd;
struct Executor;

enum : int32_t {
    PL_MAX_CALL_LEVEL = 128,                     // procedure frames of one invocation
    PL_FRAME_COUNT = PL_MAX_CALL_LEVEL * 3 + 30, // 414 frames per thread
    PL_BLOCK_LEVEL_MAX = PL_MAX_CALL_LEVEL * 3,  // a block frame at level 384 fails
    PL_SPARE_CELLS = 32,
};

// One frame: a procedure frame (proc_no >= 0) starts its own variables at
// base; a block frame (proc_no -1) shares its procedure frame's base.
// 64 bytes at most: the thread's frame area is sized for that.
struct ExecFrame {
    int32_t user_id;
    int32_t schema_id;
    Procedure* proc;
    int32_t* code;
    char* consts;
    int32_t ip;           // resume index (caller frame), or handler index
    int32_t base;
    int32_t sp0;          // stack top when the frame was pushed
    int32_t extab;        // exception table index (TSQL: the handler index)
    int32_t in_handler;
    int32_t subproc_tab;
    int32_t proc_no;
};
static_assert(sizeof(ExecFrame) <= 64, "the thread's frame area gives 64 bytes a frame");

// Runs proc. result (may be null) receives the value of RET, the object of
// RET_SELF or NULL, owned by the caller. mode 1 runs under the owner's
// rights whatever the routine's authid (triggers, package initialisers).
// Errors leave as LMEx with the thread's user, schema and interpreter state
// as they were at entry.
void call_user_func(Procedure* proc, LMVar* result, int mode);
// The same with argc argument cells, one per formal parameter, that the
// caller wrote at Executor.stack[Executor.sp ..] without moving the top (an
// OUT parameter's cell is a reference to the caller's cell). The run clears
// them; the caller checks first that they fit (pl_arg_room).
void call_user_func_args(Procedure* proc, LMVar* result, int mode, int32_t argc);
// call_user_func for an anonymous block whose runner replies after it: at
// its normal end the local temporary tables its statements made are not
// dropped but handed over in *made (a cursor left in an OUT parameter may
// read one), nor are its cursors closed; the runner sends its replies,
// closes the block's cursors, then drops the tables with pl_drop_temps. A
// block ended by an error drops them itself, as call_user_func does.
void call_block(Procedure* proc, LMVar* result, List** made);
// Drops the local temporary tables of a list of call_block (a table a
// cursor still holds stays listed) and frees the list; never raises.
void pl_drop_temps(List* made);
// A PIPELINED function read as a table (TABLE(f(...)) in FROM): its rows
// are pulled one PIPE ROW at a time instead of sent to the client.
// pipe_open enters proc with argc argument cells (taken over: args are
// zeroed) and runs nothing yet; pipe_fetch runs it to its next PIPE ROW and
// moves that row's value into row (true), or to its end (false); pipe_close
// stops a run that has not ended as a client's stop does (at the exit of
// the PIPE ROW it waits at) and frees it. Between fetches the thread's
// state and Executor are the reader's. Errors of the function leave
// pipe_fetch and pipe_close as raised; the run has then ended, and
// pipe_close still frees it.
struct PipeGen;
PipeGen* pipe_open(Procedure* proc, LMVar* args, int32_t argc);
bool pipe_fetch(PipeGen* g, LMVar* row);
void pipe_close(PipeGen* g);

// Calls the routine of that name in the current database with argc
// arguments given as pairs of cells (the value, then an INTEGER cell with
// its type id), each converted to its formal's type (1084 no such routine,
// 532 another count, 1027 no conversion, 896 invalid, 168 no EXECUTE).
// True when the call completed, false when it raised an ordinary error
// (recorded on the thread); result receives a function's value.
bool dyna_exec(char* name, LMVar* args, int argc, LMVar* result);
// Take and drop one reference on the object lock of a routine, or of its
// package for a member; a null routine does nothing.
void inc_lock_ref(Procedure* proc);
void dec_lock_ref(Procedure* proc);
// flags bit of an argument cell that refers to the caller's cell (value.ptr
// is that cell): the routine reads and writes the caller's value.
enum : uint8_t { PL_ARG_REF = 0x04 };
// True when argc cells fit above the thread's stack top.
bool pl_arg_room(Thd* thd, int32_t argc);

// True when user passes the requirement chain chk in database db.
bool check_proc_auth(int32_t user, int32_t db, AuthChk* chk);

// The thread's Executor, its frames and stack made when the thread has none
// (threads not started by the server's starters, such as a test's own).
Executor* pl_executor(Thd* thd);

// The error the innermost exception handler of the running routine handles
// (its code and text): SQLCODE and SQLERRM answer it until the handler
// ends, whatever the handler's own statements leave on the thread. False
// outside every handler (SQLCODE then reads the thread's error).
bool pl_handled_error(Thd* thd, int32_t* code, const char** text);

// The database id of the routine running on this thread, 0 outside one.
int32_t pls_curr_proc_db_id();
