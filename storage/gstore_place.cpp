// Placement of the copies of a new global store and the mirror information
// of its copies. Runs on the group's master inside the caller's locks;
// nid_sel_spin is held only around a choice of node, never while a store is
// created.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdlib>

#include "catalog/zone.h"
#include "cluster/rfc.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "storage/store_int.h"

// Creates the local store of slot i on its node; false after an ordinary
// error. A full disk is remembered in *full: when no node can take the
// copy, the client is told of the disk (3018), not only of the placement.
// fresh: g's number is fresh (sys_create_gstore_copys), the copy node drops
// any left-over store of it.
static bool create_copy(GStore& g, int i, int32_t type, int32_t state, bool fresh, bool* full = nullptr) {
    try {
        uint32_t no;
        if (g.node_ids[i] == my_node_id) {
            // One redo flush at the end for the control records, as a copy
            // made on another node has (_rfc_create_store).
            CtlWritesDeferred deferred;
            no = create_store(g.gsto_no, type, state, g.encry_id, 0, 0, -1)->store_no;
            if (fresh) drop_stale_stores(g.gsto_no, no);
        }
        // The branch for a copy on another node: harmless absent, as only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache. Without it the
        // copy is reported as not made (false).
        else if (rfc_create_store)
            no = rfc_create_store(g.node_ids[i], g.gsto_no, type, state | (fresh ? CREATE_FRESH_NUMBER : 0),
                                  g.encry_id);
        else
            return false;
        g.store_nos[i] = no;
        return no != 0;
    } catch (LMEx1& e) {
        g.store_nos[i] = 0;
        if (full && e.idx == ERR_DISK_SPACE) *full = true;
        return false;
    }
}

// No node is left to take the first copy: the disk's error when a node
// refused for a full disk, else the placement's.
[[noreturn]] static void no_first_copy(bool full) {
    lm_raise(3, full ? ERR_DISK_SPACE : ERR_STO_ZONE_23017);
    __builtin_unreachable();
}

// The next candidate of the first copy's round robin over the storage nodes
// (0: a full round of candidates, dead, empty or refusing, is used up).
static int32_t draw_first(int32_t& tried) {
    int32_t node = 0;
    pthread_mutex_lock(&nid_sel_spin);
    uint32_t p;
    bool fixed = (major_control_mode & 1) && clu_node_num <= 3;
    p = fixed ? 0 : sto_sel_seed++;
    if (fixed) p += (uint32_t)tried;
    for (; tried < stosrv_num; tried++, p++) {
        int32_t cand = stosrvs[p % (uint32_t)stosrv_num];
        if (cand && node_alive(cand)) {
            node = cand;
            tried++;
            if (!fixed) sto_sel_seed = p + 1;
            break;
        }
    }
    pthread_mutex_unlock(&nid_sel_spin);
    return node;
}

// First copy: round robin over the storage nodes, bounded by one full round
// of candidates (dead, empty or refusing); then error 1361, or 3018 when a
// candidate's disk was full. tried and full: the candidates drawn and a
// full disk met before.
static void place_first(GStore& g, int32_t type, bool fresh, int32_t tried = 0, bool full = false) {
    if (stosrv_num < 1) lm_raise(3, ERR_STO_ZONE_23017);
    for (;;) {
        int32_t node = draw_first(tried);
        if (!node) no_first_copy(full);
        g.node_ids[0] = (uint16_t)node;
        if (create_copy(g, 0, type, COPY_MAJOR, fresh, &full)) {
            gs_set_state(g, 0, COPY_MAJOR);
            return;
        }
        g.node_ids[0] = 0;
    }
}

// A node for a further copy in slot i: up to 100 random draws of a live
// storage node no other slot holds (0: none found).
static int32_t draw_more(const GStore& g, int i) {
    int32_t node = 0;
    pthread_mutex_lock(&nid_sel_spin);
    for (int d = 0; d < 100 && stosrv_num > 0; d++) {
        int32_t cand = stosrvs[rand() % stosrv_num];
        bool taken = false;
        for (int j = 0; j < 3; j++)
            if (j != i && g.node_ids[j] == cand) taken = true;
        if (cand && !taken && node_alive(cand)) {
            node = cand;
            break;
        }
    }
    pthread_mutex_unlock(&nid_sel_spin);
    return node;
}

// A further copy into slot i: attempts (3) of up to 100 random draws.
static void place_more(GStore& g, int i, int32_t type, bool fresh, int attempts = 3) {
    for (int attempt = 0; attempt < attempts; attempt++) {
        int32_t node = draw_more(g, i);
        if (!node) continue;
        g.node_ids[i] = (uint16_t)node;
        if (create_copy(g, i, type, COPY_COPY, fresh)) {
            gs_set_state(g, i, COPY_COPY);
            return;
        }
        g.node_ids[i] = 0;
    }
}

