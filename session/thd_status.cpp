// Thread and session status reports (thd_status.h).
#include "session/thd_status.h"

#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/results.h"
#include "storage/row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

// Reports what the server's threads are doing, as results sent to a client or as rows of system
// tables. The four reports work in two phases: each_thd walks the thread list under thd_que_lock
// and copies the values into ThdRow blocks, then the copies are sent or made into rows with the
// lock released, so a slow client does not hold up the list. Reports that show SQL also take each
// thread's mutex inside the walk, so the order is thd_que_lock first, then the thread's mutex.
// Statement text passes through masked_sql before it is stored in a row.
enum { USER_COL = 64, CANCEL_EVERY = 200 };

bool dbc_is_dba(DBC* dbc) {
    if (!dbc) return true;  // internal work
    // User 1 passes without a lookup; other users need check_auth to accept the mask in the
    // session's database.
    if (dbc->user_id == 1) return true;
    uint64_t mask = 0x7FFFFF;
    return check_auth(dbc->db_id, dbc->user_id, 0, 0, &mask);
}

// The masked text is collected in a block of the current context that
// doubles as pieces arrive.
struct Collect {
    char* buf;
    // len leaves out the ending zero and room includes it, so len + 1 <= room holds after each
    // piece.
    size_t len, room;
};

static void put_piece(void* ctx, const char* p, size_t k) {
    Collect* c = (Collect*)ctx;
    // Grows to twice the need: with len 10 and room 11, a piece of 5 needs 16 bytes and the block
    // becomes 32.
    if (c->len + k + 1 > c->room) {
        size_t room = (c->len + k + 1) * 2;
        c->buf = (char*)mc_realloc_size(curr_mem(), c->buf, room);
        c->room = room;
    }
    memcpy(c->buf + c->len, p, k);
    c->len += k;
    c->buf[c->len] = 0;
}

// The result is a zero-terminated block of the current context that the caller frees with mc_free.
char* masked_sql(const char* text, size_t len) {
    Collect c{(char*)mc_alloc_size(curr_mem(), len + 1), 0, len + 1};
    // Makes the result a valid empty text even if no piece arrives.
    c.buf[0] = 0;
    mask_sql_secrets(text, len, put_piece, &c);
    return c.buf;
}

// A thread without a transaction control block reports 0.
static int64_t thd_tid(Thd* t) {
    TransCtl* c = t->curr_trans;
    return c ? (int64_t)c->l_tid : 0;
}

// One thread's row, copied under thd_que_lock.
struct ThdRow {
    int32_t id, type, state;
    int64_t tid;
    int32_t wait_type;
    int64_t wait_obj;
    int32_t db;
    char user[128];
    int64_t loop, mem;
    int32_t sched_grp, sched_id, numa_id;
    int32_t sess_id, sess_db;
    int64_t visit;
    char* sql;  // UTF-8, masked, in the current context; null when none
    // When false, the user, sess_id, sess_db and visit fields hold just the zeros from new_row.
    bool has_session;
};

// Rows copied under the lock: blocks of the current context, freed with it.
typedef XVector<ThdRow*> ThdRows;

// The row joins the list before it is filled, so a caller that rejects it must take it off again.
// Zeroed memory matters: free_rows decides by a null sql whether there is a text to free.
static ThdRow* new_row(ThdRows& rows) {
    ThdRow* r = (ThdRow*)mc_alloc0(curr_mem(), sizeof(ThdRow));
    rows.add(r);
    return r;
}

static void free_rows(ThdRows& rows) {
    for (int32_t i = 0; i < rows.count; i++) {
        if (rows[i]->sql) mc_free(rows[i]->sql);
        mc_free(rows[i]);
    }
    rows.clear();
}

static void read_row(Thd* t, ThdRow* r) {
    r->id = (int32_t)t->os_tid;
    r->type = (int8_t)t->thd_type;
    r->state = (int16_t)t->state;
    r->tid = thd_tid(t);
    // wait_obj packs two values, the type in its top 4 bits and the object in the low 60:
    // 0x3000000000000007 gives type 3 and object 7.
    r->wait_type = (int32_t)(t->wait_obj >> 60);
    r->wait_obj = (int64_t)(t->wait_obj & ((1ull << 60) - 1));
    r->db = t->db_id;
    r->loop = t->loop_num;
    r->mem = t->mem.held;
    r->sched_grp = t->sched_grp;
    r->sched_id = t->sched_id;
    r->numa_id = t->numa_id;
    DBC* d = t->dbc;
    r->has_session = t->thd_type == THD_TASK && d;
    if (r->has_session) {
        // A name longer than 127 bytes is cut to fit the field.
        snprintf(r->user, sizeof r->user, "%s", d->user_name);
        r->sess_id = d->session_id;
        r->sess_db = d->db_id;
        r->visit = d->visit_time;
    }
}

