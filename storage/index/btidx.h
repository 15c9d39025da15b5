// B-tree indexes over lets: the let table of each index partition and the
// routing of keys and rows to lets, the let split and append protocol, the
// index rows that the table row operations insert and delete, the unique
// and foreign-key checks, and the row-by-row build of an index and the
// merge of an online creation's change log.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/seam.h"
#include "storage/tablet.h"

struct Index;
struct Table;
struct Record;
struct Row;
struct SRow;
struct Key;
struct MemCtx;
struct GStore;
struct Btlet;
struct BtLRow;
struct Constraint;
struct KView;
struct LetForm;
struct LetTab;
template <class T>
struct XVector;
template <class T>
struct XVector1K;


// Error indexes raised here that have no generated name.
enum {
    ERR_INDEX_INVALID = 56,
    ERR_NO_PARTI = 1142,
    ERR_NO_SUBPARTI = 1143,
};

// ---- let table and routing ----
bool open_btidx_parti(Index* index, int32_t slot, uint32_t head_gstore);
// Frees the let records and the array of a slot (the index's memory).
void free_idx_lets(Index* index, int32_t slot);
// The major copy of the let an index row's key belongs in, with the let's
// gstore and its version as cached.
Tablet route_btidx_row(Index* index, int slot, const BtLRow* row, unsigned& gstore, unsigned& version, bool refresh);
Tablet get_ins_btlet(Index* index, int slot, Record* rec, unsigned& gstore, unsigned& version, bool refresh);
Tablet* get_del_btlets(Index* index, int slot, BtLRow* row, int& count, bool refresh);
// read mode: 3 (or odd modes with enable_read_copy2) a readable copy, else
// the major copy.
Tablet* pick_btlets(Index* index, int slot, Key* low, Key* high, int& count, int read_mode);
Tablet* pick_btlets(Index* index, int slot, Key* key, int& count, int read_mode, bool lock);
Tablet* pick_btlets(Index* index, int slot, int& count, int read_mode);
void pick_btlets(Index* index, int slot, Key* low, Key* high, XVector<Tablet>& out, int read_mode);
void pick_btlets(Index* index, int slot, XVector<Tablet>& out, int read_mode);

// The index lets as a range scan of the executor reads them. The executor
// links no index code: it calls through the table it was given
// (set_idx_let_ops, sql/exec/idx_scan.h), which the server's start sets to
// btidx_let_ops, so that a program built with stand-in indexes never pulls
// the real index layer (and its unique checks) in by a scan's reference.
struct Eval;
struct LMVar;
struct Store;
// A search rectangle of an R-tree: {x min, y min, x max, y max}.
struct Rect {
    double xmin, ymin, xmax, ymax;
};
struct IdxLetOps {
    // The lets of a partition slot that meet the range [low, high].
    void (*pick_btlets)(Index* index, int slot, Key* low, Key* high, XVector<Tablet>& out, int read_mode);
    // The row positions of a let's entries in the range that pass filter.
    void (*get_rowposs)(Store* s, Key* low, Key* high, int n, Eval* filter, XVector1K<long long>& out);
    // Bitmap lets: the major copies of the lets of a slot that can hold keys
    // in [low, high] (key cells typed ascending), and the positions a let's
    // rows in that range carry. read_mode bit 0: a read without locks
    // (pick_read_copy may pass a copy shipped here after its clock by).
    void (*pick_bmplets)(Index* index, int slot, Key* low, Key* high, XVector<Tablet>& out, int read_mode);
    void (*bmp_rowposs)(Store* s, Key* low, Key* high, int n, XVector1K<long long>& out);
    // R-tree lets: those of a slot whose boxes may meet one of n search
    // rectangles, and the positions of a let's boxes that meet one.
    void (*pick_rtlets)(Index* index, int slot, int n, const Rect* rects, XVector<Tablet>& out, int read_mode);
    void (*rt_rowposs)(Store* s, int n, const Rect* rects, XVector1K<long long>& out);
    // B-tree lets: the n key columns of every counted row of a let in key
    // order (btlet_each_key).
    void (*each_btkey)(Store* s, int n, void (*fn)(void* arg, const char** vals, const int* lens), void* arg);
};
extern const IdxLetOps btidx_let_ops;

