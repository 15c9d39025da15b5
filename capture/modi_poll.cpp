// The polling loop (see modi_poll.h).
#include "capture/modi_poll.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "capture/modi_fno.h"
#include "capture/modi_log.h"
#include "capture/modi_read.h"
#include "capture/modi_sql.h"
#include "capture/modi_subs.h"
#include "capture/modi_sync.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cata_obj.h"
#include "catalog/constraint.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "charset/charset.h"
#include "types/string/strconv.h"

namespace {

// Runs one subscriber's poll of a log partition as a single loop. A reader yields a record, the
// filter and the read right may drop it, and what is left goes to the sink with its rendered SQL,
// followed by the rows of its large objects. Before the loop come the role and subscriber checks,
// the start position, the sink's begin and the analysis of the condition, in that order. The
// records and their SQL live in a context that is reset during the loop, so the condition and its
// row are made before the switch to it.
enum { ERR_SUBS_NOT_EXIST = 1164, ERR_BAD_ARG = 702, ERR_POLL_DATA = 1177, SAVE_EVERY = 104857600,
       STOP_CHECK_ITEMS = 200, META_MSG_EVERY = 10000 };

// Taken from the steady clock, so a change of the wall clock neither shortens nor stretches the
// interval between two questions to the client.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct WaitCheck {
    ModiPollSink* sink;
    int64_t last;
};

// While the reader waits at the end of the log: the client is asked at
// least every 100 ms.
bool on_wait(void* arg, int) {
    WaitCheck* w = (WaitCheck*)arg;
    int64_t t = now_ms();
    // The reader calls this about every millisecond, so most calls return here. With last at 1000,
    // a call at 1050 goes on waiting and one at 1100 asks the sink.
    if (t - w->last < 100) return true;
    w->last = t;
    return !w->sink->client_stop();
}

void check_kill() {
    Thd* t = curr_thd();
    if (!t || !t->kill_code) return;
    int code = t->kill_code;
    // The code is cleared before the raise, so one kill request ends one poll and is not met again
    // by the session's next statement. Codes other than 101 are consumed without effect.
    t->kill_code = 0;
    if (code == 101) lm_raise(4, ERR_ABORT);
}

// The order is shared with fill_filter_row, which fills the cells by index, and the number of
// entries must equal FILTER_COLS. The names are the ones a condition has to use, as spelled here.
const struct {
    const char* name;
    TypeID type;
} filter_cols[] = {{"TRAN_ID", TYPE_I8},      {"ACTION", TYPE_I1},       {"PARTI_NO", TYPE_I1}, {"SRC_NID", TYPE_I2},
                   {"DB_ID", TYPE_I4},        {"DILIVER_TIME", TYPE_DATETIME}, {"COMMIT_TIME", TYPE_DATETIME},
                   {"FNO", TYPE_I4},          {"FPOS", TYPE_I8},         {"OBJ_ID", TYPE_I4}};
enum { FILTER_COLS = 10 };

void fill_filter_row(Record* r, const ModiRecHead& h) {
    LMVar* c = rec_cells(r);
    // The same row is refilled for every record, so whatever the previous evaluation left in the
    // cells is wiped first.
    for (int i = 0; i < FILTER_COLS; i++) memset(&c[i], 0, sizeof c[i]);
    set_i8(&c[0], (int64_t)h.tran_id);
    set_i1(&c[1], (int8_t)h.action);
    set_i1(&c[2], (int8_t)h.parti_no);
    set_i2(&c[3], (int16_t)h.src_nid);
    set_i4(&c[4], h.db_id);
    set_i8(&c[5], (int64_t)h.deliver_time);
    set_i8(&c[6], (int64_t)h.commit_time);
    set_i4(&c[7], h.fno);
    set_i8(&c[8], (int64_t)h.fpos);
    set_i4(&c[9], h.obj_id);
}

