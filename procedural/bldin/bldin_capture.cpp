// The polling built-in of change capture: reads its arguments, runs the
// capture layer's polling loop (capture/modi_poll.h) and writes what the
// loop hands over straight to the client as one result set of fifteen
// columns. The loop owns every rule of the poll (start position, filter,
// rights, budget, saved position); this file owns only the wire form.
#include <cstring>

#include "capture/modi_log.h"
#include "capture/modi_poll.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/big_endian.h"
#include "session/dbc.h"
#include "session/results.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

const struct {
    const char* name;
    TypeID type;
} poll_cols[15] = {
    {"TRAN_ID", TYPE_I8},  {"ACTION", TYPE_I4},   {"PARTI_NO", TYPE_I4},  {"SRC_NID", TYPE_I4},
    {"DB_ID", TYPE_I4},    {"OBJ_ID", TYPE_I4},   {"DILIVER_TIME", TYPE_DATETIME},
    {"COMMIT_TIME", TYPE_DATETIME},                {"FNO", TYPE_I4},      {"FPOS", TYPE_I8},
    {"LOB_NUM", TYPE_I4},  {"DAT_LEN", TYPE_I4},  {"DATA", TYPE_BIN},     {"SQL", TYPE_CHAR},
    {"SQL_UNDO", TYPE_CHAR},
};

void send_i4(DBC* d, int32_t v) {
    LMVar c{};
    set_i4(&c, v);
    get_type(TYPE_I4)->output(&c, d);
}

void send_i8(DBC* d, int64_t v) {
    LMVar c{};
    set_i8(&c, v);
    get_type(TYPE_I8)->output(&c, d);
}

void send_null(DBC* d) { send_be32(d, 0); }

// A record's SQL is in the database's character set (its names and its
// values); the client's text routine takes UTF-8.
void send_db_text(DBC* d, const char* text) {
    const CharSet* cs = d->db_charset;
    if (!cs || same_encoding(cs, &lm_charset_utf8_general_ci) || !*text) {
        send_client_text(d, text);
        return;
    }
    int n = 0;
    char* u = strconv(curr_mem(), cs, &lm_charset_utf8_general_ci, text, (int)strlen(text), &n);
    send_client_text(d, u);
    mc_free(u);
}

struct ClientSink : ModiPollSink {
    DBC* d;
    explicit ClientSink(DBC* dbc) : d(dbc) {}
    void begin() override {
        send_descr_head(d, 15);
        for (const auto& c : poll_cols) send_col_descr(d, c.name, c.type, -1);
    }
    void row(const ModiPollRow& r) override {
        const ModiRecHead& h = r.item->h;
        d->send(d, "R", 1);
        send_i8(d, (int64_t)h.tran_id);
        send_i4(d, (int8_t)h.action);
        send_i4(d, h.parti_no);
        send_i4(d, h.src_nid);
        send_i4(d, h.db_id);
        send_i4(d, h.obj_id);
        // The times travel as milliseconds in an 8-byte integer.
        send_i8(d, (int64_t)(h.deliver_time / 1000));
        send_i8(d, (int64_t)(h.commit_time / 1000));
        send_i4(d, (int32_t)r.fno);
        send_i8(d, (int64_t)h.fpos);
        send_i4(d, (int16_t)h.lob_num);
        send_i4(d, h.dat_len);
        if (r.with_data && h.dat_len >= 0) {
            send_be32(d, (uint32_t)h.dat_len);
            d->send(d, const_cast<ModiData*>(r.item)->dat(), h.dat_len);
        } else {
            send_null(d);
        }
        if (r.with_sql && r.sql) send_db_text(d, r.sql);
        else send_null(d);
        if (r.with_sql && r.undo) send_db_text(d, r.undo);
        else send_null(d);
    }
    void message(const char* text) override {
        d->send(d, "M", 1);
        send_client_text(d, text);
        if (d->flush) d->flush(d);
    }
    // A "." from the client stops the poll; so does a connection that is
    // gone (nobody reads the rows any more).
    bool client_stop() override {
        if (d->flush) d->flush(d);
        if (!d->alive || d->close_req) return true;
        int waiting = d->test_in ? d->test_in(d) : 0;
        if (waiting < 0) return true;
        if (waiting == 0) return false;
        char c = 0;
        if (d->read(d, &c, 1) != 1) return true;
        return c == '.';
    }
};

int64_t arg_i8(SysFuncArgs* a, int i, int64_t dflt) {
    LMVar* v = bl_arg(a, i);
    return var_is_null(v) ? dflt : v->value.i8;
}

}  // namespace

void bldin_poll_modify_data(SysFuncArgs* args, LMVar*) {
    DBC* d = bl_session();
    if (!d || !d->send) return;  // a job or a server task: nothing to send to
    ModiPollArgs a;
    a.subscriber = bl_utf8_arg(args, 0);
    if (!a.subscriber) a.subscriber = "";
    a.parti = (int32_t)arg_i8(args, 1, 0);
    a.condition = bl_utf8_arg(args, 2);
    a.budget = arg_i8(args, 3, 0);
    LMVar* save = bl_arg(args, 4);
    a.save = !var_is_null(save) && save->len > 0 && (uint8_t)var_data(save)[0] == 1;
    a.start_fno = (int32_t)arg_i8(args, 5, -1);
    a.start_off = arg_i8(args, 6, 0);
    a.mode = (int32_t)arg_i8(args, 7, 0);
    ClientSink sink(d);
    modi_poll(a, &sink);
    if (d->flush) d->flush(d);
}
