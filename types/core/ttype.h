// Data-type numbers, type descriptors and the argument block of built-ins.
//
// TypeID ranges: 1..79 built-in scalar types (0 is no type); 10000 + T the
// array of built-in T (T <= 79); 1001 object, 1002/1003/1011 records, 1004
// varray, 1005 nested table, 1006 index-by table, 1007 declared cursor, 1008
// REF CURSOR, 1009/1010 %ROWTYPE/%TYPE references; numbers above 1013 outside
// 10000..19999 are user-defined types by catalog object id.
//
// A descriptor (TType) is built zeroed by one constructor per type in the type
// units and registered at boot by init_dtype_tab; every routine slot a type
// does not fill stays null. Descriptors never change after boot and are read
// by every thread without locks.
#pragma once

#include <cstdint>

#include "types/core/lmvar.h"

struct DBC;
struct CharSet;
struct MemCtx;
struct List;
struct XString;

typedef int32_t TypeID;

enum : TypeID {
    TYPE_NONE = 0,
    TYPE_NULL = 1,
    TYPE_BOOL = 2,
    TYPE_I1 = 3,
    TYPE_I2 = 4,
    TYPE_I4 = 5,
    TYPE_I8 = 6,
    TYPE_NUM = 7,
    TYPE_R4 = 8,
    TYPE_R8 = 9,
    TYPE_DATE = 10,
    TYPE_TIME = 11,
    TYPE_TIMEZ = 12,
    TYPE_DATETIME = 13,
    TYPE_DATETIMEZ = 14,
    TYPE_TL_Y = 15,    // INTERVAL YEAR
    TYPE_TL_Y2M = 16,  // INTERVAL YEAR TO MONTH
    TYPE_TL_MON = 17,  // INTERVAL MONTH
    TYPE_TL_D = 18,    // INTERVAL DAY
    TYPE_TL_D2H = 19,
    TYPE_TL_H = 20,
    TYPE_TL_D2M = 21,
    TYPE_TL_H2M = 22,
    TYPE_TL_MI = 23,
    TYPE_TL_D2S = 24,
    TYPE_TL_H2S = 25,
    TYPE_TL_M2S = 26,
    TYPE_TL_S = 27,
    TYPE_ROWVER = 28,
    TYPE_GUID = 29,
    TYPE_CHAR = 30,
    TYPE_CLOB = 32,
    TYPE_BIN = 33,
    TYPE_BLOB = 34,
    TYPE_STREAM = 44,
    TYPE_ROWID = 45,
    TYPE_JSON = 47,
    TYPE_POINT = 48,
    TYPE_LSEG = 49,
    TYPE_LINE = 50,
    TYPE_BOX = 51,
    TYPE_PATH = 52,
    TYPE_POLYGON = 53,
    TYPE_CIRCLE = 54,
    TYPE_BIT = 62,
    TYPE_VARBIT = 63,
    TYPE_XML = 64,
    TYPE_ARRAY = 65,

    TYPE_OBJECT = 1001,
    TYPE_RECORD = 1002,
    TYPE_RECORD_DECL = 1003,
    TYPE_VARRAY = 1004,
    TYPE_NESTED_TAB = 1005,
    TYPE_INDEX_TAB = 1006,
    TYPE_CURSOR = 1007,
    TYPE_REFCUR = 1008,
    TYPE_ROWTYPE_REF = 1009,
    TYPE_COLTYPE_REF = 1010,
    TYPE_CURSOR_ROW = 1011,

    TYPE_ARR_BASE = 10000,  // 10000 + T: array of T
};

enum { SYS_TYPE_NUM = 80 };

inline bool is_array_type(TypeID t) { return t >= 10000 && t <= 19999; }

// Argument block of a built-in call: argc cells at args, their analysed types.
struct SysFuncArgs {
    int32_t argc;
    TypeID* types;
    LMVar* args;
};

// Handler forms.
typedef void (*SysFunc)(SysFuncArgs* args, LMVar* result);
// Comparator on data addresses (null = NULL, sorts after every value): -1, 0, 1.
typedef int (*CmpFunc)(const void* a, int a_len, const void* b, int b_len);
// Casts and the in/out slots: source cell, target modifier, result cell.
typedef void (*CastFunc)(LMVar* src, int typmod, LMVar* result);
// Writes a value into a client reply.
typedef void (*OutputFunc)(LMVar* value, DBC* session);
// Parses length bytes of imported text (first int unused by built-in types).
typedef void (*ImportFunc)(char* text, int unused, int length, int mode, LMVar* result);
// Appends the text of the stored value at cursor to out; advances cursor.
typedef void (*ModifyFunc)(XString& out, char*& cursor, int length);
// Rebuilds a value from length stored bytes.
typedef void (*RestoreFunc)(char* data, LMVar* result, int length, CharSet* charset);

