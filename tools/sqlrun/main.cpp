// sqlrun: a small command-line SQL runner over the client library (test
// tooling). It logs in (plain, "~ssl~" or "~tls~"), sends each statement of
// its arguments, of a file or of its standard input as one request, and
// prints each result as an aligned table with its row count, each row count
// of a change, and each error with its code, the code's name, its text and
// the statement that failed.
//
//   sqlrun [-h host] [-p port] [-u user] [-d database] [-c charset]
//          [-e plain|~ssl~|~tls~] [--ca file | --no-verify] [-k KEY=VALUE]...
//          [-x] [-s] [-f file | statement ...]
//
// The password comes from LUMO_PASSWORD (or -w, which other users of the
// machine can see in the process list). Host, port, user and database also
// come from LUMO_HOST, LUMO_PORT, LUMO_USER and LUMO_DATABASE. A "~tls~"
// login checks the server's certificate against --ca (or LUMO_TLS_CA);
// --no-verify skips the check and says so. Input is run statement by
// statement as each one ends, so a person at a terminal (who gets a prompt)
// sees each answer at once. -s stops at the first failed statement. Exit
// status: 0 when every statement ran, 1 when one failed, 2 when the login
// or the options failed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "types/datetime/calendar.h"
#include "types/datetime/dt_types.h"
#include "types/datetime/dtfmt.h"
#include "types/datetime/time_types.h"

