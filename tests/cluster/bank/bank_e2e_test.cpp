// The bank check: clients on every node move money between 100 accounts
// (two guarded UPDATEs and a journal INSERT, then COMMIT) while one node at
// a time is killed, paused shorter or longer than its death detection, or
// cut from the others by the datagram fault library, and brought back.
// Every call is written to a history file (id, start, end, outcome: ok,
// failed or unknown). Once every node is back and no copy is invalid:
// the total is unchanged, every acknowledged transfer is in the journal
// once and every failed one is absent, each balance equals its start plus
// its journal credits minus its debits; under transaction_model 2 (the
// default of a cluster) every total read during the run by a
// repeatable-read or serializable reader on any node equals the constant
// (a torn one names the accounts its snapshot's journal does not explain);
// no read of the register (one writer through every node in turn, readers
// on every node) returns less than a value acknowledged before it began;
// after a clean stop the store comparator finds every global
// store's copies equal, and on every node the key scans equal the full
// scans (a journal row that one of them reads and the other does not is
// named, with its key, amount and its call's outcome in the history).
// Meanwhile a loader (LM_BANK_LOADS=0 turns it off) stores batches of 1 to
// 4,000 rows into a side table with a primary key through a random node:
// INSERT ... SELECT, multi-row INSERTs, LOAD and IMPORT from a stream, alone
// in autocommit or in transactions that commit or roll back, some failing
// on a duplicate key in their middle; each batch's outcome (committed,
// rolled back, failed, or unknown when a fault took its answer) goes to
// loads.txt in the history. At the end, on every node, a committed batch's
// rows are there exactly (less those a stream's warning named), none of a
// rolled-back or failed one, an unknown one's all or none; COUNT(*) equals
// the rows scanned and the key scan the full scan.
//
// By default 180 s on 3 nodes with at least five faults (seed 1), as CI
// runs it; LM_BANK_SECONDS=0 skips it. Longer and wider runs:
// LM_BANK_NODES=5 (masters 1 and 2, every node
// storage and query, 4 and 5 gather), LM_BANK_SECONDS, LM_BANK_SEED,
// LM_BANK_MODEL (1 or 2; default 2), LM_BANK_READ_MS (the snapshot
// reader's pause, 500 ms), LM_BANK_COMMIT_PAUSE=1 (commits posted to
// several nodes pause between two posts: faults meet half-posted commits),
// LM_BANK_STRICT=1 (every session commits strictly: each node syncs its
// commit record before the root or the client hears of it), LM_BANK_KINDS
// (the kinds of fault drawn, as digits: 0 kill, 1 short pause, 2 pause past
// death, 3 cut; all by default). The history files of a failing run (whichever
// assertion ended it), with each node's logs and console, are kept in bank_history_<seed> beside the test's working
// directory (of a passing run too with LM_BANK_KEEP=1: the trace's
// CLU_STEP lines time each step of a death's recovery). It prints its figures ("bank figures:"): per kind of fault
// (kill, pause past death, cut: of the active master or another node; a
// short pause) the longest time in which no transfer ended acknowledged on
// any node, from the fault until its node is back with every copy valid,
// beside node_dead_delay; torn totals, lost acknowledged transfers and
// stale register reads.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "links/native.h"
#include "tests/support/cluster/harness.h"
#include "tests/support/cluster/store_compare_dirs.h"
#include "tests/support/stream_client.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_request.h"

