// Small byte-string helpers over NUL-terminated texts. lm_strnlen keeps the
// system's prefix so that it never replaces the C library's strnlen for the
// rest of the process.
#pragma once

#include <cstddef>
#include <cstdint>

char* strmov(char* dst, const char* src);
char* strnmov(char* dst, const char* src, size_t n);
char* strmake(char* dst, const char* src, size_t n);
// Concatenates the texts up to a null pointer.
char* strxmov(char* dst, const char* src, ...);
char* strxnmov(char* dst, size_t n, const char* src, ...);
char* strend(const char* s);
char* strcend(const char* s, int c);
char* strcont(const char* s, const char* set);
char* strfill(char* dst, size_t n, int c);
char* strappend(char* s, size_t n, int c);
size_t lm_strnlen(const char* s, size_t n);
int is_prefix(const char* s, const char* t);
// 1-based position of t in s; 0 when absent or t is empty.
size_t strinstr(const char* s, const char* t);
// Searching backwards from byte from - 1 of s: 1-based position of the last
// occurrence of t that ends there or earlier; 0 when none.
size_t r_strinstr(const char* s, size_t from, const char* t);
void bmove512(void* dst, const void* src, size_t n);
void bmove_upp(uint8_t* dst_end, const uint8_t* src_end, size_t n);
void bchange(uint8_t* dst, size_t old_len, const uint8_t* src, size_t new_len, size_t total);

// Replaceable allocation hooks of the string library.
extern void* (*lm_str_malloc)(size_t n);
extern void (*lm_str_free)(void* p);
void* lm_str_malloc_default(size_t n);
void lm_str_free_default(void* p);

struct CharSet;
// True when the first statement of a request text (in the client's set cs)
// calls a routine by EXECUTE, EXEC or CALL, not EXECUTE IMMEDIATE: its
// reply carries output values by the call's own table. The server writes
// and the client reads a reply by this one rule (call_text.cpp).
bool sql_call_request(const CharSet* cs, const char* text);
