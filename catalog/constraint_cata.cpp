// The writer of SYS_CONSTRAINTS: registering constraints with generated
// names and the duplicate test, removing a table's rows, renaming a column
// inside key and foreign-key texts, and dropping the foreign keys of a key.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "catalog/cache.h"
#include "catalog/constraint.h"
#include "catalog/cscan.h"
#include "catalog/depend.h"
#include "catalog/ident.h"
#include "catalog/index.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/xstring.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "sql/expr_walk.h"
#include "sql/node_print.h"
#include "sql/parse_entry.h"
#include "sql/raw_nodes.h"
#include "storage/row.h"
#include "transaction/lock.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

enum { ERR_CONS_SAME_DEF = 975, ERR_OBJ_LOCK_TIMEOUT = 900 };

// A null on either side counts as no match, even two nulls, so a row without a DEFINE or CONS_NAME
// never equals an argument. Key texts as well as names are compared with it, under the same
// g_cata_caps setting.
bool name_is(const char* a, const char* b) { return a && b && name_cmp(a, b, g_cata_caps != 0) == 0; }

uint32_t cons_counter = 0;

// Callers use the result without testing it, which relies on lm_raise not returning. The catalog
// table is looked up under database 0 whatever db the caller works on; rows written here carry
// their own DB_ID.
Table* sys_constraints() {
    Table* t = get_sys_table(0, "SYS_CONSTRAINTS");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_CONSTRAINTS");  // 表或视图%s不存在
    return t;
}

// Header and column array share one zeroed block in the current context, so a column the caller
// does not set stays zeroed, as REF_TABLE_ID does in reg_constraint.
Record* new_row() {
    Record* r = (Record*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Record) + CATA_ROW_MAX_COLS * sizeof(LMVar)));
    r->col_num = CATA_ROW_MAX_COLS;
    return r;
}

// The referenced group of a foreign-key text: between the first ")(" and
// the next ")"; null when the text has none.
char* referenced_group(const char* define) {
    const char* p = define ? strstr(define, ")(") : nullptr;
    if (!p) return nullptr;
    // Steps over ")(", so the group comes back without brackets: "(a,b)(x,y)" gives "x,y". The
    // keys arguments compared with it must have that bare form too.
    p += 2;
    const char* e = strchr(p, ')');
    // A text that lacks the closing bracket yields everything up to its end.
    size_t n = e ? (size_t)(e - p) : strlen(p);
    char* g = (char*)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(g, p, n);
    g[n] = 0;
    return g;
}

// Writes the tokens of one group with old renamed to new, each quoted by
// std_name, from pos up to and including its ")" (or the end).
void rewrite_group(XString& out, const char* text, int32_t& pos, const char* old_name, const char* new_name) {
    // Set once a name has been written. Separators are produced from this flag and not copied from
    // the text, so the first name gets no comma before it.
    char buf[TOKEN_BUF];
    bool any = false;
    for (char* tok; (tok = next_token(text, pos, buf));) {
        if (!strcmp(tok, "(")) {
            out += "(";
            continue;
        }
        // Stopping here leaves pos behind the bracket, which lets replace_pk_str append the
        // untouched remainder. A bare key text such as "a,b" has no bracket and runs until the
        // tokens end.
        if (!strcmp(tok, ")")) {
            out += ")";
            return;
        }
        if (any) out += ",";
        // Names that do not change go through std_name as well, so the whole group ends up in one
        // quoting style, whatever style it was stored in.
        out += std_name(curr_mem(), name_is(tok, old_name) ? new_name : tok);
        any = true;
    }
}

// A CHECK text with every identifier equal to old_name renamed: parsed as
// the condition of a query, renamed in the tree and printed back.
char* rename_in_check(const char* define, const char* old_name, const char* new_name) {
    XString sql;
    // A bare condition is no statement, so it is wrapped in a query whose WHERE clause can be
    // picked out of the tree again.
    sql += "select 0 from dual where ";
    sql += define;
    sql += ";";
    List* stmts = parse_str(sql.tostr(), true, 0);
    Node* first = stmts ? (Node*)stmts->datum.ptr : nullptr;
    // Null tells update_cons_col_name to leave the stored text alone, so a CHECK that does not
    // parse into such a query keeps its old wording.
    if (!first || nodeTag(first) != T_SelectStmt || !((SelectStmt*)first)->where) return nullptr;
    Node* cond = ((SelectStmt*)first)->where;
    chg_ident_name(cond, old_name, mc_strdup(curr_mem(), new_name));
    return strof(cond);
}

}  // namespace

