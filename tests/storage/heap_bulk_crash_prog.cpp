// Test tooling of the bulk-load crash test: a program that bulk-loads rows
// (short and long) into one heap store inside a transaction, commits, and
// kills itself before any checkpoint; and the same program recovering the
// database as the boot does and reading every row back.
//   heap_bulk_crash_prog work <dir> <rows>     prints "S <store>", then "C"
//   heap_bulk_crash_prog recover <dir> <store> <rows>  prints "OK <rows>" or "BAD ..."
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "catalog/cscan.h"
#include "catalog/ctl.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/block.h"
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

static void say(const std::string& s) {
    std::string line = s + "\n";
    if (write(1, line.data(), line.size()) != (ssize_t)line.size()) _exit(9);
}

[[noreturn]] static void die() {
    raise(SIGKILL);
    for (;;) pause();
}

// Row i: one column whose bytes are a pattern of i; every 50th row is long
// (three blocks and more), the others 40 to 400 bytes.
static int len_of(int i) { return i % 50 == 49 ? 3 * g_blk_size + i : 40 + (i * 37) % 360; }

static std::vector<char> row_of(int i) {
    int len = len_of(i);
    std::vector<char> v((size_t)len + 64, 0);
    uint8_t* p = (uint8_t*)v.data();
    memset(p, 0xFF, 8);
    int data = len - 23;
    p[18] = 0x40 | 0x20;
    p[21] = (uint8_t)(data >> 8);
    p[22] = (uint8_t)data;
    memcpy(p + 23, &i, 4);
    for (int k = 4; k < data; k++) p[23 + k] = (uint8_t)(i + k * 13);
    return v;
}

static void work(const std::string& dir, int rows) {
    mkdir(dir.c_str(), 0700);
    ud::create_in(dir, 1);
    forcibly_checkpoint(true);
    uint32_t g = create_gstore(0x100000060ull, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    Store* s = get_store(sto);
    flush_redo_log(0);
    say("S " + std::to_string(sto));
    if (thd_trans_fn) thd_trans_fn(curr_thd(), true);
    tx_model->begin_trans(false);
    for (int i = 0; i < rows; i++) {
        auto r = row_of(i);
        ROWID out{};
        if (import_heap_row(s, (Row*)r.data(), 10, out, 0) != 0) {
            say("BAD import " + std::to_string(i));
            _exit(0);
        }
    }
    tx_model->commit_trans(curr_trans());
    say("C");
    die();
}

static void recover(const std::string& dir, uint32_t sto, int rows) {
    ud::open_existing(dir);
    if (g_ctl_var.stop_state != CTL_CLOSED) {
        xlog_rollforward(0, 0);
        store_boot_after_redo();
        xlog_rollback();
    }
    clean_repair();
    Store* s = get_store(sto);
    if (!s) {
        say("BAD no store");
        _exit(0);
    }
    std::vector<bool> seen((size_t)rows, false);
    int found = 0;
    for (int16_t b = 0; b <= s->hot_blk_no; b++) {
        Buffer* buf = lock_store_blk(s, b, LOCK_S);
        int n = ((Block*)buf->frame)->tup_num;
        std::vector<bool> piece((size_t)n);
        for (int k = 0; k < n; k++) piece[(size_t)k] = *blk_slot((Block*)buf->frame, k) & SLOT_OVERFLOW;
        unlock_buff(buf, 1, false);
        for (int k = 0; k < n; k++) {
            if (piece[(size_t)k]) continue;
            LMVar v{};
            copy_ai_row(s, b, (short)k, &v);
            const uint8_t* p = (const uint8_t*)var_data(&v);
            int i;
            memcpy(&i, p + 23, 4);
            bool ok = i >= 0 && i < rows && !seen[(size_t)i] && (int)v.len == len_of(i);
            if (ok) {
                auto want = row_of(i);
                ok = memcmp(p + 19, want.data() + 19, (size_t)len_of(i) - 19) == 0;
            }
            if (v.buf) mc_free(v.buf);
            if (!ok) {
                say("BAD row at " + std::to_string(b) + "/" + std::to_string(k));
                _exit(0);
            }
            seen[(size_t)i] = true;
            found++;
        }
    }
    say(found == rows ? "OK " + std::to_string(found) : "BAD " + std::to_string(found) + " rows");
    _exit(0);
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    lm_test_attach_thread(1);
    init_mem_mgr();
    std::string mode = argv[1], dir = argv[2];
    try {
        if (mode == "work") work(dir, atoi(argv[3]));
        if (mode == "recover" && argc > 4) recover(dir, (uint32_t)strtoul(argv[3], nullptr, 10), atoi(argv[4]));
    } catch (LMEx& e) {
        say("BAD error " + std::to_string(e.level) + " " + std::to_string(e.idx));
        _exit(0);
    }
    return 2;
}
