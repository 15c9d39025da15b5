// Plans kept in the statement entries of compiled images, so that a
// statement a body runs again is not parsed and planned at every run.
//
// A statement entry (image.h, PL_STMT_TAG) holds in its plan word a list
// of plans, one per PlanKey it ran under (database, current user, current
// schema, and the session settings analysis reads: compatible mode, time
// zone and format, character set, empty strings as NULL, identity and
// optimizer modes, label filter policy; plan_cache.cpp): a routine of the caller's rights resolves its names
// and is checked under each caller, so a plan made for one caller never
// serves another; a definer's-rights routine runs as its owner and so
// shares one plan between its callers. A kept plan is retired after
// proc_reuse_cnt uses (0: never; an INSERT of values, which has no
// sub-plan, is never counted), and is made again when an object it depends
// on changed or the database's rights changed since it was made, as
// prepared plans are (check_objs_cache_change).
//
// A plan is run by one thread at a time: a thread that finds the entry's
// plan taken (another session, or this thread again through a function
// the statement calls) plans one of its own for its run. Kept plans live in
// their own contexts under the package pool (proc_gmem); a plan made for
// one run only (the kept one busy, or the last plan served its run only, a
// row policy's predicate in it) lives in the run's memory, away from that
// one locked pool. Plans are counted: the entry holds one reference, the
// run that took the plan another; the last release frees it. Planning
// happens with no lock of this module held, since it may wait for object
// locks.
#pragma once

#include <cstdint>

struct DMLNode;
struct PLPackage;

// What take_entry_plan gives for one run.
struct EntryPlan {
    DMLNode* node = nullptr;  // the plan to run, its reference counted for the run
    bool kept = false;        // node is the entry's kept plan
    bool made = false;        // node was planned by this call, under this run's snapshot
    bool failed = false;      // planning failed (an error recorded, or no plan: not DML)
    // No plan to keep: the caller plans the text for this run with its
    // values folded in (the entry is planned per run, or planning it with
    // its placeholders kept raised an error, left recorded).
    bool per_run = false;
};

// The plan of the statement entry at entry (in the image whose constant
// area is consts) for a run of its text under the thread's bound
// parameters. Locks nothing of the statement's objects: the caller
// registers the plan's audit events (DMLNode::audits, collected when it was
// made) on its command, locks the objects and asks entry_plan_changed; again: after it answered true.
// The thread's current memory is the run's statement memory, which outlives
// the run's reference.
EntryPlan take_entry_plan(const char* consts, char* entry, const char* text, bool again = false);
// After the objects are locked: true when the plan is outdated; then the
// entry no longer keeps it (the run's reference is still the caller's).
bool entry_plan_changed(char* entry, const EntryPlan& p);
// The text planned for its run where planning it for reuse failed: the
// next run tries planning for reuse again; after each further failure in a
// row the entry is planned per run for twice as many runs first (up to
// 127), and a plan made for reuse ends the row. The count is the current
// key's (the caller's user, schema and settings), as its plan is.
void set_entry_per_run(const char* consts, char* entry);
// Drops the run's reference.
void release_entry_plan(EntryPlan& p);
// Frees every plan kept in the statement entries of an image whose
// constant area is consts, before the image's memory goes; nothing when
// none was kept. Nothing of the image may run meanwhile.
void drop_image_plans(const char* consts);
// The same for the images of a package's members and "$INIT".
void drop_package_plans(PLPackage* pkg);
