// Numbering of anonymous parameter markers: a walk over the raw parse nodes
// that visits, per node kind, the children that can hold an expression, in
// the order the statement text reads them, so markers are numbered as a
// reader counts them. A child is walked through a reference to the field or
// list cell that holds it, so a marker is replaced where it stands.
#include "sql/param_pretreat.h"

#include "memory/list.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "sql/raw_nodes.h"

namespace {

// The deepest level allowed: level 2048 is still walked, and entering level 2049 raises. Each
// level costs stack frames of both node and kids, so this bounds the recursion on a deeply nested
// statement.
constexpr int MAX_DEPTH = 2048;
constexpr int32_t E_DEPTH = 1215;  // "SQL处理过程(%s)中递归栈超过%d"

// The recursion alternates between two methods: node counts a level and replaces a marker, and
// kids chooses the children of any other node and sends them back to node. Both counters are
// references to the caller's variables, so nothing is copied back at the end.
struct Walk {
    int& next_no;
    int& depth;

    // The slot itself is passed, and it may point to a different node on return; a caller must not
    // go on using a copy of the old pointer.
    void node(Node*& n);

    // Children typed as a raw struct pointer go through a Node* reference.
    template <class T>
    void child(T*& c) {
        // The cast keeps the write going to the parent's own field. Afterwards that field may hold
        // an Ident whatever its declared type says, so its tag must be checked before it is read
        // as a T.
        Node*& r = reinterpret_cast<Node*&>(c);
        node(r);
    }
    // Skips a null child without counting a level, whereas child counts one even for null. At
    // depth 2048 a null field passes here but raises through child.
    template <class T>
    void present(T*& c) {
        if (c) child(c);
    }
    // Replaces the pointers inside the cells and leaves the cells linked as they were. The list
    // adds no level of its own, and a null list does nothing.
    void items(List* l) {
        for (List* c = l; c; c = c->next) node(reinterpret_cast<Node*&>(c->datum.ptr));
    }
    // Rows given as a list of lists, row by row.
    void rows(List* l) {
        for (List* c = l; c; c = c->next) items((List*)c->datum.ptr);
    }
    void kids(Node* n);
};

void Walk::node(Node*& n) {
    // The level is counted before the node is looked at: a null child is a
    // level too.
    if (++depth > MAX_DEPTH) lm_raise(3, E_DEPTH, "pretreat params", MAX_DEPTH);
    if (n) {
        if (nodeTag(n) == T_ParamNode) {
            auto* p = (ParamNode*)n;
            // Other kinds of ParamNode stay as they are, and their fields are not walked.
            if (p->kind == 0) {
                auto* id = (Ident*)newNode(sizeof(Ident), T_Ident);
                id->kind = IDENT_PLACEHOLDER;
                // Starting from 1, three markers get 1, 2 and 3 and leave next_no at 4.
                id->number = next_no++;
                id->start_off = p->start_off;
                id->end_off = p->end_off;
                id->start_pos = p->start_pos;
                id->end_pos = p->end_pos;
                // The new Ident is not walked. A second pass over the tree meets an Ident here
                // instead of a ParamNode, so the number stays as given.
                n = (Node*)id;
            }
        } else {
            kids(n);
        }
    }
    // Siblings therefore share a level, and only nesting adds up. A raise skips this line, so
    // depth is not restored on that way out.
    depth--;
}

// The order of calls in each case decides the numbering, so a new child belongs where its text
// stands. Returning to node for each child is what lets a marker be replaced at any position
// handled here.
void Walk::kids(Node* n) {
    switch ((int32_t)nodeTag(n)) {
    case 100: {
        auto* x = (TabNode*)n;
        child(x->table_expr);
        child(x->clip);
        return;
    }
    case 101: {
        auto* x = (JoinNode*)n;
        child(x->left);
        child(x->right);
        present(x->on);
        return;
    }
    case 102: child(((SubqryNode*)n)->query); return;
    case 106: child(((PriorNode*)n)->arg); return;
    case 118: child(((XmlCastNode*)n)->arg); return;
    case 122: child(((TypeCastNode*)n)->arg); return;
    case 134: child(((JsonBehavior*)n)->value); return;
    case 138: child(((JsonArrayAggExpr*)n)->arg); return;
    case 103: child(((SortByNode*)n)->expr); return;
    case 104: items(((GroupingNode*)n)->items); return;
    case 105: {
        auto* x = (OperNode*)n;
        switch (x->kind) {
        case OPER_OP:
            // The left operand may be absent, as for a prefix operator.
            present(x->left);
            child(x->right);
            child(x->escape);
            return;
        case OPER_AND:
        case OPER_OR:
            child(x->left);
            child(x->right);
            return;
        case OPER_NOT: child(x->right); return;
        case OPER_IS_NULL:
        case OPER_NOT_NULL: child(x->left); return;
        default: return;
        }
    }
    // Follows the chain of name parts from the second one on; a part marked star is passed over
    // even if it has arguments.
    case 109:
        for (Ident* p = ((Ident*)n)->next; p; p = p->next)
            if (p->args && !p->star) items(p->args);
        return;
    case 113: {
        auto* x = (InListNode*)n;
        child(x->arg);
        items(x->values);
        return;
    }
    case 114: {
        auto* x = (RowInListNode*)n;
        items(x->row);
        rows(x->rows);
        return;
    }
    case 115:
    case 116:
    case 117: items(((ArgsNode*)n)->args); return;
    case 119: {
        auto* x = (WindowExpr*)n;
        child(x->func);
        items(x->partition);
        items(x->order);
        // The frame bounds are visited only under this flag, after the partition and order lists.
        if (x->flags & WIN_RANGE) {
            child(x->start_expr);
            child(x->end_expr);
        }
        return;
    }
    case 120: present(((TargetElNode*)n)->value); return;
    case 123: {
        auto* x = (SubLinkNode*)n;
        // The left operands precede the query: (?, ?) IN (SELECT ?) is numbered 1, 2, 3. The kinds
        // excluded here have their lefts left unread.
        if (x->kind != SUBLINK_EXISTS && x->kind != 2 && x->kind != SUBLINK_EXPR) items(x->lefts);
        child(x->query);
        return;
    }
    // CASE ? WHEN ? THEN ? ELSE ? END gives 1 to 4, the middle two through the WhenClause case.
    case 124: {
        auto* x = (CaseNode*)n;
        child(x->arg);
        items(x->whens);
        present(x->def);
        return;
    }
    case 126: {
        auto* x = (WhenClause*)n;
        child(x->cond);
        child(x->result);
        return;
    }
    case 137: {
        auto* x = (MemberOfExpr*)n;
        child(x->value);
        child(x->collection);
        return;
    }
    case 139: {
        auto* x = (JsonObjectAggExpr*)n;
        child(x->key);
        child(x->value);
        return;
    }
    case 127: {
        auto* x = (InsertWhenClause*)n;
        child(x->cond);
        // The branch's InsertStmt is opened here instead of through node, because its values are
        // one flat list, while the InsertStmt case reads a list of rows.
        for (List* c = x->targets; c; c = c->next) {
            auto* t = (InsertStmt*)c->datum.ptr;
            items(t->cols);
            items(t->values);  // a branch's one row
        }
        return;
    }
    case 128: {
        auto* x = (NvlNode*)n;
        child(x->arg);
        if (x->if_not_null) child(x->if_not_null);
        child(x->if_null);
        return;
    }
    case 129: {
        auto* x = (IfExprNode*)n;
        child(x->cond);
        child(x->then_val);
        child(x->else_val);
        return;
    }
    case 132: {
        auto* x = (BetweenNode*)n;
        child(x->arg);
        child(x->low);
        child(x->high);
        return;
    }
    case 136: {
        auto* x = (JsonValueExpr*)n;
        child(x->doc);
        child(x->path);
        child(x->on_empty);
        child(x->on_error);
        return;
    }
    case 404: {
        auto* x = (InsertStmt*)n;
        items(x->cols);
        // VALUES (?, ?), (?, ?) is numbered 1, 2 and then 3, 4. The query is looked at only when
        // there are no value rows.
        if (x->values)
            rows(x->values);
        else
            present(x->query);
        items(x->returning);
        return;
    }
    case 405: {
        auto* x = (InsertMultiTabStmt*)n;
        items(x->whens);
        for (List* c = x->else_list; c; c = c->next) {
            auto* t = (InsertStmt*)c->datum.ptr;
            items(t->cols);
            items(t->values);
        }
        // The source query is written after all branches, so its markers get the highest numbers.
        child(x->query);
        return;
    }
    case 406: {
        auto* x = (MergeIntoStmt*)n;
        // The source and the ON condition sit in the first join of the
        // statement's own query.
        if (x->query && x->query->from && nodeTag((Node*)x->query->from->datum.ptr) == T_JoinNode) {
            auto* j = (JoinNode*)x->query->from->datum.ptr;
            child(j->right);
            child(j->on);
        }
        // The value 3 means the update branch is written before the insert branch. Absent parts
        // are null and take no number, so the choice matters only when both branches hold markers.
        if (x->clauses == 3) {
            present(x->update);
            present(x->update_where);
            present(x->delete_where);
            present(x->insert);
            present(x->insert_where);
        } else {
            present(x->insert);
            present(x->insert_where);
            present(x->update);
            present(x->update_where);
            present(x->delete_where);
        }
        return;
    }
    case 407: {
        auto* x = (DeleteStmt*)n;
        items(x->from);
        present(x->where);
        items(x->returning);
        return;
    }
    case 408: {
        auto* x = (UpdateStmt*)n;
        items(x->targets);
        items(x->from);
        for (List* c = x->set_list; c; c = c->next) {
            auto* u = (UpdateTargetNode*)c->datum.ptr;
            if (!u) continue;
            child(u->target);
            // With a row source the single values are skipped, and the source is walked once after
            // all targets.
            if (!x->row_source) present(u->value);
        }
        if (x->row_source) child(x->row_source);
        present(x->where);
        items(x->returning);
        return;
    }
    case 409: {
        auto* x = (SelectStmt*)n;
        for (List* c = x->with_list; c; c = c->next) {
            auto* w = (Node*)c->datum.ptr;
            // Goes straight to the query inside the entry, so the wrapper adds no level; entries
            // of other kinds are not entered.
            if (w && nodeTag(w) == T_SubqryNode) child(((SubqryNode*)w)->query);
        }
        // A set operation has its select lists and conditions in its two branches, which come back
        // through this same case; only ORDER BY and the limits are read from the outer node.
        if (x->op != SETOP_NONE) {
            child(x->left);
            child(x->right);
            items(x->order);
        } else {
            items(x->targets);
            items(x->from);
            present(x->where);
            if (x->connect_by) {
                // START WITH may be written on either side of CONNECT BY, and the flag keeps the
                // numbers in written order.
                if (x->start_first) {
                    present(x->start_with);
                    child(x->connect_by);
                } else {
                    child(x->connect_by);
                    present(x->start_with);
                }
                present(x->keep);
            }
            items(x->group);
            present(x->having);
            items(x->order);
        }
        // LIMIT a, b writes the offset first.
        if (x->comma_limit) {
            present(x->offset);
            present(x->limit);
        } else {
            present(x->limit);
            present(x->offset);
        }
        return;
    }
    // A leaf or a kind without a case ends the walk here, so a new node kind that can hold
    // expressions needs its own case.
    default: return;
    }
}

}  // namespace

// On normal return next_no is one past the last number given and depth has its entry value again.
// A null tree changes neither.
void pretreat_qry_params(Node*& node, int& next_no, int& depth) {
    Walk w{next_no, depth};
    w.node(node);
}
