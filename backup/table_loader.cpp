// LOAD ... FROM STREAM: pieces of rows from the client parsed on P parse
// tasks and stored by W insert workers, joined by bounded queues.
//
//   producer (the session's thread)
//      | pieces [R][L][L bytes], at most 100 waiting
//      v
//   parse tasks (TASK_LOAD_PARSE): rows -> records -> row images,
//      | batches of 100, round robin over the workers, at most 10,000
//      v   waiting per worker
//   insert workers (TASK_LOAD_INSERT): one batch inserter each
//
// States of one loader: started (the P + W tasks queued) --flush--> ended
// (end marks queued, every task finished) --destroy--> gone (the import
// lock released).
//
// Invariants:
//  1. Every length inside a piece is checked against the bytes the piece
//     still holds: a row length below 0 or past the piece, or a row count
//     that disagrees with the rows found, is 1160 and ends the parse task.
//  2. Each worker fills global stores of its own: the first continues the
//     chain tails when the loader holds the table's import lock, every
//     other one appends stores for itself. No two threads fill one store.
//  3. The first error of a parse task or a worker is kept with its text;
//     the producer raises it on its next piece, and once more after the
//     end of the input, when every task has finished: an error found after
//     the last piece was queued is reported too, never a load completing
//     with rows missing.
//  4. The tasks run outside the session's transaction: rows are stored
//     without undo (as every bulk load), and the producer writes and syncs
//     every store the workers filled before the load's commit.
//  5. After an error the producer keeps reading pieces up to the end mark
//     (discarding them), so the connection stays framed for the next
//     request.
//  6. LOB values are stored on the session's thread, never on a task: for
//     a table with LOB columns the producer parses each piece itself (no
//     parse tasks) and stores the row's LOB values before its image is made
//     and handed to a worker, as IMPORT does on its one thread. They are
//     written without undo, so a load cut short (a dropped connection, a
//     failed sync or index build) that rolls the session's transaction back
//     leaves every stored row's values in place; the batch inserter makes
//     their redo durable before it stores the rows (table_import.cpp).
//  7. A table with LOB columns and a store whose valid copy or major copy is
//     on another node is loaded without tasks: its copies follow the changes of a
//     transaction, and the tasks run outside the session's. The producer
//     parses each piece and stores each row as an ordinary insert of the
//     session's transaction with its index entries, one command a row (a
//     row error rolls back its command and follows stream_import_error as
//     a parse task's does); undo, redo and the acknowledged replica sync
//     keep every copy equal, and the rows are seen by the commit alone.
//     Without LOB columns such a table is loaded by the tasks: each
//     worker's batches go to every copy, cut back to the smallest count
//     the copies took (table_import.cpp, invariant 9).
//  8. A worker whose batch failed (a store or a copy's node) dropped the
//     rest of its queue: the load then keeps none of the rows it put in
//     chains of its own (stores held elsewhere, table_import.cpp invariant
//     10), which are dropped with their copies, and fails with the error
//     rather than a warning. A load that ends otherwise links those chains
//     behind the table's before the indexes are built.
//  9. Every stored row passed every check an INSERT makes: a table with a
//     unique or foreign key or a check is loaded on the session's thread as
//     invariant 7 loads, each row an insert with every check, and a row an
//     entry or a value check refuses is answered with its own 'W' (the
//     text naming the entry, then the row) and left out, the others stored.
// 10. In a cluster the rows invariants 7 and 9 store one by one go through
//     the statement batch inserter instead (bulk::load_batch_add: those for
//     a major copy on another node many to a call), a thousand to a
//     command; a row failing late (a unique key at the flush) rolls its
//     command back and is refused, and the command's other rows are queued
//     again, so exactly the rows of invariant 9 are refused.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cerrno>
#include <cstring>
#include <new>
#include <pthread.h>
#include <semaphore.h>

