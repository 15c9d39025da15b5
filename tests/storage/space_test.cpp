// Data files, tablespaces, chunk bitmaps, space redo replay and media errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "cluster/clu_config.h"
#include "runtime/config.h"
#include "runtime/err_names.h"
#include "runtime/error.h"
#include "runtime/event.h"
#include "runtime/thd.h"
#include "storage/boot.h"
#include "storage/buffer.h"
#include "storage/datafile.h"
#include "storage/ext.h"
#include "storage/space.h"
#include "storage/space_redo.h"
#include "storage/store.h"
#include "tests/storage/st_support.h"

namespace {

const int64_t MB = 1 << 20;

using st::err_of;

struct Spaces : testing::Test {
    void SetUp() override { st::setup(8, 2, false); }
    void TearDown() override { st::teardown(); }
};

// The counts and bits of bitmap block j as the pool holds them.
struct Bmp {
    int32_t unit, free;
    std::vector<uint8_t> bits;
};
Bmp read_bmp(Tablespace* ts, int j) {
    Buffer* b = lock_space_buff(ts->id, j, LOCK_S, 0);
    EXPECT_NE(b, nullptr);
    BmpBlk* m = (BmpBlk*)b->frame;
    Bmp r{m->unit_num, m->free_num, std::vector<uint8_t>(m->bits, m->bits + 64)};
    unlock_buff(b, 0, false);
    return r;
}

TEST_F(Spaces, DataFileSizesAreRoundedToChunks) {
    g_chunk_size = 8 * MB;
    def_data_space_size = 16;
    def_file_step_size = 64;
    struct Case {
        int64_t size, step, want_size, want_step;
    } cases[] = {
        {-1, -1, 16 * MB, 64 * MB},
        {5 * MB, 10 * MB, 8 * MB, 8 * MB},
        {20 * MB, 0, 16 * MB, 8 * MB},
    };
    int i = 0;
    for (auto& c : cases) {
        std::string path = "/DATA/F" + std::to_string(i++) + ".DBF";
        TFile f{(char*)path.c_str(), -1, c.size, c.step};
        EXPECT_EQ(create_data_files(&f, 1), 1);
        EXPECT_EQ(f.size, c.want_size);
        EXPECT_EQ(f.step, c.want_step);
        EXPECT_EQ(st::file_size(st::os_path(path.c_str())), c.want_size);
    }
}

TEST_F(Spaces, FailedCreationRemovesTheFilesMadeBefore) {
    g_chunk_size = 8 * MB;
    std::string taken = st::os_path("/DATA/TAKEN.DBF");
    close(open(taken.c_str(), O_CREAT | O_RDWR, 0660));
    struct Case {
        TFile second;
        int err;
    } cases[] = {
        {{(char*)"/DATA/SMALL.DBF", 2 * MB, 1 * MB, -1}, ERR_FILE_TOO_SMALL},
        {{(char*)"/DATA/TAKEN.DBF", -1, 8 * MB, -1}, ERR_FILE_EXIST},
        {{(char*)"/NOWHERE/X.DBF", -1, 8 * MB, -1}, ERR_PATH},
        {{(char*)"/DATA/../ESCAPE.DBF", -1, 8 * MB, -1}, ERR_PATH},
    };
    for (auto& c : cases) {
        TFile files[2] = {{(char*)"/DATA/FIRST.DBF", -1, 8 * MB, -1}, c.second};
        EXPECT_EQ(err_of([&] { create_data_files(files, 2); }), c.err) << c.second.path;
        EXPECT_EQ(st::file_size(st::os_path("/DATA/FIRST.DBF")), -1) << c.second.path;
    }
    EXPECT_EQ(st::file_size(st::os_path("/DATA/TAKEN.DBF")), 0);  // left alone
}

// Paths given by SQL must stay inside the directory their mount entry maps
// to, also through symbolic links.
TEST_F(Spaces, PathsCannotLeaveTheirMountedDirectory) {
    std::string outside = st::dir + "/OUTSIDE";
    mkdir(outside.c_str(), 0770);
    symlink(outside.c_str(), (st::dir + "/DATA/LINK").c_str());
    struct Case {
        const char* path;
        int want;
    } cases[] = {
        {"/DATA/OK.DBF", 1},
        {"/DATA/../OUT.DBF", -2},
        {"/DATA/LINK/OUT.DBF", -2},
        {"/DATA/SUB/../../OUT.DBF", -2},
        {"/ELSEWHERE/X.DBF", -2},
    };
    for (auto& c : cases) EXPECT_EQ(check_path(c.path), c.want) << c.path;
    TFile f{(char*)"/DATA/LINK/OUT.DBF", -1, MB, -1};
    EXPECT_EQ(err_of([&] { create_data_files(&f, 1); }), ERR_PATH);
    EXPECT_EQ(st::file_size(outside + "/OUT.DBF"), -1);
    std::string existing = st::os_path("/DATA/EXIST.DBF");
    close(open(existing.c_str(), O_CREAT | O_RDWR, 0660));
    EXPECT_EQ(check_path("/DATA/EXIST.DBF"), -1);
    EXPECT_EQ(st::file_size(existing), 0);
}

TEST_F(Spaces, FileGrowthStopsAtItsMaximum) {
    std::string p = st::os_path("/DATA/G.DBF");
    int fd = open(p.c_str(), O_CREAT | O_RDWR, 0660);
    ASSERT_EQ(ftruncate(fd, 90 * MB), 0);
    close(fd);
    DataFile* f = open_data_file("/DATA/G.DBF", 100 * MB, 64 * MB, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(append_data_file(f, 0), 10 * MB);
    EXPECT_EQ(f->size, 100 * MB);
    EXPECT_TRUE(st::has_trace("APPEND_FILE", "append insufficient  extended size"));
    EXPECT_EQ(append_data_file(f, 0), 0);
    TFile def{nullptr, 50 * MB, 0, -1};
    chg_data_file_attr(f, &def);
    EXPECT_EQ(f->maximum, 100 * MB);  // never below the current size
    close_data_file(f);
}

// Growth gives real zeroed blocks, through the page cache and past it
// (a file that takes direct writes, a range of whole 4 KB units), also
// through a write-through descriptor: every byte zero and every block
// allocated (no hole that a first write would have to convert), with sizes
// that are not a multiple of the zeroing piece, and a maximum that is not
// one of 4 KB, whose last growth goes through the page cache.
TEST_F(Spaces, GrowthWritesRealZeros) {
    struct Case {
        int flags;
        int64_t maximum;
    } cases[] = {{0, -1}, {O_DSYNC, -1}, {0, 7 * MB - 100}, {O_DSYNC, 7 * MB - 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", maximum " << c.maximum);
        std::string p = st::os_path("/DATA/W.DBF");
        unlink(p.c_str());
        int fd = open(p.c_str(), O_CREAT | O_RDWR, 0660);
        ASSERT_EQ(write(fd, "x", 1), 1);
        ASSERT_EQ(ftruncate(fd, 3 * MB), 0);  // a hole the growth leaves alone
        close(fd);
        DataFile* f = open_data_file("/DATA/W.DBF", c.maximum, 5 * MB / 2, c.flags);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(append_data_file(f, 0), 5 * MB / 2);
        const int64_t end = c.maximum > 0 ? c.maximum : 7 * MB;
        EXPECT_EQ(append_data_file(f, 7), end - 11 * MB / 2);
        EXPECT_EQ(f->size, end);
        close_data_file(f);
        fd = open(p.c_str(), O_RDONLY);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, end);
        EXPECT_GE((int64_t)st.st_blocks * 512, end - 3 * MB) << "the grown bytes are allocated";
        std::vector<char> got((size_t)(end - 3 * MB)), zero((size_t)(end - 3 * MB));
        ASSERT_EQ(pread(fd, got.data(), got.size(), 3 * MB), (ssize_t)got.size());
        EXPECT_TRUE(got == zero);
        char first = 0;
        ASSERT_EQ(pread(fd, &first, 1, 0), 1);
        EXPECT_EQ(first, 'x');
        close(fd);
    }
}

TEST_F(Spaces, DescriptorZeroIsAValidDataFile) {
    std::string p = st::os_path("/DATA/Z.DBF");
    close(open(p.c_str(), O_CREAT | O_RDWR, 0660));
    int saved = dup(0);
    close(0);
    DataFile* f = open_data_file("/DATA/Z.DBF", -1, MB, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fd, 0);
    close_data_file(f);
    dup2(saved, 0);
    close(saved);
}

TEST_F(Spaces, NewDataSpaceBitmaps) {
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 32);
    EXPECT_EQ(ts->chunk_num, 32);
    EXPECT_EQ(ts->free_chunk_num, 31);
    Bmp b0 = read_bmp(ts, 0);
    EXPECT_EQ(b0.unit, 32);
    EXPECT_EQ(b0.free, 31);
    EXPECT_EQ(b0.bits[0], 1);
    Bmp b1 = read_bmp(ts, 1);
    EXPECT_EQ(b1.unit, 0);
    EXPECT_EQ(b1.free, 0);
    // Redo: type 0 per block of chunk 0, then the allocation of chunk 0.
    ASSERT_EQ(st::redo_log.size(), (size_t)blocks_per_chunk() + 1);
    EXPECT_EQ(st::redo_log.back().body[0], 1);
    EXPECT_TRUE(st::has_event("SYS_START", "tablespace(1,D1) inited."));
}

