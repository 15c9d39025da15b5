// WITH queries materialised once per execution (ops_analytic.h).
//
// States of a WithQry slice: empty (zeroed work area) -> prepare ->
// materialised, rows in the shared area -> (the shared area refuses a row)
// -> materialised, rows in the file -> clean -> empty. An error while
// materialising cleans the slice before it passes: no rows are left half
// stored and no file stays behind.
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "storage/row.h"
#include "storage/vfile.h"

namespace {

// Runs the plan of a WITH query once, stores its rows and lets each reference read them through a
// cursor of its own. The rows, the file and the flags live in this slice of the work area, while
// the WithQry object keeps only the plan, the targets and the slice's offset. WithRef::begin calls
// prepare, which stores the rows on the first call and returns at once while they stand;
// WithRef::next then pulls them through next_row. Several references and clean_with_qrys can clean
// the same slice, so clean has to bear being repeated.
struct WQWork {
    SGACtl sga;
    const SRow** rows;  // in memory, arrival order
    int64_t cap;
    int64_t count;
    VFile* file;
    LMVar* cells;
    uint8_t sga_ready;
    uint8_t plan_ready;
    uint8_t materialised;
    uint8_t spilled;
};

struct WRWork {
    ScanWork h;
    LMVar read;
    int64_t cursor;
};

}  // namespace

WithQry::WithQry(MemCtx*, int n, Eval** t, Scan* p, uint16_t i)
    : id(i), col_count(n), plan(p), targets(t) {
    Thd* th = curr_thd();
    // The offset is taken before the area grows, so this slice starts where the previous one
    // ended. The size is rounded up to a multiple of 8 to keep the next slice aligned: 90 bytes
    // would take 96.
    work_off = th->work_area_size;
    th->work_area_size += (int32_t)((sizeof(WQWork) + 7) & ~(size_t)7);
}

int64_t WithQry::row_count(char* work) { return ((WQWork*)(work + work_off))->count; }
bool WithQry::spilled(char* work) { return ((WQWork*)(work + work_off))->spilled; }

void WithQry::prepare(char* work) {
    auto* w = (WQWork*)(work + work_off);
    if (w->materialised) return;
    try {
        // Each ready flag is set after its step has succeeded, so clean undoes only what was
        // really set up.
        if (!w->sga_ready) {
            init_sga_ctl(w->sga);
            w->sga_ready = 1;
        }
        if (!w->plan_ready) {
            plan->init(work);
            w->plan_ready = 1;
        }
        if (!w->cells) w->cells = (LMVar*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(LMVar) * (col_count + 1)));
        if (plan->begin(work)) {
            while (plan->next(work)) {
                for (int i = 0; i < col_count; i++) compute_expr(targets[i], &w->cells[i], work);
                int len = 0;
                if (!w->spilled) {
                    int data = count_vars_len(w->cells, col_count);
                    int area = data < 2 ? 2 : data;
                    // The head takes 2 bytes, one bit per column and one offset per column, of 2
                    // bytes once the data area reaches 256. Ten columns with 100 bytes of data
                    // need 2 + 2 + 10 = 14 and 114 in all; with 300 bytes, 2 + 2 + 20 = 24 and 324
                    // in all.
                    int head = 2 + (col_count + 7) / 8 + col_count * (area >= 256 ? 2 : 1);
                    auto* img = (SRow*)alloc_sga_mem(w->sga, head + area);
                    if (img) {
                        len = head + area;
                        make_srow(w->cells, col_count, (char*)img, len);
                        if (w->count == w->cap) {
                            w->cap = w->cap ? w->cap * 2 : 1024;
                            w->rows = (const SRow**)mc_realloc_size(curr_mem(), w->rows,
                                                                    sizeof(SRow*) * (size_t)w->cap);
                        }
                        w->rows[w->count++] = img;
                        continue;
                    }
                    // The shared area refuses: every row so far, in order,
                    // then the rest go to one file.
                    w->file = create_vfile(false);
                    for (int64_t i = 0; i < w->count; i++) vf_write_srow1(w->file, (SRow*)w->rows[i]);
                    // This must follow the loop above, because rows[i] points into the area being
                    // freed.
                    free_sga_mems(w->sga);
                    mc_free(w->rows);
                    w->rows = nullptr;
                    w->cap = 0;
                    w->spilled = 1;
                }
                SRow* img = make_srow(w->cells, col_count, len);
                vf_write_srow1(w->file, img);
                mc_free(img);
                // The count goes on from the rows moved out of memory, so row_count gives the
                // total in both states.
                w->count++;
            }
        }
        plan->stop(work);
        if (w->file) vf_release_buff(w->file);
        // Set last, so that an error on the way never leaves a partial result marked as complete.
        w->materialised = 1;
    } catch (...) {
        // A second error from stop is swallowed: it must neither skip the clean nor replace the
        // error being passed on.
        try {
            plan->stop(work);
        } catch (...) {
        }
        clean(work);
        throw;
    }
}