char* make_cons_name(const char* prefix, uint32_t* counter) {
    uint32_t rnd = next_rand_name_num();
    char buf[64] = {};
    // Relaxed order is enough because callers need distinct numbers and no ordering of other data.
    // The new value is used, so a counter starting at 0 gives 1 first.
    uint32_t n = __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
    // The three numbers take at most 30 digits, so "CONS" gives at most 36 characters. A prefix of
    // more than 31 characters can cost trailing digits, since snprintf cuts at 63.
    snprintf(buf, sizeof buf, "%s_S%u%u%u", prefix, rnd, (uint32_t)sys_time, n);
    return mc_strdup(curr_mem(), buf);
}

bool check_exist_cons(int32_t db, int32_t table_id, int32_t ref_table_id, const char* name, char type,
                      const char* define) {
    Table* sys = sys_constraints();
    LMVar tv{}, kv{};
    set_i4(&tv, table_id);
    char t[2] = {type, 0};
    SetRef(&kv, t, 1);
    CScan scan(db, sys, "TABLE_ID", &tv, false);
    // Narrowing by type means a constraint of another type with the same name on this table is not
    // reported.
    scan.add_key("CONS_TYPE", &kv);
    if (!scan.begin()) return false;
    char* same_def = nullptr;
    while (scan.next()) {
        char* n = get_field_str(&scan, "CONS_NAME");
        // Tested before the referenced table is looked at, so a foreign key of the same name
        // clashes even when it refers to a different table.
        if (name_is(n, name)) lm_raise(3, ERR_CONS_EXIST, name);  // 约束%s已存在
        // From here on just the definition matters. With a positive ref_table_id, "(a)(id)"
        // towards another table is no duplicate; reg_constraint passes -1 to switch this filter
        // off.
        if (ref_table_id > 0 && get_field_i4(&scan, "REF_TABLE_ID") != ref_table_id) continue;
        if (!same_def && name_is(get_field_str(&scan, "DEFINE"), define)) same_def = n;
    }
    // Raised after the loop so that a name clash in a later row takes precedence over an equal
    // definition in an earlier one. The message names the first row that matched.
    if (same_def) lm_raise(3, ERR_CONS_SAME_DEF, same_def, name);  // 已有约束%s与新约束%s定义相同
    // Both kinds of duplicate leave by lm_raise, so the result carries no information and the
    // callers here ignore it.
    return false;
}

void reg_constraint(int32_t db, int32_t table_id, const char* name, char type, const char* define) {
    // The name has to exist before the duplicate test, which compares it with the stored names.
    if (!name) name = make_cons_name("CONS", &cons_counter);
    check_exist_cons(db, table_id, -1, name, type, define);
    Table* sys = sys_constraints();
    Record* r = new_row();
    char t[2] = {type, 0};
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", table_id);
    set_field_str(r, sys, "CONS_NAME", name);
    set_field_str(r, sys, "CONS_TYPE", t);
    set_field_str(r, sys, "DEFINE", define);
    set_field_bool(r, sys, "ENABLE", true);
    set_field_bool(r, sys, "VALID", true);
    set_field_bool(r, sys, "IS_SYS", false);
    insert_cata_row(sys, r);
}

char* replace_pk_str(const char* text, const char* old_name, const char* new_name) {
    XString out;
    int32_t pos = 0;
    rewrite_group(out, text, pos, old_name, new_name);
    // Copies what follows the first group: renaming a to c in "(a,b)(x,y)" rewrites the first
    // group and appends "(x,y)" as it was. For a bare key text nothing is left to append.
    out += text + pos;
    return out.tostr();
}

char* replace_fk_str(const char* text, const char* old_name, const char* new_name) {
    // The referencing group stays as it is.
    const char* second = strstr(text, ")(");
    // Without a referenced group there is nothing to rename; the caller still gets a fresh copy it
    // can store.
    if (!second) return mc_strdup(curr_mem(), text);
    XString out;
    // Keeps the first group's closing bracket in the copied part and starts the rewrite at the
    // next opening one. In "(a,b)(x,y)" the match is at 4, so pos is 5 and "(a,b)" is copied.
    int32_t pos = (int32_t)(second - text) + 1;
    out.append(text, (size_t)pos);
    rewrite_group(out, text, pos, old_name, new_name);
    return out.tostr();
}

