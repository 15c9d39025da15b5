// Job schedules (parser and next-run time) and the job queue's decisions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/job.h"
#include "runtime/job_cata.h"
#include "runtime/startup.h"
#include "sql/lexer.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"

namespace {

struct LexerReady : ::testing::Environment {
    // The keyword table is filled once, before the first test of the program runs.
    void SetUp() override { init_lexer_keyword(); }
};
// The variable exists only so that the registration runs during static initialisation. gtest owns
// the environment object and deletes it.
const auto* lexer_env = ::testing::AddGlobalTestEnvironment(new LexerReady);

// Returns the index of the error the parser raised, or 0. With out given, a successful parse hands
// its lists over and the caller must call free_job_sched; in the other cases they are freed here,
// including those built before an error.
int parse_err(const char* text, JobSchedule* out = nullptr) {
    JobSchedule s{};
    try {
        parse_job_sched_str(curr_mem(), text, &s);
    } catch (LMEx& e) {
        free_job_sched(&s);
        return e.idx;
    }
    if (out)
        *out = s;
    else
        free_job_sched(&s);
    return 0;
}

int64_t at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    tagDateTime t{};
    t.year = y;
    t.month = mo;
    t.day = d;
    // Seconds on the same scale as sys_time. The cast comes before the multiplication because a
    // day number times 86400 can exceed 32 bits.
    return (int64_t)tm2date(&t) * 86400 + h * 3600 + mi * 60 + s;
}

TEST(JobSchedule, ParserCases) {
    // Each part needs its closing ';', the last one too, while an empty part is accepted. The
    // order of parts matters: BYWEEKNO before BYDAY parses, but the reverse gives 1110. err is an
    // error index, with 0 for a text that is accepted.
    struct Case {
        const char* text;
        int err;
    } cases[] = {
        {"FREQ=DAILY", 1088},
        {"FREQ=DAILY;INTERVAL=2", 1088},
        {"freq=daily;;interval=2;", 0},
        {"FREQ=DAILY;INTERVAL=0;", 0},
        {"FREQ=DAILY;INTERVAL=1000;", 1089},
        {"FREQ=DAILY;INTERVAL=-1;", 1088},
        {"FREQ=DAILY;FOO=1;", 1088},
        {"FREQ=DAILY;7;", 0},
        {"FREQ=WEEKLY;BYMONTH=1;", 1111},
        {"FREQ=YEARLY;BYDAY=2MON;", 1111},
        {"FREQ=MONTHLY;BYDAY=0MON;", 1111},
        {"FREQ=YEARLY;BYYEARDAY=100;BYMONTH=1;", 1110},
        {"FREQ=YEARLY;BYDAY=MON;BYWEEKNO=1;", 1110},
        {"FREQ=YEARLY;BYWEEKNO=1;BYDAY=MON;", 0},
        {"FREQ=YEARLY;BYWEEKNO=10;BYMONTH=1;", 1090},
        {"FREQ=YEARLY;BYMONTH=1;BYWEEKNO=10;", 0},
        {"FREQ=MONTHLY;BYDAY=-MON;", 0},
        {"FREQ=MONTHLY;BYDAY=-2 FRI;", 0},
        {"FREQ=MONTHLY;BYDAY=-2FRI;", 1088},
        {"FREQ=YEARLY;BYMONTH=Dec,jan;", 0},
        {"FREQ=YEARLY;BYMONTH=13;", 1093},
        {"FREQ=DAILY;BYHOUR=25;", 1097},
        {"FREQ=MONTHLY;BYDAY=3XYZ;", 1096},
        {"FREQ=DAILY;BYSECOND=12345678901;", 1088},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_err(c.text), c.err) << c.text;

    JobSchedule s{};
    ASSERT_EQ(parse_err("FREQ=YEARLY;BYMONTH=Dec,jan;", &s), 0);
    ASSERT_EQ(s.bymonth.count, 2);
    // Values stay in the order in which they were written; they are not sorted.
    EXPECT_EQ(s.bymonth.values[0], 12);
    EXPECT_EQ(s.bymonth.values[1], 1);
    free_job_sched(&s);
    ASSERT_EQ(parse_err("FREQ=MONTHLY;BYDAY=-2 FRI,-MON;", &s), 0);
    // An entry packs the signed ordinal into the upper 16 bits and the weekday into the lower
    // ones, so "-2 FRI" is -2 and 5. A minus sign without a number is accepted and gives ordinal
    // 1.
    EXPECT_EQ(s.byday.values[0] >> 16, -2);
    EXPECT_EQ(s.byday.values[0] & 0xFFFF, 5);
    EXPECT_EQ(s.byday.values[1] >> 16, 1);
    free_job_sched(&s);

    // A checking parse keeps no lists.
    JobSchedule c{};
    // With no memory context the text is still checked and the plain fields are set, with interval
    // 1 by default, but there are no lists to free afterwards.
    parse_job_sched_str(nullptr, "FREQ=YEARLY;BYMONTH=2;", &c);
    EXPECT_EQ(c.freq, 1u);
    EXPECT_EQ(c.interval, 1);
    EXPECT_EQ(c.bymonth.count, 0);
}

