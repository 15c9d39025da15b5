// The global-timestamp model beside the local-timestamp one: strict commits
// per second with 1, 8 and 64 threads under each model, and the cost of one
// visibility test for a repeatable-read reader: an id below the clock-check
// id, an id judged by its clock read through the commit-log cache, and the
// local-timestamp model's snapshot bitmap.
//   gts_bench [dir]   (default: a temporary directory in the working directory)
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "bench/tx_db.h"
#include "runtime/config.h"
#include "runtime/thd.h"
#include "transaction/gts.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

void init_pesudo_clock_system();

namespace {

const int64_t RUN_NS = 2000000000;

void use_model(int m) {
    transaction_model = m;
    init_trans_model();
}

double commit_rate(int threads) {
    std::atomic<int64_t> total{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ths;
    for (int i = 0; i < threads; i++)
        ths.emplace_back([&] {
            bench_tx_attach();
            curr_thd()->dbc = (DBC*)1;  // a session: strict as strictly_commit says
            char body[100] = {};
            uint16_t type = 200;
            memcpy(body, &type, 2);
            int64_t n = 0;
            while (!stop) {
                tx_model->begin_trans(false);
                reg_redo_item(body, sizeof body);
                tx_model->commit_trans(curr_trans());
                n++;
            }
            total += n;
        });
    int64_t t0 = bench_now_ns();
    usleep(RUN_NS / 1000);
    stop = true;
    for (auto& th : ths) th.join();
    return total / ((bench_now_ns() - t0) / 1e9);
}

// Ids of n committed read-only transactions.
std::vector<uint64_t> commit_ids(int n) {
    std::vector<uint64_t> ids;
    for (int i = 0; i < n; i++) {
        TransCtl* c = take_trans_ctl();
        tx_model->init_trans(c, true);
        ids.push_back(c->l_tid);
        tx_model->commit_trans(c);
        give_trans_ctl(c);
    }
    return ids;
}

// Nanoseconds per is_visible_trans of the ids, by the calling thread's
// repeatable-read transaction.
double visible_ns(const std::vector<uint64_t>& ids) {
    TransCtl* me = curr_thd()->own_trans;
    me->iso_level = 2;
    tx_model->begin_trans(true);
    int64_t seen = 0, calls = 0, t0 = bench_now_ns();
    while (bench_now_ns() - t0 < RUN_NS / 4) {
        for (uint64_t id : ids) seen += tx_model->is_visible_trans(id);
        calls += (int64_t)ids.size();
    }
    double ns = (double)(bench_now_ns() - t0) / (double)calls;
    tx_model->commit_trans(me);
    me->iso_level = 1;
    if (seen == 0) printf("(no id was visible)\n");
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    translog_file_size = 64;
    std::string dir = bench_tx_db_open(argc, argv, "gts_bench", 256);
    if (dir.empty()) return 1;
    create_txlog_file();
    init_pesudo_clock_system();
    init_global_clock_check_tid(next_trans_id());
    init_eliminate_check_tid(next_trans_id());

    strictly_commit = true;
    for (int m : {1, 2}) {
        use_model(m);
        for (int n : {1, 8, 64}) printf("model %d, strict commits, %2d threads: %.0f /s\n", m, n, commit_rate(n));
    }

    use_model(2);
    std::vector<uint64_t> ids = commit_ids(4000);
    printf("model 2, is_visible_trans through the commit-log cache: %.1f ns\n", visible_ns(ids));
    init_global_clock_check_tid(ids.back() + 1);
    printf("model 2, is_visible_trans below the clock-check id: %.1f ns\n", visible_ns(ids));
    use_model(1);
    // An older transaction still active makes the reader's snapshot span the
    // ids, so each test reads the snapshot bitmap.
    TransCtl* old = take_trans_ctl();
    tx_model->init_trans(old, true);
    ids = commit_ids(4000);
    printf("model 1, is_visible_trans by the snapshot bitmap: %.1f ns\n", visible_ns(ids));

    tx_model->commit_trans(old);
    give_trans_ctl(old);
    close_txlog_file();
    bench_tx_db_close(argc, dir);
    return 0;
}
