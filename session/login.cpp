// The login handshake, run by the receive thread that owns the connection
// under its list mutex. A packet is either an encryption marker ("~ssl~",
// "~tls~", "~tlcp~") or the login text; the login answers "K" (versions above
// 300: "N", four zero bytes, "K"), refuses with an "F" message, or closes the
// connection without a word. When the database may have logon triggers,
// the login's end (the triggers and the reply) is handed to the session's
// own task (finish_logon): a trigger may wait or loop, and this thread
// serves every session of its list. Only a per-database state is read here
// (logon_triggers_due), never the catalogue.
#define LM_CALL_UP  // seams of upper layers are weak here (runtime/seam.h)
#include "session/login.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "catalog/auth.h"
#include "catalog/database.h"
#include "catalog/cata_obj.h"
#include "charset/charset.h"
#include "charset/hash.h"
#include "memory/memctx.h"
#include "procedural/trigger.h"
#include "runtime/big_endian.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/task.h"
#include "runtime/thd.h"
#include "session/dbc.h"
#include "session/manager.h"
#include "session/net_int.h"
#include "session/tls_env.h"
#include "session/trust.h"
#include "session/vars.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/mpi.h"
#include "sources/crypto/turing.h"
#include "transaction/lock.h"
#include "transaction/trans.h"
#include "types/datetime/timezone.h"

