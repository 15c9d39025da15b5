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
#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <ctime>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "links/native.h"
#include "memory/memctx.h"
#include "runtime/big_endian.h"
#include "runtime/error.h"
#include "runtime/mono_clock.h"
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
    std::string source;  // -b: the local address the connection leaves from
    const char* password_from = nullptr;  // "-w" or "LUMO_PASSWORD"
    int port = 5138;
    bool no_verify = false, echo = false, stop_on_error = false, timing = false, expanded = false;
    size_t lob_max = 4000;  // characters of a LOB cell shown (0: all)
    std::vector<std::string> keys;  // extra login pairs, "KEY=VALUE"
    std::vector<std::string> statements;
};

const char usage_text[] =
    "usage: sqlrun [-h host] [-p port] [-u user] [-w password] [-d database] [-c charset]\n"
    "              [-e plain|~ssl~|~tls~] [--ca file | --no-verify] [-k KEY=VALUE]... [-b address]\n"
    "              [-x] [-s] [-t] [-X] [--lob-max N] [-f file | statement ...]\n";

[[noreturn]] void usage(const char* why) {
    fprintf(stderr, "sqlrun: %s\n%s", why, usage_text);
    exit(2);
}

[[noreturn]] void help() {
    printf("%s\n"
           "Runs SQL statements against a server. Statements come from the arguments, from\n"
           "-f file, or from standard input; at a terminal a prompt (SQL> , and   -> while a\n"
           "statement goes on) with line editing and a history in ~/.sqlrun_history, and each\n"
           "statement runs when its ';' arrives (a procedural unit ends at a line holding '/').\n"
           "Ctrl-C while a statement runs cancels it (the session and its transaction stay);\n"
           "a second Ctrl-C within 2 s leaves. At the prompt Ctrl-C clears the line, Ctrl-D\n"
           "leaves.\n"
           "\n"
           "  -h host         server address (LUMO_HOST, default 127.0.0.1)\n"
           "  -b address      the local address to connect from (LUMO_SOURCE), e.g. -b 127.0.0.2\n"
           "                  -h 127.0.0.2 when failed logins have blocked 127.0.0.1\n"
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
           "  -t              print each statement's elapsed time (\\timing)\n"
           "  -X              one column per line (\\x)\n"
           "  --lob-max N     characters of a CLOB or BLOB cell shown (default 4000, 0: all)\n"
           "  -f file         read the statements from file\n"
           "  --help          this text\n"
           "\n"
           "Meta commands (a line of their own, also as an argument):\n"
           "%s"
           "\n"
           "Results print as tables; the null value prints as NULL, and a text that could be\n"
           "read as NULL or as a quoted text prints quoted ('NULL'). An error prints as\n"
           "ERROR [E<code> <name>] <text>, then the number and first line of the statement.\n"
           "Exit status: 0 when every statement ran, 1 when one failed, 2 when the options or\n"
           "the login failed.\n",
           usage_text, meta_help_text);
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
    o.source = env_or("LUMO_SOURCE", "");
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
        else if (a == "-b") o.source = value();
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
        else if (a == "-t") o.timing = true;
        else if (a == "-X") o.expanded = true;
        else if (a == "--lob-max") o.lob_max = (size_t)strtoul(value().c_str(), nullptr, 10);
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
    // The server counts failed logins by the address a connection comes
    // from; a loopback connection leaves from 127.0.0.1 whatever 127.x
    // address it goes to, unless it is bound to another.
    if (s >= 0 && !o.source.empty()) {
        errno = 0;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, o.source.c_str(), &local.sin_addr) != 1 ||
            bind(s, (sockaddr*)&local, sizeof local) != 0) {
            fprintf(stderr, "sqlrun: cannot connect from %s: %s\n", o.source.c_str(),
                    errno ? strerror(errno) : "not an IPv4 address");
            close(s);
            s = -1;
        }
    }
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
        // The listener closes a blocked address without a word.
        *why = "the server closed the connection without an answer: after conn_fail_cnt (3 by default) failed "
               "logins within 180 s it refuses this address until 180 s have passed since the last failure "
               "(SYS_FORBIDDEN_IPS lists it; on this machine '-b 127.0.0.2 -h 127.0.0.2' connects from another "
               "address and gets in meanwhile); a trust rule may refuse it too";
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
// JSON and XML values come as the text of a character LOB, as a CLOB's
// does (their own types' routines read a stored descriptor, not that text).
bool text_lob(int type_id) { return type_id == TYPE_CLOB || type_id == TYPE_JSON || type_id == TYPE_XML; }

std::string cell_text(LMVar* v, int type_id) {
    if (type_id == TYPE_JSON || type_id == TYPE_XML) return shown_text(std::string(var_data(v), v->len));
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
    // An ARRAY column comes as its text ({1,2,3}); the array type's own
    // routines read a packed value.
    if (is_array_type((TypeID)type_id)) return std::string(var_data(v), v->len);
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
    if (type_id == TYPE_NUM || type_id == TYPE_CHAR || text_lob(type_id) || type_id == TYPE_BLOB)
        return std::string(var_data(v), v->len);
    return cell_text(v, type_id);
}

