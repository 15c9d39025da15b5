// Entries of the analyser for internal text: parse, analyse and plan one
// statement in a private context (parse_and_plan), and the resolution of a
// type written as text (parse_type_define).
#include <cstdio>
#include <cstring>

#include "memory/list.h"
#include "memory/memctx.h"
#include "memory/node.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse_int.h"
#include "sql/parse_entry.h"
#include "sql/parser.h"
#include "sql/plan.h"
#include "charset/charset.h"
#include "types/core/ttype.h"


namespace {

// Owner tag of parse_and_plan's private context.
constexpr int32_t PARSE_PLAN_MEM_TAG = 108;

}  // namespace

DMLNode* parse_and_plan(MemCtx* ctx, char* text, bool plan_deferred, bool client_text) {
    Thd* t = curr_thd();
    MemCtx* saved_mem = t->curr_mem;
    char* saved_text = t->sql_text;
    ForeignAnalysis foreign(saved_mem);
    MemCtx* mem = create_bin_mem(saved_mem, 8192, false, PARSE_PLAN_MEM_TAG);
    t->curr_mem = mem;
    t->sql_text = text;
    ErrSlot saved;
    auto restore = [&]() {
        // Audit events collected for a plan to be kept live in the caller's
        // memory, not in the analysis memory that goes now.
        keep_prep_audits(saved_mem);
        clr_bin_mem_context(mem);
        mc_free(mem);
        t->curr_mem = saved_mem;
        t->sql_text = saved_text;
    };
    DMLNode* result = nullptr;
    try {
        void* saved_errors = t->parse_errors;
        t->parse_errors = nullptr;
        List* stmts = nullptr;
        raw_parse(text, &lm_charset_utf8_general_ci, client_text, &stmts);
        if (!stmts || t->parse_errors) lm_raise(3, E_SYNTAX);
        t->parse_errors = saved_errors;
        Query* q = analyse_stmt((Node*)stmts->datum.ptr, PREPARE_REUSE, nullptr);
        if (q && q->defer_plan) plan_per_call();
        if (q && !(q->defer_plan && !plan_deferred)) result = plan(ctx, q);
    } catch (LMEx& e) {
        restore();
        if (e.level > 3) throw;
        return nullptr;
    }
    t->src_off = t->src_end_off = t->src_pos = t->src_end_pos = 0;
    saved.restore();
    restore();
    return result;
}

Node* parse_type_define(const char* text) {
    Thd* t = curr_thd();
    if (!strcmp(text, "ARRAY")) {
        auto* tn = (Typenam*)newNode(sizeof(Typenam), (NodeTag)716);
        tn->name = (char*)"ARRAY";
        tn->typmod = -1;
        return (Node*)tn;
    }
    PosGuard g(nullptr);
    t->src_off = t->src_end_off = t->src_pos = t->src_end_pos = 0;
    void* saved_errors = t->parse_errors;
    t->parse_errors = nullptr;
    size_t n = strlen(text) + 32;
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)n);
    snprintf(buf, n, "ANALYZE TABLE %s;", text);
    List* stmts = nullptr;
    raw_parse(buf, t->charset ? t->charset : &lm_charset_utf8_general_ci, false, &stmts);
    bool bad = !stmts || t->parse_errors || nodeTag(stmts->datum.ptr) != T_ColumnDef;
    t->parse_errors = saved_errors;
    if (bad) lm_raise(3, E_TYPE_NO_EXIST, text);
    auto* def = (ColumnDef*)stmts->datum.ptr;
    int32_t len;
    if (!parse_typenam(t->db_id, def->type, &len)) lm_raise(3, E_TYPE_NO_EXIST, text);
    return (Node*)def;
}
