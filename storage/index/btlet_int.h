// Insides shared by the B-tree let store files: unaligned field access,
// key-column views of the three row forms, change stamping and the redo
// record builders. Rows sit at any byte offset of a page, so every field is
// read and written through memcpy.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "memory/shared_area.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/index/btlet.h"
#include "storage/store.h"

struct KeyCell;
struct Btlet;
struct GStore;

inline int16_t rd16(const void* p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint16_t rdu16(const void* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline int32_t rd32(const void* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint32_t rdu32(const void* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline int64_t rd64(const void* p) {
    int64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline uint64_t rdu64(const void* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline void wr16(void* p, int16_t v) { memcpy(p, &v, 2); }
inline void wr32(void* p, uint32_t v) { memcpy(p, &v, 4); }
inline void wr64(void* p, int64_t v) { memcpy(p, &v, 8); }

// A row of one of the three forms seen as key columns: hdr is the offset of
// the offset array (10 leaf row, 4 non-leaf row, 6 let record); the row
// length is the int16 just before it.
struct KView {
    const char* base;
    int hdr;
    bool is_min() const { return rd16(base + hdr) == 0; }
    int len() const { return std::abs((int)rd16(base + hdr - 2)); }
    // Column j: bytes and length; null bytes for a NULL column.
    void col(int j, int n, const char*& p, int& l) const {
        int o = rd16(base + hdr + 2 * j);
        int start = std::abs(o);
        int end = j + 1 < n ? std::abs((int)rd16(base + hdr + 2 * (j + 1))) : len();
        if (o <= 0) {
            p = nullptr;
            l = 0;
        } else {
            p = base + start;
            l = end - start;
        }
    }
};
inline KView lview(const void* row) { return KView{(const char*)row, BTL_HDR}; }
inline KView nlview(const void* row) { return KView{(const char*)row, BTNL_HDR}; }
inline KView letview(const void* rec) { return KView{(const char*)rec, BTLET_HDR}; }

// One column of two keys by the type's compare routine (NULL after every
// value), negated for a descending column.
int bt_cmp_col(int type, const char* a, int al, const char* b, int bl);
// Two keys column by column; a minimum row is below every key.
int bt_cmp_views(const KView& a, const KView& b, const uint16_t* key_types, int n);
// A search key against a row (leading columns of the key only).
int bt_cmp_key_view(const Key* key, const KView& row, int n);
// Key columns [from, to) of a key against a row: a marker cell (a bound
// below or above every value) decides at once; negative when the key is
// below the row.
int bt_cmp_key_cols(const Key* key, const KView& row, int from, int to, int n);
// Column j of a row against one key cell that is not a marker.
int bt_cmp_key_cell(const KeyCell& c, const KView& row, int j, int n);

// Row at slot i of a page, and whether the slot holds one.
inline bool bt_slot_used(Block* b, int i) {
    uint32_t e = *blk_slot(b, i);
    return !(e & 0x80008000u);
}
inline char* bt_row(Block* b, int i) { return blk_tup(b, i); }
inline int64_t bt_rowpos(Block* b, int i) { return rd64(bt_row(b, i)); }
// A counted row: a real key and a row position that is neither 0 nor -1.
inline bool bt_counted(Block* b, int i) {
    if (!bt_slot_used(b, i)) return false;
    const char* r = bt_row(b, i);
    int64_t p = rd64(r);
    return rd16(r + BTL_HDR) != 0 && p != 0 && p != -1;
}

inline Block* bt_blk(Buffer* buf) { return (Block*)buf->frame; }
inline pthread_mutex_t* bt_op_mutex(uint32_t store_no) { return &__op_mutex1[store_no & 127]; }

// Steps the store's change counter (control changed) and, unless the store
// is temporary, stamps the new value into the page. Returns the value.
uint64_t bt_stamp(Store* s, Block* b);
// Waits while the redo barrier is up (a pending interrupt raises).
void bt_wait_barrier();
// A missing store: level 7 error 847.
[[noreturn]] void bt_no_store();
Store* bt_store_or_raise(uint32_t store_no);

// Redo record bodies (type, change number, store number, then the body).
struct BtRedo {
    uint8_t* p;
    int len;
    uint8_t stack[512];
    BtRedo(uint16_t type, uint64_t change, uint32_t store_no, int length);
    ~BtRedo();
    BtRedo(const BtRedo&) = delete;
    BtRedo& operator=(const BtRedo&) = delete;
    // Hands the body over (the caller frees it with mc_free).
    uint8_t* detach();
};
// Built bodies of records 41 to 45, allocated in the current context.
// (The bitmap lets' records 71 to 74 have the same bodies under their own
// types.)
uint8_t* bt_rec_root(uint64_t c, uint32_t store_no, const void* x, int xl, const void* y, int yl, uint16_t type = 41);
uint8_t* bt_rec_insert(uint64_t c, uint32_t store_no, int16_t page, int16_t slot, const void* row, int len,
                       uint16_t type = 42);
uint8_t* bt_rec_split1(uint64_t c, uint32_t store_no, int16_t page, int16_t new_page, int16_t kept,
                       uint16_t type = 43);
uint8_t* bt_rec_image(uint64_t c, uint32_t store_no, int16_t page, Block* b, uint16_t type = 44);
uint8_t* bt_rec_delete(uint64_t c, uint32_t store_no, int16_t page, int16_t slot);
int bt_rec_len(const uint8_t* rec);

// First-row descent by a search key, or (key null) by the key of row.
Buffer* bt_descend(Store* s, const Key* key, const KView& row, const uint16_t* kt, int n, int32_t leaf_mode,
                   int16_t& page, int& slot);
// The next leaf of a chain walk: releases buf, checks the page number and
// the walk's length (at most P pages), locks the next leaf in mode; null at
// the end of the chain.
Buffer* bt_next_leaf(Store* s, Buffer* buf, int32_t mode, int& walked);

// Empty tree pages 0 and 1 with change number c (redo position pos).
void bt_init_pages(Store* s, uint64_t c, uint64_t pos);
// Rewrites page b keeping its rows 0 .. kept-1 with next page = next.
void bt_keep_rows(Block* b, int kept, int16_t next);
// Copies a non-leaf row, its child set to child (current context).
BtNLRow* bt_copy_nlrow(const void* row, int16_t child);
// The separator of a leaf that starts with row, child page child.
BtNLRow* bt_make_sep(const void* leaf_row, int16_t child, int n);
// Split point of a page (rows 0 .. k-1 stay).
int bt_split_point(Block* b);

// A let split's registration with the partner master (btidx_let.cpp; the
// B-tree and index-organised splits): its id, 0 when there is no live
// partner or it died during the call (its queue went with it). A live
// partner without the call is refused (19067) before any record is saved.
uint32_t register_let_split(int db, int table, int index, int slot, unsigned let_gstore, Btlet* let, GStore& image,
                            GStore& nw);
// Withdraws that registration once the split is saved (0: none).
void withdraw_let_split(uint32_t op);
// Saves a split's two records (the new let's, then the divided let's with
// its new copies) here and on the live partner master, before the old
// copies are dropped: a partner left with the old record would name them
// after a take-over.
void save_split_records(GStore& nw, GStore& image);
// Once the split is saved: on every node of the image's copies, the other
// copies of its number but the image's and the old record's are left-overs
// of an earlier split of the let that its master's death cut short
// (drop_split_leftovers, here or by remote call 41).
void drop_split_leftovers_on_copies(const GStore& rec, const GStore& image);

