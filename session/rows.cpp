// Rows of the virtual system tables the session layer shows: SYS_SESSIONS
// (and SYS_ALL_SESSIONS), SYS_FORBIDDEN_IPS and SYS_BLACK_WHITE_LIST. Each
// maker builds its rows afresh from the live records under their lock and
// keeps nothing between reads.
#include "session/rows.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/auth.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "catalog/cata_obj.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "session/dbc.h"
#include "session/net_int.h"
#include "session/thd_status.h"
#include "session/trust.h"
#include "sql/plan.h"
#include "sql/prepare.h"
#include "sources/crypto/crypto.h"
#include "storage/row.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

// Turns live session, connection-failure and address-list records into rows, one maker per table.
// A maker holds the lock of the list it walks, fills the cells of one reusable record and has
// make_srow build a row from it in ctx. Cells are emptied between rows, because a cell that a
// record leaves unset must stay NULL and not repeat the preceding row's value. The sessions maker
// leaves the cells to make_sessions_record, which takes the session's own list mutex while the net
// mutex is already held, so the lock order is net mutex first.
Record* new_rec(int n) {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * n));
    r->col_num = (int16_t)n;
    return r;
}

// The row record of one maker: its cells keep their buffers from row to
// row and are given back when the maker ends, on every path.
struct RowRec {
    // Owned by this object: the destructor releases the cells' buffers before the record block,
    // since the cells lie inside that block.
    Record* rec;
    explicit RowRec(int n) : rec(new_rec(n)) {}
    ~RowRec() {
        LMVar* c = rec_cells(rec);
        for (int i = 0; i < rec->col_num; i++) ReleaseVar(&c[i]);
        mc_free(rec);
    }
    LMVar* cells() { return rec_cells(rec); }
    void clear() {
        LMVar* c = cells();
        for (int i = 0; i < rec->col_num; i++) ResetVar(&c[i]);
    }
    void add(MemCtx* ctx, XVector<SRow*>& rows) { rows.add(make_srow(ctx, rec)); }
};

// A null s becomes a text of length 0; the test also keeps strlen away from the null pointer.
void set_text(LMVar* v, const char* s) { SetData(v, s ? s : "", s ? (uint32_t)strlen(s) : 0); }

// The list is a ring closed by its head. A head whose next is still null counts as empty, giving
// 0.
int count_list(XList* h) {
    int n = 0;
    for (XList* l = h->next; l && l != h; l = l->next) n++;
    return n;
}

// SQL: "name:text" of every prepared statement in list order, each text
// with its passwords and keys masked and cut at 4,096 bytes (then "..."),
// and "......" once the whole passes 16,384 bytes; NULL without prepared
// statements. Cuts fall on character boundaries of the UTF-8 texts.
void set_prepared_texts(LMVar* cell, DBC* d) {
    constexpr size_t TEXT_MAX = 4096, ALL_MAX = 16384;
    // Returning early leaves the cell as make_sessions_record reset it, which is how NULL comes
    // about.
    if (!d->prepares.next || xlist_empty(&d->prepares)) return;
    std::string out;
    for (XList* l = d->prepares.next; l != &d->prepares; l = l->next) {
        DMLNode* n = XLIST_ENTRY(l, PrepCell, link)->node;
        out += n->name ? n->name : "";
        out += ':';
        const char* raw = n->text ? n->text : "";
        // The whole text is masked before it is cut, so the masking sees complete statements. The
        // result is a separate block, freed below once its bytes are in out.
        const char* text = masked_sql(raw, strlen(raw));
        size_t len = strlen(text);
        if (len > TEXT_MAX) {
            // text[cut] is the first byte left out. While it is a continuation byte the cut moves
            // back: for a 3-byte character starting at offset 4,095, the cut goes from 4,096 to
            // 4,095 and the character is dropped whole.
            size_t cut = TEXT_MAX;
            while (cut > 0 && ((uint8_t)text[cut] & 0xC0) == 0x80) cut--;
            out.append(text, cut);
            out += "...";
        } else {
            out.append(text, len);
        }
        mc_free((void*)text);
        // Tested after a whole entry has been added, so the text can pass the limit by one entry:
        // 16,380 bytes plus an entry of 100 gives 16,480, and then the dots.
        if (out.size() > ALL_MAX) {
            out += "......";
            break;
        }
    }
    SetData(cell, out.data(), (uint32_t)out.size());
}

}  // namespace

