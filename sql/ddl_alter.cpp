// ALTER TABLE and RENAME.
//
// ddl_alter_table is the frame every sub-command shares: the DDL frame, the
// database DDL lock, the checks on the table, the session switched to the
// table's owner and schema while the work runs, the dependants closed, the
// table DDL lock taken exclusive, and after the work the table closed so
// that every session loads it again from the catalogue (also after a
// failure, when the rollback has put the catalogue rows back).
//
// Column changes that only rewrite the catalogue (added columns without a
// default, a VARCHAR made longer, defaults, NULL rules, new constraints)
// are done here. A change that needs the rows copied (dropped columns, an
// added column with a default, another type) rewrites the catalogue, gives
// the table and its indexes new stores registered with the frame, moves
// the rows from a descriptor of the old stores through the bulk transfer
// (ddl_rebuild.cpp) and queues the old stores for the commit: a failure or
// a crash before the commit leaves the table on its old stores, whole. A
// dropped or retyped column takes its indexes, CHECK constraints and
// foreign keys with it (its own, and those of other tables that refer to
// it; a referenced column with referrers needs CASCADE, 5025). Partitioned
// tables (sub-partitions too) and index-organised tables (into new stores
// of their organising index, whose key columns are neither dropped, 5184,
// nor retyped, 5208) are copied alike. A column that takes a LOB-stored
// type gets its LOB stores, one that gives one up has them queued for the
// commit. The foreign keys that stay name their columns in the catalogue,
// so they load again with the new column numbers.
//
// After the statement, also a failed one, the table is loaded again from
// the catalogue: closing it takes the foreign-key entries that point at it
// out of the tables on the other side, and loading it puts them back. The
// other nodes are told to reload it once the statement commits (a failed
// one tells them at once: they read the rows as committed, the old ones).
//
// Existing rows are read before the catalogue claims something of them: a
// key constraint over an existing index (duplicates 13001, a NULL in a
// primary key 16005), SET NOT NULL (16005), ENABLE of a key whose index was
// kept, and a new or re-enabled foreign key (233).
#define LM_CALL_UP  // audits are the principals layer's (runtime/seam.h)
#include <algorithm>
#include <cstring>

#include "capture/modi.h"
#include "catalog/analyze_auto.h"
#include "catalog/auth.h"
#include "catalog/cache.h"
#include "catalog/cons_check.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/ddl_seams.h"
#include "catalog/depend.h"
#include "catalog/domain.h"
#include "catalog/ident.h"
#include "catalog/index.h"
#include "catalog/partition.h"
#include "catalog/registry.h"
#include "catalog/sequence.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "catalog/notice_at_commit.h"
#include "cluster/ddl_notice.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/cmd_log.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/analyse.h"
#include "sql/auth_chk.h"
#include "sql/ddl_alter_parti.h"
#include "sql/ddl.h"
#include "sql/ddl_index.h"
#include "sql/ddl_rebuild.h"
#include "sql/ddl_parti.h"
#include "sql/dispatch.h"
#include "sql/exec/eval.h"
#include "sql/exec/tab_scan.h"
#include "sql/gram_support.h"
#include "sql/raw_nodes.h"
#include "sql/row_scan.h"
#include "sql/thd_identity.h"
#include "storage/row.h"
#include "storage/store.h"
#include "transaction/lock.h"
#include "transaction/lock_mode.h"
#include "transaction/trans.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

// Error rows without a name in the error table.
enum {
    ERR_SYS_TABLE = 402,         // 不能更改系统表%s
    ERR_TEMP_TABLE = 403,        // 不能更改临时表%s
    ERR_HAS_PK = 404,            // 表%s已定义有主键
    ERR_FILE_TABLE = 410,        // 不能更改文件表或虚拟表或函数表
    ERR_SAME_DEF = 411,          // 字段%s的新定义与旧定义完全一致
    ERR_INCOMPATIBLE = 412,      // 字段%s非空,不能转换为不相容类型
    ERR_NOT_NULL_KEY = 413,      // 非空约束作用字段为主键或唯一值字段,故不允许删除
    ERR_CONS_MISSING = 414,      // 约束%s不存在
    ERR_CONS_REFERRED = 415,     // 不能删除作为外键引用的主键或唯一值约束
    ERR_LABEL_COLUMN = 409,      // 不能删除安全标记字段%s
    ERR_PARTI_KEY_COLUMN = 408,  // 不能删除分区条件字段%s
    ERR_FIELD_TWICE = 443,       // 字段名%s重复
    ERR_TAB_OR_COL = 654,        // 关系%s不含字段%s
    ERR_OBJ_LOCK_TIMEOUT = 874,  // 资源忙(加锁超时)
    ERR_TOO_MANY_COLUMNS = 882,  // 表的字段数不能超%d个
    ERR_BAD_SERIAL = 908,        // 字段%s不能设置成自增长
    ERR_SERIAL_DEFAULT = 920,    // 自增长字段%s不能拥有默认值
    ERR_CONS_NAME_TWICE = 921,   // 约束%s重复定义
    ERR_READ_RIGHT = 922,        // 不能设置或取消表上的读许可
    ERR_NARROWER = 986,          // 字段%s非空,不能转换为精度范围更小的数据类型
    ERR_BAD_CHECK = 1050,        // 值检查表达式错误%s
    ERR_TEMP_IN_USE = 1114,      // 不能刪除当前事务或当前连接使用的表%s
    ERR_IN_USE = 1115,           // 不能对当前事务使用的表%s进行更改或增删索引或触发器
    ERR_UK_EXISTS = 1168,        // 表中已存在这样的主键或唯一值键
    ERR_TOO_BIG = 1209,          // 表数据量过大，请管理员确认是否执行
    ERR_SYS_NAME = 364,          // 同名%s对象%s已存在
    ERR_KEY_TOO_LONG = 917,      // 主键及索引字段定义长度和不能超过%d字节
    ERR_FK_COUNT = 1046,         // 外键字段数与引用字段数不相同
    ERR_CHECK_CODE = 13008,      // the code of 违反值检查约束
    ERR_IOT_KEY_DROP = 991,      // 不能删除IOT表的索引字段%s
    ERR_IOT_KEY_TYPE = 1024,     // 不能更改IOT表的索引字段类型
};

constexpr int32_t MAX_COLUMNS = 2040;
constexpr int32_t AUDIT_TABLE = 6;
constexpr int32_t ACTION_ALTER = 26;
constexpr int32_t NOTICE_RELOAD = 26;
constexpr int32_t NOTICE_RENAME = 28;
constexpr int32_t NOTICE_RENAME_COL = 29;
constexpr int32_t MODI_ALTER = 9;
// col_is_all_null does not read tables larger than this.
constexpr int64_t ALL_NULL_ROWS_MAX = 999999;

// The notices a table change sends once its transaction commits
// (catalog/notice_at_commit.h): the other nodes reload the table from the
// catalog when one comes, so before the commit they would keep the old
// definition; a rollback drops them. text is the value, or null for none.
void notice_at_commit(int32_t db, int32_t obj, int32_t action, int32_t arg, const char* text = nullptr) {
    LMVar v{};
    if (text) SetRef(&v, text, (uint32_t)strlen(text));
    notify_at_commit(db, obj, action, arg, text ? &v : nullptr);
}

uint64_t owner_key(int32_t db, int32_t id) { return (uint64_t)(uint32_t)db << 32 | (uint32_t)id; }
uint64_t db_ddl_lock(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }
uint64_t tab_ddl_lock(int32_t db, int32_t id) { return 0xD000000000000000ull | owner_key(db, id); }
uint64_t obj_lock(int32_t db, int32_t id) { return 0x2000000000000000ull | owner_key(db, id); }

