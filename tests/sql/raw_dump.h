// Test tooling: the text form of a raw parse tree.
#pragma once

#include <string>

struct Node;

std::string raw_dump(const Node* n);
