// The batch inserters: of heap tables by batches of rows (TableImport1) and
// by whole blocks (TableImport3), and of index-organised tables on insert
// tasks (TableImport2, its states at its section below).
//
// One load, one slot entry (PartiImport1) per (partition, sub-partition):
//
//   queued --insert--> queued (ring of at most 8192 row images)
//   queued --ring full / flush: batch_insert--> stored (front of the ring)
//   stored rows leave the ring; the rest stay queued for the next batch,
//   which goes to a newly appended global store (appended on a task while
//   the ring fills again, in a chain of the load's own: invariant 12).
//   With a beside store (store_beside, invariant 11): insert --> staged
//   (a second array of 8192) --stage full: wait for the slot's task's last
//   batch, top the ring up from the stage--> a ring-full batch_insert on a
//   task (once the inserter's room has a place) while the next rows are
//   staged; flush waits and stores the rest here.
//
// Invariants:
//  1. A row leaves the ring only after its store took it: a failed batch
//     keeps every row it did not store.
//  2. A load that holds the table's import lock (kind 0xA) fills the chain
//     tail; one that did not get it within 100 ms appends a global store of
//     its own to each chain first, so two loads never fill the same store.
//  3. The rows are stored without undo or redo (import_heap_row): they are
//     durable at the commit of the loading transaction, which writes and
//     syncs the filled blocks first. A load that fails leaves the rows it
//     stored; the caller decides what becomes of them (a new store of a
//     failed statement is dropped whole).
//  4. A batch of rows (TableImport1) into a global store with a valid
//     copy on another node, or whose major copy lies on another node, goes
//     to every copy (invariant 9) unless the caller runs the load in its
//     transaction and builds the indexes within it
//     (take_rows_in_transaction). Then it is stored row by row as ordinary
//     inserts of the loading transaction (with undo and redo, on the
//     major's node through the remote insert): the copies get every row
//     through the replica sync and the commit waits for their
//     acknowledgements, so copies never differ and a node dying after the
//     commit loses no row. The loader's own path (no undo, no redo, replica
//     messages without acknowledgement) could leave a copy short of rows
//     the major holds. Such rows go with a rollback. A whole-block chunk
//     (TableImport3) goes to another node's copy as an image (pipe
//     operation 45), which counts only once that node wrote and synced it.
//  5. The LOB values a queued row points at were stored (without undo, so
//     no rollback takes them back) before the row was queued; a batch of a
//     table with LOB columns first makes the redo of those values durable,
//     so a block holding such a row never reaches the disk ahead of the
//     values it names (the rows themselves write no redo).
//
//  9. A batch into such a store without the caller's transaction goes to
//     every valid copy of its global store on a live node at once: pipe
//     operation 44 to another node's copy, the import of this node's copy
//     here, each copy's part durable on its node before it is answered
//     (no commit of that node guards it). The copies that took more rows
//     than the smallest count have the rest cut (operation 44's cut, or
//     cut_imported_rows here: the rows from the first surplus row's
//     position to the store's end, exactly as many as named); the smallest
//     count leaves the ring, the rest goes to a newly appended global
//     store, and every copy of a store holds the same rows at the same
//     positions (the replies' positions are compared). A copy that fails
//     takes its own part back (its node cuts a request broken off, a dead
//     node's copies become invalid and are repaired from the major copy),
//     the others' parts are cut, and the error goes on: no copy keeps part
//     of a batch another copy lacks. A cut that fails is traced and the
//     copy reported unusable to its master, whose repair copies the major
//     over it. Within the load, batches that were answered stay.
// 10. Such a load (invariant 9) fills a chain of its own: its first batch
//     makes a head on the group's master marked with this node and this
//     start (create_load_gstore), the next stores are appended to that
//     head, and no table names the chain, so no scan reads its rows while
//     the load runs. The load's end (attach_stores, after flush and before
//     the indexes are built) links the chain behind the table's in one
//     record on the master; an inserter destroyed without it (the load
//     failed) drops the chain with every copy. A loader that dies leaves
//     its mark: the master's maintenance drops every marked chain whose
//     node is dead, or that is its own from an earlier start, and a copy
//     whose node was down meanwhile is dropped at that node's start as a
//     store no record names. So a failed load leaves no store and no row of
//     those chains anywhere. In a cluster of several nodes every load
//     that writes every copy itself does so, whatever its first store's
//     copies: the stores it appends may lie elsewhere. Alone, a load fills
//     the chain's tail and its rows stay as in invariant 3.
// 11. A load of a table without LOB columns by an inserter with its own
//     import lock request may store its batches beside the thread that
//     makes its rows (an IMPORT's): a task runs one slot's batch_insert, at
//     most one per slot, and the producer touches that slot's ring, counts
//     and stores only after waiting for it. On one node (local stores) one
//     task at a time per inserter; in a cluster, where every batch goes to
//     every copy (invariant 9) and waits for the other nodes to make their
//     parts durable, the batches of up to BESIDE_AT_ONCE slots at once,
//     each into its own slot's stores, so that those waits overlap each
//     other and the making of the next rows. Rows keep their order within
//     a slot: a ring topped up from the stage holds the rows the last batch
//     left first. What the task cannot do on its thread it hands to the
//     producer at the wait: the rows it stored, to be freed in the
//     producer's memory; the rows per store, for the producer's transaction
//     to write and sync before its commit (invariant 3); and its error,
//     raised there (a slot's error at that slot's next wait, its flush at
//     the latest). The inserter's destructor waits for every task before
//     anything is freed.
// 12. In a chain of the load's own (invariant 10) the store that follows a
//     full one is appended on a task (append_ahead) while the slot's ring
//     fills again and the inserter's thread stores the other slots' rows:
//     the store is made exactly when the direct path would make it (a
//     batch filled the current store and rows remain), only not waited
//     for there. At most one such append per slot is in flight; the slot's
//     next batch (its flush's at the latest) waits for it and takes the
//     store as its current one, or raises the append's error as the
//     batch's own. The inserter's end waits for it before the chain is
//     dropped or linked, so a failed load's drop walks a chain no append
//     still grows, and a store appended but not yet filled goes with it.
//
// TableImport3, one block partition at a time, three chunk buffers in turn:
//
//   filling (rows into the current buffer's image, insert_mem_heap)
//   --buffer full: flush_stream_data--> shipped (one stream-sync task per
//     copy of the current global store); a new global store appended, the
//     next buffer taken once its last chunk's tasks are done
//     (sync_err_handler), emptied, and filled
//   a row of another partition: queued for its partition (a PartiImport1,
//     stored row by row into a global store of its own once its queue holds
//     an eighth of a chunk)
//   --a run of an eighth of a chunk of one other partition: switch_to-->
//     last buffer shipped and waited for, the old partition's queue goes on
//     in the store that chunk went to, filling in the new partition (its
//     queued rows first)
//   --flush: last buffer shipped, every buffer's tasks waited for, every
//     queue stored and its stores synced--> ended
//
//  6. Whole blocks only go into an empty global store: a chain tail that
//     holds blocks gets a new global store first. A partition's queue holds
//     no row while it is the block partition, so no row reaches a store
//     whose chunk is still being built.
//  7. A buffer is written to again only after every task reading it
//     counted itself done; the destructor waits for them too, so no task
//     reads freed memory after an error.
//  8. A chunk that no copy took raises 1394; when flush returns every chunk
//     was written and synced by its tasks, and every queued row stored and
//     synced.
#define LM_CALL_UP  // partition routing is a seam of the catalogue (runtime/seam.h)
#include "backup/table_import.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <semaphore.h>
#include <pthread.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "catalog/cons_check.h"
#include "catalog/index.h"
#include "catalog/constraint.h"
#include "catalog/partition.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/task.h"
#include "runtime/test_hooks.h"
#include "sql/exec/scan.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/rows/iot_table.h"
#include "storage/rows/rows_int.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

constexpr int32_t RING = 8192;
// Invariant 11: slots whose batches a cluster's load stores beside its
// producer at once.
constexpr int32_t BESIDE_AT_ONCE = 4;
constexpr int32_t IMPORT_LOCK_WAIT_MS = 100;
// How often a batch is sent again after its store moved its major copy.
constexpr int32_t MAJOR_TRIES = 100;

uint64_t import_lock_id(const Table* t) {
    return 0xA000000000000000ull | (uint64_t)(uint32_t)t->head.db_id << 32 | (uint32_t)t->head.obj_id;
}

// A valid copy of g on another node (its major copy there included).
bool has_copy_elsewhere(const GStore& g) {
    for (int i = 0; i < 3; i++)
        if (g.node_ids[i] != 0 && gs_state(g, i) != COPY_INVALID && g.node_ids[i] != (uint16_t)my_node_id)
            return true;
    return false;
}

}  // namespace

#if LM_TEST_HOOKS
// A test's kill points (test builds only). When the file a variable names
// holds "pause", the inserter writes "paused" there and waits up to 60 s
// for another word: LM_TEST_IMPORT_PAUSE, the whole-block inserter once a
// chunk it shipped is written and synced; LM_TEST_LOAD_PAUSE, the batch
// inserter once a batch every copy took is answered, or, when the file
// holds "mid", once every other copy's pipe took part of a batch and waits
// for the rest, or, when it holds "ahead", once a store appended ahead
// (invariant 12) is made and before any batch goes into it.
static bool hook_word(const char* var, const char* want) { return test_hook_word(var) == want; }

