// Column and constraint definitions of CREATE TABLE: columns separated from
// constraints, generated names for unnamed constraints and key indexes, the
// NULL / NOT NULL / DEFAULT / identity rules of each column, the estimated
// row length, the key indexes of PRIMARY KEY and UNIQUE constraints,
// foreign keys resolved against their tables, CHECK conditions kept as SQL
// text, and the constraint rows.
//
// Every check raises; a definition list half rewritten by a failed check
// is thrown away with the statement.
#define LM_CALL_UP  // the type catalog is the procedural layer's (runtime/seam.h)
#include <cstring>

#include "catalog/auth.h"
#include "catalog/constraint.h"
#include "catalog/domain.h"
#include "catalog/ident.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "procedural/pl_objects.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/ddl.h"
#include "sql/gram_support.h"
#include "sql/node_copy.h"
#include "sql/node_print.h"
#include "sql/raw_nodes.h"
#include "transaction/lock_mode.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"

namespace {

// Error rows without a name in the error table.
enum {
    ERR_ROW_TOO_LONG = 918,    // 字段长度定义将造成记录超长(60000)
    ERR_CONS_TWICE = 921,      // 约束%s重复定义
    ERR_BAD_SERIAL = 908,      // 字段%s不能设置成自增长
    ERR_SERIAL_DEFAULT = 920,  // 自增长字段%s不能拥有默认值
    ERR_BAD_TYPE_NAME = 485,   // 类型名%s错误
    ERR_KEY_TOO_LONG = 917,    // 主键及索引字段定义长度和不能超过%d字节
    ERR_FIELD_TWICE = 443,     // 字段名%s重复
    ERR_FK_COUNT = 1046,       // 外键字段数与引用字段数不相同
    ERR_BAD_CHECK = 1050,      // 值检查表达式错误%s
    ERR_NO_REF_RIGHT = 932,    // 不具有对表现%s的引用权
    ERR_FK_OTHER_DB = 988,     // 外键引用了其它数据库中的对象%s
};

// The longest estimate process_table_elements accepts: 59999 passes and 60000 raises
// ERR_ROW_TOO_LONG.
constexpr int32_t ROW_LEN_MAX = 59999;
// The right a foreign key needs on its referenced table, or failing that on each referenced column
// (transformFkeyCheckAttrs).
constexpr int8_t ACTION_REFERENCES = 5;

// The counter of the names CREATE TABLE's element and index processing
// makes (one per module, as each name generator keeps its own).
uint32_t table_name_counter;

// A null on either side is no match, so two unnamed constraints do not count as having the same
// name. g_cata_caps sets the comparison mode.
bool same_name(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

// A name of a column list: an identifier or a string value.
const char* key_name(void* p) {
    // Null for a null pointer or any other node type; same_name then treats such an entry as
    // matching nothing.
    if (!p) return nullptr;
    Node* n = (Node*)p;
    if (nodeTag(n) == T_Ident) return ((Ident*)n)->name;
    if (nodeTag(n) == T_String) return ((Value*)n)->val.str;
    if (nodeTag(n) == T_IndexElem) return ((IndexElem*)n)->name;
    return nullptr;
}

// The order counts: (A, B) and (B, A) are different keys. Two empty lists are equal.
bool same_key_list(List* a, List* b) {
    if (length(a) != length(b)) return false;
    for (; a && b; a = a->next, b = b->next)
        if (!same_name(key_name(a->datum.ptr), key_name(b->datum.ptr))) return false;
    return true;
}

// The entry is an Ident, which key_name reads back, so a key or foreign key written on a column
// has the same shape as one written for the table.
List* one_key(const char* column) { return lcons(make_ident(column), nullptr); }

// Casts every entry to ColumnDef without looking at its tag. It may run on stmt->elements only
// after process_table_elements has reduced that list to the columns.
ColumnDef* find_column(List* columns, const char* name) {
    for (List* c = columns; c; c = c->next) {
        auto* col = (ColumnDef*)c->datum.ptr;
        if (same_name(col->name, name)) return col;
    }
    return nullptr;
}

// Stores where the node stands in the statement, so it has to come before the lm_raise it belongs
// to. A node with no start position leaves the previous one in place.
void at(const RawNode* n) {
    if (n && n->start_pos) curr_thd()->src_pos = n->start_pos;
}

// The unqualified part of a table name as written.
const char* bare_name(const char* name) {
    // The part after the last dot: "A.B.T" gives "T". The result points into the argument and is
    // not a copy; null gives null.
    const char* dot = name ? strrchr(name, '.') : nullptr;
    return dot ? dot + 1 : name;
}

int32_t char_max_bytes() {
    // Without a session character set, or with one that states no maximum, a character counts as
    // one byte.
    CharSet* cs = curr_thd()->charset;
    return cs && cs->max_bytes ? (int32_t)cs->max_bytes : 1;
}

// A name written in the statement is kept. Kinds other than PRIMARY KEY, UNIQUE and CHECK stay
// unnamed.
void name_key_constraint(ConstraintDef* c) {
    if (c->name) return;
    if (c->kind == CONSTR_PRIMARY) c->name = make_cons_name("PK", &table_name_counter);
    else if (c->kind == CONSTR_UNIQUE) c->name = make_cons_name("UK", &table_name_counter);
    else if (c->kind == CONSTR_CHECK) c->name = make_cons_name("CHK", &table_name_counter);
}

// A column type naming a domain (no built-in or user-defined type of that
// name) becomes the domain's base type with its length and varying flag;
// the column remembers the domain, whose default, NOT NULL and CHECK the
// table takes from the catalog when it is loaded.
void resolve_domain(int32_t db, ColumnDef* col) {
    // The column is changed only at the very end, so each early return leaves its type as written
    // for parse_typenam to judge.
    Typenam* tn = col->type;
    col->domain_id = 0;
    // get_type is asked first, so an existing type hides a domain of the same name. Array types
    // and type nodes of another kind are not looked up as domains.
    if (!tn || !tn->name || tn->kind != 0 || tn->array_bounds || get_type(tn->name)) return;
    // A name of more than two parts or too long a part names no domain.
    const char* dot = strchr(tn->name, '.');
    if (dot && strchr(dot + 1, '.')) return;
    // Measures each dot-separated part: 127 bytes pass and 128 end the search. The last part has
    // no following dot and is measured by strlen.
    for (const char* p = tn->name;;) {
        const char* q = strchr(p, '.');
        if ((q ? (size_t)(q - p) : strlen(p)) >= 128) return;
        if (!q) break;
        p = q + 1;
    }
    Domain d = get_domain(db, tn->name, false);
    if (!d.domain_id || !d.type_name) return;
    // A clone is changed, not the node itself, so the type node as written keeps the domain's name
    // while the column moves to the base type.
    auto* base = (Typenam*)clone_node(curr_mem(), (Node*)tn);
    base->name = d.type_name;
    base->typmod = d.preci_scale;
    base->varying = d.varying ? 1 : 0;
    col->type = base;
    col->domain_id = d.domain_id;
}

}  // namespace

// Copies the ENABLE, VALIDATE and CASCADE settings of the first matching entry; later matches are
// ignored. A primary key matches by kind alone, a unique key by name when both sides have one and
// otherwise by its column list, the rest by name. Callers run it before name_key_constraint,
// because a generated name would stop an unnamed unique key from being matched by its columns.
void preprocess_constraint(ConstraintDef* c, List* states) {
    for (List* s = states; s; s = s->next) {
        auto* p = (ConstraintProp*)s->datum.ptr;
        bool match = false;
        if (c->kind == CONSTR_PRIMARY) {
            match = p->kind == CONSTR_PRIMARY;
        } else if (c->kind == CONSTR_UNIQUE) {
            if (c->name && p->name) match = same_name(c->name, p->name);
            else match = p->kind == CONSTR_UNIQUE && same_key_list(c->keys, p->cols);
        } else if (c->name) {
            match = same_name(c->name, p->name);
        }
        if (!match) continue;
        c->enabled = p->enabled;
        c->validate = p->validate;
        c->cascade = p->cascade;
        return;
    }
}

// Folds the deferral clauses into the foreign key they follow. `prev` is the last constraint that
// is not such a clause, and the four flags describe the clauses seen since then. The clause nodes
// stay in the list, and the column loop of process_table_elements passes over them.
void transformConstraintAttrs(List* constraints) {
    Node* prev = nullptr;
    bool seen_defer = false, seen_initially = false, deferrable_given = false, not_deferrable = false;
    for (List* l = constraints; l; l = l->next) {
        Node* n = (Node*)l->datum.ptr;
        // A foreign key is not a ConstraintDef, so it gets kind 0 and reaches the default branch,
        // where it becomes the target of the clauses after it.
        int32_t kind = nodeTag(n) == T_ConstraintDef ? ((ConstraintDef*)n)->kind : 0;
        bool is_fk = prev && nodeTag(prev) == T_FkConstraint;
        auto* fk = is_fk ? (FkConstraint*)prev : nullptr;
        switch (kind) {
        case CONSTR_DEFERRABLE:
            if (!prev) lm_raise(3, ERR_MIS_DEFER);
            if (!is_fk) {
                at((RawNode*)prev);
                lm_raise(3, ERR_MIS_DEFER);
            }
            if (seen_defer) lm_raise(3, ERR_MULT_DEFER);
            seen_defer = deferrable_given = true;
            fk->deferrable = 1;
            break;
        case CONSTR_NOT_DEFERRABLE:
            if (!is_fk) lm_raise(3, ERR_MIS_NO_DEFER);
            // One flag serves both DEFERRABLE and NOT DEFERRABLE, so a second clause of either
            // form after the first is refused.
            if (seen_defer) lm_raise(3, ERR_MULT_DEFER);
            seen_defer = not_deferrable = true;
            fk->deferrable = 0;
            // INITIALLY DEFERRED cannot go with NOT DEFERRABLE. This test catches the pair when
            // INITIALLY DEFERRED came first; the CONSTR_DEFERRED branch catches the other order.
            if (fk->deferred) lm_raise(3, ERR_INI_DEFER);
            break;
        case CONSTR_DEFERRED:
            if (!is_fk) lm_raise(3, ERR_MIS_INI_DEFER);
            if (seen_initially) lm_raise(3, ERR_MULT_INI_DEFER);
            seen_initially = true;
            fk->deferred = 1;
            // INITIALLY DEFERRED alone implies DEFERRABLE: "REFERENCES T INITIALLY DEFERRED" ends
            // with deferred = 1 and deferrable = 1.
            if (!deferrable_given && !not_deferrable) fk->deferrable = 1;
            if (not_deferrable) lm_raise(3, ERR_INI_DEFER);
            break;
        case CONSTR_IMMEDIATE:
            if (!is_fk) lm_raise(3, ERR_MIS_INI_DEFER);
            if (seen_initially) lm_raise(3, ERR_MULT_INI_DEFER);
            seen_initially = true;
            fk->deferred = 0;
            break;
        default:
            // Any other constraint starts a new group of clauses.
            prev = n;
            seen_defer = seen_initially = deferrable_given = not_deferrable = false;
            break;
        }
    }
}

// Prints the condition back to SQL text, stores it in c->cooked and returns it. For a column check
// c->column must already be set, otherwise VALUE stays in the text as an ordinary identifier.
char* make_cooked_expr(ConstraintDef* c) {
    char* text = strof(c->expr);
    if (c->column) {
        // The printer quotes every identifier, so a column check's VALUE
        // appears as "VALUE"; it names the column.
        const char* word = "\"VALUE\"";
        size_t wl = strlen(word);
        char* col = std_name(curr_mem(), c->column);
        XString out;
        // Copies byte by byte and jumps over the seven bytes of the quoted word when it matches.
        // The closing quote is part of the match, so "VALUES" is left alone.
        for (const char* p = text; *p;) {
            if (!strncmp(p, word, wl)) {
                out += col;
                p += wl;
            } else {
                out.append(p, 1);
                p++;
            }
        }
        text = out.tostr();
    }
    c->cooked = text;
    return text;
}

// Tells whether a CHECK text compiles, by parsing it against a throwaway table that looks as the
// real one will after the change. `table` is null for CREATE TABLE. A column with a negative slot
// is new; any other replaces the existing field at that slot.
bool check_check_val(Table* table, List* columns, const char* text) {
    Thd* t = curr_thd();
    int32_t old_num = table ? table->field_num : 0;
    int32_t added = 0;
    for (List* c = columns; c; c = c->next)
        if (((ColumnDef*)c->datum.ptr)->slot < 0) added++;
    // With no column changes the real table already has the right shape, and no copy is built.
    if (table && !columns) return parse_check_val(curr_mem(), table, text) != nullptr;
    Table* tmp = alloc_table(t->db_id, t->schema_id, 0, "~TMP", false);
    // The guard frees the temporary table on every way out, including a raise from parse_typenam
    // or parse_check_val.
    struct Free {
        Table* t;
        ~Free() { free_table(t); }
    } guard{tmp};
    tmp->field_num = old_num + added;
    // One entry more than needed, so the size is above zero even when there are no fields.
    tmp->fields = (Field*)mc_alloc0(tmp->head.mem, (uint32_t)(sizeof(Field) * (size_t)(tmp->field_num + 1)));
    // Existing fields keep their positions, deleted ones included, so a column's slot still
    // indexes the right entry. Names and types are borrowed pointers, not copies.
    for (int32_t i = 0; i < old_num; i++) {
        Field& f = tmp->fields[i];
        f.name = table->fields[i].name;
        f.type = table->fields[i].type;
        f.type_name = table->fields[i].type_name;
        f.scale = table->fields[i].scale;
        f.varying = table->fields[i].varying;
        f.deleted = table->fields[i].deleted;
    }
    int32_t next = old_num;
    for (List* c = columns; c; c = c->next) {
        auto* col = (ColumnDef*)c->datum.ptr;
        int32_t len = -1;
        TType* type = parse_typenam(t->db_id, col->type, &len);
        // With three existing fields, a column of slot -1 goes to entry 3 and a column of slot 1
        // overwrites entry 1.
        Field& f = col->slot < 0 ? tmp->fields[next++] : tmp->fields[col->slot];
        f.name = col->name;
        f.type = type;
        f.type_name = type ? (char*)type->name : nullptr;
        f.scale = len;
        f.varying = col->type ? col->type->varying : 0;
    }
    return parse_check_val(curr_mem(), tmp, text) != nullptr;
}

// Rewrites the statement in place: stmt->elements ends up holding only columns, and
// stmt->constraints holds the key, CHECK and foreign key constraints from both table and column
// level. The returned list has the PRIMARY KEY and UNIQUE constraints and is the input of
// make_index_list. The steps depend on their order, and make_index_list and check_constraints rely
// on the result.
List* process_table_elements(int32_t db, CreateTabStmt* stmt) {
    Thd* t = curr_thd();
    const char* tname = bare_name(stmt->name);
    // 1. Two columns of one name.
    for (List* a = stmt->elements; a; a = a->next) {
        if (nodeTag(a->datum.ptr) != T_ColumnDef) continue;
        auto* ca = (ColumnDef*)a->datum.ptr;
        for (List* b = a->next; b; b = b->next)
            if (nodeTag(b->datum.ptr) == T_ColumnDef && same_name(ca->name, ((ColumnDef*)b->datum.ptr)->name)) {
                at(ca);
                lm_raise(3, ERR_SAME_NAME_FIELD, ca->name);  // 具有名%s的字段不止一个
            }
    }

    // 2. Columns and constraints.
    List* keys = nullptr;
    // Starts from the constraints the statement already carries, so those stay at the head of the
    // list.
    List* cons = stmt->constraints;
    List* columns = nullptr;
    for (List* e = stmt->elements; e; e = e->next) {
        Node* n = (Node*)e->datum.ptr;
        switch ((int)nodeTag(n)) {
        case (int)T_ConstraintDef: {
            auto* c = (ConstraintDef*)n;
            // Comes before naming, so that an unnamed unique key can still be matched by its
            // columns.
            preprocess_constraint(c, stmt->cons_props);
            if (c->kind == CONSTR_PRIMARY || c->kind == CONSTR_UNIQUE) {
                name_key_constraint(c);
                // The same node goes into both lists: `keys` leads to its index, `cons` to the
                // duplicate checks and the constraint row.
                keys = lappend(keys, c);
                cons = lappend(cons, c);
            } else if (c->kind == CONSTR_CHECK) {
                name_key_constraint(c);
                make_cooked_expr(c);
                cons = lappend(cons, c);
            }
            break;
        }
        case (int)T_FkConstraint: cons = lappend(cons, n); break;
        case (int)T_ColumnDef: {
            auto* col = (ColumnDef*)n;
            columns = lappend(columns, col);
            // Marks the column as new for check_check_val, which then appends it instead of
            // replacing an existing field.
            col->slot = -1;
            // Has to run before the loop below, which hands each foreign key on with its deferral
            // flags already set.
            transformConstraintAttrs(col->constraints);
            // Appended before the loop so that the new constraint is named and given its key
            // column there like a written one. If the column is also the PRIMARY KEY,
            // make_index_list keeps a single index for both.
            if (col->serial) {
                // An identity column is a unique key of its own.
                ConstraintDef* u = makeNode(ConstraintDef, T_ConstraintDef);
                u->kind = CONSTR_UNIQUE;
                u->enabled = 1;
                col->constraints = lappend(col->constraints, u);
            }
            // null_seen tells an explicit NULL from a column with no clause. NULL NULL passes,
            // while NULL NOT NULL raises in either order.
            bool null_seen = false, default_seen = false;
            for (List* l = col->constraints; l; l = l->next) {
                Node* cn = (Node*)l->datum.ptr;
                if (nodeTag(cn) == T_FkConstraint) {
                    auto* fk = (FkConstraint*)cn;
                    // A foreign key written on a column has no column list of its own; from here
                    // on it is handled like a table-level one.
                    fk->cols = one_key(col->name);
                    cons = lappend(cons, fk);
                    continue;
                }
                if (nodeTag(cn) != T_ConstraintDef) continue;
                auto* c = (ConstraintDef*)cn;
                preprocess_constraint(c, stmt->cons_props);
                switch (c->kind) {
                case CONSTR_NULL:
                    if (null_seen && col->not_null) {
                        at(col);
                        lm_raise(3, ERR_NULL_CONFLICT, tname, col->name);
                    }
                    col->not_null = 0;
                    null_seen = true;
                    break;
                case CONSTR_NOTNULL:
                    if (null_seen && !col->not_null) {
                        at(col);
                        lm_raise(3, ERR_NULL_CONFLICT, tname, col->name);
                    }
                    col->not_null = 1;
                    null_seen = true;
                    break;
                case CONSTR_DEFAULT:
                    if (col->serial) {
                        at(col);
                        lm_raise(3, ERR_SERIAL_DEFAULT, col->name);
                    }
                    if (default_seen) {
                        at(col);
                        lm_raise(3, ERR_MULT_DEF_VAL, tname, col->name);
                    }
                    default_seen = true;
                    // DEFAULT, NULL and NOT NULL end up as settings of the column and are not
                    // added to `cons`.
                    col->def_expr = c->expr;
                    col->on_null = c->on_null;
                    break;
                case CONSTR_CHECK:
                    name_key_constraint(c);
                    // Set before the text is made, since make_cooked_expr uses it to replace
                    // VALUE.
                    c->column = col->name;
                    make_cooked_expr(c);
                    cons = lappend(cons, c);
                    break;
                case CONSTR_PRIMARY:
                case CONSTR_UNIQUE:
                    name_key_constraint(c);
                    // A key written on a column covers that column; a key list already present is
                    // kept.
                    if (!c->keys) c->keys = one_key(col->name);
                    keys = lappend(keys, c);
                    cons = lappend(cons, c);
                    break;
                default: break;  // the deferral clauses were applied above
                }
            }
            break;
        }
        default: lm_raise(3, ERR_UNKNOW_NODE, (int)nodeTag(n));  // 未知的节点,类型号为%d
        }
    }

    // 3. Types, and 4. the estimated row length.
    int64_t data = 0;
    int32_t count = 0;
    bool rowver_seen = false;
    for (List* c = columns; c; c = c->next) {
        auto* col = (ColumnDef*)c->datum.ptr;
        count++;
        int32_t len = -1;
        // Replaces col->type, so this parse_typenam call and the later ones in make_index_list and
        // check_constraints see the base type, not the domain name.
        resolve_domain(db, col);
        TType* type = parse_typenam(db, col->type, &len);
        if (!type) {
            at(col);
            lm_raise(3, ERR_TYPE_NO_EXIST, col->type && col->type->name ? col->type->name : "");
        }
        TypeID id = type->type_id;
        // The same range test as in check_column_type, repeated so that the source position is set
        // just for types that may be refused.
        if (id >= SYS_TYPE_NUM && !is_array_type(id) && id <= TYPE_CURSOR_ROW) {
            at(col);
            check_column_type(type, col->type->name, true);
        }
        if (col->serial && id != TYPE_I4 && id != TYPE_I8 && id != TYPE_NUM) {
            at(col);
            lm_raise(3, ERR_BAD_SERIAL, col->name);
        }
        if (id == TYPE_ROWVER) {
            if (rowver_seen) {
                at(col);
                lm_raise(3, ERR_FIELD_EXIST1, tname, type->name);  // 关系%s已含有字段%s
            }
            rowver_seen = true;
        }
        // Counts a varying string as a single character and a fixed one at full length. With three
        // bytes per character, a fixed length of 10 adds 30 and a varying one adds 3. Types
        // without a positive length add 32. The product is 64-bit, so a huge length cannot wrap
        // below the limit.
        if (id == TYPE_CHAR) data += col->type->varying ? char_max_bytes() : (int64_t)(len > 0 ? len : 1) * char_max_bytes();
        else data += type->length > 0 ? type->length : 32;
    }
    // Adds one bit per column rounded up to bytes, a fixed 20, and one byte per column, or two
    // once the data passes 255. Three columns with 100 bytes of data give 100 + 1 + 20 + 3 = 124;
    // with 300 bytes they give 300 + 1 + 20 + 6 = 327.
    int64_t total = data + ((count + 7) >> 3) + 20 + (data <= 255 ? count : 2 * count);
    if (total > ROW_LEN_MAX) lm_raise(3, ERR_ROW_TOO_LONG);

    // 5. The element list keeps the columns.
    stmt->elements = columns;
    // Set even when no constraint was added, so the statement's list and the returned keys stay in
    // step.
    stmt->constraints = cons;
    (void)t;
    return keys;
}

namespace {

// An object, varray or nested table type counts as a catalog type only with a positive udt_id.
bool catalog_udt(TType* type) {
    TypeID id = type->type_id;
    return (id == TYPE_OBJECT && ((TObject*)type)->udt_id > 0) ||
           (id == TYPE_VARRAY && ((TVarray*)type)->udt_id > 0) ||
           (id == TYPE_NESTED_TAB && ((TTable*)type)->udt_id > 0);
}

// Whether the user holds EXECUTE on a type of the catalog.
bool udt_usable(TType* type, int32_t user) {
    // Expects a type that passed catalog_udt; the default branch therefore has a nested table in
    // hand and may cast to TTable.
    int32_t id = 0, db = 0, schema = 0, owner = 0;
    switch (type->type_id) {
    case TYPE_OBJECT: {
        auto* t = (TObject*)type;
        id = t->udt_id, db = t->udt_db, schema = t->schema_id, owner = t->udt_owner;
        break;
    }
    case TYPE_VARRAY: {
        auto* t = (TVarray*)type;
        id = t->udt_id, db = t->udt_db, schema = t->schema_id, owner = t->udt_owner;
        break;
    }
    default: {
        auto* t = (TTable*)type;
        id = t->udt_id, db = t->udt_db, schema = t->schema_id, owner = t->udt_owner;
        break;
    }
    }
    Thd* thd = curr_thd();
    // A type without a database id is checked in the session's database. When the authorisation
    // function is not linked in, the answer is no.
    return sys_check_auth && sys_check_auth(db ? db : thd->db_id, user, id, schema, owner, OBJ_UDT, 4 /* execute */);
}

}  // namespace

// Returns quietly for built-in and array types and for ids above TYPE_CURSOR_ROW. Between those, a
// catalog type passes if the caller allows one and the user may execute it; anything else raises
// ERR_BAD_TYPE_NAME with the given name.
void check_column_type(TType* type, const char* name, bool udt_ok) {
    TypeID id = type->type_id;
    if (id < SYS_TYPE_NUM || is_array_type(id) || id > TYPE_CURSOR_ROW) return;
    if (catalog_udt(type)) {
        // The dependency that keeps the type under its column is the type
        // catalog's; without it the column is refused.
        if (!udt_ok || !reg_udt_depend) lm_raise(3, ERR_NO_SUPPORT);
        // Another user's type is usable as a column only with EXECUTE on
        // it: the column pins the type against DROP TYPE.
        if (!udt_usable(type, curr_thd()->user_id)) lm_raise(3, ERR_NO_AUTH);
        return;
    }
    lm_raise(3, ERR_BAD_TYPE_NAME, name ? name : "");
}

// The same EXECUTE test as in check_column_type, but for the given owner instead of the session's
// user. A null or non-catalog type passes.
void check_column_udt_owner(TType* type, int32_t owner) {
    if (type && catalog_udt(type) && !udt_usable(type, owner)) lm_raise(3, ERR_NO_AUTH);
}

// Applies the owner test to the columns of an existing table. Deleted columns are skipped, so the
// type of a dropped column does not stand in the way.
void check_owner_column_types(int32_t db, int32_t table_id, int32_t owner) {
    Table* t = open_table(db, table_id, LOCK_NONE);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "");
    for (int32_t i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted) check_column_udt_owner(t->fields[i].type, owner);
}

