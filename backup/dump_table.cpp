// The table dump: the rows of one table, optionally restricted by a
// condition, as a script of INSERT statements (optionally after the table's
// CREATE TABLE and CREATE INDEX text), written to a new server file, sent to
// the client as a one-column result set, or both.
//
// Safety rules (each refused before any row is read or any byte written):
//  1. The caller needs the SELECT right on the table (168); the query's own
//     rights check runs as for any query.
//  2. The condition is outside text. It is placed after WHERE in a query over
//     the table alone, and the parse tree must be exactly that query: one
//     statement, one FROM item, no clause after the condition (ORDER BY,
//     GROUP BY, LIMIT, FOR UPDATE, a set operation, ...), no sub-query in
//     it, and a boolean result. Anything else is 90.
//  3. The file name goes through the checked form of the mount map (1389);
//     an existing file is never touched (41). The file is written beside its
//     target and put in place only when the dump is whole, so a failed dump
//     leaves no partial script behind.
//  4. Every value is written with its type's literal routine (the one the
//     change log uses), identifiers between double quotes with embedded
//     quotes doubled, so each line is one statement that re-creates the row.
#include <cstring>

#include "backup/backup.h"
#include "backup/bfile.h"
#include "backup/ddl_text.h"
#include "backup/stream_int.h"
#include "catalog/auth.h"
#include "catalog/cata_obj.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "memory/xstring.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/results.h"
#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"
#include "sql/exec_change.h"
#include "sql/parse_entry.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "storage/lob.h"
#include "transaction/lock_mode.h"
#include "types/array/udt_pack.h"
#include "types/binary/binary.h"
#include "types/binary/lob_store.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/core/udt.h"
#include "types/numeric/decimal.h"
#include "types/string/strconv.h"

