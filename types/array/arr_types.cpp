// The T[] descriptors: each built from its element's registered descriptor
// (name + "[]", the element's in and out routines) with the shared array
// handlers; interval, BLOB and CLOB arrays restore by reference like every
// other array.
#include <cstring>

#include "memory/memctx.h"
#include "types/array/arr_int.h"
#include "types/array/arr_types.h"

namespace {

// Builds array type descriptors from their element types. A macro stamps out, per element type, a
// text cast, an import routine and a maker; the maker hands the first two to make_for, which looks
// up the element's descriptor and passes its routines on to new_array_type. The lookup happens
// once, when the maker runs, so the element must be registered by then.
TType* make_for(MemCtx* mem, TypeID elem, CastFunc from_text, ImportFunc import) {
    TType* e = get_type(elem);
    // An unregistered or unnamed element raises no error here: the array is then named just "[]".
    const char* en = e && e->name ? e->name : "";
    size_t n = strlen(en);
    // Room for the name, two brackets and the terminator: a 3-character name takes 6 bytes.
    char* name = (char*)mc_alloc(mem, (uint32_t)n + 3);
    memcpy(name, en, n);
    // Copies three bytes so that the literal's terminating NUL ends the name, which the first
    // memcpy left open.
    memcpy(name + n, "[]", 3);
    return new_array_type(mem, elem, name, e ? e->in : nullptr, e ? e->out : nullptr, from_text, import);
}

}  // namespace

// The cast and import signatures carry no element type, so each pair of wrappers fixes ELEM
// itself.
#define LM_ARRAY_TYPE(sfx, ELEM)                                                                   \
    void cast_str_to_##sfx##_array(LMVar* src, int typmod, LMVar* res) {                           \
        array_cast_from_text(src, typmod, res, ELEM);                                              \
    }                                                                                              \
    void sfx##_import_arr(char* text, int, int len, int, LMVar* res) { array_import_text(text, len, res, ELEM); } \
    TType* make_type_##sfx##_array(MemCtx* mem) {                                                  \
        return make_for(mem, ELEM, cast_str_to_##sfx##_array, sfx##_import_arr);                  \
    }

// The suffix must match the header's list, which declares these functions for other units.
LM_ARRAY_TYPE(i1, TYPE_I1)
LM_ARRAY_TYPE(i2, TYPE_I2)
LM_ARRAY_TYPE(i4, TYPE_I4)
LM_ARRAY_TYPE(i8, TYPE_I8)
LM_ARRAY_TYPE(num, TYPE_NUM)
LM_ARRAY_TYPE(r4, TYPE_R4)
LM_ARRAY_TYPE(r8, TYPE_R8)
LM_ARRAY_TYPE(date, TYPE_DATE)
LM_ARRAY_TYPE(time, TYPE_TIME)
LM_ARRAY_TYPE(timez, TYPE_TIMEZ)
LM_ARRAY_TYPE(datetime, TYPE_DATETIME)
LM_ARRAY_TYPE(datetimez, TYPE_DATETIMEZ)
LM_ARRAY_TYPE(tly, TYPE_TL_Y)
LM_ARRAY_TYPE(tlym, TYPE_TL_Y2M)
LM_ARRAY_TYPE(tlmon, TYPE_TL_MON)
LM_ARRAY_TYPE(tld, TYPE_TL_D)
LM_ARRAY_TYPE(tldh, TYPE_TL_D2H)
LM_ARRAY_TYPE(tlh, TYPE_TL_H)
LM_ARRAY_TYPE(tldm, TYPE_TL_D2M)
LM_ARRAY_TYPE(tlhm, TYPE_TL_H2M)
LM_ARRAY_TYPE(tlmi, TYPE_TL_MI)
LM_ARRAY_TYPE(tlds, TYPE_TL_D2S)
LM_ARRAY_TYPE(tlhs, TYPE_TL_H2S)
LM_ARRAY_TYPE(tlms, TYPE_TL_M2S)
LM_ARRAY_TYPE(tls, TYPE_TL_S)
LM_ARRAY_TYPE(clob, TYPE_CLOB)
LM_ARRAY_TYPE(blob, TYPE_BLOB)
LM_ARRAY_TYPE(point, TYPE_POINT)
LM_ARRAY_TYPE(lseg, TYPE_LSEG)
LM_ARRAY_TYPE(line, TYPE_LINE)
LM_ARRAY_TYPE(box, TYPE_BOX)
LM_ARRAY_TYPE(path, TYPE_PATH)
LM_ARRAY_TYPE(polygon, TYPE_POLYGON)
LM_ARRAY_TYPE(circle, TYPE_CIRCLE)
