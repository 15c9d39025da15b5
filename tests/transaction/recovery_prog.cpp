// Test tooling for the recovery tests: a program whose transactions create
// global stores (each with its kind-103 undo item) and commit or not, and
// that kills itself with SIGKILL at a chosen point; and the same program
// recovering the database the way the boot does.
//   recovery_prog work <dir> <point> <commits>
//     prints "C <gstore> <key>" per returned strict commit and
//     "U <gstore> <key>" per store of a transaction left open, then at
//     <point> kills itself:
//       open     an unfinished transaction's work is on disk
//       strict   right after a strict commit returns
//       group    a group whose end record never reached the disk
//       applier  a record that nothing can apply
//       undo     an unfinished transaction whose undo action fails
//       many     10,300 replayed commits, then an open transaction
//   recovery_prog recover <dir> [die] <gstore> <key> ...
//     rolls forward and back (with die: killed during the rollback), then
//     prints "G <gstore> 1|0" (the store lives or not) and stops cleanly.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/store.h"
#include "tests/support/test_thd.h"
#include "tests/transaction/undo_support.h"
#include "transaction/boot.h"
#include "transaction/checkpoint.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

void store_boot_after_redo();
extern void (*undo_apply_hook)(UndoItem* item);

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

[[noreturn]] static void die() {
    fflush(stdout);
    raise(SIGKILL);
    for (;;) pause();
}

static void work(const std::string& point, int commits) {
    curr_thd()->dbc = (DBC*)1;  // a session: strict commit as strictly_commit says
    strictly_commit = true;
    forcibly_checkpoint(true);
    for (int i = 0; i < commits; i++) new_store(true);
    if (point == "strict") die();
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
    if (point == "applier") {
        uint8_t rec[40] = {};
        uint16_t type = 19;
        memcpy(rec, &type, 2);
        reg_redo_item(rec, sizeof rec);
        flush_redo_log(0);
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

static void kill_on_undo(UndoItem*) { die(); }

static void recover(int argc, char** argv, int first) {
    std::string dir = argv[2];
    ud::open_existing(dir);
    int i = first;
    if (i < argc && strcmp(argv[i], "die") == 0) {
        undo_apply_hook = kill_on_undo;
        i++;
    }
    if (g_ctl_var.stop_state != CTL_CLOSED) {
        xlog_rollforward(0, 0);
        store_boot_after_redo();
        xlog_rollback();
    }
    clean_repair();
    for (; i + 1 < argc; i += 2) {
        uint32_t n = (uint32_t)strtoul(argv[i], nullptr, 10);
        uint64_t key = strtoull(argv[i + 1], nullptr, 10);
        GStore g;
        bool live = cache_get_gstore(n, g) && gs_copy_num(g) > 0 && g.obj_key == key;
        say("G", n, live ? 1 : 0);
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
