// The request of a logged-in session, run on a task thread: the statement
// text, the parameter block, the statements, the transaction action when a
// statement fails, and the closing "K" of every reply.
#define LM_CALL_UP  // the pause fence of the cluster layer (cluster/member.h)
#include "session/request.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalog/temp_table.h"
#include "cluster/member.h"
#include "charset/charset.h"
#include "charset/strutil.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "memory/step_read.h"
#include "runtime/big_endian.h"
#include "runtime/cmd_log.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/test_hooks.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/login.h"
#include "session/manager.h"
#include "session/net_int.h"
#include "session/results.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/binary/binary.h"
#include "types/binary/lob_internal.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

#include "memory/list.h"
#include "procedural/compiler.h"
#include "sql/dispatch.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "transaction/undo.h"


// ---- the parameter block ---------------------------------------------------


static void read_exact(DBC* dbc, void* dst, int n) {
    if (n > 0 && dbc->read(dbc, dst, n) != n) {
        lm_raise(8, ERR_NET_RECV, "");
        throw_ex(8, ERR_NET_RECV);
    }
}

static void read_cb(void* dbc, void* dst, int n) { read_exact((DBC*)dbc, dst, n); }

// n > 0 bytes of a value whose length the client announced (see step_read.h).
static uint8_t* read_grown(DBC* dbc, int32_t n, uint8_t* old, int spare) {
    return read_in_steps(curr_mem(), (size_t)n, (size_t)spare, old, read_cb, dbc);
}

// The fixed length a type's wire form has, 0 for "any length", -1 for a type
// the block does not carry.
static int fixed_len(int type) {
    switch (type) {
    case 1: case 1008: return -2;  // only NULL
    case 2: case 3: return 1;
    case 4: return 2;
    case 5: case 8: case 10: case 11: return 4;
    case 6: case 9: case 13: return 8;
    case 12: return 6;
    case 14: return 10;
    case 30: case 32: case 34: case 44: case 33: case 62: case 63: return 0;
    case 48: return 16;
    case 51: return 32;
    case 53: case 55: return -3;  // 0, or 32 and more
    default:
        if (type >= 15 && type <= 23) return 4;
        if (type >= 24 && type <= 27) return 8;
        return -1;
    }
}

void pre_check_data_len(LMParam* param, int32_t length) {
    int f = fixed_len(param->type);
    if (f == -1) net_error(get_xmsg("unsupported batch processing type", false));
    bool ok = length == 0 || f == 0 || (f > 0 && length == f) || (f == -3 && length >= 32);
    if (ok) return;
    TType* t = nullptr;
    try {
        t = get_type((TypeID)(param->type < 65536 ? param->type & 0x7FFF : param->type));
    } catch (const LMEx&) {
        clear_thd_error();
    }
    char text[256];
    snprintf(text, sizeof text, "%s %s", t && t->name ? t->name : "", get_xmsg("type length error", false));
    net_error(text);
}

// The client's and the database's character sets, true when a text
// parameter must be converted from the one to the other.
static bool text_sets(DBC* dbc, const CharSet** from, const CharSet** to) {
    *from = client_cs(dbc);
    *to = dbc->db_charset ? dbc->db_charset : &lm_charset_utf8_general_ci;
    return !same_encoding(*from, *to);
}

// The text of n bytes at src in the database's character set: a new block
// of the current context (*len its length), or null when no conversion is
// needed or it failed (*failed set then).
static char* to_db_text(DBC* dbc, const char* src, int32_t n, int* len, bool* failed) {
    *failed = false;
    const CharSet *from, *to;
    if (!text_sets(dbc, &from, &to)) return nullptr;
    try {
        return strconv(curr_mem(), from, to, src, n, len);
    } catch (LMEx1&) {
        clear_thd_error();
        *failed = true;
        return nullptr;
    }
}

// Set by store_value when a CLOB parameter could not be converted to the
// database's character set; net_read_params raises once the block is read.
static thread_local bool t_text_unconverted;

