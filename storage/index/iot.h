// Index-organised rows: the row image BRow kept in key order in the page
// tree of an iotlet store, its separators, insert with page split, delete
// by mark, update in place, row locks, the after, before and visible images,
// key counts, and the replay and rollback of their redo records and undo
// items. See iot_page.cpp for the page layout and the invariants of the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Store;
struct Buffer;
struct BRow;
struct BtNLRow;
struct Btlet;
struct Block;
struct Key;
struct LMVar;
struct Record;
struct ROWID;
struct VStack;

// Status answers of the iotlet operations (returned, not raised).
enum { IOT_OK = 0, IOT_FULL = 47, IOT_NOT_FOUND = 802, IOT_NOT_MAJOR = 1132 };
// Page types (low 7 bits of the header's kind byte).
enum { IOT_LEAF = 5, IOT_UPPER = 6, IOT_LOWER = 7 };
// Flag of insert, update and delete: register no undo item.
enum { IOT_NO_UNDO = 2 };
// Flag of insert: the table's key is unique, so the insert refuses (13001)
// a key that a row of the store still holds (insert_iot_row).
enum { IOT_UNIQUE_KEY = 0x4000 };
// The most iotlets one partition's chain may hold (longer: a broken chain).
enum { IOT_CHAIN_MAX = 1 << 20 };
// Row images longer than this are refused (268).
enum { IOT_MAX_ROW = 1024, IOT_MIN_ROW_LEN = 27, IOT_MIN_STORED = 42 };

// ---- row image fields ----
int brow_len(const BRow* r);
int brow_cols(const BRow* r);
uint64_t brow_rec_id(const BRow* r);
void set_brow_rec_id(BRow* r, uint64_t id);
uint64_t brow_bimg(const BRow* r);
void set_brow_bimg(BRow* r, uint64_t pos);
uint64_t brow_writer(const BRow* r);
uint32_t brow_owner(const BRow* r);
// Writer id and row-lock owner (its low 24 bits) together.
void set_brow_tid(BRow* r, uint64_t tid);
void set_brow_owner(BRow* r, uint32_t owner);
bool brow_deleted(const BRow* r);
bool brow_is_min(const BRow* r);
// Column i: its bytes, null for a NULL column or one beyond the count.
void brow_col(const BRow* r, int i, const char*& p, int& len);
// Checks a row image of avail bytes (header, offsets within the data):
// false when it is malformed.
bool brow_sane(const BRow* r, int avail);

// ---- separators, let entries, key order ----
BtNLRow* make_prow(const BRow* row, int16_t child, int n);
BtNLRow* make_prow1(const BtNLRow* sep, int16_t child);
Btlet* make_iotlet(const BRow* row, uint32_t gstore, int n);
// < 0 key below the row, 0 equal on the key's columns, > 0 above.
int key_cmp_brow(const Key* key, const BRow* row);
// Two rows by their first n columns (descending bits ignored).
int brow_cmp(const BRow* a, const BRow* b, const uint16_t* key_types, int n);

// ---- tree ----
// Blocks of one iotlet store (B).
int32_t iot_blocks();
void iotlet_init_root_page(Store* s);
Buffer* iot_find_insert_page(Store* s, BRow* row, const uint16_t* key_types, int n, VStack* path, bool split_mode);
// Inserts a row whose record id the caller has set. 0 stored (rowid set),
// 47 full (rowid the failure value), 1132 not the major copy; 268 raised
// for an image above 1024 bytes, 12 for a key taken under IOT_UNIQUE_KEY
// (looked for and stored one insert at a time per store).
int insert_iot_row(Store* s, BRow* row, const uint16_t* key_types, int n, ROWID& rowid, int flags);
// A bulk-loaded row: no undo, no redo for the row itself.
int import_iot_row(Store* s, BRow* row, const uint16_t* key_types, int n, ROWID& rowid);
// Tuples on all leaves (minimum row and marked rows included).
uint32_t iotlet_get_irow_num(Store* s);

