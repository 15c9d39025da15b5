// The rows the string family hands to the registries: every row has its
// handler, its parameter list matches its arity, and the comparison
// operators name partners that exist.
#include "str_test.h"

#include "types/core/registry.h"

extern const TypeFamily string_family;

namespace {

int count_params(const char* p) {
    if (!*p) return 0;
    int n = 1;
    for (; *p; p++) n += *p == ',';
    return n;
}

TEST(StrFamily, RowsAreWellFormed) {
    const TypeFamily& f = string_family;
    for (int i = 0; i < f.method_num; i++) {
        const MethodDef& m = f.methods[i];
        EXPECT_NE(nullptr, m.fn) << m.name;
        if (m.argc >= 0) {
            EXPECT_EQ(m.argc, count_params(m.params)) << m.name;
        }
    }
    for (int i = 0; i < f.op_num; i++) {
        const OperatorDef& o = f.ops[i];
        EXPECT_NE(nullptr, o.fn) << o.name;
        for (const char* partner : {o.commutator, o.negator}) {
            if (!partner) continue;
            bool found = false;
            for (int j = 0; j < f.op_num; j++) found |= strcmp(f.ops[j].name, partner) == 0;
            EXPECT_TRUE(found) << o.name << " names " << partner;
        }
    }
    for (int i = 0; i < f.aggr_num; i++) {
        const AggreDef& a = f.aggrs[i];
        EXPECT_TRUE(a.ini && a.accum && a.merge && a.result) << a.name;
        EXPECT_EQ(a.extra_argc, a.extra_args ? 1 : 0) << a.name;
    }
    for (int i = 0; i < f.maker_num; i++) {
        TType* t = f.makers[i](curr_mem());
        EXPECT_TRUE(t->import && t->modify && t->restore) << t->name;
    }
}

}  // namespace
