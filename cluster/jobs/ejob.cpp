// The job registry and the control messages of execution jobs (ejob.h).
//
// Registry: 1,024 bucket chains, newest first; bucket b is guarded by
// partition mutex b mod eje_para_num (cata_parti_num). Every field of a job
// that another thread changes (input queues and producer counts, credits,
// closed flags, wait marks, the started flag, the error fields) is changed
// under that mutex.
//
// Invariants:
//  1. No routine holds two partition mutexes, or one together with the
//     cancel-receipt mutex, and none posts a message or waits on a
//     semaphore while holding one: a post to this node runs the target's
//     handler in the posting thread, which takes the target's mutex.
//  2. A waiter sets its mark (reader, writer, receipt waiter) and its state
//     under the mutex, unlocks, then waits; a waker clears the mark under
//     the mutex and posts the semaphore after unlocking. A waiter that
//     wakes with its mark still set had a stale post and waits again.
//  3. A job is queued as a task at most once (the started flag goes from 0
//     to 1 once, under the mutex).
//  4. A job leaves the registry before its memory is returned, on every
//     path; a message for a key not registered is dropped, except data,
//     which is answered with a closing receipt so its sender never waits
//     for that pipe's credit.
//  5. Every count, index and length a message names is checked against the
//     message and the job it addresses before use: a bad input or output
//     number is treated as a key without a job.
#include "cluster/ejob.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>

#include "cluster/clu_config.h"
#include "cluster/ej_create.h"
#include "cluster/jobs/seq_ej.h"
#include "cluster/jobs/ibuild_prep.h"
#include "cluster/jobs/idx_ej.h"
#include "cluster/jobs/iot_ej.h"
#include "cluster/jobs/ibuild_ej.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rmc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "charset/charset.h"

pthread_mutex_t eje_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

enum { EJ_BUCKETS = 1024, EJ_SPINS = 256 };

DataEj* ej_hash_tab[EJ_BUCKETS];
pthread_mutex_t eje_hash_spins[EJ_SPINS];
int32_t eje_para_num = 1;
int32_t ej_reg_count;

// One outstanding cancel: the counts of the nodes asked, two per node id
// (jobs that will send a receipt, receipts received). Counts are 32-bit: a
// node may abort more than 255 jobs of one query.
struct Receipt {
    Receipt* next;
    Receipt* prev;
    int32_t expected;
    Thd* waiter;
    uint8_t replies_in;
    uint64_t query_id;
    int32_t node_slots;
    int32_t* counts;  // node n: counts[2 * (n - 1)] aborted, [2 * (n - 1) + 1] received
};

pthread_mutex_t cancel_recpt_spin = PTHREAD_MUTEX_INITIALIZER;
Receipt* cancel_recpt_list;

// The partition mutexes exist from the program's start, so a job
// registered before the boot step (a test's) finds them.
struct SpinInit {
    SpinInit() {
        for (auto& m : eje_hash_spins) pthread_mutex_init(&m, nullptr);
    }
} spin_init;

uint32_t bucket_of(uint64_t qid, uint16_t step, uint8_t lpu) {
    return ((uint32_t)qid * 256u + (uint32_t)step * 16u + lpu) & (EJ_BUCKETS - 1);
}
pthread_mutex_t* bucket_spin(uint32_t b) { return &eje_hash_spins[b % (uint32_t)eje_para_num]; }

struct Lock {
    pthread_mutex_t* m;
    explicit Lock(pthread_mutex_t* mu) : m(mu) { pthread_mutex_lock(m); }
    ~Lock() {
        if (m) pthread_mutex_unlock(m);
    }
    void unlock() {
        pthread_mutex_unlock(m);
        m = nullptr;
    }
};

DataEj* find_locked(uint32_t b, uint64_t qid, uint16_t step, uint8_t lpu) {
    for (DataEj* j = ej_hash_tab[b]; j; j = j->reg_next)
        if (j->query_id == qid && j->step == step && j->lpu == lpu) return j;
    return nullptr;
}

