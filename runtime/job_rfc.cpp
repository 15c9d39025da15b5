// The job-scheduler node's side of the remote job calls: another node that
// creates, drops or changes a job sends its key (and the changed field) to
// the node whose queue holds the database's jobs, and the handler applies
// it there. Each handler reads the request payload (the bytes after the
// call header) of its operation; the payload comes from another node, so
// its size, the text's byte count and zero, and the flag byte are checked
// before anything is changed (ERR_DATA_FORMAT otherwise).
#include <cstring>

#include "runtime/error.h"
#include "runtime/job.h"
#include "runtime/job_cata.h"

namespace {

// Every request opens with the job's key: i32 database id, i32 job id
// (little-endian, the host's order).
struct JobKey {
    int32_t db;
    int32_t id;
};

JobKey read_key(const void* payload, int32_t length, int32_t want) {
    if (!payload || length != want) lm_raise(3, ERR_DATA_FORMAT);
    JobKey k;
    memcpy(&k.db, payload, 4);
    memcpy(&k.id, (const char*)payload + 4, 4);
    return k;
}

int64_t read_i64(const void* payload) {
    int64_t v;
    memcpy(&v, (const char*)payload + 8, 8);
    return v;
}

}  // namespace

void _rfc_add_job(const void* payload, int32_t length) {
    JobKey k = read_key(payload, length, 8);
    on_job_created(k.db, k.id);
}

void _rfc_drop_job(const void* payload, int32_t length) {
    JobKey k = read_key(payload, length, 8);
    on_job_dropped(k.db, k.id);
}

void _rfc_sched_queue_remove_job(const void* payload, int32_t length) {
    JobKey k = read_key(payload, length, 8);
    sched_queue_remove_job(k.db, (uint32_t)k.id);
}

void _rfc_sched_queue_set_job_begin_t(const void* payload, int32_t length) {
    JobKey k = read_key(payload, length, 16);
    sched_queue_set_job_begin_t(k.db, (uint32_t)k.id, read_i64(payload));
}

void _rfc_sched_queue_set_job_end_t(const void* payload, int32_t length) {
    JobKey k = read_key(payload, length, 16);
    sched_queue_set_job_end_t(k.db, (uint32_t)k.id, read_i64(payload));
}

void _rfc_sched_queue_set_job_sched_str(const void* payload, int32_t length) {
    // 8: i32 byte count n of the text with its zero (0: no text); 12: the n
    // bytes, used in place.
    if (!payload || length < 12) lm_raise(3, ERR_DATA_FORMAT);
    const char* p = (const char*)payload;
    int32_t n;
    memcpy(&n, p + 8, 4);
    if (n < 0 || n != length - 12) lm_raise(3, ERR_DATA_FORMAT);
    const char* text = n ? p + 12 : nullptr;
    // The text ends at its last byte, the zero, and nowhere before.
    if (text && memchr(text, 0, (size_t)n) != text + n - 1) lm_raise(3, ERR_DATA_FORMAT);
    JobKey k = read_key(payload, 8, 8);
    sched_queue_set_job_sched_str(k.db, (uint32_t)k.id, text);
}

void _rfc_sched_queue_set_job_auto_drop(const void* payload, int32_t length) {
    JobKey k = read_key(payload, length, 9);
    uint8_t flag = ((const uint8_t*)payload)[8];
    if (flag > 1) lm_raise(3, ERR_DATA_FORMAT);
    sched_queue_set_job_auto_drop(k.db, (uint32_t)k.id, flag == 1);
}

JobRfcFn job_rfc_handler(int32_t op) {
    static const JobRfcFn ops[] = {
        _rfc_add_job,                      // 118
        _rfc_drop_job,                     // 119
        _rfc_sched_queue_remove_job,       // 120
        _rfc_sched_queue_set_job_begin_t,  // 121
        _rfc_sched_queue_set_job_end_t,    // 122
        _rfc_sched_queue_set_job_sched_str,  // 123
        _rfc_sched_queue_set_job_auto_drop,  // 124
    };
    return op >= 118 && op <= 124 ? ops[op - 118] : nullptr;
}
