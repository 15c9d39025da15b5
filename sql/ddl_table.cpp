// CREATE TABLE: the name, rights, options and element list are checked,
// then the catalog rows of the table (SYS_TABLES, SYS_OBJECTS, SYS_COLUMNS,
// SYS_CONSTRAINTS, the key indexes through CREATE INDEX's worker) are
// written and the table's store is created, and the new table is loaded.
//
// Permanent heap and index-organised tables and global temporary tables
// (the definition in the catalog, the rows in each session's own
// instance); permanent heap and index-organised tables may be partitioned
// (ddl_parti.cpp); a session-local temporary table is built in memory only
// (ddl_temp.cpp), and so is an external table, a session's own table over
// a file of a mapped directory (its files checked by ddl_external.cpp).
//
// Failure: the DDL frame rolls the catalog rows back. The store a failed
// statement created is registered with the frame (for undo, so that
// recovery drops it after a crash, and for the frame, which drops it once
// the rollback is done), so no store outlives a failed CREATE TABLE. A
// descriptor that was loaded for the new table is taken out of the cache
// while the statement still holds the table's X lock, so no session ever
// opens a table that was rolled back.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstring>

#include "capture/modi.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/constraint.h"
#include "catalog/ddl_seams.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/notice_at_commit.h"
#include "sql/auth_chk.h"
#include "catalog/id.h"
#include "catalog/registry.h"
#include "catalog/schema.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "catalog/zone.h"
#include "cluster/clu_config.h"
#include "memory/inline.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/ddl.h"
#include "sql/ddl_external.h"
#include "sql/ddl_index.h"
#include "sql/ddl_parti.h"
#include "sql/ddl_temp.h"
#include "sql/dispatch.h"
#include "sql/gram_support.h"
#include "sql/raw_nodes.h"
#include "sql/thd_identity.h"
#include "storage/encryptor.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"
#include "cluster/ddl_notice.h"

namespace {

// Error rows without a name in the error table.
enum {
    ERR_OBJ_EXISTS = 364,        // 同名%s对象%s已存在
    ERR_TOO_MANY_COLUMNS = 882,  // 表的字段数不能超%d个
    ERR_NO_COLUMNS = 469,        // 表字段数目为0
    ERR_NO_TEMP_QUOTA = 1038,    // 无临时表空间配额不能创建临时表
    ERR_GLOBAL_TEMP_OFF = 403,   // 不能更改临时表%s
    ERR_TEMP_PARTITION = 479,    // 临时表不能分区
    ERR_EXT_CONSTRAINT = 883,    // 外部表不支持约束
    ERR_EXT_PARTITION = 884,     // 外部表不支持分区
    ERR_ON_COMMIT = 1221,        // ON COMMIT动作仅能被用于临时表
    ERR_COPY_NUM = 313,          // 数据版本数必须是1~3
    ERR_ZONE_OFF = 1358,         // 未启用存储域
    ERR_NO_ENCRYPTOR = 1172,     // 加密机(%s)不存在
    ERR_CREATE_FAILED = 820,     // 创建表(%s)失败
    ERR_IOT_HAS_INDEX = 449,     // 唯索引表或簇集表上不能创建其它索引
    ERR_IOT_NO_KEY = 475,        // 唯索引表未定义索引字段
    ERR_TEMP_IOT = 888,          // 临时表不支持IOT类型
    ERR_IOT_PARTI_KEY = 1131,    // IOT表分区键须是索引键的前缀且排序要相同
    ERR_SUBPARTI_NOT_ALLOWED = 480,  // 唯索引表或非分区表或Hash分区表不能有子分区
    ERR_INTERVAL_KEY = 1141,     // 按时段自动分区分区键个数只能为1且类型必须是date或datetime类型
    ERR_DATE_BY_HOUR = 1202,     // DATE类型不允许按小时自动扩展
    ERR_INTERVAL_SUBPARTI = 1205,  // 自动扩展分区表不支持二级分区
    ERR_PARTI_KEY = 464,         // 分区键%s错误(不存在或不可比较或不可Hash化)
};

constexpr int32_t MAX_COLUMNS = 2040;
constexpr int32_t NAME_LIMIT = 128;
constexpr int8_t ACTION_CREATE = 10;
constexpr int32_t AUDIT_TABLE = 6;
constexpr int32_t NOTICE_RELOAD = 26;
constexpr int32_t MODI_CREATE = 8;

uint64_t owner_key(int32_t db, int32_t id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)id; }
uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }
uint64_t obj_lock(int32_t db, int32_t id) { return 0x2000000000000000ull | owner_key(db, id); }