// Stores one entry's data (n > 0 bytes at src, big-endian parts) by its type.
static void store_value(DBC* dbc, LMParam* p, const uint8_t* src, int32_t n) {
    LMVar* v = &p->value;
    switch (fixed_len(p->type)) {
    case 1: set_i1(v, (int8_t)src[0]); return;
    case 2: set_i2(v, (int16_t)get_be16(src)); return;
    case 4: set_i4(v, (int32_t)get_be32(src)); return;
    case 8: set_i8(v, (int64_t)get_be64(src)); return;
    case 6: case 10: {
        // A zoned value: the time part (4 or 8 bytes), then the 2-byte zone.
        uint8_t b[10];
        int t = n - 2;
        if (t == 4) {
            uint32_t a = get_be32(src);
            memcpy(b, &a, 4);
        } else {
            uint64_t a = get_be64(src);
            memcpy(b, &a, 8);
        }
        uint16_t z = get_be16(src + t);
        memcpy(b + t, &z, 2);
        SetData(v, b, (uint32_t)n);
        return;
    }
    case 16: case 32: {
        uint64_t w[4];
        for (int i = 0; i < n / 8; i++) w[i] = get_be64(src + 8 * i);
        SetData(v, w, (uint32_t)n);
        return;
    }
    default: break;
    }
    if (p->type == TYPE_STREAM) {
        // A LOB the client sends on request: a stream descriptor holding
        // its locator (8 bytes; a shorter one is padded with zeros).
        Blob* b = (Blob*)mc_alloc0(curr_mem(), sizeof(Blob));
        b->kind[0] = (uint8_t)LOB_STREAM;
        memcpy(b->data, src, n < 8 ? (size_t)n : 8);
        set_lob_cell(v, b);
        return;
    }
    if (p->type == TYPE_CLOB) {
        // The whole value in memory, in a descriptor the cell owns, as a
        // LOB value of a routine or a statement is read; one NUL byte is
        // the empty CLOB. The text goes into the database's character set,
        // the converted block handed to the descriptor. A text too long to
        // convert is never kept in the client's set under the database's
        // name: the value stays NULL and the request fails once the whole
        // block is read (net_read_params), so the connection stays in step.
        if (n == 1 && src[0] == 0) return set_lob_owned(v, "", 0);
        int m = 0;
        bool failed = false;
        char* conv = to_db_text(dbc, (const char*)src, n, &m, &failed);
        if (failed) t_text_unconverted = true;
        else if (conv) set_lob_taken(v, conv, (uint32_t)m);
        else set_lob_owned(v, (const char*)src, (uint32_t)n);
        return;
    }
    if (p->type == TYPE_BLOB) {
        // The bytes as sent; one NUL byte is the empty BLOB, the only form
        // in which a client can send one (length 0 is NULL).
        set_lob_owned(v, (const char*)src, n == 1 && src[0] == 0 ? 0 : (uint32_t)n);
        return;
    }
    if (p->type == 30) {
        int32_t len = n;
        while (len > 0 && src[len - 1] == 0) len--;
        if (len == 0) {
            if (dbc->empty_str_as_null) SetNull(v);
            else SetStr(v, "", 0);
            return;
        }
        // In the database's character set; a text that cannot be
        // converted is NULL.
        int m = 0;
        bool failed = false;
        char* conv = to_db_text(dbc, (const char*)src, len, &m, &failed);
        if (failed) SetNull(v);
        else if (conv) SetStr(v, conv, (uint32_t)m);
        else SetStr(v, (const char*)src, (uint32_t)len);
        if (conv) mc_free(conv);
        return;
    }
    SetData(v, src, (uint32_t)n);
}

