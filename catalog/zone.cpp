// Storage zones: the zone table, the free zone at start and the look-ups.
// Rows are found over all databases, by ZONE_NAME or ZONE_ID.
#include "catalog/zone.h"

#include <cstring>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "types/core/lmvar.h"

StorageZone* storage_zones[STO_ZONE_MAX];

namespace {

Table* sys_sto_zones() {
    Table* t = get_sys_table(0, "SYS_STO_ZONES");
    if (!t) lm_raise(3, ERR_DEL_SYS_TAB, "SYS_STO_ZONES");
    return t;
}

StorageZone* new_zone() {
    StorageZone* z = (StorageZone*)mc_alloc0(g_mem, sizeof(StorageZone));
    int32_t room = max_node_num > 0 ? max_node_num : 1;
    z->nodes = (ZoneNode*)mc_alloc0(g_mem, (uint32_t)(sizeof(ZoneNode) * (size_t)room));
    return z;
}

// Copies SRV_NUM entries of STO_NODES (never more than the row holds or the
// node array has room for).
void take_nodes(StorageZone* z, CScan* s) {
    int32_t n = get_field_i4(s, "SRV_NUM");
    int32_t bytes = get_field_len(s, "STO_NODES");
    char* data = get_field_bin(s, "STO_NODES");
    int32_t room = max_node_num > 0 ? max_node_num : 1;
    if (n < 0) n = 0;
    if (n > bytes / 4) n = bytes / 4;
    if (n > room) n = room;
    if (n && data) memcpy(z->nodes, data, (size_t)n * 4);
    z->srv_num = n;
}

StorageZone* zone_of_row(CScan* s) {
    StorageZone* z = new_zone();
    z->zone_id = get_field_i4(s, "ZONE_ID");
    char* name = get_field_str(s, "ZONE_NAME");
    z->zone_name = mc_strdup(g_mem, name ? name : "");
    z->is_sys = get_field_bool(s, "IS_SYS");
    z->is_local = get_field_bool(s, "IS_LOCAL");
    z->enable = get_field_bool(s, "ENABLE");
    take_nodes(z, s);
    return z;
}

void sort_nodes(ZoneNode* nodes, int32_t n) {
    for (int32_t i = 1; i < n; i++)
        for (int32_t j = i; j > 0 && nodes[j - 1].node_id > nodes[j].node_id; j--) {
            ZoneNode t = nodes[j];
            nodes[j] = nodes[j - 1];
            nodes[j - 1] = t;
        }
}

void insert_sys_sto_zone(StorageZone* z, const char* comment) {
    sort_nodes(z->nodes, z->srv_num);
    Table* t = sys_sto_zones();
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "ZONE_ID", z->zone_id);
    set_field_str(r, t, "ZONE_NAME", z->zone_name);
    set_field_i4(r, t, "SRV_NUM", z->srv_num);
    set_field_data(r, t, "STO_NODES", z->nodes, z->srv_num * 4);
    set_field_i8(r, t, "CREATE_TIME", sys_time_us);
    set_field_bool(r, t, "ENABLE", z->enable);
    set_field_bool(r, t, "IS_SYS", z->is_sys);
    set_field_bool(r, t, "IS_LOCAL", z->is_local);
    if (comment) set_field_str(r, t, "COMMENTS", comment);
    insert_cata_row(t, r);
}

int32_t low8(int32_t v) { return v & 0xFF; }

// STO_ZONE of the first row of a table with the given keys (0 when none).
int32_t row_zone(const char* table, int32_t db, const char* k1, int32_t v1, const char* k2, int32_t v2) {
    Table* t = get_sys_table(0, table);
    if (!t) return 0;
    LMVar a{}, b{};
    set_i4(&a, v1);
    CScan scan(db, t, k1, &a, false);
    if (k2) {
        set_i4(&b, v2);
        scan.add_key(k2, &b);
    }
    if (!scan.begin() || !scan.next()) return 0;
    return low8(get_field_i4(&scan, "STO_ZONE"));
}

}  // namespace

void init_sto_zone() {
    if (!zone_enable) return;
    StorageZone* z = new_zone();
    z->zone_name = mc_strdup(g_mem, "FREE_ZONE");
    z->enable = true;
    LMVar id{};
    set_i4(&id, 0);
    bool found = false;
    {
        CScan scan(-1, sys_sto_zones(), "ZONE_ID", &id, false);
        if (scan.begin() && scan.next()) {
            take_nodes(z, &scan);
            found = true;
        }
    }
    if (!found) {
        int32_t room = max_node_num > 0 ? max_node_num : 1;
        for (int32_t i = 0; i < stosrv_num && i < room; i++) z->nodes[i].node_id = (uint16_t)stosrvs[i];
        z->srv_num = stosrv_num < room ? stosrv_num : room;
        insert_sys_sto_zone(z, "free database node");
    }
    storage_zones[0] = z;
}

uint16_t open_sto_zones(uint8_t only) {
    uint16_t loaded = 0;
    CScan scan(-1, sys_sto_zones(), nullptr, nullptr, false);
    if (!scan.begin()) return 0;
    while (scan.next()) {
        int32_t id = get_field_i4(&scan, "ZONE_ID");
        if (id < 0 || id >= STO_ZONE_MAX) continue;
        if (only != 0 && id != only) continue;
        if (storage_zones[id]) continue;
        storage_zones[id] = zone_of_row(&scan);
        loaded++;
    }
    return loaded;
}

StorageZone* get_sto_zone(const char* name) {
    if (!name || !*name) return nullptr;
    LMVar key{};
    SetRef(&key, name, (uint32_t)strlen(name));
    CScan scan(-1, sys_sto_zones(), "ZONE_NAME", &key, false);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_STO_ZONE_23008, name);
    int32_t id = get_field_i4(&scan, "ZONE_ID");
    if (id < 0 || id >= STO_ZONE_MAX) lm_raise(3, ERR_STO_ZONE_23008, name);
    if (!storage_zones[id]) storage_zones[id] = zone_of_row(&scan);
    return storage_zones[id];
}

StorageZone* get_sto_zone(uint8_t n) {
    if (n >= STO_ZONE_MAX) return nullptr;
    if (!storage_zones[n]) open_sto_zones(n);
    return storage_zones[n];
}

int32_t get_sto_zone_id(const char* name, int32_t db, int32_t user, int32_t schema) {
    if (name) {
        StorageZone* z = *name ? get_sto_zone(name) : nullptr;
        if (!z) lm_raise(3, ERR_STO_ZONE_23008, name);
        return z->zone_id;
    }
    if (int32_t z = row_zone("SYS_SCHEMAS", db, "SCHEMA_ID", schema, "USER_ID", user)) return z;
    if (int32_t z = row_zone("SYS_USERS", db, "USER_ID", user, nullptr, 0)) return z;
    return row_zone("SYS_DATABASES", db, nullptr, 0, nullptr, 0);
}