void ip_text(int64_t ip, char* out) {
    uint32_t v = (uint32_t)ip;
    snprintf(out, 16, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// ---- the login text -------------------------------------------------------

static bool is_on(const char* v) { return v && (!strcasecmp(v, "TRUE") || !strcasecmp(v, "ON")); }

static int32_t read_int(const char* v) {
    if (!v) return 0;
    while (*v == ' ') v++;
    bool neg = *v == '-';
    if (neg) v++;
    int64_t n = 0;
    while (*v >= '0' && *v <= '9' && n < 0x7FFFFFFF) n = n * 10 + (*v++ - '0');
    return (int32_t)(neg ? -n : n);
}

static void upper_ascii(char* s) {
    for (; s && *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
}

static int32_t compat_code(const char* v) {
    if (!v) return 0;
    if (!strcasecmp(v, "ORACLE")) return 1;
    if (!strcasecmp(v, "MYSQL")) return 2;
    if (!strcasecmp(v, "POSTGRESQL")) return 3;
    return 0;
}

static void login_defaults(SessionParam* sp) {
    memset(sp, 0, sizeof *sp);
    sp->version = 100;
    sp->charset = def_charset;
    snprintf(sp->time_format, sizeof sp->time_format, "%s", def_timefmt ? def_timefmt : "");
    sp->optimizer_mode = def_optimize_mode;
    sp->optimizer_level = def_optimize_level;
    sp->auto_commit = def_auto_commit;
    sp->strict_commit = strictly_commit;
    sp->empty_str_as_null = def_empty_str_as_null;
    sp->compatible_mode = compat_code(def_compatible_mode);
    sp->identity_mode = def_identity_mode;
}

void split_login(char* text, int length, SessionParam* sp) {
    login_defaults(sp);
    int len = (int)strnlen(text, (size_t)length);
    text[len] = 0;
    char* p = text;
    char* first = len > 15 ? get_next_word(&p) : nullptr;
    if (first && (!strcasecmp(first, "LOGIN") || !strcasecmp(first, "HELLO"))) {
        for (;;) {
            char* key = get_next_word(&p);
            if (!key) break;
            char* v = get_next_word(&p);
            switch (get_session_var_token(key)) {
            case 1: sp->database = v; break;
            case 2: sp->user = v; break;
            case 3: sp->password = v; break;
            case 4: sp->encryptor = v; break;
            case 5: sp->charset = v; break;
            case 6: sp->time_zone = v; break;
            case 8: sp->iso_level = v; break;
            case 9: sp->lock_timeout = read_int(v); break;
            case 10: sp->auto_commit = is_on(v); break;
            case 11: sp->strict_commit = is_on(v); break;
            case 12: sp->version = read_int(v); break;
            case 14: sp->result_as_char = v && !strcasecmp(v, "CHAR"); break;
            case 15: sp->language = 0; break;
            case 16: sp->return_rowid = is_on(v); break;
            case 17: sp->return_schema = is_on(v); break;
            case 18: sp->return_cursor_id = is_on(v); break;
            case 19: sp->lob_ret = is_on(v) || (v && !strcasecmp(v, "DESCRIPTOR")); break;
            case 20: sp->empty_str_as_null = is_on(v); break;
            case 21: sp->optimizer_mode = v ? parse_opti_mode(v) : 0; break;
            case 22: sp->compatible_mode = compat_code(v); break;
            case 25: sp->schema = v; break;
            case 29: sp->disable_binlog = is_on(v); break;
            case 30:
                sp->identity_mode = !v ? 0 : !strcasecmp(v, "NULL_AS_AUTO_INCREMENT") ? 1
                                         : !strcasecmp(v, "ZERO_AS_AUTO_INCREMENT") ? 2 : 0;
                break;
            case 31: sp->app_name = v; break;
            case 32: sp->keyword_filter = v; break;
            default: break;  // TIME_FORMAT and the keys a login does not set
            }
            if (!v) break;
        }
    }
    // Values that point into the text may be upper-cased in place; the
    // default character set is the configuration's own text and stays.
    if (sp->charset && sp->charset != def_charset) upper_ascii(sp->charset);
    upper_ascii(sp->time_zone);
    upper_ascii(sp->iso_level);
    if (!cata_case_sensitive) upper_ascii(sp->user);
    if (!sp->charset || !load_charset(sp->charset)) {
        memset(sp, 0, sizeof *sp);  // an unknown character set: an empty block (version 0)
    }
}

// ---- credentials ----------------------------------------------------------

// A login whose catalog reads would need a store held on another node (the
// remote scans are not built) is refused with that error, "not supported",
// never answered as an unknown user or database: set by the checks of this
// thread's login when their error is ERR_NO_SUPPORT.
static thread_local ErrSlot* login_unsupported;
static thread_local ErrSlot login_unsupported_err;

static void note_unsupported_read() {
    Thd* t = curr_thd();
    if (!t || t->err_index != ERR_NO_SUPPORT || login_unsupported) return;
    login_unsupported_err = ErrSlot();
    login_unsupported = &login_unsupported_err;
}

int check_login(int32_t db_id, const char* user, const char* password, int64_t ip, uint8_t* user_attr,
                QuotaCtl* quota) {
    if (!password || !*password) return 0;
    uint8_t digest[PASS_DIGEST_LEN];
    pass_digest(password, digest);
    int uid = check_login_digest(db_id, user, digest, ip, user_attr, quota);
    explicit_bzero(digest, sizeof digest);
    return uid;
}

int check_login_digest(int32_t db_id, const char* user, const uint8_t* digest, int64_t ip, uint8_t* user_attr,
                       QuotaCtl* quota) {
    if (db_id == 0 || !user || !*user || !digest) return 0;
    int32_t uid = 0;
    try {
        if (!sys_check_login_digest(db_id, user, digest, ip, &uid, user_attr, quota)) uid = 0;
        if (uid > 0 && quota->slot[QUOTA_SESSION] > 0 && !check_session_quota(db_id, user))
            uid = 0;
    } catch (const LMEx&) {
        reg_sys_trace("LOGIN", "login check exception");
        note_unsupported_read();
        uid = 0;
    }
    clear_thd_error();
    return uid > 0 ? uid : 0;
}

// ---- encryption -----------------------------------------------------------

void rsa_decrypt(DBC* dbc, char* data, int length) {
    for (int off = 0; off < length; off += 32) {
        int n = length - off < 32 ? length - off : 32;
        uint8_t blk[32] = {};
        memcpy(blk, data + off, (size_t)n);
        DIGIT_T x[8], y[8];
        for (int i = 0; i < 8; i++)
            x[i] = (DIGIT_T)blk[4 * i] | (DIGIT_T)blk[4 * i + 1] << 8 | (DIGIT_T)blk[4 * i + 2] << 16 |
                   (DIGIT_T)blk[4 * i + 3] << 24;
        mpModExp(y, x, dbc->rsa_d, dbc->rsa_n, 8);
        for (int i = 0; i < 8; i++)
            for (int b = 0; b < 4; b++) blk[4 * i + b] = (uint8_t)(y[i] >> (8 * b));
        memcpy(data + off, blk, (size_t)n);
        // The first block is the session key, the others the login text.
        explicit_bzero(blk, sizeof blk);
        explicit_bzero(y, sizeof y);
    }
}

static void unlink_release(DBC* dbc, bool locked, bool logged) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    if (locked) unlink_dbc_locked(dbc);
    else {
        NetGuard g(&net_mutex[dbc->thread_no]);
        unlink_dbc_locked(dbc);
    }
    if (logged) delete_tcp_dbc(tcp);
    else free_tcp_dbc(tcp);
}

int do_handshake_crypto_ssl(DBC* dbc, void* context, int kind) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    if (!lm_ssl.ssl_new || !context) {
        reg_sys_trace("SSL_NET_ERR", "No valid crypto SSL implementation");
        unlink_release(dbc, true, false);
        return 0;
    }
    if (!tcp_write_all(tcp, "K", 1)) {
        unlink_release(dbc, true, false);
        return 0;
    }
    CryptoConn* c = lm_ssl.ssl_new((CryptoCtx*)context);
    const char* why = nullptr;
    if (!c) why = "Construct SSL structure failed";
    else if (lm_ssl.ssl_set_fd(c, tcp->sock) != 0) why = "Bind socket with SSL structure failed";
    else if (lm_ssl.ssl_accept(c) != 0) why = "Accept SSL connection failed";
    if (why) {
        if (c) lm_ssl.ssl_free(c);
        reg_sys_trace("SSL_NET_ERR", "%s", why);
        unlink_release(dbc, true, false);
        return 0;
    }
    dbc->ssl = c;
    dbc->crypt_kind = kind;
    return 1;
}

// "~ssl~": a fresh key pair, the public exponent and the modulus on the socket.
static int start_rsa(DBC* dbc, bool locked) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    DIGIT_T n[8], e[8], d[8];
    int rc = GenerateRSAKeys(n, e, d, 5);
    memcpy(dbc->rsa_d, d, 32);
    memcpy(dbc->rsa_n, n, 32);
    explicit_bzero(d, sizeof d);
    if (rc != 0) {
        unlink_release(dbc, locked, false);
        return 0;
    }
    uint8_t msg[64];
    for (int i = 0; i < 8; i++)
        for (int b = 0; b < 4; b++) {
            msg[4 * i + b] = (uint8_t)(e[i] >> (8 * b));
            msg[32 + 4 * i + b] = (uint8_t)(n[i] >> (8 * b));
        }
    if (!tcp_write_all(tcp, msg, 32) || !tcp_write_all(tcp, msg + 32, 32)) {
        unlink_release(dbc, locked, false);
        return 0;
    }
    dbc->crypt_kind = CRYPT_RSA;
    return 0;
}