// Runs two passes: the table's own rows, then the rows that refer to it. A foreign key from the
// table to itself belongs to both, the first renaming its referencing group and the second its
// referenced group. The inner block ends the first scan before the second is opened.
void update_cons_col_name(int32_t db, int32_t table_id, const char* old_name, const char* new_name) {
    Table* sys = sys_constraints();
    LMVar tv{};
    set_i4(&tv, table_id);
    {
        CScan scan(db, sys, "TABLE_ID", &tv, true);
        if (scan.begin()) {
            while (scan.next()) {
                char type = get_field_char(&scan, "CONS_TYPE");
                char* define = get_field_str(&scan, "DEFINE");
                if (!define) continue;
                char* now = nullptr;
                // For these types the first group holds this table's columns, so one routine
                // serves all three. It returns a text even if the column does not occur, so such
                // rows are written back as well.
                if (type == 'F' || type == 'P' || type == 'U')
                    now = replace_pk_str(define, old_name, new_name);
                else if (type == 'N' && name_is(define, std_name(curr_mem(), old_name)))
                    now = std_name(curr_mem(), new_name);
                else if (type == 'C')
                    now = rename_in_check(define, old_name, new_name);
                // Skips rows with nothing to change: a NOT NULL of another column, a CHECK that
                // could not be renamed, or a type not handled above.
                if (!now) continue;
                Record* r = copy_current_row(&scan);
                set_field_str(r, sys, "DEFINE", now);
                scan.update(r);
            }
        }
    }
    CScan refs(db, sys, "REF_TABLE_ID", &tv, true);
    if (!refs.begin()) return;
    while (refs.next()) {
        char* define = get_field_str(&refs, "DEFINE");
        if (!define) continue;
        Record* r = copy_current_row(&refs);
        // In these rows the first group names columns of the referencing table, where an equal
        // name means a different column, so it must not be touched.
        set_field_str(r, sys, "DEFINE", replace_fk_str(define, old_name, new_name));
        refs.update(r);
    }
}

void remove_constraints(int32_t db, int32_t table_id) {
    Table* sys = sys_constraints();
    LMVar tv{};
    set_i4(&tv, table_id);
    // The first key finds the table's own constraints, the second the foreign keys other tables
    // hold on it.
    for (const char* key : {"TABLE_ID", "REF_TABLE_ID"}) {
        CScan scan(db, sys, key, &tv, true);
        if (!scan.begin()) continue;
        while (scan.next()) scan.remove();
    }
}

bool have_fk_depend(int32_t db, int32_t table_id, const char* keys) {
    Table* sys = sys_constraints();
    LMVar tv{};
    set_i4(&tv, table_id);
    // Opened for reading, since the answer needs no row changed. The keys text must list the
    // columns in the stored order: "y,x" does not match "(a,b)(x,y)".
    CScan scan(db, sys, "REF_TABLE_ID", &tv, false);
    if (!scan.begin()) return false;
    while (scan.next())
        if (get_field_char(&scan, "CONS_TYPE") == 'F' && name_is(referenced_group(get_field_str(&scan, "DEFINE")), keys))
            return true;
    return false;
}

void drop_fk_constraints(int32_t db, Table* ref_table, const char* keys) {
    // The index is needed to recognise the cached entries below. When no index matches the key
    // text, the function returns and the rows stay as they are.
    Index* ix = find_puk_index(ref_table, keys);
    if (!ix) return;
    Table* sys = sys_constraints();
    LMVar tv{};
    set_i4(&tv, ref_table->head.obj_id);
    CScan scan(db, sys, "REF_TABLE_ID", &tv, true);
    if (!scan.begin()) return;
    while (scan.next()) {
        if (get_field_char(&scan, "CONS_TYPE") != 'F' ||
            !name_is(referenced_group(get_field_str(&scan, "DEFINE")), keys))
            continue;
        int32_t fk_id = get_field_i4(&scan, "TABLE_ID");
        // The referencing table's list changes under its own object lock, so
        // no session walks the entries being removed.
        LMDBObj* o = (LMDBObj*)cache_get_obj(db, fk_id);
        // A referencing table that is not cached has no list in memory, so no lock is taken and
        // removing its row is enough.
        if (o && o->obj_type == OBJ_TABLE) {
            Table* ft = (Table*)o;
            // Taken before the list or the row is touched, so a refused lock leaves this foreign
            // key in both places.
            if (glock(table_obj_lock_id(db, fk_id), LOCK_X, ddl_timeout) == LOCK_REFUSED)
                lm_raise(3, ERR_OBJ_LOCK_TIMEOUT, ft->head.name);  // 资源忙(%s加锁超时)
            for (List* l = ft->constraints; l;) {
                Constraint* c = (Constraint*)l->datum.ptr;
                // The successor is fetched first, so the walk does not depend on the links of an
                // element that has just been unlinked.
                l = l->next;
                if (c->kind != CONS_CHECK_FKEY) continue;
                Index* ri = ((CheckFKey*)c)->ref_index;
                // An entry goes when it is bound to this index, has no referenced index, or has
                // one without a table. Foreign keys bound to another index that still has its
                // table stay.
                if (!ri || ri == ix || !ri->table) unlink_constraint(ft, c);
            }
        }
        scan.remove();
    }
}