TEST(JobSchedule, ListsAreBounded) {
    std::string ok = "FREQ=DAILY;BYHOUR=", big = "FREQ=DAILY;BYHOUR=";
    // The remainder keeps every value a valid hour, so only the number of entries can make the
    // longer text fail.
    for (int i = 0; i < JOB_LIST_MAX; i++) ok += (i ? "," : "") + std::to_string(i % 24);
    // big has to be built before ok gets its closing ';', or the extra entry would start a new
    // part instead of lengthening the list.
    big = ok + ",1;";
    ok += ";";
    EXPECT_EQ(parse_err(ok.c_str()), 0);
    EXPECT_EQ(parse_err(big.c_str()), 1088);
}

TEST(JobSchedule, NextRunTimes) {
    // base is where the job's grid starts and now is the clock. With a 10 second interval from
    // 10:00:03, the grid runs :13, :23, :33, so at 10:00:27 the next run is at :33. A two-week
    // interval from Wednesday 3 January skips the week of the 8th and gives Monday the 15th.
    struct Case {
        const char* text;
        int64_t base, now, next;
    } cases[] = {
        {"FREQ=DAILY;INTERVAL=1;BYHOUR=2;BYMINUTE=30;", at(2024, 3, 10, 14), at(2024, 3, 10, 15), at(2024, 3, 11, 2, 30)},
        {"FREQ=DAILY;", at(2024, 5, 1, 10), at(2024, 5, 1, 10, 30), at(2024, 5, 2)},
        {"FREQ=DAILY;BYHOUR=18,6;", at(2024, 5, 1), at(2024, 5, 1, 5), at(2024, 5, 1, 18)},
        {"FREQ=DAILY;BYHOUR=24;", at(2024, 1, 1), at(2024, 1, 1, 5), at(2024, 1, 2)},
        {"FREQ=SECONDLY;INTERVAL=10;", at(2024, 3, 10, 10, 0, 3), at(2024, 3, 10, 10, 0, 27), at(2024, 3, 10, 10, 0, 33)},
        {"FREQ=MINUTELY;INTERVAL=5;BYSECOND=30;", at(2024, 1, 1), at(2024, 1, 1, 0, 7, 40), at(2024, 1, 1, 0, 10, 30)},
        {"FREQ=HOURLY;INTERVAL=3;BYMINUTE=15,45;", at(2024, 1, 1), at(2024, 1, 1, 4, 50), at(2024, 1, 1, 6, 15)},
        {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MON,FRI;BYHOUR=9;", at(2024, 1, 3), at(2024, 1, 10, 8), at(2024, 1, 15, 9)},
        {"FREQ=MONTHLY;BYDAY=-1 FRI;BYHOUR=18;", at(2024, 1, 1), at(2024, 3, 29, 19), at(2024, 4, 26, 18)},
        {"FREQ=MONTHLY;BYDAY=2MON;", at(2024, 1, 1), at(2024, 1, 9), at(2024, 2, 12)},
        {"FREQ=MONTHLY;BYMONTHDAY=-1;", at(2024, 1, 1), at(2024, 2, 10), at(2024, 2, 29)},
        {"FREQ=MONTHLY;BYMONTHDAY=1,15;BYHOUR=8;", at(2024, 1, 1), at(2024, 1, 15, 9), at(2024, 2, 1, 8)},
        {"FREQ=YEARLY;BYMONTH=1,7;BYDAY=MON;", at(2024, 1, 1), at(2024, 1, 2), at(2024, 7, 1)},
        {"FREQ=YEARLY;BYDAY=MON;", at(2024, 1, 1), at(2024, 1, 2), at(2025, 1, 6)},
        {"FREQ=YEARLY;BYDAY=-1SUN;", at(2022, 1, 1), at(2022, 6, 1), at(2022, 12, 25)},
        {"FREQ=YEARLY;BYYEARDAY=366;", at(2023, 1, 1), at(2023, 6, 1), at(2024, 12, 31)},
        {"FREQ=ONCE;", at(2024, 1, 1), at(2024, 1, 2), JOB_NEVER},
        // No day in reach: no time, which ends such a job.
        {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;", at(2024, 1, 1), at(2024, 1, 2), 0},
    };
    int64_t saved = sys_time;
    // Time lists are searched in written order: at 05:00, BYHOUR=18,6 gives 18:00, not 06:00. A
    // daily schedule without BYHOUR runs at midnight, whatever hour base has. A yearly BYDAY=MON
    // means only the first Monday, so after 1 January 2024 the next is 6 January 2025.
    for (const Case& c : cases) {
        JobSchedule s{};
        ASSERT_EQ(parse_err(c.text, &s), 0) << c.text;
        // compute_next_runtime takes the current time from this global, so it must be set before
        // the call.
        sys_time = c.now;
        // Two results are not times: JOB_NEVER for a ONCE schedule whose begin has passed, and 0
        // when no matching day can be found.
        EXPECT_EQ(compute_next_runtime(c.base, &s), c.next) << c.text;
        free_job_sched(&s);
    }
    sys_time = saved;
}

// ---- the queue ------------------------------------------------------------------

std::atomic<int> runs;
std::atomic<int> raise_in_job;
void counting_job(void*) {
    // Counts before raising, so a run that fails is counted as well.
    runs++;
    if (raise_in_job) lm_raise(3, 1088);
}

struct JobQueue : ::testing::Test {
    // These initialisers save the globals when the fixture is constructed, before SetUp changes
    // them. The roles have to wait for SetUp, since clu_nodes may not be loaded yet.
    int32_t saved_state = sys_state;
    int64_t saved_time = sys_time;
    uint32_t saved_roles = 0;
    void SetUp() override {
        init_job_scheduler();
        runs = 0;
        raise_in_job = 0;
        sys_state = 1;
        // The clock is a plain variable that the tests move forward by hand, so no test waits for
        // real time.
        sys_time = at(2024, 1, 1);
        if (!clu_nodes) load_cluster_setups(nullptr);
        saved_roles = clu_nodes[my_node_id - 1].roles;
    }
    void TearDown() override {
        while (LMJob* j = job_queue_first()) sched_queue_remove_job(j->db_id, j->job_id);
        sys_state = saved_state;
        sys_time = saved_time;
        clu_nodes[my_node_id - 1].roles = saved_roles;
    }
    void add(uint32_t id, const char* sched, int64_t begin, int64_t end = -1, bool master_only = false) {
        // The queue takes its times in microseconds, whereas the tests and the job's next_t and
        // begin_t count in seconds. An end of -1 means that the job has no end.
        sched_queue_add_job(0, id, counting_job, nullptr, begin * 1000000, end > 0 ? end * 1000000 : -1, sched,
                            master_only, false, false);
    }
};

TEST_F(JobQueue, DueJobRunsAndKeepsItsGrid) {
    add(1, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    LMJob* j = job_queue_first();
    ASSERT_TRUE(j);
    // The first run is one interval after the begin time, not at the begin time itself.
    EXPECT_EQ(j->next_t, sys_time + 10);
    // When nothing is due, the turn returns how many seconds the scheduler may wait.
    EXPECT_EQ(job_sched_turn(), 10);  // not due yet
    sys_time += 25;                   // two occurrences missed
    EXPECT_EQ(job_sched_turn(), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(j->running, 0);
    // The runs at +10 and +20 are made up for by a single run at +25. The next one is at +30, on
    // the grid counted from the begin time, and not at 25 + 10.
    EXPECT_EQ(j->next_t, at(2024, 1, 1) + 30);
}

TEST_F(JobQueue, RunningJobSkipsItsOccurrence) {
    add(1, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    LMJob* j = job_queue_first();
    j->running = 1;  // its previous run goes on
    sys_time += 10;
    job_sched_turn();
    EXPECT_EQ(runs, 0);
    // The missed run is not put off until the job is free: next_t moves on to the following
    // occurrence although nothing ran.
    EXPECT_EQ(j->next_t, at(2024, 1, 1) + 20);
    // The flag was set by hand and must be cleared by hand. Otherwise the removal in TearDown
    // would park the record on the dead queue instead of freeing it.
    j->running = 0;
}

TEST_F(JobQueue, MasterOnlyJobOffTheMasterIsSkippedNotMarkedRunning) {
    clu_nodes[my_node_id - 1].roles = CLU_ROLE_STORE;
    add(1, "FREQ=SECONDLY;INTERVAL=10;", sys_time, -1, true);
    LMJob* j = job_queue_first();
    sys_time += 10;
    job_sched_turn();
    EXPECT_EQ(runs, 0);
    // If the skipped turn had set the flag, no run would ever clear it, and the job would still be
    // passed over once this node is the master.
    EXPECT_EQ(j->running, 0);
    clu_nodes[my_node_id - 1].roles = CLU_ROLE_MASTER;
    sys_time += 10;
    job_sched_turn();
    EXPECT_EQ(runs, 1);
}

TEST_F(JobQueue, EqualTimesKeepInsertionOrderAndEndTimeEndsTheJob) {
    // Its end is at +15, so the run at +10 is the last: the next would be at +20, and the job
    // leaves the queue.
    add(1, "FREQ=SECONDLY;INTERVAL=10;", sys_time, sys_time + 15);
    add(2, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    // Both jobs are due at the same second, and the one added later is placed behind the other.
    EXPECT_EQ(job_queue_first()->job_id, 1u);
    sys_time += 10;
    job_sched_turn();  // job 1 runs its last time (next would be past its end)
    EXPECT_EQ(job_queue_length(), 1);
    EXPECT_EQ(job_queue_first()->job_id, 2u);
}

TEST_F(JobQueue, OnceRunsOnceAtItsBeginTime) {
    add(1, "FREQ=ONCE;", sys_time + 5);
    // Unlike a repeating job, a ONCE job is due at its begin time itself.
    EXPECT_EQ(job_queue_first()->next_t, sys_time + 5);
    sys_time += 5;
    job_sched_turn();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(job_queue_length(), 0);
}

TEST_F(JobQueue, ScheduleWithoutNextTimeIsNotRunAtOnce) {
    add(1, "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30;", sys_time);
    // The schedule has no next time and yields 0. Queued with that value the job would look long
    // overdue and run at the next turn, so it is not queued at all.
    EXPECT_EQ(job_queue_length(), 0);
    // 10 is also the wait returned for an empty queue.
    EXPECT_EQ(job_sched_turn(), 10);
    EXPECT_EQ(runs, 0);
}

TEST_F(JobQueue, BadScheduleQueuesNothing) {
    // The missing ';' at the end makes the parser raise, and the error reaches the caller before a
    // job is queued.
    EXPECT_THROW(add(1, "FREQ=DAILY", sys_time), LMEx);
    EXPECT_EQ(job_queue_length(), 0);
}

TEST_F(JobQueue, ErrorsAndStoppedSystemEndTheRunCleanly) {
    add(1, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    LMJob* j = job_queue_first();
    raise_in_job = 1;
    sys_time += 10;
    // The job's error does not leave the turn. The running flag and the task count must still be
    // reset, or the job would be skipped at each later occurrence.
    job_sched_turn();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(j->running, 0);
    EXPECT_EQ(job_task_num, 0);
    // A run that finds the system not running does nothing and is released.
    j->running = 1;
    sys_state = 0;
    // Called directly, as if the system had stopped between the scheduler's choice of the job and
    // the start of its run.
    job_handler(j);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(j->running, 0);
}

TEST_F(JobQueue, RemovingARunningJobParksItUntilItsRunEnds) {
    add(1, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    LMJob* j = job_queue_first();
    j->running = 1;
    sched_queue_remove_job(0, 1);
    // The record cannot be freed while a run may still use it, so it moves to a separate queue and
    // j stays valid.
    EXPECT_EQ(dead_job_queue_length(), 1);
    add(2, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    // Job 2 is not due for 10 seconds, but a parked record shortens the wait to 1 so that it is
    // looked at again soon.
    EXPECT_EQ(job_sched_turn(), 1);  // the dead record still runs
    j->running = 0;
    // After this turn j points to freed memory and must not be used.
    EXPECT_EQ(job_sched_turn(), 0);  // now it is freed
    EXPECT_EQ(dead_job_queue_length(), 0);
    // Job 1 is no longer in the queue, so there is nothing to mark.
    EXPECT_FALSE(set_sched_queue_job_auto_drop(0, 1));
}

// ---- the remote job calls, applied on this node ---------------------------------

// A request payload: the job key, then the operation's own field.
std::string job_req(int32_t db, int32_t id, const void* field = nullptr, size_t n = 0) {
    // The key is 8 bytes, the database and then the job, each copied as a 4-byte integer in the
    // machine's own byte order.
    std::string r(8, '\0');
    memcpy(&r[0], &db, 4);
    memcpy(&r[4], &id, 4);
    if (field) r.append((const char*)field, n);
    return r;
}
std::string text_req(int32_t id, int32_t count, const std::string& bytes) {
    // The count is passed apart from the bytes so that a test can state a wrong one. In a valid
    // request it includes the text's closing zero.
    std::string r = job_req(0, id, &count, 4);
    return r + bytes;
}
void rfc_call(int op, const std::string& payload) {
    JobRfcFn fn = job_rfc_handler(op);
    // A fatal assertion leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(fn, nullptr) << op;
    fn(payload.data(), (int32_t)payload.size());
}
LMJob* queued(uint32_t id) {
    LMJob* j = job_queue_first();
    // The walk ends after job_queue_length() entries, even if the last one has a non-null next.
    for (int i = job_queue_length(); j && i > 0; i--, j = j->next)
        if (j->job_id == id) return j;
    return nullptr;
}

// Each handler reads its packed request and changes the queue as the local
// routine would; a job that is not queued is ignored.
TEST_F(JobQueue, RemoteCallsApplyTheirPackedRequests) {
    add(1, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    add(2, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    int64_t t0 = sys_time;
    int64_t begin = (t0 + 100) * 1000000;
    // Operation 121 sets the begin time and recomputes the next run from it: begin at +100 plus
    // one interval of 10 gives +110. Job 2, still due at +10, moves to the front.
    ASSERT_NO_FATAL_FAILURE(rfc_call(121, job_req(0, 1, &begin, 8)));
    LMJob* j = queued(1);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->begin_t, t0 + 100);
    EXPECT_EQ(j->next_t, t0 + 110);
    EXPECT_EQ(job_queue_first()->job_id, 2u);  // requeued behind job 2
    // The zero is appended as a character of its own so that size() counts it: 14 characters and
    // the zero make a count of 15.
    const std::string minutely = std::string("FREQ=MINUTELY;") + '\0';
    ASSERT_NO_FATAL_FAILURE(rfc_call(123, text_req(1, (int32_t)minutely.size(), minutely)));
    EXPECT_EQ(queued(1)->schedule.freq, (uint32_t)JOB_FREQ_MINUTELY);
    // No text (count 0) does not parse: the job keeps its schedule.
    ASSERT_NO_FATAL_FAILURE(rfc_call(123, text_req(1, 0, "")));
    // The failed parse leaves its error in the thread's slot even though the handler returned
    // normally.
    clear_thd_error();
    EXPECT_EQ(queued(1)->schedule.freq, (uint32_t)JOB_FREQ_MINUTELY);
    uint8_t on = 1, off = 0;
    ASSERT_NO_FATAL_FAILURE(rfc_call(124, job_req(0, 1, &on, 1)));
    EXPECT_EQ(queued(1)->auto_drop, 1);
    ASSERT_NO_FATAL_FAILURE(rfc_call(124, job_req(0, 1, &off, 1)));
    EXPECT_EQ(queued(1)->auto_drop, 0);
    // An end time already past takes the job off the queue.
    int64_t end = t0 * 1000000;
    // With its end set to the current second the job has no run left, so the handler removes it.
    ASSERT_NO_FATAL_FAILURE(rfc_call(122, job_req(0, 1, &end, 8)));
    EXPECT_FALSE(queued(1));
    ASSERT_NO_FATAL_FAILURE(rfc_call(120, job_req(0, 9)));  // not queued: nothing
    EXPECT_EQ(job_queue_length(), 1);
    ASSERT_NO_FATAL_FAILURE(rfc_call(120, job_req(0, 2)));
    EXPECT_EQ(job_queue_length(), 0);
    // Handlers exist for operations 118 to 124; these two check the numbers just outside that
    // range.
    EXPECT_EQ(job_rfc_handler(117), nullptr);
    EXPECT_EQ(job_rfc_handler(125), nullptr);
}

// The payload comes from another node: a wrong size, a text whose count or
// zero is off, or a flag that is neither 0 nor 1 changes nothing.
TEST_F(JobQueue, RemoteCallsRefuseMalformedRequests) {
    add(1, "FREQ=SECONDLY;INTERVAL=10;", sys_time);
    int64_t t = 0;
    uint8_t two = 2;
    // Most cases are one byte short or long, or lack the operation's own field. The texts fail for
    // a count that differs from the bytes sent, a negative count, a missing closing zero, or a
    // zero that comes before the last byte.
    const struct {
        int op;
        std::string payload;
    } cases[] = {
        {118, job_req(0, 1).substr(0, 7)},
        {119, job_req(0, 1) + "x"},
        {120, ""},
        {121, job_req(0, 1)},
        {122, job_req(0, 1, &t, 8) + "x"},
        {123, job_req(0, 1)},
        {123, text_req(1, 5, std::string("FREQ") + '\0' + "x")},
        {123, text_req(1, -1, "")},
        {123, text_req(1, 4, "FREQ")},
        {123, text_req(1, 4, std::string("FR") + '\0' + '\0')},
        {124, job_req(0, 1, &two, 1)},
        {124, job_req(0, 1)},
    };
    for (const auto& c : cases) {
        int idx = 0;
        try {
            job_rfc_handler(c.op)(c.payload.data(), (int32_t)c.payload.size());
        } catch (LMEx& e) {
            idx = e.idx;
        }
        // The refusal has filled the thread's error slot, so it is emptied before the next case.
        clear_thd_error();
        EXPECT_EQ(idx, ERR_DATA_FORMAT) << c.op << " " << c.payload.size();
        // The job must still be queued with its old schedule and flag, which shows that the
        // request was refused before anything was changed.
        LMJob* j = queued(1);
        ASSERT_TRUE(j) << c.op;
        EXPECT_EQ(j->schedule.freq, (uint32_t)JOB_FREQ_SECONDLY);
        EXPECT_EQ(j->auto_drop, 0);
    }
    int idx = 0;
    try {
        // The length is right for this operation, so it is the null pointer alone that is refused.
        _rfc_add_job(nullptr, 8);
    } catch (LMEx& e) {
        idx = e.idx;
    }
    clear_thd_error();
    EXPECT_EQ(idx, ERR_DATA_FORMAT);
}

}  // namespace

// ---- packed job arguments ---------------------------------------------------------

// The stored list comes from disk: a reader refuses what runs past its length
// or names a position beyond the array, and keeps values of up to 8 bytes
// inline.
TEST(JobParams, ReadersCheckTheStoredBytes) {
    struct Case {
        std::string bytes;
        bool ok;
        int pos;      // an entry expected at this position (-1 none)
        int len;      // its value length
        bool inline_; // its value inline
    } cases[] = {
        {"", false, -1, 0, false},
        {std::string("\x00", 1), true, -1, 0, false},
        {std::string("\xFF", 1), true, -1, 0, false},  // a negative count: no entries
        {std::string("\x01\x00\x05\x04\x05\x00\x00\x00", 8), true, 0, 4, true},
        {std::string("\x01\x00\x05", 3), false, -1, 0, false},
        {std::string("\x01\x00\x05\x04\x05\x00", 6), false, -1, 0, false},
        {std::string("\x01\x64\x05\x00", 4), false, -1, 0, false},  // position 100
        {std::string("\x02\x00\x05\x00", 4), false, 0, 0, true},    // the second entry is missing
        {std::string("\x01\x01\x1E\x08", 4) + "12345678", true, 1, 8, true},
        {std::string("\x01\x01\x1E\x09", 4) + "123456789", true, 1, 9, false},
    };
    for (const Case& c : cases) {
        JobParam p[JOB_MAX_PARAMS];
        // Type 0 marks a position that no entry filled, so the array has to be zeroed before
        // unpacking.
        memset(p, 0, sizeof p);
        EXPECT_EQ(unpack_job_params0(p, c.bytes.empty() ? nullptr : c.bytes.data(), (int32_t)c.bytes.size()), c.ok)
            << c.bytes.size();
        // Entries read before the fault stay in the array: the list whose second entry is missing
        // is refused, yet position 0 is filled.
        if (c.pos < 0) continue;
        EXPECT_NE(p[c.pos].type, 0);
        EXPECT_EQ((int)p[c.pos].value.len, c.len);
        // The limit for inline storage lies between the last two cases: a value of 8 bytes is held
        // in the variable itself, one of 9 is not.
        EXPECT_EQ((p[c.pos].value.flags & VAR_OUT_LINE) == 0, c.inline_);
    }
}

TEST(JobParams, PackingMarksNullAndEmptyAndRefusesLongValues) {
    JobParam p[JOB_MAX_PARAMS];
    memset(p, 0, sizeof p);
    p[0].type = TYPE_CHAR;  // NULL
    p[2].type = TYPE_CHAR;
    // A reference to zero bytes is a value, while p[0], left zeroed apart from its type, is NULL.
    // p[1] has no type and is left out, so three positions pack into two entries, each with its
    // own position.
    SetRef(&p[2].value, "", 0);  // empty, not NULL
    LMVar out{};
    pack_job_params(3, p, &out);
    EXPECT_EQ(std::string(var_data(&out), out.len), std::string("\x02\x00\x1E\x00\x02\x1E\x80", 7));
    std::string big(128, 'v');
    // 127 is the longest value that can be packed. 128 is 0x80, the same byte that marks an empty
    // value in the list above.
    SetRef(&p[2].value, big.data(), 128);
    try {
        pack_job_params(3, p, &out);
        ADD_FAILURE() << "a 128-byte value packed";
    } catch (LMEx1& e) {
        EXPECT_EQ(e.idx, 1279);
    }
    // Four values of 127 bytes pass the column's 512 bytes.
    for (int i = 0; i < 4; i++) {
        p[i].type = TYPE_CHAR;
        SetRef(&p[i].value, big.data(), 127);
    }
    try {
        pack_job_params(4, p, &out);
        ADD_FAILURE() << "a list over 512 bytes packed";
    } catch (LMEx1& e) {
        EXPECT_EQ(e.idx, 963);
    }
    // Three such entries need 391 bytes and fit, and the two refused calls have left out usable.
    pack_job_params(3, p, &out);
    EXPECT_EQ(out.len, 1u + 3 * 130);
    ReleaseVar(&out);
}
