// Encryptors (named keys of storage encryption), their catalogue file
// LUMO.ENC, and the block cipher that enciphers the blocks of bound stores
// on their way to disk. See storage/README.md, "Storage encryption".
#pragma once

#include "runtime/seam.h"

#include <cstdint>

struct Block;
struct DBC;
struct RpcPipe;
struct Sm4Ctx;
struct MemCtx;
struct SRow;
template <class T>
struct XVector;

enum { ENCRYPTOR_MAX = 255, ENCRYPTOR_NAME_MAX = 64, ENCRYPTOR_KEY_MAX = 64 };

// Boot, after the crypto provider is bound and before any data file is
// read: the key file SETUP/encryptor.key and LUMO.ENC, made with a new
// database (no control file yet), required otherwise; a start that cannot
// have them stops with status 3 naming the file. With the cluster key loaded
// a new catalogue's system encryptor is keyed from the cluster key.
void init_encryptor_mgr(const char* install_dir);
// The same over explicit paths (the component tests): new_db allows the
// two files to be created when missing.
void encryptor_boot(const char* key_path, const char* enc_path, bool new_db);
// Forgets the table and the keys (the component tests, between cases).
void encryptor_reset();

// XORs a buffer with the catalogue keystream from position 0.
void encrypt_fbuff(char* buf, int64_t len);
// Rewrites LUMO.ENC from the table (temporary file, sync, rename, directory
// sync); raises on a failed write, leaving the old file in place.
void save_encryptors();

// CREATE ENCRYPTOR: 1173 for a name or key length outside 1..64, 1169 past
// 255 encryptors, 1174 for a name in use. Made on the active master of group
// 1 (through op 131 from another node) and copied from there to every other
// alive node (multi-node op 51), waited for 2 s at most: a node that has not
// taken it by then is left to catch_up_encryptors. Returns the new id.
int32_t create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len);
// The same on the active master for another node (RFC op 131): the key
// travels sealed under the cluster's sealing key; raises as the call and
// the master's creation do (1125 from a node that is not the active master).
enum { RFC_OP_SYS_CREATE_ENCRYPTOR = 131 };
void rfc_sys_create_encryptor(uint16_t node, const char* name, uint16_t name_len, const char* key,
                              uint16_t key_len);
struct MsgReader;
struct MsgWriter;
struct MsgBuff;
void _rfc_sys_create_encryptor(MsgReader& in, MsgWriter& out, MsgBuff* req);
// The kinds of encryptor. Every kind enciphers blocks with the Turing
// keystream; an SM4 encryptor also keeps an SM4 key schedule made from its
// key over the installation's SM4 key base. LUMO.ENC does not record the
// kind: an entry read from it is a Turing one.
enum EncryptorKind { ENCRYPTOR_TURING = 0, ENCRYPTOR_SM4 = 1, ENCRYPTOR_GP = 2 };
// The constructors of each kind. The creating forms take the next id, or a
// given id (the copy of an encryptor the master numbered: it may not leave a
// gap, and an id in use must hold the same name and key), check as CREATE
// ENCRYPTOR does (1173, 1169, 1174) and save LUMO.ENC; they return the id.
// The loading forms enter an entry without saving (1171 for an id that would
// leave a gap, 1173 for a bad length).
int32_t turing_create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len);
// (The id form is the copy multi-node operation 51 makes: weak to the cluster
// layer.)
LM_UP int32_t turing_create_encryptor(int32_t id, const char* name, int32_t name_len, const char* key, int32_t key_len);
void turing_load_encryptor(int32_t id, int32_t name_len, const char* name, int32_t key_len, const char* key);
int32_t sm4_create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len);
int32_t sm4_create_encryptor(int32_t id, const char* name, int32_t name_len, const char* key, int32_t key_len);
void sm4_load_encryptor(int32_t id, int32_t name_len, const char* name, int32_t key_len, const char* key);
int32_t gp_create_encryptor(const char* name, int32_t name_len, const char* key, int32_t key_len);
int32_t gp_create_encryptor(int32_t id, const char* name, int32_t name_len, const char* key, int32_t key_len);
void gp_load_encryptor(int32_t id, int32_t name_len, const char* name, int32_t key_len, const char* key);
// The kind of an id in use (-1 when none), and the SM4 key schedule of an
// SM4 encryptor (null for another kind or an unknown id).
int32_t get_encryptor_kind(int32_t id);
const Sm4Ctx* get_encryptor_sm4(int32_t id);

