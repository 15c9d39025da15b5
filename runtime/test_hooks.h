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

#if LM_TEST_HOOKS
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// A hook's file: the first word of the file the environment variable var
// names ("" when the variable is unset, the file unreadable or empty).
inline std::string test_hook_word(const char* var) {
    const char* path = getenv(var);
    if (!path) return "";
    char w[16] = {};
    FILE* fp = fopen(path, "r");
    if (!fp) return "";
    if (fscanf(fp, "%15s", w) != 1) w[0] = 0;
    fclose(fp);
    return w;
}

// Writes word into the hook's file (nothing when var is unset).
inline void test_hook_say(const char* var, const char* word) {
    const char* path = getenv(var);
    if (!path) return;
    if (FILE* fp = fopen(path, "w")) {
        fputs(word, fp);
        fclose(fp);
    }
}

// A pause point: when the hook's file says "pause", writes "paused" there
// and waits, at most secs, until the file says something else (the test
// kills or stops the server there, or lets it go on). A pause held while
// another node starts again waits longer than that start may take on a
// loaded machine: let go early, it breaks the order its test checks.
inline void test_hook_pause(const char* var, int secs = 60) {
    if (test_hook_word(var) != "pause") return;
    test_hook_say(var, "paused");
    for (int i = 0; i < secs * 100 && test_hook_word(var) == "paused"; i++) usleep(10000);
}
#endif
