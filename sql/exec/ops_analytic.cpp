// What the analytic operators share with the plan walks (ops_analytic.h).
#include "sql/exec/ops_analytic.h"

int analytic_inputs(Scan* op, Scan** in) {
    if (op->kind == K_HASH_GROUP) {
        auto* g = dynamic_cast<HashGrouping*>(op);
        if (!g) return -1;
        in[0] = g->input;
        return 1;
    }
    if (op->kind == 823) return 0;  // the WITH query's plan is listed on its own
    if (op->kind == 845) {
        in[0] = ((Window*)op)->child;
        return 1;
    }
    if (op->kind == 846) {
        in[0] = ((LevelTree*)op)->child;
        return 1;
    }
    return -1;
}