// What the statement made that a failure must take back.
struct Made {
    int32_t db = 0;
    int32_t table_id = 0;
};

// The parts of a table name: at most schema and name (a database part is
// refused by the caller).
struct TableName {
    char* parts[4] = {};
    int32_t count = 0;
};

TableName split_name(const char* text) {
    TableName n;
    char* copy = mc_strdup(curr_mem(), text);
    char* p = copy;
    for (;;) {
        char* dot = strchr(p, '.');
        if (n.count == 3) {
            // A fourth part: the name is refused naming its first part.
            lm_raise(3, OBJ_NAME_ERR, n.parts[0]);  // 对象名%s错误
        }
        n.parts[n.count++] = p;
        if (!dot) break;
        *dot = 0;
        p = dot + 1;
    }
    return n;
}

// The audit step of a statement class.
void audit_step(int32_t db, int32_t schema, const char* name) {
    Thd* t = curr_thd();
    if (!enable_audit || t->compiling_objs || sys_state != 1) return;
    int64_t setting = find_audit_def(db, t->user_id, 0, AUDIT_TABLE);
    if (setting) audit_reg(AUDIT_TABLE, db, schema, 0, name, OBJ_TABLE, ACTION_CREATE, setting);
}

int32_t pick_encryptor(CreateTabStmt* stmt, int32_t db) {
    if (stmt->encrypt_key) {
        int32_t named = get_encryptor_id(stmt->encrypt_key, (int32_t)strlen(stmt->encrypt_key));
        if (!named) lm_raise(3, ERR_NO_ENCRYPTOR, stmt->encrypt_key);
        return named;
    }
    DBC* dbc = curr_thd()->dbc;
    int32_t id = dbc ? dbc->encry_id : 0;
    if (!id) {
        DBInfo info{};
        if (cache_get_dbinfo(db, info)) id = info.encry_id;
    }
    return id;
}

// Drops the UNIQUE constraints whose key equals the primary key's (in
// order, by the catalog rule; an empty list equals any).
void drop_unique_like_primary(CreateTabStmt* stmt, List*& keys) {
    auto same = [](const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; };
    auto key_text = [](void* p) -> const char* {
        Node* n = (Node*)p;
        return nodeTag(n) == T_Ident ? ((Ident*)n)->name : nullptr;
    };
    ConstraintDef* pk = nullptr;
    for (List* k = keys; k && !pk; k = k->next)
        if (((ConstraintDef*)k->datum.ptr)->kind == CONSTR_PRIMARY) pk = (ConstraintDef*)k->datum.ptr;
    if (!pk) return;
    for (bool again = true; again;) {
        again = false;
        for (List* k = keys; k; k = k->next) {
            auto* u = (ConstraintDef*)k->datum.ptr;
            if (u->kind != CONSTR_UNIQUE) continue;
            bool equal = !u->keys || !pk->keys;
            if (!equal && length(u->keys) == length(pk->keys)) {
                equal = true;
                for (List *a = u->keys, *b = pk->keys; a && b && equal; a = a->next, b = b->next)
                    equal = same(key_text(a->datum.ptr), key_text(b->datum.ptr));
            }
            if (!equal) continue;
            keys = lremove(u, keys);
            stmt->constraints = lremove(u, stmt->constraints);
            again = true;
            break;
        }
    }
}

struct Storage {
    int32_t copy_num;
    int32_t pctfree;
    int32_t hotspot;
    int32_t compress;
    int32_t zone;
};

