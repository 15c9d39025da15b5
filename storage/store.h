// Local stores and global stores: the 80-byte local store control record and
// the store table, temporary stores, the 72-byte global-store record with
// its per-group node cache, the master's numbering, creation, chaining,
// drop and truncate, mounting at start and the store maintenance thread.
// See store_tab.cpp for the states of a local store and gstore_master.cpp
// for those of a global store.
#pragma once

#include "runtime/seam.h"

#include <cstddef>
#include <cstdint>

struct Buffer;
struct Block;

// ---- local store control record (80 bytes, little-endian, as on disk) ----
struct Store {
    uint32_t store_no;
    uint32_t head_or_tail_no;  // head: last store (0 while alone); member: the head
    uint32_t prev_no;
    uint32_t next_no;          // chain link, or the next entry of a store list
    uint32_t gsto_no;          // owning global store, 0 none
    int32_t chunk_no;          // 0: no chunk
    uint8_t resv1[2];
    uint16_t space_id;         // 0: the slot holds no live store
    int16_t hot_blk_no;        // highest block in use, -1 none
    int16_t root_blk_no;
    uint32_t ov_sto_no;
    int16_t ov_blk_no;
    uint8_t encry_id;
    uint8_t resv2;
    uint8_t store_flags;       // STO_* below
    uint8_t mirror_flags;      // MIR_* below
    uint8_t resv3[2];
    uint16_t mirror_nid1;
    uint16_t mirror_nid2;
    uint32_t mirror_sto1;
    uint32_t mirror_sto2;
    int32_t row_num;           // a dropped store: checkpoint number of the drop
    int32_t del_num;
    uint64_t dup_mask;         // in memory only (written as 0)
    uint64_t lsn;
};
static_assert(sizeof(Store) == 80, "store control record is 80 bytes");

// store_flags: bits 0-2 type, bit 3 behind, bit 4 counters changed, bits 5-6
// copy state, bit 7 delayed drop. Behind goes only with copy state 3: the
// copy is invalid only as one that may have missed changes while its node
// was away (mark_copy_behind), so its change number tells whether it did,
// and a repair whose major copy has the same number ships nothing. Any
// other invalid copy (its rows changed here, a change failed, a damaged
// store) is shipped whatever its number; any change of the state clears it.
enum : uint8_t { STO_TYPE = 0x07, STO_BEHIND = 0x08, STO_CHANGED = 0x10, STO_STA = 0x60, STO_DELAY_DROP = 0x80 };
// mirror_flags: bits 0-3 states of the two other copies, bit 4 chain head,
// bit 5 media error, bit 6 full, bit 7 unchecked since start.
enum : uint8_t { MIR_STA = 0x0F, MIR_HEAD = 0x10, MIR_MEDIA_ERROR = 0x20, MIR_FULL = 0x40, MIR_UNCHECKED = 0x80 };
// Copy states (stores and global-store slots alike).
enum { COPY_NONE = 0, COPY_MAJOR = 1, COPY_COPY = 2, COPY_INVALID = 3 };
// Store types: odd types are temporary.
enum { STYPE_ROWS = 0, STYPE_TMP_ROWS = 1, STYPE_LOB = 2, STYPE_TMP_LOB = 3, STYPE_VFILE = 5 };

enum : uint32_t { TMP_STORE_BASE = 0xC0000000u };

inline int store_type(const Store* s) { return s->store_flags & STO_TYPE; }
inline int store_state(const Store* s) { return (s->store_flags >> 5) & 3; }
inline void set_state_bits(Store* s, int st) { s->store_flags = (uint8_t)((s->store_flags & ~STO_STA) | ((st & 3) << 5)); }
inline bool store_is_tmp(const Store* s) { return s->store_flags & 1; }

// Error indexes raised by the store code that have no generated name.
enum { ERR_NO_MAJOR = 847, ERR_NODE_FAILED = 1125, ERR_SYS_SPACE_EXTEND = 1144, ERR_CLU_DEGRADED = 1210 };

// ---- the store table ----
extern Store* store_batch_tab[65536];
extern int32_t store_batch_num;
extern int64_t major_num, store_num;
extern int32_t free_store_num, dropped_store_num, delay_drop_num;