// The statement of a task thread that serves a session, read under the
// thread's mutex: false when it has none. The text is converted from the
// session's client character set to UTF-8 and masked.
static bool read_sql(Thd* t, ThdRow* r) {
    // Held through the conversion, which reads the thread's text in place, and until the other
    // fields are copied, so the row and its statement belong together.
    pthread_mutex_lock(&t->mutex);
    DBC* d = t->dbc;
    bool ok = t->sql_text && d && d->client_charset;
    if (ok) {
        int n = 0;
        char* u = strconv(curr_mem(), d->client_charset, &lm_charset_utf8_general_ci, t->sql_text,
                          (int)strlen(t->sql_text), &n);
        r->sql = masked_sql(u, (size_t)n);
        mc_free(u);
        read_row(t, r);
    }
    pthread_mutex_unlock(&t->mutex);
    return ok;
}

// fn runs with thd_que_lock held, so it should only copy, not send to the client or start another
// walk. If it throws, the lock is released before the exception goes on.
template <class F>
static void each_thd(F fn) {
    pthread_mutex_lock(&thd_que_lock);
    try {
        for (XList* l = thd_list.next; l && l != &thd_list; l = l->next) fn(XLIST_ENTRY(l, Thd, list_link));
    } catch (...) {
        pthread_mutex_unlock(&thd_que_lock);
        throw;
    }
    pthread_mutex_unlock(&thd_que_lock);
}

static void send_typed(DBC* dbc, int32_t type, int64_t v) {
    LMVar c{};
    // Type 5 takes the 4-byte setter; the other types sent here, 6 and 13, take the 8-byte one.
    if (type == 5) set_i4(&c, (int32_t)v);
    else set_i8(&c, v);
    get_type((TypeID)type)->output(&c, dbc);
}

// After every 200 rows: flush, and stop when the client has sent ".".
static bool cancelled(DBC* dbc, size_t sent) {
    // 0 % 200 is 0 as well, hence the separate test for 0; the check runs before rows 200, 400 and
    // so on.
    if (sent == 0 || sent % CANCEL_EVERY) return false;
    dbc->flush(dbc);
    // The read is made only when test_in reports input, so a client that sent nothing does not
    // stall the report.
    if (!dbc->test_in || dbc->test_in(dbc) <= 0 || !dbc->read) return false;
    // Starts at 0 so that a read that delivers nothing is not taken for a cancel.
    char c = 0;
    dbc->read(dbc, &c, 1);
    return c == '.';
}

void send_thds_state(DBC* dbc) {
    ThdRows rows;
    each_thd([&](Thd* t) { read_row(t, new_row(rows)); });
    // The order here must match the sends in the row loop, and the number of entries the count
    // given to send_descr_head.
    static const struct {
        const char* name;
        int32_t type;
    } cols[] = {{"ID", 5},  {"TYPE", 5},  {"STATE", 5}, {"CURR_TID", 6}, {"WAIT_OBJ_TYPE", 5},
                {"WAIT_OBJ_ID", 6}, {"DB_ID", 5}, {"USER", 30}, {"LOOP_NUM", 6}, {"MEM_SIZE", 6}};
    send_descr_head(dbc, 10);
    for (const auto& c : cols) send_col_descr(dbc, c.name, c.type, c.type == 30 ? USER_COL : -1);
    try {
        for (int32_t i = 0; i < rows.count; i++) {
            // A cancel ends the rows early but otherwise runs the normal course: the copies are
            // freed and the function returns.
            if (cancelled(dbc, i)) break;
            const ThdRow& r = *rows[i];
            dbc->send(dbc, "R", 1);
            send_typed(dbc, 5, r.id);
            send_typed(dbc, 5, r.type);
            send_typed(dbc, 5, r.state);
            send_typed(dbc, 6, r.tid);
            send_typed(dbc, 5, r.wait_type);
            send_typed(dbc, 6, r.wait_obj);
            send_typed(dbc, 5, r.db);
            send_client_text(dbc, r.has_session ? r.user : "");
            send_typed(dbc, 6, r.loop);
            send_typed(dbc, 6, r.mem);
        }
    } catch (...) {
        free_rows(rows);
        throw;
    }
    free_rows(rows);
}

