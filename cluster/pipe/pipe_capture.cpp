// The log-node calls of change capture (see pipe_capture.h).
//
// Pipe operation 59, request after the u16 operation number: u32
// partition, u64 transaction id, u32 savepoint number, u32 statement
// number, u32 action, u32 database id, u32 object id, u32 length L, then
// the L bytes (sent in pieces of at most 262,144). Reply: u32 file number
// and u64 position of the record, then the status. Only a live gather node
// may write, only into a log this node already holds for the database and
// partition, only a row action, and L at most MODI_BLOB_MAX: anything else
// is refused (578) before a byte of data is read or written.
//
// Pipe operation 61, request: u32 partition, one byte (the joining node's
// major flag, 0 or 1). The serving log node asks every node to answer once
// (multi-node call 55, which finds every change message sent before it
// already delivered), waits 2 s and for its handler to take what is
// queued, then sends the pending items of the partition as blocks {u32
// L = 84 + DAT_LEN; the L bytes of the item} ended by u32 0, waits until
// the partition's write queue is empty, ends the file of every log of the
// partition and sends u32 n and n pairs {u32 database, u32 new file
// number}; the partition's major flag becomes the opposite of the joiner's
// and its peer the joiner. Only a live gather node is served; a partition
// out of range or a flag other than 0 or 1 is refused (578). The joining
// side checks every block's length against its header and the partition,
// and the counts, the same way.
//
// Remote call 151, payload (20 bytes): i32 database, i32 partition, i32
// file number, i64 (not used); reply: i64 the file's length.
#include "cluster/pipe/pipe_capture.h"

#include <cstring>
#include <unistd.h>

#include "capture/modi.h"
#include "capture/modi_log.h"
#include "capture/modi_sync.h"
#include "cluster/marshal.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "runtime/err_names.h"
#include "runtime/error.h"

namespace {

enum {
    OP_RECV_BLOB = 59,
    OP_ALIGN_PARTI = 61,
    RFC_CHECK_FILE = 151,
    ERR_BAD_FIELD = 578,
    PIECE = 262144,
    MAX_ALIGN_FILES = 1 << 16,
};

uint32_t get_u4(RpcPipe* p) {
    uint32_t v = 0;
    rpc_read(p, &v, 4);
    return v;
}
void put_u4(RpcPipe* p, uint32_t v) { rpc_send(p, &v, 4); }

void read_pieces(RpcPipe* p, uint8_t* to, uint32_t len) {
    for (uint32_t at = 0; at < len;) {
        uint32_t k = len - at > (uint32_t)PIECE ? (uint32_t)PIECE : len - at;
        rpc_read(p, to + at, (int)k);
        at += k;
    }
}
void send_pieces(RpcPipe* p, const uint8_t* from, uint32_t len) {
    for (uint32_t at = 0; at < len;) {
        uint32_t k = len - at > (uint32_t)PIECE ? (uint32_t)PIECE : len - at;
        rpc_send(p, from + at, (int)k);
        at += k;
    }
}

void _modi_recv_blob(RpcPipe* p) {
    uint32_t parti = get_u4(p);
    uint64_t tid = 0;
    rpc_read(p, &tid, 8);
    get_u4(p);  // savepoint and statement numbers: the record has no field for them
    get_u4(p);
    uint32_t action = get_u4(p), db = get_u4(p), obj = get_u4(p), len = get_u4(p);
    if (parti > 0x7FFFFFFFu || db > 0x7FFFFFFFu || action > 0xFFu) lm_raise(3, ERR_BAD_FIELD);
    ModiLog* log = modi_blob_log(rpc_peer(p), (int)parti, (int)db, (int)action, len);
    uint8_t* data = len ? (uint8_t*)mc_alloc(curr_mem(), len) : nullptr;
    struct Free {
        uint8_t* d;
        ~Free() {
            if (d) mc_free(d);
        }
    } fr{data};
    if (len) read_pieces(p, data, len);
    uint32_t fno = 0;
    uint64_t pos = 0;
    modi_write_blob(log, rpc_peer(p), tid, (int)action, (int)db, (int)obj, data, len, &fno, &pos);
    put_u4(p, fno);
    rpc_send(p, &pos, 8);
}

void _rpc_align_mlog_parti(RpcPipe* p) {
    uint32_t parti = get_u4(p);
    uint8_t flag = 0;
    rpc_read(p, &flag, 1);
    uint16_t joiner = rpc_peer(p);
    if (!modi_live_gather(joiner) || !modi_log_node_running()) lm_raise(3, ERR_BAD_FIELD);
    if (parti >= (uint32_t)modi_parti_num || !modi_partis[parti].active || flag > 1) lm_raise(3, ERR_BAD_FIELD);
    bool f = flag == 1;
    // Every change message sent before this point has reached its log node
    // and been queued, then handled here.
    rmc_flush_modi_msgs();
    sleep(2);
    flush_modi_msg_queue();
    std::vector<ModiData*> items;
    modi_copy_pending((int)parti, f, items);
    try {
        for (size_t i = 0; i < items.size(); i++) {
            ModiData* d = items[i];
            uint32_t l = (uint32_t)sizeof(ModiData) + (uint32_t)d->h.dat_len;
            put_u4(p, l);
            send_pieces(p, (const uint8_t*)d, l);
            mc_free(d);
            items[i] = nullptr;
        }
    } catch (...) {
        for (ModiData* d : items)
            if (d) mc_free(d);
        throw;
    }
    put_u4(p, 0);
    rpc_flush(p);
    if (!modi_wait_parti_written((int)parti)) lm_raise(3, ERR_BAD_FIELD);
    std::vector<std::pair<int32_t, uint32_t>> files = modi_end_parti_files((int)parti);
    put_u4(p, (uint32_t)files.size());
    for (auto& f2 : files) {
        put_u4(p, (uint32_t)f2.first);
        put_u4(p, f2.second);
    }
    modi_set_parti_role((int)parti, !f, joiner);
    rpc_flush(p);
}

void _rfc_check_modi_log_file(MsgReader& in, MsgWriter& out, MsgBuff*) {
    if (in.len != 20) lm_raise(3, ERR_DATA_FORMAT);
    int32_t db = in.i4(), parti = in.i4(), fno = in.i4();
    long long ignored = (long long)in.u8();
    out.put_u8((uint64_t)check_modi_log_file(db, parti, fno, ignored));
}

}  // namespace

