// The Turing stream cipher against its published check values and the
// keystream samples in tests/crypto/turing/vectors.txt (a copy of the
// published data), the key-length rule, the stream rule of its users, and
// the generator of its constant tables.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sources/crypto/turing.h"
#include "tests/support/test_files.h"

namespace {

// LM_SOURCE_DIR must be set to the root of the source tree, since getenv's result goes straight
// into a std::string, which cannot be built from null.
std::string data_dir() { return std::string(getenv("LM_SOURCE_DIR")) + "/tests/crypto/turing"; }

// Two digits make one byte and a last odd digit is dropped, so "abc" gives the single byte 0xAB. A
// lone "-" is how the vectors file writes an empty key or IV, which a field split on blanks could
// not show otherwise.
std::vector<uint8_t> unhex(const std::string& h) {
    std::vector<uint8_t> b;
    if (h == "-") return b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)strtoul(h.substr(i, 2).c_str(), nullptr, 16));
    return b;
}

// The raw keystream: `len` bytes of successive blocks from `off` on.
std::vector<uint8_t> keystream(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, size_t off,
                               size_t len) {
    // The order is fixed: the key goes into a zeroed state, the IV follows, and only then are
    // blocks drawn. An empty IV is passed as null with length 0.
    TuringState* st = (TuringState*)calloc(1, sizeof(TuringState));
    turing_key(st, key.data(), (int)key.size());
    turing_IV(st, iv.empty() ? nullptr : iv.data(), (int)iv.size());
    std::vector<uint8_t> all;
    uint8_t blk[TURING_BLOCK];
    // Blocks come out whole, so generation runs until the wanted range is covered and the range is
    // cut out afterwards. With 340-byte blocks, 20 bytes from offset 9999 need 10019 bytes, hence
    // 30 blocks.
    while (all.size() < off + len) {
        EXPECT_EQ(turing_gen(st, blk), TURING_BLOCK);
        all.insert(all.end(), blk, blk + TURING_BLOCK);
    }
    free(st);
    return std::vector<uint8_t>(all.begin() + (long)off, all.begin() + (long)(off + len));
}

// Owns one zeroed state for the length of a scope. The member initializer allocates it before the
// constructor body hands it to turing_start, which also leaves the first keystream block in
// st->keystream.
struct Started {
    TuringState* st = (TuringState*)calloc(1, sizeof(TuringState));
    Started(const uint8_t* key, int len) { turing_start(st, key, len); }
    ~Started() { free(st); }
};

TEST(Turing, ReproducesEveryVectorOfTheTable) {
    std::ifstream f(data_dir() + "/vectors.txt");
    ASSERT_TRUE(f) << data_dir();
    std::string line;
    int n = 0, published = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string key, iv, bytes;
        size_t off = 0, len = 0;
        in >> key >> iv >> off >> len >> bytes;
        // The hex text must hold two digits for each of the len bytes before the keystream is
        // compared with it.
        ASSERT_EQ(bytes.size(), 2 * len) << line;
        std::vector<uint8_t> got = keystream(unhex(key), unhex(iv), off, len);
        EXPECT_EQ(got, unhex(bytes)) << line;
        n++;
        if (line.find("published") != std::string::npos) published++;
    }
    // The totals keep a short or empty vectors file from passing with few comparisons or none. A
    // vector added to the file has to be counted here too.
    EXPECT_EQ(n, 14);
    EXPECT_EQ(published, 2) << "the two published check values, offsets 0 and 9999";
}

TEST(Turing, KeyLengthsAreCutToWholeWordsAndAtThirtyTwoBytes) {
    uint8_t key[40];
    // The factor is odd, so all 40 bytes differ; a key cut at the wrong place would hold other
    // bytes.
    for (int i = 0; i < 40; i++) key[i] = (uint8_t)(0x31 * i + 7);
    struct Case {
        int len;
        int keylen;
        // keylen counts 4-byte words: 15 bytes give 15 / 4 = 3 words, the same key as 12 bytes. 40
        // bytes stop at 8 words, and a negative length acts as 0.
        int same_as;  // the key length whose stream it gives
    } cases[] = {{0, 0, 0}, {7, 1, 4}, {15, 3, 12}, {16, 4, 16}, {32, 8, 32}, {40, 8, 32}, {-5, 0, 0}};
    for (const Case& c : cases) {
        Started a(key, c.len), b(key, c.same_as);
        EXPECT_EQ(a.st->keylen, c.keylen) << c.len;
        EXPECT_EQ(memcmp(a.st->keystream, b.st->keystream, TURING_BLOCK), 0) << c.len;
    }
    // Different lengths are different keys, and the empty key still gives
    // a fixed stream of its own.
    Started k12(key, 12), k16(key, 16), none(key, 0), none2(nullptr, 0);
    EXPECT_NE(memcmp(k12.st->keystream, k16.st->keystream, TURING_BLOCK), 0);
    EXPECT_NE(memcmp(none.st->keystream, k16.st->keystream, TURING_BLOCK), 0);
    // With length 0 the pointer does not matter, so null gives the same stream as a real buffer.
    EXPECT_EQ(memcmp(none.st->keystream, none2.st->keystream, TURING_BLOCK), 0);
}