// ---- changes and reads of one row (iot_row.cpp) ----
Buffer* iot_repos(Store* s, Buffer* page, int16_t& block, int16_t& slot, uint64_t rec_id);
// The place of the row with record id rec_id on any leaf of s (block and
// slot set): the search for a row an iotlet split moved, which can sit
// left of its old place. False when no leaf holds it.
bool iot_find_rec(Store* s, uint64_t rec_id, int16_t& block, int16_t& slot);
int delete_iot_row(Store* s, int16_t block, int16_t slot, uint64_t rec_id, int flags);
int update_iot_row(Store* s, int16_t block, int16_t slot, uint64_t rec_id, Record* values, int flags);
int replace_iot_row(Store* s, int16_t block, Buffer* page, int16_t slot, BRow* row);
uint64_t undo_reg_iot_update(const Store* s, int16_t block, int16_t slot, BRow* old_row, BRow* new_row);
// Stamps the row with this transaction's lock, waiting for another holder
// first: 1 when it waited (the row may have changed since it was read),
// else 0. Nothing is stamped when s is no longer its iotlet's major copy
// (IOT_LOCK_MOVED: a split moved the rows) or no row of s has the record
// id there (IOT_LOCK_GONE, IOT_LOCK_GONE_WAITED after a wait).
enum { IOT_LOCK_MOVED = -1, IOT_LOCK_GONE = -2, IOT_LOCK_GONE_WAITED = -3 };
int lock_iot_row(Store* s, int16_t block, int16_t slot, uint64_t rec_id);
void unlock_iot_row(Store* s, int16_t block, int16_t slot, uint64_t rec_id);
void copy_ai_brow(Store* s, int16_t block, int16_t slot, uint64_t rec_id, LMVar* out);
void copy_ai_brow(Buffer* page, int16_t slot, LMVar* out);
int copy_bi_brow(Buffer* page, int16_t slot, LMVar* out);
int copy_bi_brow(Buffer* page, int16_t slot, LMVar* out, uint64_t low, uint64_t high);
// The before image of the row with record id rec_id at (block, slot) of s,
// or on the leaf it moved to within s: NULL (answer 0) when no leaf holds
// it, else copy_bi_brow's answer. No page stays latched.
int copy_bi_brow_at(Store* s, int16_t block, int16_t slot, uint64_t rec_id, LMVar* out);
// The visible version of the row into out (NULL when none): 1 out holds
// it, 0 none, -1 s is no longer its iotlet's major copy (out NULL: a split
// moved the rows, whose versions are judged where they live now).
int copy_vi_brow(Store* s, int16_t block, int16_t slot, uint64_t rec_id, LMVar* out);
// The version of a row image (held in out, prefix included) that the
// running transaction sees: 1 out holds it, 0 none is visible (out NULL).
// A broken chain raises 372 under repeatable read and serializable, else
// 23.
int iot_visible_version(LMVar* out);
// The version of a current row image (out, prefix included) that the
// running transaction sees, a deleted one too, with its writer in version:
// 1 out holds it, 0 none is visible (out NULL), -1 the chain is broken.
int iot_seen_version(LMVar* out, uint64_t& version);
// The newest older version of a current row image (out) written in
// [low, high), with its writer: 1 out holds it, 0 none (out NULL), -1 the
// chain is broken.
int iot_window_version(LMVar* out, uint64_t low, uint64_t high, uint64_t& version);
int undo_read_bi_brow(uint64_t pos, uint64_t writer, LMVar* out);
// The version of the row with record id rec_id and key key that the
// running transaction sees, read and judged on the live leaf under its
// latch: looked for at slot at of leaf block (-1: none), then from that
// leaf rightwards until a row passes key.
// 1 out holds it, 0 none is visible or no leaf holds the row, -1 s is no
// longer its iotlet's major copy (a split moved the rows: look for it where
// the key routes now). Raises as iot_visible_version does. judge, when
// given, judges the image instead of iot_visible_version (called with arg,
// under the latch, answering 1 or 0 as above).
using IotJudge = int (*)(LMVar* out, void* arg);
int iot_live_version(Store* s, int16_t block, int16_t at, const Key* key, uint64_t rec_id, LMVar* out,
                     IotJudge judge = nullptr, void* arg = nullptr);