static void hook_pause_at(const char* var, const char* word) {
    if (test_hook_word(var) != word) return;
    test_hook_say(var, "paused");
    for (int i = 0; i < 6000 && test_hook_word(var) == "paused"; i++) usleep(10000);
}

static bool import_hook_word(const char* want) { return hook_word("LM_TEST_IMPORT_PAUSE", want); }

static void hook_pause(const char* var) { test_hook_pause(var); }

static bool import_pause_armed() { return import_hook_word("pause"); }
static void import_pause() { hook_pause("LM_TEST_IMPORT_PAUSE"); }
#endif

struct PartiImport1;

// Invariant 11: the batches of a load stored beside its producer. Each
// slot has its own: one task at a time (job set while it runs) stores the
// slot's ring; the producer touches that slot's ring, counts and stores
// only after wait(), which also takes over what the task left for it: the
// rows it stored (freed here, the producer's memory), the rows per store
// for the producer's commit, and its error. The inserter's room bounds the
// tasks running at once: start takes a place, the task gives it back as it
// ends.
struct BesideSet {
    sem_t room;
};

struct Beside {
    PartiImport1* job = nullptr;
    sem_t done;
    sem_t* room = nullptr;
    bool failed = false;
    ErrSlot err;
    // The session's settings, installed on the task's thread.
    ThdSettings settings;
    // Rows the task stored per local store, for the producer's commit
    // (a batch fills one store and goes on in the next at most).
    struct Loaded {
        uint32_t store_no;
        int32_t rows;
    } loaded[8];
    int32_t loaded_n = 0;

    void start(PartiImport1* p);
    // The task's batch is over; raises its error unless quiet.
    void wait(bool quiet);
    // On the task: rows stored into s.
    void note(Store* s, uint32_t rows);
};

// Invariant 12: the next store of a slot's own chain, appended on a task.
// While running the task owns the record; made, failed and err are read
// only after its done is taken.
struct Ahead {
    uint32_t head = 0;
    uint32_t made = 0;  // 0: the master refused
    bool running = false;
    bool failed = false;
    ErrSlot err;
    // The loader's settings, installed on the task's thread.
    ThdSettings settings;
    sem_t done;
};

void run_ahead(void* data) {
    Ahead* a = (Ahead*)data;
    a->settings.install(curr_thd());
    try {
        a->made = append_imp_gstore(a->head, nullptr);
#if LM_TEST_HOOKS
        hook_pause_at("LM_TEST_LOAD_PAUSE", "ahead");
#endif
    } catch (LMEx&) {
        a->err = ErrSlot();
        a->failed = true;
        clear_thd_error();
    }
    sem_post(&a->done);
}

pthread_once_t ahead_once = PTHREAD_ONCE_INIT;
void set_ahead_handler() { set_task_handler(TASK_IMPORT_APPEND, run_ahead); }

struct PartiImport1 {
    uint32_t chain;
    uint32_t current;
    Row* ring[RING];
    uint32_t start;
    uint32_t count;
    int32_t pctfree;
    int32_t queued_bytes;  // with a stage, its rows' too
    // The table has LOB columns (invariant 5).
    bool lobs;
    // Stores elsewhere take ordinary inserts (invariant 4).
    bool in_trans;
    // The current store took no row yet (invariant 9).
    bool fresh;
    // No store chosen yet: the first batch chooses (choose_store), once
    // the caller said how the rows go (take_rows_in_transaction).
    bool pending;
    bool lock_held;
    // Invariant 10: the head of the chain of this load's own (0: none), its
    // key, and whether it is linked behind the table's chain.
    uint32_t load_head;
    uint64_t load_key;
    bool attached;
    // A batch into the chain of the load's own raised: the caller's load
    // may have lost rows of its queue, so it keeps none (table_loader.cpp).
    bool broken;
    // The batch's row pointers and each copy's positions (invariant 9), in mem.
    Row** flat;
    int16_t* poss[3];
    // Invariant 11: with a beside store, the producer queues rows in the
    // stage while the task stores the ring; the rows the task stored wait
    // in freed for the producer, which owns their memory (rows_mem).
    Beside* beside;
    bool on_beside;  // the task runs this slot's batch
    Row** stage;
    uint32_t stage_n;
    Row** freed;
    uint32_t freed_n;
    MemCtx* rows_mem;
    // Invariant 12: the append of the next store in flight (in mem).
    Ahead* ahead;
    // The global stores this entry filled (for sync_stores), in mem.
    MemCtx* mem;
    uint32_t* filled;
    int32_t filled_num;
    int32_t filled_cap;

    // lazy: the store is chosen by the first batch (choose_store).
    void init(MemCtx* m, uint32_t chain_gstore, int32_t pct, bool held, bool has_lobs, bool lazy) {
        mem = m;
        lobs = has_lobs;
        lock_held = held;
        chain = chain_gstore;
        start = count = 0;
        pctfree = pct;
        queued_bytes = 0;
        pending = lazy;
        if (!lazy) take_chain_store();
    }

    // The first store of a load into the table's chain: its tail under the
    // import lock, else a store appended for this load (invariant 2).
    void take_chain_store() {
        fresh = !lock_held;
        if (lock_held) {
            current = get_tail_gstore(chain, nullptr);
        } else {
            current = append_imp_gstore(chain, nullptr);
            if (!current) lm_raise(3, ERR_DISK_SPACE);
        }
        note_filled(current);
    }

    // Invariant 10: a load that writes every copy itself into stores held
    // elsewhere fills a chain of its own, which no scan reaches until the
    // load's end links it behind the table's chain.
    void choose_store() {
        pending = false;
        uint32_t tail = get_tail_gstore(chain, nullptr);
        GStore g{};
        if (!get_gstore(tail, g)) lm_raise(3, ERR_NO_MAJOR_COPY);
        // In a cluster of several nodes any store the load appends may
        // have its copies elsewhere, whatever the tail's are.
        bool cluster = &clu_node_num && clu_node_num > 1;
        if ((cluster || has_copy_elsewhere(g) || !find_major(tail).store) && (!in_trans || !curr_trans())) {
            GStore h{};
            current = create_load_gstore(chain, &h);
            if (!current) lm_raise(3, ERR_DISK_SPACE);
            load_head = current;
            load_key = h.obj_key;
            fresh = true;
            note_filled(current);
            return;
        }
        take_chain_store();
    }

    // The next store of this load: appended to its own chain, or the table's.
    uint32_t next_store() { return append_imp_gstore(load_head ? load_head : chain, nullptr); }

    // Invariant 12: the store after the full current one, appended to the
    // load's own chain on a task; take_ahead makes it current.
    void append_ahead() {
        if (!ahead) {
            ahead = new (mc_alloc0(mem, sizeof(Ahead))) Ahead();
            sem_init(&ahead->done, 0, 0);
        }
        pthread_once(&ahead_once, set_ahead_handler);
        ahead->head = load_head;
        ahead->made = 0;
        ahead->failed = false;
        ahead->settings = ThdSettings::of(curr_thd());
        ahead->running = true;
        add_task(TASK_IMPORT_APPEND, ahead, 2, 0);
    }

    // Waits for the append in flight, if any; unless quiet, its store
    // becomes the current one, or its error (a refusal: 3018) is raised.
    void take_ahead(bool quiet) {
        if (!ahead || !ahead->running) return;
        sem_wait_retry(&ahead->done);
        ahead->running = false;
        if (quiet) return;
        if (ahead->failed) {
            ahead->err.restore();
            lm_raise0();
        }
        if (!ahead->made) lm_raise(3, ERR_DISK_SPACE);
        current = ahead->made;
        note_filled(current);
        fresh = true;
    }

    void note_filled(uint32_t g) {
        if (filled_num == filled_cap) {
            int32_t cap = filled_cap ? filled_cap * 2 : 8;
            uint32_t* more = (uint32_t*)mc_alloc0(mem, (uint32_t)(sizeof(uint32_t) * (size_t)cap));
            if (filled_num) memcpy(more, filled, sizeof(uint32_t) * (size_t)filled_num);
            if (filled) mc_free(filled);
            filled = more;
            filled_cap = cap;
        }
        filled[filled_num++] = g;
    }

    // The n rows at the front of the ring were stored: they leave it.
    // Freed together: their pools are shared with the threads that make
    // the rows (a load's parse tasks), whose mutex a free a row would take
    // once a row.
    void drop_stored(uint32_t n) {
        for (uint32_t i = 0; i < n; i++) {
            Row*& r = ring[(start + i) % RING];
            if (on_beside) {
                freed[freed_n++] = r;  // at most a ring's worth a batch
                r = nullptr;
            } else {
                queued_bytes -= heap_row_len(r);
            }
        }
        if (!on_beside) {
            uint32_t first = n < RING - start ? n : RING - start;
            mc_free_many((void**)ring + start, first);
            mc_free_many((void**)ring, n - first);
        }
        start = (start + n) % RING;
        count -= n;
    }

    // Rows the task stored, given back by the producer after its wait (the
    // task leaves the counts of queued bytes to the producer too).
    void free_stored() {
        for (uint32_t i = 0; i < freed_n; i++) {
            queued_bytes -= heap_row_len(freed[i]);
            mc_free(freed[i]);
        }
        freed_n = 0;
    }

