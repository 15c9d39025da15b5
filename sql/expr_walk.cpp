// Walks and copies of analysed expressions. The children of each kind and
// the order they are visited in are fixed: callers rely on the order (the
// first match stops a check walk). The last child of a node is followed by
// looping, so long AND/OR chains and left-deep operator trees do not deepen
// the stack.
#include "sql/expr_walk.h"

#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "sql/query.h"

namespace {

// The system's internal-error row: a tree the routines cannot handle.
constexpr int32_t ERR_TREE_INTERNAL = 172;

// List cells hold bare pointers and nothing checks the tag here, so the lists given to the walks
// must hold expressions. Lists of SortItem records and lists of rows are unwrapped by the walks
// themselves.
Expr* ex(List* c) { return (Expr*)c->datum.ptr; }

}  // namespace

// The byte size that copies and comparisons use for a node of this kind; it must be the size of
// the struct the walks cast that tag to. Without an entry the result is 0: dup_expr then hands
// back its source, same_expr_but_name says false for two distinct nodes and Copy_Expr raises an
// error.
int32_t expr_node_size(int32_t tag) {
    switch (tag) {
    case 216: case 217: case 247: case 248: case 249: return sizeof(ExprUnary);
    case 218: return sizeof(ExprRownum);
    case 219: return sizeof(ExprHierCol);
    case 220: return sizeof(ExprSubCol);
    case 221: return sizeof(ExprField);
    case 223: return sizeof(ExprConst);
    case 224: return sizeof(ExprCountStar);
    case 225: return sizeof(ExprParam);
    case 226: return sizeof(ExprObjCons);
    case 227: return sizeof(ExprFunc);
    case 228: case 230: case 231: case 232: case 233: case 234: return sizeof(ExprOp);
    case 229: return sizeof(ExprBetween);
    case 235: case 236: case 237: return sizeof(ExprCoalesce);
    case 238: return sizeof(AggrRef);
    case 239: return sizeof(ExprSubLink);
    case 240: return sizeof(ExprCase);
    case 241: return sizeof(ExprWhen);
    case 244: return sizeof(ExprNvl);
    case 245: return sizeof(ExprIf);
    case 246: return sizeof(ExprBoolTest);
    case 250: case 251: case 252: return sizeof(ExprMember);
    case 253: case 254: case 255: return sizeof(ExprElem);
    case 257: return sizeof(ExprArray);
    case 258: return sizeof(ExprSubscript);
    case 260: return sizeof(ExprIn);
    case 261: return sizeof(ExprVIn);
    case 242: return sizeof(ExprInsertWhen);
    case 243: return sizeof(ExprInsertBranch);
    case 262: case 263: return sizeof(ExprGrouping);
    case 264: return sizeof(ExprWindow);
    case 265: return sizeof(ExprJsonDefault);
    case 266: return sizeof(ExprJsonValue);
    case 267: return sizeof(ExprMemberOf);
    default: return 0;
    }
}

// ---- prune walk ----

static void walk_list(List* l, ExprWalkFn fn, void* a, void* b) {
    for (List* c = l; c; c = c->next) traver_expr(ex(c), fn, a, b);
}