// Judges the writers of a leaf copy while the leaf is still latched (bit i
// of each map for slot i): seen, the row's writer is seen and is not this
// transaction, so the copy holds a committed version that stays right;
// none, another transaction's insert still running with no older version,
// so there is nothing to see as of the copy. Any other row is to be judged
// when it is reached, on the live leaf (iot_live_version): a rollback
// after the copy puts the old image back there, not here. A store no
// longer the major copy (an iotlet split copied it) is frozen: no row of it
// is marked, since a writer running at the split rolls back in the new
// stores. The maps hold a bit per slot of the copy.
void iot_judge_copy(const Store* s, const Block* copy, uint8_t* seen, uint8_t* none);

// The leaf where rows not below key begin (the descent of the key counts:
// a separator equal to the key sends it left); 0 for an empty store.
int16_t iot_start_leaf(Store* s, const Key* key, int n);
int iot_check_ukey(Store* s, Key* key, int n);
int iot_check_fkey(Store* s, Key* key, int n);

// ---- redo replay and rollback (iot_redo.cpp) ----
int redo_iot_init(void* rec);
int redo_iot_new_root(void* rec);
int redo_iot_insert(void* rec);
int redo_iot_split_left(void* rec);
int redo_iot_split_right(void* rec);
int redo_iot_mark_del(void* rec);
int redo_iot_del(void* rec);
int redo_iot_undel(void* rec);
int redo_iot_update(void* rec);
int undo_iot_insert(void* item);
int undo_iot_update(void* item);
int undo_iot_mkdel(void* item);
// The end of an undo walk: the thread's map of moved rows (made when an
// item's iotlet split since it was written, in a context under the one
// the walk ran in) lets its memory go. Every walk that undoes items ends
// with it.
void iot_undo_end();

// ---- replica sync, copy side (iot_sync.cpp) ----
// Checks one payload of operations 45 to 51 (the bytes after the message
// header) and applies it to the copy store; a malformed payload raises
// 329, a store that is not a copy changes nothing.
void on_sync_iot(int op, uint32_t store_no, const void* payload, int length);
void on_sync_iot_init(uint32_t store_no, uint64_t change_no, int16_t block);
void on_sync_iot_insert(uint32_t store_no, int16_t block, int16_t slot, BRow* row, int length, int flags);
void on_sync_iot_split_insert(uint32_t store_no, VStack* path, int16_t block, int16_t slot, BRow* row, int length,
                              int n, int flags);
void on_sync_iot_update(uint32_t store_no, int16_t block, int16_t slot, BRow* row, int length, int flags);
void on_sync_iot_delete(uint32_t store_no, int16_t block, int16_t slot, int flags);
void on_sync_iot_import(uint32_t store_no, int16_t block, int16_t slot, BRow* row, int length);
void on_sync_iot_split_import(uint32_t store_no, VStack* path, int16_t block, int16_t slot, BRow* row, int length,
                              int n);

// ---- let tables of index-organised tables (iot_let.cpp) ----
struct Index;
// The let entry of a local iotlet: the key of the first row of block 0 (the
// minimum entry while that is the minimum row); an iotlet without pages
// gets its root leaf first. node is not used.
Btlet* get_iotlet_info(uint16_t node, uint32_t store_no, int n);
// Builds the let table of one partition slot from the iotlet chain at
// head; false (the table left empty) when an iotlet cannot be read.
bool open_iot_parti(Index* index, int32_t slot, uint32_t head);
// Whether an iotlet of the let tables has its major copy on another node
// (false for a temporary table's): its reads run where that copy is.
bool iot_has_remote_major(Index* index);
// The global store of the iotlet a key belongs in (847 for an empty let
// table). The key's cells carry the key columns' type ids.
uint32_t get_iotlet(Index* index, int slot, const Key* key);
// The global stores of the iotlets that meet [low, high] (null: open), at
// most cap of them; their count.
int pick_iotlets(Index* index, int slot, const Key* low, const Key* high, uint32_t* out, int cap);
int iotlet_count(Index* index, int slot);
// A store that holds rows but counts none (made by a build that did not
// count iotlet rows) gets its count from its leaves: the rows live before
// any running transaction's change (its inserts out, deleted since or not;
// its delete marks in).
void iot_recount_rows(Store* s);