// The row must have been allocated with room for 45 cells, as col_num is set here whatever it was
// before.
void make_sessions_record(DBC* d, Record* row, int list_kind) {
    row->col_num = SYS_SESSIONS_COLS;
    LMVar* c = rec_cells(row);
    for (int i = 0; i < SYS_SESSIONS_COLS; i++) ResetVar(&c[i]);
    char text[64];
    set_i4(&c[0], my_node_id);
    set_i4(&c[1], d->session_id);
    set_i4(&c[2], d->user_id);
    set_text(&c[3], d->login_user_name);
    set_i4(&c[4], d->curr_user_id);
    set_text(&c[5], d->user_name);
    set_i4(&c[6], d->schema_id);
    // Schema id 0 skips the lookup and shows an empty text. A name that is found belongs to this
    // function and is freed after the cell is set.
    char* schema = d->schema_id ? get_schema_name(d->db_id, d->schema_id) : nullptr;
    set_text(&c[7], schema);
    if (schema) mc_free(schema);
    set_i4(&c[8], d->db_id);
    DBInfo info{};
    bool db_known = d->db_id && get_db_info(d->db_id, info);
    set_text(&c[9], db_known ? info.db_name : "");
    text[0] = 0;
    // Only a CONN_TCP session may be read as a TcpDBC; other kinds show the empty text set just
    // above.
    if (d->conn_type == CONN_TCP) ip_to_str((uint32_t)((TcpDBC*)d)->peer_ip, text);
    set_text(&c[10], text);
    // Seconds are scaled to microseconds, here and for the other time cells.
    set_i8(&c[11], d->login_time * 1000000);
    set_i8(&c[12], d->visit_time * 1000000);
    // The decimal digits carry separate facts: an active-list session that is logged in, alive and
    // in state 2 gives 1000 + 100 + 10 + 2 = 1112. A null session never gets the 100, even with
    // logged_in set.
    int status = (list_kind == 1 ? 1000 : 0) + (d->logged_in && list_kind != 2 ? 100 : 0) + (d->alive ? 10 : 0) +
                 d->state;
    set_i4(&c[13], status);
    TransCtl* t = d->trans;
    // A control block can exist without an active transaction. Cells 14 and 18 then stay NULL,
    // while the command id and isolation level are still taken from the block.
    bool begun = t && t->active;
    if (begun) set_i8(&c[14], (int64_t)t->l_tid);
    set_i4(&c[15], t ? (int32_t)t->curr_cid : 0);
    set_bool(&c[16], d->auto_commit);
    set_i4(&c[17], t ? (int32_t)t->iso_level : d->iso_level);
    if (begun) set_i8(&c[18], t->start_t * 1000000);
    if (t && t->in_command) set_i8(&c[19], t->last_cmd_t * 1000000);
    {
        // The session's own thread changes its lists under this mutex.
        NetGuard g(prep_list_mutex(d));
        set_i4(&c[20], count_list(&d->cursors));
        set_prepared_texts(&c[42], d);
    }
    set_i8(&c[21], d->mem ? ((BinMem*)d->mem)->held : 0);
    set_text(&c[22], d->charset_name);
    set_text(&c[23], d->time_zone);
    set_text(&c[24], d->time_format);
    set_i4(&c[25], d->lock_timeout);
    set_bool(&c[26], d->strict_commit);
    set_text(&c[27], d->result_as_char ? "CHAR" : "DEFAULT");
    set_text(&c[28], d->language == 1 ? "TSQL" : "PL/SQL");
    set_bool(&c[29], d->return_rowid);
    set_bool(&c[30], d->return_schema);
    set_bool(&c[31], d->return_cursor_id);
    set_bool(&c[32], d->lob_ret);
    set_bool(&c[33], d->empty_str_as_null);
    // Mode 0 shows ALL_ROWS; a mode of 10 shows FIRST_ROWS(10).
    if (d->optimizer_mode) snprintf(text, sizeof text, "FIRST_ROWS(%d)", d->optimizer_mode);
    else snprintf(text, sizeof text, "ALL_ROWS");
    set_text(&c[34], text);
    static const char* const compat[] = {"NONE", "ORACLE", "MYSQL", "POSTGRESQL"};
    // The range test keeps the index inside the table: a mode of 7 shows as NONE.
    set_text(&c[35], compat[d->compatible_mode >= 0 && d->compatible_mode <= 3 ? d->compatible_mode : 0]);
    set_i4(&c[36], d->filter_policy);
    set_bool(&c[37], t && t->read_only);
    set_bool(&c[38], d->disable_binlog);
    set_text(&c[39], d->identity_mode == 1 ? "NULL_AS_AUTO_INCREMENT"
                     : d->identity_mode == 2 ? "ZERO_AS_AUTO_INCREMENT" : "DEFAULT");
    set_text(&c[40], d->app_name);
    SetStrVar(&c[41], d->keyword_filter);
    static const char* const ssl[] = {"NONE", "LUMO", "TLS", "TLCP"};
    set_text(&c[43], d->crypt_kind >= 0 && d->crypt_kind <= 3 ? ssl[d->crypt_kind] : "UNKNOWN");
    // The name is asked for only if the session has an SSL object and the library table provides
    // the function.
    const char* cipher = d->ssl && lm_ssl.get_current_cipher_name ? lm_ssl.get_current_cipher_name(d->ssl) : nullptr;
    SetStrVar(&c[44], cipher);
}

