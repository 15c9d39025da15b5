// The WITH-query jobs (with_ej.h).
#include "cluster/jobs/with_ej.h"

#include <cstring>

#include "cluster/clu_config.h"
#include "cluster/jobs/join_ej.h"
#include "cluster/jobs/win_ej.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/ops_analytic.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "storage/vfile.h"

// Materialises a WITH query once per element and lets reference jobs read the kept rows. WithQryEj
// drains its input in prepare, keeping the built rows in shared memory, or in one file once that
// memory refuses. next_row hands them out by a position each reader holds itself, so several
// readers can be at different places. WithRefEj looks the job up by query, step and unit and reads
// it only when it is marked prepared, which is why ej_with_prepare has to finish before references
// run.
WithQryEj::WithQryEj(uint64_t qid, uint16_t st, uint8_t l, int32_t n, Eval** p, int32_t producers)
    : DataEj(qid, st, 0, l, 0, EJM_DROP, 0, 0, nullptr, 0, 0, nullptr, n, p, nullptr) {
    type = EJ_WITH_QRY;
    started = 1;
    init_sga_ctl(sga);
    open_inputs(1, &producers);
    for (int32_t i = 0; i < proj_num; i++) ej_bind_step_data(projs[i]);
}

WithQryEj::~WithQryEj() {
    release();
    pthread_mutex_destroy(&file_lock);
}

// Pointers and counts are reset as well as freed, because the destructor calls this again after a
// failed prepare has already done so.
void WithQryEj::release() {
    free_sga_mems(sga);
    if (file) delete_vfile(file);
    file = nullptr;
    mc_free(mem_rows);
    mem_rows = nullptr;
    cap = rows = 0;
}

void WithQryEj::prepare() {
    if (prepared) return;
    // The cells' values, the kept list and the work area belong to the job:
    // they outlive the call that materialises it.
    Thd* t = curr_thd();
    MemCtx* saved = t->curr_mem;
    if (own_mem) t->curr_mem = own_mem;
    // The destructor puts the caller's memory context back on the exception path as well as on
    // return.
    struct Back {
        Thd* t;
        MemCtx* m;
        ~Back() { t->curr_mem = m; }
    } back{t, saved};
    char* work = work_size ? (char*)mc_alloc0(curr_mem(), work_size) : nullptr;
    try {
        EjPair pair;
        while (SRow* r = get_srow(1)) {
            pair.set(r, nullptr);
            for (int32_t i = 0; i < proj_num; i++) compute_expr(projs[i], &proj_cells[i], work);
            if (!file) {
                int data = count_vars_len(proj_cells, proj_num);
                int area = data < 2 ? 2 : data;
                // The image size is worked out before the row is built. Three columns with 10
                // bytes of data take a head of 2 + 1 + 3 = 6, so 16 bytes; with 300 bytes of data
                // each column needs 2 more bytes instead of 1, so the head is 9 and the image 309.
                int head = 2 + (proj_num + 7) / 8 + proj_num * (area >= 256 ? 2 : 1);
                if (auto* img = (SRow*)alloc_sga_mem(sga, head + area)) {
                    int len = head + area;
                    make_srow(proj_cells, proj_num, (char*)img, len);
                    if (rows == cap) {
                        cap = cap ? cap * 2 : 1024;
                        mem_rows = (const SRow**)mc_realloc_size(curr_mem(), mem_rows, sizeof(SRow*) * (size_t)cap);
                    }
                    mem_rows[rows++] = img;
                    continue;
                }
                // The shared area refuses: every row so far, in order, then
                // the rest to one file.
                file = create_vfile(false);
                // The kept images must be written out before the shared memory holding them is
                // freed. rows is not reset, since it goes on counting rows in the file.
                for (int64_t i = 0; i < rows; i++) vf_write_srow1(file, (SRow*)mem_rows[i]);
                free_sga_mems(sga);
                mc_free(mem_rows);
                mem_rows = nullptr;
                cap = 0;
            }
            SRow* img = make_srow(proj_cells, proj_num, row_cell);
            vf_write_srow1(file, img);
            rows++;
        }
        if (file) vf_release_buff(file);
    } catch (...) {
        // A failure drops the partly kept rows and leaves prepared unset, so no reference job
        // reads an incomplete result.
        release();
        mc_free(work);
        throw;
    }
    mc_free(work);
    prepared = 1;
}

