// Rewriting a small setup file whole, so that a crash or a full disk never
// leaves it cut short.
#pragma once

#include <cstddef>

// Makes text the whole content of path: path.tmp is written, synced and
// renamed over path, then the directory is synced. False (errno set) when any
// step fails; path is then as it was and path.tmp is gone.
bool replace_setup_file(const char* path, const char* text, size_t len);
