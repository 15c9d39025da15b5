// The handlers of the storage administration calls another node sends
// (cluster/rmc_admin.cpp has their senders): each runs, on this node's task
// thread, the same local work as the statement on its own node, so the two
// cannot drift apart: the checked path mapping, drop_dir's refusals, a new
// data tablespace's overflow store. The statement's node checked the
// caller's rights before it sent the call; the bytes are outside input and
// are read with checked lengths.
#define LM_CALL_UP  // the built-in procedures are above this layer
#include "sql/ddl_remote.h"

#include <cstring>

#include "catalog/cache.h"
#include "catalog/cata_seams.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "cluster/marshal.h"
#include "cluster/rmc.h"
#include "memory/memctx.h"
#include "procedural/bldin/bldin.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/trust.h"
#include "sql/ddl_dir.h"
#include "sql/ddl_space.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"

namespace {

// The caller's character set and the request's database on the task
// thread while the request runs.
struct CallerContext {
    Thd* t;
    CharSet* cs;
    int32_t db;
    CallerContext(int32_t charset, int32_t db_id) : t(curr_thd()), cs(t->charset), db(t->db_id) {
        if (CharSet* c = get_charset((uint32_t)charset)) t->charset = c;
        t->db_id = db_id;
    }
    ~CallerContext() {
        t->charset = cs;
        t->db_id = db;
    }
    CallerContext(const CallerContext&) = delete;
    CallerContext& operator=(const CallerContext&) = delete;
};

char* need_text(MsgReader& in) {
    char* s = rmc_read_text(in);
    if (!s) lm_raise(3, ERR_DATA_FORMAT);
    return s;
}

void _rmc_cre_dir(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    make_dir_here(need_text(in));
}

void _rmc_drop_dir(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    drop_dir_here(need_text(in));
}

void _rmc_cre_space(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    char* name = need_text(in);
    int32_t n = in.i4();
    if (n < 1 || n > RMC_SPACE_FILES_MAX) lm_raise(3, ERR_DATA_FORMAT);
    TFile* files = (TFile*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TFile) * (size_t)n));
    for (int32_t i = 0; i < n; i++) files[i] = rmc_read_file(in);
    int32_t kind = in.i4();
    cre_space_here(name, files, n, kind);
}

void _rmc_add_space_file(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    char* name = need_text(in);
    TFile f = rmc_read_file(in);
    space_file_here(name, &f, true);
}

void _rmc_chg_space_file(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    char* name = need_text(in);
    TFile f = rmc_read_file(in);
    space_file_here(name, &f, false);
}

void _rmc_flush_buffs(MsgBuff*, const uint8_t*, int32_t, uint8_t*, int32_t*) {
    if (!flush_buffs((uint32_t)sys_clock)) lm_raise(3, ERR_BLK_ERROR);
}

// The table of an index build's request, opened by id without a lock: a
// table that is not there is the request's error (191), and its index is
// never looked up.
Table* request_table(int32_t db, int32_t table) {
    Table* t = open_table(db, table, LOCK_NONE);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "");
    return t;
}

Index* request_index(Table* t, int32_t index) {
    Index* x = get_index(t, index);
    if (!x) {
        open_table_index(t, index);
        x = get_index(t, index);
    }
    return x;
}

void _rmc_nlock_open_table(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    int32_t cs = in.i4(), db = in.i4(), table = in.i4(), index = in.i4();
    bool modifying = (int64_t)in.u8() == 1;
    CallerContext context(cs, db);
    // The table's columns are being altered: the cached descriptor goes.
    if (modifying)
        if (Table* old = (Table*)cache_get_obj(db, table)) close_table(old, 0);
    Table* t = request_table(db, table);
    request_index(t, index);
    // Until the table is loaded again every open of it here refuses (1280).
    if (modifying) t->cache_error = 1;
}

void _rmc_set_index_valid(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    int32_t cs = in.i4(), db = in.i4(), table = in.i4(), index = in.i4();
    int8_t valid = (int8_t)in.u1();
    CallerContext context(cs, db);
    // A table not cached here is opened first, so the flag lands on a
    // complete descriptor, never on an index of a table that is not there.
    Table* t = request_table(db, table);
    if (Index* x = request_index(t, index)) x->valid = valid;
}

void _rmc_alter_conn_policy(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    uint32_t low = in.u4(), high = in.u4();
    char* user = rmc_read_text32(in);
    char* db = rmc_read_text32(in);
    int32_t action = in.i4(), list = in.i4();
    bool no_range = in.u1() != 0;
    alter_conn_policy(low, high, user, db, action, list, no_range);
}

void _rmc_open_table(MsgBuff*, const uint8_t* p, int32_t len, uint8_t*, int32_t*) {
    MsgReader in(p, len);
    int32_t cs = in.i4(), db = in.i4(), schema = in.i4(), table = in.i4();
    void (*open_here)(int32_t, int32_t, int32_t) = bldin_open_table;
    if (!open_here) lm_raise(3, ERR_NO_SUPPORT);
    CallerContext context(cs, db);
    // The tables stay cached; the task thread gives their IS locks back.
    struct FreeLocks {
        ~FreeLocks() {
            Thd* t = curr_thd();
            if (t && t->curr_trans) free_trans_locks(t->curr_trans);
        }
    } free_locks;
    open_here(db, schema, table);
}

}  // namespace

void register_ddl_rmc_ops() {
    set_rmc_op(RMC_CRE_DIR, _rmc_cre_dir);
    set_rmc_op(RMC_DROP_DIR, _rmc_drop_dir);
    set_rmc_op(RMC_CRE_SPACE, _rmc_cre_space);
    set_rmc_op(RMC_ADD_FILE, _rmc_add_space_file);
    set_rmc_op(RMC_CHG_FILE, _rmc_chg_space_file);
    set_rmc_op(RMC_FLUSH_BUFFS, _rmc_flush_buffs);
    set_rmc_op(RMC_NLOCK_OPEN, _rmc_nlock_open_table);
    set_rmc_op(RMC_INDEX_VALID, _rmc_set_index_valid);
    set_rmc_op(RMC_CONN_POLICY, _rmc_alter_conn_policy);
    set_rmc_op(RMC_OPEN_TABLE, _rmc_open_table);
}