bool same_name(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

const char* ident_text(void* p) {
    Node* n = (Node*)p;
    if (nodeTag(n) == T_Ident) return ((Ident*)n)->name;
    if (nodeTag(n) == T_IndexElem) return ((IndexElem*)n)->name;
    return (const char*)p;
}

void audit_step(int32_t db, const ObjInfo& info, const char* name) {
    Thd* t = curr_thd();
    if (!enable_audit || sys_state != 1) return;
    int64_t mode = find_audit_def(db, t->user_id, info.obj_id, AUDIT_TABLE);
    if (mode) audit_reg(AUDIT_TABLE, db, info.schema_id, info.obj_id, name, OBJ_TABLE, ACTION_ALTER, mode);
}

void log_command() {
    Thd* t = curr_thd();
    if (reg_ddl && t->sql_text) reg_command(t->dbc, t->sql_text, (int32_t)strlen(t->sql_text));
}

// ---- reading the rows of a table: sql/row_scan.h -----------------------------------

// True when the column is NULL in every row; false also for a table too
// large to read here, or not a heap.
bool col_is_all_null(Table* t, int32_t col) {
    if (t->record_num > ALL_NULL_ROWS_MAX || t->org_kind != ORG_HEAP) return false;
    struct Arg {
        int32_t col;
        bool value;
    } a{col, false};
    scan_rows(t, [](void* p, LMVar* cells) {
        Arg* a = (Arg*)p;
        a->value = !var_is_null(&cells[a->col]);
        return !a->value;
    }, &a);
    return !a.value;
}

// Raises 13001 when two rows have equal keys over cols (rows with a NULL
// key part are never equal), and 16005 when primary and a key part is NULL.
void check_unique_rows(Table* t, const int32_t* cols, int32_t n, bool primary) {
    struct Key {
        LMVar* cells;
    };
    struct Arg {
        Table* t;
        const int32_t* cols;
        int32_t n;
        bool primary;
        MemCtx* mem;
        Key* keys;
        int64_t count, room;
    } a{t, cols, n, primary, curr_mem(), nullptr, 0, 0};
    scan_rows(t, [](void* p, LMVar* cells) {
        Arg* a = (Arg*)p;
        for (int32_t i = 0; i < a->n; i++)
            if (var_is_null(&cells[a->cols[i]])) {
                if (a->primary) lm_raise(3, ERR_NULL_VAL, a->t->fields[a->cols[i]].name);  // 字段%s不能取空值
                return true;
            }
        if (a->count == a->room) {
            int64_t room = a->room ? a->room * 2 : 256;
            Key* grown = (Key*)mc_alloc0(a->mem, (uint32_t)(sizeof(Key) * (size_t)room));
            if (a->count) memcpy(grown, a->keys, sizeof(Key) * (size_t)a->count);
            a->keys = grown;
            a->room = room;
        }
        LMVar* k = (LMVar*)mc_alloc0(a->mem, (uint32_t)(sizeof(LMVar) * (size_t)a->n));
        for (int32_t i = 0; i < a->n; i++) CopyVar(a->mem, &k[i], &cells[a->cols[i]]);
        a->keys[a->count++].cells = k;
        return true;
    }, &a);
    auto cmp = [&](const Key& x, const Key& y) {
        for (int32_t i = 0; i < n; i++) {
            CmpFunc f = t->fields[cols[i]].type ? t->fields[cols[i]].type->cmp : nullptr;
            if (!f) lm_raise(3, ERR_NO_SUPPORT);
            int c = f(var_data(&x.cells[i]), (int)x.cells[i].len, var_data(&y.cells[i]), (int)y.cells[i].len);
            if (c) return c;
        }
        return 0;
    };
    std::sort(a.keys, a.keys + a.count, [&](const Key& x, const Key& y) { return cmp(x, y) < 0; });
    for (int64_t i = 1; i < a.count; i++)
        if (cmp(a.keys[i - 1], a.keys[i]) == 0) lm_raise(3, ERR_DUP_VAL_ON_INDEX);  // 违反唯一值约束
}

// Every row of the table passes the foreign-key (233 for an orphan) or
// CHECK (366) entry cons.
void check_rows_against(Table* t, Constraint* cons) {
    struct Arg {
        Table* t;
        Constraint* c;
        Record* rec;
    } a{t, cons, nullptr};
    a.rec = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + sizeof(LMVar) * (size_t)t->field_num));
    a.rec->col_num = (int16_t)t->field_num;
    scan_rows(t, [](void* p, LMVar* cells) {
        Arg* a = (Arg*)p;
        for (int32_t i = 0; i < a->t->field_num; i++) {
            LMVar* d = &rec_cells(a->rec)[i];
            *d = cells[i];
            d->buf = nullptr;
            d->buf_size = 0;
            d->flags2 = (uint8_t)((d->flags2 & ~VAR_OWN_OBJ) | 0x02);
        }
        if (a->c->kind == CONS_CHECK) check_val(a->c, a->t, a->rec, nullptr, 'i');
        else check_fkey(a->c, a->t, a->rec, nullptr, 'i');
        return true;
    }, &a);
}

// The same for the entry named name.
void check_cons_rows(Table* t, const char* name) {
    for (List* l = t->constraints; l; l = l->next) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if ((c->kind == CONS_CHECK_FKEY || c->kind == CONS_CHECK) && same_name(c->name, name))
            return check_rows_against(t, c);
    }
}

// ---- the table's descriptor ---------------------------------------------------------

// Closes the cached descriptor of the table (the statement holds the
// table's locks), and the session's instance of a global temporary table:
// the next use loads it from the catalogue.
void close_cached(int32_t db, int32_t id) {
    if (Table* inst = get_temp_table(db, id)) close_table(inst, 0);
    if (auto* stub = (Table*)cache_remove_temp_tab(db, id)) free_table(stub);
    auto* obj = (LMDBObj*)cache_get_obj(db, id);
    if (obj && obj->obj_type == OBJ_TABLE) close_table((Table*)obj, 0);
}

// Loads the table again from the catalogue. Closing a table takes the
// foreign-key entries that point at it out of the tables on the other
// side; loading it puts them back, so the keys hold in both directions at
// once rather than from whenever something next loads it.
void reload_table(int32_t db, int32_t id) {
    if (get_temp_table(db, id)) return;
    (void)open_table(db, id, LOCK_NONE);
}

Table* reopen(int32_t db, int32_t id) {
    close_cached(db, id);
    Table* t = open_table(db, id, LOCK_NONE);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "");
    return t;
}

// A partition or sub-partition key column: its values place the rows.
bool is_parti_key(Table* t, int32_t col) {
    for (int32_t i = 0; i < t->parti.parti_key_num; i++)
        if (t->parti.parti_keys[i] == col) return true;
    for (int32_t i = 0; i < t->parti.subparti_key_num; i++)
        if (t->parti.subparti_keys[i] == col) return true;
    // A global index partitioned by a column that is not one of its keys
    // names it in its catalogue row and stays when the column changes (an
    // index over the column goes with it): such a column stays as the
    // table's own partition keys do.
    for (List* l = t->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        if (ix->is_local || !ix->parti.parti_type) continue;
        bool keyed = false;
        for (int32_t k = 0; k < ix->key_num && !keyed; k++) keyed = !ix->keys[k].expr && ix->keys[k].col_no == col;
        if (keyed) continue;
        for (int32_t i = 0; i < ix->parti.parti_key_num; i++)
            if (ix->parti.parti_keys[i] == col) return true;
        for (int32_t i = 0; ix->parti.subparti_type && i < ix->parti.subparti_key_num; i++)
            if (ix->parti.subparti_keys[i] == col) return true;
    }
    return false;
}

bool is_key_column(Table* t, int32_t col) {
    for (List* l = t->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        if (!ix->is_primary && !ix->is_unique) continue;
        for (int32_t k = 0; k < ix->key_num; k++)
            if (!ix->keys[k].expr && ix->keys[k].col_no == col) return true;
    }
    return false;
}

// A live column by name; -1 when none.
int32_t column_of(Table* t, const char* name) {
    for (int32_t i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted && same_name(t->fields[i].name, name)) return i;
    return -1;
}

Typenam* typenam_of(Field& f) {
    Typenam* tn = makeNode(Typenam, T_Typenam);
    tn->name = f.type_name ? f.type_name : (char*)(f.type ? f.type->name : "");
    tn->typmod = f.scale;
    tn->varying = f.varying;
    return tn;
}

// ---- column changes -------------------------------------------------------------------

struct TypeChange {
    ColumnDef* def;
    int32_t col;
    TType* type;
    int32_t typmod;
};

struct KeyPlan {
    ConstraintDef* cons;
    Index* existing;  // a non-unique index over the same columns, or null
    IndexStmt* stmt;  // the index to create otherwise
    int32_t cols[64];
    int32_t n;
};

// The identity sequence of a new column, bounded by the type's range in
// the direction of its step.
int32_t make_identity(int32_t db, ColumnDef* col, TType* type) {
    auto value = [](Node* n, int64_t dflt) { return n ? longVal((Value*)n) : dflt; };
    int64_t start = value(col->serial_spec ? col->serial_spec->start : nullptr, 1);
    int64_t step = value(col->serial_spec ? col->serial_spec->increment : nullptr, 1);
    if (!step) step = 1;
    bool narrow = type->type_id == TYPE_I4;
    int64_t tmin = narrow ? INT32_MIN : INT64_MIN, tmax = narrow ? INT32_MAX : INT64_MAX;
    int64_t lo = step < 0 ? tmin : start, hi = step < 0 ? start : tmax;
    check_sequence(col->name, start, lo, hi, step, 100, false);
    return cmd_create_sequence(db, nullptr, 1, false, start, lo, hi, step, 100, true, nullptr, false);
}

void check_conversion(Table* t, TypeChange& c, bool force) {
    Field& f = t->fields[c.col];
    TypeID from = f.type ? f.type->type_id : TYPE_CHAR;
    if (force) {
        if (!can_convert(from, f.scale, c.type->type_id, c.typmod)) lm_raise(3, ERR_INCOMPATIBLE, f.name);
        return;
    }
    int cls = can_convert_alt(from, f.scale, c.type->type_id, c.typmod);
    if (cls == 1) return;
    if (col_is_all_null(t, c.col)) return;
    lm_raise(3, cls == 0 ? ERR_INCOMPATIBLE : ERR_NARROWER, f.name);
}

// Whether the rows must be copied for a type change. A VARCHAR made
// shorter (allowed with FORCE) converts its values: only a column that
// holds none is changed in the catalogue alone, or values longer than the
// column would stay in it.
bool change_copies(Table* t, TypeChange& c) {
    Field& f = t->fields[c.col];
    if (!f.type || f.type->type_id != c.type->type_id) return true;
    if (f.scale == c.typmod) return false;
    if (c.type->type_id == TYPE_CHAR && c.def->type->varying) {
        bool shorter = c.typmod > 0 && (f.scale <= 0 || c.typmod < f.scale);
        return shorter && !col_is_all_null(t, c.col);
    }
    return c.type->length < 0 || c.type->is_lob;
}

// The number a column takes once the dropped columns are gone: the live
// columns before it, counted densely from 0.
int32_t new_col_no(Table* t, int32_t old_no, List* dropped) {
    int32_t n = 0;
    for (int32_t i = 0; i < old_no; i++) {
        if (t->fields[i].deleted) continue;
        bool gone = false;
        for (List* d = dropped; d && !gone; d = d->next) gone = same_name(ident_text(d->datum.ptr), t->fields[i].name);
        n += !gone;
    }
    return n;
}

// The indexes, CHECK constraints and foreign keys that the dropped and
// retyped columns take with them (their catalogue rows go in
// drop_column_users; the foreign keys by the names of the columns).
struct ColumnUsers {
    List* indexes;
    List* checks;
    List* fk_columns;
};