// Under the job's partition mutex (invariant 3).
void start_locked(DataEj* j) {
    if (j->started) return;
    j->started = 1;
    add_task(TASK_EJE, j, 2, j->partition);
}

void wake(Thd* t) {
    if (!t) return;
    t->state = 1;
    t->wait_obj = 0;
    sem_post(&t->sem);
}

bool node_reachable(uint16_t id) {
    if (id == 0 || id > (uint32_t)max_node_num || !clu_nodes) return false;
    if (clu_nodes[id - 1].node_id != id) return false;
    return id == (uint16_t)my_node_id || clu_nodes[id - 1].state == NODE_ALIVE;
}


// Receipts received from the nodes that reported aborted jobs; under
// cancel_recpt_spin.
int64_t received_sum(const Receipt* r) {
    int64_t sum = 0;
    for (int32_t i = 0; i < r->node_slots; i++)
        if (r->counts[2 * i]) sum += r->counts[2 * i + 1];
    return sum;
}

// Under cancel_recpt_spin: the waiter to wake once every receipt is in.
Thd* take_waiter_if_done(Receipt* r) {
    if (!r->replies_in || received_sum(r) < r->expected || !r->waiter) return nullptr;
    Thd* t = r->waiter;
    r->waiter = nullptr;
    return t;
}

void post_task_msg(void* data) {
    MsgBuff* m = (MsgBuff*)data;
    udp_post_msg(m->head.dst, m);
}

void run_ej_task_fn(void* data) { run_ej_task((DataEj*)data); }

// Kind handlers (the dispatcher's signatures).
void h55(MsgBuff* m) { deliver_eje_data(m); }
void h56(MsgBuff* m) {
    if (m->head.len >= sizeof(MsgEjeEnd)) on_msg_eje_end((MsgEjeEnd*)m->data());
}
void h57(MsgBuff* m) {
    if (m->head.len >= sizeof(MsgEjeRpt)) on_msg_eje_recpt((MsgEjeRpt*)m->data());
}
void h58(MsgBuff* m) {
    if (m->head.len >= sizeof(MsgEjeSig)) on_msg_eje_signal((MsgEjeSig*)m->data());
}
void h59(MsgBuff* m) {
    if (m->head.len >= sizeof(MsgEjeCancelResp)) on_msg_eje_cancel_resp((MsgEjeCancelResp*)m->data());
}
void h60(MsgBuff* m) {
    if (m->head.len >= sizeof(MsgEjeErr)) on_msg_eje_error((MsgEjeErr*)m->data());
}

// RMC operation 27: query id, receipt id; the answer is the 32-bit count of
// jobs that will send a cancel receipt, in the 8 answer bytes.
void _rmc_cancel_ejector(MsgBuff* req, const uint8_t* p, int32_t len, uint8_t* answer, int32_t* alen) {
    if (len < 16) lm_raise(3, ERR_DATA_FORMAT);
    uint64_t qid, rid;
    memcpy(&qid, p, 8);
    memcpy(&rid, p + 8, 8);
    int32_t n = on_cancel_ejector(qid, req->head.src, rid);
    memset(answer, 0, 8);
    memcpy(answer, &n, 4);
    *alen = 8;
}

}  // namespace

// ---- the registry -------------------------------------------------------------

pthread_mutex_t* ej_partition_mutex(uint32_t partition) { return &eje_hash_spins[partition % EJ_SPINS]; }

