// The interpreter core: the invocation (entry checks, state saved and
// restored), the dispatch loop, the frame instructions and exception
// dispatch. The other instructions live in one file per family (run.h).
//
// Frames of one invocation are frames[entry_level + 1 .. level] of the
// thread's Executor; its cells are stack[entry_base .. sp - 1]. A nested
// invocation (a trigger, a function called from SQL, a native built-in that
// calls back) starts at the published Executor.level and sp, so it never
// touches its caller's frames or cells. Invariants:
//  1. level + 1 < PL_FRAME_COUNT before any frame is written: a call or a
//     block that finds every frame in use fails with 7 before writing.
//  2. sp stays below stack_limit after every push (error 6 otherwise); the
//     32 spare cells absorb the cell just pushed.
//  3. Every exit restores the thread's user, schema, function flag, PL mode,
//     current-row context and Executor level and sp as they were at entry.
#define LM_CALL_UP  // the stepping control is the debugger's (runtime/seam.h)
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "catalog/routine.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "memory/list.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "charset/charset.h"
#include "procedural/trace.h"
#include "session/dbc.h"
#include "sql/auth_chk.h"
#include "sql/cursor.h"
#include "types/string/strconv.h"
#include "catalog/auth.h"

extern int32_t function_stack_size;

Executor* pl_executor(Thd* t) {
    Executor* ex = &t->pl_exec;
    if (!ex->frames) {
        ex->frames = (ExecFrame*)mc_alloc0(g_mem, PL_FRAME_COUNT * 64);
        ex->cells = function_stack_size;
        ex->stack = (LMVar*)mc_alloc0(g_mem, (uint32_t)(ex->cells + PL_SPARE_CELLS) * sizeof(LMVar));
    }
    return ex;
}

bool check_proc_auth(int32_t user, int32_t db, AuthChk* chk) {
    for (AuthChk* c = chk; c;) {
        if (c->kind == AUTH_ALL_OF) {
            if (!check_proc_auth(user, db, c->first)) return false;
            c = c->second;
        } else if (c->kind == AUTH_ANY_OF) {
            if (check_proc_auth(user, db, c->first)) return true;
            c = c->second;
        } else {
            if (c->kind == AUTH_DEPEND) return true;
            return sys_check_auth(db, user, c->obj_id, c->schema_id, c->owner_id, (int8_t)c->obj_type, c->kind);
        }
    }
    return true;
}

// ---- helpers shared with the families ------------------------------------------

static void clear_err_slot(Thd* t) {
    t->err_level = 0;
    t->err_index = 0;
    t->err_code = 0;
    t->err_text[0] = 0;
}

int pl_fail(Run& r, int32_t idx, ...) {
    char text[ERR_TEXT_MAX + 1];
    const ErrInfo* info = get_err_info(idx);
    va_list ap;
    va_start(ap, idx);
    vsnprintf(text, sizeof text, info && info->msg ? info->msg : "", ap);
    va_end(ap);
    Thd* t = r.thd;
    t->err_level = 3;
    t->err_index = idx;
    t->err_code = info ? info->code : 0;
    snprintf(t->err_text, sizeof t->err_text, "%s", text);
    r.exc_state = r.thd->err_level;
    r.exc_code = r.thd->err_code;
    r.exc_text[0] = 0;
    return PL_DISPATCH;
}

int pl_not_supported(Run& r) { return pl_fail(r, ERR_NO_SUPPORT); }

void pl_publish(Run& r) {
    r.ex->base = r.base;
    r.ex->sp = r.sp;
    r.ex->level = r.level;
    r.ex->code = r.code;
    r.ex->consts = r.consts;
    r.ex->proc = r.proc;
    r.frame->ip = r.next;
}

void pl_clear_range(Run& r, int32_t from, int32_t to) {
    for (int32_t i = from; i < to; i++) ReleaseVar(&r.stack[i]);
}

bool pl_push_check(Run& r) {
    if (r.sp < r.stack_limit) return true;
    pl_fail(r, ERR_FUNC_STACK_OV);
    return false;
}

void pl_restore_identity(Run& r) {
    r.thd->user_id = r.save_user;
    r.thd->schema_id = r.save_schema;
    r.thd->pl_func = r.save_func;
}

