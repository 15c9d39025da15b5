// The system jobs queued at start (native functions of the server, run in the
// scheduler thread on every node) and the start of the scheduler.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdint>
#include <cstdio>

#include "catalog/analyze_auto.h"
#include "runtime/job.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/manager.h"

uint64_t clear_corpse_trans(void* args);

namespace {

void corpse_trans_job(void* args) { clear_corpse_trans(args); }

void say(const char* text) {
    fputs(get_xmsg(text, false), stdout);
    fflush(stdout);
}

}  // namespace

void load_system_jobs() {
    say("Load all jobs...");
    reg_sys_event("SYS_START", "SYSTEM", "", "Load all jobs...");
    int64_t now = sys_time_us;
    sched_queue_add_job(0, 0, corpse_trans_job, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=10;", false, false, false);
    // harmless: without the session layer there is no session to sweep.
    void (*sweep)(void*) = clear_dead_dbc;
    if (sweep)
        sched_queue_add_job(0, 0, sweep, nullptr, now, -1, "FREQ=SECONDLY;INTERVAL=30;", false, false, false);
    // The statistics report (600 s) and the two analysis checks (60 s).
    schedule_statis_jobs();
    // The user jobs follow (load_jobs, runtime/job_cata.h).
}

void start_system_jobs() {
    start_job_schedule();
    say("ok\r\n");
}