// Whether a foreign key that stays (none of its referenced columns is hit)
// reads the table through index ix: its referencing table's entry names ix.
bool kept_fkey_needs(Table* t, Index* ix, const bool* hit) {
    for (List* l = t->constraints; l; l = l->next) {
        auto* c = (Constraint*)l->datum.ptr;
        if (c->kind != CONS_FKEY) continue;
        auto* k = (FkeyCons*)c;
        bool gone = false;
        for (int32_t i = 0; k->ref_cols && i < k->key_num; i++)
            gone = gone || (k->ref_cols[i] >= 0 && k->ref_cols[i] < t->field_num && hit[k->ref_cols[i]]);
        if (gone) continue;
        Table* ft = k->fk_table_id == t->head.obj_id ? t : nullptr;
        if (!ft) {
            auto* o = (LMDBObj*)cache_get_obj(t->head.db_id, k->fk_table_id);
            ft = o && o->obj_type == OBJ_TABLE ? (Table*)o : nullptr;
        }
        for (List* d = ft ? ft->constraints : nullptr; d; d = d->next) {
            auto* f = (Constraint*)d->datum.ptr;
            if (f->kind == CONS_CHECK_FKEY && ((CheckFKey*)f)->ref_index == ix && same_name(f->name, c->name)) return true;
        }
    }
    return false;
}

// hit[c]: old column c is dropped, or changes its type. A foreign key that
// uses such a column goes with it, on either side; the keys that stay are
// loaded again by their column names when the table reopens, on both sides.
// What the row copy does not handle yet is refused before anything is
// written: a constraint or index key whose columns cannot be told, and an
// index that a foreign key that stays or a new key of the statement relies
// on.
ColumnUsers column_users(Table* t, const bool* hit, KeyPlan* plans, int32_t nplans) {
    auto uses = [&](const int32_t* cols, int32_t n) {
        for (int32_t i = 0; cols && i < n; i++)
            if (cols[i] >= 0 && cols[i] < t->field_num && hit[cols[i]]) return true;
        return false;
    };
    ColumnUsers u{};
    for (List* l = t->constraints; l; l = l->next) {
        auto* c = (Constraint*)l->datum.ptr;
        switch (c->kind) {
        case CONS_UKEY: break;  // goes with its index
        case CONS_CHECK_FKEY:
        case CONS_FKEY: break;  // by the hit columns' names, below
        case CONS_CHECK: {
            auto* k = (CheckCons*)c;
            if (!k->cols) lm_raise(3, ERR_NO_SUPPORT);
            if (uses(k->cols, k->col_num)) u.checks = lappend(u.checks, c);
            break;
        }
        default: lm_raise(3, ERR_NO_SUPPORT);
        }
    }
    for (List* l = t->indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        bool gone = false;
        for (int32_t k = 0; k < ix->key_num; k++) {
            if (ix->keys[k].expr) lm_raise(3, ERR_NO_SUPPORT);
            gone = gone || (ix->keys[k].col_no >= 0 && ix->keys[k].col_no < t->field_num && hit[ix->keys[k].col_no]);
        }
        if (!gone) continue;
        if (kept_fkey_needs(t, ix, hit)) lm_raise(3, ERR_NO_SUPPORT);
        for (int32_t j = 0; j < nplans; j++)
            if (plans[j].existing == ix) lm_raise(3, ERR_NO_SUPPORT);
        u.indexes = lappend(u.indexes, ix);
    }
    for (int32_t i = 0; i < t->field_num; i++)
        if (hit[i]) u.fk_columns = lappend(u.fk_columns, t->fields[i].name);
    return u;
}

// The indexes (their stores queued for the commit, their key constraint
// rows with them) and the CHECK constraints of the dropped and retyped
// columns leave the catalogue and the descriptor; their foreign keys leave
// the catalogue (the descriptor's entries go when it closes).
void drop_column_users(int32_t db, Table* t, ColumnUsers& u) {
    for (List* l = u.indexes; l; l = l->next) {
        Index* ix = (Index*)l->datum.ptr;
        int32_t index_id = ix->index_id;
        drop_index(ix);
        remove_depend(db, index_id);
    }
    for (List* l = u.checks; l; l = l->next) {
        auto* c = (Constraint*)l->datum.ptr;
        drop_cons_def(db, t->head.obj_id, c->name);
        unlink_constraint(t, c);
    }
    for (List* l = u.fk_columns; l; l = l->next) drop_column_fkeys(db, t, (const char*)l->datum.ptr);
}

// A key column of the organising index of an index-organised table: the
// rows are stored in its order, so it is neither dropped nor retyped.
bool is_iot_key(Table* t, int32_t col) {
    Index* k = t->org_kind == ORG_INDEX ? t->org_index : nullptr;
    for (int32_t i = 0; k && i < k->key_num; i++)
        if (!k->keys[i].expr && k->keys[i].col_no == col) return true;
    return false;
}

// The index whose stores hold the rows of an index-organised table (0 for
// a heap table): the row copy gives it its new stores.
int32_t row_index_id(Table* t) { return t->org_kind == ORG_INDEX && t->org_index ? t->org_index->index_id : 0; }

// Queues the LOB chains of the SYS_LOBS row under the scan: one integer, or
// one u32 per sub-partition in a sub-partitioned table.
void queue_lob_chains(CScan& scan, Table* t, uint64_t key) {
    if (t->parti.subparti_type != 0) {
        int32_t len = get_field_len(&scan, "LOB_GSTOS");
        const char* raw = get_field_bin(&scan, "LOB_GSTOS");
        for (int32_t i = 0; raw && i + 4 <= len; i += 4) {
            uint32_t g;
            memcpy(&g, raw + i, 4);
            if (g) delay_drop_gstores(g, key);
        }
        return;
    }
    uint32_t g = (uint32_t)get_field_i4(&scan, "LOB_GSTOS");
    if (g) delay_drop_gstores(g, key);
}

// A column that gives up a LOB-stored type: its SYS_LOBS rows go (col_no is
// its number after the renumbering), its LOB chains queued for the commit.
// The copy has read the values out of them by then.
void drop_lob_rows(int32_t db, Table* t, int32_t col_no) {
    Table* lobs = get_sys_table(0, "SYS_LOBS");
    if (!lobs) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_LOBS");
    LMVar tv{};
    set_i4(&tv, t->head.obj_id);
    CScan scan(db, lobs, "TABLE_ID", &tv, true);
    if (scan.begin())
        while (scan.next()) {
            if (get_field_i4(&scan, "COL_NO") != col_no) continue;
            queue_lob_chains(scan, t, owner_key(db, t->head.obj_id));
            scan.remove();
        }
}

// The catalogue rows of the dropped columns go (their LOB stores queued
// for the commit) and the others are renumbered densely, in SYS_COLUMNS
// and SYS_LOBS alike.
void drop_columns(int32_t db, Table* t, List* dropped) {
    int32_t id = t->head.obj_id;
    uint64_t key = owner_key(db, id);
    auto is_dropped = [&](int32_t old_no) {
        if (old_no < 0 || old_no >= t->field_num) return false;
        for (List* d = dropped; d; d = d->next)
            if (same_name(ident_text(d->datum.ptr), t->fields[old_no].name)) return true;
        return false;
    };
    LMVar tv{};
    set_i4(&tv, id);
    Table* cols = get_sys_table(0, "SYS_COLUMNS");
    Table* lobs = get_sys_table(0, "SYS_LOBS");
    if (!cols || !lobs) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_COLUMNS");
    {
        CScan scan(db, lobs, "TABLE_ID", &tv, true);
        if (scan.begin())
            while (scan.next()) {
                int32_t no = get_field_i4(&scan, "COL_NO");
                if (is_dropped(no)) {
                    queue_lob_chains(scan, t, key);
                    scan.remove();
                } else if (int32_t nn = new_col_no(t, no, dropped); nn != no) {
                    Record* r = new_record(lobs);
                    set_field_i4(r, lobs, "COL_NO", nn);
                    scan.update(r);
                }
            }
    }
    // A named NOT NULL rule of a dropped column goes with it.
    if (Table* cons = get_sys_table(0, "SYS_CONSTRAINTS")) {
        CScan scan(db, cons, "TABLE_ID", &tv, true);
        if (scan.begin())
            while (scan.next()) {
                if (get_field_char(&scan, "CONS_TYPE") != 'N') continue;
                const char* define = get_field_str(&scan, "DEFINE");
                for (List* d = dropped; d; d = d->next)
                    if (define && same_name(define, std_name(curr_mem(), ident_text(d->datum.ptr)))) {
                        scan.remove();
                        break;
                    }
            }
    }
    CScan scan(db, cols, "TABLE_ID", &tv, true);
    if (scan.begin())
        while (scan.next()) {
            int32_t no = get_field_i4(&scan, "COL_NO");
            if (is_dropped(no)) {
                scan.remove();
            } else if (int32_t nn = new_col_no(t, no, dropped); nn != no) {
                Record* r = new_record(cols);
                set_field_i4(r, cols, "COL_NO", nn);
                scan.update(r);
            }
        }
}

// The LOB stores of an added LOB column, as CREATE TABLE makes them:
// without them a value too long to stay in the row could not be written.
void add_lob_stores(int32_t db, Table* t, int32_t col_no) {
    int32_t np = t->parti.parti_type && t->parti.parti_num > 0 ? t->parti.parti_num : 1;
    int32_t ns = t->parti.parti_type && t->parti.subparti_num > 1 ? t->parti.subparti_num : 1;
    create_lob_col_stores(db, t->head.obj_id, col_no, np, ns, t->copy_num, t->encry_id, t->sto_zone >= 0 ? t->sto_zone : 0);
}