// A parameter's name in UTF-8, as the scanner delivers the names of the
// statement's markers: names match only in one set. The raw block is freed
// when the conversion made a new one.
static char* utf8_name(DBC* dbc, char* raw, int16_t n) {
    const CharSet* from = client_cs(dbc);
    if (same_encoding(from, &lm_charset_utf8_general_ci)) return raw;
    int len = 0;
    char* conv = strconv(curr_mem(), from, &lm_charset_utf8_general_ci, raw, n, &len);
    mc_free(raw);
    return conv;
}

static bool has_type_byte(DBC* dbc) { return dbc->version >= 301; }

LMParam* net_read_params(DBC* dbc, int32_t* count, int32_t* groups) {
    uint8_t w[4];
    read_exact(dbc, w, 4);
    uint32_t head = get_be32(w);
    *count = *groups = 0;
    if (head == 0) return nullptr;
    if (head & 0x80000000u) {
        lm_raise(8, ERR_NET_PARAMS, get_xmsg("the number of parameter groups is too large", false));
        throw_ex(8, ERR_NET_PARAMS);
    }
    int32_t g = (int32_t)(head >> 16), c = (int32_t)(head & 0xFFFF);
    if (g == 0) g = 1;
    *groups = g;
    *count = c;
    if (c > prepare_param_num || (int64_t)g * c > MAX_PARAM_VALUES) {
        lm_raise(8, ERR_NET_PARAMS, get_xmsg("too many parameter", false));
        throw_ex(8, ERR_NET_PARAMS);
    }
    // Only the first row is made now: the header's word is a claim, and
    // the records of further rows are made as their entries arrive
    // (read_bulk_params), so memory follows the bytes received.
    t_text_unconverted = false;
    LMParam* params = (LMParam*)mc_alloc_size(curr_mem(), sizeof(LMParam) * (size_t)(c ? c : 1));
    memset(params, 0, sizeof(LMParam) * (size_t)(c ? c : 1));
    for (int32_t i = 0; i < c; i++) {
        LMParam* p = &params[i];
        uint8_t b[4];
        read_exact(dbc, b, 2);
        int16_t nl = (int16_t)get_be16(b);
        if (nl > 0) {
            p->name = (char*)mc_alloc(curr_mem(), (uint32_t)nl + 1);
            read_exact(dbc, p->name, nl);
            p->name[nl] = 0;
            p->name = utf8_name(dbc, p->name, nl);
        }
        read_exact(dbc, b, 2);
        p->kind = (int16_t)get_be16(b);
        read_exact(dbc, b, 2);
        p->type = (int16_t)get_be16(b);
        read_exact(dbc, b, 4);
        p->data_len = (int32_t)get_be32(b);
        pre_check_data_len(p, p->data_len);
        if (p->data_len <= 0) continue;
        uint8_t* data = read_grown(dbc, p->data_len, nullptr, 4);
        store_value(dbc, p, data, p->data_len);
        mc_free(data);
    }
    if (g > 1) params = read_bulk_params(dbc, g, c, params);
    if (t_text_unconverted) {
        t_text_unconverted = false;
        lm_raise(3, ERR_DATA_LEN);
    }
    return params;
}