LMVar* pl_resolve(Run& r, int32_t addr) {
    LMVar* c;
    if (addr >= 0 && addr <= PL_LOCAL_MAX) {
        c = &r.stack[r.base + addr];
    } else if (addr < 0) {
        int32_t no = pl_addr_proc_no(addr);
        c = nullptr;
        for (int32_t l = r.level - 1; l > r.entry_level; l--) {
            ExecFrame* f = &r.ex->frames[l];
            if (f->proc_no == no) {
                c = &r.stack[f->base + (addr & PL_SLOT_MASK)];
                break;
            }
        }
        // No frame of that procedure in this invocation: never read another
        // frame's cells in its place.
        if (!c) lm_raise(3, 172);
    } else {
        c = pl_package_cell(r, addr);
    }
    if (c->flags & PL_VAR_REF) {
        // A reference without a target, or one not pointing at a cell, is
        // no cell.
        if (!(c->flags & VAR_NOT_NULL) || !(c->flags & VAR_OUT_LINE)) return nullptr;
        c = (LMVar*)c->value.ptr;
    }
    return c;
}

// ---- the end of a run ----------------------------------------------------------

struct SavedExec {
    char* consts;
    int32_t* code;
    Procedure* proc;
    int32_t base;
};

static void epilogue(Run& r, const SavedExec& s, bool error) {
    Thd* t = r.thd;
    r.ended = 1;
    t->cur_srow = r.save_srow;
    t->cur_record = r.save_record;
    t->pl_func = r.save_func;
    t->pl_mode = r.save_pl_mode;
    t->user_id = r.save_user;
    t->schema_id = r.save_schema;
    r.ex->sp = error ? r.entry_base : r.sp;
    r.ex->level = r.entry_level;
    r.ex->consts = s.consts;
    r.ex->code = s.code;
    r.ex->proc = s.proc;
    r.ex->base = s.base;
    ReleaseVar(&r.ret);
}

// ---- exception dispatch ----------------------------------------------------------

// The error a frame's handler handles, kept while the frame is in its
// handler: the handler's statements clear or replace the thread's error,
// but SQLCODE and SQLERRM inside it tell of the error it handles. Kept per
// thread by the frame's address (a pipelined function's run has frames of
// its own); a frame that enters a handler again takes its
// slot back, and the oldest slot goes when all are taken (handlers nested
// deeper than that read the thread's error).
namespace {
struct PlHandled {
    const ExecFrame* frame;
    int32_t code;
    char text[256];
};
constexpr int HANDLED_SLOTS = 16;
thread_local PlHandled handled[HANDLED_SLOTS];
thread_local uint32_t handled_next;
}  // namespace

static void note_handled(Run& r, ExecFrame* f) {
    PlHandled* slot = nullptr;
    for (PlHandled& h : handled)
        if (h.frame == f) slot = &h;
    if (!slot) slot = &handled[handled_next++ % HANDLED_SLOTS];
    Thd* t = r.thd;
    slot->frame = f;
    slot->code = t->err_level > 0 ? t->err_code : r.exc_code;
    snprintf(slot->text, sizeof slot->text, "%s", t->err_level > 0 ? t->err_text : r.exc_text);
}

bool pl_handled_error(Thd* t, int32_t* code, const char** text) {
    Executor* ex = t ? &t->pl_exec : nullptr;
    if (!ex || !ex->frames || t->pl_mode != 2) return false;
    // The running routine's frames only: its blocks down to its own frame.
    for (int32_t l = ex->level; l >= 0; l--) {
        const ExecFrame* f = &ex->frames[l];
        if (f->in_handler) {
            for (const PlHandled& h : handled) {
                if (h.frame != f) continue;
                *code = h.code;
                *text = h.text;
                return true;
            }
            return false;
        }
        if (f->proc_no >= 0) break;
    }
    return false;
}

