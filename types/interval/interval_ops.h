// Interval semantics inside types/interval: the handlers of the comparison
// operators, BETWEEN, the aggregates, arithmetic and the field functions
// (interval_ops.cpp), and the casts that do not involve text
// (interval_cast.cpp). The family's tables in interval_type.cpp list them.
#pragma once

#include <cstdint>

#include "types/core/registry.h"

// X(code, TypeID, SQL name, value width)
#define IV_TYPE_LIST(X)                                        \
    X(tly, TYPE_TL_Y, "INTERVAL YEAR", 4)                      \
    X(tlym, TYPE_TL_Y2M, "INTERVAL YEAR TO MONTH", 4)          \
    X(tlmon, TYPE_TL_MON, "INTERVAL MONTH", 4)                 \
    X(tld, TYPE_TL_D, "INTERVAL DAY", 4)                       \
    X(tldh, TYPE_TL_D2H, "INTERVAL DAY TO HOUR", 4)            \
    X(tlh, TYPE_TL_H, "INTERVAL HOUR", 4)                      \
    X(tldm, TYPE_TL_D2M, "INTERVAL DAY TO MINUTE", 4)          \
    X(tlhm, TYPE_TL_H2M, "INTERVAL HOUR TO MINUTE", 4)         \
    X(tlmi, TYPE_TL_MI, "INTERVAL MINUTE", 4)                  \
    X(tlds, TYPE_TL_D2S, "INTERVAL DAY TO SECOND", 8)          \
    X(tlhs, TYPE_TL_H2S, "INTERVAL HOUR TO SECOND", 8)         \
    X(tlms, TYPE_TL_M2S, "INTERVAL MINUTE TO SECOND", 8)       \
    X(tls, TYPE_TL_S, "INTERVAL SECOND", 8)

#define IV_DECLARE(P, ID, NAME, W)                                                  \
    void P##_e_cmp(SysFuncArgs*, LMVar*);                                           \
    void P##_ne_cmp(SysFuncArgs*, LMVar*);                                          \
    void P##_l_cmp(SysFuncArgs*, LMVar*);                                           \
    void P##_le_cmp(SysFuncArgs*, LMVar*);                                          \
    void P##_g_cmp(SysFuncArgs*, LMVar*);                                           \
    void P##_ge_cmp(SysFuncArgs*, LMVar*);                                          \
    void P##_between00(SysFuncArgs*, LMVar*);                                       \
    void P##_between01(SysFuncArgs*, LMVar*);                                       \
    void P##_between10(SysFuncArgs*, LMVar*);                                       \
    void P##_between11(SysFuncArgs*, LMVar*);                                       \
    void P##_add(SysFuncArgs*, LMVar*);                                             \
    void P##_sub(SysFuncArgs*, LMVar*);                                             \
    void P##_mul_int(SysFuncArgs*, LMVar*);                                         \
    void P##_div_int(SysFuncArgs*, LMVar*);                                         \
    void P##_mul_double(SysFuncArgs*, LMVar*);                                      \
    void P##_div_double(SysFuncArgs*, LMVar*);                                      \
    void P##_div_##P(SysFuncArgs*, LMVar*);                                         \
    void P##_min_ini(void*);                                                        \
    void P##_min(void*, LMVar*);                                                    \
    void P##_min_final(void*);                                                      \
    void P##_min_merge(void*, const void*);                                         \
    void P##_min_result(void*, LMVar*);                                             \
    void P##_max_ini(void*);                                                        \
    void P##_max(void*, LMVar*);                                                    \
    void P##_max_final(void*);                                                      \
    void P##_max_merge(void*, const void*);                                         \
    void P##_max_result(void*, LMVar*);                                             \
    void P##_sum_ini(void*);                                                        \
    void P##_sum(void*, LMVar*);                                                    \
    void P##_sum_final(void*);                                                      \
    void P##_sum_merge(void*, const void*);                                         \
    void P##_sum_result(void*, LMVar*);                                             \
    void P##_avg_ini(void*);                                                        \
    void P##_avg(void*, LMVar*);                                                    \
    void P##_avg_final(void*);                                                      \
    void P##_avg_merge(void*, const void*);                                         \
    void P##_avg_result(void*, LMVar*);
IV_TYPE_LIST(IV_DECLARE)
#undef IV_DECLARE

// Largest magnitude an operator, a SUM or a merge may produce (error 380
// beyond it), by TypeID.
int64_t interval_storage_range(TypeID t);

// Checks a partial-state image of the aggregate aggr ("MIN", "MAX", "SUM" or
// "AVG") over interval type t that arrived as `shipped` bytes, before a merge
// reads it: its length is the state layout's, its flag byte 0 or 1, its
// padding zero, its count not negative (and its sum 0 with no count). Any
// other image raises 71. Returns the image length.
uint32_t interval_state_image_len(TypeID t, const char* aggr, const void* image, uint32_t shipped);

// The family's further rows (interval_ops.cpp, interval_cast.cpp).
extern const MethodDef interval_sem_methods[];
extern const int32_t interval_sem_method_num;
extern const OperatorDef interval_ops[];
extern const int32_t interval_op_num;
extern const AggreDef interval_aggrs[];
extern const int32_t interval_aggr_num;
// The cast rows (interval_cast.cpp: the 26 CHAR casts, then the 109 others),
// the type makers and the CHAR-to-array casts (interval_type.cpp). Sized here
// so that the family object is constant-initialised; the defining files
// include this header, so a count that no longer matches does not compile.
enum { IV_CAST_ROWS = 26 + 109, IV_MAKER_ROWS = 26, IV_ARR_CAST_ROWS = 13 };
extern const CastEntry interval_all_casts[IV_CAST_ROWS];
extern const TypeMaker interval_makers[IV_MAKER_ROWS];
extern const CastEntry interval_arr_casts[IV_ARR_CAST_ROWS];
