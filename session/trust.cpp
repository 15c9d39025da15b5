// The trust lists and trust.ini.
//
// Invariants:
//  1. A login is admitted only by a white entry that names its database (or
//     everydb), its user (or everyone) and a range holding its address, and
//     only when no black entry matches it; the one exception is SYSDBA to
//     SYSTEM from 127.0.0.1, so that a bad list can always be mended locally.
//  2. Only the range 0 to 0 ("anywhere", or the single address 0.0.0.0)
//     means every address; a range from 0.0.0.0 to another address is that
//     range and is saved as such.
//  3. A trust.ini line is either a comment, blank, or exactly one of the two
//     forms below; anything else stops the start (status 3). A line that was
//     skipped instead could silently drop an untrust rule.
//       full:  trust|untrust <db|everydb> <user|everyone> from <ip> [to <ip>]
//       short: trust <user|everyone> from <ip> [to <ip>]
//  4. Saving never leaves a half-written file: the new text goes to a
//     temporary file that replaces trust.ini only once it is on disk.
//  5. The lists and the file change only under trust_ip_mutex.
#include "session/trust.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "charset/charset.h"
#include "memory/inline.h"
#include "memory/memctx.h"
#include "runtime/config.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"

XList white_ip_list = {&white_ip_list, &white_ip_list};
XList black_ip_list = {&black_ip_list, &black_ip_list};
pthread_mutex_t trust_ip_mutex = PTHREAD_MUTEX_INITIALIZER;
char* trust_path;

namespace {

enum { ERR_TRUST_IP = 1039 };  // "Trust IP格式错误"

const uint32_t LOCALHOST = 0x7F000001u;

// The first two lines of every saved file; the default file adds its entry.
const char trust_head[] =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";
const char trust_default_line[] = "  trust everydb everyone from anywhere\r\n";

struct TrustGuard {
    TrustGuard() { pthread_mutex_lock(&trust_ip_mutex); }
    ~TrustGuard() { pthread_mutex_unlock(&trust_ip_mutex); }
    TrustGuard(const TrustGuard&) = delete;
    TrustGuard& operator=(const TrustGuard&) = delete;
};

inline TrustEntry* entry_of(XList* l) { return XLIST_ENTRY(l, TrustEntry, link); }

inline bool any_ip(const TrustEntry* e) { return e->start_ip == 0 && e->end_ip == 0; }

inline bool same_text(const char* a, const char* b) { return a && b && astricmp(a, b) == 0; }

TrustEntry* new_entry(const char* db, size_t db_len, const char* user, size_t user_len, uint32_t start,
                      uint32_t end) {
    TrustEntry* e = (TrustEntry*)mc_alloc0(g_mem, sizeof(TrustEntry));
    e->db = (char*)mc_alloc_size(g_mem, db_len + 1);
    memcpy(e->db, db, db_len);
    e->db[db_len] = 0;
    e->user = (char*)mc_alloc_size(g_mem, user_len + 1);
    memcpy(e->user, user, user_len);
    e->user[user_len] = 0;
    e->start_ip = start;
    e->end_ip = end;
    return e;
}

void free_entry(TrustEntry* e) {
    xlist_remove(&e->link);
    mc_free(e->db);
    mc_free(e->user);
    mc_free(e);
}

bool entry_matches(const TrustEntry* e, const char* db, const char* user, int64_t ip) {
    if (astricmp(e->db, db) != 0 && astricmp(e->db, "everydb") != 0) return false;
    if (astricmp(e->user, user) != 0 && astricmp(e->user, "everyone") != 0) return false;
    return any_ip(e) || (ip >= (int64_t)e->start_ip && ip <= (int64_t)e->end_ip);
}

// A dotted IPv4 address: four parts of one to three digits, each at most 255.
bool parse_ipv4(const char* s, uint32_t* out) {
    uint32_t addr = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0 && *s++ != '.') return false;
        uint32_t v = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9') {
            if (++digits > 3) return false;
            v = v * 10 + (uint32_t)(*s++ - '0');
        }
        if (digits == 0 || v > 255) return false;
        addr = addr << 8 | v;
    }
    if (*s) return false;
    *out = addr;
    return true;
}

// ---- trust.ini text ----

struct Word {
    const char* p;
    size_t n;
};

inline bool word_is(const Word& w, const char* s) {
    size_t n = strlen(s);
    if (w.n != n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = w.p[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != s[i]) return false;
    }
    return true;
}

inline bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"'; }

