// EXPORT: the rows of a table (or of every table of the database) that
// changed between two transaction marks, one result set per table, read by
// the snapshot scan. Nothing is written to files.
//
// Result set: "#F1" (BOOLEAN, "T" the row exists at the end, "F" deleted),
// "#F2" (BIGINT, the scan's row identity), then one column per live column
// named schema.table.column. The description is the short form whatever the
// client's protocol: per column its name, type, type parameter and a 0.
#include <cstring>
#include <new>

#include "backup/backup.h"
#include "backup/stream_int.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/schema.h"
#include "catalog/sys_tables.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/big_endian.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/exec/sync_scan.h"
#include "transaction/lock_mode.h"
#include "types/array/udt_pack.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/strconv.h"

namespace {

// An object, varray or nested-table column.
bool udt_column(const TType* t) {
    return t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTED_TAB;
}

enum { NAME_MAX_BYTES = 64, ACT_SELECT = 0 };

void put32(DBC* d, uint32_t v) {
    char b[4];
    put_be32(b, v);
    d->send(d, b, 4);
}

void put_quoted(XString& x, const char* s) {
    x += "\"";
    for (; s && *s; s++) {
        if (*s == '"') x += "\"\"";
        else x.append(s, 1);
    }
    x += "\"";
}

void send_name(DBC* d, const char* utf8) {
    const CharSet* to = d->client_charset ? (const CharSet*)d->client_charset : &lm_charset_utf8_general_ci;
    int len = 0;
    char* text = strconv(curr_mem(), &lm_charset_utf8_general_ci, to, utf8, 0, &len);
    if (len > NAME_MAX_BYTES) {
        len = NAME_MAX_BYTES;
        // A UTF-8 client never gets half a character.
        if (to->state & CS_UNICODE)
            while (len > 0 && ((unsigned char)text[len] & 0xC0) == 0x80) len--;
    }
    put32(d, (uint32_t)len);
    d->send(d, text, len);
}

}  // namespace

void export_table_changes(const char* name, uint64_t from, uint64_t to) {
    Thd* thd = curr_thd();
    DBC* d = thd->dbc;
    Table* t = open_table(thd->db_id, name, LOCK_IS, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    // The rows go to the client: reading them needs the SELECT right.
    if (!sys_check_auth(thd->db_id, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE,
                        ACT_SELECT))
        lm_raise(3, ERR_NO_AUTH);
    if (t->org_kind != ORG_HEAP && t->org_kind != ORG_INDEX) lm_raise(3, ERR_NO_SUPPORT);
    if (!d || !d->send) return;
    char* schema = get_schema_name(t->head.db_id, t->head.schema_id);
    int32_t live = 0;
    for (int32_t i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted && !t->fields[i].hidden) live++;
    d->send(d, "A", 1);
    put32(d, (uint32_t)(2 + live));
    const char* fixed[2] = {"#F1", "#F2"};
    TypeID fixed_types[2] = {TYPE_BOOL, TYPE_I8};
    for (int k = 0; k < 2; k++) {
        send_name(d, fixed[k]);
        put32(d, (uint32_t)fixed_types[k]);
        put32(d, 0xFFFFFFFFu);
        put32(d, 0);
    }
    for (int32_t i = 0; i < t->field_num; i++) {
        const Field& f = t->fields[i];
        if (f.deleted || f.hidden) continue;
        XString x;
        x += schema ? schema : "";
        x += ".";
        x += t->head.name;
        x += ".";
        x += f.name;
        send_name(d, x.tostr());
        // An object or collection column goes out as its text form, as a
        // query sends it.
        put32(d, (uint32_t)(f.type ? (udt_column(f.type) ? TYPE_CHAR : f.type->type_id) : 0));
        put32(d, (uint32_t)f.scale);
        put32(d, 0);
    }

    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    bulk::RunMem guard{thd, run, caller, thd->work_area_size, true};
    SyncCtl ctl{from, to, 0};
    thd->work_area_size = 0;
    SyncScan* heap = nullptr;
    ISyncScan* org = nullptr;
    TabScan* s;
    if (t->org_kind == ORG_INDEX)
        s = org = new (mc_alloc0(run, sizeof(ISyncScan))) ISyncScan(run, t, &ctl);
    else
        s = heap = new (mc_alloc0(run, sizeof(SyncScan))) SyncScan(run, t, &ctl);
    char* work = (char*)mc_alloc0(run, (uint32_t)(thd->work_area_size + 8));
    thd->curr_mem = run;
    TType* i8 = get_type(TYPE_I8);
    bool begun = false;
    try {
        s->init(work);
        begun = true;
        if (s->begin(work)) {
            while (s->next(work)) {
                LMVar* cells = s->wk(work)->cells;
                bool del = s->isdel(work);
                d->send(d, "R", 1);
                put32(d, 1);
                d->send(d, del ? "F" : "T", 1);
                LMVar id{};
                int64_t first = 0;
                if (!var_is_null(&cells[0])) memcpy(&first, var_data(&cells[0]), cells[0].len < 8 ? cells[0].len : 8);
                set_i8(&id, first);
                if (i8 && i8->output) i8->output(&id, d);
                else {
                    put32(d, 8);
                    d->send(d, &first, 8);
                }
                for (int32_t i = 0; i < t->field_num; i++) {
                    const Field& f = t->fields[i];
                    if (f.deleted || f.hidden) continue;
                    int32_t c = org ? org->column_of(i) : heap->column_of(i);
                    LMVar* v = c >= 0 ? &cells[c] : nullptr;
                    if (del || !v || var_is_null(v)) {
                        put32(d, 0);
                    } else if (f.type && udt_column(f.type)) {
                        // The stored bytes carry no member types: the
                        // column's type reads them.
                        udt_output_as(v, f.type, d);
                    } else if (f.type && f.type->output) {
                        f.type->output(v, d);
                    } else {
                        put32(d, v->len);
                        d->send(d, var_data(v), (int)v->len);
                    }
                }
            }
        }
        s->stop(work);
        s->clean(work);
    } catch (...) {
        ErrSlot slot;
        try {
            if (begun) {
                s->stop(work);
                s->clean(work);
            }
        } catch (...) {
        }
        slot.restore();
        throw;
    }
    if (d->flush) d->flush(d);
}

void export_database_changes(uint64_t from, uint64_t to) {
    Thd* thd = curr_thd();
    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) lm_raise(3, ERR_NO_SUPPORT);
    // The names first: the scan's rows stay valid while the exports run.
    XString names;
    int32_t n = 0;
    {
        CScan scan(thd->db_id, sys, nullptr, nullptr, false);
        if (scan.begin())
            while (scan.next()) {
                if (get_field_bool(&scan, "IS_SYS")) continue;
                XString x;
                put_quoted(x, get_schema_name(thd->db_id, get_field_i4(&scan, "SCHEMA_ID")));
                x += ".";
                put_quoted(x, get_field_str(&scan, "TABLE_NAME"));
                char* one = x.tostr();
                names.append(one, strlen(one) + 1);
                n++;
            }
    }
    char* all = names.tostr();
    const char* p = all;
    for (int32_t i = 0; i < n; i++) {
        export_table_changes(p, from, to);
        p += strlen(p) + 1;
    }
}
