// Test tooling of the let crash test: a program that fills one B-tree let
// store with random keys (many page splits, buffers written now and then)
// and kills itself after a given number of inserts; and the same program
// recovering the database the way the boot does and checking the let.
//   btlet_crash_prog work <dir> <inserts>   prints "S <store>" first
//   btlet_crash_prog recover <dir> <store>  prints "OK <rows>" or "BAD ..."
//   btlet_crash_prog stress <dir> <threads> writers (in transactions, with
//     the real lock manager: inserts, then deletes) and a range scanner
//     share one let; then the let is checked as after a recovery
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "catalog/ctl.h"
#include "catalog/table.h"
#include "memory/memctx.h"
#include "memory/xvector.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/block.h"
#include "storage/buffer.h"
#include "storage/index/btlet.h"
#include "storage/store.h"
#include "tests/support/test_thd.h"
#include "tests/transaction/undo_support.h"
#include "transaction/boot.h"
#include "transaction/checkpoint.h"
#include "transaction/redo.h"
#include "transaction/trans.h"
#include "transaction/undo.h"
#include "types/core/lmvar.h"
#include "types/core/ttype.h"

void store_boot_after_redo();

static void say(const std::string& s) {
    std::string line = s + "\n";
    if (write(1, line.data(), line.size()) != (ssize_t)line.size()) _exit(9);
}

[[noreturn]] static void die() {
    raise(SIGKILL);
    for (;;) pause();
}

static uint16_t kt[1] = {TYPE_CHAR};  // no descriptor here: keys compare as bytes

static std::vector<char> row_of(int64_t pos, const std::string& key) {
    int len = 12 + (int)key.size();
    std::vector<char> r((size_t)len);
    int16_t l = (int16_t)len, off = 12;
    memcpy(r.data(), &pos, 8);
    memcpy(r.data() + 8, &l, 2);
    memcpy(r.data() + 10, &off, 2);
    memcpy(r.data() + 12, key.data(), key.size());
    return r;
}