// Continues at r.ip when a handler takes the exception; otherwise clears the
// run's cells, restores the thread state and raises the exception again.
static void dispatch(Run& r, const SavedExec& s) {
    Thd* t = r.thd;
    if (r.exc_state == 0) {
        r.exc_state = t->err_level;
        r.exc_code = t->err_code;
    } else if (r.exc_state == 2) {
        if (!r.exc_text[0]) snprintf(r.exc_text, sizeof r.exc_text, "%s", t->err_text);
        set_error(2, r.exc_code, r.exc_text);
    }
    r.frame->ip = r.resume;
    if (r.proc->tsql) {
        if (r.exc_state <= 2) {
            r.ip = r.resume;
            return;
        }
        if (!r.frame->in_handler && r.frame->extab) {
            note_handled(r, r.frame);
            r.frame->in_handler = 1;
            r.ip = r.frame->ip = r.frame->extab;
            return;
        }
        pl_clear_range(r, r.entry_base, r.sp);
        r.sp = r.entry_base;
        epilogue(r, s, true);
        lm_raise0();
    }
    if (r.proc->pos_num > 0) {
        const CodeSrcPos* pos = get_pos_by_ip(r.proc, r.resume - 1);
        if (pos) {
            t->src_pos = pos->start;
            t->src_end_pos = pos->end;
        }
    }
    if (r.exc_state <= 1) {
        // A notice: only the innermost frame's table is asked.
        ExecFrame* f = r.frame;
        if (f->extab) {
            const int32_t* x = f->code + f->extab;
            for (int32_t k = 0; k < x[0]; k++) {
                if (x[1 + 2 * k] != r.exc_code && x[1 + 2 * k] != PL_EXTAB_OTHERS) continue;
                if (x[2 + 2 * k]) {
                    note_handled(r, f);
                    f->in_handler = 1;
                    r.ip = f->ip = x[2 + 2 * k];
                    return;
                }
                break;
            }
        }
        clear_thd_error();
        r.exc_state = 0;
        r.ip = r.resume;
        return;
    }
    while (r.level > r.entry_level) {
        ExecFrame* f = r.frame;
        if (!f->in_handler && f->extab && r.depth < PL_MAX_CALL_LEVEL && f->code[f->extab] > 0) {
            const int32_t* x = f->code + f->extab;
            for (int32_t k = 0; k < x[0]; k++) {
                if (x[1 + 2 * k] != r.exc_code && x[1 + 2 * k] != PL_EXTAB_OTHERS) continue;
                int32_t h = x[2 + 2 * k];
                if (h) {
                    note_handled(r, f);
                    f->in_handler = 1;
                    r.ip = f->ip = h;
                    r.code = f->code;
                    r.consts = f->consts;
                    r.proc = f->proc;
                    r.base = f->base;
                    return;
                }
                break;  // the first matching entry decides
            }
        }
        if (f->proc_no < 0) {
            pl_clear_range(r, f->sp0, r.sp);
            if (f->sp0 < r.sp) r.sp = f->sp0;
        } else {
            f->in_handler = 0;
            pl_clear_range(r, f->base, r.sp);
            r.sp = f->base;
            r.depth--;
            if (r.level - 1 > r.entry_level) {
                ExecFrame* below = &r.ex->frames[r.level - 1];
                r.code = below->code;
                r.consts = below->consts;
                r.base = below->base;
                r.proc = below->proc;
                t->user_id = below->user_id;
                t->schema_id = below->schema_id;
            }
        }
        r.level--;
        r.ex->level = r.level;
        r.frame = &r.ex->frames[r.level];
    }
    pl_clear_range(r, r.entry_base, r.sp);
    r.sp = r.entry_base;
    epilogue(r, s, true);
    if (r.exc_state == 2) {
        char text[sizeof r.exc_text];
        memcpy(text, r.exc_text, sizeof text);
        lm_raise(2, r.exc_code, text);
    }
    lm_raise0();
}

// ---- frame instructions ----------------------------------------------------------

static int push_frame(Run& r) {
    int32_t xp = r.code[r.ip + 1];
    if (r.level + 1 >= PL_FRAME_COUNT) return pl_fail(r, ERR_FRAME_STACK_OV);
    r.level++;
    r.ex->level = r.level;
    ExecFrame* f = &r.ex->frames[r.level];
    f->ip = r.ip + 1;
    f->base = r.base;
    f->sp0 = r.sp;
    f->in_handler = 0;
    f->code = r.code;
    f->consts = r.consts;
    f->proc = r.proc;
    f->user_id = r.thd->user_id;
    f->schema_id = r.thd->schema_id;
    f->extab = xp;
    f->subproc_tab = 0;
    f->proc_no = -1;
    r.frame = f;
    r.ip = r.next;
    if (r.level >= PL_BLOCK_LEVEL_MAX) return pl_fail(r, ERR_FRAME_STACK_OV);
    return PL_NEXT;
}

static int pop_frame(Run& r) {
    pl_clear_range(r, r.frame->sp0, r.sp);
    if (r.frame->sp0 < r.sp) r.sp = r.frame->sp0;
    r.level--;
    r.ex->level = r.level;
    r.frame = &r.ex->frames[r.level];
    r.ip = r.next;
    return PL_NEXT;
}