// Calls fn on a node before its children. A zero from fn skips the children of that node and
// nothing else; its siblings are still visited, since no result travels back up. A null expression
// or child is simply an empty walk.
void traver_expr(Expr* e, ExprWalkFn fn, void* a, void* b) {
    while (e) {
        if (!fn(e, a, b)) return;
        switch ((int32_t)e->tag) {
        case 216: case 217: case 247: case 248: case 249: e = ((ExprUnary*)e)->arg; break;
        case 227: walk_list(((ExprFunc*)e)->args, fn, a, b); return;
        case 226: walk_list(((ExprObjCons*)e)->args, fn, a, b); return;
        case 228: case 230: case 231: case 233: case 234:
            traver_expr(((ExprOp*)e)->left, fn, a, b);
            e = ((ExprOp*)e)->right;
            break;
        case 232: e = ((ExprOp*)e)->right; break;
        case 229: {
            auto* x = (ExprBetween*)e;
            // The operands are visited as a2, a1, a3, the same order the check, rewrite and copy
            // routines use.
            traver_expr(x->a2, fn, a, b);
            traver_expr(x->a1, fn, a, b);
            e = x->a3;
            break;
        }
        case 235: case 236: case 237: walk_list(((ExprCoalesce*)e)->args, fn, a, b); return;
        case 238: e = ((AggrRef*)e)->item ? ((AggrRef*)e)->item->arg : nullptr; break;
        case 239: {
            auto* x = (ExprSubLink*)e;
            // The walk goes into the sub-query: after the operands come its targets and
            // conditions, so callbacks see fields that belong to the inner query as well.
            // qry_expr_relevancy builds on that for its list of levels.
            walk_list(x->operands, fn, a, b);
            Query* q = x->subq;
            if (!q) return;
            walk_list(q->targets, fn, a, b);
            traver_expr(q->where, fn, a, b);
            traver_expr(q->having, fn, a, b);
            traver_expr(q->connect_by, fn, a, b);
            traver_expr(q->start_with, fn, a, b);
            e = q->keep;
            break;
        }
        case 240:
            walk_list(((ExprCase*)e)->whens, fn, a, b);
            e = ((ExprCase*)e)->else_expr;
            break;
        case 241:
            traver_expr(((ExprWhen*)e)->cond, fn, a, b);
            e = ((ExprWhen*)e)->result;
            break;
        case 244: {
            auto* x = (ExprNvl*)e;
            traver_expr(x->arg, fn, a, b);
            traver_expr(x->if_null, fn, a, b);
            e = x->if_not_null;
            break;
        }
        case 245: {
            auto* x = (ExprIf*)e;
            traver_expr(x->cond, fn, a, b);
            traver_expr(x->then_expr, fn, a, b);
            e = x->else_expr;
            break;
        }
        case 246: e = ((ExprBoolTest*)e)->arg; break;
        case 250: case 251: case 252: e = ((ExprMember*)e)->base; break;
        case 253: case 254: case 255: e = ((ExprElem*)e)->base; break;
        case 258: {
            // The subscripts and an assigned value read fields too.
            for (auto* d = (ExprSubscript*)e; d; d = d->next) {
                // A slice keeps an ExprSlice in subscript, a record of two bounds that Copy_Expr
                // builds without a node tag, so it must not reach fn; the bounds are walked
                // instead.
                if (d->slice) {
                    traver_expr(((ExprSlice*)d->subscript)->lower, fn, a, b);
                    traver_expr(((ExprSlice*)d->subscript)->upper, fn, a, b);
                } else {
                    traver_expr((Expr*)d->subscript, fn, a, b);
                }
            }
            traver_expr(((ExprSubscript*)e)->assign_value, fn, a, b);
            e = ((ExprSubscript*)e)->base;
            break;
        }
        case 257: walk_list(((ExprArray*)e)->elems, fn, a, b); return;
        case 260:
            traver_expr(((ExprIn*)e)->arg, fn, a, b);
            walk_list(((ExprIn*)e)->values, fn, a, b);
            return;
        case 261:
            walk_list(((ExprVIn*)e)->args, fn, a, b);
            // rows is a list of lists: each cell holds one row's own list of expressions.
            for (List* r = ((ExprVIn*)e)->rows; r; r = r->next) walk_list((List*)r->datum.ptr, fn, a, b);
            return;
        case 264: {
            auto* x = (ExprWindow*)e;
            traver_expr(x->arg, fn, a, b);
            walk_list(x->partition, fn, a, b);
            for (List* c = x->order; c; c = c->next) traver_expr(((SortItem*)c->datum.ptr)->expr, fn, a, b);
            return;
        }
        case 265: e = ((ExprJsonDefault*)e)->value; break;
        case 266: {
            auto* x = (ExprJsonValue*)e;
            traver_expr(x->doc, fn, a, b);
            traver_expr(x->path, fn, a, b);
            traver_expr(x->on_empty, fn, a, b);
            e = x->on_error;
            break;
        }
        case 267:
            traver_expr(((ExprMemberOf*)e)->value, fn, a, b);
            e = ((ExprMemberOf*)e)->json;
            break;
        default: return;  // leaves
        }
    }
}

// ---- check walk ----

static int8_t check_list(List* l, ExprCheckFn fn, void* a, void* b, int32_t flag) {
    // The first element with an answer ends the list; the rest aren't asked. -1 means that no
    // element answered.
    for (List* c = l; c; c = c->next) {
        int8_t r = traver_check_expr(ex(c), fn, a, b, flag);
        if (r >= 0) return r;
    }
    return -1;
}

// Passes each element of a list to the callback without walking into it.
static int8_t pass_list(List* l, ExprCheckFn fn, void* a, void* b) {
    for (List* c = l; c; c = c->next) {
        int8_t r = fn(ex(c), a, b);
        if (r >= 0) return r;
    }
    return -1;
}

// Leaves the calling function as soon as x has an answer of 0 or more. It holds a hidden return,
// so it belongs in functions that return int8_t, and the local copy keeps x from being evaluated
// twice.
#define CHECK(x)                 \
    do {                         \
        int8_t r_ = (x);         \
        if (r_ >= 0) return r_;  \
    } while (0)

