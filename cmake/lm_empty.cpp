// The one source of each test's own target (see lm_test_groups in lm.cmake): empty.
