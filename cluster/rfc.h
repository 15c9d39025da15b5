// The multi-node calls the other layers make, with the names and arguments
// the node transport will define: remote calls on the node that owns a
// store, a let or a counter (rfc_), notices to every node (rnt_), remote
// pipes (rpc_), the copies of a store on the mirror nodes (sync_), the
// proxies of a transaction on other nodes, and the transport's counters.
// The rnt_ notices (cluster/notice.cpp), the owner and store calls of
// global stores (rfc_gstore.cpp, rfc_store.cpp), the row and sequence calls
// (rfc_row.cpp) and the B-tree let calls (rfc_let.cpp) are built; those not
// built yet are seams (seams.txt). Declared LM_UP (runtime/seam.h): a caller
// below this layer holds a weak reference, null in a program without the
// cluster layer, and refuses ("not supported") before anything is written;
// it skips the call only where such a program truly has no other node to
// ask or to tell, and says so at the call.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct Block;
struct Btlet;
struct BtLRow;
struct BmpLRow;
struct Bmplet;
struct Rtlet;
struct BRow;
struct Rect;
struct RtLRow;
struct Word;
struct Eval;
struct GStore;
struct Key;
struct List;
struct LMVar;
struct Record;
struct RbcCtl;
struct ROWID;
struct Row;
struct Key;
template <class T>
struct XVector1K;
struct RpcPipe;
struct Store;
struct MStore;
struct TFile;
struct TransCtl;
struct Thd;
struct VStack;
template <class T>
struct XVector1K;
typedef uint64_t LPos;

// ---- stores and global stores on the master or the owning node (the owner
// and store calls: rfc_gstore.cpp, rfc_store.cpp; the partner-master
// rfc_sync_*, rfc_reg_*, rfc_unreg_sys_oper: partner.cpp, which send
// nothing while the partner is absent or not alive) ----
LM_UP uint32_t rfc_create_store(int32_t node, uint32_t gsto_no, int32_t store_type, int32_t copy_state,
                                int32_t encry_id);
// The same on n other nodes (at most 3) at once: every request is sent
// before any answer is awaited, and local(arg), when given, runs while they
// are served. nos[i] is the store made on nodes[i] with states[i], errs[i]
// 0; or nos[i] 0 and errs[i] the index of the error of level 3 or lower
// that creation met. An error above level 3 (the caller killed, ...) is
// raised once every answer is in.
LM_UP void rfc_create_stores(int32_t n, const int32_t nodes[], const int32_t states[], uint32_t gsto_no,
                             int32_t store_type, int32_t encry_id, uint32_t nos[], int32_t errs[],
                             void (*local)(void*), void* arg);
// 1 once the node answered, 0 when it could not be reached.
LM_UP int32_t rfc_set_store_mirror(int32_t node, uint32_t store_no, int32_t states, const uint16_t nodes[3],
                                   const uint32_t stores[3], uint64_t dup_mask);
LM_UP void rfc_zero_store(int32_t node, uint32_t store_no);
LM_UP void rfc_delay_drop_store(int32_t node, uint32_t store_no);
LM_UP bool rfc_check_store_used(int32_t node, uint32_t gsto_no, uint32_t store_no);
LM_UP void rfc_get_gstore(GStore* out, int32_t node, uint32_t gsto_no);
LM_UP void rfc_reget_gstore(GStore* out, int32_t node, uint32_t gsto_no);
LM_UP GStore rfc_create_gstore(int32_t node, uint64_t obj_key, int32_t copy_num, int32_t store_type, int32_t encry_id,
                               int32_t zone_id);
LM_UP void rfc_append_gstore(GStore* out, int32_t node, uint32_t gsto_no, uint32_t after_no);
LM_UP void rfc_append_imp_gstore(GStore* out, int32_t node, uint32_t gsto_no);
// A bulk load's own chain on the active master (sys_create_load_gstore,
// sys_attach_load_gstores); the mark names the calling node.
LM_UP void rfc_create_load_gstore(GStore* out, int32_t node, uint32_t head_no, uint32_t mark);
LM_UP bool rfc_attach_load_gstores(int32_t node, uint32_t head_no, uint32_t load_head, uint32_t mark);
LM_UP void rfc_init_gstore(int32_t node, uint64_t obj_key, uint32_t gsto_no, int32_t copy_num, int32_t store_type);
LM_UP void rfc_drop_gstores(int32_t node, uint32_t gsto_no, uint64_t obj_key);
LM_UP void rfc_trunc_gstores(int32_t node, uint32_t gsto_no);
LM_UP void rfc_encry_gstores(int32_t node, uint32_t gsto_no, int32_t encry_id);
LM_UP int32_t rfc_build_gstore_dup(uint32_t gsto_no, uint16_t node);
// Served, with no caller yet: the duplicates of a chain dropped, one
// duplicate removed.
LM_UP void rfc_drop_gstores_dup(int32_t node, uint32_t gsto_no);
LM_UP int32_t rfc_remove_gstore_dup(uint32_t gsto_no, uint16_t node);
LM_UP void rfc_sync_create_gstore(const GStore& before, const GStore& g);
LM_UP void rfc_sync_save_gstore(const GStore& g);
LM_UP void rfc_sync_drop_gstores(uint32_t first_no);
LM_UP void rfc_sync_encry_gstores(uint32_t first_no, int32_t encry_id);
LM_UP void rfc_sync_dupli_gstore(uint32_t gsto_no, uint64_t dup_mask);
LM_UP int64_t rfc_reg_append_gstore(const GStore& before, const GStore& head, const GStore& tail, const GStore& g);
LM_UP void rfc_unreg_sys_oper(int64_t op_id);
// A change of a record registered with the partner master before the work
// (the new operation id) and registered again with the final record.
LM_UP int32_t rfc_reg_modify_gstore(GStore& g);
LM_UP void rfc_rereg_modify_gstore(uint32_t op_id, GStore& g);
// The change number of a store on node (0 when there is no such store;
// refused with ERR_NO_MAJOR while that node's start has not ended), and
// the copy of a store on node to target node's store targ_store (0: a new
// one): the store number there, 0 on failure; shipped tells whether blocks
// were sent.
LM_UP uint64_t rfc_get_store_lsn(uint16_t node, uint32_t store_no);
LM_UP uint32_t rfc_replicate_store(uint16_t node, uint32_t store_no, uint16_t targ_node, uint32_t targ_store,
                                   bool& shipped);
