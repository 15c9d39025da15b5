// The in-memory identifier generators and the two control-file counters.
//
// One process-wide mutex (gen_id_spin) serialises the temporary-id set, the
// GUID counter, the database-id counter and the record-id counter; it is held
// across the control-file save of alloc_db_id, never across a remote call.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "catalog/id.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "catalog/ctl.h"
#include "catalog/cscan.h"
#include "charset/hash.h"
#include "cluster/clu_config.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/partner.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "runtime/err_names.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "transaction/redo.h"
#include "runtime/error.h"
#include "runtime/startup.h"

// The redo log's registration (absent until the redo layer is linked: no
// record is written then).

uint8_t guid_head[8];
uint32_t temp_oid_gen = 0xC0000000u;

namespace {
pthread_mutex_t gen_id_spin = PTHREAD_MUTEX_INITIALIZER;
uint32_t guid_count;

struct IdGuard {
    IdGuard() { pthread_mutex_lock(&gen_id_spin); }
    ~IdGuard() { pthread_mutex_unlock(&gen_id_spin); }
    IdGuard(const IdGuard&) = delete;
    IdGuard& operator=(const IdGuard&) = delete;
};

// Temporary ids in use: 256 chains of (db, id), chain (db * 37 ^ id) & 0xFF.
struct UsedOid {
    UsedOid* next;
    int32_t db;
    int32_t id;
};
UsedOid* used_oids[256];

inline UsedOid** used_chain(int32_t db, int32_t id) {
    return &used_oids[((uint32_t)db * 37u ^ (uint32_t)id) & 0xFFu];
}

bool oid_used(int32_t db, int32_t id) {
    for (UsedOid* u = *used_chain(db, id); u; u = u->next)
        if (u->db == db && u->id == id) return true;
    return false;
}

inline uint32_t next_temp_oid(uint32_t v) { return v == 0xFFFFFFFFu ? 0xC0000000u : v + 1; }

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
}  // namespace

void init_id_mgr() {
    srand((unsigned)sys_time);
    guid_head[0] = (uint8_t)listen_port;
    guid_head[1] = (uint8_t)(listen_port >> 8);
    unsigned char mac[6];
    if (get_network_mac(mac)) {
        for (int i = 0; i < 6; i++) guid_head[7 - i] = mac[i];
    } else {
        // No network card: a digest of the time and random numbers.
        char text[160];
        long long t = (long long)sys_time;
        snprintf(text, sizeof text, "lumo guid node %llx-%llx-%llx-%llx", t, (long long)rand() + t,
                 (long long)rand() + t, (long long)rand() + t);
        uint8_t digest[16];
        str_md5(text, strlen(text), digest);
        memcpy(guid_head + 2, digest, 6);
    }
    guid_count = (uint32_t)rand();
    init_db_id_ops();
}

void alloc_guid(uint8_t out[16]) {
    uint32_t clock = (uint32_t)sys_clock;
    IdGuard g;
    put_le32(out, ++guid_count);
    put_le32(out + 4, clock);
    memcpy(out + 8, guid_head, 8);
}

int32_t alloc_temp_oid(int32_t db) {
    UsedOid* u = (UsedOid*)mc_alloc(cata_mem, sizeof(UsedOid));
    IdGuard g;
    uint32_t c = temp_oid_gen;
    while (oid_used(db, (int32_t)c)) c = next_temp_oid(c);
    u->db = db;
    u->id = (int32_t)c;
    UsedOid** chain = used_chain(db, u->id);
    u->next = *chain;
    *chain = u;
    temp_oid_gen = next_temp_oid(c);
    return u->id;
}

void release_temp_oid(int32_t db, int32_t id) {
    UsedOid* gone = nullptr;
    {
        IdGuard g;
        for (UsedOid** p = used_chain(db, id); *p; p = &(*p)->next) {
            if ((*p)->db == db && (*p)->id == id) {
                gone = *p;
                *p = gone->next;
                break;
            }
        }
    }
    mc_free(gone);
}

