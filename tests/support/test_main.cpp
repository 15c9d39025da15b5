// Main of every unit test: gives the test thread a thread control block with
// its own memory context (as the boot thread has one) and builds the
// process-wide pools before any test runs.
#include <gtest/gtest.h>

#include "tests/support/test_thd.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    lm_test_attach_thread(1);
    init_mem_mgr();
    return RUN_ALL_TESTS();
}
