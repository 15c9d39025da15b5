// CREATE and ALTER USER and ROLE, GRANT and REVOKE ROLE, DROP USER and ROLE,
// GRANT and REVOKE, AUDIT and NOAUDIT (ddl_user.h).
//
// The handlers check the statement, the rules on the built-in roles and on
// who may hand out the administrator's, security officer's and auditor's
// rights, and the caller's right; then they take the database's DDL lock
// (principal changes of one database run one at a time) and call the
// catalog's routines, which check names and write the rows. Everything runs
// in the DDL frame: a failure leaves no row of the statement behind.
//
// Who may change what: a user without the ALTER USER right may change only
// his own password; every other attribute of himself needs the right.
// Trusted-address lists are checked whole (no item passes unchecked but an
// empty last one) and may not hold more ranges than a user keeps.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "sql/ddl_user.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <vector>

#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/database.h"
#include "catalog/depend.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/view.h"
#include "catalog/zone.h"
#include "links/dblink/link.h"
#include "capture/modi.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/dispatch.h"
#include "sql/plan_int.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/encryptor.h"
#include "transaction/lock.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"

namespace {

enum {
    E_NO_PASSWORD = 490,       // 缺少口令
    E_NO_ENCRYPTOR = 1172,     // 加密机(%s)不存在
    E_SYS_ROLE = 389,          // 不允许授出系统角色%s权限
    E_POLICY_ROLE = 864,       // 安全员角色须由安全管理员授出
    E_AUDIT_ROLE = 865,        // 审计员角色须由审计管理员授出
    E_ADMIN_ROLE = 915,        // 管理员角色须由DBO授出
    E_TWO_ROLES = 914,         // 用户不能同时拥有管理员、审计员及安全员角色中的两项以上角色
    E_TRUST_IP = 1039,         // Trust IP格式错误
    E_SELF = 499,              // 不能对用户自己收授权
    E_SYS_USER_ROLE = 388,     // 不能更改系统用户%s的角色
    E_NO_GRANTEE = 498,        // 用户或角色%s不存在
    E_TO_SYSDBA = 500,
    E_TO_SYS_ROLE = 501,
    E_SSO_GRANT = 502,
    E_AUDITOR_GRANT = 503,
    E_BAD_PRIV = 504,          // 权限类型与对象类型不匹配
    E_BAD_NAME = 505,          // 对象名%s错误
    E_NOT_TYPE = 506,          // 对象%s不是%s
    E_SSO_REVOKE = 507,
    E_AUDITOR_REVOKE = 508,
    E_TO_SYSSSO = 857,
    E_TO_SYSAUDITOR = 858,
    E_TWO_RIGHTS = 913,        // 用户不能同时拥有管理员、审计员及安全员权限中的两项以上权限
    E_NO_OBJECT = 438,         // 对象%s不存在
    E_NO_COLUMN = 654,         // 关系%s不含字段%s
    E_AUDIT_TYPE = 861,        // 审计类型与对象类型不匹配
    E_VIEW_INVALID = 894,      // 视图%s被标识为失效
    ACTION_CREATE = 10,
    ACTION_ALTER = 26,
    ACTION_DROP = 32,
    ACTION_GRANT = 38,
    ACTION_AUDIT = 50,
    MODI_GRANT = 9,
    MODI_AUDIT = 15,
    TRUST_RANGES = 4,
};

constexpr uint64_t DB_DDL_LOCK = 0x1200000000000000ull;
constexpr uint64_t PRINCIPAL_DROP_LOCK = 0x1300000000000000ull;
// INSERT, UPDATE and DELETE: the rights that change rows.
constexpr uint64_t CHANGE_BITS = 0xE;
constexpr uint32_t ADMIN_BITS = 0x7FFFFF, AUDITOR_BIT = 0x10000000, SSO_BIT = 0x40000000;

Thd* thd() { return curr_thd(); }

void lock_db_ddl(int32_t db) { glock(DB_DDL_LOCK | (uint32_t)db, LOCK_X, -1); }

void audit_step(int32_t kind, int32_t obj_type, int32_t action, const char* name) {
    Thd* t = thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t cond = find_audit_def(t->db_id, t->user_id, 0, kind);
    if (cond) audit_reg(kind, t->db_id, 0, 0, name, obj_type, action, cond);
}

bool fold_eq(const char* a, const char* b) { return !strcasecmp(a, b); }
bool cata_eq(const char* a, const char* b) { return cata_case_sensitive ? !strcmp(a, b) : !strcasecmp(a, b); }

bool may(int32_t obj, int32_t schema, int32_t owner, int8_t type, int32_t action) {
    Thd* t = thd();
    return sys_check_auth(t->db_id, t->user_id, obj, schema, owner, type, action);
}

void need(int32_t obj, int32_t schema, int32_t owner, int8_t type, int32_t action) {
    if (!may(obj, schema, owner, type, action)) lm_raise(3, ERR_NO_AUTH);
}

// One address of a trusted list (host order); false when inet_addr refuses
// it (255.255.255.255 included, which it cannot tell from its error).
bool ip_item(const char* s, size_t n, uint32_t* out) {
    if (n == 0 || n > 15 || s[0] == ' ') return false;
    char buf[16];
    memcpy(buf, s, n);
    buf[n] = 0;
    in_addr_t a = inet_addr(buf);
    if (a == INADDR_NONE) return false;
    *out = ntohl(a);
    return true;
}

bool range_item(const char* s, size_t n) {
    const char* dash = (const char*)memchr(s, '-', n);
    uint32_t lo, hi;
    if (!dash) return ip_item(s, n, &lo);
    return ip_item(s, (size_t)(dash - s), &lo) && ip_item(dash + 1, n - (size_t)(dash - s) - 1, &hi) && lo <= hi;
}

// The QuotaCtl of the statement's limit items over a block set to base.
QuotaCtl limits(List* items, int32_t base) {
    QuotaCtl q;
    for (int i = 0; i < QUOTA_SLOTS; i++) q.slot[i] = i <= 6 ? base : 0;
    static const char* const names[] = {"MEMORY", "TEMP_SPACE", "UNDO_SPACE", "CURSOR", "IO", "PROC", "SESSION"};
    for (List* c = items; c; c = c->next) {
        auto* u = (UserQuota*)c->datum.ptr;
        for (int i = 0; i < 7; i++)
            if (u->resource && fold_eq(u->resource, names[i])) q.slot[i] = u->limit;
    }
    return q;
}

int64_t valid_until(const char* text) { return text ? str2dt(text, dt_curr_format(), 6) : 0; }

// The counted built-in role of a name: 1 DB_ADMIN, 2 DB_POLICY_OPER, 3 DB_AUDIT_OPER; 0 any other.
int admin_role(const char* name, bool (*eq)(const char*, const char*)) {
    if (eq(name, "DB_AUDIT_ADMIN") || eq(name, "DB_POLICY_ADMIN")) lm_raise(3, E_SYS_ROLE, name);
    if (eq(name, "DB_ADMIN")) return 1;
    if (eq(name, "DB_POLICY_OPER")) return 2;
    if (eq(name, "DB_AUDIT_OPER")) return 3;
    return 0;
}

void need_officer(int kind, const char* name) {
    int32_t u = thd()->user_id;
    if (kind == 1 && u != SYSDBA_ID) lm_raise(3, E_ADMIN_ROLE, name);
    if (kind == 2 && u != SYSSSO_ID) lm_raise(3, E_POLICY_ROLE);
    if (kind == 3 && u != SYSAUDITOR_ID) lm_raise(3, E_AUDIT_ROLE);
}

bool is_session_user(const char* name) {
    Thd* t = thd();
    return t->dbc && cata_eq(name, t->dbc->login_user_name);
}

}  // namespace

