// Services of other subsystems that storage calls. Where the owning header
// exists it is included; otherwise the service is declared here with its
// owner's name and signature (no body: the owner provides it).
#pragma once

#include <cstdint>

struct Store;
struct MemCtx;

// ---- runtime: errors, logs, configuration, clock, events -----------------
#include "runtime/error.h"

#if __has_include("runtime/err_names.h")
#include "runtime/err_names.h"
#else
// (fallback until the generated names exist)
enum {
    ERR_ROW_NO = 28,
    ERR_REP_TUP_SIZE = 30,
    ERR_ROW_SIZE = 31,
    ERR_FILE_EXIST = 41,
    ERR_CRE_FILE = 42,
    ERR_CRE_DIR = 43,
    ERR_DISK_SPACE = 47,
    ERR_SPACE_EXIST = 49,
    ERR_SPACE_NO_EXIST = 50,
    ERR_NULL_VAL = 134,
    ERR_REC_LEN = 230,
    ERR_SBLK_ERROR = 328,
    ERR_BLK_ERROR = 329,
    ERR_FILE_TOO_SMALL = 335,
    ERR_PATH = 336,
    ERR_LAST_FILE = 337,
    ERR_MODI_FILE_SIZE = 341,
    ERR_DFILE_NOT_EXIST = 342,
    ERR_5271 = 1300,
};
#endif

#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/msg_trans.h"
#include "runtime/startup.h"

// Services of layers that are not linked into every program yet (the
// server before they land, tests, benchmarks) are declared weak: the owner's
// definition is used when present. Storage calls them through the helpers
// below, which answer "nothing to do" while no owner is linked.
#define LM_SEAM __attribute__((weak))

// Queue media-error and store-error events for the system maintenance thread.
void report_space_error(int32_t space_id, int32_t blk_sn);
LM_SEAM void report_store_error(Store* store, int32_t code);

// ---- memory: shared area ---------------------------------------------------
// borrow_sga_blk lends a whole block of the database block size; the buffer
// pool uses it as a frame.
#include "memory/shared_area.h"

// ---- redo log, checkpoints and locks -----------------------------------------
#include "transaction/checkpoint.h"
#include "transaction/lock.h"
#include "transaction/redo.h"

// ---- catalog core and object registry ---------------------------------------
#include "catalog/ctl.h"
#if __has_include("catalog/mount.h")
#include "catalog/mount.h"
#else
char* db_path_to_os_path(const char* db_path);
extern char* g_cata_dir;
extern char* g_data_dir;
extern char* g_temp_dir;
#endif

// ---- cluster -------------------------------------------------------------------
#include "cluster/clu_config.h"
// rnt_invalid_copy: cluster/rfc.h.

// ---- calls through the seams ----------------------------------------------------
inline uint64_t redo_register(void* body, int32_t length) { return reg_redo_item(body, length); }
inline void redo_flush_to(uint64_t pos) { flush_redo_log(pos); }
inline void checkpoint_now() { forcibly_checkpoint(true); }
inline void ctl_save() { save_ctl_all(); }
// Nodes of the cluster (a node table not loaded yet counts as one node).
inline int32_t cluster_node_num() { return clu_node_num > 0 ? clu_node_num : 1; }