LM_UP Store* get_store(uint32_t store_no);
LM_UP void get_store(uint32_t store_no, Store& out);
LM_UP uint64_t get_store_lsn(uint32_t store_no);
Store* seek_store(Store* s, int32_t n);
void save_store_ctl(Store* s, bool log, bool write_through);
// While one is alive on a thread, a logged control write that would write
// its block through (catalog_write_through) only registers its redo, and
// the last one to end flushes the redo once: as durable when it ends, for
// one redo flush instead of a flush and a block write per store. For the
// steps that set the copy states of many stores at once (a node's death,
// the mount, a batch of such calls from the master), new transactions
// waiting on them meanwhile.
struct CtlWritesDeferred {
    CtlWritesDeferred();
    ~CtlWritesDeferred();
    CtlWritesDeferred(const CtlWritesDeferred&) = delete;
    CtlWritesDeferred& operator=(const CtlWritesDeferred&) = delete;
};
// The same as begin and end calls (the batch-call dispatcher's hooks): end
// flushes when it closes the outermost one.
void defer_ctl_writes_begin();
void defer_ctl_writes_end();
void save_store_ctl1(Store* s, uint64_t redo_pos);
void save_store_ctl2(Store* s, uint64_t redo_pos);
void init_stores();
void load_stores();
void reload_stores();
LM_UP void flush_store_ctls(bool log);
// The pool of the encryptors (its size shows in the monitor view);
// storage/encryptor.cpp.
extern struct MemCtx* encry_mem;
void statistics_store_num();
LM_UP int64_t get_major_num();
LM_UP int64_t get_store_num();
// Frees every batch and zeroes the counters (restore and tests).
void reset_store_tab();

// ---- life cycle ----
LM_UP Store* create_store(uint32_t gsto_no, int32_t store_type, int32_t copy_state, int32_t encry_id, uint32_t head_no,
                    uint32_t prev_no, int32_t space_id);
Store* append_store(Store* member, int32_t space_id);
// Sets the copy state; the state set is the whole truth (behind cleared).
void set_store_state(uint32_t store_no, int32_t copy_state);
// A valid copy (state 1 or 2) of a node back in a running cluster whose
// master's record says it is invalid: state 3 and behind (see STO_BEHIND).
// False when the store is not such a copy.
bool mark_copy_behind(uint32_t store_no);
LM_UP void set_store_mirror(uint32_t store_no, int32_t states, const uint16_t nodes[3], const uint32_t stores[3],
                      uint64_t dup_mask);
LM_UP void zero_store(uint32_t store_no);
void encry_store(uint32_t store_no, int32_t encry_id);
LM_UP void delay_drop_store(uint32_t store_no);
void drop_delay_stores(bool all);
void drop_store(uint32_t store_no);
void drop_stores(uint32_t first_no);
LM_UP void free_dropped_stores(uint32_t chkpt_no, bool now);
// The dropped stores free_dropped_stores(chkpt_no, false) would free now.
int32_t dropped_stores_before(uint32_t chkpt_no);
// Frees the dropped stores' chunks for reuse when they would otherwise wait
// while the data spaces grow (a checkpoint that passes their drops); the
// store maintenance thread's step. True when it took a checkpoint.
bool reclaim_dropped_chunks();
// Frees the overflow chains of freed stores: entries (ov_sto_no << 32 | ov_blk_no);
// frees the array (allocated from g_mem).
void free_store_ov(uint64_t* chains, int32_t n, bool async);
bool check_store_used(uint32_t gsto_no, uint16_t node, uint32_t store_no);
// On the group's master: the state its record gives the copy (node,
// store_no) of gsto_no (an unset state counts as invalid), 0 when the record
// names no such copy.
int32_t record_copy_state(uint32_t gsto_no, uint16_t node, uint32_t store_no);
// Run at every start once the node is in its cluster: each store of a
// global store not checked since the start is asked of its group's active
// master (batch call 7); one the record no longer names is dropped, and a
// valid one its record holds invalid becomes invalid here too
// (mark_copy_behind): its node was away while its major went on.
void drop_noused_stores();
bool remove_dup_mask(uint32_t store_no, uint16_t node);

// ---- store redo records (writers live with their operations) ----
uint64_t xlog_reg_copy_blk(uint32_t store_no, int16_t block_no, Block* block);
int redo_cre_store(void* rec);
int redo_cre_ov_mgr_store(void* rec);
int redo_zero_store(void* rec);
int redo_store_info1(void* rec);
int redo_store_info2(void* rec);
int redo_store_info3(void* rec);
int redo_store_lsn(void* rec);
int redo_copy_blk(void* rec);
int redo_encry_blk(void* rec);