// Records that the table depends on the type. Types outside the catalog need no record; for a
// catalog type a missing registration function is an error, because the column would otherwise go
// unrecorded.
void reg_column_udt(int32_t db, TType* type, int32_t owner, int32_t table_id) {
    if (!type || !catalog_udt(type)) return;
    if (!reg_udt_depend) lm_raise(3, ERR_NO_SUPPORT);
    reg_udt_depend(db, type, OBJ_TABLE, owner, table_id);
}

// Builds one unique index statement per distinct key, with the primary key first. For UNIQUE (A),
// PRIMARY KEY (B), UNIQUE (B) the list grows to [A], then [B, A], and the last key adds nothing.
// check_constraints looks for the primary key only at the head of this list. A constraint whose
// index is left out still keeps its place in stmt->constraints.
List* make_index_list(int32_t db, CreateTabStmt* stmt, List* keys) {
    const char* tname = bare_name(stmt->name);
    StoreProp* store = (StoreProp*)stmt->store;
    List* out = nullptr;
    bool have_pk = false;
    for (List* k = keys; k; k = k->next) {
        auto* c = (ConstraintDef*)k->datum.ptr;
        bool primary = c->kind == CONSTR_PRIMARY;
        if (primary && have_pk) lm_raise(3, ERR_MULT_PRIM_KEY, tname);
        have_pk = have_pk || primary;
        IndexStmt* ix = makeNode(IndexStmt, T_IndexStmt);
        ix->unique = 1;
        ix->primary = primary;
        ix->nologging = store && (store->flags & 32) ? 1 : 0;
        // The index gets a generated name of its own, even when the constraint was named in the
        // statement.
        ix->name = make_cons_name(primary ? "PK_IDX" : "UK_IDX", &table_name_counter);
        ix->table = stmt->name;
        ix->type = (char*)"BTREE";
        ix->scope = -1;

        int32_t key_len = 0;
        for (List* e = c->keys; e; e = e->next) {
            const char* name = key_name(e->datum.ptr);
            ColumnDef* col = find_column(stmt->elements, name);
            if (!col) lm_raise(3, ERR_FIELD_NO_EXIST, name);  // 字段%s不存在
            int32_t len = -1;
            TType* type = parse_typenam(db, col->type, &len);
            if (!type) {
                at(col);
                lm_raise(3, ERR_TYPE_NO_EXIST, col->type && col->type->name ? col->type->name : "");
            }
            // An index needs an ordering, so a type without a compare function is refused. JSON is
            // refused whether it has one or not.
            if (!type->cmp || type->type_id == TYPE_JSON) lm_raise(3, ERR_NO_COMP_FUNC, col->name);
            // Takes effect on the column definition itself, so a column declared NULL becomes NOT
            // NULL once it is in the primary key.
            if (primary) col->not_null = 1;
            // A CHAR column with a stated length counts that length, anything else 8: a length of
            // 20 plus an integer gives 28. The limit is tested after each column, so the sum stops
            // growing at the first excess.
            key_len += type->type_id == TYPE_CHAR && len > 0 ? len : 8;
            if (key_len > def_index_row_length) lm_raise(3, ERR_KEY_TOO_LONG, def_index_row_length);
            for (List* p = ix->elems; p; p = p->next)
                if (same_name(((IndexElem*)p->datum.ptr)->name, col->name)) lm_raise(3, ERR_FIELD_TWICE, col->name);
            IndexElem* el = makeNode(IndexElem, T_IndexElem);
            el->name = col->name;
            ix->elems = lappend(ix->elems, el);
        }

        // Indexes of the same key in the same order are made once; the
        // primary key wins and leads the list.
        if (primary) {
            // Rebuilds the list without unique indexes on the same columns in the same order, then
            // puts the primary key in front.
            List* kept = nullptr;
            for (List* o = out; o; o = o->next)
                if (!same_key_list(((IndexStmt*)o->datum.ptr)->elems, ix->elems)) kept = lappend(kept, o->datum.ptr);
            out = lcons(ix, kept);
        } else {
            bool dup = false;
            for (List* o = out; o && !dup; o = o->next) dup = same_key_list(((IndexStmt*)o->datum.ptr)->elems, ix->elems);
            if (!dup) out = lappend(out, ix);
        }
    }
    return out;
}

