// The cluster key and the MAC of every datagram between nodes.
//
// A multi-node start needs SETUP/cluster.key: 32 random bytes, mode 0600,
// owned by the server's user, the same file on every node (--init-cluster
// writes one). Each datagram carries MSG_MAC_LEN bytes after its length
// bytes: HMAC-SHA-256 under the key over the datagram and its sender's
// incarnation (the sender's start time, learned by the handshake), cut to 16
// bytes. The key itself is never logged or shown.
#pragma once

#include <cstddef>
#include <cstdint>

enum { CLU_KEY_LEN = 32, MSG_MAC_LEN = 16 };

// This node's incarnation: its start time in microseconds, set once at start.
extern int64_t clu_my_incarn;

// Reads the key at path into the process. False, with the reason in why
// (never the key), when it is missing, unreadable, not 32 bytes, not owned by
// this user or open to group or others.
bool load_cluster_key(const char* path, char* why, size_t cap);
// SETUP/cluster.key below the installation's BIN directory dir.
void cluster_key_path(const char* dir, char* out, size_t cap);
// Writes a fresh key from getrandom at path, mode 0600, synced; never over
// an existing file. False (errno set) when it could not.
bool write_cluster_key(const char* path);
// Puts a key in place directly (tests) and tells whether one is loaded.
void set_cluster_key(const uint8_t key[CLU_KEY_LEN]);
bool cluster_key_loaded();
// The key that seals secret fields sent between nodes (sources/crypto/seal.h),
// derived from the cluster key. False when no key is loaded or the provider
// cannot compute.
bool cluster_seal_key(uint8_t out[64]);
// A secret every node of the cluster computes alike from the cluster key
// alone: HMAC-SHA-256 of the key over label (each use its own label, none
// the sealing key's). False when no key is loaded or the provider cannot
// compute.
bool cluster_derived_secret(const char* label, uint8_t out[32]);

// The incarnation of node as the handshake learned it (0: not known yet).
int64_t clu_incarn(uint16_t node);
void clu_set_incarn(uint16_t node, int64_t incarn);

// The MAC of the len datagram bytes at d and incarn into out. The 8 bytes
// after the datagram are scratch room (a buffer always has the trailer's
// room there) and are left as they were. False when the provider cannot
// compute.
bool msg_mac(uint8_t* d, size_t len, int64_t incarn, uint8_t out[MSG_MAC_LEN]);
// The incarnation a datagram of kind from node is sealed with: 0 for the
// kinds of the handshake phase (probes and the handshake itself, sent before
// the peer knows the sender's start), else the sender's incarnation.
bool msg_kind_before_join(int kind);
