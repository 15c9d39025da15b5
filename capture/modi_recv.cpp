// The change receiver's set-up and delivery. The handler thread, the
// transaction table's filing and the log writers run once the capture
// service starts (the change-log files); until then a commit control is
// acknowledged at once and every message is released.
#include "capture/modi.h"

#include <cstring>
#include <pthread.h>
#include <semaphore.h>

#include "cluster/clu_config.h"
#include "cluster/msg.h"
#include "memory/memctx.h"
#include "memory/xlist.h"
#include "runtime/log.h"
#include "transaction/rtrans.h"

uint8_t modi_srv_started;

MemCtx* modi_mem;

namespace {

pthread_mutex_t modi_queue_lock = PTHREAD_MUTEX_INITIALIZER;
sem_t modi_queue_sema;
MsgBuff* queue_head;
MsgBuff* queue_tail;
XList* modi_hash_tab;
int32_t modi_hash_size;
XList commit_lists[256];

}  // namespace

void init_modi_log_hash_tab(int size) {
    if (modi_hash_tab) return;
    sem_init(&modi_queue_sema, 0, 0);
    modi_mem = create_bin_mem(g_mem, 8u << 20, true, 0);
    modi_hash_size = size > 0 ? size : 8192;
    modi_hash_tab = (XList*)mc_alloc(modi_mem, (uint32_t)(sizeof(XList) * (size_t)modi_hash_size));
    for (int i = 0; i < modi_hash_size; i++) xlist_init(&modi_hash_tab[i]);
    for (auto& l : commit_lists) xlist_init(&l);
    for (int k = MSG_MODI_DAT; k <= MSG_MODI_CFM; k++) set_msg_handler(k, deliver_modi_msg);
}

void modi_single_node_boot() {
    modi_node_num = 1;
    modi_srv_tab[0].node = 1;
    modi_srv_tab[0].active = 1;
    init_modi_log_hash_tab(8192);
    // open_modify_logs: the change-log files and their threads come with the
    // change-log layer; until then delivery answers commits at once.
}

void deliver_modi_msg(MsgBuff* m) {
    if (!__atomic_load_n(&modi_srv_started, __ATOMIC_ACQUIRE)) {
        if (m->head.kind == MSG_MODI_CTL && m->head.len >= sizeof(MsgModiCtl)) {
            MsgModiCtl* c = (MsgModiCtl*)m->data();
            if (c->action == MODI_CTL_COMMIT) {
                send_rtrans_ctl(c->root_nid, c->tran_id, RTRANS_MODI_ACK, 0, 0);
                reg_sys_trace("LMODI", "immediate modi resp  before modi_srv_started trans(%d,%ld)", c->root_nid,
                              (long)c->tran_id);
            }
        }
        free_udp_buff(m);
        return;
    }
    m->q_next = nullptr;
    pthread_mutex_lock(&modi_queue_lock);
    if (queue_tail)
        queue_tail->q_next = m;
    else
        queue_head = m;
    queue_tail = m;
    pthread_mutex_unlock(&modi_queue_lock);
    sem_post(&modi_queue_sema);
}
