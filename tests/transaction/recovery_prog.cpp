// Test tooling for the recovery tests: a program whose transactions create
// global stores (each with its kind-103 undo item) and commit or not, and
// that kills itself with SIGKILL at a chosen point; and the same program
// recovering the database the way the boot does.
//   recovery_prog work <dir> <point> <commits>
//     prints "C <gstore> <key>" per returned strict commit and
//     "U <gstore> <key>" per store of a transaction left open, then at
//     <point> kills itself:
//       open     an unfinished transaction's work is on disk
//       grown    the same, the undo spaces grown after the start's checkpoint
//       strict   right after a strict commit returns
//       group    a group whose end record never reached the disk
//       applier  a record that nothing can apply
//       noapplier a record of a kind whose applier is not linked
//       undo     an unfinished transaction whose undo action fails
//       many     10,300 replayed commits, then an open transaction
//       heads    heads 2, 510 and 255 in the used list in that order (it
//                crosses head block 1 twice), each naming a transaction
//       unreset  the last commit's record reached the disk, killed before
//                its undo head stopped naming the transaction
//       heap     heap rows: committed inserts (long rows cut into pieces),
//                a growing update, a delete and a row moving its tail into
//                a chain, a global store created and dropped ("D"); then an
//                open transaction inserting, updating, deleting and making
//                a global store; prints "H <rowpos> <sum>" per row that must
//                read so after recovery and "X <rowpos> 0" per row that
//                must be gone (rowpos: local store << 32 | block << 16 | slot)
//       recid    three record ids handed out (each logged as a type-82
//                record, the control file never saved after them); prints
//                "I <id> 0" per id
//       rownum   a committed heap store of three rows, then a transaction
//                inserting two more killed inside its commit after its new
//                row count was logged; prints "N <store> 3"
//       ahead    killed while a local store's creation has its record
//                registered and durable and its control image not written
//                (control images not written through), after a checkpoint
//                another thread took meanwhile; prints "N <store> 0"
//   recovery_prog recover <dir> [die[=N] | settled | format B | recid | lenient] <gstore> <key> ...
//                 [nums <store> ...] [rows <rowpos> ...]
//     rolls forward and back, then prints "G <gstore> 1|0" (the store lives
//     or not), "N <store> <count>" (the local store's row count) and
//     "R <rowpos> <sum>" (the row's checksum, 0 when it is gone)
//     and, with recid, "I <id> 0" for the next record id handed out
//     (lenient: exit_when_redo_err off),
//     and stops cleanly. Killed instead: with die, when the rollback is about
//     to undo its (N+1)th item (first N undone, their redo and every block
//     on disk); with settled, once the rollback has ended; with format B,
//     while the undo tables are formatted, head block B (and only it of the
//     formatting's blocks not yet written) on disk.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/cscan.h"
#include "catalog/ctl.h"
#include "catalog/id.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/support/test_thd.h"
#include "tests/transaction/undo_support.h"
#include "transaction/boot.h"
#include "transaction/checkpoint.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/lmvar.h"

void store_boot_after_redo();
void store_boot_ov();
extern void (*undo_apply_hook)(UndoItem* item);
extern void (*undo_format_hook)(int32_t blk);

static void say(const char* tag, uint64_t a, uint64_t b) {
    char line[96];
    int n = snprintf(line, sizeof line, "%s %llu %llu\n", tag, (unsigned long long)a, (unsigned long long)b);
    if (write(1, line, (size_t)n) != n) _exit(9);
}

static uint64_t next_key = 100;

// One transaction creating one global store; returns its number.
static uint32_t new_store(bool commit) {
    tx_model->begin_trans(false);
    uint64_t key = next_key++;
    uint32_t n = create_gstore(key, 1, STYPE_ROWS, 0, 0);
    undo_reg_new_gstos(n, key, true);
    if (commit) {
        tx_model->commit_trans(curr_trans());
        say("C", n, key);
    } else {
        flush_redo_log(0);
        say("U", n, key);
    }
    return n;
}

// ---- heap rows ----

// A one-column heap row of len data bytes, a pattern of seed.
static Row* text_row(int len, int seed, Record*& rec) {
    rec = make_record(curr_mem(), 1);
    char* d = (char*)mc_alloc(curr_mem(), (uint32_t)len + 1);
    for (int i = 0; i < len; i++) d[i] = (char)('a' + (seed * 7 + i) % 26);
    LMVar* c = rec_cells(rec);
    c->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    c->len = (uint32_t)len;
    c->value.ptr = d;
    c->flags2 = CELL_CHANGED;
    return make_heap_row(curr_mem(), rec, false);
}

