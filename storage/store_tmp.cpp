// Temporary stores and temporary global stores: numbers from 0xC0000000 up,
// kept only in memory on the node that made them, never logged, never
// written to a control record. Both tables are stacks of free records in
// groups that are made on demand and never freed. A group of temporary
// stores is 5 MiB of fresh zero pages whose records are numbered as they are
// first handed out, so only the pages of records used so far are resident.
#include <cstring>

#include "memory/memctx.h"
#include "runtime/log.h"
#include "storage/buffer.h"
#include "storage/space.h"
#include "storage/lob.h"
#include "storage/store_int.h"

// ---- temporary stores: groups of 65536 records ----
// The free records are the stack tmp_free_queue (records dropped, chained by
// next_no, 0 ends it) above the records of the newest group never handed out
// (tmp_fresh_left of them from tmp_fresh_no up, still all zero). A record is
// taken from the stack first, so the order is the one a group chained whole
// at its making would give. All under tmp_sto_spin.
static Store* tmp_grp_tab[16384];
static int32_t tmp_grp_num;
static uint32_t tmp_free_queue;
static uint32_t tmp_fresh_no, tmp_fresh_left;
static pthread_mutex_t tmp_sto_spin = PTHREAD_MUTEX_INITIALIZER;

static void format_tmp_grp() {
    if (tmp_grp_num >= 16384) lm_raise(3, ERR_DISK_SPACE);
    Store* g = (Store*)mc_alloc0_fresh(cata_mem, 65536u * sizeof(Store));
    __atomic_store_n(&tmp_grp_tab[tmp_grp_num], g, __ATOMIC_RELEASE);
    tmp_fresh_no = TMP_STORE_BASE + (uint32_t)tmp_grp_num * 65536u;
    tmp_fresh_left = 65536;
    tmp_grp_num++;
}

static Store* tmp_slot(uint32_t no) {
    if (no < TMP_STORE_BASE) return nullptr;
    uint32_t i = no - TMP_STORE_BASE;
    if ((i >> 16) >= 16384) return nullptr;
    Store* g = __atomic_load_n(&tmp_grp_tab[i >> 16], __ATOMIC_ACQUIRE);
    return g ? &g[i & 0xFFFF] : nullptr;
}

void init_tmp_store_mgr() {
    pthread_mutex_lock(&tmp_sto_spin);
    for (int32_t i = 0; i < tmp_grp_num; i++) {
        mc_free(tmp_grp_tab[i]);
        tmp_grp_tab[i] = nullptr;
    }
    tmp_grp_num = 0;
    tmp_free_queue = 0;
    format_tmp_grp();
    pthread_mutex_unlock(&tmp_sto_spin);
}

// The next free record (tmp_sto_spin held): the top of the stack, else the
// next fresh record, numbered now, else the first of a new group.
static Store* pop_tmp_slot() {
    if (tmp_free_queue) {
        Store* s = tmp_slot(tmp_free_queue);
        tmp_free_queue = s->next_no;
        return s;
    }
    if (!tmp_fresh_left) format_tmp_grp();
    uint32_t no = tmp_fresh_no++;
    tmp_fresh_left--;
    Store* s = tmp_slot(no);
    s->store_no = no;
    return s;
}

Store* get_tmp_store(uint32_t no) {
    Store* s = tmp_slot(no);
    return s && __atomic_load_n(&s->space_id, __ATOMIC_RELAXED) ? s : nullptr;
}