    // Raises before the row is queued when the ring is still full (its last
    // batch failed): a full ring takes no row, so none is overwritten.
    void insert(Row* row) {
        if (beside) {
            stage_row(row);
            return;
        }
        if (count == RING) batch_insert();
        ring[(start + count) % RING] = row;
        count++;
        queued_bytes += heap_row_len(row);
        if (count == RING) batch_insert();
    }

    // Invariant 11: the row goes to the stage; a full stage first waits for
    // the task's last batch, tops the ring up from the stage in order and
    // hands the full ring to the task.
    void stage_row(Row* row) {
        if (!stage) {
            stage = (Row**)mc_alloc(rows_mem, (uint32_t)(sizeof(Row*) * RING));
            freed = (Row**)mc_alloc(rows_mem, (uint32_t)(sizeof(Row*) * RING));
        }
        if (stage_n == RING) {
            beside->wait(false);
            top_up();
            if (count == RING) beside->start(this);
        }
        stage[stage_n++] = row;
        queued_bytes += heap_row_len(row);
    }

    // Moves staged rows behind the ring's (the task idle).
    void top_up() {
        uint32_t k = 0;
        for (; k < stage_n && count < (uint32_t)RING; k++) {
            ring[(start + count) % RING] = stage[k];
            count++;
        }
        if (k > 0) {
            memmove(stage, stage + k, sizeof(Row*) * (stage_n - k));
            stage_n -= k;
        }
    }

    // Stores the queued rows from the front of the ring into the current
    // global store until it is full (invariant 1).
    void batch_insert() {
        try {
            if (pending) choose_store();
            store_batch();
        } catch (...) {
            if (load_head) broken = true;
            throw;
        }
    }

    void store_batch() {
        take_ahead(false);
        if (lobs && count > 0) flush_redo_log(0);  // invariant 5
        for (int32_t tries = 0;; tries++) {
            GStore g{};
            if (!get_gstore(current, g)) lm_raise(3, ERR_NO_MAJOR_COPY);
            // Invariant 4: a copy on another node takes the rows as
            // ordinary inserts of the loading transaction, when allowed.
            bool elsewhere = has_copy_elsewhere(g);
            Major m = find_major(current);
            if ((elsewhere || !m.store) && (!in_trans || !curr_trans())) {
                // Invariant 9: every copy takes the batch, surplus cut.
                uint32_t took = every_copy_batch(g);
                if (took > 0) fresh = false;
                if (count == 0) return;
                // A fresh store that takes no row: no store will.
                if (took == 0 && fresh) lm_raise(3, ERR_DISK_SPACE);
                if (took > 0 && load_head) {
                    append_ahead();  // invariant 12
                    return;
                }
                current = next_store();
                if (!current) lm_raise(3, ERR_DISK_SPACE);
                note_filled(current);
                fresh = true;
                if (took > 0 || count < (uint32_t)RING) return;
                continue;
            }
            if (!m.store && !rfc_insert_heap_row) lm_raise(3, ERR_NO_SUPPORT);
            uint32_t stored = 0;
            int st = 0;
            bool here = m.store && !elsewhere;
            if (here) {
                // One allocation lock for the batch: taken through the lock
                // manager for each row, it cost a tenth of a load's time.
                // The rows go to the commit's flush once for the batch.
                try {
                    AllocLock alloc(m.store->store_no);
                    ImportKeep keep;  // released before the allocation lock
                    for (; stored < count; stored++) {
                        ROWID out{{0, 0}};
                        st = import_heap_row_held(m.store, ring[(start + stored) % RING], pctfree, out, IMP_BATCH,
                                                  &keep);
                        if (st != 0) break;
                    }
                } catch (...) {
                    note_stored(m.store, stored);
                    throw;
                }
                note_stored(m.store, stored);
            }
            while (!here && stored < count) {
                if (!m.store && rfc_insert_heap_rows) {
                    // The major copy on another node takes the rows in
                    // calls of many, each stored as the single call stores
                    // it, up to the first that is not.
                    Row* rows[RFC_INSERT_ROWS_MAX];
                    ROWID outs[RFC_INSERT_ROWS_MAX];
                    int n = 0;
                    while (n < RFC_INSERT_ROWS_MAX && stored + (uint32_t)n < count) {
                        rows[n] = ring[(start + stored + (uint32_t)n) % RING];
                        n++;
                    }
                    int done = rfc_insert_heap_rows(m.node, m.store_no, rows, n, pctfree, outs, 0, &st);
                    stored += (uint32_t)done;
                    if (st != 0) break;
                    continue;
                }
                Row* row = ring[(start + stored) % RING];
                ROWID out{{0, 0}};
                if (!m.store)
                    st = rfc_insert_heap_row(m.node, m.store_no, row, pctfree, out, 0);
                else
                    st = insert_heap_row(m.store, row, pctfree, out, 0);
                if (st != 0) break;
                stored++;
            }
            drop_stored(stored);
            if (st == ST_NOT_MAJOR) {
                if (tries >= MAJOR_TRIES) lm_raise(3, ERR_NOT_MAJOR);
                reget_gstore(current);
                continue;
            }
            if (st != 0 && st != ST_FULL) lm_raise(3, st);
            if (count == 0) return;
            // The store is full: the rest goes to a new one of the chain.
            current = next_store();
            if (!current) lm_raise(3, ERR_DISK_SPACE);
            note_filled(current);
            if (stored > 0 || count < (uint32_t)RING) return;
        }
    }

    // Rows of a batch stored into a local store: to this thread's
    // transaction's commit, or through the beside task to the producer's.
    void note_stored(Store* st, uint32_t rows) {
        if (on_beside)
            beside->note(st, rows);
        else
            note_imported_rows(st, (int32_t)rows);
    }

    // With a beside store the caller waited for the task first.
    void flush() {
        for (;;) {
            if (stage_n > 0) top_up();
            if (count == 0) break;
            batch_insert();
        }
    }

    // One copy's part of a batch (invariant 9).
    struct Part {
        uint16_t node;
        uint32_t store_no;
        RpcPipe* pipe;  // open until its reply is read
        bool answered;
        uint32_t got;
        int16_t* pos;  // 2 entries a row taken
        uint64_t lsn;  // the store's change number after its part
        uint32_t sent;  // rows sent on the pipe
    };

    // Rows this node's copy imports between two turns of the other copies'
    // pipes: at most HERE_STEP, and no more bytes of rows than a quarter of
    // a pipe's window holds (two buffers at the least), so that each other
    // copy is sent its next rows before it has run out of them.
    static constexpr uint32_t HERE_STEP = 256;
    static int64_t here_step_bytes() {
        int64_t w = rpc_wind_num > 63 ? 63 : rpc_wind_num;
        return (w / 4 > 2 ? w / 4 : 2) * (int64_t)(msg_data_size > 0 ? msg_data_size : 8192);
    }

    // Cuts a copy's rows from the from-th of the batch on and gives its store
    // the change number lsn.
    void cut_part(Part& c, uint32_t from, uint64_t lsn) {
        uint32_t rows = c.got - from;
        int16_t b = rows ? c.pos[2 * from] : 0, sl = rows ? c.pos[2 * from + 1] : 0;
        if (c.node == (uint16_t)my_node_id) {
            Store* s = get_store(c.store_no);
            if (!s) lm_raise(7, ERR_NO_MAJOR, (int)c.store_no);
            if (cut_imported_rows(s, b, sl, (int32_t)rows, lsn) != 0) lm_raise(3, ERR_DATA_FORMAT);
        } else {
            rpc_cut_imported_rows(c.node, c.store_no, b, sl, rows, lsn);
        }
    }

    // The next step of the batch's rows into this node's copy s (part p)
    // under one allocation lock; false once the copy takes no more (the
    // batch ended, or the store is full).
    bool import_here_step(Store* s, Part& p, uint32_t n) {
        uint32_t to = n - p.got < HERE_STEP ? n : p.got + HERE_STEP;
        int64_t bytes = 0, most = here_step_bytes();
        AllocLock alloc(s->store_no);
        ImportKeep keep;  // released before the allocation lock
        for (; p.got < to && bytes < most; p.got++) {
            ROWID out{{0, 0}};
            bytes += heap_row_len(flat[p.got]);
            if (import_heap_row_held(s, flat[p.got], pctfree, out, IMP_THIS_COPY | IMP_BATCH, &keep) != 0)
                return false;
            p.pos[2 * p.got] = (int16_t)(out.w[0] >> 16);
            p.pos[2 * p.got + 1] = (int16_t)out.w[0];
        }
        return p.got < n;
    }