// ---- the iotlet split (iot_split.cpp) ----
struct GStore;
// Builds the branch levels above the leaf chain that starts at block 0
// and sets the root.
void iotlet_rebuild_nlblks(Store* s, const uint16_t* key_types, int n);
// Moves the rows of the local iotlet store_no into every live copy of
// lower (first half of the leaves) and upper (the rest): a copy here is
// built in place, a copy on another node through build pipe 30 with the
// undo items of every running writer's rows. Only once every copy holds its
// rows is the old store marked a plain copy. The let entry of upper (its
// first row's key), null when the iotlet has one leaf (nothing divided,
// nothing written); 47 when a half's rows do not fit a chunk. node is not
// used.
Btlet* split_iotlet(uint16_t node, uint32_t store_no, GStore& lower, GStore& upper, int n, const uint16_t* key_types);
// The split asked of the active master of the iotlet's group (here, or
// remote call 84).
void split_iotlet_at_master(int db_id, int table_id, int index_id, int slot, uint32_t head_gstore,
                            uint32_t let_gstore, uint32_t split_count, int copy_count, int n,
                            const uint16_t* key_types);

// ---- build pipe 30: a half of a split for a copy on another node ----
// Request after the operation number: u32 local store; u8 n; n u16 key
// type codes; then rows until an i16 0. A row: i16 marker (-1: no running
// writer; else the root node of its running writer, followed by u64 the
// writer's id at its root, i16 savepoint level, i16 isolation level, u32
// command id, and its undo list: i16 u, then u items, each u16 L, the L
// bytes, the item's writer in the same five fields (its savepoint level
// that of the item's change, at most the writer's) and, for a delete mark
// (112), the writer of the version before the mark (root node 0: ended);
// i16 row length, the row as held in the leaf. Reply: u16 0, the status.
enum { RPC_BUILD_IOT = 30 };
// Normalised writer fields inside a travelling undo item (the version
// before an update's or a delete mark's change): ended, or the item's own
// writer.
enum { IOT_TX_ENDED = 1, IOT_TX_SAME = 2 };
struct TransCtl;
struct RpcPipe;
// A row of a split in transit: its image and, for a running writer w, the
// writer's undo items of the row, oldest first, with the savepoint level of
// each item's change (lvl, beside undo; empty: not known, the writer's
// level).
struct IotMovedRow {
    std::string img;
    uint64_t w = 0;
    std::vector<std::string> undo;
    std::vector<int16_t> lvl;
};
// Whether one travelling undo item may be linked for the row of record id
// rec_id: an index-organised kind with its own length, its record id the
// row's, its writer fields normalised; first: the oldest of the row's list
// (the only place an insert's item may stand).
bool iot_moved_undo_ok(const std::string& item, uint64_t rec_id, bool first);
// Builds an emptied copy store from the rows of one half in key order. Rows
// whose ctls entry is set get their undo items written into that
// transaction's log, named after s, in command order, and point at their
// newest; stamp_ended: a row without one becomes a row of no running
// transaction (id 1) and the store counts its own rows (the running ones
// as before their writer, the writer's changes counted in its transaction).
void iot_build_moved(Store* s, std::vector<IotMovedRow>& rows, const std::vector<TransCtl*>& ctls,
                     const uint16_t* key_types, int n, bool stamp_ended);
// The rows of every leaf of s in key order, with the undo items of running
// writers' rows (what a split sends of a half).
void iot_collect_rows(Store* s, std::vector<IotMovedRow>& rows);
// Builds store_no of node from rows through build pipe 30.
void iot_send_rows(uint16_t node, uint32_t store_no, std::vector<IotMovedRow>& rows, const uint16_t* key_types,
                   int n);
// One row's marker, its writer's identity and undo list on an open build
// pipe to peer (the row's length and bytes follow from the caller); told,
// when given, lists the writers whose root was told of the peer already.
void iot_send_moved_writer(RpcPipe* p, uint16_t peer, const IotMovedRow& row,
                           std::vector<uint64_t>* told = nullptr);
// The master's split of the iotlet let_gstore of a partition slot: nothing
// happens when its split count is no longer split_count. The rows move on
// the node of the iotlet's major copy (here, or remote call 86).
void sys_split_iotlet(int db_id, int table_id, int index_id, int slot, uint32_t head_gstore, uint32_t let_gstore,
                      uint32_t split_count, int copy_count, int n, const uint16_t* key_types);