namespace {

// Whether group `which` of a foreign-key text (0 the referencing columns,
// 1 the referenced ones) names the column.
bool fk_group_names(const char* define, int32_t which, const char* column) {
    if (!define) return false;
    char buf[TOKEN_BUF];
    // The first "(" raises the group to 0, the second to 1. For "(a,b)(x,y)" with which 1 and
    // column x, a and b are passed over in group 0 and x matches in group 1.
    int32_t pos = 0, group = -1;
    for (char* tok; (tok = next_token(define, pos, buf));) {
        if (!strcmp(tok, "(")) {
            group++;
            continue;
        }
        if (!strcmp(tok, ")")) {
            // Once the wanted group closes, later names cannot count, so the search ends without a
            // match.
            if (group >= which) return false;
            continue;
        }
        if (group == which && name_is(tok, column)) return true;
    }
    return false;
}

}  // namespace

// First deletes the table's own foreign keys by their referencing columns, then those found
// through REF_TABLE_ID by their referenced columns. The two groups are tested separately because
// the same name may stand for a column of either table.
void drop_column_fkeys(int32_t db, Table* t, const char* column) {
    int32_t id = t->head.obj_id;
    Table* sys = sys_constraints();
    LMVar tv{};
    set_i4(&tv, id);
    {
        CScan scan(db, sys, "TABLE_ID", &tv, true);
        if (scan.begin())
            while (scan.next())
                if (get_field_char(&scan, "CONS_TYPE") == 'F' && fk_group_names(get_field_str(&scan, "DEFINE"), 0, column))
                    scan.remove();
    }
    // Rows found here can belong to other tables, whose cached lists must lose their entries along
    // with the rows.
    CScan scan(db, sys, "REF_TABLE_ID", &tv, true);
    if (!scan.begin()) return;
    while (scan.next()) {
        if (get_field_char(&scan, "CONS_TYPE") != 'F') continue;
        const char* define = get_field_str(&scan, "DEFINE");
        int32_t fk_id = get_field_i4(&scan, "TABLE_ID");
        if (!fk_group_names(define, 1, column)) continue;
        if (fk_id == id && fk_group_names(define, 0, column)) continue;  // gone with the table's own
        // Another referencing table's list changes under its own object
        // lock, so no session walks the entry being removed.
        LMDBObj* o = fk_id != id ? (LMDBObj*)cache_get_obj(db, fk_id) : nullptr;
        // For a key from the table to itself o is null: its row is removed but the table's own
        // list is left alone.
        if (o && o->obj_type == OBJ_TABLE) {
            Table* ft = (Table*)o;
            if (glock(table_obj_lock_id(db, fk_id), LOCK_X, ddl_timeout) == LOCK_REFUSED)
                lm_raise(3, ERR_OBJ_LOCK_TIMEOUT, ft->head.name);  // 资源忙(%s加锁超时)
            // Read while the scan still stands on the row, as the name is what ties the row to its
            // cached entry.
            const char* name = get_field_str(&scan, "CONS_NAME");
            for (List* l = ft->constraints; l;) {
                Constraint* c = (Constraint*)l->datum.ptr;
                l = l->next;
                // Several foreign keys of one table may refer to this one, so the name must match
                // as well as the table id. Unlike drop_fk_constraints, no index is compared: the
                // match is on the constraint and not on a key.
                if (c->kind == CONS_CHECK_FKEY && ((CheckFKey*)c)->ref_table_id == id && name_is(c->name, name))
                    unlink_constraint(ft, c);
            }
        }
        scan.remove();
    }
}