    // Invariant 9: the queued rows from the front of the ring go to every
    // valid copy of global store g at once (op 44 to another node's copy,
    // the import of this copy here), each copy's part durable there before
    // its reply; the copies that took more than the smallest count have the
    // rest cut, so all copies hold the same rows at the same positions. A
    // copy that fails takes its part back itself (a broken request is cut
    // back by its node, a dead node's copy becomes invalid), the others have
    // theirs cut, and the error goes on: no copy keeps part of a batch.
    // Returns the rows stored, which leave the ring.
    //
    // The copies take the batch together: every other node's pipe takes, in
    // turn, the rows its window lets it take without waiting, and this
    // node's copy imports a step of rows between turns. The loader waits on
    // a pipe only when nothing else is left to do, so one copy's import
    // never waits for another's. A failure ends the batch early on every
    // pipe still open (their replies are read, as those of a whole batch).
    uint32_t every_copy_batch(const GStore& g) {
        uint32_t n = count;
        if (!flat) {
            flat = (Row**)mc_alloc0(mem, (uint32_t)(sizeof(Row*) * RING));
            for (int i = 0; i < 3; i++) poss[i] = (int16_t*)mc_alloc0(mem, (uint32_t)(4 * RING));
        }
        for (uint32_t i = 0; i < n; i++) flat[i] = ring[(start + i) % RING];
        Part parts[3];
        int k = 0;
        bool major = false;
        for (int i = 0; i < 3; i++) {
            int st = gs_state(g, i);
            if (!g.node_ids[i] || !g.store_nos[i] || (st != COPY_MAJOR && st != COPY_COPY)) continue;
            // A dead node's copies become invalid when its death is handled,
            // and are repaired from the major copy when it comes back.
            if (g.node_ids[i] != (uint16_t)my_node_id && !node_alive(g.node_ids[i])) continue;
            if (g.node_ids[i] != (uint16_t)my_node_id &&
                (!rpc_import_rows_open || !rpc_import_rows_put || !rpc_import_rows_end || !rpc_import_rows_reply))
                lm_raise(3, ERR_NO_SUPPORT);
            if (st == COPY_MAJOR) major = true;
            parts[k] = Part{g.node_ids[i], g.store_nos[i], nullptr, false, 0, poss[k], 0, 0};
            k++;
        }
        if (!major) lm_raise(3, ERR_NO_MAJOR_COPY);
        ErrSlot err;
        bool failed = false;
        auto fail = [&] {
            if (!failed) err = ErrSlot();
            failed = true;
            clear_thd_error();
        };
        // Every other node's copy gets its pipe before any row goes.
        int here = -1;
        for (int c = 0; c < k && !failed; c++) {
            if (parts[c].node == (uint16_t)my_node_id) {
                here = c;
                continue;
            }
            try {
                parts[c].pipe = rpc_import_rows_open(parts[c].node, parts[c].store_no, pctfree);
            } catch (LMEx&) {
                fail();
            }
        }
        Store* s = nullptr;
        bool importing = false, touched = false;
#if LM_TEST_HOOKS
        bool mid_looked = false;
#endif
        if (here >= 0 && !failed) {
            s = get_store(parts[here].store_no);
            try {
                if (!s) lm_raise(7, ERR_NO_MAJOR, (int)parts[here].store_no);
                importing = n > 0;
            } catch (LMEx&) {
                fail();
            }
        }
        while (!failed) {
            bool moved = false, behind = false;
            for (int c = 0; c < k && !failed; c++) {
                Part& p = parts[c];
                if (!p.pipe || p.sent == n) continue;
                try {
                    int took = rpc_import_rows_put(p.pipe, flat + p.sent, (int)(n - p.sent), false);
                    p.sent += (uint32_t)took;
                    moved |= took > 0;
                } catch (LMEx&) {
                    p.pipe = nullptr;  // aborted: its node takes back what it took
                    fail();
                }
                behind |= p.sent < n;
            }
            if (failed) break;
#if LM_TEST_HOOKS
            if (!mid_looked) {
                int part_way = 0, others = 0;
                for (int c = 0; c < k; c++)
                    if (c != here) {
                        others++;
                        part_way += parts[c].pipe && parts[c].sent > 0 && parts[c].sent < n ? 1 : 0;
                    }
                if (others > 1 && part_way == others) {
                    mid_looked = true;
                    hook_pause_at("LM_TEST_LOAD_PAUSE", "mid");
                }
            }
#endif
            if (importing) {
                touched = true;
                try {
                    importing = import_here_step(s, parts[here], n);
                } catch (LMEx&) {
                    fail();
                }
                continue;
            }
            if (!behind) break;
            if (moved) continue;
            // Nothing goes on without a receipt: wait on the first pipe
            // behind for one row, then every pipe takes what it can again.
            for (int c = 0; c < k; c++) {
                Part& p = parts[c];
                if (!p.pipe || p.sent == n) continue;
                try {
                    p.sent += (uint32_t)rpc_import_rows_put(p.pipe, flat + p.sent, 1, true);
                } catch (LMEx&) {
                    p.pipe = nullptr;
                    fail();
                }
                break;
            }
        }
        // Every pipe's batch ends (early after a failure) before this copy's
        // part is made durable, so the other copies make theirs meanwhile.
        for (int c = 0; c < k; c++) {
            Part& p = parts[c];
            if (!p.pipe) continue;
            try {
                rpc_import_rows_end(p.pipe);
            } catch (LMEx&) {
                p.pipe = nullptr;
                fail();
            }
        }
        if (here >= 0 && s) {
            Part& p = parts[here];
            try {
                if (!failed) flush_imported_batch(s, (int32_t)p.got);
                p.answered = !failed || touched;  // a part taken is cut back below
            } catch (LMEx&) {
                fail();
                p.answered = true;
            }
            p.lsn = s->lsn;
        }
        for (int c = 0; c < k; c++) {
            Part& p = parts[c];
            if (!p.pipe) continue;
            RpcPipe* pipe = p.pipe;
            p.pipe = nullptr;
            try {
                uint32_t bytes = 0;
                p.got = rpc_import_rows_reply(pipe, (int)p.sent, bytes, p.pos, &p.lsn);
                p.answered = true;
            } catch (LMEx&) {
                // After a failure the copy that failed took its part back
                // itself; this one's is cut back below.
                if (failed)
                    clear_thd_error();
                else
                    fail();
            }
        }
        uint32_t least = n;
        uint64_t top = 0;
        for (int c = 0; c < k; c++) {
            if (parts[c].got < least) least = parts[c].got;
            if (parts[c].answered && parts[c].lsn > top) top = parts[c].lsn;
        }
        // One layout on every copy: the same rows at the same positions.
        if (!failed)
            for (int c = 1; c < k; c++)
                if (memcmp(parts[c].pos, parts[0].pos, (size_t)least * 4) != 0) {
                    try {
                        lm_raise(3, ERR_DATA_FORMAT);
                    } catch (LMEx&) {
                        fail();
                    }
                    break;
                }
        uint32_t keep = failed ? 0 : least;
        bool cut = failed;
        for (int c = 0; c < k; c++) cut |= parts[c].got != keep;
        // Every answered copy is cut to keep rows and takes one change
        // number above all of theirs, so their numbers stay equal too.
        for (int c = 0; cut && c < k; c++) {
            Part& p = parts[c];
            if (!p.answered) continue;
            try {
                cut_part(p, keep, top + 1);
            } catch (LMEx&) {
                fail();
                reg_sys_trace("IMPORT", "global store %u: copy on node %d not cut back, reported unusable", g.gsto_no,
                              (int)p.node);
                rnt_invalid_copy((int32_t)g.gsto_no, (int32_t)p.node, (int32_t)p.store_no);
            }
        }
        if (failed) {
            err.restore();
            lm_raise0();
        }
        drop_stored(keep);
#if LM_TEST_HOOKS
        if (keep > 0 && hook_word("LM_TEST_LOAD_PAUSE", "pause")) hook_pause("LM_TEST_LOAD_PAUSE");
#endif
        return keep;
    }

    // Rows from here on go into global store g of the chain (a store the
    // whole-block inserter left part filled).
    void continue_in(uint32_t g) {
        if (g == current) return;
        current = g;
        fresh = false;
        note_filled(g);
    }

    // Invariant 10: the load's own chain joins the table's, all of it at once.
    void attach() {
        if (!load_head || attached) return;
        if (count > 0) lm_raise(3, ERR_NO_SUPPORT);
        if (!attach_load_gstores(chain, load_head)) lm_raise(3, ERR_NODE_FAILED);
        attached = true;
        reget_gstore(chain);
    }

    // The beside task is idle.
    void release() {
        if (ahead) {
            take_ahead(true);
            sem_destroy(&ahead->done);
            ahead->~Ahead();
        }
        for (uint32_t i = 0; i < count; i++) mc_free(ring[(start + i) % RING]);
        count = 0;
        for (uint32_t i = 0; i < stage_n; i++) mc_free(stage[i]);
        stage_n = 0;
        free_stored();
        // A load that did not end: its own chain goes whole, copies and all.
        if (load_head && !attached) {
            drop_load_gstores(load_head, load_key);
            load_head = 0;
        }
    }
};

void run_beside(void* data) {
    Beside* b = (Beside*)data;
    b->settings.install(curr_thd());
    PartiImport1* p = b->job;
    p->on_beside = true;
    try {
        p->batch_insert();
    } catch (LMEx&) {
        b->err = ErrSlot();
        b->failed = true;
        clear_thd_error();
    }
    p->on_beside = false;
    // The place first: once done is posted the producer may free b and the
    // room.
    sem_post(b->room);
    sem_post(&b->done);
}

pthread_once_t beside_once = PTHREAD_ONCE_INIT;
void set_beside_handler() { set_task_handler(TASK_IMPORT_STORE, run_beside); }

void Beside::start(PartiImport1* p) {
    sem_wait_retry(room);
    job = p;
    add_task(TASK_IMPORT_STORE, this, 2, 0);
}

