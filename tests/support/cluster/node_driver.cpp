// The cluster node driver: a test program built from the server's own
// libraries that starts as the server does (the same options, the same
// start-up table) up to and including the join, and then, instead of the
// rest of the start, answers test commands. A multi-node server stops after
// joining while the cluster catalog is not built; the driver keeps the node
// in the cluster so that tests can call, stream, kill and rejoin nodes.
//
// Commands are lines written to <work dir>/cmd.fifo; each answer is one line
// on standard output, "R <n> <text>", n counting the commands from 1:
//   run            the cluster counts as running: later handshakes are late
//                  joins; starts the system maintenance thread (node deaths)
//   nodes          "<id>:<state> ..." of the node table
//   load           "<id>:<cpu>/<stores> ..." through multi-node operation 3
//   sessions       the active sessions of every node (operation 4)
//   job <node>     remote call 118 (a job created) to node
//   pipe <node> <mb>  streams mb MiB to node's throughput sink (op 63)
//   deading        deading_num
//   halt           halt_cluster
// An error answers "E<error index>".
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/manager.h"
#include "sql/exec/ft_scan.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "storage/index/ftidx.h"

namespace {

std::string run_command(const std::string& line) {
    char cmd[32] = {};
    int a = 0, b = 0;
    int n = sscanf(line.c_str(), "%31s %d %d", cmd, &a, &b);
    if (n < 1) return "E-1";
    std::string c = cmd;
    if (c == "run") {
        sys_state = 1;
        clu_proc_stage = 2;
        my_proc_stage = 3;
        make_sys_maint_thd();
        return "ok";
    }
    if (c == "nodes") {
        std::string s;
        for (int32_t i = 1; i <= clu_node_num; i++)
            if (clu_nodes[i - 1].node_id == i) s += std::to_string(i) + ":" + std::to_string(clu_nodes[i - 1].state) + " ";
        return s;
    }
    if (c == "load") {
        get_nodes_load();
        std::string s;
        for (int32_t i = 1; i <= clu_node_num; i++)
            if (clu_nodes[i - 1].node_id == i)
                s += std::to_string(i) + ":" + std::to_string(clu_nodes[i - 1].cpu_load) + "/" +
                     std::to_string(clu_nodes[i - 1].store_num) + " ";
        return s;
    }
    if (c == "sessions") return std::to_string(count_active_sessions());
    if (c == "job") {
        rfc_add_job((uint16_t)a, 1, 987654);
        return "ok";
    }
    if (c == "pipe") {
        auto t0 = std::chrono::steady_clock::now();
        RpcPipe* p = rpc_begin((uint16_t)a, RPC_OP_TEST_SEND);
        std::vector<char> chunk(1024, 'd');
        int32_t len = 1024;
        for (int64_t i = 0; i < (int64_t)b * 1024; i++) {
            rpc_send(p, &len, 4);
            rpc_send(p, chunk.data(), len);
        }
        int32_t end = 0;
        rpc_send(p, &end, 4);
        rpc_stop(p);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        return "ok " + std::to_string(ms) + "ms";
    }
    if (c == "deading") return std::to_string(__atomic_load_n(&deading_num, __ATOMIC_ACQUIRE));
    if (c == "halt") {
        halt_cluster(false, false);
        return "ok";
    }
    return "E-2";
}

}  // namespace

int main(int argc, char** argv) {
    set_idx_let_ops(&btidx_let_ops);
    set_ft_let_ops(&ftidx_let_ops);
    lm_prepare(argc, argv);
    std::string fifo = std::string(work_dir) + "/cmd.fifo";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        printf("cannot make %s: %s\n", fifo.c_str(), strerror(errno));
        return 3;
    }
    try {
        boot_system_until(install_dir, work_dir, "join_cluster");
    } catch (const LMEx&) {
        printf("DRIVER START FAILED E%d\n", curr_thd() ? curr_thd()->err_index : -1);
        fflush(stdout);
        sys_exit(3);
    }
    // A stop asked of this node (a cluster halt) ends the driver with the
    // status the server would leave with.
    std::thread([] {
        while (!exit_signal) usleep(20 * 1000);
        printf("DRIVER STOP %d\n", exit_state);
        fflush(stdout);
        sys_exit(exit_state);
    }).detach();
    printf("DRIVER READY\n");
    fflush(stdout);
    int seq = 0;
    for (;;) {
        FILE* f = fopen(fifo.c_str(), "r");
        if (!f) {
            usleep(10000);
            continue;
        }
        char line[256];
        while (fgets(line, sizeof line, f)) {
            seq++;
            std::string answer;
            try {
                answer = run_command(line);
            } catch (const LMEx&) {
                answer = "E" + std::to_string(curr_thd() ? curr_thd()->err_index : -1);
            }
            printf("R %d %s\n", seq, answer.c_str());
            fflush(stdout);
        }
        fclose(f);
    }
}
