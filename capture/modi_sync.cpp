// Change capture in a cluster (see modi_sync.h): the start of a gather
// node, its alignment with the other log node when it joins a running
// cluster, and this node's side of the log-node calls (the file lengths,
// the alignment's partition files and roles, a record written apart).
#define LM_CALL_UP
#include "capture/modi_sync.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <unistd.h>

#include "capture/modi.h"
#include "capture/modi_fno.h"
#include "capture/modi_log.h"
#include "cluster/clu_config.h"
#include "cluster/pipe/pipe_capture.h"
#include "cluster/rmc.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/thd.h"

namespace {

enum { ERR_BAD_FIELD = 578, ERR_POLL_DATA = 1177 };

// Node numbers start at 1, so the entry of node n is clu_nodes[n - 1]. Node 0, a number above
// max_node_num and a missing node table all count as not alive.
bool alive(uint16_t n) {
    return n >= 1 && (int)n <= max_node_num && clu_nodes && clu_nodes[n - 1].state == NODE_ALIVE;
}

// The result is a position in modi_srv_tab, not a node number; -1 means this node is no log node.
// sync_modify_logs uses the parity of this position to share out the major role.
int own_index() {
    for (int i = 0; i < modi_node_num && i < MODI_SRV_MAX; i++)
        if (modi_srv_tab[i].node == (uint16_t)my_node_id) return i;
    return -1;
}

// One partition's data-file number of a database from its name.
std::string data_path(int db, int parti, int fno) {
    // The name is allocated by the callee and freed here after the copy, so callers own only the
    // string. An empty string stands for no name.
    char* p = modi_log_os_path(db, (unsigned)parti, (unsigned)fno);
    std::string s = p ? p : "";
    if (p) mc_free(p);
    return s;
}

// Appends the end-of-file marker (ACTION 127, every other field 0).
void close_with_marker(const std::string& path, long long size) {
    // Without O_CREAT a file that is missing stays missing. The marker goes to the offset the
    // caller measured, directly behind the last record.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    ModiRecHead h;
    memset(&h, 0, sizeof h);
    h.action = MODI_ACT_EOF;
    bool ok = pwrite(fd, &h, sizeof h, (off_t)size) == (ssize_t)sizeof h && fdatasync(fd) == 0;
    // errno is kept before close, which may overwrite it.
    int err = errno;
    close(fd);
    if (!ok) reg_sys_trace("LMODI", "closing %s failed (errno %d)", path.c_str(), err);
}

}  // namespace

bool modi_live_gather(uint16_t n) {
    if (n == 0) return false;
    // This node counts as live without a look at its state; alive() is asked only about the other
    // log nodes.
    for (int i = 0; i < modi_node_num && i < MODI_SRV_MAX; i++)
        if (modi_srv_tab[i].node == n) return n == (uint16_t)my_node_id || alive(n);
    return false;
}

bool modi_log_node_running() {
    return own_index() >= 0 && __atomic_load_n(&modi_srv_started, __ATOMIC_ACQUIRE);
}

int64_t check_modi_log_file(int db, int parti, int file_no, long long) {
    if (db < 0 || parti < 0 || parti >= MODI_PARTI_MAX || file_no < 0) lm_raise(3, ERR_BAD_FIELD);
    if (own_index() < 0) lm_raise(3, ERR_NO_SUPPORT);
    return get_mlog_file_len(db, parti, file_no);
}

void drop_bad_mlog_files(uint16_t peer, int parti) {
    for (List* c = modify_log_rows(parti); c; c = c->next) {
        // The upper 32 bits of the list value hold the database: 0x0000000500000002 gives database
        // 5.
        int db = (int)(c->datum.lval >> 32);
        long long size = 0;
        int last = get_log_last_finfo(db, (unsigned)parti, size);
        if (last < 0) continue;
        // The peer is asked about the same file number. It answers 0 for a file it cannot open, so
        // a non-empty file that only this node has counts as longer and is kept.
        int64_t theirs = rfc_check_modi_log_file(peer, db, parti, last, 0);
        std::string path = data_path(db, parti, last);
        // With 4096 bytes here and 8192 there the file is deleted; with 4096 on both sides the
        // marker is written at offset 4096.
        if (size < theirs) {
            unlink(path.c_str());
            reg_sys_trace("LMODI", "part %d drop file(DB_%d_%d.DMF) shorter than node %d's", parti, db, last, peer);
        } else if (size == theirs) {
            close_with_marker(path, size);
        }
    }
}

bool modi_wait_parti_written(int parti) {
    MLogParti* p = &modi_partis[parti];
    for (int i = 0; i < 60000; i++) {
        // The lock covers only the look at the head and is dropped before the sleep, so other
        // users of the queue can go on between two polls. 60000 polls of 1 ms give the limit.
        pthread_mutex_lock(&p->queue_lock);
        bool empty = !p->q_head;
        pthread_mutex_unlock(&p->queue_lock);
        if (empty) return true;
        usleep(1000);
    }
    return false;
}

std::vector<std::pair<int32_t, uint32_t>> modi_end_parti_files(int parti) {
    MLogParti* p = &modi_partis[parti];
    std::vector<std::pair<int32_t, uint32_t>> out;
    pthread_mutex_lock(&p->list_lock);
    // With a database-0 log the step expression yields null after the first turn, so the list of
    // per-database logs is not walked. Otherwise each log in the list has its file ended, under
    // list_lock.
    for (ModiLog* l = p->db0_log ? p->db0_log : p->logs; l; l = l == p->db0_log ? nullptr : l->next) {
        int db = 0;
        unsigned fno = 0;
        l->end_segment(db, fno);
        if (l != p->db0_log)
            reg_sys_trace("LMODI", "part %d switch to new file(DB_%d_%d.DMF) on node joining", parti, db, (int)fno);
        // The database-0 log is reported as database 0, which sync_modify_logs on the joining node
        // recognises by a number below 1.
        out.emplace_back(l == p->db0_log ? 0 : db, fno);
    }
    pthread_mutex_unlock(&p->list_lock);
    return out;
}

