// Storage zones: the zone table, the free zone at start and the look-ups.
// Rows are found over all databases, by ZONE_NAME or ZONE_ID.
#define LM_CALL_UP  // the remote pipe of the node transport is weak here (runtime/seam.h)
#include "catalog/zone.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "catalog/cscan.h"
#include "catalog/table.h"
#include "cluster/clu_config.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "transaction/trans.h"
#include "storage/gstore_migrate.h"
#include "storage/store.h"
#include "storage/store_report.h"
#include "types/core/lmvar.h"

// Keeps storage zones, which are lists of cluster nodes, both as SYS_STO_ZONES rows and as copies
// in this array, indexed by zone id. Look-ups fill an empty slot from its row and then keep that
// copy, so a change to a node list has to reach both the copy and the row. Zone 0 is the free
// zone: creating a zone or adding a node takes nodes out of it, and dropping a node from another
// zone puts it back. A node is dropped in steps: it is disabled first, its storage is moved by the
// queued migration task, and only then does the drop pass its checks.
StorageZone* storage_zones[STO_ZONE_MAX];

namespace {

Table* sys_sto_zones() {
    Table* t = get_sys_table(0, "SYS_STO_ZONES");
    if (!t) lm_raise(3, ERR_DEL_SYS_TAB, "SYS_STO_ZONES");
    return t;
}

// Falls back to 1 so that a node array is never allocated with zero entries. Every node array here
// has this fixed size, which is the limit that take_nodes and append_entry keep to.
int32_t node_room() { return max_node_num > 0 ? max_node_num : 1; }

// Allocates in g_mem rather than the statement's context, because storage_zones keeps the pointer
// after the statement ends. The memory is zeroed, so a new zone starts with id 0, no nodes and
// every flag off.
StorageZone* new_zone() {
    StorageZone* z = (StorageZone*)mc_alloc0(g_mem, sizeof(StorageZone));
    z->nodes = (ZoneNode*)mc_alloc0(g_mem, (uint32_t)(sizeof(ZoneNode) * (size_t)node_room()));
    return z;
}

// Copies SRV_NUM entries of STO_NODES (never more than the row holds or the
// node array has room for).
void take_nodes(StorageZone* z, CScan* s) {
    int32_t n = get_field_i4(s, "SRV_NUM");
    int32_t bytes = get_field_len(s, "STO_NODES");
    char* data = get_field_bin(s, "STO_NODES");
    int32_t room = node_room();
    if (n < 0) n = 0;
    // An entry takes 4 bytes, so SRV_NUM 5 over a 12-byte value gives 3 entries and the copy
    // cannot read past the row's data.
    if (n > bytes / 4) n = bytes / 4;
    if (n > room) n = room;
    // Whole entries are copied, so the disabled byte saved with each node number comes back too.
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

// Insertion sort by node number; whole entries are swapped so that each disabled byte stays with
// its node. For 5, 2, 3 the first pass gives 2, 5, 3 and the second 2, 3, 5.
void sort_nodes(ZoneNode* nodes, int32_t n) {
    for (int32_t i = 1; i < n; i++)
        for (int32_t j = i; j > 0 && nodes[j - 1].node_id > nodes[j].node_id; j--) {
            ZoneNode t = nodes[j];
            nodes[j] = nodes[j - 1];
            nodes[j - 1] = t;
        }
}

// Sorts the caller's own list in place before storing it, so indexes into z->nodes taken earlier
// no longer hold. A null comment leaves COMMENTS unset.
void insert_sys_sto_zone(StorageZone* z, const char* comment) {
    sort_nodes(z->nodes, z->srv_num);
    Table* t = sys_sto_zones();
    Record* r = new_record(t);
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "ZONE_ID", z->zone_id);
    set_field_str(r, t, "ZONE_NAME", z->zone_name);
    set_field_i4(r, t, "SRV_NUM", z->srv_num);
    // The length is in bytes, 4 for each entry: 3 nodes are stored as 12 bytes, which take_nodes
    // divides by 4 again.
    set_field_data(r, t, "STO_NODES", z->nodes, z->srv_num * 4);
    set_field_i8(r, t, "CREATE_TIME", sys_time_us);
    set_field_bool(r, t, "ENABLE", z->enable);
    set_field_bool(r, t, "IS_SYS", z->is_sys);
    set_field_bool(r, t, "IS_LOCAL", z->is_local);
    if (comment) set_field_str(r, t, "COMMENTS", comment);
    insert_cata_row(t, r);
}

// Keeps the lowest 8 bits of a stored value: 0x0110 gives 0x10, which is zone 16.
int32_t low8(int32_t v) { return v & 0xFF; }

// STO_ZONE of the first row of a table with the given keys (0 when none).
int32_t row_zone(const char* table, int32_t db, const char* k1, int32_t v1, const char* k2, int32_t v2) {
    Table* t = get_sys_table(0, table);
    if (!t) return 0;
    LMVar a{}, b{};
    set_i4(&a, v1);
    // A null k1 makes this an unkeyed scan, so the first row of that database answers; the
    // SYS_DATABASES look-up relies on this.
    CScan scan(db, t, k1, &a, false);
    if (k2) {
        set_i4(&b, v2);
        scan.add_key(k2, &b);
    }
    if (!scan.begin() || !scan.next()) return 0;
    return low8(get_field_i4(&scan, "STO_ZONE"));
}

}  // namespace