#include "backup/backup.h"
#include "backup/import_int.h"
#include "backup/stream_int.h"
#include "backup/table_import.h"
#include "catalog/table.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/ddl_truncate.h"
#include "sql/exec/client_cancel.h"
#include "sql/exec_change.h"
#include "sql/raw_nodes.h"
#include "storage/lob.h"
#include "storage/row.h"
#include "storage/store.h"
#include "storage/rows/table_row.h"
#include "transaction/checkpoint.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

enum {
    ERR_STREAM_FORMAT = 1160,
    FREE_PIECES = 100,
    FREE_BATCHES = 10000,
    BATCH_ROWS = 100,
    MAX_PARSE = 32,
    MAX_WORKERS = 16,
    IMPORT_LOCK_WAIT_MS = 1000,
};

void sem_take(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}

// One piece as received: its row count and bytes (rows of [4-byte length]
// [bytes]), with two writable bytes behind them (read_stream_bytes).
struct LPice {
    int32_t rows;
    int64_t len;
    char* data;
};

// A batch of row images for one worker, each with its slot.
struct LoadBatch {
    int32_t n;
    int32_t slot[BATCH_ROWS];
    Row* rows[BATCH_ROWS];
};

// The first error of a task: number and text (invariant 3).
struct FirstError {
    int32_t idx = 0;
    ErrSlot slot;
    void keep(const ErrSlot& e) {
        if (idx) return;
        idx = e.index ? e.index : ERR_STREAM_FORMAT;
        slot = e;
    }
};

struct TableLoader;

struct LoadInsert {
    TableLoader* loader;
    TableImport1* imp;
    pthread_mutex_t mutex;
    List* queue_head;
    List* queue_tail;
    FirstError err;
    sem_t free_batches;
    sem_t queued_batches;
    MemCtx* mem;  // the queue's cells (locked: producer and parse tasks append)

    void insert_list(LoadBatch* b);
    void do_insert();
    void flush();
};

struct TableLoader {
    Table* table;
    bool lock_held;
    char sep;
    int32_t parse_num;
    int32_t worker_num;
    int32_t next_parse = 0;
    int32_t next_worker = 0;
    // Settings of the session, installed on the task threads.
    ThdSettings settings;
    pthread_mutex_t mutex;
    List* queue_head = nullptr;
    List* queue_tail = nullptr;
    sem_t free_pieces;
    sem_t queued_pieces;
    sem_t finished;
    MemCtx* piece_mem;   // pieces and queue cells (locked)
    MemCtx** parse_mem;  // per parse task: its records, row images and batches (locked)
    LoadInsert* workers;
    FirstError err;
    bool flushed = false;
    // Invariant 6: the pieces are parsed on the producer's thread.
    bool inline_parse = false;
    Record* inline_rec = nullptr;
    int32_t inline_worker = 0;

    void start(Table* t, char separator, int32_t degree);
    void insert_pice(LPice* p);
    void do_parse();
    void parse_piece(LPice* p, Record* rec, MemCtx* pool, int32_t& worker, LoadBatch*& open);
    void parse_inline(LPice* p);
    void flush();
    void destroy();
    // Raises the first error any task reported (invariant 3).
    void raise_reported();
};

void queue_push(MemCtx* mem, List*& head, List*& tail, void* p) {
    List* cell = (List*)mc_alloc0(mem, sizeof(List));
    cell->datum.ptr = p;
    if (tail)
        tail->next = cell;
    else
        head = cell;
    tail = cell;
}

void* queue_pop(List*& head, List*& tail) {
    List* cell = head;
    if (!cell) return nullptr;
    head = cell->next;
    if (!head) tail = nullptr;
    void* p = cell->datum.ptr;
    mc_free(cell);
    return p;
}

void install(TableLoader* l) {
    l->settings.install(curr_thd());
}

void LoadInsert::insert_list(LoadBatch* b) {
    sem_take(&free_batches);
    pthread_mutex_lock(&mutex);
    if (err.idx) {
        ErrSlot e = err.slot;
        pthread_mutex_unlock(&mutex);
        sem_post(&free_batches);
        e.restore();
        lm_raise0();
    }
    queue_push(mem, queue_head, queue_tail, b);
    pthread_mutex_unlock(&mutex);
    sem_post(&queued_batches);
}

