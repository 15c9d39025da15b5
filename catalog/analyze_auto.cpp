// Automatic analysis. Every node reports the change counters and row counts
// of its opened tables every 600 s to the active master, which keeps them in
// the registration table; two 60-second checks queue analysis tasks (a
// change threshold or a fast-analysis period passed, or the daily time), and
// the node's analysis thread runs them one at a time.
//
// Registration entry states: created by the first report with a change
// counter above 0 (base = that report); busy from queueing until the
// analysis thread finished the task (also after a failure); removed by
// unreg_statis (DROP TABLE, recycle bin, some ALTER TABLE actions).
//
// Locks: statis_spin (the table) is taken before analyze_spin (the queue);
// the analysis thread never holds both. Entries and tasks are allocated and
// freed under statis_spin.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/analyze_auto.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>

#include "catalog/analyze.h"
#include "catalog/col_stats.h"
#include "catalog/notice_at_commit.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/job.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/rows/table_row.h"
#include "storage/store.h"
#include "storage/store_report.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/ttype.h"
#include "cluster/rfc.h"

// The daily occurrence that was last accounted for, in seconds. It is 0 until check_tables_timer
// first runs or alter_analyze_time sets it.
int64_t g_schedule_time = 0;

namespace {

enum { STATIS_TAB_SIZE = 1024, NOTICE_STATS = 36 };

// One registered table, linked into its hash bucket by next. lsn and rows are the latest accepted
// report; base_lsn and base_rows are those values as they stood when the entry was created or last
// queued, so their difference is the change not yet covered by an analysis. queue_t is set at the
// same moments and starts the fast-analysis period.
struct StatisEntry {
    StatisEntry* next;
    uint32_t db, table;
    uint64_t lsn, rows;
    int64_t report_t;
    uint64_t base_lsn, base_rows;
    int64_t queue_t;
    uint16_t node;
    int32_t policy, period, threshold, level;
    uint8_t busy;
};

// Heads of the bucket chains, null until init_statis_analyze_mgr has run. Reports, removals and
// both checks return at once while it is null.
StatisEntry** statis_tab = nullptr;
pthread_mutex_t statis_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t analyze_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t analyze_sema;
MemCtx* statis_analyze_mem = nullptr;
AnalyzeTask* analyze_queue_head = nullptr;
AnalyzeTask* analyze_queue_tail = nullptr;
// Sampling interval by analysis level, indexed with level - 1: level 1 gives 32, level 6 gives 1.
const int32_t samp_interval[6] = {32, 16, 8, 4, 2, 1};
// Test hook: policy bits added to every table's report (0 in service).
int32_t test_policy = 0;
// Seconds in a unit of a table's fast-analysis period: minutes in service;
// seconds under the test hook of the job period, so that an end-to-end test
// sees a periodic fast analysis within its bounds.
int32_t period_unit_s = 60;

// Scope guard, so that a raise inside the locked region also unlocks. The mutexes are not
// recursive: code that holds statis_spin must not call a function that takes it again, such as
// sys_reg_statis.
struct Spin {
    pthread_mutex_t* m;
    explicit Spin(pthread_mutex_t* mm) : m(mm) { pthread_mutex_lock(m); }
    ~Spin() { pthread_mutex_unlock(m); }
};

// 1024 divides 2^32, so the database id drops out of the remainder: table 1030 falls into bucket 6
// in every database. Same-numbered tables therefore share a chain, and find_slot has to compare
// both ids.
uint32_t bucket_of(uint32_t db, uint32_t table) {
    return (uint32_t)(((uint64_t)db << 32 | table) % STATIS_TAB_SIZE);
}

// Returns the address of the link that points to the entry, or of the null link at the chain's
// end. A caller can thus unlink the entry through the result without knowing its predecessor.
// Needs statis_spin held and the table allocated.
StatisEntry** find_slot(uint32_t db, uint32_t table) {
    StatisEntry** p = &statis_tab[bucket_of(db, table)];
    while (*p && !((*p)->db == db && (*p)->table == table)) p = &(*p)->next;
    return p;
}

int64_t now_s() { return sys_time ? sys_time : (int64_t)time(nullptr); }

// The most recent past occurrence of the daily time (today's, or
// yesterday's when today's has not come yet).
int64_t last_daily(int64_t now) {
    // Days are counted in multiples of 86400 of the clock value; the second modulo keeps the
    // remainder non-negative. With now = 200000 and a daily time of 79200, midnight is 172800 and
    // the time of day 27200, which is before 79200, so the result is 252000 - 86400 = 165600.
    int64_t midnight = now - ((now % 86400) + 86400) % 86400;
    int64_t at = midnight + g_analyze_time;
    return now % 86400 < g_analyze_time ? at - 86400 : at;
}

// The threshold is a percentage of the rows at the base; a table without its own uses
// analyze_threshold. With base_rows 1000 and threshold 10, more than 100 changes are needed; with
// base_rows 0, one is enough. The first comparison also keeps the unsigned subtraction from
// wrapping.
bool passed_threshold(const StatisEntry* e) {
    uint64_t t = (uint64_t)(e->threshold > 0 ? e->threshold : analyze_threshold);
    return e->lsn > e->base_lsn && (e->lsn - e->base_lsn) > t * e->base_rows / 100;
}

// Queueing of an entry (statis_spin held).
void queue_entry(StatisEntry* e, bool fast, bool threshold) {
    // The base moves when the task is queued, not when it ends. Changes made while the analysis
    // waits or runs count towards the next threshold, and after a failure new changes must pass
    // the threshold again.
    e->base_lsn = e->lsn;
    e->base_rows = e->rows;
    e->queue_t = now_s();
    e->busy = 1;
    // Takes analyze_spin while statis_spin is held, which is the permitted order.
    add_analyze_task(e->node, (int32_t)e->db, (int32_t)e->table, e->policy, e->level, fast, threshold);
}

// Without a configured master group the node acts as its own master, so a single node registers
// and removes entries locally.
bool is_active_master_node() {
    if (!masters || master_grp_num <= 0) return true;
    return active_master(0) == my_node_id;
}

// The change counter of a table: the sum of its stores' change numbers.
uint64_t table_change_counter(Table* t) {
    XVector<Tablet> v;
    struct Clear {
        XVector<Tablet>& v;
        ~Clear() { v.clear(); }
    } clear{v};
    collect_tab_store(t, v);
    uint64_t sum = 0;
    for (int32_t i = 0; i < v.count; i++) {
        // A store number is looked up on this node, so in a cluster a tablet held elsewhere raises
        // instead of adding a wrong count. The guard above releases the vector then too.
        if (v[i].node != my_node_id && max_node_num > 1) lm_raise(3, ERR_NO_SUPPORT);
        sum += get_store_lsn(v[i].store);
    }
    return sum;
}

// One table's report. Its fields are sent one by one and take 4 + 4 + 8 + 8 + 4 * 4 = 40 bytes,
// the record size that reg_statis_from checks against.
struct ReportRec {
    int32_t db, table;
    uint64_t lsn, rows;
    int32_t policy, period, threshold, level;
};

}  // namespace

