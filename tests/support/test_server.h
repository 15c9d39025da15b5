// A server of the build run by a test: its own installation tree in a
// temporary directory, its own client port, started in the foreground and
// stopped by SIGTERM; and raw client packets for what the client library
// does not send (wrong versions, markers, keep-alive bytes, malformed data).
#pragma once

#include <sys/types.h>

#include <string>

struct TestServer {
    std::string root;  // the tree: root/BIN/server, root/SETUP, root/LMLOG
    int port = 0;
    pid_t pid = -1;
    int exit_status = -1;  // of a server that ended during start()

    // Makes the tree and writes lumo.ini with the port and the extra lines
    // ("key = value;" each); fails the calling test when it cannot.
    void make(const char* prefix, const std::string& extra_ini = "");
    // Starts the server and waits (bounded) for "All service started.".
    bool start();
    // Starts the server and returns at once (pid set); false when it could
    // not be forked.
    bool launch();
    // SIGTERM and a bounded wait; the exit status, or -1.
    int stop();
    // Removes the tree (stops a server still running).
    void remove();
    std::string out() const;
};

// One raw client connection to 127.0.0.1:port (every wait bounded).
struct RawConn {
    int fd = -1;
    bool open(int port);
    bool put(const std::string& bytes);
    // Up to n bytes, waiting at most ms for the first; what arrived.
    std::string get(size_t n, int ms = 5000);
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