void LoadInsert::flush() {
    pthread_mutex_lock(&mutex);
    queue_push(mem, queue_head, queue_tail, nullptr);
    pthread_mutex_unlock(&mutex);
    sem_post(&queued_batches);
}

void LoadInsert::do_insert() {
    install(loader);
    bool ended = false;  // the end mark taken
    try {
        for (;;) {
            sem_take(&queued_batches);
            pthread_mutex_lock(&mutex);
            LoadBatch* b = (LoadBatch*)queue_pop(queue_head, queue_tail);
            pthread_mutex_unlock(&mutex);
            sem_post(&free_batches);
            if (!b) {
                ended = true;
                break;
            }
            for (int32_t i = 0; i < b->n; i++) {
                Row* r = b->rows[i];
                b->rows[i] = nullptr;
                imp->insert_row(b->slot[i], r);
            }
            mc_free(b);
        }
        imp->flush();
    } catch (LMEx&) {
        ErrSlot e;
        clear_thd_error();
        pthread_mutex_lock(&mutex);
        err.keep(e);
        pthread_mutex_unlock(&mutex);
        // No parse task stays blocked on this worker; the rest of its
        // queue is taken and dropped up to its end mark, unless the error
        // came after it (a batch of the flush): no second mark comes.
        for (int32_t i = 0; i < loader->parse_num; i++) sem_post(&free_batches);
        while (!ended) {
            sem_take(&queued_batches);
            pthread_mutex_lock(&mutex);
            LoadBatch* b = (LoadBatch*)queue_pop(queue_head, queue_tail);
            pthread_mutex_unlock(&mutex);
            sem_post(&free_batches);
            ended = !b;
        }
    }
    sem_post(&loader->finished);
}

void TableLoader::start(Table* t, char separator, int32_t degree) {
    Thd* thd = curr_thd();
    table = t;
    sep = separator;
    int32_t p = degree >> 16;  // a signed shift: every bit set gives -1
    int32_t w = degree & 0xFFFF;
    parse_num = p < 1 ? 1 : p > MAX_PARSE ? MAX_PARSE : p;
    inline_parse = t->lob_num > 0;
    if (inline_parse) parse_num = 1;
    worker_num = w < 1 ? 1 : w > MAX_WORKERS ? MAX_WORKERS : w;
    settings = ThdSettings::of(thd);
    // The pools are used by the producer and the tasks at once.
    piece_mem = shared_pool(curr_mem());
    parse_mem = (MemCtx**)mc_alloc0(piece_mem, (uint32_t)(sizeof(MemCtx*) * (size_t)parse_num));
    for (int32_t i = 0; i < parse_num; i++) parse_mem[i] = shared_pool(curr_mem());
    pthread_mutex_init(&mutex, nullptr);
    sem_init(&free_pieces, 0, FREE_PIECES);
    sem_init(&queued_pieces, 0, 0);
    sem_init(&finished, 0, 0);
    lock_held = import_lock_x(t, IMPORT_LOCK_WAIT_MS);
    workers = (LoadInsert*)mc_alloc0(piece_mem, (uint32_t)(sizeof(LoadInsert) * (size_t)worker_num));
    int32_t made = 0;
    try {
        for (; made < worker_num; made++) {
            LoadInsert& li = workers[made];
            new (&li.err) FirstError();
            li.loader = this;
            li.mem = piece_mem;
            pthread_mutex_init(&li.mutex, nullptr);
            sem_init(&li.free_batches, 0, FREE_BATCHES);
            sem_init(&li.queued_batches, 0, 0);
            // Invariant 2.
            li.imp = new (mc_alloc0(piece_mem, sizeof(TableImport1))) TableImport1(t, made == 0 && lock_held);
        }
    } catch (LMEx&) {
        ErrSlot e;
        for (int32_t i = 0; i <= made && i < worker_num; i++) {
            if (workers[i].imp) workers[i].imp->~TableImport1();
            pthread_mutex_destroy(&workers[i].mutex);
            sem_destroy(&workers[i].free_batches);
            sem_destroy(&workers[i].queued_batches);
        }
        worker_num = 0;
        parse_num = 0;
        flushed = true;
        destroy();
        e.restore();
        lm_raise0();
    }
    if (inline_parse) inline_rec = make_record(parse_mem[0], table->field_num);
    else
        for (int32_t i = 0; i < parse_num; i++) add_task(TASK_LOAD_PARSE, this, 2, (unsigned)i);
    for (int32_t i = 0; i < worker_num; i++) add_task(TASK_LOAD_INSERT, this, 2, (unsigned)(parse_num + i));
}

