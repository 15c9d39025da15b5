// ARRAY[...] in procedural expressions. Directly nested constructors make
// the dimensions (the first element of each level says whether the level
// goes deeper, and each level's length is a dimension); the leaves are
// compiled depth-first, in order, and the array's element type is the
// highest TypeID among them. Every leaf of another type is converted in
// place on the stack (ARRAY_MEMBER_TYPE_CONVERT), then BUILD_ARRAY makes
// the value. The result is the built-in array type of the element type.
//
// The constructor must be rectangular: BUILD_ARRAY takes the leaf count
// from the dimensions, so a nested constructor of another length or depth
// would leave the stack unbalanced; it is refused here instead.
#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "procedural/compiler/comp_int.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "sql/raw_nodes.h"
#include "types/array/array.h"
#include "types/core/cast.h"

namespace {

constexpr int32_t OP_BUILD_ARRAY = 392;
constexpr int32_t OP_ARRAY_MEMBER_TYPE_CONVERT = 394;

bool is_ctor(Node* n) { return n && nodeTag(n) == T_ArrayExpr; }

// Every constructor at level k (0 the outermost) has dims[k] elements,
// constructors down to the last level and none there.
bool rectangular(ArrayExpr* a, int k, int ndims, const int* dims) {
    if (length(a->elements) != dims[k]) return false;
    for (List* l = a->elements; l; l = l->next) {
        auto* e = (Node*)l->datum.ptr;
        if (is_ctor(e) != (k + 1 < ndims)) return false;
        if (is_ctor(e) && !rectangular((ArrayExpr*)e, k + 1, ndims, dims)) return false;
    }
    return true;
}

// The leaves in order; false when one did not compile (recorded).
bool compile_leaves(Compiler* c, ArrayExpr* a, DType* types, int* at) {
    for (List* l = a->elements; l; l = l->next) {
        auto* e = (Node*)l->datum.ptr;
        if (is_ctor(e)) {
            if (!compile_leaves(c, (ArrayExpr*)e, types, at)) return false;
            continue;
        }
        DType d = compile_expr(c, e);
        if (!d.type) return false;
        d.type_id = d.type->type_id;  // the type decides; not every expression fills the id
        types[(*at)++] = d;
    }
    return true;
}

void put(Compiler* c, int32_t word) {
    emit_room(c);
    c->code[c->code_len++] = word;
}

}  // namespace

DType compile_array_ctor(Compiler* c, Node* node) {
    auto* a = (ArrayExpr*)node;
    int dims[ARR_MAXDIM + 1] = {};
    int ndims = 0;
    for (ArrayExpr* level = a;;) {
        if (ndims == ARR_MAXDIM) {
            add_parse_error(ERR_ARR_NORMAL, "数组维度超过了最大允许值(6)");
            return no_type();
        }
        dims[ndims++] = length(level->elements);
        Node* first = level->elements ? (Node*)level->elements->datum.ptr : nullptr;
        if (!is_ctor(first)) break;
        level = (ArrayExpr*)first;
    }
    int64_t n = 1;
    for (int i = 0; i < ndims; i++) n *= dims[i];
    if (n == 0) {
        add_parse_error(ERR_ARR_NORMAL, "无法获取空数组的类型");
        return no_type();
    }
    if (!rectangular(a, 0, ndims, dims)) {
        add_parse_error(ERR_ARR_NORMAL, "多维数组的各个子数组必须具有相同的维度");
        return no_type();
    }
    if (n > ARR_MAX_ITEMS) {
        add_parse_error(ERR_ARR_NORMAL, "数组元素过多");
        return no_type();
    }
    auto* types = (DType*)mc_alloc0(curr_mem(), (uint32_t)(n * (int64_t)sizeof(DType)));
    int count = 0;
    bool ok = compile_leaves(c, a, types, &count);
    TypeID t = TYPE_NONE;
    for (int i = 0; ok && i < count; i++)
        if (types[i].type_id > t) t = types[i].type_id;
    TType* arr = ok && t >= 1 && t <= 79 ? get_type(TYPE_ARR_BASE + t) : nullptr;
    if (ok && !arr) add_parse_error(ERR_ARR_NORMAL, "找不到数据类型对应的数组类型");
    for (int i = 0; ok && arr && i < count; i++) {
        TypeID from = types[i].type_id;
        if (from == t) continue;
        if (from != TYPE_NULL && !can_convert(from, -1, t, -1)) {
            add_parse_error(ERR_ARR_NORMAL, "数组元素类型转换错误");
            arr = nullptr;
            break;
        }
        put(c, OP_ARRAY_MEMBER_TYPE_CONVERT);
        put(c, (int32_t)from);
        put(c, types[i].typmod);
        put(c, (int32_t)t);
        put(c, -1);
        put(c, i);
        put(c, count);
    }
    mc_free(types);
    if (!ok || !arr) return no_type();
    put(c, OP_BUILD_ARRAY);
    put(c, count);
    put(c, ndims);
    put(c, (int32_t)t);
    for (int i = 0; i < ARR_MAXDIM; i++) put(c, i < ndims ? dims[i] : 0);
    return dtype_of(arr, -1);
}
