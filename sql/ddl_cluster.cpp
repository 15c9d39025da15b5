// ALTER CLUSTER (ddl_cluster.h). Runs outside the DDL frame and writes no
// audit record; on one node the message goes nowhere but to this node.
// Another node takes a change (kind 61, op 1) only from a configured master
// that runs; a change that fails there is logged there and reported back
// (op 2), and the sender logs it.
#include "sql/ddl_cluster.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture/modi.h"
#include "cluster/clu_config.h"
#include "cluster/member.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"
#include "runtime/startup.h"
#include "sql/raw_nodes.h"
#include "transaction/checkpoint.h"
#include "transaction/trans.h"

namespace {

enum {
    E_CLU_SETUP = 1134,   // 集群设置参数错误
    E_NODE_EXISTS = 1161, // 集群节点%d已存在
    ITEM_CAP = 128,
};

[[noreturn]] void bad_setup() {
    lm_raise(3, E_CLU_SETUP);
    lm_raise0();
}

bool item_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '.'; }

int32_t number(const char* v) { return (int32_t)strtol(v, nullptr, 10); }

// The next item, whose key must be `want` (null: any key).
void next_item(const char* text, size_t* pos, const char* want, char* key, char* value) {
    if (!get_setup(text, pos, key, value, ITEM_CAP)) bad_setup();
    if (want && strcasecmp(key, want) != 0) bad_setup();
}

// The role letters as flags; false for a letter that is not a role or one
// given twice.
bool role_flags(const char* v, uint32_t* out) {
    uint32_t f = 0;
    for (const char* c = v; *c; c++) {
        uint32_t bit = *c == 'M'   ? (uint32_t)CLU_ROLE_MASTER
                       : *c == 'S' ? CLU_ROLE_STORE
                       : *c == 'Q' ? CLU_ROLE_QUERY
                       : *c == 'W' ? CLU_ROLE_WORK
                       : *c == 'G' ? CLU_ROLE_GATHER
                                   : 0u;
        if (!bit || (f & bit)) return false;
        f |= bit;
    }
    *out = f;
    return true;
}

// A checked description, read item by item.
struct NodeDesc {
    int32_t rack;
    char ports[ITEM_CAP];
    uint32_t roles;
    int32_t lpu;
    int32_t weight;
    char state[ITEM_CAP];
};

void read_desc(int32_t node, const char* text, NodeDesc* d) {
    char key[ITEM_CAP], value[ITEM_CAP];
    size_t pos = 0;
    next_item(text, &pos, "RACK", key, value);
    d->rack = number(value);
    // The node table holds racks 1 to 24, as the file's loader does: a
    // larger one would make the rewritten file refuse the next start.
    if (d->rack < 1 || d->rack > CLU_MAX_RACK) bad_setup();
    next_item(text, &pos, "PORTS", key, value);
    snprintf(d->ports, sizeof d->ports, "%s", value);
    char check[ITEM_CAP];
    snprintf(check, sizeof check, "%s", value);
    if (!parse_node_ports((uint16_t)node, check, true)) bad_setup();
    next_item(text, &pos, nullptr, key, value);
    if (!role_flags(value, &d->roles)) bad_setup();
    if (d->roles & CLU_ROLE_GATHER) {
        if (modi_node_num > 1) bad_setup();
        if (modi_node_num == 1 && (modi_srv_tab[0].node % 2) == (node % 2)) bad_setup();
    }
    bool master = d->roles & CLU_ROLE_MASTER;
    if (master != (node == 1 || node == 2)) bad_setup();
    next_item(text, &pos, "LPU", key, value);
    d->lpu = number(value);
    if (d->lpu < 0 || d->lpu > 255) bad_setup();
    next_item(text, &pos, "STORE_WEIGHT", key, value);
    d->weight = number(value);
    if (d->weight < 1 || d->weight > 10) bad_setup();
    next_item(text, &pos, "STATE", key, value);
    snprintf(d->state, sizeof d->state, "%s", value);
}