TEST_F(Spaces, ChunkAllocationKeepsEightBackAndFreeingIsCounted) {
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 16, 16);
    int32_t sid = 0;
    for (int want = 1; want <= 7; want++) {
        sid = 0;
        EXPECT_EQ(alloc_chunk(0, sid), want);
        EXPECT_EQ(sid, ts->id);
    }
    sid = 0;
    EXPECT_EQ(alloc_chunk(0, sid), 0);  // 8 left and no room to grow
    EXPECT_EQ(ts->free_chunk_num, 8);
    EXPECT_EQ(read_bmp(ts, 0).bits[0], 0xFF);
    free_chunk(ts->id, 5);
    EXPECT_EQ(read_bmp(ts, 0).bits[0], 0xDF);
    EXPECT_EQ(ts->free_chunk_num, 9);
    EXPECT_EQ(read_bmp(ts, 0).free, 9);
    // Freeing it again changes no count.
    free_chunk(ts->id, 5);
    EXPECT_EQ(ts->free_chunk_num, 9);
    EXPECT_EQ(read_bmp(ts, 0).free, 9);
    EXPECT_TRUE(st::has_trace("SPACE", "already free"));
    free_chunk(ts->id, 0);  // the bitmap chunk is never freed
    EXPECT_EQ(read_bmp(ts, 0).bits[0], 0xDF);
    sid = ts->id;
    EXPECT_EQ(alloc_chunk(0, sid), 5);  // 9 free: the lowest
}