namespace {

// Walks the rows of the table (by key column) that pass keep; act on each.
template <typename Keep, typename Act>
void walk_rows(int32_t db, const char* key, int32_t id, bool for_change, Keep keep, Act act) {
    Table* sys = sys_constraints();
    LMVar tv{};
    set_i4(&tv, id);
    CScan scan(db, sys, key, &tv, for_change);
    if (!scan.begin()) return;
    // A row reaches act once keep has accepted it. act returns true to go on and false to end the
    // walk, which is how the lookups below stop at their first match.
    while (scan.next())
        if (keep(&scan) && !act(&scan, sys)) return;
}

}  // namespace

void remove_fk_constraints(int32_t db, int32_t table_id) {
    // Covers both directions, but in the catalog alone: no cached constraint list is changed here.
    for (const char* key : {"TABLE_ID", "REF_TABLE_ID"})
        walk_rows(db, key, table_id, true, [](CScan* s) { return get_field_char(s, "CONS_TYPE") == 'F'; },
                  [](CScan* s, Table*) {
                      s->remove();
                      return true;
                  });
}

void cata_enable_fk_constraints(int32_t db, Table* ref_table, const char* keys, bool flag) {
    walk_rows(db, "REF_TABLE_ID", ref_table->head.obj_id, true,
              [keys](CScan* s) {
                  return get_field_char(s, "CONS_TYPE") == 'F' &&
                         name_is(referenced_group(get_field_str(s, "DEFINE")), keys);
              },
              [flag](CScan* s, Table* sys) {
                  // Works on a copy of the current row, so the other columns keep their values.
                  // The enable field of entries already cached is not changed by this function.
                  Record* r = copy_current_row(s);
                  set_field_bool(r, sys, "ENABLE", flag);
                  s->update(r);
                  return true;
              });
}

void drop_cons_def(int32_t db, int32_t table_id, const char* name) {
    // The type is not tested: whichever constraint of the table carries the name is the one
    // removed.
    walk_rows(db, "TABLE_ID", table_id, true, [name](CScan* s) { return name_is(get_field_str(s, "CONS_NAME"), name); },
              [](CScan* s, Table*) {
                  s->remove();
                  return false;  // the first row only
              });
}

char* get_check_define(int32_t db, int32_t table_id, const char* name) {
    char* out = nullptr;
    // Despite the function's name, no type is required, so the DEFINE of a key or foreign key is
    // returned too. A null result means either no such row or a row without a DEFINE.
    walk_rows(db, "TABLE_ID", table_id, false, [name](CScan* s) { return name_is(get_field_str(s, "CONS_NAME"), name); },
              [&out](CScan* s, Table*) {
                  out = get_field_str(s, "DEFINE");
                  return false;
              });
    return out;
}

char* get_puk_cons_name(int32_t db, int32_t table_id, const char* keys) {
    char* out = nullptr;
    walk_rows(db, "TABLE_ID", table_id, false,
              [keys](CScan* s) {
                  char type = get_field_char(s, "CONS_TYPE");
                  // P and U texts are compared whole, without cutting out a group, so keys must
                  // have exactly the form stored in DEFINE, column order included.
                  return (type == 'P' || type == 'U') && name_is(get_field_str(s, "DEFINE"), keys);
              },
              [&out](CScan* s, Table*) {
                  out = get_field_str(s, "CONS_NAME");
                  return false;
              });
    return out;
}

namespace {

enum { ERR_NO_REF_TABLE = 1136 };  // 主键表%s不存在

// The referencing or referenced group of a foreign-key text: the names of
// the list, each quoted by std_name, joined by ",", in brackets.
void fk_group(XString& out, List* cols) {
    // Appends to out, so two calls in a row build the full text: columns a, b and then x, y give
    // "(a,b)(x,y)", apart from quoting. An empty list gives "()".
    out += "(";
    for (List* c = cols; c; c = c->next) {
        if (c != cols) out += ",";
        out += std_name(curr_mem(), ((Ident*)c->datum.ptr)->name);
    }
    out += ")";
}

// The accepted codes are zero or a single bit. A combination such as 3, which is 1 and 2 together,
// falls to the default and raises.
char action_letter(int32_t code) {
    switch (code) {
        case 0: return 'n';
        case 1: return 'r';
        case 2: return 'c';
        case 4: return 'u';
        case 8: return 'd';
        default: lm_raise(3, ERR_FK_ON_UPDATE);  // 对于外键约束,ON UPDATE 动作选项只能有一个
    }
    return 'n';
}

uint32_t fk_counter = 0;

}  // namespace