// FNV-1a over a row image's body up to its own length (the prefix holds
// version stamps; the deleted, overflow and compressed bits are the
// store's, not the row's).
static uint64_t body_sum(const Row* r) {
    uint64_t h = 1469598103934665603ull;
    const uint8_t* p = (const uint8_t*)r + ROW_PREFIX;
    int n = row_len(r) - ROW_PREFIX;
    for (int i = 0; i < n; i++) h = (h ^ (i == 0 ? p[0] & ~0x0D : p[i])) * 1099511628211ull;
    return h ? h : 1;
}
static uint64_t expect_sum(int len, int seed) {
    Record* rec;
    return body_sum(text_row(len, seed, rec));
}

static Store* heap_store(uint32_t g) {
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    return get_store(sto);
}

static uint64_t put_row(Store* s, int len, int seed) {
    Record* rec;
    Row* r = text_row(len, seed, rec);
    ROWID out;
    if (insert_heap_row(s, r, 0, out, 0) != 0) _exit(8);
    return (uint64_t)s->store_no << 32 | (out.w[0] & 0xFFFFFFFFu);
}
static void change_row(Store* s, uint64_t pos, int len, int seed) {
    Record* rec;
    text_row(len, seed, rec);
    if (update_heap_row(s, pos_blk(pos), pos_slot(pos), rec, 0) != 0) _exit(8);
}

static void heap_work() {
    init_ov_mgr();
    tx_model->begin_trans(false);
    uint64_t key = next_key++;
    uint32_t g = create_gstore(key, 1, STYPE_ROWS, 0, 0);
    undo_reg_new_gstos(g, key, true);
    Store* s = heap_store(g);
    uint64_t a = put_row(s, 100, 1), b = put_row(s, 12000, 2), c = put_row(s, 200, 3), d = put_row(s, 300, 4);
    for (int i = 0; i < 8; i++) put_row(s, 900, 20 + i);  // fills c's block
    tx_model->commit_trans(curr_trans());
    say("C", g, key);
    tx_model->begin_trans(false);
    change_row(s, c, 7000, 5);  // grows past its block: the tail goes to a chain
    if (delete_heap_row(s, pos_blk(d), pos_slot(d), 0) != 0) _exit(8);
    uint64_t f = put_row(s, 20000, 6);
    tx_model->commit_trans(curr_trans());
    // A global store created and dropped by committed transactions.
    tx_model->begin_trans(false);
    uint64_t gone_key = next_key++;
    uint32_t gone = create_gstore(gone_key, 1, STYPE_ROWS, 0, 0);
    undo_reg_new_gstos(gone, gone_key, true);
    tx_model->commit_trans(curr_trans());
    tx_model->begin_trans(false);
    drop_gstores(gone, gone_key);
    tx_model->commit_trans(curr_trans());
    say("D", gone, gone_key);
    // Left open: an insert, a growing update, a delete, a shrinking update.
    tx_model->begin_trans(false);
    uint64_t e = put_row(s, 9000, 7);
    change_row(s, a, 4000, 8);
    if (delete_heap_row(s, pos_blk(b), pos_slot(b), 0) != 0) _exit(8);
    change_row(s, f, 100, 9);
    new_store(false);  // and a global store of the open transaction
    flush_redo_log(0);
    say("H", a, expect_sum(100, 1));
    say("H", b, expect_sum(12000, 2));
    say("H", c, expect_sum(7000, 5));
    say("X", d, 0);
    say("H", f, expect_sum(20000, 6));
    say("X", e, 0);
}

// A committed heap store of three rows, then a transaction inserting two
// more killed inside its commit: its new row count logged (record 77), its
// commit record never written. Prints "N <store> 3", the count recovery
// must leave.
static void rownum_work() {
    init_ov_mgr();
    tx_model->begin_trans(false);
    uint64_t key = next_key++;
    uint32_t g = create_gstore(key, 1, STYPE_ROWS, 0, 0);
    undo_reg_new_gstos(g, key, true);
    Store* s = heap_store(g);
    for (int i = 0; i < 3; i++) put_row(s, 100, i);
    tx_model->commit_trans(curr_trans());
    say("C", g, key);
    tx_model->begin_trans(false);
    put_row(s, 100, 7);
    put_row(s, 100, 8);
    row_nums_commit(curr_trans());
    flush_redo_log(0);
    say("N", s->store_no, 3);
}

[[noreturn]] static void die();