namespace {

// An object, varray or nested-table column.
bool udt_column(const TType* t) {
    return t->type_id == TYPE_OBJECT || t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTED_TAB;
}

enum { ERR_ARG_NULL = 1179, ERR_DUMP_CREATE = 834, ACT_SELECT = 0, FLUSH_EVERY = 200 };

const CharSet* utf8() { return &lm_charset_utf8_general_ci; }

// The database character set the literal routines write in.
const CharSet* db_set() {
    Thd* t = curr_thd();
    return t && t->charset ? t->charset : utf8();
}

// Argument i as UTF-8 text (converted from the database set); null for NULL.
char* arg_utf8(SysFuncArgs* a, int i) {
    if (i >= a->argc) return nullptr;
    LMVar* v = &a->args[i];
    if (var_is_null(v)) return nullptr;
    if (v->len == 0) return mc_strdup(curr_mem(), "");
    int n = 0;
    return strconv(curr_mem(), db_set(), utf8(), var_data(v), (int)v->len, &n);
}

// Argument i is 1 (any integer or boolean cell).
bool arg_is_one(SysFuncArgs* a, int i) {
    if (i >= a->argc) return false;
    LMVar* v = &a->args[i];
    if (var_is_null(v) || v->len == 0) return false;
    if (v->flags & (VAR_OUT_LINE | VAR_DESC)) return false;
    int64_t x = 0;
    switch (v->len) {
    case 1: x = v->value.i1; break;
    case 2: x = v->value.i2; break;
    case 4: x = v->value.i4; break;
    default: x = v->value.i8; break;
    }
    return x == 1;
}

// Rule 2: the parse tree of "SELECT * FROM table WHERE condition" must be
// that query and nothing more.
SelectStmt* checked_query(const char* text, bool with_cond) {
    List* stmts = parse_str(text, false, 0);
    if (!stmts || stmts->next || !stmts->datum.ptr) lm_raise(3, ERR_PARSE);
    Node* n = (Node*)stmts->datum.ptr;
    if (n->type != T_SelectStmt) lm_raise(3, ERR_PARSE);
    SelectStmt* s = (SelectStmt*)n;
    bool plain = !s->op && !s->left && !s->right && !s->with_list && !s->into_list && !s->into_table &&
                 !s->into_cols && !s->bulk && !s->distinct && !s->for_snapshot && !s->connect_by && !s->start_with &&
                 !s->keep && !s->group && !s->having && !s->pivot && !s->order && !s->offset && !s->limit &&
                 !s->for_update && !s->corresponding && !s->hint && s->from && !s->from->next && s->from->datum.ptr &&
                 ((Node*)s->from->datum.ptr)->type == T_TabNode && (with_cond ? s->where != nullptr : !s->where);
    if (!plain) lm_raise(3, ERR_PARSE);
    return s;
}

struct Dump {
    Scan* root = nullptr;
    Eval** evals = nullptr;
    Expr** targets = nullptr;
    int32_t n = 0;
    int32_t work_size = 0;
};

Dump plan_dump(MemCtx* mem, SelectStmt* raw) {
    Thd* thd = curr_thd();
    int32_t saved = thd->work_area_size;
    Dump d;
    try {
        Query* q = parse_select(nullptr, raw, PREPARE_DIRECT, nullptr);
        // Rule 2: no sub-query, and the condition is one boolean value.
        if (q->sublinks || q->pulled_sublinks || q->setop || q->aggrs || q->windows) lm_raise(3, ERR_PARSE);
        if (q->where && (!q->where->type || q->where->type->type_id != TYPE_BOOL)) lm_raise(3, ERR_PARSE);
        check_access_auth(q);
        d.n = length(q->targets);
        int32_t k = d.n > 0 ? d.n : 1;
        d.evals = (Eval**)mc_alloc0(mem, (uint32_t)(sizeof(Eval*) * (size_t)k));
        d.targets = (Expr**)mc_alloc0(mem, (uint32_t)(sizeof(Expr*) * (size_t)k));
        thd->work_area_size = 0;
        d.root = path_and_plan(mem, q, false);
        int32_t i = 0;
        for (List* l = q->targets; l; l = l->next, i++) {
            d.targets[i] = (Expr*)l->datum.ptr;
            d.evals[i] = plan_expr(mem, d.targets[i]);
        }
        d.work_size = thd->work_area_size;
    } catch (...) {
        thd->work_area_size = saved;
        throw;
    }
    thd->work_area_size = saved;
    return d;
}

// The stored form a type's literal routine reads: the cell's bytes, or for a
// value held as a LOB descriptor a 4-byte length and the LOB's bytes. Eight
// zero bytes follow, so a routine that looks at a terminator stays inside.
char* stored_form(TType* t, LMVar* v, int* len) {
    MemCtx* m = curr_mem();
    if (t->is_lob || (v->flags & VAR_DESC)) {
        LMVar data{};
        uint32_t n = load_lob_data(lob_of(v), &data);
        char* buf = (char*)mc_alloc0(m, n + 4 + 8);
        memcpy(buf, &n, 4);
        if (n) memcpy(buf + 4, var_data(&data), n);
        ReleaseVar(&data);
        *len = (int)(n + 4);
        return buf;
    }
    char* buf = (char*)mc_alloc0(m, v->len + 8);
    if (v->len) memcpy(buf, var_data(v), v->len);
    *len = (int)v->len;
    return buf;
}

}  // namespace

void bin2utf8str(XString& out, int type, LMVar* value) {
    TType* t = get_type((TypeID)type);
    if (!t || var_is_null(value)) return;
    if (type == TYPE_NUM) {
        // The cell holds the binary decimal; its text is the literal.
        char text[48];
        int k = numeric2str((const uint8_t*)var_data(value), (int)value->len, text);
        out.append(text, (size_t)(k > 0 ? k : 0));
        return;
    }
    if (!t->modify) return;
    int len = 0;
    char* buf = stored_form(t, value, &len);
    XString lit;
    char* cursor = buf;
    t->modify(lit, cursor, len);
    mc_free(buf);
    char* s = lit.tostr();
    const CharSet* cs = db_set();
    if (cs == utf8() || lit.length == 0) {
        out.append(s, (size_t)lit.length);
    } else {
        int n = 0;
        char* u = strconv(curr_mem(), cs, utf8(), s, lit.length, &n);
        out.append(u, (size_t)n);
        mc_free(u);
    }
    mc_free(s);
}