// The refusal message through the connection's own write path.
static void refuse(DBC* dbc, const char* text) {
    char msg[300];
    uint32_t n = (uint32_t)strnlen(text, sizeof msg - 5);
    msg[0] = 'F';
    put_be32(msg + 1, n);
    memcpy(msg + 5, text, n);
    try {
        dbc->send(dbc, msg, (int)(5 + n));
        dbc->flush(dbc);
    } catch (const LMEx&) {
        clear_thd_error();
    }
}

static bool is_marker(const char* b, int len, const char* m) {
    return len == (int)strlen(m) && !strncasecmp(b, m, (size_t)len);
}

static bool accepted_version(int v) { return v == 100 || v == 200 || v == 201 || v == 301 || v == 302 || v == 303; }

// The password's digest, the first step of its stored verifier: a database
// switch checks it against the target database's verifier.
static void digest_password(DBC* dbc, const char* pw) {
    memset(dbc->password, 0, sizeof dbc->password);
    if (pw) str_md5(pw, strlen(pw), dbc->password);
}

static void wipe(char* s) {
    if (s) memset(s, 0, strlen(s));
}

// Drops a connection whose handshake step came short or out of order; the
// record goes back with nothing of its keys (free_tcp_dbc wipes them).
static int bad_handshake(DBC* dbc, bool locked) {
    char addr[16];
    ip_text(((TcpDBC*)dbc)->peer_ip, addr);
    reg_sys_trace("TCP_NET_ERR", "Login in with incorrected data format (IP=%s)", addr);
    unlink_release(dbc, locked, false);
    return 0;
}

