// The CHAR type: how a text value is held in a value cell, the builders of
// CHAR results, the comparator, concatenation, the casts to and from CHAR,
// the text-form handlers, the string aggregates and the NULL type. The SQL
// built-ins of the family are reached through the registries
// (str_register.cpp), not through this header.
#pragma once

#include <cstdint>

struct LMVar;
struct SysFuncArgs;
struct TType;
struct XString;
struct DBC;
struct CharSet;
struct MemCtx;

// ---- result builders ------------------------------------------------------
// appendStr adds n bytes behind the current value (the not-NULL flag is the
// caller's); SetData and SetStr come with the cell operations.
void appendStr(LMVar* cell, const char* bytes, int n);

// ---- comparison and concatenation -----------------------------------------
// Session collation, trailing spaces and trailing zero bytes not significant;
// a null pointer is NULL and sorts last.
int str_cmp(const void* a, int alen, const void* b, int blen);
// args->args[0] || args->args[1] into res; a NULL side hands the other cell's
// buffer over.
void str_link(LMVar* args, LMVar* res);

// ---- type descriptors -----------------------------------------------------
TType* make_type_char(MemCtx* mem);
TType* make_type_char_array(MemCtx* mem);
TType* make_type_null(MemCtx* mem);
TType* make_type_null_array(MemCtx* mem);



// ---- text forms -------------------------------------------------------------
void str_output(LMVar* v, DBC* dbc);
void str_import(char* text, int decl_len, int len, int empty_mode, LMVar* res);
void str_restore(char* data, LMVar* res, int len, CharSet* stored);
void str_modify(XString& out, char*& cursor, int len);
void cast_str_to_char_array(LMVar* src, int len, LMVar* res);
void str_to_array(LMVar* src, int len, LMVar* res);
void str_import_arr(char* text, int decl_len, int len, int empty_mode, LMVar* res);
void str_restore_array(char* data, LMVar* res, int len, CharSet* stored);

// ---- casts ------------------------------------------------------------------
void str_to_str(LMVar* src, int len, LMVar* res);
void str_in(LMVar* src, int len, LMVar* res);
void str_out(LMVar* src, int len, LMVar* res);
void i1_to_str(LMVar* src, int len, LMVar* res);
void i2_to_str(LMVar* src, int len, LMVar* res);
void i4_to_str(LMVar* src, int len, LMVar* res);
void i8_to_str(LMVar* src, int len, LMVar* res);
void num_to_str(LMVar* src, int len, LMVar* res);
void r4_to_str(LMVar* src, int len, LMVar* res);
void r8_to_str(LMVar* src, int len, LMVar* res);
void bin_to_str(LMVar* src, int len, LMVar* res);
// The length rule shared with the temporal converters: text of t bytes
// already in res; cut to n with a notice or refused (error 963).
void str_apply_len_rule(LMVar* res, int n);

// ---- NULL type handlers -----------------------------------------------------
int null_cmp(const void* a, int alen, const void* b, int blen);
void null_in(LMVar* src, int typmod, LMVar* res);
void null_out(LMVar* src, int typmod, LMVar* res);
void null_import(char* text, int decl_len, int len, int mode, LMVar* res);
void null_modify(XString& out, char*& cursor, int len);
void null_restore(char* data, LMVar* res, int len, CharSet* cs);
void cast_str_to_null_array(LMVar* src, int typmod, LMVar* res);
