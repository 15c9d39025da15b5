// Deep copy of raw parse trees into a caller's context: prepared statements
// keep their statement, type descriptors the defaults of their fields, the
// procedural compiler its embedded statements. Every raw expression, query
// and DML kind is copied with all its fields; the copy carries no source
// position. A kind without a copy rule raises an internal error instead of
// leaving a hole in the copy (a statement would run other than written).
#include "sql/node_copy.h"

#include <cstring>
#include <strings.h>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"

namespace {

// The system's internal-error row: a tree the routines cannot handle.
constexpr int32_t ERR_TREE_INTERNAL = 172;

struct Copier {
    MemCtx* ctx;

    char* str(const char* s) { return s ? mc_strdup(ctx, s) : nullptr; }
    template <class T>
    T* node(T* n) {
        return (T*)clone_node(ctx, (Node*)n);
    }
    List* nodes(List* l) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) out = mc_lappend(ctx, out, clone_node(ctx, (Node*)c->datum.ptr));
        return out;
    }
    List* strs(List* l) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) out = mc_lappend(ctx, out, str((const char*)c->datum.ptr));
        return out;
    }
    List* lists(List* l) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) out = mc_lappend(ctx, out, nodes((List*)c->datum.ptr));
        return out;
    }
    // A new node of size bytes with the source's fields; the position is
    // cleared, the statement words (parallel degree, options) kept.
    template <class T>
    T* dup(const T* src) {
        auto* n = (T*)mcNewNode(ctx, sizeof(T), ((const RawNode*)src)->type);
        memcpy((void*)n, (const void*)src, sizeof(T));
        auto* h = (RawNode*)n;
        h->start_off = h->end_off = h->start_pos = h->end_pos = 0;
        return n;
    }

    // IN items of PIVOT and UNPIVOT: a list of values (or columns) with an
    // alias (PIVOT) or a list of literals (UNPIVOT); PIVOT's IN (ANY) and
    // IN (sub-query) are plain nodes.
    List* in_items(List* l, bool literal_lists) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) {
            auto* src = (Node*)c->datum.ptr;
            if (nodeTag(src) != T_TargetElNode) {
                out = mc_lappend(ctx, out, clone_node(ctx, src));
                continue;
            }
            auto* n = dup((TargetElNode*)src);
            n->value = nodes((List*)n->value);
            n->alias = literal_lists ? (void*)nodes((List*)n->alias) : (void*)str((const char*)n->alias);
            out = mc_lappend(ctx, out, n);
        }
        return out;
    }

    void ident(Ident* n) {
        n->next = node(n->next);
        n->name = str(n->name);
        n->args = nodes(n->args);
        n->aux = node(n->aux);
        n->order = nodes(n->order);
    }
    // The INTO clauses of a multi-table INSERT hold one VALUES row each.
    List* into_clauses(List* l) {
        List* out = nullptr;
        for (List* c = l; c; c = c->next) {
            auto* n = dup((InsertStmt*)c->datum.ptr);
            insert(n, true);
            out = mc_lappend(ctx, out, n);
        }
        return out;
    }
    void insert(InsertStmt* n, bool one_row = false) {
        n->relation = node(n->relation);
        n->cols = nodes(n->cols);
        n->values = one_row ? nodes(n->values) : lists(n->values);
        n->query = node(n->query);
        n->returning = nodes(n->returning);
        n->into_list = nodes(n->into_list);
        n->record = node(n->record);
    }
};

}  // namespace