// The same for the other kinds whose lets share the let table (bitmap): a
// row seen through its key columns, compared by key types kt; strict routes
// a key equal to a let's low key to the let before it. open_let_parti loads
// a slot with info reading one let's record.
Tablet route_let_view(Index* index, int slot, const KView& row, const uint16_t* kt, bool strict, unsigned& gstore,
                      unsigned& version, bool refresh);
Tablet* del_lets_view(Index* index, int slot, const KView& row, const uint16_t* kt, int& count, bool refresh);
bool open_let_parti(Index* index, int32_t slot, uint32_t head, void* (*info)(uint16_t, uint32_t, int),
                    const char* kind);
// Stores a copy of a let record read for position at of a let table being
// loaded (the reply of a batched let read), replacing what stood there; a
// null record is the failure marker: slot 0 is cleared, so the load fails.
// False when at lies outside the table (nothing changed then).
bool put_loaded_let(Index* index, LetTab* tab, int at, const void* rec);
// R-tree lets: the major copy of the let an insert goes to (the slot's
// last), and the major copy of every let of the slot for a search
// (read_mode as pick_bmplets').
Tablet route_rtlet(Index* index, int slot, unsigned& gstore, unsigned& version, bool refresh);
void pick_rtlets(Index* index, int slot, int n, const Rect* rects, XVector<Tablet>& out, int read_mode);

// ---- split and append ----
// The master side of a let split for the let's row form.
void sys_split_let(const LetForm& f, int db, int table, int index, int slot, unsigned head_gstore,
                   unsigned let_gstore, unsigned version, int copy_num, int key_count);
// The master side of a bitmap let's and of a full-text let's split, as
// their remote calls (93, 104) reach it.
LM_UP void sys_split_bmplet(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                            unsigned version, int copy_num, int key_count);
LM_UP void sys_split_ftlet(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                           unsigned version, int copy_num);
// The same for an R-tree let (its subtrees divided by split_rtlet), and
// the installing of its new let in an opened table's let table.
struct Rtlet;
LM_UP void sys_split_rtlet(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                           unsigned version, int copy_num);
int add_new_split_rtlet(Index* index, int slot, unsigned old_gstore, Rtlet* let, GStore& old, GStore& nw);
// A temporary table's let split on this node; f null: an R-tree let.
void split_tmp_let(const LetForm* f, Index* index, int slot, uint32_t let_gstore);
// A let split asked for by an index level: on this node for a temporary
// table's index, else from the master side.
void request_let_split(const LetForm& f, Index* index, int slot, uint32_t let_gstore, unsigned version,
                       int key_count);
// Whether the index belongs to a temporary table (its lets live on this node).
bool is_tmp_index(Index* index);
// The local store of a let's major copy: 847 at level 7 when it is missing.
Store* let_major_store(const Tablet& t);
// Sleeps before the next route after 1132, raising once the retries are spent.
void retry_after_not_major(int& tries);
// A delete that a let store answered 47 (marked full): a split copying the
// let would carry the entry into the new lets, so the split of the let's
// gstore is waited for under its lock. Still the let's major copy (no split
// ran, or it failed): del runs with in_full while the lock keeps any split
// out. Otherwise the let has moved: BT_NOT_MAJOR, and the caller routes again.
int delete_in_full_let(Index* index, Store* s, int (*del)(Store* s, void* arg, bool in_full), void* arg);
// The let-table slot of a table row (1142, 1143 when no partition fits).
int idx_slot_of(Index* index, Record* rec);
// The row's partition key values copied into mem (the deferred delete of a
// local index of an auto-partitioned table), and the slot found again from
// them under the table's automatic-partitioning lock, which run holds.
Key* idx_parti_key_of(Index* index, Record* rec, MemCtx* mem);
void idx_run_in_parti(Index* index, Key* parti_key, int slot, void (*run)(Index*, int, void*), void* arg);
// Every table row through ins, row by row.
void build_idx_row_by_row(Index* index, Table* table, void (*ins)(Index*, Record*, long long));

