// Shared by the LOB units of types/binary.
#pragma once

#include <cstdint>

#include "types/binary/binary.h"

struct LobCtl;

// The whole data of a descriptor: inline and pointer forms in place, a stored
// LOB read into a scratch block of the current context (freed with the
// LobData). load is false for an unrecognised kind.
struct LobData {
    const char* p = nullptr;
    uint32_t n = 0;
    bool stored = false;
    char* tmp = nullptr;
    bool load(Blob* b);
    // load of a descriptor at any address (one in a row image need not be
    // aligned): read through an aligned copy, inline bytes in place.
    bool load_at(const void* desc);
    LobData() = default;
    LobData(const LobData&) = delete;
    LobData& operator=(const LobData&) = delete;
    ~LobData();
};

// Puts a new descriptor into a cell (which owns it), releasing the object the
// cell owned before; set_lob_null makes it NULL the same way.
void set_lob_cell(LMVar* v, Blob* b);
void set_lob_null(LMVar* v);
// Stored length of a stored LOB, opening its control record into ctl.
uint32_t stored_length(Blob* b, LobCtl& ctl);
