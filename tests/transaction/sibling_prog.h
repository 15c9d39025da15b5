// The path of a helper program built beside the running test executable.
#pragma once

#include <string>
#include <unistd.h>

namespace tx {

inline std::string sibling_prog(const char* name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = 0;
    std::string s = self;
    return s.substr(0, s.rfind('/')) + "/" + name;
}

}  // namespace tx