// A bitmap, full-text or R-tree let whose major copy is on another node:
// those kinds have no remote let calls. The first time the let's record is
// looked up again (1132); after a refresh, still elsewhere, refused (19067)
// before anything is written.
int remote_let_refused(bool refreshed);
// The node of the active master of a let's group (this node without the
// cluster's tables).
uint16_t let_master_node(uint32_t let_gstore);
// A B-tree let split asked of the master of the let's group: run here when
// this node is that master, else sent to it (and refused, 19067, without
// the remote calls).
void split_btlet_at_master(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                           unsigned version, int copy_num, int key_count, uint16_t* key_types);
// An insert or delete of a leaf row in the let's major copy t, here or on
// its node: the let routine's answer.
int btlet_row_at(const Tablet& t, bool insert, BtLRow* row, uint16_t* key_types, int key_count, bool in_full);
LM_UP void sys_split_btlet(int db, int table, int index, int slot, unsigned head_gstore, unsigned let_gstore,
                     unsigned version, int copy_num, int key_count, uint16_t* key_dirs);
// On while this thread serves another node's split request (every let
// kind): a split of the same let under way or asked for already on this
// master answers ERR_LOCK_TIMEOUT at once (LetSplitHold) instead of waiting
// on the let's locks with one of this node's task threads, which the
// split's row move may need; the requester waits on its own node and asks
// again (ask_master_split). Turned off, it answers whether a split was so
// refused meanwhile: the request's error answer says so, for the requester
// to tell it from a lock time-out the split met.
LM_UP bool set_split_request_no_wait(bool on);
// The master's hold on a let for its split (every kind): the head gstore's
// cluster-wide lock in IX, the let's master group's lock in IX and the
// let's lock in X, taken in that order, given back in reverse, so that the
// splits of one let run one after the other. A session's own split waits
// for them as its statement waits for a lock (its lock time-out, then
// ERR_LOCK_TIMEOUT with nothing held); another node's request waits
// without limit, unless set_split_request_no_wait refuses it first.
class LetSplitHold {
  public:
    LetSplitHold(uint32_t head_gstore, uint32_t let_gstore);
    ~LetSplitHold();
    LetSplitHold(const LetSplitHold&) = delete;
    LetSplitHold& operator=(const LetSplitHold&) = delete;

  private:
    uint32_t head_, let_;
    bool counted_ = false;  // listed among the lets with a split request inside
};
// A let split asked of the master of the moment of the let's group, for
// every let kind: ask(master) runs the master's side when master is this
// node (true), or sends the request there and answers false when that
// master refused it at once (a split of the let under way or asked for
// there). The request then waits on this node and asks again: as a lock
// wait, until the statement's lock time-out (ERR_LOCK_TIMEOUT), a kill, a
// deadlock verdict or its client's cancel ends it. Any other error, a lock
// time-out that the split met on this node or on the master included, goes
// to the caller.
struct SplitAskWait {
    int64_t since_ms = -1;  // the first refusal (lock clock)
    int sleep_us = 1000;
    void wait();
};
template <class Ask>
void ask_master_split(uint32_t let_gstore, Ask ask) {
    SplitAskWait w;
    while (!ask(let_master_node(let_gstore))) w.wait();
}
int add_new_split_btlet(Index* index, int slot, unsigned old_gstore, Btlet* let, GStore& old, GStore& nw);
LM_UP void sys_append_btlet(int db, int table, int index, int slot, unsigned head_gstore, Btlet* let);
int append_new_btlet(Index* index, int slot, Btlet* let);

