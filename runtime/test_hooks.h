// Test hooks: failure and pause points that end-to-end tests choose through
// the environment of the server they start. They are compiled into test
// builds only (LM_KIND=test, which builds without NDEBUG): a release server
// never reads such a variable, so nothing set in its environment can change
// what a statement does. Code under a hook reads `#if LM_TEST_HOOKS`; a test
// that needs a hook skips itself when it is 0.
#pragma once

#ifdef NDEBUG
#define LM_TEST_HOOKS 0
#else
#define LM_TEST_HOOKS 1
#endif
