// Every SQL handler of the character string family, for the registry rows
// (str_register.cpp) and for tests that call handlers directly.
#pragma once

#include "types/core/ttype.h"

// Declares the family's entry points so that other units can take their addresses or call them.
// The scalar handlers share one signature and are stamped out by a macro that is undefined again
// after the list, while aggregates and helpers are written out because their signatures differ.
#define H(x) void x(SysFuncArgs*, LMVar*);
// A number in a name is not a reliable argument count: str_lpad2 reads two arguments, but
// str_overlay1 reads three. Some names, such as str_overlay and str_trim, are also overloaded with
// a different signature, so the parameter types select the function.
H(char_convert01) H(char_convert02) H(str_to_nstr)
H(str_g_cmp) H(str_e_cmp) H(str_l_cmp) H(str_ge_cmp) H(str_le_cmp) H(str_ne_cmp)
H(cata_str_e_cmp) H(cata_istr_e_cmp) H(str_like) H(str_notlike)
H(str_between00) H(str_between01) H(str_between10) H(str_between11) H(str_isnull)
H(str_link_opt) H(str_link_method) H(str_to_r4) H(str_to_i4)
H(str_len) H(str_blen) H(str_bit_length) H(str_str_p2) H(str_locate_p2) H(str_str_p3)
H(str_locate_p3) H(str_strpos) H(str_str_p4) H(strb_str_p2) H(strb_str_p3) H(strb_str_p4)
H(str_substr3) H(str_substr2) H(str_substr_idx) H(str_substrb3) H(str_substrb2)
H(str_left) H(str_right) H(str_leftb) H(str_rightb)
H(str_lpad2) H(str_lpad3) H(str_rpad2) H(str_rpad3) H(str_trim) H(str_trim2) H(str_ltrim)
H(str_rtrim) H(str_ltrim2) H(str_rtrim2) H(str_btrim) H(str_lower) H(str_upper) H(initcap)
H(str_replace2) H(str_replace) H(str_translate)
H(regexp_like2) H(regexp_like3) H(regexp_count2) H(regexp_count3) H(regexp_count4)
H(regexp_instr2) H(regexp_instr3) H(regexp_instr4) H(regexp_instr5)
H(regexp_substr2) H(regexp_substr3) H(regexp_substr4) H(regexp_substr5)
H(regexp_replace2) H(regexp_replace3) H(regexp_replace4) H(regexp_replace5) H(regexp_replace6)
H(str_concat) H(str_concat_ws) H(str_replicate) H(str_space) H(str_reverse) H(str_stuff)
H(str_overlay) H(str_overlay1) H(str_split_part)
H(str_field) H(str_elt) H(find_in_set) H(num_nulls) H(num_nonnulls) H(str_strcmp)
H(str_starts_with) H(str_contains) H(char_ascii) H(int_to_char) H(vc2hex) H(hex2char)
H(nbase_to_nbase) H(inet4_aton)
H(null_op_null_ret_null) H(null_op_null_ret_bool)
// identity of the running statement, and the error log's sync
H(get_sys_userid) H(get_curr_userid) H(uid) H(is_sys_dba) H(get_curr_dbid) H(get_curr_schema_id)
H(flush_error_log) H(flush_modify_log_fn)
#undef H

void str_min_ini(void*); void str_max_ini(void*); void wm_concat_ini(void*); void listagg_ini(void*);
// Aggregate state travels as void*, so the compiler cannot notice a state handed to the wrong
// aggregate's functions.
void agg_null_ini(void*);
void str_min(void*, LMVar*); void str_max(void*, LMVar*); void wm_concat(void*, LMVar*);
void group_concat(void*, LMVar*); void listagg(void*, LMVar*); void agg_null(void*, LMVar*);
void str_min_final(void*); void str_max_final(void*); void wm_concat_final(void*);
void listagg_final(void*); void agg_null_final(void*);
void str_min2var(void*, LMVar*); void str_max2var(void*, LMVar*); void str_concat2var(void*, LMVar*);
void agg_null2var(void*, LMVar*);
// The second state is const: a merge folds it into the first and cannot change it through this
// pointer.
void str_min_merge(void*, const void*); void str_max_merge(void*, const void*);
void wm_concat_merge(void*, const void*); void group_concat_merge(void*, const void*);
void listagg_merge(void*, const void*); void agg_null_merge(void*, const void*);
void str_min_result(void*, LMVar*); void str_max_result(void*, LMVar*);
void wm_concat_result(void*, LMVar*); void listagg_result(void*, LMVar*);
void agg_null_result(void*, LMVar*);


// str_concat.cpp repeats this prototype. Change both together, since differing parameter types
// would declare a separate overload.
void str_substr(const char* s, const char* e, int64_t start, int64_t length, LMVar* res);
int str_str_p(const char* s, int sl, const char* t, int tl, int64_t p, int64_t n);
// The meaning of the return value depends on from_left: for 'xxabx' and set 'x' it is 2 bytes to
// drop from the left, or 4 bytes to keep from the right.
int str_trim(const char* s, int len, const char* set, int sl, bool from_left);
int parse_option(LMVar* match_param);
// out needs room for 66 bytes: a sign, 64 binary digits and the terminator. The size of base must
// be 2 to 36, as 0 would divide by zero and 1 would never finish.
int decimal_to_nbase(char* out, int64_t value, int8_t base);
int str_sql_literal(const char* p, int n, char* out);
int str_sql_literal_size(int n);

// Digests and AES of character values (hash_fn.cpp).
struct AesCryptParam;
void str_to_md5(SysFuncArgs*, LMVar*); void str_to_md5_old(SysFuncArgs*, LMVar*);
void lm_str_sha1(SysFuncArgs*, LMVar*); void lm_str_sha2(SysFuncArgs*, LMVar*);
void standard_hash(SysFuncArgs*, LMVar*);
void aes_encrypt(SysFuncArgs*, LMVar*); void aes_decrypt(SysFuncArgs*, LMVar*);
// AesCryptParam is only forward declared above, which is enough for a pointer; code that creates
// one needs its full definition.
void get_aes_param(int argc, LMVar* args, AesCryptParam* p);
