// One row-level (VPD) policy loaded into a cached table or view: the
// predicate function a query naming the object calls, and the statement
// kinds it applies to. A cached Table keeps them in `vpd_policies`, a View in
// `policies`, in catalog scan order; the object owns them.
#pragma once

#include "catalog/cata_obj.h"

struct VpdPolicy {
    LMDBObj head;        // policy id, policy name, object kind 30, own context
    char* func_owner;    // schema of the predicate function
    char* package;       // package part of the function name, or null
    char* function;
    char* policy_type;   // or null
    bool select, insert, update, del, index;
    bool enabled;
};

struct Table;
struct View;

// The policies of a table or view loaded from the catalogue into its list
// (the object's context holds them); called when the object is loaded.
void load_obj_vpd_policies(Table* table);
void load_view_vpd_policies(View* view);
// Adds a policy in the thread's database, as its own DDL transaction: the
// schemas (280), inside a trigger (1273), the name free in the object's
// schema (364), the object a table or view (1177) that exists (191), not in
// use by the transaction (1115), not a system or temporary table (1004) nor
// a system view (1005), the right to alter it or the security officer's
// (168); then the function name (279, 305). A synonym leading nowhere adds
// nothing. The cached object is closed: its next use loads the policy.
void cata_cre_vpd_policy(const char* policy, const char* obj_schema, const char* obj_name, const char* func_schema,
                         const char* function, const char* types, bool chk, bool enable);
// Drops a policy found by name in the object's schema that guards the named
// object (438 otherwise), with the checks of adding that apply to an
// existing object.
void drop_vpd_policy_by_name(int32_t db, const char* obj_schema, const char* obj_name, const char* policy);
void drop_vpd_policy_by_id(int32_t db, int32_t policy_id);
// The rows and SYS_OBJECTS entries of every policy of a dropped object.
void drop_obj_vpd_policies(int32_t db, int32_t obj_id);