// Asks fn about nodes until one gives an answer. A negative value means no opinion, go on; 0 or
// more ends the walk and is passed up. flag 1 changes two kinds: an aggregate's argument isn't
// entered, and a zero inside a window expression doesn't stop the walk at once. A null expression
// answers -1.
int8_t traver_check_expr(Expr* e, ExprCheckFn fn, void* a, void* b, int32_t flag) {
    int8_t r = -1;
    while (e) {
        // Casts and WHEN branches are not questions of their own.
        if (e->tag == 216 || e->tag == 217) {
            // fn isn't asked about the cast; its argument takes its place at the top of the loop.
            // Two casts around a field therefore lead to a single question, about the field.
            e = ((ExprUnary*)e)->arg;
            continue;
        }
        if (e->tag == 241) {
            CHECK(traver_check_expr(((ExprWhen*)e)->cond, fn, a, b, flag));
            e = ((ExprWhen*)e)->result;
            continue;
        }
        r = fn(e, a, b);
        if (r >= 0) return r;
        switch ((int32_t)e->tag) {
        case 247: case 248: case 249: e = ((ExprUnary*)e)->arg; break;
        case 227: return check_list(((ExprFunc*)e)->args, fn, a, b, flag);
        case 226: return check_list(((ExprObjCons*)e)->args, fn, a, b, flag);
        case 228: case 230: case 231: case 233: case 234:
            CHECK(traver_check_expr(((ExprOp*)e)->left, fn, a, b, flag));
            e = ((ExprOp*)e)->right;
            break;
        case 232: e = ((ExprOp*)e)->right; break;
        case 229: {
            auto* x = (ExprBetween*)e;
            CHECK(traver_check_expr(x->a2, fn, a, b, flag));
            CHECK(traver_check_expr(x->a1, fn, a, b, flag));
            e = x->a3;
            break;
        }
        case 235: case 236: case 237: return check_list(((ExprCoalesce*)e)->args, fn, a, b, flag);
        case 238:
            // fn has already been asked about the aggregate itself above. Under flag 1 its
            // negative answer settles it, and fields inside the argument aren't asked about.
            if (flag == 1) return -1;  // the aggregate counts as passed
            e = ((AggrRef*)e)->item ? ((AggrRef*)e)->item->arg : nullptr;
            break;
        case 239: {
            auto* x = (ExprSubLink*)e;
            // Operands and targets are put to fn as whole expressions, without descending, while
            // WHERE and HAVING are walked in full. A field nested inside an operand, as in a + 1,
            // reaches fn just as part of that operand.
            CHECK(pass_list(x->operands, fn, a, b));
            Query* q = x->subq;
            if (!q) return -1;
            CHECK(pass_list(q->targets, fn, a, b));
            CHECK(traver_check_expr(q->where, fn, a, b, flag));
            e = q->having;
            break;
        }
        case 240:
            CHECK(check_list(((ExprCase*)e)->whens, fn, a, b, flag));
            e = ((ExprCase*)e)->else_expr;
            break;
        case 244: {
            auto* x = (ExprNvl*)e;
            CHECK(traver_check_expr(x->arg, fn, a, b, flag));
            CHECK(traver_check_expr(x->if_null, fn, a, b, flag));
            e = x->if_not_null;
            break;
        }
        case 245: {
            auto* x = (ExprIf*)e;
            CHECK(traver_check_expr(x->cond, fn, a, b, flag));
            CHECK(traver_check_expr(x->then_expr, fn, a, b, flag));
            e = x->else_expr;
            break;
        }
        case 246: e = ((ExprBoolTest*)e)->arg; break;
        case 257: return check_list(((ExprArray*)e)->elems, fn, a, b, flag);
        case 260:
            CHECK(traver_check_expr(((ExprIn*)e)->arg, fn, a, b, flag));
            return check_list(((ExprIn*)e)->values, fn, a, b, flag);
        case 261:
            CHECK(check_list(((ExprVIn*)e)->args, fn, a, b, flag));
            for (List* row = ((ExprVIn*)e)->rows; row; row = row->next)
                CHECK(check_list((List*)row->datum.ptr, fn, a, b, flag));
            return -1;
        case 264: {
            // Under flag 1 a zero from one part passes over to the next; the
            // last part's zero is the answer.
            auto* x = (ExprWindow*)e;
            int8_t last = -1;
            // Returns true when the walk must end with last as its answer. Under flag 1, results
            // of 0 for the argument and -1 for a single partition key give -1 in the end; -1 and
            // then 0 give 0. With another flag the first 0 ends it.
            auto part = [&](Expr* p) -> bool {
                int8_t v = traver_check_expr(p, fn, a, b, flag);
                last = v;
                return v > 0 || (v == 0 && flag != 1);
            };
            if (part(x->arg)) return last;
            for (List* c = x->partition; c; c = c->next)
                if (part(ex(c))) return last;
            for (List* c = x->order; c; c = c->next)
                if (part(((SortItem*)c->datum.ptr)->expr)) return last;
            return last == 0 ? 0 : -1;
        }
        case 265: e = ((ExprJsonDefault*)e)->value; break;
        case 266: {
            auto* x = (ExprJsonValue*)e;
            CHECK(traver_check_expr(x->doc, fn, a, b, flag));
            CHECK(traver_check_expr(x->path, fn, a, b, flag));
            CHECK(traver_check_expr(x->on_empty, fn, a, b, flag));
            e = x->on_error;
            break;
        }
        case 267:
            CHECK(traver_check_expr(((ExprMemberOf*)e)->value, fn, a, b, flag));
            e = ((ExprMemberOf*)e)->json;
            break;
        // Member, element and array accesses read their base's columns (a
        // grouped block's check must see them).
        case 250: case 251: case 252: e = ((ExprMember*)e)->base; break;
        case 253: case 254: case 255:
            CHECK(traver_check_expr(((ExprElem*)e)->subscript, fn, a, b, flag));
            e = ((ExprElem*)e)->base;
            break;
        case 258:
            for (auto* d = (ExprSubscript*)e; d; d = d->next) {
                if (d->slice) {
                    CHECK(traver_check_expr(((ExprSlice*)d->subscript)->lower, fn, a, b, flag));
                    CHECK(traver_check_expr(((ExprSlice*)d->subscript)->upper, fn, a, b, flag));
                } else {
                    CHECK(traver_check_expr((Expr*)d->subscript, fn, a, b, flag));
                }
            }
            CHECK(traver_check_expr(((ExprSubscript*)e)->assign_value, fn, a, b, flag));
            e = ((ExprSubscript*)e)->base;
            break;
        default: return r;  // leaves
        }
    }
    return r;
}

