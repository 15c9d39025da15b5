// The order of the server's method and operator tables after the boot sort.
// Numbers are positions in these tables and travel between nodes inside
// plans, so every build must produce exactly the checked-in order. When a
// family is added or its tables change on purpose, regenerate the file with
// LM_UPDATE_GOLDEN=1 and commit it with the change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "types/core/registry.h"

namespace {

std::string dump() {
    std::string out;
    char line[512];
    for (int i = 0; i < buildin_mthd_num; i++) {
        const Method* m = buildin_mthds[i];
        std::string params;
        for (MethodParam* p = m->params; p; p = p->next) {
            if (!params.empty()) params += ",";
            params += p->type_name;
        }
        snprintf(line, sizeof line, "M %d %s(%s)%s -> %s\n", m->number, m->name, params.c_str(),
                 m->argc < 0 ? "..." : "", m->ret_type);
        out += line;
    }
    for (int i = 0; i < buildin_op_num; i++) {
        const Operator* o = buildin_ops[i];
        snprintf(line, sizeof line, "O %d [%s] %s [%s] -> %s\n", o->number, o->left_name, o->name,
                 o->right_name, o->ret_name);
        out += line;
    }
    return out;
}

TEST(GoldenOrder, MethodAndOperatorTables) {
    init_type_system();
    std::string path = std::string(getenv("LM_SOURCE_DIR") ? getenv("LM_SOURCE_DIR") : ".") +
                       "/tests/types/core/golden_order.txt";
    std::string now = dump();
    if (getenv("LM_UPDATE_GOLDEN")) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs(now.c_str(), f);
        fclose(f);
    }
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, f) << path;
    std::string want;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) want.append(buf, n);
    fclose(f);
    EXPECT_EQ(want, now) << "the sorted tables differ from " << path;
}

}  // namespace
