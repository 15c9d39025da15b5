// Mounting global stores at start: the active master of each group gathers,
// for every record in use, the copy state and change number (lsn) each copy
// reports, decides the major copy, invalidates copies that fell behind, lie
// on nodes that had to roll forward, or are invalid in the record or by
// their own state while another copy is trusted (major_field: the one rule
// of electing a major, which a death's store switch and the repair pass
// follow too), removes copies whose store is gone, and saves the records
// that changed. Runs on the boot thread alone, before
// the maintenance thread starts and before clients are accepted.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <cstdio>
#include <cstring>

#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "storage/space.h"
#include "storage/store_int.h"
#include "storage/store_remote.h"
#include "cluster/rbc.h"

static const uint8_t LSN_MISSING = 127;

void local_sto_lsn(uint32_t gsto_no, uint32_t store_no, uint8_t& state, uint64_t& lsn) {
    Store* s = get_store(store_no);
    if (s && s->gsto_no == gsto_no && s->space_id < MAX_SPACES && all_spaces[s->space_id]) {
        state = (uint8_t)store_state(s);
        lsn = s->lsn;
        return;
    }
    state = LSN_MISSING;
    lsn = 0;
}

void ask_copy_lsn(RbcCtl& ctl, const GStore& r, int k, StoLsn* tab, StoLsn& e) {
    uint16_t node = r.node_ids[k];
    if (node == my_node_id) {
        local_sto_lsn(r.gsto_no, r.store_nos[k], e.state[k], e.lsn[k]);
        return;
    }
    uint8_t a[32] = {};
    memcpy(a + 16, &r.gsto_no, 4);
    memcpy(a + 20, &r.store_nos[k], 4);
    int32_t slot = k;
    memcpy(a + 24, &slot, 4);
    rbc_add_call(ctl, node, RBC_GET_LSN, a, 32, on_rbc_ret_lsn, tab);
}

int major_field(const GStore& r, int n, const bool present[3], const uint8_t said[3], const uint64_t lsn[3],
                const bool flag[3], bool field[3]) {
    int rule = 0;
    for (int i = 0; i < 3; i++) field[i] = false;
    const int last = gs_last_major(r);
    if (last >= 0 && last < n && r.node_ids[last]) {
        if (!node_alive(r.node_ids[last])) return 0;
        if (present[last]) {
            field[last] = true;
            return 4;
        }
    }
    for (int i = 0; i < n && i < 3; i++) {
        // A copy whose answer did not come (state 0) still takes part with
        // number 0: only a copy saying it is invalid is not trusted.
        field[i] = present[i] && gs_state(r, i) != COPY_INVALID && said[i] != COPY_INVALID;
        if (field[i]) rule = 1;
    }
    if (rule) return rule;
    for (int i = 0; i < n && i < 3; i++) {
        if (!present[i] || said[i] != COPY_MAJOR) continue;
        bool level = true;
        for (int k = 0; k < n && k < 3; k++)
            if (present[k] && flag[k] == flag[i] && lsn[k] > lsn[i]) level = false;
        field[i] = level;
        if (level) rule = 2;
    }
    if (rule) return rule;
    bool all_here = true, any = false;
    for (int i = 0; i < n && i < 3; i++) {
        if (!r.node_ids[i]) continue;
        all_here = all_here && node_alive(r.node_ids[i]);
        any = any || present[i];
    }
    if (!all_here || !any) return 0;
    for (int i = 0; i < n && i < 3; i++) field[i] = present[i];
    return 3;
}

static bool node_flag(int32_t node) { return node >= 1 && node <= max_node_num && clu_nodes[node - 1].repair; }

