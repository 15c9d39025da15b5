// The entry container on files of a temporary directory: the byte layout,
// the walk and its end at a zero length word, name comparison, LZ4 blocks
// and the keystream read back by the independent reader, entry deletion, and
// the temporary file that replaces the target only on commit, also when the
// disk fills up.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "backup/backup.h"
#include "backup/bfile.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "storage/row.h"
#include "types/core/lmvar.h"
#include "charset/hash.h"
#include "runtime/error.h"
#include "tests/backup/bak_reader.h"

namespace {

// A file that is missing or empty gives an empty string, not a failure, so a comparison with the
// result means something only when the expected bytes are not empty.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each test works in a fresh directory of its own, so fixed file names cannot clash between tests
// and files() can count exactly what a test left behind.
class BfileTest : public testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char t[] = "/tmp/bfile_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
    }
    void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }
    std::string path(const char* n) const { return dir + "/" + n; }
    // Counts every name except "." and "..", so a leftover temporary file in the directory shows
    // up as well as the targets.
    int files() const {
        int n = 0;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = readdir(d)) n += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
        closedir(d);
        return n;
    }
    // Writes entries (name, payload) with the given modes and commits.
    void write(const char* file, std::vector<std::pair<std::string, std::string>> entries, const char* key = nullptr,
               int compress = 0) {
        BackupFile* f = bf_create_os(path(file).c_str());
        ASSERT_NE(f, nullptr);
        BfGuard g(f);
        if (key) f->set_encrypt_mode(1, key, (int)strlen(key));
        // The modes are set before the first entry begins, so they hold for every entry of the
        // file.
        f->set_compress_mode(compress);
        for (auto& e : entries) {
            f->entry_begin(e.first.c_str());
            f->write_file(e.second.data(), (int64_t)e.second.size());
            f->entry_end();
        }
        // Commit comes last: an exception thrown by an entry call skips it, and the target is left
        // as it was.
        bf_commit(f);
    }
};