// ---- temporary stores ----
void init_tmp_store_mgr();
Store* create_tmp_store(uint32_t gsto_no, int32_t store_type, int32_t encry_id, uint32_t head_no, uint32_t prev_no,
                        int32_t space_id);
Store* get_tmp_store(uint32_t store_no);
Store* append_tmp_store(Store* member, int32_t space_id);
void drop_tmp_store(uint32_t store_no);
void drop_tmp_stores(uint32_t first_no);
void encry_tmp_store(uint32_t store_no, int32_t encry_id);

// ---- global-store record (72 bytes, as on disk) ----
struct GStore {
    uint32_t gsto_no;
    uint32_t head_or_tail_no;  // head: the last member (itself while alone); member: the head
    uint32_t next_no;
    uint32_t resv1;
    uint64_t obj_key;          // database id << 32 | object id
    // The copy slot + 1 that was the major when the record lost its major
    // with no sound survivor to take its place: that copy has every change
    // acknowledged, and every other one may miss some (0: none, and in
    // records older than this field).
    uint8_t last_major;
    uint8_t resv2;
    uint8_t encry_id;
    uint8_t zone_id;           // bits 0-6 zone, bit 7 preserved
    uint8_t gstore_bits;       // bit 0 head, bits 1-3 store type, bits 4-7 split count
    uint8_t copy_bits;         // bits 0-5 states of copies 1-3, bits 6-7 copy count
    uint16_t node_ids[3];
    uint32_t store_nos[3];
    uint64_t dup_mask;         // master, in memory only
    uint32_t dup_store_no;     // node cache: this node's duplicate, in memory only
    uint16_t crc;              // CRC-16 of bytes 0-47
    uint8_t resv3[2];
    uint64_t lsn;
};
static_assert(sizeof(GStore) == 72, "global-store record is 72 bytes");

inline int gs_copy_num(const GStore& g) { return g.copy_bits >> 6; }
// The slot of the copy known newest while the record has no major, -1 none.
inline int gs_last_major(const GStore& g) { return g.last_major >= 1 && g.last_major <= 3 ? g.last_major - 1 : -1; }
inline int gs_state(const GStore& g, int slot) { return (g.copy_bits >> (2 * slot)) & 3; }
inline void gs_set_state(GStore& g, int slot, int st) {
    g.copy_bits = (uint8_t)((g.copy_bits & ~(3 << (2 * slot))) | ((st & 3) << (2 * slot)));
}
inline void gs_set_copy_num(GStore& g, int n) { g.copy_bits = (uint8_t)((g.copy_bits & 0x3F) | ((n & 3) << 6)); }
inline bool gs_is_head(const GStore& g) { return g.gstore_bits & 1; }
inline int gs_type(const GStore& g) { return (g.gstore_bits >> 1) & 7; }
inline int gs_split_num(const GStore& g) { return g.gstore_bits >> 4; }
uint16_t gstore_crc(const GStore& g);

// One group's cache: a writer-preferring reader-writer lock and up to 65536
// pages of 65536 records.
struct GStoreTab;
extern GStoreTab* gstore_tabs[256];
extern int32_t gstore_pick_mode;

inline int32_t gsto_group(uint32_t n, int32_t G) { return (int32_t)((n - 1) % (uint32_t)G) + 1; }
inline uint32_t gsto_index(uint32_t n, int32_t G) { return (n - 1) / (uint32_t)G; }

bool cache_renew_gstore(GStore& g);
// A global-store notice of the active master (storage/index/let_notice.cpp):
// renew the record g, clear one record or a whole chain by number.
enum { GSTORE_NOTICE_RENEW = 1, GSTORE_NOTICE_CLEAR = 2, GSTORE_NOTICE_CLEAR_CHAIN = 3 };
LM_UP void on_gstore_notice(int32_t what, const GStore* g, uint32_t gsto_no);
void cache_set_gstore(GStore& g);
void cache_update_gstore(GStore& g);
void cache_clear_gstore(uint32_t gsto_no);
void cache_clear_gstores(uint32_t first_no);
bool cache_get_gstore(uint32_t gsto_no, GStore& out);
LM_UP bool lock_cache_get_gstore(uint32_t gsto_no, GStore& out);
GStore* cache_get_gstore(uint32_t gsto_no);
GStore* cache_get_gstore(int32_t group, int32_t index);
GStore* cache_get_gstore(GStoreTab* tab, int32_t index);
LM_UP int32_t gstore_tab_pages(int32_t group);
uint32_t get_cache_store_no(uint32_t gsto_no);
bool check_gstore_obj_key(uint32_t gsto_no, uint64_t obj_key);
void cache_pick_copy_info(uint32_t gsto_no, uint8_t& copy_num, uint8_t& states, uint16_t nodes[3], uint32_t stores[3],
                          uint32_t& split_num);