// The image of a store a bulk load filled in memory, into store targ_store
// of node (pipe operation 45, cluster/sync/store_ship.cpp): targ_store once
// the node wrote and synced it, 0 when it refused (not its copy of gsto_no
// by the master's record, or not empty) or failed.
LM_UP uint32_t replicate_memory_store(MStore* ms, uint32_t gsto_no, uint16_t node, uint32_t targ_store);
// The global-store events of the active master (cluster/notice.cpp): the
// alive nodes other than this one that listen on the store's owner key
// refresh or clear their cached records (operations 42 to 45).
LM_UP void rnt_append_gstore(const GStore& head, const GStore& tail, const GStore& g);
LM_UP void rnt_alter_gstore(const GStore& g);
LM_UP void rnt_drop_gstore(uint32_t gsto_no, uint64_t obj_key);
LM_UP void rnt_clr_gstores(uint32_t head_no, uint64_t obj_key);
// One batched call (id, arg of len bytes) per alive node other than this
// one that listens on the owner key; the caller sends and waits. Refuses
// (19067) before adding one while the batch calls are not linked.
LM_UP void rbc_call_listens(RbcCtl& ctl, uint64_t key, int32_t id, void* arg, int32_t len);
LM_UP int32_t rfc_build_store_dup(int32_t major_node, uint32_t store_no, uint16_t node);
LM_UP void rfc_drop_dup_store(int32_t node, uint32_t gsto_no);
// A let split's image of gsto_no is saved: node drops every other live copy
// of it there but keep_image and keep_old (drop_split_leftovers). A failure
// leaves them to the check for copies no record names.
LM_UP void rfc_drop_split_leftovers(int32_t node, uint32_t gsto_no, uint32_t keep_image, uint32_t keep_old);
// The image of store_no on node (all zero when the node has no such
// store); false, out all zero, when no answer came. A node answers it at
// any stage once it has joined: its stores are opened before it joins.
LM_UP bool rfc_get_store(int32_t node, uint32_t store_no, Store& out);
// A copy of a store that lost a medium: the active master of the store's
// group is told (message kind 25, fire and forget; cluster/rnt_copy.cpp).
void rnt_invalid_copy(int32_t gsto_no, int32_t node_id, int32_t store_no);

// ---- rows on the node of the major copy ----
LM_UP int rfc_insert_heap_row(uint16_t node, uint32_t store_no, Row* row, int pctfree, ROWID& out, int flags);
// The multi-row form (op 105): rows[0 .. n - 1] (n at most
// RFC_INSERT_ROWS_MAX) stored in that order into the store under the
// caller's transaction, each as rfc_insert_heap_row stores one, until the
// first whose status is not 0; out[i] takes each stored row's ROWID. The
// count stored is returned and *status takes the status of the row after
// the last stored (0 when every row was).
enum { RFC_INSERT_ROWS_MAX = 512 };
LM_UP int rfc_insert_heap_rows(uint16_t node, uint32_t store_no, Row** rows, int n, int pctfree, ROWID* out,
                               int flags, int* status);
// The same call in two halves, for a statement that goes on reading and
// queueing rows while the node stores these: rfc_insert_heap_rows_post
// sends it (raising, with nothing sent, as rfc_insert_heap_rows does before
// sending) and rfc_insert_heap_rows_take waits for its answer, giving what
// rfc_insert_heap_rows gives or raising its error. rfc_insert_heap_rows_drop
// ends a call its statement no longer wants (the statement failed): it
// waits for the answer as the transport allows (a cancel or kill of the
// caller ends the wait at once), counts the acknowledgements the answer
// owes, so that the copies the rows reached stay known to the transaction,
// and raises nothing. take and drop each end the call. The posted call
// counts as the transaction's change in flight until then
// (RowChangeInFlight), and a call to the same node in between first waits
// for its answer (rfc_call_post).
struct RowsCall;
LM_UP RowsCall* rfc_insert_heap_rows_post(uint16_t node, uint32_t store_no, Row** rows, int n, int pctfree,
                                          int flags);
LM_UP int rfc_insert_heap_rows_take(RowsCall* call, ROWID* out, int* status);
LM_UP void rfc_insert_heap_rows_drop(RowsCall* call);
// The multi-row form of rfc_delete_heap_row (op 106): the rows at places
// (block, slot pairs) of the store deleted in that order under the
// caller's transaction, up to and with the first whose status is 1132 or
// positive; status[i] takes each row's status, and the count tried is
// returned.
enum { RFC_DELETE_ROWS_MAX = 1024 };
LM_UP int rfc_delete_heap_rows(uint16_t node, uint32_t store_no, const short* places, int n, int flags, int* status);
LM_UP int rfc_update_heap_row(uint16_t node, uint32_t store_no, short block, short slot, Record* rec, int flags);
// The multi-row form (op 94): row i at places[2i], places[2i + 1] of the
// store takes recs[i] with flags[i], in that order under the caller's
// transaction, up to and with the first whose status is 1132, 47 or
// positive; status[i] takes each row's status, and the count tried is
// returned.
enum { RFC_UPDATE_ROWS_MAX = 512 };
LM_UP int rfc_update_heap_rows(uint16_t node, uint32_t store_no, const short* places, Record** recs,
                               const int* flags, int n, int* status);
LM_UP int rfc_delete_heap_row(uint16_t node, uint32_t store_no, short block, short slot, int flags);
LM_UP int rfc_copy_delete_heap_row(uint16_t node, uint32_t store_no, short block, short slot, LMVar* image,
                                   int flags);
