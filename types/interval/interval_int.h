// Internals of types/interval: one row per type, indexed by TypeID - 15.
#pragma once

#include <cstdint>

#include "types/core/ttype.h"

enum IvForm { IV_SINGLE, IV_S, IV_YM, IV_DH, IV_DM, IV_HM, IV_DS, IV_HS, IV_MS };

struct IvInfo {
    TypeID id;
    const char* name;
    IvForm form;
    int width;     // value bytes: 4 or 8
    int def_prec;  // leading precision when none is declared
};

enum { IV_FIRST = TYPE_TL_Y, IV_TYPE_NUM = 13 };

extern const IvInfo iv_info[IV_TYPE_NUM];
inline const IvInfo& iv_of(TypeID t) { return iv_info[t - IV_FIRST]; }
