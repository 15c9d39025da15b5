// Batch inserters: rows handed over in bulk to a table's stores, without
// the ordinary insert path (no triggers, constraint pass or index entries
// of their own; the caller detaches and rebuilds the indexes). See
// table_import.cpp for the states of one load.
#pragma once

#include <cstdint>

struct Table;
struct Record;
struct Row;
struct MemCtx;
struct PartiImport1;
struct PartiImport3;

// Calling order for every inserter: construct, any number of insert calls,
// one flush, destroy. After flush an inserter takes no more rows.
class TableImport {
public:
    virtual ~TableImport();
    virtual void insert(Record* rec) = 0;
    virtual void flush() = 0;
};

// Rows queued per (partition, sub-partition) slot and stored 8192 at a time
// into the slot's current global store. A global store with a valid copy
// or its major copy on another node takes the rows as ordinary inserts of
// the running transaction once the caller asked for it
// (take_rows_in_transaction); otherwise each batch goes to every copy of
// it, the copies that took more than the smallest count cut back to it, so
// every copy holds the same rows at the same positions.
class TableImport1 : public TableImport {
public:
    // Requests the table's import lock (X, 100 ms) and holds it while it
    // lives when granted.
    explicit TableImport1(Table* table);
    // For one of several inserters of a load whose import lock the caller
    // holds (lock_held: the chain tails are filled) or failed to get (each
    // inserter fills global stores appended for it). Its memory is a
    // shared pool: it may be used on another thread than its maker's.
    TableImport1(Table* table, bool lock_held);
    ~TableImport1() override;
    void insert(Record* rec) override;
    void flush() override;
    // The (partition, sub-partition) slot of a record: 1142 or 1143 when
    // the table's routing finds none.
    int32_t route(Record* rec);
    // A row image built elsewhere, handed over for a slot: it belongs to
    // the inserter from here on (freed with mc_free once stored).
    void insert_row(int32_t slot, Row* row);
    // Writes and syncs the blocks of every store this inserter filled, for
    // a load that ran outside a transaction (whose commit would otherwise
    // do it); a failed write raises.
    void sync_stores();
    // For a caller that runs the load in its own transaction on its own
    // thread and builds the indexes within that transaction (the table
    // transfer of ALTER TABLE): stores with copies or their major copy on
    // another node take ordinary inserts, with undo, redo and the
    // acknowledged replica sync. A load whose rows must be seen outside
    // its transaction before it commits (an index built in another
    // transaction, insert tasks outside it) cannot use them.
    void take_rows_in_transaction();
    // The end of a load that stored every row: the chains of the load's
    // own (stores held elsewhere that the load writes copy by copy, which no
    // scan reaches before) join the table's chains. After flush, before the
    // indexes are built over the rows; an inserter destroyed without it
    // drops those chains, copies and all, so a load that fails leaves none
    // of their rows. A chain its master dropped meanwhile (its loader taken
    // for dead) raises 1125.
    void attach_stores();
    // For the caller's thread that makes the rows (an IMPORT's): each full
    // batch is stored by a task while the caller goes on with the next rows
    // (table_import.cpp, invariant 11). Called before the first row;
    // nothing changes for a table with LOB columns, a slot whose rows go in
    // as ordinary inserts, or an inserter that does not hold its own import
    // lock request. On one node (local stores only) one batch at a time; in
    // a cluster, where a batch waits for the other nodes' copies, the
    // batches of several slots at once.
    void store_beside();
    // A batch into a chain of the load's own raised.
    bool broken() const;
    // Some slot's current global store has a valid copy or its major copy
    // on another node.
    static bool stores_elsewhere(Table* table);
    // The rows of a load into this table go in as ordinary inserts of the
    // loading transaction: some store lies elsewhere and the table has LOB
    // columns, whose values a load stores without undo through the
    // ordinary LOB path of their own stores.
    static bool needs_ordinary_inserts(Table* table);

private:
    TableImport1(Table* table, bool lock_held, bool take_lock);
    Table* table_;
    bool own_lock_;
    MemCtx* mem_;
    PartiImport1** slots_;
    int32_t slot_num_;
    bool lock_held_;
    bool flushed_ = false;
    struct BesideSet* besides_ = nullptr;  // with a beside store: the batches stored at once
    MemCtx* rows_mem_ = nullptr;  // the row images' pool with a beside store
};