// Fills the empty fk->ref_cols for a foreign key that names just the table, taking the columns in
// the order of the primary key. The first referencing column thus pairs with the first key column.
void transformFkeyGetPrimaryKey(int32_t db, FkConstraint* fk) {
    Table* ref = open_table(db, fk->ref_table, LOCK_IS, -1);
    if (!ref) lm_raise(3, ERR_TAB_NO_EXIST, fk->ref_table);  // 表或视图%s不存在
    if (ref->head.db_id != db) lm_raise(3, ERR_FK_OTHER_DB, fk->ref_table);
    Index* pk = nullptr;
    for (List* l = ref->indexes; l && !pk; l = l->next)
        if (((Index*)l->datum.ptr)->is_primary) pk = (Index*)l->datum.ptr;
    if (!pk) lm_raise(3, ERR_PK_NOT_FOUND, fk->ref_table);  // 找不到被引用表%s的主键
    // Tested before anything is appended, so columns are added only when the two sides pair up.
    if (pk->key_num != length(fk->cols)) lm_raise(3, ERR_FK_COUNT);
    for (int32_t i = 0; i < pk->key_num; i++)
        fk->ref_cols = lappend(fk->ref_cols, make_ident(ref->fields[pk->keys[i].col_no].name));
}

// Looks for a primary or unique index on exactly the referenced columns in the written order, then
// checks the REFERENCES right. Any failure raises, so a caller that gets control back may go on
// without testing the result.
bool transformFkeyCheckAttrs(int32_t db, FkConstraint* fk) {
    Thd* t = curr_thd();
    Table* ref = open_table(db, fk->ref_table, LOCK_IS, -1);
    if (!ref) lm_raise(3, ERR_TAB_NO_EXIST, fk->ref_table);
    if (ref->head.db_id != db) lm_raise(3, ERR_FK_OTHER_DB, fk->ref_table);
    // Only remembered here. With no matching index the mismatch is reported whatever rights the
    // user has.
    bool table_right =
        sys_check_auth(db, t->user_id, ref->head.obj_id, ref->head.schema_id, ref->head.owner_id, OBJ_TABLE,
                       ACTION_REFERENCES);
    int32_t n = length(fk->ref_cols);
    for (List* l = ref->indexes; l; l = l->next) {
        auto* ix = (Index*)l->datum.ptr;
        if (!(ix->is_primary || ix->is_unique) || ix->key_num != n) continue;
        bool match = true;
        List* r = fk->ref_cols;
        for (int32_t i = 0; i < n && match; i++, r = r->next) {
            int32_t col = ix->keys[i].col_no;
            // A column number outside the table's fields fails the match before it can be used as
            // an index.
            match = col >= 0 && col < ref->field_num && same_name(ref->fields[col].name, key_name(r->datum.ptr));
        }
        if (!match) continue;
        if (!table_right)
            for (int32_t i = 0; i < n; i++) {
                // The column's object id for the right check: the table id shifted left by ten
                // bits, with the column number in the low bits. Table 5, column 3 gives 5 * 1024 +
                // 3 = 5123.
                int32_t col_key = ix->keys[i].col_no | ref->head.obj_id << 10;
                if (!sys_check_auth(db, t->user_id, col_key, ref->head.schema_id, ref->head.owner_id, OBJ_FIELD,
                                    ACTION_REFERENCES))
                    lm_raise(3, ERR_NO_REF_RIGHT, fk->ref_table);
            }
        return true;
    }
    lm_raise(3, ERR_UNIQUE_MISMATCH, fk->ref_table);  // 未能在主表%s找到与外键字段相匹配的唯一值或主键约束
    return false;
}

