// Global locks between two node drivers (real processes on 127.0.0.11 and
// .12, node 1 the master): a lock the non-master node keeps (S, granted
// locally after the first), one it must ask for and give back each time
// (X: a request, a grant and a return), the same X on the master itself
// (direct calls), and a local lock, beside a remote function call's round
// trip.
//   glock_bench [pairs]   (default 20000; the X pairs on node 2 are a tenth)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "tests/support/cluster/harness.h"

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 20000;
    bench_init();
    if (!bench_use_tree_bin()) return 1;
    LoopCluster c;
    c.make(2, {}, "node_dead_delay = 30;\r\n", 30, true);
    if (c.nodes.size() != 2) return 1;
    for (int k = 1; k <= 2; k++) c.start(k);
    for (int k = 1; k <= 2; k++)
        if (!c.wait_text(k, "DRIVER READY", 300)) {
            fprintf(stderr, "%s", c.dump().c_str());
            return 1;
        }
    for (int k = 1; k <= 2; k++) c.command(k, "run");
    auto us = [](const std::string& r) { return (double)atol(r.c_str()) / 1000.0; };
    std::string rfc = c.command(2, "rfcping 1 " + std::to_string(n), 600);
    std::string local = c.command(2, "glocal 6000000000000301 " + std::to_string(n), 600);
    std::string kept = c.command(2, "gbench 1000000000000301 1 " + std::to_string(n), 600);
    std::string asked = c.command(2, "gbench 1000000000000302 2 " + std::to_string(n / 10), 600);
    std::string master = c.command(1, "gbench 1000000000000303 2 " + std::to_string(n), 600);
    printf("RFC round trip, node 2 to 1:        %.2f us\n", us(rfc));
    printf("local lock S, take and release:     %.2f us\n", us(local));
    printf("global S kept by node 2:            %.2f us per pair\n", us(kept));
    printf("global X asked for by node 2:       %.2f us per pair\n", us(asked));
    printf("global X on the master (node 1):    %.2f us per pair\n", us(master));
    return 0;
}
