// Jumps and loop control: compare-and-jumps, JTRUE, the NULL and IS tests,
// GOTO (which may leave block frames), REP, the FOR-loop steps and POP.
//
// GOTO and REP count their executions; every 100th runs the loop guard: an
// abort request on the thread or its interrupt word (a kill, the client's
// cancel: error 1), a lost connection or the
// max_loop_num limit (error 1200), and every 1,000,000th tells the client
// how far the loop has come.
#include <cstdio>
#include <cstring>

#include "catalog/routine.h"
#include "charset/charset.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "runtime/error.h"
#include "session/dbc.h"
#include "sql/exec/client_cancel.h"
#include "transaction/lock.h"
#include "types/core/ttype.h"

// Zero or a negative value switches the loop limit off; the loop guard tests for > 0 first.
extern int32_t max_loop_num;
extern bool def_empty_str_as_null;

int pl_cmp_suffix(Run& r, int32_t suffix, const LMVar* a, const LMVar* b, bool* nan);
bool pl_rel_holds(int32_t rel, int c, bool nan);

// The callers count up and set r.ip to the jump target before the call, so n starts at 1 and the
// first real check comes at 100. Since the limit is looked at only on multiples of 100, a
// max_loop_num of 250 raises at 300, not at 251.
static void loop_guard(Run& r, int32_t n, bool from_goto) {
    if (n % 100 != 0) return;
    Thd* t = r.thd;
    int32_t kill = t->kill_code;
    if (kill != 0) {
        t->kill_code = 0;
        if (kill == 101) {
            // lm_raise does not come back, so the identity has to be restored before each raise in
            // this function.
            pl_restore_identity(r);
            lm_raise(4, ERR_ABORT);
        }
    }
    // The client's cancel fails the statement (its changes undone); the
    // interrupt word's abort (a kill of the session or its transaction)
    // aborts as the kill code does. Only the abort code is taken; a deadlock
    // or other code stays pending for the lock manager.
    if (poll_client_cancel(t)) {
        pl_restore_identity(r);
        lm_raise(3, ERR_ABORT);
    }
    int32_t cancel = INTR_ABORT;
    // Test and clear are one atomic step: another code stored by a different thread in between
    // cannot be wiped out. When the exchange fails, only the local variable cancel is overwritten.
    if (__atomic_compare_exchange_n(&t->intr_code, &cancel, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        pl_restore_identity(r);
        lm_raise(4, ERR_ABORT);
    }
    bool lost = r.dbc && !r.dbc->alive;
    if (lost || (max_loop_num > 0 && n > max_loop_num)) {
        pl_restore_identity(r);
        // r.ip already holds the jump target here, so the position recorded for the error is that
        // of the instruction jumped to, not of the GOTO or REP itself.
        if (r.proc->pos_num > 0) {
            const CodeSrcPos* pos = get_pos_by_ip(r.proc, r.ip);
            if (pos) {
                t->src_pos = pos->start;
                t->src_end_pos = pos->end;
            }
        }
        lm_raise(3, 1200, max_loop_num);
    }
    if (n % 1000000 == 0 && r.dbc && r.dbc->send) {
        // The message is 'M', the text length in four bytes with the highest first, then the text.
        // For REP at n = 1000000 the text LOOP_NUM(1000000) has 17 characters, so the length bytes
        // are 0 0 0 17 and 22 bytes are sent. The length leaves out the five header bytes.
        char msg[64];
        int len = snprintf(msg + 5, sizeof msg - 5, from_goto ? "GOTO_LOOP_NUM(%d)" : "LOOP_NUM(%d)", n);
        msg[0] = 'M';
        msg[1] = (char)(len >> 24);
        msg[2] = (char)(len >> 16);
        msg[3] = (char)(len >> 8);
        msg[4] = (char)len;
        r.dbc->send(r.dbc, msg, len + 5);
        if (r.dbc->flush) r.dbc->flush(r.dbc);
    }
}

static bool is_null_test(const LMVar* v) {
    return var_is_null(v) || (def_empty_str_as_null && v->len == 0);
}

// Compare-and-jump for the suffixes that need a type descriptor's
// comparator (TZ, DTZ) or other layers (LOB, GUID, UDT).
static int cmpj_other(Run& r, const char* suffix, LMVar* a, LMVar* b, bool* handled) {
    *handled = true;
    if (!strcmp(suffix, "TZ") || !strcmp(suffix, "DTZ")) {
        bool tz = suffix[0] == 'T';
        TType* t = get_sys_type(tz ? 12 : 14);
        if (!t || !t->cmp) lm_raise(3, ERR_NO_SUPPORT);
        // The comparator gets a fixed length for each suffix, not the len of the cells.
        int len = tz ? 6 : 10;
        return t->cmp(var_data(a), len, var_data(b), len);
    }
    if (!strcmp(suffix, "GUID")) {
        // The result is 0 for equal and 1 for any difference; it does not order the two values.
        if (a->len != b->len) return 1;
        return memcmp(var_data(a), var_data(b), a->len) != 0;
    }
    *handled = false;
    return 0;
}

// Relation and suffix of each compare-and-jump, decoded once from the
// shared table's mnemonics ("CMPJ" + relation + suffix).
enum { SFX_I, SFX_L, SFX_F, SFX_D, SFX_N, SFX_S, SFX_BIT, SFX_I1, SFX_I2, SFX_B, SFX_OTHER };
struct CmpjInfo {
    int8_t rel;
    int8_t sfx;
    // Points into the mnemonic held by pl_op_tab, so it is not owned here.
    const char* suffix;
};
static CmpjInfo cmpj_tab[OP_CMPJ_LAST + 1];

static void init_cmpj_tab() {
    // Two-letter relations stand before the one-letter ones because the first prefix match wins:
    // GEI must give GE and I, while G tried first would leave EI. With relno in the same order,
    // GEI gets relation 4.
    static const char* const rels[] = {"GE", "LE", "NE", "G", "L", "E"};
    static const int8_t relno[] = {4, 5, 3, 0, 1, 2};
    // Same order as the SFX_ values, since the index found is stored as sfx.
    static const char* const sfx[] = {"I", "L", "F", "D", "N", "S", "BIT", "I1", "I2", "B"};
    for (int32_t op = OP_CMPJ_FIRST; op <= OP_CMPJ_LAST; op++) {
        const char* name = pl_op_tab[op].name + 4;
        CmpjInfo& c = cmpj_tab[op];
        for (int i = 0; i < 6; i++) {
            size_t n = strlen(rels[i]);
            if (!strncmp(name, rels[i], n)) {
                c.rel = relno[i];
                c.suffix = name + n;
                break;
            }
        }
        c.sfx = SFX_OTHER;
        for (int i = 0; i < 10; i++)
            if (!strcmp(c.suffix, sfx[i])) c.sfx = (int8_t)i;
    }
}

static int cmpj(Run& r, int32_t op) {
    // The initializer of a static local runs once, on the first call, so the table is filled
    // before any lookup.
    static bool ready = (init_cmpj_tab(), true);
    (void)ready;
    const CmpjInfo& ci = cmpj_tab[op];
    int32_t t_target = r.code[r.ip + 1], f_target = r.code[r.ip + 2];
    r.sp -= 2;
    LMVar* a = &r.stack[r.sp];
    LMVar* b = &r.stack[r.sp + 1];
    // With a NULL operand no relation holds, NE included, and the jump goes to f_target.
    bool both = !var_is_null(a) && !var_is_null(b);
    bool holds = false;
    switch (ci.sfx) {
    case SFX_I:
        // The difference of the two tests gives -1, 0 or 1 without the overflow that subtracting
        // the values could cause: 3 against 5 gives 0 - 1 = -1.
        holds = both && pl_rel_holds(ci.rel, (a->value.i4 > b->value.i4) - (a->value.i4 < b->value.i4), false);
        r.ip = holds ? t_target : f_target;
        return PL_NEXT;
    case SFX_L:
        holds = both && pl_rel_holds(ci.rel, (a->value.i8 > b->value.i8) - (a->value.i8 < b->value.i8), false);
        r.ip = holds ? t_target : f_target;
        return PL_NEXT;
    case SFX_I1:
    case SFX_B:
        holds = both && pl_rel_holds(ci.rel, (a->value.i1 > b->value.i1) - (a->value.i1 < b->value.i1), false);
        r.ip = holds ? t_target : f_target;
        return PL_NEXT;
    case SFX_I2:
        holds = both && pl_rel_holds(ci.rel, (a->value.i2 > b->value.i2) - (a->value.i2 < b->value.i2), false);
        r.ip = holds ? t_target : f_target;
        return PL_NEXT;
    case SFX_F:
    case SFX_D:
    case SFX_N:
    case SFX_S:
    case SFX_BIT:
        if (both) {
            // Shallow copies, so that trimming shortens only x and y; a and b keep their lengths
            // for the release below. A text of len 4 ending in two zero bytes compares as len 2.
            LMVar x = *a, y = *b;
            if (ci.sfx == SFX_S) {
                // Trailing zero bytes are not part of the text; blanks are.
                const char* dx = var_data(&x);
                const char* dy = var_data(&y);
                while (x.len > 0 && dx[x.len - 1] == 0) x.len--;
                while (y.len > 0 && dy[y.len - 1] == 0) y.len--;
            }
            bool nan;
            int c = pl_cmp_suffix(r, ci.sfx, &x, &y, &nan);
            holds = pl_rel_holds(ci.rel, c, nan);
        }
        break;
    default: {
        bool handled = true;
        int c = both ? cmpj_other(r, ci.suffix, a, b, &handled) : 0;
        if (!handled) {
            // LOB and user-defined type values: their layers are not built.
            r.ip = r.next;
            return pl_not_supported(r);
        }
        holds = both && pl_rel_holds(ci.rel, c, false);
        break;
    }
    }
    r.ip = holds ? t_target : f_target;
    // The range relies on N, S and BIT being neighbours in the enum. F and D share the comparison
    // above but are not released.
    if (ci.sfx >= SFX_N && ci.sfx <= SFX_BIT) {
        ReleaseVar(a);
        ReleaseVar(b);
    } else if (ci.sfx == SFX_OTHER && strcmp(ci.suffix, "UDT")) {
        ReleaseVar(a);
        ReleaseVar(b);
    }
    return PL_NEXT;
}

int pl_step_jump(Run& r, int32_t op) {
    // w is taken before r.ip changes, so the operands stay readable afterwards. Jump targets are
    // absolute positions in r.code.
    const int32_t* w = r.code + r.ip;
    if (op >= OP_CMPJ_FIRST && op <= OP_CMPJ_LAST) return cmpj(r, op);
    switch (op) {
    case OP_JTRUE: {
        LMVar* v = &r.stack[--r.sp];
        r.ip = v->value.i1 > 0 ? w[1] : w[2];
        ReleaseVar(v);
        return PL_NEXT;
    }
    case OP_JZ:
        // cursor_end is set by the preceding CURSOR_NEXT: 1 when there was no row or no open
        // cursor.
        r.ip = r.cursor_end ? w[1] : r.next;
        return PL_NEXT;
    case OP_JMP:
        r.ip = w[1];
        return PL_NEXT;
    case OP_POP:
        ReleaseVar(&r.stack[--r.sp]);
        r.ip = r.next;
        return PL_NEXT;
    case OP_GOTO: {
        int32_t n = w[2];
        r.ip = w[1];
        if (n > 0) {
            int32_t nl = r.level - n;
            // The outermost of the n frames being left. At level 3 with n = 2, nl is 1 and
            // frames[2].sp0 is the height to go back to, which drops the cells of both blocks at
            // once. The cells must be cleared while r.sp still marks their end.
            ExecFrame* outer = &r.ex->frames[nl + 1];
            pl_clear_range(r, outer->sp0, r.sp);
            if (outer->sp0 < r.sp) r.sp = outer->sp0;
            r.level = nl;
            // The level is kept in both r and r.ex, and r.frame must point to the same level, so
            // the three change together.
            r.ex->level = nl;
            r.frame = &r.ex->frames[nl];
        }
        loop_guard(r, ++r.goto_count, true);
        return PL_NEXT;
    }
    case OP_REP:
        r.ip = w[1];
        // REP and GOTO have separate counters, so the limit applies to each on its own. Nothing in
        // these steps resets them: the passes of nested loops add up.
        loop_guard(r, ++r.rep_count, false);
        return PL_NEXT;
    case OP_IF_NULL:
    case OP_IF_NOTNULL: {
        LMVar* v = &r.stack[--r.sp];
        bool null = is_null_test(v);
        // w[1] is taken when the test named by the opcode holds: for IF_NOTNULL and a value, false
        // == false.
        r.ip = (null == (op == OP_IF_NULL)) ? w[1] : w[2];
        ReleaseVar(v);
        return PL_NEXT;
    }
    case OP_IF_NULL_NOPOP:
        // The value stays on the stack for the instructions that follow.
        r.ip = is_null_test(&r.stack[r.sp - 1]) ? w[1] : w[2];
        return PL_NEXT;
    case OP_IF_IS: {
        LMVar* v = &r.stack[--r.sp];
        bool null = var_is_null(v), truth = v->value.bytes[0] != 0;
        int take;
        // Codes 1 and 3 accept NULL, codes 0 and 2 do not: a NULL under code 1 (not true) goes to
        // w[2], under code 2 (false) to w[3].
        switch (w[1]) {
        case 0: take = !null && truth; break;
        case 1: take = null || !truth; break;
        case 2: take = !null && !truth; break;
        case 3: take = null || truth; break;
        case 4: take = null; break;
        case 5: take = !null; break;
        default: take = -1; break;
        }
        ReleaseVar(v);
        // The unknown code's -1 must be tested first, as it would otherwise count as true.
        r.ip = take < 0 ? r.next : take ? w[2] : w[3];
        return PL_NEXT;
    }
    case OP_INC_I:
    case OP_DEC_I:
    case OP_INC_L:
    case OP_DEC_L: {
        LMVar* c = &r.stack[r.base + w[1]];
        if (op == OP_INC_I || op == OP_DEC_I) {
            // Unsigned arithmetic wraps where signed overflow would be undefined. Adding ~0u
            // subtracts one: 5 becomes 4, and the largest value plus one becomes the smallest.
            c->value.i4 = (int32_t)((uint32_t)c->value.i4 + (op == OP_INC_I ? 1u : ~0u));
            c->len = 4;
        } else {
            c->value.i8 = (int64_t)((uint64_t)c->value.i8 + (op == OP_INC_L ? 1ull : ~0ull));
            c->len = 8;
        }
        // The number now lies in the cell itself, so the out-of-line mark must go; the other flags
        // are kept.
        c->flags = (uint8_t)((c->flags | VAR_NOT_NULL) & ~VAR_OUT_LINE);
        r.ip = r.next;
        return PL_NEXT;
    }
    default:
        r.ip = r.next;
        return pl_not_supported(r);
    }
}
