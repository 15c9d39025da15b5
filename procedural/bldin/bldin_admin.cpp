// Table imports, maintenance and diagnostics.
//
// Rows that damage or expose storage answer only to user 1 working in the
// system database, whatever the package grants; the check comes first,
// before anything is read or written.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/bldin/bldin_int.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "storage/buffer.h"
#include "storage/index/btidx.h"
#include "transaction/lock_mode.h"
#include "types/string/strconv.h"

namespace {
[[noreturn]] void not_built() {
    lm_raise(3, ERR_NO_SUPPORT);
    throw_ex(3, ERR_NO_SUPPORT);
}
[[noreturn]] void admin_not_built() {
    bl_need_sys_admin();
    not_built();
}
}  // namespace

// ---- table imports (the bulk loader is not part of the server yet) ---------
// The import right first, then the arguments (0 rows for a missing one or
// a mode outside 0..2); the stream import itself is not built and refuses
// before anything is read or written.
static void import_rows(SysFuncArgs* a, LMVar* r, int nargs) {
    Thd* t = curr_thd();
    if (!sys_check_auth(t->db_id, bl_asking_user(), 0, 0, 0, 0, 42)) lm_raise(3, ERR_NO_AUTH);
    for (int i = 0; i < nargs; i++)
        if (bl_null(a, i)) return set_i8(r, 0);
    if ((uint32_t)bl_i4(a, 1) > 2) return set_i8(r, 0);
    not_built();
}
void bldin_import_table_from_txt(SysFuncArgs* a, LMVar* r) { import_rows(a, r, 4); }
void bldin_import_table_from_net(SysFuncArgs* a, LMVar* r) { import_rows(a, r, 3); }

// ---- maintenance and diagnostics --------------------------------------------

// Checks the B-tree indexes of a table (all, or the one named); the count
// checked. Needs the ALTER right on the table (or DBA), whatever the
// package grants.
void bldin_check_index(SysFuncArgs* a, LMVar* r) {
    char* name = bl_utf8_arg(a, 0);
    if (!name) return set_i4(r, 0);
    Thd* t = curr_thd();
    Table* tab = open_table(t->db_id, name, LOCK_S, -1);
    mc_free(name);
    if (!tab) return set_i4(r, 0);
    if (!sys_check_auth(t->db_id, bl_asking_user(), tab->head.obj_id, tab->head.schema_id, tab->head.owner_id,
                        OBJ_TABLE, 26 /* ALTER */))
        lm_raise(3, ERR_NO_AUTH);
    char* only = bl_utf8_arg(a, 1);
    int32_t n = 0;
    for (List* l = tab->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        if (!ix || ix->index_type != 0) continue;
        if (only && !(cata_case_sensitive ? strcmp(ix->name, only) == 0 : strcasecmp(ix->name, only) == 0))
            continue;
        check_index(ix);
        n++;
    }
    if (only) mc_free(only);
    set_i4(r, n);
}

// Rows that damage or expose storage: user 1 in the system database only.
// Their storage services (store migration and marking, the overflow walk,
// tablespace marking, the multi-node open, directory listing) are not part
// of the server yet; each refuses after the rights check, before anything
// is read or written.
void dbms_file_list(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_migrate_store(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_invalid_store(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_get_ov_blk(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_invalid_space(SysFuncArgs*, LMVar*) { admin_not_built(); }
void bldin_open_table(SysFuncArgs*, LMVar*) { admin_not_built(); }

void bldin_eliminate_lru_buffer(SysFuncArgs* a, LMVar* r) {
    bl_need_sys_admin();
    if (bl_null(a, 0)) return;
    set_i4(r, eliminate_lru_buffers(bl_i4(a, 0)));
}

// Local time in hundredths of a second since 1970-01-01.
void bldin_get_time(SysFuncArgs*, LMVar* r) { set_i8(r, sys_time_us / 10000); }

// The thread's last error: "ERR-<code>: Line l Column c" when a position is
// recorded, else its message ("System running normally." when empty);
// NULL when no error is recorded.
void bldin_format_error_backtrace(SysFuncArgs*, LMVar* r) {
    Thd* t = curr_thd();
    if (t->err_level <= 0) return SetNull(r);
    char buf[ERR_TEXT_MAX + 64];
    const char* text = buf;
    if (t->src_pos != 0) {
        snprintf(buf, sizeof buf, "ERR-%05d: Line %d Column %d", t->err_code, (t->src_pos >> 16) + 1,
                 (t->src_pos & 0xFFFF) + 1);
    } else {
        text = t->err_text[0] ? t->err_text : "System running normally.";
    }
    DBC* d = bl_session();
    const CharSet* db = d && d->db_charset ? d->db_charset : t->charset;
    if (!db || db == &lm_charset_utf8_general_ci) return SetData(r, text, (uint32_t)strlen(text));
    int n = 0;
    char* conv = strconv(curr_mem(), &lm_charset_utf8_general_ci, db, text, (int)strlen(text), &n);
    SetData(r, conv, (uint32_t)n);
    mc_free(conv);
}
