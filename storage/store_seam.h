// The fields of a local store control record that storage reads. The record
// belongs to the stores layer; until its header exists this declares the
// fields storage uses, in the stores layer's own names.
#pragma once

#include <cstdint>

#if __has_include("store/store.h")
#include "store/store.h"
#else
struct Store {
    uint32_t store_no;
    uint32_t gsto_no;     // 0: no global store
    int32_t chunk_no;
    int32_t space_id;
    int32_t hot_blk_no;   // highest block in use, -1 when none
    uint8_t encry_id;
    uint8_t store_flags;  // bits 5-6 copy state (3 after a media failure)
    uint8_t store_flags2; // 0x20 media failure
};
#endif