void TableLoader::raise_reported() {
    pthread_mutex_lock(&mutex);
    ErrSlot e;
    int32_t idx = err.idx;
    if (idx) e = err.slot;
    for (int32_t i = 0; !idx && i < worker_num; i++) {
        pthread_mutex_lock(&workers[i].mutex);
        if (workers[i].err.idx) {
            idx = workers[i].err.idx;
            e = workers[i].err.slot;
        }
        pthread_mutex_unlock(&workers[i].mutex);
    }
    pthread_mutex_unlock(&mutex);
    if (!idx) return;
    e.restore();
    lm_raise0();
}

void TableLoader::insert_pice(LPice* p) {
    if (inline_parse) {
        parse_inline(p);
        return;
    }
    sem_take(&free_pieces);
    pthread_mutex_lock(&mutex);
    if (err.idx) {
        ErrSlot e = err.slot;
        pthread_mutex_unlock(&mutex);
        sem_post(&free_pieces);
        mc_free(p->data);
        mc_free(p);
        e.restore();
        lm_raise0();
    }
    queue_push(piece_mem, queue_head, queue_tail, p);
    pthread_mutex_unlock(&mutex);
    sem_post(&queued_pieces);
}

void TableLoader::parse_piece(LPice* p, Record* rec, MemCtx* pool, int32_t& worker, LoadBatch*& open) {
    char* at = p->data;
    int64_t left = p->len;
    for (int32_t r = 0; r < p->rows; r++) {
        // Invariant 1.
        if (left < 4) lm_raise(3, ERR_STREAM_FORMAT);
        int32_t m = (int32_t)get_be32(at);
        at += 4;
        left -= 4;
        if (m < 0 || m > left) lm_raise(3, ERR_STREAM_FORMAT);
        char* row = at;
        at += m;
        left -= m;
        // The row ends where the next one's length begins: the bytes there
        // are saved and restored around the parse (the tail keeps room
        // behind the last row).
        char saved[2] = {row[m], row[m + 1]};
        row[m] = 0;
        try {
            bool ok = bulk::text2record(table, row, m, sep, rec);
            row[m] = saved[0];
            row[m + 1] = saved[1];
            if (ok) {
                check_insert_record(table, rec);
                // Invariant 6: only the producer's thread gets here with LOBs.
                if (inline_parse) try_insert_blob(table, rec, 2);
                int32_t slot = workers[0].imp->route(rec);
                Row* img = make_heap_row(pool, table, rec, table->compress_level > 0);
                if (!open) open = (LoadBatch*)mc_alloc0(pool, sizeof(LoadBatch));
                open->slot[open->n] = slot;
                open->rows[open->n++] = img;
                if (open->n == BATCH_ROWS) {
                    LoadBatch* b = open;
                    open = nullptr;
                    workers[worker].insert_list(b);
                    worker = (worker + 1) % worker_num;
                }
            }
            chg::release_row(rec);
        } catch (LMEx1&) {
            row[m] = saved[0];
            row[m + 1] = saved[1];
            chg::release_row(rec);
            // A row error: raised again (ending the task) under mode 0,
            // else traced (mode 1) and the row passed over.
            if (stream_import_error == 0) throw;
            if (stream_import_error == 1) {
                char* copy = (char*)mc_alloc_size(pool, (size_t)m + 1);
                memcpy(copy, row, (size_t)m);
                copy[m] = 0;
                reg_sys_trace("IMPORT_ERROR", "error data: %s", backup_trace_text(copy));
                mc_free(copy);
            }
            clear_thd_error();
        }
    }
    if (left != 0) lm_raise(3, ERR_STREAM_FORMAT);
}