TEST_F(Spaces, GrowthByStepsAndByExtensionFile) {
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 10, -1, 2);
    st::redo_log.clear();
    int32_t sid = ts->id;
    for (int i = 0; i < 4; i++) {
        sid = ts->id;
        EXPECT_GT(alloc_chunk(0, sid), 0);
    }
    EXPECT_GT(ts->chunk_num, 10);
    bool type3 = false, type4 = false;
    for (auto& r : st::redo_log) type3 |= r.body[0] == 3, type4 |= r.body[0] == 4;
    EXPECT_TRUE(type3 && type4);

    auto_extend_dfile = true;
    Tablespace* full = st::make_space("D2", SPACE_DATA, 10, 10, 2);
    for (int i = 0; i < 3; i++) {
        sid = full->id;
        EXPECT_GT(alloc_chunk(0, sid), 0) << i;
    }
    EXPECT_EQ(full->datafile_num, 2);
    EXPECT_EQ(full->chunk_num, 12);
    EXPECT_STREQ(full->files->next->name, "/DATA/DATA2_EXT2.DBF");
    EXPECT_EQ(st::file_size(st::os_path("/DATA/DATA2_EXT2.DBF")), 2 * MB);
}

// A new data file, an added file and an extension file are synced, and so
// is the directory that names them, before the control file records them.
TEST_F(Spaces, NewFilesAreOnDiskBeforeTheControlFileNamesThem) {
    auto_extend_dfile = true;
    Tablespace* full = nullptr;
    struct Case {
        const char* what;
        const char* file;
        std::function<void()> make;
    } cases[] = {
        {"created space", "/DATA/D2.DBF", [&] { full = st::make_space("D2", SPACE_DATA, 4, 4, 2); }},
        {"added file", "/DATA/D2B.DBF",
         [&] {
             TFile add{(char*)"/DATA/D2B.DBF", 4 * MB, 4 * MB, MB};
             add_space_file("D2", &add);
         }},
        {"extension file", "/DATA/DATA1_EXT3.DBF",
         [&] {
             for (int i = 0; i < 6 && full->datafile_num < 3; i++) {
                 int32_t sid = full->id;
                 alloc_chunk(0, sid);
             }
         }},
    };
    for (auto& c : cases) {
        st::sync_log.clear();
        c.make();
        std::string file = "sync " + st::os_path(c.file), dir = "sync " + st::dir + "/DATA";
        auto at = [&](const std::string& what) {
            for (size_t i = 0; i < st::sync_log.size(); i++)
                if (st::sync_log[i] == what) return (int)i;
            return -1;
        };
        int f = at(file), d = at(dir), ctl = at("ctl");
        ASSERT_GE(ctl, 0) << c.what;
        EXPECT_GE(f, 0) << c.what;
        EXPECT_GE(d, 0) << c.what;
        EXPECT_LT(f, ctl) << c.what;
        EXPECT_LT(d, ctl) << c.what;
    }
}