void init_eject_system() {
    static pthread_mutex_t once = PTHREAD_MUTEX_INITIALIZER;
    static bool done;
    Lock l(&once);
    if (done) return;
    done = true;
    {
        Lock c(&cancel_recpt_spin);
        cancel_recpt_list = nullptr;
    }
    int32_t n = cata_parti_num;
    eje_para_num = n < 1 ? 1 : n > EJ_SPINS ? EJ_SPINS : n;
    set_msg_handler(MSG_EJE_DATA, h55);
    set_msg_handler(MSG_EJE_END, h56);
    set_msg_handler(MSG_EJE_RPT, h57);
    set_msg_handler(MSG_EJE_SIG, h58);
    set_msg_handler(MSG_EJE_CANCEL_RESP, h59);
    set_msg_handler(MSG_EJE_ERR, h60);
    set_task_handler(TASK_EJE, run_ej_task_fn);
    if (!task_handler_set(TASK_POST_MSG)) set_task_handler(TASK_POST_MSG, post_task_msg);
    set_rmc_op(RMC_CANCEL_EJECTOR, _rmc_cancel_ejector);
    init_ej_ops_create();
    init_agg_ej_create_ops();
    init_seq_ej_ops();
    init_idx_ej_ops();
    init_iot_ej_ops();
    init_ibuild_ej_ops();
}

void reg_ejector(DataEj* job) {
    uint32_t b = bucket_of(job->query_id, job->step, job->lpu);
    job->partition = b % (uint32_t)eje_para_num;
    Lock l(bucket_spin(b));
    job->reg_next = ej_hash_tab[b];
    ej_hash_tab[b] = job;
    ej_reg_count++;
}

void unreg_ejector(DataEj* job) {
    uint32_t b = bucket_of(job->query_id, job->step, job->lpu);
    Lock l(bucket_spin(b));
    for (DataEj** at = &ej_hash_tab[b]; *at; at = &(*at)->reg_next)
        if (*at == job) {
            *at = job->reg_next;
            job->reg_next = nullptr;
            ej_reg_count--;
            return;
        }
}

DataEj* get_data_ej(uint64_t qid, uint16_t step, uint8_t lpu) {
    uint32_t b = bucket_of(qid, step, lpu);
    Lock l(bucket_spin(b));
    return find_locked(b, qid, step, lpu);
}

int32_t ej_registered_num() {
    int32_t n = 0;
    for (uint32_t b = 0; b < EJ_BUCKETS; b++) {
        Lock l(bucket_spin(b));
        for (DataEj* j = ej_hash_tab[b]; j; j = j->reg_next) n++;
    }
    return n;
}

void fire_ejectors(XVector<EjeNode>& jobs, uint64_t qid) {
    for (int32_t i = 0; i < jobs.count; i++) {
        const EjeNode& e = jobs[i];
        MsgBuff* m = ej_ctl_msg(MSG_EJE_SIG, sizeof(MsgEjeSig), -1);
        MsgEjeSig* s = (MsgEjeSig*)m->data();
        s->query_id = qid;
        s->step = e.step;
        s->lpu = e.lpu;
        s->code = EJ_SIG_START;
        udp_post_msg(e.node, m);
    }
}

void on_fire_ejector(uint64_t qid, uint16_t step, uint8_t lpu) {
    uint32_t b = bucket_of(qid, step, lpu);
    Lock l(bucket_spin(b));
    if (DataEj* j = find_locked(b, qid, step, lpu)) start_locked(j);
}

void send_cancel_receipt(uint16_t node, uint64_t qid, uint64_t receipt_id) {
    MsgBuff* m = ej_ctl_msg(MSG_EJE_CANCEL_RESP, sizeof(MsgEjeCancelResp), -1);
    MsgEjeCancelResp* r = (MsgEjeCancelResp*)m->data();
    r->query_id = qid;
    r->receipt_id = receipt_id;
    udp_post_msg(node, m);
}

// ---- the message handlers ----------------------------------------------------------

MsgBuff* ej_ctl_msg(int kind, uint32_t len, int gate) {
    MsgBuff* m = alloc_udp_lbuff(gate);
    memset(m->data(), 0, len);
    m->head.kind = (uint8_t)kind;
    m->head.len = len;
    m->head.frag_cnt = 1;
    return m;
}

