// Undo benchmark: undo items written per second (100-byte items into one
// transaction's undo log, each with its redo record), and roll-forward speed
// (the redo of those writes replayed into the undo tables and blocks, MB of
// redo per second).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "bench/tx_db.h"
#include "catalog/ctl.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

static double secs(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Widening mb before the shift keeps the byte count in 64 bits: 64 becomes 67,108,864, while 2048
// shifted as an int would overflow.
static Tablespace* space(const char* name, const char* path, int kind, int mb) {
    TFile f{(char*)path, -1, (int64_t)mb << 20, 1 << 20};
    return create_tablespace(name, &f, 1, kind);
}

int main(int argc, char** argv) {
    bench_init();
    std::string dir = bench_tx_db_open(argc, argv, "undo_bench", 256);
    if (dir.empty()) return 1;
    // These settings are assigned before the managers below start, so that initialisation already
    // runs with them.
    g_chunk_size = 1 << 20;
    def_file_step_size = 16;
    data_file_append_mode = 1;
    datafile_use_aio = false;
    catalog_write_through = 0;
    g_use_undo_space = 1;
    undo_delay_free = 0;
    def_undo_space_size = 64;
    init_space_mgr();
    init_datafile_mgr();
    init_buff_mgr(512);
    init_lbuff_mgr(4);
    init_buff_io();
    space("UNDO_SYS", "/CATA/UNDO.SYS", SPACE_USYS, 8);
    space("UNDO1", "/CATA/UNDO1.DBF", SPACE_UNDO, 64);
    space("UNDO2", "/CATA/UNDO2.DBF", SPACE_UNDO, 64);
    // Runs after the three spaces above have been created, since it sets up undo on top of them.
    init_undo_spaces();
    const int N = 500000, LEN = 100;
    std::vector<char> item(LEN, 7);
    tx_model->begin_trans(false);
    TransCtl* ctl = curr_trans();
    // Read after begin_trans, so p0 to p1 spans the redo of the item loop and leaves out what
    // starting the transaction logged.
    uint64_t p0 = xlog_put_pos;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < N; i++) {
        UndoItem* it = (UndoItem*)item.data();
        // The buffer is reused for all items, so the header is reset on each pass; the bytes
        // behind it keep the value 7.
        memset(it, 0, sizeof *it);
        it->kind = 120;
        undo_reg_item(ctl, it, LEN);
    }
    double w = secs(t0);
    uint64_t p1 = xlog_put_pos;
    // The flush comes after w is taken and before t1, so neither printed speed includes it.
    flush_redo_log(0);
    printf("undo items written: %d of %d bytes in %.3f s = %.0f items/s\n", N, LEN, w, N / w);
    // Replay: fresh tables, then every record of the range.
    init_undo_spaces();
    auto t1 = std::chrono::steady_clock::now();
    int n = 0;
    // The loop has no step of its own: it relies on read_x moving p, passed by reference, to the
    // next record. A null record ends the replay early.
    for (uint64_t p = p0; p < p1;) {
        void* rec = read_x(1, p);
        if (!rec) break;
        do_redo_item(rec);
        mc_free(rec);
        n++;
    }
    double r = secs(t1);
    double mb = (double)(p1 - p0) / (1 << 20);
    printf("roll-forward: %d records, %.1f MB of redo in %.3f s = %.1f MB/s\n", n, mb, r, mb / r);
    // The transaction stays open through the replay and is cleaned up here, not committed, while
    // the spaces are still open.
    tm_clean_trans(ctl);
    close_all_space();
    bench_tx_db_close(argc, dir);
    return 0;
}
