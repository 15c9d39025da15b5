// Opening a table of another database through a link: the SYS_DBLINKS row,
// the user's right to the link, then a short-lived session that describes
// the remote columns and counts the rows. The descriptor lives in the
// statement's memory; nothing is cached and nothing is locked.
//
// Names sent to the remote database are quoted identifiers (double quotes,
// an embedded one doubled), so no name from the query or from the remote
// catalogue can change the statement around it.
#include <cstdio>
#include <cstring>

#include "catalog/cscan.h"
#include "links/db_link.h"
#include "links/dblink/link.h"
#include "links/dblink/quote.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

enum {
    E_LINK_LOGIN = 1167,  // 远程数据库连接(%s)失败
    ROWS_UNKNOWN = 16777216,
};

void set_key(LMVar* v, const char* s) { SetRef(v, s, (uint32_t)strlen(s)); }

// The remote result of one statement, deleted on every path.
struct ResultGuard {
    LinkResult* r;
    ~ResultGuard() {
        if (r) delete r;
    }
};

}  // namespace

int LumoSession::MakeRemoteTableFields(RemoteTable* rt) {
    Table* t = &rt->table;
    MemCtx* mem = t->head.mem;
    const char* name = t->head.name;
    char* qname = quote_ident(curr_mem(), name);
    size_t room = strlen(qname) + 32;
    char* text = (char*)mc_alloc0(curr_mem(), (uint32_t)room);
    snprintf(text, room, "select * from %s where 1=2", qname);
    {
        ResultGuard g{DirectExcute(text)};
        if (!g.r || !g.r->ResultIsOk()) lm_raise(3, ERR_TAB_NO_EXIST, name);
        g.r->GetNextRecord();
        int n = g.r->GetFieldNumber();
        t->fields = (Field*)mc_alloc0(mem, (uint32_t)(sizeof(Field) * (size_t)(n > 0 ? n : 1)));
        t->field_num = n;
        for (int j = 0; j < n; j++) {
            Field* f = &t->fields[j];
            const char* cn = g.r->GetColName(j);
            const char* dot = cn ? strrchr(cn, '.') : nullptr;
            f->name = mc_strdup(mem, dot ? dot + 1 : cn ? cn : "");
            const char* tn = g.r->GetColTypeName(j);
            f->type_name = tn ? mc_strdup(mem, tn) : nullptr;
            f->type = tn ? get_type(tn) : nullptr;
            f->scale = g.r->GetColPreciScale(j);
            f->preset_len = f->type ? get_preset_dlen(f->type, f->scale) : 0;
        }
    }
    snprintf(text, room, "select count(*) from %s", qname);
    ResultGuard g{DirectExcute(text)};
    if (!g.r) return 0;
    t->record_num = ROWS_UNKNOWN;
    if (g.r->ResultIsOk()) {
        if (Record* row = g.r->GetNextRecord()) {
            LMVar* c = rec_cells(row);
            if (row->col_num > 0 && !var_is_null(c)) t->record_num = c->value.i8;
            // The rest of the reply (its end) is read so the session stays in step.
            while (g.r->GetNextRecord()) {
            }
        }
    }
    return 0;
}

Table* open_remote_table(int db, const char* link, const char* object, LockT) {
    Thd* thd = curr_thd();
    MemCtx* cur = curr_mem();
    auto* rt = (RemoteTable*)mc_alloc0(cur, sizeof(RemoteTable));
    {
        LMVar nv{};
        set_key(&nv, link);
        // Without the links table (a bare catalog) no link exists.
        Table* links = get_sys_table(0, "SYS_DBLINKS");
        if (!links) lm_raise(3, ERR_DBLINK_EXIST, link);
        CScan scan(db, links, "DBLK_NAME", &nv, false);
        if (!scan.begin() || !scan.next()) lm_raise(3, ERR_DBLINK_EXIST, link);
        LinkConf& c = rt->conf;
        c.link_name = mc_strdup(cur, link);
        c.host = get_field_str(&scan, "IP");
        c.port = get_field_i4(&scan, "PORT");
        c.rdb_name = get_field_str(&scan, "RDB_NAME");
        c.user = get_field_str(&scan, "USER_NAME");
        int32_t plen = cata_test_null(&scan, "PASSWORD") ? 0 : get_field_len(&scan, "PASSWORD");
        if (plen > 0) {
            c.sealed_pwd = (uint8_t*)mc_alloc(cur, (uint32_t)plen);
            memcpy(c.sealed_pwd, get_field_bin(&scan, "PASSWORD"), (size_t)plen);
            c.sealed_len = plen;
        }
        c.type = get_field_i4(&scan, "DB_TYPE");
        c.connect = get_field_str(&scan, "CONNECT_STR");
        rt->is_public = get_field_bool(&scan, "IS_PUBLIC") ? 1 : 0;
        rt->owner_id = get_field_i4(&scan, "OWNER_ID");
        if (!rt->is_public && rt->owner_id != thd->user_id) lm_raise(3, ERR_NO_AUTH);
    }
    Table* t = &rt->table;
    t->head.db_id = db;
    t->head.obj_type = 5;
    t->head.mem = create_link_mem(cur, false);
    t->org_kind = ORG_REMOTE;
    t->acl_mask = ACL_READ;
    t->parti.parti_num = 1;
    t->parti.subparti_num = 1;
    t->parti_rows = &t->record_num;
    t->gsto_nos = &t->gsto_no;
    rt->object = mc_strdup(t->head.mem, object);
    if (const char* dot = strrchr(object, '.')) {
        t->head.name = mc_strdup(t->head.mem, dot + 1);
        size_t l = (size_t)(dot - object);
        rt->schema = (char*)mc_alloc0(t->head.mem, (uint32_t)l + 1);
        memcpy(rt->schema, object, l);
    } else {
        t->head.name = mc_strdup(t->head.mem, object);
        if (rt->conf.type == 3 && rt->conf.user) {
            rt->schema = mc_strdup(t->head.mem, rt->conf.user);
            for (char* p = rt->schema; *p; p++)
                if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
        }
    }
    LinkSession* s = open_link_session(rt->conf, link);
    try {
        s->MakeRemoteTableFields(rt);
    } catch (...) {
        delete s;
        throw;
    }
    delete s;
    return t;
}