bool check_ipstr_format(const char* text) {
    if (!text) return true;
    if (fold_eq(text, "ANY")) return true;
    int items = 0;
    for (const char* p = text;;) {
        const char* comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        if (!comma && n == 0) break;  // an empty last item: a trailing comma
        if (!range_item(p, n)) return false;
        if (++items > TRUST_RANGES) return false;
        if (!comma) break;
        p = comma + 1;
    }
    return true;
}

// ---- users and roles -------------------------------------------------------------

void ddl_cre_user(CreateUserStmt* s) {
    Thd* t = thd();
    int32_t db = t->db_id;
    DdlFrame frame;
    audit_step(3, OBJ_USER, ACTION_CREATE, s->name);
    if (!s->password) lm_raise(3, E_NO_PASSWORD);
    int32_t encry = 0;
    if (s->encrypt_key) {
        encry = get_encryptor_id(s->encrypt_key, (int32_t)strlen(s->encrypt_key));
        if (!encry) lm_raise(3, E_NO_ENCRYPTOR, s->encrypt_key);
    }
    int counted = 0;
    for (List* c = s->roles; c; c = c->next) {
        const char* r = (const char*)c->datum.ptr;
        int k = admin_role(r, fold_eq);
        if (!k) continue;
        need_officer(k, r);
        counted++;
    }
    if (counted > 1) lm_raise(3, E_TWO_ROLES);
    QuotaCtl q = limits(s->quotas, -1);
    if (s->trust_ip && !check_ipstr_format(s->trust_ip)) lm_raise(3, E_TRUST_IP);
    int64_t until = valid_until(s->valid_until);
    uint8_t zone = (uint8_t)check_zone_exist(s->zone);
    need(0, 0, 0, OBJ_USER, ACTION_CREATE);
    lock_db_ddl(db);
    int32_t id = sys_create_user(db, s->name, s->alias, s->password, s->priority, true, s->roles, 0, until,
                                 s->lock > 0, s->expire != 0, s->trust_ip, &q, zone, encry);
    create_schema(db, s->name, id, true, false, nullptr, 0);
    frame.commit();
}

void ddl_alt_user(AlterUserStmt* s) {
    Thd* t = thd();
    int32_t db = t->db_id;
    DdlFrame frame;
    QuotaCtl q = limits(s->quotas, -2);
    int64_t until = valid_until(s->valid_until);
    audit_step(3, OBJ_USER, ACTION_ALTER, s->name);
    // Without the right a user may change his own password and nothing else.
    bool only_password = s->password && !s->new_name && !s->alias && !s->expire && s->priority <= 0 && !s->lock &&
                         !s->valid_until && !s->trust_ip && !s->quotas;
    if (!(only_password && is_session_user(s->name))) need(0, 0, 0, OBJ_USER, ACTION_ALTER);
    if (s->trust_ip && !check_ipstr_format(s->trust_ip)) lm_raise(3, E_TRUST_IP);
    lock_db_ddl(db);
    sys_alter_user(db, s->name, s->new_name, s->alias, s->password, 0, until, s->priority, s->lock, s->expire != 0,
                   s->trust_ip, &q);
    frame.commit();
}