// The value of the top cell taken into ret: moved when it owns its storage,
// else copied into storage of ret's own.
static int take_ret(Run& r, LMVar* top) {
    LMVar* ret = &r.ret;
    ReleaseVar(ret);
    if (top->flags2 & PL_VAR_CURSOR) {
        // The session's cursor (or none, after CLOSE): its pointer.
        *ret = *top;
        ret->buf = nullptr;
        ret->buf_size = 0;
        memset((void*)top, 0, sizeof *top);
        return PL_NEXT;
    }
    if ((top->flags & VAR_DESC) && !var_is_null(top)) {
        if (top->flags2 & VAR_OWN_OBJ) {
            *ret = *top;
            memset((void*)top, 0, sizeof *top);
            return PL_NEXT;
        }
        void* copy = pl_clone_desc(r.ex->mem, top->value.ptr);
        ret->len = top->len;
        ret->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        ret->flags2 = VAR_OWN_OBJ;
        ret->value.ptr = copy;
        return PL_NEXT;
    }
    if ((top->flags & VAR_OUT_LINE) && top->buf && top->value.ptr == top->buf) {
        *ret = *top;
        memset((void*)top, 0, sizeof *top);
        return PL_NEXT;
    }
    if (var_is_null(top) || top->len == 0) {
        ret->len = top->len;
        ret->flags = top->flags & VAR_NOT_NULL;
        return PL_NEXT;
    }
    if (top->len <= 8) {
        memcpy(ret->value.bytes, var_data(top), top->len);
        ret->len = top->len;
        ret->flags = VAR_NOT_NULL;
        return PL_NEXT;
    }
    char* b = (char*)mc_alloc(r.ex->mem, top->len + 1);
    memcpy(b, var_data(top), top->len);
    b[top->len] = 0;
    ret->buf = b;
    ret->buf_size = top->len + 1;
    ret->value.ptr = b;
    ret->len = top->len;
    ret->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    return PL_NEXT;
}

// RET, RET_SELF, RET_NULL: leave n frames; continue in the caller or end.
static int do_return(Run& r, int32_t op) {
    int32_t n = r.code[r.ip + 1];
    int32_t callee_base = r.base;
    if (op == OP_RET) {
        if (r.sp <= r.base) {
            ReleaseVar(&r.ret);
        } else {
            int rc = take_ret(r, &r.stack[r.sp - 1]);
            if (rc != PL_NEXT) return rc;
        }
        pl_clear_range(r, r.base, r.sp);
    } else if (op == OP_RET_SELF) {
        ReleaseVar(&r.ret);
        r.ret = r.stack[r.base];
        memset((void*)&r.stack[r.base], 0, sizeof(LMVar));
        pl_clear_range(r, r.base + 1, r.sp);
    } else {
        ReleaseVar(&r.ret);
        pl_clear_range(r, r.base, r.sp);
    }
    r.level -= n;
    r.depth--;
    if (r.level > r.entry_level) {
        r.ex->level = r.level;
        r.frame = &r.ex->frames[r.level];
        r.stack[callee_base] = r.ret;
        memset((void*)&r.ret, 0, sizeof r.ret);
        r.base = r.frame->base;
        r.code = r.frame->code;
        r.consts = r.frame->consts;
        r.proc = r.frame->proc;
        r.thd->user_id = r.frame->user_id;
        r.thd->schema_id = r.frame->schema_id;
        r.sp = callee_base + 1;
        r.ip = r.frame->ip;
        r.exc_state = 0;
        r.exc_text[0] = 0;
        return PL_NEXT;
    }
    if (r.result) {
        ReleaseVar(r.result);
        *r.result = r.ret;
        memset((void*)&r.ret, 0, sizeof r.ret);
    }
    r.sp = callee_base;
    return PL_END;
}

static int do_throw(Run& r) {
    int32_t n = r.code[r.ip + 1];
    Thd* t = r.thd;
    LMVar* top = r.sp > r.base ? &r.stack[--r.sp] : nullptr;
    r.resume = r.next;
    if (n != 0) {
        r.exc_code = n;
        r.exc_text[0] = 0;
        if (top && !var_is_null(top)) {
            // The message in UTF-8, cut at 255 bytes on a character boundary.
            const char* d = var_data(top);
            int text_len = (int)top->len;
            char* conv = nullptr;
            const CharSet* from = t->charset;
            if (text_len > 0 && from && from->charset_name &&
                strcmp(from->charset_name, lm_charset_utf8_general_ci.charset_name) != 0) {
                conv = strconv(r.ex->mem, from, &lm_charset_utf8_general_ci, d, text_len, &text_len);
                d = conv;
            }
            uint32_t len = text_len < 255 ? (uint32_t)text_len : 255;
            if (len < (uint32_t)text_len)
                while (len > 0 && ((uint8_t)d[len] & 0xC0) == 0x80) len--;
            memcpy(r.exc_text, d, len);
            r.exc_text[len] = 0;
            if (conv) mc_free(conv);
        }
        r.exc_state = 2;
        t->pl_func = r.save_func;
        return PL_DISPATCH;
    }
    if (r.exc_state == 1 || t->err_level == 1) {
        r.exc_state = 3;
        t->err_level = 3;
    }
    if (t->err_code == 0) {
        r.ip = r.next;
        return PL_NEXT;
    }
    if (r.exc_state == 0) {
        r.exc_state = t->err_level;
        r.exc_code = t->err_code;
    }
    return PL_DISPATCH;
}

