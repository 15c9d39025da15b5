// The table-function scan (see func_scan.h).
#include "sql/exec/func_scan.h"

#include <cstring>

#include "catalog/routine.h"
#include "memory/memctx.h"
#include "procedural/interpreter/interp.h"
#include "procedural/pl_objects.h"
#include "procedural/pl_value.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/cursor.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/registry.h"
#include "types/xml/xml.h"

namespace {

struct FTWork {
    ScanWork h;
    uint8_t done;
    int32_t last;      // the collection's highest subscript (1 for an object)
    int32_t index;     // the subscript taken last, 0 before the first
    LMVar coll;        // the collection or object, owned by the scan
    LMVar row;         // the piped row of the last fetch, or a member read
    Record* rec;       // the element record presented as the current row
    PipeGen* gen;      // the PIPELINED function's run of this pass
    // The procedure cursors the function opened (those that appeared while
    // it ran), closed when the run ends; past TRACK_MAX cursors of the
    // session, those opened after cursor_mark instead.
    XList* cursor_mark;
    Cursor** cursors;
    int32_t cursor_num, cursor_cap;
    uint8_t untracked;
};

constexpr int32_t TRACK_MAX = 32;

// The cursors listed before a turn of the function.
struct Before {
    Cursor* at[TRACK_MAX];
    int32_t n;
};

bool holds(Cursor* const* cs, int32_t n, Cursor* c) {
    for (int32_t i = 0; i < n; i++)
        if (cs[i] == c) return true;
    return false;
}

void track_before(FTWork* w, Before& b) {
    b.n = list_proc_cursors(curr_thd()->dbc, b.at, TRACK_MAX);
    if (b.n > TRACK_MAX) w->untracked = 1;
}

// After a turn: the function's cursors are those it had that are still
// listed, and those listed now that were not before the turn.
void track_after(FTWork* w, const Before& b) {
    if (w->untracked) return;
    Cursor* now[TRACK_MAX * 2];
    int32_t n = list_proc_cursors(curr_thd()->dbc, now, TRACK_MAX * 2);
    if (n > TRACK_MAX * 2) {
        w->untracked = 1;
        return;
    }
    int32_t k = 0;
    for (int32_t i = 0; i < w->cursor_num; i++)
        if (holds(now, n, w->cursors[i])) w->cursors[k++] = w->cursors[i];
    w->cursor_num = k;
    for (int32_t i = 0; i < n; i++) {
        if (holds(b.at, b.n, now[i]) || holds(w->cursors, w->cursor_num, now[i])) continue;
        if (w->cursor_num == w->cursor_cap) {
            int32_t cap = w->cursor_cap ? w->cursor_cap * 2 : 4;
            auto* grown = (Cursor**)mc_alloc(curr_mem(), (uint32_t)(sizeof(Cursor*) * (size_t)cap));
            if (w->cursor_num) memcpy(grown, w->cursors, sizeof(Cursor*) * (size_t)w->cursor_num);
            if (w->cursors) mc_free(w->cursors);
            w->cursors = grown;
            w->cursor_cap = cap;
        }
        w->cursors[w->cursor_num++] = now[i];
    }
}

// One turn of the function (a fetch, or the stop when row is null), its
// cursors tracked whether or not it raises.
bool take_turn(FTWork* w, LMVar* row) {
    Before b;
    track_before(w, b);
    bool got = false;
    try {
        if (row) {
            got = pipe_fetch(w->gen, row);
        } else {
            PipeGen* g = w->gen;
            w->gen = nullptr;
            pipe_close(g);
        }
    } catch (...) {
        track_after(w, b);
        throw;
    }
    track_after(w, b);
    return got;
}

PlsObj* obj_of(const LMVar* v) {
    if (var_is_null(v) || !(v->flags & VAR_DESC)) return nullptr;
    return (PlsObj*)v->value.ptr;
}

// Cell i of the element record made a borrowed view of src (NULL when src
// is null or missing).
void put_cell(Record* rec, int32_t i, const LMVar* src) {
    LMVar* c = &rec_cells(rec)[i];
    memset((void*)c, 0, sizeof *c);
    if (src && !var_is_null(src)) pv_view(c, src);
}

}  // namespace

FuncTScan::FuncTScan(MemCtx*, Eval* c, int32_t kind, bool members, int32_t cols, Eval** t, int n, Eval* f,
                     uint16_t s)
    : Scan(843, sizeof(FTWork)), call(c), call_kind(kind), obj_elems(members), col_num(cols > 0 ? cols : 1) {
    targets = t;
    target_num = n;
    filter = f;
    step = s;
    if (c && c->tag == EV_FUNCALL) {
        auto* fc = (FuncCall*)c;
        auto* p = fc->is_user ? (Procedure*)fc->func : nullptr;
        if (p && p->pipelined) {
            pipe = p;
            pipe_args = fc->args;
            pipe_argc = fc->argc > 0 ? fc->argc : 0;
            pipe_call = fc;
        }
    }
}