void Beside::wait(bool quiet) {
    if (!job) return;
    sem_wait_retry(&done);
    PartiImport1* p = job;
    job = nullptr;
    p->free_stored();
    int32_t n = loaded_n;
    loaded_n = 0;
    bool raise = failed && !quiet;
    failed = false;
    try {
        for (int32_t i = 0; i < n; i++)
            if (Store* st = get_store(loaded[i].store_no)) note_imported_rows(st, loaded[i].rows);
    } catch (LMEx&) {
        if (!quiet) throw;
        clear_thd_error();
    }
    if (raise) {
        err.restore();
        lm_raise0();
    }
}

void Beside::note(Store* st, uint32_t rows) {
    if (rows == 0) return;
    for (int32_t i = 0; i < loaded_n; i++)
        if (loaded[i].store_no == st->store_no) {
            loaded[i].rows += (int32_t)rows;
            return;
        }
    // More stores than a batch can fill: counted here, on a thread with no
    // transaction, they would miss the commit's flush.
    if (loaded_n == (int32_t)(sizeof loaded / sizeof loaded[0])) lm_raise(7, ERR_NO_SUPPORT);
    loaded[loaded_n++] = Loaded{st->store_no, (int32_t)rows};
}

TableImport::~TableImport() = default;

TableImport1::TableImport1(Table* t) : TableImport1(t, false, true) {}

TableImport1::TableImport1(Table* t, bool lock_held) : TableImport1(t, lock_held, false) {}

TableImport1::TableImport1(Table* t, bool lock_held, bool take_lock) : table_(t), own_lock_(take_lock) {
    if (t->org_kind != ORG_HEAP || !t->gsto_nos) lm_raise(3, ERR_NO_SUPPORT);
    int32_t pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    slot_num_ = pn * sn;
    lock_held_ = take_lock ? glock(import_lock_id(t), LOCK_X, IMPORT_LOCK_WAIT_MS) != LOCK_REFUSED : lock_held;
    mem_ = take_lock ? create_link_mem(curr_mem(), false) : shared_pool(curr_mem());
    slots_ = (PartiImport1**)mc_alloc0(mem_, (uint32_t)(sizeof(PartiImport1*) * (size_t)slot_num_));
    try {
        for (int32_t i = 0; i < slot_num_; i++) {
            slots_[i] = (PartiImport1*)mc_alloc0(mem_, sizeof(PartiImport1));
            slots_[i]->init(mem_, t->gsto_nos[i], t->pctfree, lock_held_, t->lob_num > 0, true);
        }
    } catch (...) {
        if (lock_held_ && own_lock_) gunlock(import_lock_id(t), LOCK_X);
        clear_link_mem(mem_);
        mc_free(mem_);
        throw;
    }
}

TableImport1::~TableImport1() {
    if (besides_) {
        for (int32_t i = 0; i < slot_num_; i++) {
            Beside* b = slots_[i]->beside;
            if (!b) continue;  // store_beside raised before it came to this slot
            b->wait(true);
            sem_destroy(&b->done);
            b->~Beside();
        }
        sem_destroy(&besides_->room);
    }
    for (int32_t i = 0; i < slot_num_; i++)
        if (slots_[i]) slots_[i]->release();
    if (lock_held_ && own_lock_) gunlock(import_lock_id(table_), LOCK_X);
    clear_link_mem(mem_);
    mc_free(mem_);
}

MemCtx* shared_pool(MemCtx* holder) {
    LinkMem* lm = (LinkMem*)mc_alloc0(holder, sizeof(LinkMem));
    init_link_mem(lm, true, nullptr);
    return &lm->head;
}

bool import_lock_x(Table* t, int32_t wait_ms) {
    return glock(import_lock_id(t), LOCK_X, wait_ms) != LOCK_REFUSED;
}

void import_unlock_x(Table* t) { gunlock(import_lock_id(t), LOCK_X); }

int32_t import_route(Table* t, Record* rec) {
    int32_t pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    if (pn * sn == 1 && t->parti.parti_type == 0) return 0;
    int (*parti)(Table*, Record*) = get_parti_no;
    int (*subparti)(Table*, Record*) = get_subparti_no;
    if (!parti) lm_raise(3, ERR_NO_SUPPORT);
    int p = t->parti.parti_type ? parti(t, rec) : 0;
    if (p < 0) lm_raise(3, ERR_ROW_PARTI);
    int s = 0;
    if (t->parti.subparti_num >= 2) {
        if (!subparti) lm_raise(3, ERR_NO_SUPPORT);
        s = subparti(t, rec);
        if (s < 0) lm_raise(3, ERR_ROW_SUBPARTI);
    }
    int32_t idx = p * sn + s;
    if (idx < 0 || idx >= pn * sn) lm_raise(3, ERR_ROW_PARTI);
    return idx;
}

int32_t TableImport1::route(Record* rec) { return import_route(table_, rec); }

void TableImport1::insert(Record* rec) {
    if (flushed_) lm_raise(3, ERR_NO_SUPPORT);
    int32_t idx = route(rec);
    Row* row = make_heap_row(rows_mem_ ? rows_mem_ : mem_, table_, rec, table_->compress_level > 0);
    try {
        slots_[idx]->insert(row);
    } catch (...) {
        mc_free(row);  // not queued: the ring was full after a failed batch
        throw;
    }
}

void TableImport1::flush() {
    flushed_ = true;
    for (int32_t i = 0; i < slot_num_; i++) {
        if (slots_[i]->beside) slots_[i]->beside->wait(false);
        slots_[i]->flush();
    }
}

void TableImport1::store_beside() {
    bool cluster = &clu_node_num && clu_node_num > 1;
    if (besides_ || flushed_ || !own_lock_ || table_->lob_num > 0 || (!cluster && stores_elsewhere(table_))) return;
    for (int32_t i = 0; i < slot_num_; i++)
        if (slots_[i]->count || slots_[i]->in_trans || !slots_[i]->pending) return;
    pthread_once(&beside_once, set_beside_handler);
    Thd* t = curr_thd();
    besides_ = new (mc_alloc0(mem_, sizeof(BesideSet))) BesideSet();
    int32_t at_once = cluster ? BESIDE_AT_ONCE : 1;
    if (at_once > slot_num_) at_once = slot_num_;
    sem_init(&besides_->room, 0, (unsigned)at_once);
    ThdSettings settings = ThdSettings::of(t);
    // The slots' own allocations (the stores they filled) are made on the
    // task too: a locked pool of their own; the rows stay in mem_.
    MemCtx* slot_mem = shared_pool(mem_);
    // The rows, freed one by one once stored, from a binned pool: a chunk
    // freed is the next row's (a chained allocation each cost a tenth of
    // the producer's time).
    rows_mem_ = create_bin_mem(mem_, 1u << 20, false, 0);
    for (int32_t i = 0; i < slot_num_; i++) {
        Beside* b = new (mc_alloc0(mem_, sizeof(Beside))) Beside();
        sem_init(&b->done, 0, 0);
        b->room = &besides_->room;
        b->settings = settings;
        slots_[i]->beside = b;
        slots_[i]->rows_mem = rows_mem_;
        slots_[i]->mem = slot_mem;
    }
}

void TableImport1::insert_row(int32_t slot, Row* row) {
    if (flushed_) lm_raise(3, ERR_NO_SUPPORT);
    if (slot < 0 || slot >= slot_num_) lm_raise(3, ERR_ROW_PARTI);
    slots_[slot]->insert(row);
}

void TableImport1::attach_stores() {
    if (!flushed_) lm_raise(3, ERR_NO_SUPPORT);
    for (int32_t i = 0; i < slot_num_; i++) slots_[i]->attach();
}

bool TableImport1::broken() const {
    for (int32_t i = 0; i < slot_num_; i++)
        if (slots_[i]->broken) return true;
    return false;
}

void TableImport1::take_rows_in_transaction() {
    for (int32_t i = 0; i < slot_num_; i++) slots_[i]->in_trans = true;
}

bool TableImport1::stores_elsewhere(Table* t) {
    if (!t->gsto_nos) return false;
    int32_t pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    for (int32_t i = 0; i < pn * sn; i++) {
        GStore g{};
        if (t->gsto_nos[i] && get_gstore(get_tail_gstore(t->gsto_nos[i], nullptr), g) && has_copy_elsewhere(g))
            return true;
    }
    return false;
}

bool TableImport1::needs_ordinary_inserts(Table* t) { return t->lob_num > 0 && stores_elsewhere(t); }

void TableImport1::sync_stores() {
    for (int32_t i = 0; i < slot_num_; i++) {
        PartiImport1* p = slots_[i];
        for (int32_t k = 0; k < p->filled_num; k++) {
            Major m = find_major(p->filled[k]);
            if (m.store && !sync_store_blocks(m.store)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)m.store->store_no, 0);
        }
    }
}

// ---- the whole-block inserter ----