// Builds zone 0 in memory from its row, or from the configured storage servers when there is no
// row yet, and then writes that row. Does nothing while zones are switched off.
void init_sto_zone() {
    if (!zone_enable) return;
    StorageZone* z = new_zone();
    z->zone_name = mc_strdup(g_mem, "FREE_ZONE");
    z->enable = true;
    LMVar id{};
    set_i4(&id, 0);
    bool found = false;
    {
        // The block ends the read scan before the insert below writes to the same table.
        CScan scan(-1, sys_sto_zones(), "ZONE_ID", &id, false);
        if (scan.begin() && scan.next()) {
            take_nodes(z, &scan);
            found = true;
        }
    }
    if (!found) {
        int32_t room = node_room();
        // The list stops at the array's room, and srv_num below is cut to the same limit so that
        // it never counts entries that were not filled.
        for (int32_t i = 0; i < stosrv_num && i < room; i++) z->nodes[i].node_id = (uint16_t)stosrvs[i];
        z->srv_num = stosrv_num < room ? stosrv_num : room;
        insert_sys_sto_zone(z, "free database node");
    }
    // The slot is set last, once the list is complete and its row exists.
    storage_zones[0] = z;
}

// Loads the rows whose slot is still empty and returns how many it loaded. An argument of 0 means
// every zone, not zone 0 alone, so asking for the free zone by number loads the others as well.
uint16_t open_sto_zones(uint8_t only) {
    uint16_t loaded = 0;
    CScan scan(-1, sys_sto_zones(), nullptr, nullptr, false);
    if (!scan.begin()) return 0;
    while (scan.next()) {
        int32_t id = get_field_i4(&scan, "ZONE_ID");
        // The id becomes an array index, so a row outside the range is passed over rather than
        // stopping the load.
        if (id < 0 || id >= STO_ZONE_MAX) continue;
        if (only != 0 && id != only) continue;
        // A loaded zone is kept as it is: other code may hold its pointer, and its disabled bytes
        // may be newer than those in the row.
        if (storage_zones[id]) continue;
        storage_zones[id] = zone_of_row(&scan);
        loaded++;
    }
    return loaded;
}

// Returns null only for a null or empty name; an unknown name raises. The name is always resolved
// through the table, and the row serves just to find the slot or fill it.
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

// A given name must exist, and an empty one is refused. Without a name the first non-zero zone
// wins, in the order schema, user, database: a schema with 0 and a user with 17 give 17. If all
// three hold 0, the result is 0, the free zone.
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

// ---- checks ----------------------------------------------------------------

