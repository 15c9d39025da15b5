// Trees printed back to SQL: raw expressions, constants and type names, raw
// queries and the analysed queries and expressions. The text is read back by
// the grammar where it is stored (defaults, checks, embedded statements), so
// quoted names go through std_name and a name printed as stored is quoted
// too whenever it would not read back as itself. There is no precedence
// table: each kind writes the brackets its form shows.
#include "sql/node_print.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "memory/xstring.h"
#include "memory/xvector.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/lexer.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "sql/exec/scan.h"
#include "types/binary/lob_store.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/time_types.h"
#include "types/interval/interval.h"
#include "types/numeric/decimal.h"
#include "types/string/strconv.h"

namespace {

constexpr int32_t ERR_NOT_SQL = 850;

void put(XString& o, const char* s) {
    if (s) o += s;
}

void put_int(XString& o, int64_t v) {
    char b[24];
    snprintf(b, sizeof b, "%lld", (long long)v);
    o += b;
}

// The quoting of std_name; a full stop that the lexer kept inside a quoted
// name (held as byte 1) is written back inside the quotes.
void quoted(XString& o, const char* name) {
    if (!name) return;
    o += "\"";
    for (const char* p = name; *p; p++) {
        if (*p == '"') o += "\"\"";
        else if (*p == '.') o += "\".\"";
        else if (*p == '\x01') o += ".";
        else o.append(p, 1);
    }
    o += "\"";
}

// A name the forms print as stored: as it is when it reads back as itself
// (letters, digits, '_' and '$', not starting with a digit, no keyword, no
// letter that the session's folding would change), else quoted. The text is
// read back under the folding in effect when it is printed.
void stored(XString& o, const char* name) {
    if (!name) return;
    IdentFold fold = ident_fold(curr_thd());
    bool upper_ok = fold != FOLD_LOWER, lower_ok = fold != FOLD_UPPER;
    bool plain = name[0] && !(name[0] >= '0' && name[0] <= '9');
    for (const char* p = name; *p && plain; p++) {
        char c = *p;
        plain = (upper_ok && c >= 'A' && c <= 'Z') || (lower_ok && c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '$';
    }
    if (plain && scan_keyword_lookup(name)) plain = false;
    if (plain) o += name;
    else quoted(o, name);
}

// A string literal: single quotes doubled, and backslashes doubled while
// the lexer reads them as escapes.
void put_string(XString& o, const char* s, size_t n) {
    o += "'";
    size_t from = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '\'' || (s[i] == '\\' && backslash_escapes)) {
            o.append(s + from, i + 1 - from);
            o.append(s + i, 1);
            from = i + 1;
        }
    }
    o.append(s + from, n - from);
    o += "'";
}

void print(Node* n, XString& o);
void print_main(Node* n, XString& o);

void list(XString& o, List* l, const char* sep = ",") {
    for (List* c = l; c; c = c->next) {
        if (c != l) o += sep;
        print((Node*)c->datum.ptr, o);
    }
}

void name_list(XString& o, List* l, bool quote) {
    for (List* c = l; c; c = c->next) {
        if (c != l) o += ",";
        if (quote) quoted(o, (const char*)c->datum.ptr);
        else stored(o, (const char*)c->datum.ptr);
    }
}


// ---- interval texts ----

// The qualifier of interval type id by its modifier (leading precision in
// the upper half, fraction digits in the lower): table form `prefix` then
// e.g. "DAY(2) TO SECOND(6)". SECOND without leading precision writes
// `second_lead`.
void interval_qualifier(XString& o, TypeID id, int32_t typmod, int second_lead) {
    static const char* const first[] = {"YEAR", "YEAR", "MONTH", "DAY", "DAY", "HOUR", "DAY",
                                        "HOUR", "MINUTE", "DAY", "HOUR", "MINUTE", "SECOND"};
    static const char* const last[] = {nullptr, "MONTH", nullptr, nullptr, "HOUR", nullptr, "MINUTE",
                                       "MINUTE", nullptr, "SECOND", "SECOND", "SECOND", nullptr};
    if (id < TYPE_TL_Y || id > TYPE_TL_S) return;
    int k = id - TYPE_TL_Y;
    int32_t lead = typmod >> 16;
    int32_t frac = typmod & 0xFFFF;
    char b[64];
    o += " ";
    if (id == TYPE_TL_S) {
        snprintf(b, sizeof b, "SECOND(%d,%d)", lead > 0 ? lead : second_lead, frac);
        o += b;
        return;
    }
    o += first[k];
    if (lead > 0) {
        snprintf(b, sizeof b, "(%d)", lead);
        o += b;
    }
    if (last[k]) {
        o += " TO ";
        o += last[k];
        if (id >= TYPE_TL_D2S) {
            snprintf(b, sizeof b, "(%d)", frac);
            o += b;
        }
    }
}

void interval_const(XString& o, TypeID id, const LMVar* v) {
    static const char* const units[] = {"YEAR", "YEAR TO MONTH", "MONTH", "DAY", "DAY TO HOUR", "HOUR",
                                        "DAY TO MINUTE", "HOUR TO MINUTE", "MINUTE", "DAY TO SECOND",
                                        "HOUR TO SECOND", "MINUTE TO SECOND", "SECOND"};
    int64_t x = id >= TYPE_TL_D2S ? *(const int64_t*)var_data(v) : *(const int32_t*)var_data(v);
    char b[80];
    if (id == TYPE_TL_Y || id == TYPE_TL_MON || id == TYPE_TL_D || id == TYPE_TL_H || id == TYPE_TL_MI)
        snprintf(b, sizeof b, "%lld", (long long)x);
    else
        interval_to_text(id, x, b);
    o += " INTERVAL '";
    o += b;
    o += "' ";
    o += units[id - TYPE_TL_Y];
}

// ---- constants and type names ----

void raw_const(ConstNode* c, XString& o) {
    // TRUE and FALSE carry the type name BOOLEAN: the bare word reads back
    // as the same constant (the cast form would grow a cast at each round).
    if (c->kind == CONST_BOOL && c->type_name && !strcasecmp(c->type_name, "BOOLEAN")) {
        o += c->val.bval == 1 ? "TRUE" : c->val.bval == 0 ? "FALSE" : "NULL";
        return;
    }
    bool interval = c->type_name && strncasecmp(c->type_name, "INTERVAL", 8) == 0;
    if (c->type_name) o += interval ? "INTERVAL " : "CAST(";
    switch (c->kind) {
    case CONST_BOOL: o += c->val.bval == 1 ? "TRUE" : c->val.bval == 0 ? "FALSE" : "NULL"; break;
    case CONST_INT: put_int(o, c->val.ival); break;
    case CONST_NUMERIC: put(o, c->val.str); break;
    case CONST_STRING: put_string(o, c->val.str ? c->val.str : "", c->val.str ? strlen(c->val.str) : 0); break;
    case CONST_HEX: o += "x'"; put(o, c->val.str); o += "'"; break;
    case CONST_BIT: o += "b'"; put(o, c->val.str); o += "'"; break;
    case CONST_NULL: o += " NULL "; break;
    case CONST_MAXVALUE: o += " MAXVALUE "; break;
    default: lm_raise(3, ERR_NOT_SQL); return;
    }
    if (!c->type_name) return;
    if (interval) {
        TType* t = get_type(c->type_name);
        if (t) interval_qualifier(o, t->type_id, c->typmod, 9);
        return;
    }
    char b[160];
    if (!strcasecmp(c->type_name, "NUMERIC")) {
        if (c->typmod < 1) o += " AS NUMERIC)";
        else {
            snprintf(b, sizeof b, " AS NUMERIC(%d,%d)) ", c->typmod >> 16, c->typmod & 0xFFFF);
            o += b;
        }
    } else if (c->typmod > 0) {
        snprintf(b, sizeof b, " AS %s(%d)) ", c->type_name, c->typmod);
        o += b;
    } else {
        snprintf(b, sizeof b, " AS %s) ", c->type_name);
        o += b;
    }
}

