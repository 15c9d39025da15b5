// One row-level (VPD) policy loaded into a cached table or view: the
// predicate function a query naming the object calls, and the statement
// kinds it applies to. A cached Table keeps them in `vpd_policies`, a View in
// `policies`, in catalog scan order; the object owns them.
#pragma once

#include "catalog/cata_obj.h"
#include "runtime/seam.h"

struct VpdPolicy {
    LMDBObj head;        // policy id, policy name, object kind 30, own context
    char* func_owner;    // schema of the predicate function
    char* package;       // package part of the function name, or null
    char* function;
    char* policy_type;   // or null
    bool select, insert, update, del, index;
    bool enabled;
};

// ---- not built yet (no label or row-level policy can be created) ----
struct Table;
// The policies of a table opened into the cache.
LM_UP void load_obj_vpd_policies(Table* table);
// The current session's security label.
LM_UP int64_t dbc_security_label();