void init_statis_analyze_mgr(int32_t size, bool start_thread) {
    (void)size;
    Spin g(&statis_spin);
    // A repeated call keeps the existing entries and the semaphore; it can still start the thread.
    if (!statis_tab) {
        statis_analyze_mem = create_bin_mem(g_mem, 2 << 20, true, 0);
        statis_tab = (StatisEntry**)mc_alloc0(statis_analyze_mem, sizeof(StatisEntry*) * STATIS_TAB_SIZE);
        sem_init(&analyze_sema, 0, 0);
    }
    if (start_thread) {
        set_thd_loop(THD_ANALYZE, [](Thd*) { analyze_table_daem(nullptr); });
        make_imme_ana_thd();
    }
}

void schedule_statis_jobs() {
    int64_t now = sys_time_us;
    const char* report = "FREQ=SECONDLY;INTERVAL=600;";
    const char* check = "FREQ=SECONDLY;INTERVAL=60;";
    // Test hook: every job every n seconds, and the tables' fast-analysis
    // periods in seconds (end-to-end tests of the checks).
    char hook[64];
    if (const char* s = getenv("LM_TEST_STATIS_PERIOD_S"); s && atoi(s) > 0) {
        snprintf(hook, sizeof hook, "FREQ=SECONDLY;INTERVAL=%d;", atoi(s));
        report = check = hook;
        period_unit_s = 1;
    }
    if (const char* p = getenv("LM_TEST_ANA_POLICY")) test_policy = atoi(p);
    // The three jobs share one start time, so the checks may run before any report has arrived;
    // they then find an empty table.
    sched_queue_add_job(0, 0, recompute_tables_statis_info, nullptr, now, -1, report, false, false, false);
    sched_queue_add_job(0, 0, check_tables_immediate, nullptr, now, -1, check, false, false, false);
    sched_queue_add_job(0, 0, check_tables_timer, nullptr, now, -1, check, false, false, false);
}