// ---- the loop --------------------------------------------------------------------

static int step(Run& r, int32_t op) {
    switch (op) {
    case OP_NULLOP:
        r.ip = r.next;
        return PL_NEXT;
    case OP_PUSH_FRAME:
        return push_frame(r);
    case OP_POP_FRAME:
        return pop_frame(r);
    case OP_CLR_EX:
        r.exc_text[0] = 0;
        if (r.thd->err_level > 1) clear_err_slot(r.thd);
        r.exc_state = 0;
        r.ip = r.next;
        return PL_NEXT;
    case OP_RET:
    case OP_RET_SELF:
    case OP_RET_NULL:
        return do_return(r, op);
    case OP_THROW:
        return do_throw(r);
    default:
        break;
    }
    if ((op >= 1 && op <= 8) || op == OP_PACK_CALL || op == OP_CALL || op == OP_LCALL || op == OP_SYS_ARG_TYPES ||
        op == OP_SYS_CALL || op == OP_ADJ_SP || op == OP_SET_PARAM)
        return pl_step_call(r, op);
    if ((op >= 13 && op <= 30) || op == OP_CONST_LOB || (op >= 32 && op <= 37) || (op >= 40 && op <= 49) ||
        op == OP_TYPE_CONVERT)
        return pl_step_value(r, op);
    if ((op >= 64 && op <= 90) || (op >= 94 && op <= 126)) return pl_step_arith(r, op);
    if ((op >= OP_CMPG_FIRST && op <= OP_CMP_LAST) || (op >= OP_TEST_IN && op <= OP_TEST_NOT_BETWEEN))
        return pl_step_cmp(r, op);
    if ((op >= OP_JTRUE && op <= OP_JZ) || op == OP_JMP || (op >= OP_POP && op <= OP_IF_IS) ||
        (op >= OP_INC_I && op <= OP_DEC_L))
        return pl_step_jump(r, op);
    if (op == OP_GET_SQL_ATTR || (op >= OP_CONST_DML && op <= OP_EXE_DML_BULK_REC) || op == OP_DYNA_SQL ||
        op == OP_DYNA_UTFSQL || op == OP_DYNSQL_INTO || op == OP_DYNSQL_INTO_REC || op == OP_DYNSQL_BULK ||
        op == OP_DYNSQL_BULK_REC || op == OP_SUB_LINK)
        return pl_step_sql(r, op);
    if (op == OP_CLOSE_CURSOR || (op >= OP_CONST_CURSOR && op <= OP_GET_CUR_ATTR)) return pl_step_cursor(r, op);
    if (op >= 299 && op <= 391 && op != OP_SET_PARAM) return pl_step_coll(r, op);
    if (op == 392 || op == 394) return pl_step_array(r, op);
    if (op == OP_JSON_VALUE || op == OP_MEMBER_OF) return pl_step_json(r, op);
    return pl_not_supported(r);
}

// The debugger hook: while the session's tracer traces this session, the
// stepping control runs before each instruction and may wait there for the
// debugging session. Whatever it throws ends the run.
static void trace_hook(Run& r) {
    pthread_mutex_lock(&trace_mutex);
    Tracer* tr = (Tracer*)r.dbc->tracer;
    bool traced = tr && tr->traced == r.dbc;
    pthread_mutex_unlock(&trace_mutex);
    if (!traced) return;
    if (!tracer_ctl) lm_raise(3, ERR_NO_SUPPORT);  // the stepping control is not built
    r.next = r.ip;
    pl_publish(r);
    tracer_ctl(r.dbc, r.ex, r.proc, r.depth, r.ip + 1, r.level);
}

static void run_loop(Run& r, const SavedExec& s) {
    for (;;) {
        int32_t op = r.code[r.ip];
        if (__builtin_expect(r.dbc != nullptr && r.dbc->tracer != nullptr, 0)) trace_hook(r);
        if (op < 0 || op > PL_OP_DISPATCH_MAX || !pl_op_tab[op].name || pl_op_tab[op].words <= 0) {
            if (op == OP_PIPE_ROW) {
                int rc = pl_pipe_row(r);
                if (rc == PL_YIELD) return;
                if (rc == PL_DISPATCH) dispatch(r, s);
                continue;
            }
            epilogue(r, s, false);
            return;
        }
        r.next = r.ip + pl_op_tab[op].words;
        r.resume = r.next;
        int rc = step(r, op);
        if (rc == PL_NEXT) continue;
        if (rc == PL_END) {
            epilogue(r, s, false);
            return;
        }
        dispatch(r, s);
    }
}

