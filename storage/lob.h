// LOB stores: the pieces of large BLOB and CLOB values, their control
// record (LobCtl, types/binary/lob_store.h), the index that maps a LOB's
// byte stream to pieces, allocation, the LOB operations with their before
// images, and the redo, undo and replica records of LOB stores.
//
// Chunk of a LOB store: block 0 is the allocation bitmap, every other block
// is cut into four pieces of (block size - 12) / 4 bytes, each a 16-byte
// header (undo position of its before image, 48-bit writer) and a payload.
//
// Position (u64): bits 32-63 global store, 16-31 block, 12-15 piece 0..3,
// 0-11 byte offset in the payload. The LOB id is the position of piece 0,
// whose payload begins with the LobCtl; data byte n is stream byte n + 120.
#pragma once

#include <cstdint>

#include "types/binary/lob_store.h"

struct Store;
struct Table;
struct Record;
struct LMVar;
struct Blob;

enum { LOB_BLK_BMP = 17, LOB_BLK_DATA = 18, LOB_NO_UNDO = 2, LOB_INLINE_MAX = 511 };
// A data write's mark for pieces just allocated (create_lob and the growth of
// write_lob set it, callers never do): each piece the write reaches is
// written whole, the bytes outside the data zeroed, so no copy keeps what its
// block held before (rows of a dropped store) behind the value's end.
enum : int { LOB_NEW_PIECES = 0x40000000 };

// ---- layout (block size of the running database) ----
int lob_piece_len();    // (block size - 12) / 4
int lob_payload();      // piece length - 16
int lob_fanout();       // entries of an index piece: payload / 8
int lob_chunk_blocks();
inline uint32_t lpos_gsto(uint64_t p) { return (uint32_t)(p >> 32); }
inline int lpos_blk(uint64_t p) { return (int)((p >> 16) & 0xFFFF); }
inline int lpos_piece(uint64_t p) { return (int)((p >> 12) & 0xF); }
inline int lpos_off(uint64_t p) { return (int)(p & 0xFFF); }
inline uint64_t make_lpos(uint32_t gsto, int blk, int piece, int off = 0) {
    return (uint64_t)gsto << 32 | (uint64_t)(uint16_t)blk << 16 | (uint64_t)(piece & 0xF) << 12 | (uint64_t)(off & 0xFFF);
}
// Zero bits of a byte.
extern const uint8_t lob_free_num[256];

// ---- local operations on the major copy (0, or 1132 when not major) ----
int loblet_init_bmp(Store* s);
int loblet_alloc_blks(Store* s, uint64_t out[], int n, int& got);
int loblet_free_blks(Store* s, const uint64_t pos[], int n);
int loblet_init_meta(Store* s, uint64_t pos);
int loblet_get_lob_meta_idx(Store* s, uint64_t pos, int16_t index, uint64_t& out);
int loblet_reg_lob_idx(Store* s, uint64_t pos, int first, const uint64_t entries[], int n);
int loblet_get_lob_idx(Store* s, uint64_t pos, int first, uint64_t out[], int n);
int loblet_open_lob(Store* s, uint64_t id, LobCtl& ctl, bool for_write);
int loblet_save_lob_ctl(Store* s, LobCtl* ctl, int flags);
int loblet_write_data(Store* s, const uint64_t pos[], int n, const char* data, int len, int& written, int flags);
int loblet_read_data(Store* s, const uint64_t pos[], int n, char* buf, int len);

// ---- routed operations (the major copy of the piece's global store) ----
int alloc_lob_blks(uint32_t head, uint64_t out[], int n);
void release_lob_blks(const uint64_t pos[], int n);
uint64_t create_lob_meta_blk(uint32_t head);
uint64_t get_lob_meta_idx(uint64_t pos, int index);
uint64_t get_lob_meta_idx(uint32_t head, uint64_t pos, int index);
void get_lob_idx(uint64_t pos, int first, uint64_t out[], int n);
void reg_lob_idx(uint64_t pos, int first, const uint64_t in[], int n);
void get_lob_poss(LobCtl* ctl, int k, uint64_t out[], int n);
void reg_lob_poss(LobCtl* ctl, uint32_t head, const uint64_t in[], int k, int n);

// ---- LOB operations ----
void create_lob(LobCtl& ctl, uint32_t head, const char* data, int len, int flags);
int write_lob(LobCtl& ctl, uint32_t offset, const char* data, int len, int flags);
void trunc_lob(LobCtl& ctl, uint32_t len, int flags);
void trunc_lob(uint64_t id, uint32_t len, int flags);
void delete_lob(LobCtl& ctl);
void delete_lob(uint64_t id);
int read_lob(uint64_t id, uint32_t offset, char* buf, int len);
void copy_lob(LobCtl& dst, LobCtl& src, int len, int flags);
char* load_lob_data(Blob* lob);
const char* LobDPtr(LMVar* cell);
inline uint64_t lob_id(const LobCtl& c) { return c.pieces[0]; }

// ---- LOB columns of table rows ----
// The descriptor a LOB cell carries: its own (VAR_DESC), or one read from
// the row form a row image or a scanned row holds (an inline or a stored
// descriptor, copied into tmp); null for NULL and for other bytes.
Blob* cell_desc(LMVar* v, Blob& tmp);
void try_insert_blob(Table* t, Record* rec, int flags);
void try_insert_mblob(Table* t, Record* rec, int flags);
// moving: the row changes partition, so every changed value goes into a
// new LOB of the new partition's chain (see move_kept_lobs).
void try_update_blob(Table* t, Record* old, Record* nw, int flags, bool moving = false);
// A row that moved to another partition: each LOB value it keeps unchanged
// (cells filled from the old image) is copied into a new LOB of the new
// partition's chain, so that no row refers to a LOB of a partition it left
// (a DROP or TRUNCATE of that partition frees its LOB stores). The old LOB
// stays allocated, as a replaced value's does. A copied cell stays
// unassigned (column triggers and change capture see it kept).
void move_kept_lobs(Table* t, Record* nw, int flags);

