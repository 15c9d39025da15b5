// Test tooling: attach a thread control block to a thread the test created.
#pragma once

#include "runtime/thd.h"

// Builds a zeroed Thd for the calling thread (own unlocked binned context,
// 32 KiB blocks, tag 101) and makes it current. Returns it.
Thd* lm_test_attach_thread(int thd_type);
// Releases the Thd made by lm_test_attach_thread.
void lm_test_detach_thread();