// The login text of the RSA-enciphered packet: the session key of its first
// block keys both streams, the 30-byte pieces of the others are joined.
static int rsa_login_text(DBC* dbc, char* bytes, int length, char* joined) {
    rsa_decrypt(dbc, bytes, length);
    // The private key has served its one use.
    explicit_bzero(dbc->rsa_d, sizeof dbc->rsa_d);
    init_turing_key(dbc, (const uint8_t*)bytes, 32);
    int text_len = 0;
    for (int off = 32; off < length; off += 32) {
        int n = length - off < 30 ? length - off : 30;
        memcpy(joined + text_len, bytes + off, (size_t)n);
        text_len += n;
    }
    joined[text_len] = 0;
    explicit_bzero(bytes, (size_t)length);
    return text_len;
}

// Wipes the deciphered login text (it holds the password) on every way out.
struct WipeOnExit {
    char* p;
    size_t n;
    ~WipeOnExit() { explicit_bzero(p, n); }
};

static void send_login_ok(DBC* dbc) {
    static const char ok_new[6] = {'N', 0, 0, 0, 0, 'K'};
    if (dbc->version > 300) dbc->send(dbc, ok_new, 6);
    else dbc->send(dbc, "K", 1);
    dbc->flush(dbc);
}

namespace {

enum { ACTION_DBA = 45 };  // the DBA right of the database

// While a login's triggers run, its client hears nothing: the reply comes
// first, and a line, a loop count or a row sent before it would read as a
// refusal. What they would send is dropped; they read nothing.
int mute_send(DBC*, const void*, int len) { return len; }
int mute_flush(DBC*) { return 0; }
int mute_read(DBC*, void*, int) { return -1; }
int mute_test_in(DBC*) { return 0; }

struct MuteClient {
    DBC* d;
    DbcSendFn send;
    DbcFlushFn flush;
    DbcReadFn read;
    DbcTestFn test_in;
    explicit MuteClient(DBC* dbc) : d(dbc), send(dbc->send), flush(dbc->flush), read(dbc->read), test_in(dbc->test_in) {
        d->send = mute_send;
        d->flush = mute_flush;
        d->read = mute_read;
        d->test_in = mute_test_in;
    }
    ~MuteClient() {
        d->send = send;
        d->flush = flush;
        d->read = read;
        d->test_in = test_in;
    }
    MuteClient(const MuteClient&) = delete;
    MuteClient& operator=(const MuteClient&) = delete;
};

bool is_db_admin(DBC* dbc) {
    if (dbc->user_id == SYSDBA_ID) return true;
    try {
        return sys_check_auth && sys_check_auth(dbc->db_id, dbc->user_id, 0, 0, 0, 0, ACTION_DBA);
    } catch (const LMEx&) {
        clear_thd_error();
        return false;
    }
}

}  // namespace

