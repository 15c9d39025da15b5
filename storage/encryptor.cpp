// Encryptors, the catalogue file LUMO.ENC, the key file and the block
// cipher.
//
// KEYS. No key is compiled in. When a database is created, three keys are
// drawn from the kernel's generator and kept in SETUP/encryptor.key (mode
// 0600, written and synced with its directory before LUMO.ENC exists): the
// 12-character key of the catalogue file's keystream, the 16-character key
// of the system encryptor (id 1, "SYS_ENCRYPTOR") and the 16-byte SM4 key
// base. A key file already present is used, never overwritten. Without it
// no enciphered block can be read: it is backed up with the database.
//
// SYSTEM ENCRYPTOR OF A CLUSTER. Every node of one cluster holds the same
// list, the system entry included (a joining node's list is checked against
// the master's). So a node that makes its catalogue with the cluster key
// loaded gives the system encryptor the key derived from the cluster key
// (cluster_derived_secret), not the key file's: every node installed on its
// own with the same cluster.key agrees without any other file copied. A
// joining node whose system entry still differs from the master's takes the
// master's when its catalogue was made by this very start (nothing can have
// been enciphered with it yet, since no request is served before the join);
// otherwise blocks of this node may be enciphered with its own, and the start
// is refused with the catalogue and the key file named.
//
// CATALOGUE FILE. Plain image: u16 count, 0D 0A, then per id 1..count: u16
// id, u16 name length, name, u16 key length, key, 0D 0A (little-endian).
// On disk byte i is XORed with byte i mod 340 of the first Turing keystream
// block under the catalogue-file key. Invariants:
//   1. LUMO.ENC is created only with a new database; at a later start a
//      missing, short or damaged file stops the start (status 3, the file
//      named): recreating it with the system encryptor alone would leave the
//      blocks of every other encryptor undecipherable.
//   2. LUMO.ENC is replaced whole: written to LUMO.ENC.tmp, fdatasync,
//      rename, directory fsync. A crash leaves the old or the new file.
//   3. An entry is written once, before cryptor_cnt covers it (release
//      store), and never changed or removed: the block cipher reads entries
//      below the count without the lock.
//
// BLOCK CIPHER. Bytes 0-11 of a block stay plain (the stamp at 8 and the
// encryptor id at 11 among them). The Turing key of a block is the SHA-256
// digest of the key text: the encryptor's key followed by
// "%c%d%c%u%u" of 'A' + space mod 60, block mod 65535, 'A' + block mod 61,
// the stamp and block div 65535. Each byte b of the body with keystream
// byte k: 0 stays 0, b == k stays b, any other becomes b ^ k; the rule is
// its own inverse. The digest gives every block and stamp its own keystream
// whatever the key's length.
//
// Locks: encry_op_lock (leaf) serialises creation, name lookups and the
// listings; the block cipher takes none. Nothing is read from a node pipe
// while it is held.
#define LM_CALL_UP  // the node pipes are weak here (runtime/seam.h)
#include "storage/encryptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "cluster/clu_key.h"
#include "cluster/marshal.h"
#include "cluster/member.h"
#include "cluster/rfc.h"
#include "cluster/rfc_call.h"
#include "cluster/rmc.h"
#include "cluster/rpc.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "runtime/thd.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/seal.h"
#include "sources/crypto/turing.h"
#include "storage/block.h"
#include "storage/ext.h"
#include "storage/row.h"
#include "storage/sm4.h"
#include "storage/store_int.h"
#include "types/core/lmvar.h"

MemCtx* encry_mem;