void FuncTScan::init(char* work) {
    release(work);
    free_cells(work);
    auto* w = (FTWork*)wk(work);
    // The row of a previous init goes with the work area it was in.
    if (w->rec) mc_free(w->rec);
    memset((void*)w, 0, sizeof *w);
    init_cells(work);
    w->rec = make_record(curr_mem(), col_num);
    Thd* t = curr_thd();
    t->cur_record = nullptr;
    t->cur_srow = nullptr;
}

// Drops what a pass holds: the function's run (stopped when it has not
// ended), the collection, the row.
void FuncTScan::release(char* work) {
    auto* w = (FTWork*)wk(work);
    PipeGen* g = w->gen;
    w->index = 0;
    w->last = 0;
    if (w->rec) {
        for (int32_t i = 0; i < w->rec->col_num; i++) memset((void*)&rec_cells(w->rec)[i], 0, sizeof(LMVar));
    }
    if (curr_thd()->cur_record == w->rec) curr_thd()->cur_record = nullptr;
    struct After {
        FTWork* w;
        ~After() {
            ReleaseVar(&w->row);
            memset((void*)&w->row, 0, sizeof w->row);
            ReleaseVar(&w->coll);
            memset((void*)&w->coll, 0, sizeof w->coll);
            DBC* d = curr_thd()->dbc;
            if (w->untracked) close_proc_cursors_after(d, w->cursor_mark);
            else close_listed_cursors(d, w->cursors, w->cursor_num);
            if (w->cursors) mc_free(w->cursors);
            w->cursors = nullptr;
            w->cursor_num = w->cursor_cap = 0;
            w->untracked = 0;
            w->cursor_mark = nullptr;
        }
    } after{w};
    if (g) take_turn(w, nullptr);
}

bool FuncTScan::begin(char* work) {
    auto* w = (FTWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    if (w->done) return false;
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->done = 1;
        return false;
    }
    // Every pass computes the operand again.
    release(work);
    Thd* t = curr_thd();
    if (pipe) {
        LMVar stack[16];
        int32_t n = pipe_argc;
        LMVar* cells = n <= 16 ? stack : (LMVar*)mc_alloc(curr_mem(), (uint32_t)(n * sizeof(LMVar)));
        memset((void*)cells, 0, sizeof(LMVar) * (size_t)(n ? n : 1));
        w->cursor_mark = t->dbc ? proc_cursor_mark(t->dbc) : nullptr;
        try {
            for (int32_t i = 0; i < n; i++) compute_expr(pipe_args[i], &cells[i], work);
            // The run keeps the user it is entered as across fetches.
            CallRightsScope as_owner(pipe_call);
            w->gen = pipe_open(pipe, cells, n);  // runs nothing yet: no cursor to track
        } catch (...) {
            for (int32_t i = 0; i < n; i++) free_temp(&cells[i]);
            if (cells != stack) mc_free(cells);
            throw;
        }
        if (cells != stack) mc_free(cells);
        return true;
    }
    compute_expr(call, &w->coll, work);
    if (!obj_of(&w->coll) && !var_is_null(&w->coll) && coll_type) {
        void* o = unpack_udt_data(false, var_data(&w->coll), (int)w->coll.len, coll_type);
        if (!o) lm_raise(3, ERR_DATA_FORMAT);
        free_temp(&w->coll);
        pv_own(&w->coll, (PlsObj*)o, false);
    }
    if (PlsObj* o = obj_of(&w->coll)) {
        // A value the cell does not own is copied: the operand may be a
        // variable that changes while the rows are read.
        if (!(w->coll.flags2 & VAR_OWN_OBJ)) {
            if (!clone_obj) lm_raise(3, ERR_NO_SUPPORT);
            PlsObj* copy = (PlsObj*)clone_obj(curr_mem(), o);
            pv_own(&w->coll, copy, false);
            o = copy;
        }
        if (o->tag == PLS_TAB) w->last = ((PlsTab*)o)->last;
        else if (o->tag == PLS_VARRAY) w->last = ((PlsVarray*)o)->last;
        else if (o->tag == PLS_OBJECT || o->tag == PLS_RECORD) w->last = 1;
    }
    return w->last > 0;
}