#undef CHECK

// ---- rewrite walk ----

static void modify_list(List* l, ExprModifyFn fn, void* a, void* b) {
    // The result is written into the same cell and the list keeps its length. An element rewritten
    // to null leaves a cell with a null pointer, not a shorter list.
    for (List* c = l; c; c = c->next) c->datum.ptr = traver_modify_expr(ex(c), fn, a, b);
}

static void modify_sort_items(List* l, ExprModifyFn fn, void* a, void* b) {
    for (List* c = l; c; c = c->next) {
        auto* s = (SortItem*)c->datum.ptr;
        s->expr = traver_modify_expr(s->expr, fn, a, b);
    }
}

// Rewrites the tree in place and returns what the caller must store where e was. fn is asked
// before the children; if it returns the same node, the children are rewritten and stored back.
// Nodes are changed where they stand, so a caller who needs the original must take Copy_Expr
// first. Children are reached by recursion, as each result has to be stored in its parent.
Expr* traver_modify_expr(Expr* e, ExprModifyFn fn, void* a, void* b) {
    if (!e) return nullptr;
    Expr* r = fn(e, a, b);
    // A replacement is taken as it is and not walked. Replacing field x by x + 1 therefore ends
    // after one step instead of rewriting the new x again.
    if (r != e) return r;
#define M(f) (f) = traver_modify_expr((f), fn, a, b)
    switch ((int32_t)e->tag) {
    case 216: case 217: case 247: case 248: case 249: M(((ExprUnary*)e)->arg); break;
    case 227: modify_list(((ExprFunc*)e)->args, fn, a, b); break;
    case 226: modify_list(((ExprObjCons*)e)->args, fn, a, b); break;
    case 228: case 233: case 234: M(((ExprOp*)e)->left); M(((ExprOp*)e)->right); break;
    case 230: case 231: {
        // A conjunct or disjunct rewritten away leaves the other one.
        auto* x = (ExprOp*)e;
        M(x->left);
        M(x->right);
        // For a AND b with a rewritten to null, the result is b itself and the AND node drops out
        // of the tree. With both gone, x->right is null too and the null travels up, so a parent
        // AND or OR can drop it in turn.
        if (!x->left) return x->right;
        if (!x->right) return x->left;
        break;
    }
    case 232: M(((ExprOp*)e)->right); break;
    case 229: M(((ExprBetween*)e)->a2); M(((ExprBetween*)e)->a1); M(((ExprBetween*)e)->a3); break;
    case 235: case 236: case 237: modify_list(((ExprCoalesce*)e)->args, fn, a, b); break;
    case 238: {
        AggrItem* it = ((AggrRef*)e)->item;
        if (it) {
            // The item record is changed in place, so each reference that points at it sees the
            // new argument. Copy_Expr gives its copy a record of its own, which keeps the two
            // apart.
            M(it->arg);
            modify_sort_items(it->order, fn, a, b);
        }
        break;
    }
    case 239: {
        auto* x = (ExprSubLink*)e;
        modify_list(x->operands, fn, a, b);
        if (Query* q = x->subq) {
            modify_list(q->targets, fn, a, b);
            M(q->where);
            M(q->having);
            M(q->connect_by);
            M(q->start_with);
        }
        break;
    }
    case 240: modify_list(((ExprCase*)e)->whens, fn, a, b); M(((ExprCase*)e)->else_expr); break;
    case 241: M(((ExprWhen*)e)->cond); M(((ExprWhen*)e)->result); break;
    case 244: M(((ExprNvl*)e)->arg); M(((ExprNvl*)e)->if_null); M(((ExprNvl*)e)->if_not_null); break;
    case 245: M(((ExprIf*)e)->cond); M(((ExprIf*)e)->then_expr); M(((ExprIf*)e)->else_expr); break;
    case 246: M(((ExprBoolTest*)e)->arg); break;
    case 260: M(((ExprIn*)e)->arg); modify_list(((ExprIn*)e)->values, fn, a, b); break;
    case 261: modify_list(((ExprVIn*)e)->args, fn, a, b); break;
    case 264: {
        auto* x = (ExprWindow*)e;
        M(x->arg);
        modify_list(x->partition, fn, a, b);
        modify_sort_items(x->order, fn, a, b);
        break;
    }
    case 265: M(((ExprJsonDefault*)e)->value); break;
    case 266: {
        auto* x = (ExprJsonValue*)e;
        M(x->doc);
        M(x->path);
        // Both slots are typed as ExprJsonDefault and the result is cast unchecked, so fn may
        // replace such a node by another of that kind or by null, nothing else.
        x->on_empty = (ExprJsonDefault*)traver_modify_expr(x->on_empty, fn, a, b);
        x->on_error = (ExprJsonDefault*)traver_modify_expr(x->on_error, fn, a, b);
        break;
    }
    case 267: M(((ExprMemberOf*)e)->value); M(((ExprMemberOf*)e)->json); break;
    // Member, element and array accesses read their base like any operand:
    // a rewrite that replaces a column (a merged derived table's, a pushed
    // condition's) replaces it under them too.
    case 250: case 251: case 252: M(((ExprMember*)e)->base); break;
    case 253: case 254: case 255: M(((ExprElem*)e)->base); M(((ExprElem*)e)->subscript); break;
    case 257: modify_list(((ExprArray*)e)->elems, fn, a, b); break;
    case 258: {
        // Every dimension's node names the one base.
        auto* x = (ExprSubscript*)e;
        M(x->base);
        for (ExprSubscript* d = x; d; d = d->next) {
            // The base is rewritten once above and then handed to each dimension. Rewriting it per
            // dimension would ask fn about the same shared tree several times.
            d->base = x->base;
            if (d->slice) {
                auto* sl = (ExprSlice*)d->subscript;
                M(sl->lower);
                M(sl->upper);
            } else {
                d->subscript = traver_modify_expr((Expr*)d->subscript, fn, a, b);
            }
        }
        M(x->assign_value);
        break;
    }
    default: break;  // leaves
    }
#undef M
    return e;
}