TEST(Turing, TwoStatesKeyedAlikeGiveTheSameBlocksAndGenNeverTouchesPos) {
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = (uint8_t)(i * 11);
    Started a(key, 32), b(key, 32);
    // Only one of the two states gets an odd pos, so the loop shows that pos has no influence on
    // the blocks, and the check after it that turing_gen leaves pos alone.
    a.st->pos = 1234;
    uint8_t x[TURING_BLOCK], y[TURING_BLOCK];
    for (int k = 0; k < 20; k++) {
        // turing_start has already drawn the first block, so these calls give the second and later
        // ones.
        turing_gen(a.st, x);
        turing_gen(b.st, y);
        ASSERT_EQ(memcmp(x, y, TURING_BLOCK), 0) << "call " << k;
    }
    EXPECT_EQ(a.st->pos, 1234);
}

TEST(Turing, EachBlockServesThreeThousandFourHundredBytes) {
    uint8_t key[32] = {1, 2, 3};
    Started s(key, 32);
    std::vector<uint8_t> first(s.st->keystream, s.st->keystream + TURING_BLOCK);
    std::vector<uint8_t> second = keystream(std::vector<uint8_t>(key, key + 32), {}, TURING_BLOCK, TURING_BLOCK);
    // Zero bytes turn into the bare keystream when it is applied to them. The length is 2 * 3400 +
    // 1 = 6801, so the last byte is the first one taken from a third block.
    std::vector<char> z(2 * TURING_REUSE + 1, 0);
    turing_apply(s.st, z.data(), (int)z.size());
    // Within one block's 3400 bytes, the 340 keystream bytes repeat ten times, starting at 0, 340
    // and so on up to 3060.
    for (int i = 0; i < TURING_REUSE; i += TURING_BLOCK) EXPECT_EQ((uint8_t)z[i], first[0]) << "byte " << i;
    EXPECT_EQ((uint8_t)z[339], first[339]);
    EXPECT_EQ((uint8_t)z[3399], first[339]);
    EXPECT_EQ((uint8_t)z[3400], second[0]) << "byte 3400 opens the second block";
    // 341 bytes into the second block's share is one full pass of 340 and then index 1.
    EXPECT_EQ((uint8_t)z[3400 + 341], second[1]);
    EXPECT_EQ(s.st->pos, 1);
}

TEST(Turing, AMessageSplitAnywhereDeciphersAsWhole) {
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = (uint8_t)(200 - i);
    // 9000 bytes cross both block changes, at 3400 and at 6800.
    std::vector<char> msg(9000);
    for (size_t i = 0; i < msg.size(); i++) msg[i] = (char)(i * 13 + 5);
    std::vector<char> whole = msg;
    Started w(key, 32);
    turing_apply(w.st, whole.data(), (int)whole.size());
    // The cuts lie at and just below the length of a block and the span it serves, and a cut of 1
    // stops at every position. The position has to carry over between calls for the pieces to
    // match the whole.
    for (int cut : {1, 339, 340, 3399, 3400}) {
        std::vector<char> parts = msg;
        Started p(key, 32);
        // The cut, then the rest in pieces of the same size.
        for (int at = 0; at < (int)parts.size(); at += cut) {
            // The last piece may be shorter: with a cut of 339, 26 pieces cover 8814 bytes and 186
            // remain.
            int n = std::min(cut, (int)parts.size() - at);
            turing_apply(p.st, parts.data() + at, n);
        }
        EXPECT_EQ(parts, whole) << "pieces of " << cut;
        // And the receiving end gets the message back.
        Started r(key, 32);
        // The same call enciphers and deciphers, but only from a freshly started state, because
        // the keystream has to begin again at its first byte.
        turing_apply(r.st, parts.data(), (int)parts.size());
        EXPECT_EQ(parts, msg) << "pieces of " << cut;
    }
}

