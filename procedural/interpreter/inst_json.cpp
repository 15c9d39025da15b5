// JSON_VALUE and MEMBER OF of procedural expressions: the stacked operands
// are handed to the same routines the SQL evaluator calls
// (types/core/json.h). Their errors are thrown, not recorded: they leave
// the interpreter, as an error of the called routine would.
#include <cstring>

#include "memory/memctx.h"
#include "procedural/interpreter/opcodes.h"
#include "procedural/interpreter/run.h"
#include "runtime/error.h"
#include "types/core/json.h"
#include "types/core/lmvar.h"

namespace {

// A zeroed temporary result, released on every path.
struct TempCell {
    LMVar v;
    TempCell() { memset((void*)&v, 0, sizeof v); }
    ~TempCell() { ReleaseVar(&v); }
};

// The cleared slot t takes a copy of res that lives in mem: a descriptor by
// deep copy (owned), anything else byte-wise, out of line with a zero byte
// after the data when longer than 8 bytes.
void put_result(MemCtx* mem, LMVar* t, const LMVar* res) {
    if (var_is_null(res)) {
        t->len = res->len;
        t->flags = (uint8_t)(res->flags & VAR_DESC);
        return;
    }
    if (res->flags & VAR_DESC) {
        t->value.ptr = pl_clone_desc(mem, res->value.ptr);
        t->len = res->len;
        t->flags = VAR_NOT_NULL | VAR_OUT_LINE | VAR_DESC;
        t->flags2 = VAR_OWN_OBJ;
        return;
    }
    uint32_t n = res->len;
    const char* src = (const char*)var_data(res);
    if (n <= 8) {
        if (n) memcpy(t->value.bytes, src, n);
        t->flags = VAR_NOT_NULL;
    } else {
        char* b = (char*)mc_alloc(mem, n + 1);
        memcpy(b, src, n);
        b[n] = 0;
        t->buf = b;
        t->buf_size = n + 1;
        t->value.ptr = b;
        t->flags = VAR_NOT_NULL | VAR_OUT_LINE;
    }
    t->len = n;
}

int json_value_step(Run& r) {
    int32_t first = r.sp - 10;
    LMVar* c = &r.stack[first];
    TempCell res;
    json_value(c, c[6].value.i4, c[7].value.i4, c[8].value.i4, c[9].value.i4, &res.v);
    pl_clear_range(r, first, r.sp);
    put_result(r.ex->mem, &r.stack[first], &res.v);
    r.sp = first + 1;
    r.ip = r.next;
    return pl_push_check(r) ? PL_NEXT : PL_DISPATCH;
}

int member_of_step(Run& r) {
    int32_t first = r.sp - 3;
    TempCell res;
    json_member_of(&r.stack[first], &res.v);
    // A NULL operand gives 0: the result's NULL mark is not carried over.
    int32_t found = var_is_null(&res.v) ? 0 : res.v.value.i4;
    pl_clear_range(r, first, r.sp);
    LMVar* t = &r.stack[first];
    t->len = 4;
    t->flags = VAR_NOT_NULL;
    t->value.i4 = found;
    r.sp = first + 1;
    r.ip = r.next;
    return pl_push_check(r) ? PL_NEXT : PL_DISPATCH;
}

}  // namespace

int pl_step_json(Run& r, int32_t op) { return op == OP_JSON_VALUE ? json_value_step(r) : member_of_step(r); }
