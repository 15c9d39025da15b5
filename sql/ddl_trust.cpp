// ALTER CONNECT POLICY (ddl_trust.h). The statement's node checks the
// range, the texts, the right and the database before anything is sent;
// the change itself is alter_conn_policy's (session/trust.h), here or on
// the named nodes through the multi-node call (cluster/rmc.h).
#include "sql/ddl_trust.h"

#include <strings.h>

#include "catalog/auth.h"
#include "catalog/database.h"
#include "cluster/rmc.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/trust.h"
#include "sql/raw_nodes.h"

namespace {

enum {
    E_TRUST_IP = 1039,  // Trust IP格式错误
    ACTION_CONN_POLICY = 46,
    SYSTEM_DB = 1,
};

}  // namespace

void ddl_alter_connect_policy(ConnectPolicyStmt* s) {
    Thd* t = curr_thd();
    uint32_t low = 0, high = 0;
    if (!s->drop_all && !parse_ip_addrs(s->address, s->target, &low, &high)) lm_raise(3, E_TRUST_IP);
    if ((s->db && !s->db[0]) || (s->user && !s->user[0])) lm_raise(3, E_TRUST_IP);
    if (!sys_check_auth || !sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 0, ACTION_CONN_POLICY))
        lm_raise(3, ERR_NO_AUTH);
    if (s->db && strcasecmp(s->db, "everydb") != 0) {
        DBInfo info{};
        if (!get_db_info(s->db, info) || info.db_id <= 0) lm_raise(3, ERR_DB_NO_EXIST, s->db);  // 数据库%s不存在
        if (t->db_id != SYSTEM_DB && t->db_id != info.db_id) lm_raise(3, ERR_NO_AUTH);
    } else if (t->db_id != SYSTEM_DB) {
        lm_raise(3, ERR_NEED_SYS_DB);  // 当前操作必须在系统库中进行
    }
    if (s->node == 0) {
        alter_conn_policy(low, high, s->user, s->db, s->action, s->mode, s->drop_all != 0);
        return;
    }
    // ON ALL NODE is node 0 of the call: every alive node, this one too.
    rmc_alter_conn_policy(low, high, s->user, s->db, s->action, s->mode, s->drop_all != 0, s->node < 0 ? 0 : s->node);
}