// What a change of the node table can be undone to when cluster.ini cannot
// be written.
struct TableSave {
    int32_t node;
    CluNode slot;
    int32_t node_num, sto_num, sto_rnum, mirror, modi_num;
    MasterGrp master0;
    int32_t* sto;
    ModiSrv modi[MODI_SRV_MAX];

    explicit TableSave(int32_t n) : node(n) {
        slot = clu_nodes[n - 1];
        node_num = clu_node_num;
        sto_num = stosrv_num;
        sto_rnum = stosrv_rnum;
        mirror = mirror_nid;
        modi_num = modi_node_num;
        master0 = masters[0];
        sto = (int32_t*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * ((size_t)max_node_num + 1)));
        memcpy(sto, stosrvs, sizeof(int32_t) * (size_t)stosrv_num);
        memcpy(modi, modi_srv_tab, sizeof modi);
    }
    void restore() {
        clu_nodes[node - 1] = slot;
        clu_node_num = node_num;
        stosrv_num = sto_num;
        stosrv_rnum = sto_rnum;
        mirror_nid = mirror;
        modi_node_num = modi_num;
        masters[0] = master0;
        memcpy(stosrvs, sto, sizeof(int32_t) * (size_t)stosrv_num);
        memcpy(modi_srv_tab, modi, sizeof modi);
    }
};

// Writes cluster.ini; on failure the table goes back and the statement fails
// with the file as it was.
void save_or_undo(TableSave* saved) {
    if (save_cluster_setups()) return;
    saved->restore();
    lm_raise(3, ERR_OPEN_FILE, cfg_path);
}

[[noreturn]] void stop_this_node() {
    forcibly_checkpoint(true);
    sys_exit(2);
}

void drop_node(int32_t node) {
    if (node > clu_node_num) bad_setup();
    if (node == my_node_id) stop_this_node();
    CluNode* n = &clu_nodes[node - 1];
    TableSave saved(node);
    if (n->roles & CLU_ROLE_STORE) {
        int32_t k = 0;
        for (int32_t i = 0; i < stosrv_num; i++)
            if (stosrvs[i] != node) stosrvs[k++] = stosrvs[i];
        stosrv_num = k;
    }
    if (n->roles & CLU_ROLE_GATHER) {
        int32_t k = 0;
        for (int32_t i = 0; i < modi_node_num && i < MODI_SRV_MAX; i++)
            if (modi_srv_tab[i].node != node) modi_srv_tab[k++] = modi_srv_tab[i];
        for (int32_t i = k; i < MODI_SRV_MAX; i++) modi_srv_tab[i] = ModiSrv{};
        modi_node_num = k;
    }
    if ((clu_nodes[my_node_id - 1].roles & CLU_ROLE_MASTER) && (n->roles & CLU_ROLE_MASTER)) {
        if (masters[0].partner == node) masters[0].partner = 0;
        mirror_nid = 0;
    }
    // The host texts stay until the file is written: the undo needs them.
    char* hosts[CLU_MAX_GATES];
    for (int i = 0; i < CLU_MAX_GATES; i++) hosts[i] = n->gates[i].host;
    memset(n, 0, sizeof *n);
    save_or_undo(&saved);
    for (char* h : hosts) mc_free(h);
}

