// A small family of stand-in types, methods, operators, aggregates and casts
// that the core tests resolve against, registered after the integer family.
#pragma once

#include "runtime/error.h"
#include "types/core/registry.h"

// Registers the integer family and the fixture family (replaces the tables).
void use_fixture_families();
// Registers the server's own family list.
void use_server_families();

// Handlers of fixture records, so tests can tell which record was chosen.
void fx_concat2(SysFuncArgs*, LMVar*);
void fx_concat_var(SysFuncArgs*, LMVar*);
void fx_fmt_bin(SysFuncArgs*, LMVar*);
void fx_abs_num(SysFuncArgs*, LMVar*);
void fx_op(SysFuncArgs*, LMVar*);

// The error index raised by f, or 0 when it returns normally.
template <class F>
int raised(F f) {
    try {
        f();
    } catch (const LMEx& e) {
        return e.idx;
    }
    return 0;
}