void save_gstore_ctl(GStore* g, uint64_t redo_pos);
void save_gstore_ctl1(GStore& g, bool log, bool write_through);
void release_gstore_ctls(uint32_t first_no);
// A page of free records for the group, linked behind the free record
// behind (the group's free-list head when its list is empty); the page's
// first number, 0 when the GSYS space cannot grow.
uint32_t append_gstore_ctls(int32_t group, uint32_t behind);
void encry_gstore_ctls(uint32_t first_no, int32_t encry_id);
// Reader and writer sides of a group table's lock (scans of a group).
void gstore_tab_rdlock(int32_t group);
void gstore_tab_wrlock(int32_t group);
void gstore_tab_unlock(int32_t group);

// ---- temporary global stores ----
void init_tmp_gstore_mgr();
GStore* create_tmp_gstore(uint64_t obj_key, uint32_t head_no, int32_t store_type, int32_t encry_id);
GStore* get_tmp_gstore(uint32_t gsto_no);
GStore* append_tmp_gstore(uint32_t head_no, uint32_t tail_no);
void truncate_tmp_gstores(uint32_t head_no);
void drop_tmp_gstores(uint32_t first_no);
void encry_tmp_gstores(uint32_t first_no, int32_t encry_id);

// ---- master: numbering, creation, chaining, drop, placement ----
void init_gstore_mgr();
void sys_init_gstores();
LM_UP uint32_t sys_create_gstore(uint16_t req_node, uint64_t obj_key, uint32_t head_no, int32_t copy_num, int32_t store_type,
                           GStore* out, int32_t encry_id, int32_t zone_id);
