// A small database for the store tests: the storage test directory with
// GSYS spaces for G master groups, LSYS1, two data spaces and a temporary
// space; a node table of n nodes (node 1 is this node, master of every
// group); the store table and the group tables formatted as at a first start.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cluster/clu_config.h"
#include "runtime/config.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/storage/st_support.h"

namespace se {

inline CluNode nodes_tab[8];
inline MasterGrp masters_tab[8];
inline int32_t stosrv_tab[8];

// n nodes, all alive storage nodes; node 1 masters all G groups.
inline void set_nodes(int n, int G) {
    memset(nodes_tab, 0, sizeof nodes_tab);
    for (int i = 0; i < n; i++) {
        nodes_tab[i].node_id = i + 1;
        nodes_tab[i].roles = i == 0 ? CLU_ROLE_STORE | CLU_ROLE_MASTER : CLU_ROLE_STORE;
        nodes_tab[i].state = NODE_ALIVE;
        stosrv_tab[i] = i + 1;
    }
    clu_nodes = nodes_tab;
    max_node_num = clu_node_num = n;
    my_node_id = 1;
    mirror_nid = 0;
    for (int g = 0; g < G; g++) masters_tab[g] = {1, 0};
    masters = masters_tab;
    master_grp_num = G;
    stosrvs = stosrv_tab;
    stosrv_num = stosrv_rnum = n;
}

inline Tablespace* gsys[3];
inline Tablespace *lsys, *data1, *data2, *temp1;

inline Tablespace* make_sys(const char* name, int kind) {
    static char paths[8][64];
    static int np;
    char* p = paths[np++ % 8];
    snprintf(p, 64, "/CATA/%s.SYS", name);
    TFile f{p, -1, 8 << 20, 1 << 20};
    return create_tablespace(name, &f, 1, kind);
}

// The whole first start of a database with G groups.
inline void open_db(int G = 1, int nodes = 1) {
    st::setup(32, 1, false);
    st::start_threads(true, true);
    set_nodes(nodes, G);
    for (int g = 1; g <= G; g++) gsys[g] = make_sys(("GSYS" + std::to_string(g)).c_str(), SPACE_GSYS);
    lsys = make_sys("LSYS1", SPACE_LSYS);
    data1 = st::make_space("DATA1", SPACE_DATA, 16);
    data2 = st::make_space("DATA2", SPACE_DATA, 16);
    temp1 = st::make_space("TEMP1", SPACE_TEMP, 8);
    store_drop_delay = 16;
    major_retry_num = 20;
    gstore_pick_mode = 1;
    major_control_mode = 0;
    reset_store_tab();
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
    init_stores();
    sys_init_gstores();
}

inline void close_db() {
    reset_store_tab();
    master_grp_num = 0;
    init_gstore_mgr();  // frees the group tables
    st::teardown();
}

// Rows of the trace log of that kind holding the text.
inline int trace_count(const std::string& kind, const std::string& part) {
    std::string log;
    FILE* f = fopen((st::dir + "/LMLOG/TRACE.LOG").c_str(), "rb");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
        fclose(f);
    }
    int c = 0;
    for (size_t pos = 0; (pos = log.find(part, pos)) != std::string::npos; pos++) {
        size_t row = log.rfind('\x1e', pos);
        size_t start = row == std::string::npos ? 0 : row;
        if (log.substr(start, pos - start).find(kind) != std::string::npos) c++;
    }
    return c;
}

// The bytes of block blk of a space as written to its file.
inline std::vector<char> disk_blk(int32_t space, int32_t blk) {
    flush_all_buffs();
    std::vector<char> b(g_blk_size);
    read_blk(space, blk, b.data(), g_blk_size);
    return b;
}

// The record registered last with the given type, or empty.
inline std::vector<uint8_t> last_redo(uint16_t type) {
    for (auto it = st::redo_log.rbegin(); it != st::redo_log.rend(); ++it) {
        uint16_t t;
        memcpy(&t, it->body.data(), 2);
        if (t == type) return it->body;
    }
    return {};
}

}  // namespace se
