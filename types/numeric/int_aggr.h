// Integer aggregate handlers: init, accumulate, final, merge, result.
#pragma once

#include "types/core/lmvar.h"

// Declares the entry points that fold integer columns into COUNT, MIN and MAX over untyped state
// buffers. A state goes through ini first, then takes rows or merged partial states, and is read
// by result at the end. The caller supplies the buffer, and handlers of one prefix and kind must
// stay together, since the layout depends on the width.
void tiny_count_ini(void* s);
void tiny_count(void* s, LMVar* v);
void tiny_count_final(void* s);
void tiny_count_merge(void* s, const void* o);
void tiny_count_result(void* s, LMVar* r);
// A MIN or MAX state takes the value's width plus one byte: 2 bytes for tiny, 3 for short, 5 for
// int and 9 for long.
void tiny_min_ini(void* s);
void tiny_min(void* s, LMVar* v);
void tiny_min_final(void* s);
void tiny_min_merge(void* s, const void* o);
void tiny_min_result(void* s, LMVar* r);
void tiny_max_ini(void* s);
void tiny_max(void* s, LMVar* v);
void tiny_max_final(void* s);
void tiny_max_merge(void* s, const void* o);
void tiny_max_result(void* s, LMVar* r);
void short_min_ini(void* s);
void short_min(void* s, LMVar* v);
void short_min_final(void* s);
void short_min_merge(void* s, const void* o);
void short_min_result(void* s, LMVar* r);
void short_max_ini(void* s);
void short_max(void* s, LMVar* v);
void short_max_final(void* s);
void short_max_merge(void* s, const void* o);
void short_max_result(void* s, LMVar* r);
void int_min_ini(void* s);
void int_min(void* s, LMVar* v);
void int_min_final(void* s);
void int_min_merge(void* s, const void* o);
void int_min_result(void* s, LMVar* r);
void int_max_ini(void* s);
void int_max(void* s, LMVar* v);
void int_max_final(void* s);
void int_max_merge(void* s, const void* o);
void int_max_result(void* s, LMVar* r);
void long_min_ini(void* s);
void long_min(void* s, LMVar* v);
void long_min_final(void* s);
void long_min_merge(void* s, const void* o);
void long_min_result(void* s, LMVar* r);
void long_max_ini(void* s);
void long_max(void* s, LMVar* v);
void long_max_final(void* s);
void long_max_merge(void* s, const void* o);
void long_max_result(void* s, LMVar* r);