LM_UP void sys_init_gstore(uint64_t obj_key, uint32_t gsto_no, int32_t copy_num, int32_t store_type);
LM_UP uint32_t sys_append_gstore(uint32_t head_no, uint32_t tail_no, GStore* out, bool notify);
LM_UP uint32_t sys_append_imp_gstore(uint32_t head_no, GStore* out, bool notify);
void sys_save_gstore(GStore& g, bool write_through);
LM_UP void sys_drop_gstores(uint32_t head_no, uint64_t obj_key);
// A bulk load's own chain (gstore_master.cpp): a head of the table's key,
// copy count and kind, marked with the loader's mark; its link behind the
// table's chain (false: not the load's chain, or no longer whole); and the
// drop of every marked chain whose loader is gone (mine: this node's mark).
LM_UP uint32_t sys_create_load_gstore(uint32_t head_no, uint32_t mark, GStore* out);
LM_UP bool sys_attach_load_gstores(uint32_t head_no, uint32_t load_head, uint32_t mark);
int32_t sys_drop_abandoned_loads(uint32_t mine);
LM_UP void sys_trunc_gstores(uint32_t head_no);
LM_UP void sys_drop_gstores_dups(uint32_t head_no);
LM_UP void sys_encry_gstores(uint32_t head_no, int32_t encry_id);
LM_UP int32_t sys_build_gstore_dup(uint32_t gsto_no, uint16_t node);
LM_UP int32_t sys_remove_gstore_dup(uint32_t gsto_no, uint16_t node);
// ---- the partner master (gstore_partner.cpp): the active master's changes
// repeated here, its multi-step operations registered while they run
// (kinds 1 append, 4 modify), and a group's whole table pulled from the
// partner at start (pipe op 5; mode 1 keeps records not older than the
// cached ones, 2 overwrites; 1144 when the GSYS tablespace cannot grow).
// A creation's or an append's first record is the one before the new
// number on the master's free list (the group's free-list head, or a free
// record), moved past it ----
LM_UP void on_sync_create_gstore(GStore& before, GStore& g);
LM_UP void on_sync_drop_gstores(uint32_t first_no);
LM_UP void on_sync_dupli_gstore(uint32_t gsto_no, uint64_t dup_mask);
LM_UP void on_sync_encry_gstores(uint32_t head_no, int32_t encry_id);
LM_UP void on_sync_save_gstore(GStore& g);
LM_UP void on_reg_append_gstore(uint32_t op_id, GStore& before, GStore& head, GStore& tail, GStore& g);
LM_UP void on_reg_modify_gstore(uint32_t op_id, GStore& g);
LM_UP void on_rereg_modify_gstore(uint32_t op_id, GStore& g);
LM_UP void on_unreg_sys_oper(uint32_t op_id);
// Empties the registry (the registering master died).
LM_UP void cleanup_sys_operations();
// The ids and kinds of the registered operations, oldest first (up to cap);
// the count.
LM_UP int32_t sys_oper_list(uint32_t* ids, int32_t* kinds, int32_t cap);
LM_UP void sync_all_gstores(uint16_t mirror, int32_t mode);
void sys_drop_gstore_dups(GStore& g);
LM_UP void sys_drop_dup_store(uint32_t gsto_no);
void sys_zero_gstore_copys(GStore& g);
void sys_delay_drop_gstore_copys(GStore& g);
void sys_load_all_gstores();
// Places and makes the copies of g. fresh_number: g's number was just taken
// from the free list, so no record names any store of it and any store of
// it a copy node still holds is a left-over (a creation under a master that
// died before its partner heard of the number, which the partner then gave
// again): each copy node drops those as it makes the new copy. A let
// split's image (the same number, new stores beside the named ones) is not
// fresh.
void sys_create_gstore_copys(GStore& g, int32_t copy_num, int32_t store_type, bool fresh_number);
// The bit of a copy state sent with a store creation (rfc_create_store) for
// a fresh number (above).
enum : int32_t { CREATE_FRESH_NUMBER = 0x100 };
// The one-copy rule: a global store gets more than one copy only when the
// changes of its kind reach every copy (bit k of gstore_synced_kinds for
// kind k, set by the replica sync of that kind when it is linked); until
// then a store made in a multi-node cluster gets one copy, traced
// "GSTO_ONE_COPY", so that no copy exists that nothing keeps in step. The
// master sees only a store's type: rows stores (heap and B-tree lets) are
// limited unless both kinds are synced, so DDL limits the copy count of
// the rows kinds it knows (bitmap, full-text and R-tree lets, index-
// organised tables) itself; LOB stores are limited by their type.
enum GStoreKind {
    GSK_HEAP = 0,
    GSK_BTREE = 1,
    GSK_BITMAP = 2,
    GSK_FTEXT = 3,
    GSK_RTREE = 4,
    GSK_LOB = 5,
    GSK_IOT = 6,
    GSK_OTHER = 7,
};
extern uint32_t gstore_synced_kinds;
// The copies asked (at most 3 and the node count) after the rule.
int32_t gstore_copy_limit(int32_t copy_num, int32_t kind);
void sys_set_mirror_info(GStore& g);
uint16_t sys_alloc_store_nid(GStore& g);
// Copies of a chain from first_no to its end: (node, store) of every slot in
// state major or copy. The vectors are grown in g_mem; drop frees them.
struct CopyList {
    uint16_t* nodes;
    uint32_t* stores;
    int32_t num;
    int32_t cap;
};
void collect_gstore_copys(CopyList& list, uint32_t first_no);
void drop_gstore_copys(CopyList& list);
extern uint32_t sto_sel_seed;

// ---- global-store redo and undo ----
enum { UNDO_NEW_GSTOS = 103 };
int redo_cre_gstore(void* rec);
int redo_append_gstore(void* rec);
int redo_save_gstore(void* rec);
int redo_save_gstore2(void* rec);
void undo_new_gstos(void* item);
// Registers a kind-103 item in the current transaction: at a rollback during
// a repair the chain from head_no is dropped (drop) or truncated to its head.
void undo_reg_new_gstos(uint32_t head_no, uint64_t obj_key, bool drop);