struct TType {
    int32_t tag;          // NodeTag: 0 for built-in scalar and array descriptors
    const char* name;     // SQL name: "INTEGER", "INTEGER[]"
    TypeID base_type;     // 65 for arrays, 34 for PATH and POLYGON, else 0
    TypeID type_id;
    int32_t length;       // fixed storage length, -1 variable
    uint8_t is_lob;       // values held as 16-byte LOB descriptors
    CmpFunc cmp;
    OutputFunc output;
    CastFunc in;
    CastFunc out;
    ImportFunc import;
    ModifyFunc modify;
    RestoreFunc restore;
    char delim;               // arrays: element delimiter ','
    CastFunc cast_from_text;  // arrays: cast from CHAR text
};

// A type with its modifier (-1 none; NUMERIC precision << 16 | scale; CHAR
// length; BIT length in bits; intervals leading precision << 16 | fraction).
struct DType {
    TypeID type_id;
    TType* type;
    int32_t typmod;
};

// A type constructor: builds a zeroed descriptor in mem and fills it.
typedef TType* (*TypeMaker)(MemCtx* mem);

// Allocates a zeroed built-in descriptor in mem (for the constructors).
TType* new_sys_type(MemCtx* mem, TypeID id, const char* name, int32_t length);

// Descriptor tables, filled by init_dtype_tab.
extern TType* sys_dtypes[SYS_TYPE_NUM];
extern TType* sys_arr_dtypes[SYS_TYPE_NUM];

// Named descriptors (null until their family is registered).
extern TType *SysTypeNull, *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8,
    *SysTypeR4, *SysTypeR8, *SysTypeNum, *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob,
    *SysTypeDate, *SysTypeTime, *SysTypeTz, *SysTypeDt, *SysTypeDtz, *SysTypeY, *SysTypeMon,
    *SysTypeD, *SysTypeH, *SysTypeMi, *SysTypeS, *SysTypeY2M, *SysTypeD2H, *SysTypeD2M,
    *SysTypeD2S, *SysTypeH2M, *SysTypeH2S, *SysTypeM2S, *SysTypeRowver, *SysTypeGUID,
    *SysTypeRowID, *SysTypeJson, *SysTypeXML, *SysTypePoint, *SysTypeLseg, *SysTypeLine,
    *SysTypeBox, *SysTypePath, *SysTypePolygon, *SysTypeBit, *SysTypeVarBit, *SysTypeCircle,
    *SysTypeArray, *SysTypeStream, *SysTypeRefCur;
extern TType *SysTypeNullArr, *SysTypeI1Arr, *SysTypeI2Arr, *SysTypeI4Arr, *SysTypeI8Arr,
    *SysTypeNumArr, *SysTypeR4Arr, *SysTypeR8Arr, *SysTypeDateArr, *SysTypeTimeArr,
    *SysTypeTzArr, *SysTypeDtArr, *SysTypeDtzArr, *SysTypeYArr, *SysTypeY2MArr, *SysTypeMonArr,
    *SysTypeDArr, *SysTypeD2HArr, *SysTypeHArr, *SysTypeD2MArr, *SysTypeH2MArr, *SysTypeMiArr,
    *SysTypeD2SArr, *SysTypeH2SArr, *SysTypeM2SArr, *SysTypeSArr, *SysTypeCharArr,
    *SysTypeClobArr, *SysTypeBlobArr, *SysTypePointArr, *SysTypeLsegArr, *SysTypeLineArr,
    *SysTypeBoxArr, *SysTypePathArr, *SysTypePolygonArr, *SysTypeCircleArr, *SysTypeXMLArr;

// Builds every registered family's descriptors in cata_mem and fills the
// tables; a descriptor without import, modify or restore raises 1390, 1395 or
// 1399 naming the type. Then makes the ref-cursor descriptor and registers the
// stream descriptor (44) last.
void init_dtype_tab();

// Number to descriptor: bit 15 of numbers up to 0xFFFF is ignored; 1..79 the
// built-in table, 1008 the ref cursor, 10000..10079 arrays, numbers above 1013
// user-defined types; null otherwise.
TType* get_type(TypeID n);
// Name to descriptor, in this order: the scalar slots (catalog case rule; ""
// is the stream type), the generic "record" and "table" (new descriptors in
// the current context; any case when catalog names are case-insensitive,
// else lower case only), for threads serving a session the user-defined type
// of that name and then the types declared in the block being compiled, the
// array slots ("INTEGER[]"), and TIMESTAMP (DATETIME) / TIMESTAMP ... WITH
// (DATETIME WITH TIME ZONE) for names starting with a capital T. Null
// otherwise.
TType* get_type(const char* name);
// The array type of an element name ("INTEGER" gives INTEGER[]; the
// TIMESTAMP forms give DATETIME[] and DATETIME WITH TIME ZONE[]); null for
// none or for an element name over 269 bytes.
TType* get_arr_type(const char* element_name);
// 2..79 from the table, the NULL type for any other number.
TType* get_sys_type(int n);
// A scalar slot by name under the catalog case rule ("" finds the stream
// type), or null.
TType* get_sys_type(const char* name);

// Name comparison of the registries (signed bytes, a prefix sorts first);
// fold: ASCII letters compared in upper case. Callers pass the catalog case
// rule g_cata_caps (runtime/config.h) where the rule applies.
int name_cmp(const char* a, const char* b, bool fold);
