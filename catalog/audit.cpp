// Audit definitions (SYS_AUDIT_DEFS and the per-node audit cache) and the
// audit trail (SYSAUDITOR.SYS_AUDIT_RESULTS and SYSSSO.SYS_AUDIT_RESULTS).
//
// A definition (db, user or 0, object or 0) holds a 64-bit mask of 2-bit
// fields, one per audit kind: bit 0 records successes, bit 1 failures. The
// cache mirrors the rows: P partitions, each with a mutex and B chains,
// entries keyed by (db, user, obj); no operation holds two partition
// mutexes. find_audit_def ORs the fields of every definition that covers an
// event, so a wide definition never hides a narrower one's wish.
//
// An audited statement registers its event while it runs (audit_reg); the
// row is written when the command ends, by the command callbacks of the
// transaction, so that it can say whether the statement succeeded. Rows go
// in through the bulk insert without undo: a failed statement's rollback
// keeps its audit row. SQL_TEXT holds the statement with its secrets masked.
// A failure to write a row is traced and never changes the statement's
// outcome.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/auth_int.h"
#include "catalog/bootstrap.h"
#include "catalog/cata_obj.h"
#include "catalog/cscan.h"
#include "catalog/notice_at_commit.h"
#include "catalog/table_mgr.h"
#include "cluster/ddl_notice.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

enum {
    NOTICE_AUDIT_ADD = 50,
    NOTICE_AUDIT_DEL = 51,
    NOTICE_AUDIT_ALL = 52,
    AUDIT_KIND_LOGIN = 1,
    ACTION_LOGIN = 44,
    PARTS_MAX = 256,
};

struct AuditEnt {
    AuditEnt* next;
    int32_t db, user, obj;
    uint64_t mask;
};

struct AuditPart {
    pthread_mutex_t mutex;
    uint32_t buckets;
    AuditEnt** chain;
};

AuditPart audit_parts[PARTS_MAX];
uint32_t audit_part_num = 0;

struct PartGuard {
    pthread_mutex_t* m;
    explicit PartGuard(AuditPart& p) : m(&p.mutex) { pthread_mutex_lock(m); }
    ~PartGuard() { pthread_mutex_unlock(m); }
    PartGuard(const PartGuard&) = delete;
    PartGuard& operator=(const PartGuard&) = delete;
};

uint32_t audit_hash(int32_t db, int32_t user, int32_t obj) {
    return (uint32_t)(((int32_t)((uint32_t)db * 357u) ^ (int32_t)((uint32_t)user * 8u)) | obj);
}

// The chain head of the key; null before init_audit_mgr.
AuditEnt** head_of(int32_t db, int32_t user, int32_t obj, AuditPart** part) {
    if (!audit_part_num) return nullptr;
    uint32_t h = audit_hash(db, user, obj);
    AuditPart& p = audit_parts[h % audit_part_num];
    *part = &p;
    return &p.chain[h % p.buckets];
}

uint64_t cache_get(int32_t db, int32_t user, int32_t obj) {
    AuditPart* p;
    AuditEnt** head = head_of(db, user, obj, &p);
    if (!head) return 0;
    PartGuard g(*p);
    for (AuditEnt* e = *head; e; e = e->next)
        if (e->db == db && e->user == user && e->obj == obj) return e->mask;
    return 0;
}

// Removes the entries the predicate picks from every chain of every partition.
template <class Pred> void sweep(Pred pick) {
    for (uint32_t i = 0; i < audit_part_num; i++) {
        AuditPart& p = audit_parts[i];
        PartGuard g(p);
        for (uint32_t b = 0; b < p.buckets; b++)
            for (AuditEnt** pp = &p.chain[b]; *pp;) {
                AuditEnt* e = *pp;
                if (pick(e)) {
                    *pp = e->next;
                    mc_free(e);
                } else {
                    pp = &e->next;
                }
            }
    }
}

uint64_t mask_of(uint64_t kinds, int32_t cond) {
    uint64_t m = 0;
    for (int k = 0; k < 32; k++)
        if (kinds >> k & 1) m |= (uint64_t)(cond & 3) << (2 * k);
    return m;
}

bool is_object_kind(int64_t kind) { return kind == 16 || kind == 17 || kind == 18 || kind == 19 || kind == 21; }