MsgBuff* ej_rpt_msg(const MsgEjeData& h, bool closed) {
    MsgBuff* r = ej_ctl_msg(MSG_EJE_RPT, sizeof(MsgEjeRpt), -1);
    MsgEjeRpt* p = (MsgEjeRpt*)r->data();
    p->query_id = h.query_id;
    p->step = h.src_step;
    p->out_no = h.out_no;
    p->lpu = h.src_lpu;
    p->closed = closed ? 1 : 0;
    return r;
}

void deliver_eje_data(MsgBuff* m) {
    if (m->head.len < EJ_DATA_HEAD) {
        free_udp_buff(m);
        return;
    }
    MsgEjeData h;
    memcpy(&h, m->data(), sizeof h);
    uint32_t b = bucket_of(h.query_id, h.aim_step, h.aim_lpu);
    {
        Lock l(bucket_spin(b));
        DataEj* j = find_locked(b, h.query_id, h.aim_step, h.aim_lpu);
        if (j && h.aim_input >= 1 && h.aim_input <= j->input_num) {
            start_locked(j);
            EjInput* in = &j->inputs[h.aim_input - 1];
            m->q_next = nullptr;
            if (in->tail) in->tail->q_next = m;
            else in->head = m;
            in->tail = m;
            Thd* r = in->reader;
            in->reader = nullptr;
            l.unlock();
            wake(r);
            return;
        }
    }
    // No such job (or no such input): the sender stops using this pipe.
    uint16_t src = m->head.src;
    free_udp_buff(m);
    MsgBuff* r = ej_rpt_msg(h, true);
    if (src == (uint16_t)my_node_id) {
        r->head.src = r->head.dst = src;
        msg_handler1(r);
    } else {
        // The receive thread never waits for a send window.
        r->head.dst = src;
        add_task(TASK_POST_MSG, r, 1, b % (uint32_t)eje_para_num);
    }
}

void on_msg_eje_end(MsgEjeEnd* m) {
    uint32_t b = bucket_of(m->query_id, m->aim_step, m->aim_lpu);
    Lock l(bucket_spin(b));
    DataEj* j = find_locked(b, m->query_id, m->aim_step, m->aim_lpu);
    if (!j || m->aim_input < 1 || m->aim_input > j->input_num) return;
    start_locked(j);
    if (m->early_end) j->early_end = 1;
    EjInput* in = &j->inputs[m->aim_input - 1];
    if (in->producers > 0) in->producers--;
    Thd* r = nullptr;
    if (in->producers == 0) {
        r = in->reader;
        in->reader = nullptr;
    }
    l.unlock();
    wake(r);
}

void on_msg_eje_recpt(MsgEjeRpt* m) {
    uint32_t b = bucket_of(m->query_id, m->step, m->lpu);
    Lock l(bucket_spin(b));
    DataEj* j = find_locked(b, m->query_id, m->step, m->lpu);
    // A job with a chained one sends nothing itself: the receipts are for
    // the rows of the chain's last job.
    while (j && j->chained) j = j->chained;
    if (!j || m->out_no >= j->output_num) return;
    EjOutPipe* p = &j->outputs[m->out_no];
    if (m->closed) p->closed = 1;
    Thd* w = p->writer;
    if (w) {
        p->writer = nullptr;  // the credit passes to the woken writer
    } else if (p->credits < 255) {
        p->credits++;
    }
    l.unlock();
    wake(w);
}

void on_msg_eje_signal(MsgEjeSig* m) {
    uint32_t b = bucket_of(m->query_id, m->step, m->lpu);
    Lock l(bucket_spin(b));
    DataEj* j = find_locked(b, m->query_id, m->step, m->lpu);
    if (!j) return;
    if (m->code == EJ_SIG_START) start_locked(j);
    else if (m->code != EJ_SIG_NONE) j->on_signal(m->code);
}