void sys_reg_statis(uint16_t node, int32_t db, int32_t table, uint64_t lsn, uint64_t rows, int32_t policy,
                    int32_t period, int32_t threshold, int32_t level) {
    if (!statis_tab) return;
    Spin g(&statis_spin);
    debug_printf("STATIS", "nid=%d db_id=%d obj_id=%d lsn=%ld row=%ld", node, db, table, (long)lsn, (long)rows);
    StatisEntry** slot = find_slot((uint32_t)db, (uint32_t)table);
    StatisEntry* e = *slot;
    // A new entry takes this report as its base, so the rows a table already has do not count as
    // changes. Setting queue_t to now makes the first periodic fast analysis wait one full period.
    if (!e) {
        e = (StatisEntry*)mc_alloc0(statis_analyze_mem, sizeof(StatisEntry));
        e->db = (uint32_t)db;
        e->table = (uint32_t)table;
        e->base_lsn = lsn;
        e->base_rows = rows;
        e->queue_t = now_s();
        StatisEntry** head = &statis_tab[bucket_of((uint32_t)db, (uint32_t)table)];
        e->next = *head;
        *head = e;
    }
    // The latest reporter becomes the node on which the next task for this table will run.
    e->node = node;
    e->report_t = now_s();
    // A counter lower than the known one is ignored together with its row count, so the two stay a
    // matching pair: with 500 stored, a report of 480 changes neither. The policy fields below are
    // still taken from it.
    if (lsn >= e->lsn) {
        e->lsn = lsn;
        e->rows = rows;
    }
    e->policy = policy;
    e->period = period;
    e->threshold = threshold;
    e->level = level;
}

void sys_unreg_statis(int32_t db, int32_t table) {
    if (!statis_tab) return;
    Spin g(&statis_spin);
    StatisEntry** slot = find_slot((uint32_t)db, (uint32_t)table);
    if (StatisEntry* e = *slot) {
        *slot = e->next;
        // A task already queued for this table is left alone; run_analyze_task looks the entry up
        // again and accepts that it is gone.
        mc_free(e);
    }
}

void unreg_statis(int32_t db, int32_t table) {
    if (is_active_master_node()) {
        sys_unreg_statis(db, table);
        return;
    }
    // The master's table is rebuilt by the reports; a lost call leaves an
    // entry whose analysis finds no table.
    if (!rfc_unreg_statis) return;
    // The error of a failed remote call is cleared here, so the statement that removes the table
    // does not fail because of statistics.
    try {
        rfc_unreg_statis((uint16_t)active_master(0), db, table);
    } catch (LMEx1&) {
        clear_thd_error();
    }
}

void reg_statis_from(const char* data, uint32_t len, uint16_t node) {
    BytesStream s(data, len);
    int32_t count;
    s.read(&count, 4);
    // Rejects a count the buffer cannot hold before any record is registered. The product is
    // formed in 64 bits so that a huge count cannot wrap. With 84 bytes (4 + 2 * 40) a count of 2
    // passes, while 3 needs 120 and raises.
    if (count < 0 || (uint64_t)count * 40 > len) lm_raise(3, ERR_REC_LEN, count, (int)len);
    for (int32_t i = 0; i < count; i++) {
        ReportRec r;
        s.read(&r.db, 4);
        s.read(&r.table, 4);
        s.read(&r.lsn, 8);
        s.read(&r.rows, 8);
        s.read(&r.policy, 4);
        s.read(&r.period, 4);
        s.read(&r.threshold, 4);
        s.read(&r.level, 4);
        // A zero counter is skipped even if the table is registered, so such a record does not
        // refresh the entry's policy either.
        if (r.lsn != 0) sys_reg_statis(node, r.db, r.table, r.lsn, r.rows, r.policy, r.period, r.threshold, r.level);
    }
}

