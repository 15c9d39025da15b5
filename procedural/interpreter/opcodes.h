// The opcode set of compiled procedural code: one table of numbers, operand
// word counts and mnemonics, read by the interpreter, the disassembler and
// the test assembler alike, so the three can never disagree on a width.
#pragma once

#include <cstdint>

enum : int32_t {
    PL_OP_COUNT = 399,          // opcodes 0 .. 398
    PL_OP_DISPATCH_MAX = 395,   // the interpreter dispatches 0 .. 395 only
    PL_OP_VARIABLE = -1,        // words: PIPE_ROW, whose width depends on its type description
};

// words: operand words plus the opcode word; 0 for an unassigned code.
struct PlOpInfo {
    const char* name;
    int32_t words;
};

extern const PlOpInfo pl_op_tab[PL_OP_COUNT];

// Null for an unassigned code or one outside the table.
const PlOpInfo* pl_op_info(int32_t op);
// The opcode of a mnemonic (exact match); -1 when none.
int32_t pl_op_by_name(const char* name);

enum PlOp : int32_t {
    OP_NULLOP = 0, OP_TRANS_BEGIN = 1, OP_TRANS_ABORT = 2, OP_TRANS_COMMIT = 3, OP_TRANS_RB_TO = 4,
    OP_TRANS_SAVEPOINT = 5, OP_TRANS_RELEASE = 6, OP_ATRAN_BEGIN = 7, OP_ATRAN_POP = 8, OP_PUSH_FRAME = 9,
    OP_POP_FRAME = 10, OP_CLR_EX = 11,
    OP_CONST_NULL = 13, OP_CONST_BOOL = 14, OP_CONST_I1 = 15, OP_CONST_I2 = 16, OP_CONST_I = 17,
    OP_CONST_L = 18, OP_CONST_F = 19, OP_CONST_D = 20, OP_CONST_N = 21, OP_CONST_STR = 22,
    OP_CONST_UTFSTR = 23, OP_CONST_GUID = 24, OP_CONST_BIN = 25, OP_CONST_BIT = 26, OP_CONST_BLOB = 27,
    OP_CONST_CLOB = 28, OP_CONST_JSON = 29, OP_CONST_XML = 30,
    OP_LOAD_VAR = 32, OP_LOAD_OBJ = 33, OP_L_REF = 34, OP_L_REF0 = 35, OP_L_REF_CLR = 36, OP_PARA_REF = 37,
    OP_CLOSE_CURSOR = 38,
    OP_STO = 40, OP_STO_NOPOP = 41, OP_STO_N = 42, OP_STO_STR = 43, OP_STO_REC = 44, OP_STO_BIN = 45,
    OP_STO_BIT = 46, OP_STO_VARBIT = 47, OP_STO_LOB = 48, OP_STO_OBJ = 49, OP_TYPE_CONVERT = 51,
    OP_CONST_CURSOR = 52, OP_DYNA_CURSOR = 53, OP_CURSOR_NEXT = 54, OP_FETCH = 55, OP_FETCH_REC = 56,
    OP_FETCH_BULK = 57, OP_FETCH_BULK_REC = 58, OP_GET_CUR_ATTR = 59,
    OP_GET_SQL_ATTR = 60,
    OP_COALESCE_BOOL = 64, OP_COALESCE_STR = 72, OP_MIN_BOOL = 73, OP_MIN_STR = 81, OP_MAX_BOOL = 82,
    OP_MAX_STR = 90,
    OP_RET = 91, OP_RET_SELF = 92, OP_RET_NULL = 93,
    OP_ADD_I = 94, OP_ADD_L = 95, OP_ADD_F = 96, OP_ADD_D = 97, OP_ADD_N = 98, OP_ADD_STR = 99,
    OP_SUB_I = 100, OP_SUB_L = 101, OP_SUB_F = 102, OP_SUB_D = 103, OP_SUB_N = 104,
    OP_MUL_I = 105, OP_MUL_L = 106, OP_MUL_F = 107, OP_MUL_D = 108, OP_MUL_N = 109,
    OP_DIV_I = 110, OP_DIV_L = 111, OP_DIV_F = 112, OP_DIV_D = 113, OP_DIV_N = 114,
    OP_MOD_I = 115, OP_MOD_L = 116, OP_NEG_I1 = 117, OP_NEG_I2 = 118, OP_NEG_I = 119, OP_NEG_L = 120,
    OP_NEG_F = 121, OP_NEG_D = 122, OP_NEG_N = 123, OP_AND = 124, OP_OR = 125, OP_NOT = 126,
    OP_CMPG_FIRST = 127, OP_CMP_LAST = 168,
    OP_JTRUE = 169, OP_CMPJ_FIRST = 170, OP_CMPJ_LAST = 243, OP_JZ = 244, OP_JMP = 253,
    OP_CONST_DML = 254, OP_DYNA_DML = 255, OP_FREE_DML = 256, OP_EXE_DML = 257, OP_EXE_DML_INTO = 258,
    OP_EXE_DML_REC = 259, OP_EXE_DML_BULK = 260, OP_EXE_DML_BULK_REC = 261, OP_DYNA_SQL = 263, OP_DYNA_UTFSQL = 265, OP_DYNSQL_INTO = 266, OP_DYNSQL_INTO_REC = 268, OP_DYNSQL_BULK = 269, OP_DYNSQL_BULK_REC = 270,
    OP_PACK_CALL = 271, OP_CALL = 272, OP_LCALL = 274, OP_SYS_ARG_TYPES = 275, OP_SYS_CALL = 276,
    OP_POP = 278, OP_GOTO = 279, OP_REP = 280, OP_IF_NULL = 281, OP_IF_NULL_NOPOP = 282,
    OP_IF_NOTNULL = 283, OP_IF_IS = 284, OP_ADJ_SP = 285, OP_INC_I = 286, OP_DEC_I = 287, OP_INC_L = 288,
    OP_DEC_L = 289, OP_SUB_LINK = 290, OP_TEST_IN = 291, OP_TEST_NOT_IN = 292, OP_TEST_BETWEEN = 293,
    OP_TEST_NOT_BETWEEN = 294, OP_JSON_VALUE = 296, OP_MEMBER_OF = 297, OP_PIPE_ROW = 298,
    OP_INIT_OBJECT = 302, OP_BUILD_OBJCET = 307, OP_NEW_OBJ = 310, OP_GET_OBJ_MEMBER_PTR = 334,
    OP_GET_OBJ_MEMBER = 350, OP_SET_OBJ_MEMBER = 351,
    OP_SET_PARAM = 354, OP_CONST_LOB = 393, OP_THROW = 395, OP_END_CODE_SEGMENT = 398,
};