// ---- relevancy ----

uint8_t pick_belong_qry(Expr* e, void* list_addr, void*) {
    // A callback for traver_expr that collects the queries whose fields an expression reads, each
    // one once. list_addr is the address of the list pointer, since lappend can hand back a new
    // head, above all for the first entry in an empty list.
    if (e->tag == T_ExprField) {
        auto** l = (List**)list_addr;
        Query* q = ((ExprField*)e)->qry;
        if (!member(q, *l)) *l = lappend(*l, q);
    }
    return 1;
}

static int32_t rel_list(Query* q, List* l) {
    // The answers are bit flags, so an OR merges them: elements with 1, 0 and 2 give 3.
    int32_t r = 0;
    for (List* c = l; c; c = c->next) r |= qry_expr_relevancy(q, ex(c));
    return r;
}

// Tells whose fields an expression reads, as bits: 1 for fields of q, 2 for fields of another
// query, 0 for neither. With a of q and b of another query, a + b gives 1 | 2 = 3. Inside a
// sub-query expression, bit 2 is kept for the levels that enclose q. The tree is read, not
// changed.
int32_t qry_expr_relevancy(Query* q, Expr* e) {
    if (!e) return 0;
    switch ((int32_t)e->tag) {
    case 221: return ((ExprField*)e)->qry == q ? 1 : 2;
    case 216: case 217: case 247: case 248: case 249: return qry_expr_relevancy(q, ((ExprUnary*)e)->arg);
    case 227: return rel_list(q, ((ExprFunc*)e)->args);
    case 226: return rel_list(q, ((ExprObjCons*)e)->args);
    case 228: case 230: case 231: case 233: case 234:
        return qry_expr_relevancy(q, ((ExprOp*)e)->left) | qry_expr_relevancy(q, ((ExprOp*)e)->right);
    case 232: return qry_expr_relevancy(q, ((ExprOp*)e)->right);
    case 229: {
        auto* x = (ExprBetween*)e;
        return qry_expr_relevancy(q, x->a1) | qry_expr_relevancy(q, x->a2) | qry_expr_relevancy(q, x->a3);
    }
    case 235: case 236: case 237: return rel_list(q, ((ExprCoalesce*)e)->args);
    case 238: return ((AggrRef*)e)->item ? qry_expr_relevancy(q, ((AggrRef*)e)->item->arg) : 0;
    case 239: {
        // Gather every level read inside; only this level and its enclosing
        // levels count.
        List* levels = nullptr;
        traver_expr(e, pick_belong_qry, &levels, nullptr);
        int32_t r = 0;
        for (List* c = levels; c; c = c->next) {
            auto* lv = (Query*)c->datum.ptr;
            if (lv == q) {
                r |= 1;
                continue;
            }
            // Climbs from q's parent to the outermost query. Take q inside p, and a sub-query s
            // that reads fields of s, q and p: s is no ancestor of q and adds nothing, q adds 1
            // and p adds 2, so the result is 3. A null q has no ancestors.
            for (Query* p = q ? q->parent : nullptr; p; p = p->parent)
                if (p == lv) {
                    r |= 2;
                    break;
                }
        }
        return r;
    }
    case 240: return rel_list(q, ((ExprCase*)e)->whens) | qry_expr_relevancy(q, ((ExprCase*)e)->else_expr);
    case 241: return qry_expr_relevancy(q, ((ExprWhen*)e)->cond) | qry_expr_relevancy(q, ((ExprWhen*)e)->result);
    case 244: {
        auto* x = (ExprNvl*)e;
        return qry_expr_relevancy(q, x->arg) | qry_expr_relevancy(q, x->if_null) |
               qry_expr_relevancy(q, x->if_not_null);
    }
    case 245: {
        auto* x = (ExprIf*)e;
        return qry_expr_relevancy(q, x->cond) | qry_expr_relevancy(q, x->then_expr) |
               qry_expr_relevancy(q, x->else_expr);
    }
    case 250: case 251: case 252: return qry_expr_relevancy(q, ((ExprMember*)e)->base);
    case 253: case 254: case 255: return qry_expr_relevancy(q, ((ExprElem*)e)->base);
    case 258: return qry_expr_relevancy(q, ((ExprSubscript*)e)->base);
    case 260: return qry_expr_relevancy(q, ((ExprIn*)e)->arg);
    case 261: return rel_list(q, ((ExprVIn*)e)->args);
    case 264: {
        auto* x = (ExprWindow*)e;
        int32_t r = qry_expr_relevancy(q, x->arg) | rel_list(q, x->partition);
        for (List* c = x->order; c; c = c->next) r |= qry_expr_relevancy(q, ((SortItem*)c->datum.ptr)->expr);
        return r;
    }
    case 265: return qry_expr_relevancy(q, ((ExprJsonDefault*)e)->value);
    case 266: {
        auto* x = (ExprJsonValue*)e;
        return qry_expr_relevancy(q, x->doc) | qry_expr_relevancy(q, x->path) | qry_expr_relevancy(q, x->on_empty) |
               qry_expr_relevancy(q, x->on_error);
    }
    case 267: return qry_expr_relevancy(q, ((ExprMemberOf*)e)->value) | qry_expr_relevancy(q, ((ExprMemberOf*)e)->json);
    default: return 0;  // 246, 257 and leaves
    }
}

