// Senders and row makers of the server's information (see sys_info.h).
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "cluster/rfc.h"
#include "session/manager.h"
#include "sql/sys_info.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalog/cata_obj.h"
#include "catalog/ctl.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "memory/shared_area.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/results.h"
#include "session/seams.h"
#include "session/vars.h"
#include "sql/sys_vars.h"
#include "storage/buffer.h"
#include "storage/row.h"
#include "storage/space.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"
#include "catalog/cache.h"

namespace {

// Gathers figures on memory, run counters, control data, nodes, character sets and errors, and
// turns them into client result sets or stored table rows. mem_figures, run_figures with
// run_values, and ctl_values each feed both forms, so those figures are computed in one place. A
// client answer takes its description from send_descr and its cells from Reply; a stored row is
// filled in a RowMaker and appended by add. Values meet their columns by position alone, so column
// tables and value arrays must change together.
enum { T_CHAR = 30, T_BOOL = 2, T_INT = 5, T_BIGINT = 6, T_DATETIME = 13 };

struct Col {
    const char* name;
    int32_t type;
};

// The n given here must equal the number of values written after each begin, because nothing in a
// row names its columns.
void send_descr(DBC* d, const Col* cols, int n) {
    send_descr_head(d, n);
    for (int i = 0; i < n; i++) send_col_descr(d, cols[i].name, cols[i].type, -1);
}

// One "R" row, value by value.
struct Reply {
    // Borrowed, not owned: a Reply holds no state of its own, so values go out in exactly the
    // order of the calls.
    DBC* d;
    void begin() { d->send(d, "R", 1); }
    void text(const char* s) { send_client_text(d, s ? s : ""); }
    // An INTEGER cell is set again through set_i4 and so keeps only the low 32 bits; BIGINT and
    // DATETIME pass all 64. The type must therefore be the one announced in the description.
    void typed(int32_t type, int64_t v) {
        LMVar c{};
        set_i8(&c, v);
        if (type == T_INT) set_i4(&c, (int32_t)v);
        get_type((TypeID)type)->output(&c, d);
    }
    void i4(int32_t v) { typed(T_INT, v); }
    void i8(int64_t v) { typed(T_BIGINT, v); }
    void dt(int64_t us) { typed(T_DATETIME, us); }
    // A boolean travels as text: a length of 1, then the single letter.
    void tf(bool b) {
        send_be32(d, 1);
        d->send(d, b ? "T" : "F", 1);
    }
};

// One record reused for every row of a maker; cells not filled stay NULL.
struct RowMaker {
    // Header and cells share one allocation, so c points into rec and is never freed separately.
    Record* rec;
    LMVar* c;
    int n;
    explicit RowMaker(int cols) : n(cols) {
        // The zeroed block matters: reset and the destructor run over every cell, including those
        // no setter has touched.
        rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * cols));
        rec->col_num = (int16_t)cols;
        c = rec_cells(rec);
    }
    // Cells are released first, since they live inside the block that is freed next.
    ~RowMaker() {
        for (int i = 0; i < n; i++) ReleaseVar(&c[i]);
        mc_free(rec);
    }
    // Call this before each row after the first. Without it, a cell the next row does not set
    // would still show the previous row's value.
    void reset() {
        for (int i = 0; i < n; i++) ResetVar(&c[i]);
    }
    void i4(int k, int32_t v) { set_i4(&c[k], v); }
    void i8(int k, int64_t v) { set_i8(&c[k], v); }
    void boolv(int k, bool b) { set_bool(&c[k], b); }
    // A null pointer is stored as text of length 0, so strlen is never called on it.
    void text(int k, const char* s) { SetData(&c[k], s ? s : "", (uint32_t)(s ? strlen(s) : 0)); }
    // A UTF-8 description in the character set of the thread's database.
    void descri(int k, const char* s) {
        // The pointer is read at once, so callers replace null by "" first; empty text needs no
        // conversion.
        if (!*s) return text(k, "");
        Thd* t = curr_thd();
        // Threads without a character set, or no thread at all, get the UTF-8 text in its own set.
        const CharSet* cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
        int len = 0;
        char* conv = strconv(curr_mem(), &lm_charset_utf8_general_ci, cs, s, (int)strlen(s), &len);
        // The converted length comes from strconv, as the byte count may differ from that of the
        // UTF-8 source.
        SetData(&c[k], conv, (uint32_t)len);
        mc_free(conv);
    }
    void add(MemCtx* ctx, XVector<SRow*>& rows) { rows.add(make_srow(ctx, rec)); }
};