// The whole-block inserter of heap tables: the rows of one partition at a
// time (the block partition) are packed into blocks in memory, a store's
// worth (a chunk) per buffer, and each full chunk is copied by tasks into
// every copy of a new global store of the partition's chain, which is
// written and synced there. A global store with a copy on another node is
// the cluster's stream (not linked): refused with 19067 before anything of
// it is built. Rows of the other partitions are queued per partition and
// stored row by row into a global store of their own (as TableImport1
// does), until a run of rows of one partition makes it the block partition:
// its queued rows then go into its blocks first. Rows grouped by partition
// go fastest; rows interleaving partitions never cost a store each.
class TableImport3 : public TableImport {
public:
    explicit TableImport3(Table* table);
    ~TableImport3() override;
    void insert(Record* rec) override;
    // Ships the last chunk, stores every queued row and waits until every
    // chunk sent was taken (or 1394 when no copy of one took it): the rows
    // are then on disk.
    void flush() override;

private:
    void switch_to(int32_t idx);
    PartiImport1* queue_of(int32_t idx, uint32_t into);
    Table* table_;
    PartiImport3* parti_;
    MemCtx* mem_;
    PartiImport1** queues_;  // per slot, made at its first queued row
    int32_t slot_num_;
    int32_t run_idx_ = -1;  // the partition of the last rows, and their bytes
    int64_t run_bytes_ = 0;
    bool flushed_ = false;
};

// The (partition, sub-partition) slot of a record in a table's global store
// array: 1142 or 1143 when the table's routing finds none.
int32_t import_route(Table* table, Record* rec);

// A context that several threads may use at once: locked, and taking its
// blocks straight from the process heap instead of through a parent (a
// child's blocks come from its parent, which is not locked). Its record
// lives in holder; released with clear_link_mem and mc_free.
MemCtx* shared_pool(MemCtx* holder);

// The table's import lock (kind 0xA) in mode X: true when granted within
// wait_ms; released by import_unlock_x.
bool import_lock_x(Table* t, int32_t wait_ms);
void import_unlock_x(Table* t);

// The index-organised inserter: rows go into the organising index through
// the table insert of index-organised rows (undo and redo kept) on ten
// insert tasks, each in a transaction of its own that commits every batch
// of rows and at the end. The unlogged row import of index-organised stores
// has no flush before the commit that would make its rows durable, so the
// rows are logged instead.
//
// The producer (the caller) copies each record into the inserter's pool and
// waits for room: at most 1000 rows wait. The first error of a task is
// raised to the producer at its next insert, or at the flush. The rows of
// the tasks are committed as they go, so only a caller whose rows go to
// stores that nothing committed names yet (the row copy of ALTER TABLE,
// whose failed statement drops them) or that are its own (a restored table,
// dropped or emptied when the restore fails) may use it.
//
// The table's unique keys are checked by the task before each row; the
// rows of one organising key always go to the same task, so rows with equal
// keys keep their order and two rows of one load with the same unique key
// meet in one transaction (a table whose keys do not allow that uses one
// task).
struct Import2State;
class TableImport2 : public TableImport {
public:
    explicit TableImport2(Table* table);
    ~TableImport2() override;
    void insert(Record* rec) override;
    void flush() override;
    // An insert task's queue number, taken once (under the ticket's mutex).
    int32_t claim_queue();
    // The body of one insert task, on its queue.
    void do_import(int32_t queue);

private:
    void stop();
    void release_state();
    Table* table_;
    Import2State* st_;
    bool flushed_ = false;
};
