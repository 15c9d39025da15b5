// A loopback cluster of real server processes (or of the node driver) for
// the tests: node n lives in its own tree with its own lumo.ini and a
// cluster.ini that differs only in MY_NID, on 127.0.0.(10 + n) with one gate
// port free on every node address (in a network namespace of the test's own
// when it runs as root), and every node shares one fresh cluster
// key. Every wait has a deadline; dump() gives each node's console and the
// tails of its event and trace logs for a failure message.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_server.h"

// The environment that preloads the datagram fault library
// (tests/support/cluster/udp_fault.cpp, libudp_fault.so in bin_dir) with
// the settings given ("DROP=10", "SEED=3": each becomes LM_FAULT_<setting>).
// A sanitizer build's child checks that its runtime comes first among the
// preloaded libraries; the library is plain, so that check is turned off
// for the child (ASAN_OPTIONS keeps the test's other options).
std::vector<std::string> udp_fault_env(const std::string& bin_dir, const std::vector<std::string>& settings);

// As root, the test program's first cluster moves it (the calling thread,
// and so every process and thread it starts afterwards) into a network
// namespace of its own with its loopback up, where the node addresses and
// ports meet no other test's; elsewhere, or when the kernel refuses, the
// program stays in the shared network and make() probes free ports there.
// True when the program runs in its own namespace. Called by make().
bool cluster_netns();

struct LoopCluster {
    struct Node {
        TestServer srv;
        int status = -1;     // exit status once it ended (-1: running or killed)
        int answers = 0;     // driver answers read so far
        pid_t watchdog = -1; // started in daemon mode: its watchdog
    };
    std::vector<Node*> nodes;  // nodes[0] is node 1
    int gate = 0;
    std::string key;
    // Set before make(): each node starts without a database (every node
    // creates its own at its first start) instead of a copy of the test
    // run's single-node database.
    bool fresh = false;
    // What a suite that keeps the cluster between its cases made it as
    // (ClusterE2E::cluster_as).
    std::string made_as;

    LoopCluster();
    ~LoopCluster();
    // Stops every node, removes the trees and forgets them: as a new
    // LoopCluster (with a new key) for the next make().
    void reset();
    // Makes count trees; roles[i] is node i + 1's ROLE (default: node 1
    // "MSQW", the others "SQW"); extra_ini goes into every lumo.ini;
    // with_driver puts the node driver in place of the server.
    void make(int count, const std::vector<std::string>& roles = {}, const std::string& extra_ini = "",
              int shake = 30, bool with_driver = false);
    // Starts node n (1-based) in the foreground, its console captured.
    bool start(int n);
    // Starts node n in daemon mode: its watchdog runs the server and starts
    // it again when it ends with another status than 3; its console is the
    // tree's BIN/stdout.txt, which out(n) reads then. False when the
    // watchdog's pid is not printed within 60 s. The test program becomes a
    // child subreaper, so that the watchdog stays its child; the cluster's
    // end stops the watchdog (SIGTERM, which stops its server) and kills
    // both if they outlive 30 s.
    bool start_daemon(int n);
    // The server the watchdog of node n runs now (-1 when none).
    pid_t server_of(int n) const;
    // Waits until node n's console holds text; false at the deadline.
    bool wait_text(int n, const std::string& text, int secs);
    // Waits until each node of which prints "All service started." and
    // "Listening at port" (its client port is open), all
    // within one deadline; 0 then, else the first node that did not (one
    // that ends meanwhile fails at once, its status kept).
    int wait_started(const std::vector<int>& which, int secs);
    // The first start of a fresh cluster: starts node 1 and waits until it
    // has written its encryptor key file (its storage is up), so that it is
    // first to the handshake. Nothing is copied to the other nodes: each
    // makes its own files, as an operator's would. False when node 1 does
    // not start or writes no key in 60 s.
    bool start_first();
    // Waits until node n's log file name (EVENT.LOG, TRACE.LOG) holds text.
    bool wait_log(int n, const char* name, const std::string& text, int secs);
    // Whether node n exists: a tear-down after a set-up that failed part way
    // may name nodes never made.
    bool made(int n) const { return n >= 1 && (size_t)n <= nodes.size(); }
    // Waits until node n ends; its status, or -1 at the deadline (killed) or
    // when node n was never made (a set-up that failed part way).
    int wait_exit(int n, int secs);
    // Sends sig to node n (and reaps it after SIGKILL); nothing for a node
    // never made.
    void signal(int n, int sig);
    // Node n's later starts run under the datagram fault library with these
    // settings (udp_fault_env); an empty list starts it plain again.
    void faults(int n, const std::vector<std::string>& settings);
    // A driver command and its answer ("" at the deadline).
    std::string command(int n, const std::string& cmd, int secs = 60);
    std::string out(int n) const;
    std::string log(int n, const char* name) const;
    std::string dump() const;
};