// An address word as a NUL-terminated text; false when it is too long to be
// one (so that no cut word can turn into a valid address).
bool ip_word(const Word* w, char* buf, size_t cap) {
    if (!w) {
        buf[0] = 0;
        return true;
    }
    if (w->n >= cap) return false;
    memcpy(buf, w->p, w->n);
    buf[w->n] = 0;
    return true;
}

// One line; its entry, if any, goes to white or black.
TrustParse parse_line(const char* p, const char* end, XList* white, XList* black) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (p == end || *p == '#') return TRUST_PARSE_OK;
    enum { MAX_WORDS = 7 };
    Word w[MAX_WORDS + 1];
    int nw = 0;
    while (p < end) {
        while (p < end && is_sep(*p)) p++;
        if (p == end) break;
        const char* s = p;
        while (p < end && !is_sep(*p)) p++;
        if (nw == MAX_WORDS) return TRUST_FORMAT_ERR;  // more words than any form has
        w[nw++] = Word{s, (size_t)(p - s)};
    }
    if (nw == 0) return TRUST_PARSE_OK;
    if (nw < 4) return TRUST_FORMAT_ERR;
    bool trust = word_is(w[0], "trust");
    if (!trust && !word_is(w[0], "untrust")) return TRUST_FORMAT_ERR;

    const Word *db = nullptr, *user, *first, *last = nullptr;
    int from;  // index of the word "from"
    if (word_is(w[3], "from")) {
        db = &w[1];
        user = &w[2];
        from = 3;
    } else if (trust && word_is(w[2], "from")) {
        user = &w[1];
        from = 2;
    } else {
        return TRUST_FORMAT_ERR;
    }
    // After "from": the address, and optionally "to" and the last address.
    int rest = nw - from - 1;
    if (rest != 1 && rest != 3) return TRUST_FORMAT_ERR;
    first = &w[from + 1];
    if (rest == 3) {
        if (!word_is(w[from + 2], "to")) return TRUST_FORMAT_ERR;
        last = &w[from + 3];
    }
    char a[32], b[32];
    uint32_t start, stop;
    if (!ip_word(first, a, sizeof a) || !ip_word(last, b, sizeof b) ||
        !parse_ip_addrs(a, last ? b : nullptr, &start, &stop))
        return TRUST_IP_ERR;
    TrustEntry* e = db ? new_entry(db->p, db->n, user->p, user->n, start, stop)
                       : new_entry("everydb", 7, user->p, user->n, start, stop);
    xlist_append(trust ? white : black, &e->link);
    return TRUST_PARSE_OK;
}

// ---- saving ----

// Whether a name can be saved as one word of the file and read back as the
// same name: a name with a separator or a line break would be read as other
// words, and could stop the next start or change what the line says.
bool file_word(const char* s) {
    if (!s || !*s) return false;
    for (; *s; s++)
        if (is_sep(*s) || *s == '\r' || *s == '\n') return false;
    return true;
}

// Appends the saved line of e to buf at *len (buf has room).
void put_entry(char* buf, size_t* len, const TrustEntry* e, bool white) {
    char a[16], b[16];
    int n;
    if (any_ip(e)) {
        n = sprintf(buf + *len, " %s %s %s from anywhere\r\n", white ? "trust" : "untrust", e->db, e->user);
    } else {
        ip_to_str(e->start_ip, a);
        if (e->end_ip != e->start_ip) {
            ip_to_str(e->end_ip, b);
            n = sprintf(buf + *len, " %s %s %s from %s to %s\r\n", white ? "trust" : "untrust", e->db, e->user,
                        a, b);
        } else {
            n = sprintf(buf + *len, " %s %s %s from %s\r\n", white ? "trust" : "untrust", e->db, e->user, a);
        }
    }
    *len += (size_t)n;
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// The file text of both lists, in g_mem; *len its length.
char* trust_text(size_t* len) {
    size_t cap = sizeof(trust_head);
    XList* lists[2] = {&white_ip_list, &black_ip_list};
    for (XList* h : lists)
        for (XList* l = h->next; l != h; l = l->next) {
            TrustEntry* e = entry_of(l);
            cap += strlen(e->db) + strlen(e->user) + 64;  // words, blanks and two addresses
        }
    char* buf = (char*)mc_alloc_size(g_mem, cap);
    memcpy(buf, trust_head, sizeof(trust_head) - 1);
    *len = sizeof(trust_head) - 1;
    for (int i = 0; i < 2; i++)
        for (XList* l = lists[i]->next; l != lists[i]; l = l->next) put_entry(buf, len, entry_of(l), i == 0);
    return buf;
}

// Replaces trust.ini with the lists; false when the file could not be
// replaced (it is then as it was). Caller holds trust_ip_mutex.
bool save_locked() {
    if (!trust_path) return true;
    size_t len;
    char* text = trust_text(&len);
    size_t plen = strlen(trust_path);
    char* tmp = (char*)mc_alloc_size(g_mem, plen + 8);
    snprintf(tmp, plen + 8, "%s.new", trust_path);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0660);
    bool ok = fd >= 0 && write_all(fd, text, len) && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0) ok = false;
    mc_free(text);
    if (ok && rename(tmp, trust_path) == 0) {
        // Make the rename itself durable.
        memcpy(tmp, trust_path, plen + 1);
        int dfd = open(dirname(tmp), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    } else {
        reg_sys_trace("TRUST", "cannot save %s: %s", trust_path, strerror(errno));
        unlink(tmp);
        ok = false;
    }
    mc_free(tmp);
    return ok;
}

