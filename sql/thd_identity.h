#pragma once
// The thread's database, schema and user, put back on every exit: DDL that
// acts as an object's owner in its schema sets them for a while.
#include <cstdint>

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