// The member (or piped row) m made the current row; false when it gives no
// row (a NULL record or object where the members are the columns).
bool FuncTScan::present(char* work, LMVar* m) {
    (void)work;
    auto* w = (FTWork*)wk(work);
    Record* rec = w->rec;
    for (int32_t i = 0; i < rec->col_num; i++) memset((void*)&rec_cells(rec)[i], 0, sizeof(LMVar));
    if (!obj_elems) {
        put_cell(rec, 0, m);
    } else {
        PlsObj* o = obj_of(m);
        if (!o) return false;
        if (o->tag == PLS_RECORD) {
            auto* r = (PlsRecord*)o;
            for (int32_t i = 0; i < rec->col_num && i < r->field_count; i++) put_cell(rec, i, &pls_fields(r)[i]);
        } else if (o->tag == PLS_OBJECT) {
            auto* ob = (PlsObject*)o;
            for (int32_t i = 0; i < rec->col_num && i < ob->attr_count; i++) put_cell(rec, i, ob->attrs[i]);
        } else {
            return false;
        }
    }
    Thd* t = curr_thd();
    t->cur_srow = nullptr;
    t->cur_record = rec;
    return true;
}

bool FuncTScan::next(char* work) {
    auto* w = (FTWork*)wk(work);
    if (w->done || w->h.end_mark) return false;
    check_cancel(work);
    if (pipe) {
        while (w->gen && take_turn(w, &w->row)) {
            if (!present(work, &w->row)) continue;
            if (filter && !cond_true(filter, work)) continue;
            eval_targets(work);
            w->h.row_cnt++;
            return true;
        }
    } else if (PlsObj* o = obj_of(&w->coll)) {
        while (w->index < w->last) {
            int32_t i = ++w->index;
            LMVar* m;
            if (o->tag == PLS_TAB) {
                // Deleted members are passed over.
                if (!tab_member_exist(o, i)) continue;
                m = nth_tab_member(o, i);
            } else if (o->tag == PLS_VARRAY) {
                if (!varray_member_exist(o, i)) continue;
                m = nth_varray_member(o, i);
            } else {
                m = &w->coll;  // a single object or record: one row
            }
            if (!present(work, m)) continue;
            if (filter && !cond_true(filter, work)) continue;
            eval_targets(work);
            w->h.row_cnt++;
            return true;
        }
    }
    w->h.end_mark = 1;
    for (int i = 0; i < target_num; i++) ReleaseVar(&w->h.cells[i]);
    return false;
}

void FuncTScan::stop(char* work) { release(work); }

void FuncTScan::clean(char* work) {
    release(work);
    free_cells(work);
    // release left the row's cells empty: they only shared the row's values.
    auto* w = (FTWork*)wk(work);
    if (w->rec) mc_free(w->rec);
    w->rec = nullptr;
}

// ---- the XML table functions ------------------------------------------------------

namespace {

// The cells, cols to a row, as a nested table of objects (one per row,
// the row's values its attributes) owned by result.
void rows_to_table(LMVar* cells, int32_t count, int32_t cols, LMVar* result) {
    PlsObj* t = make_pls_tab(0, false, PLS_OBJECT);
    LMVar own{};
    pv_own(&own, t, false);
    struct Drop {
        LMVar* v;
        ~Drop() { ReleaseVar(v); }
    } drop{&own};
    int32_t rows = cols > 0 ? count / cols : 0;
    if (rows > 0) tab_append(t, rows, false);
    for (int32_t r = 0; r < rows; r++) {
        PlsObj* o = make_pls_object(cols, false);
        LMVar m{};
        pv_own(&m, o, false);
        for (int32_t j = 0; j < cols; j++) {
            LMVar* c = &cells[r * cols + j];
            pv_store(((PlsObject*)o)->attrs[j], c, 0);
            ReleaseVar(c);
        }
        set_tab_member(t, r + 1, &m, 0);
        ReleaseVar(&m);
    }
    ReleaseVar(result);
    memcpy((void*)result, &own, sizeof own);
    memset((void*)&own, 0, sizeof own);
}

void xml_sequence_rows(SysFuncArgs* a, LMVar* result) {
    LMVar* cells = nullptr;
    int32_t n = xml_sequence_cells(a->argc > 0 ? &a->args[0] : nullptr, &cells);
    if (n < 0) return SetNull(result);
    rows_to_table(cells, n, 1, result);
    mc_free(cells);
}

void xml_table_rows(SysFuncArgs* a, LMVar* result) {
    LMVar* cells = nullptr;
    int32_t cols = 0;
    int32_t n = xml_table_cells(a, &cells, &cols);
    rows_to_table(cells, n, cols, result);
    if (cells) mc_free(cells);
}

}  // namespace

// Computed at every execution (option bit 4), never folded while a
// statement is analysed: the scan owns the table it returns.
Method xmlsequence_method = {"XMLSEQUENCE", "TABLE", 1, nullptr, xml_sequence_rows, 0, 0x10, nullptr, 1};
Method xmltable_method = {"XMLTABLE", "TABLE", -1, nullptr, xml_table_rows, 0, 0x10, nullptr, -1};