// A new space is out of the allocator's reach until its bitmaps are
// written: not on its kind list, and its mutex held while it is published.
TEST_F(Spaces, NewSpaceIsPublishedWithItsBitmaps) {
    st::make_space("D1", SPACE_DATA, 8);
    int seen = 0, reachable = 0;
    st::on_redo = [&](const st::RedoRec& r) {
        if (r.body[0] != 0) return;  // bitmap block initialised
        XInitBmpBlk rec;
        memcpy(&rec, r.body.data(), sizeof rec);
        Tablespace* ts = all_spaces[rec.space_id];
        if (!ts || strcmp(ts->name, "D2") != 0) return;
        seen++;
        for (int i = 0; i < data_space_num; i++) reachable += data_spaces[i] == ts;
        if (pthread_mutex_trylock(&ts->mutex) == 0) {
            reachable++;
            pthread_mutex_unlock(&ts->mutex);
        }
    };
    Tablespace* d2 = st::make_space("D2", SPACE_DATA, 8);
    st::on_redo = nullptr;
    EXPECT_GT(seen, 0);
    EXPECT_EQ(reachable, 0);
    EXPECT_EQ(data_spaces[data_space_num - 1], d2);
    int32_t sid = d2->id;
    EXPECT_EQ(alloc_chunk(0, sid), 1);
}

TEST_F(Spaces, CreationRefusals) {
    st::make_space("D1", SPACE_DATA, 8);
    struct Case {
        const char* name;
        TFile files[2];
        int n, err;
    } cases[] = {
        {"A", {{(char*)"/DATA/A1.DBF", -1, 8 * MB, -1}, {(char*)"/DATA/A2.DBF", -1, 8 * MB, -1}}, 2, ERR_LAST_FILE},
        {"B", {{(char*)"/DATA/B1.DBF", 100 * MB, 200 * MB, -1}}, 1, 919},
        {"d1", {{(char*)"/DATA/C1.DBF", -1, 8 * MB, -1}}, 1, ERR_SPACE_EXIST},
    };
    for (auto& c : cases) EXPECT_EQ(err_of([&] { create_tablespace(c.name, c.files, c.n, SPACE_DATA); }), c.err) << c.name;
    int saved = data_space_num;
    data_space_num = 32;
    TFile f{(char*)"/DATA/E.DBF", -1, 8 * MB, -1};
    EXPECT_EQ(err_of([&] { create_tablespace("E", &f, 1, SPACE_DATA); }), 1149);
    data_space_num = saved;
    all_space_num = 1023;
    EXPECT_EQ(err_of([&] { create_tablespace("E", &f, 1, SPACE_DATA); }), 286);
    all_space_num = 2;
}