namespace {

struct Entry {
    uint16_t id;
    uint16_t name_len;
    uint16_t key_len;
    uint8_t kind;  // EncryptorKind
    char name[ENCRYPTOR_NAME_MAX + 1];
    char key[ENCRYPTOR_KEY_MAX + 1];
};

Entry cryptors[ENCRYPTOR_MAX + 1];
Sm4Ctx sm4_ctx[ENCRYPTOR_MAX + 1];  // the key schedules of SM4 encryptors
uint16_t cryptor_cnt;
pthread_mutex_t encry_op_lock = PTHREAD_MUTEX_INITIALIZER;

enum { FILE_KEY_LEN = 12, SYS_KEY_LEN = 16, SM4_BASE_LEN = 16 };
const char KEY_MAGIC[8] = {'L', 'M', 'E', 'N', 'C', 'K', '1', '\n'};
const int KEY_FILE_LEN = 8 + FILE_KEY_LEN + SYS_KEY_LEN + SM4_BASE_LEN;

char file_key[FILE_KEY_LEN];
char sys_key[SYS_KEY_LEN];
uint8_t sm4_key_base[SM4_BASE_LEN];
uint8_t file_stream[TURING_BLOCK];
char enc_path[1100];
char key_file_path[1100];
// The catalogue was made by this start (no block enciphered with it yet).
bool catalogue_made_now;
// The id of the entry whose key differed from the master's in the last list
// read (0: none).
int32_t list_clash;

uint16_t count_now() { return __atomic_load_n(&cryptor_cnt, __ATOMIC_ACQUIRE); }

[[noreturn]] void stop_start(const char* what, const char* path) {
    char text[1300];
    snprintf(text, sizeof text, "%s: %s", what, path);
    printf("%s\r\n", text);
    fflush(stdout);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", text);
    sys_exit(3);
}

// The whole file, at most cap bytes; -1 when it cannot be opened or read.
int64_t read_whole(const char* path, char* buf, int64_t cap) {
    int fd = open(path, O_RDONLY | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    int64_t n = 0;
    while (n < cap) {
        ssize_t r = read(fd, buf + n, (size_t)(cap - n));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            close(fd);
            return -1;
        }
        if (r == 0) break;
        n += r;
    }
    close(fd);
    return n;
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

bool sync_dir_of(const char* path) {
    char dir[1100];
    snprintf(dir, sizeof dir, "%s", path);
    char* slash = strrchr(dir, '/');
    if (slash == dir) slash[1] = 0;
    else if (slash) *slash = 0;
    else snprintf(dir, sizeof dir, ".");
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// path replaced whole by the bytes (mode 0600): invariant 2.
bool replace_file(const char* path, const char* bytes, size_t n) {
    char tmp[1120];
    snprintf(tmp, sizeof tmp, "%s.tmp", path);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, bytes, n) && fdatasync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return false;
    }
    return sync_dir_of(path);
}

void draw_random(void* p, size_t n) {
    uint8_t* b = (uint8_t*)p;
    while (n > 0) {
        ssize_t r = getrandom(b, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) stop_start("no random numbers for the encryptor keys", "getrandom");
        b += r;
        n -= (size_t)r;
    }
}

// n printable characters from the generator (64 symbols, 6 bits each).
void random_text(char* out, int n) {
    static const char sym[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint8_t r[32];
    draw_random(r, (size_t)n);
    for (int i = 0; i < n; i++) out[i] = sym[r[i] & 63];
    memset(r, 0, sizeof r);
}

void load_key_file(const char* path, bool new_db) {
    char buf[KEY_FILE_LEN + 1];
    int64_t n = read_whole(path, buf, sizeof buf);
    if (n < 0) {
        if (errno != ENOENT || !new_db) stop_start("the encryptor key file is missing or unreadable", path);
        memcpy(buf, KEY_MAGIC, 8);
        random_text(buf + 8, FILE_KEY_LEN);
        random_text(buf + 8 + FILE_KEY_LEN, SYS_KEY_LEN);
        draw_random(buf + 8 + FILE_KEY_LEN + SYS_KEY_LEN, SM4_BASE_LEN);
        if (!replace_file(path, buf, KEY_FILE_LEN)) stop_start("cannot write the encryptor key file", path);
        n = KEY_FILE_LEN;
    }
    if (n != KEY_FILE_LEN || memcmp(buf, KEY_MAGIC, 8) != 0) stop_start("the encryptor key file is damaged", path);
    memcpy(file_key, buf + 8, FILE_KEY_LEN);
    memcpy(sys_key, buf + 8 + FILE_KEY_LEN, SYS_KEY_LEN);
    memcpy(sm4_key_base, buf + 8 + FILE_KEY_LEN + SYS_KEY_LEN, SM4_BASE_LEN);
    memset(buf, 0, sizeof buf);
}

void init_file_encryptor() {
    TuringState st{};
    turing_key(&st, (const uint8_t*)file_key, FILE_KEY_LEN);
    turing_IV(&st, nullptr, 0);
    turing_gen(&st, file_stream);
    turing_wipe(&st);
}

void put_u16(char* p, uint16_t v) {
    p[0] = (char)(v & 0xff);
    p[1] = (char)(v >> 8);
}
uint16_t get_u16(const char* p) { return (uint16_t)((uint8_t)p[0] | (uint8_t)p[1] << 8); }

// The scrambled image of entries 1..count into buf (room: 4 + 255 * 136).
size_t build_image(char* buf, uint16_t count) {
    size_t n = 0;
    put_u16(buf, count);
    buf[2] = 0x0D, buf[3] = 0x0A;
    n = 4;
    for (uint16_t i = 1; i <= count; i++) {
        const Entry& e = cryptors[i];
        put_u16(buf + n, e.id);
        put_u16(buf + n + 2, e.name_len);
        memcpy(buf + n + 4, e.name, e.name_len);
        n += 4 + e.name_len;
        put_u16(buf + n, e.key_len);
        memcpy(buf + n + 2, e.key, e.key_len);
        n += 2 + e.key_len;
        buf[n] = 0x0D, buf[n + 1] = 0x0A;
        n += 2;
    }
    encrypt_fbuff(buf, (int64_t)n);
    return n;
}

const size_t IMAGE_MAX = 4 + ENCRYPTOR_MAX * (2 + 2 + ENCRYPTOR_NAME_MAX + 2 + ENCRYPTOR_KEY_MAX + 2);

bool write_catalogue(uint16_t count) {
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)IMAGE_MAX);
    size_t n = build_image(buf, count);
    bool ok = replace_file(enc_path, buf, n);
    memset(buf, 0, IMAGE_MAX);
    mc_free(buf);
    return ok;
}

void fill_entry(uint16_t id, const char* name, int name_len, const char* key, int key_len,
                int kind = ENCRYPTOR_TURING) {
    Entry& e = cryptors[id];
    e.id = id;
    e.kind = (uint8_t)kind;
    if (kind == ENCRYPTOR_SM4) {
        // The SM4 key: the key base with the key's bytes added onto it,
        // byte i of the key onto byte i mod 16, modulo 256.
        uint8_t k[SM4_BASE_LEN];
        memcpy(k, sm4_key_base, SM4_BASE_LEN);
        for (int i = 0; i < key_len; i++) k[i % SM4_BASE_LEN] = (uint8_t)(k[i % SM4_BASE_LEN] + (uint8_t)key[i]);
        sm4_set_key(&sm4_ctx[id], k);
        memset(k, 0, sizeof k);
    } else {
        memset(&sm4_ctx[id], 0, sizeof(Sm4Ctx));
    }
    e.name_len = (uint16_t)name_len;
    e.key_len = (uint16_t)key_len;
    memcpy(e.name, name, (size_t)name_len);
    e.name[name_len] = 0;
    memcpy(e.key, key, (size_t)key_len);
    e.key[key_len] = 0;
}