void TableLoader::parse_inline(LPice* p) {
    struct FreePiece {
        LPice* p;
        ~FreePiece() {
            mc_free(p->data);
            mc_free(p);
        }
    } free_piece{p};
    // A worker's error ends the load as it would a parse task's.
    raise_reported();
    Thd* thd = curr_thd();
    struct Pool {
        Thd* t;
        MemCtx* back;
        ~Pool() { t->curr_mem = back; }
    } pool_guard{thd, thd->curr_mem};
    thd->curr_mem = parse_mem[0];
    LoadBatch* open = nullptr;
    try {
        parse_piece(p, inline_rec, parse_mem[0], inline_worker, open);
    } catch (...) {
        if (open) {
            for (int32_t i = 0; i < open->n; i++) mc_free(open->rows[i]);
            mc_free(open);
        }
        throw;
    }
    if (open && open->n > 0) {
        workers[inline_worker].insert_list(open);
        inline_worker = (inline_worker + 1) % worker_num;
    }
}

void TableLoader::do_parse() {
    install(this);
    pthread_mutex_lock(&mutex);
    int32_t k = next_parse++;
    pthread_mutex_unlock(&mutex);
    MemCtx* pool = parse_mem[k];
    Thd* thd = curr_thd();
    MemCtx* back = thd->curr_mem;
    thd->curr_mem = pool;
    int32_t worker = k % worker_num;
    LoadBatch* open = nullptr;
    try {
        Record* rec = make_record(pool, table->field_num);
        for (;;) {
            sem_take(&queued_pieces);
            pthread_mutex_lock(&mutex);
            LPice* p = (LPice*)queue_pop(queue_head, queue_tail);
            pthread_mutex_unlock(&mutex);
            sem_post(&free_pieces);
            if (!p) break;
            struct FreePiece {
                LPice* p;
                ~FreePiece() {
                    mc_free(p->data);
                    mc_free(p);
                }
            } free_piece{p};
            parse_piece(p, rec, pool, worker, open);
            if (open && open->n > 0) {
                LoadBatch* b = open;
                open = nullptr;
                workers[worker].insert_list(b);
                worker = (worker + 1) % worker_num;
            }
        }
    } catch (LMEx&) {
        ErrSlot e;
        clear_thd_error();
        pthread_mutex_lock(&mutex);
        err.keep(e);
        pthread_mutex_unlock(&mutex);
        sem_post(&free_pieces);
    }
    thd->curr_mem = back;
    sem_post(&finished);
}

void TableLoader::flush() {
    if (flushed) return;
    flushed = true;
    if (!inline_parse) {
        pthread_mutex_lock(&mutex);
        for (int32_t i = 0; i < parse_num; i++) queue_push(piece_mem, queue_head, queue_tail, nullptr);
        pthread_mutex_unlock(&mutex);
        for (int32_t i = 0; i < parse_num; i++) sem_post(&queued_pieces);
        for (int32_t i = 0; i < parse_num; i++) sem_take(&finished);
    }
    for (int32_t i = 0; i < worker_num; i++) workers[i].flush();
    for (int32_t i = 0; i < worker_num; i++) sem_take(&finished);
}

void TableLoader::destroy() {
    for (int32_t i = 0; i < worker_num; i++) {
        workers[i].imp->~TableImport1();
        pthread_mutex_destroy(&workers[i].mutex);
        sem_destroy(&workers[i].free_batches);
        sem_destroy(&workers[i].queued_batches);
    }
    for (int32_t i = 0; i < parse_num; i++) {
        clear_link_mem(parse_mem[i]);
        mc_free(parse_mem[i]);
    }
    clear_link_mem(piece_mem);
    mc_free(piece_mem);
    pthread_mutex_destroy(&mutex);
    sem_destroy(&free_pieces);
    sem_destroy(&queued_pieces);
    sem_destroy(&finished);
    if (lock_held) import_unlock_x(table);
}