void ddl_cre_role(CreateRoleStmt* s) {
    int32_t db = thd()->db_id;
    DdlFrame frame;
    audit_step(4, OBJ_ROLE, ACTION_CREATE, s->name);
    lock_db_ddl(db);
    need(0, 0, 0, OBJ_ROLE, ACTION_CREATE);
    sys_cre_role(db, s->name, s->members);
    frame.commit();
}

void ddl_alt_role(AlterRoleStmt* s) {
    Thd* t = thd();
    int32_t db = t->db_id;
    DdlFrame frame;
    audit_step(4, OBJ_ROLE, ACTION_ALTER, s->name);
    lock_db_ddl(db);
    int32_t admin = get_role_id(db, "DB_ADMIN"), policy = get_role_id(db, "DB_POLICY_OPER"),
            audit = get_role_id(db, "DB_AUDIT_OPER");
    for (List* c = s->users; c; c = c->next) {
        const char* u = (const char*)c->datum.ptr;
        int32_t id = get_user_id(db, u);
        if (id <= 0) id = get_role_id(db, u);
        if (id == t->user_id) lm_raise(3, E_SELF);
        if (id < 1) lm_raise(3, ERR_USER_NO_EXIST, u);
        if (id <= 99) lm_raise(3, E_SYS_USER_ROLE, u);
    }
    bool adding = s->action >= 1;
    int k = admin_role(s->name, cata_eq);
    bool check_right = true;
    if (k) {
        need_officer(k, s->name);
        int32_t others[2] = {k == 1 ? policy : admin, k == 3 ? policy : audit};
        if (adding)
            for (List* c = s->users; c; c = c->next) {
                int32_t id = get_user_id(db, (const char*)c->datum.ptr);
                for (int32_t o : others)
                    if (o > 0 && is_role_member(db, o, id)) lm_raise(3, E_TWO_ROLES);
            }
        check_right = k == 1;
    }
    if (check_right) need(0, 0, 0, OBJ_ROLE, ACTION_ALTER);
    if (adding) sys_add_user_to_role(db, s->name, s->users);
    else sys_drop_user_from_role(db, s->name, s->users);
    frame.commit();
}

void ddl_drop_user(const char* name, bool hand_over, bool cascade) {
    int32_t db = thd()->db_id;
    glock(PRINCIPAL_DROP_LOCK | (uint32_t)db, LOCK_X, -1);
    audit_step(3, OBJ_USER, ACTION_DROP, name);
    need(0, 0, 0, OBJ_USER, ACTION_DROP);
    if (is_session_user(name)) lm_raise(3, ERR_DROP_SELF, name);
    sys_drop_user(db, name, hand_over, cascade);
}

void ddl_drop_role(const char* name) {
    int32_t db = thd()->db_id;
    glock(PRINCIPAL_DROP_LOCK | (uint32_t)db, LOCK_X, -1);
    audit_step(4, OBJ_ROLE, ACTION_DROP, name);
    need(0, 0, 0, OBJ_ROLE, ACTION_DROP);
    sys_drop_role(db, name);
}

// ---- GRANT and REVOKE ------------------------------------------------------------------