// Row records are sent only for tables the polling user may SELECT; a DBA
// reads them all. A table whose description is missing, or that is no
// longer the one described, is not readable to others.
struct ReadRight {
    int db, user;
    bool dba;
    // The answer for the last table is remembered, because records of one table tend to follow
    // each other and the check needs catalogue lookups. 0 means that nothing is remembered yet, so
    // a record with object id 0 is checked each time.
    int32_t last_obj = 0;
    bool last_ok = false;
    bool ok(const ModiRecHead& h, const ModiMeta* m) {
        if (dba) return true;
        if (h.obj_id == last_obj && last_obj) return last_ok;
        bool allowed = false;
        if (m && m->name) {
            // The description's name is in the database's character set,
            // the catalogue's in UTF-8.
            const char* name = m->name;
            DBInfo di;
            if (cache_get_dbinfo(db, di) && di.charset && !same_encoding(di.charset, &lm_charset_utf8_general_ci)) {
                int n = 0;
                name = strconv(curr_mem(), di.charset, &lm_charset_utf8_general_ci, m->name, (int)strlen(m->name), &n);
            }
            ObjInfo info = get_obj_info(db, m->schema_id, name);
            // The lookup goes by name, so the id must match as well: a table dropped and created
            // again under its old name has another id, and the old table's records are then
            // refused.
            allowed = info.obj_id == h.obj_id &&
                      sys_check_auth(db, user, h.obj_id, m->schema_id, info.user_id, OBJ_TABLE, 0);
        }
        last_obj = h.obj_id;
        last_ok = allowed;
        return allowed;
    }
};

// The further rows of an item whose large objects were written apart from
// it: the last LOB_NUM x 16 bytes of its data part are references (int32
// length, int32 file number, int64 offset), each read with its record's
// header and checked against it before a byte goes out.
int64_t send_lob_rows(ModiReader& rd, const ModiData* d, ModiPollSink* sink) {
    // Computed in 64 bits so that the comparison with the data length cannot wrap. With LOB_NUM 3
    // and 148 data bytes, need is 48 and the references start at byte 100.
    uint64_t refs = d->h.lob_num, need = refs * 16;
    auto bad = [&](const char* what) {
        char text[160];
        snprintf(text, sizeof text, "poll error lob %s at pno:%d,fno:%d,fpos:%lld", what, (int)d->h.parti_no,
                 d->h.fno, (long long)d->h.fpos);
        reg_sys_trace("LMODI", "%s", text);
        lm_raise(3, ERR_POLL_DATA, text);
    };
    if (d->h.dat_len < 0 || need > (uint64_t)d->h.dat_len) bad("references");
    const uint8_t* at = const_cast<ModiData*>(d)->dat() + d->h.dat_len - need;
    int64_t sent = 0;
    for (uint64_t i = 0; i < refs; i++, at += 16) {
        int32_t len, fno;
        int64_t off;
        memcpy(&len, at, 4);
        memcpy(&fno, at + 4, 4);
        memcpy(&off, at + 8, 8);
        if (len < 0 || (uint32_t)len > MODI_BLOB_MAX || fno < 0 || off < 0) bad("reference");
        ModiData* l = (ModiData*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ModiData) + (uint32_t)len));
        // The record header is the last member of ModiData and the data bytes follow it directly,
        // so one read fills both.
        rd.read_lob((char*)&l->h, (uint32_t)fno, off, MODI_REC_HEAD + len);
        // The record must carry the length the reference gave and its own offset; otherwise the
        // reference points at something else. The buffer is freed first because bad raises and
        // does not come back.
        if (l->h.dat_len != len || l->h.fpos != (uint64_t)off) {
            mc_free(l);
            bad("record");
        }
        // The row shows the time of sending in both time columns, not the times stored with the
        // record, and takes over the LOB_NUM of the item it belongs to.
        l->h.deliver_time = l->h.commit_time = (uint64_t)sys_time_us;
        l->h.lob_num = d->h.lob_num;
        ModiPollRow r{l, (uint32_t)fno, true, false, nullptr, nullptr};
        sink->row(r);
        mc_free(l);
        sent++;
    }
    return sent;
}

}  // namespace

// Exists for the analysis of a condition only: it gives the parser column names and types, and no
// rows are read from it. Everything is allocated in the current context.
Table* create_avirtual_tableforparse() {
    MemCtx* m = curr_mem();
    Thd* thd = curr_thd();
    Table* t = (Table*)mc_alloc0(m, sizeof(Table));
    t->head.name = mc_strdup(m, "~TMP_modi_log");
    t->head.db_id = thd ? thd->db_id : 0;
    t->head.schema_id = thd ? thd->schema_id : 0;
    t->head.mem = m;
    t->field_num = FILTER_COLS;
    t->fields = (Field*)mc_alloc0(m, (uint32_t)(sizeof(Field) * FILTER_COLS));
    for (int i = 0; i < FILTER_COLS; i++) {
        t->fields[i].name = mc_strdup(m, filter_cols[i].name);
        t->fields[i].type = get_type(filter_cols[i].type);
        t->fields[i].timestamp_t = 'n';
    }
    return t;
}

