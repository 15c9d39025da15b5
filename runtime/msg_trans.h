// Translation of English console and log texts into Chinese.
#pragma once

#include <cstdint>

// Builds the look-up table; called once by the process entry before anything
// is printed.
void init_xmsg_htab();
// The Chinese form of text when is_zh is on or force is true and the table
// has text; otherwise text itself. Never allocates.
const char* get_xmsg(const char* text, bool force);

// The look-up hash of a text (exposed for tests) and the number of pairs.
int32_t xmsg_hash(const char* text);
int32_t xmsg_count();
