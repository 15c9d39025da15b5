// Opaque wait handles. A message that must find a waiting party again (a
// barrier arrival, a remote call's caller) carries a token of (slot,
// generation) instead of an address; the answer's token is looked up and
// checked before use, so a stale, repeated or forged answer finds nothing.
#pragma once

#include <cstdint>

// The kinds of waits (each walk of node-death clean-up visits its own).
enum { WAIT_BARRIER = 0, WAIT_RMC = 1, WAIT_RFC = 2, WAIT_RBC = 3 };
// Opens a token for the calling wait, with an optional record the answer
// handlers reach through it. Raises the memory error when every slot is busy.
uint64_t wait_tok_open(void* data = nullptr, int kind = WAIT_BARRIER);
// Locks the token's slot and returns its record (or the token itself cast
// when it has none) when the token is live; null (and nothing locked) when
// it is stale or forged.
void* wait_tok_lock(uint64_t tok);
void wait_tok_unlock(uint64_t tok);
// Wakes the waiter; under wait_tok_lock.
void wait_tok_wake_locked(uint64_t tok);
// Wakes the waiter of a live token; false when the token is stale.
bool wait_tok_wake(uint64_t tok);
// Waits for a wake: without limit, or up to ms milliseconds (false at the
// deadline).
void wait_tok_wait(uint64_t tok);
bool wait_tok_timedwait(uint64_t tok, int ms);
// Takes a wake that came already, without blocking: false when none did.
bool wait_tok_trywait(uint64_t tok);
// Ends the token: later answers with it find nothing.
void wait_tok_close(uint64_t tok);
struct Thd;
// Whether the client of the session whose request thd runs has sent its
// cancel (a thread without a client session: never). Asked by a wait on
// another node every CALL_CANCEL_POLL_MS; the wait then ends with level 3,
// ERR_ABORT: the statement fails, the session goes on.
enum { CALL_CANCEL_POLL_MS = 50 };
bool wait_cancelled(Thd* thd);
// Whether thd serves a client session whose cancel its waits look for.
bool waits_for_client(const Thd* thd);
// A thread that may not block (a receive thread serving a request in
// place, Thd::no_block) calls no other node, whose answer it would wait
// for: true for such a thread, with its refusal marked; the caller raises
// before anything is sent.
bool remote_wait_refused();
// Calls fn for every live token of kind with its slot locked (node-death
// clean-up).
void wait_tok_each(int kind, void (*fn)(uint64_t tok, void* data, void* arg), void* arg);
