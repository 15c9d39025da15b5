// The SYS_DBLINKS rows: registration with its checks, the three drops, the
// rows of SYS_DBLINK_SP_TYPES, and the cipher of the stored passwords with
// this installation's link key.
//
// PASSWORDS. A link's password is never stored in clear. SYS_DBLINKS.PASSWORD
// holds its sealed form (sources/crypto/seal.h): version, random IV,
// AES-256-CBC, and an HMAC-SHA-256 over the rest, under the 64-byte key of
// SETUP/dblink.key (mode 0600, drawn from the kernel's generator at the first
// CREATE DATABASE LINK, written and synced with its directory before any row
// uses it). The
// MAC is checked before anything is deciphered, so a row copied from another
// installation, or damaged, is refused at its first use (1167 naming the
// link) and never logs in with garbage. Such links must be created again.
//
// Nothing here locks beyond the catalog scan's row locks: link names are
// unique through the check and the insert inside the statement's
// transaction, as the catalog's other names.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/cscan.h"
#include "catalog/id.h"
#include "links/db_link.h"
#include "links/dblink/link.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/boot.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/seal.h"
#include "storage/row.h"
#include "types/core/lmvar.h"

namespace {

enum {
    E_LINK_EXISTS = 261,   // 连接%s已定义
    E_URL_FORMAT = 287,    // 远程数据库的URL错误
    E_NO_HOST = 140,       // 网址%s不存在
    E_SELF_LINK = 141,     // 数据库连接不能连向自身
    E_TOO_LONG = 963,      // 数据异常/字串超长
};

struct SpType {
    int32_t id;
    const char* name;
    const char* alias;
};
const SpType sp_types[] = {
    {1, "LuMo", nullptr},   {2, "OLuMo", nullptr}, {3, "Oracle", nullptr},     {4, "SQLServer", "MSSQL"},
    {5, "MySQL", nullptr},  {6, "DB2", nullptr},   {7, "PostgreSQL", nullptr}, {8, "SQLITE", nullptr},
    {9, "MARIADB", nullptr},
};

Table* dblinks_tab() {
    Table* t = get_sys_table(0, "SYS_DBLINKS");
    if (!t) lm_raise(3, ERR_TAB_NO_EXIST, "SYS_DBLINKS");
    return t;
}

void set_key(LMVar* v, const char* s) { SetRef(v, s, (uint32_t)strlen(s)); }

// ---- the key file ----

std::mutex key_mu;

bool read_key(const char* path, uint8_t* key) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    uint8_t buf[LINK_KEY_LEN + 1];
    ssize_t n = 0;
    while (n < (ssize_t)sizeof buf) {
        ssize_t r = read(fd, buf + n, sizeof buf - (size_t)n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += r;
    }
    close(fd);
    bool ok = n == LINK_KEY_LEN;
    if (ok) memcpy(key, buf, LINK_KEY_LEN);
    memset(buf, 0, sizeof buf);
    return ok;
}

bool write_key(const char* path, const uint8_t* key) {
    char tmp[1200];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < LINK_KEY_LEN) {
        ssize_t w = write(fd, key + done, LINK_KEY_LEN - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += (size_t)w;
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // Never replaces a key another thread or process wrote meanwhile.
    if (!ok || link(tmp, path) != 0) {
        unlink(tmp);
        return false;
    }
    unlink(tmp);
    char dir[1200];
    snprintf(dir, sizeof dir, "%s", path);
    if (char* slash = strrchr(dir, '/')) *slash = 0;
    int dfd = open(dir, O_RDONLY | O_DIRECTORY);
    if (dfd < 0) return false;
    ok = fsync(dfd) == 0;
    close(dfd);
    return ok;
}

bool random_bytes(uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = getrandom(p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

}  // namespace

// The seal is the routine pair of sources/crypto/seal.h under the link key
// (its first 32 bytes the cipher key, the last 32 the MAC key).
int link_seal(const uint8_t key[LINK_KEY_LEN], const char* pwd, int len, uint8_t* out) {
    static_assert(LINK_KEY_LEN == SEAL_KEY_LEN && seal_len(LINK_PWD_MAX) <= LINK_SEALED_MAX, "link seal");
    if (len < 0 || len > LINK_PWD_MAX) return -1;
    int n = seal_secret(key, (const uint8_t*)pwd, len, out);
    if (n < 0) lm_raise(3, ERR_NO_SUPPORT);
    return n;
}

int link_unseal(const uint8_t key[LINK_KEY_LEN], const uint8_t* in, int len, char* out) {
    if (!in || len > LINK_SEALED_MAX) return -1;
    int n = unseal_secret(key, in, len, (uint8_t*)out, LINK_PWD_MAX);
    if (n < 0) return -1;
    out[n] = 0;
    return n;
}

bool link_key(uint8_t key[LINK_KEY_LEN], bool create) {
    char path[1200];
    snprintf(path, sizeof path, "%s/../SETUP/dblink.key", install_dir[0] ? install_dir : ".");
    std::lock_guard<std::mutex> g(key_mu);
    if (read_key(path, key)) return true;
    if (!create) return false;
    // A damaged key file is never replaced: the rows sealed under it would
    // be lost. The write fails when the name exists (the read then fails).
    uint8_t fresh[LINK_KEY_LEN];
    if (random_bytes(fresh, sizeof fresh)) write_key(path, fresh);
    memset(fresh, 0, sizeof fresh);
    return read_key(path, key);
}

const char* dblink_type_name(int type) {
    for (const SpType& s : sp_types)
        if (s.id == type) return s.name;
    return "";
}

bool check_db_link(int db, const char* name) {
    LMVar nv{};
    set_key(&nv, name);
    CScan scan(db, dblinks_tab(), "DBLK_NAME", &nv, false);
    return scan.begin() && scan.next();
}

namespace {

// "db@host:port": the pieces, or 287.
struct LinkTarget {
    char db[256];
    char host[256];
    int32_t port;
};

LinkTarget split_target(const char* text) {
    LinkTarget t{};
    const char* at = strchr(text, '@');
    const char* colon = at ? strchr(at + 1, ':') : nullptr;
    if (!at || !colon) lm_raise(3, E_URL_FORMAT);
    size_t dl = (size_t)(at - text), hl = (size_t)(colon - at - 1);
    if (dl >= sizeof t.db || hl >= sizeof t.host) lm_raise(3, E_URL_FORMAT);
    memcpy(t.db, text, dl);
    memcpy(t.host, at + 1, hl);
    // Leading blanks and a sign, then digits up to the first other byte;
    // no digits give 0 (no port is stored then).
    const char* p = colon + 1;
    while (*p == ' ' || *p == '\t') p++;
    bool neg = *p == '-';
    if (*p == '-' || *p == '+') p++;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9' && v < 100000) v = v * 10 + (*p++ - '0');
    t.port = (int32_t)(neg ? -v : v);
    return t;
}

bool own_address(uint32_t addr) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return false;
    name[sizeof name - 1] = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0) return false;
    bool own = false;
    for (addrinfo* a = res; a && !own; a = a->ai_next)
        own = ((sockaddr_in*)a->ai_addr)->sin_addr.s_addr == addr;
    freeaddrinfo(res);
    return own;
}

// The host checks of a new link's target: resolvable (else 287), not the
// broadcast address (140, whether written as a name or as the address
// itself), not this server itself.
void check_target(const LinkTarget& t) {
    in_addr a{};
    bool literal = inet_pton(AF_INET, t.host, &a) == 1;
    uint32_t addr = a.s_addr;
    if (!literal) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (getaddrinfo(t.host, nullptr, &hints, &res) != 0 || !res) lm_raise(3, E_URL_FORMAT);
        addr = ((sockaddr_in*)res->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(res);
    }
    if (addr == 0xFFFFFFFFu) lm_raise(3, E_NO_HOST, t.host);
    if (t.port != listen_port) return;
    if (literal && addr == htonl(INADDR_LOOPBACK)) lm_raise(3, E_SELF_LINK);
    if (own_address(addr)) lm_raise(3, E_SELF_LINK);
}

}  // namespace

void reg_db_link(int db, const char* name, const char* target, const char* user, const char* password,
                 const char* connect, int type, bool is_public) {
    Thd* thd = curr_thd();
    if (check_db_link(db, name)) lm_raise(3, E_LINK_EXISTS, name);
    const char* pwd = password ? password : "";
    if ((int)strlen(pwd) > LINK_PWD_MAX) lm_raise(3, E_TOO_LONG);
    int32_t id = alloc_oid(db);
    LinkTarget tg{};
    if (target) {
        tg = split_target(target);
        check_target(tg);
    }
    uint8_t key[LINK_KEY_LEN];
    if (!link_key(key, true)) {
        memset(key, 0, sizeof key);
        lm_raise(3, ERR_NO_SUPPORT);
    }
    uint8_t sealed[LINK_SEALED_MAX];
    int sealed_len = link_seal(key, pwd, (int)strlen(pwd), sealed);
    memset(key, 0, sizeof key);
    Table* t = dblinks_tab();
    Record* rec = new_record(t);
    set_field_i4(rec, t, "DB_ID", db);
    set_field_i4(rec, t, "DBLK_ID", id);
    set_field_i4(rec, t, "DB_TYPE", type);
    set_field_str(rec, t, "DBLK_NAME", name);
    if (target) {
        set_field_str(rec, t, "RDB_NAME", tg.db);
        set_field_str(rec, t, "IP", tg.host);
        if (tg.port > 0) set_field_i4(rec, t, "PORT", tg.port);
    }
    set_field_str(rec, t, "USER_NAME", user ? user : "");
    set_field_data(rec, t, "PASSWORD", sealed, sealed_len);
    if (connect) set_field_str(rec, t, "CONNECT_STR", connect);
    set_field_bool(rec, t, "IS_PUBLIC", is_public ? 1 : 0);
    set_field_i4(rec, t, "OWNER_ID", is_public ? 0 : thd->user_id);
    insert_cata_row(t, rec);
}

void drop_db_link(int db, const char* name, bool own_only) {
    Thd* thd = curr_thd();
    LMVar nv{};
    set_key(&nv, name);
    CScan scan(db, dblinks_tab(), "DBLK_NAME", &nv, true);
    if (!scan.begin() || !scan.next()) lm_raise(3, ERR_DBLINK_EXIST, name);
    bool is_public = get_field_bool(&scan, "IS_PUBLIC");
    int32_t owner = get_field_i4(&scan, "OWNER_ID");
    bool own = !is_public && owner == thd->user_id;
    if (own_only ? !own : !(is_public || own)) lm_raise(3, ERR_NO_AUTH);
    scan.remove();
}

void drop_db_links_user_private(int db, int user) {
    LMVar uv{};
    set_i4(&uv, user);
    CScan scan(db, dblinks_tab(), "OWNER_ID", &uv, true);
    if (!scan.begin()) return;
    while (scan.next())
        if (!get_field_bool(&scan, "IS_PUBLIC")) scan.remove();
}

void drop_all_db_link(int32_t db) {
    CScan scan(db, dblinks_tab(), nullptr, nullptr, true);
    if (!scan.begin()) return;
    while (scan.next()) scan.remove();
}

void sys_dblink_sp_types_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    enum { COLS = 8 };
    Record* rec = make_record(curr_mem(), COLS);
    LMVar* c = rec_cells(rec);
    for (const SpType& s : sp_types) {
        memset(c, 0, sizeof(LMVar) * COLS);
        set_i4(&c[0], s.id);
        SetRef(&c[1], s.name, (uint32_t)strlen(s.name));
        if (s.alias) SetRef(&c[2], s.alias, (uint32_t)strlen(s.alias));
        rows.add(make_srow(ctx, rec));
    }
    mc_free(rec);
}
