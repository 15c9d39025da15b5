// The node driver's execution-job commands (node_driver.cpp): stand-in
// producer jobs created on other nodes by a test creation call (remote
// function call 59, the job head of cluster/ej_create.h and three fields),
// each streaming its rows to a result job on the commanding node.
//   ejrun <rows> <pad> <node> ...  one producer (unit 0) per node sends rows
//                  of pad bytes; "<rows received> <1 when every producer's
//                  rows came in its order, else 0>"
//   ejerr <node> <row>  a producer that fails before that row; "E<index>"
//   ejcancel <node> ...  endless producers; after 5 rows the query is
//                  cancelled; "ok <jobs registered here after the cancel>"
//   ejhold <node> ...  endless producers; after 5 rows prints "EJ HOLD" and
//                  reads on until an error, then cancels the query as the
//                  collector does; "E<index>"
//   ejhang <node>  an endless producer sending here, never read; "ok"
//   ejcount        the jobs registered on this node
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/clu_config.h"
#include "cluster/ej_create.h"
#include "cluster/ejob.h"
#include "cluster/marshal.h"
#include "cluster/rfc_call.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/query_id.h"
#include "storage/row.h"
#include "sql/exec/scan.h"
#include "types/core/lmvar.h"

namespace {

enum { RFC_OP_MAKE_PRODUCER = 59, PRODUCER_STEP = 10, RESULT_STEP = 20 };

// Rows (node << 32 | number, pad bytes), numbers from 1; without end when
// rows is -1; raises "not supported" before row fail_at.
struct DrvProducerEj : DataEj {
    int32_t rows = 0, pad = 0, fail_at = -1;
    DrvProducerEj(const EjHead& h)
        : DataEj(h.query_id, h.step, h.aim_step, h.lpu, h.aim_input, h.eje_mode, h.charset_no, h.pe_num, h.pes,
                 h.single_pe, h.key_num, h.keys, h.proj_num, h.projs, h.filter) {
        type = 992;
    }
    void execute(char* work) override {
        std::vector<char> buf(MAX_ROW_LEN + 16);
        std::string p((size_t)pad, 'p');
        for (int64_t i = 1; rows < 0 || i <= rows; i++) {
            if (i == fail_at) lm_raise(3, ERR_NO_SUPPORT);
            LMVar cells[2] = {};
            set_i8(&cells[0], (int64_t)my_node_id << 32 | i);
            SetRef(&cells[1], p.data(), (uint32_t)pad);
            int len = (int)buf.size();
            SRow* r = make_srow(cells, 2, buf.data(), len);
            eject_srow(work, r, len);
        }
        end_eject();
    }
};

DataEj* build_producer(MsgReader& r, EjHead& h, void*) {
    int32_t rows = r.i4(), pad = r.i4(), fail_at = r.i4();
    if (pad < 0 || pad > MAX_ROW_LEN - 64) lm_raise(3, ERR_DATA_FORMAT);
    DrvProducerEj* j = ej_new<DrvProducerEj>(h);
    j->rows = rows;
    j->pad = pad;
    j->fail_at = fail_at;
    return j;
}

void make_producer(MsgReader& in, MsgWriter&, MsgBuff*) {
    EjHead h;
    ej_get_head_targets(in, h, EJ_RFC);
    ej_build(in, h, EJ_RFC, build_producer, nullptr);
}

enum Mode { RUN, CANCEL, HOLD, HANG };

std::string run_query(const std::vector<int>& nodes, int rows, int pad, int fail_at, Mode mode) {
    uint64_t qid = new_query_id();
    EjResult* res = new (mc_alloc0(g_mem, sizeof(EjResult))) EjResult(qid, RESULT_STEP, 0);
    PE* pes = (PE*)mc_alloc0(g_mem, (uint32_t)(sizeof(PE) * nodes.size()));
    XVector<EjeNode> jobs;
    for (size_t i = 0; i < nodes.size(); i++) pes[i] = PE{(uint16_t)nodes[i], 0, 0};
    res->pes = pes;
    res->pes_num = (int32_t)nodes.size();
    res->jobs = &jobs;
    res->inputs[0].producers = (int32_t)nodes.size();
    res->started = 1;
    reg_ejector(res);
    std::map<int64_t, int64_t> last;  // node -> last number
    int64_t got = 0;
    bool ordered = true;
    std::string answer;
    try {
        for (int node : nodes) {
            MsgWriter w;
            w.begin(46);
            EjHead h{};
            h.single_pe = (uint32_t)(uint16_t)my_node_id;
            h.query_id = qid;
            h.step = PRODUCER_STEP;
            h.aim_step = RESULT_STEP;
            h.aim_input = 1;
            h.eje_mode = EJM_SINGLE;
            ej_put_head(nullptr, w, h, EJ_RFC);
            w.put_i4(rows);
            w.put_i4(pad);
            w.put_i4(fail_at);
            rfc_cre_job(PE{(uint16_t)node, 0, 0}, RFC_OP_MAKE_PRODUCER, w);
            jobs.add(EjeNode{(uint16_t)node, PRODUCER_STEP, 0});
        }
        fire_ejectors(jobs, qid);
        if (mode == HANG) {
            res->jobs = nullptr;  // the list ends here; the query stays until this node dies
            return "ok";
        }
        for (;;) {
            if (mode == CANCEL && got == 5) break;
            SRow* row = res->get_srow(1);
            if (!row) break;
            LMVar c{};
            srow_get_col(row, 0, &c);
            int64_t v = c.value.i8, node = v >> 32, num = v & 0xFFFFFFFF;
            if (num != last[node] + 1) ordered = false;
            last[node] = num;
            got++;
            if (mode == HOLD && got == 5) {
                printf("EJ HOLD\n");
                fflush(stdout);
            }
        }
        if (mode == CANCEL) {
            cancel_ejectors(jobs, (int)nodes.size(), pes, qid);
            answer = "ok " + std::to_string(ej_registered_num() - 1);
        } else {
            answer = std::to_string(got) + " " + (ordered ? "1" : "0");
        }
    } catch (const LMEx&) {
        answer = "E" + std::to_string(curr_thd()->err_index);
        // As the collector: a failed read ends the query's other jobs.
        try {
            cancel_ejectors(jobs, (int)nodes.size(), pes, qid);
        } catch (const LMEx&) {
        }
    }
    unreg_ejector(res);
    res->clear(nullptr);
    delete res;
    jobs.clear();
    mc_free(pes);
    return answer;
}

}  // namespace

void init_ej_commands() { set_rfc_op(RFC_OP_MAKE_PRODUCER, make_producer); }

std::string ej_command(const std::string& line) {
    std::istringstream in(line);
    std::string c;
    in >> c;
    if (c.compare(0, 2, "ej") != 0) return "";
    std::vector<int> args;
    for (int v; in >> v;) args.push_back(v);
    if (c == "ejcount") return std::to_string(ej_registered_num());
    if (c == "ejrun" && args.size() >= 3)
        return run_query(std::vector<int>(args.begin() + 2, args.end()), args[0], args[1], -1, RUN);
    if (c == "ejerr" && args.size() == 2) return run_query({args[0]}, 1000000, 30, args[1], RUN);
    if (c == "ejcancel" && !args.empty()) return run_query(args, -1, 30, -1, CANCEL);
    if (c == "ejhold" && !args.empty()) return run_query(args, -1, 30, -1, HOLD);
    if (c == "ejhang" && args.size() == 1) return run_query(args, -1, 30, -1, HANG);
    return "E-1";
}