void call_user_func(Procedure* proc, LMVar* result, int mode) { call_user_func_args(proc, result, mode, 0); }

// The entry of an invocation: the thread state saved, the rights taken and
// checked, room checked, the entry frame written; the run then starts at
// r.ip. Nothing is written when it raises.
static void enter_run(Run& r, SavedExec& s, Procedure* proc, LMVar* result, int mode, int32_t argc) {
    if (!proc || !proc->valid || !proc->code) lm_raise(3, 870, proc && proc->head.name ? proc->head.name : "");
    Thd* t = curr_thd();
    Executor* ex = pl_executor(t);
    if (t->err_level > 1) clear_err_slot(t);
    memset((void*)&r, 0, sizeof r);
    r.thd = t;
    r.ex = ex;
    r.dbc = t->dbc;
    r.result = result;
    // A run read through TABLE(...) brings the scan's memory, which
    // outlives the request that opened it; every other run uses the
    // thread's.
    if (!ex->mem) ex->mem = &t->mem.head;
    r.save_user = t->user_id;
    r.save_schema = t->schema_id;
    r.save_srow = t->cur_srow;
    r.save_record = t->cur_record;
    r.entry_level = ex->level;
    r.save_func = t->pl_func;
    r.save_pl_mode = t->pl_mode;
    s = SavedExec{ex->consts, ex->code, ex->proc, ex->base};
    if (mode == 1 || (mode == 0 && proc->rights != 2)) {
        t->user_id = proc->head.owner_id;
        t->schema_id = proc->head.schema_id;
    }
    for (List* l = proc->auth_chks; l; l = l->next) {
        if (!check_proc_auth(t->user_id, proc->head.db_id, (AuthChk*)l->datum.ptr)) {
            t->user_id = r.save_user;
            t->schema_id = r.save_schema;
            lm_raise(3, ERR_NO_AUTH);
        }
    }
    int32_t limit = function_stack_size < ex->cells ? function_stack_size : ex->cells;
    r.stack_limit = limit - 1;
    r.stack = ex->stack;
    // Room for the entry frame and the body's own cells, checked before
    // anything is written: a nested run (a trigger, a function called from
    // SQL) on a thread already deep in frames or cells fails cleanly.
    int32_t e = proc->entry;
    int32_t need = proc->code[e + 2] == OP_ADJ_SP ? proc->code[e + 3] : 0;
    if (argc < 0 || ex->level + 1 >= PL_FRAME_COUNT || ex->sp + argc + need >= r.stack_limit) {
        t->user_id = r.save_user;
        t->schema_id = r.save_schema;
        lm_raise(3, ex->level + 1 >= PL_FRAME_COUNT ? ERR_FRAME_STACK_OV : ERR_FUNC_STACK_OV);
    }
    t->pl_func = proc->ret_type != nullptr;
    ex->consts = proc->consts;
    ex->code = proc->code;
    ex->proc = proc;
    t->pl_mode = 2;
    r.code = proc->code;
    r.consts = proc->consts;
    r.proc = proc;
    // The arguments lie at the stack top, above Executor.sp: ADJ_SP moves
    // the body's base down over them.
    r.entry_base = ex->sp;
    r.base = r.sp = ex->sp + argc;
    r.level = r.entry_level + 1;
    ex->level = r.level;
    ExecFrame* f = &ex->frames[r.level];
    memset((void*)f, 0, sizeof *f);
    f->base = f->sp0 = r.base;
    f->code = r.code;
    f->consts = r.consts;
    f->proc = proc;
    f->extab = r.code[e];
    f->subproc_tab = r.code[e + 1];
    f->user_id = t->user_id;
    f->schema_id = t->schema_id;
    f->proc_no = 0;
    r.frame = f;
    r.depth = 1;
    r.ip = e + 2;
}

// The loop of an entered run; an error that leaves it drops the run's cells
// without reading them again (their storage belongs to the request) and
// restores the thread state of entry.
static void drive_run(Run& r, const SavedExec& s) {
    try {
        run_loop(r, s);
    } catch (...) {
        if (!r.ended) {
            if (r.sp > r.entry_base)
                memset((void*)&r.stack[r.entry_base], 0, (size_t)(r.sp - r.entry_base) * sizeof(LMVar));
            epilogue(r, s, true);
        }
        throw;
    }
}

void pl_drop_made_temps(Run& r) {
    List* made = r.made_temps;
    r.made_temps = nullptr;
    pl_drop_temps(made);
}