bool logon_triggers_pass(DBC* dbc) {
    // Harmless where absent: a program without the procedural layer has no
    // trigger to run.
    if (!run_logon_trigger || !logon_triggers_due || !logon_triggers_due(dbc->db_id)) return true;
    // The triggers' statements wait for locks at most the login time-out,
    // whatever the session's lock time-out (0: for ever) says, and all their
    // waits together end by it: a row another session holds must not keep
    // the login, nor its worker thread, without end. Running out is a
    // failure like any other. (The server's own unlimited waits are left
    // alone, as in every statement.)
    struct Deadline {
        Thd* t = curr_thd();
        int32_t wait_ms = t->lock_wait_ms;
        int64_t was;
        Deadline() : was(set_lock_deadline(lock_clock_ms() + (int64_t)login_timeout * 1000)) {
            int32_t cap = login_timeout * 1000;
            if (t->lock_wait_ms == 0 || t->lock_wait_ms > cap) t->lock_wait_ms = cap;  // not NOWAIT (< 0)
        }
        ~Deadline() {
            t->lock_wait_ms = wait_ms;
            set_lock_deadline(was);
        }
    };
    try {
        {
            Deadline dl;
            run_logon_trigger(dbc->db_id);
        }
        return true;
    } catch (const LMEx& e) {
        ErrSlot err;
        clear_thd_error();
        // The administrator is let in whatever the error (a lock time-out
        // or deadlock, a damaged block, a missing store, an overflow), so
        // that the trigger can be mended; a kill or a lost connection ends
        // the login of anyone.
        Thd* thd = curr_thd();
        bool ended = e.level >= 8 || err.index == ERR_ABORT || thd->kill_code || dbc->close_req == CLOSE_REQ ||
                     !dbc->alive;
        bool admin = !ended && is_db_admin(dbc);
        char text[ERR_TEXT_MAX + 300];
        snprintf(text, sizeof text, "logon trigger failed for user %s of database %d: [E%d] %s; %s", dbc->user_name,
                 dbc->db_id, err.code, err.text, admin ? "the administrator is let in" : "the login is refused");
        try {
            reg_err_log(3, err.index, err.code, text);
        } catch (const LMEx&) {
            clear_thd_error();
        }
        if (admin) return true;
        err.restore();
        return false;
    }
}

bool finish_logon(DBC* dbc) {
    Thd* thd = curr_thd();
    dbc->logon_pending = 0;
    bool pass;
    {
        MuteClient mute(dbc);
        pass = logon_triggers_pass(dbc);
    }
    audit_login(dbc->db_id, dbc->login_user_name, dbc->user_id, pass,
                dbc->conn_type == CONN_TCP ? (uint32_t)((TcpDBC*)dbc)->peer_ip : 0);
    // The thread gives the session's transaction up: a released session
    // must not stay the thread's current transaction.
    if (thd->own_trans) bind_trans_thd(thd, thd->own_trans);
    else unbind_trans_thd(thd);
    clear_thd_error();
    // A session killed meanwhile is not answered either.
    if (!pass || dbc->close_req == CLOSE_REQ) return false;
    try {
        send_login_ok(dbc);
    } catch (const LMEx&) {
        clear_thd_error();
        return false;
    }
    if (!dbc->alive) return false;
    dbc->set_state(dbc, DBC_IDLE);
    return true;
}