namespace {

constexpr uint64_t T(int t) { return 1ull << t; }
constexpr uint64_t CODE8 = T(5) | T(7) | T(8) | T(9) | T(10) | T(11) | T(14) | T(15) | T(18) | T(19) | T(21);
constexpr uint64_t DB8 = T(1) | T(2) | T(3) | T(4) | T(5) | T(7) | T(8) | T(9) | T(10) | T(11) | T(12) | T(13) |
                         T(14) | T(15) | T(16) | T(17) | T(18) | T(19) | T(20) | T(21) | T(22);
// The object types each privilege bit suits, per form (object, schema-wide, database-wide).
const uint64_t obj_form[32] = {
    T(5) | T(8) | T(9), T(5) | T(8) | T(9), T(5) | T(9), T(5) | T(9), T(5) | T(8), T(7) | T(18) | T(19), T(5),
    T(5) | T(7) | T(8) | T(9) | T(10) | T(11) | T(18) | T(19) | T(21),
    T(5) | T(7) | T(8) | T(9) | T(10) | T(11) | T(18) | T(19) | T(21), T(5), T(5)};
const uint64_t schema_form[32] = {
    T(5) | T(8) | T(9), T(5) | T(8) | T(9), T(5) | T(9), T(5) | T(9), T(5) | T(8), T(7) | T(18), T(5), 0,
    CODE8, CODE8, CODE8, 0, 0, T(5), T(5), T(5) | T(13) | T(14), 0, T(5)};
const uint64_t db_form[32] = {
    T(4) | T(5) | T(8) | T(9), T(5) | T(8) | T(9), T(5) | T(9), T(5) | T(9), T(5) | T(8), T(7) | T(18), T(5),
    CODE8 | T(35), DB8, DB8, DB8 | T(35), 0, 0, T(5), T(5), T(5) | T(13) | T(14), 0, T(5)};

void type_check(const uint64_t* table, uint64_t mask, int32_t type) {
    for (int b = 0; b < 32; b++)
        if ((mask >> b & 1) && (type < 0 || type > 63 || !(table[b] & T(type)))) lm_raise(3, E_BAD_PRIV);
    if (mask >> 32) lm_raise(3, E_BAD_PRIV);
}

uint64_t all_of_type(int32_t type) {
    switch (type) {
    case OBJ_TABLE: return 2015;
    case OBJ_PROCEDURE:
    case OBJ_PACKAGE:
    case OBJ_UDT: return 416;
    case OBJ_SEQUENCE: return 387;
    case OBJ_VIEW: return 399;
    default: return ~0ull;
    }
}

// The grantee rule of both GRANT handlers.
void check_grantee(int32_t db, const char* name) {
    Thd* t = thd();
    int32_t role = get_role_id(db, name);
    if (role > 0) {
        if (role > 99 || cata_eq(name, "PUBLIC")) return;
        lm_raise(3, E_TO_SYS_ROLE, name);
    }
    int32_t id = get_user_id(db, name);
    if (id <= 0) lm_raise(3, E_NO_GRANTEE, name);
    if (id == t->user_id) lm_raise(3, E_SELF);
    if (id == SYSDBA_ID) lm_raise(3, E_TO_SYSDBA);
    if (id == SYSSSO_ID) lm_raise(3, E_TO_SYSSSO);
    if (id == SYSAUDITOR_ID) lm_raise(3, E_TO_SYSAUDITOR);
}

int32_t grantee_of(int32_t db, const char* name) {
    int32_t id = get_role_id(db, name);
    return id > 0 ? id : get_user_id(db, name);
}

bool holds(int32_t db, int32_t id, uint64_t bits) {
    uint64_t m = bits;
    return cache_check_auth(db, id, 0, 0, &m);
}

const char* grantee_name(List* c) { return ((Grantee*)c->datum.ptr)->name; }

// GRANT through the caller's grant options: each grantee gets the mask
// entry by entry, each entry recorded with the grantor it came from.
void grant_through_options(int32_t db, List* grantees, int32_t obj, int8_t type, uint64_t mask, bool option) {
    Thd* t = thd();
    if (option) lm_raise(3, ERR_REGRANT);
    List* entries = sys_get_regrant_auth(db, t->user_id, obj, type);
    uint64_t left = mask;
    for (List* c = entries; c; c = c->next) left &= ~((RegrantItem*)c->datum.ptr)->mask;
    if (left) lm_raise(3, ERR_NO_AUTH);
    for (List* g = grantees; g; g = g->next) {
        uint64_t want = mask;
        for (List* c = entries; c && want; c = c->next) {
            auto* e = (RegrantItem*)c->datum.ptr;
            if (want & e->mask) sys_grant(db, e->grantor_id, t->user_id, grantee_name(g), obj, type, want & e->mask, false);
            want &= ~e->mask;
        }
    }
}

ObjInfo resolve_object(int32_t db, const char* text, int32_t stmt_type) {
    Thd* t = thd();
    char* name = mc_strdup(curr_mem(), text);
    int32_t schema = t->schema_id;
    char* obj = name;
    if (char* dot = strchr(name, '.')) {
        if (strchr(dot + 1, '.')) lm_raise(3, E_BAD_NAME, text);
        *dot = 0;
        schema = get_schema_id(db, name);
        if (!schema) lm_raise(3, SCHEMA_NOT_EXIST, name);
        obj = dot + 1;
    }
    ObjInfo info = get_all_obj_info(db, schema, obj);
    if (info.obj_type == 0) lm_raise(3, E_NO_OBJECT, text);
    if (stmt_type && stmt_type != info.obj_type) lm_raise(3, E_NOT_TYPE, text, obj_type_name(stmt_type));
    return info;
}

// What a change through a view reaches. INSERT and UPDATE reach the base
// columns behind the view's plain columns (through joins' columns, derived
// tables and the owner's own views); DELETE reaches the FROM items. Through
// a join, UPDATE and DELETE reach only a relation the join keeps to one row
// per view row (key-preserved): the others are only read, for which SELECT
// WITH GRANT OPTION is asked elsewhere. Another user's view is where the
// walk stops: the owner must hold the change on it WITH GRANT OPTION (that
// view runs with its own owner's rights, who answered for what lies beneath
// it when granting it). A WITH query is walked where it is referenced. A
// set operation takes no change.
struct ChangeReach {
    int32_t db;
    int32_t owner;
    uint64_t bit;
    Table* tables[64];  // other users' tables reached, with the columns
    List* cols[64];     // an int list; null for the whole table (DELETE)
    int32_t n;
};

bool join_level(Query* s) {
    return s && s->from && (s->from->next || ((Relation*)s->from->datum.ptr)->tag == T_RSubJoin);
}

// Whether relation r of query s can take a change of w.bit at all.
bool change_passes(ChangeReach& w, Query* s, Relation* r) {
    return w.bit == 0x4 || !join_level(s) || view_key_preserved(s, r);
}

// False when the walk ends at r: a built-in view, or another user's view,
// whose right is checked here.
bool enter_view(ChangeReach& w, Relation* r) {
    if (!r->from_view) return true;
    auto* o = (LMDBObj*)r->object;
    if (r->obj_id < 100 || (o && o->is_sys)) return false;  // a built-in view takes no change
    if (o && o->owner_id == w.owner) return true;
    if (!(get_regrant_mask(w.db, w.owner, r->obj_id, OBJ_VIEW) & w.bit)) lm_raise(3, ERR_NO_AUTH);
    return false;
}

void reach_table(ChangeReach& w, Relation* r, int32_t col) {
    auto* t = (Table*)r->object;
    // A table function changes nothing; a remote table's rights are the
    // link's.
    if (!t || r->func_expr || t->org_kind == ORG_REMOTE) return;
    if (t->head.owner_id == w.owner || t->head.obj_id <= SYS_OBJ_ID_MAX) return;
    int32_t i = 0;
    while (i < w.n && w.tables[i] != t) i++;
    if (i == w.n) {
        // More tables than the list holds: each is checked whole at once.
        if (w.n == 64) {
            if (!(get_regrant_mask(w.db, w.owner, t->head.obj_id, OBJ_TABLE) & w.bit)) lm_raise(3, ERR_NO_AUTH);
            return;
        }
        w.tables[w.n] = t;
        w.cols[w.n++] = nullptr;
    }
    if (col >= 0 && !int_member(col, w.cols[i])) w.cols[i] = lappendi(w.cols[i], col);
    if (col < 0) w.cols[i] = lappendi(w.cols[i], -1);
}

// The base column behind select entry e of query s.
void reach_column(ChangeReach& w, Query* s, Expr* e) {
    for (int depth = 0; e && depth < 64; depth++) {
        if (e->tag != T_ExprField) return;  // computed: no change passes through it
        auto* f = (ExprField*)e;
        Relation* r = f->rel;
        if (!r || f->col < 0 || f->col >= r->col_num) return;
        if (r->tag == T_RSubJoin) {
            e = r->cols[f->col]->expr;
            continue;
        }
        if (!change_passes(w, s, r)) return;
        if (r->tag == T_RTable) return reach_table(w, r, f->col);
        // A WITH query's columns are those of the reference.
        if (r->tag == T_RWithRef) r = (Relation*)r->object;
        if (!r || f->col >= r->col_num) return;
        if (r->tag != T_RSubQry || !enter_view(w, r) || !r->subq || r->subq->setop) return;
        s = r->subq;
        e = r->cols[f->col]->expr;
    }
}

// The relations a DELETE through FROM item r of query s reaches.
void reach_rows(ChangeReach& w, Query* s, Relation* r) {
    if (!r) return;
    if (r->tag == T_RSubJoin) {
        reach_rows(w, s, r->left);
        reach_rows(w, s, r->right);
        return;
    }
    if (!change_passes(w, s, r)) return;
    if (r->tag == T_RTable) return reach_table(w, r, -1);
    if (r->tag == T_RWithRef) r = (Relation*)r->object;
    if (!r || r->tag != T_RSubQry || !enter_view(w, r) || !r->subq || r->subq->setop) return;
    for (List* c = r->subq->from; c; c = c->next) reach_rows(w, r->subq, (Relation*)c->datum.ptr);
}

// A change (one bit) through view query q, of its columns `cols` (view
// column numbers; null: all): every table it reaches needs the change WITH
// GRANT OPTION, held on the table or, for INSERT and UPDATE, on each of
// the columns reached.
void check_change_passable(int32_t db, int32_t owner, Query* q, List* cols, uint64_t bit) {
    if (q->setop) return;
    ChangeReach w{};
    w.db = db;
    w.owner = owner;
    w.bit = bit;
    if (bit == 0x8) {
        for (List* c = q->from; c; c = c->next) reach_rows(w, q, (Relation*)c->datum.ptr);
    } else {
        int32_t i = 0;
        for (List* c = q->targets; c; c = c->next, i++)
            if (!cols || int_member(i, cols)) reach_column(w, q, (Expr*)c->datum.ptr);
    }
    for (int32_t i = 0; i < w.n; i++) {
        Table* t = w.tables[i];
        if (get_regrant_mask(db, owner, t->head.obj_id, OBJ_TABLE) & bit) continue;
        bool all = bit != 0x8;
        for (List* c = w.cols[i]; c && all; c = c->next)
            all = c->datum.ival >= 0 &&
                  (get_regrant_mask(db, owner, t->head.obj_id * 1024 + c->datum.ival, OBJ_FIELD) & bit);
        if (!all) lm_raise(3, ERR_NO_AUTH);
    }
}

// A view's query runs with its owner's rights whoever reads it, so a right
// on a view passes on the owner's reads and calls of other users' objects.
// Granting it needs each of those held WITH GRANT OPTION (SELECT on a table,
// view or sequence, EXECUTE on a routine, package or type), and a change
// (INSERT, UPDATE, DELETE) the same change WITH GRANT OPTION on what it
// reaches, unless the owner is a DBA; the owner's own objects and the
// system's need nothing. A view that does not compile now is refused (894):
// what it would read is not known until it does.
void check_view_passable(int32_t db, const ObjInfo& view, uint64_t mask, List* cols) {
    int32_t owner = view.user_id;
    if (owner == SYSDBA_ID) return;
    uint64_t dba = AUTH_DBA;
    if (check_auth(db, owner, 0, 0, &dba)) return;
    View* v = open_view(db, view.obj_id, LOCK_S);
    if (!v) lm_raise(3, E_VIEW_INVALID, view.obj_name ? view.obj_name : "");
    if (uint64_t change = mask & CHANGE_BITS) {
        Query* q = analyse_view_body(v);
        for (uint64_t bit = 0x2; bit <= 0x8; bit <<= 1)
            if (change & bit) check_change_passable(db, owner, q, cols, bit);
    }
    List* deps = get_depends_on(db, view.obj_id);
    // The dependencies also hold what views the query reads depend on. A
    // view of another user held WITH GRANT OPTION covers those: its owner
    // answered for them when granting it.
    List* covered = nullptr;
    for (List* c = deps; c; c = c->next) {
        auto* d = (DependOn*)c->datum.ptr;
        if (d->type != OBJ_VIEW || d->owner == owner || !(get_regrant_mask(db, owner, d->id, OBJ_VIEW) & 0x1)) continue;
        std::vector<int32_t> views{d->id};
        while (!views.empty()) {
            int32_t v = views.back();
            views.pop_back();
            for (List* e = get_depends_on(db, v); e; e = e->next) {
                auto* inner = (DependOn*)e->datum.ptr;
                if (int_member(inner->id, covered)) continue;
                covered = lappendi(covered, inner->id);
                if (inner->type == OBJ_VIEW) views.push_back(inner->id);
            }
        }
    }
    for (List* c = deps; c; c = c->next) {
        auto* d = (DependOn*)c->datum.ptr;
        if (d->owner == owner || d->id <= SYS_OBJ_ID_MAX || int_member(d->id, covered)) continue;
        uint64_t bit;
        switch (d->type) {
        case OBJ_TABLE: case OBJ_VIEW: case OBJ_SEQUENCE: bit = 0x1; break;
        case OBJ_PROCEDURE: case OBJ_PACKAGE: case OBJ_UDT: bit = 0x20; break;
        default: continue;
        }
        if (!(get_regrant_mask(db, owner, d->id, (int8_t)d->type) & bit)) lm_raise(3, ERR_NO_AUTH);
    }
}

void grant_object(int32_t db, ChangeACLStmt* s) {
    Thd* t = thd();
    ObjInfo info = resolve_object(db, s->object, s->obj_type);
    uint64_t mask = s->privs == -1 ? all_of_type(info.obj_type) : (uint64_t)(uint32_t)s->privs;
    type_check(obj_form, mask, info.obj_type);
    int8_t type = (int8_t)info.obj_type;
    bool right = may(info.obj_id, info.schema_id, info.user_id, type, ACTION_GRANT);
    if (s->grant) {
        if (info.obj_type == OBJ_VIEW) check_view_passable(db, info, mask, nullptr);
        if (!right) {
            grant_through_options(db, s->grantees, info.obj_id, type, mask, s->grant_option);
            return;
        }
        for (List* g = s->grantees; g; g = g->next)
            sys_grant(db, info.user_id, t->user_id, grantee_name(g), info.obj_id, type, mask, s->grant_option);
        return;
    }
    if (!right) {
        if (s->grant_option) lm_raise(3, ERR_NO_AUTH);
        if ((get_regrant_mask(db, t->user_id, info.obj_id, type) & mask) != mask) lm_raise(3, ERR_NO_AUTH);
    }
    for (List* g = s->grantees; g; g = g->next) {
        if (s->grant_option) sys_revoke_regrant(db, t->user_id, grantee_name(g), info.obj_id, type, mask);
        else sys_revoke(db, t->user_id, grantee_name(g), info.obj_id, info.schema_id, info.user_id, type, mask,
                        s->cascade);
    }
}

void grant_schema(int32_t db, ChangeACLStmt* s) {
    Thd* t = thd();
    int32_t schema = get_schema_id(db, s->schema);
    if (!schema || !schema_exists(db, schema)) lm_raise(3, SCHEMA_NOT_EXIST, s->schema);
    for (List* c = s->sys_privs; c; c = c->next) {
        auto* p = (SysPrivilege*)c->datum.ptr;
        if (p->obj_type == OBJ_DATABASE && db != 1) lm_raise(3, ERR_NEED_SYS_DB);
        if (p->obj_type) type_check(schema_form, (uint32_t)p->privs, p->obj_type);
    }
    bool right = may(0, schema, 0, 0, ACTION_GRANT);
    if (s->grant) {
        if (!right) lm_raise(3, ERR_NO_AUTH);
        for (List* g = s->grantees; g; g = g->next)
            for (List* c = s->sys_privs; c; c = c->next) {
                auto* p = (SysPrivilege*)c->datum.ptr;
                sys_grant(db, -1, t->user_id, grantee_name(g), -schema, (int8_t)p->obj_type, (uint32_t)p->privs, false);
            }
        return;
    }
    if (!right) {
        if (s->grant_option) lm_raise(3, ERR_NO_AUTH);
        uint64_t held = get_regrant_mask(db, t->user_id, schema, OBJ_SCHEMA);
        for (List* c = s->sys_privs; c; c = c->next)
            if ((held & (uint32_t)((SysPrivilege*)c->datum.ptr)->privs) != (uint32_t)((SysPrivilege*)c->datum.ptr)->privs)
                lm_raise(3, ERR_NO_AUTH);
    }
    for (List* g = s->grantees; g; g = g->next)
        for (List* c = s->sys_privs; c; c = c->next) {
            auto* p = (SysPrivilege*)c->datum.ptr;
            if (s->grant_option)
                sys_revoke_regrant(db, t->user_id, grantee_name(g), -schema, (int8_t)p->obj_type, (uint32_t)p->privs);
            else
                sys_revoke(db, t->user_id, grantee_name(g), -schema, 0, schema, (int8_t)p->obj_type,
                           (uint32_t)p->privs, s->cascade);
        }
}

void grant_database(int32_t db, ChangeACLStmt* s) {
    Thd* t = thd();
    int32_t me = t->user_id;
    if (s->grant) {
        for (List* c = s->sys_privs; c; c = c->next) {
            auto* p = (SysPrivilege*)c->datum.ptr;
            if (p->obj_type) type_check(db_form, (uint32_t)p->privs, p->obj_type);
        }
        for (List* c = s->sys_privs; c; c = c->next) {
            auto* p = (SysPrivilege*)c->datum.ptr;
            uint32_t m = (uint32_t)p->privs;
            if (p->obj_type == OBJ_DATABASE && db != 1) lm_raise(3, ERR_NEED_SYS_DB);
            if (m & SSO_BIT) {
                if (me != SYSSSO_ID) lm_raise(3, E_SSO_GRANT);
                if (m & AUDITOR_BIT) lm_raise(3, E_AUDITOR_GRANT);
            }
            if ((m & AUDITOR_BIT) && me != SYSAUDITOR_ID) lm_raise(3, E_AUDITOR_GRANT);
        }
        for (List* c = s->sys_privs; c; c = c->next) {
            uint32_t m = (uint32_t)((SysPrivilege*)c->datum.ptr)->privs;
            for (List* g = s->grantees; g; g = g->next) {
                int32_t id = grantee_of(db, grantee_name(g));
                bool bad = ((m & SSO_BIT) && (holds(db, id, AUDITOR_BIT) || holds(db, id, ADMIN_BITS))) ||
                           ((m & AUDITOR_BIT) && (holds(db, id, SSO_BIT) || holds(db, id, ADMIN_BITS))) ||
                           ((m & ADMIN_BITS) && (holds(db, id, SSO_BIT) || holds(db, id, AUDITOR_BIT)));
                if (bad) lm_raise(3, E_TWO_RIGHTS);
            }
        }
        if (!may(0, 0, 0, 0, ACTION_GRANT))
            for (List* c = s->sys_privs; c; c = c->next) {
                uint32_t m = (uint32_t)((SysPrivilege*)c->datum.ptr)->privs;
                bool own = ((m & SSO_BIT) && me == SYSSSO_ID) || ((m & AUDITOR_BIT) && me == SYSAUDITOR_ID);
                if (!own) lm_raise(3, ERR_NO_AUTH);
            }
        for (List* g = s->grantees; g; g = g->next)
            for (List* c = s->sys_privs; c; c = c->next) {
                auto* p = (SysPrivilege*)c->datum.ptr;
                sys_grant(db, -1, me, grantee_name(g), 0, (int8_t)p->obj_type, (uint32_t)p->privs, false);
            }
        return;
    }
    for (List* c = s->sys_privs; c; c = c->next) {
        uint32_t m = (uint32_t)((SysPrivilege*)c->datum.ptr)->privs;
        if (m & SSO_BIT) {
            if (me != SYSSSO_ID) lm_raise(3, E_SSO_REVOKE);
            if (m & AUDITOR_BIT) lm_raise(3, E_AUDITOR_REVOKE);
        }
        if ((m & AUDITOR_BIT) && me != SYSAUDITOR_ID) lm_raise(3, E_AUDITOR_REVOKE);
    }
    for (List* c = s->sys_privs; c; c = c->next) {
        auto* p = (SysPrivilege*)c->datum.ptr;
        if (p->obj_type) type_check(db_form, (uint32_t)p->privs, p->obj_type);
    }
    if (!may(0, 0, 0, 0, ACTION_GRANT)) {
        uint64_t held = get_regrant_mask(db, me, 0, 1);
        for (List* c = s->sys_privs; c; c = c->next) {
            uint32_t m = (uint32_t)((SysPrivilege*)c->datum.ptr)->privs;
            bool ok = (!s->grant_option && (held & m) == m) || ((m & SSO_BIT) && me == SYSSSO_ID) ||
                      ((m & AUDITOR_BIT) && me == SYSAUDITOR_ID);
            if (!ok) lm_raise(3, ERR_NO_AUTH);
        }
    }
    for (List* g = s->grantees; g; g = g->next)
        for (List* c = s->sys_privs; c; c = c->next) {
            auto* p = (SysPrivilege*)c->datum.ptr;
            if (s->grant_option)
                sys_revoke_regrant(db, me, grantee_name(g), 0, (int8_t)p->obj_type, (uint32_t)p->privs);
            else
                sys_revoke(db, me, grantee_name(g), 0, 0, 0, (int8_t)p->obj_type, (uint32_t)p->privs, s->cascade);
        }
}

}  // namespace