// The bytes are spelled out by hand. The first entry is 18 bytes: an 8-byte little-endian length
// word that counts itself (0x12), the byte 0x53, a 4-byte name length (2), the name "ab" and the
// payload "xyz", so 8 + 1 + 4 + 2 + 3.
TEST_F(BfileTest, EntryBytes) {
    write("a", {{"ab", "xyz"}, {"e", ""}});
    std::string b = slurp(path("a"));
    // The explicit count 18 is needed because the literal holds zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(b.substr(0, 18), std::string("\x12\0\0\0\0\0\0\0\x53\x02\0\0\0abxyz", 18));
    EXPECT_EQ(b.size(), 18u + 14u);  // an empty payload: 13 + n bytes
    struct stat st;
    ASSERT_EQ(stat(path("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Three files are walked: one without entries, one whose sole entry is unfinished, and one with
// two finished entries followed by an unfinished one. The walk must stop quietly at the zero
// length word and must not report the name that stands behind it.
TEST_F(BfileTest, WalkAndNames) {
    {
        BackupFile* e = bf_create_os(path("empty").c_str());
        ASSERT_NE(e, nullptr);
        bf_commit(e);
        bf_close(e);
    }
    BackupFile* f = bf_open_os(path("empty").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->first_entry(), nullptr);
    EXPECT_FALSE(f->to_entry("X"));
    bf_close(f);

    // Only an unfinished entry: nothing to find.
    {
        BackupFile* u = bf_create_os(path("unfinished").c_str());
        ASSERT_NE(u, nullptr);
        // Without entry_end the length word is not filled in. The flush below pushes the buffered
        // bytes out, so the file really holds a name and a payload behind that zero word.
        u->entry_begin("X");
        u->write_file("abc", 3);
        ((SimpleBackupFile*)u)->flush();
        bf_commit(u);
        bf_close(u);
    }
    f = bf_open_os(path("unfinished").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->first_entry(), nullptr);
    EXPECT_FALSE(f->to_entry("X"));
    bf_close(f);

    // One name is a prefix of the other and comes first in the file, so a comparison that stopped
    // at the shorter length would answer "SCH.TABLE" with the payload "1".
    write("w", {{"SCH.TAB", "1"}, {"SCH.TABLE", "22"}});
    // An entry whose writer never finished: its length word stays 0.
    {
        BackupFile* a = bf_open_append_os(path("w").c_str());
        ASSERT_NE(a, nullptr);
        a->entry_begin("broken");
        a->write_file("zzzz", 4);
        ((SimpleBackupFile*)a)->flush();
        bf_commit(a);
        bf_close(a);
    }
    // The independent reader confirms the setup: two finished entries, then a walk ended by a zero
    // word and not merely by the end of the file.
    BakFile r;
    ASSERT_TRUE(bak_read_file(path("w"), r));
    EXPECT_EQ(r.entries.size(), 2u);
    EXPECT_TRUE(r.zero_word);
    f = bf_open_os(path("w").c_str());
    ASSERT_NE(f, nullptr);
    std::vector<std::string> seen;
    for (char* n = f->first_entry(); n; n = f->next_entry()) seen.push_back(n);
    EXPECT_EQ(seen, (std::vector<std::string>{"SCH.TAB", "SCH.TABLE"}));
    struct Case {
        const char* name;
        bool exact;
        const char* payload;  // null: not found
    } cases[] = {
        {"sch.table", false, "22"}, {"SCH.TABLE", true, "22"}, {"sch.table", true, nullptr},
        {"SCH.TA", false, nullptr}, {"SCH.TAB", false, "1"},   {"broken", false, nullptr},
    };
    // All cases share one open file, so a search may not depend on where the last one stopped:
    // "SCH.TAB" is asked for after "SCH.TABLE" was found, yet lies before it.
    for (const Case& c : cases) {
        ((SimpleBackupFile*)f)->exact_names = c.exact;
        bool found = f->to_entry(c.name);
        EXPECT_EQ(found, c.payload != nullptr) << c.name;
        if (!found) continue;
        // The zeroed buffer ends the text for the string comparison; the count returned must be
        // the payload's length, not the 8 bytes asked for.
        char buf[8] = {};
        EXPECT_EQ(f->read_file(buf, sizeof buf), (int64_t)strlen(c.payload));
        EXPECT_STREQ(buf, c.payload);
    }
    bf_close(f);
}

// The same 120000 bytes go through compression alone, a key alone, both together, and a
// 40-character key. Each file is checked twice, by the independent reader and by the server's own
// reading side.
TEST_F(BfileTest, CompressedBlocksAndKeystream) {
    std::string big;
    // The i / 13 term shifts the letters, so the text repeats after 338 bytes and not after 26.
    // That keeps it out of step with the 340-byte keystream cycle checked below.
    for (int i = 0; i < 120000; i++) big.push_back((char)('a' + (i * 7 + i / 13) % 26));
    const std::string key40 = "0123456789012345678901234567890123456789";
    struct Case {
        const char* file;
        const char* key;
        int compress;
    } cases[] = {{"c", nullptr, 1}, {"k", "secret", 0}, {"kc", "secret", 1}, {"k40", key40.c_str(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        BackupFile* f = bf_create_os(path(c.file).c_str());
        ASSERT_NE(f, nullptr);
        {
            BfGuard g(f);
            backup_write_header(f);
            backup_write_file_attr(f, c.key, c.compress);
            f->entry_begin("DATA");
            f->write_file(big.data(), 100);            // buffered
            f->write_file(big.data() + 100, 32768);    // buffered after nothing is flushed
            f->write_file(big.data() + 32868, 32769);  // a block of its own
            f->write_file(big.data() + 65637, (int64_t)big.size() - 65637);
            f->entry_end();
            bf_commit(f);
        }
        BakFile r;
        ASSERT_TRUE(bak_read_file(path(c.file), r));
        // Header and attributes are entries 0 and 1, which puts DATA at index 2.
        ASSERT_EQ(r.entries.size(), 3u);
        BakAttr a;
        ASSERT_TRUE(bak_attr(r.entries[1].raw, a));
        if (c.key) {
            uint8_t md5[16];
            str_md5(c.key, strlen(c.key), md5);  // the digest of the whole key
            EXPECT_EQ(a.digest, std::string((const char*)md5, 16));
        }
        bool good = false;
        EXPECT_EQ(bak_plain(r.entries[2].raw, c.compress, c.key ? c.key : "", &good), big);
        EXPECT_TRUE(good);
        if (c.key && !c.compress) {
            // Byte 340 reuses keystream byte 0; byte 3400 starts a new block.
            const std::string& raw = r.entries[2].raw;
            // XOR with the plain byte uncovers the keystream byte. The plain text has to be taken
            // out because it differs: big[0] is 'a', while big[340] is 'o' (2380 + 26 = 2406, and
            // 2406 % 26 = 14).
            EXPECT_EQ(raw[0] ^ big[0], raw[340] ^ big[340]);
            // 3060 is 9 * 340, the start of the last repeat before byte 3400, so it must still
            // match the repeat before it at 2720.
            EXPECT_EQ(raw[3060] ^ big[3060], raw[3060 - 340] ^ big[3060 - 340]);
        }
        // Reading back in small pieces gives the same bytes as one read.
        BackupFile* in = bf_open_os(path(c.file).c_str());
        ASSERT_NE(in, nullptr);
        BfGuard gi(in);
        // The reading side is given the key and the compression mode through this call, so it has
        // to come before DATA is read.
        backup_check_prologue(in, "x", c.key, c.compress);
        ASSERT_TRUE(in->to_entry("DATA"));
        std::string back;
        // 777 does not divide the first block's 32868 bytes (42 pieces leave 234), so a piece
        // straddles the block boundary.
        char piece[777];
        for (int64_t n; (n = in->read_file(piece, sizeof piece)) > 0;) back.append(piece, (size_t)n);
        EXPECT_EQ(back, big);
        // Seeking the entry again must restart the payload, the decoding and the keystream from
        // the beginning, although the loop above has read to the end.
        ASSERT_TRUE(in->to_entry("DATA"));
        // Ten bytes more than the entry holds are asked for, so the count returned must stop at
        // the payload's end.
        std::string whole(big.size() + 10, '\0');
        EXPECT_EQ(in->read_file(whole.data(), (int64_t)whole.size()), (int64_t)big.size());
        whole.resize(big.size());
        EXPECT_EQ(whole, big);
    }
    // Block layout: the 32769-byte write is one block of that size.
    BakFile r;
    // File "c" is compressed without a key, so its block heads can be read straight from the raw
    // payload.
    ASSERT_TRUE(bak_read_file(path("c"), r));
    const std::string& raw = r.entries[2].raw;
    std::vector<int32_t> sizes;
    for (size_t pos = 0; pos + 8 <= raw.size();) {
        int32_t c, o;
        memcpy(&c, raw.data() + pos, 4);
        memcpy(&o, raw.data() + pos + 4, 4);
        sizes.push_back(o);
        // A block is two 4-byte sizes, stored then original, followed by the stored bytes; the
        // step is 8 plus the stored size.
        pos += 8 + (size_t)c;
    }
    ASSERT_GE(sizes.size(), 3u);
    // The first two writes share a block, 100 + 32768 = 32868; the larger third write closes it
    // and goes out alone.
    EXPECT_EQ(sizes[0], 32868);
    EXPECT_EQ(sizes[1], 32769);
}

// The deletions build on each other in one file: a missing name changes nothing and still returns
// true, then a middle entry, the last one and the first one go. The final "a" removes "A", since
// names match without regard to case here.
TEST_F(BfileTest, DeleteEntry) {
    write("d", {{"A", "aaa"}, {"B", std::string(70000, 'b')}, {"C", "ccc"}, {"D", "d"}});
    std::string before = slurp(path("d"));
    BakFile r0;
    // Parsed before any deletion, so each round compares the survivors with the original bytes and
    // damage cannot build up unnoticed.
    bak_parse(before, r0);
    struct Case {
        const char* name;
        std::vector<std::string> left;
    } cases[] = {{"NONE", {"A", "B", "C", "D"}}, {"B", {"A", "C", "D"}}, {"D", {"A", "C"}}, {"a", {"C"}}};
    for (const Case& c : cases) {
        BackupFile* f = bf_open_append_os(path("d").c_str());
        ASSERT_NE(f, nullptr);
        BfGuard g(f);
        EXPECT_TRUE(f->delete_entry(c.name));
        bf_commit(f);
        BakFile r;
        ASSERT_TRUE(bak_read_file(path("d"), r));
        // The walk must reach the last byte: no gap or stale tail may remain. Deleting B, for
        // example, takes out 13 + 1 + 70000 = 70014 bytes and moves C from offset 70031 to 17.
        EXPECT_EQ(r.walked, r.bytes.size()) << c.name;
        std::vector<std::string> names;
        for (auto& e : r.entries) {
            names.push_back(e.name);
            // Moved entries keep their bytes.
            for (auto& o : r0.entries) {
                if (o.name == e.name) {
                    EXPECT_EQ(e.raw, o.raw) << e.name;
                }
            }
        }
        EXPECT_EQ(names, c.left) << c.name;
    }
}

TEST_F(BfileTest, TargetReplacedOnlyOnCommit) {
    write("t", {{"OLD", "old"}});
    const std::string old = slurp(path("t"));
    {
        BackupFile* f = bf_create_os(path("t").c_str());
        ASSERT_NE(f, nullptr);
        f->entry_begin("NEW");
        f->write_file("new", 3);
        f->entry_end();
        bf_close(f);  // abandoned
    }
    EXPECT_EQ(slurp(path("t")), old);
    EXPECT_EQ(files(), 1);
    // A full disk (the file-size limit of a child process): the write fails
    // with 47, nothing is committed, the old file stays and no temporary file
    // is left.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignored, the signal no longer kills the process, and a write past the limit fails with
        // an error the code can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &rl);
        int code = 0;
        BackupFile* f = bf_create_os(path("t").c_str());
        if (!f) _exit(2);
        try {
            BfGuard g(f);
            f->entry_begin("BIG");
            std::string chunk(50000, 'x');
            // Ten chunks make 500000 bytes, five times the limit, so buffering cannot hide the
            // failure.
            for (int i = 0; i < 10; i++) f->write_file(chunk.data(), (int64_t)chunk.size());
            f->entry_end();
            bf_commit(f);
            code = 3;  // the failure was not seen
        } catch (const LMEx& e) {
            code = e.idx == 47 ? 0 : 4;
        }
        // Leaving after the try block lets the guard's destructor run first, which _exit would
        // skip. _exit itself keeps the child from running the rest of the test program and from
        // removing the shared directory.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(path("t")), old);
    EXPECT_EQ(files(), 1);
}

// The running-backup list as its view shows it: one row per record in the
// order registered, gone once removed.
TEST(BackupInfoList, RowsOfTheView) {
    // The rows are built in a context of their own, while rows_of returns copied strings that do
    // not depend on it.
    MemCtx* m = create_link_mem(curr_mem(), false);
    auto rows_of = [&]() {
        XVector<SRow*> rows;
        sys_restores_rows_maker(m, rows);
        std::vector<std::string> out;
        for (int32_t i = 0; i < rows.count; i++) {
            LMVar c[7] = {};
            srow2vars(rows[i], c);
            // Columns 1 to 5 are compared, and the last of them follows the done field: 2 for the
            // first record once it is set, 0 for the untouched second.
            out.push_back(std::to_string(c[1].value.i4) + "," + std::to_string(c[2].value.i4) + "," +
                          std::string(var_data(&c[3]), c[3].len) + "," + std::to_string(c[4].value.i8) + "," +
                          std::to_string(c[5].value.i8));
        }
        return out;
    };
    EXPECT_TRUE(rows_of().empty());
    BackupInfo* a = reg_backup_info(1, 3, "/BACKUP/s.bak", 4);
    BackupInfo* b = reg_backup_info(1, 5, "/BACKUP/t", 1);
    a->done = 2;
    EXPECT_EQ(rows_of(), (std::vector<std::string>{"1,3,/BACKUP/s.bak,4,2", "1,5,/BACKUP/t,1,0"}));
    unreg_backup_info(a);
    EXPECT_EQ(rows_of(), (std::vector<std::string>{"1,5,/BACKUP/t,1,0"}));
    // The list outlives this test, so both records are taken out again; the test itself starts by
    // expecting it empty.
    unreg_backup_info(b);
    EXPECT_TRUE(rows_of().empty());
    clear_link_mem(m);
    mc_free(m);
}

}  // namespace