// In memory, position is the index of the row last returned: from -1, three rows give 0, 1, 2 and
// then null. With a file it is the byte offset of the next row, and the row lives in the caller's
// cell.
const SRow* WithQryEj::next_row(LMVar* cell, int64_t& position) {
    if (!file) {
        if (position + 1 >= rows) return nullptr;
        return mem_rows[++position];
    }
    // Readers share the file's single cursor, so seek, read and saving the new offset must happen
    // under one lock; otherwise another reader could move the cursor in between.
    pthread_mutex_lock(&file_lock);
    struct Unlock {
        pthread_mutex_t* m;
        ~Unlock() { pthread_mutex_unlock(m); }
    } u{&file_lock};
    int64_t pos = position < 0 ? 0 : position;
    if (pos >= file->size) return nullptr;
    vf_seek(file, pos, 0);
    if (!vf_read_row1(file, cell)) return nullptr;
    position = file->position;
    return (const SRow*)var_data(cell);
}

WithRefEj::WithRefEj(const EjHead& h, uint16_t ws)
    : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
             h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter),
      with_step(ws) {
    type = EJ_WITH_REF;
    int32_t none = 0;
    open_inputs(0, &none);
}

void WithRefEj::execute(char* work) {
    DataEj* j = get_data_ej(query_id, with_step, lpu);
    // The type is checked before the cast, as the lookup returns a general job.
    auto* wq = j && j->type == EJ_WITH_QRY ? (WithQryEj*)j : nullptr;
    if (wq && wq->prepared) {
        LMVar cell{};
        struct Free {
            LMVar* c;
            ~Free() { ReleaseVar(c); }
        } f{&cell};
        EjPair pair;
        int64_t pos = -1;
        while (const SRow* r = wq->next_row(&cell, pos)) {
            // This job has no inputs to wait on, so a recorded error is checked for at each row.
            raise_if_error();
            pair.set((SRow*)r, nullptr);
            if (filter && !cond_true(filter, work)) continue;
            eject_result(work);
        }
    }
    end_eject();
}

// ---- the distributed WITH query -------------------------------------------------------

void ej_with_prepare(WithQry* wq, char* work, uint64_t qid, int32_t n, PE* pes) {
    XVector<EjeNode> jobs;
    uint16_t step = (uint16_t)wq->id;
    try {
        PE none{};
        // The order matters: the child's jobs are created first because their number tells the
        // WITH job how many producers to expect, and they are fired only once that job exists to
        // receive their rows.
        int32_t producers = wq->plan->run(work, qid, n, pes, step, none, EJM_ROTATE, 0, nullptr, jobs, nullptr);
        rmc_cre_with_qry_ej(work, n, pes, qid, step, wq->col_count, wq->targets, producers);
        fire_ejectors(jobs, qid);
        rmc_prepare_with_qry_ej(n, pes, qid, step);
    } catch (LMEx&) {
        // The first error is saved because cancelling may raise another; that second one is
        // swallowed and the first is restored before the rethrow.
        ErrSlot slot;
        try {
            cancel_ejectors(jobs, n, pes, qid);
        } catch (LMEx&) {
        }
        jobs.clear();
        slot.restore();
        throw;
    }
    jobs.clear();
}

void ej_with_clean(WithQry* wq, uint64_t qid, int32_t n, PE* pes) {
    // A failed clean-up is swallowed and the earlier error state restored, so it cannot hide the
    // outcome of the query itself.
    ErrSlot slot;
    try {
        rmc_clean_with_qry_ej(n, pes, qid, (uint16_t)wq->id);
    } catch (LMEx&) {
        slot.restore();
    }
}

int32_t ej_run_with_ref(WithRef* op, char* work, uint64_t q, int32_t pe_num, PE* pes, uint16_t aim_step, PE aim,
                        int32_t mode, int32_t key_num, Eval** keys, XVector<EjeNode>& jobs,
                        XVector<EjeNode>* producers) {
    if (pe_num < 1 || !pes) lm_raise(3, EJ_ERR_NODE_LOST);
    WithQry* wq = op->wq;
    int32_t n = op->target_num;
    // The row's columns as they were kept.
    Eval** cols = (Eval**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval*) * (size_t)(n > 0 ? n : 1)));
    // Column i takes the type of the WITH query's target i; a column past the targets, or with a
    // null target, is typed as NULL.
    for (int32_t i = 0; i < n; i++)
        cols[i] = make_field_val_col(curr_mem(), i, i < wq->col_count && wq->targets[i] ? (TypeID)wq->targets[i]->type
                                                                                          : (TypeID)TYPE_NULL);
    EjHead h = ej_op_head(q, op->step, aim_step, mode, pe_num, pes, aim, key_num, keys);
    // A reference job on every element: the elements hold the kept rows.
    h.pe_num = pe_num;
    h.pes = pes;
    h.proj_num = n;
    h.projs = cols;
    rmc_cre_with_ref_ej(work, h, (uint16_t)wq->id);
    // Each element's job is listed separately, and the returned count tells the consumer how many
    // producers to wait for.
    for (int32_t i = 0; i < pe_num; i++) {
        EjeNode j{pes[i].node_id, op->step, pes[i].unit};
        jobs.add(j);
        if (producers) producers->add(j);
    }
    return pe_num;
}

