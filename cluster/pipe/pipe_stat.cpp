// Facts only another node holds, over the pipe: the sampling side of
// ANALYZE (op 54), the index side of the fast index analysis (op 55), the
// entries of a directory of the database file space (op 69) and the
// installation directory (op 70), and the automatic analysis between a
// node and the active master: the tables' change report (op 57) and the
// remote calls that run an analysis of a table or of its indexes on the
// node that registered it (126, 127) or drop a registration (128). The
// statistics stubs send the request
// and hand the pipe back open as the stream the caller reads the reply from
// (catalog/analyze.h); the directory stubs read their reply and close the
// pipe themselves.
//
// Request, after the u16 operation number:
//   54  u32 character set; i32 c; c u32 type ids; c expressions (pexpr.h,
//       frozen); i32 sampling interval; i32 sampling mode; i32 t; t u32
//       local stores
//   55  the bytes sql/exec/tab_scan.h's rpc_idx_analyze_tablets describes
//       (u32 character set, i32 k, i32 c, c i32 positions, c u32 type ids,
//       i32 read mode, i32 interval, byte all-entries flag, i32 n, n u32
//       local stores)
//   69  transaction context (pipe_scan.cpp); i32 L; L bytes of the path
//   70  transaction context
//   57  the report catalog/analyze_auto.h's reg_statis_from reads: i32
//       count n, then n records of 40 bytes (i32 database, i32 table, u64
//       change counter, u64 rows, i32 policy, i32 period, i32 threshold,
//       i32 level); no reply but the status
// Remote calls (payload after the call header; empty replies):
//   126 i32 database, i32 table, i32 mode, i32 sampling interval, u8
//       automatic-interval flag, u8 threshold flag (18 bytes)
//   127 i32 database, i32 table, i32 mode, i32 sampling interval, u8
//       all-rows flag (17 bytes)
//   128 i32 database, i32 table (8 bytes)
// Reply: 54 and 55 the bytes of the sampling and index sides on this node
// (catalog/analyze.h); 69 i32 n, per entry i32 node, i32 length and bytes
// of the database path, i32 length and bytes of the OS path, byte
// is-directory, byte is-system; 70 i32 L and the L bytes of the
// installation directory (no terminating zero). Then the status.
//
// Outside input: counts and lengths above what a request can hold are
// refused (578) before anything is read into memory or a store is touched;
// a type id without a compare routine is 578 too. A directory path must
// begin with "/" and holds no ".." component (1389); get_dirs lists only
// what lies inside the mapping's real directory (catalog/mount.h), so a
// link leaving it is refused there. The caller side checks the counts and
// lengths of the directory replies the same way. A report of more than
// 65,536 tables, a call payload of another size and a flag other than 0 or
// 1 are refused (578, 71) before anything is registered or analysed.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "catalog/analyze.h"
#include "catalog/analyze_auto.h"
#include "catalog/mount.h"
#include "charset/charset.h"
#include "cluster/pipe/pexpr.h"
#include "cluster/pipe/pipe_scan.h"
#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rpc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "storage/tablet.h"
#include "types/core/ttype.h"