LM_UP void rfc_copy_heap_ai(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out);
LM_UP void rfc_copy_heap_vi(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out);
LM_UP void rfc_copy_heap_bi(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out);
// The index-organised row of record id rec_id at (block, slot) of the store,
// or on the leaf it moved to within that store (ops 67 to 69): visible,
// after and before image, NULL when none. The visible image raises 1132
// when a split has frozen the store (route again once its record is saved).
LM_UP void rfc_copy_iot_vi(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, LMVar* out);
LM_UP void rfc_copy_iot_ai(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, LMVar* out);
LM_UP void rfc_copy_iot_bi(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, LMVar* out);
// The index-organised row changes on the node of the iotlet's major copy
// (ops 75, 77, 79, 81, 83), each the storage routine of the same name
// there: the status it answers (0 done, 47 the iotlet is full, 802 no such
// row, 1132 not the major copy). An insert's row carries the record id its
// caller took (iot_new_rec_id); an update's values are in the row image's
// column order.
LM_UP int rfc_import_iot_row(uint16_t node, uint32_t store_no, BRow* row, uint16_t* key_types, uint8_t key_count,
                             ROWID& out);
LM_UP int rfc_insert_iot_row(uint16_t node, uint32_t store_no, BRow* row, uint16_t* key_types, uint8_t key_count,
                             ROWID& out, int flags);
LM_UP int rfc_update_iot_row(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, Record* rec,
                             int flags);
LM_UP int rfc_copy_delete_iot_row(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id,
                                  LMVar* image, int flags);
LM_UP int rfc_delete_iot_row(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id, int flags);
// The unique and foreign-key counts of an index-organised store for key
// (ops 72, 73; entry_cols the table's key columns), compared under
// character set number charset: 0, 1 or 2 (two or more), or -1132 when the
// node no longer holds the store's major copy (look for the iotlet again).
LM_UP int rfc_iot_chk_uk(uint16_t node, uint32_t store, Key* key, int entry_cols, int32_t charset);
LM_UP int rfc_iot_chk_fk(uint16_t node, uint32_t store, Key* key, int entry_cols, int32_t charset);
// The unique and foreign-key checks of positions[from] .. positions[to - 1]
// (one global store's run) against key, compared under character set
// number charset (the table's database's): the count of matching rows, or
// -1132 when the node no longer holds the store's major copy (refresh the
// global store and check again). index_ids (database, table, index), when
// given, name a unique index with a function key part: that node compares
// each row by the index's key computed for it, columns unused.
LM_UP int rfc_heap_chk_uk(uint16_t node, uint32_t store, XVector1K<long long>& positions, int from, int to, Key* key,
                          int* columns, int32_t charset, const int32_t* index_ids = nullptr);
LM_UP int rfc_heap_chk_fk(uint16_t node, uint32_t store, XVector1K<long long>& positions, int from, int to, Key* key,
                          int* columns, int32_t charset, const int32_t* index_ids = nullptr);
// The row lock of lock_table_row on the node of the row's major copy, in
// the caller's transaction (1 locked, 0 no live row, 1132 not the major
// copy; *prior the stamp before), and its giving back.
LM_UP int rfc_lock_heap_row(uint16_t node, uint32_t store_no, short block, short slot, uint32_t* prior);
LM_UP void rfc_unlock_heap_row(uint16_t node, uint32_t store_no, short block, short slot, uint32_t prior);
// The row lock of lock_iot_table_row on the node of the iotlet's major copy,
// in the caller's transaction, as lock_iot_row answers there (0 locked, 1
// locked after a wait; IOT_LOCK_MOVED, IOT_LOCK_GONE, IOT_LOCK_GONE_WAITED);
// a wait that fails there is its error (874) here.
LM_UP int rfc_lock_iot_row(uint16_t node, uint32_t store_no, short block, short slot, uint64_t rec_id);
// Registers the row calls above and the sequence calls below (from the
// transaction layer's start, beside init_rfc_trans: they run under its
// proxies).
LM_UP void init_rfc_row_ops();

// ---- sequences on the node of the major copy ----
LM_UP int rfc_alloc_seq_cache(int32_t node, uint32_t store, short block, short slot, int64_t& start);
LM_UP int rfc_reset_seq_curval(int32_t node, uint32_t store, short block, short slot, int64_t value,
                               int64_t min_value);

// ---- database ids: op 14 asks the active master for one, op 153 tells the
// mirror master the new counter ----
LM_UP int32_t rfc_alloc_db_id(int32_t node);
LM_UP void rfc_sync_db_id(int32_t value);
// ---- a global-lock ownership granted on the master, copied to its mirror
// (op 152; every error dropped) ----
LM_UP void rfc_sync_own_glock(uint16_t owner_node, uint64_t lock_id, int32_t mode);
// ---- the role word of a node (op 13) and the growth of a GSYS tablespace
// on a node (op 17: 1 grown, 0 no such tablespace or it cannot grow) ----
LM_UP uint32_t rfc_get_node_type(uint16_t node);
// The version of a cached global-store record on the partner master (op
// 132; 0 when the partner is absent, not alive or does not answer).
LM_UP uint64_t rfc_get_free_gstore_lsn(uint32_t gsto_no);
LM_UP int32_t rfc_append_sys_space(uint16_t node, int32_t space);

// ---- B-tree lets on another node (cluster/rfc_let.cpp) ----
// A split asked of the active master of the let's group (op 87), returning
// true once it is done or found unneeded, false when that master answered
// at once that a split of the let is under way or asked for there (the
// caller waits on its own node and asks again: ask_master_split, as for
// every let kind's split request, 93, 104, 99 and 84); its registration with the partner
// master (op 88: the operation id, 0 without sending when there is no live
// partner); the row move on the node of the major copy (op 90: the upper
// let's record in the current context, null when the let was not split);
// an appended let (op 89) and the notices to one listening node (60, 61).
LM_UP bool rfc_sys_split_btlet(uint16_t node, int db, int table, int index, int partition, uint32_t head,
                               uint32_t let, uint32_t version, int copies, int key_count, uint16_t* type_codes);
LM_UP uint32_t rfc_reg_split_btlet(int db, int table, int index, int partition, uint32_t let, Btlet* new_let,
                                   GStore& lower, GStore& upper);
LM_UP Btlet* rfc_split_btlet(uint16_t node, uint32_t store, GStore& lower, GStore& upper, int key_count,
                             uint16_t* type_codes);
// The bitmap and full-text lets' splits asked of the active master of the
// let's group (93, 104) and their row moves on the node of the let's major
// copy (96, 107; null when the let was not divided).
LM_UP bool rfc_sys_split_bmplet(uint16_t node, int db, int table, int index, int partition, uint32_t head,
                                uint32_t let, uint32_t version, int copies, int key_count, uint16_t* type_codes);
