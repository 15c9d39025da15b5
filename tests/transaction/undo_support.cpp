/*
 * Builds a small single-node database with the buffer pool, stores and undo tables on top of the
 * tx directory and redo log. Creating and opening both run tx::setup_in first and then
 * storage_init, which resets the storage globals so that a process can close one database and
 * start another. After that the spaces are either created and formatted or opened from their
 * files.
 */
#include "tests/transaction/undo_support.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/ctl.h"
#include "cluster/clu_config.h"
#include "runtime/config.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "storage/boot.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/store.h"
#include "tests/transaction/tx_support.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"

namespace ud {

// The cluster globals keep pointers to these tables, so they have static storage.
static CluNode node_tab[1];
static MasterGrp master_tab[1];
static int32_t stosrv_tab[1];

static void one_node() {
    memset(node_tab, 0, sizeof node_tab);
    node_tab[0].node_id = 1;
    node_tab[0].roles = CLU_ROLE_STORE | CLU_ROLE_MASTER;
    node_tab[0].state = NODE_ALIVE;
    clu_nodes = node_tab;
    max_node_num = clu_node_num = 1;
    my_node_id = 1;
    mirror_nid = 0;
    master_tab[0] = {1, 0};
    masters = master_tab;
    master_grp_num = 1;
    stosrv_tab[0] = 1;
    stosrvs = stosrv_tab;
    stosrv_num = stosrv_rnum = 1;
}

static void storage_init() {
    g_chunk_size = 1 << 20;
    def_data_space_size = 8;
    def_file_step_size = 1;
    data_file_append_mode = 1;
    datafile_use_aio = false;
    catalog_write_through = 0;
    g_use_undo_space = 1;
    undo_delay_free = 0;
    // Forget the spaces of an earlier database in this process before the managers are built.
    memset(all_spaces, 0, sizeof all_spaces);
    all_space_num = 1;
    data_space_num = temp_space_num = undo_space_num = 0;
    sys_space = undo_sys_space = nullptr;
    undo_sys_id = 257;
    undo_log_ok = false;
    undo_unit_num = 0;
    one_node();
    init_space_mgr();
    init_datafile_mgr();
    init_buff_mgr(48);
    init_lbuff_mgr(4);
    init_buff_io();
    curr_thd()->res_num = 0;
    reset_store_tab();
    init_gstore_mgr();
    init_tmp_gstore_mgr();
    init_tmp_store_mgr();
}

static Tablespace* space(const char* name, const char* path, int kind, int mb) {
    // The size is given in MiB and stored in bytes: 8 becomes 8388608. The descriptor starts at
    // -1, as no file is open yet.
    TFile f{(char*)path, -1, (int64_t)mb << 20, 1 << 20};
    return create_tablespace(name, &f, 1, kind);
}

void create_in(const std::string& dir, int undo_mb, int redo_mb) {
    tx::setup_in(dir, redo_mb, 4, true);
    storage_init();
    // Matches the size of the two undo files made below and has to be set before format_undo.
    def_undo_space_size = undo_mb;
    space("GSYS1", "/CATA/GSYS1.SYS", SPACE_GSYS, 8);
    space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8);
    space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8);
    space("UNDO_SYS", "/DATA/UNDO.SYS", SPACE_USYS, 1);
    space("UNDO1", "/DATA/UNDO1.DBF", SPACE_UNDO, undo_mb);
    space("UNDO2", "/DATA/UNDO2.DBF", SPACE_UNDO, undo_mb);
    init_stores();
    sys_init_gstores();
    format_undo();
    // open_existing replays nothing, so the pages must be in the files by now.
    flush_all_buffs();
}

void create(int undo_mb, int redo_mb) {
    char tmpl[] = "/tmp/lm_undo_XXXXXX";
    create_in(mkdtemp(tmpl), undo_mb, redo_mb);
}

void open_existing(const std::string& dir) {
    tx::setup_in(dir, 4, 4, false);
    storage_init();
    def_undo_space_size = 1;
    open_all_tablespace();
    store_open_database(true);
}

void format_undo() { init_undo_spaces(); }

void close() {
    // Pages go out while the spaces and the redo log are still open; the tree is removed last.
    flush_all_buffs();
    stop_undo_maint();
    close_all_space();
    tx::teardown();
}

}  // namespace ud