namespace {

enum {
    OP_SAMPLE = 54,
    OP_IDX_ANALYZE = 55,
    OP_GET_DIRS = 69,
    OP_INSTALL_DIR = 70,
    MAX_SAMPLE_COLS = 2048,  // the columns of one table
    MAX_IDX_KEYS = 64,       // the key columns of one index
    MAX_STORES = 1 << 16,    // stores of one request
    MAX_PATH_LEN = 4096,     // one database or OS path
    MAX_DIR_ENTRIES = 1 << 20,
    OP_REG_STATIS = 57,
    MAX_REPORT_TABLES = 1 << 16,
    REPORT_REC = 40,  // bytes of one table's report record
    RFC_AUTO_ANALYZE = 126,
    RFC_FAST_ANALYZE = 127,
    RFC_UNREG_STATIS = 128,
};

int32_t get_i4(RpcPipe* p) {
    int32_t v = 0;
    rpc_read(p, &v, 4);
    return v;
}
void put_i4(RpcPipe* p, int32_t v) { rpc_send(p, &v, 4); }

int32_t get_count(RpcPipe* p, int32_t max) {
    int32_t n = get_i4(p);
    if (n < 0 || n > max) lm_raise(3, ERR_PEXPR_BAD);
    return n;
}

void send_reply(RpcPipe* p, const std::string& out) {
    const char* d = out.data();
    size_t left = out.size();
    while (left > 0) {
        int k = left > (1u << 20) ? (1 << 20) : (int)left;
        rpc_send(p, d, k);
        d += k;
        left -= (size_t)k;
    }
}

// The reply of a statistics op read straight from its pipe.
class PipeStream : public SampleStream {
public:
    explicit PipeStream(RpcPipe* p) : p_(p) {}
    void read(void* buf, uint32_t n) override {
        if (n > 0x7FFFFFFFu) lm_raise(3, ERR_PEXPR_BAD);
        if (n) rpc_read(p_, buf, (int)n);
    }
    void stop() override {
        if (p_) rpc_stop(p_);
        p_ = nullptr;
    }
    void abort() override {
        if (p_) rpc_abort(p_);
        p_ = nullptr;
    }

private:
    RpcPipe* p_;
};

SampleStream* open_stream(RpcPipe* p) { return new (mc_alloc(curr_mem(), sizeof(PipeStream))) PipeStream(p); }

// ---- the serving side ----

void _rpc_auto_analyze_tablets(RpcPipe* p) {
    Thd* thd = curr_thd();
    thd->work_area_size = 0;
    rpc_read_charset(p);
    int32_t c = get_count(p, MAX_SAMPLE_COLS);
    std::vector<int32_t> types((size_t)c + 1);
    for (int32_t i = 0; i < c; i++) {
        types[i] = get_i4(p);
        TType* ty = get_type((TypeID)types[i]);
        if (!ty || !ty->cmp) lm_raise(3, ERR_PEXPR_BAD);
    }
    std::vector<Eval*> exprs((size_t)c + 1, nullptr);
    for (int32_t i = 0; i < c; i++) {
        exprs[i] = rpc_read_eval(p);
        if (!exprs[i]) lm_raise(3, ERR_PEXPR_BAD);
    }
    int32_t interval = get_i4(p);
    int32_t mode = get_i4(p);
    int32_t t = get_count(p, MAX_STORES);
    std::vector<Tablet> tablets((size_t)t + 1);
    for (int32_t i = 0; i < t; i++) {
        tablets[i].node = (uint16_t)my_node_id;
        tablets[i].store = (uint32_t)get_i4(p);
    }
    std::string out;
    sample_tablets(c, types.data(), exprs.data(), interval, mode, tablets.data(), t, out);
    send_reply(p, out);
}

void _rpc_idx_analyze_tablets(RpcPipe* p) {
    // The request is gathered field by field, each count checked before
    // what it counts is read, into the form the index side reads.
    std::string req;
    auto take4 = [&]() {
        int32_t v = get_i4(p);
        req.append((const char*)&v, 4);
        return v;
    };
    uint32_t cs = (uint32_t)take4();
    CharSet* set = get_charset(cs);
    if (!set) lm_raise(3, ERR_PEXPR_BAD);
    curr_thd()->charset = set;
    int32_t k = take4();
    int32_t c = take4();
    if (k < 1 || k > MAX_IDX_KEYS || c < 0 || c > k) lm_raise(3, ERR_PEXPR_BAD);
    for (int32_t i = 0; i < 2 * c; i++) take4();  // positions, then type ids
    take4();                                      // read mode
    take4();                                      // sampling interval
    char all = 0;
    rpc_read(p, &all, 1);
    req.push_back(all);
    int32_t n = take4();
    if (n < 0 || n > MAX_STORES) lm_raise(3, ERR_PEXPR_BAD);
    for (int32_t i = 0; i < n; i++) take4();
    std::string out;
    idx_analyze_here(req.data(), (int32_t)req.size(), out);
    send_reply(p, out);
}

bool has_dotdot(const char* path) {
    for (const char* s = path; *s;) {
        const char* e = strchr(s, '/');
        size_t len = e ? (size_t)(e - s) : strlen(s);
        if (len == 2 && s[0] == '.' && s[1] == '.') return true;
        if (!e) break;
        s = e + 1;
    }
    return false;
}

void put_text(RpcPipe* p, const char* s) {
    int32_t len = s ? (int32_t)strlen(s) : 0;
    put_i4(p, len);
    if (len) rpc_send(p, s, len);
}

void _rpc_get_dirs(RpcPipe* p) {
    PipeTransBind bind(p);
    int32_t len = get_count(p, MAX_PATH_LEN);
    char* path = (char*)mc_alloc0(curr_mem(), (uint32_t)len + 2);
    struct Free {
        char* d;
        ~Free() { mc_free(d); }
    } fr{path};
    if (len) rpc_read(p, path, len);
    if (memchr(path, 0, (size_t)len) || (len && path[0] != '/') || has_dotdot(path))
        lm_raise(3, ERR_INVALID_PATH, path);
    List* entries = len ? get_dirs(path) : nullptr;
    int32_t n = 0;
    for (List* c = entries; c; c = c->next) n++;
    put_i4(p, n);
    for (List* c = entries; c; c = c->next) {
        auto* e = (PathMap*)c->datum.ptr;
        put_i4(p, my_node_id);
        put_text(p, e->db_path ? e->db_path : e->name);
        put_text(p, e->os_path);
        char flags[2] = {(char)(e->is_dir ? 1 : 0), (char)(e->is_sys ? 1 : 0)};
        rpc_send(p, flags, 2);
    }
}

void _rpc_get_install_dir(RpcPipe* p) {
    PipeTransBind bind(p);
    put_text(p, install_dir);
}

// A text of a directory reply, checked against the longest path.
char* read_text(RpcPipe* p) {
    int32_t len = get_i4(p);
    if (len < 0 || len > MAX_PATH_LEN) lm_raise(3, ERR_DATA_FORMAT);
    if (len == 0) return nullptr;
    char* s = (char*)mc_alloc0(curr_mem(), (uint32_t)len + 2);
    try {
        rpc_read(p, s, len);
    } catch (...) {
        mc_free(s);
        throw;
    }
    return s;
}

// The master's side of a node's report: registered for the sending node.
void _rpc_reg_statis_tab(RpcPipe* p) {
    int32_t n = get_count(p, MAX_REPORT_TABLES);
    std::string data((size_t)4 + (size_t)n * REPORT_REC, '\0');
    memcpy(data.data(), &n, 4);
    if (n) rpc_read(p, data.data() + 4, n * REPORT_REC);
    reg_statis_from(data.data(), (uint32_t)data.size(), rpc_peer(p));
}

uint8_t get_flag(MsgReader& in) {
    uint8_t f = in.u1();
    if (f > 1) lm_raise(3, ERR_DATA_FORMAT);
    return f;
}

void _rfc_auto_analyze_table(MsgReader& in, MsgWriter&, MsgBuff*) {
    if (in.len != 18) lm_raise(3, ERR_DATA_FORMAT);
    int32_t db = in.i4(), table = in.i4(), mode = in.i4(), interval = in.i4();
    bool auto_interval = get_flag(in) == 1;
    bool threshold = get_flag(in) == 1;
    auto_analyze_table(db, table, mode, interval, auto_interval, threshold);
}

void _rfc_fast_analyze_indexes(MsgReader& in, MsgWriter&, MsgBuff*) {
    if (in.len != 17) lm_raise(3, ERR_DATA_FORMAT);
    int32_t db = in.i4(), table = in.i4(), mode = in.i4(), interval = in.i4();
    bool all = get_flag(in) == 1;
    fast_analyze_indexes(db, table, mode, interval, all);
}

void _rfc_unreg_statis(MsgReader& in, MsgWriter&, MsgBuff*) {
    if (in.len != 8) lm_raise(3, ERR_DATA_FORMAT);
    int32_t db = in.i4(), table = in.i4();
    sys_unreg_statis(db, table);
}

void analysis_call(uint16_t node, uint16_t op, const void* payload, int32_t len) {
    MsgWriter w;
    w.begin(46);
    w.put_any(payload, len);
    free_udp_buff(rfc_call(node, op, w));
}

}  // namespace