// The checkpoint of the ahead point: run by a thread of its own (the
// writer holds the system-space mutex, which a checkpoint's release of
// dropped stores takes) and waited for until its position is saved; then
// the redo is made durable and the program killed, the store's control
// image never written.
static void* ahead_ckpt(void*) {
    lm_test_attach_thread(2);
    forcibly_checkpoint(true);
    return nullptr;
}
static void ckpt_while_ahead(uint64_t pos) {
    if (!pos) return;
    uint64_t at = pos;
    void* rec = read_x(1, at);
    uint16_t type = 0;
    uint32_t store_no = 0;
    if (rec) {
        memcpy(&type, rec, 2);
        memcpy(&store_no, (const char*)rec + 96, 4);  // the new store's image
    }
    if (type != 11) return;
    uint64_t before = g_ctl_var.chkpt_xpos;
    pthread_t t;
    if (pthread_create(&t, nullptr, ahead_ckpt, nullptr) != 0) _exit(7);
    for (int ms = 0; __atomic_load_n(&g_ctl_var.chkpt_xpos, __ATOMIC_SEQ_CST) == before; ms++) {
        if (ms > 30000) _exit(7);
        usleep(1000);
    }
    flush_redo_log(0);
    say("N", store_no, 0);
    die();
}

static void ahead_work() {
    init_ov_mgr();
    catalog_write_through = 0;  // control images reach the disk by the flushes only
    change_ahead_hook = ckpt_while_ahead;
    tx_model->begin_trans(false);
    create_gstore(next_key++, 1, STYPE_ROWS, 0, 0);
    _exit(7);  // no store creation was held ahead of its block
}

[[noreturn]] static void die() {
    fflush(stdout);
    raise(SIGKILL);
    for (;;) pause();
}

static void work(const std::string& point, int commits) {
    curr_thd()->dbc = (DBC*)1;  // a session: strict commit as strictly_commit says
    strictly_commit = true;
    forcibly_checkpoint(true);
    // grown: as open, every free undo unit taken after the checkpoint until
    // the undo spaces grow, so that the replay knows the units and clears
    // the block of each reset head's unit as it goes (the slot's
    // transactions all write in one block).
    if (point == "grown") {
        UndoUnit u;
        for (int32_t before = undo_unit_num; undo_unit_num == before;) alloc_undo_unit(0, &u);
    }
    // unreset: the last of the commits is the one killed before its reset.
    for (int i = 0; i < commits - (point == "unreset"); i++) new_store(true);
    if (point == "strict") die();
    if (point == "heap") {
        heap_work();
        die();
    }
    if (point == "rownum") {
        rownum_work();
        die();
    }
    if (point == "ahead") {
        ahead_work();
        die();
    }
    if (point == "recid") {
        for (int i = 0; i < 3; i++) say("I", (uint64_t)alloc_rec_id(), 0);
        flush_redo_log(0);
        die();
    }
    if (point == "many") {
        // Begin and commit records of transactions without undo, past the
        // ring of the last 10,240 replayed commits.
        strictly_commit = false;
        for (int i = 0; i < 10300; i++) {
            tx_model->begin_trans(false);
            tx_model->commit_trans(curr_trans());
        }
    }
    if (point == "group") {
        uint8_t mark[24] = {};
        uint16_t type = 84;
        memcpy(mark, &type, 2);
        uint32_t total = 4096;
        memcpy(mark + 20, &total, 4);
        reg_redo_item(mark, sizeof mark);
        uint8_t rec[40] = {};
        type = 19;  // heap records: nothing here could apply them
        memcpy(rec, &type, 2);
        reg_redo_item(rec, sizeof rec);
        flush_redo_log(0);
        die();
    }
    if (point == "applier" || point == "noapplier") {
        uint8_t rec[40] = {};
        uint16_t type = point == "applier" ? 19 : 55;  // 55: R-tree lets, not linked here
        memcpy(rec, &type, 2);
        reg_redo_item(rec, sizeof rec);
        flush_redo_log(0);
        die();
    }
    if (point == "heads") {
        // The free list hands out 2, 255, 510; 2 freed goes out again.
        UndoUnit u;
        int32_t h[4];
        for (int i = 0; i < 4; i++) {
            if (i == 3) free_undo_head(h[0]);
            alloc_undo_unit(0, &u);
            h[i] = alloc_undo_head(900 + (uint64_t)i, 1, 900 + (uint64_t)i, u.unit_no);
        }
        if (h[1] != 255 || h[2] != 510 || h[3] != 2) _exit(8);
        flush_redo_log(0);
        die();
    }
    if (point == "unreset") {
        tx_model->begin_trans(false);
        uint64_t key = next_key++;
        uint32_t n = create_gstore(key, 1, STYPE_ROWS, 0, 0);
        undo_reg_new_gstos(n, key, true);
        xlog_reg_trans_commit(curr_trans(), true);
        say("C", n, key);
        die();
    }
    if (point == "undo") {
        tx_model->begin_trans(false);
        UndoItem it = {};
        it.kind = UNDO_HEAP_INSERT;  // its action is not linked here
        undo_reg_item(curr_trans(), &it, sizeof it);
        flush_redo_log(0);
        say("U", 0, 0);
        die();
    }
    // open, many: a transaction whose work is on disk, never finished.
    new_store(false);
    die();
}

