// The check walk over planned expressions: which columns a CHECK condition
// reads, whether it reads a given column. Kinds the executor does not build
// yet (members, hierarchical columns, sub-link references) are absent here;
// a tag the walk does not know counts as passed, children unvisited.
#include "sql/exec/eval.h"

// Walks an expression tree in pre-order and hands nodes to the callback fn, which steers the walk
// through its result. A result of 0 or more stops everything: each recursive call passes it up
// unchanged, and it becomes the result of the outermost call. A negative result means go on, so a
// callback that only collects can return -1 throughout, while one that searches can return 1 on a
// match. The pointers a and b go untouched into each call and carry the callback's own input and
// state. A null tree gives -1 without a call to fn.
int8_t traver_check_eval(Eval* e, EvalCheckFn fn, void* a, void* b) {
    // At the top of the loop r is below 0: it is this -1 or the answer of the last node or child
    // visited, since anything higher has already returned.
    int8_t r = -1;
    // The last child of a node is followed by the loop, not by recursion, so
    // long AND/OR chains do not deepen the stack.
    while (e) {
        switch (e->tag) {
            case EV_PAIR_COL:
            case EV_CUR_COL:
            case 892:
            case 893:
            case EV_OLD_COL:
            case EV_PRIOR_COL:
            case EV_LTREE_COL:
            case EV_CBY_ROOT:
            case EV_CBY_PATH:
            case EV_SCAN_DATA:
            case 900:
            case 901:
            case EV_ROWNUM:
            case 931:
            case EV_CONST:
            case EV_COUNT_STAR:
            case EV_PARAM:
                // Leaves have no children to walk, so the callback's answer, negative or not, is
                // the result for this subtree.
                return fn(e, a, b);
            case EV_BOOL_TEST:
                if ((r = fn(e, a, b)) >= 0) return r;
                e = ((BoolTest*)e)->arg;
                continue;
            case EV_ISNULL:
            case EV_NOTNULL:
            case EV_NOT:
                if ((r = fn(e, a, b)) >= 0) return r;
                e = ((UnaryNode*)e)->arg;
                continue;
            case EV_ARRAY_MEMBER: {
                ArrayMember* m = (ArrayMember*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                // The head node is reported once, and then its whole chain of subscripts is
                // walked. The links after the head are not passed to fn themselves, only their
                // subscripts are.
                for (ArrayMember* d = m; d; d = d->next) {
                    // A slice's subscript points to a pair of bounds, not to an Eval, so it must
                    // be unpacked before recursing. A null subscript takes the other branch, where
                    // the recursive call returns -1 at once.
                    if (d->is_slice && d->subscript) {
                        auto* s = (ArrSliceBounds*)d->subscript;
                        if ((r = traver_check_eval(s->lower, fn, a, b)) >= 0) return r;
                        if ((r = traver_check_eval(s->upper, fn, a, b)) >= 0) return r;
                    } else if ((r = traver_check_eval((Eval*)d->subscript, fn, a, b)) >= 0) {
                        return r;
                    }
                }
                // Value and array are read from the head m, because d has run to the end of the
                // chain.
                if ((r = traver_check_eval(m->value, fn, a, b)) >= 0) return r;
                e = m->array;
                continue;
            }
            case EV_REC_MEMBER:
                if ((r = fn(e, a, b)) >= 0) return r;
                e = ((RecMemberEval*)e)->base;
                continue;
            case EV_TAB_ELEM:
            case EV_ITAB_ELEM:
            case EV_VARRAY_ELEM: {
                auto* c = (CollElemEval*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                if ((r = traver_check_eval(c->index, fn, a, b)) >= 0) return r;
                e = c->base;
                continue;
            }
            case EV_ARRAY_COMMON: {
                ArrayCommon* c = (ArrayCommon*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                for (int i = 0; i < c->count; i++)
                    if ((r = traver_check_eval(c->items[i], fn, a, b)) >= 0) return r;
                // All items passed, so r is negative here. With a count of 0 it is still fn's
                // answer for the node itself.
                return r;
            }
            case EV_CAST:
            case EV_XMLCAST:
                // The cast is stepped over without a call to fn, so a callback sees only what is
                // being cast.
                e = ((CastNode*)e)->arg;
                continue;
            case EV_OPER: {
                OperEval* o = (OperEval*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                if ((r = traver_check_eval(o->left, fn, a, b)) >= 0) return r;
                // An operator with no right operand needs no test of its own: the null ends the
                // loop and the last negative r is returned.
                e = o->right;
                continue;
            }
            case EV_AND:
            case EV_OR: {
                BinaryNode* o = (BinaryNode*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                if ((r = traver_check_eval(o->left, fn, a, b)) >= 0) return r;
                // For x AND (y AND z) the outer node recurses into x, then the loop moves to the
                // inner AND in the same stack frame, recurses into y and loops on to z.
                e = o->right;
                continue;
            }
            case EV_MAX:
            case EV_MIN: {
                MaxMinNode* o = (MaxMinNode*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                if ((r = traver_check_eval(o->left, fn, a, b)) >= 0) return r;
                e = o->right;
                continue;
            }
            case EV_IF: {
                IfNode* o = (IfNode*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                if ((r = traver_check_eval(o->cond, fn, a, b)) >= 0) return r;
                if ((r = traver_check_eval(o->then_arg, fn, a, b)) >= 0) return r;
                // Both branches are walked whatever the condition would yield, as nothing is
                // evaluated here. A null else ends the loop.
                e = o->else_arg;
                continue;
            }
            case EV_NVL: {
                NvlEval* o = (NvlEval*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                if ((r = traver_check_eval(o->arg, fn, a, b)) >= 0) return r;
                if ((r = traver_check_eval(o->if_not_null, fn, a, b)) >= 0) return r;
                e = o->if_null;
                continue;
            }
            case EV_CASE: {
                CaseEval* o = (CaseEval*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                // Conditions and results are visited pair by pair in list order, so a callback
                // that stops at the first match sees an earlier pair's result before a later
                // pair's condition.
                for (WhenNode* w = o->whens; w; w = w->next) {
                    if ((r = traver_check_eval(w->cond, fn, a, b)) >= 0) return r;
                    if ((r = traver_check_eval(w->result, fn, a, b)) >= 0) return r;
                }
                e = o->else_arg;
                continue;
            }
            case EV_COALESCE:
            case EV_LEAST:
            case EV_GREATEST: {
                ListNode* o = (ListNode*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                for (int i = 0; i < o->argc; i++)
                    if ((r = traver_check_eval(o->args[i], fn, a, b)) >= 0) return r;
                // There is no last child left to loop on, since the for statement recursed into
                // each argument, so the walk of this subtree ends here.
                return r;
            }
            case EV_FUNCALL: {
                FuncCall* o = (FuncCall*)e;
                if ((r = fn(e, a, b)) >= 0) return r;
                for (int i = 0; i < o->argc; i++)
                    if ((r = traver_check_eval(o->args[i], fn, a, b)) >= 0) return r;
                return r;
            }
            case EV_IN:
                e = ((InNode*)e)->arg;
                continue;
            case EV_VIN: {
                VInNode* o = (VInNode*)e;
                for (int i = 0; i < o->width; i++)
                    if ((r = fn(o->args[i], a, b)) >= 0) return r;
                return r;
            }
            default:
                // r is negative here, so a caller further up carries on with the node's siblings.
                return r;
        }
    }
    return r;
}
