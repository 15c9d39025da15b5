// Latency probes between nodes (message kinds 9 and 16, answered by 10 and
// 17) and the message floods of the test built-ins (kinds 8 and 15). The
// built-ins (procedural/bldin/bldin_probe.cpp, below this layer) reach
// these routines weakly.
//
// A probe is a waiter found by its token: the token is what the request
// carries as its wake-up, record and holder handles, and the answer's
// handler looks it up before it touches anything, so an answer that comes
// after its probe ended (a time-out) is released unread.
#pragma once

#include <cstdint>

#include "runtime/seam.h"

// The statistics records of a probe: responder hold time, wake-up delay and
// round trip, microseconds.
struct ProbeRec {
    int64_t hold = 0, wake = 0, rtt = 0;
};
struct ProbeTally {
    ProbeRec sum, max, min;
};

// Registers a probe whose minimum record starts at min_start (every field).
LM_UP uint64_t probe_open(int64_t min_start);
// Sends one round: a request of kind 9 (or 16 when sequenced, answered by
// 17) of len bytes (at least 104) to node on gate, with the flag bits (bit
// 0: the responder answers from its receive thread; bit 1: the answer is
// finished in the requester's receive thread); holder names this probe as
// the answer's holder, whose wake-up delay probe_wait then takes. False
// when nothing was sent (no such probe, a length above the payload).
LM_UP bool probe_round(uint64_t token, uint16_t node, bool sequenced, int len, uint32_t round, uint32_t flags,
                       bool holder, int gate);
// Waits for the round's answer up to secs seconds (secs < 0: until it
// comes or node is no longer alive); false when it did not come.
LM_UP bool probe_wait(uint64_t token, int secs, uint16_t node);
// Ends a probe; its records.
LM_UP ProbeTally probe_close(uint64_t token);
// One flood message of kind (8 or 15) and len bytes to node on gate.
LM_UP void probe_flood(uint16_t node, int kind, int len, int gate);
// Whether a probe may aim at node: this node, or a listed node that is
// alive.
LM_UP bool probe_node_active(int32_t node);
// The local time in microseconds the probes' fields carry.
LM_UP int64_t probe_now_us();

// Boot: the handlers of kinds 9, 10, 16 and 17.
void init_probe_msgs();
