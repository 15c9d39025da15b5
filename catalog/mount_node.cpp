// Installation and work directories of the nodes of the cluster.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include <string.h>

#include "catalog/mount.h"
#include "cluster/rfc.h"
#include "memory/memctx.h"
#include "runtime/boot.h"
#include "runtime/error.h"
#include "runtime/log.h"


enum { ERR_NODE_LOST = 1125 };  // "集群节点失效导致任务失败"

char* cata_install_dir(int32_t node) {
    if (node == 0) lm_raise(3, ERR_NODE_LOST);
    if (node == my_node_id) return mc_strdup(curr_mem(), install_dir);
    // The pipe refuses a node that is not alive with the same error.
    if (!rpc_get_install_dir) lm_raise(3, ERR_NODE_LOST);
    return rpc_get_install_dir(node);
}

char* cata_work_dir(int32_t node) {
    char* dir = cata_install_dir(node);
    if (!dir) return nullptr;
    for (size_t i = strlen(dir); i > 0; i--) {
        if (dir[i - 1] == '/' || dir[i - 1] == '\\') {
            dir[i - 1] = 0;
            break;
        }
    }
    return dir;
}
