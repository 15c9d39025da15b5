// The store dumper of the store comparator: started like the server in a
// copy of a stopped node's tree (--child -D<tree>), it runs the server's own
// start-up up to the opening of the database and of the overflow stores
// (the redo rolled forward, before the node would join its cluster), then
// prints every local heap or let store that belongs to a global store (a
// store waiting for its delayed drop left out), slot by slot as
// tests/support/cluster/store_compare.h reads it, and ends without touching
// anything else:
//   S <global store> <local store> <copy state> <slots> <digest> <row_num> <rows>
//   R <global store> <local store> <slot number> <block/slot> <digest>
// followed by "END". Given LM_SPOIL_GSTO=<global store> instead, it runs
// in the stopped node's own tree and spoils that node's copy of the store
// as a rollback the master never heard of would: the last byte of its
// first live row's image changed in place, the store marked invalid here
// (kept as it is with LM_SPOIL_KEEP_STATE set), its change number kept;
// both written through, and it prints
// "SPOILED <store> <block>/<slot>" (or "FAILED ..."). A digest is the
// FNV-1a hash of the slot's text (the
// store's of all its slots' digests). <rows> is the number of live heap rows
// ("row:" slots) of a heap store, -1 for any other kind (an index-organised
// store counts its rows another way), so that the comparator can hold the
// store's row counter against the rows it holds. A start that fails prints
// "FAILED E<n>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "memory/memctx.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/heap.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_int.h"
#include "types/core/lmvar.h"
#include "tests/support/cluster/store_compare.h"

namespace {

uint64_t fnv(const std::string& s, uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// keep_state: the copy keeps its state and change number, so that only its
// rows tell it from its major.
void spoil_copy(uint32_t gsto_no, bool keep_state) {
    for (uint32_t no = 1; no < (uint32_t)store_batch_num * 65536u; no++) {
        Store* s = get_store(no);
        if (!s || s->gsto_no != gsto_no || store_type(s) != STYPE_ROWS || (s->store_flags & STO_DELAY_DROP)) continue;
        int st = store_state(s);
        if (st != COPY_MAJOR && st != COPY_COPY) continue;
        for (int16_t b = 0; b <= s->hot_blk_no; b++) {
            Buffer* buf = lock_store_blk(s, b, LOCK_X);
            Block* k = (Block*)buf->frame;
            for (int i = 0; (k->blk_kind & 0x7F) == HEAP_BLK_KIND && i < k->tup_num; i++) {
                uint32_t e = *blk_slot(k, i);
                int len = blk_tup_len(k, i);
                char* t = blk_tup(k, i);
                if ((e & (SLOT_OVERFLOW | SLOT_DELETED)) || len <= 19 || (t[18] & (ROW_DELETED | ROW_OVERFLOW)))
                    continue;
                // The row's own length (its slot may hold room beyond it).
                LMVar v{};
                copy_ai_row(s, buf, (short)i, &v);
                int row_len = (int)v.len;
                if (v.buf) mc_free(v.buf);
                if (row_len <= 19 || row_len > len) continue;
                t[row_len - 1] ^= 1;
                unlock_buff(buf, 1, true);
                if (!keep_state) set_store_state(s->store_no, COPY_INVALID);
                // Written and synced before the dumper ends, which flushes
                // nothing itself.
                bool flushed = flush_space_buffs(all_spaces[s->space_id]) && flush_space_buffs(sys_space);
                printf("%s %u %d/%d\n", flushed ? "SPOILED" : "FAILED flush", s->store_no, (int)b, i);
                return;
            }
            unlock_buff(buf, 1, false);
        }
    }
    printf("FAILED no live row of gstore %u here\n", gsto_no);
}

}  // namespace

int main(int argc, char** argv) {
    lm_prepare(argc, argv);
    try {
        boot_system_until(install_dir, work_dir, "init_ov_mgr");
    } catch (const LMEx&) {
        printf("FAILED E%d\n", curr_thd() ? curr_thd()->err_index : -1);
        fflush(stdout);
        sys_exit(3);
    }
    if (const char* spoil = getenv("LM_SPOIL_GSTO")) {
        spoil_copy((uint32_t)strtoul(spoil, nullptr, 10), getenv("LM_SPOIL_KEEP_STATE") != nullptr);
        fflush(stdout);
        sys_exit(0);
    }
    for (uint32_t no = 1; no < (uint32_t)store_batch_num * 65536u; no++) {
        Store* s = get_store(no);
        if (!s || !s->gsto_no || s->gsto_no >= TMP_STORE_BASE || (store_type(s) != STYPE_ROWS && store_type(s) != STYPE_LOB)) continue;
        // A store waiting for its delayed drop (the old copy of a split let,
        // of a truncated or dropped table) is no copy any more, whatever
        // state it was left in.
        if (store_state(s) == COPY_NONE || (s->store_flags & STO_DELAY_DROP)) continue;
        std::vector<std::string> slots;
        try {
            slots = store_slots(s);
        } catch (const LMEx&) {
            printf("S %u %u %d -1 0 %d -1\n", s->gsto_no, s->store_no, store_state(s), s->row_num);
            continue;
        }
        uint64_t all = 1469598103934665603ull;
        long rows = store_type(s) == STYPE_ROWS ? 0 : -1;
        for (size_t i = 0; i < slots.size(); i++) {
            const std::string& t = slots[i];
            size_t colon = t.find(':');
            std::string kind = colon == std::string::npos ? "" : t.substr(colon + 1, 4);
            if (rows >= 0 && kind == "row:") rows++;
            else if (kind == "iot:" || kind == "raw:" || kind.compare(0, 3, "rt:") == 0) rows = -1;
            uint64_t h = fnv(slots[i]);
            all = fnv(std::to_string(h), all);
            printf("R %u %u %zu %s %016llx\n", s->gsto_no, s->store_no, i, slots[i].substr(0, slots[i].find(':')).c_str(),
                   (unsigned long long)h);
        }
        printf("S %u %u %d %zu %016llx %d %ld\n", s->gsto_no, s->store_no, store_state(s), slots.size(),
               (unsigned long long)all, s->row_num, rows);
    }
    printf("END\n");
    fflush(stdout);
    sys_exit(0);
}