void init_pipe_stat() {
    set_rpc_op(OP_SAMPLE, _rpc_auto_analyze_tablets);
    set_rpc_op(OP_IDX_ANALYZE, _rpc_idx_analyze_tablets);
    set_rpc_op(OP_REG_STATIS, _rpc_reg_statis_tab);
    set_rpc_op(OP_GET_DIRS, _rpc_get_dirs);
    set_rpc_op(OP_INSTALL_DIR, _rpc_get_install_dir);
    set_rfc_op(RFC_AUTO_ANALYZE, _rfc_auto_analyze_table);
    set_rfc_op(RFC_FAST_ANALYZE, _rfc_fast_analyze_indexes);
    set_rfc_op(RFC_UNREG_STATIS, _rfc_unreg_statis);
}

// ---- the caller's side ----

SampleStream* rpc_sample_tablets_at(uint16_t node, int32_t ncols, const int32_t* type_ids, Eval** exprs,
                                    int32_t interval, int32_t mode, const Tablet* tablets, int32_t count) {
    if (ncols < 0 || ncols > MAX_SAMPLE_COLS || count < 0 || count > MAX_STORES) lm_raise(3, ERR_NO_SUPPORT);
    RpcPipe* p = rpc_begin(node, OP_SAMPLE);
    try {
        rpc_send_charset(p);
        put_i4(p, ncols);
        for (int32_t i = 0; i < ncols; i++) put_i4(p, type_ids[i]);
        for (int32_t i = 0; i < ncols; i++) rpc_send_eval(nullptr, p, exprs[i], true);
        put_i4(p, interval);
        put_i4(p, mode);
        put_i4(p, count);
        for (int32_t i = 0; i < count; i++) put_i4(p, (int32_t)tablets[i].store);
        rpc_flush(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return open_stream(p);
}

SampleStream* rpc_idx_analyze_at(uint16_t node, const char* request, int32_t length) {
    if (!request || length < 0) lm_raise(3, ERR_PARAM);
    RpcPipe* p = rpc_begin(node, OP_IDX_ANALYZE);
    try {
        if (length) rpc_send(p, request, length);
        rpc_flush(p);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    return open_stream(p);
}

List* rpc_get_dirs(int32_t node, const char* path) {
    const char* s = path ? path : "";
    int32_t len = (int32_t)strlen(s);
    if (len > MAX_PATH_LEN) lm_raise(3, ERR_INVALID_PATH, s);
    List* out = nullptr;
    pipe_call((uint16_t)node, OP_GET_DIRS, [&](RpcPipe* p) {
        uint64_t no_trans = 0;  // a listing acts in no transaction
        rpc_send(p, &no_trans, 8);
        put_i4(p, len);
        if (len) rpc_send(p, s, len);
        rpc_flush(p);
        int32_t n = get_i4(p);
        if (n < 0 || n > MAX_DIR_ENTRIES) lm_raise(3, ERR_DATA_FORMAT);
        for (int32_t i = 0; i < n; i++) {
            auto* e = (PathMap*)mc_alloc0(curr_mem(), sizeof(PathMap));
            get_i4(p);  // the serving node: the caller knows it
            e->db_path = read_text(p);
            e->os_path = read_text(p);
            char flags[2];
            rpc_read(p, flags, 2);
            e->is_dir = flags[0] ? 1 : 0;
            e->is_sys = flags[1] ? 1 : 0;
            if (const char* last = e->os_path ? strrchr(e->os_path, '/') : nullptr)
                snprintf(e->name, sizeof e->name, "%s", last + 1);
            out = lappend(out, e);
        }
    });
    return out;
}

char* rpc_get_install_dir(int32_t node) {
    char* dir = nullptr;
    pipe_call((uint16_t)node, OP_INSTALL_DIR, [&](RpcPipe* p) {
        uint64_t no_trans = 0;
        rpc_send(p, &no_trans, 8);
        rpc_flush(p);
        dir = read_text(p);
    });
    return dir;
}

void rpc_reg_statis_tab(uint16_t node, const char* data, int32_t len) {
    // The report as the report job builds it: its count, then the records.
    int32_t n = 0;
    if (!data || len < 4) lm_raise(3, ERR_PARAM);
    memcpy(&n, data, 4);
    if (n < 0 || n > MAX_REPORT_TABLES || (int64_t)len != 4 + (int64_t)n * REPORT_REC) lm_raise(3, ERR_PARAM);
    pipe_call(node, OP_REG_STATIS, [&](RpcPipe* p) {
        rpc_send(p, data, len);
        rpc_flush(p);
    });
}

void rfc_auto_analyze_table(uint16_t node, int32_t db, int32_t table, int32_t mode, int32_t interval,
                            bool auto_interval, bool threshold) {
    char p[18];
    int32_t v[4] = {db, table, mode, interval};
    memcpy(p, v, 16);
    p[16] = auto_interval ? 1 : 0;
    p[17] = threshold ? 1 : 0;
    analysis_call(node, RFC_AUTO_ANALYZE, p, 18);
}

void rfc_fast_analyze_indexes(uint16_t node, int32_t db, int32_t table, int32_t mode, int32_t interval, bool all) {
    char p[17];
    int32_t v[4] = {db, table, mode, interval};
    memcpy(p, v, 16);
    p[16] = all ? 1 : 0;
    analysis_call(node, RFC_FAST_ANALYZE, p, 17);
}

void rfc_unreg_statis(uint16_t node, int32_t db, int32_t table) {
    int32_t v[2] = {db, table};
    analysis_call(node, RFC_UNREG_STATIS, v, 8);
}