LMParam* read_bulk_params(DBC* dbc, int32_t groups, int32_t count, LMParam* params) {
    int64_t total = (int64_t)(groups - 1) * count;
    int64_t next = 0;
    // Records made so far (row 0 is there); the array doubles as entries
    // arrive, up to the groups x count the header announced.
    int64_t room = count;
    uint8_t* chunk = nullptr;
    uint32_t chunk_room = 0;
    while (next < total) {
        uint8_t w[4];
        read_exact(dbc, w, 4);
        uint32_t len = get_be32(w);
        if (len > (uint32_t)INT32_MAX - 16) net_error("chunk length");
        if (len + 8 > chunk_room) {
            // The buffer grows with the bytes that actually arrive.
            chunk = read_grown(dbc, (int32_t)len, chunk, 8);
            chunk_room = len + 8;
        } else {
            read_exact(dbc, chunk, (int)len);
        }
        memset(chunk + len, 0, 4);
        uint32_t pos = 0;
        while (pos < len) {
            if (next >= total) net_error("actual parameter number greater than header parameter number");
            if (count + next >= room) {
                int64_t want = room * 2 < count + total ? room * 2 : count + total;
                params = (LMParam*)mc_realloc_size(curr_mem(), params, sizeof(LMParam) * (size_t)want);
                memset(params + room, 0, sizeof(LMParam) * (size_t)(want - room));
                room = want;
            }
            LMParam* p = &params[count + next];
            const LMParam* tmpl = &params[next % count];
            uint32_t need = has_type_byte(dbc) ? 5 : 4;
            // Nothing is read beyond the chunk: an entry that runs past it
            // is malformed.
            if (len - pos < need) net_error("parameter entry runs past its chunk");
            p->type = has_type_byte(dbc) ? (int8_t)chunk[pos++] : tmpl->type;
            int32_t n = (int32_t)get_be32(chunk + pos);
            pos += 4;
            p->name = tmpl->name;
            p->kind = tmpl->kind;
            p->data_len = n;
            pre_check_data_len(p, n);
            if (n > 0) {
                if ((uint32_t)n > len - pos) net_error("parameter entry runs past its chunk");
                store_value(dbc, p, chunk + pos, n);
                pos += (uint32_t)n;
            }
            next++;
        }
    }
    if (chunk) mc_free(chunk);
    return params;
}

// ---- the request -----------------------------------------------------------

static void send_error_reply(DBC* dbc) {
    char* reply = nullptr;
    size_t n = build_err_reply(&reply, true);
    if (n) dbc->send(dbc, reply, (int)n);
    else dbc->send(dbc, "K", 1);
    dbc->flush(dbc);
}

// Closes the session of this request under its receive list's mutex.
static void close_session(DBC* dbc) {
    {
        NetGuard g(&net_mutex[dbc->thread_no]);
        unlink_dbc_locked(dbc);
    }
    dbc->close(dbc);
}

// The transaction action for a failed request, by the error's level.
static void trans_action(Thd* thd, DBC* dbc, int level) {
    TransCtl* t = dbc->trans;
    TransCtl* own = thd->own_trans;
    auto rebind = [&] {
        if (own) bind_trans_thd(thd, own);
        else unbind_trans_thd(thd);
    };
    if (!t || !trans_mgr_ready) return;
    try {
        // The failed command's own callbacks (its audit rows, its delayed
        // unlocks) run now, as a failure, whatever the transaction does
        // next: a read-only command has nothing to roll back and a
        // transaction that never wrote nothing to abort, and left pending
        // they would run at the next command's end as its success.
        if (t->in_command && curr_trans() == t) do_all_on_cmd_err();
        if (level <= 3) {
            if (t->implicit && t->active && dbc->auto_commit) tx_model->abort_trans(t);
            else if (t->in_command && !t->cmd_read_only) tx_model->rollback_cmd(t->curr_cid);
            rebind();
        } else if (level == 4) {
            thd->kill_code = 0;
            rebind();
            free_trans_locks(t);
        } else if (level == 5 || level == 6 || level == 8) {
            if (t->active) tx_model->abort_trans(t);
            rebind();
            if (level == 6) usleep(100 * 1000);
        } else {
            if (t->in_command) tx_model->rollback_cmd(t->curr_cid);
            rebind();
        }
    } catch (const LMEx&) {
        clear_thd_error();
        if (level == 8) {
            reg_sys_trace("DBC", "processing net err ocurr error(session_id:%d,err_no:%d)", dbc->session_id, level);
            rebind();
            return;
        }
        try {
            tx_model->inactive_trans(t);
            free_trans_locks(t);
            reset_trans_ctl(t);
        } catch (const LMEx&) {
            clear_thd_error();
        }
        rebind();
    }
}

