// The multi-node calls the other layers make, with the names and arguments
// the node transport will define: remote calls on the node that owns a
// store, a let or a counter (rfc_), notices to every node (rnt_), remote
// pipes (rpc_), the copies of a store on the mirror nodes (sync_), the
// proxies of a transaction on other nodes, and the transport's counters.
// The rnt_ notices (cluster/notice.cpp) and the owner and store calls of
// global stores (rfc_gstore.cpp, rfc_store.cpp) are built; those not built
// yet are seams (seams.txt). Declared LM_UP (runtime/seam.h): a caller below this
// layer holds a weak reference, null in this build, and either refuses or
// says at the call why the absence is harmless (one node has no other node
// to ask or to tell).
#pragma once

#include <cstdint>

#include "runtime/seam.h"

struct AlterZoneStmt;
struct Block;
struct CreateZoneStmt;
struct DropZoneStmt;
struct Btlet;
struct BtLRow;
struct Eval;
struct GStore;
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
struct TFile;
struct TransCtl;
struct VStack;

// ---- stores and global stores on the master or the owning node (the owner
// and store calls are built: rfc_gstore.cpp, rfc_store.cpp; the partner-master
// rfc_sync_*, rfc_reg_*, rfc_unreg_sys_oper are not) ----
LM_UP uint32_t rfc_create_store(int32_t node, uint32_t gsto_no, int32_t store_type, int32_t copy_state,
                                int32_t encry_id);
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
LM_UP void rfc_init_gstore(int32_t node, uint64_t obj_key, uint32_t gsto_no, int32_t copy_num, int32_t store_type);
LM_UP void rfc_drop_gstores(int32_t node, uint32_t gsto_no, uint64_t obj_key);
LM_UP void rfc_trunc_gstores(int32_t node, uint32_t gsto_no);
LM_UP void rfc_encry_gstores(int32_t node, uint32_t gsto_no, int32_t encry_id);
LM_UP int32_t rfc_build_gstore_dup(uint32_t gsto_no, uint16_t node);
// Served, with no caller yet: the duplicates of a chain dropped, one
// duplicate removed.
LM_UP void rfc_drop_gstores_dup(int32_t node, uint32_t gsto_no);
LM_UP int32_t rfc_remove_gstore_dup(uint32_t gsto_no, uint16_t node);
LM_UP void rfc_sync_create_gstore(const GStore& head, const GStore& g);
LM_UP void rfc_sync_save_gstore(const GStore& g);
LM_UP void rfc_sync_drop_gstores(uint32_t first_no);
LM_UP void rfc_sync_encry_gstores(uint32_t first_no, int32_t encry_id);
LM_UP int64_t rfc_reg_append_gstore(const GStore& fhead, const GStore& head, const GStore& tail, const GStore& g);
LM_UP void rfc_unreg_sys_oper(int64_t op_id);
// A change of a record registered with the partner master before the work
// (the new operation id) and registered again with the final record.
LM_UP int32_t rfc_reg_modify_gstore(GStore& g);
LM_UP void rfc_rereg_modify_gstore(uint32_t op_id, GStore& g);
// The change number of a store on node (0 when there is no such store), and
// the copy of a store on node to target node's store targ_store (0: a new
// one): the store number there, 0 on failure; shipped tells whether blocks
// were sent.
LM_UP uint64_t rfc_get_store_lsn(uint16_t node, uint32_t store_no);
LM_UP uint32_t rfc_replicate_store(uint16_t node, uint32_t store_no, uint16_t targ_node, uint32_t targ_store,
                                   bool& shipped);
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
LM_UP void rfc_get_store(int32_t node, uint32_t store_no, Store& out);
// A copy of a store that lost a medium: the active master of the store's
// group is told (message kind 25, fire and forget; cluster/rnt_copy.cpp).
void rnt_invalid_copy(int32_t gsto_no, int32_t node_id, int32_t store_no);

// ---- storage zone statements, run on the active master of group 0 (its
// error raised here) ----
LM_UP void rfc_create_sto_zone(int32_t node, CreateZoneStmt* stmt);
LM_UP void rfc_alter_sto_zone(int32_t node, AlterZoneStmt* stmt);
LM_UP void rfc_drop_sto_zone(int32_t node, DropZoneStmt* stmt);