// ---- copies ----

Expr* dup_expr(MemCtx* mem, Expr* e) {
    // Copies one node into mem and nothing below it: the children are shared with the source. The
    // result may be e itself, so a caller about to change it must not assume it got a copy.
    if (!e) return nullptr;
    int32_t t = e->tag;
    // Kinds 220, 224, 242, 243, 257 and 258 have a size but are handed back uncopied. Kinds 215
    // and 256 pass this test yet have no size, so the check on size hands them back too.
    bool copied = (t >= 215 && t <= 219) || t == 221 || t == 223 || (t >= 225 && t <= 241) ||
                  (t >= 244 && t <= 256) || (t >= 260 && t <= 267);
    int32_t size = expr_node_size(t);
    if (!copied || size == 0) return e;
    auto* n = (Expr*)mcNewNode(mem, size, (NodeTag)t);
    memcpy((void*)n, (void*)e, size);
    return n;
}

// Finds whether two nodes are the same but for the name, such as a node and its dup_expr copy.
// Child pointers are compared as bytes, so the children must be the very same nodes; a Copy_Expr
// copy with children of its own doesn't match.
bool same_expr_but_name(Expr* a, Expr* b) {
    if (a == b) return true;
    if (!a || !b || a->tag != b->tag) return false;
    int32_t size = expr_node_size(a->tag);
    // This also turns away kinds without a known size and kinds with no fields past the common
    // header, where there would be nothing left to compare. The name isn't among the header fields
    // tested.
    if (size <= (int32_t)sizeof(Expr) || a->type != b->type || a->len != b->len || a->col_flags != b->col_flags)
        return false;
    // The copy took every byte of its source; only the name was set after.
    return memcmp((const char*)a + sizeof(Expr), (const char*)b + sizeof(Expr), (size_t)size - sizeof(Expr)) == 0;
}

