/*
 * Turns a "GMT+hh:mm" text into a signed offset through one strict parser, whose callers either
 * report only whether it matched or convert its minutes to seconds and raise 155.
 */
#include "types/datetime/timezone.h"

#include "runtime/error.h"

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }

// Parses a zone text into minutes east; false when it is not one.
bool parse_timez(const char* s, int32_t* minutes) {
    if (!s) return false;
    if (upper(s[0]) != 'G' || upper(s[1]) != 'M' || upper(s[2]) != 'T') return false;
    s += 3;
    while (*s == ' ') s++;
    if (*s != '+' && *s != '-') return false;
    bool neg = *s++ == '-';
    // The tests stop at the first mismatch, so a short text is not read past its terminator.
    if (!is_digit(s[0]) || !is_digit(s[1]) || s[2] != ':' || !is_digit(s[3]) || !is_digit(s[4]))
        return false;
    int32_t v = ((s[0] - '0') * 10 + (s[1] - '0')) * 60 + (s[3] - '0') * 10 + (s[4] - '0');
    s += 5;
    while (*s == ' ') s++;
    if (*s) return false;
    if (neg) v = -v;
    if (v < TIMEZ_MIN_MINUTES || v > TIMEZ_MAX_MINUTES) return false;
    *minutes = v;
    return true;
}

}  // namespace

bool check_timez(const char* text) {
    int32_t m;
    return parse_timez(text, &m);
}

int32_t timez2sec(const char* text) {
    int32_t m;
    if (!parse_timez(text, &m)) lm_raise(3, 155, text ? text : "");
    // "GMT-05:30" parses to -330 and returns -19,800.
    return m * 60;
}