TEST_F(Spaces, AddAndChangeFileRefusals) {
    st::make_space("D1", SPACE_DATA, 8);           // last file unlimited
    Tablespace* d2 = st::make_space("D2", SPACE_DATA, 8, 8);
    TFile add{(char*)"/DATA/D1B.DBF", -1, 4 * MB, MB};
    EXPECT_EQ(err_of([&] { add_space_file("D1", &add); }), ERR_LAST_FILE);
    EXPECT_EQ(err_of([&] { add_space_file("NOPE", &add); }), ERR_SPACE_NO_EXIST);
    TFile add2{(char*)"/DATA/D2B.DBF", -1, 4 * MB, MB};
    EXPECT_EQ(add_space_file("D2", &add2), 1);
    EXPECT_EQ(d2->datafile_num, 2);
    EXPECT_EQ(d2->chunk_num, 12);
    TFile chg{(char*)"/DATA/D2.DBF", -1, 0, -1};
    EXPECT_EQ(err_of([&] { chg_space_file_attr("D2", &chg); }), ERR_MODI_FILE_SIZE);
    TFile other{(char*)"/DATA/D1.DBF", -1, 0, -1};
    EXPECT_EQ(err_of([&] { chg_space_file_attr("D2", &other); }), ERR_DFILE_NOT_EXIST);
    TFile grow{(char*)"/DATA/D2B.DBF", -1, 6 * MB, -1};
    EXPECT_EQ(chg_space_file_attr("D2", &grow), 1);
    EXPECT_EQ(d2->chunk_num, 14);
}

TEST_F(Spaces, ReopenKeepsBitmapsAndResetsTempSpaces) {
    Tablespace* d = st::make_space("D1", SPACE_DATA, 16);
    st::make_space("U1", SPACE_UNDO, 4);
    Tablespace* t = st::make_space("T1", SPACE_TEMP, 12);
    int32_t sid = d->id;
    alloc_chunk(0, sid);
    sid = t->id;
    alloc_chunk(1, sid);
    int d_free = d->free_chunk_num;
    for (int round = 0; round < 2; round++) {  // restore twice in one run
        close_all_space();
        yield_all_buffs();
        open_all_tablespace();
        ASSERT_EQ(data_space_num, 1);
        ASSERT_EQ(temp_space_num, 1);
        ASSERT_EQ(undo_space_num, 1);
        Tablespace* d2 = find_tablespace("D1");
        Tablespace* t2 = find_tablespace("T1");
        ASSERT_NE(d2, nullptr);
        EXPECT_EQ(d2->free_chunk_num, d_free);
        EXPECT_EQ(t2->chunk_num, 8);  // back to def_temp_space_size
        EXPECT_EQ(t2->free_chunk_num, 7);
    }
}

// A master node reopens the global system space of its group from its file
// name; the control file does not list it.
TEST_F(Spaces, MasterNodeReopensItsGlobalSystemSpace) {
    CluNode node{};
    node.node_id = 1;
    node.roles = CLU_ROLE_MASTER | CLU_ROLE_STORE;
    MasterGrp grp{1, 0};
    clu_nodes = &node;
    masters = &grp;
    master_grp_num = 1;
    max_node_num = 1;
    my_node_id = 1;
    TFile g{(char*)"/CATA/GSYS1.SYS", -1, 8 * MB, 8 * MB};
    Tablespace* gs = create_tablespace("GSYS1", &g, 1, SPACE_GSYS);
    EXPECT_EQ(gs->id, 1);
    st::make_space("D1", SPACE_DATA, 8);
    st::make_space("U1", SPACE_UNDO, 4);
    close_all_space();
    yield_all_buffs();
    open_all_tablespace();
    ASSERT_NE(all_spaces[1], nullptr);
    EXPECT_EQ(all_spaces[1]->kind, SPACE_GSYS);
    EXPECT_STREQ(all_spaces[1]->name, "GSYS");
    EXPECT_EQ(all_spaces[1]->chunk_num, 8);
    EXPECT_EQ(find_tablespace("D1")->id, 2);
    clu_nodes = nullptr;
    masters = nullptr;
    master_grp_num = 0;
}