// True when the text ends a statement outside its quoted parts: it would
// not be one expression.
static bool ends_statement(const char* s) {
    // Holds the quote character that is open, or 0. For 'a;b' the semicolon is skipped; for ACTION
    // = 1; it is found. A doubled quote closes and reopens the text, which leaves the state right.
    char q = 0;
    for (; *s; s++) {
        if (q) {
            if (*s == q) q = 0;
        } else if (*s == '\'' || *s == '"') {
            q = *s;
        } else if (*s == ';') {
            return true;
        }
    }
    return false;
}

Eval* make_modi_check_func(MemCtx* ctx, Table* table, const char* condition) {
    if (ends_statement(condition)) lm_raise(3, ERR_MUST_BOOL);
    // An error left by earlier work would otherwise be taken for the parser's own in the err_level
    // test below.
    clear_thd_error();
    Eval* e = parse_check_val(ctx, table, condition);
    if (e) return e;
    Thd* t = curr_thd();
    if (t && t->err_level >= 2) lm_raise(0, 0);  // the parser's or analyser's own error
    lm_raise(3, ERR_MUST_BOOL);
    return nullptr;
}

bool check_modi_cond(Table*, Eval* condition, Record* row) {
    LMVar result{};
    eval_over_record(condition, row, &result);
    // A condition that evaluates to NULL does not pass, as in a WHERE clause.
    bool pass = !var_is_null(&result) && result.value.u8 > 0;
    ReleaseVar(&result);
    return pass;
}