// ---- operations of a node ----
bool is_active_master_of(int32_t group);
void get_major_info(uint32_t n, uint16_t& node, uint32_t& store, uint32_t& split_num);
// Whether a read of mode (bit 0: committed rows without locks, bit 1: the
// table changes slowly) may take another copy than the major: with
// enable_read_copy2 every committed read, else mode 3 only; never on a
// thread inside MajorReads. Such a scope reads the major copies: the
// catalogue's reads, which must see every commit made just before (a
// B-tree let's changes reach its copies without acknowledgement, so a
// copy can lag a commit; a package body then missed its header, 8006).
bool copy_readable(int32_t mode);
struct MajorReads {
    MajorReads();
    ~MajorReads();
    MajorReads(const MajorReads&) = delete;
    MajorReads& operator=(const MajorReads&) = delete;
};
// The copy of global store n a pick of mode would read, the local one when
// it may: when the record holds it valid and its store is a valid copy in
// its own state, not waiting for its delayed drop (else the major; a copy
// whose change failed here is invalid before its record says so); no check
// of a fresh image (pick_read_copy does it).
void get_copy_info2(uint32_t n, uint16_t& node, uint32_t& store, int32_t mode);
// Pick-mode bits beside copy_readable's (bit 0: committed rows without
// locks; bit 1: the table changes slowly; bit 2: a position list in reverse
// order): PICK_DIRTY, a read of uncommitted rows without locks; PICK_MAJOR,
// the major copy whatever copy_readable says (a job sent to the copies'
// nodes).
enum { PICK_DIRTY = 8, PICK_MAJOR = 16 };
// The copy every read of rows or index entries takes: by copy_readable
// another copy than the major, else the major. A read without locks (bit 0
// or PICK_DIRTY) then passes by a local copy shipped here whole after the
// running statement's (or snapshot's) clock, to a valid copy on another
// live node (the major first): the image's rows have no version that old,
// and the copy it came from holds every commit below that clock. A read
// that locks and a caller that says neither (it may be about to write) keep
// the copy; a transaction that changed rows gets the retryable
// serialisation error 372 there instead (it reads its own changes, which
// that copy holds without its snapshot's versions).
void pick_read_copy(uint32_t n, int32_t mode, uint16_t& node, uint32_t& store);
// A read's pick again after node past refused its copy of n as shipped
// there whole after the read's clock (only that node knows the image's
// stamp; it answers the scan's status 372): a valid copy on another live
// node, by pick_read_copy's pass. With none, or for a transaction that
// changed rows, the retryable serialisation error 372.
void pick_copy_past(uint32_t n, int32_t mode, uint16_t past, uint16_t& node, uint32_t& store);
bool get_gstore(uint32_t n, GStore& out);
bool reget_gstore(uint32_t n, GStore& out);
bool reget_gstore(uint32_t n);
void renew_gstore(uint32_t n);
uint32_t get_next_gstore(uint32_t n, GStore* out);
uint32_t reget_next_gstore(uint32_t n, GStore* out);
uint32_t get_head_gstore(uint32_t n, GStore* out);
uint32_t get_tail_gstore(uint32_t n, GStore* out);
void init_gstore(uint64_t obj_key, uint32_t n, int32_t copy_num, int32_t store_type);
uint32_t create_gstore(uint64_t obj_key, int32_t copy_num, int32_t store_type, int32_t encry_id, int32_t zone_id);
uint32_t append_gstore(uint32_t head_no, uint32_t tail_no, GStore* out);
uint32_t append_imp_gstore(uint32_t head_no, GStore* out);
// Through the group's active master: a chain of this node's bulk load for
// the chain head_no, its link behind that chain at the load's end (false
// when the master refused it), and its drop after a failed load (a failed
// drop is asked again by the store maintenance thread).
uint32_t create_load_gstore(uint32_t head_no, GStore* out);
bool attach_load_gstores(uint32_t head_no, uint32_t load_head);
void drop_load_gstores(uint32_t load_head, uint64_t obj_key);
// This node's load mark: its number and a word of this start.
uint32_t my_load_mark();
void load_gstores(uint32_t first_no);
void delay_drop_gstores(uint32_t n, uint64_t obj_key);
// Drops the thread's queued chains after their statement committed; a drop
// that fails does not fail the statement: the chain is asked of its master
// again by retry_failed_gstore_drops, which the store maintenance thread
// runs every cycle (it answers how many chains it dropped).
void drop_delay_gstores();
int32_t retry_failed_gstore_drops();
// Empties the thread's delayed-drop list without dropping anything (a DDL
// statement that failed: its queued chains stay).
void clear_delay_gstores();
void drop_gstores(uint32_t n, uint64_t obj_key);
void truncate_gstores(uint32_t n);
void encry_gstores(uint32_t n, int32_t encry_id);
void drop_native_dups(uint32_t first_no);

// Moves copy (0..2) of the global store to node, which holds no copy of it
// yet, on the group's active master (elsewhere 19067); the caller holds the
// owning object's cluster lock (share) and the master group's local lock
// (exclusive). 0 when moved, 1 when refused (the major copy's node or the
// target 0 or not alive), 2 when the copy failed (the record unchanged)
// (storage/gstore_migrate.h).
LM_UP int32_t migrate_gstore(GStore& g, int32_t copy, int32_t node);