// Replaying the redo records of a space onto an older copy of its file gives
// the same bitmaps.
TEST_F(Spaces, RedoReplayRebuildsTheSameBitmaps) {
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 10, -1, 2);
    st::make_space("U1", SPACE_UNDO, 4);
    std::vector<st::RedoRec> log = st::redo_log;  // creation records too
    st::redo_log.clear();
    int32_t sid;
    for (int i = 0; i < 6; i++) {
        sid = ts->id;
        alloc_chunk(0, sid);
    }
    free_chunk(ts->id, 3);
    free_chunk(ts->id, 4);
    sid = ts->id;
    alloc_chunk(0, sid);
    log.insert(log.end(), st::redo_log.begin(), st::redo_log.end());
    Bmp want = read_bmp(ts, 0);
    int want_chunks = ts->chunk_num;

    // The copy: the file as first made, with zero bitmaps.
    close_all_space();
    yield_all_buffs();
    std::string p = st::os_path("/DATA/D1.DBF");
    ASSERT_EQ(truncate(p.c_str(), 0), 0);
    ASSERT_EQ(truncate(p.c_str(), 10 * MB), 0);
    open_all_tablespace();
    ts = find_tablespace("D1");
    for (auto& r : log) {
        void* b = r.body.data();
        bool ok = true;
        switch (r.body[0]) {
        case 0: ok = redo_init_bmp_blk((XInitBmpBlk*)b); break;
        case 1: ok = redo_alloc_chunk((XAllocChunk*)b); break;
        case 2: ok = redo_free_chunk((XFreeChunk*)b); break;
        case 3: ok = redo_append_chunk((XAppendChunk*)b); break;
        case 4: ok = redo_append_space((XAppendSpace*)b); break;
        }
        EXPECT_TRUE(ok) << "type " << (int)r.body[0];
    }
    // Compared as the replay left them: the consistency pass below would
    // repair wrong counts and hide a faulty replay of the growth records.
    Bmp got = read_bmp(ts, 0);
    EXPECT_EQ(got.unit, want.unit);
    EXPECT_EQ(got.free, want.free);
    EXPECT_EQ(got.bits, want.bits);
    check_all_spaces();
    EXPECT_FALSE(st::has_trace("BmpErr", "Bitmap block"));
    EXPECT_EQ(ts->chunk_num, want_chunks);
}

// Freeing a chunk drops its cached blocks, dirty ones too, without writing
// them.
TEST_F(Spaces, FreeChunkDropsTheChunksCachedBlocks) {
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 16);
    ASSERT_TRUE(flush_all_buffs());
    int32_t sid = ts->id;
    int32_t chunk = alloc_chunk(0, sid);
    ASSERT_GT(chunk, 0);
    int32_t first = chunk * blocks_per_chunk();
    for (int32_t b = first; b < first + blocks_per_chunk(); b += 9) {
        Buffer* buf = lock_space_buff(ts->id, b, LOCK_X, LBF_NEW);
        memset(buf->frame + 64, 'd', 8);
        unlock_buff(buf, 1, false);
    }
    int total, free_before, dirty_before, lru;
    get_buffer_info(total, free_before, dirty_before, lru);
    free_chunk(ts->id, chunk);
    for (int32_t b = first; b < first + blocks_per_chunk(); b++)
        EXPECT_EQ(lock_cached_space_buff(ts->id, b, LOCK_S), nullptr) << b;
    int free_after, dirty_after;
    get_buffer_info(total, free_after, dirty_after, lru);
    int n = (blocks_per_chunk() + 8) / 9;
    EXPECT_EQ(free_after, free_before + n);
    EXPECT_LE(dirty_after, dirty_before - n + 1);  // the bitmap block is dirty again
    ASSERT_TRUE(flush_all_buffs());
    char disk[8192];
    ASSERT_EQ(pread(ts->files->fd, disk, 8192, (int64_t)first * 8192), 8192);
    EXPECT_NE(disk[64], 'd');
}

