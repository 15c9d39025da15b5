// DDL notices held until the commit (notice_at_commit.h): one visible-step
// callback per transaction carries its list, in the order held.
#include "catalog/notice_at_commit.h"

#include <cstring>

#include "cluster/ddl_notice.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "transaction/trans.h"
#include "types/core/lmvar.h"

namespace {

// Allocated zeroed from the transaction's memory, so next starts null and has_value false, and no
// notice is freed one by one.
struct HeldNotice {
    HeldNotice* next;
    int32_t db, obj, action, arg;
    bool has_value;
    LMVar value;  // out-of-line bytes live in the transaction's memory
};

// last makes an append one step and keeps the order in which the notices were held; both pointers
// are null in a new list.
struct HeldList {
    HeldNotice* first;
    HeldNotice* last;
};

// Each notice gets an error slot of its own, restored after it, and its error is caught inside the
// loop, so one failed notice does not keep the later ones from going out.
void send_held(void* data, bool) {
    for (HeldNotice* n = ((HeldList*)data)->first; n; n = n->next) {
        ErrSlot slot;
        try {
            notify_other_nodes(n->db, n->obj, n->action, n->arg, n->has_value ? &n->value : nullptr);
        } catch (LMEx& e) {
            reg_sys_trace("DDL_NOTICE", "notice db=%d obj=%d action=%d after the commit raised %d", n->db, n->obj,
                          n->action, e.idx);
        }
        slot.restore();
    }
}

// The transaction's list, registered on its first notice.
HeldList* held_list(TransCtl* c) {
    // The callback's function pointer identifies the list, so a second notice finds the first
    // one's list and no second callback is registered.
    for (TransCb* cb = c->on_visible_list; cb; cb = cb->next)
        if (cb->fn == send_held) return (HeldList*)cb->data;
    auto* l = (HeldList*)mc_alloc0(&c->mem.head, sizeof(HeldList));
    on_trans_visible(send_held, l);
    return l;
}

}  // namespace

void notify_at_commit(int32_t db, int32_t obj_id, int32_t action, int32_t arg, const LMVar* value) {
    TransCtl* c = curr_trans();
    if (!c) {
        notify_other_nodes(db, obj_id, action, arg, const_cast<LMVar*>(value));
        return;
    }
    MemCtx* m = &c->mem.head;
    auto* n = (HeldNotice*)mc_alloc0(m, sizeof(HeldNotice));
    n->db = db;
    n->obj = obj_id;
    n->action = action;
    n->arg = arg;
    if (value) {
        n->has_value = true;
        n->value = *value;
        // The struct copy above shares the caller's pointers. Ownership and buffer are cleared
        // here so that the held value does not claim storage that belongs to the caller.
        n->value.flags2 &= (uint8_t)~VAR_OWN_OBJ;
        n->value.buf = nullptr;
        n->value.buf_size = 0;
        if (value->flags & (VAR_OUT_LINE | VAR_DESC)) {
            // An empty value still gets one byte, so its pointer is a real allocation.
            void* bytes = mc_alloc(m, value->len ? value->len : 1);
            if (value->len) memcpy(bytes, var_data(value), value->len);
            // var_data has already given the plain bytes, so a descriptor is held as an ordinary
            // out-of-line value and no longer depends on what it described.
            n->value.flags = (uint8_t)((value->flags & ~VAR_DESC) | VAR_OUT_LINE);
            n->value.value.ptr = bytes;
        }
    }
    HeldList* l = held_list(c);
    *(l->last ? &l->last->next : &l->first) = n;
    l->last = n;
}
