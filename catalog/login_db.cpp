// The switch of a logged-in session to another database (USE db [USER=u]
// PASSWORD='p'), and its statement.
//
// A clear password is never kept: a statement without one is checked with
// the digest the session kept of its own login password, against the
// target database's verifier of the session's own login name. Nothing of the
// session or the thread changes before the check has accepted the login, so
// a refusal leaves both as they were.
//
// Session quota: the session was counted against its login user when that
// user has a quota (the quota block's slot says so); the new login counts
// itself in the check. Once the new login is accepted the previous count is
// given back, and the session's login name, digest and quota block become
// the new login's, so that the release of the session gives back the count
// that was taken last.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/bootstrap.h"
#include "catalog/login_db.h"
#include "catalog/database.h"
#include "catalog/temp_table.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/login.h"
#include "session/net_int.h"
#include "sql/cursor.h"
#include "sql/prepare.h"
#include "sql/raw_nodes.h"
#include "transaction/trans.h"

namespace {

struct WipeDigest {
    uint8_t d[PASS_DIGEST_LEN];
    ~WipeDigest() { explicit_bzero(d, sizeof d); }
};

bool xlist_has(const XList* l) { return l->next && l->next != l; }

}  // namespace

void login_database(const char* db_name, const char* user, const char* password) {
    Thd* t = curr_thd();
    DBC* dbc = t->dbc;
    DBInfo info{};
    if (!db_name || !get_db_info(db_name, info) || !info.db_online) lm_raise(3, OPEN_DB_ERR, db_name ? db_name : "");
    if (!dbc || !dbc->logged_in) lm_raise(3, LOGIN_CHK_ERR);
    // A user name counts only with its own password; otherwise the session
    // logs in again as itself.
    const char* name = user && password ? user : dbc->login_user_name;
    WipeDigest digest;
    if (password)
        pass_digest(password, digest.d);
    else
        memcpy(digest.d, dbc->password, PASS_DIGEST_LEN);
    int64_t ip = dbc->conn_type == CONN_TCP ? ((TcpDBC*)dbc)->peer_ip : 0;
    uint8_t attr = 0;
    QuotaCtl quota{};
    int uid = check_login_digest(info.db_id, name, digest.d, ip, &attr, &quota);
    if (uid <= 0) lm_raise(3, LOGIN_CHK_ERR);

    if (dbc->quota.slot[QUOTA_SESSION] > 0) dec_session_num(dbc->db_id, dbc->login_user_name);
    if (name != dbc->login_user_name) {
        snprintf(dbc->login_user_name, sizeof dbc->login_user_name, "%s", name);
        snprintf(dbc->user_name, sizeof dbc->user_name, "%s", name);
    }
    memset(dbc->password, 0, sizeof dbc->password);
    memcpy(dbc->password, digest.d, PASS_DIGEST_LEN);
    dbc->quota = quota;
    dbc->user_attr = attr;
    // The label and encryptor are those of the user in the database now
    // entered (a user holds a label per database, or none).
    // Read under the list mutex, as at login: a label change told to the
    // user's sessions meanwhile is never overwritten by the older value.
    {
        NetGuard g(&net_mutex[dbc->thread_no]);
        dbc->user_id = dbc->curr_user_id = dbc->schema_id = uid;
        dbc->db_charset = info.charset;
        dbc->db_id = info.db_id;
        dbc->policy = cache_get_usr_policy(info.db_id, name);
        dbc->encry_id = cache_get_usr_encry_id(info.db_id, name);
    }
    bind_thd_db(info.db_id);
    t->schema_id = uid;
    t->user_id = uid;
}

void run_login_stmt(LoginStmt* s) {
    Thd* t = curr_thd();
    // The switch commits the transaction a trigger body runs in.
    if (t->trig_depth > 0) lm_raise(3, ERR_TRIG_NO_DDL);  // 触发器中不能执行DDL或TCL语句
    DBC* dbc = t->dbc;
    if (!dbc) lm_raise(3, LOGIN_CHK_ERR);
    struct Wipe {
        char* p;
        ~Wipe() {
            if (p) explicit_bzero(p, strlen(p));
        }
    } wipe{s->password};
    TransCtl* ctl = t->curr_trans;
    // Temporary tables live with the session's transaction: it must end first.
    if (dbc->open_tables && ctl && ctl->active) lm_raise(3, ERR_SESS_1253);
    close_all_cursor(dbc);
    close_session_temp_tables(dbc);
    if (xlist_has(&dbc->prepares)) close_all_prepares(dbc);
    tx_model->commit_trans(t->curr_trans);
    tx_model->begin_trans(false);
    login_database(s->db, s->user, s->password);
    // The switch is committed; the next statement begins its own
    // transaction (one begun read-only here would refuse the next write).
    tx_model->commit_trans(t->curr_trans);
}
