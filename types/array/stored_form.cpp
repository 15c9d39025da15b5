// Checks of stored bytes against a scalar type (see stored_form.h).
#include "types/array/stored_form.h"

#include <cstring>

#include "charset/charset.h"
#include "runtime/big_endian.h"
#include "runtime/thd.h"
#include "types/core/ttype.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/timezone.h"
#include "types/numeric/decimal.h"

namespace {

// Whether a fixed-width stored value (its width checked) lies in the range
// its type stores: the BINARY casts hold date-time values to the same
// ranges; a BOOLEAN is 0 or 1.
bool stored_in_range(int id, const uint8_t* d, uint32_t n) {
    int32_t i4;
    int64_t i8;
    int16_t zone = 0;
    uint32_t need = id == TYPE_BOOL ? 1 : id == TYPE_DATE || id == TYPE_TIME ? 4 : id == TYPE_TIMEZ ? 6
                    : id == TYPE_DATETIME ? 8 : id == TYPE_DATETIMEZ ? 10 : 0;
    if (n < need) return false;
    switch (id) {
    case TYPE_BOOL: return d[0] <= 1;
    case TYPE_DATE: memcpy(&i4, d, 4); return i4 >= DATE_STORE_MIN && i4 <= DATE_STORE_MAX;
    case TYPE_TIMEZ: memcpy(&zone, d + 4, 2); [[fallthrough]];
    case TYPE_TIME:
        memcpy(&i4, d, 4);
        return i4 >= 0 && i4 <= MS_PER_DAY && zone >= TIMEZ_MIN_MINUTES && zone <= TIMEZ_MAX_MINUTES;
    case TYPE_DATETIMEZ: memcpy(&zone, d + 8, 2); [[fallthrough]];
    case TYPE_DATETIME:
        memcpy(&i8, d, 8);
        return i8 >= DT_STORE_MIN && i8 <= DT_STORE_MAX && zone >= TIMEZ_MIN_MINUTES && zone <= TIMEZ_MAX_MINUTES;
    default: return true;
    }
}

}  // namespace

int stored_form_check(const TType* type, const uint8_t* d, uint32_t n) {
    if (!type || type->is_lob) return STORED_UNCHECKED;
    TypeID id = type->type_id;
    switch ((int)id) {
    case TYPE_CHAR: case TYPE_BIN: return STORED_OK;
    case TYPE_NUM:
        if (n < 2 || n > DEC_LEN) return STORED_BAD;
        return (d[0] & DEC_SCALE) <= DEC_MAX_PREC && !(d[0] & DEC_OVF) ? STORED_OK : STORED_BAD;
    case TYPE_BIT: case TYPE_VARBIT:
        if (n < 4) return STORED_BAD;
        // A fixed-width string is stored padded: its bytes may be more.
        return (get_be32(d) + 7ull) / 8 <= n - 4 ? STORED_OK : STORED_BAD;
    default:
        // BOOLEAN to GUID: fixed-width values, exactly their type's width.
        if (id >= TYPE_BOOL && id <= TYPE_GUID && type->length > 0)
            return n == (uint32_t)type->length && stored_in_range((int)id, d, n) ? STORED_OK : STORED_BAD;
        return STORED_UNCHECKED;
    }
}

uint32_t char_stored_len(const char* d, uint32_t n, int32_t chars, uint32_t* unpadded) {
    while (n > 0 && (d[n - 1] == ' ' || d[n - 1] == 0)) n--;
    *unpadded = n;
    // A character is one byte at least: no more bytes than characters fit.
    if (chars <= 0 || n <= (uint32_t)chars) return n;
    Thd* t = curr_thd();
    const CharSet* cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    size_t keep = cs->cset->charpos(cs, d, d + n, (size_t)chars);
    return keep < n ? (uint32_t)keep : n;
}

bool stored_value_fits(const TType* type, int32_t typmod, const char* d, uint32_t n) {
    const uint8_t* u = (const uint8_t*)d;
    int form = stored_form_check(type, u, n);
    if (form == STORED_BAD) return false;
    if (form == STORED_UNCHECKED) return true;
    switch ((int)type->type_id) {
    case TYPE_CHAR: {
        uint32_t unpadded;
        return char_stored_len(d, n, typmod, &unpadded) == unpadded;
    }
    case TYPE_BIN: return typmod <= 0 || n <= (uint32_t)typmod;
    case TYPE_BIT: case TYPE_VARBIT: return typmod <= 0 || get_be32(u) <= (uint32_t)typmod;
    case TYPE_NUM: {
        // A value fitted to a declared scale is stored at that scale.
        if (numeric_typmod_scaled(typmod) && (u[0] & DEC_SCALE) != (typmod & 0xFFFF)) return false;
        return check_numeric(u, (int)n, typmod) == DEC_OK;
    }
    default: return true;
    }
}
