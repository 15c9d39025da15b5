/*
 * Attach fills a zeroed block and stores it in _curr_thd, where detach finds it to undo the setup;
 * a second detach finds null and returns.
 */
#include "tests/support/test_thd.h"

#include <cstdlib>
#include <unistd.h>
#include <sys/syscall.h>

Thd* lm_test_attach_thread(int thd_type) {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = (uint8_t)thd_type;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
    return t;
}

void lm_test_detach_thread() {
    Thd* t = _curr_thd;
    if (!t) return;
    // The context head lies inside t, so it is cleared before t is freed.
    t->mem.head.clear(&t->mem.head);
    pthread_mutex_destroy(&t->mutex);
    sem_destroy(&t->sem);
    _curr_thd = nullptr;
    free(t);
}