struct ZoneNode;
// The zone pass: balances the copies of the global stores over the count
// nodes of a storage zone's list (its usable ones), emptying target (0:
// none) and the nodes disabled in the zone; the copies left on target
// afterwards leave their records. The zone task finds the zone and checks
// the node first (catalog/zone.cpp).
LM_UP void migrate_gstores(const char* zone, ZoneNode* nodes, uint16_t count, uint16_t target);

// ---- mounting and maintenance ----
struct StoLsn {
    uint8_t touched;
    uint8_t state[3];  // reported copy state, 127 missing or foreign
    uint8_t dead_major;  // a node death's switch: slot + 1 of the major copy it took, 0 none
    uint64_t lsn[3];
};
void mount_all_gstores();
// Decides one record from its gathered entry; true when it was saved. The
// mirror information of copies on other nodes and the partner's record go
// as calls added to ctl (sent by its end).
struct RbcCtl;
bool mount_gstore(RbcCtl& ctl, StoLsn* tab, GStore* g, int32_t idx);
// The copies of record r (slots below n) its major may be chosen from when
// no major is kept, by one rule for the cold start's mount, a death's store
// switch and the repair pass. A copy takes part when present[i] (its node
// alive and its store there: said[i] is its own state, lsn[i] its change
// number; flag[i] its node rolled forward at its last start):
// 0. a record that knows its last major (gs_last_major: it lost its major
//    with no sound survivor) elects that copy alone, whatever it says of
//    itself, once its node is back (rule 4): every other copy missed what
//    it was acknowledged since it was elected, its number proving nothing
//    on its own. While that node is away none is chosen. Only when the
//    copy is gone from its node (or from the record) do the rules below
//    choose the best there is;
// 1. the copies valid both in the record and in their own state;
// 2. failing those, the copies that say they are the major there (their
//    node was away when the record lost them, they missed nothing), level
//    with the highest number any present copy on a node with the same flag
//    says (one with a higher number proves such a copy behind);
// 3. failing those, when every copy's node is alive (no copy can come back
//    sounder), every present copy: the best there is;
// else none, and the record keeps no major until a copy's node returns. A
// copy that says it is invalid there is never chosen while a copy valid
// there can be. Sets field[i]; answers the rule that filled it (0 none).
int major_field(const GStore& r, int n, const bool present[3], const uint8_t said[3], const uint64_t lsn[3],
                const bool flag[3], bool field[3]);
void local_sto_lsn(uint32_t gsto_no, uint32_t store_no, uint8_t& state, uint64_t& lsn);
// The contents of a local store as its copies must agree on them: one text
// per slot of each block in use, in block and slot order, with what belongs
// to the copy alone left out (storage/store_digest.cpp says what a text
// holds). Raises on a block that cannot be read.
typedef void (*StoreSlotFn)(const char* text, size_t len, void* arg);
void each_store_slot(Store* s, StoreSlotFn fn, void* arg);
// The state, change number and a 64-bit digest of those texts of store_no,
// a copy of gsto_no here; false (digest 0) when the store is missing or of
// another global store (state 127), or changed while it was read.
bool store_digest(uint32_t gsto_no, uint32_t store_no, uint8_t& state, uint64_t& lsn, uint64_t& digest);
// Copy slot k of r reports its own state and change number into e, r's
// entry of the page's table tab: this node's copy at once (local_sto_lsn),
// another node's by batch call 1 added to ctl, whose answer fills the entry
// of its global store in tab (storage/gstore_mount.cpp).
void ask_copy_lsn(RbcCtl& ctl, const GStore& r, int k, StoLsn* tab, StoLsn& e);

