// Small helpers nearly every source file uses: byte-wise text comparison,
// integer parsing and printing, the local clock, the release of a thread's
// held resources, binding a thread to a transaction, checked DOUBLE
// arithmetic and the identifier-length check. The memory-context routines of
// the same family are in memory/memctx.h, ListMov2List in memory/xlist.h.
#pragma once

#include <cstdint>

struct Thd;
struct TransCtl;
struct LMVar;
struct CharSet;

// Byte-wise comparison as signed 8-bit values: 1 when a is greater (also when
// b ends first), -1 when a is smaller (also when a ends first), 0 when equal.
inline int32_t astrcmp(const char* a, const char* b) {
    for (;; a++, b++) {
        if (!*a) return *b ? -1 : 0;
        if (!*b) return 1;
        if ((signed char)*a != (signed char)*b) return (signed char)*a > (signed char)*b ? 1 : -1;
    }
}

// As astrcmp after folding ASCII 'a'..'z' to upper case (other bytes as they are).
inline int32_t astricmp(const char* a, const char* b) {
    for (;; a++, b++) {
        if (!*a) return *b ? -1 : 0;
        if (!*b) return 1;
        signed char x = (signed char)*a, y = (signed char)*b;
        if (x >= 'a' && x <= 'z') x = (signed char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (signed char)(y - 32);
        if (x != y) return x > y ? 1 : -1;
    }
}

// Leading spaces (0x20 only), one optional '-', then decimal digits in 64
// bits (wrapping), up to the first non-digit. No digits gives 0.
int64_t atoi8(const char* s);
// v in decimal, '-' when negative, NUL-terminated; buf holds at least 12 bytes.
void i4toa(int32_t v, char* buf);
// The same for 64-bit values; buf holds at least 21 bytes.
void i8toa(int64_t v, char* buf);

// Local wall time in microseconds: UTC seconds plus the configured zone
// offset g_sys_timez, times 1,000,000, plus the microseconds of the second.
int64_t get_sys_time();

// The character set of a database, or null when it is unknown.
CharSet* get_db_charset(int32_t db_id);
// Releases the planned statement held in a value cell and zeroes the cell.
void release_dml(LMVar* cell);
// Releases the thread's held resources (mutexes, pinned buffers), newest first.
void FreeAllRs(Thd* thd);
// Binds the running thread to a transaction control block.
void bind_trans(TransCtl* trans);

// True when both are NaN, false when exactly one is, else a == b.
inline bool double_eq(double a, double b) {
    if (a != a) return b != b;
    if (b != b) return false;
    return a == b;
}
// a + b, a - b, a * b; an overflow to infinity from finite operands (and for
// the product an underflow to 0 from non-zero operands) raises error 4.
double double_pl(double a, double b);
double double_mi(double a, double b);
double double_mul(double a, double b);

// count: the number of arguments after it (the limit and count - 1 lengths).
// The first length equal to or above the limit raises error 305 with the
// limit; the rest are not examined.
void check_ident_length_func(int32_t count, int32_t limit, ...);