void sys_sessions_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRec r(SYS_SESSIONS_COLS);
    // Keeps the index within 0 to 31: a setting of 0 walks one slot, a setting of 40 walks 32.
    int threads = tcp_thd_num < 1 ? 1 : (tcp_thd_num > 32 ? 32 : tcp_thd_num);
    for (int i = 0; i < threads; i++) {
        // Held for one slot at a time, so the rows of different slots are not a single snapshot.
        NetGuard g(&net_mutex[i]);
        // The position in this array is passed on as list_kind, so the order must stay connected,
        // active, null.
        XList* lists[3] = {&dbc_list[i], &act_dbc_list[i], &dbc_null_list[i]};
        for (int kind = 0; kind < 3; kind++) {
            XList* h = lists[kind];
            for (XList* l = h->next; l && l != h; l = l->next) {
                make_sessions_record(XLIST_ENTRY(l, DBC, list_link), r.rec, kind);
                r.add(ctx, rows);
            }
        }
    }
}

void sys_forbidden_ips_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRec r(8);
    LMVar* c = r.cells();
    NetGuard g(&forbid_mutex);
    for (int b = 0; b < FORBID_BUCKETS; b++) {
        for (ForbidEntry* e = forbid_hash_tab[b]; e; e = e->next) {
            r.clear();
            char text[64];
            ip_to_str((uint32_t)e->ip, text);
            set_i4(&c[0], my_node_id);
            set_text(&c[1], text);
            set_i4(&c[2], e->fail_count);
            set_i4(&c[3], conn_fail_cnt);
            set_i8(&c[4], sys_time_us);
            set_i8(&c[5], e->last_fail * 1000000);
            set_i4(&c[6], FORBID_SECS);
            // Entries below the limit are listed too, with false here. With a limit of 5, an entry
            // with 5 failures shows true until more than FORBID_SECS have passed since the last
            // one; with 4 it shows false.
            set_bool(&c[7], e->fail_count >= conn_fail_cnt && sys_time - e->last_fail <= FORBID_SECS);
            r.add(ctx, rows);
        }
    }
}

void sys_back_white_list_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    RowRec r(5);
    LMVar* c = r.cells();
    NetGuard g(&trust_ip_mutex);
    struct {
        XList* head;
        const char* name;
    } lists[] = {{&black_ip_list, "blacklist"}, {&white_ip_list, "whitelist"}};
    for (auto& ls : lists) {
        for (XList* l = ls.head->next; l && l != ls.head; l = l->next) {
            TrustEntry* e = XLIST_ENTRY(l, TrustEntry, link);
            r.clear();
            // The sizes fit together: two addresses of at most 31 characters, the dash and the
            // ending zero make 64.
            char range[64], a[32], b[32];
            // Both ends 0 stand for every address. Otherwise equal ends print as one address, and
            // different ends as a range.
            if (e->start_ip == 0 && e->end_ip == 0) {
                snprintf(range, sizeof range, "anywhere");
            } else {
                ip_to_str(e->start_ip, a);
                if (e->end_ip != e->start_ip) {
                    ip_to_str(e->end_ip, b);
                    snprintf(range, sizeof range, "%s-%s", a, b);
                } else {
                    snprintf(range, sizeof range, "%s", a);
                }
            }
            set_i4(&c[0], my_node_id);
            set_text(&c[1], ls.name);
            set_text(&c[2], e->db);
            set_text(&c[3], e->user);
            set_text(&c[4], range);
            r.add(ctx, rows);
        }
    }
}