static void work(const std::string& dir, int inserts) {
    mkdir(dir.c_str(), 0700);
    ud::create_in(dir, 1);
    forcibly_checkpoint(true);
    uint32_t g = create_gstore(0x100000050ull, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    Store* s = get_store(sto);
    mc_free(get_btlet_info(1, sto, 1));
    flush_redo_log(0);  // the store and its empty tree are durable; the rows may not be
    say("S " + std::to_string(sto));
    std::mt19937 rnd((unsigned)inserts);
    for (int i = 0; i < inserts; i++) {
        std::string key(100, 'k');
        for (int j = 0; j < 6; j++) key[(size_t)j] = (char)('a' + rnd() % 26);
        auto r = row_of(1000 + i, key);
        if (btlet_insert(s, (BtLRow*)r.data(), kt, 1) != 0) break;
        if (i % 300 == 299) {
            flush_all_buffs();  // disk pages ahead of part of the replay
            if (i % 1200 == 1199) forcibly_checkpoint(true);
        }
    }
    die();
}

// Checks the let: chain order, every row found by its key, the whole range
// equal to the chain. Prints "OK <rows>" or "BAD ..." and returns the rows.
static long check_let(uint32_t sto);

static void recover(const std::string& dir, uint32_t sto) {
    ud::open_existing(dir);
    if (g_ctl_var.stop_state != CTL_CLOSED) {
        xlog_rollforward(0, 0);
        store_boot_after_redo();
        xlog_rollback();
    }
    clean_repair();
    check_let(sto);
    flush_all_buffs();
    forcibly_checkpoint(true);
    close_redo_log();
    _exit(0);
}

static long check_let(uint32_t sto) {
    Store* s = get_store(sto);
    if (!s) {
        say("BAD no store");
        return -1;
    }
    // The full scan: the leaf chain.
    std::vector<std::pair<int64_t, std::string>> rows;
    int16_t p = 1;
    for (int guard = 0; p >= 1 && guard < 1000; guard++) {
        Buffer* buf = bt_lock_page(s, p, LOCK_S);
        Block* b = (Block*)buf->frame;
        for (int i = 0; i < b->tup_num; i++) {
            char* r = blk_tup(b, i);
            int64_t pos;
            int16_t first;
            memcpy(&pos, r, 8);
            memcpy(&first, r + 10, 2);
            if (first == 0 || pos == -1 || pos == 0) continue;
            rows.push_back({pos, std::string(r + 12, (size_t)blk_tup_len(b, i) - 12)});
        }
        p = bt_next(b);
        unlock_buff(buf, 1, false);
    }
    for (size_t i = 1; i < rows.size(); i++)
        if (rows[i - 1].second > rows[i].second) {
            say("BAD order at " + std::to_string(i));
            return -1;
        }
    // Every row through an index scan of its key, and the whole range.
    for (auto& [pos, key] : rows) {
        LMVar v{};
        v.flags = VAR_NOT_NULL | VAR_OUT_LINE;
        v.len = (uint32_t)key.size();
        v.value.ptr = (void*)key.data();
        char km[sizeof(Key) + sizeof(KeyCell)] = {};
        Key* k = (Key*)km;
        k->num = 1;
        k->cells[0] = {TYPE_CHAR, 0, &v};
        XVector1K<long long> out;
        bool found = btlet_get_rowposs(s, k, 1, pos, out) == 1;
        out.clear();
        if (!found) {
            say("BAD row " + std::to_string(pos) + " not found by its key");
            return -1;
        }
    }
    char lm[sizeof(Key) + sizeof(KeyCell)] = {}, hm[sizeof(Key) + sizeof(KeyCell)] = {};
    Key* low = (Key*)lm;
    Key* high = (Key*)hm;
    low->num = high->num = 1;
    low->cells[0] = {TYPE_CHAR, -1, nullptr};
    high->cells[0] = {TYPE_CHAR, 1, nullptr};
    XVector1K<long long> all;
    btlet_get_rowposs(s, low, high, 1, nullptr, all);
    bool same = all.count == (int)rows.size();
    for (int i = 0; same && i < all.count; i++) same = all[i] == rows[(size_t)i].first;
    all.clear();
    if (!same) {
        say("BAD range scan differs from the chain");
        return -1;
    }
    say("OK " + std::to_string(rows.size()));
    return (long)rows.size();
}

// Writers insert random keys in their own transactions, then delete every
// second row of theirs, while a scanner reads the whole range again and
// again: every scan has no position twice, and never sees fewer rows than
// the one before while nothing is deleted; at the end exactly the rows not
// deleted are there, each found by its key.
static void stress(const std::string& dir, int writers) {
    mkdir(dir.c_str(), 0700);
    ud::create_in(dir, 1);
    forcibly_checkpoint(true);
    uint32_t g = create_gstore(0x100000051ull, 1, STYPE_ROWS, 0, 0);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(g, node, sto, split);
    Store* s = get_store(sto);
    mc_free(get_btlet_info(1, sto, 1));
    const int per = 1500;
    std::atomic<int> failed{0}, done{0};
    std::atomic<bool> deleting{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < writers; t++)
        ts.emplace_back([&, t] {
            Thd* me = lm_test_attach_thread(1);
            if (thd_trans_fn) thd_trans_fn(me, true);
            tx_model->begin_trans(false);
            std::mt19937 rnd((unsigned)t + 1);
            std::vector<std::string> keys;
            for (int i = 0; i < per; i++) {
                std::string key(40, 'k');
                for (int j = 0; j < 5; j++) key[(size_t)j] = (char)('a' + rnd() % 26);
                keys.push_back(key);
                auto r = row_of(1000000 * (t + 1) + i, key);
                try {
                    if (btlet_insert(s, (BtLRow*)r.data(), kt, 1) != 0) failed++;
                } catch (LMEx&) {
                    failed++;
                }
            }
            // Every second row goes again, beside the other writers' inserts.
            deleting = true;
            for (int i = 0; i < per; i += 2) {
                auto r = row_of(1000000 * (t + 1) + i, keys[(size_t)i]);
                try {
                    if (btlet_delete(s, (BtLRow*)r.data(), kt, 1) != 0) failed++;
                } catch (LMEx&) {
                    failed++;
                }
            }
            tx_model->commit_trans(curr_trans());
            done++;
            if (thd_trans_fn) thd_trans_fn(me, false);
            lm_test_detach_thread();
        });
    std::thread scanner([&] {
        lm_test_attach_thread(1);
        long last = 0;
        while (done.load() < writers) {
            char lm[sizeof(Key) + sizeof(KeyCell)] = {}, hm[sizeof(Key) + sizeof(KeyCell)] = {};
            Key* low = (Key*)lm;
            Key* high = (Key*)hm;
            low->num = high->num = 1;
            low->cells[0] = {TYPE_CHAR, -1, nullptr};
            high->cells[0] = {TYPE_CHAR, 1, nullptr};
            XVector1K<long long> all;
            btlet_get_rowposs(s, low, high, 1, nullptr, all);
            std::vector<long long> v;
            for (int i = 0; i < all.count; i++) v.push_back(all[i]);
            all.clear();
            std::sort(v.begin(), v.end());
            if (std::adjacent_find(v.begin(), v.end()) != v.end() || (!deleting && (long)v.size() < last)) failed++;
            last = (long)v.size();
        }
        lm_test_detach_thread();
    });
    for (auto& t : ts) t.join();
    scanner.join();
    if (failed.load()) say("BAD " + std::to_string(failed.load()) + " failures");
    long n = check_let(sto);
    if (n >= 0 && n != (long)writers * per / 2) say("BAD " + std::to_string(n) + " rows");
    _exit(0);
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    lm_test_attach_thread(1);
    init_mem_mgr();
    std::string mode = argv[1], dir = argv[2];
    try {
        if (mode == "work") work(dir, atoi(argv[3]));
        if (mode == "recover") recover(dir, (uint32_t)strtoul(argv[3], nullptr, 10));
        if (mode == "stress") stress(dir, atoi(argv[3]));
    } catch (LMEx& e) {
        say("BAD error " + std::to_string(e.level) + " " + std::to_string(e.idx));
        _exit(0);
    }
    return 2;
}