// ---- memory status ----

struct MemFigures {
    int32_t v[12];
};

// The three sources are asked one after another, so the totals and free counts of different areas
// may belong to slightly different moments.
MemFigures mem_figures() {
    MemFigures f{};
    int blocks = 0, free = 0, peak = 0, bsize = 0;
    get_sga_mem_info(blocks, free, peak, bsize);
    int32_t total = 0, bfree = 0, dirty = 0, lru = 0;
    get_buffer_info(total, bfree, dirty, lru);
    int32_t frames = 0, sfree = 0, sblk = 0;
    get_swap_mem_info(frames, sfree, sblk);
    // The order is that of mem_cols: buffer pool, then SGA, then swap. The getters return their
    // figures in another order, so swapping two names here would mislabel columns without any
    // error.
    int32_t v[12] = {g_blk_size, total, bfree, dirty, lru, bsize, blocks, free, peak, sblk, frames, sfree};
    memcpy(f.v, v, sizeof v);
    return f;
}

const Col mem_cols[12] = {
    {"BUFF_SIZE", T_INT},     {"TOTAL_BUFF_NUM", T_INT}, {"FREE_BUFF_NUM", T_INT},  {"DIRTY_BUFF_NUM", T_INT},
    {"LRU_BUFF_NUM", T_INT},  {"SGA_BLK_SIZE", T_INT},   {"TOTAL_SGA_MEM", T_INT},  {"FREE_SGA_MEM", T_INT},
    {"PEAK_SGA_MEM", T_INT},  {"SWAP_BLK_SIZE", T_INT},  {"TOTAL_SWAP_MEM", T_INT}, {"FREE_SWAP_MEM", T_INT},
};

// ---- run statistics ----

}  // namespace

// Fills one snapshot field by field. No lock is held, so related figures, such as read counts and
// read bytes, need not agree exactly.
RunFigures run_figures() {
    RunFigures f{};
    // The node transport's counters read as 0 where no transport is linked: a figure of a subsystem that has counted
    // nothing.
    f.req = __atomic_load_n(&all_req_num, __ATOMIC_RELAXED);
    f.buff_r = (int64_t)get_buff_rn();
    f.disk_r = (int64_t)disk_r_n;
    f.disk_rb = (int64_t)disk_r_bytes;
    f.disk_w = (int64_t)disk_w_n;
    f.disk_wb = (int64_t)disk_w_bytes;
    f.net_r = __atomic_load_n(&net_r_n, __ATOMIC_RELAXED);
    f.net_w = __atomic_load_n(&net_w_n, __ATOMIC_RELAXED);
    f.lock_req = lock_req_n;
    f.dead_lock = dead_lock_n;
    // Index i runs in the order of the columns S, X, IS, IX and SIX, which run_cols lists one
    // after another.
    for (int i = 0; i < 5; i++) f.locks[i] = lock_granted_num(i);
    f.lock_wait = lock_wait_n;
    f.act_trans = act_trans_num;
    f.max_tid = (int64_t)g_ctl_var.next_tid;
    // A zero min_act_trans_id is not a usable id, so the next transaction id stands in: with
    // next_tid 500 and a minimum of 0, both MIN_TRANS_ID and MAX_TRANS_ID show 500.
    f.min_tid = min_act_trans_id ? (int64_t)min_act_trans_id : f.max_tid;
    f.xlog_wpos = (int64_t)xlog_wrt_pos;
    f.xlog_ckpt = (int64_t)g_ctl_var.chkpt_xpos;
    // The function itself may be absent, so its address is tested before the call and 0 is
    // reported instead.
    f.send_msg = get_send_msg_num ? get_send_msg_num() : 0;
    f.recv_msg = get_recv_msg_num ? get_recv_msg_num() : 0;
    f.delay_sto = delay_drop_num;
    f.dropped_sto = dropped_store_num;
    f.free_sto = free_store_num;
    return f;
}