void recompute_tables_statis_info(void*) {
    struct Ids {
        XVector<ReportRec> v;
    } ids;
    // The walk collects ids and no table pointers. Each table is opened again by id below, and one
    // that has gone in the meantime is skipped.
    walk_opened_tables(
        [](Table* t, void* arg) {
            ReportRec r{};
            r.db = t->head.db_id;
            r.table = t->head.obj_id;
            ((Ids*)arg)->v.add(r);
        },
        &ids);
    // Held in a pointer so that its presence can be tested before the call; if it is absent, the
    // table's report is dropped.
    int64_t (*row_num)(Table*, bool, bool) = get_table_row_num;
    XString out;
    int32_t kept = 0;
    XString body;
    for (int32_t i = 0; i < ids.v.count; i++) {
        ReportRec& r = ids.v[i];
        try {
            Table* t = open_cached_table(r.db, r.table, LOCK_IS);
            if (!t) continue;
            // The change count first, then the policy from the table as
            // cached after it: a policy changed before those changes (its
            // statement reloads the table) is the one they are reported
            // under, never the older one a descriptor taken earlier holds
            // (that report queued a full analysis of a table whose new
            // policy asks for none).
            r.lsn = table_change_counter(t);
            if (Table* now = open_cached_table(r.db, r.table, LOCK_IS)) t = now;
            r.policy = t->ana_policy | test_policy;
            r.period = t->ana_period;
            r.threshold = t->ana_threshold;
            r.level = t->ana_level;
            if (!row_num) lm_raise(3, ERR_NO_SUPPORT);
            r.rows = (uint64_t)row_num(t, false, false);
            t->record_num = (int64_t)r.rows;
            compute_field_repeat(t);
            // The field order must match the reads in reg_statis_from. The counting and opening
            // calls come before the first append, so a table that fails there leaves no partial
            // record and kept still equals the number of records.
            body.append((const char*)&r.db, 4);
            body.append((const char*)&r.table, 4);
            body.append((const char*)&r.lsn, 8);
            body.append((const char*)&r.rows, 8);
            body.append((const char*)&r.policy, 4);
            body.append((const char*)&r.period, 4);
            body.append((const char*)&r.threshold, 4);
            body.append((const char*)&r.level, 4);
            kept++;
        } catch (LMEx1& e) {
            debug_printf("STATIS", "report of table %d.%d skipped: error %d", r.db, r.table, e.idx);
            clear_thd_error();
        }
        // Locks are given up table by table, so a long report does not gather locks on the tables
        // it has already handled.
        if (TransCtl* c = curr_trans()) free_trans_locks(c);
    }
    ids.v.clear();
    // The number of records is known only after the loop, so the records were built in a separate
    // string and go behind the count here. With no records the message is just the 4-byte zero.
    out.append((const char*)&kept, 4);
    char* b = body.length ? body.tostr() : nullptr;
    if (b) out.append(b, (size_t)body.length);
    char* all = out.tostr();
    try {
        // Pipe operation 57 to the active master: within the node when it is
        // this one.
        if (is_active_master_node())
            reg_statis_from(all, (uint32_t)out.length, (uint16_t)(my_node_id > 0 ? my_node_id : 1));
        else if (rpc_reg_statis_tab)
            rpc_reg_statis_tab((uint16_t)active_master(0), all, out.length);
    } catch (LMEx1&) {
        // A lost report is not sent again; the next run reads the counters afresh and sends their
        // current values.
        clear_thd_error();
    }
    mc_free(all);
    mc_free(b);
}

