// The active master's calls to its partner master (partner.cpp) and the
// operation numbers of the partner family. The stubs are declared where
// their callers below this layer see them (cluster/rfc.h).
#pragma once

#include <atomic>
#include <cstdint>

struct MsgBuff;

enum {
    PARTNER_OP_REG_APPEND = 1,
    PARTNER_OP_REG_MODIFY = 4,
    PARTNER_OP_REREG_MODIFY = 5,
    PARTNER_OP_UNREG = 6,
    PARTNER_OP_NODE_TYPE = 13,
    PARTNER_OP_ALLOC_DB_ID = 14,
    PARTNER_OP_APPEND_SYS_SPACE = 17,
    PARTNER_OP_SYNC_CREATE = 34,
    PARTNER_OP_SYNC_DROP = 35,
    PARTNER_OP_SYNC_SAVE = 36,
    PARTNER_OP_SYNC_DUPLI = 37,
    PARTNER_OP_SYNC_ENCRY = 130,
    PARTNER_OP_FREE_GSTORE_LSN = 132,
    PARTNER_OP_SYNC_OWN_GLOCK = 152,
    PARTNER_OP_SYNC_DB_ID = 153,
};

// The operation ids of the registrations (the first is 1 after a start).
extern std::atomic<uint64_t> sys_op_id_gen;

// Whether a partner call came from this node's own partner master; a call
// from any other node is traced "PARTNER_FORGED" and counts for nothing.
bool from_partner(MsgBuff* req, const char* what);

// Registers the handlers of the partner family (init_rfc_system).
void init_rfc_partner_ops();
