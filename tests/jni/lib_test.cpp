// The C-level exports of lmssl, loaded with dlopen: the version line, the
// block splitter, and the cipher and arithmetic routines against the
// server's own build of the same sources.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sources/crypto/mpi.h"
#include "sources/crypto/turing.h"

namespace {

// Holds the library open for the length of a test. If loading failed, h is null and sym() returns
// null as well, so a test that asserts its pointers stops there. Pointers from sym() must not be
// used after the Lib is gone.
struct Lib {
    void* h = dlopen(LM_LMSSL, RTLD_NOW | RTLD_LOCAL);
    ~Lib() {
        if (h) dlclose(h);
    }
    template <class F>
    F sym(const char* name) {
        return h ? (F)dlsym(h, name) : nullptr;
    }
};

// Reads the fields of the vectors file: two digits a byte, with "-" for an empty key or IV.
std::vector<uint8_t> unhex(const std::string& h) {
    std::vector<uint8_t> b;
    if (h == "-") return b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)strtoul(h.substr(i, 2).c_str(), nullptr, 16));
    return b;
}

TEST(Lmssl, VersionPrintsItsLineAndCountsIt) {
    Lib lib;
    ASSERT_TRUE(lib.h) << dlerror();
    auto version = lib.sym<int (*)()>("version");
    auto notice = lib.sym<const char* (*)()>("copyright_notice");
    ASSERT_TRUE(version && notice);
    EXPECT_GT(strlen(notice()), 0u);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Earlier buffered output must go to the real stdout before descriptor 1 becomes the pipe.
    // Nothing else may print until it is restored, or its text would be taken for version's.
    fflush(stdout);
    int saved = dup(1);
    dup2(p[1], 1);
    int n = version();
    // Flushed while descriptor 1 is still the pipe; later the text would go to the real stdout and
    // the read would miss it.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // The last write end has to be closed before the read, which would otherwise block if version
    // printed nothing.
    close(p[1]);
    char buf[64] = {};
    ssize_t got = read(p[0], buf, sizeof buf - 1);
    close(p[0]);
    EXPECT_EQ(std::string(buf, got > 0 ? (size_t)got : 0), "20211215 by lumo");
    EXPECT_EQ(n, 16);
}

TEST(Lmssl, Insert7SplitsTheTextIntoThirtyBytePieces) {
    Lib lib;
    auto insert_7 = lib.sym<void (*)(char*)>("insert_7");
    ASSERT_TRUE(insert_7) << dlerror();
    struct Case {
        size_t len;
        // A full piece of 30 is followed by the pair even when the text ends there: 30 bytes give
        // {30, -1}, while 29 stay unchanged. 65 bytes become 30 + 2 + 30 + 2 + 5 = 69, well inside
        // the 256-byte buffer.
        std::vector<int> layout;  // piece lengths; -1 stands for the two 0x07
    } cases[] = {{0, {}}, {29, {29}}, {30, {30, -1}}, {31, {30, -1, 1}}, {65, {30, -1, 30, -1, 5}}};
    for (const Case& c : cases) {
        char buf[256];
        memset(buf, 'Z', sizeof buf);
        std::string text;
        for (size_t i = 0; i < c.len; i++) text += (char)('a' + i % 26);
        // The extra byte copies the terminating NUL, since insert_7 gets no length.
        memcpy(buf, text.c_str(), c.len + 1);
        insert_7(buf);
        std::string want;
        size_t from = 0;
        for (int piece : c.layout) {
            if (piece < 0) {
                // The pair is added to the expected text without moving from, because it takes
                // nothing from the input.
                want += "\x07\x07";
            } else {
                want += text.substr(from, (size_t)piece);
                from += (size_t)piece;
            }
        }
        EXPECT_EQ(std::string(buf), want) << c.len;
        EXPECT_EQ(buf[want.size()], 0) << c.len;
        // The byte after the NUL must still hold the 'Z' filling.
        EXPECT_EQ(buf[want.size() + 1], 'Z') << "nothing written past the NUL, " << c.len;
    }
}