void on_msg_eje_error(MsgEjeErr* m) {
    uint32_t b = bucket_of(m->query_id, m->aim_step, m->aim_lpu);
    Lock l(bucket_spin(b));
    DataEj* j = find_locked(b, m->query_id, m->aim_step, m->aim_lpu);
    if (!j) return;
    start_locked(j);
    // An index 0 would read as no error: the job would wait on. A level
    // below 2 would only be recorded as a notice and the read would end as
    // if the input had ended, so anything outside 2 to 9 counts as 3.
    j->err_level = (m->level >= 2 && m->level <= 9) ? m->level : 3;
    j->err_idx = m->index ? m->index : (int16_t)ERR_DATA_FORMAT;
    Thd* t = nullptr;
    for (int i = 0; i < j->input_num && !t; i++)
        if (j->inputs[i].reader) {
            t = j->inputs[i].reader;
            j->inputs[i].reader = nullptr;
        }
    for (int i = 0; i < j->output_num && !t; i++)
        if (j->outputs[i].writer) {
            t = j->outputs[i].writer;
            j->outputs[i].writer = nullptr;
        }
    l.unlock();
    wake(t);
}

void on_msg_eje_cancel_resp(MsgEjeCancelResp* m) {
    uint16_t src = m->head.src;
    Thd* t = nullptr;
    {
        Lock l(&cancel_recpt_spin);
        Receipt* r = cancel_recpt_list;
        while (r && !((uint64_t)(uintptr_t)r == m->receipt_id && r->query_id == m->query_id)) r = r->next;
        if (!r || src < 1 || src > r->node_slots) return;
        r->counts[2 * (src - 1) + 1]++;
        t = take_waiter_if_done(r);
    }
    wake(t);
}

// ---- cancelling ------------------------------------------------------------------

int32_t on_cancel_ejector(uint64_t qid, uint16_t node, uint64_t receipt_id) {
    int32_t count = 0;
    for (uint32_t b = 0; b < EJ_BUCKETS; b++) {
        Lock l(bucket_spin(b));
        DataEj** at = &ej_hash_tab[b];
        while (DataEj* j = *at) {
            if (j->query_id != qid || j->type == EJ_RESULT || j->type == EJ_WITH_QRY || j->err_idx != 0) {
                at = &j->reg_next;
                continue;
            }
            if (!j->started) {
                *at = j->reg_next;
                j->reg_next = nullptr;
                ej_reg_count--;
                delete j;
                continue;
            }
            j->caller_node = node;
            j->receipt_id = receipt_id;
            j->abort(EJ_ERR_CANCELLED);
            if (j->type != EJ_CHAINED) count++;
            at = &j->reg_next;
        }
    }
    return count;
}

void rmc_cancel_ejector(const uint16_t* nodes, int32_t n, uint64_t qid, EjCancelReceipt* rc) {
    Receipt* r = (Receipt*)rc;
    // The targets as rmc_call keeps them: answer slot i is the i-th
    // reachable node.
    int32_t* targets = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(n > 0 ? n : 1)));
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++)
        if (node_reachable(nodes[i])) targets[k++] = nodes[i];
    int32_t* got = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(k > 0 ? k : 1)));
    uint8_t payload[16];
    memcpy(payload, &qid, 8);
    uint64_t rid = (uint64_t)(uintptr_t)r;
    memcpy(payload + 8, &rid, 8);
    try {
        if (k > 0) rmc_call(targets, k, RMC_CANCEL_EJECTOR, payload, 16, got, 4, 4, RMC_NOTICE);
    } catch (LMEx&) {
        // A dead node or a failed answer counts as no job to wait for.
    }
    {
        Lock l(&cancel_recpt_spin);
        for (int32_t i = 0; i < k; i++) {
            int32_t id = targets[i];
            int32_t c = got[i] > 0 ? got[i] : 0;
            if (id < 1 || id > r->node_slots) continue;
            r->counts[2 * (id - 1)] += c;
            r->expected += c;
        }
        r->replies_in = 1;
    }
    mc_free(got);
    mc_free(targets);
}

