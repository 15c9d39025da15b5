// Helpers of the character string tests: cells built from literals, handler
// calls, the session character set and error capture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"
#include "types/string/char_type.h"
#include "types/string/str_handlers.h"
#include "types/string/strconv.h"

// One argument or result: NULL, text, or an integer of some width.
struct Val {
    enum Kind { NUL, TEXT, I4, I8, I1 } kind = NUL;
    std::string s;
    int64_t i = 0;
    Val() {}
    Val(const char* t) : kind(t ? TEXT : NUL), s(t ? t : "") {}
    Val(const std::string& t) : kind(TEXT), s(t) {}
    Val(int v) : kind(I4), i(v) {}
    static Val null() { return Val(); }
    static Val i8(int64_t v) { Val x; x.kind = I8; x.i = v; return x; }
    static Val i1(int v) { Val x; x.kind = I1; x.i = v; return x; }
};
inline Val NUL() { return Val::null(); }

inline void to_cell(const Val& v, LMVar* c) {
    memset(c, 0, sizeof *c);
    switch (v.kind) {
        case Val::NUL: break;
        case Val::TEXT:
            if (v.s.empty()) {
                c->flags = VAR_NOT_NULL;
            } else {
                SetData(c, v.s.data(), (uint32_t)v.s.size());
            }
            break;
        case Val::I4: set_i4(c, (int32_t)v.i); break;
        case Val::I8: set_i8(c, v.i); break;
        case Val::I1: set_i1(c, (int8_t)v.i); break;
    }
}

inline std::string text_of(LMVar* c) { return std::string(var_data(c), c->len); }

// Result of a call: NULL, a text, an integer, or the error index raised.
struct Out {
    bool null = false;
    int err = 0;
    std::string s;
    int64_t i = 0;
};

inline Out run(SysFunc fn, std::initializer_list<Val> args) {
    std::vector<LMVar> cells(args.size() + 1);
    int k = 0;
    for (const Val& v : args) to_cell(v, &cells[k++]);
    SysFuncArgs a{(int32_t)args.size(), nullptr, cells.data()};
    LMVar r;
    memset(&r, 0, sizeof r);
    Out o;
    try {
        fn(&a, &r);
    } catch (LMEx& e) {
        o.err = e.idx;
        return o;
    }
    if (var_is_null(&r)) {
        o.null = true;
        return o;
    }
    o.s = text_of(&r);
    if (r.len == 1) o.i = r.value.i1;
    if (r.len == 4) o.i = r.value.i4;
    if (r.len == 8) o.i = r.value.i8;
    return o;
}

inline std::string show(const Out& o) {
    if (o.err) return "error " + std::to_string(o.err);
    if (o.null) return "NULL";
    return "'" + o.s + "'";
}

// Sets the session character set of the test thread for one scope.
struct SessCs {
    CharSet* old;
    void* old_client;
    explicit SessCs(CharSet* cs, CharSet* client = nullptr) {
        old = curr_thd()->charset;
        old_client = curr_thd()->client_charset;
        curr_thd()->charset = cs;
        curr_thd()->client_charset = client ? client : cs;
    }
    ~SessCs() {
        curr_thd()->charset = old;
        curr_thd()->client_charset = old_client;
    }
};

// Sets a boolean server parameter for one scope.
template <class T>
struct Setting {
    T& ref;
    T old;
    Setting(T& r, T v) : ref(r), old(r) { ref = v; }
    ~Setting() { ref = old; }
};

// The notice last recorded on the thread (0 when none), then cleared.
inline int take_notice() {
    int e = curr_thd()->err_index;
    curr_thd()->err_index = 0;
    curr_thd()->err_level = 0;
    return e;
}

#define U8(s) std::string(s)

inline Out run(SysFunc fn, const std::vector<Val>& args) {
    std::vector<LMVar> cells(args.size() + 1);
    for (size_t k = 0; k < args.size(); k++) to_cell(args[k], &cells[k]);
    SysFuncArgs a{(int32_t)args.size(), nullptr, cells.data()};
    LMVar r;
    memset(&r, 0, sizeof r);
    Out o;
    try {
        fn(&a, &r);
    } catch (LMEx& e) {
        o.err = e.idx;
        return o;
    }
    if (var_is_null(&r)) {
        o.null = true;
        return o;
    }
    o.s = text_of(&r);
    if (r.len == 1) o.i = r.value.i1;
    if (r.len == 4) o.i = r.value.i4;
    if (r.len == 8) o.i = r.value.i8;
    return o;
}

// A table row: the handler, its arguments and the answer written as
// "NULL", "'text'", "#number" or "error N".
struct FnCase {
    const char* name;
    SysFunc fn;
    std::vector<Val> args;
    std::string want;
};

inline std::string answer(const FnCase& c, const Out& o) {
    if (!o.err && !o.null && !c.want.empty() && c.want[0] == '#') return "#" + std::to_string(o.i);
    return show(o);
}

inline void run_cases(const std::vector<FnCase>& cases) {
    for (const FnCase& c : cases) EXPECT_EQ(c.want, answer(c, run(c.fn, c.args))) << c.name;
}