LM_UP bool rfc_sys_split_ftlet(uint16_t node, int db, int table, int index, int partition, uint32_t head,
                               uint32_t let, uint32_t version, int copies);
LM_UP Bmplet* rfc_split_bmplet(uint16_t node, uint32_t store, GStore& lower, GStore& upper, int key_count,
                               uint16_t* type_codes);
LM_UP void* rfc_split_ftlet(uint16_t node, uint32_t store, GStore& lower, GStore& upper);
// The same for an R-tree let (99; 101, whose record is always 40 bytes).
LM_UP bool rfc_sys_split_rtlet(uint16_t node, int db, int table, int index, int partition, uint32_t head,
                               uint32_t let, uint32_t version, int copies);
LM_UP Rtlet* rfc_split_rtlet(uint16_t node, uint32_t store, GStore& lower, GStore& upper);
// An index-organised let's split asked of the active master of its group
// (84, the B-tree split request) and its row move on the node of its major
// copy (86, op 90's request: the upper let's record, null when the let was
// not divided).
LM_UP bool rfc_sys_split_iotlet(uint16_t node, int db, int table, int index, int partition, uint32_t head,
                                uint32_t let, uint32_t version, int copies, int key_count, uint16_t* type_codes);
LM_UP Btlet* rfc_split_iotlet(uint16_t node, uint32_t store, GStore& lower, GStore& upper, int key_count,
                              uint16_t* type_codes);
LM_UP void rfc_sys_append_btlet(uint16_t node, int db, int table, int index, int partition, uint32_t gstore,
                                Btlet* let);
LM_UP void rfc_notify_btlet_split(uint16_t node, int db, int table, int index, int partition, uint32_t let,
                                  Btlet* new_let, GStore* lower, GStore* upper);
LM_UP void rfc_notify_btlet_append(uint16_t node, int db, int table, int index, int partition, Btlet* let);
// The let's rows on its major node (ops 91, 92): the let routine's answer
// (0, 47 full, 802 not found, 1132 not the major copy any more); its record
// (op 52, current context); its smallest and largest keys into n cells
// (ops 53, 54; all NULL when the node has no such store); its check (op 55,
// the rows counted).
LM_UP int rfc_btlet_insert(uint16_t node, uint32_t store, BtLRow* row, uint16_t* type_codes,
                           unsigned char key_count);
LM_UP int rfc_btlet_delete(uint16_t node, uint32_t store, BtLRow* row, uint16_t* type_codes,
                           unsigned char key_count);
// The B-tree entries rows[0 .. k - 1] of one statement bound for one let
// (op 2; k at most RFC_BTLET_ROWS_MAX), inserted there in that order as
// op 91 inserts one, until the first whose answer is not 0; the rows after
// it are not tried. Returns the rows that went in, priors[i] of each
// holding the entries with its key that stood before it (BtPrior); status
// takes the stopping row's answer (0 when every row went in).
enum { RFC_BTLET_ROWS_MAX = 256 };
struct BtPrior;
LM_UP int rfc_btlet_insert_rows(uint16_t node, uint32_t store, BtLRow** rows, int k, uint16_t* type_codes,
                                unsigned char key_count, BtPrior* priors, int* status);
// The same call in two halves, so that pieces bound for several nodes are
// served together: rfc_btlet_insert_rows_post sends it (raising, with
// nothing sent, as rfc_btlet_insert_rows does before sending) and
// rfc_btlet_insert_rows_take waits for its answer, giving what
// rfc_btlet_insert_rows gives (priors may be null: not kept) or raising
// its error. rfc_btlet_insert_rows_drop
// ends a call its statement no longer wants (the statement failed): it
// waits for the answer as the transport allows, counts the
// acknowledgements the answer names and raises nothing. take and drop each
// end the call; until then it counts as the transaction's change in flight
// (RowChangeInFlight), and a call to the same node in between first waits
// for its answer (rfc_call_post).
struct LetRowsCall;
LM_UP LetRowsCall* rfc_btlet_insert_rows_post(uint16_t node, uint32_t store, BtLRow** rows, int k,
                                              uint16_t* type_codes, unsigned char key_count);
LM_UP int rfc_btlet_insert_rows_take(LetRowsCall* call, BtPrior* priors, int* status);
LM_UP void rfc_btlet_insert_rows_drop(LetRowsCall* call);
// The entries rows[0 .. k - 1] to take out of one let (op 3), in that
// order as op 92 takes one, until the first answered 47 or 1132; returns
// the rows tried, status[i] each one's answer (0, 802 not there, or the
// stopping 47 or 1132 last).
LM_UP int rfc_btlet_delete_rows(uint16_t node, uint32_t store, BtLRow** rows, int k, uint16_t* type_codes,
                                unsigned char key_count, int* status);
LM_UP Btlet* rfc_get_btlet_info(uint16_t node, uint32_t store, int key_count);
LM_UP int rfc_check_btlet(uint16_t node, uint32_t store_no, uint16_t* key_types, uint8_t n);
LM_UP void rfc_btlet_get_min_val(uint16_t node, uint32_t store_no, LMVar* vals, int n);
LM_UP void rfc_btlet_get_max_val(uint16_t node, uint32_t store_no, LMVar* vals, int n);
// The rows of the other let kinds on their major node, answered as the let
// routine answers: a bitmap row set or cleared (ops 97, 98), a word's row
// position added with the word's occurrence count (op 108) or marked
// deleted (op 109, a word row of one item), an R-tree entry (op 102).
LM_UP int rfc_bmplet_insert(uint16_t node, uint32_t store, BmpLRow* row, uint16_t* type_codes,
                            unsigned char key_count);
LM_UP int rfc_bmplet_delete(uint16_t node, uint32_t store, BmpLRow* row, uint16_t* type_codes,
                            unsigned char key_count);