// Checks the constraints against each other, against the new columns and against the referenced
// tables. It needs the lists left by process_table_elements and the indexes from make_index_list.
// Besides checking, it fills fk->ref_cols for foreign keys that name no referenced columns.
void check_constraints(int32_t db, CreateTabStmt* stmt, const char* table_name, List* indexes) {
    List* cons = stmt->constraints;
    // Pairs.
    for (List* a = cons; a; a = a->next) {
        Node* na = (Node*)a->datum.ptr;
        for (List* b = a->next; b; b = b->next) {
            Node* nb = (Node*)b->datum.ptr;
            // Names are compared within one kind only. A PRIMARY KEY and a UNIQUE on the same
            // columns are therefore no duplicate here, and make_index_list merges their indexes.
            if (nodeTag(na) != nodeTag(nb)) continue;
            if (nodeTag(na) == T_FkConstraint) {
                auto *fa = (FkConstraint*)na, *fb = (FkConstraint*)nb;
                if (fa->name && same_name(fa->name, fb->name)) lm_raise(3, ERR_CONS_TWICE, fa->name);
                // Two foreign keys from the same columns to the same table are refused even under
                // different names. An unnamed one is reported by its referenced table.
                if (same_name(fa->ref_table, fb->ref_table) && same_key_list(fa->cols, fb->cols))
                    lm_raise(3, ERR_CONS_TWICE, fb->name ? fb->name : fb->ref_table);
                continue;
            }
            auto *ca = (ConstraintDef*)na, *cb = (ConstraintDef*)nb;
            if (ca->kind != cb->kind) continue;
            if (ca->kind == CONSTR_CHECK && same_name(ca->name, cb->name)) lm_raise(3, ERR_CONS_TWICE, ca->name);
            if ((ca->kind == CONSTR_PRIMARY || ca->kind == CONSTR_UNIQUE) &&
                (same_name(ca->name, cb->name) || same_key_list(ca->keys, cb->keys)))
                lm_raise(3, ERR_CONS_TWICE, cb->name);
        }
    }
    // Foreign keys.
    for (List* l = cons; l; l = l->next) {
        if (nodeTag(l->datum.ptr) != T_FkConstraint) continue;
        auto* fk = (FkConstraint*)l->datum.ptr;
        for (List* c = fk->cols; c; c = c->next)
            if (!find_column(stmt->elements, key_name(c->datum.ptr)))
                lm_raise(3, ERR_FK_NOT_FOUND, key_name(c->datum.ptr));  // 外键中的字段%s未定义
        // The new table is not in the catalog to be opened, so a reference to itself is checked
        // against the statement's own columns and indexes. A name written with a dot is looked up
        // as another table.
        bool self = same_name(bare_name(fk->ref_table), table_name) && !strchr(fk->ref_table, '.');
        if (!fk->ref_cols) {
            if (self) {
                // make_index_list puts the primary key first, so looking at the head is enough to
                // find it or to know there is none.
                auto* first = indexes ? (IndexStmt*)indexes->datum.ptr : nullptr;
                if (!first || !first->primary) lm_raise(3, ERR_PK_NOT_FOUND, fk->ref_table);
                for (List* e = first->elems; e; e = e->next)
                    fk->ref_cols = lappend(fk->ref_cols, make_ident(((IndexElem*)e->datum.ptr)->name));
                if (length(fk->ref_cols) != length(fk->cols)) lm_raise(3, ERR_FK_COUNT);
            } else {
                transformFkeyGetPrimaryKey(db, fk);
            }
        } else if (length(fk->ref_cols) != length(fk->cols)) {
            lm_raise(3, ERR_FK_COUNT);
        }
        Table* ref = nullptr;
        if (self) {
            // A unique key of the new table holding exactly the referenced columns.
            bool found = false;
            for (List* i = indexes; i && !found; i = i->next) {
                auto* ix = (IndexStmt*)i->datum.ptr;
                if (length(ix->elems) != length(fk->ref_cols)) continue;
                found = true;
                // Tests membership, not position: for a self-reference (B, A) matches a key on (A,
                // B), while transformFkeyCheckAttrs asks for the same order.
                for (List* r = fk->ref_cols; r && found; r = r->next) {
                    bool in = false;
                    for (List* e = ix->elems; e && !in; e = e->next)
                        in = same_name(((IndexElem*)e->datum.ptr)->name, key_name(r->datum.ptr));
                    found = in;
                }
            }
            if (!found) lm_raise(3, ERR_UNIQUE_MISMATCH, fk->ref_table);
        } else {
            transformFkeyCheckAttrs(db, fk);
            // Opened here as well because transformFkeyCheckAttrs hands back no table, and the
            // type comparison below needs its fields.
            ref = open_table(db, fk->ref_table, LOCK_IS, -1);
            if (!ref) lm_raise(3, ERR_TAB_NO_EXIST, fk->ref_table);
        }
        // Each referencing column has its referenced column's type.
        List* r = fk->ref_cols;
        // Pairs the columns by position and compares type ids alone, so strings of length 10 and
        // 20 are compatible. A domain column is compared by its base type.
        for (List* c = fk->cols; c && r; c = c->next, r = r->next) {
            const char* cname = key_name(c->datum.ptr);
            const char* rname = key_name(r->datum.ptr);
            ColumnDef* col = find_column(stmt->elements, cname);
            TType* mine = parse_typenam(db, col->type, nullptr);
            TType* theirs = nullptr;
            if (self) {
                ColumnDef* rc = find_column(stmt->elements, rname);
                if (!rc) lm_raise(3, ERR_FIELD_NO_EXIST, rname);
                theirs = parse_typenam(db, rc->type, nullptr);
            } else {
                int32_t no = get_field_no(ref, rname);
                if (no < 0) lm_raise(3, ERR_FIELD_NO_EXIST, rname);
                theirs = ref->fields[no].type;
            }
            if (!mine || !theirs || mine->type_id != theirs->type_id)
                lm_raise(3, ERR_FIELD_NOT_COMP, cname, fk->ref_table, rname);
        }
    }
    // CHECK conditions compile over the new columns.
    for (List* l = cons; l; l = l->next) {
        if (nodeTag(l->datum.ptr) != T_ConstraintDef) continue;
        auto* c = (ConstraintDef*)l->datum.ptr;
        if (c->kind != CONSTR_CHECK) continue;
        // A null table makes check_check_val build its temporary table from the new columns alone,
        // so a condition can refer to no others.
        if (!check_check_val(nullptr, stmt->elements, c->cooked)) lm_raise(3, ERR_BAD_CHECK, c->cooked);
    }
}

