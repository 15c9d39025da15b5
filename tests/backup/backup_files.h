// The files of the backup tests: a backup file's bytes read whole and
// written back (cut or forged), the hook files the server's test points
// read, and the server's backup directory.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Makes bytes the whole file.
inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// The directory BACKUP below the server's root, where the tests' files go
// ('/BACKUP/...' in a statement); made when missing.
inline void make_backup_dir(const std::string& root) { mkdir((root + "/BACKUP").c_str(), 0750); }
// A file of that directory.
inline std::string backup_file(const std::string& root, const std::string& name) { return root + "/BACKUP/" + name; }
