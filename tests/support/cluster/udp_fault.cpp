// Datagram faults without root: a library preloaded into a node (LD_PRELOAD)
// that sits over sendto and recvmmsg and, by settings in the environment,
// drops, duplicates, delays, reorders, truncates, corrupts and cuts the
// cluster's datagrams (IPv4 UDP only; every other call passes untouched).
//
//   LM_FAULT_SEED=s        the decisions' seed (default 1)
//   LM_FAULT_DROP=p        p percent of the datagrams sent are lost
//   LM_FAULT_DUP=p         p percent go out twice
//   LM_FAULT_REORDER=p     p percent are held back 1 to 20 ms, so that later
//                          ones overtake them
//   LM_FAULT_DELAY_MS=d    every datagram leaves d ms late (order kept)
//   LM_FAULT_TRUNC=p       p percent lose a tail (1 byte up to all but one)
//   LM_FAULT_FLIP=p        p percent have one byte inverted
//   LM_FAULT_CUT_NODE=n    datagrams to node n are not sent and datagrams
//                          from node n are not received (the header's
//                          target and source fields)
//   LM_FAULT_CUT_WAY=w     "in": only those from node n are cut, "out": only
//                          those to it (default both; a one-way cut: node n
//                          hears this one, this one does not hear it)
//   LM_FAULT_SWITCH=path   the faults act only while this file exists (a test
//                          lets its nodes join cleanly, then turns them on;
//                          looked at every 20 ms at most)
//   LM_FAULT_LOG=path      at exit, one line of counts: "sent= dropped=
//                          duplicated= reordered= truncated= flipped=
//                          cut_out= cut_in="
// lm_fault_counts (found with dlsym) gives the same counts to a program.
//
// Deterministic under a seed: the k-th datagram sent by the process gets
// the same decisions in every run (k counted over all threads).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using SendtoFn = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
using RecvmmsgFn = int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*);

SendtoFn real_sendto;
RecvmmsgFn real_recvmmsg;

struct Settings {
    uint64_t seed = 1;
    int drop = 0, dup = 0, reorder = 0, trunc = 0, flip = 0;
    int delay_ms = 0;
    int cut_node = 0;
    bool cut_in = true, cut_out = true;
    const char* log = nullptr;
    const char* on_file = nullptr;
} cfg;

// Whether the faults act now (the switch file is looked at every 20 ms).
std::atomic<uint64_t> switch_seen_ms{0};
std::atomic<bool> switch_on{true};

std::atomic<uint64_t> sent_k{0};
std::atomic<uint64_t> n_dropped{0}, n_dup{0}, n_reordered{0}, n_trunc{0}, n_flip{0}, n_cut_out{0}, n_cut_in{0};

int env_int(const char* name) {
    const char* v = getenv(name);
    return v ? atoi(v) : 0;
}

// splitmix64: a decision per (seed, datagram, question).
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t draw(uint64_t k, uint64_t q) { return mix(cfg.seed * 0x100000001B3ull ^ mix(k * 16 + q)); }

bool chance(uint64_t k, uint64_t q, int pct) { return pct > 0 && (int)(draw(k, q) % 100) < pct; }

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// Datagrams waiting for their time: a fixed ring of slots (no allocation,
// so that the library needs nothing of the sanitizer's allocator), sent by
// one thread. A full ring sends at once. Larger datagrams (the cluster's
// are MSG_SIZE plus the trailer) pass untouched.
enum { SLOTS = 2048, MAX_DGRAM = 16384 };
struct Held {
    uint64_t due;
    int fd;
    size_t len;
    sockaddr_in to;
    bool used;
    unsigned char bytes[MAX_DGRAM];
};
Held* held;
pthread_mutex_t held_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t held_cv = PTHREAD_COND_INITIALIZER;
bool held_thread_on;

void* held_loop(void*) {
    for (;;) {
        pthread_mutex_lock(&held_mu);
        uint64_t t = now_ms(), next = t + 50;
        for (int i = 0; i < SLOTS; i++) {
            Held& h = held[i];
            if (!h.used) continue;
            if (h.due <= t) {
                real_sendto(h.fd, h.bytes, h.len, 0, (const sockaddr*)&h.to, sizeof h.to);
                h.used = false;
            } else if (h.due < next) {
                next = h.due;
            }
        }
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        uint64_t wait = next > t ? next - t : 1;
        until.tv_nsec += (long)(wait % 1000) * 1000000;
        until.tv_sec += (time_t)(wait / 1000) + until.tv_nsec / 1000000000;
        until.tv_nsec %= 1000000000;
        pthread_cond_timedwait(&held_cv, &held_mu, &until);
        pthread_mutex_unlock(&held_mu);
    }
    return nullptr;
}

