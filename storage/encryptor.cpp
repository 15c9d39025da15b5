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
// listings; the block cipher takes none.
#include "storage/encryptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/turing.h"
#include "storage/block.h"
#include "storage/ext.h"
#include "storage/row.h"
#include "storage/sm4.h"
#include "types/core/lmvar.h"

MemCtx* encry_mem;

namespace {

struct Entry {
    uint16_t id;
    uint16_t name_len;
    uint16_t key_len;
    char name[ENCRYPTOR_NAME_MAX + 1];
    char key[ENCRYPTOR_KEY_MAX + 1];
};

Entry cryptors[ENCRYPTOR_MAX + 1];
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

void fill_entry(uint16_t id, const char* name, int name_len, const char* key, int key_len) {
    Entry& e = cryptors[id];
    e.id = id;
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
    memset(file_key, 0, sizeof file_key);
    memset(sys_key, 0, sizeof sys_key);
    memset(sm4_key_base, 0, sizeof sm4_key_base);
    memset(file_stream, 0, sizeof file_stream);
}

void encryptor_boot(const char* key_path, const char* path, bool new_db) {
    snprintf(enc_path, sizeof enc_path, "%s", path);
    load_key_file(key_path, new_db);
    init_file_encryptor();
    struct stat st;
    if (new_db && stat(path, &st) != 0 && errno == ENOENT) {
        // A new database: the system encryptor alone.
        fill_entry(1, "SYS_ENCRYPTOR", 13, sys_key, SYS_KEY_LEN);
        if (!write_catalogue(1)) stop_start("cannot write the encryptor catalogue file", path);
        __atomic_store_n(&cryptor_cnt, 1, __ATOMIC_RELEASE);
        return;
    }
    load_encryptors(path);
}

void init_encryptor_mgr(const char* install_dir) {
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

int32_t create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len) {
    if (name_len < 1 || name_len > ENCRYPTOR_NAME_MAX || key_len < 1 || key_len > ENCRYPTOR_KEY_MAX)
        lm_raise(3, 1173);
    OpLock lock;
    uint16_t n = count_now();
    if (n >= ENCRYPTOR_MAX) lm_raise(3, 1169);
    if (find_id(name, name_len)) lm_raise(3, 1174);
    uint16_t id = (uint16_t)(n + 1);
    fill_entry(id, name, name_len, key, key_len);
    if (!write_catalogue(id)) {
        memset(&cryptors[id], 0, sizeof(Entry));
        lm_raise(3, ERR_ENCRYPTOR_ERR);
    }
    __atomic_store_n(&cryptor_cnt, id, __ATOMIC_RELEASE);
    return id;
}

int32_t get_encryptor_id(const char* name, int32_t len) {
    OpLock lock;
    return find_id(name, len);
}

void exist_encryptor(int32_t id) {
    if (id < 1 || id > count_now()) lm_raise(3, 1171, id);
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
