// Redo records of space changes (types 0 to 4) and their replay. Integers are
// little-endian; bytes marked pad are not written and not read.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct XInitBmpBlk {  // type 0: a bitmap block was initialised
    uint16_t type;
    uint8_t pad[14];
    uint32_t space_id;
    int32_t blk;
    int32_t count;    // unit_num = free_num
};
struct XAllocChunk {  // type 1: a chunk was allocated
    uint16_t type;
    uint8_t pad[6];
    uint64_t change_no;
    uint32_t space_id;
    int32_t free_num;
    int32_t byte_idx;  // (block size - 20) * j + k
    uint8_t value;
    uint8_t pad2[3];
};
struct XFreeChunk {  // type 2: a chunk was freed
    uint16_t type;
    uint8_t pad[6];
    uint64_t change_no;
    uint32_t space_id;
    int32_t chunk;
    int32_t free_num;
    int32_t byte_idx;
    uint8_t value;
    uint8_t pad2[3];
};
struct XAppendChunk {  // type 3: a bitmap block's counts changed after growth
    uint16_t type;
    uint8_t pad[6];
    uint64_t change_no;
    uint32_t space_id;
    int32_t blk;
    int32_t unit_num;
    int32_t free_num;
};
struct XAppendSpace {  // type 4: a file of a space grew
    uint16_t type;
    uint8_t pad[6];
    uint64_t zero;
    uint32_t space_id;
    int32_t kind;
    int64_t size;
};
#pragma pack(pop)
static_assert(sizeof(XInitBmpBlk) == 28 && sizeof(XAllocChunk) == 32 && sizeof(XFreeChunk) == 36 &&
              sizeof(XAppendChunk) == 32 && sizeof(XAppendSpace) == 32);

bool redo_init_bmp_blk(XInitBmpBlk* r);
bool redo_alloc_chunk(XAllocChunk* r);
bool redo_free_chunk(XFreeChunk* r);
bool redo_append_chunk(XAppendChunk* r);
bool redo_append_space(XAppendSpace* r);

// Layout of a space bitmap block.
struct BmpBlk {
    uint64_t change_no;
    uint8_t hdr[4];
    int32_t unit_num;
    int32_t free_num;
    uint8_t bits[1];
};