static int undo_left;  // items the rollback may still undo
static void kill_on_undo(UndoItem* item) {
    if (undo_left-- == 0) {
        flush_redo_log(0);
        flush_all_buffs();
        die();
    }
    undo_apply_kind(item);
}

static int32_t format_stop = -1;
static void kill_in_format(int32_t blk) {
    if (blk != format_stop) return;
    Buffer* b = lock_space_buff(undo_sys_id, blk, LOCK_X, 0);
    unlock_buff_wt(b, 0);
    die();
}

static void recover(int argc, char** argv, int first) {
    std::string dir = argv[2];
    ud::open_existing(dir);
    int i = first;
    bool settled = false, recid = false, proxied = false;
    // proxied: every unfinished transaction, a root here, has a proxy on
    // another node that committed and told this node so (remote call 15).
    if (i < argc && strcmp(argv[i], "proxied") == 0) {
        proxied = true;
        i++;
    }
    if (i < argc && strncmp(argv[i], "die", 3) == 0) {
        undo_apply_hook = kill_on_undo;
        undo_left = argv[i][3] == '=' ? atoi(argv[i] + 4) : 0;
        i++;
    } else if (i < argc && strcmp(argv[i], "lenient") == 0) {
        exit_when_redo_err = false;
        i++;
    } else if (i < argc && strcmp(argv[i], "recid") == 0) {
        recid = true;
        i++;
    } else if (i < argc && strcmp(argv[i], "settled") == 0) {
        settled = true;
        i++;
    } else if (i + 1 < argc && strcmp(argv[i], "format") == 0) {
        format_stop = atoi(argv[i + 1]);
        undo_format_hook = kill_in_format;
        i += 2;
    }
    if (g_ctl_var.stop_state != CTL_CLOSED) {
        xlog_rollforward(0, 0);
        store_boot_after_redo();
        if (proxied) {
            RepairEntry* v = nullptr;
            int32_t n = load_uncommited_trans(&v);
            for (int32_t k = 0; k < n; k++) set_mtrans_commit(v[k].root_tid);
            if (v) mc_free(v);
        }
        xlog_rollback();
    }
    if (settled) die();
    clean_repair();
    store_boot_ov();
    if (recid) say("I", (uint64_t)alloc_rec_id(), 0);
    for (; i + 1 < argc && strcmp(argv[i], "rows") != 0 && strcmp(argv[i], "nums") != 0; i += 2) {
        uint32_t n = (uint32_t)strtoul(argv[i], nullptr, 10);
        uint64_t key = strtoull(argv[i + 1], nullptr, 10);
        GStore g;
        bool live = cache_get_gstore(n, g) && gs_copy_num(g) > 0 && g.obj_key == key;
        say("G", n, live ? 1 : 0);
    }
    if (i < argc && strcmp(argv[i], "nums") == 0)
        for (i++; i < argc && strcmp(argv[i], "rows") != 0; i++) {
            uint32_t n = (uint32_t)strtoul(argv[i], nullptr, 10);
            Store* s = get_store(n);
            say("N", n, s ? (uint64_t)(int64_t)s->row_num : ~0ull);
        }
    if (i < argc && strcmp(argv[i], "rows") == 0) i++;
    for (; i < argc; i++) {
        uint64_t pos = strtoull(argv[i], nullptr, 10);
        Store* s = get_store(pos_store(pos));
        uint64_t sum = 0;
        if (s) {
            LMVar v{};
            copy_ai_row(s, pos_blk(pos), pos_slot(pos), &v);
            Row* r = (Row*)var_data(&v);
            if (!var_is_null(&v) && !(row_flags(r) & ROW_DELETED)) sum = body_sum(r);
        }
        say("R", pos, sum);
    }
    ud::format_undo();
    flush_all_buffs();
    forcibly_checkpoint(true);
    close_redo_log();
    fflush(stdout);
    _exit(0);
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    lm_test_attach_thread(1);
    init_mem_mgr();
    std::string mode = argv[1], dir = argv[2];
    if (mode == "work") {
        mkdir(dir.c_str(), 0700);
        ud::create_in(dir, 1);
        work(argc > 3 ? argv[3] : "open", argc > 4 ? atoi(argv[4]) : 3);
    }
    if (mode == "recover") recover(argc, argv, 3);
    return 2;
}