LM_UP int rfc_ftlet_insert_item(uint16_t node, uint32_t store, const Word* word, long long rowpos);
LM_UP int rfc_ftlet_delete(uint16_t node, uint32_t store, const void* row);
LM_UP int rfc_rtlet_insert(uint16_t node, uint32_t store, const RtLRow* entry);
// An R-tree entry removed from its let on the let's major node (op 85, a
// slot the op table leaves free; the request of op 102): rtlet_delete's
// answer there.
LM_UP int rfc_rtlet_delete(uint16_t node, uint32_t store, const RtLRow* entry);
// The record of a bitmap (op 56), full-text (57) or R-tree (58) let made on
// the node that holds its store, as the let routine there makes it, copied
// into the current context; checked before it is returned.
LM_UP Bmplet* rfc_get_bmplet_info(uint16_t node, uint32_t store, int key_count);
LM_UP void* rfc_get_ftlet_info(uint16_t node, uint32_t store);
LM_UP Rtlet* rfc_get_rtlet_info(uint16_t node, uint32_t store);
// Built (rfc_let.cpp): whether len bytes from another node hold one let
// record as op 52 accepts it, or one let row of n (1 to 32) key columns as
// ops 91 and 92 accept it: its length field len, its key offsets inside it
// and in order. The batched read of a let record and the build pipe's rows
// are checked with them too.
bool rfc_let_record_ok(const void* let, int32_t len);
bool rfc_let_row_ok(const void* row, int32_t len, int n);
bool rfc_bmplet_row_ok(const void* row, int32_t len, int n);
// Built (cluster/notice.cpp): the split protocol calls them directly.
void rnt_split_btlet(int db, int table, int index, int slot, unsigned old_gstore, Btlet* let, GStore& old,
                     GStore& nw);
void rnt_append_btlet(int db, int table, int index, int slot, Btlet* let);
// The same for the bitmap, full-text and R-tree lets (operations 35, 37,
// 38; appends 40, 41), whose records share the B-tree let's head.
void rnt_split_bmplet(int db, int table, int index, int slot, unsigned old_gstore, void* let, GStore& old,
                      GStore& nw);
void rnt_split_ftlet(int db, int table, int index, int slot, unsigned old_gstore, void* let, GStore& old,
                     GStore& nw);
void rnt_split_rtlet(int db, int table, int index, int slot, unsigned old_gstore, void* let, GStore& old,
                     GStore& nw);
void rnt_append_bmplet(int db, int table, int index, int slot, void* let);
void rnt_append_ftlet(int db, int table, int index, int slot, void* let);
// The handlers of the B-tree let calls (init_rfc_system).
void init_rfc_let_ops();
// The handlers of the LOB store calls on the major copy (ops 110 to 117,
// cluster/rfc_lob.cpp; their stubs are declared in storage/lob.h).
void init_rfc_lob_ops();

// ---- remote pipes: scans of a store on another node, read until the end,
// then stopped (or aborted before the end); op 70 is another node's
// installation directory (current context), null when it answers nothing.
// The update-scans (built: cluster/pipe/pipe_scan.cpp) flush their request
// and return the open pipe: op 18 a heap store's walk, op 19 the rows at
// list[first..last], op 22 an index source walk, op 24 the rows changed
// between two marks, op 36 a node's rows of a virtual table ----
LM_UP RpcPipe* rpc_useq_scan(char* work, uint16_t node, uint32_t store, int target_num, Eval** targets,
                             Eval* filter, bool lock, bool in_place, bool dirty);
LM_UP RpcPipe* rpc_uidx_scan(char* work, uint16_t node, uint32_t store, int target_num, Eval** targets,
                             const XVector1K<LPos>* list, int32_t first, int32_t last, Eval* filter, bool lock,
                             bool in_place, bool dirty);
// Op 72 (cluster/pipe/pipe_scan.cpp): the positions of B-tree let store
// let_store's entries between low and high that pass ifilter (op 9's
// lookup) and, when they are 1 to max rows of one store whose major copy
// that node holds (by its own store cache), those rows fetched there as op
// 19 fetches them: a point read of a let whose node holds the rows' major
// copy takes one round trip. Returns the pipe positioned at op
// 19's begin byte, with the local positions in lpos, for a positional
// UIdxScan to adopt; or null, with the global positions appended to gpos,
// for the caller to fetch the rows as usual. point: the range is one key of
// a unique index (at most one row), which the serving node may look up on
// its receive thread.
LM_UP RpcPipe* rpc_bt_fetch(char* work, uint16_t node, uint32_t let_store, Key* low, Key* high, int n,
                            Eval* ifilter, int mode, int32_t max, int target_num, Eval** targets, Eval* filter,
                            bool lock, bool in_place, bool dirty, bool point, XVector1K<LPos>& lpos,
                            XVector1K<long long>& gpos);
LM_UP RpcPipe* rpc_uisrc_scan(char* work, uint16_t node, uint32_t store, int target_num, Eval** targets);
// Ops 20 and 21 (built: cluster/pipe/pipe_iot.cpp): the rows of the
// iotlet of local store store of table (db, table) on node, its major
// copy's, that the calling transaction sees (locked for it when lock),
// within [low, high] when both are given (op 21), under the calling scan's
// pass mark; each row its image (u16 length, then the bytes) and its i16
// block and slot there, then u16 0.
LM_UP RpcPipe* rpc_uiot_scan(char* work, uint16_t node, uint32_t store, int32_t db, int32_t table, bool lock,
                             uint64_t mark, const Key* low, const Key* high);
// Op 24: the rows of local store store on node that changed between the
// marks low and high (sql/exec/sync_scan.h), those filter (the statement's
// WHERE, null: none) keeps, each the image of the targets.
LM_UP RpcPipe* rpc_usync_scan(char* work, uint16_t node, uint32_t store, int target_num, Eval** targets,
                              uint64_t low, uint64_t high, Eval* filter);
// Op 23: a heap store's stored row images on its node, each with its
// writer stamp and its row position, then whether a running change was met
// (its committed image sent instead): what a row cache built from them needs.
LM_UP RpcPipe* rpc_usrow_scan(char* work, uint16_t node, uint32_t store);
// Row positions of a B-tree let on another node (cluster/pipe/
// pipe_rowpos.cpp), appended to out in the let's order: op 9 those between
// low and high whose entries pass filter (computed with the caller's work
// area), op 10 those stored under key, stopping at own and answering 1
// when own was met.
LM_UP void rpc_get_bt_rowposs(char* work, uint16_t node, uint32_t store, Key* low, Key* high, int n, Eval* filter,
                              XVector1K<long long>& out);