int32_t modify_fields(AlterTableStmt* s) {
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    Table* t = open_table(db, s->name, LOCK_NONE, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
    if (t->head.is_sys) lm_raise(3, ERR_SYS_TABLE, s->name);
    if (t->temp_type != TEMP_NONE) lm_raise(3, ERR_TEMP_TABLE, s->name);
    if (t->org_kind > ORG_INDEX) lm_raise(3, ERR_FILE_TABLE);
    int32_t id = t->head.obj_id;
    const char* tname = t->head.name;

    // Added columns: none of an existing name.
    List* add_cols = nullptr;
    for (List* e = s->add; e; e = e->next)
        if (nodeTag(e->datum.ptr) == T_ColumnDef) {
            auto* col = (ColumnDef*)e->datum.ptr;
            col->slot = -1;
            if (column_of(t, col->name) >= 0) lm_raise(3, ERR_FIELD_EXIST1, tname, col->name);
            add_cols = lappend(add_cols, col);
        }

    // Dropped columns.
    int32_t live = 0;
    for (int32_t i = 0; i < t->field_num; i++) live += !t->fields[i].deleted;
    int32_t dropped = 0;
    for (List* d = s->drop; d; d = d->next) {
        const char* name = ident_text(d->datum.ptr);
        int32_t no = column_of(t, name);
        if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, name);
        if (is_parti_key(t, no)) lm_raise(3, ERR_PARTI_KEY_COLUMN, name);
        // A label column, hidden or visible, goes only with its policy.
        if (t->fields[no].is_label || t->fields[no].label_pid) lm_raise(3, ERR_LABEL_COLUMN, name);
        if (is_iot_key(t, no)) lm_raise(3, ERR_IOT_KEY_DROP, name);
        for (List* e = s->drop; e != d; e = e->next)
            if (same_name(ident_text(e->datum.ptr), name)) lm_raise(3, ERR_FIELD_TWICE, name);
        dropped++;
    }
    if (s->drop && live - dropped < 1) lm_raise(3, ERR_LAST_COL, tname);

    // Altered items: NULL rules and defaults, and type changes.
    List* items = nullptr;
    TypeChange* changes = (TypeChange*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeChange) * (size_t)(length(s->alter) + 1)));
    int32_t nchanges = 0;
    for (List* e = s->alter; e; e = e->next) {
        Node* n = (Node*)e->datum.ptr;
        if (nodeTag(n) == T_AlterColumnItem) {
            auto* it = (AlterColumnItem*)n;
            int32_t no = column_of(t, it->column);
            if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, it->column);
            Field& f = t->fields[no];
            if (it->action == 0 && f.is_serial) lm_raise(3, ERR_SERIAL_DEFAULT, f.name);
            if (it->action == 3 && is_key_column(t, no)) lm_raise(3, ERR_NOT_NULL_KEY);
            items = lappend(items, it);
            continue;
        }
        auto* col = (ColumnDef*)n;
        int32_t no = column_of(t, col->name);
        if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, col->name);
        col->slot = no;
        if (is_parti_key(t, no)) lm_raise(3, ERR_ALTER_PARTITION_FIELD, t->fields[no].name);
        // A label keeps its BIGINT: another type would change the labels.
        if (t->fields[no].is_label || t->fields[no].label_pid) lm_raise(3, ERR_LABEL_COLUMN, t->fields[no].name);
        if (col->type && col->type->array_bounds) lm_raise(3, ERR_ARR_NORMAL, "不支持关于数组类型字段的修改");
        int32_t len = -1;
        TType* type = parse_typenam(db, col->type, &len);
        if (!type) lm_raise(3, ERR_TYPE_NO_EXIST, col->type && col->type->name ? col->type->name : "");
        if (is_array_type(type->type_id)) lm_raise(3, ERR_ARR_NORMAL, "不支持关于数组类型字段的修改");
        check_column_type(type, col->type ? col->type->name : nullptr);
        Field& f = t->fields[no];
        if (f.type == type && f.scale == len && (bool)f.is_serial == (bool)col->serial) {
            lm_raise(1, ERR_SAME_DEF, f.name);  // a notice; the statement goes on
            continue;
        }
        if (col->serial && type->type_id != TYPE_I4 && type->type_id != TYPE_I8 && type->type_id != TYPE_NUM)
            lm_raise(3, ERR_BAD_SERIAL, f.name);
        TypeChange& c = changes[nchanges++];
        c = TypeChange{col, no, type, len};
        check_conversion(t, c, s->force != 0);
        if (f.type != type && is_iot_key(t, no)) lm_raise(3, ERR_IOT_KEY_TYPE);
    }

    // New columns and constraints, prepared as CREATE TABLE prepares them.
    CreateTabStmt fake{};
    fake.name = (char*)tname;
    fake.elements = nullptr;
    for (List* e = s->add; e; e = e->next) fake.elements = lappend(fake.elements, e->datum.ptr);
    List* keys = fake.elements ? process_table_elements(db, &fake) : nullptr;
    add_cols = fake.elements;
    if (live - dropped + length(add_cols) > MAX_COLUMNS) lm_raise(3, ERR_TOO_MANY_COLUMNS, MAX_COLUMNS);

    // Constraint names: new against the table's and against each other.
    auto cons_name = [](Node* n) -> const char* {
        return nodeTag(n) == T_FkConstraint ? ((FkConstraint*)n)->name : ((ConstraintDef*)n)->name;
    };
    for (List* a = fake.constraints; a; a = a->next) {
        const char* name = cons_name((Node*)a->datum.ptr);
        if (!name) continue;
        for (List* l = t->constraints; l; l = l->next)
            if (same_name(((Constraint*)l->datum.ptr)->name, name)) lm_raise(3, ERR_CONS_NAME_TWICE, name);
        for (List* b = a->next; b; b = b->next)
            if (same_name(cons_name((Node*)b->datum.ptr), name)) lm_raise(3, ERR_CONS_NAME_TWICE, name);
    }

    // Key constraints.
    auto find_col = [&](const char* name, ColumnDef** def) -> int32_t {
        for (List* c = add_cols; c; c = c->next)
            if (same_name(((ColumnDef*)c->datum.ptr)->name, name)) {
                *def = (ColumnDef*)c->datum.ptr;
                return -1;
            }
        *def = nullptr;
        int32_t no = column_of(t, name);
        if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, name);
        return no;
    };
    int32_t nplans = length(keys);
    KeyPlan* plans = (KeyPlan*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(KeyPlan) * (size_t)(nplans + 1)));
    bool new_pk = false;
    int32_t k = 0;
    for (List* l = keys; l; l = l->next, k++) {
        KeyPlan& p = plans[k];
        p.cons = (ConstraintDef*)l->datum.ptr;
        bool primary = p.cons->kind == CONSTR_PRIMARY;
        if (primary) {
            for (List* i = t->indexes; i; i = i->next)
                if (((Index*)i->datum.ptr)->is_primary) lm_raise(3, ERR_HAS_PK, tname);
            if (new_pk) lm_raise(3, ERR_MULT_PRIM_KEY, tname);
            new_pk = true;
        }
        bool all_old = true;
        for (List* e = p.cons->keys; e; e = e->next) {
            ColumnDef* def;
            int32_t no = find_col(ident_text(e->datum.ptr), &def);
            if (def) {
                all_old = false;
                if (primary) def->not_null = 1;
            }
            if (p.n >= 64) lm_raise(3, ERR_NO_SUPPORT);
            for (int32_t j = 0; j < p.n; j++)
                if (p.cols[j] == no && no >= 0) lm_raise(3, ERR_FIELD_TWICE, ident_text(e->datum.ptr));
            p.cols[p.n++] = no;
        }
        if (all_old)
            for (List* i = t->indexes; i && !p.existing; i = i->next) {
                Index* ix = (Index*)i->datum.ptr;
                if (ix->key_num != p.n) continue;
                bool same = true;
                for (int32_t j = 0; j < p.n && same; j++) same = !ix->keys[j].expr && ix->keys[j].col_no == p.cols[j];
                if (!same) continue;
                if (ix->is_primary || ix->is_unique) lm_raise(3, ERR_UK_EXISTS);
                p.existing = ix;
            }
        if (!p.existing) {
            IndexStmt* ix = makeNode(IndexStmt, T_IndexStmt);
            ix->unique = 1;
            ix->primary = primary;
            ix->name = p.cons->name;
            ix->table = (char*)tname;
            ix->type = (char*)"BTREE";
            ix->scope = -1;
            int32_t key_len = 0;
            for (List* e = p.cons->keys; e; e = e->next) {
                IndexElem* el = makeNode(IndexElem, T_IndexElem);
                el->name = (char*)ident_text(e->datum.ptr);
                ix->elems = lappend(ix->elems, el);
                key_len += 8;
            }
            if (key_len > def_index_row_length) lm_raise(3, ERR_KEY_TOO_LONG, def_index_row_length);
            p.stmt = ix;
        }
    }

    // Foreign keys.
    for (List* l = fake.constraints; l; l = l->next) {
        if (nodeTag(l->datum.ptr) != T_FkConstraint) continue;
        auto* fk = (FkConstraint*)l->datum.ptr;
        auto type_of = [&](const char* name) -> TType* {
            ColumnDef* def;
            int32_t no = find_col(name, &def);
            return def ? parse_typenam(db, def->type, nullptr) : t->fields[no].type;
        };
        for (List* c = fk->cols; c; c = c->next) {
            ColumnDef* def = nullptr;
            const char* name = ident_text(c->datum.ptr);
            bool found = column_of(t, name) >= 0;
            for (List* a = add_cols; a && !found; a = a->next) found = same_name(((ColumnDef*)a->datum.ptr)->name, name);
            if (!found) lm_raise(3, ERR_FK_NOT_FOUND, name);
            (void)def;
        }
        const char* ref_bare = strrchr(fk->ref_table, '.') ? strrchr(fk->ref_table, '.') + 1 : fk->ref_table;
        bool self = same_name(ref_bare, tname) && !strchr(fk->ref_table, '.');
        Table* ref = nullptr;
        if (self) {
            if (!fk->ref_cols) {
                Index* pk = nullptr;
                for (List* i = t->indexes; i && !pk; i = i->next)
                    if (((Index*)i->datum.ptr)->is_primary) pk = (Index*)i->datum.ptr;
                if (pk) {
                    for (int32_t j = 0; j < pk->key_num; j++)
                        fk->ref_cols = lappend(fk->ref_cols, make_ident(t->fields[pk->keys[j].col_no].name));
                } else {
                    for (int32_t j = 0; j < nplans; j++)
                        if (plans[j].cons->kind == CONSTR_PRIMARY)
                            for (List* e = plans[j].cons->keys; e; e = e->next)
                                fk->ref_cols = lappend(fk->ref_cols, make_ident(ident_text(e->datum.ptr)));
                }
                if (!fk->ref_cols) lm_raise(3, ERR_PK_NOT_FOUND, fk->ref_table);
            }
            if (length(fk->ref_cols) != length(fk->cols)) lm_raise(3, ERR_FK_COUNT);
            // The referenced columns are a key of the table, old or new.
            bool found = false;
            auto matches = [&](List* names) {
                if (length(names) != length(fk->ref_cols)) return false;
                for (List *a = names, *b = fk->ref_cols; a && b; a = a->next, b = b->next)
                    if (!same_name(ident_text(a->datum.ptr), ident_text(b->datum.ptr))) return false;
                return true;
            };
            for (int32_t j = 0; j < nplans && !found; j++) found = matches(plans[j].cons->keys);
            for (List* i = t->indexes; i && !found; i = i->next) {
                Index* ix = (Index*)i->datum.ptr;
                if (!ix->is_primary && !ix->is_unique) continue;
                List* names = nullptr;
                for (int32_t j = 0; j < ix->key_num; j++)
                    names = lappend(names, make_ident(ix->keys[j].col_no >= 0 ? t->fields[ix->keys[j].col_no].name : ""));
                found = matches(names);
            }
            if (!found) lm_raise(3, ERR_UNIQUE_MISMATCH, fk->ref_table);
        } else {
            if (!fk->ref_cols) transformFkeyGetPrimaryKey(db, fk);
            else if (length(fk->ref_cols) != length(fk->cols)) lm_raise(3, ERR_FK_COUNT);
            transformFkeyCheckAttrs(db, fk);
            ref = open_table(db, fk->ref_table, LOCK_IS, -1);
            if (!ref) lm_raise(3, ERR_TAB_NO_EXIST, fk->ref_table);
        }
        for (List *c = fk->cols, *r = fk->ref_cols; c && r; c = c->next, r = r->next) {
            TType* mine = type_of(ident_text(c->datum.ptr));
            TType* theirs = nullptr;
            if (self) {
                theirs = type_of(ident_text(r->datum.ptr));
            } else {
                int32_t no = get_field_no(ref, ident_text(r->datum.ptr));
                if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, ident_text(r->datum.ptr));
                theirs = ref->fields[no].type;
            }
            if (!mine || !theirs || mine->type_id != theirs->type_id)
                lm_raise(3, ERR_FIELD_NOT_COMP, ident_text(c->datum.ptr), fk->ref_table, ident_text(r->datum.ptr));
        }
    }

    // CHECK constraints hold for the rows there are.
    for (List* l = fake.constraints; l; l = l->next) {
        if (nodeTag(l->datum.ptr) != T_ConstraintDef) continue;
        auto* c = (ConstraintDef*)l->datum.ptr;
        if (c->kind != CONSTR_CHECK) continue;
        if (!check_check_val(t, add_cols, c->cooked)) lm_raise(3, ERR_BAD_CHECK, c->cooked);
    }

    // The copy decision.
    bool copy = s->drop != nullptr;
    for (List* c = add_cols; c && !copy; c = c->next) {
        auto* col = (ColumnDef*)c->datum.ptr;
        copy = col->def_expr != nullptr;
        // The rows there are take a domain's default as they would a
        // column's own.
        if (!copy && col->domain_id > 0) copy = get_domain(db, col->domain_id, true).def_text != nullptr;
    }
    for (int32_t i = 0; i < nchanges && !copy; i++) copy = change_copies(t, changes[i]);
    Table* copy_desc = nullptr;
    if (copy) {
        if (tab_rebuild_limit >= 1 && t->record_num > (int64_t)tab_rebuild_limit * 1048576 && thd->user_id != 1)
            lm_raise(3, ERR_TOO_BIG);
    }
    // The indexes and constraints that dropped and retyped columns take
    // with them, found before anything is written.
    bool* hit = (bool*)mc_alloc0(curr_mem(), (uint32_t)(t->field_num + 1));
    bool any_hit = false;
    for (List* d = s->drop; d; d = d->next) any_hit = hit[column_of(t, ident_text(d->datum.ptr))] = true;
    for (int32_t i = 0; i < nchanges; i++)
        if (t->fields[changes[i].col].type != changes[i].type) any_hit = hit[changes[i].col] = true;
    ColumnUsers users{};
    if (any_hit) users = column_users(t, hit, plans, nplans);
    // The old stores under the old columns, read by the row copy.
    if (copy) copy_desc = dup_temp_table(t, false);

    // The catalogue: dropped columns (the rest renumbered densely), new
    // columns, retyped columns, the count.
    drop_column_users(db, t, users);
    if (s->drop) drop_columns(db, t, s->drop);
    int32_t next_no = 0;
    for (int32_t i = 0; i < t->field_num; i++) next_no += !t->fields[i].deleted;
    next_no -= length(s->drop);
    for (List* c = add_cols; c; c = c->next) {
        auto* col = (ColumnDef*)c->datum.ptr;
        int32_t len = -1;
        TType* type = parse_typenam(db, col->type, &len);
        if (type) check_column_type(type, col->type ? col->type->name : nullptr, true);
        bool not_null = col->not_null || col->on_null;
        // A column of a domain takes the domain's NOT NULL and default (the
        // loaded table takes its CHECK too), as in CREATE TABLE.
        Domain dom{};
        if (col->domain_id > 0) dom = get_domain(db, col->domain_id, true);
        if (dom.domain_id && dom.not_null && !dom.def_text && table_has_rows(t)) lm_raise(3, ERR_NULL_VAL, col->name);
        int32_t seq_id = 0;
        if (col->serial) {
            not_null = true;
            seq_id = make_identity(db, col, type);
            reg_depend(db, OBJ_SEQUENCE, 1, seq_id, OBJ_TABLE, t->head.owner_id, id);
        }
        const char* def_text = nullptr;
        if (col->def_expr) {
            Expr* e = check_default_expr(db, col->type, col->def_expr);
            def_text = default_to_str(col->def_expr, e);
            reg_proc_depend_items(db, collect_expr_auth(curr_mem(), e, 0), OBJ_TABLE, t->head.owner_id, id);
        }
        // A NOT NULL column added to a table with rows would hold NULLs
        // (the row copy gives a column with a default its value).
        if (not_null && !col->serial && !def_text && table_has_rows(t)) lm_raise(3, ERR_NULL_VAL, col->name);
        char ts = col->type && col->type->ts_mode ? (char)col->type->ts_mode : 'n';
        if (type->is_lob) add_lob_stores(db, t, next_no);
        if (col->domain_id > 0) {
            ObjInfo d = get_obj_info(db, col->domain_id);
            reg_depend(db, OBJ_DOMAIN, d.user_id, col->domain_id, OBJ_FIELD, t->head.owner_id,
                       (int32_t)((uint32_t)id << 10 | (uint32_t)next_no));
        }
        reg_attr(db, id, col->name, next_no++, col->domain_id, get_type_full_name(type), len,
                 col->type && col->type->varying, not_null, col->serial, seq_id, ts, nullptr, def_text, col->comment,
                 (int8_t)col->on_null);
        check_column_udt_owner(type, t->head.owner_id);
        reg_column_udt(db, type, t->head.owner_id, id);
    }
    for (int32_t i = 0; i < nchanges; i++) {
        TypeChange& c = changes[i];
        Field& f = t->fields[c.col];
        // The new definition says whether the column is an identity: one
        // gets a sequence of its own (the old one goes with the row's
        // rewrite), as a new column does; IS_SERIAL never stands without
        // its sequence.
        int32_t seq_id = 0;
        if (c.def->serial) {
            seq_id = make_identity(db, c.def, c.type);
            reg_depend(db, OBJ_SEQUENCE, 1, seq_id, OBJ_TABLE, t->head.owner_id, id);
        }
        int32_t no = new_col_no(t, c.col, s->drop);
        alt_attr(db, id, f.name, no, 0, get_type_full_name(c.type), c.typmod, c.def->type->varying,
                 f.not_null || c.def->serial, c.def->serial, seq_id, f.timestamp_t ? f.timestamp_t : 'n', nullptr,
                 c.def->serial ? nullptr : f.def_text);
        // A LOB-stored type taken or given up: the column's LOB stores are
        // made (the copy writes the values that do not stay in the row into
        // them) or queued for the commit. From one LOB type to another the
        // stores stay with the values they hold.
        bool was_lob = f.type && f.type->is_lob;
        if (was_lob && !c.type->is_lob) drop_lob_rows(db, t, no);
        if (!was_lob && c.type->is_lob) add_lob_stores(db, t, no);
    }
    if (add_cols || nchanges || s->drop) set_table_field_num(db, id, -1);

    // NULL rules and defaults, in statement order.
    for (List* l = items; l; l = l->next) {
        auto* it = (AlterColumnItem*)l->datum.ptr;
        int32_t old_no = column_of(t, it->column);
        Field& f = t->fields[old_no];
        int32_t no = new_col_no(t, old_no, s->drop);
        switch (it->action) {
        case 0: {
            const char* text = nullptr;
            if (it->def) {
                Expr* e = check_default_expr(db, typenam_of(f), it->def);
                text = default_to_str(it->def, e);
                reg_proc_depend_items(db, collect_expr_auth(curr_mem(), e, 0), OBJ_TABLE, t->head.owner_id, id);
            }
            set_field_def_val(db, id, no, text, it->on_null);
            break;
        }
        case 1: set_field_def_val(db, id, no, nullptr, 0); break;
        case 2:
            // The flag is set only over rows that hold no NULL.
            if (col_has_null(t, old_no)) lm_raise(3, ERR_NULL_VAL, f.name);
            set_field_not_null(db, id, no, true);
            break;
        default: set_field_not_null(db, id, no, false); break;
        }
    }

    // Key constraints over existing indexes: the rows are read first.
    for (int32_t j = 0; j < nplans; j++) {
        KeyPlan& p = plans[j];
        bool primary = p.cons->kind == CONSTR_PRIMARY;
        if (primary)
            for (int32_t c = 0; c < p.n; c++)
                if (p.cols[c] >= 0) {
                    if (col_has_null(t, p.cols[c])) lm_raise(3, ERR_NULL_VAL, t->fields[p.cols[c]].name);
                    set_field_not_null(db, id, p.cols[c], true);
                }
        if (p.existing) {
            check_unique_rows(t, p.cols, p.n, primary);
            cata_set_index_type(db, p.existing->index_id, primary, true);
        }
    }
    List* plain = nullptr;
    List* fks = nullptr;
    for (List* l = fake.constraints; l; l = l->next) {
        if (nodeTag(l->datum.ptr) == T_FkConstraint) fks = lappend(fks, l->datum.ptr);
        else plain = lappend(plain, l->datum.ptr);
    }
    register_constraints(db, id, plain);
    for (List* l = fks; l; l = l->next)
        reg_fkconstraint(db, t->head.owner_id, t->head.schema_id, id, (FkConstraint*)l->datum.ptr);

    // The table loads again with its new rows; the new key indexes are built
    // over the rows (a duplicate fails the build and the statement). Closing
    // frees the descriptor: what is read of it is read before.
    int32_t owner = t->head.owner_id;
    close_cached(db, id);
    rebuild_tab_depends(db, owner, id);
    t = reopen(db, id);
    if (copy_desc) {
        // New stores for the rows and the indexes (registered with the
        // frame), the rows moved through the old descriptor, the old stores
        // queued for the commit.
        recreate_table_stores(db, id, row_index_id(t), copy_desc->encry_id, false);
        t = reopen(db, id);
        transfer_table_rows(copy_desc, t, false);
        drop_table_stores(copy_desc, false);
        t = reopen(db, id);
    }
    bool made = false;
    for (int32_t j = 0; j < nplans; j++)
        if (plans[j].stmt) {
            plans[j].stmt->parallel = 1;
            create_index(plans[j].stmt, true);
            made = true;
        }
    if (made) t = reopen(db, id);
    // The rows there are meet every new foreign key (registration named
    // the unnamed ones) and CHECK.
    for (List* l = fks; l; l = l->next) check_cons_rows(t, ((FkConstraint*)l->datum.ptr)->name);
    // The rows there are hold a new domain column's value (its default, or
    // NULL): they meet the domain's CHECK, the unnamed entries the loader made.
    const char* domain_check = nullptr;
    for (List* c = add_cols; c && !domain_check; c = c->next) {
        auto* col = (ColumnDef*)c->datum.ptr;
        if (col->domain_id <= 0) continue;
        char* text = get_domain(db, col->domain_id, true).check_text;
        if (text && *text) domain_check = bind_domain_check(text, col->name);
    }
    for (List* l = t->constraints; domain_check && l; l = l->next) {
        Constraint* c = (Constraint*)l->datum.ptr;
        if (c->kind != CONS_CHECK || c->name) continue;
        try {
            check_rows_against(t, c);
        } catch (LMEx&) {
            if (curr_thd()->err_code != ERR_CHECK_CODE) throw;
            clear_thd_error();
            lm_raise(3, ERR_BAD_CHECK, domain_check);
        }
    }
    for (List* l = plain; l; l = l->next) {
        auto* c = (ConstraintDef*)l->datum.ptr;
        if (c->kind != CONSTR_CHECK || !c->name) continue;
        // A row that breaks the new condition refuses the condition.
        try {
            check_cons_rows(t, c->name);
        } catch (LMEx&) {
            if (curr_thd()->err_code != ERR_CHECK_CODE) throw;
            clear_thd_error();
            lm_raise(3, ERR_BAD_CHECK, c->cooked);
        }
    }
    if (t->reg_modify)
        modi_send_ddl(MODI_ALTER, db, t->head.schema_id, OBJ_TABLE, id, thd->sql_text ? thd->sql_text : "", t, true);
    return copy_desc ? 1 : 0;
}

