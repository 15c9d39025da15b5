// The own-node message post (ns per post, dispatch included) and the share of
// a DDL commit taken by the change-capture acknowledgement (µs: a lazy commit
// of a transaction with one forced DDL item against one without, and the
// send-and-acknowledge round alone). Then, with the change-log service
// started: a commit of one captured row insert against a commit without
// capture, the writer's throughput into the files, and the reader's and the
// SQL rendering's records per second over what was written.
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
#include "capture/modi_log.h"
#include "capture/modi_read.h"
#include "capture/modi_sql.h"
#include "catalog/cscan.h"
#include "catalog/table.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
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

TType t_int{0, "INTEGER", 0, TYPE_I4, 4, 0}, t_char{0, "CHAR", 0, TYPE_CHAR, -1, 0};
Field fields[2];
int32_t key[1] = {0};
Table table;

struct Row {
    Record rec;
    LMVar v[2];
};

void set_bytes(LMVar* v, const void* p, uint32_t n) {
    memset(v, 0, sizeof *v);
    v->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    v->len = n;
    v->value.ptr = (void*)p;
}

// Mean µs of n single-row commits; with capture each sends its row item.
double row_commit_us(bool capture, int n) {
    Row r{};
    r.rec.col_num = 2;
    set_bytes(&r.v[1], "some row text of forty bytes, or nearly", 40);
    int64_t total = 0;
    for (int i = 0; i < n; i++) {
        set_bytes(&r.v[0], &i, 4);
        int64_t t0 = bench_now_ns();
        tx_model->begin_trans(false);
        TransCtl* ctl = curr_trans();
        ROWID rid{{(uint64_t)i, 0}};
        if (capture) modi_send_insert(&table, rid, &r.rec);
        tx_model->commit_trans(ctl);
        total += bench_now_ns() - t0;
        curr_thd()->mem.head.reset(&curr_thd()->mem.head);
    }
    return (double)total / n / 1000.0;
}

// Records of one partition readable now, read to the end; records per second.
double read_rate(int db, int parti, int64_t* count) {
    ModiReader rd(db, (uint32_t)parti, 0, 0);
    int64_t n = 0, t0 = bench_now_ns();
    while (ModiData* d = rd.read_item(false)) {
        mc_free(d);
        n++;
    }
    *count = n;
    return n * 1e9 / (double)(bench_now_ns() - t0 + 1);
}

double render_rate(int db, int parti) {
    char* names[2] = {(char*)"ID", (char*)"NAME"};
    ModiMeta meta{};
    meta.name = (char*)"T";
    meta.col_num = 2;
    meta.col_names = names;
    ModiReader rd(db, (uint32_t)parti, 0, 0);
    int64_t n = 0, t0 = bench_now_ns();
    while (ModiData* d = rd.read_item(false)) {
        if (d->h.action == 1) {
            ModiSql q = modi_render(&meta, 1, d->dat(), d->h.dat_len, false);
            mc_free(q.sql);
            n++;
        }
        mc_free(d);
        if (n % 1000 == 0) curr_thd()->mem.head.reset(&curr_thd()->mem.head);
    }
    return n * 1e9 / (double)(bench_now_ns() - t0 + 1);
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

    // The change-log service: one partition, so that every row lands in it.
    modify_log_parti_num = 1;
    open_modify_logs();
    fields[0].name = (char*)"ID";
    fields[0].type = &t_int;
    fields[1].name = (char*)"NAME";
    fields[1].type = &t_char;
    fields[1].varying = 1;
    table.head.name = (char*)"T";
    table.head.db_id = 9;
    table.head.obj_id = 900;
    table.field_num = 2;
    table.fields = fields;
    table.modify_key_num = 1;
    table.modify_key = key;
    const int ROWS = 50000;
    row_commit_us(true, 1000);  // warm up (opens the log)
    double off = row_commit_us(false, ROWS), on = row_commit_us(true, ROWS);
    printf("single-row commit without capture: %.2f us, with a captured insert: %.2f us\n", off, on);
    int64_t t0 = bench_now_ns();
    int64_t n = 0;
    while (bench_now_ns() - t0 < 60000000000ll) {  // the writer drains its queue
        ModiReader probe(9, 0, 0, 0);
        for (n = 0; ModiData* d = probe.read_item(false); n++) mc_free(d);
        if (n >= ROWS + 1000) break;
        usleep(100000);
    }
    int64_t count = 0;
    double rate = read_rate(9, 0, &count);
    printf("reader: %.0f records/s over %lld records\n", rate, (long long)count);
    printf("reader and SQL rendering: %.0f records/s\n", render_rate(9, 0));

    bench_tx_db_close(argc, dir);
    return 0;
}