Store* create_tmp_store(uint32_t gsto_no, int32_t type, int32_t encry_id, uint32_t head_no, uint32_t prev_no,
                        int32_t space_id) {
    SpinGuard spin(&tmp_sto_spin);
    Store* s = pop_tmp_slot();
    if (space_id >= 1 && s->space_id && s->space_id != space_id) {
        free_chunk(s->space_id, s->chunk_no);
        reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", s->space_id, s->chunk_no, space_id);
        s->chunk_no = 0, s->space_id = 0;
    }
    spin.release();
    if ((!s->space_id || (s->mirror_flags & MIR_MEDIA_ERROR)) && space_id != 0) {
        int32_t sid = space_id;
        int32_t c = alloc_chunk(type | 1, sid);
        if (c < 1) {
            // The slot goes back on the free queue with no chunk.
            s->chunk_no = 0, s->space_id = 0;
            pthread_mutex_lock(&tmp_sto_spin);
            s->next_no = tmp_free_queue;
            tmp_free_queue = s->store_no;
            pthread_mutex_unlock(&tmp_sto_spin);
            lm_raise(3, ERR_DISK_SPACE);
        }
        s->chunk_no = c;
        s->space_id = (uint16_t)sid;
        s->mirror_flags &= (uint8_t)~MIR_MEDIA_ERROR;
    }
    s->gsto_no = gsto_no;
    s->head_or_tail_no = head_no ? head_no : s->store_no;
    s->mirror_flags = (uint8_t)((s->mirror_flags & ~MIR_HEAD) | (head_no == 0 ? MIR_HEAD : 0));
    s->next_no = 0;
    s->prev_no = prev_no;
    s->lsn = 1;
    s->store_flags = (uint8_t)((type & STO_TYPE) | (COPY_MAJOR << 5) | (s->store_flags & 0x18));
    s->hot_blk_no = -1;
    s->root_blk_no = -1;
    s->encry_id = (uint8_t)encry_id;
    if (trace_stores())
        reg_sys_trace("LSTO_CRE", "create store(gno:%ld,sto:%ld,type:%d)", (long)gsto_no, (long)s->store_no, type);
    if (space_id != 0 && type != STYPE_VFILE) {
        zero_first_blk(s, 0);
        if (type == STYPE_LOB || type == STYPE_TMP_LOB) loblet_init_bmp(s);
    }
    return s;
}

Store* append_tmp_store(Store* member, int32_t space_id) {
    Store* head = (member->mirror_flags & MIR_HEAD) ? member : get_tmp_store(member->head_or_tail_no);
    if (!head) return nullptr;
    Store* tail = get_tmp_store(head->head_or_tail_no);
    if (!tail) return nullptr;
    Store* n = create_tmp_store(0, store_type(head), head->encry_id, head->store_no, tail->store_no, space_id);
    head->head_or_tail_no = n->store_no;
    tail->next_no = n->store_no;
    return n;
}

void drop_tmp_store(uint32_t no) {
    Store* s = get_tmp_store(no);
    if (!s) return;
    if (store_type(s) == STYPE_VFILE) {
        yield_store_lbuffs(s);
    } else {
        int32_t first = s->chunk_no * blocks_per_chunk();
        for (int32_t b = 0; b < blocks_per_chunk(); b++) yield_buff(s->space_id, first + b);
    }
    if (s->ov_sto_no && free_ov_blks) free_ov_blks(s->ov_sto_no, s->ov_blk_no);
    Store keep = *s;
    bool media = keep.mirror_flags & MIR_MEDIA_ERROR;
    memset(s, 0, sizeof *s);
    s->store_no = keep.store_no;
    if (!media) s->chunk_no = keep.chunk_no, s->space_id = keep.space_id;
    pthread_mutex_lock(&tmp_sto_spin);
    s->next_no = tmp_free_queue;
    tmp_free_queue = s->store_no;
    pthread_mutex_unlock(&tmp_sto_spin);
}

void drop_tmp_stores(uint32_t first) { drop_stores(first); }

// ---- temporary global stores: groups of 1024 records ----
static GStore** tmp_gstore_tab;
static int32_t tmp_gstore_cap, tmp_gstore_grps;
static uint32_t tmp_gsto_free;
static pthread_mutex_t tmp_gsto_spin = PTHREAD_MUTEX_INITIALIZER;

static void format_tmp_gstore_grp() {
    if (tmp_gstore_grps >= 1048576) lm_raise(3, ERR_DISK_SPACE);
    if (tmp_gstore_grps == tmp_gstore_cap) {
        int32_t cap = tmp_gstore_cap ? tmp_gstore_cap + 256 : 256;
        GStore** t = (GStore**)mc_alloc0(cata_mem, (uint32_t)(cap * sizeof(GStore*)));
        if (tmp_gstore_tab) {
            memcpy(t, tmp_gstore_tab, tmp_gstore_cap * sizeof(GStore*));
            mc_free(tmp_gstore_tab);
        }
        tmp_gstore_tab = t;
        tmp_gstore_cap = cap;
    }
    GStore* g = (GStore*)mc_alloc0(cata_mem, 1024u * sizeof(GStore));
    uint32_t first = TMP_STORE_BASE + (uint32_t)tmp_gstore_grps * 1024u;
    for (uint32_t k = 0; k < 1024; k++) {
        g[k].gsto_no = first + k;
        g[k].next_no = k == 1023 ? 0 : first + k + 1;
    }
    tmp_gstore_tab[tmp_gstore_grps++] = g;
    tmp_gsto_free = first;
}