bool mount_gstore(RbcCtl& ctl, StoLsn* tab, GStore* entry, int32_t idx) {
    GStore r;
    cache_get_gstore(entry->gsto_no, r);
    StoLsn& e = tab[idx];
    bool change = false, any_valid = false;
    int best = -1;
    // A copy its record holds invalid, or that says so itself, missed what
    // its change number does not show: a node's rollback advances the
    // number of the copies it changes, so an equal number is no proof of
    // equal rows. The copies the major may be chosen from follow the rule
    // of major_field (the trusted ones, else one that says it was the
    // major, else, with every copy's node here, the best there is); a copy
    // outside it is neither chosen nor kept valid: it stays invalid and the
    // repair ships the major over it. With none, the record keeps no major
    // until the repair pass finds a sound copy's node back.
    bool present[3], flag[3], field[3];
    for (int i = 0; i < 3; i++) {
        int32_t node = r.node_ids[i];
        present[i] = node && node_alive(node) && e.state[i] != LSN_MISSING;
        flag[i] = node && node_flag(node);
    }
    major_field(r, 3, present, e.state, e.lsn, flag, field);
    bool any_present = false;
    for (int i = 0; i < 3; i++) any_present = any_present || present[i];
    for (int i = 0; i < 3; i++) {
        int32_t node = r.node_ids[i];
        if (!node || !node_alive(node)) continue;
        if (e.state[i] == LSN_MISSING) {
            reg_sys_event("MOUNT_ERR", nullptr, nullptr, "Clean up mismatch copy gstore(%d copy:%d nid:%d sto:%d).",
                          (int)r.gsto_no, i, node, (int)r.store_nos[i]);
            printf("Clean up mismatch copy gstore(%d copy:%d nid:%d sto:%d).\r\n ", (int)r.gsto_no, i, node,
                   (int)r.store_nos[i]);
            r.node_ids[i] = 0;
            r.store_nos[i] = 0;
            gs_set_state(r, i, COPY_INVALID);
            change = true;
            continue;
        }
        if (gs_state(r, i) != e.state[i]) change = true;
        if (gs_state(r, i) != COPY_INVALID) any_valid = true;
        if (!field[i]) continue;
        if (best < 0) {
            best = i;
        } else {
            bool fc = node_flag(node), fb = node_flag(r.node_ids[best]);
            if ((fc == fb && e.lsn[i] > e.lsn[best]) || (!fc && fb)) best = i;
        }
    }
    if (!any_valid) {
        reg_sys_event("MOUNT_ERR1", nullptr, nullptr, "GStore %d has no valid copy(state:%d,n1:%d,n2:%d,n3:%d)",
                      (int)r.gsto_no, r.copy_bits & 0x3F, r.node_ids[0], r.node_ids[1], r.node_ids[2]);
        printf("GStore %d has no valid copy(state:%d,n1:%d,n2:%d, n3:%d)\r\n", (int)r.gsto_no, r.copy_bits & 0x3F,
               r.node_ids[0], r.node_ids[1], r.node_ids[2]);
    }
    auto save = [&] {
        fast_set_mirror(ctl, r);
        // The partner master keeps its copy of the record. The seam is
        // absent only in a program built without the cluster layer, which
        // has no partner master; without a live partner partner_call() is
        // false.
        if (partner_call() && rfc_sync_save_gstore) rfc_sync_save_gstore(r);
        sys_save_gstore(r, true);
        return true;
    };
    if (best < 0 && any_present) {
        // The copies here all say they are invalid and a copy's node is
        // away: none is elected on its number (it misses what a failed
        // change did not apply). The record keeps no major, every copy
        // invalid, and its users are told the store is switching until the
        // repair pass finds a sound copy's node back.
        reg_sys_event("MOUNT_ERR2", nullptr, nullptr, "GStore %d has no copy valid there(state:%d,n1:%d,n2:%d,n3:%d)",
                      (int)r.gsto_no, r.copy_bits & 0x3F, r.node_ids[0], r.node_ids[1], r.node_ids[2]);
        for (int i = 0; i < 3; i++)
            if (r.node_ids[i] && gs_state(r, i) != COPY_INVALID) {
                gs_set_state(r, i, COPY_INVALID);
                change = true;
            }
        if (!change) return false;
        return save();
    }
    if (best < 0) {
        // The removals stay in the cached record only.
        gstore_cache_put(r, false, true);
        return false;
    }
    if ((major_control_mode & 2) && clu_node_num <= 3) {
        bool fb = node_flag(r.node_ids[best]);
        for (int i = 0; i < 3; i++) {
            int32_t node = r.node_ids[i];
            if (node && node_alive(node) && field[i] && node_flag(node) == fb &&
                e.lsn[i] == e.lsn[best] && node < r.node_ids[best])
                best = i;
        }
        if (best != 0) {
            reg_sys_event("MOUNT_INFO", nullptr, nullptr,
                          "GStore %d has exchange copy  (copy_no:%d,nid:%d),(copy_no:%d,nid:%d) \r\n", (int)r.gsto_no,
                          best, r.node_ids[best], 0, r.node_ids[0]);
            printf("GStore %d has exchange copy  (copy_no:%d,nid:%d),(copy_no:%d,nid:%d) \r\n", (int)r.gsto_no, best,
                   r.node_ids[best], 0, r.node_ids[0]);
            uint16_t tn = r.node_ids[0];
            uint32_t ts = r.store_nos[0];
            int st0 = gs_state(r, 0), stb = gs_state(r, best);
            r.node_ids[0] = r.node_ids[best], r.store_nos[0] = r.store_nos[best];
            r.node_ids[best] = tn, r.store_nos[best] = ts;
            gs_set_state(r, 0, stb);
            gs_set_state(r, best, st0);
            StoLsn t = e;
            e.state[0] = t.state[best], e.lsn[0] = t.lsn[best];
            e.state[best] = t.state[0], e.lsn[best] = t.lsn[0];
            bool tt = field[0];
            field[0] = field[best];
            field[best] = tt;
            best = 0;
        }
    }
    // A major again: the newest copy is the major's.
    if (r.last_major) {
        r.last_major = 0;
        change = true;
    }
    bool fb = node_flag(r.node_ids[best]);
    for (int i = 0; i < 3; i++) {
        int32_t node = r.node_ids[i];
        if (!node) continue;
        int st;
        if (!node_alive(node))
            st = COPY_INVALID;
        else if (!field[i])
            st = COPY_INVALID;
        else if (node_flag(node) && !fb)
            st = COPY_INVALID;
        else if (node_flag(node) == fb && e.lsn[i] < e.lsn[best])
            st = COPY_INVALID;
        else
            st = i == best ? COPY_MAJOR : COPY_COPY;
        if (gs_state(r, i) != st) change = true;
        gs_set_state(r, i, st);
    }
    if (!change) return false;
    return save();
}