LM_UP int rpc_get_bt_rowposs(uint16_t node, uint32_t store, Key* key, int n, int64_t own,
                             XVector1K<long long>& out);
// One entry of a key batch: the let's node and store and a key of at most
// the batch's column count.
struct KeyEx {
    uint16_t node;
    uint32_t store;
    Key* key;
};
template <class T>
struct XVector2;
// Op 12: the positions stored under each key of the run of entries from
// keys[pos] on that share its node, looked up on that node in one request
// (adjacent entries of one let in one pass); pos moves past the run.
LM_UP void rpc_get_bt_rowposs(XVector2<KeyEx>& keys, int n, int32_t& pos, XVector1K<long long>& out);
// One look-up of a duplicate check: the positions stored under key in let
// store store, stopping at own (as op 10).
struct KeyCheck {
    uint32_t store;
    Key* key;
    int64_t own;
};
// Op 74: op 10's look-up for each of keys[0 .. count - 1] (a key of at most
// n columns), all on node, in as few requests as the request bound allows
// (RPC_BT_CHECK_MAX entries each), instead of one request a key. Entry i's
// positions are appended to out after those of entry i - 1, ends[i] is
// out's count after them, met[i] op 10's answer (1 when own was met).
enum { RPC_BT_CHECK_MAX = 1024 };
LM_UP void rpc_get_bt_rowposs(uint16_t node, const KeyCheck* keys, int count, int n, XVector1K<long long>& out,
                              int32_t* ends, uint8_t* met);
// Row positions of the other let kinds on another node (cluster/pipe/
// pipe_lets.cpp), appended to out in the let's order: op 15 a bitmap let's
// between low and high (n key columns compared), op 16 an R-tree let's
// entries that meet one of n rectangles, op 17 a full-text let's items of
// the words that begin with word.
LM_UP void rpc_get_bmp_rowposs(uint16_t node, uint32_t store, Key* low, Key* high, int n,
                               XVector1K<long long>& out);
LM_UP void rpc_get_rt_rowposs(uint16_t node, uint32_t store, int n, const Rect* rects, XVector1K<long long>& out);
LM_UP void rpc_get_ft_rowposs(uint16_t node, uint32_t store, const char* word, int len, XVector1K<long long>& out);
// Heap rows of a store on another node (cluster/pipe/pipe_heap.cpp), run
// there under the caller's transaction, whose replica acknowledgements the
// changes add: ops 46 to 48 the visible, current and before image of a row
// (NULL when none), 49 an insert (rowid set), 50 an update of the record's
// changed cells, 51 a delete answering the image it removed; the changes
// return the row operation's result (1132 and 47 included).
LM_UP void rpc_copy_heap_vi(uint16_t node, uint32_t store, short block, short slot, LMVar* cell);
LM_UP void rpc_copy_heap_ai(uint16_t node, uint32_t store, short block, short slot, LMVar* cell);
LM_UP void rpc_copy_heap_bi(uint16_t node, uint32_t store, short block, short slot, LMVar* cell);
LM_UP int rpc_insert_heap_row(uint16_t node, uint32_t store, Row* row, int pctfree, ROWID& rowid, int flags);
LM_UP int rpc_update_heap_row(uint16_t node, uint32_t store, short block, short slot, Record* rec, int flags);
LM_UP int rpc_copy_delete_heap_row(uint16_t node, uint32_t store, short block, short slot, LMVar* cell,
                                   int flags);
// Op 44: rows[0..n-1] imported into one copy (its local store on node):
// the rows and bytes that copy took, and into pos (when given, 2 * n
// entries) each taken row's block and slot (and the reply half gives the
// store's change number after the batch); the first row it could not take
// ends its part. The rows are durable on that copy when this returns.
LM_UP uint32_t rpc_import_rows(uint16_t node, uint32_t store, int pctfree, Row* const* rows, int n,
                               uint32_t& bytes, int16_t* pos = nullptr);
// The same in two halves, so that a loader sends a batch to every copy
// before it reads any reply: the first returns the open pipe, the second
// reads its reply (checked: at most n rows, ascending positions; else
// ERR_DATA_FORMAT) and ends it. Either aborts the pipe when it raises.
LM_UP RpcPipe* rpc_import_rows_send(uint16_t node, uint32_t store, int pctfree, Row* const* rows, int n);
LM_UP uint32_t rpc_import_rows_reply(RpcPipe* p, int n, uint32_t& bytes, int16_t* pos, uint64_t* lsn);
// The send half in pieces, so that a loader keeps every copy's pipe busy at
// once: _open sends the request's head; _put sends rows[0..n-1] in order,
// without wait up to the first row whose send would wait for the pipe's
// window (a receipt of the copy), and returns how many it sent; with wait,
// all n; _end ends the batch (u16 0) and flushes it. The rows of all _put
// calls are the batch _reply counts. Each aborts the pipe when it raises.
LM_UP RpcPipe* rpc_import_rows_open(uint16_t node, uint32_t store, int pctfree);
LM_UP int rpc_import_rows_put(RpcPipe* p, Row* const* rows, int n, bool wait);
LM_UP void rpc_import_rows_end(RpcPipe* p);
// Op 44's cut: the rows a copy took beyond a batch's smallest count removed
// from it, from the row head at (block, slot) to the store's end, exactly
// `rows` of them (0: none), and its store's change number set to lsn, the
// one every copy takes (578 from that copy, nothing changed, otherwise).
LM_UP void rpc_cut_imported_rows(uint16_t node, uint32_t store, short block, short slot, uint32_t rows,
                                 uint64_t lsn);
// Op 36: the rows of a node's own part of a cluster-wide virtual table
// (kind 0; the file-table kinds 1 and 2 are refused with 19067), the
// targets and the filter computed there.
LM_UP RpcPipe* rpc_vtab_uscan(char* work, uint16_t node, int32_t table_id, int32_t kind, int target_num,
                              Eval** targets, Eval* filter);