void cancel_ejectors(XVector<EjeNode>& jobs, int n, PE* pes, uint64_t qid) {
    MemCtx* mem = curr_mem();
    int32_t cap = jobs.count + (n > 0 ? n : 0);
    uint16_t* nodes = (uint16_t*)mc_alloc0(mem, (uint32_t)(sizeof(uint16_t) * (size_t)(cap > 0 ? cap : 1)));
    int32_t k = 0;
    auto add = [&](uint16_t id) {
        if (!node_reachable(id)) return;
        for (int32_t i = 0; i < k; i++)
            if (nodes[i] == id) return;
        nodes[k++] = id;
    };
    for (int32_t i = 0; i < jobs.count; i++) add(jobs[i].node);
    for (int32_t i = 0; i < n; i++) add(pes[i].node_id);
    int32_t slots = max_node_num > 0 ? max_node_num : 1;
    Receipt* r = (Receipt*)mc_alloc0(mem, sizeof(Receipt));
    r->counts = (int32_t*)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * 2 * (size_t)slots));
    r->node_slots = slots;
    r->query_id = qid;
    {
        Lock l(&cancel_recpt_spin);
        r->next = cancel_recpt_list;
        if (r->next) r->next->prev = r;
        cancel_recpt_list = r;
    }
    if (k > 0) rmc_cancel_ejector(nodes, k, qid, (EjCancelReceipt*)r);
    Thd* me = curr_thd();
    pthread_mutex_lock(&cancel_recpt_spin);
    r->replies_in = 1;
    while (received_sum(r) < r->expected) {
        r->waiter = me;
        me->state = THD_ST_EJ_CANCEL;
        pthread_mutex_unlock(&cancel_recpt_spin);
        while (sem_wait(&me->sem) != 0 && errno == EINTR) {
        }
        pthread_mutex_lock(&cancel_recpt_spin);
        if (r->waiter == me) continue;  // a stale post: still marked (invariant 2)
        if (received_sum(r) < r->expected) break;  // the thread was killed
    }
    r->waiter = nullptr;
    me->state = 1;
    if (r->prev) r->prev->next = r->next;
    else cancel_recpt_list = r->next;
    if (r->next) r->next->prev = r->prev;
    pthread_mutex_unlock(&cancel_recpt_spin);
    mc_free(r->counts);
    mc_free(r);
    mc_free(nodes);
}

// ---- node death and killed threads ---------------------------------------------

namespace {
bool result_fed_from(DataEj* j, uint16_t node) {
    EjResult* r = static_cast<EjResult*>(j);
    if (r->jobs)
        for (int32_t i = 0; i < r->jobs->count; i++)
            if ((*r->jobs)[i].node == node) return true;
    for (int32_t i = 0; i < r->pes_num && r->pes; i++)
        if (r->pes[i].node_id == node) return true;
    return false;
}
}  // namespace

