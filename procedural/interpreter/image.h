// The compiled image of a procedural body, as the compiler writes it and the
// interpreter, the disassembler and the debugger read it.
//
// Code: signed 32-bit words in host order. An instruction is its opcode word
// and a fixed number of operand words (opcodes.h); 64-bit operands take two
// words, low word first, at any index. Word 0 is the first header word of
// the top-level body, so 0 is never a jump target: a forward slot still
// holding 0 is unpatched.
//
// Body: at its entry index two header words, the index of its exception
// table and of its sub-procedure table (0: none), then `ADJ_SP` at
// entry + 2 and the statements; it ends with its return instruction and
// `END_CODE_SEGMENT`.
//
// Exception table at x: word x = n; then n pairs {exception id (-1 OTHERS),
// handler index (0: no handler for what this entry matches)}. The first
// matching entry decides. A TSQL body's exception word is the handler index
// itself.
//
// Sub-procedure table at t: word t = n; then n triples {procedure number,
// constant offset of its name, entry index}.
//
// Constant area: entries at 4-byte-aligned offsets; a data entry is an int32
// length and its bytes (texts followed by two NUL bytes not counted).
//
// Variable address: 0..4095 a slot of the current procedure frame; above
// 4095 a package variable (slot = low 12 bits, package id = bits 12..29,
// bit 30 the system database); negative a slot of the nearest enclosing
// procedure frame whose number is bits 12..29.
//
// The image lives only in memory, in the routine it belongs to; it carries
// no version and the interpreter trusts the compiler that wrote it.
#pragma once

#include <cstdint>
#include <cstring>

struct Procedure;
struct TType;

// One statement's range of instructions and its source span, packed as
// line << 16 | column (the line from 1, the column from 0; see get_src_pos).
struct CodeSrcPos {
    int32_t first_ip;
    int32_t last_ip;
    int32_t start;
    int32_t end;
};

// An instruction that makes an object, varray or nested table (INIT_*,
// BUILD_*, EXTEND with new objects, an index-by container read) of a type
// of the catalog: the value is marked as a value of that type (pl_value.h).
// The code words stay as they are; these sit beside them, sorted by ip.
struct PlTypeSite {
    int32_t ip;
    int32_t db;
    int32_t type_id;
};

// The catalogue type the instruction at ip makes its value as, or null.
const PlTypeSite* get_type_site(const Procedure* proc, int32_t ip);

// One variable as the debugger and the disassembler show it.
struct PlVarInfo {
    char* name;
    int32_t type_id;
    int32_t typmod;
    int32_t scope_start;
    int32_t scope_end;
    int32_t slot;
    int32_t proc_no;   // 0 the top-level body, n nested procedure n
};

enum : int32_t {
    PL_LOCAL_MAX = 4095,         // highest local slot address
    PL_SLOT_MASK = 0xFFF,
    PL_SYS_PACKAGE_BIT = 1 << 30,
    PL_EXTAB_OTHERS = -1,
    PL_STMT_TAG = 883,           // first word of a statement entry
};

// A 64-bit operand at any word index.
inline int64_t pl_read64(const int32_t* code, int32_t at) {
    return (int64_t)(uint32_t)code[at] | ((int64_t)code[at + 1] << 32);
}
inline void* pl_read_ptr(const int32_t* code, int32_t at) { return (void*)(intptr_t)pl_read64(code, at); }

// Entries of the constant area.
inline int32_t pl_const_len(const char* consts, int32_t off) {
    int32_t n;
    memcpy(&n, consts + off, 4);
    return n;
}
inline const char* pl_const_data(const char* consts, int32_t off) { return consts + off + 4; }

// The modifier word of an INTO or FETCH target of an object, varray or
// nested-table type declared in the code (no catalogue id): -(offset + 1)
// of a constant entry holding the address of its descriptor, which lives
// in the routine's memory as long as the image. 0 is never such a word.
inline int32_t pl_local_type_ref(int32_t const_off) { return -(const_off + 1); }
// The descriptor such a word refers to in consts; null for any other word.
inline TType* pl_local_type(const char* consts, int32_t mod) {
    if (!consts || mod >= 0) return nullptr;
    int32_t off = -mod - 1;
    if (pl_const_len(consts, off) != (int32_t)sizeof(TType*)) return nullptr;
    TType* t;
    memcpy(&t, pl_const_data(consts, off), sizeof t);
    return t;
}

// Package variable address parts.
inline int32_t pl_addr_package(int32_t addr) {
    return (addr & PL_SYS_PACKAGE_BIT) ? ((addr >> 12) & 0xBFFFF) : (addr >> 12);
}
inline bool pl_addr_sys_db(int32_t addr) { return (addr & PL_SYS_PACKAGE_BIT) != 0; }
// The procedure number of an up-level address.
inline int32_t pl_addr_proc_no(int32_t addr) { return (addr >> 12) & 0x3FFFF; }

// The statement whose range holds instruction ip, or null.
const CodeSrcPos* get_pos_by_ip(const Procedure* proc, int32_t ip);

// The type an embedded type description at code[index] denotes, index left
// after it: one word holding a TypeID (bit 15 of one below 65,536 ignored;
// the built-in, REF CURSOR, array and user-defined types as get_type(TypeID)
// resolves them, null for none), or 1003, a member count m and m member
// descriptions in this same form: a record type built in mem (proc_gmem when
// null).
TType* init_type(const int32_t* code, int32_t& index, struct MemCtx* mem = nullptr);
