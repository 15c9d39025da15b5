// Descriptor tables, the number and name look-ups and the boot registration
// of every family's type descriptors.
//
// Name look-ups are linear scans over the 80 slots with the catalog case
// rule: no hashing and no allocation, except the generic record and table
// descriptors, which are new on every call.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "procedural/compiler.h"
#include "procedural/pl_objects.h"
#include "types/core/ttype.h"

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/registry.h"
#include "types/core/registry_int.h"
#include "procedural/compiler.h"
#include "types/core/seams.h"
#include "types/core/udt.h"
#include "types/array/udt_pack.h"
#include "runtime/thd.h"
#include "memory/xstring.h"
#include <cstring>

TType* sys_dtypes[SYS_TYPE_NUM];
TType* sys_arr_dtypes[SYS_TYPE_NUM];

TType *SysTypeNull, *SysTypeBool, *SysTypeI1, *SysTypeI2, *SysTypeI4, *SysTypeI8, *SysTypeR4,
    *SysTypeR8, *SysTypeNum, *SysTypeChar, *SysTypeClob, *SysTypeBin, *SysTypeBlob, *SysTypeDate,
    *SysTypeTime, *SysTypeTz, *SysTypeDt, *SysTypeDtz, *SysTypeY, *SysTypeMon, *SysTypeD,
    *SysTypeH, *SysTypeMi, *SysTypeS, *SysTypeY2M, *SysTypeD2H, *SysTypeD2M, *SysTypeD2S,
    *SysTypeH2M, *SysTypeH2S, *SysTypeM2S, *SysTypeRowver, *SysTypeGUID, *SysTypeRowID,
    *SysTypeJson, *SysTypeXML, *SysTypePoint, *SysTypeLseg, *SysTypeLine, *SysTypeBox,
    *SysTypePath, *SysTypePolygon, *SysTypeBit, *SysTypeVarBit, *SysTypeCircle, *SysTypeArray,
    *SysTypeStream, *SysTypeRefCur;
TType *SysTypeNullArr, *SysTypeI1Arr, *SysTypeI2Arr, *SysTypeI4Arr, *SysTypeI8Arr,
    *SysTypeNumArr, *SysTypeR4Arr, *SysTypeR8Arr, *SysTypeDateArr, *SysTypeTimeArr, *SysTypeTzArr,
    *SysTypeDtArr, *SysTypeDtzArr, *SysTypeYArr, *SysTypeY2MArr, *SysTypeMonArr, *SysTypeDArr,
    *SysTypeD2HArr, *SysTypeHArr, *SysTypeD2MArr, *SysTypeH2MArr, *SysTypeMiArr, *SysTypeD2SArr,
    *SysTypeH2SArr, *SysTypeM2SArr, *SysTypeSArr, *SysTypeCharArr, *SysTypeClobArr,
    *SysTypeBlobArr, *SysTypePointArr, *SysTypeLsegArr, *SysTypeLineArr, *SysTypeBoxArr,
    *SysTypePathArr, *SysTypePolygonArr, *SysTypeCircleArr, *SysTypeXMLArr;

