// Calls to the own node for the tests of a server booted in the test
// program (tests/support/inproc_server.h): the error a step raised, and raw
// requests whose payload a test builds byte by byte, to see a handler
// refuse what it must not trust.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The error index fn raised (the thread's error cleared), 0 when it returned.
int error_of(const std::function<void()>& fn);

// A raw request of op with payload bytes to the own node; the error it got.
int raw_call(uint16_t op, const std::vector<uint8_t>& payload);

// Appends v's bytes, in the host's order, to a raw payload.
template <class T>
void put(std::vector<uint8_t>& b, T v) {
    const uint8_t* p = (const uint8_t*)&v;
    b.insert(b.end(), p, p + sizeof v);
}
