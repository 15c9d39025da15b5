// Plans of the static SQL statements of a stored routine, kept across runs
// and sessions (load_const_sql).
//
// A statement entry of the image's constant area (40 bytes before its text,
// comp_state.cpp) holds at +8 the first ConstPlan of its statement, at +16
// the uses of that plan and at +28 the not-plannable byte. Each ConstPlan is
// one plan for one key: the database, the current user and the current
// schema its names were resolved and its rights checked under, and the
// parameter types it was analysed with. A definer's-rights routine always
// runs as its owner in its schema, so its sessions share one plan; an
// invoker's-rights routine gets one plan per calling user and schema, and a
// plan made for one caller is never run for another.
//
// States of a ConstPlan (changed under the entry's statement lock,
// stmt_lock_of):
//   idle    listed on the entry and the routine, no run holds it
//   busy    one run holds it (load_const_sql -> put_const_plan); a plan
//           writes into itself while it runs (INTO binding, operator
//           state), so a second run of the same statement, by another
//           session or by a recursive call, gets a private plan instead
//   retired off the entry while busy; the run that holds it frees it
// Transitions: a fresh use of an idle plan that has served proc_reuse_cnt
// uses (0: no limit; an INSERT without a source query is never counted) is
// freed and planned again; a plan whose objects or privileges changed since
// its analysis (check_objs_cache_change, as prepared statements are
// checked) or whose run failed is freed when it is put back.
//
// Invariants: (1) a ConstPlan is run by at most one thread at a time;
// (2) every ConstPlan is on its routine's list until it is freed, so
// free_const_plans frees every plan with the routine; (3) planning happens
// without the statement lock held (it may load objects and compile
// routines, which run statements of their own).
#pragma once

#include <cstdint>

struct DMLNode;
struct LMParam;
struct Procedure;
struct ConstPlan;

// The plan of the statement entry for this run, its run field set (*out),
// or null when the run must plan privately: the routine keeps no plans,
// the entry's plan for this key is busy, the text gives no reusable plan
// (the entry is marked not plannable and never tried again) or planning
// failed (its error cleared; the private plan meets it again). fresh is the
// first run since the slot was loaded (CONST_DML): only such a run counts a
// use. Planning uses the thread's parameter block for the types.
DMLNode* load_const_sql(Procedure* proc, char* entry, bool fresh, LMParam* params, int32_t pn, ConstPlan** out);
// Ends the run of a plan of load_const_sql; stale frees it (its objects
// changed, or the run failed).
void put_const_plan(char* entry, ConstPlan* cp, bool stale);
// Frees every plan kept for the routine (its image is being freed).
void free_const_plans(Procedure* proc);
// Plans made for statement entries since the start (the tests read it).
uint64_t const_sql_plan_count();