void add_node(int32_t node, const char* text) {
    NodeDesc d;
    read_desc(node, text, &d);
    CluNode* n = &clu_nodes[node - 1];
    if (n->node_id) lm_raise(3, E_NODE_EXISTS, node);
    // A cluster of one node grows only by its second master.
    if (clu_node_num == 1 && !(d.roles & CLU_ROLE_MASTER)) bad_setup();
    TableSave saved(node);
    n->rack = (int8_t)d.rack;
    if (!parse_node_ports((uint16_t)node, d.ports, false)) {
        saved.restore();
        bad_setup();
    }
    if (d.roles & CLU_ROLE_MASTER) {
        n->roles |= CLU_ROLE_MASTER | CLU_ROLE_STANDBY;
        masters[0].partner = (uint16_t)node;
    }
    if (d.roles & CLU_ROLE_STORE) {
        n->roles |= CLU_ROLE_STORE;
        stosrvs[stosrv_num++] = node;
    }
    n->roles |= d.roles & (CLU_ROLE_QUERY | CLU_ROLE_WORK);
    if (d.roles & CLU_ROLE_GATHER) {
        n->roles |= CLU_ROLE_GATHER;
        if (modi_node_num < MODI_SRV_MAX) modi_srv_tab[modi_node_num++] = ModiSrv{(uint16_t)node, 0};
    }
    n->lpu = (uint8_t)d.lpu;
    n->store_weight = (int8_t)d.weight;
    if (strcasecmp(d.state, "INVALID") == 0) n->state = NODE_INVALID;
    else if (strcasecmp(d.state, "DETECT") == 0 && n->state == NODE_INVALID) n->state = NODE_DETECT;
    n->node_id = node;
    if (node > clu_node_num) clu_node_num = node;
    save_or_undo(&saved);
    n->state = NODE_INVALID;  // until it joins
}

uint32_t read_u32(AltMsgView* v) {
    if (v->len - v->pos < 4 || v->pos > v->len) bad_setup();
    uint32_t x;
    memcpy(&x, v->p + v->pos, 4);
    v->pos += 4;
    return x;
}

}  // namespace

bool get_setup(const char* text, size_t* pos, char* key, char* value, size_t cap) {
    size_t p = *pos, k = 0, n = 0;
    key[0] = value[0] = 0;
    // To the key, over comments and other characters.
    while (text[p] && !item_char(text[p])) {
        if (text[p] == ';')
            while (text[p] && text[p] != '\n') p++;
        else
            p++;
    }
    while (item_char(text[p])) {
        if (k + 1 < cap) key[k++] = text[p];
        p++;
    }
    key[k] = 0;
    while (text[p] == ' ' || text[p] == '\t') p++;
    if (text[p] == '=') {
        p++;
        while (text[p] == ' ' || text[p] == '\t') p++;
        if (text[p] == '\'' || text[p] == '"') {
            char q = text[p++];
            while (text[p] && text[p] != q) {
                if (n + 1 < cap) value[n++] = text[p];
                p++;
            }
            if (text[p] == q) p++;
        } else {
            while (item_char(text[p])) {
                if (n + 1 < cap) value[n++] = text[p];
                p++;
            }
        }
    }
    value[n] = 0;
    *pos = p;
    return k > 0 && n > 0;
}

void check_new_node_info(int32_t node, const char* describe) {
    NodeDesc d;
    read_desc(node, describe ? describe : "", &d);
}

MsgBuff* build_alt_msg(const AlterCluStmt* s) {
    size_t text_len = s->action == CLU_ALT_ADD && s->describe ? strlen(s->describe) + 1 : 0;
    size_t payload = 8 + (s->action == CLU_ALT_ADD ? 2 + text_len : 0);
    if (text_len > 0xFFFF || ALT_MSG_HEAD + payload > (size_t)msg_data_size) bad_setup();
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* d = m->data();
    d[2] = MSG_SYS_SYNC;
    uint16_t src = (uint16_t)my_node_id;
    memcpy(d + 0x06, &src, 2);
    uint32_t total = (uint32_t)(ALT_MSG_HEAD + payload);
    memcpy(d + 0x10, &total, 4);
    uint16_t op;
    memcpy(&op, d + 0x1a, 2);
    op = (uint16_t)((op & 0x8000) | SYS_SYNC_ALTER);
    memcpy(d + 0x1a, &op, 2);
    uint32_t zero = 0;
    memcpy(d + 0x1c, &zero, 4);
    uint8_t* p = d + ALT_MSG_HEAD;
    int32_t action = s->action, node = s->node;
    memcpy(p, &action, 4);
    memcpy(p + 4, &node, 4);
    if (s->action == CLU_ALT_ADD) {
        uint16_t l = (uint16_t)text_len;
        memcpy(p + 8, &l, 2);
        if (text_len) memcpy(p + 10, s->describe, text_len);
    }
    return m;
}

