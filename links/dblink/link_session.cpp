// The link session and result classes over the native link (LumoSession,
// LumoResult), and the one opener every user of a link calls.
//
// A native session logs in over "~ssl~" (the login text and every later
// byte enciphered), never with its password in clear. ODBC links (types 2
// to 9) are not part of this build: opening one refuses with 19067 before
// anything is sent.
//
// A result is read to its end only while its reply still has rows: after
// the end, or after an error reply that was read whole, GetNextRecord
// answers null without touching the connection (a read there would wait
// for bytes the server never sends).
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "charset/charset.h"
#include "links/db_link.h"
#include "links/dblink/link.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "sql/exec/client_cancel.h"
#include "types/string/strconv.h"

namespace {
enum {
    E_LINK_LOGIN = 1167,  // 远程数据库连接(%s)失败
    E_LINK_NO_DML = 1327, // DBLINK VOZA不支持DML操作
};
}  // namespace

namespace {

// While a call waits for the remote server, the client's cancel ends the
// wait: the link's connection is shut, so the read fails and raises
// ERR_ABORT at level 3 (the statement is undone, as at a cancel of a local
// wait), and the link session, opened for this statement alone, goes with
// it; over a TLS link too, whose read waits in slices between which the
// client's socket is looked at. The remote server cannot be handed the
// cancel itself: it reads no cancel from an enciphered stream, so its
// statement ends when it next reads or writes the closed connection. A wake-up that finds no cancel on
// the client's socket (a byte the session's next read takes, an enciphered
// client stream) sleeps 20 ms, the poll's own interval, before the wait
// looks again, so it never spins.
void end_wait_on_cancel(RDBC* r) {
    Thd* t = curr_thd();
    bool cancel = false;
    for (int i = 0; i < 64 && !cancel; i++) cancel = poll_client_cancel(t);
    if (!cancel) {
        usleep(20000);
        return;
    }
    if (r->sock > 0) shutdown(r->sock, SHUT_RDWR);
}

// Set for the length of one call on the thread of the client's request.
struct CancelForward {
    RDBC* r;
    int32_t fd;
    void (*wake)(RDBC*);
    explicit CancelForward(RDBC* c) : r(c), fd(c ? c->wake_fd : 0), wake(c ? c->on_wake : nullptr) {
        Thd* t = curr_thd();
        DBC* d = t ? t->dbc : nullptr;
        if (!r || !d || t->in_remote || d->conn_type != CONN_TCP || ((TcpDBC*)d)->sock <= 0) {
            r = nullptr;
            return;
        }
        r->wake_fd = ((TcpDBC*)d)->sock;
        r->on_wake = end_wait_on_cancel;
    }
    ~CancelForward() {
        if (!r) return;
        r->wake_fd = fd;
        r->on_wake = wake;
    }
    CancelForward(const CancelForward&) = delete;
    CancelForward& operator=(const CancelForward&) = delete;
};

}  // namespace

void LinkResult::operator delete(void* p) { mc_free(p); }
void LinkSession::operator delete(void* p) { mc_free(p); }

LumoSession::~LumoSession() {
    if (conn) dl_close(conn);
    conn = nullptr;
}

bool LumoSession::Login(const char* host, short port, const char* database, const char* user, const char* password,
                        const char* charset) {
    // With a CA file set the login goes over TLS and the remote server's
    // certificate must chain to that CA; else over "~ssl~". Neither sends
    // the password in clear.
    if (dblink_tls_ca && *dblink_tls_ca)
        conn = dl_login_tls(host, port, database, user, password, charset, nullptr, nullptr, 0, false, dblink_tls_ca);
    else
        conn = dl_login_ssl(host, port, database, user, password, charset, nullptr, nullptr, 0, false);
    return conn != nullptr;
}

bool LumoSession::Login(char*, char*, char*, const char*, int) { return true; }

LinkResult* LumoSession::DirectExcute(char* text) {
    if (!conn) return nullptr;
    Thd* t = curr_thd();
    const CharSet* to = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    int n = 0;
    char* conv = strconv(curr_mem(), &lm_charset_utf8_general_ci, to, text, 0, &n);
    DBLkResult* r;
    try {
        CancelForward watch(conn);
        r = dl_direct_execute(conn, conv);
    } catch (...) {
        mc_free(conv);
        throw;
    }
    mc_free(conv);
    return new (mc_alloc0(curr_mem(), sizeof(LumoResult))) LumoResult(r);
}

