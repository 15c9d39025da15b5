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
//   flood <node> <n> [size]  posts n sequenced test messages of 1 to 5
//                  buffers to node from 3 threads (each buffer size bytes,
//                  else 57 to 756 by number); "ok <ms>ms <datagram bytes>"
//   rmcping <node> <n>  n multi-node calls of the test operation to node;
//                  "<ns per call>"
//   rfcping <node> <n>  the same with remote function calls
//   rbc <node> <n> [ordered]  one batch of n test calls to node (each
//                  answered with its argument + 1); "<callbacks> <sum>"
//   rbcstall <node> <k>  a batch of k full messages to node, whose handler
//                  prints "RBC STALL" and holds them (up to 120 s): ends
//                  with the node's death; "ok" or the error
//   arrived        "<messages> <order faults> <chain faults>" of the test
//                  messages received so far
//   drops          udp_drop_num (datagrams refused before dispatch)
// An error answers "E<error index>".
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "cluster/rbc.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "cluster/udp.h"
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

// The sequenced test messages ride kind 62 (replica change, whose owner is
// not built: the driver alone handles it). Each buffer: the 24-byte header,
// the posting thread, its message number, the buffer count, the buffer's
// size, then payload bytes of (number + buffer index) to its size. Delivery
// is checked per (sender node, posting thread): numbers 0, 1, 2, ... each
// once.
enum { TEST_KIND = 62, TEST_HEAD = 56, FLOOD_THREADS = 3 };
// The test operations of the round-trip commands (numbers no layer uses).
enum { RFC_OP_PING = 150, RMC_OP_PING = 58 };

void rfc_ping(MsgReader& in, MsgWriter& out, MsgBuff*) { out.put_i4(in.i4() + 1); }
void rmc_ping(MsgBuff*, const uint8_t* p, int32_t len, uint8_t* out, int32_t* alen) {
    int32_t v = len >= 4 ? *(const int32_t*)p : 0;
    v++;
    memcpy(out, &v, 4);
    *alen = 4;
}

// The test batch calls (ids no layer serves): 12 answers its argument's
// word + 1, 13 holds its message.
enum { RBC_ID_ECHO = 12, RBC_ID_STALL = 13 };

int rbc_echo(uint16_t, const uint8_t* a, int n, uint8_t* r) {
    uint32_t v = 0;
    if (n >= 20) memcpy(&v, a + 16, 4);
    v++;
    memcpy(r + 16, &v, 4);
    return 20;
}

int rbc_stall(uint16_t, const uint8_t*, int, uint8_t*) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        printf("RBC STALL\n");
        fflush(stdout);
    }
    for (int i = 0; i < 1200 && !exit_signal; i++) usleep(100 * 1000);
    return 16;
}

struct RbcSum {
    std::atomic<int64_t> calls{0}, sum{0};
};
void rbc_sum_cb(uint16_t, const uint8_t* res, int len, uint16_t, void* ctx) {
    RbcSum* s = (RbcSum*)ctx;
    uint32_t v = 0;
    if (len >= 20) memcpy(&v, res + 16, 4);
    s->calls++;
    s->sum += v;
}

std::mutex arrived_mu;
std::map<uint32_t, uint32_t> next_of;  // (node << 8 | thread) -> next number
int64_t arrived_num, order_faults, chain_faults;

void on_test_msg(MsgBuff* m) {
    uint32_t thread, num, parts;
    memcpy(&thread, m->data() + 24, 4);
    memcpy(&num, m->data() + 28, 4);
    memcpy(&parts, m->data() + 32, 4);
    uint32_t n = 0, bad = 0, size;
    memcpy(&size, m->data() + 36, 4);
    for (MsgBuff* b = m; b; b = b->next, n++) {
        uint32_t bn;
        memcpy(&bn, b->data() + 28, 4);
        const uint8_t* d = b->data();
        if (bn != num || b->head.len != size || size <= TEST_HEAD || d[TEST_HEAD] != (uint8_t)(num + n) ||
            d[size - 1] != (uint8_t)(num + n))
            bad++;
    }
    if (n != parts) bad++;
    {
        std::lock_guard<std::mutex> g(arrived_mu);
        uint32_t& next = next_of[(uint32_t)m->head.src << 8 | (thread & 0xFF)];
        if (num != next) order_faults++;
        next = num + 1;
        arrived_num++;
        chain_faults += bad ? 1 : 0;
    }
    free_udp_buff(m);
}

