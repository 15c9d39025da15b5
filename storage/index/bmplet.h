// Bitmap let stores: one local store whose chunk holds a page tree of bitmap
// rows. A leaf row names an aligned run of 64 row positions of one key and
// carries a 64-bit map of those that hold it. The page tree is the B-tree
// let's (let_form.h) with bitmap rows, page kinds 8, 9 and 10 and redo
// records 70 to 76. See bmplet.cpp for the row order and the invariants.
#pragma once

#include <cstdint>

struct Store;
struct Buffer;
struct Key;
struct Index;
struct Record;
struct MemCtx;
struct VStack;
struct SRow;
template <class T>
struct XVector1K;

// Page kinds of a bitmap let.
enum { BMP_LEAF = 8, BMP_NODE = 9, BMP_NODE_OF_LEAVES = 10 };
// Header bytes of the three row forms before their key offsets, and the
// lengths of the minimum rows.
enum { BMPL_HDR = 18, BMPNL_HDR = 12, BMPLET_HDR = 6, BMP_MIN_ROW_LEN = 20, BMP_MIN_SEP_LEN = 14, BMP_ROW_MAX = 1024 };

// Leaf row: base row position (a multiple of 64; the full position in a row
// handed to the let store), 8-byte map (byte k bit j: base + 8k + j),
// length, one offset per key column (negative for NULL), key bytes.
#pragma pack(push, 1)
struct BmpLRow {
    int64_t base;
    uint8_t map[8];
    int16_t len;
    int16_t offs[1];
};
// Non-leaf row: base of the child's first row, child page, length, offsets, key.
struct BmpNLRow {
    int64_t base;
    int16_t child;
    int16_t len;
    int16_t offs[1];
};
// Let record: gstore number, length, offsets, low key (the Btlet's shape).
struct Bmplet {
    uint32_t gsto_no;
    int16_t len;
    int16_t offs[1];
};
#pragma pack(pop)

// ---- rows ----
// The leaf row of a table row (null when the first key column is a plain
// column holding NULL: such rows are not indexed). Over 1024 bytes: 15.
BmpLRow* make_bmp_irow(Index* index, Record* rec, long long rowpos, MemCtx* mem);
// The leaf row of a build row whose first n columns are the key values and
// column n the 8-byte row position (every column kept, NULL as empty).
BmpLRow* make_bmp_irow(Index* index, SRow* row);
Bmplet* make_bmplet(BmpLRow* row, unsigned int gsto_no, int n);
// Order of two leaf rows: key columns ascending (descending bits ignored),
// then base; a minimum row is below every keyed row.
int bmp_cmp_lrows(const BmpLRow* a, const BmpLRow* b, const uint16_t* key_types, int n);

// ---- the let store (bmplet.cpp) ----
int bmplet_insert(Store* s, BmpLRow* row, unsigned short* key_types, unsigned char n);
// 47 from a let marked full, as btlet_delete.
int bmplet_delete(Store* s, BmpLRow* row, unsigned short* key_types, unsigned char n, bool in_full = false);
Buffer* bmp_find_insert_page(Store* s, BmpLRow* row, unsigned short* key_types, unsigned char n, VStack* path);
void bmp_split_insert(Store* s, VStack& path, int16_t page, int16_t slot, Buffer* leaf, BmpLRow* row, int n);
Bmplet* get_bmplet_info(unsigned short node, unsigned int store_no, int n);
void bmplet_init_root_page(Store* s, bool log, bool sync);
unsigned bmplet_get_irow_num(Store* s);
void bmplet_rebuild_nlblks(Store* s, unsigned char n, int sum, bool log);
// Appends the row positions of the keys in [low, high], in key, base and
// bit order.
void bmplet_get_rowposs(Store* s, Key* low, Key* high, int n, XVector1K<long long>& out);
// Whether the bit of rowpos is set in the row of key and base (tests and checks).
bool bmplet_bit_set(Store* s, BmpLRow* row, unsigned short* key_types, unsigned char n);
uint64_t xlog_reg_bmplet_insert(unsigned long long change, unsigned int store_no, short page, short slot, void* row,
                                int length);

// ---- index level (bmpidx.cpp); insert_bmpidx, delete_bmpidx,
// open_bmpidx_parti and build_bitmap_index are declared in idx_kinds.h ----
// Clears the row's bit in every let of the slot that holds it set.
void bmpidx_del_irow(Index* index, int slot, BmpLRow* row);
// The major copies of the lets of slot that can hold keys in [low, high]
// (btidx_let.cpp): null with count 0 when none.
struct Tablet;
Tablet* pick_bmplets(Index* index, int slot, Key* low, Key* high, int& count, int read_mode);
// The deferred delete registered at the command end.
void delay_del_bmpidx(void* item, bool ok);

// ---- replica sync, copy side (bmplet_sync.cpp), operations 26 to 32 ----
void on_sync_bmplet_init(unsigned int store_no);
void on_sync_bmplet_insert(unsigned int store_no, short page, short slot, BmpLRow* row, int length);
void on_sync_bmplet_split_insert(unsigned int store_no, VStack& path, short page, short slot, BmpLRow* row,
                                 int unused, int n);
void on_sync_bmplet_split1(unsigned int store_no, short page, short new_page, short kept);
void on_sync_bmplet_split2(unsigned int store_no, short page, void* head, int head_len, void* slots, int slot_len);
void on_sync_bmplet_set_bit(unsigned int store_no, short page, short slot, int bit);
void on_sync_bmplet_clr_bit(unsigned int store_no, short page, short slot, int bit);
// Checks one payload (the bytes after the dsync header) and applies it; a
// malformed payload raises 329.
void on_sync_bmplet(int op, unsigned int store_no, const void* payload, int length);

// ---- the streamed build (bmpidx_build.cpp) ----
// A sorted stream of leaf rows whose first word is the full row position,
// in key then row position order; next answers null at its end (a row stays
// the stream's until the next call).
struct BmpStream {
    BmpLRow* (*next)(void* ctx);
    void* ctx;
};
// Merges the streams into the lets of slot (its head gstore first, then
// lets appended to its chain), folding the bits of one key and base.
void build_bmpidx_streams(Index* index, int slot, BmpStream* streams, int count);

// ---- redo replay (bmplet.cpp), records 70 to 76 ----
int redo_bmp_init(void* rec);
int redo_bmp_root(void* rec);
int redo_bmplet_insert(void* rec);
int redo_bmplet_split1(void* rec);
int redo_bmplet_split2(void* rec);
int redo_bmp_set_bit(void* rec);
int redo_bmp_clr_bit(void* rec);
