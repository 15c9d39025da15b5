// A major row store and its copy, both on this node, for the in-process
// tests of replica sync (tests/support/inproc_server.h).
#pragma once

#include <cstdint>

#include "cluster/clu_config.h"
#include "storage/store.h"

// The cached global store no: major copy store 1 and copy store 2, both on
// this node.
inline void put_local_pair_gstore(uint32_t no) {
    GStore g{};
    g.gsto_no = no;
    g.head_or_tail_no = no;
    g.gstore_bits = 1;
    g.node_ids[0] = (uint16_t)my_node_id;
    g.node_ids[1] = (uint16_t)my_node_id;
    g.store_nos[0] = 1;
    g.store_nos[1] = 2;
    gs_set_state(g, 0, COPY_MAJOR);
    gs_set_state(g, 1, COPY_COPY);
    gs_set_copy_num(g, 2);
    g.lsn = 1;
    cache_set_gstore(g);
}

// A major copy and its copy on this node, the major's mirror 1 the copy.
struct Pair {
    Store* major;
    Store* copy;
};
inline Pair make_pair_of(uint32_t gsto) {
    Pair p;
    p.major = create_store(gsto, STYPE_ROWS, COPY_MAJOR, 0, 0, 0, -1);
    p.copy = create_store(gsto, STYPE_ROWS, COPY_COPY, 0, 0, 0, -1);
    p.major->mirror_nid1 = (uint16_t)my_node_id;
    p.major->mirror_sto1 = p.copy->store_no;
    p.major->mirror_flags = (uint8_t)((p.major->mirror_flags & ~MIR_STA) | COPY_COPY);
    return p;
}