extern volatile int32_t store_maint_ctl;
extern volatile int32_t store_maint_state;
void store_maint_daem(void* arg);
// One cycle's work after the sleep: due drops, duplicate requests, the
// repair pass on a multi-node active master. Errors are caught and traced.
void store_maint_cycle();
void stop_store_maint();
// The repair pass of an active master (the maintenance thread's step on a
// running multi-node cluster): every record of the groups this node masters
// whose invalid copies lie on alive nodes, or that has too few copies, gets
// the major copy copied over them ("REPGSTO" traces). A record whose locks
// are refused is left for the next cycle; an error in one record is traced,
// its locks released, and the pass goes on. Ends early on the stop flag or
// a pending tablespace error. storage/gstore_repair.cpp.
void repair_gstores();
// The check the maintenance thread runs before each repair pass: every copy a record of the groups
// this node actively masters holds valid (major or copy) on an alive node
// is asked its own copy state and change number (batch call 1). A copy that
// says it is invalid (a failed replica change or a rollback marked it, and
// the report to the master was lost), whose store is missing, or whose
// change number differs from its major's, is noted; noted again unchanged
// at the next pass, it is made invalid in its record ("REPGSTO"), and the
// repair that follows ships the major over it. storage/gstore_repair.cpp.
void check_held_copies();
// The repair's progress of one global store on its active master, shown by
// SYS_GSTORES (REP_FLAG, REP_CLOCK): the flag says what the record waits
// for, the clock when a repair of it was last tried (milliseconds since the
// epoch, 0 never). Kept in memory by the master that runs the passes.
enum : uint8_t {
    REP_DONE = 0,     // nothing waits (the clock: the last repair tried)
    REP_WAITING = 1,  // an invalid copy on an alive node waits for the next pass
    REP_FAILED = 2,   // the last repair failed (locks, the copy, no node); tried again
    REP_SUSPECT = 3,  // a copy held valid answered otherwise; looked at again next pass
};
struct RepairMark {
    int64_t clock;
    uint8_t flag;
};
RepairMark repair_mark(uint32_t gsto_no);
void each_repair_mark(void (*fn)(uint32_t gsto_no, const RepairMark& m, void* arg), void* arg);
// After this node took a copy of global store g (store keep, which the
// record names here once the master saves it): every other store of g on
// this node still in a copy state that g's record does not name goes on the
// delayed-drop list. The record has one slot per node, so such a store is a
// copy whose slot was cleared or replaced while its drop notice could not
// reach this node (a node still joining): left, it would claim to be a
// valid copy beside the one the record names. Returns the stores dropped.
// storage/gstore_repair.cpp.
int32_t drop_unnamed_copies(const GStore& g, uint32_t keep);
// A new copy keep of a global store whose number was just taken from the
// free list (CREATE_FRESH_NUMBER): every other live store of gsto_no here,
// whatever its state, goes on the delayed-drop list ("STO_NOUSED"), since no
// record can name it. Returns the stores dropped. storage/gstore_repair.cpp.
LM_UP int32_t drop_stale_stores(uint32_t gsto_no, uint32_t keep);
// A let split's image of gsto_no has its copies and records: every other
// live copy of gsto_no here but keep_image and keep_old (the store the
// record before the split names here, dropped later with the old let) is a
// left-over of an earlier split of the same let that its master's death cut
// short, which no record names; each goes on the delayed-drop list
// ("STO_NOUSED"). Runs while the master holds the let's lock in X, so no
// other creation of gsto_no is under way. Returns the stores dropped.
// storage/gstore_repair.cpp.
LM_UP int32_t drop_split_leftovers(uint32_t gsto_no, uint32_t keep_image, uint32_t keep_old);
// The check of a node that receives no copy afterwards: a store here that
// says it is a valid copy of a global store whose master no longer names it
// (batch call 7, check_store_used) in two passes in a row, with its change
// number unchanged between them, goes on the delayed-drop list ("STO_NOUSED").
// Stores made or filled in the last grace_s seconds, or being filled now,
// stores not yet checked since the start (MIR_UNCHECKED) and stores whose
// master is not alive are left alone; an unanswered store counts as used.
// Returns the stores dropped by this pass. storage/gstore_repair.cpp.
int32_t drop_orphan_copies(int grace_s);
// What the check above leaves alone: a store just made (create_store calls
// it) or filled, and one being filled by a copy from another node.
void note_store_fresh(uint32_t store_no);
void store_fill_begin(uint32_t store_no);
void store_fill_end(uint32_t store_no);
void build_gstore_dup(uint32_t gsto_no);
int32_t process_gstore_dup();
// Node-death recovery of the global stores (the store-switch step, on the
// active master of the groups): the dead node's copies become invalid, a
// surviving major copy stays major (else the survivor with the highest
// change number), survivors behind it become invalid, and each touched
// record is saved and sent to its copy nodes and the nodes caching it;
// duplicates that depended on the dead node are dropped or detached first.
// storage/gstore_repair.cpp.
LM_UP void gstore_on_node_dead(uint16_t node);

// ---- the partner master's queue of pending system operations ----
// A let split registered by the active master (kind 5), kept until the
// master withdraws it by id (storage/gstore_partner.cpp).
struct Btlet;
LM_UP void on_reg_split_btlet(uint32_t op_id, int32_t db, int32_t table, int32_t index, int32_t slot,
                              uint32_t let_gsto, Btlet* let, GStore& lower, GStore& upper);
