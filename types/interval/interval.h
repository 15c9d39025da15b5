// The thirteen INTERVAL types. A value is one signed count of a single unit:
// years (YEAR), months (YEAR TO MONTH, MONTH), days (DAY), hours (DAY TO
// HOUR, HOUR), minutes (DAY TO MINUTE, HOUR TO MINUTE, MINUTE) as int32, or
// microseconds (DAY/HOUR/MINUTE TO SECOND, SECOND) as int64, inline in the
// value cell in host byte order. The name only decides the fields of the
// text forms. Type modifier: leading precision << 16 | fraction digits.
#pragma once

#include <cstdint>

#include "types/core/registry.h"

// Text parsers: the value of a NUL-terminated text under a type modifier
// (-1 none); errors 380 (too many leading digits, a digit left over) and 609
// (malformed, a field out of range).
int str2tly(const char* text, int typmod);
int str2tlym(const char* text, int typmod);
int str2tlmon(const char* text, int typmod);
int str2tld(const char* text, int typmod);
int str2tldh(const char* text, int typmod);
int str2tlh(const char* text, int typmod);
int str2tldm(const char* text, int typmod);
int str2tlhm(const char* text, int typmod);
int str2tlmi(const char* text, int typmod);
int64_t str2tlds(const char* text, int typmod);
int64_t str2tlhs(const char* text, int typmod);
int64_t str2tlms(const char* text, int typmod);
int64_t str2tls(const char* text, int typmod);

// Formatters: the text form into buf (64 bytes is always enough),
// NUL-terminated. The int-returning ones give the length; the third argument
// is unused.
int tldh2str(int v, char* buf, int unused);
int tldm2str(int v, char* buf, int unused);
int tlhm2str(int v, char* buf, int unused);
int tlym2str(int v, char* buf);
int tlds2str(int64_t v, char* buf, int unused);
int tlhs2str(int64_t v, char* buf, int unused);
int tlms2str(int64_t v, char* buf, int unused);
int tls2str(int64_t v, char* buf);

// Any interval type's text form by TypeID (15..27); returns the length.
int interval_to_text(TypeID type, int64_t v, char* buf);
// Any interval type's parser by TypeID.
int64_t interval_parse(TypeID type, const char* text, int typmod);

// The descriptors (also reached through the family table).
TType* make_type_tly(MemCtx* mem);
TType* make_type_tlym(MemCtx* mem);
TType* make_type_tlmon(MemCtx* mem);
TType* make_type_tld(MemCtx* mem);
TType* make_type_tldh(MemCtx* mem);
TType* make_type_tlh(MemCtx* mem);
TType* make_type_tldm(MemCtx* mem);
TType* make_type_tlhm(MemCtx* mem);
TType* make_type_tlmi(MemCtx* mem);
TType* make_type_tlds(MemCtx* mem);
TType* make_type_tlhs(MemCtx* mem);
TType* make_type_tlms(MemCtx* mem);
TType* make_type_tls(MemCtx* mem);

// The family (registered in types/core/type_families.cpp).
extern const TypeFamily interval_family;