namespace {

// The copy of one slot on this node, made while the other nodes make theirs.
struct LocalCopy {
    GStore* g;
    int i;
    int32_t type;
    int32_t state;
    bool fresh;
    bool ok;
    bool full;
};

void make_local_copy(void* arg) {
    LocalCopy* c = (LocalCopy*)arg;
    c->ok = create_copy(*c->g, c->i, c->type, c->state, c->fresh, &c->full);
}

}  // namespace

// The m copies drawn as place_first and place_more draw them, then made on
// their nodes at once (each node's creation waits only for the slowest of
// them, not for the sum). A further copy that failed is placed again as
// place_more does, with the attempts it has left. When the first copy
// failed, the copies made beside it are dropped and the first copy is
// placed as place_first does from the next candidate on, the others after
// it, one at a time.
static void place_at_once(GStore& g, int m, int32_t type, bool fresh) {
    if (stosrv_num < 1) lm_raise(3, ERR_STO_ZONE_23017);
    int32_t tried = 0;
    int32_t first = draw_first(tried);
    if (!first) no_first_copy(false);
    g.node_ids[0] = (uint16_t)first;
    for (int i = 1; i < m; i++) g.node_ids[i] = (uint16_t)draw_more(g, i);
    int32_t nodes[3], states[3], errs[3], slot[3];
    uint32_t nos[3];
    int32_t n = 0;
    LocalCopy local{&g, -1, type, 0, fresh, false, false};
    for (int i = 0; i < m; i++) {
        if (!g.node_ids[i]) continue;
        int32_t state = i == 0 ? COPY_MAJOR : COPY_COPY;
        if (g.node_ids[i] == my_node_id) {
            local.i = i;
            local.state = state;
            continue;
        }
        nodes[n] = g.node_ids[i];
        states[n] = state | (fresh ? CREATE_FRESH_NUMBER : 0);
        slot[n++] = i;
    }
    bool ok[3] = {false, false, false};
    bool full0 = false;
    rfc_create_stores(n, nodes, states, g.gsto_no, type, g.encry_id, nos, errs,
                      local.i >= 0 ? make_local_copy : nullptr, &local);
    for (int32_t k = 0; k < n; k++) {
        int i = slot[k];
        g.store_nos[i] = errs[k] ? 0 : nos[k];
        ok[i] = g.store_nos[i] != 0;
        if (i == 0 && errs[k] == ERR_DISK_SPACE) full0 = true;
    }
    if (local.i >= 0) {
        ok[local.i] = local.ok;
        if (local.i == 0) full0 = local.full;
    }
    if (!ok[0]) {
        for (int i = 1; i < m; i++) {
            if (ok[i]) {
                try {
                    if (g.node_ids[i] == my_node_id) delay_drop_store(g.store_nos[i]);
                    else if (rfc_delay_drop_store) rfc_delay_drop_store(g.node_ids[i], g.store_nos[i]);
                } catch (LMEx1&) {
                    // Left to the sweep of copies no record names.
                }
            }
            g.node_ids[i] = 0;
            g.store_nos[i] = 0;
        }
        g.node_ids[0] = 0;
        g.store_nos[0] = 0;
        place_first(g, type, fresh, tried, full0);
        for (int i = 1; i < m; i++) place_more(g, i, type, fresh);
        return;
    }
    gs_set_state(g, 0, COPY_MAJOR);
    for (int i = 1; i < m; i++) {
        if (ok[i]) {
            gs_set_state(g, i, COPY_COPY);
            continue;
        }
        // A draw that found no node used one attempt, as did a failed creation.
        g.node_ids[i] = 0;
        g.store_nos[i] = 0;
        place_more(g, i, type, fresh, 2);
    }
}

// ---- within a storage zone ----

// The round-robin cursor of each zone's first copies (under nid_sel_spin).
static uint32_t zone_seed[STO_ZONE_MAX];

// Whether member k of the zone may take a copy of g besides slots [0, i).
static bool zone_member_ok(const StorageZone* z, int32_t k, const GStore& g, int i) {
    const ZoneNode& m = z->nodes[k];
    if (!m.node_id || m.disabled || !node_alive(m.node_id)) return false;
    for (int j = 0; j < i; j++)
        if (g.node_ids[j] == m.node_id) return false;
    return true;
}