void init_tmp_gstore_mgr() {
    pthread_mutex_lock(&tmp_gsto_spin);
    for (int32_t i = 0; i < tmp_gstore_grps; i++) mc_free(tmp_gstore_tab[i]);
    if (tmp_gstore_tab) mc_free(tmp_gstore_tab);
    tmp_gstore_tab = nullptr;
    tmp_gstore_cap = tmp_gstore_grps = 0;
    format_tmp_gstore_grp();
    pthread_mutex_unlock(&tmp_gsto_spin);
}

// The record of a number, in use or not (tmp_gsto_spin held).
static GStore* tmp_gslot(uint32_t no) {
    if (no < TMP_STORE_BASE) return nullptr;
    uint32_t i = no - TMP_STORE_BASE;
    if ((int64_t)(i / 1024) >= tmp_gstore_grps) return nullptr;
    return &tmp_gstore_tab[i / 1024][i % 1024];
}

GStore* get_tmp_gstore(uint32_t no) {
    pthread_mutex_lock(&tmp_gsto_spin);
    GStore* g = tmp_gslot(no);
    if (g && !gs_copy_num(*g)) g = nullptr;
    pthread_mutex_unlock(&tmp_gsto_spin);
    return g;
}

static GStore* pop_tmp_gstore() {
    SpinGuard spin(&tmp_gsto_spin);
    if (!tmp_gsto_free) format_tmp_gstore_grp();
    GStore* g = tmp_gslot(tmp_gsto_free);
    tmp_gsto_free = g->next_no;
    return g;
}

static void push_tmp_gstore(GStore* g) {
    uint32_t no = g->gsto_no;
    memset(g, 0, sizeof *g);
    g->gsto_no = no;
    pthread_mutex_lock(&tmp_gsto_spin);
    g->next_no = tmp_gsto_free;
    tmp_gsto_free = no;
    pthread_mutex_unlock(&tmp_gsto_spin);
}

GStore* create_tmp_gstore(uint64_t obj_key, uint32_t head_no, int32_t type, int32_t encry_id) {
    GStore* g = pop_tmp_gstore();
    Store* s;
    try {
        s = create_tmp_store(g->gsto_no, type, encry_id, 0, 0, -1);
    } catch (...) {
        push_tmp_gstore(g);
        throw;
    }
    g->node_ids[0] = (uint16_t)my_node_id;
    g->store_nos[0] = s->store_no;
    g->copy_bits = 0;
    gs_set_state(*g, 0, COPY_MAJOR);
    gs_set_copy_num(*g, 1);
    g->head_or_tail_no = head_no ? head_no : g->gsto_no;
    g->obj_key = obj_key;
    g->next_no = 0;
    g->lsn = 1;
    g->encry_id = (uint8_t)encry_id;
    g->gstore_bits = (uint8_t)((head_no == 0 ? 1 : 0) | ((type & 7) << 1));
    return g;
}

GStore* append_tmp_gstore(uint32_t head_no, uint32_t tail_no) {
    GStore* head = get_tmp_gstore(head_no);
    GStore* tail = get_tmp_gstore(tail_no);
    if (!head || !tail) return nullptr;
    GStore* g = create_tmp_gstore(head->obj_key, head_no, gs_type(*head), head->encry_id);
    head->head_or_tail_no = g->gsto_no;
    tail->next_no = g->gsto_no;
    return g;
}

void truncate_tmp_gstores(uint32_t head_no) {
    GStore* head = get_tmp_gstore(head_no);
    if (!head) return;
    uint32_t n = head->next_no;
    head->head_or_tail_no = head_no;
    head->next_no = 0;
    sys_zero_gstore_copys(*head);
    drop_tmp_gstores(n);
}

void drop_tmp_gstores(uint32_t first) {
    uint32_t n = first;
    while (n) {
        GStore* g = get_tmp_gstore(n);
        if (!g) break;
        uint32_t next = g->next_no;
        drop_tmp_store(g->store_nos[0]);
        push_tmp_gstore(g);
        n = next;
    }
}

void encry_tmp_gstores(uint32_t first, int32_t encry_id) {
    uint32_t n = first;
    while (n) {
        GStore* g = get_tmp_gstore(n);
        if (!g) break;
        encry_tmp_store(g->store_nos[0], encry_id);
        g->encry_id = (uint8_t)encry_id;
        n = g->next_no;
    }
}
