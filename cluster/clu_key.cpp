// The cluster key file and the datagram MAC.
#include "cluster/clu_key.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cluster/clu_config.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/seal.h"

int64_t clu_my_incarn;

namespace {

uint8_t key_bytes[CLU_KEY_LEN];
std::atomic<bool> key_loaded{false};
// Raised each time the key is set, so a thread's prepared MAC state for an
// older key is made again.
std::atomic<uint64_t> key_gen{0};

// A thread's prepared MAC state (crypto_hmac_sha256_key) and the key
// generation it was made for. The states live on a process-wide list: a
// thread that ends puts its own back on the free part for the next thread
// (no library call at thread exit, which may come after the library shut
// down), and every state stays reachable.
struct MacState {
    HmacSha256Key k;
    uint64_t gen = 0;
    bool failed = false;  // the keyed form could not be made for gen
    MacState* next_free = nullptr;
};
pthread_mutex_t mac_free_lock = PTHREAD_MUTEX_INITIALIZER;
MacState* mac_free;

struct ThreadMac {
    MacState* st = nullptr;
    ~ThreadMac() {
        if (!st) return;
        pthread_mutex_lock(&mac_free_lock);
        st->next_free = mac_free;
        mac_free = st;
        pthread_mutex_unlock(&mac_free_lock);
    }
};
thread_local ThreadMac thread_mac;

// The running thread's state for the current key, made when missing or
// stale; null when the library offers no keyed form (the one-shot HMAC is
// used then).
MacState* thread_mac_state() {
    uint64_t gen = key_gen.load(std::memory_order_acquire);
    MacState* st = thread_mac.st;
    if (st && st->gen == gen) return st->failed ? nullptr : st;
    if (!st) {
        pthread_mutex_lock(&mac_free_lock);
        st = mac_free;
        if (st) mac_free = st->next_free;
        pthread_mutex_unlock(&mac_free_lock);
        if (!st) st = new MacState;
        st->next_free = nullptr;
        st->gen = ~0ull;  // another thread's key state: made again below
        thread_mac.st = st;
    }
    // Before the provider is bound nothing is made and nothing is
    // recorded: the next MAC tries again.
    if (!lm_alg.err_str_get) return nullptr;
    st->gen = gen;
    st->failed = crypto_hmac_sha256_key(st->k, key_bytes, CLU_KEY_LEN) != 0;
    return st->failed ? nullptr : st;
}

bool read_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

void cluster_key_path(const char* dir, char* out, size_t cap) {
    snprintf(out, cap, "%s/../SETUP/cluster.key", dir && dir[0] ? dir : ".");
}

bool load_cluster_key(const char* path, char* why, size_t cap) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        snprintf(why, cap, "cannot open %s (%s)", path, strerror(errno));
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) snprintf(why, cap, "cannot read %s (%s)", path, strerror(errno));
    else if (!S_ISREG(st.st_mode)) {
        snprintf(why, cap, "%s is not a plain file", path);
        ok = false;
    } else if (st.st_uid != geteuid()) {
        snprintf(why, cap, "%s is not owned by the server's user", path);
        ok = false;
    } else if (st.st_mode & 077) {
        snprintf(why, cap, "%s is open to group or others (mode %03o; it must be 0600)", path,
                 (unsigned)(st.st_mode & 0777));
        ok = false;
    } else if (st.st_size != CLU_KEY_LEN) {
        snprintf(why, cap, "%s holds %lld bytes; a cluster key is %d", path, (long long)st.st_size, CLU_KEY_LEN);
        ok = false;
    }
    uint8_t k[CLU_KEY_LEN];
    if (ok && !read_all(fd, k, sizeof k)) {
        snprintf(why, cap, "cannot read %s (%s)", path, strerror(errno));
        ok = false;
    }
    close(fd);
    if (ok) set_cluster_key(k);
    memset(k, 0, sizeof k);
    return ok;
}

bool write_cluster_key(const char* path) {
    uint8_t k[CLU_KEY_LEN];
    size_t got = 0;
    while (got < sizeof k) {
        ssize_t r = getrandom(k + got, sizeof k - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += (size_t)r;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        memset(k, 0, sizeof k);
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, k, sizeof k) && fsync(fd) == 0;
    memset(k, 0, sizeof k);
    ok = close(fd) == 0 && ok;
    if (!ok) {
        int e = errno;
        unlink(path);
        errno = e;
        return false;
    }
    char dir[1200];
    snprintf(dir, sizeof dir, "%s", path);
    char* slash = strrchr(dir, '/');
    if (slash) *slash = 0;
    int dfd = open(slash ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    ok = fsync(dfd) == 0;
    close(dfd);
    return ok;
}

void set_cluster_key(const uint8_t key[CLU_KEY_LEN]) {
    memcpy(key_bytes, key, CLU_KEY_LEN);
    key_gen.fetch_add(1, std::memory_order_acq_rel);
    key_loaded.store(true, std::memory_order_release);
}

bool cluster_key_loaded() { return key_loaded.load(std::memory_order_acquire); }

bool cluster_seal_key(uint8_t out[SEAL_KEY_LEN]) {
    if (!cluster_key_loaded()) return false;
    return derive_seal_key(key_bytes, CLU_KEY_LEN, out);
}

bool cluster_derived_secret(const char* label, uint8_t out[32]) {
    if (!cluster_key_loaded()) return false;
    bool ok = crypto_hmac_sha256(key_bytes, CLU_KEY_LEN, (const uint8_t*)label, strlen(label), out) == 0;
    if (!ok) memset(out, 0, 32);
    return ok;
}

// A node's incarnation is its join time in the node table: its start time,
// which its handshake carries and the configuration poll and the join
// notice pass on.
int64_t clu_incarn(uint16_t node) {
    if (!clu_nodes || node == 0 || node > max_node_num) return 0;
    return __atomic_load_n(&clu_nodes[node - 1].join_time, __ATOMIC_ACQUIRE);
}

void clu_set_incarn(uint16_t node, int64_t incarn) {
    if (!clu_nodes || node == 0 || node > max_node_num) return;
    __atomic_store_n(&clu_nodes[node - 1].join_time, incarn, __ATOMIC_RELEASE);
}

bool msg_kind_before_join(int kind) { return kind == 1 || kind == 2 || kind == 5 || kind == 6; }

bool msg_mac(uint8_t* d, size_t len, int64_t incarn, uint8_t out[MSG_MAC_LEN]) {
    if (!cluster_key_loaded()) return false;
    uint8_t saved[8];
    memcpy(saved, d + len, 8);
    for (int i = 0; i < 8; i++) d[len + (size_t)i] = (uint8_t)((uint64_t)incarn >> (8 * i));
    uint8_t full[32];
    MacState* st = thread_mac_state();
    uint32_t r = st ? crypto_hmac_sha256_keyed(st->k, d, len + 8, full)
                    : crypto_hmac_sha256(key_bytes, CLU_KEY_LEN, d, len + 8, full);
    memcpy(d + len, saved, 8);
    if (r != 0) return false;
    memcpy(out, full, MSG_MAC_LEN);
    return true;
}
