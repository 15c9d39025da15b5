// Tables: cached open_table by name and by id (object lock taken and given
// back each time) with 1 and 8 threads, and the constraint pass of one
// inserted row with no entry, a unique key, a foreign key and a CHECK of
// two columns (index lookups answered at once, so the figure is the pass
// itself).
//   table_bench [dir]   (default: a temporary directory in the working directory)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "bench/tx_db.h"
#include "catalog/cache.h"
#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "transaction/boot.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

// Lookups answered at once: the pass is measured, not the lets.
int btidx_check_unique(Index*, Record*, int32_t*, int32_t*, int32_t, char) { return 0; }
int btidx_check_fkey(Index*, Record*, int32_t*, int32_t*, int32_t, char) { return 1; }

namespace {

const int64_t RUN_NS = 1000000000;

double run_threads(int n, const std::function<int64_t(std::atomic<bool>&)>& body) {
    std::atomic<int64_t> total{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ths;
    for (int i = 0; i < n; i++)
        ths.emplace_back([&] {
            bench_tx_attach()->schema_id = 5;
            total += body(stop);
        });
    int64_t t0 = bench_now_ns();
    usleep(RUN_NS / 1000);
    stop = true;
    for (auto& th : ths) th.join();
    return (bench_now_ns() - t0) * (double)n / (double)total;  // ns per open per thread
}

// A cached table of id 100 + k named T<k>.
Table* cached_table(int k) {
    std::string name = "T" + std::to_string(k);
    Table* t = alloc_table(1, 5, 100 + k, name.c_str(), true);
    t->field_num = 2;
    t->fields = (Field*)mc_alloc0(t->head.mem, 2 * sizeof(Field));
    t->fields[0].name = (char*)"C0";
    t->fields[1].name = (char*)"C1";
    t->fields[0].type = t->fields[1].type = SysTypeI4;
    cache_add_obj(1, 5, name.c_str(), t);
    return t;
}

double open_ns(int threads, bool by_name) {
    return run_threads(threads, [by_name](std::atomic<bool>& stop) {
        int k = (int)(syscall(SYS_gettid) % 8);
        std::string name = "T" + std::to_string(k);
        int64_t n = 0;
        while (!stop) {
            for (int i = 0; i < 256; i++) {
                Table* t = by_name ? open_table(1, name.c_str(), LOCK_S, -1) : open_table(1, 100 + k, LOCK_S);
                gunlock(table_obj_lock_id(1, t->head.obj_id), LOCK_S);
            }
            n += 256;
        }
        return n;
    });
}

double pass_ns(Table* t) {
    Record* r = (Record*)mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(LMVar));
    r->col_num = 2;
    set_i4(&rec_cells(r)[0], 1);
    set_i4(&rec_cells(r)[1], 2);
    int64_t n = 0, t0 = bench_now_ns();
    while (bench_now_ns() - t0 < RUN_NS) {
        for (int i = 0; i < 1024; i++) check_row_constraints(t, r, nullptr, 'i');
        n += 1024;
    }
    return (bench_now_ns() - t0) / (double)n;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    std::string dir = bench_tx_db_open(argc, argv, "table_bench", 0);
    if (dir.empty()) return 1;
    init_catalog_cache(8192);
    init_table_mgr();
    curr_thd()->schema_id = 5;

    Table* tabs[8];
    for (int k = 0; k < 8; k++) tabs[k] = cached_table(k);
    for (int n : {1, 8}) {
        printf("cached open_table by name, %d thread%s: %.0f ns\n", n, n > 1 ? "s" : "", open_ns(n, true));
        printf("cached open_table by id,   %d thread%s: %.0f ns\n", n, n > 1 ? "s" : "", open_ns(n, false));
    }

    Table* t = tabs[0];
    printf("constraint pass per inserted row, no entry:    %.1f ns\n", pass_ns(t));
    Index* ix = (Index*)mc_alloc0(t->head.mem, sizeof(Index));
    ix->valid = 1;
    ix->key_num = 1;
    ix->keys[0].col_no = 0;
    ix->table = t;
    UKeyCons* u = make_check_ukey(t, "UK", ix);
    publish_constraint(t, &u->head);
    printf("constraint pass per inserted row, unique key:  %.1f ns\n", pass_ns(t));
    unlink_constraint(t, &u->head);
    CheckFKey* fk = (CheckFKey*)mc_alloc0(t->head.mem, sizeof(CheckFKey));
    int32_t cols[] = {1}, refs[] = {0};
    fk->head = {CONS_CHECK_FKEY, 1, 1, 0, (char*)"FK"};
    fk->ref_table_id = 101;
    fk->key_num = 1;
    fk->fk_cols = cols;
    fk->ref_cols = refs;
    fk->ref_index = ix;
    fk->match_type = 'U';
    publish_constraint(t, &fk->head);
    printf("constraint pass per inserted row, foreign key: %.1f ns\n", pass_ns(t));
    unlink_constraint(t, &fk->head);
    // CHECK (c0 IS NOT NULL AND c1 IS NOT NULL), computed by the evaluator.
    CheckCons* ck = make_check_val(t, "unplanned");
    ck->expr = make_bool_and(t->head.mem, make_notnul(t->head.mem, make_field_val_col(t->head.mem, 0, TYPE_I4)),
                             make_notnul(t->head.mem, make_field_val_col(t->head.mem, 1, TYPE_I4)));
    ck->head.valid = 1;
    ck->head.name = (char*)"CK";
    publish_constraint(t, &ck->head);
    printf("constraint pass per inserted row, CHECK:       %.1f ns\n", pass_ns(t));

    bench_tx_db_close(argc, dir);
    return 0;
}