namespace {

struct Options {
    std::string host = "127.0.0.1", user = "SYSDBA", database = "SYSTEM", charset = "UTF8", mode = "plain";
    std::string password, ca, file;
    const char* password_from = nullptr;  // "-w" or "LUMO_PASSWORD"
    int port = 5138;
    bool no_verify = false, echo = false, stop_on_error = false;
    std::vector<std::string> keys;  // extra login pairs, "KEY=VALUE"
    std::vector<std::string> statements;
};

const char usage_text[] =
    "usage: sqlrun [-h host] [-p port] [-u user] [-w password] [-d database] [-c charset]\n"
    "              [-e plain|~ssl~|~tls~] [--ca file | --no-verify] [-k KEY=VALUE]...\n"
    "              [-x] [-s] [-f file | statement ...]\n";

[[noreturn]] void usage(const char* why) {
    fprintf(stderr, "sqlrun: %s\n%s", why, usage_text);
    exit(2);
}

[[noreturn]] void help() {
    printf("%s\n"
           "Runs SQL statements against a server (test tooling). Statements come from the\n"
           "arguments, from -f file, or from standard input; a terminal gets a prompt and each\n"
           "statement runs when its ';' arrives (a procedural block ends at a line holding '/').\n"
           "\n"
           "  -h host         server address (LUMO_HOST, default 127.0.0.1)\n"
           "  -p port         client port (LUMO_PORT, default 5138)\n"
           "  -u user         user (LUMO_USER, default SYSDBA)\n"
           "  -w password     password; prefer LUMO_PASSWORD, arguments show in the process list\n"
           "  -d database     database (LUMO_DATABASE, default SYSTEM)\n"
           "  -c charset      client character set (default UTF8)\n"
           "  -e mode         plain, ~tls~ (with --ca file or LUMO_TLS_CA, or --no-verify) or ~ssl~\n"
           "  -k KEY=VALUE    an extra login pair, e.g. -k RESULT=CHAR, -k AUTO_COMMIT=OFF\n"
           "  -x              echo each statement before its result\n"
           "  -s, --stop-on-error\n"
           "                  stop at the first failed statement (exit status 1)\n"
           "  -f file         read the statements from file\n"
           "  --help          this text\n"
           "\n"
           "Results print as tables; the null value prints as NULL, and a text that could be\n"
           "read as NULL or as a quoted text prints quoted ('NULL'). An error prints as\n"
           "ERROR [E<code> <name>] <text>, then the number and first line of the statement.\n"
           "Exit status: 0 when every statement ran, 1 when one failed, 2 when the options or\n"
           "the login failed.\n",
           usage_text);
    exit(0);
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
        o.password_from = "LUMO_PASSWORD";
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("option " + a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--help") help();
        else if (a == "-h") o.host = value();
        else if (a == "-p") o.port = atoi(value().c_str());
        else if (a == "-u") o.user = value();
        else if (a == "-w") o.password = value(), o.password_from = "-w";
        else if (a == "-d") o.database = value();
        else if (a == "-c") o.charset = value();
        else if (a == "-e") o.mode = value();
        else if (a == "--ca") o.ca = value();
        else if (a == "--no-verify") o.no_verify = true;
        else if (a == "-k") o.keys.push_back(value());
        else if (a == "-x") o.echo = true;
        else if (a == "-s" || a == "--stop-on-error") o.stop_on_error = true;
        else if (a == "-f") o.file = value();
        else if (a == "--") {
            for (i++; i < argc; i++) o.statements.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') usage(("unknown option " + a).c_str());
        else o.statements.push_back(a);
    }
    if (o.port <= 0 || o.port > 65535) usage("the port must be 1..65535");
    if (!o.password_from) usage("no password: set LUMO_PASSWORD (or give -w)");
    if (!o.file.empty() && !o.statements.empty()) usage("give statements or -f file, not both");
    for (char& c : o.mode) c = (char)tolower((unsigned char)c);
    if (o.mode != "plain" && o.mode != "~ssl~" && o.mode != "~tls~") usage("-e takes plain, ~ssl~ or ~tls~");
    return o;
}

// ---- connection -------------------------------------------------------------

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
        if (!o.no_verify && o.ca.empty()) {
            *why = "~tls~ checks the server's certificate: give --ca <file> (or --no-verify)";
            return nullptr;
        }
        if (o.no_verify) fprintf(stderr, "sqlrun: the server's certificate is not checked (--no-verify)\n");
        // The client library's TLS stream: r's reads and sends go through it.
        switch (dl_start_tls(r, o.no_verify ? nullptr : o.ca.c_str())) {
        case DL_TLS_OK: break;
        case DL_TLS_NO_LIBRARY: *why = "no crypto library found for ~tls~"; return nullptr;
        case DL_TLS_BAD_CA: *why = "cannot load the CA file " + o.ca; return nullptr;
        case DL_TLS_REFUSED: *why = "the server refused ~tls~"; return nullptr;
        default: *why = "the TLS handshake failed"; return nullptr;
        }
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

// A value in its type's text form: the form the server sends when results
// go as text (RESULT=CHAR), so both ways print alike. The date and time
// kinds have a fixed form (a DATE has no time of day); the others print
// through their type's output routine.
std::string cell_text(LMVar* v, int type_id) {
    char buf[96];
    switch (type_id) {
    case TYPE_DATE: {
        tagDateTime tm{};
        date2tm(v->value.i4, &tm);
        tm2str(&tm, buf, "yyyy-mm-dd");
        return buf;
    }
    case TYPE_DATETIME: {
        tagDateTime tm{};
        dt2tm(v->value.i8, &tm);
        tm2str(&tm, buf, "yyyy-mm-dd hh24:mi:sssss");
        return buf;
    }
    case TYPE_DATETIMEZ: dtz2s(var_data(v), buf, "yyyy-mm-dd hh24:mi:sssss"); return buf;
    case TYPE_TIME: return std::string(buf, (size_t)time2str(v->value.i4, buf));
    case TYPE_TIMEZ: return std::string(buf, (size_t)timez2s(var_data(v), buf));
    default: break;
    }
    TType* t = get_type((TypeID)type_id);
    std::string text;
    if (!t || !t->out) {
        text.assign(var_data(v), v->len);
    } else {
        LMVar out{};
        try {
            t->out(v, -1, &out);
        } catch (const LMEx&) {
            clear_thd_error();
            return "?";
        }
        if (!var_is_null(&out)) text.assign(var_data(&out), out.len);
    }
    return type_id == TYPE_CHAR || type_id == TYPE_CLOB ? shown_text(text) : text;
}

// The name of an error code ("ERR_..."), or null when no row of the code
// has one.
const char* code_name(long code) {
    for (const ErrInfo& e : err_info_tab)
        if (e.code == code && e.name && *e.name) return e.name;
    return nullptr;
}

// The server's error text for the console: CR LF ends become LF, and each
// "[E<code>" gets the code's name beside it.
std::string error_text(const char* t) {
    std::string s = t ? t : "(no text)";
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\r') continue;
        o += s[i];
        if (s[i] == '[' && i + 1 < s.size() && s[i + 1] == 'E') {
            size_t j = i + 2;
            while (j < s.size() && isdigit((unsigned char)s[j])) j++;
            if (j > i + 2 && j - i - 2 < 9) {
                o.append(s, i + 1, j - i - 1);
                if (const char* name = code_name(strtol(s.c_str() + i + 2, nullptr, 10))) o += std::string(" ") + name;
                i = j - 1;
            }
        }
    }
    if (o.empty() || o.back() != '\n') o += '\n';
    return "ERROR " + o;
}

// An OUT value as the client library keeps it: NUMERIC and the texts as
// their text, the others in their type's text form.
std::string out_text(LMVar* v, int type_id) {
    if (type_id == TYPE_NUM || type_id == TYPE_CHAR || type_id == TYPE_CLOB || type_id == TYPE_BLOB)
        return std::string(var_data(v), v->len);
    return cell_text(v, type_id);
}

// A function's return value as the client library keeps it: decoded as a
// row's column of its type (NUMERIC as its decimal), or as text (CHAR,
// which is also the type the server names while it sends results as text).
std::string return_text(LMVar* v, int type_id) {
    if (type_id == TYPE_CHAR || type_id == TYPE_CLOB || type_id == TYPE_BLOB || type_id == TYPE_REFCUR)
        return std::string(var_data(v), v->len);
    return cell_text(v, type_id);
}

// Where a failed statement was: its number, its line in a script, and its
// first line (cut at 80 characters).
std::string failed_at(const Statement& st, int number, bool from_script) {
    std::string first = st.text.substr(0, st.text.find('\n'));
    if (text_width(first) > 80) {
        size_t n = 0, k = 0;
        for (; k < first.size(); k++)
            if (((unsigned char)first[k] & 0xC0) != 0x80 && ++n > 77) break;
        first = first.substr(0, k) + "...";
    }
    std::string where = "statement " + std::to_string(number);
    if (from_script) where += " (line " + std::to_string(st.line) + ")";
    return "  in " + where + ": " + first + "\n";
}

// Runs one statement; false when it failed.
bool run_one(RDBC* r, const Statement& st, int number, bool from_script, bool echo) {
    if (echo) printf("%s;\n", st.text.c_str());
    std::string out;
    bool ok = true;
    try {
        DBLkResult* res = dl_direct_execute(r, st.text.c_str());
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
        } else if (res->out_num > 0 || res->ret_type || res->msg_num > 0) {
            // A procedural block or call: its messages, OUT values and
            // return value.
            for (int i = 0; i < res->msg_num; i++) out += std::string(res->msgs[i]) + "\n";
            for (int i = 0; i < res->out_num; i++) {
                int32_t type = 0;
                LMVar* v = dl_get_out_param(res, i, &type);
                if (!v) continue;
                out += "OUT " + std::to_string(i + 1) + " = " + (var_is_null(v) ? "NULL" : out_text(v, type)) + "\n";
            }
            if (res->ret_type)
                out += "RETURN = " + (var_is_null(res->ret_val) ? std::string("NULL") : return_text(res->ret_val, res->ret_type)) + "\n";
            if (res->out_num == 0 && !res->ret_type) out += "OK\n";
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
        out += failed_at(st, number, from_script);
        fputs(out.c_str(), stdout);
        fflush(stdout);
        exit(1);
    }
    if (!ok) out += failed_at(st, number, from_script);
    fputs(out.c_str(), stdout);
    fflush(stdout);
    return ok;
}

// Runs the statements of a stream as each one ends: a line at a time, so a
// person at a terminal sees each answer at once (with a prompt there).
// False when a statement failed; with stop, returns at the first failure.
bool run_stream(RDBC* r, FILE* in, bool prompt, const Options& o, int* number) {
    std::string pending;
    int line = 1;
    bool line_start = true;
    bool all_ok = true;
    char* buf = nullptr;
    size_t cap = 0;
    auto run_ready = [&](bool at_end) {
        std::vector<Statement> ready;
        size_t used = take_statements(pending, at_end, line, line_start, &ready);
        for (size_t k = 0; k < used; k++)
            if (pending[k] == '\n') line++;
        if (used > 0) line_start = pending[used - 1] == '\n';
        pending.erase(0, used);
        for (const Statement& st : ready) {
            if (!run_one(r, st, ++*number, true, o.echo)) {
                all_ok = false;
                if (o.stop_on_error) return false;
            }
        }
        return true;
    };
    for (;;) {
        if (prompt) {
            fputs(blank_statement(pending) ? "SQL> " : "  -> ", stdout);
            fflush(stdout);
        }
        ssize_t n = getline(&buf, &cap, in);
        if (n < 0) break;
        pending.append(buf, (size_t)n);
        if (!run_ready(false)) {
            free(buf);
            return false;
        }
    }
    free(buf);
    if (prompt) fputs("\n", stdout);
    run_ready(true);
    return all_ok;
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
    FILE* in = stdin;
    if (!o.file.empty() && !(in = fopen(o.file.c_str(), "r"))) {
        fprintf(stderr, "sqlrun: cannot read %s: %s\n", o.file.c_str(), strerror(errno));
        return 2;
    }
    attach_thread();
    init_mem_mgr();
    init_charsets();
    init_dtype_tab();
    std::string why;
    bool empty_password = o.password.empty();
    RDBC* r = login(o, &why);
    std::fill(o.password.begin(), o.password.end(), '\0');
    if (!r) {
        // Say which password was tried: the usual slip is an empty one.
        fprintf(stderr, "sqlrun: login failed: %s (user %s at %s:%d, %spassword from %s)\n", why.c_str(),
                o.user.c_str(), o.host.c_str(), o.port, empty_password ? "an empty " : "the ", o.password_from);
        return 2;
    }
    bool all_ok = true;
    int number = 0;
    if (o.statements.empty()) {
        all_ok = run_stream(r, in, o.file.empty() && isatty(0), o, &number);
    } else {
        for (const std::string& a : o.statements) {
            std::vector<Statement> st;
            take_statements(a, true, 1, true, &st);
            for (const Statement& s : st) {
                if (!run_one(r, s, ++number, false, o.echo)) {
                    all_ok = false;
                    if (o.stop_on_error) break;
                }
            }
            if (!all_ok && o.stop_on_error) break;
        }
    }
    if (in != stdin) fclose(in);
    dl_close(r);
    return all_ok ? 0 : 1;
}