// A recorded notice (error level 1) and nothing else.
static void send_notice(DBC* dbc) {
    char* reply = nullptr;
    size_t n = build_err_reply(&reply, false);
    if (n) dbc->send(dbc, reply, (int)n);
}

// BEGIN, COMMIT, ROLLBACK [TO], SAVEPOINT and RELEASE SAVEPOINT through the
// transaction model, on the transaction the thread is bound to.
static void run_transaction_stmt(Thd* thd, const TransactionStmt* t) {
    // A trigger body belongs to the transaction of the statement that fired it.
    if (thd->trig_depth > 0) lm_raise(3, ERR_TRIG_NO_DDL);  // 触发器中不能执行DDL或TCL语句
    if (!trans_mgr_ready || !tx_model) lm_raise(3, ERR_NO_SUPPORT);
    switch (t->kind) {
    case TRANS_BEGIN:
        tx_model->begin_trans(false);
        if (thd->curr_trans) thd->curr_trans->implicit = 0;
        break;
    case TRANS_COMMIT: tx_model->commit_trans(thd->curr_trans); break;
    case TRANS_ROLLBACK:
        if (t->savepoint) rollback_trans_to(t->savepoint);
        else tx_model->abort_trans(thd->curr_trans);
        break;
    case TRANS_SAVEPOINT: create_savepoint(t->savepoint); break;
    case TRANS_RELEASE: release_savepoint(t->savepoint); break;
    default: lm_raise(3, ERR_UNKNOW_NODE, (int)t->kind);  // never reported as done
    }
}

static void run_statement(Thd* thd, DBC* dbc, RawNode* stmt) {
    if (stmt->type == T_TransactionStmt) {
        run_transaction_stmt(thd, (const TransactionStmt*)stmt);
        return;
    }
    if (stmt->type == T_ProcDef && !((ProcDef*)stmt)->name) {
        // The block's parameters are the request's, its OUT values go back
        // as P replies.
        Request req{dbc, thd->param_groups, thd->param_num, thd->params};
        run_anonymous_proc(&req, (ProcDef*)stmt);
        return;
    }
    run_command((Node*)stmt);
}

static thread_local int32_t t_request_stmts = 0;

int32_t request_stmt_count() { return t_request_stmts; }

static thread_local bool t_position_set = false;
static thread_local uint64_t t_position = 0;

void set_reply_position(uint64_t mark) {
    t_position = mark;
    t_position_set = true;
}