// A copy of both lists taken before a connect-policy change, put back when
// the changed lists cannot be saved, so that the lists always say what the
// file says.
struct TrustSnapshot {
    XList white, black;
    TrustSnapshot() {
        xlist_init(&white);
        xlist_init(&black);
        copy(&white_ip_list, &white);
        copy(&black_ip_list, &black);
    }
    static void copy(XList* from, XList* to) {
        for (XList* l = from->next; l != from; l = l->next) {
            TrustEntry* e = entry_of(l);
            TrustEntry* c = new_entry(e->db, strlen(e->db), e->user, strlen(e->user), e->start_ip, e->end_ip);
            xlist_append(to, &c->link);
        }
    }
    ~TrustSnapshot() {
        free_trust_list(&white);
        free_trust_list(&black);
    }
    // Saves the changed lists; when the file cannot be written the old lists
    // come back and the change fails.
    void commit() {
        if (save_locked()) return;
        free_trust_list(&white_ip_list);
        free_trust_list(&black_ip_list);
        ListMov2List(white_ip_list, white);
        ListMov2List(black_ip_list, black);
        lm_raise(3, ERR_CREATE_FILE);
    }
};

[[noreturn]] void trust_start_error(const char* msg) {
    reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "%s", msg);
    sys_exit(3);
}

}  // namespace

TrustParse parse_trust_text(const char* text, size_t len, XList* white, XList* black) {
    // A NUL would cut a name short and make it another name.
    if (memchr(text, 0, len)) return TRUST_FORMAT_ERR;
    const char* p = text;
    const char* end = text + len;
    while (p < end) {
        const char* e = p;
        while (e < end && *e != '\r' && *e != '\n') e++;
        TrustParse r = parse_line(p, e, white, black);
        if (r != TRUST_PARSE_OK) return r;
        p = e;
        if (p < end && *p == '\r') {
            p++;
            if (p < end && *p == '\n') p++;
        } else if (p < end) {
            p++;  // LF
        }
    }
    return TRUST_PARSE_OK;
}

void free_trust_list(XList* list) {
    while (!xlist_empty(list)) free_entry(entry_of(list->next));
}

int parse_ip_addrs(const char* first, const char* last, uint32_t* start, uint32_t* end) {
    if (!first || !*first) return 0;
    if (astricmp(first, "anywhere") == 0) {
        *start = *end = 0;
        return 1;
    }
    uint32_t a, b;
    if (!parse_ipv4(first, &a)) return 0;
    if (!last) {
        *start = *end = a;
        return 1;
    }
    if (!parse_ipv4(last, &b) || b < a) return 0;
    *start = a;
    *end = b;
    return 1;
}

