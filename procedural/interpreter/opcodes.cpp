// The opcode table; see opcodes.h.
#include "procedural/interpreter/opcodes.h"

#include <cstring>

// Maps each instruction number to its name and its length, with one lookup in each direction over
// a single constant table. The row's position is the opcode, so the numbers in the row comments
// are only a reading aid. The second value counts 32-bit code words including the opcode itself:
// STO_N has 3, for the opcode, w[1] and w[2]. Unassigned numbers need a {nullptr, 0} row to hold
// their place; dropping row 12 would still compile, but would turn opcode 13 into CONST_BOOL and
// shift every later one. Rows missing at the end are zero-filled and read as unassigned.
const PlOpInfo pl_op_tab[PL_OP_COUNT] = {
    {"NULLOP", 1},  // 0
    {"TRANS_BEGIN", 1},  // 1
    {"TRANS_ABORT", 1},  // 2
    {"TRANS_COMMIT", 1},  // 3
    {"TRANS_RB_TO", 2},  // 4
    {"TRANS_SAVEPOINT", 2},  // 5
    {"TRANS_RELEASE", 2},  // 6
    {"ATRAN_BEGIN", 1},  // 7
    {"ATRAN_POP", 1},  // 8
    {"PUSH_FRAME", 2},  // 9
    {"POP_FRAME", 1},  // 10
    {"CLR_EX", 1},  // 11
    {nullptr, 0},  // 12 not assigned
    {"CONST_NULL", 1},  // 13
    {"CONST_BOOL", 2},  // 14
    {"CONST_I1", 2},  // 15
    {"CONST_I2", 2},  // 16
    {"CONST_I", 2},  // 17
    {"CONST_L", 3},  // 18
    {"CONST_F", 2},  // 19
    {"CONST_D", 3},  // 20
    {"CONST_N", 2},  // 21
    {"CONST_STR", 2},  // 22
    {"CONST_UTFSTR", 2},  // 23
    {"CONST_GUID", 2},  // 24
    {"CONST_BIN", 2},  // 25
    {"CONST_BIT", 2},  // 26
    {"CONST_BLOB", 2},  // 27
    {"CONST_CLOB", 2},  // 28
    {"CONST_JSON", 2},  // 29
    {"CONST_XML", 2},  // 30
    {nullptr, 0},  // 31 not assigned
    {"LOAD_VAR", 2},  // 32
    {"LOAD_OBJ", 2},  // 33
    {"L_REF", 2},  // 34
    {"L_REF0", 1},  // 35
    {"L_REF_CLR", 2},  // 36
    {"PARA_REF", 2},  // 37
    {"CLOSE_CURSOR", 2},  // 38
    {nullptr, 0},  // 39 not assigned
    {"STO", 2},  // 40
    {"STO_NOPOP", 2},  // 41
    {"STO_N", 3},  // 42
    {"STO_STR", 3},  // 43
    {"STO_REC", 2},  // 44
    {"STO_BIN", 2},  // 45
    {"STO_BIT", 3},  // 46
    {"STO_VARBIT", 3},  // 47
    {"STO_LOB", 2},  // 48
    {"STO_OBJ", 2},  // 49
    {nullptr, 0},  // 50 not assigned
    {"TYPE_CONVERT", 5},  // 51
    {"CONST_CURSOR", 5},  // 52
    {"DYNA_CURSOR", 4},  // 53
    {"CURSOR_NEXT", 2},  // 54
    {"FETCH", 4},  // 55
    {"FETCH_REC", 3},  // 56
    {"FETCH_BULK", 4},  // 57
    {"FETCH_BULK_REC", 4},  // 58
    {"GET_CUR_ATTR", 3},  // 59
    {"GET_SQL_ATTR", 2},  // 60
    {nullptr, 0},  // 61 not assigned
    {nullptr, 0},  // 62 not assigned
    {nullptr, 0},  // 63 not assigned
    {"COALESCE_BOOL", 1},  // 64
    {"COALESCE_I1", 1},  // 65
    {"COALESCE_I2", 1},  // 66
    {"COALESCE_I", 1},  // 67
    {"COALESCE_L", 1},  // 68
    {"COALESCE_F", 1},  // 69
    {"COALESCE_D", 1},  // 70
    {"COALESCE_NUM", 1},  // 71
    {"COALESCE_STR", 1},  // 72
    {"MIN_BOOL", 1},  // 73
    {"MIN_I1", 1},  // 74
    {"MIN_I2", 1},  // 75
    {"MIN_I", 1},  // 76
    {"MIN_L", 1},  // 77
    {"MIN_F", 1},  // 78
    {"MIN_D", 1},  // 79
    {"MIN_NUM", 1},  // 80
    {"MIN_STR", 1},  // 81
    {"MAX_BOOL", 1},  // 82
    {"MAX_I1", 1},  // 83
    {"MAX_I2", 1},  // 84
    {"MAX_I", 1},  // 85
    {"MAX_L", 1},  // 86
    {"MAX_F", 1},  // 87
    {"MAX_D", 1},  // 88
    {"MAX_NUM", 1},  // 89
    {"MAX_STR", 1},  // 90
    {"RET", 2},  // 91
    {"RET_SELF", 2},  // 92
    {"RET_NULL", 2},  // 93
    {"ADD_I", 1},  // 94
    {"ADD_L", 1},  // 95
    {"ADD_F", 1},  // 96
    {"ADD_D", 1},  // 97
    {"ADD_N", 1},  // 98
    {"ADD_STR", 1},  // 99
    {"SUB_I", 1},  // 100
    {"SUB_L", 1},  // 101
    {"SUB_F", 1},  // 102
    {"SUB_D", 1},  // 103
    {"SUB_N", 1},  // 104
    {"MUL_I", 1},  // 105
    {"MUL_L", 1},  // 106
    {"MUL_F", 1},  // 107
    {"MUL_D", 1},  // 108
    {"MUL_N", 1},  // 109
    {"DIV_I", 1},  // 110
    {"DIV_L", 1},  // 111
    {"DIV_F", 1},  // 112
    {"DIV_D", 1},  // 113
    {"DIV_N", 1},  // 114
    {"MOD_I", 1},  // 115
    {"MOD_L", 1},  // 116
    {"NEG_I1", 1},  // 117
    {"NEG_I2", 1},  // 118
    {"NEG_I", 1},  // 119
    {"NEG_L", 1},  // 120
    {"NEG_F", 1},  // 121
    {"NEG_D", 1},  // 122
    {"NEG_N", 1},  // 123
    {"AND", 1},  // 124
    {"OR", 1},  // 125
    {"NOT", 1},  // 126
    {"CMPGI", 1},  // 127
    {"CMPGL", 1},  // 128
    {"CMPGF", 1},  // 129
    {"CMPGD", 1},  // 130
    {"CMPGN", 1},  // 131
    {"CMPGS", 1},  // 132
    {"CMPGBIT", 1},  // 133
    {"CMPLI", 1},  // 134
    {"CMPLL", 1},  // 135
    {"CMPLF", 1},  // 136
    {"CMPLD", 1},  // 137
    {"CMPLN", 1},  // 138
    {"CMPLS", 1},  // 139
    {"CMPLBIT", 1},  // 140
    {"CMPEI", 1},  // 141
    {"CMPEL", 1},  // 142
    {"CMPEF", 1},  // 143
    {"CMPED", 1},  // 144
    {"CMPEN", 1},  // 145
    {"CMPES", 1},  // 146
    {"CMPEBIT", 1},  // 147
    {"CMPNEI", 1},  // 148
    {"CMPNEL", 1},  // 149
    {"CMPNEF", 1},  // 150
    {"CMPNED", 1},  // 151
    {"CMPNEN", 1},  // 152
    {"CMPNES", 1},  // 153
    {"CMPNEBIT", 1},  // 154
    {"CMPGEI", 1},  // 155
    {"CMPGEL", 1},  // 156
    {"CMPGEF", 1},  // 157
    {"CMPGED", 1},  // 158
    {"CMPGEN", 1},  // 159
    {"CMPGES", 1},  // 160
    {"CMPGEBIT", 1},  // 161
    {"CMPLEI", 1},  // 162
    {"CMPLEL", 1},  // 163
    {"CMPLEF", 1},  // 164
    {"CMPLED", 1},  // 165
    {"CMPLEN", 1},  // 166
    {"CMPLES", 1},  // 167
    {"CMPLEBIT", 1},  // 168
    {"JTRUE", 3},  // 169
    {"CMPJGI1", 3},  // 170
    {"CMPJGI2", 3},  // 171
    {"CMPJGI", 3},  // 172
    {"CMPJGL", 3},  // 173
    {"CMPJGF", 3},  // 174
    {"CMPJGD", 3},  // 175
    {"CMPJGN", 3},  // 176
    {"CMPJGS", 3},  // 177
    {"CMPJGBIT", 3},  // 178
    {"CMPJGTZ", 3},  // 179
    {"CMPJGDTZ", 3},  // 180
    {"CMPJLI1", 3},  // 181
    {"CMPJLI2", 3},  // 182
    {"CMPJLI", 3},  // 183
    {"CMPJLL", 3},  // 184
    {"CMPJLF", 3},  // 185
    {"CMPJLD", 3},  // 186
    {"CMPJLN", 3},  // 187
    {"CMPJLS", 3},  // 188
    {"CMPJLBIT", 3},  // 189
    {"CMPJLTZ", 3},  // 190
    {"CMPJLDTZ", 3},  // 191
    {"CMPJEB", 3},  // 192
    {"CMPJEI1", 3},  // 193
    {"CMPJEI2", 3},  // 194
    {"CMPJEI", 3},  // 195
    {"CMPJEL", 3},  // 196
    {"CMPJEF", 3},  // 197
    {"CMPJED", 3},  // 198
    {"CMPJEN", 3},  // 199
    {"CMPJES", 3},  // 200
    {"CMPJEBIT", 3},  // 201
    {"CMPJETZ", 3},  // 202
    {"CMPJEDTZ", 3},  // 203
    {"CMPJELOB", 3},  // 204
    {"CMPJEGUID", 3},  // 205
    {"CMPJEUDT", 3},  // 206
    {"CMPJNEB", 3},  // 207
    {"CMPJNEI1", 3},  // 208
    {"CMPJNEI2", 3},  // 209
    {"CMPJNEI", 3},  // 210
    {"CMPJNEL", 3},  // 211
    {"CMPJNEF", 3},  // 212
    {"CMPJNED", 3},  // 213
    {"CMPJNEN", 3},  // 214
    {"CMPJNES", 3},  // 215
    {"CMPJNEBIT", 3},  // 216
    {"CMPJNETZ", 3},  // 217
    {"CMPJNEDTZ", 3},  // 218
    {"CMPJNELOB", 3},  // 219
    {"CMPJNEGUID", 3},  // 220
    {"CMPJNEUDT", 3},  // 221
    {"CMPJGEI1", 3},  // 222
    {"CMPJGEI2", 3},  // 223
    {"CMPJGEI", 3},  // 224
    {"CMPJGEL", 3},  // 225
    {"CMPJGEF", 3},  // 226
    {"CMPJGED", 3},  // 227
    {"CMPJGEN", 3},  // 228
    {"CMPJGES", 3},  // 229
    {"CMPJGEBIT", 3},  // 230
    {"CMPJGETZ", 3},  // 231
    {"CMPJGEDTZ", 3},  // 232
    {"CMPJLEI1", 3},  // 233
    {"CMPJLEI2", 3},  // 234
    {"CMPJLEI", 3},  // 235
    {"CMPJLEL", 3},  // 236
    {"CMPJLEF", 3},  // 237
    {"CMPJLED", 3},  // 238
    {"CMPJLEN", 3},  // 239
    {"CMPJLES", 3},  // 240
    {"CMPJLEBIT", 3},  // 241
    {"CMPJLETZ", 3},  // 242
    {"CMPJLEDTZ", 3},  // 243
    {"JZ", 2},  // 244
    {nullptr, 0},  // 245 not assigned
    {nullptr, 0},  // 246 not assigned
    {nullptr, 0},  // 247 not assigned
    {nullptr, 0},  // 248 not assigned
    {nullptr, 0},  // 249 not assigned
    {nullptr, 0},  // 250 not assigned
    {nullptr, 0},  // 251 not assigned
    {nullptr, 0},  // 252 not assigned
    {"JMP", 2},  // 253
    {"CONST_DML", 3},  // 254
    {"DYNA_DML", 2},  // 255
    {"FREE_DML", 2},  // 256
    {"EXE_DML", 3},  // 257
    {"EXE_DML_INTO", 4},  // 258
    {"EXE_DML_REC", 4},  // 259
    {"EXE_DML_BULK", 4},  // 260
    {"EXE_DML_BULK_REC", 4},  // 261
    {nullptr, 0},  // 262 not assigned
    {"DYNA_SQL", 2},  // 263
    {nullptr, 0},  // 264 not assigned
    {"DYNA_UTFSQL", 1},  // 265
    {"DYNSQL_INTO", 3},  // 266
    {nullptr, 0},  // 267 not assigned
    {"DYNSQL_INTO_REC", 3},  // 268
    {"DYNSQL_BULK", 4},  // 269
    {"DYNSQL_BULK_REC", 4},  // 270
    {"PACK_CALL", 3},  // 271
    {"CALL", 3},  // 272
    {nullptr, 0},  // 273 not assigned
    {"LCALL", 3},  // 274
    {"SYS_ARG_TYPES", 2},  // 275
    {"SYS_CALL", 5},  // 276
    {nullptr, 0},  // 277 not assigned
    {"POP", 1},  // 278
    {"GOTO", 3},  // 279
    {"REP", 2},  // 280
    {"IF NULL", 3},  // 281
    {"IF NULL (NO POP)", 3},  // 282
    {"IF NOTNULL", 3},  // 283
    {"IF_IS", 4},  // 284
    {"ADJ_SP", 3},  // 285
    {"INC_I", 2},  // 286
    {"DEC_I", 2},  // 287
    {"INC_L", 2},  // 288
    {"DEC_L", 2},  // 289
    {"SUB_LINK", 6},  // 290
    {"TEST IN", 3},  // 291
    {"TEST_NOT_IN", 3},  // 292
    {"TEST_BETWEEN", 3},  // 293
    {"TEST_NOT_BETWEEN", 3},  // 294
    {nullptr, 0},  // 295 not assigned
    {"JSON_VALUE", 1},  // 296
    {"MEMBER_OF", 1},  // 297
    {"PIPE_ROW", PL_OP_VARIABLE},  // 298
    {"INIT_TAB", 3},  // 299
    {"INIT_ITAB", 4},  // 300
    {"INIT_REC", 3},  // 301
    {"INIT_OBJECT", 3},  // 302
    {"INIT_VARRAY", 4},  // 303
    {"BUILD_TAB", 3},  // 304
    {"BUILD_ITAB", 4},  // 305
    {"BUILD_REC", 2},  // 306
    {"BUILD_OBJCET", 2},  // 307
    {"BUILD_VARRAY", 4},  // 308
    {"NEW_REC", 2},  // 309
    {"NEW_OBJ", 2},  // 310
    {"TAB_COUNT", 1},  // 311
    {"TAB_FIRST", 1},  // 312
    {"TAB_FIRST_AT", 1},  // 313
    {"TAB_LAST", 1},  // 314
    {"TAB_NEXT", 1},  // 315
    {"TAB_PREV", 1},  // 316
    {"ITAB_COUNT", 1},  // 317
    {"ITAB_FIRST", 1},  // 318
    {"ITAB_FIRST_AT", 1},  // 319
    {"ITAB_LAST", 1},  // 320
    {"ITAB_NEXT", 1},  // 321
    {"ITAB_PREV", 1},  // 322
    {"VARRAY_COUNT", 1},  // 323
    {"VARRAY_FIRST", 1},  // 324
    {"VARRAY_FIRST_AT", 1},  // 325
    {"VARRAY_LAST", 1},  // 326
    {"VARRAY_NEXT", 1},  // 327
    {"VARRAY_PREV", 1},  // 328
    {"GET_VAR_PTR", 2},  // 329
    {"GET_TAB_MEMBER_PTR", 1},  // 330
    {"GET_ITAB_MEMBER_PTR", 1},  // 331
    {"GET_VARRAY_MEMBER_PTR", 1},  // 332
    {"GET_REC_MEMBER_PTR", 2},  // 333
    {"GET_OBJ_MEMBER_PTR", 2},  // 334
    {"GET_TAB_MEMBER", 1},  // 335
    {"SET_TAB_MEMBER", 2},  // 336
    {"GET_ITAB_MEMBER", 1},  // 337
    {"GET_ITAB_REC_MEMBER", 2},  // 338
    {"GET_ITAB_OBJ_MEMBER", 2},  // 339
    {"GET_ITAB_VARRAY_MEMBER", 3},  // 340
    {"GET_ITAB_TAB_MEMBER", 2},  // 341
    {"GET_ITAB_ITAB_MEMBER", 3},  // 342
    {"GET_ITAB_UDT_MEMBER", 1},  // 343
    {"SET_ITAB_MEMBER", 1},  // 344
    {"GET_UDT_ITAB_MEMBER", 3},  // 345
    {"GET_VARRAY_MEMBER", 1},  // 346
    {"SET_VARRAY_MEMBER", 2},  // 347
    {"GET_REC_MEMBER", 2},  // 348
    {"SET_REC_MEMBER", 2},  // 349
    {"GET_OBJ_MEMBER", 2},  // 350
    {"SET_OBJ_MEMBER", 3},  // 351
    {nullptr, 0},  // 352 not assigned
    {nullptr, 0},  // 353 not assigned
    {"SET_PARAM", 3},  // 354
    {"DEL_TAB_MEMBER", 1},  // 355
    {"DEL_TAB_MEMBER1", 1},  // 356
    {"DEL_TAB_MEMBER2", 1},  // 357
    {"TAB_MEMBER_EXIST", 1},  // 358
    {"APPEND_TAB", 1},  // 359
    {"APPEND_TAB_R", 2},  // 360
    {"APPEND_TAB_N", 1},  // 361
    {"APPEND_TAB_N_COPY", 1},  // 362
    {"APPEND_TAB_NR", 2},  // 363
    {"APPEND_TAB_NR_COPY", 2},  // 364
    {"APPEND_TAB_OBJ", 2},  // 365
    {"APPEND_TAB_NOBJ", 2},  // 366
    {"APPEND_TAB_NOBJ_COPY", 2},  // 367
    {"TAB_LIMIT", 1},  // 368
    {"ITAB_LIMIT", 1},  // 369
    {"TRIM_TAB", 1},  // 370
    {"TRIM_TAB_N", 1},  // 371
    {"DEL_ITAB_MEMBER", 1},  // 372
    {"DEL_ITAB_MEMBER1", 1},  // 373
    {"DEL_ITAB_MEMBER2", 1},  // 374
    {"ITAB_MEMBER_EXIST", 1},  // 375
    {"DEL_VARRAY_MEMBER", 1},  // 376
    {"VARRAY_MEMBER_EXIST", 1},  // 377
    {"APPEND_VARRAY", 1},  // 378
    {"APPEND_VARRAY_R", 2},  // 379
    {"APPEND_VARRAY_N", 1},  // 380
    {"APPEND_VARRAY_N_COPY", 1},  // 381
    {"APPEND_VARRAY_NR", 2},  // 382
    {"APPEND_VARRAY_NR_COPY", 2},  // 383
    {"APPEND_VARRAY_OBJ", 2},  // 384
    {"APPEND_VARRAY_NOBJ", 2},  // 385
    {"APPEND_VARRAY_NOBJ_COPY", 2},  // 386
    {"VARRAY_LIMIT", 1},  // 387
    {"TRIM_VARRAY", 1},  // 388
    {"TRIM_VARRAY_N", 1},  // 389
    {"SET_SESS_VAR", 1},  // 390
    {"GET_SESS_VAR", 1},  // 391
    {"BUILD_ARRAY", 10},  // 392
    {"CONST_LOB", 2},  // 393
    {"ARRAY_MEMBER_TYPE_CONVERT", 7},  // 394
    {"THROW", 2},  // 395
    {nullptr, 0},  // 396 not assigned
    {nullptr, 0},  // 397 not assigned
    {"END_CODE_SEGMENT", 1},  // 398
};