static void run_request(Thd* thd, DBC* dbc) {
    uint8_t w[4];
    read_exact(dbc, w, 4);
    int32_t len = (int32_t)get_be32(w);
    int32_t count = 0, groups = 0;
    if (len < 1 || (int64_t)len > (int64_t)max_sql_size * 1048576) {
        char drop[512];
        for (int64_t left = len < 0 ? 0 : (int64_t)len + 1; left > 0;) {
            int n = left > (int64_t)sizeof drop ? (int)sizeof drop : (int)left;
            read_exact(dbc, drop, n);
            left -= n;
        }
        net_read_params(dbc, &count, &groups);
        lm_raise(3, ERR_SQL_TOO_LONG, max_sql_size);
    }
    // The request count is a monitor figure, kept when the monitor asks for
    // it (bit 0x10 of enable_monitor).
    if (enable_monitor & 0x10) __atomic_fetch_add(&all_req_num, (int64_t)1, __ATOMIC_RELAXED);
    char* text = (char*)mc_alloc_size(curr_mem(), (size_t)len + 8);
    read_exact(dbc, text, len + 1);
    text[len] = text[len + 1] = 0;
    pthread_mutex_lock(&thd->mutex);
    thd->sql_text = text;
    pthread_mutex_unlock(&thd->mutex);
    LMParam* params = net_read_params(dbc, &count, &groups);
    thd->params = params;
    thd->param_num = count;
    thd->param_groups = groups;
    if (g_reg_command) reg_command(dbc, text, len);
    // A node that stood still runs no statement until the cluster has been
    // heard from again: its copies, its major copies included, may be
    // behind what the others acknowledged meanwhile (without the cluster
    // layer there is no other node).
    if (wait_member_current) wait_member_current();
    if (dbc->trans && dbc->trans->l_tid == 0 && thd->kill_code) {
        thd->kill_code = 0;
        lm_raise(4, ERR_ABORT);
    }
    // The reply's OUT values go by the table the client reads them by,
    // decided from the text by the rule both link.
    dbc->call_reply = sql_call_request(request_charset(), text) ? 1 : 0;
    List* stmts = parse_request(dbc, text);
    int n = length(stmts);
    int i = 0;
    struct StmtCount {
        explicit StmtCount(int n) { t_request_stmts = n; }
        ~StmtCount() { t_request_stmts = 0; }
    } stmt_count(n);
    for (List* c = stmts; c; c = c->next, i++) {
        RawNode* stmt = (RawNode*)c->datum.ptr;
        if (n > 1) {
            // Status reports show the statement that runs, not the request.
            int32_t a = stmt->start_off, b = stmt->end_off;
            if (a < 0 || b < a || b > len) a = b = 0;
            char* one = (char*)mc_alloc_size(curr_mem(), (size_t)(b - a) + 1);
            memcpy(one, text + a, (size_t)(b - a));
            one[b - a] = 0;
            pthread_mutex_lock(&thd->mutex);
            char* prev = thd->sql_text;
            thd->sql_text = one;
            pthread_mutex_unlock(&thd->mutex);
            if (prev != text) mc_free(prev);
            if (i > 0 && thd->curr_trans) thd->curr_trans->curr_cid++;
        }
        run_statement(thd, dbc, stmt);
        if (n > 1 && thd->err_level == 1) {
            send_notice(dbc);
            clear_thd_error();
        }
    }
    if (n > 1) {
        pthread_mutex_lock(&thd->mutex);
        char* last = thd->sql_text;
        thd->sql_text = text;
        pthread_mutex_unlock(&thd->mutex);
        if (last != text) mc_free(last);
    }
}

