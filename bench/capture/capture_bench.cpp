// The own-node message post (ns per post, dispatch included) and the share of
// a DDL commit taken by the change-capture acknowledgement (µs: a lazy commit
// of a transaction with one forced DDL item against one without, and the
// send-and-acknowledge round alone).
//   capture_bench [dir]   (default: a temporary directory in the working directory)
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "bench/tx_db.h"
#include "capture/modi.h"
#include "catalog/cache.h"
#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/boot.h"
#include "transaction/redo.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"

namespace {

void take(MsgBuff* m) { free_udp_buff(m); }

double post_ns() {
    set_msg_handler(62, take);
    const int N = 2000000;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < N; i++) {
        MsgBuff* m = alloc_udp_lbuff(0);
        m->head.kind = 62;
        m->head.len = 24;
        udp_post_msg((uint16_t)my_node_id, m);
    }
    return (double)(bench_now_ns() - t0) / N;
}

// Mean µs of n commits; with ddl each transaction first sends one forced item.
double commit_us(bool ddl, int n) {
    int64_t total = 0;
    for (int i = 0; i < n; i++) {
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        if (ddl) modi_send_ddl(10, 1, 1, 0, 77, "DROP TABLE T1", nullptr, true);
        int64_t t0 = bench_now_ns();
        tx_model->commit_trans(ctl);
        total += bench_now_ns() - t0;
        curr_thd()->mem.head.reset(&curr_thd()->mem.head);
    }
    return (double)total / n / 1000.0;
}

double ack_round_us(int n) {
    int64_t total = 0;
    for (int i = 0; i < n; i++) {
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        modi_send_ddl(10, 1, 1, 0, 77, "DROP TABLE T1", nullptr, true);
        int64_t t0 = bench_now_ns();
        send_modify_ctls(ctl, 2, 0);
        wait_modify_finish(ctl);
        total += bench_now_ns() - t0;
        tx_model->commit_trans(ctl);
        curr_thd()->mem.head.reset(&curr_thd()->mem.head);
    }
    return (double)total / n / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    std::string dir = bench_tx_db_open(argc, argv, "capture_bench", 256);
    if (dir.empty()) return 1;
    load_cluster_setups(nullptr);
    init_catalog_cache(1024);
    init_msg_buffs();
    init_trans_proxy(8192, rtran_thd_num);
    init_modi_sender();
    modi_single_node_boot();
    strictly_commit = false;

    printf("own-node post and dispatch: %.1f ns\n", post_ns());
    commit_us(true, 1000);  // warm up
    double plain = commit_us(false, 20000), with = commit_us(true, 20000);
    printf("lazy commit without capture: %.2f us, with one forced DDL item: %.2f us (difference %.2f us)\n", plain,
           with, with - plain);
    printf("commit control sent and acknowledged: %.2f us\n", ack_round_us(20000));

    bench_tx_db_close(argc, dir);
    return 0;
}