Node* clone_node(MemCtx* ctx, Node* src) {
    if (!src) return nullptr;
    if (!ctx) ctx = g_mem;
    Copier c{ctx};
    switch ((int32_t)nodeTag(src)) {
    case 100: {
        auto* n = c.dup((TabNode*)src);
        n->link = c.str(n->link);
        n->name = c.str(n->name);
        n->alias = c.node(n->alias);
        n->table_expr = c.node(n->table_expr);
        n->clip = c.node(n->clip);
        return (Node*)n;
    }
    case 101: {
        auto* n = c.dup((JoinNode*)src);
        n->left = c.node(n->left);
        n->right = c.node(n->right);
        n->using_list = c.strs(n->using_list);
        n->on = c.node(n->on);
        n->alias = c.node(n->alias);
        return (Node*)n;
    }
    case 102: {
        auto* n = c.dup((SubqryNode*)src);
        n->query = c.node(n->query);
        n->alias = c.node(n->alias);
        return (Node*)n;
    }
    case 103: {
        auto* n = c.dup((SortByNode*)src);
        n->op = c.str(n->op);
        n->expr = c.node(n->expr);
        return (Node*)n;
    }
    case 104: {
        auto* n = c.dup((GroupingNode*)src);
        n->items = c.nodes(n->items);
        return (Node*)n;
    }
    case 105: {
        auto* n = c.dup((OperNode*)src);
        n->op = c.str(n->op);
        n->left = c.node(n->left);
        n->right = c.node(n->right);
        n->escape = c.node(n->escape);
        return (Node*)n;
    }
    case 106: {
        auto* n = c.dup((PriorNode*)src);
        n->arg = c.node(n->arg);
        return (Node*)n;
    }
    case 107: {
        auto* n = c.dup((AliasNode*)src);
        n->name = c.str(n->name);
        n->names = c.strs(n->names);
        return (Node*)n;
    }
    case 108: {
        auto* n = c.dup((ConstNode*)src);
        if (n->kind >= CONST_NUMERIC && n->kind <= CONST_BIT) n->val.str = c.str(n->val.str);
        n->type_name = c.str(n->type_name);
        return (Node*)n;
    }
    case 109: {
        auto* n = c.dup((Ident*)src);
        c.ident(n);
        return (Node*)n;
    }
    case 111: {
        auto* n = c.dup((IdentArray*)src);
        c.ident(n);
        n->next_sub = c.node(n->next_sub);
        return (Node*)n;
    }
    case 113: {
        auto* n = c.dup((InListNode*)src);
        n->arg = c.node(n->arg);
        n->values = c.nodes(n->values);
        return (Node*)n;
    }
    case 114: {
        auto* n = c.dup((RowInListNode*)src);
        n->row = c.nodes(n->row);
        n->rows = c.lists(n->rows);
        return (Node*)n;
    }
    case 115: case 116: case 117: {
        auto* n = c.dup((ArgsNode*)src);
        n->args = c.nodes(n->args);
        return (Node*)n;
    }
    case 118: {
        auto* n = c.dup((XmlCastNode*)src);
        n->arg = c.node(n->arg);
        n->type = c.node(n->type);
        return (Node*)n;
    }
    case 119: {
        auto* n = c.dup((WindowExpr*)src);
        n->func = c.node(n->func);
        n->partition = c.nodes(n->partition);
        n->order = c.nodes(n->order);
        n->start_expr = c.node(n->start_expr);
        n->end_expr = c.node(n->end_expr);
        return (Node*)n;
    }
    case 120: {
        // A select-list item (PIVOT and UNPIVOT items, whose parts are lists,
        // are copied by their clause).
        auto* n = c.dup((TargetElNode*)src);
        n->alias = c.str((const char*)n->alias);
        n->value = c.node((Node*)n->value);
        return (Node*)n;
    }
    case 121: {
        auto* n = c.dup((XmlTableColumn*)src);
        n->name = c.str(n->name);
        n->path = c.node(n->path);
        n->type = c.node(n->type);
        return (Node*)n;
    }
    case 122: {
        auto* n = c.dup((TypeCastNode*)src);
        n->arg = c.node(n->arg);
        n->type = c.node(n->type);
        return (Node*)n;
    }
    case 123: {
        auto* n = c.dup((SubLinkNode*)src);
        n->op = c.str(n->op);
        n->lefts = c.nodes(n->lefts);
        n->query = c.node(n->query);
        return (Node*)n;
    }
    case 124: {
        auto* n = c.dup((CaseNode*)src);
        n->arg = c.node(n->arg);
        n->whens = c.nodes(n->whens);
        n->def = c.node(n->def);
        return (Node*)n;
    }
    case 125: {
        auto* n = c.dup((ArrayExpr*)src);
        n->elements = c.nodes(n->elements);
        return (Node*)n;
    }
    case 126: {
        auto* n = c.dup((WhenClause*)src);
        n->cond = c.node(n->cond);
        n->result = c.node(n->result);
        return (Node*)n;
    }
    case 127: {
        auto* n = c.dup((InsertWhenClause*)src);
        n->cond = c.node(n->cond);
        n->targets = c.into_clauses(n->targets);
        return (Node*)n;
    }
    case 128: {
        auto* n = c.dup((NvlNode*)src);
        n->arg = c.node(n->arg);
        n->if_null = c.node(n->if_null);
        n->if_not_null = c.node(n->if_not_null);
        return (Node*)n;
    }
    case 129: {
        auto* n = c.dup((IfExprNode*)src);
        n->cond = c.node(n->cond);
        n->then_val = c.node(n->then_val);
        n->else_val = c.node(n->else_val);
        return (Node*)n;
    }
    case 132: {
        auto* n = c.dup((BetweenNode*)src);
        n->arg = c.node(n->arg);
        n->low = c.node(n->low);
        n->high = c.node(n->high);
        return (Node*)n;
    }
    case 133: {
        auto* n = c.dup((LimitNode*)src);
        n->limit = c.node(n->limit);
        n->offset = c.node(n->offset);
        return (Node*)n;
    }
    case 134: {
        auto* n = c.dup((JsonBehavior*)src);
        n->value = c.node(n->value);
        return (Node*)n;
    }
    case 135: {
        auto* n = c.dup((JsonOnEmptyError*)src);
        n->on_empty = c.node(n->on_empty);
        n->on_error = c.node(n->on_error);
        return (Node*)n;
    }
    case 136: {
        auto* n = c.dup((JsonValueExpr*)src);
        n->doc = c.node(n->doc);
        n->path = c.node(n->path);
        n->returning = c.node(n->returning);
        n->on_empty = c.node(n->on_empty);
        n->on_error = c.node(n->on_error);
        return (Node*)n;
    }
    case 137: {
        auto* n = c.dup((MemberOfExpr*)src);
        n->value = c.node(n->value);
        n->collection = c.node(n->collection);
        return (Node*)n;
    }
    case 138: {
        auto* n = c.dup((JsonArrayAggExpr*)src);
        n->arg = c.node(n->arg);
        n->window = c.node(n->window);
        return (Node*)n;
    }
    case 139: {
        auto* n = c.dup((JsonObjectAggExpr*)src);
        n->key = c.node(n->key);
        n->value = c.node(n->value);
        n->window = c.node(n->window);
        return (Node*)n;
    }
    case 140: {
        auto* n = c.dup((UpdateTargetNode*)src);
        n->target = c.node(n->target);
        n->value = c.node(n->value);
        return (Node*)n;
    }
    case 142: {
        auto* n = c.dup((SerialSpec*)src);
        n->start = c.node(n->start);
        n->increment = c.node(n->increment);
        return (Node*)n;
    }
    case 143: {
        auto* n = c.dup((ColumnDef*)src);
        n->name = c.str(n->name);
        n->type = c.node(n->type);
        n->serial_spec = c.node(n->serial_spec);
        n->constraints = c.nodes(n->constraints);
        n->comment = c.str(n->comment);
        return (Node*)n;
    }
    case 152: case 151: case 157: {
        auto* n = (Value*)mcNewNode(ctx, sizeof(Value), nodeTag(src));
        n->val = ((Value*)src)->val;
        return (Node*)n;
    }
    case 153: case 154: case 155: case 156: {
        auto* n = (Value*)mcNewNode(ctx, sizeof(Value), nodeTag(src));
        n->val.str = c.str(((Value*)src)->val.str);
        return (Node*)n;
    }
    case 214: {
        auto* n = c.dup((PartiClip*)src);
        n->names = c.strs(n->names);
        return (Node*)n;
    }
    case 402: {
        auto* n = c.dup((PrepareStmt*)src);
        n->name = c.str(n->name);
        n->stmt = c.node(n->stmt);
        return (Node*)n;
    }
    case 404: {
        auto* n = c.dup((InsertStmt*)src);
        c.insert(n);
        return (Node*)n;
    }
    case 405: {
        auto* n = c.dup((InsertMultiTabStmt*)src);
        c.insert(n);
        n->whens = c.nodes(n->whens);
        n->else_list = c.into_clauses(n->else_list);
        return (Node*)n;
    }
    case 406: {
        auto* n = c.dup((MergeIntoStmt*)src);
        n->target = c.node(n->target);
        n->query = c.node(n->query);
        n->update = c.node(n->update);
        n->insert = c.node(n->insert);
        n->update_where = c.node(n->update_where);
        n->delete_where = c.node(n->delete_where);
        n->insert_where = c.node(n->insert_where);
        return (Node*)n;
    }
    case 407: {
        auto* n = c.dup((DeleteStmt*)src);
        n->target = c.node(n->target);
        n->from = c.nodes(n->from);
        n->where = c.node(n->where);
        n->cursor = c.str(n->cursor);
        n->returning = c.nodes(n->returning);
        n->into_list = c.nodes(n->into_list);
        return (Node*)n;
    }
    case 408: {
        auto* n = c.dup((UpdateStmt*)src);
        n->relation = c.node(n->relation);
        n->targets = c.nodes(n->targets);
        n->set_list = c.nodes(n->set_list);
        n->where = c.node(n->where);
        n->from = c.nodes(n->from);
        n->row_source = c.node(n->row_source);
        n->cursor = c.str(n->cursor);
        n->returning = c.nodes(n->returning);
        n->into_list = c.nodes(n->into_list);
        return (Node*)n;
    }
    case 409: {
        auto* n = c.dup((SelectStmt*)src);
        n->hint = c.str(n->hint);
        n->into_table = c.str(n->into_table);
        n->with_list = c.nodes(n->with_list);
        n->into_list = c.nodes(n->into_list);
        n->into_cols = c.nodes(n->into_cols);
        n->targets = c.nodes(n->targets);
        n->from = c.nodes(n->from);
        n->where = c.node(n->where);
        n->connect_by = c.node(n->connect_by);
        n->start_with = c.node(n->start_with);
        n->keep = c.node(n->keep);
        n->group = c.nodes(n->group);
        n->having = c.node(n->having);
        n->pivot = c.node(n->pivot);
        n->order = c.nodes(n->order);
        n->offset = c.node(n->offset);
        n->limit = c.node(n->limit);
        n->for_update = c.strs(n->for_update);
        n->left = c.node(n->left);
        n->right = c.node(n->right);
        n->corresponding = c.strs(n->corresponding);
        n->snap_text = c.str(n->snap_text);
        return (Node*)n;  // the statement text and its character set stay shared
    }
    case 710: {
        auto* n = c.dup((RParam*)src);
        n->name = c.str(n->name);
        n->value = c.node(n->value);
        return (Node*)n;
    }
    case 716: {
        auto* n = c.dup((Typenam*)src);
        n->name = c.str(n->name);
        n->charset = c.str(n->charset);
        n->fields = c.nodes(n->fields);
        n->elem_type = c.node(n->elem_type);
        n->index_type = c.node(n->index_type);
        n->array_bounds = c.nodes(n->array_bounds);
        return (Node*)n;
    }
    case 907: {
        auto* n = c.dup((BoolTestNode*)src);
        n->arg = c.node(n->arg);
        return (Node*)n;
    }
    case 952: {
        auto* n = c.dup((VariableItem*)src);
        n->name = c.str(n->name);
        n->value = c.node(n->value);
        return (Node*)n;
    }
    // ---- DROP, TRUNCATE and transactions ----
    case 421: {
        auto* n = c.dup((DropStmt*)src);
        n->name = c.str(n->name);
        return (Node*)n;
    }
    case 422: {
        auto* n = c.dup((TruncateStmt*)src);
        n->name = c.str(n->name);
        return (Node*)n;
    }
    case 443: {
        auto* n = c.dup((TransactionStmt*)src);
        n->savepoint = c.str(n->savepoint);
        return (Node*)n;
    }
    case 444: {
        auto* n = c.dup((ViewStmt*)src);
        n->name = c.str(n->name);
        n->cols = c.nodes(n->cols);
        n->query = c.node(n->query);
        n->comment = c.str(n->comment);
        return (Node*)n;
    }
    // ---- routines, cursors and triggers ----
    case 704: {
        auto* n = c.dup((CreProcedureStmt*)src);
        n->proc = c.node(n->proc);
        return (Node*)n;  // the language is a constant text
    }
    case 706: {
        auto* n = c.dup((ProcDef*)src);
        n->name = c.str(n->name);
        n->ret = c.node(n->ret);
        n->params = c.nodes(n->params);
        n->decls = c.nodes(n->decls);
        n->stmts = c.nodes(n->stmts);
        n->handlers = c.nodes(n->handlers);
        n->language = c.str(n->language);
        n->ext_name = c.str(n->ext_name);
        n->library = c.str(n->library);
        n->call_params = c.nodes(n->call_params);
        n->comment = c.str(n->comment);
        return (Node*)n;
    }
    case 708: {
        auto* n = c.dup((ProcDecl*)src);
        n->name = c.str(n->name);
        n->params = c.nodes(n->params);
        n->ret = c.node(n->ret);
        return (Node*)n;
    }
    case 709: {
        auto* n = c.dup((FuncArg*)src);
        n->name = c.str(n->name);
        n->def = c.node(n->def);
        n->type = c.node(n->type);
        return (Node*)n;
    }
    case 711: {
        auto* n = c.dup((OciParameter*)src);
        n->name = c.str(n->name);
        n->type = c.node(n->type);
        return (Node*)n;
    }
    case 718: {
        auto* n = c.dup((CursorDef*)src);
        n->name = c.str(n->name);
        n->prepared = c.str(n->prepared);
        n->query = c.node(n->query);
        n->params = c.nodes(n->params);
        return (Node*)n;
    }
    case 743: {
        auto* n = c.dup((PipeRowStmt*)src);
        n->row = c.node(n->row);
        return (Node*)n;
    }
    case 416: {
        auto* n = c.dup((OpenCursorStmt*)src);
        n->name = c.str(n->name);
        n->sql = c.node(n->sql);
        n->query = c.node(n->query);
        n->args = c.nodes(n->args);
        return (Node*)n;
    }
    case 417: {
        auto* n = c.dup((CloseCursorStmt*)src);
        n->name = c.str(n->name);
        return (Node*)n;
    }
    case 425: {
        auto* n = c.dup((FetchStmt*)src);
        n->cursor = c.str(n->cursor);
        n->into_list = c.nodes(n->into_list);
        return (Node*)n;
    }
    case 463: {
        auto* n = c.dup((CreateTrigStmt*)src);
        n->name = c.str(n->name);
        n->table = c.str(n->table);
        n->new_alias = c.str(n->new_alias);
        n->old_alias = c.str(n->old_alias);
        n->update_cols = c.strs(n->update_cols);
        n->when = c.node(n->when);
        n->decls = c.nodes(n->decls);
        n->stmts = c.nodes(n->stmts);
        n->handlers = c.nodes(n->handlers);
        n->comment = c.str(n->comment);
        return (Node*)n;  // language and object kind are constant texts
    }
    case 464: {
        auto* n = c.dup((TriggerEvent*)src);
        n->cols = c.strs(n->cols);
        return (Node*)n;
    }
    case 465: {
        auto* n = c.dup((TriggerAlias*)src);
        n->new_alias = c.str(n->new_alias);
        n->old_alias = c.str(n->old_alias);
        return (Node*)n;
    }
    // ---- procedural blocks and statements ----
    case 742: return (Node*)c.dup((NullStmt*)src);
    case 720: {
        auto* n = c.dup((StmtBlock*)src);
        n->stmts = c.nodes(n->stmts);
        n->handlers = c.nodes(n->handlers);
        return (Node*)n;
    }
    case 712: {
        auto* n = c.dup((ExceptionItem*)src);
        n->name = c.str(n->name);
        n->stmts = c.nodes(n->stmts);
        return (Node*)n;
    }
    case 714: {
        auto* n = c.dup((PragmaDef*)src);
        // EXCEPTION_INIT holds its handler, every other pragma its texts.
        bool init = n->name && !strcasecmp(n->name, "EXCEPTION_INIT");
        n->args = init ? c.nodes(n->args) : c.strs(n->args);
        n->name = c.str(n->name);
        return (Node*)n;
    }
    case 728: {
        auto* n = c.dup((ExceptionDef*)src);
        n->name = c.str(n->name);
        return (Node*)n;
    }
    case 717: {
        auto* n = c.dup((TypeDef*)src);
        n->name = c.str(n->name);
        n->type = c.node(n->type);
        return (Node*)n;
    }
    case 713: {
        auto* n = c.dup((VarDef*)src);
        n->name = c.str(n->name);
        n->type = c.node(n->type);
        n->def = c.node(n->def);
        return (Node*)n;
    }
    case 719: {
        auto* n = c.dup((LabelStmt*)src);
        n->label = c.str(n->label);
        n->stmt = c.node(n->stmt);
        return (Node*)n;
    }
    case 722: {
        auto* n = c.dup((VarAssign*)src);
        n->target = c.node(n->target);
        n->value = c.node(n->value);
        return (Node*)n;
    }
    case 723: {
        auto* n = c.dup((IfElseStmt*)src);
        n->cond = c.node(n->cond);
        n->then_stmts = c.nodes(n->then_stmts);
        n->elsifs = c.nodes(n->elsifs);
        n->else_stmts = c.nodes(n->else_stmts);
        return (Node*)n;
    }
    case 724: {
        auto* n = c.dup((ElsIfItem*)src);
        n->cond = c.node(n->cond);
        n->stmts = c.nodes(n->stmts);
        return (Node*)n;
    }
    case 725: {
        auto* n = c.dup((LoopStmt*)src);
        n->cond = c.node(n->cond);
        n->stmts = c.nodes(n->stmts);
        return (Node*)n;
    }
    case 726: {
        auto* n = c.dup((ForStmt*)src);
        n->var = c.str(n->var);
        n->cursor = c.str(n->cursor);
        n->cursor_args = c.nodes(n->cursor_args);
        n->query = c.node(n->query);
        n->first = c.node(n->first);
        n->last = c.node(n->last);
        n->stmts = c.nodes(n->stmts);
        return (Node*)n;
    }
    case 727: {
        auto* n = c.dup((ForallStmt*)src);
        n->var = c.str(n->var);
        n->indices_of = c.node(n->indices_of);
        n->values_of = c.node(n->values_of);
        n->lower = c.node(n->lower);
        n->upper = c.node(n->upper);
        n->stmt = c.node(n->stmt);
        return (Node*)n;
    }
    case 729: {
        auto* n = c.dup((ThrowStmt*)src);
        n->name = c.str(n->name);
        n->message = c.node(n->message);
        return (Node*)n;
    }
    case 731: {
        auto* n = c.dup((CaseStmt*)src);
        n->selector = c.node(n->selector);
        n->whens = c.nodes(n->whens);
        n->else_stmts = c.nodes(n->else_stmts);
        return (Node*)n;
    }
    case 732: {
        auto* n = c.dup((WhenItem*)src);
        n->cond = c.node(n->cond);
        n->stmts = c.nodes(n->stmts);
        return (Node*)n;
    }
    case 733: {
        auto* n = c.dup((GotoStmt*)src);
        n->label = c.str(n->label);
        return (Node*)n;
    }
    case 734: {
        auto* n = c.dup((BreakStmt*)src);
        n->cond = c.node(n->cond);
        n->label = c.str(n->label);
        return (Node*)n;
    }
    case 736: {
        auto* n = c.dup((ContinueStmt*)src);
        n->label = c.str(n->label);
        return (Node*)n;
    }
    case 735: {
        auto* n = c.dup((ReturnStmt*)src);
        n->value = c.node(n->value);
        return (Node*)n;
    }
    case 737: {
        auto* n = c.dup((ExecuteStmt*)src);
        n->call = c.node(n->call);
        n->sql = c.node(n->sql);
        n->using_list = c.nodes(n->using_list);
        n->into_list = c.nodes(n->into_list);
        return (Node*)n;
    }
    case 738: {
        auto* n = c.dup((ReturnIntoUsing*)src);
        n->using_list = c.nodes(n->using_list);
        n->into_list = c.nodes(n->into_list);
        return (Node*)n;
    }
    case 739: {
        auto* n = c.dup((ExePrepareStmt*)src);
        n->name = c.str(n->name);
        n->args = c.nodes(n->args);
        n->cursor = c.str(n->cursor);
        return (Node*)n;
    }
    case 956: {
        auto* n = c.dup((PivotClause*)src);
        n->alias = c.node(n->alias);
        n->aggrs = c.nodes(n->aggrs);
        n->for_cols = c.nodes(n->for_cols);
        n->in_list = c.in_items(n->in_list, false);
        return (Node*)n;
    }
    case 957: {
        auto* n = c.dup((UnpivotClause*)src);
        n->alias = c.node(n->alias);
        n->value_cols = c.nodes(n->value_cols);
        n->for_cols = c.nodes(n->for_cols);
        n->in_list = c.in_items(n->in_list, true);
        n->col_names = c.nodes(n->col_names);
        return (Node*)n;
    }
    case 958: {
        auto* n = c.dup((RowItemNode*)src);
        n->items = c.nodes(n->items);
        return (Node*)n;
    }
    default:
        lm_raise(3, ERR_TREE_INTERNAL);
        return nullptr;
    }
}