void ddl_grant(ChangeACLStmt* s) {
    Thd* t = thd();
    int32_t db = t->db_id;
    DdlFrame frame;
    audit_step(s->grant ? 12 : 13, 0, ACTION_GRANT, nullptr);
    for (List* g = s->grantees; g; g = g->next) check_grantee(db, grantee_name(g));
    if (s->object) grant_object(db, s);
    else if (s->schema) grant_schema(db, s);
    else grant_database(db, s);
    int32_t last = 0;
    for (List* g = s->grantees; g; g = g->next) last = grantee_of(db, grantee_name(g));
    if (modi_send_ddl) modi_send_ddl(MODI_GRANT, db, t->user_id, OBJ_USER, last, t->sql_text ? t->sql_text : "", nullptr, false);
    frame.commit();
}

void ddl_field_grant(ChangeAttrACLStmt* s) {
    Thd* t = thd();
    int32_t db = t->db_id;
    DdlFrame frame;
    audit_step(s->grant ? 12 : 13, OBJ_TABLE, ACTION_GRANT, nullptr);
    for (List* g = s->grantees; g; g = g->next) check_grantee(db, grantee_name(g));
    int32_t id = 0, schema = 0, owner = 0;
    int8_t type = OBJ_TABLE, col_type = OBJ_FIELD;
    List* col_nos = nullptr;
    if (Table* tab = open_table(db, s->object, LOCK_IS, -1)) {
        id = tab->head.obj_id;
        schema = tab->head.schema_id;
        owner = tab->head.owner_id;
        for (List* c = s->cols; c; c = c->next) {
            int32_t no = get_field_no(tab, (const char*)c->datum.ptr);
            if (no < 0) lm_raise(3, E_NO_COLUMN, s->object, (const char*)c->datum.ptr);
            col_nos = lappendi(col_nos, no);
        }
    } else if (View* v = open_view(db, s->object, LOCK_IS, -1)) {
        id = v->head.obj_id;
        schema = v->head.schema_id;
        owner = v->head.owner_id;
        type = OBJ_VIEW;
        col_type = OBJ_VIEW_FIELD;
        for (List* c = s->cols; c; c = c->next) {
            int32_t no = -1;
            for (int32_t i = 0; i < v->col_num && no < 0; i++)
                if (v->cols[i].name && cata_eq(v->cols[i].name, (const char*)c->datum.ptr)) no = i;
            if (no < 0) lm_raise(3, E_NO_COLUMN, s->object, (const char*)c->datum.ptr);
            col_nos = lappendi(col_nos, no);
        }
    } else {
        lm_raise(3, ERR_TAB_NO_EXIST, s->object);
    }
    uint64_t mask = (uint64_t)(uint32_t)s->privs;
    if (s->grant && type == OBJ_VIEW) {
        // A view's columns are read with its owner's rights as the whole.
        ObjInfo view{};
        view.schema_id = schema;
        view.user_id = owner;
        view.obj_id = id;
        view.obj_name = s->object;
        view.obj_type = OBJ_VIEW;
        check_view_passable(db, view, mask, col_nos);
    }
    bool right = may(id, schema, owner, type, ACTION_GRANT);
    for (List* c = col_nos; c; c = c->next) {
        int32_t col = id * 1024 + c->datum.ival;
        if (!right) {
            if (!s->grant) lm_raise(3, ERR_NO_AUTH);
            grant_through_options(db, s->grantees, col, col_type, mask, s->grant_option);
            continue;
        }
        for (List* g = s->grantees; g; g = g->next) {
            const char* who = grantee_name(g);
            if (s->grant) sys_grant(db, t->user_id, t->user_id, who, col, col_type, mask, s->grant_option);
            else if (s->grant_option && col_type == OBJ_FIELD) sys_revoke_regrant(db, t->user_id, who, col, col_type, mask);
            else sys_revoke(db, t->user_id, who, col, schema, owner, col_type, mask, s->cascade);
        }
    }
    frame.commit();
}