namespace {

constexpr int32_t SYNC_WAIT_US = 20000;
constexpr int32_t SYNC_WAITS = 1000;

// One chunk being built or shipped: the image, the copies it was sent to
// and the stream-sync records of those copies (read by their tasks until
// they count themselves done).
struct ImpBuf {
    MStore ms;
    int32_t sent;
    bool shipped;
    StreamSync syncs[3];
};

// The copies of global store g that take a chunk (state major or copy):
// another node's only through the image operation, else 19067 before
// anything is queued.
int32_t chunk_copies(uint32_t g, StreamSync* out, MStore* ms) {
    GStore gs{};
    if (!get_gstore(g, gs)) lm_raise(3, ERR_NO_MAJOR_COPY);
    int32_t n = 0;
    for (int i = 0; i < 3; i++) {
        int st = gs_state(gs, i);
        if (gs.node_ids[i] == 0 || (st != COPY_MAJOR && st != COPY_COPY)) continue;
        if (gs.node_ids[i] != (uint16_t)my_node_id && !replicate_memory_store) lm_raise(3, ERR_NO_SUPPORT);
        if (out) out[n] = StreamSync{ms, g, gs.node_ids[i], gs.store_nos[i]};
        n++;
    }
    return n;
}

}  // namespace


struct PartiImport3 {
    uint32_t chain;
    uint32_t current;
    int32_t index;
    ImpBuf bufs[3];
    int32_t counter;
    int32_t pctfree;
    bool lobs;

    ImpBuf& cur() { return bufs[counter % 3]; }

    // First set-up (first) allocates the chunks from mem; later calls reuse
    // them for another partition.
    void init_insert_parti(MemCtx* mem, uint32_t chain_gstore, int32_t idx, int32_t pct, bool first) {
        if (first) {
            for (ImpBuf& b : bufs) {
                b.ms.blocks = (char*)mc_alloc0(mem, (uint32_t)g_chunk_size);
                b.ms.hot_blk_no = -1;
                pthread_mutex_init(&b.ms.mutex, nullptr);
            }
        }
        chain = chain_gstore;
        index = idx;
        pctfree = pct;
        counter = 0;
        current = get_tail_gstore(chain, nullptr);
        Major m = find_major(current);
        if (!m.store) lm_raise(3, ERR_NO_SUPPORT);  // another node's store control
        // Whole blocks always go into an empty global store.
        if (m.store->hot_blk_no >= 0) current = append_new();
        (void)chunk_copies(current, nullptr, nullptr);
        for (ImpBuf& b : bufs) reset(b);
    }

    uint32_t append_new() {
        uint32_t g = append_gstore(chain, current, nullptr);
        if (!g) lm_raise(3, ERR_DISK_SPACE);
        (void)chunk_copies(g, nullptr, nullptr);
        return g;
    }

    // Zeroes only the blocks the image used: the rest are zero still.
    static void reset(ImpBuf& b) {
        if (b.ms.hot_blk_no >= 0) memset(b.ms.blocks, 0, (size_t)(b.ms.hot_blk_no + 1) * (size_t)g_blk_size);
        b.ms.hot_blk_no = -1;
        b.ms.row_num = 0;
        b.ms.lsn = 0;
        b.ms.done_num = b.ms.fail_num = 0;
        b.sent = 0;
        b.shipped = false;
    }

    void insert(Row* row) {
        ROWID out{{0, 0}};
        int st = insert_mem_heap(&cur().ms, row, pctfree, out);
        if (st == 0) return;
        if (st != ERR_DISK_SPACE) lm_raise(3, st);
        flush_stream_data();
#if LM_TEST_HOOKS
        if (import_pause_armed()) {
            wait_done(counter % 3);
            import_pause();
        }
#endif
        current = append_new();
        counter++;
        sync_err_handler(counter % 3);
        reset(cur());
        st = insert_mem_heap(&cur().ms, row, pctfree, out);
        if (st != 0) lm_raise(3, st);
    }

    // Sends the current chunk to every copy of the current global store.
    void flush_stream_data() {
        ImpBuf& b = cur();
        // The copies are written through this node's buffer cache, which
        // checksums each block as it writes it.
        int32_t n = chunk_copies(current, b.syncs, &b.ms);
        b.shipped = true;
        if (n == 0) return;
        // A row's LOB values were logged, not synced, before the row came:
        // their redo is made durable before the blocks naming them are
        // written.
        if (lobs) flush_redo_log(0);
        pthread_mutex_lock(&b.ms.mutex);
        b.ms.done_num = b.ms.fail_num = 0;
        pthread_mutex_unlock(&b.ms.mutex);
        // Counted as queued: a queueing that raises part-way leaves only
        // the tasks that run to be waited for.
        b.sent = 0;
        for (int32_t i = 0; i < n; i++) {
            queue_stream_sync(&b.syncs[i]);
            b.sent++;
        }
    }

    int32_t done_of(ImpBuf& b, int32_t* failed) {
        pthread_mutex_lock(&b.ms.mutex);
        int32_t d = b.ms.done_num;
        if (failed) *failed = b.ms.fail_num;
        pthread_mutex_unlock(&b.ms.mutex);
        return d;
    }

    // Waits until every copy buffer k was sent to counted itself done.
    void wait_done(int32_t k) {
        ImpBuf& b = bufs[k];
        // A task's write has no bound of its own: past SYNC_WAITS pauses the
        // wait is traced once and goes on, since the buffer may not be
        // reused or freed while a task reads it.
        for (int32_t i = 0; done_of(b, nullptr) < b.sent; i++) {
            if (i == SYNC_WAITS)
                reg_sys_trace("IMPORT", "copy of a chunk to global store %u still running after %d s",
                              b.syncs[0].gsto_no, SYNC_WAITS * SYNC_WAIT_US / 1000000);
            usleep(SYNC_WAIT_US);
        }
    }

    void sync_err_handler(int32_t k) {
        ImpBuf& b = bufs[k];
        wait_done(k);
        int32_t failed = 0;
        (void)done_of(b, &failed);
        int32_t sent = b.sent;
        // Counted once: a chunk is reported by the wait that follows its send.
        b.sent = 0;
        pthread_mutex_lock(&b.ms.mutex);
        b.ms.done_num = b.ms.fail_num = 0;
        pthread_mutex_unlock(&b.ms.mutex);
        if (sent > 0 && failed == sent) lm_raise(3, ERR_IMPORT_SYSN);
    }

    void flush() {
        ImpBuf& b = cur();
        if (b.ms.row_num > 0 && !b.shipped) flush_stream_data();
        for (int32_t k = 0; k < 3; k++) sync_err_handler(k);
    }

    // Waits for every task still reading a chunk, then frees them.
    void clear() {
        for (int32_t k = 0; k < 3; k++) wait_done(k);
        for (ImpBuf& b : bufs) {
            pthread_mutex_destroy(&b.ms.mutex);
            if (b.ms.blocks) mc_free(b.ms.blocks);
            b.ms.blocks = nullptr;
        }
    }
};

namespace {

// A run of rows of one partition this long (bytes of row images) makes it
// the block partition; a partition's queue holding this much is stored.
inline int64_t switch_bytes() { return g_chunk_size / 8 > 0 ? g_chunk_size / 8 : 1; }

}  // namespace

TableImport3::TableImport3(Table* t) : table_(t), parti_(nullptr), mem_(nullptr), queues_(nullptr), slot_num_(0) {
    if (t->org_kind != ORG_HEAP || !t->gsto_nos) lm_raise(3, ERR_NO_SUPPORT);
    int32_t pn = t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t sn = t->parti.subparti_num > 0 ? t->parti.subparti_num : 1;
    slot_num_ = pn * sn;
    mem_ = create_link_mem(curr_mem(), false);
    queues_ = (PartiImport1**)mc_alloc0(mem_, (uint32_t)(sizeof(PartiImport1*) * (size_t)slot_num_));
    parti_ = (PartiImport3*)mc_alloc0(curr_mem(), sizeof(PartiImport3));
    parti_->lobs = t->lob_num > 0;
    try {
        parti_->init_insert_parti(curr_mem(), t->gsto_nos[0], 0, t->pctfree, true);
    } catch (...) {
        parti_->clear();
        mc_free(parti_);
        parti_ = nullptr;
        clear_link_mem(mem_);
        mc_free(mem_);
        mem_ = nullptr;
        throw;
    }
}

TableImport3::~TableImport3() {
    if (!parti_) return;
    parti_->clear();
    mc_free(parti_);
    for (int32_t i = 0; i < slot_num_; i++)
        if (queues_[i]) queues_[i]->release();
    clear_link_mem(mem_);
    mc_free(mem_);
}

// The queue of slot idx, made at its first row: its rows go into a global
// store appended for it, or into `into` (the block partition's last store,
// part filled) when given.
PartiImport1* TableImport3::queue_of(int32_t idx, uint32_t into) {
    PartiImport1*& q = queues_[idx];
    if (!q) {
        PartiImport1* n = (PartiImport1*)mc_alloc0(mem_, sizeof(PartiImport1));
        n->init(mem_, table_->gsto_nos[idx], table_->pctfree, into != 0, table_->lob_num > 0, false);
        q = n;
    }
    if (into) q->continue_in(into);
    return q;
}

// Makes slot idx the block partition: the last chunk of the one before is
// shipped (its later rows fill that chunk's store row by row), and the rows
// queued for idx go into its blocks first, in their order.
void TableImport3::switch_to(int32_t idx) {
    int32_t old = parti_->index;
    parti_->flush();
    (void)queue_of(old, parti_->current);
    parti_->init_insert_parti(nullptr, table_->gsto_nos[idx], idx, table_->pctfree, false);
    run_idx_ = idx;
    run_bytes_ = 0;
    PartiImport1* q = queues_[idx];
    while (q && q->count > 0) {
        Row*& r = q->ring[q->start];
        parti_->insert(r);
        q->queued_bytes -= heap_row_len(r);
        mc_free(r);
        r = nullptr;
        q->start = (q->start + 1) % RING;
        q->count--;
    }
}