void send_conn_sql_cmd(DBC* dbc) {
    Thd* me = curr_thd();
    bool dba = dbc_is_dba(dbc);
    ThdRows rows;
    each_thd([&](Thd* t) {
        // The calling thread is left out, as its statement would be this report itself.
        if (t == me || t->thd_type != THD_TASK || !t->dbc) return;
        // Without DBA rights a user sees only threads serving the same session.
        if (!dba && t->dbc != dbc) return;
        ThdRow* r = new_row(rows);
        if (!read_sql(t, r)) {
            // new_row has just appended this row, so lowering the count removes exactly it. Its
            // sql is still null when read_sql returns false, so freeing the block is enough.
            rows.count--;
            mc_free(r);
        }
    });
    static const struct {
        const char* name;
        int32_t type;
    } cols[] = {{"THD_ID", 5}, {"STATE", 5}, {"TRAN_ID", 6}, {"SESS_ID", 5},
                {"USER", 30},  {"VISIT_T", 13}, {"SQL", 30}};
    send_descr_head(dbc, 7);
    // Compared by name, since SQL is a text column too but gets no width.
    for (const auto& c : cols) send_col_descr(dbc, c.name, c.type, !strcmp(c.name, "USER") ? USER_COL : -1);
    try {
        for (int32_t i = 0; i < rows.count; i++) {
            if (cancelled(dbc, i)) break;
            const ThdRow& r = *rows[i];
            dbc->send(dbc, "R", 1);
            send_typed(dbc, 5, r.id);
            send_typed(dbc, 5, r.state);
            send_typed(dbc, 6, r.tid);
            send_typed(dbc, 5, r.sess_id);
            send_client_text(dbc, r.user);
            send_typed(dbc, 13, r.visit * 1000000);
            send_client_text(dbc, r.sql);
        }
    } catch (...) {
        free_rows(rows);
        throw;
    }
    free_rows(rows);
}

// A text cell in the reading thread's character set.
static void set_text_cs(LMVar* v, const char* utf8) {
    Thd* t = curr_thd();
    // A thread without a character set of its own gets UTF-8.
    const CharSet* cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    int n = 0;
    char* s = strconv(curr_mem(), &lm_charset_utf8_general_ci, cs, utf8, (int)strlen(utf8), &n);
    SetData(v, s, (uint32_t)n);
    mc_free(s);
}

static void add_row(MemCtx* ctx, XVector<SRow*>& rows, Record* rec) {
    rows.add(make_srow(ctx, rec));
    LMVar* c = rec_cells(rec);
    // The one record serves all rows, so its cells are emptied as soon as the row is made.
    for (int i = 0; i < rec->col_num; i++) ResetVar(&c[i]);
}

static Record* new_rec(int n) {
    // Record and cells share one block, so free_rec releases the cells' buffers first and then
    // frees the block once.
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * n));
    r->col_num = (int16_t)n;
    return r;
}

static void free_rec(Record* rec) {
    LMVar* c = rec_cells(rec);
    for (int i = 0; i < rec->col_num; i++) ReleaseVar(&c[i]);
    mc_free(rec);
}

void sys_thd_status_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    ThdRows list;
    each_thd([&](Thd* t) { read_row(t, new_row(list)); });
    // Must match the cells set below, 0 to 13; the session report does the same with 9.
    Record* rec = new_rec(14);
    LMVar* c = rec_cells(rec);
    try {
        for (int32_t i = 0; i < list.count; i++) {
            const ThdRow& r = *list[i];
            set_i4(&c[0], my_node_id);
            set_i4(&c[1], r.id);
            set_i4(&c[2], r.type);
            set_i4(&c[3], r.state);
            set_i8(&c[4], r.tid);
            set_i4(&c[5], r.wait_type);
            set_i8(&c[6], r.wait_obj);
            set_i4(&c[7], r.db);
            // Threads without a session show a single space here, where send_thds_state sends an
            // empty text.
            set_text_cs(&c[8], r.has_session ? r.user : " ");
            set_i8(&c[9], r.loop);
            set_i8(&c[10], r.mem);
            set_i4(&c[11], r.sched_grp);
            set_i4(&c[12], r.sched_id);
            set_i4(&c[13], r.numa_id);
            add_row(ctx, rows, rec);
        }
    } catch (...) {
        free_rec(rec);
        free_rows(list);
        throw;
    }
    free_rec(rec);
    free_rows(list);
}

void sys_thd_session_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    ThdRows list;
    each_thd([&](Thd* t) {
        if (t->thd_type != THD_TASK || !t->dbc) return;
        ThdRow* r = new_row(list);
        // Task threads with no current statement yield no row. Unlike send_conn_sql_cmd, this walk
        // includes the reading thread.
        if (!read_sql(t, r)) {
            list.count--;
            mc_free(r);
        }
    });
    Record* rec = new_rec(9);
    LMVar* c = rec_cells(rec);
    try {
        for (int32_t i = 0; i < list.count; i++) {
            const ThdRow& r = *list[i];
            set_i4(&c[0], my_node_id);
            set_i4(&c[1], r.id);
            set_i4(&c[2], r.state);
            set_i8(&c[3], r.tid);
            set_i4(&c[4], r.sess_id);
            set_i4(&c[5], r.sess_db);
            set_text_cs(&c[6], r.user);
            set_i8(&c[7], r.visit * 1000000);
            set_text_cs(&c[8], r.sql);
            add_row(ctx, rows, rec);
        }
    } catch (...) {
        // Frees the scratch record and the copies; rows already added stay with the caller.
        free_rec(rec);
        free_rows(list);
        throw;
    }
    free_rec(rec);
    free_rows(list);
}
