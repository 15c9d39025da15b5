/*
 * Walks the stored rows of a table by building a scan operator by hand, with one column target per
 * field, and driving it through init, begin, next, stop and clean. Each row's cells go to a
 * callback, which ends the walk by returning false. The two checks at the end are such callbacks:
 * they leave their answer in a flag reached through arg and stop once it is known.
 */
#include "sql/row_scan.h"

#include <new>

#include "catalog/table.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/iot_scan.h"
#include "sql/exec/tab_scan.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

void scan_rows(Table* t, RowFn fn, void* arg) {
    Thd* thd = curr_thd();
    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    struct RunMem {
        Thd* t;
        MemCtx* m;
        MemCtx* back;
        // Holds the caller's work_area_size, not a row count.
        int32_t counter;
        ~RunMem() {
            // Put back before run is freed, so curr_mem never points at a freed context.
            t->curr_mem = back;
            t->work_area_size = counter;
            clear_link_mem(m);
            mc_free(m);
        }
    } guard{thd, run, caller, thd->work_area_size};
    int32_t n = t->field_num;
    Eval** targets = (Eval**)mc_alloc0(run, (uint32_t)(sizeof(Eval*) * (size_t)(n + 1)));
    for (int32_t i = 0; i < n; i++) {
        targets[i] = make_field_val_col(run, i, t->fields[i].type ? t->fields[i].type->type_id : TYPE_CHAR);
        ((FieldVal*)targets[i])->length = t->fields[i].preset_len;
    }
    thd->work_area_size = 0;
    // An index-organised table keeps its rows in the leaves of its key's
    // lets, which the heap scan does not read.
    Scan* s;
    if (t->org_kind == ORG_INDEX)
        s = new (mc_alloc0(run, sizeof(IotScan))) IotScan(run, t, targets, n, nullptr, false, 0);
    else
        s = new (mc_alloc0(run, sizeof(SeqScan))) SeqScan(run, t, targets, n, nullptr, nullptr, false, false);
    // Read only after the scan is constructed, because construction can raise work_area_size from
    // the zero set above.
    int32_t size = thd->work_area_size + 8;
    char* work = (char*)mc_alloc0(run, (uint32_t)size);
    // From here, what fn allocates from curr_mem dies with the scan.
    thd->curr_mem = run;
    // Stays false if init throws, so stop and clean are then skipped.
    bool begun = false;
    try {
        s->init(work);
        begun = true;
        if (s->begin(work))
            while (s->next(work))
                if (!fn(arg, s->wk(work)->cells)) break;
        s->stop(work);
        s->clean(work);
    } catch (...) {
        // Keeps the first error while cleanup may raise and swallow another.
        ErrSlot slot;
        try {
            if (begun) {
                s->stop(work);
                s->clean(work);
            }
        } catch (...) {
        }
        slot.restore();
        throw;
    }
}

bool table_has_rows(Table* t) {
    bool any = false;
    scan_rows(t, [](void* p, LMVar*) {
        *(bool*)p = true;
        return false;
    }, &any);
    return any;
}

// Whether some row holds NULL in the column.
bool col_has_null(Table* t, int32_t col) {
    struct Arg {
        int32_t col;
        bool found;
    } a{col, false};
    scan_rows(t, [](void* p, LMVar* cells) {
        Arg* a = (Arg*)p;
        // With no rows this never runs, and found stays false.
        a->found = var_is_null(&cells[a->col]);
        return !a->found;
    }, &a);
    return a.found;
}