void run_parse(void* data) { ((TableLoader*)data)->do_parse(); }

void run_insert(void* data) {
    TableLoader* l = (TableLoader*)data;
    pthread_mutex_lock(&l->mutex);
    int32_t k = l->next_worker++;
    pthread_mutex_unlock(&l->mutex);
    l->workers[k].do_insert();
}

// The handlers are set before the first loader queues its tasks.
pthread_once_t handlers_once = PTHREAD_ONCE_INIT;
void set_handlers() {
    set_task_handler(TASK_LOAD_PARSE, run_parse);
    set_task_handler(TASK_LOAD_INSERT, run_insert);
}

// The rest of the piece stream, read and dropped up to its end mark
// (invariant 5). Lengths are checked as everywhere.
void drain_pieces(DBC* dbc, char** buf, int64_t* cap) {
    for (;;) {
        int32_t rows = bulk::read_stream_len(dbc);
        if (rows == 0) return;
        int32_t len = bulk::read_stream_len(dbc);
        bulk::read_stream_bytes(dbc, buf, cap, len);
    }
}

// The rows of one piece as ordinary inserts of the session's transaction
// (invariant 7); lengths checked as parse_piece checks them (invariant 1).
void store_piece_in_transaction(DBC* dbc, Table* t, char sep, char* data, int64_t len, int32_t rows, Record* rec,
                                bulk::LoadBatch* batch) {
    char* at = data;
    int64_t left = len;
    for (int32_t r = 0; r < rows; r++) {
        if (left < 4) lm_raise(3, ERR_STREAM_FORMAT);
        int32_t m = (int32_t)get_be32(at);
        at += 4;
        left -= 4;
        if (m < 0 || m > left) lm_raise(3, ERR_STREAM_FORMAT);
        char* row = at;
        at += m;
        left -= m;
        char saved[2] = {row[m], row[m + 1]};
        row[m] = 0;
        TransCtl* ctl = curr_trans();
        uint32_t cid = ctl ? ctl->curr_cid : 0;
        bool parsed = false;
        try {
            bool ok = bulk::text2record(t, row, m, sep, rec);
            row[m] = saved[0];
            row[m + 1] = saved[1];
            parsed = true;
            if (ok && batch) {
                // Invariant 10: checked, queued and settled by the batch.
                bulk::load_batch_add(batch, rec, row, m);
                chg::release_row(rec);
                continue;
            }
            if (ok) {
                bulk::insert_checked(t, rec);
                chg::count_change();
            }
            bulk::end_row_command(ctl);
            chg::release_row(rec);
        } catch (LMEx1&) {
            row[m] = saved[0];
            row[m + 1] = saved[1];
            if (!batch) bulk::undo_row_command(ctl, cid);
            chg::release_row(rec);
            if (parsed) {
                // Invariant 9: a row an insert would refuse is named and left out.
                bulk::send_import_err_info(dbc, row, m);
                clear_thd_error();
                continue;
            }
            if (stream_import_error == 0) throw;
            if (stream_import_error == 1) {
                char* copy = (char*)mc_alloc_size(curr_mem(), (size_t)m + 1);
                memcpy(copy, row, (size_t)m);
                copy[m] = 0;
                reg_sys_trace("IMPORT_ERROR", "error data: %s", backup_trace_text(copy));
                mc_free(copy);
            }
            clear_thd_error();
        }
    }
    if (left != 0) lm_raise(3, ERR_STREAM_FORMAT);
}

