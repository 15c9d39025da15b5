#pragma once
// The thread's database, schema and user, put back on every exit: DDL that
// acts as an object's owner in its schema sets them for a while.
#include <cstdint>

#include "memory/list.h"
#include "runtime/thd.h"

struct ThdIdentity {
    Thd* t;
    int32_t db, schema, user;
    explicit ThdIdentity(Thd* thd) : t(thd), db(thd->db_id), schema(thd->schema_id), user(thd->user_id) {}
    ~ThdIdentity() {
        t->db_id = db;
        t->schema_id = schema;
        t->user_id = user;
    }
    ThdIdentity(const ThdIdentity&) = delete;
    ThdIdentity& operator=(const ThdIdentity&) = delete;
};

// The thread marked as compiling stored code for a while: what the compiler
// analyses (the tables a body reads) is not audited as if it ran. The
// former mark comes back on every exit.
struct CompilingCode {
    Thd* t;
    List* saved;
    CompilingCode(Thd* thd, void* obj) : t(thd), saved(thd->compiling_objs) {
        t->compiling_objs = lcons(obj, saved);
    }
    ~CompilingCode() { t->compiling_objs = saved; }
    CompilingCode(const CompilingCode&) = delete;
    CompilingCode& operator=(const CompilingCode&) = delete;
};