// Reads LUMO.ENC into the table (invariant 1 for a damaged file).
void load_encryptors(const char* path) {
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)IMAGE_MAX);
    int64_t n = read_whole(path, buf, (int64_t)IMAGE_MAX);
    if (n < 0) stop_start("the encryptor catalogue file is missing or unreadable", path);
    encrypt_fbuff(buf, n);
    bool ok = n >= 4 && buf[2] == 0x0D && buf[3] == 0x0A;
    uint16_t count = ok ? get_u16(buf) : 0;
    ok = ok && count >= 1 && count <= ENCRYPTOR_MAX;
    int64_t at = 4;
    for (uint16_t i = 1; ok && i <= count; i++) {
        ok = at + 4 <= n;
        uint16_t id = ok ? get_u16(buf + at) : 0, nl = ok ? get_u16(buf + at + 2) : 0;
        ok = ok && id == i && nl >= 1 && nl <= ENCRYPTOR_NAME_MAX && at + 4 + nl + 2 <= n;
        if (!ok) break;
        const char* name = buf + at + 4;
        at += 4 + nl;
        uint16_t kl = get_u16(buf + at);
        ok = kl >= 1 && kl <= ENCRYPTOR_KEY_MAX && at + 2 + kl + 2 <= n;
        if (!ok) break;
        fill_entry(id, name, nl, buf + at + 2, kl);
        at += 2 + kl + 2;
    }
    memset(buf, 0, IMAGE_MAX);
    mc_free(buf);
    if (!ok) {
        encryptor_reset();
        stop_start("the encryptor catalogue file is damaged", path);
    }
    __atomic_store_n(&cryptor_cnt, count, __ATOMIC_RELEASE);
}

struct OpLock {
    OpLock() { pthread_mutex_lock(&encry_op_lock); }
    ~OpLock() { pthread_mutex_unlock(&encry_op_lock); }
};

int32_t find_id(const char* name, int32_t len) {
    uint16_t n = count_now();
    for (uint16_t i = 1; i <= n; i++)
        if (cryptors[i].name_len == len && memcmp(cryptors[i].name, name, (size_t)len) == 0) return i;
    return 0;
}

}  // namespace

void encrypt_fbuff(char* buf, int64_t len) {
    for (int64_t i = 0; i < len; i++) buf[i] ^= (char)file_stream[i % TURING_BLOCK];
}

void encryptor_reset() {
    __atomic_store_n(&cryptor_cnt, 0, __ATOMIC_RELEASE);
    memset(cryptors, 0, sizeof cryptors);
    memset(sm4_ctx, 0, sizeof sm4_ctx);
    memset(file_key, 0, sizeof file_key);
    memset(sys_key, 0, sizeof sys_key);
    memset(sm4_key_base, 0, sizeof sm4_key_base);
    memset(file_stream, 0, sizeof file_stream);
}

namespace {

// The system encryptor's key of a new catalogue: the cluster's when a
// cluster key is loaded (the same on every node), else the key file's.
void system_key_of_new_catalogue(char out[SYS_KEY_LEN]) {
    uint8_t d[32];
    if (!cluster_key_loaded()) {
        memcpy(out, sys_key, SYS_KEY_LEN);
        return;
    }
    if (!cluster_derived_secret("system encryptor key", d))
        stop_start("cannot derive the system encryptor key from the cluster key", key_file_path);
    static const char sym[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < SYS_KEY_LEN; i++) out[i] = sym[d[i] & 63];
    memset(d, 0, sizeof d);
}

}  // namespace

void encryptor_boot(const char* key_path, const char* path, bool new_db) {
    snprintf(enc_path, sizeof enc_path, "%s", path);
    snprintf(key_file_path, sizeof key_file_path, "%s", key_path);
    catalogue_made_now = false;
    load_key_file(key_path, new_db);
    init_file_encryptor();
    struct stat st;
    if (new_db && stat(path, &st) != 0 && errno == ENOENT) {
        // A new database: the system encryptor alone.
        char k[SYS_KEY_LEN];
        system_key_of_new_catalogue(k);
        fill_entry(1, "SYS_ENCRYPTOR", 13, k, SYS_KEY_LEN);
        memset(k, 0, sizeof k);
        if (!write_catalogue(1)) stop_start("cannot write the encryptor catalogue file", path);
        __atomic_store_n(&cryptor_cnt, 1, __ATOMIC_RELEASE);
        catalogue_made_now = true;
        return;
    }
    load_encryptors(path);
}

void init_encryptor_mgr(const char* install_dir) {
    set_rpc_op(RPC_OP_POLL_ENCRYPTORS, _rpc_poll_encryptors);
    set_rfc_op(RFC_OP_SYS_CREATE_ENCRYPTOR, _rfc_sys_create_encryptor);
    if (!encry_mem) encry_mem = create_bin_mem(g_mem, 8192, true, 0);
    char key_path[1100], db[1100];
    snprintf(key_path, sizeof key_path, "%s/../SETUP/encryptor.key", install_dir ? install_dir : ".");
    const char* cata = g_cata_dir ? g_cata_dir : "/CATA";
    snprintf(db, sizeof db, "%s/LUMO.ENC", cata);
    char* os = db_path_to_os_path(db);
    if (!os) stop_start("no directory for the encryptor catalogue file", db);
    char path[1100];
    snprintf(path, sizeof path, "%s", os);
    mc_free(os);
    // A database exists once its control file does (it is made after this
    // step, when the database is created).
    snprintf(db, sizeof db, "%s/LUMO.CTL", cata);
    os = db_path_to_os_path(db);
    struct stat st;
    bool new_db = !os || (stat(os, &st) != 0 && errno == ENOENT);
    if (os) mc_free(os);
    encryptor_boot(key_path, path, new_db);
}