namespace {

// Slot 0, CURR_T, is not part of RunFigures; each caller supplies the time itself. The other 26
// entries must stay in step with the array in run_values.
const Col run_cols[27] = {
    {"CURR_T", T_DATETIME},     {"REQ_N", T_BIGINT},        {"BUFF_R_N", T_BIGINT},     {"DISK_R_N", T_BIGINT},
    {"DISK_R_BYTES", T_BIGINT}, {"DISK_W_N", T_BIGINT},     {"DISK_W_BYTES", T_BIGINT}, {"NET_R_BYTES", T_BIGINT},
    {"NET_W_BYTES", T_BIGINT},  {"LOCK_REQ_N", T_BIGINT},   {"DEAD_LOCK_N", T_BIGINT},  {"S_LOCK_N", T_INT},
    {"X_LOCK_N", T_INT},        {"IS_LOCK_N", T_INT},       {"IX_LOCK_N", T_INT},       {"SIX_LOCK_N", T_INT},
    {"LOCK_WAIT_N", T_INT},     {"ACT_TRANS_NUM", T_INT},   {"MIN_TRANS_ID", T_BIGINT}, {"MAX_TRANS_ID", T_BIGINT},
    {"XLOG_WPOS", T_BIGINT},    {"XLOG_CKPT", T_BIGINT},    {"SEND_MSG_N", T_BIGINT},   {"RECV_MSG_N", T_BIGINT},
    {"DELAY_STO_N", T_BIGINT},  {"DROPED_STO_N", T_BIGINT}, {"FREE_STO_N", T_BIGINT},
};

// The 26 values after CURR_T, as (type, value) in column order.
void run_values(const RunFigures& f, int32_t types[26], int64_t vals[26]) {
    // Narrow fields such as the lock counts are widened here, so one array can carry all values;
    // the type array tells the caller which to narrow again.
    int64_t v[26] = {f.req,      f.buff_r,    f.disk_r,     f.disk_rb,   f.disk_w,   f.disk_wb,  f.net_r,
                     f.net_w,    f.lock_req,  f.dead_lock,  f.locks[0],  f.locks[1], f.locks[2], f.locks[3],
                     f.locks[4], f.lock_wait, f.act_trans,  f.min_tid,   f.max_tid,  f.xlog_wpos, f.xlog_ckpt,
                     f.send_msg, f.recv_msg,  f.delay_sto,  f.dropped_sto, f.free_sto};
    for (int i = 0; i < 26; i++) {
        // The shift by one skips CURR_T. For example, i = 10 takes run_cols[11], S_LOCK_N, and
        // v[10], which is locks[0].
        types[i] = run_cols[i + 1].type;
        vals[i] = v[i];
    }
}

// ---- control-file variables ----

int64_t pos_or_zero(uint64_t p) { return p == (uint64_t)-1 ? 0 : (int64_t)p; }
// Maps a log position to the number of the file holding it by whole division: with a file size of
// 1000, position 2500 lies in file 2. An unset position (all bits one) gives 0, and so does a size
// of zero or less, which would otherwise break the division.
int32_t xfn_of(uint64_t p) {
    if (p == (uint64_t)-1 || x_file_size <= 0) return 0;
    return (int32_t)(p / (uint64_t)x_file_size);
}

const Col ctl_cols[9] = {
    {"TRANS_ID", T_BIGINT},     {"CHKPT_XPOS", T_BIGINT},      {"RESTORE_XPOS", T_BIGINT},
    {"REPAIR_XPOS", T_BIGINT},  {"LAST_XFN", T_INT},           {"MIN_RESTORE_XFN", T_INT},
    {"MIN_REPAIR_XFN", T_INT},  {"FIRST_T", T_DATETIME},       {"LAST_T", T_DATETIME},
};

// Builds the nine values in ctl_cols order. The two times are shifted by the server's zone offset
// in seconds and then scaled to microseconds: 100 with an offset of 3600 becomes 3700000000.
void ctl_values(int32_t types[9], int64_t vals[9]) {
    const CtlVar& h = g_ctl_var;
    int64_t v[9] = {(int64_t)h.next_tid,       pos_or_zero(h.chkpt_xpos), pos_or_zero(h.restore_xpos),
                    pos_or_zero(h.repair_xpos), h.last_xfn,                xfn_of(h.restore_xpos),
                    xfn_of(h.repair_xpos),      (h.first_t + g_sys_timez) * 1000000,
                    (h.last_t + g_sys_timez) * 1000000};
    for (int i = 0; i < 9; i++) {
        types[i] = ctl_cols[i].type;
        vals[i] = v[i];
    }
}

// ---- cluster nodes ----

enum { PROTO_VERSION = 25001 };

// "ip:port" per gate, comma-separated; a remote node's unusable gate is
// marked "(invalid)".
void gate_text(const CluNode& n, char* out, size_t cap) {
    size_t at = 0;
    out[0] = 0;
    // At least one gate is shown even when the configured number is below 1, and the upper clamp
    // keeps j inside the gates array.
    int gates = msg_gate_num < 1 ? 1 : msg_gate_num > CLU_MAX_GATES ? CLU_MAX_GATES : msg_gate_num;
    // snprintf returns the length it wanted, so after a cut text at can pass cap. Testing at < cap
    // ends the loop before cap - at could wrap round to a huge size.
    for (int j = 0; j < gates && at < cap; j++) {
        const CluGate& g = n.gates[j];
        char ip[16];
        // Address and port are kept in network byte order and are turned before printing. Sixteen
        // bytes hold the longest dotted form with its terminator.
        ip_to_str(ntohl(g.ip), ip);
        // A gate with a host name prints as host/ip:port, others as ip:port. This node's own gates
        // are never marked, whatever their up flag says.
        int k = snprintf(out + at, cap - at, "%s%s%s%s:%u%s", j ? "," : "", g.host ? g.host : "", g.host ? "/" : "",
                         ip, (unsigned)ntohs(g.port), n.node_id != my_node_id && !g.up ? "(invalid)" : "");
        if (k < 0) break;
        at += (size_t)k;
    }
}

}  // namespace

