// The block cipher of storage encryption, the catalogue file LUMO.ENC with
// its key file, and the own SM4: round trips and the bytes that must stay,
// the plain image of the catalogue, the starts refused over damaged files,
// and SM4 against the standard's vector and the provider.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "cluster/clu_key.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "sources/crypto/crypto.h"
#include "sources/crypto/seal.h"
#include "storage/block.h"
#include "storage/encryptor.h"
#include "storage/sm4.h"

namespace {

class CryptoLib : public testing::Environment {
  public:
    void SetUp() override {
        load_dl_func();
        load_crypto_alg();
    }
    void TearDown() override { unload_dl_func(); }
};
testing::Environment* const env = testing::AddGlobalTestEnvironment(new CryptoLib);

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void put(const std::string& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}
std::string u16(int v) { return std::string{(char)(v & 0xff), (char)(v >> 8)}; }

// A directory with a fixed key file: "LMENCK1\n", the catalogue key, the
// system encryptor's key, the SM4 key base.
class Catalogue : public testing::Test {
  protected:
    std::string dir, key, enc;
    const std::string file_key = "FileKey12chr", sys_key = "SystemKey16chars";
    void SetUp() override {
        char tpl[] = "/tmp/lm_encry_XXXXXX";
        ASSERT_NE(mkdtemp(tpl), nullptr);
        dir = tpl;
        key = dir + "/encryptor.key";
        enc = dir + "/LUMO.ENC";
        put(key, "LMENCK1\n" + file_key + sys_key + std::string(16, '\x5a'));
        encryptor_reset();
    }
    void TearDown() override {
        encryptor_reset();
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // The plain image of a file written by this boot's keystream.
    std::string plain(std::string bytes) {
        encrypt_fbuff(bytes.data(), (int64_t)bytes.size());
        return bytes;
    }
    // The boot with the console (standard output) on the error stream, which
    // a death test reads.
    void boot_to_stderr(bool new_db) {
        dup2(2, 1);
        encryptor_boot(key.c_str(), enc.c_str(), new_db);
    }
    std::string record(int id, const std::string& name, const std::string& k) {
        return u16(id) + u16((int)name.size()) + name + u16((int)k.size()) + k + "\r\n";
    }
};

// A block of 8 KiB with a body of the given byte (bytes 0-11 a header).
struct Img {
    alignas(8) uint8_t b[8192];
    explicit Img(int fill, uint8_t id, uint16_t stamp) {
        memset(b, fill, sizeof b);
        for (int i = 0; i < 12; i++) b[i] = (uint8_t)(0xA0 + i);
        Block* blk = (Block*)b;
        blk->encryptor_id = id;
        blk->blk_stamp = stamp;
    }
    Block* blk() { return (Block*)b; }
    std::string body() const { return std::string((const char*)b + 12, sizeof b - 12); }
};

}  // namespace

TEST_F(Catalogue, TheFileHoldsTheRecordsScrambled) {
    encryptor_boot(key.c_str(), enc.c_str(), true);
    EXPECT_EQ(encryptor_count(), 1);
    EXPECT_EQ(create_encryptor("e1", 2, "k1", 2), 2);
    std::string file = slurp(enc);
    std::string want = u16(2) + "\r\n" + record(1, "SYS_ENCRYPTOR", sys_key) + record(2, "e1", "k1");
    EXPECT_EQ(plain(file), want);
    EXPECT_EQ(file.find("SYS_ENCRYPTOR"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(enc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Read back after a restart of the table, names case-sensitive.
    encryptor_reset();
    encryptor_boot(key.c_str(), enc.c_str(), false);
    EXPECT_EQ(encryptor_count(), 2);
    EXPECT_EQ(get_encryptor_id("e1", 2), 2);
    EXPECT_EQ(get_encryptor_id("E1", 2), 0);
    EXPECT_EQ(std::string(get_encryptor_name(1)), "SYS_ENCRYPTOR");
    struct Refused {
        std::string name, key;
        int err;
    } refused[] = {{"e1", "x", 1174}, {"", "x", 1173}, {std::string(65, 'n'), "x", 1173}, {"e9", std::string(65, 'k'), 1173}};
    for (const Refused& r : refused) {
        int got = 0;
        try {
            create_encryptor(r.name.data(), (int)r.name.size(), r.key.data(), (int)r.key.size());
        } catch (LMEx& e) {
            got = e.idx;
        }
        EXPECT_EQ(got, r.err) << r.name.size();
    }
    EXPECT_EQ(plain(slurp(enc)), want);  // a refused creation leaves the file as it was
    // SYS_ENCRYPTORS lists e1 only (the system encryptor is not listed).
    XVector<SRow*> rows;
    sys_encryptor_maker(curr_mem(), rows);
    EXPECT_EQ(rows.count, 1);
    const char* names[ENCRYPTOR_MAX + 1] = {};
    EXPECT_EQ(list_encryptors(names), 2);
    EXPECT_STREQ(names[2], "e1");
}

TEST_F(Catalogue, AKeyFileAlreadyPresentIsUsedNotReplaced) {
    std::string before = slurp(key);
    encryptor_boot(key.c_str(), enc.c_str(), true);
    EXPECT_EQ(slurp(key), before);
    // A new database without a key file draws one (mode 0600).
    encryptor_reset();
    unlink(key.c_str());
    unlink(enc.c_str());
    encryptor_boot(key.c_str(), enc.c_str(), true);
    std::string drawn = slurp(key);
    ASSERT_EQ(drawn.size(), 52u);
    EXPECT_EQ(drawn.substr(0, 8), "LMENCK1\n");
    EXPECT_NE(drawn, before);
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Catalogue, ADamagedOrMissingFileStopsTheStart) {
    encryptor_boot(key.c_str(), enc.c_str(), true);
    std::string head = u16(1) + "\r\n";
    std::string sys = record(1, "SYS_ENCRYPTOR", sys_key);
    struct Case {
        const char* what;
        std::string plain_image;  // "" removes the file
        const char* named;
    } cases[] = {
        {"missing", "", "LUMO.ENC"},
        {"count above 255", u16(256) + "\r\n" + sys, "LUMO.ENC"},
        {"count 0", u16(0) + "\r\n", "LUMO.ENC"},
        {"record past the end", u16(2) + "\r\n" + sys + u16(2) + u16(2) + "e2" + u16(30) + "short", "LUMO.ENC"},
        {"empty name", head + u16(1) + u16(0) + u16(1) + "k\r\n", "LUMO.ENC"},
        {"name of 65", head + u16(1) + u16(65) + std::string(65, 'n') + u16(1) + "k\r\n", "LUMO.ENC"},
        {"cut short", (head + sys).substr(0, 10), "LUMO.ENC"},
    };
    for (const Case& c : cases) {
        if (c.plain_image.empty()) unlink(enc.c_str());
        else put(enc, plain(c.plain_image));
        EXPECT_EXIT(boot_to_stderr(false), testing::ExitedWithCode(3), c.named) << c.what;
    }
    unlink(key.c_str());
    EXPECT_EXIT(boot_to_stderr(false), testing::ExitedWithCode(3), "encryptor.key");
}

namespace {

int raised(const std::function<void()>& f) {
    try {
        f();
    } catch (LMEx& e) {
        return e.idx;
    }
    return 0;
}

// The list of pipe operation 60 read back from a string; reading past its
// end fails as a broken pipe would.
struct ListReader {
    std::string bytes;
    size_t at = 0;
};
void read_from(void* ctx, void* out, int32_t len) {
    auto* r = (ListReader*)ctx;
    if (r->at + (size_t)len > r->bytes.size()) lm_raise(3, 1125);
    memcpy(out, r->bytes.data() + r->at, (size_t)len);
    r->at += (size_t)len;
}
void append_to(void* ctx, const void* bytes, int32_t len) { ((std::string*)ctx)->append((const char*)bytes, len); }

std::string i32(int v) { return u16(v & 0xffff) + u16((v >> 16) & 0xffff); }
// A record with its key in the clear (the layout before sealing; refused).
std::string plain_record(int id, const std::string& name, const std::string& k) {
    return u16(id) + u16((int)name.size()) + i32((int)name.size()) + name + u16((int)k.size()) + i32((int)k.size()) + k;
}
// The cluster key of these tests, and the key that seals under it.
void use_cluster_key(uint8_t first) {
    uint8_t k[CLU_KEY_LEN];
    for (int i = 0; i < CLU_KEY_LEN; i++) k[i] = (uint8_t)(first + i);
    set_cluster_key(k);
}
std::string sealed(const std::string& k) {
    uint8_t sk[SEAL_KEY_LEN];
    EXPECT_TRUE(cluster_seal_key(sk));
    std::string out((size_t)seal_len((int)k.size()), '\0');
    EXPECT_EQ(seal_secret(sk, (const uint8_t*)k.data(), (int)k.size(), (uint8_t*)out.data()), (int)out.size());
    return out;
}
// A record as pipe operation 60 sends it: the key sealed.
std::string list_record(int id, const std::string& name, const std::string& k) {
    std::string s = sealed(k);
    return u16(id) + u16((int)name.size()) + i32((int)name.size()) + name + u16((int)s.size()) + i32((int)s.size()) + s;
}
// A sent list with its keys unsealed into the clear layout ("" when a seal
// fails or the list is malformed), so that lists with fresh IVs compare.
std::string unsealed_list(const std::string& l) {
    uint8_t sk[SEAL_KEY_LEN];
    if (!cluster_seal_key(sk) || l.size() < 2) return "";
    auto g16 = [&](size_t at) { return (int)(uint8_t)l[at] | (int)(uint8_t)l[at + 1] << 8; };
    std::string out = l.substr(0, 2);
    size_t at = 2;
    for (;;) {
        if (at + 2 > l.size()) return "";
        int id = g16(at);
        if (id == 0) return out + l.substr(at);
        int nl = g16(at + 2);
        std::string name = l.substr(at + 8, (size_t)nl);
        at += 8 + (size_t)nl;
        int kl = g16(at);
        uint8_t key[64];
        int n = unseal_secret(sk, (const uint8_t*)l.data() + at + 6, kl, key, sizeof key);
        if (n < 0) return "";
        out += plain_record(id, name, std::string((char*)key, (size_t)n));
        at += 6 + (size_t)kl;
    }
}

// The system encryptor's key in a sent list (record 1 of its clear layout).
std::string system_key_of(const std::string& list) {
    std::string u = unsealed_list(list);
    const size_t at = 2 + 2 + 2 + 4 + 13 + 2 + 4;
    return u.size() >= at + 16 ? u.substr(at, 16) : "";
}

}  // namespace

TEST_F(Catalogue, EachKindOfEncryptorIsEnteredAndOnlyTheCreatingFormsSave) {
    encryptor_boot(key.c_str(), enc.c_str(), true);
    // The SM4 key: the key base (sixteen 0x5a here) with the key's bytes
    // added on, byte i onto byte i mod 16, modulo 256 (a 20-byte key wraps).
    const std::string k20 = "\xf0\x01" + std::string("abcdefghijklmnop") + "\xb0\x02";
    uint8_t want_key[16];
    memset(want_key, 0x5a, 16);
    for (size_t i = 0; i < k20.size(); i++) want_key[i % 16] = (uint8_t)(want_key[i % 16] + (uint8_t)k20[i]);
    EXPECT_EQ(want_key[0], (uint8_t)(0x5a + 0xf0 + 'o'));  // 0x5a + 0xf0 + 'o' wraps past 255
    Sm4Ctx want;
    sm4_set_key(&want, want_key);

    EXPECT_EQ(sm4_create_encryptor("s1", 2, k20.data(), (int)k20.size()), 2);
    EXPECT_EQ(gp_create_encryptor("g1", 2, "gk", 2), 3);
    EXPECT_EQ(turing_create_encryptor(4, "t1", 2, "tk", 2), 4);
    EXPECT_EQ(get_encryptor_kind(2), ENCRYPTOR_SM4);
    EXPECT_EQ(get_encryptor_kind(3), ENCRYPTOR_GP);
    EXPECT_EQ(get_encryptor_kind(4), ENCRYPTOR_TURING);
    EXPECT_EQ(get_encryptor_kind(5), -1);
    ASSERT_NE(get_encryptor_sm4(2), nullptr);
    EXPECT_EQ(memcmp(get_encryptor_sm4(2)->sk, want.sk, sizeof want.sk), 0);
    EXPECT_EQ(get_encryptor_sm4(3), nullptr);
    EXPECT_EQ(get_encryptor_sm4(1), nullptr);
    std::string saved = u16(4) + "\r\n" + record(1, "SYS_ENCRYPTOR", sys_key) + record(2, "s1", k20) +
                        record(3, "g1", "gk") + record(4, "t1", "tk");
    EXPECT_EQ(plain(slurp(enc)), saved);

    // The loading forms enter without saving.
    sm4_load_encryptor(5, 2, "s2", 3, "abc");
    gp_load_encryptor(6, 2, "g2", 1, "x");
    EXPECT_EQ(encryptor_count(), 6);
    EXPECT_EQ(get_encryptor_id("s2", 2), 5);
    EXPECT_NE(get_encryptor_sm4(5), nullptr);
    EXPECT_EQ(plain(slurp(enc)), saved);

    // Refusals, each leaving the table and the file as they were.
    struct Refused {
        const char* what;
        std::function<void()> call;
        int err;
    } refused[] = {
        {"a gap", [] { sm4_create_encryptor(8, "s8", 2, "k", 1); }, 1171},
        {"a gap, loading", [] { gp_load_encryptor(9, 2, "g9", 1, "k"); }, 1171},
        {"id 0 is no id", [] { turing_load_encryptor(0, 2, "t0", 1, "k"); }, 1171},
        {"a name in use", [] { gp_create_encryptor("s1", 2, "k", 1); }, 1174},
        {"an id in use, another key", [] { sm4_create_encryptor(2, "s1", 2, "other", 5); }, 179},
        {"an id in use, another kind", [k20] { gp_create_encryptor(2, "s1", 2, k20.data(), (int)k20.size()); }, 179},
        {"a key of 65", [] { sm4_create_encryptor("s9", 2, std::string(65, 'k').data(), 65); }, 1173},
        {"an empty name", [] { gp_load_encryptor(7, 0, "", 1, "k"); }, 1173},
    };
    for (const Refused& c : refused) EXPECT_EQ(raised(c.call), c.err) << c.what;
    EXPECT_EQ(encryptor_count(), 6);
    EXPECT_EQ(plain(slurp(enc)), saved);
    // The copy of an id in use with the same name, key and kind is the same
    // encryptor: nothing is written.
    EXPECT_EQ(sm4_create_encryptor(2, "s1", 2, k20.data(), (int)k20.size()), 2);
    EXPECT_EQ(plain(slurp(enc)), saved);
    // Blocks under an SM4 or gp encryptor take the Turing keystream as any.
    alignas(8) char img[512] = {};
    img[11] = 2;
    memcpy(img + 100, "plain text", 10);
    ASSERT_TRUE(encrypt_blk((Block*)img, 512, 3, 7));
    EXPECT_NE(memcmp(img + 100, "plain text", 10), 0);
    ASSERT_TRUE(decrypt_blk((Block*)img, 512, 3, 7));
    EXPECT_EQ(memcmp(img + 100, "plain text", 10), 0);

    // The file does not record the kind: after a restart the entries are the
    // saved ones, each a Turing one.
    encryptor_reset();
    encryptor_boot(key.c_str(), enc.c_str(), false);
    EXPECT_EQ(encryptor_count(), 4);
    EXPECT_EQ(get_encryptor_id("s1", 2), 2);
    EXPECT_EQ(get_encryptor_kind(2), ENCRYPTOR_TURING);
}

TEST_F(Catalogue, TheListOfAJoiningNodeIsCheckedWholeBeforeItIsEntered) {
    use_cluster_key(1);
    encryptor_boot(key.c_str(), enc.c_str(), true);
    EXPECT_EQ(create_encryptor("e1", 2, "k1", 2), 2);
    EXPECT_EQ(create_encryptor("e2", 2, "key2", 4), 3);
    std::string list;
    send_encryptor_list(append_to, &list);
    // With a cluster key the system encryptor's key is the cluster's.
    const std::string csys = system_key_of(list);
    EXPECT_NE(csys, sys_key);
    // The keys travel sealed: none is in the stream in the clear.
    EXPECT_EQ(list.find(csys), std::string::npos);
    EXPECT_EQ(list.find("key2"), std::string::npos);
    EXPECT_EQ(unsealed_list(list), u16(3) + plain_record(1, "SYS_ENCRYPTOR", csys) + plain_record(2, "e1", "k1") +
                                       plain_record(3, "e2", "key2") + i32(0));
    const std::string sys = list_record(1, "SYS_ENCRYPTOR", csys);
    // The list with one byte of e1's sealed key inverted.
    std::string flipped = u16(2) + sys + list_record(2, "e1", "k1") + i32(0);
    flipped[flipped.size() - 4 - 20] ^= 0x01;
    // On one node this node is the master: nothing to fetch.
    poll_encryptors();
    EXPECT_EQ(encryptor_count(), 3);

    // A node that has the system encryptor alone.
    auto fresh = [&] {
        encryptor_reset();
        unlink(enc.c_str());
        encryptor_boot(key.c_str(), enc.c_str(), true);
    };
    struct Bad {
        const char* what;
        std::string bytes;
        int err;
    } bad[] = {
        {"count above the records", u16(4) + list.substr(2), 179},
        {"count below the records", u16(2) + list.substr(2), 179},
        {"a name of 65", u16(2) + sys + list_record(2, std::string(65, 'n'), "k") + i32(0), 179},
        {"two name lengths", u16(2) + sys + u16(2) + u16(2) + i32(3) + "e1x" + u16(1) + i32(1) + "k" + i32(0), 179},
        {"an empty key", u16(2) + sys + list_record(2, "e1", "") + i32(0), 179},
        {"a gap", u16(2) + sys + list_record(3, "e1", "k") + i32(0), 179},
        {"a name twice", u16(2) + sys + list_record(2, "SYS_ENCRYPTOR", "k") + i32(0), 179},
        {"cut short", list.substr(0, list.size() - 8), 1125},
        {"a flipped byte in a seal", flipped, 179},
        {"a key in the clear", u16(2) + sys + plain_record(2, "e1", "k1") + i32(0), 179},
        {"a seal of 130 bytes", u16(2) + sys + u16(2) + u16(2) + i32(2) + "e1" + u16(130) + i32(130) +
                                    std::string(130, 'x') + i32(0), 179},
    };
    for (const Bad& b : bad) {
        fresh();
        std::string before = slurp(enc);
        ListReader rd{b.bytes};
        testing::internal::CaptureStdout();
        EXPECT_EQ(raised([&] { read_encryptor_list(read_from, &rd); }), b.err) << b.what;
        std::string console = testing::internal::GetCapturedStdout();
        bool counted = std::string(b.what).rfind("count", 0) == 0;
        EXPECT_EQ(console.find("poll encryptor error !!!") != std::string::npos, counted) << b.what;
        EXPECT_EQ(encryptor_count(), 1) << b.what;
        EXPECT_EQ(slurp(enc), before) << b.what;
    }

    // The whole list: entered, saved and read back after a restart.
    fresh();
    ListReader rd{list};
    read_encryptor_list(read_from, &rd);
    EXPECT_EQ(rd.at, list.size() - 2);  // the last two bytes of the end mark stay in the pipe
    EXPECT_EQ(encryptor_count(), 3);
    encryptor_reset();
    encryptor_boot(key.c_str(), enc.c_str(), false);
    EXPECT_EQ(encryptor_count(), 3);
    EXPECT_EQ(get_encryptor_id("e2", 2), 3);
    std::string again;
    send_encryptor_list(append_to, &again);
    EXPECT_EQ(unsealed_list(again), unsealed_list(list));
    EXPECT_NE(again, list);  // fresh IVs
    // The same list once more changes nothing.
    std::string file = slurp(enc);
    ListReader rd2{list};
    read_encryptor_list(read_from, &rd2);
    EXPECT_EQ(slurp(enc), file);
    // Sealed under another cluster key, the list is refused whole.
    fresh();
    use_cluster_key(2);
    ListReader rd3{list};
    EXPECT_EQ(raised([&] { read_encryptor_list(read_from, &rd3); }), 179);
    EXPECT_EQ(encryptor_count(), 1);
}

// Nodes installed on their own with one cluster key make the same system
// encryptor, whatever their key files; a joining node takes the master's
// system entry only into a catalogue its own start made, and refuses it
// loudly, naming the files, into one that may have enciphered blocks.
TEST_F(Catalogue, TheSystemEncryptorOfANodeIsTheClustersOrItsJoinIsRefused) {
    auto boot_new = [&](const std::string& key_file) {
        encryptor_reset();
        unlink(enc.c_str());
        put(key, key_file);
        encryptor_boot(key.c_str(), enc.c_str(), true);
        std::string l;
        send_encryptor_list(append_to, &l);
        return system_key_of(l);
    };
    const std::string other_file = "LMENCK1\n" + std::string("OtherFileKey") + "OtherSysKey16chr" + std::string(16, 'q');
    const std::string own_file = "LMENCK1\n" + file_key + sys_key + std::string(16, '\x5a');
    use_cluster_key(1);
    std::string a = boot_new(own_file), b = boot_new(other_file);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a, b);
    use_cluster_key(2);
    EXPECT_NE(boot_new(own_file), a);

    // The master's list: another system key (a cluster made before its nodes
    // derived it) and one encryptor more.
    const std::string master_sys = "MasterSysKey16ch";
    const std::string list =
        u16(2) + list_record(1, "SYS_ENCRYPTOR", master_sys) + list_record(2, "e1", "k1") + i32(0);
    // A catalogue made by this start takes it, saved.
    boot_new(own_file);
    ListReader rd{list};
    read_encryptor_list(read_from, &rd);
    encryptor_reset();
    encryptor_boot(key.c_str(), enc.c_str(), false);
    std::string l;
    send_encryptor_list(append_to, &l);
    EXPECT_EQ(unsealed_list(l), u16(2) + plain_record(1, "SYS_ENCRYPTOR", master_sys) + plain_record(2, "e1", "k1") + i32(0));

    // A catalogue of an earlier start refuses it, changing nothing.
    boot_new(own_file);
    encryptor_reset();
    encryptor_boot(key.c_str(), enc.c_str(), false);
    std::string before = slurp(enc);
    ListReader rd2{list};
    testing::internal::CaptureStdout();
    EXPECT_EQ(raised([&] { read_encryptor_list(read_from, &rd2); }), 179);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("differs from the cluster's"), std::string::npos) << console;
    EXPECT_NE(console.find(enc), std::string::npos) << console;
    EXPECT_NE(console.find(key), std::string::npos) << console;
    EXPECT_EQ(encryptor_count(), 1);
    EXPECT_EQ(slurp(enc), before);
}

TEST_F(Catalogue, BlocksRoundTripAndKeepTheirHeader) {
    encryptor_boot(key.c_str(), enc.c_str(), true);
    std::string key40(40, 'q');
    ASSERT_EQ(create_encryptor("e40", 3, key40.data(), 40), 2);
    Img plain_img(0x37, 2, 1234);
    // Round trip; bytes 0-11 unchanged; the body changed.
    Img a = plain_img;
    ASSERT_TRUE(encrypt_blk(a.blk(), 8192, 3, 70000));
    EXPECT_EQ(memcmp(a.b, plain_img.b, 12), 0);
    EXPECT_NE(a.body(), plain_img.body());
    ASSERT_TRUE(decrypt_blk(a.blk(), 8192, 3, 70000));
    EXPECT_EQ(memcmp(a.b, plain_img.b, sizeof a.b), 0);
    // A zero body stays zero; no enciphered byte is zero where the plain one
    // was not.
    Img z(0, 2, 9);
    ASSERT_TRUE(encrypt_blk(z.blk(), 8192, 2, 5));
    EXPECT_EQ(z.body(), std::string(8180, '\0'));
    Img nz = plain_img;
    ASSERT_TRUE(encrypt_blk(nz.blk(), 8192, 2, 5));
    EXPECT_EQ(nz.body().find('\0'), std::string::npos);
    // Any bytes round trip, and a byte is zero enciphered exactly where it
    // was zero in clear (the odd length takes the byte-wise tail).
    Img rnd(0, 2, 4321);
    uint32_t seed = 12345;
    for (int i = 12; i < 8192; i++) {
        seed = seed * 1103515245u + 12345u;
        rnd.b[i] = (seed >> 16) % 3 == 0 ? 0 : (uint8_t)(seed >> 8);
    }
    Img r2 = rnd;
    ASSERT_TRUE(encrypt_blk(r2.blk(), 8191, 4, 77));
    for (int i = 12; i < 8191; i++) ASSERT_EQ(r2.b[i] == 0, rnd.b[i] == 0) << i;
    EXPECT_EQ(r2.b[8191], rnd.b[8191]);
    ASSERT_TRUE(decrypt_blk(r2.blk(), 8191, 4, 77));
    EXPECT_EQ(memcmp(r2.b, rnd.b, sizeof r2.b), 0);
    // Two stamps, two images; two blocks of one 40-character key, two
    // keystreams.
    Img s1(0x37, 2, 1), s2(0x37, 2, 2), b1(0x37, 2, 1), b2(0x37, 2, 1);
    ASSERT_TRUE(encrypt_blk(s1.blk(), 8192, 2, 5) && encrypt_blk(s2.blk(), 8192, 2, 5));
    EXPECT_NE(s1.body(), s2.body());
    ASSERT_TRUE(encrypt_blk(b1.blk(), 8192, 2, 6) && encrypt_blk(b2.blk(), 8192, 2, 7));
    EXPECT_NE(b1.body(), b2.body());
    // Id 0 passes unchanged; an id without an entry is refused, unchanged.
    Img clear(0x37, 0, 1), unknown(0x37, 200, 1);
    ASSERT_TRUE(encrypt_blk(clear.blk(), 8192, 2, 5));
    EXPECT_EQ(clear.body(), std::string(8180, '\x37'));
    EXPECT_FALSE(decrypt_blk(unknown.blk(), 8192, 2, 5));
    EXPECT_EQ(unknown.body(), std::string(8180, '\x37'));
}

TEST(OwnSm4, StandardVectorAndCbcEqualToTheProvider) {
    const uint8_t key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                             0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    const uint8_t want[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                              0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    Sm4Ctx ctx;
    sm4_set_key(&ctx, key);
    uint8_t out[16], back[16];
    sm4_crypt_ecb(&ctx, 1, 16, key, out);
    EXPECT_EQ(memcmp(out, want, 16), 0);
    sm4_one_round(ctx.sk + 32, out, back);
    EXPECT_EQ(memcmp(back, key, 16), 0);
    // CBC over 64 bytes: the provider's output (which adds one padding
    // block) begins with the same 64 bytes, and both directions return.
    uint8_t data[64], iv[16], buf[64], chain[16];
    for (int i = 0; i < 64; i++) data[i] = (uint8_t)(i * 7 + 3);
    for (int i = 0; i < 16; i++) iv[i] = (uint8_t)(0xF0 - i);
    memcpy(chain, iv, 16);
    sm4_crypt_cbc(&ctx, 1, 64, chain, data, buf);
    void* pk = lm_alg.sm4_key_new();
    ASSERT_EQ(lm_alg.bin_to_sm4_key(key, pk), 0u);
    uint8_t prov[96];
    uint64_t n = 0;
    ASSERT_EQ(lm_alg.sm4_cbc_encrypt(pk, iv, data, 64, prov, &n), 0u);
    lm_alg.sm4_key_free(pk);
    EXPECT_EQ(n, 80u);
    EXPECT_EQ(memcmp(buf, prov, 64), 0);
    memcpy(chain, iv, 16);
    sm4_crypt_cbc(&ctx, 0, 64, chain, buf, buf);
    EXPECT_EQ(memcmp(buf, data, 64), 0);
    // The in-place forms, the caller's IV kept.
    memcpy(buf, data, 64);
    sm4_encrypt(&ctx, iv, buf, 64);
    EXPECT_EQ(memcmp(buf, prov, 64), 0);
    sm4_decrypt(&ctx, iv, buf, 64);
    EXPECT_EQ(memcmp(buf, data, 64), 0);
    EXPECT_EQ(iv[0], 0xF0);
}
