// What the LOB values need of the LOB store (storage/lob.h), declared with
// the store's own names and layout: the control record of a stored LOB,
// opening it by id and reading from an offset, and loading a whole stored
// value. A LOB whose store has no major copy opens as an all-zero control
// record (length 0).
#pragma once

#include <cstdint>

struct Blob;
struct LMVar;

// Control record of a stored LOB (120 bytes, little-endian), kept at the
// start of the LOB's first piece.
struct LobCtl {
    int64_t undo_pos;       // before image of the last change, -1 none
    uint8_t trans_id[6];    // low 48 bits of the last saving transaction, big-endian
    uint8_t holder[3];      // claiming writer's transaction (low 24 bits), 0 none
    uint8_t zero1[3];
    uint32_t length;        // data bytes
    int32_t piece_num;
    uint8_t zero2[4];
    uint64_t pieces[8];     // positions of pieces 0-7
    uint64_t index1;        // level-1 index piece, 0 none
    uint64_t index2;        // level-2 root, 0 none
    uint64_t index3;        // level-3 root, 0 none
};
static_assert(sizeof(LobCtl) == 120, "LOB control record is 120 bytes");

// Reads the control record of LOB id as this transaction sees it.
void open_lob(LobCtl& ctl, uint64_t id, bool for_write);
// Reads min(len, length - offset) bytes; returns the count.
int read_lob(LobCtl& ctl, uint32_t offset, char* buf, int len);
// Puts the whole data of a LOB value into a cell; returns its length.
uint32_t load_lob_data(Blob* lob, LMVar* out);
