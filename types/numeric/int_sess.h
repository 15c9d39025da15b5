// Session and security built-ins of the INTEGER unit.
#pragma once

#include "types/core/ttype.h"

void chk_auth1(SysFuncArgs* a, LMVar* r);
void chk_auth(SysFuncArgs* a, LMVar* r);
void check_role_member(SysFuncArgs* a, LMVar* r);
void raise_error(SysFuncArgs* a, LMVar* r);
void srand_func(SysFuncArgs* a, LMVar* r);
void rand_func(SysFuncArgs* a, LMVar* r);
void sys_sleep(SysFuncArgs* a, LMVar* r);
// CHECK_AUTH's object type name (an abbreviation of a keyword) and privilege
// name (its first character) as catalog codes; 0 when nothing matches.
int32_t auth_obj_type_code(const char* text, int len);
int32_t auth_action_code(const char* text, int len);
