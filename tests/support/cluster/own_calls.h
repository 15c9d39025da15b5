// Calls to the own node for the tests of a server booted in the test
// program (tests/support/inproc_server.h): the error a step raised, and raw
// requests whose payload a test builds byte by byte, to see a handler
// refuse what it must not trust.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/thd.h"

// The error index fn raised (the thread's error cleared), 0 when it returned.
int error_of(const std::function<void()>& fn);

// A raw request of op with payload bytes to the own node; the error it got.
int raw_call(uint16_t op, const std::vector<uint8_t>& payload);

// Makes the current thread pose as a gate's receive thread for a scope, as
// the handlers that serve a request where it arrives see it; its own type
// comes back when the scope ends, thrown through or not.
class AsReceiveThread {
public:
    AsReceiveThread() : t_(curr_thd()), type_(t_->thd_type) { t_->thd_type = THD_UDP_RECV; }
    ~AsReceiveThread() { t_->thd_type = type_; }
    AsReceiveThread(const AsReceiveThread&) = delete;
    AsReceiveThread& operator=(const AsReceiveThread&) = delete;

private:
    Thd* t_;
    uint8_t type_;
};

// Appends v's bytes, in the host's order, to a raw payload.
template <class T>
void put(std::vector<uint8_t>& b, T v) {
    const uint8_t* p = (const uint8_t*)&v;
    b.insert(b.end(), p, p + sizeof v);
}
