// The fixture of the end-to-end tests that speak to a loopback cluster of
// real servers (LoopCluster) through the client library: the DBA's password
// in the environment for the nodes' first start, one DBA session per node
// logged in at its first use and closed by the tear-down, statements whose
// error or rows come back as text, and the usual starts and stops of the
// whole cluster. A suite derives from it and adds what is its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/cluster/harness.h"

struct RDBC;
struct WireMsg;

// The SYSDBA password every cluster test gives its nodes' first start.
extern const char* const kClusterDbaPassword;

class ClusterE2E : public ::testing::Test {
  private:
    LoopCluster own_;
    LoopCluster** shared_ = nullptr;
    bool keep_stopped_ = false;
    bool kept_ = false;  // the case's cluster_as() took the cluster the last case left
    size_t log_from_[8][3] = {};  // node n's TRACE, EVENT and ERROR.LOG sizes at cluster_as()

  protected:
    LoopCluster& c;
    RDBC* s[8] = {};  // s[n]: the DBA's session on node n (s[0] unused)

    ClusterE2E() : c(own_) {}
    // The cases of a suite that may share one cluster (each with tables of
    // its own, none stopping a node or counting on a fresh database) pass
    // the suite's holder (a static null pointer): the first case's
    // start_cluster() makes and starts the cluster, the next ones find it
    // running and take it as it is; a case that fails or leaves a node
    // stopped has it removed in its tear-down, and the next case starts a
    // new one. The suite's TearDownTestSuite calls end_shared(holder).
    explicit ClusterE2E(LoopCluster*& shared)
        : shared_(&shared), c(shared ? *shared : *(shared = new LoopCluster)) {}
    // The cases of a suite that each end with every node stopped cleanly
    // (stop_and_compare) and may take the cluster as the last case left it
    // (each with tables of its own, and log checks on new_log()) pass the
    // suite's holder and keep_stopped: each begins with cluster_as() and
    // boot(), which starts the kept cluster again from its trees instead of
    // making a new one (each new node's database is written whole at its
    // first start); a case that fails or leaves a node killed has it
    // removed in its tear-down.
    ClusterE2E(LoopCluster*& shared, bool keep_stopped)
        : shared_(&shared), keep_stopped_(keep_stopped), c(shared ? *shared : *(shared = new LoopCluster)) {}
    static void end_shared(LoopCluster*& shared);
    // Every node made runs (none ended or was stopped).
    bool all_running() const;
    // The case's cluster is a shared one already running: it is taken as it
    // is (a suite with a start of its own skips it).
    bool shared_running() const { return shared_ && all_running(); }

    void SetUp() override;
    // Closes the sessions and takes the password out of the environment; a
    // suite that overrides it calls it.
    void TearDown() override;

    // A new session of SYSDBA on node n (the caller closes it); null when
    // the login is refused.
    RDBC* login(int n, bool auto_commit = true) const;
    // The DBA's session on node n, logged in at its first use.
    RDBC* on(int n);
    void close_all();
    // The statement on node n's session. A node that closes the session is
    // an answer here, not the end of the test: the session is dropped (the
    // next call logs in again) and lost() tells.
    std::vector<WireMsg> call(int n, const std::string& sql, std::string& lost);
    // The statement's error text ("" when it succeeded), or
    // "<no login on node n>" / "<node n closed the session>".
    std::string run(int n, const std::string& sql);
    // Its rows ("a,b;" a row), "<error: ...>", or the texts of run().
    std::string rows(int n, const std::string& sql);
    void ok(int n, const std::string& sql) { ASSERT_EQ(run(n, sql), "") << "node " << n << ": " << sql << "\n"; }

    // Waits until every node of which has started (secs in all); a fatal
    // failure naming the first that did not, with the cluster's dump and
    // its error log.
    void started(const std::vector<int>& which, int secs = 240);
    // Starts the nodes given and waits for them and for those of
    // already_started.
    void up(std::initializer_list<int> which, int secs = 240, std::initializer_list<int> already_started = {});
    // Makes count fresh trees (each node creates its database at its first
    // start) with extra in every lumo.ini, starts node 1, then the others,
    // and waits for all. A shared cluster already running is taken as it is;
    // in a suite that keeps its cluster, cluster_as() and boot().
    void start_cluster(const std::string& extra, int count = 3, const std::vector<std::string>& roles = {},
                       int shake = 60);
    // The first start of trees made already: node 1, then the others.
    void first_start(int count = 3, int secs = 240);
    // The case's cluster of count nodes with roles, extra in every lumo.ini
    // and shake (as make()): in a suite that keeps its cluster, the one the
    // last case left so made and stopped cleanly (any node still running is
    // stopped first), else a new one made fresh. Its nodes are not running
    // and have no environment or options of an earlier case: the case adds
    // its own, then calls boot().
    void cluster_as(const std::vector<std::string>& roles, const std::string& extra, int count = 3, int shake = 60);
    // Starts the case's cluster: a new one by first_start(), a kept one
    // from its trees, node 1 first (the first M node is the active master
    // at every start), then the others, and waits for all.
    void boot(int secs = 240);
    // What node n wrote to its log file name (TRACE.LOG, EVENT.LOG or
    // ERROR.LOG) since the case's cluster_as(): a kept cluster's logs hold
    // the earlier cases' lines as well.
    std::string new_log(int n, const char* name) const;
    // SIGTERM to every node (the last first): each ends at once, status 4;
    // the sessions are closed first.
    void down_all();
    // SHUTDOWN IMMEDIATE through node 1 stops every node together, each
    // with status 3.
    void halt();
    // Waits until SHOW GSTORES on node ask lists every copy of every global
    // store valid (major or copy): the copies a node's absence left invalid
    // are repaired by the master's maintenance pass (every 10 s) once it is
    // back. False after secs, with the copies still invalid in why.
    bool copies_valid(int ask, int secs, std::string* why = nullptr);
    // The end of a fault test: with every node running and no copy allowed
    // invalid, a bounded wait for every copy valid; a clean stop of every
    // node (down_all), then
    // the store comparator over their trees: every copy of a global store
    // equal to the others, each copy's row counter equal to its rows, one
    // local store per global store and node, every copy valid but those of
    // allowed_invalid. Each problem is a failure.
    void stop_and_compare(const std::vector<uint32_t>& allowed_invalid = {});
    // The closing checks of a fault test on its table t (ID > 0, V): every
    // copy valid as node ask lists them (within secs); through every node,
    // t's COUNT(*) by a full scan and by a key range (ID > 0) both count
    // ("n;"); SUM(V) in a REPEATABLE READ transaction through node
    // snap_node equal to sum ("n;"); then stop_and_compare(). Callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    void check_table_then_stop(const std::string& t, const std::string& count, const std::string& sum, int ask,
                               int secs, int snap_node);
    // SUM(V) of table t in one REPEATABLE READ transaction through node n:
    // its rows ("n;"), or "<error: ...>" for the first statement refused,
    // or "<the node closed the session>".
    std::string snapshot_sum(int n, const std::string& t);
};