void check_tables_immediate(void*) {
    if (!statis_tab) return;
    Spin g(&statis_spin);
    int64_t now = now_s();
    for (int32_t b = 0; b < STATIS_TAB_SIZE; b++)
        for (StatisEntry* e = statis_tab[b]; e; e = e->next) {
            // A busy entry already has a task queued or running, so repeated checks do not pile up
            // tasks for one table.
            if (e->busy) continue;
            // Policy bit 2 asks for a full analysis on change, bit 4 for a periodic fast one. The
            // threshold is tested first, and queueing for it renews queue_t, so the fast period
            // starts over. A period of 30 means more than 1800 s since the last queueing when the
            // unit is 60.
            if ((e->policy & 2) && passed_threshold(e))
                queue_entry(e, false, true);
            else if ((e->policy & 4) && e->period > 0 && now - e->queue_t > (int64_t)e->period * period_unit_s)
                queue_entry(e, true, false);
        }
}

void check_tables_timer(void*) {
    if (!enable_analyze || !statis_tab) return;
    int64_t now = now_s();
    // The first check just notes the latest occurrence, so starting the server after the daily
    // time does not set off an analysis for a time already past.
    if (g_schedule_time == 0) {
        g_schedule_time = last_daily(now);
        return;
    }
    // Fires once a full day has gone by since the noted occurrence: after 165600, the first moment
    // is 252000. The mark then moves to the latest occurrence, so several missed days lead to one
    // run, not one per day.
    if (now <= g_schedule_time + 86399) return;
    g_schedule_time = last_daily(now);
    reg_sys_trace("ANA_TIME", "%s", "");
    Spin g(&statis_spin);
    // Policy bit 1 takes part in the daily run whether or not the table changed. The threshold
    // result is passed along because it decides if columns that already have statistics are
    // analysed again. It is computed as an argument, before queue_entry moves the base.
    for (int32_t b = 0; b < STATIS_TAB_SIZE; b++)
        for (StatisEntry* e = statis_tab[b]; e; e = e->next)
            if ((e->policy & 1) && !e->busy) queue_entry(e, false, passed_threshold(e));
}

void alter_analyze_time(const char* text) {
    int h = 0, m = 0, s = 0;
    // Hours and minutes are required, seconds are optional: "22:30" gives 81000. Other text leaves
    // the setting as it was.
    if (!text || sscanf(text, "%d:%d:%d", &h, &m, &s) < 2) return;
    g_analyze_time = h * 3600 + m * 60 + s;
    // Marks the latest occurrence of the new time as done. Setting 22:30 at 23:00 therefore starts
    // nothing today; the next run is tomorrow at 22:30.
    g_schedule_time = last_daily(now_s());
}

void add_analyze_task(uint16_t node, int32_t db, int32_t table, int32_t policy, int32_t level, bool fast,
                      bool threshold) {
    debug_printf("STATIS", "nid=%d db_id=%d obj_id=%d", node, db, table);
    AnalyzeTask* t = (AnalyzeTask*)mc_alloc0(statis_analyze_mem, sizeof(AnalyzeTask));
    t->db = db;
    t->table = table;
    t->node = node;
    // The table's own level wins over the global one, and the clamp to 1..6 keeps the index inside
    // samp_interval. Level 3 gives interval 8.
    int32_t l = level > 0 ? level : analyze_level;
    if (l < 1) l = 1;
    if (l > 6) l = 6;
    t->interval = (uint8_t)samp_interval[l - 1];
    // Fast and full tasks read different policy bits, and the lowest set bit wins within each
    // group. Policy 72 (8 + 64) gives mode 2 for a fast task and mode 1 for a full one. With no
    // bit set, fast uses 2 and full uses analyze_mode.
    if (fast)
        t->mode = (uint16_t)((policy & 32) ? 1 : (policy & 64) ? 2 : (policy & 128) ? 3 : 2);
    else
        t->mode = (uint16_t)((policy & 8) ? 1 : (policy & 16) ? 2 : analyze_mode);
    t->fast = fast;
    t->threshold = threshold;
    {
        Spin q(&analyze_spin);
        if (analyze_queue_tail)
            analyze_queue_tail->next = t;
        else
            analyze_queue_head = t;
        analyze_queue_tail = t;
    }
    // Posted after the task is linked and analyze_spin released, so the woken thread finds the
    // task and does not block on the lock.
    sem_post(&analyze_sema);
}

