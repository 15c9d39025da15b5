// The block image shared by every tablespace block, the slotted layout of
// heap, overflow and index-let blocks, and the block checksum.
//
// A slotted block packs its tuples upward from byte 24 without gaps and keeps
// its slot array at the end of the block, slot 0 in the last four bytes:
//
//   0        24                       data_end            slots      g_blk_size
//   | header | tuple 0 | tuple 1 | ... |     free_size     | sN .. s1 s0 |
//
// data_end = g_blk_size - 4 * tup_num - free_size. The operations here take
// no lock: the caller holds the block's buffer (exclusively for changes).
// Every raising operation checks before it changes anything.
#pragma once

#include <cstddef>
#include <cstdint>

extern int32_t g_blk_size;

struct Block {
    uint64_t change_no;     // bumped by every logged change
    uint16_t blk_stamp;     // redo stamp or CRC on disk
    uint8_t blk_kind;       // bits 0-6 kind, bit 7 release mark
    uint8_t encryptor_id;   // 0: stored in clear
    uint8_t own12;
    uint8_t own13;
    uint16_t free_size;     // bytes between tuple data and slot array
    uint16_t tup_num;       // slots
    int16_t own18;
    uint8_t own20[4];
};
static_assert(sizeof(Block) == 24);

enum : uint32_t {
    SLOT_OFF_MASK = 0x7FFF,
    SLOT_OVERFLOW = 0x8000,
    SLOT_DELETED = 0x80000000u,
};

struct IntPair {
    int32_t first;
    int32_t second;
};

inline uint32_t* blk_slot(Block* b, int n) {
    return (uint32_t*)((char*)b + g_blk_size - 4 * (n + 1));
}
inline int blk_data_end(const Block* b) {
    return g_blk_size - 4 * (int)b->tup_num - (int)b->free_size;
}
inline char* blk_tup(Block* b, int n) { return (char*)b + (*blk_slot(b, n) & SLOT_OFF_MASK); }
inline int blk_tup_len(Block* b, int n) { return (int)((*blk_slot(b, n) >> 16) & 0x7FFF); }

// Makes an empty slotted block of the given kind.
void blk_init_slotted(Block* b, int kind);

IntPair blk_insert_tup(Block* b, const void* data, short len);
int blk_insert_ov_tup(Block* b, short slot, const void* data, short len);
IntPair blk_insert_nth_tup_i(Block* b, int slot, const void* data, int len);
void blk_delete_nth_tup(Block* b, int slot);
void blk_delete_nth_tup_i(Block* b, int slot);
int blk_replace_nth_tup(Block* b, int slot, const void* data, short len);

uint16_t crc16_xmodem(uint16_t crc, const void* data, size_t n);
void block_crc(Block* b);
bool check_blk(Block* b);
bool check_block(unsigned store_no, short blk_no, int blk_sn, Block* b);
