// Test tooling: a small assembler for compiled procedural images, so that a
// component test is a short readable listing instead of a word array.
//
// One instruction or directive a line; ';' starts a comment.
//   name:                  a label at the current word index
//   MNEMONIC op op ...     an instruction of the shared opcode table; the
//                          operand words must add up to the table's width
//   .header EX SUB         a body's two header words
//   .extab id @h id @h ... an exception table (count written first)
//   .words w w ...         raw words
//   .line N                later instructions belong to source line N
// Operands: integers; @label; 'text' (a text constant's offset);
// num:1.25 (a NUMERIC constant's offset); types:5,30 (an argument TypeID
// array's offset); i64:N and dbl:X (two words); flt:X (FLOAT bits);
// ptr:NAME (two words: a pointer registered with set_ptr).
// "IF NULL @t @f (NO POP)" is the no-pop form; the words ELSE, PRECI, TO
// and the like are skipped, so disassembly-like text reads too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalog/routine.h"
#include "procedural/interpreter/image.h"

struct PlAsm {
    std::map<std::string, void*> ptrs;
    std::string error;  // set when assemble fails

    void set_ptr(const std::string& name, void* p) { ptrs[name] = p; }
    // Builds the image into proc (code, consts, positions, valid); the
    // storage belongs to this assembler. False on a malformed listing.
    bool assemble(const std::string& text, Procedure* proc);

    std::vector<int32_t> code;
    std::vector<char> consts;
    std::vector<CodeSrcPos> positions;
};