// ---- constraint enable, disable and drop -------------------------------------------

struct ConsRow {
    char* name;
    char type;
    char* define;
};

// The table's SYS_CONSTRAINTS rows named in the statement; 414 naming the
// missing ones.
void check_cons_names(int32_t db, Table* t, List* names) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    LMVar tv{};
    set_i4(&tv, t->head.obj_id);
    List* wanted = nullptr;
    for (List* l = names; l; l = l->next) wanted = lappend(wanted, (void*)ident_text(l->datum.ptr));
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    if (scan.begin())
        while (scan.next()) {
            char* name = get_field_str(&scan, "CONS_NAME");
            for (List* l = wanted; l; l = l->next)
                if (same_name((const char*)l->datum.ptr, name)) {
                    wanted = lremove(l->datum.ptr, wanted);
                    break;
                }
        }
    if (!wanted) return;
    XString missing;
    for (List* l = wanted; l; l = l->next) {
        if (l != wanted) missing += ",";
        missing += std_name(curr_mem(), (const char*)l->datum.ptr);
    }
    lm_raise(3, ERR_CONS_MISSING, missing.tostr());
}

bool named(List* names, const char* name) {
    for (List* l = names; l; l = l->next)
        if (same_name(ident_text(l->datum.ptr), name)) return true;
    return false;
}

