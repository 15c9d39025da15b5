// Session variables and the sequence functions: the built-ins that keep a
// session's named values (SET_SVAR ... CLR_VARS) and draw or read sequence
// values (NEXTVAL by ids, CURRVAL by name).
#pragma once

#include "types/core/ttype.h"

void set_svar(SysFuncArgs* a, LMVar* r);
void set_fvar(SysFuncArgs* a, LMVar* r);
void set_dvar(SysFuncArgs* a, LMVar* r);
void set_ivar(SysFuncArgs* a, LMVar* r);
void get_svar(SysFuncArgs* a, LMVar* r);
void get_fvar(SysFuncArgs* a, LMVar* r);
void get_dvar(SysFuncArgs* a, LMVar* r);
void get_ivar(SysFuncArgs* a, LMVar* r);
void clr_sess_vars(SysFuncArgs* a, LMVar* r);
void next_seq_val(SysFuncArgs* a, LMVar* r);
void last_seq_val(SysFuncArgs* a, LMVar* r);