// Gives the position of the first match counted from 0, or -1. A null e matches a null cell, as
// same_expr_but_name compares the pointers first.
int32_t member_but_name(Expr* e, List* list) {
    int32_t i = 0;
    for (List* c = list; c; c = c->next, i++)
        if (same_expr_but_name(e, ex(c))) return i;
    return -1;
}

static List* copy_list(List* l) {
    List* out = nullptr;
    for (List* c = l; c; c = c->next) out = lappend(out, Copy_Expr(ex(c)));
    return out;
}

static List* copy_sort_items(List* l) {
    List* out = nullptr;
    for (List* c = l; c; c = c->next) {
        auto* s = (SortItem*)newNode(sizeof(SortItem), T_SortItem);
        memcpy((void*)s, c->datum.ptr, sizeof(SortItem));
        s->expr = Copy_Expr(s->expr);
        out = lappend(out, s);
    }
    return out;
}

// Copies a tree into nodes made by newNode. Each node is first copied byte for byte, which leaves
// its child fields pointing at the source's children; the switch then replaces them by copies. A
// child field left out of the switch stays shared with the source, so a new field in a node type
// needs a line here.
Expr* Copy_Expr(Expr* e) {
    if (!e) return nullptr;
    int32_t t = e->tag;
    switch (t) {
    // One object of the statement each: the copy points at the same node.
    case 218: case 219: case 220: case 221: case 222: case 223: case 224: case 225: case 256:
        // Field nodes keep their identity this way, so comparing pointers still works between copy
        // and source. It also means that changing such a node in place shows in both; a rewrite
        // has to replace it instead.
        return e;
    case 258: {
        // The dimensions in order, each with its subscript or slice bounds.
        ExprSubscript* head = nullptr;
        ExprSubscript** tail = &head;
        // Copied once and set in each new dimension, so the copies share one base, as they do
        // after the rewrite walk.
        Expr* base = Copy_Expr(((ExprSubscript*)e)->base);
        for (auto* d = (ExprSubscript*)e; d; d = d->next) {
            auto* n = (ExprSubscript*)newNode(sizeof(ExprSubscript), (NodeTag)t);
            memcpy((void*)n, (void*)d, sizeof(ExprSubscript));
            n->base = base;
            // A slice gets its own bounds record. Without this, rewriting a bound of the copy
            // would change the source as well. A slice with no record keeps the null from the byte
            // copy.
            if (d->slice && d->subscript) {
                auto* sl = (ExprSlice*)mc_alloc0(curr_mem(), sizeof(ExprSlice));
                sl->lower = Copy_Expr(((ExprSlice*)d->subscript)->lower);
                sl->upper = Copy_Expr(((ExprSlice*)d->subscript)->upper);
                n->subscript = sl;
            } else if (!d->slice) {
                n->subscript = Copy_Expr((Expr*)d->subscript);
            }
            n->assign_value = Copy_Expr(d->assign_value);
            // The byte copy brought the source's next pointer along; clearing it ends the new
            // chain until the following dimension is linked through tail.
            n->next = nullptr;
            *tail = n;
            tail = &n->next;
        }
        return head;
    }
    default: break;
    }
    int32_t size = expr_node_size(t);
    if (size == 0) {
        lm_raise(3, ERR_TREE_INTERNAL);
        return e;
    }
    auto* n = (Expr*)newNode(size, (NodeTag)t);
    memcpy((void*)n, (void*)e, size);
    switch (t) {
    case 216: case 217: case 247: case 248: case 249: {
        auto* x = (ExprUnary*)n;
        x->arg = Copy_Expr(x->arg);
        break;
    }
    case 227: ((ExprFunc*)n)->args = copy_list(((ExprFunc*)n)->args); break;
    case 226: ((ExprObjCons*)n)->args = copy_list(((ExprObjCons*)n)->args); break;
    case 228: case 230: case 231: case 233: case 234: {
        auto* x = (ExprOp*)n;
        x->left = Copy_Expr(x->left);
        x->right = Copy_Expr(x->right);
        break;
    }
    case 232: ((ExprOp*)n)->right = Copy_Expr(((ExprOp*)n)->right); break;
    case 229: {
        auto* x = (ExprBetween*)n;
        x->a2 = Copy_Expr(x->a2);
        x->a1 = Copy_Expr(x->a1);
        x->a3 = Copy_Expr(x->a3);
        break;
    }
    case 235: case 236: case 237: ((ExprCoalesce*)n)->args = copy_list(((ExprCoalesce*)n)->args); break;
    case 238: {
        // The copy gets its own aggregate record, so the source's argument
        // is left as it was.
        auto* x = (AggrRef*)n;
        if (x->item) {
            auto* it = (AggrItem*)newNode(sizeof(AggrItem), T_AggrItem);
            memcpy((void*)it, (void*)x->item, sizeof(AggrItem));
            it->arg = Copy_Expr(it->arg);
            it->order = copy_sort_items(it->order);
            it->extra_args = copy_list(it->extra_args);
            // The record points back at its reference. The byte copy still named the source's, so
            // it is set to the new one.
            it->ref = x;
            x->item = it;
        }
        break;
    }
    case 239: {
        // The sub-query record is copied with the clauses the copy may
        // rewrite; its relations and the rest stay shared.
        auto* x = (ExprSubLink*)n;
        x->operands = copy_list(x->operands);
        if (x->subq) {
            auto* q = (Query*)newNode(sizeof(Query), T_Query);
            memcpy((void*)q, (void*)x->subq, sizeof(Query));
            q->targets = copy_list(q->targets);
            // Field nodes inside the copied clauses are shared, so their qry still names the query
            // it named in the source, not q.
            q->where = Copy_Expr(q->where);
            q->having = Copy_Expr(q->having);
            x->subq = q;
        }
        break;
    }
    case 240: {
        auto* x = (ExprCase*)n;
        x->whens = copy_list(x->whens);
        x->else_expr = Copy_Expr(x->else_expr);
        break;
    }
    case 241: {
        auto* x = (ExprWhen*)n;
        x->cond = Copy_Expr(x->cond);
        x->result = Copy_Expr(x->result);
        break;
    }
    case 244: {
        auto* x = (ExprNvl*)n;
        x->arg = Copy_Expr(x->arg);
        x->if_null = Copy_Expr(x->if_null);
        x->if_not_null = Copy_Expr(x->if_not_null);
        break;
    }
    case 245: {
        auto* x = (ExprIf*)n;
        x->cond = Copy_Expr(x->cond);
        x->then_expr = Copy_Expr(x->then_expr);
        x->else_expr = Copy_Expr(x->else_expr);
        break;
    }
    case 246: ((ExprBoolTest*)n)->arg = Copy_Expr(((ExprBoolTest*)n)->arg); break;
    case 250: case 251: case 252: ((ExprMember*)n)->base = Copy_Expr(((ExprMember*)n)->base); break;
    case 253: case 254: case 255: {
        auto* x = (ExprElem*)n;
        x->base = Copy_Expr(x->base);
        x->subscript = Copy_Expr(x->subscript);
        break;
    }
    case 257: ((ExprArray*)n)->elems = copy_list(((ExprArray*)n)->elems); break;
    case 262: case 263: ((ExprGrouping*)n)->args = copy_list(((ExprGrouping*)n)->args); break;
    case 260: {
        auto* x = (ExprIn*)n;
        x->arg = Copy_Expr(x->arg);
        x->values = copy_list(x->values);
        break;
    }
    case 261: {
        auto* x = (ExprVIn*)n;
        x->args = copy_list(x->args);
        List* rows = nullptr;
        // The outer list and each row's list are both rebuilt, so no list cell is shared with the
        // source.
        for (List* r = x->rows; r; r = r->next) rows = lappend(rows, copy_list((List*)r->datum.ptr));
        x->rows = rows;
        break;
    }
    case 264: {
        auto* x = (ExprWindow*)n;
        x->arg = Copy_Expr(x->arg);
        x->partition = copy_list(x->partition);
        x->order = copy_sort_items(x->order);
        break;
    }
    case 265: ((ExprJsonDefault*)n)->value = Copy_Expr(((ExprJsonDefault*)n)->value); break;
    case 266: {
        auto* x = (ExprJsonValue*)n;
        x->doc = Copy_Expr(x->doc);
        x->path = Copy_Expr(x->path);
        x->on_empty = (ExprJsonDefault*)Copy_Expr(x->on_empty);
        x->on_error = (ExprJsonDefault*)Copy_Expr(x->on_error);
        break;
    }
    case 267: {
        auto* x = (ExprMemberOf*)n;
        x->value = Copy_Expr(x->value);
        x->json = Copy_Expr(x->json);
        break;
    }
    // Kinds 242 and 243 end here: they have a size, so they pass the check above, but have no case
    // of their own.
    default: lm_raise(3, ERR_TREE_INTERNAL);
    }
    return n;
}