// ---- AUDIT and NOAUDIT -------------------------------------------------------------------

void ddl_audit(AuditStmt* s) {
    Thd* t = thd();
    int32_t db = t->db_id;
    DdlFrame frame;
    audit_step(14, OBJ_AUDIT, ACTION_AUDIT, nullptr);
    need(0, 0, 0, 0, ACTION_AUDIT);
    glock(audit_lock_id(db), LOCK_X, -1);
    uint64_t kinds = (uint32_t)s->items;
    int32_t obj = 0;
    if (s->scope == 2) {
        ObjInfo info = resolve_object(db, s->object, 0);
        obj = info.obj_id;
        uint64_t allowed;
        switch (info.obj_type) {
        case OBJ_TABLE:
        case OBJ_VIEW: allowed = 0xf0000; break;
        case OBJ_SEQUENCE: allowed = 0xa0000; break;
        case OBJ_PROCEDURE:
        case OBJ_PACKAGE:
        case OBJ_UDT: allowed = 0x200000; break;
        default: allowed = 0; break;
        }
        if (s->items == -1) kinds = allowed;
        bool ok = allowed == 0x200000 ? (kinds == 0 || kinds == 0x200000) : allowed && !(kinds & ~allowed);
        if (!ok) lm_raise(3, E_AUDIT_TYPE);
    } else if (s->items == -1) {
        kinds = (uint32_t)-7;
    }
    List* ids = nullptr;
    for (List* c = s->users; c; c = c->next) {
        const char* u = (const char*)c->datum.ptr;
        int32_t id = get_user_id(db, u);
        if (id <= 0) id = get_role_id(db, u);
        if (id <= 0) lm_raise(3, ERR_USER_NO_EXIST, u);
        if (s->action == 2 && id == t->user_id) lm_raise(3, ERR_NO_AUTH);
        ids = lappendi(ids, id);
    }
    if (!ids) ids = lappendi(nullptr, 0);
    for (List* c = ids; c; c = c->next) {
        if (s->action == 1) create_audit(db, c->datum.ival, obj, kinds, s->cond);
        else drop_audit(db, c->datum.ival, obj, kinds, s->cond);
    }
    gunlock(audit_lock_id(db), LOCK_X);
    if (modi_send_ddl) modi_send_ddl(MODI_AUDIT, db, t->user_id, OBJ_AUDIT, 0, t->sql_text ? t->sql_text : "", nullptr, false);
    frame.commit();
}