// ---- index rows ----
BtLRow* make_bt_irow(Index* index, Record* rec, long long rowpos, MemCtx* mem);
BtLRow* make_bt_irow(Index* index, Row* row, long long rowpos, MemCtx* mem);
// Whether an insert into index checks its key for duplicates: a primary
// or unique index does, unless the statement turned the checks off (check
// false: INS_NO_UK_CHECK).
bool btidx_checks_duplicates(const Index* index, bool check);
void insert_btidx(Index* index, Record* rec, long long rowpos, bool check);
void insert_btidx(Index* index, Row* row, long long rowpos, bool check);
// The entries of a statement's rows recs[0 .. n - 1] (at row positions
// pos), inserted in that order without their duplicate checks: the rows of
// one let go in one call to its node (op 2; a let here directly), a row
// its let cannot take then (a split, a moved major copy) singly as
// insert_btidx puts it. priors[i] takes the entries with row i's key that
// stood before its own (BtPrior; for a partitioned index not known, but
// kept in_slot for gather_btidx_checks to judge). Each
// row's check follows with check_btidx_entry, in the statement's order,
// the positions of the rows after it given as skip: the check then counts
// what it would have counted had the rows gone in one by one, each
// checked before the next. Blocks in mem.
struct BtPrior;
// Index rows ordered by their keys alone, as the index orders them (0:
// equal keys); whether rec's key has a NULL part (such a key never equals
// another under a unique index).
int btidx_cmp_keys(Index* index, const BtLRow* a, const BtLRow* b);
bool btidx_key_has_null(Index* index, Record* rec);
void insert_btidx_entries(Index* index, Record** recs, const long long* pos, int n, BtPrior* priors, MemCtx* mem);
void check_btidx_entry(Index* index, Record* rec, long long rowpos, const BtPrior& prior, const long long* skip,
                       int nskip);
// Before the checks of rows recs[0 .. n - 1] entered by insert_btidx_entries
// (at pos): the search of each row whose priors[i] is not known, gathered,
// one request a node and round instead of one a row. It finds what the
// row's own search would (the positions under its key that stand before its
// own entry, in every let of every slot the key can be in) and puts them in
// priors[i]; a row with more than a BtPrior holds, or a search that failed,
// stays unknown and its check searches as before, raising at its row. A
// row whose key can be in the one slot its entry went to alone, with the
// leaf's list of that slot (in_slot), needs no search: that list is what
// the search would find, and it is taken as known.
// Blocks in mem.
void gather_btidx_checks(Index* index, Record** recs, const long long* pos, int n, BtPrior* priors, MemCtx* mem);
void delete_btidx(Index* index, Record* rec, long long rowpos);
void delete_btidx_immediate(Index* index, Record* rec, long long rowpos);
void btidx_del_irow(Index* index, int slot, BtLRow* row);
void delay_del_btidx(void* item, bool ok);

// ---- unique and foreign-key checks ----
int btidx_check_unique(Index* index, Key* key, int* table_cols, long long rowpos);
int btidx_check_unique(Index* index, Record* rec, int* rec_cols, int* table_cols, int count, char flag);
int btidx_check_unique(Index* index, SRow* row, int* row_cols, int* table_cols, int count, char flag);
int btidx_check_fkey(Index* index, Key* key, int* table_cols);
int btidx_check_fkey(Index* index, Record* rec, int* rec_cols, int* table_cols, int count, char flag);
int btidx_check_fkey(Index* index, SRow* row, int* row_cols, int* table_cols, int count, char flag);

// A function key part's value for rec (the expression evaluated over rec
// alone, the statement's row registers restored after).
void eval_key_over_record(Eval* key_eval, Record* rec, LMVar* out);
// Whether a key part of the index is a function of the row.
bool idx_has_func_key(Index* index);
// The first n key values of the index for a stored heap row (expanded),
// computed as its entries' keys are (a function part evaluated over the
// row), copied into vals in the current context; the caller releases them.
void idx_row_key(Index* index, Row* row, LMVar* vals, int n);
// The unique check of positions[from .. to) of store s on the node of its
// major copy (op 70) for the index of the ids in this node's catalogue:
// a row is compared by the index's key computed for it.
int heap_check_ukey_by_index(Store* s, XVector1K<long long>& positions, int from, int to, Key* key, int32_t db_id,
                             int32_t table_id, int32_t index_id);

// The live rows carrying a unique constraint's key of rec; the sorted,
// duplicate-free candidate positions are left in rowposs.
LM_UP int get_uk_conflict_rowid(Constraint* cons, Record* rec, XVector1K<long long>& rowposs);

// ---- check ----
// Prints the check report of a B-tree index on standard output: per slot
// its row count (each let's rows checked for order and length), a line for
// two neighbouring lets whose key ranges cross, and the total.
void check_index(Index* index);