// Writes one row per constraint, with a letter for its kind and a text whose meaning depends on
// that letter. Foreign keys are not ConstraintDef nodes and get no row here, nor do the remaining
// kinds such as NULL.
void register_constraints(int32_t db, int32_t table_id, List* cons) {
    for (List* l = cons; l; l = l->next) {
        if (nodeTag(l->datum.ptr) != T_ConstraintDef) continue;
        auto* c = (ConstraintDef*)l->datum.ptr;
        XString text;
        char letter = 0;
        switch (c->kind) {
        case CONSTR_NOTNULL:
            letter = 'N';
            // NOT NULL concerns a single column, so just the first entry of the key list is
            // written.
            if (c->keys) text += std_name(curr_mem(), key_name(c->keys->datum.ptr));
            break;
        case CONSTR_DEFAULT:
            letter = 'D';
            text += strof(c->expr);
            break;
        case CONSTR_CHECK:
            letter = 'C';
            // Reuses the text made by process_table_elements; a constraint that did not pass
            // through there is printed now.
            text += c->cooked ? c->cooked : make_cooked_expr(c);
            break;
        case CONSTR_PRIMARY:
        case CONSTR_UNIQUE:
            letter = c->kind == CONSTR_PRIMARY ? 'P' : 'U';
            // The text is the standard form of each column name in key order, joined by commas
            // without spaces.
            for (List* k = c->keys; k; k = k->next) {
                if (k != c->keys) text += ",";
                text += std_name(curr_mem(), key_name(k->datum.ptr));
            }
            break;
        default: continue;
        }
        reg_constraint(db, table_id, c->name, letter, text.tostr());
    }
}