// A definition added or removed reaches the others once the statement
// commits (a rollback leaves their caches alone); the removal of all of a
// principal's or an object's definitions goes at once, since the others
// read the rows it names before they go.
void notify_audit(int32_t db, int32_t obj, int32_t action, int32_t user, const uint64_t* mask) {
    LMVar v{};
    if (mask) set_i8(&v, (int64_t)*mask);
    if (action == NOTICE_AUDIT_ALL)
        ddl_notify(db, obj, action, user, mask ? &v : nullptr);
    else
        notify_at_commit(db, obj, action, user, mask ? &v : nullptr);
}

// Removes every definition of one column value (USER_ID of a user, OBJ_ID of
// an object): rows and cache, notice first (the other nodes read the rows).
void del_audits_by(int32_t db, const char* column, int32_t value, int32_t notice_obj, int32_t notice_user) {
    // A catalog without the table holds no definition.
    Table* t = get_sys_table(0, "SYS_AUDIT_DEFS");
    if (!t) return;
    glock(audit_lock_id(db), LOCK_X, -1);
    notify_audit(db, notice_obj, NOTICE_AUDIT_ALL, notice_user, nullptr);
    LMVar k = int_key(value);
    {
        CScan scan(db, t, column, &k, true);
        if (scan.begin())
            while (scan.next()) {
                cache_remove_audit(get_field_i4(&scan, "DB_ID"), get_field_i4(&scan, "USER_ID"),
                                   get_field_i4(&scan, "OBJ_ID"), (uint64_t)get_field_i8(&scan, "AUDIT_MASK"));
                scan.remove();
            }
    }
    gunlock(audit_lock_id(db), LOCK_X);
}

}  // namespace

// ---- the cache ------------------------------------------------------------------------

void init_audit_mgr(int32_t buckets, int32_t parts) {
    if (audit_part_num) return;
    if (parts < 1) parts = 1;
    if (parts > PARTS_MAX) parts = PARTS_MAX;
    if (buckets < 1) buckets = 1;
    for (int32_t i = 0; i < parts; i++) {
        pthread_mutex_init(&audit_parts[i].mutex, nullptr);
        audit_parts[i].buckets = (uint32_t)buckets;
        audit_parts[i].chain = (AuditEnt**)mc_alloc0(cata_mem, (uint32_t)buckets * (uint32_t)sizeof(AuditEnt*));
    }
    audit_part_num = (uint32_t)parts;
}

void audit_boot_init() {
    int32_t p = cata_parti_num < 1 ? 1 : cata_parti_num > PARTS_MAX ? PARTS_MAX : cata_parti_num;
    init_audit_mgr(1024 / p, p);
}

uint64_t audit_lock_id(int32_t db) { return 0x1100000000000000ull | (uint32_t)db; }

void cache_add_audit(int32_t db, int32_t user, int32_t obj, uint64_t mask) {
    AuditPart* p;
    AuditEnt** head = head_of(db, user, obj, &p);
    if (!head) return;
    PartGuard g(*p);
    for (AuditEnt* e = *head; e; e = e->next)
        if (e->db == db && e->user == user && e->obj == obj) {
            e->mask |= mask;
            return;
        }
    auto* e = (AuditEnt*)mc_alloc0(cata_mem, (uint32_t)sizeof(AuditEnt));
    e->db = db;
    e->user = user;
    e->obj = obj;
    e->mask = mask;
    e->next = *head;
    *head = e;
}

void cache_remove_audit(int32_t db, int32_t user, int32_t obj, uint64_t mask) {
    AuditPart* p;
    AuditEnt** head = head_of(db, user, obj, &p);
    if (!head) return;
    PartGuard g(*p);
    for (AuditEnt** pp = head; *pp; pp = &(*pp)->next) {
        AuditEnt* e = *pp;
        if (e->db != db || e->user != user || e->obj != obj) continue;
        e->mask &= ~mask;
        if (!e->mask) {
            *pp = e->next;
            mc_free(e);
        }
        return;
    }
}

void cache_remove_db_audit(int32_t db) {
    sweep([db](AuditEnt* e) { return e->db == db; });
}

void cache_remove_user_audit(int32_t db, int32_t user) {
    sweep([db, user](AuditEnt* e) { return e->db == db && e->user == user; });
}

