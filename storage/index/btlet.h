// B-tree let stores: one local store whose single chunk holds a page tree of
// index rows. Page and row layouts, key order, the two descents, insert with
// page split, delete, scans, checks, bounds, the non-leaf rebuild and format
// conversion, and their replica-sync handlers and redo replay.
// See btlet_page.cpp for the page layout and the invariants of the tree.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct Store;
struct Buffer;
struct Block;
struct Key;
struct Eval;
struct LMVar;
template <class T>
struct XVector1K;

// Status answers of the let-store operations.
enum { BT_OK = 0, BT_FULL = 47, BT_NOT_FOUND = 802, BT_NOT_MAJOR = 1132 };
// Error indexes raised here that have no generated name.
enum { ERR_COPY_IROW_NULL = 17, ERR_STORE_SWITCHING = 847 };

// Page kinds (low 7 bits of the header's kind byte).
enum { BT_LEAF = 2, BT_NODE = 3, BT_NODE_OF_LEAVES = 4 };

// The header fields of a page beyond the common block header.
inline int16_t& bt_next(Block* b) { return *(int16_t*)((char*)b + 18); }
inline int bt_kind(const Block* b) { return *((const uint8_t*)b + 10) & 0x7F; }

// Leaf index row: row position, length, one offset per key column, key bytes.
// A NULL column has a negative offset (its magnitude is where its bytes would
// start) and no bytes. First offset 0 marks the minimum row.
#pragma pack(push, 1)
struct BtLRow {
    int64_t rowpos;
    int16_t len;
    int16_t offs[1];
};
// Non-leaf row: child page, length, offsets, key bytes (the separator).
struct BtNLRow {
    int16_t child;
    int16_t len;
    int16_t offs[1];
};
// Let record: global store number, length, offsets, the let's low key.
struct Btlet {
    uint32_t gsto_no;
    int16_t len;
    int16_t offs[1];
};
#pragma pack(pop)

enum { BTL_HDR = 10, BTNL_HDR = 4, BTLET_HDR = 6, BT_MIN_ROW_LEN = 12, BT_MIN_SEP_LEN = 6, BT_MIN_LET_LEN = 8 };

// The descent path: (page, slot) pairs from the root down, the first being
// (-1, -1). At most 40 pairs.
struct VStack {
    int32_t v[80];
    int32_t n;
    void clear() { n = 0; }
    // Pushes one pair; a path that is full raises 329 for the page.
    void push(Store* s, int32_t page, int32_t slot);
    bool pop(int32_t& page, int32_t& slot) {
        if (n < 2) return false;
        slot = v[--n];
        page = v[--n];
        return true;
    }
};

// ---- pages (btlet_page.cpp) ----
// Pages per store chunk (P).
int32_t bt_pages();
// Page p of the store in mode (flags of lock_space_buff); a page outside the
// chunk or one that cannot be had reports the store error and raises 329.
Buffer* bt_lock_page(Store* s, int32_t page, int32_t mode, int32_t flags = 0);
[[noreturn]] void bt_page_error(Store* s, int32_t page);
// Order of two leaf rows' keys (row positions never count); a row whose
// first offset is 0 is below every key.
int bt_cmp_lrows(const BtLRow* a, const BtLRow* b, const uint16_t* key_types, int n);
// A search key against a leaf row (the key's leading columns only):
// negative when the key is below the row.
int bt_cmp_key_lrow(const Key* key, const BtLRow* row, int n);
int bt_cmp_key_nlrow(const Key* key, const BtNLRow* row, int n);
// Length of a row stored at slot i (0 when the slot holds no row).
int bt_slot_len(Block* b, int i);

void btlet_init_root_page(Store* s, bool log, bool sync);
// The leaf page of the store held X when it is the leaf the insert descent
// would reach for row (btlet.h, BtLeafHint), with at the slot the descent
// gives; else null and nothing held. above (-1: unknown) is where the
// hint's look-up met the first row above the key: when the rows at
// above - 1 and above still stand either side of row, at is above - 1
// without a bisection of the leaf. The caller holds the store's IX lock.
Buffer* find_insert_page_at(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n, int16_t page, int32_t& at,
                            int32_t above = -1);
Buffer* find_insert_page(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n, VStack* path);
// First-row descent: the leaf holding the last row strictly below the key
// (slot in slot, -1 when the key is below every row of the tree), locked
// in leaf_mode; null when the key is below every row.
Buffer* bt_find_first(Store* s, const Key* key, int n, int32_t leaf_mode, int16_t& page, int& slot);
Btlet* make_btlet(BtLRow* row, uint32_t gsto_no, int n);
LM_UP Btlet* get_btlet_info(uint16_t node, uint32_t store_no, int n);