namespace {
// Set by a take-over: this node became the active master and its counter
// may lag the dead master's (a sync that did not arrive); the next id is
// then drawn past every database the catalog holds.
std::atomic<bool> db_id_check{false};

int32_t max_catalog_db_id() {
    Table* t = get_sys_table(0, "SYS_DATABASES");
    if (!t) return 0;
    CScan scan(0, t, nullptr, nullptr, false);
    int32_t m = 0;
    if (!scan.begin()) return 0;
    while (scan.next()) {
        int32_t v = get_field_i4(&scan, "DB_ID");
        if (v > m) m = v;
    }
    return m;
}
}  // namespace

void db_id_on_takeover() { db_id_check = true; }

int32_t alloc_db_id() {
    // One database-id sequence per cluster: the active master of the first
    // master group hands them out.
    int32_t master = master_grp_num > 0 && masters ? active_master(0) : my_node_id;
    if (master > 0 && master != my_node_id) {
        if (!rfc_alloc_db_id) lm_raise(3, ERR_CLU_NODE_LOST);
        return rfc_alloc_db_id(master);
    }
    int32_t floor = 0;
    if (db_id_check.exchange(false)) {
        try {
            floor = max_catalog_db_id() + 1;
        } catch (...) {
            db_id_check = true;
            throw;
        }
    }
    int32_t id;
    {
        IdGuard g;
        if (g_ctl_var.next_db_id < floor) g_ctl_var.next_db_id = floor;
        id = g_ctl_var.next_db_id < 2 ? 2 : g_ctl_var.next_db_id;
        g_ctl_var.next_db_id = id + 1;
        save_ctl();
    }
    // The partner master has the new counter before the id is used: the
    // sync waits for its answer (it sends nothing without a live partner).
    if (rfc_sync_db_id) rfc_sync_db_id(id + 1);
    return id;
}

void raise_next_db_id(int32_t value) {
    IdGuard g;
    if (value <= g_ctl_var.next_db_id) return;
    g_ctl_var.next_db_id = value;
    save_ctl();
}

namespace {
// Op 14: a database id drawn here for another node (only the active master
// hands them out: another node answers 1125, so the caller asks again).
void _rfc_alloc_db_id(MsgReader& in, MsgWriter& out, MsgBuff*) {
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
    if (master_grp_num > 0 && masters && active_master(0) != my_node_id) lm_raise(3, ERR_CLU_NODE_LOST);
    out.put_u4((uint32_t)alloc_db_id());
}

// Op 153: the partner master's counter, from this node's partner only.
void _rfc_sync_db_id(MsgReader& in, MsgWriter&, MsgBuff* req) {
    int32_t v = in.i4();
    if (in.left() != 0) lm_raise(3, ERR_DATA_FORMAT);
    if (!from_partner(req, "sync db id")) return;
    raise_next_db_id(v);
}
}  // namespace

void init_db_id_ops() {
    set_rfc_op(PARTNER_OP_ALLOC_DB_ID, _rfc_alloc_db_id);
    set_rfc_op(PARTNER_OP_SYNC_DB_ID, _rfc_sync_db_id);
}

int64_t alloc_rec_id() {
    IdGuard g;
    int64_t v = (int64_t)g_ctl_var.next_rec_id + 1;
    g_ctl_var.next_rec_id = (uint64_t)v;
    uint8_t rec[REDO_REC_ID_LEN] = {};
    uint16_t type = REDO_REC_ID;
    memcpy(rec, &type, 2);
    memcpy(rec + 16, &v, 8);
    reg_redo_item(rec, REDO_REC_ID_LEN);
    return v;
}

int64_t last_rec_id() {
    IdGuard g;
    return (int64_t)g_ctl_var.next_rec_id;
}

int32_t redo_rec_id(const void* record) {
    int64_t v;
    memcpy(&v, (const uint8_t*)record + 16, 8);
    IdGuard g;
    g_ctl_var.next_rec_id = (uint64_t)v;
    return 1;
}