// The rows to act on, read before any is changed.
List* cons_rows(int32_t db, Table* t, List* names) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    LMVar tv{};
    set_i4(&tv, t->head.obj_id);
    List* out = nullptr;
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    if (scan.begin())
        while (scan.next()) {
            char* name = get_field_str(&scan, "CONS_NAME");
            if (!named(names, name)) continue;
            ConsRow* r = (ConsRow*)mc_alloc0(curr_mem(), sizeof(ConsRow));
            r->name = name;
            r->type = get_field_char(&scan, "CONS_TYPE");
            r->define = get_field_str(&scan, "DEFINE");
            out = lappend(out, r);
        }
    return out;
}

// Sets ENABLE of one row, or removes it.
void change_cons_row(int32_t db, Table* t, const char* name, int enable) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    LMVar tv{};
    set_i4(&tv, t->head.obj_id);
    CScan scan(db, sys, "TABLE_ID", &tv, true);
    if (!scan.begin()) return;
    while (scan.next()) {
        if (!same_name(get_field_str(&scan, "CONS_NAME"), name)) continue;
        if (enable < 0) {
            scan.remove();
        } else {
            Record* r = new_record(sys);
            set_field_bool(r, sys, "ENABLE", enable != 0);
            scan.update(r);
        }
        return;
    }
}

