// The packed argument list of a stored-procedure job (SYS_JOBS.JOB_PARAM)
// and its binding to the procedure's formal parameters.
//
// Stored format (host byte order, little-endian on every build):
//   byte 0      n, the number of entries (signed; below 1: none)
//   entries     back to back in increasing position order, each
//                 position (0-based), type (TypeID, one byte), length byte,
//                 then L value bytes as the value cell holds them
//   length byte bits 0-6 L (0..127); 0x80 alone: an empty, not-NULL value;
//               0x00: NULL
// No padding, terminator or checksum. A reader never trusts the bytes: a
// header or value that runs past the stored length, or a position of 100
// or more, ends the read as damaged.
#include <cstring>

#include "catalog/routine.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/job_cata.h"
#include "runtime/thd.h"
#include "sql/raw_nodes.h"
#include "types/core/cast.h"
#include "types/core/ttype.h"

#include "sql/analyse.h"
#include "sql/exec/eval.h"
#include "sql/plan.h"
#include "sql/query.h"

namespace {

enum : int32_t { ERR_STR_TOO_LONG = 963, ERR_JOB_VALUE_LONG = 1279, ERR_JOB_PARAM_NUM = 1085 };

// Reads the list; limit bounds the positions (the formal count or 100).
bool read_list(JobParam* params, const char* bytes, int32_t len, int32_t limit) {
    if (!bytes || len < 1) return false;
    int32_t n = (int8_t)bytes[0];
    if (n < 1) return true;
    int32_t off = 1;
    for (int32_t e = 0; e < n; e++) {
        if (off + 3 > len) return false;
        int32_t pos = (uint8_t)bytes[off];
        int32_t type = (int8_t)bytes[off + 1];
        uint8_t lb = (uint8_t)bytes[off + 2];
        int32_t l = lb & 0x7F;
        off += 3;
        if (off + l > len || pos >= JOB_MAX_PARAMS || pos >= limit) return false;
        JobParam* p = &params[pos];
        ReleaseVar(&p->value);
        memset(&p->value, 0, sizeof p->value);
        p->type = type;
        if (l == 0) {
            if (lb & 0x80) SetRef(&p->value, "", 0);
        } else if (l <= 8) {
            memcpy(p->value.value.bytes, bytes + off, (size_t)l);
            p->value.len = (uint32_t)l;
            p->value.flags = VAR_NOT_NULL;
        } else {
            char* b = (char*)mc_alloc(curr_mem(), (uint32_t)l + 1);
            memcpy(b, bytes + off, (size_t)l);
            b[l] = 0;
            p->value.buf = b;
            p->value.buf_size = (uint32_t)l + 1;
            p->value.value.ptr = b;
            p->value.len = (uint32_t)l;
            p->value.flags = VAR_NOT_NULL | VAR_OUT_LINE;
        }
        off += l;
    }
    return true;
}

// The default of a formal evaluated into cell; false when it has none or
// it yields nothing.
bool eval_default(FParam* f, LMVar* cell) {
    if (!f->def || !f->type) return false;
    // A default reads no table: analysed in an empty query context.
    Query* ctx = (Query*)mc_alloc0(curr_mem(), sizeof(Query));
    ctx->tag = T_Query;
    Expr* e = parse_expr(ctx, f->def);
    if (!e) return false;
    e = cast_expr(e, f->type, -1);
    if (!e) return false;
    Eval* ev = plan_expr(curr_mem(), e);
    if (!ev) return false;
    compute_expr(ev, cell, nullptr);
    return true;
}

}  // namespace

void pack_job_params(int32_t count, const JobParam* params, LMVar* out) {
    int32_t n = 0, total = 1;
    for (int32_t i = 0; i < count && i < JOB_MAX_PARAMS; i++) {
        const JobParam* p = &params[i];
        if (!p->type) continue;
        if (p->value.len > (uint32_t)JOB_MAX_VALUE) lm_raise(3, ERR_JOB_VALUE_LONG);
        n++;
        total += 3 + (int32_t)p->value.len;
    }
    // The column holds 512 bytes: a longer list would be cut and read back
    // as damaged, so it is refused before anything is written.
    if (total > JOB_PARAM_BYTES) lm_raise(3, ERR_STR_TOO_LONG);
    char* b = (char*)mc_alloc(curr_mem(), (uint32_t)total + 1);
    int32_t off = 0;
    b[off++] = (char)n;
    for (int32_t i = 0; i < count && i < JOB_MAX_PARAMS; i++) {
        const JobParam* p = &params[i];
        if (!p->type) continue;
        uint32_t l = p->value.len;
        b[off++] = (char)i;
        b[off++] = (char)(p->type & 0xFF);
        b[off++] = (char)(l == 0 ? (var_is_null(&p->value) ? 0x00 : 0x80) : l);
        if (l) memcpy(b + off, var_data(&p->value), l);
        off += (int32_t)l;
    }
    b[off] = 0;
    SetData(out, b, (uint32_t)total);
}

bool unpack_job_params0(JobParam* params, const char* bytes, int32_t len) {
    return read_list(params, bytes, len, JOB_MAX_PARAMS);
}

int32_t unpack_job_params(JobParam* params, List* formals, const char* bytes, int32_t len, const char* name) {
    int32_t nf = length(formals);
    if (nf > JOB_MAX_PARAMS) lm_raise(3, ERR_JOB_PARAM_NUM, name ? name : "", nf);
    for (int32_t i = 0; i < nf; i++) {
        ReleaseVar(&params[i].value);
        memset(&params[i], 0, sizeof params[i]);
    }
    read_list(params, bytes, len, nf);
    int32_t i = 0;
    for (List* l = formals; l; l = l->next, i++) {
        auto* f = (FParam*)l->datum.ptr;
        JobParam* p = &params[i];
        TypeID to = f->type ? f->type->type_id : (TypeID)p->type;
        if (!p->type) {
            if (!eval_default(f, &p->value)) return -1;
            continue;
        }
        if ((TypeID)p->type == to || var_is_null(&p->value)) continue;
        LMVar conv;
        memset(&conv, 0, sizeof conv);
        bool ok = false;
        try {
            ok = convert_data(&p->value, (TypeID)p->type, &conv, to, f->len);
        } catch (LMEx1&) {
            ok = false;
        }
        if (!ok) lm_raise(3, 1105, name ? name : "");
        ReleaseVar(&p->value);
        p->value = conv;
        p->type = (int32_t)to;
    }
    return nf;
}