// First copy: round robin over the zone's members, bounded by one full
// round of candidates; then error 1361 (3018 as above).
static void place_first_in_zone(GStore& g, const StorageZone* z, int32_t type, bool fresh) {
    uint8_t zone = (uint8_t)(g.zone_id & 0x7F);
    int32_t tried = 0;
    bool full = false;
    for (;;) {
        int32_t node = 0;
        pthread_mutex_lock(&nid_sel_spin);
        for (; tried < z->srv_num && !node; tried++) {
            int32_t k = (int32_t)(zone_seed[zone]++ % (uint32_t)z->srv_num);
            if (zone_member_ok(z, k, g, 0)) node = z->nodes[k].node_id;
        }
        pthread_mutex_unlock(&nid_sel_spin);
        if (!node) no_first_copy(full);
        g.node_ids[0] = (uint16_t)node;
        if (create_copy(g, 0, type, COPY_MAJOR, fresh, &full)) {
            gs_set_state(g, 0, COPY_MAJOR);
            return;
        }
        g.node_ids[0] = 0;
    }
}

// A further copy into slot i: 3 attempts, each probing 100 consecutive
// members from a random start.
static void place_more_in_zone(GStore& g, const StorageZone* z, int i, int32_t type, bool fresh) {
    for (int attempt = 0; attempt < 3; attempt++) {
        int32_t node = 0;
        pthread_mutex_lock(&nid_sel_spin);
        int32_t s = rand() % 65535;
        for (int d = 0; d < 100 && !node; d++) {
            int32_t k = (s + d) % z->srv_num;
            if (zone_member_ok(z, k, g, i)) node = z->nodes[k].node_id;
        }
        pthread_mutex_unlock(&nid_sel_spin);
        if (!node) continue;
        g.node_ids[i] = (uint16_t)node;
        if (create_copy(g, i, type, COPY_COPY, fresh)) {
            gs_set_state(g, i, COPY_COPY);
            return;
        }
        g.node_ids[i] = 0;
    }
}

// The zone the copies of g go to: null when zones are off or g's zone
// (0, the free zone, included) takes no placement.
static const StorageZone* placement_zone(const GStore& g) {
    // Absent only in a program without the catalog, which has no zones.
    StorageZone* (*zone_of)(uint8_t) = get_sto_zone;
    if (!zone_enable || !check_zone_alloc || !zone_of) return nullptr;
    uint8_t zone = (uint8_t)(g.zone_id & 0x7F);
    if (!check_zone_alloc(zone)) return nullptr;
    const StorageZone* z = zone_of(zone);
    if (z && (z->srv_num < 1 || !z->nodes)) lm_raise(3, ERR_STO_ZONE_23017);
    return z;
}

uint32_t gstore_synced_kinds;

int32_t gstore_copy_limit(int32_t copy_num, int32_t kind) {
    int32_t m = copy_num > 3 ? 3 : copy_num;
    if (m > max_node_num) m = max_node_num;
    if (m > 1 && kind >= 0 && kind < 32 && !((gstore_synced_kinds >> kind) & 1)) {
        reg_sys_trace("GSTO_ONE_COPY", "a store of kind %d gets 1 copy of %d: its changes do not reach other copies",
                      kind, (int)m);
        m = 1;
    }
    return m;
}

// The kind the master can tell from a store's type.
static int32_t kind_of_type(int32_t type) {
    if (type == STYPE_ROWS) {
        const uint32_t rows = 1u << GSK_HEAP | 1u << GSK_BTREE;
        return (gstore_synced_kinds & rows) == rows ? GSK_HEAP : GSK_OTHER;
    }
    return type == STYPE_LOB ? GSK_LOB : GSK_OTHER;
}