// ---- insert and split (btlet_ins.cpp) ----
LM_UP int btlet_insert(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n);
// The entries with the new row's key that stand before it, read under the
// leaf's latch right after the row went in (an insert of a unique index asks
// for them: they are what its duplicate check counts, and an entry of the key
// inserted later goes after the row). known: the list is complete, since a
// lower row (or none with the key) precedes them in the same leaf; false when
// the run may reach back into an earlier leaf or let, or the insert split
// the leaf, or more than fit here, and the caller searches the index
// instead. Nothing is allocated under the latch.
// For a partitioned index a let holds the key's entries of one slot only:
// the batched inserter keeps a list the leaf found complete with in_slot
// set and slot the slot the entry went to, known left false until the
// check finds that the key can be in no other slot.
struct BtPrior {
    enum { MAX = 16 };
    bool known = false;
    bool in_slot = false;
    int slot = 0;
    int num = 0;
    int64_t pos[MAX];  // row positions, neither 0 nor -1
};
// A leaf an insert may start at instead of the root: where an equal-key
// look-up of the same store ended (its first row above the key). Only a
// guess: btlet_insert_prior takes the leaf when, under its latch and the
// store's IX lock, it is a leaf of the tree whose first row is at or below
// the new row and whose last row is above it, which makes it the leaf the
// descent would reach; else it descends from the root. The slot spares the
// bisection of the leaf while no insert or delete has moved the rows there
// (find_insert_page_at).
struct BtLeafHint {
    uint32_t store_no = 0;
    int16_t page = -1;
    int16_t slot = -1;  // the slot of that first row above the key
};
LM_UP int btlet_insert_prior(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n, BtPrior* prior,
                             const BtLeafHint* hint = nullptr);
void btlet_split_insert(Store* s, VStack& path, int16_t page, int16_t slot, Buffer* leaf, BtLRow* row, int n);
uint64_t xlog_reg_btlet_insert(uint64_t change, uint32_t store_no, int16_t page, int16_t slot, void* row, int length);

// ---- delete and checks (btlet_del.cpp) ----
// 47 from a let marked full (a split may be copying it): the caller goes
// through delete_in_full_let, which passes in_full once no split can run.
LM_UP int btlet_delete(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n, bool in_full = false);
LM_UP int btlet_check_irows(Store* s, uint16_t* key_types, uint8_t n);
uint32_t btlet_get_irow_num(Store* s);
uint32_t btlet_check_irows(Store* s);
int check_irow_exist(Store* s, BtLRow* row, uint16_t* key_types, uint8_t n);

// ---- bounds, rebuild, conversion (btlet_build.cpp) ----
LM_UP void btlet_get_max_val(uint32_t store_no, LMVar* vals, int n);
LM_UP void btlet_get_min_val(uint32_t store_no, LMVar* vals, int n);
void btlet_rebuild_nlblks(Store* s, int n, int size_hint, bool log);
void convert_btlet_format(Store* s, int n, bool ship);
// Separator size of a leaf that starts with row (its entry in the level
// above, plus 4).
int bt_sep_size(const BtLRow* row, int n);

// ---- scans (btlet_scan.cpp) ----
void btlet_get_rowposs(Store* s, Key* low, Key* high, int n, Eval* filter, XVector1K<long long>& out);
int btlet_get_rowposs(Store* s, Key* key, int n, int64_t own, XVector1K<long long>& out);
// The same; hint (may be null) takes the leaf where the walk met the first
// row above the key, when it met one.
int btlet_get_rowposs(Store* s, Key* key, int n, int64_t own, XVector1K<long long>& out, BtLeafHint* hint);
void btlet_get_rowposs(Store* s, Key** keys, int first, int count, int n, XVector1K<long long>& out);
// The n key columns of every counted row of the let (a real key, a row
// position neither 0 nor -1) in key order: vals[j] and lens[j] the bytes of
// column j, vals[j] null for a NULL column. Each leaf's rows are copied out
// and its latch released before fn sees them, so fn may raise; the chain is
// walked as the other scans walk it, one leaf latched at a time.
void btlet_each_key(Store* s, int n, void (*fn)(void* arg, const char** vals, const int* lens), void* arg);
void btlet_get_rowposs(Store* s, Key* key, int n, Buffer** cache, XVector1K<long long>& out);
bool fast_skip_scan_pos(Block* page, Key* work, int n, int B, int16_t& pos);
// The index row a filter of a range scan is being evaluated over is
// cur_index_row (runtime/thd.h).
// Releases of the batched look-up's page cache (every 32 keys and at the end).
extern int64_t bt_batch_releases;

// ---- replica sync (copy side) and redo replay (btlet_redo.cpp) ----
void on_sync_btlet_init(uint32_t store_no);
void on_sync_btlet_insert(uint32_t store_no, int16_t page, int16_t slot, BtLRow* row, int length);
void on_sync_btlet_split_insert(uint32_t store_no, VStack& path, int16_t page, int16_t slot, BtLRow* row, int n);
void on_sync_btlet_split1(uint32_t store_no, int16_t page, int16_t new_page, int16_t kept);
void on_sync_btlet_split2(uint32_t store_no, int16_t page, void* image, int D, void* slots, int S);
void on_sync_btlet_delete(uint32_t store_no, int16_t page, int16_t slot);
void on_sync_btlet_convert(uint32_t gsto_no, uint32_t store_no, int n);
// Checks one payload of the replica-sync operations 19 to 25 (payload bytes
// after the dsync header) and applies it; a malformed payload raises 329.
void on_sync_btlet(int op, uint32_t gsto_no, uint32_t store_no, const void* payload, int length);
int redo_btlet_init(void* rec);
int redo_btlet_root(void* rec);
int redo_btlet_insert(void* rec);
int redo_btlet_split1(void* rec);
int redo_btlet_split2(void* rec);
int redo_btlet_del(void* rec);

// Replica senders (sync_btlet_*, sync_block_data, sync_store_ctl): cluster/rfc.h.