void mount_all_gstores() {
    if (!my_roles(CLU_ROLE_MASTER) || my_roles(CLU_ROLE_MASTER | CLU_ROLE_STANDBY)) return;
    printf("%s", get_xmsg("Mount all gstore...", false));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...");
    StoLsn* tab = (StoLsn*)mc_alloc(g_mem, 65536u * sizeof(StoLsn));
    for (int32_t g = 1; g <= master_grp_num; g++) {
        if (grp_active_master(g) != my_node_id) continue;
        int32_t pages = gstore_tab_pages(g);
        for (int32_t p = 0; p < pages; p++) {
            if (!cache_get_gstore(g, p * 65536)) continue;
            memset(tab, 0, 65536u * sizeof(StoLsn));
            // Copies on other nodes answer batch call 1 (one message in
            // flight per node, errors ignored: a node that fails leaves its
            // slots at state 0 and change number 0).
            {
                RbcCtl ctl(true, true);
                for (int32_t i = 0; i < 65536; i++) {
                    GStore r;
                    GStore* e = cache_get_gstore(g, p * 65536 + i);
                    cache_get_gstore(e->gsto_no, r);
                    if (!e->gsto_no || !gs_copy_num(r)) continue;
                    for (int k = 0; k < 3; k++)
                        if (r.node_ids[k] && node_alive(r.node_ids[k])) ask_copy_lsn(ctl, r, k, tab, tab[i]);
                }
                rbc_call_end(ctl);
            }
            RbcCtl ctl(true, true);
            for (int32_t i = 0; i < 65536; i++) {
                GStore* e = cache_get_gstore(g, p * 65536 + i);
                if (e->gsto_no && gs_copy_num(*e)) mount_gstore(ctl, tab, e, i);
            }
            rbc_call_end(ctl);
        }
    }
    mc_free(tab);
    printf("%s", get_xmsg("ok.\r\n", false));
    fflush(stdout);
    reg_sys_event("SYS_START", "SYSTEM", "", "Mount all gstore...done.");
}