void reg_fkconstraint(int32_t db, int32_t owner_id, int32_t, int32_t table_id, FkConstraint* fk) {
    // Opened before anything is written, because its id goes into the row and its owner into the
    // dependency.
    Table* ref = open_table(db, fk->ref_table, LOCK_S, -1);
    if (!ref) lm_raise(3, ERR_NO_REF_TABLE, fk->ref_table);
    if (ref->temp_type != TEMP_NONE) lm_raise(3, ERR_TAB_5257);  // 临时表不支持创建外键和被其他表外键引用
    XString def;
    fk_group(def, fk->cols);
    fk_group(def, fk->ref_cols);
    char* define = def.tostr();
    const char* m = fk->match ? fk->match : "";
    // Compared without regard to case. No match clause, or any word other than the two tested, is
    // stored as 'U'.
    char match[2] = {strcasecmp(m, "FULL") == 0 ? 'F' : strcasecmp(m, "PARTIAL") == 0 ? 'P' : 'U', 0};
    // One value carries both actions: bits 4 to 7 for update, bits 0 to 3 for delete. With 0x24
    // the update code is 2, stored as 'c', and the delete code is 4, stored as 'u'.
    char upd[2] = {action_letter((fk->actions >> 4) & 0xF), 0};
    char del[2] = {action_letter(fk->actions & 0xF), 0};
    Table* sys = sys_constraints();
    // The generated name goes back into the definition: the caller checks
    // the existing rows against the key by its name.
    if (!fk->name) fk->name = make_cons_name("CONS", &fk_counter);
    const char* name = fk->name;
    // Passing the referenced table's id lets the same column lists refer to two different tables;
    // the name must still be new among the table's foreign keys.
    check_exist_cons(db, table_id, ref->head.obj_id, name, 'F', define);
    Record* r = new_row();
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", table_id);
    set_field_str(r, sys, "CONS_NAME", name);
    set_field_i4(r, sys, "REF_TABLE_ID", ref->head.obj_id);
    set_field_str(r, sys, "CONS_TYPE", "F");
    set_field_str(r, sys, "MATCH_TYPE", match);
    set_field_bool(r, sys, "DEFERRABLE", fk->deferrable);
    set_field_bool(r, sys, "INITDEFERRED", fk->deferred);
    set_field_str(r, sys, "UPDATE_ACTION", upd);
    set_field_str(r, sys, "DELETE_ACTION", del);
    set_field_str(r, sys, "DEFINE", define);
    set_field_bool(r, sys, "ENABLE", true);
    set_field_bool(r, sys, "VALID", true);
    insert_cata_row(sys, r);
    reg_depend(db, OBJ_TABLE, ref->head.owner_id, ref->head.obj_id, OBJ_TABLE, owner_id, table_id);
}

// Handles types C, N, P and U. Foreign-key rows fall through every branch and stay, since
// drop_column_fkeys deals with them.
void check_invalid_cons(Table* t, const char* column) {
    Table* sys = sys_constraints();
    // Definitions hold names in std_name form, so the column has to be brought into that form
    // before it is searched for.
    char* q = std_name(curr_mem(), column);
    XString in_brackets;
    in_brackets += "(";
    in_brackets += q;
    in_brackets += ")";
    char* qb = in_brackets.tostr();
    int32_t db = t->head.db_id;
    LMVar tv{};
    set_i4(&tv, t->head.obj_id);
    CScan scan(db, sys, "TABLE_ID", &tv, true);
    if (!scan.begin()) return;
    // Resolved from the table descriptor once, before the scan. If it is negative, matching rows
    // are still deleted but no NOT NULL flag is changed.
    int32_t col = get_field_no(t, column);
    while (scan.next()) {
        char type = get_field_char(&scan, "CONS_TYPE");
        char* define = get_field_str(&scan, "DEFINE");
        if (!define) continue;
        // Two separate outcomes: gone removes the row, clear_nn also lifts the column's NOT NULL.
        // Dropping a UNIQUE or CHECK row sets gone alone and so leaves the flag as it was.
        bool gone = false, clear_nn = false;
        if (type == 'C')
            gone = strstr(define, qb) != nullptr;
        else if (type == 'N')
            gone = clear_nn = name_is(define, q);
        else if (type == 'P')
            gone = clear_nn = strstr(define, q) != nullptr;
        else if (type == 'U')
            gone = strstr(define, q) != nullptr;
        if (!gone) continue;
        scan.remove();
        // Affects just the named column: if a primary key on a and b goes because of a, the flag
        // of b is not cleared here.
        if (clear_nn && col >= 0) set_field_not_null(db, t->head.obj_id, col, false);
    }
}
