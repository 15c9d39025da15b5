// Test tooling: a compact text form of raw parse trees, so that grammar tests
// compare whole trees with expected dumps. Only fields that are set are
// printed; locations are left out (tests check them separately).
#include "tests/sql/raw_dump.h"

#include <string>

#include "memory/list.h"
#include "sql/raw_nodes.h"

namespace {

// Walks a raw parse tree depth first and appends each node to one string as a parenthesised word
// followed by its fields. raw_dump() owns the buffer and passes it by reference to dump(), which
// picks a case by the node's tag and appends the fields through the small helpers here. The
// helpers for child nodes call dump() again, so the nesting of the text follows the nesting of the
// tree. The helpers also write the space before a field and drop null and zero values, so a case
// that has to show a zero appends to the string itself. Field names and their order are part of
// the text that gets compared, so changing either one changes the dumps.
struct Out {
    // The text built so far. Code here appends to it and takes nothing back, so a case has to
    // decide whether a field is wanted before it writes the field's name.
    std::string s;
    // Appends the text as it stands, with no space or name, so a caller that needs a separator
    // passes it along. The pointer must not be null, because std::string cannot append a null C
    // string; fields that may be null go through str().
    void put(const char* t) { s += t; }
    // A null text leaves no trace, while an empty one still prints its name: null gives nothing,
    // "" gives " name=" and "T1" gives " name=T1". The value is neither quoted nor escaped, so a
    // text with spaces runs into the fields after it.
    void str(const char* name, const char* v) {
        if (!v) return;
        s += ' ';
        s += name;
        s += '=';
        s += v;
    }
    // Zero counts as unset, so a flag that is false, an enumerator with the value 0 and a number
    // that was given as 0 all print nothing. A true flag prints as 1 and a negative number prints
    // too: 0 gives nothing, 1 gives " not=1" under the name "not", and -1 gives " mod=-1" under
    // the name "mod". Where 0 must differ from absent, the case appends the number itself or
    // shifts it.
    void num(const char* name, int64_t v) {
        if (!v) return;
        s += ' ';
        s += name;
        s += '=';
        s += std::to_string(v);
    }
    // This and the next member are defined further down, after dump() is declared, since they call
    // it for the children. The pointer is untyped so that node fields of different struct types
    // can be passed without a cast; it must point to something that starts with a node tag.
    void node(const char* name, const void* n);
    void list(const char* name, List* l);
    void strlist(const char* name, List* l);
};

// Declared ahead because the recursion is mutual: dump() calls the Out members and the two
// functions below, and these call dump() for what they contain.
void dump(Out& o, const Node* n);

// PIVOT and UNPIVOT IN items: the value is a List of expressions; the alias
// a text (PIVOT) or a List of constants (UNPIVOT).
void in_items(Out& o, List* items, bool alias_list) {
    // Written without a null check, unlike Out::list(): a clause with no items still prints "
    // in=[]".
    o.s += " in=[";
    for (List* c = items; c; c = c->next) {
        auto t = (const TargetElNode*)c->datum.ptr;
        if (c != items) o.s += ' ';
        // The tag has to be tested before any field is read, because the list may hold nodes that
        // are not TargetElNode. Such a node is dumped whole in the item's place, without the Item
        // wrapper, and the loop goes on with the next one.
        if (nodeTag(t) != T_TargetElNode) {  // a sub-query
            dump(o, (const Node*)t);
            continue;
        }
        o.s += "(Item";
        // The same alias pointer is read as a List or as a C string, and nothing in the node tells
        // which. The caller's flag decides: true from the UNPIVOT case, false from the PIVOT case.
        // The wrong flag would read list cells as characters, or characters as a list cell.
        if (alias_list) o.list("as", (List*)t->alias);
        else o.str("as", (const char*)t->alias);
        // The value is a bare List here, which is why these items are printed by hand: the
        // TargetElNode case in dump() passes the value to node(), which expects a tagged node. An
        // item with alias X and one value prints as "(Item as=X values=[...])" for PIVOT.
        o.list("values", (List*)t->value);
        o.s += ')';
    }
    o.s += ']';
}

// The targets of a multi-table INSERT: each holds one row of values.
void insert_targets(Out& o, const char* name, List* targets) {
    // An absent list prints nothing, so an INSERT without an ELSE part shows no "else" field at
    // all.
    if (!targets) return;
    o.s += std::string(" ") + name + "=[";
    for (List* c = targets; c; c = c->next) {
        // These nodes are InsertStmt but cannot go through dump(): here values is a single row, a
        // list of expressions, whereas the InsertStmt case reads it as a list of rows and would
        // take each expression for a List. The separate word "Into" keeps the two forms apart in
        // the text.
        auto i = (const InsertStmt*)c->datum.ptr;
        if (c != targets) o.s += ' ';
        o.s += "(Into";
        o.node("rel", i->relation);
        o.list("cols", i->cols);
        o.list("row", i->values);
        o.s += ')';
    }
    o.s += ']';
}

void Out::node(const char* name, const void* n) {
    // A missing child prints nothing, not even its name. The check is also what lets callers pass
    // optional fields straight through, since dump() reads the tag without testing the pointer.
    if (!n) return;
    s += ' ';
    s += name;
    s += '=';
    dump(*this, (const Node*)n);
}

void Out::list(const char* name, List* l) {
    // A null List stands for an empty one and the field is left out, so this helper does not print
    // "name=[]". Callers that need to show an empty list write the brackets themselves.
    if (!l) return;
    s += ' ';
    s += name;
    s += "=[";
    for (List* c = l; c; c = c->next) {
        // Comparing the cell with the head puts a space between elements but none before the
        // first: a list of the integers 1 and 2 under the name "args" prints " args=[(Int 1) (Int
        // 2)]".
        if (c != l) s += ' ';
        // A cell may hold a null pointer. It prints as "null" so that the position still counts:
        // 1, nothing, 2 gives "[(Int 1) null (Int 2)]" and not a list of two.
        if (c->datum.ptr) dump(*this, (const Node*)c->datum.ptr);
        else s += "null";
    }
    s += ']';
}

// For lists whose cells point to plain C strings. These have no tag, so list() would take their
// first bytes for one; in the same way this helper would print a node's bytes as text. Which of
// the two to call depends on what the field holds, and the compiler cannot check it, as both take
// a List. A list of the texts A and B prints "[A B]".
void Out::strlist(const char* name, List* l) {
    if (!l) return;
    s += ' ';
    s += name;
    s += "=[";
    for (List* c = l; c; c = c->next) {
        if (c != l) s += ' ';
        s += c->datum.ptr ? (const char*)c->datum.ptr : "null";
    }
    s += ']';
}

// The node must not be null, as its tag is read at once. Each case casts to the struct that
// belongs to its tag, and the fields are then printed in the order the case lists them. A field
// added to a node type stays invisible to the tests until its case prints it.
void dump(Out& o, const Node* n) {
    // Value nodes are finished here and return, since they carry one value and no named fields.
    // They write both of their parentheses, so they must not reach the shared opening one below.
    switch ((int)nodeTag(n)) {
    case T_Integer:
        // Appended directly and not through num(), so the integer 0 prints as "(Int 0)". The
        // temporary string lives until the end of the full statement, which is long enough for
        // put() to copy its characters.
        o.put(("(Int " + std::to_string(((const Value*)n)->val.ival) + ")").c_str());
        return;
    case T_Numeric:
        o.put("(Num ");
        // The number is kept as text in the node and printed as stored, so 1.50 and 1.5 give
        // different dumps. The text must not be null.
        o.put(((const Value*)n)->val.str);
        o.put(")");
        return;
    default: break;
    }
    // From here on the parentheses are shared: this one opens the node and the line after the
    // switch closes it. A case must therefore leave with break; a return would drop the closing
    // parenthesis and unbalance each node around it.
    o.put("(");
    // The cast makes this a switch over a plain int, so a compiler does not ask for a case per
    // enumerator, and tags without a case fall to the default at the end.
    switch ((int)nodeTag(n)) {
    case T_ConstNode: {
        auto c = (const ConstNode*)n;
        o.put("Const");
        o.num("kind", c->kind);
        // The kind decides which member of val is read. Integers and booleans are appended
        // directly so that 0 and false stay visible as " 0"; a NULL constant shows its kind alone;
        // the remaining kinds print their text in single quotes. The quotes also make an empty
        // text visible, as " ''", and keep the text '5' apart from the number 5.
        if (c->kind == CONST_INT) o.s += " " + std::to_string(c->val.ival);
        else if (c->kind == CONST_BOOL) o.s += " " + std::to_string(c->val.bval);
        else if (c->kind != CONST_NULL && c->val.str) o.s += std::string(" '") + c->val.str + "'";
        o.str("type", c->type_name);
        o.num("mod", c->typmod);
        break;
    }
    // A qualified name is a chain: each further part hangs on next and is printed inside the part
    // before it. With no other field set, a part A followed by a part B gives "(Ident name=A
    // next=(Ident name=B))".
    case T_Ident: {
        auto i = (const Ident*)n;
        o.put("Ident");
        o.num("kind", i->kind);
        o.str("name", i->name);
        o.list("args", i->args);
        o.list("order", i->order);
        o.num("star", i->star);
        o.num("distinct", i->distinct);
        o.num("no", i->number);
        o.node("aux", i->aux);
        o.node("next", i->next);
        break;
    }
    // Follow-up subscripts or parts hang on next_sub and nest in the same way as the parts of an
    // Ident, under the name "sub".
    case T_IdentArray: {
        auto i = (const IdentArray*)n;
        o.put("IdentArray");
        o.str("name", i->name);
        o.list("args", i->args);
        o.node("sub", i->next_sub);
        break;
    }
    case T_TargetElNode: {
        auto t = (const TargetElNode*)n;
        o.put("Target");
        // Here the alias is read as text. An element whose alias is a List, as in the UNPIVOT IN
        // items, has to be printed by in_items() and must not come through this case.
        o.str("alias", (const char*)t->alias);
        o.node("value", t->value);
        break;
    }
    // Has no fields printed, so it comes out as "()". Two such nodes give the same dump whatever
    // they hold.
    case T_RowItemNode: break;
    case T_AliasNode: {
        auto a = (const AliasNode*)n;
        o.put("Alias");
        o.str("name", a->name);
        // The names field has two forms: plain texts when the alias itself has a name, and nodes
        // when it has none. The test on a->name picks the helper, so code that builds an alias
        // with text names has to set the name as well. If names is null, both helpers print
        // nothing.
        if (a->names && a->name) o.strlist("names", a->names);
        else o.list("names", a->names);  // the XMLTABLE columns
        break;
    }
    // An operand that is missing is left out, so an operator with one operand shows either "l" or
    // "r" and the dump tells on which side it stood.
    case T_OperNode: {
        auto p = (const OperNode*)n;
        o.put("Op");
        o.num("kind", p->kind);
        o.str("op", p->op);
        o.num("outer", p->outer);
        o.num("call", p->call_syntax);
        o.node("l", p->left);
        o.node("r", p->right);
        o.node("esc", p->escape);
        break;
    }
    case T_BoolTestNode: {
        auto b = (const BoolTestNode*)n;
        o.put("BoolTest");
        o.num("test", b->test);
        o.node("arg", b->arg);
        break;
    }
    case T_BetweenNode: {
        auto b = (const BetweenNode*)n;
        o.put("Between");
        // The negation is a flag on the node and not a node around it: a negated BETWEEN prints "
        // not=1", a plain one has no such field.
        o.num("not", b->is_not);
        o.node("arg", b->arg);
        o.node("low", b->low);
        o.node("high", b->high);
        break;
    }
    case T_InListNode: {
        auto b = (const InListNode*)n;
        o.put("InList");
        o.num("not", b->is_not);
        o.node("arg", b->arg);
        o.list("values", b->values);
        break;
    }
    case T_SubLinkNode: {
        auto b = (const SubLinkNode*)n;
        o.put("SubLink");
        o.num("kind", b->kind);
        o.str("op", b->op);
        o.num("match", b->match_type);
        o.list("lefts", b->lefts);
        o.node("query", b->query);
        break;
    }
    case T_TypeCastNode: {
        auto c = (const TypeCastNode*)n;
        o.put("Cast");
        o.node("arg", c->arg);
        o.node("type", c->type);
        break;
    }
    // The CASE expression: its branches are WhenClause nodes with a single result each. The CASE
    // statement further down has its own tag, prints as "CaseStmt", and its branches hold
    // statement lists.
    case T_CaseNode: {
        auto c = (const CaseNode*)n;
        o.put("Case");
        o.node("arg", c->arg);
        o.list("whens", c->whens);
        o.node("def", c->def);
        break;
    }
    case T_WhenClause: {
        auto w = (const WhenClause*)n;
        o.put("When");
        o.node("cond", w->cond);
        o.node("result", w->result);
        break;
    }
    case T_NvlNode: {
        auto v = (const NvlNode*)n;
        o.put("Nvl");
        o.num("ifnull", v->ifnull);
        o.node("arg", v->arg);
        o.node("null", v->if_null);
        o.node("notnull", v->if_not_null);
        break;
    }
    case T_WindowExpr: {
        auto w = (const WindowExpr*)n;
        o.put("Window");
        o.node("func", w->func);
        o.num("flags", w->flags);
        o.list("part", w->partition);
        o.list("order", w->order);
        // The numeric offsets and the offset expressions are separate fields. A numeric offset of
        // 0 is dropped by num(), so it looks the same as one that was not set.
        o.num("so", w->start_offset);
        o.num("eo", w->end_offset);
        o.node("se", w->start_expr);
        o.node("ee", w->end_expr);
        break;
    }
    case T_Typenam: {
        auto t = (const Typenam*)n;
        o.put("Type");
        o.num("kind", t->kind);
        o.str("name", t->name);
        o.str("charset", t->charset);
        o.num("varying", t->varying);
        o.num("ts", t->timestamp);
        o.num("tsmode", t->ts_mode);
        // A modifier of 0 is dropped, but -1 is not: a node that carries -1 prints " mod=-1", and
        // expected dumps have to include it.
        o.num("mod", t->typmod);
        o.list("bounds", t->array_bounds);
        o.list("fields", t->fields);
        o.node("elem", t->elem_type);
        break;
    }
    case T_SortByNode: {
        auto b = (const SortByNode*)n;
        o.put("Sort");
        o.str("op", b->op);
        o.num("nulls", b->nulls);
        o.node("expr", b->expr);
        break;
    }
    case T_GroupingNode: {
        auto g = (const GroupingNode*)n;
        o.put("Grouping");
        o.num("kind", g->kind);
        o.list("items", g->items);
        break;
    }
    case T_TabNode: {
        auto t = (const TabNode*)n;
        o.put("Tab");
        o.str("name", t->name);
        o.str("link", t->link);
        o.node("alias", t->alias);
        o.node("expr", t->table_expr);
        // The clip is optional and has to be tested before its fields are read.
        if (t->clip) {
            // One is added so that kind 0 survives num(), which drops zeros: kind 0 prints "
            // clip=1" and kind 2 prints " clip=3". Expected dumps have to use the shifted number.
            o.num("clip", t->clip->kind + 1);
            o.strlist("parts", t->clip->names);
        }
        break;
    }
    case T_JoinNode: {
        auto j = (const JoinNode*)n;
        o.put("Join");
        o.num("type", j->jointype);
        o.num("natural", j->natural);
        o.num("merge", j->merge);
        o.node("l", j->left);
        o.node("r", j->right);
        // The USING columns are plain texts and print without parentheses, whereas the ON
        // condition is a tree. For a join on the column A this gives " using=[A]".
        o.strlist("using", j->using_list);
        o.node("on", j->on);
        o.node("alias", j->alias);
        break;
    }
    case T_SubqryNode: {
        auto q = (const SubqryNode*)n;
        o.put("Subqry");
        o.node("alias", q->alias);
        o.node("query", q->query);
        break;
    }
    case T_SelectStmt: {
        auto q = (const SelectStmt*)n;
        o.put("Select");
        o.num("par", q->parallel);
        o.num("opts", q->stmt_opts);
        o.num("setop", q->op);
        o.num("all", q->all);
        // The two sides of a set operation are complete trees and print nested here, before the
        // fields of this level. An ORDER BY or LIMIT that belongs to the whole operation therefore
        // shows up after both sides, outside their parentheses.
        o.node("l", q->left);
        o.node("r", q->right);
        o.str("hint", q->hint);
        o.num("distinct", q->distinct);
        o.list("with", q->with_list);
        o.list("targets", q->targets);
        o.list("from", q->from);
        o.node("pivot", q->pivot);
        o.node("where", q->where);
        o.node("connect", q->connect_by);
        o.node("start", q->start_with);
        o.num("nocycle", q->nocycle);
        o.num("startfirst", q->start_first);
        o.node("keep", q->keep);
        o.list("group", q->group);
        o.node("having", q->having);
        o.list("order", q->order);
        o.node("offset", q->offset);
        o.node("limit", q->limit);
        o.num("comma", q->comma_limit);
        // A list of texts, printed unquoted like the other name lists. With an empty list the
        // field is missing from the dump.
        if (q->for_update) o.strlist("forupdate", q->for_update);
        o.str("into", q->into_table);
        o.num("temp", q->into_temp);
        // Two values print nothing, 0 and -2. Others are shown: -1 gives " wait=-1" and 10 gives "
        // wait=10". The dump therefore cannot tell a wait of 0 from one of -2.
        if (q->wait != 0 && q->wait != -2) o.num("wait", q->wait);
        break;
    }
    case T_InsertStmt: {
        auto i = (const InsertStmt*)n;
        o.put("Insert");
        o.num("opts", i->stmt_opts);
        o.node("rel", i->relation);
        o.list("cols", i->cols);
        // The rows are a list of lists, and a List cell has no tag for dump() to read, so the
        // outer level is walked by hand. The null check leaves the whole field out for an INSERT
        // that takes its rows from a query.
        if (i->values) {
            o.s += " values=[";
            for (List* r = i->values; r; r = r->next) {
                // Each row goes through list(), which brings its own leading space, so there is a
                // space right after the opening bracket: two rows give " values=[ row=[...]
                // row=[...]]".
                o.list("row", (List*)r->datum.ptr);
                // A row without values is a null List, for which list() prints nothing. It is
                // written out here so that the row still counts: one filled row and one empty row
                // give " values=[ row=[...] row=[]]".
                if (!r->datum.ptr) o.s += " row=[]";
            }
            o.s += "]";
        }
        o.node("query", i->query);
        o.list("returning", i->returning);
        o.num("bulk", i->bulk);
        o.list("into", i->into_list);
        break;
    }
    case T_UpdateStmt: {
        auto u = (const UpdateStmt*)n;
        o.put("Update");
        o.list("targets", u->targets);
        o.list("set", u->set_list);
        o.list("from", u->from);
        o.node("where", u->where);
        // The cursor name is a field of its own beside the condition, so a change at a cursor's
        // row shows " cursor=" with the name. The DELETE case does the same.
        o.str("cursor", u->cursor);
        o.node("rowsrc", u->row_source);
        o.list("returning", u->returning);
        o.num("bulk", u->bulk);
        o.list("into", u->into_list);
        break;
    }
    case T_UpdateTargetNode: {
        auto u = (const UpdateTargetNode*)n;
        // The word "Set" is also used for the SET of a variable further down. The fields tell them
        // apart: this one has a target, the other has a name.
        o.put("Set");
        o.node("target", u->target);
        o.node("value", u->value);
        break;
    }
    case T_DeleteStmt: {
        auto d = (const DeleteStmt*)n;
        o.put("Delete");
        o.node("target", d->target);
        o.list("from", d->from);
        o.node("where", d->where);
        o.str("cursor", d->cursor);
        o.list("returning", d->returning);
        o.num("bulk", d->bulk);
        o.list("into", d->into_list);
        break;
    }
    case T_CreateTabStmt: {
        auto c = (const CreateTabStmt*)n;
        o.put("CreateTab");
        o.num("temp", c->temp);
        o.str("name", c->name);
        o.num("ifnot", c->if_not_exists);
        o.list("elems", c->elements);
        // Here -1 is the value that means unset, and 0 is a real setting. The number is appended
        // directly because num() would swallow the 0: -1 prints nothing, 0 prints " oncommit=0".
        if (c->on_commit != -1) o.s += " oncommit=" + std::to_string(c->on_commit);
        o.node("store", c->store);
        o.node("parti", c->parti);
        o.node("subparti", c->subparti);
        o.list("consprops", c->cons_props);
        // Of the physical properties the dump shows one bit, whether the table is external, as a
        // bare word with no value. The pointer is tested first because the properties may be
        // absent.
        if (c->physi && ((const PhysiProp*)c->physi)->external) o.s += " external";
        break;
    }
    case T_ColumnDef: {
        auto c = (const ColumnDef*)n;
        o.put("Col");
        o.str("name", c->name);
        o.node("type", c->type);
        o.num("serial", c->serial);
        o.list("cons", c->constraints);
        break;
    }
    case T_ConstraintDef: {
        auto c = (const ConstraintDef*)n;
        // The expression and the key list are both printed if present, so one case serves the
        // different constraint kinds; the kind is shown as its number, and kind 0 is left out.
        o.put("Cons");
        o.num("kind", c->kind);
        o.str("name", c->name);
        o.node("expr", c->expr);
        o.list("keys", c->keys);
        o.num("enabled", c->enabled);
        break;
    }
    case T_FkConstraint: {
        auto f = (const FkConstraint*)n;
        o.put("Fk");
        o.str("name", f->name);
        o.str("ref", f->ref_table);
        o.str("match", f->match);
        o.list("cols", f->cols);
        o.list("refcols", f->ref_cols);
        o.num("actions", f->actions);
        o.num("deferrable", f->deferrable);
        o.num("deferred", f->deferred);
        break;
    }
    case T_StoreProp: {
        auto s = (const StoreProp*)n;
        o.put("Store");
        o.num("pctfree", s->pctfree);
        o.num("flags", s->flags);
        o.num("zone", s->zone_no);
        o.str("zonename", s->zone_name);
        break;
    }
    // One node serves the various DROP statements, told apart by the number in kind. Kind 0 prints
    // no number, so the absence of the field is itself what a test for that kind compares.
    case T_DropStmt: {
        auto d = (const DropStmt*)n;
        o.put("Drop");
        o.num("kind", d->kind);
        o.str("name", d->name);
        o.num("keep", d->keep_table);
        o.num("cascade", d->cascade);
        o.num("ifexists", d->if_exists);
        o.num("purge", d->purge);
        break;
    }
    case T_TransactionStmt: {
        auto t = (const TransactionStmt*)n;
        o.put("Trans");
        o.num("kind", t->kind);
        o.str("sp", t->savepoint);
        break;
    }
    case T_LockStmt: {
        auto l = (const LockStmt*)n;
        o.put("Lock");
        o.strlist("tables", l->tables);
        o.num("mode", l->mode);
        // The test removes -2 and num() removes 0, so the same two values stay silent here as in
        // the SELECT case, though the condition is written differently.
        if (l->wait != -2) o.num("wait", l->wait);
        break;
    }
    case T_MergeIntoStmt: {
        auto m = (const MergeIntoStmt*)n;
        o.put("Merge");
        o.num("clauses", m->clauses);
        // The update and insert parts are nodes and may be missing. Their conditions are fields of
        // the MERGE itself, so they print at this level and not inside the nested parts.
        o.node("target", m->target);
        o.node("query", m->query);
        o.node("update", m->update);
        o.node("insert", m->insert);
        o.node("uwhere", m->update_where);
        o.node("dwhere", m->delete_where);
        o.node("iwhere", m->insert_where);
        break;
    }
    case T_PivotClause: {
        auto p = (const PivotClause*)n;
        o.put("Pivot");
        o.list("aggrs", p->aggrs);
        o.list("for", p->for_cols);
        // The flag says how the item aliases are to be read: false for texts here, true for lists
        // of constants in the UNPIVOT case. Both go through the same function, which also writes
        // the brackets for an empty list.
        in_items(o, p->in_list, false);
        break;
    }
    case T_UnpivotClause: {
        auto u = (const UnpivotClause*)n;
        o.put("Unpivot");
        o.num("nulls", u->include_nulls);
        o.list("values", u->value_cols);
        o.list("for", u->for_cols);
        in_items(o, u->in_list, true);
        o.list("names", u->col_names);
        break;
    }
    case T_XmlTableColumn: {
        auto c = (const XmlTableColumn*)n;
        o.put("XmlCol");
        // The name is all that is printed of a column, so two columns that differ in something
        // else give the same dump.
        o.str("name", c->name);
        break;
    }
    case T_CreProcedureStmt: {
        auto c = (const CreProcedureStmt*)n;
        o.put("CreProc");
        o.num("mode", c->mode);
        // The routine itself is a nested node, "(CreProc proc=(Proc ...))", so the fields of the
        // routine are printed by the ProcDef case wherever the node occurs.
        o.node("proc", c->proc);
        break;
    }
    case T_ProcDef: {
        auto p = (const ProcDef*)n;
        o.put("Proc");
        o.str("name", p->name);
        o.num("member", p->member);
        o.list("params", p->params);
        o.node("ret", p->ret);
        o.list("decls", p->decls);
        o.list("stmts", p->stmts);
        o.list("handlers", p->handlers);
        o.str("lang", p->language);
        o.num("authid", p->authid);
        break;
    }
    case T_FuncArg: {
        auto f = (const FuncArg*)n;
        o.put("Arg");
        o.str("name", f->name);
        o.num("mode", f->mode);
        o.node("type", f->type);
        o.node("def", f->def);
        break;
    }
    case T_VarDef: {
        auto v = (const VarDef*)n;
        o.put("Var");
        o.str("name", v->name);
        o.num("const", v->constant);
        o.num("notnull", v->not_null);
        o.node("type", v->type);
        o.node("def", v->def);
        break;
    }
    case T_StmtBlock: {
        auto b = (const StmtBlock*)n;
        o.put("Block");
        o.list("stmts", b->stmts);
        o.list("handlers", b->handlers);
        break;
    }
    case T_ExceptionItem: {
        auto e = (const ExceptionItem*)n;
        o.put("Handler");
        o.str("name", e->name);
        o.num("code", e->errcode);
        o.list("stmts", e->stmts);
        break;
    }
    case T_VarAssign: {
        auto v = (const VarAssign*)n;
        o.put("Assign");
        o.node("target", v->target);
        o.node("value", v->value);
        break;
    }
    case T_IfElseStmt: {
        auto i = (const IfElseStmt*)n;
        // The IF statement. The IF expression further down prints the same word, but its branches
        // are single nodes: a statement shows "then=[...]" with brackets, an expression
        // "then=(...)" with parentheses.
        o.put("If");
        o.node("cond", i->cond);
        o.list("then", i->then_stmts);
        o.list("elsif", i->elsifs);
        o.list("else", i->else_stmts);
        break;
    }
    case T_ElsIfItem: {
        auto e = (const ElsIfItem*)n;
        o.put("Elsif");
        o.node("cond", e->cond);
        o.list("stmts", e->stmts);
        break;
    }
    case T_LoopStmt: {
        auto l = (const LoopStmt*)n;
        o.put("Loop");
        o.node("cond", l->cond);
        o.list("stmts", l->stmts);
        break;
    }
    case T_ForStmt: {
        auto f = (const ForStmt*)n;
        o.put("For");
        o.str("var", f->var);
        o.str("cursor", f->cursor);
        o.num("reverse", f->reverse);
        o.num("cursorloop", f->cursor_loop);
        o.list("args", f->cursor_args);
        o.node("query", f->query);
        o.node("first", f->first);
        o.node("last", f->last);
        o.list("stmts", f->stmts);
        break;
    }
    case T_ThrowStmt: {
        auto t = (const ThrowStmt*)n;
        o.put("Throw");
        o.str("name", t->name);
        o.node("msg", t->message);
        break;
    }
    case T_BreakStmt: {
        auto b = (const BreakStmt*)n;
        o.put("Break");
        o.str("label", b->label);
        o.node("cond", b->cond);
        break;
    }
    // A RETURN without a value has a null child, which node() skips, so it prints as "(Return)".
    case T_ReturnStmt: o.put("Return"); o.node("value", ((const ReturnStmt*)n)->value); break;
    case T_NullStmt: o.put("Null"); break;
    case T_LabelStmt: {
        auto l = (const LabelStmt*)n;
        o.put("Label");
        o.str("label", l->label);
        // The labelled statement is printed inside the label's parentheses, so it does not show as
        // a sibling in the surrounding statement list.
        o.node("stmt", l->stmt);
        break;
    }
    case T_ExecuteStmt: {
        auto e = (const ExecuteStmt*)n;
        o.put("Exec");
        o.node("call", e->call);
        o.node("sql", e->sql);
        o.list("using", e->using_list);
        o.list("into", e->into_list);
        o.num("bulk", e->bulk);
        o.num("limit", e->limit);
        break;
    }
    case T_PackBody: {
        auto p = (const PackBody*)n;
        o.put("PackBody");
        o.num("mode", p->mode);
        o.str("name", p->name);
        o.list("decls", p->decls);
        o.list("procs", p->procs);
        o.list("inits", p->inits);
        break;
    }
    case T_UdtDecl: {
        auto u = (const UdtDecl*)n;
        o.put("Udt");
        o.num("mode", u->mode);
        o.str("name", u->name);
        o.num("kind", u->kind);
        o.num("flags", u->flags);
        o.list("members", u->members);
        break;
    }
    case T_CreateUserStmt: {
        auto u = (const CreateUserStmt*)n;
        o.put("CreateUser");
        o.str("name", u->name);
        o.str("password", u->password);
        o.num("lock", u->lock);
        o.strlist("roles", u->roles);
        o.list("quotas", u->quotas);
        o.str("zone", u->zone);
        break;
    }
    case T_AlterUserStmt: {
        auto u = (const AlterUserStmt*)n;
        o.put("AlterUser");
        o.str("name", u->name);
        o.str("newname", u->new_name);
        o.num("lock", u->lock);
        o.list("quotas", u->quotas);
        break;
    }
    case T_UserQuota: {
        auto q = (const UserQuota*)n;
        // Fields without names: the resource and then the limit, as in "(Quota R 10)" for a
        // resource R. The space after the word is part of the literal because put() adds none. The
        // resource must not be null, and the limit is appended directly, so a limit of 0 is shown.
        o.put("Quota ");
        o.put(q->resource);
        o.s += " " + std::to_string(q->limit);
        break;
    }
    case T_VariableSetStmt: {
        auto v = (const VariableSetStmt*)n;
        // Here the value is a plain text and prints as such. In the SetList form further down,
        // each item carries its value as a node.
        o.put("Set");
        o.str("name", v->name);
        o.str("value", v->value);
        o.num("scope", v->scope);
        o.num("node", v->node);
        break;
    }
    case T_ConstraintsSetStmt: {
        auto c = (const ConstraintsSetStmt*)n;
        o.put("SetConstraints");
        o.strlist("names", c->names);
        o.num("deferred", c->deferred);
        break;
    }
    case T_PartiProp: {
        auto p = (const PartiProp*)n;
        o.put("Parti");
        o.num("method", p->method);
        o.num("count", p->count);
        o.strlist("keys", p->keys);
        o.strlist("hash", p->hash_names);
        o.list("items", p->items);
        o.num("interval", p->interval);
        break;
    }
    case T_PartiItem: {
        auto i = (const PartiItem*)n;
        o.put("Part");
        o.str("name", i->name);
        o.list("values", i->values);
        break;
    }
    case T_ConstraintProp: {
        auto c = (const ConstraintProp*)n;
        o.put("ConsProp");
        o.num("kind", c->kind);
        o.str("name", c->name);
        o.num("enabled", c->enabled);
        o.num("validate", c->validate);
        break;
    }
    case T_TextPattern: {
        auto t = (const TextPattern*)n;
        o.s += "Pattern ";
        // The operator is a character code and prints as that character, always, without a field
        // name.
        o.s += (char)t->op;
        // The operator also fixes the type of the left operand: for 't' and '[' it is a text, for
        // the others another pattern node. It has to be checked before the pointer is used. A 't'
        // pattern with the text abc and no right side prints as "(Pattern t item=abc)".
        if (t->op == 't' || t->op == '[') o.str("item", (const char*)t->left);
        else o.node("l", t->left);
        o.node("r", t->right);
        break;
    }
    case T_AlterTableStmt: {
        auto a = (const AlterTableStmt*)n;
        o.put("AlterTab");
        o.num("action", a->action);
        o.str("name", a->name);
        o.list("add", a->add);
        o.list("alter", a->alter);
        o.strlist("drop", a->drop);
        o.strlist("cons", a->cons_names);
        o.num("cascade", a->cascade);
        o.num("keepidx", a->keep_index);
        // Only action 2 uses the flag, and there both values matter, so it is appended directly: "
        // enabled=0" or " enabled=1". For other actions the field is left out even if it is set.
        if (a->action == 2) o.s += " enabled=" + std::to_string(a->enabled);
        break;
    }
    case T_AlterColumnItem: {
        auto c = (const AlterColumnItem*)n;
        o.put("AlterCol");
        o.num("action", c->action);
        o.str("col", c->column);
        o.node("def", c->def);
        break;
    }
    case T_ViewStmt: {
        auto v = (const ViewStmt*)n;
        o.put("View");
        o.num("mode", v->mode);
        o.str("name", v->name);
        o.node("query", v->query);
        o.num("option", v->option);
        break;
    }
    case T_CreatedbStmt:
    case T_AlterdbStmt: {
        // Both tags are read through CreatedbStmt, which relies on the two structs having these
        // four fields in the same place. A change to the layout of one has to be made in the other
        // as well.
        auto c = (const CreatedbStmt*)n;
        o.put(nodeTag(n) == T_CreatedbStmt ? "Createdb" : "Alterdb");
        o.str("name", c->name);
        o.num("maxsize", c->max_size);
        o.num("maxjobs", c->max_jobs);
        o.str("charset", c->charset);
        // The mask is read for the ALTER form alone, through its own type, since the node of the
        // CREATE form is a CreatedbStmt and is not read as the other.
        if (nodeTag(n) == T_AlterdbStmt) o.num("mask", ((const AlterdbStmt*)n)->mask);
        break;
    }
    case T_CreatespacStmt: {
        auto c = (const CreatespacStmt*)n;
        o.put("Createspace");
        o.num("kind", c->kind);
        o.str("name", c->name);
        // The file definitions are not passed to dump(): each is written as path, initial size,
        // next size and maximum, and the field is repeated once per file. Sizes of 0 are shown. A
        // path f1 with 16, 0 and 0 gives " file=f1:16/0/0". The path must not be null here, since
        // it is appended to a std::string.
        for (List* f = c->files; f; f = f->next) {
            auto d = (const DataFileDef*)f->datum.ptr;
            o.s += std::string(" file=") + d->path + ":" + std::to_string(d->init_size) + "/" +
                   std::to_string(d->next_size) + "/" + std::to_string(d->max_size);
        }
        break;
    }
    case T_CreateMViewStmt: {
        auto m = (const CreateMViewStmt*)n;
        o.put("MView");
        o.str("name", m->name);
        o.num("refresh", m->refresh);
        o.str("start", m->start);
        o.num("period", m->period);
        break;
    }
    case T_CreateTrigStmt: {
        auto t = (const CreateTrigStmt*)n;
        o.put("Trigger");
        o.str("name", t->name);
        o.str("table", t->table);
        // This kind is a text, unlike the numeric kinds of most other cases, so it prints whenever
        // it is not null.
        o.str("kind", t->obj_kind);
        o.num("row", t->row);
        o.num("time", t->time);
        o.num("events", t->events);
        o.strlist("cols", t->update_cols);
        o.list("stmts", t->stmts);
        break;
    }
    case T_ChangeACLStmt: {
        auto a = (const ChangeACLStmt*)n;
        o.put("Acl");
        o.num("grant", a->grant);
        o.num("option", a->grant_option);
        o.num("privs", a->privs);
        o.num("type", a->obj_type);
        o.str("object", a->object);
        o.list("sys", a->sys_privs);
        o.list("to", a->grantees);
        o.num("cascade", a->cascade);
        break;
    }
    case T_SysPrivilege: {
        auto p = (const SysPrivilege*)n;
        o.put("SysPriv");
        o.num("privs", p->privs);
        o.num("type", p->obj_type);
        break;
    }
    case T_Grantee: {
        auto g = (const Grantee*)n;
        // The kind is a character code and prints as the character, followed by the name without a
        // field name. The name must not be null.
        o.s += std::string("Grantee ") + (char)g->kind + " " + g->name;
        break;
    }
    case T_IndexStmt: {
        auto i = (const IndexStmt*)n;
        o.put("Index");
        o.str("name", i->name);
        o.str("table", i->table);
        o.str("type", i->type);
        o.num("par", i->parallel);
        o.num("par2", i->parallel2);
        o.num("scope", i->scope);
        o.num("unique", i->unique);
        o.list("elems", i->elems);
        break;
    }
    // Read through ListenStmt, whose channel field it shares. A null channel leaves just
    // "(Unlisten)".
    case T_UnlistenStmt: o.put("Unlisten"); o.str("channel", ((const ListenStmt*)n)->channel); break;
    case T_ImportStmt: {
        auto i = (const ImportStmt*)n;
        o.put("Import");
        o.num("kind", i->kind);
        o.num("par", i->parallel);
        o.str("name", i->name);
        o.str("until", i->until_time);
        // Delimiters often consist of control characters, so they are written as byte numbers,
        // each followed by a dot: a carriage return and a line feed give " delim=13.10.". An empty
        // delimiter prints " delim=" with nothing behind it, which differs from a null one that
        // prints nothing.
        if (i->rec_delim) {
            o.s += " delim=";
            // The cast to uint8_t keeps bytes above 127 positive where char is signed: the byte
            // 0xA4 prints as 164 and not as -92. The loop ends at the zero byte, so a delimiter
            // cannot contain one.
            for (const char* c = i->rec_delim; *c; c++) o.s += std::to_string((uint8_t)*c) + ".";
        }
        if (i->field_term) {
            o.s += " term=";
            for (const char* c = i->field_term; *c; c++) o.s += std::to_string((uint8_t)*c) + ".";
        }
        break;
    }
    case T_BackupStmt: {
        auto b = (const BackupStmt*)n;
        o.put("Backup");
        o.num("kind", b->kind);
        o.num("par", b->parallel);
        o.str("name", b->name);
        o.str("path", b->path);
        // Both ends are always printed, so a backup without a range shows " range=0..0" if the
        // fields are zero, and expected dumps have to contain it.
        o.s += " range=" + std::to_string(b->first_trans) + ".." + std::to_string(b->last_trans);
        o.num("incr", b->increment);
        o.num("append", b->append);
        o.num("online", b->online);
        o.str("encryptor", b->encryptor);
        o.num("compress", b->compress);
        o.num("allnodes", b->all_nodes);
        break;
    }
    case T_AuditStmt: {
        auto a = (const AuditStmt*)n;
        o.put("Audit");
        o.num("scope", a->scope);
        o.num("action", a->action);
        // Printed as an unsigned 32-bit number and even when it is 0. With the top bit set this
        // gives a positive number: all 32 bits set print as 4294967295 and not as -1.
        o.s += " items=" + std::to_string((uint32_t)a->items);
        o.strlist("users", a->users);
        o.str("object", a->object);
        o.num("cond", a->cond);
        break;
    }
    case T_AlterTabPolicyStmt: {
        auto a = (const AlterTabPolicyStmt*)n;
        o.put("TabPolicy");
        o.num("action", a->action);
        o.str("table", a->table);
        o.str("name2", a->name2);
        o.num("hide", a->hide);
        break;
    }
    case T_TruncateStmt: {
        auto t = (const TruncateStmt*)n;
        o.put("Truncate");
        o.str("name", t->name);
        // Passed to num() as it is, so here -2 would be printed, unlike in the SELECT and LOCK
        // cases, which leave it out. The index cases below do the same.
        o.num("wait", t->wait);
        break;
    }
    case T_RecycleFlashBackStmt: {
        auto r = (const RecycleFlashBackStmt*)n;
        o.put("Flashback");
        o.num("kind", r->kind);
        o.str("name", r->name);
        o.str("newname", r->new_name);
        break;
    }
    case T_RecyclePurgeStmt: {
        auto r = (const RecyclePurgeStmt*)n;
        o.put("Purge");
        o.num("what", r->what);
        o.str("name", r->name);
        break;
    }
    case T_CreateProfileStmt: {
        // The items carry no tag: their first word is the item code.
        auto c = (const CreateProfileStmt*)n;
        // The opening bracket is part of the literal and the closing one follows the loop, so a
        // profile without items prints "(Profile items=[])".
        o.put("Profile items=[");
        for (List* l = c->items; l; l = l->next) {
            auto i = (const ProfileItem*)l->datum.ptr;
            if (l != c->items) o.s += ' ';
            // Code and value are both appended directly, so zeros stay visible: the items 3 with 0
            // and 5 with 10 print as "[3:0 5:10]".
            o.s += std::to_string(i->code) + ":" + std::to_string(i->value);
        }
        o.s += ']';
        break;
    }
    case T_OpenCursorStmt: {
        auto c = (const OpenCursorStmt*)n;
        o.put("Open");
        o.str("name", c->name);
        o.node("sql", c->sql);
        // A cursor can be opened on a computed text or on a query. They are separate fields, so
        // the dump shows which one was parsed.
        o.node("query", c->query);
        o.list("args", c->args);
        break;
    }
    case T_CloseCursorStmt: {
        o.put("Close");
        o.str("name", ((const CloseCursorStmt*)n)->name);
        break;
    }
    case T_CheckTabStmt: {
        o.put("CheckTab");
        o.strlist("tables", ((const CheckTabStmt*)n)->tables);
        break;
    }
    case T_FetchStmt: {
        auto f = (const FetchStmt*)n;
        o.put("Fetch");
        // A row count of 0 is dropped, so it cannot be told from a FETCH whose count was left at
        // zero.
        o.num("rows", f->rows);
        o.str("cursor", f->cursor);
        o.num("bulk", f->bulk);
        o.num("limit", f->limit);
        o.list("into", f->into_list);
        break;
    }
    case T_DropSessionStmt: {
        auto d = (const DropSessionStmt*)n;
        o.put("DropSession");
        o.num("session", d->session);
        o.num("immediate", d->immediate);
        break;
    }
    case T_AbortSessionStmt: {
        o.put("AbortSession");
        o.num("session", ((const AbortSessionStmt*)n)->session);
        break;
    }
    case T_LoadVocableStmt: {
        o.put("LoadVocable");
        o.str("name", ((const LoadVocableStmt*)n)->name);
        break;
    }
    case T_CompileVocableStmt: {
        auto c = (const CompileVocableStmt*)n;
        o.put("CompileVocable");
        o.str("name", c->name);
        o.num("autoload", c->auto_load);
        break;
    }
    case T_GetLobStmt: {
        auto g = (const GetLobStmt*)n;
        o.put("GetLob");
        o.str("ref", g->ref);
        o.num("offset", g->offset);
        o.num("limit", g->limit);
        break;
    }
    case T_RenameStmt: {
        auto r = (const RenameStmt*)n;
        o.put("Rename");
        o.str("table", r->table);
        o.str("old", r->old_name);
        o.str("new", r->new_name);
        o.num("cascade", r->cascade);
        break;
    }
    case T_NotifyStmt: {
        auto t = (const NotifyStmt*)n;
        o.put("Notify");
        o.str("channel", t->channel);
        o.str("payload", t->payload);
        break;
    }
    case T_ListenStmt: {
        o.put("Listen");
        o.str("channel", ((const ListenStmt*)n)->channel);
        break;
    }
    case T_AlterIndexStmt: {
        auto a = (const AlterIndexStmt*)n;
        o.put("AlterIndex");
        o.num("action", a->action);
        o.str("name", a->name);
        o.str("newname", a->new_name);
        o.str("parti", a->partition);
        o.num("partikind", a->parti_kind);
        o.list("values", a->parti_values);
        o.num("wait", a->wait);
        break;
    }
    case T_ExtendStmt: {
        auto e = (const ExtendStmt*)n;
        o.put("Extend");
        o.str("index", e->index);
        o.node("cond", e->cond);
        break;
    }
    case T_ReindexStmt: {
        auto r = (const ReindexStmt*)n;
        o.put("Reindex");
        o.num("par", r->parallel);
        o.num("scope", r->scope);
        o.num("par2", r->parallel2);
        o.str("name", r->name);
        o.str("parti", r->partition);
        o.num("force", r->force);
        o.num("fast", r->fast);
        o.num("online", r->online);
        o.num("wait", r->wait);
        break;
    }
    case T_CreateDomainStmt: {
        auto d = (const CreateDomainStmt*)n;
        o.put("CreateDomain");
        o.str("name", d->name);
        o.str("comment", d->comment);
        o.node("type", d->type);
        o.list("cons", d->constraints);
        o.num("global", d->global);
        break;
    }
    case T_AlterDomainStmt: {
        auto a = (const AlterDomainStmt*)n;
        o.put("AlterDomain");
        o.str("name", a->name);
        o.num("action", a->action);
        o.str("consname", a->cons_name);
        o.str("owner", a->owner);
        o.node("default", a->def);
        o.node("cons", a->constraint);
        o.num("behavior", a->behavior);
        break;
    }
    case T_DropDomainStmt: {
        auto d = (const DropDomainStmt*)n;
        o.put("DropDomain");
        o.str("name", d->name);
        o.num("behavior", d->behavior);
        break;
    }
    case T_CreateContextStmt: {
        auto c = (const CreateContextStmt*)n;
        o.put("CreateContext");
        o.num("mode", c->mode);
        o.str("name", c->name);
        o.str("package", c->package);
        break;
    }
    case T_AlterCluStmt: {
        auto a = (const AlterCluStmt*)n;
        o.put("AlterCluster");
        o.num("node", a->node);
        o.num("action", a->action);
        o.str("describe", a->describe);
        break;
    }
    case T_ShutdownStmt: {
        auto d = (const ShutdownStmt*)n;
        o.put("Shutdown");
        o.num("restart", d->restart);
        o.num("immediate", d->immediate);
        break;
    }
    case T_CommentStmt: {
        auto c = (const CommentStmt*)n;
        o.put("Comment");
        o.num("kind", c->kind);
        o.str("name", c->name);
        o.str("text", c->text);
        break;
    }
    case T_PrepareStmt: {
        auto p = (const PrepareStmt*)n;
        o.put("Prepare");
        o.num("prepared", p->prepared);
        o.str("name", p->name);
        // The statement being prepared is a full tree of its own and nests here, printed by the
        // same cases as when it stands alone.
        o.node("stmt", p->stmt);
        break;
    }
    case T_DeallocateStmt: o.put("Deallocate"); o.str("name", ((const DeallocateStmt*)n)->name); break;
    case T_InsertMultiTabStmt: {
        auto i = (const InsertMultiTabStmt*)n;
        o.put("InsertMulti");
        o.num("kind", i->kind);
        o.list("whens", i->whens);
        // The ELSE targets have the one-row form of InsertStmt, so they go through
        // insert_targets() and not list(). The WHEN clauses are tagged nodes of their own and can
        // use list(), and their case calls insert_targets() for what they hold.
        insert_targets(o, "else", i->else_list);
        o.node("query", i->query);
        break;
    }
    case T_InsertWhenClause: {
        auto w = (const InsertWhenClause*)n;
        o.put("InsertWhen");
        o.node("cond", w->cond);
        insert_targets(o, "targets", w->targets);
        break;
    }
    case T_CursorDef: {
        auto c = (const CursorDef*)n;
        o.put("Cursor");
        o.str("name", c->name);
        o.num("kind", c->kind);
        // The name of a prepared statement and the query are separate fields, so a cursor declared
        // over a prepared statement can be told from one that has its own SELECT.
        o.str("prepared", c->prepared);
        o.list("params", c->params);
        o.node("query", c->query);
        break;
    }
    case T_CaseStmt: {
        auto c = (const CaseStmt*)n;
        o.put("CaseStmt");
        o.node("sel", c->selector);
        o.list("whens", c->whens);
        o.list("else", c->else_stmts);
        break;
    }
    case T_WhenItem: {
        auto w = (const WhenItem*)n;
        o.put("WhenItem");
        o.node("cond", w->cond);
        o.list("stmts", w->stmts);
        break;
    }
    case T_ContinueStmt: o.put("Continue"); o.str("label", ((const ContinueStmt*)n)->label); break;
    case T_GotoStmt: o.put("Goto"); o.str("label", ((const GotoStmt*)n)->label); break;
    case T_ForallStmt: {
        auto f = (const ForallStmt*)n;
        o.put("Forall");
        o.str("var", f->var);
        o.node("indices", f->indices_of);
        o.node("values", f->values_of);
        o.node("lower", f->lower);
        o.node("upper", f->upper);
        o.node("stmt", f->stmt);
        break;
    }
    case T_ExePrepareStmt: {
        auto e = (const ExePrepareStmt*)n;
        o.put("ExePrepare");
        o.str("name", e->name);
        o.list("args", e->args);
        o.str("cursor", e->cursor);
        o.num("rows", e->rows);
        break;
    }
    case T_RParam: {
        auto r = (const RParam*)n;
        o.put("RParam");
        o.str("name", r->name);
        o.node("value", r->value);
        break;
    }
    case T_PipeRowStmt: o.put("PipeRow"); o.node("row", ((const PipeRowStmt*)n)->row); break;
    case T_TypeDef: {
        auto t = (const TypeDef*)n;
        o.put("TypeDef");
        o.str("name", t->name);
        o.node("type", t->type);
        o.num("notnull", t->not_null);
        break;
    }
    case T_ExceptionDef: {
        auto e = (const ExceptionDef*)n;
        o.put("ExceptionDef");
        o.str("name", e->name);
        o.num("code", e->errcode);
        break;
    }
    case T_PragmaDef: {
        auto p = (const PragmaDef*)n;
        o.put("Pragma");
        o.str("name", p->name);
        // The arguments are either handler nodes or plain texts. The first one decides how the
        // whole list is read, so the two forms must not be mixed in one list. With no arguments
        // the second branch is taken and strlist() prints nothing.
        if (p->args && nodeTag((const Node*)p->args->datum.ptr) == T_ExceptionItem) o.list("args", p->args);
        else o.strlist("args", p->args);
        break;
    }
    case T_PackDecl: {
        auto p = (const PackDecl*)n;
        o.put("PackDecl");
        o.num("mode", p->mode);
        o.num("authid", p->authid);
        o.str("name", p->name);
        o.str("comment", p->comment);
        o.list("items", p->items);
        break;
    }
    case T_UdtBody: {
        auto u = (const UdtBody*)n;
        o.put("UdtBody");
        o.num("mode", u->mode);
        o.str("name", u->name);
        o.list("procs", u->procs);
        break;
    }
    case T_ProcDecl: {
        auto p = (const ProcDecl*)n;
        o.put("ProcDecl");
        o.str("name", p->name);
        o.num("member", p->member);
        o.list("params", p->params);
        o.node("ret", p->ret);
        o.num("authid", p->authid);
        o.num("ifnot", p->if_not_exists);
        o.num("pipelined", p->pipelined);
        break;
    }
    case T_LoginStmt: {
        auto l = (const LoginStmt*)n;
        o.put("Login");
        o.str("db", l->db);
        o.str("user", l->user);
        o.str("password", l->password);
        break;
    }
    case T_LogoutStmt: o.put("Logout"); break;
    case T_CheckPointStmt: o.put("CheckPoint"); break;
    case T_DropEncryptStmt: o.put("DropEncrypt"); break;
    // Three statements share the DirStmt struct and differ only in their tag, so the word that is
    // printed is the one thing that tells them apart.
    case T_CreateDirStmt:
    case T_ShowDirStmt:
    case T_DropDirStmt: {
        auto d = (const DirStmt*)n;
        int tag = (int)nodeTag(n);
        o.put(tag == T_CreateDirStmt ? "CreateDir" : tag == T_ShowDirStmt ? "ShowDir" : "DropDir");
        o.str("path", d->path);
        o.num("node", d->node);
        break;
    }
    case T_EncryptStmt: {
        auto e = (const EncryptStmt*)n;
        o.put("Encrypt");
        o.num("target", e->target);
        o.str("name", e->name);
        o.num("number", e->number);
        o.str("encryptor", e->encryptor);
        o.num("cascade", e->cascade);
        o.num("force", e->force);
        break;
    }
    case T_DecryptStmt: {
        auto d = (const DecryptStmt*)n;
        o.put("Decrypt");
        o.strlist("tables", d->tables);
        break;
    }
    case T_CreateEncryptStmt: {
        auto c = (const CreateEncryptStmt*)n;
        o.put("CreateEncrypt");
        o.str("name", c->name);
        o.str("key", c->key);
        break;
    }
    case T_StartEncryptdb: o.put("StartEncrypt"); o.str("password", ((const StartEncryptdb*)n)->password); break;
    case T_TraceStmt: {
        auto t = (const TraceStmt*)n;
        o.put("Trace");
        o.num("action", t->action);
        o.num("session", t->session);
        o.str("routine", t->routine);
        o.num("pos", t->pos);
        o.node("var", t->var);
        o.node("value", t->value);
        o.list("watch", t->watch);
        break;
    }
    case T_DisassembleStmt: o.put("Disassemble"); o.str("name", ((const DisassembleStmt*)n)->name); break;
    case T_CreatePolicyStmt:
    case T_AlterPolicyStmt: {
        // The ALTER form is read through CreatePolicyStmt too, so both structs must keep name and
        // members in the same place.
        auto p = (const CreatePolicyStmt*)n;
        o.put(nodeTag(n) == T_CreatePolicyStmt ? "CreatePolicy" : "AlterPolicy");
        o.str("name", p->name);
        o.list("members", p->members);
        break;
    }
    case T_PolicyMemberNode: {
        auto m = (const PolicyMemberNode*)n;
        o.put("Member");
        o.num("action", m->action);
        o.str("newname", m->new_name);
        o.str("level", m->level);
        o.str("newlevel", m->new_level);
        o.num("levelno", m->level_no);
        o.str("category", m->category);
        o.str("newcategory", m->new_category);
        break;
    }
    case T_AlterUserPolicyStmt: {
        auto a = (const AlterUserPolicyStmt*)n;
        o.put("UserPolicy");
        o.num("action", a->action);
        o.str("policy", a->policy);
        o.str("user", a->user);
        o.str("level", a->level);
        o.strlist("categories", a->categories);
        break;
    }
    case T_EnableStmt: {
        auto e = (const EnableStmt*)n;
        o.put("Enable");
        o.num("kind", e->kind);
        o.str("name", e->name);
        o.num("enabled", e->enabled);
        break;
    }
    case T_AssistantStmt: {
        auto a = (const AssistantStmt*)n;
        o.put("Assistant");
        o.num("hint", a->hint);
        o.strlist("tables", a->tables);
        o.strlist("indexes", a->indexes);
        break;
    }
    case T_ConnectPolicyStmt: {
        auto c = (const ConnectPolicyStmt*)n;
        o.put("ConnectPolicy");
        o.num("action", c->action);
        o.num("mode", c->mode);
        o.str("db", c->db);
        o.str("user", c->user);
        o.str("address", c->address);
        o.str("target", c->target);
        o.num("dropall", c->drop_all);
        o.num("node", c->node);
        break;
    }
    case T_AlterSchemaStmt: {
        auto a = (const AlterSchemaStmt*)n;
        o.put("AlterSchema");
        o.str("name", a->name);
        o.str("newname", a->new_name);
        o.str("owner", a->new_owner);
        break;
    }
    case T_CreateSchemaStmt: {
        auto c = (const CreateSchemaStmt*)n;
        o.put("CreateSchema");
        o.str("name", c->name);
        o.str("owner", c->owner);
        o.str("zone", c->zone);
        break;
    }
    case T_AlterRoleStmt: {
        auto a = (const AlterRoleStmt*)n;
        o.put("AlterRole");
        o.str("name", a->name);
        o.num("action", a->action);
        o.strlist("users", a->users);
        break;
    }
    case T_CreateRoleStmt: {
        auto c = (const CreateRoleStmt*)n;
        o.put("CreateRole");
        o.str("name", c->name);
        o.strlist("members", c->members);
        break;
    }
    case T_AlterspacStmt: {
        auto a = (const AlterspacStmt*)n;
        o.put("Alterspace");
        o.str("name", a->name);
        o.num("node", a->node);
        // The action is a character code and prints as that character: 'x' would give " action=x".
        // Zero means that no action is set, and it must be skipped because appending it would put
        // a zero byte into the string.
        if (a->action) o.s += std::string(" action=") + (char)a->action;
        // The file is optional, and its path may be null; an empty text then stands in, so the
        // sizes still follow the colon: " file=:16/0/0".
        if (a->file)
            o.s += std::string(" file=") + (a->file->path ? a->file->path : "") + ":" +
                   std::to_string(a->file->init_size) + "/" + std::to_string(a->file->next_size) + "/" +
                   std::to_string(a->file->max_size);
        break;
    }
    case T_CreateZoneStmt: {
        auto c = (const CreateZoneStmt*)n;
        o.put("CreateZone");
        o.str("name", c->name);
        o.str("nodes", c->nodes);
        o.str("comment", c->comment);
        o.num("local", c->local);
        break;
    }
    case T_AlterZoneStmt: {
        auto a = (const AlterZoneStmt*)n;
        o.put("AlterZone");
        o.num("action", a->action);
        o.str("name", a->name);
        o.str("newname", a->new_name);
        o.num("node", a->node);
        o.str("comment", a->comment);
        o.num("cascade", a->cascade);
        break;
    }
    case T_DropZoneStmt: o.put("DropZone"); o.str("name", ((const DropZoneStmt*)n)->name); break;
    case T_CreateSeqStmt:
    case T_AlterSeqStmt: {
        bool create = nodeTag(n) == T_CreateSeqStmt;
        // Both casts are made, but the fields are read only through the pointer that fits the tag.
        // The two structs are not assumed to have the same layout, which is why name and options
        // are picked separately for each.
        auto c = (const CreateSeqStmt*)n;
        auto a = (const AlterSeqStmt*)n;
        o.put(create ? "CreateSeq" : "AlterSeq");
        o.str("name", create ? c->name : a->name);
        List* opts = create ? c->options : a->options;
        for (List* l = opts; l; l = l->next) {
            auto so = (const SeqOption*)l->datum.ptr;
            // The options are untagged records, so they are written here as a code and, if there
            // is one, a text value. Code 4 without a value gives " opt=4", with the value 100 it
            // gives " opt=4:100". The field is repeated per option, in list order.
            o.s += " opt=" + std::to_string(so->code) + (so->value ? std::string(":") + so->value : "");
        }
        // These two fields are read from the CREATE struct, so they must stay behind this check;
        // for an ALTER node the pointer has the wrong type.
        if (create) {
            o.str("comment", c->comment);
            o.num("ifnot", c->if_not_exists);
        }
        break;
    }
    case T_ClusterStmt: {
        auto c = (const ClusterStmt*)n;
        o.put("Cluster");
        o.str("table", c->table);
        o.strlist("cols", c->cols);
        break;
    }
    case T_AnalyzeStmt: {
        auto a = (const AnalyzeStmt*)n;
        o.put("Analyze");
        o.str("table", a->table);
        o.num("scope", a->scope);
        o.strlist("cols", a->cols);
        break;
    }
    case T_VacuumStmt: {
        auto v = (const VacuumStmt*)n;
        o.put("Vacuum");
        o.num("verbose", v->verbose);
        o.num("analyze", v->analyze);
        o.str("table", v->table);
        o.strlist("cols", v->cols);
        break;
    }
    case T_ExplainStmt: {
        auto e = (const ExplainStmt*)n;
        o.put("Explain");
        o.num("verbose", e->verbose);
        // The explained statement is dumped in full inside this node, so a test can compare it
        // with the dump of the bare statement.
        o.node("stmt", e->stmt);
        break;
    }
    case T_RecompileStmt: {
        auto r = (const RecompileStmt*)n;
        o.put("Recompile");
        o.num("kind", r->kind);
        o.str("name", r->name);
        break;
    }
    case T_LoadStmt: o.put("Load"); o.str("file", ((const LoadStmt*)n)->file); break;
    case T_CreateLinkStmt: {
        auto c = (const CreateLinkStmt*)n;
        o.put("CreateLink");
        o.num("public", c->is_public);
        o.str("source", c->source);
        o.str("name", c->name);
        o.str("connect", c->connect);
        o.str("user", c->user);
        o.str("password", c->password);
        o.str("using", c->using_text);
        break;
    }
    case T_CreateSynonymStmt: {
        auto c = (const CreateSynonymStmt*)n;
        o.put("CreateSynonym");
        o.num("mode", c->mode);
        o.str("name", c->name);
        o.str("target", c->target);
        o.num("public", c->is_public);
        break;
    }
    case T_VariableShowStmt: o.put("Show"); o.str("name", ((const VariableShowStmt*)n)->name); break;
    // Holds a list of VariableItem nodes, handled by the next case. Their word "Item" is also
    // written by in_items(), but there the fields are "as" and "values".
    case T_VarListSetStmt: o.put("SetList"); o.list("items", ((const VarListSetStmt*)n)->items); break;
    case T_VariableItem: {
        auto v = (const VariableItem*)n;
        o.put("Item");
        o.str("name", v->name);
        o.node("value", v->value);
        break;
    }
    case T_ChangeAttrACLStmt: {
        auto a = (const ChangeAttrACLStmt*)n;
        o.put("AttrAcl");
        o.num("grant", a->grant);
        o.num("option", a->grant_option);
        o.num("privs", a->privs);
        o.str("object", a->object);
        // Column names are texts and use strlist(), while the grantees on the next line are nodes
        // and use list().
        o.strlist("cols", a->cols);
        o.list("to", a->grantees);
        o.num("cascade", a->cascade);
        break;
    }
    case T_IndexElem: {
        auto e = (const IndexElem*)n;
        o.put("Elem");
        o.str("name", e->name);
        o.list("args", e->args);
        o.num("desc", e->desc);
        break;
    }
    case T_RowInListNode: {
        auto r = (const RowInListNode*)n;
        o.put("RowIn");
        o.num("not", r->is_not);
        o.list("row", r->row);
        // The rows are lists without tags, so each is printed as a field of its own: two rows give
        // " values=[...] values=[...]". A null row prints nothing here, unlike an empty row of an
        // INSERT.
        for (List* c = r->rows; c; c = c->next) o.list("values", (List*)c->datum.ptr);
        break;
    }
    case T_PriorNode: o.put("Prior"); o.node("arg", ((const PriorNode*)n)->arg); break;
    case T_MemberOfExpr: {
        auto m = (const MemberOfExpr*)n;
        o.put("MemberOf");
        o.node("value", m->value);
        o.node("coll", m->collection);
        break;
    }
    case T_XmlCastNode: {
        auto x = (const XmlCastNode*)n;
        o.put("XmlCast");
        o.node("arg", x->arg);
        o.node("type", x->type);
        break;
    }
    case T_IfExprNode: {
        auto f = (const IfExprNode*)n;
        o.put("If");
        o.node("cond", f->cond);
        o.node("then", f->then_val);
        o.node("else", f->else_val);
        break;
    }
    case T_CoalesceNode:
    case T_LeastNode:
    case T_GreatestNode: {
        int tag = (int)nodeTag(n);
        o.put(tag == T_CoalesceNode ? "Coalesce" : tag == T_LeastNode ? "Least" : "Greatest");
        // The three functions share the ArgsNode struct, so one read of args serves them all and
        // only the word differs.
        o.list("args", ((const ArgsNode*)n)->args);
        break;
    }
    case T_ArrayExpr: {
        auto a = (const ArrayExpr*)n;
        o.put("Array");
        o.list("elems", a->elements);
        o.num("bracket", a->bracket_off);
        break;
    }
    case T_CursorAttrNode: {
        auto c = (const CursorAttrNode*)n;
        o.put("CursorAttr");
        o.node("cursor", c->cursor);
        o.str("attr", c->attr);
        break;
    }
    case T_JsonValueExpr: {
        auto j = (const JsonValueExpr*)n;
        o.put("JsonValue");
        o.node("doc", j->doc);
        o.node("path", j->path);
        o.node("ret", j->returning);
        o.node("empty", j->on_empty);
        o.node("error", j->on_error);
        break;
    }
    case T_JsonBehavior: {
        auto b = (const JsonBehavior*)n;
        o.put("Behavior");
        // A behaviour without a value means that an error is raised, printed as "(Behavior
        // ERROR)"; with a value it prints as "(Behavior value=...)".
        if (b->value) o.node("value", b->value);
        else o.put(" ERROR");
        break;
    }
    case T_JsonArrayAggExpr: {
        auto j = (const JsonArrayAggExpr*)n;
        o.put("JsonArrayAgg");
        o.node("arg", j->arg);
        o.node("window", j->window);
        break;
    }
    case T_JsonObjectAggExpr: {
        auto j = (const JsonObjectAggExpr*)n;
        o.put("JsonObjectAgg");
        o.node("key", j->key);
        o.node("value", j->value);
        o.node("window", j->window);
        break;
    }
    // A tag without a case prints its number and none of its fields, for example "(Tag57)" for the
    // tag 57. The dump stays well formed, but two such nodes with different contents look the
    // same, so a new node type needs a case above before tests can compare it.
    default: o.put(("Tag" + std::to_string((int)nodeTag(n))).c_str()); break;
    }
    // Closes the parenthesis opened before the switch, for each case that left it by break and for
    // the default.
    o.put(")");
}

}  // namespace

// Each call starts with an empty buffer, so calls do not affect one another. The tree is only
// read, and the returned string holds its own copy of the text, so it stays valid after the tree's
// memory is released.
std::string raw_dump(const Node* n) {
    Out o;
    // The one place where a null root is handled, since dump() would read its tag. It prints
    // "null" without parentheses, the same word that list() uses for a null element, so a test can
    // compare a statement that produced no tree.
    if (n) dump(o, n);
    else o.put("null");
    return o.s;
}