Table* open_for_cons(AlterTableStmt* s, bool exclusive) {
    Thd* thd = curr_thd();
    Table* t = open_table(thd->db_id, s->name, exclusive ? LOCK_X : LOCK_NONE, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
    if (t->head.is_sys) lm_raise(3, ERR_SYS_TABLE, s->name);
    if (t->temp_type == TEMP_LOCAL || t->org_kind == 2) lm_raise(3, ERR_TEMP_TABLE, s->name);
    return t;
}

void enable_constraints(AlterTableStmt* s) {
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    bool enable = s->action == 4;
    Table* t = open_for_cons(s, true);
    if (!sys_check_auth(db, thd->user_id, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);
    check_cons_names(db, t, s->cons_names);
    int32_t id = t->head.obj_id;
    List* fks = nullptr;
    for (List* l = cons_rows(db, t, s->cons_names); l; l = l->next) {
        ConsRow* r = (ConsRow*)l->datum.ptr;
        change_cons_row(db, t, r->name, enable ? 1 : 0);
        if (r->type == 'F' && enable) fks = lappend(fks, r->name);
        if (r->type != 'P' && r->type != 'U') continue;
        if (enable) {
            Index* ix = find_index_by_keys(t, r->define);
            if (!ix) lm_raise(3, ERR_CONS_13095);
            // A kept index lost its uniqueness: the rows are read before the
            // catalogue claims it again.
            if (!ix->is_unique) {
                int32_t cols[64];
                int32_t n = 0;
                for (int32_t k = 0; k < ix->key_num && n < 64; k++)
                    if (!ix->keys[k].expr) cols[n++] = ix->keys[k].col_no;
                check_unique_rows(t, cols, n, r->type == 'P');
            }
            cata_set_index_type(db, ix->index_id, r->type == 'P', true);
        } else {
            if (have_fk_depend(db, id, r->define)) {
                if (s->cascade != 1) lm_raise(3, ERR_CONS_13096);
                cata_enable_fk_constraints(db, t, r->define, false);
            }
            if (s->keep_index || t->org_kind == ORG_INDEX) {
                set_index_not_uk(t, r->define);
            } else {
                // The index goes with its constraint row; the constraint
                // stays, switched off, so that ENABLE can name it (13095).
                drop_uk_index(t, r->define);
                reg_constraint(db, id, r->name, r->type, r->define);
                change_cons_row(db, t, r->name, 0);
            }
        }
    }
    if (fks) {
        // A foreign key switched on again is checked over the rows there are.
        t = reopen(db, id);
        for (List* l = fks; l; l = l->next) check_cons_rows(t, (const char*)l->datum.ptr);
    }
    if (t->reg_modify)
        modi_send_ddl(MODI_ALTER, db, t->head.schema_id, OBJ_TABLE, id, thd->sql_text ? thd->sql_text : "", nullptr, true);
}

void drop_constraints(AlterTableStmt* s) {
    Thd* thd = curr_thd();
    int32_t db = thd->db_id;
    Table* t = open_for_cons(s, false);
    check_cons_names(db, t, s->cons_names);
    int32_t id = t->head.obj_id;
    for (List* l = cons_rows(db, t, s->cons_names); l; l = l->next) {
        ConsRow* r = (ConsRow*)l->datum.ptr;
        if (r->type == 'P' || r->type == 'U') {
            if (have_fk_depend(db, id, r->define)) {
                if (s->cascade != 1) lm_raise(3, ERR_CONS_REFERRED);
                drop_fk_constraints(db, t, r->define);
            }
            if (s->keep_index || t->org_kind == ORG_INDEX) {
                set_index_not_uk(t, r->define);
                change_cons_row(db, t, r->name, -1);
            } else {
                drop_uk_index(t, r->define);
                change_cons_row(db, t, r->name, -1);
            }
        } else if (r->type == 'N') {
            int32_t no = column_of(t, r->define ? r->define : "");
            if (no < 0 && r->define && r->define[0] == '"') {
                char* bare = mc_strdup(curr_mem(), r->define + 1);
                size_t n = strlen(bare);
                if (n && bare[n - 1] == '"') bare[n - 1] = 0;
                no = column_of(t, bare);
            }
            if (no >= 0) {
                if (is_key_column(t, no)) lm_raise(3, ERR_NOT_NULL_KEY);
                set_field_not_null(db, id, no, false);
            }
            change_cons_row(db, t, r->name, -1);
        } else {
            change_cons_row(db, t, r->name, -1);
        }
    }
    rebuild_tab_depends(db, t->head.owner_id, id);
    if (t->reg_modify)
        modi_send_ddl(MODI_ALTER, db, t->head.schema_id, OBJ_TABLE, id, thd->sql_text ? thd->sql_text : "", nullptr, true);
}

// ---- the sub-commands ---------------------------------------------------------------

// An unknown user is left to the owner change's own error.
void check_new_owner_column_types(int32_t db, int32_t id, const char* user) {
    int32_t owner = user ? get_user_id(db, user) : 0;
    if (owner != 0) check_owner_column_types(db, id, owner);
}

int32_t run_sub(AlterTableStmt* s, int32_t db, const ObjInfo& info) {
    switch (s->action) {
    case 0:
        if ((s->alter || s->drop) && s->cascade != 1 && check_depend(db, info.obj_id))
            lm_raise(3, ERR_TAB_DEPEND, s->name);
        invalidate_depend_objs(db, OBJ_TABLE, info.obj_id, ddl_timeout, false, true, false);
        return modify_fields(s);
    case 3: drop_constraints(s); return 0;
    case 4:
    case 5: enable_constraints(s); return 0;
    case 6:
        check_new_owner_column_types(db, info.obj_id, s->owner);
        invalidate_depend_objs(db, OBJ_TABLE, info.obj_id, ddl_timeout, false, true, true);
        // The grants on the table stay with it: acl_chg_obj_owner is called
        // inside chg_table_owner where it is linked.
        chg_table_owner(db, s->name, s->owner);
        return 0;
    case 10:
    case 11:
        if (s->operations & 1) lm_raise(3, ERR_READ_RIGHT);
        set_table_acl(db, info.obj_id, s->action == 10, s->operations);
        return 0;
    case 12: set_table_online(db, s->name, true); return 0;
    case 13:
        if (check_depend(db, info.obj_id)) lm_raise(3, ERR_TAB_DEPEND, s->name);
        set_table_online(db, s->name, false);
        return 0;
    case 17:
    case 18: set_slow_modify(db, s->name, s->action == 17); return 0;
    case 19: set_cache_heap_data(db, s->name, s->cache_cols); return 0;
    case 20: set_cache_heap_data(db, s->name, nullptr); return 0;
    case 21: return 0;
    case 7: ddl_add_table_parti(s); return 0;
    case 8: ddl_drop_table_parti(s); return 0;
    case 9: ddl_trunc_table_parti(s); return 0;
    case 14:
    case 15: set_parti_online(db, s->name, s->partition, s->action == 14); return 0;
    case 16: rebuild_table_store(s); return 0;
    // MODIFY CONSTRAINT (2) and codes without a form.
    default: lm_raise(3, ERR_NO_SUPPORT); return 0;
    }
}

// Quoted identifiers "old" of a text (outside string literals) become the
// standard form of new_name.
char* rename_quoted(const char* text, const char* old_name, const char* new_name) {
    if (!text) return nullptr;
    char* from = std_name(curr_mem(), old_name);
    char* to = std_name(curr_mem(), new_name);
    size_t fl = strlen(from);
    XString out;
    bool in_literal = false;
    for (const char* p = text; *p;) {
        if (*p == '\'') in_literal = !in_literal;
        if (!in_literal && *p == '"' && !strncmp(p, from, fl)) {
            out += to;
            p += fl;
            continue;
        }
        out.append(p, 1);
        p++;
    }
    return out.tostr();
}

// CHECK texts of the table naming the column get its new name.
void rename_in_checks(int32_t db, int32_t table_id, const char* old_name, const char* new_name) {
    Table* sys = get_sys_table(0, "SYS_CONSTRAINTS");
    LMVar tv{};
    set_i4(&tv, table_id);
    CScan scan(db, sys, "TABLE_ID", &tv, true);
    if (!scan.begin()) return;
    while (scan.next()) {
        if (get_field_char(&scan, "CONS_TYPE") != 'C') continue;
        char* text = get_field_str(&scan, "DEFINE");
        char* now = rename_quoted(text, old_name, new_name);
        if (!text || !strcmp(text, now)) continue;
        Record* r = new_record(sys);
        set_field_str(r, sys, "DEFINE", now);
        scan.update(r);
    }
}

// A column-list text (partition keys, cache keys) with the column renamed;
// null when the text does not name it.
char* renamed_key_text(const char* text, const char* old_name, const char* new_name) {
    if (!text || !*text) return nullptr;
    char* now = replace_pk_str(text, old_name, new_name);
    return strcmp(now, text) ? now : nullptr;
}

// The column lists the table's loading resolves by name: its partition and
// sub-partition keys, its cache key, and the partition keys of its global
// partitioned indexes. A list left with the old name would fail every
// later load of the table.
void rename_in_key_lists(int32_t db, int32_t table_id, const char* old_name, const char* new_name) {
    LMVar tv{};
    set_i4(&tv, table_id);
    static const char* const tab_cols[] = {"PARTI_KEY", "SUBPARTI_KEY", "CACHE_HASH_KEY"};
    static const char* const idx_cols[] = {"PARTI_KEY", "SUBPARTI_KEY"};
    struct Target {
        const char* table;
        const char* const* cols;
        int32_t ncols;
    } targets[] = {{"SYS_TABLES", tab_cols, 3}, {"SYS_INDEXES", idx_cols, 2}};
    for (const Target& g : targets) {
        Table* sys = get_sys_table(0, g.table);
        if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, g.table);
        CScan scan(db, sys, "TABLE_ID", &tv, true);
        if (!scan.begin()) continue;
        while (scan.next()) {
            Record* r = nullptr;
            for (int32_t i = 0; i < g.ncols; i++) {
                char* now = renamed_key_text(get_field_str(&scan, g.cols[i]), old_name, new_name);
                if (!now) continue;
                if (!r) r = new_record(sys);
                set_field_str(r, sys, g.cols[i], now);
            }
            if (r) scan.update(r);
        }
    }
}

// Not while this session keeps an instance of the global temporary table
// id, and only once no other session does (each holds the table DDL lock
// shared while its instance lives): the lock taken exclusive within wait.
void lock_temp_instances(int32_t db, int32_t id, const char* name, int32_t wait) {
    Table* inst = get_temp_table(db, id);
    if (inst && inst->temp_type == TEMP_GLOBAL && !inst->on_commit_del) lm_raise(3, ERR_TAB_TEMP_TAB_IN_USE, name);
    if (glock(tab_ddl_lock(db, id), LOCK_X, wait) == LOCK_REFUSED) lm_raise(3, ERR_TAB_TEMP_TAB_IN_USE, name);
}

}  // namespace