void modi_set_parti_role(int parti, bool major, uint16_t peer) {
    modi_partis[parti].major = major;
    modi_partis[parti].peer = peer;
}

ModiLog* modi_blob_log(uint16_t from, int parti, int db, int action, uint32_t len) {
    if (!modi_live_gather(from) || !modi_log_node_running()) lm_raise(3, ERR_BAD_FIELD);
    // The bounds are tested before modi_partis is indexed.
    if (parti < 0 || parti >= modi_parti_num || !modi_partis[parti].active) lm_raise(3, ERR_BAD_FIELD);
    // The length bound of 256 MiB also keeps the allocation size in modi_write_blob, header plus
    // data, within 32 bits.
    if (db < 0 || action < 0 || action >= MODI_ACT_META_CREATE || len > MODI_BLOB_MAX) lm_raise(3, ERR_BAD_FIELD);
    MLogParti* p = &modi_partis[parti];
    ModiLog* l = nullptr;
    pthread_mutex_lock(&p->list_lock);
    // A database-0 log takes the records of whatever database was asked for; only without one is
    // the list searched by database.
    l = p->db0_log;
    if (!l)
        for (l = p->logs; l && l->db != db; l = l->next) {
        }
    pthread_mutex_unlock(&p->list_lock);
    if (!l || l->closed) lm_raise(3, ERR_BAD_FIELD);
    return l;
}

void modi_write_blob(ModiLog* log, uint16_t from, uint64_t tid, int action, int db, int obj, const uint8_t* data,
                     uint32_t len, uint32_t* fno, uint64_t* pos) {
    ModiData* d = (ModiData*)mc_alloc0(modi_mem, (uint32_t)(sizeof(ModiData) + len));
    d->h.tran_id = tid;
    d->h.action = (uint8_t)action;
    d->h.parti_no = (uint8_t)log->parti;
    d->h.src_nid = from;
    d->h.db_id = db;
    d->h.obj_id = obj;
    d->h.dat_len = (int32_t)len;
    if (len) memcpy(d->dat(), data, len);
    // All ones marks "no position yet". After write_item the record counts as written only when
    // this value has been replaced and the partition has not failed.
    d->h.fpos = ~0ull;
    log->write_item(d);
    bool written = d->h.fpos != ~0ull && !modi_parti_failed((int)log->parti, nullptr, nullptr);
    *fno = (uint32_t)d->h.fno;
    *pos = d->h.fpos;
    // The item is freed before the raise, which leaves the function.
    mc_free(d);
    if (!written) lm_raise(3, ERR_POLL_DATA);
}

// ---- the start --------------------------------------------------------------------

void sync_modify_logs() {
    // Sets up the partitions as a normal start does, without opening logs.
    int index = own_index();
    // The senders are paused before the first partition is touched and resumed on both ways out;
    // an error is passed on only after the resume.
    rmc_pause_modi_send();
    try {
        open_modify_logs_unopened();
        for (int j = 0; j < modi_parti_num; j++) {
            MLogParti* p = &modi_partis[j];
            uint16_t peer = p->peer;
            // Without a living peer there is nothing to compare or copy: this node takes the major
            // role and opens the partition's logs itself.
            if (!peer || !alive(peer)) {
                p->major = true;
                open_modi_parti_logs(p, j);
                p->active = true;
                continue;
            }
            // Equal parity of the node's position and the partition gives the major role. The node
            // at position 1 is major for partitions 1 and 3 and not for 0 and 2.
            bool major = (index % 2) == (j % 2);
            p->major = major;
            // The lengths are compared before the alignment call, whose answer brings the new file
            // numbers at which this node's logs are opened below.
            drop_bad_mlog_files(peer, j);
            ModiAligned a = rpc_align_mlog_parti(peer, j, major);
            for (ModiData* d : a.items) reg_modi_item(d);
            // Once the items are registered, the answer keeps no pointers to them.
            a.items.clear();
            for (auto& f : a.files) {
                ModiLog* l = new ModiLog(f.first, (unsigned)j, f.second);
                pthread_mutex_lock(&p->list_lock);
                if (f.first < 1) {
                    p->db0_log = l;
                } else {
                    l->next = p->logs;
                    p->logs = l;
                }
                pthread_mutex_unlock(&p->list_lock);
            }
            // Set only after the logs are linked in, because modi_blob_log accepts records for
            // active partitions only.
            p->active = true;
        }
        // The threads start when each partition has its role, its logs and its pending items.
        start_modi_threads();
    } catch (...) {
        rmc_resume_modi_send();
        throw;
    }
    rmc_resume_modi_send();
}

void modi_cluster_boot(bool forming) {
    // A node that is not in the log-node table has no logs to open and returns before anything is
    // set up.
    if (own_index() < 0) return;
    init_modi_log_hash_tab(8192);
    // A forming start opens the logs without pausing the senders; the two joining cases below do
    // pause them.
    if (forming) {
        open_modify_logs();
        modi_inc_segment();
        return;
    }
    if (modi_node_num < 2) {
        rmc_pause_modi_send();
        try {
            open_modify_logs();
            modi_inc_segment();
        } catch (...) {
            // The senders must be released before the error leaves, or they would stay paused
            // although the start has failed.
            rmc_resume_modi_send();
            throw;
        }
        rmc_resume_modi_send();
        return;
    }
    sync_modify_logs();
}