// ---- rows on the node of the major copy ----
LM_UP int rfc_insert_heap_row(uint16_t node, uint32_t store_no, Row* row, int pctfree, ROWID& out, int flags);
LM_UP int rfc_update_heap_row(uint16_t node, uint32_t store_no, short block, short slot, Record* rec, int flags);
LM_UP int rfc_delete_heap_row(uint16_t node, uint32_t store_no, short block, short slot, int flags);
LM_UP int rfc_copy_delete_heap_row(uint16_t node, uint32_t store_no, short block, short slot, LMVar* image,
                                   int flags);
LM_UP void rfc_copy_heap_ai(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out);
LM_UP void rfc_copy_heap_vi(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out);
LM_UP void rfc_copy_heap_bi(uint16_t node, uint32_t store_no, short block, short slot, LMVar* out);
// The unique and foreign-key checks of positions[from] .. positions[to - 1]
// (one global store's run) against key, compared under character set
// number charset (the table's database's): the count of matching rows, or
// -1132 when the node no longer holds the store's major copy (refresh the
// global store and check again).
LM_UP int rfc_heap_chk_uk(uint16_t node, uint32_t store, XVector1K<long long>& positions, int from, int to, Key* key,
                          int* columns, int32_t charset);
LM_UP int rfc_heap_chk_fk(uint16_t node, uint32_t store, XVector1K<long long>& positions, int from, int to, Key* key,
                          int* columns, int32_t charset);
// The row lock of lock_table_row on the node of the row's major copy, in
// the caller's transaction (1 locked, 0 no live row, 1132 not the major
// copy; *prior the stamp before), and its giving back.
LM_UP int rfc_lock_heap_row(uint16_t node, uint32_t store_no, short block, short slot, uint32_t* prior);
LM_UP void rfc_unlock_heap_row(uint16_t node, uint32_t store_no, short block, short slot, uint32_t prior);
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

// ---- B-tree lets on another node: the let check and the key bounds, and
// the notice of a split or appended let to every node ----
LM_UP int rfc_check_btlet(uint16_t node, uint32_t store_no, uint16_t* key_types, uint8_t n);
LM_UP void rfc_btlet_get_min_val(uint16_t node, uint32_t store_no, LMVar* vals, int n);
LM_UP void rfc_btlet_get_max_val(uint16_t node, uint32_t store_no, LMVar* vals, int n);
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

// ---- remote pipes: scans of a store on another node, read until the end,
// then stopped (or aborted before the end); op 70 is another node's
// installation directory (current context), null when it answers nothing ----
LM_UP RpcPipe* rpc_useq_scan(char* work, uint16_t node, uint32_t store, int target_num, Eval** targets,
                             Eval* filter, bool lock, bool in_place, bool dirty);
LM_UP RpcPipe* rpc_uisrc_scan(char* work, uint16_t node, uint32_t store, int target_num, Eval** targets);
LM_UP RpcPipe* rpc_begin(uint16_t node, uint16_t op);
LM_UP void rpc_send(RpcPipe* pipe, const void* buffer, int length);
LM_UP void rpc_flush(RpcPipe* pipe);
LM_UP void rpc_read(RpcPipe* pipe, void* buffer, int length);
LM_UP void rpc_stop(RpcPipe* pipe);
LM_UP void rpc_abort(RpcPipe* pipe);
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
LM_UP void sync_ftlet_init(Store* s);
LM_UP void sync_ftlet_insert_row(Store* s, short page, short slot, void* row, int len);
LM_UP void sync_ftlet_append_item(Store* s, short page, short slot, short item, long long rowpos, short occurs);
LM_UP void sync_ftlet_insert_item(Store* s, short page, short slot, short item, long long rowpos, short occurs);
LM_UP void sync_ftlet_split_insert(Store* s, VStack* path, short page, short slot, void* row, int len);
LM_UP void sync_ftlet_delete_item(Store* s, short page, short slot, short item);
LM_UP void sync_block_data(Store* s, int16_t page, Block* image, bool log);
LM_UP void sync_store_ctl(Store* s);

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
