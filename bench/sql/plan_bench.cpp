// Planning time, in microseconds per statement: parse plus analysis, and
// parse plus analysis plus planning, of a point SELECT and of a join of 12
// tables chained by equalities, over cached tables (the object locks taken
// by each analysis are given back after it).
//   sql_plan_bench [dir]   (default: a temporary directory in the working directory)
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "bench/tx_db.h"
#include "catalog/cache.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "charset/charset.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyse.h"
#include "sql/parser.h"
#include "sql/plan.h"
#include "transaction/lock.h"
#include "types/core/registry.h"
#include "types/core/ttype.h"

// Every right is held: the benchmark measures planning, not the checks.
bool sys_check_auth(int32_t, int32_t, int32_t, int32_t, int32_t, int8_t, int32_t) { return true; }

namespace {

void cached_table(int32_t id, const char* name, std::initializer_list<const char*> cols) {
    Table* t = alloc_table(1, 5, id, name, true);
    t->field_num = (int32_t)cols.size();
    t->acl_mask = ACL_READ | ACL_UPDATE | ACL_INSERT | ACL_DELETE;
    t->fields = (Field*)mc_alloc0(t->head.mem, (uint32_t)(cols.size() * sizeof(Field)));
    int i = 0;
    for (const char* c : cols) {
        t->fields[i].name = mc_strdup(t->head.mem, c);
        t->fields[i].type = SysTypeI4;
        t->fields[i].scale = -1;
        i++;
    }
    cache_add_obj(1, 5, name, t);
}

void unlock_rel(Relation* r, int32_t mode) {
    if (!r) return;
    if (r->tag == T_RTable) gunlock(table_obj_lock_id(1, r->obj_id), mode);
    if (r->tag == T_RSubJoin) {
        unlock_rel(r->left, mode);
        unlock_rel(r->right, mode);
    }
}

double us_per(const char* sql, bool with_plan) {
    MemCtx* mem = curr_mem();
    // Up to 20000 rounds, stopping after two seconds: a slow plan still
    // gives its figure in bounded time.
    int n = 0;
    int64_t t0 = bench_now_ns();
    for (int i = 0; i < 20000 && (i < 10 || bench_now_ns() - t0 < 2000000000LL); i++, n++) {
        List* out = nullptr;
        clear_thd_error();
        if (raw_parse(sql, &lm_charset_utf8_general_ci, false, &out) != 0) {
            printf("parse failed: %s\n", sql);
            return -1;
        }
        Query* q = analyse_stmt((Node*)out->datum.ptr, PREPARE_DIRECT, nullptr);
        if (with_plan) plan(mem, q);
        int32_t mode = q->read_only ? LOCK_IS : LOCK_IX;
        for (List* c = q->from; c; c = c->next) unlock_rel((Relation*)c->datum.ptr, mode);
        unlock_rel(q->dml_target, mode);
        if ((i & 255) == 255) reset_bin_mem_context(mem);
    }
    return (bench_now_ns() - t0) / 1e3 / n;
}

}  // namespace

int main(int argc, char** argv) {
    bench_init();
    std::string dir = bench_tx_db_open(argc, argv, "sql_plan_bench", 0);
    if (dir.empty()) return 1;
    init_type_system();
    init_catalog_cache(8192);
    init_table_mgr();
    curr_thd()->schema_id = 5;
    curr_thd()->db_id = 1;
    std::string join = "SELECT T1.K FROM T1";
    std::string where;
    for (int i = 1; i <= 12; i++) {
        std::string name = "T" + std::to_string(i);
        cached_table(100 + i, strdup(name.c_str()), {"ID", "K"});
        if (i > 1) {
            join += ", " + name;
            where += std::string(where.empty() ? " WHERE " : " AND ") + "T" + std::to_string(i - 1) + ".ID = " + name + ".ID";
        }
    }
    join += where;
    struct {
        const char* name;
        const char* sql;
    } cases[] = {
        {"point SELECT", "SELECT K FROM T1 WHERE ID = 42"},
        {"12-table join", join.c_str()},
    };
    for (auto& c : cases) {
        double a, p;
        try {
            a = us_per(c.sql, false);
            p = us_per(c.sql, true);
        } catch (LMEx& e) {
            printf("%s: error %d %s\n", c.name, e.idx, curr_thd()->err_text);
            return 1;
        }
        printf("%s: parse + analysis %.2f us, with planning %.2f us (planning %.2f us)\n", c.name, a, p, p - a);
    }
    bench_tx_db_close(argc, dir);
    return 0;
}