void request_handler(DBC* dbc) {
    Thd* thd = curr_thd();
    clear_thd_error();
    thd->kill_code = 0;
#if LM_TEST_HOOKS
    test_hook_pause("LM_TEST_REQUEST_START_PAUSE");
#endif
    // A signal meant for the thread's previous request (it ended as the
    // signal came) is not this one's.
    __atomic_store_n(&thd->intr_code, 0, __ATOMIC_SEQ_CST);
    thd->dbc = dbc;
    // The client's stream ended before this thread took the request: the
    // receive thread's interrupt found no thread of the session (or came
    // before the clear above) and it does not watch the socket again, so the
    // request stops here instead of running for nobody. Ordered against the
    // receive thread's mark and its look for the session's thread.
    if (dbc->conn_type == CONN_TCP) {
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        if (__atomic_load_n(&((TcpDBC*)dbc)->peer_gone, __ATOMIC_SEQ_CST))
            __atomic_store_n(&thd->intr_code, (int32_t)INTR_ABORT, __ATOMIC_SEQ_CST);
    }
    dbc->call_reply = 0;  // set by a request sent as text
    thd->work_class = dbc->user_attr;
    thd->db_id = dbc->db_id;
    // The pool thread served other sessions before: their database's
    // character set is not this one's.
    thd->charset = dbc->db_charset ? dbc->db_charset : &lm_charset_utf8_general_ci;
    thd->schema_id = dbc->schema_id;
    thd->user_id = dbc->curr_user_id;
    thd->client_charset = dbc->client_charset;
    // Lock waits of the request end at the session's lock time-out (0: no
    // limit) unless a statement's WAIT clause says otherwise.
    thd->lock_wait_ms = dbc->lock_timeout > 0 ? dbc->lock_timeout : 0;
    int64_t start = sys_time_us;
    if (dbc->trans && trans_mgr_ready) {
        bind_trans_thd(thd, dbc->trans);
        dbc->trans->curr_cid++;
    }
    bool have_session = true;
    bool logon = dbc->logon_pending;
    if (logon) {
        // The end of a login: its logon triggers, then its reply.
        have_session = finish_logon(dbc);
        if (!have_session) close_session(dbc);
    } else try {
        t_position_set = false;
        run_request(thd, dbc);
        if (thd->own_trans) bind_trans_thd(thd, thd->own_trans);
        // A notice the last statement recorded goes before the end mark.
        if (thd->err_level == 1) {
            send_notice(dbc);
            clear_thd_error();
        }
        __atomic_store_n(&dbc->answered, (uint8_t)1, __ATOMIC_RELEASE);
        if (t_position_set) {
            char pos[17] = {'T'};
            put_be64(pos + 1, t_position);
            put_be64(pos + 9, t_position);
            dbc->send(dbc, pos, 17);
            t_position_set = false;
        }
        dbc->send(dbc, "K", 1);
        dbc->flush(dbc);
        // A finished block's table whose last reading cursor closed during
        // the request goes once the reply is out, never under a statement
        // still running, and before the session takes its next request.
        drop_released_temp_tables(dbc);
        dbc->set_state(dbc, DBC_IDLE);
    } catch (const LMEx& e) {
        int level = e.level;
        // What the failed statement held goes first: a cursor whose run
        // failed leaves its pinned buffers here, and the rollback may need
        // them. Kept, a pin of a dropped table's block stopped every later
        // store that took the block's chunk (its first block is zeroed
        // under the store group's mutex) and every DDL after it.
        FreeAllRs(thd);
        trans_action(thd, dbc, level);
        if (level == 8) {
            reg_slowsql_command(dbc, thd->sql_text, start);
            close_session(dbc);
            have_session = false;
        } else if (dbc->alive) {
            try {
                __atomic_store_n(&dbc->answered, (uint8_t)1, __ATOMIC_RELEASE);
                send_error_reply(dbc);
                drop_released_temp_tables(dbc);
                dbc->set_state(dbc, DBC_IDLE);
            } catch (const LMEx&) {
                clear_thd_error();
                close_session(dbc);
                have_session = false;
            }
        } else {
            // The connection is gone (a failed send marked it) although the
            // error that ended the request was another: nobody can be
            // answered, and a session left listed busy would never end (a
            // shutdown would wait for it for ever).
            reg_sys_trace("DBC", "connect state exception 2,state(%d)", dbc->state + (dbc->alive ? 10 : 0));
            close_session(dbc);
            have_session = false;
        }
    }
    if (have_session && dbc->close_req == CLOSE_REQ) {
        if (dbc->state == DBC_IDLE) {
            close_session(dbc);
            have_session = false;
        } else {
            reg_sys_trace("DBC", "connect state exception 1,state(%d)", dbc->state);
        }
    }
    try {
        if (have_session && !logon) reg_slowsql_command(dbc, thd->sql_text, start);
    } catch (const LMEx&) {
    }
    if (thd->res_num > 0) {
        // Nothing outlives its request on the thread (a cursor keeps its
        // own): a leftover is a statement's leak, released and traced.
        reg_sys_trace("RES_LEAK", "request left %d held resources: %s", thd->res_num,
                      thd->sql_text ? thd->sql_text : "");
        FreeAllRs(thd);
    }
    clear_thd_error();
    pthread_mutex_lock(&thd->mutex);
    thd->sql_text = nullptr;
    // The running prepared statement is the session's: the thread serves
    // another session next.
    thd->exec_prepare = nullptr;
    pthread_mutex_unlock(&thd->mutex);
    thd->params = nullptr;
    thd->param_num = 0;
    thd->param_groups = 0;
    thd->lock_wait_ms = 0;
    thd->dbc = nullptr;
}