int64_t modi_poll(const ModiPollArgs& a, ModiPollSink* sink) {
    Thd* thd = curr_thd();
    if (thd && thd->trig_depth != 0) lm_raise(3, ERR_TRIG_NO_DDL);
    // A null subscriber becomes an empty name, and a name longer than 127 bytes is cut to that
    // length before the lookup.
    std::string name(a.subscriber ? a.subscriber : "", a.subscriber ? strnlen(a.subscriber, 127) : 0);
    if (max_node_num > 1 && !(clu_nodes && my_node_id >= 1 && (clu_nodes[my_node_id - 1].roles & CLU_ROLE_GATHER)))
        lm_raise(3, ERR_ROLE_NO_EXIST, "GATHER在对应的节点");
    int subs = get_subscriber_id(name.c_str());
    if (subs < 1) lm_raise(3, ERR_SUBS_NOT_EXIST, name.c_str());
    int db = thd ? thd->db_id : 0;
    uint32_t fno;
    int64_t off;
    bool explicit_start = a.start_fno >= 0;
    if (explicit_start) {
        fno = (uint32_t)a.start_fno;
        off = a.start_off;
    } else {
        long long o = 0;
        int f = get_stream_pos(subs, a.parti, o);
        // A negative file number means the subscriber has no saved position for this partition;
        // reading then starts at offset 0 of the lowest file number.
        if (f < 0) {
            fno = (uint32_t)get_modify_log_min_fn(db, a.parti);
            off = 0;
        } else {
            fno = (uint32_t)f;
            off = o;
        }
    }
    sink->begin();
    // The condition is analysed as one boolean expression over the header
    // columns (no sub-query, no parameter) and evaluated per record;
    // nothing of it is ever run as a statement.
    Table* ftab = nullptr;
    Eval* cond = nullptr;
    Record* frow = nullptr;
    if (a.condition && a.condition[0]) {
        ftab = create_avirtual_tableforparse();
        cond = make_modi_check_func(curr_mem(), ftab, a.condition);
        frow = make_record(curr_mem(), FILTER_COLS);
    }
    ModiReader rd(db, (uint32_t)a.parti, fno, off);
    if (rd.fd < 0) {
        char text[96];
        snprintf(text, sizeof text, "/MODI/DB_%08X_%08X.DMF,%llx ", (unsigned)a.parti, fno, (unsigned long long)off);
        lm_raise(3, ERR_OPEN_FILE, text);
    }
    if (explicit_start) {
        ModiRecHead h;
        // The piece length is configured in units of 1048576 bytes: a setting of 64 gives
        // 67108864, and an explicit offset must lie below that.
        int64_t pice = (int64_t)modify_log_pice_len << 20;
        if (off < 0 || off >= pice || pread(rd.fd, &h, sizeof h, off) < 1 || (int64_t)h.fpos != off)
            lm_raise(3, ERR_BAD_ARG, 7);
    }
    ReadRight right{db, thd ? thd->user_id : 0, modi_user_is_dba(db, thd ? thd->user_id : 0)};
    WaitCheck wc{sink, now_ms()};
    rd.on_wait = on_wait;
    rd.wait_arg = &wc;
    MemCtx* old = curr_mem();
    // Takes the records and the rendered SQL of the loop. Restore puts the session's context back
    // and frees this one on every way out, a raised error included.
    MemCtx* loop = create_bin_mem(old, 8192, false, 0);
    struct Restore {
        Thd* t;
        MemCtx* old;
        MemCtx* loop;
        ~Restore() {
            if (t) t->curr_mem = old;
            clr_bin_mem_context(loop);
            mc_free(loop);
        }
    } restore{thd, old, loop};
    if (thd) thd->curr_mem = loop;
    int64_t read = 0, saved_at = 0, rows = 0, items = 0, meta_missing = 0;
    bool wait = a.budget == 0;
    for (int64_t pass = 0;; pass++) {
        if (a.budget != 0 && read >= a.budget) break;
        // On passes 99, 199 and so on the context is emptied. This happens before the next read,
        // when no record or SQL text of an earlier pass is in use.
        if (pass % 100 == 99) loop->reset(loop);
        check_kill();
        ModiData* d = rd.read_item(wait);
        if (!d) break;  // the end of the log, or the client stopped the wait
        // Filtered and unreadable records count too. The budget is tested before a read, so the
        // last record may exceed it: with a budget of 100, a record of 60 + 140 bytes is still
        // delivered whole.
        read += MODI_REC_HEAD + d->h.dat_len;
        if (a.save && read - saved_at > SAVE_EVERY) {
            set_stream_pos(subs, a.parti, (int)rd.file_no, rd.pos);
            saved_at = read;
        }
        if (cond) {
            fill_filter_row(frow, d->h);
            if (!check_modi_cond(ftab, cond, frow)) {
                mc_free(d);
                ++items;
                continue;
            }
        }
        bool row_item = d->h.action <= 6;
        ModiMeta* meta = cache_get_ddl_modi_log(&d->h);
        if (row_item && !right.ok(d->h, meta)) {
            mc_free(d);
            ++items;
            continue;
        }
        bool send = true, sql_null = false;
        // DATA-only mode needs no description. Otherwise ignore_when_meta_err decides: 0 raises, 1
        // sends the row with null SQL, any other value drops the row.
        if (row_item && a.mode != 2 && !meta) {
            char text[160];
            snprintf(text, sizeof text, "table meta info not found,tabid=%d pos(pno:%d,fno:%d,fpos:%lld)",
                     d->h.obj_id, (int)d->h.parti_no, d->h.fno, (long long)d->h.fpos);
            if (ignore_when_meta_err == 0) lm_raise(3, ERR_POLL_DATA, text);
            // Reports the 1st, the 10001st and so on, so that a long run of such records does not
            // flood the log and the client. The count is shared with the mismatch case below.
            if (meta_missing++ % META_MSG_EVERY == 0) {
                reg_sys_trace("MODI", "%s", text);
                sink->message(text);
            }
            if (ignore_when_meta_err == 1)
                sql_null = true;
            else
                send = false;
        }
        if (send) {
            ModiPollRow r{d, rd.file_no, a.mode != 1, a.mode != 2, nullptr, nullptr};
            if (r.with_sql && !sql_null) {
                ModiSql q = modi_render(meta, d->h.action, d->dat(), d->h.dat_len, log_supplement);
                if (q.meta_err) {
                    // The data part does not fit its description.
                    char text[160];
                    snprintf(text, sizeof text, "table meta info not match,tabid=%d pos(pno:%d,fno:%d,fpos:%lld)",
                             d->h.obj_id, (int)d->h.parti_no, d->h.fno, (long long)d->h.fpos);
                    if (ignore_when_meta_err == 0) lm_raise(3, ERR_POLL_DATA, text);
                    if (meta_missing++ % META_MSG_EVERY == 0) {
                        reg_sys_trace("MODI", "%s", text);
                        sink->message(text);
                    }
                    if (ignore_when_meta_err != 1) send = false;
                } else {
                    r.sql = q.sql;
                    r.undo = q.undo;
                }
            }
            if (send) {
                // The record is freed at the end of this pass and the SQL goes with a later reset,
                // so a sink must copy what it wants to keep.
                sink->row(r);
                rows++;
                if (d->h.lob_num > 0) rows += send_lob_rows(rd, d, sink);
            }
        }
        mc_free(d);
        if (++items % STOP_CHECK_ITEMS == 0 && sink->client_stop()) break;
    }
    // Reached on the normal ends only: budget used up, end of the log, or client stop. After a
    // raised error the position last saved stays.
    if (a.save) set_stream_pos(subs, a.parti, (int)rd.file_no, rd.pos);
    return rows;
}