// The table's rows on new stores with a label column appended: the column
// (BIGINT, the default label as its default) registered at col_no, the
// policy binding written into SYS_TABLES, and the rows copied from a
// descriptor of the old stores, matching columns by name, so each row takes
// the default label, or keeps its value when the column reuses the name of
// a left-over label column. The caller has removed that column's catalogue
// row and holds the table's locks.
void rebld_tab_data_policy(Table* t, const char* column, int32_t col_no, const char* label_text, int32_t pid,
                           int32_t option) {
    int32_t db = curr_thd()->db_id;
    int32_t id = t->head.obj_id;
    Table* copy_desc = dup_temp_table(t, false);
    reg_attr(db, id, column, col_no, 0, "BIGINT", 8, false, false, false, 0, 'n', nullptr, label_text, nullptr, 0);
    Table* sys = get_sys_table(0, "SYS_TABLES");
    if (!sys) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_TABLES");
    {
        LMVar k{};
        set_i4(&k, id);
        CScan scan(db, sys, "TABLE_ID", &k, true);
        if (!scan.begin() || !scan.next()) lm_raise(3, ERR_TAB_NO_EXIST, t->head.name);
        Record* r = copy_current_row(&scan);
        set_field_i4(r, sys, "LLS_PID", pid);
        set_field_i4(r, sys, "LLS_COL_NO", col_no);
        set_field_i4(r, sys, "LLS_COL_OPT", option);
        scan.update(r);
    }
    set_table_field_num(db, id, col_no + 1);
    rebuild_tab_depends(db, t->head.owner_id, id);
    recreate_table_stores(db, id, row_index_id(t), copy_desc->encry_id, false);
    t = reopen(db, id);
    transfer_table_rows(copy_desc, t, false);
    drop_table_stores(copy_desc, false);
    close_cached(db, id);
}

void ddl_alter_table(AlterTableStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    int32_t wait = ddl_lock_wait(s->wait);
    log_command();
    glock(db_ddl_lock(db), LOCK_X, -1);
    ObjInfo info = get_obj_info(db, -1, s->name);
    audit_step(db, info, s->name);
    if (info.dropped) lm_raise(3, ERR_RECYCLE_DDL);
    if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, s->name);
    if (info.is_sys) {
        bool audit_results = info.obj_name && same_name(info.obj_name, "SYS_AUDIT_RESULTS");
        bool partition_cut = s->action == 8 || s->action == 9;
        if (!audit_results || !partition_cut || info.schema_id != t->user_id) lm_raise(3, ERR_SYS_TABLE, s->name);
        if (!sys_check_auth(db, t->user_id, 0, info.schema_id, 0, 0, 50)) lm_raise(3, ERR_NO_AUTH);
    }
    if (using_table(db, info.obj_id)) lm_raise(3, ERR_IN_USE, s->name);
    if (!sys_check_auth(db, t->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_TABLE, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);
    int32_t notice = 0;
    {
        // The work runs as the table's owner in the table's schema.
        ThdIdentity identity(t);
        t->schema_id = info.schema_id;
        t->user_id = info.user_id;
        close_depend_objs(db, OBJ_TABLE, info.obj_id, wait, true, true, s->action);
        lock_temp_instances(db, info.obj_id, info.obj_name, wait);
        try {
            notice = run_sub(s, db, info);
        } catch (LMEx&) {
            ErrSlot failed;
            // Whatever was loaded meanwhile goes; the catalogue is put back
            // and the table loaded from it again (see reload_table), in a
            // transaction of its own that the frame then ends.
            try {
                close_cached(db, info.obj_id);
            } catch (LMEx&) {
            }
            notify_other_nodes(db, info.obj_id, NOTICE_RELOAD, 0, nullptr);
            try {
                tx_model->rollback_trans(curr_trans());
                tx_model->begin_trans(false);
                reload_table(db, info.obj_id);
            } catch (LMEx&) {
            }
            failed.restore();
            throw;
        }
        close_cached(db, info.obj_id);
        reload_table(db, info.obj_id);
        notice_at_commit(db, info.obj_id, NOTICE_RELOAD, notice);
        ddl_notify_reopen_trig(db, info.obj_id);
    }
    // The table's automatic statistics describe rows or partitions it no
    // longer has, or a table taken offline: its registration goes.
    switch (s->action) {
    case 8:
    case 9:
    case 13:
    case 14:
    case 15: unreg_statis(db, info.obj_id); break;
    default: break;
    }
    // A notice stays for the client; an error only recorded does not.
    if (t->err_level > 1) clear_thd_error();
    frame.commit();
}

void ddl_rename(RenameStmt* s) {
    Thd* t = curr_thd();
    DdlFrame frame;
    int32_t db = t->db_id;
    log_command();
    glock(db_ddl_lock(db), LOCK_X, -1);
    Table* tt = get_temp_table(s->table);
    if (tt && tt->temp_type == TEMP_LOCAL) {
        if (tt->ref_count > 0) lm_raise(3, ERR_TEMP_IN_USE, s->table);
        if (!s->old_name) {
            tt->head.name = mc_strdup(tt->head.mem, s->new_name);
        } else {
            int32_t no = -1;
            for (int32_t i = 0; i < tt->field_num; i++) {
                if (tt->fields[i].deleted) continue;
                if (same_name(tt->fields[i].name, s->new_name))
                    lm_raise(3, ERR_FIELD_EXIST1, tt->head.name, s->new_name);
                if (same_name(tt->fields[i].name, s->old_name)) no = i;
            }
            if (no < 0) lm_raise(3, ERR_TAB_OR_COL, tt->head.name, s->old_name);
            tt->fields[no].name = mc_strdup(tt->head.mem, s->new_name);
        }
        tt->head.change_time = sys_time_us;
        frame.commit();
        return;
    }
    ObjInfo info = get_obj_info(db, -1, s->table);
    audit_step(db, info, s->table);
    if (info.obj_type != OBJ_TABLE) lm_raise(3, ERR_TAB_NO_EXIST, s->table);
    if (info.dropped) lm_raise(3, ERR_RECYCLE_DDL);
    if (info.is_sys) lm_raise(3, ERR_SYS_TABLE, s->table);
    if (!sys_check_auth(db, t->user_id, info.obj_id, info.schema_id, info.user_id, OBJ_TABLE, ACTION_ALTER))
        lm_raise(3, ERR_NO_AUTH);
    if (s->cascade == 1) invalidate_depend_objs(db, OBJ_TABLE, info.obj_id, ddl_timeout, true, true, true);
    else if (check_depend(db, info.obj_id)) lm_raise(3, ERR_TAB_DEPEND, s->table);
    if (glock(obj_lock(db, info.obj_id), LOCK_X, ddl_timeout) == LOCK_REFUSED) lm_raise(3, ERR_OBJ_LOCK_TIMEOUT);
    int32_t id = info.obj_id;
    const char* tname = info.obj_name ? info.obj_name : s->table;
    // As for ALTER TABLE.
    lock_temp_instances(db, id, tname, ddl_timeout);
    Table* tab = nullptr;
    try {
        if (s->old_name) {
            tab = open_table(db, id, LOCK_X);
            if (!tab) lm_raise(3, ERR_TAB_NO_EXIST, s->table);
            int32_t no = -1;
            for (int32_t i = 0; i < tab->field_num; i++) {
                if (tab->fields[i].deleted) continue;
                if (same_name(tab->fields[i].name, s->new_name)) lm_raise(3, ERR_FIELD_EXIST1, tname, s->new_name);
                if (same_name(tab->fields[i].name, s->old_name)) no = i;
            }
            if (no < 0) lm_raise(3, ERR_TAB_OR_COL, tname, s->old_name);
            char* old_name = mc_strdup(curr_mem(), tab->fields[no].name);
            change_col_name(tab, no, s->new_name);
            Table* sys = get_sys_table(0, "SYS_COLUMNS");
            LMVar tv{};
            set_i4(&tv, id);
            {
                CScan scan(db, sys, "TABLE_ID", &tv, true);
                if (scan.begin())
                    while (scan.next()) {
                        if (get_field_i4(&scan, "COL_NO") != no) continue;
                        Record* r = new_record(sys);
                        set_field_str(r, sys, "COL_NAME", s->new_name);
                        scan.update(r);
                        break;
                    }
            }
            for (List* l = tab->indexes; l; l = l->next) {
                Index* ix = (Index*)l->datum.ptr;
                bool uses = false;
                for (int32_t k = 0; k < ix->key_num && !uses; k++) uses = !ix->keys[k].expr && ix->keys[k].col_no == no;
                if (uses) rebuild_index_keys(ix);
            }
            if (tab->org_index) rebuild_index_keys(tab->org_index);
            rename_in_key_lists(db, id, old_name, s->new_name);
            update_cons_col_name(db, id, old_name, s->new_name);
            rename_in_checks(db, id, old_name, s->new_name);
            // The renamed column, then the whole table: its checks and
            // index keys name the column too.
            notice_at_commit(db, id, NOTICE_RENAME_COL, no, s->new_name);
            notice_at_commit(db, id, NOTICE_RELOAD, 0);
        } else {
            ObjInfo there = get_obj_info(db, info.schema_id, s->new_name);
            if (there.obj_type) lm_raise(3, OBJ_EXIST, s->new_name);
            ObjInfo sys_obj = get_obj_info(1, 1, s->new_name);
            if (sys_obj.obj_type && sys_obj.is_sys) lm_raise(3, ERR_SYS_NAME, obj_type_name(sys_obj.obj_type), s->new_name);
            tab = open_table(db, id, LOCK_X);
            if (!tab) lm_raise(3, ERR_TAB_NO_EXIST, s->table);
            remove_depended(db, id, false);
            set_table_name(db, id, s->new_name);
            set_synonym_targets(db, info.schema_id, tname, info.schema_id, s->new_name);
            notice_at_commit(db, id, NOTICE_RENAME, 0, s->new_name);
        }
        if (tab->reg_modify)
            modi_send_ddl(MODI_ALTER, db, info.schema_id, OBJ_TABLE, id, t->sql_text ? t->sql_text : "", tab, true);
        // The descriptor loads again from the catalogue at its next use.
        close_cached(db, id);
    } catch (LMEx&) {
        ErrSlot failed;
        try {
            close_cached(db, id);
        } catch (LMEx&) {
        }
        failed.restore();
        throw;
    }
    frame.commit();
}
