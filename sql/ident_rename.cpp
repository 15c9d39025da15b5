// Two small rewrites of raw expression trees: renaming a column inside a
// stored constraint expression, and clearing the outer-join marks of an
// explicit JOIN's ON condition before it is analysed.
#include <strings.h>

#include <cstring>

#include "memory/list.h"
#include "runtime/config.h"
#include "sql/expr_walk.h"
#include "sql/raw_nodes.h"

namespace {

// Catalog name rule: both present; case-insensitive while catalog names are.
bool same_name(const char* a, const char* b) {
    // A null on either side never matches, so an unnamed node is passed over and neither compare
    // function receives a null pointer.
    if (!a || !b) return false;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// A null cell needs no test here, since the loop in chg_ident_name ends at once on a null node.
void rename_list(List* l, const char* old_name, char* new_name) {
    for (List* c = l; c; c = c->next) chg_ident_name((Node*)c->datum.ptr, old_name, new_name);
}

}  // namespace

// Recurses into the earlier children and loops on the last one, so a long chain leaning right adds
// no stack depth. A node type without a case ends its branch unchanged. Each match stores the
// new_name pointer itself, so one string may be shared by many nodes and must stay valid as long
// as the tree is used.
void chg_ident_name(Node* n, const char* old_name, char* new_name) {
    while (n) {
        switch ((int32_t)n->type) {
        case T_OperNode: {
            auto* o = (OperNode*)n;
            // The range test depends on the enum order from OPER_OP to OPER_NOT; a kind inserted
            // between them is walked on both sides too.
            if (o->kind >= OPER_OP && o->kind <= OPER_NOT) {
                if (o->left) chg_ident_name(o->left, old_name, new_name);
                n = o->right;
            } else if (o->kind == OPER_IS_NULL || o->kind == OPER_NOT_NULL) {
                n = o->left;
            } else {
                return;
            }
            break;
        }
        case T_AliasNode:
            // The names here are plain strings in the list cells, not nodes, so the cell itself is
            // repointed.
            for (List* c = ((AliasNode*)n)->names; c; c = c->next)
                if (c->datum.ptr && same_name((const char*)c->datum.ptr, old_name)) c->datum.ptr = new_name;
            return;
        case T_Ident: {
            // A call is left alone, arguments included.
            auto* id = (Ident*)n;
            // Renaming a to b turns a + f(a) into b + f(a).
            if (id->kind == IDENT_NAME && !id->args && same_name(id->name, old_name)) id->name = new_name;
            return;
        }
        case T_InListNode:
            chg_ident_name(((InListNode*)n)->arg, old_name, new_name);
            rename_list(((InListNode*)n)->values, old_name, new_name);
            return;
        case T_RowInListNode:
            rename_list(((RowInListNode*)n)->row, old_name, new_name);
            // A list of lists: for (a, b) IN ((1, c), (2, d)) each datum holds one inner row,
            // walked by its own rename_list call.
            for (List* r = ((RowInListNode*)n)->rows; r; r = r->next)
                rename_list((List*)r->datum.ptr, old_name, new_name);
            return;
        case T_XmlCastNode: n = ((XmlCastNode*)n)->arg; break;
        case T_TypeCastNode: n = ((TypeCastNode*)n)->arg; break;
        case T_JsonValueExpr: n = ((JsonValueExpr*)n)->doc; break;
        // Only the expressions in lefts are renamed; the walk goes no deeper into this node.
        case T_SubLinkNode: rename_list(((SubLinkNode*)n)->lefts, old_name, new_name); return;
        case T_CaseNode: {
            auto* c = (CaseNode*)n;
            if (c->arg) chg_ident_name(c->arg, old_name, new_name);
            for (List* w = c->whens; w; w = w->next) {
                auto* wc = (WhenClause*)w->datum.ptr;
                chg_ident_name(wc->cond, old_name, new_name);
                chg_ident_name(wc->result, old_name, new_name);
            }
            // With no default the null ends the loop.
            n = c->def;
            break;
        }
        case T_NvlNode: {
            auto* v = (NvlNode*)n;
            chg_ident_name(v->arg, old_name, new_name);
            chg_ident_name(v->if_null, old_name, new_name);
            n = v->if_not_null;
            break;
        }
        case T_IfExprNode: {
            auto* v = (IfExprNode*)n;
            chg_ident_name(v->cond, old_name, new_name);
            chg_ident_name(v->then_val, old_name, new_name);
            n = v->else_val;
            break;
        }
        case T_BetweenNode: {
            auto* v = (BetweenNode*)n;
            chg_ident_name(v->arg, old_name, new_name);
            chg_ident_name(v->low, old_name, new_name);
            n = v->high;
            break;
        }
        case T_MemberOfExpr:
            chg_ident_name(((MemberOfExpr*)n)->collection, old_name, new_name);
            n = ((MemberOfExpr*)n)->value;
            break;
        default: return;
        }
    }
}

// Descends through AND and OR only, recursing left and looping right. An OPER_OP node has its mark
// cleared and its operands are not visited; any other kind ends that branch untouched.
void chg_ora_join_attr(Node* n) {
    while (n && n->type == T_OperNode) {
        auto* o = (OperNode*)n;
        if (o->kind == OPER_OP) {
            o->outer = 0;
            return;
        }
        if (o->kind != OPER_AND && o->kind != OPER_OR) return;
        chg_ora_join_attr(o->left);
        n = o->right;
    }
}
