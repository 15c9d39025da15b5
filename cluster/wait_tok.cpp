// The wait-handle registry: a fixed table of slots, each with its own mutex
// and semaphore and a generation that changes at every open and close.
#define LM_CALL_UP  // the client's cancel, read by the executor's layer (sql/exec/client_cancel.h)
#include "cluster/wait_tok.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>

#include "runtime/error.h"
#include "runtime/err_names.h"
#include "runtime/thd.h"
#include "sql/exec/client_cancel.h"

namespace {

// Hands out tokens that hold a slot index in the high 32 bits and the slot's generation in the low
// 32. Opening takes a slot off the free list and makes its generation odd; closing makes it even
// and returns the slot, so an old token no longer matches. An answer handler locks the token, uses
// the record, wakes and unlocks, while the waiter sleeps on the semaphore without holding the
// mutex. reg_mu guards the free list and each slot's mutex its contents; open and close never hold
// both.
enum { SLOTS = 8192 };

struct Slot {
    pthread_mutex_t mu;
    sem_t sem;
    uint32_t gen;  // odd while open
    void* data;
    int32_t kind;
    int32_t next_free;
};

Slot* slots;
int32_t free_head = -1;
pthread_mutex_t reg_mu = PTHREAD_MUTEX_INITIALIZER;

// Runs under reg_mu, so one thread builds the table. It is never freed, and a slot keeps its mutex
// and semaphore from one token to the next.
void ensure() {
    if (slots) return;
    Slot* s = new Slot[SLOTS];
    for (int32_t i = 0; i < SLOTS; i++) {
        pthread_mutex_init(&s[i].mu, nullptr);
        sem_init(&s[i].sem, 0, 0);
        s[i].gen = 0;
        s[i].data = nullptr;
        s[i].next_free = i + 1 < SLOTS ? i + 1 : -1;
    }
    free_head = 0;
    slots = s;
}

// Checks the index only; comparing the generation is left to the callers. Slot 5 opened for the
// second time has generation 3, giving token 0x0000000500000003.
Slot* slot_of(uint64_t tok) {
    uint32_t i = (uint32_t)(tok >> 32);
    return slots && i < SLOTS ? &slots[i] : nullptr;
}

}  // namespace

uint64_t wait_tok_open(void* data, int kind) {
    pthread_mutex_lock(&reg_mu);
    ensure();
    int32_t i = free_head;
    if (i < 0) {
        pthread_mutex_unlock(&reg_mu);
        lm_raise(9, ERR_MEM_ALLOC);
    }
    free_head = slots[i].next_free;
    pthread_mutex_unlock(&reg_mu);
    Slot& s = slots[i];
    pthread_mutex_lock(&s.mu);
    // Drops wakes left over from an earlier token, such as one that came after its waiter timed
    // out; otherwise the new wait would end at once.
    while (sem_trywait(&s.sem) == 0) {
    }
    s.gen++;  // odd: open
    s.data = data;
    s.kind = kind;
    uint64_t tok = ((uint64_t)(uint32_t)i << 32) | s.gen;
    pthread_mutex_unlock(&s.mu);
    return tok;
}

void* wait_tok_lock(uint64_t tok) {
    Slot* s = slot_of(tok);
    if (!s) return nullptr;
    pthread_mutex_lock(&s->mu);
    // The odd test is needed besides the comparison: a made-up token with generation 2 would match
    // a slot closed once.
    if (!(s->gen & 1) || s->gen != (uint32_t)tok) {
        pthread_mutex_unlock(&s->mu);
        return nullptr;
    }
    // A live token without a record yields the slot's address, so null always means stale. Such a
    // caller may test the result but not use it as a record.
    return s->data ? s->data : (void*)s;
}

void wait_tok_unlock(uint64_t tok) {
    if (Slot* s = slot_of(tok)) pthread_mutex_unlock(&s->mu);
}

void wait_tok_wake_locked(uint64_t tok) {
    if (Slot* s = slot_of(tok)) sem_post(&s->sem);
}

bool wait_tok_wake(uint64_t tok) {
    if (!wait_tok_lock(tok)) return false;
    wait_tok_wake_locked(tok);
    wait_tok_unlock(tok);
    return true;
}

void wait_tok_wait(uint64_t tok) {
    Slot* s = slot_of(tok);
    if (!s) return;
    while (sem_wait(&s->sem) != 0 && errno == EINTR) {
    }
}

bool wait_tok_timedwait(uint64_t tok, int ms) {
    Slot* s = slot_of(tok);
    if (!s) return false;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The deadline is absolute, so a retry after EINTR does not lengthen the wait. With ms 1500 at
    // 0.7 s past a second, the nanoseconds reach 1.2 billion and carry into one more second.
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(&s->sem, &ts) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool wait_tok_trywait(uint64_t tok) {
    Slot* s = slot_of(tok);
    return s && sem_trywait(&s->sem) == 0;
}

void wait_tok_close(uint64_t tok) {
    Slot* s = slot_of(tok);
    if (!s) return;
    pthread_mutex_lock(&s->mu);
    // A second close with the same token stops here, which keeps the slot from entering the free
    // list twice.
    if (s->gen != (uint32_t)tok) {
        pthread_mutex_unlock(&s->mu);
        return;
    }
    // Taking the mutex first waits for a handler still using the record; after this no lookup by
    // this token reaches it.
    s->gen++;  // even: closed
    s->data = nullptr;
    pthread_mutex_unlock(&s->mu);
    pthread_mutex_lock(&reg_mu);
    s->next_free = free_head;
    free_head = (int32_t)(s - slots);
    pthread_mutex_unlock(&reg_mu);
}

void wait_tok_each(int kind, void (*fn)(uint64_t tok, void* data, void* arg), void* arg) {
    if (!slots) return;
    for (int32_t i = 0; i < SLOTS; i++) {
        Slot& s = slots[i];
        pthread_mutex_lock(&s.mu);
        // fn runs with the slot's mutex held, so it must wake through wait_tok_wake_locked and not
        // lock or close this token. Here data may be null.
        if ((s.gen & 1) && s.kind == kind) fn(((uint64_t)(uint32_t)i << 32) | s.gen, s.data, arg);
        pthread_mutex_unlock(&s.mu);
    }
}

bool waits_for_client(const Thd* thd) { return thd && thd->dbc && !thd->in_remote && poll_client_cancel; }

bool remote_wait_refused() {
    Thd* t = curr_thd();
    if (!t || !t->no_block) return false;
    t->block_refused = 1;
    return true;
}

// With a single poll per call, a wait asking every 50 ms would look at the socket only every 3.2 s
// (64 times 50 ms).
bool wait_cancelled(Thd* thd) {
    // Null in a program without the executor: no client session there.
    if (!waits_for_client(thd)) return false;
    // The poll looks at the socket on one call of 64, at most every 20 ms.
    for (int i = 0; i < 64; i++)
        if (poll_client_cancel(thd)) return true;
    return false;
}