void expr_const(ExprConst* c, XString& o) {
    const LMVar* v = &c->value;
    if (var_is_null(v)) {
        o += " NULL ";
        return;
    }
    char b[64];
    switch (c->type ? c->type->type_id : 0) {
    case TYPE_BOOL: o += (v->value.u8 & 0xFF) ? "TRUE" : "FALSE"; return;
    case TYPE_I1: put_int(o, v->value.i1); return;
    case TYPE_I2: put_int(o, v->value.i2); return;
    case TYPE_I4: put_int(o, v->value.i4); return;
    case TYPE_I8: put_int(o, v->value.i8); return;
    case TYPE_NUM: {
        char t[DEC_MAX_TEXT + 2];
        numeric2str((const uint8_t*)var_data(v), (int)v->len, t);
        o += t;
        return;
    }
    case TYPE_R4: snprintf(b, sizeof b, "%.8g", (double)v->value.r4); o += b; return;
    case TYPE_R8: snprintf(b, sizeof b, "%.16g", v->value.r8); o += b; return;
    case TYPE_CHAR: put_string(o, var_data(v), v->len); return;
    case TYPE_DATE: case TYPE_DATETIME: {
        bool date = c->type->type_id == TYPE_DATE;
        const char* fmt = date ? "YYYY-MM-DD" : "YYYY-MM-DD HH24:MI:SSSSS";
        tagDateTime tm{};
        if (date) date2tm(v->value.i4, &tm);
        else dt2tm(v->value.i8, &tm);
        char* text = (char*)mc_alloc(curr_mem(), tm2str_room(fmt));
        tm2str(&tm, text, fmt);
        o += date ? "TO_LDATE('" : "TO_DATE('";
        o += text;
        o += "','";
        o += fmt;
        o += "')";
        return;
    }
    case TYPE_TL_Y: case TYPE_TL_Y2M: case TYPE_TL_MON: case TYPE_TL_D: case TYPE_TL_D2H: case TYPE_TL_H:
    case TYPE_TL_D2M: case TYPE_TL_H2M: case TYPE_TL_MI: case TYPE_TL_D2S: case TYPE_TL_H2S: case TYPE_TL_M2S:
    case TYPE_TL_S:
        interval_const(o, c->type->type_id, v);
        return;
    case TYPE_TIME: {
        char text[40];
        time2str(v->value.i4, text);
        o += "'";
        o += text;
        o += "'";
        return;
    }
    default: lm_raise(3, ERR_NOT_SQL); return;
    }
}

// " NUMERIC", with its precision and scale when the modifier holds them;
// the raw and the analysed type texts share it.
void numeric_text(XString& o, int32_t typmod) {
    if (typmod < 1) {
        o += " NUMERIC";
        return;
    }
    char b[40];
    snprintf(b, sizeof b, " NUMERIC(%d,%d)", typmod >> 16, typmod & 0xFFFF);
    o += b;
}

void typenam(Typenam* t, XString& o) {
    char b[200];
    const char* name = t->name ? t->name : "";
    TType* it = !strncasecmp(name, "INTERVAL", 8) ? get_type(name) : nullptr;
    if (it && it->type_id >= TYPE_TL_Y && it->type_id <= TYPE_TL_S) {
        o += " INTERVAL";
        interval_qualifier(o, it->type_id, t->typmod, 8);
    } else if (!strcasecmp(name, "NUMERIC")) {
        numeric_text(o, t->typmod);
    } else if (!strcasecmp(name, "CHAR")) {
        const char* n = t->varying ? "VARCHAR" : name;
        if (t->typmod > 0) snprintf(b, sizeof b, " %s(%d)", n, t->typmod);
        else snprintf(b, sizeof b, " %s", n);
        o += b;
    } else if (t->typmod < 1) {
        o += " ";
        o += name;
    } else if (const char* tz = strstr(name, " WITH TIME ZONE")) {
        snprintf(b, sizeof b, " %.*s(%d) WITH TIME ZONE", (int)(tz - name), name, t->typmod);
        o += b;
    } else {
        snprintf(b, sizeof b, " %s(%d)", name, t->typmod);
        o += b;
    }
    if (t->array_bounds) o += "[]";
}

// ---- raw expressions ----

void oper(OperNode* r, XString& o) {
    switch (r->kind) {
    case OPER_AND: o += "("; print(r->left, o); o += ") AND ("; print(r->right, o); o += ")"; return;
    case OPER_OR: print(r->left, o); o += " OR "; print(r->right, o); return;
    case OPER_NOT: o += "NOT ("; print(r->right, o); o += ")"; return;
    case OPER_IS_NULL: print(r->left, o); o += " IS NULL "; return;
    case OPER_NOT_NULL: print(r->left, o); o += " IS NOT NULL "; return;
    case OPER_OP: break;
    default: return;
    }
    if (r->call_syntax) {
        put(o, r->op);
        o += "(";
        print(r->left, o);
        o += ", ";
        print(r->right, o);
        if (r->escape) {
            o += ", ";
            print(r->escape, o);
            o += " ";
        }
        o += ") ";
        return;
    }
    if (r->left) {
        o += "(";
        print(r->left, o);
        o += ") ";
    }
    if (r->outer == 3) o += "(+)";
    if (!strcasecmp(r->op, "NOTLIKE")) o += "NOT LIKE";
    else if (!strcasecmp(r->op, "NOTILIKE")) o += "NOT ILIKE";
    else o += r->op;
    o += " (";
    print(r->right, o);
    o += ")";
    if (r->outer == 1) o += "(+)";
    if (r->escape && (!strcasecmp(r->op, "LIKE") || !strcasecmp(r->op, "NOTLIKE"))) {
        o += " ESCAPE ";
        print(r->escape, o);
        o += " ";
    }
}

void sort_items(XString& o, List* l) { list(o, l, ","); }

// While set, names bound to procedural variables print as placeholders.
thread_local bool print_binds = false;

static void ident_parts(Ident* from, XString& o);

void ident(Ident* id, XString& o) {
    // A marker (:NEW.ID of a trigger body) the analyser took as a
    // procedural variable is one too; a marker's own number is positive.
    if (print_binds && (id->kind == IDENT_NAME || id->kind == IDENT_PLACEHOLDER) && id->number < 0) {
        o += ":";
        put_int(o, -id->number);
        // A collection bound whole: the parts its statement reads per row.
        if (id->bind_prefix) {
            Ident* rest = id;
            for (int i = 0; i < id->bind_prefix && rest; i++) rest = rest->next;
            // ":1.M" would read as the number 1. and a name.
            if (rest && rest->kind != IDENT_CALL) o += " ";
            ident_parts(rest, o);
        }
        return;
    }
    if (id->kind == IDENT_PLACEHOLDER) {
        o += ":";
        if (id->name) {
            quoted(o, id->name);
            for (Ident* p = id->next; p && p->name && p->kind != IDENT_CALL; p = p->next) {
                o += ".";
                quoted(o, p->name);
            }
        } else {
            put_int(o, id->number);
        }
        return;
    }
    if (id->name && !strcasecmp(id->name, "GROUP_CONCAT")) {
        o += id->name;
        for (Ident* p = id->next; p; p = p->next) {
            if (!p->args && p->kind != IDENT_CALL) continue;
            o += "(";
            if (p->distinct) o += "DISTINCT ";
            if (p->star) {
                o += "*";
            } else if (p->args) {
                // The grammar wraps the written list in CONCAT(...): the list
                // is written back as it was.
                auto* first = (Node*)p->args->datum.ptr;
                auto* cc = first && nodeTag(first) == T_Ident ? (Ident*)first : nullptr;
                if (cc && cc->name && !strcasecmp(cc->name, "CONCAT") && cc->next && cc->next->kind == IDENT_CALL &&
                    !cc->next->next)
                    list(o, cc->next->args);
                else
                    print(first, o);
                if (p->order) {
                    o += " ORDER BY ";
                    sort_items(o, p->order);
                }
                if (p->args->next) {
                    o += " SEPARATOR ";
                    print((Node*)p->args->next->datum.ptr, o);
                }
            }
            o += ")";
        }
        return;
    }
    if (id->name) quoted(o, id->name);
    ident_parts(id->next, o);
}

// The parts of a name chain from p on: .name, (arguments).
static void ident_parts(Ident* from, XString& o) {
    for (Ident* p = from; p; p = p->next) {
        if (p->name && p->kind != IDENT_CALL) {
            o += ".";
            quoted(o, p->name);
        } else if (p->args || p->kind == IDENT_CALL) {
            o += "(";
            if (p->distinct) o += "DISTINCT ";
            if (p->star) o += "*";
            else list(o, p->args);
            o += ")";
            if (p->order) {
                o += " WITHIN GROUP (ORDER BY ";
                sort_items(o, p->order);
                o += ")";
            }
        }
    }
}

