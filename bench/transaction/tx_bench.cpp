// Transactions: strict commits per second with 1, 8 and 64 threads beside
// the plain fdatasync rate of the same disk, and lock/unlock pairs per second
// uncontended and from 8 threads across the lock table's stripes.
//   tx_bench [dir]   (default: a temporary directory in the working directory)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
#include "catalog/ctl.h"
#include "catalog/mount.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/boot.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"

namespace {

const int64_t RUN_NS = 2000000000;

double fdatasync_rate(const std::string& dir) {
    std::string p = dir + "/sync.bin";
    // A file sized beforehand, as the redo files are: each sync carries data
    // only, no change of the file's size.
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (ftruncate(fd, 64 << 20) != 0 || fsync(fd) != 0) return 0;
    char buf[200] = {};
    int64_t n = 0, off = 0, t0 = bench_now_ns();
    while (bench_now_ns() - t0 < RUN_NS) {
        if (pwrite(fd, buf, sizeof buf, off) != (ssize_t)sizeof buf || fdatasync(fd) != 0) break;
        off += sizeof buf;
        n++;
    }
    double s = (bench_now_ns() - t0) / 1e9;
    close(fd);
    unlink(p.c_str());
    return n / s;
}

// Runs body(i, stop) on n threads for RUN_NS; the operations per second
// summed over the threads (each body returns its count).
double run_threads(int n, const std::function<int64_t(int, std::atomic<bool>&)>& body) {
    std::atomic<int64_t> total{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ths;
    for (int i = 0; i < n; i++)
        ths.emplace_back([&, i] {
            bench_tx_attach();
            total += body(i, stop);
        });
    int64_t t0 = bench_now_ns();
    usleep(RUN_NS / 1000);
    stop = true;
    for (auto& th : ths) th.join();
    return total / ((bench_now_ns() - t0) / 1e9);
}

double commit_rate(int threads) {
    return run_threads(threads, [](int, std::atomic<bool>& stop) {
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
        return n;
    });
}

double lock_rate(int threads) {
    return run_threads(threads, [](int i, std::atomic<bool>& stop) {
        // Identifiers of this thread's own stripe (partition i * 4).
        uint64_t ids[64];
        uint64_t cand = 0x6000000000000000ull;
        for (int k = 0; k < 64; cand++)
            if ((int)(lock_bucket(cand) % (uint32_t)cata_parti_num) == (i * 4) % cata_parti_num) ids[k++] = cand;
        int64_t n = 0;
        while (!stop) {
            uint64_t id = ids[n & 63];
            lock(id, LOCK_X, -1);
            unlock(id, LOCK_X);
            n++;
        }
        return n;
    });
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    std::string dir = bench_tx_db_open(argc, argv, "tx_bench", 256);
    if (dir.empty()) return 1;

    printf("fdatasync of 200 bytes: %.0f /s\n", fdatasync_rate(dir));
    strictly_commit = true;
    for (int n : {1, 8, 64}) printf("strict commits, %2d threads: %.0f /s\n", n, commit_rate(n));
    strictly_commit = false;
    printf("lazy commits,   8 threads: %.0f /s\n", commit_rate(8));
    printf("lock/unlock X, 1 thread: %.0f pairs/s\n", lock_rate(1));
    printf("lock/unlock X, 8 threads, each on its own stripe: %.0f pairs/s\n", lock_rate(8));

    bench_tx_db_close(argc, dir);
    return 0;
}