void save_encryptors() {
    OpLock lock;
    if (!write_catalogue(count_now())) lm_raise(3, ERR_ENCRYPTOR_ERR);
}

namespace {

void check_lengths(int32_t name_len, int32_t key_len) {
    if (name_len < 1 || name_len > ENCRYPTOR_NAME_MAX || key_len < 1 || key_len > ENCRYPTOR_KEY_MAX)
        lm_raise(3, 1173);
}

bool same_entry(const Entry& e, const char* name, int32_t name_len, const char* key, int32_t key_len) {
    return e.name_len == name_len && e.key_len == key_len && memcmp(e.name, name, (size_t)name_len) == 0 &&
           memcmp(e.key, key, (size_t)key_len) == 0;
}

// Enters an encryptor of a kind under id (0: the next one), saving LUMO.ENC
// when save. Ids stay dense (invariant 1 reads records 1..count), and an
// entry in use is never changed (invariant 3): an id in use is accepted only
// with the same name and key, and then nothing is written.
int32_t enter_encryptor(int kind, int32_t id, const char* name, int32_t name_len, const char* key,
                        int32_t key_len, bool save) {
    check_lengths(name_len, key_len);
    OpLock lock;
    uint16_t n = count_now();
    if (id == 0) {
        if (n >= ENCRYPTOR_MAX) lm_raise(3, 1169);
        id = n + 1;
    } else if (id < 1 || id > ENCRYPTOR_MAX || id > n + 1) {
        lm_raise(3, 1171, id);
    } else if (id <= n) {
        if (!same_entry(cryptors[id], name, name_len, key, key_len) || cryptors[id].kind != kind)
            lm_raise(3, ERR_ENCRYPTOR_ERR);
        return id;
    }
    if (find_id(name, name_len)) lm_raise(3, 1174);
    fill_entry((uint16_t)id, name, name_len, key, key_len, kind);
    if (save && !write_catalogue((uint16_t)id)) {
        memset(&cryptors[id], 0, sizeof(Entry));
        memset(&sm4_ctx[id], 0, sizeof(Sm4Ctx));
        lm_raise(3, ERR_ENCRYPTOR_ERR);
    }
    __atomic_store_n(&cryptor_cnt, (uint16_t)id, __ATOMIC_RELEASE);
    return id;
}

}  // namespace

namespace {

// ---- the copies on the other nodes ----
//
// The master's fan-out waits FANOUT_WAIT_MS at most: a node that does not
// take the entry by then (paused, cut off from the master, or busy dying) is
// marked behind from that id, and the catch-up (catch_up_encryptors, run by
// the store maintenance thread of the active master every second) sends it
// each entry from there to the master's count, in id order, until it has
// taken them all or is no longer counted alive. A node counted dead takes
// the whole list at its join, so nothing is lost when its mark goes. A
// receiver that has an entry already accepts it again, so a mark too many
// costs only the resend. A node that is no master and misses a name or id a
// statement names fetches the master's list (pipe operation 60) before it
// answers that the encryptor does not exist, so a statement through a node
// just back does not wait for the catch-up.
void poll_list(bool at_join);

enum { FANOUT_WAIT_MS = 2000, CATCH_UP_WAIT_MS = 1000, CATCH_UP_RETRY_MS = 3000, BEHIND_MAX = 1024 };

pthread_mutex_t behind_lock = PTHREAD_MUTEX_INITIALIZER;  // leaf
uint16_t behind_from[BEHIND_MAX + 1];                     // 0: not behind
int64_t behind_next_ms[BEHIND_MAX + 1];                   // the next attempt, monotonic
uint32_t behind_marks[BEHIND_MAX + 1];                    // marks made, to see one made during a catch-up

int64_t mono_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void mark_behind(int32_t node, uint16_t id) {
    if (node < 1 || node > BEHIND_MAX) return;
    pthread_mutex_lock(&behind_lock);
    if (behind_from[node] == 0 || behind_from[node] > id) behind_from[node] = id;
    behind_marks[node]++;
    pthread_mutex_unlock(&behind_lock);
}

// Sends entries from..to to node, each waited for CATCH_UP_WAIT_MS at most;
// the first id the node did not take (to + 1: all taken). A node that lacks
// an entry before from (it answers 1171: it was behind without this master
// knowing, as after a master's change) is sent everything from id 2 next.
uint16_t send_entries(int32_t node, uint16_t from, uint16_t to) {
    for (uint16_t id = from; id <= to; id++) {
        Entry e;
        {
            OpLock lock;
            e = cryptors[id];
        }
        bool took = false;
        try {
            rmc_create_encryptor(&node, 1, id, e.name, e.name_len, e.key, e.key_len, CATCH_UP_WAIT_MS, &took);
        } catch (LMEx1& x) {
            took = false;
            if (x.idx == 1171 && id > 2) id = 2;
            else if (x.idx != ERR_NODE_FAILED && x.idx != ERR_CLU_NODE_LOST)
                reg_sys_trace("ENCRYPTOR", "node %d refused the encryptor %d: error %d", (int)node, (int)id, x.idx);
            clear_thd_error();
        }
        memset(&e, 0, sizeof e);
        if (!took) return id;
    }
    return (uint16_t)(to + 1);
}

// On the active master of group 1 (or a node alone): the next id, entered
// and saved here first, then sent to every other alive node (operation 51),
// each of which enters it under that id and saves its own LUMO.ENC. The lock
// is not held during the fan-out: the entry is complete before it is sent.
// The entry stays on the master whatever the fan-out answers (entries are
// never removed), and the statement succeeds: a node that did not take it in
// time, or answered an error, is left to the catch-up, and so is a node
// already behind (it would refuse an id past its next one).
int32_t sys_create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len) {
    int32_t id = turing_create_encryptor(name, name_len, key, key_len);
    if (clu_node_num <= 1) return id;
    int32_t ids[BEHIND_MAX];
    bool took[BEHIND_MAX] = {};
    int32_t n = 0;
    for (int32_t i = 1; i <= clu_node_num && i <= BEHIND_MAX; i++) {
        if (i == my_node_id || !node_alive(i)) continue;
        if (encryptors_behind(i))
            mark_behind(i, (uint16_t)id);
        else
            ids[n++] = i;
    }
    try {
        rmc_create_encryptor(ids, n, (uint16_t)id, name, (uint16_t)name_len, key, (uint16_t)key_len,
                             FANOUT_WAIT_MS, took);
    } catch (LMEx1& e) {
        for (int32_t i = 0; i < n; i++) mark_behind(ids[i], (uint16_t)id);
        reg_sys_trace("ENCRYPTOR", "the copy of encryptor %d was refused (error %d): the catch-up sends it again",
                      id, e.idx);
        clear_thd_error();
        return id;
    }
    for (int32_t i = 0; i < n; i++)
        if (!took[i]) mark_behind(ids[i], (uint16_t)id);
    return id;
}

