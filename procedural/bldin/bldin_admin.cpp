// Table imports, maintenance and diagnostics.
//
// Rows that damage or expose storage answer only to user 1 working in the
// system database, whatever the package grants; the check comes first,
// before anything is read or written.
#define LM_CALL_UP  // the cluster layer above is reached weakly
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "backup/bulk_load.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/mount.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "cluster/clu_config.h"
#include "catalog/zone.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "procedural/bldin/bldin.h"
#include "procedural/bldin/bldin_int.h"
#include "procedural/pl_value.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/index/btidx.h"
#include "storage/space.h"
#include "storage/gstore_migrate.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "types/string/strconv.h"

namespace {
enum { ERR_ARGS_NULL = 1179 };  // 21071: arguments must not be NULL
[[noreturn]] void not_built() {
    lm_raise(3, ERR_NO_SUPPORT);
    throw_ex(3, ERR_NO_SUPPORT);
}
}  // namespace

// ---- table imports ------------------------------------------------------------
// The import right first, then the arguments (0 rows for a missing one or
// a mode outside 0..2); then the rows of the session's client stream go in
// row by row (the stream import of the bulk loader, mode 2 emptying the
// table first). Without the bulk loader in the program: 19067 before
// anything is read or written.
static void import_rows(SysFuncArgs* a, LMVar* r, int nargs) {
    Thd* t = curr_thd();
    if (!sys_check_auth(t->db_id, bl_asking_user(), 0, 0, 0, 0, 42)) lm_raise(3, ERR_NO_AUTH);
    for (int i = 0; i < nargs; i++)
        if (bl_null(a, i)) return set_i8(r, 0);
    uint32_t mode = (uint32_t)bl_i4(a, 1);
    if (mode > 2) return set_i8(r, 0);
    if (!import_table_from_stream) not_built();
    char* table = bl_utf8_arg(a, 0);
    char sep = 0;
    if (nargs == 4) {
        char* text = bl_utf8_arg(a, 2);
        sep = text ? text[0] : 0;
    }
    set_i8(r, import_table_from_stream(table, (int32_t)mode, 2, sep));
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

// ---- rows that damage or expose storage: user 1 in the system database ----

namespace {

// A UTF-8 text stored into a cell in the database character set.
void set_db_text(LMVar* c, const char* text) {
    DBC* d = bl_session();
    const CharSet* db = d && d->db_charset ? d->db_charset : curr_thd()->charset;
    uint32_t n = (uint32_t)strlen(text);
    if (!db || db == &lm_charset_utf8_general_ci || n == 0) return SetData(c, text, n);
    int len = 0;
    char* conv = strconv(curr_mem(), &lm_charset_utf8_general_ci, db, text, (int)n, &len);
    SetData(c, conv, (uint32_t)len);
    mc_free(conv);
}

// Absorbs the error of a maintenance step that must never fail: an error of
// the step itself (up to a system error) is traced under kind and the
// caller's error slot is put back. False for an abort, a deadlock victim, a
// network or memory failure, which the caller rethrows.
bool absorb(const LMEx& e, const char* kind, const ErrSlot& saved) {
    if (e.level > 3 && e.level != 7) return false;
    reg_sys_trace(kind, "absorbed error %d", (int)e.idx);
    saved.restore();
    return true;
}

// The configured record of node id, or null.
const CluNode* node_rec(int32_t id) {
    int32_t nodes = &clu_node_num ? clu_node_num : 0;
    if (!clu_nodes || id < 1 || id > nodes || id > max_node_num) return nullptr;
    const CluNode* n = &clu_nodes[id - 1];
    return n->node_id == id ? n : nullptr;
}

constexpr uint32_t FIRST_USER_STORE = 35;  // below: the system's stores
inline uint64_t store_lock_id(uint32_t no) { return 6ull << 60 | no; }
inline uint64_t store_alloc_lock_id(uint32_t no) { return 7ull << 60 | no; }

// A store lock taken with a time-out, released by the guard only when this
// call took it (a lock the transaction held already stays).
struct TimedLock {
    uint64_t id;
    bool mine = false;
    TimedLock(uint64_t lock_id, int32_t ms) : id(lock_id) {
        int got = lock(id, LOCK_X, ms);
        mine = got == LOCK_GRANTED || got == LOCK_WAITED;
        granted = got != LOCK_REFUSED;
    }
    ~TimedLock() {
        if (mine) unlock(id, LOCK_X);
    }
    bool granted = false;
};

}  // namespace

// The entries of a directory as a nested table of (is-directory, database
// path, operating-system path) records; NULL for a NULL name, an unknown
// directory or one without entries. The listing itself refuses a path that
// leaves its mapped directory.
void dbms_file_list(SysFuncArgs* a, LMVar* r) {
    bl_need_sys_admin();
    char* dir = bl_utf8_arg(a, 0);
    if (!dir) return;
    List* entries = get_dirs(dir);
    mc_free(dir);
    if (!entries) return;
    PlsObj* tab = make_pls_tab(0, false, PLS_RECORD);
    LMVar own;
    pv_own(&own, tab, false);
    try {
        for (List* l = entries; l; l = l->next) {
            PathMap* e = (PathMap*)l->datum.ptr;
            if (!e) continue;
            PlsObj* rec = tab_append_r(tab, 3, 1, false);
            LMVar c;
            memset((void*)&c, 0, sizeof c);
            set_bool(&c, e->is_dir != 0);
            set_rec_member(rec, 0, &c, 0);
            set_db_text(&c, e->db_path ? e->db_path : "");
            set_rec_member(rec, 1, &c, 0);
            ReleaseVar(&c);
            set_db_text(&c, e->os_path ? e->os_path : "");
            set_rec_member(rec, 2, &c, 0);
            ReleaseVar(&c);
        }
    } catch (...) {
        ReleaseVar(&own);
        throw;
    }
    *r = own;
}

// Moves one copy of a global store to another node and reports in its text
// what happened; a refused request keeps the text "ERR:para error.". The
// owning object's cluster lock (share, 500 ms) and then the master group's
// local lock (exclusive, no wait) are held around the move and released in
// the opposite order. The move itself is the stores' service, which needs
// the node transport: until it exists a request that passes every check
// (possible only with another active node) is refused with 19067.
void bldin_migrate_store(SysFuncArgs* a, LMVar* r) {
    bl_need_sys_admin();
    auto answer = [r](const char* text) { SetData(r, text, (uint32_t)strlen(text)); };
    char text[160];
    snprintf(text, sizeof text, "ERR:%s", "para error.");
    answer(text);
    if (bl_null(a, 0) || bl_null(a, 1) || bl_null(a, 2)) return;
    uint32_t gsto = (uint32_t)bl_i4(a, 0);
    int32_t copy = bl_i4(a, 1), node = bl_i4(a, 2);
    int32_t nodes = &clu_node_num ? clu_node_num : 0;
    if (node < 1 || node > nodes) return;
    GStore g;
    if (gsto == 0 || !cache_get_gstore(gsto, g)) return;
    if (copy < 0 || copy > 2) return;
    const CluNode* target = node_rec(node);
    if (!target || target->state != NODE_ALIVE) return;
    for (int i = 0; i < 3; i++)
        if (g.node_ids[i] == node && g.store_nos[i] != 0) return;
    int32_t groups = master_grp_num > 0 ? master_grp_num : 1;
    if (gsto <= 200u * (uint32_t)groups) return;
    uint64_t obj_lock = 3ull << 60 | (g.obj_key & ((1ull << 60) - 1));
    if (glock(obj_lock, LOCK_S, 500) == LOCK_REFUSED) {
        snprintf(text, sizeof text, "obj(%u) lock timeout ", (uint32_t)g.obj_key);
        return answer(text);
    }
    uint64_t grp_lock = 11ull << 60 | (uint64_t)gsto_group(gsto, groups);
    if (lock(grp_lock, LOCK_X, 0) == LOCK_REFUSED) {
        gunlock(obj_lock, LOCK_S);
        snprintf(text, sizeof text, "gsto_no(%u) lock timeout ", gsto);
        return answer(text);
    }
    uint16_t src_node = g.node_ids[copy];
    uint32_t src_store = g.store_nos[copy];
    int32_t rc = 1;
    try {
        rc = migrate_gstore(g, copy, node);
    } catch (...) {
        unlock(grp_lock, LOCK_X);
        gunlock(obj_lock, LOCK_S);
        throw;
    }
    unlock(grp_lock, LOCK_X);
    gunlock(obj_lock, LOCK_S);
    if (rc != 0) return;
    snprintf(text, sizeof text, "Migrate store gsto=%u src_nid=%d src_sto=%u targ_nid=%d ", gsto, (int)src_node,
             src_store, node);
    answer(text);
}

// ---- BLDIN_MIGRATE_STORAGE ----

namespace {

enum { OP_MIGRATE_ZONE_STORE = 157 };

int32_t active_master_node() { return masters && master_grp_num > 0 ? active_master(0) : my_node_id; }

// On the active master: the zone pass of zone (its node node emptied when
// not 0), or with no zone the whole-cluster pass, unless one is queued or
// running; what queueing returned.
int32_t migrate_here(const char* zone, uint16_t node) {
    if (b_migrating) return 0;
    if (!zone) return queue_store_migration() ? 0 : -1;
    b_migrating = 1;
    LMVar args[2] = {};
    SetRef(&args[0], zone, (uint32_t)strlen(zone));
    set_i4(&args[1], node);
    int32_t rc;
    try {
        rc = migrate_zone_store(args);
    } catch (...) {
        b_migrating = 0;
        throw;
    }
    if (rc < 0) b_migrating = 0;
    return rc;
}

// Op 157 on the active master: user, database, character set, the zone
// name (i32 length with its zero byte, 0 for none: a NULL zone stays
// NULL, the whole-cluster pass) and the node. The master checks the
// caller's right itself, as its own call does.
void _rfc_migrate_zone_store(MsgReader& in, MsgWriter& out, MsgBuff*) {
    int32_t user = in.i4(), db = in.i4(), cs = in.i4();
    char* zone = rmc_read_text32(in);
    int32_t node = in.i4();
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
    if (active_master_node() != my_node_id) lm_raise(3, ERR_CLU_NODE_LOST);
    Thd* t = curr_thd();
    struct Restore {
        Thd* t;
        int32_t user, db;
        CharSet* cs;
        ~Restore() {
            t->user_id = user;
            t->db_id = db;
            t->charset = cs;
        }
    } restore{t, t->user_id, t->db_id, t->charset};
    t->user_id = user;
    t->db_id = db;
    if (CharSet* c = get_charset((uint32_t)cs)) t->charset = c;
    bl_need_sys_admin();
    out.put_u4((uint32_t)migrate_here(zone, (uint16_t)node));
}

}  // namespace

uint32_t rfc_migrate_zone_store(int32_t master, const char* zone, uint16_t node) {
    if (master < 1 || master > max_node_num || (master != my_node_id && !node_alive(master)))
        lm_raise(3, ERR_CLU_NODE_LOST);
    Thd* t = curr_thd();
    MsgWriter w;
    w.begin(46);
    w.put_i4(bl_asking_user());
    w.put_i4(t->db_id);
    w.put_i4(t->charset ? (int32_t)t->charset->index : 0);
    rmc_put_text32(w, zone);
    w.put_i4(node);
    MsgBuff* r = rfc_call((uint16_t)master, OP_MIGRATE_ZONE_STORE, w);
    uint32_t rc;
    try {
        MsgReader in = MsgReader::of(r);
        rc = in.u4();
    } catch (...) {
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
    return rc;
}

// The DBA's call, on the active master or forwarded there with the caller.
void bldin_migrate_storage(SysFuncArgs* a, LMVar*) {
    bl_need_sys_admin();
    char* zone = bl_null(a, 0) ? nullptr : bl_utf8_arg(a, 0);
    uint16_t node = bl_null(a, 1) ? 0 : (uint16_t)bl_i4(a, 1);
    int32_t master = active_master_node();
    if (master == my_node_id) {
        migrate_here(zone, node);
        return;
    }
    rfc_migrate_zone_store(master, zone, node);
}

void init_bldin_rfc_ops() { set_rfc_op(OP_MIGRATE_ZONE_STORE, _rfc_migrate_zone_store); }

// Marks a store to exercise its repair: mode 0 only saves and reports it,
// 1 lowers its LSN by one, 2 sets its media-error mark. Under the store's
// two locks (the store's, then its allocation lock, 5 s each); does nothing
// for a NULL argument, a system store or a mode outside 0..2, or when a lock
// is not granted. Never fails once the store is found.
void bldin_invalid_store(SysFuncArgs* a, LMVar*) {
    bl_need_sys_admin();
    if (bl_null(a, 0) || bl_null(a, 1)) return;
    int32_t no = bl_i4(a, 0), mode = bl_i4(a, 1);
    if (no < (int32_t)FIRST_USER_STORE || mode < 0 || mode > 2) return;
    Store* s = get_store((uint32_t)no);
    if (!s) lm_raise(7, ERR_NO_MAJOR);
    ErrSlot saved;
    try {
        TimedLock sto(store_lock_id(s->store_no), 5000);
        if (!sto.granted) return;
        TimedLock alloc(store_alloc_lock_id(s->store_no), 5000);
        if (!alloc.granted) return;
        reg_sys_trace("STO_MAINT", "invalid store(sto_no=%u,gsto_no=%u,chunk_no=%d,lsn=%llu) mode=%d", s->store_no,
                      s->gsto_no, s->chunk_no, (unsigned long long)s->lsn, mode);
        if (mode == 1) s->lsn--;
        if (mode == 2) s->mirror_flags |= MIR_MEDIA_ERROR;
        save_store_ctl(s, true, false);
        report_store_error(s, 0);
    } catch (LMEx& e) {
        if (!absorb(e, "STO_MAINT", saved)) throw;
    }
}

// Walks a store's overflow chain block by block, tracing each (kind
// OV_INFO), until a link names no store or the starting one. An unreadable
// block is reported as a store error and ends the walk, as does any error
// of the walk; the call itself never fails once the store is found. The
// walk only reads: a block is pinned in share mode and not changed.
void bldin_get_ov_blk(SysFuncArgs* a, LMVar*) {
    bl_need_sys_admin();
    if (bl_null(a, 0)) return;
    int32_t no = bl_i4(a, 0);
    if (no < (int32_t)FIRST_USER_STORE) return;
    Store* s = get_store((uint32_t)no);
    if (!s) lm_raise(7, ERR_NO_MAJOR);
    // A sound chain visits each block once; a damaged link that loops
    // without coming back to the start ends after as many steps as there
    // are blocks.
    int64_t bound = 0;
    for (int32_t i = 0; i < MAX_SPACES; i++)
        if (all_spaces[i]) bound += all_spaces[i]->chunk_num;
    bound = (bound + 1) * blocks_per_chunk();
    uint32_t start = s->store_no, sto = s->ov_sto_no;
    int16_t blk = s->ov_blk_no;
    ErrSlot saved;
    try {
        for (int64_t step = 0; sto != 0 && sto != start && step < bound; step++) {
            Store* m = get_store(sto);
            if (!m) lm_raise(7, ERR_NO_MAJOR);
            Buffer* buf = lock_store_blk(m, blk, LOCK_S);
            BlkHold hold(buf, 0);
            const char* img = buf->frame;
            reg_sys_trace("OV_INFO", "msto=%u ov(%u,%d)", start, sto, (int)blk);
            uint32_t next_sto;
            int16_t next_blk;
            memcpy(&next_sto, img + 20, 4);
            memcpy(&next_blk, img + 18, 2);
            sto = next_sto;
            blk = next_blk;
        }
    } catch (LMEx& e) {
        if (!absorb(e, "OV_INFO", saved)) throw;
    }
}

// Marks a data tablespace as failed by a media error (and tells the other
// nodes): nothing for a NULL or out-of-range id, a space that is missing,
// not a data space, or already marked. On a single node the media-error
// service stops the server, as a real media error would: no other copy of
// the space's data exists to serve from.
void bldin_invalid_space(SysFuncArgs* a, LMVar*) {
    bl_need_sys_admin();
    if (bl_null(a, 0)) return;
    int32_t id = bl_i4(a, 0);
    if (id < 1 || id >= MAX_SPACES) return;
    pthread_mutex_lock(&space_cata_lock);
    Tablespace* ts = all_spaces[id];
    bool fit = ts && ts->kind == SPACE_DATA && !ts->media_error;
    pthread_mutex_unlock(&space_cata_lock);
    if (!fit) return;
    ErrSlot saved;
    try {
        on_space_error_batch(id, 0);
    } catch (LMEx& e) {
        if (!absorb(e, "MEDIA_ERR", saved)) throw;
    }
}

// ---- pre-opening tables ----

void bldin_open_table(int32_t db, int32_t schema, int32_t table) {
    if (table != -1) {
        open_table(db, table, LOCK_IS);
        return;
    }
    // The ids first, then the opens: an open may itself read SYS_TABLES.
    XVector<int32_t> ids;
    {
        Table* sys = get_sys_table(0, "SYS_TABLES");
        if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_TABLES");
        LMVar sv{};
        set_i4(&sv, schema);
        CScan scan(db, sys, schema == -1 ? nullptr : "SCHEMA_ID", schema == -1 ? nullptr : &sv, false);
        if (scan.begin())
            while (scan.next()) ids.add(get_field_i4(&scan, "TABLE_ID"));
    }
    struct Clear {
        XVector<int32_t>& v;
        ~Clear() { v.clear(); }
    } clear{ids};
    for (int32_t i = 0; i < ids.count; i++) open_table(db, ids[i], LOCK_IS);
}

namespace {

enum { OPEN_NAME_MAX = 392, OPEN_PART_MAX = 128 };

// The schema id (-1: all schemas) and table id (-1: all tables) a pattern
// names in the current database.
void open_target(const char* name, int32_t* schema, int32_t* table) {
    *schema = *table = -1;
    if (name[0] == '*') return;
    const char* dots[4];
    int parts = 1;
    for (const char* p = name; *p; p++)
        if (*p == '.') {
            if (parts < 4) dots[parts - 1] = p;
            parts++;
        }
    if (parts >= 4) lm_raise(3, OBJ_NAME_ERR, name);
    if (parts == 3) {
        const char* from = name;
        for (int i = 0; i < 3; i++) {
            const char* end = i < 2 ? dots[i] : name + strlen(name);
            if (end - from >= OPEN_PART_MAX) lm_raise(3, NAME_TOO_LONG, OPEN_PART_MAX - 1);
            from = end + 1;
        }
        lm_raise(3, 578);
    }
    Thd* t = curr_thd();
    const char* tname = name;
    int32_t sid = t->schema_id;
    if (parts == 2) {
        size_t n = (size_t)(dots[0] - name);
        if (n >= OPEN_PART_MAX) lm_raise(3, NAME_TOO_LONG, OPEN_PART_MAX - 1);
        char sname[OPEN_PART_MAX];
        memcpy(sname, name, n);
        sname[n] = 0;
        tname = dots[0] + 1;
        if (strlen(tname) >= OPEN_PART_MAX) lm_raise(3, NAME_TOO_LONG, OPEN_PART_MAX - 1);
        sid = get_schema_id(t->db_id, sname);
        if (sid <= 0) lm_raise(3, SCHEMA_NOT_EXIST, sname);
    } else if (strlen(tname) >= OPEN_PART_MAX) {
        lm_raise(3, NAME_TOO_LONG, OPEN_PART_MAX - 1);
    }
    *schema = sid;
    if (tname[0] == '*') return;
    ObjInfo info = get_obj_info(t->db_id, sid, tname);
    if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, name);
    *table = info.obj_id;
}

}  // namespace

// Pre-opens the tables a pattern names ("*", "schema.*", "schema.table" or
// a table of the current schema) on this node (node 0 or this node's id),
// on another node, or on every active work node (a negative id). Opening a
// table caches it and keeps its intention-share lock until the transaction
// ends. Other nodes are reached by the cluster's multi-node call; until it
// exists a target other than this node is refused before anything opens.
void bldin_open_table(SysFuncArgs* a, LMVar*) {
    bl_need_sys_admin();
    if (bl_null(a, 0) || bl_null(a, 1) || bl_arg(a, 0)->len == 0) lm_raise(3, ERR_ARGS_NULL);
    if (bl_arg(a, 0)->len >= OPEN_NAME_MAX) lm_raise(3, NAME_TOO_LONG, OPEN_NAME_MAX - 1);
    char* name = bl_utf8_arg(a, 0);
    if (!name[0]) lm_raise(3, ERR_ARGS_NULL);
    if (strlen(name) >= OPEN_NAME_MAX) lm_raise(3, NAME_TOO_LONG, OPEN_NAME_MAX - 1);
    int32_t schema, table;
    open_target(name, &schema, &table);
    mc_free(name);
    int32_t db = curr_thd()->db_id;
    int32_t node = bl_i4(a, 1);
    if (node == 0 || node == my_node_id) return bldin_open_table(db, schema, table);
    int32_t nodes = &clu_node_num ? clu_node_num : 0;
    int32_t* targets = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(nodes + 1)));
    int32_t n = 0;
    if (node > 0) {
        const CluNode* rec = node_rec(node);
        if (!rec) lm_raise(3, ERR_CLU_NOT_EXIST_NODE, node);
        if (rec->state != NODE_ALIVE) lm_raise(3, ERR_NODE_FAILED);
        if (!(rec->roles & CLU_ROLE_WORK)) lm_raise(3, ERR_NO_WORK_NODE, node);
        targets[n++] = node;
    } else {
        for (int32_t id = 1; id <= nodes; id++) {
            const CluNode* rec = node_rec(id);
            if (rec && rec->state == NODE_ALIVE && (rec->roles & CLU_ROLE_WORK)) targets[n++] = id;
        }
        if (n == 0) return;
        if (n == 1 && targets[0] == my_node_id) return bldin_open_table(db, schema, table);
    }
    if (!rmc_open_table) lm_raise(3, ERR_NO_SUPPORT);
    rmc_open_table(targets, n, db, schema, table);
}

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
        snprintf(buf, sizeof buf, "ERR-%05d: Line %d Column %d", t->err_code, src_pos_line(t->src_pos),
                 src_pos_col(t->src_pos));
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