void load_trust_info(const char* dir) {
    size_t n = strlen(dir);
    bool slash = n > 0 && (dir[n - 1] == '/' || dir[n - 1] == '\\');
    size_t cap = n + sizeof("/../SETUP/trust.ini");
    char* path = (char*)mc_alloc_size(g_mem, cap);
    snprintf(path, cap, "%s%s../SETUP/trust.ini", dir, slash ? "" : "/");

    XList white, black;
    xlist_init(&white);
    xlist_init(&black);
    int fd = open(path, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0660);
        if (fd < 0 || !write_all(fd, trust_head, sizeof(trust_head) - 1) ||
            !write_all(fd, trust_default_line, sizeof(trust_default_line) - 1))
            reg_sys_trace("TRUST", "cannot write %s: %s", path, strerror(errno));
        if (fd >= 0) close(fd);
        TrustEntry* e = new_entry("everydb", 7, "everyone", 8, 0, 0);
        xlist_append(&white, &e->link);
    } else {
        // A file that exists but cannot be written is still read: its rules
        // hold even though changes will not reach it.
        if (fd < 0) fd = open(path, O_RDONLY);
        size_t len = 0;
        char* text = nullptr;
        // The size is checked before anything is allocated for the text.
        SetupRead rd = fd >= 0 ? read_setup_fd(fd, g_mem, &text, &len) : SETUP_READ_OPEN;
        if (rd != SETUP_READ_OK) {
            reg_sys_trace("TRUST", "cannot read %s: %s", path, strerror(errno));
            if (rd == SETUP_READ_BIG) trust_start_error("trust.ini is larger than 16 MiB.");
            trust_start_error("trust.ini format error.");
        }
        close(fd);
        TrustParse r = parse_trust_text(text, len, &white, &black);
        mc_free(text);
        if (r == TRUST_FORMAT_ERR) trust_start_error("trust.ini format error.");
        if (r == TRUST_IP_ERR) trust_start_error("trust.ini ip addr format error.");
    }

    TrustGuard g;
    if (trust_path) mc_free(trust_path);
    trust_path = path;
    free_trust_list(&white_ip_list);
    free_trust_list(&black_ip_list);
    ListMov2List(white_ip_list, white);
    ListMov2List(black_ip_list, black);
}

int check_trust(const char* db, const char* user, int64_t ip) {
    if (!db) db = "";
    if (!user) user = "";
    if (ip == LOCALHOST && astricmp(db, "SYSTEM") == 0 && astricmp(user, "SYSDBA") == 0) return 1;
    TrustGuard g;
    for (XList* l = black_ip_list.next; l != &black_ip_list; l = l->next)
        if (entry_matches(entry_of(l), db, user, ip)) return 0;
    for (XList* l = white_ip_list.next; l != &white_ip_list; l = l->next)
        if (entry_matches(entry_of(l), db, user, ip)) return 1;
    return 0;
}

void save_trust_setups() {
    TrustGuard g;
    (void)save_locked();
}

void alter_conn_policy(uint32_t start, uint32_t end, const char* user, const char* db, int action, int list,
                       bool all) {
    if (action == CONN_POLICY_ADD && (list == TRUST_WHITE || list == TRUST_BLACK) &&
        (!file_word(user) || !file_word(db)))
        lm_raise(3, ERR_TRUST_IP);
    TrustGuard g;
    TrustSnapshot before;
    XList* lists[2] = {&white_ip_list, &black_ip_list};
    if (action == CONN_POLICY_ADD && (list == TRUST_WHITE || list == TRUST_BLACK)) {
        XList* h = lists[list - 1];
        bool new_any = start == 0 && end == 0;
        for (XList* l = h->next; l != h; l = l->next) {
            TrustEntry* e = entry_of(l);
            if (same_text(e->db, db) && same_text(e->user, user) &&
                (any_ip(e) || (e->start_ip <= start && e->end_ip >= end))) {
                reg_sys_trace("TRUST", "there is had some same trust policy");
                return;
            }
        }
        for (XList* l = h->next; l != h;) {
            TrustEntry* e = entry_of(l);
            l = l->next;
            if (same_text(e->db, db) && same_text(e->user, user) &&
                (new_any || (e->start_ip >= start && e->end_ip <= end)))
                free_entry(e);
        }
        TrustEntry* e = new_entry(db, strlen(db), user, strlen(user), start, end);
        xlist_append(h, &e->link);
        before.commit();
        return;
    }
    if (action != CONN_POLICY_DROP || list < TRUST_WHITE || list > TRUST_BOTH || (list == TRUST_BOTH && !all)) {
        before.commit();
        return;
    }
    int removed = 0;
    for (int i = 0; i < 2; i++) {
        if (list != TRUST_BOTH && list != i + 1) continue;
        XList* h = lists[i];
        for (XList* l = h->next; l != h;) {
            TrustEntry* e = entry_of(l);
            l = l->next;
            bool hit;
            if (!all)
                hit = same_text(e->db, db) && same_text(e->user, user) && e->start_ip == start && e->end_ip == end;
            else
                // DROP ALL removes only what it names: every entry of the
                // database (and user) when one is given, else the whole list.
                hit = (!db || same_text(e->db, db)) && (!db || !user || same_text(e->user, user));
            if (!hit) continue;
            free_entry(e);
            removed++;
            if (!all) break;
        }
    }
    if (removed == 0) {
        reg_sys_trace("TRUST", "no trust policy be delete");
        return;
    }
    before.commit();
}