void sys_create_gstore_copys(GStore& g, int32_t copy_num, int32_t type, bool fresh) {
    int m = gstore_copy_limit(copy_num, kind_of_type(type));
    if ((type & 1) && g.node_ids[0]) {
        g.node_ids[1] = g.node_ids[2] = 0;
        g.store_nos[0] = g.store_nos[1] = g.store_nos[2] = 0;
        g.copy_bits = 0;
        if (create_copy(g, 0, type, COPY_MAJOR, fresh)) gs_set_state(g, 0, COPY_MAJOR);
        gs_set_copy_num(g, copy_num);
        g.gstore_bits = (uint8_t)((g.gstore_bits & ~0x0E) | ((type & 7) << 1));
        return;
    }
    g.copy_bits = 0;
    for (int i = 0; i < 3; i++) g.node_ids[i] = 0, g.store_nos[i] = 0;
    if (const StorageZone* z = placement_zone(g)) {
        // The zone's members only; a third copy needs a third member.
        place_first_in_zone(g, z, type, fresh);
        if (m >= 2 && z->srv_num >= 2) place_more_in_zone(g, z, 1, type, fresh);
        if (m == 3 && z->srv_num > 2) place_more_in_zone(g, z, 2, type, fresh);
    } else if (m >= 2 && rfc_create_stores) {
        place_at_once(g, m, type, fresh);
    } else {
        place_first(g, type, fresh);
        if (m >= 2) place_more(g, 1, type, fresh);
        if (m == 3) place_more(g, 2, type, fresh);
    }
    gs_set_copy_num(g, m);
    g.gstore_bits = (uint8_t)((g.gstore_bits & ~0x0E) | ((type % 8) << 1));
    for (int i = 1; i < m; i++)
        if (!g.node_ids[i] || !g.store_nos[i]) gs_set_state(g, i, COPY_INVALID);
    sys_set_mirror_info(g);
    if (trace_stores())
        reg_sys_trace("GSTO_CRE", "create gstore(gno:%d,type:%d,objId:%d) copy (%d:%d,%d:%d,%d:%d)", (int)g.gsto_no,
                      type, (int)g.obj_key, g.node_ids[0], (int)g.store_nos[0], g.node_ids[1], (int)g.store_nos[1],
                      g.node_ids[2], (int)g.store_nos[2]);
}

static void tell_mirror(GStore& g, int i) {
    int32_t node = g.node_ids[i];
    if (node == my_node_id)
        set_store_mirror(g.store_nos[i], g.copy_bits & 0x3F, g.node_ids, g.store_nos, g.dup_mask);
    // The branch for a copy on another node: harmless absent, as only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
    else if (node_alive(node) && rfc_set_store_mirror)
        rfc_set_store_mirror(node, g.store_nos[i], g.copy_bits & 0x3F, g.node_ids, g.store_nos, g.dup_mask);
}

void sys_set_mirror_info(GStore& g) {
    for (;;) {
        int n = gs_copy_num(g);
        int major = -1;
        for (int i = 0; i < n; i++) {
            int32_t node = g.node_ids[i];
            if (!node || !node_alive(node)) {
                gs_set_state(g, i, COPY_INVALID);
                if (node >= 1 && node <= 64) g.dup_mask &= ~(1ull << (node - 1));
            } else if (gs_state(g, i) == COPY_MAJOR) {
                if (major < 0) major = i;
                if (node <= 64) g.dup_mask &= ~(1ull << (node - 1));
            }
        }
        if (major < 0)
            for (int i = 0; i < n; i++)
                if (gs_state(g, i) == COPY_COPY) {
                    gs_set_state(g, i, COPY_MAJOR);
                    major = i;
                    if (g.node_ids[i] <= 64) g.dup_mask &= ~(1ull << (g.node_ids[i] - 1));
                    break;
                }
        for (int i = 0; i < n; i++)
            if (gs_state(g, i) == COPY_COPY) tell_mirror(g, i);
        if (major >= 0) tell_mirror(g, major);
        bool again = false;
        for (int i = 0; i < n; i++)
            if (gs_state(g, i) != COPY_INVALID && (!g.node_ids[i] || !node_alive(g.node_ids[i]))) again = true;
        if (!again) return;
    }
}

uint16_t sys_alloc_store_nid(GStore& g) {
    int n = gs_copy_num(g);
    int major = -1;
    for (int i = 0; i < n && major < 0; i++)
        if (gs_state(g, i) == COPY_MAJOR) major = i;
    try {
        if (major < 0 || !g.node_ids[major]) lm_raise(3, ERR_NO_MAJOR);
        Store s;
        if (g.node_ids[major] == my_node_id)
            get_store(g.store_nos[major], s);
        // The branch for a copy on another node: harmless absent, as only a program without the cluster layer (a one-node test program) lacks it, and there no other node holds a copy or a cache.
        else if (rfc_get_store)
            rfc_get_store(g.node_ids[major], g.store_nos[major], s);
        else
            return 0;
    } catch (LMEx1&) {
        return 0;
    }
    uint16_t found = 0;
    pthread_mutex_lock(&nid_sel_spin);
    for (int d = 0; d < 100 && stosrv_num > 0 && !found; d++) {
        int32_t cand = stosrvs[rand() % stosrv_num];
        bool taken = false;
        for (int i = 0; i < n; i++)
            if (g.node_ids[i] == cand) taken = true;
        if (cand && !taken && node_alive(cand)) found = (uint16_t)cand;
    }
    pthread_mutex_unlock(&nid_sel_spin);
    return found;
}
