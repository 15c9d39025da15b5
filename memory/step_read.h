// Reading a value whose length comes from the other end of a connection: the
// block is not made at the announced size up front but starts at one step
// (1 MiB) and doubles as the bytes arrive, so a peer that announces 2 GiB
// and sends nothing costs one step. Used by the session's parameter reader
// and by the native link's reply reader.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemCtx;

// Reads exactly n bytes (n > 0) through read(arg, dst, count), which reads
// all of count bytes or raises. The result is a block of ctx with `spare`
// bytes behind the data; `old` (may be null) is a block of ctx to reuse.
uint8_t* read_in_steps(MemCtx* ctx, size_t n, size_t spare, uint8_t* old, void (*read)(void* arg, void* dst, int count),
                       void* arg);