namespace {

struct NamedType {
    TypeID id;
    TType** slot;
};

const NamedType named_scalars[] = {
    {TYPE_NULL, &SysTypeNull}, {TYPE_BOOL, &SysTypeBool}, {TYPE_I1, &SysTypeI1},
    {TYPE_I2, &SysTypeI2}, {TYPE_I4, &SysTypeI4}, {TYPE_I8, &SysTypeI8},
    {TYPE_NUM, &SysTypeNum}, {TYPE_R4, &SysTypeR4}, {TYPE_R8, &SysTypeR8},
    {TYPE_DATE, &SysTypeDate}, {TYPE_TIME, &SysTypeTime}, {TYPE_TIMEZ, &SysTypeTz},
    {TYPE_DATETIME, &SysTypeDt}, {TYPE_DATETIMEZ, &SysTypeDtz}, {TYPE_TL_Y, &SysTypeY},
    {TYPE_TL_Y2M, &SysTypeY2M}, {TYPE_TL_MON, &SysTypeMon}, {TYPE_TL_D, &SysTypeD},
    {TYPE_TL_D2H, &SysTypeD2H}, {TYPE_TL_H, &SysTypeH}, {TYPE_TL_D2M, &SysTypeD2M},
    {TYPE_TL_H2M, &SysTypeH2M}, {TYPE_TL_MI, &SysTypeMi}, {TYPE_TL_D2S, &SysTypeD2S},
    {TYPE_TL_H2S, &SysTypeH2S}, {TYPE_TL_M2S, &SysTypeM2S}, {TYPE_TL_S, &SysTypeS},
    {TYPE_ROWVER, &SysTypeRowver}, {TYPE_GUID, &SysTypeGUID}, {TYPE_CHAR, &SysTypeChar},
    {TYPE_CLOB, &SysTypeClob}, {TYPE_BIN, &SysTypeBin}, {TYPE_BLOB, &SysTypeBlob},
    {TYPE_STREAM, &SysTypeStream}, {TYPE_ROWID, &SysTypeRowID}, {TYPE_JSON, &SysTypeJson},
    {TYPE_POINT, &SysTypePoint}, {TYPE_LSEG, &SysTypeLseg}, {TYPE_LINE, &SysTypeLine},
    {TYPE_BOX, &SysTypeBox}, {TYPE_PATH, &SysTypePath}, {TYPE_POLYGON, &SysTypePolygon},
    {TYPE_CIRCLE, &SysTypeCircle}, {TYPE_BIT, &SysTypeBit}, {TYPE_VARBIT, &SysTypeVarBit},
    {TYPE_XML, &SysTypeXML}, {TYPE_ARRAY, &SysTypeArray},
};

// Indexed by element type.
const NamedType named_arrays[] = {
    {TYPE_NULL, &SysTypeNullArr}, {TYPE_I1, &SysTypeI1Arr}, {TYPE_I2, &SysTypeI2Arr},
    {TYPE_I4, &SysTypeI4Arr}, {TYPE_I8, &SysTypeI8Arr}, {TYPE_NUM, &SysTypeNumArr},
    {TYPE_R4, &SysTypeR4Arr}, {TYPE_R8, &SysTypeR8Arr}, {TYPE_DATE, &SysTypeDateArr},
    {TYPE_TIME, &SysTypeTimeArr}, {TYPE_TIMEZ, &SysTypeTzArr}, {TYPE_DATETIME, &SysTypeDtArr},
    {TYPE_DATETIMEZ, &SysTypeDtzArr}, {TYPE_TL_Y, &SysTypeYArr}, {TYPE_TL_Y2M, &SysTypeY2MArr},
    {TYPE_TL_MON, &SysTypeMonArr}, {TYPE_TL_D, &SysTypeDArr}, {TYPE_TL_D2H, &SysTypeD2HArr},
    {TYPE_TL_H, &SysTypeHArr}, {TYPE_TL_D2M, &SysTypeD2MArr}, {TYPE_TL_H2M, &SysTypeH2MArr},
    {TYPE_TL_MI, &SysTypeMiArr}, {TYPE_TL_D2S, &SysTypeD2SArr}, {TYPE_TL_H2S, &SysTypeH2SArr},
    {TYPE_TL_M2S, &SysTypeM2SArr}, {TYPE_TL_S, &SysTypeSArr}, {TYPE_CHAR, &SysTypeCharArr},
    {TYPE_CLOB, &SysTypeClobArr}, {TYPE_BLOB, &SysTypeBlobArr}, {TYPE_POINT, &SysTypePointArr},
    {TYPE_LSEG, &SysTypeLsegArr}, {TYPE_LINE, &SysTypeLineArr}, {TYPE_BOX, &SysTypeBoxArr},
    {TYPE_PATH, &SysTypePathArr}, {TYPE_POLYGON, &SysTypePolygonArr},
    {TYPE_CIRCLE, &SysTypeCircleArr}, {TYPE_XML, &SysTypeXMLArr},
};

inline int up(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The catalog case rule: equal lengths and bytes, ASCII letters folded to
// upper case when catalog names are case-insensitive.
inline bool cata_name_eq(const char* a, const char* b, bool fold) { return name_cmp(a, b, fold) == 0; }

// The first byte is compared before the whole name: most slots differ there.
TType* scan_slots(TType* const* slots, const char* name, bool fold) {
    int first = fold ? up((unsigned char)name[0]) : (unsigned char)name[0];
    for (int i = 0; i < SYS_TYPE_NUM; i++) {
        TType* t = slots[i];
        if (!t || !t->name) continue;
        int c = (unsigned char)t->name[0];
        if ((fold ? up(c) : c) == first && cata_name_eq(t->name, name, fold)) return t;
    }
    return nullptr;
}

// ASCII case-insensitive prefix test.
bool iprefix(const char* s, const char* word) {
    for (; *word; s++, word++)
        if (up((unsigned char)*s) != *word) return false;
    return true;
}

// TIMESTAMP names: "TIMESTAMP" (any case after the capital T) is DATETIME; a
// name beginning with TIMESTAMP whose characters 11 to 14 are WITH is
// DATETIME WITH TIME ZONE. 0 when the name is neither.
TypeID timestamp_form(const char* name) {
    if (name[0] != 'T' || !iprefix(name, "TIMESTAMP")) return 0;
    if (!name[9]) return TYPE_DATETIME;
    if (iprefix(name + 10, "WITH")) return TYPE_DATETIMEZ;
    return 0;
}

void check_handlers(TType* t) {
    if (!t->import) lm_raise(3, ERR_TAB_NO_IMPORT, t->name);    // 类型%s未支持导入
    if (!t->modify) lm_raise(3, ERR_TAB_NO_MODIFY, t->name);    // 类型%s未支持变更记载
    if (!t->restore) lm_raise(3, ERR_TAB_NO_RESTORE, t->name);  // 类型%s未支持备份恢复的恢复功能
}

}  // namespace

// The stream descriptor (44): its values are skipped, never read.
void type_import_none(char*, int, int, int, LMVar*) {}
void stream_modify(XString&, char*& cursor, int length) { cursor += length; }
void stream_restore(char*, LMVar* result, int, CharSet*) { SetNull(result); }

int name_cmp(const char* a, const char* b, bool fold) {
    for (;; a++, b++) {
        int ca = (signed char)*a, cb = (signed char)*b;
        if (fold) {
            ca = up(ca);
            cb = up(cb);
        }
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

TType* new_sys_type(MemCtx* mem, TypeID id, const char* name, int32_t length) {
    TType* t = (TType*)mc_alloc0(mem, sizeof(TType));
    t->type_id = id;
    t->name = name;
    t->length = length;
    return t;
}

void init_dtype_tab() {
    memset(sys_dtypes, 0, sizeof sys_dtypes);
    memset(sys_arr_dtypes, 0, sizeof sys_arr_dtypes);
    for (int f = 0; f < family_count(); f++) {
        const TypeFamily* fam = g_families[f];
        for (int i = 0; i < fam->maker_num; i++) {
            TType* t = fam->makers[i](cata_mem);
            check_handlers(t);
            if (t->type_id > 0 && t->type_id < SYS_TYPE_NUM) {
                sys_dtypes[t->type_id] = t;
            } else if (is_array_type(t->type_id) && t->type_id - TYPE_ARR_BASE < SYS_TYPE_NUM) {
                sys_arr_dtypes[t->type_id - TYPE_ARR_BASE] = t;
            }
        }
    }
    SysTypeRefCur = new_sys_type(cata_mem, TYPE_REFCUR, "REFCUR", 0);
    SysTypeRefCur->tag = 15;
    TType* s = new_sys_type(cata_mem, TYPE_STREAM, "", 0);
    s->import = type_import_none;
    s->modify = stream_modify;
    s->restore = stream_restore;
    check_handlers(s);
    sys_dtypes[TYPE_STREAM] = s;
    for (const NamedType& n : named_scalars) *n.slot = sys_dtypes[n.id];
    for (const NamedType& n : named_arrays) *n.slot = sys_arr_dtypes[n.id];
}

TType* get_type(TypeID n) {
    if (n >= 0 && n <= 0xFFFF) n &= ~0x8000;
    if (n >= 1 && n < SYS_TYPE_NUM) return sys_dtypes[n];
    if (n == TYPE_REFCUR) return SysTypeRefCur;
    if (n <= 1013) return nullptr;
    if (n >= 10000 && n <= 19999) return n - 10000 < SYS_TYPE_NUM ? sys_arr_dtypes[n - 10000] : nullptr;
    // Harmless when absent: CREATE TYPE is refused, so no number names a user-defined type.
    TType* (*by_id)(int32_t, int32_t) = get_udt;
    return by_id ? by_id(n, 0) : nullptr;
}

TType* get_sys_type(int n) {
    if (n >= 2 && n < SYS_TYPE_NUM) return sys_dtypes[n];
    return SysTypeNull;
}

TType* get_sys_type(const char* name) {
    if (!name) return nullptr;
    return scan_slots(sys_dtypes, name, g_cata_caps != 0);
}

// The generic record: an object-layout node with no attributes; the generic
// table: a collection of generic records. New on every call, in the current
// context.
static TType* generic_record() {
    TObject* t = (TObject*)mc_alloc0(curr_mem(), sizeof(TObject));
    t->tag = 11;
    // Harmless when absent: no record or table value is ever made for a client without the procedural objects.
    t->output = udt_output;
    return t;
}

static TType* generic_table() {
    TTable* t = (TTable*)mc_alloc0(curr_mem(), sizeof(TTable));
    t->tag = 13;
    t->output = udt_output;
    t->elem = generic_record();
    return t;
}

TType* get_type(const char* name) {
    if (!name) return nullptr;
    bool fold = g_cata_caps != 0;
    if (TType* t = scan_slots(sys_dtypes, name, fold)) return t;
    if (fold ? cata_name_eq(name, "RECORD", true) : !strcmp(name, "record")) return generic_record();
    if (fold ? cata_name_eq(name, "TABLE", true) : !strcmp(name, "table")) return generic_table();
    Thd* thd = curr_thd();
    if (thd && thd->dbc) {
        // Harmless when absent: CREATE TYPE is refused and no block is compiled, so no user-defined or local type
        // has the name.
        TType* (*by_name)(int, int, const char*, LockT) = get_udt;
        if (by_name)
            if (TType* t = by_name(thd->db_id, -1, name, (LockT)1)) return t;  // shared lock
        if (TType* t = get_local_type(name)) return t;
    }
    if (TType* t = scan_slots(sys_arr_dtypes, name, fold)) return t;
    if (TypeID ts = timestamp_form(name)) return sys_dtypes[ts];
    return nullptr;
}

TType* get_arr_type(const char* element_name) {
    if (!element_name) return nullptr;
    size_t n = strlen(element_name);
    // The composed name fits 272 bytes; a longer element name names no type.
    char composed[272];
    if (n > sizeof composed - 3) return nullptr;
    memcpy(composed, element_name, n);
    memcpy(composed + n, "[]", 3);
    if (TType* t = scan_slots(sys_arr_dtypes, composed, g_cata_caps != 0)) return t;
    if (TypeID ts = timestamp_form(element_name)) return sys_arr_dtypes[ts];
    return nullptr;
}
