// Readers of the compiled image; see image.h.
#include "procedural/interpreter/image.h"

#include "catalog/routine.h"
#include "memory/memctx.h"
#include "procedural/proc_env.h"
#include "types/core/udt.h"

const PlTypeSite* get_type_site(const Procedure* proc, int32_t ip) {
    if (!proc || proc->site_num <= 0 || !proc->type_sites) return nullptr;
    int32_t lo = 0, hi = proc->site_num - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        const PlTypeSite& s = proc->type_sites[mid];
        if (s.ip == ip) return &s;
        if (s.ip < ip) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

const CodeSrcPos* get_pos_by_ip(const Procedure* proc, int32_t ip) {
    if (!proc || proc->pos_num <= 0 || !proc->positions) return nullptr;
    const CodeSrcPos* pos = proc->positions;
    int32_t lo = 0, hi = proc->pos_num - 1;
    // Binary search for the last entry starting at or before ip; the table
    // is sorted by first_ip and the ranges do not overlap.
    while (lo < hi) {
        int32_t mid = (lo + hi + 1) / 2;
        if (pos[mid].first_ip <= ip) lo = mid;
        else hi = mid - 1;
    }
    if (pos[lo].first_ip <= ip && ip <= pos[lo].last_ip) return &pos[lo];
    return nullptr;
}

TType* init_type(const int32_t* code, int32_t& index, MemCtx* mem) {
    int32_t w = code[index++];
    if (w != TYPE_RECORD_DECL) return get_type((TypeID)w);
    // A record built at run time: its members' types follow, each in this
    // same form. It lives in mem, else in the package-instance pool.
    if (!mem) mem = proc_gmem;
    int32_t m = code[index++];
    if (m < 0) m = 0;
    TRecord* rec = (TRecord*)mc_alloc0(mem, sizeof(TRecord));
    rec->tag = 12;
    rec->type_id = TYPE_RECORD_DECL;
    rec->length = -1;
    rec->field_num = m;
    rec->fields = m ? (TField*)mc_alloc0(mem, (uint32_t)m * sizeof(TField)) : nullptr;
    for (int32_t i = 0; i < m; i++) rec->fields[i].type = init_type(code, index, mem), rec->fields[i].typmod = -1;
    return rec;
}