namespace {

enum { E_NODE_FAILED = 1125 };  // 集群节点失效导致任务失败

// The disabled byte of zone entries is written under this lock.
std::mutex zone_node_mutex;

// Node numbers start at 1 and the array at 0, so node 3 is clu_nodes[2]. Null covers both a number
// out of range and a missing node table, and the helpers below read it as not alive or not
// disabled.
CluNode* node_rec(int32_t node) {
    if (node < 1 || node > max_node_num || !clu_nodes) return nullptr;
    return &clu_nodes[node - 1];
}

bool node_alive(int32_t node) {
    CluNode* n = node_rec(node);
    // The slot must also carry the node's own number; being in range does not prove that the node
    // is registered.
    return n && n->node_id == node && n->state == NODE_ALIVE;
}

// Sets or clears bit 4 of the node's flags and leaves the other bits alone. The mark is kept per
// node, apart from the disabled byte in a zone's list, so it outlasts the node's removal from that
// list.
void set_sto_disabled(int32_t node, bool on) {
    if (CluNode* n = node_rec(node)) n->zone_flags = (uint8_t)(on ? n->zone_flags | 4 : n->zone_flags & ~4);
}

bool sto_disabled(int32_t node) {
    CluNode* n = node_rec(node);
    return n && (n->zone_flags & 4);
}

int32_t find_node(const StorageZone* z, int32_t node) {
    for (int32_t i = 0; i < z->srv_num; i++)
        if (z->nodes[i].node_id == node) return i;
    return -1;
}

// Closes the gap by shifting later entries down, which keeps the order, then zeroes the slot left
// over at the end. Indexes after i are stale afterwards.
void remove_entry(StorageZone* z, int32_t i) {
    for (int32_t k = i; k + 1 < z->srv_num; k++) z->nodes[k] = z->nodes[k + 1];
    z->srv_num--;
    z->nodes[z->srv_num] = ZoneNode{};
}

// Raises when the array is full, before anything is written. The new entry goes last and starts
// enabled; write_nodes restores the order.
void append_entry(StorageZone* z, int32_t node) {
    if (z->srv_num >= node_room()) lm_raise(3, ERR_STO_ZONE_23003, 1, max_node_num);
    z->nodes[z->srv_num++] = ZoneNode{(uint16_t)node, 0, 0};
}

StorageZone* free_zone() {
    StorageZone* f = get_sto_zone((uint8_t)0);
    if (!f) lm_raise(3, ERR_STO_ZONE_23008, "FREE_ZONE");
    return f;
}

// Writes the zone's sorted list into the current row of scan.
void write_nodes(CScan* scan, StorageZone* z) {
    sort_nodes(z->nodes, z->srv_num);
    Table* t = sys_sto_zones();
    // The record starts as a copy of the current row, so only the count and the list change.
    Record* r = copy_current_row(scan);
    set_field_i4(r, t, "SRV_NUM", z->srv_num);
    set_field_data(r, t, "STO_NODES", z->nodes, z->srv_num * 4);
    scan->update(r);
}

// Carries the question into probe_record and the answer out: whether any store of zone zone_no has
// a copy on node.
struct StorageProbe {
    int32_t zone_no;
    uint16_t node;
    int32_t grps;
    bool found;
};

// Returns true to go on and false to stop, either at a record numbered 0 or at the first match,
// which also sets found.
bool probe_record(const GStore& g, void* arg) {
    StorageProbe* p = (StorageProbe*)arg;
    if (g.gsto_no == 0) return false;
    // Low store numbers are skipped and do not count as storage. With 4 groups, 800 gives 799 / 4
    // = 199 and is skipped, while 801 gives 200 and is examined.
    if ((int64_t)(g.gsto_no - 1) / p->grps < 200) return true;
    // Only the low 7 bits are compared; the top bit of zone_id is not part of the zone number.
    if ((g.zone_id & 0x7F) != p->zone_no) return true;
    for (int i = 0; i < 3; i++)
        if (g.node_ids[i] == p->node) {
            p->found = true;
            return false;
        }
    return true;
}

}  // namespace

int32_t check_zone_exist(const char* name) {
    if (!name) return 0;
    if (!zone_enable) lm_raise(3, ERR_STO_ZONE_23014);
    StorageZone* z = get_sto_zone(name);
    return z ? z->zone_id : 0;
}

// Tells whether new storage may be placed in zone n. Level 2 of free_zone_level closes the free
// zone to placement altogether.
bool check_zone_alloc(uint8_t n) {
    if (n >= STO_ZONE_MAX || (n == 0 && free_zone_level == 2)) return false;
    // During the start, before the zones are read (the system tables are
    // being made or opened), a zone not in memory takes no placement.
    if (!storage_zones[n] && sys_state != 1) return false;
    return get_sto_zone(n) != nullptr;
}

bool check_zone_node(const StorageZone* zone, int32_t node) { return zone && find_node(zone, node) >= 0; }

// Looks for the node in zones 16 and up, so membership of the free zone does not count. Empty
// slots are tried from the table, since an unloaded zone may still list the node.
bool check_zone_node(int32_t node) {
    for (int32_t n = 16; n < STO_ZONE_MAX; n++) {
        StorageZone* z = storage_zones[n];
        if (!z) {
            open_sto_zones((uint8_t)n);
            z = storage_zones[n];
        }
        if (z && find_node(z, node) >= 0) return true;
    }
    return false;
}

