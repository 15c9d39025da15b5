// The cluster node driver: a test program built from the server's own
// libraries that starts as the server does (the same options, the same
// start-up table) up to and including the join, and then, instead of the
// rest of the start, answers test commands. The driver keeps the node in
// the cluster without a catalog of its own, so that tests can call, stream,
// kill and rejoin nodes.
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
//   glock <slot> <hex id> <mode> <ms> [<hex id2>]  a holder thread (with a
//                  transaction of its own) takes the global lock with that
//                  time-out (-1 none) and keeps it; with id2 it then waits
//                  for gnext and takes id2 too; answers at once
//   gnext <slot>   lets the holder go on to its second lock
//   glocked <slot> the holder's result: "wait", the glock result ("<r>
//                  held" while it waits for gnext), or "E<error index>"
//                  (its transaction was then rolled back)
//   gunlock <slot> the holder ends its transaction and its thread
//   gmaster <hex id>  this node's master-table record: "<node>=<modes> ...
//                  w<node>:<mode> ..."
//   gdlcheck       one deadlock reporting pass; on the active master also
//                  one detection pass
//   gbench <hex id> <mode> <n>  n global locks taken and released in turn
//                  by the command thread; "<ns per pair>"
//   glocal <hex id> <n>  the same with the local lock in S
//   drops          udp_drop_num (datagrams refused before dispatch)
//   normc          this node's multi-node call dispatcher is removed: a
//                  call that includes this node (a join announcement) is
//                  refused before anything is sent; "ok"
//   holdpe         this node's rebuild of its processing-element table
//                  (multi-node operation 0) prints "PE HELD" and never
//                  answers (up to 120 s): a caller's wait ends only with
//                  this node's death; "ok"
// Transactions across nodes (ids in decimal):
//   troot <node>   begins a root transaction on a block of its own, with a
//                  stub for node; "<id>"
//   tproxy <root node> <id>  makes (or touches) this node's proxy of that
//                  root, counting its commits and rollbacks; "ok"
//   thas <root node> <id>  "1" when this node holds that proxy, else "0"
//   tseen          "<proxy commits> <proxy rollbacks>" so far
//   tcommit <id>, trollback <id>  commits, or rolls back and ends, the root
//   tctl <node> <id> <action>  posts control action for id to node
//   tkill <node> <id>  kills root id of node (remote call 8)
//   tping <node> <n>  n control round trips (a prepare and its
//                  acknowledgement) of a root with a stub for node;
//                  "<ns per round trip>"
//   ej...          the execution-job commands (node_driver_ejob.cpp)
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
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/manager.h"
#include "transaction/rtrans.h"
#include "transaction/trans.h"
#include "sql/exec/ft_scan.h"
#include "sql/exec/idx_scan.h"
#include "storage/index/btidx.h"
#include "storage/index/ftidx.h"
#include "tests/support/test_thd.h"
#include "transaction/glock_msg.h"
#include "transaction/lock.h"
#include "transaction/trans.h"

// The execution-job commands (node_driver_ejob.cpp).
std::string ej_command(const std::string& line);
void init_ej_commands();