// The list a joining node copies from the active master of master group 1
// (pipe operation 60). The layout: u16 count; per id 1..count: u16 id, u16
// name length, i32 name length, the name, u16 sealed length, i32 sealed
// length, the key sealed under the cluster's sealing key (cluster/clu_key.h,
// sources/crypto/seal.h); then an i32 0, whose first two bytes end the
// reader's loop. A seal that fails, or no cluster key, refuses the list.
// send_encryptor_list writes it through send; read_encryptor_list reads it
// through read, checks it whole (ids dense from 1, lengths 1..64, the count
// matched, this node's entries unchanged: a differing one would leave its
// enciphered blocks unreadable; but the system entry of a catalogue made by
// this start, which nothing has used, is taken from the list) and only then
// enters the new entries, rewrites LUMO.ENC and, at a join, loads it again
// (a running node, !at_join, only counts the new entries). A list that
// fails a check changes nothing and raises ERR_ENCRYPTOR_ERR ("poll
// encryptor error !!!" on the console when the count does not match; a
// differing entry is named on the console with LUMO.ENC and the key file,
// and ends the start of a joining node).
void send_encryptor_list(void (*send)(void* ctx, const void* bytes, int32_t len), void* ctx);
void read_encryptor_list(void (*read)(void* ctx, void* bytes, int32_t len), void* ctx, bool at_join = true);
// Joining node: fetches the list from the active master of master group 1;
// nothing to do when this node is that master (one node holds the list the
// others copy). 19067 while the node pipes are not linked.
LM_UP void poll_encryptors();
// On the active master of group 1 of a running cluster (the store
// maintenance thread, every second): sends every alive node that may have
// missed encryptors (the fan-out of CREATE ENCRYPTOR was not answered in
// time) the entries from the first it may lack, in id order; a node that
// does not take one is tried again 3 s later, and a node counted dead is
// forgotten (its join takes the list). A node that has taken over as the
// active master sends every alive node the whole list once. Elsewhere
// nothing.
void catch_up_encryptors();
// The first id node may lack in this master's records (0: none).
int32_t encryptors_behind(int32_t node);
// Master side of pipe operation 60.
void _rpc_poll_encryptors(RpcPipe* pipe);

// The id of a name (compared as bytes, case-sensitive), or 0. On a running
// cluster node that is not the active master, a name (or id) not found is
// looked for again after the master's list is fetched (as at a join, but a
// list that differs raises instead of ending the start), so that a node that missed a copy does not answer that it does not exist.
int32_t get_encryptor_id(const char* name, int32_t len);
// Raises 1171 unless 1 <= id <= the highest id in use.
void exist_encryptor(int32_t id);
// The name of an id in use, or null.
const char* get_encryptor_name(int32_t id);
// The highest id in use (the number of encryptors, the system one included).
int32_t encryptor_count();

// Enciphers (or deciphers: the same transformation) bytes 12 .. len - 1 of a
// block image in place, under the encryptor named in its byte 11, keyed by
// the encryptor's key, the space id, the block number and the stamp in
// bytes 8-9. False, with the image unchanged, when the id has no entry.
bool encrypt_blk(Block* img, int32_t len, uint16_t space_id, int32_t blk_no);
bool decrypt_blk(Block* img, int32_t len, uint16_t space_id, int32_t blk_no);

// The rows of SYS_ENCRYPTORS (no keys; the system encryptor is not listed).
void sys_encryptor_maker(MemCtx* ctx, XVector<SRow*>& rows);
// The names of ids 2 .. count, in id order, for SHOW ENCRYPTORS; the caller
// gets count entries into names (id i at names[i]).
int32_t list_encryptors(const char* names[ENCRYPTOR_MAX + 1]);
