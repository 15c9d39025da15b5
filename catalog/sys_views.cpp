// The built-in system views: compiled from their texts (sys_view_defs.cpp,
// generated) into the cache of database 1, schema 1 once at boot, where
// every database finds them; and the rows of SYS_SYSTEM_VIEWS.
//
// Ids by family, from the position p in the table: DBA_ 500 + p, SSO_
// 516 + p, AUDIT_ 523 + p, every other name 600 + p. The rights check of a
// query keys on these ranges (DBA_ views need the DBA right, SSO_ the
// security officer's, AUDIT_ the auditor's).
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "catalog/bootstrap.h"
#include "catalog/cache.h"
#include "catalog/view.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "storage/store.h"
#include "types/core/lmvar.h"

int32_t sys_view_id(const char* name, int32_t p) {
    if (!strncasecmp(name, "DBA_", 4)) return 500 + p;
    if (!strncasecmp(name, "SSO_", 4)) return 516 + p;
    if (!strncasecmp(name, "AUDIT_", 6)) return 523 + p;
    return 600 + p;
}

namespace {

void say(const char* text) {
    fputs(get_xmsg(text, false), stdout);
    fflush(stdout);
}

// Database, user and schema 1 while a text compiles; restored on every exit
// (with the character set of the database restored).
struct AsSystem {
    Thd* t;
    int32_t db, user, schema;
    CharSet* cs;
    AsSystem() : t(curr_thd()), db(t->db_id), user(t->user_id), schema(t->schema_id), cs(t->charset) {
        if (db != 1 || !t->charset) bind_thd_db(1);
        t->user_id = 1;
        t->schema_id = 1;
    }
    ~AsSystem() {
        t->db_id = db;
        t->user_id = user;
        t->schema_id = schema;
        t->charset = cs;
    }
};

}  // namespace

void open_system_views() {
    say("Open all system views...");
    reg_sys_event("SYS_START", "SYSTEM", "", "Open all system views...");
    for (int32_t p = 0; p < SYS_VIEW_NUM; p++) {
        const SysViewDef& d = sys_view_defs[p];
        auto* v = (View*)mc_alloc0(cata_mem, sizeof(View));
        v->head.mem = create_link_mem(cata_mem, false);
        v->head.is_sys = 1;
        v->head.obj_type = OBJ_VIEW;
        v->head.obj_id = sys_view_id(d.name, p);
        v->head.name = mc_strdup(cata_mem, d.name);
        v->head.db_id = v->head.schema_id = v->head.owner_id = 1;
        // A text that does not compile is a fault of the build: the error
        // ends the boot step.
        AsSystem as_system;
        try {
            compile_view(v, d.text);
        } catch (LMEx&) {
            // On a node that does not master the catalog, a name the cache
            // does not hold is looked up in catalog rows held by the master,
            // which this node cannot read yet ("not supported"): the view is
            // left out here, traced, and no client reaches it, since a login
            // on this node needs those reads too and is refused the same way.
            Thd* t = curr_thd();
            if (t->err_index == ERR_NO_SUPPORT && !is_active_master_of(1)) {
                reg_sys_trace("SYS_VIEW", "System view %s left out: it needs catalog rows of another node.", d.name);
                clear_thd_error();
                continue;
            }
            reg_sys_event("SYS_START_ERR", "SYSTEM", "", "System view %s does not compile.", d.name);
            throw;
        }
        cache_add_obj(1, 1, d.name, v);
    }
    say("ok\r\n");
}

void sys_views_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    enum { COLS = 13 };
    Record* rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * COLS));
    rec->col_num = COLS;
    LMVar* c = rec_cells(rec);
    for (int32_t p = 0; p < SYS_VIEW_NUM; p++) {
        const SysViewDef& d = sys_view_defs[p];
        memset(c, 0, sizeof(LMVar) * COLS);
        // DB_ID, IS_SYS, COMMENTS and the reserved columns stay NULL.
        set_i4(&c[1], 1);  // SCHEMA_ID
        set_i4(&c[2], 1);  // USER_ID
        set_i4(&c[3], p);  // VIEW_ID: the position, not the cache id
        SetRef(&c[4], d.name, (uint32_t)strlen(d.name));
        SetRef(&c[5], d.text, (uint32_t)strlen(d.text));
        set_i4(&c[6], 0);
        set_i8(&c[7], sys_time_us);
        set_bool(&c[8], true);
        rows.add(make_srow(ctx, rec));
    }
    mc_free(rec);
}