// ---- senders ----

void send_mem_state(DBC* d) {
    MemFigures f = mem_figures();
    send_descr(d, mem_cols, 12);
    Reply r{d};
    r.begin();
    for (int32_t v : f.v) r.i4(v);
}

// Cells 0 and 1 hold the node and the time, so figure i lands in cell 2 + i. The figures are
// stored as 64-bit here, while the client answer sends them as INTEGER.
void sys_mem_status_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    MemFigures f = mem_figures();
    RowMaker m(14);
    m.i4(0, my_node_id);
    m.i8(1, sys_time_us);
    for (int i = 0; i < 12; i++) m.i8(2 + i, f.v[i]);
    m.add(ctx, rows);
}

void send_server_info(DBC* d) {
    char host[256] = {};
    // One byte is held back from a zeroed buffer, so the name is terminated even if gethostname
    // fills all it was given.
    if (gethostname(host, sizeof host - 1) == -1) lm_raise(3, 562);
    static const Col cols[3] = {{"SERVER_NAME", T_CHAR}, {"SERVER_IP", T_CHAR}, {"SERVER_PORT", T_INT}};
    send_descr(d, cols, 3);
    Reply r{d};
    // A re-entrant lookup: the answer belongs to this thread.
    static const int fams[2] = {AF_INET, AF_INET6};
    for (int fam : fams) {
        struct hostent he, *res = nullptr;
        // The addresses in res point into this buffer, so it has to outlive the loop over
        // h_addr_list.
        char buf[4096];
        int herr = 0;
        // A family without an answer is skipped, not an error. If neither resolves, the client
        // receives the description and no rows.
        if (gethostbyname2_r(host, fam, &he, buf, sizeof buf, &res, &herr) != 0 || !res) continue;
        for (char** a = res->h_addr_list; *a; a++) {
            char text[48];
            if (fam == AF_INET) {
                uint32_t ip;
                // Copied bytewise because the list holds char pointers, which promise no alignment
                // for a 32-bit read.
                memcpy(&ip, *a, 4);
                ip_to_str(ntohl(ip), text);
            } else {
                const uint8_t* b = (const uint8_t*)*a;
                int at = 0;
                // A colon goes before each even byte except the first, giving eight groups of four
                // hex digits. That is 32 digits and 7 colons, 39 characters, and fits the 48
                // bytes; zero groups are not shortened.
                for (int i = 0; i < 16; i++) at += snprintf(text + at, sizeof text - (size_t)at, i && !(i % 2) ? ":%02x" : "%02x", b[i]);
            }
            r.begin();
            r.text(host);
            r.text(text);
            r.i4(listen_port);
        }
    }
}

void send_db_info(DBC* d) {
    Thd* t = curr_thd();
    int32_t db = t ? t->db_id : d->db_id;
    DBInfo info{};
    bool (*by_id)(int32_t, DBInfo&) = cache_get_dbinfo;
    // Both a missing lookup function and an unknown database raise 563. This happens before
    // send_descr, so no half-finished result set precedes the error.
    if (!by_id || !by_id(db, info)) lm_raise(3, 563);
    static const Col cols[5] = {
        {"DB_NAME", T_CHAR}, {"DB_ID", T_INT}, {"DB_OWNER", T_CHAR}, {"DB_CHARSET", T_CHAR}, {"DB_TIMEZ", T_CHAR}};
    char* owner = get_user_name ? get_user_name(db, info.owner_id) : nullptr;
    send_descr(d, cols, 5);
    Reply r{d};
    r.begin();
    r.text(info.db_name);
    r.i4(info.db_id);
    // Without a lookup function, or when the name is not found, the owner is shown as SYS.
    r.text(owner ? owner : "SYS");
    r.text(info.charset_name);
    r.text(info.time_zone);
    // The name returned by get_user_name belongs to this function and is freed once it has been
    // sent.
    if (owner) mc_free(owner);
}

