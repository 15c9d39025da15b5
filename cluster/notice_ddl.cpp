// ddl_notify: the DDL notice of the changing node, routed through the
// active master of the key's group (cluster/notice.cpp fans it out). Kept
// apart so that a program may link its own (the catalog's DDL tests record
// the notices).
#include <unistd.h>

#include <atomic>

#include "cluster/clu_config.h"
#include "cluster/ddl_notice.h"
#include "cluster/listen.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "types/core/lmvar.h"

std::atomic<int64_t> ddl_notify_retry_num{0};

namespace {
enum { RETRY_SLEEP_US = 100000 };
}  // namespace

void ddl_notify(int32_t db, int32_t obj_id, int32_t action, int32_t arg, LMVar* value) {
    // Refused before anything is sent: a value the 16-bit length cannot
    // carry would otherwise fail every attempt of the loop below.
    check_notice_value(value);
    for (;;) {
        if (own_active_master()) {
            sys_ddl_notify((uint16_t)my_node_id, db, obj_id, action, arg, value);
            return;
        }
        int32_t m = key_master(db, obj_id);
        try {
            rfc_ddl_notify((uint16_t)m, db, obj_id, action, arg, value);
            return;
        } catch (const LMEx1&) {
            // A master that is gone (1125) is asked again until the
            // node-death recovery stands it down and its partner serves;
            // any other answer is the master's and is final.
            Thd* t = curr_thd();
            if (t && t->err_index != ERR_CLU_NODE_LOST) throw;
        }
        ddl_notify_retry_num.fetch_add(1, std::memory_order_relaxed);
        usleep(RETRY_SLEEP_US);
    }
}