void TableImport3::insert(Record* rec) {
    if (flushed_) lm_raise(3, ERR_NO_SUPPORT);
    int32_t idx = import_route(table_, rec);
    if (idx == parti_->index) {
        run_idx_ = idx;
        run_bytes_ = 0;
        Row* row = make_heap_row(curr_mem(), table_, rec, table_->compress_level > 0);
        struct FreeRow {
            Row* r;
            ~FreeRow() { mc_free(r); }
        } fr{row};
        parti_->insert(row);
        return;
    }
    PartiImport1* q = queue_of(idx, 0);
    Row* row = make_heap_row(mem_, table_, rec, table_->compress_level > 0);
    int64_t len = heap_row_len(row);
    if (idx != run_idx_) {
        run_idx_ = idx;
        run_bytes_ = 0;
    }
    run_bytes_ += len;
    q->insert(row);  // the queue owns the row from here on
    if (run_bytes_ >= switch_bytes())
        switch_to(idx);
    else if (q->queued_bytes >= switch_bytes())
        q->batch_insert();
}

void TableImport3::flush() {
    flushed_ = true;
    parti_->flush();
    for (int32_t i = 0; i < slot_num_; i++) {
        PartiImport1* q = queues_[i];
        if (!q) continue;
        q->flush();
        // The rows stored row by row are on disk too when flush returns.
        for (int32_t k = 0; k < q->filled_num; k++) {
            Major m = find_major(q->filled[k]);
            if (m.store && !sync_store_blocks(m.store)) lm_raise(7, ERR_BLK_ERROR, my_node_id, (int)m.store->store_no, 0);
        }
    }
}

// ---- the index-organised inserter ----
//
// One producer, ten insert tasks, one bounded queue per task:
//
//   started (tasks queued) --insert--> rows queued to the task of their key
//   a task: run --claim (ticket open)--> takes queue `started`
//           run --ticket closed--> leaves at once (its thread came late)
//   a task: queued row --check, insert--> stored (commit every batch)
//   a task's error: kept, its transaction rolled back, the rest of its
//     queue taken and dropped up to its end mark
//   --flush / destroy (stop): the routed tasks' claims waited for, ticket
//     closed, end marks queued to the tasks that claimed a queue, each of
//     them waited for--> ended
//
// Invariants:
//  1. At most 1000 rows wait (100 per task); a task that failed keeps
//     taking its queue, so the producer never waits on a task that left.
//  2. The producer raises the first task error at its next insert and at
//     the flush, after every task has finished.
//  3. Every task that claimed a queue ends its transaction (committed, or
//     rolled back after its error) and releases its locks before it counts
//     itself finished; the inserter's memory goes only after every such
//     task finished. A task touches the inserter only once it claimed a
//     queue, under the ticket's mutex while the ticket is open; the ticket
//     (task memory, counted) goes with its last holder.
//  4. Rows go only to tasks that have started: the count of tasks that
//     share the rows is fixed before the first row (fix_routing) and never
//     changes, so equal keys meet in one task; a task that starts later
//     takes a queue that holds only its end mark. A task waits for a free
//     thread of the pool, which grows only after seconds of queued tasks:
//     a row routed to a task not yet started would hold the load as long.

namespace {

constexpr int32_t IMPORT_TASKS = 10;
constexpr int32_t TASK_SLOTS = 100;
constexpr int32_t COMMIT_ROWS = 200;
// How long the first row waits for the tasks handed straight to idle
// threads to start; those queued for a thread later are left out.
constexpr int64_t START_GRACE_NS = 50 * 1000 * 1000;

// The unique keys of the table, checked before each row as an INSERT
// checks them (the rows bypass the table's insert, and the key index
// takes a row whose key it holds already).
void check_unique_keys(Table* t, Record* rec) {
    for (List* l = __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); l; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->kind == CONS_UKEY && c->enable && !c->deferred) check_ukey(c, t, rec, nullptr, 'i');
    }
}

struct TaskQueue {
    pthread_mutex_t mutex;
    sem_t free_slots;
    sem_t queued;
    Record* ring[TASK_SLOTS + 1];  // a null entry is the end mark
    int32_t head;
    int32_t count;
};

void queue_put(TaskQueue& q, Record* r) {
    sem_wait_retry(&q.free_slots);
    pthread_mutex_lock(&q.mutex);
    q.ring[(q.head + q.count) % (TASK_SLOTS + 1)] = r;
    q.count++;
    pthread_mutex_unlock(&q.mutex);
    sem_post(&q.queued);
}

// The next entry; with before_wait, called when none is queued yet (the
// task waits only after it ran).
Record* queue_take(TaskQueue& q, void (*before_wait)(void*), void* arg) {
    if (sem_trywait(&q.queued) != 0) {
        if (before_wait) before_wait(arg);
        sem_wait_retry(&q.queued);
    }
    pthread_mutex_lock(&q.mutex);
    Record* r = q.ring[q.head];
    q.head = (q.head + 1) % (TASK_SLOTS + 1);
    q.count--;
    pthread_mutex_unlock(&q.mutex);
    sem_post(&q.free_slots);
    return r;
}

}  // namespace

// What a queued task runs with; it outlives the inserter (invariant 3).
struct ImportTicket {
    pthread_mutex_t mutex;  // refs, closed; taken before Import2State::mutex
    int32_t refs;           // the inserter and every queued task not yet done
    bool closed;
    int32_t arrived;        // tasks that began to run (a test's hold)
    TableImport2* imp;
};

struct Import2State {
    Table* table;
    ImportTicket* ticket;
    MemCtx* pool;  // shared: records are made by the producer, freed by the tasks
    int32_t tasks;
    TaskQueue queues[IMPORT_TASKS];
    sem_t finished;
    pthread_mutex_t mutex;  // started, failed, err
    pthread_cond_t started_cv;
    int32_t started;        // tasks that took their queue
    // The tasks the rows share (queues 0 .. routed - 1), fixed before the
    // first row; 0 before it.
    int32_t routed;
    int64_t made_ns;        // CLOCK_MONOTONIC at the making
    bool failed;
    ErrSlot err;
    // The organising key's columns, whose values decide a row's task (one
    // task: none).
    int32_t key_num;
    int32_t* key_cols;
    int64_t rows;
    // The session's context, installed on every task.
    ThdSettings settings;
    bool stopped;
};

namespace {

void drop_ticket(ImportTicket* tk) {
    pthread_mutex_lock(&tk->mutex);
    bool last = --tk->refs == 0;
    pthread_mutex_unlock(&tk->mutex);
    if (!last) return;
    pthread_mutex_destroy(&tk->mutex);
    mc_free(tk);
}

void run_import(void* data) {
    ImportTicket* tk = (ImportTicket*)data;
#if LM_TEST_HOOKS
    // A test's hold (test builds only): while the file LM_TEST_IMPORT_PAUSE
    // names holds "hold", every task but the first to run waits before it
    // claims a queue (up to 60 s), as a task does that waits for a thread;
    // while it holds "holdall", every task waits so.
    bool later = __atomic_fetch_add(&tk->arrived, 1, __ATOMIC_SEQ_CST) > 0;
    for (int i = 0; i < 6000 && (import_hook_word("holdall") || (later && import_hook_word("hold"))); i++)
        usleep(10000);
#endif
    pthread_mutex_lock(&tk->mutex);
    TableImport2* imp = tk->closed ? nullptr : tk->imp;
    int32_t queue = imp ? imp->claim_queue() : -1;
    pthread_mutex_unlock(&tk->mutex);
    if (imp) imp->do_import(queue);
    drop_ticket(tk);
}
pthread_once_t import_once = PTHREAD_ONCE_INIT;
void set_import_handler() { set_task_handler(TASK_IMPORT, run_import); }

// Rows with one organising key value go to one task: rows whose keys are
// equal keep their order, and when the table's one unique key holds every
// column of the organising key, a load that repeats a unique key finds the
// repeat in the task's own transaction. The hash follows the key equality of
// comparisons, except for character columns, whose equality is the
// column's collation, and bit strings, equal across lengths: such a key, a function key part, or unique keys the
// organising key does not decide, send every row to one task.
void choose_routing(Import2State* st, Table* t) {
    Index* ix = t->org_index;
    st->tasks = 1;
    st->key_num = 0;
    if (!ix || ix->key_num <= 0 || ix->key_num > 32) return;
    int32_t* cols = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)ix->key_num));
    for (int32_t i = 0; i < ix->key_num; i++) {
        int32_t c = ix->keys[i].col_no;
        if (ix->keys[i].expr || c < 0 || c >= t->field_num || !t->fields[c].type) return;
        int32_t ty = t->fields[c].type->type_id;
        // Equal bit strings may differ in bytes (leading zero bytes), which
        // the hash would not see.
        if (ty == TYPE_CHAR || ty == TYPE_BIT || ty == TYPE_VARBIT) return;
        cols[i] = c;
    }
    for (List* l = __atomic_load_n(&t->constraints, __ATOMIC_ACQUIRE); l; l = __atomic_load_n(&l->next, __ATOMIC_ACQUIRE)) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->kind != CONS_UKEY || !c->enable) continue;
        UKeyCons* u = (UKeyCons*)c;
        for (int32_t i = 0; i < ix->key_num; i++) {
            bool in = false;
            for (int32_t j = 0; j < u->key_num && !in; j++) in = u->key_cols[j] == cols[i];
            if (!in) return;
        }
    }
    st->tasks = IMPORT_TASKS;
    st->key_num = ix->key_num;
    st->key_cols = cols;
}