void init_sto_zones_num() {
    // The free zone's row is skipped in the loop and counted here instead, unless zone_level is 1.
    // With rows 0, 16 and 17 the result is 2 at level 1 and 3 otherwise.
    int32_t n = zone_level != 1 ? 1 : 0;
    CScan scan(-1, sys_sto_zones(), nullptr, nullptr, false);
    if (scan.begin())
        while (scan.next())
            if (get_field_i4(&scan, "ZONE_ID") != 0) n++;
    sto_zones_num = n;
}

StorageZone* new_sto_zone() { return new_zone(); }

// The global store records are read from the active master of the calling
// database's group: in place when that is this node, else through a remote
// pipe (refused while the node transport is not linked, rather than
// claiming the node empty).
bool check_zone_node_storage(int32_t zone_no, uint16_t node) {
    int32_t grps = master_grp_num > 0 ? master_grp_num : 1;
    int32_t db = curr_thd()->db_id;
    // Databases are spread over the groups by number: with 4 groups database 6 falls to group 5 %
    // 4 = 1. Adding grps keeps the index from going negative, so database 0 gives group 3. Without
    // masters this node answers itself.
    int32_t master = masters && master_grp_num > 0 ? active_master(((db - 1) % grps + grps) % grps) : my_node_id;
    StorageProbe p{zone_no, node, grps, false};
    if (master == my_node_id) {
        each_gsys_record(probe_record, &p);
        return !p.found;
    }
    // Pipe operation 6 streams the master's records up to one numbered 0.
    if (!rpc_begin) lm_raise(3, ERR_NO_SUPPORT);
    RpcPipe* pipe = rpc_begin((uint16_t)master, 6);
    if (!pipe) return true;
    GStore g{};
    // The record is tested after each read, so the one numbered 0 ends the loop, as does the first
    // match; the pipe is stopped in both cases.
    do {
        rpc_read(pipe, &g, (int)sizeof g);
    } while (probe_record(g, &p));
    rpc_stop(pipe);
    return !p.found;
}

// ---- changes -----------------------------------------------------------------

void format_sto_str_to_list(StorageZone* z, char* text, int32_t) {
    // Only the free zone may have an empty list. zone_id must therefore be set before this call.
    if (z->zone_id != 0 && (!text || !*text)) lm_raise(3, ERR_STO_ZONE_23005);
    char* p = text ? text : (char*)"";
    while (*p && (*p < '0' || *p > '9')) p++;
    // Trims the caller's text in place down to its first and last digit: "(3, 5)" becomes "3, 5".
    // With null text p points at a literal, but end equals p then, so nothing is written to it.
    char* end = p + strlen(p);
    while (end > p && (end[-1] < '0' || end[-1] > '9')) *--end = '\0';
    int32_t count = 0;
    // Counts commas plus one, so "3, 5" gives 2. An empty item counts as well: "3,,5" gives 3
    // while only two numbers are read, and the last entry stays node 0.
    if (strchr(p, ',')) {
        count = 1;
        for (char* c = p; *c; c++) count += *c == ',';
    } else if (*p) {
        count = 1;
    } else if (z->zone_id != 0) {
        lm_raise(3, ERR_STO_ZONE_23005);
    }
    z->nodes = (ZoneNode*)mc_alloc0(g_mem, (uint32_t)(sizeof(ZoneNode) * (size_t)node_room()));
    // Entries past the node table's room are dropped: the statement checks
    // every entry against max_node_num afterwards anyway.
    z->srv_num = count < node_room() ? count : node_room();
    int32_t i = 0;
    char* c = p;
    while (i < z->srv_num && *c) {
        if (*c == ',') {
            c++;
            continue;
        }
        char* after = nullptr;
        long v = strtol(c, &after, 10);
        // When strtol reads no number it does not advance, so one character is skipped by hand;
        // otherwise the loop would never end.
        if (after == c) {
            c++;
            continue;
        }
        // A number no node can have reads as 0, which the statement refuses
        // (cut to 16 bits, 65537 would have been node 1).
        z->nodes[i++] = ZoneNode{(uint16_t)(v > 0 && v <= 0xFFFF ? v : 0), 0, 0};
        c = after;
    }
}