// A block error of a global store's copy fails that store and tells the
// cluster; one of a local store takes the whole space out of service.
TEST_F(Spaces, BlockErrorFailsTheStoreOrTheSpace) {
    clu_node_num = 2;
    int32_t node = my_node_id;
    my_node_id = 1;
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 16);
    st::make_space("LSYS1", SPACE_LSYS, 8);  // where the failed stores are saved
    std::vector<Store> batch(65536, Store{});
    Store& global = batch[7];
    Store& local = batch[8];
    global.store_no = 7, global.gsto_no = 5, global.chunk_no = 3, global.space_id = (uint16_t)ts->id;
    local.store_no = 8, local.gsto_no = 0, local.chunk_no = 4, local.space_id = (uint16_t)ts->id;
    store_batch_tab[0] = batch.data();
    store_batch_num = 1;
    int32_t bpc = blocks_per_chunk();
    on_block_error(ts->id, 3 * bpc + 5);
    EXPECT_EQ(global.store_flags & 0x60, 0x60);
    EXPECT_TRUE(global.mirror_flags & MIR_MEDIA_ERROR);
    EXPECT_FALSE(ts->media_error);
    EXPECT_NE(std::find(st::traces.begin(), st::traces.end(), "INVALID_COPY|5,1,7"), st::traces.end());
    EXPECT_TRUE(st::has_trace("MEDIA_ERR", "store(5,7,3)media error."));
    on_block_error(ts->id, 9 * bpc);  // no store there: nothing happens
    EXPECT_FALSE(ts->media_error);
    on_block_error(ts->id, 4 * bpc + 1);
    EXPECT_TRUE(ts->media_error);
    EXPECT_EQ(local.store_flags & 0x60, 0x60);
    store_batch_num = 0;
    store_batch_tab[0] = nullptr;
    my_node_id = node;
}

// A failed replica change or a damaged store of a global store's copy asks
// the group's active master to mark this node's copy invalid (so that the
// repair pass copies the major copy over it); a local store has no master
// to tell.
TEST_F(Spaces, AFailedReplicaChangeOrADamagedStoreInvalidatesTheCopy) {
    int32_t node = my_node_id;
    my_node_id = 2;
    init_event_center();
    storage_init_services();
    Store copy{}, local{};
    copy.store_no = 12, copy.gsto_no = 5;
    local.store_no = 14;
    report_dsync_error(&copy, 22, 847);
    report_dsync_error(&local, 22, 847);
    process_events();
    SysEvent damaged{};
    damaged.kind = EV_STORE_ERR;
    damaged.u.store = {6, 13, 4};
    on_copy_event(&damaged);
    std::vector<std::string> asked;
    for (const std::string& t : st::traces)
        if (t.rfind("INVALID_COPY|", 0) == 0) asked.push_back(t);
    EXPECT_EQ(asked, (std::vector<std::string>{"INVALID_COPY|5,2,12", "INVALID_COPY|6,2,13"}));
    my_node_id = node;
}

// However large the files, every block number of every counted chunk fits
// in 32 bits.
TEST_F(Spaces, ChunkCountsKeepBlockNumbersWithin32Bits) {
    Tablespace* ts = (Tablespace*)calloc(1, sizeof(Tablespace));
    DataFile full{}, last{};
    full.size = full.maximum = (int64_t)1 << 45;  // 32 TiB, full: the next file counts too
    last.size = (int64_t)1 << 44;
    last.maximum = -1;
    full.next = &last;
    ts->files = &full;
    count_space_chunks(ts);
    EXPECT_EQ(full.blocks, INT32_MAX);
    EXPECT_GT(ts->chunk_num, 0);
    int64_t last_blk = (int64_t)ts->chunk_num * blocks_per_chunk() - 1;
    EXPECT_LE(last_blk, (int64_t)INT32_MAX);
    free(ts);
}