// The meaning of cursor depends on the state. In memory it is the index of the last row returned:
// with 3 rows it goes from -1 to 2, and further calls return null without moving it. In the file
// it is the byte position of the next row, and the image returned lives in read, so the next call
// with the same read replaces it.
const SRow* WithQry::next_row(char* work, LMVar* read, int64_t& cursor) {
    auto* w = (WQWork*)(work + work_off);
    if (!w->spilled) {
        if (cursor + 1 >= w->count) return nullptr;
        return w->rows[++cursor];
    }
    int64_t pos = cursor < 0 ? 0 : cursor;
    if (pos >= w->file->size) return nullptr;
    // Other references may have moved the shared file position since, so each read seeks to its
    // own cursor first.
    vf_seek(w->file, pos, 0);
    if (!vf_read_row1(w->file, read)) return nullptr;
    cursor = w->file->position;
    return (const SRow*)var_data(read);
}

void WithQry::clean(char* work) {
    auto* w = (WQWork*)(work + work_off);
    if (w->plan_ready) {
        // Cleared before the call, so that a clean repeated after an error here does not clean the
        // plan twice.
        w->plan_ready = 0;
        plan->clean(work);
    }
    if (w->sga_ready) free_sga_mems(w->sga);
    if (w->file) delete_vfile(w->file);
    if (w->cells)
        for (int i = 0; i < col_count; i++) ReleaseVar(&w->cells[i]);
    mc_free(w->cells);
    mc_free(w->rows);
    // Zeroing returns the slice to its empty state: a repeated clean finds nothing to free, and a
    // later prepare runs the plan again.
    memset(w, 0, sizeof *w);
}

WithRef::WithRef(MemCtx*, int n, WithQry* q, uint16_t s, uint8_t ino) : Scan(823, sizeof(WRWork)), wq(q), input_no(ino) {
    target_num = n;
    step = s;
}

void WithRef::init(char* work) {
    init_cells(work);
    auto* w = (WRWork*)wk(work);
    memset(&w->read, 0, sizeof w->read);
    w->cursor = -1;
}

bool WithRef::begin(char* work) {
    auto* w = (WRWork*)wk(work);
    w->h.row_cnt = 0;
    // Resetting the cursor is all a rescan needs, since prepare keeps rows that are already
    // stored.
    w->cursor = -1;
    wq->prepare(work);
    return wq->row_count(work) > 0;
}

bool WithRef::next(char* work) {
    auto* w = (WRWork*)wk(work);
    w->h.row_cnt++;
    check_cancel(work);
    const SRow* img = wq->next_row(work, &w->read, w->cursor);
    if (!img) return false;
    for (int i = 0; i < target_num; i++) srow_get_col(img, i, &w->h.cells[i]);
    return true;
}

void WithRef::clean(char* work) {
    auto* w = (WRWork*)wk(work);
    ReleaseVar(&w->read);
    // The first reference cleaned frees the rows; the others find the
    // slice empty.
    wq->clean(work);
    free_cells(work);
}

void clean_with_qrys(List* with_qrys, char* work) {
    for (List* c = with_qrys; c; c = c->next) ((WithQry*)c->datum.ptr)->clean(work);
}