void window(WindowExpr* w, XString& o) {
    print((Node*)w->func, o);
    o += " OVER(";
    if (w->partition) {
        o += " PARTITION BY ";
        for (List* c = w->partition; c; c = c->next) {
            print((Node*)c->datum.ptr, o);
            o += c->next ? "," : " ";
        }
    }
    if (w->order) {
        o += " ORDER BY ";
        for (List* c = w->order; c; c = c->next) {
            print((Node*)c->datum.ptr, o);
            o += c->next ? "," : " ";
        }
    }
    int32_t f = w->flags;
    if (!f) {
        o += ")";
        return;
    }
    bool rows = f & WIN_ROWS;
    if (rows) o += " ROWS BETWEEN ";
    else if (f & WIN_RANGE) o += " RANGE BETWEEN ";
    auto bound = [&](int32_t off, Node* e) {
        if (rows && !(off == 0 && e)) put_int(o, off);
        else print(e, o);
    };
    if (f & WIN_S_UNB_PREC) o += " UNBOUNDED PRECEDING AND ";
    else if (f & WIN_S_UNB_FOLL) o += " UNBOUNDED FOLLOWING AND ";
    else if (f & WIN_S_CURRENT) o += " CURRENT ROW AND ";
    else if (f & WIN_S_PREC) { bound(w->start_offset, w->start_expr); o += " PRECEDING AND "; }
    else if (f & WIN_S_FOLL) { bound(w->start_offset, w->start_expr); o += " FOLLOWING AND "; }
    if (f & WIN_E_UNB_PREC) o += " UNBOUNDED PRECEDING";
    else if (f & WIN_E_UNB_FOLL) o += " UNBOUNDED FOLLOWING";
    else if (f & WIN_E_CURRENT) o += " CURRENT ROW";
    else if (f & WIN_E_PREC) { bound(w->end_offset, w->end_expr); o += " PRECEDING"; }
    else if (f & WIN_E_FOLL) { bound(w->end_offset, w->end_expr); o += " FOLLOWING"; }
    o += ")";
}

void raw_sublink(SubLinkNode* s, XString& o) {
    switch (s->kind) {
    case SUBLINK_EXISTS: o += " EXISTS ("; print((Node*)s->query, o); o += ")"; return;
    case SUBLINK_NOT_EXISTS: o += " NOT EXISTS ("; print((Node*)s->query, o); o += ")"; return;
    case SUBLINK_EXPR: o += "("; print((Node*)s->query, o); o += ")"; return;
    case SUBLINK_UNIQUE: o += " UNIQUE ("; print((Node*)s->query, o); o += ")"; return;
    default: break;
    }
    if (s->lefts) {
        o += "(";
        list(o, s->lefts);
        o += ") ";
    }
    put(o, s->op);
    o += s->kind == SUBLINK_ALL ? " ALL(" : s->kind == SUBLINK_ANY ? " ANY (" : " (";
    print((Node*)s->query, o);
    o += ")";
}

// A full-text pattern: '&' and '|' and '^' join two operands, '[' brackets
// one, 't' is a word.
void text_pattern(TextPattern* t, XString& o) {
    switch (t->op) {
    case '&':
    case '|':
    case '^': {
        o += "(";
        print((Node*)t->left, o);
        char sep[2] = {t->op == '&' ? ',' : (char)t->op, 0};
        o += sep;
        print((Node*)t->right, o);
        o += ")";
        return;
    }
    case '[': o += "["; print((Node*)t->left, o); o += "]"; return;
    case 't': put(o, (const char*)t->left); return;
    default: return;
    }
}

// ---- raw queries ----

void alias_cols(XString& o, AliasNode* a, bool quote) {
    if (!a || !a->names) return;
    o += "(";
    name_list(o, a->names, quote);
    o += ")";
}

void select_stmt(SelectStmt* s, XString& o, bool verbose = false) {
    // SELECT ... INTO a new table is its CREATE TABLE ... AS over the whole
    // query, the WITH list included.
    if (s->into_table && !verbose) {
        o += "CREATE ";
        if (s->into_temp == 1) o += "TEMP ";
        else if (s->into_temp == 2) o += "GLOBAL TEMP ";
        o += "TABLE ";
        stored(o, s->into_table);
        o += " AS ";
    }
    if (s->with_list) {
        o += "WITH ";
        for (List* c = s->with_list; c; c = c->next) {
            auto* n = (Node*)c->datum.ptr;
            if (nodeTag(n) != T_SubqryNode) continue;
            auto* d = (SubqryNode*)n;
            quoted(o, d->alias ? d->alias->name : nullptr);
            alias_cols(o, d->alias, true);
            o += " AS (";
            print((Node*)d->query, o);
            o += c->next ? "),\r\n" : ")\r\n";
        }
    }
    if (s->op == SETOP_NONE) {
        o += s->distinct ? " SELECT DISTINCT\r\n" : " SELECT\r\n";
        if (s->hint && !verbose) {
            o += "/*+";
            o += s->hint;
            o += "*/\r\n";
        }
        list(o, s->targets, ",\r\n");
        if (s->from) {
            o += "\r\nFROM\r\n";
            list(o, s->from, ",\r\n");
        }
        if (s->where) {
            o += "\r\nWHERE ";
            print(s->where, o);
        }
        if (s->connect_by) {
            auto connect = [&] {
                o += "\r\nCONNECT BY ";
                if (s->nocycle) o += "NOCYCLE ";
                print(s->connect_by, o);
            };
            if (!s->start_first) {
                connect();
                if (s->start_with) {
                    o += "\r\nSTART WITH ";
                    print(s->start_with, o);
                }
            } else {
                o += "\r\nSTART WITH ";
                print(s->start_with, o);
                connect();
            }
            if (s->keep) {
                o += "\r\nKEEP ";
                print(s->keep, o);
            }
        }
        if (s->group) {
            o += "\r\nGROUP BY ";
            list(o, s->group);
        }
        if (s->having) {
            o += "\r\nHAVING ";
            print(s->having, o);
        }
        if (s->order) {
            o += "\r\nORDER BY ";
            list(o, s->order);
        }
        if (s->for_snapshot && !verbose) {
            o += "\r\nFOR SNAPSHOT OF ";
            put_int(o, s->snap_of);
            o += "\r\nAFTER ";
            put_int(o, s->snap_after);
            o += "\r\nSTART AT ";
            put_int(o, s->snap_start);
        }
    } else {
        o += "(";
        print((Node*)s->left, o);
        o += ")";
        if (s->op == SETOP_UNION) o += "\r\nUNION ";
        else if (s->op == SETOP_INTERSECT) o += "\r\nINTERSECT ";
        else if (s->op == SETOP_EXCEPT) o += "\r\nEXCEPT ";
        if (s->all) o += " ALL ";
        if (s->corresponding) {
            o += " CORRESPONDING ";
            if (s->corresponding->datum.ptr) {
                o += " BY ";
                name_list(o, s->corresponding, true);
                o += " ";
            }
        }
        o += "\r\n(";
        print((Node*)s->right, o);
        o += ")";
        if (s->order) {
            o += "\r\nORDER BY ";
            list(o, s->order);
        }
    }
    auto limit = [&](const char* word, Node* n) {
        if (!n) return;
        o += word;
        if (nodeTag(n) == T_Integer) put_int(o, ((Value*)n)->val.ival);
        else print(n, o);
    };
    limit("\r\nLIMIT ", s->limit);
    limit("\r\nOFFSET ", s->offset);
    bool first_named = true;
    for (List* c = verbose ? nullptr : s->for_update; c; c = c->next) {
        o += " ";
        auto* name = (const char*)c->datum.ptr;
        if (!name) {
            o += " FOR UPDATE";
            continue;
        }
        o += first_named ? "FOR UPDATE OF " : ",";
        first_named = false;
        char part[128];
        const char* p = name;
        int32_t n = 0;
        while (true) {
            const char* dot = strchr(p, '.');
            size_t len = dot ? (size_t)(dot - p) : strlen(p);
            if (++n > 3) lm_raise(3, 279, name);
            if (len >= 128) lm_raise(3, 305, 128);
            memcpy(part, p, len);
            part[len] = 0;
            if (n > 1) o += ".";
            quoted(o, part);
            if (!dot) break;
            p = dot + 1;
        }
    }
    if (s->parallel > 1) {
        o += " PARALLEL ";
        put_int(o, s->parallel);
    }
}

void tab_node(TabNode* t, XString& o) {
    bool xmltable = false;
    if (!t->table_expr) {
        quoted(o, t->name);
        print((Node*)t->clip, o);
        if (t->link) {
            o += "@";
            quoted(o, t->link);
        }
    } else if (nodeTag(t->table_expr) == T_Ident && ((Ident*)t->table_expr)->name &&
               name_eq(((Ident*)t->table_expr)->name, "XMLTABLE")) {
        xmltable = true;
        auto* id = (Ident*)t->table_expr;
        Ident* call = id->next;
        List* args = call ? call->args : nullptr;
        // The grammar's call holds (column count + 2, row, document, then
        // each column's path and type name); the columns themselves are the
        // call's column list, whose type nodes keep length and scale.
        List* row = args ? args->next : nullptr;
        List* doc = row ? row->next : nullptr;
        o += " XMLTABLE(";
        print(row ? (Node*)row->datum.ptr : nullptr, o);
        o += " PASSING ";
        print(doc ? (Node*)doc->datum.ptr : nullptr, o);
        o += " COLUMNS ";
        auto* cols = call && call->aux ? (AliasNode*)call->aux : nullptr;
        for (List* c = cols ? cols->names : nullptr; c; c = c->next) {
            auto* col = (XmlTableColumn*)c->datum.ptr;
            if (c != cols->names) o += ",";
            quoted(o, col->name);
            if (col->type) typenam(col->type, o);
            o += " PATH ";
            print(col->path, o);
        }
        o += ") ";
    } else {
        o += " TABLE(";
        print(t->table_expr, o);
        o += ") ";
    }
    if (t->alias) {
        o += " AS ";
        quoted(o, t->alias->name);
        if (!xmltable) alias_cols(o, t->alias, true);
    }
}