int build_tcp_dbc(DBC* dbc, char* bytes, int length, bool locked) {
    TcpDBC* tcp = (TcpDBC*)dbc;
    bool ssl = is_marker(bytes, length, "~ssl~"), tls = is_marker(bytes, length, "~tls~"),
         tlcp = is_marker(bytes, length, "~tlcp~");
    // The encryption is chosen once: a second marker would leave the record
    // between two kinds (a provider connection with a plain stream, or a
    // private key with TLS).
    if ((ssl || tls || tlcp) && dbc->crypt_kind != CRYPT_NONE) return bad_handshake(dbc, locked);
    if (ssl) return start_rsa(dbc, locked);
    if (tls) return do_handshake_crypto_ssl(dbc, tls_ctx, CRYPT_TLS);
    if (tlcp) return do_handshake_crypto_ssl(dbc, tlcp_ctx, CRYPT_TLCP);
    char* text = bytes;
    int text_len = length;
    char joined[1024];
    WipeOnExit wipe_joined{joined, sizeof joined};
    if (dbc->crypt_kind == CRYPT_RSA) {
        // One key block and at least part of a text block; the streams are
        // keyed only from a packet that carries both.
        if (length < 40 || dbc->turing_in) return bad_handshake(dbc, locked);
        try {
            text_len = rsa_login_text(dbc, bytes, length, joined);
        } catch (const LMEx&) {
            clear_thd_error();
            explicit_bzero(bytes, (size_t)length);
            unlink_release(dbc, locked, false);
            return 0;
        }
        text = joined;
    }
    dbc->state = DBC_LOGGING;
    SessionParam sp;
    split_login(text, text_len, &sp);
    char addr[16];
    ip_text(tcp->peer_ip, addr);
    int ok = 0;
    if (!accepted_version(sp.version)) {
        reg_sys_trace("LOGIN", "Unsupported protocol (VERSION=%d IP=%s User=%s)", sp.version, addr,
                      sp.user ? sp.user : "");
        refuse(dbc, "Unsupported protocol");
        unlink_release(dbc, locked, false);
        goto done;
    }
    if (!sp.database) sp.database = (char*)"SYSTEM";
    if (!sp.user || !sp.password || !check_trust(sp.database, sp.user, tcp->peer_ip) ||
        strlen(sp.database) > 127 || strlen(sp.user) > 127 || strlen(sp.password) > 127) {
        if (sp.user && sp.password && !check_trust(sp.database, sp.user, tcp->peer_ip))
            reg_sys_trace("LOGIN", "Trust check failed (IP=%s User=%s DB=%s).", addr, sp.user, sp.database);
        unlink_release(dbc, locked, true);
        goto done;
    }
    {
        snprintf(dbc->login_user_name, sizeof dbc->login_user_name, "%s", sp.user);
        snprintf(dbc->user_name, sizeof dbc->user_name, "%s", sp.user);
        digest_password(dbc, sp.password);
        DBInfo info{};
        dbc->db_id = 0;
        login_unsupported = nullptr;
        try {
            if (get_db_info(sp.database, info) && info.db_online) {
                dbc->db_id = info.db_id;
                dbc->db_charset = info.charset;
            }
        } catch (const LMEx&) {
            note_unsupported_read();
            clear_thd_error();
            dbc->db_id = 0;
        }
        int uid = 0;
        bool logon = false;
        if (dbc->db_id) {
            uid = check_login(dbc->db_id, sp.user, sp.password, tcp->peer_ip, &dbc->user_attr, &dbc->quota);
            // A login that runs logon triggers is audited once they passed
            // or refused it (finish_logon).
            logon = uid > 0 && logon_triggers_due && logon_triggers_due(dbc->db_id);
            if (!logon) audit_login(dbc->db_id, sp.user, uid, uid > 0, (uint32_t)tcp->peer_ip);
            if (uid < 1 && !login_unsupported) {
                if (trace_login)
                    reg_sys_trace("LOGIN", "Illegal login (IP=%s User=%s DB=%s).", addr, sp.user, sp.database);
                cache_add_forbid(tcp->peer_ip);
            }
        }
        wipe(sp.password);
        if (uid < 1) {
            char msg[ERR_TEXT_MAX + 40];
            if (login_unsupported) {
                reg_sys_trace("LOGIN", "Login needs catalog stores of another node (IP=%s User=%s DB=%s).", addr,
                              sp.user, sp.database);
                snprintf(msg, sizeof msg, "[E%d] %s", login_unsupported->code, login_unsupported->text);
                login_unsupported = nullptr;
            } else if (!dbc->db_id) {
                reg_sys_trace("LOGIN", "Open database failed (IP=%s User=%s DB=%s).", addr, sp.user, sp.database);
                snprintf(msg, sizeof msg, "Cann't open database:%s", sp.database);
            } else {
                snprintf(msg, sizeof msg, "Illegal user.");
            }
            refuse(dbc, msg);
            unlink_release(dbc, locked, false);
            goto done;
        }
        dbc->user_id = dbc->curr_user_id = dbc->schema_id = uid;
        dbc->logged_in = 1;
        if (tcp->kept_slot && uid != SYSSSO_ID && uid != SYSAUDITOR_ID && !is_db_admin(dbc)) {
            // One of the last slots, kept for the administrators: another
            // login would leave them none. Released as logged in, so the
            // user's session count taken by the check is given back.
            reg_sys_trace("LOGIN", "Slot kept for the administrators (IP=%s User=%s DB=%s).", addr, sp.user,
                          sp.database);
            refuse(dbc, "Connect exceeding");
            unlink_release(dbc, locked, true);
            goto done;
        }
        try {
            dbc->login_time = sys_time;
            snprintf(dbc->charset_name, sizeof dbc->charset_name, "%s", sp.charset);
            if (sp.time_zone && check_timez(sp.time_zone))
                snprintf(dbc->time_zone, sizeof dbc->time_zone, "%s", sp.time_zone);
            memcpy(dbc->time_format, sp.time_format, sizeof dbc->time_format);
            int iso = 1;
            if (!sp.iso_level) iso = def_iso_level;
            else if (!strcmp(sp.iso_level, "READ COMMITTED")) iso = 1;
            else if (!strcmp(sp.iso_level, "REPEATABLE READ")) iso = 2;
            else if (!strcmp(sp.iso_level, "SERIALIZABLE")) iso = 3;
            dbc->iso_level = iso;
            if (dbc->trans) dbc->trans->iso_level = (uint32_t)iso;
            // The user's label and encryptor go with the session: reads are
            // filtered and written rows labelled with them from the first
            // statement on.
            {
                // Read under the list mutex (held already when locked): a
                // label change reaches the cache before the sessions, so a
                // change told to the user's sessions meanwhile is never
                // overwritten by the older value.
                if (!locked) pthread_mutex_lock(&net_mutex[dbc->thread_no]);
                dbc->policy = cache_get_usr_policy(dbc->db_id, dbc->user_name);
                dbc->encry_id = cache_get_usr_encry_id(dbc->db_id, dbc->user_name);
                if (!locked) pthread_mutex_unlock(&net_mutex[dbc->thread_no]);
            }
            dbc->lock_timeout = sp.lock_timeout;
            dbc->version = sp.version;
            dbc->language = sp.language;
            dbc->optimizer_mode = sp.optimizer_mode;
            dbc->optimizer_level = sp.optimizer_level;
            dbc->result_as_char = sp.result_as_char;
            dbc->return_rowid = sp.return_rowid;
            dbc->return_schema = sp.return_schema;
            dbc->return_cursor_id = sp.return_cursor_id;
            dbc->lob_ret = sp.lob_ret;
            dbc->auto_commit = sp.auto_commit;
            dbc->strict_commit = sp.strict_commit;
            dbc->empty_str_as_null = sp.empty_str_as_null;
            dbc->disable_binlog = sp.disable_binlog;
            dbc->compatible_mode = sp.compatible_mode;
            dbc->identity_mode = sp.identity_mode;
            if (sp.app_name) snprintf(dbc->app_name, sizeof dbc->app_name, "%s", sp.app_name);
            if (sp.keyword_filter) {
                size_t n = strlen(sp.keyword_filter);
                dbc->keyword_filter = (char*)mc_alloc(dbc->mem, (uint32_t)n + 3);
                snprintf(dbc->keyword_filter, n + 3, ",%s,", sp.keyword_filter);
            }
            dbc->client_charset = load_charset(dbc->charset_name);
            if (logon) {
                // The session's task runs the triggers and answers: the
                // record is the task's from here on.
                dbc->logon_pending = 1;
                __atomic_store_n(&dbc->answered, (uint8_t)0, __ATOMIC_RELEASE);
                __atomic_store_n(&dbc->state, (uint8_t)DBC_BUSY, __ATOMIC_RELEASE);
                if (net_trans_enabled() || (dbc->trans && dbc->trans->active))
                    add_task(TASK_CLIENT_REQ, dbc, 1, (unsigned)dbc->thread_no);
                else
                    pending_task(TASK_CLIENT_REQ, dbc, [] { return !net_trans_enabled(); });
                ok = 1;
                goto done;
            }
            dbc->state = DBC_IDLE;
            send_login_ok(dbc);
            ok = 1;
        } catch (const LMEx&) {
            clear_thd_error();
            if (dbc->alive) {
                unlink_release(dbc, locked, false);
                goto done;
            }
        }
        if (!dbc->alive) {
            unlink_release(dbc, locked, true);
            ok = 0;
        }
    }
done:
    if (Thd* t = curr_thd()) {
        if (t->curr_trans && trans_mgr_ready) {
            try {
                free_trans_locks(t->curr_trans);
            } catch (const LMEx&) {
                clear_thd_error();
            }
        }
    }
    return ok;
}