// A node that is no master, in a running cluster: fetches the master's list
// when a name or id it was asked for is not in its own (see above). True
// when the list was read.
bool refresh_from_master() {
    if (clu_node_num <= 1 || my_proc_stage != 3) return false;
    int32_t master = grp_active_master(1);
    if (master == 0 || master == my_node_id) return false;
    try {
        poll_list(false);
    } catch (LMEx&) {
        clear_thd_error();
        return false;
    }
    return true;
}

}  // namespace

void catch_up_encryptors() {
    if (clu_node_num <= 1 || my_proc_stage != 3) return;
    // A node that takes over as the active master knows nothing of what the
    // old one had left to send: every alive node is sent the whole list once
    // (an entry it holds already is accepted again). Only the store
    // maintenance thread calls this.
    static bool another_was_master = false;
    if (grp_active_master(1) != my_node_id) {
        another_was_master = true;
        return;
    }
    if (another_was_master) {
        another_was_master = false;
        if (count_now() >= 2)
            for (int32_t node = 1; node <= clu_node_num && node <= BEHIND_MAX; node++)
                if (node != my_node_id && node_alive(node)) mark_behind(node, 2);
    }
    int64_t now = mono_now_ms();
    for (int32_t node = 1; node <= clu_node_num && node <= BEHIND_MAX; node++) {
        pthread_mutex_lock(&behind_lock);
        uint16_t from = behind_from[node];
        uint32_t marks = behind_marks[node];
        bool due = from != 0 && behind_next_ms[node] <= now;
        if (from != 0 && (node == my_node_id || !node_alive(node))) {
            // Counted dead (or this node itself): its join takes the list.
            behind_from[node] = 0;
            due = false;
        }
        pthread_mutex_unlock(&behind_lock);
        if (!due) continue;
        uint16_t to = count_now();
        uint16_t next = send_entries(node, from, to);
        pthread_mutex_lock(&behind_lock);
        // A fan-out that marked the node meanwhile was for an id past to.
        if (next <= to)
            behind_from[node] = next;
        else
            behind_from[node] = behind_marks[node] != marks ? (uint16_t)(to + 1) : 0;
        behind_next_ms[node] = next > to ? 0 : mono_now_ms() + CATCH_UP_RETRY_MS;
        pthread_mutex_unlock(&behind_lock);
        if (next > to)
            reg_sys_trace("ENCRYPTOR", "node %d took the encryptors %d to %d it had missed", (int)node, (int)from,
                          (int)to);
    }
}

int32_t encryptors_behind(int32_t node) {
    if (node < 1 || node > BEHIND_MAX) return 0;
    pthread_mutex_lock(&behind_lock);
    int32_t v = behind_from[node];
    pthread_mutex_unlock(&behind_lock);
    return v;
}

int32_t create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len) {
    check_lengths(name_len, key_len);
    int32_t master = grp_active_master(1);
    if (master == 0 || master == my_node_id) return sys_create_encryptor(name, name_len, key, key_len);
    // Made by the master, which also sent it here (operation 51) before it
    // answered.
    rfc_sys_create_encryptor((uint16_t)master, name, (uint16_t)name_len, key, (uint16_t)key_len);
    int32_t id = get_encryptor_id(name, name_len);
    if (!id) lm_raise(3, ERR_ENCRYPTOR_ERR);
    return id;
}

// The forms that take an id: 0 or below is no id (0 asks for the next one).
static int32_t given(int32_t id) {
    if (id < 1) lm_raise(3, 1171, id);
    return id;
}

int32_t turing_create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len) {
    return enter_encryptor(ENCRYPTOR_TURING, 0, name, name_len, key, key_len, true);
}
int32_t turing_create_encryptor(int32_t id, const char* name, int32_t name_len, const char* key, int32_t key_len) {
    return enter_encryptor(ENCRYPTOR_TURING, given(id), name, name_len, key, key_len, true);
}
void turing_load_encryptor(int32_t id, int32_t name_len, const char* name, int32_t key_len, const char* key) {
    enter_encryptor(ENCRYPTOR_TURING, given(id), name, name_len, key, key_len, false);
}
int32_t sm4_create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len) {
    return enter_encryptor(ENCRYPTOR_SM4, 0, name, name_len, key, key_len, true);
}
int32_t sm4_create_encryptor(int32_t id, const char* name, int32_t name_len, const char* key, int32_t key_len) {
    return enter_encryptor(ENCRYPTOR_SM4, given(id), name, name_len, key, key_len, true);
}
void sm4_load_encryptor(int32_t id, int32_t name_len, const char* name, int32_t key_len, const char* key) {
    enter_encryptor(ENCRYPTOR_SM4, given(id), name, name_len, key, key_len, false);
}
int32_t gp_create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len) {
    return enter_encryptor(ENCRYPTOR_GP, 0, name, name_len, key, key_len, true);
}
int32_t gp_create_encryptor(int32_t id, const char* name, int32_t name_len, const char* key, int32_t key_len) {
    return enter_encryptor(ENCRYPTOR_GP, given(id), name, name_len, key, key_len, true);
}
void gp_load_encryptor(int32_t id, int32_t name_len, const char* name, int32_t key_len, const char* key) {
    enter_encryptor(ENCRYPTOR_GP, given(id), name, name_len, key, key_len, false);
}

