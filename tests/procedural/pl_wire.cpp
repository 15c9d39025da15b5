#include "tests/procedural/pl_wire.h"

#include <cstring>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

std::string error_code(const char* text) {
    std::string e = text ? text : "";
    size_t end = e.find_first_of("] ");
    return e.rfind("[E", 0) == 0 && end != std::string::npos ? e.substr(1, end - 1) : "?" + e;
}

Reply run_block(RDBC* r, const std::string& block, std::vector<DlParam> extra) {
    std::vector<DlParam> ps;
    DlParam out{};
    out.type = 30;
    out.kind = 1;
    out.name = (char*)"r";
    ps.push_back(out);
    for (auto& p : extra) ps.push_back(p);
    // The record's command and parameters belong to the client library's
    // context: copies, freed by dl_clr_command.
    r->command = mc_strdup(curr_mem(), block.c_str());
    r->param_num = (int32_t)ps.size();
    r->param_groups = 0;
    DlParam** arr = (DlParam**)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DlParam*) * ps.size()));
    for (size_t i = 0; i < ps.size(); i++) {
        arr[i] = (DlParam*)mc_alloc0(curr_mem(), sizeof(DlParam));
        *arr[i] = ps[i];
        arr[i]->name = ps[i].name ? mc_strdup(curr_mem(), ps[i].name) : nullptr;
        if (ps[i].len > 0) {
            arr[i]->data = (char*)mc_alloc(curr_mem(), (uint32_t)ps[i].len);
            memcpy(arr[i]->data, ps[i].data, (size_t)ps[i].len);
        }
    }
    r->params = arr;
    Reply rep;
    DBLkResult* res;
    try {
        res = dl_execute(r);
    } catch (LMEx& e) {
        // The connection failed: the server ended or broke the reply.
        dl_clr_command(r);
        clear_thd_error();
        rep.answer = "connection lost " + std::to_string(e.idx) + " " + curr_thd()->err_text;
        return rep;
    }
    dl_clr_command(r);
    rep.res = res;
    for (int i = 0; i < res->msg_num; i++) rep.msgs.push_back(res->msgs[i]);
    if (!res->ok) {
        rep.error = res->err_text ? res->err_text : "";
        rep.answer = error_code(res->err_text);
        return rep;
    }
    int32_t type = 0;
    LMVar* v = dl_get_out_param(res, 0, &type);
    if (!v) rep.answer = "";
    else if (var_is_null(v)) rep.answer = "-";
    else rep.answer.assign(var_data(v), v->len);
    return rep;
}

std::string first_text(RDBC* r, const char* sql) {
    DBLkResult* res = dl_direct_execute(r, sql);
    if (!res->ok) return error_code(res->err_text);
    std::string out;
    bool first = true;
    for (Record* row; (row = dl_next_record(res)); first = false) {
        LMVar* c = &rec_cells(row)[0];
        if (first && !var_is_null(c)) out.assign(var_data(c), c->len);
    }
    if (!res->ok) return error_code(res->err_text);
    return out;
}