bool hold(int fd, const void* buf, size_t len, const sockaddr_in& to, uint64_t due) {
    if (len > MAX_DGRAM) return false;
    pthread_mutex_lock(&held_mu);
    if (!held) {
        void* p = mmap(nullptr, sizeof(Held) * SLOTS, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        held = p == MAP_FAILED ? nullptr : (Held*)p;
    }
    bool ok = false;
    for (int i = 0; i < SLOTS && held; i++) {
        if (held[i].used) continue;
        Held& h = held[i];
        h.due = due;
        h.fd = fd;
        h.len = len;
        h.to = to;
        memcpy(h.bytes, buf, len);
        h.used = true;
        ok = true;
        break;
    }
    if (ok && !held_thread_on) {
        pthread_t t;
        held_thread_on = pthread_create(&t, nullptr, held_loop, nullptr) == 0;
        if (held_thread_on) pthread_detach(t);
    }
    pthread_cond_signal(&held_cv);
    pthread_mutex_unlock(&held_mu);
    return ok;
}

__attribute__((constructor)) void load() {
    real_sendto = (SendtoFn)dlsym(RTLD_NEXT, "sendto");
    real_recvmmsg = (RecvmmsgFn)dlsym(RTLD_NEXT, "recvmmsg");
    const char* s = getenv("LM_FAULT_SEED");
    if (s) cfg.seed = strtoull(s, nullptr, 10);
    cfg.drop = env_int("LM_FAULT_DROP");
    cfg.dup = env_int("LM_FAULT_DUP");
    cfg.reorder = env_int("LM_FAULT_REORDER");
    cfg.delay_ms = env_int("LM_FAULT_DELAY_MS");
    cfg.trunc = env_int("LM_FAULT_TRUNC");
    cfg.flip = env_int("LM_FAULT_FLIP");
    cfg.cut_node = env_int("LM_FAULT_CUT_NODE");
    if (const char* w = getenv("LM_FAULT_CUT_WAY")) {
        cfg.cut_in = strcmp(w, "out") != 0;
        cfg.cut_out = strcmp(w, "in") != 0;
    }
    cfg.log = getenv("LM_FAULT_LOG");
    cfg.on_file = getenv("LM_FAULT_SWITCH");
    if (cfg.on_file) switch_on = access(cfg.on_file, F_OK) == 0;
}

bool faults_on() {
    if (!cfg.on_file) return true;
    uint64_t t = now_ms();
    if (t - switch_seen_ms.load(std::memory_order_relaxed) >= 20) {
        switch_seen_ms.store(t, std::memory_order_relaxed);
        switch_on.store(access(cfg.on_file, F_OK) == 0, std::memory_order_relaxed);
    }
    return switch_on.load(std::memory_order_relaxed);
}

__attribute__((destructor)) void unload() {
    if (!cfg.log) return;
    FILE* f = fopen(cfg.log, "w");
    if (!f) return;
    fprintf(f, "sent=%llu dropped=%llu duplicated=%llu reordered=%llu truncated=%llu flipped=%llu cut_out=%llu cut_in=%llu\n",
            (unsigned long long)sent_k.load(), (unsigned long long)n_dropped.load(), (unsigned long long)n_dup.load(),
            (unsigned long long)n_reordered.load(), (unsigned long long)n_trunc.load(),
            (unsigned long long)n_flip.load(), (unsigned long long)n_cut_out.load(),
            (unsigned long long)n_cut_in.load());
    fclose(f);
}

bool is_udp4(int fd, const sockaddr* to) {
    if (!to || to->sa_family != AF_INET) return false;
    int type = 0;
    socklen_t l = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &l) == 0 && type == SOCK_DGRAM;
}

// The cluster header's source and target node (bytes 6-7 and 8-9).
int head_node(const unsigned char* d, size_t len, int at) {
    if (len < 10) return 0;
    uint16_t v;
    memcpy(&v, d + at, 2);
    return v;
}

}  // namespace