// ---- structural equality ----

namespace {

bool str_eq(const char* a, const char* b) { return a == b || (a && b && strcmp(a, b) == 0); }

// Catalog names: both present, case folded while names are case-insensitive.
bool name_eq_k(const char* a, const char* b) {
    if (!a || !b) return false;
    if (g_cata_caps) return strcasecmp(a, b) == 0;
    return strcmp(a, b) == 0;
}

bool list_eq(List* a, List* b) {
    for (; a && b; a = a->next, b = b->next)
        if (!equal(a->datum.ptr, b->datum.ptr)) return false;
    return !a && !b;
}

bool lists_eq(List* a, List* b) {
    for (; a && b; a = a->next, b = b->next)
        if (!list_eq((List*)a->datum.ptr, (List*)b->datum.ptr)) return false;
    return !a && !b;
}

bool strs_eq(List* a, List* b, bool names) {
    for (; a && b; a = a->next, b = b->next) {
        auto* x = (const char*)a->datum.ptr;
        auto* y = (const char*)b->datum.ptr;
        if (names ? !name_eq_k(x, y) : !str_eq(x, y)) return false;
    }
    return !a && !b;
}

bool const_eq(ConstNode* a, ConstNode* b) {
    if (a->kind != b->kind || a->kind == CONST_NULL) return false;
    switch (a->kind) {
    case CONST_BOOL: if (a->val.bval != b->val.bval) return false; break;
    case CONST_INT: if (a->val.ival != b->val.ival) return false; break;
    case CONST_NUMERIC: case CONST_STRING: case CONST_HEX: case CONST_BIT:
        if (!str_eq(a->val.str, b->val.str)) return false;
        break;
    default: return false;
    }
    return (a->type_name == b->type_name || name_eq_k(a->type_name, b->type_name)) && a->typmod == b->typmod;
}

}  // namespace

