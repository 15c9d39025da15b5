// Files and temporary installation directories for the tests of what the
// server reads and writes on disk (setup files, logs, mapped paths).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The whole file, or missing when it cannot be opened.
std::string read_file(const std::string& path, const char* missing = "<missing>");
// Makes text the whole content of the file (a new file gets mode); fails the
// calling test when the file cannot be opened or written whole.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0600);

// Whether path names a directory, or a regular file (a symbolic link is
// neither).
bool is_dir(const std::string& path);
bool is_file(const std::string& path);

// How often what appears in s.
int count_of(const std::string& s, const std::string& what);
// True when every text appears in s, each after the one before.
bool in_order(const std::string& s, const std::vector<std::string>& texts);

// A temporary installation: root/<bin> (the directory the loaders are given)
// and root/SETUP, where the setup files live.
struct TempInstall {
    std::string root, bin, setup;
    // Makes the tree as /tmp/<prefix>XXXXXX with directories of dir_mode;
    // fails the calling test when it cannot.
    void make(const char* prefix, const char* bin_name, mode_t dir_mode = 0700);
    // Removes the whole tree (nothing when it was never made).
    void remove();
};

// A temporary directory made the working directory of one test.
struct TempCwd {
    std::string dir;
    // Makes /tmp/<prefix>XXXXXX and enters it; fails the calling test when it
    // cannot.
    void enter(const char* prefix);
    // Returns to the former working directory and removes the directory.
    void leave();

private:
    std::string old_cwd_;
};

// A loopback TCP port that is free, below the ephemeral range and held for
// this process (no other test program is given it while this one runs).
int free_tcp_port();
// Gives a test server its own client port and the test defaults: in
// setup_dir/lumo.ini a missing listen_port line is added and the default
// 5138 is replaced by a free port (a port the test chose itself is kept),
// and the lines of test_ini_defaults the test did not set are added.
// Returns the port in use.
int use_free_listen_port(const std::string& setup_dir);
// The lumo.ini lines of a test server that text does not set already: one
// data, temporary and undo space of 64 MiB each, 1 MiB chunks (the smallest
// a new database takes), and data and catalogue files written through the
// page cache instead of synchronously block by block. A killed server's
// writes stay in the page cache, so no test can tell the two apart, and a
// start formats hundreds of blocks; the checkpoint's file syncs remain.
std::string test_ini_defaults(const std::string& text);
