// Byte-string helpers (see strutil.h).

#include "charset/strutil.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Copies, joins, fills, searches and shifts bytes in buffers the caller supplies. The copying
// functions return where the written text ends, so the next call can continue there without
// measuring again. Allocation stands apart, behind two replaceable function pointers.
char* strmov(char* dst, const char* src) {
    while ((*dst = *src++)) dst++;
    return dst;
}

// When src has n or more bytes before its NUL, no terminator is written.
char* strnmov(char* dst, const char* src, size_t n) {
    while (n--) {
        if (!(*dst = *src++)) return dst;
        dst++;
    }
    return dst;
}

// Always terminates, so dst needs room for n + 1 bytes.
char* strmake(char* dst, const char* src, size_t n) {
    while (n--) {
        if (!(*dst = *src++)) return dst;
        dst++;
    }
    *dst = 0;
    return dst;
}

char* strxmov(char* dst, const char* src, ...) {
    va_list ap;
    va_start(ap, src);
    while (src) {
        while ((*dst = *src++)) dst++;
        src = va_arg(ap, const char*);
    }
    va_end(ap);
    *dst = 0;
    return dst;
}

char* strxnmov(char* dst, size_t n, const char* src, ...) {
    char* end = dst + n;
    va_list ap;
    va_start(ap, src);
    while (src) {
        do {
            // A full buffer returns without a terminator: "abcd" with n = 4 fills it, while "abc"
            // still fits its NUL.
            if (dst == end) {
                va_end(ap);
                return end;
            }
        } while ((*dst++ = *src++));
        // Steps back onto the copied NUL so the next text overwrites it.
        dst--;
        src = va_arg(ap, const char*);
    }
    va_end(ap);
    *dst = 0;
    return dst;
}

char* strend(const char* s) { return (char*)s + strlen(s); }

char* strcend(const char* s, int c) {
    for (; *s && *s != (char)c; s++) {
    }
    return (char*)s;
}

char* strcont(const char* s, const char* set) {
    for (; *s; s++)
        if (strchr(set, *s)) return (char*)s;
    return nullptr;
}

char* strfill(char* dst, size_t n, int c) {
    memset(dst, c, n);
    dst[n] = 0;
    return dst + n;
}

// Pads to n bytes, or cuts a longer text to n.
char* strappend(char* s, size_t n, int c) {
    size_t len = strlen(s);
    if (len < n) memset(s + len, c, n - len);
    s[n] = 0;
    return s + n;
}

size_t lm_strnlen(const char* s, size_t n) {
    const char* p = (const char*)memchr(s, 0, n);
    return p ? (size_t)(p - s) : n;
}

int is_prefix(const char* s, const char* t) {
    while (*t)
        if (*s++ != *t++) return 0;
    return 1;
}

size_t strinstr(const char* s, const char* t) {
    if (!*t) return 0;
    const char* p = strstr(s, t);
    return p ? (size_t)(p - s) + 1 : 0;
}

size_t r_strinstr(const char* s, size_t from, const char* t) {
    size_t tl = strlen(t);
    // Rejecting an empty t also keeps end from wrapping below zero.
    if (!tl || tl > from) return 0;
    for (size_t end = from; end >= tl; end--) {
        if (!memcmp(s + end - tl, t, tl)) return end - tl + 1;
    }
    return 0;
}

// Copies whole 512-byte blocks: n = 600 moves 1024 bytes, so both buffers need the rounded-up
// size.
void bmove512(void* dst, const void* src, size_t n) {
    for (size_t off = 0; off < n; off += 512) memcpy((char*)dst + off, (const char*)src + off, 512);
}

// Takes pointers past the ends and copies backwards, so overlapping data can move upwards.
void bmove_upp(uint8_t* dst_end, const uint8_t* src_end, size_t n) {
    while (n--) *--dst_end = *--src_end;
}

void bchange(uint8_t* dst, size_t old_len, const uint8_t* src, size_t new_len, size_t total) {
    // The tail moves first, since a longer replacement would overwrite it.
    memmove(dst + new_len, dst + old_len, total - old_len);
    memcpy(dst, src, new_len);
}

void* lm_str_malloc_default(size_t n) {
    void* p = malloc(n);
    if (!p) exit(1);
    return p;
}

void lm_str_free_default(void* p) { free(p); }

void* (*lm_str_malloc)(size_t n) = lm_str_malloc_default;
void (*lm_str_free)(void* p) = lm_str_free_default;