bool equal(const void* av, const void* bv) {
    auto* a = (Node*)av;
    auto* b = (Node*)bv;
    while (true) {
        if (a == b) return true;
        if (!a || !b || nodeTag(a) != nodeTag(b)) return false;
        switch ((int32_t)nodeTag(a)) {
        case 151: return ((Value*)a)->val.bval == ((Value*)b)->val.bval;
        case 152: return ((Value*)a)->val.ival == ((Value*)b)->val.ival;
        case 153: case 154: case 155: case 156: return str_eq(((Value*)a)->val.str, ((Value*)b)->val.str);
        case 100: {
            auto *x = (TabNode*)a, *y = (TabNode*)b;
            if (!str_eq(x->name, y->name)) return false;
            a = (Node*)x->alias;
            b = (Node*)y->alias;
            continue;
        }
        case 101: {
            auto *x = (JoinNode*)a, *y = (JoinNode*)b;
            if (x->jointype != y->jointype || x->natural != y->natural || !equal(x->left, y->left) ||
                !equal(x->right, y->right) || !strs_eq(x->using_list, y->using_list, true) || !equal(x->on, y->on))
                return false;
            a = (Node*)x->alias;
            b = (Node*)y->alias;
            continue;
        }
        case 102: {
            auto *x = (SubqryNode*)a, *y = (SubqryNode*)b;
            if (!equal(x->query, y->query)) return false;
            a = (Node*)x->alias;
            b = (Node*)y->alias;
            continue;
        }
        case 118: case 122: {
            auto *x = (TypeCastNode*)a, *y = (TypeCastNode*)b;
            if (!equal(x->arg, y->arg)) return false;
            a = (Node*)x->type;
            b = (Node*)y->type;
            continue;
        }
        case 103: {
            auto *x = (SortByNode*)a, *y = (SortByNode*)b;
            if (!str_eq(x->op, y->op) || x->nulls != y->nulls) return false;
            a = x->expr;
            b = y->expr;
            continue;
        }
        case 105: {
            auto *x = (OperNode*)a, *y = (OperNode*)b;
            if (x->kind != y->kind || !str_eq(x->op, y->op) || x->outer != y->outer || !equal(x->escape, y->escape) ||
                !equal(x->left, y->left))
                return false;
            a = x->right;
            b = y->right;
            continue;
        }
        case 106: a = ((PriorNode*)a)->arg; b = ((PriorNode*)b)->arg; continue;
        case 107: {
            auto *x = (AliasNode*)a, *y = (AliasNode*)b;
            return name_eq_k(x->name, y->name) && strs_eq(x->names, y->names, true);
        }
        case 108: return const_eq((ConstNode*)a, (ConstNode*)b);
        case 109: case 111: {
            // Every part of the chain with its arguments and ordering: f(a)
            // and f(b) are different index elements.
            auto *x = (Ident*)a, *y = (Ident*)b;
            if (x->kind != y->kind || !str_eq(x->name, y->name) || !list_eq(x->args, y->args) ||
                !list_eq(x->order, y->order) || x->star != y->star || x->distinct != y->distinct ||
                x->number != y->number)
                return false;
            if (nodeTag(a) == T_IdentArray &&
                !equal(((IdentArray*)a)->next_sub, ((IdentArray*)b)->next_sub))
                return false;
            a = (Node*)x->next;
            b = (Node*)y->next;
            continue;
        }
        case 113: {
            auto *x = (InListNode*)a, *y = (InListNode*)b;
            if (x->is_not != y->is_not || !list_eq(x->values, y->values)) return false;
            a = x->arg;
            b = y->arg;
            continue;
        }
        case 114: {
            auto *x = (RowInListNode*)a, *y = (RowInListNode*)b;
            return x->is_not == y->is_not && list_eq(x->row, y->row) && lists_eq(x->rows, y->rows);
        }
        case 115: case 116: case 117: return list_eq(((ArgsNode*)a)->args, ((ArgsNode*)b)->args);
        case 120: {
            auto *x = (TargetElNode*)a, *y = (TargetElNode*)b;
            if (!str_eq((const char*)x->alias, (const char*)y->alias)) return false;
            a = (Node*)x->value;
            b = (Node*)y->value;
            continue;
        }
        case 123: {
            auto *x = (SubLinkNode*)a, *y = (SubLinkNode*)b;
            if (x->kind != y->kind || !str_eq(x->op, y->op) || !list_eq(x->lefts, y->lefts)) return false;
            a = (Node*)x->query;
            b = (Node*)y->query;
            continue;
        }
        case 124: {
            auto *x = (CaseNode*)a, *y = (CaseNode*)b;
            if (!equal(x->arg, y->arg) || !list_eq(x->whens, y->whens)) return false;
            a = x->def;
            b = y->def;
            continue;
        }
        case 126: {
            auto *x = (WhenClause*)a, *y = (WhenClause*)b;
            if (!equal(x->cond, y->cond)) return false;
            a = x->result;
            b = y->result;
            continue;
        }
        case 128: {
            auto *x = (NvlNode*)a, *y = (NvlNode*)b;
            if (x->ifnull != y->ifnull || !equal(x->arg, y->arg) || !equal(x->if_null, y->if_null)) return false;
            a = x->if_not_null;
            b = y->if_not_null;
            continue;
        }
        case 129: {
            auto *x = (IfExprNode*)a, *y = (IfExprNode*)b;
            if (!equal(x->cond, y->cond) || !equal(x->then_val, y->then_val)) return false;
            a = x->else_val;
            b = y->else_val;
            continue;
        }
        case 132: {
            auto *x = (BetweenNode*)a, *y = (BetweenNode*)b;
            if (x->is_not != y->is_not || !equal(x->arg, y->arg) || !equal(x->low, y->low)) return false;
            a = x->high;
            b = y->high;
            continue;
        }
        case 141: {
            auto *x = (IndexElem*)a, *y = (IndexElem*)b;
            return str_eq(x->name, y->name) && list_eq(x->args, y->args) && x->desc == y->desc;
        }
        case 409: {
            auto *x = (SelectStmt*)a, *y = (SelectStmt*)b;
            if (!str_eq(x->into_table, y->into_table) || x->distinct != y->distinct || x->op != y->op ||
                x->all != y->all || !list_eq(x->targets, y->targets) || !list_eq(x->from, y->from) ||
                !equal(x->where, y->where) || !list_eq(x->group, y->group) || !equal(x->having, y->having) ||
                !list_eq(x->order, y->order) || !equal(x->limit, y->limit) || !equal(x->offset, y->offset) ||
                !equal(x->left, y->left))
                return false;
            a = (Node*)x->right;
            b = (Node*)y->right;
            continue;
        }
        case 716: {
            auto *x = (Typenam*)a, *y = (Typenam*)b;
            return x->kind == y->kind && str_eq(x->name, y->name) && x->typmod == y->typmod && x->varying == y->varying &&
                   list_eq(x->array_bounds, y->array_bounds);
        }
        case 907: {
            auto *x = (BoolTestNode*)a, *y = (BoolTestNode*)b;
            if (x->test != y->test) return false;
            a = x->arg;
            b = y->arg;
            continue;
        }
        case 221: {
            auto *x = (ExprField*)a, *y = (ExprField*)b;
            return x->rel == y->rel && x->col == y->col;
        }
        case 223: {
            auto *x = (ExprConst*)a, *y = (ExprConst*)b;
            if ((x->value.flags & VAR_NOT_NULL) != (y->value.flags & VAR_NOT_NULL) || x->value.len != y->value.len)
                return false;
            return memcmp(var_data(&x->value), var_data(&y->value), x->value.len) == 0;
        }
        default: return false;
        }
    }
}