Storage storage_settings(CreateTabStmt* stmt, int32_t db, int32_t owner, int32_t schema) {
    Storage s{default_copy_num, block_pctfree, 1, 0, 0};
    auto* store = (StoreProp*)stmt->store;
    if (store) {
        if (store->copy_num) s.copy_num = store->copy_num;
        if (store->pctfree) s.pctfree = store->pctfree;
        if (store->hotspot) s.hotspot = store->hotspot > max_hotspot_num ? max_hotspot_num : store->hotspot;
        s.compress = store->compress;
        auto* parti = (PartiProp*)stmt->parti;
        if (store->zone_no == -1 && zone_level == 1 && parti && parti->method == 3) {
            // ZONE BY LOCAL: the partitions are spread over every storage
            // zone, so there must be one.
            init_sto_zones_num();
            if (sto_zones_num <= 0) lm_raise(3, ERR_STO_ZONE_23018);
            s.zone = -1;
        } else {
            s.zone = get_sto_zone_id(store->zone_name, db, owner, schema);
            if (s.zone && !zone_enable) lm_raise(3, ERR_ZONE_OFF);
        }
    } else if (zone_enable) {
        s.zone = get_sto_zone_id(nullptr, db, owner, schema);
    }
    if (s.copy_num < 1 || s.copy_num > 3) lm_raise(3, ERR_COPY_NUM);
    return s;
}

