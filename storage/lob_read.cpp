// Opening and reading LOBs by their routed entries (kept apart from the LOB
// operations so that a program may stand in its own reader).
#include <algorithm>
#include <cstring>
#include <vector>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/test_hooks.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/lob.h"
#include "storage/lob_int.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace {
// The copy of global store g a read of LOB bytes goes to: its major.
LobMajor read_copy_of(uint32_t g, bool opening) {
#if LM_TEST_HOOKS
    // A read whose clock is taken waits here before it opens a LOB, as a
    // row read does before it picks a copy: a copy shipped whole meanwhile
    // is newer than it.
    if (const char* ms = getenv("LM_TEST_COPY_PICK_PAUSE_MS");
        opening && ms && curr_trans() && curr_trans()->snap_clock)
        usleep((useconds_t)atoi(ms) * 1000);
#endif
    return lob_major_of(g);
}

// Whether e is a refusal of a data read by the copy's node (372: its copy
// was shipped there whole after the read's clock, which only that node
// knows; also a version walk there that could not reach the read's
// version), which another valid copy may answer: twice at most, then e
// stands.
bool refused_there(const LMEx& e, int& refusals) {
    if (e.level > 3 || e.idx != ERR_LOB_SERIAL || ++refusals > 2) return false;
    clear_thd_error();
    return true;
}

// After a refusal by node past: another valid copy of g on a live node (the
// major first; a copy here only when it is not newer than the read too).
// With none, or for a transaction that changed rows, the retryable 372.
LobMajor copy_past(uint32_t g, uint16_t past) {
    LobMajor m{0, 0, nullptr};
    pick_copy_past(g, 1, past, m.node, m.store);
    if (m.node == (uint16_t)my_node_id) {
        m.local = lob_local_store(m.store);
        if (!m.local) lm_raise(3, ERR_NOT_LOB_STORE);
    }
    return m;
}
}  // namespace

// An id that names no piece (global store 0 or 1) opens as an all-zero
// record; a LOB whose global store has no major copy raises 847. Only the
// major opens a LobCtl: a read its node refuses (372: its copy was shipped
// there after the read's clock) fails with that retryable error.
void open_lob(LobCtl& ctl, uint64_t id, bool for_write) {
    memset(&ctl, 0, sizeof ctl);
    const uint32_t g = lpos_gsto(id);
    for (int tries = 0;;) {
        LobMajor m = for_write || tries ? lob_major_of(g) : read_copy_of(g, true);
        if (!m.node) return;
        int rc;
        if (m.local) {
            rc = loblet_open_lob(m.local, id, ctl, for_write);
        } else {
            lob_need_remote(rfc_loblet_open_lob);
            rc = rfc_loblet_open_lob(m.node, m.store, id, ctl, for_write);
        }
        if (rc != ST_NOT_MAJOR) return;
        lob_retry(g, tries);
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
        std::vector<uint64_t> run(pos.begin() + i, pos.begin() + j);
        run[0] = (run[0] & ~0xFFFull) | (uint64_t)o;
        // A copy's node refuses before any byte; the run is read again
        // whole from another valid copy.
        int got = 0;
        LobMajor mj = read_copy_of(g, false);
        for (int refusals = 0;;) {
            try {
                if (mj.local) {
                    got = loblet_read_data(mj.local, run.data(), j - i, buf + done, want);
                } else {
                    lob_need_remote(rpc_loblet_read_data);
                    got = rpc_loblet_read_data(mj.node, mj.store, run.data(), j - i, buf + done, want);
                }
                break;
            } catch (const LMEx& e) {
                if (!refused_there(e, refusals)) throw;
            }
            mj = copy_past(g, mj.node);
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

