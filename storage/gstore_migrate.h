// Migration of global stores between storage nodes (gstore_migrate.cpp):
// the balance plan a pass makes and the decisions it takes per copy, for
// the passes and their tests; the migration task and its flag.
#pragma once

#include <cstdint>

struct GStore;

// What migrate_gstore (storage/store.h) did.
enum { MIG_MOVED = 0, MIG_REFUSED = 1, MIG_FAILED = 2 };

// One member of a pass: its weight and load; storage: an alive node with
// the storage role (the others take no part); emptying: the node a zone
// pass empties, or one disabled in the zone (no target, all its copies
// deviate).
struct MigMember {
    uint16_t node;
    bool storage;
    bool emptying;
    int32_t weight;
    int32_t stores;
    int32_t majors;
};

// A node's balance entry: deviations from its target, per mille ratios
// and the accumulators that spread its moves.
struct MigBalance {
    int32_t sto_dev, maj_dev, sto_ratio, maj_ratio, sto_acc, maj_acc;
};

enum { MIG_CAND_MAX = 1024 };
struct MigPlan {
    MigBalance* bal;  // indexed by node id - 1, room for nodes entries
    int32_t nodes;
    uint16_t cand[MIG_CAND_MAX];  // under-loaded nodes, in member order
    int32_t ncand;
    int32_t start;  // the candidates' rotating start
};

// Fills the plan from the n members (share: the groups this node masters of
// groups); false when nothing is to move: no storage member, no weight, no
// store, or every member within 5 % of its target.
bool plan_migration(MigPlan& plan, const MigMember* members, int32_t n, int32_t share, int32_t groups);
// Whether a copy on the node of b moves now (its accumulators advance).
bool mig_take_move(MigBalance& b, bool major);
// The first candidate from the rotating start that holds no copy of r and
// is under its target (major or store), 0 when none.
uint16_t mig_pick_target(MigPlan& plan, const GStore& r, bool major);
// A move that happened: the source gives one, the target takes one.
void mig_note_moved(MigPlan& plan, uint16_t src, uint16_t targ, bool major);

// Set from queueing a pass until its task ends.
extern volatile uint8_t b_migrating;
// The whole-cluster pass (task type 15 runs it).
void migrate_gstores();
// Queues the whole-cluster pass unless one is queued or running; false then.
bool queue_store_migration();
// Registers the task handler (start-up).
void init_migrate_task();
