// The value cell. Every datum of the server travels in an LMVar: column values,
// expression constants, arguments and results of built-ins, procedural
// variables and bind parameters.
//
// Layout (32 bytes): len, flags, buf_size, flags2, value, buf.
//   len       data bytes of the value; 0 for NULL; 16 for a LOB descriptor
//   flags     VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC
//   buf_size  usable bytes of buf (0 when buf is null)
//   flags2    VAR_OWN_OBJ
//   value     the value inline (fixed widths up to 8 bytes, host byte order),
//             or a pointer to the data / to a descriptor
//   buf       the cell's own buffer, a block of a memory context, or null
//
// Invariants:
//  1. A NULL cell has VAR_NOT_NULL clear, len 0 and all 8 value bytes 0.
//     VAR_OUT_LINE of a NULL cell means nothing.
//  2. Fixed-width values sit inline; a handler writing one clears VAR_OUT_LINE
//     and sets VAR_NOT_NULL.
//  3. Out-of-line data is in the cell's own buffer (value.ptr == buf) or in
//     memory the cell does not own (flags 0x0A).
//  4. buf, when set, is a memory-context block: it is grown and freed from its
//     pointer alone and kept across resets so a reused cell stops allocating.
//  5. VAR_OWN_OBJ is set only while VAR_DESC is set.
#pragma once

#include <cstdint>
#include <cstring>

struct MemCtx;

enum : uint8_t {
    VAR_DESC = 0x01,      // value points to a LOB descriptor or procedural object
    VAR_OUT_LINE = 0x02,  // value holds a pointer to the data
    VAR_NOT_NULL = 0x08,  // the cell holds a value (possibly of length 0)
};
enum : uint8_t {
    VAR_OWN_OBJ = 0x04,   // flags2: the object value points to belongs to the cell
};

union LMValue {
    int8_t i1;
    int16_t i2;
    int32_t i4;
    int64_t i8;
    uint64_t u8;
    float r4;
    double r8;
    void* ptr;
    char bytes[8];
};

struct LMVar {
    uint32_t len;
    uint8_t flags;
    uint32_t buf_size;
    uint8_t flags2;
    LMValue value;
    char* buf;
};
static_assert(sizeof(LMVar) == 32, "value cell is 32 bytes");

// ---- reading ---------------------------------------------------------------

inline bool var_is_null(const LMVar* v) { return !(v->flags & VAR_NOT_NULL); }

// The data address: value as a pointer for out-of-line and descriptor cells,
// otherwise the address of value itself.
inline char* var_data(LMVar* v) {
    return (v->flags & (VAR_OUT_LINE | VAR_DESC)) ? (char*)v->value.ptr : v->value.bytes;
}
inline const char* var_data(const LMVar* v) {
    return (v->flags & (VAR_OUT_LINE | VAR_DESC)) ? (const char*)v->value.ptr : v->value.bytes;
}

// ---- writing fixed-width results -------------------------------------------

inline void SetNull(LMVar* v) {
    v->flags &= (uint8_t)~VAR_NOT_NULL;
    v->len = 0;
    v->value.u8 = 0;
}

// Fixed-width results: the whole 8-byte slot is written, so no stale byte of an
// earlier value can be read through a wider view of the slot.
inline void set_inline(LMVar* v, uint32_t width) {
    v->len = width;
    v->flags = (uint8_t)((v->flags | VAR_NOT_NULL) & ~(VAR_OUT_LINE | VAR_DESC));
    v->flags2 &= (uint8_t)~VAR_OWN_OBJ;
}
inline void set_bool(LMVar* v, bool b) { v->value.u8 = b ? 1 : 0; set_inline(v, 1); }
inline void set_i1(LMVar* v, int8_t x) { v->value.i8 = x; set_inline(v, 1); }
inline void set_i2(LMVar* v, int16_t x) { v->value.i8 = x; set_inline(v, 2); }
inline void set_i4(LMVar* v, int32_t x) { v->value.i8 = x; set_inline(v, 4); }
inline void set_i8(LMVar* v, int64_t x) { v->value.i8 = x; set_inline(v, 8); }
inline void set_r4(LMVar* v, float x) { v->value.u8 = 0; v->value.r4 = x; set_inline(v, 4); }
inline void set_r8(LMVar* v, double x) { v->value.r8 = x; set_inline(v, 8); }

// ---- variable-length results and cell life (lmvar.cpp) ----------------------

// n bytes: inline up to 8, else into the own buffer (n + 1 bytes, regrown to
// 2n + 1), with a 0 byte after the data.
void SetData(LMVar* v, const void* src, uint32_t n);
// Text followed by two 0 bytes: inline when n + 2 <= 8, else buffer of n + 3
// (regrown to 2n + 5) with a third 0 byte at n + 2. Returns where the text
// now lies.
char* SetStr(LMVar* v, const char* text, uint32_t n);
// NUL-terminated text; a null pointer makes the cell NULL.
void SetStrVar(LMVar* v, const char* text);
// Points the cell at bytes it does not own (flags 0x0A).
inline void SetRef(LMVar* v, const void* data, uint32_t n) {
    v->len = n;
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    v->flags2 &= (uint8_t)~VAR_OWN_OBJ;
    v->value.ptr = (void*)data;
}
// Frees an owned object, zeroes len, flags, flags2 and value; keeps buf.
void ResetVar(LMVar* v);
// ResetVar, then returns buf to its context.
void ReleaseVar(LMVar* v);
// Copies src into dst, whose buffer and cloned objects come from mem.
void CopyVar(MemCtx* mem, LMVar* dst, const LMVar* src);
// Makes sure the own buffer holds at least n usable bytes (contents kept when
// regrown: n, or 2n + 1 when growing an existing buffer); returns it.
char* var_reserve(LMVar* v, uint32_t n);