bool iot_same_name(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

// The key index of an index-organised table: the one named by the
// ORGANIZATION INDEX key list (an existing key index with exactly those
// columns in that order, or a new one named like the table), else the
// primary key; it must then be the table's only index.
void process_iot_idx(CreateTabStmt* stmt, List*& indexes, const char* name) {
    auto* physi = (PhysiProp*)stmt->physi;
    if (physi->iot_keys) {
        bool kept = false;
        for (List* i = indexes; i && !kept; i = i->next) {
            auto* ix = (IndexStmt*)i->datum.ptr;
            List* e = ix->elems;
            List* k = physi->iot_keys;
            for (; e && k; e = e->next, k = k->next)
                if (!iot_same_name(((IndexElem*)e->datum.ptr)->name, (const char*)k->datum.ptr)) break;
            kept = !e && !k;
        }
        if (!kept) {
            IndexStmt* ix = makeNode(IndexStmt, T_IndexStmt);
            ix->name = (char*)name;
            ix->table = stmt->name;
            ix->type = (char*)"BTREE";
            ix->scope = -1;
            for (List* k = physi->iot_keys; k; k = k->next) {
                const char* col = (const char*)k->datum.ptr;
                bool found = false;
                for (List* c = stmt->elements; c && !found; c = c->next)
                    found = iot_same_name(((ColumnDef*)c->datum.ptr)->name, col);
                if (!found) lm_raise(3, ERR_FIELD_NO_EXIST, col);  // 字段%s不存在
                IndexElem* el = makeNode(IndexElem, T_IndexElem);
                el->name = (char*)col;
                ix->elems = lappend(ix->elems, el);
            }
            indexes = lappend(indexes, ix);
        }
    } else {
        bool pk = false;
        for (List* i = indexes; i && !pk; i = i->next) pk = ((IndexStmt*)i->datum.ptr)->primary;
        if (!pk) lm_raise(3, ERR_IOT_NO_KEY);
    }
    if (length(indexes) != 1) lm_raise(3, ERR_IOT_HAS_INDEX);
}

void write_table_row(CreateTabStmt* stmt, int32_t db, int32_t owner, int32_t schema, int32_t id, const char* name,
                     int32_t field_num, const Storage& st, uint32_t store, int32_t encry) {
    Table* sys = get_sys_table(0, "SYS_TABLES");
    Record* r = new_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "USER_ID", owner);
    set_field_i4(r, sys, "SCHEMA_ID", schema);
    set_field_i4(r, sys, "TABLE_ID", id);
    set_field_str(r, sys, "TABLE_NAME", name);
    auto* physi = (PhysiProp*)stmt->physi;
    set_field_i4(r, sys, "TABLE_TYPE", physi && physi->iot ? ORG_INDEX : ORG_HEAP);
    set_field_i4(r, sys, "TEMP_TYPE", stmt->temp);
    set_field_i4(r, sys, "FIELD_NUM", field_num);
    set_field_i4(r, sys, "HOTSPOT_NUM", st.hotspot);
    set_field_i4(r, sys, "GSTO_NO", (int32_t)store);
    if (stmt->temp == TEMP_NONE) set_field_i4(r, sys, "ANA_POLICY", 1);
    set_field_i4(r, sys, "COPY_NUM", st.copy_num);
    set_field_i4(r, sys, "PCTFREE", st.pctfree);
    set_field_bool(r, sys, "USE_CACHE", true);
    set_field_bool(r, sys, "ONLINE", true);
    set_field_bool(r, sys, "ENA_TRANS", true);
    set_field_bool(r, sys, "ENA_LOGGING", true);
    set_field_bool(r, sys, "VALID", true);
    set_field_bool(r, sys, "IS_SYS", curr_thd()->user_id < 0);
    set_field_i4(r, sys, "LLS_PID", 0);
    set_field_bool(r, sys, "ON_COMMIT_DEL", stmt->on_commit == 1);
    set_field_i4(r, sys, "ACL_MASK", ACL_READ | ACL_UPDATE | ACL_INSERT | ACL_DELETE);
    set_field_i8(r, sys, "CREATE_TIME", sys_time_us);
    if (stmt->comment) set_field_dbstr(r, sys, "COMMENTS", stmt->comment);
    set_field_i4(r, sys, "ENCRY_ID", encry);
    set_field_i4(r, sys, "STO_ZONE", st.zone);
    set_field_i4(r, sys, "COMPRESS_LEVEL", st.compress);
    if (auto* p = (PartiProp*)stmt->parti) {
        int32_t n = p->method == 3 ? p->count : length(p->items);
        set_field_i4(r, sys, "PARTI_TYPE", p->method);
        set_field_i4(r, sys, "PARTI_NUM", n);
        set_field_str(r, sys, "PARTI_KEY", form_parti_key_str(p->keys));
        if (p->interval) {
            set_field_i4(r, sys, "AUTO_PARTI_TYPE", (int32_t)((uint32_t)p->interval >> 24));
            set_field_i4(r, sys, "AUTO_PARTI_SPAN", p->interval & 0xFFFFFF);
            set_field_i4(r, sys, "AUTO_PARTI_NO", n - 1);
        }
        auto* sp = (PartiProp*)stmt->subparti;
        set_field_i4(r, sys, "SUBPARTI_TYPE", sp ? sp->method : 0);
        set_field_i4(r, sys, "SUBPARTI_NUM", sp ? (sp->method == 3 ? sp->count : length(sp->items)) : 0);
        if (sp) set_field_str(r, sys, "SUBPARTI_KEY", form_parti_key_str(sp->keys));
    }
    insert_cata_row(sys, r);
}

// The SYS_COLUMNS rows, with the defaults checked and the hidden sequences
// of identity columns made.
// The LOB stores of every LOB column of a new table.
void process_lob(int32_t db, int32_t id, CreateTabStmt* stmt, int32_t encry, const Storage& st, int32_t np,
                 int32_t ns) {
    int32_t no = 0;
    for (List* c = stmt->elements; c; c = c->next, no++) {
        TType* type = parse_typenam(db, ((ColumnDef*)c->datum.ptr)->type, nullptr);
        if (type && type->is_lob) create_lob_col_stores(db, id, no, np, ns, st.copy_num, encry, st.zone);
    }
}

// The partition keys of an index-organised table lead its key index, in
// its order (5237): each partition of the key index then holds the rows of
// one table partition, and a key is unique within its partition alone.
void check_iot_parti_keys(const IndexStmt* key, const PartiProp* p) {
    const List* e = key ? key->elems : nullptr;
    for (const List* k = p->keys; k; k = k->next, e = e->next)
        if (!e || !iot_same_name(((IndexElem*)e->datum.ptr)->name, (const char*)k->datum.ptr))
            lm_raise(3, ERR_IOT_PARTI_KEY);
}

