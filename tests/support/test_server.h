// A server of the build run by a test: its own installation tree in a
// temporary directory, its own client port, started in the foreground and
// stopped by SIGTERM; the fixture of the tests that speak to it through the
// client library; and raw client packets for what the client library does
// not send (wrong versions, markers, keep-alive bytes, malformed data).
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

struct RDBC;

struct TestServer {
    std::string root;  // the tree: root/BIN/server, root/SETUP, root/LMLOG
    int port = 0;
    pid_t pid = -1;
    int exit_status = -1;  // of a server that ended during start()
    // The first start copies a database made once per test run instead of
    // creating one (see start()); ServerTest sets it. A test about creating
    // a database leaves it false.
    bool from_template = false;
    // "NAME=value" entries the server gets in its environment beside (or
    // instead of) the test's own: a preloaded library, its settings.
    std::vector<std::string> env;
    // Options the server gets after its own ("--key-signal=a").
    std::vector<std::string> args;

    TestServer() = default;
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    // A test that stops early never leaves its server running.
    ~TestServer() {
        if (pid > 0) stop();
    }

    // Makes the tree and writes lumo.ini with the port and the extra lines
    // ("key = value;" each); fails the calling test when it cannot.
    void make(const char* prefix, const std::string& extra_ini = "");
    // Starts the server and waits (bounded) for "All service started.".
    // With from_template, a tree that has no database yet and whose SETUP
    // holds only lumo.ini (and BIN only the server) first gets a copy of the
    // database that a server of this build made from the same lumo.ini and
    // the same LUMO_/LM_ environment: made once per test run under
    // build/<kind>/test_db, then copied (sparse) into each tree, with the
    // tree's own port in its lumo.ini. When no such copy can be had the
    // server creates the database itself, as without the flag.
    bool start();
    // Starts the server and returns at once (pid set); false when it could
    // not be forked.
    bool launch();
    // Gives a tree whose SETUP holds only lumo.ini the copy of the database
    // start() would take (with from_template); false when none could be had.
    // For a test that adds other setup files before it launches.
    bool copy_db();
    // SIGTERM and a bounded wait; the exit status, or -1.
    int stop();
    // Removes the tree (stops a server still running).
    void remove();
    std::string out() const;
};

// The fixture of a test that speaks to its own server through the client
// library (lm_wire_test_support): start() makes the tree and starts the
// server with the accounts' passwords in its environment; login() opens a
// session in SYSTEM that the tear-down closes before it removes the tree
// (which stops the server) and the passwords.
class ServerTest : public testing::Test {
  protected:
    // prefix: the start of the tree's name ("e2e_ddl_"); the password SYSDBA
    // is given at the server's first start.
    explicit ServerTest(const char* prefix, const char* dba_password = "SYSDBA");
    // The password of another account (LUMO_<user>_PASSWORD), for the start
    // and for its logins; set before start().
    void set_password(const char* user, const char* password);
    // Makes the tree with the extra lumo.ini lines ("key = value;" each),
    // the passwords in the environment; then srv.start() starts the server.
    void make(const std::string& ini = "");
    // make() and srv.start(); a fatal failure with the server's output when
    // the server does not start. After share_server(), the server a previous
    // test of the program left running with the same prefix, lumo.ini lines
    // and passwords is taken over instead (its database as that test left it).
    void start(const std::string& ini = "");
    // Called in the constructor of a fixture whose tests may run one after
    // another against one server (each its own tables, none counting on a
    // fresh database): the tear-down closes the test's sessions but leaves
    // the server running for the next test's start(). A test that failed,
    // or that leaves the server stopped or with another lumo.ini, has its
    // server removed as without the call; the last one goes at the
    // program's end.
    void share_server() { share_ = true; }
    // A session of SYSDBA, or of the account, kept until the tear-down or
    // logout(); null when the login is refused.
    RDBC* login(bool auto_commit = true);
    RDBC* login_as(const char* user, bool auto_commit = true);
    // Closes a session of login() now; r becomes null.
    void logout(RDBC*& r);
    // A session that the caller closes with dl_close (the one to use on
    // another thread); null when the login is refused. With
    // LM_TEST_TRANSPORT=~ssl~ in the environment the sessions of login() and
    // connect() log in over "~ssl~".
    RDBC* connect(const char* user = "SYSDBA", bool auto_commit = true) const;
    void TearDown() override;

    TestServer srv;

  private:
    const char* password_of(const char* user) const;

    std::string share_key(const std::string& ini) const;

    const char* prefix_;
    bool share_ = false;
    std::string key_, ini_;  // of a shared server: see share_key(), and its lumo.ini
    std::vector<std::pair<std::string, std::string>> passwords_;  // account, password
    std::vector<RDBC*> sessions_;
};

// One raw client connection to 127.0.0.1:port (every wait bounded).
struct RawConn {
    int fd = -1;
    bool open(int port);
    bool put(const std::string& bytes);
    // Up to n bytes, waiting at most ms for the first; what arrived.
    // Waits at most ms for each piece (a loaded machine answers a login slowly).
    std::string get(size_t n, int ms = 30000);
    // True when the server closed the connection within ms without sending
    // anything more.
    bool closed_silently(int ms = 5000);
    void close();
    ~RawConn() { close(); }
};

std::string wire32(uint32_t v);

// Makes a temporary directory with an EC CA (cacert.pem, ca.key), a server
// (database.crt, database.key) and a client certificate (client.crt,
// client.key) signed by it, and the CA's empty revocation list (crl.pem),
// with the openssl command; the directory, or empty on a failure.
std::string make_test_certs();

// The SQL runner of the build (BIN/sqlrun) run with the arguments (a
// shell-quoted text) and the input on its standard input: its output (both
// streams) and exit status (-1 when it could not run).
struct SqlRunOut {
    std::string out;
    int status = -1;
};
SqlRunOut run_sqlrun(const std::string& args, const std::string& input = "");