// Checks every node before the first write, so a refused node leaves the rows and both lists
// untouched. The new zone's row is inserted first, then its nodes leave the free zone.
void do_sto_create_zone(StorageZone* z, const char* comment) {
    StorageZone* f = free_zone();
    // At level 2 the free zone must keep at least one node: with 3 free nodes a zone of 2 is
    // accepted and a zone of 3 refused.
    if (zone_level == 2 && (f->srv_num < 2 || f->srv_num <= z->srv_num)) lm_raise(3, ERR_STO_ZONE_23005);
    for (int32_t i = 0; i < z->srv_num; i++) {
        int32_t node = z->nodes[i].node_id;
        int32_t at = find_node(f, node);
        if (at < 0) lm_raise(3, ERR_STO_ZONE_23007, node);
        // At level 1 a node must already be disabled in the free zone and hold none of its storage
        // before it can move.
        if (zone_level == 1) {
            if (!f->nodes[at].disabled) lm_raise(3, ERR_STO_ZONE_23016, node);
            if (!check_zone_node_storage(0, (uint16_t)node)) lm_raise(3, ERR_STO_ZONE_23015, node);
        }
    }
    insert_sys_sto_zone(z, comment);
    update_free_zone(z, 0, 0);
    for (int32_t i = 0; i < z->srv_num; i++) {
        z->nodes[i].disabled = 0;
        set_sto_disabled(z->nodes[i].node_id, false);
    }
}

// Changes the free zone's list and writes it to the row of zone 0. Operations 0 and 1 take out or
// give back all nodes of zone; 2 and 3 do the same for the single node, and zone may then be null.
void update_free_zone(StorageZone* zone, int32_t op, uint16_t node) {
    StorageZone* f = free_zone();
    switch (op) {
    case 0:
        for (int32_t i = 0; i < zone->srv_num; i++) {
            int32_t at = find_node(f, zone->nodes[i].node_id);
            if (at >= 0) remove_entry(f, at);
        }
        break;
    case 1:
        for (int32_t i = 0; i < zone->srv_num; i++) {
            append_entry(f, zone->nodes[i].node_id);
            // A node coming back is usable at once, so its cluster mark is cleared along with the
            // fresh entry's disabled byte.
            set_sto_disabled(zone->nodes[i].node_id, false);
        }
        break;
    case 2: {
        int32_t at = find_node(f, node);
        if (at >= 0) remove_entry(f, at);
        break;
    }
    case 3:
        append_entry(f, node);
        set_sto_disabled(node, false);
        break;
    default: lm_raise(3, ERR_NO_SUPPORT);
    }
    LMVar id{};
    set_i4(&id, 0);
    CScan scan(-1, sys_sto_zones(), "ZONE_ID", &id, true);
    if (scan.begin() && scan.next()) write_nodes(&scan, f);
}

void sto_zone_rename(const char* old_name, const char* new_name) {
    Table* t = sys_sto_zones();
    LMVar nk{};
    SetRef(&nk, new_name, (uint32_t)strlen(new_name));
    {
        // The check for a taken name has its own block, so its read scan is closed before the
        // update scan opens.
        CScan other(-1, t, "ZONE_NAME", &nk, false);
        if (other.begin() && other.next()) lm_raise(3, OBJ_EXIST, new_name);
    }
    LMVar ok{};
    SetRef(&ok, old_name, (uint32_t)strlen(old_name));
    CScan scan(-1, t, "ZONE_NAME", &ok, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_STO_ZONE_23008, old_name);
    int32_t id = get_field_i4(&scan, "ZONE_ID");
    // Zones below 16 keep their names, whether or not the row is marked as a system zone. The test
    // also keeps a negative id from reaching the cast below.
    if (get_field_bool(&scan, "IS_SYS") || id < 16) lm_raise(3, ERR_NO_AUTH);
    Record* r = copy_current_row(&scan);
    set_field_str(r, t, "ZONE_NAME", new_name);
    scan.update(r);
    // The cached copy is not reloaded from the row, so its name has to be replaced here as well.
    if (StorageZone* z = get_sto_zone((uint8_t)id)) z->zone_name = mc_strdup(g_mem, new_name);
}

// Only the row changes, because the cached zone holds no comment.
void sto_zone_alter_comment(const char* name, const char* comment) {
    Table* t = sys_sto_zones();
    LMVar k{};
    SetRef(&k, name, (uint32_t)strlen(name));
    CScan scan(-1, t, "ZONE_NAME", &k, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_STO_ZONE_23008, name);
    if (get_field_bool(&scan, "IS_SYS")) lm_raise(3, ERR_NO_AUTH);
    Record* r = copy_current_row(&scan);
    set_field_str(r, t, "COMMENTS", comment);
    scan.update(r);
}