// A file made for an added file or an extension that cannot be made durable
// is removed again; a failed extension of the last file is reported.
TEST_F(Spaces, FailedFileChangesLeaveNoFileBehind) {
    auto_extend_dfile = true;
    Tablespace* full = st::make_space("D1", SPACE_DATA, 4, 4, 2);
    st::fail_sync_path = st::dir + "/DATA";
    TFile add{(char*)"/DATA/D1B.DBF", 4 * MB, 4 * MB, MB};
    EXPECT_EQ(err_of([&] { add_space_file("D1", &add); }), ERR_DISK_SPACE);
    EXPECT_EQ(st::file_size(st::os_path("/DATA/D1B.DBF")), -1);
    int32_t sid = full->id;
    int err = 0;
    for (int i = 0; i < 4 && !err; i++) err = err_of([&] { sid = full->id, alloc_chunk(0, sid); });
    EXPECT_EQ(err, ERR_DISK_SPACE);
    EXPECT_EQ(st::file_size(st::os_path("/DATA/DATA1_EXT2.DBF")), -1);
    EXPECT_EQ(full->datafile_num, 1);
    st::fail_sync_path.clear();

    Tablespace* d2 = st::make_space("D2", SPACE_DATA, 4, 8, 2);
    st::fail_write_fd = d2->files->fd;
    TFile grow{(char*)"/DATA/D2.DBF", 8 * MB, 8 * MB, -1};
    EXPECT_EQ(err_of([&] { chg_space_file_attr("D2", &grow); }), ERR_DISK_SPACE);
    st::fail_write_fd = -1;
    EXPECT_EQ(d2->chunk_num, (int)(d2->files->size / MB));  // the bitmaps follow the real size
}

TEST_F(Spaces, ReplayAppliesOnlyOntoOlderBlocks) {
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 16);
    Buffer* b = lock_space_buff(ts->id, 0, LOCK_X, 0);
    BmpBlk* m = (BmpBlk*)b->frame;
    m->change_no = 10;
    uint8_t old_bits = m->bits[0];
    unlock_buff(b, 0, false);
    XAllocChunk r{};
    r.type = 1;
    r.space_id = ts->id;
    r.free_num = 3;
    r.byte_idx = 0;
    r.value = 0x7F;
    r.change_no = 10;  // same age: not applied
    EXPECT_TRUE(redo_alloc_chunk(&r));
    EXPECT_EQ(read_bmp(ts, 0).bits[0], old_bits);
    r.change_no = 11;  // newer: applied, change_no left as it was
    EXPECT_TRUE(redo_alloc_chunk(&r));
    Bmp now = read_bmp(ts, 0);
    EXPECT_EQ(now.bits[0], 0x7F);
    EXPECT_EQ(now.free, 3);
    r.space_id = 900;  // a space that is not open: skipped
    EXPECT_TRUE(redo_alloc_chunk(&r));
    XAppendSpace g{};
    g.type = 4;
    g.space_id = ts->id;
    g.kind = SPACE_DATA;
    g.size = 4 * MB;  // the file is already longer
    EXPECT_TRUE(redo_append_space(&g));
    EXPECT_EQ(ts->files->size, 16 * MB);
    Tablespace* full = st::make_space("D2", SPACE_DATA, 8, 8);
    g.space_id = full->id;
    g.size = 9 * MB;
    EXPECT_FALSE(redo_append_space(&g));  // no file can grow
}

TEST_F(Spaces, MediaErrorTakesTheSpaceOutOfService) {
    clu_node_num = 2;
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 16);
    flush_all_buffs();
    on_space_error_batch(ts->id, 0);
    on_space_error_batch(ts->id, 0);  // second report: dropped
    EXPECT_TRUE(ts->media_error);
    char buf[8192];
    EXPECT_FALSE(read_blk(ts->id, 200, buf, 8192));
    int32_t fd = 0;
    get_blk_fpos(ts->id, 200, fd);
    EXPECT_EQ(fd, -1);
    int32_t sid = 0;
    EXPECT_EQ(alloc_chunk(0, sid), 0);
    EXPECT_TRUE(st::has_trace("MEDIA_ERR", "D1 media error."));
    int checkpoints = 0;
    for (auto& t : st::traces) checkpoints += t == "CHECKPOINT|";
    EXPECT_EQ(checkpoints, 1);
}

TEST_F(Spaces, MediaErrorOnASingleNodeStopsTheServer) {
    Tablespace* ts = st::make_space("D1", SPACE_DATA, 16);
    EXPECT_EXIT(on_space_error_batch(ts->id, 0), testing::ExitedWithCode(3), "");
    EXPECT_TRUE(st::has_event("MEDIA_ERR", "D1 media error."));
}

}  // namespace