void eje_on_node_dead(uint16_t node) {
    // The prepared files of that node's index builds go with it.
    ibuild_on_node_dead(node);
    for (uint32_t b = 0; b < EJ_BUCKETS; b++) {
        Lock l(bucket_spin(b));
        DataEj** at = &ej_hash_tab[b];
        while (DataEj* j = *at) {
            if ((uint16_t)(j->query_id >> 48) == node) {
                if (j->type == EJ_WITH_QRY) {
                    *at = j->reg_next;
                    j->reg_next = nullptr;
                    ej_reg_count--;
                    delete j;
                    continue;
                }
                j->abort(EJ_ERR_NODE_LOST);
                // An idle job runs too, sees the error and frees itself.
                start_locked(j);
            } else if (j->type == EJ_RESULT && result_fed_from(j, node)) {
                j->abort(EJ_ERR_NODE_LOST);
            }
            at = &j->reg_next;
        }
    }
    // Every cancel stops counting on the node; each waiter whose receipts
    // are then all in is woken after the unlock (invariant 2), one per pass
    // over the list, so none is left waiting however many there are.
    for (;;) {
        Thd* t = nullptr;
        {
            Lock l(&cancel_recpt_spin);
            for (Receipt* r = cancel_recpt_list; r && !t; r = r->next) {
                if (node < 1 || node > r->node_slots) continue;
                r->counts[2 * (node - 1) + 1] = r->counts[2 * (node - 1)];
                t = take_waiter_if_done(r);
            }
        }
        if (!t) return;
        wake(t);
    }
}

void abort_eje_waiter(Thd* thd, uint64_t) {
    for (uint32_t b = 0; b < EJ_BUCKETS; b++) {
        Lock l(bucket_spin(b));
        for (DataEj* j = ej_hash_tab[b]; j; j = j->reg_next) {
            bool hit = false;
            for (int i = 0; i < j->input_num && !hit; i++)
                if (j->inputs[i].reader == thd) {
                    j->inputs[i].reader = nullptr;
                    hit = true;
                }
            for (int i = 0; i < j->output_num && !hit; i++)
                if (j->outputs[i].writer == thd) {
                    j->outputs[i].writer = nullptr;
                    hit = true;
                }
            if (!hit) continue;
            j->err_level = 4;
            j->err_idx = EJ_ERR_KILLED;
            l.unlock();
            wake(thd);
            return;  // a thread waits in one place
        }
    }
}

void abort_eje_cancel_waiter(Thd* thd, uint64_t trans_id) {
    bool hit = false;
    {
        Lock l(&cancel_recpt_spin);
        TransCtl* ctl = thd->curr_trans;
        if (trans_id && (!ctl || get_trans_ctl(trans_id) != ctl)) return;
        for (Receipt* r = cancel_recpt_list; r; r = r->next)
            if (r->waiter == thd) {
                r->waiter = nullptr;
                hit = true;
            }
    }
    if (hit) wake(thd);
}

// ---- a job as a task -------------------------------------------------------------

void run_ej_task(DataEj* j) {
    Thd* t = curr_thd();
    char* work = nullptr;
    bool failed = false;  // execute ended by an error (lv, ix)
    int lv = 0, ix = 0;
    try {
        // In the name of the message that carried the job's transaction.
        ServingMsg serving(j->trans_seq);
        if (j->work_size) work = (char*)mc_alloc0(curr_mem(), j->work_size);
        if (j->trans_id)
            touch_proxy_trans(j->caller_node, j->trans_id, j->trans_words[0], j->trans_ints[0], (uint32_t)j->trans_ints[1],
                              j->trans_ints[2], j->trans_bytes[0] != 0, j->trans_bytes[1] != 0, j->trans_words[1]);
        if (CharSet* cs = get_charset((uint32_t)j->charset_no)) t->charset = cs;
        if (j->chained) reg_ejector(j->chained);
        j->execute(work);
    } catch (LMEx& e) {
        failed = true;
        lv = e.level;
        ix = e.idx;
    }
    if (j->trans_id) rebind_own_trans();
    unreg_ejector(j);
    // A cancelled job's consumers are being cancelled too: only another
    // error goes down the stream.
    if (failed && ix != EJ_ERR_CANCELLED) {
        try {
            j->eject_error(lv, ix);
        } catch (LMEx&) {
        }
    }
    if (j->err_idx == EJ_ERR_CANCELLED) send_cancel_receipt(j->caller_node, j->query_id, j->receipt_id);
    try {
        j->clear(work);
    } catch (LMEx&) {
    }
    delete j;
    if (work) mc_free(work);
}
