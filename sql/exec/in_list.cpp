// IN lists and row IN.
//
// x IN (e1, ..) is a hash probe: constants are hashed once per plan, the
// parameter elements once per execution (in_callback). Buckets use the key
// hash of the one equality rule, so an element equal to x under the type's
// compare handler (1.0 and 1.00, 'abc' and 'ABC' under a case-insensitive
// collation) is always in x's bucket.
//
// Truth table (NOT IN is its negation, UNKNOWN staying UNKNOWN):
//   some element equals x                        TRUE
//   empty list, or no NULL in x nor in the list   FALSE
//   otherwise                                    UNKNOWN
// A NULL constant and a NULL parameter are both NULL elements.
//
// Row IN compares pair by pair: a row is equal when every pair is equal,
// unequal when some non-NULL pair differs, else UNKNOWN; the list is TRUE at
// the first equal row, FALSE when every row is unequal, else UNKNOWN.
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "sql/exec/eval.h"
#include "sql/exec/scan.h"

static LMVar* copy_elem(MemCtx* mem, LMVar* v) {
    LMVar* c = (LMVar*)mc_alloc0(mem, sizeof(LMVar));
    CopyVar(mem, c, v);
    return c;
}

static void put_elem(MemCtx* mem, InNode* n, List** buckets, LMVar* v, bool at_head) {
    uint32_t b = (uint32_t)key_hash(0, n->arg_type, v) % n->bucket_count;
    LMVar* c = copy_elem(mem, v);
    buckets[b] = at_head ? mc_lcons(mem, c, buckets[b]) : mc_lappend(mem, buckets[b], c);
}

Eval* make_in_list(MemCtx* mem, Eval* arg, TypeID arg_type, Eval** elems, int n, bool not_in) {
    InNode* node = (InNode*)mc_alloc0(mem, sizeof(InNode));
    node->tag = EV_IN;
    node->type = TYPE_BOOL;
    node->arg = arg;
    node->arg_type = arg_type;
    TType* t = get_type(arg_type);
    node->cmp = t ? t->cmp : nullptr;
    node->bucket_count = n > 0 ? (uint32_t)n : 1;
    node->not_in = not_in;
    for (int i = 0; i < n; i++) {
        if (elems[i]->tag != EV_CONST) {
            node->params = mc_lappend(mem, node->params, elems[i]);
            continue;
        }
        LMVar* v = &((ConstEval*)elems[i])->value;
        if (var_is_null(v)) {
            node->const_null = 1;
            continue;
        }
        if (!node->const_hash)
            node->const_hash = (List**)mc_alloc0(mem, sizeof(List*) * node->bucket_count);
        put_elem(mem, node, node->const_hash, v, true);
    }
    // The list's length with NULL constants dropped still counts them as
    // elements: only a list with no element at all is empty.
    return node;
}

static void free_buckets(InNode* n) {
    if (!n->param_hash) return;
    for (uint32_t b = 0; b < n->bucket_count; b++) {
        for (List* c = n->param_hash[b]; c; c = c->next) {
            LMVar* v = (LMVar*)c->datum.ptr;
            ReleaseVar(v);
            mc_free(v);
        }
        freeList(n->param_hash[b]);
    }
    mc_free(n->param_hash);
    n->param_hash = nullptr;
}

void in_callback(MemCtx* mem, void* node) {
    InNode* n = (InNode*)node;
    free_buckets(n);
    n->param_hash = (List**)mc_alloc0(mem, sizeof(List*) * n->bucket_count);
    n->null_count = 0;
    for (List* c = n->params; c; c = c->next) {
        LMVar v{};
        get_param_data((ParamVal*)c->datum.ptr, &v);
        if (var_is_null(&v))
            n->null_count++;
        else
            put_elem(mem, n, n->param_hash, &v, false);
        free_temp(&v);
    }
}

static bool in_bucket(InNode* n, List** buckets, uint32_t b, LMVar* x) {
    if (!buckets) return false;
    for (List* c = buckets[b]; c; c = c->next)
        if (keys_equal(n->arg_type, x, (LMVar*)c->datum.ptr, false)) return true;
    return false;
}

void compute_expr_in(InNode* n, LMVar* res, char* work) {
    LMVar x{};
    compute_expr(n->arg, &x, work);
    int t;
    bool empty = n->bucket_count == 0 || (!n->const_hash && !n->const_null && !n->params);
    if (empty) {
        t = 0;
    } else if (var_is_null(&x)) {
        t = -1;
    } else {
        uint32_t b = (uint32_t)key_hash(0, n->arg_type, &x) % n->bucket_count;
        if (in_bucket(n, n->const_hash, b, &x) || in_bucket(n, n->param_hash, b, &x))
            t = 1;
        else
            t = (n->const_null || n->null_count > 0) ? -1 : 0;
    }
    free_temp(&x);
    if (n->not_in && t >= 0) t = !t;
    set_truth(res, t);
}

Eval* make_vin_rows(MemCtx* mem, Eval** args, TypeID* types, int width, Eval*** rows,
                    int row_count, bool not_in) {
    VInNode* n = (VInNode*)mc_alloc0(mem, sizeof(VInNode));
    n->tag = EV_VIN;
    n->type = TYPE_BOOL;
    n->width = width;
    n->row_count = row_count;
    n->args = args;
    n->rows = rows;
    n->not_in = not_in;
    n->cmps = (CmpFunc*)mc_alloc0(mem, sizeof(CmpFunc) * (width > 0 ? width : 1));
    for (int i = 0; i < width; i++) {
        TType* t = get_type(types[i]);
        n->cmps[i] = t ? t->cmp : nullptr;
    }
    return n;
}

enum { VIN_STACK = 8 };

void compute_expr_vin(VInNode* n, LMVar* res, char* work) {
    LMVar stack[VIN_STACK];
    LMVar* left = n->width <= VIN_STACK ? stack : (LMVar*)mc_alloc(curr_mem(), sizeof(LMVar) * n->width);
    memset(left, 0, sizeof(LMVar) * (n->width > 0 ? n->width : 1));
    int t = 0;  // no row yet: FALSE
    try {
        for (int j = 0; j < n->width; j++) compute_expr(n->args[j], &left[j], work);
        for (int r = 0; r < n->row_count && t != 1; r++) {
            int row = 1;  // equal until a pair says otherwise
            for (int j = 0; j < n->width && row != 0; j++) {
                LMVar v{};
                compute_expr(n->rows[r][j], &v, work);
                if (var_is_null(&left[j]) || var_is_null(&v))
                    row = -1;
                else if (n->cmps[j](var_data(&left[j]), (int)left[j].len, var_data(&v), (int)v.len) != 0)
                    row = 0;  // a non-NULL pair differs: the row is unequal
                free_temp(&v);
            }
            if (row == 1) t = 1;
            else if (row < 0) t = -1;
        }
    } catch (...) {
        for (int j = 0; j < n->width; j++) free_temp(&left[j]);
        if (left != stack) mc_free(left);
        throw;
    }
    for (int j = 0; j < n->width; j++) free_temp(&left[j]);
    if (left != stack) mc_free(left);
    if (n->not_in && t >= 0) t = !t;
    set_truth(res, t);
}