void pl_drop_temps(List* made) {
    if (!made) return;
    ErrSlot slot;  // a failed run's error is the one the caller sees
    for (List* l = made; l; l = l->next) {
        int64_t key = l->datum.lval;
        try {
            Table* t = get_temp_table((int32_t)(key >> 32), (int32_t)(uint32_t)key);
            // A table a plan of the session still holds (a cursor the
            // caller was handed) stays, as DROP TABLE would refuse it, and
            // goes when the last cursor reading it closes.
            if (!t || t->temp_type != TEMP_LOCAL) continue;
            if (t->ref_count == 0) close_table(t, 0);
            else mark_temp_released(t);
        } catch (LMEx&) {
            // Left listed: the session's end closes it.
        }
    }
    slot.restore();
    freeList(made);
}

static void run_invocation(Procedure* proc, LMVar* result, int mode, int32_t argc, List** made);

void call_user_func_args(Procedure* proc, LMVar* result, int mode, int32_t argc) {
    run_invocation(proc, result, mode, argc, nullptr);
}

void call_block(Procedure* proc, LMVar* result, List** made) {
    *made = nullptr;
    run_invocation(proc, result, 0, 0, made);
}

// made: at a normal end the tables the run made go there instead of being
// dropped, and its cursors stay (the runner closes both after its replies).
static void run_invocation(Procedure* proc, LMVar* result, int mode, int32_t argc, List** made) {
    Run r;
    SavedExec s;
    // An anonymous block (no catalog id, no name) hands no cursor to
    // anybody: the cursors it opened are closed before its tables go, as
    // its runner closes them right after, so that none holds a table.
    bool block = proc->head.obj_id == 0 && proc->head.name && !proc->head.name[0] && !proc->ret_type;
    XList* mark = block ? proc_cursor_mark(curr_thd()->dbc) : nullptr;
    enter_run(r, s, proc, result, mode, argc);
    // The body's local temporary tables go when the invocation ends: at its
    // last statement, a RETURN, an error that leaves it, or a kill.
    struct DropMade {
        Run& r;
        bool block;
        XList* mark;
        ~DropMade() {
            if (block && r.made_temps && r.dbc) {
                ErrSlot slot;  // a failed run's error is the one the caller sees
                try {
                    close_proc_cursors_after(r.dbc, mark);
                } catch (LMEx&) {
                    // The cursors stay for the runner; their tables with them.
                }
                slot.restore();
            }
            pl_drop_made_temps(r);
        }
    } drop{r, block, mark};
    drive_run(r, s);
    if (made) {
        *made = r.made_temps;
        r.made_temps = nullptr;
    }
}

// ---- a PIPELINED function read as a table ---------------------------------------
//
// The run has an Executor of its own (frames and cells), so that whatever
// the reader runs between two fetches (another function, another such
// run) never meets its frames. While it runs, the thread's Executor holds
// the run's and the reader's waits in PipeGen::ex; they change places again
// when it yields or ends. The thread state (user, schema, function flag, PL
// mode, current row) is the run's while it runs and the reader's otherwise:
// each fetch records the reader's as the state the run's end restores.
//
// States: entered (enter_run done, no instruction run) -> yielded (a row
// handed over) -> ... -> ended (its closing return ran, or an error left
// it). pipe_fetch moves entered/yielded to yielded or ended; pipe_close
// resumes a yielded run with the stop, until it ends.
struct PipeGen {
    Run r;
    SavedExec s;
    Executor ex;     // the run's while suspended, the reader's while running
    int32_t user, schema;  // the run's thread state while suspended
    SRow* srow;
    Record* record;
    uint8_t func, pl_mode;
    uint8_t started;  // an instruction has run
    uint8_t ended;
};