// Calls each with the cells of every row of local store store_no the
// index-source scan sees (targets tg, n of them), the scan built with its
// own work area and ended on every path.
void store_visible_rows(uint32_t store_no, Eval** tg, int n, const std::function<void(LMVar*)>& each);
// ---- build and online merge ----
// Row by row for a temporary table, and on one node for a table of at most
// 2^20 - 1 rows unless a degree above 1 was asked (CREATE INDEX ...
// PARALLEL n); else by partitions in parallel (bt_parallel_build), when the
// index's keys are all columns and it is unpartitioned or local, or has
// global partitions whose partition key columns have built-in types
// (bt_schedule_gparti, for B-tree, bitmap and full-text indexes alike). An index with an expression key is
// built row by row.
void build_btree_index(Index* index, Table* table, bool online, int degree, int producers);
// The choice of build_btree_index, which the bitmap and full-text builds
// share, and the build of every slot by partitions (producers per node; 0
// or less: the configured number).
bool partition_build_chosen(Index* index, Table* table, bool online, int degree);
// degree: the statement's (-1 for PARALLEL alone; 0 or less otherwise: the
// configured max_parallel). A partitioned local index with a degree of 2
// or more builds its partitions at once over that many processing elements
// (bt_schedule_slots); otherwise the slots are built one after the other.
void build_by_partitions(Index* index, Table* table, int degree, int producers);
// Loads the leaf rows of partition slot `slot`, given in key order, into a
// chain of lets starting at the slot's head let, each let closed once three
// fifths of a chunk was sent into it (the next let is appended after the
// chain's tail); the first let begins with the minimum row. Each let is
// written on its major copy's node (the build pipe, op 26, for another
// node). A unique index refuses two equal keys without NULL (13001). After
// finish the slot's let table is loaded again from the chain. An error
// leaves the lets written so far in the chain: the statement's failure
// path empties the index.
struct BtSlotLoad {
    BtSlotLoad();
    ~BtSlotLoad();
    void begin(Index* index, int32_t slot);
    void put(const BtLRow* row);
    void finish();
    void abort();
    int64_t loaded = 0;
    int32_t lets = 0;
    struct Impl;
    Impl* impl = nullptr;
};
// Every row of local store store_no the scans see (the build's visibility:
// a row whose delete is not visible to the builder is still indexed), laid
// out as the leaf row of the key columns cols[0 .. n) (PSEUDO_ROWPOS-free
// table column numbers, col_types their types), handed to fn: a B-tree
// leaf row (bitmap false), or a bitmap leaf row whose first word is the
// full row position (none for a row whose first key column is NULL; over
// 1024 bytes: 15).
void bt_store_irows(uint32_t store_no, int32_t n, const int32_t* cols, const int32_t* col_types, bool bitmap,
                    void (*fn)(void* arg, BtLRow* row, int length), void* arg);
// The order of a bitmap build's stream rows: key columns ascending (the
// descending bits ignored), then the row position in the first word.
int bmp_cmp_stream_rows(const uint16_t* key_types, int n, const void* a, const void* b);
// The parallel build of one index partition slot (a B-tree, bitmap or
// full-text index), run by the cluster's
// execution jobs (cluster/jobs/ibuild_ej.cpp): the number of leaf rows
// loaded.
LM_UP int64_t bt_parallel_build(Index* index, Table* table, int32_t slot, int32_t producers);
// The partitions of a local index built at once over up to `slots`
// processing elements (cluster/jobs/ibuild_sched.h).
LM_UP void bt_schedule_slots(Index* index, Table* table, int32_t slots, int32_t producers);
// The partitions of a global B-tree, bitmap or full-text index built in
// batches from rows
// prepared where the stores live (cluster/jobs/ibuild_sched.h).
LM_UP void bt_schedule_gparti(Index* index, Table* table, int32_t slots, int32_t producers);
// The rows of the table's partition parti into the same partition of a
// local index (emptied by the caller): the rebuild of one partition.
void build_btidx_lparti(Index* index, Table* table, int32_t parti, bool online);
void merge_btree_index(Index* index, Table* log, Table* table);