int64_t find_audit_def(int32_t db, int32_t user_id, int32_t obj_id, int64_t kind) {
    int s = (int)((2 * kind) & 63);
    uint64_t f = (cache_get(db, 0, 0) >> s) & 3;
    f |= (cache_get(db, user_id, 0) >> s) & 3;
    if (obj_id != 0 && is_object_kind(kind)) {
        f |= (cache_get(db, 0, obj_id) >> s) & 3;
        f |= (cache_get(db, user_id, obj_id) >> s) & 3;
    }
    return (int64_t)f;
}

// ---- definitions -----------------------------------------------------------------------

void create_audit(int32_t db, int32_t user, int32_t obj, uint64_t kinds, int32_t cond) {
    uint64_t m = mask_of(kinds, cond);
    // The trails are made when missing, partitioned by week (each creation
    // restores the thread's database, user, schema and character set on
    // every exit). A trail already there keeps its form: the writer fills
    // both.
    if (!create_audit_trail) lm_raise(3, ERR_NO_SUPPORT);
    Table* a = open_table(db, "SYSAUDITOR.SYS_AUDIT_RESULTS", LOCK_IS, -1);
    if (!a) create_audit_trail(db, SYSAUDITOR_ID);
    Table* s = open_table(db, "SYSSSO.SYS_AUDIT_RESULTS", LOCK_IS, -1);
    if (!s) create_audit_trail(db, SYSSSO_ID);
    Table* t = auth_sys_table("SYS_AUDIT_DEFS");
    LMVar ku = int_key(user), ko = int_key(obj);
    {
        CScan scan(db, t, "USER_ID", &ku, true);
        scan.add_key("OBJ_ID", &ko);
        if (scan.begin() && scan.next()) {
            m |= (uint64_t)get_field_i8(&scan, "AUDIT_MASK");
            Record* rec = copy_current_row(&scan);
            set_field_i8(rec, t, "AUDIT_MASK", (int64_t)m);
            scan.update(rec);
        } else {
            Record* rec = auth_new_row();
            set_field_i4(rec, t, "DB_ID", db);
            set_field_i4(rec, t, "USER_ID", user);
            set_field_i4(rec, t, "OBJ_ID", obj);
            set_field_i8(rec, t, "AUDIT_MASK", (int64_t)m);
            insert_cata_row(t, rec);
        }
    }
    cache_add_audit(db, user, obj, m);
    notify_audit(db, obj, NOTICE_AUDIT_ADD, user, &m);
}

void drop_audit(int32_t db, int32_t user, int32_t obj, uint64_t kinds, int32_t cond) {
    uint64_t m = mask_of(kinds, cond);
    Table* t = auth_sys_table("SYS_AUDIT_DEFS");
    LMVar ku = int_key(user), ko = int_key(obj);
    {
        CScan scan(db, t, "USER_ID", &ku, true);
        scan.add_key("OBJ_ID", &ko);
        if (!scan.begin() || !scan.next()) return;
        uint64_t left = (uint64_t)get_field_i8(&scan, "AUDIT_MASK") & ~m;
        if (left) {
            Record* rec = copy_current_row(&scan);
            set_field_i8(rec, t, "AUDIT_MASK", (int64_t)left);
            scan.update(rec);
        } else {
            scan.remove();
        }
    }
    cache_remove_audit(db, user, obj, m);
    notify_audit(db, obj, NOTICE_AUDIT_DEL, user, &m);
}

void del_user_audits(int32_t db, int32_t user) { del_audits_by(db, "USER_ID", user, 0, user); }
void del_obj_audits(int32_t db, int32_t obj_id) { del_audits_by(db, "OBJ_ID", obj_id, obj_id, 0); }

void drop_all_audits(int32_t db) {
    Table* t = get_sys_table(0, "SYS_AUDIT_DEFS");
    if (!t) return;
    CScan scan(db, t, nullptr, nullptr, true);
    if (!scan.begin()) return;
    while (scan.next()) scan.remove();
}

void load_all_audits(int32_t db) {
    Table* t = get_sys_table(0, "SYS_AUDIT_DEFS");
    if (!t) return;
    CScan scan(db, t, nullptr, nullptr, false);
    if (!scan.begin()) return;
    while (scan.next())
        cache_add_audit(get_field_i4(&scan, "DB_ID"), get_field_i4(&scan, "USER_ID"), get_field_i4(&scan, "OBJ_ID"),
                        (uint64_t)get_field_i8(&scan, "AUDIT_MASK"));
}