TEST(Lmssl, KeystreamMatchesTheServerBuildAndThePublishedBlock) {
    Lib lib;
    auto key = lib.sym<void (*)(TuringState*, const uint8_t*, int)>("turing_key");
    auto iv = lib.sym<void (*)(TuringState*, const uint8_t*, int)>("turing_IV");
    auto gen = lib.sym<int (*)(TuringState*, uint8_t*)>("turing_gen");
    ASSERT_TRUE(key && iv && gen) << dlerror();
    std::ifstream f(std::string(getenv("LM_SOURCE_DIR")) + "/tests/crypto/turing/vectors.txt");
    ASSERT_TRUE(f);
    std::string line, k, v, bytes;
    size_t off = 0, len = 0;
    // Skips comments and blank lines; when the loop ends, line holds the first vector.
    while (std::getline(f, line) && (line.empty() || line[0] == '#')) {
    }
    std::istringstream(line) >> k >> v >> off >> len >> bytes;
    // Only the first block is generated below, so the vector has to start at offset 0.
    ASSERT_EQ(off, 0u);
    std::vector<uint8_t> kb = unhex(k), ivb = unhex(v), want = unhex(bytes);
    // One state is driven only by the library's routines and the other only by the linked ones, so
    // a difference in any of the three steps shows in the blocks.
    auto* a = (TuringState*)calloc(1, sizeof(TuringState));
    auto* b = (TuringState*)calloc(1, sizeof(TuringState));
    uint8_t ba[TURING_BLOCK], bb[TURING_BLOCK];
    key(a, kb.data(), (int)kb.size());
    iv(a, ivb.data(), (int)ivb.size());
    EXPECT_EQ(gen(a, ba), TURING_BLOCK);
    turing_key(b, kb.data(), (int)kb.size());
    turing_IV(b, ivb.data(), (int)ivb.size());
    turing_gen(b, bb);
    EXPECT_EQ(memcmp(ba, bb, TURING_BLOCK), 0);
    // The vectors compare by length too, so the published text must hold exactly len bytes.
    EXPECT_EQ(std::vector<uint8_t>(ba, ba + len), want);
    // A 32-byte session key as the connection uses it.
    uint8_t sk[32];
    for (int i = 0; i < 32; i++) sk[i] = (uint8_t)(i * 37 + 1);
    // Both states are cleared so that nothing of the first key carries over into the second.
    memset(a, 0, sizeof *a);
    memset(b, 0, sizeof *b);
    key(a, sk, 32);
    iv(a, nullptr, 0);
    gen(a, ba);
    // turing_start must equal the three library calls above: the key, an empty IV and one block,
    // which it keeps in keystream.
    turing_start(b, sk, 32);
    EXPECT_EQ(memcmp(ba, b->keystream, TURING_BLOCK), 0);
    free(a);
    free(b);
}

TEST(Lmssl, ModExpAgreesWithTheServerBuild) {
    Lib lib;
    auto modexp = lib.sym<int (*)(DIGIT_T*, const DIGIT_T*, const DIGIT_T*, DIGIT_T*, size_t)>("mpModExp");
    ASSERT_TRUE(modexp) << dlerror();
    for (int round = 0; round < 20; round++) {
        DIGIT_T x[8], e[8], m[8], y1[8], y2[8];
        for (int i = 0; i < 8; i++) {
            x[i] = spPseudoRand(0, 0xFFFFFFFFu);
            e[i] = spPseudoRand(0, 0xFFFFFFFFu);
            m[i] = spPseudoRand(0, 0xFFFFFFFFu);
        }
        // Setting the top bit of m and clearing that of x keeps the modulus nonzero and the base
        // below it in every round.
        m[7] |= 0x80000000u;
        x[7] &= 0x7FFFFFFFu;
        modexp(y1, x, e, m, 8);
        mpModExp(y2, x, e, m, 8);
        // The whole 8-word result is compared, leading zero words included.
        EXPECT_EQ(memcmp(y1, y2, sizeof y1), 0) << round;
    }
}

}  // namespace