// ---- replica appliers (copy side, dsync operations 52 to 56) ----
// Each acts only on a copy (copy state 2; otherwise nothing), under the
// locks the major copy's change took, and logs the same redo record. The
// bound transaction (the sender's, bound by the receiver) owns the undo
// items of 54 and 56.
void on_sync_lob_alloc_info(Store* s, int free, int byte_index, unsigned char value);
void on_sync_loblet_init_meta(Store* s, uint64_t pos);
void on_sync_loblet_save_lob_ctl(Store* s, LobCtl* ctl, int flags);
void on_sync_reg_lob_idx(Store* s, uint64_t pos, int first, const uint64_t* entries, int n);
void on_sync_write_lob_data(Store* s, uint64_t pos, const void* data, int len, int flags);
// Checks one payload of the operations 52 to 56 (the bytes after the dsync
// header, whose store numbers are given) and applies it; a malformed
// payload raises 329 before anything is changed, a store that is missing,
// not a LOB store or of another global store 847. The identity of 54 and
// 56 is the receiver's to bind; it is skipped here.
void on_sync_lob(int op, uint32_t gsto_no, uint32_t store_no, const void* payload, int length);

// ---- replica senders (cluster/sync/sync_lob.cpp; weak: a program without
// the replica-sync layer has no other copy to tell) ----
#define LM_LOB_SEAM __attribute__((weak))
LM_LOB_SEAM void sync_lob_alloc_info(Store* s, int free, int byte_index, unsigned char value);
LM_LOB_SEAM void sync_loblet_init_meta(Store* s, uint64_t pos);
LM_LOB_SEAM void sync_loblet_save_lob_ctl(Store* s, const LobCtl* ctl, int flags);
LM_LOB_SEAM void sync_set_lob_idx(Store* s, uint64_t pos, int first, const uint64_t* entries, int n);
LM_LOB_SEAM void sync_write_lob_data(Store* s, uint64_t pos, const void* data, int len, int flags, bool ack);

// ---- remote forms (cluster/rfc_lob.cpp, cluster/pipe/pipe_lob.cpp) ----
// A major copy on another node is reached through these; on one node every
// LOB is local, and in a program without them a LOB whose major copy is
// elsewhere is refused (19067) before anything is written. Each returns
// the status of the local operation on the target (1132 when it is no
// longer the major copy), the reads their byte count.
LM_LOB_SEAM int rfc_loblet_open_lob(uint16_t node, uint32_t store, uint64_t id, LobCtl& ctl, bool for_write);
LM_LOB_SEAM int rfc_loblet_save_lob_ctl(uint16_t node, uint32_t store, LobCtl* ctl, int flags);
LM_LOB_SEAM int rfc_loblet_alloc_blks(uint16_t node, uint32_t store, uint64_t out[], int n, int& got);
LM_LOB_SEAM int rfc_loblet_init_meta(uint16_t node, uint32_t store, uint64_t pos);
LM_LOB_SEAM int rfc_loblet_get_lob_meta_idx(uint16_t node, uint32_t store, uint64_t pos, int16_t index,
                                            uint64_t& out);
LM_LOB_SEAM int rfc_loblet_reg_lob_idx(uint16_t node, uint32_t store, uint64_t pos, int first,
                                       const uint64_t entries[], int n);
LM_LOB_SEAM int rfc_loblet_get_lob_idx(uint16_t node, uint32_t store, uint64_t pos, int first, uint64_t out[],
                                       int n);
LM_LOB_SEAM int rfc_loblet_free_blks(uint16_t node, uint32_t store, const uint64_t pos[], int n);
// The pipe forms: allocation of 100 pieces or more, data writes and reads.
LM_LOB_SEAM int rpc_loblet_alloc_blks(uint16_t node, uint32_t store, uint64_t out[], int n, int& got);
LM_LOB_SEAM int rpc_loblet_write_data(uint16_t node, uint32_t store, const uint64_t pos[], int n, const char* data,
                                      int len, int& written, int flags);
LM_LOB_SEAM int rpc_loblet_read_data(uint16_t node, uint32_t store, const uint64_t pos[], int n, char* buf, int len);
// This node's side of the remote calls: the local operation on the local
// store named by the caller (missing or not a LOB store: 847).
int _rfc_loblet_open_lob(uint32_t store, uint64_t id, LobCtl& ctl, bool for_write);
int _rfc_loblet_save_lob_ctl(uint32_t store, LobCtl* ctl, int flags);
int _rfc_loblet_alloc_blks(uint32_t store, uint64_t out[], int n, int& got);
int _rfc_loblet_init_meta(uint32_t store, uint64_t pos);
int _rfc_loblet_get_lob_meta_idx(uint32_t store, uint64_t pos, int16_t index, uint64_t& out);
int _rfc_loblet_reg_lob_idx(uint32_t store, uint64_t pos, int first, const uint64_t entries[], int n);
int _rfc_loblet_get_lob_idx(uint32_t store, uint64_t pos, int first, uint64_t out[], int n);
int _rfc_loblet_free_blks(uint32_t store, const uint64_t pos[], int n);

// ---- redo replay (1 applied or skipped, 0 store missing) and rollback ----
int redo_init_lob_bmp(void* rec);
int redo_init_lob_meta(void* rec);
int redo_alloc_lob(void* rec);
int redo_set_lob_ctl(void* rec);
int redo_set_lob_idx(void* rec);
int redo_lob_data(void* rec);
int undo_lob_ctl(void* item);
int undo_lob_data(void* item);
