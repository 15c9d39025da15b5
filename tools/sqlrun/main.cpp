// sqlrun: a small command-line SQL runner over the client library (test
// tooling). It logs in (plain, "~ssl~" or "~tls~"), sends each statement of
// its arguments or of its standard input as one request, and prints each
// result as an aligned table with its row count, each row count of a change,
// and each error with its code and text.
//
//   sqlrun [-h host] [-p port] [-u user] [-d database] [-c charset]
//          [-e plain|~ssl~|~tls~] [--ca file | --no-verify] [-k KEY=VALUE]...
//          [-x] [statement ...]
//
// The password comes from LUMO_PASSWORD (or -w, which other users of the
// machine can see in the process list). Host, port, user and database also
// come from LUMO_HOST, LUMO_PORT, LUMO_USER and LUMO_DATABASE. A "~tls~"
// login checks the server's certificate against --ca (or LUMO_TLS_CA);
// --no-verify skips the check and says so. Exit status: 0 when every
// statement ran, 1 when one failed, 2 when the login or the options failed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "storage/row.h"
#include "tools/sqlrun/sqlrun.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

namespace {

struct Options {
    std::string host = "127.0.0.1", user = "SYSDBA", database = "SYSTEM", charset = "UTF8", mode = "plain";
    std::string password, ca;
    int port = 5138;
    bool no_verify = false, echo = false, password_given = false;
    std::vector<std::string> keys;  // extra login pairs, "KEY=VALUE"
    std::vector<std::string> statements;
};

[[noreturn]] void usage(const char* why) {
    fprintf(stderr,
            "sqlrun: %s\n"
            "usage: sqlrun [-h host] [-p port] [-u user] [-w password] [-d database] [-c charset]\n"
            "              [-e plain|~ssl~|~tls~] [--ca file | --no-verify] [-k KEY=VALUE]... [-x]\n"
            "              [statement ...]   (no statement: read them from standard input)\n",
            why);
    exit(2);
}

const char* env_or(const char* name, const char* def) {
    const char* v = getenv(name);
    return v && *v ? v : def;
}

Options parse_options(int argc, char** argv) {
    Options o;
    o.host = env_or("LUMO_HOST", o.host.c_str());
    o.port = atoi(env_or("LUMO_PORT", "5138"));
    o.user = env_or("LUMO_USER", o.user.c_str());
    o.database = env_or("LUMO_DATABASE", o.database.c_str());
    o.ca = env_or("LUMO_TLS_CA", "");
    if (const char* p = getenv("LUMO_PASSWORD")) {
        o.password = p;
        o.password_given = true;
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("option " + a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "-h") o.host = value();
        else if (a == "-p") o.port = atoi(value().c_str());
        else if (a == "-u") o.user = value();
        else if (a == "-w") o.password = value(), o.password_given = true;
        else if (a == "-d") o.database = value();
        else if (a == "-c") o.charset = value();
        else if (a == "-e") o.mode = value();
        else if (a == "--ca") o.ca = value();
        else if (a == "--no-verify") o.no_verify = true;
        else if (a == "-k") o.keys.push_back(value());
        else if (a == "-x") o.echo = true;
        else if (a == "--") {
            for (i++; i < argc; i++) o.statements.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') usage(("unknown option " + a).c_str());
        else o.statements.push_back(a);
    }
    if (o.port <= 0 || o.port > 65535) usage("the port must be 1..65535");
    if (!o.password_given) usage("no password: set LUMO_PASSWORD (or give -w)");
    for (char& c : o.mode) c = (char)tolower((unsigned char)c);
    if (o.mode != "plain" && o.mode != "~ssl~" && o.mode != "~tls~") usage("-e takes plain, ~ssl~ or ~tls~");
    return o;
}

// ---- connection -------------------------------------------------------------

CryptoCtx* tls_ctx;
CryptoConn* tls_conn;
std::string tls_out;  // bytes sent but not flushed yet

int tls_read(RDBC* r, void* buf, int n) {
    char* p = (char*)buf;
    for (int left = n; left > 0;) {
        int64_t k = lm_ssl.ssl_read(tls_conn, p, (uint64_t)left);
        if (k <= 0) {
            lm_raise(3, ERR_ABORT);
            throw_ex(3, ERR_ABORT);
        }
        p += k;
        left -= (int)k;
    }
    return n;
}
int tls_flush(RDBC*) {
    const char* p = tls_out.data();
    for (size_t left = tls_out.size(); left > 0;) {
        int64_t k = lm_ssl.ssl_write(tls_conn, p, left);
        if (k <= 0) {
            tls_out.clear();
            lm_raise(3, ERR_ABORT);
            throw_ex(3, ERR_ABORT);
        }
        p += k;
        left -= (size_t)k;
    }
    tls_out.clear();
    return 0;
}
int tls_send(RDBC* r, const void* data, int n) {
    tls_out.append((const char*)data, (size_t)n);
    if (tls_out.size() >= 16384) tls_flush(r);
    return n;
}

int connect_tcp(const Options& o) {
    addrinfo hint{}, *res = nullptr;
    hint.ai_family = AF_INET;
    hint.ai_socktype = SOCK_STREAM;
    std::string port = std::to_string(o.port);
    if (getaddrinfo(o.host.c_str(), port.c_str(), &hint, &res) != 0 || !res) return -1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s >= 0 && connect(s, res->ai_addr, res->ai_addrlen) != 0) {
        close(s);
        s = -1;
    }
    freeaddrinfo(res);
    if (s >= 0) {
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return s;
}

// A value the login text cannot carry: the text has no escape.
bool safe_login_word(const std::string& v) {
    for (unsigned char c : v)
        if (c == '\'' || c < 0x20) return false;
    return true;
}

// The login text of the client library plus the extra pairs.
std::string login_text(const Options& o) {
    RDBC probe{};
    probe.database = (char*)o.database.c_str();
    probe.user = (char*)o.user.c_str();
    probe.password = (char*)o.password.c_str();
    probe.charset_name = (char*)o.charset.c_str();
    probe.auto_commit = 1;
    char text[1100];
    int n = dl_login_text(&probe, text, sizeof text);
    if (n < 0) return "";
    std::string t(text, (size_t)n);
    memset(text, 0, sizeof text);
    for (const std::string& kv : o.keys) {
        size_t eq = kv.find('=');
        std::string k = kv.substr(0, eq == std::string::npos ? kv.size() : eq);
        std::string v = eq == std::string::npos ? "" : kv.substr(eq + 1);
        bool name_ok = !k.empty();
        for (char c : k) name_ok = name_ok && (isalnum((unsigned char)c) || c == '_');
        if (!name_ok || eq == std::string::npos || !safe_login_word(v)) return "";
        t += " " + k + " = '" + v + "'";
    }
    return t.size() < 1000 ? t : "";
}

// The server's answer to the login: 'K' for a success, else its refusal
// text or a closed connection.
bool read_login_reply(RDBC* r, std::string* why) {
    try {
        char c = 0;
        r->read(r, &c, 1);
        if (c == 'K') return true;
        if (c == 'F') {
            char b[4];
            r->read(r, b, 4);
            uint32_t n = (uint32_t)(uint8_t)b[0] << 24 | (uint32_t)(uint8_t)b[1] << 16 | (uint32_t)(uint8_t)b[2] << 8 |
                         (uint8_t)b[3];
            if (n > 4096) n = 4096;
            std::string t(n, '\0');
            r->read(r, t.data(), (int)n);
            *why = t;
            return false;
        }
        *why = "unexpected reply to the login";
    } catch (const LMEx&) {
        clear_thd_error();
        *why = "the server closed the connection (wrong user, password or trust rule?)";
    }
    return false;
}

RDBC* new_record(int sock) {
    RDBC* r = (RDBC*)mc_alloc0(curr_mem(), sizeof(RDBC));
    r->read = dl_read;
    r->send = dl_send;
    r->flush = dl_flush;
    r->close = dl_close;
    r->sock = sock;
    r->charset = &lm_charset_utf8_general_ci;
    return r;
}

RDBC* login(const Options& o, std::string* why) {
    if (o.mode == "~ssl~") {
        if (!o.keys.empty()) {
            *why = "-k pairs are not carried by a ~ssl~ login";
            return nullptr;
        }
        RDBC* r = dl_login_ssl(o.host.c_str(), (short)o.port, o.database.c_str(), o.user.c_str(),
                               o.password.c_str(), o.charset.c_str(), nullptr, nullptr, 0, true);
        if (r) return r;
        *why = "the ~ssl~ login failed";
        return nullptr;
    }
    std::string text = login_text(o);
    if (text.empty()) {
        *why = "a login value holds a quote or a control byte, or a -k pair is not KEY=VALUE";
        return nullptr;
    }
    int s = connect_tcp(o);
    if (s < 0) {
        *why = "cannot connect to " + o.host + ":" + std::to_string(o.port) + ": " + strerror(errno);
        return nullptr;
    }
    RDBC* r = new_record(s);
    if (o.mode == "~tls~") {
        // The binder names the library it loads on standard output, which
        // belongs to the results here.
        fflush(stdout);
        int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, 1);
        load_dl_func();
        load_crypto_alg();
        load_crypto_ssl();
        fflush(stdout);
        if (saved >= 0) dup2(saved, 1);
        if (saved >= 0) close(saved);
        if (null_fd >= 0) close(null_fd);
        if (!lm_ssl.ssl_ctx_new) {
            *why = "no crypto library found for ~tls~";
            return nullptr;
        }
        tls_ctx = lm_ssl.ssl_ctx_new(lm_ssl.ssl_method_get_tls_client());
        if (!o.no_verify) {
            if (o.ca.empty()) {
                *why = "~tls~ checks the server's certificate: give --ca <file> (or --no-verify)";
                return nullptr;
            }
            if (lm_ssl.ssl_ctx_load_ca_crt_pem_file(tls_ctx, o.ca.c_str()) != 0 ||
                lm_ssl.ssl_ctx_enable_peer_verify(tls_ctx) != 0) {
                *why = "cannot load the CA file " + o.ca;
                return nullptr;
            }
        } else {
            fprintf(stderr, "sqlrun: the server's certificate is not checked (--no-verify)\n");
        }
        char k = 0;
        if (send(s, "~tls~", 5, MSG_NOSIGNAL) != 5 || recv(s, &k, 1, MSG_WAITALL) != 1 || k != 'K') {
            *why = "the server refused ~tls~";
            return nullptr;
        }
        tls_conn = lm_ssl.ssl_new(tls_ctx);
        if (lm_ssl.ssl_set_fd(tls_conn, s) != 0 || lm_ssl.ssl_connect(tls_conn) != 0) {
            *why = "the TLS handshake failed";
            return nullptr;
        }
        r->read = tls_read;
        r->send = tls_send;
        r->flush = tls_flush;
    }
    try {
        r->send(r, text.c_str(), (int)text.size() + 1);
        r->flush(r);
    } catch (const LMEx&) {
        clear_thd_error();
        *why = "the login could not be sent";
        return nullptr;
    }
    std::fill(text.begin(), text.end(), '\0');
    if (!read_login_reply(r, why)) return nullptr;
    return r;
}

// ---- results ---------------------------------------------------------------

std::string cell_text(LMVar* v, int type_id) {
    TType* t = get_type((TypeID)type_id);
    if (!t || !t->out) return std::string(var_data(v), v->len);
    LMVar out{};
    try {
        t->out(v, -1, &out);
    } catch (const LMEx&) {
        clear_thd_error();
        return "?";
    }
    return var_is_null(&out) ? std::string() : std::string(var_data(&out), out.len);
}

std::string error_text(const char* t) {
    std::string s = t ? t : "(no text)";
    // The server ends lines with CR LF; the console wants LF.
    std::string o;
    for (char c : s)
        if (c != '\r') o += c;
    return "ERROR " + o + "\n";
}

// Runs one statement; false when it failed.
bool run_one(RDBC* r, const std::string& stmt, bool echo) {
    if (echo) printf("%s;\n", stmt.c_str());
    std::string out;
    bool ok = true;
    try {
        DBLkResult* res = dl_direct_execute(r, stmt.c_str());
        if (res->kind == DL_KIND_ROWS && res->ok) {
            ResultTable tab;
            int n = dl_get_col_num(res);
            for (int i = 0; i < n; i++) tab.heads.push_back(dl_get_col_name(res, i));
            for (Record* row; (row = dl_next_record(res));) {
                std::vector<std::string> cells;
                std::vector<bool> nulls;
                for (int i = 0; i < n; i++) {
                    LMVar* v = &rec_cells(row)[i];
                    nulls.push_back(var_is_null(v));
                    cells.push_back(var_is_null(v) ? "" : cell_text(v, dl_get_col_typeid(res, i)));
                }
                tab.rows.push_back(cells);
                tab.nulls.push_back(nulls);
            }
            if (!res->ok) {
                // An error ended the rows: the rows so far (if any), then the
                // error (the client library reads the reply up to its "K").
                if (!tab.rows.empty()) out += tab.render();
                out += error_text(res->err_text);
                ok = false;
            } else {
                out += tab.render();
            }
        } else if (!res->ok) {
            out += error_text(res->err_text);
            ok = false;
        } else if (res->kind == DL_KIND_UPDATE) {
            out += "UPDATE " + std::to_string((uint32_t)res->update_count) + "\n";
        } else if (res->kind == DL_KIND_DELETE) {
            out += "DELETE " + std::to_string((uint32_t)res->delete_count) + "\n";
        } else if (res->kind == DL_KIND_INSERT) {
            out += "INSERT " + std::to_string(res->insert_count) + "\n";
        } else {
            out += "OK\n";
        }
    } catch (const LMEx& e) {
        clear_thd_error();
        out += "ERROR the connection failed (error " + std::to_string(e.idx) + ")\n";
        fputs(out.c_str(), stdout);
        fflush(stdout);
        exit(1);
    }
    fputs(out.c_str(), stdout);
    fflush(stdout);
    return ok;
}

void attach_thread() {
    Thd* t = (Thd*)calloc(1, sizeof(Thd));
    pthread_mutex_init(&t->mutex, nullptr);
    sem_init(&t->sem, 0, 0);
    t->in_use = 1;
    t->thd_type = 1;
    t->os_tid = (uint32_t)syscall(SYS_gettid);
    init_bin_mem(&t->mem, 32 * 1024, false, nullptr, 101);
    t->curr_mem = &t->mem.head;
    xlist_init(&t->cleanup_list);
    _curr_thd = t;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    attach_thread();
    init_mem_mgr();
    init_charsets();
    init_dtype_tab();
    std::string why;
    RDBC* r = login(o, &why);
    std::fill(o.password.begin(), o.password.end(), '\0');
    if (!r) {
        fprintf(stderr, "sqlrun: login failed: %s\n", why.c_str());
        return 2;
    }
    std::vector<std::string> stmts;
    if (o.statements.empty()) {
        std::string script((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        stmts = split_statements(script);
    } else {
        for (const std::string& a : o.statements)
            for (const std::string& s : split_statements(a)) stmts.push_back(s);
    }
    bool all_ok = true;
    for (const std::string& s : stmts) all_ok = run_one(r, s, o.echo) && all_ok;
    if (tls_conn) lm_ssl.ssl_free(tls_conn);
    if (tls_ctx) lm_ssl.ssl_ctx_free(tls_ctx);
    dl_close(r);
    return all_ok ? 0 : 1;
}