void join_node(JoinNode* j, XString& o) {
    o += "(";
    print(j->left, o);
    if (j->natural) o += " NATURAL ";
    switch (j->jointype) {
    case JOIN_INNER: o += (j->on || j->natural || j->using_list) ? " INNER JOIN " : " CROSS JOIN "; break;
    case JOIN_LEFT: o += " LEFT JOIN "; break;
    case JOIN_FULL: o += " FULL JOIN "; break;
    case JOIN_RIGHT: o += " RIGHT JOIN "; break;
    case JOIN_UNION: o += " UNION JOIN "; break;
    default: break;
    }
    print(j->right, o);
    if (j->using_list && !j->natural) {
        o += " USING (";
        name_list(o, j->using_list, false);
        o += ")";
    } else if (j->on) {
        o += " ON ";
        print(j->on, o);
    }
    o += ")";
    if (j->alias) {
        o += " AS ";
        stored(o, j->alias->name);
        alias_cols(o, j->alias, false);
    }
}


// ---- raw statements ----

void value_row(XString& o, List* row) {
    o += "(";
    for (List* c = row; c; c = c->next) {
        if (c != row) o += ",";
        if (c->datum.ptr) print((Node*)c->datum.ptr, o);
        else o += "DEFAULT";
    }
    o += ")";
}

void set_items(XString& o, List* items) {
    for (List* c = items; c; c = c->next) {
        auto* u = (UpdateTargetNode*)c->datum.ptr;
        if (c != items) o += ",";
        print(u->target, o);
        o += "=";
        if (u->value) print(u->value, o);
        else o += "DEFAULT";
    }
}

void insert_stmt(InsertStmt* s, XString& o) {
    if (s->stmt_opts & 0x100) o += " REPLACE INTO ";
    else if (s->stmt_opts & 0x200) o += " INSERT IGNORE INTO ";
    else o += " INSERT INTO ";
    print(s->relation, o);
    if (s->cols) {
        o += "(";
        list(o, s->cols);
        o += ")";
    }
    if (s->values) {
        o += " VALUES ";
        for (List* r = s->values; r; r = r->next) {
            if (r != s->values) o += ",";
            value_row(o, (List*)r->datum.ptr);
        }
    } else if (s->query) {
        o += " (";
        print((Node*)s->query, o);
        o += ")";
    } else {
        o += " DEFAULT VALUES ";
    }
    if (s->returning) {
        o += " RETURNING ";
        list(o, s->returning);
    }
}

void into_targets(XString& o, List* targets, bool when) {
    for (List* c = targets; c; c = c->next) {
        auto* t = (InsertStmt*)c->datum.ptr;
        o += "INTO ";
        print(t->relation, o);
        if (t->cols) {
            o += "(";
            list(o, t->cols);
            o += when ? ") " : ")";
        }
        if (t->values) {
            o += " VALUES(";
            list(o, t->values);
            o += ") ";
        }
    }
}

void insert_multi(InsertMultiTabStmt* s, XString& o) {
    o += "INSERT ";
    if (s->kind == 0) o += "FIRST ";
    else if (s->kind == 1) o += "ALL ";
    for (List* c = s->whens; c; c = c->next) {
        auto* w = (InsertWhenClause*)c->datum.ptr;
        if (w->cond) {
            o += "WHEN ";
            print(w->cond, o);
            o += " THEN ";
        }
        into_targets(o, w->targets, true);
    }
    if (s->else_list) {
        o += "ELSE ";
        into_targets(o, s->else_list, false);
    }
    print((Node*)s->query, o);
    o += ";";
}

void merge_stmt(MergeIntoStmt* m, XString& o) {
    o += " MERGE INTO  ";
    print(m->target, o);
    o += " USING\r\n";
    for (List* c = m->query ? m->query->from : nullptr; c; c = c->next) {
        auto* j = (JoinNode*)c->datum.ptr;
        if (nodeTag(j) != T_JoinNode) continue;
        print(j->right, o);
        o += " ON (";
        print(j->on, o);
        o += " ) ";
        if (j->alias) {
            o += " AS ";
            stored(o, j->alias->name);
            alias_cols(o, j->alias, false);
        }
    }
    if (m->update) {
        o += "\r\nWHEN MATCHED THEN UPDATE SET ";
        set_items(o, m->update->set_list);
        if (m->update_where) {
            o += " WHERE ";
            print(m->update_where, o);
        }
    }
    if (m->insert) {
        o += "\r\nWHEN NOT MATCHED THEN INSERT ";
        if (m->insert->cols) {
            o += "(";
            list(o, m->insert->cols);
            o += ")";
        }
        if (m->insert->values) {
            o += " VALUES ";
            for (List* r = m->insert->values; r; r = r->next) {
                if (r != m->insert->values) o += ",";
                value_row(o, (List*)r->datum.ptr);
            }
        }
        if (m->insert_where) {
            o += " WHERE ";
            print(m->insert_where, o);
        }
    }
    if (m->stmt_opts & 0x2) o += " WITH NO UNDO";
}

void delete_stmt(DeleteStmt* d, XString& o) {
    o += " DELETE ";
    print(d->target, o);
    if (d->from) {
        o += " FROM ";
        list(o, d->from);
    }
    if (d->where) {
        o += " WHERE ";
        print(d->where, o);
    }
    if (d->cursor) {
        o += " WHERE CURRENT OF ";
        stored(o, d->cursor);
    }
    if (d->returning) {
        o += " RETURNING ";
        list(o, d->returning);
    }
    if (d->stmt_opts & 0x2) o += " WITH NO UNDO";
}

void update_stmt(UpdateStmt* u, XString& o) {
    o += " UPDATE ";
    if (u->targets) list(o, u->targets);
    else print(u->relation, o);
    o += " SET ";
    if (u->row_source) {
        o += " ( ";
        for (List* c = u->set_list; c; c = c->next) {
            if (c != u->set_list) o += ",";
            print(((UpdateTargetNode*)c->datum.ptr)->target, o);
        }
        o += " ) =(";
        print((Node*)u->row_source, o);
        o += ")";
    } else {
        set_items(o, u->set_list);
    }
    if (u->from) {
        o += " FROM ";
        list(o, u->from);
    }
    if (u->where) {
        o += " WHERE ";
        print(u->where, o);
    }
    if (u->cursor) {
        o += " WHERE CURRENT OF ";
        stored(o, u->cursor);
    }
    if (u->returning) {
        o += " RETURNING ";
        list(o, u->returning);
    }
    if (u->stmt_opts & 0x2) o += " WITH NO UNDO";
}

void view_stmt(ViewStmt* v, XString& o) {
    o += "CREATE ";
    if (v->mode & 0x1) o += "OR REPLACE ";
    if (v->mode & 0x2) o += "FORCE ";
    o += "VIEW ";
    quoted(o, v->name);
    if (v->cols) {
        o += "(";
        list(o, v->cols);
        o += ")";
    }
    o += "\r\nAS\r\n";
    print((Node*)v->query, o);
    if (v->option == 1) o += "\r\nWITH READ ONLY";
    else if (v->option == 2) o += "\r\nWITH CHECK OPTION";
}

void execute_stmt(ExecuteStmt* e, XString& o) {
    o += "EXECUTE ";
    if (e->call) print((Node*)e->call, o);
    else print(e->sql, o);
    o += " ";
    list(o, e->using_list);
}

// ---- analysed queries and expressions ----

void relation(Relation* r, XString& o);

void rel_cols(Relation* r, XString& o) {
    o += "(";
    for (int32_t i = 0; i < r->col_num; i++) {
        const char* n = r->cols[i]->alias ? r->cols[i]->alias : r->cols[i]->name;
        if (!n) break;
        if (i) o += ",";
        quoted(o, n);
    }
    o += ")";
}

void relation(Relation* r, XString& o) {
    if (!r) return;
    switch ((int32_t)r->tag) {
    case 202:
        quoted(o, r->name);
        if (r->alias && !name_eq(r->alias, r->name)) {
            o += " AS ";
            quoted(o, r->alias);
        }
        return;
    case 203:
        o += "(";
        relation(r->left, o);
        switch (r->kind) {
        case JOIN_INNER: o += " INNER JOIN "; break;
        case JOIN_LEFT: o += " LEFT JOIN "; break;
        case JOIN_FULL: o += " FULL JOIN "; break;
        case JOIN_RIGHT: o += " RIGHT JOIN "; break;
        default: break;
        }
        relation(r->right, o);
        if (r->join_cond) {
            o += " ON ";
            print((Node*)r->join_cond, o);
        }
        o += ")";
        if (r->alias && r->alias[0] != '?') {
            o += " AS ";
            quoted(o, r->alias);
            rel_cols(r, o);
        }
        return;
    case 204:
        o += "(";
        print((Node*)r->subq, o);
        o += ")";
        if (r->alias && r->alias[0] != '<') {
            o += "as ";
            quoted(o, r->alias);
            rel_cols(r, o);
        }
        return;
    default: return;
    }
}

