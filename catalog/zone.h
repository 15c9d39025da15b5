// Storage zones: named sets of storage nodes, rows of SYS_STO_ZONES and
// entries of the process-wide zone table (numbers 0 to 126; 0 is the free
// zone "FREE_ZONE"). Entries are read by any thread without a lock: DROP ZONE
// empties a slot but leaves the zone object in the pool, so a reader that
// took it before still reads a whole zone.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

// One node of a zone (also the 4-byte element of STO_NODES).
struct ZoneNode {
    uint16_t node_id;
    uint8_t disabled;  // 1: no new store copies go there
    uint8_t zero;
};
static_assert(sizeof(ZoneNode) == 4, "zone node entry is 4 bytes");

struct StorageZone {
    int32_t srv_num;
    int32_t zone_id;
    char* zone_name;
    bool is_sys;
    bool is_local;
    bool enable;
    ZoneNode* nodes;  // room for max_node_num entries
};

enum { STO_ZONE_MAX = 127 };
extern StorageZone* storage_zones[STO_ZONE_MAX];

// Start-up on an active master, in a transaction: builds zone 0 from its row,
// or from the cluster's storage nodes and inserts that row (nothing while
// zone_enable is off).
void init_sto_zone();
// Loads every row (only 0) or the row of zone `only` whose entry is empty;
// the number loaded.
uint16_t open_sto_zones(uint8_t only);
// The named zone (null for a null or empty name; ERR_STO_ZONE_23008 when no
// row has the name).
StorageZone* get_sto_zone(const char* name);
// Zone n, loaded on demand; null above 126 or when it does not exist.
// (Reached by the placement of new stores, storage/gstore_place.cpp.)
LM_UP StorageZone* get_sto_zone(uint8_t n);
// The zone number for new storage: the named zone's, else the STO_ZONE of
// the schema, the user, the database (the first that is not 0).
int32_t get_sto_zone_id(const char* name, int32_t db_id, int32_t user_id, int32_t schema_id);

// ---- checks used by the statements that name a zone ----

// 0 for a null name; ERR_STO_ZONE_23014 while zone_enable is off; else the
// named zone's number (0 for an empty name, ERR_STO_ZONE_23008 when absent).
int32_t check_zone_exist(const char* name);
// Whether stores may be placed in zone n (zone 0: not under
// free_zone_level 2; during the start, only a zone already read).
LM_UP bool check_zone_alloc(uint8_t n);
// Whether the zone's list holds the node, in any state.
bool check_zone_node(const StorageZone* zone, int32_t node);
// Whether a user zone (16 to 126) holds the node.
bool check_zone_node(int32_t node);
// Recomputes sto_zones_num.
void init_sto_zones_num();

// ---- changes, on the active master inside the statement's transaction ----

// Fills srv_num and nodes of a new zone from the node-list text (digits and
// commas; everything before the first digit skipped, the text after the last
// digit cut off in place).
void format_sto_str_to_list(StorageZone* zone, char* text, int32_t flag);
// Registers a new zone whose number, name, flags and list the caller set;
// the caller then stores it at its number.
void do_sto_create_zone(StorageZone* zone, const char* comment);
void sto_zone_rename(const char* old_name, const char* new_name);
void sto_zone_alter_comment(const char* name, const char* comment);
void sto_zone_add_node(const char* name, int32_t node);
void sto_zone_drop_node(const char* name, uint16_t node, bool force);
// enable true makes the node's entry usable, false disables it (memory only).
void sto_zone_disable_node(const char* name, uint16_t node, bool enable);
// Changes the free zone's list and rewrites its row: 0 removes the nodes of
// zone's list, 1 appends them, 2 removes node, 3 appends node.
void update_free_zone(StorageZone* zone, int32_t op, uint16_t node);
// A new zone object in the general pool with room for max_node_num nodes.
StorageZone* new_sto_zone();
// True when no global store of zone zone_no has a copy on the node.
bool check_zone_node_storage(int32_t zone_no, uint16_t node);

struct LMVar;
// Queues the migration of a zone's stores (args: the zone name, NULL for
// none, and a node number) as a zone task; what queueing returns. Refused
// (19067) before anything is queued while the store migration is not
// linked.
int32_t migrate_zone_store(LMVar* args);
// Registers the zone task's handler (start-up).
void init_zone_tasks();
