// Scheduled jobs: the schedule text and its parser, the next-run
// computation, the in-memory job queue with its scheduler thread, and one
// run of a job. See runtime/README.md ("Jobs") for the states of a queued job.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct MemCtx;
struct LMJob;

// One BY list: values in the order written (neither sorted nor unique).
struct JobList {
    int32_t count;
    int32_t* values;
};

// A parsed schedule text.
struct JobSchedule {
    uint32_t freq;  // 1 YEARLY .. 7 SECONDLY, 8 ONCE; 0 none
    int32_t interval;
    uint32_t periods;
    JobList bymonth;
    JobList byweekno;
    JobList byyearday;
    JobList bydate;
    JobList bymonthday;
    JobList byday;  // (occurrence << 16) | weekday (0 Sunday)
    JobList byhour;
    JobList byminute;
    JobList bysecond;
    JobList bysetpos;
    JobList byperiod;
};

enum { JOB_FREQ_YEARLY = 1, JOB_FREQ_MONTHLY, JOB_FREQ_WEEKLY, JOB_FREQ_DAILY, JOB_FREQ_HOURLY,
       JOB_FREQ_MINUTELY, JOB_FREQ_SECONDLY, JOB_FREQ_ONCE };
// Most values one list (and one period of the day search) holds.
enum { JOB_LIST_MAX = 370 };
// compute_next_runtime's "never".
constexpr int64_t JOB_NEVER = INT64_MAX;

// Parses a schedule text into sch (zeroed by the caller); the lists are
// allocated in mem. With a null mem only freq, interval and periods are
// filled. Raises 1088..1111 at level 3; returns 1.
int parse_job_sched_str(MemCtx* mem, const char* text, JobSchedule* sch);
// Frees the lists of a schedule (each through its owning context).
void free_job_sched(JobSchedule* sch);

// Next firing time after base (local seconds) as of sys_time; JOB_NEVER for
// ONCE; 0 when the schedule yields no time.
int64_t compute_next_runtime(int64_t base, const JobSchedule* sch);
int64_t get_next_sched_time(const JobSchedule* sch, int64_t unit, char kind, int64_t now);
int get_sched_date2(const JobSchedule* sch, int32_t base_day, int32_t today, int32_t out[3]);
// Microsecond form used by the built-ins that report a next run time: the
// first time of the schedule after time_us, whatever the clock says.
int64_t get_next_schd_time(const char* text, int64_t time_us);

typedef void (*JobFn)(void* args);

// A queued job.
struct LMJob {
    LMJob* prev;
    LMJob* next;
    int32_t db_id;
    uint32_t job_id;
    JobSchedule schedule;
    int64_t begin_t;
    int64_t end_t;
    int64_t next_t;
    JobFn func;
    uint8_t args[64];
    volatile int32_t running;
    uint8_t master_only;
    uint8_t as_task;
    uint8_t auto_drop;
    uint8_t free_after_run;
    uint8_t drop_pending;
};

extern int64_t job_task_num;
extern uint8_t job_scheduler_running;
extern uint8_t kill_job_scheduler;

void init_job_scheduler();
// Queues a job; a bad schedule text raises its parse error and queues
// nothing. Times in microseconds; end <= 0: none.
void sched_queue_add_job(int32_t db_id, uint32_t job_id, JobFn fn, const void* args, int64_t begin_us,
                         int64_t end_us, const char* sched, bool master_only, bool as_task, bool auto_drop);
void insert_job_to_queue(LMJob* job);
void sched_queue_remove_job(int32_t db_id, uint32_t job_id);
void sched_queue_set_job_end_t(int32_t db_id, uint32_t job_id, int64_t end_us);
void sched_queue_set_job_begin_t(int32_t db_id, uint32_t job_id, int64_t begin_us);
void sched_queue_set_job_sched_str(int32_t db_id, uint32_t job_id, const char* sched);
void sched_queue_set_job_auto_drop(int32_t db_id, uint32_t job_id, bool flag);
bool set_sched_queue_job_auto_drop(int32_t db_id, uint32_t job_id);
// Marks a queued job so that the scheduler deletes its entry and row when it
// next takes it: 1 when it is running, 0 when not, -1 when it is not queued
// (nothing marked).
int sched_queue_mark_dropped(int32_t db_id, uint32_t job_id);
void stop_job_schedule();
// One turn of the scheduler: handles at most one item and returns the
// seconds to sleep (0: go on at once). The thread loops over it.
int job_sched_turn();
void job_handler(LMJob* job);

// Queue inspection for the information views and the tests (under the lock).
int job_queue_length();
LMJob* job_queue_first();
int dead_job_queue_length();

// Deletes an ended catalog job's row; set by the catalog job layer
// (init_cata_jobs, runtime/job_cata.h) before any catalog job is queued.
extern void (*cata_del_job_fn)(int32_t db_id, uint32_t job_id);
// Makes and releases the connection-less session of a run (bound to the
// thread with its own transaction block); set by the catalog job layer.
// Without it (a program without that layer) a native job runs on the
// thread as it is.
extern void* (*job_session_begin_fn)();
extern void (*job_session_end_fn)(void* session);
// Runs the body of a catalog job (a record without a native function);
// set by the catalog job layer. A catalog record without it is refused
// (19067) and traced.
extern void (*cata_run_job_fn)(LMJob* job);
// Start-up: queues the system jobs and starts the scheduler thread.
// "Load all jobs..." and the system jobs queued; then, after the system
// database is looked up, start_system_jobs starts the scheduler ("ok").
void load_system_jobs();
void start_system_jobs();

// Deletes every job row of a dropped database but its system jobs; the
// caller has disabled them (set_all_job_disable) and checked its right.
void drop_all_job(int32_t db);