void query(Query* q, XString& o) {
    if (q->setop) {
        Relation* s = q->setop;
        o += "(";
        relation(s->left, o);
        static const char* const words[] = {"", ")UNION(", ")INTERSECT(", ")EXCEPT("};
        static const char* const all_words[] = {"", ")UNION ALL(", ")INTERSECT ALL(", ")EXCEPT ALL("};
        if (s->kind >= 1 && s->kind <= 3) o += s->set_all ? all_words[s->kind] : words[s->kind];
        relation(s->right, o);
        o += ")";
        return;
    }
    if (q->command != CMD_SELECT) return;
    o += "SELECT ";
    if (q->distinct) o += " DISTINCT ";
    list(o, q->targets);
    if (q->from) {
        o += " FROM ";
        for (List* c = q->from; c; c = c->next) {
            if (c != q->from) o += ",";
            relation((Relation*)c->datum.ptr, o);
        }
    }
    if (q->where) {
        o += " WHERE ";
        print((Node*)q->where, o);
    }
    if (q->group_keys) {
        o += " GROUP BY ";
        list(o, q->group_keys);
    }
    if (q->having) {
        o += " HAVING ";
        print((Node*)q->having, o);
    }
    if (q->sort_items && !q->distinct) {
        o += " ORDER BY ";
        list(o, q->sort_items);
    }
}

void field_ref(ExprField* f, XString& o) {
    if (f->rel_name && f->rel_name[0]) {
        stored(o, f->rel_name);
        o += ".";
    }
    stored(o, get_expr_name(f, true));
}

void expr_sublink(ExprSubLink* s, XString& o) {
    switch (s->kind) {
    case SUBLINK_EXISTS: o += " EXISTS ("; query(s->subq, o); o += ")"; return;
    case SUBLINK_NOT_EXISTS: o += " NOT EXISTS ("; query(s->subq, o); o += ")"; return;
    case SUBLINK_EXPR:
        o += "(";
        query(s->subq, o);
        o += ")";
        if (s->name && s->name[0] != '<') {
            o += " AS ";
            quoted(o, s->name);
        }
        return;
    default: break;
    }
    o += "(";
    list(o, s->operands);
    o += ") ";
    static const char* const cmps[] = {"", "=", ">", "<", ">=", "<=", "<>"};
    if (s->cmp >= 1 && s->cmp <= 6) o += cmps[s->cmp];
    o += s->kind == SUBLINK_ALL ? " ALL(" : s->kind == SUBLINK_ANY ? " ANY (" : " (";
    query(s->subq, o);
    o += ")";
}

// "arg [NOT] IN (v, ...)" and "(a, ...) [NOT] IN ((v, ...), ...)": the same
// text for the parsed and the analysed forms of both lists.
void in_list(XString& o, Node* arg, bool is_not, List* values) {
    print(arg, o);
    o += is_not ? " NOT IN (" : " IN (";
    list(o, values);
    o += ")";
}

void row_in_list(XString& o, List* row, bool is_not, List* rows) {
    o += "(";
    list(o, row);
    o += ") ";
    o += is_not ? " NOT IN (" : " IN (";
    for (List* c = rows; c; c = c->next) {
        if (c != rows) o += ",";
        o += "(";
        list(o, (List*)c->datum.ptr);
        o += ")";
    }
    o += ")";
}