// LOAD on the session's thread into a table with stores elsewhere
// (invariant 7); the stream, its errors and the position as the parallel
// road handles them (invariants 3 and 5).
void load_in_transaction(DBC* dbc, Table* t, char sep) {
    int64_t import_no = 0, position = 0;
    int64_t loaded = 0;
    int64_t cap = 64 * 1024;
    char* buf = (char*)mc_alloc_size(curr_mem(), (size_t)cap);
    Record* rec = make_record(curr_mem(), t->field_num);
    bool severe = false, at_end = false, failed = false;
    ErrSlot failure;
    ClientStreamIn streaming;
    bulk::LoadBatch* batch = bulk::load_batch_open(t, bulk::stream_row_refused, dbc);
    try {
        bulk::send_last_pos(dbc, &import_no, &position);
        for (;;) {
            int32_t rows = bulk::read_stream_len(dbc);
            if (rows == 0) {
                at_end = true;
                break;
            }
            int32_t len = bulk::read_stream_len(dbc);
            bulk::read_stream_bytes(dbc, &buf, &cap, len);
            store_piece_in_transaction(dbc, t, sep, buf, len, rows, rec, batch);
            loaded += rows;
        }
    } catch (LMEx& e) {
        severe = e.level > 3;
        failure = ErrSlot();
        failed = true;
        clear_thd_error();
    }
    if (failed && !severe && !at_end && dbc->close_req != CLOSE_REQ) {
        try {
            drain_pieces(dbc, &buf, &cap);
        } catch (LMEx& e) {
            if (e.level > 3) severe = true;
            clear_thd_error();
        }
    }
    // Invariant 10: the rows queued before the end (or an error that lets
    // the rows before it stay) are settled.
    if (!severe) {
        try {
            bulk::load_batch_flush(batch);
        } catch (LMEx& e) {
            if (!failed) failure = ErrSlot();
            failed = true;
            if (e.level > 3) severe = true;
            clear_thd_error();
        }
    }
    if (failed) {
        failure.restore();
        if (severe) lm_raise0();
        bulk::send_import_err_info(dbc, nullptr, 0);
        clear_thd_error();
    }
    if (!failed) bulk::reg_import_pos(import_no, position, loaded);
    int64_t count = bulk::refresh_count_after_load(t);
    bulk::new_transaction();
    sys_checkpoint();
    reg_sys_trace("LOAD_DATA", "Load finish,table:%s,rownum:%ld", t->head.name, (long)count);
}

}  // namespace

