// Insides shared by the index-organised row files.
#pragma once

#include <cstdint>

#include "memory/memctx.h"

struct Store;
struct Block;
struct Buffer;
struct BRow;
struct Key;
struct ROWID;
struct VStack;

int iot_kind(Block* b);
// A zeroed page of a type with the store's encryptor id and a next page.
void iot_init_page(Block* b, int type, uint8_t encry, int16_t next);
// The 27-byte minimum row.
const uint8_t* iot_min_row();
// The row at slot i, null for a slot out of range or empty.
BRow* iot_slot_row(Block* b, int i);
// Walks the iotlet's leaves from the first under S latches, calling fn with
// each leaf and its page number until fn returns true (the walk then ends,
// with the latch let go, and answers true).
bool iot_each_leaf(Store* s, bool (*fn)(void* arg, Block* b, int16_t page), void* arg);
// The child block of separator lo, checked against the pages in use.
int16_t iot_child(Store* s, Block* b, int lo);
// A key against a separator; desc_aware negates the comparison of a
// descending key column (the key counts' descent).
int key_cmp_sep(const Key* key, const void* sep, int n, bool desc_aware, const uint16_t* kt);
// Registers a record of a row or tuple at (block, slot): types 48 and 54.
uint64_t iot_reg_tup(uint16_t type, uint64_t c, uint32_t store_no, int16_t block, int16_t slot, const void* row,
                     int len);
// Registers the mark of the row at (block, slot) as deleted by transaction
// tid: type 51.
uint64_t iot_reg_mark(uint64_t c, uint32_t store_no, int16_t block, int16_t slot, uint64_t tid);
// Insert while splitting; releases the leaf and every page it took.
void iot_split_row(Store* s, VStack& path, int16_t leaf, int16_t slot, Buffer* lbuf, BRow* row, int n, int flags,
                   bool import, ROWID& rid);

// Undo items of rows name their iotlet by its global store when the store
// is a non-temporary major copy: an iotlet split keeps that number for the
// lower half and chains the upper half after it, while the store numbers
// of the old copies are dropped and reused. The item head's spare word then
// carries IOT_UNDO_GSTORE and, in bits 8 to 11, the global store's split
// count when the item was written (a rollback that finds the same count
// looks for the row where the item says). A temporary store (which never
// splits) and a plain copy are named by their store number, as items of
// older builds are.
enum { IOT_UNDO_GSTORE = 1, IOT_UNDO_SPLIT_SHIFT = 8 };
// Writes the name of s into the 4 bytes at item + off (and the flag).
void iot_undo_name(uint8_t* item, int off, const Store* s);

// A block of the current context freed when the scope ends.
struct CtxFree {
    void* p;
    ~CtxFree() {
        if (p) mc_free(p);
    }
};
