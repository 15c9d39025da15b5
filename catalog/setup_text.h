// The small word files of SETUP (mount.ini, types.ini), read whole with
// read_setup_fd (runtime/config.h): split into blank-separated words by one
// reader, and replaced whole so that a reader never sees half a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/setup_file.h"  // replace_setup_file

struct MemCtx;

// Where the word reader stands in a text; line counts line feeds from 1.
struct WordCursor {
    const char* p;
    const char* end;
    int32_t line;
};

inline WordCursor word_cursor(const char* text, size_t len) { return {text, text + len, 1}; }

// The next word of the text: a run of bytes other than blank, tab, CR and LF.
// Sets *word (pointing into the text, not terminated), *len and *line (the
// line the word is on); false at the end of the text. Words are never cut:
// the caller decides what a length means.
bool read_text(WordCursor* c, const char** word, size_t* len, int32_t* line);

// A NUL-terminated copy of a word in ctx.
char* word_dup(MemCtx* ctx, const char* word, size_t len);