namespace {

// A packed object, varray or nested-table value of type t as the call of
// its type's constructor ("SCH"."T"(member, ...)), each member a literal of
// its type in turn, NULL as NULL: the value a statement builds again.
void udt_literal(XString& out, TType* t, const char* data, int len, int depth) {
    // Types nest only as deep as their definitions; a value deeper than
    // any stored one is bad bytes.
    if (depth > 64) lm_raise(3, ERR_NO_SUPPORT);
    int32_t schema = 0;
    TType* elem = nullptr;
    int32_t count = 0;
    if (t->type_id == TYPE_OBJECT) {
        schema = ((TObject*)t)->schema_id;
        count = ((TObject*)t)->attr_num;
        if (get_udt_type(data) != UDT_OBJECT) lm_raise(3, ERR_NO_SUPPORT);
    } else {
        bool varray = t->type_id == TYPE_VARRAY;
        schema = varray ? ((TVarray*)t)->schema_id : ((TTable*)t)->schema_id;
        elem = varray ? ((TVarray*)t)->elem : ((TTable*)t)->elem;
        if (get_udt_type(data) != (varray ? UDT_VARRAY : UDT_NESTED_TAB)) lm_raise(3, ERR_NO_SUPPORT);
        count = get_udt_member_count(data, len);
    }
    if (char* sn = get_schema_name(curr_thd()->db_id, schema)) {
        ddl_put_ident(out, sn);
        out += ".";
    }
    ddl_put_ident(out, t->name ? t->name : "");
    out += "(";
    for (int32_t i = 0; i < count; i++) {
        if (i) out += ",";
        LMVar m{};
        TType* mt = elem;
        if (t->type_id == TYPE_OBJECT) {
            get_object_field(data, len, i, &m);
            mt = ((TObject*)t)->attrs[i].type;
        } else if (t->type_id == TYPE_VARRAY) {
            get_varray_field(data, len, i + 1, &m);
        } else {
            get_ttable_field(data, len, i + 1, &m);
        }
        if (var_is_null(&m) || !mt) {
            out += "NULL";
        } else if (udt_column(mt)) {
            udt_literal(out, mt, var_data(&m), (int)m.len, depth + 1);
        } else {
            bin2utf8str(out, mt->type_id, &m);
        }
    }
    out += ")";
}

}  // namespace