int32_t get_encryptor_kind(int32_t id) { return id >= 1 && id <= count_now() ? cryptors[id].kind : -1; }

const Sm4Ctx* get_encryptor_sm4(int32_t id) {
    return get_encryptor_kind(id) == ENCRYPTOR_SM4 ? &sm4_ctx[id] : nullptr;
}

namespace {

void put_i32(char* p, int32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (char)((uint32_t)v >> (8 * i));
}
int32_t get_i32(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)p[i] << (8 * i);
    return (int32_t)v;
}

// A key travels sealed under the cluster's sealing key.
const int SEALED_KEY_MAX = seal_len(ENCRYPTOR_KEY_MAX);
const size_t LIST_MAX = 2 + ENCRYPTOR_MAX * (2 + 2 + 4 + ENCRYPTOR_NAME_MAX + 2 + 4 + SEALED_KEY_MAX) + 4;

struct SealKey {
    uint8_t k[SEAL_KEY_LEN];
    SealKey() {
        if (!cluster_seal_key(k)) lm_raise(3, ERR_ENCRYPTOR_ERR);
    }
    ~SealKey() { memset(k, 0, sizeof k); }
};

}  // namespace

void send_encryptor_list(void (*send)(void* ctx, const void* bytes, int32_t len), void* ctx) {
    SealKey sk;
    char* buf = (char*)mc_alloc(curr_mem(), (uint32_t)LIST_MAX);
    size_t n = 0;
    bool sealed = true;
    {
        // The image is made under the lock and sent after it: a send may wait.
        OpLock lock;
        uint16_t cnt = count_now();
        put_u16(buf, cnt);
        n = 2;
        for (uint16_t i = 1; i <= cnt; i++) {
            const Entry& e = cryptors[i];
            put_u16(buf + n, e.id);
            put_u16(buf + n + 2, e.name_len);
            put_i32(buf + n + 4, e.name_len);
            memcpy(buf + n + 8, e.name, e.name_len);
            n += 8 + e.name_len;
            int k = seal_secret(sk.k, (const uint8_t*)e.key, e.key_len, (uint8_t*)buf + n + 6);
            if (k < 0) {
                sealed = false;
                break;
            }
            put_u16(buf + n, (uint16_t)k);
            put_i32(buf + n + 2, k);
            n += 6 + (size_t)k;
        }
        put_i32(buf + n, 0);
        n += 4;
    }
    try {
        if (!sealed) lm_raise(3, ERR_ENCRYPTOR_ERR);
        send(ctx, buf, (int32_t)n);
    } catch (...) {
        memset(buf, 0, LIST_MAX);
        mc_free(buf);
        throw;
    }
    memset(buf, 0, LIST_MAX);
    mc_free(buf);
}

