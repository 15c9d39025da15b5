// Shared insides of the LOB store files.
#pragma once

#include <cstdint>

#include "runtime/err_names.h"

struct Store;
struct Buffer;

enum { ST_NOT_MAJOR = 1132, ERR_NOT_LOB_STORE = 847, ERR_LOB_SERIAL = 372, ERR_LOB_LOCK_TIMEOUT = 874,
       ERR_LOB_BROKEN = 23 };

uint8_t* lob_piece_at(Buffer* buf, int piece);
void lob_stamp(Buffer* buf, uint8_t type);
void put_tid48(uint8_t* p, uint64_t tid);
uint64_t get_tid48(const uint8_t* p);
void check_lob_store(Store* s);
void check_lob_pos(uint64_t pos);
Store* lob_local_store(uint32_t no);
// The major copy of global store g: its node and store number there, and
// the local store when it is on this node. No major copy raises 847 (no
// caller may take an empty answer for a LOB's bytes); g 0 or 1 names no
// LOB store (node 0).
struct LobMajor {
    uint16_t node;
    uint32_t store;
    Store* local;
};
LobMajor lob_major_of(uint32_t g);
// Refuses (19067) a remote form that is not in the program.
void lob_need_remote(bool bound);
// After 1132 from a major copy: refresh and repeat, bounded (then 847).
void lob_retry(uint32_t g, int& tries);
struct LobCtl;
// Bytes 0-23 of a LobCtl from the before images the reader must not see.
void read_bi_ctl(LobCtl& ctl);
uint64_t lob_reg_redo(uint16_t type, Store* s, const void* body, int body_len);
// Under the store change mutex: ship(arg) sends the change to the other
// copies (null: none, as on a copy or in a rollback), then the store's
// change number is raised into the block and, unless the store is
// temporary, the redo record is registered and stamped on the buffer.
void lob_log_change(Store* s, Buffer* buf, uint16_t type, const void* body, int len, void (*ship)(void*),
                    void* arg);