namespace {

const char* const kDbaPassword = "Cluster dba 1";
constexpr int kAccounts = 100;
constexpr long kStart = 1000000;  // each account's first balance

int env_int(const char* name, int def) {
    const char* v = getenv(name);
    return v && *v ? atoi(v) : def;
}

using Clock = std::chrono::steady_clock;
long ms_since(Clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// One call of a client as the history file holds it.
struct Call {
    std::string id;
    long start_ms, end_ms;
    std::string outcome;  // ok, failed, unknown
    int src, dst, amt;
    std::string error;    // the error text of a failed or unknown call
};

// One batch of the loader as its history holds it: the rows IDs
// base + 1 .. base + rows with B = the batch's number and V = MOD(ID, 97).
struct LoadBatch {
    int no = 0;
    const char* how = "";  // INSERT_SELECT, INSERT_VALUES, LOAD, IMPORT
    int rows = 0;
    bool dup = false;        // a row with the key of the table's first row in its middle
    bool autocommit = false;
    long start_ms = 0, end_ms = 0;
    std::string outcome;     // committed, rolled back, failed, unknown
    std::set<int> refused;   // rows of the batch a stream's warning named: left out
    std::string error;
    long base() const { return (long)no * 10000; }
};

struct Bank {
    LoopCluster c;
    int nodes = 3;
    int model = 2;
    unsigned seed = 1;
    Clock::time_point t0 = Clock::now();
    std::atomic<bool> stop{false};
    std::string hist_dir;
    std::mutex mu;
    std::vector<Call> calls;
    std::vector<std::string> bad_totals;  // totals read during the run that differ
    std::atomic<int> totals_read{0};
    std::atomic<int> retries{0};
    int read_ms = 500;  // the snapshot reader's pause between two totals
    // The register: one writer sets REG's value 1, 2, 3, ... through each
    // node in turn; readers on every node read it. A read that began after
    // value v was acknowledged and returns less is stale.
    struct RegWrite {
        long value, end_ms;
    };
    struct RegRead {
        int node;
        long start_ms, value;
    };
    std::vector<RegWrite> reg_acked;
    std::vector<RegRead> reg_reads;
    // The loader's batches, in order, and the stream warnings that named
    // no row of their batch (the duplicate put in on purpose, or another).
    std::vector<LoadBatch> loads;
    std::atomic<int> load_warnings{0};
    std::vector<std::string> phantom_dups;  // batches of fresh keys refused as duplicates

    RDBC* login(int n, bool auto_commit) {
        return dl_login("127.0.0.1", (short)c.nodes[(size_t)n - 1]->srv.port, "SYSTEM", "SYSDBA", kDbaPassword,
                        "UTF8", nullptr, nullptr, 0, auto_commit, true);
    }
    static std::string err(RDBC* r, const std::string& sql) { return wire_error(wire_call(r, sql)); }
    static std::string rows(RDBC* r, const std::string& sql) {
        std::vector<WireMsg> m = wire_call(r, sql);
        std::string e = wire_error(m);
        return e.empty() ? wire_rows(m) : "E" + e;
    }

    // A client of node n: transfers until told to stop, each with a new id;
    // a lost connection logs in again once the node is back.
    void client(int n, int k) {
        lm_test_attach_thread(1);
        std::mt19937 rnd(seed * 1000 + (unsigned)(n * 10 + k));
        std::string path = hist_dir + "/client_" + std::to_string(n) + "_" + std::to_string(k) + ".txt";
        FILE* f = fopen(path.c_str(), "w");
        RDBC* r = nullptr;
        for (int seq = 0; !stop; seq++) {
            if (!r) {
                r = login(n, false);
                if (!r) {
                    usleep(300 * 1000);
                    continue;
                }
            }
            Call x;
            x.id = "n" + std::to_string(n) + "c" + std::to_string(k) + "-" + std::to_string(seq);
            x.src = (int)(rnd() % kAccounts) + 1;
            do x.dst = (int)(rnd() % kAccounts) + 1;
            while (x.dst == x.src);
            x.amt = (int)(rnd() % 100) + 1;
            x.start_ms = ms_since(t0);
            std::string a = std::to_string(x.amt), s = std::to_string(x.src), d = std::to_string(x.dst);
            std::string block = "BEGIN UPDATE ACCT SET BAL = BAL - " + a + " WHERE ID = " + s + " AND BAL >= " + a +
                                "; IF SQL%ROWCOUNT <> 1 THEN RAISE NO_DATA_FOUND; END IF; UPDATE ACCT SET BAL = BAL + " +
                                a + " WHERE ID = " + d +
                                "; IF SQL%ROWCOUNT <> 1 THEN RAISE NO_DATA_FOUND; END IF; INSERT INTO JOURNAL VALUES ('" +
                                x.id + "', " + s + ", " + d + ", " + a + "); END;";
            bool lost = false;
            std::string e;
            try {
                e = err(r, block);
            } catch (...) {
                lost = true;  // before COMMIT: the server rolls the transaction back
            }
            if (lost || !e.empty()) {
                x.outcome = "failed";
                x.error = lost ? "lost the connection" : e;
                if (!lost) try {
                        err(r, "ROLLBACK");
                    } catch (...) {
                        lost = true;
                    }
            } else {
                try {
                    e = err(r, "COMMIT");
                    x.outcome = e.empty() ? "ok" : "unknown";
                    x.error = e;
                    if (!e.empty()) err(r, "ROLLBACK");
                } catch (...) {
                    x.outcome = "unknown";
                    x.error = "lost the connection at COMMIT";
                    lost = true;
                }
            }
            x.end_ms = ms_since(t0);
            if (f) {
                std::string err1 = x.error.substr(0, 120);
                for (char& ch : err1)
                    if (ch == '\n' || ch == '\r') ch = ' ';
                fprintf(f, "%s %ld %ld %s %d %d %d %s\n", x.id.c_str(), x.start_ms, x.end_ms, x.outcome.c_str(), x.src,
                        x.dst, x.amt, err1.c_str());
                fflush(f);
            }
            if (x.outcome != "ok") retries++;
            {
                std::lock_guard<std::mutex> g(mu);
                calls.push_back(x);
            }
            if (lost) {
                dl_close(r);
                r = nullptr;
            }
        }
        if (r) dl_close(r);
        if (f) fclose(f);
        lm_test_detach_thread();
    }

    // The loader: batches into LOADT through a random node, one after the
    // other, each a statement of its own: INSERT ... SELECT from a
    // generated series, a multi-row INSERT, LOAD and IMPORT from a stream;
    // 1 to 4,000 rows, so that flushes and runs of several blocks happen.
    // Some INSERTs run alone in autocommit, the others in a transaction of
    // one to three that commits or rolls back. A stream runs alone in a
    // session outside autocommit: LOAD and IMPORT commit the transaction
    // before them and their own rows at their end, so their answer decides.
    // A sixth of the batches carries the key of the table's first row (ID
    // 0) in its middle: an INSERT fails on it (a transaction goes on
    // without that statement's rows), a stream names that row in a warning
    // and stores the others.
    void loader() {
        lm_test_attach_thread(1);
        std::mt19937 rnd(seed * 7919 + 17);
        std::vector<RDBC*> tx((size_t)nodes + 1, nullptr), ac((size_t)nodes + 1, nullptr);
        FILE* f = fopen((hist_dir + "/loads.txt").c_str(), "w");
        int next_no = 1;
        auto log = [&](const LoadBatch& x) {
            if (!f) return;
            std::string e = x.error.substr(0, 120);
            for (char& ch : e)
                if (ch == '\n' || ch == '\r') ch = ' ';
            fprintf(f, "%d %s %d%s%s %ld %ld %s refused %zu %s\n", x.no, x.how, x.rows, x.dup ? " dup" : "",
                    x.autocommit ? " autocommit" : "", x.start_ms, x.end_ms, x.outcome.c_str(), x.refused.size(),
                    e.c_str());
            fflush(f);
        };
        auto keep = [&](std::vector<LoadBatch>& xs) {
            std::lock_guard<std::mutex> g(mu);
            for (LoadBatch& x : xs) {
                x.end_ms = ms_since(t0);
                log(x);
                loads.push_back(x);
            }
        };
        while (!stop) {
            usleep((useconds_t)(50 + rnd() % 150) * 1000);
            int n = (int)(rnd() % (unsigned)nodes) + 1;
            bool autocommit = rnd() % 3 == 0;
            RDBC*& r = autocommit ? ac[(size_t)n] : tx[(size_t)n];
            if (!r) r = login(n, autocommit);
            if (!r) continue;
            int group = autocommit ? 1 : (int)(rnd() % 3) + 1;
            bool roll_back = !autocommit && rnd() % 4 == 0;
            std::vector<LoadBatch> xs;
            bool lost = false, broken = false;  // broken: an error the loader did not plant
            for (int i = 0; i < group && !lost && !broken; i++) {
                // A stream only as a transaction's first and only statement.
                unsigned how = autocommit || i > 0 ? rnd() % 2 : rnd() % 4;
                if (how >= 2) group = 1;
                LoadBatch x;
                x.no = next_no++;
                x.autocommit = autocommit;
                unsigned k = rnd() % 10;
                x.rows = k == 0 ? 1 : k < 4 ? 2 + (int)(rnd() % 99) : k < 8 ? 100 + (int)(rnd() % 900)
                                                                           : 1000 + (int)(rnd() % 3001);
                if (how == 1) x.rows = std::min(x.rows, 1000);
                x.how = how == 0 ? "INSERT_SELECT" : how == 1 ? "INSERT_VALUES" : how == 2 ? "LOAD" : "IMPORT";
                x.dup = x.rows >= 2 && rnd() % 6 == 0;
                int dup_at = x.dup ? 2 + (int)(rnd() % (unsigned)(x.rows - 1)) : 0;  // 1-based, not the first
                x.start_ms = ms_since(t0);
                std::string b = std::to_string(x.no), base = std::to_string(x.base());
                auto row_text = [&](long id) { return std::to_string(id) + "," + b + "," + std::to_string(id % 97); };
                std::string e;
                bool planted_dup_hit = false;
                try {
                    if (how <= 1) {
                        std::string sql;
                        if (how == 0) {
                            // The series 1 .. rows as I = (H - 1) * 1000 + L
                            // (a hierarchy is at most 1,024 deep).
                            std::string i = "((H - 1) * 1000 + L)";
                            std::string id = x.dup ? "CASE WHEN " + i + " = " + std::to_string(dup_at) +
                                                         " THEN 0 ELSE " + base + " + " + i + " END"
                                                   : base + " + " + i;
                            sql = "INSERT INTO LOADT SELECT " + id + ", " + b + ", MOD(" + base + " + " + i +
                                  ", 97) FROM (SELECT LEVEL H FROM DUAL CONNECT BY LEVEL <= " +
                                  std::to_string((x.rows + 999) / 1000) +
                                  ") HS, (SELECT LEVEL L FROM DUAL CONNECT BY LEVEL <= 1000) LS WHERE " + i +
                                  " <= " + std::to_string(x.rows);
                        } else {
                            sql = "INSERT INTO LOADT VALUES ";
                            for (int j = 1; j <= x.rows; j++) {
                                long id = x.dup && j == dup_at ? 0 : x.base() + j;
                                sql += (j > 1 ? ", (" : "(") + std::to_string(id) + ", " + b + ", " +
                                       std::to_string((x.base() + j) % 97) + ")";
                            }
                        }
                        e = err(r, sql);
                        planted_dup_hit = x.dup && e.rfind("[E13001]", 0) == 0;
                        if (!x.dup && e.rfind("[E13001]", 0) == 0) {
                            std::lock_guard<std::mutex> g(mu);
                            phantom_dups.push_back("batch " + b + " (" + x.how + ", " + std::to_string(x.rows) +
                                                   " rows): " + e.substr(0, 160));
                        }
                    } else {
                        std::string body;
                        std::vector<std::string> piece;
                        for (int j = 1; j <= x.rows; j++) {
                            std::string one = row_text(x.base() + j);
                            if (how == 2) {
                                piece.push_back(one + ",");
                                if (x.dup && j == dup_at) piece.push_back("0," + b + ",0,");
                                if (piece.size() >= 100) body += load_piece(piece), piece.clear();
                            } else {
                                body += import_frame(one);
                                if (x.dup && j == dup_at) body += import_frame("0," + b + ",0");
                            }
                        }
                        if (!piece.empty()) body += load_piece(piece);
                        body += stream_end();
                        std::string sql = std::string(how == 2 ? "LOAD" : "IMPORT") +
                                          " TABLE LOADT FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ','" +
                                          (how == 3 ? " USE MODE 1" : "");
                        StreamRun sr = run_stream(r, sql, 0, body);
                        if (sr.closed) throw 1;
                        e = wire_error(sr.reply);
                        std::vector<std::string> ws = sr.warnings();
                        for (size_t w = 0; w < ws.size(); w++) {
                            long id = atol(sr.warning_row(w).c_str());
                            if (id > x.base() && id <= x.base() + x.rows)
                                x.refused.insert((int)(id - x.base()));
                            else
                                load_warnings++;
                            if (id != 0 && ws[w].find("13001") != std::string::npos) {
                                std::lock_guard<std::mutex> g(mu);
                                phantom_dups.push_back("batch " + b + " (" + x.how + "): row " + std::to_string(id) +
                                                       " refused: " + ws[w].substr(0, 160));
                            }
                        }
                    }
                } catch (...) {
                    lost = true;
                }
                // An INSERT's outcome outside autocommit waits for the
                // transaction's end ("pending").
                if (lost) {
                    x.outcome = autocommit || how >= 2 ? "unknown" : "failed";  // the server rolls back
                    x.error = "lost the connection";
                } else if (planted_dup_hit) {
                    x.outcome = "failed";  // the statement's rows undone; a transaction goes on
                    x.error = e;
                } else if (!e.empty()) {
                    // An error the loader did not plant: an autocommit
                    // statement's or a stream's may be its commit's.
                    x.outcome = autocommit || how >= 2 ? "unknown" : "pending";
                    x.error = e;
                    broken = true;
                } else {
                    x.outcome = autocommit || how >= 2 ? "committed" : "pending";
                }
                xs.push_back(x);
            }
            if (lost) {
                for (LoadBatch& x : xs)
                    if (x.outcome == "pending") x.outcome = "failed";  // the server rolls the transaction back
                keep(xs);
                dl_close(r);
                r = nullptr;
                continue;
            }
            if (autocommit) {
                keep(xs);
                continue;
            }
            std::string end = broken || roll_back ? "ROLLBACK" : "COMMIT";
            std::string e;
            bool end_lost = false;
            try {
                e = err(r, end);
            } catch (...) {
                end_lost = true;
            }
            for (LoadBatch& x : xs) {
                if (x.outcome != "pending") continue;
                if (end == "ROLLBACK") {
                    // A lost ROLLBACK rolls back all the same; after an error
                    // nothing is known.
                    x.outcome = end_lost || e.empty() ? "rolled back" : "unknown";
                } else if (end_lost || !e.empty()) {
                    x.outcome = "unknown";
                    x.error = end_lost ? "lost the connection at COMMIT" : e;
                } else {
                    x.outcome = "committed";
                }
                if (!e.empty() && x.error.empty()) x.error = e;
            }
            if (!end_lost && !e.empty()) try {
                    err(r, "ROLLBACK");
                } catch (...) {
                    end_lost = true;
                }
            keep(xs);
            if (end_lost) {
                dl_close(r);
                r = nullptr;
            }
        }
        for (RDBC* r : tx)
            if (r) dl_close(r);
        for (RDBC* r : ac)
            if (r) dl_close(r);
        if (f) fclose(f);
        lm_test_detach_thread();
    }
    // What node n's scan of LOADT gives against the loader's history: every
    // committed batch whole (but for the rows a warning named), no row of a
    // rolled-back or failed one, an unknown one whole or not at all.
    std::vector<std::string> load_faults(const std::vector<std::vector<std::string>>& groups) {
        std::vector<std::string> out;
        std::map<int, std::pair<long, long>> got;  // batch -> (rows, SUM(ID))
        for (const auto& g : groups)
            if (g.size() == 3) got[atoi(g[0].c_str())] = {atol(g[1].c_str()), atol(g[2].c_str())};
        if (got[0] != std::make_pair(1L, 0L)) out.push_back("the first row (ID 0) is not there once");
        got.erase(0);
        for (const LoadBatch& x : loads) {
            long rows = 0, sum = 0;
            for (int j = 1; j <= x.rows; j++)
                if (!x.refused.count(j)) rows++, sum += x.base() + j;
            auto it = got.find(x.no);
            std::pair<long, long> has = it == got.end() ? std::make_pair(0L, 0L) : it->second;
            if (it != got.end()) got.erase(it);
            bool whole = has == std::make_pair(rows, sum), none = has.first == 0;
            bool right = x.outcome == "committed" ? whole : x.outcome == "unknown" ? whole || none : none;
            if (!right)
                out.push_back("batch " + std::to_string(x.no) + " (" + x.how + ", " + std::to_string(x.rows) + " rows" +
                              (x.dup ? ", a duplicate in it" : "") + (x.autocommit ? ", autocommit" : "") + ", " +
                              x.outcome + ", " + std::to_string(x.start_ms) + " to " + std::to_string(x.end_ms) +
                              " ms" + (x.error.empty() ? "" : ": " + x.error.substr(0, 120)) + ") has " +
                              std::to_string(has.first) + " rows summing to " + std::to_string(has.second) +
                              ", wanted " +
                              (x.outcome == "committed" || x.outcome == "unknown"
                                   ? std::string(x.outcome == "unknown" ? "none or " : "") + std::to_string(rows) +
                                         " summing to " + std::to_string(sum)
                                   : std::string("none")));
        }
        for (const auto& [no, has] : got)
            out.push_back("batch " + std::to_string(no) + " was never loaded, yet has " + std::to_string(has.first) + " rows");
        return out;
    }

    // The register's writer: each value through the next node that answers
    // (autocommit); an acknowledged value is recorded with its end.
    void reg_writer() {
        lm_test_attach_thread(1);
        std::vector<RDBC*> rs((size_t)nodes + 1, nullptr);
        long v = 0;
        for (int i = 0; !stop; i++) {
            int n = i % nodes + 1;
            RDBC*& r = rs[(size_t)n];
            if (!r) r = login(n, true);
            if (!r) {
                usleep(100 * 1000);
                continue;
            }
            try {
                long next = v + 1;
                if (err(r, "UPDATE REG SET V = " + std::to_string(next) + " WHERE ID = 1").empty()) {
                    v = next;
                    std::lock_guard<std::mutex> g(mu);
                    reg_acked.push_back({v, ms_since(t0)});
                } else {
                    // Failed or unknown: the next value goes above it either way.
                    v = next;
                }
            } catch (...) {
                v++;
                dl_close(r);
                r = nullptr;
            }
            usleep(20 * 1000);
        }
        for (RDBC* r : rs)
            if (r) dl_close(r);
        lm_test_detach_thread();
    }
    // A register reader on node n (read committed, autocommit).
    void reg_reader(int n) {
        lm_test_attach_thread(1);
        RDBC* r = nullptr;
        while (!stop) {
            if (!r) r = login(n, true);
            if (!r) {
                usleep(200 * 1000);
                continue;
            }
            try {
                long at = ms_since(t0);
                std::string v = rows(r, "SELECT V FROM REG WHERE ID = 1");
                if (!v.empty() && v[0] != 'E' && v[0] != '<') {
                    std::lock_guard<std::mutex> g(mu);
                    reg_reads.push_back({n, at, atol(v.c_str())});
                }
            } catch (...) {
                dl_close(r);
                r = nullptr;
            }
            usleep(30 * 1000);
        }
        if (r) dl_close(r);
        lm_test_detach_thread();
    }
    // The reads that began after a higher value's acknowledgement.
    std::vector<std::string> stale_reads() {
        std::vector<std::string> out;
        // acked is in value (and time) order: the highest value acknowledged
        // before a moment is the last one ending before it.
        for (const RegRead& r : reg_reads) {
            long best = 0;
            for (const RegWrite& w : reg_acked)
                if (w.end_ms < r.start_ms) best = w.value;
            if (r.value < best)
                out.push_back("node " + std::to_string(r.node) + " at " + std::to_string(r.start_ms) + " ms read " +
                              std::to_string(r.value) + ", " + std::to_string(best) + " was acknowledged before");
        }
        return out;
    }

    // The accounts whose balance in one snapshot differs from what that
    // snapshot's journal gives them (the transfers seen in part).
    static std::string half_seen(const std::string& acct, const std::string& journal) {
        if (acct[0] == 'E' || journal[0] == 'E') return "(balances: " + acct.substr(0, 80) + ", journal: " + journal.substr(0, 80) + ")";
        std::map<int, long> want;
        for (int a = 1; a <= kAccounts; a++) want[a] = kStart;
        for (const auto& row : wire_split_rows(journal))
            if (row.size() == 4) {
                want[atoi(row[1].c_str())] -= atol(row[3].c_str());
                want[atoi(row[2].c_str())] += atol(row[3].c_str());
            }
        std::string out = "(accounts off their journal:";
        for (const auto& row : wire_split_rows(acct))
            if (row.size() == 2 && atol(row[1].c_str()) != want[atoi(row[0].c_str())])
                out += " " + row[0] + " by " + std::to_string(atol(row[1].c_str()) - want[atoi(row[0].c_str())]);
        return out + ")";
    }

    // Under the global-timestamp model: a repeatable-read or serializable
    // total (the two levels in turn) on a node in turn every half second;
    // each answer must be the constant.
    void reader() {
        lm_test_attach_thread(1);
        std::vector<RDBC*> rs((size_t)nodes + 1, nullptr);
        for (int i = 0; !stop; i++) {
            int n = i % nodes + 1;
            usleep((useconds_t)read_ms * 1000);
            RDBC*& r = rs[(size_t)n];
            if (!r) r = login(n, false);
            if (!r) continue;
            try {
                const char* level = (i / nodes) % 2 ? "SERIALIZABLE" : "REPEATABLE READ";
                if (!err(r, std::string("SET TRANSACTION ISOLATION LEVEL ") + level).empty()) {
                    err(r, "ROLLBACK");
                    continue;
                }
                long at = ms_since(t0);
                std::string t = rows(r, "SELECT SUM(BAL) FROM ACCT");
                // A torn total: the same snapshot's balances against its
                // journal name the half-seen transfers.
                std::string half;
                if (t[0] != 'E' && t != std::to_string(kAccounts * kStart) + ";")
                    half = half_seen(rows(r, "SELECT ID, BAL FROM ACCT"), rows(r, "SELECT TID, SRC, DST, AMT FROM JOURNAL"));
                err(r, "COMMIT");
                if (t[0] == 'E') continue;
                totals_read++;
                if (t != std::to_string(kAccounts * kStart) + ";") {
                    std::lock_guard<std::mutex> g(mu);
                    bad_totals.push_back("node " + std::to_string(n) + " at " + std::to_string(at) + " ms, " + level +
                                         ": " + t + " " + half);
                }
            } catch (...) {
                dl_close(r);
                r = nullptr;
            }
        }
        for (RDBC* r : rs)
            if (r) dl_close(r);
        lm_test_detach_thread();
    }
};

class ClusterBankE2E : public ::testing::Test {
  protected:
    Bank b;
    RDBC* dba[6] = {};
    std::string cut_switch;  // while it exists, the other nodes cut node `nodes`

    void SetUp() override { setenv("LUMO_SYSDBA_PASSWORD", kDbaPassword, 1); }
    void TearDown() override {
        keep_history();
        for (RDBC*& x : dba)
            if (x) dl_close(x), x = nullptr;
        unsetenv("LUMO_SYSDBA_PASSWORD");
        if (!cut_switch.empty()) unlink(cut_switch.c_str());
    }
    // Here, so that every end of the test keeps what tells a failure: a
    // fatal assertion returns from the test's body, anywhere in it. The
    // history files of a failing run are kept with each node's logs (its
    // trace names the proxies a death ended) and console; a passing run's
    // are removed, unless LM_BANK_KEEP=1.
    void keep_history() {
        if (b.hist_dir.empty()) return;
        if (!HasFailure() && !env_int("LM_BANK_KEEP", 0)) {
            std::string rmh = "rm -rf '" + b.hist_dir + "'";
            EXPECT_EQ(system(rmh.c_str()), 0);
            return;
        }
        for (size_t i = 0; i < b.c.nodes.size(); i++) {
            const std::string& root = b.c.nodes[i]->srv.root;
            std::string to = "'" + b.hist_dir + "/node_" + std::to_string(i + 1) + "_logs'";
            std::string cp = "mkdir -p " + to + " && cp -r '" + root + "/LMLOG/.' " + to + " && cp '" + root +
                             "/srv.out' '" + root + "/srv.err' " + to + " 2>/dev/null";
            if (system(cp.c_str()) != 0) printf("bank check: logs of node %zu not all kept\n", i + 1);
        }
        printf("bank check: the history files are kept in %s\n", b.hist_dir.c_str());
    }
    RDBC* on(int n) {
        if (!dba[n]) dba[n] = b.login(n, true);
        return dba[n];
    }
    void drop_session(int n) {
        if (dba[n]) dl_close(dba[n]), dba[n] = nullptr;
    }
    std::string rows(int n, const std::string& sql) {
        RDBC* r = on(n);
        if (!r) return "<no login on node " + std::to_string(n) + ">";
        try {
            return Bank::rows(r, sql);
        } catch (...) {
            drop_session(n);
            return "<lost node " + std::to_string(n) + ">";
        }
    }
    bool started(const std::vector<int>& which, int secs) {
        int bad = b.c.wait_started(which, secs);
        EXPECT_EQ(bad, 0) << "node " << bad << "\n" << b.c.dump();
        return bad == 0;
    }
    // A node that is up and reachable: the first that answers.
    int any_up(int except) {
        for (int n = 1; n <= b.nodes; n++)
            if (n != except && rows(n, "SELECT 'Y' FROM DUAL") == "Y;") return n;
        return 0;
    }
    // Every copy of every global store valid (major or copy), as a node
    // that answers sees them.
    std::string not_valid;  // the last rows all_copies_valid found wanting
    bool all_copies_valid(int secs) {
        auto end = Clock::now() + std::chrono::seconds(secs);
        while (Clock::now() < end) {
            int n = any_up(0);
            std::string g = n ? rows(n, "SELECT GSTO_NO, STORE_STA, STORE_NUM, NODE_ID1, NODE_ID2, NODE_ID3 FROM SYS_GSTORES") : "";
            not_valid = "node " + std::to_string(n) + ": " + g.substr(0, 200);
            if (!g.empty() && g[0] != '<' && g[0] != 'E') {
                bool valid = true;
                not_valid.clear();
                for (const auto& r : wire_split_rows(g)) {
                    if (r.size() != 6) continue;
                    int sta = atoi(r[1].c_str()), num = atoi(r[2].c_str());
                    for (int i = 0; i < num && i < 3; i++) {
                        int st = (sta >> (2 * i)) & 3;
                        if (st != 1 && st != 2) {
                            valid = false;
                            if (not_valid.size() < 400)
                                not_valid += "gstore " + r[0] + " copy " + std::to_string(i + 1) + " on node " +
                                             r[3 + i] + " state " + std::to_string(st) + "; ";
                        }
                    }
                }
                if (valid) return true;
            }
            usleep(500 * 1000);
        }
        return false;
    }
    // Node n's process still runs (reaps it when it ended).
    bool running(int n) {
        LoopCluster::Node* x = b.c.nodes[(size_t)n - 1];
        if (x->srv.pid <= 0) return false;
        int st = 0;
        if (waitpid(x->srv.pid, &st, WNOHANG) == x->srv.pid) {
            x->srv.pid = -1;
            x->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return false;
        }
        return true;
    }
    // Brings node n back after a fault that ended it.
    bool back(int n) {
        if (running(n)) return true;
        drop_session(n);
        if (!b.c.start(n)) return false;
        return started({n}, 240);
    }
    static size_t count(const std::string& hay, const std::string& needle) {
        size_t k = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) k++;
        return k;
    }
    // Waits until node n's console holds text more often than `before`.
    bool more_text(int n, const std::string& text, size_t before, int secs) {
        auto end = Clock::now() + std::chrono::seconds(secs);
        while (Clock::now() < end) {
            if (count(b.c.out(n), text) > before) return true;
            usleep(100 * 1000);
        }
        return false;
    }
    void fault(int kind, int n, std::string& what);
    // The journal rows that one of node n's two scans reads and the other
    // does not, each with its transfer's call as the history holds it.
    std::string odd_journal_rows(int n, const std::string& pk, const std::map<std::string, const Call*>& by_id) {
        auto set_of = [&](const std::string& sql) {
            std::map<std::string, std::string> m;
            for (const auto& r : wire_split_rows(rows(n, sql)))
                if (r.size() == 4) m[r[0]] = "src " + r[1] + ", dst " + r[2] + ", amount " + r[3];
            return m;
        };
        std::map<std::string, std::string> keyed =
            set_of("SELECT /*+ INDEX(J " + pk + ") */ TID, SRC, DST, AMT FROM JOURNAL J WHERE TID > ' '");
        std::map<std::string, std::string> full = set_of("SELECT /*+ FULL(J) */ TID, SRC, DST, AMT FROM JOURNAL J");
        std::string out;
        auto tell = [&](const std::string& tid, const std::string& row, const char* where) {
            out += "\n  key " + tid + " (" + row + ") " + where + "; history: ";
            auto it = by_id.find(tid);
            if (it == by_id.end()) {
                out += "no such call";
                return;
            }
            const Call& x = *it->second;
            out += x.outcome + ", " + std::to_string(x.start_ms) + " to " + std::to_string(x.end_ms) + " ms" +
                   (x.error.empty() ? "" : ": " + x.error.substr(0, 160));
        };
        for (const auto& [tid, row] : full)
            if (!keyed.count(tid)) tell(tid, row, "in the full scan, not in the key scan");
        for (const auto& [tid, row] : keyed)
            if (!full.count(tid)) tell(tid, row, "in the key scan, not in the full scan");
        return out.empty() ? "no row differs by its key" : "rows that differ:" + out;
    }
};

void ClusterBankE2E::fault(int kind, int n, std::string& what) {
    int other = n == 1 ? 2 : 1;
    std::string dead = "On node(" + std::to_string(n) + ") dead done.";
    size_t before = count(b.c.out(other), dead);
    switch (kind) {
    case 0:
        what = "SIGKILL node " + std::to_string(n);
        b.c.signal(n, SIGKILL);
        b.c.wait_exit(n, 60);
        EXPECT_TRUE(more_text(other, dead, before, 180)) << what << "\n" << b.c.dump();
        break;
    case 1:
        what = "SIGSTOP node " + std::to_string(n) + " for 1 s";
        b.c.signal(n, SIGSTOP);
        usleep(1000 * 1000);
        b.c.signal(n, SIGCONT);
        break;
    case 2: {
        what = "SIGSTOP node " + std::to_string(n) + " past its death";
        b.c.signal(n, SIGSTOP);
        EXPECT_TRUE(more_text(other, dead, before, 180)) << what << "\n" << b.c.dump();
        b.c.signal(n, SIGCONT);
        // Told it was declared dead, it stops with status 2.
        int st = b.c.wait_exit(n, 120);
        EXPECT_EQ(st, 2) << what << "\n" << b.c.dump();
        break;
    }
    default: {
        what = "cut node " + std::to_string(n) + " from the others";
        FILE* f = fopen(cut_switch.c_str(), "w");
        if (f) fclose(f);
        EXPECT_TRUE(more_text(other, dead, before, 180)) << what << "\n" << b.c.dump();
        // Cut off, it finds no master and stops (status 2); one still
        // running after a minute is killed.
        int st = b.c.wait_exit(n, 60);
        EXPECT_EQ(st, 2) << what << "\n" << b.c.dump();
        unlink(cut_switch.c_str());
        break;
    }
    }
}

TEST_F(ClusterBankE2E, NoMoneyIsLostOrMadeWhileNodesFail) {
    if (env_int("LM_BANK_SECONDS", 180) <= 0) GTEST_SKIP() << "LM_BANK_SECONDS=0: the bank check is skipped";
    b.nodes = env_int("LM_BANK_NODES", 3) == 5 ? 5 : 3;
    b.model = env_int("LM_BANK_MODEL", 2) == 1 ? 1 : 2;
    b.seed = (unsigned)env_int("LM_BANK_SEED", 1);
    b.read_ms = env_int("LM_BANK_READ_MS", 500);
    int seconds = env_int("LM_BANK_SECONDS", 180);
    int min_faults = env_int("LM_BANK_MIN_FAULTS", 5);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    b.hist_dir = std::string(cwd) + "/bank_history_" + std::to_string(b.seed);
    std::string rm = "rm -rf '" + b.hist_dir + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
    ASSERT_EQ(mkdir(b.hist_dir.c_str(), 0755), 0);
    cut_switch = b.hist_dir + "/cut.on";

    std::vector<std::string> roles = {"MSQW", "MSQW", "SQW"};
    if (b.nodes == 5) roles = {"MSQW", "MSQW", "SQW", "SQWG", "SQWG"};
    b.c.fresh = true;
    ASSERT_NO_FATAL_FAILURE(b.c.make(b.nodes, roles,
                                     "major_control_mode = 1;\r\ntransaction_model = " + std::to_string(b.model) +
                                         ";\r\nnode_dead_delay = 3;\r\n" +
                                         (env_int("LM_BANK_STRICT", 0) ? "strictly_commit = true;\r\n" : ""),
                                     60));
    b.c.nodes[1]->srv.args = {"--key-signal=a"};
    // The last node is the one the others cut: they run under the fault
    // library, which drops its datagrams while the switch file exists.
    for (int n = 1; n < b.nodes; n++)
        b.c.faults(n, {"CUT_NODE=" + std::to_string(b.nodes), "SWITCH=" + cut_switch});
    // LM_BANK_COMMIT_PAUSE=1: each commit posted to several nodes pauses
    // 20 ms between two of them (test builds' hook), so that a fault meets
    // commits that reached some proxies and not the others.
    if (env_int("LM_BANK_COMMIT_PAUSE", 0)) {
        std::string on = b.hist_dir + "/commit_pause.on";
        FILE* f = fopen(on.c_str(), "w");
        if (f) fclose(f);
        for (int n = 1; n <= b.nodes; n++) b.c.nodes[(size_t)n - 1]->srv.env.push_back("LM_TEST_COMMIT_POST_PAUSE=" + on);
    }
    ASSERT_TRUE(b.c.start_first()) << b.c.dump();
    for (int n = 2; n <= b.nodes; n++) ASSERT_TRUE(b.c.start(n));
    std::vector<int> all;
    for (int n = 1; n <= b.nodes; n++) all.push_back(n);
    ASSERT_TRUE(started(all, 300));

    ASSERT_EQ(rows(1, "CREATE TABLE ACCT (ID INT PRIMARY KEY, BAL BIGINT NOT NULL)"), "");
    ASSERT_EQ(rows(1, "CREATE TABLE JOURNAL (TID VARCHAR(40) PRIMARY KEY, SRC INT, DST INT, AMT INT)"), "");
    ASSERT_EQ(rows(1, "CREATE TABLE REG (ID INT PRIMARY KEY, V BIGINT NOT NULL)"), "");
    ASSERT_EQ(rows(1, "INSERT INTO REG VALUES (1, 0)"), "");
    ASSERT_EQ(rows(1, "INSERT INTO ACCT SELECT LEVEL, " + std::to_string(kStart) +
                          " FROM DUAL CONNECT BY LEVEL <= " + std::to_string(kAccounts)),
              "");
    bool loads = env_int("LM_BANK_LOADS", 1) != 0;
    if (loads) {
        ASSERT_EQ(rows(1, "CREATE TABLE LOADT (ID INT PRIMARY KEY, B INT NOT NULL, V INT) PARTITION BY HASH (ID) "
                          "PARTITIONS 4"),
                  "");
        ASSERT_EQ(rows(1, "INSERT INTO LOADT VALUES (0, 0, 0)"), "");
    }
    ASSERT_TRUE(all_copies_valid(120)) << not_valid << "\n" << b.c.dump();

    std::vector<std::thread> ts;
    if (loads) ts.emplace_back([this] { b.loader(); });
    for (int n = 1; n <= b.nodes; n++)
        for (int k = 0; k < 2; k++) ts.emplace_back([this, n, k] { b.client(n, k); });
    std::thread rd;
    if (b.model == 2) rd = std::thread([this] { b.reader(); });
    ts.emplace_back([this] { b.reg_writer(); });
    for (int n = 1; n <= b.nodes; n++) ts.emplace_back([this, n] { b.reg_reader(n); });

    // Faults, one node out at a time, seeded; each logged.
    std::mt19937 rnd(b.seed);
    std::vector<std::string> faults;
    // Each fault's kind as the stall figures group them, and its window:
    // from its start until its node is back and every copy valid.
    struct Window {
        std::string kind;
        long from_ms, to_ms;
    };
    std::vector<Window> windows;
    int master = 1;  // the active master: the standby of the pair takes over from it
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    usleep(3000 * 1000);
    // LM_BANK_KINDS: the kinds of fault drawn from (digits: 0 kill, 1 short
    // pause, 2 pause past death, 3 cut), to hunt one of them; all four by
    // default.
    std::string kinds_on = getenv("LM_BANK_KINDS") && *getenv("LM_BANK_KINDS") ? getenv("LM_BANK_KINDS") : "0123";
    while (Clock::now() < deadline || (int)faults.size() < min_faults) {
        int kind = (int)(rnd() % 4);
        if (kinds_on.find((char)('0' + kind)) == std::string::npos) continue;
        int n = kind == 3 ? b.nodes : (int)(rnd() % b.nodes) + 1;
        std::string what;
        long from = ms_since(b.t0);
        fault(kind, n, what);
        static const char* const kinds[] = {"kill", "pause short", "pause past death", "cut"};
        std::string label = kinds[kind];
        if (kind != 1) label += n == master ? " of the master" : " of another";
        if (kind != 1 && n == master) master = master == 1 ? 2 : 1;
        faults.push_back(std::to_string(from) + " ms: " + what);
        if (::testing::Test::HasFatalFailure()) break;
        bool ok = back(n);
        EXPECT_TRUE(ok) << what << "\n" << b.c.dump();
        if (!ok) break;
        EXPECT_TRUE(all_copies_valid(240)) << "after " << what << ": " << not_valid << "\n" << b.c.dump();
        windows.push_back({label, from, ms_since(b.t0)});
        usleep((useconds_t)(2000 + rnd() % 3000) * 1000);
        if ((int)faults.size() > min_faults * 20) break;
    }
    b.stop = true;
    for (auto& t : ts) t.join();
    if (rd.joinable()) rd.join();
    ASSERT_TRUE(all_copies_valid(240)) << not_valid << "\n" << b.c.dump();

    // The checks, on every node.
    std::map<std::string, const Call*> by_id;
    for (const Call& x : b.calls) by_id[x.id] = &x;
    int ok_n = 0, failed_n = 0, unknown_n = 0;
    for (const Call& x : b.calls)
        (x.outcome == "ok" ? ok_n : x.outcome == "failed" ? failed_n : unknown_n)++;
    std::string total = std::to_string((long)kAccounts * kStart) + ";";
    std::string report = std::to_string(b.calls.size()) + " transfers (" + std::to_string(ok_n) + " ok, " +
                         std::to_string(failed_n) + " failed, " + std::to_string(unknown_n) + " unknown), " +
                         std::to_string(faults.size()) + " faults, " + std::to_string(b.totals_read.load()) +
                         " totals read during the run";
    std::map<std::string, int> load_n;  // batches by outcome
    long loaded_rows = 0;
    for (const LoadBatch& x : b.loads) {
        load_n[x.outcome]++;
        if (x.outcome == "committed") loaded_rows += x.rows - (long)x.refused.size();
    }
    auto load_figures = [&] {
        std::string t = std::to_string(b.loads.size()) + " batches loaded (";
        for (const char* o : {"committed", "rolled back", "failed", "unknown"})
            t += std::string(o == std::string("committed") ? "" : ", ") + std::to_string(load_n[o]) + " " + o;
        return t + "), " + std::to_string(loaded_rows) + " rows committed";
    };
    if (loads) report += ", " + load_figures();
    for (const std::string& f : faults) report += "\n  " + f;
    // Each transfer whose outcome the client could not know, with its time
    // and what its COMMIT answered.
    for (const Call& x : b.calls)
        if (x.outcome == "unknown")
            report += "\n  unknown " + x.id + " at " + std::to_string(x.start_ms) + " ms, " +
                      std::to_string(x.end_ms - x.start_ms) + " ms: " + x.error.substr(0, 160);
    printf("bank check: %s\n", report.c_str());
    // The figures: per kind of fault the longest time in which no transfer
    // ended acknowledged on any node, beside the death delay; torn totals,
    // acknowledged transfers lost, stale register reads.
    {
        std::vector<long> ends;
        for (const Call& x : b.calls)
            if (x.outcome == "ok") ends.push_back(x.end_ms);
        std::sort(ends.begin(), ends.end());
        std::map<std::string, std::pair<long, int>> longest;  // kind -> (ms, faults)
        std::string each;  // every fault's longest stall and where it began
        for (const Window& w : windows) {
            long prev = w.from_ms, gap = 0, gap_at = 0;
            for (auto it = std::lower_bound(ends.begin(), ends.end(), w.from_ms); it != ends.end() && *it <= w.to_ms;
                 ++it) {
                if (*it - prev > gap) gap = *it - prev, gap_at = prev - w.from_ms;
                prev = *it;
            }
            if (w.to_ms - prev > gap) gap = w.to_ms - prev, gap_at = prev - w.from_ms;
            auto& l = longest[w.kind];
            l.first = std::max(l.first, gap);
            l.second++;
            each += "\n  " + w.kind + " at " + std::to_string(w.from_ms) + " ms: " + std::to_string(gap) +
                    " ms from +" + std::to_string(gap_at) + " ms (window " + std::to_string(w.to_ms - w.from_ms) +
                    " ms)";
        }
        printf("bank stalls:%s\n", each.c_str());
        std::string lost;
        std::set<std::string> in_journal;
        for (const auto& row : wire_split_rows(rows(any_up(0), "SELECT TID FROM JOURNAL")))
            if (!row.empty()) in_journal.insert(row[0]);
        int lost_n = 0;
        for (const Call& x : b.calls)
            if (x.outcome == "ok" && !in_journal.count(x.id)) lost_n++;
        // The delay counts heartbeat periods of 2 s: a node silent past 3 of
        // them is declared dead 6 to 8 s after its last heartbeat, the active
        // master by its standby too when the third nodes lost it as well
        // (else past 3 + 5, 16 to 18 s).
        printf("bank figures: node_dead_delay 3 (death after 6 to 8 s of silence, the active master's too when the "
               "others lost it as well, else after 16 to 18 s); torn totals %zu of %d; acknowledged transfers lost %d; stale reads "
               "%zu of %zu (register values acknowledged %zu)\n",
               b.bad_totals.size(), b.totals_read.load(), lost_n, b.stale_reads().size(), b.reg_reads.size(),
               b.reg_acked.size());
        for (const auto& [kind, l] : longest)
            printf("bank figures: longest stall after %s: %ld ms (%d faults)\n", kind.c_str(), l.first, l.second);
        if (loads) {
            long refused = 0;
            for (const LoadBatch& x : b.loads) refused += (long)x.refused.size();
            printf("bank figures: loads: %s; %ld rows of their own batches refused by a stream's warning, %d other "
                   "warnings\n",
                   load_figures().c_str(), refused, b.load_warnings.load());
        }
    }
    for (const std::string& r : b.stale_reads()) ADD_FAILURE() << "a stale read: " << r;
    EXPECT_GE((int)faults.size(), min_faults);
    EXPECT_GT(ok_n, 0);
    for (const std::string& t : b.bad_totals) ADD_FAILURE() << "a total read during the run: " << t;
    for (int n = 1; n <= b.nodes; n++) {
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_EQ(rows(n, "SELECT SUM(BAL) FROM ACCT"), total);
        std::vector<std::vector<std::string>> j = wire_split_rows(rows(n, "SELECT TID, SRC, DST, AMT FROM JOURNAL"));
        std::set<std::string> seen;
        std::map<int, long> bal;
        for (int a = 1; a <= kAccounts; a++) bal[a] = kStart;
        std::string dup, stray;
        for (const auto& row : j) {
            if (row.size() != 4) continue;
            if (!seen.insert(row[0]).second) dup += row[0] + " ";
            auto it = by_id.find(row[0]);
            if (it == by_id.end() || it->second->outcome == "failed") stray += row[0] + " ";
            int amt = atoi(row[3].c_str());
            bal[atoi(row[1].c_str())] -= amt;
            bal[atoi(row[2].c_str())] += amt;
        }
        EXPECT_EQ(dup, "") << "journal entries twice";
        // COUNT(*) alone answers from the stores' row counters.
        EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM JOURNAL"), std::to_string(j.size()) + ";") << "the journal's row count";
        EXPECT_EQ(stray, "") << "journal entries of failed or unknown-to-the-clients transfers";
        std::string missing;
        for (const Call& x : b.calls)
            if (x.outcome == "ok" && !seen.count(x.id)) missing += x.id + " ";
        EXPECT_EQ(missing, "") << "acknowledged transfers missing from the journal";
        std::string want;
        for (int a = 1; a <= kAccounts; a++) want += std::to_string(a) + "," + std::to_string(bal[a]) + ";";
        EXPECT_EQ(rows(n, "SELECT ID, BAL FROM ACCT ORDER BY ID"), want) << "balances against the journal";
    }
    // The loaded side table, every node: each batch as its outcome says,
    // COUNT(*) (the stores' row counters) against the rows the scan reads,
    // the key against the full scan.
    for (const std::string& p : b.phantom_dups) ADD_FAILURE() << "fresh keys refused as duplicates: " << p;
    if (loads) {
        std::string pk_load = rows(1, "SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = "
                                      "T.TABLE_ID AND T.TABLE_NAME = 'LOADT' AND I.IS_PRIMARY");
        ASSERT_GT(pk_load.size(), 1u);
        pk_load.pop_back();
        for (int n = 1; n <= b.nodes; n++) {
            SCOPED_TRACE("node " + std::to_string(n));
            std::string g = rows(n, "SELECT B, COUNT(*), SUM(ID) FROM LOADT GROUP BY B");
            ASSERT_TRUE(!g.empty() && g[0] != 'E' && g[0] != '<') << g.substr(0, 200);
            std::vector<std::vector<std::string>> groups = wire_split_rows(g);
            long scanned = 0;
            for (const auto& row : groups)
                if (row.size() == 3) scanned += atol(row[1].c_str());
            std::vector<std::string> bad = b.load_faults(groups);
            for (size_t i = 0; i < bad.size() && i < 20; i++) ADD_FAILURE() << "loaded rows: " << bad[i];
            if (bad.size() > 20) ADD_FAILURE() << "loaded rows: " << bad.size() - 20 << " more batches wrong";
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM LOADT"), std::to_string(scanned) + ";") << "LOADT's row count";
            EXPECT_EQ(rows(n, "SELECT /*+ INDEX(L " + pk_load + ") */ COUNT(*), SUM(ID), SUM(V) FROM LOADT L WHERE ID >= 0"),
                      rows(n, "SELECT /*+ FULL(L) */ COUNT(*), SUM(ID), SUM(V) FROM LOADT L"));
            EXPECT_EQ(rows(n, "SELECT COUNT(*) FROM LOADT WHERE V <> MOD(ID, 97)"), "0;") << "rows with a wrong V";
        }
    }
    // Key scans against full scans, every node.
    std::string pk_acct = rows(1, "SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID "
                                  "AND T.TABLE_NAME = 'ACCT' AND I.IS_PRIMARY");
    std::string pk_jour = rows(1, "SELECT INDEX_NAME FROM SYS_INDEXES I, SYS_TABLES T WHERE I.TABLE_ID = T.TABLE_ID "
                                  "AND T.TABLE_NAME = 'JOURNAL' AND I.IS_PRIMARY");
    ASSERT_GT(pk_acct.size(), 1u);
    ASSERT_GT(pk_jour.size(), 1u);
    pk_acct.pop_back();
    pk_jour.pop_back();
    for (int n = 1; n <= b.nodes; n++) {
        SCOPED_TRACE("node " + std::to_string(n));
        EXPECT_EQ(rows(n, "SELECT /*+ INDEX(A " + pk_acct + ") */ COUNT(*), SUM(BAL) FROM ACCT A WHERE ID > 0"),
                  rows(n, "SELECT /*+ FULL(A) */ COUNT(*), SUM(BAL) FROM ACCT A"));
        std::string by_key = rows(n, "SELECT /*+ INDEX(J " + pk_jour + ") */ COUNT(*), SUM(AMT) FROM JOURNAL J WHERE TID > ' '");
        std::string full = rows(n, "SELECT /*+ FULL(J) */ COUNT(*), SUM(AMT) FROM JOURNAL J");
        EXPECT_EQ(by_key, full) << odd_journal_rows(n, pk_jour, by_id);
    }

    // A clean stop: every global store's copies hold the same rows.
    for (RDBC*& x : dba)
        if (x) dl_close(x), x = nullptr;
    for (int n = b.nodes; n >= 1; n--) b.c.signal(n, SIGTERM);
    for (int n = 1; n <= b.nodes; n++)
        if (b.c.wait_exit(n, 120) == -1) b.c.signal(n, SIGKILL);
    std::vector<std::string> roots;
    for (int n = 1; n <= b.nodes; n++) roots.push_back(b.c.nodes[(size_t)n - 1]->srv.root);
    StoreComparison cmp = compare_stopped_nodes(roots);
    EXPECT_TRUE(cmp.ok) << cmp.error;
    for (const std::string& p : cmp.problems()) ADD_FAILURE() << p;
}

}  // namespace
