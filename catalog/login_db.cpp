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
#include "charset/charset.h"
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

// Who the session and its thread are: what a switch changes before its
// logon triggers have passed.
struct Identity {
    char login_name[128];
    char user_name[128];
    int32_t user_id, curr_user_id, schema_id, db_id;
    CharSet* db_charset;
    int32_t thd_schema, thd_user;
};

Identity identity_of(DBC* dbc, Thd* t) {
    Identity id{};
    snprintf(id.login_name, sizeof id.login_name, "%s", dbc->login_user_name);
    snprintf(id.user_name, sizeof id.user_name, "%s", dbc->user_name);
    id.user_id = dbc->user_id;
    id.curr_user_id = dbc->curr_user_id;
    id.schema_id = dbc->schema_id;
    id.db_id = dbc->db_id;
    id.db_charset = dbc->db_charset;
    id.thd_schema = t->schema_id;
    id.thd_user = t->user_id;
    return id;
}

void set_identity(DBC* dbc, Thd* t, const Identity& id) {
    snprintf(dbc->login_user_name, sizeof dbc->login_user_name, "%s", id.login_name);
    snprintf(dbc->user_name, sizeof dbc->user_name, "%s", id.user_name);
    // The label and encryptor are those of the user in the database (a
    // user holds a label per database, or none), read under the list mutex
    // as at login: a label change told to the user's sessions meanwhile is
    // never overwritten by the older value.
    {
        NetGuard g(&net_mutex[dbc->thread_no]);
        dbc->user_id = id.user_id;
        dbc->curr_user_id = id.curr_user_id;
        dbc->schema_id = id.schema_id;
        dbc->db_charset = id.db_charset;
        dbc->db_id = id.db_id;
        dbc->policy = cache_get_usr_policy(id.db_id, id.user_name);
        dbc->encry_id = cache_get_usr_encry_id(id.db_id, id.user_name);
    }
    bind_thd_db(id.db_id);
    t->schema_id = id.thd_schema;
    t->user_id = id.thd_user;
}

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

    // The new login's identity, then the logon triggers of its database run
    // as they do at a login. A trigger that refuses it gives everything back
    // (the session stays the old login, whatever the caller does with the
    // error), as does any other error before the switch is kept.
    Identity old = identity_of(dbc, t);
    char new_name[128];
    snprintf(new_name, sizeof new_name, "%s", name);
    try {
        Identity now = old;
        snprintf(now.login_name, sizeof now.login_name, "%s", new_name);
        snprintf(now.user_name, sizeof now.user_name, "%s", new_name);
        now.user_id = now.curr_user_id = now.schema_id = uid;
        now.db_charset = info.charset;
        now.db_id = info.db_id;
        now.thd_schema = now.thd_user = uid;
        set_identity(dbc, t, now);
        if (!logon_triggers_pass(dbc)) lm_raise0();
    } catch (const LMEx&) {
        ErrSlot err;
        clear_thd_error();
        set_identity(dbc, t, old);
        try {
            if (quota.slot[QUOTA_SESSION] > 0) dec_session_num(info.db_id, new_name);
        } catch (const LMEx&) {
            clear_thd_error();
        }
        err.restore();
        lm_raise0();
    }
    if (dbc->quota.slot[QUOTA_SESSION] > 0) dec_session_num(old.db_id, old.login_name);
    memset(dbc->password, 0, sizeof dbc->password);
    memcpy(dbc->password, digest.d, PASS_DIGEST_LEN);
    dbc->quota = quota;
    dbc->user_attr = attr;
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
