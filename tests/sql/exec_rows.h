// Test rows for the operator tests: values given as text and cast from
// CHAR, and a source operator over rows of cells held by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sql/exec/scan.h"
#include "types/core/cast.h"
#include "types/core/lmvar.h"

namespace {

// A value of a test row: a type and its text (nullptr: NULL), cast from CHAR.
struct V {
    TypeID type;
    const char* text;
};

[[maybe_unused]] LMVar make_cell(V v) {
    LMVar c{};
    if (!v.text) return c;
    if (v.type == TYPE_CHAR) {
        SetData(&c, v.text, (uint32_t)strlen(v.text));
        return c;
    }
    LMVar s{};
    SetData(&s, v.text, (uint32_t)strlen(v.text));
    EXPECT_TRUE(convert_data(&s, TYPE_CHAR, &c, v.type, -1)) << v.text;
    ReleaseVar(&s);
    return c;
}

// A source operator over rows of cells held by the test.
class RowsScan : public Scan {
public:
    struct W {
        ScanWork h;
        int64_t pos;
        int begins;
    };
    std::vector<std::vector<LMVar>>* rows;
    RowsScan(int ncols, std::vector<std::vector<LMVar>>* r) : Scan(999, sizeof(W)), rows(r) {
        target_num = ncols;
    }
    void init(char* work) override { init_cells(work); }
    bool begin(char* work) override {
        W* w = (W*)wk(work);
        w->h.row_cnt = 0;
        w->pos = 0;
        w->begins++;
        return true;
    }
    bool next(char* work) override {
        W* w = (W*)wk(work);
        w->h.row_cnt++;
        check_cancel(work);
        if (w->pos >= (int64_t)rows->size()) return false;
        std::vector<LMVar>& r = (*rows)[w->pos++];
        for (int i = 0; i < target_num; i++) {
            LMVar* c = &w->h.cells[i];
            c->len = r[i].len;
            c->flags = r[i].flags;
            c->value = r[i].value;
        }
        return true;
    }
    void clean(char* work) override { free_cells(work); }
};

}  // namespace