void print_main(Node* n, XString& o) {
    if (!n) return;
    switch ((int32_t)nodeTag(n)) {
    // raw expressions
    case 105: oper((OperNode*)n, o); return;
    case 106: o += "PRIOR "; print(((PriorNode*)n)->arg, o); return;
    case 107: {
        auto* a = (AliasNode*)n;
        if (a->name && a->name[0]) {
            if (!strcmp(a->name, "*")) o += "*";
            else {
                quoted(o, a->name);
                o += ".";
            }
        }
        if (a->names) {
            auto* first = (const char*)a->names->datum.ptr;
            if (!strcmp(first, "*")) o += "*";
            else quoted(o, first);
        }
        return;
    }
    case 108: raw_const((ConstNode*)n, o); return;
    case 109: ident((Ident*)n, o); return;
    case 111: {
        auto* a = (IdentArray*)n;
        if (a->name) quoted(o, a->name);
        for (IdentArray* p = a; p; p = p->next_sub) {
            o += "[";
            list(o, p->args, "");
            o += "]";
        }
        return;
    }
    case 113: {
        auto* x = (InListNode*)n;
        in_list(o, x->arg, x->is_not, x->values);
        return;
    }
    case 114: {
        auto* x = (RowInListNode*)n;
        row_in_list(o, x->row, x->is_not, x->rows);
        return;
    }
    case 115: o += " COALESCE ("; list(o, ((ArgsNode*)n)->args); o += ")"; return;
    case 116: o += " LEAST ("; list(o, ((ArgsNode*)n)->args); o += ")"; return;
    case 117: o += " GREATEST ("; list(o, ((ArgsNode*)n)->args); o += ")"; return;
    case 118: {
        auto* x = (XmlCastNode*)n;
        o += "XMLCAST(";
        print(x->arg, o);
        o += " AS";
        print((Node*)x->type, o);
        o += ")";
        return;
    }
    case 119: window((WindowExpr*)n, o); return;
    case 122: {
        auto* x = (TypeCastNode*)n;
        o += "CAST(";
        print(x->arg, o);
        o += " AS";
        print((Node*)x->type, o);
        o += ")";
        return;
    }
    case 123: raw_sublink((SubLinkNode*)n, o); return;
    case 124: {
        auto* x = (CaseNode*)n;
        o += " CASE ";
        print(x->arg, o);
        list(o, x->whens, "");
        if (x->def) {
            o += " ELSE ";
            print(x->def, o);
        }
        o += " END ";
        return;
    }
    case 125: o += "ARRAY["; list(o, ((ArrayExpr*)n)->elements); o += "]"; return;
    case 126: {
        auto* w = (WhenClause*)n;
        o += " WHEN ";
        print(w->cond, o);
        o += " THEN ";
        print(w->result, o);
        return;
    }
    case 128: {
        auto* x = (NvlNode*)n;
        if (x->if_not_null) {
            o += " NVL2(";
            print(x->arg, o);
            o += ",";
            print(x->if_not_null, o);
        } else {
            o += x->ifnull ? " IFNULL(" : " NVL(";
            print(x->arg, o);
        }
        o += ",";
        print(x->if_null, o);
        o += ")";
        return;
    }
    case 129: {
        auto* x = (IfExprNode*)n;
        o += " IF(";
        print(x->cond, o);
        o += ",";
        print(x->then_val, o);
        o += ",";
        print(x->else_val, o);
        o += ")";
        return;
    }
    case 132: {
        auto* x = (BetweenNode*)n;
        print(x->arg, o);
        o += x->is_not ? " NOT BETWEEN " : " BETWEEN ";
        print(x->low, o);
        o += " AND ";
        print(x->high, o);
        return;
    }
    case 137: {
        auto* x = (MemberOfExpr*)n;
        print(x->value, o);
        o += " MEMBER OF(";
        print(x->collection, o);
        o += ")";
        return;
    }
    case 138: o += "JSON_ARRAYAGG("; print(((JsonArrayAggExpr*)n)->arg, o); o += ")"; return;
    case 139: {
        auto* x = (JsonObjectAggExpr*)n;
        o += "JSON_OBJECTAGG(";
        print(x->key, o);
        o += ",";
        print(x->value, o);
        o += ")";
        return;
    }
    case 907: {
        auto* x = (BoolTestNode*)n;
        print(x->arg, o);
        static const char* const tests[] = {" IS TRUE ", " IS NOT TRUE ", " IS FALSE ", " IS NOT FALSE ",
                                            " IS UNKNOWN ", " IS NOT UNKNOWN "};
        if (x->test >= 0 && x->test <= 5) o += tests[x->test];
        return;
    }
    case 952: o += "@"; put(o, ((VariableItem*)n)->name); return;
    case 130: text_pattern((TextPattern*)n, o); return;
    case 131: {
        auto* x = (ParamNode*)n;
        if (x->kind == 0) {
            o += "?";
        } else {
            o += ":";
            if (x->name)
                o += x->name;
            else
                put_int(o, x->number);
        }
        return;
    }
    case 716: typenam((Typenam*)n, o); return;
    // raw queries
    case 100: tab_node((TabNode*)n, o); return;
    case 101: join_node((JoinNode*)n, o); return;
    case 102: {
        auto* d = (SubqryNode*)n;
        o += "(";
        print((Node*)d->query, o);
        o += ")";
        if (d->alias) {
            o += " AS ";
            quoted(o, d->alias->name);
            alias_cols(o, d->alias, true);
        }
        return;
    }
    case 103: {
        auto* s = (SortByNode*)n;
        print(s->expr, o);
        if (s->op && !strcmp(s->op, ">")) o += " DESC ";
        if (s->nulls == 1) o += " NULLS FIRST";
        else if (s->nulls == 2) o += " NULLS LAST";
        return;
    }
    case 104: {
        auto* g = (GroupingNode*)n;
        static const char* const kinds[] = {"", "ROLLUP", "CUBE", "GROUPING SETS"};
        if (g->kind >= 1 && g->kind <= 3) o += kinds[g->kind];
        o += "(";
        list(o, g->items);
        o += ")";
        return;
    }
    case 120: {
        auto* t = (TargetElNode*)n;
        print((Node*)t->value, o);
        if (t->alias) {
            o += " AS ";
            quoted(o, (const char*)t->alias);
        }
        return;
    }
    case 214: {
        auto* p = (PartiClip*)n;
        o += p->kind == 0 ? " PARTITION (" : " SUBPARTITION (";
        name_list(o, p->names, false);
        o += ")";
        return;
    }
    case 409: select_stmt((SelectStmt*)n, o); return;
    case 404: insert_stmt((InsertStmt*)n, o); return;
    case 405: insert_multi((InsertMultiTabStmt*)n, o); return;
    case 406: merge_stmt((MergeIntoStmt*)n, o); return;
    case 407: delete_stmt((DeleteStmt*)n, o); return;
    case 408: update_stmt((UpdateStmt*)n, o); return;
    case 444: view_stmt((ViewStmt*)n, o); return;
    case 737: execute_stmt((ExecuteStmt*)n, o); return;
    // analysed
    case 200: query((Query*)n, o); return;
    case 202: case 203: case 204: relation((Relation*)n, o); return;
    case 209: {
        auto* u = (UpdateItem*)n;
        print((Node*)u->col, o);
        o += "=";
        print((Node*)u->value, o);
        return;
    }
    case 210: print((Node*)((AggrItem*)n)->arg, o); return;
    case 211: print((Node*)((SortItem*)n)->expr, o); return;
    case 216: print((Node*)((ExprUnary*)n)->arg, o); return;
    case 221: field_ref((ExprField*)n, o); return;
    case 223: expr_const((ExprConst*)n, o); return;
    case 227: {
        auto* f = (ExprFunc*)n;
        quoted(o, f->fname);
        o += "(";
        list(o, f->args);
        o += ")";
        return;
    }
    case 228: {
        auto* x = (ExprOp*)n;
        if (x->left) {
            o += "(";
            print((Node*)x->left, o);
            o += ")";
        }
        put(o, x->oname);
        o += "(";
        print((Node*)x->right, o);
        o += ")";
        return;
    }
    case 229: {
        auto* x = (ExprBetween*)n;
        o += "(";
        print((Node*)x->a2, o);
        o += ")>=(";
        print((Node*)x->a1, o);
        o += ") AND (";
        print((Node*)x->a2, o);
        o += ")<=(";
        print((Node*)x->a3, o);
        o += ")";
        return;
    }
    case 230: case 231: {
        auto* x = (ExprOp*)n;
        o += "(";
        print((Node*)x->left, o);
        o += n->type == T_ExprAnd ? " ) AND (" : ")OR(";
        print((Node*)x->right, o);
        o += ")";
        return;
    }
    case 232: o += " NOT("; print((Node*)((ExprOp*)n)->right, o); o += ")"; return;
    case 233: case 234: {
        auto* x = (ExprOp*)n;
        o += n->type == 233 ? "MAX(" : "MIN(";
        print((Node*)x->left, o);
        o += ",";
        print((Node*)x->right, o);
        o += ")";
        return;
    }
    case 238: {
        auto* r = (AggrRef*)n;
        put(o, r->item && r->item->aggre ? r->item->aggre->name : "");
        o += "(";
        if (r->item) print((Node*)r->item->arg, o);
        o += ") ";
        if (r->name) {
            o += " AS ";
            stored(o, r->name);
        }
        return;
    }
    case 239: expr_sublink((ExprSubLink*)n, o); return;
    case 240: {
        auto* x = (ExprCase*)n;
        o += " CASE ";
        list(o, x->whens, "");
        if (x->else_expr) {
            o += " ELSE ";
            print((Node*)x->else_expr, o);
        }
        o += " END ";
        return;
    }
    case 241: {
        auto* w = (ExprWhen*)n;
        o += " WHEN ";
        print((Node*)w->cond, o);
        o += " THEN ";
        print((Node*)w->result, o);
        return;
    }
    case 244: {
        auto* x = (ExprNvl*)n;
        if (x->if_not_null) {
            o += " NVL2( ";
            print((Node*)x->arg, o);
            o += ",";
            print((Node*)x->if_not_null, o);
        } else {
            o += x->ifnull ? " IFNULL( " : " NVL( ";
            print((Node*)x->arg, o);
        }
        o += ",";
        print((Node*)x->if_null, o);
        o += ")";
        return;
    }
    case 245: {
        auto* x = (ExprIf*)n;
        o += " IF( ";
        print((Node*)x->cond, o);
        o += ",";
        print((Node*)x->then_expr, o);
        o += ",";
        print((Node*)x->else_expr, o);
        o += ")";
        return;
    }
    case 247: print((Node*)((ExprUnary*)n)->arg, o); o += " IS NULL "; return;
    case 248: print((Node*)((ExprUnary*)n)->arg, o); o += " IS NOT NULL "; return;
    case 249: o += " PRIOR "; print((Node*)((ExprUnary*)n)->arg, o); return;
    case 257: {
        auto* a = (ExprArray*)n;
        TType* t = get_type((TypeID)a->array_type);
        o += "'{";
        list(o, a->elems);
        o += "}'::";
        put(o, t ? t->name : nullptr);
        return;
    }
    case 260: {
        auto* x = (ExprIn*)n;
        print((Node*)x->arg, o);
        o += x->is_not ? " NOT IN (" : " IN (";
        list(o, x->values);
        o += ") ";
        return;
    }
    case 262: o += "GROUPING("; list(o, ((ExprGrouping*)n)->args); o += ")"; return;
    case 263: o += "GROUPING_ID("; list(o, ((ExprGrouping*)n)->args); o += ")"; return;
    default: return;
    }
}

// ---- the verbose printer of plan listings ----
//
// verb_node2str writes its own set of kinds; many of them as the main
// printer writes them, calling the main printer's routine for the kind.
// Those routines print their children through print(), which sends them
// back to the verbose dispatch while a verbose print is under way (the
// thread's verb_state), so a child is always written by the printer that
// the walk began with.

struct VerbState {
    XVector<VerbScan>* scans;
    int* no;
};
thread_local VerbState* verb_state = nullptr;

// Sets (or clears) the thread's printer for the time of one call.
struct VerbGuard {
    VerbState* saved;
    explicit VerbGuard(VerbState* s) : saved(verb_state) { verb_state = s; }
    ~VerbGuard() { verb_state = saved; }
};

void verb_print(Node* n, XString& o);

bool name_is(const char* a, const char* b) { return a && !strcasecmp(a, b); }

// The type text of casts and type names: opened by one blank.
void append_type_define(XString& o, const char* name, int32_t typmod) {
    if (!name) return;
    char b[200];
    if (name_is(name, "NUMERIC")) {
        numeric_text(o, typmod);
        return;
    }
    if (!strncasecmp(name, "INTERVAL", 8)) {
        TType* t = get_type(name);
        if (t && t->type_id >= TYPE_TL_Y && t->type_id <= TYPE_TL_S) {
            o += " INTERVAL";
            interval_qualifier(o, t->type_id, typmod, 8);
        }
        return;
    }
    o += " ";
    o += name;
    if (typmod >= 1) {
        snprintf(b, sizeof b, "(%d)", typmod);
        o += b;
    }
}