// A function's return value as the client library keeps it: decoded as a
// row's column of its type (NUMERIC as its decimal), or as text (CHAR,
// which is also the type the server names while it sends results as text).
std::string return_text(LMVar* v, int type_id) {
    if (type_id == TYPE_CHAR || text_lob(type_id) || type_id == TYPE_BLOB || type_id == TYPE_REFCUR)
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

// ---- the terminal: cancel, line editing ----------------------------------------

// What Ctrl-C does depends on the moment: while a request is in flight the
// first one sends the protocol's cancel ('.') on the session (from the
// library's wait, on the main thread), a second within 2 s leaves; at the
// prompt it drops the line being typed, or leaves when there is none;
// anywhere else (reading a file or a pipe, printing) it leaves.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t in_flight = 0, at_prompt = 0;
// Set while \copy streams rows: a Ctrl-C then ends the stream (a cancel
// byte would fall among the rows); copy_stop tells the copy loop.
volatile sig_atomic_t copying = 0, copy_stop = 0;
volatile int64_t cancel_at_ms = 0;
// The cancel went out for the request in flight (cleared by InFlight).
bool cancel_sent = false;

int64_t mono_ms() { return mono_us() / 1000; }

void say(const char* s) { (void)!write(2, s, strlen(s)); }

void on_sigint(int) {
    int64_t now = mono_ms();
    if (in_flight) {
        if (cancel_at_ms && now - cancel_at_ms < 2000) {
            say("\nsqlrun: interrupted twice, leaving\n");
            _exit(130);
        }
        cancel_at_ms = now;
        if (copying) {
            copy_stop = 1;
            say("\nsqlrun: the \\copy stream ends here (Ctrl-C again within 2 s leaves)\n");
            return;
        }
        (void)!write(wake_pipe[1], "c", 1);
        return;
    }
    if (at_prompt) {
        (void)!write(wake_pipe[1], "p", 1);
        return;
    }
    _exit(130);
}

// The library's wait saw the pipe: a Ctrl-C while the request runs.
void on_wake(RDBC* r) {
    char b[16];
    bool cancel = false;
    for (ssize_t n; (n = read(wake_pipe[0], b, sizeof b)) > 0;)
        for (ssize_t i = 0; i < n; i++) cancel = cancel || b[i] == 'c';
    if (!cancel || !in_flight || copying) return;
    say("\nsqlrun: cancel sent (Ctrl-C again within 2 s leaves)\n");
    cancel_sent = true;
    r->send(r, ".", 1);
    r->flush(r);
}

void install_signals() {
    if (pipe(wake_pipe) != 0) return;
    for (int fd : wake_pipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Lines from the terminal through libedit: editing keys, a history kept in
// ~/.sqlrun_history, and Ctrl-C read from the wake pipe.
struct Editor {
    EditLine* el = nullptr;
    History* hist = nullptr;
    HistEvent ev{};
    std::string path;
    std::string prompt_text;
    bool discard = false;  // Ctrl-C: drop the line (and the statement it continued)
};
Editor* editor = nullptr;

const char* editor_prompt(EditLine*) { return editor->prompt_text.c_str(); }

// Reads one character for libedit, decoding UTF-8, and watches the pipe.
int editor_getc(EditLine*, wchar_t* out) {
    unsigned char b[4];
    int need = 1, have = 0;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int k = poll(p, 2, -1);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return -1;
        if (have == 0 && (p[1].revents & POLLIN)) {
            char c[16];
            bool ctrl_c = false;
            for (ssize_t n; (n = read(wake_pipe[0], c, sizeof c)) > 0;)
                for (ssize_t i = 0; i < n; i++) ctrl_c = ctrl_c || c[i] == 'p';
            if (!ctrl_c) continue;
            editor->discard = true;
            *out = L'\n';
            return 1;
        }
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(0, b + have, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return have ? -1 : 0;
        if (have == 0) need = b[0] < 0x80 ? 1 : (b[0] >> 5) == 6 ? 2 : (b[0] >> 4) == 14 ? 3 : (b[0] >> 3) == 30 ? 4 : 1;
        have++;
        if (have < need) continue;
        uint32_t v = need == 1 ? b[0] : need == 2 ? (b[0] & 0x1F) : need == 3 ? (b[0] & 0x0F) : (b[0] & 0x07);
        for (int i = 1; i < need; i++) v = v << 6 | (b[i] & 0x3F);
        *out = (wchar_t)v;
        return 1;
    }
}

void editor_open() {
    // libedit hands a line out in the locale's multibyte form: without a
    // UTF-8 character type every character outside ASCII typed is dropped
    // (editor_getc decodes UTF-8). Only the character type is set: numbers
    // are printed without the locale.
    const char* loc = setlocale(LC_CTYPE, "");
    if (!loc || strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        if (!setlocale(LC_CTYPE, "C.UTF-8")) setlocale(LC_CTYPE, "en_US.UTF-8");
    editor = new Editor;
    const char* home = getenv("HOME");
    if (home && *home) editor->path = std::string(home) + "/.sqlrun_history";
    editor->hist = history_init();
    history(editor->hist, &editor->ev, H_SETSIZE, 2000);
    history(editor->hist, &editor->ev, H_SETUNIQUE, 1);
    if (!editor->path.empty()) history(editor->hist, &editor->ev, H_LOAD, editor->path.c_str());
    editor->el = el_init("sqlrun", stdin, stdout, stderr);
    el_set(editor->el, EL_EDITOR, "emacs");
    el_set(editor->el, EL_PROMPT, editor_prompt);
    el_set(editor->el, EL_HIST, history, editor->hist);
    el_set(editor->el, EL_GETCFN, editor_getc);
    el_source(editor->el, nullptr);  // ~/.editrc, when there is one
}

void editor_close() {
    if (!editor) return;
    el_end(editor->el);
    history_end(editor->hist);
    delete editor;
    editor = nullptr;
}

// A line typed at the prompt (with its "\n"); false at the end of input
// (Ctrl-D at a line start).
bool editor_line(const std::string& prompt, std::string* line, bool* discarded) {
    editor->prompt_text = prompt;
    editor->discard = false;
    at_prompt = 1;
    int n = 0;
    const char* l = el_gets(editor->el, &n);
    at_prompt = 0;
    *discarded = editor->discard;
    if (!l || n <= 0) return false;
    line->assign(l, (size_t)n);
    if (line->empty() || line->back() != '\n') *line += '\n';
    return true;
}

// A statement typed over several lines goes into the history as one entry
// (recalled whole), and into the file at once (a runner that leaves on a
// second Ctrl-C keeps it too).
void editor_remember(std::string text) {
    size_t b = text.find_first_not_of(" \t\n");
    if (b == std::string::npos) return;
    text.erase(0, text.rfind('\n', b) == std::string::npos ? 0 : text.rfind('\n', b) + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
    history(editor->hist, &editor->ev, H_ENTER, text.c_str());
    if (!editor->path.empty()) history(editor->hist, &editor->ev, H_SAVE, editor->path.c_str());
}

// ---- running statements ------------------------------------------------------

bool timing = false, expanded = false;
size_t lob_max = 4000;

// Messages of the statement in flight, printed as they arrive: the output
// package's lines and progress as they are, notices marked.
void on_message(RDBC*, char tag, const char* text, int len) {
    if (tag == 'W') fputs("WARNING ", stdout);
    fwrite(text, 1, strlen(text) < (size_t)len ? strlen(text) : (size_t)len, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

struct InFlight {
    InFlight() {
        cancel_at_ms = 0;
        cancel_sent = false;
        in_flight = 1;
    }
    ~InFlight() {
        in_flight = 0;
        cancel_at_ms = 0;
    }
};

// A cell's text for the table; LOBs as lob_cell shows them.
std::string table_cell(LMVar* v, int type_id) {
    if (text_lob(type_id)) return shown_text(lob_cell(std::string(var_data(v), v->len), false, lob_max));
    if (type_id == TYPE_BLOB) return lob_cell(std::string(var_data(v), v->len), true, lob_max);
    return cell_text(v, type_id);
}

void print_time(int64_t start_us) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t us = (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000 - start_us;
    printf("Time: %lld.%03lld ms\n", (long long)(us / 1000), (long long)(us % 1000));
}


[[noreturn]] void connection_failed(const LMEx& e, const Statement& st, int number, bool from_script) {
    clear_thd_error();
    std::string out = "ERROR the connection failed (error " + std::to_string(e.idx) + ")\n";
    out += failed_at(st, number, from_script);
    fputs(out.c_str(), stdout);
    fflush(stdout);
    exit(1);
}

std::string statement_error(const Statement& st, const char* text) {
    // The server's text for ERR_ABORT speaks of an aborted transaction (a
    // kill's); a cancel undoes the statement alone.
    if (cancel_sent && text && strncmp(text, "[E19001]", 8) == 0)
        return "ERROR [E19001 ERR_ABORT] cancelled: the statement's changes are undone, the transaction stays "
               "open\n";
    std::string e = error_text(text);
    return e + error_place(st.text, text ? text : "");
}

// Runs one statement; false when it failed.
bool run_one(RDBC* r, const Statement& st, int number, bool from_script, bool echo) {
    // A procedural unit keeps its own ';' and ends at its '/' line.
    if (echo) printf("%s%s\n", st.text.c_str(), opens_block(st.text) ? "\n/" : ";");
    fflush(stdout);
    std::string out;
    bool ok = true;
    int64_t t0 = mono_us();
    try {
        InFlight busy;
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
                    cells.push_back(var_is_null(v) ? "" : table_cell(v, dl_get_col_typeid(res, i)));
                }
                tab.rows.push_back(cells);
                tab.nulls.push_back(nulls);
                mc_free(row);
            }
            if (!res->ok) {
                // An error ended the rows: the rows so far (if any), then the
                // error (the client library reads the reply up to its "K").
                if (!tab.rows.empty()) out += expanded ? tab.render_expanded() : tab.render();
                out += statement_error(st, res->err_text);
                ok = false;
            } else {
                out += expanded ? tab.render_expanded() : tab.render();
            }
        } else if (!res->ok) {
            out += statement_error(st, res->err_text);
            ok = false;
        } else if (res->out_num > 0 || res->ret_type) {
            // A procedural call: its OUT values and return value (its
            // messages printed as they came).
            for (int i = 0; i < res->out_num; i++) {
                int32_t type = 0;
                LMVar* v = dl_get_out_param(res, i, &type);
                if (!v) continue;
                out += "OUT " + std::to_string(i + 1) + " = " + (var_is_null(v) ? "NULL" : out_text(v, type)) + "\n";
            }
            if (res->ret_type)
                out += "RETURN = " + (var_is_null(res->ret_val) ? std::string("NULL") : return_text(res->ret_val, res->ret_type)) + "\n";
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
        connection_failed(e, st, number, from_script);
    }
    if (!ok) out += failed_at(st, number, from_script);
    fputs(out.c_str(), stdout);
    if (timing) print_time(t0);
    fflush(stdout);
    return ok;
}

// ---- \copy ------------------------------------------------------------------------

// The words of a \copy tail after its source: CSV, HEADER, DELIMITER 'c',
// NULL 'text', QUOTE 'c' (WITH, FORMAT, brackets and commas between them
// are passed over, as psql writes them).
bool copy_options(const std::string& s, CsvOptions* o, std::string* why) {
    size_t i = 0;
    auto word = [&]() {
        while (i < s.size() && (isspace((unsigned char)s[i]) || s[i] == ',' || s[i] == '(' || s[i] == ')')) i++;
        std::string w;
        if (i < s.size() && s[i] == '\'') {
            for (i++; i < s.size(); i++) {
                if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
                    w += '\'';
                    i++;
                } else if (s[i] == '\'') {
                    i++;
                    return "'" + w;
                } else {
                    w += s[i];
                }
            }
            return "'" + w;
        }
        while (i < s.size() && !isspace((unsigned char)s[i]) && s[i] != ',' && s[i] != '(' && s[i] != ')')
            w += (char)toupper((unsigned char)s[i++]);
        return w;
    };
    for (std::string w; !(w = word()).empty();) {
        if (w == "WITH" || w == "CSV" || w == "FORMAT") continue;
        if (w == "HEADER") {
            o->header = true;
            continue;
        }
        if (w == "DELIMITER" || w == "QUOTE" || w == "NULL") {
            std::string v = word();
            if (v.empty() || v[0] != '\'') {
                *why = w + " takes a quoted value";
                return false;
            }
            v = v.substr(1);
            if (w == "NULL") {
                o->null_text = v;
                continue;
            }
            if (v.size() != 1) {
                *why = w + " takes one character";
                return false;
            }
            (w == "DELIMITER" ? o->delimiter : o->quote) = v[0];
            continue;
        }
        *why = "unknown \\copy option " + w;
        return false;
    }
    if (o->delimiter == o->quote || o->delimiter == '\n' || o->delimiter == '\r') {
        *why = "the delimiter must differ from the quote and the line end";
        return false;
    }
    return true;
}

void put_be32s(std::string* s, uint32_t v) {
    char b[4];
    put_be32(b, v);
    s->append(b, 4);
}

// The import's binary row: a 2-bit mark per column (0 a 2-byte length, 1
// null, 2 a 4-byte length), then each value's length and bytes as text.
void binary_row(const std::vector<std::string>& f, const std::vector<bool>& nulls, std::string* row) {
    row->assign((f.size() + 3) / 4, '\0');
    for (size_t j = 0; j < f.size(); j++) {
        uint8_t bits = nulls[j] ? 1 : f[j].size() > 0xFFFF ? 2 : 0;
        (*row)[j / 4] = (char)((uint8_t)(*row)[j / 4] | bits << (2 * (j % 4)));
    }
    for (size_t j = 0; j < f.size(); j++) {
        if (nulls[j]) continue;
        if (f[j].size() > 0xFFFF) {
            put_be32s(row, (uint32_t)f[j].size());
        } else {
            char b[2];
            put_be16(b, (uint16_t)f[j].size());
            row->append(b, 2);
        }
        *row += f[j];
    }
}

// The fields of a binary row as sent (for the error's column).
std::vector<std::string> row_fields(const std::string& row, size_t n) {
    std::vector<std::string> out;
    size_t at = (n + 3) / 4;
    for (size_t j = 0; j < n && at <= row.size(); j++) {
        uint8_t bits = (uint8_t)row[j / 4] >> (2 * (j % 4)) & 3;
        if (bits == 1) {
            out.push_back(std::string());
            continue;
        }
        size_t len = 0;
        if (bits == 2 && at + 4 <= row.size()) {
            len = get_be32((const uint8_t*)row.data() + at);
            at += 4;
        } else if (at + 2 <= row.size()) {
            len = get_be16((const uint8_t*)row.data() + at);
            at += 2;
        }
        out.push_back(row.substr(at, len));
        at += len;
    }
    return out;
}

uint64_t row_hash(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A row sent and not yet settled: its bytes' hash and length, its line.
struct SentRow {
    uint64_t hash;
    uint32_t len;
    int64_t line;
    int64_t number;
};

// A rejected row: its line in the file, its record number, the server's
// text and the row's fields.
struct Rejected {
    int64_t line = 0, number = 0;
    std::string text;
    std::vector<std::string> fields;
    std::vector<bool> nulls;
};

struct CopyRun {
    RDBC* r;
    std::vector<std::string> heads;  // the table's columns, for the error's column
    std::deque<SentRow> sent;
    int64_t rejected = 0;
    bool ended = false;      // the server ended the statement ("K" read)
    bool failed = false;     // an error reply
    std::string error;       // its text
    std::vector<Rejected> bad;  // the first rejected rows
    int64_t stored = -1;
};

// Keeps the first rejected rows with their line: the rows in flight before
// the rejected one were stored.
void note_rejected(CopyRun& c, const std::string& text, const std::string& row) {
    uint64_t h = row_hash(row);
    Rejected x;
    while (!c.sent.empty()) {
        SentRow s = c.sent.front();
        c.sent.pop_front();
        if (s.hash == h && s.len == row.size()) {
            x.line = s.line;
            x.number = s.number;
            break;
        }
    }
    if (c.rejected++ >= 20) return;
    x.text = text;
    while (!x.text.empty() && (x.text.back() == '\n' || x.text.back() == '\r')) x.text.pop_back();
    x.fields = row_fields(row, c.heads.size());
    size_t at = (c.heads.size() + 3) / 4;
    (void)at;
    for (size_t j = 0; j < x.fields.size(); j++) x.nulls.push_back(((uint8_t)row[j / 4] >> (2 * (j % 4)) & 3) == 1);
    c.bad.push_back(x);
}

// The first column of a rejected row whose value its column's type refuses,
// asked of the server once the import has ended (a cast of the text to the
// column's type, as the import converts it); -1 when none does.
int bad_column(RDBC* r, const Rejected& x, const std::vector<std::string>& types) {
    for (size_t j = 0; j < x.fields.size() && j < types.size(); j++) {
        if (x.nulls[j]) continue;
        std::string lit = "'";
        for (char ch : x.fields[j]) {
            lit += ch;
            if (ch == '\'') lit += ch;
        }
        lit += "'";
        DBLkResult* res = dl_direct_execute(r, ("SELECT CAST(" + lit + " AS " + types[j] + ") FROM DUAL").c_str());
        bool ok = res->ok;
        if (res->kind == DL_KIND_ROWS && res->ok) {
            while (dl_next_record(res)) {
            }
            ok = res->ok;
        }
        if (!ok) return (int)j;
        // A text longer than its column holds (a cast cuts it short).
        size_t paren = types[j].find('(');
        if (types[j].rfind("VARCHAR(", 0) == 0 || types[j].rfind("CHAR(", 0) == 0) {
            size_t n = (size_t)atol(types[j].c_str() + paren + 1);
            if (n && text_width(x.fields[j]) > 0 && x.fields[j].size() > n) {
                size_t chars = 0;
                for (unsigned char ch : x.fields[j]) chars += (ch & 0xC0) != 0x80;
                if (chars > n) return (int)j;
            }
        }
    }
    return -1;
}

std::string placed(const Rejected& x, int col, const std::vector<std::string>& heads) {
    std::string where = "line " + std::to_string(x.line) + " (record " + std::to_string(x.number) + ")";
    if (col >= 0 && (size_t)col < heads.size())
        where += ", column " + std::to_string(col + 1) + " (" + heads[(size_t)col] + "), value '" +
                 x.fields[(size_t)col] + "'";
    return "ERROR " + where + ": " + x.text + "\n";
}

// One reply message of the import; false once the statement has ended.
bool copy_reply(CopyRun& c) {
    char tag = 0;
    c.r->read(c.r, &tag, 1);
    switch (tag) {
    case 'W': {
        uint8_t b[4];
        c.r->read(c.r, b, 4);
        uint32_t n = get_be32(b);
        if (n > DL_MAX_TEXT + (1u << 24)) throw_ex(3, ERR_ABORT);
        std::string body(n, '\0');
        c.r->read(c.r, body.data(), (int)n);
        size_t z = body.find('\0');
        std::string text = body.substr(0, z), row = z == std::string::npos ? "" : body.substr(z + 1);
        note_rejected(c, text, row);
        return true;
    }
    case 'M': {
        uint8_t b[4];
        c.r->read(c.r, b, 4);
        uint32_t n = get_be32(b);
        if (n > DL_MAX_TEXT) throw_ex(3, ERR_ABORT);
        std::string t(n, '\0');
        c.r->read(c.r, t.data(), (int)n);
        on_message(c.r, 'M', t.c_str(), (int)n);
        return true;
    }
    case 'E':
    case 'F': {
        uint8_t b[4];
        c.r->read(c.r, b, 4);
        uint32_t n = get_be32(b);
        if (n > DL_MAX_TEXT) throw_ex(3, ERR_ABORT);
        std::string t(n, '\0');
        c.r->read(c.r, t.data(), (int)n);
        c.failed = true;
        c.error = t.c_str();
        return true;
    }
    case 'U':
    case 'D': {
        uint8_t b[4];
        c.r->read(c.r, b, 4);
        c.stored = get_be32(b);
        return true;
    }
    case 'K': c.ended = true; return false;
    default:
        c.failed = true;
        c.error = std::string("unexpected reply '") + tag + "' to the import";
        throw_ex(3, ERR_ABORT);
    }
}

// Bytes the server sent that wait to be read.
bool reply_waiting(RDBC* r) {
    if (r->rpos < r->rlen) return true;
    pollfd p{r->sock, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// The table's visible columns in order, for the error's column.
std::vector<std::string> table_columns(RDBC* r, const std::string& table) {
    std::vector<std::string> heads;
    DBLkResult* res = dl_direct_execute(r, ("SELECT * FROM " + table + " WHERE 1 = 0").c_str());
    if (res->kind == DL_KIND_ROWS && res->ok) {
        for (int i = 0; i < dl_get_col_num(res); i++) heads.push_back(dl_get_col_name(res, i));
        while (dl_next_record(res)) {
        }
    }
    return heads;
}

bool copy_from(RDBC* r, const std::string& table, const std::string& file, const CsvOptions& opt) {
    FILE* in = fopen(file.c_str(), "r");
    if (!in) {
        printf("ERROR cannot read %s: %s\n", file.c_str(), strerror(errno));
        return false;
    }
    static char inbuf[1 << 20];
    setvbuf(in, inbuf, _IOFBF, sizeof inbuf);
    struct stat st{};
    fstat(fileno(in), &st);
    CopyRun c;
    c.r = r;
    c.heads = table_columns(r, table);
    int64_t t0 = mono_us(), last_note = t0;
    int64_t rows = 0;
    bool ok = true;
    try {
        InFlight busy;
        std::string sql = "IMPORT TABLE " + table + " FROM STREAM USE MODE 1";
        char head[5];
        head[0] = '?';
        put_be32(head + 1, (uint32_t)sql.size());
        r->send(r, head, 5);
        r->send(r, sql.c_str(), (int)sql.size() + 1);
        char zero[8] = {};
        r->send(r, zero, 4);
        r->flush(r);
        char tag = 0;
        r->read(r, &tag, 1);
        if (tag != '<') {
            // Refused before the stream: an error reply up to its "K".
            if (tag == 'E' || tag == 'F') {
                uint8_t b[4];
                r->read(r, b, 4);
                uint32_t n = get_be32(b);
                if (n > DL_MAX_TEXT) throw_ex(3, ERR_ABORT);
                std::string t(n, '\0');
                r->read(r, t.data(), (int)n);
                c.failed = true;
                c.error = t.c_str();
            }
            while (copy_reply(c)) {
            }
        } else {
            r->send(r, zero, 8);  // import number 0: no restart position kept
            r->flush(r);
            r->read(r, zero, 8);
            CsvReader rd;
            rd.opt = opt;
            rd.in = in;
            std::vector<std::string> f;
            std::vector<bool> nulls;
            std::string bad, row, frame;
            int64_t line = 0;
            bool first = true;
            size_t since_check = 0;
            copy_stop = 0;
            copying = 1;
            while (!c.ended && !copy_stop && rd.next(&f, &nulls, &line, &bad)) {
                if (first && opt.header) {
                    first = false;
                    continue;
                }
                first = false;
                if (!bad.empty()) {
                    printf("ERROR line %lld: %s\n", (long long)line, bad.c_str());
                    ok = false;
                    break;
                }
                binary_row(f, nulls, &row);
                frame.clear();
                put_be32s(&frame, (uint32_t)row.size());
                frame += row;
                r->send(r, frame.data(), (int)frame.size());
                rows++;
                c.sent.push_back({row_hash(row), (uint32_t)row.size(), line, rows});
                since_check += frame.size();
                if (since_check < 64 * 1024) continue;
                since_check = 0;
                r->flush(r);
                while (!c.ended && reply_waiting(r)) copy_reply(c);
                // The rows before the oldest still in flight are settled.
                while (c.sent.size() > 1000000) c.sent.pop_front();
                int64_t now = mono_us();
                if (now - last_note >= 5000000) {
                    last_note = now;
                    double secs = (double)(now - t0) / 1e6;
                    fprintf(stderr, "COPY %lld rows sent (%lld of %lld MB), %.0f rows/s\n", (long long)rows,
                            (long long)(rd.bytes >> 20), (long long)(st.st_size >> 20), (double)rows / secs);
                }
            }
            copying = 0;
            if (copy_stop) {
                printf("COPY stopped by Ctrl-C after %lld rows sent: the rows the server stored stay (the "
                       "import keeps what it stored)\n", (long long)rows);
                ok = false;
            }
            if (!c.ended) {
                r->send(r, zero, 4);
                r->flush(r);
                while (copy_reply(c)) {
                }
            }
        }
    } catch (const LMEx& e) {
        copying = 0;
        fclose(in);
        Statement s{"\\copy " + table + " FROM '" + file + "'", 1};
        connection_failed(e, s, 0, false);
    }
    fclose(in);
    if (c.failed) {
        fputs(error_text(c.error.c_str()).c_str(), stdout);
        return false;
    }
    int64_t loaded = rows - c.rejected;
    if (!c.bad.empty()) {
        // The column each rejected row fails in, from the table's types.
        std::vector<std::string> types;
        std::string why;
        std::vector<std::string> q = meta_queries("d", table, &why);
        try {
            DBLkResult* res = q.empty() ? nullptr : dl_direct_execute(r, q[0].c_str());
            if (res && res->ok && res->kind == DL_KIND_ROWS)
                for (Record* row; (row = dl_next_record(res));) {
                    LMVar* v = &rec_cells(row)[1];
                    types.push_back(var_is_null(v) ? "" : std::string(var_data(v), v->len));
                }
            for (const Rejected& x : c.bad) fputs(placed(x, bad_column(r, x, types), c.heads).c_str(), stdout);
        } catch (const LMEx& e) {
            Statement s{"\\copy " + table, 1};
            connection_failed(e, s, 0, false);
        }
        if (c.rejected > (int64_t)c.bad.size())
            printf("(%lld more rejected rows)\n", (long long)(c.rejected - (int64_t)c.bad.size()));
    }
    printf("COPY %lld", (long long)loaded);
    if (c.rejected) printf(" (%lld rejected and left out)", (long long)c.rejected);
    printf("\n");
    if (timing) print_time(t0);
    fflush(stdout);
    return ok && c.rejected == 0;
}

// A value's CSV text: as the table shows it, but a text as it is (no
// quotes around 'NULL'), a BLOB in full hexadecimal.
std::string csv_value(LMVar* v, int type_id) {
    if (type_id == TYPE_CHAR || text_lob(type_id)) return std::string(var_data(v), v->len);
    if (type_id == TYPE_BLOB) return lob_cell(std::string(var_data(v), v->len), true, 0);
    return cell_text(v, type_id);
}

bool copy_to(RDBC* r, const std::string& query, const std::string& file, const CsvOptions& opt) {
    FILE* out = fopen(file.c_str(), "w");
    if (!out) {
        printf("ERROR cannot write %s: %s\n", file.c_str(), strerror(errno));
        return false;
    }
    static char outbuf[1 << 20];
    setvbuf(out, outbuf, _IOFBF, sizeof outbuf);
    int64_t t0 = mono_us(), rows = 0;
    Statement st{query, 1};
    std::string err;
    try {
        InFlight busy;
        DBLkResult* res = dl_direct_execute(r, query.c_str());
        if (res->ok && res->kind == DL_KIND_ROWS) {
            int n = dl_get_col_num(res);
            std::vector<std::string> vals((size_t)n);
            std::vector<bool> nulls((size_t)n);
            if (opt.header) {
                for (int i = 0; i < n; i++) vals[(size_t)i] = dl_get_col_name(res, i), nulls[(size_t)i] = false;
                fputs(csv_line(vals, nulls, opt).c_str(), out);
            }
            for (Record* row; (row = dl_next_record(res));) {
                for (int i = 0; i < n; i++) {
                    LMVar* v = &rec_cells(row)[i];
                    nulls[(size_t)i] = var_is_null(v);
                    vals[(size_t)i] = nulls[(size_t)i] ? "" : csv_value(v, dl_get_col_typeid(res, i));
                }
                std::string l = csv_line(vals, nulls, opt);
                fwrite(l.data(), 1, l.size(), out);
                rows++;
                mc_free(row);
            }
        }
        if (!res->ok) err = statement_error(st, res->err_text);
        else if (res->kind != DL_KIND_ROWS) err = "ERROR \\copy (query) TO needs a query that returns rows\n";
    } catch (const LMEx& e) {
        fclose(out);
        connection_failed(e, st, 0, false);
    }
    bool wrote = fclose(out) == 0;
    if (!err.empty()) {
        fputs(err.c_str(), stdout);
        return false;
    }
    if (!wrote) {
        printf("ERROR cannot write %s: %s\n", file.c_str(), strerror(errno));
        return false;
    }
    printf("COPY %lld\n", (long long)rows);
    if (timing) print_time(t0);
    return true;
}

// \copy SOURCE FROM|TO 'file' [options].
bool run_copy(RDBC* r, const std::string& args) {
    std::string s = args;
    size_t i = 0;
    while (i < s.size() && isspace((unsigned char)s[i])) i++;
    std::string source;
    if (i < s.size() && s[i] == '(') {
        int depth = 0;
        size_t j = i;
        for (; j < s.size(); j++) {
            char c = s[j];
            if (c == '\'' || c == '"') {
                size_t e = s.find(c, j + 1);
                j = e == std::string::npos ? s.size() - 1 : e;
            } else if (c == '(') {
                depth++;
            } else if (c == ')' && --depth == 0) {
                break;
            }
        }
        if (j >= s.size()) {
            printf("ERROR \\copy: the query's bracket is not closed\n");
            return false;
        }
        source = s.substr(i, j + 1 - i);
        i = j + 1;
    } else {
        size_t j = i;
        while (j < s.size() && !isspace((unsigned char)s[j])) j++;
        source = s.substr(i, j - i);
        i = j;
    }
    while (i < s.size() && isspace((unsigned char)s[i])) i++;
    size_t j = i;
    while (j < s.size() && !isspace((unsigned char)s[j])) j++;
    std::string dir = s.substr(i, j - i);
    for (char& c : dir) c = (char)toupper((unsigned char)c);
    i = j;
    while (i < s.size() && isspace((unsigned char)s[i])) i++;
    std::string file;
    if (i < s.size() && s[i] == '\'') {
        size_t e = s.find('\'', i + 1);
        if (e == std::string::npos) e = s.size();
        file = s.substr(i + 1, e - i - 1);
        i = e + 1;
    } else {
        size_t e = i;
        while (e < s.size() && !isspace((unsigned char)s[e])) e++;
        file = s.substr(i, e - i);
        i = e;
    }
    CsvOptions opt;
    std::string why;
    if (source.empty() || file.empty() || (dir != "FROM" && dir != "TO")) {
        printf("ERROR usage: \\copy TABLE FROM 'file.csv' [options] or \\copy (query) TO 'file.csv' [options]\n");
        return false;
    }
    if (!copy_options(i < s.size() ? s.substr(i) : "", &opt, &why)) {
        printf("ERROR \\copy: %s\n", why.c_str());
        return false;
    }
    if (dir == "FROM") {
        if (source[0] == '(') {
            printf("ERROR \\copy FROM loads a table: give its name\n");
            return false;
        }
        return copy_from(r, source, file, opt);
    }
    if (source[0] == '(') source = source.substr(1, source.size() - 2);
    else source = "SELECT * FROM " + source;
    return copy_to(r, source, file, opt);
}

// ---- meta commands ---------------------------------------------------------------

bool on_off(const std::string& arg, bool now) {
    std::string a = arg;
    for (char& c : a) c = (char)tolower((unsigned char)c);
    if (a == "on") return true;
    if (a == "off") return false;
    return !now;
}

// A line starting with a backslash; false when it failed. *quit for \q.
bool run_meta(RDBC* r, const std::string& line_in, int* number, bool echo, bool* quit) {
    std::string line = line_in;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == ';'))
        line.pop_back();
    size_t sp = line.find_first_of(" \t");
    std::string cmd = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    while (!arg.empty() && isspace((unsigned char)arg.front())) arg.erase(0, 1);
    if (cmd == "q" || cmd == "quit") {
        *quit = true;
        return true;
    }
    if (cmd == "?") {
        fputs(meta_help_text, stdout);
        return true;
    }
    if (cmd == "timing") {
        timing = on_off(arg, timing);
        printf("Timing is %s.\n", timing ? "on" : "off");
        return true;
    }
    if (cmd == "x") {
        expanded = on_off(arg, expanded);
        printf("Expanded display is %s.\n", expanded ? "on" : "off");
        return true;
    }
    if (cmd == "copy") return run_copy(r, arg);
    std::string why;
    std::vector<std::string> q = meta_queries(cmd, arg, &why);
    if (q.empty()) {
        printf("ERROR %s\n", why.c_str());
        return false;
    }
    if (cmd == "d") {
        std::string count;
        try {
            DBLkResult* res = dl_direct_execute(r, meta_table_count(arg).c_str());
            if (res->ok && res->kind == DL_KIND_ROWS) {
                if (Record* row = dl_next_record(res)) {
                    LMVar* v = &rec_cells(row)[0];
                    if (!var_is_null(v)) count = cell_text(v, dl_get_col_typeid(res, 0));
                    mc_free(row);
                }
                while (Record* rest = dl_next_record(res)) mc_free(rest);
            }
        } catch (const LMEx& e) {
            connection_failed(e, Statement{"\\d " + arg, 1}, ++*number, false);
        }
        if (count == "0") {
            printf("ERROR no table %s (\\dt lists the tables)\n", arg.c_str());
            return false;
        }
    }
    bool ok = true;
    for (const std::string& sql : q) ok = run_one(r, Statement{sql, 1}, ++*number, false, echo) && ok;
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
    bool quit = false;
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
    bool edit = prompt && isatty(1);
    if (edit) editor_open();
    std::string typed;  // the lines of the statement being typed, for the history
    for (;;) {
        std::string text;
        bool blank = blank_statement(pending);
        if (edit) {
            bool discarded = false;
            if (!editor_line(blank ? "SQL> " : "  -> ", &text, &discarded)) break;
            if (discarded) {
                // Ctrl-C: the line and the statement it continued are
                // dropped (at an empty prompt it only clears the line).
                fputs("^C\n", stdout);
                pending.clear();
                typed.clear();
                line_start = true;
                line++;
                continue;
            }
        } else {
            if (prompt) {
                fputs(blank ? "SQL> " : "  -> ", stdout);
                fflush(stdout);
            }
            // Without line editing nothing reads the wake pipe at the
            // prompt: Ctrl-C there leaves at once.
            ssize_t n = getline(&buf, &cap, in);
            if (n < 0) break;
            text.assign(buf, (size_t)n);
        }
        // A meta command: a line starting with a backslash where no
        // statement is open.
        size_t b = text.find_first_not_of(" \t");
        bool at_line_start = pending.empty() ? line_start : pending.back() == '\n';
        if (blank && at_line_start && b != std::string::npos && text[b] == '\\') {
            if (edit) editor_remember(text);
            if (!run_meta(r, text.substr(b), number, o.echo, &quit)) {
                all_ok = false;
                if (o.stop_on_error) break;
            }
            // The blank lines before it and its own line are passed.
            for (char ch : pending) line += ch == '\n';
            line++;
            line_start = true;
            pending.clear();
            fflush(stdout);
            if (quit) break;
            continue;
        }
        pending += text;
        if (edit) {
            // Remembered once the statement is taken (before it runs: a
            // Ctrl-C that leaves keeps it).
            typed += text;
            std::vector<Statement> probe;
            size_t used = take_statements(pending, false, line, line_start, &probe);
            if (used > 0 && blank_statement(pending.substr(used))) {
                editor_remember(typed);
                typed.clear();
            }
        }
        if (!run_ready(false)) {
            free(buf);
            editor_close();
            return false;
        }
    }
    free(buf);
    if (edit) editor_close();
    if (prompt && !quit) fputs("\n", stdout);
    if (!quit) run_ready(true);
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
    timing = o.timing;
    expanded = o.expanded;
    lob_max = o.lob_max;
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
    install_signals();
    dl_wait_unbounded(r, wake_pipe[0], on_wake);
    r->on_message = on_message;
    bool all_ok = true;
    int number = 0;
    if (o.statements.empty()) {
        all_ok = run_stream(r, in, o.file.empty() && isatty(0), o, &number);
    } else {
        for (const std::string& a : o.statements) {
            size_t b = a.find_first_not_of(" \t\n");
            if (b != std::string::npos && a[b] == '\\') {
                bool quit = false;
                if (!run_meta(r, a.substr(b), &number, o.echo, &quit)) all_ok = false;
                if (quit || (!all_ok && o.stop_on_error)) break;
                continue;
            }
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
    fflush(stdout);
    dl_close(r);
    return all_ok ? 0 : 1;
}
