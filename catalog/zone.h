// Storage zones: named sets of storage nodes, rows of SYS_STO_ZONES and
// entries of the process-wide zone table (numbers 0 to 126; 0 is the free
// zone "FREE_ZONE"). Entries are only added, never removed, and read by any
// thread without a lock.
#pragma once

#include <cstdint>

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
StorageZone* get_sto_zone(uint8_t n);
// The zone number for new storage: the named zone's, else the STO_ZONE of
// the schema, the user, the database (the first that is not 0).
int32_t get_sto_zone_id(const char* name, int32_t db_id, int32_t user_id, int32_t schema_id);