// Looks an opcode up by direct indexing and folds the two ways of being unknown, out of range and
// unassigned, into one null result, so a caller has a single test to make before reading the name
// or length. For example, 51 gives TYPE_CONVERT with 5 words, while -1, 12 and PL_OP_COUNT all
// give null. The answer says only that the number has a row in the table; it does not tell whether
// an interpreter step handles that instruction.
const PlOpInfo* pl_op_info(int32_t op) {
    // The order of the tests matters: both range checks must come before the name is read, since
    // || stops at the first true operand and a bad number would otherwise index outside the array.
    // op is signed, so the negative check is needed as well as the upper one. The name, not the
    // length, marks a row as assigned. Unassigned rows carry length 0, and a loop that steps
    // through code by that length would never advance, which is why they are answered with null
    // instead of a row.
    if (op < 0 || op >= PL_OP_COUNT || !pl_op_tab[op].name) return nullptr;
    // The result points into the constant table itself, so it stays valid for the whole run, must
    // not be freed, and is the same pointer for the same opcode. A caller stepping through code
    // can add the length to its index: CONST_L at index 10 has 3 words, the opcode and the two
    // halves of a 64-bit value, so the next instruction starts at 13. PIPE_ROW is the exception:
    // its length is the marker PL_OP_VARIABLE, which has to be tested for before any such addition
    // because that instruction has no fixed size.
    return &pl_op_tab[op];
}

// The reverse of pl_op_info: finds the opcode whose table name equals the given text. The match is
// exact, including case, spaces and punctuation, so "STO_N" gives 42 but "sto_n" gives -1, and
// "TEST IN" is found with its space while "TEST_NOT_IN" needs its underscores. Changing a name in
// the table therefore changes what this function accepts. name must be a zero-terminated string
// and not null, because it goes straight to strcmp.
int32_t pl_op_by_name(const char* name) {
    // A plain scan in opcode order, so the cost grows with the opcode's position, and an unknown
    // name is compared with every assigned row before the search gives up. Should two rows ever
    // carry the same name, the lower number would win and the higher could not be reached by name.
    // Unassigned rows have to be skipped before the comparison, since strcmp on their null name is
    // undefined behaviour; "CONST_NULL", for instance, passes over row 12 on its way to 13.
    for (int32_t op = 0; op < PL_OP_COUNT; op++)
        if (pl_op_tab[op].name && strcmp(pl_op_tab[op].name, name) == 0) return op;
    // Failure has to be negative because 0 is a real opcode, NULLOP; a caller that tests the
    // result for zero or as a truth value would confuse the two. Passing -1 on to pl_op_info gives
    // null, so the two lookups can be chained with one check at the end.
    return -1;
}