int64_t mono_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Before the first row (invariant 4): the tasks started by then, after a
// short wait for those handed to idle threads. None yet: the first task to
// start takes queue 0, so the rows wait only for it (stop waits for that
// claim).
void fix_routing(Import2State* st) {
    pthread_mutex_lock(&st->mutex);
    while (st->tasks > 1 && st->started < st->tasks) {
        int64_t left = st->made_ns + START_GRACE_NS - mono_ns();
        if (left <= 0) break;
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        int64_t ns = until.tv_nsec + left;
        until.tv_sec += (time_t)(ns / 1000000000);
        until.tv_nsec = (long)(ns % 1000000000);
        pthread_cond_timedwait(&st->started_cv, &st->mutex, &until);
    }
    st->routed = st->started > 0 ? st->started : 1;
    pthread_mutex_unlock(&st->mutex);
}

int32_t task_of(Import2State* st, Record* rec) {
    if (st->routed <= 1) return 0;
    int32_t h = 0;
    LMVar* cells = rec_cells(rec);
    for (int32_t i = 0; i < st->key_num; i++) {
        int32_t c = st->key_cols[i];
        h = key_hash(h, st->table->fields[c].type->type_id, &cells[c]);
    }
    return (int32_t)((uint32_t)h % (uint32_t)st->routed);
}

Record* copy_record(MemCtx* pool, Record* rec) {
    int32_t n = rec->col_num;
    Record* r = make_record(pool, n);
    LMVar* from = rec_cells(rec);
    LMVar* to = rec_cells(r);
    for (int32_t i = 0; i < n; i++) CopyVar(pool, &to[i], &from[i]);
    r->flags = rec->flags;
    return r;
}

void free_record(Record* r) {
    LMVar* cells = rec_cells(r);
    for (int32_t i = 0; i < r->col_num; i++) ReleaseVar(&cells[i]);
    mc_free(r);
}

}  // namespace

TableImport2::TableImport2(Table* t) : table_(t), st_(nullptr) {
    if (!t || t->org_kind != ORG_INDEX || !t->org_index) lm_raise(3, ERR_NO_SUPPORT);
    Thd* thd = curr_thd();
    st_ = (Import2State*)mc_alloc0(curr_mem(), sizeof(Import2State));
    Import2State* st = st_;
    st->table = t;
    st->pool = shared_pool(curr_mem());
    choose_routing(st, t);
    st->settings = ThdSettings::of(thd);
    pthread_mutex_init(&st->mutex, nullptr);
    pthread_cond_init(&st->started_cv, nullptr);
    st->ticket = (ImportTicket*)mc_alloc0(task_mem, sizeof(ImportTicket));
    pthread_mutex_init(&st->ticket->mutex, nullptr);
    st->ticket->refs = 1;
    st->ticket->imp = this;
    st->made_ns = mono_ns();
    sem_init(&st->finished, 0, 0);
    for (int32_t i = 0; i < st->tasks; i++) {
        TaskQueue& q = st->queues[i];
        pthread_mutex_init(&q.mutex, nullptr);
        sem_init(&q.free_slots, 0, TASK_SLOTS);
        sem_init(&q.queued, 0, 0);
    }
    pthread_once(&import_once, set_import_handler);
    try {
        for (int32_t i = 0; i < st->tasks; i++) {
            pthread_mutex_lock(&st->ticket->mutex);
            st->ticket->refs++;
            pthread_mutex_unlock(&st->ticket->mutex);
            try {
                add_task(TASK_IMPORT, st->ticket, 2, (unsigned)i);
            } catch (...) {
                drop_ticket(st->ticket);
                throw;
            }
        }
    } catch (...) {
        // The tasks that claimed a queue are ended and waited for before
        // the inserter goes; the others find the ticket closed.
        stop();
        release_state();
        throw;
    }
}

TableImport2::~TableImport2() {
    if (!st_) return;
    stop();
    release_state();
}

void TableImport2::release_state() {
    Import2State* st = st_;
    for (int32_t i = 0; i < st->tasks; i++) {
        TaskQueue& q = st->queues[i];
        pthread_mutex_destroy(&q.mutex);
        sem_destroy(&q.free_slots);
        sem_destroy(&q.queued);
    }
    sem_destroy(&st->finished);
    pthread_cond_destroy(&st->started_cv);
    pthread_mutex_destroy(&st->mutex);
    drop_ticket(st->ticket);
    clear_link_mem(st->pool);
    mc_free(st->pool);
    mc_free(st);
    st_ = nullptr;
}

int32_t TableImport2::claim_queue() {
    Import2State* st = st_;
    pthread_mutex_lock(&st->mutex);
    int32_t q = st->started++;
    pthread_cond_broadcast(&st->started_cv);
    pthread_mutex_unlock(&st->mutex);
    return q;
}

// Every queue that rows were routed to claimed (queues 0 .. routed - 1 may
// hold rows that no one else would take), then the ticket closed, then end
// marks for the tasks that claimed a queue and each of them waited for
// (invariant 3); a task past the routed ones still waiting for a thread is
// not waited for.
void TableImport2::stop() {
    Import2State* st = st_;
    if (st->stopped) return;
    st->stopped = true;
    pthread_mutex_lock(&st->mutex);
    while (st->started < st->routed) pthread_cond_wait(&st->started_cv, &st->mutex);
    pthread_mutex_unlock(&st->mutex);
    pthread_mutex_lock(&st->ticket->mutex);
    st->ticket->closed = true;
    pthread_mutex_lock(&st->mutex);
    int32_t claimed = st->started;
    pthread_mutex_unlock(&st->mutex);
    pthread_mutex_unlock(&st->ticket->mutex);
    for (int32_t i = 0; i < claimed; i++) queue_put(st->queues[i], nullptr);
    for (int32_t i = 0; i < claimed; i++) sem_wait_retry(&st->finished);
}

void TableImport2::do_import(int32_t queue) {
    Import2State* st = st_;
    TaskQueue& q = st->queues[queue];
    Thd* thd = curr_thd();
    st->settings.install(thd);
    // The rows go in the task thread's own transaction, whatever the
    // thread had bound before; that binding is put back at the end (the
    // own one stays bound, as its making left it).
    TransCtl* saved_trans = thd->curr_trans;
    if (TransCtl* own = thd_own_trans(thd)) bind_trans_thd(thd, own);
    MemCtx* back = thd->curr_mem;
    MemCtx* rows_mem = create_link_mem(back, false);
    bool failed = false;
    auto fail = [&] {
        ErrSlot e;
        clear_thd_error();
        try {
            if (TransCtl* c = curr_trans()) tx_model->rollback_trans(c);
        } catch (LMEx&) {
            clear_thd_error();
        }
        pthread_mutex_lock(&st->mutex);
        if (!st->failed) st->err = e;
        st->failed = true;
        pthread_mutex_unlock(&st->mutex);
        failed = true;
    };
    try {
        tx_model->begin_trans(false);
    } catch (LMEx&) {
        fail();
    }
    // A task commits its rows before it waits for more, so that no task
    // transaction grows with the load.
    int32_t since_commit = 0;
    auto commit_rows = [&] {
        if (failed || since_commit == 0) return;
        since_commit = 0;
        try {
            tx_model->commit_trans(curr_trans());
            tx_model->begin_trans(false);
        } catch (LMEx&) {
            fail();
        }
        clear_link_mem(rows_mem);
    };
    auto before_wait = [](void* a) { (*(decltype(commit_rows)*)a)(); };
    for (;;) {
        Record* rec = queue_take(q, before_wait, &commit_rows);
        if (!rec) break;
        if (!failed) {
            thd->curr_mem = rows_mem;
            try {
                check_unique_keys(st->table, rec);
                (void)insert_iot_table(st->table, rec, 0);
                if (++since_commit == COMMIT_ROWS) commit_rows();
            } catch (LMEx&) {
                fail();
            }
            thd->curr_mem = back;
        }
        free_record(rec);
    }
    if (!failed) {
        try {
            tx_model->commit_trans(curr_trans());
        } catch (LMEx&) {
            fail();
        }
    }
    if (TransCtl* c = curr_trans()) free_trans_locks(c);
    clear_link_mem(rows_mem);
    mc_free(rows_mem);
    if (saved_trans && saved_trans != thd->curr_trans) bind_trans_thd(thd, saved_trans);
    sem_post(&st->finished);
}

void TableImport2::insert(Record* rec) {
    if (flushed_) lm_raise(3, ERR_NO_SUPPORT);
    Import2State* st = st_;
    pthread_mutex_lock(&st->mutex);
    bool failed = st->failed;
    ErrSlot e;
    if (failed) e = st->err;
    pthread_mutex_unlock(&st->mutex);
    if (failed) {
        e.restore();
        lm_raise0();
    }
    if (st->routed == 0) fix_routing(st);
    queue_put(st->queues[task_of(st, rec)], copy_record(st->pool, rec));
}

void TableImport2::flush() {
    flushed_ = true;
    stop();
    if (st_->failed) {
        st_->err.restore();
        lm_raise0();
    }
}
