// User jobs: the SYS_JOBS rows, their packed stored-procedure arguments, and
// the operations that create, change, enable, run and drop them while
// keeping the scheduler's queue (runtime/job.h) in step with the rows. See
// runtime/README.md ("User jobs").
//
// All names and texts given here are UTF-8. The operations work on the
// calling thread's database and user and raise with lm_raise.
#pragma once

#include <cstdint>

#include "types/core/lmvar.h"

struct List;
struct LMJob;

// ---- packed arguments -------------------------------------------------------
// One argument of a stored-procedure job while it is set or bound: type 0
// means no argument at this position.
struct JobParam {
    int32_t type;
    LMVar value;
};
enum : int32_t {
    JOB_MAX_PARAMS = 100,     // the argument array and the range of JOB_PARAM_NUM
    JOB_MAX_VALUE = 127,      // value bytes of one packed argument
    JOB_PARAM_BYTES = 512,    // the declared width of SYS_JOBS.JOB_PARAM
    JOB_ACTION_BLOCK_MAX = 1024,
};
constexpr int64_t JOB_END_OPEN = 253402300799999999LL;  // 9999-12-31 23:59:59.999999

// Packs positions 0 .. count-1 of params (entries of type 0 skipped) into
// out, a binary value in the current context; 1279 for a value over 127
// bytes, 963 for a list over JOB_PARAM's 512 bytes (nothing written).
void pack_job_params(int32_t count, const JobParam* params, LMVar* out);
// Reads a stored list into the 100 entries (which the caller has zeroed);
// false when it is absent or damaged (the entries read so far stay).
bool unpack_job_params0(JobParam* params, const char* bytes, int32_t len);
// Binds the stored list to the formal parameters (FParam list): missing
// arguments take their defaults, others are converted to the formal's type.
// The number of formals, or -1 when an argument without default is missing.
// More than 100 formals raise 1085 (name names the procedure).
int32_t unpack_job_params(JobParam* params, List* formals, const char* bytes, int32_t len, const char* name);

// ---- job operations ---------------------------------------------------------
// Creates a job in the thread's database for its user; commits the caller's
// transaction first (the operation is its own transaction). The new job id.
int32_t create_job(const char* name, const char* kind, const char* action, int32_t arg_num, int64_t begin_us,
                   int64_t end_us, const char* sched, bool enable, bool auto_drop, const char* comments);
// type: the TypeID the value stands for (CHAR, INTEGER, DATETIME, BOOLEAN).
int32_t set_job_attr(int32_t db, const char* name, const char* attr, int32_t type, LMVar* value);
int32_t set_job_param_by_name(int32_t db, const char* name, const char* param, int32_t type, LMVar* value);
// pos is 1-based.
int32_t set_job_param_by_ord(int32_t db, const char* name, int32_t pos, int32_t type, LMVar* value);
void drop_job(int32_t db, const char* name);
void set_job_enable(int32_t db, const char* name, bool enable);
// DROP DATABASE: every enabled job of db disabled and off the queue (no
// right checked: the caller has).
void set_all_job_disable(int32_t db);
// Start-up: queues every enabled job of every database.
void load_jobs();
// A take-over made this node the active master: it queues the user jobs
// now, unless it queued them already (a master pair's standby queues none
// at its start, so only one master of the pair runs them). A failure is
// traced; the take-over goes on. Weak: the node-death recovery reaches it
// without linking the scheduler.
__attribute__((weak)) void jobs_on_takeover();
// Notices of the job-scheduler node: a job created (queued when its row is
// enabled) and a job dropped (marked so the scheduler deletes row and entry;
// notice 1391 when it is running).
void on_job_created(int32_t db, int32_t job_id);
void on_job_dropped(int32_t db, int32_t job_id);
void unload_jobs(int32_t db);
// This node's side of the remote job calls (operations 118 to 124): each
// reads its request payload (after the call header: i32 database id, i32
// job id, then the operation's field) and applies it here; a payload of the
// wrong size or with a bad text or flag raises ERR_DATA_FORMAT before
// anything is changed. 118 on_job_created; 119 on_job_dropped; 120 takes the
// job off the queue; 121, 122 i64 begin and end time (microseconds); 123 i32
// byte count n (text and its zero, 0 for none) and the n bytes; 124 u8 flag.
void _rfc_add_job(const void* payload, int32_t length);
void _rfc_drop_job(const void* payload, int32_t length);
void _rfc_sched_queue_remove_job(const void* payload, int32_t length);
void _rfc_sched_queue_set_job_begin_t(const void* payload, int32_t length);
void _rfc_sched_queue_set_job_end_t(const void* payload, int32_t length);
void _rfc_sched_queue_set_job_sched_str(const void* payload, int32_t length);
void _rfc_sched_queue_set_job_auto_drop(const void* payload, int32_t length);
typedef void (*JobRfcFn)(const void* payload, int32_t length);
// The handler of a remote job operation for the call dispatcher; null for
// an operation outside 118 .. 124.
JobRfcFn job_rfc_handler(int32_t op);
// synchronous: on the caller's thread in an autonomous transaction; else a
// one-off record handed to a task thread.
void run_job(int32_t db, const char* name, bool synchronous);
// The first run time after start_us of the named job; 0 when it has none.
int64_t get_job_next_schd_time(int32_t db, const char* name, int64_t start_us);

// ---- the writes of a run ----------------------------------------------------
void cata_del_job(int32_t db, uint32_t job_id);
void cata_set_job_idle(int32_t db, uint32_t job_id, int64_t last_run_us);
// The body of a catalog job's run (job_handler's path for a record without
// a native function); sets the scheduler's hooks when called first.
void run_catalog_job(LMJob* job);
// Sets the hooks of runtime/job.h (session, body, row deletion).
void init_cata_jobs();