AltMsgView alt_msg_view(MsgBuff* m) {
    uint32_t total;
    memcpy(&total, m->data() + 0x10, 4);
    // A length beyond one buffer is not this message's: nothing is read.
    if (total > (uint32_t)msg_data_size) total = 0;
    return AltMsgView{m->data() + ALT_MSG_HEAD, total > ALT_MSG_HEAD ? total - ALT_MSG_HEAD : 0, 0};
}

void on_msg_alter_system(AltMsgView* v) {
    // One change of the node table and cluster.ini at a time (statements
    // and received messages share the file's temporary name).
    static std::mutex alter_mutex;
    std::lock_guard<std::mutex> hold(alter_mutex);
    int32_t action = (int32_t)read_u32(v);
    int32_t node = (int32_t)read_u32(v);
    if (node < 1 || node > max_node_num) bad_setup();
    switch (action) {
    case CLU_ALT_STOP:
        if (node == my_node_id) stop_this_node();
        return;
    case CLU_ALT_DROP: drop_node(node); return;
    case CLU_ALT_ADD: {
        if (v->pos > v->len || v->len - v->pos < 2) bad_setup();
        uint16_t l;
        memcpy(&l, v->p + v->pos, 2);
        v->pos += 2;
        if (l == 0 || v->len - v->pos < l || v->p[v->pos + l - 1] != 0) bad_setup();
        const char* text = (const char*)v->p + v->pos;
        v->pos += l;
        add_node(node, text);
        return;
    }
    default: bad_setup();
    }
}

namespace {

bool configured(int32_t n) { return clu_nodes && n >= 1 && n <= max_node_num && clu_nodes[n - 1].node_id == n; }

// A configured master (active or standby) that runs: the only node whose
// change another node takes.
bool running_master(int32_t n) {
    return configured(n) && n != my_node_id && (clu_nodes[n - 1].roles & CLU_ROLE_MASTER) &&
           clu_nodes[n - 1].state == NODE_ALIVE;
}

bool others_alive() {
    for (int32_t i = 1; i <= clu_node_num; i++)
        if (i != my_node_id && configured(i) && clu_nodes[i - 1].state == NODE_ALIVE) return true;
    return false;
}

MsgBuff* sys_sync_msg(uint16_t op, const int32_t* fields, int32_t n) {
    MsgBuff* m = alloc_udp_lbuff(0);
    uint8_t* d = m->data();
    memset(d, 0, ALT_MSG_HEAD + 4 * (size_t)n);
    d[2] = MSG_SYS_SYNC;
    uint16_t src = (uint16_t)my_node_id;
    memcpy(d + 0x06, &src, 2);
    uint32_t total = (uint32_t)(ALT_MSG_HEAD + 4 * n);
    memcpy(d + 0x10, &total, 4);
    memcpy(d + 0x1a, &op, 2);
    memcpy(d + ALT_MSG_HEAD, fields, 4 * (size_t)n);
    return m;
}

// The change a message carries: its action and node, 0 when too short.
void alt_change_of(MsgBuff* m, int32_t* action, int32_t* node) {
    AltMsgView v = alt_msg_view(m);
    *action = *node = 0;
    if (v.len >= 8) {
        memcpy(action, v.p, 4);
        memcpy(node, v.p + 4, 4);
    }
}

}  // namespace