int LumoSession::ExecuteDml(char*) {
    lm_raise(3, E_LINK_NO_DML);
    return 0;
}

LumoResult::~LumoResult() {
    if (res) mc_free(res);
    res = nullptr;
}

Record* LumoResult::GetNextRecord() {
    if (!res || res->at_end || !res->ok || res->col_num <= 0) return nullptr;
    CancelForward watch(res->conn);
    return dl_next_record(res);
}

int LumoResult::GetFieldNumber() { return res ? res->col_num : 0; }
const char* LumoResult::GetColName(int i) { return res ? dl_get_col_name(res, i) : nullptr; }
const char* LumoResult::GetColTypeName(int i) { return res ? dl_get_col_type_name(res, i) : nullptr; }
int LumoResult::GetColPreciScale(int i) {
    if (!res || i < 0 || i >= res->col_num) return 0;
    return ((DBLkColumn*)res->columns[i + 1])->typmod;
}
int LumoResult::GetEffectNum() {
    if (!res) return 0;
    if (res->kind == DL_KIND_UPDATE) return res->update_count;
    if (res->kind == DL_KIND_DELETE) return res->delete_count;
    return 1;
}
int LumoResult::GetResultType() { return res ? res->kind : 0; }
const char* LumoResult::GetErrInfo() { return nullptr; }
bool LumoResult::ResultIsOk() { return res && res->ok; }
const char* LumoResult::remote_error() { return res && res->err_text ? res->err_text : nullptr; }

namespace {
char* dup_or_null(MemCtx* mem, const char* s) { return s ? mc_strdup(mem, s) : nullptr; }
}  // namespace

void copy_link_conf(MemCtx* mem, LinkConf* to, const LinkConf& from) {
    *to = from;
    to->link_name = dup_or_null(mem, from.link_name);
    to->host = dup_or_null(mem, from.host);
    to->rdb_name = dup_or_null(mem, from.rdb_name);
    to->user = dup_or_null(mem, from.user);
    to->connect = dup_or_null(mem, from.connect);
    to->sealed_pwd = nullptr;
    if (from.sealed_pwd && from.sealed_len > 0) {
        to->sealed_pwd = (uint8_t*)mc_alloc(mem, (uint32_t)from.sealed_len);
        memcpy(to->sealed_pwd, from.sealed_pwd, (size_t)from.sealed_len);
    }
}

LinkSession* open_link_session(const LinkConf& conf, const char* err_arg) {
    uint8_t key[LINK_KEY_LEN];
    char pwd[LINK_SEALED_MAX];
    bool have_key = link_key(key, false);
    int n = have_key ? link_unseal(key, conf.sealed_pwd, conf.sealed_len, pwd) : -1;
    memset(key, 0, sizeof key);
    // Sealed under another installation's key, or damaged: never a login
    // with garbage.
    if (n < 0) lm_raise(3, E_LINK_LOGIN, err_arg);
    Thd* t = curr_thd();
    const CharSet* cs = t && t->charset ? t->charset : &lm_charset_utf8_general_ci;
    LinkSession* s;
    if (conf.type == DBLINK_NATIVE) s = new (mc_alloc0(curr_mem(), sizeof(LumoSession))) LumoSession();
    else s = new (mc_alloc0(curr_mem(), sizeof(FDBSession))) FDBSession();
    bool ok;
    try {
        if (conf.type == DBLINK_NATIVE)
            ok = s->Login(conf.host ? conf.host : "", (short)conf.port, conf.rdb_name ? conf.rdb_name : "",
                          conf.user ? conf.user : "", pwd, cs->collate_name);
        else
            ok = s->Login(conf.connect ? conf.connect : (char*)"", conf.user ? conf.user : (char*)"", pwd,
                          cs->collate_name, conf.type);
    } catch (...) {
        memset(pwd, 0, sizeof pwd);
        delete s;
        throw;
    }
    memset(pwd, 0, sizeof pwd);
    if (!ok) {
        delete s;
        lm_raise(3, E_LINK_LOGIN, err_arg);
    }
    return s;
}