namespace {

// The sequenced test messages ride kind 62 (replica change, whose owner is
// not built: the driver alone handles it). Each buffer: the 24-byte header,
// the posting thread, its message number, the buffer count, the buffer's
// size, then payload bytes of (number + buffer index) to its size. Delivery
// is checked per (sender node, posting thread): numbers 0, 1, 2, ... each
// once.
enum { TEST_KIND = 62, TEST_HEAD = 56, FLOOD_THREADS = 3 };
// The test operations of the round-trip commands (numbers no layer uses).
enum { RFC_OP_PING = 100, RMC_OP_PING = 58 };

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
// The processing-element rebuild that holds its answer (holdpe).
void rmc_hold_pe(MsgBuff*, const uint8_t*, int32_t, uint8_t*, int32_t*) {
    printf("PE HELD\n");
    fflush(stdout);
    for (int i = 0; i < 1200 && !exit_signal; i++) usleep(100 * 1000);
}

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

// A thread that takes a global lock in a transaction of its own and keeps
// it until released; an error ends its transaction at once.
struct GHolder {
    std::thread th;
    std::atomic<bool> next{false}, release{false};
    std::string result = "wait";
};
std::mutex holders_mu;
std::map<int, GHolder*> holders;

void end_own_trans(Thd* t) {
    try {
        if (t->curr_trans && t->curr_trans->active) tx_model->abort_trans(t->curr_trans);
    } catch (LMEx&) {
    }
    if (t->curr_trans) tm_clean_trans(t->curr_trans);
    unbind_trans_thd(t);
    give_trans_ctl(t->own_trans);
    t->own_trans = t->curr_trans = nullptr;
}

void set_result(GHolder* h, const std::string& r) {
    std::lock_guard<std::mutex> g(holders_mu);
    h->result = r;
}

void hold_glock(GHolder* h, uint64_t id, uint64_t id2, int mode, int ms) {
    Thd* t = lm_test_attach_thread(9);
    thd_own_trans(t);
    bool failed = false;
    try {
        std::string r = std::to_string(glock(id, mode, ms));
        if (id2) {
            set_result(h, r + " held");
            while (!h->next && !h->release) usleep(1000);
            r = std::to_string(glock(id2, mode, ms));
        }
        set_result(h, r);
    } catch (LMEx& e) {
        failed = true;
        end_own_trans(t);
        set_result(h, "E" + std::to_string(e.idx));
    }
    while (!h->release) usleep(1000);
    if (!failed) end_own_trans(t);
    lm_test_detach_thread();
}

std::string glock_command(const std::string& c, const std::string& line) {
    int slot = 0, mode = 0, ms = 0;
    unsigned long long id = 0, id2 = 0;
    if (c == "glock") {
        if (sscanf(line.c_str(), "%*s %d %llx %d %d %llx", &slot, &id, &mode, &ms, &id2) < 4) return "E-1";
        std::lock_guard<std::mutex> g(holders_mu);
        if (holders.count(slot)) return "E-5";
        GHolder* h = new GHolder;
        holders[slot] = h;
        h->th = std::thread(hold_glock, h, (uint64_t)id, (uint64_t)id2, mode, ms);
        return "ok";
    }
    if (c == "glocked" || c == "gunlock" || c == "gnext") {
        if (sscanf(line.c_str(), "%*s %d", &slot) != 1) return "E-1";
        std::unique_lock<std::mutex> g(holders_mu);
        auto at = holders.find(slot);
        if (at == holders.end()) return "E-6";
        GHolder* h = at->second;
        if (c == "glocked") return h->result;
        if (c == "gnext") {
            h->next = true;
            return "ok";
        }
        holders.erase(at);
        g.unlock();
        h->release = true;
        h->th.join();
        delete h;
        return "ok";
    }
    if (c == "gmaster") {
        if (sscanf(line.c_str(), "%*s %llx", &id) != 1) return "E-1";
        struct Acc {
            uint64_t gid;
            std::string s;
        } acc{id | GLOCK_BIT, ""};
        walk_glock_items(
            [](const GLockView* v, void* arg) {
                Acc* a = (Acc*)arg;
                if (v->gid != a->gid) return;
                for (int i = 0; i < v->node_num; i++) {
                    a->s += std::to_string(v->nodes[i]) + "=";
                    for (int m = 1; m <= 5; m++)
                        if (v->node_mask[i] & (1u << m)) a->s += lockt_names[m];
                    a->s += " ";
                }
                for (int i = 0; i < v->wait_num; i++)
                    a->s += "w" + std::to_string(v->wait_nodes[i]) + ":" + lockt_names[v->wait_modes[i]] + " ";
            },
            &acc);
        return acc.s;
    }
    if (c == "gbench" || c == "glocal") {
        int n = 0;
        bool global = c == "gbench";
        if (global ? sscanf(line.c_str(), "%*s %llx %d %d", &id, &mode, &n) != 3
                   : sscanf(line.c_str(), "%*s %llx %d", &id, &n) != 2)
            return "E-1";
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) {
            if (global) {
                glock(id, mode, -1);
                gunlock(id, mode);
            } else {
                lock(id, LOCK_S, -1);
                unlock(id, LOCK_S);
            }
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        return std::to_string(n > 0 ? ns / n : 0);
    }
    if (c == "gdlcheck") {
        report_lock_waiters();
        if (glock_master_node() == (uint16_t)my_node_id) global_dead_lock_check();
        return "ok";
    }
    return "E-2";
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

// ---- transactions across nodes ----

std::map<uint64_t, TransCtl*> roots;  // troot's blocks by id
std::atomic<int> proxy_commits, proxy_rollbacks;
void count_commit(void*, bool) { proxy_commits++; }
void count_rollback(void*, bool) { proxy_rollbacks++; }

// Runs fn bound to block ctl, then back on the thread's own block.
template <class F>
void bound_to(TransCtl* ctl, F fn) {
    Thd* self = curr_thd();
    TransCtl* own = thd_own_trans(self);
    bind_trans_thd(self, ctl);
    try {
        fn();
    } catch (...) {
        bind_trans_thd(self, own);
        throw;
    }
    bind_trans_thd(self, own);
}

// A transaction command, or "" when the line is none.
std::string trans_command(const std::string& c, uint64_t x, uint64_t y, uint64_t z) {
    if (c == "troot") {
        TransCtl* ctl = take_trans_ctl();
        bound_to(ctl, [&] { tx_model->begin_trans(false); });
        create_rtrans_stub(ctl, (uint16_t)x, 0);
        roots[ctl->l_tid] = ctl;
        return std::to_string(ctl->l_tid);
    }
    if (c == "tproxy") {
        touch_table_proxy((uint16_t)x, y, 0, 0, 1, 1, false, false, 0);
        on_trans_commit(count_commit, nullptr);
        on_trans_abort(count_rollback, nullptr);
        rebind_own_trans();
        return "ok";
    }
    if (c == "thas") return find_proxy_trans((uint16_t)x, y) ? "1" : "0";
    if (c == "tseen") return std::to_string(proxy_commits.load()) + " " + std::to_string(proxy_rollbacks.load());
    if (c == "tcommit" || c == "trollback") {
        auto it = roots.find(x);
        if (it == roots.end()) return "E-5";
        TransCtl* ctl = it->second;
        roots.erase(it);
        bound_to(ctl, [&] {
            if (c == "trollback") tx_model->rollback_trans(ctl);
            tx_model->commit_trans(ctl);
        });
        give_trans_ctl(ctl);
        return "ok";
    }
    if (c == "tctl") {
        send_rtrans_ctl((uint16_t)x, y, (int)z, 0, 0);
        return "ok";
    }
    if (c == "tping") {
        TransCtl* ctl = take_trans_ctl();
        bound_to(ctl, [&] { tx_model->begin_trans(false); });
        create_rtrans_stub(ctl, (uint16_t)x, 0);
        auto t0 = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < y; i++) {
            send_rtrans_ctls(ctl, RTRANS_PREPARE, 0);
            wait_rtrans_acks(ctl);
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        int32_t done = ctl->rtrans_done;
        drop_rtrans_stubs(ctl);
        bound_to(ctl, [&] { tx_model->abort_trans(ctl); });
        give_trans_ctl(ctl);
        if (y > 0 && done != 1) return "E-6";
        return std::to_string(y > 0 ? ns / (int64_t)y : 0);
    }
    if (c == "tkill") {
        rfc_kill_root_trans((uint16_t)x, y);
        return "ok";
    }
    return "";
}

std::string run_command(const std::string& line) {
    if (line.compare(0, 2, "ej") == 0) return ej_command(line);
    char cmd[32] = {};
    {
        unsigned long long x = 0, y = 0, z = 0;
        if (sscanf(line.c_str(), "%31s %llu %llu %llu", cmd, &x, &y, &z) >= 1 && cmd[0] == 't') {
            std::string r = trans_command(cmd, x, y, z);
            if (!r.empty()) return r;
        }
        memset(cmd, 0, sizeof cmd);
    }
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
    if (c == "normc") {
        set_task_handler(TASK_RMC, nullptr);
        return "ok";
    }
    if (c == "holdpe") {
        replace_rmc_op(0, rmc_hold_pe);
        return "ok";
    }
    if (c == "halt") {
        halt_cluster(false, false);
        return "ok";
    }
    if (c[0] == 'g') return glock_command(c, line);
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
    // status the server would leave with; SIGTERM ends it as it ends a
    // server of a cluster, at once with status 4. (The server's own loop
    // that answers the signal is not run here: without this a driver
    // outlived every SIGTERM, and each stop of a test's tree waited its 60 s
    // before it killed the driver.)
    std::thread([] {
        while (!exit_signal && !recv_signal) usleep(20 * 1000);
        int status = exit_signal ? exit_state : 4;
        printf("DRIVER STOP %d\n", status);
        fflush(stdout);
        sys_exit(status);
    }).detach();
    set_msg_handler(TEST_KIND, on_test_msg);
    set_rfc_op(RFC_OP_PING, rfc_ping);
    set_rmc_op(RMC_OP_PING, rmc_ping);
    set_rbc_call(RBC_ID_ECHO, rbc_echo);
    set_rbc_call(RBC_ID_STALL, rbc_stall);
    init_ej_commands();
    printf("DRIVER READY\n");
    fflush(stdout);
    int seq = 0;
    for (;;) {
        // Opened for writing too, so that the driver is always a reader: a
        // test's command written between the end of one writer and a reopen
        // would otherwise be dropped with the pipe when the last reader
        // closed it.
        FILE* f = fopen(fifo.c_str(), "r+");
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