TEST(Turing, MixingSumsIntoTheLastWordAndBack) {
    uint32_t w[3] = {1, 2, 0xFFFFFFFFu};
    mixwords1(w, 3);
    // last = 1 + 2 + 0xFFFFFFFF = 2 (mod 2^32); the others gain it.
    EXPECT_EQ(w[2], 2u);
    EXPECT_EQ(w[0], 3u);
    EXPECT_EQ(w[1], 4u);
    uint32_t one[1] = {77};
    // A single word is its own sum and there are no others to gain it, so it stays as it was.
    mixwords1(one, 1);
    EXPECT_EQ(one[0], 77u);
    // Length 0 must return without touching the pointer.
    mixwords1(nullptr, 0);
}

TEST(TuringDeathTest, AnIvBeyondTheLimitsAborts) {
    uint8_t key[32] = {}, iv[20] = {};
    TuringState* st = (TuringState*)calloc(1, sizeof(TuringState));
    turing_key(st, key, 32);
    // EXPECT_DEATH runs its statement in a child process, so the state here stays keyed with 32
    // bytes for the next check.
    EXPECT_DEATH(turing_IV(st, iv, 20), "") << "32 + 20 bytes exceed 48";
    // 32 + 3 = 35 bytes are within 48, so only the whole-word rule can stop this one.
    EXPECT_DEATH(turing_IV(st, iv, 3), "") << "not whole words";
    turing_key(st, key, 16);
    turing_IV(st, iv, 20);  // 16 + 20 bytes: within the limit
    free(st);
}

TEST(Turing, WipeClearsTheWholeState) {
    uint8_t key[32] = {9, 9, 9};
    Started s(key, 32);
    turing_wipe(s.st);
    // The state is read as raw bytes, so every field and any padding counts.
    const uint8_t* p = (const uint8_t*)s.st;
    size_t nonzero = 0;
    for (size_t i = 0; i < sizeof(TuringState); i++) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
}

// ---- the generator of the tables -----------------------------------------------

int run(const std::string& cmd) {
    int st = system(cmd.c_str());
    // -1 stands for a command that did not exit by itself; it can match neither the 0 nor the 1
    // expected below.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(TuringTables, TheGeneratorMakesTheCheckedInFileAndRefusesBadTables) {
    std::string src = getenv("LM_SOURCE_DIR");
    TempInstall t;
    ASSERT_NO_FATAL_FAILURE(t.make("turing_gen_", "sources"));
    // The generator's output goes to sources/crypto below the root it is given, so that directory
    // has to exist first.
    ASSERT_EQ(mkdir((t.root + "/sources/crypto").c_str(), 0700), 0);
    std::string gen = "python3 '" + src + "/tools/gen_turing.py' ";
    std::string out = t.root + "/sources/crypto/turing_tab.h";
    ASSERT_EQ(run(gen + "'" + data_dir() + "' '" + t.root + "'"), 0);
    EXPECT_EQ(read_file(out), read_file(src + "/sources/crypto/turing_tab.h"))
        << "the checked-in tables are what the generator makes";
    // The good output must go, or the stat after each refused run would find it.
    remove(out.c_str());

    std::string sbox = read_file(data_dir() + "/sbox.txt"), qbox = read_file(data_dir() + "/qbox.txt"),
                multab = read_file(data_dir() + "/multab.txt");
    std::string dup_sbox = sbox;
    dup_sbox.replace(0, 2, sbox.substr(3, 2));  // entry 0 becomes entry 1: not a permutation
    // Each case spoils one table and keeps the other two good. An Sbox entry takes 3 characters
    // (two digits and a separator) and a Multab word 9 (eight digits and a newline), so those cuts
    // drop exactly one entry.
    struct Case {
        const char* what;
        std::string sbox, qbox, multab;
    } cases[] = {
        {"an Sbox that is not a permutation", dup_sbox, qbox, multab},
        {"255 Sbox entries", sbox.substr(0, sbox.size() - 3), qbox, multab},
        {"257 Qbox words", sbox, qbox + "00000000\n", multab},
        {"255 Multab words", sbox, qbox, multab.substr(0, multab.size() - 9)},
        {"a value that is not hexadecimal", sbox, "zz" + qbox.substr(2), multab},
    };
    for (const Case& c : cases) {
        std::string d = t.root + "/in";
        // From the second case on the directory already exists, so the result is not checked; the
        // three files are written anew each time.
        mkdir(d.c_str(), 0700);
        write_file(d + "/sbox.txt", c.sbox);
        write_file(d + "/qbox.txt", c.qbox);
        write_file(d + "/multab.txt", c.multab);
        EXPECT_EQ(run(gen + "'" + d + "' '" + t.root + "' 2>/dev/null"), 1) << c.what;
        struct stat sb;
        EXPECT_NE(stat(out.c_str(), &sb), 0) << c.what << ": nothing is written";
    }
    t.remove();
}

}  // namespace
