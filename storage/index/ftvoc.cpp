// Vocabularies: a word list compiled into a vocabulary file, and the file
// loaded into a table that word splitting walks.
//
// Files live in ./LVOCA: <name>.TXT (the word list an administrator puts
// there) and <name>.VOC (the compiled form). A name is an identifier, and
// the real path of every file opened must lie in the real path of the
// directory, so neither a name nor a link in the directory reaches a file
// elsewhere; the word list is opened read-only.
//
// The compiled file, integers little-endian, a tagged string being 'S', an
// int32 length and the bytes:
//   title "LumoDBMS Vocable File 1.0", tag "Vocables", tag "MB",
//   W words, T text bytes, the words concatenated in sorted order, W uint16
//   lengths, tag "Jump Table", M child entries, M uint32 (byte | head << 8),
//   H heads, H pairs of int32 (word index or -1, child count).
// The jump table is a prefix tree: head 0 the empty prefix, one head per
// distinct prefix of a word, numbered breadth first with each head's
// children in byte order.
//
// Loaded tables are cached for the process's life, looked up by name with
// ASCII case ignored, and never changed once cached: readers take no lock.
// A compile of a cached vocabulary rewrites the file only; the cached table
// stays in use until the next start.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/memctx.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/index/ftidx.h"

namespace {

enum {
    ERR_BAD_NAME = 71,
    ERR_NO_WORDLIST = 1062,
    ERR_VOC_CREATE = 1063,
    ERR_NO_VOC = 1064,
    ERR_VOC_FORMAT = 1065,
    ERR_NO_WORDS = 1206,
    WORD_MAX = 1024,
    NAME_MAX_LEN = 128,
};

const char VOC_DIR[] = "./LVOCA";
const char TITLE[] = "LumoDBMS Vocable File 1.0";
// A word list larger than this is not read (allocations take 32-bit sizes).
const long long LIST_MAX = 1LL << 30;

pthread_mutex_t cache_mutex = PTHREAD_MUTEX_INITIALIZER;
VocableTable* cache = nullptr;

// Loads of one name are serialised by the stripe of the name's hash, so two
// sessions never read the same file into two tables.
pthread_mutex_t load_locks[64] = {};
pthread_once_t locks_once = PTHREAD_ONCE_INIT;
void init_locks() {
    for (auto& m : load_locks) pthread_mutex_init(&m, nullptr);
}

uint32_t name_hash(const char* name) {
    int32_t h = 0;
    for (const char* p = name; *p; p++) {
        char c = *p;
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        h = (int32_t)((uint32_t)h * 37u) ^ (int32_t)(signed char)c;
    }
    return (uint32_t)(h % 1048583);
}

VocableTable* find_cached(const char* name) {
    pthread_mutex_lock(&cache_mutex);
    VocableTable* v = cache;
    while (v && strcasecmp(v->name, name) != 0) v = v->next;
    pthread_mutex_unlock(&cache_mutex);
    return v;
}

// The file of name with the extension, checked to lie in the vocabulary
// directory once resolved; false when it does not (or the directory is
// missing). must_exist: the file itself is resolved, else its directory.
bool voc_path(const char* name, const char* ext, char* out, size_t n, bool must_exist) {
    snprintf(out, n, "%s/%s%s", VOC_DIR, name, ext);
    char dir[PATH_MAX];
    if (!realpath(VOC_DIR, dir)) return false;
    if (!must_exist) return true;  // the name is an identifier: no separator, so the file is in the directory
    char real[PATH_MAX];
    if (!realpath(out, real)) return true;  // missing: the open fails and says so
    size_t dl = strlen(dir);
    return strncmp(real, dir, dl) == 0 && real[dl] == '/' && !strchr(real + dl + 1, '/');
}

void raise_bad_name() { lm_raise(3, ERR_BAD_NAME); }

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Cuts the list into words in place (a-z upper-cased), dropping words over
// WORD_MAX bytes; a NUL ends a word when it directly follows one, else the
// list. With words null only counts.
int cut_words(char* text, long long size, VocWord* words) {
    int n = 0;
    long long i = 0;
    while (i < size) {
        while (i < size && is_sep(text[i])) i++;
        if (i >= size || text[i] == 0) break;
        long long start = i;
        while (i < size && text[i] && !is_sep(text[i])) {
            if (words && text[i] >= 'a' && text[i] <= 'z') text[i] = (char)(text[i] - 32);
            i++;
        }
        long long len = i - start;
        if (len <= WORD_MAX) {
            if (words) words[n] = VocWord{text + start, (int32_t)len};
            n++;
        }
        if (i < size) i++;  // the separator or the NUL that ended the word
    }
    return n;
}

int word_cmp(const VocWord& a, const VocWord& b) { return ft_word_cmp(a.p, a.len, b.p, b.len); }

// A growing array in the current context.
template <class T>
struct Grow {
    T* v = nullptr;
    int n = 0, cap = 0;
    void add(const T& x, int step) {
        if (n == cap) {
            int nc = cap + step;
            T* nv = (T*)mc_alloc(curr_mem(), (uint32_t)(sizeof(T) * (size_t)nc));
            if (v) memcpy(nv, v, sizeof(T) * (size_t)n);
            if (v) mc_free(v);
            v = nv;
            cap = nc;
        }
        v[n++] = x;
    }
    ~Grow() {
        if (v) mc_free(v);
    }
};

struct BuildHead {
    int32_t word;
    int32_t lo, hi;  // the run of sorted words that hold the prefix
    int32_t pfx_len;
    int32_t first_kid, nkids;
};

struct Out {
    int fd;
    const char* path;
    char buf[65536];
    int used = 0;
    void put(const void* p, size_t n) {
        const char* c = (const char*)p;
        while (n) {
            size_t k = std::min(n, sizeof buf - (size_t)used);
            memcpy(buf + used, c, k);
            used += (int)k;
            c += k;
            n -= k;
            if (used == (int)sizeof buf) flush();
        }
    }
    void i32(int32_t v) { put(&v, 4); }
    void tag(const char* s) {
        put("S", 1);
        i32((int32_t)strlen(s));
        put(s, strlen(s));
    }
    void flush() {
        int at = 0;
        while (at < used) {
            ssize_t w = write(fd, buf + at, (size_t)(used - at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) lm_raise(3, ERR_VOC_CREATE, path);
            at += (int)w;
        }
        used = 0;
    }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Reads exactly n bytes; false at a short read.
bool read_all(int fd, void* p, size_t n) {
    char* c = (char*)p;
    while (n) {
        ssize_t r = read(fd, c, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        c += r;
        n -= (size_t)r;
    }
    return true;
}

// A buffered reader of the compiled file that records a short read.
struct In {
    int fd;
    char buf[65536];
    int at = 0, end = 0;
    bool bad = false;
    long long taken = 0;  // bytes read from the file
    bool fill() {
        at = 0;
        for (;;) {
            ssize_t r = read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            end = r > 0 ? (int)r : 0;
            taken += end;
            return end > 0;
        }
    }
    // Bytes of a file of size bytes not yet handed out.
    long long left(long long size) const { return size - (taken - (end - at)); }
    bool get(void* p, size_t n) {
        char* c = (char*)p;
        while (n) {
            if (at == end && !fill()) {
                bad = true;
                return false;
            }
            size_t k = std::min(n, (size_t)(end - at));
            memcpy(c, buf + at, k);
            at += (int)k;
            c += k;
            n -= k;
        }
        return true;
    }
    int32_t i32() {
        int32_t v = 0;
        return get(&v, 4) ? v : 0;
    }
    int peek() {
        if (at == end && !fill()) return -1;
        return (uint8_t)buf[at];
    }
    // Skips an optional tagged string.
    void skip_tag() {
        if (peek() != 'S') return;
        at++;
        int32_t n = i32();
        while (n > 0 && !bad) {
            char tmp[256];
            int k = n < 256 ? n : 256;
            if (!get(tmp, (size_t)k)) break;
            n -= k;
        }
    }
};

// A count read from the file, bounded so its array fits a 32-bit allocation.
int32_t bounded(int32_t v, size_t elem) {
    if (v < 0) return 0;
    if ((size_t)v > (size_t)(INT32_MAX / 2) / elem) return 0;
    return v;
}

VocableTable* read_voc(const char* name, const char* path, int fd) {
    In in{fd};
    char c;
    int32_t tl = 0;
    char title[sizeof TITLE] = {};
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && in.get(&c, 1) && c == 'S' && in.get(&tl, 4) &&
              tl == (int32_t)strlen(TITLE) && in.get(title, (size_t)tl) && memcmp(title, TITLE, (size_t)tl) == 0;
    if (!ok) {
        set_error(3, ERR_VOC_FORMAT, path);
        return nullptr;
    }
    // A count asks for no more than the bytes that remain in the file, so a
    // damaged one cannot make large allocations before anything is read.
    long long size = st.st_size;
    MemCtx* m = cata_mem ? cata_mem : g_mem;
    VocableTable* v = (VocableTable*)mc_alloc0(m, sizeof(VocableTable));
    auto refuse = [&]() -> VocableTable* {
        mc_free(v->kids);
        mc_free(v->words);
        mc_free(v->text);
        mc_free(v->name);
        mc_free(v);
        set_error(3, ERR_VOC_FORMAT, path);
        return nullptr;
    };
    v->name = mc_strdup(m, name);
    in.skip_tag();
    in.skip_tag();
    int32_t W = bounded(in.i32(), sizeof(VocWord));
    int32_t T = bounded(in.i32(), 1);
    if ((long long)T + 2LL * W > in.left(size)) return refuse();
    v->text = (char*)mc_alloc0(m, (uint32_t)T + 1);
    in.get(v->text, (size_t)T);
    v->words = (VocWord*)mc_alloc0(m, (uint32_t)(sizeof(VocWord) * (size_t)(W ? W : 1)));
    // Every word must lie in the text: a file that says otherwise loses the
    // words past the end instead of pointing outside it.
    int64_t at = 0;
    int32_t kept = 0;
    for (int32_t i = 0; i < W; i++) {
        uint16_t l = 0;
        if (!in.get(&l, 2)) break;
        if (at + l > T) break;
        v->words[kept++] = VocWord{v->text + at, (int32_t)l};
        at += l;
    }
    v->word_num = kept;
    in.skip_tag();
    int32_t M = bounded(in.i32(), 4);
    if (4LL * M > in.left(size)) return refuse();
    v->kids = (uint32_t*)mc_alloc0(m, (uint32_t)(4 * (size_t)(M ? M : 1)));
    in.get(v->kids, 4 * (size_t)M);
    int32_t H = bounded(in.i32(), sizeof(VocHead));
    if (8LL * H > in.left(size)) return refuse();
    v->heads = (VocHead*)mc_alloc0(m, (uint32_t)(sizeof(VocHead) * (size_t)(H ? H : 1)));
    int64_t sum = 0;
    int32_t heads = 0;
    for (int32_t i = 0; i < H; i++) {
        int32_t w = 0, k = 0;
        if (!in.get(&w, 4) || !in.get(&k, 4)) break;
        // A head whose children or word lie outside the arrays read ends the
        // table there, so a walk never leaves them.
        if (k < 0 || sum + k > M || w < -1 || w >= kept) break;
        v->heads[heads++] = VocHead{w, k, (int32_t)sum};
        sum += k;
    }
    v->head_num = heads;
    v->kid_num = M;
    for (int32_t i = 0; i < M; i++)
        if ((int64_t)(v->kids[i] >> 8) >= heads) v->kids[i] = 0;  // a child no head answers ends the walk
    return v;
}

}  // namespace

int ft_word_cmp(const char* a, int al, const char* b, int bl) {
    int m = al < bl ? al : bl;
    int r = m ? memcmp(a, b, (size_t)m) : 0;
    if (r) return r < 0 ? -1 : 1;
    return al < bl ? -1 : al > bl;
}

bool voc_name_ok(const char* name) {
    if (!name || !*name || strlen(name) > NAME_MAX_LEN) return false;
    for (const char* p = name; *p; p++) {
        char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    }
    return true;
}

int voc_child(const VocableTable* v, int h, uint8_t c) {
    if (h < 0 || h >= v->head_num) return -1;
    const VocHead& hd = v->heads[h];
    const uint32_t* k = v->kids + hd.first;
    if (hd.nkids > 15) {
        int lo = 0, hi = hd.nkids - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            uint8_t b = (uint8_t)(k[mid] & 0xFF);
            if (b == c) return (int)(k[mid] >> 8);
            if (b < c)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return -1;
    }
    for (int i = 0; i < hd.nkids; i++)
        if ((uint8_t)(k[i] & 0xFF) == c) return (int)(k[i] >> 8);
    return -1;
}

void compile_vocable_table(const char* name, bool load) {
    if (!voc_name_ok(name)) raise_bad_name();
    char path[PATH_MAX];
    if (!voc_path(name, ".TXT", path, sizeof path, true)) raise_bad_name();
    Fd src;
    src.fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (src.fd < 0) lm_raise(3, ERR_NO_WORDLIST, name, name);
    struct stat st;
    if (fstat(src.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > LIST_MAX)
        lm_raise(3, ERR_NO_WORDLIST, name, name);
    long long size = st.st_size;
    MemCtx* mem = curr_mem();
    char* text = (char*)mc_alloc(mem, (uint32_t)size + 2);
    struct Free {
        void* p;
        ~Free() { mc_free(p); }
    } free_text{text};
    if (!read_all(src.fd, text, (size_t)size)) lm_raise(3, ERR_NO_WORDLIST, name, name);
    text[size] = text[size + 1] = 0;
    close(src.fd);
    src.fd = -1;

    int n = cut_words(text, size, nullptr);
    if (n == 0) lm_raise(3, ERR_NO_WORDS, name);
    VocWord* words = (VocWord*)mc_alloc(mem, (uint32_t)(sizeof(VocWord) * (size_t)n));
    Free free_words{words};
    cut_words(text, size, words);
    qsort(words, (size_t)n, sizeof(VocWord),
          [](const void* a, const void* b) { return word_cmp(*(const VocWord*)a, *(const VocWord*)b); });
    int W = 0;
    for (int i = 0; i < n; i++)
        if (W == 0 || word_cmp(words[W - 1], words[i]) != 0) words[W++] = words[i];

    // The jump table, breadth first. The words holding a head's prefix are
    // one run of the sorted list (the word equal to it first), and its
    // children are the distinct bytes that follow the prefix in that run, in
    // byte order: the walk over each run costs the words' bytes once.
    Grow<BuildHead> heads;
    Grow<uint32_t> kids;
    heads.add(BuildHead{-1, 0, W, 0, 0, 0}, 4000);
    for (int h = 0; h < heads.n; h++) {
        BuildHead hd = heads.v[h];
        int first = kids.n;
        int i = hd.lo;
        while (i < hd.hi && words[i].len == hd.pfx_len) i++;
        while (i < hd.hi && hd.pfx_len < WORD_MAX) {
            uint8_t b = (uint8_t)words[i].p[hd.pfx_len];
            int j = i + 1;
            while (j < hd.hi && (uint8_t)words[j].p[hd.pfx_len] == b) j++;
            int exact = words[i].len == hd.pfx_len + 1 ? i : -1;
            kids.add((uint32_t)b | (uint32_t)heads.n << 8, 4000);
            heads.add(BuildHead{exact, i, j, hd.pfx_len + 1, 0, 0}, 4000);
            i = j;
        }
        heads.v[h].first_kid = first;
        heads.v[h].nkids = kids.n - first;
    }

    char vpath[PATH_MAX];
    voc_path(name, ".VOC", vpath, sizeof vpath, false);
    char real_check[PATH_MAX];
    if (!voc_path(name, ".VOC", real_check, sizeof real_check, true)) raise_bad_name();
    Fd dst;
    dst.fd = open(vpath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0660);
    if (dst.fd < 0) lm_raise(3, ERR_VOC_CREATE, vpath);
    Out* o = (Out*)mc_alloc(mem, sizeof(Out));
    Free free_out{o};
    o->fd = dst.fd;
    o->path = vpath;
    o->used = 0;
    o->tag(TITLE);
    o->tag("Vocables");
    o->tag("MB");
    int32_t T = 0;
    for (int i = 0; i < W; i++) T += words[i].len;
    o->i32(W);
    o->i32(T);
    for (int i = 0; i < W; i++) o->put(words[i].p, (size_t)words[i].len);
    for (int i = 0; i < W; i++) {
        uint16_t l = (uint16_t)words[i].len;
        o->put(&l, 2);
    }
    o->tag("Jump Table");
    o->i32(kids.n);
    o->put(kids.v, 4 * (size_t)kids.n);
    o->i32(heads.n);
    for (int h = 0; h < heads.n; h++) {
        o->i32(heads.v[h].word);
        o->i32(heads.v[h].nkids);
    }
    o->flush();
    if (fsync(dst.fd) != 0) lm_raise(3, ERR_VOC_CREATE, vpath);
    if (load && !load_vocable_table_of(name)) lm_raise0();
}

VocableTable* load_vocable_table_of(const char* name) {
    if (!name) return nullptr;
    if (!voc_name_ok(name)) {
        set_error(3, ERR_BAD_NAME);
        return nullptr;
    }
    pthread_once(&locks_once, init_locks);
    pthread_mutex_t* lk = &load_locks[name_hash(name) % 64];
    pthread_mutex_lock(lk);
    struct Unlock {
        pthread_mutex_t* m;
        ~Unlock() { pthread_mutex_unlock(m); }
    } unlock{lk};
    if (VocableTable* v = find_cached(name)) return v;
    char path[PATH_MAX];
    if (!voc_path(name, ".VOC", path, sizeof path, true)) {
        set_error(3, ERR_BAD_NAME);
        return nullptr;
    }
    Fd f;
    f.fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (f.fd < 0) {
        set_error(3, ERR_NO_VOC, path);
        return nullptr;
    }
    VocableTable* v = read_voc(name, path, f.fd);
    if (!v) return nullptr;
    pthread_mutex_lock(&cache_mutex);
    v->next = cache;
    cache = v;
    pthread_mutex_unlock(&cache_mutex);
    return v;
}

void* load_vocable_table(const char* name, bool) { return load_vocable_table_of(name); }
void* load_filter(const char*) { return nullptr; }
void* load_lexer(const char*) { return nullptr; }