void send_variable_info(DBC* d) {
    static const Col cols[4] = {{"VAR_NAME", T_CHAR}, {"IS_GLOBAL", T_BOOL}, {"ACCESS", T_CHAR}, {"DESCRI", T_CHAR}};
    send_descr(d, cols, 4);
    Reply r{d};
    for (const SysVar& v : sys_var_tab) {
        r.begin();
        r.text(v.name);
        r.tf(v.is_global == 1);
        r.text(v.read_only ? "R" : "R/W");
        r.text(v.descri);
    }
    // The setup parameters follow under the description already sent above, so a change to these
    // four columns concerns show_setups as well.
    show_setups(d);
}

void sys_vars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    // Setup parameters come first, then server variables, then session variables; the row order of
    // the table is the order of these three steps.
    append_setup_rows(ctx, rows);
    {
        RowMaker m(9);
        for (const SysVar& v : sys_var_tab) {
            // These two are left out of the table, although send_variable_info lists them.
            if (!strcmp(v.name, "MAINTENANCE_MODE") || !strcmp(v.name, "COPYRIGHT")) continue;
            m.reset();
            // Cells 2 and 6 are not set in this loop and so stay NULL in each of its rows.
            m.i4(0, my_node_id);
            m.text(1, v.name);
            m.text(3, v.read_only ? "R" : "R/W");
            m.boolv(4, v.is_global == 1);
            m.i4(5, 3);
            m.i4(7, 2);
            m.descri(8, v.descri);
            m.add(ctx, rows);
        }
    }
    append_session_var_rows(ctx, rows);
}

void send_charsets_info(DBC* d) {
    static const Col cols[5] = {
        {"CHARSET_NAME", T_CHAR}, {"COLLATE_NAME", T_CHAR}, {"MAX_BYTES", T_INT}, {"MIN_BYTES", T_INT}, {"COMMENT", T_CHAR}};
    send_descr(d, cols, 5);
    Reply r{d};
    // The array ends with a null pointer; there is no separate count.
    for (CharSet** p = sys_charsets; *p; p++) {
        r.begin();
        r.text((*p)->charset_name);
        r.text((*p)->collate_name);
        r.i4((int32_t)(*p)->max_bytes);
        r.i4((int32_t)(*p)->min_bytes);
        r.text((*p)->comment);
    }
}

void sys_charsets_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowMaker m(5);
    for (CharSet** p = sys_charsets; *p; p++) {
        m.reset();
        m.text(0, (*p)->charset_name);
        m.text(1, (*p)->collate_name);
        m.i4(2, (int32_t)(*p)->max_bytes);
        m.i4(3, (int32_t)(*p)->min_bytes);
        m.text(4, (*p)->comment ? (*p)->comment : "");
        m.add(ctx, rows);
    }
}

void send_run_info(DBC* d) {
    RunFigures f = run_figures();
    send_descr(d, run_cols, 27);
    int32_t types[26];
    int64_t vals[26];
    run_values(f, types, vals);
    Reply r{d};
    r.begin();
    // The time is cut to whole milliseconds: 1234567 becomes 1234000. The stored row in
    // sys_run_info_maker keeps the microseconds.
    r.dt(sys_time_us / 1000 * 1000);
    for (int i = 0; i < 26; i++) r.typed(types[i], vals[i]);
}

void sys_run_info_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RunFigures f = run_figures();
    int32_t types[26];
    int64_t vals[26];
    run_values(f, types, vals);
    RowMaker m(28);
    m.i4(0, my_node_id);
    m.i8(1, sys_time_us);
    for (int i = 0; i < 26; i++) {
        // The cell must be set with the width its column has, so the type array decides between
        // the 32-bit and the 64-bit setter.
        if (types[i] == T_INT) m.i4(2 + i, (int32_t)vals[i]);
        else m.i8(2 + i, vals[i]);
    }
    m.add(ctx, rows);
}