// The partition clauses' own checks, before anything is written.
void check_partitioning(CreateTabStmt* stmt, int32_t db, bool iot, const List* indexes) {
    auto* p = (PartiProp*)stmt->parti;
    auto* sp = (PartiProp*)stmt->subparti;
    PartiKeyCols kc;
    if (p) {
        int32_t n = p->method == 3 ? p->count : length(p->items);
        if (n < 1) lm_raise(3, ERR_PARTITION_NUMBER);
        if (length(p->keys) > 32) lm_raise(3, ERR_TAB_MAX_PARTICOL);
        check_parti_keys(db, stmt->elements, p, kc);
        if (iot) check_iot_parti_keys(indexes ? (const IndexStmt*)indexes->datum.ptr : nullptr, p);
    }
    if (sp) {
        int32_t n = sp->method == 3 ? sp->count : length(sp->items);
        if (n < 1) lm_raise(3, ERR_SUBPARTITION_NUMBER);
        if (length(sp->keys) > 32) lm_raise(3, ERR_TAB_MAX_PARTICOL);
        if (!p || iot || p->method == 3) lm_raise(3, ERR_SUBPARTI_NOT_ALLOWED);
        PartiKeyCols skc;
        check_parti_keys(db, stmt->elements, sp, skc);
    }
    // Automatic partitions extend a single DATE or DATETIME key.
    if (p && p->interval) {
        if (kc.n != 1 || !kc.types[0] ||
            (kc.types[0]->type_id != TYPE_DATE && kc.types[0]->type_id != TYPE_DATETIME))
            lm_raise(3, ERR_INTERVAL_KEY);
        if (kc.types[0]->type_id == TYPE_DATE && (uint32_t)p->interval >> 24 == 4) lm_raise(3, ERR_DATE_BY_HOUR);
        if (sp) lm_raise(3, ERR_INTERVAL_SUBPARTI);
        for (List* l = p->items; l; l = l->next)
            if (!((PartiItem*)l->datum.ptr)->values) lm_raise(3, ERR_TAB_PARTI_5262);
    }
}

void write_columns(CreateTabStmt* stmt, int32_t db, int32_t owner, int32_t id) {
    int32_t no = 0;
    for (List* c = stmt->elements; c; c = c->next, no++) {
        auto* col = (ColumnDef*)c->datum.ptr;
        int32_t len = -1;
        TType* type = parse_typenam(db, col->type, &len);
        const char* type_name = get_type_full_name(type);
        const char* def_text = nullptr;
        if (col->def_expr) {
            Expr* e = check_default_expr(db, col->type, col->def_expr);
            def_text = default_to_str(col->def_expr, e);
            // What the default uses (a sequence it draws from) can no longer
            // be dropped while the table uses it.
            reg_proc_depend_items(db, collect_expr_auth(curr_mem(), e, 0), OBJ_TABLE, owner, id);
        }
        bool not_null = col->not_null || col->on_null;
        int32_t seq_id = 0;
        if (col->serial) {
            not_null = true;
            auto value = [](Node* n, int64_t dflt) { return n ? longVal((Value*)n) : dflt; };
            int64_t start = value(col->serial_spec ? col->serial_spec->start : nullptr, 1);
            int64_t step = value(col->serial_spec ? col->serial_spec->increment : nullptr, 1);
            if (!step) step = 1;
            bool narrow = type->type_id == TYPE_I4;
            int64_t tmin = narrow ? INT32_MIN : INT64_MIN, tmax = narrow ? INT32_MAX : INT64_MAX;
            int64_t lo = step < 0 ? tmin : start, hi = step < 0 ? start : tmax;
            check_sequence(col->name, start, lo, hi, step, 100, false);
            seq_id = cmd_create_sequence(db, nullptr, 1, false, start, lo, hi, step, 100, true, nullptr, false);
            reg_depend(db, OBJ_SEQUENCE, 1, seq_id, OBJ_TABLE, owner, id);
        }
        char ts = col->type && col->type->ts_mode ? (char)col->type->ts_mode : 'n';
        bool varying = col->type && col->type->varying;
        reg_attr(db, id, col->name, no, col->domain_id, type_name, len, varying, not_null, col->serial, seq_id, ts,
                 nullptr, def_text, col->comment, (int8_t)col->on_null);
        check_column_udt_owner(type, owner);
        reg_column_udt(db, type, owner, id);
        // The column depends on its domain: the domain is not dropped under
        // it, and a change of the domain reaches the table.
        if (col->domain_id > 0) {
            ObjInfo d = get_obj_info(db, col->domain_id);
            reg_depend(db, OBJ_DOMAIN, d.user_id, col->domain_id, OBJ_FIELD, owner,
                       (int32_t)((uint32_t)id << 10 | (uint32_t)no));
        }
    }
}

