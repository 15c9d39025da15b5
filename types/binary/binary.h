// BINARY, ROWID, BLOB and CLOB: descriptors, slots, casts and built-ins of
// the binary family (registered in binary_family.cpp).
#pragma once

#include <cstdint>

#include "runtime/seam.h"
#include "types/core/registry.h"

struct CharSet;

// ---- BINARY: byte strings, inline up to 8 bytes ----------------------------------
TType* make_type_binary(MemCtx* mem);
void binary_output(LMVar* value, DBC* session);
void bin_in(LMVar* text, int typmod, LMVar* result);
void bin_out(LMVar* value, int typmod, LMVar* result);
void binary_import(char* text, int typmod, int length, int mode, LMVar* result);
void binary_modify(XString& sql, char*& cursor, int length);
void binary_restore(char* data, LMVar* result, int length, CharSet* charset);
void str_to_bin(LMVar* src, int typmod, LMVar* result);

// Codecs. escape_encode_len / escape_decode_len size the output (the decode
// pass also validates: error 1336); the others write into out and return the
// count written. hex_decode is the lenient form (blanks between pairs,
// errors 95 and 1335); hex2raw is the strict one (error 93).
int escape_encode_len(const uint8_t* bytes, int n);
int escape_encode(const uint8_t* bytes, int n, char* out);
int escape_decode_len(const char* text, int n);
int escape_decode(const char* text, int n, uint8_t* out);
int hex_encode(const uint8_t* bytes, int n, char* out);
int hex_decode(const char* text, int n, uint8_t* out);

// Built-ins: RAWTOHEX/HEX, HEXTORAW, HEX_ENCODE, HEX_DECODE, ESCAPE_ENCODE,
// ESCAPE_DECODE, BASE64_ENCODE/TO_BASE64, BASE64_DECODE/FROM_BASE64,
// ENCODE_PG, DECODE_PG, MD5, MD5_OLD. raw2hex and hex2raw read only
// argument 0, so other code may call them with a one-cell block.
void raw2hex(SysFuncArgs* args, LMVar* result);
void hex2raw(SysFuncArgs* args, LMVar* result);
void hex_encode_func(SysFuncArgs* args, LMVar* result);
void hex_decode_func(SysFuncArgs* args, LMVar* result);
void escape_encode_func(SysFuncArgs* args, LMVar* result);
void escape_decode_func(SysFuncArgs* args, LMVar* result);
void base64_encode_func(SysFuncArgs* args, LMVar* result);
void base64_decode_func(SysFuncArgs* args, LMVar* result);
void encode_func(SysFuncArgs* args, LMVar* result);
void decode_func(SysFuncArgs* args, LMVar* result);
void binary_md5_func(SysFuncArgs* args, LMVar* result);
void binary_md5_func_old(SysFuncArgs* args, LMVar* result);

// ---- ROWID: 16 bytes (row address, record id), text form 24 Base64 chars -----
TType* make_type_rowid(MemCtx* mem);
int ri_cmp(const void* a, int a_len, const void* b, int b_len);
void rowid_output(LMVar* value, DBC* session);
void ri_import(char* text, int typmod, int length, int mode, LMVar* result);
void ri_modify(XString& sql, char*& cursor, int length);
void ri_restore(char* data, LMVar* result, int length, CharSet* charset);
void str_to_rowid(LMVar* src, int typmod, LMVar* result);
void rowid_to_str(LMVar* src, int typmod, LMVar* result);
void rowid_e_cmp(SysFuncArgs* args, LMVar* result);
void rowid_ne_cmp(SysFuncArgs* args, LMVar* result);
void rowid_l_cmp(SysFuncArgs* args, LMVar* result);
void rowid_le_cmp(SysFuncArgs* args, LMVar* result);
void rowid_g_cmp(SysFuncArgs* args, LMVar* result);
void rowid_ge_cmp(SysFuncArgs* args, LMVar* result);
void rowid2char(SysFuncArgs* args, LMVar* result);
void rowpos2rowidstr(SysFuncArgs* args, LMVar* result);
void ri_min_ini(void* state);
void ri_min(void* state, LMVar* value);
void ri_min_merge(void* state, const void* other);
void ri_min_final(void* state);
void ri_min_result(void* state, LMVar* result);
void ri_max_ini(void* state);
void ri_max(void* state, LMVar* value);
void ri_max_merge(void* state, const void* other);
void ri_max_final(void* state);
void ri_max_result(void* state, LMVar* result);