namespace bulk {

void load_table_from_stream(ImportStmt* s) {
    Thd* thd = curr_thd();
    char sep = s->field_term ? s->field_term[0] : 0;
    if (thd->trig_depth) lm_raise(3, ERR_TRIG_NO_DDL);
    if (!enable_stream_import) lm_raise(3, ERR_NO_SUPPORT);
    DBC* dbc = thd->dbc;
    if (!dbc || !dbc->read) lm_raise(3, ERR_NO_SUPPORT);
    reg_sys_trace("LOAD_DATA", "Load by : %s", dbc->user_name);
    Table* t = open_load_table(s->name);
    if (t->org_kind == ORG_INDEX || t->auto_parti_type) lm_raise(3, ERR_NO_SUPPORT);
    lock_stream_table(t);
    if (s->append_mode == 2) truncate_table(t, false);
    pthread_once(&handlers_once, set_handlers);

    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    RunMem run_guard{thd, run, caller};
    thd->curr_mem = run;
    if (TableImport1::needs_ordinary_inserts(t) || checks_each_row(t)) {
        load_in_transaction(dbc, t, sep);  // invariants 7 and 9
        return;
    }

    Detached detached{t, t->indexes};
    t->indexes = nullptr;
    TableLoader* l = new (mc_alloc0(run, sizeof(TableLoader))) TableLoader();
    l->start(t, sep, s->parallel);

    int64_t import_no = 0, position = 0;
    int64_t loaded = 0;  // the rows of every piece queued
    int64_t cap = 64 * 1024;
    char* scratch = (char*)mc_alloc_size(run, (size_t)cap);
    bool severe = false;
    bool at_end = false;  // the end mark was read
    ErrSlot failure;
    bool failed = false;
    ClientStreamIn streaming;  // the bytes behind the statement are pieces, not a cancel
    try {
        send_last_pos(dbc, &import_no, &position);
        for (;;) {
            int32_t rows = read_stream_len(dbc);
            if (rows == 0) {
                at_end = true;
                break;
            }
            int32_t len = read_stream_len(dbc);
            // The piece grows as its bytes arrive (read_stream_bytes), in
            // the loader's locked pool: a parse task frees it.
            int64_t pcap = 1024;
            char* data = (char*)mc_alloc_size(l->piece_mem, (size_t)pcap);
            try {
                read_stream_bytes(dbc, &data, &pcap, len);
            } catch (...) {
                mc_free(data);
                throw;
            }
            LPice* p = (LPice*)mc_alloc0(l->piece_mem, sizeof(LPice));
            p->rows = rows;
            p->len = len;
            p->data = data;
            l->insert_pice(p);
            loaded += rows;
            TransCtl* ctl = curr_trans();
            if (ctl) ctl->modify_count += rows;
        }
        l->flush();
        l->raise_reported();
    } catch (LMEx& e) {
        severe = e.level > 3;
        failure = ErrSlot();
        failed = true;
        clear_thd_error();
    }
    // Every task has finished here: flush waits for them all.
    l->flush();
    // Invariant 4: the workers' stores are on disk before the commit.
    ErrSlot sync_err;
    bool sync_failed = false;
    try {
        for (int32_t i = 0; i < l->worker_num; i++) l->workers[i].imp->sync_stores();
    } catch (LMEx&) {
        sync_err = ErrSlot();
        sync_failed = true;
        clear_thd_error();
    }
    // Invariant 8: a worker whose batch raised lost rows of its queue, so
    // the load keeps none of the rows in chains of its own and fails; else
    // those chains join the table's now, every worker's, before the
    // indexes are built.
    bool dropped = false;
    for (int32_t i = 0; i < l->worker_num; i++)
        if (l->workers[i].imp->broken()) dropped = true;
    if (dropped && !failed) {
        try {
            lm_raise(3, ERR_NODE_FAILED);
        } catch (LMEx&) {
            failure = ErrSlot();
            failed = true;
            clear_thd_error();
        }
    }
    if (!sync_failed && !dropped && !severe) {
        try {
            for (int32_t i = 0; i < l->worker_num; i++) l->workers[i].imp->attach_stores();
        } catch (LMEx&) {
            sync_err = ErrSlot();
            sync_failed = true;
            clear_thd_error();
        }
    }
    l->destroy();
    l->~TableLoader();
    t->indexes = detached.saved;
    if (failed && !severe && !at_end && dbc->close_req != CLOSE_REQ) {
        // Invariant 5, then the one warning.
        try {
            drain_pieces(dbc, &scratch, &cap);
        } catch (LMEx& e) {
            if (e.level > 3) severe = true;
            clear_thd_error();
        }
    }
    if (sync_failed) {
        // Rows not on disk are never committed: the indexes are built over
        // what the table holds, as after any failed load, and the error raised.
        rebuild_after_failure(t);
        sync_err.restore();
        lm_raise0();
    }
    if (t->indexes) {
        try {
            new_transaction();
            build_indexes_again(t);
        } catch (LMEx&) {
            ErrSlot e;
            rebuild_after_failure(t);
            e.restore();
            throw;
        }
    }
    if (failed) {
        failure.restore();
        if (severe || dropped) lm_raise0();
        send_import_err_info(dbc, nullptr, 0);
        clear_thd_error();
    }
    // Only a load that stored every row moves the position: after a row
    // error the stored rows are no prefix of the stream (the pieces are
    // parsed in parallel), and a position past a missing row would lose it.
    if (!failed) reg_import_pos(import_no, position, loaded);
    int64_t count = refresh_count_after_load(t);
    new_transaction();
    sys_checkpoint();
    reg_sys_trace("LOAD_DATA", "Load finish,table:%s,rownum:%ld", t->head.name, (long)count);
}

}  // namespace bulk