// Takes a descriptor of the new table out of the cache (the statement still
// holds the table's X lock), and the session's instance of a new global
// temporary table out of the session.
void forget_table(const Made& m) {
    if (!m.table_id) return;
    if (Table* inst = get_temp_table(m.db, m.table_id)) close_table(inst, 0);
    if (auto* stub = (Table*)cache_remove_temp_tab(m.db, m.table_id)) free_table(stub);
    auto* obj = (LMDBObj*)cache_get_obj(m.db, m.table_id);
    if (obj && obj->obj_type == OBJ_TABLE) close_table((Table*)obj, 0);
}

// The statement's work inside the frame; false when it ended early with
// the IF NOT EXISTS notice.
void create_table(CreateTabStmt* stmt, Made& made) {
    Thd* t = curr_thd();
    int32_t db = t->db_id;

    // 3. Encryptor.
    int32_t encry = pick_encryptor(stmt, db);

    // 4. Temporary tables.
    if (stmt->temp != TEMP_NONE) {
        DBC* dbc = t->dbc;
        if (dbc && dbc->quota.slot[QUOTA_TEMP_SPACE] == 0) lm_raise(3, ERR_NO_TEMP_QUOTA);
        if (stmt->temp == TEMP_GLOBAL && !support_global_tab) lm_raise(3, ERR_GLOBAL_TEMP_OFF, stmt->name);
    }

    // An external table is a session-local table over a file: no quota,
    // no DDL lock, never in the catalog.
    auto* physi = (PhysiProp*)stmt->physi;
    bool external = physi && physi->external;
    if (external) stmt->temp = TEMP_LOCAL;

    // 5. Name.
    TableName n = split_name(stmt->name);
    const char* name = n.parts[n.count - 1];
    const char* schema_part = n.count >= 2 ? n.parts[n.count - 2] : nullptr;
    const char* db_part = n.count == 3 ? n.parts[0] : nullptr;
    check_ident_length_func(4, NAME_LIMIT, db_part ? (int32_t)strlen(db_part) : 0,
                            schema_part ? (int32_t)strlen(schema_part) : 0, (int32_t)strlen(name));
    int32_t schema = t->schema_id;
    if (schema_part) {
        schema = get_schema_id(db, schema_part);
        if (schema < 1) lm_raise(3, SCHEMA_NOT_EXIST, schema_part);  // 模式%s不存在
    }
    if (db_part) lm_raise(3, OBJ_NAME_ERR, db_part);

    // 6. Audit; 7. the target schema becomes current.
    audit_step(db, schema, name);
    t->schema_id = schema;

    // 8. Rights; 9. columns.
    if (!sys_check_auth(db, t->user_id, 0, schema, 0, OBJ_TABLE, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
    if (!stmt->elements) lm_raise(3, ERR_NO_COLUMNS);

    // 10. The database's DDL lock serialises table creation.
    if (stmt->temp != TEMP_LOCAL) glock(db_ddl_lock(db), LOCK_X, -1);

    // 11. A user's schema that has no row yet is made now.
    int32_t owner = t->user_id;
    if (!schema_exists(db, schema)) {
        const char* sname = schema_part ? schema_part : get_user_name(db, schema);
        create_schema(db, sname, schema, true, false, nullptr, 0);
    }
    if (schema != t->user_id) owner = get_schema_owner(db, schema);

    // 12. A session temporary table of the name.
    if (find_temp_table(db, schema, name)) lm_raise(3, ERR_TAB_EXIST, name);  // 表%s已存在

    // 13. An object of the name.
    ObjInfo same = get_obj_info(db, schema, name);
    if (!same.obj_type && (db == 1 || !use_sys_object_name)) same = get_obj_info(1, 1, name);
    if (same.obj_type) {
        if (stmt->if_not_exists) {
            lm_raise(1, ERR_OBJ_EXISTS, obj_type_name(same.obj_type), name);
            return;
        }
        lm_raise(3, ERR_OBJ_EXISTS, obj_type_name(same.obj_type), name);
    }

    // 14, 15. Columns and constraints.
    List* keys = process_table_elements(db, stmt);
    if (length(stmt->elements) > MAX_COLUMNS) lm_raise(3, ERR_TOO_MANY_COLUMNS, MAX_COLUMNS);

    // 17. External tables: no constraints, no partitions; reading a file of
    // the server's machine needs the right to create directories too. The
    // table ends here, in the session only.
    if (external) {
        if (stmt->constraints) lm_raise(3, ERR_EXT_CONSTRAINT);
        if (stmt->parti || stmt->subparti) lm_raise(3, ERR_EXT_PARTITION);
        if (!sys_check_auth(db, t->user_id, 0, 0, 0, OBJ_DIRECTORY, ACTION_CREATE)) lm_raise(3, ERR_NO_AUTH);
        check_external(physi);
        make_external_table(stmt, db, schema, owner, name);
        return;
    }

    // 16. Temporary tables have no partitions nor foreign keys.
    if (stmt->temp != TEMP_NONE) {
        if (stmt->parti) lm_raise(3, ERR_TEMP_PARTITION);
        for (List* c = stmt->constraints; c; c = c->next)
            if (nodeTag(c->datum.ptr) == T_FkConstraint) lm_raise(3, ERR_TAB_5257);
    }
    // 18, 19. Key indexes and the constraint checks.
    drop_unique_like_primary(stmt, keys);
    List* indexes = make_index_list(db, stmt, keys);
    bool iot = physi && physi->iot;
    if (iot) {
        if (stmt->temp != TEMP_NONE) lm_raise(3, ERR_TEMP_IOT);
        process_iot_idx(stmt, indexes, name);
    }
    check_constraints(db, stmt, name, indexes);
    // 21, 22, 26. Partition and sub-partition clauses.
    check_partitioning(stmt, db, iot, iot ? indexes : nullptr);

    // 23. Storage.
    Storage st = storage_settings(stmt, db, owner, schema);

    // A session-local temporary table ends here: it lives in the session only.
    if (stmt->temp == TEMP_LOCAL) {
        make_local_temp_table(stmt, db, schema, owner, name, indexes, encry);
        return;
    }

    // 24. Id and object lock.
    int32_t id = alloc_oid(db);
    glock(obj_lock(db, id), LOCK_X, -1);
    made.db = db;
    made.table_id = id;

    // 27. The table's store, registered for undo; a global temporary table
    // has none (each session's instance makes its own).
    uint64_t key = owner_key(db, id);
    uint32_t store = 0;
    // An index-organised table keeps its rows in its key index's stores.
    // A partitioned table keeps its rows in its partitions' stores.
    if (stmt->temp == TEMP_NONE && !iot && !stmt->parti) {
        store = create_gstore(key, st.copy_num, 0, encry, st.zone < 0 ? 0 : st.zone);
        if (!store) lm_raise(3, ERR_DISK_SPACE);
        reg_new_ddl_gstore(store, key);
    }

    // 28, 29. The row.
    if (stmt->temp == TEMP_NONE && stmt->on_commit != -1) lm_raise(3, ERR_ON_COMMIT);
    write_table_row(stmt, db, owner, schema, id, name, length(stmt->elements), st, store, encry);

    // 30, 31. Registry and columns.
    reg_obj_info(db, owner, schema, id, name, OBJ_TABLE, false);
    write_columns(stmt, db, owner, id);
    int32_t np = 1, ns = 1;
    if (auto* p = (PartiProp*)stmt->parti) {
        // 32. Partition rows and stores.
        auto* sp = (PartiProp*)stmt->subparti;
        np = p->method == 3 ? p->count : length(p->items);
        if (sp) ns = sp->method == 3 ? sp->count : length(sp->items);
        process_partition(db, id, p, sp, stmt->elements, st.copy_num, encry, st.zone, nullptr);
    }
    if (stmt->temp == TEMP_NONE) process_lob(db, id, stmt, encry, st, np, ns);

    // 34, 35, 36. Key indexes, foreign keys, constraint rows.
    for (List* i = indexes; i; i = i->next) create_index((IndexStmt*)i->datum.ptr, true);
    for (List* c = stmt->constraints; c; c = c->next)
        if (nodeTag(c->datum.ptr) == T_FkConstraint) reg_fkconstraint(db, owner, schema, id, (FkConstraint*)c->datum.ptr);
    register_constraints(db, id, stmt->constraints);
    reg_constraint_depend(db, id, stmt->constraints);

    // 37. The new table loads.
    Table* tab = open_table(db, id, LOCK_X);
    if (tab) {
        close_table(tab, 0);
        tab = open_table(db, id, LOCK_X);
    }
    if (!tab) {
        if (t->err_level >= 3) lm_raise0();
        lm_raise(3, ERR_CREATE_FAILED, stmt->name);
    }

    // 38, 39. The other nodes and change capture.
    if (tab->temp_type == TEMP_NONE && tab->indexes) notify_at_commit(db, id, NOTICE_RELOAD, 0, nullptr);
    modi_send_ddl(MODI_CREATE, db, schema, OBJ_TABLE, id, t->sql_text, tab, false);

    // 40. An instance that keeps its rows over commits would hold the
    // table's lock for the rest of the session: it is made again when the
    // session first uses the table.
    if (tab->temp_type == TEMP_GLOBAL && !tab->on_commit_del) close_table(tab, 0);
}

}  // namespace

void create_lob_col_stores(int32_t db, int32_t table_id, int32_t col_no, int32_t np, int32_t ns, int32_t copy_num,
                           int32_t encry, int32_t zone) {
    Table* sys = get_sys_table(0, "SYS_LOBS");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_LOBS");
    if (np < 1) np = 1;
    if (ns < 1) ns = 1;
    uint64_t key = owner_key(db, table_id);
    uint32_t* chains = (uint32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(uint32_t) * (size_t)ns));
    for (int32_t p = 0; p < np; p++) {
        for (int32_t k = 0; k < ns; k++) {
            chains[k] = create_gstore(key, copy_num, STYPE_LOB, encry, slot_zone(zone, p, k, ns));
            if (!chains[k]) lm_raise(3, ERR_DISK_SPACE);
            reg_new_ddl_gstore(chains[k], key);
        }
        Record* r = new_record(sys);
        set_field_i4(r, sys, "DB_ID", db);
        set_field_i4(r, sys, "TABLE_ID", table_id);
        set_field_i4(r, sys, "PARTI_NO", p);
        set_field_i4(r, sys, "COL_NO", col_no);
        if (ns > 1)
            set_field_data(r, sys, "LOB_GSTOS", chains, 4 * ns);
        else
            set_field_i4(r, sys, "LOB_GSTOS", (int32_t)chains[0]);
        insert_cata_row(sys, r);
    }
}

void create_table_in_frame(CreateTabStmt* stmt) {
    Made made;
    try {
        create_table(stmt, made);
    } catch (LMEx&) {
        forget_table(made);
        throw;
    }
}

void ddl_create_table(CreateTabStmt* stmt) {
    Thd* t = curr_thd();
    ThdIdentity identity(t);
    Made made;
    DdlFrame frame;
    try {
        create_table(stmt, made);
    } catch (LMEx&) {
        forget_table(made);
        throw;
    }
    // A notice stays for the client; an error of a lower layer that was
    // only recorded does not.
    if (t->err_level > 1) clear_thd_error();
    frame.commit();
}