void send_ctl_info(DBC* d) {
    int32_t types[9];
    int64_t vals[9];
    ctl_values(types, vals);
    send_descr(d, ctl_cols, 9);
    Reply r{d};
    r.begin();
    for (int i = 0; i < 9; i++) r.typed(types[i], vals[i]);
}

void sys_ctlvars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    int32_t types[9];
    int64_t vals[9];
    ctl_values(types, vals);
    RowMaker m(11);
    for (int i = 0; i < 9; i++) {
        if (types[i] == T_INT) m.i4(i, (int32_t)vals[i]);
        else m.i8(i, vals[i]);
    }
    // Cells 9 and 10 exist only in the table; the client answer ends after the nine shared values.
    m.i4(9, g_ctl_var.next_db_id);
    m.i4(10, g_ctl_var.chunk_size);
    m.add(ctx, rows);
}

void send_cluster_info(DBC* d) {
    // Every alive node's figures (this node's alone without the cluster layer).
    if (get_nodes_load) get_nodes_load();
    static const Col cols[14] = {
        {"NODE_ID", T_INT},      {"RACK_NO", T_INT},      {"NODE_IP", T_CHAR},        {"NODE_TYPE", T_INT},
        {"NODE_STATE", T_INT},   {"LPU_NUM", T_INT},      {"STORE_WEIGHT", T_INT},    {"STORE_NUM", T_INT},
        {"MAJOR_NUM", T_INT},    {"CPU_LOAD", T_INT},     {"PROTO_VERSION", T_INT},   {"MAX_MSG_SIZE", T_INT},
        {"BOOT_TIME", T_DATETIME}, {"ZONE_NODE_STATE", T_INT},
    };
    send_descr(d, cols, 14);
    Reply r{d};
    char gates[512];
    // Without a node table the loop does not run, and the answer is a description with no rows.
    for (int32_t i = 0; clu_nodes && i < clu_node_num; i++) {
        const CluNode& n = clu_nodes[i];
        // A zero id marks an empty slot of the table, so ids may have gaps.
        if (!n.node_id) continue;
        gate_text(n, gates, sizeof gates);
        r.begin();
        r.i4(n.node_id);
        r.i4(n.rack);
        r.text(gates);
        r.i4((int32_t)n.roles);
        r.i4(n.state);
        r.i4(n.lpu);
        r.i4(n.store_weight);
        r.i4(n.store_num);
        r.i4(n.major_num);
        r.i4(n.cpu_load);
        r.i4(PROTO_VERSION);
        r.i4(max_msg_size);
        r.dt(n.join_time / 1000 * 1000);
        // The cast keeps the low eight bits as a signed number, so a stored 255 is shown as -1.
        r.i4((int8_t)n.zone_flags);
    }
}

void sys_clusters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    // Harmless when absent: as in send_cluster_info.
    if (get_nodes_load) get_nodes_load();
    RowMaker m(15);
    char gates[512];
    for (int32_t i = 0; clu_nodes && i < clu_node_num; i++) {
        const CluNode& n = clu_nodes[i];
        if (!n.node_id) continue;
        gate_text(n, gates, sizeof gates);
        m.reset();
        m.i4(0, n.node_id);
        m.i4(1, n.rack);
        m.text(2, gates);
        // The table has a column for the first gate's port that the client answer lacks, which
        // moves every later cell one place to the right.
        m.i4(3, ntohs(n.gates[0].port));
        m.i4(4, (int32_t)n.roles);
        m.i4(5, n.state);
        m.i4(6, n.lpu);
        m.i4(7, n.store_weight);
        m.i4(8, n.store_num);
        m.i4(9, n.major_num);
        m.i4(10, n.cpu_load);
        m.i4(11, PROTO_VERSION);
        m.i4(12, max_msg_size);
        m.i8(13, n.join_time);
        m.i4(14, (int8_t)n.zone_flags);
        m.add(ctx, rows);
    }
}

void sys_errdefs_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowMaker m(4);
    for (int32_t i = 0; i < ERR_TAB_ROWS; i++) {
        const ErrInfo& e = err_info_tab[i];
        m.reset();
        m.i4(0, e.index);
        m.i4(1, e.code);
        m.text(2, e.name ? e.name : "");
        // descri reads its argument without a null test, hence the replacement here. Only the
        // message is converted to the database's character set; the name is stored as it is.
        m.descri(3, e.msg ? e.msg : "");
        m.add(ctx, rows);
    }
}
