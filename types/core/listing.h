// Rows of the system views SYS_METHODS, SYS_OPERATORS, SYS_DT_CONVERT_LIST
// and SYS_DATATYPES, made in the given context and appended to rows.
#pragma once

#include "runtime/seam.h"

#include "memory/xvector.h"
#include "types/core/registry.h"

struct SRow;

LM_UP void sys_methods_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
LM_UP void sys_operators_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
LM_UP void sys_datatypes_convert_list_maker(MemCtx* mem, XVector<SRow*>& rows);
// One row per registered scalar type in identifier order (the stream type
// with its empty name included): NAME, TYPE_UID, TYPE_ID, IS_SYS.
LM_UP void sys_datatypes_rows_maker(MemCtx* mem, XVector<SRow*>& rows);
// The PARAMS column of a method (at most 127 characters); returns its length.
int method_params_text(const Method* m, char* out);