// Copies up to max tasks, oldest first, without removing them. The next pointers in the copies
// refer to the live queue and must not be followed once the lock is gone, since those tasks may be
// freed.
int32_t analyze_queue_peek(AnalyzeTask* out, int32_t max) {
    Spin q(&analyze_spin);
    int32_t n = 0;
    for (AnalyzeTask* t = analyze_queue_head; t && n < max; t = t->next) out[n++] = *t;
    return n;
}

// Removes the oldest task, or returns null on an empty queue. The caller owns the result;
// run_analyze_task frees it.
AnalyzeTask* take_analyze_task() {
    Spin q(&analyze_spin);
    AnalyzeTask* t = analyze_queue_head;
    if (t) {
        analyze_queue_head = t->next;
        // Without this reset the next add_analyze_task would link its task behind one that has
        // left the queue, and it would never be reached from the head.
        if (!analyze_queue_head) analyze_queue_tail = nullptr;
    }
    return t;
}

// Runs one task on the node that reported the table, here or by remote call, and frees it. Errors
// end in a trace, so one failing table does not stop the thread's loop.
void run_analyze_task(AnalyzeTask* task) {
    Thd* thd = curr_thd();
    clear_thd_error();
    bool here = task->node == 0 || task->node == my_node_id || max_node_num <= 1;
    try {
        if (task->fast) {
            if (here)
                fast_analyze_indexes(task->db, task->table, task->mode, task->interval, false);
            else if (rfc_fast_analyze_indexes)
                rfc_fast_analyze_indexes(task->node, task->db, task->table, task->mode, task->interval, false);
            else
                lm_raise(3, ERR_NO_SUPPORT);
        } else {
            debug_printf("STATIS", "node_id=%d  db_id=%d  tab_id=%d", task->node, task->db, task->table);
            if (here)
                auto_analyze_table(task->db, task->table, task->mode, task->interval, true, task->threshold);
            else if (rfc_auto_analyze_table)
                rfc_auto_analyze_table(task->node, task->db, task->table, task->mode, task->interval, true,
                                       task->threshold);
            else
                lm_raise(3, ERR_NO_SUPPORT);
        }
    } catch (LMEx& e) {
        reg_sys_trace("ANALYZE_ERR", "n_id=%d db_id=%d tab_id=%d errno=%d", task->node, task->db, task->table,
                      e.idx);
        clear_thd_error();
    }
    // Reached after success and failure alike. If busy stayed set, both checks would skip the
    // table from then on. The entry is looked up by id because it may have been removed while the
    // analysis ran.
    Spin g(&statis_spin);
    if (StatisEntry* e = *find_slot((uint32_t)task->db, (uint32_t)task->table)) e->busy = 0;
    mc_free(task);
    if (thd) thd->mem.head.reset(&thd->mem.head);
}

void analyze_table_daem(void*) {
    for (;;) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // The wait ends after at most 100 ms. sem_timedwait rejects a nanosecond field of
        // 1000000000 or more, hence the carry: 950000000 + 100000000 becomes one more second and
        // 50000000.
        ts.tv_nsec += 100 * 1000000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        // A timeout or an interrupted wait just starts the next round.
        if (sem_timedwait(&analyze_sema, &ts) != 0) continue;
        AnalyzeTask* t = take_analyze_task();
        if (t) run_analyze_task(t);
    }
}

