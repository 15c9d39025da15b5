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
