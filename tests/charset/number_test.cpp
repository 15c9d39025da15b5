// Number parsing and printing, the bounded formatter and the string helpers.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "charset/charset.h"
#include "charset/strutil.h"

namespace {

// Pins down the results of the number parsers, printers, formatter and string helpers, edge cases
// included. A parser row pairs a text with its expected value and error code, because a clamped
// value looks like an ordinary one and the code tells them apart. The error travels through errno
// in lm_strtol and lm_strtoul, and through an int the caller passes in lm_strtoll10 and lm_strtod.
// The test of the first locale use runs its own binary again in child processes, since that first
// use happens once a process.
TEST(Strtol, Cases) {
    struct Case {
        const char* text;
        int base;
        // The type is 64 bits wide, yet results clamp to the 32-bit range: "2147483648" gives
        // 2147483647 with ERANGE.
        int64_t value;
        int err;       // errno after the call (0: untouched)
        // Overflowing digits are still consumed, all 23 in the longest row; without a number the
        // end goes back to the start, as for "0x" or blanks.
        size_t endoff; // bytes consumed
    } cases[] = {
        {"2147483648", 10, 2147483647, ERANGE, 10},
        {"-2147483648", 10, -2147483648LL, 0, 11},
        {"-2147483649", 10, -2147483648LL, ERANGE, 11},
        {"99999999999999999999999", 10, 2147483647, ERANGE, 23},
        {"0x1A", 16, 26, 0, 4},
        {"0x", 16, 0, EDOM, 0},
        {"017", 0, 15, 0, 3},
        {"0x1f", 0, 31, 0, 4},
        {"12", 40, 12, 0, 2},
        {"  +42z", 10, 42, 0, 5},
        {"", 10, 0, EDOM, 0},
        {" \t ", 10, 0, EDOM, 0},
        {"-", 10, 0, EDOM, 0},
    };
    for (const Case& c : cases) {
        // Success leaves errno as it was, so a value from the row before would otherwise be taken
        // for this one's error.
        errno = 0;
        char* end = nullptr;
        int64_t v = lm_strtol(c.text, &end, c.base);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(errno, c.err) << c.text;
        EXPECT_EQ((size_t)(end - c.text), c.endoff) << c.text;
    }
}

// The server's parsers do not take the C library's names: a library linked
// into the process still gets the full 64-bit strtol.
TEST(Strtol, LibraryStrtolUntouched) {
    // 2^32 lies above the limit at which lm_strtol clamps, so a replaced strtol would show here.
    EXPECT_EQ(strtol("4294967296", nullptr, 10), 4294967296L);
    EXPECT_EQ(strtoul("18446744073709551615", nullptr, 10), 18446744073709551615UL);
    char abc[10] = "abc";
    EXPECT_EQ(strnlen(abc, sizeof abc), 3u);
}

TEST(Strtoul, Cases) {
    struct Case {
        const char* text;
        uint64_t value;
        // UINT64_MAX is the result both for its own digits and for overflow; ERANGE marks the
        // latter. "-1" wraps to the same value and counts as no error.
        int err;
    } cases[] = {
        {"18446744073709551615", UINT64_MAX, 0},
        {"18446744073709551616", UINT64_MAX, ERANGE},
        {"-1", UINT64_MAX, 0},
        {"4294967296", 4294967296ULL, 0},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(lm_strtoul(c.text, nullptr, 10), c.value) << c.text;
        EXPECT_EQ(errno, c.err) << c.text;
    }
}

TEST(Strtoll10, Cases) {
    struct Case {
        const char* text;
        int64_t value;
        // 0 is a number without a minus sign, -1 a negative one in range, 1 an overflow and 2 no
        // digits. The code is needed to read the value: 18446744073709551615 comes back as the
        // bits of -1, with 0 to say that it is positive.
        int err;
        size_t endoff;
    } cases[] = {
        {"9223372036854775807", INT64_MAX, 0, 19},
        {"18446744073709551615", (int64_t)UINT64_MAX, 0, 20},
        {"18446744073709551616", (int64_t)UINT64_MAX, 1, 20},
        {"18446744073709551700", (int64_t)UINT64_MAX, 1, 20},
        {"-9223372036854775808", INT64_MIN, -1, 20},
        {"-9223372036854775809", INT64_MIN, 1, 20},
        {"\t12x", 12, 0, 3},
        {"123456789012", 123456789012LL, 0, 12},
        {"000", 0, 0, 3},
        {"-", 0, 2, 0},
        {"abc", 0, 2, 0},
        {"   ", 0, 2, 0},
        {"100000000000000000000", (int64_t)UINT64_MAX, 1, 21},
    };
    for (const Case& c : cases) {
        // Without an end the text is read to its NUL; with one, bounded.
        int err = 99;
        EXPECT_EQ(lm_strtoll10(c.text, nullptr, &err), c.value) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
        // The end works both ways: it goes in as the limit of the text and comes back as the place
        // where parsing stopped.
        char* end = (char*)c.text + strlen(c.text);
        err = 99;
        EXPECT_EQ(lm_strtoll10(c.text, &end, &err), c.value) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ((size_t)(end - c.text), c.endoff) << c.text;
    }
    // The end bounds the digits read.
    const char* t = "12345";
    char* end = (char*)t + 3;
    int err;
    EXPECT_EQ(lm_strtoll10(t, &end, &err), 123);
}

TEST(Strtod, Cases) {
    struct Case {
        const char* text;
        double value;
        // 3 marks overflow, with the value clamped to the largest double. Underflow to 0 is no
        // error, and neither is "x", where just the zero bytes consumed show that no number was
        // found.
        int err;
        // A point or an "e" without digits after it is left unread: "5." and "1e" both consume one
        // byte.
        size_t endoff;
    } cases[] = {
        {"1.5e3", 1500.0, 0, 5},
        {"1e309", 1.7976931348623157e308, 3, 5},
        {"1e-400", 0.0, 0, 6},
        {".5", 0.5, 0, 2},
        {"5.", 5.0, 0, 1},
        {"-2.25", -2.25, 0, 5},
        {"  12abc", 12.0, 0, 4},
        {"1.7976931348623157e308", 1.7976931348623157e308, 0, 22},
        {"0.000", 0.0, 0, 5},
        {"1e", 1.0, 0, 1},
        {"x", 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        char* end = (char*)c.text + strlen(c.text);
        int err = 99;
        double v = lm_strtod(c.text, &end, &err);
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ((size_t)(end - c.text), c.endoff) << c.text;
    }
    EXPECT_DOUBLE_EQ(lm_atof("3.25"), 3.25);
}

// The "C" locale the library parses read is made at their first use, and
// threads that come together there wait for its making: the wait leaves
// errno as each parse found it, or a parse that cleared errno before reads
// its number as an error (the first points a new server read from many
// sessions at once were refused so). Each round is a new process, whose
// threads all parse at once.
TEST(Strtod, FirstUseFromManyThreadsLeavesErrnoAlone) {
    // This branch runs in the child, which the parent starts with the variable set.
    if (getenv("LM_STRTOD_FIRST_USE")) {
        const int n = 16;
        pthread_barrier_t together;
        pthread_barrier_init(&together, nullptr, n);
        std::atomic<int> set{0};
        std::vector<std::thread> th;
        for (int i = 0; i < n; i++)
            th.emplace_back([&] {
                // The barrier releases the 16 threads together, so that their first parses meet
                // while the locale is being made.
                pthread_barrier_wait(&together);
                // errno belongs to the thread, so it is cleared here and not before the threads
                // start.
                errno = 0;
                char* end = nullptr;
                double v = strtod_c("1.5", &end);
                if (errno != 0 || v != 1.5) set++;
            });
        for (auto& t : th) t.join();
        // The exit status carries the result to the parent; _exit leaves at once, without the rest
        // of the test run.
        _exit(set.load() ? 1 : 0);
    }
    // The outcome depends on thread timing, so one good round proves little.
    for (int round = 0; round < 20; round++) {
        pid_t p = fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            int null = open("/dev/null", O_WRONLY);
            // Keeps the child's own test report out of the parent's output.
            if (null >= 0) dup2(null, 1);
            setenv("LM_STRTOD_FIRST_USE", "1", 1);
            // A fork alone would inherit a locale that earlier tests had already made; exec starts
            // with fresh memory. The filter must name this very test, so a rename has to change it
            // too.
            execl("/proc/self/exe", "number_test", "--gtest_filter=Strtod.FirstUseFromManyThreadsLeavesErrnoAlone",
                  (char*)nullptr);
            // Reached when exec fails; 3 keeps this apart from the 1 of a failed parse.
            _exit(3);
        }
        int st = 0;
        ASSERT_EQ(waitpid(p, &st, 0), p);
        ASSERT_TRUE(WIFEXITED(st)) << "round " << round;
        ASSERT_EQ(WEXITSTATUS(st), 0) << "round " << round << ": a parse came back with errno set";
    }
}

// Parsing and printing read no locale: a process locale set by someone else
// changes nothing (only "C" locales are installed here, so this guards the
// calls that would consult one).
TEST(Numbers, IndependentOfLocale) {
    setlocale(LC_ALL, "C.UTF-8");
    char* end = nullptr;
    // The literal is split because "\xA05" would be read as one hex escape.
    EXPECT_EQ(lm_strtol("\xA0" "5", &end, 10), 0);  // 0xA0 is no white space here
    char* e2 = (char*)"2.5" + 3;
    int err;
    EXPECT_DOUBLE_EQ(lm_strtod("2.5", &e2, &err), 2.5);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_ALL, "C");
}