// The node comes either from the free zone or from outside all zones, and each case has its own
// checks. All of them are passed before the target's list, its row and the free zone are changed,
// in that order.
void sto_zone_add_node(const char* name, int32_t node) {
    StorageZone* z = get_sto_zone(name);
    if (!z) lm_raise(3, ERR_STO_ZONE_23008, name ? name : "");
    StorageZone* f = free_zone();
    if (node < 1 || node > max_node_num) lm_raise(3, ERR_UNKNOW_NODE, node);
    if (check_zone_node(node)) lm_raise(3, ERR_STO_ZONE_23009, node);
    int32_t at = find_node(f, node);
    bool from_free = at >= 0;
    if (from_free) {
        if (zone_level == 1) {
            if (!f->nodes[at].disabled) lm_raise(3, ERR_STO_ZONE_23016, node);
            if (!check_zone_node_storage(0, (uint16_t)node)) lm_raise(3, ERR_STO_ZONE_23015, node);
            // The free zone may not give away its last node.
            if (f->srv_num < 2) lm_raise(3, ERR_STO_ZONE_23005);
        }
    } else {
        CluNode* n = node_rec(node);
        if (!n || n->node_id != node) lm_raise(3, ERR_STO_ZONE_23007, node);
        if (!node_alive(node)) lm_raise(3, E_NODE_FAILED);
        // A node in no zone must still carry the disabled mark. Dropping a node from the free zone
        // leaves that mark set, so such a node can be added again later.
        if (!sto_disabled(node)) lm_raise(3, ERR_STO_ZONE_23007, node);
    }
    LMVar k{};
    SetRef(&k, name, (uint32_t)strlen(name));
    CScan scan(-1, sys_sto_zones(), "ZONE_NAME", &k, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_STO_ZONE_23008, name);
    if (get_field_bool(&scan, "IS_SYS")) lm_raise(3, ERR_NO_AUTH);
    StorageZone* target = get_sto_zone((uint8_t)get_field_i4(&scan, "ZONE_ID"));
    if (!target) lm_raise(3, ERR_STO_ZONE_23008, name);
    append_entry(target, node);
    write_nodes(&scan, target);
    if (from_free) update_free_zone(f, 2, (uint16_t)node);
    set_sto_disabled(node, false);
}

// The node must be in the zone, disabled there, not its last node, and empty of the zone's
// storage. It then goes to the free zone, or out of all zones when it was dropped from the free
// zone itself.
void sto_zone_drop_node(const char* name, uint16_t node, bool force) {
    if (node == 0 || node > max_node_num) lm_raise(3, ERR_UNKNOW_NODE, (int32_t)node);
    StorageZone* z = get_sto_zone(name);
    if (!z) lm_raise(3, ERR_STO_ZONE_23008, name ? name : "");
    if (z->is_sys) lm_raise(3, ERR_NO_AUTH);
    int32_t at = find_node(z, node);
    if (at < 0) lm_raise(3, ERR_STO_ZONE_23013, name, (int32_t)node);
    if (!z->nodes[at].disabled) lm_raise(3, ERR_STO_ZONE_23016, (int32_t)node);
    if (z->srv_num < 2) lm_raise(3, ERR_STO_ZONE_23005);
    // force skips the storage check only for a node that is not alive; a living node must be empty
    // even with force.
    if (!(force && !node_alive(node)) && !check_zone_node_storage(z->zone_id, node))
        lm_raise(3, ERR_STO_ZONE_23015, (int32_t)node);
    remove_entry(z, at);
    LMVar id{};
    set_i4(&id, z->zone_id);
    CScan scan(-1, sys_sto_zones(), "ZONE_ID", &id, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_STO_ZONE_23008, name);
    write_nodes(&scan, z);
    // For zone 0 the row has just been written, and putting the node back would undo the drop.
    if (z->zone_id != 0) update_free_zone(nullptr, 3, node);
}