void on_msg_sys_sync(MsgBuff* m) {
    if (m->head.len < ALT_MSG_HEAD) return;
    uint16_t op;
    memcpy(&op, m->data() + 0x1a, 2);
    op &= 0x7FFF;
    int32_t src = m->head.src;
    if (op == SYS_SYNC_ALTER) {
        int32_t action, node;
        alt_change_of(m, &action, &node);
        if (!running_master(src)) {
            // Only a configured master that runs changes the cluster's
            // description: anything else is dropped, and said so.
            reg_sys_event("CLU_EVENT", "SYSTEM", "NODE",
                          "ALTER CLUSTER change %d of node %d from node %d dropped: not a running master.", action,
                          node, src);
        } else {
            try {
                AltMsgView v = alt_msg_view(m);
                on_msg_alter_system(&v);
            } catch (const LMEx1&) {
                Thd* t = curr_thd();
                int32_t fields[4] = {action, node, t->err_level, t->err_index};
                clear_thd_error();
                reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "ALTER CLUSTER change %d of node %d failed: error %d.",
                              action, node, fields[3]);
                // The sender hears of it: its node table and this one's
                // now differ.
                udp_post_msg((uint16_t)src, sys_sync_msg(SYS_SYNC_REPORT, fields, 4));
            }
        }
    } else if (op == SYS_SYNC_REPORT && configured(src) && m->head.len >= ALT_MSG_HEAD + 16) {
        int32_t f[4];
        memcpy(f, m->data() + ALT_MSG_HEAD, 16);
        printf("ALTER CLUSTER change %d of node %d failed on node %d: error %d.\r\n", f[0], f[1], src, f[3]);
        fflush(stdout);
        reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "ALTER CLUSTER change %d of node %d failed on node %d: error %d.",
                      f[0], f[1], src, f[3]);
    }
    // Locks the attempt took go back whatever became of it.
    Thd* t = curr_thd();
    if (t && t->curr_trans) free_trans_locks(t->curr_trans);
}

void init_sys_sync_msg() { set_msg_handler(MSG_SYS_SYNC, on_msg_sys_sync); }

void alter_cluster(AlterCluStmt* s) {
    if (s->node < 1 || s->node > max_node_num) bad_setup();
    // The others take a change only from a running master: another node
    // would change its own description alone.
    bool master_here = configured(my_node_id) && (clu_nodes[my_node_id - 1].roles & CLU_ROLE_MASTER);
    if (!master_here && others_alive()) lm_raise(3, ERR_NO_SUPPORT);
    if (s->action == CLU_ALT_STOP) {
        // Sent to that node only.
        MsgBuff* m = build_alt_msg(s);
        if (s->node != my_node_id) {
            if (!configured(s->node) || clu_nodes[s->node - 1].state != NODE_ALIVE) {
                free_udp_buff(m);
                lm_raise(3, ERR_CLU_NODE_LOST);
            }
            udp_post_msg((uint16_t)s->node, m);
            return;
        }
        AltMsgView v = alt_msg_view(m);
        on_msg_alter_system(&v);
        free_udp_buff(m);
        return;
    }
    if (s->action == CLU_ALT_DROP) {
        CluNode* n = &clu_nodes[s->node - 1];
        if (n->state == NODE_ALIVE && n->node_id == s->node) lm_raise(3, ERR_CLU_ONLINE_NODE);
        if (n->node_id != s->node) return;
    } else if (s->action == CLU_ALT_ADD) {
        check_new_node_info(s->node, s->describe);
        if (clu_nodes[s->node - 1].node_id) lm_raise(3, E_NODE_EXISTS, s->node);
    } else {
        lm_raise(3, ERR_NO_SUPPORT);
    }
    // This node first; the others hear of it only when it held here.
    MsgBuff* m = build_alt_msg(s);
    AltMsgView v = alt_msg_view(m);
    try {
        on_msg_alter_system(&v);
    } catch (...) {
        free_udp_buff(m);
        throw;
    }
    free_udp_buff(m);
    for (int32_t i = 1; i <= clu_node_num; i++) {
        if (i == my_node_id || clu_nodes[i - 1].node_id != i || clu_nodes[i - 1].state != NODE_ALIVE) continue;
        udp_post_msg((uint16_t)i, build_alt_msg(s));
    }
}