TEST(Str2int, Cases) {
    struct Case {
        const char* text;
        int radix;
        // Both bounds are inclusive: 2147483647 passes with INT32_MAX as the upper one, and 1001
        // fails against 1000.
        int64_t lower, upper;
        bool ok;
        int64_t value;
    } cases[] = {
        {"123", 10, -1000, 1000, true, 123},
        {"-2147483648", 10, INT32_MIN, INT32_MAX, true, INT32_MIN},
        {"2147483647", 10, INT32_MIN, INT32_MAX, true, INT32_MAX},
        {"2147483648", 10, INT32_MIN, INT32_MAX, false, 0},
        {"1001", 10, -1000, 1000, false, 0},
        {"ff", 16, 0, 1000, true, 255},
        {"", 10, 0, 10, false, 0},
        {"12", 1, 0, 100, false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = -7;
        char* r = str2int(c.text, c.radix, c.lower, c.upper, &v);
        // Failure is reported by a null result, for a number out of bounds, empty text or a radix
        // of 1.
        EXPECT_EQ(r != nullptr, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Printing, Cases) {
    // The longest text is 64 binary digits and a NUL.
    char buf[80];
    // A negative radix prints the value as signed, a positive one as unsigned: -1 gives "-1" style
    // output with -10 but sixteen F's with 16. The last argument of int2str chooses upper case.
    // The comma expression converts first and then compares the buffer.
    EXPECT_STREQ((int2str(-255, buf, -16, 0), buf), "-ff");
    EXPECT_STREQ((int2str(255, buf, 16, 1), buf), "FF");
    EXPECT_EQ(longlong2str(5, buf, 1), nullptr);
    EXPECT_STREQ((longlong2str(-1, buf, 16), buf), "FFFFFFFFFFFFFFFF");
    char* e = longlong2str(INT64_MIN, buf, -10);
    EXPECT_STREQ(buf, "-9223372036854775808");
    // The result points at the closing NUL, here after 20 characters.
    EXPECT_EQ(e, buf + 20);
    EXPECT_STREQ((longlong2str(0, buf, 2), buf), "0");
    EXPECT_STREQ((longlong2str(-1, buf, 2), buf), std::string(64, '1').c_str());
    EXPECT_STREQ(llstr(-42, buf), "-42");
    EXPECT_STREQ((int10_to_str(-7, buf, 10), buf), "18446744073709551609");
}

// Formats into a local buffer, so size may not exceed 256. The check shows that lm_vsnprintf
// returns the length really written, not the length the full text would need as the C function
// does: size 4 with "abcdef" returns 3.
std::string fmt(size_t size, const char* f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    size_t n = lm_vsnprintf(buf, size, f, ap);
    va_end(ap);
    EXPECT_EQ(n, strlen(buf));
    return buf;
}

TEST(Format, Conversions) {
    // Size 8 leaves 7 characters, too few for "ab" and nine digits. A number that doesn't fit is
    // dropped whole, while a string is cut.
    EXPECT_EQ(fmt(8, "ab%d", 123456789), "ab");  // nothing of the number
    // Zero padding goes before the minus sign.
    EXPECT_EQ(fmt(64, "%05d", -42), "00-42");
    EXPECT_EQ(fmt(64, "%5d|", 42), "   42|");
    EXPECT_EQ(fmt(64, "%s", (const char*)nullptr), "(null)");
    EXPECT_EQ(fmt(64, "%.3s", "abcdef"), "abc");
    EXPECT_EQ(fmt(64, "%.*s", 2, "abcdef"), "ab");
    // %q prints a number as a dotted address, highest byte first: 3232235777 is 0xC0A80101.
    EXPECT_EQ(fmt(64, "%q", (int64_t)3232235777LL), "192.168.1.1");
    EXPECT_EQ(fmt(64, "%S"), "%");
    EXPECT_EQ(fmt(64, "100%%"), "100%");
    // The int is widened to 64 bits with its sign, so -1 prints as 2^64 - 1.
    EXPECT_EQ(fmt(64, "%u", -1), "18446744073709551615");
    EXPECT_EQ(fmt(64, "%x", -1), "ffffffffffffffff");
    EXPECT_EQ(fmt(64, "%x", 255), "ff");
    EXPECT_EQ(fmt(64, "%ld", (int64_t)-5000000000LL), "-5000000000");
    // One "l" is taken as a size; the second ends the conversion, and "d" is printed as text.
    EXPECT_EQ(fmt(64, "%lld!", (int64_t)7), "7d!");
    EXPECT_EQ(fmt(64, "%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt(4, "abcdef"), "abc");
    EXPECT_EQ(fmt(1, "abc"), "");
    EXPECT_EQ(fmt(64, "%*d", 4, 7), "   7");
    EXPECT_EQ(fmt(64, "%-3d|", 7), "  7|");  // '-' is read and ignored
    EXPECT_EQ(fmt(64, "50%"), "50%");
    EXPECT_EQ(fmt(10, "%s", "0123456789abc"), "012345678");
}

TEST(Format, TstrFormatSizesItsResult) {
    std::string big(1000, 'x');
    char* s = tstr_format("<%s> %d", big.c_str(), 12);
    // The result is over 1000 characters long, so a fixed small buffer would cut it.
    EXPECT_EQ(std::string(s), "<" + big + "> 12");
    char ip[16];
    ip_to_str(0x0A000001u, ip);
    EXPECT_STREQ(ip, "10.0.0.1");
}

TEST(StrUtil, Helpers) {
    char buf[32];
    // The filler makes bytes that a helper doesn't write visible.
    memset(buf, 'z', sizeof buf);
    // The limit counts characters without the NUL, so 3 needs 4 bytes.
    char* p = strmake(buf, "abcdef", 3);
    EXPECT_EQ(p, buf + 3);
    EXPECT_STREQ(buf, "abc");
    memset(buf, 'z', sizeof buf);
    p = strxnmov(buf, 4, "ab", "cd", nullptr);
    // The limit is used up by "abcd", which leaves no room for a NUL; the returned end is then the
    // way to know the length.
    EXPECT_EQ(p, buf + 4);
    EXPECT_EQ(memcmp(buf, "abcdz", 5), 0);  // no NUL written
    p = strxmov(buf, "ab", "cd", "e", nullptr);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(p, buf + 5);
    EXPECT_EQ(strnmov(buf, "xy", 10), buf + 2);
    EXPECT_EQ(strnmov(buf, "xyz", 2), buf + 2);
    EXPECT_EQ(lm_strnlen("abc", 2), 2u);
    EXPECT_EQ(lm_strnlen("abc", 10), 3u);
    // Positions count from 1, and 0 means not found; an empty pattern gives 0 as well.
    EXPECT_EQ(strinstr("hello", "ll"), 3u);
    EXPECT_EQ(strinstr("hello", ""), 0u);
    EXPECT_EQ(strinstr("hello", "x"), 0u);
    EXPECT_EQ(r_strinstr("abcabc", 6, "bc"), 5u);
    // The length bounds the search from the right: within the first 4 characters the last whole
    // "bc" starts at position 2.
    EXPECT_EQ(r_strinstr("abcabc", 4, "bc"), 2u);
    EXPECT_EQ(r_strinstr("abcabc", 1, "bc"), 0u);
    EXPECT_EQ(is_prefix("abcdef", "abc"), 1);
    EXPECT_EQ(is_prefix("ab", "abc"), 0);
    strcpy(buf, "ab");
    // 5 is the total length to pad to, not the number of characters added.
    strappend(buf, 5, '-');
    EXPECT_STREQ(buf, "ab---");
    EXPECT_STREQ(strcend("a,b", ','), ",b");
    // Finds the first character of the text that occurs in the set, or null.
    EXPECT_STREQ(strcont("abc", "xyc"), "c");
    EXPECT_EQ(strcont("abc", "xy"), nullptr);
    uint8_t area[8] = {'a', 'b', 'c', 'd', 'e', 0, 0, 0};
    // Replaces the first byte of 5 by two, so the tail "bcde" moves up and the area must have room
    // for 6.
    bchange(area, 1, (const uint8_t*)"XY", 2, 5);
    EXPECT_EQ(memcmp(area, "XYbcde", 6), 0);
    // The last argument is the length before the change, now 6; two bytes become one and 5 remain.
    bchange(area, 2, (const uint8_t*)"Q", 1, 6);
    EXPECT_EQ(memcmp(area, "Qbcde", 5), 0);
}

}  // namespace