void on_audit_notify(int32_t action, int32_t db, int32_t user, int32_t obj, uint64_t mask) {
    if (action == NOTICE_AUDIT_ADD) {
        cache_add_audit(db, user, obj, mask);
    } else if (action == NOTICE_AUDIT_DEL) {
        cache_remove_audit(db, user, obj, mask);
    } else if (action == NOTICE_AUDIT_ALL) {
        Table* t = auth_sys_table("SYS_AUDIT_DEFS");
        LMVar k = int_key(user ? user : obj);
        CScan scan(db, t, user ? "USER_ID" : "OBJ_ID", &k, false);
        if (!scan.begin()) return;
        while (scan.next())
            cache_remove_audit(db, get_field_i4(&scan, "USER_ID"), get_field_i4(&scan, "OBJ_ID"),
                               (uint64_t)get_field_i8(&scan, "AUDIT_MASK"));
    }
}

// ---- registration of audited events ----------------------------------------------------

// The server always links the trail's writer through the login entry.
void (*audit_row_writer)(int32_t kind, int32_t db, int32_t schema, int32_t obj, const char* name, int16_t type,
                         int16_t action, int32_t user, bool success, uint32_t addr) = nullptr;

namespace {

struct AuditInfo {
    int32_t db, schema, obj;
    char* name;
    int32_t type, kind, action;
};

void delay_reg_audit(void* data, bool ok) {
    auto* e = (AuditInfo*)data;
    Thd* t = curr_thd();
    if (!audit_row_writer) return;  // a program without the trail (component tests) records nothing
    // The error that failed the statement stays for its reply.
    ErrSlot saved;
    try {
        audit_row_writer(e->kind, e->db, e->schema, e->obj, e->name, (int16_t)e->type, (int16_t)e->action,
                         t ? t->user_id : 0, ok, 0);
    } catch (const LMEx&) {
        reg_sys_trace("AUDIT", "delay_reg_audit exception errno %d", t ? t->err_index : 0);
    }
    saved.restore();
}

}  // namespace

void audit_reg(int32_t kind, int32_t db, int32_t schema, int32_t obj_id, const char* name, int32_t obj_type,
               int32_t action, int64_t cond) {
    TransCtl* ctl = curr_trans();
    if (!ctl) return;
    auto* e = (AuditInfo*)mc_alloc0(&ctl->mem.head, (uint32_t)sizeof(AuditInfo));
    e->db = db;
    e->schema = schema;
    e->obj = obj_id;
    e->name = name ? mc_strdup(&ctl->mem.head, name) : nullptr;
    e->type = obj_type;
    e->kind = kind;
    e->action = action;
    if (cond == 1) on_cmd_ok(delay_reg_audit, e);
    else if (cond == 2) on_cmd_err(delay_reg_audit, e);
    else on_cmd_end(delay_reg_audit, e);
}

void audit_login(int32_t db, const char* user, int32_t user_id, bool success, uint32_t addr) {
    Thd* t = curr_thd();
    if (!enable_audit || !t || t->sql_text || db <= 0 || !audit_row_writer) return;
    ErrSlot saved;
    try {
        int32_t uid = success ? user_id : get_user_id(db, user);
        int64_t cond = security_level > 0 ? 3 : find_audit_def(db, uid, 0, AUDIT_KIND_LOGIN);
        if ((success && (cond & 1)) || (!success && (cond & 2))) {
            // The row needs a transaction of its own: the login has none yet.
            TransCtl* ctl = t->curr_trans;
            bool own = !ctl || !ctl->active;
            if (own) tx_model->begin_trans(false);
            try {
                audit_row_writer(AUDIT_KIND_LOGIN, db, 0, 0, user, 0, ACTION_LOGIN, uid, success, addr);
            } catch (...) {
                if (own)
                    if (TransCtl* c = t->curr_trans ? t->curr_trans : t->own_trans) tx_model->rollback_trans(c);
                throw;
            }
            if (own)
                if (TransCtl* c = t->curr_trans ? t->curr_trans : t->own_trans) tx_model->commit_trans(c);
        }
    } catch (const LMEx&) {
        reg_sys_trace("LOGIN", "login audit exception errno %d", t->err_index);
    }
    saved.restore();
}