namespace {

// The run's thread state and Executor in place of the reader's.
void gen_switch_in(PipeGen* g) {
    Thd* t = curr_thd();
    Run& r = g->r;
    r.save_user = t->user_id;
    r.save_schema = t->schema_id;
    r.save_srow = t->cur_srow;
    r.save_record = t->cur_record;
    r.save_func = t->pl_func;
    r.save_pl_mode = t->pl_mode;
    t->user_id = g->user;
    t->schema_id = g->schema;
    t->cur_srow = g->srow;
    t->cur_record = g->record;
    t->pl_func = g->func;
    t->pl_mode = g->pl_mode;
    Executor mine = g->ex;
    g->ex = t->pl_exec;
    t->pl_exec = mine;
    r.thd = t;
    r.ex = &t->pl_exec;
    r.dbc = t->dbc;
}

// The reader's back; keep reports whether the run's state is kept for a
// later resume (it yielded) or already restored by the run's end.
void gen_switch_out(PipeGen* g, bool keep) {
    Thd* t = curr_thd();
    Run& r = g->r;
    if (keep) {
        g->user = t->user_id;
        g->schema = t->schema_id;
        g->srow = t->cur_srow;
        g->record = t->cur_record;
        g->func = t->pl_func;
        g->pl_mode = t->pl_mode;
        t->user_id = r.save_user;
        t->schema_id = r.save_schema;
        t->cur_srow = r.save_srow;
        t->cur_record = r.save_record;
        t->pl_func = r.save_func;
        t->pl_mode = r.save_pl_mode;
    }
    Executor mine = t->pl_exec;
    t->pl_exec = g->ex;
    g->ex = mine;
}

// Runs g until its next row (true, the row in *row) or its end (false).
bool gen_resume(PipeGen* g, LMVar* row, bool stop) {
    if (g->ended) return false;
    g->started = 1;
    gen_switch_in(g);
    Run& r = g->r;
    r.pipe_sink = row;
    if (stop) pl_pipe_stop(r);
    // The local temporary tables the body made go when the run ends, by
    // its last row, an error, or the reader's close.
    try {
        drive_run(r, g->s);
    } catch (...) {
        g->ended = 1;
        gen_switch_out(g, false);
        pl_drop_made_temps(r);
        throw;
    }
    if (r.ended) {
        g->ended = 1;
        gen_switch_out(g, false);
        pl_drop_made_temps(r);
        return false;
    }
    gen_switch_out(g, true);
    return true;
}

}  // namespace

static void gen_free(PipeGen* g);

PipeGen* pipe_open(Procedure* proc, LMVar* args, int32_t argc) {
    Thd* t = curr_thd();
    MemCtx* mem = curr_mem();
    if (argc < 0 || argc >= function_stack_size) lm_raise(3, ERR_FUNC_STACK_OV);
    auto* g = (PipeGen*)mc_alloc0(mem, sizeof(PipeGen));
    g->ex.frames = (ExecFrame*)mc_alloc0(mem, PL_FRAME_COUNT * 64);
    g->ex.cells = function_stack_size;
    g->ex.stack = (LMVar*)mc_alloc0(mem, (uint32_t)(g->ex.cells + PL_SPARE_CELLS) * sizeof(LMVar));
    // The run's values live in the scan's memory, as the run itself does,
    // not in the memory of the thread that opened it, which is reset
    // between requests (a later fetch may come from another thread).
    g->ex.mem = mem;
    // The run owns the argument cells from here.
    if (argc > 0) {
        memcpy((void*)g->ex.stack, args, sizeof(LMVar) * (size_t)argc);
        memset((void*)args, 0, sizeof(LMVar) * (size_t)argc);
    }
    g->user = t->user_id;
    g->schema = t->schema_id;
    g->srow = t->cur_srow;
    g->record = t->cur_record;
    g->func = t->pl_func;
    g->pl_mode = t->pl_mode;
    gen_switch_in(g);
    try {
        enter_run(g->r, g->s, proc, nullptr, 0, argc);
    } catch (...) {
        for (int32_t i = 0; i < argc; i++) ReleaseVar(&t->pl_exec.stack[i]);
        g->ended = 1;
        gen_switch_out(g, false);
        gen_free(g);
        throw;
    }
    // enter_run saved the reader's state; the run's is what it set.
    gen_switch_out(g, true);
    return g;
}

bool pipe_fetch(PipeGen* g, LMVar* row) { return g && gen_resume(g, row, false); }

static void gen_free(PipeGen* g) {
    mc_free(g->ex.stack);
    mc_free(g->ex.frames);
    mc_free(g);
}

void pipe_close(PipeGen* g) {
    if (!g) return;
    if (!g->started) {
        // Nothing ran: its cells are the arguments and the body's own.
        for (int32_t i = 0; i < g->r.sp; i++) ReleaseVar(&g->ex.stack[i]);
        return gen_free(g);
    }
    // A run that yielded is sent to its exit and runs to its end there; each
    // PIPE ROW it still meets (a caller of a nested pipelined function goes
    // on after the callee's exit) is stopped in turn.
    LMVar drop{};
    try {
        while (gen_resume(g, &drop, true)) ReleaseVar(&drop);
    } catch (...) {
        ReleaseVar(&drop);
        gen_free(g);
        throw;
    }
    ReleaseVar(&drop);
    gen_free(g);
}

bool pl_arg_room(Thd* thd, int32_t argc) {
    Executor* ex = pl_executor(thd);
    int32_t limit = function_stack_size < ex->cells ? function_stack_size : ex->cells;
    return argc >= 0 && ex->sp + argc < limit - 1;
}
