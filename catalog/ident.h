// Quoting of identifiers spliced into texts that are parsed again (catalog
// key lists, CHECK texts, internal statements), so that a name holding a
// double quote or a full stop cannot change what the text means.
#pragma once

struct MemCtx;

// Writes name into out as quoted identifiers: an opening double quote, every
// double quote doubled, every full stop written as quote, stop, quote, and
// a closing double quote. out must hold 3 x strlen(name) + 3 bytes.
char* std_name(const char* name, char* out);
// The same into a new block of mem.
char* std_name(MemCtx* mem, const char* name);

// Splits "schema.name": the schema part is copied into the current context
// (*schema null without a full stop) and the name part returned. A second
// full stop raises 279 naming the schema part; a part of 128 bytes or more
// raises 305.
const char* split_schema_name(const char* name, char** schema);