int64_t dump_datasql(SelectStmt* query, Table* table, const char* file, bool to_client, bool with_ddl) {
    Thd* thd = curr_thd();
    DBC* dbc = thd->dbc;
    if (dbc) dbc->row_count = 0;
    bool client = to_client && dbc && dbc->send;
    MemCtx* caller = thd->curr_mem;
    MemCtx* run = create_link_mem(caller, false);
    bulk::RunMem run_guard{thd, run, caller};
    thd->curr_mem = run;

    Dump d = plan_dump(run, query);

    // Rule 3: the file is checked and made before any row is read.
    BfGuard guard(nullptr);
    if (file) {
        char* os = backup_os_path(file);
        if (BackupFile* old = bf_open_os(os)) {
            bf_close(old);
            lm_raise(3, ERR_FILE_EXIST, file);
        }
        guard.f = bf_create_os(os);
        if (!guard.f) lm_raise(3, ERR_DUMP_CREATE, file);
    }
    auto emit = [&](const char* text, size_t n, bool line) {
        if (client) {
            dbc->send(dbc, "R", 1);
            send_client_text(dbc, text);
        }
        if (guard.f) {
            guard.f->write_file(text, (int64_t)n);
            if (line) guard.f->write_file("\n", 1);
        }
    };
    if (client) {
        send_descr_head(dbc, 1);
        send_col_descr(dbc, "SQL", TYPE_CHAR, -1);
    }
    if (with_ddl) {
        char* tab = table2sql(table, false, false);
        emit(tab, strlen(tab), false);
        int32_t count = 0;
        char* idx = index2sql(table, false, count);
        if (idx && count > 0) emit(idx, strlen(idx), false);
    }

    // "INSERT INTO "t" ("a","b") VALUES (": the same for every row.
    XString head;
    head += "INSERT INTO ";
    ddl_put_ident(head, table->head.name);
    head += " (";
    for (int32_t i = 0; i < d.n; i++) {
        if (i) head += ",";
        Expr* e = d.targets[i];
        ddl_put_ident(head, e->tag == T_ExprField ? ((ExprField*)e)->col_name : e->name);
    }
    head += ") VALUES (";
    char* prefix = head.tostr();

    char* work = (char*)mc_alloc0(run, (uint32_t)(d.work_size + 8));
    LMVar cell{};
    int64_t rows = 0;
    bool stopped = false;
    try {
        d.root->init(work);
        if (d.root->begin(work))
            while (!stopped && d.root->next(work)) {
                XString x;
                x += prefix;
                for (int32_t i = 0; i < d.n; i++) {
                    if (i) x += ",";
                    compute_expr(d.evals[i], &cell, work);
                    if (var_is_null(&cell)) {
                        x += "NULL";
                    } else if (TType* ut = d.targets[i]->type; ut && udt_column(ut)) {
                        if (cell.flags & VAR_DESC) {
                            // A long value held as a LOB: its bytes.
                            LMVar data{};
                            load_lob_data(lob_of(&cell), &data);
                            udt_literal(x, ut, var_data(&data), (int)data.len, 0);
                            ReleaseVar(&data);
                        } else {
                            udt_literal(x, ut, var_data(&cell), (int)cell.len, 0);
                        }
                    } else {
                        TType* ty = d.targets[i]->type;
                        bin2utf8str(x, ty ? ty->type_id : TYPE_NULL, &cell);
                    }
                    ResetVar(&cell);
                }
                x += ");";
                char* line = x.tostr();
                emit(line, (size_t)x.length, true);
                mc_free(line);
                rows++;
                // A "." from the client ends the dump early.
                if (client && rows % FLUSH_EVERY == 0) {
                    if (dbc->flush) dbc->flush(dbc);
                    if (!dbc->alive || dbc->close_req) {
                        stopped = true;
                    } else if (dbc->test_in && dbc->test_in(dbc) > 0) {
                        char c = 0;
                        stopped = dbc->read(dbc, &c, 1) != 1 || c == '.';
                    }
                }
            }
        d.root->stop(work);
        d.root->clean(work);
    } catch (LMEx&) {
        ErrSlot err;
        ReleaseVar(&cell);
        chg::abort_source(d.root, work);
        err.restore();
        throw;
    }
    ReleaseVar(&cell);
    if (guard.f) bf_commit(guard.f);
    if (client && dbc->flush) dbc->flush(dbc);
    if (dbc) dbc->row_count = (int32_t)rows;
    return rows;
}

void bldin_dump_table(SysFuncArgs* args, LMVar*) {
    Thd* thd = curr_thd();
    char* name = arg_utf8(args, 0);
    if (!name || !*name) lm_raise(3, ERR_ARG_NULL);
    char* cond = arg_utf8(args, 1);
    if (cond && !*cond) cond = nullptr;
    char* file = arg_utf8(args, 2);
    if (file && !*file) file = nullptr;
    bool to_client = arg_is_one(args, 3);
    bool with_ddl = arg_is_one(args, 4);

    Table* t = open_table(thd->db_id, name, LOCK_IS, -1);
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, name);
    // Rule 1, for the user the call runs as and for the session's login
    // user: a definer-rights wrapper never lends its owner's right.
    auto can_read = [&](int32_t user) {
        return sys_check_auth(thd->db_id, user, t->head.obj_id, t->head.schema_id, t->head.owner_id, OBJ_TABLE,
                              ACT_SELECT);
    };
    if (!can_read(thd->user_id) || (thd->dbc && thd->dbc->user_id != thd->user_id && !can_read(thd->dbc->user_id)))
        lm_raise(3, ERR_NO_AUTH);
    // The query names the opened table by schema and name, so it reads that
    // table whatever the session's current schema.
    XString q;
    q += "SELECT * FROM ";
    ddl_put_ident(q, get_schema_name(thd->db_id, t->head.schema_id));
    q += ".";
    ddl_put_ident(q, t->head.name);
    if (cond) {
        q += " WHERE ";
        q += cond;
        q += "\n";  // a trailing comment in the condition ends here
    }
    char* text = q.tostr();
    SelectStmt* raw = checked_query(text, cond != nullptr);
    dump_datasql(raw, t, file, to_client, with_ddl);
    mc_free(text);
}