// Posts one test message; its datagram bytes.
uint64_t post_test_msg(uint16_t node, uint32_t thread, uint32_t num, uint32_t fixed_size) {
    uint32_t parts = 1 + num % 5, size = fixed_size ? fixed_size : TEST_HEAD + 1 + num % 700;
    MsgBuff* first = nullptr;
    MsgBuff** at = &first;
    for (uint32_t i = 0; i < parts; i++) {
        MsgBuff* b = alloc_udp_lbuff(0);
        memset(b->data(), 0, TEST_HEAD);
        memset(b->data() + TEST_HEAD, (uint8_t)(num + i), size - TEST_HEAD);
        b->head.kind = TEST_KIND;
        b->head.len = size;
        memcpy(b->data() + 24, &thread, 4);
        memcpy(b->data() + 28, &num, 4);
        memcpy(b->data() + 32, &parts, 4);
        memcpy(b->data() + 36, &size, 4);
        *at = b;
        at = &b->next;
    }
    udp_post_msg(node, first);
    return (uint64_t)parts * size;
}

std::string run_command(const std::string& line) {
    char cmd[32] = {};
    int a = 0, b = 0, size = 0;
    int n = sscanf(line.c_str(), "%31s %d %d %d", cmd, &a, &b, &size);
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
    if (c == "flood") {
        if (size < 0 || size > max_msg_size || (size > 0 && size <= TEST_HEAD)) return "E-3";
        auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> ts;
        std::atomic<uint64_t> bytes{0};
        for (int t = 0; t < FLOOD_THREADS; t++)
            ts.emplace_back([t, a, b, size, &bytes] {
                uint64_t mine = 0;
                for (int i = t; i < b; i += FLOOD_THREADS)
                    mine += post_test_msg((uint16_t)a, (uint32_t)t, (uint32_t)(i / FLOOD_THREADS), (uint32_t)size);
                bytes += mine;
            });
        for (auto& t : ts) t.join();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        return "ok " + std::to_string(ms) + "ms " + std::to_string(bytes.load());
    }
    if (c == "rmcping" || c == "rfcping") {
        int32_t target = a, v = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < b; i++) {
            if (c == "rmcping") {
                rmc_call(&target, 1, RMC_OP_PING, &v, 4, &v, 4, 4, RMC_STRICT);
            } else {
                MsgWriter w;
                w.begin(46);
                w.put_i4(v);
                MsgBuff* r = rfc_call((uint16_t)target, RFC_OP_PING, w);
                MsgReader in = MsgReader::of(r);
                v = in.i4();
                free_udp_buff(r);
            }
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        if (v != b) return "E-4";
        return std::to_string(b > 0 ? ns / b : 0);
    }
    if (c == "rbc" || c == "rbcstall") {
        RbcCtl ctl(c == "rbc" && n >= 4 && size != 0, false);
        RbcSum got;
        uint8_t arg[RBC_ARG_MAX] = {};
        int len = 20, calls = b;
        if (c == "rbcstall") {
            len = RBC_ARG_MAX;
            calls = b * ((msg_data_size - 256 + 255) / 256);
        }
        for (int i = 0; i < calls; i++) {
            uint32_t v = (uint32_t)i;
            memcpy(arg + 16, &v, 4);
            rbc_add_call(ctl, (uint16_t)a, (RbcID)(c == "rbc" ? RBC_ID_ECHO : RBC_ID_STALL), arg, len,
                         rbc_sum_cb, &got);
        }
        rbc_call_end(ctl);
        if (c == "rbcstall") return "ok";
        return std::to_string(got.calls.load()) + " " + std::to_string(got.sum.load());
    }
    if (c == "arrived") {
        std::lock_guard<std::mutex> g(arrived_mu);
        return std::to_string(arrived_num) + " " + std::to_string(order_faults) + " " + std::to_string(chain_faults);
    }
    if (c == "drops") return std::to_string(__atomic_load_n(&udp_drop_num, __ATOMIC_RELAXED));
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
    set_msg_handler(TEST_KIND, on_test_msg);
    set_rfc_op(RFC_OP_PING, rfc_ping);
    set_rmc_op(RMC_OP_PING, rmc_ping);
    set_rbc_call(RBC_ID_ECHO, rbc_echo);
    set_rbc_call(RBC_ID_STALL, rbc_stall);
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