void modi_send_blob(uint16_t node, uint32_t parti, uint64_t tid, uint32_t sp_no, uint32_t cmd_no, uint32_t action,
                    uint32_t db, uint32_t obj, const void* data, uint32_t len, uint32_t* fno, uint64_t* pos) {
    if ((len && !data) || len > MODI_BLOB_MAX) lm_raise(3, ERR_PARAM);
    RpcPipe* p = rpc_begin(node, OP_RECV_BLOB);
    try {
        uint32_t h1[1] = {parti};
        rpc_send(p, h1, 4);
        rpc_send(p, &tid, 8);
        uint32_t h2[6] = {sp_no, cmd_no, action, db, obj, len};
        rpc_send(p, h2, 24);
        send_pieces(p, (const uint8_t*)data, len);
        rpc_flush(p);
        *fno = get_u4(p);
        rpc_read(p, pos, 8);
    } catch (...) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

ModiAligned rpc_align_mlog_parti(uint16_t node, int parti, bool major) {
    if (parti < 0 || parti >= MODI_PARTI_MAX) lm_raise(3, ERR_PARAM);
    ModiAligned a;
    RpcPipe* p = rpc_begin(node, OP_ALIGN_PARTI);
    try {
        put_u4(p, (uint32_t)parti);
        uint8_t f = major ? 1 : 0;
        rpc_send(p, &f, 1);
        rpc_flush(p);
        for (;;) {
            uint32_t l = get_u4(p);
            if (l == 0) break;
            if (l < sizeof(ModiData) || l > sizeof(ModiData) + MODI_BLOB_MAX) lm_raise(3, ERR_DATA_FORMAT);
            // The header first: its length and partition are checked before
            // the data part is taken in.
            ModiData h;
            rpc_read(p, &h, (int)sizeof h);
            if (h.h.dat_len < 0 || (uint32_t)h.h.dat_len != l - sizeof(ModiData) || h.h.parti_no != (uint8_t)parti)
                lm_raise(3, ERR_DATA_FORMAT);
            ModiData* d = (ModiData*)mc_alloc(modi_mem, l);
            a.items.push_back(d);
            memcpy(d, &h, sizeof h);
            d->prev = d->next = nullptr;
            read_pieces(p, d->dat(), (uint32_t)h.h.dat_len);
        }
        uint32_t n = get_u4(p);
        if (n > MAX_ALIGN_FILES) lm_raise(3, ERR_DATA_FORMAT);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t db = get_u4(p), fno = get_u4(p);
            if (db > 0x7FFFFFFFu || fno > 0x7FFFFFFFu) lm_raise(3, ERR_DATA_FORMAT);
            a.files.emplace_back((int32_t)db, fno);
        }
    } catch (...) {
        rpc_abort(p);
        for (ModiData* d : a.items) mc_free(d);
        throw;
    }
    rpc_stop(p);
    return a;
}

int64_t rfc_check_modi_log_file(uint16_t node, int db, int parti, int file_no, long long ignored) {
    MsgWriter w;
    w.begin(46);
    w.put_i4(db);
    w.put_i4(parti);
    w.put_i4(file_no);
    w.put_u8((uint64_t)ignored);
    MsgBuff* r = rfc_call(node, RFC_CHECK_FILE, w);
    int64_t len = 0;
    try {
        MsgReader in = MsgReader::of(r);
        len = (int64_t)in.u8();
        if (len < 0) lm_raise(3, ERR_DATA_FORMAT);
    } catch (...) {
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
    return len;
}

void init_pipe_capture() {
    set_rpc_op(OP_RECV_BLOB, _modi_recv_blob);
    set_rpc_op(OP_ALIGN_PARTI, _rpc_align_mlog_parti);
    set_rfc_op(RFC_CHECK_FILE, _rfc_check_modi_log_file);
}
