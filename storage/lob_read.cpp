// Opening and reading LOBs by their routed entries (kept apart from the LOB
// operations so that a program may stand in its own reader).
#include <algorithm>
#include <cstring>
#include <vector>

#include "memory/memctx.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/lob_int.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

// An id that names no piece (global store 0 or 1) opens as an all-zero
// record; a LOB whose global store has no major copy raises 847.
void open_lob(LobCtl& ctl, uint64_t id, bool for_write) {
    memset(&ctl, 0, sizeof ctl);
    for (int tries = 0;;) {
        LobMajor m = lob_major_of(lpos_gsto(id));
        if (!m.node) return;
        int rc;
        if (m.local) {
            rc = loblet_open_lob(m.local, id, ctl, for_write);
        } else {
            lob_need_remote(rfc_loblet_open_lob);
            rc = rfc_loblet_open_lob(m.node, m.store, id, ctl, for_write);
        }
        if (rc != ST_NOT_MAJOR) return;
        lob_retry(lpos_gsto(id), tries);
    }
}

int read_lob(LobCtl& ctl, uint32_t offset, char* buf, int len) {
    if (offset >= ctl.length || len <= 0) return 0;
    int d = (int)std::min<uint64_t>((uint64_t)len, ctl.length - offset);
    int payload = lob_payload();
    uint64_t start = (uint64_t)offset + 120;
    int k0 = (int)(start / payload), o = (int)(start % payload);
    int m = (d + o + payload - 1) / payload;
    std::vector<uint64_t> pos((size_t)m);
    get_lob_poss(&ctl, k0, pos.data(), m);
    int done = 0, i = 0;
    while (done < d && i < m) {
        uint32_t g = lpos_gsto(pos[(size_t)i]);
        // A piece missing inside the length: the LOB is broken, and a short
        // read would pass for the value.
        if (g < 2) lm_raise(3, ERR_INVALID_LOB);
        int j = i;
        while (j < m && lpos_gsto(pos[(size_t)j]) == g) j++;
        int want = (int)std::min<int64_t>(d - done, (int64_t)payload * (j - i) - o);
        LobMajor mj = lob_major_of(g);
        std::vector<uint64_t> run(pos.begin() + i, pos.begin() + j);
        run[0] = (run[0] & ~0xFFFull) | (uint64_t)o;
        int got;
        if (mj.local) {
            got = loblet_read_data(mj.local, run.data(), j - i, buf + done, want);
        } else {
            lob_need_remote(rpc_loblet_read_data);
            got = rpc_loblet_read_data(mj.node, mj.store, run.data(), j - i, buf + done, want);
        }
        done += got;
        if (got < want) lm_raise(3, ERR_INVALID_LOB);
        i = j;
        o = 0;
    }
    // Only bytes actually read are reported.
    return done;
}

int read_lob(uint64_t id, uint32_t offset, char* buf, int len) {
    LobCtl ctl;
    open_lob(ctl, id, false);
    return read_lob(ctl, offset, buf, len);
}

