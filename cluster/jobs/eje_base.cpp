// The job base: row streams between jobs under credits (ejob.h).
//
// A job's thread writes its output pipes and reads its inputs; the threads
// that deliver messages to it change its queues, producer counts, credits,
// closed flags, wait marks and error fields under its partition mutex
// (ejob.cpp). The job's own thread reads its error fields at its
// checkpoints without the mutex.
//
// Invariants:
//  1. A pipe has at most EJE_WINDOW data messages in flight without an
//     answered receipt, plus the last one end_eject sends without a credit.
//  2. The rows of one pipe reach the target in the order they were ejected:
//     a row too large for one message is posted only after the pipe's
//     pending buffer went out (with its credit), and then under a credit of
//     its own.
//  3. A row handed out by get_srow lies in a received buffer that stays
//     alive until the next buffer of that input is used up.
//  4. Every item read from a received buffer is checked against the
//     buffer's length, and every row against its own item length, before
//     the row is handed out: a bad one raises ERR_DATA_FORMAT.
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include "cluster/clu_config.h"
#include "cluster/ejob.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/client_cancel.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "charset/hash.h"

namespace {

int gate_of(int output) { return msg_gate_num > 0 ? output % msg_gate_num : 0; }

void wake_thd(Thd* t) {
    if (!t) return;
    t->state = 1;
    t->wait_obj = 0;
    sem_post(&t->sem);
}

void sem_wait_intr(Thd* t) {
    while (sem_wait(&t->sem) != 0 && errno == EINTR) {
    }
}

enum { CANCEL_POLL_MS = 50 };

// Waits up to ms for a post; false at the timeout. A post that comes after
// the waiter went on only makes a later condition loop look once more.
bool sem_wait_ms(Thd* t, int ms) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += (long)ms * 1000000L;
    ts.tv_sec += ts.tv_nsec / 1000000000L;
    ts.tv_nsec %= 1000000000L;
    for (;;) {
        if (sem_timedwait(&t->sem, &ts) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The client's cancel: the poll counts its calls and looks at the socket
// on one of 64, at most every 20 ms, so one tick asks it as often.
bool client_cancelled(Thd* t) {
    for (int i = 0; i < 64; i++)
        if (poll_client_cancel(t)) return true;
    return false;
}

// The buffers of one message chain (q_next links chains in a queue).
void free_chain(MsgBuff* m) {
    if (m) free_udp_buff(m);
}

void post_rpt(MsgBuff* data, bool closed) {
    const MsgEjeData* h = (const MsgEjeData*)data->data();
    udp_post_msg(h->head.src, ej_rpt_msg(*h, closed));
}

}  // namespace

// ---- construction -----------------------------------------------------------------

DataEj::DataEj(uint64_t qid, uint16_t st, uint16_t aim, uint8_t l, uint16_t in_no, uint8_t mode, int16_t cs,
               int n_pe, const PE* pe_list, uint32_t single_pe, int n_key, Eval** key_list, int n_proj,
               Eval** proj_list, Eval* filt) {
    type = 0;
    partition = 0;
    own_mem = nullptr;
    reg_next = nullptr;
    chained = nullptr;
    query_id = qid;
    receipt_id = 0;
    caller_node = 0;
    step = st;
    aim_step = aim;
    charset_no = cs;
    started = early_end = sub_flag = 0;
    aim_input = in_no;
    lpu = l;
    eje_mode = mode;
    err_level = 0;
    err_idx = 0;
    trans_id = 0;
    trans_words[0] = trans_words[1] = 0;
    trans_ints[0] = trans_ints[1] = trans_ints[2] = 0;
    trans_bytes[0] = trans_bytes[1] = 0;
    trans_seq = 0;
    work_size = 0;
    pe_num = (uint16_t)(n_pe > 0 ? n_pe : 0);
    input_num = 0;
    output_num = 0;
    key_num = (uint16_t)(n_key > 0 ? n_key : 0);
    rotor = 0;
    proj_num = n_proj > 0 ? n_proj : 0;
    projs = proj_list;
    spare_eval = nullptr;
    filter = filt;
    keys = key_list;
    inputs = nullptr;
    outputs = nullptr;
    proj_cells = nullptr;
    row_cell = nullptr;
    MemCtx* mem = curr_mem();
    row_cell = (LMVar*)mc_alloc0(mem, sizeof(LMVar));
    if (proj_num) proj_cells = (LMVar*)mc_alloc0(mem, (uint32_t)(sizeof(LMVar) * (size_t)proj_num));
    int outs = mode == EJM_SINGLE ? 1 : pe_num;
    if (outs) {
        outputs = (EjOutPipe*)mc_alloc0(mem, (uint32_t)(sizeof(EjOutPipe) * (size_t)outs));
        int credits = eje_wind_num < 1 ? 1 : eje_wind_num > 255 ? 255 : eje_wind_num;
        for (int i = 0; i < outs; i++) {
            EjOutPipe* p = &outputs[i];
            if (mode == EJM_SINGLE) {
                p->node = (uint16_t)(single_pe & 0xFFFF);
                p->lpu = (uint8_t)((single_pe >> 16) & 0xFF);
            } else {
                p->node = pe_list[i].node_id;
                p->lpu = pe_list[i].unit;
            }
            p->credits = (uint8_t)credits;
        }
        output_num = (uint16_t)outs;
    }
}

void DataEj::open_inputs(int n, const int32_t* producers) {
    if (inputs) mc_free(inputs);
    inputs = nullptr;
    input_num = 0;
    if (n <= 0) return;
    inputs = (EjInput*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(EjInput) * (size_t)n));
    for (int i = 0; i < n; i++) inputs[i].producers = producers ? producers[i] : 0;
    input_num = (uint16_t)n;
}

DataEj::~DataEj() {
    for (int i = 0; i < input_num && inputs; i++) {
        EjInput* in = &inputs[i];
        free_chain(in->retained);
        in->retained = nullptr;
        for (MsgBuff* m = in->head; m;) {
            MsgBuff* nx = m->q_next;
            free_chain(m);
            m = nx;
        }
        in->head = in->tail = in->reading = nullptr;
    }
    for (int i = 0; i < output_num && outputs; i++) {
        free_chain(outputs[i].buf);
        outputs[i].buf = nullptr;
    }
    if (row_cell) ReleaseVar(row_cell);
    for (int i = 0; i < proj_num && proj_cells; i++) ReleaseVar(&proj_cells[i]);
    mc_free(row_cell);
    mc_free(proj_cells);
    mc_free(inputs);
    mc_free(outputs);
    row_cell = proj_cells = nullptr;
    inputs = nullptr;
    outputs = nullptr;
    if (MemCtx* m = own_mem) {
        own_mem = nullptr;
        m->clear(m);
        mc_free(m);
    }
}

void DataEj::execute(char*) {}
void DataEj::on_signal(int) {}
void DataEj::chain_over() { end_eject(); }

void DataEj::raise_if_error() const {
    if (err_idx) lm_raise2(err_level ? err_level : 3, err_idx);
}

// ---- reading ----------------------------------------------------------------------

namespace {

// The next item of input in (plain or hashed): its bytes and length; null at
// the end of the input.
const uint8_t* next_item(DataEj* j, EjInput* in, bool hashed, uint32_t* hash, int* len) {
    pthread_mutex_t* mu = ej_partition_mutex(j->partition);
    Thd* me = curr_thd();
    for (;;) {
        if (!in->reading) {
            pthread_mutex_lock(mu);
            while (!in->head && in->producers > 0 && !j->err_idx) {
                in->reader = me;
                me->state = THD_ST_EJ_INPUT;
                pthread_mutex_unlock(mu);
                if (j->type != EJ_RESULT) {
                    sem_wait_intr(me);
                    pthread_mutex_lock(mu);
                    continue;
                }
                // The statement's own thread reads the collector's result:
                // it looks for the client's cancel while it waits.
                bool woken = sem_wait_ms(me, CANCEL_POLL_MS);
                pthread_mutex_lock(mu);
                if (woken || in->head || in->producers <= 0 || j->err_idx) continue;
                if (!client_cancelled(me)) continue;
                if (in->reader == me) in->reader = nullptr;
                me->state = 1;
                pthread_mutex_unlock(mu);
                lm_raise(3, ERR_ABORT);
            }
            if (in->reader == me) in->reader = nullptr;
            me->state = 1;
            MsgBuff* m = in->head;
            pthread_mutex_unlock(mu);
            j->raise_if_error();
            if (!m) return nullptr;
            if (m->next) {
                // A row over several buffers: joined into one, which takes
                // the chain's place in the queue.
                MsgBuff* joined = merge_udp_buffs(m);
                if (!joined) lm_raise(3, ERR_DATA_FORMAT);
                pthread_mutex_lock(mu);
                joined->q_next = m->q_next;
                in->head = joined;
                if (in->tail == m) in->tail = joined;
                pthread_mutex_unlock(mu);
                m->q_next = nullptr;
                free_chain(m);
                m = joined;
            }
            if (m->head.len < EJ_DATA_HEAD || m->head.len - EJ_DATA_HEAD > 0xFFFF) lm_raise(3, ERR_DATA_FORMAT);
            in->reading = m;
            in->read_off = 0;
        }
        MsgBuff* m = in->reading;
        uint32_t items = m->head.len - EJ_DATA_HEAD;
        if (in->read_off >= items) {
            // Used up: one credit back, the previous buffer freed.
            post_rpt(m, false);
            free_chain(in->retained);
            in->retained = m;
            pthread_mutex_lock(mu);
            in->head = m->q_next;
            if (!in->head) in->tail = nullptr;
            pthread_mutex_unlock(mu);
            m->q_next = nullptr;
            in->reading = nullptr;
            in->read_off = 0;
            continue;
        }
        // The buffer's stamp names its items' form; a buffer without one
        // (a peer that does not stamp) is read in the reader's form. Hashed
        // items read plainly lose only their hash; plain items read by a
        // reader that needs the producer's hash are refused, never misread.
        uint16_t form = m->head.kind_spec;
        bool items_hashed = form == EJ_FORM_HASHED || (form != EJ_FORM_PLAIN && hashed);
        if (hashed && !items_hashed) lm_raise(3, ERR_DATA_FORMAT);
        const uint8_t* p = m->data() + EJ_DATA_HEAD + in->read_off;
        uint32_t left = items - in->read_off;
        uint32_t pre = items_hashed ? 6 : 2;
        if (left < pre) lm_raise(3, ERR_DATA_FORMAT);
        uint16_t n;
        if (items_hashed) {
            if (hash) memcpy(hash, p, 4);
            memcpy(&n, p + 4, 2);
        } else {
            memcpy(&n, p, 2);
        }
        if (left - pre < n) lm_raise(3, ERR_DATA_FORMAT);
        in->read_off = (uint16_t)(in->read_off + pre + n);
        *len = n;
        // The row stays valid until the next buffer is used up: when this
        // item ends the buffer it is retained at the next call.
        return p + pre;
    }
}

SRow* next_row(DataEj* j, int input, bool hashed, uint32_t* hash) {
    if (input < 1 || input > j->input_num) lm_raise(3, ERR_DATA_FORMAT);
    int len = 0;
    const uint8_t* p = next_item(j, &j->inputs[input - 1], hashed, hash, &len);
    if (!p) return nullptr;
    if (!srow_image_fits(p, (uint32_t)len)) lm_raise(3, ERR_DATA_FORMAT);
    return (SRow*)p;
}

}  // namespace

SRow* DataEj::get_srow(int input) { return next_row(this, input, false, nullptr); }

SRow* DataEj::get_srow(int input, uint32_t& hash) { return next_row(this, input, true, &hash); }

int32_t DataEj::get_data(int input, long long* values, int32_t max) {
    if (input < 1 || input > input_num || max < 1) lm_raise(3, ERR_DATA_FORMAT);
    int len = 0;
    const uint8_t* p = next_item(this, &inputs[input - 1], false, nullptr, &len);
    if (!p) return 0;
    if (len < 8 || len % 8 || len / 8 > max) lm_raise(3, ERR_DATA_FORMAT);
    memcpy(values, p, (size_t)len);
    return len / 8;
}

// ---- writing ----------------------------------------------------------------------

void DataEj::on_credit_wait() {}

void DataEj::check_flow_wind(EjOutPipe* p) {
    pthread_mutex_t* mu = ej_partition_mutex(partition);
    Thd* me = curr_thd();
    pthread_mutex_lock(mu);
    if (!p->closed && p->credits <= 0 && !err_idx) {
        // About to wait: what the job holds is let go first, outside the
        // mutex; the credit is looked at again below.
        pthread_mutex_unlock(mu);
        on_credit_wait();
        pthread_mutex_lock(mu);
    }
    if (!p->closed) {
        if (p->credits > 0) {
            p->credits--;
        } else if (!err_idx) {
            p->writer = me;
            me->state = THD_ST_EJ_CREDIT;
            // A receipt clears the mark and hands its credit over; an abort,
            // an error or a kill clears it too. A post that finds the mark
            // still set is stale.
            while (p->writer == me) {
                pthread_mutex_unlock(mu);
                sem_wait_intr(me);
                pthread_mutex_lock(mu);
            }
            me->state = 1;
        }
    }
    pthread_mutex_unlock(mu);
    raise_if_error();
}

namespace {

// The form of a pipe's buffer, stamped when its first item is written.
uint16_t form_of(MsgBuff* b) { return ((const MsgEjeData*)b->data())->head.kind_spec; }
void stamp_form(MsgBuff* b, bool hashed) {
    ((MsgEjeData*)b->data())->head.kind_spec = hashed ? EJ_FORM_HASHED : EJ_FORM_PLAIN;
}

// The header of a data buffer; the item form already stamped in it stays.
void write_data_head(DataEj* j, MsgBuff* b, int output, uint32_t len) {
    MsgEjeData* h = (MsgEjeData*)b->data();
    uint16_t form = h->head.kind_spec;
    memset(h, 0, sizeof *h);
    h->head.kind_spec = form;
    h->head.kind = MSG_EJE_DATA;
    h->head.len = len;
    h->head.frag_cnt = 1;
    // Every buffer of a large row repeats the whole header.
    h->head.src = (uint16_t)my_node_id;
    h->head.dst = j->outputs[output].node;
    h->query_id = j->query_id;
    h->src_step = j->step;
    h->aim_step = j->aim_step;
    h->out_no = (uint16_t)output;
    h->src_lpu = j->lpu;
    h->aim_lpu = j->outputs[output].lpu;
    h->aim_input = j->aim_input;
}

// Sends the pipe's buffer under a credit (dropped when the pipe closed
// meanwhile).
void send_full(DataEj* j, int output) {
    EjOutPipe* p = &j->outputs[output];
    write_data_head(j, p->buf, output, EJ_DATA_HEAD + p->fill);
    j->raise_if_error();
    j->check_flow_wind(p);
    MsgBuff* b = p->buf;
    p->buf = nullptr;
    p->fill = 0;
    if (p->closed) free_udp_buff(b);
    else udp_post_msg(p->node, b);
}

// A row too large for one buffer, as one message over several buffers.
void send_large(DataEj* j, int output, bool hashed, uint32_t hash, const uint8_t* row, int length) {
    EjOutPipe* p = &j->outputs[output];
    int gate = gate_of(output);
    MsgBuff* first = nullptr;
    MsgBuff** at = &first;
    int done = 0;
    try {
        while (done < length || !first) {
            MsgBuff* b = alloc_udp_lbuff(gate);
            b->next = nullptr;
            *at = b;
            at = &b->next;
            stamp_form(b, hashed);
            uint8_t* d = b->data() + EJ_DATA_HEAD;
            int pre = 0;
            int room = msg_data_size;
            if (!done && b == first) {
                uint16_t n16 = (uint16_t)length;
                if (hashed) {
                    memcpy(d, &hash, 4);
                    memcpy(d + 4, &n16, 2);
                    pre = 6;
                } else {
                    memcpy(d, &n16, 2);
                    pre = 2;
                }
                room -= pre;
            }
            int piece = length - done < room ? length - done : room;
            memcpy(d + pre, row + done, (size_t)piece);
            done += piece;
            write_data_head(j, b, output, (uint32_t)(EJ_DATA_HEAD + pre + piece));
        }
    } catch (...) {
        free_chain(first);
        throw;
    }
    if (p->closed) free_chain(first);
    else udp_post_msg(p->node, first);
}

void put_item(DataEj* j, int output, bool hashed, uint32_t hash, const void* bytes, int length) {
    if (output < 0 || output >= j->output_num) return;
    if (length < 0 || length > MAX_ROW_LEN) lm_raise(3, ERR_DATA_FORMAT);
    EjOutPipe* p = &j->outputs[output];
    if (p->closed) {
        free_chain(p->buf);
        p->buf = nullptr;
        p->fill = 0;
        j->raise_if_error();
        return;
    }
    int isz = length + (hashed ? 6 : 2);
    bool large = isz > msg_data_size;
    // The pending buffer goes first (with its credit) when the item does not
    // fit beside it, and always before a large row (invariant 2); and when
    // its items have the other form, since one buffer holds one form.
    if (p->buf && p->fill > 0 &&
        (large || p->fill + isz > msg_data_size || form_of(p->buf) != (hashed ? EJ_FORM_HASHED : EJ_FORM_PLAIN)))
        send_full(j, output);
    j->raise_if_error();
    if (p->closed) {
        free_chain(p->buf);
        p->buf = nullptr;
        p->fill = 0;
        return;
    }
    if (large) {
        j->check_flow_wind(p);
        send_large(j, output, hashed, hash, (const uint8_t*)bytes, length);
        return;
    }
    if (!p->buf) {
        p->buf = alloc_udp_lbuff(gate_of(output));
        p->buf->next = nullptr;
        p->fill = 0;
    }
    if (p->fill == 0) stamp_form(p->buf, hashed);
    uint8_t* d = p->buf->data() + EJ_DATA_HEAD + p->fill;
    uint16_t n16 = (uint16_t)length;
    if (hashed) {
        memcpy(d, &hash, 4);
        memcpy(d + 4, &n16, 2);
        d += 6;
    } else {
        memcpy(d, &n16, 2);
        d += 2;
    }
    memcpy(d, bytes, (size_t)length);
    p->fill = (uint16_t)(p->fill + isz);
}

}  // namespace

void DataEj::eject_data(int output, const void* bytes, int length) { put_item(this, output, false, 0, bytes, length); }

void DataEj::eject_data(int output, uint32_t hash, const void* bytes, int length) {
    put_item(this, output, true, hash, bytes, length);
}

uint32_t ej_keys_hash(Eval** keys, int n, char* work) {
    int32_t h = 0;
    if (!keys) return 0;
    LMVar v{};
    for (int i = 0; i < n; i++) {
        if (!keys[i]) continue;
        compute_expr(keys[i], &v, work);
        h = key_hash(h, (TypeID)keys[i]->type, &v);
    }
    ReleaseVar(&v);
    return (uint32_t)h;
}

uint32_t ej_cols_hash(const SRow* row, int length, int n, Eval** types, bool* all_null) {
    int32_t h = 0;
    bool none = true;
    int cols = length >= 2 ? srow_cols(row) : 0;
    for (int i = 0; i < n && i < cols; i++) {
        LMVar v{};
        srow_get_col(row, i, &v);
        if (var_is_null(&v)) continue;
        none = false;
        TypeID t = types && types[i] ? (TypeID)types[i]->type : (TypeID)0;
        h = key_hash(h, t, &v);
    }
    if (all_null) *all_null = none;
    return (uint32_t)h;
}

uint32_t ej_row_hash(const SRow* row, int length) { return (uint32_t)tag_hash(0, row, length); }

void DataEj::eject_srow(char* work, SRow* row, int length) {
    if (chained) {
        chained->chain_proc(work, row);
        return;
    }
    int n = output_num;
    switch (eje_mode) {
    case EJM_KEY_HASH:
    case EJM_COL_HASH:
    case EJM_ROW_HASH: {
        if (n == 0) return;
        uint32_t h = eje_mode == EJM_KEY_HASH   ? ej_keys_hash(keys, key_num, work)
                     : eje_mode == EJM_COL_HASH ? ej_cols_hash(row, length, key_num, keys, nullptr)
                                                : ej_row_hash(row, length);
        eject_data((int)(h % (uint32_t)n), h, row, length);
        return;
    }
    case EJM_ALL:
        for (int i = 0; i < n; i++) eject_data(i, row, length);
        return;
    case EJM_ROTATE:
        if (n == 0) return;
        eject_data(rotor % n, row, length);
        rotor++;
        return;
    case EJM_SINGLE:
        eject_data(0, row, length);
        return;
    case EJM_ALL_HASH: {
        uint32_t h = ej_keys_hash(keys, key_num, work);
        for (int i = 0; i < n; i++) eject_data(i, h, row, length);
        return;
    }
    case EJM_ROTATE_HASH: {
        if (n == 0) return;
        uint32_t h = ej_keys_hash(keys, key_num, work);
        eject_data(rotor % n, h, row, length);
        rotor++;
        return;
    }
    case EJM_COL_HASH_NULL_ALL: {
        if (n == 0) return;
        bool all_null = true;
        uint32_t h = ej_cols_hash(row, length, key_num, keys, &all_null);
        if (all_null) {
            for (int i = 0; i < n; i++) eject_data(i, h, row, length);
        } else {
            eject_data((int)(h % (uint32_t)n), h, row, length);
        }
        return;
    }
    default: return;  // 0 and modes above 9 drop the row
    }
}

namespace {
// The thread's current row, pointed elsewhere for a while.
struct CurRow {
    Thd* t;
    SRow* saved;
    CurRow(SRow* row) : t(curr_thd()), saved(t->cur_srow) { t->cur_srow = row; }
    ~CurRow() { t->cur_srow = saved; }
};
}  // namespace

void DataEj::eject_result(char* work) {
    // A chained grouping that reads the projections as they are computes
    // those it reads and folds them without the row.
    if (chained) {
        if (chained->chain_row(work, projs, proj_cells, proj_num)) return;
    } else {
        for (int i = 0; i < proj_num; i++) compute_expr(projs[i], &proj_cells[i], work);
    }
    SRow* row = make_srow(proj_cells, proj_num, row_cell);
    CurRow cur(row);
    eject_srow(work, row, (int)row_cell->len);
}

bool DataEj::chain_row(char* work, Eval** host, LMVar* cells, int n) {
    for (int i = 0; i < n; i++) compute_expr(host[i], &cells[i], work);
    return false;
}

void DataEj::chain_proc(char* work, SRow* row) {
    SRow* built;
    {
        CurRow in(row);
        for (int i = 0; i < proj_num; i++) compute_expr(projs[i], &proj_cells[i], work);
        built = make_srow(proj_cells, proj_num, row_cell);
    }
    CurRow cur(built);
    if (filter && !cond_true(filter, work)) return;
    eject_srow(work, built, (int)row_cell->len);
}

void DataEj::end_eject() {
    if (chained) {
        chained->early_end = early_end;
        chained->chain_over();
        return;
    }
    for (int i = 0; i < output_num; i++) {
        EjOutPipe* p = &outputs[i];
        if (p->buf) {
            MsgBuff* b = p->buf;
            p->buf = nullptr;
            if (p->fill > 0 && !p->closed) {
                write_data_head(this, b, i, EJ_DATA_HEAD + p->fill);
                udp_post_msg(p->node, b);
            } else {
                free_chain(b);
            }
            p->fill = 0;
        }
        MsgBuff* m = ej_ctl_msg(MSG_EJE_END, sizeof(MsgEjeEnd), gate_of(i));
        MsgEjeEnd* e = (MsgEjeEnd*)m->data();
        e->query_id = query_id;
        e->src_step = step;
        e->aim_step = aim_step;
        e->src_lpu = lpu;
        e->aim_lpu = p->lpu;
        e->aim_input = aim_input;
        e->early_end = early_end;
        udp_post_msg(p->node, m);
    }
}

void DataEj::eject_error(int level, int index) {
    DataEj* j = this;
    while (j->chained) j = j->chained;
    for (int i = 0; i < j->output_num; i++) {
        MsgBuff* m = ej_ctl_msg(MSG_EJE_ERR, sizeof(MsgEjeErr), gate_of(i));
        MsgEjeErr* e = (MsgEjeErr*)m->data();
        e->query_id = j->query_id;
        e->step = j->step;
        e->aim_step = j->aim_step;
        e->aim_lpu = j->outputs[i].lpu;
        e->level = (uint8_t)level;
        e->index = (int16_t)index;
        udp_post_msg(j->outputs[i].node, m);
    }
}

void DataEj::eject_signal(int code) {
    DataEj* j = this;
    while (j->chained) j = j->chained;
    for (int i = 0; i < j->output_num; i++) {
        MsgBuff* m = ej_ctl_msg(MSG_EJE_SIG, sizeof(MsgEjeSig), gate_of(i));
        MsgEjeSig* s = (MsgEjeSig*)m->data();
        s->query_id = j->query_id;
        s->step = j->aim_step;
        s->lpu = j->outputs[i].lpu;
        s->code = code;
        udp_post_msg(j->outputs[i].node, m);
    }
}

void DataEj::abort(int index) {
    if (err_idx == EJ_ERR_CANCELLED) return;
    err_level = 3;
    err_idx = (int16_t)index;
    for (int i = 0; i < input_num; i++)
        if (Thd* t = inputs[i].reader) {
            inputs[i].reader = nullptr;
            wake_thd(t);
            break;
        }
    for (int i = 0; i < output_num; i++)
        if (Thd* t = outputs[i].writer) {
            outputs[i].writer = nullptr;
            wake_thd(t);
            break;
        }
}

void DataEj::clear(char*) {
    if (row_cell) {
        ReleaseVar(row_cell);
        memset(row_cell, 0, sizeof *row_cell);
    }
    for (int i = 0; i < input_num; i++) {
        EjInput* in = &inputs[i];
        free_chain(in->retained);
        in->retained = nullptr;
        pthread_mutex_t* mu = ej_partition_mutex(partition);
        pthread_mutex_lock(mu);
        MsgBuff* q = in->head;
        in->head = in->tail = nullptr;
        in->reader = nullptr;
        pthread_mutex_unlock(mu);
        in->reading = nullptr;
        in->read_off = 0;
        while (q) {
            MsgBuff* nx = q->q_next;
            q->q_next = nullptr;
            // Producers still sending to a consumer that stopped early stop
            // on the closing receipt instead of waiting for credit.
            if (early_end) post_rpt(q, true);
            free_chain(q);
            q = nx;
        }
    }
    for (int i = 0; i < output_num; i++) {
        free_chain(outputs[i].buf);
        outputs[i].buf = nullptr;
        outputs[i].fill = 0;
    }
    if (chained) {
        unreg_ejector(chained);
        chained->clear(nullptr);
    }
}

// ---- the collector's result job ---------------------------------------------------

EjResult::EjResult(uint64_t qid, uint16_t st, uint8_t l)
    : DataEj(qid, st, 0, l, 0, EJM_DROP, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr),
      jobs(nullptr), pes_num(0), pes(nullptr) {
    type = EJ_RESULT;
    int32_t none = 0;
    open_inputs(1, &none);
}
