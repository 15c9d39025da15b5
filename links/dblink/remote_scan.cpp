// The remote scan operator (remote_scan.h).
//
// States of one execution's slice:
//   cleared (init) --begin--> open: session logged in, SELECT sent, result
//     being read
//   open --next, rows end--> drained: result deleted, session kept
//   drained --begin--> open again on the same session (the inner side of a
//     nested loop is begun once per outer row, and gets every row each time)
//   open --begin--> the unread result and its session are closed first,
//     then a new session is opened (a native reply cannot be abandoned half
//     read)
//   any --stop / clean--> closed: result and session deleted
// Invariants:
//   1. A remote error never looks like the end of the rows: a failed SELECT,
//      or an error reply inside the rows, raises 1323 with the remote text.
//   2. The filter and the projection run here, on each fetched record; the
//      SELECT always asks for every row.
//   3. The password of the link stays sealed in the operator; it is
//      deciphered only while a session logs in (link_session.cpp).
#include "links/dblink/remote_scan.h"

#include <cstring>
#include <new>

#include "links/db_link.h"
#include "links/dblink/quote.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/exec/eval.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

enum {
    K_REMOTE_SCAN = 838,
    E_REMOTE_EXEC = 1323,   // DBLINK远程执行错误(%s)
    E_NO_PARALLEL = 1326,   // DBLINK不支持并行查询
};

struct RWork {
    ScanWork h;
    LinkSession* session;
    LinkResult* result;
    Record* rec;
};

void raise_remote(LinkResult* r) {
    const char* text = nullptr;
    if (auto* l = dynamic_cast<LumoResult*>(r)) text = l->remote_error();
    if (!text) text = r->GetErrInfo();
    lm_raise(3, E_REMOTE_EXEC, text ? text : "");
}

}  // namespace

RemoteScan::RemoteScan(MemCtx* ctx, RemoteTable* rt, Eval** t, int count, Eval* f, unsigned short s,
                       unsigned char fl)
    : Scan(K_REMOTE_SCAN, sizeof(RWork)) {
    targets = t;
    target_num = count;
    filter = f;
    step = s;
    flags = fl;
    copy_link_conf(ctx, &conf, rt->conf);
    object = mc_strdup(ctx, rt->object ? rt->object : "");
    field_num = rt->table.field_num;
    fields = nullptr;
    want_rowid = 0;
    col_unsigned = nullptr;
    if (field_num > 0 && rt->col_unsigned) {
        col_unsigned = (uint8_t*)mc_alloc(ctx, (uint32_t)field_num);
        memcpy(col_unsigned, rt->col_unsigned, (size_t)field_num);
    }
    if (field_num > 0 && rt->table.fields) {
        fields = (Field*)mc_alloc0(ctx, (uint32_t)(sizeof(Field) * (size_t)field_num));
        memcpy(fields, rt->table.fields, sizeof(Field) * (size_t)field_num);
        for (int i = 0; i < field_num; i++) {
            if (fields[i].name) fields[i].name = mc_strdup(ctx, fields[i].name);
            if (fields[i].type_name) fields[i].type_name = mc_strdup(ctx, fields[i].type_name);
        }
    }
    // The ROWID cell is asked for only when the query reads it (the
    // planner made those reads cell field_num).
    auto reads_rowid = [](Eval* e, void* a, void*) -> int8_t {
        return e->tag == EV_CUR_COL && ((FieldVal*)e)->column == *(int32_t*)a ? 1 : -1;
    };
    for (int i = 0; i < count && !want_rowid; i++)
        if (t && t[i] && traver_check_eval(t[i], reads_rowid, &field_num, nullptr) >= 0) want_rowid = 1;
    if (f && traver_check_eval(f, reads_rowid, &field_num, nullptr) >= 0) want_rowid = 1;
}

char* RemoteScan::remote_query_str() {
    MemCtx* mem = curr_mem();
    XString s;
    s += "SELECT ";
    // The column-list form asks for the ROWID after the columns; only the
    // native link serves it in this build.
    if (want_rowid && conf.type == DBLINK_NATIVE) {
        for (int i = 0; i < field_num; i++) {
            char* q = quote_ident(mem, fields[i].name ? fields[i].name : "");
            s += q;
            s += ",";
            mc_free(q);
        }
        s += "ROWID ";
    } else {
        s += "* ";
    }
    s += " FROM ";
    char* q = quote_object(mem, object);
    s += q;
    mc_free(q);
    return s.tostr();
}

void RemoteScan::init(char* work) {
    RWork* w = (RWork*)wk(work);
    // What an earlier execution left open.
    stop(work);
    free_cells(work);
    memset(w, 0, sizeof *w);
    init_cells(work);
}

bool RemoteScan::begin(char* work) {
    RWork* w = (RWork*)wk(work);
    w->h.row_cnt = 0;
    w->h.end_mark = 0;
    if (filter && filter->tag == EV_CONST && !cond_true(filter, work)) {
        w->h.end_mark = 1;
        return false;
    }
    // A result not read to its end cannot be abandoned on its connection.
    if (w->result) stop(work);
    if (!w->session) w->session = open_link_session(conf, dblink_type_name(conf.type));
    char* text = remote_query_str();
    w->result = w->session->DirectExcute(text);
    mc_free(text);
    if (!w->result) {
        stop(work);
        w->h.end_mark = 1;
        return false;
    }
    if (auto* f = dynamic_cast<FDBResult*>(w->result)) f->SetFieldParam(field_num, fields, col_unsigned);
    if (!w->result->ResultIsOk()) raise_remote(w->result);
    return true;
}

bool RemoteScan::next(char* work) {
    RWork* w = (RWork*)wk(work);
    if (w->h.end_mark || !w->result) return false;
    w->h.row_cnt++;
    check_cancel(work);
    Thd* t = curr_thd();
    for (;;) {
        Record* rec = w->result->GetNextRecord();
        if (!rec) {
            if (!w->result->ResultIsOk()) raise_remote(w->result);
            // Drained: the session stays for the next begin.
            delete w->result;
            w->result = nullptr;
            for (int i = 0; i < target_num; i++) ReleaseVar(&w->h.cells[i]);
            w->h.end_mark = 1;
            t->cur_record = nullptr;
            return false;
        }
        w->rec = rec;
        t->cur_record = rec;
        t->cur_srow = nullptr;
        if (filter && !cond_true(filter, work)) continue;
        t->cur_record = rec;
        t->cur_srow = nullptr;
        eval_targets(work);
        return true;
    }
}

// The inner side of a join read again: the SELECT is sent again.
void RemoteScan::rewind(char* work) { begin(work); }

void RemoteScan::stop(char* work) {
    RWork* w = (RWork*)wk(work);
    if (w->result) delete w->result;
    w->result = nullptr;
    if (w->session) delete w->session;
    w->session = nullptr;
}

void RemoteScan::clean(char* work) {
    stop(work);
    free_cells(work);
}

void RemoteScan::run() { lm_raise(3, E_NO_PARALLEL); }