// A sub-query link: its name in place of the sub-query, whose planned
// operator tree is recorded under that name.
void verb_sublink(ExprSubLink* s, XString& o) {
    VerbScan rec{};
    snprintf(rec.name, sizeof rec.name, "SublkExpr_%u", (unsigned)*verb_state->no);
    (*verb_state->no)++;
    switch (s->kind) {
    case SUBLINK_EXISTS: o += " EXISTS ("; o += rec.name; o += ")"; break;
    case SUBLINK_NOT_EXISTS: o += " NOT EXISTS ("; o += rec.name; o += ")"; break;
    case SUBLINK_EXPR: o += "("; o += rec.name; o += ")"; break;
    default: {
        o += "(";
        list(o, s->operands);
        o += ") ";
        static const char* const cmps[] = {"", "=", ">", "<", ">=", "<=", "<>"};
        if (s->cmp >= 1 && s->cmp <= 6) o += cmps[s->cmp];
        o += s->kind == SUBLINK_ALL ? " ALL(" : s->kind == SUBLINK_ANY ? " ANY (" : " (";
        o += rec.name;
        o += ")";
        break;
    }
    }
    rec.scan = s->subq ? s->subq->plan_root : nullptr;
    rec.kind = 1;
    verb_state->scans->add(rec);
    if (s->kind == SUBLINK_EXPR && s->name && s->name[0] != '<') {
        o += " AS ";
        quoted(o, s->name);
    }
}

// The text of an analysed constant of every type a plan can hold.
void verb_const(ExprConst* c, XString& o) {
    const LMVar* v = &c->value;
    if (var_is_null(v)) {
        o += " NULL ";
        return;
    }
    TypeID id = c->type ? (TypeID)c->type->type_id : 0;
    char b[80];
    switch (id) {
    case TYPE_NUM: {
        char t[DEC_MAX_TEXT + 2];
        numeric2str((const uint8_t*)var_data(v), (int)v->len, t);
        o += t;
        if (c->len < 1) o += " :: NUMERIC";
        else {
            snprintf(b, sizeof b, " :: NUMERIC(%d,%d)", c->len >> 16, c->len & 0xFFFF);
            o += b;
        }
        return;
    }
    case TYPE_TIMEZ: {
        char text[64];
        timez2s(var_data(v), text);
        o += "'";
        o += text;
        o += "'";
        return;
    }
    case TYPE_DATETIMEZ: {
        const char* fmt = "YYYY-MM-DD HH24:MI:SSSSS";
        char* text = (char*)mc_alloc(curr_mem(), dtz2s_room(fmt));
        dtz2s(var_data(v), text, fmt);
        o += "'";
        o += text;
        o += "'";
        mc_free(text);
        return;
    }
    case TYPE_GUID: {
        static const char hex[] = "0123456789ABCDEF";
        const auto* g = (const uint8_t*)var_data(v);
        o += "'";
        for (int i = 0; i < 16; i++) {
            char x[2] = {hex[g[i] >> 4], hex[g[i] & 15]};
            o.append(x, 2);
        }
        o += "'";
        return;
    }
    case TYPE_CHAR: {
        const CharSet* cs = curr_thd()->charset;
        const CharSet* utf8 = &lm_charset_utf8_general_ci;
        if (v->len == 0 || !cs || cs == utf8) {
            put_string(o, var_data(v), v->len);
            return;
        }
        int n = 0;
        char* conv = strconv(curr_mem(), cs, utf8, var_data(v), (int)v->len, &n);
        put_string(o, conv, (size_t)n);
        mc_free(conv);
        return;
    }
    case TYPE_JSON:
    case TYPE_XML: {
        // A document held as a large-object descriptor is loaded whole.
        if (!(v->flags & VAR_DESC)) {
            o += "'";
            o.append(var_data(v), v->len);
            o += "'";
            return;
        }
        LMVar doc{};
        load_lob_data((Blob*)var_data(v), &doc);
        o += "'";
        o.append(var_data(&doc), doc.len);
        o += "'";
        ReleaseVar(&doc);
        return;
    }
    case TYPE_BOOL: case TYPE_I1: case TYPE_I2: case TYPE_I4: case TYPE_I8: case TYPE_R4: case TYPE_R8:
    case TYPE_DATE: case TYPE_DATETIME: case TYPE_TIME:
    case TYPE_TL_Y: case TYPE_TL_Y2M: case TYPE_TL_MON: case TYPE_TL_D: case TYPE_TL_D2H: case TYPE_TL_H:
    case TYPE_TL_D2M: case TYPE_TL_H2M: case TYPE_TL_MI: case TYPE_TL_D2S: case TYPE_TL_H2S: case TYPE_TL_M2S:
    case TYPE_TL_S:
        expr_const(c, o);
        return;
    default:
        // Array constants need an array text routine no type has yet; they
        // fail like every other type without a text.
        lm_raise(3, ERR_NOT_SQL);
    }
}

void verb_oper(OperNode* r, XString& o) {
    if (r->kind != OPER_OP) {
        oper(r, o);
        return;
    }
    if (r->left) {
        o += "(";
        print(r->left, o);
        o += ") ";
    }
    if (r->outer == 3) o += "(+)";
    if (name_is(r->op, "NOTLIKE")) o += "NOT LIKE";
    else if (name_is(r->op, "NOTILIKE")) o += "NOT ILIKE";
    else put(o, r->op);
    o += " (";
    print(r->right, o);
    o += ")";
    if (r->outer == 1) o += "(+)";
    if (r->escape && name_is(r->op, "LIKE")) {
        o += " ESCAPE ";
        print(r->escape, o);
        o += " ";
    }
}

// Names and calls without the GROUP_CONCAT form and without WITHIN GROUP.
void verb_ident(Ident* id, XString& o) {
    if (id->kind == IDENT_PLACEHOLDER) {
        ident(id, o);
        return;
    }
    if (id->name) quoted(o, id->name);
    for (Ident* p = id->next; p; p = p->next) {
        if (p->name && p->kind != IDENT_CALL) {
            o += ".";
            quoted(o, p->name);
        } else if (p->args || p->kind == IDENT_CALL) {
            o += "(";
            if (p->distinct) o += "DISTINCT ";
            if (p->star) o += "*";
            else list(o, p->args);
            o += ")";
        }
    }
}

void verb_alias(AliasNode* a, XString& o) {
    if (!a) return;
    o += " AS ";
    quoted(o, a->name);
    alias_cols(o, a, true);
}

void verb_insert(InsertStmt* s, XString& o) {
    o += " INSERT INTO ";
    print(s->relation, o);
    if (s->cols) {
        o += "(";
        list(o, s->cols);
        o += ")";
    }
    if (s->values) {
        o += " VALUES ";
        for (List* r = s->values; r; r = r->next) {
            if (r != s->values) o += ",";
            o += "(";
            list(o, (List*)r->datum.ptr);
            o += ")";
        }
    } else if (s->query) {
        o += " (";
        print((Node*)s->query, o);
        o += ")";
    }
    if (s->returning) {
        o += " RETURNING ";
        list(o, s->returning);
    }
}

void verb_delete(DeleteStmt* d, XString& o) {
    o += " DELETE ";
    print(d->target, o);
    if (d->from) {
        o += " FROM ";
        list(o, d->from);
    }
    if (d->where) {
        o += " WHERE ";
        print(d->where, o);
    }
    if (d->returning) {
        o += " RETURNING ";
        list(o, d->returning);
    }
    if (d->stmt_opts & 0x2) o += " WITH NO UNDO";
}

void verb_update(UpdateStmt* u, XString& o) {
    o += " UPDATE ";
    if (u->targets) list(o, u->targets);
    else print(u->relation, o);
    if (u->from) {
        o += " FROM ";
        list(o, u->from);
    }
    o += " SET ";
    set_items(o, u->set_list);
    if (u->where) {
        o += " WHERE ";
        print(u->where, o);
    }
    if (u->returning) {
        o += " RETURNING ";
        list(o, u->returning);
    }
    if (u->stmt_opts & 0x2) o += " WITH NO UNDO";
}

void verb_query(Query* q, XString& o) {
    if (q->setop) {
        Relation* s = q->setop;
        auto side = [&](Relation* r) {
            if (r && r->tag == T_RSubQry) verb_print((Node*)r->subq, o);
            else verb_print((Node*)r, o);
        };
        o += "(";
        side(s->left);
        static const char* const words[] = {"", ")UNION(", ")INTERSECT(", ")EXCEPT("};
        static const char* const all_words[] = {"", ")UNION ALL(", ")INTERSECT ALL(", ")EXCEPT ALL("};
        if (s->kind >= 1 && s->kind <= 3) o += s->set_all ? all_words[s->kind] : words[s->kind];
        side(s->right);
        o += ")";
        return;
    }
    query(q, o);
}

void verb_window(ExprWindow* w, XString& o) {
    o += " OVER(";
    auto items = [&](const char* word, List* l) {
        if (!l) return;
        o += word;
        for (List* c = l; c; c = c->next) {
            verb_print((Node*)c->datum.ptr, o);
            o += c->next ? "," : " ";
        }
    };
    items(" PARTITION BY ", w->partition);
    items(" ORDER BY ", w->order);
    o += ")";
}

void verb_json_clause(ExprJsonDefault* d, XString& o, const char* error_word, const char* default_word) {
    if (!d || !d->value) {
        o += error_word;
        return;
    }
    Node* v = (Node*)d->value;
    if (nodeTag(v) == T_ConstNode && ((ConstNode*)v)->kind == CONST_NULL) return;
    if (nodeTag(v) == T_ExprConst && var_is_null(&((ExprConst*)v)->value)) return;
    o += " DEFAULT ";
    verb_print(v, o);
    o += default_word;
}

