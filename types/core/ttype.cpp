// Descriptor tables, the number and name look-ups and the boot registration
// of every family's type descriptors.
#include "types/core/ttype.h"

#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "types/core/registry.h"
#include "types/core/registry_int.h"
#include "types/core/seams.h"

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

// The stream descriptor (44): its values are skipped, never read.
void stream_import(char*, int, int, int, LMVar*) {}
void stream_modify(XString&, char*& cursor, int length) { cursor += length; }
void stream_restore(char*, LMVar* result, int, CharSet*) { SetNull(result); }

inline int up(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Name look-up of the built-in descriptors (scalar and array): open
// addressing over the case-folded name, built by init_dtype_tab. The table is
// only read after boot.
enum { NAME_SLOTS = 512 };
TType* name_slots[NAME_SLOTS];

uint32_t name_hash(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; s++) h = (h ^ (uint32_t)up((unsigned char)*s)) * 16777619u;
    return h;
}

void index_name(TType* t) {
    if (!t || !t->name || !t->name[0]) return;
    for (uint32_t i = name_hash(t->name);; i++) {
        TType*& slot = name_slots[i % NAME_SLOTS];
        if (!slot) {
            slot = t;
            return;
        }
    }
}

TType* find_name(const char* name, bool fold) {
    for (uint32_t i = name_hash(name);; i++) {
        TType* t = name_slots[i % NAME_SLOTS];
        if (!t) return nullptr;
        if (name_cmp(t->name, name, fold) == 0) return t;
    }
}

}  // namespace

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
            if (!t->import) lm_raise(3, ERR_TAB_NO_IMPORT, t->name);
            if (!t->modify) lm_raise(3, ERR_TAB_NO_MODIFY, t->name);
            if (!t->restore) lm_raise(3, ERR_TAB_NO_RESTORE, t->name);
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
    s->import = stream_import;
    s->modify = stream_modify;
    s->restore = stream_restore;
    sys_dtypes[TYPE_STREAM] = s;
    memset(name_slots, 0, sizeof name_slots);
    for (int i = 1; i < SYS_TYPE_NUM; i++) {
        index_name(sys_dtypes[i]);
        index_name(sys_arr_dtypes[i]);
    }
    for (const NamedType& n : named_scalars) *n.slot = sys_dtypes[n.id];
    for (const NamedType& n : named_arrays) *n.slot = sys_arr_dtypes[n.id];
}

TType* get_type(TypeID n) {
    if (n >= 0 && n <= 0xFFFF) n &= ~0x8000;
    if (n >= 1 && n < SYS_TYPE_NUM) return sys_dtypes[n];
    if (n == TYPE_REFCUR) return SysTypeRefCur;
    if (n <= 1013) return nullptr;
    if (n >= 10000 && n <= 19999) return n - 10000 < SYS_TYPE_NUM ? sys_arr_dtypes[n - 10000] : nullptr;
    return get_udt ? get_udt(n, 0) : nullptr;
}

TType* get_sys_type(int n) {
    if (n >= 2 && n < SYS_TYPE_NUM) return sys_dtypes[n];
    return SysTypeNull;
}

TType* get_sys_type(const char* name) {
    if (!name || !name[0]) return nullptr;
    TType* t = find_name(name, g_cata_caps != 0);
    return t && !is_array_type(t->type_id) ? t : nullptr;
}

TType* get_type(const char* name) {
    if (!name || !name[0]) return nullptr;
    return find_name(name, g_cata_caps != 0);
}
