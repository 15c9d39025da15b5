// Conversion of text between character sets, and the character-aware length
// routines. Used by the string functions, the client reply code, the restore
// and import handlers, file names, trace lines and regular expressions.
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct CharSet;
struct MemCtx;
struct LMVar;

// A new text in ctx, followed by two zero bytes (not counted in *out_len).
// A length of 0 or below means src is NUL-terminated.
char* strconv(MemCtx* ctx, const CharSet* from, const CharSet* to, const char* src, int len,
              int* out_len);
// Equal sets: src itself when buf_len != 0, else a copy in curr_mem(). Else
// the text converted into buf when it holds the worst case, otherwise into a
// new text of curr_mem(). The caller owns the result only when it differs
// from both src and buf.
LM_UP char* strconv(const CharSet* from, const CharSet* to, const char* src, int len, char* buf,
              int buf_len, int* out_len);
char* strcov4c(const CharSet* from, const CharSet* to, const char* src, int len, char* buf,
               int buf_len, int* out_len);
// Writes the converted text into the cell as a not-NULL CHAR value. src may
// be the cell's own buffer; inline bytes of the cell must be copied out first.
LMVar* strconv(const CharSet* from, const CharSet* to, const char* src, int len, LMVar* res);

// Worst-case output size of converting len bytes from one set to another.
int strconv_room(const CharSet* from, const CharSet* to, int len);

// Byte length of the longest well-formed prefix (multi-byte sets).
int strwlen(const CharSet* cs, const char* s, int len);
// Byte length of the first n characters, at most len.
int strnlen(const CharSet* cs, const char* s, int len, int n);