LM_UP RpcPipe* rpc_begin(uint16_t node, uint16_t op);
LM_UP void rpc_send(RpcPipe* pipe, const void* buffer, int length);
LM_UP void rpc_flush(RpcPipe* pipe);
LM_UP void rpc_read(RpcPipe* pipe, void* buffer, int length);
LM_UP void rpc_stop(RpcPipe* pipe);
LM_UP void rpc_abort(RpcPipe* pipe);
// The kill of a thread that waits on another node: a thread of transaction
// tid (the l_tid of its current block, 0 for a thread without one) waiting
// for a remote call's answer (wait state 15), a multi-node call's answers
// (16), a pipe's data (19) or a pipe's send credit (20) wakes with level 4,
// ERR_ABORT. Its call's wait is ended, so a late answer finds nothing; a
// pipe it holds is aborted by its error boundary. False, and nothing done,
// for a thread in another wait or working for another transaction.
LM_UP bool abort_remote_waiter(Thd* thd, uint64_t tid);
LM_UP char* rpc_get_install_dir(int32_t node);

// ---- directories of the database file space on other nodes ----
// Makes or removes the directory of a database path on node (0: every alive
// node), waiting for the answers; the entries of a directory on node as a
// List of PathMap (catalog/mount.h) in the current context.
LM_UP void rmc_cre_dir(int32_t node, const char* path);
LM_UP void rmc_drop_dir(int32_t node, const char* path);
LM_UP List* rpc_get_dirs(int32_t node, const char* path);

// ---- pre-opening tables on other nodes: bldin_open_table (procedural/
// bldin/bldin.h) of db, schema (-1 all) and table (-1 all) run on each of
// the n nodes, waiting for their answers ----
LM_UP void rmc_open_table(const int32_t* nodes, int32_t n, int32_t db, int32_t schema, int32_t table);

// ---- tablespaces on other nodes (node 0: every node) ----
LM_UP void rmc_cre_space(int32_t node, const char* name, TFile* files, int32_t count, int32_t kind);
LM_UP void rmc_add_space_file(int32_t node, const char* name, TFile* file);
LM_UP void rmc_chg_space_file(int32_t node, const char* name, TFile* file);

// ---- the copies of a store on the mirror nodes: each change of a heap or
// let block is sent to them ----
LM_UP void sync_heap_insert(Store* s, short block, short slot, Row* row, int len, int flags, bool ack);
// The multi-row form of the inserts into a store whose major copy is this
// node's: rows[0 .. n - 1] stored in that order under the caller's
// transaction, each as insert_heap_row stores one, until the first whose
// status is not 0 (the rest are not tried); out[i] takes each stored row's
// ROWID, *status the status of the row after the last stored (0 when every
// row was), and the count stored is returned. Their changes reach each copy
// as runs (op 57), all posted before it returns or raises.
LM_UP int sync_insert_heap_rows(Store* s, Row** rows, int n, int pctfree, ROWID* out, int flags, int* status);
LM_UP void sync_heap_update(Store* s, short block, short slot, Record* rec, int flags);
LM_UP void sync_heap_replace(Store* s, short block, short slot, Row* row, int len, int flags);
LM_UP void sync_heap_delete(Store* s, short block, short slot, int flags);
LM_UP void sync_heap_insert_ov(Store* s, short block, short slot, char* piece, int len, bool last);
LM_UP void sync_set_seq_val(Store* s, short block, short slot, int64_t value, int64_t min_value);
LM_UP void sync_btlet_init(Store* s);
LM_UP void sync_btlet_convert_format(Store* s, int n);
LM_UP void sync_btlet_insert(Store* s, int16_t page, int16_t slot, BtLRow* row);
LM_UP void sync_btlet_split_insert(Store* s, VStack& path, int16_t page, int16_t slot, BtLRow* row, int n);
LM_UP void sync_btlet_split1(Store* s, int16_t page, int16_t new_page, int16_t kept);
LM_UP void sync_btlet_split2(Store* s, int16_t page, Block* image);
LM_UP void sync_btlet_delete(Store* s, int16_t page, int16_t slot);
LM_UP void sync_bmplet_init(Store* s);
LM_UP void sync_bmplet_insert(Store* s, short page, short slot, void* row, int len);
LM_UP void sync_bmplet_split_insert(Store* s, VStack* path, short page, short slot, void* row, int len, int n);
LM_UP void sync_bmplet_set_bit(Store* s, short page, short slot, int bit);
LM_UP void sync_bmplet_clr_bit(Store* s, short page, short slot, int bit);
// R-tree lets: the first leaf, a leaf entry, a widened non-leaf box and a
// leaf split with its descent path, with the change number they take.
LM_UP void sync_rt_init(Store* s, short block, const void* entry, unsigned long long change);
LM_UP void sync_rt_insert(Store* s, short block, short slot, const void* entry, unsigned long long change);
LM_UP void sync_rt_set_bound(Store* s, short block, short slot, const void* rect, unsigned long long change);
LM_UP void sync_rt_split(Store* s, VStack* path, short block, const void* entry, unsigned long long change);
// A leaf an entry was deleted from, whole (op 4), acknowledged as the other
// R-tree let ops are.
LM_UP void sync_rt_delete(Store* s, short block, Block* image);
LM_UP void sync_ftlet_init(Store* s);
LM_UP void sync_ftlet_insert_row(Store* s, short page, short slot, void* row, int len);
LM_UP void sync_ftlet_append_item(Store* s, short page, short slot, short item, long long rowpos, short occurs);
LM_UP void sync_ftlet_insert_item(Store* s, short page, short slot, short item, long long rowpos, short occurs);
LM_UP void sync_ftlet_split_insert(Store* s, VStack* path, short page, short slot, void* row, int len);
LM_UP void sync_ftlet_delete_item(Store* s, short page, short slot, short item);
// Index-organised lets: the root page, a row inserted, split in, updated or
// marked deleted in a transaction (which the copy joins and acknowledges),
// and a bulk-loaded row put or split in.
LM_UP void sync_iot_init(Store* s, int16_t block);
LM_UP void sync_iot_insert(Store* s, int16_t block, int16_t slot, BRow* row, int len, int flags);
LM_UP void sync_iot_split_insert(Store* s, VStack* path, int16_t block, int16_t slot, BRow* row, int len, int n,
                                 int flags);