// ---- BLOB and CLOB: 16-byte LOB descriptors --------------------------------------

// LOB descriptor kinds (bytes 0-2 of a Blob).
enum : int32_t {
    LOB_STORED = 0x22,  // '"': LOB id of a LOB store
    LOB_INLINE = 0x28,  // '(': data from the data word on
    LOB_REF = 0x2A,     // '*': pointer to bytes the descriptor does not own
    LOB_OWNED = 0x2B,   // '+': pointer to a copy made by the builder
    LOB_STREAM = 0x2C,  // ',': locator of a LOB the client sends on request
};

// The 16-byte LOB descriptor; an inline one continues past data_word with
// the rest of its length bytes.
struct Blob {
    uint8_t kind[3];    // 24-bit kind, little-endian, read sign-extended
    uint8_t charset;    // CLOB: character-set number, 0 none recorded
    uint32_t length;    // data bytes
    union {
        uint64_t lob_id;
        const char* ptr;
        char data[8];
    };
};
static_assert(sizeof(Blob) == 16, "LOB descriptor is 16 bytes");

inline int32_t blob_kind(const Blob* b) {
    int32_t k = b->kind[0] | (b->kind[1] << 8) | (b->kind[2] << 16);
    return (k << 8) >> 8;
}

// A new descriptor of the current context in a cell (owned by the cell):
// referenced or owned form over (data, n); the owned form copies the bytes.
void set_lob_ref(LMVar* cell, const char* data, uint32_t n);
void set_lob_owned(LMVar* cell, const char* data, uint32_t n);
// The owned form taking over data without a copy: a block of the current
// context with a zero byte at data[n], freed with the descriptor.
void set_lob_taken(LMVar* cell, char* data, uint32_t n);
// The cell's descriptor, or null for a value without one.
Blob* lob_of(LMVar* cell);

TType* make_type_blob(MemCtx* mem);
TType* make_type_clob(MemCtx* mem);
void blob_output(LMVar* value, DBC* session);
void clob_output(LMVar* value, DBC* session);
void char_lob_output(LMVar* value, DBC* session, CharSet* text_set);
void blob_import(char* text, int typmod, int length, int mode, LMVar* result);
void clob_import(char* text, int typmod, int length, int mode, LMVar* result);
void blob_modify(XString& sql, char*& cursor, int length);
void clob_modify(XString& sql, char*& cursor, int length);
void blob_restore(char* data, LMVar* result, int length, CharSet* stored_set);
void clob_restore(char* data, LMVar* result, int length, CharSet* stored_set);
void blob_in(LMVar* text, int typmod, LMVar* result);
void blob_out(LMVar* value, int typmod, LMVar* result);
void clob_in(LMVar* text, int typmod, LMVar* result);
void clob_out(LMVar* value, int typmod, LMVar* result);

int lob_cmp(Blob* left, Blob* right);
void lob_length(SysFuncArgs* args, LMVar* result);
void clob_len(SysFuncArgs* args, LMVar* result);
void clob_blen(SysFuncArgs* args, LMVar* result);
void lob_compare(SysFuncArgs* args, LMVar* result);
void create_empty_lob(SysFuncArgs* args, LMVar* result);
void blob_isnull(SysFuncArgs* args, LMVar* result);
void lob_equ(SysFuncArgs* args, LMVar* result);
void lob_ne(SysFuncArgs* args, LMVar* result);
void str2blob_func(SysFuncArgs* args, LMVar* result);  // TO_BLOB
void clob_contain_str(SysFuncArgs* args, LMVar* result);

// Casts.
void bin2lob(LMVar* src, int typmod, LMVar* result);
void str2blob(LMVar* src, int typmod, LMVar* result);
void str2clob(LMVar* src, int typmod, LMVar* result);
void lob2bin(LMVar* src, int typmod, LMVar* result);
void clob2str(LMVar* src, int typmod, LMVar* result);
void blob2str(LMVar* src, int typmod, LMVar* result);

// BIT and VARBIT (bit_type.cpp): a bit string cast to BIT(bits) (exactly
// that many bits) or VARBIT(bits) (at most that many) into dst, reusing
// dst's buffer; NULL gives NULL; never raises for a well-formed value.
LM_UP void bit_to_bit(LMVar* src, int bits, LMVar* dst);
LM_UP void bit_to_varbit(LMVar* src, int bits, LMVar* dst);