void read_encryptor_list(void (*read)(void* ctx, void* bytes, int32_t len), void* ctx, bool at_join) {
    // The list is read whole into a staging table before anything changes.
    auto* got = (Entry*)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Entry) * (ENCRYPTOR_MAX + 1)));
    struct Wipe {
        Entry* e;
        ~Wipe() {
            memset(e, 0, sizeof(Entry) * (ENCRYPTOR_MAX + 1));
            mc_free(e);
        }
    } wipe{got};
    SealKey sk;
    uint8_t sealed[SEALED_KEY_MAX];
    char b[8];
    read(ctx, b, 2);
    uint16_t count = get_u16(b);
    int32_t records = 0;
    for (;;) {
        read(ctx, b, 2);
        uint16_t id = get_u16(b);
        if (id == 0) break;
        // Ids come dense from 1 and no more than the table holds; a length
        // outside 1..64 or two lengths that differ leave the stream unusable.
        if (id != records + 1 || id > ENCRYPTOR_MAX) lm_raise(3, ERR_ENCRYPTOR_ERR);
        Entry& e = got[id];
        e.id = id;
        read(ctx, b, 6);
        e.name_len = get_u16(b);
        if (e.name_len < 1 || e.name_len > ENCRYPTOR_NAME_MAX || get_i32(b + 2) != e.name_len)
            lm_raise(3, ERR_ENCRYPTOR_ERR);
        read(ctx, e.name, e.name_len);
        read(ctx, b, 6);
        int32_t sealed_len = get_u16(b);
        if (sealed_len < 1 || sealed_len > SEALED_KEY_MAX || get_i32(b + 2) != sealed_len)
            lm_raise(3, ERR_ENCRYPTOR_ERR);
        read(ctx, sealed, sealed_len);
        // A seal that fails (damaged, or made under another cluster key)
        // is refused like any other bad field.
        int k = unseal_secret(sk.k, sealed, sealed_len, (uint8_t*)e.key, ENCRYPTOR_KEY_MAX);
        if (k < 1) lm_raise(3, ERR_ENCRYPTOR_ERR);
        e.key_len = (uint16_t)k;
        records++;
    }
    if (records != count || count < 1) {
        printf("poll encryptor error !!!\r\n");
        fflush(stdout);
        lm_raise(3, ERR_ENCRYPTOR_ERR);
    }
    OpLock lock;
    list_clash = 0;
    uint16_t n = count_now();
    if (n > count) lm_raise(3, ERR_ENCRYPTOR_ERR);
    for (uint16_t i = n + 1; i <= count; i++) {
        for (uint16_t j = 1; j < i; j++)
            if (got[j].name_len == got[i].name_len && memcmp(got[j].name, got[i].name, got[i].name_len) == 0)
                lm_raise(3, ERR_ENCRYPTOR_ERR);
    }
    // The system entry of a catalogue this start made may still be taken
    // from the master (see SYSTEM ENCRYPTOR OF A CLUSTER); any other entry
    // that differs would leave blocks of this node undecipherable.
    const Entry& g1 = got[1];
    bool take_system = at_join && n == 1 && catalogue_made_now && g1.name_len == cryptors[1].name_len &&
                       memcmp(g1.name, cryptors[1].name, g1.name_len) == 0 &&
                       !same_entry(cryptors[1], g1.name, g1.name_len, g1.key, g1.key_len);
    for (uint16_t i = take_system ? 2 : 1; i <= n; i++)
        if (!same_entry(cryptors[i], got[i].name, got[i].name_len, got[i].key, got[i].key_len)) {
            list_clash = i;
            printf("The encryptor %d (%s) of this node differs from the cluster's: this node's %s and %s were not "
                   "made for this cluster, and its blocks may be enciphered with them.\r\n",
                   (int)i, cryptors[i].name, enc_path, key_file_path);
            fflush(stdout);
            lm_raise(3, ERR_ENCRYPTOR_ERR);
        }
    if (n == count && !take_system) return;
    // Entries below n stay as they are (invariant 3), but for a taken system
    // entry, which nothing has used (no request is served before the join).
    Entry old1 = cryptors[1];
    if (take_system) fill_entry(1, g1.name, g1.name_len, g1.key, g1.key_len);
    for (uint16_t i = n + 1; i <= count; i++) fill_entry(i, got[i].name, got[i].name_len, got[i].key, got[i].key_len);
    bool ok = write_catalogue(count);
    if (!ok) {
        for (uint16_t i = n + 1; i <= count; i++) memset(&cryptors[i], 0, sizeof(Entry));
        if (take_system) cryptors[1] = old1;
    }
    memset(&old1, 0, sizeof old1);
    if (!ok) lm_raise(3, ERR_ENCRYPTOR_ERR);
    // At the join the file just written is read back as at a start; a
    // running node's block cipher reads the entries without the lock, so
    // there the new ones only become counted (invariant 3).
    if (at_join)
        load_encryptors(enc_path);
    else
        __atomic_store_n(&cryptor_cnt, count, __ATOMIC_RELEASE);
}

namespace {
void poll_list(bool at_join) {
    int32_t master = grp_active_master(1);
    // This node is the master (or runs alone): its list is the one the
    // others copy.
    if (master == 0 || master == my_node_id) return;
    if (!rpc_begin || !rpc_send || !rpc_flush || !rpc_read || !rpc_stop || !rpc_abort) lm_raise(3, ERR_NO_SUPPORT);
    RpcPipe* pipe = rpc_begin((uint16_t)master, 60);
    try {
        rpc_flush(pipe);
        read_encryptor_list([](void* p, void* bytes, int32_t len) { rpc_read((RpcPipe*)p, bytes, len); }, pipe,
                            at_join);
    } catch (LMEx&) {
        rpc_abort(pipe);
        // This node cannot join with a list it may not change: its start
        // ends now, with the files named (read_encryptor_list said which
        // entry), rather than after the master gives up on the join.
        if (at_join && list_clash) stop_start("this node's encryptor list differs from the cluster's", enc_path);
        throw;
    }
    rpc_stop(pipe);
}

}  // namespace

void poll_encryptors() { poll_list(true); }

void _rpc_poll_encryptors(RpcPipe* pipe) {
    // Reached only from the pipe dispatcher, which comes with the pipes.
    if (!rpc_send || !rpc_flush) lm_raise(3, ERR_NO_SUPPORT);
    send_encryptor_list([](void* p, const void* bytes, int32_t len) { rpc_send((RpcPipe*)p, bytes, len); }, pipe);
    rpc_flush(pipe);
}

int32_t get_encryptor_id(const char* name, int32_t len) {
    {
        OpLock lock;
        if (int32_t id = find_id(name, len)) return id;
    }
    if (!refresh_from_master()) return 0;
    OpLock lock;
    return find_id(name, len);
}

void exist_encryptor(int32_t id) {
    if (id >= 1 && id <= count_now()) return;
    if (id >= 1 && id <= ENCRYPTOR_MAX && refresh_from_master() && id <= count_now()) return;
    lm_raise(3, 1171, id);
}

const char* get_encryptor_name(int32_t id) { return id >= 1 && id <= count_now() ? cryptors[id].name : nullptr; }

int32_t encryptor_count() { return count_now(); }

int32_t list_encryptors(const char* names[ENCRYPTOR_MAX + 1]) {
    OpLock lock;
    uint16_t n = count_now();
    for (uint16_t i = 1; i <= n; i++) names[i] = cryptors[i].name;
    return n;
}