LM_UP void sync_iot_update(Store* s, int16_t block, int16_t slot, BRow* row, int len, int flags);
LM_UP void sync_iot_delete(Store* s, int16_t block, int16_t slot, int flags);
LM_UP void sync_iot_import(Store* s, int16_t block, int16_t slot, BRow* row, int len);
LM_UP void sync_iot_split_import(Store* s, VStack* path, int16_t block, int16_t slot, BRow* row, int len, int n);
LM_UP void sync_block_data(Store* s, int16_t page, Block* image, bool log);
LM_UP void sync_store_ctl(Store* s);
// The control that ends a let's bulk build (an index build's, a split's
// halves, an R-tree let's): its pages reach the copies unacknowledged, so
// the build answers only once every live copy applied this control, and
// with it every page posted before it. A copy whose node is alive and that
// did not answer within a minute (or the death delay, when longer) fails
// the build (1125): a reader there would meet the let part way.
LM_UP void sync_store_ctl_whole(Store* s);

// ---- transactions and sessions of other nodes (operations 7 to 12, 15 and
// 16): a participant recorded with a root, kills of a root, of the workers
// and the proxy of a root, of a session or its transaction, and the commit
// of a multi-node transaction recorded and asked for by the recovery. The
// kills of workers and proxies and op 15 swallow errors up to level 3; op
// 16 answers false for them. The transactions' proxies on other nodes are
// steered by control messages (transaction/rtrans.h). ----
LM_UP void rfc_create_rtrans_stub(uint16_t root_node, uint64_t root_tid, uint16_t participant);
LM_UP void rfc_kill_root_trans(uint16_t root_node, uint64_t tid);
LM_UP void rfc_kill_proxy_thds(uint16_t node, uint64_t root_tid);
LM_UP void rfc_kill_proxy_trans(uint16_t node, uint64_t root_tid);
LM_UP void rfc_kill_session(uint16_t node, uint32_t session_id);
LM_UP void rfc_kill_session_trans(uint16_t node, uint32_t session_id);
LM_UP void rfc_set_mtrans_commit(uint16_t node, uint64_t tid);
LM_UP bool rfc_chk_mtrans_commit(uint16_t node, uint64_t tid);
// Operation 16 with the root's node after the id: whether node committed
// its proxy of the root (root_node, tid), and the commit clock it used;
// false when it did not or cannot be reached.
LM_UP bool rfc_chk_proxy_commit(uint16_t node, uint16_t root_node, uint64_t tid, uint64_t* clock);
// Registers the handlers of those operations (init_rfc_system).
LM_UP void init_rfc_trans();

// ---- counters of the transport (the monitor and information views) ----
LM_UP extern int32_t deading_num;  // nodes whose death is being handled
LM_UP extern int64_t total_resend_num;
LM_UP extern int64_t total_discard_num;
LM_UP int64_t get_send_msg_num();
LM_UP int64_t get_recv_msg_num();
// Refreshes the load figures of the node table.
LM_UP void get_nodes_load();

// ---- the job-scheduler node of a database (operations 118 to 124): a job
// created or enabled (118: the node reads the row and queues it), dropped
// (119), taken off the queue (120), and a changed begin time, end time,
// schedule text or auto-drop flag (121 to 124). On one node that node is
// this one and the job layer changes its own queue; the handlers are
// runtime/job_cata.h's _rfc_ routines ----
LM_UP void rfc_add_job(uint16_t node, int32_t db, int32_t job_id);
LM_UP void rfc_drop_job(uint16_t node, int32_t db, int32_t job_id);
LM_UP void rfc_sched_queue_remove_job(uint16_t node, int32_t db, int32_t job_id);
LM_UP void rfc_sched_queue_set_job_begin_t(uint16_t node, int32_t db, int32_t job_id, int64_t begin_us);
LM_UP void rfc_sched_queue_set_job_end_t(uint16_t node, int32_t db, int32_t job_id, int64_t end_us);
LM_UP void rfc_sched_queue_set_job_sched_str(uint16_t node, int32_t db, int32_t job_id, const char* sched);
LM_UP void rfc_sched_queue_set_job_auto_drop(uint16_t node, int32_t db, int32_t job_id, bool auto_drop);

// ---- statistics (remote calls 126 to 128, pipe operation 57; operation 55 is
// sql/exec/tab_scan.h's rpc_idx_analyze_tablets) ----
struct SampleStream;
struct Tablet;
// Ops 54 and 55 to another node (cluster/pipe/pipe_stat.cpp): the request
// sent, the pipe returned open as the stream the caller reads the reply
// from; sql/exec/tab_scan.h's stubs route another node's stores here.
LM_UP SampleStream* rpc_sample_tablets_at(uint16_t node, int32_t ncols, const int32_t* type_ids, Eval** exprs,
                                          int32_t interval, int32_t mode, const Tablet* tablets, int32_t count);
LM_UP SampleStream* rpc_idx_analyze_at(uint16_t node, const char* request, int32_t length);
LM_UP void rfc_unreg_statis(uint16_t node, int32_t db, int32_t table);
LM_UP void rpc_reg_statis_tab(uint16_t node, const char* data, int32_t len);
LM_UP void rfc_fast_analyze_indexes(uint16_t node, int32_t db, int32_t table, int32_t mode, int32_t interval,
                                    bool all);
LM_UP void rfc_auto_analyze_table(uint16_t node, int32_t db, int32_t table, int32_t mode, int32_t interval,
                                  bool auto_interval, bool threshold);

// ---- bulk load on another node and its replica messages ----
LM_UP int rfc_import_heap_row(uint16_t node, uint32_t store_no, Row* row, int pctfree, ROWID& out, int flags);
LM_UP void sync_heap_import(Store* s, short block, short slot, Row* row, int len, int flags);
LM_UP void sync_heap_import_ov(Store* s, short block, short slot, void* piece, int len, int flags);

// ---- node-death clean-up of the remote calls and of replica sync: the
// single-node calls and batch calls waiting for the dead node end with
// 1125; the replica-change apply lines are drained (sync_barrier, true when
// they drained) and the dead node's entries dropped. Not built yet ----
LM_UP void rfc_on_node_dead(uint16_t node);
LM_UP void rbc_on_node_dead(uint16_t node);
LM_UP bool sync_barrier();
LM_UP void sync_on_node_dead(uint16_t node);