extern "C" void lm_fault_counts(uint64_t out[8]) {
    out[0] = sent_k.load();
    out[1] = n_dropped.load();
    out[2] = n_dup.load();
    out[3] = n_reordered.load();
    out[4] = n_trunc.load();
    out[5] = n_flip.load();
    out[6] = n_cut_out.load();
    out[7] = n_cut_in.load();
}

extern "C" ssize_t sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to, socklen_t tolen) {
    if (!real_sendto) real_sendto = (SendtoFn)dlsym(RTLD_NEXT, "sendto");
    if (!is_udp4(fd, to) || len > MAX_DGRAM || !faults_on()) return real_sendto(fd, buf, len, flags, to, tolen);
    uint64_t k = sent_k.fetch_add(1);
    const unsigned char* d = (const unsigned char*)buf;
    if (cfg.cut_node && cfg.cut_out && head_node(d, len, 8) == cfg.cut_node) {
        n_cut_out++;
        return (ssize_t)len;
    }
    if (chance(k, 0, cfg.drop)) {
        n_dropped++;
        return (ssize_t)len;
    }
    unsigned char copy[MAX_DGRAM];
    size_t out_len = len;
    if (chance(k, 1, cfg.trunc) && len > 1) {
        out_len = 1 + (size_t)(draw(k, 2) % (len - 1));
        n_trunc++;
    }
    memcpy(copy, buf, out_len);
    if (chance(k, 3, cfg.flip)) {
        copy[draw(k, 4) % out_len] ^= 0xFF;
        n_flip++;
    }
    sockaddr_in dest;
    memcpy(&dest, to, sizeof dest);
    int times = chance(k, 5, cfg.dup) ? 2 : 1;
    if (times == 2) n_dup++;
    uint64_t late = (uint64_t)cfg.delay_ms;
    if (chance(k, 6, cfg.reorder)) {
        late += 1 + draw(k, 7) % 20;
        n_reordered++;
    }
    for (int i = 0; i < times; i++) {
        if (late > 0 && hold(fd, copy, out_len, dest, now_ms() + late)) continue;
        ssize_t r = real_sendto(fd, copy, out_len, flags, to, tolen);
        if (r < 0) return r;
    }
    return (ssize_t)len;
}

extern "C" int recvmmsg(int fd, struct mmsghdr* vec, unsigned int vlen, int flags, struct timespec* timeout) {
    if (!real_recvmmsg) real_recvmmsg = (RecvmmsgFn)dlsym(RTLD_NEXT, "recvmmsg");
    for (;;) {
        int n = real_recvmmsg(fd, vec, vlen, flags, timeout);
        if (n <= 0 || !cfg.cut_node || !cfg.cut_in || !faults_on()) return n;
        // The entries from the cut node go; the rest close up (their
        // buffers stay where the caller put them: only the headers move,
        // so the data are copied into the buffers of the earlier slots).
        int kept = 0;
        for (int i = 0; i < n; i++) {
            const unsigned char* d = (const unsigned char*)vec[i].msg_hdr.msg_iov[0].iov_base;
            if (head_node(d, vec[i].msg_len, 6) == cfg.cut_node) {
                n_cut_in++;
                continue;
            }
            if (kept != i) {
                iovec& dst = vec[kept].msg_hdr.msg_iov[0];
                size_t l = vec[i].msg_len < dst.iov_len ? vec[i].msg_len : dst.iov_len;
                memcpy(dst.iov_base, d, l);
                if (vec[kept].msg_hdr.msg_name && vec[i].msg_hdr.msg_name)
                    memcpy(vec[kept].msg_hdr.msg_name, vec[i].msg_hdr.msg_name, vec[i].msg_hdr.msg_namelen);
                vec[kept].msg_hdr.msg_namelen = vec[i].msg_hdr.msg_namelen;
                vec[kept].msg_hdr.msg_flags = vec[i].msg_hdr.msg_flags;
                vec[kept].msg_len = vec[i].msg_len;
            }
            kept++;
        }
        if (kept > 0) return kept;
        // All cut: wait for more, as the caller asked to.
        if (flags & MSG_DONTWAIT) {
            errno = EAGAIN;
            return -1;
        }
    }
}