// Picks the columns worth analysing, samples them in an autonomous transaction and writes their
// statistics. Early ends such as a missing table, no columns or no tablets jump to the catch
// block, which rolls back and raises further if an error number is set. Both ways out restore the
// thread's database id.
void auto_analyze_table(int32_t db, int32_t table_id, int32_t mode, int32_t interval, bool auto_interval,
                        bool threshold) {
    const char* name = "no_table";
    if (sys_state < 1) {
        reg_sys_trace("AnaTabWarning", "Table(db_id:%d,tab_id:%d) ignore", db, table_id);
        return;
    }
    Thd* thd = curr_thd();
    int32_t saved_db = thd->db_id;
    begin_autonomous_trans();
    try {
        if (interval < 1) interval = 1;
        if (interval > 100) interval = 100;
        thd->db_id = db;
        Table* t = open_table(db, table_id, LOCK_IS);
        if (!t) {
            reg_sys_trace("AnaTabErr", "Table(db_id:%d,tab_id:%d) not existed!!!", db, table_id);
            lm_raise0();
        }
        name = t->head.name;
        reg_sys_trace("AnaTab", "Table(db_id:%d,tab_id:%d):%s, samp_interval:%d auto_adj:%c b_threshold:%c", db,
                      table_id, name, interval, auto_interval ? 'T' : 'F', threshold ? 'T' : 'F');
        int32_t* cols = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(t->field_num + 1)));
        int32_t n = 0;
        for (int32_t c = 0; c < t->field_num; c++) {
            Field* f = &t->fields[c];
            if (f->ana_flag > 1 || !f->type) continue;
            // Without a passed threshold, columns that already have a maximum value are left out,
            // so a daily run on a little-changed table fills in just the missing statistics.
            if (!threshold && f->max_val) continue;
            bool key = false;
            for (List* l = t->indexes; l && !key; l = l->next) {
                Index* ix = (Index*)l->datum.ptr;
                // A column counts as a key when a B-tree index uses it directly; a key that is an
                // expression does not qualify it.
                if (ix->index_type != IDX_BTREE) continue;
                for (int32_t k = 0; k < ix->key_num; k++)
                    if (!ix->keys[k].expr && ix->keys[k].col_no == c) key = true;
            }
            bool comparable = f->type->cmp != nullptr;
            int32_t id = f->type->type_id;
            // Key columns are taken in every mode. Others need a comparison function, as their
            // samples are sorted, and either ana_flag 1 or, in mode 2, a type id from 3 to 14.
            if (key || (f->ana_flag == 1 && comparable) || (mode == 2 && comparable && id >= 3 && id <= 14))
                cols[n++] = c;
        }
        if (n == 0) lm_raise0();
        XVector<Tablet> tablets;
        struct Clear {
            XVector<Tablet>& v;
            ~Clear() { v.clear(); }
        } clear{tablets};
        count_tablet(t, tablets);
        if (tablets.count == 0) lm_raise0();
        sort_tablets(tablets);
        // Above 4194304 rows the sampling mode changes to 2. Up to 131071 rows the interval is cut
        // to at most 2, so a small table still yields enough values: 100000 rows at interval 16
        // are sampled at 2.
        int32_t samp_mode = 1;
        if (t->record_num > 4194304)
            samp_mode = 2;
        else if (t->record_num <= 131071 && interval > 2)
            interval = 2;
        // Counts living storage nodes, with a minimum of 1. Three such nodes raise S to 4 and the
        // decrement gives 3; with none, or without a node list, S stays 1.
        int32_t S = 1;
        for (int32_t i = 0; clu_nodes && i < clu_node_num; i++)
            if (clu_nodes[i].state == NODE_ALIVE && (clu_nodes[i].roles & CLU_ROLE_STORE)) S++;
        if (S > 1) S--;
        // Comes after the row-count rule on purpose: the interval may be raised again here if the
        // sample would not fit the buffers.
        adjust_rate(interval, S, tablets.count);
        analyze_column_group(t, cols, n, interval, histogram_bucket, S, tablets, samp_mode, 1, true);
        // The notice and the reload of the table's statistics belong to the autonomous
        // transaction, so both must come before it is popped.
        notify_at_commit(db, table_id, NOTICE_STATS, 0, nullptr);
        reget_table_stats(t);
        pop_autonomous_trans();
    } catch (LMEx&) {
        // Saved first, because the rollback may change the thread's error state. A rollback that
        // fails is swallowed so that the transaction is still popped and the database id restored.
        int32_t err = thd->err_index;
        try {
            tx_model->rollback_trans(curr_trans());
        } catch (LMEx1&) {
        }
        pop_autonomous_trans();
        thd->db_id = saved_db;
        reg_sys_trace("AnaTab", "Table(db_id:%d,tab_id:%d):%s  analyze completed", db, table_id, name);
        if (err) lm_raise(3, err);  // traced by the analysis thread
        return;
    }
    thd->db_id = saved_db;
    reg_sys_trace("AnaTab", "Table(db_id:%d,tab_id:%d):%s  analyze completed", db, table_id, name);
}