void verb_print(Node* n, XString& o) {
    if (!n) return;
    switch ((int32_t)nodeTag(n)) {
    // raw kinds written as the main printer writes them
    case 101: case 102: case 103: case 104: case 106: case 107: case 113: case 114: case 116: case 117: case 119:
    case 120: case 122: case 126: case 128: case 129: case 130: case 131: case 132: case 737:
        print_main(n, o);
        return;
    case 100: {
        auto* t = (TabNode*)n;
        if (!t->table_expr) {
            quoted(o, t->name);
            if (t->link) {
                o += "@";
                quoted(o, t->link);
            }
        } else {
            o += " TABLE(";
            print(t->table_expr, o);
            o += ") ";
        }
        verb_alias(t->alias, o);
        return;
    }
    case 105: verb_oper((OperNode*)n, o); return;
    case 108: {
        auto* c = (ConstNode*)n;
        if (c->kind == CONST_HEX || c->kind == CONST_BIT) lm_raise(3, ERR_NOT_SQL);
        raw_const(c, o);
        return;
    }
    case 109: verb_ident((Ident*)n, o); return;
    case 115: o += "COALESCE ("; list(o, ((ArgsNode*)n)->args); o += ")"; return;
    case 123: {
        auto* s = (SubLinkNode*)n;
        if (s->kind != SUBLINK_UNIQUE) {
            raw_sublink(s, o);
            return;
        }
        if (s->lefts) {
            o += "(";
            list(o, s->lefts);
            o += ") ";
        }
        put(o, s->op);
        o += " (";
        print((Node*)s->query, o);
        o += ")";
        return;
    }
    case 124: {
        auto* x = (CaseNode*)n;
        o += " CASE ";
        list(o, x->whens, "");
        if (x->def) {
            o += " ELSE ";
            print(x->def, o);
        }
        o += " END ";
        return;
    }
    case 404: verb_insert((InsertStmt*)n, o); return;
    case 407: verb_delete((DeleteStmt*)n, o); return;
    case 408: verb_update((UpdateStmt*)n, o); return;
    case 409: select_stmt((SelectStmt*)n, o, true); return;
    case 444: {
        auto* v = (ViewStmt*)n;
        o += "CREATE VIEW ";
        quoted(o, v->name);
        if (v->cols) {
            o += "(";
            list(o, v->cols);
            o += ")";
        }
        o += "\r\nAS\r\n";
        print((Node*)v->query, o);
        if (v->option == 1) o += "\r\nWITH READ ONLY";
        else if (v->option == 2) o += "\r\nWITH CHECK OPTION";
        return;
    }
    // analysed kinds written as the main printer writes them
    case 202: case 203: case 204: case 209: case 210: case 221: case 227: case 228: case 230: case 231: case 232:
    case 233: case 234: case 238: case 240: case 241: case 244: case 247: case 248: case 249: case 257: case 262:
    case 263:
        print_main(n, o);
        return;
    case 200: verb_query((Query*)n, o); return;
    case 211: {
        auto* s = (SortItem*)n;
        print((Node*)s->expr, o);
        o += s->dir < 0 ? " DESC " : " ASC ";
        o += s->nulls_first ? " NULLS FIRST" : " NULLS LAST";
        return;
    }
    case 216: {
        auto* c = (ExprUnary*)n;
        o += " CAST(";
        print((Node*)c->arg, o);
        o += " AS";
        append_type_define(o, c->type ? c->type->name : nullptr, c->len);
        o += ")";
        return;
    }
    case 217: {
        auto* c = (ExprUnary*)n;
        o += "XMLCAST(";
        print((Node*)c->arg, o);
        o += " AS";
        append_type_define(o, c->type ? c->type->name : nullptr, c->len);
        o += ")";
        return;
    }
    case 218: stored(o, ((Expr*)n)->name); return;
    case 223: verb_const((ExprConst*)n, o); return;
    case 226: o += "("; list(o, ((ExprObjCons*)n)->args); o += ")"; return;
    case 229: {
        auto* x = (ExprBetween*)n;
        // The method's name tells which ends are closed: BETWEEN00 to
        // BETWEEN11, low end first; a plain BETWEEN closes both.
        const char* m = x->method && x->method->name ? x->method->name : "";
        bool low_in = true, high_in = true;
        if (strlen(m) == 9 && !strncasecmp(m, "BETWEEN", 7)) {
            low_in = m[7] == '1';
            high_in = m[8] == '1';
        }
        // a1 is the tested operand, a2 and a3 the bounds.
        o += "BETWEEN (";
        print((Node*)x->a1, o);
        o += low_in ? ")>=(" : ")>(";
        print((Node*)x->a2, o);
        o += ") AND (";
        print((Node*)x->a1, o);
        o += high_in ? ")<=(" : ")<(";
        print((Node*)x->a3, o);
        o += ")";
        return;
    }
    case 235: o += "COALESCE("; list(o, ((ExprCoalesce*)n)->args); o += ") "; return;
    case 236: o += "LEAST("; list(o, ((ExprCoalesce*)n)->args); o += ") "; return;
    case 237: o += "GREATEST("; list(o, ((ExprCoalesce*)n)->args); o += ") "; return;
    case 239: verb_sublink((ExprSubLink*)n, o); return;
    case 245: {
        auto* x = (ExprIf*)n;
        o += " IF(";
        print((Node*)x->cond, o);
        o += ",";
        print((Node*)x->then_expr, o);
        o += ",";
        print((Node*)x->else_expr, o);
        o += ")";
        return;
    }
    case 246: {
        auto* x = (ExprBoolTest*)n;
        print((Node*)x->arg, o);
        static const char* const tests[] = {" IS TRUE ", " IS NOT TRUE ", " IS FALSE ", " IS NOT FALSE ",
                                            " IS UNKNOWN ", " IS NOT UNKNOWN "};
        if (x->test >= 0 && x->test <= 5) o += tests[x->test];
        return;
    }
    case 250: {
        auto* m = (ExprMember*)n;
        print((Node*)m->base, o);
        o += "[";
        put_int(o, m->index);
        o += "]";
        return;
    }
    case 260: {
        auto* x = (ExprIn*)n;
        in_list(o, (Node*)x->arg, x->is_not, x->values);
        return;
    }
    case 261: {
        auto* x = (ExprVIn*)n;
        row_in_list(o, x->args, x->is_not, x->rows);
        return;
    }
    case 264: verb_window((ExprWindow*)n, o); return;
    case 266: {
        auto* j = (ExprJsonValue*)n;
        o += "JSON_VALUE(";
        print((Node*)j->doc, o);
        o += ",";
        print((Node*)j->path, o);
        o += " RETURNING";
        append_type_define(o, j->type ? j->type->name : nullptr, j->len);
        verb_json_clause(j->on_empty, o, " ERROR ON EMPTY", " ON EMPTY");
        verb_json_clause(j->on_error, o, " ERROR ON ERROR", " ON ERROR");
        o += ")";
        return;
    }
    case 267: {
        auto* m = (ExprMemberOf*)n;
        print((Node*)m->value, o);
        o += " MEMBER OF(";
        print((Node*)m->json, o);
        o += ")";
        return;
    }
    case 716: {
        auto* t = (Typenam*)n;
        append_type_define(o, t->name, t->typmod);
        if (t->array_bounds) o += "[]";
        return;
    }
    default: return;
    }
}

void print(Node* n, XString& o) {
    if (verb_state) verb_print(n, o);
    else print_main(n, o);
}

}  // namespace

char* flatten_text(const XString& text) {
    auto* r = (char*)mc_alloc(curr_mem(), (uint32_t)text.length + 2);
    if (text.length) {
        char* t = text.tostr();
        memcpy(r, t, (size_t)text.length);
        mc_free(t);
    }
    r[text.length] = 0;
    r[text.length + 1] = 0;
    return r;
}

void node2str(Node* node, XString& out) {
    VerbGuard main_printer(nullptr);
    print(node, out);
}

char* strof(Node* node) {
    XString out;
    node2str(node, out);
    return flatten_text(out);
}

char* strof_binds(Node* node) {
    struct Guard {
        bool saved = print_binds;
        Guard() { print_binds = true; }
        ~Guard() { print_binds = saved; }
    } guard;
    return strof(node);
}

void verb_node2str(Node* node, XString& out, XVector<VerbScan>& scans, int& sublink_no) {
    VerbState st{&scans, &sublink_no};
    VerbGuard verbose(&st);
    verb_print(node, out);
}

char* verb_strof(Node* node, XVector<VerbScan>& scans, int& sublink_no) {
    XString out;
    verb_node2str(node, out, scans, sublink_no);
    return flatten_text(out);
}
