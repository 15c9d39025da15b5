// PIPE_ROW: the PIPE ROW statement of a PIPELINED function sends one row of
// the function's result straight to the client, as a row of a query result
// ("R", then each column by its type's output handler), and lets the client
// stop the function.
//
// Words: PIPE_ROW, the exit target (the function's closing return), then
// the type description of the row (image.h, init_type). The description is
// read once per site and invocation; its record type lives in the call
// memory. Every 200 rows the output is flushed and the client polled: a
// waiting "." ends the function as its RETURN would, any other byte is
// dropped.
//
// A stop from inside inner blocks first leaves their frames, so that the
// closing return (which leaves one frame, the function's own) finds the
// frames as a RETURN at the outermost level of the body would.
//
// A function read as a table (TABLE(f(...)), the run's pipe_sink set) sends
// nothing: each row is moved to the reader and the run yields until the
// reader fetches again; a reader that stops early sends the function to the
// same exit target as a client's stop.
#include <cstring>

#include "memory/memctx.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/run.h"
#include "procedural/pl_value.h"
#include "runtime/big_endian.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "types/core/udt.h"

namespace {

constexpr int32_t PIPE_POLL_ROWS = 200;  // rows between two polls of the client

void send_zero(DBC* d) {
    char b[4] = {0, 0, 0, 0};
    d->send(d, b, 4);
}

// One column: by its type's output handler, four zero bytes where there is
// no value or no handler.
void send_cell(DBC* d, TType* type, LMVar* v) {
    if (!type || !type->output || var_is_null(v)) return send_zero(d);
    type->output(v, d);
}

bool is_record_type(TType* t) { return t && t->type_id == TYPE_RECORD_DECL; }

// The columns of one row; a failing handler completes the row with zero
// lengths, so the client can still read it, and its error goes on.
void send_row(DBC* d, TType* type, LMVar* v) {
    d->send(d, "R", 1);
    if (!is_record_type(type)) {
        try {
            send_cell(d, type, v);
        } catch (...) {
            send_zero(d);
            throw;
        }
        return;
    }
    TRecord* rt = (TRecord*)type;
    PlsRecord* rec = nullptr;
    if (!var_is_null(v) && (v->flags & VAR_DESC) && v->value.ptr && ((PlsObj*)v->value.ptr)->tag == PLS_RECORD)
        rec = (PlsRecord*)v->value.ptr;
    int32_t i = 0;
    try {
        for (; i < rt->field_num; i++) {
            if (rec && i < rec->field_count) send_cell(d, rt->fields[i].type, &pls_fields(rec)[i]);
            else send_zero(d);
        }
    } catch (...) {
        for (; i < rt->field_num; i++) send_zero(d);
        throw;
    }
}

// True when the client has sent the stop byte; any other byte is dropped.
bool client_stopped(DBC* d) {
    if (d->flush) d->flush(d);
    if (!d->test_in || d->test_in(d) <= 0 || !d->read) return false;
    char b = 0;
    return d->read(d, &b, 1) == 1 && b == '.';
}

// Leaves the block frames above the function's own frame, as POP_FRAME does.
void leave_blocks(Run& r) {
    while (r.level > r.entry_level + 1 && r.frame->proc_no < 0) {
        pl_clear_range(r, r.frame->sp0, r.sp);
        if (r.frame->sp0 < r.sp) r.sp = r.frame->sp0;
        r.level--;
        r.ex->level = r.level;
        r.frame = &r.ex->frames[r.level];
    }
}

}  // namespace

void pl_pipe_stop(Run& r) {
    if (r.pipe_exit <= 0) return;
    leave_blocks(r);
    r.ip = r.pipe_exit;
}

int pl_pipe_row(Run& r) {
    int32_t at = r.ip;
    if (r.pipe_code != r.code || r.pipe_ip != at || !r.pipe_type) {
        int32_t index = at + 2;
        r.pipe_type = init_type(r.code, index, r.ex->mem);
        r.pipe_words = index - (at + 2);
        r.pipe_code = r.code;
        r.pipe_ip = at;
    }
    int32_t exit_target = r.code[at + 1];
    r.next = at + 2 + r.pipe_words;
    r.resume = r.next;
    r.ip = r.next;
    if (r.pipe_sink) {
        // Read as a table: the row goes to the reader, whole, and the run
        // waits there for the reader's next fetch (or its stop).
        if (r.sp <= r.base) return pl_fail(r, ERR_FUNC_STACK_OV);
        LMVar* v = &r.stack[--r.sp];
        ReleaseVar(r.pipe_sink);
        memcpy((void*)r.pipe_sink, v, sizeof *v);
        memset((void*)v, 0, sizeof *v);
        r.pipe_exit = exit_target;
        return PL_YIELD;
    }
    // Only a client session takes rows; a run without one (a job) refuses
    // before anything is sent.
    DBC* d = r.dbc;
    if (!d || !d->send) return pl_not_supported(r);
    if (r.sp <= r.base) return pl_fail(r, ERR_FUNC_STACK_OV);
    LMVar* v = &r.stack[--r.sp];
    struct Clear {
        LMVar* v;
        ~Clear() {
            ReleaseVar(v);
            memset((void*)v, 0, sizeof *v);
        }
    } clear{v};
    send_row(d, r.pipe_type, v);
    if (++r.pipe_rows < PIPE_POLL_ROWS) return PL_NEXT;
    r.pipe_rows = 0;
    if (client_stopped(d) && exit_target > 0) {
        leave_blocks(r);
        r.ip = exit_target;
    }
    return PL_NEXT;
}