bool encrypt_blk(Block* img, int32_t len, uint16_t space_id, int32_t blk_no) {
    int id = img->encryptor_id;
    if (id == 0) return true;
    // No entry, or no provider to make the block's key: never passed on as
    // if it had been transformed.
    if (id > count_now() || !lm_alg.hash) return false;
    const Entry& e = cryptors[id];
    char text[ENCRYPTOR_KEY_MAX + 48];
    uint32_t blk = (uint32_t)blk_no;
    int n = snprintf(text, sizeof text, "%s%c%u%c%u%u", e.key, (char)('A' + space_id % 60), blk % 65535,
                     (char)('A' + blk % 61), (unsigned)img->blk_stamp, blk / 65535);
    uint8_t digest[64];
    lm_alg.hash((const uint8_t*)text, (uint64_t)n, digest, 5);
    TuringState st{};
    turing_key(&st, digest, 32);
    turing_IV(&st, nullptr, 0);
    uint8_t ks[TURING_BLOCK];
    uint8_t* body = (uint8_t*)img + 12;
    for (int32_t off = 0; off < len - 12; off += TURING_BLOCK) {
        turing_gen(&st, ks);
        int32_t m = len - 12 - off < TURING_BLOCK ? len - 12 - off : TURING_BLOCK;
        int32_t i = 0;
        // Eight bytes at a time: a byte takes b ^ k only where both b and
        // b ^ k are non-zero (the exact non-zero test of each byte below).
        for (; i + 8 <= m; i += 8) {
            uint64_t b, k;
            memcpy(&b, body + off + i, 8);
            memcpy(&k, ks + i, 8);
            uint64_t x = b ^ k;
            const uint64_t lo7 = 0x7F7F7F7F7F7F7F7Full, hi = 0x8080808080808080ull;
            uint64_t nz_b = (((b & lo7) + lo7) | b) & hi, nz_x = (((x & lo7) + lo7) | x) & hi;
            uint64_t mask = ((nz_b & nz_x) >> 7) * 0xFF;
            b = (x & mask) | (b & ~mask);
            memcpy(body + off + i, &b, 8);
        }
        for (; i < m; i++) {
            uint8_t b = body[off + i], c = (uint8_t)(b ^ ks[i]);
            if (b != 0 && c != 0) body[off + i] = c;
        }
    }
    turing_wipe(&st);
    memset(ks, 0, sizeof ks);
    memset(digest, 0, sizeof digest);
    memset(text, 0, sizeof text);
    return true;
}

bool decrypt_blk(Block* img, int32_t len, uint16_t space_id, int32_t blk_no) {
    return encrypt_blk(img, len, space_id, blk_no);
}

void sys_encryptor_maker(MemCtx* ctx, XVector<SRow*>& rows) {
    OpLock lock;
    uint16_t n = count_now();
    for (uint16_t i = 2; i <= n; i++) {
        LMVar c[4] = {};
        set_i4(&c[0], my_node_id);
        set_i4(&c[1], i);
        SetData(&c[2], cryptors[i].name, cryptors[i].name_len);
        SetNull(&c[3]);
        int len = 0;
        SRow* row = make_srow(c, 4, len);
        SRow* copy = (SRow*)mc_alloc(ctx, (uint32_t)len);
        memcpy(copy, row, (size_t)len);
        mc_free(row);
        for (LMVar& v : c) ReleaseVar(&v);
        rows.add(copy);
    }
}

// ---- op 131: an encryptor made on the active master for another node ----
//
// Request: u16 name length, the name as a data item, u16 key length, the key
// sealed under the cluster's sealing key as a data item (the key never
// travels in the clear). An empty name or key is passed as null.

void rfc_sys_create_encryptor(uint16_t node, const char* name, uint16_t name_len, const char* key,
                              uint16_t key_len) {
    if (name_len > ENCRYPTOR_NAME_MAX || key_len > ENCRYPTOR_KEY_MAX) lm_raise(3, ERR_ENCRYPTOR_ERR);
    SealKey sk;
    uint8_t sealed[SEALED_KEY_MAX];
    int k = seal_secret(sk.k, (const uint8_t*)key, key ? key_len : 0, sealed);
    if (k < 0) lm_raise(3, ERR_ENCRYPTOR_ERR);
    MsgWriter w;
    w.begin(46);
    w.put_u2(name_len);
    w.put_data(name, name ? name_len : 0);
    w.put_u2(key ? key_len : 0);
    w.put_data(sealed, k);
    memset(sealed, 0, sizeof sealed);
    free_udp_buff(rfc_call(node, RFC_OP_SYS_CREATE_ENCRYPTOR, w));
}

void _rfc_sys_create_encryptor(MsgReader& in, MsgWriter&, MsgBuff*) {
    uint16_t name_len = in.u2();
    int32_t n = 0;
    const char* name = in.data(&n);
    if (n != name_len || name_len > ENCRYPTOR_NAME_MAX) lm_raise(3, ERR_DATA_FORMAT);
    uint16_t key_len = in.u2();
    int32_t k = 0;
    const char* sealed = in.data(&k);
    if (in.left() != 0 || key_len > ENCRYPTOR_KEY_MAX || k > SEALED_KEY_MAX) lm_raise(3, ERR_DATA_FORMAT);
    // Encryptors are made on the active master only (another node answers
    // 1125: its caller asks the active master again).
    if (master_grp_num > 0 && masters && active_master(0) != my_node_id) lm_raise(3, ERR_NODE_FAILED);
    SealKey sk;
    char key[ENCRYPTOR_KEY_MAX + 1];
    int got = unseal_secret(sk.k, (const uint8_t*)sealed, k, (uint8_t*)key, ENCRYPTOR_KEY_MAX);
    // A key that is not sealed under this cluster's key, or whose length is
    // not the one announced, is refused before anything is made.
    if (got < 0 || got != key_len) {
        memset(key, 0, sizeof key);
        lm_raise(3, ERR_ENCRYPTOR_ERR);
    }
    try {
        sys_create_encryptor(name, name_len, key, key_len);
    } catch (...) {
        memset(key, 0, sizeof key);
        throw;
    }
    memset(key, 0, sizeof key);
}