// Changes memory alone: the entry's disabled byte and the node's cluster mark. The byte reaches
// STO_NODES when the zone's list is next written. Asking for the state the node already has does
// nothing.
void sto_zone_disable_node(const char* name, uint16_t node, bool enable) {
    StorageZone* z = get_sto_zone(name);
    if (!z) lm_raise(3, ERR_STO_ZONE_23008, name ? name : "");
    int32_t at = find_node(z, node);
    if (at < 0) lm_raise(3, ERR_STO_ZONE_23013, name, (int32_t)node);
    uint8_t want = enable ? 0 : 1;
    if (z->nodes[at].disabled == want) return;
    if (!enable) {
        int32_t usable = 0;
        for (int32_t i = 0; i < z->srv_num; i++) {
            const ZoneNode& e = z->nodes[i];
            if (e.node_id != 0 && !e.disabled && node_alive(e.node_id)) usable++;
        }
        // The count includes the node being disabled if it is alive, so 2 are needed to leave one
        // usable node behind.
        if (usable < 2) lm_raise(3, ERR_STO_ZONE_23005);
    }
    {
        std::lock_guard<std::mutex> hold(zone_node_mutex);
        z->nodes[at].disabled = want;
    }
    set_sto_disabled(node, !enable);
}

// ---- the zone migration queue -------------------------------------------------

namespace {

// The task record: the zone name (NUL-terminated, empty for none) and the
// node number; 64 bytes in the task pool, long names cut.
struct ZoneTask {
    uint16_t node;
    // The last byte is kept for the terminator, so at most 61 bytes of a name fit.
    char zone[62];
};
static_assert(sizeof(ZoneTask) == 64, "zone task record");

// The zone pass of the task: the named zone's list (its node node emptied
// when not 0, which must be disabled there: 1360 otherwise, logged and
// nothing moved); with no name every zone's list, or the whole cluster
// when no zone loads. Any error ends the task, logged by its raise.
void zone_pass(const char* zone, uint16_t node) {
    if (!zone || !zone[0]) {
        if (open_sto_zones(0) == 0) {
            migrate_gstores();
            return;
        }
        for (int32_t id = 0; id < STO_ZONE_MAX; id++)
            if (StorageZone* z = get_sto_zone((uint8_t)id))
                migrate_gstores(z->zone_name, z->nodes, (uint16_t)z->srv_num, 0);
        return;
    }
    StorageZone* z = get_sto_zone(zone);
    if (!z) return;
    if (node) {
        int32_t at = find_node(z, node);
        if (at >= 0 && !z->nodes[at].disabled) lm_raise(3, ERR_STO_ZONE_23016, (int)node);
    }
    migrate_gstores(z->zone_name, z->nodes, (uint16_t)z->srv_num, node);
}

void run_zone_task(void* data) {
    ZoneTask* z = (ZoneTask*)data;
    // The name is copied out first because the record holding it is freed right after; the handler
    // owns that record.
    char* zone = mc_strdup(curr_mem(), z->zone);
    uint16_t node = z->node;
    mc_free(z);
    // The destructor clears b_migrating on every way out, including an exception that the catch
    // below does not take.
    struct Clear {
        ~Clear() { b_migrating = 0; }
    } clear;
    try {
        zone_pass(zone, node);
    } catch (LMEx1&) {
        // The error ends here, so the worker thread does not carry it into its next task.
        clear_thd_error();
    }
    Thd* t = curr_thd();
    // Locks taken during the pass are released after a failure as well as after success.
    if (t && t->curr_trans) free_trans_locks(t->curr_trans);
}

}  // namespace

void init_zone_tasks() { set_task_handler(TASK_ZONE_MIGRATE, run_zone_task); }

// Queues the pass and returns without waiting for it. args[0] is the zone name and args[1] the
// node; a null name means all zones and a null node means that none is to be emptied.
int32_t migrate_zone_store(LMVar* args) {
    // The address is tested before the value, since a weak symbol that is not linked has a null
    // address and reading it would crash. The record must outlive this call, so it is not taken
    // from the statement's context.
    MemCtx* pool = &task_mem && task_mem ? task_mem : g_mem;
    ZoneTask* z = (ZoneTask*)mc_alloc0(pool, sizeof(ZoneTask));
    // The name comes with a length, so the precision bounds the read, and snprintf cuts it to the
    // field and terminates it.
    if (!var_is_null(&args[0]))
        snprintf(z->zone, sizeof z->zone, "%.*s", (int)args[0].len, var_data(&args[0]));
    z->node = var_is_null(&args[1]) ? 0 : (uint16_t)args[1].value.i4;
    return add_task(TASK_ZONE_MIGRATE, z, 1, 0);
}
